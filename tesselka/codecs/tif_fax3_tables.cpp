// The CCITT code tables of T.4 and T.6, listed once; the exported encoding tables and the
// decoding lookup tables are built from the list at compile time.
#include <array>

#include "codecs/tif_fax3.h"

namespace {

// Turns one list of run-length and mode codes into two encoding tables, indexed by run, and three
// decoding tables, indexed by the next 7, 12 or 13 input bits. The kind of a row is what both
// builders filter on: a build names the terminating and makeup kinds it wants and passes over the
// rest. Static assertions then stop the compilation if two codes of one decoding table collide or
// an encoding entry stays empty. Macros finally copy the built arrays, element by element, into
// plain C arrays, so nothing is computed at run time.
enum CodeKind : uint8_t {
    kWhiteTerm,    // white terminating code, runs 0-63
    kWhiteMakeup,  // white makeup code, 64-1728
    kBlackTerm,
    kBlackMakeup,
    kMakeup,   // makeup code of both colours, 1792-2560
    kEol,      // 000000000001
    kInvalid,  // marker of an invalid code in the encoding tables (run -2)
    kPass,     // the two-dimensional mode codes; value: vertical offset
    kHoriz,
    kV0,
    kVR,
    kVL,
    kExt,  // extension prefix (uncompressed mode)
};

// The bits are kept as characters because leading zeros count: 0111 and 000111 are the white codes
// of runs 2 and 1, yet both read as 7 once they are numbers. The value is -1 for the EOL and -2
// for the markers, and decode_table turns such negative values into 0.
struct CodeWord {
    CodeKind kind;
    int16_t value;     // run length, or vertical offset
    const char* bits;  // in transmission order
};

// Rows are picked by kind, so their order is free except for the kInvalid ones, which take entries
// 105 to 108 as they stand. The value of a makeup row must be a multiple of 64, since encode_table
// divides by 64 to find its entry.
constexpr CodeWord kCodes[] = {
    // White terminating codes, runs 0-63.
    {kWhiteTerm, 0, "00110101"},
    {kWhiteTerm, 1, "000111"},
    {kWhiteTerm, 2, "0111"},
    {kWhiteTerm, 3, "1000"},
    {kWhiteTerm, 4, "1011"},
    {kWhiteTerm, 5, "1100"},
    {kWhiteTerm, 6, "1110"},
    {kWhiteTerm, 7, "1111"},
    {kWhiteTerm, 8, "10011"},
    {kWhiteTerm, 9, "10100"},
    {kWhiteTerm, 10, "00111"},
    {kWhiteTerm, 11, "01000"},
    {kWhiteTerm, 12, "001000"},
    {kWhiteTerm, 13, "000011"},
    {kWhiteTerm, 14, "110100"},
    {kWhiteTerm, 15, "110101"},
    {kWhiteTerm, 16, "101010"},
    {kWhiteTerm, 17, "101011"},
    {kWhiteTerm, 18, "0100111"},
    {kWhiteTerm, 19, "0001100"},
    {kWhiteTerm, 20, "0001000"},
    {kWhiteTerm, 21, "0010111"},
    {kWhiteTerm, 22, "0000011"},
    {kWhiteTerm, 23, "0000100"},
    {kWhiteTerm, 24, "0101000"},
    {kWhiteTerm, 25, "0101011"},
    {kWhiteTerm, 26, "0010011"},
    {kWhiteTerm, 27, "0100100"},
    {kWhiteTerm, 28, "0011000"},
    {kWhiteTerm, 29, "00000010"},
    {kWhiteTerm, 30, "00000011"},
    {kWhiteTerm, 31, "00011010"},
    {kWhiteTerm, 32, "00011011"},
    {kWhiteTerm, 33, "00010010"},
    {kWhiteTerm, 34, "00010011"},
    {kWhiteTerm, 35, "00010100"},
    {kWhiteTerm, 36, "00010101"},
    {kWhiteTerm, 37, "00010110"},
    {kWhiteTerm, 38, "00010111"},
    {kWhiteTerm, 39, "00101000"},
    {kWhiteTerm, 40, "00101001"},
    {kWhiteTerm, 41, "00101010"},
    {kWhiteTerm, 42, "00101011"},
    {kWhiteTerm, 43, "00101100"},
    {kWhiteTerm, 44, "00101101"},
    {kWhiteTerm, 45, "00000100"},
    {kWhiteTerm, 46, "00000101"},
    {kWhiteTerm, 47, "00001010"},
    {kWhiteTerm, 48, "00001011"},
    {kWhiteTerm, 49, "01010010"},
    {kWhiteTerm, 50, "01010011"},
    {kWhiteTerm, 51, "01010100"},
    {kWhiteTerm, 52, "01010101"},
    {kWhiteTerm, 53, "00100100"},
    {kWhiteTerm, 54, "00100101"},
    {kWhiteTerm, 55, "01011000"},
    {kWhiteTerm, 56, "01011001"},
    {kWhiteTerm, 57, "01011010"},
    {kWhiteTerm, 58, "01011011"},
    {kWhiteTerm, 59, "01001010"},
    {kWhiteTerm, 60, "01001011"},
    {kWhiteTerm, 61, "00110010"},
    {kWhiteTerm, 62, "00110011"},
    {kWhiteTerm, 63, "00110100"},
    // White makeup codes, 64-1728.
    {kWhiteMakeup, 64, "11011"},
    {kWhiteMakeup, 128, "10010"},
    {kWhiteMakeup, 192, "010111"},
    {kWhiteMakeup, 256, "0110111"},
    {kWhiteMakeup, 320, "00110110"},
    {kWhiteMakeup, 384, "00110111"},
    {kWhiteMakeup, 448, "01100100"},
    {kWhiteMakeup, 512, "01100101"},
    {kWhiteMakeup, 576, "01101000"},
    {kWhiteMakeup, 640, "01100111"},
    {kWhiteMakeup, 704, "011001100"},
    {kWhiteMakeup, 768, "011001101"},
    {kWhiteMakeup, 832, "011010010"},
    {kWhiteMakeup, 896, "011010011"},
    {kWhiteMakeup, 960, "011010100"},
    {kWhiteMakeup, 1024, "011010101"},
    {kWhiteMakeup, 1088, "011010110"},
    {kWhiteMakeup, 1152, "011010111"},
    {kWhiteMakeup, 1216, "011011000"},
    {kWhiteMakeup, 1280, "011011001"},
    {kWhiteMakeup, 1344, "011011010"},
    {kWhiteMakeup, 1408, "011011011"},
    {kWhiteMakeup, 1472, "010011000"},
    {kWhiteMakeup, 1536, "010011001"},
    {kWhiteMakeup, 1600, "010011010"},
    {kWhiteMakeup, 1664, "011000"},
    {kWhiteMakeup, 1728, "010011011"},
    // Black terminating codes.
    {kBlackTerm, 0, "0000110111"},
    {kBlackTerm, 1, "010"},
    {kBlackTerm, 2, "11"},
    {kBlackTerm, 3, "10"},
    {kBlackTerm, 4, "011"},
    {kBlackTerm, 5, "0011"},
    {kBlackTerm, 6, "0010"},
    {kBlackTerm, 7, "00011"},
    {kBlackTerm, 8, "000101"},
    {kBlackTerm, 9, "000100"},
    {kBlackTerm, 10, "0000100"},
    {kBlackTerm, 11, "0000101"},
    {kBlackTerm, 12, "0000111"},
    {kBlackTerm, 13, "00000100"},
    {kBlackTerm, 14, "00000111"},
    {kBlackTerm, 15, "000011000"},
    {kBlackTerm, 16, "0000010111"},
    {kBlackTerm, 17, "0000011000"},
    {kBlackTerm, 18, "0000001000"},
    {kBlackTerm, 19, "00001100111"},
    {kBlackTerm, 20, "00001101000"},
    {kBlackTerm, 21, "00001101100"},
    {kBlackTerm, 22, "00000110111"},
    {kBlackTerm, 23, "00000101000"},
    {kBlackTerm, 24, "00000010111"},
    {kBlackTerm, 25, "00000011000"},
    {kBlackTerm, 26, "000011001010"},
    {kBlackTerm, 27, "000011001011"},
    {kBlackTerm, 28, "000011001100"},
    {kBlackTerm, 29, "000011001101"},
    {kBlackTerm, 30, "000001101000"},
    {kBlackTerm, 31, "000001101001"},
    {kBlackTerm, 32, "000001101010"},
    {kBlackTerm, 33, "000001101011"},
    {kBlackTerm, 34, "000011010010"},
    {kBlackTerm, 35, "000011010011"},
    {kBlackTerm, 36, "000011010100"},
    {kBlackTerm, 37, "000011010101"},
    {kBlackTerm, 38, "000011010110"},
    {kBlackTerm, 39, "000011010111"},
    {kBlackTerm, 40, "000001101100"},
    {kBlackTerm, 41, "000001101101"},
    {kBlackTerm, 42, "000011011010"},
    {kBlackTerm, 43, "000011011011"},
    {kBlackTerm, 44, "000001010100"},
    {kBlackTerm, 45, "000001010101"},
    {kBlackTerm, 46, "000001010110"},
    {kBlackTerm, 47, "000001010111"},
    {kBlackTerm, 48, "000001100100"},
    {kBlackTerm, 49, "000001100101"},
    {kBlackTerm, 50, "000001010010"},
    {kBlackTerm, 51, "000001010011"},
    {kBlackTerm, 52, "000000100100"},
    {kBlackTerm, 53, "000000110111"},
    {kBlackTerm, 54, "000000111000"},
    {kBlackTerm, 55, "000000100111"},
    {kBlackTerm, 56, "000000101000"},
    {kBlackTerm, 57, "000001011000"},
    {kBlackTerm, 58, "000001011001"},
    {kBlackTerm, 59, "000000101011"},
    {kBlackTerm, 60, "000000101100"},
    {kBlackTerm, 61, "000001011010"},
    {kBlackTerm, 62, "000001100110"},
    {kBlackTerm, 63, "000001100111"},
    // Black makeup codes.
    {kBlackMakeup, 64, "0000001111"},
    {kBlackMakeup, 128, "000011001000"},
    {kBlackMakeup, 192, "000011001001"},
    {kBlackMakeup, 256, "000001011011"},
    {kBlackMakeup, 320, "000000110011"},
    {kBlackMakeup, 384, "000000110100"},
    {kBlackMakeup, 448, "000000110101"},
    {kBlackMakeup, 512, "0000001101100"},
    {kBlackMakeup, 576, "0000001101101"},
    {kBlackMakeup, 640, "0000001001010"},
    {kBlackMakeup, 704, "0000001001011"},
    {kBlackMakeup, 768, "0000001001100"},
    {kBlackMakeup, 832, "0000001001101"},
    {kBlackMakeup, 896, "0000001110010"},
    {kBlackMakeup, 960, "0000001110011"},
    {kBlackMakeup, 1024, "0000001110100"},
    {kBlackMakeup, 1088, "0000001110101"},
    {kBlackMakeup, 1152, "0000001110110"},
    {kBlackMakeup, 1216, "0000001110111"},
    {kBlackMakeup, 1280, "0000001010010"},
    {kBlackMakeup, 1344, "0000001010011"},
    {kBlackMakeup, 1408, "0000001010100"},
    {kBlackMakeup, 1472, "0000001010101"},
    {kBlackMakeup, 1536, "0000001011010"},
    {kBlackMakeup, 1600, "0000001011011"},
    {kBlackMakeup, 1664, "0000001100100"},
    {kBlackMakeup, 1728, "0000001100101"},
    // Makeup codes of both colours, 1792-2560.
    {kMakeup, 1792, "00000001000"},
    {kMakeup, 1856, "00000001100"},
    {kMakeup, 1920, "00000001101"},
    {kMakeup, 1984, "000000010010"},
    {kMakeup, 2048, "000000010011"},
    {kMakeup, 2112, "000000010100"},
    {kMakeup, 2176, "000000010101"},
    {kMakeup, 2240, "000000010110"},
    {kMakeup, 2304, "000000010111"},
    {kMakeup, 2368, "000000011100"},
    {kMakeup, 2432, "000000011101"},
    {kMakeup, 2496, "000000011110"},
    {kMakeup, 2560, "000000011111"},
    {kEol, -1, "000000000001"},
    // Markers of codes that start no run (no run code begins with 8 zero bits).
    {kInvalid, -2, "000000001"},
    {kInvalid, -2, "0000000001"},
    {kInvalid, -2, "00000000001"},
    {kInvalid, -2, "000000000000"},
    {kPass, 0, "0001"},
    {kHoriz, 0, "001"},
    {kV0, 0, "1"},
    {kVR, 1, "011"},
    {kVR, 2, "000011"},
    {kVR, 3, "0000011"},
    {kVL, 1, "010"},
    {kVL, 2, "000010"},
    {kVL, 3, "0000010"},
    {kExt, 0, "0000001"},
};

// Counts the characters before the terminating zero, one per bit. An empty string would give 0,
// the length by which all_set recognises an entry that was not filled.
constexpr int code_length(const char* bits) {
    int n = 0;
    while (bits[n]) ++n;
    return n;
}

// The code as an integer, first bit most significant.
constexpr uint16_t code_msb_first(const char* bits) {
    uint16_t v = 0;
    // Each step moves the earlier bits up and puts the new one at the bottom: 0111 goes through 0,
    // 1, 3 and 7. Leading zeros vanish in the number, so encode_table stores the length next to
    // it. The longest code of the list has 13 bits and fits.
    for (int i = 0; bits[i]; ++i) v = static_cast<uint16_t>((v << 1) | (bits[i] == '1'));
    return v;
}

// The code as the decoder sees it: first bit in bit 0.
constexpr uint32_t code_lsb_first(const char* bits) {
    uint32_t v = 0;
    // Character i goes to bit i, so 0111 becomes 14 (bits 1, 2 and 3) where code_msb_first gives
    // 7. In this order the input that follows a code sits in the high bits of a table index, which
    // decode_table relies on.
    for (int i = 0; bits[i]; ++i) v |= static_cast<uint32_t>(bits[i] == '1') << i;
    return v;
}

// Entries 0-63 terminating codes, 63 + m the makeup code for 64 m, 104 EOL, 105-108 markers.
constexpr std::array<FaxCodeEntry, 109> encode_table(CodeKind term, CodeKind makeup) {
    // Value-initialised, so that an entry no row fills keeps length 0 and is caught by all_set.
    std::array<FaxCodeEntry, 109> t{};
    int invalid = 105;
    for (const CodeWord& c : kCodes) {
        // Stays -1 for rows without a place in this table, such as the runs of the other colour
        // and the mode codes. They are skipped below before it could serve as an index.
        int at = -1;
        if (c.kind == term) at = c.value;
        // The colour's own makeup codes and the shared ones join without a gap: 64 gives 63 + 1 =
        // 64, 1728 gives 63 + 27 = 90, 1792 gives 91 and 2560 gives 103, just below the EOL.
        if (c.kind == makeup || c.kind == kMakeup) at = 63 + c.value / 64;
        if (c.kind == kEol) at = 104;
        // The four marker rows use up 105 to 108. A fifth would index past the array, which the
        // compiler rejects while it evaluates the constant.
        if (c.kind == kInvalid) at = invalid++;
        if (at < 0) continue;
        t[at] = {static_cast<uint16_t>(code_length(c.bits)), code_msb_first(c.bits), c.value};
    }
    return t;
}

template <size_t N>
struct DecodeTable {
    // An entry that no code claims keeps its initial value, which has to read as FAX_NULL.
    // Otherwise the first claim on it would already count as an overlap.
    std::array<FaxTableEntry, N> entries{};
    bool overlap = false;  // two codes claimed one index
};

// Every index whose low bits hold a code gets its entry; lookups of the EOL's zero bits see
// FAX_EOL with as many of them as the table can hold (7 of the mode codes, 11 of the runs).
template <size_t N>
constexpr DecodeTable<N> decode_table(bool modes, CodeKind term, CodeKind makeup,
                                      uint8_t term_state, uint8_t makeup_state) {
    DecodeTable<N> t;
    // Finds the base-2 logarithm of N, which must be a power of two: 7 for 128, 12 for 4096 and 13
    // for 8192.
    int index_bits = 0;
    while ((size_t{1} << index_bits) < N) ++index_bits;
    for (const CodeWord& c : kCodes) {
        // Rows this table does not take keep FAX_NULL and are dropped before their length is used.
        // That matters for the mode table, whose 7 index bits are fewer than the length of many
        // run codes.
        uint8_t state = FAX_NULL;
        int len = code_length(c.bits);
        uint32_t code = code_lsb_first(c.bits);
        // The EOL and the markers carry negative values, which must not become huge unsigned
        // parameters.
        uint32_t param = c.value > 0 ? static_cast<uint32_t>(c.value) : 0;
        if (modes) {
            switch (c.kind) {
                case kPass:
                    state = FAX_PASS;
                    break;
                case kHoriz:
                    state = FAX_HORIZ;
                    break;
                case kV0:
                    state = FAX_V0;
                    break;
                case kVR:
                    state = FAX_VR;
                    break;
                case kVL:
                    state = FAX_VL;
                    break;
                case kExt:
                    state = FAX_EXT;
                    break;
                // Run codes leave the mode table here with FAX_NULL. The EOL passes through as
                // well and gets its state after the branch, because all three tables need it.
                default:
                    break;
            }
        } else if (c.kind == term) {
            state = term_state;
        } else if (c.kind == makeup) {
            state = makeup_state;
        } else if (c.kind == kMakeup) {
            state = FAX_MAKEUP;
        }
        if (c.kind == kEol) {
            state = FAX_EOL;
            // Only the zeros of the EOL are matched, not its closing 1. In the mode table they
            // fill the index 0 alone, in the white table 0 and 2048, and in the black one 0, 2048,
            // 4096 and 6144.
            len = len - 1 < index_bits ? len - 1 : index_bits;
            code = 0;
            param = 0;
        }
        if (state == FAX_NULL) continue;
        // Runs through all values of the input bits that follow the code. White run 2 has code 14
        // and length 4, so in the 12-bit table it fills 2^8 = 256 entries: 14, 30, 46 and so on. A
        // code longer than the index would make the shift count negative, which does not compile
        // in a constant.
        for (uint32_t high = 0; high < (uint32_t{1} << (index_bits - len)); ++high) {
            FaxTableEntry& e = t.entries[code | (high << len)];
            // An entry already taken means that one code is the start of another. The new entry
            // still replaces it; the flag is what makes the build fail.
            if (e.state != FAX_NULL) t.overlap = true;
            e = {state, static_cast<unsigned char>(len), param};
        }
    }
    return t;
}

constexpr auto kWhiteCodes = encode_table(kWhiteTerm, kWhiteMakeup);
constexpr auto kBlackCodes = encode_table(kBlackTerm, kBlackMakeup);
// The kinds and states passed here are ignored when modes is true. The codes fill the table
// exactly: V0 takes 64 entries, the three 3-bit codes 48, pass 8, the 6-bit codes 4, the 7-bit
// codes 3 and the zeros of the EOL the last one.
constexpr auto kMain = decode_table<128>(true, kWhiteTerm, kWhiteMakeup, 0, 0);
// Twelve bits are enough: the white codes have at most 9 and the shared makeup codes at most 12.
constexpr auto kWhite =
    decode_table<4096>(false, kWhiteTerm, kWhiteMakeup, FAX_TERM_WHITE, FAX_MAKEUP_WHITE);
// Twice the size of the white table because the black makeup codes from 512 upwards are 13 bits
// long.
constexpr auto kBlack =
    decode_table<8192>(false, kBlackTerm, kBlackMakeup, FAX_TERM_BLACK, FAX_MAKEUP_BLACK);
// The check is per table. A white and a black code may share a beginning, as 1000 (white 3) and 10
// (black 3) do, since the decoder looks them up in different tables.
static_assert(!kMain.overlap && !kWhite.overlap && !kBlack.overlap, "codes must be prefix-free");

constexpr bool all_set(const std::array<FaxCodeEntry, 109>& t) {
    // A filled entry has a length of at least 1, so 0 shows that a row is missing from the list or
    // went to another entry.
    for (const FaxCodeEntry& e : t)
        if (e.length == 0) return false;
    return true;
}
static_assert(all_set(kWhiteCodes) && all_set(kBlackCodes), "every run has a code");

}  // namespace

