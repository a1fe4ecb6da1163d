// PostScript number conversions: integers (any base, radix notation), 16.16 numbers and
// hexadecimal bytes.
#include "postscript/psconv.h"

#include "core/ghcalc.h"

namespace {

// Largest value that can still be multiplied by 10 and take one more digit in 32 bits.
constexpr int32_t kTimesTenLimit = 0xCCCCCCB;
// Stands for any magnitude too large to hold. Negative results saturate at its negation, not at
// the lowest 32-bit value.
constexpr int32_t kSaturated = 0x7FFFFFFF;

// Negates in unsigned arithmetic, so the lowest 32-bit value wraps to itself without signed
// overflow.
constexpr int32_t negate(int32_t v) noexcept {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(v));
}

// A decimal digit at p, or -1.
inline int decimal_digit(const uint8_t* p, const uint8_t* limit) noexcept {
    // The limit test comes first because p may already be at the end. Letters that count as digits
    // in higher bases are turned away below.
    if (p >= limit || ps_is_space(*p)) return -1;
    const int d = ps_digit(*p);
    return d < 10 ? d : -1;
}

}  // namespace

// Reads an optional sign and the digits below base. An empty range, a base outside 2 to 36 or a
// sign at the very end returns 0 with the cursor unmoved, which callers use to detect failure.
int32_t PS_Conv_Strtol(const uint8_t** cursor, const uint8_t* limit, int32_t base) noexcept {
    const uint8_t* p = *cursor;
    if (p >= limit || base < 2 || base > 36) return 0;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        if (++p == limit) return 0;
    }
    // Checking before the multiplication keeps value in range. For base 10 the limits are
    // 214748364 and 7, so 2147483647 is kept and 2147483648 saturates.
    const int32_t max_quotient = kSaturated / base;
    const int32_t max_last = kSaturated % base;
    int32_t value = 0;
    bool overflow = false;
    for (; p < limit; ++p) {
        if (ps_is_space(*p)) break;
        const int d = ps_digit(*p);
        if (d < 0 || d >= base) break;
        // Once set, overflow stays set, but the remaining digits are still consumed so the cursor
        // ends after the whole number.
        if (value > max_quotient || (value == max_quotient && d > max_last)) overflow = true;
        if (!overflow) value = value * base + d;
    }
    if (overflow) value = kSaturated;
    *cursor = p;
    return negative ? -value : value;
}

int32_t PS_Conv_ToInt(const uint8_t** cursor, const uint8_t* limit) noexcept {
    const uint8_t* start = *cursor;
    const uint8_t* p = start;
    int32_t value = PS_Conv_Strtol(&p, limit, 10);
    if (p == start) return 0;
    // The number before '#' is the base: "16#FF" reads 16, then FF in base 16, giving 255. If
    // nothing follows or the base is invalid, the result is 0 and the caller's cursor stays put.
    if (p < limit && *p == '#') {
        const uint8_t* digits = p + 1;
        const uint8_t* q = digits;
        value = PS_Conv_Strtol(&q, limit, value);
        if (q == digits) return 0;
        p = q;
    }
    *cursor = p;
    return value;
}

