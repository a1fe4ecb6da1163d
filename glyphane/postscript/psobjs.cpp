// PostScript tokenizer and parser over the clear text of a font program, the field loader that
// fills records from keyword tables, and PS tables (elements in one growing block).
#include <cstdint>
#include <cstring>

#include "postscript/psaux.h"
#include "postscript/psconv.h"

namespace {

using Byte = uint8_t;

// Consumes one line-end byte; of a CR LF pair the LF is left for the caller.
void skip_comment(Byte** acur, Byte* limit) noexcept {
    Byte* cur = *acur;
    while (cur < limit) {
        const Byte c = *cur++;
        if (c == '\n' || c == '\r') break;
    }
    *acur = cur;
}

// Comments count as white space. The cursor may end at limit, so callers test for that before
// reading a byte.
void skip_spaces(Byte** acur, Byte* limit) noexcept {
    Byte* cur = *acur;
    while (cur < limit) {
        if (ps_is_space(*cur)) {
            ++cur;
        } else if (*cur == '%') {
            skip_comment(&cur, limit);
        } else {
            break;
        }
    }
    *acur = cur;
}

bool is_octal(Byte c) noexcept {
    return c >= '0' && c <= '7';
}

// A literal string, cursor on its '('; balanced parentheses nest, backslashes escape.
GH_Error skip_literal_string(Byte** acur, Byte* limit) noexcept {
    Byte* cur = *acur;
    // The opening parenthesis raises this to 1, and the string ends when it is back at 0. In
    // (a(b)c) the inner ')' only takes it from 2 to 1.
    int32_t depth = 0;
    // Stays set unless the closing parenthesis is met, so a truncated string fails.
    GH_Error error = GH_Err_Invalid_File_Format;
    while (cur < limit) {
        const Byte c = *cur++;
        if (c == '\\') {
            if (cur == limit) break;
            switch (*cur) {
                case 'n':
                case 'r':
                case 't':
                case 'b':
                case 'f':
                case '\\':
                case '(':
                case ')':
                    // Consuming the escaped character here keeps \( and \) from changing the
                    // depth.
                    ++cur;
                    break;
                default:
                    // Takes \101 as a unit. If no octal digit follows the backslash, nothing is
                    // skipped and the outer loop reads the character as an ordinary one.
                    for (int i = 0; i < 3 && cur < limit && is_octal(*cur); ++i) ++cur;
                    break;
            }
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (--depth == 0) {
                error = 0;
                break;
            }
        }
    }
    *acur = cur;
    return error;
}

bool is_hex_digit(Byte c) noexcept {
    const int d = ps_digit(c);
    return d >= 0 && d < 16;
}

// A hexadecimal string, cursor on its '<'.
GH_Error skip_hex_string(Byte** acur, Byte* limit) noexcept {
    Byte* cur = *acur + 1;
    for (;;) {
        // White space and comments may stand between the digits.
        skip_spaces(&cur, limit);
        if (cur >= limit || !is_hex_digit(*cur)) break;
        ++cur;
    }
    // Input that ends before the '>' still returns 0; only a foreign byte is an error.
    GH_Error error = 0;
    if (cur < limit) {
        if (*cur == '>')
            ++cur;
        else
            error = GH_Err_Invalid_File_Format;
    }
    *acur = cur;
    return error;
}

// A procedure, cursor on its '{'; strings and comments inside are skipped whole.
GH_Error skip_procedure(Byte** acur, Byte* limit) noexcept {
    Byte* cur = *acur;
    int32_t depth = 0;
    GH_Error error = 0;
    while (cur < limit && !error) {
        switch (*cur) {
            case '{':
                ++depth;
                ++cur;
                break;
            case '}':
                ++cur;
                if (--depth == 0) {
                    *acur = cur;
                    return 0;
                }
                break;
            case '(':
                // A brace inside a string must not change the depth: { (}) } ends at its last
                // brace.
                error = skip_literal_string(&cur, limit);
                break;
            case '<':
                error = skip_hex_string(&cur, limit);
                break;
            case '%':
                skip_comment(&cur, limit);
                break;
            default:
                ++cur;
                break;
        }
    }
    *acur = cur;
    // Reached when the input ends with a brace still open or a nested string fails; success
    // returns from inside the loop.
    return GH_Err_Invalid_File_Format;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parser

void ps_parser_init(PS_Parser parser, uint8_t* base, uint8_t* limit, GH_Memory memory) noexcept {
    parser->error = 0;
    // The parser works in the caller's buffer. Tokens point into it, so it must outlive them.
    parser->base = base;
    parser->cursor = base;
    parser->limit = limit;
    parser->memory = memory;
    parser->funcs = ps_parser_funcs;
}

void ps_parser_done(PS_Parser) noexcept {}

void ps_parser_skip_spaces(PS_Parser parser) noexcept {
    skip_spaces(&parser->cursor, parser->limit);
}

// Skips white space and then one token; a procedure or string counts as one, a bracket stands
// alone. parser->error is overwritten by each call, so an earlier error is lost. Unless it reaches
// limit, a call either advances the cursor or sets an error, so loops that check both cannot spin.
void ps_parser_skip_PS_token(PS_Parser parser) noexcept {
    Byte* cur = parser->cursor;
    Byte* const limit = parser->limit;
    GH_Error error = 0;
    skip_spaces(&cur, limit);
    if (cur < limit) {
        const Byte c = *cur;
        if (c == '[' || c == ']') {
            ++cur;
        } else if (c == '{') {
            error = skip_procedure(&cur, limit);
        } else if (c == '(') {
            error = skip_literal_string(&cur, limit);
        } else if (c == '<') {
            // "<<" has to be tested first, or it would be read as a hexadecimal string and fail on
            // its second byte.
            if (cur + 1 < limit && cur[1] == '<')
                cur += 2;  // dictionary start
            else
                error = skip_hex_string(&cur, limit);
        } else if (c == '>') {
            ++cur;
            if (cur < limit && *cur == '>')
                ++cur;
            else
                error = GH_Err_Invalid_File_Format;
        } else {
            if (c == '/') ++cur;
            while (cur < limit && !ps_is_delimiter(*cur)) ++cur;
        }
    }
    // A delimiter that cannot start a token, such as ')' or '}'.
    if (cur < limit && cur == parser->cursor) error = GH_Err_Invalid_File_Format;
    parser->error = error;
    parser->cursor = cur;
}

// Finds the type and extent of the next token, delimiters included, and leaves the cursor behind
// it. The type stays T1_TOKEN_TYPE_NONE both at the end of input and for a malformed token, so
// callers must test it before using start or limit.
void ps_parser_to_token(PS_Parser parser, T1_Token token) noexcept {
    token->type = T1_TOKEN_TYPE_NONE;
    token->start = nullptr;
    token->limit = nullptr;
    ps_parser_skip_spaces(parser);
    Byte* cur = parser->cursor;
    Byte* const limit = parser->limit;
    if (cur >= limit) return;

    Byte* const start = cur;
    // Stays null on failure, which keeps the token empty.
    Byte* end = nullptr;
    T1_TokenType type;
    switch (*cur) {
        case '(':
            type = T1_TOKEN_TYPE_STRING;
            if (skip_literal_string(&cur, limit) == 0) end = cur;
            break;
        case '{':
            type = T1_TOKEN_TYPE_ARRAY;
            if (skip_procedure(&cur, limit) == 0) end = cur;
            break;
        case '[': {
            // Brackets only count at the start of a token: strings, procedures and comments
            // inside are skipped as tokens.
            type = T1_TOKEN_TYPE_ARRAY;
            // For [1 [2 3] 4] the depth runs 1, 2, 1, 0, and the token covers the whole text.
            int32_t depth = 1;
            parser->cursor = cur + 1;
            // Reaches the closing bracket of an empty [ ] before any token is skipped.
            ps_parser_skip_spaces(parser);
            cur = parser->cursor;
            while (cur < limit && !parser->error) {
                if (*cur == '[') {
                    ++depth;
                } else if (*cur == ']' && --depth == 0) {
                    end = ++cur;
                    break;
                }
                // The skipping methods work on parser->cursor, so cur is written back before them
                // and read again after. An inner bracket is skipped here as a token of its own.
                parser->cursor = cur;
                ps_parser_skip_PS_token(parser);
                ps_parser_skip_spaces(parser);
                cur = parser->cursor;
            }
            break;
        }
        default:
            // A key's start is its '/', which users of the token must step over. Numbers, true and
            // false come out as T1_TOKEN_TYPE_ANY.
            type = *cur == '/' ? T1_TOKEN_TYPE_KEY : T1_TOKEN_TYPE_ANY;
            ps_parser_skip_PS_token(parser);
            cur = parser->cursor;
            if (!parser->error) end = cur;
            break;
    }
    if (end) {
        token->start = start;
        token->limit = end;
        token->type = type;
    }
    parser->cursor = cur;
}

void ps_parser_to_token_array(PS_Parser parser, T1_Token tokens, uint32_t max_tokens,
                              int32_t* pnum_tokens) noexcept {
    *pnum_tokens = -1;
    T1_TokenRec master;
    ps_parser_to_token(parser, &master);
    // *pnum_tokens stays -1 here, which tells "no array" from an empty array, whose count is 0.
    if (master.type != T1_TOKEN_TYPE_ARRAY) return;

    Byte* const old_cursor = parser->cursor;
    Byte* const old_limit = parser->limit;
    // Narrows the parser to the inside of the array, so that ps_parser_to_token stops at its end.
    // An inner array is one token: [1 [2 3] 4] counts 3.
    parser->cursor = master.start + 1;
    parser->limit = master.limit - 1;
    int32_t count = 0;
    while (parser->cursor < parser->limit) {
        T1_TokenRec token;
        ps_parser_to_token(parser, &token);
        if (token.type == T1_TOKEN_TYPE_NONE) break;
        // Counting goes on past max_tokens, so the result can exceed the number stored and callers
        // must clamp it. With null tokens the array is only counted.
        if (tokens && static_cast<uint32_t>(count) < max_tokens) tokens[count] = token;
        ++count;
    }
    *pnum_tokens = count;
    parser->cursor = old_cursor;
    parser->limit = old_limit;
}

int32_t ps_parser_to_int(PS_Parser parser) noexcept {
    ps_parser_skip_spaces(parser);
    return PS_Conv_ToInt(&parser->cursor, parser->limit);
}

GH_Fixed ps_parser_to_fixed(PS_Parser parser, int32_t power_ten) noexcept {
    ps_parser_skip_spaces(parser);
    return PS_Conv_ToFixed(&parser->cursor, parser->limit, power_ten);
}

namespace {

// A number or a bracketed ([ ] or { }) list of numbers, read as 16.16; store(i, value) keeps one.
// Returns the count, or -1 when a byte that is no number stops the list.
template <typename Store>
int32_t read_fixed_array(Byte** acur, Byte* limit, int32_t max_values, bool bounded,
                         int32_t power_ten, Store store) noexcept {
    Byte* cur = *acur;
    int32_t count = 0;
    skip_spaces(&cur, limit);
    if (cur >= limit) {
        *acur = cur;
        return 0;
    }
    // 0 means a single number without brackets; the loop then ends after one value.
    Byte ender = 0;
    if (*cur == '[')
        ender = ']';
    else if (*cur == '{')
        ender = '}';
    if (ender) ++cur;
    for (;;) {
        skip_spaces(&cur, limit);
        if (cur >= limit) break;
        if (ender && *cur == ender) {
            ++cur;
            break;
        }
        // Comes after the test for the closing bracket, so a list of exactly max_values numbers
        // still has its bracket consumed. A longer list leaves the cursor on the first unread
        // number.
        if (bounded && count >= max_values) break;
        Byte* const old = cur;
        const GH_Fixed value = PS_Conv_ToFixed(&cur, limit, power_ten);
        // A conversion that consumes nothing met no number. Without this test the loop would stay
        // on that byte. Values stored earlier remain in the caller's array.
        if (cur == old) {
            count = -1;
            break;
        }
        // Without a destination the values are counted and dropped, and max_values does not apply.
        if (bounded) store(count, value);
        ++count;
        if (!ender) break;
    }
    *acur = cur;
    return count;
}

}  // namespace

// Keeps the integer part of each 16.16 value: 2.75 is 0x2C000, and the shift leaves 2. With null
// coords it only counts.
int32_t ps_parser_to_coord_array(PS_Parser parser, int32_t max_coords, int16_t* coords) noexcept {
    ps_parser_skip_spaces(parser);
    return read_fixed_array(
        &parser->cursor, parser->limit, max_coords, coords != nullptr, 0,
        [coords](int32_t i, GH_Fixed v) { coords[i] = static_cast<int16_t>(v >> 16); });
}

int32_t ps_parser_to_fixed_array(PS_Parser parser, int32_t max_values, GH_Fixed* values,
                                 int32_t power_ten) noexcept {
    ps_parser_skip_spaces(parser);
    return read_fixed_array(&parser->cursor, parser->limit, max_values, values != nullptr,
                            power_ten, [values](int32_t i, GH_Fixed v) { values[i] = v; });
}

// On a format error the cursor stays at the start of the data. When no input is left, it returns 0
// without writing *pnum_bytes, so the caller must set that beforehand.
GH_Error ps_parser_to_bytes(PS_Parser parser, uint8_t* bytes, size_t max_bytes, size_t* pnum_bytes,
                            bool delimiters) noexcept {
    ps_parser_skip_spaces(parser);
    Byte* cur = parser->cursor;
    Byte* const limit = parser->limit;
    if (cur >= limit) return 0;
    if (delimiters) {
        if (*cur != '<') return GH_Err_Invalid_File_Format;
        ++cur;
    }
    const uint8_t* p = cur;
    *pnum_bytes = ps_conv_hex_decode(&p, limit, bytes, max_bytes);
    cur = const_cast<Byte*>(p);
    if (delimiters) {
        if (cur < limit && *cur != '>') return GH_Err_Invalid_File_Format;
        if (cur < limit) ++cur;
    }
    parser->cursor = cur;
    return 0;
}

namespace {

// Keeps the low bytes of the value: 258 in a one-byte field becomes 2. Sizes other than 1 and 2
// write four bytes. memcpy needs no aligned slot.
void store_sized(Byte* q, uint8_t size, int32_t value) noexcept {
    if (size == 1) {
        const auto v = static_cast<uint8_t>(value);
        std::memcpy(q, &v, 1);
    } else if (size == 2) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(q, &v, 2);
    } else {
        std::memcpy(q, &value, 4);
    }
}

// A blend bbox is a bracketed array whose first inner token is itself an array.
bool is_blend_bbox(const T1_TokenRec& token) noexcept {
    if (*token.start != '[') return false;
    Byte* cur = token.start + 1;
    skip_spaces(&cur, token.limit);
    return cur < token.limit && (*cur == '[' || *cur == '{');
}

}  // namespace

// Reads one value and stores it at field->offset. A plain value goes to objects[0]. An array is
// spread over the designs: [10 20] with max_objects 2 puts 10 in objects[1] and 20 in objects[2],
// so objects must then hold max_objects + 1 pointers. The first call already moves the parser past
// the token; the values are read through local cur and limit.
GH_Error ps_parser_load_field(PS_Parser parser, T1_Field field, void** objects,
                              uint32_t max_objects, uint32_t*) noexcept {
    T1_TokenRec token;
    ps_parser_to_token(parser, &token);
    if (token.type == T1_TOKEN_TYPE_NONE) return GH_Err_Invalid_File_Format;

    Byte* cur = token.start;
    Byte* limit = token.limit;
    uint32_t count = 1;
    uint32_t index = 0;
    const T1_FieldType type = field->type;
    // A plain bbox such as [0 0 500 700] is one value despite its brackets, which stay in place
    // for read_fixed_array to consume.
    const bool blend =
        token.type == T1_TOKEN_TYPE_ARRAY && (type != T1_FIELD_TYPE_BBOX || is_blend_bbox(token));
    if (blend) {
        // objects[0] is the default object, objects[1..] the designs.
        if (max_objects == 0) return GH_Err_Invalid_File_Format;
        count = max_objects;
        index = 1;
        // Drops the brackets, so that the conversions meet just the values.
        ++cur;
        --limit;
    }

    // cur is not reset between rounds, so each object takes the next value of the array.
    for (; count > 0; --count, ++index) {
        Byte* const q = static_cast<Byte*>(objects[index]) + field->offset;
        skip_spaces(&cur, limit);
        int32_t value = 0;
        switch (type) {
            case T1_FIELD_TYPE_BOOL:
                if (limit - cur >= 4 && std::memcmp(cur, "true", 4) == 0) {
                    value = 1;
                    // Steps over the word and the separator behind it, but not past limit. Text
                    // that is neither word stores 0 and leaves cur in place.
                    cur = limit - cur >= 5 ? cur + 5 : limit;
                } else if (limit - cur >= 5 && std::memcmp(cur, "false", 5) == 0) {
                    cur = limit - cur >= 6 ? cur + 6 : limit;
                }
                store_sized(q, field->size, value);
                break;
            case T1_FIELD_TYPE_INTEGER:
                store_sized(q, field->size, PS_Conv_ToInt(&cur, limit));
                break;
            case T1_FIELD_TYPE_FIXED:
                store_sized(q, field->size, PS_Conv_ToFixed(&cur, limit, 0));
                break;
            case T1_FIELD_TYPE_FIXED_1000:
                store_sized(q, field->size, PS_Conv_ToFixed(&cur, limit, 3));
                break;
            case T1_FIELD_TYPE_STRING:
            case T1_FIELD_TYPE_KEY: {
                if (cur >= limit) break;
                Byte* from = cur;
                ptrdiff_t len = limit - cur;
                if (token.type == T1_TOKEN_TYPE_KEY) {
                    // The slash is not part of the stored name.
                    ++from;
                    --len;
                } else if (token.type == T1_TOKEN_TYPE_STRING) {
                    // Drops both parentheses: (foo) has length 5, and 3 bytes are copied. Escapes
                    // are copied as written, not decoded.
                    ++from;
                    len -= 2;
                } else {
                    return GH_Err_Invalid_File_Format;
                }
                char* old;
                // The slot must already hold null or a string from parser->memory, since its
                // content is freed here. Records therefore have to be cleared before their first
                // load; a repeated keyword replaces the earlier string.
                std::memcpy(&old, q, sizeof old);
                gh_mem_free(parser->memory, old);
                GH_Error error = 0;
                auto* copy = static_cast<char*>(gh_mem_qalloc(parser->memory, len + 1, &error));
                if (error) {
                    // The old string is already gone, so the slot must not keep pointing at it.
                    old = nullptr;
                    std::memcpy(q, &old, sizeof old);
                    return error;
                }
                std::memcpy(copy, from, static_cast<size_t>(len));
                copy[len] = 0;
                std::memcpy(q, &copy, sizeof copy);
                break;
            }
            case T1_FIELD_TYPE_BBOX: {
                // Members without a number become 0.
                GH_Fixed v[4] = {};
                const int32_t n = read_fixed_array(&cur, limit, 4, true, 0,
                                                   [&v](int32_t i, GH_Fixed x) { v[i] = x; });
                if (n < 0) return GH_Err_Invalid_File_Format;
                const GH_BBox bbox = {GH_RoundFix(v[0]), GH_RoundFix(v[1]), GH_RoundFix(v[2]),
                                      GH_RoundFix(v[3])};
                std::memcpy(q, &bbox, sizeof bbox);
                break;
            }
            default:
                return GH_Err_Invalid_File_Format;
        }
    }
    return 0;
}

// Loads an array into consecutive slots by giving each token to ps_parser_load_field. With offset
// 40 and size 2 the slots are at 40, 42 and 44. A token that is itself an array takes the design
// path there, so its numbers go to the same slot of several objects.
GH_Error ps_parser_load_field_table(PS_Parser parser, T1_Field field, void** objects,
                                    uint32_t max_objects, uint32_t* pflags) noexcept {
    constexpr uint32_t kMaxTokens = 32;
    // A copy, because the type and offset change below while the caller's field must stay as it
    // is.
    T1_FieldRec element = *field;
    element.type = field->type == T1_FIELD_TYPE_FIXED_ARRAY || field->type == T1_FIELD_TYPE_BBOX
                       ? T1_FIELD_TYPE_FIXED
                       : T1_FIELD_TYPE_INTEGER;
    T1_TokenRec tokens[kMaxTokens];
    int32_t num_tokens;
    ps_parser_to_token_array(parser, tokens, kMaxTokens, &num_tokens);
    if (num_tokens < 0) return GH_Err_Ignore;

    // Only the first kMaxTokens tokens were stored.
    uint32_t count = static_cast<uint32_t>(num_tokens);
    // The loop below indexes tokens, so count must not pass what was stored. 40 tokens with an
    // array_max of 14 give 32, then 14.
    if (count > kMaxTokens) count = kMaxTokens;
    if (count > field->array_max) count = field->array_max;
    // A count_offset of 0 means the field has no counter. The counter is a single byte, written to
    // objects[0] alone.
    if (field->type != T1_FIELD_TYPE_BBOX && field->count_offset != 0)
        static_cast<Byte*>(objects[0])[field->count_offset] = static_cast<Byte>(count);

    Byte* const old_cursor = parser->cursor;
    Byte* const old_limit = parser->limit;
    for (uint32_t i = 0; i < count; ++i) {
        // The token's bounds confine each load to one element. The saved cursor, put back after
        // the loop, lies behind the whole array, where the caller goes on.
        parser->cursor = tokens[i].start;
        parser->limit = tokens[i].limit;
        ps_parser_load_field(parser, &element, objects, max_objects, pflags);
        element.offset += element.size;
    }
    parser->cursor = old_cursor;
    parser->limit = old_limit;
    return 0;
}

const PS_Parser_Funcs ps_parser_funcs = {
    ps_parser_init,
    ps_parser_done,
    ps_parser_skip_spaces,
    ps_parser_skip_PS_token,
    ps_parser_to_int,
    ps_parser_to_fixed,
    ps_parser_to_bytes,
    ps_parser_to_coord_array,
    ps_parser_to_fixed_array,
    ps_parser_to_token,
    ps_parser_to_token_array,
    ps_parser_load_field,
    ps_parser_load_field_table,
};

// ---------------------------------------------------------------------------------------------
// PS tables

GH_Error ps_table_new(PS_Table table, int32_t count, GH_Memory memory) noexcept {
    // Allocates just the two index arrays; the block comes with the first ps_table_add that has
    // bytes to store. count fixes the range of valid indices. num_elems starts at 0, and
    // ps_table_add leaves it alone.
    table->memory = memory;
    GH_Error error = 0;
    table->elements = gh_new_array<uint8_t*>(memory, count, &error);
    if (!error) table->lengths = gh_new_array<size_t>(memory, count, &error);
    if (error) {
        gh_free_ptr(memory, table->elements);
        table->lengths = nullptr;
        return error;
    }
    table->max_elems = count;
    // The marker that ps_table_release looks for; it is set once both arrays exist.
    table->init = kPsTableLive;
    table->num_elems = 0;
    table->block = nullptr;
    table->capacity = 0;
    table->cursor = 0;
    table->funcs = ps_table_funcs;
    return 0;
}

namespace {

// Moves the block to a new one of new_capacity bytes (at least cursor); element pointers are
// rebased from their offsets in the old block.
GH_Error relocate_block(PS_Table table, ptrdiff_t new_capacity, bool zeroed) noexcept {
    GH_Error error = 0;
    auto* block =
        static_cast<uint8_t*>(zeroed ? gh_mem_alloc(table->memory, new_capacity, &error)
                                     : gh_mem_qalloc(table->memory, new_capacity, &error));
    // Nothing has been changed yet, so the table stays usable with its old block.
    if (error) return error;
    uint8_t* const old = table->block;
    if (old) std::memcpy(block, old, static_cast<size_t>(table->cursor));
    // Goes through all slots, since elements may be added in any index order; null marks an unused
    // one. An element at old + 100 moves to block + 100. This needs the old address, so it runs
    // before the free.
    for (int32_t i = 0; i < table->max_elems; ++i) {
        if (table->elements[i]) table->elements[i] = block + (table->elements[i] - old);
    }
    gh_mem_free(table->memory, old);
    table->block = block;
    table->capacity = new_capacity;
    return 0;
}

}  // namespace

// Copies the bytes to the end of the block and records them under index. Growth moves the block,
// so element pointers that callers saved earlier go stale. Adding to an index again points it at
// the new bytes; the old ones stay in the block.
GH_Error ps_table_add(PS_Table table, int32_t index, const void* object,
                      ptrdiff_t length) noexcept {
    if (index < 0 || index >= table->max_elems || length < 0) return GH_Err_Invalid_Argument;
    // Tested by subtraction, because cursor + length could itself overflow.
    if (length > PTRDIFF_MAX - table->cursor) return GH_Err_Out_Of_Memory;
    const ptrdiff_t needed = table->cursor + length;
    if (needed > table->capacity) {
        // The source may be an earlier element of this table: remember its offset, since
        // the old block is freed by the growth.
        const auto obj = reinterpret_cast<uintptr_t>(object);
        const auto base = reinterpret_cast<uintptr_t>(table->block);
        ptrdiff_t in_block = -1;
        // Compared as integers, since object may belong to an unrelated allocation, and ordering
        // such raw pointers has no defined result.
        if (table->block && obj >= base && obj - base < static_cast<uintptr_t>(table->capacity))
            in_block = static_cast<ptrdiff_t>(obj - base);

        ptrdiff_t capacity = table->capacity;
        // Adding 3000 bytes to an empty table steps through 0, 1024, 2048 and 3072. Above half of
        // the type's range it takes the exact need, so the sum cannot overflow.
        while (capacity < needed) {
            // A quarter more plus one byte, rounded up to 1 KB.
            capacity = capacity > PTRDIFF_MAX / 2
                           ? needed
                           : (capacity + capacity / 4 + 1024) & ~ptrdiff_t{1023};
        }
        const GH_Error error = relocate_block(table, capacity, true);
        if (error) return error;
        if (in_block >= 0) object = table->block + in_block;
    }
    uint8_t* const dest = table->block + table->cursor;
    table->elements[index] = dest;
    table->lengths[index] = static_cast<size_t>(length);
    // An empty element may come while the block is still null; its slot then stays null and
    // nothing is copied.
    if (length > 0) std::memcpy(dest, object, static_cast<size_t>(length));
    table->cursor += length;
    return 0;
}

// Trims the block to the bytes in use. It moves, so element pointers must be read again
// afterwards. Zeroing is not asked for, because the copy fills the new block completely.
void ps_table_done(PS_Table table) noexcept {
    if (!table->block || table->capacity == table->cursor) return;
    // A failed shrink keeps the larger block.
    relocate_block(table, table->cursor, false);
}

void ps_table_release(PS_Table table) noexcept {
    // The marker is cleared at the end, so a second release does nothing.
    if (table->init != kPsTableLive) return;
    gh_free_ptr(table->memory, table->block);
    gh_free_ptr(table->memory, table->elements);
    gh_free_ptr(table->memory, table->lengths);
    table->init = 0;
}

const PS_Table_Funcs ps_table_funcs = {ps_table_new, ps_table_done, ps_table_add, ps_table_release};
