/* dectaval: JPEG compression and decompression.
 *
 * The caller owns every object record (jpeg_compress_struct, jpeg_decompress_struct) and every
 * manager record it installs; the library hangs all its working memory off the object through
 * the object's memory manager and frees it again in jpeg_abort / jpeg_destroy. Errors are
 * reported through the caller's error manager: error_exit must not return to the library (the
 * default one prints the message, destroys the object and ends the process with status 1), so
 * callers that must survive errors install an error_exit that jumps back with longjmp and then
 * call jpeg_abort or jpeg_destroy.
 *
 * The records below are shared with other libraries that embed them: their field order and
 * widths are part of the interface. jpeg_CreateCompress / jpeg_CreateDecompress check the
 * interface version and sizeof of the record the caller was built with. */
#ifndef DECTAVAL_H
#define DECTAVAL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "dectaval_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define JPEG_LIB_VERSION 90 /* interface version checked at object creation */

#define DCTSIZE 8              /* basic DCT block size */
#define DCTSIZE2 64            /* coefficients in a block */
#define NUM_QUANT_TBLS 4       /* quantization table slots */
#define NUM_HUFF_TBLS 4        /* Huffman table slots per class */
#define NUM_ARITH_TBLS 16      /* arithmetic-coding conditioning slots */
#define MAX_COMPS_IN_SCAN 4    /* components in one scan */
#define MAX_SAMP_FACTOR 4      /* largest sampling factor */
#define C_MAX_BLOCKS_IN_MCU 10 /* blocks in one MCU, compression */
#define D_MAX_BLOCKS_IN_MCU 10 /* blocks in one MCU, decompression */
#define MAX_COMPONENTS 10      /* components of one image */
#define JPEG_MAX_DIMENSION 65500u
#define JMSG_LENGTH_MAX 200  /* size of the buffer format_message writes */
#define JMSG_STR_PARM_MAX 80 /* size of the string form of msg_parm */

/* Memory pools. */
#define JPOOL_PERMANENT 0 /* lives until jpeg_destroy */
#define JPOOL_IMAGE 1     /* freed by jpeg_abort and at the end of every image */
#define JPOOL_NUMPOOLS 2

/* Results of jpeg_read_header. */
#define JPEG_SUSPENDED 0
#define JPEG_HEADER_OK 1
#define JPEG_HEADER_TABLES_ONLY 2
/* Results of jpeg_consume_input (0 is JPEG_SUSPENDED). */
#define JPEG_REACHED_SOS 1
#define JPEG_REACHED_EOI 2
#define JPEG_ROW_COMPLETED 3
#define JPEG_SCAN_COMPLETED 4

/* Marker codes callers name. */
#define JPEG_RST0 0xD0
#define JPEG_EOI 0xD9
#define JPEG_APP0 0xE0
#define JPEG_COM 0xFE

typedef unsigned char boolean; /* one byte, 0 or 1 */
#ifndef FALSE
#define FALSE 0
#endif
#ifndef TRUE
#define TRUE 1
#endif

typedef unsigned char jpeg_sample;                     /* one 8-bit sample */
typedef jpeg_sample** jpeg_sample_array;               /* rows of samples */
typedef jpeg_sample*** jpeg_sample_image;              /* one sample array per component */
typedef int16_t jpeg_coef;                             /* one DCT coefficient */
typedef jpeg_coef jpeg_block[DCTSIZE2];                /* one block, natural (row-major) order */
typedef jpeg_block* jpeg_block_row;                    /* a row of blocks */
typedef jpeg_block_row* jpeg_block_array;              /* rows of blocks */
typedef struct jvirt_sarray_control* jpeg_virt_sarray; /* whole-image sample buffer */
typedef struct jvirt_barray_control* jpeg_virt_barray; /* whole-image coefficient buffer */

typedef enum jpeg_colorspace {
    JCS_UNKNOWN = 0,
    JCS_GRAYSCALE = 1,
    JCS_RGB = 2,
    JCS_YCbCr = 3,
    JCS_CMYK = 4,
    JCS_YCCK = 5
} jpeg_colorspace;

typedef enum jpeg_dct_method {
    JDCT_ISLOW = 0, /* accurate integer */
    JDCT_IFAST = 1, /* fast integer */
    JDCT_FLOAT = 2  /* floating point */
} jpeg_dct_method;

typedef enum jpeg_dither_mode {
    JDITHER_NONE = 0,
    JDITHER_ORDERED = 1,
    JDITHER_FS = 2 /* Floyd-Steinberg */
} jpeg_dither_mode;

typedef enum jpeg_color_transform { JCT_NONE = 0, JCT_SUBTRACT_GREEN = 1 } jpeg_color_transform;

