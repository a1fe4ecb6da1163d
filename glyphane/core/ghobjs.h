// Internal interface of the font engine core: allocation, services, face and slot internals,
// and the helpers the drivers call directly.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "glyphane.h"

// ---------------------------------------------------------------------------------------------
// Allocation through a GH_Memory record. Error out parameters receive 0 on success.

void* gh_mem_alloc(GH_Memory memory, ptrdiff_t size, GH_Error* error) noexcept;
void* gh_mem_qalloc(GH_Memory memory, ptrdiff_t size, GH_Error* error) noexcept;
void* gh_mem_qrealloc(GH_Memory memory, ptrdiff_t item_size, ptrdiff_t cur_count,
                      ptrdiff_t new_count, void* block, GH_Error* error) noexcept;
void* gh_mem_realloc(GH_Memory memory, ptrdiff_t item_size, ptrdiff_t cur_count,
                     ptrdiff_t new_count, void* block, GH_Error* error) noexcept;
void gh_mem_free(GH_Memory memory, const void* block) noexcept;
void* gh_mem_dup(GH_Memory memory, const void* source, ptrdiff_t size, GH_Error* error) noexcept;
void* gh_mem_strdup(GH_Memory memory, const char* str, GH_Error* error) noexcept;
int gh_mem_strcpyn(char* target, const char* source, size_t size) noexcept;

