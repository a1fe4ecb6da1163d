// Ready data sources: a stdio file and a memory block.
#include <cstdio>

#include "jinternal.h"

namespace {

constexpr size_t kInputBufSize = 4096;

struct StdioSource {
    jpeg_source_mgr pub;
    FILE* infile;
    unsigned char* buffer;  // kInputBufSize bytes, permanent pool
    boolean start_of_file;
};

// The EOI marker handed out once the data has run out.
const unsigned char kFakeEoi[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr cinfo) {
    reinterpret_cast<StdioSource*>(cinfo->src)->start_of_file = TRUE;
}

void init_mem_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StdioSource*>(cinfo->src);
    size_t nbytes = std::fread(src->buffer, 1, kInputBufSize, src->infile);
    if (nbytes == 0) {
        if (src->start_of_file) jerr(cinfo, JERR_INPUT_EMPTY);
        jwarn(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = kFakeEoi[0];
        src->buffer[1] = kFakeEoi[1];
        nbytes = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = nbytes;
    src->start_of_file = FALSE;
    return TRUE;
}

boolean fill_mem_input_buffer(j_decompress_ptr cinfo) {
    jwarn(cinfo, JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kFakeEoi;
    cinfo->src->bytes_in_buffer = 2;
    return TRUE;
}

// Shared by both sources: neither ever suspends, so fill results need no checking.
void skip_input_data(j_decompress_ptr cinfo, long num_bytes) {
    jpeg_source_mgr* src = cinfo->src;
    if (num_bytes <= 0) return;
    size_t n = static_cast<size_t>(num_bytes);
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void term_source(j_decompress_ptr) {}

}  // namespace

extern "C" {

DECTAVAL_EXPORT void jpeg_stdio_src(j_decompress_ptr cinfo, FILE* infile) {
    // A record of another kind (the memory source's or the caller's own) may be smaller: only
    // a stdio record made here is reused.
    if (!cinfo->src || cinfo->src->fill_input_buffer != fill_input_buffer) {
        auto* src = jalloc_small<StdioSource>(cinfo, JPOOL_PERMANENT);
        src->buffer = jalloc_small<unsigned char>(cinfo, JPOOL_PERMANENT, kInputBufSize);
        cinfo->src = &src->pub;
    }
    auto* src = reinterpret_cast<StdioSource*>(cinfo->src);
    src->pub.init_source = init_source;
    src->pub.fill_input_buffer = fill_input_buffer;
    src->pub.skip_input_data = skip_input_data;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = term_source;
    src->infile = infile;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
}

DECTAVAL_EXPORT void jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* inbuffer,
                                  size_t insize) {
    if (!inbuffer || insize == 0) jerr(cinfo, JERR_INPUT_EMPTY);
    if (!cinfo->src || cinfo->src->fill_input_buffer != fill_mem_input_buffer) {
        cinfo->src = jalloc_small<jpeg_source_mgr>(cinfo, JPOOL_PERMANENT);
    }
    jpeg_source_mgr* src = cinfo->src;
    src->init_source = init_mem_source;
    src->fill_input_buffer = fill_mem_input_buffer;
    src->skip_input_data = skip_input_data;
    src->resync_to_restart = jpeg_resync_to_restart;
    src->term_source = term_source;
    src->bytes_in_buffer = insize;
    src->next_input_byte = inbuffer;
}

}  // extern "C"
