// Bit packer: fields of 0..32 bits written to and read from byte buffers, low bit first
// (oggpack_) or high bit first (oggpackB_).
#include <cstdlib>
#include <cstring>

#include "strandel.h"

namespace {

// Packs and unpacks bit fields through a cursor made of ptr, endbyte and endbit (0 to 7) over a
// buffer of storage bytes. Templates on Order hold the logic for both bit orders, and the C
// functions at the end bind them. A write secures room, stores the field and advances; a read
// checks the bounds, gathers bytes, trims them to the field and advances. A null ptr marks a
// failed writer or a reader that ran past its end, and both states persist, so callers can check
// once after many calls.
constexpr int32_t kIncrement = 256;  // writer growth step and initial size

// Indexed by field width. The entry for 32 could not come from a shift, as shifting a 32-bit value
// by 32 is undefined.
constexpr uint32_t mask[33] = {
    0x00000000, 0x00000001, 0x00000003, 0x00000007, 0x0000000f, 0x0000001f, 0x0000003f,
    0x0000007f, 0x000000ff, 0x000001ff, 0x000003ff, 0x000007ff, 0x00000fff, 0x00001fff,
    0x00003fff, 0x00007fff, 0x0000ffff, 0x0001ffff, 0x0003ffff, 0x0007ffff, 0x000fffff,
    0x001fffff, 0x003fffff, 0x007fffff, 0x00ffffff, 0x01ffffff, 0x03ffffff, 0x07ffffff,
    0x0fffffff, 0x1fffffff, 0x3fffffff, 0x7fffffff, 0xffffffff};

constexpr unsigned char mask8B[9] = {0x00, 0x80, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc, 0xfe, 0xff};

// Ensures at least four bytes of room past the current byte; false leaves no room (failed
// writer, or one that had to be cleared).
bool write_room(oggpack* b) {
    // A 32-bit field starting at bit 7 spans 39 bits, so it touches the current byte and four
    // more.
    if (b->endbyte < b->storage - 4) return true;
    if (!b->ptr) return false;
    if (b->storage > 0x7FFFFFFF - kIncrement) {
        oggpack_writeclear(b);
        return false;
    }
    void* p = std::realloc(b->buffer, static_cast<size_t>(b->storage) + kIncrement);
    if (!p) {
        // A failed realloc leaves the old block allocated. Clearing frees it and zeroes the
        // writer, so later writes are refused.
        oggpack_writeclear(b);
        return false;
    }
    b->buffer = static_cast<unsigned char*>(p);
    b->storage += kIncrement;
    // The block may have moved, so the cursor is rebuilt from its offset.
    b->ptr = b->buffer + b->endbyte;
    return true;
}

// t counts from the start of the current byte, not from the cursor. At endbit 5, a 6-bit field
// gives t = 11: one byte forward, endbit 3.
void advance(oggpack* b, int t) {
    b->ptr += t / 8;
    b->endbyte += t / 8;
    b->endbit = t & 7;
}

// With endbit 1 even a zero-bit read needs a byte beyond the end, so it fails too; endbit 0 would
// let it return 0.
void latch_end(oggpack* b) {
    b->ptr = nullptr;
    b->endbyte = b->storage;
    b->endbit = 1;
}

// Gathers up to 32 bits starting at the cursor, low bit first; t = endbit + bits.
uint32_t gather_lsb(const oggpack* b, int t) {
    const unsigned char* p = b->ptr;
    const int e = b->endbit;
    // Later bytes are loaded only if t reaches into them, which keeps reads inside the buffer. For
    // 4 bits at endbit 6, the first byte gives two bits and the second is shifted left by 2. Bits
    // above the field remain and the caller masks them.
    uint32_t r = uint32_t{p[0]} >> e;
    if (t > 8) {
        r |= uint32_t{p[1]} << (8 - e);
        if (t > 16) {
            r |= uint32_t{p[2]} << (16 - e);
            if (t > 24) {
                r |= uint32_t{p[3]} << (24 - e);
                if (t > 32 && e) r |= uint32_t{p[4]} << (32 - e);
            }
        }
    }
    return r;
}

// Gathers up to 32 bits left-aligned, high bit first.
uint32_t gather_msb(const oggpack* b, int t) {
    const unsigned char* p = b->ptr;
    const int e = b->endbit;
    // The shift pushes the e bits already consumed off the top.
    uint32_t r = uint32_t{p[0]} << (24 + e);
    if (t > 8) {
        r |= uint32_t{p[1]} << (16 + e);
        if (t > 16) {
            r |= uint32_t{p[2]} << (8 + e);
            if (t > 24) {
                r |= uint32_t{p[3]} << e;
                if (t > 32 && e) r |= uint32_t{p[4]} >> (8 - e);
            }
        }
    }
    return r;
}

// Right-aligns a left-aligned field of bits bits; two shifts so that 0 bits gives 0.
uint32_t align_msb(uint32_t w, int bits) {
    const int m = 32 - bits;
    // A width of 5 shifts by 13 and then 14; a width of 0 shifts by 16 twice, where a single shift
    // by 32 would be undefined.
    return (w >> (m >> 1)) >> ((m + 1) >> 1);
}

enum class Order { kLsb, kMsb };

template <Order order>
int32_t look_field(oggpack* b, int bits) {
    // Unlike a read, a failed look leaves the cursor alone. A 32-bit field of all ones also comes
    // back as -1, so the result alone cannot tell the two apart.
    if (bits < 0 || bits > 32) return -1;
    const int t = bits + b->endbit;
    // With five or more bytes left no field can overrun, so the exact check runs only near the
    // end. With one byte left and endbit 4, 4 bits fit (t = 8) but 5 do not (t = 9).
    if (b->endbyte >= b->storage - 4) {
        if (b->endbyte > b->storage - (t + 7) / 8) return -1;
        // The cursor may stand exactly at the end, where gathering would load a byte outside the
        // buffer.
        if (t == 0) return 0;
    }
    if constexpr (order == Order::kLsb) {
        return static_cast<int32_t>(gather_lsb(b, t) & mask[bits]);
    } else {
        return static_cast<int32_t>(align_msb(gather_msb(b, t), bits));
    }
}

template <Order order>
int32_t read_field(oggpack* b, int bits) {
    if (bits < 0 || bits > 32) {
        latch_end(b);
        return -1;
    }
    const int t = bits + b->endbit;
    if (b->endbyte >= b->storage - 4) {
        if (b->endbyte > b->storage - (t + 7) / 8) {
            latch_end(b);
            return -1;
        }
        if (t == 0) return 0;
    }
    int32_t r;
    if constexpr (order == Order::kLsb) {
        r = static_cast<int32_t>(gather_lsb(b, t) & mask[bits]);
    } else {
        r = static_cast<int32_t>(align_msb(gather_msb(b, t), bits));
    }
    advance(b, t);
    return r;
}

template <Order order>
void write_field(oggpack* b, uint32_t value, int bits) {
    // A bad width discards the whole buffer, not just this field.
    if (bits < 0 || bits > 32) {
        oggpack_writeclear(b);
        return;
    }
    if (!write_room(b)) return;
    // Stray bits above the width would otherwise spill into the following bits.
    value &= mask[bits];
    const int e = b->endbit;
    const int t = bits + e;
    unsigned char* p = b->ptr;
    // Only the current byte is ORed; the bytes after it are assigned whole.
    if constexpr (order == Order::kLsb) {
        p[0] = static_cast<unsigned char>(p[0] | (value << e));
        // The test is >= and not > so that a field ending on a byte boundary also zeroes the next
        // byte. The next write ORs into that byte and relies on its unused bits being 0.
        if (t >= 8) {
            p[1] = static_cast<unsigned char>(value >> (8 - e));
            if (t >= 16) {
                p[2] = static_cast<unsigned char>(value >> (16 - e));
                if (t >= 24) {
                    p[3] = static_cast<unsigned char>(value >> (24 - e));
                    if (t >= 32) p[4] = e ? static_cast<unsigned char>(value >> (32 - e)) : 0;
                }
            }
        }
    } else {
        // Left-aligns the field; a width of 0 is handled apart because it would shift by 32.
        const uint32_t w = bits ? value << (32 - bits) : 0;
        p[0] = static_cast<unsigned char>(p[0] | (w >> (24 + e)));
        if (t >= 8) {
            p[1] = static_cast<unsigned char>(w >> (16 + e));
            if (t >= 16) {
                p[2] = static_cast<unsigned char>(w >> (8 + e));
                if (t >= 24) {
                    p[3] = static_cast<unsigned char>(w >> e);
                    if (t >= 32) p[4] = e ? static_cast<unsigned char>(w << (8 - e)) : 0;
                }
            }
        }
    }
    advance(b, t);
}

template <Order order>
void write_copy(oggpack* b, const void* source, long bits) {
    auto write = order == Order::kLsb ? oggpack_write : oggpackB_write;
    const unsigned char* src = static_cast<const unsigned char*>(source);
    if (bits < 0) return;
    const long bytes = bits / 8;
    const int rest = static_cast<int>(bits % 8);

    // Off a byte boundary every source byte straddles two target bytes, so it goes through the
    // field writer.
    if (b->endbit) {
        for (long i = 0; i < bytes; ++i) write(b, src[i], 8);
    } else {
        // The extra byte is the one zeroed after the copy.
        if (b->endbyte + bytes + 1 >= b->storage) {
            const long want = b->endbyte + bytes + kIncrement;
            if (!b->ptr || want > 0x7FFFFFFF) {
                oggpack_writeclear(b);
                return;
            }
            void* p = std::realloc(b->buffer, static_cast<size_t>(want));
            if (!p) {
                oggpack_writeclear(b);
                return;
            }
            b->buffer = static_cast<unsigned char*>(p);
            b->storage = static_cast<int32_t>(want);
            b->ptr = b->buffer + b->endbyte;
        }
        if (bytes) std::memmove(b->ptr, src, static_cast<size_t>(bytes));
        // The byte after the copy is cleared because later writes OR into it.
        b->ptr += bytes;
        b->endbyte += static_cast<int32_t>(bytes);
        *b->ptr = 0;
    }
    if (rest) {
        if constexpr (order == Order::kLsb) {
            write(b, src[bytes], rest);
        } else {
            // High bit first, the leftover bits are the top ones of the last byte: with 3 left,
            // 0xA0 becomes 5.
            write(b, static_cast<uint32_t>(src[bytes] >> (8 - rest)), rest);
        }
    }
}

template <Order order>
void write_trunc(oggpack* b, long bits) {
    // A target outside what the buffer holds is ignored.
    if (!b->ptr || bits < 0 || (bits >> 3) >= b->storage) return;
    // Cutting to 13 bits gives byte 1 and bit 5. The rest of that byte is then cleared (mask 0x1f
    // low bit first, 0xf8 high bit first) so that later writes can OR into it.
    b->endbyte = static_cast<int32_t>(bits >> 3);
    b->endbit = static_cast<int32_t>(bits & 7);
    b->ptr = b->buffer + b->endbyte;
    if constexpr (order == Order::kLsb) {
        *b->ptr &= static_cast<unsigned char>(mask[b->endbit]);
    } else {
        *b->ptr &= mask8B[b->endbit];
    }
}

template <Order order>
int32_t look_bit(oggpack* b) {
    if (b->endbyte >= b->storage) return -1;
    if constexpr (order == Order::kLsb) {
        return (b->ptr[0] >> b->endbit) & 1;
    } else {
        return (b->ptr[0] >> (7 - b->endbit)) & 1;
    }
}

template <Order order>
int32_t read_bit(oggpack* b) {
    if (b->endbyte >= b->storage) {
        latch_end(b);
        return -1;
    }
    const int32_t r = look_bit<order>(b);
    oggpack_adv1(b);
    return r;
}

}  // namespace

