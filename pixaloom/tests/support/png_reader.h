// Test-side driver of the reader: runs a read under a recovery point and collects the
// warnings and the error text, the image format and the rows.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <string>
#include <vector>

#include "pixaloom.h"

namespace pngtest {

struct Messages {
    std::vector<std::string> warnings;
    std::string error;
};

inline void on_error(png_struct* png, const char* msg) {
    static_cast<Messages*>(png_get_error_ptr(png))->error = msg ? msg : "";
    longjmp(png_jmpbuf(png), 1);
}
inline void on_warning(png_struct* png, const char* msg) {
    static_cast<Messages*>(png_get_error_ptr(png))->warnings.emplace_back(msg ? msg : "");
}

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

inline void read_memory(png_struct* png, uint8_t* out, size_t length) {
    auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) png_error(png, "Read Error");
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// Everything a read produces. Containers live here, never in frames a jump can skip.
struct Result {
    bool ok = false;
    Messages messages;
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0, channels = 0;
    size_t rowbytes = 0;
    std::vector<uint8_t> pixels;  // height rows of rowbytes
    std::vector<uint8_t*> rows;
    bool has_warning(const std::string& w) const {
        for (const auto& s : messages.warnings) {
            if (s == w) return true;
        }
        return false;
    }
};

// A reader with an info record over src, reporting into messages.
inline png_struct* create_memory_reader(MemorySource* src, Messages* messages, png_info** info) {
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, messages, on_error, on_warning);
    *info = png_create_info_struct(png);
    png_set_read_fn(png, src, read_memory);
    return png;
}

using Setup = void (*)(png_struct*, png_info*, void* context);

// The guarded part of a read; a jump from the library lands in read_png_file.
inline void read_body(png_struct* png, png_info* info, Result* r, Setup setup, void* context) {
    png_read_info(png, info);
    if (setup) setup(png, info, context);
    const int passes = png_set_interlace_handling(png);
    (void)passes;
    png_read_update_info(png, info);
    r->width = png_get_image_width(png, info);
    r->height = png_get_image_height(png, info);
    r->bit_depth = png_get_bit_depth(png, info);
    r->color_type = png_get_color_type(png, info);
    r->channels = png_get_channels(png, info);
    r->rowbytes = png_get_rowbytes(png, info);
    r->pixels.assign(r->rowbytes * r->height, 0);
    r->rows.resize(r->height);
    for (uint32_t y = 0; y < r->height; ++y) r->rows[y] = r->pixels.data() + y * r->rowbytes;
    png_read_image(png, r->rows.data());
    png_read_end(png, info);
    r->ok = true;
}

// A whole read: prepare runs before the signature is read, setup after the header chunks,
// inspect after png_read_end.
inline Result read_png_with(const std::vector<uint8_t>& file, Setup prepare, Setup setup,
                            Setup inspect, void* context) {
    Result r;
    MemorySource src{file.data(), file.size(), 0};
    png_info* info = nullptr;
    png_struct* png = create_memory_reader(&src, &r.messages, &info);
    if (setjmp(png_jmpbuf(png)) == 0) {
        if (prepare) prepare(png, info, context);
        read_body(png, info, &r, setup, context);
        if (inspect) inspect(png, info, context);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

inline Result read_png(const std::vector<uint8_t>& file, Setup setup = nullptr,
                       void* context = nullptr) {
    return read_png_with(file, nullptr, setup, nullptr, context);
}

// Reads only up to the image data: chunk handling without rows. prepare runs before the
// signature is read, inspect after the header chunks.
inline Result read_info_with(const std::vector<uint8_t>& file, Setup prepare, Setup inspect,
                             void* context) {
    Result r;
    MemorySource src{file.data(), file.size(), 0};
    png_info* info = nullptr;
    png_struct* png = create_memory_reader(&src, &r.messages, &info);
    if (setjmp(png_jmpbuf(png)) == 0) {
        if (prepare) prepare(png, info, context);
        png_read_info(png, info);
        if (inspect) inspect(png, info, context);
        r.ok = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return r;
}

inline Result read_info_only(const std::vector<uint8_t>& file, Setup inspect = nullptr,
                             void* context = nullptr) {
    return read_info_with(file, nullptr, inspect, context);
}

}  // namespace pngtest
