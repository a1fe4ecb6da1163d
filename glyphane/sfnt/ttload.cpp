// SFNT table directory and the fixed-layout global tables: head/bhed, maxp, name, cmap frame,
// OS/2, post, PCLT and gasp, and raw table access.
#include <cstddef>
#include <cstring>

#include "sfnt/ttface.h"

namespace {

// Reads an SFNT font's table directory and its fixed-layout global tables into the face record.
// Constant field lists describe the big-endian records, and GH_Stream_ReadFields uses them to fill
// the structures. tt_face_load_font_dir has to run first, because the other loaders position the
// stream by looking up their tag in the directory it builds. After that lookup they read forward,
// so the optional parts of 'maxp' and 'OS/2' must be read right after their base parts. The
// 'name', 'cmap' and 'gasp' loaders also leave memory in the face that outlives the call.
constexpr GH_Frame_Field start(uint16_t length) {
    return {GH_FRAME_OP_START, 0, length};
}
// Narrows its arguments to the descriptor's small members, so a byte run can be at most 255 long
// and a target field must start within the first 64 KiB of its record.
constexpr GH_Frame_Field field(GH_Frame_Op op, size_t size, size_t offset) {
    return {static_cast<uint8_t>(op), static_cast<uint8_t>(size), static_cast<uint16_t>(offset)};
}
// The lists are passed as bare pointers without a count, so this entry is what ends them.
constexpr GH_Frame_Field kEnd = {GH_FRAME_OP_END, 0, 0};

#define GH_U16(rec, f) field(GH_FRAME_OP_USHORT_BE, 2, offsetof(rec, f))
#define GH_I16(rec, f) field(GH_FRAME_OP_SHORT_BE, 2, offsetof(rec, f))
#define GH_U32(rec, f) field(GH_FRAME_OP_ULONG_BE, 4, offsetof(rec, f))
#define GH_I32(rec, f) field(GH_FRAME_OP_LONG_BE, 4, offsetof(rec, f))
#define GH_U8(rec, f) field(GH_FRAME_OP_BYTE, 1, offsetof(rec, f))
#define GH_I8(rec, f) field(GH_FRAME_OP_CHAR, 1, offsetof(rec, f))
#define GH_BYTES(rec, f, n) field(GH_FRAME_OP_BYTES, n, offsetof(rec, f))

// Describes the 54 bytes shared by 'head' and 'bhed'. The two dates are 8 bytes each and are read
// as two 4-byte halves, the high half going to the lower address.
const GH_Frame_Field header_fields[] = {
    start(54),
    GH_U32(TT_Header, tableVersion),
    GH_U32(TT_Header, fontRevision),
    GH_I32(TT_Header, checkSumAdjustment),
    GH_I32(TT_Header, magicNumber),
    GH_U16(TT_Header, flags),
    GH_U16(TT_Header, unitsPerEm),
    field(GH_FRAME_OP_LONG_BE, 4, offsetof(TT_Header, created)),
    field(GH_FRAME_OP_LONG_BE, 4, offsetof(TT_Header, created) + 4),
    field(GH_FRAME_OP_LONG_BE, 4, offsetof(TT_Header, modified)),
    field(GH_FRAME_OP_LONG_BE, 4, offsetof(TT_Header, modified) + 4),
    GH_I16(TT_Header, xMin),
    GH_I16(TT_Header, yMin),
    GH_I16(TT_Header, xMax),
    GH_I16(TT_Header, yMax),
    GH_U16(TT_Header, macStyle),
    GH_U16(TT_Header, lowestRecPPEM),
    GH_I16(TT_Header, fontDirectionHint),
    GH_I16(TT_Header, indexToLocFormat),
    GH_I16(TT_Header, glyphDataFormat),
    kEnd,
};

// The 6 bytes present in both forms of 'maxp'; CFF fonts commonly have nothing more.
const GH_Frame_Field maxp_fields[] = {
    start(6),
    GH_I32(TT_MaxProfile, version),
    GH_U16(TT_MaxProfile, numGlyphs),
    kEnd,
};

// Thirteen 2-byte limits, 26 bytes, that directly follow the first 6 when the version is 1.0 or
// higher.
const GH_Frame_Field maxp_fields_extra[] = {
    start(26),
    GH_U16(TT_MaxProfile, maxPoints),
    GH_U16(TT_MaxProfile, maxContours),
    GH_U16(TT_MaxProfile, maxCompositePoints),
    GH_U16(TT_MaxProfile, maxCompositeContours),
    GH_U16(TT_MaxProfile, maxZones),
    GH_U16(TT_MaxProfile, maxTwilightPoints),
    GH_U16(TT_MaxProfile, maxStorage),
    GH_U16(TT_MaxProfile, maxFunctionDefs),
    GH_U16(TT_MaxProfile, maxInstructionDefs),
    GH_U16(TT_MaxProfile, maxStackElements),
    GH_U16(TT_MaxProfile, maxSizeOfInstructions),
    GH_U16(TT_MaxProfile, maxComponentElements),
    GH_U16(TT_MaxProfile, maxComponentDepth),
    kEnd,
};

// The 78 bytes that the loader expects in any 'OS/2' version. The two lists after this one cover
// what versions 1 and 2 add.
const GH_Frame_Field os2_fields[] = {
    start(78),
    GH_U16(TT_OS2, version),
    GH_I16(TT_OS2, xAvgCharWidth),
    GH_U16(TT_OS2, usWeightClass),
    GH_U16(TT_OS2, usWidthClass),
    GH_I16(TT_OS2, fsType),
    GH_I16(TT_OS2, ySubscriptXSize),
    GH_I16(TT_OS2, ySubscriptYSize),
    GH_I16(TT_OS2, ySubscriptXOffset),
    GH_I16(TT_OS2, ySubscriptYOffset),
    GH_I16(TT_OS2, ySuperscriptXSize),
    GH_I16(TT_OS2, ySuperscriptYSize),
    GH_I16(TT_OS2, ySuperscriptXOffset),
    GH_I16(TT_OS2, ySuperscriptYOffset),
    GH_I16(TT_OS2, yStrikeoutSize),
    GH_I16(TT_OS2, yStrikeoutPosition),
    GH_I16(TT_OS2, sFamilyClass),
    GH_BYTES(TT_OS2, panose, 10),
    GH_U32(TT_OS2, ulUnicodeRange1),
    GH_U32(TT_OS2, ulUnicodeRange2),
    GH_U32(TT_OS2, ulUnicodeRange3),
    GH_U32(TT_OS2, ulUnicodeRange4),
    GH_BYTES(TT_OS2, achVendID, 4),
    GH_U16(TT_OS2, fsSelection),
    GH_U16(TT_OS2, usFirstCharIndex),
    GH_U16(TT_OS2, usLastCharIndex),
    GH_I16(TT_OS2, sTypoAscender),
    GH_I16(TT_OS2, sTypoDescender),
    GH_I16(TT_OS2, sTypoLineGap),
    GH_U16(TT_OS2, usWinAscent),
    GH_U16(TT_OS2, usWinDescent),
    kEnd,
};

const GH_Frame_Field os2_fields_extra[] = {
    start(8),
    GH_U32(TT_OS2, ulCodePageRange1),
    GH_U32(TT_OS2, ulCodePageRange2),
    kEnd,
};

const GH_Frame_Field os2_fields_extra2[] = {
    start(10),
    GH_I16(TT_OS2, sxHeight),
    GH_I16(TT_OS2, sCapHeight),
    GH_U16(TT_OS2, usDefaultChar),
    GH_U16(TT_OS2, usBreakChar),
    GH_U16(TT_OS2, usMaxContext),
    kEnd,
};

// Covers only the 32-byte header; the glyph names that may follow it aren't read here.
const GH_Frame_Field post_fields[] = {
    start(32),
    GH_U32(TT_Postscript, formatType),
    GH_U32(TT_Postscript, italicAngle),
    GH_I16(TT_Postscript, underlinePosition),
    GH_I16(TT_Postscript, underlineThickness),
    GH_U32(TT_Postscript, isFixedPitch),
    GH_U32(TT_Postscript, minMemType42),
    GH_U32(TT_Postscript, maxMemType42),
    GH_U32(TT_Postscript, minMemType1),
    GH_U32(TT_Postscript, maxMemType1),
    kEnd,
};

const GH_Frame_Field pclt_fields[] = {
    start(54),
    GH_U32(TT_PCLT, version),
    GH_U32(TT_PCLT, fontNumber),
    GH_U16(TT_PCLT, pitch),
    GH_U16(TT_PCLT, xHeight),
    GH_U16(TT_PCLT, style),
    GH_U16(TT_PCLT, typeFamily),
    GH_U16(TT_PCLT, capHeight),
    GH_U16(TT_PCLT, symbolSet),
    GH_BYTES(TT_PCLT, typeface, 16),
    GH_BYTES(TT_PCLT, characterComplement, 8),
    GH_BYTES(TT_PCLT, fileName, 6),
    GH_I8(TT_PCLT, strokeWeight),
    GH_I8(TT_PCLT, widthType),
    GH_U8(TT_PCLT, serifStyle),
    GH_U8(TT_PCLT, reserved),
    kEnd,
};

// An entry takes 16 bytes and the directory begins 12 bytes into the font, so entry n lies at font
// offset 12 + 16 * n.
const GH_Frame_Field table_dir_entry_fields[] = {
    start(16),
    GH_U32(TT_Table, tag),
    GH_U32(TT_Table, checksum),
    GH_U32(TT_Table, offset),
    GH_U32(TT_Table, length),
    kEnd,
};

// The 8 bytes between the format tag and the first directory entry. Only num_tables is used after
// reading.
struct OffsetTable {
    uint16_t num_tables, search_range, entry_selector, range_shift;
};
const GH_Frame_Field offset_table_fields[] = {
    start(8),
    GH_U16(OffsetTable, num_tables),
    GH_U16(OffsetTable, search_range),
    GH_U16(OffsetTable, entry_selector),
    GH_U16(OffsetTable, range_shift),
    kEnd,
};

// Adds in 64 bits so that the sum can't wrap: offset 0xFFFFFFF0 with length 0x20 gives
// 0x100000010, which fails the test, where a 32-bit sum would be 0x10 and pass. A table ending
// exactly at the end of the stream is accepted.
bool table_in_stream(const TT_Table& t, GH_Stream stream) {
    return uint64_t{t.offset} + t.length <= stream->size;
}

// The directory check run before the directory is kept: returns the number of valid entries
// or an error.
GH_Error check_table_dir(uint32_t font_offset, uint16_t num_tables, GH_Stream stream,
                         uint16_t* valid_out) {
    if (num_tables == 0) return GH_Err_Unknown_File_Format;
    GH_Error error = GH_Stream_Seek(stream, font_offset + 12);
    if (error) return error;
    uint16_t valid = 0;
    bool has_head = false, has_sing = false, has_meta = false;
    for (uint16_t n = 0; n < num_tables; ++n) {
        TT_Table table{};
        error = GH_Stream_ReadFields(stream, table_dir_entry_fields, &table);
        // A directory cut short isn't an error by itself: the entries counted so far stand, and
        // the checks after the loop decide whether they are enough.
        if (error) break;
        if (!table_in_stream(table, stream)) continue;
        ++valid;
        if (table.tag == gh_tag('h', 'e', 'a', 'd') || table.tag == gh_tag('b', 'h', 'e', 'd')) {
            // 0x36 is 54, the size of the header that header_fields reads. The magic number sits
            // 12 bytes into it.
            if (table.length < 0x36) return GH_Err_Table_Missing;
            if ((error = GH_Stream_Seek(stream, table.offset + 12)) != 0) return error;
            const uint32_t magic = GH_Stream_ReadULong(stream, &error);
            if (error) return error;
            if (magic != 0x5F0F3CF5) return GH_Err_Table_Missing;
            // Reading the magic number moved the stream away from the directory. The next entry is
            // at 12 + 16 * (n + 1), which is 28 + 16 * n: after entry 2, that is font offset 60.
            error = GH_Stream_Seek(stream, font_offset + 28 + 16 * uint32_t{n});
            if (error) return error;
            has_head = true;
        } else if (table.tag == gh_tag('S', 'I', 'N', 'G')) {
            has_sing = true;
        } else if (table.tag == gh_tag('M', 'E', 'T', 'A')) {
            has_meta = true;
        }
    }
    if (valid == 0) return GH_Err_Unknown_File_Format;
    // A font without 'head' or 'bhed' passes only if it has both 'SING' and 'META'.
    if (!has_head && !(has_sing && has_meta)) return GH_Err_Table_Missing;
    *valid_out = valid;
    return 0;
}

}  // namespace

