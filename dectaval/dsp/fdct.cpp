// The 8x8 forward DCT kernels: accurate integer (Loeffler-Ligtenberg-Moschytz), fast integer
// and floating point (Arai-Agui-Nakajima; their outputs keep the scale factors s[u] s[v],
// which the divisors of their forms remove).
#include <initializer_list>

#include "dsp/fdct.h"
#include "suite/cpu.h"

namespace dectaval {

namespace {

constexpr int kBits = 13;

// The 8-point transform of the accurate kernel on p[0..7] (stride `step`). Outputs without a
// product (0 and 4) are the exact sums; the others are product sums rounded and shifted by
// `shift`. The caller scales and offsets the exact outputs.
struct Llm8 {
    int32_t even0, even4;  // exact: sum of all eight, and e0 - e1
    int32_t y[8];          // rounded outputs 1, 2, 3, 5, 6, 7 (0 and 4 unused)
};

inline void llm8(const int32_t* p, int step, int shift, Llm8* r) {
    const int32_t round = 1 << (shift - 1);
    const int32_t t0 = p[0] + p[7 * step], t1 = p[step] + p[6 * step];
    const int32_t t2 = p[2 * step] + p[5 * step], t3 = p[3 * step] + p[4 * step];
    const int32_t e0 = t0 + t3, e2 = t0 - t3, e1 = t1 + t2, e3 = t1 - t2;
    const int32_t d0 = p[0] - p[7 * step], d1 = p[step] - p[6 * step];
    const int32_t d2 = p[2 * step] - p[5 * step], d3 = p[3 * step] - p[4 * step];
    r->even0 = e0 + e1;
    r->even4 = e0 - e1;
    int32_t z1 = (e2 + e3) * 4433 + round;
    r->y[2] = (z1 + e2 * 6270) >> shift;
    r->y[6] = (z1 - e3 * 15137) >> shift;
    z1 = (d0 + d1 + d2 + d3) * 9633 + round;
    const int32_t f02 = (d0 + d2) * -3196 + z1;
    const int32_t f13 = (d1 + d3) * -16069 + z1;
    const int32_t z4 = (d0 + d3) * -7373;
    const int32_t z5 = (d1 + d2) * -20995;
    r->y[1] = (d0 * 12299 + z4 + f02) >> shift;
    r->y[7] = (d3 * 2446 + z4 + f13) >> shift;
    r->y[3] = (d1 * 25172 + z5 + f13) >> shift;
    r->y[5] = (d2 * 16819 + z5 + f02) >> shift;
}

}  // namespace

namespace {

void row8(const jpeg_sample* s, int32_t* out) {
    int32_t x[8];
    for (int i = 0; i < 8; ++i) x[i] = s[i];
    Llm8 r;
    llm8(x, 1, kBits - 2, &r);
    out[0] = (r.even0 - 8 * 128) * 4;
    out[4] = r.even4 * 4;
    for (int k : {1, 2, 3, 5, 6, 7}) out[k] = r.y[k];
}

void column8(int32_t* io) {
    Llm8 r;
    llm8(io, 8, 15, &r);
    io[0] = (r.even0 + 2) >> 2;
    io[32] = (r.even4 + 2) >> 2;
    for (int k : {1, 2, 3, 5, 6, 7}) io[8 * k] = r.y[k];
}

}  // namespace

void jpeg_fdct_islow(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept {
    for (int y = 0; y < 8; ++y) row8(rows[y] + col, out + 8 * y);
    for (int c = 0; c < 8; ++c) column8(out + c);
}

namespace {

// One Arai-Agui-Nakajima pass in type T; mul(v, c) is the product with constant c (index 0..3:
// 0.382683433, 0.541196100, 0.707106781, 1.306562965).
template <typename T, typename Mul>
inline void aan8(T* x, int step, T dc_offset, Mul mul) {
    const T t0 = x[0] + x[7 * step], t7 = x[0] - x[7 * step];
    const T t1 = x[step] + x[6 * step], t6 = x[step] - x[6 * step];
    const T t2 = x[2 * step] + x[5 * step], t5 = x[2 * step] - x[5 * step];
    const T t3 = x[3 * step] + x[4 * step], t4 = x[3 * step] - x[4 * step];
    const T a0 = t0 + t3, a3 = t0 - t3, a1 = t1 + t2, a2 = t1 - t2;
    x[0] = a0 + a1 - dc_offset;
    x[4 * step] = a0 - a1;
    const T z1 = mul(a2 + a3, 2);
    x[2 * step] = a3 + z1;
    x[6 * step] = a3 - z1;
    const T b0 = t4 + t5, b1 = t5 + t6, b2 = t6 + t7;
    const T z5 = mul(b0 - b2, 0);
    const T z2 = mul(b0, 1) + z5;
    const T z4 = mul(b2, 3) + z5;
    const T z3 = mul(b1, 2);
    const T z11 = t7 + z3, z13 = t7 - z3;
    x[5 * step] = z13 + z2;
    x[3 * step] = z13 - z2;
    x[step] = z11 + z4;
    x[7 * step] = z11 - z4;
}

}  // namespace

void jpeg_fdct_ifast(int32_t* out, jpeg_sample_array rows, uint32_t col) noexcept {
    static constexpr int32_t k[4] = {98, 139, 181, 334};
    auto mul = [](int32_t v, int c) { return (v * k[c]) >> 8; };
    for (int y = 0; y < 8; ++y) {
        for (int i = 0; i < 8; ++i) out[8 * y + i] = rows[y][col + uint32_t(i)];
        aan8<int32_t>(out + 8 * y, 1, 1024, mul);
    }
    for (int c = 0; c < 8; ++c) aan8<int32_t>(out + c, 8, 0, mul);
}

void jpeg_fdct_float(float* out, jpeg_sample_array rows, uint32_t col) noexcept {
    static constexpr float k[4] = {0.382683433f, 0.541196100f, 0.707106781f, 1.306562965f};
    auto mul = [](float v, int c) { return v * k[c]; };
    for (int y = 0; y < 8; ++y) {
        // The sample sums and differences are exact integers; converting them first gives the
        // same floats as converting each sample.
        for (int i = 0; i < 8; ++i) out[8 * y + i] = float(rows[y][col + uint32_t(i)]);
        aan8<float>(out + 8 * y, 1, 1024.0f, mul);
    }
    for (int c = 0; c < 8; ++c) aan8<float>(out + c, 8, 0.0f, mul);
}

void fdct_quantize(const int32_t* work, const int32_t* div, jpeg_coef* out) noexcept {
    for (int i = 0; i < 64; ++i) {
        const int32_t t = work[i], q = div[i];
        if (t >= 0) {
            const int32_t u = t + (q >> 1);
            out[i] = jpeg_coef(u >= q ? u / q : 0);
        } else {
            const int32_t u = (q >> 1) - t;
            out[i] = jpeg_coef(u >= q ? -(u / q) : 0);
        }
    }
}

void fdct_dsp_init(FdctDsp* dsp, unsigned cpu_flags) noexcept {
    *dsp = FdctDsp{};
    dsp->islow = jpeg_fdct_islow;
    dsp->ifast = jpeg_fdct_ifast;
    dsp->flt = jpeg_fdct_float;
    dsp->quantize = fdct_quantize;
    fdct_dsp_init_scaled(dsp);
    dsp->sized[7][7] = jpeg_fdct_islow;
    if (cpu_flags & suite::kCpuAvx2) fdct_dsp_init_avx2(dsp);
}

}  // namespace dectaval
