// CFF DICT parsing: operand readers (integers, reals as 16.16, scaled fixed values), the
// operator table of Top, Font and Private DICTs, and its callbacks.
#include <cstddef>
#include <cstring>

#include "postscript/cff.h"

namespace {

// Reads CFF DICT data into C++ structures. cff_parser_run walks the bytes, collects pointers to
// operands on a stack and, at an operator, looks up its handler in a table; the handler says how
// to decode the operands and where in the target object to store them. Operands stay encoded until
// then, so one number can be read as an integer, as 16.16 or with a power of ten, as the field
// needs. Operators that take several unlike operands have their own callbacks. Results that don't
// fit 16.16 are saturated. These are the powers 10^0 to 10^18, indexed by exponent.
constexpr int64_t kPowerTens[] = {1,
                                  10,
                                  100,
                                  1000,
                                  10000,
                                  100000,
                                  1000000,
                                  10000000,
                                  100000000,
                                  1000000000,
                                  10000000000,
                                  100000000000,
                                  1000000000000,
                                  10000000000000,
                                  100000000000000,
                                  1000000000000000,
                                  10000000000000000,
                                  100000000000000000,
                                  1000000000000000000};
// The highest valid index into kPowerTens; 10^18 is also the largest power of ten that fits in 64
// signed bits.
constexpr int kMaxPowerTen = 18;

// The largest 32-bit value, just under 32768 in 16.16. Its negative also fits in 32 bits, so a
// saturated result can have its sign flipped.
constexpr GH_Fixed kSaturated = 0x7FFFFFFF;
// Digit counts past this only move the decimal point further than any result can show.
constexpr int32_t kMaxExponentAdd = 100000;

// Nearest 16.16 value of number / 10^fraction_length (number >= 0, fraction_length > 0).
GH_Fixed fraction_to_fixed(int64_t number, int32_t fraction_length) noexcept {
    if (fraction_length > kMaxPowerTen) return 0;  // number < 2^31: far below 1/65536
    const int64_t divisor = kPowerTens[fraction_length];
    if (number / divisor > 0x7FFF) return kSaturated;
    // Adding half the divisor rounds to nearest: 5 with one fraction digit gives (327680 + 5) / 10
    // = 32768, which is 0.5. With number below 2^31 and a divisor of at most 10^18 the sum fits in
    // 64 bits.
    const int64_t q = ((number << 16) + divisor / 2) / divisor;
    return q > kSaturated ? kSaturated : static_cast<GH_Fixed>(q);
}

// Reads the nibbles of a real operand, high nibble first; false at the limit.
struct NibbleReader {
    const uint8_t* p;
    const uint8_t* limit;
    bool low = false;
    // `low` tells which half of the byte comes next, and p moves on after the low half has been
    // taken. The limit is therefore tested only when a new byte begins. The byte 0xE2 yields 14,
    // then 2.
    bool next(uint32_t* nibble) noexcept {
        if (!low) {
            if (p >= limit) return false;
            *nibble = *p >> 4;
        } else {
            *nibble = *p++ & 0x0F;
        }
        low = !low;
        return true;
    }
};

// Writes through memcpy because the target is a byte offset into a structure, not a typed pointer.
// Sizes 1 and 2 keep the low bits; other sizes write four bytes, so a field in the operator table
// must not be of another width.
void store_value(uint8_t* target, uint32_t size, uint32_t value) noexcept {
    if (size == 1) {
        const uint8_t v = static_cast<uint8_t>(value);
        std::memcpy(target, &v, 1);
    } else if (size == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(target, &v, 2);
    } else {
        std::memcpy(target, &value, 4);
    }
}

// `top` points at the next free slot, so the difference is the number of operands waiting.
size_t num_operands(const CFF_Parser* parser) noexcept {
    return static_cast<size_t>(parser->top - parser->stack);
}

// An integer times 10^scaling (scaling 0 to 9) in 16.16, saturated beyond +-0x7FFF.
GH_Fixed scaled_integer(int64_t value, int32_t scaling) noexcept {
    // A 32-bit value times at most 10^9 stays within 64 bits, so the range tests see the true
    // product: 33 with scaling 3 is 33000 and saturates, 32 gives 32000.0.
    value *= kPowerTens[scaling];
    if (value > 0x7FFF) return kSaturated;
    if (value < -0x7FFF) return -kSaturated;
    return static_cast<GH_Fixed>(value * 65536);
}

}  // namespace

