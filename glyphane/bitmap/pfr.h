// Records of the "pfr" driver: Portable Font Resource files (signature 'PFR0') with their
// logical and physical font records, glyph programs, bitmap strikes and kerning items.
#pragma once

#include "core/ghobjs.h"

extern "C" GLYPHANE_EXPORT const GH_Driver_Class pfr_driver_class;

struct PFR_Header {
    uint32_t signature, version, signature2, header_size;
    uint32_t log_dir_size, log_dir_offset;
    uint32_t log_font_max_size, log_font_section_size, log_font_section_offset;
    uint32_t phy_font_max_size, phy_font_section_size, phy_font_section_offset;
    uint32_t gps_max_size, gps_section_size, gps_section_offset;
    uint32_t max_blue_values, max_x_orus, max_y_orus, phy_font_max_size_high, color_flags;
    uint32_t bct_max_size, bct_set_max_size, phy_bct_set_max_size, num_phy_fonts;
    uint32_t max_vert_stem_snap, max_horz_stem_snap, max_chars;
};

constexpr uint32_t kPfrSignature = 0x50465230;  // 'PFR0'
constexpr uint32_t kPfrSignature2 = 0x0D0A;
constexpr uint32_t kPfrHeaderSize = 58;
constexpr uint32_t kPfrFlagInverseBitmap = 2;  // color_flags: rows stored top row first

struct PFR_LogFont {
    uint32_t size, offset;
    int32_t matrix[4];
    uint32_t stroke_flags;
    int32_t stroke_thickness, bold_thickness, miter_limit;
    uint32_t phy_size, phy_offset;
};

// Physical font flags.
enum : uint32_t {
    PFR_PHY_VERTICAL = 1,
    PFR_PHY_2BYTE_CHARCODE = 2,
    PFR_PHY_PROPORTIONAL = 4,
    PFR_PHY_ASCII_CODE = 8,
    PFR_PHY_2BYTE_GPS_SIZE = 0x10,
    PFR_PHY_3BYTE_GPS_OFFSET = 0x20,
    PFR_PHY_EXTRA_ITEMS = 0x80,
};

// Strike flags.
enum : uint32_t {
    PFR_BITMAP_2BYTE_CHARCODE = 1,
    PFR_BITMAP_2BYTE_SIZE = 2,
    PFR_BITMAP_3BYTE_OFFSET = 4,
};

// Kerning item flags.
enum : uint32_t {
    PFR_KERN_2BYTE_CHAR = 1,
    PFR_KERN_2BYTE_ADJ = 2,
};

struct PFR_Char {
    uint32_t char_code;
    int32_t advance;  // metrics units
    uint32_t gps_size;
    uint32_t gps_offset;  // from the header's gps_section_offset
};

struct PFR_Strike {
    uint32_t x_ppm, y_ppm, flags;
    uint32_t bct_size, bct_offset;  // bct_offset from the physical font's bct_offset
    uint32_t num_bitmaps;
};

struct PFR_Dimension {
    uint32_t standard;
    uint32_t num_stem_snaps;
    int32_t* stem_snaps;
};

struct PFR_KernItem {
    PFR_KernItem* next;
    uint8_t pair_count;
    uint8_t flags;
    int16_t base_adj;
    uint32_t pair_size;
    uint32_t offset;        // file position of the first pair
    uint32_t pair1, pair2;  // keys of the first and the last pair
};

constexpr uint32_t pfr_kern_key(uint32_t code1, uint32_t code2) {
    return (code1 << 16) | (code2 & 0xFFFF);
}

struct PFR_PhyFont {
    GH_Memory memory;
    uint32_t offset;
    uint32_t font_ref_number, outline_resolution, metrics_resolution;
    GH_BBox bbox;
    uint32_t flags;
    int32_t standard_advance;
    int32_t ascent, descent, leading;
    PFR_Dimension horizontal, vertical;
    char* font_id;
    char* family_name;
    char* style_name;
    uint32_t num_strikes, max_strikes;
    PFR_Strike* strikes;
    uint32_t num_blue_values;
    int32_t* blue_values;
    uint32_t blue_fuzz, blue_scale;
    uint32_t num_chars;
    uint32_t chars_offset;
    PFR_Char* chars;
    uint32_t num_kern_pairs;
    PFR_KernItem* kern_items;
    PFR_KernItem** kern_items_tail;
    uint32_t bct_offset;
    const uint8_t* cursor;
};

