// The SFNT face record shared by the TrueType and CFF drivers, its table records, and the SFNT
// module's interface record.
#pragma once

#include <cstdint>

#include "core/ghobjs.h"
#include "glyphane_formats.h"
#include "glyphane_tables.h"

// Defines the in-memory form of an SFNT font and the functions that fill and query it. The table
// directory in TT_FaceRec comes first: the loaders find their tables through the face's goto_table
// pointer, which needs that directory, and then store what they read in the matching part of the
// face. Kerning and table lookups later work from this stored state, not from a fresh parse of the
// file. SFNT_Interface gathers the same functions as pointers, so that a caller holding the record
// needs no direct link to them. gh_tag packs four characters into the integer form in which table
// tags are compared.
constexpr GH_Tag gh_tag(char a, char b, char c, char d) {
    return GH_MAKE_TAG(a, b, c, d);
}

struct TT_Table {
    uint32_t tag;
    uint32_t checksum;
    // Counted from the start of the stream, not from the font's own directory, so a lookup can
    // seek to it directly even when the font begins partway through a file.
    uint32_t offset;
    // An entry with length 0 is kept in the directory, but tt_face_find_table treats it as absent.
    uint32_t length;
};

struct TTC_Header {
    uint32_t tag;
    GH_Fixed version;
    int32_t count;
    // One file offset per face of a collection, leading to that face's table directory.
    uint32_t* offsets;
};

struct TT_NameEntry {
    uint16_t platformID;
    uint16_t encodingID;
    uint16_t languageID;
    uint16_t nameID;
    uint16_t stringLength;
    uint32_t stringOffset;  // absolute file offset once loaded
    // Null after tt_face_load_name, which records only where the text lies. Once set, the buffer
    // belongs to the entry and tt_face_free_name releases it with the face's memory object.
    uint8_t* string;
};

struct TT_NameTable {
    uint16_t format;
    // Counts the records kept after the range checks, so it can be smaller than the array behind
    // names.
    uint32_t num_records;
    // Relative to the start of the 'name' table, unlike the absolute stringOffset of the entries.
    uint32_t storage_offset;
    TT_NameEntry* names;
    // The stream that the entries' stringOffset values index.
    GH_Stream stream;
};

struct TT_GaspRange {
    // Inclusive upper size of the range. Ranges ascend, so the first one whose maxPPEM is not
    // below the wanted size applies.
    uint16_t maxPPEM;
    uint16_t gaspFlag;
};

struct TT_Gasp {
    uint16_t version;
    // Set back to 0 when the version is unsupported or the ranges can't be read, so it doesn't
    // promise entries that were never filled.
    uint16_t numRanges;
    TT_GaspRange* gaspRanges;
};

// Embedded bitmaps.
struct TT_SBit_LineMetrics {
    int8_t ascender;
    int8_t descender;
    uint8_t max_width;
    int8_t caret_slope_numerator;
    int8_t caret_slope_denominator;
    int8_t caret_offset;
    int8_t min_origin_sb;
    int8_t min_advance_sb;
    int8_t max_before_bl;
    int8_t min_after_bl;
    int8_t pads[2];
};

struct TT_SBit_Metrics {
    uint8_t height;
    uint8_t width;
    int8_t horiBearingX;
    int8_t horiBearingY;
    uint8_t horiAdvance;
    int8_t vertBearingX;
    int8_t vertBearingY;
    uint8_t vertAdvance;
};

struct TT_SBit_Range {
    uint16_t first_glyph;
    // Inclusive: a range from 5 to 9 covers five glyphs.
    uint16_t last_glyph;
    uint16_t index_format;
    uint16_t image_format;
    uint32_t image_offset;
    // With metrics, serves the index formats in which all glyphs of a range share one image size
    // and one set of metrics.
    uint32_t image_size;
    TT_SBit_Metrics metrics;
    uint32_t num_glyphs;
    uint32_t* glyph_offsets;
    // Needed for the sparse index formats, which list their glyphs instead of covering the whole
    // span from first_glyph to last_glyph.
    uint16_t* glyph_codes;
    uint32_t table_offset;
};

