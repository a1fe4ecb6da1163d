// The "psaux" module: PostScript routines the Type 1, CID-keyed and Type 42 drivers call through
// function tables (tokenizer and parser, field loader, PS tables, AFM parser).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/ghobjs.h"
#include "glyphane.h"

// ---------------------------------------------------------------------------------------------
// Tokens and keyword tables

enum T1_TokenType : int32_t {
    T1_TOKEN_TYPE_NONE = 0,
    T1_TOKEN_TYPE_ANY = 1,     // a name, number or operator
    T1_TOKEN_TYPE_STRING = 2,  // a literal string in parentheses
    T1_TOKEN_TYPE_ARRAY = 3,   // brackets or braces, delimiters included
    T1_TOKEN_TYPE_KEY = 4,     // a literal name beginning with '/'
};

struct T1_TokenRec {
    uint8_t* start;  // first byte of the token
    uint8_t* limit;  // one past its last byte
    T1_TokenType type;
};
typedef T1_TokenRec* T1_Token;

enum T1_FieldLocation : int32_t {
    T1_FIELD_LOCATION_CID_INFO = 0,
    T1_FIELD_LOCATION_FONT_DICT = 1,
    T1_FIELD_LOCATION_FONT_EXTRA = 2,
    T1_FIELD_LOCATION_FONT_INFO = 3,
    T1_FIELD_LOCATION_PRIVATE = 4,
    T1_FIELD_LOCATION_BBOX = 5,
    T1_FIELD_LOCATION_LOADER = 6,
    T1_FIELD_LOCATION_FACE = 7,
    T1_FIELD_LOCATION_BLEND = 8,
};

enum T1_FieldType : int32_t {
    T1_FIELD_TYPE_NONE = 0,
    T1_FIELD_TYPE_BOOL = 1,
    T1_FIELD_TYPE_INTEGER = 2,
    T1_FIELD_TYPE_FIXED = 3,
    T1_FIELD_TYPE_FIXED_1000 = 4,  // 16.16 scaled by 1000
    T1_FIELD_TYPE_STRING = 5,
    T1_FIELD_TYPE_KEY = 6,
    T1_FIELD_TYPE_BBOX = 7,
    T1_FIELD_TYPE_INTEGER_ARRAY = 8,
    T1_FIELD_TYPE_FIXED_ARRAY = 9,
    T1_FIELD_TYPE_CALLBACK = 10,
};

// Reader of a callback field: parses the value itself from the loader's parser.
typedef void (*T1_Field_ParseFunc)(GH_Face face, void* loader);

// One row of a keyword table; a table ends with a row whose ident is null.
struct T1_FieldRec {
    const char* ident;  // keyword without its slash
    T1_FieldLocation location;
    T1_FieldType type;
    T1_Field_ParseFunc reader;
    uint32_t offset;        // of the target member inside the target object
    uint8_t size;           // of the member (1, 2 or 4 bytes) or of one array element
    uint32_t array_max;     // most elements stored for the array types
    uint32_t count_offset;  // of a one-byte element counter in the first object; 0 = none
    uint32_t dict;          // dictionaries the keyword is valid in (the driver's bits)
};
typedef const T1_FieldRec* T1_Field;

// ---------------------------------------------------------------------------------------------
// Parser

struct PS_ParserRec;
typedef PS_ParserRec* PS_Parser;

