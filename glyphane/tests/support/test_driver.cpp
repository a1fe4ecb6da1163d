// The core's test driver, hinter and renderer (see test_driver.h).
#include "tests/support/test_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/outline_fixture.h"

namespace glyphane_test {
namespace {

// Serves faces, charmaps, glyphs and kerning from one global FaceSpec, so a stream needs to carry
// only a four-byte magic. init_face checks the magic and copies the spec into the face; load_glyph
// reads the spec again at each load and answers with a bitmap, a composite or an outline. The
// hinter passes its loads back to the face's driver, and the renderer turns a slot into a
// one-pixel bitmap. Spec and log are shared by the whole process, so a test resets them, fills the
// spec before opening a face, and leaves its charmaps alone while that face is open.
constexpr uint32_t kMagic = GH_MAKE_TAG('G', 'H', 'T', 'F');
constexpr uint32_t kBroken = GH_MAKE_TAG('G', 'H', 'T', 'X');

FaceSpec g_spec;
DriverLog g_log;

// root must stay first, since the core's GH_Face is cast to this type. The face owns the strikes
// array.
struct TestFace {
    GH_FaceRec root;
    GH_Bitmap_Size* strikes;
};

// map points into g_spec.charmaps and is not owned; resizing that vector or calling reset while
// the face is open would leave it dangling.
struct TestCMap {
    GH_CMapRec root;
    const FaceSpec::Map* map;
};

GH_Error cmap_init(GH_CMap cmap, void* data) {
    reinterpret_cast<TestCMap*>(cmap)->map = static_cast<const FaceSpec::Map*>(data);
    return 0;
}

// Returns 0, the missing glyph, for an unlisted code. If a code is listed twice, the first entry
// wins.
uint32_t cmap_char_index(GH_CMap cmap, uint32_t code) {
    const auto& codes = reinterpret_cast<TestCMap*>(cmap)->map->codes;
    for (const auto& [c, g] : codes) {
        if (c == code) return g;
    }
    return 0;
}

// Takes the first entry above *code, which is the next one only because the table is sorted. With
// codes 65, 66 and 70, a *code of 66 moves on to 70; from 70 the result is 0 and *code is left
// unchanged.
uint32_t cmap_char_next(GH_CMap cmap, uint32_t* code) {
    const auto& codes = reinterpret_cast<TestCMap*>(cmap)->map->codes;
    for (const auto& [c, g] : codes) {
        if (c > *code) {
            *code = c;
            return g;
        }
    }
    return 0;
}

// Variation selector U+FE00 maps each listed code to its glyph.
uint32_t cmap_var_index(GH_CMap cmap, GH_CMap, uint32_t code, uint32_t selector) {
    return selector == 0xFE00 ? cmap_char_index(cmap, code) : 0;
}
// 0 says that the variant exists but is not the default one, -1 that there is no such variant. A
// code mapped to glyph 0 counts as having none.
int cmap_var_default(GH_CMap cmap, uint32_t code, uint32_t selector) {
    return selector == 0xFE00 && cmap_char_index(cmap, code) ? 0 : -1;
}
// The lists end with a zero. They are static, so the functions returning them allocate nothing
// from the memory argument.
uint32_t kSelectors[] = {0xFE00, 0};
uint32_t* cmap_variant_list(GH_CMap, GH_Memory) {
    return kSelectors;
}
uint32_t* cmap_charvariant_list(GH_CMap, GH_Memory, uint32_t) {
    return kSelectors;
}
// Points straight at the terminator, which makes an empty list.
uint32_t* cmap_variantchar_list(GH_CMap, GH_Memory, uint32_t) {
    return kSelectors + 1;
}

const GH_CMap_ClassRec kCMapClass = {sizeof(TestCMap), cmap_init, nullptr, cmap_char_index,
                                     cmap_char_next,   nullptr,   nullptr, nullptr,
                                     nullptr,          nullptr};
const GH_CMap_ClassRec kVariantCMapClass = {
    sizeof(TestCMap),     cmap_init,         nullptr,
    cmap_char_index,      cmap_char_next,    cmap_var_index,
    cmap_var_default,     cmap_variant_list, cmap_charvariant_list,
    cmap_variantchar_list};

// The cast holds because both charmap classes allocate a TestCMap with its root first. The format
// is whatever the test put in its Map.
GH_Error get_cmap_info(GH_Charmap charmap, TT_CMapInfo* info) {
    info->format = reinterpret_cast<TestCMap*>(charmap)->map->format;
    info->language = 7;
    return 0;
}
const GH_Service_TTCMapsRec kCMapsService = {get_cmap_info};

// Glyph 12 is named "g12". A short buffer truncates the name but still ends it: index 123 with max
// 4 gives "g12".
GH_Error get_glyph_name(GH_Face, uint32_t index, char* buffer, uint32_t max) {
    std::snprintf(buffer, max, "g%u", index);
    return 0;
}
// Inverse of get_glyph_name. Names without a leading 'g' or without digits after it give 0, and
// the number is not checked against the glyph count.
uint32_t name_index(GH_Face, const char* name) {
    return name[0] == 'g' ? static_cast<uint32_t>(std::atoi(name + 1)) : 0;
}
const GH_Service_GlyphDictRec kGlyphDict = {get_glyph_name, name_index};
const char* ps_name(GH_Face) {
    return "TestFont-Regular";
}
const GH_Service_PsFontNameRec kPsName = {ps_name};

const GH_ServiceDesc kServices[] = {
    {"xf86-driver-name", "Test"},       {"tt-cmaps", &kCMapsService}, {"glyph-dict", &kGlyphDict},
    {"postscript-font-name", &kPsName}, {nullptr, nullptr},
};

const void* driver_get_interface(GH_Module, const char* id) {
    // Counted before the lookup, so requests for unknown services are counted too.
    ++g_log.get_interface_calls;
    return gh_service_list_lookup(kServices, id);
}

GH_Error init_face(GH_Stream stream, GH_Face face, int32_t face_index, int32_t, GH_Parameter*) {
    GH_Error error = GH_Stream_Seek(stream, 0);
    const uint32_t magic = error ? 0 : GH_Stream_ReadULong(stream, &error);
    // A failed seek or read is answered like a foreign magic, with the error the test chose for
    // unknown streams.
    if (error || (magic != kMagic && magic != kBroken)) return g_spec.unknown_error;
    // The stream is recognised but damaged, which lets a test tell this case from an unknown
    // format.
    if (magic == kBroken) return GH_Err_Invalid_File_Format;
    if (g_spec.init_error) return g_spec.init_error;
    face->num_faces = g_spec.num_faces;
    // A negative index only asks how many faces there are, so nothing beyond num_faces is filled
    // in.
    if (face_index < 0) return 0;
    if (face_index >= g_spec.num_faces) return GH_Err_Invalid_Argument;
    face->face_index = face_index;
    face->face_flags = g_spec.face_flags | GH_FACE_FLAG_GLYPH_NAMES;
    face->num_glyphs = static_cast<int32_t>(glyphs().size());
    face->family_name = const_cast<char*>("Test");
    face->style_name = const_cast<char*>("Regular");
    face->units_per_EM = g_spec.units_per_EM;
    face->ascender = g_spec.ascender;
    face->descender = g_spec.descender;
    face->height = g_spec.height;
    face->max_advance_width = g_spec.max_advance_width;
    face->bbox = g_spec.bbox;
    if (!g_spec.strikes.empty()) {
        auto* tf = reinterpret_cast<TestFace*>(face);
        // The strikes are copied into the face's own memory, so later changes to the spec don't
        // reach them.
        tf->strikes = gh_new_array<GH_Bitmap_Size>(
            face->memory, static_cast<ptrdiff_t>(g_spec.strikes.size()), &error);
        if (error) return error;
        std::copy(g_spec.strikes.begin(), g_spec.strikes.end(), tf->strikes);
        face->available_sizes = tf->strikes;
        face->num_fixed_sizes = static_cast<int32_t>(g_spec.strikes.size());
        face->face_flags |= GH_FACE_FLAG_FIXED_SIZES;
    }
    // Must be a reference: the charmap keeps the address of map, and a loop copy would be gone
    // after its pass.
    for (const auto& map : g_spec.charmaps) {
        GH_CharmapRec rec = {face, map.encoding, map.platform_id, map.encoding_id};
        // Only format 14 gets the class with the variation selector functions.
        error = GH_CMap_New(map.format == 14 ? &kVariantCMapClass : &kCMapClass,
                            const_cast<FaceSpec::Map*>(&map), &rec, nullptr);
        if (error) return error;
    }
    return 0;
}

void done_face(GH_Face face) {
    auto* tf = reinterpret_cast<TestFace*>(face);
    gh_free_ptr(face->memory, tf->strikes);
}

GH_Error load_glyph(GH_GlyphSlot slot, GH_Size size, uint32_t index, uint32_t flags) {
    // Logged before the index check, so rejected loads appear in the log as well.
    g_log.load_flags.push_back(flags);
    GH_Face face = slot->face;
    if (index >= static_cast<uint32_t>(face->num_glyphs)) return GH_Err_Invalid_Glyph_Index;
    const Glyph& g = glyphs()[index];
    const bool no_scale = flags & GH_LOAD_NO_SCALE;
    // 0x10000 is 1.0 in 16.16, so unscaled loads keep font units and do not touch size. With a
    // scale of 0x8000, an x of 1000 becomes 500.
    const GH_Fixed xs = no_scale ? 0x10000 : size->metrics.x_scale;
    const GH_Fixed ys = no_scale ? 0x10000 : size->metrics.y_scale;
    slot->linear_hori_advance = g.advance;
    slot->linear_vert_advance = face->height;
    // With bitmaps_with_sbits_only set, the same glyph is a bitmap for SBITS_ONLY loads and an
    // outline or composite for the others.
    if (g_spec.bitmap_glyphs && (!g_spec.bitmaps_with_sbits_only || (flags & GH_LOAD_SBITS_ONLY))) {
        // Four bytes hold two rows of two gray pixels, one byte each.
        GH_Error error = gh_glyphslot_alloc_bitmap(slot, 4);
        if (error) return error;
        slot->bitmap.rows = 2;
        slot->bitmap.width = 2;
        slot->bitmap.pitch = 2;
        slot->bitmap.pixel_mode = GH_PIXEL_MODE_GRAY;
        slot->format = GH_GLYPH_FORMAT_BITMAP;
        // Three pixels in 26.6 units, 192.
        slot->metrics.hori_advance = 3 * 64;
        return 0;
    }
    // The caller accepts nothing but a bitmap, and none is served here.
    if (flags & GH_LOAD_SBITS_ONLY) return GH_Err_Invalid_Argument;
    GH_GlyphLoader loader = slot->internal->loader;
    // Discards the previous glyph, so that base holds just this one after GH_GlyphLoader_Add.
    GH_GlyphLoader_Rewind(loader);
    for (const auto& [gindex, subs] : g_spec.composites) {
        if (gindex != index) continue;
        const auto n = static_cast<uint32_t>(subs.size());
        GH_Error error = GH_GlyphLoader_CheckSubGlyphs(loader, n);
        if (error) return error;
        std::copy(subs.begin(), subs.end(), loader->current.subglyphs);
        loader->current.num_subglyphs = n;
        // Moves the current subglyphs into base, so it must come before the slot takes its pointer
        // from there.
        GH_GlyphLoader_Add(loader);
        slot->subglyphs = loader->base.subglyphs;
        slot->num_subglyphs = n;
        slot->format = GH_GLYPH_FORMAT_COMPOSITE;
        slot->metrics.hori_advance = GH_MulFix(g.advance, xs);
        slot->metrics.vert_advance = GH_MulFix(face->height, ys);
        return 0;
    }
    const auto n = static_cast<uint32_t>(g.points.size());
    // Room must be secured before anything is written through cur.
    GH_Error error = GH_GlyphLoader_CheckPoints(loader, n, static_cast<uint32_t>(g.ends.size()));
    if (error) return error;
    GH_Outline* cur = &loader->current.outline;
    for (uint32_t i = 0; i < n; ++i) {
        cur->points[i] = {GH_MulFix(g.points[i].x, xs), GH_MulFix(g.points[i].y, ys)};
        cur->tags[i] = g.tags[i];
    }
    // Each end is the index of a contour's last point within this glyph; no offset is needed, as
    // the rewind left nothing in front of it.
    for (size_t c = 0; c < g.ends.size(); ++c) cur->contours[c] = g.ends[c];
    cur->n_points = static_cast<int16_t>(n);
    cur->n_contours = static_cast<int16_t>(g.ends.size());
    GH_GlyphLoader_Add(loader);
    slot->outline = loader->base.outline;
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    // The metrics come from the scaled control box: x from 100 to 900 gives a width of 800 and a
    // left bearing of 100.
    GH_BBox box;
    GH_Outline_Get_CBox(&slot->outline, &box);
    slot->metrics.width = box.x_max - box.x_min;
    slot->metrics.height = box.y_max - box.y_min;
    slot->metrics.hori_bearing_x = box.x_min;
    slot->metrics.hori_bearing_y = box.y_max;
    slot->metrics.hori_advance = GH_MulFix(g.advance, xs);
    slot->metrics.vert_advance = GH_MulFix(face->height, ys);
    return 0;
}

// The key packs the pair, so left 3 and right 5 look for 0x30005. An unlisted pair leaves kerning
// as the caller set it; if a pair is listed twice, the last entry wins.
GH_Error get_kerning(GH_Face, uint32_t left, uint32_t right, GH_Vector* kerning) {
    for (const auto& [pair, x] : g_spec.kerning) {
        if (pair == ((left << 16) | right)) kerning->x = x;
    }
    return 0;
}

// Advances are in unscaled font units. The caller must keep first + count within the glyph table.
GH_Error get_advances(GH_Face, uint32_t first, uint32_t count, uint32_t, GH_Fixed* advances) {
    for (uint32_t i = 0; i < count; ++i) advances[i] = glyphs()[first + i].advance;
    return 0;
}

// The nested load is logged by load_glyph too, so one hinted load adds to hinter_loads and leaves
// an entry with GH_LOAD_NO_HINTING in load_flags.
GH_Error hinter_load(GH_Module, GH_GlyphSlot slot, GH_Size size, uint32_t index, uint32_t flags) {
    ++g_log.hinter_loads;
    return slot->face->driver->clazz->load_glyph(slot, size, index, flags | GH_LOAD_NO_HINTING);
}
const GH_AutoHinter_InterfaceRec kHinter = {nullptr, nullptr, nullptr, hinter_load};

struct TestRenderer {
    GH_RendererRec root;
};
GH_Error render(GH_Renderer renderer, GH_GlyphSlot slot, uint32_t mode, const GH_Vector*) {
    // The accepted mode is the last character of the module name ('0' + mode).
    const char* name = renderer->root.clazz->module_name;
    const uint32_t accepted = static_cast<uint32_t>(name[std::strlen(name) - 1] - '0');
    if (mode != accepted) return GH_Err_Cannot_Render_Glyph;
    GH_Error error = gh_glyphslot_alloc_bitmap(slot, 1);
    if (error) return error;
    // Adding one keeps the pixel non-zero even for mode 0; mode 2 writes 3.
    slot->bitmap.buffer[0] = static_cast<uint8_t>(mode + 1);
    slot->bitmap.rows = slot->bitmap.width = slot->bitmap.pitch = 1;
    slot->format = GH_GLYPH_FORMAT_BITMAP;
    return 0;
}

}  // namespace

FaceSpec& spec() {
    return g_spec;
}
DriverLog& log() {
    return g_log;
}
// Assigns in place, so references from spec() and log() stay valid, but charmaps of open faces
// lose the maps they point to.
void reset() {
    g_spec = FaceSpec();
    g_log = DriverLog();
}

std::vector<uint8_t> font_block(bool broken) {
    std::vector<uint8_t> block(256, 0);
    const uint32_t magic = broken ? kBroken : kMagic;
    // Writes the most significant byte first, so the block starts with 'G'; the rest stays zero.
    for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(magic >> (24 - 8 * i));
    return block;
}

// The name is kept as a pointer, not copied, so the string must outlive the class.
GH_Driver_Class make_driver_class(const char* name, uint32_t flags) {
    GH_Driver_Class c{};
    c.root.module_flags = GH_MODULE_FONT_DRIVER | flags;
    c.root.module_size = sizeof(GH_DriverRec);
    c.root.module_name = name;
    c.root.module_version = 0x10000;
    c.root.module_requires = 0x20000;
    c.root.get_interface = driver_get_interface;
    // Sized for TestFace, so that init_face and done_face have room for the strikes pointer.
    c.face_object_size = sizeof(TestFace);
    c.size_object_size = sizeof(GH_SizeRec);
    c.slot_object_size = sizeof(GH_GlyphSlotRec);
    c.init_face = init_face;
    c.done_face = done_face;
    c.set_char_sizes = gh_stub_set_char_sizes;
    c.set_pixel_sizes = gh_stub_set_pixel_sizes;
    c.load_glyph = load_glyph;
    c.get_kerning = get_kerning;
    c.get_advances = get_advances;
    return c;
}

GH_Module_Class make_hinter_class() {
    GH_Module_Class c{};
    c.module_flags = GH_MODULE_HINTER;
    c.module_size = sizeof(GH_ModuleRec);
    c.module_name = "testhinter";
    c.module_version = 0x10000;
    c.module_requires = 0x20000;
    c.module_interface = &kHinter;
    return c;
}

// render reads the accepted mode back from the name at each call, so both the class and the string
// must live as long as the renderer.
GH_Renderer_Class make_renderer_class(const char* name) {
    GH_Renderer_Class c{};
    c.root.module_flags = GH_MODULE_RENDERER;
    c.root.module_size = sizeof(TestRenderer);
    c.root.module_name = name;
    c.root.module_version = 0x10000;
    c.root.module_requires = 0x20000;
    c.glyph_format = GH_GLYPH_FORMAT_OUTLINE;
    c.render_glyph = render;
    return c;
}

// Loaded once, on first use, and shared. Fixture glyph k sits at index k + 1, behind the empty
// glyph 0.
const std::vector<Glyph>& glyphs() {
    static const std::vector<Glyph> all = [] {
        std::vector<Glyph> v(1);  // glyph 0: empty
        v[0].advance = 1000;
        // The advance is made up from the control box: a third value of 1300 gives 1400.
        for (const auto& g : load_outline_fixture())
            v.push_back({g.points, g.tags, g.ends, g.cbox[2] + 100});
        return v;
    }();
    return all;
}

}  // namespace glyphane_test
