// The Layer III bit reservoir: main data of several frames in a circular 4096-byte store whose
// beginning is mirrored after its end, so that reads run on without wrapping.
#pragma once

#include <cstdint>
#include <cstring>

class Mpegbitwindow {
  public:
    // Clears the store and its positions.
    void reset();

    // The next n bits (n <= 16), most significant first; bits past the store are zero.
    int getbits(int n) {
        if (n == 0) return 0;
        const int p = bit_pos;
        bit_pos += n;
        if (p < 0 || p >= kBytes * 8) return 0;
        const uint8_t* q = data + p / 8;
        const uint32_t w = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
        return static_cast<int>((w << (p & 7)) >> (32 - n));
    }

    // The next n bits (n <= 24) without moving the reader; bits past the store are zero.
    uint32_t peek(int n) const {
        const int p = bit_pos;
        if (p < 0 || p >= kBytes * 8) return 0;
        const uint8_t* q = data + p / 8;
        const uint32_t w = uint32_t{q[0]} << 24 | uint32_t{q[1]} << 16 | uint32_t{q[2]} << 8 | q[3];
        return (w << (p & 7)) >> (32 - n);
    }
    // At least the next 57 bits, most significant first in the result; bits past the store are
    // zero.
    uint64_t peek_wide() const { return peek_wide_at(bit_pos); }
    // The same at bit position p.
    uint64_t peek_wide_at(int p) const {
        if (p < 0 || p >= kBytes * 8) return 0;
        const uint8_t* q = data + p / 8;
        uint64_t w;
        std::memcpy(&w, q, 8);
        return __builtin_bswap64(w) << (p & 7);
    }
    void skip(int n) { bit_pos += n; }

    // One frame's step: appends the frame's count main-data bytes, moves the reader to the next
    // byte boundary and then main_data_begin bytes before *frame_start (the reservoir position
    // where this frame's own main data begins, advanced by count). False when the store does not
    // hold that position: the frame cannot be decoded.
    bool append_frame(const uint8_t* bytes, int count, int main_data_begin, int* frame_start);

    int write_pos = 0;  // bytes appended, reduced modulo 4096 once per frame
    int bit_pos = 0;    // read position in bits into data

  private:
    static constexpr int kSize = 4096;
    static constexpr int kBytes = 2 * kSize;
    uint8_t data[kBytes + 8] = {};  // eight zero bytes end every read
};