/* Message codes of jpeg_std_message_table (error, warning and trace messages). */
typedef enum jpeg_message_code {
    JMSG_NOMESSAGE = 0,
    JERR_BAD_ALIGN_TYPE,
    JERR_BAD_ALLOC_CHUNK,
    JERR_BAD_BUFFER_MODE,
    JERR_BAD_COMPONENT_ID,
    JERR_BAD_CROP_SPEC,
    JERR_BAD_DCT_COEF,
    JERR_BAD_DCTSIZE,
    JERR_BAD_DROP_SAMPLING,
    JERR_BAD_HUFF_TABLE,
    JERR_BAD_IN_COLORSPACE, /* 10 */
    JERR_BAD_J_COLORSPACE,
    JERR_BAD_LENGTH,
    JERR_BAD_LIB_VERSION,
    JERR_BAD_MCU_SIZE,
    JERR_BAD_POOL_ID,
    JERR_BAD_PRECISION,
    JERR_BAD_PROGRESSION,
    JERR_BAD_PROG_SCRIPT,
    JERR_BAD_SAMPLING,
    JERR_BAD_SCAN_SCRIPT, /* 20 */
    JERR_BAD_STATE,
    JERR_BAD_STRUCT_SIZE,
    JERR_BAD_VIRTUAL_ACCESS,
    JERR_BUFFER_SIZE,
    JERR_CANT_SUSPEND,
    JERR_CCIR601_NOTIMPL,
    JERR_COMPONENT_COUNT,
    JERR_CONVERSION_NOTIMPL,
    JERR_DAC_INDEX,
    JERR_DAC_VALUE, /* 30 */
    JERR_DHT_INDEX,
    JERR_DQT_INDEX,
    JERR_EMPTY_IMAGE,
    JERR_EMS_READ,
    JERR_EMS_WRITE,
    JERR_EOI_EXPECTED,
    JERR_FILE_READ,
    JERR_FILE_WRITE,
    JERR_FRACT_SAMPLE_NOTIMPL,
    JERR_HUFF_CLEN_OVERFLOW, /* 40 */
    JERR_HUFF_MISSING_CODE,
    JERR_IMAGE_TOO_BIG,
    JERR_INPUT_EMPTY,
    JERR_INPUT_EOF,
    JERR_MISMATCHED_QUANT_TABLE,
    JERR_MISSING_DATA,
    JERR_MODE_CHANGE,
    JERR_NOTIMPL,
    JERR_NOT_COMPILED,
    JERR_NO_ARITH_TABLE, /* 50 */
    JERR_NO_BACKING_STORE,
    JERR_NO_HUFF_TABLE,
    JERR_NO_IMAGE,
    JERR_NO_QUANT_TABLE,
    JERR_NO_SOI,
    JERR_OUT_OF_MEMORY,
    JERR_QUANT_COMPONENTS,
    JERR_QUANT_FEW_COLORS,
    JERR_QUANT_MANY_COLORS,
    JERR_SOF_BEFORE, /* 60 */
    JERR_SOF_DUPLICATE,
    JERR_SOF_NO_SOS,
    JERR_SOF_UNSUPPORTED,
    JERR_SOI_DUPLICATE,
    JERR_TFILE_CREATE,
    JERR_TFILE_READ,
    JERR_TFILE_SEEK,
    JERR_TFILE_WRITE,
    JERR_TOO_LITTLE_DATA,
    JERR_UNKNOWN_MARKER, /* 70 */
    JERR_VIRTUAL_BUG,
    JERR_WIDTH_OVERFLOW,
    JERR_XMS_READ,
    JERR_XMS_WRITE,
    JMSG_COPYRIGHT,
    JMSG_VERSION,
    JTRC_16BIT_TABLES,
    JTRC_ADOBE,
    JTRC_APP0,
    JTRC_APP14, /* 80 */
    JTRC_DAC,
    JTRC_DHT,
    JTRC_DQT,
    JTRC_DRI,
    JTRC_EMS_CLOSE,
    JTRC_EMS_OPEN,
    JTRC_EOI,
    JTRC_HUFFBITS,
    JTRC_JFIF,
    JTRC_JFIF_BADTHUMBNAILSIZE, /* 90 */
    JTRC_JFIF_EXTENSION,
    JTRC_JFIF_THUMBNAIL,
    JTRC_MISC_MARKER,
    JTRC_PARMLESS_MARKER,
    JTRC_QUANTVALS,
    JTRC_QUANT_3_NCOLORS,
    JTRC_QUANT_NCOLORS,
    JTRC_QUANT_SELECTED,
    JTRC_RECOVERY_ACTION,
    JTRC_RST, /* 100 */
    JTRC_SMOOTH_NOTIMPL,
    JTRC_SOF,
    JTRC_SOF_COMPONENT,
    JTRC_SOI,
    JTRC_SOS,
    JTRC_SOS_COMPONENT,
    JTRC_SOS_PARAMS,
    JTRC_TFILE_CLOSE,
    JTRC_TFILE_OPEN,
    JTRC_THUMB_JPEG, /* 110 */
    JTRC_THUMB_PALETTE,
    JTRC_THUMB_RGB,
    JTRC_UNKNOWN_IDS,
    JTRC_XMS_CLOSE,
    JTRC_XMS_OPEN,
    JWRN_ADOBE_XFORM,
    JWRN_ARITH_BAD_CODE,
    JWRN_BOGUS_PROGRESSION,
    JWRN_EXTRANEOUS_DATA,
    JWRN_HIT_MARKER, /* 120 */
    JWRN_HUFF_BAD_CODE,
    JWRN_JFIF_MAJOR,
    JWRN_JPEG_EOF,
    JWRN_MUST_RESYNC,
    JWRN_NOT_SEQUENTIAL,
    JWRN_TOO_MUCH_DATA, /* 126 */
    JMSG_LASTMSGCODE
} jpeg_message_code;

