// An encoder state over the hand-built setup, fed in chunks, whose blocks are collected with
// where they lie in the input.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec_internal.h"
#include "tests/support/encoder_setup.h"

namespace sonavel_test {

struct CutBlock {
    int last_w, w, next_w, blocktype, eof;
    int64_t granulepos, sequence;
    int64_t centre;  // input index of the block's centre, from the block sizes alone
    std::vector<std::vector<float>> pcm;  // per channel, the block's samples
};

class AnalysisDriver {
  public:
    explicit AnalysisDriver(int channels = 1, int rate = 44100) : channels_(channels) {
        vorbis_info_init(&vi_);
        fill_encoder_setup(&vi_, channels, rate);
        ok_ = vorbis_analysis_init(&vd_, &vi_) == 0;
        EXPECT_TRUE(ok_);
        vorbis_block_init(&vd_, &vb_);
    }
    ~AnalysisDriver() {
        vorbis_block_clear(&vb_);
        vorbis_dsp_clear(&vd_);
        vorbis_info_clear(&vi_);
    }
    AnalysisDriver(const AnalysisDriver&) = delete;
    AnalysisDriver& operator=(const AnalysisDriver&) = delete;

    bool ok() const { return ok_; }
    vorbis_dsp* vd() { return &vd_; }
    vorbis_info* vi() { return &vi_; }
    const std::vector<CutBlock>& blocks() const { return blocks_; }

    // Buffers frames [from, from + n) of the per-channel input; the blocks it releases are cut.
    void write(const std::vector<std::vector<float>>& in, size_t from, int n) {
        float** room = vorbis_analysis_buffer(&vd_, n);
        ASSERT_NE(room, nullptr);
        for (int c = 0; c < channels_; ++c)
            std::memcpy(room[c], in[static_cast<size_t>(c)].data() + from,
                        sizeof(float) * static_cast<size_t>(n));
        ASSERT_EQ(vorbis_analysis_wrote(&vd_, n), 0);
        drain();
    }
    // Feeds all of in, chunk sizes cycling through chunks, then ends the input.
    void feed(const std::vector<std::vector<float>>& in, const std::vector<int>& chunks) {
        const size_t total = in[0].size();
        size_t at = 0;
        for (size_t k = 0; at < total; ++k) {
            const int n = static_cast<int>(
                std::min<size_t>(static_cast<size_t>(chunks[k % chunks.size()]), total - at));
            write(in, at, n);
            at += static_cast<size_t>(n);
        }
        finish();
    }
    void finish() {
        ASSERT_EQ(vorbis_analysis_wrote(&vd_, 0), 0);
        drain();
    }
    // Cuts every block available now; the number cut.
    int drain() {
        int cut = 0;
        while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
            collect();
            ++cut;
        }
        return cut;
    }

  private:
    void collect() {
        const int32_t* bs = vi_.codec_setup->blocksizes;
        CutBlock b;
        b.last_w = vb_.last_w;
        b.w = vb_.w;
        b.next_w = vb_.next_w;
        b.blocktype = vb_.internal->blocktype;
        b.eof = vb_.eof;
        b.granulepos = vb_.granulepos;
        b.sequence = vb_.sequence;
        b.centre =
            blocks_.empty() ? 0 : blocks_.back().centre + bs[blocks_.back().w] / 4 + bs[b.w] / 4;
        for (int c = 0; c < channels_; ++c) b.pcm.emplace_back(vb_.pcm[c], vb_.pcm[c] + vb_.pcmend);
        blocks_.push_back(std::move(b));
    }

    int channels_;
    bool ok_ = false;
    vorbis_info vi_;
    vorbis_dsp vd_{};
    vorbis_block vb_{};
    std::vector<CutBlock> blocks_;
};

}  // namespace sonavel_test
