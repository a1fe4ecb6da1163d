// Internal declarations shared by the codec's units: object states, the processing-module
// records behind the object's module pointers, message helpers and small utilities.
#pragma once

#include <cstring>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dectaval.h"

// Global states of the objects (jpeg_common_struct::global_state).
constexpr int STATE_COMPRESS_START = 100;
constexpr int STATE_COMPRESS_SCANNING = 101;
constexpr int STATE_COMPRESS_RAW = 102;
constexpr int STATE_COMPRESS_WRITING_COEFS = 103;
constexpr int STATE_DECOMPRESS_START = 200;
constexpr int STATE_DECOMPRESS_IN_HEADER = 201;
constexpr int STATE_DECOMPRESS_READY = 202;
constexpr int STATE_DECOMPRESS_PRELOAD = 203;
constexpr int STATE_DECOMPRESS_PRESCAN = 204;
constexpr int STATE_DECOMPRESS_SCANNING = 205;
constexpr int STATE_DECOMPRESS_RAW = 206;
constexpr int STATE_DECOMPRESS_BUFFERED = 207;
constexpr int STATE_DECOMPRESS_BUFFERED_END = 208;
constexpr int STATE_DECOMPRESS_READING_COEFS = 209;
constexpr int STATE_DECOMPRESS_STOPPING = 210;

// Pass modes of the buffer controllers.
enum jpeg_buffer_mode : int {
    BUFFER_PASS_THROUGH = 0,
    BUFFER_SAVE_SOURCE = 1,
    BUFFER_CRANK_DEST = 2,
    BUFFER_SAVE_AND_PASS = 3,
};

// The library's records are plain data: frames that an error exit's longjmp can skip hold
// nothing that needs a destructor.
static_assert(std::is_standard_layout_v<jpeg_decompress_struct>);
static_assert(std::is_standard_layout_v<jpeg_compress_struct>);
static_assert(std::is_trivially_destructible_v<jpeg_decompress_struct>);

// ---- Decompression modules (public parts; each module extends its record privately).

struct jpeg_decomp_master {
    void (*prepare_for_output_pass)(j_decompress_ptr cinfo);
    void (*finish_output_pass)(j_decompress_ptr cinfo);
    boolean is_dummy_pass;
};

struct jpeg_input_controller {
    int (*consume_input)(j_decompress_ptr cinfo);
    void (*reset_input_controller)(j_decompress_ptr cinfo);
    void (*start_input_pass)(j_decompress_ptr cinfo);
    void (*finish_input_pass)(j_decompress_ptr cinfo);
    boolean has_multiple_scans;
    boolean eoi_reached;
};

struct jpeg_d_main_controller {
    void (*start_pass)(j_decompress_ptr cinfo, jpeg_buffer_mode pass_mode);
    void (*process_data)(j_decompress_ptr cinfo, jpeg_sample_array output_buf,
                         uint32_t* out_row_ctr, uint32_t out_rows_avail);
};

struct jpeg_d_coef_controller {
    void (*start_input_pass)(j_decompress_ptr cinfo);
    int (*consume_data)(j_decompress_ptr cinfo);
    void (*start_output_pass)(j_decompress_ptr cinfo);
    int (*decompress_data)(j_decompress_ptr cinfo, jpeg_sample_image output_buf);
    jpeg_virt_barray* coef_arrays;
};

struct jpeg_d_post_controller {
    void (*start_pass)(j_decompress_ptr cinfo, jpeg_buffer_mode pass_mode);
    void (*post_process_data)(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                              uint32_t* in_row_group_ctr, uint32_t in_row_groups_avail,
                              jpeg_sample_array output_buf, uint32_t* out_row_ctr,
                              uint32_t out_rows_avail);
};

struct jpeg_marker_reader {
    void (*reset_marker_reader)(j_decompress_ptr cinfo);
    int (*read_markers)(j_decompress_ptr cinfo);             // 0 suspended, 1 SOS, 2 EOI
    boolean (*read_restart_marker)(j_decompress_ptr cinfo);  // 0 suspended
    boolean saw_soi;
    boolean saw_sof;
    int next_restart_num;
    uint32_t discarded_bytes;
};

