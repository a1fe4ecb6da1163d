// Embedded bitmaps: the strike index of 'EBLC'/'bloc', strike selection and metrics, and glyph
// bitmaps of 'EBDT'/'bdat' in every index and image format, compound images included.
#include <cstring>

#include "sfnt/ttface.h"

namespace {

// Compound bitmaps may name each other in a cycle; the nesting stops here.
constexpr int kMaxCompoundDepth = 8;

// Writes twelve bytes in a row starting at ascender, so the struct must keep its twelve one-byte
// fields adjacent and in table order. The caller must already have a frame open that covers them.
GH_Error read_line_metrics(GH_Stream stream, TT_SBit_LineMetrics* m) {
    int8_t* f = &m->ascender;
    for (int i = 0; i < 12; ++i) f[i] = static_cast<int8_t>(GH_Stream_GetChar(stream));
    return 0;
}

// Consumes 8 bytes from a frame the caller has entered, so it has no failure path of its own. The
// order of the reads is the order of the table.
void read_big_metrics_cursor(GH_Stream stream, TT_SBit_Metrics* m) {
    m->height = GH_Stream_GetChar(stream);
    m->width = GH_Stream_GetChar(stream);
    m->horiBearingX = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->horiBearingY = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->horiAdvance = GH_Stream_GetChar(stream);
    m->vertBearingX = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->vertBearingY = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->vertAdvance = GH_Stream_GetChar(stream);
}

GH_Error read_big_metrics(GH_Stream stream, TT_SBit_Metrics* m) {
    GH_Error error = GH_Stream_EnterFrame(stream, 8);
    if (error) return error;
    read_big_metrics_cursor(stream, m);
    GH_Stream_ExitFrame(stream);
    return 0;
}

// The 5-byte form describes one direction only, so the vertical fields are zeroed rather than left
// with stale values. For strikes with flag bit 0 set, tt_face_load_sbit_image later replaces them
// with computed ones.
GH_Error read_small_metrics(GH_Stream stream, TT_SBit_Metrics* m) {
    GH_Error error = GH_Stream_EnterFrame(stream, 5);
    if (error) return error;
    m->height = GH_Stream_GetChar(stream);
    m->width = GH_Stream_GetChar(stream);
    m->horiBearingX = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->horiBearingY = static_cast<int8_t>(GH_Stream_GetChar(stream));
    m->horiAdvance = GH_Stream_GetChar(stream);
    m->vertBearingX = m->vertBearingY = 0;
    m->vertAdvance = 0;
    GH_Stream_ExitFrame(stream);
    return 0;
}

// Reads the part of an index subtable that depends on its format; the stream must stand just past
// the 8-byte subheader. On failure, arrays already allocated stay attached to the range, where
// tt_face_free_eblc finds them.
GH_Error load_range_body(TT_Face face, GH_Stream stream, TT_SBit_Range* range) {
    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    switch (range->index_format) {
        case 1:
        case 3: {
            if (range->last_glyph < range->first_glyph) return GH_Err_Invalid_File_Format;
            const uint32_t n = range->last_glyph - range->first_glyph + 1u;
            range->num_glyphs = n;
            // The table holds one offset more than there are glyphs, marking the end of the last
            // image. Glyphs 10 to 12 give n = 3 and four offsets; the lookup uses the first three.
            range->glyph_offsets = gh_new_array<uint32_t>(memory, n + 1, &error);
            if (error) return error;
            const int32_t width = range->index_format == 1 ? 4 : 2;
            if ((error = GH_Stream_EnterFrame(stream, width * static_cast<int32_t>(n + 1))))
                return error;
            for (uint32_t i = 0; i <= n; ++i) {
                const uint32_t v =
                    width == 4 ? GH_Stream_GetULong(stream) : GH_Stream_GetUShort(stream);
                // Adding image_offset here makes each stored offset relative to the start of the
                // bitmap data table, so the lookup can hand it out unchanged.
                range->glyph_offsets[i] = range->image_offset + v;
            }
            GH_Stream_ExitFrame(stream);
            return 0;
        }
        case 2:
        case 5: {
            // In these two formats every image has the same size and shares one set of metrics,
            // kept in the range for tt_load_sbit_metrics.
            range->image_size = GH_Stream_ReadULong(stream, &error);
            if (error) return error;
            if ((error = read_big_metrics(stream, &range->metrics))) return error;
            // Format 2 covers its glyph range without gaps, so it needs no code list and the
            // lookup computes offsets from the glyph index alone.
            if (range->index_format == 2) return 0;
            const uint32_t n = GH_Stream_ReadULong(stream, &error);
            if (error) return error;
            // Each code takes 2 bytes, so a larger count could not fit in the stream. Testing it
            // first avoids a huge allocation driven by a bad count.
            if (n > stream->size / 2) return GH_Err_Invalid_File_Format;
            range->num_glyphs = n;
            range->glyph_codes = gh_new_array<uint16_t>(memory, n, &error);
            if (error) return error;
            if ((error = GH_Stream_EnterFrame(stream, 2 * static_cast<int32_t>(n)))) return error;
            for (uint32_t i = 0; i < n; ++i) range->glyph_codes[i] = GH_Stream_GetUShort(stream);
            GH_Stream_ExitFrame(stream);
            return 0;
        }
        case 4: {
            const uint32_t n = GH_Stream_ReadULong(stream, &error);
            if (error) return error;
            // Same test as for format 5, but each entry here is a glyph code plus an offset, 4
            // bytes together.
            if (n > stream->size / 4) return GH_Err_Invalid_File_Format;
            range->num_glyphs = n;
            range->glyph_offsets = gh_new_array<uint32_t>(memory, n, &error);
            if (!error) range->glyph_codes = gh_new_array<uint16_t>(memory, n, &error);
            if (error) return error;
            if ((error = GH_Stream_EnterFrame(stream, 4 * static_cast<int32_t>(n)))) return error;
            for (uint32_t i = 0; i < n; ++i) {
                range->glyph_codes[i] = GH_Stream_GetUShort(stream);
                range->glyph_offsets[i] = range->image_offset + GH_Stream_GetUShort(stream);
            }
            GH_Stream_ExitFrame(stream);
            return 0;
        }
        default:
            return GH_Err_Invalid_File_Format;
    }
}

}  // namespace