// Returns the number times 10^power_ten in 16.16. The integer part is kept already shifted, the
// fraction as decimal / divider, and both are scaled before they are joined. Malformed input
// returns 0 without moving the cursor.
GH_Fixed PS_Conv_ToFixed(const uint8_t** cursor, const uint8_t* limit, int32_t power_ten) noexcept {
    const uint8_t* p = *cursor;
    if (p >= limit) return 0;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        if (++p == limit) return 0;
    }

    int32_t integral = 0;  // 16.16 once shifted
    int32_t decimal = 0;
    int32_t divider = 1;
    bool overflow = false, underflow = false;

    if (*p != '.') {
        const uint8_t* start = p;
        integral = PS_Conv_ToInt(&p, limit);
        if (p == start) return 0;
        // The integer part must fit the upper 16 bits. Parsing goes on after an overflow so that
        // the cursor still passes the whole number.
        if (integral > 0x7FFF)
            overflow = true;
        else
            integral = static_cast<int32_t>(static_cast<uint32_t>(integral) << 16);
    }

    if (p < limit && *p == '.') {
        ++p;
        for (int d; (d = decimal_digit(p, limit)) >= 0; ++p) {
            if (decimal > kTimesTenLimit) continue;  // further digits are read and dropped
            // The divider stays in 32 bits. Once it has reached 10^9, a fraction without an
            // integer part takes further digits as a power of ten (exact, since there is no
            // integer part to scale); beside an integer part they are dropped, being worth
            // less than 10^-9 of it.
            if (integral == 0 && (power_ten > 0 || divider > kTimesTenLimit)) {
                // The digit uses up a power of ten instead of growing the divider. For ".001" with
                // power_ten 3, the power drops to 0 and decimal / divider is 1 / 1, giving exactly
                // 1.0.
                --power_ten;
            } else if (divider <= kTimesTenLimit) {
                divider *= 10;
            } else {
                continue;
            }
            decimal = decimal * 10 + d;
        }
    }

    if (limit - p >= 2 && (*p == 'e' || *p == 'E')) {
        const uint8_t* start = p + 1;
        const uint8_t* q = start;
        const int32_t exponent = PS_Conv_ToInt(&q, limit);
        // An 'e' with nothing readable after it rejects the whole number. Exponents beyond 1000
        // either way are only flagged, which also bounds the scaling loops.
        if (q == start) return 0;
        if (exponent > 1000)
            overflow = true;
        else if (exponent < -1000)
            underflow = true;
        else
            power_ten += exponent;
        p = q;
    }

    *cursor = p;
    // Zero is settled before the flags are looked at, so "0e2000" gives 0 and does not saturate.
    if (integral == 0 && decimal == 0) return 0;
    if (overflow) return negative ? -kSaturated : kSaturated;
    if (underflow) return 0;

    // Both parts scale together: 12.5 with power_ten 3 becomes 12000 and 5000 / 10, which join as
    // 12500.0. When decimal has no room left, the divider shrinks instead.
    for (; power_ten > 0; --power_ten) {
        if (integral > kTimesTenLimit || integral < -kTimesTenLimit)
            return negative ? -kSaturated : kSaturated;
        if (decimal > kTimesTenLimit) {
            if (divider == 1) return negative ? -kSaturated : kSaturated;
            divider /= 10;
        } else {
            decimal *= 10;
        }
        integral *= 10;
    }
    // "25e-1" divides 25.0 by ten once and gives 2.5. The loop ends early when nothing is left of
    // either part.
    for (; power_ten < 0; ++power_ten) {
        integral /= 10;
        if (divider <= kTimesTenLimit)
            divider *= 10;
        else
            decimal /= 10;
        if (integral == 0 && decimal == 0) return 0;
    }

    if (decimal != 0) {
        // A large integral part plus the fraction saturates rather than wraps.
        const int64_t sum = int64_t{integral} + GH_DivFix(decimal, divider);
        integral = sum > kSaturated ? kSaturated : static_cast<int32_t>(sum);
    }
    return negative ? negate(integral) : integral;
}

// Decodes digit pairs, skipping white space, and stops at the first other character, where the
// cursor is left.
size_t ps_conv_hex_decode(const uint8_t** cursor, const uint8_t* limit, uint8_t* buffer,
                          size_t max_bytes) noexcept {
    const uint8_t* p = *cursor;
    if (p >= limit) return 0;
    const size_t available = static_cast<size_t>(limit - p);
    // Looks at no more than two characters per output byte, so the buffer cannot overrun. White
    // space counts too, so fewer than max_bytes may be written. Comparing with available / 2 keeps
    // the doubling from overflowing.
    const size_t examined = max_bytes <= available / 2 ? 2 * max_bytes : available;
    size_t written = 0;
    uint32_t pad = 1;  // a leading 1 marks how many nibbles are pending
    size_t r = 0;
    for (; r < examined; ++r) {
        const uint8_t c = p[r];
        if (ps_is_space(c)) continue;
        const int d = ps_digit(c);
        if (d < 0 || d >= 16) break;
        pad = (pad << 4) | static_cast<uint32_t>(d);
        // The marker reaches bit 8 after two digits: "4A" takes pad from 1 to 0x14 to 0x14A, and
        // the low byte 0x4A is stored.
        if (pad & 0x100) {
            buffer[written++] = static_cast<uint8_t>(pad);
            pad = 1;
        }
    }
    // A lone last digit becomes the high nibble with a zero below it, so "7" gives 0x70.
    if (pad != 1) buffer[written++] = static_cast<uint8_t>(pad << 4);
    *cursor = p + r;
    return written;
}
