// The writer's control: creation and release of write structures, the chunk order from the
// signature to IEND, rows one at a time or the whole image, flushing, png_write_png, the
// compression and filter settings and the time conversions.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "pngpriv.h"

namespace {

// Unknown chunks of the record whose location passes want, written by their keep values.
template <class Want>
void write_unknown_chunks(png_struct* png, const png_info* info, Want want, bool warn_empty) {
    for (int i = 0; i < info->unknown_chunk_count; ++i) {
        const png_unknown_chunk& c = info->unknown_chunks[i];
        // The location is widened to unsigned so that the caller's test can work on its bits.
        // Chunks that fail it are left for another call with a different test.
        if (!want(unsigned(c.location))) continue;
        const int keep = png_handle_as_unknown(png, c.name);
        if (keep == keep_never) continue;
        // Bit 0x20 of the fourth letter is the safe-to-copy mark of a PNG chunk name: 't' (0x74)
        // has it, 'T' (0x54) does not. An unsafe chunk is written only if its keep value is
        // keep_always or the structure carries keep_unsafe_unknown.
        if ((c.name[3] & 0x20) || keep == keep_always || (png->flags & keep_unsafe_unknown)) {
            if (warn_empty && c.size == 0) png_warning(png, "Writing zero-length unknown chunk");
            png_write_chunk(png, c.name, c.data, c.size);
        }
    }
}

// Text can be written both before and after the image data from the same record, so an entry is
// marked once it is out: -3 after iTXt or tEXt, -2 after zTXt. Those values match no branch here,
// so the call from png_write_end skips what png_write_info wrote and picks up entries added in
// between. The marks stay in the caller's record.
void write_text_chunks(png_struct* png, png_info* info) {
    for (int i = 0; i < info->text_count; ++i) {
        png_text& t = info->text[i];
        if (t.compression > 0) {
            png_write_iTXt(png, t.compression, t.key, t.lang, t.lang_key, t.text);
            t.compression = -3;
        } else if (t.compression == 0) {
            png_write_zTXt(png, t.key, t.text, 0);
            t.compression = -2;
        } else if (t.compression == -1) {
            png_write_tEXt(png, t.key, t.text);
            t.compression = -3;
        }
    }
}

// Whether the row of the full image belongs to the pass the library is extracting.
bool row_in_pass(const png_struct* png) {
    // These are the row patterns of the seven Adam7 passes. Passes 1, 3 and 5 start at columns 4,
    // 2 and 1, so an image no wider than that has no pixels in them. Row 4 belongs to pass 2, to
    // pass 3 if the width exceeds 2, and to pass 5 if it exceeds 1; row 5 belongs to pass 6 alone.
    const uint32_t y = png->current_row_number;
    switch (png->current_pass) {
        case 0:
            return (y & 7) == 0;
        case 1:
            return (y & 7) == 0 && png->width > 4;
        case 2:
            return (y & 7) == 4;
        case 3:
            return (y & 3) == 0 && png->width > 2;
        case 4:
            return (y & 3) == 2;
        case 5:
            return (y & 1) == 0 && png->width > 1;
        case 6:
            return (y & 1) == 1;
        default:
            return true;
    }
}

// The window-bits check of both compression setters; returns the value to store.
int checked_window_bits(png_struct* png, int bits, const char* reset_message) {
    if (bits > 15) {
        png_warning(png, "Only compression windows <= 32k supported by PNG");
    } else if (bits < 8) {
        png_warning(png, "Only compression windows >= 256 supported by PNG");
    } else if (bits == 8) {
        // A window of 8 bits (256 bytes) is raised to 9 bits, which is 2^9 = 512 bytes, the size
        // named in both callers' messages.
        png_warning(png, reset_message);
        return 9;
    }
    return bits;
}

void check_method(png_struct* png, int method) {
    // Method 8 is deflate. Another value brings a warning, not an error, and control returns to
    // the setter.
    if (method != 8) png_warning(png, "Only compression method 8 is supported by PNG");
}

}  // namespace

