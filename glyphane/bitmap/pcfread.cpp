// PCF loader: the table of contents, then properties, accelerators, metrics, bitmap offsets and
// encodings read in file order (the stream only moves forward, so packed files read once), and
// the face fields they give.
#include <algorithm>
#include <cstring>

#include "bitmap/pcf.h"

namespace {

// The loader turns a PCF font into a filled-in face by running one reader per table and stopping
// at the first error. read_toc comes first, because the later readers find their tables through
// face->toc. A table's leading format word picks both its record layout and the byte order that
// Reader applies to the rest of it. read_bitmaps fills in the bits field of the metrics that
// read_metrics stored, and set_face_fields draws on the properties, accelerators and glyph count.
// When a reader fails, what it has already stored on the face stays there; nothing here frees it.
constexpr uint32_t kPcfVersion = 0x70636601;  // "\1fcp"
// At 16 bytes an entry this many tables take 0x7FFFFFF0 bytes, which still fits a signed 32-bit
// size.
constexpr uint32_t kMaxTables = 0x7FFFFFF;

// Reads the values of a frame in the byte order of a table's format word.
struct Reader {
    // Moves on with each read and is not checked against an end, so the caller must have a frame
    // open that covers every byte it asks for.
    const uint8_t* p;
    bool msb;

