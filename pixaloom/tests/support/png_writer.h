// Test-side driver of the writer: writes an image under a recovery point into memory and
// collects the warnings, the error text and where flushes fell; and a walker over the chunks
// of a file, with the inflated image data.
#pragma once

#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixaloom.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"

namespace pngtest {

struct Written {
    bool ok = false;
    Messages messages;
    Bytes file;
    std::vector<size_t> flushes;  // file size at each flush
    bool has_warning(const std::string& w) const {
        for (const auto& s : messages.warnings) {
            if (s == w) return true;
        }
        return false;
    }
};

inline void write_memory(png_struct* png, uint8_t* data, size_t length) {
    auto* w = static_cast<Written*>(png_get_io_ptr(png));
    w->file.insert(w->file.end(), data, data + length);
}
inline void flush_memory(png_struct* png) {
    auto* w = static_cast<Written*>(png_get_io_ptr(png));
    w->flushes.push_back(w->file.size());
}

// How the rows reach the writer.
enum class RowMode {
    kImage,         // png_write_image (the library splits interlaced rows into passes)
    kCallerPasses,  // the caller hands over the rows of each pass, no interlace handling
    kRowByRow,      // png_write_row for every row of every pass, interlace handling on
    kPng,           // png_set_rows + png_write_png
    kNoRows,        // the job's after_info writes the rows itself
};

struct WriteJob {
    const Image* image = nullptr;  // format, and rows in file layout
    // Rows as the caller holds them when transformations change the layout (else image's).
    const Bytes* caller_rows = nullptr;
    size_t caller_row_size = 0;
    RowMode mode = RowMode::kImage;
    int requests = 0;  // png_write_png's mask
    Setup setup = nullptr;
    void* context = nullptr;
    // Runs after png_write_info (before the rows) and before png_write_end.
    Setup after_info = nullptr;
    Setup before_end = nullptr;
    bool custom_alloc = false;  // through counting allocation callbacks
};

// The rows of one Adam7 pass of an image in file layout.
inline std::vector<Bytes> pass_rows_of(const Image& img, int pass) {
    std::vector<Bytes> rows;
    const int pd = img.pixel_depth();
    if (img.width <= uint32_t(kStart[pass]) || img.height <= uint32_t(kYStart[pass])) return rows;
    const uint32_t pw = (img.width - kStart[pass] + kInc[pass] - 1) / kInc[pass];
    for (uint32_t y = kYStart[pass]; y < img.height; y += kYInc[pass]) {
        const uint8_t* src = img.rows.data() + size_t(y) * img.row_size();
        Bytes cur(rowbytes(pw, pd), 0);
        for (uint32_t i = 0; i < pw; ++i) {
            const uint32_t x = kStart[pass] + i * kInc[pass];
            if (pd >= 8) {
                std::memcpy(cur.data() + size_t(i) * (pd / 8), src + size_t(x) * (pd / 8), pd / 8);
            } else {
                put_px(cur.data(), i, pd, get_px(src, x, pd));
            }
        }
        rows.push_back(cur);
    }
    return rows;
}

struct WriteState {
    Written* out;
    const WriteJob* job;
    std::vector<uint8_t*> rows;
    std::vector<std::vector<Bytes>> passes;
};

inline void write_body(png_struct* png, png_info* info, WriteState* s) {
    const WriteJob& job = *s->job;
    const Image& img = *job.image;
    png_set_write_fn(png, s->out, write_memory, flush_memory);
    png_set_IHDR(png, info, img.width, img.height, img.depth, img.color, img.interlace, 0, 0);
    if (job.setup) job.setup(png, info, job.context);
    const Bytes& src = job.caller_rows ? *job.caller_rows : img.rows;
    const size_t row_size = job.caller_rows ? job.caller_row_size : img.row_size();
    s->rows.resize(img.height);
    for (uint32_t y = 0; y < img.height; ++y) {
        s->rows[y] = const_cast<uint8_t*>(src.data()) + size_t(y) * row_size;
    }
    if (job.mode == RowMode::kPng) {
        png_set_rows(png, info, s->rows.data());
        png_write_png(png, info, job.requests, nullptr);
        s->out->ok = true;
        return;
    }
    png_write_info(png, info);
    if (job.after_info) job.after_info(png, info, job.context);
    if (job.mode == RowMode::kImage) {
        png_write_image(png, s->rows.data());
    } else if (job.mode == RowMode::kRowByRow) {
        const int passes = png_set_interlace_handling(png);
        for (int p = 0; p < passes; ++p) {
            for (uint32_t y = 0; y < img.height; ++y) png_write_row(png, s->rows[y]);
        }
    } else if (job.mode == RowMode::kNoRows) {
    } else if (!img.interlace) {
        png_write_rows(png, s->rows.data(), img.height);
    } else {
        for (int p = 0; p < 7; ++p) s->passes.push_back(pass_rows_of(img, p));
        for (const auto& pass : s->passes) {
            for (const auto& row : pass) png_write_row(png, row.data());
        }
    }
    if (job.before_end) job.before_end(png, info, job.context);
    png_write_end(png, info);
    s->out->ok = true;
}

struct AllocCount {
    size_t largest = 0;
    size_t refuse_above = SIZE_MAX;
};
inline void* counting_malloc(png_struct* png, size_t size) {
    auto* a = static_cast<AllocCount*>(png_get_mem_ptr(png));
    if (size > a->largest) a->largest = size;
    return size > a->refuse_above ? nullptr : std::malloc(size);
}
inline void counting_free(png_struct*, void* p) {
    std::free(p);
}

inline Written write_png(const WriteJob& job, AllocCount* alloc = nullptr) {
    Written w;
    WriteState s{&w, &job, {}, {}};
    png_struct* png =
        alloc ? png_create_write_struct_2(PIXALOOM_VER_STRING, &w.messages, on_error, on_warning,
                                          alloc, counting_malloc, counting_free)
              : png_create_write_struct(PIXALOOM_VER_STRING, &w.messages, on_error, on_warning);
    png_info* info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png)) == 0) write_body(png, info, &s);
    png_destroy_write_struct(&png, &info);
    return w;
}