// Releases what the structure owns but not the structure itself; png_destroy_write_struct does
// that afterwards. The stream has to be ended before png_clear_struct, while its state is still at
// hand.
void png_write_destroy(png_struct* png) {
    if (png->zstream_state != 0) deflateEnd(&png->zstream);
    png_free(png, png->compression_buffer);
    png_free(png, png->row_buffer);
    png_free(png, png->previous_row);
    png_free(png, png->sub_row);
    png_free(png, png->up_row);
    png_free(png, png->average_row);
    png_free(png, png->paeth_row);
    png_reset_filter_heuristics(png);
    png_free(png, png->filter_costs);
    png_free(png, png->filter_costs_inverse);
    // What an error between two steps of a chunk write leaves behind, and a keep list that no
    // information record took with it.
    png_release_compression_state(png);
    for (char* k : png->chunk_keywords) png_free(png, k);
    png_free(png, png->keep_list);
    png_clear_struct(png);
}

extern "C" {

// ---------------------------------------------------------------------------------------------
// Structures

png_struct* png_create_write_struct(const char* version, void* error_ptr, png_error_ptr error_fn,
                                    png_error_ptr warning_fn) {
    return png_create_write_struct_2(version, error_ptr, error_fn, warning_fn, nullptr, nullptr,
                                     nullptr);
}

png_struct* png_create_write_struct_2(const char* version, void* error_ptr, png_error_ptr error_fn,
                                      png_error_ptr warning_fn, void* mem_ptr,
                                      png_malloc_ptr malloc_fn, png_free_ptr free_fn) {
    // The order matters: allocate, set the size limits, prepare the jump target, and only then run
    // png_setup_struct, which needs somewhere for an error to go.
    png_struct* png = static_cast<png_struct*>(png_create_struct_2(1, malloc_fn, mem_ptr));
    if (!png) return nullptr;
    png->user_width_max = uint_31_max;
    png->user_height_max = uint_31_max;
    png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf));
    // An error raised while creating has nowhere to return to.
    if (setjmp(png->jump_buffer)) std::abort();
    if (!png_setup_struct(png, version, error_ptr, error_fn, warning_fn, mem_ptr, malloc_fn,
                          free_fn)) {
        // The caller's own free_fn and mem_ptr are passed, because a structure whose setup failed
        // cannot be relied on to hold them.
        png_release_failed_struct(png, free_fn, mem_ptr);
        return nullptr;
    }
    // Null arguments select the stdio callbacks with a null io_ptr. Before any output, the caller
    // must supply an open FILE as io_ptr or install its own write callback.
    png_set_write_fn(png, nullptr, nullptr, nullptr);
    png_reset_filter_heuristics(png);
    // The jump target set above dies when this function returns, so a caller that relies on
    // longjmp for errors must call setjmp again in a frame that is still live.
    return png;
}

void png_destroy_write_struct(png_struct** png_ptr, png_info** info_ptr) {
    png_struct* png = png_ptr ? *png_ptr : nullptr;
    // Copied now because png_write_destroy clears the structure, while png_destroy_struct_2 still
    // needs both values to free it.
    const png_free_ptr free_fn = png ? png->free_fn : nullptr;
    void* const mem_ptr = png ? png->mem_ptr : nullptr;
    // The record goes first, since freeing its data needs a live png. Both caller pointers are set
    // to null on the way, so a second call with the same arguments finds nothing to release.
    if (info_ptr && *info_ptr) {
        png_info* info = *info_ptr;
        if (png) {
            png_free_data(png, info, free_all, -1);
            if (png->keep_list_count != 0) {
                png_free(png, png->keep_list);
                // Without the null pointer, png_write_destroy would free the same list a second
                // time.
                png->keep_list = nullptr;
                png->keep_list_count = 0;
            }
        }
        png_release_info_record(info);
        *info_ptr = nullptr;
    }
    if (png) {
        png_write_destroy(png);
        png_destroy_struct_2(png, free_fn, mem_ptr);
        *png_ptr = nullptr;
    }
}

void png_set_write_status_fn(png_struct* png, png_write_status_ptr fn) {
    // png_write_row calls this after a row has been filtered and written. Rows it drops because
    // they have no pixels in the current pass do not reach the callback. A null fn turns it off.
    if (png) png->write_status_fn = fn;
}

void png_set_write_user_transform_fn(png_struct* png, png_user_transform_ptr fn) {
    if (!png) return;
    // The bit also makes transforms nonzero, and that is what lets png_write_row enter
    // png_do_write_transformations.
    png->transforms |= transform_user;
    png->write_user_transform_fn = fn;
}

// ---------------------------------------------------------------------------------------------
// Compression settings

