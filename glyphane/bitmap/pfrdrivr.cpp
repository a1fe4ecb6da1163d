// The "pfr" font driver: faces from a PFR file's logical and physical font, glyph slots that
// load a strike's bitmap or the glyph program, kerning and the "pfr-metrics" service.
#include <algorithm>

#include "bitmap/pfr.h"
#include "core/ghmodules.h"
#include "core/ghserv.h"

namespace {

// These callbacks open PFR faces, load their glyphs and look up kerning, and pfr_driver_class at
// the end hands them to the font core. pfr_face_init fills face->phy_font, and the slot, kerning
// and service functions then work from it. A face has one glyph more than it has characters, and
// glyph n stands for chars[n - 1]. Advances and kerning are stored in metrics units; slot loading
// and pfr_get_kerning convert them to outline units, while the service returns them unconverted.
// The casts between generic and PFR records work because root is the first member of each.
PFR_Face pfr_face(GH_Face face) {
    return reinterpret_cast<PFR_Face>(face);
}

// ---- Face

void pfr_face_done(GH_Face gface) {
    if (!gface) return;
    PFR_Face face = pfr_face(gface);
    GH_Memory memory = gface->memory;
    // The names belong to the physical font.
    gface->family_name = nullptr;
    gface->style_name = nullptr;
    pfr_phy_font_done(&face->phy_font, memory);
    gh_free_ptr(memory, gface->available_sizes);
    gface->num_fixed_sizes = 0;
}

GH_Error pfr_face_init(GH_Stream stream, GH_Face gface, int32_t face_index, int32_t,
                       GH_Parameter*) {
    PFR_Face face = pfr_face(gface);
    // A file too short for the header is not a PFR file either: the next driver may take it.
    GH_Error error = pfr_header_load(&face->header, stream);
    if (error || !pfr_header_check(&face->header)) return GH_Err_Unknown_File_Format;

    uint32_t num_faces;
    if ((error = pfr_log_font_count(stream, face->header.log_dir_offset, &num_faces))) return error;
    gface->num_faces = static_cast<int32_t>(num_faces);
    // A negative index only asks how many faces there are, so no font record is loaded.
    if (face_index < 0) return 0;
    if (static_cast<uint32_t>(face_index) >= num_faces) return GH_Err_Invalid_Argument;

    if ((error = pfr_log_font_load(&face->log_font, stream, static_cast<uint32_t>(face_index),
                                   face->header.log_dir_offset,
                                   face->header.phy_font_max_size_high != 0)))
        return error;
    // The logical font just read gives the place and size of the physical font, so the two loads
    // cannot change places.
    PFR_PhyFont* phy = &face->phy_font;
    if ((error =
             pfr_phy_font_load(phy, stream, face->log_font.phy_offset, face->log_font.phy_size)))
        return error;

    gface->face_index = face_index;
    gface->num_glyphs = static_cast<int32_t>(phy->num_chars + 1);
    bool has_outlines = false;
    // An offset of 0 means the character has no glyph program; a single character with one makes
    // the face scalable.
    for (uint32_t n = 0; n < phy->num_chars && !has_outlines; ++n)
        has_outlines = phy->chars[n].gps_offset != 0;
    int32_t flags = 0;
    if (has_outlines)
        flags |= GH_FACE_FLAG_SCALABLE;
    else if (phy->num_strikes == 0)
        return GH_Err_Invalid_File_Format;
    if (!(phy->flags & PFR_PHY_PROPORTIONAL)) flags |= GH_FACE_FLAG_FIXED_WIDTH;
    flags |= (phy->flags & PFR_PHY_VERTICAL) ? GH_FACE_FLAG_VERTICAL : GH_FACE_FLAG_HORIZONTAL;
    if (phy->num_strikes) flags |= GH_FACE_FLAG_FIXED_SIZES;
    if (phy->num_kern_pairs) flags |= GH_FACE_FLAG_KERNING;
    gface->face_flags = flags;

    // The name pointers are borrowed from the physical font, and font_id stands in when there is
    // no family name.
    gface->family_name = phy->family_name ? phy->family_name : phy->font_id;
    gface->style_name = phy->style_name;

    gface->bbox = phy->bbox;
    gface->units_per_EM = static_cast<uint16_t>(phy->outline_resolution);
    gface->ascender = static_cast<int16_t>(phy->bbox.y_max);
    gface->descender = static_cast<int16_t>(phy->bbox.y_min);
    // The line height is 1.2 em unless the bounding box is taller. With 1000 units per em that is
    // 1200, but a box from -300 to 950 raises it to 1250.
    int32_t height = int32_t{gface->units_per_EM} * 12 / 10;
    height = std::max(height, int32_t{gface->ascender} - gface->descender);
    gface->height = static_cast<int16_t>(height);
    // The standard advance holds for a fixed-pitch font; a proportional one needs the largest
    // advance of its characters.
    int32_t max_advance = phy->standard_advance;
    if (phy->flags & PFR_PHY_PROPORTIONAL) {
        max_advance = 0;
        for (uint32_t n = 0; n < phy->num_chars; ++n)
            max_advance = std::max(max_advance, phy->chars[n].advance);
    }
    gface->max_advance_width = static_cast<int16_t>(max_advance);
    gface->max_advance_height = gface->height;
    // The underline is derived from the em alone: 1000 units give a position of -100 and a
    // thickness of 33.
    gface->underline_position = static_cast<int16_t>(-(gface->units_per_EM / 10));
    gface->underline_thickness = static_cast<int16_t>(gface->units_per_EM / 30);

    if (phy->num_strikes) {
        gface->available_sizes =
            gh_new_array<GH_Bitmap_Size>(stream->memory, phy->num_strikes, &error);
        if (error) return error;
        for (uint32_t n = 0; n < phy->num_strikes; ++n) {
            const PFR_Strike& strike = phy->strikes[n];
            GH_Bitmap_Size& s = gface->available_sizes[n];
            s.height = static_cast<int16_t>(strike.y_ppm);
            s.width = static_cast<int16_t>(strike.x_ppm);
            // Sizes are in 26.6 fixed point, so 12 pixels per em becomes 768.
            s.size = static_cast<GH_Pos>(strike.y_ppm * 64);
            s.x_ppem = static_cast<GH_Pos>(strike.x_ppm * 64);
            s.y_ppem = static_cast<GH_Pos>(strike.y_ppm * 64);
        }
        gface->num_fixed_sizes = static_cast<int32_t>(phy->num_strikes);
    }

    // Platform 3 with encoding 1 is the Windows Unicode pair. The list lends the charmap the
    // characters, which remain the physical font's.
    GH_CharmapRec charmap{gface, GH_ENCODING_UNICODE, 3, 1};
    PFR_CharList list{phy->num_chars, phy->chars};
    return GH_CMap_New(&pfr_cmap_class_rec, &list, &charmap, nullptr);
}

// ---- Slots

PFR_Slot pfr_slot(GH_GlyphSlot slot) {
    return reinterpret_cast<PFR_Slot>(slot);
}

GH_Error pfr_slot_init(GH_GlyphSlot slot) {
    // The glyph builds its outline in the slot's own loader, where pfr_slot_load picks it up.
    pfr_glyph_init(&pfr_slot(slot)->glyph, slot->internal->loader);
    return 0;
}

void pfr_slot_done(GH_GlyphSlot slot) {
    pfr_glyph_done(&pfr_slot(slot)->glyph, slot->face->memory);
}

GH_Error pfr_slot_load(GH_GlyphSlot gslot, GH_Size size, uint32_t glyph_index,
                       uint32_t load_flags) {
    GH_Face gface = gslot->face;
    if (!gface) return GH_Err_Invalid_Argument;
    PFR_Face face = pfr_face(gface);
    const PFR_PhyFont& phy = face->phy_font;
    // Glyph 0 is drawn as the first character, just like glyph 1.
    const uint32_t index = glyph_index ? glyph_index - 1 : 0;
    if (index >= phy.num_chars) return GH_Err_Invalid_Argument;

    // A strike's bitmap is preferred when a size is set and the flags allow it. Any failure there
    // falls through to the outline.
    if (!(load_flags & (GH_LOAD_NO_SCALE | GH_LOAD_NO_BITMAP)) && size &&
        pfr_slot_load_bitmap(pfr_slot(gslot), size, index) == 0)
        return 0;
    if (load_flags & GH_LOAD_SBITS_ONLY) return GH_Err_Invalid_Argument;

    PFR_Glyph* glyph = &pfr_slot(gslot)->glyph;
    const PFR_Char& ch = phy.chars[index];
    gslot->format = GH_GLYPH_FORMAT_OUTLINE;
    gslot->outline.n_contours = 0;
    gslot->outline.n_points = 0;
    GH_Error error = pfr_glyph_load(glyph, gface->stream, face->header.gps_section_offset,
                                    ch.gps_offset, ch.gps_size);
    if (error) return error;

    GH_Outline* outline = &gslot->outline;
    // Only the pointers are copied: the points, tags and contours stay in the loader's memory. The
    // owner flag is cleared so that the slot's outline does not claim them.
    const GH_Outline& base = glyph->loader->base.outline;
    outline->n_points = base.n_points;
    outline->n_contours = base.n_contours;
    outline->points = base.points;
    outline->tags = base.tags;
    outline->contours = base.contours;
    outline->flags = (base.flags & ~GH_OUTLINE_OWNER) | GH_OUTLINE_REVERSE_FILL;
    if (size && size->metrics.y_ppem < 24) outline->flags |= GH_OUTLINE_HIGH_PRECISION;

    int32_t advance = ch.advance;
    const int32_t outline_res = static_cast<int32_t>(phy.outline_resolution);
    const int32_t metrics_res = static_cast<int32_t>(phy.metrics_resolution);
    // Brings the advance into the units of the outline. An advance of 500 with a metrics
    // resolution of 1000 and an outline resolution of 2000 becomes 1000.
    if (outline_res != metrics_res) advance = GH_MulDiv(advance, outline_res, metrics_res);
    GH_Glyph_Metrics* m = &gslot->metrics;
    if (phy.flags & PFR_PHY_VERTICAL) {
        m->vert_advance = advance;
        m->hori_advance = 0;
    } else {
        m->hori_advance = advance;
        m->vert_advance = 0;
    }
    // Taken before the scaling below, so the linear advances stay in outline units.
    gslot->linear_hori_advance = m->hori_advance;
    gslot->linear_vert_advance = m->vert_advance;
    m->vert_bearing_x = 0;
    m->vert_bearing_y = 0;

    if (!(load_flags & GH_LOAD_NO_SCALE) && size) {
        const GH_Fixed x_scale = size->metrics.x_scale, y_scale = size->metrics.y_scale;
        for (int n = 0; n < outline->n_points; ++n) {
            // Scales the loader's own points in place, as the outline shares them.
            outline->points[n].x = GH_MulFix(outline->points[n].x, x_scale);
            outline->points[n].y = GH_MulFix(outline->points[n].y, y_scale);
        }
        m->hori_advance = GH_MulFix(m->hori_advance, x_scale);
        m->vert_advance = GH_MulFix(m->vert_advance, y_scale);
    }

    GH_BBox cbox;
    // Measured after scaling, so the box is in the same units as the advances.
    GH_Outline_Get_CBox(outline, &cbox);
    // Subtracting as unsigned makes extreme coordinates wrap instead of overflowing a signed type,
    // which would be undefined.
    m->width = static_cast<GH_Pos>(uint32_t(cbox.x_max) - uint32_t(cbox.x_min));
    m->height = static_cast<GH_Pos>(uint32_t(cbox.y_max) - uint32_t(cbox.y_min));
    m->hori_bearing_x = cbox.x_min;
    // The top of the box, as every driver gives it.
    m->hori_bearing_y = cbox.y_max;
    return 0;
}

// ---- Kerning and metrics

GH_Error pfr_face_get_kerning(GH_Face gface, uint32_t left, uint32_t right, GH_Vector* kerning) {
    // Cleared first, so every early return below means no kerning.
    kerning->x = kerning->y = 0;
    if (!gface) return GH_Err_Invalid_Argument;
    const PFR_PhyFont& phy = pfr_face(gface)->phy_font;
    // Turns glyph indices into character indices; 0 and 1 both give the first character, as in
    // pfr_slot_load.
    if (left) --left;
    if (right) --right;
    if (left >= phy.num_chars || right >= phy.num_chars) return 0;
    // The first code goes in the high half: codes 0x41 and 0x56 give 0x00410056. Comparing keys
    // thus orders pairs by first code, then by second.
    const uint32_t key = pfr_kern_key(phy.chars[left].char_code, phy.chars[right].char_code);
    // An item covers the keys from pair1 to pair2. Only the first one whose range holds the key is
    // searched, even if the pair turns out not to be in it.
    const PFR_KernItem* item = phy.kern_items;
    while (item && !(item->pair1 <= key && key <= item->pair2)) item = item->next;
    if (!item) return 0;

    GH_Stream stream = gface->stream;
    GH_Error error = GH_Stream_Seek(stream, item->offset);
    if (!error)
        error =
            GH_Stream_EnterFrame(stream, static_cast<int32_t>(item->pair_count * item->pair_size));
    if (error) return error;
    const bool wide = item->flags & PFR_KERN_2BYTE_CHAR;
    const uint8_t* pairs = stream->cursor;
    // A binary search over the half-open range lo to hi, which relies on the pairs being stored in
    // ascending key order.
    uint32_t lo = 0, hi = item->pair_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        // The reader is bounded to a single pair, so a pair_size too small for its fields yields
        // zeros and not bytes of the next pair.
        PFR_Reader r{pairs + size_t{mid} * item->pair_size,
                     pairs + size_t{mid + 1} * item->pair_size};
        const uint32_t c1 = r.u8_or_16(wide);
        const uint32_t k = pfr_kern_key(c1, r.u8_or_16(wide));
        if (k < key) {
            lo = mid + 1;
        } else if (k > key) {
            hi = mid;
        } else {
            // A one-byte adjustment is unsigned, so negative kerning has to come from base_adj: a
            // base of -100 and a byte of 60 give -40.
            const int32_t adj = (item->flags & PFR_KERN_2BYTE_ADJ) ? r.s16() : int32_t(r.u8());
            kerning->x = item->base_adj + adj;
            break;
        }
    }
    // Also reached when the search finds nothing, with kerning still zero and success returned.
    GH_Stream_ExitFrame(stream);
    return 0;
}