struct jpeg_entropy_decoder {
    void (*start_pass)(j_decompress_ptr cinfo);
    boolean (*decode_mcu)(j_decompress_ptr cinfo, jpeg_block_row* MCU_data);
    // Of the MCU a sequential scan last decoded: per block, one past the zigzag index of the
    // last coefficient stored (0 when none, 1 when only the DC); 64 for other scans.
    uint8_t block_extent[D_MAX_BLOCKS_IN_MCU];
};

// Inverse DCT kernel: one block of coefficients with the component's multiplier table into
// DCT_v_scaled_size rows of DCT_h_scaled_size samples at output_col. range_limit is the
// object's sample_range_limit.
using jpeg_idct_method = void (*)(const jpeg_coef* coef_block, const void* dct_table,
                                  const jpeg_sample* range_limit, jpeg_sample_array output_buf,
                                  uint32_t output_col) noexcept;

constexpr int kIdctCornerExtent = 10;

struct jpeg_inverse_dct {
    void (*start_pass)(j_decompress_ptr cinfo);
    jpeg_idct_method inverse_DCT[MAX_COMPONENTS];
    // inverse_DCT[ci] or a kernel of the same samples for blocks whose coefficients are the
    // first kIdctCornerExtent in zigzag order (rows and columns 0..3).
    jpeg_idct_method inverse_DCT_corner[MAX_COMPONENTS];
    // What inverse_DCT[ci] gives for a block whose only nonzero coefficient is the DC.
    void (*inverse_DCT_dc)(j_decompress_ptr cinfo, int ci, jpeg_coef dc, jpeg_sample_array out,
                           uint32_t output_col);
};

struct jpeg_upsampler {
    void (*start_pass)(j_decompress_ptr cinfo);
    void (*upsample)(j_decompress_ptr cinfo, jpeg_sample_image input_buf,
                     uint32_t* in_row_group_ctr, uint32_t in_row_groups_avail,
                     jpeg_sample_array output_buf, uint32_t* out_row_ctr, uint32_t out_rows_avail);
    boolean need_context_rows;
};

struct jpeg_color_deconverter {
    void (*start_pass)(j_decompress_ptr cinfo);
    void (*color_convert)(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                          jpeg_sample_array output_buf, int num_rows);
};

struct jpeg_color_quantizer {
    void (*start_pass)(j_decompress_ptr cinfo, boolean is_pre_scan);
    void (*color_quantize)(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                           jpeg_sample_array output_buf, int num_rows);
    void (*finish_pass)(j_decompress_ptr cinfo);
    void (*new_color_map)(j_decompress_ptr cinfo);
};

// ---- Compression modules (public parts; each module extends its record privately).

struct jpeg_marker_writer {
    void (*write_file_header)(j_compress_ptr cinfo);
    void (*write_frame_header)(j_compress_ptr cinfo);
    void (*write_scan_header)(j_compress_ptr cinfo);
    void (*write_file_trailer)(j_compress_ptr cinfo);
    void (*write_tables_only)(j_compress_ptr cinfo);
    void (*write_marker_header)(j_compress_ptr cinfo, int marker, uint32_t datalen);
    void (*write_marker_byte)(j_compress_ptr cinfo, int val);
};

struct jpeg_entropy_encoder {
    void (*start_pass)(j_compress_ptr cinfo, boolean gather_statistics);
    boolean (*encode_mcu)(j_compress_ptr cinfo, jpeg_block_row* MCU_data);  // 0 suspended
    void (*finish_pass)(j_compress_ptr cinfo);
};

// Input colour conversion: num_rows interleaved input rows into planes of the datastream
// colour space, from row output_row of each plane.
struct jpeg_color_converter {
    void (*start_pass)(j_compress_ptr cinfo);
    void (*color_convert)(j_compress_ptr cinfo, jpeg_sample_array input_buf,
                          jpeg_sample_image output_buf, uint32_t output_row, int num_rows);
};

// Downsampling of one row group: max_v_samp_factor rows of every plane from in_row_index
// into row group out_row_group_index of every component's output plane.
struct jpeg_downsampler {
    void (*start_pass)(j_compress_ptr cinfo);
    void (*downsample)(j_compress_ptr cinfo, jpeg_sample_image input_buf, uint32_t in_row_index,
                       jpeg_sample_image output_buf, uint32_t out_row_group_index);
    boolean need_context_rows;  // the methods read one row above and below each row group
};