// Builds the strike index in stages: the table header, all strike records, then for each strike
// its range records and their bodies. Glyph lookups later need only these arrays. After an error
// the partial result stays in the face, and tt_face_free_eblc can release it.
GH_Error tt_face_load_eblc(TT_Face face, GH_Stream stream) {
    face->num_sbit_strikes = 0;
    GH_Error error = face->goto_table(face, gh_tag('E', 'B', 'L', 'C'), stream, nullptr);
    if (error) error = face->goto_table(face, gh_tag('b', 'l', 'o', 'c'), stream, nullptr);
    if (error) return error;
    // Strike records give their range offsets relative to the table start, so the position is
    // saved before reading moves it.
    const uint32_t base = GH_Stream_Pos(stream);
    if ((error = GH_Stream_EnterFrame(stream, 8))) return error;
    const uint32_t version = GH_Stream_GetULong(stream);
    const uint32_t count = GH_Stream_GetULong(stream);
    GH_Stream_ExitFrame(stream);
    // The limit on count also keeps the frame size in range: 48 * 65535 is 3145680, well within a
    // signed 32-bit value.
    if (version != 0x00020000 || count >= 65536) return GH_Err_Invalid_File_Format;
    GH_Memory memory = face->root.memory;
    face->sbit_strikes = gh_new_array<TT_SBit_Strike>(memory, count, &error);
    if (error) return error;
    // Set as soon as the array exists, so that tt_face_free_eblc visits every strike even if a
    // later step fails.
    face->num_sbit_strikes = count;
    if (!GH_Stream_EnterFrame(stream, 48 * static_cast<int32_t>(count))) {
        for (uint32_t n = 0; n < count; ++n) {
            TT_SBit_Strike* s = &face->sbit_strikes[n];
            s->ranges_offset = GH_Stream_GetULong(stream);
            GH_Stream_GetULong(stream);  // index tables size
            s->num_ranges = static_cast<int32_t>(GH_Stream_GetULong(stream));
            s->color_ref = GH_Stream_GetULong(stream);
            read_line_metrics(stream, &s->hori);
            read_line_metrics(stream, &s->vert);
            s->start_glyph = GH_Stream_GetUShort(stream);
            s->end_glyph = GH_Stream_GetUShort(stream);
            s->x_ppem = GH_Stream_GetChar(stream);
            s->y_ppem = GH_Stream_GetChar(stream);
            s->bit_depth = GH_Stream_GetChar(stream);
            s->flags = static_cast<int8_t>(GH_Stream_GetChar(stream));
        }
        GH_Stream_ExitFrame(stream);
    }
    for (uint32_t n = 0; n < count; ++n) {
        TT_SBit_Strike* s = &face->sbit_strikes[n];
        // A stored count of 2^31 or more turns negative in the signed field. Otherwise 8 bytes per
        // record bound it: an 800-byte stream can hold at most 100 ranges. Zeroing num_ranges
        // keeps lookups and freeing from walking an array that was not allocated.
        if (s->num_ranges < 0 || static_cast<uint32_t>(s->num_ranges) > stream->size / 8) {
            s->num_ranges = 0;
            return GH_Err_Invalid_File_Format;
        }
        // Added in 64 bits so that a large offset cannot wrap around and pass the size test.
        const uint64_t ranges_at = uint64_t{base} + s->ranges_offset;
        if (ranges_at > stream->size) return GH_Err_Invalid_Stream_Operation;
        if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(ranges_at)))) return error;
        s->sbit_ranges = gh_new_array<TT_SBit_Range>(memory, s->num_ranges, &error);
        if (error) {
            s->num_ranges = 0;
            return error;
        }
        if ((error = GH_Stream_EnterFrame(stream, 8 * s->num_ranges))) return error;
        for (int32_t r = 0; r < s->num_ranges; ++r) {
            TT_SBit_Range* range = &s->sbit_ranges[r];
            range->first_glyph = GH_Stream_GetUShort(stream);
            range->last_glyph = GH_Stream_GetUShort(stream);
            // The file's offset counts from the start of this strike's range records; the stored
            // one is a position in the stream, ready for the seek below.
            range->table_offset = static_cast<uint32_t>(ranges_at + GH_Stream_GetULong(stream));
        }
        GH_Stream_ExitFrame(stream);
        // A second pass, because the records lie side by side and were read in one frame, while
        // each body sits elsewhere and needs its own seek. That frame has to be closed before
        // seeking.
        for (int32_t r = 0; r < s->num_ranges; ++r) {
            TT_SBit_Range* range = &s->sbit_ranges[r];
            if ((error = GH_Stream_Seek(stream, range->table_offset))) return error;
            if ((error = GH_Stream_EnterFrame(stream, 8))) return error;
            range->index_format = GH_Stream_GetUShort(stream);
            range->image_format = GH_Stream_GetUShort(stream);
            range->image_offset = GH_Stream_GetULong(stream);
            GH_Stream_ExitFrame(stream);
            if ((error = load_range_body(face, stream, range))) return error;
        }
    }
    return 0;
}

