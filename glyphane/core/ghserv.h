// Service records: the function tables that modules hand out for identifier strings, and the
// face-level lookups the front-ends use.
#pragma once

#include "core/ghobjs.h"
#include "glyphane_formats.h"

// Declares the contract between format modules and the public calls: a module hands out an untyped
// pointer for an identifier string, and the caller casts it to the record type that belongs to
// that string. The record's function pointers then do the work, nearly all of them taking the face
// as first argument. Nothing in a record tells its type, so identifier and layout must change
// together on both sides. Two lookups reach the records, one asking the driver on each call and
// one remembering the answer in a word of the face.
struct TT_CMapInfo {
    uint32_t language;
    int32_t format;
};

struct GH_Service_SFNT_TableRec {
    GH_Error (*load_table)(GH_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                           uint32_t* length);
    void* (*get_table)(GH_Face face, int tag);
    // Enumerates tables by index from 0. The table search stops only on a match or an error, so an
    // index past the last table must return nonzero.
    GH_Error (*table_info)(GH_Face face, uint32_t idx, uint32_t* tag, uint32_t* offset,
                           uint32_t* length);
};

struct GH_Service_PsFontNameRec {
    const char* (*get_ps_font_name)(GH_Face face);
};

struct GH_Service_GlyphDictRec {
    GH_Error (*get_name)(GH_Face face, uint32_t glyph_index, char* buffer, uint32_t buffer_max);
    uint32_t (*name_index)(GH_Face face, const char* glyph_name);
};

// The front-ends test the entry they need before calling it, so a module may leave single entries
// null.
struct GH_Service_PsInfoRec {
    GH_Error (*ps_get_font_info)(GH_Face face, PS_FontInfoRec* info);
    GH_Error (*ps_get_font_extra)(GH_Face face, PS_FontExtraRec* extra);
    int (*ps_has_glyph_names)(GH_Face face);
    GH_Error (*ps_get_font_private)(GH_Face face, PS_PrivateRec* priv);
    // Returns a plain number rather than an error code; the front-end answers 0 when the entry is
    // missing.
    int32_t (*ps_get_font_value)(GH_Face face, PS_Dict_Key key, uint32_t idx, void* value,
                                 int32_t value_len);
};

struct GH_Service_MultiMastersRec {
    GH_Error (*get_mm)(GH_Face face, GH_Multi_Master* master);
    GH_Error (*set_mm_design)(GH_Face face, uint32_t num_coords, int32_t* coords);
    // Serves both the MM and the Var blend calls of the public interface.
    GH_Error (*set_mm_blend)(GH_Face face, uint32_t num_coords, GH_Fixed* coords);
    GH_Error (*get_mm_var)(GH_Face face, GH_MM_Var** master);
    GH_Error (*set_var_design)(GH_Face face, uint32_t num_coords, GH_Fixed* coords);
};

struct GH_Service_KerningRec {
    GH_Error (*get_track)(GH_Face face, GH_Fixed point_size, int32_t degree, GH_Fixed* kerning);
};

// The front-ends pass addresses of their own locals, so these output pointers are not null when
// called from there.
struct GH_Service_CIDRec {
    GH_Error (*get_ros)(GH_Face face, const char** registry, const char** ordering,
                        int32_t* supplement);
    GH_Error (*get_is_cid)(GH_Face face, uint8_t* is_cid);
    GH_Error (*get_cid_from_glyph_index)(GH_Face face, uint32_t glyph_index, uint32_t* cid);
};

struct GH_Service_TTCMapsRec {
    GH_Error (*get_cmap_info)(GH_Charmap charmap, TT_CMapInfo* info);
};

struct GH_Service_TTGlyfRec {
    // The result is relative to the start of the glyf table, and the caller adds the table's
    // stream offset. A length of 0 marks a glyph without a record.
    uint32_t (*get_location)(GH_Face face, uint32_t glyph_index, uint32_t* length);
};

struct GH_Service_TrueTypeEngineRec {
    int32_t engine_type;
};

struct GH_Service_BDFRec {
    GH_Error (*get_charset_id)(GH_Face face, const char** encoding, const char** registry);
    GH_Error (*get_property)(GH_Face face, const char* name, BDF_PropertyRec* property);
};

// The front-ends call these three without testing the entries, so a module that offers the record
// has to fill them all.
struct GH_Service_PfrMetricsRec {
    GH_Error (*get_metrics)(GH_Face face, uint32_t* outline_resolution,
                            uint32_t* metrics_resolution, GH_Fixed* metrics_x_scale,
                            GH_Fixed* metrics_y_scale);
    GH_Error (*get_kerning)(GH_Face face, uint32_t left, uint32_t right, GH_Vector* kerning);
    GH_Error (*get_advance)(GH_Face face, uint32_t glyph_index, int32_t* advance);
};

// get_header is called untested, so it must be set in a record that is handed out.
struct GH_Service_WinFntRec {
    GH_Error (*get_header)(GH_Face face, GH_WinFNT_HeaderRec* header);
};

// Tables returned here go back through GH_TrueTypeGX_Free, which releases them to the face's
// memory; they have to be allocated from it.
struct GH_Service_GXvalidateRec {
    GH_Error (*validate)(GH_Face face, uint32_t flags, uint8_t** tables, uint32_t table_length);
};

// The returned table is released to the face's memory by GH_ClassicKern_Free, so it has to come
// from there.
struct GH_Service_CKERNvalidateRec {
    GH_Error (*validate)(GH_Face face, uint32_t flags, uint8_t** ckern_table);
};

// Each of the five outputs is a separate block, released one at a time through GH_OpenType_Free.
struct GH_Service_OTvalidateRec {
    GH_Error (*validate)(GH_Face face, uint32_t flags, uint8_t** base, uint8_t** gdef,
                         uint8_t** gpos, uint8_t** gsub, uint8_t** jstf);
};

// Unicode tables of the glyph-name module ("postscript-cmaps").
struct PS_UniMap {
    uint32_t unicode;  // bit 31: a glyph variant (A.swash)
    uint32_t glyph_index;
};

// The table that unicodes_init receives to set up and that the two char lookups take as their
// first argument.
struct PS_UnicodesRec {
    GH_CMapRec cmap;
    uint32_t num_maps;
    PS_UniMap* maps;
};
typedef PS_UnicodesRec* PS_Unicodes;

typedef const char* (*PS_GetGlyphNameFunc)(void* data, uint32_t glyph_index);
typedef void (*PS_FreeGlyphNameFunc)(void* data, const char* name);

struct GH_Service_PsCMapsRec {
    uint32_t (*unicode_value)(const char* glyph_name);
    GH_Error (*unicodes_init)(GH_Memory memory, PS_Unicodes unicodes, uint32_t num_glyphs,
                              PS_GetGlyphNameFunc get_glyph_name,
                              PS_FreeGlyphNameFunc free_glyph_name, void* glyph_data);
    uint32_t (*unicodes_char_index)(PS_Unicodes unicodes, uint32_t unicode);
    uint32_t (*unicodes_char_next)(PS_Unicodes unicodes, uint32_t* unicode);
    const char* (*macintosh_name)(uint32_t name_index);
    const char* (*adobe_std_strings)(uint32_t sid);
    const uint16_t* adobe_std_encoding;
    const uint16_t* adobe_expert_encoding;
};

// Direct face-level lookup: only the face's driver is asked.
const void* gh_face_lookup_service(GH_Face face, const char* service_id) noexcept;
// The same through one of the face's cache words (null: not asked yet; absent marker: absent).
const void* gh_face_cached_service(GH_Face face, const void** cache,
                                   const char* service_id) noexcept;