// Kinds of compression pass.
enum jpeg_c_pass_kind : int {
    input_pass = 0,         // consumes the caller's rows
    optimization_pass = 1,  // gathers Huffman statistics for one scan from the coefficient buffer
    output_pass = 2,        // writes one scan from the coefficient buffer
};

// Compression master control: builds the frame and sequences the passes. The transcoding
// writer fills the same record.
struct jpeg_comp_master {
    void (*prepare_for_pass)(j_compress_ptr cinfo);
    void (*pass_startup)(j_compress_ptr cinfo);  // frame and scan headers at the first rows
    void (*finish_pass)(j_compress_ptr cinfo);
    boolean needs_pass_startup;
    boolean last_pass;  // the pass just prepared is the last one
    int pass_kind;      // jpeg_c_pass_kind of the next pass
    int passes_done;
    int passes_planned;
    int current_scan;  // index in the scan script
    // The scans in use: a checked copy of the caller's script in the image pool (trimmed for
    // blocks below 8), or null for one sequential scan of all components. The caller's script
    // and scan_count stay as given.
    const jpeg_scan_entry* script;
    int script_count;
};

// Preprocessing: colour conversion and downsampling of the caller's rows into row groups.
struct jpeg_c_prep_controller {
    void (*start_pass)(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode);
    void (*pre_process_data)(j_compress_ptr cinfo, jpeg_sample_array input_buf,
                             uint32_t* in_row_ctr, uint32_t in_rows_avail,
                             jpeg_sample_image output_buf, uint32_t* out_row_group_ctr,
                             uint32_t out_row_groups_avail);
    jpeg_sample_array converted_rows[MAX_COMPONENTS];  // colour-converted rows per component
    uint32_t rows_remaining;                           // input rows still expected
    int fill_row;                                      // next row of converted_rows to fill
    int group_start;                                   // context mode: next group to downsample
    int fill_stop;                                     // context mode: row to stop filling at
};

// Main controller: one iMCU row of downsampled data per call of the coefficient controller.
struct jpeg_c_main_controller {
    void (*start_pass)(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode);
    void (*process_data)(j_compress_ptr cinfo, jpeg_sample_array input_buf, uint32_t* in_row_ctr,
                         uint32_t in_rows_avail);
    uint32_t imcu_row;
    uint32_t groups_collected;  // row groups of the current iMCU row
    boolean row_held_back;      // the caller was told one row fewer at a suspension
    jpeg_buffer_mode mode;
    jpeg_sample_array strips[MAX_COMPONENTS];  // one iMCU row of each component
};

// Coefficient controller: forward DCT of each MCU, dummy blocks at the edges, MCUs to the
// entropy encoder directly or through a whole-image coefficient buffer.
struct jpeg_c_coef_controller {
    void (*start_pass)(j_compress_ptr cinfo, jpeg_buffer_mode pass_mode);
    // One iMCU row of component planes (null when the data comes from the buffer); 0 when the
    // destination suspended (call again with the same data).
    boolean (*compress_data)(j_compress_ptr cinfo, jpeg_sample_image input_buf);
    uint32_t imcu_row;
    uint32_t mcu_column;  // next MCU column
    int mcu_row;          // MCU row within the iMCU row
    int mcu_rows_in_imcu;
    jpeg_block_row mcu_block_list[C_MAX_BLOCKS_IN_MCU];
    jpeg_virt_barray block_arrays[MAX_COMPONENTS];  // null in single-pass mode
};

// The value a caller stored in an enum field, read as the int C stores it: C callers may put
// any int there, which reading the field as its C++ enum type would not allow.
template <typename E>
inline int raw_enum(const E& field) noexcept {
    static_assert(sizeof(E) == sizeof(int));
    int v;
    std::memcpy(&v, &field, sizeof v);
    return v;
}