// Also handles an index whose loading stopped halfway. Inner arrays go first, since the pointers
// to them are stored in the blocks freed afterwards.
void tt_face_free_eblc(TT_Face face) {
    GH_Memory memory = face->root.memory;
    if (face->sbit_strikes) {
        for (uint32_t n = 0; n < face->num_sbit_strikes; ++n) {
            TT_SBit_Strike* s = &face->sbit_strikes[n];
            // A strike may have num_ranges from its record but no range array, when loading failed
            // at an earlier strike; the null check skips it.
            for (int32_t r = 0; s->sbit_ranges && r < s->num_ranges; ++r) {
                gh_free_ptr(memory, s->sbit_ranges[r].glyph_offsets);
                gh_free_ptr(memory, s->sbit_ranges[r].glyph_codes);
            }
            gh_free_ptr(memory, s->sbit_ranges);
        }
    }
    gh_free_ptr(memory, face->sbit_strikes);
    face->num_sbit_strikes = 0;
}

GH_Error tt_face_set_sbit_strike(TT_Face face, GH_Size_Request req, uint32_t* astrike_index) {
    return GH_Match_Size(&face->root, req, 0, astrike_index);
}

GH_Error tt_face_load_strike_metrics(TT_Face face, uint32_t strike_index,
                                     GH_Size_Metrics* metrics) {
    if (strike_index >= face->num_sbit_strikes) return GH_Err_Invalid_Argument;
    const TT_SBit_Strike& s = face->sbit_strikes[strike_index];
    metrics->x_ppem = s.x_ppem;
    metrics->y_ppem = s.y_ppem;
    // Strike metrics are whole pixels and the size metrics are 26.6 fixed point, hence the factor
    // of 64. An ascender of 12 and a descender of -3 give 768 and -192, and a height of 960, or 15
    // pixels.
    metrics->ascender = s.hori.ascender * 64;
    metrics->descender = s.hori.descender * 64;
    metrics->height = metrics->ascender - metrics->descender;
    metrics->max_advance = (s.hori.min_origin_sb + s.hori.max_width + s.hori.min_advance_sb) * 64;
    return 0;
}

