// The "cff" unit's font records: INDEXes, DICT parsing into Top, Font and Private DICT records,
// SID strings, and the load of a whole CFF font (bare or an OpenType font's 'CFF ' table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/ghobjs.h"
#include "glyphane.h"

// ---------------------------------------------------------------------------------------------
// INDEX: a counted array of variable-length byte strings

struct CFF_Index {
    GH_Stream stream;
    uint32_t start;        // stream position of the count field
    uint32_t count;        // number of elements
    uint8_t off_size;      // bytes per offset, 1 to 4
    uint32_t data_offset;  // stream position of the first data byte (offset 1)
    uint32_t data_size;    // the last offset minus 1
    uint32_t* offsets;     // count + 1 entries, owned; loaded on demand
    uint8_t* bytes;        // the data area when loaded (a stream frame), else null
};

GH_Error cff_index_init(CFF_Index* idx, GH_Stream stream, bool load) noexcept;
void cff_index_done(CFF_Index* idx) noexcept;
uint32_t cff_index_read_offset(CFF_Index* idx, GH_Error* error) noexcept;
// The bytes of one element: inside `bytes` when the INDEX is loaded, else a frame the caller
// gives back with GH_Stream_ReleaseFrame. An empty element gives null and length 0.
GH_Error cff_index_access_element(CFF_Index* idx, uint32_t element, uint8_t** pbytes,
                                  uint32_t* plength) noexcept;
// count + 1 pointers to the element starts, into `bytes` (pool null, the INDEX loaded) or into a
// new block of NUL-terminated copies returned in *pool.
GH_Error cff_index_get_pointers(CFF_Index* idx, uint8_t*** ptable, uint8_t** pool) noexcept;

// ---------------------------------------------------------------------------------------------
// DICT records

struct CFF_Font_Dict {
    uint32_t version;
    uint32_t notice;
    uint32_t rights_notice;
    uint32_t full_name;
    uint32_t family_name;
    uint32_t weight;
    uint8_t is_fixed_pitch;
    GH_Fixed italic_angle;
    GH_Fixed underline_position;
    GH_Fixed underline_thickness;
    int32_t paint_type;
    int32_t charstring_type;
    GH_Matrix font_matrix;
    uint8_t has_font_matrix;
    uint32_t units_per_em;
    GH_Vector font_offset;
    int32_t unique_id;
    GH_BBox font_bbox;
    int32_t stroke_width;
    int32_t charset_offset;
    int32_t encoding_offset;
    int32_t charstrings_offset;
    int32_t private_offset;
    int32_t private_size;
    int32_t synthetic_base;
    uint32_t embedded_postscript;
    uint32_t cid_registry;
    uint32_t cid_ordering;
    int32_t cid_supplement;
    int32_t cid_font_version;
    int32_t cid_font_revision;
    int32_t cid_font_type;
    int32_t cid_count;
    int32_t cid_uid_base;
    int32_t cid_fd_array_offset;
    int32_t cid_fd_select_offset;
    uint32_t cid_font_name;
};

struct CFF_Private {
    uint8_t num_blue_values;
    uint8_t num_other_blues;
    uint8_t num_family_blues;
    uint8_t num_family_other_blues;
    int32_t blue_values[14];
    int32_t other_blues[10];
    int32_t family_blues[14];
    int32_t family_other_blues[10];
    GH_Fixed blue_scale;  // x 1000
    int32_t blue_shift;
    int32_t blue_fuzz;
    int32_t standard_width;
    int32_t standard_height;
    uint8_t num_snap_widths;
    uint8_t num_snap_heights;
    int32_t snap_widths[13];
    int32_t snap_heights[13];
    uint8_t force_bold;
    GH_Fixed force_bold_threshold;
    int32_t lenIV;
    int32_t language_group;
    GH_Fixed expansion_factor;
    int32_t initial_random_seed;
    int32_t local_subrs_offset;  // relative to the Private DICT
    int32_t default_width;
    int32_t nominal_width;
};

constexpr uint32_t kCffCodeTopDict = 0x1000;
constexpr uint32_t kCffCodePrivate = 0x2000;
constexpr int kCffMaxStack = 96;

struct CFF_Parser {
    GH_Library library;
    uint8_t* start;
    uint8_t* limit;
    uint8_t* cursor;
    uint8_t* stack[kCffMaxStack + 1];  // operand positions; the last slot takes the operator's
    uint8_t** top;
    uint32_t object_code;
    void* object;
};

enum CFF_Field_Kind : int32_t {
    cff_kind_none = 0,
    cff_kind_num = 1,
    cff_kind_fixed = 2,
    cff_kind_fixed_thousand = 3,
    cff_kind_string = 4,
    cff_kind_bool = 5,
    cff_kind_delta = 6,
    cff_kind_callback = 7,
};

typedef GH_Error (*CFF_Field_Reader)(CFF_Parser* parser);

struct CFF_Field_Handler {
    CFF_Field_Kind kind;
    int32_t code;
    uint32_t offset;
    uint32_t size;
    CFF_Field_Reader reader;
    uint32_t array_max;
    uint32_t count_offset;
};

