// CFF font loading: INDEXes, SID strings, sub-fonts with their Private DICTs and local
// subroutines, charsets, encodings, FDSelect, the font matrix normalisation and the release.
// Charstring data stays in the stream; only offsets, dictionaries and tables are read.
#include <cstddef>
#include <cstring>

#include "core/ghserv.h"
#include "postscript/cff.h"
#include "postscript/pstables.h"

namespace {

// Marks a string field the DICT did not set. cff_font_load and cff_subfont_load also test
// cid_registry against it to tell a CID-keyed font from a plain one.
constexpr uint32_t kAbsentSid = 0xFFFF;

// Folds size bytes into one big-endian number, so the bytes 01 2C give 300. Callers pass at most
// 4; with more, the leading bytes would be shifted out of the 32-bit result.
uint32_t read_be(const uint8_t* p, uint32_t size) noexcept {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Frame and skip counts are signed 32-bit.
GH_Error frame_count(uint32_t count, int32_t* out) noexcept {
    // A four-byte offset can reach this limit: a last offset of 0x80000001 means 0x80000000 bytes
    // of data, which the cast below would turn into a negative count.
    if (count > 0x7FFFFFFFu) return GH_Err_Invalid_Stream_Operation;
    *out = static_cast<int32_t>(count);
    return 0;
}

// Reads the whole offset array, count + 1 entries, into memory so that later lookups need no
// stream reads. It moves the stream position, and it needs an INDEX with a nonzero count, because
// cff_index_init leaves off_size at 0 for an empty one.
GH_Error load_offsets(CFF_Index* idx) noexcept {
    GH_Memory memory = idx->stream->memory;
    GH_Error error = 0;
    const uint32_t n = idx->count + 1;
    idx->offsets = gh_new_array<uint32_t>(memory, n, &error);
    if (error) return error;
    // The offset array starts 3 bytes into the INDEX, after the two-byte count and the one-byte
    // offset size.
    error = GH_Stream_Seek(idx->stream, idx->start + 3);
    if (!error) error = GH_Stream_EnterFrame(idx->stream, static_cast<int32_t>(n * idx->off_size));
    if (!error) {
        const uint8_t* p = idx->stream->cursor;
        for (uint32_t i = 0; i < n; ++i, p += idx->off_size)
            idx->offsets[i] = read_be(p, idx->off_size);
        GH_Stream_ExitFrame(idx->stream);
    }
    if (error) gh_free_ptr(memory, idx->offsets);
    return error;
}

// Sets the values that hold when a DICT omits an operator. It wipes the whole record first, so it
// has to run before the parser stores anything in it.
void font_dict_defaults(CFF_Font_Dict* dict) noexcept {
    std::memset(dict, 0, sizeof(*dict));
    dict->underline_position = static_cast<GH_Fixed>(0xFF9C0000u);  // -100.0
    dict->underline_thickness = 0x320000;                           // 50.0
    dict->charstring_type = 2;
    dict->font_matrix.xx = 0x10000;
    dict->font_matrix.yy = 0x10000;
    dict->cid_count = 8720;
    dict->version = dict->notice = dict->rights_notice = dict->full_name = dict->family_name =
        dict->weight = dict->embedded_postscript = dict->cid_registry = dict->cid_ordering =
            dict->cid_font_name = kAbsentSid;
}

// Does the same for a Private DICT. cff_subfont_load calls it just when such a DICT is present, so
// without one the record keeps what the caller put there.
void private_defaults(CFF_Private* priv) noexcept {
    std::memset(priv, 0, sizeof(*priv));
    priv->blue_shift = 7;
    priv->blue_fuzz = 1;
    priv->lenIV = -1;
    priv->expansion_factor = 3932;  // 0.06
    priv->blue_scale = 0x27A000;    // 0.039625 x 1000
}

// Releases what cff_subfont_load allocated for the local subroutines. The pointer table points
// into the bytes held by the index, so neither may be used once this has run.
void subfont_done(GH_Memory memory, CFF_SubFont* subfont) noexcept {
    cff_index_done(&subfont->local_subrs_index);
    gh_free_ptr(memory, subfont->local_subrs);
}

// ---------------------------------------------------------------------------------------------
// Charsets

void charset_done(GH_Memory memory, CFF_Charset* charset) noexcept {
    gh_free_ptr(memory, charset->sids);
    gh_free_ptr(memory, charset->cids);
    std::memset(charset, 0, sizeof(*charset));
}

// Fills sids for glyphs 1 and up; glyph 0 is not stored in the file, so its entry keeps the value
// it had after allocation. Format 0 lists one SID per glyph, while formats 1 and 2 list ranges
// that differ just in the width of the count, one byte or two.
GH_Error charset_read(CFF_Charset* charset, GH_Stream stream, uint32_t num_glyphs) noexcept {
    GH_Error error = 0;
    charset->format = GH_Stream_ReadChar(stream, &error);
    if (error) return error;
    if (charset->format > 2) return GH_Err_Invalid_File_Format;
    uint16_t* sids = charset->sids;
    if (charset->format == 0) {
        for (uint32_t j = 1; j < num_glyphs && !error; ++j)
            sids[j] = GH_Stream_ReadUShort(stream, &error);
        return error;
    }
    uint32_t j = 1;
    while (j < num_glyphs) {
        const uint32_t first = GH_Stream_ReadUShort(stream, &error);
        if (error) return error;
        uint32_t left = charset->format == 1 ? GH_Stream_ReadChar(stream, &error)
                                             : GH_Stream_ReadUShort(stream, &error);
        if (error) return error;
        // The count excludes the first SID, so first 100 with left 2 covers 100, 101 and 102. A
        // range running past 65535 is cut: first 65530 with left 10 becomes left 5, which ends at
        // 65535 instead of wrapping to low SIDs.
        if (first + left > 0xFFFF) left = 0xFFFF - first;
        // The test on j stops a last range that is longer than the glyphs remaining from writing
        // past the end of sids.
        for (uint32_t i = 0; i <= left && j < num_glyphs; ++i) sids[j++] = uint16_t(first + i);
    }
    return 0;
}

// Offsets 0 to 2 select a predefined charset; larger ones are relative to base_offset and lead to
// a table in the stream. With invert set, the SID-to-glyph map is built as well. On failure the
// charset is released and zeroed, so callers never see a half-filled one.
GH_Error charset_load(CFF_Charset* charset, uint32_t num_glyphs, GH_Stream stream,
                      uint32_t base_offset, uint32_t offset, bool invert,
                      GH_Memory memory) noexcept {
    GH_Error error = 0;
    if (offset > 2) {
        charset->offset = base_offset + offset;
        error = GH_Stream_Seek(stream, charset->offset);
        if (!error) charset->sids = gh_new_array<uint16_t>(memory, num_glyphs, &error);
        if (!error) error = charset_read(charset, stream, num_glyphs);
    } else {
        static constexpr uint32_t kSizes[3] = {229, 166, 87};
        charset->offset = offset;
        // The predefined tables have fixed lengths, so a font with more glyphs than the chosen one
        // is refused rather than read past its end. For example, 230 glyphs with charset 0 fails,
        // while 229 is accepted.
        if (num_glyphs > kSizes[offset]) {
            error = GH_Err_Invalid_File_Format;
        } else {
            charset->sids = gh_new_array<uint16_t>(memory, num_glyphs, &error);
            for (uint32_t j = 0; !error && j < num_glyphs; ++j) {
                // Charset 0 is the identity, glyph j having SID j, and so needs no table.
                charset->sids[j] = offset == 0   ? uint16_t(j)
                                   : offset == 1 ? cff_expert_charset[j]
                                                 : cff_expertsubset_charset[j];
            }
        }
    }
    if (!error && invert) error = cff_charset_compute_cids(charset, num_glyphs, memory);
    if (error) charset_done(memory, charset);
    return error;
}

// ---------------------------------------------------------------------------------------------
// Encodings

void encoding_assign(CFF_Encoding* encoding, const CFF_Charset* charset, uint32_t code,
                     uint32_t glyph) noexcept {
    encoding->codes[code] = static_cast<uint16_t>(glyph);
    encoding->sids[code] = charset->sids[glyph];
}

// Fills codes (code to glyph) and sids (code to SID) from an encoding table in the stream. The low
// seven bits of the format byte choose the layout and the high bit announces supplements. Glyph
// numbers are implied by order, starting at 1 because glyph 0 has no code. The charset must
// already be loaded.
GH_Error encoding_read(CFF_Encoding* encoding, CFF_Charset* charset, uint32_t num_glyphs,
                       GH_Stream stream) noexcept {
    GH_Error error = 0;
    encoding->format = GH_Stream_ReadChar(stream, &error);
    const uint32_t count = error ? 0 : GH_Stream_ReadChar(stream, &error);
    if (error) return error;
    switch (encoding->format & 0x7F) {
        case 0:
            encoding->count = count + 1;
            for (uint32_t j = 1; j <= count; ++j) {
                const uint32_t code = GH_Stream_ReadChar(stream, &error);
                if (error) return error;
                // Codes for glyphs the font lacks are still read but not stored; skipping the read
                // would leave the stream short of any supplement data that follows.
                if (j < num_glyphs) encoding_assign(encoding, charset, code, j);
            }
            break;
        case 1: {
            encoding->count = 0;
            uint32_t glyph = 1;
            for (uint32_t r = 0; r < count; ++r) {
                const uint32_t first = GH_Stream_ReadChar(stream, &error);
                // The stored count excludes the first code, hence the + 1: first 65 with a stored
                // 25 maps codes 65 to 90 to 26 consecutive glyphs.
                const uint32_t left = error ? 0 : GH_Stream_ReadChar(stream, &error) + 1u;
                if (error) return error;
                if (left > encoding->count) encoding->count = left < 256 ? left : 256;
                // glyph advances even when the code is above 255 and nothing is stored. The next
                // range therefore starts at the right glyph whatever this one skipped.
                for (uint32_t i = 0; i < left; ++i, ++glyph) {
                    if (first + i <= 255 && glyph < num_glyphs)
                        encoding_assign(encoding, charset, first + i, glyph);
                }
            }
            break;
        }
        default:
            return GH_Err_Invalid_File_Format;
    }
    // Supplements give a further code to a glyph that is named by SID. They come after the main
    // table, so they add to it or override it.
    if (encoding->format & 0x80) {
        const uint32_t supplements = GH_Stream_ReadChar(stream, &error);
        for (uint32_t s = 0; !error && s < supplements; ++s) {
            const uint32_t code = GH_Stream_ReadChar(stream, &error);
            const uint16_t sid = error ? 0 : GH_Stream_ReadUShort(stream, &error);
            if (error) break;
            encoding->sids[code] = sid;
            // The first glyph with this SID wins. If none has it, the code keeps its earlier glyph
            // although its SID has already been replaced.
            for (uint32_t g = 0; g < num_glyphs; ++g) {
                if (charset->sids[g] == sid) {
                    encoding->codes[code] = static_cast<uint16_t>(g);
                    break;
                }
            }
        }
    }
    return error;
}

// Offset 0 selects the standard encoding and 1 the expert one; larger values are relative to
// base_offset. Both tables are cleared first, so codes that are not assigned map to glyph 0. Needs
// a loaded charset, since codes are tied to glyphs through SIDs.
GH_Error encoding_load(CFF_Encoding* encoding, CFF_Charset* charset, uint32_t num_glyphs,
                       GH_Stream stream, uint32_t base_offset, uint32_t offset,
                       GH_Memory memory) noexcept {
    if (!charset->sids) return GH_Err_Invalid_File_Format;
    std::memset(encoding->sids, 0, sizeof(encoding->sids));
    std::memset(encoding->codes, 0, sizeof(encoding->codes));
    if (offset > 1) {
        encoding->offset = base_offset + offset;
        GH_Error error = GH_Stream_Seek(stream, encoding->offset);
        if (!error) error = encoding_read(encoding, charset, num_glyphs, stream);
        return error;
    }
    encoding->offset = offset;
    const uint16_t* table = offset == 0 ? t1_standard_encoding_table : t1_expert_encoding_table;
    std::memcpy(encoding->sids, table, sizeof(encoding->sids));
    encoding->count = 0;
    // The predefined tables give a SID for each code, so the charset has to be inverted to get
    // from SID to glyph. The call returns at once if that map already exists.
    if (const GH_Error error = cff_charset_compute_cids(charset, num_glyphs, memory)) return error;
    for (uint32_t code = 0; code < 256; ++code) {
        const uint32_t sid = encoding->sids[code];
        if (!sid) continue;
        // The bound on max_cid must be tested first, because cids has just max_cid + 1 entries.
        // Glyph 0 counts as missing, and such codes have their SID cleared too, so the two tables
        // agree.
        if (sid <= charset->max_cid && charset->cids[sid]) {
            encoding->codes[code] = charset->cids[sid];
            // Codes are visited in rising order, so count ends as the highest mapped code plus
            // one. It is not the number of mapped codes.
            encoding->count = code + 1;
        } else {
            encoding->codes[code] = 0;
            encoding->sids[code] = 0;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// CID-keyed fonts: Font DICTs and FDSelect

GH_Error fd_select_load(CFF_FDSelect* fd_select, uint32_t num_glyphs, GH_Stream stream,
                        uint32_t offset) noexcept {
    GH_Error error = GH_Stream_Seek(stream, offset);
    if (!error) fd_select->format = GH_Stream_ReadChar(stream, &error);
    if (error) return error;
    // A zero count makes the range cache empty, so no lookup can match it before the first search
    // has filled it.
    fd_select->cache_count = 0;
    if (fd_select->format == 0) {
        fd_select->data_size = num_glyphs;
    } else if (fd_select->format == 3) {
        const uint32_t ranges = GH_Stream_ReadUShort(stream, &error);
        if (error) return error;
        // Each range takes 3 bytes, a two-byte first glyph and a one-byte index, and a two-byte
        // sentinel closes the list. Two ranges thus take 8 bytes.
        fd_select->data_size = ranges * 3 + 2;
    } else {
        return GH_Err_Invalid_File_Format;
    }
    return GH_Stream_ExtractFrame(stream, static_cast<int32_t>(fd_select->data_size),
                                  &fd_select->data);
}

// Loads each Font DICT of a CID-keyed font as a sub-font, then the FDSelect that assigns glyphs to
// them. The top DICT must be parsed and the CharStrings INDEX read beforehand, as they supply the
// offsets and the glyph count.
GH_Error subfonts_load(CFF_Font* font, GH_Library library, uint32_t base_offset) noexcept {
    GH_Stream stream = font->stream;
    const CFF_Font_Dict* top = &font->top_font.font_dict;
    CFF_Index fd_index = {};
    GH_Error error =
        GH_Stream_Seek(stream, base_offset + static_cast<uint32_t>(top->cid_fd_array_offset));
    if (!error) error = cff_index_init(&fd_index, stream, false);
    // More Font DICTs than FDSelect can number make the font unusable.
    if (!error && fd_index.count > kCffMaxSubfonts) error = GH_Err_Invalid_File_Format;
    if (!error && fd_index.count) {
        CFF_SubFont* array = gh_new_array<CFF_SubFont>(font->memory, fd_index.count, &error);
        if (!error) {
            // The sub-fonts share one block, and subfonts[0] is the pointer that frees it. The
            // count is set before any of them is loaded, so cff_font_done can still release them
            // all when one fails.
            font->num_subfonts = fd_index.count;
            for (uint32_t i = 0; i < fd_index.count; ++i) font->subfonts[i] = array + i;
        }
        for (uint32_t i = 0; !error && i < fd_index.count; ++i)
            error = cff_subfont_load(font->subfonts[i], &fd_index, i, stream, base_offset, library);
    }
    if (!error) {
        error = fd_select_load(&font->fd_select, font->charstrings_index.count, stream,
                               base_offset + static_cast<uint32_t>(top->cid_fd_select_offset));
    }
    cff_index_done(&fd_index);
    return error;
}

// Divides a record's matrix, offset and units per EM by |yy|, then moves the offset to font
// units.
GH_Error normalize_dict(CFF_Font_Dict* dict) noexcept {
    GH_Matrix* m = &dict->font_matrix;
    // yy is the divisor for the whole record, so a matrix with yy at zero cannot be normalised.
    if (m->yy == 0) return GH_Err_Invalid_File_Format;
    const GH_Fixed t = m->yy < 0 ? -m->yy : m->yy;
    if (t != 0x10000) {
        // The units per EM are scaled together with the matrix so that their ratio is kept. With
        // yy at 0x8000, which is 0.5, yy becomes 1.0 and 1000 units become 2000.
        const int32_t upem = GH_DivFix(static_cast<int32_t>(dict->units_per_em), t);
        dict->units_per_em = static_cast<uint32_t>(upem);
        m->xx = GH_DivFix(m->xx, t);
        m->yx = GH_DivFix(m->yx, t);
        m->xy = GH_DivFix(m->xy, t);
        m->yy = GH_DivFix(m->yy, t);
        dict->font_offset.x = GH_DivFix(dict->font_offset.x, t);
        dict->font_offset.y = GH_DivFix(dict->font_offset.y, t);
    }
    // Drops the 16 fraction bits. This also runs when no division was needed, so normalising the
    // same record twice would shift the offset away.
    dict->font_offset.x >>= 16;
    dict->font_offset.y >>= 16;
    // The value is unsigned here, so a negative result of the division shows up as a huge number
    // and is refused as well.
    if (dict->units_per_em < 1 || dict->units_per_em > 0xFFFF) return GH_Err_Invalid_File_Format;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// INDEX

GH_Error cff_index_init(CFF_Index* idx, GH_Stream stream, bool load) noexcept {
    std::memset(idx, 0, sizeof(*idx));
    idx->stream = stream;
    idx->start = GH_Stream_Pos(stream);
    GH_Error error = 0;
    const uint32_t count = GH_Stream_ReadUShort(stream, &error);
    if (error || count == 0) return error;
    const uint32_t off_size = GH_Stream_ReadChar(stream, &error);
    if (error) return error;
    if (off_size < 1 || off_size > 4) return GH_Err_Invalid_Table;
    idx->count = count;
    idx->off_size = static_cast<uint8_t>(off_size);
    // There are count + 1 offsets, the last one marking the end of the data. With start 100, count
    // 3 and two-byte offsets, the array fills 103 to 110 and the data begins at 111.
    idx->data_offset = idx->start + 3 + off_size * (count + 1);
    // Jumps over all offsets but the last, which gives the data size. Offsets count from 1, hence
    // the zero test and the subtraction below.
    error = GH_Stream_Skip(stream, static_cast<int32_t>(count * off_size));
    const uint32_t last = error ? 0 : cff_index_read_offset(idx, &error);
    if (error) return error;
    if (last == 0) return GH_Err_Invalid_Table;
    idx->data_size = last - 1;
    int32_t size = 0;
    error = frame_count(idx->data_size, &size);
    if (!error)
        error =
            load ? GH_Stream_ExtractFrame(stream, size, &idx->bytes) : GH_Stream_Skip(stream, size);
    if (error) gh_free_ptr(stream->memory, idx->offsets);
    return error;
}

void cff_index_done(CFF_Index* idx) noexcept {
    // A zeroed index has no stream, so releasing one that was never set up, or releasing twice,
    // does nothing.
    if (!idx->stream) return;
    if (idx->bytes) GH_Stream_ReleaseFrame(idx->stream, &idx->bytes);
    gh_mem_free(idx->stream->memory, idx->offsets);
    std::memset(idx, 0, sizeof(*idx));
}

// Reads one offset at the current position and moves past it, so repeated calls walk through the
// array. A failed read returns 0, so error must be checked to tell it from a stored 0.
uint32_t cff_index_read_offset(CFF_Index* idx, GH_Error* error) noexcept {
    uint8_t buffer[4];
    *error = GH_Stream_Read(idx->stream, buffer, idx->off_size);
    return *error ? 0 : read_be(buffer, idx->off_size);
}

// Finds one element, from the offsets in memory if loaded and from the stream otherwise. An empty
// element succeeds with a null pointer and length 0. If the index data is not loaded, the bytes
// are an extracted frame that the caller must release, as cff_subfont_load and cff_index_get_name
// do; if it is loaded, they belong to the index.
GH_Error cff_index_access_element(CFF_Index* idx, uint32_t element, uint8_t** pbytes,
                                  uint32_t* plength) noexcept {
    *pbytes = nullptr;
    *plength = 0;
    if (!idx || element >= idx->count) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    uint32_t off1 = 0, off2 = 0;
    if (idx->offsets) {
        off1 = idx->offsets[element];
        // Offsets of 0 are passed over in the search for the end. With offsets 5, 0, 9, element 0
        // runs from 5 to 9 and has 4 bytes.
        for (uint32_t n = element + 1; off1 && !off2 && n <= idx->count; ++n)
            off2 = idx->offsets[n];
    } else {
        error = GH_Stream_Seek(idx->stream, idx->start + 3 + element * idx->off_size);
        if (!error) off1 = cff_index_read_offset(idx, &error);
        // No seek is needed, as reading off1 left the stream at the following offset.
        for (uint32_t n = element + 1; !error && off1 && !off2 && n <= idx->count; ++n)
            off2 = cff_index_read_offset(idx, &error);
        if (error) return error;
    }
    // Offsets past the stream (or past a loaded data area) are clamped to its end.
    const int64_t stream_end = int64_t{idx->stream->size} + 1;
    int64_t end = off2;
    // In a stream of 1000 bytes with data_offset 900, an end of 150 is cut to 101. An element
    // starting at 51 then has 50 bytes, at positions 950 to 999. The 64-bit arithmetic lets the
    // end go negative instead of wrapping when the data starts beyond the stream.
    if (end > stream_end || int64_t{idx->data_offset} > stream_end - end)
        end = stream_end - idx->data_offset;
    if (idx->bytes && end > int64_t{idx->data_size} + 1) end = int64_t{idx->data_size} + 1;
    // Covers a zero start, an empty element, and an end that lies before the start, which would
    // otherwise wrap in the unsigned length.
    if (!off1 || end <= off1) return 0;
    const uint32_t length = static_cast<uint32_t>(end - off1);
    if (idx->bytes) {
        *pbytes = idx->bytes + off1 - 1;
    } else {
        error = GH_Stream_Seek(idx->stream, idx->data_offset + off1 - 1);
        if (!error)
            error = GH_Stream_ExtractFrame(idx->stream, static_cast<int32_t>(length), pbytes);
        if (error) return error;
    }
    *plength = length;
    return 0;
}

// Builds a table of count + 1 pointers to the elements. Without pool they point into the index's
// own bytes, element n ending where n + 1 begins, so the index must outlive the table. With pool
// the elements are copied and NUL-terminated, and the index may be released afterwards. The caller
// owns the table and the pool.
GH_Error cff_index_get_pointers(CFF_Index* idx, uint8_t*** ptable, uint8_t** pool) noexcept {
    *ptable = nullptr;
    if (pool) *pool = nullptr;
    if (idx->count == 0) return 0;
    // The pointers or copies are taken from the bytes in memory, so the index must have been read
    // with load set.
    if (!idx->bytes && idx->data_size) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    if (!idx->offsets && (error = load_offsets(idx)) != 0) return error;
    GH_Memory memory = idx->stream->memory;
    uint8_t** table = gh_new_array<uint8_t*>(memory, idx->count + 1, &error);
    if (error) return error;
    uint8_t* block = nullptr;
    if (pool) {
        // One byte more per element leaves room for the terminators.
        block = gh_new_array<uint8_t>(memory, ptrdiff_t{idx->data_size} + idx->count, &error);
        if (error) {
            gh_mem_free(memory, table);
            return error;
        }
    }
    uint8_t* const base = pool ? block : idx->bytes;
    // An offset of 0 wraps to 0xFFFFFFFF here, and the check below turns it into 0.
    uint32_t cur = idx->offsets[0] - 1;
    if (cur >= idx->data_size) cur = 0;
    table[0] = base + cur;
    uint32_t extra = 0;
    for (uint32_t n = 1; n <= idx->count; ++n) {
        uint32_t next = idx->offsets[n] - 1;
        // An offset that goes backwards is replaced by the current one, which makes the element
        // empty and keeps the copy length next - cur from wrapping.
        if (next == 0 || next < cur || (next >= idx->data_size && n < idx->count)) next = cur;
        // extra counts the terminators written so far. For offsets 1, 3, 4 over the data ABC, the
        // pool becomes A B NUL C NUL, with table[0] at 0 and table[1] at 3. The increment below
        // moves table[n] past the NUL to where the next element starts.
        table[n] = base + next + extra;
        if (pool) {
            // Every element, even an empty one, is followed by its NUL.
            if (next != cur) std::memcpy(table[n - 1], idx->bytes + cur, next - cur);
            *table[n]++ = 0;
            ++extra;
        }
        cur = next;
    }
    *ptable = table;
    if (pool) *pool = block;
    return 0;
}

// Returns a copy that the caller owns, or null on failure. No terminator is stored here, so the
// string's end depends on what gh_new_array leaves in the extra byte.
char* cff_index_get_name(CFF_Font* font, uint32_t element) noexcept {
    CFF_Index* idx = &font->name_index;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (cff_index_access_element(idx, element, &bytes, &length)) return nullptr;
    GH_Error error = 0;
    char* name = gh_new_array<char>(font->memory, ptrdiff_t{length} + 1, &error);
    if (!error && length) std::memcpy(name, bytes, length);
    // The name was fetched as a frame if the index is not in memory, so it is given back once
    // copied, even when the allocation failed.
    if (!idx->bytes) GH_Stream_ReleaseFrame(idx->stream, &bytes);
    return error ? nullptr : name;
}

// SIDs 0 to 390 are the standard strings and come from the psnames service; 391 maps to the font's
// own string 0. The font's own strings lie in string_pool, so callers must not free them or use
// them after cff_font_done.
const char* cff_index_get_sid_string(CFF_Font* font, uint32_t sid) noexcept {
    if (sid == kAbsentSid) return nullptr;
    if (sid < 391) {
        const auto* psnames = static_cast<const GH_Service_PsCMapsRec*>(font->psnames);
        return psnames ? psnames->adobe_std_strings(sid) : nullptr;
    }
    sid -= 391;
    return sid < font->num_strings ? reinterpret_cast<const char*>(font->strings[sid]) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sub-fonts, charsets, FDSelect

GH_Error cff_subfont_load(CFF_SubFont* subfont, CFF_Index* dict_index, uint32_t font_index,
                          GH_Stream stream, uint32_t base_offset, GH_Library library) noexcept {
    CFF_Font_Dict* top = &subfont->font_dict;
    font_dict_defaults(top);

    uint8_t* dict = nullptr;
    uint32_t length = 0;
    GH_Error error = cff_index_access_element(dict_index, font_index, &dict, &length);
    if (error) return error;
    CFF_Parser parser = {};
    parser.library = library;
    parser.object_code = kCffCodeTopDict;
    parser.object = top;
    error = cff_parser_run(&parser, dict, dict + length);
    if (!dict_index->bytes) GH_Stream_ReleaseFrame(stream, &dict);
    if (error) return error;

    // In a CID-keyed font the Private DICTs belong to the Font DICTs, which subfonts_load brings
    // in through this same function, so the top DICT is finished here.
    if (top->cid_registry != kAbsentSid) return 0;

    if (top->private_offset && top->private_size) {
        CFF_Private* priv = &subfont->private_dict;
        private_defaults(priv);
        error = GH_Stream_Seek(stream, base_offset + static_cast<uint32_t>(top->private_offset));
        if (!error) error = GH_Stream_EnterFrame(stream, top->private_size);
        if (error) return error;
        parser.object_code = kCffCodePrivate;
        parser.object = priv;
        error = cff_parser_run(&parser, stream->cursor, stream->limit);
        GH_Stream_ExitFrame(stream);
        if (error) return error;
        // Blue values come in pairs, so an odd last one is dropped: 7 becomes 6.
        priv->num_blue_values &= ~1;
    }

    if (subfont->private_dict.local_subrs_offset) {
        // The subroutine offset counts from the start of the Private DICT, not from the start of
        // the font, so both offsets are added.
        error = GH_Stream_Seek(stream,
                               base_offset + static_cast<uint32_t>(top->private_offset) +
                                   static_cast<uint32_t>(subfont->private_dict.local_subrs_offset));
        // The data is loaded because the pointer table made next points straight into it.
        if (!error) error = cff_index_init(&subfont->local_subrs_index, stream, true);
        if (!error)
            error =
                cff_index_get_pointers(&subfont->local_subrs_index, &subfont->local_subrs, nullptr);
    }
    return error;
}

// Inverts sids into a map from SID, or CID in a CID-keyed font, to glyph, sized by the largest one
// in use. A nonzero max_cid means the map is already built, and the call then returns without
// looking at num_glyphs.
GH_Error cff_charset_compute_cids(CFF_Charset* charset, uint32_t num_glyphs,
                                  GH_Memory memory) noexcept {
    if (charset->max_cid) return 0;
    uint32_t max_cid = 0;
    for (uint32_t j = 0; j < num_glyphs; ++j)
        if (charset->sids[j] > max_cid) max_cid = charset->sids[j];
    GH_Error error = 0;
    uint16_t* cids = gh_new_array<uint16_t>(memory, ptrdiff_t{max_cid} + 1, &error);
    if (error) return error;
    gh_mem_free(memory, charset->cids);
    charset->cids = cids;
    charset->max_cid = max_cid;
    // Going down from the last glyph lets the lowest one win when a SID is repeated: if glyphs 3
    // and 7 share one, 7 is written first and 3 replaces it.
    for (uint32_t j = num_glyphs; j-- > 0;) cids[charset->sids[j]] = static_cast<uint16_t>(j);
    charset->num_glyphs = num_glyphs;
    return 0;
}

// Returns the Font DICT index for a glyph, or 0 if the table does not cover it. Format 3 is
// searched range by range, and the last range found is cached in the record because neighbouring
// glyphs tend to share it.
uint8_t cff_fd_select_get(CFF_FDSelect* fd_select, uint32_t glyph_index) noexcept {
    if (fd_select->format == 0)
        return glyph_index < fd_select->data_size ? fd_select->data[glyph_index] : 0;
    if (fd_select->format != 3) return 0;
    // One unsigned comparison checks both ends: a glyph below cache_first wraps to a huge number
    // and fails.
    if (glyph_index - fd_select->cache_first < fd_select->cache_count) return fd_select->cache_fd;
    const uint8_t* p = fd_select->data;
    const uint32_t ranges = (fd_select->data_size - 2) / 3;
    uint32_t first = read_be(p, 2);
    p += 2;
    if (glyph_index < first) return 0;
    // Each range ends where the next begins. With ranges starting at 0 and 10 and a sentinel of
    // 20, glyph 12 fails the limit 10, then passes 20, and the cache keeps first 10 and count 10.
    // At each step glyph_index is at least first, so the cached count cannot wrap.
    for (uint32_t r = 0; r < ranges; ++r, p += 3) {
        const uint8_t fd = p[0];
        const uint32_t limit = read_be(p + 1, 2);
        if (glyph_index < limit) {
            fd_select->cache_first = first;
            fd_select->cache_count = limit - first;
            fd_select->cache_fd = fd;
            return fd;
        }
        first = limit;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// The font

namespace {

// Tells GH_Stream_ReadFields to read the four header bytes and where in CFF_Font to store each
// one.
const GH_Frame_Field cff_header_fields[] = {
    {GH_FRAME_OP_START, 0, 4},
    {GH_FRAME_OP_BYTE, 1, offsetof(CFF_Font, version_major)},
    {GH_FRAME_OP_BYTE, 1, offsetof(CFF_Font, version_minor)},
    {GH_FRAME_OP_BYTE, 1, offsetof(CFF_Font, header_size)},
    {GH_FRAME_OP_BYTE, 1, offsetof(CFF_Font, absolute_offsize)},
    {GH_FRAME_OP_END, 0, 0},
};

}  // namespace

// Loads one face, or just counts the faces when face_index is negative. On failure string_index is
// released, but whatever else was read stays in font, to be released by cff_font_done. Offsets in
// the top DICT are relative to the stream position at entry.
GH_Error cff_font_load(GH_Library library, GH_Stream stream, int32_t face_index, CFF_Font* font,
                       bool pure) noexcept {
    font->stream = stream;
    font->memory = library->memory;
    if (!font->psnames) font->psnames = GH_Get_Module_Interface(library, "psnames");
    const uint32_t base_offset = GH_Stream_Pos(stream);
    CFF_Index string_index = {};

    GH_Error error = GH_Stream_ReadFields(stream, cff_header_fields, font);
    if (error) return error;
    if (font->version_major != 1 || font->header_size < 4 || font->absolute_offsize > 4)
        return GH_Err_Unknown_File_Format;
    // A longer header is allowed, and the bytes beyond the four just read are skipped. The INDEXes
    // then follow one another without offsets, so they must be read in this order.
    error = GH_Stream_Skip(stream, font->header_size - 4);
    if (!error) error = cff_index_init(&font->name_index, stream, false);
    if (!error) error = cff_index_init(&font->top_dict_index, stream, false);
    if (!error) error = cff_index_init(&string_index, stream, true);
    if (!error) error = cff_index_init(&font->global_subrs_index, stream, true);
    // The strings are copied into string_pool, which is why string_index can be released before
    // this function returns.
    if (!error) error = cff_index_get_pointers(&string_index, &font->strings, &font->string_pool);
    if (!error) font->num_strings = string_index.count;

    uint32_t subfont_index = 0;
    if (!error) {
        // A pure CFF can hold several faces, and face_index picks the name and top DICT of the
        // same position. Otherwise a single name at most is accepted.
        if (pure) {
            if (face_index >= 0 && static_cast<uint32_t>(face_index) >= font->name_index.count)
                error = GH_Err_Invalid_Argument;
            font->num_faces = font->name_index.count;
            subfont_index = face_index > 0 ? static_cast<uint32_t>(face_index) : 0;
        } else if (font->name_index.count > 1) {
            error = GH_Err_Invalid_File_Format;
        }
    }
    if (error || face_index < 0) {
        cff_index_done(&string_index);
        return error;
    }

    const CFF_Font_Dict* dict = &font->top_font.font_dict;
    error = cff_subfont_load(&font->top_font, &font->top_dict_index, subfont_index, stream,
                             base_offset, library);
    if (!error)
        error =
            GH_Stream_Seek(stream, base_offset + static_cast<uint32_t>(dict->charstrings_offset));
    // Must come before subfonts_load, which takes the glyph count for FDSelect from this index.
    if (!error) error = cff_index_init(&font->charstrings_index, stream, false);
    const bool cid = dict->cid_registry != kAbsentSid;
    if (!error && cid) error = subfonts_load(font, library, base_offset);
    if (!error && dict->charstrings_offset == 0) error = GH_Err_Invalid_File_Format;
    if (!error) {
        font->num_glyphs = font->charstrings_index.count;
        error = cff_index_get_pointers(&font->global_subrs_index, &font->global_subrs, nullptr);
    }
    if (!error && font->num_glyphs) {
        error =
            charset_load(&font->charset, font->num_glyphs, stream, base_offset,
                         static_cast<uint32_t>(dict->charset_offset), pure && cid, font->memory);
        // The encoding needs the charset's SIDs, so it comes second. CID-keyed fonts get none.
        if (!error && !cid) {
            error = encoding_load(&font->encoding, &font->charset, font->num_glyphs, stream,
                                  base_offset, static_cast<uint32_t>(dict->encoding_offset),
                                  font->memory);
        }
    }
    if (!error) font->font_name = cff_index_get_name(font, subfont_index);
    cff_index_done(&string_index);
    return error;
}

// Normalises the top DICT and then each sub-font's, so that glyphs from different Font DICTs can
// be scaled alike. It has to run once after loading, because normalize_dict shifts the offsets
// each time.
GH_Error cff_font_normalize(CFF_Font* font, bool pure, uint32_t face_units_per_em) noexcept {
    CFF_Font_Dict* top = &font->top_font.font_dict;
    if (!top->has_font_matrix) top->units_per_em = pure ? 1000 : face_units_per_em;
    // The top record goes first because the sub-fonts below copy or multiply its normalised
    // values.
    if (const GH_Error error = normalize_dict(top)) return error;

    for (uint32_t i = font->num_subfonts; i-- > 0;) {
        CFF_Font_Dict* sub = &font->subfonts[i]->font_dict;
        // A sub-font without its own matrix takes over the top's values. They are already
        // normalised, so normalize_dict must be skipped for it or the offset would be shifted
        // again.
        if (!sub->has_font_matrix) {
            sub->font_matrix = top->font_matrix;
            sub->font_offset = top->font_offset;
            sub->units_per_em = top->units_per_em;
            continue;
        }
        if (top->has_font_matrix) {
            const uint32_t top_upem = top->units_per_em, sub_upem = sub->units_per_em;
            // Dividing the matrix product and the units per EM by the same factor keeps their
            // ratio. With 2000 for the top and 1000 for the sub-font, the factor is 1000 and the
            // result 2000 x 1000 / 1000 = 2000.
            const int32_t scaling =
                top_upem > 1 && sub_upem > 1
                    ? static_cast<int32_t>(top_upem < sub_upem ? top_upem : sub_upem)
                    : 1;
            GH_Matrix_Multiply_Scaled(&top->font_matrix, &sub->font_matrix, scaling);
            GH_Vector_Transform_Scaled(&sub->font_offset, &top->font_matrix, scaling);
            sub->units_per_em = static_cast<uint32_t>(
                GH_MulDiv(static_cast<int32_t>(sub_upem), static_cast<int32_t>(top_upem), scaling));
        }
        if (const GH_Error error = normalize_dict(sub)) return error;
    }
    return 0;
}

// Releases everything the font holds, including what a failed load left behind. The final wipe
// clears memory too, so a second call returns at once.
void cff_font_done(CFF_Font* font) noexcept {
    GH_Memory memory = font->memory;
    if (!memory) return;
    cff_index_done(&font->global_subrs_index);
    cff_index_done(&font->top_dict_index);
    cff_index_done(&font->name_index);
    cff_index_done(&font->charstrings_index);
    if (font->num_subfonts) {
        for (uint32_t i = 0; i < font->num_subfonts; ++i) subfont_done(memory, font->subfonts[i]);
        // All sub-fonts lie in one block that starts at subfonts[0], so their contents are
        // released one by one but the memory just once.
        gh_mem_free(memory, font->subfonts[0]);
    }
    font->encoding.offset = font->encoding.format = font->encoding.count = 0;
    charset_done(memory, &font->charset);
    subfont_done(memory, &font->top_font);
    if (font->fd_select.data) GH_Stream_ReleaseFrame(font->stream, &font->fd_select.data);
    gh_free_ptr(memory, font->font_info);
    gh_free_ptr(memory, font->font_name);
    gh_free_ptr(memory, font->global_subrs);
    gh_free_ptr(memory, font->strings);
    gh_free_ptr(memory, font->string_pool);
    std::memset(font, 0, sizeof(*font));
}
