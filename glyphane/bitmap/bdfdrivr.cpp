// The "bdf" font driver: a parsed BDF font as a face with one strike, bitmaps lent from the
// font, names and style from the XLFD properties, one charmap from the charset properties.
#include <cstring>

#include "bitmap/bdf.h"
#include "bitmap/bmfont.h"
#include "core/ghmodules.h"
#include "core/ghserv.h"

namespace {

// Presents a parsed BDF font as a face with one strike. BDF_Face_Init has the parser build a
// BDF_Font, fills the face's names, flags and strike from its properties, and builds en_table,
// from which make_charmap makes the charmap. BDF_Size_Request and BDF_Size_Select set the metrics
// of the strike, and BDF_Glyph_Load points the slot at a glyph's bitmap. Bitmaps and property
// atoms stay in the BDF_Font, so they last only until BDF_Face_Done. Face glyph indexes are one
// above positions in glyphs, because index 0 shows the default glyph.
struct BDF_FaceRec {
    GH_FaceRec root;
    char* charset_encoding;
    char* charset_registry;
    BDF_Font* bdffont;
    XLFD_Encoding* en_table;  // record n describes glyphs[n]
    uint32_t default_glyph;   // the glyphs index shown for glyph index 0
};
typedef BDF_FaceRec* BDF_Face;

// The cast holds because root is the first member and the driver class gives sizeof(BDF_FaceRec)
// as the face's size.
BDF_Face bdf_face(GH_Face face) {
    return reinterpret_cast<BDF_Face>(face);
}

// ---- Services

GH_Error bdf_get_charset_id(GH_Face face, const char** encoding, const char** registry) {
    *encoding = bdf_face(face)->charset_encoding;
    *registry = bdf_face(face)->charset_registry;
    // Success is returned even for a font that lacks one of the charset properties; make_charmap
    // has then stored neither string.
    return 0;
}

GH_Error bdf_get_bdf_property(GH_Face face, const char* name, BDF_PropertyRec* property) {
    const BDF_FontProp* prop = bdf_get_font_property(bdf_face(face)->bdffont, name);
    if (!prop) return GH_Err_Invalid_Argument;
    switch (prop->format) {
        case BDF_ATOM:
            property->type = BDF_PROPERTY_TYPE_ATOM;
            // Lent, not copied: the atom belongs to the font, and it may be null.
            property->u.atom = prop->value.atom;
            return 0;
        case BDF_INTEGER:
            property->type = BDF_PROPERTY_TYPE_INTEGER;
            property->u.integer = prop->value.l;
            return 0;
        case BDF_CARDINAL:
            property->type = BDF_PROPERTY_TYPE_CARDINAL;
            property->u.cardinal = prop->value.ul;
            return 0;
        default:
            return GH_Err_Invalid_Argument;
    }
}

const GH_Service_BDFRec bdf_service_bdf = {bdf_get_charset_id, bdf_get_bdf_property};

const GH_ServiceDesc bdf_services[] = {
    {"bdf", &bdf_service_bdf},
    {"xf86-driver-name", "BDF"},
    {nullptr, nullptr},
};

const void* bdf_driver_requester(GH_Module, const char* service_id) {
    return gh_service_list_lookup(bdf_services, service_id);
}

// ---- Face

// An atom property with a value, or null.
const char* atom_value(BDF_Font* font, const char* name) {
    const BDF_FontProp* prop = bdf_get_font_property(font, name);
    // A missing property, one of another format and a null atom all give null, so callers have one
    // test to make.
    return prop && prop->format == BDF_ATOM ? prop->value.atom : nullptr;
}

// A property read as a number whatever its format.
bool number_value(BDF_Font* font, const char* name, int32_t* value) {
    const BDF_FontProp* prop = bdf_get_font_property(font, name);
    // value is left as it was, so callers must set it beforehand if they use it without checking
    // the result.
    if (!prop) return false;
    *value = prop->format == BDF_CARDINAL ? static_cast<int32_t>(prop->value.ul) : prop->value.l;
    return true;
}

void BDF_Face_Done(GH_Face gface) {
    if (!gface) return;
    BDF_Face face = bdf_face(gface);
    GH_Memory memory = gface->memory;
    if (face->bdffont) {
        // Frees only what the font owns; the record itself is the face's to free, and that has to
        // come after.
        bdf_free_font(face->bdffont);
        gh_free_ptr(memory, face->bdffont);
    }
    gh_free_ptr(memory, face->en_table);
    gh_free_ptr(memory, face->charset_encoding);
    gh_free_ptr(memory, face->charset_registry);
    gh_free_ptr(memory, gface->family_name);
    gh_free_ptr(memory, gface->style_name);
    gh_free_ptr(memory, gface->available_sizes);
}

// Needs en_table filled and glyphs_used final. With both charset properties the charmap is Unicode
// or has no known encoding; without them it is taken as Adobe standard.
GH_Error make_charmap(BDF_Face face) {
    GH_Face root = &face->root;
    GH_Memory memory = root->memory;
    BDF_Font* font = face->bdffont;
    const char* registry = atom_value(font, "CHARSET_REGISTRY");
    const char* encoding = atom_value(font, "CHARSET_ENCODING");
    GH_CharmapRec charmap{root, GH_ENCODING_NONE, 0, 0};
    XLFD_EncodingList list{static_cast<uint32_t>(font->glyphs_used), face->en_table};
    GH_Error error = 0;
    if (registry && encoding) {
        // The face keeps its own copies for bdf_get_charset_id. If the first copy fails the second
        // is not tried, so one check of error serves both.
        face->charset_registry = static_cast<char*>(gh_mem_strdup(memory, registry, &error));
        if (!error)
            face->charset_encoding = static_cast<char*>(gh_mem_strdup(memory, encoding, &error));
        if (error) return error;
        if (xlfd_is_unicode_charset(registry, encoding)) {
            charmap.encoding = GH_ENCODING_UNICODE;
            // Platform 3 with encoding 1 is the usual pair for Unicode in SFNT fonts. Other
            // charsets keep GH_ENCODING_NONE and zero ids.
            charmap.platform_id = 3;
            charmap.encoding_id = 1;
        }
        return GH_CMap_New(&xlfd_cmap_class, &list, &charmap, nullptr);
    }
    charmap.encoding = GH_ENCODING_ADOBE_STANDARD;
    // Platform 7 is Adobe's; its encoding id 0, set above, is the standard encoding.
    charmap.platform_id = 7;
    error = GH_CMap_New(&xlfd_cmap_class, &list, &charmap, nullptr);
    // Makes this charmap the current one. The branch for named charsets returns earlier and leaves
    // that choice alone.
    if (root->num_charmaps) root->charmap = root->charmaps[0];
    return error;
}

GH_Error BDF_Face_Init(GH_Stream stream, GH_Face gface, int32_t, int32_t, GH_Parameter*) {
    BDF_Face face = bdf_face(gface);
    GH_Memory memory = gface->memory;
    // Parsing must begin at the first byte, wherever an earlier read left the stream.
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (error) return error;
    BDF_Font* font = nullptr;
    bool started = false;
    error = bdf_load_font(stream, memory, &font, &started);
    // Data in which no line starts a font (binary data without line ends too) is not BDF.
    if (error == GH_Err_Missing_Startfont_Field || (error && !started)) {
        BDF_Face_Done(gface);
        // This code tells the library that the data is of another format, so that other drivers
        // can be tried. An error met after a STARTFONT line is returned unchanged below, since the
        // file is BDF but cannot be used.
        return GH_Err_Unknown_File_Format;
    }
    if (error) return error;
    // From here on the face owns the font, and BDF_Face_Done frees it.
    face->bdffont = font;

    gface->num_faces = 1;
    gface->face_index = 0;
    gface->face_flags =
        GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_FAST_GLYPHS;
    // Only the first letter counts, in either case: M and C mean a fixed width, while P or no
    // property leaves the flag off.
    const char* spacing = atom_value(font, "SPACING");
    if (spacing &&
        (spacing[0] == 'M' || spacing[0] == 'm' || spacing[0] == 'C' || spacing[0] == 'c'))
        gface->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;

    if (const char* family = atom_value(font, "FAMILY_NAME")) {
        gface->family_name = static_cast<char*>(gh_mem_strdup(memory, family, &error));
        if (error) return error;
    }
    error =
        xlfd_set_style(gface, atom_value(font, "ADD_STYLE_NAME"), atom_value(font, "WEIGHT_NAME"),
                       atom_value(font, "SLANT"), atom_value(font, "SETWIDTH_NAME"));
    if (error) return error;

    // The glyphs the file holds, plus the default glyph at index 0.
    gface->num_glyphs = static_cast<int32_t>(font->glyphs_used + 1);

    gface->num_fixed_sizes = 1;
    gface->available_sizes = gh_new_array<GH_Bitmap_Size>(memory, 1, &error);
    if (error) return error;
    // Zeroed first because number_value writes nothing for a missing property. The has_ fields
    // tell a missing value from a real 0; a missing resolution simply stays 0.
    XLFD_StrikeValues values{};
    values.has_average_width = number_value(font, "AVERAGE_WIDTH", &values.average_width);
    values.has_point_size = number_value(font, "POINT_SIZE", &values.point_size);
    values.has_pixel_size = number_value(font, "PIXEL_SIZE", &values.pixel_size);
    number_value(font, "RESOLUTION_X", &values.resolution_x);
    number_value(font, "RESOLUTION_Y", &values.resolution_y);
    // The height passed on is ascent plus descent, added in 64 bits so that two large values
    // cannot overflow.
    GH_Bitmap_Size* bsize = gface->available_sizes;
    // Without POINT_SIZE the size is the strike's width in pixels.
    xlfd_set_strike(bsize, int64_t{font->font_ascent} + font->font_descent, values, true);

    face->en_table =
        gh_new_array<XLFD_Encoding>(memory, static_cast<ptrdiff_t>(font->glyphs_used), &error);
    if (error) return error;
    face->default_glyph = 0;
    // Keeps the order of glyphs, which the parser has sorted by encoding, so the table is sorted
    // by code as well.
    for (size_t n = 0; n < font->glyphs_used; ++n) {
        face->en_table[n].code = static_cast<uint32_t>(font->glyphs[n].encoding);
        // This is the position in glyphs, not the face's glyph index, which is n + 1.
        face->en_table[n].glyph = static_cast<uint16_t>(n);
        // Without a match default_glyph stays 0 and index 0 shows the first glyph; if several
        // match, the last one wins.
        if (font->glyphs[n].encoding == font->default_char)
            face->default_glyph = static_cast<uint32_t>(n);
    }
    return make_charmap(face);
}

GH_Error BDF_Glyph_Load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t) {
    GH_Face gface = size->face;
    BDF_Face face = bdf_face(gface);
    BDF_Font* font = face->bdffont;
    if (glyph_index >= static_cast<uint32_t>(gface->num_glyphs)) return GH_Err_Invalid_Argument;
    // With 3 glyphs in the file num_glyphs is 4: index 3 gives glyphs[2], and index 0 gives the
    // default glyph, which can also be reached by its own index.
    const BDF_Glyph& glyph = font->glyphs[glyph_index == 0 ? face->default_glyph : glyph_index - 1];

    GH_Bitmap* bitmap = &slot->bitmap;
    bitmap->rows = glyph.bbx.height;
    bitmap->width = glyph.bbx.width;
    // A positive pitch means rows run top down, as the parser stores them.
    bitmap->pitch = static_cast<int>(glyph.bpr);
    // The slot borrows the font's bitmap, so no pixels are copied per load.
    gh_glyphslot_set_bitmap(slot, glyph.bitmap);
    switch (font->bpp) {
        case 2:
            bitmap->pixel_mode = GH_PIXEL_MODE_GRAY2;
            bitmap->num_grays = 4;
            break;
        case 4:
            bitmap->pixel_mode = GH_PIXEL_MODE_GRAY4;
            bitmap->num_grays = 16;
            break;
        case 8:
            bitmap->pixel_mode = GH_PIXEL_MODE_GRAY;
            bitmap->num_grays = 256;
            break;
        // One bit per pixel ends up here, and num_grays is not set for it.
        default:
            bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
            break;
    }
    slot->format = GH_GLYPH_FORMAT_BITMAP;
    slot->bitmap_left = glyph.bbx.x_offset;
    // The ascent is height + y_offset: a glyph 10 rows high with offset -2 has its top row 8
    // pixels above the baseline.
    slot->bitmap_top = glyph.bbx.ascent;
    GH_Glyph_Metrics* m = &slot->metrics;
    // Pixels become 26.6 units: an advance of 7 is stored as 448. GH_Pos is applied before the
    // multiplication, so it is not done in 16 bits.
    m->hori_advance = GH_Pos{glyph.dwidth} * 64;
    m->hori_bearing_x = GH_Pos{glyph.bbx.x_offset} * 64;
    m->hori_bearing_y = GH_Pos{glyph.bbx.ascent} * 64;
    m->width = GH_Pos{glyph.bbx.width} * 64;
    m->height = GH_Pos{glyph.bbx.height} * 64;
    // Must follow the horizontal metrics, because it gets only m and the font's box height to work
    // from.
    gh_synthesize_vertical_metrics(m, GH_Pos{font->bbx.height} * 64);
    return 0;
}

