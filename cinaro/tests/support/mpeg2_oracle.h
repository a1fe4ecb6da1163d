// libmpeg2, the independent MPEG-1 video decoder that the tests compare with: the pictures of a
// bare video stream in display order.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <mpeg2dec/mpeg2.h>
}

#include "tests/support/video_writer.h"

namespace video_test {

// One libmpeg2 decoder, reset before each stream it decodes, so that repeated decoding (the
// benchmark) reuses its set-up.
class Mpeg2Decoder {
  public:
    Mpeg2Decoder() : dec_(mpeg2_init()) {}
    ~Mpeg2Decoder() {
        if (dec_) mpeg2_close(dec_);
    }
    Mpeg2Decoder(const Mpeg2Decoder&) = delete;
    Mpeg2Decoder& operator=(const Mpeg2Decoder&) = delete;

    // Calls shown (fbuf, sequence) for every picture libmpeg2 outputs; false when it could not
    // be set up or reported a broken stream.
    template <typename Shown>
    bool decode(const Bytes& bytes, Shown&& shown) {
        if (!dec_) return false;
        mpeg2_reset(dec_, 1);
        const mpeg2_info_t* info = mpeg2_info(dec_);
        // mpeg2_buffer takes a writable range but does not write into it.
        uint8_t* begin = const_cast<uint8_t*>(bytes.data());
        bool fed = false, ok = true;
        for (;;) {
            const mpeg2_state_t state = mpeg2_parse(dec_);
            if (state == STATE_BUFFER) {
                if (fed) break;
                mpeg2_buffer(dec_, begin, begin + bytes.size());
                fed = true;
            } else if (state == STATE_INVALID || state == STATE_INVALID_END) {
                ok = false;
            } else if ((state == STATE_SLICE || state == STATE_END) && info->display_fbuf) {
                shown(*info->display_fbuf, *info->sequence);
            }
        }
        return ok;
    }

  private:
    mpeg2dec_t* dec_;
};

// The pictures libmpeg2 shows, at the size of the coded macroblocks.
inline std::vector<Picture> mpeg2_pictures(const Bytes& bytes) {
    std::vector<Picture> out;
    Mpeg2Decoder dec;
    const bool ok = dec.decode(bytes, [&](const mpeg2_fbuf_t& f, const mpeg2_sequence_t& s) {
        Picture p(int(s.width), int(s.height));
        std::memcpy(p.y.data(), f.buf[0], p.y.size());
        std::memcpy(p.cb.data(), f.buf[1], p.cb.size());
        std::memcpy(p.cr.data(), f.buf[2], p.cr.size());
        out.push_back(std::move(p));
    });
    if (!ok) out.clear();
    return out;
}

}  // namespace video_test
