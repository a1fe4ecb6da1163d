/* glyphane: font engine. Opens font files as faces, maps characters to glyphs, loads glyph
 * outlines or bitmaps at a size and renders outlines into bitmaps.
 *
 * Conventions: every fallible function returns a GH_Error (0 on success). Coordinates are
 * 26.6 fixed point (pixels) or font units; scales, matrices and angles are 16.16. Objects are
 * created and released through the library; a record whose memory the caller owns is left
 * zeroed by its release function. */
#ifndef GLYPHANE_H
#define GLYPHANE_H

#include <stddef.h>
#include <stdint.h>

#include "glyphane_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Basic types                                                                                */

typedef int GH_Error;     /* 0 on success, see the GH_Err_ values */
typedef int32_t GH_Fixed; /* 16.16 */
typedef int32_t GH_Pos;   /* 26.6 or font units */
typedef int32_t GH_F26Dot6;
typedef int16_t GH_F2Dot14;
typedef int32_t GH_Angle; /* 16.16 degrees */
typedef uint32_t GH_Tag;  /* four characters, the first one in the most significant byte */

#define GH_MAKE_TAG(a, b, c, d)                                                 \
    ((GH_Tag)(((uint32_t)(uint8_t)(a) << 24) | ((uint32_t)(uint8_t)(b) << 16) | \
              ((uint32_t)(uint8_t)(c) << 8) | (uint32_t)(uint8_t)(d)))

typedef struct GH_Vector_ {
    GH_Pos x;
    GH_Pos y;
} GH_Vector;

/* Maps (x, y) to (xx*x + xy*y, yx*x + yy*y); entries are 16.16. */
typedef struct GH_Matrix_ {
    GH_Fixed xx, xy;
    GH_Fixed yx, yy;
} GH_Matrix;

typedef struct GH_BBox_ {
    GH_Pos x_min, y_min;
    GH_Pos x_max, y_max;
} GH_BBox;

/* Client data with a finalizer called with the owning object when it is destroyed. */
typedef void (*GH_Generic_Finalizer)(void* object);
typedef struct GH_Generic_ {
    void* data;
    GH_Generic_Finalizer finalizer;
} GH_Generic;

/* ------------------------------------------------------------------------------------------ */
/* Error codes                                                                                */

#define GH_Err_Ok 0x00
#define GH_Err_Cannot_Open_Resource 0x01
#define GH_Err_Unknown_File_Format 0x02
#define GH_Err_Invalid_File_Format 0x03
#define GH_Err_Invalid_Version 0x04
#define GH_Err_Lower_Module_Version 0x05
#define GH_Err_Invalid_Argument 0x06
#define GH_Err_Unimplemented_Feature 0x07
#define GH_Err_Invalid_Table 0x08
#define GH_Err_Invalid_Offset 0x09
#define GH_Err_Array_Too_Large 0x0A
#define GH_Err_Missing_Module 0x0B
#define GH_Err_Missing_Property 0x0C
#define GH_Err_Invalid_Glyph_Index 0x10
#define GH_Err_Invalid_Glyph_Format 0x12
#define GH_Err_Cannot_Render_Glyph 0x13
#define GH_Err_Invalid_Outline 0x14
#define GH_Err_Invalid_Composite 0x15
#define GH_Err_Too_Many_Hints 0x16
#define GH_Err_Invalid_Pixel_Size 0x17
#define GH_Err_Invalid_Handle 0x20
#define GH_Err_Invalid_Library_Handle 0x21
#define GH_Err_Invalid_Driver_Handle 0x22
#define GH_Err_Invalid_Face_Handle 0x23
#define GH_Err_Invalid_Size_Handle 0x24
#define GH_Err_Invalid_Slot_Handle 0x25
#define GH_Err_Invalid_CharMap_Handle 0x26
#define GH_Err_Invalid_Cache_Handle 0x27
#define GH_Err_Invalid_Stream_Handle 0x28
#define GH_Err_Too_Many_Drivers 0x30
#define GH_Err_Out_Of_Memory 0x40
#define GH_Err_Cannot_Open_Stream 0x51
#define GH_Err_Invalid_Stream_Skip 0x53
#define GH_Err_Invalid_Stream_Operation 0x55
#define GH_Err_Raster_Uninitialized 0x60
#define GH_Err_Raster_Overflow 0x62
#define GH_Err_Raster_Negative_Height 0x63
#define GH_Err_Too_Many_Caches 0x70
#define GH_Err_Invalid_Opcode 0x80
#define GH_Err_Too_Few_Arguments 0x81
#define GH_Err_Stack_Overflow 0x82
#define GH_Err_Code_Overflow 0x83
#define GH_Err_Bad_Argument 0x84
#define GH_Err_Divide_By_Zero 0x85
#define GH_Err_Invalid_Reference 0x86
#define GH_Err_Debug_OpCode 0x87
#define GH_Err_ENDF_In_Exec_Stream 0x88
#define GH_Err_Nested_DEFS 0x89
#define GH_Err_Invalid_CodeRange 0x8A
#define GH_Err_Execution_Too_Long 0x8B
#define GH_Err_Too_Many_Function_Defs 0x8C
#define GH_Err_Too_Many_Instruction_Defs 0x8D
#define GH_Err_Table_Missing 0x8E
#define GH_Err_Horiz_Header_Missing 0x8F
#define GH_Err_Locations_Missing 0x90
#define GH_Err_Name_Table_Missing 0x91
#define GH_Err_Hmtx_Table_Missing 0x93
#define GH_Err_Invalid_PPem 0x97
#define GH_Err_Could_Not_Find_Context 0x99
#define GH_Err_Syntax_Error 0xA0
#define GH_Err_Stack_Underflow 0xA1
#define GH_Err_Ignore 0xA2
#define GH_Err_No_Unicode_Glyph_Name 0xA3
#define GH_Err_Missing_Startfont_Field 0xB0
#define GH_Err_Missing_Font_Field 0xB1
#define GH_Err_Missing_Size_Field 0xB2
#define GH_Err_Missing_Fontboundingbox_Field 0xB3
#define GH_Err_Missing_Chars_Field 0xB4
#define GH_Err_Missing_Startchar_Field 0xB5
#define GH_Err_Missing_Encoding_Field 0xB6
#define GH_Err_Missing_Bbx_Field 0xB7
#define GH_Err_Bbx_Too_Big 0xB8
#define GH_Err_Corrupted_Font_Header 0xB9
#define GH_Err_Corrupted_Font_Glyphs 0xBA

/* ------------------------------------------------------------------------------------------ */
/* Object handles                                                                             */

typedef struct GH_MemoryRec_* GH_Memory;
typedef struct GH_LibraryRec_* GH_Library;
typedef struct GH_ModuleRec_* GH_Module;
typedef struct GH_DriverRec_* GH_Driver;
typedef struct GH_RendererRec_* GH_Renderer;
typedef struct GH_StreamRec_* GH_Stream;
typedef struct GH_FaceRec_* GH_Face;
typedef struct GH_Face_InternalRec_* GH_Face_Internal;
typedef struct GH_SizeRec_* GH_Size;
typedef struct GH_Size_InternalRec_* GH_Size_Internal;
typedef struct GH_GlyphSlotRec_* GH_GlyphSlot;
typedef struct GH_Slot_InternalRec_* GH_Slot_Internal;
typedef struct GH_CharmapRec_* GH_Charmap;
typedef struct GH_CMapRec_* GH_CMap;
typedef struct GH_GlyphLoaderRec_* GH_GlyphLoader;
typedef struct GH_SubGlyphRec_* GH_SubGlyph;
typedef struct GH_ListRec_* GH_List;
typedef struct GH_ListNodeRec_* GH_ListNode;
typedef struct GH_RasterRec_* GH_Raster;
typedef struct GH_Size_RequestRec_* GH_Size_Request;
typedef struct GH_Incremental_InterfaceRec_* GH_Incremental_Interface;

/* ------------------------------------------------------------------------------------------ */
/* Memory                                                                                     */

/* Returns a block of at least size bytes, or null. */
typedef void* (*GH_Alloc_Func)(GH_Memory memory, size_t size);
typedef void (*GH_Free_Func)(GH_Memory memory, void* block);
/* Resizes block from cur_size to new_size bytes; null on failure (the old block is kept). */
typedef void* (*GH_Realloc_Func)(GH_Memory memory, size_t cur_size, size_t new_size, void* block);

/* Allocator through which every allocation of the engine goes; the client owns it. */
typedef struct GH_MemoryRec_ {
    void* user;
    GH_Alloc_Func alloc;
    GH_Free_Func free;
    GH_Realloc_Func realloc;
} GH_MemoryRec;

/* ------------------------------------------------------------------------------------------ */
/* Lists                                                                                      */

typedef struct GH_ListNodeRec_ {
    GH_ListNode prev;
    GH_ListNode next;
    void* data;
} GH_ListNodeRec;

typedef struct GH_ListRec_ {
    GH_ListNode head;
    GH_ListNode tail;
} GH_ListRec;

/* Iterator of GH_List_Iterate: a non-zero result stops the walk. */
typedef GH_Error (*GH_List_Iterator)(GH_ListNode node, void* user);
/* Destructor of GH_List_Finalize, called with each node's data. */
typedef void (*GH_List_Destructor)(GH_Memory memory, void* data, void* user);

/* ------------------------------------------------------------------------------------------ */
/* Streams                                                                                    */