struct TT_SBit_Strike {
    int32_t num_ranges;
    TT_SBit_Range* sbit_ranges;
    uint32_t ranges_offset;
    uint32_t color_ref;
    TT_SBit_LineMetrics hori;
    TT_SBit_LineMetrics vert;
    uint16_t start_glyph;
    uint16_t end_glyph;
    uint8_t x_ppem;
    uint8_t y_ppem;
    uint8_t bit_depth;
    int8_t flags;
};

// Glyph names of 'post', loaded on first use.
struct TT_Post_Names {
    bool loaded;
    uint16_t num_glyphs;
    uint16_t num_names;       // format 2: names stored in the table
    // In table format 2, an index below 258 picks a standard Macintosh name and higher ones count
    // the stored names from 258, so 260 means the third stored name.
    uint16_t* glyph_indices;  // format 2: name index per glyph
    char** glyph_names;       // format 2: the stored names
    // Signed, because format 2.5 adds the offset to the glyph's own index: glyph 36 with offset 3
    // takes Macintosh name 39.
    int8_t* offsets;          // format 2.5: offset per glyph into the Macintosh names
};

// 'BDF ' properties, loaded on first use.
struct TT_BDF {
    bool loaded;
    uint8_t* table;
    uint8_t* table_end;
    uint8_t* strings;
    uint32_t strings_size;
    uint32_t num_strikes;
};

struct TT_FaceRec;
typedef TT_FaceRec* TT_Face;

// Leaves the stream at the first byte of the table and stores the table's length, unless the
// length pointer is null. Loaders read on from that position.
typedef GH_Error (*TT_Loader_GotoTableFunc)(TT_Face face, uint32_t tag, GH_Stream stream,
                                            uint32_t* length);

struct TT_FaceRec {
    // As the first member it shares its address with the whole record, which is what lets a
    // GH_Face and a TT_Face refer to the same object.
    GH_FaceRec root;
    TTC_Header ttc_header;
    uint32_t format_tag;
    // Length of dir_tables. For 'OTTO' fonts this is the count declared in the file, so the array
    // can end in zeroed entries; for others it is the count of entries that passed the check.
    uint16_t num_tables;
    TT_Table* dir_tables;
    // Filled from either 'head' or 'bhed', which are read with the same layout.
    TT_Header header;
    TT_HoriHeader horizontal;
    TT_MaxProfile max_profile;
    bool vertical_info;
    TT_HoriHeader vertical;
    // Mirrors name_table.num_records; the loader and tt_face_free_name update both together.
    uint16_t num_names;
    TT_NameTable name_table;
    TT_OS2 os2;
    TT_Postscript postscript;
    // The whole 'cmap' table, held as an extracted stream frame. TT_CMapRec::data points into it,
    // so it must outlive the face's charmaps.
    uint8_t* cmap_table;
    uint32_t cmap_size;
    // Must be set before a table loader runs, since the loaders call through it and not
    // tt_face_goto_table directly.
    TT_Loader_GotoTableFunc goto_table;
    void* access_glyph_frame;
    void* forget_glyph_frame;
    void* read_glyph_header;
    void* read_simple_glyph;
    void* read_composite_glyph;
    const void* sfnt;     // SFNT_Interface
    const void* psnames;  // GH_Service_PsCMaps
    TT_Gasp gasp;
    TT_PCLT pclt;
    uint32_t num_sbit_strikes;
    TT_SBit_Strike* sbit_strikes;
    TT_Post_Names postscript_names;
    GH_Generic extra;
    char* postscript_name;
    // Kerning.
    uint8_t* kern_table;
    uint32_t kern_table_size;
    // Number of subtables walked at load, at most 32, including those that kerning can't use.
    uint32_t num_kern_tables;
    // Bit nn is set when subtable nn is format 0, horizontal, and neither minimum nor
    // cross-stream.
    uint32_t kern_avail_bits;
    // A subset of kern_avail_bits: the subtables whose pairs strictly ascend and may be bisected.
    uint32_t kern_order_bits;
    TT_BDF bdf;
    // TrueType driver data: glyph locations, programs, control values, hdmx.
    uint32_t num_locations;
    uint8_t* glyph_locations;
    uint32_t glyf_len;
    uint32_t font_program_size;
    uint8_t* font_program;
    uint32_t cvt_program_size;
    uint8_t* cvt_program;
    uint32_t cvt_size;
    int16_t* cvt;
    uint8_t* hdmx_table;
    uint32_t hdmx_table_size;
    uint32_t hdmx_record_count;
    uint32_t hdmx_record_size;
    uint8_t* hdmx_record_sizes;
    void* interpreter;
    bool doblend;
    void* blend;
};

