// PFR glyph programs (control values, moves, lines, cubic curves and compounds) built in the
// slot's glyph loader, and embedded bitmaps (packed bits, nibble or byte runs) of a strike.
#include <algorithm>

#include "bitmap/pfr.h"

namespace {

constexpr uint8_t kFlagCompound = 0x80;
// Takes precedence over the two count flags below: one byte then holds both counts, x in the low
// nibble and y in the high one, so 0x32 means 2 x values and 3 y values.
constexpr uint8_t kFlagSingleByteCounts = 4;
constexpr uint8_t kFlagXCount = 2;
constexpr uint8_t kFlagYCount = 1;
constexpr uint8_t kFlagExtraItems = 8;

// Skips a count byte and that many {size, type, data} items.
void skip_extra_items(PFR_Reader* r) {
    const uint32_t count = r->u8();
    // Stops at the first failed read, so a large count over short data does not keep looping.
    for (uint32_t n = 0; n < count && r->ok; ++n) {
        const uint32_t size = r->u8();
        // The extra 1 steps over the type byte, which the size does not include.
        r->skip(1 + size);
    }
}

// Ends the open contour: a last point equal to the first is dropped.
void pfr_glyph_close_contour(PFR_Glyph* glyph) {
    // Makes a second call harmless, and lets glyph_move_to call this before the first contour
    // exists.
    if (!glyph->path_begun) return;
    glyph->path_begun = false;
    GH_Outline* outline = &glyph->loader->current.outline;
    // The open contour starts one past the end index of the previous contour, or at point 0 when
    // there is none.
    const int first = outline->n_contours > 0 ? outline->contours[outline->n_contours - 1] + 1 : 0;
    int last = outline->n_points - 1;
    // Requiring last > first keeps a contour of one point from being compared with itself and
    // dropped.
    if (last > first && outline->points[first].x == outline->points[last].x &&
        outline->points[first].y == outline->points[last].y) {
        --last;
        --outline->n_points;
    }
    // The slot for this end index was reserved by glyph_move_to when the contour was opened.
    if (last >= first) outline->contours[outline->n_contours++] = static_cast<int16_t>(last);
}

// Appends a point the caller made room for.
void add_point(PFR_Glyph* glyph, GH_Vector point, uint8_t tag) {
    GH_Outline* outline = &glyph->loader->current.outline;
    outline->points[outline->n_points] = point;
    outline->tags[outline->n_points] = tag;
    ++outline->n_points;
}

// Adds an on-curve point to the open contour. A line before any move is an error, because no
// contour slot would have been reserved for it.
GH_Error pfr_glyph_line_to(PFR_Glyph* glyph, GH_Vector to) {
    if (!glyph->path_begun) return GH_Err_Invalid_Table;
    GH_Error error = GH_GlyphLoader_CheckPoints(glyph->loader, 1, 0);
    if (!error) add_point(glyph, to, GH_CURVE_TAG_ON);
    return error;
}

GH_Error glyph_move_to(PFR_Glyph* glyph, GH_Vector to) {
    // The previous contour must be closed before the new point is added, since its end index is
    // taken from the current point count.
    pfr_glyph_close_contour(glyph);
    // Room for the first point and for the contour's end index.
    GH_Error error = GH_GlyphLoader_CheckPoints(glyph->loader, 1, 1);
    if (error) return error;
    glyph->path_begun = true;
    add_point(glyph, to, GH_CURVE_TAG_ON);
    return 0;
}

// Takes two control points and the end point in p; the start is the last point already in the
// contour. Room for all three is requested at once, so a failed request never leaves half a curve
// behind.
GH_Error glyph_curve_to(PFR_Glyph* glyph, const GH_Vector* p) {
    if (!glyph->path_begun) return GH_Err_Invalid_Table;
    GH_Error error = GH_GlyphLoader_CheckPoints(glyph->loader, 3, 0);
    if (error) return error;
    add_point(glyph, p[0], GH_CURVE_TAG_CUBIC);
    add_point(glyph, p[1], GH_CURVE_TAG_CUBIC);
    add_point(glyph, p[2], GH_CURVE_TAG_ON);
    return 0;
}

// A view of the control values of one simple glyph. Both pointers lead into the single x_control
// array, y starting right after the last x, so the view is valid only until that array is resized.
struct Controls {
    const int32_t* x;
    const int32_t* y;
    uint32_t x_count, y_count;
};

// One coordinate by a 2-bit argument format.
bool read_coord(PFR_Reader* r, uint32_t format, const int32_t* controls, uint32_t count,
                int32_t* v) {
    switch (format & 3) {
        // Format 0: one byte is an index into the control values and must lie below count.
        case 0: {
            const uint32_t index = r->u8();
            if (!r->ok || index >= count) return false;
            *v = controls[index];
            break;
        }
        // Format 1: a 16-bit absolute value.
        case 1:
            *v = r->s16();
            break;
        // Format 2: a signed 8-bit step from the previous value in *v. The sum is unsigned so that
        // overflow wraps instead of being undefined.
        case 2:
            *v = static_cast<int32_t>(uint32_t(*v) + uint32_t(r->s8()));
            break;
        // Format 3 reads nothing and keeps the previous coordinate.
        default:
            break;
    }
    return r->ok;
}

// Bits 0-1 of format describe x and bits 2-3 describe y, with the bytes of x stored first. Format
// 9 (binary 1001) thus reads an absolute x and then a y step. prev changes only when both
// coordinates were read.
bool read_point(PFR_Reader* r, uint32_t format, const Controls& c, GH_Vector* prev) {
    GH_Vector p = *prev;
    if (!read_coord(r, format, c.x, c.x_count, &p.x) ||
        !read_coord(r, format >> 2, c.y, c.y_count, &p.y))
        return false;
    *prev = p;
    return true;
}

// Reads the control values, then runs the drawing instructions until the end instruction. The
// points gather in the loader's current outline and are added to the base outline only at that
// end.
GH_Error glyph_load_simple(PFR_Glyph* glyph, PFR_Reader* r, GH_Memory memory) {
    const uint32_t flags = r->u8();
    if (flags & kFlagCompound) return GH_Err_Invalid_Table;
    uint32_t x_count = 0, y_count = 0;
    if (flags & kFlagSingleByteCounts) {
        const uint32_t count = r->u8();
        x_count = count & 15;
        y_count = count >> 4;
    } else {
        if (flags & kFlagXCount) x_count = r->u8();
        if (flags & kFlagYCount) y_count = r->u8();
    }
    const uint32_t total = x_count + y_count;
    // The array stays with the glyph and only grows, so later glyphs reuse it. Sizes are rounded
    // up to a multiple of 8: a total of 10 allocates 16.
    if (total > glyph->max_xy_control) {
        const uint32_t new_max = (total + 7) & ~7u;
        GH_Error error = gh_renew_array(memory, &glyph->x_control, glyph->max_xy_control, new_max);
        if (error) return error;
        glyph->max_xy_control = new_max;
    }
    // Set after the possible resize, which can move the array.
    glyph->y_control = glyph->x_control + x_count;
    // The running value is not reset between the two lists, so a first y stored as a step counts
    // from the last x.
    int32_t v = 0;
    uint32_t mask = 0;
    for (uint32_t n = 0; n < total; ++n) {
        // A fresh mask byte precedes each group of 8 values and is used from its lowest bit. A set
        // bit means a 16-bit absolute value, a clear one an unsigned byte added to the previous
        // value: absolute 100 followed by byte 5 gives 100 and 105.
        if ((n & 7) == 0) mask = r->u8();
        if (mask & 1)
            v = r->s16();
        else
            v = static_cast<int32_t>(uint32_t(v) + r->u8());
        mask >>= 1;
        glyph->x_control[n] = v;
    }
    if (flags & kFlagExtraItems) skip_extra_items(r);
    // One check covers the reads since the flags byte, before any of the values is used for
    // drawing.
    if (!r->ok) return GH_Err_Invalid_Table;

    const Controls c{glyph->x_control, glyph->y_control, x_count, y_count};
    glyph->path_begun = false;
    GH_Vector prev{0, 0};
    // Each instruction byte has the operation in its high nibble and an argument in the low one.
    // Only operation 0 ends the loop successfully; data that runs out before it is an error.
    for (;;) {
        const uint32_t byte = r->u8();
        if (!r->ok) return GH_Err_Invalid_Table;
        const uint32_t op = byte >> 4, low = byte & 15;
        GH_Error error = 0;
        GH_Vector pts[3];
        switch (op) {
            case 0:
                pfr_glyph_close_contour(glyph);
                // Moves the finished points to the base outline, where pfr_glyph_load_rec finds
                // them by comparing point counts.
                GH_GlyphLoader_Add(glyph->loader);
                return 0;
            case 1:
                if (!read_point(r, low, c, &prev)) return GH_Err_Invalid_Table;
                error = pfr_glyph_line_to(glyph, prev);
                break;
            // Horizontal line: the low nibble itself is the x control index, y stays as it was,
            // and no further byte is read. Operation 3 is the vertical counterpart.
            case 2:
                if (low >= x_count) return GH_Err_Invalid_Table;
                prev.x = c.x[low];
                error = pfr_glyph_line_to(glyph, prev);
                break;
            case 3:
                if (low >= y_count) return GH_Err_Invalid_Table;
                prev.y = c.y[low];
                error = pfr_glyph_line_to(glyph, prev);
                break;
            case 4:
            case 5:
                if (!read_point(r, low, c, &prev)) return GH_Err_Invalid_Table;
                error = glyph_move_to(glyph, prev);
                break;
            default: {
                // Formats of three points, lowest nibble first. 0xB8E starts horizontally (x step,
                // y kept), goes on with an x control and a y step, and ends vertically (x kept, y
                // step). 0xE2B is the mirror case, starting vertically and ending horizontally.
                // Other operations use low for the first point only.
                uint32_t format = op == 6 ? 0xB8E : op == 7 ? 0xE2B : low;
                for (int i = 0; i < 3; ++i) {
                    if (!read_point(r, format, c, &prev)) return GH_Err_Invalid_Table;
                    // Each point becomes the base of the next one, so steps run from control point
                    // to control point and not from the start of the curve.
                    pts[i] = prev;
                    // From operation 8 on, a second format byte follows the first point's data:
                    // its low nibble serves the second point and its high nibble the third.
                    if (op >= 8 && i == 0)
                        format = r->u8();
                    else
                        format >>= 4;
                    if (!r->ok) return GH_Err_Invalid_Table;
                }
                error = glyph_curve_to(glyph, pts);
                break;
            }
        }
        if (error) return error;
    }
}

// Appends the components of a compound glyph to the shared subglyph array.
GH_Error glyph_parse_compound(PFR_Glyph* glyph, PFR_Reader* r, GH_Memory memory) {
    // Bits 0-5 count the components; none of them flags extra items here.
    const uint32_t count = r->u8() & 0x3F;
    // Components are appended after those of the enclosing compounds, whose records are still in
    // use.
    const uint32_t need = glyph->num_subs + count;
    if (need > glyph->max_subs) {
        const uint32_t new_max = (need + 3) & ~3u;
        // num_subs does not shrink during a load and each nesting level adds at least one record,
        // so this limit also ends the recursion of a compound that contains itself.
        if (new_max > kPfrMaxSubglyphs) return GH_Err_Invalid_Table;
        GH_Error error = gh_renew_array(memory, &glyph->subs, glyph->max_subs, new_max);
        if (error) return error;
        glyph->max_subs = new_max;
    }
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t format = r->u8();
        PFR_SubGlyph& sub = glyph->subs[glyph->num_subs + n];
        // A stored scale has 12 fraction bits and becomes 16.16 by the factor 16: 0x1000 gives
        // 0x10000, which is 1.0 and also the default.
        sub.x_scale = (format & 0x10) ? r->s16() * 16 : 0x10000;
        sub.y_scale = (format & 0x20) ? r->s16() * 16 : 0x10000;
        // Kind 1 is a 16-bit offset and kind 2 a signed byte; kinds 0 and 3 read nothing and give
        // 0.
        auto offset = [&](uint32_t kind) { return kind == 1 ? r->s16() : kind == 2 ? r->s8() : 0; };
        sub.x_delta = offset(format & 3);
        sub.y_delta = offset((format >> 2) & 3);
        sub.gps_size = (format & 0x40) ? r->u16() : r->u8();
        sub.gps_offset = (format & 0x80) ? static_cast<uint32_t>(r->s24()) : r->u16();
        if (!r->ok) return GH_Err_Invalid_Table;
    }
    // Counted only after every record was read, so a failed parse leaves no half-filled record in
    // the count.
    glyph->num_subs += count;
    return 0;
}

