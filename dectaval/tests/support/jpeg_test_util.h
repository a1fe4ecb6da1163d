// Test helpers: an error manager that jumps back to the test, object wrappers, and a recorder
// of warnings and traces.
#pragma once

#include <csetjmp>
#include <string>
#include <vector>

#include "dectaval.h"

namespace jpeg_test {

// Error manager whose error_exit records the message and jumps back to catch_error; warnings
// and traces are recorded instead of printed.
struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf env;
    bool armed = false;
    int code = 0;               // code of the last error
    std::string text;           // its formatted text
    std::vector<int> warnings;  // codes of emitted warnings, in order
    std::vector<std::string> warning_texts;
    std::vector<int> traces;        // codes of emitted trace messages (every level)
    std::vector<int> trace_levels;  // and their levels

    ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    bool warned(int c) const;
    int count(int c) const;
};

// Runs f; returns 0 when it completed, else the code of the error it raised. Library frames
// between here and the error are left by longjmp; f must not hold objects with destructors
// across library calls.
template <typename F>
int catch_error(ErrorTrap& trap, F&& f) {
    trap.code = 0;
    trap.text.clear();
    trap.armed = true;
    if (setjmp(trap.env) != 0) {
        trap.armed = false;
        return trap.code;
    }
    f();
    trap.armed = false;
    return 0;
}

// How compressed data reaches a decompressor.
enum class Feed {
    kMemory,      // jpeg_mem_src over the whole datastream
    kSuspending,  // SlowSource: one byte per fill, every other fill suspends
    kChunked,     // SlowSource: 4096 bytes per fill, none suspends
};

// A source that delivers one byte per fill_input_buffer and suspends on every other call (or,
// chunked, `chunk` bytes per call and never suspends). When it suspends it goes back to the
// point the library last gave the cursor back (the library re-reads from there), keeping every
// byte delivered so far; at the end of the data it supplies an EOI marker with warning 123, as
// the memory source does.
struct SlowSource {
    jpeg_source_mgr pub;
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t end = 0;                           // bytes delivered so far
    size_t restart = 0;                       // where the library last gave the cursor back
    const unsigned char* set_next = nullptr;  // the cursor as this source last set it
    size_t set_bytes = 0;
    unsigned calls = 0;
    unsigned suspensions = 0;
    size_t chunk = 0;  // bytes per call when chunked, else 0
    void install(j_decompress_ptr cinfo, const unsigned char* bytes, size_t n);
};

// A decompression object with an ErrorTrap, destroyed with the wrapper.
struct Decompressor {
    ErrorTrap trap;
    jpeg_decompress_struct cinfo;
    SlowSource slow;
    Feed feed = Feed::kMemory;
    Decompressor();
    ~Decompressor();
    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(&cinfo); }
    // Installs the source for feed over data (which must outlive the reading).
    void source(const std::vector<uint8_t>& data, Feed how);
    // Calls f until it no longer reports suspension (0 / false / null); with the memory
    // source that is one call.
    template <typename F>
    auto until_done(F&& f) {
        auto r = f();
        for (int n = 0; !r && feed == Feed::kSuspending && n < 10000000; ++n) r = f();
        return r;
    }
};

struct Compressor {
    ErrorTrap trap;
    jpeg_compress_struct cinfo;
    Compressor();
    ~Compressor();
    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(&cinfo); }
};

// Formats the message currently in err through its format_message.
std::string format_current(jpeg_error_mgr* err, j_common_ptr cinfo);

}  // namespace jpeg_test
