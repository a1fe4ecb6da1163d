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
    std::vector<int> traces;  // codes of emitted trace messages (every level)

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

// A decompression object with an ErrorTrap, destroyed with the wrapper.
struct Decompressor {
    ErrorTrap trap;
    jpeg_decompress_struct cinfo;
    Decompressor();
    ~Decompressor();
    j_common_ptr common() { return reinterpret_cast<j_common_ptr>(&cinfo); }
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
