/* pixaloom: PNG reading (sequential and progressive) and writing, with chunk handling, pixel
 * transformations, gamma correction, row filters and Adam7 interlacing, over zlib.
 *
 * Errors never return to the caller of the failing function: the error callback runs, the
 * message is printed, and control jumps to the recovery point the caller saved in the buffer
 * that png_set_longjmp_fn returns (use png_jmpbuf). Every function accepts a null structure
 * and then does nothing and returns 0 or null. */
#ifndef PIXALOOM_H
#define PIXALOOM_H

#include <setjmp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "pixaloom_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Library version: 1.5.14, number 10514. */
#define PIXALOOM_VER_STRING "1.5.14"

/* The state of one PNG read and the description of one PNG image (opaque). */
typedef struct png_struct_def png_struct;
/* Callers hold only pointers to it and reach its content through the getters and setters below. */
typedef struct png_info_def png_info;

/* Fixed point: value x 100000 (1.0 is 100000). */
typedef int32_t png_fixed_point;

/* PNG palette samples have 8 bits whatever the bit depth of the indices, and a palette holds at
   most 256 entries. */
typedef struct png_color {
    uint8_t red, green, blue;
} png_color;

/* Serves both background and transparent colours. Which fields count depends on the image: index
   for palette images, gray for grayscale, and red, green and blue for truecolour. */
typedef struct png_color16 {
    uint8_t index; /* palette index of a background colour */
    uint16_t red, green, blue, gray;
} png_color16;

/* Holds numbers of significant bits, not sample values: a 5-bit red channel stored in 8-bit
   samples has red = 5. */
typedef struct png_color8 {
    uint8_t red, green, blue, gray, alpha;
} png_color8;

/* Follows the tIME chunk: full year, month and day counted from 1, time in UTC. A struct tm
   differs, with months from 0 and years from 1900. */
typedef struct png_time {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
} png_time;

/* One text chunk. compression: -1 tEXt, 0 zTXt, 1 iTXt, 2 compressed iTXt. The key owns one
 * allocation holding every string of the entry. */
typedef struct png_text {
    int compression;
    char* key;
    /* Lies in the block that key owns, so it must not be freed on its own. */
    char* text;
    size_t text_length;
    size_t itxt_length;
    char* lang;
    char* lang_key;
} png_text;

/* Samples take 16 bits here for either depth of the palette; frequency is a relative weight, not a
   pixel count. */
typedef struct png_splt_entry {
    uint16_t red, green, blue, alpha, frequency;
} png_splt_entry;

typedef struct png_splt {
    char* name;
    /* Tells whether the entry samples run up to 255 or up to 65535. */
    uint8_t depth; /* 8 or 16 */
    png_splt_entry* entries;
    int32_t nentries;
} png_splt;

typedef struct png_unknown_chunk {
    uint8_t name[5]; /* chunk type and a NUL */
    uint8_t* data;
    /* Byte count of data; the type is held apart in name. */
    size_t size;
    uint8_t location; /* low byte of the read mode when stored */
} png_unknown_chunk;

/* One row as it passes through unfiltering and the transformations. */
typedef struct png_row_info {
    uint32_t width; /* pixels */
    /* Packed pixels are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes. */
    size_t rowbytes;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t channels;
    /* Bits per pixel, the product of bit depth and channels: 8-bit RGBA gives 32. */
    uint8_t pixel_depth;
} png_row_info;

/* Used for errors and warnings alike. No user pointer is passed, so a callback fetches its own
   with png_get_error_ptr. */
typedef void (*png_error_ptr)(png_struct* png, const char* message);
/* One type for both directions: a reader fills data, a writer consumes it, length bytes each time.
   With no return value, a short transfer can only be reported by raising an error, for example
   through png_error. */
typedef void (*png_rw_ptr)(png_struct* png, uint8_t* data, size_t length);
typedef void (*png_flush_ptr)(png_struct* png);
typedef void (*png_read_status_ptr)(png_struct* png, uint32_t row, int pass);
typedef void (*png_write_status_ptr)(png_struct* png, uint32_t row, int pass);
typedef void (*png_progressive_info_ptr)(png_struct* png, png_info* info);
typedef void (*png_progressive_end_ptr)(png_struct* png, png_info* info);
/* In an interlaced image a pass carries only some of the pixels, so a callback that builds full
   rows merges them with png_progressive_combine_row. */
typedef void (*png_progressive_row_ptr)(png_struct* png, uint8_t* row, uint32_t row_number,
                                        int pass);
/* Edits the row in place. If the callback changes depth or channel count,
   png_set_user_transform_info is the place to declare it. */
typedef void (*png_user_transform_ptr)(png_struct* png, png_row_info* row_info, uint8_t* row);
typedef int (*png_user_chunk_ptr)(png_struct* png, png_unknown_chunk* chunk);
/* Receives only the structure; an allocator with state of its own finds it through
   png_get_mem_ptr. */
typedef void* (*png_malloc_ptr)(png_struct* png, size_t size);
typedef void (*png_free_ptr)(png_struct* png, void* ptr);
/* Has the shape of the C library's longjmp. Jumping over C++ objects with nontrivial destructors
   is undefined, so keep such objects out of the frames between the recovery point and the library
   call. */
typedef void (*png_longjmp_ptr)(jmp_buf env, int value);

/* Bits of png_get_valid: which chunks' data is present. */
enum {
    /* Single bits, to be joined with OR: palette and transparency together are 0x8 | 0x10 = 0x18. */
    valid_gAMA = 0x1,
    valid_sBIT = 0x2,
    valid_cHRM = 0x4,
    valid_PLTE = 0x8,
    valid_tRNS = 0x10,
    valid_bKGD = 0x20,
    valid_hIST = 0x40,
    valid_pHYs = 0x80,
    valid_oFFs = 0x100,
    valid_tIME = 0x200,
    valid_pCAL = 0x400,
    valid_sRGB = 0x800,
    valid_iCCP = 0x1000,
    valid_sPLT = 0x2000,
    valid_sCAL = 0x4000,
    valid_IDAT = 0x8000
};

