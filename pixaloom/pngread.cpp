// The sequential reader: creation and release of read structures, the header and trailing
// chunks, rows one at a time or the whole image, and png_read_png.
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "pngpriv.h"

namespace {

// Decodes by pulling: the caller creates a png_struct, png_read_info consumes chunks up to the
// first IDAT header, transforms are chosen, rows are read, and png_read_end continues until IEND.
// Progress is kept in the png_struct, where mode bits record the chunks already met, rows_started
// in flags tells whether row decoding is set up, and current_row_number with current_pass give the
// position. Transform requests have to come before the rows are started. png_read_png runs that
// sequence from header to IEND and leaves the image in info->rows.
constexpr char kLibraryVersion[] = "1.5.14";

// Largest expanded chunk a reader starts with: a small file cannot claim gigabytes of text or
// profile unless the caller allows it.
constexpr size_t kChunkMallocMaxDefault = 8000000;

}  // namespace

// An exact match returns 1 at once; otherwise the first and third characters decide. Against
// "1.5.14", "1.5.2" sets version_mismatch at index 4 but is accepted because '1' and '5' agree,
// while "1.4.9" gets a warning and 0. A null version is refused too.
int png_user_version_check(png_struct* png, const char* version) {
    if (version) {
        int i = 0;
        do {
            if (version[i] != kLibraryVersion[i]) png->flags |= version_mismatch;
        } while (kLibraryVersion[i++] && !(png->flags & version_mismatch));
    } else {
        png->flags |= version_mismatch;
    }
    if (!(png->flags & version_mismatch)) return 1;
    if (version && version[0] == kLibraryVersion[0] &&
        ((version[0] == '1' && version[1] && version[2] == kLibraryVersion[2]) ||
         (version[0] == '0' && version[1] && version[2] > '8') ||
         (version[0] != '1' && version[0] != '0'))) {
        return 1;
    }
    char msg[128];
    size_t pos = png_safecat(msg, sizeof msg, 0, "Application built with pixaloom-");
    pos = png_safecat(msg, sizeof msg, pos, version);
    pos = png_safecat(msg, sizeof msg, pos, " but running with ");
    png_safecat(msg, sizeof msg, pos, kLibraryVersion);
    png_warning(png, msg);
    return 0;
}

// Memory functions go in first because the buffer allocation uses them, and error functions
// precede the version check because that check may warn. False means either a refused version or a
// failed allocation; the caller then releases the structure.
bool png_setup_struct(png_struct* png, const char* version, void* error_ptr, png_error_ptr error_fn,
                      png_error_ptr warning_fn, void* mem_ptr, png_malloc_ptr malloc_fn,
                      png_free_ptr free_fn) {
    png_set_mem_fn(png, mem_ptr, malloc_fn, free_fn);
    png_set_error_fn(png, error_ptr, error_fn, warning_fn);
    if (!png_user_version_check(png, version)) return false;
    png->compression_buffer_size = 8192;
    png->compression_buffer =
        static_cast<uint8_t*>(png_malloc_warn(png, png->compression_buffer_size));
    return png->compression_buffer != nullptr;
}

// png_create_read_struct_2 calls this only when inflateInit_ was not reached or did not succeed,
// so there is no inflate state to end. The allocator comes in as arguments because the structure
// holding it is itself being freed.
void png_release_failed_struct(png_struct* png, png_free_ptr free_fn, void* mem_ptr) {
    png_free(png, png->compression_buffer);
    png->compression_buffer = nullptr;
    png_destroy_struct_2(png, free_fn, mem_ptr);
}

// Empties the record but does not free it; png_destroy_read_struct releases the memory afterwards.
void png_info_destroy(png_struct* png, png_info* info) {
    png_free_data(png, info, free_all, -1);
    // The keep list belongs to png, not to info. Clearing the pointer matters because this
    // function can run twice in one teardown, for info and end_info, and png_read_destroy tests
    // the same pointer again.
    if (png->keep_list_count > 0 || png->keep_list) {
        png_free(png, png->keep_list);
        png->keep_list = nullptr;
        png->keep_list_count = 0;
    }
    std::memset(static_cast<void*>(info), 0, sizeof(png_info));
}

