// Test helpers for the JPEG codec's tests.
#include "tests/support/jpeg_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace jpeg_test {
namespace {

// Connects libjpeg-style error and source callbacks to test objects. The library holds a pointer
// to the member pub, and the callbacks cast it back to the enclosing ErrorTrap or SlowSource, so
// pub has to stay first in both. A fatal error is recorded and then jumps to the setjmp in
// catch_error, while warnings and traces are collected for later checks. SlowSource feeds bytes
// from the caller's buffer in small steps, with end marking what was delivered and restart the
// point to rewind to. The wrappers set err before creating the codec object, since creation can
// already raise an error.
ErrorTrap* trap_of(j_common_ptr cinfo) {
    return reinterpret_cast<ErrorTrap*>(cinfo->err);
}

void trap_error_exit(j_common_ptr cinfo) {
    ErrorTrap* t = trap_of(cinfo);
    t->code = t->pub.msg_code;
    // The text is formatted before the jump, while err still holds this message's parameters.
    t->text = format_current(&t->pub, cinfo);
    if (!t->armed) std::abort();  // an error outside catch_error is a test bug
    std::longjmp(t->env, 1);
}

void trap_emit_message(j_common_ptr cinfo, int level) {
    ErrorTrap* t = trap_of(cinfo);
    if (level < 0) {
        t->warnings.push_back(t->pub.msg_code);
        t->warning_texts.push_back(format_current(&t->pub, cinfo));
        // Replacing the library's emit_message also replaces its counting, so the counter is kept
        // up here.
        ++t->pub.num_warnings;
    } else {
        t->traces.push_back(t->pub.msg_code);
        t->trace_levels.push_back(level);
    }
}

SlowSource* slow_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<SlowSource*>(cinfo->src);
}

const unsigned char kEoi[2] = {0xFF, 0xD9};

// Cursor and count are stored twice; slow_fill compares the copies with pub to tell whether the
// library has moved them.
void slow_set(SlowSource* s, const unsigned char* next, size_t bytes) {
    s->pub.next_input_byte = s->set_next = next;
    s->pub.bytes_in_buffer = s->set_bytes = bytes;
}

void slow_init(j_decompress_ptr cinfo) {
    SlowSource* s = slow_of(cinfo);
    s->end = s->restart = 0;
    // suspensions is not reset, so it adds up over the images read through one source.
    s->calls = 0;
    slow_set(s, s->data, 0);
}

boolean slow_fill(j_decompress_ptr cinfo) {
    SlowSource* s = slow_of(cinfo);
    const unsigned char* next = s->pub.next_input_byte;
    // The library gives the cursor back only at points it can restart from: if the cursor
    // is no longer what this source set, the library moved it there.
    if ((next != s->set_next || s->pub.bytes_in_buffer != s->set_bytes) && next >= s->data &&
        next <= s->data + s->size) {
        s->restart = static_cast<size_t>(next - s->data);
    }
    if (s->end >= s->size) {
        cinfo->err->msg_code = JWRN_JPEG_EOF;
        cinfo->err->emit_message(reinterpret_cast<j_common_ptr>(cinfo), -1);
        slow_set(s, kEoi, 2);
        return TRUE;
    }
    if (s->chunk) {
        const size_t n = std::min(s->chunk, s->size - s->end);
        slow_set(s, s->data + s->end, n);
        s->end += n;
        return TRUE;
    }
    // Odd calls suspend and even calls deliver one byte: call 1 rewinds to restart and returns
    // FALSE, call 2 hands out data[end].
    if (++s->calls % 2 == 1) {
        ++s->suspensions;
        slow_set(s, s->data + s->restart, s->end - s->restart);
        return FALSE;
    }
    slow_set(s, s->data + s->end, 1);
    ++s->end;
    return TRUE;
}

void slow_skip(j_decompress_ptr cinfo, long num_bytes) {
    SlowSource* s = slow_of(cinfo);
    if (num_bytes <= 0) return;
    const size_t n = static_cast<size_t>(num_bytes);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    // A skip past the buffer moves end along, so skipped bytes count as delivered: with 1 byte
    // buffered at offset 10 and end 11, skipping 5 gives position 15, end 15 and an empty buffer.
    size_t pos = static_cast<size_t>(s->pub.next_input_byte - s->data) + n;
    if (pos > s->size) pos = s->size;
    if (pos > s->end) s->end = pos;
    s->pub.next_input_byte = s->data + pos;
    s->pub.bytes_in_buffer = s->end - pos;
}

void slow_term(j_decompress_ptr) {}

}  // namespace

void SlowSource::install(j_decompress_ptr cinfo, const unsigned char* bytes, size_t n) {
    data = bytes;
    size = n;
    pub.init_source = slow_init;
    pub.fill_input_buffer = slow_fill;
    pub.skip_input_data = slow_skip;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = slow_term;
    pub.next_input_byte = nullptr;
    pub.bytes_in_buffer = 0;
    cinfo->src = &pub;
}

void Decompressor::source(const std::vector<uint8_t>& data, Feed how) {
    feed = how;
    if (how == Feed::kMemory) {
        jpeg_mem_src(&cinfo, data.data(), data.size());
    } else {
        slow.install(&cinfo, data.data(), data.size());
        // install leaves chunk alone, so it is set here for both slow modes; 0 selects the
        // suspending one.
        slow.chunk = how == Feed::kChunked ? 4096 : 0;
    }
}

ErrorTrap::ErrorTrap() {
    jpeg_std_error(&pub);
    pub.error_exit = trap_error_exit;
    pub.emit_message = trap_emit_message;
}

bool ErrorTrap::warned(int c) const {
    return std::find(warnings.begin(), warnings.end(), c) != warnings.end();
}

int ErrorTrap::count(int c) const {
    return static_cast<int>(std::count(warnings.begin(), warnings.end(), c));
}

std::string format_current(jpeg_error_mgr* err, j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    err->format_message(cinfo, buffer);
    return buffer;
}

Decompressor::Decompressor() {
    std::memset(&cinfo, 0, sizeof cinfo);  // client_data is kept by creation
    cinfo.err = &trap.pub;
    if (catch_error(trap, [&] { jpeg_create_decompress(&cinfo); }) != 0) std::abort();
}

Decompressor::~Decompressor() {
    jpeg_destroy_decompress(&cinfo);
}

Compressor::Compressor() {
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = &trap.pub;
    if (catch_error(trap, [&] { jpeg_create_compress(&cinfo); }) != 0) std::abort();
}

Compressor::~Compressor() {
    jpeg_destroy_compress(&cinfo);
}

}  // namespace jpeg_test
