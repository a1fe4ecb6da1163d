// Gzip-compressed font streams: small files inflated whole at opening and served from memory,
// larger ones inflated on demand through two 4096-byte buffers, restarting on backward seeks.
#include <zlib.h>

#include <cstring>

#include "core/ghobjs.h"

namespace {

constexpr uint32_t kBufferSize = 4096;
// Files whose stored size is below this are inflated at opening.
constexpr uint32_t kPreloadLimit = 40 * 1024;
// Reported as the size of a stream inflated on demand, whose real length is not known at opening.
constexpr uint32_t kStreamedSize = 0x7FFFFFFF;

enum : uint8_t {
    kFlagHeaderCrc = 0x02,
    kFlagExtra = 0x04,
    kFlagName = 0x08,
    kFlagComment = 0x10,
    kFlagReserved = 0xE0,
};

// State of one open file. The bytes from cursor to limit are inflated but not yet taken, and pos
// is the uncompressed position of cursor. start is the source offset of the first compressed byte,
// where each restart begins.
struct GH_GZipFile {
    GH_Stream source;
    GH_Stream stream;
    GH_Memory memory;
    z_stream zstream;
    uint32_t start;
    uint8_t input[kBufferSize];
    uint8_t buffer[kBufferSize];
    uint32_t pos;
    uint8_t* cursor;
    uint8_t* limit;
};

voidpf gh_gzip_alloc(voidpf opaque, uInt items, uInt size) {
    GH_Error error = 0;
    void* p = gh_mem_alloc(static_cast<GH_Memory>(opaque),
                           static_cast<ptrdiff_t>(uint64_t{items} * size), &error);
    return error ? nullptr : p;
}

void gh_gzip_free(voidpf opaque, voidpf address) {
    gh_mem_free(static_cast<GH_Memory>(opaque), address);
}

GH_Error skip_string(GH_Stream source) {
    GH_Error error = 0;
    // Ends at the zero byte or at the first read error, so a string cut off by the end of the file
    // cannot loop for ever.
    for (;;) {
        const uint8_t c = GH_Stream_ReadChar(source, &error);
        if (error || c == 0) return error;
    }
}

// Leaves the source at the first compressed byte.
GH_Error gh_gzip_check_header(GH_Stream source) {
    uint8_t head[4];
    GH_Error error = GH_Stream_Seek(source, 0);
    if (!error) error = GH_Stream_Read(source, head, 4);
    if (error) return error;
    if (head[0] != 0x1F || head[1] != 0x8B || head[2] != Z_DEFLATED || (head[3] & kFlagReserved))
        return GH_Err_Invalid_File_Format;
    // Passes over the rest of the fixed ten-byte header; nothing in it is needed for inflating.
    if ((error = GH_Stream_Skip(source, 6))) return error;
    // The optional fields have no offsets of their own, so they must be skipped in this order:
    // extra, name, comment, header checksum.
    if (head[3] & kFlagExtra) {
        const uint16_t len = GH_Stream_ReadUShortLE(source, &error);
        if (!error) error = GH_Stream_Skip(source, len);
        if (error) return error;
    }
    if ((head[3] & kFlagName) && (error = skip_string(source))) return error;
    if ((head[3] & kFlagComment) && (error = skip_string(source))) return error;
    if (head[3] & kFlagHeaderCrc) error = GH_Stream_Skip(source, 2);
    return error;
}

// Inflates the next buffer of output.
GH_Error gh_gzip_file_fill_output(GH_GZipFile* zip) {
    z_stream* zs = &zip->zstream;
    GH_Stream source = zip->source;
    zip->cursor = zip->buffer;
    zs->next_out = zip->cursor;
    zs->avail_out = kBufferSize;
    while (zs->avail_out > 0) {
        if (zs->avail_in == 0) {
            uint32_t size;
            // A source with a read function is read at its own pos; one without is a memory block
            // and is copied from base. Either way pos is moved on here by hand.
            if (source->read) {
                size = source->read(source, source->pos, zip->input, kBufferSize);
            } else {
                size = source->pos < source->size ? source->size - source->pos : 0;
                if (size > kBufferSize) size = kBufferSize;
                if (size) std::memcpy(zip->input, source->base + source->pos, size);
            }
            if (size == 0) return GH_Err_Invalid_Stream_Operation;
            source->pos += size;
            zs->next_in = zip->input;
            zs->avail_in = size;
        }
        const int err = inflate(zs, Z_NO_FLUSH);
        if (err == Z_STREAM_END) {
            // The last buffer is usually partly filled, so limit marks the real end. A further
            // call after the end produces no bytes and is reported as an error, which stops the
            // reader.
            zip->limit = zs->next_out;
            return zip->limit == zip->cursor ? GH_Err_Invalid_Stream_Operation : 0;
        }
        if (err != Z_OK) return GH_Err_Invalid_Stream_Operation;
    }
    zip->limit = zip->buffer + kBufferSize;
    return 0;
}

GH_Error gh_gzip_file_reset(GH_GZipFile* zip) {
    GH_Error error = GH_Stream_Seek(zip->source, zip->start);
    if (error) return error;
    // Keeps zlib's allocations and only restarts its state.
    inflateReset(&zip->zstream);
    // The source has moved back, so input left from the old position must be dropped. Setting
    // cursor equal to limit below does the same for the output and forces a refill on the next
    // read.
    zip->zstream.avail_in = 0;
    zip->zstream.next_in = zip->input;
    zip->zstream.avail_out = 0;
    zip->zstream.next_out = zip->buffer;
    zip->cursor = zip->limit = zip->buffer + kBufferSize;
    zip->pos = 0;
    return 0;
}

uint32_t gh_gzip_file_io(GH_GZipFile* zip, uint32_t pos, uint8_t* buffer, uint32_t count) {
    // Deflate data cannot be entered in the middle. At position 10000, a request for 2000 restarts
    // from 0 and inflates 2000 bytes just to pass over them; a forward request skips only the
    // difference.
    if (pos < zip->pos && gh_gzip_file_reset(zip)) return 0;
    auto refill = [zip] { return gh_gzip_file_fill_output(zip) == 0; };
    if (pos > zip->pos) {
        const uint32_t skip = pos - zip->pos;
        if (gh_window_take(zip, nullptr, skip, refill) < skip) return 0;
    }
    if (count == 0) return 0;
    return gh_window_take(zip, buffer, count, refill);
}

void gh_gzip_file_done(GH_GZipFile* zip) {
    // Must come before the record is freed, since the zlib state hangs on zip->zstream.
    inflateEnd(&zip->zstream);
    gh_mem_free(zip->memory, zip);
}

uint32_t gh_gzip_stream_io(GH_Stream stream, uint32_t pos, uint8_t* buffer, uint32_t count) {
    return gh_gzip_file_io(static_cast<GH_GZipFile*>(stream->descriptor.pointer), pos, buffer,
                           count);
}

void gh_gzip_stream_close(GH_Stream stream) {
    auto* zip = static_cast<GH_GZipFile*>(stream->descriptor.pointer);
    if (zip) {
        gh_gzip_file_done(zip);
        stream->descriptor.pointer = nullptr;
    }
    // No read function means the file was inflated at opening, so base is a block this stream
    // owns.
    if (!stream->read) {
        gh_mem_free(stream->memory, stream->base);
        stream->base = nullptr;
    }
}

// The stored size of the uncompressed data (ISIZE), or 0 when it cannot be read.
uint32_t stored_size(GH_Stream source) {
    // The position is put back afterwards because inflation goes on reading from source->pos,
    // which must still be the first compressed byte.
    const uint32_t old_pos = source->pos;
    if (source->size < 4 || GH_Stream_Seek(source, source->size - 4)) return 0;
    GH_Error error = 0;
    const uint32_t isize = GH_Stream_ReadULongLE(source, &error);
    GH_Stream_Seek(source, old_pos);
    return error ? 0 : isize;
}

}  // namespace

