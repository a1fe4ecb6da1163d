// Test-side MPEG-1 video writer: sequence, group and picture headers, and intra pictures coded
// from a source picture (forward DCT in double precision, quantised, VLC or escape coded). Its
// own reconstruction (the decoder's dequantisation and a double-precision inverse DCT) is the
// picture a decoder must give.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "decoders.h"

namespace video_test {

using Bytes = std::vector<uint8_t>;

class BitWriter {
  public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) bit((value >> i) & 1);
    }
    void put_code(const char* code) {
        for (const char* c = code; *c; ++c) bit(*c == '1');
    }
    void align() {
        while (count_) bit(0);
    }
    void start_code(uint8_t code) {
        align();
        bytes.insert(bytes.end(), {0, 0, 1, code});
    }
    Bytes bytes;

  private:
    void bit(uint32_t b) {
        acc_ = static_cast<uint8_t>(acc_ << 1 | b);
        if (++count_ == 8) {
            bytes.push_back(acc_);
            acc_ = 0;
            count_ = 0;
        }
    }
    uint8_t acc_ = 0;
    int count_ = 0;
};

// Three planes of a picture whose size is a multiple of 16; chroma at half size each way.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;
    Picture() = default;
    Picture(int w, int h)
        : width(w), height(h), y(size_t(w) * h), cb(size_t(w) * h / 4), cr(size_t(w) * h / 4) {}
    std::vector<uint8_t>& plane(int c) { return c == 0 ? y : c == 1 ? cb : cr; }
    const std::vector<uint8_t>& plane(int c) const { return c == 0 ? y : c == 1 ? cb : cr; }
};

