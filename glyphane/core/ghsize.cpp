// Sizes: creation, activation and destruction, and the size requests (character size, pixel
// size, the five request kinds, strike matching for bitmap faces).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/ghobjs.h"

namespace {

// Rounds a 26.6 value to the nearest whole pixel: 1000 gives 1032 >> 6 = 16. The addition is
// unsigned so that a value near the int32_t limit wraps instead of being undefined signed
// overflow.
constexpr int32_t topix(int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) + 32u) >> 6;
}

// Requested size in 26.6 pixels at a resolution (0: already in pixels).
int32_t scaled_size(int32_t value, uint32_t resolution) {
    if (!resolution) return value;
    // Points times dots per inch over 72 gives pixels, and the added 36 rounds to nearest for
    // sizes of zero or more. 12 points at 96 dpi: 768 * 96 = 73728, plus 36, over 72 is 1024,
    // which is 16 pixels. The product is formed in 64 bits because it can exceed 32.
    const int64_t v = (int64_t{value} * resolution + 36) / 72;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

int32_t abs16(int32_t v) {
    return v < 0 ? -v : v;
}

}  // namespace

// Reads both scales from metrics, so they must be stored there before the call. The ascender
// rounds up and the descender down, so the fitted line still covers the scaled one: a scaled
// descender of -150 becomes -192, three full pixels.
void gh_recompute_scaled_metrics(GH_Face face, GH_Size_Metrics* metrics) noexcept {
    metrics->ascender = gh_pix_ceil(GH_MulFix(face->ascender, metrics->y_scale));
    metrics->descender = gh_pix_floor(GH_MulFix(face->descender, metrics->y_scale));
    metrics->height = gh_pix_round(GH_MulFix(face->height, metrics->y_scale));
    metrics->max_advance = gh_pix_round(GH_MulFix(face->max_advance_width, metrics->x_scale));
}

GH_Error gh_stub_set_char_sizes(GH_Size size, GH_F26Dot6 width, GH_F26Dot6 height,
                                uint32_t horz_res, uint32_t vert_res) {
    GH_Driver driver = size->face->driver;
    // A driver without the hook counts as success, with the size left as it was.
    if (!driver->clazz->request_size) return 0;
    if (!horz_res) horz_res = vert_res;
    if (!vert_res) vert_res = horz_res;
    // With both resolutions missing, 72 makes points and pixels equal: scaled_size then returns
    // the value it was given.
    if (!horz_res && !vert_res) horz_res = vert_res = 72;
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, width, height, horz_res, vert_res};
    return driver->clazz->request_size(size, &req);
}

GH_Error gh_stub_set_pixel_sizes(GH_Size size, uint32_t width, uint32_t height) {
    GH_Driver driver = size->face->driver;
    if (!driver->clazz->request_size) return 0;
    // Resolution 0 marks the values as pixels already; the shift puts them in 26.6, so 16 becomes
    // 1024.
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, static_cast<int32_t>(width << 6),
                              static_cast<int32_t>(height << 6), 0, 0};
    return driver->clazz->request_size(size, &req);
}

extern "C" {

// The new size joins the face's list but does not become the active one; that takes
// GH_Activate_Size. Once the handle checks pass, *asize stays null unless everything succeeds.
GH_Error GH_New_Size(GH_Face face, GH_Size* asize) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!asize) return GH_Err_Invalid_Size_Handle;
    if (!face->driver) return GH_Err_Invalid_Driver_Handle;
    *asize = nullptr;
    GH_Driver driver = face->driver;
    const GH_Driver_Class* clazz = driver->clazz;
    GH_Memory memory = face->memory;
    GH_Error error = 0;
    auto* size = static_cast<GH_Size>(gh_mem_alloc(memory, clazz->size_object_size, &error));
    if (error) return error;
    // The list node is allocated before init_size runs, so nothing can fail after the driver has
    // set up the size. Allocating it later would need a driver teardown on that error path.
    auto* node = static_cast<GH_ListNode>(gh_mem_alloc(memory, sizeof(GH_ListNodeRec), &error));
    if (error) {
        gh_mem_free(memory, size);
        return error;
    }
    size->face = face;
    // The hook sees size->face already set. If it fails, both blocks are freed directly without
    // destroy_size, so the hook has to undo its own partial work.
    if (clazz->init_size) error = clazz->init_size(size);
    if (error) {
        gh_mem_free(memory, node);
        gh_mem_free(memory, size);
        return error;
    }
    *asize = size;
    node->data = size;
    GH_List_Add(&face->sizes_list, node);
    return 0;
}