/* Masks of png_free_data and png_data_freer. */
enum {
    /* Not interchangeable with the valid_ bits: the palette is 0x1000 here but 0x8 there. */
    free_hist = 0x8,
    free_iccp = 0x10,
    free_splt = 0x20,
    free_rows = 0x40,
    free_pcal = 0x80,
    free_scal = 0x100,
    free_unknown = 0x200,
    free_keep_list = 0x400,
    free_plte = 0x1000,
    free_trns = 0x2000,
    free_text = 0x4000,
    /* Sets every bit named above and also 0x1, 0x2, 0x4 and 0x800, which have no name here. */
    free_all = 0x7fff
};

/* Values of png_get_io_state. */
enum {
    /* Direction and stage use separate bits, so one value can state both: reading a chunk header
       is 0x1 | 0x20 = 0x21. Test with a mask rather than for equality. */
    io_reading = 0x1,
    io_writing = 0x2,
    io_signature = 0x10,
    io_chunk_header = 0x20,
    io_chunk_data = 0x40,
    io_chunk_crc = 0x80
};

/* Keep values of png_set_keep_unknown_chunks. */
enum { keep_default = 0, keep_never = 1, keep_if_safe = 2, keep_always = 3 };

/* Request bits of png_read_png. */
enum {
    /* Separate bits joined in the requests argument; png_write_png takes the same set and uses
       those that apply to writing. */
    request_strip_16 = 0x1,
    request_strip_alpha = 0x2,
    request_packing = 0x4,
    request_packswap = 0x8,
    request_expand = 0x10,
    request_invert_mono = 0x20,
    request_shift = 0x40,
    request_bgr = 0x80,
    request_swap_alpha = 0x100,
    request_swap_endian = 0x200,
    request_invert_alpha = 0x400,
    request_strip_filler_before = 0x800,
    request_strip_filler_after = 0x1000,
    request_gray_to_rgb = 0x2000,
    request_expand_16 = 0x4000,
    request_scale_16 = 0x8000
};

/* Filter bits of png_set_filter (a single filter may also be given as its type 0..4) and the
 * methods of png_set_filter_heuristics. */
enum {
    /* Filter type t has the bit 0x08 << t, so Paeth, type 4, is 0x80. No bit falls within 0..4,
       which lets png_set_filter tell a single type from a set. */
    filter_none = 0x08,
    filter_sub = 0x10,
    filter_up = 0x20,
    filter_avg = 0x40,
    filter_paeth = 0x80,
    all_filters = 0xf8
};
enum {
    filter_heuristic_default = 0,
    filter_heuristic_unweighted = 1,
    filter_heuristic_weighted = 2
};

/* Gamma codes, background gamma kinds, alpha modes and rgb-to-gray actions. */
enum { gamma_code_srgb = -1, gamma_code_mac = -2 };
enum {
    background_gamma_unset = 0,
    background_gamma_screen = 1,
    background_gamma_file = 2,
    background_gamma_unique = 3
};
enum {
    /* Straight alpha leaves colour samples independent of alpha, as PNG files store them;
       associated alpha means they are already multiplied by it, so full red at half opacity is
       about 128 instead of 255. */
    alpha_mode_straight = 0,
    alpha_mode_associated = 1,
    alpha_mode_optimized = 2,
    alpha_mode_gamma_encoded = 3
};
enum { gray_action_silent = 1, gray_action_warn = 2, gray_action_fail = 3 };

/* ---- Version texts ---- */
PIXALOOM_EXPORT uint32_t png_access_version_number(void);
PIXALOOM_EXPORT const char* png_get_header_ver(const png_struct* png);
PIXALOOM_EXPORT const char* png_get_pixaloom_ver(const png_struct* png);
PIXALOOM_EXPORT const char* png_get_header_version(const png_struct* png);
PIXALOOM_EXPORT const char* png_get_copyright(const png_struct* png);

/* ---- Structures ----
 * version: the caller's PIXALOOM_VER_STRING. error_fn/warning_fn may be null (standard
 * error is used). Returns null when the version is refused or memory runs out. */
PIXALOOM_EXPORT png_struct* png_create_read_struct(const char* version, void* error_ptr,
                                                   png_error_ptr error_fn,
                                                   png_error_ptr warning_fn);
/* Lets the caller supply the allocator from the start. Memory from malloc_fn has to go back
   through the matching free_fn, so the two must be given as a pair. */
PIXALOOM_EXPORT png_struct* png_create_read_struct_2(const char* version, void* error_ptr,
                                                     png_error_ptr error_fn,
                                                     png_error_ptr warning_fn, void* mem_ptr,
                                                     png_malloc_ptr malloc_fn,
                                                     png_free_ptr free_fn);
/* Release the record with png_destroy_info_struct, or together with its structure through the read
   or write destroy function. */
PIXALOOM_EXPORT png_info* png_create_info_struct(png_struct* png);
/* Clears *info; replaces the record when size is smaller than a png_info. */
PIXALOOM_EXPORT void png_info_init_3(png_info** info, size_t size);
PIXALOOM_EXPORT void png_destroy_info_struct(png_struct* png, png_info** info);
/* Releases the structure and both information records; each pointer may be null. */
PIXALOOM_EXPORT void png_destroy_read_struct(png_struct** png, png_info** info,
                                             png_info** end_info);
/* Releases chunk data selected by mask (free_ bits); num -1 selects every entry. */
PIXALOOM_EXPORT void png_free_data(png_struct* png, png_info* info, uint32_t mask, int num);
/* freer 1: the library releases the mask's data; 2: the caller does. */
PIXALOOM_EXPORT void png_data_freer(png_struct* png, png_info* info, int freer, uint32_t mask);

/* ---- Memory ---- */
PIXALOOM_EXPORT void* png_malloc(png_struct* png, size_t size);
PIXALOOM_EXPORT void* png_calloc(png_struct* png, size_t size);
PIXALOOM_EXPORT void* png_malloc_warn(png_struct* png, size_t size);
PIXALOOM_EXPORT void* png_malloc_default(png_struct* png, size_t size);
/* Blocks from png_malloc belong here and not in free(), because a caller's own allocator may be
   installed. */
