// MDCT lookups, the two transforms and the portable FFT butterflies.
//
// With N = n/2 and M = n/4, the DCT-IV u of N values X is
//   z[m] = (X[2m] + i X[N-1-2m]) e^(-i pi (m + 1/4) / N),  Z = FFT_M(z),
//   u[2k] = Re(Z[k] e^(-i pi k / N)),  u[N-1-2k] = -Im(Z[k] e^(-i pi k / N)),
// and the MDCT folds n samples into N values (forward) or unfolds u into n (inverse).
//
// trig layout, 6M floats: pre-rotation cosines and sines (M each, in the bit-reversed order the
// rotation writes), post-rotation cosines and sines (M each), then the FFT twiddles of every
// stage (2M - 2).
//
// The inverse unfolds u into n samples as out[n/4 .. 3n/4) = -u reversed, out[3n/4 ..) =
// -u[0 .. n/4) and out[0 .. n/4) = u[n/4 .. n/2): the post-rotation writes the middle half and
// the outer quarters mirror it.
#include "dsp/mdct.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "suite/cpu.h"

namespace sonavel {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxN = 8192;

const MdctDsp kPortable = {fft_portable, pre_rotate_portable, post_rotate_portable};
const MdctDsp kSse2 = {fft_sse2, pre_rotate_sse2, post_rotate_sse2};
const MdctDsp kAvx2 = {fft_avx2, pre_rotate_avx2, post_rotate_avx2};

// Pre-rotation in bit-reversed order: z[r] from X[2k] and X[N-1-2k] (read through get), with
// k = bitrev[r].
template <typename Get>
void pre_rotate_with(const mdct_lookup* l, Get get, float* re, float* im) {
    const int m = l->n >> 2;
    const int nn = l->n >> 1;
    const float* c = l->trig;
    const float* s = l->trig + m;
    for (int r = 0; r < m; ++r) {
        const int32_t k = l->bitrev[r];
        const float a = get(2 * k);
        const float b = get(nn - 1 - 2 * k);
        re[r] = a * c[r] + b * s[r];
        im[r] = b * c[r] - a * s[r];
    }
}

// The forward transform's post-rotation: u[2k] and u[N-1-2k], times factor.
void post_rotate_scaled(const mdct_lookup* l, const float* re, const float* im, float* u,
                        float factor) {
    const int m = l->n >> 2;
    const int nn = l->n >> 1;
    const float* c = l->trig + 2 * m;
    const float* s = l->trig + 3 * m;
    for (int k = 0; k < m; ++k) {
        const float wr = re[k] * c[k] + im[k] * s[k];
        const float wi = im[k] * c[k] - re[k] * s[k];
        u[2 * k] = wr * factor;
        u[nn - 1 - 2 * k] = -wi * factor;
    }
}

}  // namespace

void fft_first_pass(float* re, float* im, int m) noexcept {
    // Stages h = 1 and 2 together: four points, twiddles 1 and -i.
    for (int k = 0; k < m; k += 4) {
        float* r = re + k;
        float* i = im + k;
        const float ar = r[0] + r[1], ai = i[0] + i[1];
        const float br = r[0] - r[1], bi = i[0] - i[1];
        const float cr = r[2] + r[3], ci = i[2] + i[3];
        const float dr = r[2] - r[3], di = i[2] - i[3];
        r[0] = ar + cr;
        i[0] = ai + ci;
        r[2] = ar - cr;
        i[2] = ai - ci;
        // (dr + i di) * -i = di - i dr
        r[1] = br + di;
        i[1] = bi - dr;
        r[3] = br - di;
        i[3] = bi + dr;
    }
}

void fft_portable(float* re, float* im, int m, const float* tw) noexcept {
    fft_stages(
        re, im, m, tw, fft_first_pass,
        [](float* pr, float* pi, float* qr, float* qi, const float* c, const float* s, int h) {
            for (int j = 0; j < h; ++j) {
                const float tr = qr[j] * c[j] + qi[j] * s[j];
                const float ti = qi[j] * c[j] - qr[j] * s[j];
                qr[j] = pr[j] - tr;
                qi[j] = pi[j] - ti;
                pr[j] = pr[j] + tr;
                pi[j] = pi[j] + ti;
            }
        });
}

void pre_rotate_portable(const mdct_lookup* l, const float* in, float* re, float* im) noexcept {
    pre_rotate_with(
        l, [in](int i) { return in[i]; }, re, im);
}