// Loads one glyph program and adds its points to the base outline. A compound loads its components
// by calling this function again, then scales and moves just the points each call added, so inner
// transforms apply before outer ones.
GH_Error pfr_glyph_load_rec(PFR_Glyph* glyph, GH_Stream stream, uint32_t gps_base, uint32_t offset,
                            uint32_t size) {
    GH_Error error = GH_Stream_Seek(stream, gps_base + offset);
    if (!error) error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(size));
    if (error) return error;
    PFR_Reader r = pfr_frame_reader(stream);
    // The size test comes first because an empty frame has no byte to look at.
    if (size == 0 || !(r.p[0] & kFlagCompound)) {
        error = glyph_load_simple(glyph, &r, stream->memory);
        GH_Stream_ExitFrame(stream);
        return error;
    }
    const uint32_t first = glyph->num_subs;
    error = glyph_parse_compound(glyph, &r, stream->memory);
    // The frame is left before the components load, since each of them enters its own frame on the
    // same stream.
    GH_Stream_ExitFrame(stream);
    if (error) return error;
    // Nested compounds append their records beyond last, so the range is fixed before the loop.
    const uint32_t last = glyph->num_subs;
    GH_Outline* base = &glyph->loader->base.outline;
    for (uint32_t n = first; n < last; ++n) {
        // The array may move while a component loads: copy the record.
        const PFR_SubGlyph sub = glyph->subs[n];
        const int old_points = base->n_points;
        error = pfr_glyph_load_rec(glyph, stream, gps_base, sub.gps_offset, sub.gps_size);
        if (error) return error;
        // Taken after the recursive call, because the points array may have been moved while
        // growing.
        GH_Vector* p = base->points + old_points;
        GH_Vector* end = base->points + base->n_points;
        // Components at 1.0 in both directions are only moved. Otherwise scaling comes before the
        // offset: at scale 0x8000 and offset 10, x = 100 becomes 60.
        if (sub.x_scale == 0x10000 && sub.y_scale == 0x10000) {
            for (; p < end; ++p) {
                p->x = static_cast<GH_Pos>(uint32_t(p->x) + uint32_t(sub.x_delta));
                p->y = static_cast<GH_Pos>(uint32_t(p->y) + uint32_t(sub.y_delta));
            }
        } else {
            for (; p < end; ++p) {
                p->x = static_cast<GH_Pos>(uint32_t(GH_MulFix(p->x, sub.x_scale)) +
                                           uint32_t(sub.x_delta));
                p->y = static_cast<GH_Pos>(uint32_t(GH_MulFix(p->y, sub.y_scale)) +
                                           uint32_t(sub.y_delta));
            }
        }
    }
    return 0;
}

