// The progressive reader: a state machine fed with blocks of any size. Chunks are handled when
// they are complete, image data is inflated as it arrives, and what cannot be used yet waits
// in the save buffer for the next block.
#include <cstring>

#include <utility>  // before suite/checked.h, which uses std::in_range

#include "pngpriv.h"
#include "suite/checked.h"

namespace {

// The signature state leads to chunk, which alternates with idat until IEND brings done;
// png_push_crc_skip enters skip, which goes back to chunk. The value lives in png->push_mode, so
// parsing can resume where the previous block ran out.
constexpr int push_mode_sig = 0;
constexpr int push_mode_chunk = 1;
constexpr int push_mode_idat = 2;
constexpr int push_mode_skip = 3;
constexpr int push_mode_done = 6;

// Gathers the unread bytes of both buffers in save_buffer, older ones first. Readers call it when
// something they need whole has not fully arrived. Setting push_buffer_total to 0 ends the loop in
// png_process_data; push_restore_buffer counts the saved bytes in again with the next block.
void push_save_buffer(png_struct* png) {
    if (png->push_paused) {
        // The caller was told that the rest of the block is not used: it is not kept.
        png->current_buffer_left = 0;
        png->push_buffer_total = 0;
        return;
    }
    if (png->save_buffer_used) {
        // Earlier reads may have moved save_buffer_next forward. The unread bytes go back to the
        // start so that the free space lies behind them; source and target can overlap, hence
        // memmove.
        if (png->save_buffer_next != png->save_buffer) {
            std::memmove(png->save_buffer, png->save_buffer_next, png->save_buffer_used);
        }
    }
    png->save_buffer_next = png->save_buffer;
    size_t needed;
    // The sum must also leave room for the 256 spare bytes added below, or capacity would wrap to
    // a small number and the copies would overrun it.
    if (!suite::checked_add(png->save_buffer_used, png->current_buffer_left, &needed) ||
        needed > SIZE_MAX - 256) {
        png_error(png, "Potential overflow of save_buffer");
    }
    // With 10 saved and 300 new bytes, needed is 310; a capacity of 256 is then replaced by one of
    // 566.
    if (needed > png->save_buffer_capacity) {
        const size_t capacity = needed + 256;
        uint8_t* buffer = static_cast<uint8_t*>(png_malloc_warn(png, capacity));
        if (!buffer) {
            png_free(png, png->save_buffer);
            // Nothing may point at the released block.
            png->save_buffer = nullptr;
            png->save_buffer_next = nullptr;
            png->save_buffer_used = 0;
            png->save_buffer_capacity = 0;
            png_error(png, "Insufficient memory for save_buffer");
        }
        if (png->save_buffer_used) std::memcpy(buffer, png->save_buffer, png->save_buffer_used);
        png_free(png, png->save_buffer);
        png->save_buffer = buffer;
        png->save_buffer_next = buffer;
        png->save_buffer_capacity = capacity;
    }
    if (png->current_buffer_left) {
        // The block belongs to the caller, so its unread rest is copied here instead of being kept
        // by pointer.
        std::memcpy(png->save_buffer + png->save_buffer_used, png->current_buffer_next,
                    png->current_buffer_left);
        png->save_buffer_used += png->current_buffer_left;
        png->current_buffer_left = 0;
    }
    png->save_buffer_next = png->save_buffer;
    png->push_buffer_total = 0;
}

// Makes the caller's block the second source behind the saved bytes: with 5 bytes saved and a
// block of 100, push_buffer_total becomes 105.
void push_restore_buffer(png_struct* png, uint8_t* buffer, size_t length) {
    png->current_buffer = buffer;
    png->current_buffer_next = buffer;
    png->current_buffer_left = length;
    png->push_buffer_total = length + png->save_buffer_used;
}

void push_have_info(png_struct* png, png_info* info) {
    if (png->progressive_info_fn) png->progressive_info_fn(png, info);
}

void push_have_end(png_struct* png, png_info* info) {
    if (png->progressive_end_fn) png->progressive_end_fn(png, info);
}

void push_have_row(png_struct* png, uint8_t* row) {
    if (png->progressive_row_fn) {
        png->progressive_row_fn(png, row, png->current_row_number, png->current_pass);
    }
}

// Needs 8 buffered bytes; its callers check that first, because png_push_fill_buffer does not
// report a short read.
void push_read_header(png_struct* png) {
    uint8_t buf[8];
    png_push_fill_buffer(png, buf, 8);
    png->push_chunk_length = png_get_uint_31(png, buf);
    // The CRC of a PNG chunk covers the type and the data but not the length, so it restarts here
    // and takes in the four bytes from buf + 4.
    png_reset_crc(png);
    png->chunk_type = png_get_uint_32(buf + 4);
    png_calculate_crc(png, buf + 4, 4);
    png_check_chunk_name(png, png->chunk_type);
    // Keeps the header from being read twice: a reader that returns to wait for data finds this
    // bit set on its next call and goes on with the stored type and length.
    png->mode |= in_chunk;
}

// Checks the signature in pieces. If 3 bytes come first, sig_bytes becomes 3, and the next call
// compares the 5 bytes that follow at offset 3. sig_bytes must not exceed 8, or the subtraction
// would wrap.
void push_read_sig(png_struct* png, png_info* info) {
    const size_t num_checked = png->sig_bytes;
    size_t num_to_check = 8 - num_checked;
    if (png->push_buffer_total < num_to_check) num_to_check = png->push_buffer_total;
    png_push_fill_buffer(png, info->signature + num_checked, num_to_check);
    png->sig_bytes = uint8_t(png->sig_bytes + num_to_check);
    if (png_sig_cmp(info->signature, num_checked, num_to_check)) {
        // Leaving out the last four new bytes; with fewer than four the count wraps and the
        // comparison runs to the end of the signature.
        if (num_checked < 4 && png_sig_cmp(info->signature, num_checked, num_to_check - 4)) {
            png_error(png, "Not a PNG file");
        }
        // With 8 new bytes, the first four matched when this is reached, so the difference is in
        // the line-end half of the signature, which a text-mode transfer alters.
        png_error(png, "PNG file corrupted by ASCII conversion");
    }
    if (png->sig_bytes >= 8) png->push_mode = push_mode_chunk;
}

size_t pass_rowbytes(const png_struct* png) {
    // The extra byte is the filter type in front of each stored row: 5 pixels at 24 bits take 15 +
    // 1 = 16 bytes.
    return png_rowbytes(png->pixel_depth, png->pass_width) + 1;
}

// Advances to the next row or pass. Without interlacing the row number simply ends at pass_rows;
// with it, current_pass ends at 7. all_rows_delivered tests both ends.
void read_push_finish_row(png_struct* png) {
    if (++png->current_row_number < png->pass_rows) return;
    if (!png->interlace_type) return;
    png->current_row_number = 0;
    // The first row of a pass is unfiltered against a row of zeros, not against the last row of
    // the pass before.
    std::memset(png->previous_row, 0, png->rowbytes + 1);
    for (;;) {
        ++png->current_pass;
        // Passes 1, 3 and 5 begin at columns 4, 2 and 1, so an image no wider than that has no
        // pixels in them and the file holds no rows for them.
        if ((png->current_pass == 1 && png->width <= 4) ||
            (png->current_pass == 3 && png->width <= 2) ||
            (png->current_pass == 5 && png->width <= 1)) {
            ++png->current_pass;
        }
        if (png->current_pass > 7) png->current_pass = 7;
        if (png->current_pass >= 7) break;
        const unsigned pass = png->current_pass;
        // Counts the columns of the pass, rounded up. For width 10 and pass 1 (start 4, step 8) it
        // gives (10 + 8 - 1 - 4) / 8 = 1. The 64-bit sum cannot wrap for widths near the 32-bit
        // limit.
        png->pass_width =
            uint32_t((uint64_t(png->width) + png_pass_inc[pass] - 1 - png_pass_start[pass]) /
                     png_pass_inc[pass]);
        // With interlace handling pass_rows stays unchanged and the row number counts image rows;
        // push_interlaced_calls steps through the rows that the pass does not store.
        if (png->transforms & transform_interlace) break;
        png->pass_rows =
            uint32_t((uint64_t(png->height) + png_pass_yinc[pass] - 1 - png_pass_ystart[pass]) /
                     png_pass_yinc[pass]);
        // A pass without rows is passed over: height 3 gives (3 + 8 - 1 - 4) / 8 = 0 rows in pass
        // 2.
        if (png->pass_width && png->pass_rows) break;
    }
}

// Calls for one decoded row of an interlaced image read with interlace handling.
void push_interlaced_calls(png_struct* png, uint8_t* row) {
    // Makes up to count callbacks, but stops once read_push_finish_row has changed the pass, so a
    // block of rows cut off by the image's lower edge does not run into the next pass. A null row
    // tells the callback that this image row gets no new pixels.
    auto calls = [png](int count, int pass, uint8_t* r) {
        for (int i = 0; i < count && png->current_pass == pass; ++i) {
            push_have_row(png, r);
            read_push_finish_row(png);
        }
    };
    switch (png->current_pass) {
        case 0:
            // One stored row of pass 0 stands for 8 image rows. The lines after it handle narrow
            // images: a 1x1 image gets one real call, then null calls for passes 2, 4 and 6, which
            // ends at pass 7.
            calls(8, 0, row);
            if (png->current_pass == 2) calls(4, 2, nullptr);
            if (png->current_pass == 4 && png->height <= 4) calls(2, 4, nullptr);
            if (png->current_pass == 6 && png->height <= 4) calls(1, 6, nullptr);
            break;
        case 1:
            calls(8, 1, row);
            if (png->current_pass == 2) calls(4, 2, nullptr);
            break;
        case 2:
            calls(4, 2, row);
            // The stored rows of pass 2 cover image rows 4 to 7 of each group of 8. These null
            // calls step over rows 0 to 3 of the next group; passes 4 and 6 follow the same
            // pattern with 2 rows and 1.
            calls(4, 2, nullptr);
            if (png->current_pass == 4) calls(2, 4, nullptr);
            break;
        case 3:
            calls(4, 3, row);
            if (png->current_pass == 4) calls(2, 4, nullptr);
            break;
        case 4:
            calls(2, 4, row);
            calls(2, 4, nullptr);
            if (png->current_pass == 6) calls(1, 6, nullptr);
            break;
        case 5:
            calls(2, 5, row);
            if (png->current_pass == 6) calls(1, 6, nullptr);
            break;
        default:
            calls(1, 6, row);
            calls(1, 6, nullptr);
            break;
    }
}

// Runs once row_buffer holds a complete filtered row. Delivering the row also advances the row and
// pass counters, which set the size of the next one.
void push_process_row(png_struct* png) {
    png_row_info row_info;
    png_init_row_info(png, &row_info);
    png_process_row(png, &row_info, false, "progressive row overflow",
                    "internal progressive row size calculation error");

    uint8_t* row = png->row_buffer + 1;
    if (png->interlace_type && (png->transforms & transform_interlace)) {
        // Pass 6 stores rows at full width, so there is nothing to widen.
        if (png->current_pass < 6) {
            png_do_read_interlace(&row_info, row, png->current_pass, png->transforms);
        }
        push_interlaced_calls(png, row);
    } else {
        push_have_row(png, row);
        read_push_finish_row(png);
    }
}

bool all_rows_delivered(const png_struct* png) {
    return png->current_row_number >= png->pass_rows || png->current_pass > 6;
}

// Inflates one piece of IDAT data into row_buffer and hands on each row as it fills. A partly
// filled row stays there between calls, with next_out and avail_out of zstream marking the place.
void process_IDAT_data(png_struct* png, uint8_t* buffer, size_t size) {
    if (!buffer || size == 0) png_error(png, "No IDAT data (internal error)");
    png->zstream.next_in = buffer;
    // The cast loses nothing, as push_idat_from limits size to the 32-bit idat_remaining.
    png->zstream.avail_in = uInt(size);
    while (png->zstream.avail_in > 0) {
        if (png->flags & zstream_ended) {
            png_warning(png, "Extra compression data in IDAT");
            return;
        }
        // The size is worked out anew after each row because finishing the last one may have
        // started a pass of another width.
        if (png->zstream.avail_out == 0) {
            png->zstream.next_out = png->row_buffer;
            png->zstream.avail_out = uInt(pass_rowbytes(png));
        }
        const int ret = inflate(&png->zstream, Z_SYNC_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            // Set before the outcome is chosen, so that later input is not given to a stream that
            // has failed. The failure is fatal only while rows are still missing.
            png->flags |= zstream_ended;
            if (all_rows_delivered(png)) {
                png_warning(png, "Truncated compressed data in IDAT");
                return;
            }
            png_error(png, "Decompression error in IDAT");
        }
        if (png->zstream.next_out != png->row_buffer) {
            // Output produced after the last row has nowhere to go; the stream is marked as ended
            // and the rest is ignored with a warning.
            if (all_rows_delivered(png)) {
                png_warning(png, "Extra compressed data in IDAT");
                png->flags |= zstream_ended;
                return;
            }
            if (png->zstream.avail_out == 0) push_process_row(png);
        }
        if (ret == Z_STREAM_END) png->flags |= zstream_ended;
    }
}

// Takes up to idat_remaining bytes from one of the two sources.
void push_idat_from(png_struct* png, uint8_t*& next, size_t& left) {
    size_t n = left;
    if (n > png->idat_remaining) n = png->idat_remaining;
    uint8_t* data = next;
    next += n;
    left -= n;
    // The counters move on before the data is inflated, because a row callback may call
    // png_process_data_pause, which reads them.
    png->push_buffer_total -= n;
    png->idat_remaining -= uint32_t(n);
    png_calculate_crc(png, data, n);
    process_IDAT_data(png, data, n);
}

// Works through one IDAT chunk: header, data, CRC. The mode stays idat afterwards, so the next
// header is read here too, and another chunk type hands over to push_read_chunk.
void push_read_IDAT(png_struct* png) {
    if (!(png->mode & in_chunk)) {
        if (png->push_buffer_total < 8) {
            push_save_buffer(png);
            return;
        }
        push_read_header(png);
        if (png->chunk_type != chunk_IDAT) {
            // in_chunk stays set, so push_read_chunk takes over the header that was just read.
            png->push_mode = push_mode_chunk;
            // A stream that ended early leaves rows undelivered: that is short data too.
            if (!(png->flags & zstream_ended) || !all_rows_delivered(png)) {
                png_error(png, "Not enough compressed data");
            }
            return;
        }
        png->idat_remaining = png->push_chunk_length;
    }
    while (png->idat_remaining && !png->push_paused) {
        // Saved bytes came earlier in the file, so they are used up before the new block is
        // touched.
        if (png->save_buffer_used) {
            push_idat_from(png, png->save_buffer_next, png->save_buffer_used);
        } else if (png->current_buffer_left) {
            push_idat_from(png, png->current_buffer_next, png->current_buffer_left);
        } else {
            return;
        }
    }
    // A row callback that paused the reader stops it here; the chunk goes on with the next
    // block.
    if (png->push_paused) return;
    // The CRC needs its 4 bytes together. idat_remaining is 0 by now, so the next call goes past
    // the loop and straight to this test.
    if (png->push_buffer_total < 4) {
        push_save_buffer(png);
        return;
    }
    png_crc_finish(png, 0);
    png->mode &= ~in_chunk;
    png->mode |= after_idat;
}

// Handles one chunk per call, waiting until its data and CRC are buffered. IDAT is the exception
// unless it is treated as unknown: it only switches the mode, and push_read_IDAT streams the data.
void push_read_chunk(png_struct* png, png_info* info) {
    if (!(png->mode & in_chunk)) {
        if (png->push_buffer_total < 8) {
            push_save_buffer(png);
            return;
        }
        push_read_header(png);
    }
    const uint32_t type = png->chunk_type;
    const uint32_t length = png->push_chunk_length;
    // The 4 is the CRC: a 13-byte IHDR needs 17 buffered bytes after its header. The handlers can
    // then read the chunk without running short.
    const bool whole = png->push_buffer_total >= size_t(length) + 4;
    if (type == chunk_IDAT && (png->mode & after_idat)) png->mode |= chunk_after_idat;
    if (type == chunk_IHDR) {
        if (length != 13) png_error(png, "Invalid IHDR length");
        if (!whole) {
            push_save_buffer(png);
            return;
        }
        png_handle_IHDR(png, info, length);
    } else if (type == chunk_IEND) {
        if (!whole) {
            push_save_buffer(png);
            return;
        }
        png_handle_IEND(png, info, length);
        png->push_mode = push_mode_done;
        png->mode &= ~in_chunk;
        push_have_end(png, info);
        return;
    } else if (png_chunk_unknown_handling(png, type) != keep_default) {
        if (!whole) {
            push_save_buffer(png);
            return;
        }
        if (type == chunk_IDAT) png->mode |= seen_idat;
        png_handle_unknown(png, info, length);
        if (type == chunk_PLTE) {
            png->mode |= seen_plte;
        } else if (type == chunk_IDAT) {
            if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before IDAT");
            if (png->color_type == color_type_palette && !(png->mode & seen_plte)) {
                png_error(png, "Missing PLTE before IDAT");
            }
        }
    } else if (type == chunk_IDAT) {
        if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before IDAT");
        if (png->color_type == color_type_palette && !(png->mode & seen_plte)) {
            png_error(png, "Missing PLTE before IDAT");
        }
        if ((png->mode & seen_idat) && (png->mode & after_idat)) {
            png_benign_error(png, "Too many IDATs found");
        }
        png->mode |= seen_idat;
        png->push_mode = push_mode_idat;
        png->idat_remaining = length;
        push_have_info(png, info);
        // The row buffer must exist before data is inflated into it, whether or not the
        // information callback started the rows.
        if (!(png->flags & rows_started)) png_read_start_row(png);
        // Input is supplied later by process_IDAT_data; only the output is prepared, for the first
        // row of the current pass. in_chunk stays set so that push_read_IDAT does not look for
        // another header.
        png->zstream.avail_in = 0;
        png->zstream.next_out = png->row_buffer;
        png->zstream.avail_out = uInt(pass_rowbytes(png));
        return;
    } else {
        if (!whole) {
            push_save_buffer(png);
            return;
        }
        png_handle_known_chunk(png, info, length);
    }
    png->mode &= ~in_chunk;
}

// Drops chunk data while still adding it to the CRC. When both buffers are empty it returns and
// keeps skip_remaining for the next block.
void push_crc_finish(png_struct* png) {
    while (png->skip_remaining) {
        // References, so that the updates below reach the counters of whichever buffer supplies
        // the bytes.
        uint8_t*& next = png->save_buffer_used ? png->save_buffer_next : png->current_buffer_next;
        size_t& left = png->save_buffer_used ? png->save_buffer_used : png->current_buffer_left;
        if (!left) return;
        size_t n = left < png->skip_remaining ? left : png->skip_remaining;
        png_calculate_crc(png, next, n);
        next += n;
        left -= n;
        png->skip_remaining -= uint32_t(n);
        png->push_buffer_total -= n;
    }
    if (png->push_buffer_total < 4) {
        push_save_buffer(png);
        return;
    }
    png_crc_finish(png, 0);
    png->mode &= ~in_chunk;
    png->push_mode = push_mode_chunk;
}

void process_some_data(png_struct* png, png_info* info) {
    switch (png->push_mode) {
        case push_mode_sig:
            push_read_sig(png, info);
            break;
        case push_mode_chunk:
            push_read_chunk(png, info);
            break;
        case push_mode_idat:
            push_read_IDAT(png);
            break;
        case push_mode_skip:
            push_crc_finish(png);
            break;
        default:
            // After IEND the remaining bytes are discarded; without this the loop in
            // png_process_data would not end.
            png->push_buffer_total = 0;
            break;
    }
}

// Installed as the read callback, so code that reads through it gets its bytes from the two push
// buffers.
void push_data(png_struct* png, uint8_t* buffer, size_t length) {
    png_push_fill_buffer(png, buffer, length);
}

}  // namespace

