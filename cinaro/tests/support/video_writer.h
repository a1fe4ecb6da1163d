// Test-side MPEG-1 video writer: sequence, group and picture headers, intra pictures and
// predicted (P and B) pictures coded from a source picture (forward DCT in double precision,
// quantised, VLC or escape coded). Its own reconstruction (the decoder's dequantisation, a
// double-precision inverse DCT, and a plain prediction of its own) is the picture a decoder
// must give.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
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
    // Appends every bit written to this writer to another.
    void align_bits_into(BitWriter& to) const {
        for (uint8_t b : bytes) to.put(b, 8);
        to.put(uint32_t(acc_), count_);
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

// The decoder's non-intra dequantisation of one coefficient.
inline int dequantise_non_intra(int level, int quant, int weight) {
    if (level == 0) return 0;
    int v = ((2 * level + (level > 0 ? 1 : -1)) * quant * weight) / 16;
    if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
    return std::clamp(v, -2048, 2047);
}

// Macroblock kinds of predicted pictures.
enum class Mb { kSkipped, kForward, kBackward, kInterpolated, kIntra };

// What the writer is asked to make of one macroblock. Vectors are in half samples of the
// luminance plane (right, down); P pictures take backward and interpolated as forward.
// Skipping is refused at the first and the last macroblock of a slice (one per row), where the
// macroblock is coded with the vectors a skip would use.
struct MbPlan {
    Mb kind = Mb::kForward;
    int fwd[2] = {0, 0};
    int bwd[2] = {0, 0};
    bool residual = true;  // false: prediction only (no coded blocks)
};

// A vector component below 8 half samples pointing into the picture from the macroblock at
// index i of n along its axis, with luminance half flag lh and chrominance half flag ch (the
// chrominance component m / 2 is odd).
inline int inward(int i, int n, int k, int ch, int lh) {
    return (i < n / 2 ? 1 : -1) * (4 * k + 2 * ch + lh);
}

// Vectors that keep every area inside a picture of at least 6 x 2 macroblocks, also for the
// two macroblocks after this one in its row (which a skip would predict with them): every
// luminance parity of the four components over 16 consecutive addresses, and every chrominance
// parity.
inline MbPlan inward_plan(int a, int mb_width, int mb_height, Mb kind, bool residual) {
    const int col = a % mb_width, row = a / mb_width;
    const int l = a % 16, ch = (7 * a) % 16, k = (a / 3) % 2;
    MbPlan m;
    m.kind = kind;
    m.fwd[0] = inward(col, mb_width, k, ch & 1, l & 1);
    m.fwd[1] = inward(row, mb_height, 1 - k, ch >> 1 & 1, l >> 1 & 1);
    m.bwd[0] = inward(col, mb_width, 1 - k, ch >> 2 & 1, l >> 2 & 1);
    m.bwd[1] = inward(row, mb_height, k, ch >> 3 & 1, l >> 3 & 1);
    m.residual = residual;
    return m;
}

struct PredictedOptions {
    int quant = 4;
    int forward_f_code = 1, backward_f_code = 1;
    // By address; null: forward (0, 0) with residual.
    std::function<MbPlan(int address)> plan;
    PredictedOptions& with_plan(std::function<MbPlan(int)> p) { return plan = std::move(p), *this; }
    PredictedOptions& with_f_codes(int f, int b) {
        return forward_f_code = f, backward_f_code = b, *this;
    }
};

// A macroblock as coded: its kind, the vectors and directions the decoder uses for it (for a
// skipped B macroblock those of the last coded one), and the dequantised coefficients of each
// coded block (row-major).
struct CodedMb {
    Mb kind = Mb::kSkipped;
    bool forward = false, backward = false;
    int fwd[2] = {0, 0}, bwd[2] = {0, 0};
    bool coded[6] = {};
    std::array<std::array<double, 64>, 6> coefficients{};
};

struct CodedPicture {
    int type = 0;
    int mb_width = 0, mb_height = 0;
    std::vector<CodedMb> mbs;  // by address
};

// The prediction rules, written plainly: one block (size 8) or a skipped macroblock's area
// (size 16 or 8) of plane c of a reference.
namespace predict {

inline int sample(const Picture& p, int c, int x, int y) {
    const int w = c ? p.width / 2 : p.width;
    return p.plane(c)[size_t(y) * w + x];
}
inline int plane_w(const Picture& p, int c) {
    return c ? p.width / 2 : p.width;
}
inline int plane_h(const Picture& p, int c) {
    return c ? p.height / 2 : p.height;
}

// A luminance vector component for plane c: displacement and half flag.
inline void split(int m, int c, int& d, int& h) {
    if (c) m /= 2;  // truncating toward 0
    d = m >> 1;
    h = m & 1;
}

// The standard's prediction of the sample at (X, Y) with half flags hx and hy: the sample, the
// rounded average of two samples, or of four on a diagonal (the same formula for all three).
inline int half_sample(const Picture& ref, int c, int X, int Y, int hx, int hy) {
    return (sample(ref, c, X, Y) + sample(ref, c, X + hx, Y) + sample(ref, c, X, Y + hy) +
            sample(ref, c, X + hx, Y + hy) + 2) >>
           2;
}

// One direction of a block: the standard inside the picture, clamped samples without half steps
// for areas at or past an edge.
inline void single(const Picture& ref, int c, int x, int y, const int v[2], int out[64]) {
    int dx, hx, dy, hy;
    split(v[0], c, dx, hx);
    split(v[1], c, dy, hy);
    const int W = plane_w(ref, c), H = plane_h(ref, c);
    const int X = x + dx, Y = y + dy;
    const bool edge = Y + 7 + hy > H - 1 || Y < 0 || X + 7 + hx > W - 1 || X < 0;
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 8; ++k) {
            if (edge) {
                out[8 * i + k] =
                    sample(ref, c, std::clamp(X + k, 0, W - 1), std::clamp(Y + i, 0, H - 1));
            } else {
                out[8 * i + k] = half_sample(ref, c, X + k, Y + i, hx, hy);
            }
        }
    }
}

