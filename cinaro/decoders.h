// Variable-length codes of MPEG-1 video (ISO/IEC 11172-2 Annex B): the
// code lists, listed once, and the lookup tables made from them at compile time. A table turns
// the next N bits of the stream (peeked) into the decoded value and the code's length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace cinaro {

struct VlcCode {
    int value;
    const char* bits;  // stream order, first bit leftmost
};

struct CoeffCode {
    int run;
    int level;         // absolute value; a sign bit follows the code (1 = negative)
    const char* bits;  // the dct_coeff_next code (Table B.5d)
};

// Table B.1; 34 is macroblock stuffing, 35 the escape that adds 33.
inline constexpr int kMbStuffing = 34;
inline constexpr int kMbEscape = 35;
inline constexpr VlcCode kMbAddrIncCodes[] = {
    {1, "1"},
    {2, "011"},
    {3, "010"},
    {4, "0011"},
    {5, "0010"},
    {6, "00011"},
    {7, "00010"},
    {8, "0000111"},
    {9, "0000110"},
    {10, "00001011"},
    {11, "00001010"},
    {12, "00001001"},
    {13, "00001000"},
    {14, "00000111"},
    {15, "00000110"},
    {16, "0000010111"},
    {17, "0000010110"},
    {18, "0000010101"},
    {19, "0000010100"},
    {20, "0000010011"},
    {21, "0000010010"},
    {22, "00000100011"},
    {23, "00000100010"},
    {24, "00000100001"},
    {25, "00000100000"},
    {26, "00000011111"},
    {27, "00000011110"},
    {28, "00000011101"},
    {29, "00000011100"},
    {30, "00000011011"},
    {31, "00000011010"},
    {32, "00000011001"},
    {33, "00000011000"},
    {kMbStuffing, "00000001111"},
    {kMbEscape, "00000001000"},
};

// Tables B.5a and B.5b, by dct_dc_size 0 to 8.
inline constexpr VlcCode kDcSizeLuminanceCodes[] = {
    {0, "100"},  {1, "00"},    {2, "01"},     {3, "101"},     {4, "110"},
    {5, "1110"}, {6, "11110"}, {7, "111110"}, {8, "1111110"},
};
inline constexpr VlcCode kDcSizeChrominanceCodes[] = {
    {0, "00"},    {1, "01"},     {2, "10"},      {3, "110"},      {4, "1110"},
    {5, "11110"}, {6, "111110"}, {7, "1111110"}, {8, "11111110"},
};

// Table B.3: coded_block_pattern 1 to 63 (block j is coded when the pattern has bit 32 >> j).
inline constexpr VlcCode kCodedBlockPatternCodes[] = {
    {1, "01011"},      {2, "01001"},      {3, "001101"},    {4, "1101"},       {5, "0010111"},
    {6, "0010011"},    {7, "00011111"},   {8, "1100"},      {9, "0010110"},    {10, "0010010"},
    {11, "00011110"},  {12, "10011"},     {13, "00011011"}, {14, "00010111"},  {15, "00010011"},
    {16, "1011"},      {17, "0010101"},   {18, "0010001"},  {19, "00011101"},  {20, "10001"},
    {21, "00011001"},  {22, "00010101"},  {23, "00010001"}, {24, "001111"},    {25, "00001111"},
    {26, "00001101"},  {27, "000000011"}, {28, "01111"},    {29, "00001011"},  {30, "00000111"},
    {31, "000000111"}, {32, "1010"},      {33, "0010100"},  {34, "0010000"},   {35, "00011100"},
    {36, "001110"},    {37, "00001110"},  {38, "00001100"}, {39, "000000010"}, {40, "10000"},
    {41, "00011000"},  {42, "00010100"},  {43, "00010000"}, {44, "01110"},     {45, "00001010"},
    {46, "00000110"},  {47, "000000110"}, {48, "10010"},    {49, "00011010"},  {50, "00010110"},
    {51, "00010010"},  {52, "01101"},     {53, "00001001"}, {54, "00000101"},  {55, "000000101"},
    {56, "01100"},     {57, "00001000"},  {58, "00000100"}, {59, "000000100"}, {60, "111"},
    {61, "01010"},     {62, "01000"},     {63, "001100"},
};

