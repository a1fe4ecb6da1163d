// Ogg CRC kernels: the byte-wise table walk and a slicing-by-8 variant of it.
#include "dsp/crc.h"

#include <cstring>

namespace strandel {
namespace {

// slice[k][i] is the CRC of byte i followed by k zero bytes, so eight input bytes combine
// with eight independent lookups.
constexpr std::array<std::array<uint32_t, 256>, 8> make_slices() {
    std::array<std::array<uint32_t, 256>, 8> s{};
    s[0] = crc_lookup;
    for (int k = 1; k < 8; ++k) {
        for (int i = 0; i < 256; ++i) {
            const uint32_t prev = s[k - 1][i];
            s[k][i] = (prev << 8) ^ crc_lookup[prev >> 24];
        }
    }
    return s;
}
constexpr auto kSlices = make_slices();

inline uint32_t load_be32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

uint32_t crc_update_bytewise(uint32_t crc, const unsigned char* p, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ crc_lookup[(crc >> 24) ^ p[i]];
    return crc;
}

uint32_t crc_update(uint32_t crc, const unsigned char* p, size_t n) noexcept {
    while (n >= 8) {
        const uint32_t a = crc ^ load_be32(p);
        const uint32_t b = load_be32(p + 4);
        crc = kSlices[7][a >> 24] ^ kSlices[6][(a >> 16) & 0xFF] ^ kSlices[5][(a >> 8) & 0xFF] ^
              kSlices[4][a & 0xFF] ^ kSlices[3][b >> 24] ^ kSlices[2][(b >> 16) & 0xFF] ^
              kSlices[1][(b >> 8) & 0xFF] ^ kSlices[0][b & 0xFF];
        p += 8;
        n -= 8;
    }
    return crc_update_bytewise(crc, p, n);
}

}  // namespace strandel
