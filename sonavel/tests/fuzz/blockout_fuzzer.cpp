// Arbitrary PCM through the encoder's front: buffer, wrote and blockout as an application drives
// them. Byte 0 picks one or two channels and the rate, bytes 1 to 3 the chunk sizes, the rest
// are the samples as floats (NaN, infinities and huge values included). Every block must hold
// the input bit for bit where it lies, and the last one must end on the input's length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_internal.h"
#include "suite/fuzz.h"
#include "tests/support/encoder_setup.h"

namespace {

constexpr size_t kHeader = 4;
constexpr size_t kMaxFrames = size_t{1} << 16;

struct Cutter {
    vorbis_info vi;
    vorbis_dsp v{};
    vorbis_block vb{};
    const std::vector<std::vector<float>>* in = nullptr;
    int channels = 1;
    int64_t centre = 0;  // input index of the next block's centre
    int last_w = -1;
    int64_t last_granule = -1;
    bool saw_eof = false;

    void cut() {
        const int32_t* bs = vi.codec_setup->blocksizes;
        while (vorbis_analysis_blockout(&v, &vb) == 1) {
            if (saw_eof) std::abort();  // a block after the last
            if (last_w >= 0) centre += bs[last_w] / 4 + bs[vb.w] / 4;
            last_w = vb.w;
            const int64_t frames = static_cast<int64_t>((*in)[0].size());
            for (int c = 0; c < channels; ++c) {
                for (int64_t i = 0; i < vb.pcmend; ++i) {
                    const int64_t at = centre - vb.pcmend / 2 + i;
                    if (at < 0 || at >= frames) continue;
                    if (std::memcmp(&vb.pcm[c][i], &(*in)[static_cast<size_t>(c)][at], 4))
                        std::abort();
                }
            }
            if (vb.granulepos < last_granule) std::abort();
            last_granule = vb.granulepos;
            saw_eof = vb.eof != 0;
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    static constexpr int kRates[4] = {8000, 22050, 44100, 96000};
    const int channels = 1 + (data[0] & 1);
    const int rate = kRates[(data[0] >> 1) & 3];
    int chunks[3];
    for (int k = 0; k < 3; ++k) chunks[k] = 1 + data[1 + k] * 29;  // 1 .. 7396 samples
    const size_t frames =
        std::min((size - kHeader) / (4 * static_cast<size_t>(channels)), kMaxFrames);
    std::vector<std::vector<float>> in(static_cast<size_t>(channels), std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            std::memcpy(&in[static_cast<size_t>(c)][i],
                        data + kHeader + 4 * (i * static_cast<size_t>(channels) + c), 4);

    Cutter k;
    k.in = &in;
    k.channels = channels;
    vorbis_info_init(&k.vi);
    sonavel_test::fill_encoder_setup(&k.vi, channels, rate);
    if (vorbis_analysis_init(&k.v, &k.vi) == 0) {
        vorbis_block_init(&k.v, &k.vb);
        size_t at = 0;
        for (int n = 0; at < frames; ++n) {
            const int want =
                static_cast<int>(std::min<size_t>(static_cast<size_t>(chunks[n % 3]), frames - at));
            float** room = vorbis_analysis_buffer(&k.v, want);
            if (!room) std::abort();
            for (int c = 0; c < channels; ++c)
                std::memcpy(room[c], in[static_cast<size_t>(c)].data() + at,
                            sizeof(float) * static_cast<size_t>(want));
            if (vorbis_analysis_wrote(&k.v, want) != 0) std::abort();
            at += static_cast<size_t>(want);
            k.cut();
        }
        if (vorbis_analysis_wrote(&k.v, 0) != 0) std::abort();
        k.cut();
        if (!k.saw_eof || k.last_granule != static_cast<int64_t>(frames)) std::abort();
        vorbis_block_clear(&k.vb);
    }
    vorbis_dsp_clear(&k.v);
    vorbis_info_clear(&k.vi);
    return 0;
}