TT_Table* tt_face_find_table(TT_Face face, uint32_t tag) {
    for (uint16_t i = 0; i < face->num_tables; ++i) {
        TT_Table* t = &face->dir_tables[i];
        // Skipping empty tables also hides the zeroed entries that an 'OTTO' directory can end
        // with, so callers see both as missing.
        if (t->tag == tag && t->length != 0) return t;
    }
    return nullptr;
}

GH_Error tt_face_goto_table(TT_Face face, uint32_t tag, GH_Stream stream, uint32_t* length) {
    TT_Table* table = tt_face_find_table(face, tag);
    if (!table) return GH_Err_Table_Missing;
    if (length) *length = table->length;
    return GH_Stream_Seek(stream, table->offset);
}

GH_Error tt_face_load_font_dir(TT_Face face, GH_Stream stream) {
    // The font may start inside a larger file, so the directory is located from this position,
    // while the table offsets in it count from the start of the stream.
    const uint32_t font_offset = GH_Stream_Pos(stream);
    GH_Error error = 0;
    const uint32_t format_tag = GH_Stream_ReadULong(stream, &error);
    if (error) return error;
    OffsetTable header{};
    if ((error = GH_Stream_ReadFields(stream, offset_table_fields, &header)) != 0) return error;
    uint16_t num_tables = header.num_tables;
    // An 'OTTO' font skips the check and keeps the declared count, so a missing 'head' isn't
    // reported here.
    if (format_tag != gh_tag('O', 'T', 'T', 'O')) {
        error = check_table_dir(font_offset, header.num_tables, stream, &num_tables);
        if (error) return error;
    }
    face->num_tables = num_tables;
    face->format_tag = format_tag;
    GH_Memory memory = face->root.memory;
    face->dir_tables = gh_new_array<TT_Table>(memory, num_tables, &error);
    if (error) return error;
    // The check has moved the stream, so the second pass must return to the first entry.
    if ((error = GH_Stream_Seek(stream, font_offset + 12)) != 0) return error;
    uint16_t kept = 0;
    // The second bound protects the array, which holds num_tables entries and may be shorter than
    // the declared directory.
    for (uint16_t n = 0; n < header.num_tables && kept < num_tables; ++n) {
        TT_Table table{};
        if ((error = GH_Stream_ReadFields(stream, table_dir_entry_fields, &table)) != 0) break;
        // Applies the same test as the check, so both passes select the same entries. With 5
        // declared and 1 out of range, the other 4 are packed together in file order.
        if (!table_in_stream(table, stream)) continue;
        face->dir_tables[kept++] = table;
    }
    // The check walked the same entries; a read error of an 'OTTO' directory leaves zeroed
    // entries, which no lookup finds.
    return 0;
}