// Takes saved bytes first, then the block: for 8 bytes with 3 saved, 5 come from the block. If
// both run out, fewer bytes are copied and no error is raised, so callers check push_buffer_total
// beforehand.
void png_push_fill_buffer(png_struct* png, uint8_t* buffer, size_t length) {
    if (!png) return;
    if (png->save_buffer_used && length) {
        const size_t n = length < png->save_buffer_used ? length : png->save_buffer_used;
        std::memcpy(buffer, png->save_buffer_next, n);
        length -= n;
        buffer += n;
        png->push_buffer_total -= n;
        png->save_buffer_used -= n;
        png->save_buffer_next += n;
    }
    if (length && png->current_buffer_left) {
        const size_t n = length < png->current_buffer_left ? length : png->current_buffer_left;
        std::memcpy(buffer, png->current_buffer_next, n);
        png->push_buffer_total -= n;
        png->current_buffer_left -= n;
        png->current_buffer_next += n;
    }
}

void png_push_crc_skip(png_struct* png, uint32_t length) {
    png->push_mode = push_mode_skip;
    png->skip_remaining = length;
}

extern "C" {

void png_set_progressive_read_fn(png_struct* png, void* progressive_ptr,
                                 png_progressive_info_ptr info_fn, png_progressive_row_ptr row_fn,
                                 png_progressive_end_ptr end_fn) {
    if (!png) return;
    png->progressive_info_fn = info_fn;
    png->progressive_row_fn = row_fn;
    png->progressive_end_fn = end_fn;
    png_set_read_fn(png, progressive_ptr, push_data);
}

void* png_get_progressive_ptr(const png_struct* png) {
    return png ? png->io_ptr : nullptr;
}

void png_process_data(png_struct* png, png_info* info, uint8_t* buffer, size_t size) {
    if (!png || !info) return;
    png->push_paused = false;
    push_restore_buffer(png, buffer, size);
    while (png->push_buffer_total && !png->push_paused) process_some_data(png, info);
    png->push_paused = false;
}

// Without save, the return value is the number of block bytes not yet used, which the caller has
// to supply again: a total of 50 with 10 saved gives 40. With save, the rest is copied and the
// result is 0.
size_t png_process_data_pause(png_struct* png, int save) {
    if (!png) return 0;
    if (save) {
        // Saving comes before the flag is set, because push_save_buffer discards the block once
        // push_paused is true.
        push_save_buffer(png);
        png->push_paused = true;
        return 0;
    }
    // The flag stops png_process_data; the count is left as it is, so a second pause in the
    // same block gives the same answer.
    png->push_paused = true;
    const size_t remaining = png->push_buffer_total;
    return remaining > png->save_buffer_used ? remaining - png->save_buffer_used : 0;
}

// Meant for use between blocks. Bytes still buffered would make the returned count differ from the
// caller's position in its input, so that case is an error.
uint32_t png_process_data_skip(png_struct* png) {
    if (!png || png->push_mode != push_mode_skip || png->skip_remaining == 0) return 0;
    if (png->push_buffer_total)
        png_error(png, "png_process_data_skip called inside png_process_data");
    if (png->save_buffer_used) png_error(png, "png_process_data_skip called with saved data");
    const uint32_t remaining = png->skip_remaining;
    png->skip_remaining = 0;
    png->push_mode = push_mode_chunk;
    return remaining;
}

void png_progressive_combine_row(png_struct* png, uint8_t* old_row, const uint8_t* new_row) {
    // A null new_row is the mark for a row without new pixels, so old_row stays as it is. new_row
    // itself is not passed on: the pixels come from the state in png, so the call belongs inside
    // the row callback.
    if (png && new_row) png_combine_row(png, old_row, 1);
}

}  // extern "C"