typedef struct jpeg_common_struct* j_common_ptr;
typedef struct jpeg_compress_struct* j_compress_ptr;
typedef struct jpeg_decompress_struct* j_decompress_ptr;

/* A quantization table: 64 values in natural (row-major) order. */
typedef struct jpeg_quant_table {
    uint16_t quantval[DCTSIZE2];
    boolean sent_table; /* compression: already written */
} jpeg_quant_table;

/* A Huffman table as a DHT marker carries it. */
typedef struct jpeg_huff_table {
    uint8_t bits[17];     /* bits[k] = number of codes of length k, k = 1..16; bits[0] unused */
    uint8_t huffval[256]; /* symbols in order of increasing code length */
    boolean sent_table;   /* compression: already written */
} jpeg_huff_table;

/* One component of an image, in frame order. */
typedef struct jpeg_component_info {
    int component_id;         /* identifier from SOF, matched by SOS */
    int component_index;      /* position in comp_info */
    int h_samp_factor;        /* horizontal sampling factor, 1..4 */
    int v_samp_factor;        /* vertical sampling factor, 1..4 */
    int quant_tbl_no;         /* quantization table, 0..3 */
    int dc_tbl_no;            /* DC entropy table of the current scan */
    int ac_tbl_no;            /* AC entropy table of the current scan */
    uint32_t width_in_blocks; /* component width in blocks */
    uint32_t height_in_blocks;
    int DCT_h_scaled_size; /* samples per block horizontally after DCT scaling */
    int DCT_v_scaled_size;
    uint32_t downsampled_width; /* component width in samples */
    uint32_t downsampled_height;
    boolean component_needed; /* the component must be decoded */
    int mcu_width;            /* blocks per MCU horizontally in the current scan */
    int mcu_height;
    int mcu_blocks;                /* mcu_width * mcu_height */
    int mcu_sample_width;          /* mcu_width * DCT_h_scaled_size */
    int last_col_width;            /* blocks of the last MCU column inside the image */
    int last_row_height;           /* block rows of the last MCU row inside the image */
    jpeg_quant_table* quant_table; /* private copy latched at the component's first scan */
    void* dct_table;               /* the inverse DCT's multiplier table */
} jpeg_component_info;

/* One scan of a compression scan script. */
typedef struct jpeg_scan_entry {
    int comps_in_scan;
    int component_index[MAX_COMPS_IN_SCAN];
    int Ss, Se; /* spectral selection */
    int Ah, Al; /* successive approximation */
} jpeg_scan_entry;

/* One saved APPn or COM marker; the data follows the record in the same allocation. */
typedef struct jpeg_saved_marker* jpeg_saved_marker_ptr;
struct jpeg_saved_marker {
    jpeg_saved_marker_ptr next; /* next marker in file order, or NULL */
    uint8_t marker_code;        /* 0xE0..0xEF, 0xFE */
    uint32_t stored_length;     /* length of the data in the datastream */
    uint32_t data_length;       /* bytes saved */
    unsigned char* data;        /* the saved bytes */
};

/* Error manager, owned by the caller, set in the object's err field before creation. */
struct jpeg_error_mgr {
    void (*error_exit)(j_common_ptr cinfo); /* fatal: report and leave, never return */
    /* level -1: warning; 0 and up: trace message of that level */
    void (*emit_message)(j_common_ptr cinfo, int msg_level);
    void (*output_message)(j_common_ptr cinfo); /* format the current message and show it */
    /* write the text of the current message into buffer (JMSG_LENGTH_MAX bytes) */
    void (*format_message)(j_common_ptr cinfo, char* buffer);
    void (*reset_error_mgr)(j_common_ptr cinfo); /* clear num_warnings and msg_code */
    int msg_code;                                /* code of the message being reported */
    union {
        int i[8];
        char s[JMSG_STR_PARM_MAX];
    } msg_parm;                             /* its parameters: eight ints or one string */
    int trace_level;                        /* trace messages up to this level are shown */
    int32_t num_warnings;                   /* warnings since the last reset */
    const char* const* message_table;       /* texts indexed by code */
    int last_message;                       /* highest code of message_table */
    const char* const* addon_message_table; /* the caller's own texts, or NULL */
    int first_addon_message;                /* code of its first entry */
    int last_addon_message;                 /* code of its last entry */
};