GH_Error pfr_get_kerning(GH_Face gface, uint32_t left, uint32_t right, GH_Vector* kerning) {
    pfr_face_get_kerning(gface, left, right, kerning);
    const PFR_PhyFont& phy = pfr_face(gface)->phy_font;
    // Converts to outline units as pfr_slot_load does for advances, so the two can be added
    // together.
    if (phy.outline_resolution != phy.metrics_resolution && kerning->x)
        kerning->x = GH_MulDiv(kerning->x, static_cast<int32_t>(phy.outline_resolution),
                               static_cast<int32_t>(phy.metrics_resolution));
    kerning->y = 0;
    return 0;
}

GH_Error pfr_get_metrics(GH_Face gface, uint32_t* outline_resolution, uint32_t* metrics_resolution,
                         GH_Fixed* x_scale, GH_Fixed* y_scale) {
    const PFR_PhyFont& phy = pfr_face(gface)->phy_font;
    // Each output is optional; a null pointer skips it.
    if (outline_resolution) *outline_resolution = phy.outline_resolution;
    if (metrics_resolution) *metrics_resolution = phy.metrics_resolution;
    // Without an active size both scales are 1.0 in 16.16 fixed point.
    GH_Fixed xs = 0x10000, ys = 0x10000;
    if (gface->size) {
        const int32_t res = static_cast<int32_t>(phy.metrics_resolution);
        // Maps metrics units to 26.6 pixels: at 12 pixels per em and a resolution of 1000 the
        // scale is 768 / 1000, or 0.768 in 16.16.
        xs = GH_DivFix(int32_t{gface->size->metrics.x_ppem} * 64, res);
        ys = GH_DivFix(int32_t{gface->size->metrics.y_ppem} * 64, res);
    }
    if (x_scale) *x_scale = xs;
    if (y_scale) *y_scale = ys;
    return 0;
}