void post_rotate_portable(const mdct_lookup* l, const float* re, const float* im,
                          float* out) noexcept {
    const int m = l->n >> 2;
    const float* c = l->trig + 2 * m;
    const float* s = l->trig + 3 * m;
    float* mid = out + m;
    for (int k = 0; k < m; ++k) {
        const float wr = re[k] * c[k] + im[k] * s[k];
        const float wi = im[k] * c[k] - re[k] * s[k];
        mid[2 * k] = wi;
        mid[2 * m - 1 - 2 * k] = -wr;
    }
    for (int q = 0; q < m; ++q) {
        out[q] = -out[2 * m - 1 - q];
        out[3 * m + q] = out[3 * m - 1 - q];
    }
}

const MdctDsp* mdct_dsp_select(unsigned cpu_flags) noexcept {
    if (cpu_flags & suite::kCpuAvx2) return &kAvx2;
    if (cpu_flags & suite::kCpuSse2) return &kSse2;
    return &kPortable;
}

bool mdct_init(mdct_lookup* l, int n) noexcept {
    std::memset(l, 0, sizeof(*l));
    if (n < 64 || n > kMaxN || (n & (n - 1))) return false;
    const int m = n >> 2;
    const int nn = n >> 1;
    l->trig = static_cast<float*>(std::malloc(sizeof(float) * 6 * static_cast<size_t>(m)));
    l->bitrev = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(m)));
    if (!l->trig || !l->bitrev) {
        mdct_clear(l);
        return false;
    }
    l->n = n;
    l->log2n = static_cast<int32_t>(std::lround(std::log(static_cast<double>(n)) / std::log(2.0)));
    l->scale = 4.f / static_cast<float>(n);
    l->dsp = mdct_dsp_select(suite::cpu_flags());

    const int bits = l->log2n - 2;
    for (int k = 0; k < m; ++k) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
        l->bitrev[k] = r;
    }
    float* t = l->trig;
    for (int k = 0; k < m; ++k) {
        const int r = l->bitrev[k];
        t[r] = static_cast<float>(std::cos(kPi * (k + .25) / nn));
        t[m + r] = static_cast<float>(std::sin(kPi * (k + .25) / nn));
        t[2 * m + k] = static_cast<float>(std::cos(kPi * k / nn));
        t[3 * m + k] = static_cast<float>(std::sin(kPi * k / nn));
    }
    float* tw = t + 4 * m;
    for (int h = 1; h < m; h <<= 1) {
        float* c = tw + 2 * (h - 1);
        for (int j = 0; j < h; ++j) {
            c[j] = static_cast<float>(std::cos(kPi * j / h));
            c[h + j] = static_cast<float>(std::sin(kPi * j / h));
        }
    }
    return true;
}

void mdct_clear(mdct_lookup* l) noexcept {
    if (!l) return;
    std::free(l->trig);
    std::free(l->bitrev);
    std::memset(l, 0, sizeof(*l));
}

void mdct_backward(const mdct_lookup* l, const float* in, float* out) noexcept {
    const int n4 = l->n >> 2;
    // The input (possibly the output's first half) is consumed by the pre-rotation.
    alignas(32) float work[kMaxN / 2];
    float* re = work;
    float* im = work + n4;
    l->dsp->pre_rotate(l, in, re, im);
    l->dsp->fft(re, im, n4, l->trig + 4 * n4);
    l->dsp->post_rotate(l, re, im, out);
}

void mdct_forward(const mdct_lookup* l, const float* in, float* out) noexcept {
    const int n = l->n;
    const int n4 = n >> 2;
    alignas(32) float work[kMaxN / 2];
    float* re = work;
    float* im = work + n4;
    // Fold the n samples into n/2: f[q] = -x[3n/4-1-q] - x[3n/4+q] below n/4, else
    // x[q-n/4] - x[3n/4-1-q].
    auto fold = [in, n4](int q) {
        return q < n4 ? -in[3 * n4 - 1 - q] - in[3 * n4 + q] : in[q - n4] - in[3 * n4 - 1 - q];
    };
    pre_rotate_with(l, fold, re, im);
    l->dsp->fft(re, im, n4, l->trig + 4 * n4);
    post_rotate_scaled(l, re, im, out, l->scale);
}

}  // namespace sonavel
