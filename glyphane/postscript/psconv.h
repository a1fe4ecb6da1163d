// PostScript number readers over a cursor and a limit: integers in bases 2-36 and radix
// notation, 16.16 numbers with fraction, exponent and power-of-ten scale, hexadecimal bytes.
// None allocates, fails or reads at or past the limit; no number reads as 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "glyphane.h"

// Digit values of ASCII characters: 0-9, then A-Z and a-z as 10-35, -1 for the others.
constexpr std::array<int8_t, 128> gh_make_char_table() noexcept {
    std::array<int8_t, 128> table{};
    for (int c = 0; c < 128; ++c) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        if (c >= 'A' && c <= 'Z') v = c - 'A' + 10;
        if (c >= 'a' && c <= 'z') v = c - 'a' + 10;
        table[c] = static_cast<int8_t>(v);
    }
    return table;
}
inline constexpr std::array<int8_t, 128> gh_char_table = gh_make_char_table();

// PostScript whitespace: NUL, tab, line feed, form feed, carriage return, space.
constexpr bool ps_is_space(uint8_t c) noexcept {
    return c == 0x20 || c == 0x0A || c == 0x0D || c == 0x09 || c == 0x0C || c == 0x00;
}

// Whitespace and the ten delimiter characters ( ) < > [ ] { } / %.
constexpr bool ps_is_delimiter(uint8_t c) noexcept {
    switch (c) {
        case '(':
        case ')':
        case '<':
        case '>':
        case '[':
        case ']':
        case '{':
        case '}':
        case '/':
        case '%':
            return true;
        default:
            return ps_is_space(c);
    }
}

// Digit value of a byte, -1 when it is none (bytes 0x80 and above never are).
inline int ps_digit(uint8_t c) noexcept {
    return c < 0x80 ? gh_char_table[c] : -1;
}

int32_t PS_Conv_Strtol(const uint8_t** cursor, const uint8_t* limit, int32_t base) noexcept;
int32_t PS_Conv_ToInt(const uint8_t** cursor, const uint8_t* limit) noexcept;
GH_Fixed PS_Conv_ToFixed(const uint8_t** cursor, const uint8_t* limit, int32_t power_ten) noexcept;

// Decodes hexadecimal digits (whitespace skipped) into at most max_bytes bytes; an odd last digit
// is a high nibble. Returns the number of bytes written.
size_t ps_conv_hex_decode(const uint8_t** cursor, const uint8_t* limit, uint8_t* buffer,
                          size_t max_bytes) noexcept;

// The same readers over mutable text (the parser's cursor type).
inline int32_t PS_Conv_ToInt(uint8_t** cursor, const uint8_t* limit) noexcept {
    return PS_Conv_ToInt(const_cast<const uint8_t**>(cursor), limit);
}
inline GH_Fixed PS_Conv_ToFixed(uint8_t** cursor, const uint8_t* limit,
                                int32_t power_ten) noexcept {
    return PS_Conv_ToFixed(const_cast<const uint8_t**>(cursor), limit, power_ten);
}