// Finds the range that holds a glyph and the offset of its image from the start of the bitmap data
// table. The range and strike pointers refer to the face's own arrays and are set only on success.
// The first range whose limits include the glyph decides: if its code list lacks the glyph, the
// search fails without trying later ranges.
GH_Error tt_find_sbit_image(TT_Face face, uint32_t glyph_index, uint32_t strike_index,
                            TT_SBit_Range** arange, TT_SBit_Strike** astrike,
                            uint32_t* aglyph_offset) {
    *arange = nullptr;
    *astrike = nullptr;
    *aglyph_offset = 0;
    if (!face->sbit_strikes || strike_index >= face->num_sbit_strikes)
        return GH_Err_Invalid_Argument;
    TT_SBit_Strike* strike = &face->sbit_strikes[strike_index];
    if (glyph_index < strike->start_glyph || glyph_index > strike->end_glyph)
        return GH_Err_Invalid_Argument;
    for (int32_t r = 0; r < strike->num_ranges; ++r) {
        TT_SBit_Range* range = &strike->sbit_ranges[r];
        if (glyph_index < range->first_glyph || glyph_index > range->last_glyph) continue;
        const uint32_t delta = glyph_index - range->first_glyph;
        switch (range->index_format) {
            case 1:
            case 3:
                // The offset array was sized when the index was loaded, so delta is checked
                // against that count rather than against last_glyph.
                if (delta >= range->num_glyphs) return GH_Err_Invalid_Argument;
                *aglyph_offset = range->glyph_offsets[delta];
                break;
            // With an image_offset of 4 and images of 20 bytes, the glyph at delta 3 starts at 64.
            case 2:
                *aglyph_offset = range->image_offset + range->image_size * delta;
                break;
            case 4:
            case 5: {
                // Codes are compared one by one because nothing at load time checks that they are
                // sorted.
                uint32_t n = 0;
                while (n < range->num_glyphs && range->glyph_codes[n] != glyph_index) ++n;
                if (n == range->num_glyphs) return GH_Err_Invalid_Argument;
                *aglyph_offset = range->index_format == 4
                                     ? range->glyph_offsets[n]
                                     : range->image_offset + n * range->image_size;
                break;
            }
            default:
                return GH_Err_Invalid_Argument;
        }
        *arange = range;
        *astrike = strike;
        return 0;
    }
    return GH_Err_Invalid_Argument;
}

