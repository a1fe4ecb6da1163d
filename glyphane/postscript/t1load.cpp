// Type 1 font file reading: PFB segments and PFA text, the eexec section, the font and Private
// dictionaries, and the glyph tables (encoding, subroutines, charstrings).
#include "postscript/t1load.h"

#include <cstring>

#include "postscript/psconv.h"

namespace {

// PFB segment tags as GH_Stream_ReadUShort yields them: a marker byte 0x80, then the segment kind.
// The segment length after the tag is read little-endian.
constexpr uint16_t kPfbText = 0x8001;
constexpr uint16_t kPfbBinary = 0x8002;

// The glyph 0 333 hsbw endchar, given to fonts without .notdef.
constexpr uint8_t kNotdefCharstring[5] = {0x8B, 0xF7, 0xE1, 0x0D, 0x0E};

// State of one pass over the font file. The two flags in_memory and single_block decide who frees
// base_dict: it is released only when both are false, that is, when parser_new allocated it and it
// was not handed on as private_dict.
struct T1_ParserRec {
    PS_ParserRec root;
    GH_Stream stream;
    uint8_t* base_dict;  // clear-text part
    size_t base_len;
    // Owned by the parser in both cases, as a block of its own or as the former base block.
    uint8_t* private_dict;  // decrypted part
    size_t private_len;
    bool in_pfb;
    bool in_memory;     // base_dict points into the stream's memory
    // When set, base_dict has been nulled and private_dict holds the one allocation, so it is
    // freed once.
    bool single_block;  // the private part reuses the base block
};

// Working state that lives for one T1_Open_Face call. The keyword callbacks fill the tables, and
// the finished ones are moved into the font at the end. Entry n of glyph_names and entry n of
// charstrings describe the same glyph, and any reordering has to move both.
struct T1_LoaderRec {
    T1_ParserRec parser;
    // Slots in encoding_table, which is also the length given to the font's char_index and
    // char_name arrays.
    int32_t num_chars;
    PS_TableRec encoding_table;
    int32_t num_glyphs;
    PS_TableRec glyph_names;
    PS_TableRec charstrings;
    // Four scratch entries used while .notdef is moved to index 0: name and code of glyph 0, then
    // name and code of .notdef.
    PS_TableRec swap_table;
    // The array size declared by the font, after bounding, and not the number of entries actually
    // defined.
    int32_t num_subrs;
    PS_TableRec subrs;
    // Bits kPrivateSeen and kFontDirAfterPrivate. They carry over from the clear-text pass to the
    // private pass of parse_dict.
    uint32_t keywords_encountered;
};
typedef T1_LoaderRec* T1_Loader;

// From this bit on, parse_dict accepts the keywords marked for the Private dictionary instead of
// those for the font dictionary.
constexpr uint32_t kPrivateSeen = 1;
// Set when FontDirectory appears after Private. From then on parse_dict acts on CharStrings only,
// so a later set of entries cannot overwrite values already loaded.
constexpr uint32_t kFontDirAfterPrivate = 2;

// The loader is zeroed at the start, so a table counts as live only once ps_table_new has set it
// up. The Subrs and CharStrings callbacks use this to recognise a second definition.
bool is_live(const PS_TableRec& table) noexcept {
    return table.init == kPsTableLive;
}

// True when [cur, limit) starts with the token word: the word is followed by a delimiter or
// ends the part.
bool at_token(const uint8_t* cur, const uint8_t* limit, const char* word) noexcept {
    // Needs cur <= limit, as the difference is cast to an unsigned type. The length test comes
    // first, so memcmp stays inside the part.
    const size_t len = std::strlen(word);
    if (static_cast<size_t>(limit - cur) < len || std::memcmp(cur, word, len) != 0) return false;
    return cur + len == limit || ps_is_delimiter(cur[len]);
}

// A count of slots cut to what the rest of the text could hold (every entry takes a byte at
// least), but never below floor.
int32_t bounded_count(T1_Loader loader, int32_t count, int32_t floor) noexcept {
    const PS_ParserRec& p = loader->parser.root;
    const ptrdiff_t rest = p.limit - p.cursor;
    // With 500 bytes left, a declared count of 1000000 becomes 500 for floor 0 or 256. With 100
    // bytes left it becomes 100 for floor 0, but 256 for floor 256. This keeps a huge number in
    // the text from causing a huge allocation.
    const ptrdiff_t bound = rest > floor ? rest : floor;
    return count > bound ? static_cast<int32_t>(bound) : count;
}

// Adds length bytes as element index, with a NUL after them (the byte after the source is
// overwritten in the copy only).
GH_Error add_name(PS_Table table, int32_t index, const uint8_t* name, size_t len) noexcept {
    // One byte more than the name is copied to make room for the NUL, so the caller must make sure
    // that a byte follows the name in the source.
    GH_Error error = ps_table_add(table, index, name, static_cast<ptrdiff_t>(len + 1));
    if (!error) table->elements[index][len] = 0;
    return error;
}

// Adds an encrypted charstring or subroutine, decrypted and without its lenIV leading bytes.
GH_Error add_charstring(PS_Table table, int32_t index, const uint8_t* base, size_t size,
                        int32_t lenIV) noexcept {
    GH_Error error = ps_table_add(table, index, base, static_cast<ptrdiff_t>(size));
    // A negative lenIV means the data is not encrypted, so it stays as copied.
    if (error || lenIV < 0) return error;
    t1_decrypt(table->elements[index], static_cast<ptrdiff_t>(size), kT1CharstringSeed);
    // The element now points lenIV bytes into its stored copy and must never be freed on its own.
    // The caller must have checked size >= lenIV, or the length below would wrap. A 20-byte string
    // with lenIV 4 ends up with length 16.
    table->elements[index] += lenIV;
    table->lengths[index] -= static_cast<size_t>(lenIV);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Stream segments

GH_Error read_pfb_tag(GH_Stream stream, uint16_t* atag, uint32_t* asize) noexcept {
    *atag = 0;
    *asize = 0;
    GH_Error error = 0;
    const uint16_t tag = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    // Any other tag is no error: it leaves both outputs at 0 with two bytes consumed. Callers take
    // that as "no PFB segment" and seek back, or as the end of the binary segments.
    if (tag == kPfbText || tag == kPfbBinary) {
        *atag = tag;
        *asize = GH_Stream_ReadULongLE(stream, &error);
    }
    return error;
}

// Compares the start of the font text with header, after the segment header in a PFB and from the
// first byte otherwise. The length must not exceed the 16 bytes of buffer. Stream errors are
// returned as they are, and parser_new tries its second header only after a mismatch.
GH_Error check_type1_format(GH_Stream stream, const char* header, size_t length) noexcept {
    GH_Error error = GH_Stream_Seek(stream, 0);
    uint16_t tag;
    uint32_t size;
    if (!error) error = read_pfb_tag(stream, &tag, &size);
    if (!error && tag != kPfbText) error = GH_Stream_Seek(stream, 0);
    uint8_t buffer[16];
    if (!error) error = GH_Stream_Read(stream, buffer, static_cast<uint32_t>(length));
    if (error) return error;
    return std::memcmp(buffer, header, length) == 0 ? 0 : GH_Err_Unknown_File_Format;
}

// Bytes left after the current position, or 0 when the position lies past the end, where the
// unsigned subtraction would wrap.
uint32_t stream_rest(GH_Stream stream) noexcept {
    return stream->pos < stream->size ? stream->size - stream->pos : 0;
}

void parser_done(T1_ParserRec* parser) noexcept {
    GH_Memory memory = parser->root.memory;
    gh_free_ptr(memory, parser->private_dict);
    if (!parser->in_memory && !parser->single_block) gh_free_ptr(memory, parser->base_dict);
    parser->base_dict = nullptr;
}

// Checks the header, then makes the clear-text part available. For a PFB that is the first text
// segment, and the stream is left right behind it, where parser_get_private_dict starts looking
// for binary segments. For a PFA it is the whole file, eexec section included.
GH_Error parser_new(T1_ParserRec* parser, GH_Stream stream, GH_Memory memory) noexcept {
    // Done before the checks that can fail, because parser_done takes the memory object from root.
    ps_parser_init(&parser->root, nullptr, nullptr, memory);
    parser->stream = stream;
    GH_Error error = check_type1_format(stream, "%!PS-AdobeFont", 14);
    if (error == GH_Err_Unknown_File_Format) error = check_type1_format(stream, "%!FontType", 10);
    if (error) return error;

    if ((error = GH_Stream_Seek(stream, 0)) != 0) return error;
    uint16_t tag;
    uint32_t size;
    if ((error = read_pfb_tag(stream, &tag, &size)) != 0) return error;
    if (tag == kPfbText) {
        parser->in_pfb = true;
    } else {
        if ((error = GH_Stream_Seek(stream, 0)) != 0) return error;
        size = stream->size;
    }
    // The segment length comes from the file, so it is checked before it serves as an allocation
    // size or as a range in the stream's memory.
    if (size > stream_rest(stream)) return GH_Err_Invalid_File_Format;

    // A stream without a read function has its data in memory, so the part is used in place
    // without a copy. The seek keeps the position in step with the other branch, which moves it by
    // reading.
    if (!stream->read) {
        parser->base_dict = stream->base + stream->pos;
        parser->in_memory = true;
        error = GH_Stream_Seek(stream, stream->pos + size);
    } else {
        parser->base_dict = static_cast<uint8_t*>(gh_mem_qalloc(memory, size, &error));
        if (!error) error = GH_Stream_Read(stream, parser->base_dict, size);
    }
    parser->base_len = size;
    if (!error) ps_parser_init(&parser->root, parser->base_dict, parser->base_dict + size, memory);
    return error;
}

// The eexec section of a PFA: after the first token of the base part that starts with "eexec"
// and has 10 bytes from its start to the end (an "eexec" in a comment or a string is no such
// token). Returns the first byte after it and its following spaces, or null. The tokens are
// read once, in one pass.
uint8_t* find_eexec(T1_ParserRec* parser) noexcept {
    uint8_t* const end = parser->base_dict + parser->base_len;
    PS_ParserRec* root = &parser->root;
    root->cursor = parser->base_dict;
    root->limit = end;
    root->error = 0;
    for (;;) {
        ps_parser_skip_spaces(root);
        uint8_t* const token = root->cursor;
        // This also guarantees that the five bytes compared below exist.
        if (end - token < 10) return nullptr;
        ps_parser_skip_PS_token(root);
        // A token reader that stays in place would keep this loop going forever, so no progress
        // ends the search.
        if (root->error || root->cursor == token) return nullptr;
        if (std::memcmp(token, "eexec", 5) != 0) continue;
        uint8_t* cur = root->cursor;
        while (cur < end && (*cur == ' ' || *cur == '\t' || *cur == '\r' || *cur == '\n')) ++cur;
        // An eexec with nothing but blanks after it has no section to decrypt.
        return cur < end ? cur : nullptr;
    }
}

// Finds the encrypted section, brings it into private_dict as binary, decrypts it and points the
// parser at it. It relies on the stream position and base part that parser_new left.
GH_Error parser_get_private_dict(T1_ParserRec* parser) noexcept {
    GH_Stream stream = parser->stream;
    GH_Memory memory = parser->root.memory;
    GH_Error error = 0;

    if (parser->in_pfb) {
        // The binary segments that follow, summed without wrap and each inside the stream.
        const uint32_t start_pos = GH_Stream_Pos(stream);
        uint64_t total = 0;
        // First of two passes: it measures the run of binary segments so that one block can hold
        // them joined. The run ends at the first tag of another kind.
        for (;;) {
            uint16_t tag;
            uint32_t size;
            if ((error = read_pfb_tag(stream, &tag, &size)) != 0) return error;
            if (tag != kPfbBinary) break;
            if (size > stream_rest(stream)) return GH_Err_Invalid_File_Format;
            total += size;
            if ((error = GH_Stream_Seek(stream, GH_Stream_Pos(stream) + size)) != 0) return error;
        }
        // Also covers a text segment that no binary segment follows.
        if (total == 0) return GH_Err_Invalid_File_Format;
        if ((error = GH_Stream_Seek(stream, start_pos)) != 0) return error;
        parser->private_dict =
            static_cast<uint8_t*>(gh_mem_qalloc(memory, static_cast<ptrdiff_t>(total), &error));
        if (error) return error;
        parser->private_len = 0;
        for (;;) {
            uint16_t tag;
            uint32_t size;
            if (read_pfb_tag(stream, &tag, &size) != 0 || tag != kPfbBinary) break;
            // Keeps the copy inside the block measured by the first pass. As private_len never
            // exceeds total, the subtraction cannot wrap.
            if (size > total - parser->private_len) break;
            error = GH_Stream_Read(stream, parser->private_dict + parser->private_len, size);
            if (error) return error;
            parser->private_len += size;
        }
    } else {
        uint8_t* const end = parser->base_dict + parser->base_len;
        uint8_t* const data = find_eexec(parser);
        if (!data) return GH_Err_Invalid_File_Format;
        // Taken from locals, since base_dict may be nulled below while data and end still point
        // into its block.
        const size_t size = static_cast<size_t>(end - data);
        // The stream's own memory must not be overwritten by decoding and decryption, so it gets a
        // separate block. The extra byte is for the terminator written after hex decoding.
        if (parser->in_memory) {
            parser->private_dict = static_cast<uint8_t*>(
                gh_mem_qalloc(memory, static_cast<ptrdiff_t>(size + 1), &error));
            if (error) return error;
        } else {
            // The block was allocated by parser_new and its clear text has already been parsed, so
            // the private part may overwrite it from the start. Ownership passes to private_dict.
            parser->single_block = true;
            parser->private_dict = parser->base_dict;
            parser->base_dict = nullptr;
        }
        // The section is taken as hex text only if its first four bytes are all digits below 16,
        // and as raw binary otherwise. A section starting "D9D6" is decoded to the bytes 0xD9,
        // 0xD6 and so on.
        bool hex = size >= 4;
        for (size_t i = 0; hex && i < 4; ++i)
            hex = ps_digit(data[i]) >= 0 && ps_digit(data[i]) < 16;
        if (hex) {
            // Decoding writes behind the bytes it reads, so one block serves both.
            parser->root.cursor = data;
            parser->root.limit = end;
            size_t num = 0;
            ps_parser_to_bytes(&parser->root, parser->private_dict, size, &num, false);
            parser->private_len = num;
            // Always within the block: num is at most size, and there is either one extra byte or,
            // in the shared block, the text up to eexec in front of data.
            parser->private_dict[num] = 0;
        } else {
            // In the shared block source and target can overlap, which memcpy does not allow.
            std::memmove(parser->private_dict, data, size);
            parser->private_len = size;
        }
    }

    // The first four bytes are filler and get blanked below, so a shorter section cannot be valid,
    // and the memset would run past its data.
    if (parser->private_len < 4) return GH_Err_Invalid_File_Format;
    t1_decrypt(parser->private_dict, static_cast<ptrdiff_t>(parser->private_len), kT1EexecSeed);
    // Must follow the decryption, because each cipher byte takes part in decoding the next ones.
    // As blanks, the four filler bytes are skipped by the parser instead of being read as a token.
    std::memset(parser->private_dict, ' ', 4);
    parser->root.base = parser->private_dict;
    parser->root.cursor = parser->private_dict;
    parser->root.limit = parser->private_dict + parser->private_len;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Binary strings: "size RD bytes". Data may end exactly at the limit.

bool read_binary_data(T1_ParserRec* parser, size_t* asize, uint8_t** abase,
                      bool incremental) noexcept {
    // On success *abase points into the parsed part itself, not at a copy, and the cursor is just
    // past the data. For "5 RD abcde NP" the size is 5, the base is at 'a' and the cursor ends on
    // the space before NP.
    PS_ParserRec* root = &parser->root;
    ps_parser_skip_spaces(root);
    if (root->cursor < root->limit && *root->cursor >= '0' && *root->cursor <= '9') {
        const int32_t size = ps_parser_to_int(root);
        ps_parser_skip_PS_token(root);  // RD, -| or the like
        // Exactly one separator byte is stepped over. Skipping all blanks here would swallow data,
        // since the binary bytes may themselves look like spaces.
        uint8_t* const data = root->cursor + 1;
        // The order of the tests matters: size and the position of data are known to be in range
        // before the casts to unsigned.
        if (!root->error && size >= 0 && data <= root->limit &&
            static_cast<size_t>(size) <= static_cast<size_t>(root->limit - data)) {
            root->cursor = data + size;
            *asize = static_cast<size_t>(size);
            *abase = data;
            return true;
        }
    }
    // With an incremental interface the glyph data may come from elsewhere, so the failure itself
    // sets no error and the calling callback just stops reading.
    if (!incremental) root->error = GH_Err_Invalid_File_Format;
    return false;
}

bool has_incremental(T1_Face face) noexcept {
    return face->root.internal && face->root.internal->incremental_interface;
}

// ---------------------------------------------------------------------------------------------
// Keyword callbacks

void parse_font_matrix(GH_Face gface, void* vloader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    auto* loader = static_cast<T1_Loader>(vloader);
    PS_ParserRec* parser = &loader->parser.root;
    T1_Font font = &face->type1;
    // Missing values are 0.
    GH_Fixed v[6] = {};
    // The values are read scaled by 10^3, so the usual 0.001 arrives as 1.0, which is 0x10000.
    const int32_t count = ps_parser_to_fixed_array(parser, 6, v, 3);
    if (count < 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    // The matrix is normalised by the size of its yy entry. An array of fewer than four values
    // leaves that entry 0 and is refused, as dividing by it would be meaningless.
    const GH_Fixed temp_scale = v[3] < 0 ? -v[3] : v[3];
    if (temp_scale == 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    // Units per EM must fit their 16 bits.
    const int32_t units = GH_DivFix(1000, temp_scale);
    // A scaled value of 1000 or less gives at least 65536 units and is refused, where the cast
    // below would cut it off.
    if (units <= 0 || units > 0xFFFF) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    face->root.units_per_EM = static_cast<uint16_t>(units);
    // Brings yy to exactly 1 or -1 and divides the rest by the same amount, so the proportions
    // stay and the size is carried by units_per_EM alone. The sign of yy is kept for mirrored
    // fonts.
    if (temp_scale != 0x10000) {
        v[0] = GH_DivFix(v[0], temp_scale);
        v[1] = GH_DivFix(v[1], temp_scale);
        v[2] = GH_DivFix(v[2], temp_scale);
        v[4] = GH_DivFix(v[4], temp_scale);
        v[5] = GH_DivFix(v[5], temp_scale);
        v[3] = v[3] < 0 ? -0x10000 : 0x10000;
    }
    font->font_matrix.xx = v[0];
    font->font_matrix.yx = v[1];
    font->font_matrix.xy = v[2];
    font->font_matrix.yy = v[3];
    // Offsets are kept as whole units, and the shift drops the fraction.
    font->font_offset.x = v[4] >> 16;
    font->font_offset.y = v[5] >> 16;
}

// Accepts three forms: a counted array filled by "dup 65 /A put" entries, a literal array of names
// in brackets, and the name of a predefined encoding. For arrays it collects only names;
// t1_resolve_encoding matches them to glyphs once the CharStrings are known.
void parse_encoding(GH_Face gface, void* vloader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    auto* loader = static_cast<T1_Loader>(vloader);
    PS_ParserRec* parser = &loader->parser.root;
    T1_Font font = &face->type1;
    GH_Memory memory = parser->memory;

    ps_parser_skip_spaces(parser);
    uint8_t* cur = parser->cursor;
    uint8_t* const limit = parser->limit;
    if (cur >= limit) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }

    if (*cur == '[' || (*cur >= '0' && *cur <= '9')) {
        // In the bracketed form the names carry no codes, so the position of a name in the list is
        // its code.
        const bool only_immediates = *cur == '[';
        int32_t count;
        if (only_immediates) {
            count = 256;
            ++parser->cursor;
        } else {
            count = ps_parser_to_int(parser);
        }
        if (count < 0) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        ps_parser_skip_spaces(parser);
        if (parser->cursor >= limit) return;
        // The floor of 256 keeps a slot for every one-byte code, even when little text is left.
        count = bounded_count(loader, count, 256);

        // A second encoding replaces the first.
        loader->num_chars = count;
        GH_Error error = t1_reset_encoding(memory, font, &loader->encoding_table, count);
        if (error) {
            parser->error = error;
            return;
        }

        int32_t n = 0;
        while (parser->cursor < limit) {
            cur = parser->cursor;
            // The array ends at "def" or at ']'. Requiring a delimiter after the word keeps a
            // longer token that begins with "def" from ending it.
            if (at_token(cur, limit, "def") && cur + 3 < limit) {
                parser->cursor = cur + 3;
                break;
            }
            if (*cur == ']') {
                parser->cursor = cur + 1;
                break;
            }
            // In "dup 65 /A put" the words dup and put go through the skipping branch below, and
            // 65 is read here with /A next. In a loop such as "0 1 255 {...} for" the numbers are
            // not followed by a name, so nothing is stored.
            if ((*cur >= '0' && *cur <= '9') || only_immediates) {
                int32_t charcode;
                if (only_immediates) {
                    charcode = n;
                } else {
                    charcode = ps_parser_to_int(parser);
                    ps_parser_skip_spaces(parser);
                    // No digits were consumed, so the loop would come back to the same spot
                    // without end.
                    if (parser->cursor == cur) {
                        parser->error = GH_Err_Unknown_File_Format;
                        return;
                    }
                }
                cur = parser->cursor;
                // Names beyond the declared count are not stored. In the numbered form n counts
                // the stored entries, not the codes, which may come in any order.
                if (cur + 2 < limit && *cur == '/' && n < count) {
                    ++cur;
                    parser->cursor = cur;
                    ps_parser_skip_PS_token(parser);
                    // A name reaching the end of the part is cut off, and add_name needs a byte
                    // after it. Returning here leaves encoding_type as it was.
                    if (parser->cursor >= limit) return;
                    if (parser->error) return;
                    const size_t len = static_cast<size_t>(parser->cursor - cur);
                    error = add_name(&loader->encoding_table, charcode, cur, len);
                    if (error) {
                        parser->error = error;
                        return;
                    }
                    ++n;
                } else if (only_immediates) {
                    // Not a Type 1 encoding array.
                    parser->error = GH_Err_Unknown_File_Format;
                    return;
                }
            } else {
                ps_parser_skip_PS_token(parser);
                if (parser->error) return;
            }
            ps_parser_skip_spaces(parser);
        }
        // This type makes T1_Open_Face resolve the collected names.
        font->encoding_type = T1_ENCODING_TYPE_ARRAY;
        return;
    }

    struct Named {
        const char* word;
        T1_EncodingType type;
    };
    static constexpr Named kNamed[] = {
        {"StandardEncoding", T1_ENCODING_TYPE_STANDARD},
        {"ExpertEncoding", T1_ENCODING_TYPE_EXPERT},
        {"ISOLatin1Encoding", T1_ENCODING_TYPE_ISOLATIN1},
    };
    for (const Named& named : kNamed) {
        const size_t len = std::strlen(named.word);
        // Compares a prefix and asks for at least two more bytes after the word. The cursor stays
        // on the name, which parse_dict then passes as an ordinary token.
        if (static_cast<size_t>(limit - cur) >= len + 2 && std::memcmp(cur, named.word, len) == 0) {
            font->encoding_type = named.type;
            return;
        }
    }
    // An unknown encoding is not fatal: parse_dict clears this particular error and goes on with
    // the next token.
    parser->error = GH_Err_Ignore;
}

// Reads "dup index size RD bytes NP" entries into the subrs table, decrypted. The index in the
// text picks the slot, so entries may come in any order and leave gaps.
void parse_subrs(GH_Face gface, void* vloader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    auto* loader = static_cast<T1_Loader>(vloader);
    T1_ParserRec* t1parser = &loader->parser;
    PS_ParserRec* parser = &t1parser->root;
    GH_Memory memory = parser->memory;

    ps_parser_skip_spaces(parser);
    // An empty "[ ]" stands for no subroutines and creates no table. Anything inside the brackets
    // is an error.
    if (parser->cursor < parser->limit && *parser->cursor == '[') {
        ps_parser_skip_PS_token(parser);
        ps_parser_skip_spaces(parser);
        if (parser->cursor >= parser->limit || *parser->cursor != ']')
            parser->error = GH_Err_Invalid_File_Format;
        return;
    }

    int32_t count = ps_parser_to_int(parser);
    if (count < 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    ps_parser_skip_PS_token(parser);  // array
    if (parser->error) return;
    ps_parser_skip_spaces(parser);
    count = bounded_count(loader, count, 0);

    // Fonts that define Subrs per resolution: entries after the first set are dropped.
    const bool already = is_live(loader->subrs);
    if (!already) {
        const GH_Error error = ps_table_new(&loader->subrs, count, memory);
        if (error) {
            parser->error = error;
            return;
        }
    }

    // Uses the value known at this point, which is the default of 4 unless lenIV came earlier in
    // the Private dictionary.
    const int32_t lenIV = face->type1.private_dict.lenIV;
    while (parser->limit - parser->cursor >= 5 && std::memcmp(parser->cursor, "dup", 3) == 0) {
        ps_parser_skip_PS_token(parser);  // dup
        const int32_t idx = ps_parser_to_int(parser);
        size_t size;
        uint8_t* base;
        if (!read_binary_data(t1parser, &size, &base, has_incremental(face))) return;
        ps_parser_skip_PS_token(parser);  // NP, noaccess or the like
        if (parser->error) return;
        ps_parser_skip_spaces(parser);
        // The closing word may be one token, such as NP, or two, such as "noaccess put". Without
        // this step the leftover put would end the loop after the first entry.
        if (parser->limit - parser->cursor >= 5 && std::memcmp(parser->cursor, "put", 3) == 0) {
            ps_parser_skip_PS_token(parser);
            ps_parser_skip_spaces(parser);
        }
        // A repeated set is still read entry by entry, so that the cursor gets past its binary
        // data.
        if (already) continue;
        // Keeps add_charstring from subtracting more than the size. A size equal to lenIV is
        // accepted and gives an empty subroutine.
        if (lenIV >= 0 && size < static_cast<size_t>(lenIV)) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        const GH_Error error = add_charstring(&loader->subrs, idx, base, size, lenIV);
        if (error) {
            parser->error = error;
            return;
        }
    }
    if (!already) loader->num_subrs = count;
}

// Reads "/name size RD bytes" entries into glyph_names and charstrings under the same running
// index, then makes sure that glyph 0 is .notdef, moving or adding entries as needed.
void parse_charstrings(GH_Face gface, void* vloader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    auto* loader = static_cast<T1_Loader>(vloader);
    T1_ParserRec* t1parser = &loader->parser;
    PS_ParserRec* parser = &t1parser->root;
    GH_Memory memory = parser->memory;
    PS_Table code_table = &loader->charstrings;
    PS_Table name_table = &loader->glyph_names;
    PS_Table swap_table = &loader->swap_table;

    int32_t num_glyphs = ps_parser_to_int(parser);
    if (num_glyphs < 0) {
        parser->error = GH_Err_Invalid_File_Format;
        return;
    }
    if (num_glyphs == 0 || parser->error) return;
    num_glyphs = bounded_count(loader, num_glyphs, 0);

    const bool already = is_live(*code_table);
    if (!already) {
        // The extra slots leave room for one more entry after the declared glyphs, which is needed
        // when .notdef has to be added.
        GH_Error error = ps_table_new(code_table, num_glyphs + 6, memory);
        if (!error) error = ps_table_new(name_table, num_glyphs + 6, memory);
        if (!error) error = ps_table_new(swap_table, 4, memory);
        if (error) {
            parser->error = error;
            return;
        }
    }

    const int32_t lenIV = face->type1.private_dict.lenIV;
    int32_t n = 0;
    int32_t notdef_index = 0;
    bool notdef_found = false;
    uint8_t* const limit = parser->limit;
    for (;;) {
        ps_parser_skip_spaces(parser);
        uint8_t* cur = parser->cursor;
        if (cur >= limit) break;
        // A "def" ends the dictionary only after a glyph has been stored, so one that stands
        // before the first glyph is passed over. In a repeated dictionary n stays 0, and "end" is
        // what stops the loop.
        if (n > 0 && at_token(cur, limit, "def") && cur + 3 < limit) break;
        if (at_token(cur, limit, "end") && cur + 3 < limit) break;
        ps_parser_skip_PS_token(parser);
        if (parser->error) return;
        // Words between the entries, such as "dict dup begin" or ND, are skipped; only a literal
        // name starts a glyph.
        if (*cur != '/') continue;
        if (cur + 2 > limit) {
            parser->error = GH_Err_Invalid_File_Format;
            return;
        }
        ++cur;
        // The name without its slash. The binary data that must follow guarantees the byte after
        // the name that add_name copies.
        const size_t len = static_cast<size_t>(parser->cursor - cur);
        size_t size;
        uint8_t* base;
        if (!read_binary_data(t1parser, &size, &base, has_incremental(face))) return;
        // Only the first CharStrings dictionary is kept; later ones are walked through to move the
        // cursor past them.
        if (already) continue;

        GH_Error error = add_name(name_table, n, cur, len);
        if (error) {
            parser->error = error;
            return;
        }
        // The first .notdef counts if the name occurs more than once. The comparison relies on the
        // NUL that add_name stored.
        if (!notdef_found &&
            std::strcmp(".notdef", reinterpret_cast<char*>(name_table->elements[n])) == 0) {
            notdef_index = n;
            notdef_found = true;
        }
        if (lenIV >= 0 && n < num_glyphs + 5) {
            // Stricter than for subroutines: a glyph must have at least one byte of code after the
            // leading bytes.
            if (size <= static_cast<size_t>(lenIV)) {
                parser->error = GH_Err_Invalid_File_Format;
                return;
            }
            error = add_charstring(code_table, n, base, size, lenIV);
        } else {
            error = add_charstring(code_table, n, base, size, -1);
        }
        if (error) {
            parser->error = error;
            return;
        }
        ++n;
    }
    if (already) return;
    loader->num_glyphs = n;

    // .notdef goes to index 0.
    GH_Error error = 0;
    // Copies name and code entries alike. Lengths of names include their NUL, and codes are
    // already decrypted with the leading bytes taken off, so nothing has to be processed again.
    auto copy = [](PS_Table to, int32_t to_index, PS_Table from, int32_t from_index) {
        return ps_table_add(to, to_index, from->elements[from_index],
                            static_cast<ptrdiff_t>(from->lengths[from_index]));
    };
    // With A at index 0 and .notdef at index 3, the two trade places. Both pairs are saved in
    // swap_table before either slot is overwritten.
    if (notdef_found &&
        std::strcmp(".notdef", reinterpret_cast<char*>(name_table->elements[0])) != 0) {
        error = copy(swap_table, 0, name_table, 0);
        if (!error) error = copy(swap_table, 1, code_table, 0);
        if (!error) error = copy(swap_table, 2, name_table, notdef_index);
        if (!error) error = copy(swap_table, 3, code_table, notdef_index);
        if (!error) error = copy(name_table, notdef_index, swap_table, 0);
        if (!error) error = copy(code_table, notdef_index, swap_table, 1);
        if (!error) error = copy(name_table, 0, swap_table, 2);
        if (!error) error = copy(code_table, 0, swap_table, 3);
    } else if (!notdef_found) {
        // Without a .notdef, glyph 0 moves to the end to free its slot: A, B, C become .notdef, B,
        // C, A, and the count grows from 3 to 4. With no glyphs at all there is nothing to move,
        // and .notdef becomes the only one.
        if (n > 0) {
            error = copy(swap_table, 0, name_table, 0);
            if (!error) error = copy(swap_table, 1, code_table, 0);
            if (!error) error = copy(name_table, n, swap_table, 0);
            if (!error) error = copy(code_table, n, swap_table, 1);
        }
        if (!error) error = ps_table_add(name_table, 0, ".notdef", 8);
        if (!error)
            error = ps_table_add(code_table, 0, kNotdefCharstring, sizeof kNotdefCharstring);
        if (!error) loader->num_glyphs = n + 1;
    }
    if (error) parser->error = error;
}

// Stores no value, but changes which keywords parse_dict accepts from here on.
void parse_private(GH_Face, void* vloader) {
    static_cast<T1_Loader>(vloader)->keywords_encountered |= kPrivateSeen;
}

void parse_buildchar(GH_Face gface, void* vloader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    auto* loader = static_cast<T1_Loader>(vloader);
    // With no room for values, the call only counts the elements. check_blend later allocates an
    // array of that length if the font keeps its blend; the values themselves are not stored.
    const int32_t count = ps_parser_to_fixed_array(&loader->parser.root, 0, nullptr, 0);
    face->len_buildchar = count > 0 ? static_cast<uint32_t>(count) : 0;
}

// ---------------------------------------------------------------------------------------------
// Keyword table

#define T1_OFF(record, member) static_cast<uint32_t>(offsetof(record, member))
#define T1_SZ(record, member) static_cast<uint8_t>(sizeof(record::member))
#define T1_ELEM(record, member) static_cast<uint8_t>(sizeof(record::member[0]))
#define T1_N(record, member) \
    static_cast<uint32_t>(sizeof(record::member) / sizeof(record::member[0]))

// Bit masks for the part of the font in which a keyword is honoured. They can be combined, as
// UniqueID does to be read in either part.
constexpr uint32_t F = kT1FieldDictFontDict;
constexpr uint32_t P = kT1FieldDictPrivate;

// Describes a single value by its offset and size inside the record that load_keyword picks from
// loc. The record type must match that location, as nothing checks it.
#define FIELD(name, loc, type, rec, member, dict) \
    { name, loc, type, nullptr, T1_OFF(rec, member), T1_SZ(rec, member), 0, 0, dict }
// Here the size is that of one element. The max argument is the capacity of the member array, and
// count is the offset of the member receiving the number of values, with 0 given for arrays that
// have no such member.
#define ARRAY(name, loc, rec, member, max, count, dict)                       \
    {                                                                         \
        name, loc, T1_FIELD_TYPE_INTEGER_ARRAY, nullptr, T1_OFF(rec, member), \
            T1_ELEM(rec, member), max, count, dict                            \
    }
// The location is a placeholder, because load_keyword calls the reader before it looks at the
// location.
#define T1_CALLBACK(name, reader, dict) \
    { name, T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_CALLBACK, reader, 0, 0, 0, 0, dict }

constexpr T1_FieldLocation kInfo = T1_FIELD_LOCATION_FONT_INFO;
constexpr T1_FieldLocation kPriv = T1_FIELD_LOCATION_PRIVATE;

// The keywords that parse_dict acts on, searched from the top until a match. The entry with a null
// name ends the search and must stay last. Names must be shorter than 22 characters, the longest
// that parse_dict looks up being 21.
const T1_FieldRec t1_keywords[] = {
    FIELD("version", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, version, F),
    FIELD("Notice", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, notice, F),
    FIELD("FullName", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, full_name, F),
    FIELD("FamilyName", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, family_name, F),
    FIELD("Weight", kInfo, T1_FIELD_TYPE_STRING, PS_FontInfoRec, weight, F),
    FIELD("ItalicAngle", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec, italic_angle, F),
    FIELD("isFixedPitch", kInfo, T1_FIELD_TYPE_BOOL, PS_FontInfoRec, is_fixed_pitch, F),
    FIELD("UnderlinePosition", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec, underline_position, F),
    FIELD("UnderlineThickness", kInfo, T1_FIELD_TYPE_INTEGER, PS_FontInfoRec, underline_thickness,
          F),
    FIELD("FSType", T1_FIELD_LOCATION_FONT_EXTRA, T1_FIELD_TYPE_INTEGER, PS_FontExtraRec, fs_type,
          F),
    FIELD("UniqueID", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, unique_id, F | P),
    FIELD("lenIV", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, lenIV, P),
    FIELD("LanguageGroup", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, language_group, P),
    FIELD("password", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, password, P),
    FIELD("BlueScale", kPriv, T1_FIELD_TYPE_FIXED_1000, PS_PrivateRec, blue_scale, P),
    FIELD("BlueShift", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, blue_shift, P),
    FIELD("BlueFuzz", kPriv, T1_FIELD_TYPE_INTEGER, PS_PrivateRec, blue_fuzz, P),
    ARRAY("BlueValues", kPriv, PS_PrivateRec, blue_values, 14,
          T1_OFF(PS_PrivateRec, num_blue_values), P),
    ARRAY("OtherBlues", kPriv, PS_PrivateRec, other_blues, 10,
          T1_OFF(PS_PrivateRec, num_other_blues), P),
    ARRAY("FamilyBlues", kPriv, PS_PrivateRec, family_blues, 14,
          T1_OFF(PS_PrivateRec, num_family_blues), P),
    ARRAY("FamilyOtherBlues", kPriv, PS_PrivateRec, family_other_blues, 10,
          T1_OFF(PS_PrivateRec, num_family_other_blues), P),
    ARRAY("StdHW", kPriv, PS_PrivateRec, standard_width, 1, 0, P),
    ARRAY("StdVW", kPriv, PS_PrivateRec, standard_height, 1, 0, P),
    ARRAY("MinFeature", kPriv, PS_PrivateRec, min_feature, 2, 0, P),
    ARRAY("StemSnapH", kPriv, PS_PrivateRec, snap_widths, 12,
          T1_OFF(PS_PrivateRec, num_snap_widths), P),
    ARRAY("StemSnapV", kPriv, PS_PrivateRec, snap_heights, 12,
          T1_OFF(PS_PrivateRec, num_snap_heights), P),
    FIELD("ExpansionFactor", kPriv, T1_FIELD_TYPE_FIXED, PS_PrivateRec, expansion_factor, P),
    FIELD("ForceBold", kPriv, T1_FIELD_TYPE_BOOL, PS_PrivateRec, force_bold, P),
    FIELD("FontName", T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_KEY, T1_FontRec, font_name, F),
    FIELD("PaintType", T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_INTEGER, T1_FontRec, paint_type,
          F),
    FIELD("FontType", T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_INTEGER, T1_FontRec, font_type, F),
    FIELD("StrokeWidth", T1_FIELD_LOCATION_FONT_DICT, T1_FIELD_TYPE_FIXED, T1_FontRec, stroke_width,
          F),
    {"FontBBox", T1_FIELD_LOCATION_BBOX, T1_FIELD_TYPE_BBOX, nullptr, 0, 0, 0, 0, F},
    FIELD("NDV", T1_FIELD_LOCATION_FACE, T1_FIELD_TYPE_INTEGER, T1_FaceRec, ndv_idx, P),
    FIELD("CDV", T1_FIELD_LOCATION_FACE, T1_FIELD_TYPE_INTEGER, T1_FaceRec, cdv_idx, P),
    {"DesignVector", T1_FIELD_LOCATION_BLEND, T1_FIELD_TYPE_INTEGER_ARRAY, nullptr,
     T1_OFF(PS_BlendRec, default_design_vector), T1_ELEM(PS_BlendRec, default_design_vector), 16,
     T1_OFF(PS_BlendRec, num_default_design_vector), F},
    T1_CALLBACK("FontMatrix", parse_font_matrix, F),
    T1_CALLBACK("Encoding", parse_encoding, F),
    T1_CALLBACK("Subrs", parse_subrs, P),
    T1_CALLBACK("CharStrings", parse_charstrings, P),
    T1_CALLBACK("Private", parse_private, F),
    T1_CALLBACK("BlendDesignPositions", parse_blend_design_positions, F),
    T1_CALLBACK("BlendDesignMap", parse_blend_design_map, F),
    T1_CALLBACK("BlendAxisTypes", parse_blend_axis_types, F),
    T1_CALLBACK("WeightVector", parse_weight_vector, F),
    T1_CALLBACK("BuildCharArray", parse_buildchar, P),
    {nullptr, T1_FIELD_LOCATION_CID_INFO, T1_FIELD_TYPE_NONE, nullptr, 0, 0, 0, 0, 0},
};

#undef FIELD
#undef ARRAY
#undef T1_CALLBACK

// Runs the callback of a keyword, or works out which record the value belongs to and lets the
// generic field loaders store it there.
GH_Error load_keyword(T1_Face face, T1_Loader loader, T1_Field field) noexcept {
    PS_ParserRec* parser = &loader->parser.root;
    if (field->type == T1_FIELD_TYPE_CALLBACK) {
        field->reader(&face->root, loader);
        return parser->error;
    }
    T1_Font font = &face->type1;
    PS_Blend blend = face->blend;
    void* dummy_object;
    // The loaders take an array of object pointers. For a single target it is this one local
    // pointer with max_objects 0; for a multiple master font it is the blend's array with one
    // object per design.
    void** objects = &dummy_object;
    uint32_t max_objects = 0;
    const bool per_design = blend && blend->num_designs > 0;
    switch (field->location) {
        case T1_FIELD_LOCATION_FONT_INFO:
            if (per_design) {
                objects = reinterpret_cast<void**>(blend->font_infos);
                max_objects = blend->num_designs;
            } else {
                dummy_object = &font->font_info;
            }
            break;
        case T1_FIELD_LOCATION_PRIVATE:
            if (per_design) {
                objects = reinterpret_cast<void**>(blend->privates);
                max_objects = blend->num_designs;
            } else {
                dummy_object = &font->private_dict;
            }
            break;
        case T1_FIELD_LOCATION_BBOX:
            if (per_design) {
                objects = reinterpret_cast<void**>(blend->bboxes);
                max_objects = blend->num_designs;
            } else {
                dummy_object = &font->font_bbox;
            }
            break;
        case T1_FIELD_LOCATION_FONT_EXTRA:
            dummy_object = &font->font_extra;
            break;
        case T1_FIELD_LOCATION_LOADER:
            dummy_object = loader;
            break;
        case T1_FIELD_LOCATION_FACE:
            dummy_object = face;
            break;
        case T1_FIELD_LOCATION_BLEND:
            // Blend values in a font without a blend have nowhere to go and are passed over
            // without an error.
            if (!blend) return 0;
            dummy_object = blend;
            break;
        default:
            dummy_object = font;
            break;
    }
    if (field->type == T1_FIELD_TYPE_INTEGER_ARRAY || field->type == T1_FIELD_TYPE_FIXED_ARRAY)
        return ps_parser_load_field_table(parser, field, objects, max_objects, nullptr);
    return ps_parser_load_field(parser, field, objects, max_objects, nullptr);
}

// Scans one part of the font token by token and hands known keywords to load_keyword. It runs on
// the clear text first and then on the decrypted part, with keywords_encountered kept between the
// two.
GH_Error parse_dict(T1_Face face, T1_Loader loader, uint8_t* base, size_t size) noexcept {
    PS_ParserRec* parser = &loader->parser.root;
    parser->cursor = base;
    parser->limit = base + size;
    parser->error = 0;
    uint8_t* const limit = parser->limit;
    uint8_t* start_binary = nullptr;
    bool have_integer = false;

    ps_parser_skip_spaces(parser);
    while (parser->cursor < limit) {
        uint8_t* cur = parser->cursor;
        // In a PFA the base part goes on into the encrypted section, which must not be read as
        // tokens. In the private part, closefile marks the end of the dictionary, with only
        // padding to follow.
        if (at_token(cur, limit, "eexec") || at_token(cur, limit, "closefile")) break;
        if (limit - cur >= 13 && std::memcmp(cur, "FontDirectory", 13) == 0) {
            // Before Private the word has no effect, so its common use in a font's header changes
            // nothing.
            if (loader->keywords_encountered & kPrivateSeen)
                loader->keywords_encountered |= kFontDirAfterPrivate;
            parser->cursor += 13;
        } else if (*cur >= '0' && *cur <= '9') {
            // Remembers where the number starts, since it may turn out to be the size of a binary
            // string.
            start_binary = cur;
            ps_parser_skip_PS_token(parser);
            if (parser->error) return parser->error;
            have_integer = true;
        } else if (have_integer && limit - cur > 6 &&
                   ((cur[0] == 'R' && cur[1] == 'D') || (cur[0] == '-' && cur[1] == '|'))) {
            // Goes back to the number so that read_binary_data can take size, word and data
            // together. The bytes have to be jumped over as a block, as they could contain
            // anything that looks like a keyword. This handles binary strings that no callback has
            // consumed.
            parser->cursor = start_binary;
            size_t bsize;
            uint8_t* bbase;
            if (!read_binary_data(&loader->parser, &bsize, &bbase, has_incremental(face)))
                return GH_Err_Invalid_File_Format;
            // The flag holds only when the number is the token directly before RD, so every other
            // token clears it as well.
            have_integer = false;
        } else if (*cur == '/' && limit - cur > 2) {
            ++cur;
            parser->cursor = cur;
            ps_parser_skip_PS_token(parser);
            if (parser->error) return parser->error;
            const size_t len = static_cast<size_t>(parser->cursor - cur);
            // A name at the very end of the part has no value after it and is ignored.
            if (len > 0 && len < 22 && parser->cursor < limit) {
                for (T1_Field field = t1_keywords; field->ident; ++field) {
                    if (field->ident[0] != cur[0] || std::strlen(field->ident) != len ||
                        std::memcmp(field->ident, cur, len) != 0)
                        continue;
                    const uint32_t dict = (loader->keywords_encountered & kPrivateSeen)
                                              ? kT1FieldDictPrivate
                                              : kT1FieldDictFontDict;
                    // A known keyword in the wrong part is skipped: lenIV is ignored before
                    // Private, and FontName after it.
                    if (!(field->dict & dict)) break;
                    if ((loader->keywords_encountered & kFontDirAfterPrivate) &&
                        std::strcmp(field->ident, "CharStrings") != 0)
                        break;
                    parser->error = load_keyword(face, loader, field);
                    if (parser->error) {
                        // GH_Err_Ignore means that only this keyword was unusable. Any other error
                        // ends the loading of the font.
                        if (parser->error != GH_Err_Ignore) return parser->error;
                        parser->error = 0;
                    }
                    break;
                }
            }
            have_integer = false;
        } else {
            ps_parser_skip_PS_token(parser);
            if (parser->error) return parser->error;
            have_integer = false;
        }
        ps_parser_skip_spaces(parser);
    }
    return parser->error;
}

// Called once on success and failure alike. Tables whose contents were moved by t1_take_table have
// null pointers by then, so the font's data is not freed here.
void release_loader(T1_Loader loader) noexcept {
    parser_done(&loader->parser);
    ps_table_release(&loader->encoding_table);
    ps_table_release(&loader->charstrings);
    ps_table_release(&loader->glyph_names);
    ps_table_release(&loader->swap_table);
    ps_table_release(&loader->subrs);
}

// A blend without designs, axes or design map points is dropped, a DesignVector of another
// length than the axes forgotten; a kept blend gets its BuildCharArray.
GH_Error check_blend(T1_Face face) noexcept {
    PS_Blend blend = face->blend;
    if (blend) {
        if (blend->num_default_design_vector != 0 &&
            blend->num_default_design_vector != blend->num_axis)
            blend->num_default_design_vector = 0;
        bool usable = blend->num_designs > 0 && blend->num_axis > 0;
        // design_map has to be checked only up to num_axis, and a single axis without points is
        // enough to drop the blend.
        for (uint32_t n = 0; usable && n < blend->num_axis; ++n)
            usable = blend->design_map[n].num_points > 0;
        if (!usable) T1_Done_Blend(face);
    }
    // Reads face->blend again, as it may just have been dropped above. Without a blend the counted
    // BuildCharArray length is discarded too.
    if (!face->blend) {
        face->len_buildchar = 0;
        return 0;
    }
    if (face->len_buildchar == 0) return 0;
    GH_Error error = 0;
    face->buildchar = gh_new_array<GH_Fixed>(face->root.memory, face->len_buildchar, &error);
    // Keeps the length in agreement with the missing array.
    if (error) face->len_buildchar = 0;
    return error;
}

}  // namespace

// Sets up an array encoding of count codes, first freeing what an earlier one left, so it can be
// called repeatedly. Each code starts as ".notdef", which is what codes not mentioned in the font
// keep. If an allocation fails, the arrays already made stay with the font, and T1_Done_Font frees
// them.
GH_Error t1_reset_encoding(GH_Memory memory, T1_Font font, PS_TableRec* names,
                           int32_t count) noexcept {
    T1_Encoding encoding = &font->encoding;
    gh_free_ptr(memory, encoding->char_index);
    gh_free_ptr(memory, encoding->char_name);
    ps_table_release(names);
    encoding->num_chars = count;
    GH_Error error = 0;
    encoding->char_index = gh_new_array<uint16_t>(memory, count, &error);
    if (!error) encoding->char_name = gh_new_array<const char*>(memory, count, &error);
    if (!error) error = ps_table_new(names, count, memory);
    for (int32_t i = 0; !error && i < count; ++i) error = ps_table_add(names, i, ".notdef", 8);
    return error;
}

// Turns the collected names into glyph indices by searching the glyph names for each code. The
// glyph names must already be in the font, and char_index and char_name must hold at least
// names.max_elems entries, as they do after t1_reset_encoding with the same count.
void t1_resolve_encoding(T1_Font font, const PS_TableRec& names, int32_t num_chars) noexcept {
    T1_Encoding encoding = &font->encoding;
    encoding->code_first = 0;
    encoding->code_last = 0;
    for (int32_t code = 0; code < names.max_elems; ++code) {
        // Codes with no name or with a name that no glyph has keep glyph 0.
        encoding->char_index[code] = 0;
        encoding->char_name[code] = ".notdef";
        const char* name = reinterpret_cast<const char*>(names.elements[code]);
        if (!name) continue;
        for (int32_t g = 0; g < font->num_glyphs; ++g) {
            const char* gname = font->glyph_names[g];
            if (!gname || std::strcmp(name, gname) != 0) continue;
            encoding->char_index[code] = static_cast<uint16_t>(g);
            // Points at the font's own glyph name and not at the entry in names, because the
            // loader's table is released after this call.
            encoding->char_name[code] = gname;
            // code_last is one past the highest code with a real glyph: if 65 is the last one, it
            // becomes 66. Codes mapped to .notdef do not extend the range.
            if (std::strcmp(gname, ".notdef") != 0 && code >= encoding->code_last)
                encoding->code_last = code + 1;
            break;
        }
    }
    encoding->num_chars = num_chars;
}

void t1_take_table(PS_TableRec* table, uint8_t** block, uint8_t*** elements,
                   size_t** lengths) noexcept {
    // Moves the table's storage to the caller, who must free it from then on. ps_table_done comes
    // first, so the pointers are taken from the finished table.
    ps_table_done(table);
    *block = table->block;
    *elements = table->elements;
    // Cleared so that the release below frees only what was not handed over. When lengths is null,
    // the length array stays in the table and goes with it.
    table->block = nullptr;
    table->elements = nullptr;
    if (lengths) {
        *lengths = table->lengths;
        table->lengths = nullptr;
    }
    ps_table_release(table);
}

// Loads the font in a fixed order: clear text, decryption, private part, blend check, then the
// transfer of the tables to the font. Each step runs only if those before it succeeded.
GH_Error T1_Open_Face(T1_Face face) noexcept {
    T1_LoaderRec loader;
    std::memset(static_cast<void*>(&loader), 0, sizeof loader);
    T1_Font font = &face->type1;
    // No index known, as 0 would be a valid one. These and the values below are defaults, set
    // before parsing so that entries in the font replace them.
    face->ndv_idx = -1;
    face->cdv_idx = -1;
    face->len_buildchar = 0;
    PS_PrivateRec& priv = font->private_dict;
    priv.blue_shift = 7;
    priv.blue_fuzz = 1;
    priv.lenIV = 4;
    priv.expansion_factor = 3932;  // 0.06
    priv.blue_scale = 0x27A000;    // 0.039625 x 1000

    T1_ParserRec* parser = &loader.parser;
    GH_Error error = parser_new(parser, face->root.stream, face->root.memory);
    if (!error) error = parse_dict(face, &loader, parser->base_dict, parser->base_len);
    if (!error) error = parser_get_private_dict(parser);
    if (!error) error = parse_dict(face, &loader, parser->private_dict, parser->private_len);
    if (!error) {
        // Blue values come in pairs of bottom and top, so an odd last one is dropped: 7 becomes 6.
        priv.num_blue_values &= ~1u;
        error = check_blend(face);
    }
    if (!error) {
        font->num_glyphs = loader.num_glyphs;
        if (is_live(loader.subrs)) {
            font->num_subrs = loader.num_subrs;
            t1_take_table(&loader.subrs, &font->subrs_block, &font->subrs, &font->subrs_len);
        }
        // A font without glyph programs is accepted only if an incremental interface can supply
        // them.
        if (!is_live(loader.charstrings)) {
            if (!has_incremental(face)) error = GH_Err_Invalid_File_Format;
        } else {
            t1_take_table(&loader.charstrings, &font->charstrings_block, &font->charstrings,
                          &font->charstrings_len);
            uint8_t** names = nullptr;
            // No lengths are taken for the names, as they are NUL-terminated.
            t1_take_table(&loader.glyph_names, &font->glyph_names_block, &names, nullptr);
            font->glyph_names = reinterpret_cast<char**>(names);
        }
        // Has to come after the glyph names are in place, and before release_loader frees the
        // encoding names. Predefined encodings need no lookup here.
        if (font->encoding_type == T1_ENCODING_TYPE_ARRAY)
            t1_resolve_encoding(font, loader.encoding_table, loader.num_chars);
    }
    release_loader(&loader);
    return error;
}

// Frees what loading stored in the font, including the parts left by a load that stopped halfway.
void T1_Done_Font(T1_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    T1_Font font = &face->type1;
    PS_FontInfoRec& info = font->font_info;
    gh_free_ptr(memory, info.version);
    gh_free_ptr(memory, info.notice);
    gh_free_ptr(memory, info.full_name);
    gh_free_ptr(memory, info.family_name);
    gh_free_ptr(memory, info.weight);
    gh_free_ptr(memory, font->font_name);
    gh_free_ptr(memory, font->encoding.char_index);
    // Only the array is freed. Its entries point at glyph names in glyph_names_block or at a
    // literal.
    gh_free_ptr(memory, font->encoding.char_name);
    // Each table consists of one block of data, an array of pointers into it and, except for the
    // names, an array of lengths. The entries are not freed one by one, as they point inside the
    // block, past the removed leading bytes in the case of charstrings.
    gh_free_ptr(memory, font->subrs_block);
    gh_free_ptr(memory, font->subrs);
    gh_free_ptr(memory, font->subrs_len);
    gh_free_ptr(memory, font->charstrings_block);
    gh_free_ptr(memory, font->charstrings);
    gh_free_ptr(memory, font->charstrings_len);
    gh_free_ptr(memory, font->glyph_names_block);
    gh_free_ptr(memory, font->glyph_names);
    gh_free_ptr(memory, face->buildchar);
    face->len_buildchar = 0;
    T1_Done_Blend(face);
}