// ---- Embedded bitmaps

struct BitmapEntry {
    // The offset counts from the start of the glyph program section, not from the directory.
    uint32_t size, offset;
};

// The strike's directory entry of a character code, searched in the entries the directory
// holds; false when absent or empty.
bool find_bitmap_entry(GH_Stream stream, uint32_t dir_offset, const PFR_Strike& strike,
                       uint32_t code, BitmapEntry* out) {
    const bool wide_code = strike.flags & PFR_BITMAP_2BYTE_CHARCODE;
    const bool wide_size = strike.flags & PFR_BITMAP_2BYTE_SIZE;
    const bool wide_offset = strike.flags & PFR_BITMAP_3BYTE_OFFSET;
    // The smallest entry has 1 byte of code, 1 of size and 2 of offset; each flag widens its field
    // by one byte, up to 7 in total.
    const uint32_t entry = 4 + wide_code + wide_size + wide_offset;
    // Also keeps the subtraction on the next line from wrapping below zero.
    if (dir_offset >= stream->size) return false;
    const uint32_t count = std::min(strike.num_bitmaps, (stream->size - dir_offset) / entry);
    if (count == 0 || GH_Stream_Seek(stream, dir_offset) ||
        GH_Stream_EnterFrame(stream, static_cast<int32_t>(count * entry)))
        return false;
    const uint8_t* base = stream->cursor;
    uint32_t lo = 0, hi = count;
    bool found = false;
    // Binary search, which relies on the entries being sorted by ascending code.
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        // The reader is limited to this one entry, so no field can run into the next.
        PFR_Reader r{base + size_t{mid} * entry, base + size_t{mid + 1} * entry};
        const uint32_t c = r.u8_or_16(wide_code);
        if (c < code) {
            lo = mid + 1;
        } else if (c > code) {
            hi = mid;
        } else {
            out->size = r.u8_or_16(wide_size);
            out->offset = r.u16_or_24(wide_offset);
            found = out->size != 0;
            break;
        }
    }
    GH_Stream_ExitFrame(stream);
    return found;
}