typedef union GH_StreamDesc_ {
    intptr_t value;
    void* pointer;
} GH_StreamDesc;

/* Reads up to count bytes at offset into buffer and returns the count read; with count 0 it
 * is a seek request to offset and returns 0 on success. */
typedef uint32_t (*GH_Stream_IoFunc)(GH_Stream stream, uint32_t offset, uint8_t* buffer,
                                     uint32_t count);
typedef void (*GH_Stream_CloseFunc)(GH_Stream stream);

typedef struct GH_StreamRec_ {
    uint8_t* base; /* memory streams: the data; callback streams: the current frame block */
    uint32_t size; /* total bytes */
    uint32_t pos;  /* current position */
    GH_StreamDesc descriptor;
    GH_StreamDesc pathname;
    GH_Stream_IoFunc read; /* null for memory streams */
    GH_Stream_CloseFunc close;
    GH_Memory memory;
    uint8_t* cursor; /* next byte of the current frame */
    uint8_t* limit;  /* end of the current frame */
} GH_StreamRec;

/* One entry of a field-descriptor table read by GH_Stream_ReadFields; op 0 ends the table. */
typedef struct GH_Frame_Field_ {
    uint8_t op;
    uint8_t size;    /* width of the target field, or length of a byte run */
    uint16_t offset; /* offset of the target field; frame length for GH_FRAME_OP_START */
} GH_Frame_Field;

typedef enum GH_Frame_Op_ {
    GH_FRAME_OP_END = 0,
    GH_FRAME_OP_START = 4,
    GH_FRAME_OP_BYTE = 8,
    GH_FRAME_OP_CHAR = 9,
    GH_FRAME_OP_USHORT_BE = 12,
    GH_FRAME_OP_SHORT_BE = 13,
    GH_FRAME_OP_USHORT_LE = 14,
    GH_FRAME_OP_SHORT_LE = 15,
    GH_FRAME_OP_ULONG_BE = 16,
    GH_FRAME_OP_LONG_BE = 17,
    GH_FRAME_OP_ULONG_LE = 18,
    GH_FRAME_OP_LONG_LE = 19,
    GH_FRAME_OP_UOFF3_BE = 20,
    GH_FRAME_OP_OFF3_BE = 21,
    GH_FRAME_OP_UOFF3_LE = 22,
    GH_FRAME_OP_OFF3_LE = 23,
    GH_FRAME_OP_BYTES = 24,
    GH_FRAME_OP_SKIP = 25
} GH_Frame_Op;

/* ------------------------------------------------------------------------------------------ */
/* Outlines and bitmaps                                                                       */

#define GH_CURVE_TAG(flag) ((flag)&3)
#define GH_CURVE_TAG_ON 1
#define GH_CURVE_TAG_CONIC 0
#define GH_CURVE_TAG_CUBIC 2

#define GH_OUTLINE_NONE 0x0
#define GH_OUTLINE_OWNER 0x1
#define GH_OUTLINE_EVEN_ODD_FILL 0x2
#define GH_OUTLINE_REVERSE_FILL 0x4
#define GH_OUTLINE_IGNORE_DROPOUTS 0x8
#define GH_OUTLINE_SMART_DROPOUTS 0x10
#define GH_OUTLINE_INCLUDE_STUBS 0x20
#define GH_OUTLINE_HIGH_PRECISION 0x100
#define GH_OUTLINE_SINGLE_PASS 0x200

typedef struct GH_Outline_ {
    int16_t n_contours;
    int16_t n_points;
    GH_Vector* points;
    uint8_t* tags;
    int16_t* contours; /* index of the last point of each contour */
    int flags;
} GH_Outline;

typedef int (*GH_Outline_MoveToFunc)(const GH_Vector* to, void* user);
typedef int (*GH_Outline_LineToFunc)(const GH_Vector* to, void* user);
typedef int (*GH_Outline_ConicToFunc)(const GH_Vector* control, const GH_Vector* to, void* user);
typedef int (*GH_Outline_CubicToFunc)(const GH_Vector* control1, const GH_Vector* control2,
                                      const GH_Vector* to, void* user);

/* Callbacks of GH_Outline_Decompose; points arrive as (x << shift) - delta. */
typedef struct GH_Outline_Funcs_ {
    GH_Outline_MoveToFunc move_to;
    GH_Outline_LineToFunc line_to;
    GH_Outline_ConicToFunc conic_to;
    GH_Outline_CubicToFunc cubic_to;
    int32_t shift;
    GH_Pos delta;
} GH_Outline_Funcs;

typedef enum GH_Orientation_ {
    GH_ORIENTATION_FILL_RIGHT = 0, /* outer contours clockwise (TrueType) */
    GH_ORIENTATION_FILL_LEFT = 1,  /* outer contours counter-clockwise (PostScript) */
    GH_ORIENTATION_NONE = 2
} GH_Orientation;

typedef enum GH_Pixel_Mode_ {
    GH_PIXEL_MODE_NONE = 0,
    GH_PIXEL_MODE_MONO = 1,
    GH_PIXEL_MODE_GRAY = 2,
    GH_PIXEL_MODE_GRAY2 = 3,
    GH_PIXEL_MODE_GRAY4 = 4,
    GH_PIXEL_MODE_LCD = 5,
    GH_PIXEL_MODE_LCD_V = 6
} GH_Pixel_Mode;

typedef struct GH_Bitmap_ {
    int rows;
    int width;
    int pitch; /* bytes per row; negative when rows are stored bottom-up */
    uint8_t* buffer;
    int16_t num_grays;
    uint8_t pixel_mode;
    uint8_t palette_mode;
    void* palette;
} GH_Bitmap;

typedef uint32_t GH_Glyph_Format;
#define GH_GLYPH_FORMAT_NONE ((GH_Glyph_Format)0)
#define GH_GLYPH_FORMAT_COMPOSITE GH_MAKE_TAG('c', 'o', 'm', 'p')
#define GH_GLYPH_FORMAT_BITMAP GH_MAKE_TAG('b', 'i', 't', 's')
#define GH_GLYPH_FORMAT_OUTLINE GH_MAKE_TAG('o', 'u', 't', 'l')

/* ------------------------------------------------------------------------------------------ */
/* Rasterizers                                                                                */

typedef struct GH_Span_ {
    int16_t x;
    uint16_t len;
    uint8_t coverage;
} GH_Span;

typedef void (*GH_Raster_Span_Func)(int y, int count, const GH_Span* spans, void* user);
typedef int (*GH_Raster_BitTest_Func)(int y, int x, void* user);
typedef void (*GH_Raster_BitSet_Func)(int y, int x, void* user);

#define GH_RASTER_FLAG_DEFAULT 0x0
#define GH_RASTER_FLAG_AA 0x1
#define GH_RASTER_FLAG_DIRECT 0x2
#define GH_RASTER_FLAG_CLIP 0x4

typedef struct GH_Raster_Params_ {
    const GH_Bitmap* target;
    const void* source; /* the GH_Outline */
    int flags;
    GH_Raster_Span_Func gray_spans;
    GH_Raster_Span_Func black_spans; /* not read */
    GH_Raster_BitTest_Func bit_test; /* not read */
    GH_Raster_BitSet_Func bit_set;   /* not read */
    void* user;
    GH_BBox clip_box; /* whole pixels, read with DIRECT and CLIP */
} GH_Raster_Params;

typedef GH_Error (*GH_Raster_NewFunc)(GH_Memory memory, GH_Raster* raster);
typedef void (*GH_Raster_DoneFunc)(GH_Raster raster);
typedef void (*GH_Raster_ResetFunc)(GH_Raster raster, uint8_t* pool_base, size_t pool_size);
typedef GH_Error (*GH_Raster_SetModeFunc)(GH_Raster raster, uint32_t mode, void* args);
typedef GH_Error (*GH_Raster_RenderFunc)(GH_Raster raster, const GH_Raster_Params* params);

typedef struct GH_Raster_Class_ {
    GH_Glyph_Format glyph_format;
    GH_Raster_NewFunc raster_new;
    GH_Raster_ResetFunc raster_reset;
    GH_Raster_SetModeFunc raster_set_mode;
    GH_Raster_RenderFunc raster_render;
    GH_Raster_DoneFunc raster_done;
} GH_Raster_Class;

typedef enum GH_Render_Mode_ {
    GH_RENDER_MODE_NORMAL = 0,
    GH_RENDER_MODE_LIGHT = 1,
    GH_RENDER_MODE_MONO = 2,
    GH_RENDER_MODE_LCD = 3,
    GH_RENDER_MODE_LCD_V = 4,
    GH_RENDER_MODE_MAX = 5
} GH_Render_Mode;

/* ------------------------------------------------------------------------------------------ */
/* Faces, sizes, glyph slots and charmaps                                                     */