// The image format decides whether metrics precede the bitmap, in small or big form. The stream
// must be at the start of the glyph's data, and on success it is left at the first byte after the
// metrics, where load_sbit_image goes on reading.
GH_Error tt_load_sbit_metrics(GH_Stream stream, TT_SBit_Range* range, TT_SBit_Metrics* metrics) {
    switch (range->image_format) {
        case 1:
        case 2:
        case 8:
            return read_small_metrics(stream, metrics);
        case 6:
        case 7:
        case 9:
            return read_big_metrics(stream, metrics);
        default:
            // Other image formats carry no metrics of their own, so the shared ones of the index
            // subtable are used and no bytes are consumed.
            if (range->index_format == 2 || range->index_format == 5) {
                *metrics = range->metrics;
                return 0;
            }
            return GH_Err_Invalid_File_Format;
    }
}

namespace {

// ORs a source bitmap of width x height pixels (bit_depth bits each) into the target at
// (x_offset, y_offset); byte-padded rows restart the bit stream on each row.
void blit_sbit(GH_Bitmap* target, const uint8_t* source, uint32_t width, uint32_t height,
               int bit_depth, int x_offset, int y_offset, bool byte_padded) {
    const int pitch = target->pitch;
    // With a negative pitch the top row is the last one in memory: 10 rows at pitch -4 start 36
    // bytes into the buffer. Adding pitch then moves down one row in both layouts.
    uint8_t* line = target->buffer + (pitch >= 0 ? 0 : -pitch * (target->rows - 1));
    line += static_cast<ptrdiff_t>(y_offset) * pitch + ((x_offset * bit_depth) >> 3);
    // An x_offset of 5 at 2 bits per pixel is 10 bits: one whole byte, added to line above, and a
    // shift of 2 kept here. No bounds are checked in this function; load_sbit_image does that
    // before calling.
    const int x_bit = (x_offset * bit_depth) & 7;
    const uint32_t row_bits = width * static_cast<uint32_t>(bit_depth);
    uint32_t acc = 0;     // pending bits, at the top of 16
    uint32_t loaded = 0;  // how many
    for (uint32_t y = 0; y < height; ++y, line += pitch) {
        uint8_t* cur = line;
        uint32_t count = row_bits;
        // Padded rows end on a byte boundary, so leftover bits are filler and are discarded. In
        // packed data they are the first pixels of the next row and must be kept.
        if (byte_padded) {
            acc = 0;
            loaded = 0;
        }
        // Whole bytes.
        while (count >= 8) {
            if (loaded < 8) {
                // Places the new byte directly below the pending bits. With 3 pending in bits 15
                // to 13, the shift of 5 puts it in bits 12 to 5.
                acc |= static_cast<uint32_t>(*source++) << (8 - loaded);
                loaded += 8;
            }
            const uint32_t val = (acc >> 8) & 0xFF;
            cur[0] |= static_cast<uint8_t>(val >> x_bit);
            // An x_bit of 3 puts the upper 5 bits in cur[0] and the lower 3 in cur[1]. Without a
            // shift nothing spills, and the test avoids touching a byte that may lie past the end
            // of the buffer.
            if (x_bit) cur[1] |= static_cast<uint8_t>(val << (8 - x_bit));
            ++cur;
            acc = (acc << 8) & 0xFFFF;
            loaded -= 8;
            count -= 8;
        }
        if (count > 0) {
            // In packed data the pending bits may already cover the tail. Fetching a byte
            // regardless could read past the end of the source on the last row.
            if (loaded < count) {
                acc |= static_cast<uint32_t>(*source++) << (8 - loaded);
                loaded += 8;
            }
            // Keeps only the top count bits: for 3, 0xFF00 >> 3 is 0x1FE0, whose low byte 0xE0 is
            // the mask. Filler or next-row bits therefore do not leak into the target.
            const uint32_t val = ((acc >> 8) & 0xFF) & (0xFF00u >> count);
            cur[0] |= static_cast<uint8_t>(val >> x_bit);
            // The tail reaches the next byte only when it crosses the boundary: x_bit 6 with 3
            // bits left needs 9 and spills one.
            if (x_bit + count > 8) cur[1] |= static_cast<uint8_t>(val << (8 - x_bit));
            acc = (acc << count) & 0xFFFF;
            loaded -= count;
        }
    }
}

// Decodes one image into the slot's bitmap. The outermost call, at depth 0, sets the bitmap's size
// and format from its own metrics and allocates it; nested calls for compound parts draw into that
// same bitmap at offsets summed along the way. The data_pos argument is the start of the bitmap
// data table, to which glyph_offset is added.
GH_Error load_sbit_image(TT_Face face, TT_SBit_Strike* strike, TT_SBit_Range* range,
                         uint32_t data_pos, uint32_t glyph_offset, GH_GlyphSlot slot, int x_offset,
                         int y_offset, GH_Stream stream, TT_SBit_Metrics* metrics, int depth) {
    if (depth > kMaxCompoundDepth) return GH_Err_Invalid_File_Format;
    const uint64_t at = uint64_t{data_pos} + glyph_offset;
    if (at > stream->size) return GH_Err_Invalid_Stream_Operation;
    GH_Error error = GH_Stream_Seek(stream, static_cast<uint32_t>(at));
    if (!error) error = tt_load_sbit_metrics(stream, range, metrics);
    if (error) return error;
    GH_Bitmap* map = &slot->bitmap;
    const int bit_depth = strike->bit_depth;
    if (depth == 0) {
        map->width = metrics->width;
        map->rows = metrics->height;
        switch (bit_depth) {
            case 1:
                map->pixel_mode = GH_PIXEL_MODE_MONO;
                // Rows are rounded up to whole bytes: a width of 10 takes 2 bytes at 1 bit per
                // pixel, 3 at 2 bits and 5 at 4 bits.
                map->pitch = (map->width + 7) >> 3;
                break;
            case 2:
                map->pixel_mode = GH_PIXEL_MODE_GRAY2;
                map->pitch = (map->width + 3) >> 2;
                break;
            case 4:
                map->pixel_mode = GH_PIXEL_MODE_GRAY4;
                map->pitch = (map->width + 1) >> 1;
                break;
            case 8:
                map->pixel_mode = GH_PIXEL_MODE_GRAY;
                map->pitch = map->width;
                break;
            default:
                return GH_Err_Invalid_File_Format;
        }
        const size_t size = static_cast<size_t>(map->rows) * static_cast<size_t>(map->pitch);
        // An image without pixels counts as success: the metrics are filled in, but nothing is
        // allocated or drawn.
        if (size == 0) return 0;
        // The blit only ORs bits in, so it depends on this buffer starting out as zeros.
        if ((error = gh_glyphslot_alloc_bitmap(slot, size))) return error;
    }
    const int fmt = range->image_format;
    if (fmt == 1 || fmt == 2 || fmt == 5 || fmt == 6 || fmt == 7) {
        // A part that sticks out of the bitmap is an error, not clipped, because blit_sbit writes
        // wherever the offsets lead.
        if (x_offset < 0 || x_offset + metrics->width > map->width || y_offset < 0 ||
            y_offset + metrics->height > map->rows)
            return GH_Err_Invalid_Argument;
        const bool padded = fmt == 1 || fmt == 6;
        const uint32_t w = metrics->width, h = metrics->height;
        uint64_t size;
        // The size must match what blit_sbit will consume. For 10 by 3 pixels at 1 bit, padded
        // rows take 2 bytes each, 6 in all, while packed rows take 30 bits, rounded up to 4 bytes.
        if (padded) {
            uint32_t row;
            switch (bit_depth) {
                case 1:
                    row = (w + 7) >> 3;
                    break;
                case 2:
                    row = (w + 3) >> 2;
                    break;
                case 4:
                    row = (w + 1) >> 1;
                    break;
                default:
                    row = w;
                    break;
            }
            size = uint64_t{row} * h;
        } else {
            size = (uint64_t{h} * w * static_cast<uint32_t>(bit_depth) + 7) >> 3;
        }
        if (size == 0 || !map->buffer) return 0;
        // The blit reads straight from the stream's cursor, so the frame has to stay open until it
        // has finished.
        if ((error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(size)))) return error;
        blit_sbit(map, stream->cursor, w, h, bit_depth, x_offset, y_offset, padded);
        GH_Stream_ExitFrame(stream);
        return 0;
    }
    if (fmt == 8 || fmt == 9) {
        // Small metrics take 5 bytes, and format 8 adds one pad byte before the count. Format 9
        // follows the 8-byte big metrics directly.
        if (fmt == 8 && GH_Stream_Skip(stream, 1)) return GH_Err_Invalid_Stream_Skip;
        const uint32_t count = GH_Stream_ReadUShort(stream, &error);
        if (error) return error;
        GH_Memory memory = face->root.memory;
        // The part list is copied out of the stream because each nested call seeks elsewhere to
        // read its own image.
        auto* comps = gh_new_array<uint8_t>(memory, 4 * ptrdiff_t{count}, &error);
        if (error) return error;
        if ((error = GH_Stream_Read(stream, comps, 4 * count)) == 0) {
            for (uint32_t i = 0; i < count && !error; ++i) {
                // Each entry is a big-endian glyph index and two signed offsets: the bytes 01 05
                // FE 03 mean glyph 261 at dx -2, dy 3.
                const uint32_t glyph = (uint32_t{comps[4 * i]} << 8) | comps[4 * i + 1];
                const int dx = static_cast<int8_t>(comps[4 * i + 2]);
                const int dy = static_cast<int8_t>(comps[4 * i + 3]);
                TT_SBit_Range* elem_range;
                TT_SBit_Strike* elem_strike;
                uint32_t elem_offset;
                // Parts are looked up in the strike of the compound glyph itself, whose index is
                // recovered by pointer subtraction.
                error = tt_find_sbit_image(face, glyph,
                                           static_cast<uint32_t>(strike - face->sbit_strikes),
                                           &elem_range, &elem_strike, &elem_offset);
                if (error) break;
                // Receives the part's own metrics, used only to size and place it, so the caller's
                // metrics keep describing the whole glyph.
                TT_SBit_Metrics elem_metrics;
                error =
                    load_sbit_image(face, strike, elem_range, data_pos, elem_offset, slot,
                                    x_offset + dx, y_offset + dy, stream, &elem_metrics, depth + 1);
            }
        }
        // Reached after success, a failed read and a failed part alike, so the list is released on
        // each path.
        gh_mem_free(memory, comps);
        return error;
    }
    return GH_Err_Invalid_File_Format;
}

