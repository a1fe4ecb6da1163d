// The old-style JPEG codec (Compression 6): its state, shared by the codec and the tests that
// look at the datastream it feeds to dectaval.
#pragma once

#include <csetjmp>
#include <type_traits>

#include "core/tiffiop.h"
#include "dectaval.h"

constexpr uint32_t OJPEG_BUFFER = 2048;

enum OJPEGStateInBufferSource : uint8_t {
    osibsNotSetYet,
    osibsJpegInterchangeFormat,
    osibsStrile,
    osibsEof,
};

enum OJPEGStateOutState : uint8_t {
    ososSoi,
    ososQTable0,
    ososQTable1,
    ososQTable2,
    ososQTable3,
    ososDcTable0,
    ososDcTable1,
    ososDcTable2,
    ososDcTable3,
    ososAcTable0,
    ososAcTable1,
    ososAcTable2,
    ososAcTable3,
    ososDri,
    ososSof,
    ososSos,
    ososCompressed,
    ososRst,
    ososEoi,
};

// Where the entropy-coded data of one plane begins.
struct OJPEGScanStart {
    uint8_t log;
    OJPEGStateInBufferSource source;
    uint32_t next_segment;
    uint64_t file_pos;
    uint64_t file_togo;
};

struct OJPEGCodecState {
    TIFF* owner;
    jmp_buf recovery_point;
    TIFFVGetMethod vget_parent;
    TIFFVSetMethod vset_parent;
    TIFFPrintMethod print_parent;
    uint64_t file_bytes;
    uint32_t img_width, img_length;
    uint32_t seg_width, seg_length;
    uint32_t seg_length_total;
    uint8_t spp;
    uint8_t plane_sample_offset;
    uint8_t samples_per_pixel_per_plane;
    uint64_t jif_offset, jif_length;
    uint8_t proc;
    uint8_t subsamplingcorrect;
    uint8_t subsamplingcorrect_done;
    uint8_t subsampling_tag_seen;
    uint8_t sub_hor, sub_ver;
    uint8_t desubsample_in_decoder;
    uint8_t qtable_count, dctable_count, actable_count;
    uint64_t qtable_offsets[3], dctable_offsets[3], actable_offsets[3];
    uint8_t* qsegs[4];
    uint8_t* dcsegs[4];
    uint8_t* acsegs[4];
    uint16_t rst_interval;
    uint8_t rst_index;
    uint8_t sof_seen;
    uint8_t sof_marker;
    uint32_t sof_width, sof_height;
    uint8_t sof_ids[3], sof_factors[3], sof_qsel[3];
    uint8_t sos_ids[3], sos_tsel[3];
    OJPEGScanStart sos_end[3];
    uint8_t readheader_done;
    uint8_t header_written;
    uint16_t cur_plane;
    uint32_t cur_segment;
    uint32_t cur_segment_lines;  // output lines of cur_segment already delivered or skipped
    uint8_t dectaval_session_active;
    uint8_t scanline_style;
    jpeg_error_mgr errmgr;
    jpeg_decompress_struct decomp;
    jpeg_source_mgr srcmgr;
    // Raw-style conversion: one iMCU row of the three planes, and the row table over it.
    uint8_t* subsampling_convert_ycbcrbuf;
    jpeg_sample** subsampling_convert_ycbcrimage;
    uint32_t conv_ylinelen, conv_ylines, conv_clinelen, conv_clines;
    uint8_t* conv_ybuf;
    uint8_t* conv_cbbuf;
    uint8_t* conv_crbuf;
    uint32_t conv_clumps;
    uint32_t conv_state;
    uint32_t line_bytes;
    uint32_t seg_lines;
    OJPEGStateInBufferSource in_source;
    uint32_t in_next_segment;
    uint32_t in_segment_count;
    uint64_t in_file_pos;
    uint8_t in_file_positioned;
    uint64_t in_buffer_file_togo;
    uint16_t in_buffer_togo;
    const uint8_t* in_cursor;
    uint8_t in_bytes[OJPEG_BUFFER];
    OJPEGStateOutState out_state;
    uint8_t out_bytes[2048];
    uint8_t* skip_line;
    // For the tests: sees each piece of the synthesised stream as dectaval is handed it.
    void (*stream_tap)(void* ctx, const uint8_t* bytes, uint32_t len);
    void* stream_tap_ctx;
};
static_assert(std::is_standard_layout_v<OJPEGCodecState>);

inline OJPEGCodecState* OJState(TIFF* tif) {
    return reinterpret_cast<OJPEGCodecState*>(tif->tif_data);
}