typedef uint32_t GH_Encoding;
#define GH_ENCODING_NONE ((GH_Encoding)0)
#define GH_ENCODING_MS_SYMBOL GH_MAKE_TAG('s', 'y', 'm', 'b')
#define GH_ENCODING_UNICODE GH_MAKE_TAG('u', 'n', 'i', 'c')
#define GH_ENCODING_SJIS GH_MAKE_TAG('s', 'j', 'i', 's')
#define GH_ENCODING_GB2312 GH_MAKE_TAG('g', 'b', ' ', ' ')
#define GH_ENCODING_BIG5 GH_MAKE_TAG('b', 'i', 'g', '5')
#define GH_ENCODING_WANSUNG GH_MAKE_TAG('w', 'a', 'n', 's')
#define GH_ENCODING_JOHAB GH_MAKE_TAG('j', 'o', 'h', 'a')
#define GH_ENCODING_ADOBE_STANDARD GH_MAKE_TAG('A', 'D', 'O', 'B')
#define GH_ENCODING_ADOBE_EXPERT GH_MAKE_TAG('A', 'D', 'B', 'E')
#define GH_ENCODING_ADOBE_CUSTOM GH_MAKE_TAG('A', 'D', 'B', 'C')
#define GH_ENCODING_ADOBE_LATIN_1 GH_MAKE_TAG('l', 'a', 't', '1')
#define GH_ENCODING_OLD_LATIN_2 GH_MAKE_TAG('l', 'a', 't', '2')
#define GH_ENCODING_APPLE_ROMAN GH_MAKE_TAG('a', 'r', 'm', 'n')

#define GH_FACE_FLAG_SCALABLE 0x1
#define GH_FACE_FLAG_FIXED_SIZES 0x2
#define GH_FACE_FLAG_FIXED_WIDTH 0x4
#define GH_FACE_FLAG_SFNT 0x8
#define GH_FACE_FLAG_HORIZONTAL 0x10
#define GH_FACE_FLAG_VERTICAL 0x20
#define GH_FACE_FLAG_KERNING 0x40
#define GH_FACE_FLAG_FAST_GLYPHS 0x80
#define GH_FACE_FLAG_MULTIPLE_MASTERS 0x100
#define GH_FACE_FLAG_GLYPH_NAMES 0x200
#define GH_FACE_FLAG_EXTERNAL_STREAM 0x400
#define GH_FACE_FLAG_HINTER 0x800
#define GH_FACE_FLAG_CID_KEYED 0x1000
#define GH_FACE_FLAG_TRICKY 0x2000

#define GH_STYLE_FLAG_ITALIC 0x1
#define GH_STYLE_FLAG_BOLD 0x2

/* One fixed-size strike. */
typedef struct GH_Bitmap_Size_ {
    int16_t height;
    int16_t width;
    GH_Pos size;
    GH_Pos x_ppem;
    GH_Pos y_ppem;
} GH_Bitmap_Size;

typedef struct GH_CharmapRec_ {
    GH_Face face;
    GH_Encoding encoding;
    uint16_t platform_id;
    uint16_t encoding_id;
} GH_CharmapRec;

typedef struct GH_FaceRec_ {
    int32_t num_faces;
    int32_t face_index;
    int32_t face_flags;
    int32_t style_flags;
    int32_t num_glyphs;
    char* family_name;
    char* style_name;
    int32_t num_fixed_sizes;
    GH_Bitmap_Size* available_sizes;
    int32_t num_charmaps;
    GH_Charmap* charmaps;
    GH_Generic generic;
    GH_BBox bbox; /* font units */
    uint16_t units_per_EM;
    int16_t ascender;
    int16_t descender;
    int16_t height;
    int16_t max_advance_width;
    int16_t max_advance_height;
    int16_t underline_position;
    int16_t underline_thickness;
    GH_GlyphSlot glyph;
    GH_Size size;
    GH_Charmap charmap;
    GH_Driver driver;
    GH_Memory memory;
    GH_Stream stream;
    GH_ListRec sizes_list;
    GH_Generic autohint;
    GH_Face_Internal internal;
} GH_FaceRec;

typedef struct GH_Size_Metrics_ {
    uint16_t x_ppem;
    uint16_t y_ppem;
    GH_Fixed x_scale;
    GH_Fixed y_scale;
    GH_Pos ascender;
    GH_Pos descender;
    GH_Pos height;
    GH_Pos max_advance;
} GH_Size_Metrics;

typedef struct GH_SizeRec_ {
    GH_Face face;
    GH_Generic generic;
    GH_Size_Metrics metrics;
    GH_Size_Internal internal; /* driver or hinter block, freed with the size */
} GH_SizeRec;

typedef enum GH_Size_Request_Type_ {
    GH_SIZE_REQUEST_TYPE_NOMINAL = 0,
    GH_SIZE_REQUEST_TYPE_REAL_DIM = 1,
    GH_SIZE_REQUEST_TYPE_BBOX = 2,
    GH_SIZE_REQUEST_TYPE_CELL = 3,
    GH_SIZE_REQUEST_TYPE_SCALES = 4
} GH_Size_Request_Type;

typedef struct GH_Size_RequestRec_ {
    GH_Size_Request_Type type;
    int32_t width; /* 26.6, or a 16.16 scale for the scales type; 0 = same as the other */
    int32_t height;
    uint32_t hori_resolution; /* dpi; 0 = the size is already in pixels */
    uint32_t vert_resolution;
} GH_Size_RequestRec;

typedef struct GH_Glyph_Metrics_ {
    GH_Pos width;
    GH_Pos height;
    GH_Pos hori_bearing_x;
    GH_Pos hori_bearing_y;
    GH_Pos hori_advance;
    GH_Pos vert_bearing_x;
    GH_Pos vert_bearing_y;
    GH_Pos vert_advance;
} GH_Glyph_Metrics;

typedef struct GH_SubGlyphRec_ {
    int32_t index;
    uint16_t flags;
    int32_t argument1;
    int32_t argument2;
    GH_Matrix transform;
} GH_SubGlyphRec;

#define GH_SUBGLYPH_FLAG_ARGS_ARE_WORDS 0x1
#define GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES 0x2
#define GH_SUBGLYPH_FLAG_ROUND_XY_TO_GRID 0x4
#define GH_SUBGLYPH_FLAG_SCALE 0x8
#define GH_SUBGLYPH_FLAG_XY_SCALE 0x40
#define GH_SUBGLYPH_FLAG_2X2 0x80
#define GH_SUBGLYPH_FLAG_USE_MY_METRICS 0x200

typedef struct GH_GlyphSlotRec_ {
    GH_Library library;
    GH_Face face;
    GH_GlyphSlot next;
    GH_Generic generic;
    GH_Glyph_Metrics metrics;
    GH_Fixed linear_hori_advance;
    GH_Fixed linear_vert_advance;
    GH_Vector advance;
    GH_Glyph_Format format;
    GH_Bitmap bitmap;
    int32_t bitmap_left;
    int32_t bitmap_top;
    GH_Outline outline;
    uint32_t num_subglyphs;
    GH_SubGlyph subglyphs;
    void* control_data;
    int32_t control_len;
    GH_Pos lsb_delta;
    GH_Pos rsb_delta;
    void* other;
    GH_Slot_Internal internal;
} GH_GlyphSlotRec;

/* Load flags. */
#define GH_LOAD_DEFAULT 0x0
#define GH_LOAD_NO_SCALE 0x1
#define GH_LOAD_NO_HINTING 0x2
#define GH_LOAD_RENDER 0x4
#define GH_LOAD_NO_BITMAP 0x8
#define GH_LOAD_VERTICAL_LAYOUT 0x10
#define GH_LOAD_FORCE_AUTOHINT 0x20
#define GH_LOAD_CROP_BITMAP 0x40
#define GH_LOAD_PEDANTIC 0x80
#define GH_LOAD_ADVANCE_ONLY 0x100
#define GH_LOAD_IGNORE_GLOBAL_ADVANCE_WIDTH 0x200
#define GH_LOAD_NO_RECURSE 0x400
#define GH_LOAD_IGNORE_TRANSFORM 0x800
#define GH_LOAD_MONOCHROME 0x1000
#define GH_LOAD_LINEAR_DESIGN 0x2000
#define GH_LOAD_SBITS_ONLY 0x4000
#define GH_LOAD_NO_AUTOHINT 0x8000
#define GH_LOAD_TARGET_(mode) (((uint32_t)(mode)&15) << 16)
#define GH_LOAD_TARGET_MODE(flags) ((GH_Render_Mode)(((flags) >> 16) & 15))
#define GH_LOAD_TARGET_NORMAL GH_LOAD_TARGET_(GH_RENDER_MODE_NORMAL)
#define GH_LOAD_TARGET_LIGHT GH_LOAD_TARGET_(GH_RENDER_MODE_LIGHT)
#define GH_LOAD_TARGET_MONO GH_LOAD_TARGET_(GH_RENDER_MODE_MONO)
#define GH_LOAD_TARGET_LCD GH_LOAD_TARGET_(GH_RENDER_MODE_LCD)
#define GH_LOAD_TARGET_LCD_V GH_LOAD_TARGET_(GH_RENDER_MODE_LCD_V)

#define GH_ADVANCE_FLAG_FAST_ONLY 0x20000000

typedef enum GH_Kerning_Mode_ {
    GH_KERNING_DEFAULT = 0,
    GH_KERNING_UNFITTED = 1,
    GH_KERNING_UNSCALED = 2
} GH_Kerning_Mode;

/* Open arguments. */
#define GH_OPEN_MEMORY 0x1
#define GH_OPEN_STREAM 0x2
#define GH_OPEN_PATHNAME 0x4
#define GH_OPEN_DRIVER 0x8
#define GH_OPEN_PARAMS 0x10

typedef struct GH_Parameter_ {
    uint32_t tag;
    void* data;
} GH_Parameter;