PIXALOOM_EXPORT void png_free(png_struct* png, void* ptr);
PIXALOOM_EXPORT void png_free_default(png_struct* png, void* ptr);
/* Switch only while no block of the former allocator is outstanding, or that block would reach the
   wrong free function. */
PIXALOOM_EXPORT void png_set_mem_fn(png_struct* png, void* mem_ptr, png_malloc_ptr malloc_fn,
                                    png_free_ptr free_fn);
PIXALOOM_EXPORT void* png_get_mem_ptr(const png_struct* png);

/* ---- Errors and warnings ---- */
PIXALOOM_EXPORT void png_error(png_struct* png, const char* message) __attribute__((noreturn));
/* Never returns, so statements after the call do not run; whatever the caller holds must be
   released beforehand or at the recovery point. */
PIXALOOM_EXPORT void png_chunk_error(png_struct* png, const char* message)
    __attribute__((noreturn));
/* Unlike png_error this one returns, and the calling code has to continue from a consistent state. */
PIXALOOM_EXPORT void png_warning(png_struct* png, const char* message);
PIXALOOM_EXPORT void png_chunk_warning(png_struct* png, const char* message);
/* Errors unless png_set_benign_errors allowed them as warnings. */
PIXALOOM_EXPORT void png_benign_error(png_struct* png, const char* message);
/* May return or jump, depending on png_set_benign_errors, so calling code must be correct in both
   cases. */
PIXALOOM_EXPORT void png_chunk_benign_error(png_struct* png, const char* message);
/* With the C library's longjmp, value becomes the result of setjmp at the recovery point, and 0
   arrives there as 1. */
PIXALOOM_EXPORT void png_longjmp(png_struct* png, int value) __attribute__((noreturn));
/* Stores the jump function and returns the jump buffer, or null unless size is
 * sizeof(jmp_buf). */
PIXALOOM_EXPORT jmp_buf* png_set_longjmp_fn(png_struct* png, png_longjmp_ptr longjmp_fn,
                                            size_t jmp_buf_size);
/* Expands in the caller's code, so the size and the jump function are those of the caller's build.
   The result is dereferenced at once: png must not be null and the jmp_buf sizes must agree. The
   function that calls setjmp on it must still be active when an error strikes. */
#define png_jmpbuf(png) (*png_set_longjmp_fn((png), longjmp, sizeof(jmp_buf)))
PIXALOOM_EXPORT void png_set_error_fn(png_struct* png, void* error_ptr, png_error_ptr error_fn,
                                      png_error_ptr warning_fn);
PIXALOOM_EXPORT void* png_get_error_ptr(const png_struct* png);
/* Softens only the benign error calls; png_error is declared noreturn and jumps in either case. */
PIXALOOM_EXPORT void png_set_benign_errors(png_struct* png, int allowed);

/* ---- Utilities ---- */
/* 0 when bytes[start..start+count) equal the PNG signature at the same positions. */
PIXALOOM_EXPORT int png_sig_cmp(const uint8_t* bytes, size_t start, size_t count);
/* Meant for a caller that has already consumed part of the signature, for instance to test it with
   png_sig_cmp. The PNG signature has 8 bytes, so count is at most 8. */
PIXALOOM_EXPORT void png_set_sig_bytes(png_struct* png, int count);
/* "day Mon year hh:mm:ss +0000", kept in the structure until the next call; null if invalid. */
PIXALOOM_EXPORT const char* png_convert_to_rfc1123(png_struct* png, const png_time* time);
PIXALOOM_EXPORT int png_reset_zstream(png_struct* png);
PIXALOOM_EXPORT int png_handle_as_unknown(png_struct* png, const uint8_t* chunk_name);
/* PNG lengths and dimensions end at 2^31 - 1; the structure argument gives this variant a way to
   report a larger value. */
PIXALOOM_EXPORT uint32_t png_get_uint_31(png_struct* png, const uint8_t* bytes);
/* Reads four bytes in big-endian order, the byte order of PNG: 00 00 01 02 gives 258. */
PIXALOOM_EXPORT uint32_t png_get_uint_32(const uint8_t* bytes);
/* Two's complement, so FF FF FF FF gives -1. */
PIXALOOM_EXPORT int32_t png_get_int_32(const uint8_t* bytes);
PIXALOOM_EXPORT uint16_t png_get_uint_16(const uint8_t* bytes);
/* palette needs room for 1 << bit_depth entries. An even gray ramp at depth 2 is 0, 85, 170, 255. */
PIXALOOM_EXPORT void png_build_grayscale_palette(int bit_depth, png_color* palette);

/* ---- Input ---- */
PIXALOOM_EXPORT void png_set_read_fn(png_struct* png, void* io_ptr, png_rw_ptr read_fn);
/* Open the file in binary mode, for newline translation would corrupt the stream. */
PIXALOOM_EXPORT void png_init_io(png_struct* png, FILE* fp);
/* The way for a read, write or flush callback to reach its stream, as only the structure is passed
   to it. */
PIXALOOM_EXPORT void* png_get_io_ptr(const png_struct* png);
PIXALOOM_EXPORT void png_set_read_status_fn(png_struct* png, png_read_status_ptr fn);
/* The two classes are set apart because an image cannot be decoded without its critical chunks,
   while ancillary ones can be dropped. */
PIXALOOM_EXPORT void png_set_crc_action(png_struct* png, int critical, int ancillary);
PIXALOOM_EXPORT void png_set_keep_unknown_chunks(png_struct* png, int keep,
                                                 const uint8_t* chunk_list, int count);
PIXALOOM_EXPORT void png_set_read_user_chunk_fn(png_struct* png, void* user_chunk_ptr,
                                                png_user_chunk_ptr fn);
PIXALOOM_EXPORT void* png_get_user_chunk_ptr(const png_struct* png);
/* png_set_filter accepts method 64 only when MNG features are permitted. */
PIXALOOM_EXPORT uint32_t png_permit_mng_features(png_struct* png, uint32_t mask);
PIXALOOM_EXPORT void png_set_compression_buffer_size(png_struct* png, size_t size);
PIXALOOM_EXPORT size_t png_get_compression_buffer_size(const png_struct* png);
/* Set before png_read_info, since the dimensions arrive in the first chunk. An 8-bit RGBA image of
   100000 by 100000 pixels would need 40 GB of rows. */
