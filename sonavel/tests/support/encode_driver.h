// Whole-stream encoding for tests, fuzz targets and benchmarks: PCM through an encoder state
// (directly or through the bitrate manager) into the header and audio packets and an Ogg file
// of them, and the measures that compare a decode with the input.
#pragma once

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "codec_internal.h"
#include "strandel.h"
#include "tests/support/encoder_setup.h"
#include "tests/support/vorbis_test_util.h"

namespace sonavel_test {

using Channels = std::vector<std::vector<float>>;

struct Encoded {
    int result = 0;  // 0, or the first failing result of the encoder
    std::vector<vorbis_test::Packet> packets;
    std::vector<uint8_t> ogg;
    std::vector<int> versions;  // managed: the packet version chosen for each audio packet
    std::vector<int32_t> minmax_reservoir;  // managed: after each block
};

struct EncodeOptions {
    int rate = 44100;
    bool through_manager = false;  // addblock and flushpacket even when unmanaged
    int chunk = 1024;
    std::function<void(vorbis_info*)> tweak;  // changes to the test setup
};

namespace detail {

inline void take(Encoded& out, const ogg_packet& op, bool bos) {
    vorbis_test::Packet p;
    p.data.assign(op.packet, op.packet + op.bytes);
    p.bos = bos;
    p.eos = op.eos != 0;
    p.granulepos = op.granulepos;
    p.packetno = op.packetno;
    out.packets.push_back(std::move(p));
}

inline void mux(Encoded& out) {
    ogg_stream os;
    ogg_stream_init(&os, 4711);
    ogg_page og;
    auto append = [&] {
        out.ogg.insert(out.ogg.end(), og.header, og.header + og.header_len);
        out.ogg.insert(out.ogg.end(), og.body, og.body + og.body_len);
    };
    for (size_t i = 0; i < out.packets.size(); ++i) {
        ogg_packet op = out.packets[i].view();
        ogg_stream_packetin(&os, &op);
        if (i == 2) {
            while (ogg_stream_flush(&os, &og)) append();
        } else {
            while (ogg_stream_pageout(&os, &og)) append();
        }
    }
    while (ogg_stream_flush(&os, &og)) append();
    ogg_stream_clear(&os);
}

}  // namespace detail

// Encodes in (per channel) under the test setup.
inline Encoded encode(const Channels& in, const EncodeOptions& opt = {}) {
    Encoded out;
    const int channels = static_cast<int>(in.size());
    vorbis_info vi;
    vorbis_info_init(&vi);
    fill_encoder_setup(&vi, channels, opt.rate);
    if (opt.tweak) opt.tweak(&vi);
    vorbis_dsp vd{};
    vorbis_block vb{};
    if (vorbis_analysis_init(&vd, &vi) != 0) {
        out.result = 1;
        vorbis_info_clear(&vi);
        return out;
    }
    vorbis_block_init(&vd, &vb);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet h[3];
    out.result = vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
    for (int i = 0; i < 3 && !out.result; ++i) detail::take(out, h[i], i == 0);
    const bool managed_route = opt.through_manager || vd.backend->bitrate.managed;

    auto drain = [&] {
        while (!out.result && vorbis_analysis_blockout(&vd, &vb) == 1) {
            ogg_packet op;
            if (!managed_route) {
                out.result = vorbis_analysis(&vb, &op);
                if (!out.result) detail::take(out, op, false);
                continue;
            }
            out.result = vorbis_analysis(&vb, nullptr);
            if (!out.result) out.result = vorbis_bitrate_addblock(&vb);
            out.minmax_reservoir.push_back(vd.backend->bitrate.minmax_reservoir);
            while (!out.result && vorbis_bitrate_flushpacket(&vd, &op)) {
                detail::take(out, op, false);
                out.versions.push_back(vd.backend->bitrate.managed ? vd.backend->bitrate.choice
                                                                   : sonavel::kPacketBlobs / 2);
            }
        }
    };
    const size_t total = in.empty() ? 0 : in[0].size();
    for (size_t at = 0; at < total && !out.result;) {
        const int n =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(opt.chunk), total - at));
        float** room = vorbis_analysis_buffer(&vd, n);
        if (!room) {
            out.result = VORBIS_ERR_FAULT;
            break;
        }
        for (int c = 0; c < channels; ++c)
            std::memcpy(room[c], in[static_cast<size_t>(c)].data() + at,
                        sizeof(float) * static_cast<size_t>(n));
        vorbis_analysis_wrote(&vd, n);
        at += static_cast<size_t>(n);
        drain();
    }
    if (!out.result) {
        vorbis_analysis_wrote(&vd, 0);
        drain();
    }
    vorbis_comment_clear(&vc);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_info_clear(&vi);
    if (!out.result) detail::mux(out);
    return out;
}

// Signal-to-noise ratio in dB of a decode against the input, over all channels.
inline double snr_db(const Channels& in, const std::vector<std::vector<float>>& out) {
    double signal = 0, noise = 0;
    for (size_t c = 0; c < in.size() && c < out.size(); ++c) {
        for (size_t i = 0; i < in[c].size() && i < out[c].size(); ++i) {
            const double d = double{in[c][i]} - out[c][i];
            signal += double{in[c][i]} * in[c][i];
            noise += d * d;
        }
    }
    return noise > 0 ? 10 * std::log10(signal / noise) : 999.0;
}

// The largest difference between two decodes.
inline double max_difference(const std::vector<std::vector<float>>& a,
                             const std::vector<std::vector<float>>& b) {
    double worst = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t c = 0; c < a.size() && c < b.size(); ++c) {
        if (a[c].size() != b[c].size()) return 1e9;
        for (size_t i = 0; i < a[c].size(); ++i)
            worst = std::max(worst, std::fabs(double{a[c][i]} - b[c][i]));
    }
    return worst;
}

}  // namespace sonavel_test