// The SFNT module's interface, 40 slots in a fixed order (unused older slots are stubs).
struct SFNT_Interface {
    TT_Loader_GotoTableFunc goto_table;
    GH_Error (*init_face)(GH_Stream stream, TT_Face face, int32_t face_index, int32_t num_params,
                          GH_Parameter* params);
    GH_Error (*load_face)(GH_Stream stream, TT_Face face, int32_t face_index, int32_t num_params,
                          GH_Parameter* params);
    void (*done_face)(TT_Face face);
    GH_Module_Requester get_interface;
    // Has two modes, chosen by *length: 0 asks for the size only, another value is the number of
    // bytes to read.
    GH_Error (*load_any)(TT_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                         uint32_t* length);
    GH_Error (*load_sfnt_header)(TT_Face, GH_Stream, int32_t, void*);
    GH_Error (*load_directory)(TT_Face, GH_Stream, void*);
    GH_Error (*load_head)(TT_Face face, GH_Stream stream);
    GH_Error (*load_hhea)(TT_Face face, GH_Stream stream, bool vertical);
    GH_Error (*load_cmap)(TT_Face face, GH_Stream stream);
    GH_Error (*load_maxp)(TT_Face face, GH_Stream stream);
    GH_Error (*load_os2)(TT_Face face, GH_Stream stream);
    GH_Error (*load_post)(TT_Face face, GH_Stream stream);
    GH_Error (*load_name)(TT_Face face, GH_Stream stream);
    void (*free_name)(TT_Face face);
    GH_Error (*load_hdmx_stub)(TT_Face, GH_Stream);
    void (*free_hdmx_stub)(TT_Face);
    GH_Error (*load_kern)(TT_Face face, GH_Stream stream);
    GH_Error (*load_gasp)(TT_Face face, GH_Stream stream);
    GH_Error (*load_pclt)(TT_Face face, GH_Stream stream);
    GH_Error (*load_bhed)(TT_Face face, GH_Stream stream);
    GH_Error (*set_sbit_strike_stub)(TT_Face face, uint32_t x_ppem, uint32_t y_ppem,
                                     uint32_t* astrike_index);
    GH_Error (*load_sbits_stub)(TT_Face, GH_Stream);
    GH_Error (*find_sbit_image)(TT_Face face, uint32_t glyph_index, uint32_t strike_index,
                                TT_SBit_Range** arange, TT_SBit_Strike** astrike,
                                uint32_t* aglyph_offset);
    GH_Error (*load_sbit_metrics)(GH_Stream stream, TT_SBit_Range* range, TT_SBit_Metrics* metrics);
    GH_Error (*load_sbit_image)(TT_Face face, uint32_t strike_index, uint32_t glyph_index,
                                uint32_t load_flags, GH_Stream stream, GH_Bitmap* map,
                                TT_SBit_Metrics* metrics);
    void (*free_sbits_stub)(TT_Face);
    GH_Error (*get_psname)(TT_Face face, uint32_t idx, const char** name);
    void (*free_psnames)(TT_Face face);
    GH_Error (*load_charmap_stub)(TT_Face, void*, GH_Stream);
    GH_Error (*free_charmap_stub)(TT_Face, void*);
    int (*get_kerning)(TT_Face face, uint32_t left_glyph, uint32_t right_glyph);
    GH_Error (*load_font_dir)(TT_Face face, GH_Stream stream);
    GH_Error (*load_hmtx)(TT_Face face, GH_Stream stream, bool vertical);
    GH_Error (*load_eblc)(TT_Face face, GH_Stream stream);
    void (*free_eblc)(TT_Face face);
    GH_Error (*set_sbit_strike)(TT_Face face, GH_Size_Request req, uint32_t* astrike_index);
    GH_Error (*load_strike_metrics)(TT_Face face, uint32_t strike_index, GH_Size_Metrics* metrics);
    GH_Error (*get_metrics)(TT_Face face, bool vertical, uint32_t gindex, int16_t* abearing,
                            uint16_t* aadvance);
};