PIXALOOM_EXPORT void png_set_user_limits(png_struct* png, uint32_t width_max, uint32_t height_max);
PIXALOOM_EXPORT uint32_t png_get_user_width_max(const png_struct* png);
PIXALOOM_EXPORT uint32_t png_get_user_height_max(const png_struct* png);
PIXALOOM_EXPORT void png_set_chunk_cache_max(png_struct* png, uint32_t max);
PIXALOOM_EXPORT uint32_t png_get_chunk_cache_max(const png_struct* png);
/* Largest size in bytes a compressed chunk (zTXt, iTXt, iCCP) may expand to while reading:
 * a reader starts with 8000000, max 0 means unlimited and any other value is used as given.
 * A chunk over the limit is dropped with the warning "Exceeded size limit while expanding
 * chunk" (a text keeps its key with an empty text) and reading goes on. The getter returns the
 * value in force; a writer's is 0 and unused. */
PIXALOOM_EXPORT void png_set_chunk_malloc_max(png_struct* png, size_t max);
PIXALOOM_EXPORT size_t png_get_chunk_malloc_max(const png_struct* png);
/* Concerns palette images, whose pixels can hold an index past the palette: with 10 colours at 4
   bits, values 10 to 15 have no entry. */
PIXALOOM_EXPORT void png_set_check_for_invalid_index(png_struct* png, int allowed);
/* Lets an I/O callback learn whether the bytes in hand are signature, chunk header, data or CRC;
   the result is made of io_ bits. */
PIXALOOM_EXPORT uint32_t png_get_io_state(const png_struct* png);
PIXALOOM_EXPORT uint32_t png_get_io_chunk_type(const png_struct* png);
PIXALOOM_EXPORT const char* png_get_io_chunk_name(png_struct* png);

/* ---- Sequential reading ---- */
PIXALOOM_EXPORT void png_read_info(png_struct* png, png_info* info);
/* Call once the transformations are chosen and before allocating rows, because they change the row
   size: going from 16-bit to 8-bit RGBA cuts a pixel from 8 bytes to 4. */
PIXALOOM_EXPORT void png_read_update_info(png_struct* png, png_info* info);
PIXALOOM_EXPORT void png_start_read_image(png_struct* png);
/* Rows arrive in file order, so an interlaced image needs the whole sequence once per pass;
   png_set_interlace_handling gives the number of passes. */
PIXALOOM_EXPORT void png_read_row(png_struct* png, uint8_t* row, uint8_t* display_row);
PIXALOOM_EXPORT void png_read_rows(png_struct* png, uint8_t** rows, uint8_t** display_rows,
                                   uint32_t count);
/* rows must have one pointer for each image row, each leading to at least png_get_rowbytes bytes. */
PIXALOOM_EXPORT void png_read_image(png_struct* png, uint8_t** rows);
/* PNG allows texts, the time and other chunks after the image data. A separate record can receive
   them, the end_info of png_destroy_read_struct. */
PIXALOOM_EXPORT void png_read_end(png_struct* png, png_info* info);
/* Reads a whole image into png_get_rows with the request_ bits applied. */
PIXALOOM_EXPORT void png_read_png(png_struct* png, png_info* info, int requests, void* params);

/* ---- Progressive reading ---- */
PIXALOOM_EXPORT void png_set_progressive_read_fn(png_struct* png, void* progressive_ptr,
                                                 png_progressive_info_ptr info_fn,
                                                 png_progressive_row_ptr row_fn,
                                                 png_progressive_end_ptr end_fn);
/* Returns the pointer given to png_set_progressive_read_fn, from which the callbacks reach the
   caller's state. */
PIXALOOM_EXPORT void* png_get_progressive_ptr(const png_struct* png);
/* Feeds the next piece of the file, which may end anywhere, even inside a chunk. Errors jump from
   within, so the recovery point must belong to a live frame on each call, not just the first. */
PIXALOOM_EXPORT void png_process_data(png_struct* png, png_info* info, uint8_t* buffer,
                                      size_t size);
PIXALOOM_EXPORT size_t png_process_data_pause(png_struct* png, int save);
PIXALOOM_EXPORT uint32_t png_process_data_skip(png_struct* png);
/* old_row gathers the passes and must keep its content from one pass to the next; new_row is what
   the row callback received. */
PIXALOOM_EXPORT void png_progressive_combine_row(png_struct* png, uint8_t* old_row,
                                                 const uint8_t* new_row);

/* ---- Writing ----
 * Create a write structure, fill an information record with the setters, install a write
 * function (or png_init_io), then png_write_info, the rows, png_write_end. */
PIXALOOM_EXPORT png_struct* png_create_write_struct(const char* version, void* error_ptr,
                                                    png_error_ptr error_fn,
                                                    png_error_ptr warning_fn);
PIXALOOM_EXPORT png_struct* png_create_write_struct_2(const char* version, void* error_ptr,
                                                      png_error_ptr error_fn,
                                                      png_error_ptr warning_fn, void* mem_ptr,
                                                      png_malloc_ptr malloc_fn,
                                                      png_free_ptr free_fn);
/* Releases the structure and the information record; each pointer may be null. */
PIXALOOM_EXPORT void png_destroy_write_struct(png_struct** png, png_info** info);
/* write_fn null: standard I/O on the FILE* in io_ptr; flush_fn null: fflush of it. */
PIXALOOM_EXPORT void png_set_write_fn(png_struct* png, void* io_ptr, png_rw_ptr write_fn,
                                      png_flush_ptr flush_fn);
PIXALOOM_EXPORT void png_set_write_status_fn(png_struct* png, png_write_status_ptr fn);
PIXALOOM_EXPORT void png_set_write_user_transform_fn(png_struct* png, png_user_transform_ptr fn);
/* Deflate settings of the image data; unset ones get their defaults at the IHDR chunk. */
PIXALOOM_EXPORT void png_set_compression_level(png_struct* png, int level);
/* The zlib memLevel, 1 to 9: higher values spend more memory on speed and compression. */
PIXALOOM_EXPORT void png_set_compression_mem_level(png_struct* png, int mem_level);
/* Takes a zlib strategy constant; Z_FILTERED is the one meant for data of many small values, such
   as filtered rows. */
