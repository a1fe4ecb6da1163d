// The JPEG codec (Compression 7): its state and the calls into dectaval made under a recovery
// point, shared by the tag, set-up and coding units.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "core/tiffiop.h"
#include "dectaval.h"

struct JPEGCodecState {
    // First, so that every callback's object pointer is also the state's.
    union {
        jpeg_compress_struct comp;
        jpeg_decompress_struct decomp;
        jpeg_common_struct comm;
    } cinfo;
    int cinfo_live;  // an object has been created in cinfo
    jpeg_error_mgr errmgr;
    jmp_buf recovery_point;
    jpeg_destination_mgr destmgr;
    jpeg_source_mgr srcmgr;
    TIFF* owner;
    uint16_t photometric;
    uint16_t luma_hsamp;
    uint16_t luma_vsamp;
    int32_t row_bytes;  // bytes of one decoded or encoded row
    jpeg_sample_array plane_rows[MAX_COMPONENTS];
    int clump_rows;     // clump rows held in plane_rows, 0..8
    int clump_samples;  // samples of one clump
    TIFFVGetMethod vget_parent;
    TIFFVSetMethod vset_parent;
    TIFFPrintMethod print_parent;
    TIFFStripMethod strip_size_parent;
    TIFFTileMethod tile_size_parent;
    uint8_t* tables;  // JPEGTables: an abbreviated datastream of tables only
    uint32_t tables_length;
    int quality;
    int color_mode;
    int tables_mode;
};
static_assert(std::is_standard_layout_v<JPEGCodecState>);

inline JPEGCodecState* JState(TIFF* tif) {
    return reinterpret_cast<JPEGCodecState*>(tif->tif_data);
}

// The calls into dectaval; each returns the value listed with it after an error.
int TIFFjpeg_create_compress(JPEGCodecState* sp);                                  // 0
int TIFFjpeg_create_decompress(JPEGCodecState* sp);                                // 0
int TIFFjpeg_set_defaults(JPEGCodecState* sp);                                     // 0
int TIFFjpeg_set_colorspace(JPEGCodecState* sp, jpeg_colorspace colorspace);       // 0
int TIFFjpeg_set_quality(JPEGCodecState* sp, int quality);                         // 0
int TIFFjpeg_suppress_tables(JPEGCodecState* sp);                                  // 0
int TIFFjpeg_start_compress(JPEGCodecState* sp);                                   // 0
int TIFFjpeg_write_scanlines(JPEGCodecState* sp, jpeg_sample_array rows);          // -1
int TIFFjpeg_write_raw_data(JPEGCodecState* sp, jpeg_sample_image planes, int n);  // -1
int TIFFjpeg_finish_compress(JPEGCodecState* sp);                                  // 0
int TIFFjpeg_write_tables(JPEGCodecState* sp);                                     // 0
int TIFFjpeg_read_header(JPEGCodecState* sp, int require_image);                   // -1
int TIFFjpeg_start_decompress(JPEGCodecState* sp);                                 // 0
int TIFFjpeg_read_scanlines(JPEGCodecState* sp, jpeg_sample_array rows);           // -1
int TIFFjpeg_read_raw_data(JPEGCodecState* sp, jpeg_sample_image planes, int n);   // -1
int TIFFjpeg_finish_decompress(JPEGCodecState* sp);                                // -1
int TIFFjpeg_abort(JPEGCodecState* sp);                                            // 0
int TIFFjpeg_destroy(JPEGCodecState* sp);                                          // 0
jpeg_sample_array TIFFjpeg_alloc_sarray(JPEGCodecState* sp, uint32_t samples,
                                        uint32_t rows);  // nullptr

// Makes cinfo hold a live object of the wanted kind (a decompressor when decompress is 1).
int JPEGInitializeDectaval(JPEGCodecState* sp, int decompress);

// Data managers: strips and tiles over the raw buffer, and the JPEGTables buffer.
void JPEGInstallStripSource(JPEGCodecState* sp);
void JPEGInstallTablesSource(JPEGCodecState* sp);
void JPEGInstallStripDest(JPEGCodecState* sp);
int JPEGInstallTablesDest(JPEGCodecState* sp);

// The coding methods the initialiser installs.
int JPEGSetupDecode(TIFF* tif);
int JPEGPreDecode(TIFF* tif, uint16_t s);
int JPEGDecode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t s);
int JPEGSetupEncode(TIFF* tif);
int JPEGPreEncode(TIFF* tif, uint16_t s);
int JPEGPostEncode(TIFF* tif);
int JPEGEncode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t s);
