// The "t1cid" driver: CID-keyed Type 1 fonts. The clear text holds the CID dictionary and an
// array of font dictionaries; the data section after StartData holds the CIDMap, the subroutine
// maps and the encrypted charstrings. Glyph indices are CIDs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "postscript/psaux.h"
#include "postscript/t1decode.h"

// One entry of the FDArray.
struct CID_FaceDictRec {
    PS_PrivateRec private_dict;
    uint32_t len_buildchar;
    GH_Fixed forcebold_threshold;
    GH_Fixed stroke_width;
    GH_Fixed expansion_factor;
    uint8_t paint_type;
    uint8_t font_type;
    GH_Matrix font_matrix;
    GH_Vector font_offset;  // integer font units
    int32_t num_subrs;      // SubrCount
    int32_t subrmap_offset;
    int32_t sd_bytes;
};
typedef CID_FaceDictRec* CID_FaceDict;

struct CID_FaceInfoRec {
    char* cid_font_name;
    GH_Fixed cid_version;
    int32_t cid_font_type;
    char* registry;
    char* ordering;
    int32_t supplement;
    PS_FontInfoRec font_info;
    GH_BBox font_bbox;  // 16.16, rounded to integers
    int32_t uid_base;
    int32_t cidmap_offset;
    int32_t fd_bytes;
    int32_t gd_bytes;
    int32_t cid_count;
    int32_t num_dicts;
    CID_FaceDict font_dicts;
    uint32_t data_offset;  // of the data section in the data stream
};
typedef CID_FaceInfoRec* CID_FaceInfo;

// The subroutines of one font dictionary: code[0] owns one block with all of them, and
// code[k + 1] - code[k] is the length of subroutine k, its lenIV leading bytes included.
struct CID_SubrsRec {
    int32_t num_subrs;
    uint8_t** code;
};
typedef CID_SubrsRec* CID_Subrs;

struct CID_FaceRec {
    GH_FaceRec root;
    const PSAux_Interface* psaux;
    CID_FaceInfoRec cid;
    PS_FontExtraRec font_extra;
    CID_Subrs subrs;       // one per font dictionary
    const void* pshinter;  // PSHinter_Interface, or null
    uint8_t* binary_data;  // the data section converted from hexadecimal, owned
    GH_Stream cid_stream;  // over the data section, owned
};
typedef CID_FaceRec* CID_Face;

// A slot with the scales of the glyph being loaded (16.16), and the hinter globals of the size
// it is loaded at (null when not hinting).
struct CID_GlyphSlotRec {
    GH_GlyphSlotRec root;
    GH_Fixed x_scale;
    GH_Fixed y_scale;
    const struct CID_Size_Globals* globals;
};
typedef CID_GlyphSlotRec* CID_GlyphSlot;

struct PSH_GlobalsRec;

// Hinter globals of a size: one per font dictionary, each from its own Private dictionary.
struct CID_Size_Globals {
    int32_t count;
    PSH_GlobalsRec** globals;
};

extern "C" GLYPHANE_EXPORT const GH_Driver_Class t1cid_driver_class;

// Reads the font: header, dictionaries, data section and subroutines. A negative face_index
// parses the dictionaries only. On failure what is already in the face stays for
// cid_face_done.
GH_Error cid_face_open(CID_Face face, int32_t face_index) noexcept;

// Frees the subroutines of every font dictionary.
void cid_done_subrs(CID_Face face) noexcept;

// Objects.
GH_Error cid_face_init(GH_Stream stream, GH_Face face, int32_t face_index, int32_t num_params,
                       GH_Parameter* params);
void cid_face_done(GH_Face face);
GH_Error cid_size_init(GH_Size size);
void cid_size_done(GH_Size size);
GH_Error cid_size_request(GH_Size size, GH_Size_Request request);
GH_Error cid_slot_init(GH_GlyphSlot slot);
void cid_slot_done(GH_GlyphSlot slot);

// Glyph loading.
GH_Error cid_slot_load_glyph(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                             uint32_t load_flags);
GH_Error cid_load_glyph(T1_Decoder decoder, uint32_t glyph_index);
