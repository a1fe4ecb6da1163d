// Decoding whole streams for tests and benchmarks: the codec's own calls over a list of
// packets, and stb_vorbis (the independent oracle) over the same file in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sonavel.h"
#include "tests/support/vorbis_test_util.h"

#define STB_VORBIS_HEADER_ONLY
#include "stb/stb_vorbis.h"
#undef STB_VORBIS_HEADER_ONLY

namespace vorbis_test {

struct Pcm {
    int channels = 0;
    int rate = 0;
    std::vector<std::vector<float>> samples;  // per channel
    size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

// The three headers into vi and vc; 0 or the first failing result.
inline int read_headers(std::vector<Packet>& packets, vorbis_info* vi, vorbis_comment* vc) {
    if (packets.size() < 3) return -1;
    for (int i = 0; i < 3; ++i) {
        ogg_packet op = packets[static_cast<size_t>(i)].view();
        const int r = vorbis_synthesis_headerin(vi, vc, &op);
        if (r) return r;
    }
    return 0;
}

// Decodes the audio packets (from index 3) with the codec; an empty result when the headers or
// the decoder set-up fail.
inline Pcm decode_packets(std::vector<Packet>& packets, bool halfrate = false) {
    Pcm out;
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    vorbis_dsp vd{};
    vorbis_block vb{};
    if (read_headers(packets, &vi, &vc) == 0 &&
        (!halfrate || vorbis_synthesis_halfrate(&vi, 1) == 0) &&
        vorbis_synthesis_init(&vd, &vi) == 0) {
        vorbis_block_init(&vd, &vb);
        out.channels = vi.channels;
        out.rate = vi.rate;
        out.samples.resize(static_cast<size_t>(vi.channels));
        for (size_t p = 3; p < packets.size(); ++p) {
            ogg_packet op = packets[p].view();
            if (vorbis_synthesis(&vb, &op) != 0) continue;
            vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&vd, &pcm)) > 0) {
                for (int c = 0; c < vi.channels; ++c)
                    out.samples[static_cast<size_t>(c)].insert(
                        out.samples[static_cast<size_t>(c)].end(), pcm[c], pcm[c] + n);
                vorbis_synthesis_read(&vd, n);
            }
        }
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return out;
}

// The whole file through stb_vorbis.
inline Pcm decode_with_stb(const std::vector<uint8_t>& file) {
    Pcm out;
    int error = 0;
    stb_vorbis* v =
        stb_vorbis_open_memory(file.data(), static_cast<int>(file.size()), &error, nullptr);
    if (!v) return out;
    const stb_vorbis_info info = stb_vorbis_get_info(v);
    out.channels = info.channels;
    out.rate = static_cast<int>(info.sample_rate);
    out.samples.resize(static_cast<size_t>(info.channels));
    std::vector<std::vector<float>> chunk(static_cast<size_t>(info.channels),
                                          std::vector<float>(4096));
    std::vector<float*> ptrs;
    for (auto& c : chunk) ptrs.push_back(c.data());
    int n;
    while ((n = stb_vorbis_get_samples_float(v, info.channels, ptrs.data(), 4096)) > 0) {
        for (int c = 0; c < info.channels; ++c)
            out.samples[static_cast<size_t>(c)].insert(out.samples[static_cast<size_t>(c)].end(),
                                                       ptrs[static_cast<size_t>(c)],
                                                       ptrs[static_cast<size_t>(c)] + n);
    }
    stb_vorbis_close(v);
    return out;
}

}  // namespace vorbis_test