/* Optional progress record, owned by the caller. */
struct jpeg_progress_mgr {
    void (*progress_monitor)(j_common_ptr cinfo);
    int32_t pass_counter; /* work units done in the current pass */
    int32_t pass_limit;   /* work units of the current pass */
    int completed_passes; /* passes finished */
    int total_passes;     /* passes expected in all */
};

/* Data source of a decompression object. */
struct jpeg_source_mgr {
    const unsigned char* next_input_byte;        /* next byte to read */
    size_t bytes_in_buffer;                      /* bytes left at next_input_byte */
    void (*init_source)(j_decompress_ptr cinfo); /* once per image, before any reading */
    /* Called when the buffer is empty and more data is needed: leaves at least one byte in the
     * buffer and returns 1, or returns 0 to suspend. A suspending source keeps the bytes from
     * next_input_byte on: the library goes back to that point when the call is repeated. */
    boolean (*fill_input_buffer)(j_decompress_ptr cinfo);
    void (*skip_input_data)(j_decompress_ptr cinfo, long num_bytes); /* <= 0: nothing */
    /* recovery when the expected RST marker is missing */
    boolean (*resync_to_restart)(j_decompress_ptr cinfo, int desired);
    void (*term_source)(j_decompress_ptr cinfo); /* after EOI, by jpeg_finish_decompress */
};

/* Data destination of a compression object. */
struct jpeg_destination_mgr {
    unsigned char* next_output_byte; /* next free byte */
    size_t free_in_buffer;           /* free bytes at next_output_byte */
    void (*init_destination)(j_compress_ptr cinfo);
    /* Called when the buffer is full: makes the whole buffer free again and returns 1, or
     * returns 0 to suspend. */
    boolean (*empty_output_buffer)(j_compress_ptr cinfo);
    void (*term_destination)(j_compress_ptr cinfo); /* writes out the partly filled buffer */
};

/* Memory manager of an object; every allocation of the object goes through it. Sizes are in
 * bytes; pool is JPOOL_PERMANENT or JPOOL_IMAGE. */
struct jpeg_memory_mgr {
    void* (*alloc_small)(j_common_ptr cinfo, int pool_id, size_t sizeofobject);
    void* (*alloc_large)(j_common_ptr cinfo, int pool_id, size_t sizeofobject);
    jpeg_sample_array (*alloc_sarray)(j_common_ptr cinfo, int pool_id, uint32_t samplesperrow,
                                      uint32_t numrows);
    jpeg_block_array (*alloc_barray)(j_common_ptr cinfo, int pool_id, uint32_t blocksperrow,
                                     uint32_t numrows);
    jpeg_virt_sarray (*request_virt_sarray)(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                            uint32_t samplesperrow, uint32_t numrows,
                                            uint32_t maxaccess);
    jpeg_virt_barray (*request_virt_barray)(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                            uint32_t blocksperrow, uint32_t numrows,
                                            uint32_t maxaccess);
    void (*realize_virt_arrays)(j_common_ptr cinfo);
    jpeg_sample_array (*access_virt_sarray)(j_common_ptr cinfo, jpeg_virt_sarray ptr,
                                            uint32_t start_row, uint32_t num_rows,
                                            boolean writable);
    jpeg_block_array (*access_virt_barray)(j_common_ptr cinfo, jpeg_virt_barray ptr,
                                           uint32_t start_row, uint32_t num_rows, boolean writable);
    void (*free_pool)(j_common_ptr cinfo, int pool_id);
    void (*self_destruct)(j_common_ptr cinfo);
    long max_memory_to_use; /* limit from JPEGMEM, 0 when unset; stored, not consulted */
    long max_alloc_chunk;   /* largest single request to the system */
};

/* Marker processor installed by jpeg_set_marker_processor; 0 means suspended. */
typedef boolean (*jpeg_marker_parser_method)(j_decompress_ptr cinfo);

/* The head that both object records begin with, field for field. */
#define jpeg_common_fields                                                         \
    struct jpeg_error_mgr* err;         /* the caller's error manager */           \
    struct jpeg_memory_mgr* mem;        /* memory manager, NULL when destroyed */  \
    struct jpeg_progress_mgr* progress; /* the caller's progress record or NULL */ \
    void* client_data;                  /* free for the caller */                  \
    boolean is_decompressor;            /* 1 in a decompression object */          \
    int global_state                    /* state number of the object */

struct jpeg_common_struct {
    jpeg_common_fields;
};

/* Compression object. */
struct jpeg_compress_struct {
    jpeg_common_fields;