void png_set_compression_level(png_struct* png, int level) {
    if (!png) return;
    // The compression setters pair a value with a flag that records the caller's choice, so a
    // chosen value can be told from one left unset. The level is stored as given, without a range
    // check.
    png->flags |= custom_level;
    png->compression_level = level;
}

void png_set_compression_mem_level(png_struct* png, int mem_level) {
    if (!png) return;
    png->flags |= custom_mem_level;
    png->compression_mem_level = mem_level;
}

void png_set_compression_strategy(png_struct* png, int strategy) {
    if (!png) return;
    png->flags |= custom_strategy;
    png->compression_strategy = strategy;
}

void png_set_compression_window_bits(png_struct* png, int window_bits) {
    if (!png) return;
    png->flags |= custom_window_bits;
    png->compression_window_bits =
        checked_window_bits(png, window_bits, "Compression window is being reset to 512");
}

void png_set_compression_method(png_struct* png, int method) {
    if (!png) return;
    check_method(png, method);
    png->flags |= custom_method;
    png->compression_method = method;
}

void png_set_text_compression_level(png_struct* png, int level) {
    if (!png) return;
    // Text chunks have their own settings and flags, so changing them leaves those for the image
    // data alone.
    png->flags |= text_custom_level;
    png->text_compression_level = level;
}

void png_set_text_compression_mem_level(png_struct* png, int mem_level) {
    if (!png) return;
    png->flags |= text_custom_mem_level;
    png->text_compression_mem_level = mem_level;
}

void png_set_text_compression_strategy(png_struct* png, int strategy) {
    if (!png) return;
    png->flags |= text_custom_strategy;
    png->text_compression_strategy = strategy;
}

void png_set_text_compression_window_bits(png_struct* png, int window_bits) {
    if (!png) return;
    png->flags |= text_custom_window_bits;
    png->text_compression_window_bits =
        checked_window_bits(png, window_bits, "Text compression window is being reset to 512");
}

void png_set_text_compression_method(png_struct* png, int method) {
    if (!png) return;
    check_method(png, method);
    png->flags |= text_custom_method;
    png->text_compression_method = method;
}

// ---------------------------------------------------------------------------------------------
// Filters

void png_set_filter(png_struct* png, int method, int filters) {
    if (!png) return;
    // Method 64 is accepted only while mng_filter_64 is enabled. Writing the header can clear
    // mng_features, after which 64 is refused here as well.
    if (!(method == 0 || (method == 64 && (png->mng_features & mng_filter_64)))) {
        png_error(png, "Unknown custom filter method");
    }
    unsigned allowed;
    // The low byte has two readings. Values 0 to 4 name one filter type, so 3 means Average alone,
    // not a mix of two bits. Values 5 to 7 are unknown and fall back to no filter, and 8 or more
    // is taken as a mask of allowed filters.
    switch (filters & 0xff) {
        case 0:
            allowed = filter_none;
            break;
        case 1:
            allowed = filter_sub;
            break;
        case 2:
            allowed = filter_up;
            break;
        case 3:
            allowed = filter_avg;
            break;
        case 4:
            allowed = filter_paeth;
            break;
        case 5:
        case 6:
        case 7:
            png_warning(png, "Unknown row filter for method 0");
            allowed = filter_none;
            break;
        default:
            allowed = unsigned(filters) & 0xff;
            break;
    }
    // A row buffer means that rows have started, so buffers for newly allowed filters must be made
    // here. Each holds rowbytes + 1 bytes, the extra one in front being the filter type that
    // precedes the row in the file.
    if (png->row_buffer) {
        const size_t size = png->rowbytes + 1;
        // Sub predicts from pixels of the same row, so it can be added at any time, unlike the
        // three filters below.
        if ((allowed & filter_sub) && !png->sub_row) {
            png->sub_row = static_cast<uint8_t*>(png_malloc(png, size));
            png->sub_row[0] = 1;
        }
        struct {
            unsigned bit;
            uint8_t** row;
            uint8_t type;
            const char* refusal;
        } const later[3] = {
            {filter_up, &png->up_row, 2, "Can't add Up filter after starting"},
            {filter_avg, &png->average_row, 3, "Can't add Average filter after starting"},
            {filter_paeth, &png->paeth_row, 4, "Can't add Paeth filter after starting"}};
        for (const auto& f : later) {
            if (!(allowed & f.bit) || *f.row) continue;
            // Up, Average and Paeth predict from the row above. If that row was not being kept, it
            // cannot be recovered now, so the filter is taken out of the set with a warning.
            if (!png->previous_row) {
                png_warning(png, f.refusal);
                allowed &= ~f.bit;
                continue;
            }
            *f.row = static_cast<uint8_t*>(png_malloc(png, size));
            (*f.row)[0] = f.type;
        }
        // If every requested filter was refused, rows still need one usable type.
        if (allowed == 0) allowed = filter_none;
    }
    png->allowed_filters = uint8_t(allowed);
}