GH_Error tt_face_load_any(TT_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                          uint32_t* length) {
    GH_Stream stream = face->root.stream;
    uint64_t base = 0, size = stream->size;
    // Tag 0 addresses the whole stream: base stays 0 and size is the stream's size.
    if (tag != 0) {
        TT_Table* table = tt_face_find_table(face, tag);
        if (!table) return GH_Err_Table_Missing;
        base = table->offset;
        size = table->length;
    }
    // Size query: the caller passes 0, gets the size back and can allocate before calling again.
    // The buffer isn't touched.
    if (length && *length == 0) {
        *length = static_cast<uint32_t>(size);
        return 0;
    }
    if (length) size = *length;
    // The sum is formed in 64 bits and must fit the 32-bit stream position: base 0xFFFFFF00 plus
    // offset 0x200 is refused instead of wrapping to 0x100.
    if (offset < 0 || base + static_cast<uint64_t>(offset) > 0xFFFFFFFFu)
        return GH_Err_Invalid_Stream_Operation;
    return GH_Stream_ReadAt(stream, static_cast<uint32_t>(base + static_cast<uint64_t>(offset)),
                            buffer, static_cast<uint32_t>(size));
}

namespace {

// Both callers fill face->header, so loading one of the two tables replaces what the other stored.
GH_Error load_generic_header(TT_Face face, GH_Stream stream, uint32_t tag) {
    GH_Error error = face->goto_table(face, tag, stream, nullptr);
    if (error) return error;
    return GH_Stream_ReadFields(stream, header_fields, &face->header);
}

}  // namespace