// Table B.4: motion_code -16 to 16, the sign bit included in the code.
inline constexpr VlcCode kMotionCodes[] = {
    {-16, "00000011001"},
    {-15, "00000011011"},
    {-14, "00000011101"},
    {-13, "00000011111"},
    {-12, "00000100001"},
    {-11, "00000100011"},
    {-10, "0000010011"},
    {-9, "0000010101"},
    {-8, "0000010111"},
    {-7, "00000111"},
    {-6, "00001001"},
    {-5, "00001011"},
    {-4, "0000111"},
    {-3, "00011"},
    {-2, "0011"},
    {-1, "011"},
    {0, "1"},
    {1, "010"},
    {2, "0010"},
    {3, "00010"},
    {4, "0000110"},
    {5, "00001010"},
    {6, "00001000"},
    {7, "00000110"},
    {8, "0000010110"},
    {9, "0000010100"},
    {10, "0000010010"},
    {11, "00000100010"},
    {12, "00000100000"},
    {13, "00000011110"},
    {14, "00000011100"},
    {15, "00000011010"},
    {16, "00000011000"},
};

// Macroblock types of P and B pictures (Tables B.2b and B.2c).
struct MbTypeCode {
    int quant, motion_forward, motion_backward, pattern, intra;
    const char* bits;
};
inline constexpr MbTypeCode kMbTypePCodes[] = {
    {0, 1, 0, 1, 0, "1"},      {0, 0, 0, 1, 0, "01"},    {0, 1, 0, 0, 0, "001"},
    {1, 0, 0, 1, 0, "00001"},  {1, 1, 0, 1, 0, "00010"}, {0, 0, 0, 0, 1, "00011"},
    {1, 0, 0, 0, 1, "000001"},
};
inline constexpr MbTypeCode kMbTypeBCodes[] = {
    {0, 1, 1, 0, 0, "10"},     {0, 1, 1, 1, 0, "11"},     {0, 0, 1, 0, 0, "010"},
    {0, 0, 1, 1, 0, "011"},    {0, 1, 0, 0, 0, "0010"},   {0, 1, 0, 1, 0, "0011"},
    {1, 1, 1, 1, 0, "00010"},  {0, 0, 0, 0, 1, "00011"},  {1, 0, 0, 0, 1, "000001"},
    {1, 0, 1, 1, 0, "000010"}, {1, 1, 0, 1, 0, "000011"},
};