#define GH_PARAM_TAG_INCREMENTAL GH_MAKE_TAG('i', 'n', 'c', 'r')
#define GH_PARAM_TAG_IGNORE_PREFERRED_FAMILY GH_MAKE_TAG('i', 'g', 'p', 'f')
#define GH_PARAM_TAG_IGNORE_PREFERRED_SUBFAMILY GH_MAKE_TAG('i', 'g', 'p', 's')

typedef struct GH_Open_Args_ {
    uint32_t flags;
    const uint8_t* memory_base;
    ptrdiff_t memory_size;
    const char* pathname;
    GH_Stream stream;
    GH_Module driver;
    int32_t num_params;
    GH_Parameter* params;
} GH_Open_Args;

/* Glyph data supplied by a client instead of the font file. */
typedef struct GH_Data_ {
    const uint8_t* pointer;
    int32_t length;
} GH_Data;

typedef struct GH_Incremental_Metrics_ {
    GH_Pos bearing_x;
    GH_Pos bearing_y;
    GH_Pos advance;
    GH_Pos advance_v;
} GH_Incremental_Metrics;

typedef struct GH_Incremental_FuncsRec_ {
    GH_Error (*get_glyph_data)(void* object, uint32_t glyph_index, GH_Data* data);
    void (*free_glyph_data)(void* object, GH_Data* data);
    GH_Error (*get_glyph_metrics)(void* object, uint32_t glyph_index, int vertical,
                                  GH_Incremental_Metrics* metrics);
} GH_Incremental_FuncsRec;

typedef struct GH_Incremental_InterfaceRec_ {
    const GH_Incremental_FuncsRec* funcs;
    void* object;
} GH_Incremental_InterfaceRec;

/* ------------------------------------------------------------------------------------------ */
/* Glyph objects: standalone copies of a slot's image, outline or bitmap                      */

typedef struct GH_GlyphRec_* GH_Glyph;
typedef struct GH_Glyph_Class_ GH_Glyph_Class;

typedef GH_Error (*GH_Glyph_InitFunc)(GH_Glyph glyph, GH_GlyphSlot slot);
typedef void (*GH_Glyph_DoneFunc)(GH_Glyph glyph);
typedef GH_Error (*GH_Glyph_CopyFunc)(GH_Glyph source, GH_Glyph target);
typedef void (*GH_Glyph_TransformFunc)(GH_Glyph glyph, const GH_Matrix* matrix,
                                       const GH_Vector* delta);
typedef void (*GH_Glyph_GetBBoxFunc)(GH_Glyph glyph, GH_BBox* abbox);
typedef GH_Error (*GH_Glyph_PrepareFunc)(GH_Glyph glyph, GH_GlyphSlot slot);

/* The functions of one kind of glyph object. glyph_size is the object's size in bytes. */
struct GH_Glyph_Class_ {
    int32_t glyph_size;
    GH_Glyph_Format glyph_format;
    GH_Glyph_InitFunc glyph_init;
    GH_Glyph_DoneFunc glyph_done;
    GH_Glyph_CopyFunc glyph_copy;
    GH_Glyph_TransformFunc glyph_transform;
    GH_Glyph_GetBBoxFunc glyph_bbox;
    GH_Glyph_PrepareFunc glyph_prepare;
};

/* Every glyph object begins with this record; advance is in 16.16 pixels. */
typedef struct GH_GlyphRec_ {
    GH_Library library;
    const GH_Glyph_Class* clazz;
    GH_Glyph_Format format;
    GH_Vector advance;
} GH_GlyphRec;

/* An outline glyph owns its outline. */
typedef struct GH_OutlineGlyphRec_ {
    GH_GlyphRec root;
    GH_Outline outline;
} GH_OutlineGlyphRec;
typedef GH_OutlineGlyphRec* GH_OutlineGlyph;

/* A bitmap glyph owns its bitmap; left and top are in pixels from the origin. */
typedef struct GH_BitmapGlyphRec_ {
    GH_GlyphRec root;
    int32_t left;
    int32_t top;
    GH_Bitmap bitmap;
} GH_BitmapGlyphRec;
typedef GH_BitmapGlyphRec* GH_BitmapGlyph;

/* Modes of GH_Glyph_Get_CBox. */
typedef enum GH_Glyph_BBox_Mode_ {
    GH_GLYPH_BBOX_UNSCALED = 0, /* the box as the class computes it */
    GH_GLYPH_BBOX_SUBPIXELS = 0,
    GH_GLYPH_BBOX_GRIDFIT = 1,  /* 26.6, edges on whole pixels */
    GH_GLYPH_BBOX_TRUNCATE = 2, /* whole pixels, truncated */
    GH_GLYPH_BBOX_PIXELS = 3    /* whole pixels, grid-fitted */
} GH_Glyph_BBox_Mode;

/* ------------------------------------------------------------------------------------------ */
/* Module classes                                                                             */

#define GH_MODULE_FONT_DRIVER 0x1
#define GH_MODULE_RENDERER 0x2
#define GH_MODULE_HINTER 0x4
#define GH_MODULE_STYLER 0x8
#define GH_MODULE_DRIVER_SCALABLE 0x100
#define GH_MODULE_DRIVER_NO_OUTLINES 0x200
#define GH_MODULE_DRIVER_HAS_HINTER 0x400

typedef const void* GH_Module_Interface;
typedef GH_Error (*GH_Module_Constructor)(GH_Module module);
typedef void (*GH_Module_Destructor)(GH_Module module);
/* Returns the module's service record for an identifier, or null. */
typedef GH_Module_Interface (*GH_Module_Requester)(GH_Module module, const char* service_id);

typedef struct GH_Module_Class_ {
    uint32_t module_flags;
    int32_t module_size;
    const char* module_name;
    GH_Fixed module_version;
    GH_Fixed module_requires;
    const void* module_interface;
    GH_Module_Constructor module_init;
    GH_Module_Destructor module_done;
    GH_Module_Requester get_interface;
} GH_Module_Class;

typedef struct GH_Driver_Class_ {
    GH_Module_Class root;
    int32_t face_object_size;
    int32_t size_object_size;
    int32_t slot_object_size;
    GH_Error (*init_face)(GH_Stream stream, GH_Face face, int32_t face_index, int32_t num_params,
                          GH_Parameter* params);
    void (*done_face)(GH_Face face);
    GH_Error (*init_size)(GH_Size size);
    void (*done_size)(GH_Size size);
    GH_Error (*init_slot)(GH_GlyphSlot slot);
    void (*done_slot)(GH_GlyphSlot slot);
    GH_Error (*set_char_sizes)(GH_Size size, GH_F26Dot6 char_width, GH_F26Dot6 char_height,
                               uint32_t hori_resolution, uint32_t vert_resolution);
    GH_Error (*set_pixel_sizes)(GH_Size size, uint32_t pixel_width, uint32_t pixel_height);
    GH_Error (*load_glyph)(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                           uint32_t load_flags);
    GH_Error (*get_kerning)(GH_Face face, uint32_t left_glyph, uint32_t right_glyph,
                            GH_Vector* kerning);
    GH_Error (*attach_file)(GH_Face face, GH_Stream stream);
    GH_Error (*get_advances)(GH_Face face, uint32_t first, uint32_t count, uint32_t load_flags,
                             GH_Fixed* advances);
    GH_Error (*request_size)(GH_Size size, GH_Size_Request request);
    GH_Error (*select_size)(GH_Size size, uint32_t strike_index);
} GH_Driver_Class;

typedef GH_Error (*GH_Renderer_RenderFunc)(GH_Renderer renderer, GH_GlyphSlot slot, uint32_t mode,
                                           const GH_Vector* origin);
typedef GH_Error (*GH_Renderer_TransformFunc)(GH_Renderer renderer, GH_GlyphSlot slot,
                                              const GH_Matrix* matrix, const GH_Vector* delta);
typedef void (*GH_Renderer_GetCBoxFunc)(GH_Renderer renderer, GH_GlyphSlot slot, GH_BBox* cbox);
typedef GH_Error (*GH_Renderer_SetModeFunc)(GH_Renderer renderer, uint32_t mode_tag,
                                            void* mode_ptr);

typedef struct GH_Renderer_Class_ {
    GH_Module_Class root;
    GH_Glyph_Format glyph_format;
    GH_Renderer_RenderFunc render_glyph;
    GH_Renderer_TransformFunc transform_glyph;
    GH_Renderer_GetCBoxFunc get_glyph_cbox;
    GH_Renderer_SetModeFunc set_mode;
    const GH_Raster_Class* raster_class;
} GH_Renderer_Class;

/* Module objects: each begins with GH_ModuleRec. */
typedef struct GH_ModuleRec_ {
    const GH_Module_Class* clazz;
    GH_Library library;
    GH_Memory memory;
} GH_ModuleRec;

typedef struct GH_DriverRec_ {
    GH_ModuleRec root;
    const GH_Driver_Class* clazz;
    GH_ListRec faces_list; /* node data = face */
    GH_GlyphLoader glyph_loader;
} GH_DriverRec;

typedef struct GH_RendererRec_ {
    GH_ModuleRec root;
    const GH_Renderer_Class* clazz;
    GH_Glyph_Format glyph_format;
    GH_Raster raster;
    GH_Raster_RenderFunc raster_render;
    GH_Renderer_RenderFunc render;
    GH_Glyph_Class glyph_class; /* glyph objects of glyph_format; zero unless filled in */
} GH_RendererRec;