void png_read_destroy(png_struct* png, png_info* info, png_info* end_info) {
    if (info) png_info_destroy(png, info);
    if (end_info) png_info_destroy(png, end_info);
    png_destroy_gamma_table(png);
    png_free(png, png->compression_buffer);
    png_free(png, png->row_allocation);
    png_free(png, png->previous_row_allocation);
    png_free(png, png->chunk_data);
    png_free(png, png->chunk_params);
    png_free(png, png->quantize_lookup);
    png_free(png, png->quantize_map);
    // Temporaries of png_set_quantize, left behind when an allocation in it fails.
    png_free(png, png->quantize_sort);
    png_free(png, png->index_to_palette);
    png_free(png, png->palette_to_index);
    png_free(png, png->quantized_palette);
    png_free(png, png->unknown_chunk.data);
    // These three arrays are freed only when their ownership bit says png holds them. Dropping the
    // tests would free storage that belongs to another owner.
    if (png->owned_data & free_plte) png_free(png, png->palette);
    if (png->owned_data & free_trns) png_free(png, png->transparency_alpha);
    if (png->owned_data & free_hist) png_free(png, png->histogram);
    png->owned_data &= ~uint32_t(free_plte | free_trns | free_hist);
    if (png->keep_list) png_free(png, png->keep_list);
    // zlib gives its state back through zstream.zfree with png as the opaque argument, so this has
    // to run before png_clear_struct.
    inflateEnd(&png->zstream);
    png_free(png, png->save_buffer);

    png_clear_struct(png);
}

extern "C" {

png_struct* png_create_read_struct(const char* version, void* error_ptr, png_error_ptr error_fn,
                                   png_error_ptr warning_fn) {
    return png_create_read_struct_2(version, error_ptr, error_fn, warning_fn, nullptr, nullptr,
                                    nullptr);
}

// Returns null on failure, after releasing whatever was built. The allocator is handed to
// png_create_struct_2 directly, since no structure exists yet to hold it.
png_struct* png_create_read_struct_2(const char* version, void* error_ptr, png_error_ptr error_fn,
                                     png_error_ptr warning_fn, void* mem_ptr,
                                     png_malloc_ptr malloc_fn, png_free_ptr free_fn) {
    png_struct* png = static_cast<png_struct*>(png_create_struct_2(1, malloc_fn, mem_ptr));
    if (!png) return nullptr;
    png->user_width_max = uint_31_max;
    png->user_height_max = uint_31_max;
    png->chunk_cache_max = 0;
    png->chunk_malloc_max = kChunkMallocMaxDefault;
    // The jump target set next is this function's own frame and is invalid once it returns. A
    // caller relying on longjmp must fill jump_buffer again before making further calls.
    png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf));
    // An error raised while creating has nowhere to return to.
    if (setjmp(png->jump_buffer)) std::abort();
    bool failed = !png_setup_struct(png, version, error_ptr, error_fn, warning_fn, mem_ptr,
                                    malloc_fn, free_fn);
    // inflateInit_ allocates through these hooks, so they must be in place before it; opaque is
    // how png_zalloc and png_zfree receive the structure.
    png->zstream.zalloc = png_zalloc;
    png->zstream.zfree = png_zfree;
    png->zstream.opaque = png;
    if (!failed) {
        // zlib checks the major version character and the size of z_stream here, and answers
        // Z_VERSION_ERROR if either differs from its own.
        switch (inflateInit_(&png->zstream, "1.2.7", int(sizeof(z_stream)))) {
            case Z_OK:
                break;
            case Z_MEM_ERROR:
                png_warning(png, "zlib memory error");
                failed = true;
                break;
            case Z_STREAM_ERROR:
                png_warning(png, "zlib stream error");
                failed = true;
                break;
            case Z_VERSION_ERROR:
                png_warning(png, "zlib version error");
                failed = true;
                break;
            default:
                png_warning(png, "Unknown zlib error");
                failed = true;
                break;
        }
    }
    if (failed) {
        png_release_failed_struct(png, free_fn, mem_ptr);
        return nullptr;
    }
    png->zstream.next_out = png->compression_buffer;
    png->zstream.avail_out = uInt(png->compression_buffer_size);
    png_set_read_fn(png, nullptr, nullptr);
    return png;
}