bool row_empty(const uint8_t* line, int pitch) {
    for (int i = 0; i < pitch; ++i) {
        if (line[i]) return false;
    }
    return true;
}

// Trims blank rows and columns from the edges in place and corrects the size and bearings so that
// the remaining ink keeps its position. Advances are left alone, as cropping does not change
// spacing. It needs a non-null buffer with a positive pitch.
void crop_bitmap(GH_Bitmap* map, TT_SBit_Metrics* metrics) {
    int rows = map->rows, pitch = map->pitch, width = map->width;
    uint8_t* buf = map->buffer;
    int top = 0;
    while (top < rows && row_empty(buf + top * pitch, pitch)) ++top;
    // Also taken when there are no rows at all. The bitmap becomes empty, and the metrics keep
    // their values.
    if (top == rows) {
        map->width = map->rows = map->pitch = 0;
        map->pixel_mode = GH_PIXEL_MODE_MONO;
        return;
    }
    if (top > 0) {
        // Source and destination overlap, which memmove allows. With 2 blank rows above a height
        // of 12, the height drops to 10 and a horiBearingY of 10 becomes 8, matching the lower top
        // edge.
        std::memmove(buf, buf + top * pitch, static_cast<size_t>((rows - top) * pitch));
        metrics->height = static_cast<uint8_t>(metrics->height - top);
        metrics->horiBearingY = static_cast<int8_t>(metrics->horiBearingY - top);
        metrics->vertBearingY = static_cast<int8_t>(metrics->vertBearingY - top);
        rows -= top;
    }
    // This loop needs no lower limit: the blank case has returned above, so at least one row with
    // a set bit remains to stop it.
    int bottom = 0;
    while (row_empty(buf + (rows - 1 - bottom) * pitch, pitch)) ++bottom;
    metrics->height = static_cast<uint8_t>(metrics->height - bottom);
    rows -= bottom;
    auto bit = [&](int y, int x) { return buf[y * pitch + (x >> 3)] & (0x80 >> (x & 7)); };
    for (;;) {
        if (width == 0) break;
        bool any = false;
        for (int y = 0; y < rows && !any; ++y) any = bit(y, 0) != 0;
        if (any) break;
        // Moves the whole image left by one bit, since a bitmap row has to start on a byte
        // boundary. The bearings then grow by one to hold the ink in place.
        for (int y = 0; y < rows; ++y) {
            uint8_t* line = buf + y * pitch;
            // Runs left to right so that line[i + 1] still has its old value when its top bit is
            // carried over: 40 80 becomes 81 00.
            for (int i = 0; i < pitch; ++i)
                line[i] =
                    static_cast<uint8_t>((line[i] << 1) | (i + 1 < pitch ? line[i + 1] >> 7 : 0));
        }
        --width;
        metrics->width = static_cast<uint8_t>(metrics->width - 1);
        metrics->horiBearingX = static_cast<int8_t>(metrics->horiBearingX + 1);
        metrics->vertBearingX = static_cast<int8_t>(metrics->vertBearingX + 1);
    }
    // Blank columns on the right need no data movement; reducing the width is enough, and the left
    // bearings stay as they are.
    for (;;) {
        if (width == 0) break;
        bool any = false;
        for (int y = 0; y < rows && !any; ++y) any = bit(y, width - 1) != 0;
        if (any) break;
        --width;
        metrics->width = static_cast<uint8_t>(metrics->width - 1);
    }
    // The pitch is not reduced, so rows keep their spacing in memory and may be wider than the new
    // width requires.
    map->rows = rows;
    map->width = width;
}

}  // namespace