/* The anti-aliasing rasterizer ('outl' outlines to 256-level coverage) and the renderers built
 * on it: "smooth" (normal and light modes), "smooth-lcd" (LCD), "smooth-lcdv" (LCD_V). */
GLYPHANE_EXPORT extern const GH_Raster_Class gh_grays_raster;
GLYPHANE_EXPORT extern const GH_Renderer_Class gh_smooth_renderer_class;
GLYPHANE_EXPORT extern const GH_Renderer_Class gh_smooth_lcd_renderer_class;
GLYPHANE_EXPORT extern const GH_Renderer_Class gh_smooth_lcdv_renderer_class;

/* The monochrome rasterizer ('outl' outlines to 1-bit bitmaps, with drop-out control) and the
 * renderers built on it: "raster1" (mono mode only) and "raster5" (every other mode, which it
 * refuses; not in the default module list). */
GLYPHANE_EXPORT extern const GH_Raster_Class gh_standard_raster;
GLYPHANE_EXPORT extern const GH_Renderer_Class gh_raster1_renderer_class;
GLYPHANE_EXPORT extern const GH_Renderer_Class gh_raster5_renderer_class;

/* Bytecode interpreter debug hook (index 0 of the library's hooks). */
typedef GH_Error (*GH_DebugHook_Func)(void* arg);

#define GH_MAX_MODULES 32
#define GH_RENDER_POOL_SIZE 16384

typedef struct GH_LibraryRec_ {
    GH_Memory memory;
    int version_major;
    int version_minor;
    int version_patch;
    unsigned num_modules;
    GH_Module modules[GH_MAX_MODULES];
    GH_ListRec renderers;
    GH_Renderer cur_renderer;
    GH_Module auto_hinter;
    uint8_t* raster_pool;
    size_t raster_pool_size;
    GH_DebugHook_Func debug_hooks[4];
    unsigned refcount;
} GH_LibraryRec;

/* ------------------------------------------------------------------------------------------ */
/* Glyph loader                                                                               */

typedef struct GH_GlyphLoadRec_ {
    GH_Outline outline;
    GH_Vector* extra_points;
    GH_Vector* extra_points2;
    uint32_t num_subglyphs;
    GH_SubGlyph subglyphs;
} GH_GlyphLoadRec;

typedef struct GH_GlyphLoaderRec_ {
    GH_Memory memory;
    uint32_t max_points;
    uint32_t max_contours;
    uint32_t max_subglyphs;
    uint8_t use_extra;
    GH_GlyphLoadRec base;
    GH_GlyphLoadRec current;
} GH_GlyphLoaderRec;

/* ------------------------------------------------------------------------------------------ */
/* Library, memory and modules                                                                */

/* Creates a memory record, a library and the built-in modules. */
GLYPHANE_EXPORT GH_Error GH_Init_Glyphane(GH_Library* alibrary);
/* Releases a library made by GH_Init_Glyphane, and its memory record when it was the last
 * reference. Always returns 0. */
GLYPHANE_EXPORT GH_Error GH_Done_Glyphane(GH_Library library);
/* The default memory record (runtime heap), or null. */
GLYPHANE_EXPORT GH_Memory GH_New_Memory(void);
GLYPHANE_EXPORT void GH_Done_Memory(GH_Memory memory);
/* A library without modules over a client memory record. */
GLYPHANE_EXPORT GH_Error GH_New_Library(GH_Memory memory, GH_Library* alibrary);
/* Drops one reference; the last one closes every face, removes every module, frees the
 * library (not its memory record). */
GLYPHANE_EXPORT GH_Error GH_Done_Library(GH_Library library);
GLYPHANE_EXPORT GH_Error GH_Reference_Library(GH_Library library);
GLYPHANE_EXPORT void GH_Library_Version(GH_Library library, int* amajor, int* aminor, int* apatch);
GLYPHANE_EXPORT void GH_Add_Default_Modules(GH_Library library);

GLYPHANE_EXPORT GH_Error GH_Add_Module(GH_Library library, const GH_Module_Class* clazz);
GLYPHANE_EXPORT GH_Error GH_Remove_Module(GH_Library library, GH_Module module);
GLYPHANE_EXPORT GH_Module GH_Get_Module(GH_Library library, const char* module_name);
GLYPHANE_EXPORT const void* GH_Get_Module_Interface(GH_Library library, const char* module_name);
/* 0 none, 1 unpatented subset, 2 full bytecode interpreter. */
GLYPHANE_EXPORT int GH_Get_TrueType_Engine_Type(GH_Library library);

GLYPHANE_EXPORT GH_Error GH_Property_Set(GH_Library library, const char* module_name,
                                         const char* property_name, const void* value);
GLYPHANE_EXPORT GH_Error GH_Property_Get(GH_Library library, const char* module_name,
                                         const char* property_name, void* value);

/* Values of the "autofitter" module's face-bound properties: "increase-x-height" (set and get
 * the limit, 0 = off) and "glyph-to-script-map" (get: one script byte per glyph, bit 0x80 for a
 * digit; the caller may change the entries). */
typedef struct GH_Prop_IncreaseXHeight_ {
    GH_Face face;
    uint32_t limit;
} GH_Prop_IncreaseXHeight;
typedef struct GH_Prop_GlyphToScriptMap_ {
    GH_Face face;
    uint8_t* map;
} GH_Prop_GlyphToScriptMap;

/* First renderer of the format after *node (from the head when node is null or empty). */
GLYPHANE_EXPORT GH_Renderer GH_Lookup_Renderer(GH_Library library, GH_Glyph_Format format,
                                               GH_ListNode* node);
GLYPHANE_EXPORT GH_Renderer GH_Get_Renderer(GH_Library library, GH_Glyph_Format format);
GLYPHANE_EXPORT GH_Error GH_Set_Renderer(GH_Library library, GH_Renderer renderer,
                                         uint32_t num_params, GH_Parameter* parameters);

GLYPHANE_EXPORT void GH_Set_Debug_Hook(GH_Library library, uint32_t hook_index,
                                       GH_DebugHook_Func debug_hook);
GLYPHANE_EXPORT int GH_Trace_Get_Count(void);
GLYPHANE_EXPORT const char* GH_Trace_Get_Name(int idx);

/* Block allocation through a memory record (zero-filled, except GH_QAlloc/GH_QRealloc). */
GLYPHANE_EXPORT GH_Error GH_Alloc(GH_Memory memory, ptrdiff_t size, void** p);
GLYPHANE_EXPORT GH_Error GH_QAlloc(GH_Memory memory, ptrdiff_t size, void** p);
GLYPHANE_EXPORT GH_Error GH_Realloc(GH_Memory memory, ptrdiff_t cur_size, ptrdiff_t new_size,
                                    void** p);
GLYPHANE_EXPORT GH_Error GH_QRealloc(GH_Memory memory, ptrdiff_t cur_size, ptrdiff_t new_size,
                                     void** p);
GLYPHANE_EXPORT void GH_Free(GH_Memory memory, void** p);

GLYPHANE_EXPORT GH_ListNode GH_List_Find(GH_List list, void* data);
GLYPHANE_EXPORT void GH_List_Add(GH_List list, GH_ListNode node);
GLYPHANE_EXPORT void GH_List_Insert(GH_List list, GH_ListNode node);
GLYPHANE_EXPORT void GH_List_Remove(GH_List list, GH_ListNode node);
GLYPHANE_EXPORT void GH_List_Up(GH_List list, GH_ListNode node);
GLYPHANE_EXPORT GH_Error GH_List_Iterate(GH_List list, GH_List_Iterator iterator, void* user);
GLYPHANE_EXPORT void GH_List_Finalize(GH_List list, GH_List_Destructor destroy, GH_Memory memory,
                                      void* user);

/* ------------------------------------------------------------------------------------------ */
/* Streams                                                                                    */

GLYPHANE_EXPORT GH_Error GH_Stream_Open(GH_Stream stream, const char* pathname);
GLYPHANE_EXPORT void GH_Stream_OpenMemory(GH_Stream stream, const uint8_t* base, uint32_t size);
GLYPHANE_EXPORT GH_Error GH_Stream_New(GH_Library library, const GH_Open_Args* args,
                                       GH_Stream* astream);
GLYPHANE_EXPORT void GH_Stream_Close(GH_Stream stream);
GLYPHANE_EXPORT void GH_Stream_Free(GH_Stream stream, int external);
/* A stream of the decompressed bytes of the gzip file in source (which stays the caller's):
 * a memory stream of the exact size for files below 40 KiB, else a stream of size 0x7FFFFFFF
 * whose reads past the end of the data deliver fewer bytes. */
GLYPHANE_EXPORT GH_Error GH_Stream_OpenGzip(GH_Stream stream, GH_Stream source);
/* bzip2 files are not supported: always GH_Err_Unimplemented_Feature. */
GLYPHANE_EXPORT GH_Error GH_Stream_OpenBzip2(GH_Stream stream, GH_Stream source);
/* A stream of the decompressed bytes of the Unix compress (.Z) file in source, of size
 * 0x7FFFFFFF; reads past the end of the data deliver fewer bytes. */
