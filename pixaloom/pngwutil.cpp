// Chunk output of the writer: framing and CRC, the deflate stream that image data and
// compressed text share, the keyword check, one writer per chunk type, and the row output
// (buffers, Adam7 pass extraction, filter choice, IDAT).
#include <climits>
#include <cstdint>
#include <cstring>

#include "dsp/filter.h"
#include "pngpriv.h"
#include "suite/cpu.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Stores the value most significant byte first, the order PNG uses for its integers, whatever the
// byte order of the host: 13 becomes 0, 0, 0, 13. Signed values come here through a cast to
// uint32_t, which keeps their two's complement bits, so -1 is stored as four bytes of 255.
void save32(uint8_t* b, uint32_t v) {
    b[0] = uint8_t(v >> 24);
    b[1] = uint8_t(v >> 16);
    b[2] = uint8_t(v >> 8);
    b[3] = uint8_t(v);
}
// Only the low 16 bits of v are kept. The high byte lands first, which the 8-bit depth checks for
// tRNS and bKGD rely on when they look at buf[0], buf[2] and buf[4].
void save16(uint8_t* b, unsigned v) {
    b[0] = uint8_t(v >> 8);
    b[1] = uint8_t(v);
}

// The kernel table is filled on the first call from the CPU flags and then shared by every
// png_struct. Initialising a function-local static is thread-safe in C++, so two writers that
// start at once still see one complete table.
const pixaloom::FilterDsp& filter_dsp() {
    static const pixaloom::FilterDsp dsp = [] {
        pixaloom::FilterDsp d;
        pixaloom::filter_dsp_init(&d, suite::cpu_flags());
        return d;
    }();
    return dsp;
}

// Raises the error for a zlib result other than success: the stream's message, else "zlib
// error".
[[noreturn]] void zlib_error(png_struct* png) {
    png_error(png, png->zstream.msg ? png->zstream.msg : "zlib error");
}

// Builds one message out of the stage and the zlib result, for example "zlib failed to initialize
// compressor (IDAT) memory error". Each png_safecat call continues at the position the last one
// returned. The stage "end" is used when closing the previous owner's stream fails, so the text
// does not always mean that deflateInit2_ was the call that failed.
[[noreturn]] void zlib_init_error(png_struct* png, const char* who, int ret) {
    char msg[64];
    size_t pos = png_safecat(msg, sizeof msg, 0, "zlib failed to initialize compressor (");
    pos = png_safecat(msg, sizeof msg, pos, who);
    const char* what = ret == Z_MEM_ERROR       ? ") memory error"
                       : ret == Z_STREAM_ERROR  ? ") stream error"
                       : ret == Z_VERSION_ERROR ? ") version error"
                                                : ") unknown error";
    png_safecat(msg, sizeof msg, pos, what);
    png_error(png, msg);
}

// The low nibble of CMF is the method, where 8 is deflate, and the high nibble is the base-2
// logarithm of the window size minus 8. A high nibble of 7 means 32K, the largest window allowed;
// 0x78 passes, while 0x88 does not.
bool zlib_header_ok(uint8_t cmf) {
    return (cmf & 0x0f) == 8 && (cmf & 0xf0) <= 0x70;
}

// Rewrites a zlib stream header (CMF, FLG) to the smallest window that holds size bytes;
// false when the header is not deflate with a window of at most 32K.
bool rewrite_window(uint8_t* header, uint64_t size) {
    const unsigned cmf = header[0];
    if (!zlib_header_ok(uint8_t(cmf))) return false;
    unsigned cinfo = cmf >> 4;
    // half is half the window that cinfo declares, so the loop steps down for as long as the data
    // would also fit the next smaller window. With CMF 0x78 and size 1000, half goes 16384, 8192,
    // 4096, 2048, 1024, 512 and cinfo ends at 2, a 1024-byte window. The test against 255 stops at
    // cinfo 0, the 256-byte minimum. Shrinking the declaration is valid because no match distance
    // can exceed the length of the data.
    uint64_t half = uint64_t(1) << (cinfo + 7);
    while (size <= half && half > 255) {
        --cinfo;
        half >>= 1;
    }
    const unsigned new_cmf = cinfo * 16 + 8;
    if (new_cmf != cmf) {
        header[0] = uint8_t(new_cmf);
        // Keeps the level and dictionary bits of FLG and recomputes the five check bits, since CMF
        // * 256 + FLG must be a multiple of 31. With CMF 40 and FLG 0x9c, the kept bits are 128;
        // 40 * 256 + 128 leaves 14 modulo 31, so 17 is added, and 10385 is 31 * 335.
        unsigned flg = header[1] & 0xe0u;
        flg += 31 - ((new_cmf * 256 + flg) % 31);
        header[1] = uint8_t(flg);
    }
    return true;
}

// Frees both the keyword and the language tag, whichever slots are in use, and clears the pointers
// so that a later call cannot free them again. The writers call it on each path that leaves after
// png_check_keyword has returned a length.
void release_keywords(png_struct* png) {
    for (char*& k : png->chunk_keywords) {
        png_free(png, k);
        k = nullptr;
    }
}

// Runs deflate over length bytes (more than zlib's 32-bit counter takes at once included),
// writing every full output buffer as an IDAT chunk.
void deflate_idat(png_struct* png, const uint8_t* data, size_t length) {
    z_stream& z = png->zstream;
    z.next_in = const_cast<Bytef*>(data);
    do {
        // avail_in is a uInt, so a longer row is fed in pieces of at most UINT_MAX bytes. next_in
        // is set just once, because deflate advances it and each piece starts where the last one
        // ended.
        const size_t piece = length < UINT_MAX ? length : UINT_MAX;
        z.avail_in = uInt(piece);
        length -= piece;
        do {
            if (deflate(&z, Z_NO_FLUSH) != Z_OK) zlib_error(png);
            // png_write_IDAT points the stream back at an empty buffer through set_output, so the
            // next deflate call has room. Input that deflate has taken may still be held inside
            // zlib when this function returns; it comes out with later rows, a flush or
            // finish_idat.
            if (z.avail_out == 0) {
                png_write_IDAT(png, png->compression_buffer, png->compression_buffer_size);
            }
        } while (z.avail_in);
    } while (length);
}

// Makes the whole compression_buffer free again. Whatever it held must have been written or copied
// first. compression_buffer_size minus avail_out is from then on the number of bytes waiting in
// the buffer.
void set_output(png_struct* png) {
    png->zstream.next_out = png->compression_buffer;
    png->zstream.avail_out = uInt(png->compression_buffer_size);
}

