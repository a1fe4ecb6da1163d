// FFT butterflies and the inverse transform's rotations eight lanes at a time (AVX2); stage
// h = 4 runs four wide. Same operations in the same order as the portable versions (no fused
// multiply-add), so the results are identical.
#include <immintrin.h>

#include "dsp/mdct.h"
#include "dsp/mdct_x86.h"

namespace sonavel {

namespace {

// The four points of groups g, g + 2, g + 4, g + 6 (low lanes) and g + 1, g + 3, ... (high
// lanes) of 32 consecutive points, point p in vector p; its own inverse.
inline void transpose_groups(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
    const __m256 t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// fft_first_pass over eight groups of four points at a time.
void first_pass_avx2(float* re, float* im, int m) noexcept {
    if (m < 32) return fft_first_pass_sse2(re, im, m);
    for (int k = 0; k < m; k += 32) {
        __m256 r0 = _mm256_loadu_ps(re + k), r1 = _mm256_loadu_ps(re + k + 8);
        __m256 r2 = _mm256_loadu_ps(re + k + 16), r3 = _mm256_loadu_ps(re + k + 24);
        __m256 i0 = _mm256_loadu_ps(im + k), i1 = _mm256_loadu_ps(im + k + 8);
        __m256 i2 = _mm256_loadu_ps(im + k + 16), i3 = _mm256_loadu_ps(im + k + 24);
        transpose_groups(r0, r1, r2, r3);
        transpose_groups(i0, i1, i2, i3);
        const __m256 ar = _mm256_add_ps(r0, r1), ai = _mm256_add_ps(i0, i1);
        const __m256 br = _mm256_sub_ps(r0, r1), bi = _mm256_sub_ps(i0, i1);
        const __m256 cr = _mm256_add_ps(r2, r3), ci = _mm256_add_ps(i2, i3);
        const __m256 dr = _mm256_sub_ps(r2, r3), di = _mm256_sub_ps(i2, i3);
        r0 = _mm256_add_ps(ar, cr);
        i0 = _mm256_add_ps(ai, ci);
        r2 = _mm256_sub_ps(ar, cr);
        i2 = _mm256_sub_ps(ai, ci);
        r1 = _mm256_add_ps(br, di);
        i1 = _mm256_sub_ps(bi, dr);
        r3 = _mm256_sub_ps(br, di);
        i3 = _mm256_add_ps(bi, dr);
        transpose_groups(r0, r1, r2, r3);
        transpose_groups(i0, i1, i2, i3);
        _mm256_storeu_ps(re + k, r0);
        _mm256_storeu_ps(re + k + 8, r1);
        _mm256_storeu_ps(re + k + 16, r2);
        _mm256_storeu_ps(re + k + 24, r3);
        _mm256_storeu_ps(im + k, i0);
        _mm256_storeu_ps(im + k + 8, i1);
        _mm256_storeu_ps(im + k + 16, i2);
        _mm256_storeu_ps(im + k + 24, i3);
    }
}

}  // namespace

void fft_avx2(float* re, float* im, int m, const float* tw) noexcept {
    fft_stages(
        re, im, m, tw, first_pass_avx2,
        [](float* pr, float* pi, float* qr, float* qi, const float* c, const float* s, int h) {
            if (h == 4) return fft_butterfly4(pr, pi, qr, qi, c, s, 0);
            for (int j = 0; j < h; j += 8) {
                const __m256 cj = _mm256_loadu_ps(c + j);
                const __m256 sj = _mm256_loadu_ps(s + j);
                const __m256 xr = _mm256_loadu_ps(qr + j);
                const __m256 xi = _mm256_loadu_ps(qi + j);
                const __m256 tr = _mm256_add_ps(_mm256_mul_ps(xr, cj), _mm256_mul_ps(xi, sj));
                const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(xi, cj), _mm256_mul_ps(xr, sj));
                const __m256 ar = _mm256_loadu_ps(pr + j);
                const __m256 ai = _mm256_loadu_ps(pi + j);
                _mm256_storeu_ps(qr + j, _mm256_sub_ps(ar, tr));
                _mm256_storeu_ps(qi + j, _mm256_sub_ps(ai, ti));
                _mm256_storeu_ps(pr + j, _mm256_add_ps(ar, tr));
                _mm256_storeu_ps(pi + j, _mm256_add_ps(ai, ti));
            }
        });
}

void pre_rotate_avx2(const mdct_lookup* l, const float* in, float* re, float* im) noexcept {
    const int m = l->n >> 2;
    const int last = (l->n >> 1) - 1;
    const float* c = l->trig;
    const float* s = l->trig + m;
    const int32_t* br = l->bitrev;
    for (int r = 0; r < m; r += 8) {
        const int32_t* k = br + r;
        const __m256 a = _mm256_setr_ps(in[2 * k[0]], in[2 * k[1]], in[2 * k[2]], in[2 * k[3]],
                                        in[2 * k[4]], in[2 * k[5]], in[2 * k[6]], in[2 * k[7]]);
        const __m256 b = _mm256_setr_ps(
            in[last - 2 * k[0]], in[last - 2 * k[1]], in[last - 2 * k[2]], in[last - 2 * k[3]],
            in[last - 2 * k[4]], in[last - 2 * k[5]], in[last - 2 * k[6]], in[last - 2 * k[7]]);
        const __m256 cr = _mm256_loadu_ps(c + r);
        const __m256 sr = _mm256_loadu_ps(s + r);
        _mm256_storeu_ps(re + r, _mm256_add_ps(_mm256_mul_ps(a, cr), _mm256_mul_ps(b, sr)));
        _mm256_storeu_ps(im + r, _mm256_sub_ps(_mm256_mul_ps(b, cr), _mm256_mul_ps(a, sr)));
    }
}

void post_rotate_avx2(const mdct_lookup* l, const float* re, const float* im, float* out) noexcept {
    const int m = l->n >> 2;
    const float* c = l->trig + 2 * m;
    const float* s = l->trig + 3 * m;
    float* mid = out + m;
    const __m256 sign = _mm256_set1_ps(-0.f);
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    // Rotations k .. k + 7: wi, and -wr reversed.
    auto rotate = [&](int k, __m256* wi, __m256* nwr_rev) {
        const __m256 x = _mm256_loadu_ps(re + k);
        const __m256 y = _mm256_loadu_ps(im + k);
        const __m256 ck = _mm256_loadu_ps(c + k);
        const __m256 sk = _mm256_loadu_ps(s + k);
        const __m256 nwr =
            _mm256_xor_ps(_mm256_add_ps(_mm256_mul_ps(x, ck), _mm256_mul_ps(y, sk)), sign);
        *nwr_rev = _mm256_permutevar8x32_ps(nwr, reverse);
        *wi = _mm256_sub_ps(_mm256_mul_ps(y, ck), _mm256_mul_ps(x, sk));
    };
    // Sixteen values interleaved from a and b.
    auto store_pairs = [](float* p, __m256 a, __m256 b) {
        const __m256 lo = _mm256_unpacklo_ps(a, b);
        const __m256 hi = _mm256_unpackhi_ps(a, b);
        _mm256_storeu_ps(p, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(p + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    };
    // mid[2k] = wi[k] and mid[2m - 1 - 2k] = -wr[k]: a block of eight k beside its mirror block
    // fills sixteen consecutive values at each end.
    for (int k = 0; k < m / 2; k += 8) {
        const int mk = m - 8 - k;
        __m256 wi, nwr_rev, mwi, mnwr_rev;
        rotate(k, &wi, &nwr_rev);
        rotate(mk, &mwi, &mnwr_rev);
        store_pairs(mid + 2 * k, wi, mnwr_rev);
        store_pairs(mid + 2 * mk, mwi, nwr_rev);
    }
    // The outer quarters: out[q] = -out[n/2 - 1 - q], out[3n/4 + q] = out[3n/4 - 1 - q].
    for (int q = 0; q < m; q += 8) {
        const __m256 a = _mm256_permutevar8x32_ps(_mm256_loadu_ps(out + 2 * m - 8 - q), reverse);
        const __m256 b = _mm256_permutevar8x32_ps(_mm256_loadu_ps(out + 3 * m - 8 - q), reverse);
        _mm256_storeu_ps(out + q, _mm256_xor_ps(a, sign));
        _mm256_storeu_ps(out + 3 * m + q, b);
    }
}

}  // namespace sonavel