    struct jpeg_destination_mgr* dest;
    uint32_t image_width;  /* input image width in pixels */
    uint32_t image_height; /* input image height in rows */
    int input_components;  /* samples per input pixel */
    jpeg_colorspace in_color_space;
    double input_gamma;
    uint32_t scale_num, scale_denom; /* scale applied while compressing */
    uint32_t scaled_width;           /* width of the JPEG image written */
    uint32_t scaled_height;
    int data_precision;
    int num_components;
    jpeg_colorspace jpeg_color_space;
    jpeg_component_info* comp_info;
    jpeg_quant_table* quant_tbl_ptrs[NUM_QUANT_TBLS];
    int quant_scale_percent[NUM_QUANT_TBLS];
    jpeg_huff_table* dc_huff_tbl_ptrs[NUM_HUFF_TBLS];
    jpeg_huff_table* ac_huff_tbl_ptrs[NUM_HUFF_TBLS];
    uint8_t arith_dc_lower[NUM_ARITH_TBLS];
    uint8_t arith_dc_upper[NUM_ARITH_TBLS];
    uint8_t arith_ac_kx[NUM_ARITH_TBLS];
    int scan_count;
    const jpeg_scan_entry* scan_script;
    boolean raw_data_in;
    boolean arith_code;
    boolean optimize_coding;
    boolean cosited_sampling;
    boolean dct_downsampling;
    int smoothing_strength;
    jpeg_dct_method dct_method;
    uint32_t restart_interval;
    int restart_rows;
    boolean write_JFIF_header;
    uint8_t jfif_major_version;
    uint8_t jfif_minor_version;
    uint8_t density_unit;
    uint16_t x_density;
    uint16_t y_density;
    boolean write_Adobe_marker;
    jpeg_color_transform color_transform;

    uint32_t input_scanline;
    boolean progressive_mode;
    int max_h_samp_factor;
    int max_v_samp_factor;
    int min_DCT_h_scaled_size;
    int min_DCT_v_scaled_size;
    uint32_t total_imcu_rows;
    int comps_in_scan;
    jpeg_component_info* cur_comp_info[MAX_COMPS_IN_SCAN];
    uint32_t mcus_per_row;
    uint32_t mcu_rows_in_scan;
    int blocks_in_mcu;
    int mcu_membership[C_MAX_BLOCKS_IN_MCU];
    int Ss, Se, Ah, Al;
    int block_size;
    const int* natural_order;
    int lim_Se;

    struct jpeg_comp_master* master;
    struct jpeg_c_main_controller* main;
    struct jpeg_c_prep_controller* prep;
    struct jpeg_c_coef_controller* coef;
    struct jpeg_marker_writer* marker;
    struct jpeg_color_converter* cconvert;
    struct jpeg_downsampler* downsample;
    struct jpeg_forward_dct* fdct;
    struct jpeg_entropy_encoder* entropy;

    jpeg_scan_entry* progression_script;
    int progression_script_capacity;
};

/* Decompression object. */
struct jpeg_decompress_struct {
    jpeg_common_fields;

    struct jpeg_source_mgr* src;
    uint32_t image_width; /* from SOF */
    uint32_t image_height;
    int num_components;
    jpeg_colorspace jpeg_color_space; /* colour space of the datastream */

    /* Parameters, set to defaults by jpeg_read_header; the caller may change them before
     * jpeg_start_decompress. */
    jpeg_colorspace out_color_space;
    uint32_t scale_num, scale_denom; /* output scale */
    double output_gamma;
    boolean buffered_image;
    boolean raw_data_out;
    jpeg_dct_method dct_method;
    boolean do_fancy_upsampling;
    boolean do_block_smoothing;
    boolean quantize_colors;
    jpeg_dither_mode dither_mode;
    boolean two_pass_quantize;
    int desired_colors;
    boolean enable_one_pass_quant;
    boolean enable_external_quant;
    boolean enable_two_pass_quant;

    /* Output description, computed by jpeg_calc_output_dimensions. */
    uint32_t output_width;
    uint32_t output_height;
    int out_color_components;
    int output_components; /* samples per returned pixel */
    int recommended_rows;  /* rows per jpeg_read_scanlines call for best speed */
    int actual_colors;
    jpeg_sample_array colormap;

    uint32_t output_scanline;   /* rows delivered in the current output pass */
    int input_scan_number;      /* SOS markers read so far */
    uint32_t input_imcu_row;    /* iMCU rows of the current scan completely read */
    int output_scan_number;     /* scan being displayed */
    uint32_t output_imcu_row;   /* iMCU rows produced in the current output pass */
    int (*coef_bits)[DCTSIZE2]; /* progressive: current successive-approximation bit, -1 = none */

