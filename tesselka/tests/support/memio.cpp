// Test support: in-memory client procedures and the message log.
#include "tests/support/memio.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace tiff_test {

namespace {

// Backs the library's client I/O with a MemFile passed as the thandle_t, so reads, writes and
// seeks move one shared position and draw on the budgets set in that object. open_mem rewinds the
// file and hands the procedures to TIFFClientOpen; the MemFile must outlive the handle it returns.
// MessageLog swaps the library's global handlers for on_error and on_warning, which format each
// message and append it to the log in g_log.
MemFile* file(thandle_t h) {
    return static_cast<MemFile*>(h);
}

// One slot for the whole process: a second live MessageLog takes the messages over, and destroying
// either leaves it null.
MessageLog* g_log = nullptr;

std::string format(const char* fmt, va_list ap) {
    // vsnprintf cuts a longer message at 4095 characters and still terminates it.
    char buf[4096];
    vsnprintf(buf, sizeof buf, fmt, ap);
    return buf;
}

void on_error(const char* module, const char* fmt, va_list ap) {
    if (g_log) g_log->add({true, module ? module : "", format(fmt, ap)});
}

void on_warning(const char* module, const char* fmt, va_list ap) {
    if (g_log) g_log->add({false, module ? module : "", format(fmt, ap)});
}

}  // namespace

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t size) {
    MemFile* f = file(h);
    ++f->reads;
    // Testing the position first keeps the unsigned subtraction below from wrapping after a seek
    // past the end.
    if (size <= 0 || f->pos >= f->data.size()) return 0;
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), f->data.size() - f->pos);
    if (f->read_budget >= 0) {
        // With a budget of 10 and a request for 16, ten bytes are copied and the budget stops at
        // 0; it cannot turn negative, which would mean unlimited.
        n = std::min<uint64_t>(n, static_cast<uint64_t>(f->read_budget));
        f->read_budget -= static_cast<int64_t>(n);
    }
    memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t size) {
    MemFile* f = file(h);
    if (size <= 0) return 0;
    uint64_t n = static_cast<uint64_t>(size);
    if (f->write_budget >= 0) {
        n = std::min<uint64_t>(n, static_cast<uint64_t>(f->write_budget));
        f->write_budget -= static_cast<int64_t>(n);
    }
    if (f->pos >= f->max_size) return 0;
    n = std::min<uint64_t>(n, f->max_size - f->pos);
    // After a seek past the end the gap is filled with zeros: size 4, position 10 and 2 bytes give
    // size 12.
    if (f->pos + n > f->data.size()) f->data.resize(f->pos + n);
    memcpy(f->data.data() + f->pos, buf, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    MemFile* f = file(h);
    if (f->fail_seek) return ~toff_t{0};
    uint64_t base = whence == 1 ? f->pos : whence == 2 ? f->data.size() : 0;
    // The unsigned sum wraps, so a negative offset moves back: 10 plus the unsigned form of -4 is
    // 6.
    f->pos = base + off;
    return f->pos;
}

int mem_close(thandle_t h) {
    ++file(h)->closes;
    return 0;
}

toff_t mem_size(thandle_t h) {
    return file(h)->hide_size ? 0 : file(h)->data.size();
}

int mem_map(thandle_t h, void** base, toff_t* size) {
    MemFile* f = file(h);
    // The mapping is the vector's own storage, so a write that reallocates data makes it invalid.
    if (!f->mappable || f->data.empty()) return 0;
    ++f->maps;
    *base = f->data.data();
    *size = f->data.size();
    return 1;
}

void mem_unmap(thandle_t h, void*, toff_t) {
    ++file(h)->unmaps;
}

TIFF* open_mem(MemFile* f, const char* mode, const char* name) {
    f->pos = 0;
    return TIFFClientOpen(name, mode, f, mem_read, mem_write, mem_seek, mem_close, mem_size,
                          mem_map, mem_unmap);
}

MessageLog::MessageLog() {
    prev_error_ = TIFFSetErrorHandler(on_error);
    prev_warning_ = TIFFSetWarningHandler(on_warning);
    // With the extended handlers cleared, messages arrive through the plain handlers alone and are
    // logged once.
    prev_error_ext_ = TIFFSetErrorHandlerExt(nullptr);
    prev_warning_ext_ = TIFFSetWarningHandlerExt(nullptr);
    g_log = this;
}

MessageLog::~MessageLog() {
    g_log = nullptr;
    TIFFSetErrorHandler(prev_error_);
    TIFFSetWarningHandler(prev_warning_);
    TIFFSetErrorHandlerExt(prev_error_ext_);
    TIFFSetWarningHandlerExt(prev_warning_ext_);
}

bool MessageLog::has_error(const std::string& text) const {
    for (const auto& m : messages_)
        if (m.error && m.text.find(text) != std::string::npos) return true;
    return false;
}

bool MessageLog::has_warning(const std::string& text) const {
    for (const auto& m : messages_)
        if (!m.error && m.text.find(text) != std::string::npos) return true;
    return false;
}

size_t MessageLog::errors() const {
    size_t n = 0;
    for (const auto& m : messages_) n += m.error;
    return n;
}

size_t MessageLog::warnings() const {
    return messages_.size() - errors();
}

std::string MessageLog::dump() const {
    std::string s;
    for (const auto& m : messages_)
        s += (m.error ? "error [" : "warning [") + m.module + "] " + m.text + "\n";
    return s;
}

void put16(std::vector<uint8_t>& v, uint16_t x, bool be) {
    // For 0x1234 big-endian shifts by 8 then 0, appending 12 34; little-endian appends 34 12.
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * (be ? 1 - i : i))));
}

void put32(std::vector<uint8_t>& v, uint32_t x, bool be) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * (be ? 3 - i : i))));
}

void put64(std::vector<uint8_t>& v, uint64_t x, bool be) {
    for (int i = 0; i < 8; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * (be ? 7 - i : i))));
}

}  // namespace tiff_test
