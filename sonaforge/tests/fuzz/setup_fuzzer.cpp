// Arbitrary channel counts, rates, qualities, bitrates and request arguments through the mode
// choice, the control requests and the build, then a short encode when the build succeeds.
// Channel counts the identification header cannot carry must be refused with -131.
#include <cstdint>
#include <cstring>
#include <vector>

#include "sonaforge.h"
#include "suite/fuzz.h"

namespace {

// Feeds one input, read front to back, to the encoder setup: a mode byte, channels, rate, then
// bitrates or a quality, then up to six control requests. Bit 0 of the mode byte picks managed or
// quality setup, and bit 1 asks for the encode, which also needs a setup and build that return 0
// and at most eight channels. Reader hands out the values in order, so what a byte means depends
// on those before it.
struct Reader {
    const uint8_t* p;
    size_t n;
    template <typename T>
    T take() {
        T v{};
        const size_t k = n < sizeof v ? n : sizeof v;
        // Bytes the input lacks stay zero in v. The test on k keeps memcpy from getting a null
        // pointer when the input is empty.
        if (k) std::memcpy(&v, p, k);
        p += k;
        n -= k;
        return v;
    }
};

constexpr int kRequests[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x20,
                             0x21, 0x30, 0x31, 0x40, 0x41, 0x00, 0x99};

void encode_briefly(vorbis_info* vi) {
    vorbis_dsp vd{};
    vorbis_block vb{};
    if (vorbis_analysis_init(&vd, vi) != 0) return;
    vorbis_block_init(&vd, &vb);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet h[3];
    if (vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]) == 0) {
        for (int round = 0; round < 3; ++round) {
            // Two rounds of 1500 samples, then a count of 0, which marks the end of the stream and
            // lets the last blocks out.
            const int n = round < 2 ? 1500 : 0;
            if (n) {
                float** room = vorbis_analysis_buffer(&vd, n);
                if (!room) break;
                for (int c = 0; c < vi->channels; ++c)
                    for (int i = 0; i < n; ++i) room[c][i] = ((i * (c + 3)) % 97 - 48) / 60.f;
            }
            vorbis_analysis_wrote(&vd, n);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                ogg_packet op;
                if (vorbis_analysis(&vb, nullptr) != 0) break;
                if (vorbis_bitrate_addblock(&vb) != 0) break;
                while (vorbis_bitrate_flushpacket(&vd, &op)) {}
            }
        }
    }
    vorbis_comment_clear(&vc);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const auto mode = in.take<uint8_t>();
    const int channels = in.take<int16_t>();
    const int rate = in.take<int32_t>();
    vorbis_info vi;
    vorbis_info_init(&vi);
    int r;
    if (mode & 1) {
        const auto max = in.take<int32_t>();
        const auto nominal = in.take<int32_t>();
        const auto min = in.take<int32_t>();
        r = vorbis_encode_setup_managed(&vi, channels, rate, max, nominal, min);
    } else {
        r = vorbis_encode_setup_vbr(&vi, channels, rate, in.take<float>());
    }
    // The check runs one way: a channel count within 1 to 255 may still get this error for another
    // reason, such as its rate.
    if ((channels < 1 || channels > 255) && r != VORBIS_ERR_INVALID) __builtin_trap();
    // Requests with arguments from the input, some with none.
    for (int k = 0; k < 6 && in.n; ++k) {
        const int request = kRequests[in.take<uint8_t>() % std::size(kRequests)];
        union {
            ve_rate_args_old old;
            ve_rate_args args;
            double real;
            int flag;
            uint8_t bytes[64];
        } arg{};
        // Peeks without consuming: a next byte of 0xC0 or more makes the argument null, and the
        // loop below still takes that byte.
        const bool null = in.n && (in.p[0] & 0x80) == 0x80 && (in.p[0] & 0x40);
        for (size_t i = 0; i < sizeof arg.bytes && in.n; ++i) arg.bytes[i] = in.take<uint8_t>();
        vorbis_encode_ctl(&vi, request, null ? nullptr : &arg);
    }
    if (r == 0 && vorbis_encode_setup_init(&vi) == 0 && vi.channels <= 8 && (mode & 2))
        encode_briefly(&vi);
    vorbis_info_clear(&vi);
    return 0;
}