GH_Error tt_face_load_head(TT_Face face, GH_Stream stream) {
    return load_generic_header(face, stream, gh_tag('h', 'e', 'a', 'd'));
}

GH_Error tt_face_load_bhed(TT_Face face, GH_Stream stream) {
    return load_generic_header(face, stream, gh_tag('b', 'h', 'e', 'd'));
}

GH_Error tt_face_load_maxp(TT_Face face, GH_Stream stream) {
    GH_Error error = face->goto_table(face, gh_tag('m', 'a', 'x', 'p'), stream, nullptr);
    if (error) return error;
    TT_MaxProfile* maxp = &face->max_profile;
    if ((error = GH_Stream_ReadFields(stream, maxp_fields, maxp)) != 0) return error;
    // Saves the two fields just read, because the whole record is cleared next. Without the
    // clearing, a version 0.5 table would leave the remaining limits at whatever the record held
    // before.
    const TT_MaxProfile head = *maxp;
    std::memset(maxp, 0, sizeof(*maxp));
    maxp->version = head.version;
    maxp->numGlyphs = head.numGlyphs;
    // The version is 16.16 fixed point, so 0x10000 is 1.0; version 0.5, stored as 0x5000, stops
    // here with zero limits.
    if (maxp->version >= 0x10000) {
        if ((error = GH_Stream_ReadFields(stream, maxp_fields_extra, maxp)) != 0) return error;
        // The file's limits are adjusted before use: at least 64 function definitions, twilight
        // points low enough that four more still fit in 16 bits, and a component depth of at most
        // 100.
        if (maxp->maxFunctionDefs < 64) maxp->maxFunctionDefs = 64;
        if (maxp->maxTwilightPoints > 0xFFFB) maxp->maxTwilightPoints = 0xFFFB;
        if (maxp->maxComponentDepth > 100) maxp->maxComponentDepth = 100;
    }
    return 0;
}