    jpeg_quant_table* quant_tbl_ptrs[NUM_QUANT_TBLS];
    jpeg_huff_table* dc_huff_tbl_ptrs[NUM_HUFF_TBLS];
    jpeg_huff_table* ac_huff_tbl_ptrs[NUM_HUFF_TBLS];
    int data_precision;
    jpeg_component_info* comp_info;
    boolean is_baseline;
    boolean progressive_mode;
    boolean arith_code;
    uint8_t arith_dc_lower[NUM_ARITH_TBLS];
    uint8_t arith_dc_upper[NUM_ARITH_TBLS];
    uint8_t arith_ac_kx[NUM_ARITH_TBLS];
    uint32_t restart_interval; /* MCUs per restart interval, 0 = none */
    boolean jfif_marker_seen;
    uint8_t jfif_major_version;
    uint8_t jfif_minor_version;
    uint8_t density_unit;
    uint16_t x_density;
    uint16_t y_density;
    boolean adobe_marker_seen;
    uint8_t adobe_transform;
    jpeg_color_transform color_transform;
    boolean cosited_sampling;
    jpeg_saved_marker_ptr marker_list; /* saved APPn and COM markers, file order */

    int max_h_samp_factor;
    int max_v_samp_factor;
    int min_DCT_h_scaled_size;
    int min_DCT_v_scaled_size;
    uint32_t total_imcu_rows;
    jpeg_sample* sample_range_limit; /* clamping table */

    int comps_in_scan;
    jpeg_component_info* cur_comp_info[MAX_COMPS_IN_SCAN];
    uint32_t mcus_per_row;
    uint32_t mcu_rows_in_scan;
    int blocks_in_mcu;
    int mcu_membership[D_MAX_BLOCKS_IN_MCU];
    int Ss, Se, Ah, Al;
    int block_size;
    const int* natural_order;
    int lim_Se;
    int unread_marker; /* marker read but not processed, 0 = none */

    struct jpeg_decomp_master* master;
    struct jpeg_d_main_controller* main;
    struct jpeg_d_coef_controller* coef;
    struct jpeg_d_post_controller* post;
    struct jpeg_input_controller* inputctl;
    struct jpeg_marker_reader* marker;
    struct jpeg_entropy_decoder* entropy;
    struct jpeg_inverse_dct* idct;
    struct jpeg_upsampler* upsample;
    struct jpeg_color_deconverter* cconvert;
    struct jpeg_color_quantizer* cquantize;
};

/* Exported tables. */
DECTAVAL_EXPORT extern const char* const jpeg_std_message_table[];
/* Zigzag position k to natural index (row * 8 + column) for N x N blocks, followed by 16
 * entries of 63 that keep a decoder running past the end of a corrupt block inside it. */