GLYPHANE_EXPORT GH_Error GH_Stream_OpenLZW(GH_Stream stream, GH_Stream source);
GLYPHANE_EXPORT GH_Error GH_Stream_Seek(GH_Stream stream, uint32_t pos);
GLYPHANE_EXPORT GH_Error GH_Stream_Skip(GH_Stream stream, int32_t distance);
GLYPHANE_EXPORT uint32_t GH_Stream_Pos(GH_Stream stream);
GLYPHANE_EXPORT GH_Error GH_Stream_Read(GH_Stream stream, uint8_t* buffer, uint32_t count);
GLYPHANE_EXPORT GH_Error GH_Stream_ReadAt(GH_Stream stream, uint32_t pos, uint8_t* buffer,
                                          uint32_t count);
GLYPHANE_EXPORT uint32_t GH_Stream_TryRead(GH_Stream stream, uint8_t* buffer, uint32_t count);
GLYPHANE_EXPORT GH_Error GH_Stream_EnterFrame(GH_Stream stream, int32_t count);
GLYPHANE_EXPORT void GH_Stream_ExitFrame(GH_Stream stream);
GLYPHANE_EXPORT GH_Error GH_Stream_ExtractFrame(GH_Stream stream, int32_t count, uint8_t** pbytes);
GLYPHANE_EXPORT void GH_Stream_ReleaseFrame(GH_Stream stream, uint8_t** pbytes);
GLYPHANE_EXPORT uint8_t GH_Stream_GetChar(GH_Stream stream);
GLYPHANE_EXPORT uint16_t GH_Stream_GetUShort(GH_Stream stream);
GLYPHANE_EXPORT uint16_t GH_Stream_GetUShortLE(GH_Stream stream);
GLYPHANE_EXPORT uint32_t GH_Stream_GetUOffset(GH_Stream stream);
GLYPHANE_EXPORT uint32_t GH_Stream_GetULong(GH_Stream stream);
GLYPHANE_EXPORT uint32_t GH_Stream_GetULongLE(GH_Stream stream);
GLYPHANE_EXPORT uint8_t GH_Stream_ReadChar(GH_Stream stream, GH_Error* error);
GLYPHANE_EXPORT uint16_t GH_Stream_ReadUShort(GH_Stream stream, GH_Error* error);
GLYPHANE_EXPORT uint16_t GH_Stream_ReadUShortLE(GH_Stream stream, GH_Error* error);
GLYPHANE_EXPORT uint32_t GH_Stream_ReadUOffset(GH_Stream stream, GH_Error* error);
GLYPHANE_EXPORT uint32_t GH_Stream_ReadULong(GH_Stream stream, GH_Error* error);
GLYPHANE_EXPORT uint32_t GH_Stream_ReadULongLE(GH_Stream stream, GH_Error* error);
/* Fills record from a descriptor table; never reads outside the current frame. */
GLYPHANE_EXPORT GH_Error GH_Stream_ReadFields(GH_Stream stream, const GH_Frame_Field* fields,
                                              void* record);

/* ------------------------------------------------------------------------------------------ */
/* Fixed point, trigonometry, vectors and matrices                                            */

#define GH_ANGLE_PI ((GH_Angle)(180 << 16))
#define GH_ANGLE_2PI (GH_ANGLE_PI * 2)
#define GH_ANGLE_PI2 (GH_ANGLE_PI / 2)
#define GH_ANGLE_PI4 (GH_ANGLE_PI / 4)

GLYPHANE_EXPORT int32_t GH_MulDiv(int32_t a, int32_t b, int32_t c);
GLYPHANE_EXPORT int32_t GH_MulDiv_No_Round(int32_t a, int32_t b, int32_t c);
GLYPHANE_EXPORT int32_t GH_MulFix(int32_t a, int32_t b);
GLYPHANE_EXPORT int32_t GH_DivFix(int32_t a, int32_t b);
GLYPHANE_EXPORT GH_Fixed GH_RoundFix(GH_Fixed a);
GLYPHANE_EXPORT GH_Fixed GH_CeilFix(GH_Fixed a);
GLYPHANE_EXPORT GH_Fixed GH_FloorFix(GH_Fixed a);
GLYPHANE_EXPORT uint32_t GH_Sqrt32(uint32_t x);
GLYPHANE_EXPORT GH_Fixed GH_SqrtFixed(GH_Fixed x);
GLYPHANE_EXPORT void GH_Vector_Transform(GH_Vector* vector, const GH_Matrix* matrix);
GLYPHANE_EXPORT void GH_Vector_Transform_Scaled(GH_Vector* vector, const GH_Matrix* matrix,
                                                int32_t val);
GLYPHANE_EXPORT void GH_Matrix_Multiply(const GH_Matrix* a, GH_Matrix* b);
GLYPHANE_EXPORT void GH_Matrix_Multiply_Scaled(const GH_Matrix* a, GH_Matrix* b, int32_t val);
GLYPHANE_EXPORT GH_Error GH_Matrix_Invert(GH_Matrix* matrix);
GLYPHANE_EXPORT GH_Fixed GH_Sin(GH_Angle angle);
GLYPHANE_EXPORT GH_Fixed GH_Cos(GH_Angle angle);
GLYPHANE_EXPORT GH_Fixed GH_Tan(GH_Angle angle);
GLYPHANE_EXPORT GH_Angle GH_Atan2(GH_Fixed x, GH_Fixed y);
GLYPHANE_EXPORT GH_Angle GH_Angle_Diff(GH_Angle angle1, GH_Angle angle2);
GLYPHANE_EXPORT void GH_Vector_Unit(GH_Vector* vec, GH_Angle angle);
GLYPHANE_EXPORT void GH_Vector_Rotate(GH_Vector* vec, GH_Angle angle);
GLYPHANE_EXPORT GH_Fixed GH_Vector_Length(GH_Vector* vec);
GLYPHANE_EXPORT void GH_Vector_Polarize(GH_Vector* vec, GH_Fixed* length, GH_Angle* angle);
GLYPHANE_EXPORT void GH_Vector_From_Polar(GH_Vector* vec, GH_Fixed length, GH_Angle angle);

/* ------------------------------------------------------------------------------------------ */
/* Outlines                                                                                   */

GLYPHANE_EXPORT GH_Error GH_Outline_New(GH_Library library, uint32_t num_points,
                                        int32_t num_contours, GH_Outline* outline);
GLYPHANE_EXPORT GH_Error GH_Outline_New_Internal(GH_Memory memory, uint32_t num_points,
                                                 int32_t num_contours, GH_Outline* outline);
GLYPHANE_EXPORT GH_Error GH_Outline_Done(GH_Library library, GH_Outline* outline);
GLYPHANE_EXPORT GH_Error GH_Outline_Done_Internal(GH_Memory memory, GH_Outline* outline);
GLYPHANE_EXPORT GH_Error GH_Outline_Copy(const GH_Outline* source, GH_Outline* target);
GLYPHANE_EXPORT GH_Error GH_Outline_Check(GH_Outline* outline);
GLYPHANE_EXPORT void GH_Outline_Translate(const GH_Outline* outline, GH_Pos x_offset,
                                          GH_Pos y_offset);
GLYPHANE_EXPORT void GH_Outline_Transform(const GH_Outline* outline, const GH_Matrix* matrix);
GLYPHANE_EXPORT void GH_Outline_Reverse(GH_Outline* outline);
GLYPHANE_EXPORT void GH_Outline_Get_CBox(const GH_Outline* outline, GH_BBox* acbox);
/* Exact box including the extrema of every arc. */
GLYPHANE_EXPORT GH_Error GH_Outline_Get_BBox(GH_Outline* outline, GH_BBox* abbox);
GLYPHANE_EXPORT GH_Orientation GH_Outline_Get_Orientation(GH_Outline* outline);
GLYPHANE_EXPORT GH_Error GH_Outline_Decompose(GH_Outline* outline, const GH_Outline_Funcs* funcs,
                                              void* user);
GLYPHANE_EXPORT GH_Error GH_Outline_Embolden(GH_Outline* outline, GH_Pos strength);
GLYPHANE_EXPORT GH_Error GH_Outline_EmboldenXY(GH_Outline* outline, GH_Pos xstrength,
                                               GH_Pos ystrength);
GLYPHANE_EXPORT GH_Error GH_Outline_Render(GH_Library library, GH_Outline* outline,
                                           GH_Raster_Params* params);
GLYPHANE_EXPORT GH_Error GH_Outline_Get_Bitmap(GH_Library library, GH_Outline* outline,
                                               const GH_Bitmap* abitmap);

/* ------------------------------------------------------------------------------------------ */
/* Glyph loader                                                                               */

GLYPHANE_EXPORT GH_Error GH_GlyphLoader_New(GH_Memory memory, GH_GlyphLoader* aloader);
GLYPHANE_EXPORT void GH_GlyphLoader_Done(GH_GlyphLoader loader);
GLYPHANE_EXPORT void GH_GlyphLoader_Reset(GH_GlyphLoader loader);
GLYPHANE_EXPORT void GH_GlyphLoader_Rewind(GH_GlyphLoader loader);
GLYPHANE_EXPORT void GH_GlyphLoader_Prepare(GH_GlyphLoader loader);
GLYPHANE_EXPORT void GH_GlyphLoader_Add(GH_GlyphLoader loader);
GLYPHANE_EXPORT GH_Error GH_GlyphLoader_CheckPoints(GH_GlyphLoader loader, uint32_t n_points,
                                                    uint32_t n_contours);
