// Arbitrary bytes through the sequential reader (whole image, rows with display rows, rows of
// each pass, png_read_png) with transformations chosen by the input, and through the
// progressive reader in uneven pieces; then every chunk value the reader stored is read back.
// Each image read is also written again, its chunks included, with filter and deflate settings
// chosen by the input, and read back: the rows must be the same. Limits keep images small; an
// allocator of the fuzzer's own caps blocks and can fail one.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pixaloom.h"
#include "suite/fuzz.h"

namespace {

constexpr size_t kMaxBlock = 16u << 20;

// Options drawn from the input, so each input keeps its own path.
struct Options {
    uint64_t bits;
    bool has(int bit) const { return (bits >> bit) & 1; }
    // A second word of options, mixed from the first.
    bool also(int bit) const { return ((bits * 0x9e3779b97f4a7c15ull) >> bit) & 1; }
    unsigned field(int bit, int width) const { return unsigned(bits >> bit) & ((1u << width) - 1); }
};

struct Memory {
    long count = 0;
    long fail_at = -1;  // index of the allocation that fails, -1 for none
};

void* cap_malloc(png_struct* png, size_t size) {
    auto* m = static_cast<Memory*>(png_get_mem_ptr(png));
    if (size > kMaxBlock || (m && m->count++ == m->fail_at)) return nullptr;
    return std::malloc(size);
}

void cap_free(png_struct*, void* p) {
    std::free(p);
}

volatile uint8_t g_sink;

void touch(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= b[i];
    g_sink = x;
}

void touch_string(const char* s) {
    if (s) touch(s, std::strlen(s));
}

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

// Handles chunks whose name has an odd last letter, leaves the others to the library.
int user_chunk(png_struct*, png_unknown_chunk* chunk) {
    touch(chunk->data, chunk->size);
    return chunk->name[3] & 1;
}

// The pixel format a user transformation declares it produces (0: the one it is given).
struct UserFormat {
    int depth, channels;
};

// The row the transformations hand on must hold what its description says; the output fills
// the row at the declared format.
void user_transform(png_struct* png, png_row_info* row_info, uint8_t* row) {
    const size_t bits = size_t(row_info->width) * row_info->pixel_depth;
    if (row_info->rowbytes != (bits + 7) / 8) __builtin_trap();
    if (row_info->pixel_depth != row_info->bit_depth * row_info->channels) __builtin_trap();
    const auto* f = static_cast<const UserFormat*>(png_get_user_transform_ptr(png));
    const size_t out = f && f->depth ? (size_t(row_info->width) * f->depth * f->channels + 7) / 8
                                     : row_info->rowbytes;
    for (size_t i = 0; i < out; ++i) row[i] = uint8_t(~row[i]);
}

png_struct* create(const Options& o, Memory* mem) {
    png_struct* png = o.has(40) ? png_create_read_struct_2(PIXALOOM_VER_STRING, nullptr, jump,
                                                           quiet, mem, cap_malloc, cap_free)
                                : png_create_read_struct(PIXALOOM_VER_STRING, nullptr, jump, quiet);
    if (!png) return nullptr;
    png_set_user_limits(png, 512, 512);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_chunk_cache_max(png, 64);
    png_set_keep_unknown_chunks(png, o.has(41) ? keep_always : keep_if_safe, nullptr, 0);
    if (o.has(42)) png_set_crc_action(png, 4, 4);  // use the data whatever the checksum says
    png_set_benign_errors(png, o.has(43));
    png_set_check_for_invalid_index(png, o.has(44));
    if (o.has(45)) png_set_read_user_chunk_fn(png, nullptr, user_chunk);
    // An image inside an MNG datastream (its signature consumed by the caller) may use them.
    if (o.also(0)) png_permit_mng_features(png, 0xffffffffu);
    return png;
}

void apply(png_struct* png, png_info* info, const Options& o) {
    if (o.has(0)) png_set_expand(png);
    if (o.has(1)) png_set_strip_16(png);
    if (o.has(2)) png_set_scale_16(png);
    if (o.has(3)) png_set_gray_to_rgb(png);
    if (o.has(4)) {
        if (o.has(22))
            png_set_rgb_to_gray_fixed(png, int(o.field(23, 2)), int(o.field(25, 16)),
                                      int(o.field(33, 16)) - 1);
        else
            png_set_rgb_to_gray(png, 1, -1, -1);
    }
    if (o.has(5)) {
        if (o.has(23))
            png_set_add_alpha(png, o.field(24, 16), int(o.field(40, 1)));
        else
            png_set_filler(png, 0xff, 1);
    }
    if (o.has(6)) png_set_bgr(png);
    if (o.has(7)) png_set_packing(png);
    if (o.has(8)) {
        static const double kGammas[] = {2.2, 0.45455, 1.0, 1e-4, 100.0, gamma_code_mac};
        png_set_gamma(png, kGammas[o.field(26, 2) + 2 * o.has(28)], o.has(29) ? 0.45455 : 1.0);
    }
    if (o.has(9)) {
        png_color16 bg = {0, 10, 20, 30, 40};
        png_color16* file_bg = nullptr;
        const bool from_file = o.has(30) && png_get_bKGD(png, info, &file_bg);
        png_set_background_fixed(png, from_file ? file_bg : &bg, int(o.field(10, 2)), o.has(31),
                                 o.has(32) ? 100000 : 45455);
    } else if (o.has(11)) {
        png_set_alpha_mode(png, int(o.field(12, 2)), o.has(33) ? double(gamma_code_srgb) : 1.0);
    }
    if (o.has(14)) png_set_expand_16(png);
    if (o.has(15)) png_set_swap(png);
    if (o.has(16)) {
        png_color* pal;
        int n;
        if (png_get_PLTE(png, info, &pal, &n)) {
            uint16_t* hist = nullptr;
            if (!o.has(34) || !png_get_hIST(png, info, &hist)) hist = nullptr;
            png_set_quantize(png, pal, n, 1 + int(o.field(35, 4)), hist, o.has(39));
        }
    }
    if (o.has(17)) png_set_invert_alpha(png);
    if (o.has(18)) png_set_swap_alpha(png);
    if (o.has(19)) png_set_strip_alpha(png);
    if (o.has(20)) {
        png_color8* sig;
        if (png_get_sBIT(png, info, &sig)) png_set_shift(png, sig);
    }
    if (o.has(21)) {
        png_set_tRNS_to_alpha(png);
        png_set_invert_mono(png);
        png_set_packswap(png);
    }
    if (o.has(46)) {
        png_set_read_user_transform_fn(png, user_transform);
        if (o.has(63)) {
            static const UserFormat kFormats[8] = {{8, 1},  {8, 2},  {8, 3},  {8, 4},
                                                   {16, 1}, {16, 2}, {16, 3}, {16, 4}};
            const UserFormat* f = &kFormats[o.field(36, 3)];
            png_set_user_transform_info(png, const_cast<UserFormat*>(f), f->depth, f->channels);
        }
    }
}

// Reads back every value stored from the file, touching every byte the records point to.
void read_back(png_struct* png, png_info* info) {
    png_text* text;
    int num_text = 0;
    if (png_get_text(png, info, &text, &num_text)) {
        for (int i = 0; i < num_text; ++i) {
            touch_string(text[i].key);
            touch(text[i].text,
                  text[i].compression <= 0 ? text[i].text_length : text[i].itxt_length);
            touch_string(text[i].lang);
            touch_string(text[i].lang_key);
        }
    }
    png_splt* splt;
    const int nsplt = png_get_sPLT(png, info, &splt);
    for (int i = 0; i < nsplt; ++i) {
        touch_string(splt[i].name);
        touch(splt[i].entries, size_t(splt[i].nentries) * sizeof(png_splt_entry));
    }
    png_unknown_chunk* unknown;
    const int nunknown = png_get_unknown_chunks(png, info, &unknown);
    for (int i = 0; i < nunknown; ++i) touch(unknown[i].data, unknown[i].size);
    char* name;
    int comp;
    uint8_t* profile;
    uint32_t proflen;
    if (png_get_iCCP(png, info, &name, &comp, &profile, &proflen)) {
        touch_string(name);
        touch(profile, proflen);
    }
    char *purpose, *units;
    char** params;
    int32_t x0, x1;
    int type, nparams;
    if (png_get_pCAL(png, info, &purpose, &x0, &x1, &type, &nparams, &units, &params)) {
        touch_string(purpose);
        touch_string(units);
        for (int i = 0; i < nparams; ++i) touch_string(params[i]);
    }
    int unit;
    char *sw, *sh;
    if (png_get_sCAL_s(png, info, &unit, &sw, &sh)) {
        touch_string(sw);
        touch_string(sh);
    }
    double w, h;
    png_fixed_point fw, fh;
    png_get_sCAL(png, info, &unit, &w, &h);
    png_get_sCAL_fixed(png, info, &unit, &fw, &fh);
    png_color* pal;
    int npal;
    if (png_get_PLTE(png, info, &pal, &npal)) touch(pal, size_t(npal) * sizeof(png_color));
    uint16_t* hist;
    if (png_get_hIST(png, info, &hist)) touch(hist, size_t(npal) * sizeof(uint16_t));
    uint8_t* trans;
    int ntrans;
    png_color16* trans_color;
    if (png_get_tRNS(png, info, &trans, &ntrans, &trans_color) && trans)
        touch(trans, size_t(ntrans));
    double d[9];
    png_fixed_point f[9];
    png_get_cHRM(png, info, d, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7);
    png_get_cHRM_XYZ(png, info, d, d + 1, d + 2, d + 3, d + 4, d + 5, d + 6, d + 7, d + 8);
    png_get_cHRM_XYZ_fixed(png, info, f, f + 1, f + 2, f + 3, f + 4, f + 5, f + 6, f + 7, f + 8);
    png_get_gAMA(png, info, d);
    png_get_x_pixels_per_inch(png, info);
    png_get_y_pixels_per_inch(png, info);
    png_get_pixels_per_inch(png, info);
    png_get_pixel_aspect_ratio(png, info);
    png_get_pixel_aspect_ratio_fixed(png, info);
    png_get_x_offset_inches_fixed(png, info);
    png_get_y_offset_inches_fixed(png, info);
    png_get_x_offset_inches(png, info);
    png_get_y_offset_microns(png, info);
    uint32_t rx, ry;
    png_get_pHYs_dpi(png, info, &rx, &ry, &unit);
    png_time* t;
    if (png_get_tIME(png, info, &t)) touch_string(png_convert_to_rfc1123(png, t));
}

struct Buffers {
    std::vector<uint8_t> pixels, display;
    std::vector<uint8_t*> rows, display_rows;
};

// Rows of one pass of an interlaced image, or every row of a plain one.
uint32_t pass_rows(uint32_t height, int interlaced, int pass) {
    if (!interlaced) return pass == 0 ? height : 0;
    static const uint8_t ystart[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint8_t yinc[7] = {8, 8, 8, 4, 4, 2, 2};
    return height > ystart[pass] ? (height - ystart[pass] + yinc[pass] - 1) / yinc[pass] : 0;
}

void sequential(const uint8_t* data, size_t size, const Options& o, Buffers* b) {
    Source src{data, size, 0};
    Memory mem;
    if (o.has(47)) mem.fail_at = long(o.field(48, 8));
    png_struct* png = create(o, &mem);
    if (!png) return;
    png_info* info = png_create_info_struct(png);
    png_info* end_info = o.has(56) ? png_create_info_struct(png) : nullptr;
    // Some inputs come through the standard I/O reader, from a stream over the bytes.
    FILE* file = o.has(60) && size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
    if (!setjmp(png_jmpbuf(png))) {
        if (file) {
            png_init_io(png, file);
        } else {
            png_set_read_fn(png, &src, read_fn);
        }
        if (o.has(57) && !file) {
            // The caller checked the first bytes of the signature itself.
            const size_t n = std::min<size_t>(size, o.field(58, 3));
            if (png_sig_cmp(data, 0, n) == 0) {
                src.pos = n;
                png_set_sig_bytes(png, int(n));
            }
        }
        const unsigned mode = o.field(61, 2);
        if (mode == 3) {
            png_read_png(png, info, int(o.bits & 0xffff), nullptr);
        } else {
            png_read_info(png, info);
            apply(png, info, o);
            const int passes = mode == 2 ? 7 : png_set_interlace_handling(png);
            png_read_update_info(png, info);
            const size_t rowbytes = png_get_rowbytes(png, info);
            const uint32_t h = png_get_image_height(png, info);
            b->pixels.assign(rowbytes * h, 0);
            b->rows.resize(h);
            for (uint32_t y = 0; y < h; ++y) b->rows[y] = b->pixels.data() + y * rowbytes;
            if (mode == 0) {
                png_read_image(png, b->rows.data());
            } else if (mode == 1) {
                // The display rows gather every pass in place, the rows get each pass's pixels.
                b->display.assign(rowbytes * h, 0);
                b->display_rows.resize(h);
                for (uint32_t y = 0; y < h; ++y)
                    b->display_rows[y] = b->display.data() + y * rowbytes;
                for (int pass = 0; pass < passes; ++pass)
                    png_read_rows(png, b->rows.data(), b->display_rows.data(), h);
            } else {
                // No interlace handling: each pass is a smaller image of its own.
                const int interlaced = png_get_interlace_type(png, info);
                for (int pass = 0; pass < passes; ++pass) {
                    const uint32_t n = pass_rows(h, interlaced, pass);
                    for (uint32_t y = 0; y < n; ++y) png_read_row(png, b->rows[y], nullptr);
                }
            }
            png_read_end(png, end_info ? end_info : info);
        }
        read_back(png, info);
        if (end_info) read_back(png, end_info);
    }
    png_destroy_read_struct(&png, &info, end_info ? &end_info : nullptr);
    if (file) std::fclose(file);
}

struct Push {
    Options options;
    std::vector<uint8_t> image;
    size_t rowbytes = 0;
    uint32_t rows_seen = 0;
    bool paused = false;
    size_t unused = 0;  // bytes of the block the reader gave back when it paused
};

void push_info(png_struct* png, png_info* info) {
    auto* p = static_cast<Push*>(png_get_progressive_ptr(png));
    apply(png, info, p->options);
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
    // Now and then the caller stops the reader in the middle of a block.
    if (p->options.has(59) && !p->paused && ++p->rows_seen % 5 == 0) {
        p->paused = true;
        p->unused = png_process_data_pause(png, 0);
    }
}

void push_end(png_struct* png, png_info* info) {
    read_back(png, info);
}

void progressive(const uint8_t* data, size_t size, Push* p) {
    Memory mem;
    png_struct* png = create(p->options, &mem);
    if (!png) return;
    png_info* info = png_create_info_struct(png);
    // Nothing with a destructor lives in the frame the error jump leaves.
    std::vector<uint8_t> copy(data, data + size);
    if (!setjmp(png_jmpbuf(png))) {
        png_set_progressive_read_fn(png, p, push_info, push_row, push_end);
        size_t piece = 1;
        for (size_t at = 0; at < size; piece = piece * 3 + 1) {
            const size_t n = std::min(piece, size - at);
            p->paused = false;
            png_process_data(png, info, copy.data() + at, n);
            at += n;
            if (p->paused) {
                // What the reader did not use is offered again.
                if (p->unused > n) __builtin_trap();
                at -= p->unused;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

struct Sink {
    std::vector<uint8_t> bytes;
};

void write_fn(png_struct* png, uint8_t* data, size_t n) {
    auto* s = static_cast<Sink*>(png_get_io_ptr(png));
    if (n > kMaxBlock - s->bytes.size()) png_error(png, "Write Error");
    s->bytes.insert(s->bytes.end(), data, data + n);
}

void flush_fn(png_struct*) {}

png_struct* plain_reader() {
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, nullptr, jump, quiet);
    if (!png) return nullptr;
    png_set_user_limits(png, 512, 512);
    png_set_chunk_malloc_max(png, 1 << 20);
    png_set_chunk_cache_max(png, 64);
    png_set_keep_unknown_chunks(png, keep_always, nullptr, 0);
    return png;
}

// The image's pixels row by row, padding bits of each row's last byte cleared.
std::vector<uint8_t> pixels_of(png_struct* png, png_info* info) {
    std::vector<uint8_t> out;
    uint8_t** rows = png_get_rows(png, info);
    const size_t rowbytes = png_get_rowbytes(png, info);
    const uint32_t h = png_get_image_height(png, info);
    const size_t bits = size_t(png_get_image_width(png, info)) * png_get_bit_depth(png, info) *
                        png_get_channels(png, info);
    const uint8_t mask = uint8_t(0xff << ((8 - bits % 8) % 8));
    for (uint32_t y = 0; rows && y < h; ++y) {
        out.insert(out.end(), rows[y], rows[y] + rowbytes);
        if (rowbytes) out.back() &= mask;
    }
    return out;
}

// Writes the image and chunks of info (read by another structure) through a write structure.
bool write_again(png_info* info, const Options& o, Sink* sink) {
    png_struct* png = png_create_write_struct(PIXALOOM_VER_STRING, nullptr, jump, quiet);
    if (!png) return false;
    volatile bool ok = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_write_fn(png, sink, write_fn, flush_fn);
        png_set_benign_errors(png, 1);
        static const int kFilters[8] = {
            0, 1, 2, 3, 4, all_filters, filter_none | filter_sub, filter_up | filter_paeth};
        if (o.also(2)) png_set_filter(png, 0, kFilters[o.field(50, 3)]);
        if (o.also(3)) {
            const double weights[2] = {0.7, 1.5};
            const double costs[5] = {1.0, 1.3, 1.0, 2.0, 1.0};
            png_set_filter_heuristics(png, filter_heuristic_weighted, 2, weights, costs);
        }
        png_set_compression_level(png, int(o.field(53, 2)));
        if (o.also(4)) png_set_compression_buffer_size(png, 1 + o.field(55, 6));
        if (o.also(5)) png_set_flush(png, 1 + int(o.field(61, 2)));
        png_write_png(png, info, 0, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, nullptr);
    return ok;
}

// Reads the file plainly, writes it again and reads that back: the same rows.
void rewrite(const uint8_t* data, size_t size, const Options& o) {
    png_struct* png = plain_reader();
    if (!png) return;
    png_info* info = png_create_info_struct(png);
    Source src{data, size, 0};
    Sink sink;
    std::vector<uint8_t> first, second;
    volatile bool read = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &src, read_fn);
        png_read_png(png, info, 0, nullptr);
        first = pixels_of(png, info);
        read = true;
    }
    const bool written = read && write_again(info, o, &sink);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!written) return;
    png = plain_reader();
    if (!png) return;
    info = png_create_info_struct(png);
    Source again{sink.bytes.data(), sink.bytes.size(), 0};
    volatile bool reread = false;
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &again, read_fn);
        png_read_png(png, info, 0, nullptr);
        second = pixels_of(png, info);
        read_back(png, info);
        reread = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!reread || first != second) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint64_t bits = 0;
    for (size_t i = 0; i < size; i += 97) bits = bits * 31 + data[i];
    bits ^= bits >> 29;
    bits *= 0xbf58476d1ce4e5b9ull;
    bits ^= bits >> 32;
    Buffers b;
    sequential(data, size, Options{bits}, &b);
    Push p;
    p.options = Options{(bits >> 3) | (bits << 61)};
    progressive(data, size, &p);
    rewrite(data, size, Options{bits * 0x2545f4914f6cdd1dull});
    return 0;
}