GH_Error GH_Done_Size(GH_Size size) {
    if (!size) return GH_Err_Invalid_Size_Handle;
    GH_Face face = size->face;
    if (!face) return GH_Err_Invalid_Face_Handle;
    GH_Driver driver = face->driver;
    if (!driver) return GH_Err_Invalid_Driver_Handle;
    GH_Memory memory = driver->root.memory;
    // The search also checks ownership: a size that is not in its face's list is refused before
    // anything is freed.
    GH_ListNode node = GH_List_Find(&face->sizes_list, size);
    if (!node) return GH_Err_Invalid_Size_Handle;
    GH_List_Remove(&face->sizes_list, node);
    gh_mem_free(memory, node);
    // The first size left in the list takes over as the active one, or null if none is left, in
    // which case GH_Request_Size refuses requests. This precedes destroy_size so that face->size
    // does not point at freed memory.
    if (face->size == size) {
        face->size =
            face->sizes_list.head ? static_cast<GH_Size>(face->sizes_list.head->data) : nullptr;
    }
    destroy_size(memory, size, driver);
    return 0;
}

// Switching swaps a pointer and nothing else. Each size holds its own metrics, so those set by an
// earlier request apply again without a new one.
GH_Error GH_Activate_Size(GH_Size size) {
    if (!size || !size->face || !size->face->driver) return GH_Err_Invalid_Argument;
    size->face->size = size;
    return 0;
}

// A reference dimension of 0 (a broken face) is refused: dividing by it would give a saturated
// scale and absurd metrics.
GH_Error GH_Request_Metrics(GH_Face face, GH_Size_Request req) {
    // Needs an active size; GH_Request_Size checks for one before it comes here.
    GH_Size_Metrics* m = &face->size->metrics;
    // Without scalable outlines there is nothing to derive, so the metrics become zero with both
    // scales at 1.0 in 16.16.
    if (!(face->face_flags & GH_FACE_FLAG_SCALABLE)) {
        std::memset(m, 0, sizeof(*m));
        m->x_scale = 0x10000;
        m->y_scale = 0x10000;
        return 0;
    }
    int32_t w = 0, h = 0;
    int32_t scaled_w, scaled_h;
    GH_Fixed x_scale, y_scale;
    switch (req->type) {
        case GH_SIZE_REQUEST_TYPE_NOMINAL:
            w = h = face->units_per_EM;
            break;
        case GH_SIZE_REQUEST_TYPE_REAL_DIM:
        case GH_SIZE_REQUEST_TYPE_CELL:
            // Real-dimension requests use the ascender-to-descender distance for both axes; cell
            // requests replace the width with the largest advance.
            h = abs16(face->ascender - face->descender);
            w = req->type == GH_SIZE_REQUEST_TYPE_CELL ? abs16(face->max_advance_width) : h;
            break;
        case GH_SIZE_REQUEST_TYPE_BBOX:
            // The difference is taken in 64 bits because two extreme 32-bit box edges can overflow
            // an int32_t.
            w = static_cast<int32_t>(std::llabs(int64_t{face->bbox.x_max} - face->bbox.x_min));
            h = static_cast<int32_t>(std::llabs(int64_t{face->bbox.y_max} - face->bbox.y_min));
            break;
        default:
            break;
    }
    if (req->type == GH_SIZE_REQUEST_TYPE_SCALES) {
        x_scale = req->width;
        y_scale = req->height;
        // A scale of 0 means "same as the other axis". The EM size is then scaled to obtain the
        // ppem values.
        if (!req->width)
            x_scale = y_scale;
        else if (!req->height)
            y_scale = x_scale;
        scaled_w = GH_MulFix(face->units_per_EM, x_scale);
        scaled_h = GH_MulFix(face->units_per_EM, y_scale);
    } else {
        scaled_w = scaled_size(req->width, req->hori_resolution);
        scaled_h = scaled_size(req->height, req->vert_resolution);
        // A zero width or height is derived from the other at the same scale, which keeps the
        // proportions. The checks cover the dimensions that get divided by: with a width alone, h
        // may be 0 but w may not.
        if (req->width) {
            if (w == 0 || (req->height && h == 0)) return GH_Err_Invalid_Pixel_Size;
            x_scale = GH_DivFix(scaled_w, w);
            if (req->height) {
                y_scale = GH_DivFix(scaled_h, h);
                // A cell request takes the smaller scale for both axes, so that the glyph fits the
                // cell in each direction without distortion.
                if (req->type == GH_SIZE_REQUEST_TYPE_CELL)
                    x_scale = y_scale = std::min(x_scale, y_scale);
            } else {
                y_scale = x_scale;
                scaled_h = GH_MulDiv(scaled_w, h, w);
            }
        } else {
            if (h == 0) return GH_Err_Invalid_Pixel_Size;
            x_scale = y_scale = GH_DivFix(scaled_h, h);
            scaled_w = GH_MulDiv(scaled_h, w, h);
        }
        // Here the request measured something other than the EM, so ppem is recomputed from the
        // scale. With ascender 900, descender -300 and 1000 units per EM, a height of 1536 (24
        // pixels) gives scale 83886, an EM of 1280 and so 20 ppem.
        if (req->type != GH_SIZE_REQUEST_TYPE_NOMINAL) {
            scaled_w = GH_MulFix(face->units_per_EM, x_scale);
            scaled_h = GH_MulFix(face->units_per_EM, y_scale);
        }
    }
    // Nothing is stored until every refusal above has passed, so a refused request on a scalable
    // face keeps the old metrics.
    m->x_scale = x_scale;
    m->y_scale = y_scale;
    m->x_ppem = static_cast<uint16_t>(topix(scaled_w));
    m->y_ppem = static_cast<uint16_t>(topix(scaled_h));
    gh_recompute_scaled_metrics(face, m);
    return 0;
}