// Forward DCT manager: forward_DCT[ci] transforms and quantizes num_blocks blocks lying side
// by side, block b from rows start_row.. and columns start_col + b * DCT_h_scaled_size.., into
// block b of coef_blocks.
using jpeg_forward_dct_method = void (*)(j_compress_ptr cinfo, jpeg_component_info* compptr,
                                         jpeg_sample_array sample_data, jpeg_block_row coef_blocks,
                                         uint32_t start_row, uint32_t start_col,
                                         uint32_t num_blocks);
struct jpeg_forward_dct {
    void (*start_pass)(j_compress_ptr cinfo);
    jpeg_forward_dct_method forward_DCT[MAX_COMPONENTS];
};

// Encoding form of a Huffman table: code bits and length per symbol (length 0: no code).
struct huff_code_table {
    uint32_t code[256];
    uint8_t length[256];
};

// Symbol counters of one Huffman table while statistics are gathered; index 256 is reserved.
// 64-bit, so that the counts of the largest images and their sums stay exact.
using jpeg_huff_counts = int64_t[257];

// ---- Messages. Each helper fills msg_code and msg_parm and calls the error manager.

inline j_common_ptr as_common(j_common_ptr c) {
    return c;
}
inline j_common_ptr as_common(j_decompress_ptr c) {
    return reinterpret_cast<j_common_ptr>(c);
}
inline j_common_ptr as_common(j_compress_ptr c) {
    return reinterpret_cast<j_common_ptr>(c);
}

// Calls err->error_exit, which must not return; if it does, the process is aborted, since no
// caller of an error can go on.
[[noreturn]] void jpeg_error_exit_now(j_common_ptr cinfo) noexcept;

template <typename... P>
inline void jpeg_set_message(j_common_ptr c, int code, P... parms) noexcept {
    jpeg_error_mgr* e = c->err;
    e->msg_code = code;
    const int v[] = {static_cast<int>(parms)..., 0};
    static_assert(sizeof...(P) <= 8);
    for (size_t k = 0; k < sizeof...(P); ++k) e->msg_parm.i[k] = v[k];
}
// Copies a string parameter: at most JMSG_STR_PARM_MAX - 1 characters and a terminator.
void jpeg_set_message_str(j_common_ptr c, int code, const char* s) noexcept;

// error N with integer parameters.
template <typename C, typename... P>
[[noreturn]] inline void jerr(C* cinfo, int code, P... parms) noexcept {
    j_common_ptr c = as_common(cinfo);
    jpeg_set_message(c, code, parms...);
    jpeg_error_exit_now(c);
}
// error N with a string parameter.
template <typename C>
[[noreturn]] inline void jerr_str(C* cinfo, int code, const char* s) noexcept {
    j_common_ptr c = as_common(cinfo);
    jpeg_set_message_str(c, code, s);
    jpeg_error_exit_now(c);
}
// warning N.
template <typename C, typename... P>
inline void jwarn(C* cinfo, int code, P... parms) noexcept {
    j_common_ptr c = as_common(cinfo);
    jpeg_set_message(c, code, parms...);
    c->err->emit_message(c, -1);
}
// trace N at level L.
template <typename C, typename... P>
inline void jtrace(C* cinfo, int level, int code, P... parms) noexcept {
    j_common_ptr c = as_common(cinfo);
    jpeg_set_message(c, code, parms...);
    c->err->emit_message(c, level);
}

// Zigzag order of N x N blocks: the small tables for N = 2..7, the 8 x 8 one otherwise.
inline const int* natural_order_for(int n) noexcept {
    static const int* const kSmall[DCTSIZE] = {
        jpeg_natural_order,  jpeg_natural_order,  jpeg_natural_order2, jpeg_natural_order3,
        jpeg_natural_order4, jpeg_natural_order5, jpeg_natural_order6, jpeg_natural_order7};
    return n >= 0 && n < DCTSIZE ? kSmall[n] : jpeg_natural_order;
}

// ---- Frame checks of both directions.

