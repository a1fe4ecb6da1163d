// Chunk input: signature, chunk headers, CRC policy, decompression of chunk payloads and one
// handler per known chunk. Row input: row buffers, unfiltering, deinterlacing, combining rows
// into the caller's buffers and advancing the row and pass counters.
#include <cstring>

#include <utility>  // before suite/checked.h, which uses std::in_range

#include "pngpriv.h"
#include "suite/checked.h"
#include "suite/cpu.h"

// Columns of the seven interlace passes: pass p holds pixels start, start + inc, start + 2 * inc
// and so on, and the two tables after these do the same for rows. Pass 3 has start 2 and inc 4, so
// it takes columns 2, 6, 10. Pass 6 has start 0 and inc 1, so its rows are already full width.
const uint8_t png_pass_start[7] = {0, 4, 0, 2, 0, 1, 0};
const uint8_t png_pass_inc[7] = {8, 8, 4, 4, 2, 2, 1};
const uint8_t png_pass_ystart[7] = {0, 0, 4, 0, 2, 0, 1};
const uint8_t png_pass_yinc[7] = {8, 8, 8, 4, 4, 2, 2};

extern "C" {

uint32_t png_get_uint_32(const uint8_t* b) {
    // The first byte is the most significant, so 00 00 01 2c gives 300. Each byte is widened
    // before the shift, because shifting a promoted int left by 24 could reach its sign bit.
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

int32_t png_get_int_32(const uint8_t* b) {
    // The bit pattern is reinterpreted as two's complement: ff ff ff ff becomes -1. oFFs positions
    // and the pCAL end points rely on this.
    return int32_t(png_get_uint_32(b));
}

uint16_t png_get_uint_16(const uint8_t* b) {
    return uint16_t((unsigned(b[0]) << 8) | b[1]);
}

uint32_t png_get_uint_31(png_struct* png, const uint8_t* b) {
    const uint32_t v = png_get_uint_32(b);
    // PNG limits lengths and dimensions to 2^31 - 1. Because larger values are refused here, later
    // code can add small constants to a length or store it in a signed type.
    if (v > uint_31_max) png_error(png, "PNG unsigned integer out of range");
    return v;
}

}  // extern "C"

uint32_t png_get_fixed_point(const uint8_t* b) {
    const uint32_t v = png_get_uint_32(b);
    // Values with the top bit set collapse to 0xffffffff. Callers therefore detect a bad value
    // with the single test v > uint_31_max and may otherwise cast to a signed fixed-point number.
    return v <= uint_31_max ? v : uint32_t(-1);
}

// ---------------------------------------------------------------------------------------------
// Signature, headers and CRC

void png_read_sig(png_struct* png, png_info* info) {
    // sig_bytes counts signature bytes the caller has consumed from the stream before this point.
    // At 8 nothing is left to read; at 3 the read below fetches the remaining 5 into positions 3
    // to 7.
    if (png->sig_bytes >= 8) return;
    const size_t num_checked = png->sig_bytes;
    const size_t num_to_check = 8 - num_checked;
    png->io_state = io_reading | io_signature;
    png_read_data(png, info->signature + num_checked, num_to_check);
    png->sig_bytes = 8;
    if (png_sig_cmp(info->signature, num_checked, num_to_check)) {
        // A mismatch in the first four bytes means another file type. If those match, the damage
        // lies in the later bytes, which hold the line-end characters that text-mode transfers
        // alter. With four or more bytes checked earlier, just the second message is possible.
        if (num_checked < 4 && png_sig_cmp(info->signature, num_checked, 4 - num_checked)) {
            png_error(png, "Not a PNG file");
        }
        png_error(png, "PNG file corrupted by ASCII conversion");
    }
    if (num_checked < 3) png->mode |= seen_signature;
}

void png_check_chunk_name(png_struct* png, uint32_t chunk_type) {
    // Walks the four type bytes from last to first and accepts just A-Z (65 to 90) and a-z (97 to
    // 122). The gap from 91 to 96 holds punctuation and needs its own test.
    for (int shift = 0; shift < 32; shift += 8) {
        const int c = int((chunk_type >> shift) & 0xff);
        if (c < 65 || c > 122 || (c > 90 && c < 97)) png_chunk_error(png, "invalid chunk type");
    }
}

// Reads the 8 bytes of length and type and leaves the stream at the first payload byte. The caller
// must then consume exactly the returned length and finish with png_crc_finish, or the next header
// is read from the wrong place.
uint32_t png_read_chunk_header(png_struct* png) {
    uint8_t buf[8];
    png->io_state = io_reading | io_chunk_header;
    png_read_data(png, buf, 8);
    const uint32_t length = png_get_uint_31(png, buf);
    png->chunk_type = png_get_uint_32(buf + 4);
    // The CRC covers the type and the payload but not the length, so it is reset after the length
    // is decoded and then fed the four type bytes.
    png_reset_crc(png);
    png_calculate_crc(png, buf + 4, 4);
    png_check_chunk_name(png, png->chunk_type);
    png->io_state = io_reading | io_chunk_data;
    return length;
}

void png_crc_read(png_struct* png, uint8_t* buf, size_t length) {
    if (!png) return;
    // Every payload byte has to pass through here: bytes read directly with png_read_data would be
    // missing from running_crc and make the chunk look damaged.
    png_read_data(png, buf, length);
    png_calculate_crc(png, buf, length);
}

int png_crc_error(png_struct* png) {
    uint8_t crc_bytes[4];
    bool compare;
    if (chunk_ancillary(png->chunk_type)) {
        // For ancillary chunks the comparison is switched off only when all bits of the mask are
        // set. With just one of them set the CRC is still compared, and png_crc_finish decides how
        // to react.
        compare = (png->flags & crc_mask_ancillary) != crc_mask_ancillary;
    } else {
        compare = !(png->flags & critical_crc_ignore);
    }
    png->io_state = io_reading | io_chunk_crc;
    // The four CRC bytes are read even when they are not compared, since the stream must end up at
    // the next chunk header.
    png_read_data(png, crc_bytes, 4);
    return compare && png_get_uint_32(crc_bytes) != png->running_crc;
}

// Closes the current chunk: skips the given number of unread payload bytes, then checks the CRC.
// The result is 0 when the data may be used and 1 when the caller must drop it. It may be called
// once per chunk, because each call consumes four CRC bytes.
int png_crc_finish(png_struct* png, uint32_t skip) {
    const size_t istop = png->compression_buffer_size;
    while (skip > 0) {
        // Skipped bytes still go through the CRC, one buffer at a time. With an 8192-byte buffer,
        // a skip of 20000 is read as 8192, 8192 and 3616.
        const size_t n = skip < istop ? skip : istop;
        png_crc_read(png, png->compression_buffer, n);
        skip -= uint32_t(n);
    }
    if (!png_crc_error(png)) return 0;
    if (chunk_ancillary(png->chunk_type)) {
        // With the quiet flag the mismatch goes to the benign error handler and, if that returns,
        // the data is kept. Without it the chunk gets a warning and is discarded.
        if (png->flags & ancillary_crc_quiet) {
            png_chunk_benign_error(png, "CRC error");
            return 0;
        }
        png_chunk_warning(png, "CRC error");
        return 1;
    }
    if (png->flags & critical_crc_use) {
        png_chunk_warning(png, "CRC error");
        return 1;
    }
    png_chunk_benign_error(png, "CRC error");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Decompression of chunk payloads

size_t png_inflate(png_struct* png, const uint8_t* data, size_t size, uint8_t* output,
                   size_t output_size, size_t count_limit) {
    // Counts all inflated bytes, including those that do not fit into output. With a null output
    // the function is thus a pure size measurement, and a second call with a real buffer can be
    // checked against it.
    size_t count = 0;
    // zlib counts input in 32 bits; chunk data is at most 2^31 - 1 bytes.
    png->zstream.next_in = const_cast<Bytef*>(data);
    png->zstream.avail_in = uInt(size);
    for (;;) {
        // Output is always produced into compression_buffer and copied from there, so the data
        // argument must not point into that buffer.
        png->zstream.next_out = png->compression_buffer;
        png->zstream.avail_out = uInt(png->compression_buffer_size);
        const int ret = inflate(&png->zstream, Z_NO_FLUSH);
        const size_t avail = png->compression_buffer_size - png->zstream.avail_out;
        if ((ret == Z_OK || ret == Z_STREAM_END) && avail > 0) {
            if (output && output_size > count) {
                // Copies no more than the room left. With output_size 100, count 90 and 40 new
                // bytes, 10 are copied and count still grows to 130, which lets the caller notice
                // the mismatch.
                const size_t copy = output_size - count < avail ? output_size - count : avail;
                std::memcpy(output + count, png->compression_buffer, copy);
            }
            count += avail;
        }
        // Z_OK means the stream has not ended, so the loop goes on unless a limit was given and
        // reached. When the input ends early, the next inflate call makes no progress and returns
        // Z_BUF_ERROR, which leads to the failure path.
        if (ret == Z_OK && (count_limit == 0 || count < count_limit)) continue;
        // The reset clears zlib's message, so it is taken first.
        const char* msg = png->zstream.msg;
        // The stream is shared with other compressed chunks and the image data, so it is left
        // without input and reset on success as well as on failure.
        png->zstream.avail_in = 0;
        inflateReset(&png->zstream);
        // Z_OK gets here when the count limit was reached; the count is then a partial size that
        // is at least count_limit. Failure returns 0, the same value as an empty stream.
        if (ret == Z_STREAM_END || ret == Z_OK) return count;
        if (!msg) {
            if (ret == Z_BUF_ERROR) {
                msg = "Buffer error in compressed datastream";
            } else if (ret == Z_DATA_ERROR) {
                msg = "Data error in compressed datastream";
            } else {
                msg = "Incomplete compressed datastream";
            }
        }
        png_chunk_warning(png, msg);
        return 0;
    }
}

// Replaces chunk_data by the prefix followed by the inflated rest and a NUL. It inflates twice,
// first to learn the size and then into an exact block. On any failure chunk_data is cut back to
// the prefix and newlength equals prefix_size, which is how callers recognise it. Pointers into
// the old chunk_data must be fetched again afterwards.
void png_decompress_chunk(png_struct* png, int comp_type, size_t chunklength, size_t prefix_size,
                          size_t* newlength) {
    if (prefix_size > chunklength) {
        png_warning(png, "invalid chunklength");
        prefix_size = 0;
    } else if (comp_type != 0) {
        png_warning_parameters p;
        png_warning_parameter_signed(p, 1, number_format_u, comp_type);
        png_formatted_warning(png, p, "Unknown compression type @1");
    } else {
        // The count stops as soon as it reaches the limit: the chunk is dropped then anyway.
        const size_t limit = png->chunk_malloc_max;
        // One byte is kept back for the final NUL. With a limit of 1000 and a prefix of 10 the
        // count limit is 989; once inflation reaches it, 10 + 989 >= 999 holds below and the chunk
        // is rejected. A value of 0 means inflating without a limit.
        const size_t count_limit =
            limit > 1 && prefix_size < limit - 1 ? limit - 1 - prefix_size : 0;
        const size_t expanded = png_inflate(png, png->chunk_data + prefix_size,
                                            chunklength - prefix_size, nullptr, 0, count_limit);
        // The first two tests keep prefix_size + expanded, and the extra NUL byte, from exceeding
        // 32 bits. They come before the addition in the third test so that the sum cannot wrap.
        if (prefix_size >= 0xfffffffeu || expanded >= 0xfffffffeu - prefix_size ||
            (png->chunk_malloc_max != 0 && prefix_size + expanded >= png->chunk_malloc_max - 1)) {
            png_warning(png, "Exceeded size limit while expanding chunk");
        } else if (expanded > 0) {
            const size_t new_size = prefix_size + expanded;
            uint8_t* text = static_cast<uint8_t*>(png_malloc_warn(png, new_size + 1));
            if (!text) {
                png_warning(png, "Not enough memory to decompress chunk");
            } else {
                std::memcpy(text, png->chunk_data, prefix_size);
                const size_t again =
                    png_inflate(png, png->chunk_data + prefix_size, chunklength - prefix_size,
                                text + prefix_size, expanded);
                text[new_size] = 0;
                // Both passes read the same input, so the sizes must agree. The old block is freed
                // only after this check, because the second pass still reads from it.
                if (again == expanded) {
                    png_free(png, png->chunk_data);
                    png->chunk_data = text;
                    *newlength = new_size;
                    return;
                }
                png_warning(png, "png_inflate logic error");
                png_free(png, text);
            }
        }
    }
    // Keep the prefix only.
    uint8_t* text = static_cast<uint8_t*>(png_malloc_warn(png, prefix_size + 1));
    if (text) {
        if (prefix_size > 0) std::memcpy(text, png->chunk_data, prefix_size);
        png_free(png, png->chunk_data);
        png->chunk_data = text;
        text[prefix_size] = 0;
    }
    *newlength = prefix_size;
}

namespace {

// Replaces chunk_data by a fresh block of length + 1 bytes (the last one NUL).
uint8_t* alloc_chunk_data(png_struct* png, uint32_t length, bool may_fail) {
    png_free(png, png->chunk_data);
    // Cleared before the allocation, since png_malloc may leave through the error handler and
    // cleanup must not find the freed pointer. With may_fail set, the caller gets null and has to
    // skip the chunk itself.
    png->chunk_data = nullptr;
    uint8_t* p = static_cast<uint8_t*>(may_fail ? png_malloc_warn(png, size_t(length) + 1)
                                                : png_malloc(png, size_t(length) + 1));
    png->chunk_data = p;
    return p;
}

void free_chunk_data(png_struct* png) {
    png_free(png, png->chunk_data);
    png->chunk_data = nullptr;
}

void free_chunk_params(png_struct* png) {
    png_free(png, png->chunk_params);
    png->chunk_params = nullptr;
}

// Reads the chunk into chunk_data; true when the data may be used.
bool read_chunk_data(png_struct* png, uint32_t length) {
    // Needs the length + 1 byte block from alloc_chunk_data. After this call the payload and the
    // CRC are both consumed, so a handler that rejects the data later may free and warn but must
    // not call skip_with.
    png_crc_read(png, png->chunk_data, length);
    png->chunk_data[length] = 0;
    if (png_crc_finish(png, 0)) {
        free_chunk_data(png);
        return false;
    }
    return true;
}

// The chunk cache rule; true when the chunk was skipped.
bool cache_full(png_struct* png, uint32_t length, const char* message) {
    // The counter is one above the number of chunks that remain, apart from 0 for no limit and 1
    // for used up. Starting at 3, the first chunk lowers it to 2 and is kept, the second lowers it
    // to 1 and is skipped with a warning, and later ones are skipped silently.
    if (png->chunk_cache_max == 0) return false;
    if (png->chunk_cache_max == 1) {
        png_crc_finish(png, length);
        return true;
    }
    if (--png->chunk_cache_max == 1) {
        png_warning(png, message);
        png_crc_finish(png, length);
        return true;
    }
    return false;
}

// The before-IHDR and after-IDAT checks shared by most ancillary handlers; true to go on.
bool ancillary_position(png_struct* png, uint32_t length, const char* missing, const char* after) {
    // A missing IHDR is fatal because handlers interpret their data by colour type and channel
    // count. A chunk after IDAT merely costs a warning, and its payload and CRC are consumed here,
    // so the caller just returns.
    if (!(png->mode & seen_ihdr)) png_error(png, missing);
    if (png->mode & seen_idat) {
        png_warning(png, after);
        png_crc_finish(png, length);
        return false;
    }
    return true;
}

// Drops a whole chunk with a warning. It must be called before any payload byte is read, as it
// skips the full length. The constant false result lets a bool function end with a single return
// statement.
bool skip_with(png_struct* png, uint32_t length, const char* message) {
    png_warning(png, message);
    png_crc_finish(png, length);
    return false;
}

// A strlen bounded by the payload. Without a NUL it returns max, so callers can detect a missing
// terminator by comparing the offset of the next field with the length.
size_t text_length(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return n;
}

bool near_srgb(png_fixed_point v, png_fixed_point want) {
    // The unit is 1/100000, so the tolerance is 0.01: a white x of 0.3127 is stored as 31270 and
    // accepted from 30270 to 32270.
    return v >= want - 1000 && v <= want + 1000;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Critical chunks

void png_handle_IHDR(png_struct* png, png_info* info, uint32_t length) {
    if (png->mode & seen_ihdr) png_error(png, "Out of place IHDR");
    if (length != 13) png_error(png, "Invalid IHDR chunk");
    // Set before the contents are examined, so a second IHDR is refused whatever happens to this
    // one.
    png->mode |= seen_ihdr;
    uint8_t buf[13];
    png_crc_read(png, buf, 13);
    // The result is ignored: there is no image without a header, so its values are used unless the
    // CRC handling itself raises an error.
    png_crc_finish(png, 0);
    const uint32_t width = png_get_uint_31(png, buf);
    const uint32_t height = png_get_uint_31(png, buf + 4);
    const int bit_depth = buf[8];
    const int color_type = buf[9];
    const int compression_type = buf[10];
    const int filter_type = buf[11];
    const int interlace_type = buf[12];
    png->width = width;
    png->height = height;
    png->bit_depth = uint8_t(bit_depth);
    png->interlace_type = uint8_t(interlace_type);
    png->color_type = uint8_t(color_type);
    png->filter_type = uint8_t(filter_type);
    png->compression_type = uint8_t(compression_type);
    switch (color_type) {
        case color_type_gray_alpha:
            png->channels = 2;
            break;
        case color_type_rgb_alpha:
            png->channels = 4;
            break;
        case color_type_rgb:
            png->channels = 3;
            break;
        // Grayscale and palette images have one channel: a palette pixel is a single index, and
        // the three colours appear only after expansion.
        default:
            png->channels = 1;
            break;
    }
    // These describe pixels as stored in the file. An RGB image with 8 bits per channel gives 24,
    // and a width of 10 then makes rowbytes 30. Row unfiltering and buffer setup start from these
    // values.
    png->pixel_depth = uint8_t(png->bit_depth * png->channels);
    png->rowbytes = png_rowbytes(png->pixel_depth, width);
    png_set_IHDR(png, info, width, height, bit_depth, color_type, interlace_type, compression_type,
                 filter_type);
}

void png_handle_PLTE(png_struct* png, png_info* info, uint32_t length) {
    if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before PLTE");
    if (png->mode & seen_idat) {
        skip_with(png, length, "Invalid PLTE after IDAT");
        return;
    }
    if (png->mode & seen_plte) png_error(png, "Duplicate PLTE chunk");
    // Set before the chunk is judged usable, so a second PLTE is an error even when the first was
    // ignored for a grayscale image.
    png->mode |= seen_plte;
    if (!(png->color_type & color_mask_color)) {
        skip_with(png, length, "Ignoring PLTE chunk in grayscale PNG");
        return;
    }
    // 768 is 256 entries of 3 bytes, which also bounds the local palette array. The error is fatal
    // just for palette images; in RGB images the palette is merely a suggestion and can be
    // skipped.
    if (length > 768 || length % 3) {
        if (png->color_type == color_type_palette) png_error(png, "Invalid palette chunk");
        skip_with(png, length, "Invalid palette chunk");
        return;
    }
    png_color palette[256];
    const int num = int(length / 3);
    for (int i = 0; i < num; ++i) {
        uint8_t buf[3];
        png_crc_read(png, buf, 3);
        palette[i].red = buf[0];
        palette[i].green = buf[1];
        palette[i].blue = buf[2];
    }
    // Critical chunks use the data whatever the CRC says.
    png_crc_finish(png, 0);
    png_set_PLTE(png, info, palette, num);
    // A transparency table may not have more entries than the palette. If it was set before this
    // PLTE with 10 entries and the palette has 4, both copies of the count are cut to 4.
    if (png->color_type == color_type_palette && (info->valid & valid_tRNS)) {
        if (png->num_trans > uint16_t(num)) {
            png_warning(png, "Truncating incorrect tRNS chunk length");
            png->num_trans = uint16_t(num);
        }
        if (info->num_trans > uint16_t(num)) {
            png_warning(png, "Truncating incorrect info tRNS chunk length");
            info->num_trans = uint16_t(num);
        }
    }
}

void png_handle_IEND(png_struct* png, png_info*, uint32_t length) {
    if (!(png->mode & seen_ihdr) || !(png->mode & seen_idat)) png_error(png, "No image in file");
    png->mode |= after_idat | seen_iend;
    if (length != 0) png_warning(png, "Incorrect IEND chunk length");
    png_crc_finish(png, length);
}

// ---------------------------------------------------------------------------------------------
// Ancillary chunks with fixed layouts

void png_handle_gAMA(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before gAMA", "Invalid gAMA after IDAT"))
        return;
    if (png->mode & seen_plte) png_warning(png, "Out of place gAMA chunk");
    // A valid gAMA counts as a duplicate only without sRGB, because the sRGB handler fills in
    // gamma values too. When sRGB came first, the chunk is still read and compared with the sRGB
    // value.
    if ((info->valid & valid_gAMA) && !(info->valid & valid_sRGB)) {
        skip_with(png, length, "Duplicate gAMA chunk");
        return;
    }
    if (length != 4) {
        skip_with(png, length, "Incorrect gAMA chunk length");
        return;
    }
    uint8_t buf[4];
    png_crc_read(png, buf, 4);
    if (png_crc_finish(png, 0)) return;
    const uint32_t v = png_get_fixed_point(buf);
    // Zero would make the later reciprocal of gamma meaningless. The second test catches the
    // out-of-range marker of png_get_fixed_point.
    if (v == 0 || v > uint_31_max) {
        png_warning(png, "Ignoring gAMA chunk with out of range gamma");
        return;
    }
    const png_fixed_point gamma = png_fixed_point(v);
    // An image gamma of 1/2.2 is stored as 45455, so 45000 to 46000 counts as agreeing with sRGB.
    // A value outside that range is reported and dropped, and the sRGB values stay in force.
    if ((info->valid & valid_sRGB) && (gamma < 45000 || gamma > 46000)) {
        png_warning_parameters p;
        png_warning_parameter_signed(p, 1, number_format_fixed, gamma);
        png_formatted_warning(png, p, "Ignoring incorrect gAMA value @1 when sRGB is also present");
        return;
    }
    png->file_gamma = gamma;
    png_set_gAMA_fixed(png, info, gamma);
}

void png_handle_sBIT(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before sBIT", "Invalid sBIT after IDAT"))
        return;
    if (png->mode & seen_plte) png_warning(png, "Out of place sBIT chunk");
    if (info->valid & valid_sBIT) {
        skip_with(png, length, "Duplicate sBIT chunk");
        return;
    }
    // Palette images have one channel but carry three values here, since the significant bits
    // describe the palette's red, green and blue.
    const uint32_t truelen = png->color_type == color_type_palette ? 3 : png->channels;
    if (length != truelen || length > 4) {
        skip_with(png, length, "Incorrect sBIT chunk length");
        return;
    }
    // Zeroed because fewer than four bytes may be read: for RGB buf[3] stays 0 and for plain gray
    // buf[1] stays 0, so alpha gets 0 when there is no alpha channel.
    uint8_t buf[4] = {0, 0, 0, 0};
    png_crc_read(png, buf, truelen);
    if (png_crc_finish(png, 0)) return;
    if (png->color_type & color_mask_color) {
        png->significant_bits.red = buf[0];
        png->significant_bits.green = buf[1];
        png->significant_bits.blue = buf[2];
        png->significant_bits.alpha = buf[3];
    } else {
        png->significant_bits.gray = buf[0];
        // The gray value is copied to all three colours, so the figures remain usable after a
        // conversion from gray to RGB.
        png->significant_bits.red = buf[0];
        png->significant_bits.green = buf[0];
        png->significant_bits.blue = buf[0];
        png->significant_bits.alpha = buf[1];
    }
    png_set_sBIT(png, info, &png->significant_bits);
}

void png_handle_cHRM(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before cHRM", "Invalid cHRM after IDAT"))
        return;
    if (png->mode & seen_plte) png_warning(png, "Out of place cHRM chunk");
    if ((info->valid & valid_cHRM) && !(info->valid & valid_sRGB)) {
        skip_with(png, length, "Duplicate cHRM chunk");
        return;
    }
    if (length != 32) {
        skip_with(png, length, "Incorrect cHRM chunk length");
        return;
    }
    uint8_t buf[32];
    png_crc_read(png, buf, 32);
    if (png_crc_finish(png, 0)) return;
    png_xy xy;
    png_fixed_point v[8];
    for (int i = 0; i < 8; ++i) {
        // The eight values are x,y pairs in the order white, red, green, blue. If one of them has
        // its top bit set, the whole chunk is dropped before anything is stored.
        const uint32_t u = png_get_fixed_point(buf + 4 * i);
        if (u > uint_31_max) {
            png_warning(png, "Ignoring cHRM chunk with negative chromaticities");
            return;
        }
        v[i] = png_fixed_point(u);
    }
    xy.whitex = v[0];
    xy.whitey = v[1];
    xy.redx = v[2];
    xy.redy = v[3];
    xy.greenx = v[4];
    xy.greeny = v[5];
    xy.bluex = v[6];
    xy.bluey = v[7];
    // With sRGB present, this chunk is never stored: matching values return silently and others
    // are reported. The sRGB description wins in both cases.
    if (info->valid & valid_sRGB) {
        if (near_srgb(xy.whitex, 31270) && near_srgb(xy.whitey, 32900) &&
            near_srgb(xy.redx, 64000) && near_srgb(xy.redy, 33000) && near_srgb(xy.greenx, 30000) &&
            near_srgb(xy.greeny, 60000) && near_srgb(xy.bluex, 15000) &&
            near_srgb(xy.bluey, 6000)) {
            return;
        }
        png_warning_parameters p;
        for (int i = 0; i < 8; ++i)
            png_warning_parameter_signed(p, i + 1, number_format_fixed, v[i]);
        png_formatted_warning(png, p,
                              "Ignoring incorrect cHRM white(@1,@2) r(@3,@4)g(@5,@6)b(@7,@8) "
                              "when sRGB is also present");
        return;
    }
    // The coefficients for converting RGB to gray come from the file's primaries unless they have
    // already been fixed. Each is the luminance share of a primary scaled to 32768.
    if (!png->gray_coefficients_set) {
        png_XYZ XYZ;
        if (png_XYZ_from_xy_checked(png, &XYZ, xy)) {
            png_fixed_point r, g, b;
            if (!png_muldiv(&r, XYZ.redY, 32768, fp_1) || r < 0 || r > 32768 ||
                !png_muldiv(&g, XYZ.greenY, 32768, fp_1) || g < 0 || g > 32768 ||
                !png_muldiv(&b, XYZ.blueY, 32768, fp_1) || b < 0 || b > 32768 ||
                r + g + b > 32769) {
                png_error(png, "internal error handling cHRM->XYZ");
            }
            // The three shares are rounded separately, so their sum may be off by one. The largest
            // takes the correction, where it changes the ratio least: a sum of 32767 adds 1 and
            // 32769 subtracts 1. The sum must be exact since only red and green are stored and
            // blue is the remainder.
            const int add = r + g + b < 32768 ? 1 : r + g + b > 32768 ? -1 : 0;
            if (add != 0) {
                if (g >= r && g >= b) {
                    g += add;
                } else if (r >= b) {
                    r += add;
                } else {
                    b += add;
                }
            }
            if (r + g + b != 32768) png_error(png, "internal error handling cHRM coefficients");
            png->gray_red_coefficient = uint16_t(r);
            png->gray_green_coefficient = uint16_t(g);
        }
    }
    png_set_cHRM_fixed(png, info, xy.whitex, xy.whitey, xy.redx, xy.redy, xy.greenx, xy.greeny,
                       xy.bluex, xy.bluey);
}

void png_handle_sRGB(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before sRGB", "Invalid sRGB after IDAT"))
        return;
    if (png->mode & seen_plte) png_warning(png, "Out of place sRGB chunk");
    if (info->valid & valid_sRGB) {
        skip_with(png, length, "Duplicate sRGB chunk");
        return;
    }
    if (length != 1) {
        skip_with(png, length, "Incorrect sRGB chunk length");
        return;
    }
    uint8_t intent;
    png_crc_read(png, &intent, 1);
    if (png_crc_finish(png, 0)) return;
    if (intent > 3) {
        png_warning(png, "Unknown sRGB intent");
        return;
    }
    // Here sRGB arrives after gAMA or cHRM. Conflicting values cause just a warning, since the
    // call at the end sets gamma and chromaticities to go with sRGB.
    if ((info->valid & valid_gAMA) && (info->file_gamma < 45000 || info->file_gamma > 46000)) {
        png_warning_parameters p;
        png_warning_parameter_signed(p, 1, number_format_fixed, info->file_gamma);
        png_formatted_warning(png, p, "Ignoring incorrect gAMA value @1 when sRGB is also present");
    }
    if ((info->valid & valid_cHRM) &&
        !(near_srgb(info->white_x, 31270) && near_srgb(info->white_y, 32900) &&
          near_srgb(info->red_x, 64000) && near_srgb(info->red_y, 33000) &&
          near_srgb(info->green_x, 30000) && near_srgb(info->green_y, 60000) &&
          near_srgb(info->blue_x, 15000) && near_srgb(info->blue_y, 6000))) {
        png_warning(png, "Ignoring incorrect cHRM value when sRGB is also present");
    }
    png->srgb_seen = 1;
    if (!png->gray_coefficients_set) {
        // The sRGB luminance shares of red and green scaled to 32768: 0.2126 gives 6968 and 0.7152
        // gives 23434. The remaining 2366 belong to blue. Setting the flag stops a later cHRM from
        // recomputing them.
        png->gray_red_coefficient = 6968;
        png->gray_green_coefficient = 23434;
        png->gray_coefficients_set = 1;
    }
    png_set_sRGB_gAMA_and_cHRM(png, info, intent);
}

void png_handle_tRNS(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before tRNS", "Invalid tRNS after IDAT"))
        return;
    if (info->valid & valid_tRNS) {
        skip_with(png, length, "Duplicate tRNS chunk");
        return;
    }
    uint8_t readbuf[256];
    // The layout depends on the colour type: one 16-bit gray level, three 16-bit colour samples,
    // or one alpha byte for each palette entry. In the first two cases num_trans is 1 and just
    // says that a transparent colour exists.
    if (png->color_type == color_type_gray) {
        if (length != 2) {
            skip_with(png, length, "Incorrect tRNS chunk length");
            return;
        }
        png_crc_read(png, readbuf, 2);
        png->num_trans = 1;
        png->transparency_color.gray = png_get_uint_16(readbuf);
    } else if (png->color_type == color_type_rgb) {
        if (length != 6) {
            skip_with(png, length, "Incorrect tRNS chunk length");
            return;
        }
        png_crc_read(png, readbuf, 6);
        png->num_trans = 1;
        png->transparency_color.red = png_get_uint_16(readbuf);
        png->transparency_color.green = png_get_uint_16(readbuf + 2);
        png->transparency_color.blue = png_get_uint_16(readbuf + 4);
    } else if (png->color_type == color_type_palette) {
        if (!(png->mode & seen_plte)) png_warning(png, "Missing PLTE before tRNS");
        // The first test protects readbuf and the second keeps the table within the palette. A
        // table shorter than the palette is allowed.
        if (length > 256 || length > png->num_palette) {
            skip_with(png, length, "Incorrect tRNS chunk length");
            return;
        }
        if (length == 0) {
            skip_with(png, length, "Zero length tRNS chunk");
            return;
        }
        png_crc_read(png, readbuf, length);
        png->num_trans = uint16_t(length);
    } else {
        skip_with(png, length, "tRNS chunk not allowed with alpha channel");
        return;
    }
    if (png_crc_finish(png, 0)) {
        // num_trans was set before the CRC was known. It has to go back to 0, because
        // png_read_start_row and the transformations take a nonzero count as meaning there is
        // transparency.
        png->num_trans = 0;
        return;
    }
    png_set_tRNS(png, info, readbuf, png->num_trans, &png->transparency_color);
}

void png_handle_bKGD(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before bKGD", "Invalid bKGD after IDAT"))
        return;
    if (png->color_type == color_type_palette && !(png->mode & seen_plte)) {
        skip_with(png, length, "Missing PLTE before bKGD");
        return;
    }
    if (info->valid & valid_bKGD) {
        skip_with(png, length, "Duplicate bKGD chunk");
        return;
    }
    // One palette index, three 16-bit colours or one 16-bit gray level. Alpha types share the
    // sizes of their opaque forms, as the background itself has no alpha.
    const uint32_t truelen = png->color_type == color_type_palette  ? 1
                             : (png->color_type & color_mask_color) ? 6
                                                                    : 2;
    if (length != truelen) {
        skip_with(png, length, "Incorrect bKGD chunk length");
        return;
    }
    uint8_t buf[6];
    png_crc_read(png, buf, truelen);
    if (png_crc_finish(png, 0)) return;
    png_color16 background{};
    if (png->color_type == color_type_palette) {
        background.index = buf[0];
        if (info->num_palette) {
            // The index is checked before the palette is read. An index of 16 in a 16-entry
            // palette is one too many and drops the chunk.
            if (buf[0] >= info->num_palette) {
                png_warning(png, "Incorrect bKGD chunk index value");
                return;
            }
            background.red = png->palette[buf[0]].red;
            background.green = png->palette[buf[0]].green;
            background.blue = png->palette[buf[0]].blue;
        }
    } else if (png->color_type & color_mask_color) {
        background.red = png_get_uint_16(buf);
        background.green = png_get_uint_16(buf + 2);
        background.blue = png_get_uint_16(buf + 4);
    } else {
        background.gray = png_get_uint_16(buf);
        // The gray level is repeated in the colour fields, so the background also works after
        // conversion from gray to RGB.
        background.red = background.green = background.blue = background.gray;
    }
    png_set_bKGD(png, info, &background);
}

void png_handle_hIST(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before hIST", "Invalid hIST after IDAT"))
        return;
    if (!(png->mode & seen_plte)) {
        skip_with(png, length, "Missing PLTE before hIST");
        return;
    }
    if (info->valid & valid_hIST) {
        skip_with(png, length, "Duplicate hIST chunk");
        return;
    }
    // One 16-bit count for each palette entry, so a 16-entry palette needs 32 bytes. The limit of
    // 512 matches the 256 elements of hist.
    if (length > 512 || length != 2u * png->num_palette) {
        skip_with(png, length, "Incorrect hIST chunk length");
        return;
    }
    uint16_t hist[256];
    for (unsigned i = 0; i < png->num_palette; ++i) {
        uint8_t buf[2];
        png_crc_read(png, buf, 2);
        // The entries are read one by one, and the CRC check after the loop decides whether they
        // are stored.
        hist[i] = png_get_uint_16(buf);
    }
    if (png_crc_finish(png, 0)) return;
    png_set_hIST(png, info, hist);
}

namespace {

// The 9-byte chunks pHYs and oFFs: position, duplicate and length rules, then the data.
bool read_nine(png_struct* png, png_info* info, uint32_t length, uint32_t bit, const char* missing,
               const char* after, const char* duplicate, const char* incorrect, uint8_t* buf) {
    // When this returns false the chunk has been consumed completely and the caller has nothing
    // left to do. buf holds valid data only after true.
    if (!ancillary_position(png, length, missing, after)) return false;
    if (info->valid & bit) return skip_with(png, length, duplicate);
    if (length != 9) return skip_with(png, length, incorrect);
    png_crc_read(png, buf, 9);
    return !png_crc_finish(png, 0);
}

}  // namespace

void png_handle_pHYs(png_struct* png, png_info* info, uint32_t length) {
    uint8_t buf[9];
    if (read_nine(png, info, length, valid_pHYs, "Missing IHDR before pHYs",
                  "Invalid pHYs after IDAT", "Duplicate pHYs chunk", "Incorrect pHYs chunk length",
                  buf)) {
        png_set_pHYs(png, info, png_get_uint_32(buf), png_get_uint_32(buf + 4), buf[8]);
    }
}

void png_handle_oFFs(png_struct* png, png_info* info, uint32_t length) {
    uint8_t buf[9];
    if (read_nine(png, info, length, valid_oFFs, "Missing IHDR before oFFs",
                  "Invalid oFFs after IDAT", "Duplicate oFFs chunk", "Incorrect oFFs chunk length",
                  buf)) {
        // Offsets may be negative, so they are read as signed. pHYs uses the same layout with
        // unsigned values.
        png_set_oFFs(png, info, png_get_int_32(buf), png_get_int_32(buf + 4), buf[8]);
    }
}

void png_handle_tIME(png_struct* png, png_info* info, uint32_t length) {
    if (!(png->mode & seen_ihdr)) png_error(png, "Out of place tIME chunk");
    if (info->valid & valid_tIME) {
        skip_with(png, length, "Duplicate tIME chunk");
        return;
    }
    // tIME is allowed after the image data. Its arrival there shows that the run of IDAT chunks is
    // over, which is recorded in the mode.
    if (png->mode & seen_idat) png->mode |= after_idat;
    if (length != 7) {
        skip_with(png, length, "Incorrect tIME chunk length");
        return;
    }
    uint8_t buf[7];
    png_crc_read(png, buf, 7);
    if (png_crc_finish(png, 0)) return;
    png_time t;
    t.year = png_get_uint_16(buf);
    t.month = buf[2];
    t.day = buf[3];
    t.hour = buf[4];
    t.minute = buf[5];
    t.second = buf[6];
    png_set_tIME(png, info, &t);
}

// ---------------------------------------------------------------------------------------------
// Ancillary chunks with texts and compressed parts

void png_handle_iCCP(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before iCCP", "Invalid iCCP after IDAT"))
        return;
    if (png->mode & seen_plte) png_warning(png, "Out of place iCCP chunk");
    if ((png->mode & seen_iccp) || (info->valid & (valid_iCCP | valid_sRGB))) {
        skip_with(png, length, "Duplicate iCCP chunk");
        return;
    }
    // Recorded before the profile is checked, so a second iCCP is skipped even if this one turns
    // out to be unusable. An earlier sRGB chunk also blocks the profile.
    png->mode |= seen_iccp;
    alloc_chunk_data(png, length, false);
    if (!read_chunk_data(png, length)) return;
    const uint8_t* data = png->chunk_data;
    const size_t name_len = text_length(data, length);
    // name, NUL, compression byte and at least one byte of profile
    if (size_t(length) < name_len + 3) {
        free_chunk_data(png);
        png_warning(png, "Malformed iCCP chunk");
        return;
    }
    if (data[name_len + 1] != 0)
        png_warning(png, "Ignoring nonzero compression type in iCCP chunk");
    // The prefix is the name, its NUL and the compression byte. For the name "icc" it is 5 bytes,
    // and the compressed profile begins at offset 5.
    const size_t prefix = name_len + 2;
    size_t data_length = 0;
    png_decompress_chunk(png, 0, length, prefix, &data_length);
    // After a failed decompression data_length equals prefix, so this becomes 0 and the test below
    // rejects the chunk. It cannot go negative, because the prefix was checked against the chunk
    // length above.
    const size_t profile_length = data_length - prefix;
    if (profile_length < 4) {
        free_chunk_data(png);
        png_warning(png, "Profile size field missing from iCCP chunk");
        return;
    }
    // Taken from png->chunk_data again, because decompression has replaced the block that data
    // points to.
    const uint8_t* profile = png->chunk_data + prefix;
    const uint32_t declared = png_get_uint_32(profile);
    // An ICC profile starts with its own size. A profile shorter than it claims is refused; a
    // longer one is accepted, but only the declared number of bytes is passed on.
    if (profile_length < declared) {
        png_warning_parameters p;
        png_warning_parameter_unsigned(p, 1, number_format_u, declared);
        png_warning_parameter_unsigned(p, 2, number_format_u, uint32_t(profile_length));
        free_chunk_data(png);
        png_formatted_warning(png, p,
                              "Ignoring iCCP chunk with declared size = @1 and actual length = @2");
        return;
    }
    png_set_iCCP(png, info, reinterpret_cast<const char*>(png->chunk_data), 0, profile, declared);
    free_chunk_data(png);
}

void png_handle_sPLT(png_struct* png, png_info* info, uint32_t length) {
    // This comes before the position check, so the chunk uses up a cache slot even if it is then
    // refused for coming after IDAT.
    if (cache_full(png, length, "No space in chunk cache for sPLT")) return;
    if (!ancillary_position(png, length, "Missing IHDR before sPLT", "Invalid sPLT after IDAT"))
        return;
    alloc_chunk_data(png, length, false);
    if (!read_chunk_data(png, length)) return;
    const uint8_t* data = png->chunk_data;
    const size_t name_len = text_length(data, length);
    if (size_t(length) < name_len + 3) {
        free_chunk_data(png);
        png_warning(png, "malformed sPLT chunk");
        return;
    }
    const uint8_t depth = data[name_len + 1];
    // With 8-bit samples an entry has 4 single bytes and a 16-bit frequency, 6 bytes in all. Any
    // other depth value is read as five 16-bit fields, 10 bytes.
    const size_t entry_size = depth == 8 ? 6 : 10;
    // Skips the name, its NUL and the depth byte. With a 3-byte name and a length of 17, 12 bytes
    // remain: two entries at depth 8, while depth 16 fails the remainder test.
    const size_t remaining = size_t(length) - (name_len + 2);
    if (remaining % entry_size) {
        free_chunk_data(png);
        png_warning(png, "sPLT chunk has bad length");
        return;
    }
    const size_t count = remaining / entry_size;
    if (count > 429496729u) {
        free_chunk_data(png);
        png_warning(png, "sPLT chunk too long");
        return;
    }
    png_splt_entry* entries =
        static_cast<png_splt_entry*>(png_malloc_warn(png, count * sizeof(png_splt_entry)));
    if (!entries && count) {
        free_chunk_data(png);
        png_warning(png, "sPLT chunk requires too much memory");
        return;
    }
    const uint8_t* p = data + name_len + 2;
    for (size_t i = 0; i < count; ++i) {
        png_splt_entry& e = entries[i];
        if (depth == 8) {
            e.red = p[0];
            e.green = p[1];
            e.blue = p[2];
            e.alpha = p[3];
            e.frequency = png_get_uint_16(p + 4);
            p += 6;
        } else {
            e.red = png_get_uint_16(p);
            e.green = png_get_uint_16(p + 2);
            e.blue = png_get_uint_16(p + 4);
            e.alpha = png_get_uint_16(p + 6);
            e.frequency = png_get_uint_16(p + 8);
            p += 10;
        }
    }
    png_splt palette;
    // The name points into chunk_data and the entries into a temporary block. Both are freed right
    // after png_set_sPLT, so nothing may hold on to these pointers.
    palette.name = reinterpret_cast<char*>(png->chunk_data);
    palette.depth = depth;
    palette.entries = entries;
    palette.nentries = int32_t(count);
    png_set_sPLT(png, info, &palette, 1);
    png_free(png, entries);
    free_chunk_data(png);
}

void png_handle_pCAL(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before pCAL", "Invalid pCAL after IDAT"))
        return;
    if (info->valid & valid_pCAL) {
        skip_with(png, length, "Duplicate pCAL chunk");
        return;
    }
    if (!alloc_chunk_data(png, length, true)) {
        skip_with(png, length, "No memory for pCAL purpose");
        return;
    }
    if (!read_chunk_data(png, length)) return;
    char* data = reinterpret_cast<char*>(png->chunk_data);
    const size_t purpose_len = text_length(png->chunk_data, length);
    // purpose NUL, X0, X1, type, nparams, at least an empty units text
    if (size_t(length) < purpose_len + 1 + 12) {
        free_chunk_data(png);
        png_warning(png, "Invalid pCAL data");
        return;
    }
    const uint8_t* buf = png->chunk_data + purpose_len + 1;
    const int32_t X0 = png_get_int_32(buf);
    const int32_t X1 = png_get_int_32(buf + 4);
    const int type = buf[8];
    const int nparams = buf[9];
    // 11 is the NUL after the purpose plus the 10 bytes of fixed fields. With a 4-byte purpose, X0
    // starts at offset 5 and units at 15.
    char* units = data + purpose_len + 11;
    if ((type == 0 && nparams != 2) || (type == 1 && nparams != 3) || (type == 2 && nparams != 3) ||
        (type == 3 && nparams != 4)) {
        free_chunk_data(png);
        png_warning(png, "Invalid pCAL parameters for equation type");
        return;
    }
    if (type > 3) png_warning(png, "Unrecognized equation type for pCAL chunk");
    const char* end = data + length;
    const char* p = units;
    while (p < end && *p) ++p;
    png_free(png, png->chunk_params);
    // The array is kept in png rather than in a local, so it can still be freed if png_set_pCAL
    // leaves through the error handler. The line above releases one left over from such an exit.
    png->chunk_params = static_cast<char**>(png_malloc_warn(png, size_t(nparams) * sizeof(char*)));
    char** const params = png->chunk_params;
    // With no parameters a null result is fine, since the loop below does not run and no element
    // is touched.
    if (!params && nparams) {
        free_chunk_data(png);
        png_warning(png, "No memory for pCAL params");
        return;
    }
    for (int i = 0; i < nparams; ++i) {
        ++p;  // past the previous NUL; the NUL after the data may end the last one
        // p may equal end: it then points to the NUL added after the payload and stands for an
        // empty last parameter. Going past that means the chunk holds fewer strings than nparams
        // says.
        if (p > end) {
            free_chunk_data(png);
            free_chunk_params(png);
            png_warning(png, "Invalid pCAL data");
            return;
        }
        params[i] = const_cast<char*>(p);
        while (p < end && *p) ++p;
    }
    // png_set_pCAL raises an error for an equation type or a parameter it refuses.
    png_set_pCAL(png, info, data, X0, X1, type, nparams, units, params);
    free_chunk_data(png);
    free_chunk_params(png);
}

void png_handle_sCAL(png_struct* png, png_info* info, uint32_t length) {
    if (!ancillary_position(png, length, "Missing IHDR before sCAL", "Invalid sCAL after IDAT"))
        return;
    if (info->valid & valid_sCAL) {
        skip_with(png, length, "Duplicate sCAL chunk");
        return;
    }
    if (length < 4) {
        skip_with(png, length, "sCAL chunk too short");
        return;
    }
    if (!alloc_chunk_data(png, length, true)) {
        skip_with(png, length, "Out of memory while processing sCAL chunk");
        return;
    }
    if (!read_chunk_data(png, length)) return;
    const char* data = reinterpret_cast<const char*>(png->chunk_data);
    const char* message = nullptr;
    if (data[0] != 1 && data[0] != 2) {
        message = "Invalid sCAL ignored: invalid unit";
    } else {
        int state = 0;
        size_t i = 1;
        // The parser starts after the unit byte and moves i to where the number stops. For unit,
        // "0.5", NUL, "2" the length is 6: the width ends at i = 4, which must be a NUL inside the
        // payload.
        if (!png_check_fp_number(data, length, &state, &i) || i >= length || data[i] != 0) {
            // The state collects what was seen in the number. Exactly nonzero and not negative has
            // to hold, so "0.0" and "-1" are refused though they are well-formed.
            message = "Invalid sCAL chunk ignored: bad width format";
        } else if ((state & (fp_nonzero | fp_negative)) != fp_nonzero) {
            message = "Invalid sCAL chunk ignored: non-positive width";
        } else {
            // Steps over the NUL to the first character of the height, which is offset 5 in the
            // example. The height has no terminator in the file, so it must run exactly to length;
            // the NUL from read_chunk_data ends it as a C string.
            const size_t heighti = ++i;
            state = 0;
            if (!png_check_fp_number(data, length, &state, &i) || i != length) {
                message = "Invalid sCAL chunk ignored: bad height format";
            } else if ((state & (fp_nonzero | fp_negative)) != fp_nonzero) {
                message = "Invalid sCAL chunk ignored: non-positive height";
            } else {
                png_set_sCAL_s(png, info, data[0], data + 1, data + heighti);
            }
        }
    }
    // Freed before the warning is issued, so the buffer is already released should the warning
    // function not return. The message is a string literal and does not depend on the data.
    free_chunk_data(png);
    if (message) png_warning(png, message);
}

void png_handle_tEXt(png_struct* png, png_info* info, uint32_t length) {
    if (cache_full(png, length, "No space in chunk cache for tEXt")) return;
    if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before tEXt");
    if (png->mode & seen_idat) png->mode |= after_idat;
    if (!alloc_chunk_data(png, length, true)) {
        skip_with(png, length, "No memory to process text chunk");
        return;
    }
    if (!read_chunk_data(png, length)) return;
    char* key = reinterpret_cast<char*>(png->chunk_data);
    const size_t key_len = text_length(png->chunk_data, length);
    png_text text{};
    text.compression = -1;
    text.key = key;
    // For "Title", NUL, "Hi" the length is 8 and the text starts at offset 6. Without a NUL the
    // whole payload is the keyword, and text points to the added terminator, giving an empty
    // string.
    text.text = key + (key_len < length ? key_len + 1 : key_len);
    const int failed = png_set_text_2(png, info, &text, 1);
    free_chunk_data(png);
    if (failed) png_warning(png, "Insufficient memory to process text chunk");
}

void png_handle_zTXt(png_struct* png, png_info* info, uint32_t length) {
    if (cache_full(png, length, "No space in chunk cache for zTXt")) return;
    if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before zTXt");
    if (png->mode & seen_idat) png->mode |= after_idat;
    if (!alloc_chunk_data(png, length, true)) {
        skip_with(png, length, "Out of memory processing zTXt chunk");
        return;
    }
    if (!read_chunk_data(png, length)) return;
    const size_t key_len = text_length(png->chunk_data, length);
    // Requires the keyword's NUL, the compression byte and at least one compressed byte. A keyword
    // without a NUL fails too, as key_len then equals length.
    if (size_t(length) < key_len + 3) {
        free_chunk_data(png);
        png_warning(png, "Truncated zTXt chunk");
        return;
    }
    int comp_type = png->chunk_data[key_len + 1];
    if (comp_type != 0) {
        png_warning(png, "Unknown compression type in zTXt chunk");
        // An unknown method gets a warning but is still tried as deflate, the one method
        // png_decompress_chunk handles.
        comp_type = 0;
    }
    const size_t prefix = key_len + 2;
    size_t data_len = 0;
    png_decompress_chunk(png, comp_type, length, prefix, &data_len);
    png_text text{};
    text.compression = 0;
    // key is read from png only now, because decompression may have moved the data. If
    // decompression failed, the prefix is still followed by a NUL, so the keyword is stored with
    // an empty text.
    text.key = reinterpret_cast<char*>(png->chunk_data);
    text.text = text.key + prefix;
    const int failed = png_set_text_2(png, info, &text, 1);
    free_chunk_data(png);
    if (failed) png_error(png, "Insufficient memory to store zTXt chunk");
}

void png_handle_iTXt(png_struct* png, png_info* info, uint32_t length) {
    if (cache_full(png, length, "No space in chunk cache for iTXt")) return;
    if (!(png->mode & seen_ihdr)) png_error(png, "Missing IHDR before iTXt");
    if (png->mode & seen_idat) png->mode |= after_idat;
    if (!alloc_chunk_data(png, length, true)) {
        skip_with(png, length, "No memory to process iTXt chunk");
        return;
    }
    if (!read_chunk_data(png, length)) return;
    char* data = reinterpret_cast<char*>(png->chunk_data);
    const size_t key_len = text_length(png->chunk_data, length);
    auto fail = [png](const char* message) {
        free_chunk_data(png);
        png_warning(png, message);
    };
    // The minimum is the keyword, its NUL, the two compression bytes and the NULs after the two
    // language fields. This also guarantees that length - lang below does not wrap.
    if (size_t(length) < key_len + 5) {
        fail("Truncated iTXt chunk");
        return;
    }
    const int comp_flag = png->chunk_data[key_len + 1];
    const int comp_type = png->chunk_data[key_len + 2];
    if (comp_flag != 0 && comp_flag != 1) {
        fail("invalid iTXt compression flag");
        return;
    }
    if (comp_flag == 1 && comp_type != 0) {
        fail("unknown iTXt compression type");
        return;
    }
    // For keyword "Title", language "en" and translated keyword "Titel", lang is 8, lang_key is 11
    // and prefix is 17. Every offset is checked against length before it is used.
    const size_t lang = key_len + 3;
    const size_t lang_len = text_length(png->chunk_data + lang, length - lang);
    const size_t lang_key = lang + lang_len + 1;
    if (lang_key >= length) {
        fail("Truncated iTXt chunk");
        return;
    }
    const size_t lang_key_len = text_length(png->chunk_data + lang_key, length - lang_key);
    const size_t prefix = lang_key + lang_key_len + 1;
    // At least one byte must follow the last NUL, so an empty text is refused. The same test
    // catches a translated keyword without a terminator.
    if (prefix >= length) {
        fail("Malformed iTXt chunk");
        return;
    }
    size_t data_len = 0;
    if (comp_flag == 1) {
        png_decompress_chunk(png, comp_type, length, prefix, &data_len);
        // The offsets stay valid since the prefix is copied unchanged, but the base address may
        // have changed.
        data = reinterpret_cast<char*>(png->chunk_data);
    }
    png_text text{};
    // Gives 1 for uncompressed and 2 for compressed international text, distinct from the -1 and 0
    // used by tEXt and zTXt.
    text.compression = comp_flag + 1;
    text.key = data;
    text.lang = data + lang;
    text.lang_key = data + lang_key;
    text.text = data + prefix;
    const int failed = png_set_text_2(png, info, &text, 1);
    free_chunk_data(png);
    if (failed) png_error(png, "Insufficient memory to store iTXt chunk");
}

void png_handle_unknown(png_struct* png, png_info* info, uint32_t length) {
    if (cache_full(png, length, "No space in chunk cache for unknown chunk")) return;
    if ((png->mode & seen_idat) && png->chunk_type != chunk_IDAT) png->mode |= after_idat;
    const int keep = png_chunk_unknown_handling(png, png->chunk_type);
    const bool critical = !chunk_ancillary(png->chunk_type);
    // A critical chunk the reader does not understand stops decoding, unless the caller asked to
    // keep it or installed a callback that may still accept it.
    if (critical && keep != keep_always && !png->read_user_chunk_fn) {
        png_chunk_error(png, "unknown critical chunk");
    }
    if (!(png->flags & keep_all_unknown) && !png->read_user_chunk_fn) {
        png_crc_finish(png, length);
        return;
    }
    png_unknown_chunk& chunk = png->unknown_chunk;
    // Splits the 32-bit type into its letters, highest byte first, so chunk.name reads as a normal
    // C string.
    for (int i = 0; i < 4; ++i) chunk.name[i] = uint8_t(png->chunk_type >> (24 - 8 * i));
    chunk.name[4] = 0;
    chunk.size = length;
    chunk.location = 0;
    // A block can be left over from an earlier chunk whose callback or error path did not return
    // here, so it is released before being replaced.
    png_free(png, chunk.data);
    chunk.data = nullptr;
    if (length) {
        chunk.data = static_cast<uint8_t*>(png_malloc(png, length));
        png_crc_read(png, chunk.data, length);
    }
    if (png->read_user_chunk_fn) {
        // The callback's result has three cases: negative is an error, zero means not handled so
        // the chunk is stored as unknown, and positive means handled, with nothing stored.
        const int ret = png->read_user_chunk_fn(png, &chunk);
        if (ret < 0) png_chunk_error(png, "error in user chunk");
        if (ret == 0) {
            if (critical && keep != keep_always) png_chunk_error(png, "unknown critical chunk");
            png_set_unknown_chunks(png, info, &chunk, 1);
        }
    } else {
        png_set_unknown_chunks(png, info, &chunk, 1);
    }
    png_free(png, chunk.data);
    chunk.data = nullptr;
    png_crc_finish(png, 0);
}

// Dispatches by chunk_type, so png_read_chunk_header must have run first and no payload may have
// been read. IHDR, IDAT and IEND have no case here and would go to png_handle_unknown; the caller
// has to deal with them beforehand.
void png_handle_known_chunk(png_struct* png, png_info* info, uint32_t length) {
    switch (png->chunk_type) {
        case chunk_PLTE:
            png_handle_PLTE(png, info, length);
            break;
        case chunk_bKGD:
            png_handle_bKGD(png, info, length);
            break;
        case chunk_cHRM:
            png_handle_cHRM(png, info, length);
            break;
        case chunk_gAMA:
            png_handle_gAMA(png, info, length);
            break;
        case chunk_hIST:
            png_handle_hIST(png, info, length);
            break;
        case chunk_oFFs:
            png_handle_oFFs(png, info, length);
            break;
        case chunk_pCAL:
            png_handle_pCAL(png, info, length);
            break;
        case chunk_sCAL:
            png_handle_sCAL(png, info, length);
            break;
        case chunk_pHYs:
            png_handle_pHYs(png, info, length);
            break;
        case chunk_sBIT:
            png_handle_sBIT(png, info, length);
            break;
        case chunk_sRGB:
            png_handle_sRGB(png, info, length);
            break;
        case chunk_iCCP:
            png_handle_iCCP(png, info, length);
            break;
        case chunk_sPLT:
            png_handle_sPLT(png, info, length);
            break;
        case chunk_tEXt:
            png_handle_tEXt(png, info, length);
            break;
        case chunk_tIME:
            png_handle_tIME(png, info, length);
            break;
        case chunk_tRNS:
            png_handle_tRNS(png, info, length);
            break;
        case chunk_zTXt:
            png_handle_zTXt(png, info, length);
            break;
        case chunk_iTXt:
            png_handle_iTXt(png, info, length);
            break;
        default:
            png_handle_unknown(png, info, length);
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Row buffers

void png_read_start_row(png_struct* png) {
    // Discards leftover input, so the first row read fetches data from the current IDAT chunk.
    png->zstream.avail_in = 0;
    png_init_read_transformations(png);
    if (png->interlace_type && png->current_pass > 6) {
        // Set up again after the last pass: there are no rows left.
        png->pass_rows = 0;
        png->pass_width = 0;
    } else if (png->interlace_type) {
        // With transform_interlace the caller goes through all image rows in every pass. Otherwise
        // it sees just the rows of pass 0, one in eight rounded up: a height of 10 gives 2.
        png->pass_rows =
            (png->transforms & transform_interlace) ? png->height : (png->height + 7) / 8;
        const unsigned pass = png->current_pass;
        // Number of pixels of this pass in a row, rounded up. For pass 1, width 5 gives (5 + 7 -
        // 4) / 8 = 1 and width 4 gives 0. The 64-bit sum avoids wrapping for widths near the upper
        // limit.
        png->pass_width =
            uint32_t((uint64_t(png->width) + png_pass_inc[pass] - 1 - png_pass_start[pass]) /
                     png_pass_inc[pass]);
    } else {
        png->pass_rows = png->height;
        png->pass_width = png->width;
    }

    // The widest pixel any transformation step can produce.
    unsigned max_depth = png->pixel_depth;
    // Read after png_init_read_transformations, which may adjust the flags. The following steps
    // are cumulative and their order matters: 4-bit gray with tRNS, expand and gray to RGB goes 4,
    // 8, 16, 32.
    const uint32_t t = png->transforms;
    if ((t & transform_packing) && png->bit_depth < 8) max_depth = 8;
    if (t & transform_expand) {
        if (png->color_type == color_type_palette) {
            max_depth = png->num_trans ? 32 : 24;
        } else if (png->color_type == color_type_gray) {
            if (max_depth < 8) max_depth = 8;
            if (png->num_trans) max_depth *= 2;
        } else if (png->color_type == color_type_rgb) {
            // The transparent colour becomes an alpha channel, so three channels turn into four:
            // 24 becomes 32 and 48 becomes 64.
            if (png->num_trans) max_depth = max_depth * 4 / 3;
        }
    }
    if (t & transform_expand_16) {
        if (!(t & transform_expand)) {
            // Expanding to 16 bits builds on samples that were already expanded to 8, so the flag
            // is dropped when the basic expansion is off.
            png->transforms &= ~transform_expand_16;
        } else if (png->bit_depth < 16) {
            max_depth *= 2;
        }
    }
    if (t & transform_filler) {
        if (png->color_type == color_type_gray) {
            max_depth = max_depth <= 8 ? 16 : 32;
        } else if (png->color_type == color_type_rgb || png->color_type == color_type_palette) {
            max_depth = max_depth <= 32 ? 32 : 64;
        }
    }
    if (t & transform_gray_to_rgb) {
        if ((png->num_trans && (t & transform_expand)) || (t & transform_filler) ||
            png->color_type == color_type_gray_alpha) {
            max_depth = max_depth <= 16 ? 32 : 64;
        } else if (max_depth <= 8) {
            max_depth = png->color_type == color_type_rgb_alpha ? 32 : 24;
        } else {
            max_depth = png->color_type == color_type_rgb_alpha ? 64 : 48;
        }
    }
    if (t & transform_user) {
        const unsigned user = unsigned(png->user_transform_depth) * png->user_transform_channels;
        if (user > max_depth) max_depth = user;
    }
    png->max_pixel_depth = max_depth;
    // Zero means no row has been processed yet. The first row sets the value in png_process_row,
    // and later rows are compared with it.
    png->final_pixel_depth = 0;

    // Whole rows at the widest depth, rounded up to 8 pixels, plus the filter byte and one
    // spare pixel; 31 bytes before the filter byte and 17 after the row.
    size_t bytes;
    // Deinterlacing widens a pass row in place to a multiple of the pass step. An image 10 pixels
    // wide has 2 pixels in pass 0, which spread to 16, so the buffer needs room for 16.
    const size_t w8 = (size_t(png->width) + 7) & ~size_t(7);
    // At width 10 and depth 24 this gives 16 * 24 / 8 = 48 row bytes, plus 1 filter byte, 3 for
    // the spare pixel and 48 of margin: 100 in all. The checked operations matter where size_t has
    // 32 bits.
    if (!suite::checked_mul(w8, size_t(max_depth), &bytes) ||
        !suite::checked_add(bytes / 8, size_t(1) + (max_depth + 7) / 8 + 48, &bytes)) {
        png_error(png, "Row has too many bytes to allocate in memory");
    }
    if (bytes > png->row_allocation_size) {
        png_free(png, png->row_allocation);
        png_free(png, png->previous_row_allocation);
        // All pointers and the size are cleared before the new allocations. If one of them raises
        // an error, cleanup then finds no freed pointer and a later call does not trust the old
        // size.
        png->row_allocation = nullptr;
        png->previous_row_allocation = nullptr;
        png->row_allocation_size = 0;
        png->row_buffer = nullptr;
        png->previous_row = nullptr;
        png->row_allocation = static_cast<uint8_t*>(png->interlace_type ? png_calloc(png, bytes)
                                                                        : png_malloc(png, bytes));
        png->previous_row_allocation = static_cast<uint8_t*>(png_malloc(png, bytes));
        // The filter byte lies at offset 31, so the pixels begin at offset 32 of the block. The
        // pointers to free are the two allocation fields, not row_buffer and previous_row.
        png->row_buffer = png->row_allocation + 31;
        png->previous_row = png->previous_row_allocation + 31;
        png->row_allocation_size = bytes;
    }
    // The filters treat the row above the first one as zeros, so the previous row has to start out
    // cleared, including its filter byte position.
    std::memset(png->previous_row, 0, png->rowbytes + 1);
    png->flags |= rows_started;
}

namespace {

// Refills the inflate input from the IDAT chunks, moving to the next IDAT when the current
// one is used up.
void next_idat_input(png_struct* png) {
    // A loop because an IDAT chunk may be empty. Each turn checks the CRC of the finished chunk
    // and opens the next one; any other chunk type at this point means the image data ended too
    // soon.
    while (png->idat_remaining == 0) {
        png_crc_finish(png, 0);
        png->idat_remaining = png_read_chunk_header(png);
        if (png->chunk_type != chunk_IDAT) png_error(png, "Not enough image data");
    }
    size_t take = png->compression_buffer_size;
    if (take > png->idat_remaining) take = png->idat_remaining;
    // IDAT input waits in compression_buffer, which png_inflate also uses for output and
    // png_crc_finish for skipping. Neither may overwrite it while avail_in is nonzero; the
    // png_crc_finish call above skips zero bytes and leaves it alone.
    png_crc_read(png, png->compression_buffer, take);
    png->idat_remaining -= uint32_t(take);
    png->zstream.next_in = png->compression_buffer;
    png->zstream.avail_in = uInt(take);
}

}  // namespace

void png_read_IDAT_data(png_struct* png, uint8_t* output, size_t avail_out) {
    // zlib counts output in 32 bits; huge rows go through in pieces.
    while (avail_out > 0) {
        // A request of 3 GiB runs as three pieces of 1 GiB, so avail_out fits into zlib's 32-bit
        // counter.
        const uInt piece = avail_out > 0x40000000u ? 0x40000000u : uInt(avail_out);
        png->zstream.next_out = output;
        png->zstream.avail_out = piece;
        avail_out -= piece;
        output += piece;
        do {
            // Input is refilled just when zlib has used all of it. One row can therefore span
            // several IDAT chunks, and one chunk can hold many rows.
            if (png->zstream.avail_in == 0) next_idat_input(png);
            const int ret = inflate(&png->zstream, Z_PARTIAL_FLUSH);
            if (ret == Z_STREAM_END) {
                if (png->zstream.avail_out || avail_out || png->zstream.avail_in ||
                    png->idat_remaining) {
                    png_benign_error(png, "Extra compressed data");
                }
                // Once the stream ends there is nothing more to inflate. The flag tells
                // png_read_finish_row not to drain the stream again, and any part of output not
                // yet filled is left as it was.
                png->mode |= after_idat;
                png->flags |= zstream_ended;
                png->zstream.avail_out = 0;
                return;
            }
            if (ret != Z_OK) {
                png_error(png, png->zstream.msg ? png->zstream.msg : "Decompression error");
            }
        } while (png->zstream.avail_out);
    }
}

// Called after each row. Within a pass it merely counts; at the end of a pass it sets up the next
// one, and after the last pass it finishes the compressed stream.
void png_read_finish_row(png_struct* png) {
    if (++png->current_row_number < png->pass_rows) return;
    if (png->interlace_type) {
        png->current_row_number = 0;
        // Each pass is filtered as an image of its own, so its first row must see a previous row
        // of zeros and not the last row of the pass before.
        std::memset(png->previous_row, 0, png->rowbytes + 1);
        for (;;) {
            if (++png->current_pass >= 7) break;
            const unsigned pass = png->current_pass;
            png->pass_width =
                uint32_t((uint64_t(png->width) + png_pass_inc[pass] - 1 - png_pass_start[pass]) /
                         png_pass_inc[pass]);
            // Here the caller walks through every row in every pass, so pass_rows keeps the full
            // height and empty passes are not skipped.
            if (png->transforms & transform_interlace) break;
            png->pass_rows =
                uint32_t((uint64_t(png->height) + png_pass_yinc[pass] - 1 - png_pass_ystart[pass]) /
                         png_pass_yinc[pass]);
            // Passes without pixels have no data in the stream and must be skipped. In a 1x1
            // image, passes 1 to 6 each have zero width or zero rows, so the loop runs up to pass
            // 7 and the image is finished.
            if (png->pass_rows && png->pass_width) break;
        }
        if (png->current_pass < 7) return;
    }
    if (!(png->flags & zstream_ended)) {
        uint8_t extra;
        png->zstream.next_out = &extra;
        // Room for a single byte lets zlib process the end of the stream and its checksum after
        // the last pixel. If that byte gets filled, the stream holds more data than the image
        // needs.
        png->zstream.avail_out = 1;
        for (;;) {
            if (png->zstream.avail_in == 0) next_idat_input(png);
            const int ret = inflate(&png->zstream, Z_PARTIAL_FLUSH);
            if (ret == Z_STREAM_END) {
                if (!png->zstream.avail_out || png->zstream.avail_in || png->idat_remaining) {
                    png_warning(png, "Extra compressed data");
                }
                break;
            }
            if (ret != Z_OK) {
                png_error(png, png->zstream.msg ? png->zstream.msg : "Decompression Error");
            }
            if (!png->zstream.avail_out) {
                png_warning(png, "Extra compressed data");
                break;
            }
        }
        png->mode |= after_idat;
        png->flags |= zstream_ended;
        png->zstream.avail_out = 0;
    }
    if (png->idat_remaining || png->zstream.avail_in) png_warning(png, "Extra compression data");
    // Puts the stream back to its initial state, so compressed text chunks after the image data
    // can use it.
    inflateReset(&png->zstream);
    png->mode |= after_idat;
}

// ---------------------------------------------------------------------------------------------
// Unfiltering

void png_read_filter_row(png_struct* png, png_row_info* row_info, uint8_t* row,
                         const uint8_t* prev_row, int filter) {
    if (filter <= 0 || filter >= 5) return;
    // Distance in bytes to the matching byte of the pixel on the left, rounded up: 1-bit pixels
    // use 1 and 16-bit RGBA uses 8.
    const unsigned bpp = (row_info->pixel_depth + 7) >> 3;
    // The routines are picked on the first filtered row for this CPU and pixel size, then reused.
    // They depend on bpp, so the table has to be cleared if the file's pixel depth changes.
    if (!png->unfilter_fns[0]) {
        pixaloom::UnfilterDsp dsp;
        pixaloom::unfilter_dsp_init(&dsp, suite::cpu_flags(), bpp);
        for (int i = 0; i < 4; ++i) png->unfilter_fns[i] = dsp.row[i];
    }
    png->unfilter_fns[filter - 1](row, prev_row, row_info->rowbytes, bpp ? bpp : 1);
}

// This and the following wrappers call the portable C versions directly, without the cached table.
// row and prev point to the first pixel byte, past the filter byte.
void png_read_filter_row_sub(png_row_info* ri, uint8_t* row, const uint8_t* prev) {
    pixaloom::unfilter_sub_c(row, prev, ri->rowbytes, (ri->pixel_depth + 7) >> 3);
}
void png_read_filter_row_up(png_row_info* ri, uint8_t* row, const uint8_t* prev) {
    pixaloom::unfilter_up_c(row, prev, ri->rowbytes, (ri->pixel_depth + 7) >> 3);
}
void png_read_filter_row_avg(png_row_info* ri, uint8_t* row, const uint8_t* prev) {
    pixaloom::unfilter_avg_c(row, prev, ri->rowbytes, (ri->pixel_depth + 7) >> 3);
}
void png_read_filter_row_paeth_1byte_pixel(png_row_info* ri, uint8_t* row, const uint8_t* prev) {
    pixaloom::unfilter_paeth_1byte_c(row, prev, ri->rowbytes, 1);
}
void png_read_filter_row_paeth_multibyte_pixel(png_row_info* ri, uint8_t* row,
                                               const uint8_t* prev) {
    pixaloom::unfilter_paeth_multibyte_c(row, prev, ri->rowbytes, (ri->pixel_depth + 7) >> 3);
}

// Describes the row as stored in the file, with the width of the current pass. Transformations
// then update this structure, so it has to be initialised again for every row.
void png_init_row_info(const png_struct* png, png_row_info* ri) {
    ri->width = png->pass_width;
    ri->color_type = png->color_type;
    ri->bit_depth = png->bit_depth;
    ri->channels = png->channels;
    ri->pixel_depth = png->pixel_depth;
    ri->rowbytes = png_rowbytes(ri->pixel_depth, ri->width);
}

void png_process_row(png_struct* png, png_row_info* ri, bool intrapixel, const char* overflow,
                     const char* mismatch) {
    const int filter = png->row_buffer[0];
    if (filter > 4) png_error(png, "bad adaptive filter value");
    if (filter > 0) {
        png_read_filter_row(png, ri, png->row_buffer + 1, png->previous_row + 1, filter);
    }
    // The copy is made after unfiltering and before any transformation, because the next row's
    // filter refers to the plain file bytes. Moving it past the transformations would corrupt all
    // following filtered rows.
    std::memcpy(png->previous_row, png->row_buffer, ri->rowbytes + 1);
    if (intrapixel) png_do_read_intrapixel(ri, png->row_buffer + 1);
    if (png->transforms) {
        png_do_read_transformations(png, ri);
    } else if (png->color_type == color_type_palette && png->max_palette_index >= 0) {
        // The index check runs on every palette row, with or without transformations.
        png_do_check_palette_indexes(png, ri);
    }
    // The first row fixes the output depth and is checked against the depth the buffers were sized
    // for. Later rows must match it, since png_combine_row computes its row size from
    // final_pixel_depth.
    if (png->final_pixel_depth == 0) {
        if (ri->pixel_depth > png->max_pixel_depth) png_error(png, overflow);
        png->final_pixel_depth = ri->pixel_depth;
    } else if (ri->pixel_depth != png->final_pixel_depth) {
        png_error(png, mismatch);
    }
}

// ---------------------------------------------------------------------------------------------
// Deinterlacing and combining

namespace {

// Sub-byte pixel access in PNG order (first pixel in the high bits) or reversed order.
inline unsigned get_pixel(const uint8_t* row, size_t i, unsigned depth, bool swapped) {
    const size_t bit = i * depth;
    // For 2-bit pixels, pixel 5 starts at bit 10, which is byte 1, bit 2. In PNG order the shift
    // is 8 - 2 - 2 = 4, in reversed order 2.
    const unsigned shift = swapped ? unsigned(bit & 7) : unsigned(8 - depth - (bit & 7));
    return (row[bit >> 3] >> shift) & ((1u << depth) - 1);
}

inline void put_pixel(uint8_t* row, size_t i, unsigned depth, bool swapped, unsigned v) {
    const size_t bit = i * depth;
    const unsigned shift = swapped ? unsigned(bit & 7) : unsigned(8 - depth - (bit & 7));
    const unsigned mask = ((1u << depth) - 1) << shift;
    // Changes just this pixel's bits; its neighbours in the same byte keep their values.
    row[bit >> 3] = uint8_t((row[bit >> 3] & ~mask) | ((v << shift) & mask));
}

// Whether group position x (0..7) is copied for pass (0..5) in display mode 0 or 1.
constexpr bool pass_selects(int pass, int display, int x) {
    constexpr int start[6] = {0, 4, 0, 2, 0, 1};
    constexpr int step[6] = {8, 8, 4, 4, 2, 2};
    constexpr int block[6] = {8, 4, 4, 2, 2, 1};
    // Display 0 picks the pixels the pass really holds, display 1 the whole block each of them
    // stands for. Pass 3 repeats every 4 with start 2 and block 2, so it selects positions 2 and
    // 6, or 2, 3, 6 and 7.
    const int offset = x % step[pass];
    if (display == 0) return offset == start[pass];
    return offset >= start[pass] && offset < start[pass] + block[pass];
}

// Byte masks of one 8-pixel group (depth bytes) for depths 1, 2, 4 in both bit orders.
struct CombineMasks {
    // Eight pixels of depth d fill exactly d bytes, and the pass pattern repeats every eight
    // pixels. Four bytes are thus enough for the largest depth; smaller depths leave the rest
    // unused.
    uint8_t m[2][6][3][2][4];  // display, pass, depth index, swapped, byte of the group
};

constexpr CombineMasks make_masks() {
    CombineMasks t{};
    constexpr unsigned depths[3] = {1, 2, 4};
    for (int display = 0; display < 2; ++display) {
        for (int pass = 0; pass < 6; ++pass) {
            for (int di = 0; di < 3; ++di) {
                const unsigned d = depths[di];
                const unsigned per_byte = 8 / d;
                for (int swapped = 0; swapped < 2; ++swapped) {
                    for (unsigned b = 0; b < d; ++b) {
                        unsigned mask = 0;
                        for (unsigned j = 0; j < per_byte; ++j) {
                            if (!pass_selects(pass, display, int(b * per_byte + j))) continue;
                            // For depth 2, pass 3 and display 0, pixel 2 of the first byte is
                            // selected. Its shift is 8 - 2 * 3 = 2, giving mask 0x0c; in reversed
                            // order the shift is 4 and the mask 0x30.
                            const unsigned shift = swapped ? j * d : 8 - d * (j + 1);
                            mask |= ((1u << d) - 1) << shift;
                        }
                        t.m[display][pass][di][swapped][b] = uint8_t(mask);
                    }
                }
            }
        }
    }
    return t;
}

constexpr CombineMasks kCombineMasks = make_masks();
static_assert(kCombineMasks.m[0][0][0][0][0] == 0x80);  // pass 0, 1-bit: pixel 0
static_assert(kCombineMasks.m[1][1][0][0][0] == 0x0f);  // pass 1 display: pixels 4..7

}  // namespace

// Widens a pass row in place by repeating each pixel jstep times, so every pixel ends up at or to
// the right of its image column. The buffer must hold width * jstep pixels, which can exceed the
// image width; png_read_start_row allows for that by rounding up to 8.
void png_do_read_interlace(png_row_info* row_info, uint8_t* row, int pass, uint32_t transforms) {
    if (pass < 0 || pass > 5) return;
    const unsigned jstep = png_pass_inc[pass];
    const size_t width = row_info->width;
    const size_t final_width = width * jstep;
    const unsigned depth = row_info->pixel_depth;
    if (depth < 8) {
        const bool swapped = transforms & transform_packswap;
        // Runs from right to left so that no pixel is overwritten before it is read. With 2 pixels
        // in pass 0, pixel 1 fills positions 8 to 15 first, then pixel 0 fills 0 to 7.
        for (size_t i = width; i-- > 0;) {
            const unsigned v = get_pixel(row, i, depth, swapped);
            for (unsigned j = jstep; j-- > 0;) put_pixel(row, i * jstep + j, depth, swapped, v);
        }
    } else {
        const size_t bpp = depth >> 3;
        for (size_t i = width; i-- > 0;) {
            // Holds one pixel while its copies are written, so a pixel may be at most 32 bytes.
            uint8_t v[32];
            std::memcpy(v, row + i * bpp, bpp);
            for (unsigned j = jstep; j-- > 0;) std::memcpy(row + (i * jstep + j) * bpp, v, bpp);
        }
    }
    // The caller's row description is updated to the widened row, so later steps see the new
    // width.
    row_info->width = uint32_t(final_width);
    row_info->rowbytes = png_rowbytes(depth, row_info->width);
}

// Copies the finished row into the caller's buffer. display -1 copies everything, 0 writes only
// the pixels of the current pass, and 1 writes the blocks they stand for, so the picture gets
// sharper pass by pass. Only the last two leave pixels from earlier passes in dp.
void png_combine_row(png_struct* png, uint8_t* dp, int display) {
    const unsigned depth = png->final_pixel_depth;
    const uint8_t* sp = png->row_buffer + 1;
    const uint32_t width = png->width;
    // A depth of 0 means png_process_row has not handled a row since the last setup, so the buffer
    // holds nothing to copy.
    if (depth == 0) png_error(png, "internal row logic error");
    const size_t row_bytes = png_rowbytes(depth, width);
    if (png->transformed_rowbytes != 0 && png->transformed_rowbytes != row_bytes) {
        png_error(png, "internal row size calculation error");
    }
    if (width == 0) png_error(png, "internal row width error");

    const bool swapped = png->transforms & transform_packswap;
    uint8_t end_byte = 0, end_mask = 0;
    // The caller's unused bits in the last byte must survive. With 10 pixels of 1 bit, tail_bits
    // is 2 and the mask is 0x3f, or 0xfc in reversed order. The byte is saved here because the
    // copies below overwrite it whole.
    const unsigned tail_bits = unsigned((uint64_t(depth) * width) & 7);
    if (tail_bits) {
        end_byte = dp[row_bytes - 1];
        end_mask = swapped ? uint8_t(0xff << tail_bits) : uint8_t(0xff >> tail_bits);
    }

    const int pass = png->current_pass;
    // In block display the even passes copy the full row: their blocks are as wide as their step
    // and start at column 0, so they cover every pixel. Passes 1, 3 and 5 cover half of each step
    // and must leave the rest alone.
    const bool partial = png->interlace_type && (png->transforms & transform_interlace) &&
                         pass < 6 && display != -1 && !(display == 1 && !(pass & 1));
    if (!partial) {
        // The source row may be wider than the image after deinterlacing; row_bytes comes from the
        // image width and cuts off the surplus.
        std::memcpy(dp, sp, row_bytes);
    } else if (width > png_pass_start[pass]) {
        if (depth < 8) {
            if (depth != 1 && depth != 2 && depth != 4) {
                png_error(png, "invalid user transform pixel depth");
            }
            const int di = depth == 1 ? 0 : depth == 2 ? 1 : 2;
            const uint8_t* mask = kCombineMasks.m[display ? 1 : 0][pass][di][swapped ? 1 : 0];
            // The masks repeat every depth bytes. For 1-bit pixels every byte uses mask[0], for
            // 4-bit pixels the four masks take turns. Full masks store the byte directly, and
            // empty ones do not touch dp.
            for (size_t k = 0; k < row_bytes; ++k) {
                const uint8_t m = mask[k % depth];
                if (m == 0xff) {
                    dp[k] = sp[k];
                } else if (m) {
                    dp[k] = uint8_t((dp[k] & ~m) | (sp[k] & m));
                }
            }
        } else {
            if (depth & 7) png_error(png, "invalid user transform pixel depth");
            const size_t bpp = depth >> 3;
            static const uint8_t block[6] = {8, 4, 4, 2, 2, 1};
            const size_t run = display ? block[pass] : 1;
            for (size_t x = png_pass_start[pass]; x < width; x += png_pass_inc[pass]) {
                // The last block is cut at the image edge: at width 6, pass 1 in block display
                // starts at column 4 with a run of 4, so 2 pixels are copied.
                const size_t n = x + run <= width ? run : width - x;
                std::memcpy(dp + x * bpp, sp + x * bpp, n * bpp);
            }
        }
    }
    if (tail_bits)
        dp[row_bytes - 1] = uint8_t((dp[row_bytes - 1] & ~end_mask) | (end_byte & end_mask));
}