// Looks the glyph up in the strike index, finds the bitmap data table, decodes into the face's own
// glyph slot, then adjusts the metrics. The unnamed bitmap argument is ignored; the pixels end up
// in face->root.glyph. The index must have been loaded by tt_face_load_eblc.
GH_Error tt_face_load_sbit_image(TT_Face face, uint32_t strike_index, uint32_t glyph_index,
                                 uint32_t load_flags, GH_Stream stream, GH_Bitmap*,
                                 TT_SBit_Metrics* metrics) {
    TT_SBit_Range* range;
    TT_SBit_Strike* strike;
    uint32_t glyph_offset;
    GH_Error error =
        tt_find_sbit_image(face, glyph_index, strike_index, &range, &strike, &glyph_offset);
    if (error) return error;
    uint32_t data_pos = 0;
    error = face->goto_table(face, gh_tag('E', 'B', 'D', 'T'), stream, nullptr);
    if (error) error = face->goto_table(face, gh_tag('b', 'd', 'a', 't'), stream, nullptr);
    if (error) return error;
    // Image offsets count from the start of this table, so its position is taken before anything
    // else is read from the stream.
    data_pos = GH_Stream_Pos(stream);
    GH_GlyphSlot slot = face->root.glyph;
    error = load_sbit_image(face, strike, range, data_pos, glyph_offset, slot, 0, 0, stream,
                            metrics, 0);
    if (error) return error;
    // Replaces the vertical metrics with computed ones that centre the glyph. With ascender 12 and
    // descender -3, a is 15; a 9 by 11 glyph gets bearings -4 and 2 and an advance of 18. This
    // precedes cropping, which then shifts these bearings along with the others.
    if (strike->flags & 1) {
        const int a = strike->hori.ascender - strike->hori.descender;
        metrics->vertBearingX = static_cast<int8_t>(-(metrics->width / 2));
        metrics->vertBearingY = static_cast<int8_t>((a - metrics->height) / 2);
        metrics->vertAdvance = static_cast<uint8_t>(a * 12 / 10);
    }
    // The buffer test matters because crop_bitmap reads the pixels without checking the pointer,
    // and an image of zero size allocates none.
    if ((load_flags & GH_LOAD_CROP_BITMAP) && slot->bitmap.buffer)
        crop_bitmap(&slot->bitmap, metrics);
    return 0;
}