void png_set_filter_heuristics(png_struct* png, int method, int num_weights, const double* weights,
                               const double* costs) {
    // After a successful init, only the weighted method reads the arrays: weights needs
    // history_length entries and costs needs five.
    if (!png_init_filter_heuristics(png, method, num_weights)) return;
    if (method != filter_heuristic_weighted) return;
    for (int i = 0; i < png->history_length; ++i) {
        // Weights are kept in units of 1/256 and rounded to nearest. A weight of 2.0 gives an
        // inverse of 512 and a weight of 128. Zero or a negative value, which could not be divided
        // by, counts as 1.0, that is 256.
        if (weights[i] <= 0.0) {
            png->filter_weights[i] = png->filter_weights_inverse[i] = 256;
        } else {
            png->filter_weights_inverse[i] = uint16_t(int(256 * weights[i] + 0.5));
            png->filter_weights[i] = uint16_t(int(256 / weights[i] + 0.5));
        }
    }
    for (int i = 0; i < 5; ++i) {
        // Costs are in units of 1/8: 2.0 gives a cost of 16 and an inverse of 4. A cost below 1.0
        // leaves that filter's present values in place.
        if (costs[i] >= 1.0) {
            png->filter_costs_inverse[i] = uint16_t(int(8 / costs[i] + 0.5));
            png->filter_costs[i] = uint16_t(int(8 * costs[i] + 0.5));
        }
    }
}