struct PFR_FaceRec {
    GH_FaceRec root;
    PFR_Header header;
    PFR_LogFont log_font;
    PFR_PhyFont phy_font;
};
typedef PFR_FaceRec* PFR_Face;

struct PFR_SubGlyph {
    GH_Fixed x_scale, y_scale;
    int32_t x_delta, y_delta;
    uint32_t gps_offset, gps_size;
};

struct PFR_Glyph {
    uint8_t format;
    uint32_t max_xy_control;
    int32_t* x_control;  // owned: x values, then the y values at y_control
    int32_t* y_control;
    uint32_t num_subs, max_subs;
    PFR_SubGlyph* subs;
    GH_GlyphLoader loader;
    bool path_begun;
};

struct PFR_SlotRec {
    GH_GlyphSlotRec root;
    PFR_Glyph glyph;
};
typedef PFR_SlotRec* PFR_Slot;

// Big-endian reads bounded by a frame: a read past the limit yields 0 and clears ok, which
// stays cleared.
struct PFR_Reader {
    const uint8_t* p;
    const uint8_t* limit;
    bool ok = true;

    bool has(size_t n) const noexcept { return ok && size_t(limit - p) >= n; }
    bool need(size_t n) noexcept {
        if (!has(n)) {
            ok = false;
            p = limit;
        }
        return ok;
    }
    void skip(size_t n) noexcept {
        if (need(n)) p += n;
    }
    uint32_t u8() noexcept { return need(1) ? *p++ : 0; }
    int32_t s8() noexcept { return static_cast<int8_t>(u8()); }
    uint32_t u16() noexcept {
        if (!need(2)) return 0;
        const uint32_t v = uint32_t{p[0]} << 8 | p[1];
        p += 2;
        return v;
    }
    int32_t s16() noexcept { return static_cast<int16_t>(u16()); }
    uint32_t u24() noexcept {
        if (!need(3)) return 0;
        const uint32_t v = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
        p += 3;
        return v;
    }
    int32_t s24() noexcept { return static_cast<int32_t>(u24() << 8) >> 8; }
    // A value of one or two (or two or three) bytes.
    uint32_t u8_or_16(bool wide) noexcept { return wide ? u16() : u8(); }
    uint32_t u16_or_24(bool wide) noexcept { return wide ? u24() : u16(); }
};

// A reader over the current frame of a stream.
inline PFR_Reader pfr_frame_reader(GH_Stream stream) noexcept {
    return PFR_Reader{stream->cursor, stream->limit};
}

// The most components all the compound levels of one glyph load may add together.
constexpr uint32_t kPfrMaxSubglyphs = 64;

// Face loading (pfrload.cpp).
GH_Error pfr_header_load(PFR_Header* header, GH_Stream stream) noexcept;
bool pfr_header_check(const PFR_Header* header) noexcept;
GH_Error pfr_log_font_count(GH_Stream stream, uint32_t log_dir_offset, uint32_t* count) noexcept;
GH_Error pfr_log_font_load(PFR_LogFont* log_font, GH_Stream stream, uint32_t face_index,
                           uint32_t log_dir_offset, bool size_increment) noexcept;
GH_Error pfr_phy_font_load(PFR_PhyFont* phy_font, GH_Stream stream, uint32_t offset,
                           uint32_t size) noexcept;
void pfr_phy_font_done(PFR_PhyFont* phy_font, GH_Memory memory) noexcept;
extern const GH_CMap_ClassRec pfr_cmap_class_rec;
// The borrowed character list a PFR charmap is made from.
struct PFR_CharList {
    uint32_t num_chars;
    PFR_Char* chars;
};

// Glyphs (pfrgload.cpp).
void pfr_glyph_init(PFR_Glyph* glyph, GH_GlyphLoader loader) noexcept;
void pfr_glyph_done(PFR_Glyph* glyph, GH_Memory memory) noexcept;
GH_Error pfr_glyph_load(PFR_Glyph* glyph, GH_Stream stream, uint32_t gps_offset, uint32_t offset,
                        uint32_t size) noexcept;
// The embedded bitmap of a character at the size's strike; non-zero when there is none.
GH_Error pfr_slot_load_bitmap(PFR_Slot slot, GH_Size size, uint32_t char_index) noexcept;