PIXALOOM_EXPORT void png_set_compression_strategy(png_struct* png, int strategy);
/* The window is 2 to this power in bytes. The largest is 15, or 32768 bytes, which is also the
   most PNG permits. */
PIXALOOM_EXPORT void png_set_compression_window_bits(png_struct* png, int window_bits);
/* Expects zlib's method number, where deflate is 8, not the 0 that the IHDR chunk stores for it. */
PIXALOOM_EXPORT void png_set_compression_method(png_struct* png, int method);
/* The same for zTXt, iTXt and iCCP data; unset ones follow the image-data settings. */
PIXALOOM_EXPORT void png_set_text_compression_level(png_struct* png, int level);
PIXALOOM_EXPORT void png_set_text_compression_mem_level(png_struct* png, int mem_level);
PIXALOOM_EXPORT void png_set_text_compression_strategy(png_struct* png, int strategy);
PIXALOOM_EXPORT void png_set_text_compression_window_bits(png_struct* png, int window_bits);
PIXALOOM_EXPORT void png_set_text_compression_method(png_struct* png, int method);
/* method 0 (or 64 with MNG features); filters: a type 0..4 or a set of filter_ bits. */
PIXALOOM_EXPORT void png_set_filter(png_struct* png, int method, int filters);
/* weights: num_weights factors for the filters of earlier rows; costs: 5, one per type. */
PIXALOOM_EXPORT void png_set_filter_heuristics(png_struct* png, int method, int num_weights,
                                               const double* weights, const double* costs);
/* Factors are scaled by 100000, so 1.5 is passed as 150000. */
PIXALOOM_EXPORT void png_set_filter_heuristics_fixed(png_struct* png, int method, int num_weights,
                                                     const png_fixed_point* weights,
                                                     const png_fixed_point* costs);
/* Signature, IHDR and the chunks that precede the palette. */
PIXALOOM_EXPORT void png_write_info_before_PLTE(png_struct* png, png_info* info);
/* Everything up to the image data. */
PIXALOOM_EXPORT void png_write_info(png_struct* png, png_info* info);
/* Takes the next row in order; an interlaced image is supplied pass by pass. The row is const, so
   filtering and transformations have to work on a copy. */
PIXALOOM_EXPORT void png_write_row(png_struct* png, const uint8_t* row);
/* Continues from the current row, so a large image can be written in slices. */
PIXALOOM_EXPORT void png_write_rows(png_struct* png, uint8_t** rows, uint32_t count);
/* All passes of all height rows. */
PIXALOOM_EXPORT void png_write_image(png_struct* png, uint8_t** rows);
/* Chunks after the image data (info may be null) and IEND. */
PIXALOOM_EXPORT void png_write_end(png_struct* png, png_info* info);
/* Flushes the image data every rows rows (0 or less: never). */
PIXALOOM_EXPORT void png_set_flush(png_struct* png, int rows);
/* Flushing makes zlib end its current block early and costs some compression, so it suits streams
   whose reader must see rows before the image is complete. */
PIXALOOM_EXPORT void png_write_flush(png_struct* png);
/* Writes the whole image of png_set_rows with the request_ bits that apply to writing. */
PIXALOOM_EXPORT void png_write_png(png_struct* png, png_info* info, int requests, void* params);
/* The two types count differently: tm_mon 0 is month 1, and tm_year 100 is the year 2000. */
PIXALOOM_EXPORT void png_convert_from_struct_tm(png_time* time, const struct tm* tm);
PIXALOOM_EXPORT void png_convert_from_time_t(png_time* time, time_t seconds);
/* Chunk output: the signature, whole chunks, or a chunk in pieces. */
PIXALOOM_EXPORT void png_write_sig(png_struct* png);
/* A PNG chunk is length, four-byte type, data and CRC; this writes all of it in one call. */
PIXALOOM_EXPORT void png_write_chunk(png_struct* png, const uint8_t* chunk_name,
                                     const uint8_t* data, size_t length);
/* The length goes out before the data, so it must equal the total of the png_write_chunk_data
   calls that follow: 300 here allows pieces of 100 and 200. */
PIXALOOM_EXPORT void png_write_chunk_start(png_struct* png, const uint8_t* chunk_name,
                                           uint32_t length);
/* Pieces must come in order, since the CRC is computed over them as they form the chunk. */
PIXALOOM_EXPORT void png_write_chunk_data(png_struct* png, const uint8_t* data, size_t length);
/* Closes the chunk with its CRC, which covers type and data but not the length field. */
PIXALOOM_EXPORT void png_write_chunk_end(png_struct* png);
/* Big-endian stores. */
PIXALOOM_EXPORT void png_save_uint_32(uint8_t* buffer, uint32_t value);
PIXALOOM_EXPORT void png_save_int_32(uint8_t* buffer, int32_t value);
/* Only 16 bits are stored although value is wider, so keep it at or below 65535; 0x1234 becomes 12
   34. */
PIXALOOM_EXPORT void png_save_uint_16(uint8_t* buffer, unsigned value);

/* ---- Transformations ---- */
PIXALOOM_EXPORT void png_set_expand(png_struct* png);
/* Replaces each index by its three colour samples, so a row of 8-bit indices grows threefold. */
PIXALOOM_EXPORT void png_set_palette_to_rgb(png_struct* png);
PIXALOOM_EXPORT void png_set_tRNS_to_alpha(png_struct* png);
/* Full scale must stay full scale, so samples are multiplied and not just widened: by 17 at 4
   bits, 85 at 2 bits and 255 at 1 bit. */
PIXALOOM_EXPORT void png_set_expand_gray_1_2_4_to_8(png_struct* png);
/* The exact widening of an 8-bit v is v * 257, which maps 255 to 65535. */
PIXALOOM_EXPORT void png_set_expand_16(png_struct* png);
/* Rounding to the nearest value matters for small samples: 0x00FF scales to 1, while its high byte
   alone is 0. */