// Decodes one integer operand, whose first byte selects the form. An operand cut off by the limit
// reads as 0. The first byte is read without a test, so `start` must lie below `limit`.
int32_t cff_parse_integer(const uint8_t* start, const uint8_t* limit) noexcept {
    const uint8_t* p = start;
    const int32_t v = *p++;
    const ptrdiff_t left = limit - p;
    if (v == 28) {
        if (left < 2) return 0;
        // The cast to 16 bits restores the sign: bytes 0xFF 0x38 give -200.
        return static_cast<int16_t>(static_cast<uint16_t>((p[0] << 8) | p[1]));
    }
    if (v == 29) {
        if (left < 4) return 0;
        const uint32_t u =
            (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        return static_cast<int32_t>(u);
    }
    if (v >= 247 && v <= 254) {
        if (left < 1) return 0;
        // Two-byte forms cover 108 to 1131 and their negatives: 248 followed by 10 gives 256 + 10
        // + 108 = 374, and 252 followed by 10 gives -374.
        if (v <= 250) return (v - 247) * 256 + p[0] + 108;
        return -(v - 251) * 256 - p[0] - 108;
    }
    // One-byte numbers are centred on 139: byte 139 is 0, 32 is -107 and 246 is 107.
    return v - 139;
}

GH_Fixed cff_parse_real(const uint8_t* start, const uint8_t* limit, int32_t power_ten,
                        int32_t* scaling) noexcept {
    // Set before the first return, so the caller has a defined scaling even for a zero or
    // truncated number. With `scaling` null the function returns the value times 10^power_ten;
    // otherwise it returns a short mantissa, and the value is that mantissa times 10^scaling.
    if (scaling) *scaling = 0;
    NibbleReader in{start + 1, limit};
    uint32_t nibble = 0;
    int64_t number = 0;
    int32_t integer_length = 0, fraction_length = 0, exponent = 0, exponent_add = 0;
    bool sign = false, exponent_sign = false, overflow = false;

    for (;;) {  // integer part
        if (!in.next(&nibble)) return 0;
        if (nibble == 14) {
            sign = true;
            continue;
        }
        if (nibble > 9) break;
        // Leading zeros are dropped without being counted, so integer_length holds significant
        // digits and the range test on it below works.
        if (nibble == 0 && number == 0) continue;
        // The bound keeps number * 10 + 9 below 2^31, which the later casts to 32 bits depend on.
        // Integer digits beyond it are dropped but still raise the exponent: 12345678901 is kept
        // as 1234567890 with exponent_add 1.
        if (number < 0xCCCCCCC) {
            number = number * 10 + nibble;
            ++integer_length;
        } else if (exponent_add < kMaxExponentAdd) {
            ++exponent_add;
        }
    }
    if (nibble == 10) {  // fraction
        for (;;) {
            if (!in.next(&nibble)) return 0;
            if (nibble > 9) break;
            if (nibble == 0 && number == 0) {
                // Zeros straight after the point are moved into the exponent so they don't use up
                // digits: 0.001 becomes the digit 1 with fraction_length 1 and exponent_add -2.
                if (exponent_add > -kMaxExponentAdd) --exponent_add;
            } else if (fraction_length < 9 && number < 0xCCCCCCC) {
                number = number * 10 + nibble;
                // Fraction digits that no longer fit are simply ignored; unlike integer digits
                // they don't move the decimal point.
                ++fraction_length;
            }
        }
    }
    if (nibble == 11 || nibble == 12) {  // exponent
        exponent_sign = nibble == 12;
        for (;;) {
            if (!in.next(&nibble)) return 0;
            if (nibble > 9) break;
            // Stops the exponent from growing without bound, so the sums below can't overflow.
            // Digits go on being read to reach the end of the number.
            if (exponent >= 1001)
                overflow = true;
            else
                exponent = exponent * 10 + static_cast<int32_t>(nibble);
        }
        if (exponent_sign) exponent = -exponent;
    }

    // Tested before the overflow case, so that zero with a huge exponent is still zero and not
    // saturated.
    if (number == 0) return 0;
    GH_Fixed result;
    if (overflow) {
        result = exponent_sign ? 0 : kSaturated;
    } else {
        exponent += power_ten + exponent_add;
        if (!scaling) {
            // Moves the decimal point by the exponent. For 12.5 with power_ten 3 the digits are
            // 125; integer_length goes from 2 to 5 and fraction_length from 1 to -2, so 125 is
            // multiplied by 100 to give 12500.
            integer_length += exponent;
            fraction_length -= exponent;
            // Six or more integer digits can't fit in 16.16, whose integer part ends at 32767. The
            // same test limits the power of ten used below.
            if (integer_length > 5) {
                result = kSaturated;
            } else if (fraction_length <= 0) {
                // At most five integer digits, so the factor is at most 10^5.
                number *= kPowerTens[-fraction_length];
                result = number <= 0x7FFF ? static_cast<GH_Fixed>(number << 16) : kSaturated;
            } else {
                result = fraction_to_fixed(number, fraction_length);
            }
        } else {
            // From here fraction_length counts the significant digits kept, and exponent is the
            // place of the decimal point relative to the first of them. The value is number times
            // 10^(exponent - fraction_length); for 0.001 that is 1 times 10^(-2 - 1), returned as
            // 1.0 with scaling -3.
            fraction_length += integer_length;
            exponent += integer_length;
            if (fraction_length <= 5) {
                if (number > 0x7FFF) {
                    // Five digits above 32767 don't fit the integer part, so one moves behind the
                    // point and the scaling grows by one: 0.00048828 gives 4882.8 with scaling -7.
                    result = GH_DivFix(static_cast<int32_t>(number), 10);
                    *scaling = exponent - fraction_length + 1;
                } else {
                    *scaling = exponent - fraction_length;
                    if (exponent > 0) {
                        // A number of 1 or more is filled up with zeros, to at most five digits,
                        // to keep the scaling near 0. 1E3 becomes 1000.0 with scaling 0 instead of
                        // 1.0 with scaling 3.
                        const int32_t nfl = exponent < 5 ? exponent : 5;
                        if (nfl > fraction_length) {
                            number *= kPowerTens[nfl - fraction_length];
                            *scaling = exponent - nfl;
                            if (number > 0x7FFF) {
                                // Filling up can push the number beyond 32767: 4E4 becomes 40000,
                                // then 4000 with scaling 1.
                                number /= 10;
                                ++*scaling;
                            }
                        }
                    }
                    result = static_cast<GH_Fixed>(number << 16);
                }
            } else {
                // Every appended digit counts, so fraction_length is at most 10 here.
                const int64_t by5 = kPowerTens[fraction_length - 5];
                if (number / by5 <= 0x7FFF) {
                    // Five digits go before the point and the others become the fraction:
                    // 0.000123456 has exponent -3 and gives 12345.6 with scaling -8.
                    result = GH_DivFix(static_cast<int32_t>(number), static_cast<int32_t>(by5));
                    *scaling = exponent - 5;
                } else {
                    // When the first five digits exceed 32767, only four go before the point:
                    // 0.00048828125 gives 4882.8125 with scaling -7.
                    result = GH_DivFix(static_cast<int32_t>(number),
                                       static_cast<int32_t>(kPowerTens[fraction_length - 4]));
                    *scaling = exponent - 4;
                }
            }
        }
    }
    // The work above is done on the magnitude, so rounding and saturation are the same for both
    // signs.
    return sign ? -result : result;
}

// A leading byte of 30 marks a real. Its 16.16 value is shifted down, which rounds towards minus
// infinity: 2.5 gives 2 and -2.5 gives -3. Reals are thus held to the 16.16 range, while integers
// keep 32 bits.
int32_t cff_parse_num(const uint8_t* start, const uint8_t* limit) noexcept {
    if (*start == 30) return cff_parse_real(start, limit, 0, nullptr) >> 16;
    return cff_parse_integer(start, limit);
}

// Returns the operand times 10^scaling in 16.16, for reals and integers alike. The scaling must be
// from 0 to 9, as scaled_integer uses it as a table index.
GH_Fixed do_fixed(const uint8_t* start, const uint8_t* limit, int32_t scaling) noexcept {
    if (*start == 30) return cff_parse_real(start, limit, scaling, nullptr);
    return scaled_integer(cff_parse_integer(start, limit), scaling);
}

// The first element sets a power of ten that is then applied to the others, so that small entries
// keep their precision in 16.16. For the usual 0.001 0 0 0.001 0 0, xx is read as 1.0 with scaling
// -3, yy is multiplied by 1000 to 1.0, and units_per_em becomes 1000.
GH_Error cff_parse_font_matrix(CFF_Parser* parser) noexcept {
    if (num_operands(parser) < 6) return GH_Err_Stack_Underflow;
    auto* dict = static_cast<CFF_Font_Dict*>(parser->object);
    uint8_t** data = parser->stack;
    GH_Matrix* matrix = &dict->font_matrix;
    dict->has_font_matrix = 1;

    int32_t scaling = 0;
    if (*data[0] == 30) {
        matrix->xx = cff_parse_real(data[0], parser->limit, 0, &scaling);
    } else {
        const int32_t n = cff_parse_integer(data[0], parser->limit);
        // Large magnitudes keep five significant digits and move the rest into the scaling.
        const int64_t mag = n < 0 ? -int64_t{n} : n;
        if (mag <= 0x7FFF) {
            matrix->xx = static_cast<GH_Fixed>(n * 65536);
        } else {
            // `length` becomes the number of decimal digits. 123456 has six and is divided by 10
            // to 12345.6 with scaling 1; 40000 has five but is above 32767, so it is divided by 10
            // as well.
            int32_t length = 5;
            while (length < 10 && mag >= kPowerTens[length]) ++length;
            GH_Fixed xx;
            if (mag / kPowerTens[length - 5] > 0x7FFF) {
                xx = GH_DivFix(static_cast<int32_t>(mag),
                               static_cast<int32_t>(kPowerTens[length - 4]));
                scaling = length - 4;
            } else {
                xx = GH_DivFix(static_cast<int32_t>(mag),
                               static_cast<int32_t>(kPowerTens[length - 5]));
                scaling = length - 5;
            }
            matrix->xx = n < 0 ? -xx : xx;
        }
    }
    scaling = -scaling;
    // A first element that had to be scaled down has a negative value here, and a power above 9
    // would not fit the 32-bit units_per_em. Both cases fall back to the identity matrix with one
    // unit per em and still report success.
    if (scaling < 0 || scaling > 9) {
        matrix->xx = 0x10000;
        matrix->yy = 0x10000;
        matrix->xy = 0;
        matrix->yx = 0;
        dict->font_offset = {0, 0};
        dict->units_per_em = 1;
        return 0;
    }
    matrix->yx = do_fixed(data[1], parser->limit, scaling);
    matrix->xy = do_fixed(data[2], parser->limit, scaling);
    matrix->yy = do_fixed(data[3], parser->limit, scaling);
    dict->font_offset.x = do_fixed(data[4], parser->limit, scaling);
    dict->font_offset.y = do_fixed(data[5], parser->limit, scaling);
    dict->units_per_em = static_cast<uint32_t>(kPowerTens[scaling]);
    return 0;
}

// The corners are rounded to whole units but stay in 16.16 form; set_pure_fields later shifts the
// fraction bits out.
GH_Error cff_parse_font_bbox(CFF_Parser* parser) noexcept {
    if (num_operands(parser) < 4) return GH_Err_Stack_Underflow;
    auto* dict = static_cast<CFF_Font_Dict*>(parser->object);
    uint8_t** data = parser->stack;
    dict->font_bbox.x_min = GH_RoundFix(do_fixed(data[0], parser->limit, 0));
    dict->font_bbox.y_min = GH_RoundFix(do_fixed(data[1], parser->limit, 0));
    dict->font_bbox.x_max = GH_RoundFix(do_fixed(data[2], parser->limit, 0));
    dict->font_bbox.y_max = GH_RoundFix(do_fixed(data[3], parser->limit, 0));
    return 0;
}

// The size comes first on the stack and the offset second. Both are just recorded; the Private
// DICT is not read at this point.
GH_Error cff_parse_private_dict(CFF_Parser* parser) noexcept {
    if (num_operands(parser) < 2) return GH_Err_Stack_Underflow;
    auto* dict = static_cast<CFF_Font_Dict*>(parser->object);
    dict->private_size = cff_parse_num(parser->stack[0], parser->limit);
    dict->private_offset = cff_parse_num(parser->stack[1], parser->limit);
    return 0;
}

// Storing the registry id replaces the 0xFFFF that is_cid tests for, so this operator is what
// makes a font count as CID-keyed.
GH_Error cff_parse_cid_ros(CFF_Parser* parser) noexcept {
    if (num_operands(parser) < 3) return GH_Err_Stack_Underflow;
    auto* dict = static_cast<CFF_Font_Dict*>(parser->object);
    dict->cid_registry = static_cast<uint32_t>(cff_parse_num(parser->stack[0], parser->limit));
    dict->cid_ordering = static_cast<uint32_t>(cff_parse_num(parser->stack[1], parser->limit));
    dict->cid_supplement = cff_parse_num(parser->stack[2], parser->limit);
    return 0;
}

// clang-format off
#define CFF_TOP(kind, op, field) \
    {kind, int32_t(kCffCodeTopDict | (op)), offsetof(CFF_Font_Dict, field), \
     sizeof(CFF_Font_Dict::field), nullptr, 0, 0}
// Offset and size are zero because a callback gets the whole parser and writes to its object
// itself.
#define CFF_TOP_CALL(op, reader) \
    {cff_kind_callback, int32_t(kCffCodeTopDict | (op)), 0, 0, reader, 0, 0}
#define CFF_PRIV(kind, op, field) \
    {kind, int32_t(kCffCodePrivate | (op)), offsetof(CFF_Private, field), \
     sizeof(CFF_Private::field), nullptr, 0, 0}
// The element size is fixed at 4, so the array must hold 32-bit values. The count is written as a
// single byte.
#define CFF_PRIV_DELTA(op, field, max, count) \
    {cff_kind_delta, int32_t(kCffCodePrivate | (op)), offsetof(CFF_Private, field), 4, nullptr, \
     max, offsetof(CFF_Private, count)}
// Operators made of byte 12 and a second byte get bit 0x100, which keeps them apart from one-byte
// operators with the same number. cff_parser_run builds its code in the same way.
#define TWO(b) (0x100 | (b))

// Searched from the front until the code matches, so the last entry with cff_kind_none is needed
// to end the search. The Top and Private bits in the codes let both DICTs share the table, as
// operator 10 may mean different things in each; the parser's object must be of the type its
// object_code names.
const CFF_Field_Handler cff_field_handlers[52] = {
    CFF_TOP(cff_kind_string, 0, version),
    CFF_TOP(cff_kind_string, 1, notice),
    CFF_TOP(cff_kind_string, TWO(0), rights_notice),
    CFF_TOP(cff_kind_string, 2, full_name),
    CFF_TOP(cff_kind_string, 3, family_name),
    CFF_TOP(cff_kind_string, 4, weight),
    CFF_TOP(cff_kind_bool, TWO(1), is_fixed_pitch),
    CFF_TOP(cff_kind_fixed, TWO(2), italic_angle),
    CFF_TOP(cff_kind_fixed, TWO(3), underline_position),
    CFF_TOP(cff_kind_fixed, TWO(4), underline_thickness),
    CFF_TOP(cff_kind_num, TWO(5), paint_type),
    CFF_TOP(cff_kind_num, TWO(6), charstring_type),
    CFF_TOP_CALL(TWO(7), cff_parse_font_matrix),
    CFF_TOP(cff_kind_num, 13, unique_id),
    CFF_TOP_CALL(5, cff_parse_font_bbox),
    CFF_TOP(cff_kind_num, TWO(8), stroke_width),
    CFF_TOP(cff_kind_num, 15, charset_offset),
    CFF_TOP(cff_kind_num, 16, encoding_offset),
    CFF_TOP(cff_kind_num, 17, charstrings_offset),
    CFF_TOP_CALL(18, cff_parse_private_dict),
    CFF_TOP(cff_kind_num, TWO(20), synthetic_base),
    CFF_TOP(cff_kind_string, TWO(21), embedded_postscript),
    CFF_TOP_CALL(TWO(30), cff_parse_cid_ros),
    CFF_TOP(cff_kind_num, TWO(31), cid_font_version),
    CFF_TOP(cff_kind_num, TWO(32), cid_font_revision),
    CFF_TOP(cff_kind_num, TWO(33), cid_font_type),
    CFF_TOP(cff_kind_num, TWO(34), cid_count),
    CFF_TOP(cff_kind_num, TWO(35), cid_uid_base),
    CFF_TOP(cff_kind_num, TWO(36), cid_fd_array_offset),
    CFF_TOP(cff_kind_num, TWO(37), cid_fd_select_offset),
    CFF_TOP(cff_kind_string, TWO(38), cid_font_name),
    CFF_PRIV_DELTA(6, blue_values, 14, num_blue_values),
    CFF_PRIV_DELTA(7, other_blues, 10, num_other_blues),
    CFF_PRIV_DELTA(8, family_blues, 14, num_family_blues),
    CFF_PRIV_DELTA(9, family_other_blues, 10, num_family_other_blues),
    CFF_PRIV(cff_kind_fixed_thousand, TWO(9), blue_scale),
    CFF_PRIV(cff_kind_num, TWO(10), blue_shift),
    CFF_PRIV(cff_kind_num, TWO(11), blue_fuzz),
    CFF_PRIV(cff_kind_num, 10, standard_width),
    CFF_PRIV(cff_kind_num, 11, standard_height),
    CFF_PRIV_DELTA(TWO(12), snap_widths, 13, num_snap_widths),
    CFF_PRIV_DELTA(TWO(13), snap_heights, 13, num_snap_heights),
    CFF_PRIV(cff_kind_bool, TWO(14), force_bold),
    CFF_PRIV(cff_kind_fixed, TWO(15), force_bold_threshold),
    CFF_PRIV(cff_kind_num, TWO(16), lenIV),
    CFF_PRIV(cff_kind_num, TWO(17), language_group),
    CFF_PRIV(cff_kind_fixed, TWO(18), expansion_factor),
    CFF_PRIV(cff_kind_num, TWO(19), initial_random_seed),
    CFF_PRIV(cff_kind_num, 19, local_subrs_offset),
    CFF_PRIV(cff_kind_num, 20, default_width),
    CFF_PRIV(cff_kind_num, 21, nominal_width),
    {cff_kind_none, 0, 0, 0, nullptr, 0, 0},
};
// clang-format on

GH_Error cff_parser_run(CFF_Parser* parser, uint8_t* start, uint8_t* limit) noexcept {
    parser->top = parser->stack;
    parser->start = start;
    parser->limit = limit;
    parser->cursor = start;

    while (parser->cursor < limit) {
        uint8_t* p = parser->cursor;
        const uint32_t v = *p;
        // Bytes 0 to 26 and 31 are handled as operators, the others begin an operand. Only the
        // operand's position is pushed, so the data must stay in place until its operator has been
        // handled.
        if (v >= 27 && v != 31) {
            // An operator's own position is later written to the slot after the operands, so the
            // stack needs room for one entry more than this limit.
            if (num_operands(parser) >= kCffMaxStack) return GH_Err_Invalid_Argument;
            *parser->top++ = p;
            size_t skip = 0;
            if (v == 30) {
                // A real ends with the byte holding a nibble 15.
                for (;;) {
                    // A real that runs into the limit ends parsing without an error. Fields stored
                    // so far remain, and the operands still waiting are dropped.
                    if (++p >= limit) return 0;
                    if ((*p & 0xF0) == 0xF0 || (*p & 0x0F) == 0x0F) break;
                }
            } else if (v == 28) {
                skip = 2;
            } else if (v == 29) {
                skip = 4;
            } else if (v >= 247) {
                skip = 1;
            }
            // Limits the step to the bytes that are left, so the cursor can't pass the limit. A 29
            // as the last byte has nothing after it, and the cursor ends exactly at the limit.
            const size_t left = static_cast<size_t>(limit - p) - 1;
            parser->cursor = p + 1 + (skip < left ? skip : left);
            continue;
        }

        *parser->top = p;
        uint32_t code = v;
        if (v == 12) {
            if (p + 1 >= limit) return GH_Err_Invalid_Argument;
            code = 0x100 | *++p;
        }
        // Adds the bit for the kind of DICT being parsed, without which no table entry would
        // match.
        code |= parser->object_code;

        const CFF_Field_Handler* field = cff_field_handlers;
        while (field->kind != cff_kind_none && field->code != static_cast<int32_t>(code)) ++field;
        // An unknown operator is not an error: it is skipped and its operands are discarded with
        // the others below.
        if (field->kind != cff_kind_none) {
            const size_t count = num_operands(parser);
            // Delta arrays may be empty and then store a count of 0. Other kinds read the first
            // operand, so without this test they would decode the operator byte as a number.
            if (field->kind != cff_kind_delta && count < 1) return GH_Err_Invalid_Argument;
            auto* object = static_cast<uint8_t*>(parser->object);
            uint8_t* first = parser->stack[0];
            switch (field->kind) {
                case cff_kind_num:
                case cff_kind_string:
                case cff_kind_bool:
                    // For a string field this stores its string id, not text; the text is looked
                    // up later through that id. Operands after the first are ignored.
                    store_value(object + field->offset, field->size,
                                static_cast<uint32_t>(cff_parse_num(first, limit)));
                    break;
                case cff_kind_fixed:
                    store_value(object + field->offset, field->size,
                                static_cast<uint32_t>(do_fixed(first, limit, 0)));
                    break;
                case cff_kind_fixed_thousand:
                    // Stored a thousandfold to keep precision in 16.16: 0.039625 is held as
                    // 39.625.
                    store_value(object + field->offset, field->size,
                                static_cast<uint32_t>(do_fixed(first, limit, 3)));
                    break;
                case cff_kind_delta: {
                    // Surplus operands are dropped to stay within the target array, and the count
                    // records what was really stored.
                    const size_t n = count < field->array_max ? count : field->array_max;
                    object[field->count_offset] = static_cast<uint8_t>(n);
                    uint32_t sum = 0;  // wraps rather than overflows on hostile deltas
                    for (size_t i = 0; i < n; ++i) {
                        // Each operand is the difference from the value before it, so the running
                        // sum is stored: -15, 15, 450, 10 becomes -15, 0, 450, 460.
                        sum += static_cast<uint32_t>(cff_parse_num(parser->stack[i], limit));
                        store_value(object + field->offset + i * field->size, field->size, sum);
                    }
                    break;
                }
                case cff_kind_callback:
                    // The callback finds its operands in parser->stack, so the stack may be
                    // emptied only after it returns. Its error ends parsing, with earlier fields
                    // already written.
                    if (const GH_Error error = field->reader(parser)) return error;
                    break;
                default:
                    break;
            }
        }
        // Operands belong to a single operator, so the stack starts empty for the next one, even
        // after an operator that was not recognised.
        parser->top = parser->stack;
        parser->cursor = p + 1;
    }
    return 0;
}
