// A stream's headers and first audio packets through the codec, at full or half rate: from an
// Ogg file (page checksums repaired, so damaged copies still arrive) or, for other input, the
// headers of a built-in minimal setup followed by the input as one audio packet.
#include <cstring>
#include <vector>

#include "suite/fuzz.h"
#include "tests/support/header_builder.h"
#include "tests/support/ogg_fixup.h"

namespace {

constexpr size_t kMaxAudioPackets = 24;

void decode(std::vector<vorbis_test::Packet>& packets, bool halfrate) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    bool headers = packets.size() >= 3;
    for (size_t i = 0; headers && i < 3; ++i) {
        ogg_packet op = packets[i].view();
        headers = vorbis_synthesis_headerin(&vi, &vc, &op) == 0;
    }
    if (headers && halfrate) vorbis_synthesis_halfrate(&vi, 1);
    vorbis_dsp vd{};
    if (headers && vorbis_synthesis_init(&vd, &vi) == 0) {
        vorbis_block vb;
        vorbis_block_init(&vd, &vb);
        for (size_t p = 3; p < packets.size() && p < 3 + kMaxAudioPackets; ++p) {
            ogg_packet op = packets[p].view();
            vorbis_packet_blocksize(&vi, &op);
            if (p % 5 == 4) {
                if (vorbis_synthesis_trackonly(&vb, &op) == 0) vorbis_synthesis_blockin(&vd, &vb);
                continue;
            }
            if (vorbis_synthesis(&vb, &op) != 0) continue;
            vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            const int n = vorbis_synthesis_pcmout(&vd, &pcm);
            volatile float sink = 0;
            for (int c = 0; c < vi.channels && n > 0; ++c) sink = sink + pcm[c][n - 1];
            vorbis_synthesis_read(&vd, n);
        }
        vorbis_synthesis_lapout(&vd, nullptr);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    std::vector<vorbis_test::Packet> packets;
    if (size >= 4 && std::memcmp(data, "OggS", 4) == 0) {
        vorbis_test::fix_page_checksums(input);
        packets = vorbis_test::packets_of(input);
    } else {
        packets = {vorbis_test::IdHeader{}.build(),
                   vorbis_test::CommentHeader{}.build(),
                   vorbis_test::SetupHeader{}.build(),
                   {input, false, false, -1, 3}};
    }
    decode(packets, size & 1);  // inputs of odd length decode at half rate
    return 0;
}