// One direction of an interpolated block or a skipped B macroblock: the area of size samples
// kept inside the plane (an area passing the last sample with its half-sample neighbour ends
// there without the half step, one before the first takes displacement 0), then the standard's
// prediction. out holds size x size values.
inline void inside(const Picture& ref, int c, int x, int y, int size, const int v[2], int* out) {
    int d[2], h[2];
    split(v[0], c, d[0], h[0]);
    split(v[1], c, d[1], h[1]);
    const int limit[2] = {plane_w(ref, c), plane_h(ref, c)}, pos[2] = {x, y};
    for (int a = 0; a < 2; ++a) {
        const int s = pos[a] + d[a];
        if (s + size - 1 + h[a] > limit[a] - 1) {
            if (s + size - 1 > limit[a] - 1) d[a] = limit[a] - size - pos[a];
            h[a] = 0;
        } else if (s < 0) {
            d[a] = 0;
            if (pos[a] + size - 1 + h[a] > limit[a] - 1) h[a] = 0;
        }
    }
    for (int i = 0; i < size; ++i) {
        for (int k = 0; k < size; ++k) {
            out[i * size + k] = half_sample(ref, c, x + d[0] + k, y + d[1] + i, h[0], h[1]);
        }
    }
}

// Interpolated block: the rounded average of both directions.
inline void interpolated(const Picture& past, const Picture& future, int c, int x, int y,
                         const int f[2], const int b[2], int out[64]) {
    int back[64];
    inside(past, c, x, y, 8, f, out);
    inside(future, c, x, y, 8, b, back);
    for (int i = 0; i < 64; ++i) out[i] = (out[i] + back[i] + 1) >> 1;
}

}  // namespace predict