// 8-bit precision, at most MAX_COMPONENTS components and sampling factors 1..4 (errors 16,
// 27, 19); sets max_h_samp_factor and max_v_samp_factor.
template <typename C>
inline void check_frame_components(C* cinfo) noexcept {
    if (cinfo->data_precision != 8) jerr(cinfo, JERR_BAD_PRECISION, cinfo->data_precision);
    if (cinfo->num_components > MAX_COMPONENTS) {
        jerr(cinfo, JERR_COMPONENT_COUNT, cinfo->num_components, MAX_COMPONENTS);
    }
    cinfo->max_h_samp_factor = 1;
    cinfo->max_v_samp_factor = 1;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const jpeg_component_info* comp = &cinfo->comp_info[ci];
        if (comp->h_samp_factor <= 0 || comp->h_samp_factor > MAX_SAMP_FACTOR ||
            comp->v_samp_factor <= 0 || comp->v_samp_factor > MAX_SAMP_FACTOR) {
            jerr(cinfo, JERR_BAD_SAMPLING);
        }
        if (comp->h_samp_factor > cinfo->max_h_samp_factor) {
            cinfo->max_h_samp_factor = comp->h_samp_factor;
        }
        if (comp->v_samp_factor > cinfo->max_v_samp_factor) {
            cinfo->max_v_samp_factor = comp->v_samp_factor;
        }
    }
}

// ---- Arithmetic coding.

// DC conditioning bound of a DAC value (2^bits / 2): categories below the lower one count as
// zero, above the upper one as large. Values past 15 (never in a file) are bounded.
inline int arith_dc_threshold(int bits) noexcept {
    return (1 << (bits < 16 ? bits : 16)) >> 1;
}

// ---- Memory manager and its system layer.

void jinit_memory_mgr(j_common_ptr cinfo) noexcept;
void* jpeg_get_small(j_common_ptr cinfo, size_t sizeofobject) noexcept;
void jpeg_free_small(j_common_ptr cinfo, void* object, size_t sizeofobject) noexcept;
void* jpeg_get_large(j_common_ptr cinfo, size_t sizeofobject) noexcept;
void jpeg_free_large(j_common_ptr cinfo, void* object, size_t sizeofobject) noexcept;
size_t jpeg_mem_available(j_common_ptr cinfo, size_t min_bytes_needed, size_t max_bytes_needed,
                          size_t already_allocated) noexcept;
void jpeg_open_backing_store(j_common_ptr cinfo, void* info, size_t total_bytes_needed) noexcept;
long jpeg_mem_init(j_common_ptr cinfo) noexcept;
void jpeg_mem_term(j_common_ptr cinfo) noexcept;

// Test hooks: make system requests above max_bytes fail; count system requests; the bytes a
// manager has obtained from the system.
void jpeg_mem_set_test_limit(size_t max_bytes) noexcept;
size_t jpeg_mem_test_requests() noexcept;
size_t jpeg_mem_total_space(j_common_ptr cinfo) noexcept;
// The scale factors of the fast inverse DCT's multiplier table (16384 s[row] s[col]).
const int16_t* jpeg_aan_scales() noexcept;
// Test hook: sequential scans started from now on decode every code through the checked
// path (no combined AC table, no unchecked run of bits).
void jpeg_huff_set_test_checked(bool on) noexcept;
// Test hook: sequential scans started from now on read no interval eagerly (the register is
// refilled at the fast path's points throughout).
void jpeg_huff_set_test_lazy(bool on) noexcept;

// Typed allocation helpers over the object's memory manager.
template <typename T, typename C>
inline T* jalloc_small(C* cinfo, int pool, size_t count = 1) noexcept {
    j_common_ptr c = as_common(cinfo);
    return static_cast<T*>(c->mem->alloc_small(c, pool, sizeof(T) * count));
}
template <typename T, typename C>
inline T* jalloc_large(C* cinfo, int pool, size_t count = 1) noexcept {
    j_common_ptr c = as_common(cinfo);
    return static_cast<T*>(c->mem->alloc_large(c, pool, sizeof(T) * count));
}

// The statistics bins of arithmetic conditioning table t in a coder's area of 16 tables,
// zeroed; with `allocate`, table numbers outside 0..15 are error 50 and the bins are taken
// from the image pool at their first use.
template <typename C>
inline void reset_arith_bins(C* cinfo, uint8_t** area, int t, size_t count,
                             bool allocate) noexcept {
    if (allocate) {
        if (t < 0 || t >= NUM_ARITH_TBLS) jerr(cinfo, JERR_NO_ARITH_TABLE, t);
        if (!area[t]) area[t] = jalloc_small<uint8_t>(cinfo, JPOOL_IMAGE, count);
    }
    std::memset(area[t], 0, count);
}