GLYPHANE_EXPORT GH_Error GH_GlyphLoader_CheckSubGlyphs(GH_GlyphLoader loader, uint32_t n_subglyphs);
GLYPHANE_EXPORT GH_Error GH_GlyphLoader_CreateExtra(GH_GlyphLoader loader);
GLYPHANE_EXPORT GH_Error GH_GlyphLoader_CopyPoints(GH_GlyphLoader target, GH_GlyphLoader source);

/* ------------------------------------------------------------------------------------------ */
/* Faces                                                                                      */

/* Opens face face_index of a font file. A negative index only tests whether some driver
 * supports the file (num_faces is set); with a null aface the face is released again. */
GLYPHANE_EXPORT GH_Error GH_New_Face(GH_Library library, const char* filepathname,
                                     int32_t face_index, GH_Face* aface);
/* As GH_New_Face over a memory block that the caller keeps alive until the face is done. */
GLYPHANE_EXPORT GH_Error GH_New_Memory_Face(GH_Library library, const uint8_t* file_base,
                                            ptrdiff_t file_size, int32_t face_index,
                                            GH_Face* aface);
GLYPHANE_EXPORT GH_Error GH_Open_Face(GH_Library library, const GH_Open_Args* args,
                                      int32_t face_index, GH_Face* aface);
GLYPHANE_EXPORT GH_Error GH_Reference_Face(GH_Face face);
/* Drops one reference; the last one destroys the face with its sizes, slots and charmaps. */
GLYPHANE_EXPORT GH_Error GH_Done_Face(GH_Face face);
/* Reads a second file into the face (metrics files); 7 when the driver cannot. */
GLYPHANE_EXPORT GH_Error GH_Attach_File(GH_Face face, const char* filepathname);
GLYPHANE_EXPORT GH_Error GH_Attach_Stream(GH_Face face, const GH_Open_Args* parameters);

/* ------------------------------------------------------------------------------------------ */
/* Sizes                                                                                      */

GLYPHANE_EXPORT GH_Error GH_New_Size(GH_Face face, GH_Size* size);
GLYPHANE_EXPORT GH_Error GH_Done_Size(GH_Size size);
GLYPHANE_EXPORT GH_Error GH_Activate_Size(GH_Size size);
/* Character size in 26.6 points at a resolution in dpi (0 = the other value, 72 for both). */
GLYPHANE_EXPORT GH_Error GH_Set_Char_Size(GH_Face face, GH_F26Dot6 char_width,
                                          GH_F26Dot6 char_height, uint32_t horz_resolution,
                                          uint32_t vert_resolution);
GLYPHANE_EXPORT GH_Error GH_Set_Pixel_Sizes(GH_Face face, uint32_t pixel_width,
                                            uint32_t pixel_height);
GLYPHANE_EXPORT GH_Error GH_Request_Size(GH_Face face, GH_Size_Request req);
GLYPHANE_EXPORT GH_Error GH_Select_Size(GH_Face face, int32_t strike_index);
/* For drivers: the first strike matching a nominal request (0x17 when none). */
GLYPHANE_EXPORT GH_Error GH_Match_Size(GH_Face face, GH_Size_Request req, int ignore_width,
                                       uint32_t* size_index);
/* For drivers: the active size's metrics for a strike, or for a request. */
GLYPHANE_EXPORT void GH_Select_Metrics(GH_Face face, uint32_t strike_index);
GLYPHANE_EXPORT GH_Error GH_Request_Metrics(GH_Face face, GH_Size_Request req);

/* ------------------------------------------------------------------------------------------ */
/* Glyph slots, loading and rendering                                                         */

GLYPHANE_EXPORT GH_Error GH_New_GlyphSlot(GH_Face face, GH_GlyphSlot* aslot);
GLYPHANE_EXPORT void GH_Done_GlyphSlot(GH_GlyphSlot slot);
/* Transform applied to every loaded glyph (null matrix: identity; null delta: none). */
GLYPHANE_EXPORT void GH_Set_Transform(GH_Face face, const GH_Matrix* matrix,
                                      const GH_Vector* delta);
GLYPHANE_EXPORT GH_Error GH_Load_Glyph(GH_Face face, uint32_t glyph_index, uint32_t load_flags);
GLYPHANE_EXPORT GH_Error GH_Load_Char(GH_Face face, uint32_t char_code, uint32_t load_flags);
GLYPHANE_EXPORT GH_Error GH_Render_Glyph(GH_GlyphSlot slot, uint32_t render_mode);
/* Pair kerning in 26.6 (grid-fitted for GH_KERNING_DEFAULT) or font units. */
GLYPHANE_EXPORT GH_Error GH_Get_Kerning(GH_Face face, uint32_t left_glyph, uint32_t right_glyph,
                                        uint32_t kern_mode, GH_Vector* akerning);
GLYPHANE_EXPORT GH_Error GH_Get_Track_Kerning(GH_Face face, GH_Fixed point_size, int32_t degree,
                                              GH_Fixed* akerning);
/* Advances in 16.16 pixels, or font units with GH_LOAD_NO_SCALE. */
GLYPHANE_EXPORT GH_Error GH_Get_Advance(GH_Face face, uint32_t gindex, uint32_t load_flags,
                                        GH_Fixed* padvance);
GLYPHANE_EXPORT GH_Error GH_Get_Advances(GH_Face face, uint32_t start, uint32_t count,
                                         uint32_t load_flags, GH_Fixed* padvances);
GLYPHANE_EXPORT GH_Error GH_Get_SubGlyph_Info(GH_GlyphSlot glyph, uint32_t sub_index,
                                              int32_t* p_index, uint32_t* p_flags, int32_t* p_arg1,
                                              int32_t* p_arg2, GH_Matrix* p_transform);

/* ------------------------------------------------------------------------------------------ */
/* Character maps and face queries                                                            */

typedef struct GH_SfntName_ {
    uint16_t platform_id;
    uint16_t encoding_id;
    uint16_t language_id;
    uint16_t name_id;
    uint8_t* string; /* raw bytes in the record's encoding, owned by the face */
    uint32_t string_len;
} GH_SfntName;

GLYPHANE_EXPORT GH_Error GH_Select_Charmap(GH_Face face, GH_Encoding encoding);
GLYPHANE_EXPORT GH_Error GH_Set_Charmap(GH_Face face, GH_Charmap charmap);
/* Index in the face's charmaps; negated from 16 on, -1 for an invalid charmap. */
GLYPHANE_EXPORT int GH_Get_Charmap_Index(GH_Charmap charmap);
/* Glyph index of a character code in the selected charmap, 0 when unmapped. */
GLYPHANE_EXPORT uint32_t GH_Get_Char_Index(GH_Face face, uint32_t charcode);
GLYPHANE_EXPORT uint32_t GH_Get_First_Char(GH_Face face, uint32_t* agindex);
GLYPHANE_EXPORT uint32_t GH_Get_Next_Char(GH_Face face, uint32_t char_code, uint32_t* agindex);
GLYPHANE_EXPORT uint32_t GH_Face_GetCharVariantIndex(GH_Face face, uint32_t charcode,
                                                     uint32_t variant_selector);
/* 1 default variant, 0 non-default, -1 not a variant. */
GLYPHANE_EXPORT int GH_Face_GetCharVariantIsDefault(GH_Face face, uint32_t charcode,
                                                    uint32_t variant_selector);
/* Zero-terminated arrays owned by the face. */
GLYPHANE_EXPORT uint32_t* GH_Face_GetVariantSelectors(GH_Face face);
GLYPHANE_EXPORT uint32_t* GH_Face_GetVariantsOfChar(GH_Face face, uint32_t charcode);
GLYPHANE_EXPORT uint32_t* GH_Face_GetCharsOfVariant(GH_Face face, uint32_t variant_selector);
GLYPHANE_EXPORT uint32_t GH_Get_Name_Index(GH_Face face, const char* glyph_name);
GLYPHANE_EXPORT GH_Error GH_Get_Glyph_Name(GH_Face face, uint32_t glyph_index, char* buffer,
                                           uint32_t buffer_max);
GLYPHANE_EXPORT const char* GH_Get_Postscript_Name(GH_Face face);
/* SFNT tables: tags are GH_Sfnt_Tag values (0 head, 1 maxp, 2 OS/2, 3 hhea, 4 vhea, 5 post,
 * 6 pclt). */
GLYPHANE_EXPORT void* GH_Get_Sfnt_Table(GH_Face face, int tag);
GLYPHANE_EXPORT GH_Error GH_Load_Sfnt_Table(GH_Face face, uint32_t tag, int32_t offset,
                                            uint8_t* buffer, uint32_t* length);
GLYPHANE_EXPORT GH_Error GH_Sfnt_Table_Info(GH_Face face, uint32_t table_index, uint32_t* tag,
                                            uint32_t* length);
GLYPHANE_EXPORT uint32_t GH_Get_CMap_Language_ID(GH_Charmap charmap);
GLYPHANE_EXPORT int32_t GH_Get_CMap_Format(GH_Charmap charmap);
GLYPHANE_EXPORT uint32_t GH_Get_Sfnt_Name_Count(GH_Face face);
GLYPHANE_EXPORT GH_Error GH_Get_Sfnt_Name(GH_Face face, uint32_t idx, GH_SfntName* aname);

/* ------------------------------------------------------------------------------------------ */
/* Bitmaps                                                                                    */

/* Clears every field of the record. */
GLYPHANE_EXPORT void GH_Bitmap_New(GH_Bitmap* abitmap);
/* A deep copy of source into target, whose buffer is reused or resized. */
GLYPHANE_EXPORT GH_Error GH_Bitmap_Copy(GH_Library library, const GH_Bitmap* source,
                                        GH_Bitmap* target);