extern "C" {

void oggpack_writeinit(oggpack* b) {
    std::memset(b, 0, sizeof(*b));
    b->buffer = static_cast<unsigned char*>(std::malloc(kIncrement));
    // On failure the writer stays zeroed, which oggpack_writecheck reports as -1.
    if (!b->buffer) return;
    b->ptr = b->buffer;
    // Only the first byte needs clearing, since writes assign the bytes after it.
    b->buffer[0] = 0;
    b->storage = kIncrement;
}

int oggpack_writecheck(oggpack* b) {
    return (!b->ptr || !b->storage) ? -1 : 0;
}

void oggpack_write(oggpack* b, uint32_t value, int bits) {
    write_field<Order::kLsb>(b, value, bits);
}

void oggpack_writealign(oggpack* b) {
    // Pads with zero bits to the next byte, 5 of them at endbit 3, and does nothing when already
    // aligned.
    if (b->endbit) oggpack_write(b, 0, 8 - b->endbit);
}

void oggpack_writecopy(oggpack* b, const void* source, long bits) {
    write_copy<Order::kLsb>(b, source, bits);
}

void oggpack_writetrunc(oggpack* b, long bits) {
    write_trunc<Order::kLsb>(b, bits);
}

// Keeps the allocated storage for reuse; a failed writer stays failed.
void oggpack_reset(oggpack* b) {
    if (!b->ptr) return;
    b->ptr = b->buffer;
    b->buffer[0] = 0;
    b->endbit = 0;
    b->endbyte = 0;
}

void oggpack_writeclear(oggpack* b) {
    std::free(b->buffer);
    std::memset(b, 0, sizeof(*b));
}

// Borrows buf without copying, so it must outlive the reader, and oggpack_writeclear must not be
// called on a reader, as it would free buf.
void oggpack_readinit(oggpack* b, unsigned char* buf, int bytes) {
    std::memset(b, 0, sizeof(*b));
    b->buffer = b->ptr = buf;
    b->storage = bytes;
}

int32_t oggpack_look(oggpack* b, int bits) {
    return look_field<Order::kLsb>(b, bits);
}
int32_t oggpack_look1(oggpack* b) {
    return look_bit<Order::kLsb>(b);
}

void oggpack_adv(oggpack* b, int bits) {
    // Widened so that a large bit count plus endbit cannot overflow. Landing exactly on the end is
    // allowed.
    const int64_t t = int64_t{bits} + b->endbit;
    if (bits < 0 || b->endbyte > b->storage - (t + 7) / 8) {
        latch_end(b);
        return;
    }
    advance(b, static_cast<int>(t));
}

void oggpack_adv1(oggpack* b) {
    if (++b->endbit > 7) {
        b->endbit = 0;
        ++b->endbyte;
        // A latched reader has a null ptr, which must stay null.
        if (b->ptr) ++b->ptr;
    }
}

int32_t oggpack_read(oggpack* b, int bits) {
    return read_field<Order::kLsb>(b, bits);
}
int32_t oggpack_read1(oggpack* b) {
    return read_bit<Order::kLsb>(b);
}

// Counts a partly used byte as whole: 13 bits give 2.
long oggpack_bytes(oggpack* b) {
    return b->endbyte + (b->endbit + 7) / 8;
}
// After a failed read this is one more than the bits in the buffer.
long oggpack_bits(oggpack* b) {
    return long{b->endbyte} * 8 + b->endbit;
}
unsigned char* oggpack_get_buffer(oggpack* b) {
    return b->buffer;
}

// Setup, cursor and size functions are shared by both orders, since only the placement of bits
// within a byte differs. A buffer must be read in the order it was written.
void oggpackB_writeinit(oggpack* b) {
    oggpack_writeinit(b);
}
int oggpackB_writecheck(oggpack* b) {
    return oggpack_writecheck(b);
}
void oggpackB_write(oggpack* b, uint32_t value, int bits) {
    write_field<Order::kMsb>(b, value, bits);
}

void oggpackB_writealign(oggpack* b) {
    if (b->endbit) oggpackB_write(b, 0, 8 - b->endbit);
}

void oggpackB_writecopy(oggpack* b, const void* source, long bits) {
    write_copy<Order::kMsb>(b, source, bits);
}

void oggpackB_writetrunc(oggpack* b, long bits) {
    write_trunc<Order::kMsb>(b, bits);
}
void oggpackB_reset(oggpack* b) {
    oggpack_reset(b);
}
void oggpackB_writeclear(oggpack* b) {
    oggpack_writeclear(b);
}
void oggpackB_readinit(oggpack* b, unsigned char* buf, int bytes) {
    oggpack_readinit(b, buf, bytes);
}
int32_t oggpackB_look(oggpack* b, int bits) {
    return look_field<Order::kMsb>(b, bits);
}
int32_t oggpackB_look1(oggpack* b) {
    return look_bit<Order::kMsb>(b);
}
void oggpackB_adv(oggpack* b, int bits) {
    oggpack_adv(b, bits);
}
void oggpackB_adv1(oggpack* b) {
    oggpack_adv1(b);
}
int32_t oggpackB_read(oggpack* b, int bits) {
    return read_field<Order::kMsb>(b, bits);
}
int32_t oggpackB_read1(oggpack* b) {
    return read_bit<Order::kMsb>(b);
}
long oggpackB_bytes(oggpack* b) {
    return oggpack_bytes(b);
}
long oggpackB_bits(oggpack* b) {
    return oggpack_bits(b);
}
unsigned char* oggpackB_get_buffer(oggpack* b) {
    return oggpack_get_buffer(b);
}

}  // extern "C"
