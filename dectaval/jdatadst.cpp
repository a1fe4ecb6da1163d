// Ready data destinations: a stdio file and a growing memory buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"

namespace {

// Supplies two ready outputs for compressed data by filling in the callbacks of a
// jpeg_destination_mgr. The compressor runs the init callback, then the empty callback each time
// the buffer is full, and the term callback at the end. The state they share with the compressor
// is next_output_byte and free_in_buffer, so the bytes pending are the buffer size minus
// free_in_buffer. The stdio kind writes out and reuses one fixed buffer, while the memory kind
// keeps everything and grows.
constexpr size_t kOutputBufSize = 4096;

struct StdioDestination {
    // Must stay first: cinfo->dest points to this member and is cast back to the whole record.
    jpeg_destination_mgr pub;
    FILE* outfile;
    unsigned char* buffer;  // kOutputBufSize bytes, image pool
};

struct MemDestination {
    jpeg_destination_mgr pub;
    unsigned char** outbuffer;  // the caller's buffer-pointer location
    size_t* outsize;            // the caller's size location
    // Kept apart from buffer so that growth frees only what was allocated here, never the caller's
    // own block.
    unsigned char* newbuffer;   // the buffer the library allocated, or null
    unsigned char* buffer;      // the current buffer
    size_t bufsize;             // its size
};

void init_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDestination*>(cinfo->dest);
    dest->buffer = jalloc_small<unsigned char>(cinfo, JPOOL_IMAGE, kOutputBufSize);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBufSize;
}

// Nothing is left to do, as jpeg_mem_dest has already set the buffer pointers.
void init_mem_destination(j_compress_ptr) {}

boolean empty_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDestination*>(cinfo->dest);
    // Writes the whole buffer without looking at free_in_buffer, because this callback runs only
    // when the buffer is full.
    if (std::fwrite(dest->buffer, 1, kOutputBufSize, dest->outfile) != kOutputBufSize) {
        jerr(cinfo, JERR_FILE_WRITE);
    }
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBufSize;
    return TRUE;
}

// Doubles the buffer. The caller's locations always name the current buffer and its size, so
// after an error exit the caller never holds a buffer the library has freed.
boolean empty_mem_output_buffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemDestination*>(cinfo->dest);
    // Checked before doubling, which would otherwise wrap around and give too small a buffer.
    if (dest->bufsize > SIZE_MAX / 2) jerr(cinfo, JERR_OUT_OF_MEMORY, 10);
    const size_t nextsize = dest->bufsize * 2;
    auto* nextbuffer = static_cast<unsigned char*>(std::malloc(nextsize));
    if (!nextbuffer) jerr(cinfo, JERR_OUT_OF_MEMORY, 10);
    std::memcpy(nextbuffer, dest->buffer, dest->bufsize);
    // On the first growth of a caller's buffer newbuffer is null, and free does nothing.
    std::free(dest->newbuffer);
    dest->newbuffer = nextbuffer;
    // The old data fills the first half: growing from 4096 to 8192 resumes at offset 4096 with
    // 4096 bytes free.
    dest->pub.next_output_byte = nextbuffer + dest->bufsize;
    dest->pub.free_in_buffer = dest->bufsize;
    dest->buffer = nextbuffer;
    dest->bufsize = nextsize;
    *dest->outbuffer = nextbuffer;
    *dest->outsize = nextsize;
    return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<StdioDestination*>(cinfo->dest);
    // With 4000 bytes still free, 96 are pending.
    const size_t datacount = kOutputBufSize - dest->pub.free_in_buffer;
    if (datacount > 0 && std::fwrite(dest->buffer, 1, datacount, dest->outfile) != datacount) {
        jerr(cinfo, JERR_FILE_WRITE);
    }
    // Pushes out what stdio still holds, so that ferror also sees late write errors.
    std::fflush(dest->outfile);
    if (std::ferror(dest->outfile)) jerr(cinfo, JERR_FILE_WRITE);
}

void term_mem_destination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<MemDestination*>(cinfo->dest);
    *dest->outbuffer = dest->buffer;
    *dest->outsize = dest->bufsize - dest->pub.free_in_buffer;
}

}  // namespace

extern "C" {

DECTAVAL_EXPORT void jpeg_stdio_dest(j_compress_ptr cinfo, FILE* outfile) {
    // Only a stdio record made here is reused; a record of another kind may be smaller.
    if (!cinfo->dest || cinfo->dest->empty_output_buffer != empty_output_buffer) {
        cinfo->dest = &jalloc_small<StdioDestination>(cinfo, JPOOL_PERMANENT)->pub;
    }
    auto* dest = reinterpret_cast<StdioDestination*>(cinfo->dest);
    dest->pub.init_destination = init_destination;
    dest->pub.empty_output_buffer = empty_output_buffer;
    dest->pub.term_destination = term_destination;
    dest->outfile = outfile;
}

DECTAVAL_EXPORT void jpeg_mem_dest(j_compress_ptr cinfo, unsigned char** outbuffer,
                                   size_t* outsize) {
    if (!outbuffer || !outsize) jerr(cinfo, JERR_BUFFER_SIZE);
    if (!cinfo->dest || cinfo->dest->empty_output_buffer != empty_mem_output_buffer) {
        cinfo->dest = &jalloc_small<MemDestination>(cinfo, JPOOL_PERMANENT)->pub;
    }
    auto* dest = reinterpret_cast<MemDestination*>(cinfo->dest);
    dest->pub.init_destination = init_mem_destination;
    dest->pub.empty_output_buffer = empty_mem_output_buffer;
    dest->pub.term_destination = term_mem_destination;
    dest->outbuffer = outbuffer;
    dest->outsize = outsize;
    // A reused record may still name the previous image's buffer, which now belongs to the caller
    // and must not be freed on growth.
    dest->newbuffer = nullptr;
    if (!*outbuffer || *outsize == 0) {
        dest->newbuffer = static_cast<unsigned char*>(std::malloc(kOutputBufSize));
        if (!dest->newbuffer) jerr(cinfo, JERR_OUT_OF_MEMORY, 10);
        *outbuffer = dest->newbuffer;
        *outsize = kOutputBufSize;
    }
    dest->pub.next_output_byte = dest->buffer = *outbuffer;
    dest->pub.free_in_buffer = dest->bufsize = *outsize;
}

}  // extern "C"
