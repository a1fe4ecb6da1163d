// Internal definitions of pixaloom: the png_struct and png_info records, their bit sets, and
// the functions the units share. Frames that png_error can jump over hold only trivially
// destructible objects.
#pragma once

#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "dsp/unfilter.h"
#include "pixaloom.h"

// ---- mode bits ----
constexpr uint32_t seen_ihdr = 0x1;
// A palette image must have this bit before its first IDAT; the progressive reader raises an error
// otherwise. It is also set there for a PLTE handled as an unknown chunk.
constexpr uint32_t seen_plte = 0x2;
constexpr uint32_t seen_idat = 0x4;
// Set by the progressive reader after each IDAT chunk's CRC, so it is already on between two
// consecutive IDATs. It becomes telling only when an IDAT turns up outside the idat mode.
constexpr uint32_t after_idat = 0x8;
constexpr uint32_t seen_iend = 0x10;
// A chunk header has been read and its chunk is not finished. The progressive reader relies on it
// to resume a chunk across blocks without parsing the header again.
constexpr uint32_t in_chunk = 0x100;
constexpr uint32_t wrote_time = 0x200;
constexpr uint32_t wrote_info_before_plte = 0x400;
constexpr uint32_t background_is_gray = 0x800;
constexpr uint32_t seen_signature = 0x1000;
// Raised by push_read_chunk when an IDAT arrives after the run of IDAT chunks was broken by
// another chunk.
constexpr uint32_t chunk_after_idat = 0x2000;
constexpr uint32_t seen_iccp = 0x4000;

// ---- flags bits ----
constexpr uint32_t custom_strategy = 0x1;
constexpr uint32_t custom_level = 0x2;
constexpr uint32_t custom_mem_level = 0x4;
constexpr uint32_t custom_window_bits = 0x8;
constexpr uint32_t custom_method = 0x10;
// No more input may go to inflate. The progressive reader sets it at the regular end of the
// stream, and also after a decompression error or output beyond the last row.
constexpr uint32_t zstream_ended = 0x20;
// Tested before png_read_start_row, since the information callback may already have started the
// rows.
constexpr uint32_t rows_started = 0x40;
constexpr uint32_t filler_after = 0x80;
constexpr uint32_t ancillary_crc_use = 0x100;
constexpr uint32_t ancillary_crc_quiet = 0x200;
constexpr uint32_t critical_crc_use = 0x400;
constexpr uint32_t critical_crc_ignore = 0x800;
constexpr uint32_t optimize_alpha = 0x2000;
constexpr uint32_t check_rows_started = 0x4000;
constexpr uint32_t keep_all_unknown = 0x8000;
constexpr uint32_t keep_unsafe_unknown = 0x10000;
constexpr uint32_t version_mismatch = 0x20000;
constexpr uint32_t allocation_may_fail = 0x100000;
constexpr uint32_t benign_errors_warn = 0x800000;
constexpr uint32_t text_custom_strategy = 0x1000000;
constexpr uint32_t text_custom_level = 0x2000000;
constexpr uint32_t text_custom_mem_level = 0x4000000;
constexpr uint32_t text_custom_window_bits = 0x8000000;
constexpr uint32_t text_custom_method = 0x10000000;
// 0x100 | 0x200 = 0x300, so one mask reads or clears the whole ancillary setting without touching
// the critical one, which is 0xc00.
constexpr uint32_t crc_mask_ancillary = ancillary_crc_use | ancillary_crc_quiet;
constexpr uint32_t crc_mask_critical = critical_crc_use | critical_crc_ignore;

// ---- transforms bits ----
constexpr uint32_t transform_bgr = 0x1;
// Makes the progressive reader call the row callback for every image row in each pass it goes
// through, with null for rows the pass does not store. Without it, callbacks come only for stored
// rows.
constexpr uint32_t transform_interlace = 0x2;
constexpr uint32_t transform_packing = 0x4;
constexpr uint32_t transform_shift = 0x8;
constexpr uint32_t transform_swap = 0x10;
constexpr uint32_t transform_invert_mono = 0x20;
constexpr uint32_t transform_quantize = 0x40;
constexpr uint32_t transform_background = 0x80;
constexpr uint32_t transform_background_expand = 0x100;
constexpr uint32_t transform_expand_16 = 0x200;
constexpr uint32_t transform_strip_16 = 0x400;
constexpr uint32_t transform_expand = 0x1000;
constexpr uint32_t transform_gamma = 0x2000;
constexpr uint32_t transform_gray_to_rgb = 0x4000;
constexpr uint32_t transform_filler = 0x8000;
constexpr uint32_t transform_packswap = 0x10000;
constexpr uint32_t transform_swap_alpha = 0x20000;
constexpr uint32_t transform_strip_alpha = 0x40000;
constexpr uint32_t transform_invert_alpha = 0x80000;
constexpr uint32_t transform_user = 0x100000;
constexpr uint32_t transform_rgb_to_gray_error = 0x200000;
constexpr uint32_t transform_rgb_to_gray_warn = 0x400000;
// Equal to the error and warn bits together, 0x200000 | 0x400000. Testing against it finds either
// one, so a particular choice has to be found by comparing the masked value.
constexpr uint32_t transform_rgb_to_gray = 0x600000;
constexpr uint32_t transform_encode_alpha = 0x800000;
constexpr uint32_t transform_add_alpha = 0x1000000;
constexpr uint32_t transform_trns_to_alpha = 0x2000000;
constexpr uint32_t transform_scale_16 = 0x4000000;

