// The decoded image file directory held in a handle, its field bits and custom values.
#pragma once

#include <cstdint>

#include "tesselka.h"

// One custom tag value of a directory.
struct TIFFTagValue {
    const TIFFField* info;
    int count;    // values held
    void* value;  // count values of _TIFFDataSize of the row's type (ASCII: bytes with the NUL)
};

struct TIFFDirectory {
    uint32_t td_fieldsset[4];  // 128 field bits: bit n is word n / 32, bit n % 32
    uint32_t td_imagewidth, td_imagelength, td_imagedepth;
    uint32_t td_tilewidth, td_tilelength, td_tiledepth;
    uint32_t td_subfiletype;
    uint16_t td_bitspersample;
    uint16_t td_sampleformat;
    uint16_t td_compression;
    uint16_t td_photometric;
    uint16_t td_threshholding;
    uint16_t td_fillorder;
    uint16_t td_orientation;
    uint16_t td_samplesperpixel;
    uint32_t td_rowsperstrip;
    uint16_t td_minsamplevalue, td_maxsamplevalue;
    double* td_sminsamplevalue;  // SamplesPerPixel values
    double* td_smaxsamplevalue;
    float td_xresolution, td_yresolution;
    uint16_t td_resolutionunit;
    uint16_t td_planarconfig;
    float td_xposition, td_yposition;
    uint16_t td_pagenumber[2];
    uint16_t* td_colormap[3];  // td_colormapsize entries each
    uint16_t td_halftonehints[2];
    uint16_t td_extrasamples;
    uint16_t* td_sampleinfo;     // td_extrasamples values
    uint32_t td_stripsperimage;  // strips (tiles) per sample plane
    uint32_t td_nstrips;         // entries of the two arrays below
    uint64_t* td_stripoffset;
    uint64_t* td_stripbytecount;
    int td_stripbytecountsorted;  // 1 when the strips lie in the file in ascending order
    uint16_t td_nsubifd;
    uint64_t* td_subifd;
    uint16_t td_ycbcrsubsampling[2];
    uint16_t td_ycbcrpositioning;
    uint16_t* td_transferfunction[3];  // td_transferfunctionsize entries each
    float* td_refblackwhite;           // 6 values
    int td_inknameslen;
    char* td_inknames;  // NUL-separated names
    int td_customValueCount;
    TIFFTagValue* td_customValues;
    // Entries held by each ColorMap and TransferFunction table: set with the tables, so that a
    // later BitsPerSample never makes a reader of the tables run past them.
    uint32_t td_colormapsize;
    uint32_t td_transferfunctionsize;
};

// Field bits of the core tags.
enum : uint16_t {
    FIELD_IMAGEDIMENSIONS = 1,
    FIELD_TILEDIMENSIONS = 2,
    FIELD_RESOLUTION = 3,
    FIELD_POSITION = 4,
    FIELD_SUBFILETYPE = 5,
    FIELD_BITSPERSAMPLE = 6,
    FIELD_COMPRESSION = 7,
    FIELD_PHOTOMETRIC = 8,
    FIELD_THRESHHOLDING = 9,
    FIELD_FILLORDER = 10,
    FIELD_ORIENTATION = 15,
    FIELD_SAMPLESPERPIXEL = 16,
    FIELD_ROWSPERSTRIP = 17,
    FIELD_MINSAMPLEVALUE = 18,
    FIELD_MAXSAMPLEVALUE = 19,
    FIELD_PLANARCONFIG = 20,
    FIELD_RESOLUTIONUNIT = 22,
    FIELD_PAGENUMBER = 23,
    FIELD_STRIPBYTECOUNTS = 24,
    FIELD_STRIPOFFSETS = 25,
    FIELD_COLORMAP = 26,
    FIELD_EXTRASAMPLES = 31,
    FIELD_SAMPLEFORMAT = 32,
    FIELD_SMINSAMPLEVALUE = 33,
    FIELD_SMAXSAMPLEVALUE = 34,
    FIELD_IMAGEDEPTH = 35,
    FIELD_TILEDEPTH = 36,
    FIELD_HALFTONEHINTS = 37,
    FIELD_YCBCRSUBSAMPLING = 39,
    FIELD_YCBCRPOSITIONING = 40,
    FIELD_REFBLACKWHITE = 41,
    FIELD_TRANSFERFUNCTION = 44,
    FIELD_INKNAMES = 46,
    FIELD_SUBIFD = 49,
};
constexpr int FIELD_SETLONGS = 4;

// Field bits beyond the 128 of the set (a caller's row may name any bit) are never set.
inline bool TIFFFieldSet(const TIFFDirectory* td, unsigned bit) {
    return bit < 32 * FIELD_SETLONGS && (td->td_fieldsset[bit / 32] & (1u << (bit & 31))) != 0;
}
inline void TIFFSetFieldBit(TIFFDirectory* td, unsigned bit) {
    if (bit < 32 * FIELD_SETLONGS) td->td_fieldsset[bit / 32] |= 1u << (bit & 31);
}
inline void TIFFClrFieldBit(TIFFDirectory* td, unsigned bit) {
    if (bit < 32 * FIELD_SETLONGS) td->td_fieldsset[bit / 32] &= ~(1u << (bit & 31));
}