// ---- Utilities.

int64_t jdiv_round_up(int64_t a, int64_t b) noexcept;  // ceil(a / b), a >= 0, b > 0
int64_t jround_up(int64_t a, int64_t b) noexcept;      // a rounded up to a multiple of b
void jcopy_sample_rows(jpeg_sample_array input_array, int source_row,
                       jpeg_sample_array output_array, int dest_row, int num_rows,
                       uint32_t num_cols) noexcept;
void jcopy_block_row(jpeg_block_row input_row, jpeg_block_row output_row,
                     uint32_t num_blocks) noexcept;

// MCU geometry of the current scan for an image of width x height: one component's scan
// goes block by block, an interleaved one by MCUs of every component's sampling (errors 27
// and 14 past 4 components or C_MAX_BLOCKS_IN_MCU blocks).
template <typename C>
inline void set_scan_geometry(C* cinfo, uint32_t width, uint32_t height) noexcept {
    static_assert(C_MAX_BLOCKS_IN_MCU == D_MAX_BLOCKS_IN_MCU);
    if (cinfo->comps_in_scan == 1) {
        jpeg_component_info* comp = cinfo->cur_comp_info[0];
        cinfo->mcus_per_row = comp->width_in_blocks;
        cinfo->mcu_rows_in_scan = comp->height_in_blocks;
        comp->mcu_width = 1;
        comp->mcu_height = 1;
        comp->mcu_blocks = 1;
        comp->mcu_sample_width = comp->DCT_h_scaled_size;
        comp->last_col_width = 1;
        const int rows = int(comp->height_in_blocks % uint32_t(comp->v_samp_factor));
        comp->last_row_height = rows ? rows : comp->v_samp_factor;
        cinfo->blocks_in_mcu = 1;
        cinfo->mcu_membership[0] = 0;
        return;
    }
    if (cinfo->comps_in_scan <= 0 || cinfo->comps_in_scan > MAX_COMPS_IN_SCAN) {
        jerr(cinfo, JERR_COMPONENT_COUNT, cinfo->comps_in_scan, MAX_COMPS_IN_SCAN);
    }
    cinfo->mcus_per_row =
        uint32_t(jdiv_round_up(width, int64_t{cinfo->max_h_samp_factor} * cinfo->block_size));
    cinfo->mcu_rows_in_scan =
        uint32_t(jdiv_round_up(height, int64_t{cinfo->max_v_samp_factor} * cinfo->block_size));
    cinfo->blocks_in_mcu = 0;
    for (int ci = 0; ci < cinfo->comps_in_scan; ++ci) {
        jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        comp->mcu_width = comp->h_samp_factor;
        comp->mcu_height = comp->v_samp_factor;
        comp->mcu_blocks = comp->mcu_width * comp->mcu_height;
        comp->mcu_sample_width = comp->mcu_width * comp->DCT_h_scaled_size;
        const int cols = int(comp->width_in_blocks % uint32_t(comp->mcu_width));
        comp->last_col_width = cols ? cols : comp->mcu_width;
        const int rows = int(comp->height_in_blocks % uint32_t(comp->mcu_height));
        comp->last_row_height = rows ? rows : comp->mcu_height;
        if (cinfo->blocks_in_mcu + comp->mcu_blocks > C_MAX_BLOCKS_IN_MCU) {
            jerr(cinfo, JERR_BAD_MCU_SIZE);
        }
        for (int b = 0; b < comp->mcu_blocks; ++b)
            cinfo->mcu_membership[cinfo->blocks_in_mcu++] = ci;
    }
}

// ---- Module initialisers.

