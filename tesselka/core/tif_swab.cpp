// Byte swapping of 16-, 24-, 32- and 64-bit values and bit reversal of bytes.
#include <array>

#include "core/tiffiop.h"

namespace {

// Bit b of the index moves to bit 7 - b, so 1 becomes 128 and 0xF0 becomes 0x0F.
constexpr std::array<unsigned char, 256> make_bitrev() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned r = 0;
        for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<unsigned char>(r);
    }
    return t;
}
// Maps each byte to itself, so a caller can use the same lookup whether or not bits are reversed.
constexpr std::array<unsigned char, 256> make_identity() {
    std::array<unsigned char, 256> t{};
    for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
    return t;
}
// Both tables are computed at compile time and are never written, so they need no setup call.
constexpr std::array<unsigned char, 256> TIFFBitRevTable = make_bitrev();
constexpr std::array<unsigned char, 256> TIFFNoBitRevTable = make_identity();
static_assert(TIFFBitRevTable[1] == 128 && TIFFBitRevTable[2] == 64 &&
              TIFFBitRevTable[0xF0] == 0x0F);

// Swaps from both ends towards the middle. With N = 3 only the outer two bytes change places and
// the middle one stays.
template <size_t N>
void reverse_bytes(void* p) {
    auto* c = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < N / 2; ++i) {
        const unsigned char t = c[i];
        c[i] = c[N - 1 - i];
        c[N - 1 - i] = t;
    }
}

// Here n counts values, not bytes; zero or a negative count does nothing. Working on bytes puts no
// alignment demand on the pointer.
template <size_t N>
void reverse_array(void* p, tmsize_t n) {
    auto* c = static_cast<unsigned char*>(p);
    for (tmsize_t i = 0; i < n; ++i) reverse_bytes<N>(c + i * static_cast<tmsize_t>(N));
}

}  // namespace

// Post-decode hooks: decoded samples of a file in the other byte order brought to host order;
// only whole values are swapped.
void _TIFFNoPostDecode(TIFF*, uint8_t*, tmsize_t) {}

// The hooks get a byte count and divide it by the value size, so an odd last byte is left as it
// is.
void _TIFFSwab16BitData(TIFF*, uint8_t* buf, tmsize_t cc) {
    reverse_array<2>(buf, cc / 2);
}

// Ten bytes hold 3 whole triples, and the tenth byte is not touched.
void _TIFFSwab24BitData(TIFF*, uint8_t* buf, tmsize_t cc) {
    reverse_array<3>(buf, cc / 3);
}

void _TIFFSwab32BitData(TIFF*, uint8_t* buf, tmsize_t cc) {
    reverse_array<4>(buf, cc / 4);
}

void _TIFFSwab64BitData(TIFF*, uint8_t* buf, tmsize_t cc) {
    reverse_array<8>(buf, cc / 8);
}

extern "C" {

void TIFFSwabShort(uint16_t* p) {
    reverse_bytes<2>(p);
}
void TIFFSwabLong(uint32_t* p) {
    reverse_bytes<4>(p);
}
void TIFFSwabLong8(uint64_t* p) {
    reverse_bytes<8>(p);
}
// The value is swapped as bytes in memory and is never loaded as a float while its order is wrong.
void TIFFSwabFloat(float* p) {
    reverse_bytes<4>(p);
}
void TIFFSwabDouble(double* p) {
    reverse_bytes<8>(p);
}
// Unlike the post-decode hooks, the array functions take the number of elements, so no division is
// needed.
void TIFFSwabArrayOfShort(uint16_t* p, tmsize_t n) {
    reverse_array<2>(p, n);
}
void TIFFSwabArrayOfTriples(uint8_t* p, tmsize_t n) {
    reverse_array<3>(p, n);
}
void TIFFSwabArrayOfLong(uint32_t* p, tmsize_t n) {
    reverse_array<4>(p, n);
}
void TIFFSwabArrayOfLong8(uint64_t* p, tmsize_t n) {
    reverse_array<8>(p, n);
}
void TIFFSwabArrayOfFloat(float* p, tmsize_t n) {
    reverse_array<4>(p, n);
}
void TIFFSwabArrayOfDouble(double* p, tmsize_t n) {
    reverse_array<8>(p, n);
}

// The pointer refers to static storage, so it stays valid and must not be freed.
const unsigned char* TIFFGetBitRevTable(int reversed) {
    return reversed ? TIFFBitRevTable.data() : TIFFNoBitRevTable.data();
}

// Eight bytes per step while more than eight remain, then one at a time.
void TIFFReverseBits(uint8_t* cp, tmsize_t n) {
    const unsigned char* t = TIFFBitRevTable.data();
    // Twenty bytes take two steps here, 20 to 12 to 4, and the last 4 go through the loop below. A
    // count of exactly 8 is handled entirely there.
    for (; n > 8; n -= 8, cp += 8) {
        cp[0] = t[cp[0]];
        cp[1] = t[cp[1]];
        cp[2] = t[cp[2]];
        cp[3] = t[cp[3]];
        cp[4] = t[cp[4]];
        cp[5] = t[cp[5]];
        cp[6] = t[cp[6]];
        cp[7] = t[cp[7]];
    }
    for (; n > 0; --n, ++cp) *cp = t[*cp];
}

}  // extern "C"