// A smooth pattern with some texture; seed changes it.
inline Picture test_picture(int w, int h, int seed) {
    Picture p(w, h);
    for (int c = 0; c < 3; ++c) {
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        for (int yy = 0; yy < ph; ++yy) {
            for (int x = 0; x < pw; ++x) {
                const double v =
                    128 +
                    70 * std::sin((x + seed * 3) / (6.0 + c)) * std::cos((yy + seed) / (5.0 + c)) +
                    20 * std::sin((x * yy + seed) * 0.37);
                p.plane(c)[size_t(yy) * pw + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return p;
}

// The 8x8 DCT in double precision, separable: c[x][u] = C(u) / 2 cos((2x + 1) u pi / 16).
// Blocks are row-major; in the frequency domain the row is the vertical frequency, and the DC
// term is 8 times the mean.
inline void dct8x8(const double* in, double* out, bool inverse) {
    static const auto c = [] {
        std::array<std::array<double, 8>, 8> t{};
        for (int x = 0; x < 8; ++x) {
            for (int u = 0; u < 8; ++u) {
                t[x][u] = (u ? 0.5 : std::sqrt(0.125)) * std::cos((2 * x + 1) * u * M_PI / 16);
            }
        }
        return t;
    }();
    // Weight of input index i in output index o of the 1-D transform.
    auto m = [&](int i, int o) { return inverse ? c[o][i] : c[i][o]; };
    double t[64];
    for (int r = 0; r < 8; ++r) {
        for (int o = 0; o < 8; ++o) {
            double s = 0;
            for (int i = 0; i < 8; ++i) s += m(i, o) * in[8 * r + i];
            t[8 * r + o] = s;
        }
    }
    for (int col = 0; col < 8; ++col) {
        for (int o = 0; o < 8; ++o) {
            double s = 0;
            for (int i = 0; i < 8; ++i) s += m(i, o) * t[8 * i + col];
            out[8 * o + col] = s;
        }
    }
}

inline void forward_dct(const double* f, double* F) {
    dct8x8(f, F, false);
}
inline void inverse_dct(const double* F, double* f) {
    dct8x8(F, f, true);
}

// The decoder's intra dequantisation of one coefficient.
inline int dequantise(int level, int quant, int weight) {
    int v = (2 * level * quant * weight) / 16;
    if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
    return std::clamp(v, -2048, 2047);
}

struct IntraOptions {
    int quant = 4;
    // Macroblock addresses where slices begin (the first must be 0); empty: one slice per row.
    std::vector<int> slice_starts;
    int quant_change_every = 0;  // > 0: every n-th macroblock carries a new quantiser
    int stuffing_every = 0;      // > 0: stuffing before every n-th address increment
    int escape_every = 0;        // > 0: every n-th AC coefficient escape coded
    bool dc_only = false;

    IntraOptions& with_quant(int q) { return quant = q, *this; }
    IntraOptions& with_slices(std::vector<int> s) { return slice_starts = std::move(s), *this; }
    IntraOptions& with_quant_changes(int n) { return quant_change_every = n, *this; }
    IntraOptions& with_stuffing(int n) { return stuffing_every = n, *this; }
    IntraOptions& with_escapes(int n) { return escape_every = n, *this; }
    IntraOptions& with_dc_only() { return dc_only = true, *this; }
};

class VideoWriter {
  public:
    // matrix: 64 intra weights in row-major order, or null for the default one.
    void sequence(int w, int h, int rate_code = 3, const uint8_t* matrix = nullptr) {
        w_ = w;
        h_ = h;
        mb_width_ = (w + 15) / 16;
        mb_height_ = (h + 15) / 16;
        std::copy(matrix ? matrix : cinaro::kDefaultIntraMatrix,
                  (matrix ? matrix : cinaro::kDefaultIntraMatrix) + 64, matrix_.begin());
        b_.start_code(0xB3);
        b_.put(uint32_t(w), 12);
        b_.put(uint32_t(h), 12);
        b_.put(1, 4);
        b_.put(uint32_t(rate_code), 4);
        b_.put(0x3FFFF, 18);
        b_.put(1, 1);
        b_.put(20, 10);
        b_.put(0, 1);
        b_.put(matrix ? 1 : 0, 1);
        if (matrix) {
            for (int i = 0; i < 64; ++i) b_.put(matrix[cinaro::zigzag_direct[i]], 8);
        }
        b_.put(0, 1);
    }

    void group(int seconds, bool closed = true, int pictures = 0) {
        b_.start_code(0xB8);
        b_.put(0, 1);
        b_.put(uint32_t(seconds / 3600), 5);
        b_.put(uint32_t(seconds / 60 % 60), 6);
        b_.put(1, 1);
        b_.put(uint32_t(seconds % 60), 6);
        b_.put(uint32_t(pictures), 6);
        b_.put(closed ? 1 : 0, 1);
        b_.put(0, 1);
    }

    // A picture header of any type followed by one slice of filler macroblock data.
    void other_picture(int type) {
        picture_header(type);
        b_.start_code(0x01);
        b_.put(8, 5);
        b_.put(0, 1);
        for (int i = 0; i < 40; ++i) b_.put(0xA5, 8);
    }

    // Codes the picture (size of the sequence, rounded up to macroblocks) and returns the
    // reconstruction a decoder must give.
    Picture intra_picture(const Picture& src, const IntraOptions& o = {}) {
        picture_header(1);
        Picture out(src.width, src.height);
        std::vector<int> starts = o.slice_starts;
        if (starts.empty()) {
            for (int r = 0; r < mb_height_; ++r) starts.push_back(r * mb_width_);
        }
        const int total = mb_width_ * mb_height_;
        int quant = o.quant, coefficients = 0, increments = 0;
        size_t next_slice = 0;
        int pred[3] = {128, 128, 128};
        int previous = -1;
        for (int a = 0; a < total; ++a) {
            if (next_slice < starts.size() && starts[next_slice] == a) {
                ++next_slice;
                const int row = a / mb_width_;
                b_.start_code(static_cast<uint8_t>(row + 1));
                b_.put(uint32_t(quant), 5);
                b_.put(0, 1);
                previous = row * mb_width_ - 1;
                pred[0] = pred[1] = pred[2] = 128;
            }
            if (o.stuffing_every && ++increments % o.stuffing_every == 0) {
                b_.put_code("00000001111");
            }
            int inc = a - previous;
            previous = a;
            for (; inc > 33; inc -= 33) b_.put_code("00000001000");
            b_.put_code(cinaro::kMbAddrIncCodes[inc - 1].bits);
            if (o.quant_change_every && a % o.quant_change_every == o.quant_change_every - 1) {
                quant = 1 + (quant * 7 + a) % 31;
                b_.put_code("01");
                b_.put(uint32_t(quant), 5);
            } else {
                b_.put_code("1");
            }
            const int row = a / mb_width_, col = a % mb_width_;
            for (int j = 0; j < 6; ++j) {
                const int c = j < 4 ? 0 : j == 4 ? 1 : 2;
                const int x0 = c ? col * 8 : col * 16 + (j & 1) * 8;
                const int y0 = c ? row * 8 : row * 16 + (j > 1) * 8;
                code_block(src, out, c, x0, y0, quant, o, pred[c], coefficients);
            }
        }
        return out;
    }

    void sequence_end() { b_.start_code(0xB7); }
    void raw(const Bytes& b) {
        b_.align();
        b_.bytes.insert(b_.bytes.end(), b.begin(), b.end());
    }
    Bytes bytes() {
        b_.align();
        return b_.bytes;
    }

  private:
    void picture_header(int type) {
        b_.start_code(0x00);
        b_.put(uint32_t(temporal_++ & 1023), 10);
        b_.put(uint32_t(type), 3);
        b_.put(0xFFFF, 16);
        if (type == 2 || type == 3) b_.put(1, 4);  // full_pel_forward 0, forward_f_code 1
        if (type == 3) b_.put(1, 4);
        b_.put(0, 1);
    }

    void put_dc(int c, int diff) {
        int size = 0;
        for (int m = diff < 0 ? -diff : diff; m; m >>= 1) ++size;
        b_.put_code(c == 0 ? cinaro::kDcSizeLuminanceCodes[size].bits
                           : cinaro::kDcSizeChrominanceCodes[size].bits);
        if (size) b_.put(uint32_t(diff > 0 ? diff : diff + (1 << size) - 1), size);
    }

    void put_ac(int run, int level, bool escape) {
        const int mag = level < 0 ? -level : level;
        if (!escape) {
            for (const cinaro::CoeffCode& cc : cinaro::kCoeffCodes) {
                if (cc.run == run && cc.level == mag) {
                    b_.put_code(cc.bits);
                    b_.put(level < 0 ? 1 : 0, 1);
                    return;
                }
            }
        }
        b_.put_code(cinaro::kCoeffEscapeCode);
        b_.put(uint32_t(run), 6);
        if (level >= 1 && level <= 127) {
            b_.put(uint32_t(level), 8);
        } else if (level >= -127 && level <= -1) {
            b_.put(uint32_t(level + 256), 8);
        } else if (level >= 128) {
            b_.put(0, 8);
            b_.put(uint32_t(level), 8);
        } else {
            b_.put(0x80, 8);
            b_.put(uint32_t(level + 256), 8);
        }
    }

    void code_block(const Picture& src, Picture& out, int c, int x0, int y0, int quant,
                    const IntraOptions& o, int& pred, int& coefficients) {
        const int stride = c ? src.width / 2 : src.width;
        double f[64], F[64];
        for (int i = 0; i < 64; ++i) {
            f[i] = src.plane(c)[size_t(y0 + i / 8) * stride + x0 + i % 8];
        }
        forward_dct(f, F);
        double G[64] = {};
        const int dc = std::clamp(static_cast<int>(std::lround(F[0] / 8)), 0, 255);
        put_dc(c, dc - pred);
        pred = dc;
        G[0] = dc * 8;
        int run = 0;
        for (int pos = 1; pos < 64 && !o.dc_only; ++pos) {
            const int k = cinaro::zigzag_direct[pos];
            const int level = std::clamp(
                static_cast<int>(std::lround(8 * F[k] / (quant * matrix_[k]))), -255, 255);
            if (level == 0) {
                ++run;
                continue;
            }
            ++coefficients;
            put_ac(run, level, o.escape_every && coefficients % o.escape_every == 0);
            G[k] = dequantise(level, quant, matrix_[k]);
            run = 0;
        }
        b_.put_code(cinaro::kEndOfBlockCode);
        inverse_dct(G, f);
        for (int i = 0; i < 64; ++i) {
            out.plane(c)[size_t(y0 + i / 8) * stride + x0 + i % 8] =
                static_cast<uint8_t>(std::clamp(std::lround(f[i]), 0L, 255L));
        }
    }

    BitWriter b_;
    int w_ = 0, h_ = 0, mb_width_ = 0, mb_height_ = 0, temporal_ = 0;
    std::array<uint8_t, 64> matrix_{};
};

}  // namespace video_test
