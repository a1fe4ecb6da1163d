// Arbitrary bytes through the sequential reader with transformations chosen by the input,
// and through the progressive reader in uneven pieces. Limits keep images small.
#include <csetjmp>
#include <cstring>
#include <vector>

#include "pixaloom.h"
#include "suite/fuzz.h"

namespace {

struct Source {
    const uint8_t* data;
    size_t size, pos;
};

void quiet(png_struct*, const char*) {}

// Errors go straight back to the recovery point, without the default message.
void jump(png_struct* png, const char*) {
    longjmp(png_jmpbuf(png), 1);
}

void read_fn(png_struct* png, uint8_t* out, size_t n) {
    auto* s = static_cast<Source*>(png_get_io_ptr(png));
    if (n > s->size - s->pos) png_error(png, "Read Error");
    std::memcpy(out, s->data + s->pos, n);
    s->pos += n;
}

void limit(png_struct* png) {
    png_set_user_limits(png, 512, 512);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_chunk_cache_max(png, 64);
    png_set_keep_unknown_chunks(png, keep_if_safe, nullptr, 0);
}

void apply(png_struct* png, png_info* info, uint32_t bits) {
    if (bits & 1) png_set_expand(png);
    if (bits & 2) png_set_strip_16(png);
    if (bits & 4) png_set_scale_16(png);
    if (bits & 8) png_set_gray_to_rgb(png);
    if (bits & 16) png_set_rgb_to_gray(png, 1, -1, -1);
    if (bits & 32) png_set_filler(png, 0xff, 1);
    if (bits & 64) png_set_bgr(png);
    if (bits & 128) png_set_packing(png);
    if (bits & 256) png_set_gamma(png, 2.2, 0.45455);
    if (bits & 512) {
        png_color16 bg = {0, 10, 20, 30, 40};
        png_set_background_fixed(png, &bg, background_gamma_file, (bits >> 10) & 1, 100000);
    } else if (bits & 2048) {
        png_set_alpha_mode(png, int((bits >> 12) & 3), gamma_code_srgb);
    }
    if (bits & 16384) png_set_expand_16(png);
    if (bits & 32768) png_set_swap(png);
    if (bits & 65536) {
        png_color* pal;
        int n;
        if (png_get_PLTE(png, info, &pal, &n)) png_set_quantize(png, pal, n, 4, nullptr, 0);
    }
    if (bits & 131072) png_set_invert_alpha(png);
    if (bits & 262144) png_set_swap_alpha(png);
    if (bits & 524288) png_set_strip_alpha(png);
}

struct Buffers {
    std::vector<uint8_t> pixels;
    std::vector<uint8_t*> rows;
};

void sequential(const uint8_t* data, size_t size, uint32_t bits, Buffers* b) {
    Source src{data, size, 0};
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, nullptr, jump, quiet);
    png_info* info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &src, read_fn);
        limit(png);
        png_read_info(png, info);
        apply(png, info, bits);
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        const size_t rowbytes = png_get_rowbytes(png, info);
        const uint32_t h = png_get_image_height(png, info);
        b->pixels.resize(rowbytes * h);
        b->rows.resize(h);
        for (uint32_t y = 0; y < h; ++y) b->rows[y] = b->pixels.data() + y * rowbytes;
        png_read_image(png, b->rows.data());
        png_read_end(png, info);
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

struct Push {
    std::vector<uint8_t> image;
    size_t rowbytes = 0;
    uint32_t bits = 0;
};

void push_info(png_struct* png, png_info* info) {
    auto* p = static_cast<Push*>(png_get_progressive_ptr(png));
    apply(png, info, p->bits);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    p->rowbytes = png_get_rowbytes(png, info);
    p->image.resize(p->rowbytes * png_get_image_height(png, info));
}

void push_row(png_struct* png, uint8_t* row, uint32_t number, int) {
    auto* p = static_cast<Push*>(png_get_progressive_ptr(png));
    if (size_t(number + 1) * p->rowbytes <= p->image.size()) {
        png_progressive_combine_row(png, p->image.data() + size_t(number) * p->rowbytes, row);
    }
}

void progressive(const uint8_t* data, size_t size, Push* p) {
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, nullptr, jump, quiet);
    png_info* info = png_create_info_struct(png);
    if (!setjmp(png_jmpbuf(png))) {
        limit(png);
        png_set_progressive_read_fn(png, p, push_info, push_row, nullptr);
        size_t piece = 1;
        for (size_t at = 0; at < size; at += piece, piece = piece * 3 + 1) {
            const size_t n = std::min(piece, size - at);
            png_process_data(png, info, const_cast<uint8_t*>(data) + at, n);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint32_t bits = 0;
    for (size_t i = 0; i < size; i += 97) bits = bits * 31 + data[i];
    Buffers b;
    sequential(data, size, bits, &b);
    Push p;
    p.bits = bits >> 3;
    progressive(data, size, &p);
    return 0;
}