// Table B.5d without end of block and escape.
inline constexpr const char* kEndOfBlockCode = "10";
inline constexpr const char* kCoeffEscapeCode = "000001";
inline constexpr CoeffCode kCoeffCodes[] = {
    {0, 1, "11"},
    {0, 2, "0100"},
    {0, 3, "00101"},
    {0, 4, "0000110"},
    {0, 5, "00100110"},
    {0, 6, "00100001"},
    {0, 7, "0000001010"},
    {0, 8, "000000011101"},
    {0, 9, "000000011000"},
    {0, 10, "000000010011"},
    {0, 11, "000000010000"},
    {0, 12, "0000000011010"},
    {0, 13, "0000000011001"},
    {0, 14, "0000000011000"},
    {0, 15, "0000000010111"},
    {0, 16, "00000000011111"},
    {0, 17, "00000000011110"},
    {0, 18, "00000000011101"},
    {0, 19, "00000000011100"},
    {0, 20, "00000000011011"},
    {0, 21, "00000000011010"},
    {0, 22, "00000000011001"},
    {0, 23, "00000000011000"},
    {0, 24, "00000000010111"},
    {0, 25, "00000000010110"},
    {0, 26, "00000000010101"},
    {0, 27, "00000000010100"},
    {0, 28, "00000000010011"},
    {0, 29, "00000000010010"},
    {0, 30, "00000000010001"},
    {0, 31, "00000000010000"},
    {0, 32, "000000000011000"},
    {0, 33, "000000000010111"},
    {0, 34, "000000000010110"},
    {0, 35, "000000000010101"},
    {0, 36, "000000000010100"},
    {0, 37, "000000000010011"},
    {0, 38, "000000000010010"},
    {0, 39, "000000000010001"},
    {0, 40, "000000000010000"},
    {1, 1, "011"},
    {1, 2, "000110"},
    {1, 3, "00100101"},
    {1, 4, "0000001100"},
    {1, 5, "000000011011"},
    {1, 6, "0000000010110"},
    {1, 7, "0000000010101"},
    {1, 8, "000000000011111"},
    {1, 9, "000000000011110"},
    {1, 10, "000000000011101"},
    {1, 11, "000000000011100"},
    {1, 12, "000000000011011"},
    {1, 13, "000000000011010"},
    {1, 14, "000000000011001"},
    {1, 15, "0000000000010011"},
    {1, 16, "0000000000010010"},
    {1, 17, "0000000000010001"},
    {1, 18, "0000000000010000"},
    {2, 1, "0101"},
    {2, 2, "0000100"},
    {2, 3, "0000001011"},
    {2, 4, "000000010100"},
    {2, 5, "0000000010100"},
    {3, 1, "00111"},
    {3, 2, "00100100"},
    {3, 3, "000000011100"},
    {3, 4, "0000000010011"},
    {4, 1, "00110"},
    {4, 2, "0000001111"},
    {4, 3, "000000010010"},
    {5, 1, "000111"},
    {5, 2, "0000001001"},
    {5, 3, "0000000010010"},
    {6, 1, "000101"},
    {6, 2, "000000011110"},
    {6, 3, "0000000000010100"},
    {7, 1, "000100"},
    {7, 2, "000000010101"},
    {8, 1, "0000111"},
    {8, 2, "000000010001"},
    {9, 1, "0000101"},
    {9, 2, "0000000010001"},
    {10, 1, "00100111"},
    {10, 2, "0000000010000"},
    {11, 1, "00100011"},
    {11, 2, "0000000000011010"},
    {12, 1, "00100010"},
    {12, 2, "0000000000011001"},
    {13, 1, "00100000"},
    {13, 2, "0000000000011000"},
    {14, 1, "0000001110"},
    {14, 2, "0000000000010111"},
    {15, 1, "0000001101"},
    {15, 2, "0000000000010110"},
    {16, 1, "0000001000"},
    {16, 2, "0000000000010101"},
    {17, 1, "000000011111"},
    {18, 1, "000000011010"},
    {19, 1, "000000011001"},
    {20, 1, "000000010111"},
    {21, 1, "000000010110"},
    {22, 1, "0000000011111"},
    {23, 1, "0000000011110"},
    {24, 1, "0000000011101"},
    {25, 1, "0000000011100"},
    {26, 1, "0000000011011"},
    {27, 1, "0000000000011111"},
    {28, 1, "0000000000011110"},
    {29, 1, "0000000000011101"},
    {30, 1, "0000000000011100"},
    {31, 1, "0000000000011011"},
};

struct VlcEntry {
    int8_t value;   // -1: not a code
    int8_t length;  // bits to flush; 0 for a non-code
};

// Packed coefficient entry: run in bits 15-10, level in 9-4, code length - 1 in 3-0 (the sign
// bit is not counted).
inline constexpr int kRunEscape = 61;
inline constexpr int kRunEndOfBlock = 62;
inline constexpr uint16_t kCoeffInvalid = 0xFFFF;