// 51 rows and a terminating row of kind 0.
extern const CFF_Field_Handler cff_field_handlers[52];

GH_Error cff_parser_run(CFF_Parser* parser, uint8_t* start, uint8_t* limit) noexcept;

// Operand readers: `start` is the operand's first byte.
int32_t cff_parse_integer(const uint8_t* start, const uint8_t* limit) noexcept;
GH_Fixed cff_parse_real(const uint8_t* start, const uint8_t* limit, int32_t power_ten,
                        int32_t* scaling) noexcept;
int32_t cff_parse_num(const uint8_t* start, const uint8_t* limit) noexcept;
GH_Fixed do_fixed(const uint8_t* start, const uint8_t* limit, int32_t scaling) noexcept;

GH_Error cff_parse_font_matrix(CFF_Parser* parser) noexcept;
GH_Error cff_parse_font_bbox(CFF_Parser* parser) noexcept;
GH_Error cff_parse_private_dict(CFF_Parser* parser) noexcept;
GH_Error cff_parse_cid_ros(CFF_Parser* parser) noexcept;

// ---------------------------------------------------------------------------------------------
// Font records

struct CFF_SubFont {
    CFF_Font_Dict font_dict;
    CFF_Private private_dict;
    CFF_Index local_subrs_index;  // loaded
    uint8_t** local_subrs;        // owned
};

struct CFF_Charset {
    uint32_t format;
    uint32_t offset;  // absolute position, or the predefined charset's number
    uint16_t* sids;   // num_glyphs entries, owned
    uint16_t* cids;   // max_cid + 1 entries, owned
    uint32_t max_cid;
    uint32_t num_glyphs;  // of the inverse map
};

struct CFF_Encoding {
    uint32_t format;
    uint32_t offset;  // absolute position, or 0 Standard, 1 Expert
    uint32_t count;
    uint16_t sids[256];
    uint16_t codes[256];
};

struct CFF_FDSelect {
    uint8_t format;
    uint8_t* data;  // after the format byte (format 3: after the range count), owned frame
    uint32_t data_size;
    uint32_t cache_first;
    uint32_t cache_count;
    uint8_t cache_fd;
};

constexpr uint32_t kCffMaxSubfonts = 256;

struct CFF_Font {
    GH_Stream stream;
    GH_Memory memory;
    uint32_t num_faces;
    uint32_t num_glyphs;
    uint8_t version_major;
    uint8_t version_minor;
    uint8_t header_size;
    uint8_t absolute_offsize;
    CFF_Index name_index;
    CFF_Index global_subrs_index;
    CFF_Encoding encoding;
    CFF_Charset charset;
    CFF_Index charstrings_index;
    CFF_Index top_dict_index;
    char* font_name;
    uint8_t** global_subrs;
    uint32_t num_strings;
    uint8_t** strings;
    uint8_t* string_pool;
    CFF_SubFont top_font;
    uint32_t num_subfonts;
    CFF_SubFont* subfonts[kCffMaxSubfonts];
    CFF_FDSelect fd_select;
    const void* pshinter;  // PSHinter_Interface
    const void* psnames;   // GH_Service_PsCMaps
    void* font_info;       // PS_FontInfo, owned
    const char* registry;
    const char* ordering;
};
static_assert(std::is_trivially_destructible_v<CFF_Font>);

// Owned, NUL-terminated copy of a Name INDEX element, or null.
char* cff_index_get_name(CFF_Font* font, uint32_t element) noexcept;
// The string of a SID (standard strings through the glyph-name service), or null.
const char* cff_index_get_sid_string(CFF_Font* font, uint32_t sid) noexcept;

GH_Error cff_subfont_load(CFF_SubFont* subfont, CFF_Index* dict_index, uint32_t font_index,
                          GH_Stream stream, uint32_t base_offset, GH_Library library) noexcept;
GH_Error cff_charset_compute_cids(CFF_Charset* charset, uint32_t num_glyphs,
                                  GH_Memory memory) noexcept;
uint8_t cff_fd_select_get(CFF_FDSelect* fd_select, uint32_t glyph_index) noexcept;

// Loads the font at the stream's position into `font` (zero-filled by the caller). `pure`: a
// bare CFF file, or an SFNT wrapper without 'head'. A negative face_index only checks the
// format. On error the partly filled record is left for cff_font_done.
GH_Error cff_font_load(GH_Library library, GH_Stream stream, int32_t face_index, CFF_Font* font,
                       bool pure) noexcept;
// Normalises every font matrix to yy = +-1.0 and sets the design units per EM; a font without
// a top FontMatrix gets 1000 when pure, else `face_units_per_em`. A matrix with yy 0 or units
// per EM outside 1 to 65535 give GH_Err_Invalid_File_Format.
GH_Error cff_font_normalize(CFF_Font* font, bool pure, uint32_t face_units_per_em) noexcept;
// Releases everything the record owns and clears it; the record itself stays the caller's.
void cff_font_done(CFF_Font* font) noexcept;