GH_Error tt_face_load_name(TT_Face face, GH_Stream stream) {
    TT_NameTable* table = &face->name_table;
    table->stream = stream;
    uint32_t table_len = 0;
    GH_Error error = face->goto_table(face, gh_tag('n', 'a', 'm', 'e'), stream, &table_len);
    if (error) return error;
    // Taken before any read, because the offsets in the table count from its first byte while the
    // entries store absolute positions.
    const uint32_t table_pos = GH_Stream_Pos(stream);
    if ((error = GH_Stream_EnterFrame(stream, 6)) != 0) return error;
    table->format = GH_Stream_GetUShort(stream);
    const uint16_t count = GH_Stream_GetUShort(stream);
    table->storage_offset = GH_Stream_GetUShort(stream);
    GH_Stream_ExitFrame(stream);
    // Strings can begin only after the 6-byte header and the 12-byte records: with 2 records, 30
    // bytes into the table. If the records alone overrun the table, it is rejected before anything
    // is allocated.
    const uint64_t storage_start = uint64_t{table_pos} + 6 + 12 * uint64_t{count};
    const uint64_t storage_limit = uint64_t{table_pos} + table_len;
    if (storage_start > storage_limit) return GH_Err_Name_Table_Missing;
    GH_Memory memory = face->root.memory;
    table->names = gh_new_array<TT_NameEntry>(memory, count, &error);
    if (error) return error;
    if ((error = GH_Stream_EnterFrame(stream, 12 * int32_t{count})) != 0) return error;
    uint32_t kept = 0;
    for (uint16_t n = 0; n < count; ++n) {
        TT_NameEntry entry{};
        entry.platformID = GH_Stream_GetUShort(stream);
        entry.encodingID = GH_Stream_GetUShort(stream);
        entry.languageID = GH_Stream_GetUShort(stream);
        entry.nameID = GH_Stream_GetUShort(stream);
        entry.stringLength = GH_Stream_GetUShort(stream);
        const uint64_t offset =
            uint64_t{table_pos} + table->storage_offset + GH_Stream_GetUShort(stream);
        // The record's six fields have all been consumed by now, so skipping it leaves the frame
        // at the next record.
        if (entry.stringLength == 0) continue;
        // Drops a name whose text would overlap the records or run past the table, without failing
        // the rest.
        if (offset < storage_start || offset + entry.stringLength > storage_limit) continue;
        entry.stringOffset = static_cast<uint32_t>(offset);
        // Packs the kept records at the front; entries beyond kept hold no names.
        table->names[kept++] = entry;
    }
    GH_Stream_ExitFrame(stream);
    table->num_records = kept;
    face->num_names = static_cast<uint16_t>(kept);
    return 0;
}

