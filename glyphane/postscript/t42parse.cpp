// Type 42 font program reading: the header, the top-level dictionary with its FontDirectory
// test, the encoding, the CharStrings names and TrueType indices, and the sfnts strings
// assembled into one TrueType image.
#include <algorithm>
#include <cstring>

#include "postscript/psconv.h"
#include "postscript/t42types.h"

namespace {

// Owns base_dict when in_memory is false, and parser_done then frees it. When in_memory is true
// the pointer borrows the stream's bytes, which have to stay valid until parsing ends.
struct T42_ParserRec {
    PS_ParserRec root;
    GH_Stream stream;
    uint8_t* base_dict;  // the whole file
    size_t base_len;
    bool in_memory;  // base_dict points into the stream's memory
};

// Collects what the keyword callbacks read until T42_Open_Font hands it to the face. The record is
// zeroed before use, so a CharStrings table that was never created can be told from a live one.
// Entry i of glyph_names and entry i of charstrings belong to the same glyph, so the two must
// change together.
struct T42_LoaderRec {
    T42_ParserRec parser;
    int32_t num_chars;
    PS_TableRec encoding_table;
    int32_t num_glyphs;
    PS_TableRec glyph_names;
    PS_TableRec charstrings;
    PS_TableRec swap_table;
};
typedef T42_LoaderRec* T42_Loader;

// Progress of the sfnts image: first the 12-byte offset table is incomplete, then the table
// directory is, then the final size is known and table data follows. The state moves forward only,
// and a string may end in the middle of a stage.
enum T42_Load_Status { BEFORE_START, BEFORE_TABLE_DIR, OTHER_TABLES };

// The cast depends on root sitting at the very start of the Type 42 face record, because
// load_keyword passes &face->root to the callbacks.
T42_Face t42(GH_Face face) noexcept {
    return reinterpret_cast<T42_Face>(face);
}

PS_ParserRec* parser_of(void* loader) noexcept {
    return &static_cast<T42_Loader>(loader)->parser.root;
}

// Tests a prefix, not a whole word: "def" also matches the start of "define", so a caller that
// needs the word alone checks the byte after it. cur must not lie beyond limit, or the unsigned
// difference would become huge.
bool starts_with(const uint8_t* cur, const uint8_t* limit, const char* word) noexcept {
    const size_t len = std::strlen(word);
    return static_cast<size_t>(limit - cur) >= len && std::memcmp(cur, word, len) == 0;
}

bool is_digit(uint8_t c) noexcept {
    return c >= '0' && c <= '9';
}

// Stores the text with a terminating zero. The length passed is one more than the text, which
// reserves the last byte for the zero written afterwards; the name "A" has len 1 and takes two
// bytes.
GH_Error add_text(PS_Table table, int32_t index, const uint8_t* text, size_t len) noexcept {
    GH_Error error = ps_table_add(table, index, text, static_cast<ptrdiff_t>(len + 1));
    if (!error) table->elements[index][len] = 0;
    return error;
}

GH_Error parser_new(T42_ParserRec* parser, GH_Stream stream, GH_Memory memory) noexcept {
    // Set up with no text first, so that parser_done finds a memory manager in root even when one
    // of the steps below fails.
    ps_parser_init(&parser->root, nullptr, nullptr, memory);
    parser->stream = stream;
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (error) return error;
    // The signature is 17 characters long and is compared without a terminator. A file too short
    // to fill the buffer is reported as an unknown format, just like a mismatch.
    uint8_t header[17];
    if (GH_Stream_Read(stream, header, sizeof header) != 0 ||
        std::memcmp(header, "%!PS-TrueTypeFont", sizeof header) != 0)
        return GH_Err_Unknown_File_Format;
    if ((error = GH_Stream_Seek(stream, 0)) != 0) return error;
    const uint32_t size = stream->size;
    // Later code keeps plain pointers into one contiguous text, so the whole file must be in
    // memory. A stream with no read function already is, and is used in place; otherwise the file
    // is copied into a buffer of its own.
    if (!stream->read) {
        parser->base_dict = stream->base + stream->pos;
        parser->in_memory = true;
        error = GH_Stream_Skip(stream, static_cast<int32_t>(size));
    } else {
        parser->base_dict = static_cast<uint8_t*>(gh_mem_qalloc(memory, size, &error));
        if (!error) error = GH_Stream_Read(stream, parser->base_dict, size);
    }
    // T42_Open_Font calls parser_done after a failure too. Clearing base_dict here keeps the
    // buffer from being freed twice.
    if (error) {
        if (!parser->in_memory) gh_free_ptr(memory, parser->base_dict);
        parser->base_dict = nullptr;
        return error;
    }
    parser->base_len = size;
    ps_parser_init(&parser->root, parser->base_dict, parser->base_dict + size, memory);
    return 0;
}

void parser_done(T42_ParserRec* parser) noexcept {
    // The buffer is freed before ps_parser_done because the memory manager is taken from root.
    if (!parser->in_memory) gh_free_ptr(parser->root.memory, parser->base_dict);
    parser->base_dict = nullptr;
    ps_parser_done(&parser->root);
}

// ---------------------------------------------------------------------------------------------
// Keyword callbacks

void t42_parse_font_matrix(GH_Face gface, void* loader) {
    PS_ParserRec* parser = parser_of(loader);
    T1_Font font = &t42(gface)->type1;
    GH_Fixed m[6] = {};
    if (ps_parser_to_fixed_array(parser, 6, m, 3) < 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    // Scales the matrix so that its fourth entry becomes 1.0 in 16.16 form. With m[0] and m[3]
    // both at 1000.0, each ends up as 0x10000. A zero is left alone, since it cannot be divided
    // by.
    const GH_Fixed s = m[3] < 0 ? -m[3] : m[3];
    if (s != 0x10000 && s != 0) {
        for (int i : {0, 1, 2, 4, 5}) m[i] = GH_DivFix(m[i], s);
        m[3] = 0x10000;
    }
    // The two middle entries change places because PostScript lists the matrix in a different
    // order from the record. The offsets lose their 16 fraction bits and are rounded down to whole
    // units.
    font->font_matrix = {m[0], m[2], m[1], m[3]};
    font->font_offset = {m[4] >> 16, m[5] >> 16};
}

void t42_parse_encoding(GH_Face gface, void* vloader) {
    auto* loader = static_cast<T42_Loader>(vloader);
    PS_ParserRec* parser = &loader->parser.root;
    T1_Font font = &t42(gface)->type1;
    GH_Memory memory = parser->memory;
    ps_parser_skip_spaces(parser);
    uint8_t* cur = parser->cursor;
    uint8_t* const limit = parser->limit;
    if (cur >= limit) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    // Two array forms are read here. "256 array dup 65 /A put def" names each code explicitly,
    // while "[/.notdef /A]" gives codes by position, starting at 0 and with room for 256 names.
    if (is_digit(*cur) || *cur == '[') {
        const bool only_names = *cur == '[';
        int32_t count = 256;
        if (only_names) {
            ++parser->cursor;
        } else {
            count = ps_parser_to_int(parser);
        }
        ps_parser_skip_spaces(parser);
        if (parser->cursor >= limit) return;
        // Every slot is filled below: a count beyond what the file could describe is refused.
        if (count < 0 || static_cast<size_t>(count) > loader->parser.base_len) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        // A second encoding array replaces the first.
        loader->num_chars = count;
        GH_Error error = t1_reset_encoding(memory, font, &loader->encoding_table, count);
        if (error) {
            parser->error = error;
            return;
        }
        // Counts the names accepted so far, and in the bracket form is also the code of the next
        // name.
        int32_t stored = 0;
        while (parser->cursor < limit) {
            cur = parser->cursor;
            // The space after "def" is required so that a longer word starting with these letters
            // does not end the array.
            if (starts_with(cur, limit, "def") && cur + 3 < limit && ps_is_space(cur[3])) {
                parser->cursor = cur + 3;
                break;
            }
            if (*cur == ']') {
                parser->cursor = cur + 1;
                break;
            }
            // In the numbered form a number with no name after it is merely consumed. In "0 1 255
            // {1 index exch /.notdef put} for" none of the three numbers is followed by a slash,
            // and the procedure is skipped as one token, so its /.notdef is not taken for an
            // entry.
            if (is_digit(*cur) || only_names) {
                int32_t code = stored;
                if (!only_names) {
                    code = ps_parser_to_int(parser);
                    ps_parser_skip_spaces(parser);
                }
                cur = parser->cursor;
                if (cur + 2 < limit && *cur == '/' && stored < count) {
                    ++cur;
                    parser->cursor = cur;
                    ps_parser_skip_PS_token(parser);
                    if (parser->error) return;
                    const auto len = static_cast<size_t>(parser->cursor - cur);
                    parser->error = add_text(&loader->encoding_table, code, cur, len);
                    if (parser->error) return;
                    ++stored;
                } else if (only_names) {
                    // The bracket form accepts nothing but names, and a 257th name also ends up
                    // here. The numbered form instead passes over entries once count names are
                    // stored.
                    parser->error = GH_Err_Unknown_File_Format;
                    return;
                }
            } else {
                ps_parser_skip_PS_token(parser);
                if (parser->error) return;
            }
            ps_parser_skip_spaces(parser);
        }
        font->encoding_type = T1_ENCODING_TYPE_ARRAY;
        return;
    }
    // The cursor stays on the encoding name, and parse_dict later steps over it as an ordinary
    // token. Each length test asks for at least two bytes after the name: StandardEncoding has 16
    // letters, so more than 17 bytes must remain.
    const ptrdiff_t rest = limit - cur;
    if (rest > 17 && starts_with(cur, limit, "StandardEncoding"))
        font->encoding_type = T1_ENCODING_TYPE_STANDARD;
    else if (rest > 15 && starts_with(cur, limit, "ExpertEncoding"))
        font->encoding_type = T1_ENCODING_TYPE_EXPERT;
    else if (rest > 18 && starts_with(cur, limit, "ISOLatin1Encoding"))
        font->encoding_type = T1_ENCODING_TYPE_ISOLATIN1;
    else
        parser->error = GH_Err_Invalid_File_Format;
}

// The glyph count of a CharStrings value: a number, or the names of a << >> dictionary.
bool charstrings_count(PS_ParserRec* parser, int32_t* count) noexcept {
    uint8_t* const limit = parser->limit;
    // The cursor must be before limit on entry, because it is read at once. After a number it
    // rests behind the number; after a dictionary it is put back on the first entry.
    if (is_digit(*parser->cursor)) {
        *count = ps_parser_to_int(parser);
        return !parser->error;
    }
    if (*parser->cursor != '<') {
        parser->error = GH_Err_Invalid_File_Format;
        return false;
    }
    ps_parser_skip_PS_token(parser);
    if (parser->error) return false;
    ps_parser_skip_spaces(parser);
    uint8_t* const first = parser->cursor;
    // Counts the tokens that start with a slash up to the closing bracket. "<< /.notdef 0 /A 1 >>"
    // gives 2, as the indices do not start with one. Reaching the end of the text first is an
    // error.
    int32_t n = 0;
    for (;;) {
        if (parser->cursor >= limit) {
            parser->error = GH_Err_Invalid_File_Format;
            return false;
        }
        const uint8_t c = *parser->cursor;
        if (c == '>') break;
        if (c == '/') ++n;
        ps_parser_skip_PS_token(parser);
        if (parser->error) return false;
        ps_parser_skip_spaces(parser);
    }
    *count = n;
    // Goes back so that t42_parse_charstrings can walk the same entries again and store them.
    parser->cursor = first;
    return true;
}

// Moves the .notdef glyph to index 0, exchanging it with glyph 0's name and code.
GH_Error swap_notdef(T42_Loader loader, int32_t notdef) noexcept {
    // All four entries are copied aside before any is overwritten. With names A and .notdef, codes
    // 36 and 0, and notdef at 1, swap holds A, 36, .notdef, 0; the second loop writes the first
    // pair to index 1 and the other pair to index 0. The lengths include the terminator, so the
    // strings stay terminated.
    PS_Table names = &loader->glyph_names;
    PS_Table codes = &loader->charstrings;
    PS_Table swap = &loader->swap_table;
    const int32_t from[4] = {0, 0, notdef, notdef};
    PS_Table tables[4] = {names, codes, names, codes};
    GH_Error error = 0;
    for (int i = 0; !error && i < 4; ++i)
        error = ps_table_add(swap, i, tables[i]->elements[from[i]],
                             static_cast<ptrdiff_t>(tables[i]->lengths[from[i]]));
    const int32_t to[4] = {notdef, notdef, 0, 0};
    for (int i = 0; !error && i < 4; ++i)
        error = ps_table_add(tables[i], to[i], swap->elements[i],
                             static_cast<ptrdiff_t>(swap->lengths[i]));
    return error;
}

void t42_parse_charstrings(GH_Face, void* vloader) {
    auto* loader = static_cast<T42_Loader>(vloader);
    PS_ParserRec* parser = &loader->parser.root;
    GH_Memory memory = parser->memory;
    uint8_t* const limit = parser->limit;
    ps_parser_skip_spaces(parser);
    if (parser->cursor >= limit) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    int32_t count = 0;
    if (!charstrings_count(parser, &count)) return;
    ps_parser_skip_spaces(parser);
    // Every entry takes a few bytes of the file.
    if (parser->cursor >= limit || count < 0 ||
        static_cast<size_t>(count) > loader->parser.base_len) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    // A second CharStrings replaces the first.
    ps_table_release(&loader->charstrings);
    ps_table_release(&loader->glyph_names);
    ps_table_release(&loader->swap_table);
    GH_Error error = ps_table_new(&loader->charstrings, count, memory);
    if (!error) error = ps_table_new(&loader->glyph_names, count, memory);
    if (!error) error = ps_table_new(&loader->swap_table, 4, memory);
    if (error) {
        parser->error = error;
        return;
    }
    int32_t n = 0;
    // Stays -1 until the name is seen. If .notdef occurs more than once, the last one is
    // remembered.
    int32_t notdef = -1;
    // The declared count is an upper limit, not a promise: a closing bracket or "end" stops the
    // loop earlier. Tokens that are not names, such as "dict", "dup", "begin" and "def", are
    // passed over without using up an index.
    while (n < count) {
        ps_parser_skip_spaces(parser);
        uint8_t* cur = parser->cursor;
        if (cur >= limit || *cur == '>') break;
        if (limit - cur > 3 && starts_with(cur, limit, "end") && ps_is_space(cur[3])) break;
        ps_parser_skip_PS_token(parser);
        if (parser->error) return;
        if (*cur != '/') continue;
        if (cur + 1 >= limit) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        ++cur;
        const auto len = static_cast<size_t>(parser->cursor - cur);
        if ((error = add_text(&loader->glyph_names, n, cur, len)) != 0) {
            parser->error = error;
            return;
        }
        if (len == 7 && std::memcmp(cur, ".notdef", 7) == 0) notdef = n;
        ps_parser_skip_spaces(parser);
        // The TrueType index is kept as text, and the conversion serves only to move the cursor
        // past it. For "/A 36 def" the stored entry is the string "36".
        uint8_t* const code = parser->cursor;
        (void)ps_parser_to_int(parser);
        if (parser->cursor >= limit) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        if ((error = add_text(&loader->charstrings, n, code,
                              static_cast<size_t>(parser->cursor - code))) != 0) {
            parser->error = error;
            return;
        }
        ++n;
    }
    // The number of glyphs actually found, which may be lower than the declared count.
    loader->num_glyphs = n;
    // A font without .notdef is refused. This also catches an empty dictionary, so elements[0] is
    // read below only when at least one glyph was stored.
    if (notdef < 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    const char* first = reinterpret_cast<const char*>(loader->glyph_names.elements[0]);
    if (std::strcmp(first, ".notdef") != 0) parser->error = swap_notdef(loader, notdef);
}

// The size of the offset table and table directory that start the image.
uint64_t directory_size(const uint8_t* image) noexcept {
    // Bytes 4 and 5 hold the big-endian number of tables. The offset table takes 12 bytes and each
    // directory entry 16, so nine tables give 12 + 16 * 9 = 156. At least the first six bytes of
    // the image must be filled in before the call.
    return 12 + 16 * ((uint64_t{image[4]} << 8) | image[5]);
}

// Copies a string of the sfnts array into the image, growing the image as its table directory
// tells. The image may not be larger than the file that carries it.
GH_Error add_sfnts_bytes(T42_Face face, T42_Load_Status* status, uint32_t* count,
                         const uint8_t* data, size_t len, size_t file_size) noexcept {
    GH_Memory memory = face->root.memory;
    uint64_t dir_size = 0;
    // The directory size is not kept between strings, so it is worked out again once the offset
    // table is known to be complete.
    if (*status != BEFORE_START) dir_size = directory_size(face->ttf_data);
    // One string can span several stages. A first string of 20 bytes puts 12 into the offset
    // table, and the next pass hands the other 8 to the directory stage.
    for (size_t i = 0; i < len;) {
        if (*status == BEFORE_START) {
            const size_t take = std::min<size_t>(len - i, 12 - *count);
            std::memcpy(face->ttf_data + *count, data + i, take);
            i += take;
            *count += static_cast<uint32_t>(take);
            if (*count < 12) continue;
            dir_size = directory_size(face->ttf_data);
            // Checked before the buffer grows, so the table count read from the font cannot ask
            // for more memory than the file's own size.
            if (dir_size > file_size) return GH_Err_Invalid_File_Format;
            GH_Error error =
                gh_renew_array(memory, &face->ttf_data, 12, static_cast<ptrdiff_t>(dir_size));
            if (error) return error;
            *status = BEFORE_TABLE_DIR;
            face->ttf_size = static_cast<uint32_t>(dir_size);
        } else if (*status == BEFORE_TABLE_DIR) {
            const size_t take = std::min<size_t>(len - i, dir_size - *count);
            std::memcpy(face->ttf_data + *count, data + i, take);
            i += take;
            *count += static_cast<uint32_t>(take);
            if (*count < dir_size) continue;
            // The final size is the directory plus each table length rounded up to a multiple of
            // four; the length is the last four bytes of an entry. Two tables of 5 and 8 bytes
            // give 44 + 8 + 8 = 60. The sum is 64 bits wide because lengths close to the 32-bit
            // limit would wrap a narrower one.
            uint64_t total = dir_size;
            for (uint64_t e = 12; e < dir_size; e += 16) {
                const uint8_t* p = face->ttf_data + e + 12;
                const uint32_t length =
                    (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
                total += (uint64_t{length} + 3) & ~uint64_t{3};
            }
            if (total > file_size) return GH_Err_Invalid_File_Format;
            GH_Error error =
                gh_renew_array(memory, &face->ttf_data, static_cast<ptrdiff_t>(dir_size),
                               static_cast<ptrdiff_t>(total + 1));
            if (error) return error;
            // From here on ttf_size is the bound for all further copying. It leaves out the one
            // extra byte that was allocated.
            face->ttf_size = static_cast<uint32_t>(total);
            *status = OTHER_TABLES;
        } else {
            // The subtraction cannot wrap: this stage starts with *count equal to the directory
            // size, which the total includes, and each later addition has passed this test.
            if (len - i > face->ttf_size - *count) return GH_Err_Invalid_File_Format;
            std::memcpy(face->ttf_data + *count, data + i, len - i);
            *count += static_cast<uint32_t>(len - i);
            i = len;
        }
    }
    return 0;
}

void t42_parse_sfnts(GH_Face gface, void* vloader) {
    auto* loader = static_cast<T42_Loader>(vloader);
    PS_ParserRec* parser = &loader->parser.root;
    T42_Face face = t42(gface);
    GH_Memory memory = parser->memory;
    uint8_t* const limit = parser->limit;
    const size_t file_size = loader->parser.base_len;
    ps_parser_skip_spaces(parser);
    if (parser->cursor >= limit || *parser->cursor != '[') {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    ++parser->cursor;
    ps_parser_skip_spaces(parser);
    T42_Load_Status status = BEFORE_START;
    // Bytes of the image stored so far. Together with status it carries the position from one
    // string to the next.
    uint32_t count = 0;
    uint8_t* hex = nullptr;
    size_t hex_size = 0;
    // Cleared by the first hexadecimal string, after which a binary string is rejected.
    // Hexadecimal strings may still follow binary ones.
    bool allow_binary = true;
    GH_Error error = GH_Err_Invalid_File_Format;  // when the text ends before ']'
    while (parser->cursor < limit) {
        uint8_t* cur = parser->cursor;
        const uint8_t* string = nullptr;
        size_t len = 0;
        if (*cur == ']') {
            parser->cursor = cur + 1;
            error = 0;
            break;
        }
        if (*cur == '<') {
            allow_binary = false;
            ps_parser_skip_PS_token(parser);
            if ((error = parser->error) != 0) break;
            // Upper bound for the decoded size: the token without its two angle brackets, halved
            // and rounded up. "<0A1B2>" is 7 characters long and needs (7 - 2 + 1) / 2 = 3 bytes.
            // Spaces inside the string only make the estimate larger; the real size comes back in
            // len.
            const auto need = static_cast<size_t>(parser->cursor - cur - 2 + 1) / 2;
            if (need > hex_size) {
                if ((error = gh_renew_array(memory, &hex, static_cast<ptrdiff_t>(hex_size),
                                            static_cast<ptrdiff_t>(need))) != 0)
                    break;
                hex_size = need;
            }
            // The token was skipped just to measure it, so the cursor returns to its start for
            // decoding.
            parser->cursor = cur;
            if ((error = ps_parser_to_bytes(parser, hex, need, &len, true)) != 0) break;
            string = hex;
        } else if (is_digit(*cur)) {
            error = GH_Err_Invalid_File_Format;
            if (!allow_binary) break;
            const int32_t size = ps_parser_to_int(parser);
            if (size < 0) break;
            ps_parser_skip_PS_token(parser);  // RD or -|
            if ((error = parser->error) != 0) break;
            error = GH_Err_Invalid_File_Format;
            // One separator byte stands between the RD token and the raw data, hence the + 1 here
            // and in the bound: a size of 100 needs 101 bytes from the cursor. The data is jumped
            // over rather than tokenized, since it can contain bracket or delimiter values.
            string = parser->cursor + 1;
            if (limit - parser->cursor < static_cast<ptrdiff_t>(size) + 1) break;
            parser->cursor += static_cast<ptrdiff_t>(size) + 1;
            len = static_cast<size_t>(size);
        } else {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        // An odd length ending in zero is taken as data plus one filler, so 5 bytes become 4. An
        // odd string ending in another value is kept whole.
        if ((len & 1) && string[len - 1] == 0) --len;  // a pad byte
        if (len == 0) {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        if ((error = add_sfnts_bytes(face, &status, &count, string, len, file_size)) != 0) break;
        // Set back to failure after each good string, so that leaving the loop at the end of the
        // text is an error and only ']' clears it.
        error = GH_Err_Invalid_File_Format;
        ps_parser_skip_spaces(parser);
    }
    // Every way out of the loop passes here, so the decoding buffer is freed once, whatever the
    // result.
    gh_free_ptr(memory, hex);
    parser->error = error;
}

// ---------------------------------------------------------------------------------------------
// Keyword table and dictionary

#define T42_FIELD(name, loc, type, rec, member)                                 \
    {                                                                           \
        name, loc, type, nullptr, static_cast<uint32_t>(offsetof(rec, member)), \
            static_cast<uint8_t>(sizeof(rec::member)), 0, 0, 0                  \
    }
#define T42_CALLBACK(name, reader) \
    { name, T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_CALLBACK, reader, 0, 0, 0, 0, 0 }

constexpr T1_FieldLocation kInfo = T1_FIELD_LOCATION_FONT_INFO;
constexpr T1_FieldLocation kDict = T1_FIELD_LOCATION_FONT_DICT;

// The search stops at the entry with a null name. Each offset is relative to the record that
// load_keyword picks for the location, so the location and record type of a row must agree.
// FontBBox has offset 0 because its pointer already addresses the box itself.
const T1_FieldRec t42_keywords[] = {
    T42_FIELD("version", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, version),
    T42_FIELD("Notice", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, notice),
    T42_FIELD("FullName", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, full_name),
    T42_FIELD("FamilyName", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, family_name),
    T42_FIELD("Weight", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, weight),
    T42_FIELD("ItalicAngle", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec, italic_angle),
    T42_FIELD("isFixedPitch", kInfo, T1_FIELD_TYPE_BOOL, PS_FontInfoRec, is_fixed_pitch),
    T42_FIELD("UnderlinePosition", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec,
              underline_position),
    T42_FIELD("UnderlineThickness", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec,
              underline_thickness),
    T42_FIELD("FSType", T1_FIELD_LOCATION_FONT_EXTRA, T1_FIELD_TYPE_INTEGER, PS_FontExtraRec,
              fs_type),
    T42_FIELD("FontName", kDict, T1_FIELD_TYPE_KEY, T1_FontRec, font_name),
    T42_FIELD("PaintType", kDict, T1_FIELD_TYPE_INTEGER, T1_FontRec, paint_type),
    T42_FIELD("FontType", kDict, T1_FIELD_TYPE_INTEGER, T1_FontRec, font_type),
    T42_FIELD("StrokeWidth", kDict, T1_FIELD_TYPE_FIXED, T1_FontRec, stroke_width),
    {"FontBBox", T1_FIELD_LOCATION_BBOX, T1_FIELD_TYPE_BBOX, nullptr, 0, 0, 0, 0, 0},
    T42_CALLBACK("FontMatrix", t42_parse_font_matrix),
    T42_CALLBACK("Encoding", t42_parse_encoding),
    T42_CALLBACK("CharStrings", t42_parse_charstrings),
    T42_CALLBACK("sfnts", t42_parse_sfnts),
    {nullptr, T1_FIELD_LOCATION_CID_INFO, T1_FIELD_TYPE_NONE, nullptr, 0, 0, 0, 0, 0},
};

#undef T42_FIELD
#undef T42_CALLBACK

GH_Error load_keyword(T42_Face face, T42_Loader loader, T1_Field field) noexcept {
    PS_ParserRec* parser = &loader->parser.root;
    if (field->type == T1_FIELD_TYPE_CALLBACK) {
        field->reader(&face->root, loader);
        return parser->error;
    }
    T1_Font font = &face->type1;
    // Starts with the font dictionary, which suits the locations not listed in the switch. The
    // field loader gets the base of the record and adds the offset from the table.
    void* object = font;
    switch (field->location) {
        case T1_FIELD_LOCATION_FONT_INFO:
            object = &font->font_info;
            break;
        case T1_FIELD_LOCATION_FONT_EXTRA:
            object = &font->font_extra;
            break;
        case T1_FIELD_LOCATION_BBOX:
            object = &font->font_bbox;
            break;
        default:
            break;
    }
    if (field->type == T1_FIELD_TYPE_INTEGER_ARRAY || field->type == T1_FIELD_TYPE_FIXED_ARRAY)
        return ps_parser_load_field_table(parser, field, &object, 0, nullptr);
    return ps_parser_load_field(parser, field, &object, 0, nullptr);
}

// After "FontDirectory": skips to "known" and the procedure that follows it (the branch taken
// when the font is already defined), and enters the other branch, so the dictionary inside it
// is read (its closing brace is stepped over by the dictionary loop).
void skip_font_directory_test(PS_ParserRec* parser) noexcept {
    uint8_t* const limit = parser->limit;
    parser->cursor += 13;
    ps_parser_skip_spaces(parser);
    // Where reading resumes if no "known" followed by a procedure is found: right after
    // FontDirectory, as if the word had been an ordinary token.
    uint8_t* resume = parser->cursor;
    bool skipped = false;
    while (parser->cursor < limit) {
        uint8_t* cur = parser->cursor;
        if (*cur == 'k' && limit - cur > 5 && std::memcmp(cur, "known", 5) == 0) {
            parser->cursor = cur + 5;
            T1_TokenRec token;
            ps_parser_to_token(parser, &token);
            // A procedure in braces is reported as an array token. In "/F known {/F findfont}
            // {...} ifelse", resume moves behind the first pair of braces.
            if (token.type == T1_TOKEN_TYPE_ARRAY) {
                resume = parser->cursor;
                skipped = true;
            }
            break;
        }
        ps_parser_skip_PS_token(parser);
        if (parser->error || parser->cursor == cur) break;
        ps_parser_skip_spaces(parser);
    }
    // The search only looks ahead, so an error met on the way must not end the load; the cursor
    // goes back to resume in any case.
    parser->error = 0;
    parser->cursor = resume;
    ps_parser_skip_spaces(parser);
    // Stepping over the brace matters because parse_dict would otherwise skip the whole procedure
    // as one token and miss the keywords in it.
    if (skipped && parser->cursor < limit && *parser->cursor == '{') ++parser->cursor;
}

GH_Error parse_dict(T42_Face face, T42_Loader loader) noexcept {
    PS_ParserRec* parser = &loader->parser.root;
    uint8_t* const limit = parser->limit;
    parser->cursor = parser->base;
    parser->error = 0;
    ps_parser_skip_spaces(parser);
    while (parser->cursor < limit) {
        uint8_t* cur = parser->cursor;
        if (*cur == 'F' && limit - cur > 25 && std::memcmp(cur, "FontDirectory", 13) == 0) {
            skip_font_directory_test(parser);
        } else if (*cur == '}') {
            ++parser->cursor;
        } else if (*cur == '/' && limit - cur > 2) {
            // The slash is dropped so that the name can be compared with the table directly. For
            // an unknown name the cursor stays behind it, and its value is passed over by later
            // rounds of the loop.
            ++cur;
            parser->cursor = cur;
            ps_parser_skip_PS_token(parser);
            if (parser->error) return parser->error;
            const auto len = static_cast<size_t>(parser->cursor - cur);
            // The longest keyword, UnderlineThickness, has 18 letters, so longer names can skip
            // the search. A name that ends the text has no value to read.
            if (len > 0 && len < 22 && parser->cursor < limit) {
                for (T1_Field field = t42_keywords; field->ident; ++field) {
                    if (field->ident[0] != cur[0] || std::strlen(field->ident) != len ||
                        std::memcmp(field->ident, cur, len) != 0)
                        continue;
                    GH_Error error = load_keyword(face, loader, field);
                    if (error) return error;
                    break;
                }
            }
        } else {
            ps_parser_skip_PS_token(parser);
            if (parser->error) return parser->error;
            // Guarantees progress when the tokenizer does not move, which would otherwise loop
            // forever.
            if (parser->cursor == cur) ++parser->cursor;
        }
        ps_parser_skip_spaces(parser);
    }
    return parser->error;
}

}  // namespace

// Reads the font into the face. The working tables and the file buffer are released before
// returning, but what has already been stored in the face stays there after a failure, and
// T42_Done_Font is what frees it.
GH_Error T42_Open_Font(T42_Face face) noexcept {
    T42_LoaderRec loader;
    std::memset(static_cast<void*>(&loader), 0, sizeof loader);
    GH_Memory memory = face->root.memory;
    T1_Font font = &face->type1;
    GH_Error error = 0;
    // Room for the offset table alone. add_sfnts_bytes fills these 12 bytes first and learns from
    // them how far to grow the buffer.
    face->ttf_data = static_cast<uint8_t*>(gh_mem_alloc(memory, 12, &error));
    if (error) return error;

    T42_ParserRec* parser = &loader.parser;
    error = parser_new(parser, face->root.stream, memory);
    if (!error) error = parse_dict(face, &loader);
    if (!error && font->font_type != 42) error = GH_Err_Unknown_File_Format;
    if (!error) {
        font->num_glyphs = loader.num_glyphs;
        // The table is live only if a CharStrings entry was read, so a font without one is
        // refused.
        if (loader.charstrings.init != kPsTableLive) {
            error = GH_Err_Invalid_File_Format;
        } else {
            t1_take_table(&loader.charstrings, &font->charstrings_block, &font->charstrings,
                          &font->charstrings_len);
            uint8_t** names = nullptr;
            t1_take_table(&loader.glyph_names, &font->glyph_names_block, &names, nullptr);
            font->glyph_names = reinterpret_cast<char**>(names);
            // Done last because Encoding may come before CharStrings in the file: the names can be
            // matched to glyphs only when both have been read and the glyph names are in the font.
            if (font->encoding_type == T1_ENCODING_TYPE_ARRAY)
                t1_resolve_encoding(font, loader.encoding_table, loader.num_chars);
        }
    }
    ps_table_release(&loader.encoding_table);
    ps_table_release(&loader.charstrings);
    ps_table_release(&loader.glyph_names);
    ps_table_release(&loader.swap_table);
    parser_done(parser);
    return error;
}

void T42_Done_Font(T42_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    T1_Font font = &face->type1;
    PS_FontInfoRec& info = font->font_info;
    gh_free_ptr(memory, info.version);
    gh_free_ptr(memory, info.notice);
    gh_free_ptr(memory, info.full_name);
    gh_free_ptr(memory, info.family_name);
    gh_free_ptr(memory, info.weight);
    // The glyph strings lie inside the two blocks and are freed with them. The arrays freed beside
    // the blocks hold only pointers and lengths, so no entry is freed on its own.
    gh_free_ptr(memory, font->charstrings_len);
    gh_free_ptr(memory, font->charstrings);
    gh_free_ptr(memory, font->glyph_names);
    gh_free_ptr(memory, font->charstrings_block);
    gh_free_ptr(memory, font->glyph_names_block);
    gh_free_ptr(memory, font->encoding.char_index);
    gh_free_ptr(memory, font->encoding.char_name);
    gh_free_ptr(memory, font->font_name);
    gh_free_ptr(memory, face->ttf_data);
}
