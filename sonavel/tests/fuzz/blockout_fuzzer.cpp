// Arbitrary PCM through the encoder as an application drives it: buffer, wrote, blockout,
// vorbis_analysis and the bitrate manager, then the codec's decoder over the packets. Byte 0
// picks one or two channels, the rate and the bitrate management (none, an average with
// limits, or limits no packet version meets), bytes 1 to 3 the chunk sizes, the rest are the
// samples as floats (NaN, infinities and huge values included). Every block must hold the input
// bit for bit where it lies, the last one must end on the input's length, and the decoder must
// give back exactly that many samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_internal.h"
#include "suite/fuzz.h"
#include "tests/support/encoder_setup.h"
#include "tests/support/vorbis_test_util.h"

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
    std::vector<vorbis_test::Packet> packets;

    void take(const ogg_packet& op) {
        vorbis_test::Packet p;
        p.data.assign(op.packet, op.packet + op.bytes);
        p.eos = op.eos != 0;
        p.granulepos = op.granulepos;
        p.packetno = op.packetno;
        packets.push_back(std::move(p));
    }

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

            if (vorbis_analysis(&vb, nullptr) != 0 || vorbis_bitrate_addblock(&vb) != 0)
                std::abort();
            ogg_packet op;
            while (vorbis_bitrate_flushpacket(&v, &op)) take(op);
        }
    }
};

// The number of samples the codec's decoder gives for the packets.
int64_t decoded_length(std::vector<vorbis_test::Packet>& packets) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    int64_t total = -1;
    for (size_t i = 0; i < 3; ++i) {
        ogg_packet op = packets[i].view();
        if (vorbis_synthesis_headerin(&vi, &vc, &op) != 0) std::abort();
    }
    vorbis_dsp vd{};
    vorbis_block vb{};
    if (vorbis_synthesis_init(&vd, &vi) != 0) std::abort();
    vorbis_block_init(&vd, &vb);
    total = 0;
    for (size_t i = 3; i < packets.size(); ++i) {
        ogg_packet op = packets[i].view();
        if (vorbis_synthesis(&vb, &op) != 0 || vorbis_synthesis_blockin(&vd, &vb) != 0)
            std::abort();
        const int n = vorbis_synthesis_pcmout(&vd, nullptr);
        vorbis_synthesis_read(&vd, n);
        total += n;
    }
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    static constexpr int kRates[4] = {8000, 22050, 44100, 96000};
    const int channels = 1 + (data[0] & 1);
    const int rate = kRates[(data[0] >> 1) & 3];
    const int management = (data[0] >> 3) % 3;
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
    vorbis_bitrate_info& bi = k.vi.codec_setup->bitrate_info;
    bi.reservoir_bias = .1;
    bi.slew_damping = 1.5;
    if (management == 1) {
        bi.avg_bitrate = 48000 * channels;
        bi.min_bitrate = 24000 * channels;
        bi.max_bitrate = 96000 * channels;
        bi.reservoir_bits = 96000 * channels;
    } else if (management == 2) {
        bi.min_bitrate = data[1] & 1 ? 4000000 : 0;
        bi.max_bitrate = data[1] & 1 ? 0 : 1000;
        bi.reservoir_bits = 2000;
    }
    if (vorbis_analysis_init(&k.v, &k.vi) == 0) {
        vorbis_block_init(&k.v, &k.vb);
        vorbis_comment vc;
        vorbis_comment_init(&vc);
        ogg_packet h[3];
        if (vorbis_analysis_headerout(&k.v, &vc, &h[0], &h[1], &h[2]) != 0) std::abort();
        for (const ogg_packet& op : h) k.take(op);
        k.packets[0].bos = true;
        vorbis_comment_clear(&vc);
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
        if (decoded_length(k.packets) != static_cast<int64_t>(frames)) std::abort();
    }
    vorbis_dsp_clear(&k.v);
    vorbis_info_clear(&k.vi);
    return 0;
}