/* Any pixel mode to one byte per pixel holding the source's levels (not rescaled); target rows
 * are padded to a multiple of alignment when it is positive. On an error the target keeps its
 * shape. */
GLYPHANE_EXPORT GH_Error GH_Bitmap_Convert(GH_Library library, const GH_Bitmap* source,
                                           GH_Bitmap* target, int32_t alignment);
/* Thickens the image by the strengths (26.6, rounded to whole pixels) to the right and up. */
GLYPHANE_EXPORT GH_Error GH_Bitmap_Embolden(GH_Library library, GH_Bitmap* bitmap,
                                            GH_Pos x_strength, GH_Pos y_strength);
/* Frees the buffer and clears the record. */
GLYPHANE_EXPORT GH_Error GH_Bitmap_Done(GH_Library library, GH_Bitmap* bitmap);
/* Gives a slot that borrows its bitmap buffer a copy of its own. */
GLYPHANE_EXPORT GH_Error GH_GlyphSlot_Own_Bitmap(GH_GlyphSlot slot);

/* ------------------------------------------------------------------------------------------ */
/* Glyph objects                                                                              */

/* A glyph object of the slot's image; the caller releases it with GH_Done_Glyph. */
GLYPHANE_EXPORT GH_Error GH_Get_Glyph(GH_GlyphSlot slot, GH_Glyph* aglyph);
GLYPHANE_EXPORT GH_Error GH_Glyph_Copy(GH_Glyph source, GH_Glyph* target);
/* Transforms by matrix (may be null), then translates by delta (26.6, may be null). */
GLYPHANE_EXPORT GH_Error GH_Glyph_Transform(GH_Glyph glyph, const GH_Matrix* matrix,
                                            const GH_Vector* delta);
/* The control box in the given GH_Glyph_BBox_Mode. */
GLYPHANE_EXPORT void GH_Glyph_Get_CBox(GH_Glyph glyph, uint32_t bbox_mode, GH_BBox* acbox);
/* Replaces *the_glyph by a bitmap glyph rendered in render_mode, shifted by origin (26.6, may
 * be null); destroy releases the source glyph. */
GLYPHANE_EXPORT GH_Error GH_Glyph_To_Bitmap(GH_Glyph* the_glyph, GH_Render_Mode render_mode,
                                            const GH_Vector* origin, uint8_t destroy);
GLYPHANE_EXPORT void GH_Done_Glyph(GH_Glyph glyph);

/* ------------------------------------------------------------------------------------------ */
/* Stroker                                                                                    */

typedef struct GH_StrokerRec_* GH_Stroker;

typedef enum GH_Stroker_LineCap_ {
    GH_STROKER_LINECAP_BUTT = 0,
    GH_STROKER_LINECAP_ROUND = 1,
    GH_STROKER_LINECAP_SQUARE = 2
} GH_Stroker_LineCap;

typedef enum GH_Stroker_LineJoin_ {
    GH_STROKER_LINEJOIN_ROUND = 0,
    GH_STROKER_LINEJOIN_BEVEL = 1,
    GH_STROKER_LINEJOIN_MITER_VARIABLE = 2,
    GH_STROKER_LINEJOIN_MITER = 2,
    GH_STROKER_LINEJOIN_MITER_FIXED = 3
} GH_Stroker_LineJoin;

/* The border left (0) or right (1) of the direction of travel. */
typedef enum GH_StrokerBorder_ {
    GH_STROKER_BORDER_LEFT = 0,
    GH_STROKER_BORDER_RIGHT = 1
} GH_StrokerBorder;

GLYPHANE_EXPORT GH_Error GH_Stroker_New(GH_Library library, GH_Stroker* astroker);
/* radius in outline units; miter_limit 16.16, at least 1.0. Rewinds the stroker. */
GLYPHANE_EXPORT void GH_Stroker_Set(GH_Stroker stroker, GH_Fixed radius,
                                    GH_Stroker_LineCap line_cap, GH_Stroker_LineJoin line_join,
                                    GH_Fixed miter_limit);
GLYPHANE_EXPORT void GH_Stroker_Rewind(GH_Stroker stroker);
GLYPHANE_EXPORT void GH_Stroker_Done(GH_Stroker stroker);
/* Strokes every contour of outline; opened strokes them as open paths with caps. */
GLYPHANE_EXPORT GH_Error GH_Stroker_ParseOutline(GH_Stroker stroker, const GH_Outline* outline,
                                                 uint8_t opened);
GLYPHANE_EXPORT GH_Error GH_Stroker_BeginSubPath(GH_Stroker stroker, const GH_Vector* to,
                                                 uint8_t open);
GLYPHANE_EXPORT GH_Error GH_Stroker_EndSubPath(GH_Stroker stroker);
GLYPHANE_EXPORT GH_Error GH_Stroker_LineTo(GH_Stroker stroker, const GH_Vector* to);
GLYPHANE_EXPORT GH_Error GH_Stroker_ConicTo(GH_Stroker stroker, const GH_Vector* control,
                                            const GH_Vector* to);
GLYPHANE_EXPORT GH_Error GH_Stroker_CubicTo(GH_Stroker stroker, const GH_Vector* control1,
                                            const GH_Vector* control2, const GH_Vector* to);
/* The points and contours of one border (or of both); GH_Err_Array_Too_Large when they would
 * not fit an outline's 16-bit counts. Only counted borders are exported. */
GLYPHANE_EXPORT GH_Error GH_Stroker_GetBorderCounts(GH_Stroker stroker, GH_StrokerBorder border,
                                                    uint32_t* anum_points, uint32_t* anum_contours);
GLYPHANE_EXPORT GH_Error GH_Stroker_GetCounts(GH_Stroker stroker, uint32_t* anum_points,
                                              uint32_t* anum_contours);
/* Appends the border's points and contours to outline, which must have room for them. */
GLYPHANE_EXPORT void GH_Stroker_ExportBorder(GH_Stroker stroker, GH_StrokerBorder border,
                                             GH_Outline* outline);
GLYPHANE_EXPORT void GH_Stroker_Export(GH_Stroker stroker, GH_Outline* outline);
GLYPHANE_EXPORT GH_StrokerBorder GH_Outline_GetInsideBorder(GH_Outline* outline);
GLYPHANE_EXPORT GH_StrokerBorder GH_Outline_GetOutsideBorder(GH_Outline* outline);
/* Replaces *the_glyph (an outline glyph) by its stroke, or by one border of it. */
GLYPHANE_EXPORT GH_Error GH_Glyph_Stroke(GH_Glyph* the_glyph, GH_Stroker stroker, uint8_t destroy);
GLYPHANE_EXPORT GH_Error GH_Glyph_StrokeBorder(GH_Glyph* the_glyph, GH_Stroker stroker,
                                               uint8_t inside, uint8_t destroy);

/* ------------------------------------------------------------------------------------------ */
/* Synthetic styles                                                                           */

/* Slants an outline slot by about 12 degrees; metrics are kept. */
GLYPHANE_EXPORT void GH_GlyphSlot_Oblique(GH_GlyphSlot slot);
/* Emboldens an outline or bitmap slot and grows its metrics to match. */
GLYPHANE_EXPORT void GH_GlyphSlot_Embolden(GH_GlyphSlot slot);

/* ------------------------------------------------------------------------------------------ */
/* TrueType bytecode opcode scan                                                              */

/* 1 when the face's bytecode uses the vector-from-line or delta-exception instructions. */
GLYPHANE_EXPORT uint8_t GH_Face_CheckTrueTypePatents(GH_Face face);
/* Does nothing: the full interpreter is always used. Returns 0. */
GLYPHANE_EXPORT uint8_t GH_Face_SetUnpatentedHinting(GH_Face face, uint8_t value);

/* ------------------------------------------------------------------------------------------ */
/* Mac resource forks                                                                         */

/* Where the resource fork of the file base_name (or of stream) may be, by nine rules: the
 * stream as AppleDouble or AppleSingle file, then sibling files and paths other systems use
 * ("._X", "X/..namedfork/rsrc", "X/rsrc", "resource.frk/X", ".resource/X", "%X",
 * ".AppleDouble/X"). For each rule new_names receives a name (freed by the caller through the
 * library's memory) or null, offsets the fork's offset and errors the rule's result. Opening a
 * path that no driver recognises runs these rules, so GH_New_Face may open such sibling
 * files. */
GLYPHANE_EXPORT void GH_Raccess_Guess(GH_Library library, GH_Stream stream, const char* base_name,
                                      char** new_names, int32_t* offsets, GH_Error* errors);
/* Checks the resource fork at fork_offset: the offsets of its type list and its data area. */
GLYPHANE_EXPORT GH_Error GH_Raccess_Get_HeaderInfo(GH_Library library, GH_Stream stream,
                                                   int32_t fork_offset, int32_t* map_offset,
                                                   int32_t* data_offset);
/* The data offsets of the resources of type tag, in resource id order; *offsets is allocated
 * from the library's memory. */
GLYPHANE_EXPORT GH_Error GH_Raccess_Get_DataOffsets(GH_Library library, GH_Stream stream,
                                                    int32_t map_offset, int32_t data_offset,
                                                    uint32_t tag, int32_t** offsets,
                                                    int32_t* count);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHANE_H */