DECTAVAL_EXPORT extern const int jpeg_natural_order[DCTSIZE2 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order7[7 * 7 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order6[6 * 6 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order5[5 * 5 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order4[4 * 4 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order3[3 * 3 + 16];
DECTAVAL_EXPORT extern const int jpeg_natural_order2[2 * 2 + 16];
/* Probability estimation states of the arithmetic coder, packed as Qe << 16 | next state
 * after an MPS << 8 | MPS switch << 7 | next state after an LPS; state 113 codes with a fixed
 * probability of about one half. */
DECTAVAL_EXPORT extern const int32_t jpeg_aritab[114];

/* Fills err with the default methods (print to stderr; error_exit ends the process) and the
 * standard message table; returns err. */
DECTAVAL_EXPORT struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err);

/* Object creation: version must be JPEG_LIB_VERSION and structsize the caller's sizeof of the
 * record; cinfo->err (and client_data, if wanted) must be set. Use the macros below. */
DECTAVAL_EXPORT void jpeg_CreateCompress(j_compress_ptr cinfo, int version, size_t structsize);
DECTAVAL_EXPORT void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize);
#define jpeg_create_compress(cinfo) \
    jpeg_CreateCompress((cinfo), JPEG_LIB_VERSION, (size_t)sizeof(struct jpeg_compress_struct))
#define jpeg_create_decompress(cinfo) \
    jpeg_CreateDecompress((cinfo), JPEG_LIB_VERSION, (size_t)sizeof(struct jpeg_decompress_struct))

/* Frees everything the object owns; harmless on a destroyed object. */
DECTAVAL_EXPORT void jpeg_destroy_compress(j_compress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_destroy_decompress(j_decompress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_destroy(j_common_ptr cinfo);
/* Ends the current image, keeping tables and settings; the object returns to its idle
 * state. */
DECTAVAL_EXPORT void jpeg_abort_compress(j_compress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_abort_decompress(j_decompress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_abort(j_common_ptr cinfo);

/* A table from the permanent pool, sent_table 0, other contents unset. */
DECTAVAL_EXPORT jpeg_quant_table* jpeg_alloc_quant_table(j_common_ptr cinfo);
DECTAVAL_EXPORT jpeg_huff_table* jpeg_alloc_huff_table(j_common_ptr cinfo);

/* Ready data managers. The memory source reads insize bytes at inbuffer, which must stay
 * unchanged until decompression ends. The memory destination writes into *outbuffer of
 * *outsize bytes, or into a buffer it allocates with malloc when *outbuffer is NULL or *outsize
 * 0; when it has to grow it allocates a new buffer and stores it and its size in the caller's
 * locations at once; at the end of compression *outsize holds the bytes written. The caller
 * frees a buffer the library allocated with free(), also after an error. */
DECTAVAL_EXPORT void jpeg_stdio_src(j_decompress_ptr cinfo, FILE* infile);
DECTAVAL_EXPORT void jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* inbuffer,
                                  size_t insize);
DECTAVAL_EXPORT void jpeg_stdio_dest(j_compress_ptr cinfo, FILE* outfile);
DECTAVAL_EXPORT void jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer,
                                   size_t* outsize);

/* Compression parameters; all but jpeg_default_colorspace and jpeg_quality_scaling require the
 * idle state. jpeg_set_defaults sets every parameter from in_color_space (call it after that
 * field is set) with quality 75 and the standard Huffman tables; jpeg_default_colorspace and
 * jpeg_set_colorspace choose the datastream colour space, its components, tables and marker
 * switches. */
DECTAVAL_EXPORT void jpeg_set_defaults(j_compress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_default_colorspace(j_compress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_set_colorspace(j_compress_ptr cinfo, jpeg_colorspace colorspace);
/* Quantization table which_tbl (0..3) = basic_table (64 values, natural order) scaled by
 * scale_factor percent, limited to 1..32767, or to 1..255 when force_baseline is set. */
DECTAVAL_EXPORT void jpeg_add_quant_table(j_compress_ptr cinfo, int which_tbl,
                                          const unsigned int* basic_table, int scale_factor,
                                          boolean force_baseline);
/* Scale percent of quality 1..100 (values outside are limited): 5000 / q below 50, else
 * 200 - 2q. */
DECTAVAL_EXPORT int jpeg_quality_scaling(int quality);
/* Tables 0 and 1 from the standard luminance and chrominance tables, scaled by a quality,
 * by a percentage, or by quant_scale_percent[0] and [1]. */
DECTAVAL_EXPORT void jpeg_set_quality(j_compress_ptr cinfo, int quality, boolean force_baseline);
DECTAVAL_EXPORT void jpeg_set_linear_quality(j_compress_ptr cinfo, int scale_factor,
                                             boolean force_baseline);
DECTAVAL_EXPORT void jpeg_default_qtables(j_compress_ptr cinfo, boolean force_baseline);
/* A progressive scan script for num_components and jpeg_color_space, in storage the object
 * keeps for later calls. */
DECTAVAL_EXPORT void jpeg_simple_progression(j_compress_ptr cinfo);

/* scaled_width, scaled_height, min_DCT_h_scaled_size and min_DCT_v_scaled_size from the image
 * size, scale_num / scale_denom and block_size (usable in the idle state). */
DECTAVAL_EXPORT void jpeg_calc_jpeg_dimensions(j_compress_ptr cinfo);

/* Compression of one image. jpeg_start_compress (idle state; write_all_tables 1 first marks
 * every table unsent) checks the parameters, builds the compressor and writes SOI and the
 * JFIF / Adobe markers. jpeg_write_scanlines takes up to num_lines rows of image_width x
 * input_components samples and returns the rows consumed: fewer when the destination
 * suspends (call again with the rest), 0 with a warning once image_height rows were given.
 * With raw_data_in, jpeg_write_raw_data takes one iMCU row of component planes instead
 * (max_v_samp_factor x min_DCT_v_scaled_size image rows; each plane holds v_samp_factor x
 * DCT_v_scaled_size rows of width_in_blocks x DCT_h_scaled_size samples) and returns that
 * number, or 0 when the destination suspends. jpeg_finish_compress runs any remaining passes,
 * writes EOI and makes the object idle again. */
DECTAVAL_EXPORT void jpeg_start_compress(j_compress_ptr cinfo, boolean write_all_tables);
DECTAVAL_EXPORT uint32_t jpeg_write_scanlines(j_compress_ptr cinfo, jpeg_sample_array scanlines,
                                              uint32_t num_lines);
DECTAVAL_EXPORT uint32_t jpeg_write_raw_data(j_compress_ptr cinfo, jpeg_sample_image data,
                                             uint32_t num_lines);
DECTAVAL_EXPORT void jpeg_finish_compress(j_compress_ptr cinfo);
/* A caller marker (COM, APPn ...) of datalen bytes (at most 65533), written between
 * jpeg_start_compress and the first row; jpeg_write_m_header announces one whose datalen
 * bytes then follow through jpeg_write_m_byte. */
DECTAVAL_EXPORT void jpeg_write_marker(j_compress_ptr cinfo, int marker,
                                       const unsigned char* dataptr, uint32_t datalen);
DECTAVAL_EXPORT void jpeg_write_m_header(j_compress_ptr cinfo, int marker, uint32_t datalen);
DECTAVAL_EXPORT void jpeg_write_m_byte(j_compress_ptr cinfo, int val);
/* A tables-only datastream (SOI, every defined table not yet sent, EOI) in the idle state;
 * the tables are then marked sent. */
DECTAVAL_EXPORT void jpeg_write_tables(j_compress_ptr cinfo);
/* Marks every defined table as sent (suppress 1: left out of the next datastreams) or unsent
 * (0: written again). */
DECTAVAL_EXPORT void jpeg_suppress_tables(j_compress_ptr cinfo, boolean suppress);

/* Marker handling. jpeg_save_markers keeps up to length_limit bytes of every later APPn or COM
 * marker of that code in marker_list (0: examine APP0/APP14, skip the others);
 * jpeg_set_marker_processor installs the caller's processor for COM or an APPn. */
DECTAVAL_EXPORT void jpeg_save_markers(j_decompress_ptr cinfo, int marker_code,
                                       unsigned int length_limit);
DECTAVAL_EXPORT void jpeg_set_marker_processor(j_decompress_ptr cinfo, int marker_code,
                                               jpeg_marker_parser_method routine);
/* The default resync_to_restart of the ready sources. */
DECTAVAL_EXPORT boolean jpeg_resync_to_restart(j_decompress_ptr cinfo, int desired);

/* Reads markers up to the first scan: JPEG_HEADER_OK, JPEG_HEADER_TABLES_ONLY (only when
 * require_image is 0; the object is then idle again with its tables) or JPEG_SUSPENDED. */
DECTAVAL_EXPORT int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image);
/* One step of input: JPEG_SUSPENDED, JPEG_REACHED_SOS, JPEG_REACHED_EOI, JPEG_ROW_COMPLETED or
 * JPEG_SCAN_COMPLETED. */
DECTAVAL_EXPORT int jpeg_consume_input(j_decompress_ptr cinfo);
DECTAVAL_EXPORT boolean jpeg_input_complete(j_decompress_ptr cinfo);
DECTAVAL_EXPORT boolean jpeg_has_multiple_scans(j_decompress_ptr cinfo);
/* Output size for scale_num / scale_denom, with one DCT scaling for every component. */
DECTAVAL_EXPORT void jpeg_core_output_dimensions(j_decompress_ptr cinfo);
/* output_width, output_height, out_color_components, output_components and recommended_rows
 * for the current parameters (state after jpeg_read_header). */
DECTAVAL_EXPORT void jpeg_calc_output_dimensions(j_decompress_ptr cinfo);

/* Decompression. jpeg_start_decompress builds the decoder for the parameters set after
 * jpeg_read_header (and, for multi-scan files, reads the whole input); jpeg_read_scanlines
 * returns up to max_lines rows of output_width * output_components samples;
 * jpeg_read_raw_data returns one iMCU row (max_v_samp_factor * min_DCT_v_scaled_size image
 * rows) of downsampled component planes when raw_data_out is set; jpeg_finish_decompress reads
 * to EOI and makes the object idle again. All of them return 0 when the source suspends. */
DECTAVAL_EXPORT boolean jpeg_start_decompress(j_decompress_ptr cinfo);
DECTAVAL_EXPORT uint32_t jpeg_read_scanlines(j_decompress_ptr cinfo, jpeg_sample_array scanlines,
                                             uint32_t max_lines);
DECTAVAL_EXPORT uint32_t jpeg_read_raw_data(j_decompress_ptr cinfo, jpeg_sample_image data,
                                            uint32_t max_lines);
DECTAVAL_EXPORT boolean jpeg_finish_decompress(j_decompress_ptr cinfo);
/* Buffered-image mode: an output pass shows the image as of scan scan_number. */
DECTAVAL_EXPORT boolean jpeg_start_output(j_decompress_ptr cinfo, int scan_number);
DECTAVAL_EXPORT boolean jpeg_finish_output(j_decompress_ptr cinfo);
DECTAVAL_EXPORT void jpeg_new_colormap(j_decompress_ptr cinfo);
/* The whole datastream as coefficient arrays, one per component (NULL when suspended); they
 * stay valid until jpeg_finish_decompress or jpeg_abort. */
DECTAVAL_EXPORT jpeg_virt_barray* jpeg_read_coefficients(j_decompress_ptr cinfo);

/* Transcoding. jpeg_copy_critical_parameters (compression object idle) gives dstinfo the
 * image size, colour space, sampling, block size and quantization tables of srcinfo, with the
 * defaults of jpeg_set_defaults for everything else. jpeg_write_coefficients (idle state)
 * starts a datastream coded from coef_arrays, one virtual block array per component as
 * jpeg_read_coefficients returns them, and writes its file header; caller markers may follow,
 * then jpeg_finish_compress writes every scan. The arrays must stay valid until then. */
DECTAVAL_EXPORT void jpeg_copy_critical_parameters(j_decompress_ptr srcinfo,
                                                   j_compress_ptr dstinfo);
DECTAVAL_EXPORT void jpeg_write_coefficients(j_compress_ptr cinfo, jpeg_virt_barray* coef_arrays);

#ifdef __cplusplus
}
#endif

#endif /* DECTAVAL_H */