// ---- MNG features ----
constexpr uint32_t mng_empty_plte = 0x1;
constexpr uint32_t mng_filter_64 = 0x4;

// ---- colour type bits ----
constexpr int color_mask_palette = 1;
// The colour types below are sums of these bits: RGB with alpha is 2 | 4 = 6, and a palette image
// is 1 | 2 = 3, so a palette type passes a test for colour as well.
constexpr int color_mask_color = 2;
constexpr int color_mask_alpha = 4;
constexpr int color_type_gray = 0;
constexpr int color_type_rgb = 2;
constexpr int color_type_palette = 3;
constexpr int color_type_gray_alpha = 4;
constexpr int color_type_rgb_alpha = 6;

// The value 1.0 in the fixed-point format used for gamma and chromaticities: 45455 stands for
// 0.45455 and 220000 for 2.2.
constexpr int32_t fp_1 = 100000;
constexpr int32_t gamma_srgb_file = 45455;
// Display and file values are reciprocals in this scale: 45455 * 220000 / 100000 = 100001, one up
// to rounding. The Mac pair below gives about 100000 as well.
constexpr int32_t gamma_srgb_display = 220000;
constexpr int32_t gamma_mac_file = 65909;
constexpr int32_t gamma_mac_display = 151724;
// 2^31 - 1, the largest value PNG allows for a chunk length and for an image width or height.
constexpr uint32_t uint_31_max = 0x7fffffffu;

