// Test-side PNG writer: chunks with their CRC, zlib streams, and whole images of every colour
// type and depth, plain or Adam7, with the filter type cycling from row to row.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "suite/test_support.h"

namespace pngtest {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put16(Bytes& b, unsigned v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline Bytes signature() {
    return {137, 80, 78, 71, 13, 10, 26, 10};
}

// One chunk; crc_xor damages the CRC.
inline Bytes chunk(const std::string& type, const Bytes& data, uint32_t crc_xor = 0) {
    Bytes out;
    put32(out, uint32_t(data.size()));
    out.insert(out.end(), type.begin(), type.begin() + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
    put32(out, uint32_t(crc) ^ crc_xor);
    return out;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes deflate_bytes(const Bytes& in, int level = 6) {
    uLongf size = compressBound(uLong(in.size()));
    Bytes out(size);
    compress2(out.data(), &size, in.data(), uLong(in.size()), level);
    out.resize(size);
    return out;
}

inline Bytes ihdr(uint32_t w, uint32_t h, int depth, int color, int interlace = 0) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    d.push_back(uint8_t(depth));
    d.push_back(uint8_t(color));
    d.push_back(0);
    d.push_back(0);
    d.push_back(uint8_t(interlace));
    return chunk("IHDR", d);
}

inline int channels_of(int color) {
    switch (color) {
        case 0:
        case 3:
            return 1;
        case 2:
            return 3;
        case 4:
            return 2;
        default:
            return 4;
    }
}

inline size_t rowbytes(uint32_t w, int pixel_depth) {
    return (size_t(w) * pixel_depth + 7) / 8;
}

// An image in file layout: height rows of rowbytes(width, depth x channels) bytes.
struct Image {
    uint32_t width = 1, height = 1;
    int depth = 8, color = 0, interlace = 0;
    Bytes rows;
    int pixel_depth() const { return depth * channels_of(color); }
    size_t row_size() const { return rowbytes(width, pixel_depth()); }
};

struct Format {
    int color, depth;
};
// Every colour type with every depth it allows.
constexpr Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                               {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

inline Image random_image(Format f, uint32_t w, uint32_t h, int interlace, suite::test::Rng& rng) {
    Image img;
    img.width = w;
    img.height = h;
    img.color = f.color;
    img.depth = f.depth;
    img.interlace = interlace;
    img.rows = rng.bytes(img.row_size() * h);
    // Padding bits past the last pixel of a row are not image data.
    const unsigned tail = unsigned((size_t(w) * img.pixel_depth()) & 7);
    if (tail) {
        for (uint32_t y = 0; y < h; ++y)
            img.rows[(y + 1) * img.row_size() - 1] &= uint8_t(0xff << (8 - tail));
    }
    return img;
}

inline unsigned get_px(const uint8_t* row, size_t x, int pd) {
    if (pd >= 8) return 0;  // whole-byte pixels are copied directly
    const size_t bit = x * pd;
    return (row[bit >> 3] >> (8 - pd - (bit & 7))) & ((1u << pd) - 1);
}
inline void put_px(uint8_t* row, size_t x, int pd, unsigned v) {
    const size_t bit = x * pd;
    const unsigned sh = unsigned(8 - pd - (bit & 7));
    row[bit >> 3] = uint8_t((row[bit >> 3] & ~(((1u << pd) - 1) << sh)) | (v << sh));
}

inline uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// The prediction of filter type from a (left), b (above) and c (above-left).
inline int predict(int type, int a, int b, int c) {
    switch (type) {
        case 1:
            return a;
        case 2:
            return b;
        case 3:
            return (a + b) / 2;
        case 4:
            return paeth(a, b, c);
        default:
            return 0;
    }
}

// Filters one row with the given type against the previous (unfiltered) row.
inline void filter_row(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
                       Bytes& out) {
    out.push_back(uint8_t(type));
    for (size_t i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev ? prev[i] : 0;
        const int c = (i >= bpp && prev) ? prev[i - bpp] : 0;
        out.push_back(uint8_t(row[i] - predict(type, a, b, c)));
    }
}

constexpr int kStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kInc[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr int kYStart[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kYInc[7] = {8, 8, 8, 4, 4, 2, 2};

// The filtered scanlines of the image (all passes for Adam7).
inline Bytes scanlines(const Image& img, int filter_seed = 0) {
    Bytes out;
    const int pd = img.pixel_depth();
    const size_t bpp = pd >= 8 ? size_t(pd / 8) : 1;
    int counter = filter_seed;
    auto emit_pass = [&](uint32_t x0, uint32_t dx, uint32_t y0, uint32_t dy) {
        if (x0 >= img.width || y0 >= img.height) return;
        const uint32_t pw = (img.width - x0 + dx - 1) / dx;
        const size_t n = rowbytes(pw, pd);
        Bytes prev, cur(n);
        for (uint32_t y = y0; y < img.height; y += dy) {
            const uint8_t* src = img.rows.data() + size_t(y) * img.row_size();
            std::fill(cur.begin(), cur.end(), 0);
            for (uint32_t i = 0; i < pw; ++i) {
                const uint32_t x = x0 + i * dx;
                if (pd >= 8) {
                    std::memcpy(cur.data() + size_t(i) * (pd / 8), src + size_t(x) * (pd / 8),
                                pd / 8);
                } else {
                    put_px(cur.data(), i, pd, get_px(src, x, pd));
                }
            }
            filter_row(counter++ % 5, cur.data(), prev.empty() ? nullptr : prev.data(), n, bpp,
                       out);
            prev = cur;
        }
    };
    if (img.interlace) {
        for (int p = 0; p < 7; ++p) emit_pass(kStart[p], kInc[p], kYStart[p], kYInc[p]);
    } else {
        emit_pass(0, 1, 0, 1);
    }
    return out;
}

struct Extras {
    Bytes before_plte;      // chunks right after IHDR
    Bytes before_idat;      // chunks after PLTE
    Bytes after_idat;       // chunks before IEND
    Bytes palette;          // PLTE data (required for colour type 3)
    size_t idat_piece = 0;  // split IDAT data into chunks of this size (0: one chunk)
    int filter_seed = 0;
};

inline Bytes encode(const Image& img, const Extras& ex = {}) {
    Bytes out = signature();
    const Bytes h = ihdr(img.width, img.height, img.depth, img.color, img.interlace);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), ex.before_plte.begin(), ex.before_plte.end());
    if (!ex.palette.empty()) {
        const Bytes p = chunk("PLTE", ex.palette);
        out.insert(out.end(), p.begin(), p.end());
    }
    out.insert(out.end(), ex.before_idat.begin(), ex.before_idat.end());
    const Bytes z = deflate_bytes(scanlines(img, ex.filter_seed));
    const size_t piece = ex.idat_piece ? ex.idat_piece : z.size();
    for (size_t at = 0; at < z.size(); at += piece) {
        const Bytes c = chunk(
            "IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
        out.insert(out.end(), c.begin(), c.end());
    }
    out.insert(out.end(), ex.after_idat.begin(), ex.after_idat.end());
    const Bytes e = chunk("IEND", {});
    out.insert(out.end(), e.begin(), e.end());
    return out;
}

// A gray 8-bit image of w x h with a pattern.
inline Image gray8(uint32_t w, uint32_t h) {
    Image img;
    img.width = w;
    img.height = h;
    img.rows.resize(size_t(w) * h);
    for (size_t i = 0; i < img.rows.size(); ++i) img.rows[i] = uint8_t(i * 37 + 11);
    return img;
}

// A file made of the signature, IHDR, the given middle chunks, a valid image and IEND.
inline Bytes with_chunks(const Bytes& before_idat, const Bytes& after_idat = {},
                         const Image& img = gray8(2, 2)) {
    Extras ex;
    ex.before_idat = before_idat;
    ex.after_idat = after_idat;
    return encode(img, ex);
}

}  // namespace pngtest