struct PS_Parser_Funcs {
    void (*init)(PS_Parser parser, uint8_t* base, uint8_t* limit, GH_Memory memory);
    void (*done)(PS_Parser parser);
    void (*skip_spaces)(PS_Parser parser);
    void (*skip_PS_token)(PS_Parser parser);
    int32_t (*to_int)(PS_Parser parser);
    GH_Fixed (*to_fixed)(PS_Parser parser, int32_t power_ten);
    GH_Error (*to_bytes)(PS_Parser parser, uint8_t* bytes, size_t max_bytes, size_t* pnum_bytes,
                         bool delimiters);
    int32_t (*to_coord_array)(PS_Parser parser, int32_t max_coords, int16_t* coords);
    int32_t (*to_fixed_array)(PS_Parser parser, int32_t max_values, GH_Fixed* values,
                              int32_t power_ten);
    void (*to_token)(PS_Parser parser, T1_Token token);
    void (*to_token_array)(PS_Parser parser, T1_Token tokens, uint32_t max_tokens,
                           int32_t* pnum_tokens);
    GH_Error (*load_field)(PS_Parser parser, T1_Field field, void** objects, uint32_t max_objects,
                           uint32_t* pflags);
    GH_Error (*load_field_table)(PS_Parser parser, T1_Field field, void** objects,
                                 uint32_t max_objects, uint32_t* pflags);
};

struct PS_ParserRec {
    uint8_t* cursor;
    uint8_t* base;
    uint8_t* limit;
    GH_Error error;  // of the last token skip; keyword callbacks leave theirs here too
    GH_Memory memory;
    PS_Parser_Funcs funcs;
};

// ---------------------------------------------------------------------------------------------
// PS tables: variable-length elements in one growing block

struct PS_TableRec;
typedef PS_TableRec* PS_Table;

struct PS_Table_Funcs {
    GH_Error (*init)(PS_Table table, int32_t count, GH_Memory memory);
    void (*done)(PS_Table table);
    GH_Error (*add)(PS_Table table, int32_t index, const void* object, ptrdiff_t length);
    void (*release)(PS_Table table);
};

constexpr uint32_t kPsTableLive = 0xDEADBEEFu;

struct PS_TableRec {
    uint8_t* block;      // owned; null while empty
    ptrdiff_t cursor;    // bytes used in block
    ptrdiff_t capacity;  // bytes allocated
    uint32_t init;       // kPsTableLive while live, 0 after release
    int32_t max_elems;
    int32_t num_elems;  // maintained by the callers
    uint8_t** elements;
    size_t* lengths;
    GH_Memory memory;
    PS_Table_Funcs funcs;
};

// ---------------------------------------------------------------------------------------------
// AFM metrics

struct AFM_TrackKernRec {
    int32_t degree;
    GH_Fixed min_ptsize;
    GH_Fixed min_kern;
    GH_Fixed max_ptsize;
    GH_Fixed max_kern;
};
typedef AFM_TrackKernRec* AFM_TrackKern;

struct AFM_KernPairRec {
    uint32_t index1;
    uint32_t index2;
    int32_t x;
    int32_t y;
};
typedef AFM_KernPairRec* AFM_KernPair;

// Filled by the parser, owned by the caller (the arrays come from the parser's memory).
struct AFM_FontInfoRec {
    bool IsCIDFont;
    GH_BBox FontBBox;  // 16.16
    GH_Fixed Ascender;
    GH_Fixed Descender;
    AFM_TrackKern TrackKerns;
    uint32_t NumTrackKern;
    AFM_KernPair KernPairs;  // sorted by (index1 << 16) | index2
    uint32_t NumKernPair;
};
typedef AFM_FontInfoRec* AFM_FontInfo;

enum AFM_Stream_Status : int32_t {
    AFM_STREAM_STATUS_NORMAL = 0,
    AFM_STREAM_STATUS_EOC = 1,  // a ';' was met
    AFM_STREAM_STATUS_EOL = 2,
    AFM_STREAM_STATUS_EOF = 3,
};

struct AFM_StreamRec {
    const uint8_t* cursor;
    const uint8_t* base;
    const uint8_t* limit;
    AFM_Stream_Status status;
};
typedef AFM_StreamRec* AFM_Stream;

// Maps a glyph name (not NUL-terminated) to a glyph index.
typedef uint32_t (*AFM_GetIndexFunc)(const char* name, size_t len, void* user_data);

