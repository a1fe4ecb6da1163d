// Test helpers for the JPEG codec's tests.
#include "tests/support/jpeg_test_util.h"

#include <algorithm>
#include <cstdlib>

namespace jpeg_test {
namespace {

ErrorTrap* trap_of(j_common_ptr cinfo) {
    return reinterpret_cast<ErrorTrap*>(cinfo->err);
}

void trap_error_exit(j_common_ptr cinfo) {
    ErrorTrap* t = trap_of(cinfo);
    t->code = t->pub.msg_code;
    t->text = format_current(&t->pub, cinfo);
    if (!t->armed) std::abort();  // an error outside catch_error is a test bug
    std::longjmp(t->env, 1);
}

void trap_emit_message(j_common_ptr cinfo, int level) {
    ErrorTrap* t = trap_of(cinfo);
    if (level < 0) {
        t->warnings.push_back(t->pub.msg_code);
        t->warning_texts.push_back(format_current(&t->pub, cinfo));
        ++t->pub.num_warnings;
    } else {
        t->traces.push_back(t->pub.msg_code);
    }
}

}  // namespace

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
    cinfo.err = &trap.pub;
    if (catch_error(trap, [&] { jpeg_create_decompress(&cinfo); }) != 0) std::abort();
}

Decompressor::~Decompressor() {
    jpeg_destroy_decompress(&cinfo);
}

Compressor::Compressor() {
    cinfo.err = &trap.pub;
    if (catch_error(trap, [&] { jpeg_create_compress(&cinfo); }) != 0) std::abort();
}

Compressor::~Compressor() {
    jpeg_destroy_compress(&cinfo);
}

}  // namespace jpeg_test
