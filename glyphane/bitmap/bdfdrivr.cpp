// The "bdf" font driver: a parsed BDF font as a face with one strike, bitmaps lent from the
// font, names and style from the XLFD properties, one charmap from the charset properties.
#include <cstring>

#include "bitmap/bdf.h"
#include "core/ghmodules.h"
#include "core/ghserv.h"

namespace {

struct BDF_Encoding {
    int32_t code;
    uint16_t glyph;
};

struct BDF_FaceRec {
    GH_FaceRec root;
    char* charset_encoding;
    char* charset_registry;
    BDF_Font* bdffont;
    BDF_Encoding* en_table;  // record n describes glyphs[n]
    uint32_t default_glyph;  // the glyphs index shown for glyph index 0
};
typedef BDF_FaceRec* BDF_Face;

struct BDF_CMapRec {
    GH_CMapRec cmap;
    uint32_t num_encodings;
    BDF_Encoding* encodings;
};
typedef BDF_CMapRec* BDF_CMap;

BDF_Face bdf_face(GH_Face face) {
    return reinterpret_cast<BDF_Face>(face);
}

// ---- Charmap: a binary search over the encoded glyphs in code order.

GH_Error bdf_cmap_init(GH_CMap gcmap, void*) {
    auto* cmap = reinterpret_cast<BDF_CMap>(gcmap);
    BDF_Face face = bdf_face(gcmap->charmap.face);
    cmap->num_encodings = static_cast<uint32_t>(face->bdffont->glyphs_used);
    cmap->encodings = face->en_table;
    return 0;
}

void bdf_cmap_done(GH_CMap gcmap) {
    auto* cmap = reinterpret_cast<BDF_CMap>(gcmap);
    cmap->encodings = nullptr;
    cmap->num_encodings = 0;
}

// The first record whose code is at least charcode (compared unsigned).
uint32_t lower_bound(BDF_CMap cmap, uint32_t charcode) {
    uint32_t lo = 0, hi = cmap->num_encodings;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (static_cast<uint32_t>(cmap->encodings[mid].code) < charcode)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t bdf_cmap_char_index(GH_CMap gcmap, uint32_t charcode) {
    auto* cmap = reinterpret_cast<BDF_CMap>(gcmap);
    const uint32_t i = lower_bound(cmap, charcode);
    if (i < cmap->num_encodings && static_cast<uint32_t>(cmap->encodings[i].code) == charcode)
        return static_cast<uint16_t>(cmap->encodings[i].glyph + 1);
    return 0;
}

uint32_t bdf_cmap_char_next(GH_CMap gcmap, uint32_t* acharcode) {
    auto* cmap = reinterpret_cast<BDF_CMap>(gcmap);
    const uint32_t charcode = *acharcode + 1;
    const uint32_t i = lower_bound(cmap, charcode);
    uint32_t result = 0, code = 0;
    if (i < cmap->num_encodings) {
        code = static_cast<uint32_t>(cmap->encodings[i].code);
        result = static_cast<uint16_t>(cmap->encodings[i].glyph + 1);
    }
    *acharcode = code;
    return result;
}

const GH_CMap_ClassRec bdf_cmap_class = {
    sizeof(BDF_CMapRec),
    bdf_cmap_init,
    bdf_cmap_done,
    bdf_cmap_char_index,
    bdf_cmap_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- Services

GH_Error bdf_get_charset_id(GH_Face face, const char** encoding, const char** registry) {
    *encoding = bdf_face(face)->charset_encoding;
    *registry = bdf_face(face)->charset_registry;
    return 0;
}

GH_Error bdf_get_bdf_property(GH_Face face, const char* name, BDF_PropertyRec* property) {
    const BDF_FontProp* prop = bdf_get_font_property(bdf_face(face)->bdffont, name);
    if (!prop) return GH_Err_Invalid_Argument;
    switch (prop->format) {
        case BDF_ATOM:
            property->type = BDF_PROPERTY_TYPE_ATOM;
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
    return prop && prop->format == BDF_ATOM ? prop->value.atom : nullptr;
}

// A property read as a number whatever its format.
bool number_value(BDF_Font* font, const char* name, int32_t* value) {
    const BDF_FontProp* prop = bdf_get_font_property(font, name);
    if (!prop) return false;
    *value = prop->format == BDF_CARDINAL ? static_cast<int32_t>(prop->value.ul) : prop->value.l;
    return true;
}

// Style name and flags from SLANT, WEIGHT_NAME, SETWIDTH_NAME and ADD_STYLE_NAME.
GH_Error interpret_style(BDF_Face face) {
    GH_Face root = &face->root;
    BDF_Font* font = face->bdffont;
    const char* add_style = atom_value(font, "ADD_STYLE_NAME");
    const char* weight = atom_value(font, "WEIGHT_NAME");
    const char* slant = atom_value(font, "SLANT");
    const char* setwidth = atom_value(font, "SETWIDTH_NAME");
    const char* slant_word = nullptr;
    if (slant && (slant[0] == 'O' || slant[0] == 'o' || slant[0] == 'I' || slant[0] == 'i')) {
        root->style_flags |= GH_STYLE_FLAG_ITALIC;
        slant_word = slant[0] == 'O' || slant[0] == 'o' ? "Oblique" : "Italic";
    }
    const char* bold = nullptr;
    if (weight && (weight[0] == 'B' || weight[0] == 'b')) {
        root->style_flags |= GH_STYLE_FLAG_BOLD;
        bold = "Bold";
    }
    auto free_text = [](const char* s) {
        return s && s[0] && s[0] != 'N' && s[0] != 'n' ? s : nullptr;
    };
    const char* parts[4] = {free_text(add_style), bold, slant_word, free_text(setwidth)};
    const bool dashed[4] = {true, false, false, true};

    size_t len = 0;
    for (const char* s : parts)
        if (s) len += std::strlen(s) + 1;
    if (len == 0) len = sizeof "Regular";
    GH_Error error = 0;
    char* name = static_cast<char*>(gh_mem_alloc(root->memory, ptrdiff_t(len), &error));
    if (error) return error;
    char* out = name;
    for (int i = 0; i < 4; ++i) {
        if (!parts[i]) continue;
        if (out != name) *out++ = ' ';
        for (const char* s = parts[i]; *s; ++s) *out++ = dashed[i] && *s == ' ' ? '-' : *s;
    }
    if (out == name) std::strcpy(name, "Regular");
    root->style_name = name;
    return 0;
}

void BDF_Face_Done(GH_Face gface) {
    if (!gface) return;
    BDF_Face face = bdf_face(gface);
    GH_Memory memory = gface->memory;
    if (face->bdffont) {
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

bool is_unicode_charset(const char* registry, const char* encoding) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(registry[0]) != 'i' || lower(registry[1]) != 's' || lower(registry[2]) != 'o')
        return false;
    return std::strcmp(registry + 3, "10646") == 0 ||
           (std::strcmp(registry + 3, "8859") == 0 && std::strcmp(encoding, "1") == 0);
}

GH_Error make_charmap(BDF_Face face) {
    GH_Face root = &face->root;
    GH_Memory memory = root->memory;
    BDF_Font* font = face->bdffont;
    const char* registry = atom_value(font, "CHARSET_REGISTRY");
    const char* encoding = atom_value(font, "CHARSET_ENCODING");
    GH_CharmapRec charmap{root, GH_ENCODING_NONE, 0, 0};
    GH_Error error = 0;
    if (registry && encoding) {
        face->charset_registry = static_cast<char*>(gh_mem_strdup(memory, registry, &error));
        if (!error)
            face->charset_encoding = static_cast<char*>(gh_mem_strdup(memory, encoding, &error));
        if (error) return error;
        if (is_unicode_charset(registry, encoding)) {
            charmap.encoding = GH_ENCODING_UNICODE;
            charmap.platform_id = 3;
            charmap.encoding_id = 1;
        }
        return GH_CMap_New(&bdf_cmap_class, nullptr, &charmap, nullptr);
    }
    charmap.encoding = GH_ENCODING_ADOBE_STANDARD;
    charmap.platform_id = 7;
    error = GH_CMap_New(&bdf_cmap_class, nullptr, &charmap, nullptr);
    if (root->num_charmaps) root->charmap = root->charmaps[0];
    return error;
}

GH_Error BDF_Face_Init(GH_Stream stream, GH_Face gface, int32_t, int32_t, GH_Parameter*) {
    BDF_Face face = bdf_face(gface);
    GH_Memory memory = gface->memory;
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (error) return error;
    BDF_Font* font = nullptr;
    bool started = false;
    error = bdf_load_font(stream, memory, &font, &started);
    // Data in which no line starts a font (binary data without line ends too) is not BDF.
    if (error == GH_Err_Missing_Startfont_Field || (error && !started)) {
        BDF_Face_Done(gface);
        return GH_Err_Unknown_File_Format;
    }
    if (error) return error;
    face->bdffont = font;

    gface->num_faces = 1;
    gface->face_index = 0;
    gface->face_flags =
        GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_FAST_GLYPHS;
    const char* spacing = atom_value(font, "SPACING");
    if (spacing &&
        (spacing[0] == 'M' || spacing[0] == 'm' || spacing[0] == 'C' || spacing[0] == 'c'))
        gface->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;

    if (const char* family = atom_value(font, "FAMILY_NAME")) {
        gface->family_name = static_cast<char*>(gh_mem_strdup(memory, family, &error));
        if (error) return error;
    }
    if ((error = interpret_style(face))) return error;

    // The glyphs the file holds, plus the default glyph at index 0.
    gface->num_glyphs = static_cast<int32_t>(font->glyphs_used + 1);

    gface->num_fixed_sizes = 1;
    gface->available_sizes = gh_new_array<GH_Bitmap_Size>(memory, 1, &error);
    if (error) return error;
    GH_Bitmap_Size* bsize = gface->available_sizes;
    bsize->height = static_cast<int16_t>(font->font_ascent + font->font_descent);
    int32_t value;
    bsize->width = static_cast<int16_t>(
        number_value(font, "AVERAGE_WIDTH", &value) ? (value + 5) / 10 : bsize->height * 2 / 3);
    bsize->size = number_value(font, "POINT_SIZE", &value)
                      ? static_cast<GH_Pos>((int64_t{value} * 460800 + 36135) / 72270)
                      : GH_Pos{bsize->width} * 64;
    if (number_value(font, "PIXEL_SIZE", &value)) bsize->y_ppem = GH_Pos{int16_t(value)} * 64;
    int32_t res_x = 0, res_y = 0;
    if (number_value(font, "RESOLUTION_X", &value)) res_x = int16_t(value);
    if (number_value(font, "RESOLUTION_Y", &value)) res_y = int16_t(value);
    if (bsize->y_ppem == 0) {
        bsize->y_ppem = bsize->size;
        if (res_y) bsize->y_ppem = static_cast<int32_t>(bsize->y_ppem * res_y / 72);
    }
    if (res_x && res_y)
        bsize->x_ppem = static_cast<int32_t>(bsize->y_ppem * res_x / res_y);
    else
        bsize->x_ppem = bsize->y_ppem;

    face->en_table =
        gh_new_array<BDF_Encoding>(memory, static_cast<ptrdiff_t>(font->glyphs_used), &error);
    if (error) return error;
    face->default_glyph = 0;
    for (size_t n = 0; n < font->glyphs_used; ++n) {
        face->en_table[n].code = font->glyphs[n].encoding;
        face->en_table[n].glyph = static_cast<uint16_t>(n);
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
    const BDF_Glyph& glyph = font->glyphs[glyph_index == 0 ? face->default_glyph : glyph_index - 1];

    GH_Bitmap* bitmap = &slot->bitmap;
    bitmap->rows = glyph.bbx.height;
    bitmap->width = glyph.bbx.width;
    bitmap->pitch = static_cast<int>(glyph.bpr);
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
        default:
            bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
            break;
    }
    slot->format = GH_GLYPH_FORMAT_BITMAP;
    slot->bitmap_left = glyph.bbx.x_offset;
    slot->bitmap_top = glyph.bbx.ascent;
    GH_Glyph_Metrics* m = &slot->metrics;
    m->hori_advance = GH_Pos{glyph.dwidth} * 64;
    m->hori_bearing_x = GH_Pos{glyph.bbx.x_offset} * 64;
    m->hori_bearing_y = GH_Pos{glyph.bbx.ascent} * 64;
    m->width = GH_Pos{glyph.bbx.width} * 64;
    m->height = GH_Pos{glyph.bbx.height} * 64;
    gh_synthesize_vertical_metrics(m, GH_Pos{font->bbx.height} * 64);
    return 0;
}

GH_Error BDF_Size_Select(GH_Size size, uint32_t strike_index) {
    BDF_Font* font = bdf_face(size->face)->bdffont;
    GH_Select_Metrics(size->face, strike_index);
    size->metrics.ascender = GH_Pos{font->font_ascent} * 64;
    size->metrics.descender = -GH_Pos{font->font_descent} * 64;
    size->metrics.max_advance = GH_Pos{font->bbx.width} * 64;
    return 0;
}

GH_Error BDF_Size_Request(GH_Size size, GH_Size_Request req) {
    GH_Face face = size->face;
    BDF_Font* font = bdf_face(face)->bdffont;
    int64_t height = req->height;
    if (req->vert_resolution) height = (height * req->vert_resolution + 36) / 72;
    height = (height + 32) >> 6;
    switch (req->type) {
        case GH_SIZE_REQUEST_TYPE_NOMINAL:
            if (height != ((face->available_sizes[0].y_ppem + 32) >> 6))
                return GH_Err_Invalid_Pixel_Size;
            break;
        case GH_SIZE_REQUEST_TYPE_REAL_DIM:
            if (height != int64_t{font->font_ascent} + font->font_descent)
                return GH_Err_Invalid_Pixel_Size;
            break;
        default:
            return GH_Err_Unimplemented_Feature;
    }
    return BDF_Size_Select(size, 0);
}

}  // namespace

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
