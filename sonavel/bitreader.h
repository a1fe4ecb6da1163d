// Inline fast paths of the bit packer's look and adv for the decode loops. While at least four
// bytes follow the current one they read the cursor's fields directly; near the end of the
// packet they call the packer itself, so results and end states are the packer's.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "strandel.h"

namespace sonavel {

static_assert(std::endian::native == std::endian::little, "the fast path loads bytes as words");

inline int32_t pack_look(oggpack* b, int bits) noexcept {
    if (b->endbyte < b->storage - 4 && bits <= 32) {
        uint32_t lo;
        std::memcpy(&lo, b->ptr, 4);
        const uint64_t w = (uint64_t{lo} | (uint64_t{b->ptr[4]} << 32)) >> b->endbit;
        return static_cast<int32_t>(static_cast<uint32_t>(w & ((uint64_t{1} << bits) - 1)));
    }
    return oggpack_look(b, bits);
}

inline void pack_adv(oggpack* b, int bits) noexcept {
    if (b->endbyte < b->storage - 4 && bits >= 0 && bits <= 32) {
        const int t = bits + b->endbit;
        b->ptr += t >> 3;
        b->endbyte += t >> 3;
        b->endbit = t & 7;
        return;
    }
    oggpack_adv(b, bits);
}

}  // namespace sonavel