void tt_face_free_name(TT_Face face) {
    GH_Memory memory = face->root.memory;
    TT_NameTable* table = &face->name_table;
    if (table->names) {
        // Only num_records entries can own a string, so this must run before the array is freed
        // and the count reset.
        for (uint32_t n = 0; n < table->num_records; ++n) {
            gh_free_ptr(memory, table->names[n].string);
            table->names[n].stringLength = 0;
        }
    }
    gh_free_ptr(memory, table->names);
    table->num_records = 0;
    table->format = 0;
    table->storage_offset = 0;
    face->num_names = 0;
}

GH_Error tt_face_load_cmap(TT_Face face, GH_Stream stream) {
    // The size goes straight into the face, so a failed extraction has to set it back to 0 to keep
    // it in step with the table pointer.
    GH_Error error = face->goto_table(face, gh_tag('c', 'm', 'a', 'p'), stream, &face->cmap_size);
    if (error) return error;
    // GH_Stream_ExtractFrame takes a signed 32-bit count, so a larger size would turn negative in
    // the cast.
    if (face->cmap_size > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    error =
        GH_Stream_ExtractFrame(stream, static_cast<int32_t>(face->cmap_size), &face->cmap_table);
    if (error) face->cmap_size = 0;
    return error;
}

GH_Error tt_face_load_os2(TT_Face face, GH_Stream stream) {
    GH_Error error = face->goto_table(face, gh_tag('O', 'S', '/', '2'), stream, nullptr);
    if (error) return error;
    TT_OS2* os2 = &face->os2;
    if ((error = GH_Stream_ReadFields(stream, os2_fields, os2)) != 0) return error;
    // Cleared before the optional reads, so a version 0 table reports zeros here and a version 1
    // table reports zeros for the five fields of version 2.
    os2->ulCodePageRange1 = os2->ulCodePageRange2 = 0;
    os2->sxHeight = os2->sCapHeight = 0;
    os2->usDefaultChar = os2->usBreakChar = os2->usMaxContext = 0;
    if (os2->version >= 1) {
        if ((error = GH_Stream_ReadFields(stream, os2_fields_extra, os2)) != 0) return error;
        // Continues from where the version 1 fields ended: 78 + 8 = 86 bytes into the table.
        if (os2->version >= 2) error = GH_Stream_ReadFields(stream, os2_fields_extra2, os2);
    }
    return error;
}

GH_Error tt_face_load_post(TT_Face face, GH_Stream stream) {
    GH_Error error = face->goto_table(face, gh_tag('p', 'o', 's', 't'), stream, nullptr);
    if (error) return error;
    // Reads the header only, so this succeeds whatever format the glyph names use.
    return GH_Stream_ReadFields(stream, post_fields, &face->postscript);
}

GH_Error tt_face_load_pclt(TT_Face face, GH_Stream stream) {
    GH_Error error = face->goto_table(face, gh_tag('P', 'C', 'L', 'T'), stream, nullptr);
    if (error) return error;
    return GH_Stream_ReadFields(stream, pclt_fields, &face->pclt);
}

GH_Error tt_face_load_gasp(TT_Face face, GH_Stream stream) {
    GH_Error error = face->goto_table(face, gh_tag('g', 'a', 's', 'p'), stream, nullptr);
    if (error) return error;
    if ((error = GH_Stream_EnterFrame(stream, 4)) != 0) return error;
    face->gasp.version = GH_Stream_GetUShort(stream);
    face->gasp.numRanges = GH_Stream_GetUShort(stream);
    GH_Stream_ExitFrame(stream);
    // Only versions 0 and 1 are accepted. The count is cleared so that the face doesn't claim
    // ranges that were not loaded.
    if (face->gasp.version >= 2) {
        face->gasp.numRanges = 0;
        return GH_Err_Invalid_Table;
    }
    const uint16_t num = face->gasp.numRanges;
    face->gasp.gaspRanges = gh_new_array<TT_GaspRange>(face->root.memory, num, &error);
    if (error) return error;
    // A range takes 4 bytes. If the table is too short for the declared number, the count goes
    // back to 0, while the array stays with the face.
    if ((error = GH_Stream_EnterFrame(stream, 4 * int32_t{num})) != 0) {
        face->gasp.numRanges = 0;
        return error;
    }
    for (uint16_t i = 0; i < num; ++i) {
        face->gasp.gaspRanges[i].maxPPEM = GH_Stream_GetUShort(stream);
        face->gasp.gaspRanges[i].gaspFlag = GH_Stream_GetUShort(stream);
    }
    GH_Stream_ExitFrame(stream);
    return 0;
}