PIXALOOM_EXPORT void png_set_scale_16(png_struct* png);
PIXALOOM_EXPORT void png_set_strip_16(png_struct* png);
PIXALOOM_EXPORT void png_set_strip_alpha(png_struct* png);
PIXALOOM_EXPORT void png_set_gray_to_rgb(png_struct* png);
/* red and green are weights. Blue has no argument because the three add up to 1: 0.21 and 0.72
   leave 0.07. */
PIXALOOM_EXPORT void png_set_rgb_to_gray(png_struct* png, int action, double red, double green);
PIXALOOM_EXPORT void png_set_rgb_to_gray_fixed(png_struct* png, int action, png_fixed_point red,
                                               png_fixed_point green);
PIXALOOM_EXPORT uint8_t png_get_rgb_to_gray_status(const png_struct* png);
/* gamma_kind takes a background_gamma_ value and tells which gamma the colour is encoded in; a
   colour taken from the file's bKGD chunk is in file gamma. */
PIXALOOM_EXPORT void png_set_background(png_struct* png, const png_color16* background,
                                        int gamma_kind, int need_expand, double gamma);
PIXALOOM_EXPORT void png_set_background_fixed(png_struct* png, const png_color16* background,
                                              int gamma_kind, int need_expand,
                                              png_fixed_point gamma);
PIXALOOM_EXPORT void png_set_alpha_mode(png_struct* png, int mode, double output_gamma);
PIXALOOM_EXPORT void png_set_alpha_mode_fixed(png_struct* png, int mode,
                                              png_fixed_point output_gamma);
/* The two exponents multiply: a file gamma of 0.45455 with a display gamma of 2.2 comes to about
   1, which calls for no correction. */
PIXALOOM_EXPORT void png_set_gamma(png_struct* png, double display_gamma, double file_gamma);
/* Both are scaled by 100000, so a display gamma of 2.2 is 220000 and a file gamma of 1/2.2 is
   45455. */
PIXALOOM_EXPORT void png_set_gamma_fixed(png_struct* png, png_fixed_point display_gamma,
                                         png_fixed_point file_gamma);
/* Reduces the palette (modified in place unless the structure copies it) to maximum colours. */
PIXALOOM_EXPORT void png_set_quantize(png_struct* png, png_color* palette, int num_palette,
                                      int maximum_colors, const uint16_t* histogram,
                                      int full_quantize);
PIXALOOM_EXPORT void png_set_read_user_transform_fn(png_struct* png, png_user_transform_ptr fn);
/* depth and channels describe the row as the user callback leaves it; ptr comes back from
   png_get_user_transform_ptr. */
PIXALOOM_EXPORT void png_set_user_transform_info(png_struct* png, void* ptr, int depth,
                                                 int channels);
PIXALOOM_EXPORT void* png_get_user_transform_ptr(const png_struct* png);
/* Useful inside a user transform callback, whose arguments include neither the row number nor the
   pass. */
PIXALOOM_EXPORT uint32_t png_get_current_row_number(const png_struct* png);
PIXALOOM_EXPORT uint8_t png_get_current_pass_number(const png_struct* png);
/* Only red and blue trade places; alpha, if present, stays fourth. */
PIXALOOM_EXPORT void png_set_bgr(png_struct* png);
/* PNG stores 16-bit samples with the high byte first, so little-endian programs that treat rows as
   uint16_t need this. */
PIXALOOM_EXPORT void png_set_swap(png_struct* png);
/* Gives each sample below 8 bits a byte of its own without scaling: a 2-bit 3 stays 3, where the
   gray expansion would make it 255. */
PIXALOOM_EXPORT void png_set_packing(png_struct* png);
/* PNG puts the leftmost pixel in the high bits of a byte; this is for programs that expect it in
   the low bits. */
PIXALOOM_EXPORT void png_set_packswap(png_struct* png);
/* Undoes the scaling of samples with fewer true bits: with 5 true bits, an 8-bit 255 becomes 255
   >> 3 = 31 on reading. */
PIXALOOM_EXPORT void png_set_shift(png_struct* png, const png_color8* true_bits);
/* Returns the number of passes to run: 7 for an interlaced image, else 1. */
PIXALOOM_EXPORT int png_set_interlace_handling(png_struct* png);
/* location 1: filler after the colour samples; any other value: before. */
PIXALOOM_EXPORT void png_set_filler(png_struct* png, uint32_t filler, int location);
PIXALOOM_EXPORT void png_set_add_alpha(png_struct* png, uint32_t filler, int location);
/* PNG keeps alpha after the colour samples; this is for programs that want it in front, as ARGB. */
PIXALOOM_EXPORT void png_set_swap_alpha(png_struct* png);
/* In PNG alpha 0 is fully transparent. The inverse, for programs that mean opaque by 0, turns an
   8-bit 200 into 55. */
PIXALOOM_EXPORT void png_set_invert_alpha(png_struct* png);
PIXALOOM_EXPORT void png_set_invert_mono(png_struct* png);

/* ---- Image information: setters ---- */
PIXALOOM_EXPORT void png_set_IHDR(png_struct* png, png_info* info, uint32_t width, uint32_t height,
                                  int bit_depth, int color_type, int interlace_type,
                                  int compression_type, int filter_type);
/* A PNG palette has at most 1 << bit_depth entries, so 16 for a 4-bit palette image. */
PIXALOOM_EXPORT void png_set_PLTE(png_struct* png, png_info* info, const png_color* palette,
                                  int num_palette);
/* Palette images use trans_alpha, which may be shorter than the palette, the remaining entries
   being opaque. Gray and truecolour images use trans_color, the one colour that is transparent. */
PIXALOOM_EXPORT void png_set_tRNS(png_struct* png, png_info* info, const uint8_t* trans_alpha,
                                  int num_trans, const png_color16* trans_color);
PIXALOOM_EXPORT void png_set_bKGD(png_struct* png, png_info* info, const png_color16* background);
/* For PNG each count must be above 0 and no greater than the sample depth. */
PIXALOOM_EXPORT void png_set_sBIT(png_struct* png, png_info* info, const png_color8* sig_bit);
/* The rendering intent is 0 perceptual, 1 relative colorimetric, 2 saturation or 3 absolute
   colorimetric. */
PIXALOOM_EXPORT void png_set_sRGB(png_struct* png, png_info* info, int intent);
/* The gamma and chromaticity chunks serve readers that do not know sRGB; the matching gamma is
   45455. */