// The exported tables are plain arrays initialised element by element from the built ones.
#define FAX_REP1(f, n) f(n)
// Each level expands the one below twice, the second time offset by half its count. The argument
// is put in parentheses because it grows into a nested sum such as ((0) + 64) + 32.
#define FAX_REP2(f, n) FAX_REP1(f, n) FAX_REP1(f, (n) + 1)
#define FAX_REP4(f, n) FAX_REP2(f, n) FAX_REP2(f, (n) + 2)
#define FAX_REP8(f, n) FAX_REP4(f, n) FAX_REP4(f, (n) + 4)
#define FAX_REP16(f, n) FAX_REP8(f, n) FAX_REP8(f, (n) + 8)
#define FAX_REP32(f, n) FAX_REP16(f, n) FAX_REP16(f, (n) + 16)
#define FAX_REP64(f, n) FAX_REP32(f, n) FAX_REP32(f, (n) + 32)
#define FAX_REP128(f, n) FAX_REP64(f, n) FAX_REP64(f, (n) + 64)
#define FAX_REP256(f, n) FAX_REP128(f, n) FAX_REP128(f, (n) + 128)
#define FAX_REP512(f, n) FAX_REP256(f, n) FAX_REP256(f, (n) + 256)
#define FAX_REP1024(f, n) FAX_REP512(f, n) FAX_REP512(f, (n) + 512)
#define FAX_REP2048(f, n) FAX_REP1024(f, n) FAX_REP1024(f, (n) + 1024)
#define FAX_REP4096(f, n) FAX_REP2048(f, n) FAX_REP2048(f, (n) + 2048)
#define FAX_REP8192(f, n) FAX_REP4096(f, n) FAX_REP4096(f, (n) + 4096)
// 109 is not a power of two, so it is put together as 64 + 32 + 8 + 4 + 1, each part starting
// where the previous one ends.
#define FAX_REP109(f) FAX_REP64(f, 0) FAX_REP32(f, 64) FAX_REP8(f, 96) FAX_REP4(f, 104) f(108)

// The comma belongs to the element macro, so expansions can simply be set side by side; the one
// left at the end is allowed in an initialiser list.
#define FAX_WHITE_CODE(i) kWhiteCodes[i],
#define FAX_BLACK_CODE(i) kBlackCodes[i],
#define FAX_MAIN(i) kMain.entries[i],
#define FAX_WHITE(i) kWhite.entries[i],
#define FAX_BLACK(i) kBlack.entries[i],

extern "C" {

// The array size and the macro's count must agree: too many initialisers do not compile, but too
// few would leave zeroed entries without a message.
const FaxCodeEntry TIFFFaxWhiteCodes[109] = {FAX_REP109(FAX_WHITE_CODE)};
const FaxCodeEntry TIFFFaxBlackCodes[109] = {FAX_REP109(FAX_BLACK_CODE)};
const FaxTableEntry TIFFFaxMainTable[128] = {FAX_REP128(FAX_MAIN, 0)};
const FaxTableEntry TIFFFaxWhiteTable[4096] = {FAX_REP4096(FAX_WHITE, 0)};
const FaxTableEntry TIFFFaxBlackTable[8192] = {FAX_REP8192(FAX_BLACK, 0)};

}  // extern "C"