inline Written write_image(const Image& img, Setup setup = nullptr, void* context = nullptr,
                           RowMode mode = RowMode::kImage) {
    WriteJob job;
    job.image = &img;
    job.setup = setup;
    job.context = context;
    job.mode = mode;
    return write_png(job);
}

// One chunk of a file as it stands.
struct Chunk {
    std::string type;
    Bytes data;
    bool crc_ok;
};

// The chunks after the signature; stops at the end or at a chunk that does not fit.
inline std::vector<Chunk> chunks_of(const Bytes& file) {
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t len = (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) |
                             (uint32_t(file[at + 2]) << 8) | file[at + 3];
        if (len > file.size() - at - 12) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(file.data() + at + 4), 4);
        c.data.assign(file.begin() + long(at + 8), file.begin() + long(at + 8 + len));
        const uLong crc = crc32(0, file.data() + at + 4, uInt(len + 4));
        const size_t e = at + 8 + len;
        const uint32_t stored = (uint32_t(file[e]) << 24) | (uint32_t(file[e + 1]) << 16) |
                                (uint32_t(file[e + 2]) << 8) | file[e + 3];
        c.crc_ok = stored == uint32_t(crc);
        out.push_back(c);
        at = e + 4;
    }
    return out;
}

// The image data of all IDAT chunks, inflated (empty when it does not inflate to its end, or
// data follows the end of the stream).
inline Bytes inflate_idat(const Bytes& file) {
    Bytes z;
    for (const auto& c : chunks_of(file)) {
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    }
    Bytes out(1 << 16);
    z_stream s{};
    inflateInit(&s);
    s.next_in = z.data();
    s.avail_in = uInt(z.size());
    size_t have = 0;
    int ret;
    do {
        if (have == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = uInt(out.size() - have);
        ret = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
    } while (ret == Z_OK);
    const bool trailing = s.avail_in != 0;
    inflateEnd(&s);
    out.resize(ret == Z_STREAM_END && !trailing ? have : 0);
    return out;
}

}  // namespace pngtest