// Typed helpers: a zero-filled array of count items, or a resize of one.
template <typename T>
inline T* gh_new_array(GH_Memory memory, ptrdiff_t count, GH_Error* error) noexcept {
    return static_cast<T*>(gh_mem_realloc(memory, sizeof(T), 0, count, nullptr, error));
}
template <typename T>
inline GH_Error gh_renew_array(GH_Memory memory, T** array, ptrdiff_t cur,
                               ptrdiff_t count) noexcept {
    GH_Error error = 0;
    *array = static_cast<T*>(gh_mem_realloc(memory, sizeof(T), cur, count, *array, &error));
    return error;
}
template <typename T>
inline void gh_free_ptr(GH_Memory memory, T*& p) noexcept {
    gh_mem_free(memory, p);
    p = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Services

struct GH_ServiceDesc {
    const char* serv_id;
    const void* serv_data;
};

const void* gh_service_list_lookup(const GH_ServiceDesc* service_list,
                                   const char* service_id) noexcept;
const void* gh_module_get_service(GH_Module module, const char* service_id) noexcept;

// Marker in a face-level service cache word: asked for and absent.
inline const void* gh_service_absent() noexcept {
    return reinterpret_cast<const void*>(~static_cast<uintptr_t>(1));
}

struct GH_Service_PropertiesRec {
    GH_Error (*set_property)(GH_Module module, const char* property_name, const void* value);
    GH_Error (*get_property)(GH_Module module, const char* property_name, void* value);
};

struct GH_AutoHinter_InterfaceRec {
    void (*reset_face)(GH_Module module, GH_Face face);
    void (*get_global_hints)(GH_Module module, GH_Face face, void** global_hints, long* global_len);
    void (*done_global_hints)(GH_Module module, void* global_hints);
    GH_Error (*load_glyph)(GH_Module module, GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                           uint32_t load_flags);
};

// ---------------------------------------------------------------------------------------------
// Private parts of faces and slots

struct GH_Face_InternalRec_ {
    GH_Matrix transform_matrix;
    GH_Vector transform_delta;
    int32_t transform_flags;
    const void* service_postscript_font_name;
    const void* service_multi_masters;
    const void* service_glyph_dict;
    const void* service_pfr_metrics;
    const void* service_winfnt;
    GH_Incremental_Interface incremental_interface;
    int32_t refcount;
};

#define GH_GLYPH_OWN_BITMAP 0x1u

struct GH_Slot_InternalRec_ {
    GH_GlyphLoader loader;
    uint32_t flags;
    // The buffer gh_glyphslot_alloc_bitmap last gave the slot and its size; and one a load
    // released, kept for the next bitmap (see gh_glyphslot_alloc_bitmap).
    uint8_t* bitmap_buffer;
    size_t bitmap_size;
    uint8_t* spare_bitmap;
    size_t spare_size;
    uint8_t glyph_transformed;
    GH_Matrix glyph_matrix;
    GH_Vector glyph_delta;
    void* glyph_hints;
};

// ---------------------------------------------------------------------------------------------
// Character maps

typedef GH_Error (*GH_CMap_InitFunc)(GH_CMap cmap, void* init_data);
typedef void (*GH_CMap_DoneFunc)(GH_CMap cmap);
typedef uint32_t (*GH_CMap_CharIndexFunc)(GH_CMap cmap, uint32_t char_code);
typedef uint32_t (*GH_CMap_CharNextFunc)(GH_CMap cmap, uint32_t* achar_code);
typedef uint32_t (*GH_CMap_CharVarIndexFunc)(GH_CMap cmap, GH_CMap unicode_cmap, uint32_t char_code,
                                             uint32_t variant_selector);
typedef int (*GH_CMap_CharVarIsDefaultFunc)(GH_CMap cmap, uint32_t char_code,
                                            uint32_t variant_selector);
typedef uint32_t* (*GH_CMap_VariantListFunc)(GH_CMap cmap, GH_Memory memory);
typedef uint32_t* (*GH_CMap_CharVariantListFunc)(GH_CMap cmap, GH_Memory memory,
                                                 uint32_t char_code);
typedef uint32_t* (*GH_CMap_VariantCharListFunc)(GH_CMap cmap, GH_Memory memory,
                                                 uint32_t variant_selector);

struct GH_CMap_ClassRec {
    int32_t size;
    GH_CMap_InitFunc init;
    GH_CMap_DoneFunc done;
    GH_CMap_CharIndexFunc char_index;
    GH_CMap_CharNextFunc char_next;
    GH_CMap_CharVarIndexFunc char_var_index;
    GH_CMap_CharVarIsDefaultFunc char_var_default;
    GH_CMap_VariantListFunc variant_list;
    GH_CMap_CharVariantListFunc charvariant_list;
    GH_CMap_VariantCharListFunc variantchar_list;
};
typedef const GH_CMap_ClassRec* GH_CMap_Class;

struct GH_CMapRec_ {
    GH_CharmapRec charmap;
    GH_CMap_Class clazz;
};
typedef GH_CMapRec_ GH_CMapRec;
typedef GH_Face_InternalRec_ GH_Face_InternalRec;
typedef GH_Slot_InternalRec_ GH_Slot_InternalRec;

GH_Error GH_CMap_New(GH_CMap_Class clazz, void* init_data, GH_Charmap charmap,
                     GH_CMap* acmap) noexcept;
void GH_CMap_Done(GH_CMap cmap) noexcept;

// Table validation context; validators leave through gh_validator_error.
enum GH_Validation_Level {
    GH_VALIDATE_DEFAULT = 0,
    GH_VALIDATE_TIGHT = 1,
    GH_VALIDATE_PARANOID = 2
};

struct GH_ValidatorRec {
    const uint8_t* base;
    const uint8_t* limit;
    GH_Validation_Level level;
    GH_Error error;
    std::jmp_buf jump_buffer;
};
typedef GH_ValidatorRec* GH_Validator;

void gh_validator_init(GH_Validator valid, const uint8_t* base, const uint8_t* limit,
                       GH_Validation_Level level) noexcept;
[[noreturn]] void gh_validator_error(GH_Validator valid, GH_Error error) noexcept;
int gh_validator_run(GH_Validator valid) noexcept;

// ---------------------------------------------------------------------------------------------
// Core helpers used by drivers and renderers

uint32_t gh_highpow2(uint32_t value) noexcept;
int gh_corner_orientation(GH_Pos in_x, GH_Pos in_y, GH_Pos out_x, GH_Pos out_y) noexcept;
bool gh_corner_is_flat(GH_Pos in_x, GH_Pos in_y, GH_Pos out_x, GH_Pos out_y) noexcept;

// Streams: a file stream (GH_Stream_Open maps the file when it can; map false always reads
// through the stream's window) and the close callback of engine-owned memory blocks.
GH_Error gh_file_stream_open(GH_Stream stream, const char* pathname, bool map) noexcept;
void memory_stream_close(GH_Stream stream) noexcept;

// Glyph slots.
// The class records of outline and bitmap glyph objects.
extern const GH_Glyph_Class gh_outline_glyph_class;
extern const GH_Glyph_Class gh_bitmap_glyph_class;

void gh_glyphslot_free_bitmap(GH_GlyphSlot slot) noexcept;
void gh_glyphslot_set_bitmap(GH_GlyphSlot slot, uint8_t* buffer) noexcept;
GH_Error gh_glyphslot_alloc_bitmap(GH_GlyphSlot slot, size_t size) noexcept;
void gh_synthesize_vertical_metrics(GH_Glyph_Metrics* metrics, GH_Pos advance) noexcept;

// Sizes.
void gh_recompute_scaled_metrics(GH_Face face, GH_Size_Metrics* metrics) noexcept;
GH_Error gh_stub_set_char_sizes(GH_Size size, GH_F26Dot6 width, GH_F26Dot6 height,
                                uint32_t horz_res, uint32_t vert_res);
GH_Error gh_stub_set_pixel_sizes(GH_Size size, uint32_t width, uint32_t height);

// Faces.
void destroy_face(GH_Memory memory, void* face, void* driver);
void destroy_size(GH_Memory memory, void* size, void* driver);
void destroy_charmaps(GH_Face face, GH_Memory memory) noexcept;
GH_Error find_unicode_charmap(GH_Face face) noexcept;
GH_Error open_face_from_buffer(GH_Library library, uint8_t* base, uint32_t size, int32_t face_index,
                               const char* driver_name, GH_Face* aface) noexcept;
// The window of a decompressing stream's record (its cursor, limit and pos, the decompressed
// position of the byte at cursor): takes up to count bytes into out (or skips them when out is
// null), calling refill (true on success) whenever the window runs dry; returns how many.
template <typename File, typename Refill>
uint32_t gh_window_take(File* file, uint8_t* out, uint32_t count, Refill refill) noexcept {
    uint32_t result = 0;
    for (;;) {
        uint32_t delta = count - result;
        const auto avail = static_cast<uint32_t>(file->limit - file->cursor);
        if (delta > avail) delta = avail;
        if (out && delta) std::memcpy(out + result, file->cursor, delta);
        result += delta;
        file->cursor += delta;
        file->pos += delta;
        if (result >= count || !refill()) return result;
    }
}

// A PostScript font inside an SFNT wrapper tagged 'typ1', at the stream position.
GH_Error open_face_PS_from_sfnt_stream(GH_Library library, GH_Stream stream, int32_t face_index,
                                       GH_Face* aface) noexcept;
// A font from the resource fork at fork_offset: 'POST' pieces of a Type 1 font, else the
// face_index-th 'sfnt' resource.
GH_Error IsMacResource(GH_Library library, GH_Stream stream, int32_t fork_offset,
                       int32_t face_index, GH_Face* aface) noexcept;
GH_Error gh_open_face_mac_fallbacks(GH_Library library, GH_Stream stream, const GH_Open_Args* args,
                                    int32_t face_index, GH_Face* aface) noexcept;

// Renderers.
GH_Error GH_Render_Glyph_Internal(GH_Library library, GH_GlyphSlot slot,
                                  uint32_t render_mode) noexcept;

void gh_debug_init() noexcept;

// True for an SFNT face with glyph locations but without bytecode (maxp says no instructions).
bool gh_sfnt_face_without_bytecode(GH_Face face) noexcept;

// Rounding of 26.6 values to whole pixels.
constexpr GH_Pos gh_pix_floor(GH_Pos x) noexcept {
    return static_cast<GH_Pos>(static_cast<uint32_t>(x) & ~63u);
}
constexpr GH_Pos gh_pix_round(GH_Pos x) noexcept {
    return gh_pix_floor(static_cast<GH_Pos>(static_cast<uint32_t>(x) + 32u));
}
constexpr GH_Pos gh_pix_ceil(GH_Pos x) noexcept {
    return gh_pix_floor(static_cast<GH_Pos>(static_cast<uint32_t>(x) + 63u));
}
