// PostScript number conversions: integers with and without radix, 16.16 numbers with fraction,
// exponent and scale, and hexadecimal bytes, each with where the cursor stops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "postscript/psconv.h"
#include "suite/test_support.h"

namespace {

struct Reading {
    int32_t value;
    ptrdiff_t consumed;
};

Reading to_int(const std::string& text) {
    const auto* base = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* cur = base;
    const int32_t v = PS_Conv_ToInt(&cur, base + text.size());
    return {v, cur - base};
}

Reading to_fixed(const std::string& text, int32_t power_ten = 0) {
    const auto* base = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* cur = base;
    const int32_t v = PS_Conv_ToFixed(&cur, base + text.size(), power_ten);
    return {v, cur - base};
}

TEST(PsConvTest, Integers) {
    struct Case {
        const char* text;
        int32_t value;
        ptrdiff_t consumed;
    } const cases[] = {
        {"123 ", 123, 3},
        {"-42", -42, 3},
        {"+7x", 7, 2},
        {"16#FF", 255, 5},
        {"8#777", 511, 5},
        {"36#zz", 36 * 36 - 1, 5},
        {"2#102", 2, 4},  // stops on the digit that is not binary
        {"16#", 0, 0},    // nothing after the radix: the cursor stays before the number
        {"37#1", 0, 0},   // no such base
        {"-", 0, 0},      // a lone sign at the end reads nothing
        {"-x", 0, 1},     // a sign before no digit is consumed
        {"abc", 0, 0},
        {"", 0, 0},
        {"2147483647", 0x7FFFFFFF, 10},
        {"2147483648", 0x7FFFFFFF, 10},
        {"99999999999", 0x7FFFFFFF, 11},
        {"-99999999999", -0x7FFFFFFF, 12},
        {"12\x80", 12, 2},
        {"5\t6", 5, 1},
    };
    for (const auto& c : cases) {
        const Reading r = to_int(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
}

TEST(PsConvTest, FixedNumbers) {
    struct Case {
        const char* text;
        int32_t power_ten;
        int32_t value;
        ptrdiff_t consumed;
    } const cases[] = {
        {"1.5", 0, 0x18000, 3},
        {"-.5", 0, -0x8000, 3},
        {"1.5e2", 0, 150 << 16, 5},
        {"0.039625", 3, 0x27A000, 8},  // 39.625
        {"0.001", 3, 0x10000, 5},
        {"32767", 0, 0x7FFF0000, 5},
        {"32768", 0, 0x7FFFFFFF, 5},
        {"40000", 0, 0x7FFFFFFF, 5},
        {"-40000", 0, -0x7FFFFFFF, 6},
        {"1e1001", 0, 0x7FFFFFFF, 6},
        {"1e-1001", 0, 0, 7},
        {".5e-4", 0, 3, 5},  // 5 / 100000 as a 16.16 quotient
        {"1e-5", 0, 0, 4},   // the integer part divides down to nothing
        {"16#10", 0, 16 << 16, 5},
        {"1.5x", 0, 0x18000, 3},
        {"2e", 0, 2 << 16, 1},  // too short for an exponent
        {"2ex", 0, 0, 0},       // an exponent without digits reads nothing
        {"-", 0, 0, 0},
        {".", 0, 0, 1},
        {"x", 0, 0, 0},
        {"0", 0, 0, 1},
        {"3276.9", 1, 0x7FFFFFFF, 6},  // 32769: the sum with the fraction saturates
        {"0.5", 4, 5000 << 16, 3},
        {"0.5", 5, 0x7FFFFFFF, 3},
        // Long fractions: the divider stays in range and the value stays right.
        {"0.0000000001", 0, 0, 12},
        {"0.00000000000000000000000000000001", 0, 0, 34},
        {"1.00000000000000000000000000000001", 0, 0x10000, 34},
        {"0.99999999999999999999", 0, 0x10000, 22},
        {"0.0000152587890625", 0, 1, 18},       // exactly 1 / 65536
        {"0.00000000012345e10", 0, 80904, 19},  // 1.2345
        {"0.000000000000001e15", 0, 0x10000, 20},
    };
    for (const auto& c : cases) {
        const Reading r = to_fixed(c.text, c.power_ten);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.consumed, c.consumed) << c.text;
    }
}

// Random decimal numbers read within one 16.16 unit of their exact value.
TEST(PsConvTest, RandomDecimalsWithinOneUnit) {
    suite::test::Rng rng(0x5EED40);
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        if (rng.range(0, 1)) text += '-';
        text += std::to_string(rng.range(0, rng.range(0, 1) ? 9 : 32766));
        const int64_t digits = rng.range(0, 14);
        if (digits > 0 || rng.range(0, 1)) text += '.';
        for (int64_t i = 0; i < digits; ++i) text += static_cast<char>('0' + rng.range(0, 9));
        // Scaling down truncates the integer part on top of the rounded fraction, so only
        // scales up are held to one unit.
        const auto power_ten = static_cast<int32_t>(rng.range(0, 3) == 0 ? rng.range(1, 3) : 0);
        const long double exact =
            std::strtold(text.c_str(), nullptr) * std::pow(10.0L, power_ten) * 65536.0L;
        if (std::fabs(exact) >= 2147483647.0L) continue;
        const Reading r = to_fixed(text, power_ten);
        EXPECT_LE(std::fabs(static_cast<long double>(r.value) - exact), 1.0L)
            << text << " e" << power_ten;
        EXPECT_EQ(r.consumed, static_cast<ptrdiff_t>(text.size())) << text;
    }
}

TEST(PsConvTest, HexBytes) {
    struct Case {
        const char* text;
        size_t max_bytes;
        const char* bytes;
        size_t count;
        ptrdiff_t consumed;
    } const cases[] = {
        {"4A 6>", 2, "\x4A\x60", 2, 4},
        {"4a6b", 2, "\x4A\x6B", 2, 4},
        {"4A6B7C", 2, "\x4A\x6B", 2, 4},  // stops after 2 x max_bytes bytes
        {"4 A 6B", 2, "\x4A", 1, 4},      // whitespace counts toward that number
        {"4G", 4, "\x40", 1, 1},
        {"\x80"
         "1",
         4, "", 0, 0},
        {"", 4, "", 0, 0},
        {"ABC", 0, "", 0, 0},
    };
    for (const auto& c : cases) {
        const auto* base = reinterpret_cast<const uint8_t*>(c.text);
        const uint8_t* cur = base;
        uint8_t out[8] = {};
        const size_t n = ps_conv_hex_decode(&cur, base + std::strlen(c.text), out, c.max_bytes);
        EXPECT_EQ(n, c.count) << c.text;
        EXPECT_EQ(std::memcmp(out, c.bytes, c.count), 0) << c.text;
        EXPECT_EQ(cur - base, c.consumed) << c.text;
    }
}

}  // namespace
