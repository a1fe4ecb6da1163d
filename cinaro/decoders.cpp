// Lookup tables of the variable-length codes, made from the code lists at compile time, so they
// are constant and shared by every decoder without set-up.
#include "decoders.h"

#include <array>
#include <cstddef>

namespace cinaro {
namespace {

constexpr int code_length(const char* bits) {
    int n = 0;
    while (bits[n]) ++n;
    return n;
}

// The first character becomes the highest bit. Leading zeros are lost in the value: "011" and
// "00011" both give 3, so a value identifies a code only together with its length.
constexpr uint32_t code_value(const char* bits) {
    uint32_t v = 0;
    for (int i = 0; bits[i]; ++i) v = v << 1 | static_cast<uint32_t>(bits[i] - '0');
    return v;
}

// Calls put(index, length) for every index i of a table over the next n bits, whose peeked
// value is i + base, that starts with the code.
template <size_t N, typename Put>
constexpr void for_each_index(const char* bits, int n, uint32_t base, Put put) {
    const int length = code_length(bits);
    // A code longer than the n peeked bits cannot be told from them, so it is left out and its
    // indices keep the table's fill value.
    if (length > n) return;
    // The bits after the code are free, so the code owns 2^(n - length) consecutive values. With n
    // = 11, "011" starts at 3 << 8 = 768 and takes 256 values, up to 1023.
    const uint32_t first = code_value(bits) << (n - length);
    const uint32_t count = 1u << (n - length);
    for (uint32_t p = first; p < first + count; ++p) {
        // Only the part inside the window [base, base + N) is written. Testing p >= base first
        // matters because the subtraction is unsigned and would wrap. With n = 9 and base 496,
        // "1111110" covers 504 to 507 and so fills indices 8 to 11.
        if (p >= base && p - base < N) put(p - base, length);
    }
}

template <size_t N, size_t M>
constexpr std::array<VlcEntry, N> vlc_table(const VlcCode (&codes)[M], int n, uint32_t base) {
    std::array<VlcEntry, N> t{};
    // The length of 0 marks a non-code, not the value: -1 is also a genuine motion code.
    for (auto& e : t) e = {-1, 0};
    for (const VlcCode& c : codes) {
        for_each_index<N>(c.bits, n, base, [&](uint32_t i, int length) {
            t[i] = {static_cast<int8_t>(c.value), static_cast<int8_t>(length)};
        });
    }
    return t;
}

// Storing length - 1 lets a 16-bit code fit in four bits. Run 0, level 2 with the 4-bit code
// "0100" packs to 2 << 4 | 3 = 35. The largest run packed is 62, so no entry can equal
// kCoeffInvalid, whose run field is 63.
constexpr uint16_t pack(int run, int level, int length) {
    return static_cast<uint16_t>(run << 10 | level << 4 | (length - 1));
}

template <size_t N, size_t M>
constexpr std::array<MbTypeEntry, N> mb_type_table(const MbTypeCode (&codes)[M]) {
    std::array<MbTypeEntry, N> t{};
    for (auto& e : t) e = {-1, -1, -1, -1, -1, 0};
    for (const MbTypeCode& c : codes) {
        // Six bits is the longest code in both lists, so none is dropped. The P code "001" fills
        // indices 8 to 15 with length 3.
        for_each_index<N>(c.bits, 6, 0, [&](uint32_t i, int length) {
            t[i] = {static_cast<int8_t>(c.quant),           static_cast<int8_t>(c.motion_forward),
                    static_cast<int8_t>(c.motion_backward), static_cast<int8_t>(c.pattern),
                    static_cast<int8_t>(c.intra),           static_cast<int8_t>(length)};
        });
    }
    return t;
}

// The stored length counts from the start of the n-bit window, including the prefix that base
// removes. With n = 10 and base 0x0C, "0000001101" lands at index 1 with length 10.
template <size_t N>
constexpr std::array<uint16_t, N> coeff_table(int n, uint32_t base, bool first = false) {
    std::array<uint16_t, N> t{};
    for (auto& e : t) e = kCoeffInvalid;
    for (const CoeffCode& c : kCoeffCodes) {
        for_each_index<N>(c.bits, n, base,
                          [&](uint32_t i, int length) { t[i] = pack(c.run, c.level, length); });
    }
    // This must follow the loop: "1" covers 0x80 to 0xFF of the 8-bit table and replaces the
    // entries of "11", which mean the same run and level but have length 2.
    if (first) {
        for_each_index<N>("1", n, base, [&](uint32_t i, int length) { t[i] = pack(0, 1, length); });
    } else {
        for_each_index<N>(kEndOfBlockCode, n, base,
                          [&](uint32_t i, int length) { t[i] = pack(kRunEndOfBlock, 0, length); });
    }
    // In the long tables the escape and end of block fall outside the window, so for_each_index
    // writes nothing for them.
    for_each_index<N>(kCoeffEscapeCode, n, base,
                      [&](uint32_t i, int length) { t[i] = pack(kRunEscape, 0, length); });
    return t;
}

constexpr std::array<CoeffFastEntry, 2048> coeff_fast_table() {
    std::array<CoeffFastEntry, 2048> t{};
    // Codes that do not fit in 11 bits with their sign are never entered and keep this mark.
    for (auto& e : t) e = {0, kFastLong, 0, 0};
    for (const CoeffCode& c : kCoeffCodes) {
        for (int sign = 0; sign < 2; ++sign) {
            // The longest code has 16 bits; with the sign and the terminating zero it needs 18
            // places. The zero fill supplies the terminator that code_length looks for.
            char bits[20] = {};
            int n = 0;
            for (; c.bits[n]; ++n) bits[n] = c.bits[n];
            bits[n] = static_cast<char>('0' + sign);
            // The length here includes the sign bit, unlike in the packed tables. "11" with sign 0
            // becomes "110" and fills 1536 to 1791 with length 3.
            for_each_index<2048>(bits, 11, 0, [&](uint32_t i, int length) {
                t[i] = {static_cast<int8_t>(length), static_cast<uint8_t>(c.run + 1),
                        static_cast<uint8_t>(c.level), static_cast<int8_t>(-sign)};
            });
        }
    }
    for_each_index<2048>(kEndOfBlockCode, 11, 0, [&](uint32_t i, int) {
        t[i] = {0, kFastEndOfBlock, 0, 0};
    });
    for_each_index<2048>(kCoeffEscapeCode, 11, 0, [&](uint32_t i, int) {
        t[i] = {0, kFastEscape, 0, 0};
    });
    return t;
}

// Every index from 16 on holds a code: the codes of up to 10 bits, end of block and the escape
// cover them; and the largest magnitude is the one the header gives.
constexpr bool fast_table_complete(const std::array<CoeffFastEntry, 2048>& t) {
    for (size_t i = 16; i < t.size(); ++i) {
        // End of block and escape also have length 0, so the mark must be compared too.
        if (t[i].length == 0 && t[i].run1 == kFastLong) return false;
    }
    int largest = 0;
    for (size_t i = 0; i < 16; ++i) {
        if (t[i].run1 != kFastLong) return false;
    }
    for (const CoeffFastEntry& e : t) largest = e.magnitude > largest ? e.magnitude : largest;
    return largest == kFastMaxMagnitude;
}

}  // namespace

// The extern declarations in the header give these constants external linkage; constexpr alone
// would make them local to this source file.
constexpr std::array<CoeffFastEntry, 2048> dct_coeff_fast = coeff_fast_table();
static_assert(fast_table_complete(dct_coeff_fast));

constexpr std::array<VlcEntry, 2048> mb_addr_inc = vlc_table<2048>(kMbAddrIncCodes, 11, 0);
constexpr std::array<VlcEntry, 32> dct_dc_size_luminance =
    vlc_table<32>(kDcSizeLuminanceCodes, 5, 0);
// 496 is 11111 followed by four zeros, so the index is the four bits after the five ones. Indices
// 12 to 15 are no code.
constexpr std::array<VlcEntry, 16> dct_dc_size_luminance1 =
    vlc_table<16>(kDcSizeLuminanceCodes, 9, 496);
constexpr std::array<VlcEntry, 32> dct_dc_size_chrominance =
    vlc_table<32>(kDcSizeChrominanceCodes, 5, 0);
constexpr std::array<VlcEntry, 32> dct_dc_size_chrominance1 =
    vlc_table<32>(kDcSizeChrominanceCodes, 10, 992);
constexpr std::array<uint16_t, 256> dct_coeff_next = coeff_table<256>(8, 0);
constexpr std::array<uint16_t, 256> dct_coeff_first = coeff_table<256>(8, 0, true);
constexpr std::array<MbTypeEntry, 64> mb_type_P = mb_type_table<64>(kMbTypePCodes);
constexpr std::array<MbTypeEntry, 64> mb_type_B = mb_type_table<64>(kMbTypeBCodes);
constexpr std::array<VlcEntry, 2048> motion_vectors = vlc_table<2048>(kMotionCodes, 11, 0);
constexpr std::array<VlcEntry, 512> coded_block_pattern =
    vlc_table<512>(kCodedBlockPatternCodes, 9, 0);
constexpr std::array<uint16_t, 4> dct_coeff_tbl_3 = coeff_table<4>(10, 0x0C);
constexpr std::array<uint16_t, 4> dct_coeff_tbl_2 = coeff_table<4>(10, 0x08);
constexpr std::array<uint16_t, 16> dct_coeff_tbl_1 = coeff_table<16>(12, 0x10);
// Here the window size does the selecting: a 16-bit value below 256 has its first eight bits 0.
constexpr std::array<uint16_t, 256> dct_coeff_tbl_0 = coeff_table<256>(16, 0);

// The 8-bit table holds only codes whose first six bits are not all 0; the long tables begin
// where it defers to them.
static_assert(dct_coeff_next[3] == kCoeffInvalid && dct_coeff_next[4] == pack(kRunEscape, 0, 6));
static_assert(dct_coeff_tbl_0[15] == kCoeffInvalid && dct_coeff_tbl_0[16] != kCoeffInvalid);
static_assert(dct_dc_size_luminance[31].length == 0 && dct_dc_size_chrominance[31].length == 0);
static_assert(mb_addr_inc[15].value == kMbStuffing && mb_addr_inc[8].value == kMbEscape);
static_assert(dct_coeff_first[0x80] == pack(0, 1, 1) &&
              dct_coeff_first[0x7F] == dct_coeff_next[0x7F]);
static_assert(motion_vectors[23].length == 0 && motion_vectors[24].value == 16);
static_assert(coded_block_pattern[1].length == 0 && coded_block_pattern[2].value == 39);
static_assert(mb_type_P[0].length == 0 && mb_type_B[0].intra == -1);

}  // namespace cinaro
