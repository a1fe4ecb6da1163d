// PFR face loading: the file header, the logical font directory and record, the physical font
// with its extra items, auxiliary names, blue values and character records, and the charmap.
#include <cstddef>

#include "bitmap/pfr.h"

namespace {

constexpr GH_Frame_Field field(GH_Frame_Op op, size_t size, size_t offset) {
    return {static_cast<uint8_t>(op), static_cast<uint8_t>(size), static_cast<uint16_t>(offset)};
}

// The operation sets how many bytes are read from the file, while the destination is taken as a
// uint32_t whatever the width. Header members listed in the table must therefore have that size.
#define PFR_FIELD(op, f) field(op, sizeof(uint32_t), offsetof(PFR_Header, f))
#define PFR_U8(f) PFR_FIELD(GH_FRAME_OP_BYTE, f)
#define PFR_U16(f) PFR_FIELD(GH_FRAME_OP_USHORT_BE, f)
#define PFR_U24(f) PFR_FIELD(GH_FRAME_OP_UOFF3_BE, f)
#define PFR_U32(f) PFR_FIELD(GH_FRAME_OP_ULONG_BE, f)

// The fields are read one after another, so the order of this table is the byte order of the file
// header.
const GH_Frame_Field pfr_header_fields[] = {
    {GH_FRAME_OP_START, 0, kPfrHeaderSize},
    PFR_U32(signature),
    PFR_U16(version),
    PFR_U16(signature2),
    PFR_U16(header_size),
    PFR_U16(log_dir_size),
    PFR_U16(log_dir_offset),
    PFR_U16(log_font_max_size),
    PFR_U24(log_font_section_size),
    PFR_U24(log_font_section_offset),
    PFR_U16(phy_font_max_size),
    PFR_U24(phy_font_section_size),
    PFR_U24(phy_font_section_offset),
    PFR_U16(gps_max_size),
    PFR_U24(gps_section_size),
    PFR_U24(gps_section_offset),
    PFR_U8(max_blue_values),
    PFR_U8(max_x_orus),
    PFR_U8(max_y_orus),
    PFR_U8(phy_font_max_size_high),
    PFR_U8(color_flags),
    PFR_U24(bct_max_size),
    PFR_U24(bct_set_max_size),
    PFR_U24(phy_bct_set_max_size),
    PFR_U16(num_phy_fonts),
    PFR_U8(max_vert_stem_snap),
    PFR_U8(max_horz_stem_snap),
    PFR_U16(max_chars),
    {GH_FRAME_OP_END, 0, 0},
};

// ---- Extra items of the physical font

using ExtraItemParser = GH_Error (*)(const uint8_t* p, const uint8_t* limit, PFR_PhyFont* phy);

// Pairs an item type with its parser. A list ends at the entry whose parser is null.
struct ExtraItemEntry {
    uint32_t type;
    ExtraItemParser parser;
};

// Appends the strikes of one item to those of earlier items, so a font may spread them over
// several.
GH_Error pfr_extra_item_load_bitmap_info(const uint8_t* p, const uint8_t* limit, PFR_PhyFont* phy) {
    PFR_Reader r{p, limit};
    // Three skipped bytes, the width flags and the count.
    if (!r.has(5)) return GH_Err_Invalid_Table;
    r.skip(3);
    const uint32_t flags0 = r.u8();
    const uint32_t count = r.u8();
    // Rounded up to a multiple of 4: 3 strikes plus 2 new ones reserve 8.
    const uint32_t new_max = (phy->num_strikes + count + 3) & ~3u;
    if (new_max > phy->max_strikes) {
        GH_Error error = gh_renew_array(phy->memory, &phy->strikes, phy->max_strikes, new_max);
        if (error) return error;
        phy->max_strikes = new_max;
    }
    // The narrowest record has 8 bytes: one each for the two sizes, the flags and the bitmap
    // count, and two each for the directory size and offset. Each of the five low flag bits widens
    // one of these fields by a byte.
    size_t entry = 8;
    for (uint32_t bit = 1; bit <= 0x10; bit <<= 1) entry += (flags0 & bit) ? 1 : 0;
    // Checked once for the whole table, so the reads in the loop cannot run out of data.
    if (!r.has(entry * count)) return GH_Err_Invalid_Table;
    for (uint32_t n = 0; n < count; ++n) {
        PFR_Strike& strike = phy->strikes[phy->num_strikes + n];
        strike.x_ppm = r.u8_or_16(flags0 & 1);
        strike.y_ppm = r.u8_or_16(flags0 & 2);
        strike.flags = r.u8();
        strike.bct_size = r.u16_or_24(flags0 & 4);
        strike.bct_offset = r.u16_or_24(flags0 & 8);
        strike.num_bitmaps = r.u8_or_16(flags0 & 0x10);
    }
    // The count grows only after all records are filled in.
    phy->num_strikes += count;
    return 0;
}

GH_Error pfr_extra_item_load_font_id(const uint8_t* p, const uint8_t* limit, PFR_PhyFont* phy) {
    // The first identifier wins; later items of this type are ignored.
    if (phy->font_id) return 0;
    const ptrdiff_t len = limit - p;
    GH_Error error = 0;
    // The item carries no terminator of its own, so one byte more is allocated for it.
    phy->font_id = static_cast<char*>(gh_mem_alloc(phy->memory, len + 1, &error));
    if (error) return error;
    std::memcpy(phy->font_id, p, size_t(len));
    phy->font_id[len] = 0;
    return 0;
}

GH_Error pfr_extra_item_load_stem_snaps(const uint8_t* p, const uint8_t* limit, PFR_PhyFont* phy) {
    // Only the first item that holds values is used, which also keeps the array from being
    // replaced and lost.
    if (phy->vertical.stem_snaps) return 0;
    PFR_Reader r{p, limit};
    if (!r.has(1)) return GH_Err_Invalid_Table;
    const uint32_t count = r.u8();
    // Vertical count in the low nibble, horizontal in the high one: 0x21 means 1 vertical and 2
    // horizontal values, stored in that order.
    const uint32_t num_vert = count & 15, num_horz = count >> 4;
    const uint32_t total = num_vert + num_horz;
    if (!r.has(size_t{total} * 2)) return GH_Err_Invalid_Table;
    if (total == 0) return 0;
    GH_Error error = 0;
    int32_t* snaps = gh_new_array<int32_t>(phy->memory, total, &error);
    if (error) return error;
    for (uint32_t n = 0; n < total; ++n) snaps[n] = r.s16();
    phy->vertical.num_stem_snaps = num_vert;
    phy->vertical.stem_snaps = snaps;
    phy->horizontal.num_stem_snaps = num_horz;
    // Both lists share one allocation owned by the vertical pointer, so the horizontal one must
    // never be freed.
    phy->horizontal.stem_snaps = snaps + num_vert;
    return 0;
}

// The kerning item parser needs the file position of its data: the item's bytes lie in the
// physical font's frame, whose file position is phy->offset at phy->cursor.
GH_Error pfr_extra_item_load_kerning_pairs(const uint8_t* p, const uint8_t* limit,
                                           PFR_PhyFont* phy) {
    PFR_Reader r{p, limit};
    if (!r.has(4)) return GH_Err_Invalid_Table;
    GH_Error error = 0;
    auto* item =
        static_cast<PFR_KernItem*>(gh_mem_alloc(phy->memory, sizeof(PFR_KernItem), &error));
    if (error) return error;
    item->pair_count = static_cast<uint8_t>(r.u8());
    item->base_adj = static_cast<int16_t>(r.s16());
    item->flags = static_cast<uint8_t>(r.u8());
    // The file position of the first pair: with the font at 1000 and the pairs 40 bytes into its
    // frame, this is 1040. The pairs themselves are not copied.
    item->offset = phy->offset + static_cast<uint32_t>(r.p - phy->cursor);
    // Two one-byte codes and a one-byte adjustment. Wide codes add 2 and a wide adjustment 1, so a
    // pair has 3 to 6 bytes.
    item->pair_size = 3;
    if (item->flags & PFR_KERN_2BYTE_CHAR) item->pair_size += 2;
    if (item->flags & PFR_KERN_2BYTE_ADJ) item->pair_size += 1;
    if (!r.has(size_t{item->pair_count} * item->pair_size)) {
        // The item is not linked into the list yet, so it has to be freed here.
        gh_mem_free(phy->memory, item);
        return GH_Err_Invalid_Table;
    }
    // An item without pairs is dropped, because the keys below need a first and a last pair.
    if (item->pair_count == 0) {
        gh_mem_free(phy->memory, item);
        return 0;
    }
    const bool wide = item->flags & PFR_KERN_2BYTE_CHAR;
    // Reads the key of pair n through a separate reader, leaving r at the first pair.
    auto key_at = [&](uint32_t n) {
        PFR_Reader k{r.p + size_t{n} * item->pair_size, limit};
        // Read in its own statement because the evaluation order of function arguments is not
        // fixed, and the two codes must be read in file order.
        const uint32_t c1 = k.u8_or_16(wide);
        return pfr_kern_key(c1, k.u8_or_16(wide));
    };
    item->pair1 = key_at(0);
    item->pair2 = key_at(item->pair_count - 1u);
    *phy->kern_items_tail = item;
    // The tail is the address of the link to fill next, so items keep their file order and an
    // empty list needs no special case.
    phy->kern_items_tail = &item->next;
    phy->num_kern_pairs += item->pair_count;
    return 0;
}

const ExtraItemEntry pfr_phy_font_extra_items[] = {
    {1, pfr_extra_item_load_bitmap_info},
    {2, pfr_extra_item_load_font_id},
    {3, pfr_extra_item_load_stem_snaps},
    {4, pfr_extra_item_load_kerning_pairs},
    {0, nullptr},
};

// A count byte, then items of {size, type, data}; items of types without a parser are skipped.
GH_Error pfr_extra_items_parse(PFR_Reader* r, const ExtraItemEntry* list, PFR_PhyFont* phy) {
    const uint32_t count = r->u8();
    for (uint32_t n = 0; n < count && r->ok; ++n) {
        const uint32_t size = r->u8();
        const uint32_t type = r->u8();
        // An item that claims more bytes than remain ends the walk before a parser sees it.
        if (!r->has(size)) break;
        // A null list matches no type, so every item is skipped; pfr_log_font_load uses it that
        // way.
        for (const ExtraItemEntry* e = list; e && e->parser; ++e) {
            if (e->type != type) continue;
            GH_Error error = e->parser(r->p, r->p + size, phy);
            if (error) return error;
            break;
        }
        // Parsers work on their own bounds and do not move r, so the step is the item's full size
        // whatever they read.
        r->skip(size);
    }
    return r->ok ? 0 : GH_Err_Invalid_Table;
}

// ---- Auxiliary data

// A name of printable ASCII (one trailing NUL allowed); anything else gives no name.
GH_Error pfr_aux_name_load(const uint8_t* p, uint32_t len, GH_Memory memory, char** name) {
    if (len > 0 && p[len - 1] == 0) --len;
    // Returning 0 without setting the name means "no name", not a failure, so the font still
    // loads.
    if (len == 0) return 0;
    for (uint32_t n = 0; n < len; ++n)
        if (p[n] < 32 || p[n] > 127) return 0;
    GH_Error error = 0;
    char* result = static_cast<char*>(gh_mem_alloc(memory, ptrdiff_t{len} + 1, &error));
    if (error) return error;
    std::memcpy(result, p, len);
    result[len] = 0;
    *name = result;
    return 0;
}

// Walks records of {length, type, data}, where the length includes the 4 header bytes: length 14
// with type 1 holds a name of 10 bytes.
GH_Error pfr_aux_load(PFR_Reader* r, PFR_PhyFont* phy) {
    const uint32_t size = r->u24();
    if (!r->has(size)) return GH_Err_Invalid_Table;
    const uint8_t* p = r->p;
    uint32_t left = size;
    while (left >= 4) {
        const uint32_t length = uint32_t{p[0]} << 8 | p[1];
        const uint32_t type = uint32_t{p[2]} << 8 | p[3];
        // A length below 4 could stop the walk from advancing, and one above left would pass the
        // end of the block. Either ends the walk without an error.
        if (length < 4 || length > left) break;
        GH_Error error = 0;
        switch (type) {
            case 1:
                // The first usable name is kept. A rejected one leaves the pointer null, so a
                // later record can still supply it.
                if (!phy->family_name)
                    error = pfr_aux_name_load(p + 4, length - 4, phy->memory, &phy->family_name);
                break;
            case 2:
                // The offsets used here count from the start of the record, header included, and
                // the casts restore the sign of the 16-bit values.
                if (length >= 36) {
                    phy->ascent = static_cast<int16_t>(p[14] << 8 | p[15]);
                    phy->descent = static_cast<int16_t>(p[16] << 8 | p[17]);
                    phy->leading = static_cast<int16_t>(p[18] << 8 | p[19]);
                }
                break;
            case 3:
                if (!phy->style_name)
                    error = pfr_aux_name_load(p + 4, length - 4, phy->memory, &phy->style_name);
                break;
            default:
                break;
        }
        if (error) return error;
        p += length;
        left -= length;
    }
    // Moves past the whole block even if the walk stopped early, because the blue values follow
    // directly after it.
    r->skip(size);
    return 0;
}

// Reads the physical font in file order. Arrays are stored in phy as soon as they exist, so after
// an error pfr_phy_font_done can still release them.
GH_Error pfr_phy_font_parse(PFR_PhyFont* phy, PFR_Reader* r) {
    // Seven 16-bit fields and the flags byte.
    if (!r->has(15)) return GH_Err_Invalid_Table;
    phy->font_ref_number = r->u16();
    phy->outline_resolution = r->u16();
    phy->metrics_resolution = r->u16();
    phy->bbox.x_min = r->s16();
    phy->bbox.y_min = r->s16();
    phy->bbox.x_max = r->s16();
    phy->bbox.y_max = r->s16();
    phy->flags = r->u8();
    // A font without the proportional flag stores one advance here for all its characters, and its
    // character records have none.
    if (!(phy->flags & PFR_PHY_PROPORTIONAL)) phy->standard_advance = r->s16();
    if (phy->flags & PFR_PHY_EXTRA_ITEMS) {
        GH_Error error = pfr_extra_items_parse(r, pfr_phy_font_extra_items, phy);
        if (error) return error;
    }
    GH_Error error = pfr_aux_load(r, phy);
    if (error) return error;

    const uint32_t num_blues = r->u8();
    if (!r->has(size_t{num_blues} * 2)) return GH_Err_Invalid_Table;
    if (num_blues) {
        phy->blue_values = gh_new_array<int32_t>(phy->memory, num_blues, &error);
        if (error) return error;
        for (uint32_t n = 0; n < num_blues; ++n) phy->blue_values[n] = r->s16();
    }
    // Set only once the array is filled, so the count never promises values that were not read.
    phy->num_blue_values = num_blues;

    // Two single bytes and three 16-bit fields, ending with the number of characters.
    if (!r->has(8)) return GH_Err_Invalid_Table;
    phy->blue_fuzz = r->u8();
    phy->blue_scale = r->u8();
    phy->vertical.standard = r->u16();
    phy->horizontal.standard = r->u16();
    const uint32_t num_chars = r->u16();
    // The file position of the first character record, derived from the distance to the start of
    // the frame.
    phy->chars_offset = phy->offset + static_cast<uint32_t>(r->p - phy->cursor);

    const uint32_t flags = phy->flags;
    // The smallest record has 1 byte of code, 1 of program size and 2 of program offset. A
    // proportional font with 2-byte codes, for example, has records of 7 bytes.
    size_t record = 4;
    if (flags & PFR_PHY_2BYTE_CHARCODE) ++record;
    if (flags & PFR_PHY_PROPORTIONAL) record += 2;
    if (flags & PFR_PHY_ASCII_CODE) ++record;
    if (flags & PFR_PHY_2BYTE_GPS_SIZE) ++record;
    if (flags & PFR_PHY_3BYTE_GPS_OFFSET) ++record;
    // Comes before the allocation, so the character count is bounded by the data actually present.
    if (!r->has(record * num_chars)) return GH_Err_Invalid_Table;
    if (num_chars) {
        phy->chars = gh_new_array<PFR_Char>(phy->memory, num_chars, &error);
        if (error) return error;
    }
    phy->num_chars = num_chars;
    for (uint32_t n = 0; n < num_chars; ++n) {
        PFR_Char& c = phy->chars[n];
        c.char_code = r->u8_or_16(flags & PFR_PHY_2BYTE_CHARCODE);
        c.advance = (flags & PFR_PHY_PROPORTIONAL) ? r->s16() : phy->standard_advance;
        // The extra byte is passed over, not stored.
        if (flags & PFR_PHY_ASCII_CODE) r->skip(1);
        c.gps_size = r->u8_or_16(flags & PFR_PHY_2BYTE_GPS_SIZE);
        c.gps_offset = r->u16_or_24(flags & PFR_PHY_3BYTE_GPS_OFFSET);
    }
    return 0;
}

// ---- Charmap

struct PFR_CMapRec {
    GH_CMapRec cmap;
    uint32_t num_chars;
    PFR_Char* chars;
};

PFR_CMapRec* pfr_cmap(GH_CMap cmap) {
    return reinterpret_cast<PFR_CMapRec*>(cmap);
}

GH_Error pfr_cmap_init(GH_CMap gcmap, void* init_data) {
    PFR_CMapRec* cmap = pfr_cmap(gcmap);
    const auto* list = static_cast<const PFR_CharList*>(init_data);
    cmap->num_chars = list->num_chars;
    cmap->chars = list->chars;
    // Codes must rise strictly, since the lookups use binary search. Duplicates are refused, while
    // a list of no or one record always passes.
    for (uint32_t n = 1; n < cmap->num_chars; ++n)
        if (cmap->chars[n - 1].char_code >= cmap->chars[n].char_code) return GH_Err_Invalid_Table;
    return 0;
}

void pfr_cmap_done(GH_CMap gcmap) {
    pfr_cmap(gcmap)->num_chars = 0;
    pfr_cmap(gcmap)->chars = nullptr;
}

// The first record whose code is at least code.
uint32_t pfr_cmap_lower_bound(const PFR_CMapRec* cmap, uint32_t code) {
    // Returns num_chars when every code is smaller, so callers check the range before using the
    // result. With codes 32, 65 and 66, a search for 60 gives 1.
    uint32_t lo = 0, hi = cmap->num_chars;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (cmap->chars[mid].char_code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t pfr_cmap_char_index(GH_CMap gcmap, uint32_t code) {
    const PFR_CMapRec* cmap = pfr_cmap(gcmap);
    const uint32_t n = pfr_cmap_lower_bound(cmap, code);
    // Results start at 1 because 0 means the code is absent; the record is at the result minus 1.
    return n < cmap->num_chars && cmap->chars[n].char_code == code ? n + 1 : 0;
}

uint32_t pfr_cmap_char_next(GH_CMap gcmap, uint32_t* acode) {
    const PFR_CMapRec* cmap = pfr_cmap(gcmap);
    const uint32_t code = *acode;
    // At the largest code the addition would wrap to 0 and restart the walk, so that case goes
    // straight to the end.
    const uint32_t n = code == 0xFFFFFFFFu ? cmap->num_chars : pfr_cmap_lower_bound(cmap, code + 1);
    if (n < cmap->num_chars) {
        *acode = cmap->chars[n].char_code;
        // With codes 32 and 65, a call with 32 stores 65 and returns 2; the next call stores 0 and
        // returns 0.
        return n + 1;
    }
    *acode = 0;
    return 0;
}

}  // namespace

// The size is that of the whole derived record, so that the fields after cmap have room too.
const GH_CMap_ClassRec pfr_cmap_class_rec = {
    sizeof(PFR_CMapRec),
    pfr_cmap_init,
    pfr_cmap_done,
    pfr_cmap_char_index,
    pfr_cmap_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

GH_Error pfr_header_load(PFR_Header* header, GH_Stream stream) noexcept {
    *header = {};
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (!error) error = GH_Stream_ReadFields(stream, pfr_header_fields, header);
    // The file keeps the bits above 16 in a separate later byte: low part 0x1234 and high part 1
    // give 0x11234.
    if (!error) header->phy_font_max_size += header->phy_font_max_size_high << 16;
    return error;
}

// Tests only fields already in memory, so pfr_header_load has to succeed first. A header longer
// than the known size is accepted.
bool pfr_header_check(const PFR_Header* header) noexcept {
    return header->signature == kPfrSignature && header->version <= 4 &&
           header->header_size >= kPfrHeaderSize && header->signature2 == kPfrSignature2;
}

// On success the stream stands right after the count, at the first directory entry, which
// pfr_log_font_load relies on.
GH_Error pfr_log_font_count(GH_Stream stream, uint32_t log_dir_offset, uint32_t* count) noexcept {
    *count = 0;
    GH_Error error = GH_Stream_Seek(stream, log_dir_offset);
    if (!error) *count = GH_Stream_ReadUShort(stream, &error);
    return error;
}

GH_Error pfr_log_font_load(PFR_LogFont* log_font, GH_Stream stream, uint32_t face_index,
                           uint32_t log_dir_offset, bool size_increment) noexcept {
    *log_font = {};
    uint32_t count;
    GH_Error error = pfr_log_font_count(stream, log_dir_offset, &count);
    if (error) return error;
    if (face_index >= count) return GH_Err_Invalid_Argument;
    // A directory entry has 5 bytes, a 16-bit size and a 24-bit offset, so face 3 lies 15 bytes
    // further on.
    if ((error = GH_Stream_Skip(stream, static_cast<int32_t>(face_index * 5)))) return error;
    log_font->size = GH_Stream_ReadUShort(stream, &error);
    if (!error) log_font->offset = GH_Stream_ReadUOffset(stream, &error);
    if (error) return error;
    if ((error = GH_Stream_Seek(stream, log_font->offset)) ||
        (error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(log_font->size))))
        return error;
    PFR_Reader r = pfr_frame_reader(stream);
    for (int32_t& m : log_font->matrix) m = r.s24();
    const uint32_t flags = r.u8();
    log_font->stroke_flags = flags;
    // Bit 2 announces a stroke thickness and bit 3 makes it 16 bits wide. The miter limit follows
    // only when the two lowest bits are 0.
    if (flags & 4) {
        log_font->stroke_thickness = (flags & 8) ? r.s16() : int32_t(r.u8());
        if ((flags & 3) == 0) log_font->miter_limit = r.s24();
    }
    if (flags & 0x10) log_font->bold_thickness = (flags & 0x20) ? r.s16() : int32_t(r.u8());
    // With a null list this can fail only through the reader, so the check of r.ok at the end
    // covers the ignored result.
    if (flags & 0x40) pfr_extra_items_parse(&r, nullptr, nullptr);
    log_font->phy_size = r.u16();
    log_font->phy_offset = r.u24();
    // With size_increment set, a third byte extends the 16-bit size read above.
    if (size_increment) log_font->phy_size += r.u8() << 16;
    GH_Stream_ExitFrame(stream);
    return r.ok ? 0 : GH_Err_Invalid_Table;
}

// Loads one physical font through a single frame. It does not free anything on failure; the caller
// releases phy with pfr_phy_font_done.
GH_Error pfr_phy_font_load(PFR_PhyFont* phy, GH_Stream stream, uint32_t offset,
                           uint32_t size) noexcept {
    phy->memory = stream->memory;
    phy->offset = offset;
    phy->kern_items = nullptr;
    // The tail points into phy itself, so the structure must not be copied or moved while the list
    // is in use.
    phy->kern_items_tail = &phy->kern_items;
    GH_Error error = GH_Stream_Seek(stream, offset);
    if (!error) error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(size));
    if (error) return error;
    PFR_Reader r = pfr_frame_reader(stream);
    // Together with phy->offset this lets the parsers turn a pointer in the frame into a file
    // position.
    phy->cursor = r.p;
    error = pfr_phy_font_parse(phy, &r);
    if (!error && !r.ok) error = GH_Err_Invalid_Table;
    // The pointer has no meaning once the frame is left.
    phy->cursor = nullptr;
    GH_Stream_ExitFrame(stream);
    // Strike directory offsets count from the stream position after this frame;
    // pfr_slot_load_bitmap adds the two.
    phy->bct_offset = GH_Stream_Pos(stream);
    return error;
}

void pfr_phy_font_done(PFR_PhyFont* phy, GH_Memory memory) noexcept {
    gh_free_ptr(memory, phy->font_id);
    gh_free_ptr(memory, phy->family_name);
    gh_free_ptr(memory, phy->style_name);
    gh_free_ptr(memory, phy->vertical.stem_snaps);
    // Points into the array just released, so it is only cleared.
    phy->horizontal.stem_snaps = nullptr;
    phy->vertical.num_stem_snaps = phy->horizontal.num_stem_snaps = 0;
    gh_free_ptr(memory, phy->blue_values);
    phy->num_blue_values = 0;
    gh_free_ptr(memory, phy->strikes);
    phy->num_strikes = phy->max_strikes = 0;
    gh_free_ptr(memory, phy->chars);
    phy->num_chars = 0;
    for (PFR_KernItem* item = phy->kern_items; item;) {
        // The link must be read before the item holding it is freed.
        PFR_KernItem* next = item->next;
        gh_mem_free(memory, item);
        item = next;
    }
    phy->kern_items = nullptr;
    // The tail must lead back to the head, or the next append would write into a freed item.
    phy->kern_items_tail = &phy->kern_items;
    phy->num_kern_pairs = 0;
}