// Next 11 bits.
extern const std::array<VlcEntry, 2048> mb_addr_inc;
// A macroblock type entry; index 0 (000000) is no code: every flag -1, length 0.
struct MbTypeEntry {
    int8_t quant, motion_forward, motion_backward, pattern, intra, length;
};
// P and B pictures, next 6 bits.
extern const std::array<MbTypeEntry, 64> mb_type_P;
extern const std::array<MbTypeEntry, 64> mb_type_B;
// Next 11 bits; indices below 24 are no code (-1, 0).
extern const std::array<VlcEntry, 2048> motion_vectors;
// Next 9 bits; indices 0 and 1 are no code (-1, 0).
extern const std::array<VlcEntry, 512> coded_block_pattern;
// I pictures, next 2 bits: the quantiser flag; the code is quant + 1 bits; 00 is no code (-1).
inline constexpr int quantTbl[4] = {-1, 1, 0, 0};
// Next 5 bits; entry 31 (11111) defers to the long table with the next 9 bits minus 496.
extern const std::array<VlcEntry, 32> dct_dc_size_luminance;
extern const std::array<VlcEntry, 16> dct_dc_size_luminance1;
// Next 5 bits; entry 31 defers to the long table with the next 10 bits minus 992.
extern const std::array<VlcEntry, 32> dct_dc_size_chrominance;
extern const std::array<VlcEntry, 32> dct_dc_size_chrominance1;
// Next 8 bits, for codes whose first six bits are not all 0.
extern const std::array<uint16_t, 256> dct_coeff_next;
// The same for the first coefficient of a non-intra block, where 1s is run 0, level 1 and there
// is no end of block (Table B.5c).
extern const std::array<uint16_t, 256> dct_coeff_first;
// Codes starting 0000 0011 and 0000 0010: the 2 bits after those 8.
extern const std::array<uint16_t, 4> dct_coeff_tbl_3;
extern const std::array<uint16_t, 4> dct_coeff_tbl_2;
// Codes starting 0000 0001: the next 4 bits.
extern const std::array<uint16_t, 16> dct_coeff_tbl_1;
// Codes starting 0000 0000: the next 8 bits.
extern const std::array<uint16_t, 256> dct_coeff_tbl_0;

// dct_coeff_next read in one step: the next 11 bits give every code of up to 10 bits with its
// sign bit. A plain entry has the length of code and sign, run + 1, the level's magnitude and
// its sign; an entry of length 0 is end of block, the escape (its 6 bits), or a code of 12 bits
// or more (indices below 16), which the small tables above decode.
struct CoeffFastEntry {
    int8_t length;
    uint8_t run1;  // run + 1, or one of the marks below
    uint8_t magnitude;
    int8_t sign;  // 0, or -1 for a negative level
};
// The marks are 128 or more: added to a scan position they take it beyond any position a run
// can reach.
inline constexpr uint8_t kFastMarks = 128, kFastEndOfBlock = 128, kFastEscape = 129,
                         kFastLong = 130;
extern const std::array<CoeffFastEntry, 2048> dct_coeff_fast;
// The largest magnitude of a plain entry.
inline constexpr int kFastMaxMagnitude = 7;

// Scan position to row-major coefficient index (the zig-zag scan).
inline constexpr uint8_t zigzag_direct[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Rows and columns of a block that hold the coefficients of scan positions 0 to p: everything
// below or right of them is 0 when p is the last position coded.
struct ScanExtent {
    std::array<uint8_t, 64> rows, columns;
};
inline constexpr ScanExtent kScanExtent = [] {
    ScanExtent e{};
    int rows = 0, columns = 0;
    for (int p = 0; p < 64; ++p) {
        rows = rows > zigzag_direct[p] / 8 + 1 ? rows : zigzag_direct[p] / 8 + 1;
        columns = columns > zigzag_direct[p] % 8 + 1 ? columns : zigzag_direct[p] % 8 + 1;
        e.rows[std::size_t(p)] = static_cast<uint8_t>(rows);
        e.columns[std::size_t(p)] = static_cast<uint8_t>(columns);
    }
    return e;
}();

// The default intra quantiser matrix in row-major order.
inline constexpr uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

}  // namespace cinaro