void GH_Select_Metrics(GH_Face face, uint32_t strike_index) {
    GH_Size_Metrics* m = &face->size->metrics;
    const GH_Bitmap_Size* s = &face->available_sizes[strike_index];
    m->x_ppem = static_cast<uint16_t>(topix(s->x_ppem));
    m->y_ppem = static_cast<uint16_t>(topix(s->y_ppem));
    // A scalable face gets the scales that bring its outlines to the strike's size, so outline
    // glyphs match the bitmaps.
    if (face->face_flags & GH_FACE_FLAG_SCALABLE) {
        m->x_scale = GH_DivFix(s->x_ppem, face->units_per_EM);
        m->y_scale = GH_DivFix(s->y_ppem, face->units_per_EM);
        gh_recompute_scaled_metrics(face, m);
    } else {
        m->x_scale = 0x10000;
        m->y_scale = 0x10000;
        m->ascender = s->y_ppem;
        m->descender = 0;
        // The strike's height is in whole pixels while its ppem fields are already 26.6, hence a
        // shift on this line alone.
        m->height = static_cast<GH_Pos>(static_cast<uint32_t>(s->height) << 6);
        m->max_advance = s->x_ppem;
    }
}

GH_Error GH_Match_Size(GH_Face face, GH_Size_Request req, int ignore_width, uint32_t* size_index) {
    if (!(face->face_flags & GH_FACE_FLAG_FIXED_SIZES)) return GH_Err_Invalid_Face_Handle;
    if (req->type != GH_SIZE_REQUEST_TYPE_NOMINAL) return GH_Err_Unimplemented_Feature;
    int32_t w = scaled_size(req->width, req->hori_resolution);
    int32_t h = scaled_size(req->height, req->vert_resolution);
    // One missing dimension copies the other, after resolution scaling.
    if (req->width && !req->height)
        h = w;
    else if (!req->width && req->height)
        w = h;
    w = gh_pix_round(w);
    h = gh_pix_round(h);
    for (int32_t i = 0; i < face->num_fixed_sizes; ++i) {
        const GH_Bitmap_Size* s = &face->available_sizes[i];
        // Both sides are rounded to whole pixels before comparing, so 1030 matches a strike of
        // 1024. The first match in index order wins, even if a later strike has the same size.
        if (gh_pix_round(s->y_ppem) != h) continue;
        if (!ignore_width && gh_pix_round(s->x_ppem) != w) continue;
        if (size_index) *size_index = static_cast<uint32_t>(i);
        return 0;
    }
    return GH_Err_Invalid_Pixel_Size;
}