// Chunk types as big-endian numbers.
constexpr uint32_t png_chunk(char a, char b, char c, char d) {
    // The casts through uint8_t keep a signed char from spreading its sign over the upper bytes.
    // IDAT becomes 0x49444154, the number that its four bytes give when read in big-endian order,
    // so types are compared as integers.
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
           (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
constexpr uint32_t chunk_IHDR = png_chunk('I', 'H', 'D', 'R');
constexpr uint32_t chunk_PLTE = png_chunk('P', 'L', 'T', 'E');
constexpr uint32_t chunk_IDAT = png_chunk('I', 'D', 'A', 'T');
constexpr uint32_t chunk_IEND = png_chunk('I', 'E', 'N', 'D');
constexpr uint32_t chunk_bKGD = png_chunk('b', 'K', 'G', 'D');
constexpr uint32_t chunk_cHRM = png_chunk('c', 'H', 'R', 'M');
constexpr uint32_t chunk_gAMA = png_chunk('g', 'A', 'M', 'A');
constexpr uint32_t chunk_hIST = png_chunk('h', 'I', 'S', 'T');
constexpr uint32_t chunk_iCCP = png_chunk('i', 'C', 'C', 'P');
constexpr uint32_t chunk_iTXt = png_chunk('i', 'T', 'X', 't');
constexpr uint32_t chunk_oFFs = png_chunk('o', 'F', 'F', 's');
constexpr uint32_t chunk_pCAL = png_chunk('p', 'C', 'A', 'L');
constexpr uint32_t chunk_pHYs = png_chunk('p', 'H', 'Y', 's');
constexpr uint32_t chunk_sBIT = png_chunk('s', 'B', 'I', 'T');
constexpr uint32_t chunk_sCAL = png_chunk('s', 'C', 'A', 'L');
constexpr uint32_t chunk_sPLT = png_chunk('s', 'P', 'L', 'T');
constexpr uint32_t chunk_sRGB = png_chunk('s', 'R', 'G', 'B');
constexpr uint32_t chunk_tEXt = png_chunk('t', 'E', 'X', 't');
constexpr uint32_t chunk_tIME = png_chunk('t', 'I', 'M', 'E');
constexpr uint32_t chunk_tRNS = png_chunk('t', 'R', 'N', 'S');
constexpr uint32_t chunk_zTXt = png_chunk('z', 'T', 'X', 't');
constexpr bool chunk_ancillary(uint32_t type) {
    // Tests bit 5 of the first letter, the difference between lower and upper case: 'g' is 0x67
    // and has it, so gAMA is ancillary; 'I' is 0x49 and does not, so IDAT is critical.
    return (type & 0x20000000u) != 0;
}

// Row bytes of width pixels at pixel_depth bits; 64-bit, so it never wraps.
constexpr size_t png_rowbytes(unsigned pixel_depth, uint32_t width) {
    // Depths from 8 up are whole bytes, so 5 pixels at 24 bits take 15 bytes. Smaller depths are
    // packed and rounded up: 10 pixels at 1 bit give (10 + 7) >> 3 = 2. The filter byte is not
    // included.
    return pixel_depth >= 8 ? size_t(width) * (pixel_depth >> 3)
                            : (size_t(width) * pixel_depth + 7) >> 3;
}

// The white point comes last here, while the cHRM functions take it first. Since the values share
// one type, a mix-up would compile.
struct png_xy {
    png_fixed_point redx, redy, greenx, greeny, bluex, bluey, whitex, whitey;
};
struct png_XYZ {
    png_fixed_point redX, redY, redZ, greenX, greenY, greenZ, blueX, blueY, blueZ;
};

// The output of one compressed text or profile chunk between its compression and its writing:
// the full buffers saved so far (the rest is in compression_buffer), or the uncompressed input.
struct png_compression_state {
    const uint8_t* input;
    uint32_t input_length;
    int saved_count;
    int saved_capacity;
    uint8_t** saved_buffers;
};

// One record serves the sequential reader, the progressive reader and the writer. Its members are
// plain data and raw pointers, so nothing is released automatically: an owning pointer added here
// also needs a release in the destroy functions.
struct png_struct_def {
    // An error leaves by a jump and does not return to the code that raised it. Fields must
    // therefore be consistent before png_error is called, as push_save_buffer shows by resetting
    // its buffer first.
    jmp_buf jump_buffer;
    png_longjmp_ptr longjmp_fn;
    png_error_ptr error_fn;
    png_error_ptr warning_fn;
    void* error_ptr;
    png_rw_ptr write_data_fn;
    png_rw_ptr read_data_fn;
    // Context pointer for the read or write callback. Progressive reading has no separate field
    // for its own pointer: png_get_progressive_ptr returns this one.
    void* io_ptr;
    png_user_transform_ptr read_user_transform_fn;
    png_user_transform_ptr write_user_transform_fn;
    void* user_transform_ptr;
    uint8_t user_transform_depth;
    uint8_t user_transform_channels;
    uint32_t mode;
    uint32_t flags;
    uint32_t transforms;
    // Keeps its place between blocks of input: next_out and avail_out tell how far the current row
    // in row_buffer has been filled.
    z_stream zstream;
    uint8_t* compression_buffer;
    size_t compression_buffer_size;
    uint32_t zstream_state;
    int compression_level, compression_method, compression_window_bits, compression_mem_level,
        compression_strategy;
    int text_compression_level, text_compression_method, text_compression_window_bits,
        text_compression_mem_level, text_compression_strategy;
    uint32_t width;
    uint32_t height;
    // Rows to expect in the current pass. The progressive reader recomputes it for each new pass,
    // except with transform_interlace, where it stays as it was.
    uint32_t pass_rows;
    uint32_t caller_width;
    size_t rowbytes;
    // Pixels per stored row in the current pass. It determines how many bytes are inflated for one
    // row, so it must be updated before the next row begins.
    uint32_t pass_width;
    // Counts from 0 within the pass. After the last row of an image without interlacing it equals
    // pass_rows; for interlaced images it goes back to 0 when the pass changes.
    uint32_t current_row_number;
    uint32_t chunk_type;
    // The unfiltered row above the current one, with a leading filter byte, hence rowbytes + 1
    // bytes to clear. It must be zero at the start of a pass.
    uint8_t* previous_row;
    // Byte 0 is the filter type and the pixels start at byte 1. The progressive reader inflates
    // into it directly, so it must exist before the first IDAT data is processed.
    uint8_t* row_buffer;
    uint8_t* sub_row;
    uint8_t* up_row;
    uint8_t* average_row;
    uint8_t* paeth_row;
    size_t transformed_rowbytes;
    // Data bytes of the current IDAT that have not been taken yet, without the 4 CRC bytes. It
    // limits how much is given to inflate at once.
    uint32_t idat_remaining;
    // Restarted for each chunk before the type is added; the length field stays out of it.
    uint32_t running_crc;
    png_color* palette;
    // Wider than a byte because a PNG palette can have 256 entries, one more than a uint8_t can
    // hold.
    uint16_t num_palette;
    int32_t max_palette_index;
    uint16_t num_trans;
    uint8_t interlace_type;
    // Runs from 0 to 6 for the seven passes; 7 means finished. The pass tables have 7 entries, so
    // it must not be used as an index once it reaches 7.
    uint8_t current_pass;
    uint8_t allowed_filters;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t caller_bit_depth;
    uint8_t pixel_depth;
    uint8_t channels;
    uint8_t caller_channels;
    // How many of the 8 signature bytes have been dealt with. The progressive reader adds to it as
    // pieces arrive and moves on to chunks at 8.
    uint8_t sig_bytes;
    unsigned max_pixel_depth;  // wider than a byte: user transforms may multiply past 255
    uint8_t final_pixel_depth;
    // Room for the four letters of a chunk type and the terminating zero.
    char chunk_name_text[5];
    uint16_t filler_value;
    uint8_t background_gamma_kind;
    png_fixed_point background_gamma;
    png_color16 background;
    png_color16 background_linear;
    png_flush_ptr flush_fn;
    uint32_t flush_interval;
    uint32_t rows_since_flush;
    int gamma_shift;
    png_fixed_point file_gamma;
    png_fixed_point display_gamma;
    uint8_t* gamma_table_8;
    uint16_t** gamma_table_16;
    uint8_t* gamma_from_linear_8;
    uint8_t* gamma_to_linear_8;
    uint16_t** gamma_from_linear_16;
    uint16_t** gamma_to_linear_16;
    png_color8 significant_bits;
    png_color8 shift_bits;
    uint8_t* transparency_alpha;
    png_color16 transparency_color;
    png_read_status_ptr read_status_fn;
    png_write_status_ptr write_status_fn;
    // The progressive callbacks may be null; the matching event is then passed over. This one is
    // called at the first IDAT, before its data is inflated, unless IDAT is handled as an unknown
    // chunk.
    png_progressive_info_ptr progressive_info_fn;
    png_progressive_row_ptr progressive_row_fn;
    png_progressive_end_ptr progressive_end_fn;
    // First unread byte inside save_buffer. It moves forward as bytes are taken and returns to the
    // start when push_save_buffer next packs the buffer.
    uint8_t* save_buffer_next;
    // Start of the allocation, and the pointer to give to png_free; save_buffer_next may point
    // into the middle.
    uint8_t* save_buffer;
    uint8_t* current_buffer_next;
    // The caller's block, not owned. It is set anew by each png_process_data call.
    uint8_t* current_buffer;
    // Length of the chunk's data from its header, without the CRC. A complete chunk therefore
    // needs 4 buffered bytes more.
    uint32_t push_chunk_length;
    uint32_t skip_remaining;
    // Unread bytes counted from save_buffer_next, not from the start of the buffer. Appending at
    // save_buffer + save_buffer_used is correct only after the unread bytes have been moved to the
    // front.
    size_t save_buffer_used;
    size_t save_buffer_capacity;
    // Unread bytes in both buffers, save_buffer_used + current_buffer_left, while a block is being
    // processed. It is set to 0 to stop the loop even though saved bytes remain, so code that
    // takes bytes must lower it along with the buffer's own count.
    size_t push_buffer_total;
    size_t current_buffer_left;
    int push_mode;
    // Set by png_process_data_pause until the next png_process_data: nothing more is taken
    // from the block, and what is left of it is the caller's again.
    bool push_paused;
    uint8_t* quantize_lookup;
    uint8_t* quantize_map;
    uint16_t* histogram;
    uint8_t filter_heuristic;
    uint8_t history_length;
    uint8_t* filter_history;
    uint16_t* filter_weights;
    uint16_t* filter_weights_inverse;
    uint16_t* filter_costs;
    uint16_t* filter_costs_inverse;
    char rfc1123_text[29];
    uint32_t owned_data;
    void* user_chunk_ptr;
    png_user_chunk_ptr read_user_chunk_fn;
    int keep_list_count;
    uint8_t* keep_list;
    uint8_t srgb_seen;
    uint8_t rgb_to_gray_status;
    uint8_t gray_coefficients_set;
    uint16_t gray_red_coefficient;
    uint16_t gray_green_coefficient;
    uint32_t mng_features;
    uint8_t filter_type;
    void* mem_ptr;
    png_malloc_ptr malloc_fn;
    png_free_ptr free_fn;
    uint8_t* row_allocation;
    uint8_t* quantize_sort;
    uint8_t* index_to_palette;
    uint8_t* palette_to_index;
    uint8_t compression_type;
    uint32_t user_width_max;
    uint32_t user_height_max;
    uint32_t chunk_cache_max;
    size_t chunk_malloc_max;  // largest expanded chunk; 0 unlimited
    png_unknown_chunk unknown_chunk;
    size_t row_allocation_size;
    uint8_t* chunk_data;
    // Parameter pointers of the pCAL chunk being decoded; released like chunk_data, so an
    // error raised while they are stored leaves nothing behind.
    char** chunk_params;
    uint32_t io_state;
    uint8_t* previous_row_allocation;
    // Unfilter kernels for Sub, Up, Average and Paeth, chosen once per structure.
    pixaloom::UnfilterRowFn unfilter_fns[4];
    // The palette png_set_quantize produced (owned; the caller's array is left alone).
    png_color* quantized_palette;
    // 16 bits wide, as a full palette of 256 entries would not fit in a byte.
    uint16_t quantized_palette_count;
    // Kept in the structure, so that an error between compressing a chunk's data and writing
    // it leaves nothing behind: png_write_destroy releases the saved buffers.
    png_compression_state compression_state;
    // The checked keywords of the chunk being written (keyword, language tag); released by
    // the chunk writers and by png_write_destroy.
    char* chunk_keywords[2];
};

// Holds what is known about the image as opposed to the progress of reading it. Like
// png_struct_def it has raw pointers only, so png_info_destroy and its helpers have to release
// them.
struct png_info_def {
    uint32_t width;
    uint32_t height;
    uint32_t valid;
    size_t rowbytes;
    png_color* palette;
    uint16_t num_palette;
    uint16_t num_trans;
    uint8_t bit_depth;
    uint8_t color_type;
    uint8_t compression_type;
    uint8_t filter_type;
    uint8_t interlace_type;
    uint8_t channels;
    uint8_t pixel_depth;
    // Filled piece by piece by the progressive reader, with sig_bytes in the png_struct as the
    // write offset.
    uint8_t signature[8];
    png_fixed_point file_gamma;
    uint8_t srgb_intent;
    int text_count;
    int text_capacity;
    png_text* text;
    png_time modification_time;
    png_color8 significant_bits;
    uint8_t* transparency_alpha;
    png_color16 transparency_color;
    png_color16 background;
    int32_t x_offset, y_offset;
    uint8_t offset_unit;
    uint32_t x_pixels_per_unit, y_pixels_per_unit;
    uint8_t phys_unit;
    uint16_t* histogram;
    png_fixed_point white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y;
    char* pcal_purpose;
    int32_t pcal_x0, pcal_x1;
    char* pcal_units;
    char** pcal_params;
    uint8_t pcal_equation;
    uint8_t pcal_param_count;
    uint32_t owned_data;
    png_unknown_chunk* unknown_chunks;
    int unknown_chunk_count;
    char* iccp_name;
    uint8_t* iccp_profile;
    uint32_t iccp_profile_length;
    uint8_t iccp_compression;
    png_splt* splt_palettes;
    uint32_t splt_palette_count;
    uint8_t scal_unit;
    char* scal_width_text;
    char* scal_height_text;
    uint8_t** rows;
};

// Stops the build if a member with a destructor is added, such as a std::vector or std::string: a
// jump out of png_error would skip the destructor, and freeing the record as raw memory would not
// run it either.
static_assert(std::is_trivially_destructible_v<png_struct_def>);
static_assert(std::is_trivially_destructible_v<png_info_def>);

// ---- pngmem.cpp / png.cpp ----
void* png_create_struct(int type);
void* png_create_struct_2(int type, png_malloc_ptr malloc_fn, void* mem_ptr);
void png_destroy_struct(void* ptr);
// Clears a structure being destroyed, keeping the jump buffer, the error and warning callbacks
// with their context, and the release callback.
void png_clear_struct(png_struct* png);
void png_destroy_struct_2(void* ptr, png_free_ptr free_fn, void* mem_ptr);
// Has the shape of zlib's allocation callback. zlib passes z_stream::opaque as the first argument,
// so that field has to hold the png_struct; a null result makes zlib report Z_MEM_ERROR.
voidpf png_zalloc(voidpf png, uInt items, uInt size);
void png_zfree(voidpf png, voidpf ptr);
int png_user_version_check(png_struct* png, const char* version);
// The creation steps both structures share: memory and error callbacks, the version check and
// the compression buffer; false when creation fails, which png_release_failed_struct undoes.
bool png_setup_struct(png_struct* png, const char* version, void* error_ptr, png_error_ptr error_fn,
                      png_error_ptr warning_fn, void* mem_ptr, png_malloc_ptr malloc_fn,
                      png_free_ptr free_fn);
void png_release_failed_struct(png_struct* png, png_free_ptr free_fn, void* mem_ptr);
void png_info_destroy(png_struct* png, png_info* info);
void png_read_destroy(png_struct* png, png_info* info, png_info* end_info);

// ---- pngerror.cpp ----
constexpr int warning_parameter_size = 32;
constexpr int warning_parameter_count = 8;
using png_warning_parameters = char[warning_parameter_count][warning_parameter_size];
// Takes a write position and returns one, so calls can be chained to build a message piece by
// piece in a buffer of fixed size.
size_t png_safecat(char* buffer, size_t size, size_t pos, const char* text);
char* png_format_number(const char* start, char* end, int format, uint64_t number);
constexpr int number_format_u = 1;
constexpr int number_format_02u = 2;
constexpr int number_format_x = 3;
constexpr int number_format_02x = 4;
constexpr int number_format_fixed = 5;
// The largest uint64_t has 20 decimal digits, which leaves 4 bytes for a decimal point, the
// terminating zero and some reserve.
constexpr size_t number_buffer_size = 24;
void png_warning_parameter(png_warning_parameters p, int number, const char* string);
void png_warning_parameter_unsigned(png_warning_parameters p, int number, int format,
                                    uint32_t value);
void png_warning_parameter_signed(png_warning_parameters p, int number, int format, int32_t value);
void png_formatted_warning(png_struct* png, png_warning_parameters p, const char* message);
// Marked noreturn: the compiler may drop code that follows a call, so an implementation must leave
// by a jump or end the program on every path.
[[noreturn]] void png_fixed_error(png_struct* png, const char* name);
// The chunk-prefixed text of a message for the current chunk (at least 82 bytes).
void png_format_chunk_message(const png_struct* png, char* buffer, const char* message);

// ---- png.cpp (utilities) ----
void png_reset_crc(png_struct* png);
// Adds to running_crc, so data may be passed in pieces of different sizes as long as the order is
// that of the file. png_reset_crc has to come first for each chunk.
void png_calculate_crc(png_struct* png, const uint8_t* data, size_t length);
// The last three arguments are interlace, compression, filter here, but compression, filter,
// interlace in png_write_IHDR. They are plain ints, so the compiler does not notice a swap.
void png_check_IHDR(png_struct* png, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    int interlace_type, int compression_type, int filter_type);
// The progressive reader sends a chunk to png_handle_unknown for a result other than keep_default,
// even PLTE and IDAT. It asks after IHDR and IEND are dealt with, so those two are not affected.
int png_chunk_unknown_handling(png_struct* png, uint32_t chunk_type);
png_fixed_point png_fixed(png_struct* png, double value, const char* name);
// The result goes to *res and the return value is a status, unlike png_muldiv_warn, which returns
// the product itself.
int png_muldiv(png_fixed_point* res, png_fixed_point a, int32_t times, int32_t divisor);
png_fixed_point png_muldiv_warn(png_struct* png, png_fixed_point a, int32_t times, int32_t divisor);
png_fixed_point png_reciprocal(png_fixed_point a);
png_fixed_point png_reciprocal2(png_fixed_point a, png_fixed_point b);
void png_64bit_product(int32_t v1, int32_t v2, uint32_t* hi, uint32_t* lo);
int png_check_cHRM_fixed(png_struct* png, png_fixed_point white_x, png_fixed_point white_y,
                         png_fixed_point red_x, png_fixed_point red_y, png_fixed_point green_x,
                         png_fixed_point green_y, png_fixed_point blue_x, png_fixed_point blue_y);
int png_xy_from_XYZ(png_xy* xy, png_XYZ XYZ);
int png_XYZ_from_xy(png_XYZ* XYZ, png_xy xy);
int png_XYZ_from_xy_checked(png_struct* png, png_XYZ* XYZ, png_xy xy);
// Number grammar state bits.
constexpr int fp_integer = 0;
constexpr int fp_fraction = 1;
constexpr int fp_exponent = 2;
// The parser's position, 0 to 2, sits in the low two bits and the flags above it are single bits,
// so state & 3 gives the position alone.
constexpr int fp_state_mask = 3;
constexpr int fp_saw_sign = 4;
constexpr int fp_saw_digit = 8;
constexpr int fp_saw_dot = 16;
constexpr int fp_saw_e = 32;
// 4 | 8 | 16 | 32 = 60: the marks for the characters met so far.
constexpr int fp_saw_any = fp_saw_sign | fp_saw_digit | fp_saw_dot | fp_saw_e;
constexpr int fp_was_valid = 64;
constexpr int fp_negative = 128;
constexpr int fp_nonzero = 256;
// 64 | 128 | 256 = 448. It shares no bit with the position or the saw marks, so masking with it
// clears those and keeps facts about the number as a whole.
constexpr int fp_sticky = fp_was_valid | fp_negative | fp_nonzero;
int png_check_fp_number(const char* string, size_t size, int* statep, size_t* whereami);
int png_check_fp_string(const char* string, size_t size);
void png_ascii_from_fp(png_struct* png, char* ascii, size_t size, double fp, unsigned precision);
// The longest fixed-point text is -21474.83648, from the smallest 32-bit value: 12 characters, and
// 13 bytes with the terminating zero.
void png_ascii_from_fixed(png_struct* png, char* ascii, size_t size, png_fixed_point fp);

// ---- gamma (png.cpp) ----
int png_gamma_significant(png_fixed_point gamma);
uint8_t png_gamma_8bit_correct(unsigned value, png_fixed_point gamma);
uint16_t png_gamma_16bit_correct(unsigned value, png_fixed_point gamma);
uint16_t png_gamma_correct(png_struct* png, unsigned value, png_fixed_point gamma);
void png_build_8bit_table(png_struct* png, uint8_t** table, png_fixed_point gamma);
// Three levels of pointer because the table is an array of row pointers and the function stores
// the address of that array in the caller's variable.
void png_build_16bit_table(png_struct* png, uint16_t*** table, unsigned shift,
                           png_fixed_point gamma);
void png_build_16to8_table(png_struct* png, uint16_t*** table, unsigned shift,
                           png_fixed_point gamma);
void png_build_gamma_table(png_struct* png, int bit_depth);
void png_destroy_gamma_table(png_struct* png);

void png_release_info_record(png_info* info);

// ---- pngrio.cpp ----
void png_read_data(png_struct* png, uint8_t* data, size_t length);
void png_default_read_data(png_struct* png, uint8_t* data, size_t length);

// ---- pngrutil.cpp ----
void png_read_sig(png_struct* png, png_info* info);
// Used for sequential reading; push_read_header does the same work from the push buffers, so a
// change to the header rules concerns both.
uint32_t png_read_chunk_header(png_struct* png);
void png_check_chunk_name(png_struct* png, uint32_t chunk_type);
void png_crc_read(png_struct* png, uint8_t* buf, size_t length);
// Ends a chunk by dealing with its CRC. The progressive reader passes 0 because the data has
// already been taken, and makes sure beforehand that 4 bytes are buffered.
int png_crc_finish(png_struct* png, uint32_t skip);
int png_crc_error(png_struct* png);
uint32_t png_get_fixed_point(const uint8_t* bytes);
// Inflates data, copying what fits into output (when given); returns the bytes produced, 0 on
// failure. A count_limit other than 0 ends the inflation once that many bytes have come out.
size_t png_inflate(png_struct* png, const uint8_t* data, size_t size, uint8_t* output,
                   size_t output_size, size_t count_limit = 0);
void png_decompress_chunk(png_struct* png, int comp_type, size_t chunklength, size_t prefix_size,
                          size_t* newlength);
// The progressive reader calls the chunk handlers only after the data and the CRC have arrived, so
// they need no way to stop and resume.
void png_handle_IHDR(png_struct* png, png_info* info, uint32_t length);
void png_handle_PLTE(png_struct* png, png_info* info, uint32_t length);
void png_handle_IEND(png_struct* png, png_info* info, uint32_t length);
void png_handle_gAMA(png_struct* png, png_info* info, uint32_t length);
void png_handle_sBIT(png_struct* png, png_info* info, uint32_t length);
void png_handle_cHRM(png_struct* png, png_info* info, uint32_t length);
void png_handle_sRGB(png_struct* png, png_info* info, uint32_t length);
void png_handle_iCCP(png_struct* png, png_info* info, uint32_t length);
void png_handle_sPLT(png_struct* png, png_info* info, uint32_t length);
void png_handle_tRNS(png_struct* png, png_info* info, uint32_t length);
void png_handle_bKGD(png_struct* png, png_info* info, uint32_t length);
void png_handle_hIST(png_struct* png, png_info* info, uint32_t length);
void png_handle_pHYs(png_struct* png, png_info* info, uint32_t length);
void png_handle_oFFs(png_struct* png, png_info* info, uint32_t length);
void png_handle_pCAL(png_struct* png, png_info* info, uint32_t length);
void png_handle_sCAL(png_struct* png, png_info* info, uint32_t length);
void png_handle_tIME(png_struct* png, png_info* info, uint32_t length);
void png_handle_tEXt(png_struct* png, png_info* info, uint32_t length);
void png_handle_zTXt(png_struct* png, png_info* info, uint32_t length);
void png_handle_iTXt(png_struct* png, png_info* info, uint32_t length);
void png_handle_unknown(png_struct* png, png_info* info, uint32_t length);
// Dispatches a chunk other than IHDR, IEND and IDAT to its handler (unknown types included).
void png_handle_known_chunk(png_struct* png, png_info* info, uint32_t length);
// Row machinery.
void png_read_start_row(png_struct* png);
void png_read_finish_row(png_struct* png);
void png_read_filter_row(png_struct* png, png_row_info* row_info, uint8_t* row,
                         const uint8_t* prev_row, int filter);
void png_read_filter_row_sub(png_row_info* row_info, uint8_t* row, const uint8_t* prev);
void png_read_filter_row_up(png_row_info* row_info, uint8_t* row, const uint8_t* prev);
void png_read_filter_row_avg(png_row_info* row_info, uint8_t* row, const uint8_t* prev);
void png_read_filter_row_paeth_1byte_pixel(png_row_info* row_info, uint8_t* row,
                                           const uint8_t* prev);
void png_read_filter_row_paeth_multibyte_pixel(png_row_info* row_info, uint8_t* row,
                                               const uint8_t* prev);
// Widens a row of an interlace pass in place, so the row buffer must have room for the full image
// width. The progressive reader leaves it out for pass 6, whose rows are already full.
void png_do_read_interlace(png_row_info* row_info, uint8_t* row, int pass, uint32_t transforms);
// dp receives the pixels; the source row comes from the state in png. A call therefore makes sense
// only while that row is still the current one.
void png_combine_row(png_struct* png, uint8_t* dp, int display);
// Describes the row of the current pass as stored in the file.
void png_init_row_info(const png_struct* png, png_row_info* row_info);
// Unfilters the row in row_buffer, keeps it as the previous row, applies the transformations and
// checks its final depth (the two messages name the reader).
void png_process_row(png_struct* png, png_row_info* row_info, bool intrapixel, const char* overflow,
                     const char* mismatch);
// Reads one IDAT-backed inflate step into the row buffer for the sequential reader.
void png_read_IDAT_data(png_struct* png, uint8_t* output, size_t avail_out);
// First column of each interlace pass and, in the next table, the step between columns; the y
// tables do the same for rows. Pass 1 starts at column 4 with step 8, so it stores columns 4, 12,
// 20 and so on.
extern const uint8_t png_pass_start[7];
extern const uint8_t png_pass_inc[7];
extern const uint8_t png_pass_ystart[7];
extern const uint8_t png_pass_yinc[7];

// ---- pngset.cpp ----
int png_set_text_2(png_struct* png, png_info* info, const png_text* text, int num_text);

// ---- pngrtran.cpp ----
void png_init_read_transformations(png_struct* png);
void png_read_transform_info(png_struct* png, png_info* info);
void png_do_read_transformations(png_struct* png, png_row_info* row_info);
void png_do_read_intrapixel(png_row_info* row_info, uint8_t* row);
void png_do_expand_palette(png_row_info* row_info, uint8_t* row, const png_color* palette,
                           const uint8_t* trans_alpha, int num_trans);
void png_do_expand(png_row_info* row_info, uint8_t* row, const png_color16* trans_color);
int png_do_rgb_to_gray(png_struct* png, png_row_info* row_info, uint8_t* row);
void png_do_gray_to_rgb(png_row_info* row_info, uint8_t* row);
void png_do_compose(png_row_info* row_info, uint8_t* row, png_struct* png);
void png_do_gamma(png_row_info* row_info, uint8_t* row, png_struct* png);
void png_do_encode_alpha(png_row_info* row_info, uint8_t* row, png_struct* png);
void png_do_scale_16_to_8(png_row_info* row_info, uint8_t* row);
void png_do_chop(png_row_info* row_info, uint8_t* row);
void png_do_quantize(png_row_info* row_info, uint8_t* row, const uint8_t* palette_lookup,
                     const uint8_t* quantize_lookup);
void png_do_expand_16(png_row_info* row_info, uint8_t* row);
void png_do_unshift(png_row_info* row_info, uint8_t* row, const png_color8* sig_bits);
void png_do_unpack(png_row_info* row_info, uint8_t* row);
void png_do_read_filler(png_row_info* row_info, uint8_t* row, uint32_t filler, uint32_t flags);
void png_do_read_invert_alpha(png_row_info* row_info, uint8_t* row);
void png_do_read_swap_alpha(png_row_info* row_info, uint8_t* row);

// ---- pngtrans.cpp ----
void png_do_invert(png_row_info* row_info, uint8_t* row);
void png_do_swap(png_row_info* row_info, uint8_t* row);
void png_do_packswap(png_row_info* row_info, uint8_t* row);
void png_do_strip_channel(png_row_info* row_info, uint8_t* row, int at_start);
void png_do_bgr(png_row_info* row_info, uint8_t* row);
void png_do_check_palette_indexes(png_struct* png, png_row_info* row_info);
void png_do_pack(png_row_info* row_info, uint8_t* row, unsigned bit_depth);
void png_do_shift(png_row_info* row_info, uint8_t* row, const png_color8* bit_depth);
void png_do_write_swap_alpha(png_row_info* row_info, uint8_t* row);
void png_do_write_invert_alpha(png_row_info* row_info, uint8_t* row);
void png_do_write_intrapixel(png_row_info* row_info, uint8_t* row);
void png_do_write_transformations(png_struct* png, png_row_info* row_info);

namespace pixaloom {
// Declared without its members, which is enough for the reference returned below; code that uses
// the operations needs the full definition.
struct RowOpsDsp;
}
const pixaloom::RowOpsDsp& png_rowops();

// ---- pngwio.cpp ----
void png_write_data(png_struct* png, const uint8_t* data, size_t length);
void png_flush(png_struct* png);
void png_default_write_data(png_struct* png, uint8_t* data, size_t length);
void png_default_flush(png_struct* png);

// ---- pngwrite.cpp ----
void png_write_destroy(png_struct* png);

// ---- pngwutil.cpp ----
constexpr uint32_t zstream_idat = 1;
constexpr uint32_t zstream_text = 2;
constexpr uint32_t zstream_in_use = 4;
// The structure has a single zstream, shared by image data and compressed text. A claim names the
// owner and has to be matched by png_zlib_release before the other use begins.
void png_zlib_claim(png_struct* png, uint32_t owner);
void png_zlib_release(png_struct* png);
size_t png_text_compress(png_struct* png, const uint8_t* text, size_t length, int compression);
void png_write_compressed_data_out(png_struct* png, size_t length);
void png_release_compression_state(png_struct* png);
void png_write_chunk_header(png_struct* png, uint32_t type, uint32_t length);
// Writes header, data and CRC in one call, for chunks whose data is already in one piece;
// png_write_chunk_header starts a chunk that is written in parts.
void png_write_complete_chunk(png_struct* png, uint32_t type, const uint8_t* data, size_t length);
uint32_t png_check_keyword(png_struct* png, const char* key, char** new_key);
void png_write_IHDR(png_struct* png, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    int compression_type, int filter_type, int interlace_type);
void png_write_PLTE(png_struct* png, const png_color* palette, uint32_t num_pal);
void png_write_IDAT(png_struct* png, uint8_t* data, size_t length);
void png_write_IEND(png_struct* png);
void png_write_gAMA_fixed(png_struct* png, png_fixed_point file_gamma);
void png_write_sRGB(png_struct* png, int intent);
void png_write_iCCP(png_struct* png, const char* name, int compression_type, const uint8_t* profile,
                    uint32_t profile_len);
void png_write_sPLT(png_struct* png, const png_splt* palette);
void png_write_sBIT(png_struct* png, const png_color8* sbit, int color_type);
// The white point comes first, as in the cHRM chunk itself, whereas png_xy has it last. Copy the
// fields by name and not by position.
void png_write_cHRM_fixed(png_struct* png, png_fixed_point white_x, png_fixed_point white_y,
                          png_fixed_point red_x, png_fixed_point red_y, png_fixed_point green_x,
                          png_fixed_point green_y, png_fixed_point blue_x, png_fixed_point blue_y);
// Which argument matters depends on color_type: palette images store one alpha byte per entry,
// gray and RGB images a single transparent colour. PNG does not allow the chunk for types with an
// alpha channel.
void png_write_tRNS(png_struct* png, const uint8_t* trans_alpha, const png_color16* trans_color,
                    int num_trans, int color_type);
void png_write_bKGD(png_struct* png, const png_color16* background, int color_type);
// PNG requires as many histogram entries as the palette has colours, so num_hist is tied to the
// palette written before.
void png_write_hIST(png_struct* png, const uint16_t* histogram, int num_hist);
void png_write_tEXt(png_struct* png, const char* key, const char* text);
void png_write_zTXt(png_struct* png, const char* key, const char* text, int compression);
void png_write_iTXt(png_struct* png, int compression, const char* key, const char* lang,
                    const char* lang_key, const char* text);
void png_write_oFFs(png_struct* png, int32_t x_offset, int32_t y_offset, int unit_type);
void png_write_pCAL(png_struct* png, const char* purpose, int32_t x0, int32_t x1, int type,
                    int nparams, const char* units, char** params);
// Takes the scale as text because the sCAL chunk stores its two numbers as ASCII strings;
// png_check_fp_string checks that format.
void png_write_sCAL_s(png_struct* png, int unit, const char* width, const char* height);
void png_write_pHYs(png_struct* png, uint32_t x_pixels_per_unit, uint32_t y_pixels_per_unit,
                    int unit_type);
void png_write_tIME(png_struct* png, const png_time* mod_time);
// Row output.
void png_write_start_row(png_struct* png);
void png_write_finish_row(png_struct* png);
void png_do_write_interlace(png_row_info* row_info, uint8_t* row, int pass);
void png_write_find_filter(png_struct* png, png_row_info* row_info);
void png_reset_filter_heuristics(png_struct* png);
int png_init_filter_heuristics(png_struct* png, int method, int num_weights);

// ---- pngpread.cpp ----
void png_push_fill_buffer(png_struct* png, uint8_t* buffer, size_t length);
// Puts the progressive reader into its skip mode for length data bytes. The CRC is not part of the
// count: push_crc_finish waits for its 4 bytes after the data.
void png_push_crc_skip(png_struct* png, uint32_t length);