void png_set_filter_heuristics_fixed(png_struct* png, int method, int num_weights,
                                     const png_fixed_point* weights, const png_fixed_point* costs) {
    if (!png_init_filter_heuristics(png, method, num_weights)) return;
    if (method != filter_heuristic_weighted) return;
    for (int i = 0; i < png->history_length; ++i) {
        const int32_t w = weights[i];
        if (w <= 0) {
            png->filter_weights[i] = png->filter_weights_inverse[i] = 256;
        } else {
            // Here 100000 stands for 1.0, and half the divisor is added to round. For w = 50000
            // the inverse is 12850000 / 100000 = 128 and the weight is 25625000 / 50000 = 512. The
            // products need 64 bits, since w * 256 can exceed 32.
            png->filter_weights_inverse[i] = uint16_t((int64_t(w) * 256 + 50000) / 100000);
            png->filter_weights[i] = uint16_t((int64_t(256) * 100000 + w / 2) / w);
        }
    }
    for (int i = 0; i < 5; ++i) {
        if (costs[i] >= fp_1) {
            const uint32_t c = uint32_t(costs[i]);
            // For c = 150000 the inverse is 875000 / 150000 = 5 and the cost is 1250000 / 100000 =
            // 12, the same as the floating-point setter gives for 1.5.
            png->filter_costs_inverse[i] = uint16_t((800000u + c / 2) / c);
            png->filter_costs[i] = uint16_t((uint64_t(8) * c + 50000) / 100000);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Chunk order

void png_write_info_before_PLTE(png_struct* png, png_info* info) {
    if (!png || !info) return;
    // The flag makes a repeated call harmless. An application can call this itself, write chunks
    // of its own ahead of the palette, and then let png_write_info carry on from there.
    if (png->mode & wrote_info_before_plte) return;
    png_write_sig(png);
    // This comes before the header and any row, so the filter 64 handling in png_write_row stays
    // off for a stream that has the PNG signature.
    if ((png->mode & seen_signature) && png->mng_features) {
        png_warning(png, "MNG features are not allowed in a PNG datastream");
        png->mng_features = 0;
    }
    png_write_IHDR(png, info->width, info->height, info->bit_depth, info->color_type,
                   info->compression_type, info->filter_type, info->interlace_type);
    // The PNG standard wants these colour chunks ahead of PLTE, which is why they are written here
    // and not in png_write_info.
    if (info->valid & valid_gAMA) png_write_gAMA_fixed(png, info->file_gamma);
    if (info->valid & valid_sRGB) png_write_sRGB(png, info->srgb_intent);
    if (info->valid & valid_iCCP) {
        png_write_iCCP(png, info->iccp_name, 0, info->iccp_profile, info->iccp_profile_length);
    }
    if (info->valid & valid_sBIT) png_write_sBIT(png, &info->significant_bits, info->color_type);
    if (info->valid & valid_cHRM) {
        png_write_cHRM_fixed(png, info->white_x, info->white_y, info->red_x, info->red_y,
                             info->green_x, info->green_y, info->blue_x, info->blue_y);
    }
    // Passes a location with none of the bits 2, 4 and 8 set, but not zero: 1 is written here,
    // while 2 and 8 wait for the later calls.
    write_unknown_chunks(
        png, info, [](unsigned loc) { return loc != 0 && (loc & 0xe) == 0; }, true);
    png->mode |= wrote_info_before_plte;
}

void png_write_info(png_struct* png, png_info* info) {
    if (!png || !info) return;
    // Does nothing if the caller has already made this call, so the header is not written twice.
    png_write_info_before_PLTE(png, info);
    // A valid palette is written for other colour types too; for palette images it is required.
    // tRNS, bKGD and hIST follow because they may refer to its entries and the standard places
    // them after it.
    if (info->valid & valid_PLTE) {
        png_write_PLTE(png, info->palette, info->num_palette);
    } else if (info->color_type == color_type_palette) {
        png_error(png, "Valid palette required for paletted images");
    }
    if (info->valid & valid_tRNS) {
        const uint8_t* alpha = info->transparency_alpha;
        // The file stores alpha the other way round: inverted from a copy, so the caller's
        // record keeps its values.
        uint8_t inverted[256];
        if ((png->transforms & transform_invert_alpha) && info->color_type == color_type_palette &&
            alpha) {
            const int n = info->num_trans < 256 ? info->num_trans : 256;
            // Complementing a byte gives 255 minus its value, so 0 becomes 255 and 200 becomes 55.
            for (int i = 0; i < n; ++i) inverted[i] = uint8_t(~alpha[i]);
            alpha = inverted;
        }
        png_write_tRNS(png, alpha, &info->transparency_color, info->num_trans, info->color_type);
    }
    if (info->valid & valid_bKGD) png_write_bKGD(png, &info->background, info->color_type);
    if (info->valid & valid_hIST) png_write_hIST(png, info->histogram, info->num_palette);
    if (info->valid & valid_oFFs) {
        png_write_oFFs(png, info->x_offset, info->y_offset, info->offset_unit);
    }
    if (info->valid & valid_pCAL) {
        png_write_pCAL(png, info->pcal_purpose, info->pcal_x0, info->pcal_x1, info->pcal_equation,
                       info->pcal_param_count, info->pcal_units, info->pcal_params);
    }
    if (info->valid & valid_sCAL) {
        png_write_sCAL_s(png, info->scal_unit, info->scal_width_text, info->scal_height_text);
    }
    if (info->valid & valid_pHYs) {
        png_write_pHYs(png, info->x_pixels_per_unit, info->y_pixels_per_unit, info->phys_unit);
    }
    if (info->valid & valid_tIME) {
        png_write_tIME(png, &info->modification_time);
        // A PNG file may hold one tIME chunk; this mark keeps png_write_end from adding a second.
        png->mode |= wrote_time;
    }
    if (info->valid & valid_sPLT) {
        for (uint32_t i = 0; i < info->splt_palette_count; ++i) {
            png_write_sPLT(png, &info->splt_palettes[i]);
        }
    }
    write_text_chunks(png, info);
    // Needs bit 2 set and bits 4 and 8 clear: locations 2 and 3 pass, while 10 is left for
    // png_write_end.
    write_unknown_chunks(
        png, info, [](unsigned loc) { return (loc & 0x6) == 0x2 && !(loc & 0x8); }, false);
}

void png_write_end(png_struct* png, png_info* info) {
    if (!png) return;
    // The standard requires at least one IDAT, so a file without image data ends in an error
    // before any closing chunk is written.
    if (!(png->mode & seen_idat)) png_error(png, "No IDATs written into file");
    // An index equal to the palette's size is already past its last entry.
    if (png->color_type == color_type_palette && png->max_palette_index >= 0 &&
        png->max_palette_index >= int(png->num_palette)) {
        png_benign_error(png, "Wrote palette index exceeding num_palette");
    }
    // The record is optional: with null, no trailing information is written and the file goes
    // straight to IEND.
    if (info) {
        if ((info->valid & valid_tIME) && !(png->mode & wrote_time)) {
            png_write_tIME(png, &info->modification_time);
        }
        write_text_chunks(png, info);
        write_unknown_chunks(
            png, info, [](unsigned loc) { return (loc & 0x8) != 0; }, false);
    }
    png->mode |= after_idat;
    png_write_IEND(png);
}

// ---------------------------------------------------------------------------------------------
// Rows

void png_write_row(png_struct* png, const uint8_t* row) {
    if (!png) return;
    // The first row of the first pass sets up row writing. The information chunks must be out by
    // then, because the image data follows them.
    if (png->current_row_number == 0 && png->current_pass == 0) {
        if (!(png->mode & wrote_info_before_plte)) {
            png_error(png, "png_write_info was never called before png_write_row");
        }
        png_write_start_row(png);
    }
    // With both conditions true the caller passes full-width rows for every pass and the pixels
    // are picked here. Otherwise the rows are taken as they come, and for an interlaced image the
    // caller must already have reduced them to the pass.
    const bool extract = png->interlace_type && (png->transforms & transform_interlace);
    if (extract && !row_in_pass(png)) {
        // A row outside the pass still has to be counted, or the row and pass numbers would fall
        // out of step with the caller's loop.
        png_write_finish_row(png);
        return;
    }
    // The description starts with the caller's layout and is updated as the row is changed. With 3
    // channels of 8 bits and 10 pixels, pixel_depth is 24 and rowbytes is 30.
    png_row_info ri;
    ri.color_type = png->color_type;
    ri.width = png->caller_width;
    ri.channels = png->caller_channels;
    ri.bit_depth = png->caller_bit_depth;
    ri.pixel_depth = uint8_t(ri.bit_depth * ri.channels);
    ri.rowbytes = png_rowbytes(ri.pixel_depth, ri.width);
    // Work is done on a copy, so the caller's row stays unchanged. Byte 0 of the buffer is left
    // for the filter type.
    std::memcpy(png->row_buffer + 1, row, ri.rowbytes);
    // Pass 6 takes every column of its rows, so there is nothing to pick.
    if (extract && png->current_pass < 6) {
        // The pass is picked with the leftmost pixel in the high bits; a caller's row in the
        // swapped order is put in that order for it, and back for the transformations.
        const bool swapped = (png->transforms & transform_packswap) && ri.pixel_depth < 8;
        if (swapped) png_do_packswap(&ri, png->row_buffer + 1);
        png_do_write_interlace(&ri, png->row_buffer + 1, png->current_pass);
        if (swapped) png_do_packswap(&ri, png->row_buffer + 1);
        if (ri.width == 0) {
            png_write_finish_row(png);
            return;
        }
    }
    if (png->transforms) png_do_write_transformations(png, &ri);
    // By now the row must have the depth the file declares. A mismatch means the transformations
    // do not fit the caller's format, and filtering with the wrong size would corrupt the data.
    if (ri.pixel_depth != png->pixel_depth || ri.pixel_depth != png->final_pixel_depth) {
        png_error(png, "internal write transform logic error");
    }
    if ((png->mng_features & mng_filter_64) && png->filter_type == 64) {
        png_do_write_intrapixel(&ri, png->row_buffer + 1);
    }
    // Runs after the transformations, when the indexes are in their final form, and before
    // filtering. A negative max_palette_index switches the check off here and in png_write_end.
    if (png->color_type == color_type_palette && png->max_palette_index >= 0) {
        png_do_check_palette_indexes(png, &ri);
    }
    png_write_find_filter(png, &ri);
    if (png->write_status_fn) {
        png->write_status_fn(png, png->current_row_number, png->current_pass);
    }
}

void png_write_rows(png_struct* png, uint8_t** rows, uint32_t count) {
    if (!png) return;
    for (uint32_t i = 0; i < count; ++i) png_write_row(png, rows[i]);
}

void png_write_image(png_struct* png, uint8_t** rows) {
    if (!png) return;
    const int passes = png_set_interlace_handling(png);
    // Every pass goes over all the rows, and png_write_row drops those that do not belong. With 7
    // passes, an image of 8 rows makes 56 calls. The array needs a pointer for each of the height
    // rows.
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < png->height; ++y) png_write_row(png, rows[y]);
    }
}

void png_set_flush(png_struct* png, int rows) {
    // A negative count becomes 0; converted directly to unsigned, it would turn into a huge
    // interval.
    if (png) png->flush_interval = uint32_t(rows < 0 ? 0 : rows);
}

void png_write_flush(png_struct* png) {
    if (!png) return;
    // Only while the rows are being compressed: after the last row the stream has ended, and
    // a flush would start a second one.
    if (png->zstream_state != (zstream_idat | zstream_in_use)) return;
    if (png->current_row_number >= png->pass_rows) return;
    z_stream& z = png->zstream;
    for (;;) {
        // A sync flush pushes out all pending input and ends on a byte boundary, so a reader can
        // decode the rows so far. It keeps the compression history.
        const int ret = deflate(&z, Z_SYNC_FLUSH);
        if (ret != Z_OK) png_error(png, z.msg ? z.msg : "zlib error");
        // Space left over means deflate has nothing more to give. A full buffer may hide further
        // output, so it is written and the loop goes round again, which depends on the output
        // space being renewed by then.
        if (z.avail_out != 0) break;
        png_write_IDAT(png, png->compression_buffer, png->compression_buffer_size);
    }
    // Writes the part-filled remainder: with a buffer of 8192 bytes and 8000 still free, 192 bytes
    // go out. An exactly empty buffer produces no chunk.
    if (png->compression_buffer_size != z.avail_out) {
        png_write_IDAT(png, png->compression_buffer, png->compression_buffer_size - z.avail_out);
    }
    // Automatic flushing counts its interval afresh from this point.
    png->rows_since_flush = 0;
    png_flush(png);
}

void png_write_png(png_struct* png, png_info* info, int requests, void*) {
    if (!png || !info) return;
    // The header describes the file and the transformations describe how the caller's rows differ
    // from it, so they are set after the information is written but before the first row.
    png_write_info(png, info);
    if (requests & request_invert_mono) png_set_invert_mono(png);
    // The shift takes its amounts from the significant bits, so the request is ignored when the
    // record has none.
    if ((requests & request_shift) && (info->valid & valid_sBIT)) {
        png_set_shift(png, &info->significant_bits);
    }
    if (requests & request_packing) png_set_packing(png);
    if (requests & request_swap_alpha) png_set_swap_alpha(png);
    // If both filler positions are requested, the one after the colour channels wins.
    if (requests & request_strip_filler_after) {
        png_set_filler(png, 0, 1);
    } else if (requests & request_strip_filler_before) {
        png_set_filler(png, 0, 0);
    }
    if (requests & request_bgr) png_set_bgr(png);
    if (requests & request_swap_endian) png_set_swap(png);
    if (requests & request_packswap) png_set_packswap(png);
    if (requests & request_invert_alpha) png_set_invert_alpha(png);
    // Without rows in the record the image is skipped, and png_write_end then raises its error
    // unless the caller has written image data separately.
    if (info->valid & valid_IDAT) png_write_image(png, info->rows);
    png_write_end(png, info);
}

// ---------------------------------------------------------------------------------------------
// Time

void png_convert_from_struct_tm(png_time* time, const struct tm* tm) {
    if (!time || !tm) return;
    // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes
    // year 2024, month 1. The fields are not range-checked.
    time->year = uint16_t(tm->tm_year + 1900);
    time->month = uint8_t(tm->tm_mon + 1);
    time->day = uint8_t(tm->tm_mday);
    time->hour = uint8_t(tm->tm_hour);
    time->minute = uint8_t(tm->tm_min);
    time->second = uint8_t(tm->tm_sec);
}

void png_convert_from_time_t(png_time* time, time_t seconds) {
    if (!time) return;
    struct tm tm;
    // A time the platform cannot express leaves the record unchanged.
    if (!gmtime_r(&seconds, &tm)) return;
    png_convert_from_struct_tm(time, &tm);
}

}  // extern "C"