struct AFM_ParserRec {
    GH_Memory memory;
    AFM_Stream stream;
    AFM_FontInfo FontInfo;  // set by the caller before parsing
    AFM_GetIndexFunc get_index;
    void* user_data;
};
typedef AFM_ParserRec* AFM_Parser;

struct AFM_Parser_Funcs {
    GH_Error (*init)(AFM_Parser parser, GH_Memory memory, const uint8_t* base,
                     const uint8_t* limit);
    void (*done)(AFM_Parser parser);
    GH_Error (*parse)(AFM_Parser parser);
};

// ---------------------------------------------------------------------------------------------
// The module's interface record. The Type 1 slots are filled by the Type 1 support units.

struct T1_Builder_FuncsRec;
struct T1_Decoder_FuncsRec;
struct T1_CMap_ClassesRec;

struct PSAux_Interface {
    const PS_Table_Funcs* ps_table_funcs;
    const PS_Parser_Funcs* ps_parser_funcs;
    const T1_Builder_FuncsRec* t1_builder_funcs;
    const T1_Decoder_FuncsRec* t1_decoder_funcs;
    void (*t1_decrypt)(uint8_t* buffer, ptrdiff_t length, uint16_t seed);
    const T1_CMap_ClassesRec* t1_cmap_classes;
    const AFM_Parser_Funcs* afm_parser_funcs;
};

extern "C" {
extern GLYPHANE_EXPORT const GH_Module_Class psaux_module_class;
extern GLYPHANE_EXPORT const PSAux_Interface psaux_interface;
}

extern const PS_Parser_Funcs ps_parser_funcs;
extern const PS_Table_Funcs ps_table_funcs;
extern const AFM_Parser_Funcs afm_parser_funcs;

// Parser functions (the slots of ps_parser_funcs).
void ps_parser_init(PS_Parser parser, uint8_t* base, uint8_t* limit, GH_Memory memory) noexcept;
void ps_parser_done(PS_Parser parser) noexcept;
void ps_parser_skip_spaces(PS_Parser parser) noexcept;
void ps_parser_skip_PS_token(PS_Parser parser) noexcept;
int32_t ps_parser_to_int(PS_Parser parser) noexcept;
GH_Fixed ps_parser_to_fixed(PS_Parser parser, int32_t power_ten) noexcept;
GH_Error ps_parser_to_bytes(PS_Parser parser, uint8_t* bytes, size_t max_bytes, size_t* pnum_bytes,
                            bool delimiters) noexcept;
int32_t ps_parser_to_coord_array(PS_Parser parser, int32_t max_coords, int16_t* coords) noexcept;
int32_t ps_parser_to_fixed_array(PS_Parser parser, int32_t max_values, GH_Fixed* values,
                                 int32_t power_ten) noexcept;
void ps_parser_to_token(PS_Parser parser, T1_Token token) noexcept;
void ps_parser_to_token_array(PS_Parser parser, T1_Token tokens, uint32_t max_tokens,
                              int32_t* pnum_tokens) noexcept;
GH_Error ps_parser_load_field(PS_Parser parser, T1_Field field, void** objects,
                              uint32_t max_objects, uint32_t* pflags) noexcept;
GH_Error ps_parser_load_field_table(PS_Parser parser, T1_Field field, void** objects,
                                    uint32_t max_objects, uint32_t* pflags) noexcept;

// PS table functions (the slots of ps_table_funcs).
GH_Error ps_table_new(PS_Table table, int32_t count, GH_Memory memory) noexcept;
void ps_table_done(PS_Table table) noexcept;
GH_Error ps_table_add(PS_Table table, int32_t index, const void* object, ptrdiff_t length) noexcept;
void ps_table_release(PS_Table table) noexcept;

// AFM parser functions (the slots of afm_parser_funcs).
GH_Error afm_parser_init(AFM_Parser parser, GH_Memory memory, const uint8_t* base,
                         const uint8_t* limit) noexcept;
void afm_parser_done(AFM_Parser parser) noexcept;
GH_Error afm_parser_parse(AFM_Parser parser) noexcept;