// Both info arguments are optional. The caller's pointers are set to null, so a second call with
// the same variables returns at the first test.
void png_destroy_read_struct(png_struct** png_ptr, png_info** info_ptr, png_info** end_ptr) {
    if (!png_ptr || !*png_ptr) return;
    png_struct* png = *png_ptr;
    // Saved now because png_read_destroy ends by clearing the structure, and the final release
    // still needs the allocator.
    const png_free_ptr free_fn = png->free_fn;
    void* const mem_ptr = png->mem_ptr;
    png_info* info = info_ptr ? *info_ptr : nullptr;
    png_info* end_info = end_ptr ? *end_ptr : nullptr;
    png_read_destroy(png, info, end_info);
    if (info) {
        png_free_data(png, info, free_text, -1);
        png_release_info_record(info);
        *info_ptr = nullptr;
    }
    if (end_info) {
        png_free_data(png, end_info, free_text, -1);
        png_release_info_record(end_info);
        *end_ptr = nullptr;
    }
    png_destroy_struct_2(png, free_fn, mem_ptr);
    *png_ptr = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Header and trailing chunks

void png_read_info(png_struct* png, png_info* info) {
    if (!png || !info) return;
    png_read_sig(png, info);
    for (;;) {
        const uint32_t length = png_read_chunk_header(png);
        const uint32_t type = png->chunk_type;
        if (type == chunk_IDAT && (png->mode & after_idat)) png->mode |= chunk_after_idat;
        // IHDR and IEND are tested before the unknown-chunk setting, so a caller's keep choice
        // cannot divert them from their handlers.
        if (type == chunk_IHDR) {
            png_handle_IHDR(png, info, length);
        } else if (type == chunk_IEND) {
            png_handle_IEND(png, info, length);
        } else if (png_chunk_unknown_handling(png, type) != keep_default) {
            if (type == chunk_IDAT) png->mode |= seen_idat;
            png_handle_unknown(png, info, length);
            // A diverted chunk still has to update mode. Without seen_plte, a palette image whose
            // PLTE was handled as unknown would fail the IDAT check below.
            if (type == chunk_PLTE) {
                png->mode |= seen_plte;
            } else if (type == chunk_IDAT) {
                if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before IDAT");
                if (png->color_type == color_type_palette && !(png->mode & seen_plte)) {
                    png_error(png, "Missing PLTE before IDAT");
                }
                return;
            }
        } else if (type == chunk_IDAT) {
            if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before IDAT");
            if (png->color_type == color_type_palette && !(png->mode & seen_plte)) {
                png_error(png, "Missing PLTE before IDAT");
            }
            // Records how much of this chunk is still unread; the row functions continue from
            // exactly this point in the stream.
            png->idat_remaining = length;
            png->mode |= seen_idat;
            return;
        } else {
            png_handle_known_chunk(png, info, length);
        }
    }
}

// Fixes the chosen transforms and then rewrites info to describe the transformed rows. Buffer
// sizes should be taken from info after this call, as png_read_png does.
void png_read_update_info(png_struct* png, png_info* info) {
    if (!png) return;
    png_read_start_row(png);
    if (info) png_read_transform_info(png, info);
}

// Optional before png_read_row, which performs the same start when rows_started is clear. Unlike
// png_read_update_info, it leaves info describing the untransformed image.
void png_start_read_image(png_struct* png) {
    if (!png) return;
    png_read_start_row(png);
}

void png_read_end(png_struct* png, png_info* info) {
    if (!png) return;
    // The last IDAT is still open after the rows, so its checksum is completed here with no
    // further bytes to skip.
    png_crc_finish(png, 0);
    if (png->color_type == color_type_palette && png->max_palette_index > png->num_palette) {
        png_benign_error(png, "Read palette index exceeding num_palette");
    }
    do {
        const uint32_t length = png_read_chunk_header(png);
        const uint32_t type = png->chunk_type;
        if (type == chunk_IHDR) {
            png_handle_IHDR(png, info, length);
        } else if (type == chunk_IEND) {
            png_handle_IEND(png, info, length);
        } else if (png_chunk_unknown_handling(png, type) != keep_default) {
            if (type == chunk_IDAT && (length > 0 || (png->mode & chunk_after_idat))) {
                png_benign_error(png, "Too many IDATs found");
            }
            png_handle_unknown(png, info, length);
            if (type == chunk_PLTE) png->mode |= seen_plte;
        } else if (type == chunk_IDAT) {
            // An empty IDAT directly after the image data passes silently. One with 5 bytes, or
            // one arriving after another chunk type has been noted, is reported; if
            // png_benign_error returns, its contents are skipped.
            if (length > 0 || (png->mode & chunk_after_idat)) {
                png_benign_error(png, "Too many IDATs found");
            }
            png_crc_finish(png, length);
        } else {
            png_handle_known_chunk(png, info, length);
        }
    } while (!(png->mode & seen_iend));
}

// ---------------------------------------------------------------------------------------------
// Rows

void png_read_row(png_struct* png, uint8_t* row, uint8_t* display_row) {
    if (!png) return;
    if (!(png->flags & rows_started)) png_read_start_row(png);

    png_row_info row_info;
    png_init_row_info(png, &row_info);

    if (png->interlace_type && (png->transforms & transform_interlace)) {
        const uint32_t n = png->current_row_number;
        bool skip = false;
        bool show = false;
        // skip marks rows absent from the pass, and show marks those where display_row repeats the
        // last decoded row. In pass 2, row 4 is decoded, rows 5 to 7 repeat it, and rows 0 to 3
        // gain nothing. The width tests catch empty passes: pass 1 starts at column 4, so an image
        // 4 pixels wide has no data in it.
        switch (png->current_pass) {
            case 0:
                skip = (n & 7) != 0;
                show = true;
                break;
            case 1:
                skip = (n & 7) != 0 || png->width < 5;
                show = true;
                break;
            case 2:
                skip = (n & 7) != 4;
                show = (n & 4) != 0;
                break;
            case 3:
                skip = (n & 3) != 0 || png->width < 3;
                show = true;
                break;
            case 4:
                skip = (n & 3) != 2;
                show = (n & 2) != 0;
                break;
            case 5:
                skip = (n & 1) != 0 || png->width < 2;
                show = true;
                break;
            default:
                skip = (n & 1) == 0;
                break;
        }
        if (skip) {
            if (display_row && show && png->final_pixel_depth) {
                png_combine_row(png, display_row, 1);
            }
            // The position must advance even though no image data was consumed, otherwise the pass
            // would never finish. The status callback is not called for such rows.
            png_read_finish_row(png);
            return;
        }
    }

    if (!(png->mode & seen_idat)) png_error(png, "Invalid attempt to read row data");

    // The extra byte is the filter type stored ahead of the pixels: 100 RGB pixels at 8 bits need
    // 301 bytes. This is why pixel data starts at row_buffer + 1.
    png_read_IDAT_data(png, png->row_buffer, row_info.rowbytes + 1);
    png_process_row(png, &row_info, (png->mng_features & mng_filter_64) && png->filter_type == 64,
                    "sequential row overflow", "internal sequential row size calculation error");

    if (png->interlace_type && (png->transforms & transform_interlace)) {
        // The last pass holds complete rows, so only the earlier passes need their pixels spread
        // out to full width.
        if (png->current_pass < 6) {
            png_do_read_interlace(&row_info, png->row_buffer + 1, png->current_pass,
                                  png->transforms);
        }
        if (display_row) png_combine_row(png, display_row, 1);
        if (row) png_combine_row(png, row, 0);
    } else {
        if (row) png_combine_row(png, row, -1);
        if (display_row) png_combine_row(png, display_row, -1);
    }
    png_read_finish_row(png);
    // Called after the position has advanced, so the callback sees the upcoming row and pass
    // rather than those just decoded.
    if (png->read_status_fn) png->read_status_fn(png, png->current_row_number, png->current_pass);
}

// Either array may be null, but if both are, nothing is read and the position stays put, unlike
// png_read_row with two null rows.
void png_read_rows(png_struct* png, uint8_t** rows, uint8_t** display_rows, uint32_t count) {
    if (!png) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (rows && display_rows) {
            png_read_row(png, rows[i], display_rows[i]);
        } else if (rows) {
            png_read_row(png, rows[i], nullptr);
        } else if (display_rows) {
            png_read_row(png, nullptr, display_rows[i]);
        } else {
            return;
        }
    }
}