PIXALOOM_EXPORT void png_set_sRGB_gAMA_and_cHRM(png_struct* png, png_info* info, int intent);
/* The encoding exponent, not that of the display: an image made for a 2.2 display has about
   0.45455. */
PIXALOOM_EXPORT void png_set_gAMA(png_struct* png, png_info* info, double gamma);
PIXALOOM_EXPORT void png_set_gAMA_fixed(png_struct* png, png_info* info, png_fixed_point gamma);
PIXALOOM_EXPORT void png_set_cHRM(png_struct* png, png_info* info, double white_x, double white_y,
                                  double red_x, double red_y, double green_x, double green_y,
                                  double blue_x, double blue_y);
PIXALOOM_EXPORT void png_set_cHRM_fixed(png_struct* png, png_info* info, png_fixed_point white_x,
                                        png_fixed_point white_y, png_fixed_point red_x,
                                        png_fixed_point red_y, png_fixed_point green_x,
                                        png_fixed_point green_y, png_fixed_point blue_x,
                                        png_fixed_point blue_y);
/* Needs no white point, as white is the sum of the three primaries; the x of any of them is X / (X
   + Y + Z). */
PIXALOOM_EXPORT void png_set_cHRM_XYZ(png_struct* png, png_info* info, double red_X, double red_Y,
                                      double red_Z, double green_X, double green_Y, double green_Z,
                                      double blue_X, double blue_Y, double blue_Z);
PIXALOOM_EXPORT void png_set_cHRM_XYZ_fixed(png_struct* png, png_info* info, png_fixed_point red_X,
                                            png_fixed_point red_Y, png_fixed_point red_Z,
                                            png_fixed_point green_X, png_fixed_point green_Y,
                                            png_fixed_point green_Z, png_fixed_point blue_X,
                                            png_fixed_point blue_Y, png_fixed_point blue_Z);
/* The length is explicit because an ICC profile is binary and contains zero bytes. PNG limits the
   name to 79 bytes. */
PIXALOOM_EXPORT void png_set_iCCP(png_struct* png, png_info* info, const char* name,
                                  int compression_type, const uint8_t* profile, uint32_t proflen);
PIXALOOM_EXPORT void png_set_text(png_struct* png, png_info* info, const png_text* text,
                                  int num_text);
/* PNG defines this as the time of the last change to the image, not of its creation. */
PIXALOOM_EXPORT void png_set_tIME(png_struct* png, png_info* info, const png_time* mod_time);
/* There is no count argument: hist needs one entry per palette entry, so the palette should be set
   first. */
PIXALOOM_EXPORT void png_set_hIST(png_struct* png, png_info* info, const uint16_t* hist);
/* Offsets are signed; unit_type 0 means pixels and 1 means micrometres. */
PIXALOOM_EXPORT void png_set_oFFs(png_struct* png, png_info* info, int32_t x_offset,
                                  int32_t y_offset, int unit_type);
/* unit_type 1 means pixels per metre, so 300 dpi is 11811; with 0 only the ratio of the two values
   has meaning. */
PIXALOOM_EXPORT void png_set_pHYs(png_struct* png, png_info* info, uint32_t res_x, uint32_t res_y,
                                  int unit_type);
/* params holds nparams strings, as the chunk stores these numbers as text. */
PIXALOOM_EXPORT void png_set_pCAL(png_struct* png, png_info* info, const char* purpose, int32_t X0,
                                  int32_t X1, int type, int nparams, const char* units,
                                  char** params);
/* Takes the sizes as decimal text, the form the chunk stores, so no digits are lost to conversion. */
PIXALOOM_EXPORT void png_set_sCAL_s(png_struct* png, png_info* info, int unit, const char* swidth,
                                    const char* sheight);
PIXALOOM_EXPORT void png_set_sCAL(png_struct* png, png_info* info, int unit, double width,
                                  double height);
PIXALOOM_EXPORT void png_set_sCAL_fixed(png_struct* png, png_info* info, int unit,
                                        png_fixed_point width, png_fixed_point height);
/* An image may carry several suggested palettes, told apart by their names, hence the array. */
PIXALOOM_EXPORT void png_set_sPLT(png_struct* png, png_info* info, const png_splt* entries,
                                  int nentries);
PIXALOOM_EXPORT void png_set_unknown_chunks(png_struct* png, png_info* info,
                                            const png_unknown_chunk* chunks, int num_chunks);
PIXALOOM_EXPORT void png_set_unknown_chunk_location(png_struct* png, png_info* info, int chunk,
                                                    int location);
/* Supplies the rows that png_write_png writes, so they must stay alive until then. */
PIXALOOM_EXPORT void png_set_rows(png_struct* png, png_info* info, uint8_t** row_pointers);
PIXALOOM_EXPORT void png_set_invalid(png_struct* png, png_info* info, int mask);