extern "C" {

GH_Error GH_Stream_OpenGzip(GH_Stream stream, GH_Stream source) {
    if (!stream || !source) return GH_Err_Invalid_Stream_Handle;
    // Checked before the stream is cleared, so a source that is not gzip leaves the caller's
    // stream untouched.
    GH_Error error = gh_gzip_check_header(source);
    if (error) return error;

    std::memset(stream, 0, sizeof *stream);
    GH_Memory memory = source->memory;
    stream->memory = memory;
    auto* zip = static_cast<GH_GZipFile*>(gh_mem_qalloc(memory, sizeof(GH_GZipFile), &error));
    if (error) return error;
    zip->source = source;
    zip->stream = stream;
    zip->memory = memory;
    zip->pos = 0;
    zip->cursor = zip->limit = zip->buffer + kBufferSize;
    if ((error = gh_gzip_check_header(source))) {
        gh_mem_free(memory, zip);
        return error;
    }
    // The header check has just left the source at the compressed data, and restarts need this
    // offset.
    zip->start = source->pos;
    z_stream* zs = &zip->zstream;
    std::memset(zs, 0, sizeof *zs);
    zs->zalloc = gh_gzip_alloc;
    zs->zfree = gh_gzip_free;
    zs->opaque = memory;
    zs->next_in = zip->input;
    zs->avail_in = 0;
    // Negative window bits select raw deflate, because the gzip header has already been parsed
    // here. The allocation hooks must be set before this call.
    if (inflateInit2(zs, -MAX_WBITS) != Z_OK || !zs->next_in) {
        gh_mem_free(memory, zip);
        return GH_Err_Invalid_File_Format;
    }
    stream->descriptor.pointer = zip;

    // Small files are inflated at once and served from memory.
    const uint32_t isize = stored_size(source);
    // The stored size is only a hint. If it is zero, too large, or more than the data yields, or
    // if the block cannot be allocated, the stream is served on demand instead.
    if (isize >= 1 && isize < kPreloadLimit) {
        auto* block = static_cast<uint8_t*>(gh_mem_alloc(memory, isize, &error));
        if (!error) {
            if (gh_gzip_file_io(zip, 0, block, isize) == isize) {
                // All bytes are in block now, so the inflater and its two buffers can go; close
                // then finds a null descriptor and frees only the block.
                gh_gzip_file_done(zip);
                stream->descriptor.pointer = nullptr;
                stream->base = block;
                stream->size = isize;
                stream->pos = 0;
                stream->read = nullptr;
                stream->close = gh_gzip_stream_close;
                return 0;
            }
            gh_gzip_file_io(zip, 0, nullptr, 0);
            gh_mem_free(memory, block);
        }
    }
    stream->size = kStreamedSize;
    stream->pos = 0;
    stream->base = nullptr;
    stream->read = gh_gzip_stream_io;
    stream->close = gh_gzip_stream_close;
    return 0;
}

GH_Error GH_Stream_OpenBzip2(GH_Stream, GH_Stream) {
    // Neither stream is touched.
    return GH_Err_Unimplemented_Feature;
}

}  // extern "C"