// Copies compression_buffer into a new saved buffer.
void save_compression_buffer(png_struct* png) {
    png_compression_state& st = png->compression_state;
    // The pointer array grows by four slots when full. The old pointers are copied before their
    // array is freed; the saved buffers themselves do not move, as only their addresses change
    // place.
    if (st.saved_count == st.saved_capacity) {
        const int capacity = st.saved_count + 4;
        auto** array = static_cast<uint8_t**>(png_malloc(png, size_t(capacity) * sizeof(uint8_t*)));
        if (st.saved_count) {
            std::memcpy(array, st.saved_buffers, size_t(st.saved_count) * sizeof(uint8_t*));
        }
        png_free(png, st.saved_buffers);
        st.saved_buffers = array;
        st.saved_capacity = capacity;
    }
    // The copy always has the full buffer size, because this is called only when deflate has
    // filled the buffer. png_write_compressed_data_out relies on that and writes each saved buffer
    // at that one size.
    auto* copy = static_cast<uint8_t*>(png_malloc(png, png->compression_buffer_size));
    std::memcpy(copy, png->compression_buffer, png->compression_buffer_size);
    st.saved_buffers[st.saved_count++] = copy;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Chunk framing

extern "C" {

void png_save_uint_32(uint8_t* buffer, uint32_t value) {
    save32(buffer, value);
}

void png_save_int_32(uint8_t* buffer, int32_t value) {
    save32(buffer, uint32_t(value));
}

void png_save_uint_16(uint8_t* buffer, unsigned value) {
    save16(buffer, value);
}

// The caller may have written the first sig_bytes bytes of the signature itself, in which case
// only the rest goes out: with sig_bytes at 3, five bytes are written. At 8 or more nothing is
// left, though png_write_data is still called with a length of zero.
void png_write_sig(png_struct* png) {
    if (!png) return;
    png->io_state = io_writing | io_signature;
    const unsigned skip = png->sig_bytes < 8 ? png->sig_bytes : 8;
    png_write_data(png, kSignature + skip, 8 - skip);
    // The flag is set only when fewer than three bytes came from the caller. png_write_IHDR reads
    // it: filter type 64 is accepted only while it is clear, so this must run before the header is
    // written.
    if (png->sig_bytes < 3) png->mode |= seen_signature;
}

// Opens a chunk whose data the caller then supplies in one or more png_write_chunk_data calls,
// closed by png_write_chunk_end. The length goes out first and cannot be corrected later, so the
// pieces must add up to exactly that number; nothing here counts them.
void png_write_chunk_start(png_struct* png, const uint8_t* chunk_name, uint32_t length) {
    if (!png || !chunk_name) return;
    png_write_chunk_header(png,
                           png_chunk(char(chunk_name[0]), char(chunk_name[1]), char(chunk_name[2]),
                                     char(chunk_name[3])),
                           length);
}

// Each piece is written and then added to the running CRC, so a chunk may be split at any point
// with the same result. A null pointer or zero length writes nothing, which lets IEND and absent
// text pass through the common path.
void png_write_chunk_data(png_struct* png, const uint8_t* data, size_t length) {
    if (!png || !data || length == 0) return;
    png_write_data(png, data, length);
    png_calculate_crc(png, data, length);
}

// Writes the CRC gathered since png_write_chunk_header, most significant byte first. It belongs to
// the chunk opened last, as there is a single running_crc; chunks therefore cannot be nested or
// interleaved.
void png_write_chunk_end(png_struct* png) {
    if (!png) return;
    png->io_state = io_writing | io_chunk_crc;
    uint8_t buf[4];
    save32(buf, png->running_crc);
    png_write_data(png, buf, 4);
}

void png_write_chunk(png_struct* png, const uint8_t* chunk_name, const uint8_t* data,
                     size_t length) {
    if (!png || !chunk_name) return;
    png_write_complete_chunk(png,
                             png_chunk(char(chunk_name[0]), char(chunk_name[1]),
                                       char(chunk_name[2]), char(chunk_name[3])),
                             data, length);
}

}  // extern "C"

// Starts each chunk: the data length, the type, then a fresh CRC. The CRC covers the type and the
// data but not the length, hence the reset after the write and the calculation from buf + 4.
// io_state is changed before each stage, so output code that looks at it sees which part of the
// chunk is being written.
void png_write_chunk_header(png_struct* png, uint32_t type, uint32_t length) {
    if (!png) return;
    png->io_state = io_writing | io_chunk_header;
    uint8_t buf[8];
    save32(buf, length);
    save32(buf + 4, type);
    png_write_data(png, buf, 8);
    png->chunk_type = type;
    png_reset_crc(png);
    png_calculate_crc(png, buf + 4, 4);
    png->io_state = io_writing | io_chunk_data;
}

void png_write_complete_chunk(png_struct* png, uint32_t type, const uint8_t* data, size_t length) {
    if (!png) return;
    png_write_chunk_header(png, type, uint32_t(length));
    png_write_chunk_data(png, data, length);
    png_write_chunk_end(png);
}

// ---------------------------------------------------------------------------------------------
// The deflate stream

void png_zlib_claim(png_struct* png, uint32_t owner) {
    if (png->zstream_state & zstream_in_use) {
        png_error(png, "zstream already in use (internal error)");
    }
    // The last owner is back and png_zlib_release has already reset the stream, so it is used
    // again without new allocation. It keeps the settings it was initialised with: a level or
    // window changed since then has no effect until the other owner has claimed the stream in
    // between.
    if (png->zstream_state == owner) {
        png->zstream_state |= zstream_in_use;
        return;
    }
    if (png->zstream_state != 0) {
        const int ret = deflateEnd(&png->zstream);
        // The state is cleared before the result is checked, so that an error raised here does not
        // leave a closed stream marked as initialised.
        png->zstream_state = 0;
        if (ret != Z_OK) zlib_init_error(png, "end", ret);
    }
    int ret;
    if (owner == zstream_idat) {
        // This is the function behind zlib's deflateInit2 macro. The version string and structure
        // size let zlib refuse a mismatched library with Z_VERSION_ERROR; zlib compares only the
        // first character of the version.
        ret = deflateInit2_(&png->zstream, png->compression_level, png->compression_method,
                            png->compression_window_bits, png->compression_mem_level,
                            png->compression_strategy, "1.2.7", int(sizeof(z_stream)));
    } else if (owner == zstream_text) {
        ret =
            deflateInit2_(&png->zstream, png->text_compression_level, png->text_compression_method,
                          png->text_compression_window_bits, png->text_compression_mem_level,
                          png->text_compression_strategy, "1.2.7", int(sizeof(z_stream)));
    } else {
        png_error(png, "invalid zlib state");
    }
    // The owner is recorded only after a successful initialisation. On failure zstream_state stays
    // 0 and the next claim starts again from deflateInit2_.
    if (ret != Z_OK) zlib_init_error(png, owner == zstream_idat ? "IDAT" : "text", ret);
    png->zstream_state = owner | zstream_in_use;
}

// Gives the stream back but keeps its memory and settings: the owner bits remain in zstream_state,
// which is what allows the quick path in png_zlib_claim. A failed reset is only a warning, since
// both callers have written their compressed data by then.
void png_zlib_release(png_struct* png) {
    if (!(png->zstream_state & zstream_in_use)) {
        png_warning(png, "zstream not in use (internal error)");
        return;
    }
    const int ret = deflateReset(&png->zstream);
    png->zstream_state &= ~zstream_in_use;
    if (ret != Z_OK) {
        png_warning_parameters p;
        png_warning_parameter_signed(p, 1, number_format_u, ret);
        png_warning_parameter(p, 2,
                              ret == Z_VERSION_ERROR  ? "version"
                              : ret == Z_MEM_ERROR    ? "memory"
                              : ret == Z_STREAM_ERROR ? "stream"
                                                      : "unknown");
        png_warning_parameter(p, 3, png->zstream.msg ? png->zstream.msg : "[no zlib message]");
        png_formatted_warning(png, p, "zlib failed to reset compressor: @1(@2): @3");
    }
}

// ---------------------------------------------------------------------------------------------
// Compressed text and profiles

void png_release_compression_state(png_struct* png) {
    png_compression_state& st = png->compression_state;
    for (int i = 0; i < st.saved_count; ++i) png_free(png, st.saved_buffers[i]);
    png_free(png, st.saved_buffers);
    st = png_compression_state{};
}

// Prepares text for a chunk and returns the exact number of bytes it will take, because the chunk
// header with its length must be written before the data. The result waits in compression_state,
// compression_buffer and the stream's avail_out until png_write_compressed_data_out collects it.
// Between the two calls nothing else may use the stream or the buffer.
size_t png_text_compress(png_struct* png, const uint8_t* text, size_t length, int compression) {
    png_release_compression_state(png);
    png_compression_state& st = png->compression_state;
    // The length is kept for the window choice in png_write_compressed_data_out. It saturates
    // rather than wraps, so a huge text cannot look like a short one and be given too small a
    // window.
    st.input_length = length < UINT32_MAX ? uint32_t(length) : UINT32_MAX;
    // Plain text is not copied: only the pointer is stored, so the caller's text must stay valid
    // until it has been written. The stream is not claimed on this path.
    if (compression == -1) {
        st.input = text;
        return length;
    }
    if (compression > 2) {
        png_warning_parameters p;
        png_warning_parameter_signed(p, 1, number_format_u, compression);
        png_formatted_warning(png, p, "Unknown compression type @1");
    }
    png_zlib_claim(png, zstream_text);
    z_stream& z = png->zstream;
    z.next_in = const_cast<Bytef*>(text);
    set_output(png);
    // All the input without flushing, then the end of the stream; full buffers are saved.
    size_t left = length;
    do {
        const size_t piece = left < UINT_MAX ? left : UINT_MAX;
        z.avail_in = uInt(piece);
        left -= piece;
        while (z.avail_in) {
            if (deflate(&z, Z_NO_FLUSH) != Z_OK) zlib_error(png);
            if (z.avail_out == 0) {
                save_compression_buffer(png);
                set_output(png);
            }
        }
    } while (left);
    // Z_OK here means that zlib still has output to deliver, so the loop empties the buffer and
    // asks again. If the stream ends just as the buffer fills, that full buffer is not saved but
    // stays as the tail, and the sum below counts it with avail_out at 0. Empty text also passes
    // here and gives a short but complete stream.
    for (;;) {
        const int ret = deflate(&z, Z_FINISH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) zlib_error(png);
        if (z.avail_out == 0) {
            save_compression_buffer(png);
            set_output(png);
        }
    }
    // Full saved buffers plus the tail still in compression_buffer. With a buffer of 8192 bytes,
    // two saved and 3000 bytes free in the third, the result is 16384 + 5192 = 21576.
    return size_t(st.saved_count) * png->compression_buffer_size +
           (png->compression_buffer_size - z.avail_out);
}

// Writes what png_text_compress prepared, with length being the value it returned, into a chunk
// whose header is already out. For compressed data it also releases the stream, so each
// compressing call must be paired with exactly one call here, or the next claim fails.
void png_write_compressed_data_out(png_struct* png, size_t length) {
    png_compression_state& st = png->compression_state;
    // A non-null input marks uncompressed text. The test is on the pointer, not the length, so
    // empty text must arrive as a valid pointer to take this path; png_write_iTXt replaces a null
    // text with "" for that.
    if (st.input) {
        png_write_chunk_data(png, st.input, length);
        st.input = nullptr;
        return;
    }
    const size_t size = png->compression_buffer_size;
    // The window is reduced before any byte is written, so the CRC covers the changed header, and
    // the length already announced stays right because two bytes replace two bytes. The header is
    // at the start of the first saved buffer, or of compression_buffer when none was filled.
    // Longer inputs keep the window zlib declared.
    if (length >= 2 && st.input_length <= 16383 && size >= 2) {
        uint8_t* header = st.saved_count ? st.saved_buffers[0] : png->compression_buffer;
        if (!rewrite_window(header, st.input_length)) {
            png_error(png, "Invalid zlib compression method or flags in non-IDAT chunk");
        }
    }
    for (int i = 0; i < st.saved_count; ++i) {
        png_write_chunk_data(png, st.saved_buffers[i], size);
        png_free(png, st.saved_buffers[i]);
        st.saved_buffers[i] = nullptr;
    }
    png_release_compression_state(png);
    // Freeing the saved buffers leaves the stream alone, so avail_out still describes the tail
    // here. It has to be read before png_zlib_release resets the stream and before anyone calls
    // set_output.
    const size_t used = size - png->zstream.avail_out;
    if (used) png_write_chunk_data(png, png->compression_buffer, used);
    png_zlib_release(png);
}

// ---------------------------------------------------------------------------------------------
// Keywords

uint32_t png_check_keyword(png_struct* png, const char* key, char** new_key) {
    *new_key = nullptr;
    const size_t key_len = key ? std::strlen(key) : 0;
    if (key_len == 0) {
        png_warning(png, "zero length keyword");
        return 0;
    }
    auto* buf = static_cast<char*>(png_malloc_warn(png, key_len + 2));
    if (!buf) {
        png_warning(png, "Out of memory while procesing keyword");
        return 0;
    }
    for (size_t i = 0; i < key_len; ++i) {
        const auto c = uint8_t(key[i]);
        // Control characters and the range 0x7f to 0xa0 become spaces, with one warning for each.
        // This comes before the trimming, so a bad character at either end disappears and one next
        // to a space merges with it.
        if ((c >= 0x01 && c <= 0x1f) || (c >= 0x7f && c <= 0xa0)) {
            png_warning_parameters p;
            png_warning_parameter_unsigned(p, 1, number_format_02x, c);
            png_formatted_warning(png, p, "invalid keyword character 0x@1");
            buf[i] = ' ';
        } else {
            buf[i] = char(c);
        }
    }
    size_t len = key_len;
    buf[len] = 0;
    if (buf[len - 1] == ' ') {
        png_warning(png, "trailing spaces removed from keyword");
        while (len > 0 && buf[len - 1] == ' ') buf[--len] = 0;
    }
    // The trailing spaces are gone, so a non-empty buffer ends in some other character, and that
    // stops the search for the first non-space. The move takes len - lead + 1 bytes to bring the
    // terminating NUL along.
    if (len > 0 && buf[0] == ' ') {
        png_warning(png, "leading spaces removed from keyword");
        size_t lead = 0;
        while (buf[lead] == ' ') ++lead;
        std::memmove(buf, buf + lead, len - lead + 1);
        len -= lead;
    }
    // Runs of interior spaces become one space.
    size_t out = 0;
    bool dropped = false;
    for (size_t i = 0; i < len; ++i) {
        // Compacts in place. out never passes i, so no character is overwritten before it has been
        // read, and the first space of each run is the one kept.
        if (buf[i] == ' ' && out > 0 && buf[out - 1] == ' ') {
            dropped = true;
            continue;
        }
        buf[out++] = buf[i];
    }
    buf[out] = 0;
    len = out;
    if (dropped) png_warning(png, "extra interior spaces removed from keyword");
    // A key made only of spaces or replaced characters ends up here. The copy is freed and
    // *new_key stays null, so callers that see 0 have nothing to release.
    if (len == 0) {
        png_free(png, buf);
        png_warning(png, "Zero length keyword");
        return 0;
    }
    // 79 is the longest keyword PNG allows. The copy is cut and still used, and the returned
    // length matches the shortened string, as the chunk lengths are computed from it.
    if (len > 79) {
        png_warning(png, "keyword length must be 1 - 79 characters");
        buf[79] = 0;
        len = 79;
    }
    *new_key = buf;
    return uint32_t(len);
}

// ---------------------------------------------------------------------------------------------
// Chunk writers

void png_write_IHDR(png_struct* png, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    int compression_type, int filter_type, int interlace_type) {
    bool depth_ok;
    const char* depth_error;
    switch (color_type) {
        case color_type_gray:
            depth_ok = bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 ||
                       bit_depth == 16;
            depth_error = "Invalid bit depth for grayscale image";
            png->channels = 1;
            break;
        case color_type_rgb:
            depth_ok = bit_depth == 8 || bit_depth == 16;
            depth_error = "Invalid bit depth for RGB image";
            png->channels = 3;
            break;
        case color_type_palette:
            depth_ok = bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8;
            depth_error = "Invalid bit depth for paletted image";
            png->channels = 1;
            break;
        case color_type_gray_alpha:
            depth_ok = bit_depth == 8 || bit_depth == 16;
            depth_error = "Invalid bit depth for grayscale+alpha image";
            png->channels = 2;
            break;
        case color_type_rgb_alpha:
            depth_ok = bit_depth == 8 || bit_depth == 16;
            depth_error = "Invalid bit depth for RGBA image";
            png->channels = 4;
            break;
        default:
            // png_error does not return, so depth_ok and depth_error are set whenever the code
            // after the switch runs.
            png_error(png, "Invalid image color type specified");
    }
    if (!depth_ok) png_error(png, depth_error);
    if (compression_type != 0) {
        png_warning(png, "Invalid compression type specified");
        compression_type = 0;
    }
    if ((png->mng_features & mng_filter_64) && !(png->mode & seen_signature) &&
        (color_type == color_type_rgb || color_type == color_type_rgb_alpha) && filter_type == 64) {
        // Intrapixel differencing inside an MNG datastream.
    } else {
        if (filter_type != 0) png_warning(png, "Invalid filter type specified");
        filter_type = 0;
    }
    if (interlace_type > 1) {
        png_warning(png, "Invalid interlace type specified");
        interlace_type = 1;
    }
    png->bit_depth = uint8_t(bit_depth);
    png->color_type = uint8_t(color_type);
    png->interlace_type = uint8_t(interlace_type);
    png->filter_type = uint8_t(filter_type);
    png->compression_type = 0;
    png->width = width;
    png->height = height;
    // Bits per pixel in the file: RGB at 16 bits gives 48, a palette image at 4 bits gives 4. The
    // caller_ fields start out equal to the file's values and describe the rows as the application
    // delivers them; png_write_start_row sizes its buffers from them.
    png->pixel_depth = uint8_t(bit_depth * png->channels);
    png->rowbytes = png_rowbytes(png->pixel_depth, width);
    png->caller_width = width;
    png->caller_bit_depth = uint8_t(bit_depth);
    png->caller_channels = png->channels;

    uint8_t body[13];
    save32(body, width);
    save32(body + 4, height);
    body[8] = uint8_t(bit_depth);
    body[9] = uint8_t(color_type);
    body[10] = uint8_t(compression_type);
    body[11] = uint8_t(filter_type);
    body[12] = uint8_t(interlace_type);
    png_write_complete_chunk(png, chunk_IHDR, body, 13);

    // zlib reads these three fields when a stream is initialised, so they have to be in place
    // before the first png_zlib_claim. Its memory then comes from the allocator of this
    // png_struct.
    png->zstream.zalloc = png_zalloc;
    png->zstream.zfree = png_zfree;
    png->zstream.opaque = png;
    // Filtering seldom helps palette indexes or packed pixels below 8 bits, so those images
    // default to no filter. An application's own non-zero choice is kept.
    if (png->allowed_filters == 0) {
        png->allowed_filters =
            (color_type == color_type_palette || bit_depth < 8) ? filter_none : all_filters;
    }
    // Z_FILTERED suits the small values that row filters produce, so it is used unless filter_none
    // is the only filter. It is read from allowed_filters, which must therefore be settled first.
    if (!(png->flags & custom_strategy)) {
        png->compression_strategy = png->allowed_filters != filter_none ? Z_FILTERED : 0;
    }
    if (!(png->flags & custom_level)) png->compression_level = Z_DEFAULT_COMPRESSION;
    if (!(png->flags & custom_mem_level)) png->compression_mem_level = 8;
    if (!(png->flags & custom_window_bits)) png->compression_window_bits = 15;
    if (!(png->flags & custom_method)) png->compression_method = 8;
    // Text settings the application left alone follow the image settings, defaults included, so
    // these lines have to come after the ones above. The strategy is the exception: it falls back
    // to zlib's default, as text does not go through row filters.
    if (!(png->flags & text_custom_strategy)) png->text_compression_strategy = 0;
    if (!(png->flags & text_custom_level)) png->text_compression_level = png->compression_level;
    if (!(png->flags & text_custom_mem_level)) {
        png->text_compression_mem_level = png->compression_mem_level;
    }
    if (!(png->flags & text_custom_window_bits)) {
        png->text_compression_window_bits = png->compression_window_bits;
    }
    if (!(png->flags & text_custom_method)) {
        png->text_compression_method = png->compression_method;
    }
    png->zstream_state = 0;
    // This is an assignment, not an added flag: it drops all earlier mode bits, seen_signature
    // among them. The check for filter type 64 therefore has to happen above.
    png->mode = seen_ihdr;
}

void png_write_PLTE(png_struct* png, const png_color* palette, uint32_t num_pal) {
    // A wrong count is fatal for a palette image, whose pixels mean nothing without the table. For
    // other images the palette is only a suggestion, so the chunk is left out with a warning.
    if ((num_pal == 0 && !(png->mng_features & mng_empty_plte)) || num_pal > 256) {
        if (png->color_type == color_type_palette) {
            png_error(png, "Invalid number of colors in palette");
        }
        png_warning(png, "Invalid number of colors in palette");
        return;
    }
    if (!(png->color_type & color_mask_color)) {
        png_warning(png, "Ignoring request to write a PLTE chunk in grayscale PNG");
        return;
    }
    // The stored count is the limit that tRNS, bKGD and hIST are checked against, so PLTE has to
    // be written before them.
    png->num_palette = uint16_t(num_pal);
    png_write_chunk_header(png, chunk_PLTE, num_pal * 3);
    for (uint32_t i = 0; i < num_pal; ++i) {
        const uint8_t rgb[3] = {palette[i].red, palette[i].green, palette[i].blue};
        png_write_chunk_data(png, rgb, 3);
    }
    png_write_chunk_end(png);
    png->mode |= seen_plte;
}

// Writes one piece of the compressed image stream and then marks compression_buffer as empty,
// which is why the callers do not call set_output themselves. The data has to be writable, since
// the first piece may have its zlib header changed in place.
void png_write_IDAT(png_struct* png, uint8_t* data, size_t length) {
    // Only the first IDAT holds the zlib header; later pieces continue the same stream and could
    // hold any bytes at the start. An empty first piece is an error, because data[0] could not be
    // read.
    if (!(png->mode & seen_idat) && png->compression_type == 0) {
        if (length == 0 || !zlib_header_ok(data[0])) {
            png_error(png, "Invalid zlib compression method or flags in IDAT");
        }
        // Each row takes its pixel bits rounded up to whole bytes plus one filter byte; adding 15
        // before the shift does both. Ten RGB pixels at 8 bits are 240 bits, and 255 >> 3 is 31,
        // that is 30 data bytes and the filter byte. Images over 16383 pixels in either direction
        // keep the window as it is.
        if (length >= 2 && png->height <= 16383 && png->width <= 16383) {
            // The bytes the stream holds: every row with its filter byte.
            uint64_t size = uint64_t(png->height) *
                            ((uint64_t(png->channels) * png->bit_depth * png->width + 15) >> 3);
            if (png->interlace_type) {
                size += ((uint64_t(png->height) + 7) >> 3) * (png->bit_depth < 8 ? 12 : 6);
            }
            rewrite_window(data, size);
        }
    }
    png_write_complete_chunk(png, chunk_IDAT, data, length);
    png->mode |= seen_idat;
    set_output(png);
}

// IEND has no data, so png_write_chunk_data returns at once and the CRC covers the type alone.
void png_write_IEND(png_struct* png) {
    png_write_complete_chunk(png, chunk_IEND, nullptr, 0);
    png->mode |= seen_iend;
}

void png_write_gAMA_fixed(png_struct* png, png_fixed_point file_gamma) {
    uint8_t buf[4];
    save32(buf, uint32_t(file_gamma));
    png_write_complete_chunk(png, chunk_gAMA, buf, 4);
}

void png_write_sRGB(png_struct* png, int intent) {
    // A reader drops an sRGB chunk with an intent it does not know, so none is written.
    if (intent < 0 || intent > 3) {
        png_warning(png, "Invalid sRGB rendering intent specified");
        return;
    }
    const uint8_t buf[1] = {uint8_t(intent)};
    png_write_complete_chunk(png, chunk_sRGB, buf, 1);
}

void png_write_iCCP(png_struct* png, const char* name, int compression_type, const uint8_t* profile,
                    uint32_t profile_len) {
    // A reference to the slot, so png_check_keyword stores its copy straight into png and
    // release_keywords finds it there. When the name is rejected the slot is null and the early
    // return has nothing to free.
    char*& key = png->chunk_keywords[0];
    const uint32_t name_len = png_check_keyword(png, name, &key);
    if (name_len == 0) return;
    if (compression_type != 0) png_warning(png, "Unknown compression type in iCCP chunk");
    if (!profile) profile_len = 0;
    if (profile_len > 3) {
        // An ICC profile begins with its own length as a big-endian 32-bit number. That number
        // decides what is written: a profile shorter than it claims is refused, and extra bytes
        // after its end are cut off. With 3144 bytes passed and 3000 stated inside, 3000 are
        // compressed.
        const uint32_t embedded = (uint32_t(profile[0]) << 24) | (uint32_t(profile[1]) << 16) |
                                  (uint32_t(profile[2]) << 8) | profile[3];
        if (embedded & 0x80000000u) {
            png_warning(png, "Embedded profile length in iCCP chunk is negative");
            release_keywords(png);
            return;
        }
        if (embedded > profile_len) {
            png_warning(png, "Embedded profile length too large in iCCP chunk");
            release_keywords(png);
            return;
        }
        if (embedded < profile_len) {
            png_warning(png, "Truncating profile to actual length in iCCP chunk");
            profile_len = embedded;
        }
    } else if (profile_len > 0) {
        png_warning(png, "Truncating profile to actual length in iCCP chunk");
        profile_len = 0;
        // Readers drop a profile too short to hold its own length: no chunk.
        release_keywords(png);
        return;
    }
    // The length can be 1 to 3 here only when it was just taken from the profile itself. Such a
    // profile would not even cover its own length field, so no chunk is written.
    if (profile_len > 0 && profile_len < 4) {
        release_keywords(png);
        return;
    }
    // Compression comes before the chunk header because the header needs the compressed length.
    // The 2 added below stands for the NUL after the name and the method byte.
    const size_t data_len = profile_len ? png_text_compress(png, profile, profile_len, 0) : 0;
    png_write_chunk_header(png, chunk_iCCP, uint32_t(name_len + 2 + data_len));
    png_write_chunk_data(png, reinterpret_cast<const uint8_t*>(key), name_len + 1);
    const uint8_t method = 0;
    png_write_chunk_data(png, &method, 1);
    if (profile_len) png_write_compressed_data_out(png, data_len);
    png_write_chunk_end(png);
    release_keywords(png);
}

void png_write_sPLT(png_struct* png, const png_splt* palette) {
    char*& key = png->chunk_keywords[0];
    const uint32_t name_len = png_check_keyword(png, palette->name, &key);
    if (name_len == 0) return;
    // An entry has four samples of one or two bytes each, followed by a two-byte frequency: 6 or
    // 10 bytes. With depth 8, a three-letter name and four entries the chunk length is 3 + 2 + 24
    // = 29, the 2 being the NUL and the depth byte.
    const uint32_t entry_size = palette->depth == 8 ? 6 : 10;
    const uint32_t count = palette->nentries > 0 ? uint32_t(palette->nentries) : 0;
    png_write_chunk_header(png, chunk_sPLT, name_len + 2 + count * entry_size);
    png_write_chunk_data(png, reinterpret_cast<const uint8_t*>(key), name_len + 1);
    png_write_chunk_data(png, &palette->depth, 1);
    for (uint32_t i = 0; i < count; ++i) {
        const png_splt_entry& e = palette->entries[i];
        uint8_t buf[10];
        if (palette->depth == 8) {
            buf[0] = uint8_t(e.red);
            buf[1] = uint8_t(e.green);
            buf[2] = uint8_t(e.blue);
            buf[3] = uint8_t(e.alpha);
            save16(buf + 4, e.frequency);
        } else {
            save16(buf, e.red);
            save16(buf + 2, e.green);
            save16(buf + 4, e.blue);
            save16(buf + 6, e.alpha);
            save16(buf + 8, e.frequency);
        }
        png_write_chunk_data(png, buf, entry_size);
    }
    png_write_chunk_end(png);
    release_keywords(png);
}

void png_write_sBIT(png_struct* png, const png_color8* sbit, int color_type) {
    uint8_t buf[4];
    size_t size;
    if (color_type & color_mask_color) {
        // Palette entries are always stored with 8 bits per sample, whatever the index depth, so
        // their limit is 8. For other images it is the bit depth of the caller's samples. Zero
        // significant bits are refused in either case.
        const unsigned max = color_type == color_type_palette ? 8 : png->caller_bit_depth;
        if (sbit->red == 0 || sbit->red > max || sbit->green == 0 || sbit->green > max ||
            sbit->blue == 0 || sbit->blue > max) {
            png_warning(png, "Invalid sBIT depth specified");
            return;
        }
        buf[0] = sbit->red;
        buf[1] = sbit->green;
        buf[2] = sbit->blue;
        size = 3;
    } else {
        if (sbit->gray == 0 || sbit->gray > png->caller_bit_depth) {
            png_warning(png, "Invalid sBIT depth specified");
            return;
        }
        buf[0] = sbit->gray;
        size = 1;
    }
    // Alpha is added behind the one or three values already in place, so the chunk has 1 byte for
    // gray, 2 for gray with alpha, 3 for RGB or palette and 4 for RGBA.
    if (color_type & color_mask_alpha) {
        if (sbit->alpha == 0 || sbit->alpha > png->caller_bit_depth) {
            png_warning(png, "Invalid sBIT depth specified");
            return;
        }
        buf[size++] = sbit->alpha;
    }
    png_write_complete_chunk(png, chunk_sBIT, buf, size);
}

void png_write_cHRM_fixed(png_struct* png, png_fixed_point white_x, png_fixed_point white_y,
                          png_fixed_point red_x, png_fixed_point red_y, png_fixed_point green_x,
                          png_fixed_point green_y, png_fixed_point blue_x, png_fixed_point blue_y) {
    if (!png_check_cHRM_fixed(png, white_x, white_y, red_x, red_y, green_x, green_y, blue_x,
                              blue_y)) {
        return;
    }
    // The chunk stores x and y of the white point first, then red, green and blue. Each value
    // takes four bytes, 32 in all.
    const png_fixed_point v[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    uint8_t buf[32];
    for (int i = 0; i < 8; ++i) save32(buf + 4 * i, uint32_t(v[i]));
    png_write_complete_chunk(png, chunk_cHRM, buf, 32);
}

void png_write_tRNS(png_struct* png, const uint8_t* trans_alpha, const png_color16* trans_color,
                    int num_trans, int color_type) {
    uint8_t buf[6];
    if (color_type == color_type_palette) {
        // Entries beyond num_trans are opaque to a reader, so a table shorter than the palette is
        // fine, but a longer one is not. The count comes from PLTE, which must be written first.
        if (num_trans <= 0 || num_trans > int(png->num_palette)) {
            png_warning(png, "Invalid number of transparent colors specified");
            return;
        }
        png_write_complete_chunk(png, chunk_tRNS, trans_alpha, size_t(num_trans));
    } else if (color_type == color_type_gray) {
        // The transparent gray must be a value that a sample of this depth can hold: at 4 bits up
        // to 15, while at 16 bits every value of the field passes.
        if (trans_color->gray >= (1u << png->bit_depth)) {
            png_warning(png, "Ignoring attempt to write tRNS chunk out-of-range for bit_depth");
            return;
        }
        save16(buf, trans_color->gray);
        png_write_complete_chunk(png, chunk_tRNS, buf, 2);
    } else if (color_type == color_type_rgb) {
        save16(buf, trans_color->red);
        save16(buf + 2, trans_color->green);
        save16(buf + 4, trans_color->blue);
        // These are the high bytes of the three samples. At 8 bits they must be zero: a red of 300
        // is stored as 1 and 44, so the chunk is dropped and not silently cut down to 44.
        if (png->bit_depth == 8 && (buf[0] | buf[2] | buf[4])) {
            png_warning(png, "Ignoring attempt to write 16-bit tRNS chunk when bit_depth is 8");
            return;
        }
        png_write_complete_chunk(png, chunk_tRNS, buf, 6);
    } else {
        png_warning(png, "Can't write tRNS with an alpha channel");
    }
}

void png_write_bKGD(png_struct* png, const png_color16* background, int color_type) {
    uint8_t buf[6];
    if (color_type == color_type_palette) {
        // The index must lie inside the palette already written. The one exception is when MNG's
        // empty palette is allowed and no colours were written: there is no table to compare with,
        // so any index is accepted.
        if ((png->num_palette != 0 || !(png->mng_features & mng_empty_plte)) &&
            background->index >= png->num_palette) {
            png_warning(png, "Invalid background palette index");
            return;
        }
        buf[0] = background->index;
        png_write_complete_chunk(png, chunk_bKGD, buf, 1);
    } else if (color_type & color_mask_color) {
        save16(buf, background->red);
        save16(buf + 2, background->green);
        save16(buf + 4, background->blue);
        if (png->bit_depth == 8 && (buf[0] | buf[2] | buf[4])) {
            png_warning(png, "Ignoring attempt to write 16-bit bKGD chunk when bit_depth is 8");
            return;
        }
        png_write_complete_chunk(png, chunk_bKGD, buf, 6);
    } else {
        // Gray with alpha ends up here as well as plain gray. The background sample must fit the
        // bit depth, so at 2 bits anything above 3 is refused.
        if (background->gray >= (1u << png->bit_depth)) {
            png_warning(png, "Ignoring attempt to write bKGD chunk out-of-range for bit_depth");
            return;
        }
        save16(buf, background->gray);
        png_write_complete_chunk(png, chunk_bKGD, buf, 2);
    }
}

void png_write_hIST(png_struct* png, const uint16_t* histogram, int num_hist) {
    // There may not be more entries than palette colours. Each is two bytes long, and a zero or
    // negative count gives an empty chunk.
    if (num_hist > int(png->num_palette)) {
        png_warning(png, "Invalid number of histogram entries specified");
        return;
    }
    const uint32_t count = num_hist > 0 ? uint32_t(num_hist) : 0;
    png_write_chunk_header(png, chunk_hIST, count * 2);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t buf[2];
        save16(buf, histogram[i]);
        png_write_chunk_data(png, buf, 2);
    }
    png_write_chunk_end(png);
}

namespace {

// A tEXt chunk from a checked keyword.
void write_text_chunk(png_struct* png, const char* key, uint32_t key_len, const char* text) {
    const size_t text_len = text ? std::strlen(text) : 0;
    png_write_chunk_header(png, chunk_tEXt, uint32_t(key_len + 1 + text_len));
    // key_len + 1 takes the keyword's NUL along as the separator. The text has no terminator,
    // since the chunk length marks its end, and a null text is skipped by png_write_chunk_data.
    png_write_chunk_data(png, reinterpret_cast<const uint8_t*>(key), key_len + 1);
    png_write_chunk_data(png, reinterpret_cast<const uint8_t*>(text), text_len);
    png_write_chunk_end(png);
}

const uint8_t* bytes(const char* s) {
    return reinterpret_cast<const uint8_t*>(s);
}

}  // namespace

void png_write_tEXt(png_struct* png, const char* key, const char* text) {
    char*& new_key = png->chunk_keywords[0];
    const uint32_t key_len = png_check_keyword(png, key, &new_key);
    if (key_len == 0) return;
    write_text_chunk(png, new_key, key_len, text);
    release_keywords(png);
}

void png_write_zTXt(png_struct* png, const char* key, const char* text, int compression) {
    char*& new_key = png->chunk_keywords[0];
    const uint32_t key_len = png_check_keyword(png, key, &new_key);
    if (key_len == 0) return;
    // Empty text would only grow through compression, so it goes out as tEXt, as does text for
    // which -1 asks for no compression. The stream is not claimed on this path.
    if (!text || !*text || compression == -1) {
        write_text_chunk(png, new_key, key_len, text);
        release_keywords(png);
        return;
    }
    const size_t data_len = png_text_compress(png, bytes(text), std::strlen(text), compression);
    png_write_chunk_header(png, chunk_zTXt, uint32_t(key_len + 2 + data_len));
    png_write_chunk_data(png, bytes(new_key), key_len + 1);
    const uint8_t method = uint8_t(compression);
    png_write_chunk_data(png, &method, 1);
    png_write_compressed_data_out(png, data_len);
    png_write_chunk_end(png);
    release_keywords(png);
}

void png_write_iTXt(png_struct* png, int compression, const char* key, const char* lang,
                    const char* lang_key, const char* text) {
    char*& new_key = png->chunk_keywords[0];
    const uint32_t key_len = png_check_keyword(png, key, &new_key);
    if (key_len == 0) return;
    char*& new_lang = png->chunk_keywords[1];
    // The language tag goes through the keyword cleaning but, unlike the keyword, may be empty: an
    // empty one brings warnings and the chunk is still written. It has its own slot, so both
    // copies are alive at once.
    uint32_t lang_len = png_check_keyword(png, lang, &new_lang);
    if (lang_len == 0) png_warning(png, "Empty language field in iTXt chunk");
    const char* tag = lang_len ? new_lang : "";
    if (!lang_key) lang_key = "";
    if (!text) text = "";
    const size_t lang_key_len = std::strlen(lang_key);
    const size_t text_len = std::strlen(text);
    // Only the value 1 leaves the text plain; any other value compresses it. Both forms then use
    // the same pair of calls, as -1 makes png_text_compress just remember the pointer.
    const bool compressed = compression != 1;
    const size_t data_len = png_text_compress(png, bytes(text), text_len, compressed ? 0 : -1);
    // The 5 extra bytes are the NUL after the keyword, the compression flag and method, and the
    // NULs after the language tag and the translated keyword. Keyword "Title", language "en", no
    // translated keyword and plain text "Hi" make 5 + 2 + 0 + 2 + 5 = 14.
    png_write_chunk_header(png, chunk_iTXt,
                           uint32_t(key_len + lang_len + lang_key_len + data_len + 5));
    png_write_chunk_data(png, bytes(new_key), key_len + 1);
    const uint8_t flags[2] = {uint8_t(compressed ? 1 : 0), 0};
    png_write_chunk_data(png, flags, 2);
    png_write_chunk_data(png, bytes(tag), lang_len + 1);
    png_write_chunk_data(png, bytes(lang_key), lang_key_len + 1);
    png_write_compressed_data_out(png, data_len);
    png_write_chunk_end(png);
    release_keywords(png);
}

void png_write_oFFs(png_struct* png, int32_t x_offset, int32_t y_offset, int unit_type) {
    // An unknown unit brings a warning, but the chunk is still written with the value given. The
    // offsets are signed and keep their two's complement bits through the casts.
    if (unit_type > 1) png_warning(png, "Unrecognized unit type for oFFs chunk");
    uint8_t buf[9];
    save32(buf, uint32_t(x_offset));
    save32(buf + 4, uint32_t(y_offset));
    buf[8] = uint8_t(unit_type);
    png_write_complete_chunk(png, chunk_oFFs, buf, 9);
}

void png_write_pHYs(png_struct* png, uint32_t x_pixels_per_unit, uint32_t y_pixels_per_unit,
                    int unit_type) {
    if (unit_type > 1) png_warning(png, "Unrecognized unit type for pHYs chunk");
    uint8_t buf[9];
    save32(buf, x_pixels_per_unit);
    save32(buf + 4, y_pixels_per_unit);
    buf[8] = uint8_t(unit_type);
    png_write_complete_chunk(png, chunk_pHYs, buf, 9);
}

void png_write_pCAL(png_struct* png, const char* purpose, int32_t x0, int32_t x1, int type,
                    int nparams, const char* units, char** params) {
    if (type > 3) png_warning(png, "Unrecognized equation type for pCAL chunk");
    char*& key = png->chunk_keywords[0];
    const uint32_t purpose_len = png_check_keyword(png, purpose, &key);
    if (purpose_len == 0) return;
    if (!units) units = "";
    const int count = nparams > 0 ? nparams : 0;
    // The unit string is followed by a NUL only when parameters come after it; otherwise the end
    // of the chunk ends it. The same rule gives the last parameter no NUL.
    const size_t units_len = std::strlen(units) + (count ? 1 : 0);
    // Each parameter but the last is followed by its NUL.
    auto param_len = [&](int i) { return std::strlen(params[i]) + (i == count - 1 ? 0 : 1); };
    // The 10 is two 32-bit limits, the equation type and the parameter count. Purpose "cal", unit
    // "mm" and parameters "1" and "2.5" give 3 + 1 + 10 + 3 + 2 + 3 = 22. The sum must match the
    // writes below byte for byte, so both use param_len.
    size_t total = purpose_len + 1 + 10 + units_len;
    for (int i = 0; i < count; ++i) total += param_len(i);
    png_write_chunk_header(png, chunk_pCAL, uint32_t(total));
    png_write_chunk_data(png, bytes(key), purpose_len + 1);
    uint8_t buf[10];
    save32(buf, uint32_t(x0));
    save32(buf + 4, uint32_t(x1));
    buf[8] = uint8_t(type);
    buf[9] = uint8_t(count);
    png_write_chunk_data(png, buf, 10);
    png_write_chunk_data(png, bytes(units), units_len);
    for (int i = 0; i < count; ++i) png_write_chunk_data(png, bytes(params[i]), param_len(i));
    png_write_chunk_end(png);
    release_keywords(png);
}

void png_write_sCAL_s(png_struct* png, int unit, const char* width, const char* height) {
    const size_t wlen = std::strlen(width);
    const size_t hlen = std::strlen(height);
    // The two extra bytes are the unit and the NUL between the strings, so width and height
    // together may have at most 62 characters. This check is what keeps the copies below inside
    // buf.
    if (wlen + hlen + 2 > 64) {
        png_warning(png, "Can't write sCAL (buffer too small)");
        return;
    }
    uint8_t buf[64];
    buf[0] = uint8_t(unit);
    std::memcpy(buf + 1, width, wlen + 1);
    // The width's NUL sits at buf[wlen + 1], so the height starts one byte later, and it is copied
    // without its own NUL. Width "1.5" and height "2" make a chunk of 6 bytes.
    std::memcpy(buf + wlen + 2, height, hlen);
    png_write_complete_chunk(png, chunk_sCAL, buf, wlen + hlen + 2);
}

void png_write_tIME(png_struct* png, const png_time* t) {
    // Months and days count from 1. A second of 60 is accepted because a leap second can have that
    // value.
    if (t->month > 12 || t->month < 1 || t->day > 31 || t->day < 1 || t->hour > 23 ||
        t->second > 60) {
        png_warning(png, "Invalid time specified for tIME chunk");
        return;
    }
    uint8_t buf[7];
    save16(buf, t->year);
    buf[2] = t->month;
    buf[3] = t->day;
    buf[4] = t->hour;
    buf[5] = t->minute;
    buf[6] = t->second;
    png_write_complete_chunk(png, chunk_tIME, buf, 7);
}

// ---------------------------------------------------------------------------------------------
// Row output

namespace {

// Bytes of a row buffer (filter byte included) for width pixels at depth bits; a size past
// what memory can address is refused, never wrapped.
size_t row_buffer_size(png_struct* png, unsigned depth, uint32_t width) {
    const uint64_t bytes =
        depth >= 8 ? uint64_t(width) * (depth >> 3) : (uint64_t(width) * depth + 7) >> 3;
    if (bytes >= uint64_t(PTRDIFF_MAX) - 1) {
        png_error(png, "Row has too many bytes to allocate in memory");
    }
    return size_t(bytes) + 1;
}

// Finishes the image-data stream: every remaining byte goes out as IDAT.
void finish_idat(png_struct* png) {
    z_stream& z = png->zstream;
    for (;;) {
        const int ret = deflate(&z, Z_FINISH);
        if (ret == Z_OK) {
            if (z.avail_out == 0) {
                png_write_IDAT(png, png->compression_buffer, png->compression_buffer_size);
            }
            continue;
        }
        // The tail may be shorter than the buffer and is written only if it holds something, so no
        // empty IDAT follows a stream that ended on a buffer boundary. Its length is taken before
        // png_write_IDAT resets avail_out.
        if (ret != Z_STREAM_END) zlib_error(png);
        const size_t used = png->compression_buffer_size - z.avail_out;
        if (used) png_write_IDAT(png, png->compression_buffer, used);
        break;
    }
    png_zlib_release(png);
    z.data_type = 0;
}

// The weighted sum of filter type for the unweighted sum s, with the factors of weights
// (one per remembered row) and costs (one per type), in the split form that saturates.
uint32_t weigh(const png_struct* png, uint64_t sum, unsigned type, const uint16_t* weights,
               const uint16_t* costs) {
    const uint32_t s = sum < UINT32_MAX ? uint32_t(sum) : UINT32_MAX;
    // The sum is split so the products fit 32 bits: lo is the low 16 bits, hi the upper 16 shifted
    // left by 6, which keeps some fraction through the divisions. A weight of 256 and a cost of 8
    // are neutral. For 70000, lo is 4464 and hi is 64; with a cost of 4 they become 2232 and 32,
    // and 32 * 1024 + 2232 is 35000.
    uint32_t lo = s & 0xffff;
    uint32_t hi = (s >> 10) & 0x3fffc0;
    for (unsigned j = 0; j < png->history_length; ++j) {
        if (png->filter_history[j] == type) {
            lo = (lo * weights[j]) >> 8;
            hi = (hi * weights[j]) >> 8;
        }
    }
    lo = (lo * costs[type]) >> 3;
    hi = (hi * costs[type]) >> 3;
    return hi > 0x3fffc0 ? 0x7fffffffu : (hi << 10) + lo;
}

}  // namespace

// Prepares for the first row: sizes and allocates the row buffers, sets the dimensions of the
// first pass and claims the stream for image data. IHDR must be written and the filters chosen by
// now, because candidate buffers are made only for the filters allowed at this point. Text that
// needs compressing cannot be written again until finish_idat releases the stream.
void png_write_start_row(png_struct* png) {
    const unsigned caller_depth = unsigned(png->caller_channels) * png->caller_bit_depth;
    const size_t buf_size = row_buffer_size(png, caller_depth, png->width);
    // The file's rows are never wider than the caller's, but checking keeps this local.
    const size_t file_size = row_buffer_size(png, png->pixel_depth, png->width);
    png->max_pixel_depth = caller_depth;
    png->final_pixel_depth = png->pixel_depth;
    png->row_buffer = static_cast<uint8_t*>(png_malloc(png, buf_size));
    // Byte 0 of each buffer is the filter type that precedes the row in the stream. With a 0
    // there, row_buffer can be sent as it is when no filter is used, and the candidate rows get
    // their types 1 to 4 once, here.
    png->row_buffer[0] = 0;
    const uint8_t filters = png->allowed_filters;
    if (filters & filter_sub) {
        png->sub_row = static_cast<uint8_t*>(png_malloc(png, file_size));
        png->sub_row[0] = 1;
    }
    if (filters & (filter_up | filter_avg | filter_paeth)) {
        // Zeroed for two reasons: the filters take the row above the first one as all zeros, and
        // its byte 0 must hold filter type 0, because write_filtered_row swaps this buffer with
        // row_buffer after each row.
        png->previous_row = static_cast<uint8_t*>(png_calloc(png, buf_size));
        if (filters & filter_up) {
            png->up_row = static_cast<uint8_t*>(png_malloc(png, file_size));
            png->up_row[0] = 2;
        }
        if (filters & filter_avg) {
            png->average_row = static_cast<uint8_t*>(png_malloc(png, file_size));
            png->average_row[0] = 3;
        }
        if (filters & filter_paeth) {
            png->paeth_row = static_cast<uint8_t*>(png_malloc(png, file_size));
            png->paeth_row[0] = 4;
        }
    }
    // Without transform_interlace the caller delivers rows already reduced for each pass, so the
    // counts are those of Adam7's first pass: a 20 by 10 image has 2 rows of 3 pixels. With it,
    // the caller sends the full image once for each pass, and the full dimensions stay in force.
    if (png->interlace_type && !(png->transforms & transform_interlace)) {
        png->pass_rows = (png->height + 7) / 8;
        png->caller_width = (png->width + 7) / 8;
    } else {
        png->pass_rows = png->height;
        png->caller_width = png->width;
    }
    png_zlib_claim(png, zstream_idat);
    set_output(png);
}

// Counts a row and, at the end of a pass, moves to the next one; after the last it closes the
// image stream. For a non-interlaced image the first full count leads straight to finish_idat.
void png_write_finish_row(png_struct* png) {
    if (++png->current_row_number < png->pass_rows) return;
    if (png->interlace_type) {
        png->current_row_number = 0;
        if (png->transforms & transform_interlace) {
            ++png->current_pass;
        } else {
            // Small images have passes without any pixels, and these are skipped since nobody will
            // deliver rows for them. With a width of 3 the second pass, which starts at column 4
            // in steps of 8, gives (3 + 8 - 1 - 4) / 8 = 0 columns.
            for (;;) {
                if (++png->current_pass > 6) break;
                const unsigned p = png->current_pass;
                png->caller_width =
                    (png->width + png_pass_inc[p] - 1 - png_pass_start[p]) / png_pass_inc[p];
                png->pass_rows =
                    (png->height + png_pass_yinc[p] - 1 - png_pass_ystart[p]) / png_pass_yinc[p];
                if (png->caller_width && png->pass_rows) break;
            }
        }
        if (png->current_pass <= 6) {
            // Each pass is filtered as an image of its own, so its first row must see zeros above
            // it. The full-width size clears the whole buffer, filter byte included.
            // write_filtered_row has already swapped the buffers, so this does clear the row just
            // written.
            if (png->previous_row) {
                const unsigned caller_depth =
                    unsigned(png->caller_channels) * png->caller_bit_depth;
                std::memset(png->previous_row, 0, png_rowbytes(caller_depth, png->width) + 1);
            }
            return;
        }
    }
    finish_idat(png);
}

// Reduces a full row in place to the pixels of one Adam7 pass and updates ri to match. Pass 6
// takes every column of its rows, so the row is left as it is. Choosing which rows belong to the
// pass is not done here.
void png_do_write_interlace(png_row_info* ri, uint8_t* row, int pass) {
    if (pass < 0 || pass >= 6) return;
    const uint32_t start = png_pass_start[pass];
    const uint32_t step = png_pass_inc[pass];
    const unsigned depth = ri->pixel_depth;
    const uint32_t width = ri->width;
    if (depth < 8) {
        const unsigned mask = (1u << depth) - 1;
        unsigned acc = 0;
        int shift = 8 - int(depth);
        uint8_t* dp = row;
        for (uint32_t x = start; x < width; x += step) {
            const size_t bit = size_t(x) * depth;
            // Picks one packed pixel, the leftmost being in the highest bits. At depth 2 in pass
            // 1, pixel 4 starts at bit 8, so it is row[1] >> 6. Depths of 1, 2 and 4 divide 8, so
            // no pixel crosses a byte boundary.
            const unsigned v = (row[bit >> 3] >> (8 - depth - (bit & 7))) & mask;
            acc |= v << shift;
            shift -= int(depth);
            // The output byte is full. It is stored only after its pixels have been read, and the
            // output never gets ahead of the input, which makes working in place possible.
            if (shift < 0) {
                *dp++ = uint8_t(acc);
                acc = 0;
                shift = 8 - int(depth);
            }
        }
        // A shift that has moved from its starting value means some pixels are still waiting in
        // acc. They are stored in the high bits, with zeros after them.
        if (shift != 8 - int(depth)) *dp = uint8_t(acc);
    } else {
        const size_t size = depth >> 3;
        uint8_t* dp = row;
        for (uint32_t x = start; x < width; x += step) {
            const uint8_t* sp = row + size_t(x) * size;
            if (sp != dp) std::memmove(dp, sp, size);
            dp += size;
        }
    }
    // Rounds up the number of columns from start in steps of step: 16 pixels in pass 1 give (16 +
    // 8 - 1 - 4) / 8 = 2. The filter step takes its row length from these fields.
    ri->width = (width + step - 1 - start) / step;
    ri->rowbytes = png_rowbytes(depth, ri->width);
}

namespace {

// Maps filter types 1 to 4 to the field that holds the candidate row; anything else gets the Paeth
// slot. Type 0 must not be passed, since its row is row_buffer itself.
uint8_t** candidate_slot(png_struct* png, unsigned type) {
    switch (type) {
        case 1:
            return &png->sub_row;
        case 2:
            return &png->up_row;
        case 3:
            return &png->average_row;
        default:
            return &png->paeth_row;
    }
}

// Filter byte + row through deflate, then the row is counted.
void write_filtered_row(png_struct* png, const uint8_t* filtered, size_t length) {
    deflate_idat(png, filtered, length);
    // The unfiltered row becomes the row above for the next one, by exchanging pointers and not
    // copying. This waits until deflate has consumed the data, as filtered may point into
    // row_buffer, and comes before png_write_finish_row, which may clear previous_row.
    if (png->previous_row) {
        uint8_t* t = png->previous_row;
        png->previous_row = png->row_buffer;
        png->row_buffer = t;
    }
    png_write_finish_row(png);
    ++png->rows_since_flush;
    if (png->flush_interval && png->rows_since_flush >= png->flush_interval) png_write_flush(png);
    if (png->history_length) {
        // Moves the history along by one, dropping the oldest entry, and puts the type just used
        // in front, where weights[0] applies to it. filtered[0] is still right after the swap: a
        // candidate keeps its type, and an unfiltered row has a 0 there even if its buffer was
        // just cleared.
        std::memmove(png->filter_history + 1, png->filter_history, png->history_length - 1u);
        png->filter_history[0] = filtered[0];
    }
}

}  // namespace

// Chooses a filter for the row in row_buffer, builds the filtered row with its type byte and sends
// it out. ri must describe the row in its final form, after any interlace reduction. The smallest
// sum wins, and on a tie the lower filter type stays, because a later one must be strictly
// smaller.
void png_write_find_filter(png_struct* png, png_row_info* ri) {
    const pixaloom::FilterDsp& dsp = filter_dsp();
    const size_t n = ri->rowbytes;
    // Filters work on whole bytes, so the distance to the previous pixel is rounded up: 1 byte for
    // depths below 8, 3 for 24 bits, 6 for 48.
    const unsigned bpp = (ri->pixel_depth + 7u) >> 3;
    const unsigned filters = png->allowed_filters;
    const uint8_t* row = png->row_buffer + 1;
    const uint8_t* prev = png->previous_row ? png->previous_row + 1 : nullptr;
    uint8_t* best = png->row_buffer;
    // True when at most one bit is set. The filter flags are consecutive bits starting at
    // filter_none, so shifting it left by the type gives that type's flag. With filter_none alone
    // the loop finds no match and row_buffer goes out unchanged.
    if ((filters & (filters - 1)) == 0) {
        // One filter: its row alone, no sums.
        for (unsigned type = 1; type <= 4; ++type) {
            if (filters == (unsigned(filter_none) << type)) {
                best = *candidate_slot(png, type);
                dsp.build[type - 1](best + 1, row, prev, n, bpp);
            }
        }
    } else {
        const bool weighted = png->filter_heuristic == filter_heuristic_weighted;
        uint64_t mins = 0x7fffffff;
        if (filters & filter_none) {
            const uint64_t sum = dsp.sum(row, n);
            mins = weighted ? weigh(png, sum, 0, png->filter_weights, png->filter_costs) : sum;
        }
        for (unsigned type = 1; type <= 4; ++type) {
            if (!(filters & (unsigned(filter_none) << type))) continue;
            uint8_t* cand = *candidate_slot(png, type);
            if (!weighted) {
                // The best sum so far is passed as a threshold, so a kernel may give up on a
                // losing row. This works as long as a row left incomplete reports a sum of at
                // least mins: it then fails the test below and its partial buffer is never
                // written.
                const uint64_t sum = dsp.row[type - 1](cand + 1, row, prev, n, bpp, mins);
                if (sum < mins) {
                    mins = sum;
                    best = cand;
                }
                continue;
            }
            // The weighted choice compares the sum where the building stopped, so it runs
            // the portable kernels, which stop at the first byte past the threshold.
            static constexpr pixaloom::FilterRowFn kExact[4] = {
                pixaloom::filter_sub_c, pixaloom::filter_up_c, pixaloom::filter_avg_c,
                pixaloom::filter_paeth_c};
            // Converts the best weighted sum back into the unweighted scale of this filter type,
            // since the kernel compares its raw sum against it. With all factors neutral, limit
            // equals mins.
            const uint64_t limit =
                weigh(png, mins, type, png->filter_weights_inverse, png->filter_costs_inverse);
            const uint64_t raw = kExact[type - 1](cand + 1, row, prev, n, bpp, limit);
            const uint64_t sum = weigh(png, raw, type, png->filter_weights, png->filter_costs);
            if (sum < mins) {
                mins = sum;
                best = cand;
                // The factors of a sum and of its threshold need not cancel, so a stopped
                // row can win: it is then built in full.
                if (raw > limit) dsp.build[type - 1](cand + 1, row, prev, n, bpp);
            }
        }
    }
    write_filtered_row(png, best, n + 1);
}

// Returns to the unweighted choice and forgets the row history. The two cost arrays are kept, and
// png_init_filter_heuristics uses them again if they exist.
void png_reset_filter_heuristics(png_struct* png) {
    png->history_length = 0;
    png->filter_heuristic = filter_heuristic_unweighted;
    png_free(png, png->filter_history);
    png_free(png, png->filter_weights);
    png_free(png, png->filter_weights_inverse);
    png->filter_history = nullptr;
    png->filter_weights = nullptr;
    png->filter_weights_inverse = nullptr;
}

// Returns 1 when the method is accepted and 0 otherwise. The earlier settings are dropped before
// the method is looked at, so after an unknown method the unweighted choice is in force. Weighted
// mode without weights still works, with the costs alone.
int png_init_filter_heuristics(png_struct* png, int method, int num_weights) {
    if (!png) return 0;
    png_reset_filter_heuristics(png);
    if (method == filter_heuristic_weighted) {
        if (num_weights > 0) {
            const size_t count = uint8_t(num_weights);
            png->filter_history = static_cast<uint8_t*>(png_malloc(png, count ? count : 1));
            // 255 is not a filter type, so entries for rows not yet written match nothing in
            // weigh, and their weights are not applied.
            std::memset(png->filter_history, 255, count);
            png->filter_weights =
                static_cast<uint16_t*>(png_malloc(png, (count ? count : 1) * sizeof(uint16_t)));
            png->filter_weights_inverse =
                static_cast<uint16_t*>(png_malloc(png, (count ? count : 1) * sizeof(uint16_t)));
            for (size_t i = 0; i < count; ++i) {
                // Weights are divided by 256 and costs by 8 in weigh, so these values, and the 8s
                // below, are all neutral. Until other factors are stored, the weighted method
                // ranks the filters by their plain sums.
                png->filter_weights[i] = 256;
                png->filter_weights_inverse[i] = 256;
            }
            png->history_length = uint8_t(count);
        }
        if (!png->filter_costs) {
            png->filter_costs = static_cast<uint16_t*>(png_malloc(png, 5 * sizeof(uint16_t)));
        }
        if (!png->filter_costs_inverse) {
            png->filter_costs_inverse =
                static_cast<uint16_t*>(png_malloc(png, 5 * sizeof(uint16_t)));
        }
        for (int i = 0; i < 5; ++i) {
            png->filter_costs[i] = 8;
            png->filter_costs_inverse[i] = 8;
        }
        png->filter_heuristic = filter_heuristic_weighted;
        return 1;
    }
    if (method == filter_heuristic_default || method == filter_heuristic_unweighted) return 1;
    png_warning(png, "Unknown filter heuristic method");
    return 0;
}