GH_Error BDF_Size_Select(GH_Size size, uint32_t strike_index) {
    BDF_Font* font = bdf_face(size->face)->bdffont;
    // Has to come first: the lines below replace the strike's general values with the font's own.
    GH_Select_Metrics(size->face, strike_index);
    size->metrics.ascender = GH_Pos{font->font_ascent} * 64;
    // BDF counts the descent as positive below the baseline, while the descender here is negative
    // there.
    size->metrics.descender = -GH_Pos{font->font_descent} * 64;
    size->metrics.max_advance = GH_Pos{font->bbx.width} * 64;
    return 0;
}

GH_Error BDF_Size_Request(GH_Size size, GH_Size_Request req) {
    GH_Face face = size->face;
    BDF_Font* font = bdf_face(face)->bdffont;
    // The ppem is 26.6 and is rounded to whole pixels for the match: 1250 gives (1250 + 32) >> 6 =
    // 20.
    const GH_Error error = bitmap_match_request(req, (face->available_sizes[0].y_ppem + 32) >> 6,
                                                int64_t{font->font_ascent} + font->font_descent);
    // Strike 0 is the only one, so a request that matches always selects it.
    return error ? error : BDF_Size_Select(size, 0);
}

}  // namespace

// Entries go by position, so their order must follow GH_Driver_Class; a null marks a hook this
// driver does not provide. Sizes and slots use the base records because the driver keeps no state
// of its own in them.
extern "C" const GH_Driver_Class bdf_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_NO_OUTLINES, sizeof(GH_DriverRec), "bdf", 0x10000,
     0x20000, nullptr, nullptr, nullptr, bdf_driver_requester},
    sizeof(BDF_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(GH_GlyphSlotRec),
    BDF_Face_Init,
    BDF_Face_Done,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    BDF_Glyph_Load,
    nullptr,
    nullptr,
    nullptr,
    BDF_Size_Request,
    BDF_Size_Select,
};