// Writes pixels in row order, each row from its first byte, most significant bit first.
struct PixelWriter {
    uint8_t* row;
    int32_t pitch;  // negative when rows go upwards
    uint32_t width, rows_left, x = 0;

    bool done() const { return rows_left == 0; }
    void put(bool ink) {
        // Pixel 10 of a row lands in byte 1 with mask 0x20.
        if (ink) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        if (++x == width) {
            x = 0;
            row += pitch;
            --rows_left;
        }
    }
    void run(uint32_t n, bool ink) {
        // Pixels of a run beyond the last row are dropped, while a run may cross from one row to
        // the next.
        for (; n && !done(); --n) put(ink);
    }
    void fill(bool ink) {
        while (!done()) put(ink);
    }
};

void decode_bitmap(PFR_Reader* r, uint32_t format, PixelWriter* w) {
    switch (format) {
        case 0:  // packed bits
            // Source rows are not padded to whole bytes: with a width of 10, the second row starts
            // at the third bit of the second byte. Pixels without data stay 0.
            while (!w->done() && r->has(1)) {
                const uint32_t byte = r->u8();
                for (int b = 7; b >= 0 && !w->done(); --b) w->put((byte >> b) & 1);
            }
            break;
        case 1: {  // nibble runs: 0-pixels, then 1-pixels
            bool ink = false;
            while (!w->done() && r->has(1)) {
                const uint32_t byte = r->u8();
                // Byte 0x35 gives three 0-pixels and then five 1-pixels.
                w->run(byte >> 4, false);
                w->run(byte & 15, true);
                // Remembers the colour of the last run that was not empty, which fills whatever
                // the data leaves open. A zero byte holds two empty runs and leaves the colour
                // alone.
                ink = (byte & 15) != 0 || ((byte >> 4) == 0 && ink);
            }
            w->fill(ink);
            break;
        }
        default: {  // byte runs, alternating colours from 0-pixels
            bool ink = false;
            while (!w->done() && r->has(1)) {
                // A run longer than 255 is split by an empty run of the other colour: 255, 0, 10
                // gives 265 equal pixels.
                w->run(r->u8(), ink);
                ink = !ink;
            }
            // The remainder takes the colour whose turn is next, the opposite of the last run
            // read.
            w->fill(ink);
            break;
        }
    }
}

}  // namespace

