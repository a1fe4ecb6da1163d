// Ogg page CRC: CRC-32 with polynomial 0x04C11DB7, not reflected, initial 0, no final XOR.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace strandel {

// crc_lookup[i]: i << 24 shifted eight times through the generator polynomial.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        t[i] = r;
    }
    return t;
}
inline constexpr std::array<uint32_t, 256> crc_lookup = make_crc_table();
static_assert(crc_lookup[1] == 0x04C11DB7u && crc_lookup[255] == 0xB1F740B4u);

// One byte at a time through crc_lookup: the reference the fast path must match.
uint32_t crc_update_bytewise(uint32_t crc, const unsigned char* p, size_t n) noexcept;

// Eight bytes per step through derived tables; same values as crc_update_bytewise.
uint32_t crc_update(uint32_t crc, const unsigned char* p, size_t n) noexcept;

}  // namespace strandel