/* ---- Image information: getters (0 or null when absent) ---- */
PIXALOOM_EXPORT uint32_t png_get_valid(const png_struct* png, const png_info* info, uint32_t flag);
/* Multiply by the height in size_t: 65536 bytes by 65536 rows is 2^32 and would wrap in 32 bits. */
PIXALOOM_EXPORT size_t png_get_rowbytes(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t** png_get_rows(const png_struct* png, const png_info* info);
/* Gray and palette images have 1, gray with alpha 2, RGB 3 and RGBA 4. */
PIXALOOM_EXPORT uint8_t png_get_channels(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_image_width(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_image_height(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t png_get_bit_depth(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t png_get_color_type(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t png_get_filter_type(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t png_get_interlace_type(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint8_t png_get_compression_type(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT const uint8_t* png_get_signature(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_IHDR(png_struct* png, png_info* info, uint32_t* width,
                                      uint32_t* height, int* bit_depth, int* color_type,
                                      int* interlace_type, int* compression_type, int* filter_type);
/* Test the result before using the outputs, as 0 means there is no palette. */
PIXALOOM_EXPORT uint32_t png_get_PLTE(const png_struct* png, png_info* info, png_color** palette,
                                      int* num_palette);
PIXALOOM_EXPORT uint32_t png_get_tRNS(const png_struct* png, png_info* info, uint8_t** trans_alpha,
                                      int* num_trans, png_color16** trans_color);
PIXALOOM_EXPORT uint32_t png_get_bKGD(const png_struct* png, png_info* info,
                                      png_color16** background);
PIXALOOM_EXPORT uint32_t png_get_sBIT(const png_struct* png, png_info* info, png_color8** sig_bit);
PIXALOOM_EXPORT uint32_t png_get_tIME(const png_struct* png, png_info* info, png_time** mod_time);
PIXALOOM_EXPORT uint32_t png_get_hIST(const png_struct* png, png_info* info, uint16_t** hist);
PIXALOOM_EXPORT uint32_t png_get_gAMA(const png_struct* png, const png_info* info,
                                      double* file_gamma);
/* Returns the chunk's own unit, so values such as 45455 need no floating-point rounding. */
PIXALOOM_EXPORT uint32_t png_get_gAMA_fixed(const png_struct* png, const png_info* info,
                                            png_fixed_point* file_gamma);
PIXALOOM_EXPORT uint32_t png_get_sRGB(const png_struct* png, const png_info* info, int* intent);
PIXALOOM_EXPORT uint32_t png_get_cHRM(const png_struct* png, const png_info* info, double* white_x,
                                      double* white_y, double* red_x, double* red_y,
                                      double* green_x, double* green_y, double* blue_x,
                                      double* blue_y);
PIXALOOM_EXPORT uint32_t png_get_cHRM_fixed(const png_struct* png, const png_info* info,
                                            png_fixed_point* white_x, png_fixed_point* white_y,
                                            png_fixed_point* red_x, png_fixed_point* red_y,
                                            png_fixed_point* green_x, png_fixed_point* green_y,
                                            png_fixed_point* blue_x, png_fixed_point* blue_y);
PIXALOOM_EXPORT uint32_t png_get_cHRM_XYZ(png_struct* png, const png_info* info, double* red_X,
                                          double* red_Y, double* red_Z, double* green_X,
                                          double* green_Y, double* green_Z, double* blue_X,
                                          double* blue_Y, double* blue_Z);
PIXALOOM_EXPORT uint32_t png_get_cHRM_XYZ_fixed(png_struct* png, const png_info* info,
                                                png_fixed_point* red_X, png_fixed_point* red_Y,
                                                png_fixed_point* red_Z, png_fixed_point* green_X,
                                                png_fixed_point* green_Y, png_fixed_point* green_Z,
                                                png_fixed_point* blue_X, png_fixed_point* blue_Y,
                                                png_fixed_point* blue_Z);
PIXALOOM_EXPORT uint32_t png_get_iCCP(const png_struct* png, png_info* info, char** name,
                                      int* compression_type, uint8_t** profile, uint32_t* proflen);
PIXALOOM_EXPORT int png_get_sPLT(const png_struct* png, png_info* info, png_splt** entries);
PIXALOOM_EXPORT int png_get_text(const png_struct* png, png_info* info, png_text** text,
                                 int* num_text);
PIXALOOM_EXPORT int png_get_unknown_chunks(const png_struct* png, png_info* info,
                                           png_unknown_chunk** chunks);
PIXALOOM_EXPORT uint32_t png_get_oFFs(const png_struct* png, const png_info* info,
                                      int32_t* x_offset, int32_t* y_offset, int* unit_type);
PIXALOOM_EXPORT uint32_t png_get_pHYs(const png_struct* png, const png_info* info, uint32_t* res_x,
                                      uint32_t* res_y, int* unit_type);
PIXALOOM_EXPORT uint32_t png_get_pCAL(const png_struct* png, png_info* info, char** purpose,
                                      int32_t* X0, int32_t* X1, int* type, int* nparams,
                                      char** units, char*** params);
PIXALOOM_EXPORT uint32_t png_get_sCAL_s(const png_struct* png, const png_info* info, int* unit,
                                        char** swidth, char** sheight);
PIXALOOM_EXPORT uint32_t png_get_sCAL(const png_struct* png, const png_info* info, int* unit,
                                      double* width, double* height);
PIXALOOM_EXPORT uint32_t png_get_sCAL_fixed(png_struct* png, const png_info* info, int* unit,
                                            png_fixed_point* width, png_fixed_point* height);
PIXALOOM_EXPORT uint32_t png_get_x_pixels_per_meter(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_y_pixels_per_meter(const png_struct* png, const png_info* info);
/* One number can stand for both axes only if they are equal; use the x and y forms otherwise. */
PIXALOOM_EXPORT uint32_t png_get_pixels_per_meter(const png_struct* png, const png_info* info);
/* An inch is 0.0254 metres, so 11811 pixels per metre comes to about 300. */
PIXALOOM_EXPORT uint32_t png_get_x_pixels_per_inch(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_y_pixels_per_inch(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_pixels_per_inch(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT float png_get_pixel_aspect_ratio(const png_struct* png, const png_info* info);
/* Square pixels give 100000, which is 1.0 in fixed point. */
PIXALOOM_EXPORT png_fixed_point png_get_pixel_aspect_ratio_fixed(const png_struct* png,
                                                                 const png_info* info);
PIXALOOM_EXPORT int32_t png_get_x_offset_microns(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT int32_t png_get_y_offset_microns(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT int32_t png_get_x_offset_pixels(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT int32_t png_get_y_offset_pixels(const png_struct* png, const png_info* info);
/* An inch is 25400 micrometres, so an offset of that size is 100000 here. */
PIXALOOM_EXPORT png_fixed_point png_get_x_offset_inches_fixed(png_struct* png,
                                                              const png_info* info);
PIXALOOM_EXPORT png_fixed_point png_get_y_offset_inches_fixed(png_struct* png,
                                                              const png_info* info);
PIXALOOM_EXPORT float png_get_x_offset_inches(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT float png_get_y_offset_inches(const png_struct* png, const png_info* info);
PIXALOOM_EXPORT uint32_t png_get_pHYs_dpi(const png_struct* png, const png_info* info,
                                          uint32_t* res_x, uint32_t* res_y, int* unit_type);

#ifdef __cplusplus
}
#endif

#endif /* PIXALOOM_H */