void jinit_marker_reader(j_decompress_ptr cinfo) noexcept;
void jinit_input_controller(j_decompress_ptr cinfo) noexcept;
void jinit_master_decompress(j_decompress_ptr cinfo) noexcept;
void jinit_d_coef_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept;
void jinit_d_main_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept;
void jinit_d_post_controller(j_decompress_ptr cinfo, bool need_full_buffer) noexcept;
void jinit_huff_decoder(j_decompress_ptr cinfo) noexcept;
void jinit_arith_decoder(j_decompress_ptr cinfo) noexcept;
// Progressive frames: coef_bits of every component, all -1 (image pool).
void jpeg_alloc_coef_bits(j_decompress_ptr cinfo) noexcept;
// Checks the progression parameters of a progressive scan (error 17) and records the bits it
// brings in coef_bits, with warning 118 for a component or coefficient out of sequence.
void start_progressive_scan(j_decompress_ptr cinfo) noexcept;
void jinit_inverse_dct(j_decompress_ptr cinfo) noexcept;
void jinit_upsampler(j_decompress_ptr cinfo) noexcept;
void jinit_merged_upsampler(j_decompress_ptr cinfo) noexcept;
void jinit_color_deconverter(j_decompress_ptr cinfo) noexcept;
void jinit_1pass_quantizer(j_decompress_ptr cinfo) noexcept;
void jinit_2pass_quantizer(j_decompress_ptr cinfo) noexcept;
// Test access to the quantizers' tables: the 16x16 ordered-dither fill order, and the two-pass
// quantizer's histogram (32 red planes of 64 x 32 cells) and error limits (indexed -255..255,
// made with Floyd-Steinberg dithering).
using jpeg_hist_plane = uint16_t (*)[32];
const uint8_t (*jpeg_base_dither_matrix() noexcept)[16];
jpeg_hist_plane* jpeg_2pass_histogram(j_decompress_ptr cinfo) noexcept;
const int* jpeg_2pass_error_limit(j_decompress_ptr cinfo) noexcept;
void jinit_marker_writer(j_compress_ptr cinfo) noexcept;
void jinit_huff_encoder(j_compress_ptr cinfo) noexcept;
void jinit_arith_encoder(j_compress_ptr cinfo) noexcept;
// Test hooks: n decisions, decision i coded in bins[bin[i]] (index 255: the fixed bin), as one
// terminated segment into cinfo's destination; and decoded from cinfo's source into val.
void jpeg_arith_test_encode(j_compress_ptr cinfo, uint8_t* bins, const uint8_t* bin,
                            const uint8_t* val, size_t n) noexcept;
void jpeg_arith_test_decode(j_decompress_ptr cinfo, uint8_t* bins, const uint8_t* bin, uint8_t* val,
                            size_t n) noexcept;
void jinit_forward_dct(j_compress_ptr cinfo) noexcept;
void jinit_color_converter(j_compress_ptr cinfo) noexcept;
void jinit_downsampler(j_compress_ptr cinfo) noexcept;
void jinit_compress_master(j_compress_ptr cinfo) noexcept;
void jinit_c_master_control(j_compress_ptr cinfo, bool transcode_only) noexcept;
void jinit_c_prep_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept;
void jinit_c_main_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept;
void jinit_c_coef_controller(j_compress_ptr cinfo, bool need_full_buffer) noexcept;
// Transcoding: the scans are coded from the caller's coefficient arrays.
void jinit_c_coef_transcoder(j_compress_ptr cinfo, jpeg_virt_barray* coef_arrays) noexcept;

// Huffman encoding tables: derives DC or AC table tblno of the object into *pdtbl (allocated
// in the image pool when null); builds an optimal table from counts, which it consumes.
void jpeg_make_c_derived_tbl(j_compress_ptr cinfo, bool is_dc, int tblno,
                             huff_code_table** pdtbl) noexcept;
void jpeg_gen_optimal_table(j_compress_ptr cinfo, jpeg_huff_table* htbl,
                            jpeg_huff_counts freq) noexcept;

// Clamping table of kRangeLimitTableSize bytes; returns the sample_range_limit pointer, 256
// bytes in. Indices -256..-1 give 0, 0..255 themselves, 256..639 give 255, 640..1023 give 0
// and 1024..1151 give 0..127, so that an inverse DCT's 10-bit masked result, taken from
// sample_range_limit + 128, wraps into samples without a branch.
constexpr size_t kRangeLimitTableSize = 5 * 256 + 128;
jpeg_sample* jpeg_fill_range_limit(jpeg_sample* table) noexcept;

// Runs the input to EOI (multi-scan preload and coefficient reading); false when suspended.
bool jpeg_absorb_input(j_decompress_ptr cinfo) noexcept;