GH_Error GH_Select_Size(GH_Face face, int32_t strike_index) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_FIXED_SIZES)) return GH_Err_Invalid_Face_Handle;
    if (strike_index < 0 || strike_index >= face->num_fixed_sizes) return GH_Err_Invalid_Argument;
    const GH_Driver_Class* clazz = face->driver->clazz;
    // A driver hook replaces GH_Select_Metrics entirely and must fill in the metrics itself if
    // they are to change.
    if (clazz->select_size)
        return clazz->select_size(face->size, static_cast<uint32_t>(strike_index));
    GH_Select_Metrics(face, static_cast<uint32_t>(strike_index));
    return 0;
}

GH_Error GH_Request_Size(GH_Face face, GH_Size_Request req) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (!req || req->width < 0 || req->height < 0 || req->type > GH_SIZE_REQUEST_TYPE_SCALES)
        return GH_Err_Invalid_Argument;
    // Every request changes the active size; a face without one has nothing to set.
    if (!face->size) return GH_Err_Invalid_Size_Handle;
    const GH_Driver_Class* clazz = face->driver->clazz;
    // The driver's own handler has priority. Otherwise a bitmap-only face has to match a strike
    // exactly, while a scalable face computes its metrics from the request.
    if (clazz->request_size) return clazz->request_size(face->size, req);
    if ((face->face_flags & GH_FACE_FLAG_FIXED_SIZES) &&
        !(face->face_flags & GH_FACE_FLAG_SCALABLE)) {
        uint32_t strike = 0;
        GH_Error error = GH_Match_Size(face, req, 0, &strike);
        if (error) return error;
        return GH_Select_Size(face, static_cast<int32_t>(strike));
    }
    return GH_Request_Metrics(face, req);
}

GH_Error GH_Set_Char_Size(GH_Face face, GH_F26Dot6 char_width, GH_F26Dot6 char_height,
                          uint32_t horz_resolution, uint32_t vert_resolution) {
    // Each missing value is filled from its partner before the minimum is applied; the other order
    // would turn a missing width into 64 instead of a copy of the height.
    if (!char_width)
        char_width = char_height;
    else if (!char_height)
        char_height = char_width;
    if (!horz_resolution)
        horz_resolution = vert_resolution;
    else if (!vert_resolution)
        vert_resolution = horz_resolution;
    // One point is the minimum, which also lifts negative sizes to 64.
    if (char_width < 64) char_width = 64;
    if (char_height < 64) char_height = 64;
    if (!horz_resolution) horz_resolution = vert_resolution = 72;
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, char_width, char_height,
                              horz_resolution, vert_resolution};
    return GH_Request_Size(face, &req);
}

GH_Error GH_Set_Pixel_Sizes(GH_Face face, uint32_t pixel_width, uint32_t pixel_height) {
    if (pixel_width == 0)
        pixel_width = pixel_height;
    else if (pixel_height == 0)
        pixel_height = pixel_width;
    if (pixel_width < 1) pixel_width = 1;
    if (pixel_height < 1) pixel_height = 1;
    // The cap keeps the shift to 26.6 within int32_t: 0xFFFF << 6 is 4194240. It also keeps the
    // pixel count within the 16-bit ppem fields.
    if (pixel_width >= 0xFFFF) pixel_width = 0xFFFF;
    if (pixel_height >= 0xFFFF) pixel_height = 0xFFFF;
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, static_cast<int32_t>(pixel_width << 6),
                              static_cast<int32_t>(pixel_height << 6), 0, 0};
    return GH_Request_Size(face, &req);
}

}  // extern "C"