// The picture a decoder must give for a coded P or B picture from the references it shows:
// each block's prediction plus its coded difference (double-precision inverse DCT), or the
// intra block itself.
inline Picture reconstruct(const CodedPicture& cp, const Picture* past, const Picture* future) {
    Picture out(cp.mb_width * 16, cp.mb_height * 16);
    const Picture& fwd_ref = past ? *past : *future;
    for (int a = 0; a < int(cp.mbs.size()); ++a) {
        const CodedMb& m = cp.mbs[size_t(a)];
        const int row = a / cp.mb_width, col = a % cp.mb_width;
        if (m.kind == Mb::kSkipped) {
            for (int c = 0; c < 3; ++c) {
                const int size = c ? 8 : 16, x = col * size, y = row * size;
                const int w = predict::plane_w(out, c);
                if (cp.type == 2) {
                    for (int i = 0; i < size; ++i) {
                        for (int k = 0; k < size; ++k) {
                            out.plane(c)[size_t(y + i) * w + x + k] =
                                uint8_t(predict::sample(*future, c, x + k, y + i));
                        }
                    }
                    continue;
                }
                const bool backward = m.backward || !m.forward;
                int f[256], b[256];
                if (m.forward) predict::inside(fwd_ref, c, x, y, size, m.fwd, f);
                if (backward) predict::inside(*future, c, x, y, size, m.bwd, b);
                for (int i = 0; i < size * size; ++i) {
                    const int v = m.forward && backward ? (f[i] + b[i] + 1) >> 1
                                  : m.forward           ? f[i]
                                                        : b[i];
                    out.plane(c)[size_t(y + i / size) * w + x + i % size] = uint8_t(v);
                }
            }
            continue;
        }
        for (int j = 0; j < 6; ++j) {
            const int c = j < 4 ? 0 : j == 4 ? 1 : 2;
            const int x = c ? col * 8 : col * 16 + (j & 1) * 8;
            const int y = c ? row * 8 : row * 16 + (j > 1) * 8;
            int pred[64] = {};
            if (m.kind == Mb::kInterpolated) {
                predict::interpolated(fwd_ref, *future, c, x, y, m.fwd, m.bwd, pred);
            } else if (m.kind == Mb::kForward) {
                predict::single(cp.type == 2 ? *future : fwd_ref, c, x, y, m.fwd, pred);
            } else if (m.kind == Mb::kBackward) {
                predict::single(*future, c, x, y, m.bwd, pred);
            }
            double diff[64] = {};
            if (m.coded[j]) inverse_dct(m.coefficients[size_t(j)].data(), diff);
            const int w = predict::plane_w(out, c);
            for (int i = 0; i < 64; ++i) {
                const long v = m.coded[j] ? pred[i] + std::lround(diff[i]) : pred[i];
                out.plane(c)[size_t(y + i / 8) * w + x + i % 8] =
                    static_cast<uint8_t>(std::clamp(v, 0L, 255L));
            }
        }
    }
    return out;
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

    // Codes a P (type 2) or B (type 3) picture of src against the writer's own references
    // (past may be null for a B picture of a closed group: the future stands in) and returns
    // what was coded; reconstruct () gives the picture a decoder must show.
    CodedPicture predicted_picture(int type, const Picture& src, const Picture* past,
                                   const Picture* future, const PredictedOptions& o = {}) {
        const int ff = o.forward_f_code, bf = o.backward_f_code;
        picture_header(type, ff, bf);
        CodedPicture cp;
        cp.type = type;
        cp.mb_width = mb_width_;
        cp.mb_height = mb_height_;
        const int total = mb_width_ * mb_height_;
        cp.mbs.resize(size_t(total));
        const Picture& fwd_ref = past ? *past : *future;
        int pred_f[2] = {}, pred_b[2] = {};
        bool last_f = false, last_b = false;
        int previous = -1, last_intra = -2;
        int dc_pred[3] = {128, 128, 128};
        for (int a = 0; a < total; ++a) {
            const int row = a / mb_width_, col = a % mb_width_;
            const bool slice_start = col == 0;
            if (slice_start) {
                b_.start_code(static_cast<uint8_t>(row + 1));
                b_.put(uint32_t(o.quant), 5);
                b_.put(0, 1);
                previous = row * mb_width_ - 1;
                last_intra = -2;
                pred_f[0] = pred_f[1] = pred_b[0] = pred_b[1] = 0;
            }
            MbPlan plan = o.plan ? o.plan(a) : MbPlan();
            // P pictures predict forward only.
            if (type == 2 && (plan.kind == Mb::kBackward || plan.kind == Mb::kInterpolated)) {
                plan.kind = Mb::kForward;
            }
            CodedMb& m = cp.mbs[size_t(a)];
            if (plan.kind == Mb::kSkipped && (slice_start || col == mb_width_ - 1)) {
                // Coded as what the skip would have given.
                plan.residual = false;
                if (type == 2) {
                    plan.kind = Mb::kForward;
                    plan.fwd[0] = plan.fwd[1] = 0;
                } else {
                    plan.kind = last_f && last_b ? Mb::kInterpolated
                                : last_f         ? Mb::kForward
                                                 : Mb::kBackward;
                    std::copy(pred_f, pred_f + 2, plan.fwd);
                    std::copy(pred_b, pred_b + 2, plan.bwd);
                }
            }
            if (plan.kind == Mb::kSkipped) {
                m.kind = Mb::kSkipped;
                if (type == 2) {
                    pred_f[0] = pred_f[1] = 0;
                } else {
                    m.forward = last_f;
                    m.backward = last_b;
                    std::copy(pred_f, pred_f + 2, m.fwd);
                    std::copy(pred_b, pred_b + 2, m.bwd);
                }
                continue;
            }
            m.kind = plan.kind;
            const bool intra = plan.kind == Mb::kIntra;
            m.forward = plan.kind == Mb::kForward || plan.kind == Mb::kInterpolated;
            m.backward = plan.kind == Mb::kBackward || plan.kind == Mb::kInterpolated;
            std::copy(plan.fwd, plan.fwd + 2, m.fwd);
            std::copy(plan.bwd, plan.bwd + 2, m.bwd);

            // Blocks first: the pattern decides the macroblock type.
            BitWriter blocks;
            int cbp = 0;
            if (intra) {
                if (a - last_intra >= 2) dc_pred[0] = dc_pred[1] = dc_pred[2] = 128;
                Picture scratch(src.width, src.height);
                int count = 0;
                std::swap(b_, blocks);
                for (int j = 0; j < 6; ++j) {
                    const int c = j < 4 ? 0 : j == 4 ? 1 : 2;
                    const int x0 = c ? col * 8 : col * 16 + (j & 1) * 8;
                    const int y0 = c ? row * 8 : row * 16 + (j > 1) * 8;
                    code_block(src, scratch, c, x0, y0, o.quant, IntraOptions(), dc_pred[c], count,
                               &m.coefficients[size_t(j)]);
                    m.coded[j] = true;
                }
                std::swap(b_, blocks);
                last_intra = a;
                m.forward = m.backward = false;
            } else {
                for (int j = 0; j < 6 && plan.residual; ++j) {
                    const int c = j < 4 ? 0 : j == 4 ? 1 : 2;
                    const int x = c ? col * 8 : col * 16 + (j & 1) * 8;
                    const int y = c ? row * 8 : row * 16 + (j > 1) * 8;
                    int pred[64];
                    if (plan.kind == Mb::kInterpolated) {
                        predict::interpolated(fwd_ref, *future, c, x, y, m.fwd, m.bwd, pred);
                    } else if (plan.kind == Mb::kForward) {
                        predict::single(type == 2 ? *future : fwd_ref, c, x, y, m.fwd, pred);
                    } else {
                        predict::single(*future, c, x, y, m.bwd, pred);
                    }
                    if (code_residual(src, c, x, y, pred, o.quant, blocks,
                                      m.coefficients[size_t(j)])) {
                        m.coded[j] = true;
                        cbp |= 32 >> j;
                    }
                }
            }

            int inc = a - previous;
            previous = a;
            for (; inc > 33; inc -= 33) b_.put_code("00000001000");
            b_.put_code(cinaro::kMbAddrIncCodes[inc - 1].bits);
            const int pattern = cbp ? 1 : 0;
            const auto& codes =
                type == 2 ? std::vector<cinaro::MbTypeCode>(std::begin(cinaro::kMbTypePCodes),
                                                            std::end(cinaro::kMbTypePCodes))
                          : std::vector<cinaro::MbTypeCode>(std::begin(cinaro::kMbTypeBCodes),
                                                            std::end(cinaro::kMbTypeBCodes));
            // A P macroblock without forward motion predicts from (0, 0): vector (0, 0) with a
            // pattern is coded without motion.
            const bool p_no_motion =
                type == 2 && !intra && pattern && m.fwd[0] == 0 && m.fwd[1] == 0;
            const int want_f = intra || p_no_motion ? 0 : m.forward;
            for (const auto& tc : codes) {
                if (tc.quant == 0 && tc.intra == int(intra) && tc.motion_forward == want_f &&
                    tc.motion_backward == int(m.backward) && tc.pattern == (intra ? 0 : pattern)) {
                    b_.put_code(tc.bits);
                    break;
                }
            }
            if (want_f) {
                put_vector(m.fwd, pred_f, ff);
            } else if (type == 2) {
                pred_f[0] = pred_f[1] = 0;
            }
            if (m.backward) put_vector(m.bwd, pred_b, bf);
            if (intra && type == 3) pred_f[0] = pred_f[1] = pred_b[0] = pred_b[1] = 0;
            if (!intra && type == 3) {
                last_f = m.forward;
                last_b = m.backward;
            }
            if (pattern) b_.put_code(cinaro::kCodedBlockPatternCodes[cbp - 1].bits);
            blocks.align_bits_into(b_);
        }
        return cp;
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
    void picture_header(int type, int forward_f_code = 1, int backward_f_code = 1) {
        b_.start_code(0x00);
        b_.put(uint32_t(temporal_++ & 1023), 10);
        b_.put(uint32_t(type), 3);
        b_.put(0xFFFF, 16);
        // full_pel 0 and the f_code of each direction
        if (type == 2 || type == 3) b_.put(uint32_t(forward_f_code), 4);
        if (type == 3) b_.put(uint32_t(backward_f_code), 4);
        b_.put(0, 1);
    }

    // One vector against its predictors: motion codes and residuals for f = 1 << (f_code - 1).
    void put_vector(const int v[2], int pred[2], int f_code) {
        const int f = 1 << (f_code - 1);
        for (int a = 0; a < 2; ++a) {
            int delta = v[a] - pred[a];
            if (delta < -16 * f) delta += 32 * f;
            if (delta > 16 * f - 1) delta -= 32 * f;
            pred[a] = v[a];
            const int mag = delta < 0 ? -delta : delta;
            const int code = delta == 0 ? 0 : (mag - 1) / f + 1;
            b_.put_code(cinaro::kMotionCodes[16 + (delta < 0 ? -code : code)].bits);
            if (f > 1 && code != 0) b_.put(uint32_t((mag - 1) % f), f_code - 1);
        }
    }

    // The difference of a block from its prediction, quantised; false when every level is 0
    // (nothing written). The dequantised coefficients go to G.
    bool code_residual(const Picture& src, int c, int x0, int y0, const int pred[64], int quant,
                       BitWriter& out, std::array<double, 64>& G) {
        const int stride = c ? src.width / 2 : src.width;
        double f[64], F[64];
        for (int i = 0; i < 64; ++i) {
            f[i] = src.plane(c)[size_t(y0 + i / 8) * stride + x0 + i % 8] - pred[i];
        }
        forward_dct(f, F);
        int levels[64] = {};
        bool any = false;
        for (int pos = 0; pos < 64; ++pos) {
            const int k = cinaro::zigzag_direct[pos];
            const double q = F[k] * 16 / (quant * 16.0);  // non-intra weight 16
            const int mag =
                std::clamp(static_cast<int>(std::lround((std::fabs(q) - 1) / 2)), 0, 255);
            levels[pos] = F[k] < 0 ? -mag : mag;
            any = any || mag;
        }
        G.fill(0);
        if (!any) return false;
        int run = 0;
        bool first = true;
        for (int pos = 0; pos < 64; ++pos) {
            const int level = levels[pos];
            if (level == 0) {
                ++run;
                continue;
            }
            const int k = cinaro::zigzag_direct[pos];
            G[size_t(k)] = dequantise_non_intra(level, quant, 16);
            if (first && run == 0 && (level == 1 || level == -1)) {
                out.put_code("1");
                out.put(level < 0 ? 1 : 0, 1);
            } else {
                std::swap(b_, out);
                put_ac(run, level, false);
                std::swap(b_, out);
            }
            first = false;
            run = 0;
        }
        out.put_code(cinaro::kEndOfBlockCode);
        return true;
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
                    const IntraOptions& o, int& pred, int& coefficients,
                    std::array<double, 64>* dequantised = nullptr) {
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
        if (dequantised) std::copy(G, G + 64, dequantised->begin());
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

// A picture of a coded group, in display order: its type, the display indices of the
// references it was predicted from (-1: none), what was coded and the writer's reconstruction.
struct GroupPicture {
    int type = 1;
    int past = -1, future = -1;
    CodedPicture coded;
    Picture reconstruction;
};

// Codes sources (display order) as the types say ("IBBPBBP..."; the last picture must be a
// reference): every reference in order, each followed by the B pictures before it. Every I
// picture opens a group (the first one closed) whose time code counts rate pictures a second.
inline std::vector<GroupPicture> code_group(VideoWriter& w, const std::vector<Picture>& sources,
                                            const std::string& types,
                                            const IntraOptions& intra = {},
                                            const PredictedOptions& p = {},
                                            const PredictedOptions& b = {}, int rate = 25) {
    std::vector<GroupPicture> out(sources.size());
    int previous = -1;  // the last reference
    for (int i = 0; i < int(sources.size()); ++i) {
        if (types[size_t(i)] == 'B') continue;
        GroupPicture& g = out[size_t(i)];
        if (types[size_t(i)] == 'I') {
            w.group(i / rate, i == 0, i % rate);
            g.reconstruction = w.intra_picture(sources[size_t(i)], intra);
        } else {
            g.type = 2;
            g.future = previous;
            g.coded = w.predicted_picture(2, sources[size_t(i)], nullptr,
                                          &out[size_t(previous)].reconstruction, p);
            g.reconstruction = reconstruct(g.coded, nullptr, &out[size_t(previous)].reconstruction);
        }
        for (int k = previous + 1; k < i && previous >= 0; ++k) {
            GroupPicture& gb = out[size_t(k)];
            gb.type = 3;
            gb.past = previous;
            gb.future = i;
            const Picture* past = &out[size_t(previous)].reconstruction;
            gb.coded = w.predicted_picture(3, sources[size_t(k)], past, &g.reconstruction, b);
            gb.reconstruction = reconstruct(gb.coded, past, &g.reconstruction);
        }
        previous = i;
    }
    return out;
}

}  // namespace video_test