// Loaders of the module (sfnt/ttload.cpp, sfnt/ttmtx.cpp, sfnt/ttkern.cpp).
GH_Error tt_face_goto_table(TT_Face face, uint32_t tag, GH_Stream stream, uint32_t* length);
// Returns a pointer into dir_tables, or null if the tag is missing or its table is empty. The face
// keeps ownership.
TT_Table* tt_face_find_table(TT_Face face, uint32_t tag);
// The stream must stand at the font's format tag, since that position becomes the base for finding
// the directory.
GH_Error tt_face_load_font_dir(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_any(TT_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                          uint32_t* length);
GH_Error tt_face_load_head(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_bhed(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_maxp(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_name(TT_Face face, GH_Stream stream);
void tt_face_free_name(TT_Face face);
GH_Error tt_face_load_cmap(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_os2(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_post(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_pclt(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_gasp(TT_Face face, GH_Stream stream);
GH_Error tt_face_load_hhea(TT_Face face, GH_Stream stream, bool vertical);
GH_Error tt_face_load_hmtx(TT_Face face, GH_Stream stream, bool vertical);
GH_Error tt_face_get_metrics(TT_Face face, bool vertical, uint32_t gindex, int16_t* abearing,
                             uint16_t* aadvance);
GH_Error tt_face_load_kern(TT_Face face, GH_Stream stream);
// Returns 0 when no subtable lists the pair, so a missing pair and a zero adjustment look the
// same.
int tt_face_get_kerning(TT_Face face, uint32_t left_glyph, uint32_t right_glyph);

// Face loading (sfnt/sfobjs.cpp).
GH_Error sfnt_init_face(GH_Stream stream, TT_Face face, int32_t face_index, int32_t num_params,
                        GH_Parameter* params);
GH_Error sfnt_load_face(GH_Stream stream, TT_Face face, int32_t face_index, int32_t num_params,
                        GH_Parameter* params);
void sfnt_done_face(TT_Face face);

// Character maps (sfnt/ttcmap.cpp).
GH_Error tt_face_build_cmaps(TT_Face face);
GH_Error tt_get_cmap_info(GH_Charmap charmap, struct TT_CMapInfo* info);

// Embedded bitmaps and glyph names.
GH_Error tt_face_load_eblc(TT_Face face, GH_Stream stream);
void tt_face_free_eblc(TT_Face face);
GH_Error tt_face_set_sbit_strike(TT_Face face, GH_Size_Request req, uint32_t* astrike_index);
GH_Error tt_face_load_strike_metrics(TT_Face face, uint32_t strike_index, GH_Size_Metrics* metrics);
GH_Error tt_find_sbit_image(TT_Face face, uint32_t glyph_index, uint32_t strike_index,
                            TT_SBit_Range** arange, TT_SBit_Strike** astrike,
                            uint32_t* aglyph_offset);
GH_Error tt_load_sbit_metrics(GH_Stream stream, TT_SBit_Range* range, TT_SBit_Metrics* metrics);
GH_Error tt_face_load_sbit_image(TT_Face face, uint32_t strike_index, uint32_t glyph_index,
                                 uint32_t load_flags, GH_Stream stream, GH_Bitmap* map,
                                 TT_SBit_Metrics* metrics);
GH_Error tt_face_get_ps_name(TT_Face face, uint32_t idx, const char** name);
void tt_face_free_ps_names(TT_Face face);

// Services of the SFNT module (sfnt/ttpost.cpp, sfnt/ttbdf.cpp).
extern const struct GH_Service_PsFontNameRec sfnt_service_ps_name;
extern const struct GH_Service_GlyphDictRec sfnt_service_glyph_dict;
extern const struct GH_Service_BDFRec sfnt_service_bdf;
GH_Error tt_face_find_bdf_prop(GH_Face face, const char* name, BDF_PropertyRec* prop);