// Overwrites the pointers without freeing them, so a glyph that already holds arrays must go
// through pfr_glyph_done first.
void pfr_glyph_init(PFR_Glyph* glyph, GH_GlyphLoader loader) noexcept {
    *glyph = {};
    glyph->loader = loader;
    GH_GlyphLoader_Rewind(loader);
}

void pfr_glyph_done(PFR_Glyph* glyph, GH_Memory memory) noexcept {
    // y_control points into this same array and needs no release of its own.
    gh_free_ptr(memory, glyph->x_control);
    gh_free_ptr(memory, glyph->subs);
    *glyph = {};
}

GH_Error pfr_glyph_load(PFR_Glyph* glyph, GH_Stream stream, uint32_t gps_offset, uint32_t offset,
                        uint32_t size) noexcept {
    GH_GlyphLoader_Rewind(glyph->loader);
    // Only the count is reset; the arrays keep their size for reuse by the next glyph.
    glyph->num_subs = 0;
    return pfr_glyph_load_rec(glyph, stream, gps_offset, offset, size);
}

// Fills the slot with the bitmap of one character. char_index counts from 0 in phy.chars and must
// be in range, unlike the charmap's results, which start at 1. Without a matching strike or
// directory entry it returns an error before touching the slot.
GH_Error pfr_slot_load_bitmap(PFR_Slot slot, GH_Size size, uint32_t char_index) noexcept {
    GH_GlyphSlot gslot = &slot->root;
    PFR_Face face = reinterpret_cast<PFR_Face>(size->face);
    const PFR_PhyFont& phy = face->phy_font;
    GH_Stream stream = face->root.stream;
    const PFR_Char& ch = phy.chars[char_index];

    const PFR_Strike* strike = nullptr;
    // Takes the first strike whose two sizes both match exactly; no nearby strike is scaled
    // instead.
    for (uint32_t n = 0; n < phy.num_strikes && !strike; ++n)
        if (phy.strikes[n].x_ppm == size->metrics.x_ppem &&
            phy.strikes[n].y_ppm == size->metrics.y_ppem)
            strike = &phy.strikes[n];
    if (!strike) return GH_Err_Invalid_Argument;

    BitmapEntry entry;
    if (!find_bitmap_entry(stream, phy.bct_offset + strike->bct_offset, *strike, ch.char_code,
                           &entry))
        return GH_Err_Invalid_Argument;

    const int32_t metrics_res = static_cast<int32_t>(phy.metrics_resolution);
    const int32_t outline_res = static_cast<int32_t>(phy.outline_resolution);
    // The advance is held in 1/256 pixel: 500 units of 1000 at 12 pixels per em give 1536, which
    // is 6 pixels.
    int32_t advance =
        metrics_res ? GH_MulDiv(int32_t(size->metrics.x_ppem) * 256, ch.advance, metrics_res) : 0;
    int32_t linear = ch.advance;
    // Converts to outline units: 500 at a metrics resolution of 1000 becomes 1024 at an outline
    // resolution of 2048.
    if (outline_res != metrics_res) linear = GH_MulDiv(ch.advance, outline_res, metrics_res);

    GH_Error error = GH_Stream_Seek(stream, face->header.gps_section_offset + entry.offset);
    if (!error) error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(entry.size));
    if (error) return error;
    PFR_Reader r = pfr_frame_reader(stream);
    // The flags hold four 2-bit selectors, from the lowest: position, size, advance and image
    // format. The fields follow in that same order.
    const uint32_t flags = r.u8();
    int32_t x = 0, y = 0;
    switch (flags & 3) {
        case 0: {
            const uint32_t b = r.u8();
            // Two signed nibbles, sign-extended by the arithmetic shift: 0x2F gives x = 2 and y =
            // -1.
            x = static_cast<int8_t>(b) >> 4;
            y = static_cast<int8_t>(b << 4) >> 4;
            break;
        }
        case 1:
            x = r.s8();
            y = r.s8();
            break;
        case 2:
            x = r.s16();
            y = r.s16();
            break;
        default:
            x = r.s24();
            y = r.s24();
            break;
    }
    uint32_t width = 0, rows = 0;
    switch ((flags >> 2) & 3) {
        // No size is stored: the bitmap stays empty but still has its position and advance.
        case 0:
            break;
        case 1: {
            const uint32_t b = r.u8();
            width = b >> 4;
            rows = b & 15;
            break;
        }
        case 2:
            width = r.u8();
            rows = r.u8();
            break;
        default:
            width = r.u16();
            rows = r.u16();
            break;
    }
    switch ((flags >> 4) & 3) {
        // Keeps the advance scaled from the character record.
        case 0:
            break;
        case 1:
            // The one-byte form counts whole pixels; the wider forms are already in 1/256 pixel.
            advance = r.s8() * 256;
            break;
        case 2:
            advance = r.s16();
            break;
        default:
            advance = r.s24();
            break;
    }
    const uint32_t format = flags >> 6;
    const size_t data_bytes = size_t(r.limit - r.p);
    // The pixels the data can describe: packed bits 8 a byte, runs up to 30 or 255 a byte; a
    // bitmap larger than that and than a 4 em square of the strike is refused, not allocated.
    const uint64_t per_byte = format == 0 ? 8 : format == 1 ? 30 : 255;
    const uint64_t strike_px = uint64_t{strike->x_ppm} * strike->y_ppm * 16;
    // 64-bit, since two 16-bit dimensions can multiply to almost the full 32-bit range.
    const uint64_t pixels = uint64_t{width} * rows;
    // A bitmap wholly below the baseline (an underscore) is a bitmap like any other.
    if (!r.ok || format == 3 || (pixels > data_bytes * per_byte && pixels > strike_px)) {
        GH_Stream_ExitFrame(stream);
        return GH_Err_Invalid_Argument;
    }

    gslot->format = GH_GLYPH_FORMAT_BITMAP;
    GH_Bitmap* bitmap = &gslot->bitmap;
    bitmap->width = width;
    bitmap->rows = rows;
    // Rows are padded to whole bytes: a width of 10 needs 2.
    bitmap->pitch = static_cast<int32_t>((width + 7) >> 3);
    bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
    bitmap->num_grays = 1;
    GH_Glyph_Metrics* m = &gslot->metrics;
    m->width = static_cast<GH_Pos>(width * 64);
    m->height = static_cast<GH_Pos>(rows * 64);
    m->hori_bearing_x = static_cast<GH_Pos>(uint32_t(x) * 64);
    // The top row, as every driver gives it.
    m->hori_bearing_y = static_cast<GH_Pos>(uint32_t(y + int32_t(rows)) * 64);
    // The shift turns 1/256 pixel into 1/64, and the rest rounds to a whole pixel: 1664 (6.5
    // pixels) becomes 416, then 448, which is 7 pixels.
    m->hori_advance = static_cast<GH_Pos>((uint32_t((advance >> 2) + 32)) & ~63u);
    m->vert_bearing_x = -static_cast<GH_Pos>(width * 64) / 2;
    m->vert_bearing_y = 0;
    m->vert_advance = size->metrics.height;
    gslot->linear_hori_advance = linear;
    gslot->linear_vert_advance = 0;
    gslot->bitmap_left = x;
    // y is the position of the bottom edge, so 10 rows from y = -2 have their top at 8.
    gslot->bitmap_top = y + static_cast<int32_t>(rows);

    const size_t bytes = size_t(bitmap->pitch) * rows;
    error = gh_glyphslot_alloc_bitmap(gslot, bytes);
    // Nonzero bytes imply that width and rows are both nonzero, as PixelWriter requires. The frame
    // is still open here because the decoder reads from it.
    if (!error && bytes) {
        std::memset(bitmap->buffer, 0, bytes);
        const bool top_first = face->header.color_flags & kPfrFlagInverseBitmap;
        // The buffer always ends up with its top row first. Data stored bottom row first is
        // written from the last row upwards: with pitch 2 and 10 rows, starting at byte 18.
        PixelWriter w{top_first ? bitmap->buffer : bitmap->buffer + (bytes - size_t(bitmap->pitch)),
                      top_first ? bitmap->pitch : -bitmap->pitch, width, rows};
        decode_bitmap(&r, format, &w);
    }
    GH_Stream_ExitFrame(stream);
    return error;
}