GH_Error pfr_get_advance(GH_Face gface, uint32_t glyph_index, int32_t* advance) {
    *advance = 0;
    // Glyph 0 is refused here, although pfr_slot_load accepts it.
    if (!gface || glyph_index == 0) return GH_Err_Invalid_Argument;
    const PFR_PhyFont& phy = pfr_face(gface)->phy_font;
    // The index is still one-based at this point, so num_chars itself is the last valid glyph.
    if (glyph_index > phy.num_chars) return GH_Err_Invalid_Argument;
    *advance = phy.chars[glyph_index - 1].advance;
    return 0;
}

// Uses the lookup that does not convert, so callers get kerning in metrics units and also see its
// errors, which pfr_get_kerning drops.
const GH_Service_PfrMetricsRec pfr_metrics_service_rec = {pfr_get_metrics, pfr_face_get_kerning,
                                                          pfr_get_advance};

// The pair of nulls ends the list and must stay last.
const GH_ServiceDesc pfr_services[] = {
    {"pfr-metrics", &pfr_metrics_service_rec},
    {"xf86-driver-name", "PFR"},
    {nullptr, nullptr},
};

const void* pfr_get_service(GH_Module, const char* service_id) {
    return gh_service_list_lookup(pfr_services, service_id);
}

}  // namespace

// The record sizes must be those of the PFR structs, since the callbacks cast the generic face and
// slot to them. Entries are matched by position, so the null ones have to keep their places.
extern "C" const GH_Driver_Class pfr_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_SCALABLE, sizeof(GH_DriverRec), "pfr", 0x10000,
     0x20000, nullptr, nullptr, nullptr, pfr_get_service},
    sizeof(PFR_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(PFR_SlotRec),
    pfr_face_init,
    pfr_face_done,
    nullptr,
    nullptr,
    pfr_slot_init,
    pfr_slot_done,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    pfr_slot_load,
    pfr_get_kerning,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