    uint8_t u8() { return *p++; }
    uint16_t u16() {
        // Bytes 12 34 (hex) give 0x1234 when msb is set and 0x3412 otherwise.
        const uint16_t v = msb ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
        p += 2;
        return v;
    }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() {
        uint32_t v = 0;
        // Each step places the next most significant byte: p[0] to p[3] when msb is set, p[3] to
        // p[0] otherwise. Bytes 01 02 03 04 give 0x01020304 or 0x04030201.
        for (int i = 0; i < 4; ++i) v |= uint32_t{p[msb ? i : 3 - i]} << (24 - 8 * i);
        p += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
};

// The layout part of a format word, compared with the PCF format constants whatever byte order the
// table uses.
uint32_t kind(uint32_t format) {
    return format & PCF_FORMAT_KIND_MASK;
}

// Governs the values after a table's format word; the format word itself and the table of contents
// are little-endian in any file.
bool msb_first(uint32_t format) {
    return (format & PCF_BYTE_MASK) != 0;
}

// Whether the stream holds count more bytes (checked before allocating for them).
bool holds(GH_Stream stream, uint64_t count) {
    // A position beyond the end is treated as the end, which leaves 0 bytes; without the min the
    // subtraction could wrap to a huge count and let everything through.
    return count <= stream->size - std::min(stream->pos, stream->size);
}

constexpr uint32_t kBlock = 4096;  // records per frame of read_blocks

// Reads count records of item bytes through frames of at most kBlock records, handing each to
// consume(reader, first, n). Callers grow what they keep as the frames arrive, so a stated count
// beyond the data (a packed stream does not know its size) fails before its memory is taken.
template <typename Consume>
GH_Error read_blocks(GH_Stream stream, bool msb, uint64_t count, uint32_t item, Consume consume) {
    for (uint64_t done = 0; done < count;) {
        // The largest item read here is a 16-byte table entry, so a frame has at most 4096 * 16 =
        // 65536 bytes and the cast to int32_t below cannot overflow.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(count - done, kBlock));
        if (GH_Stream_EnterFrame(stream, static_cast<int32_t>(n * item)))
            return GH_Err_Invalid_File_Format;
        Reader r{stream->cursor, msb};
        const GH_Error error = consume(r, done, n);
        // The frame is closed before the callback's error is looked at, so a failing consume
        // leaves no frame open.
        GH_Stream_ExitFrame(stream);
        if (error) return error;
        done += n;
    }
    return 0;
}

// Grows array, of *have items, to hold need items: at least doubling, at most cap.
template <typename T>
GH_Error grow(GH_Memory memory, T** array, uint32_t* have, uint64_t need, uint64_t cap) {
    if (need <= *have) return 0;
    // The cap wins over doubling. For 10000 records in blocks of 4096 the capacity goes 4096,
    // 8192, then 10000 rather than 16384. Callers must keep need at or below cap, or the array
    // would end up smaller than they asked for.
    const uint64_t n = std::min(cap, std::max<uint64_t>(need, uint64_t{*have} * 2));
    const GH_Error error = gh_renew_array(memory, array, *have, static_cast<ptrdiff_t>(n));
    // The capacity changes only on success; callers track separately how many items are filled in.
    if (!error) *have = static_cast<uint32_t>(n);
    return error;
}

// Seeks forward to the first table of the given type.
GH_Error pcf_seek_to_table_type(GH_Stream stream, const PCF_Table* tables, uint32_t count,
                                uint32_t type, uint32_t* format, uint32_t* size) {
    for (uint32_t i = 0; i < count; ++i) {
        // The tables are sorted by offset by now, so when a type occurs twice the one nearest the
        // start of the file is used.
        if (tables[i].type != type) continue;
        // A table that starts behind the current position is refused instead of seeking back. The
        // order in which pcf_load_font calls the readers therefore has to match the order of the
        // tables in the file.
        if (tables[i].offset < stream->pos || GH_Stream_Seek(stream, tables[i].offset))
            return GH_Err_Invalid_File_Format;
        *format = tables[i].format;
        *size = tables[i].size;
        return 0;
    }
    return GH_Err_Invalid_File_Format;
}

// Tells whether an optional table is present without touching the stream, since seeking to a
// missing type is an error.
bool has_table(const PCF_Toc& toc, uint32_t type) {
    for (uint32_t i = 0; i < toc.count; ++i)
        if (toc.tables[i].type == type) return true;
    return false;
}

// Seeks to the first table of the type (its file position in start, when asked) and opens a
// frame of count bytes there, whose first word, the table's own format word (little-endian),
// it reads; the caller closes the frame.
GH_Error open_table(GH_Stream stream, PCF_Face face, uint32_t type, int32_t count, uint32_t* format,
                    uint32_t* size, uint32_t* start = nullptr) {
    GH_Error error =
        pcf_seek_to_table_type(stream, face->toc.tables, face->toc.count, type, format, size);
    if (error) return error;
    // Must be taken before the frame is entered, because entering it moves pos past the frame.
    if (start) *start = stream->pos;
    // On every error return no frame is open, so callers can return at once; on success they must
    // exit it. The size given back comes from the table of contents, while the format is replaced
    // by the word read here.
    if (GH_Stream_EnterFrame(stream, count)) return GH_Err_Invalid_File_Format;
    *format = GH_Stream_GetULongLE(stream);
    return 0;
}

GH_Error read_toc(GH_Stream stream, PCF_Face face) {
    GH_Memory memory = face->root.memory;
    PCF_Toc& toc = face->toc;
    if (GH_Stream_Seek(stream, 0) || GH_Stream_EnterFrame(stream, 8))
        return GH_Err_Invalid_File_Format;
    toc.version = GH_Stream_GetULongLE(stream);
    // The count is limited and compared with the bytes left before any entry is read or memory
    // taken for it.
    const uint32_t count = GH_Stream_GetULongLE(stream);
    GH_Stream_ExitFrame(stream);
    if (toc.version != kPcfVersion || count == 0 || count > kMaxTables)
        return GH_Err_Invalid_File_Format;
    if (!holds(stream, uint64_t{count} * 16)) return GH_Err_Invalid_File_Format;
    // Capacity of toc.tables. The number of filled entries is toc.count, which has to be 0 on
    // entry because the entries are appended at that index.
    uint32_t have = 0;
    GH_Error error = read_blocks(stream, false, count, 16, [&](Reader& r, uint64_t, uint32_t n) {
        // If growing fails, the loop below does not run and toc.count still matches the entries
        // that were stored.
        const GH_Error e = grow(memory, &toc.tables, &have, uint64_t{toc.count} + n, count);
        for (uint32_t i = 0; i < n && !e; ++i) {
            PCF_Table& t = toc.tables[toc.count++];
            t.type = r.u32();
            t.format = r.u32();
            t.size = r.u32();
            t.offset = r.u32();
        }
        return e;
    });
    if (error) return error;

    // Sorted by offset, ties kept in file order; then each table must end before the next
    // starts. A stable sort finds exactly the overlaps a neighbour-swapping sort would.
    std::stable_sort(toc.tables, toc.tables + count,
                     [](const PCF_Table& a, const PCF_Table& b) { return a.offset < b.offset; });
    for (uint32_t i = 0; i + 1 < count; ++i) {
        const PCF_Table& a = toc.tables[i];
        const PCF_Table& b = toc.tables[i + 1];
        // Tests a.offset + a.size > b.offset without a sum that could overflow; the first half
        // ensures that b.offset - a.size does not wrap. With a at 100 and 50 bytes long, b at 150
        // passes (100 > 100 is false) and b at 149 fails (100 > 99).
        if (a.size > b.offset || a.offset > b.offset - a.size) return GH_Err_Invalid_File_Format;
    }
    return 0;
}

GH_Error read_properties(GH_Stream stream, PCF_Face face) {
    GH_Memory memory = face->root.memory;
    uint32_t format, size;
    GH_Error error = open_table(stream, face, PCF_PROPERTIES, 8, &format, &size);
    if (error) return error;
    const bool msb = msb_first(format);
    // open_table has already consumed the format word, so the cursor stands on the second word of
    // the 8-byte frame, the property count.
    Reader head{stream->cursor, msb};
    const uint32_t nprops = head.u32();
    GH_Stream_ExitFrame(stream);
    // An unfamiliar layout is no error here: the face keeps no properties and loading goes on with
    // the next table.
    if (kind(format) != PCF_DEFAULT_FORMAT) return 0;  // no properties
    // A property record takes 9 bytes: a 4-byte name offset, a flag byte and a 4-byte value. A
    // table of 100 bytes can thus state at most 11. The division also keeps nprops * 9 within 32
    // bits for the subtraction further down.
    if (nprops > size / 9 || !holds(stream, uint64_t{nprops} * 9))
        return GH_Err_Invalid_File_Format;

    // Name and value offsets, kept until the strings are in.
    struct RawProperty {
        int32_t name;
        uint8_t is_string;
        // An offset into the strings when is_string is set, otherwise the property's number
        // itself.
        int32_t value;
    };
    // These are set up ahead of the first goto, so the code at done finds either null or the
    // current buffer on every path.
    RawProperty* raw = nullptr;
    char* strings = nullptr;
    uint32_t have = 0, string_size = 0, string_have = 0;
    error = read_blocks(stream, msb, nprops, 9, [&](Reader& r, uint64_t first, uint32_t n) {
        const GH_Error e = grow(memory, &raw, &have, first + n, nprops);
        // A braced list is evaluated from left to right, so the three reads follow the order of
        // the fields in the file. As plain function arguments they could run in any order.
        for (uint32_t i = 0; i < n && !e; ++i) raw[first + i] = {r.i32(), r.u8(), r.i32()};
        return e;
    });
    if (error) goto done;
    // The records are padded to a multiple of 4 bytes. As 9n and n leave the same remainder modulo
    // 4, the count alone gives the padding: 5 properties take 45 bytes and 4 - 1 = 3 more are
    // skipped to reach 48.
    if ((nprops & 3) && GH_Stream_Skip(stream, static_cast<int32_t>(4 - (nprops & 3)))) {
        error = GH_Err_Invalid_File_Format;
        goto done;
    }
    if (GH_Stream_EnterFrame(stream, 4)) {
        error = GH_Err_Invalid_File_Format;
        goto done;
    }
    string_size = Reader{stream->cursor, msb}.u32();
    GH_Stream_ExitFrame(stream);
    // The subtraction cannot wrap, because nprops was held to size / 9 above.
    if (string_size > size - nprops * 9 || !holds(stream, string_size)) {
        error = GH_Err_Invalid_File_Format;
        goto done;
    }
    // One byte more than the strings: a NUL after the last.
    if ((error = grow(memory, &strings, &string_have, 1, uint64_t{string_size} + 1))) goto done;
    error = read_blocks(stream, msb, string_size, 1, [&](Reader& r, uint64_t first, uint32_t n) {
        // The extra byte is asked for with each block, so the last block already leaves room for
        // the closing NUL.
        const GH_Error e =
            grow(memory, &strings, &string_have, first + n + 1, uint64_t{string_size} + 1);
        if (!e) std::memcpy(strings + first, r.p, n);
        return e;
    });
    if (error) goto done;
    strings[string_size] = 0;

    face->properties = gh_new_array<PCF_Property>(memory, nprops, &error);
    if (error) goto done;
    face->nprops = static_cast<int32_t>(nprops);
    // The flags are all set before any string is copied, so each entry says which member of its
    // value applies even if the next loop stops midway.
    for (uint32_t i = 0; i < nprops; ++i) face->properties[i].is_string = raw[i].is_string;
    for (uint32_t i = 0; i < nprops && !error; ++i) {
        PCF_Property& prop = face->properties[i];
        const int32_t name = raw[i].name, value = raw[i].value;
        // An offset equal to string_size is allowed: it lands on the closing NUL and gives an
        // empty string. The same NUL stops a last string that has no terminator of its own.
        if (name < 0 || uint32_t(name) > string_size) {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        prop.name = static_cast<char*>(gh_mem_strdup(memory, strings + name, &error));
        if (error) break;
        if (!prop.is_string) {
            prop.value.l = value;
        } else if (value < 0 || uint32_t(value) > string_size) {
            error = GH_Err_Invalid_File_Format;
        } else {
            prop.value.atom = static_cast<char*>(gh_mem_strdup(memory, strings + value, &error));
        }
    }
// Success comes through here too. The properties own copies made by gh_mem_strdup, so both working
// buffers can go.
done:
    gh_free_ptr(memory, raw);
    gh_free_ptr(memory, strings);
    return error;
}

// Reads the 12-byte uncompressed record. The bits field is not part of it and starts at 0, the
// value it keeps if read_bitmaps rejects the glyph's offset.
void read_metric(Reader& r, PCF_Metric* m) {
    m->left_side_bearing = r.i16();
    m->right_side_bearing = r.i16();
    m->character_width = r.i16();
    m->ascent = r.i16();
    m->descent = r.i16();
    m->attributes = r.i16();
    m->bits = 0;
}

// Serves both accelerator types, which share one layout, and writes to the same face->accel for
// either.
GH_Error pcf_get_accel(GH_Stream stream, PCF_Face face, uint32_t type) {
    uint32_t format, size;
    GH_Error error = open_table(stream, face, type, 4, &format, &size);
    if (error) return error;
    GH_Stream_ExitFrame(stream);
    // Another layout counts as success and leaves face->accel as it was.
    if (kind(format) != PCF_DEFAULT_FORMAT && kind(format) != PCF_ACCEL_W_INKBOUNDS) return 0;
    const bool ink = kind(format) == PCF_ACCEL_W_INKBOUNDS;
    // Eight bytes of flags and padding, three 32-bit values and two 12-byte metrics make 8 + 12 +
    // 24 = 44; the ink bounds add two more metrics, for 68.
    if (GH_Stream_EnterFrame(stream, ink ? 68 : 44)) return GH_Err_Invalid_File_Format;
    Reader r{stream->cursor, msb_first(format)};
    PCF_Accel& a = face->accel;
    a.no_overlap = r.u8();
    a.constant_metrics = r.u8();
    a.terminal_font = r.u8();
    a.constant_width = r.u8();
    a.ink_inside = r.u8();
    a.ink_metrics = r.u8();
    a.draw_direction = r.u8();
    // A padding byte, read only to bring the cursor to the 32-bit fields.
    r.u8();
    a.font_ascent = r.i32();
    a.font_descent = r.i32();
    a.max_overlap = r.i32();
    read_metric(r, &a.min_bounds);
    read_metric(r, &a.max_bounds);
    if (ink) {
        read_metric(r, &a.ink_min_bounds);
        read_metric(r, &a.ink_max_bounds);
    } else {
        // Without ink bounds of their own, the ordinary bounds stand in, so both pairs are set
        // whichever layout was read.
        a.ink_min_bounds = a.min_bounds;
        a.ink_max_bounds = a.max_bounds;
    }
    GH_Stream_ExitFrame(stream);
    return 0;
}

GH_Error read_metrics(GH_Stream stream, PCF_Face face) {
    uint32_t format, size;
    GH_Error error = open_table(stream, face, PCF_METRICS, 4, &format, &size);
    if (error) return error;
    GH_Stream_ExitFrame(stream);
    const bool compressed = kind(format) == PCF_COMPRESSED_METRICS;
    if (!compressed && kind(format) != PCF_DEFAULT_FORMAT) return GH_Err_Invalid_File_Format;
    const bool msb = msb_first(format);
    // The count itself is narrower in the compressed layout: 16 bits instead of 32.
    if (GH_Stream_EnterFrame(stream, compressed ? 2 : 4)) return GH_Err_Invalid_File_Format;
    Reader head{stream->cursor, msb};
    const uint32_t count = compressed ? head.u16() : head.u32();
    GH_Stream_ExitFrame(stream);
    const uint32_t item = compressed ? 5 : 12;
    // A font without glyphs is refused. The division bounds count by the table's size with no
    // product that could overflow.
    if (count == 0 || count > size / item || !holds(stream, uint64_t{count} * item))
        return GH_Err_Invalid_File_Format;
    uint32_t have = 0;
    return read_blocks(stream, msb, count, item, [&](Reader& r, uint64_t, uint32_t n) {
        const GH_Error e =
            grow(face->root.memory, &face->metrics, &have, uint64_t{face->nmetrics} + n, count);
        for (uint32_t i = 0; i < n && !e; ++i) {
            // nmetrics is both the append position and the count of complete records, so it must
            // start at 0. It ends equal to count, which read_bitmaps relies on.
            PCF_Metric* m = &face->metrics[face->nmetrics++];
            if (compressed) {
                // Compressed values are bytes biased by 0x80, covering -128 to 127: 0x7D is -3 and
                // 0x85 is 5.
                m->left_side_bearing = static_cast<int16_t>(r.u8() - 0x80);
                m->right_side_bearing = static_cast<int16_t>(r.u8() - 0x80);
                m->character_width = static_cast<int16_t>(r.u8() - 0x80);
                m->ascent = static_cast<int16_t>(r.u8() - 0x80);
                m->descent = static_cast<int16_t>(r.u8() - 0x80);
                // The 5-byte record has no attributes.
                m->attributes = 0;
                m->bits = 0;
            } else {
                read_metric(r, m);
            }
        }
        return e;
    });
}

GH_Error read_bitmaps(GH_Stream stream, PCF_Face face) {
    uint32_t format, size, table_start;
    GH_Error error = open_table(stream, face, PCF_BITMAPS, 8, &format, &size, &table_start);
    if (error) return error;
    const bool msb = msb_first(format);
    Reader head{stream->cursor, msb};
    const uint32_t count = head.u32();
    GH_Stream_ExitFrame(stream);
    // Offsets and metrics are matched by index, so the counts must agree; the loop below writes to
    // metrics[i] for every offset.
    if (kind(format) != PCF_DEFAULT_FORMAT || count != face->nmetrics)
        return GH_Err_Invalid_File_Format;
    // Four 32-bit size words follow the offsets. They are not read, but the frame takes them in so
    // that pos comes out at the start of the glyph data.
    if (GH_Stream_EnterFrame(stream, static_cast<int32_t>(count * 4 + 16)))
        return GH_Err_Invalid_File_Format;
    const uint32_t data = stream->pos;
    Reader r{stream->cursor, msb};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = r.u32();
        // Offsets count from the start of the glyph data and are turned into file positions here,
        // in 64 bits so that the sum cannot wrap.
        const uint64_t bits = uint64_t{data} + offset;
        // An offset outside the table does not fail the font; that glyph keeps bits at 0.
        if (offset <= size && bits <= 0xFFFFFFFFu)
            face->metrics[i].bits = static_cast<uint32_t>(bits);
    }
    GH_Stream_ExitFrame(stream);
    face->bitmaps_format = format;
    // The end is counted from the start of the table, its format word included, and held to the
    // largest 32-bit position.
    face->bitmaps_end =
        static_cast<uint32_t>(std::min<uint64_t>(uint64_t{table_start} + size, 0xFFFFFFFFu));
    return 0;
}

GH_Error read_encodings(GH_Stream stream, PCF_Face face) {
    GH_Memory memory = face->root.memory;
    uint32_t format, size;
    // The frame covers the format word and five 16-bit values. The last of these, the default
    // character, is not read.
    GH_Error error = open_table(stream, face, PCF_BDF_ENCODINGS, 14, &format, &size);
    if (error) return error;
    const bool msb = msb_first(format);
    Reader head{stream->cursor, msb};
    const int32_t first_col = head.i16(), last_col = head.i16();
    const int32_t first_row = head.i16(), last_row = head.i16();
    GH_Stream_ExitFrame(stream);
    if (kind(format) != PCF_DEFAULT_FORMAT) return GH_Err_Invalid_File_Format;
    if (last_col < first_col || last_row < first_row) return GH_Err_Invalid_File_Format;
    const uint32_t ncols = uint32_t(last_col - first_col + 1);
    // Rows and columns can each number up to 65536, and their product, 2^32, no longer fits 32
    // bits.
    const uint64_t count = uint64_t{ncols} * uint32_t(last_row - first_row + 1);
    if (count * 2 > size || !holds(stream, count * 2)) return GH_Err_Invalid_File_Format;

    // have is the capacity of the array and n the number of entries kept, which falls short of
    // count wherever the grid has gaps.
    uint32_t have = 0, n = 0;
    bool ascending = true;
    error = read_blocks(stream, msb, count, 2, [&](Reader& r, uint64_t first, uint32_t block) {
        for (uint32_t k = 0; k < block; ++k) {
            const int16_t glyph = r.i16();
            // The value 0xFFFF marks a code without a glyph.
            if (glyph == -1) continue;
            const GH_Error e = grow(memory, &face->encodings, &have, uint64_t{n} + 1, count);
            if (e) return e;
            const uint64_t i = first + k;
            // The grid is stored row by row. With first_row 1, first_col 32 and 224 columns, entry
            // 225 is row 1 + 1 = 2 and column 32 + 1 = 33, so its code is 2 * 256 + 33 = 545.
            const int32_t row = first_row + int32_t(i / ncols);
            const int32_t col = first_col + int32_t(i % ncols);
            const uint32_t code = uint32_t(row) * 256 + uint32_t(col);
            // Equal codes clear the flag as well; the stable sort then keeps duplicates in file
            // order.
            if (n && code <= face->encodings[n - 1].code) ascending = false;
            face->encodings[n++] = {code, static_cast<uint16_t>(glyph)};
            // Kept up to date with each entry, so the count on the face is right even if a later
            // block fails.
            face->nencodings = n;
        }
        return GH_Error{0};
    });
    if (error) return error;
    // Columns outside 0-255 or negative rows give codes out of order; the charmap searches.
    if (!ascending)
        std::stable_sort(
            face->encodings, face->encodings + n,
            [](const XLFD_Encoding& a, const XLFD_Encoding& b) { return a.code < b.code; });
    return 0;
}

// A string property's text, or null.
const char* string_property(PCF_Face face, const char* name) {
    const PCF_Property* prop = pcf_find_property(face, name);
    return prop && prop->is_string ? prop->value.atom : nullptr;
}

// An integer property's value; a string property of a numeric name counts as absent.
bool number_property(PCF_Face face, const char* name, int32_t* value) {
    const PCF_Property* prop = pcf_find_property(face, name);
    // The caller's value is left alone here, so whatever it was initialised to serves as the
    // default.
    if (!prop || prop->is_string) return false;
    *value = prop->value.l;
    return true;
}

// Needs the accelerators, properties and metrics in place, so it runs last.
GH_Error set_face_fields(PCF_Face face) {
    GH_Face root = &face->root;
    GH_Memory memory = root->memory;
    root->num_faces = 1;
    root->face_index = 0;
    root->face_flags =
        GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_FAST_GLYPHS;
    if (face->accel.constant_width) root->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;

    GH_Error error = xlfd_set_style(
        root, string_property(face, "ADD_STYLE_NAME"), string_property(face, "WEIGHT_NAME"),
        string_property(face, "SLANT"), string_property(face, "SETWIDTH_NAME"));
    if (error) return error;
    if (const char* family = string_property(face, "FAMILY_NAME")) {
        root->family_name = static_cast<char*>(gh_mem_strdup(memory, family, &error));
        if (error) return error;
    }
    // One glyph more than there are metrics: 100 metrics give 101 glyphs.
    root->num_glyphs = static_cast<int32_t>(face->nmetrics + 1);

    root->available_sizes = gh_new_array<GH_Bitmap_Size>(memory, 1, &error);
    if (error) return error;
    root->num_fixed_sizes = 1;
    // Starts out zeroed. The two resolutions have no flag for being present, so a missing one is
    // passed on as 0.
    XLFD_StrikeValues values{};
    values.has_average_width = number_property(face, "AVERAGE_WIDTH", &values.average_width);
    values.has_point_size = number_property(face, "POINT_SIZE", &values.point_size);
    values.has_pixel_size = number_property(face, "PIXEL_SIZE", &values.pixel_size);
    number_property(face, "RESOLUTION_X", &values.resolution_x);
    number_property(face, "RESOLUTION_Y", &values.resolution_y);
    // Summed in 64 bits, since ascent and descent are arbitrary 32-bit values from the file.
    xlfd_set_strike(root->available_sizes,
                    int64_t{face->accel.font_ascent} + face->accel.font_descent, values, false);

    const char* registry = string_property(face, "CHARSET_REGISTRY");
    const char* encoding = string_property(face, "CHARSET_ENCODING");
    // Half a charset name is of no use, so both fields stay unset unless both properties are
    // there.
    if (registry && encoding) {
        face->charset_registry = static_cast<char*>(gh_mem_strdup(memory, registry, &error));
        if (!error)
            face->charset_encoding = static_cast<char*>(gh_mem_strdup(memory, encoding, &error));
    }
    return error;
}

}  // namespace

// Scans in file order, so the first of several properties with one name wins. The result points
// into the face's own array and must not be freed.
PCF_Property* pcf_find_property(PCF_Face face, const char* name) noexcept {
    for (int32_t i = 0; i < face->nprops; ++i)
        if (face->properties[i].name && std::strcmp(face->properties[i].name, name) == 0)
            return &face->properties[i];
    return nullptr;
}

GH_Error pcf_load_font(GH_Stream stream, PCF_Face face) noexcept {
    GH_Error error = read_toc(stream, face);
    if (!error) error = read_properties(stream, face);
    // With BDF accelerators the plain ones are never read; those come after the encodings.
    const bool bdf_accel = !error && has_table(face->toc, PCF_BDF_ACCELERATORS);
    if (!error && !bdf_accel) error = pcf_get_accel(stream, face, PCF_ACCELERATORS);
    if (!error) error = read_metrics(stream, face);
    if (!error) error = read_bitmaps(stream, face);
    if (!error) error = read_encodings(stream, face);
    if (!error && bdf_accel) error = pcf_get_accel(stream, face, PCF_BDF_ACCELERATORS);
    if (!error) error = set_face_fields(face);
    // Every failure, a failed allocation included, is reported as an invalid file.
    return error ? GH_Err_Invalid_File_Format : 0;
}