// Needs one pointer for each image row, since every pass walks the full height. A 10-row
// interlaced image takes 7 passes and 70 png_read_row calls; a non-interlaced one takes 10.
void png_read_image(png_struct* png, uint8_t** rows) {
    if (!png) return;
    int passes;
    if (!(png->flags & rows_started)) {
        passes = png_set_interlace_handling(png);
        png_start_read_image(png);
    } else {
        // Rows were started without interlace handling, so pass_rows was set up for reduced passes
        // and is raised to the full height. The test must precede png_set_interlace_handling,
        // which turns on the very bit it examines.
        if (png->interlace_type && !(png->transforms & transform_interlace)) {
            png_warning(png, "Interlace handling should be turned on when using png_read_image");
            png->pass_rows = png->height;
        }
        passes = png_set_interlace_handling(png);
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < png->height; ++y) png_read_row(png, rows[y], nullptr);
    }
}

void png_read_png(png_struct* png, png_info* info, int requests, void*) {
    if (!png || !info) return;
    png_read_info(png, info);
    // Bounds the pointer array allocated below: at this height, 4-byte pointers take 4294967292
    // bytes, which still fits in 32 bits.
    if (info->height > 1073741823u)
        png_error(png, "Image is too high to process with png_read_png()");
    if (requests & request_scale_16) png_set_scale_16(png);
    if (requests & request_strip_16) png_set_strip_16(png);
    if (requests & request_strip_alpha) png_set_strip_alpha(png);
    if (requests & request_packswap) png_set_packswap(png);
    // Expansion is requested only where it has work to do: 4-bit gray qualifies, while 8-bit gray
    // without tRNS does not.
    if ((requests & request_expand) &&
        (png->bit_depth < 8 || png->color_type == color_type_palette ||
         (info->valid & valid_tRNS))) {
        png_set_expand(png);
    }
    if (requests & request_invert_mono) png_set_invert_mono(png);
    if (requests & request_shift) {
        png_color8* sig_bit;
        if (png_get_sBIT(png, info, &sig_bit)) png_set_shift(png, sig_bit);
    }
    if (requests & request_bgr) png_set_bgr(png);
    if (requests & request_swap_alpha) png_set_swap_alpha(png);
    if (requests & request_swap_endian) png_set_swap(png);
    if (requests & request_invert_alpha) png_set_invert_alpha(png);
    if (requests & request_gray_to_rgb) png_set_gray_to_rgb(png);
    if (requests & request_expand_16) png_set_expand_16(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // Rows still present after this call are reused as they are, so they must already fit the
    // transformed image.
    png_free_data(png, info, free_rows, 0);
    if (!info->rows) {
        info->rows = static_cast<uint8_t**>(png_calloc(png, info->height * sizeof(uint8_t*)));
        // Ownership is recorded before the rows are allocated, and the array starts zeroed, so a
        // failure partway leaves a partial array that can still be released.
        info->owned_data |= free_rows;
        for (uint32_t y = 0; y < info->height; ++y) {
            info->rows[y] = static_cast<uint8_t*>(png_malloc(png, png_get_rowbytes(png, info)));
        }
    }
    png_read_image(png, info->rows);
    info->valid |= valid_IDAT;
    png_read_end(png, info);
}

}  // extern "C"

// A null fn turns the callback off, because png_read_row tests the pointer before calling it.
extern "C" void png_set_read_status_fn(png_struct* png, png_read_status_ptr fn) {
    if (png) png->read_status_fn = fn;
}
