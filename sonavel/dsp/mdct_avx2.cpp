// FFT butterflies and the inverse transform's rotations eight lanes at a time (AVX2); stage
// h = 4 runs four wide, the later stages in pairs. Same operations in the same order as the
// portable versions (no fused multiply-add), so the results are identical.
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

// One butterfly of eight lanes: q = p - t, p = p + t with t = q times the twiddle (c, s).
inline void butterfly8(__m256& pr, __m256& pi, __m256& qr, __m256& qi, __m256 c, __m256 s) {
    const __m256 tr = _mm256_add_ps(_mm256_mul_ps(qr, c), _mm256_mul_ps(qi, s));
    const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(qi, c), _mm256_mul_ps(qr, s));
    qr = _mm256_sub_ps(pr, tr);
    qi = _mm256_sub_ps(pi, ti);
    pr = _mm256_add_ps(pr, tr);
    pi = _mm256_add_ps(pi, ti);
}

}  // namespace

void fft_avx2(float* re, float* im, int m, const float* tw) noexcept {
    // The first pass and stage h = 4 as the portable kernel orders them; then the stages in
    // pairs h and 2h over blocks of 4h points, each point loaded and stored once per pair.
    first_pass_avx2(re, im, m);
    if (m > 4) {
        const float* c = tw + 6;
        for (int base = 0; base < m; base += 8)
            fft_butterfly4(re + base, im + base, re + base + 4, im + base + 4, c, c + 4, 0);
    }
    int h = 8;
    for (; 2 * h < m; h <<= 2) {
        const float* c1 = tw + 2 * (h - 1);
        const float* s1 = c1 + h;
        const float* c2 = tw + 2 * (2 * h - 1);
        const float* s2 = c2 + 2 * h;
        for (int base = 0; base < m; base += 4 * h) {
            float* r = re + base;
            float* i = im + base;
            for (int j = 0; j < h; j += 8) {
                __m256 ar = _mm256_loadu_ps(r + j), ai = _mm256_loadu_ps(i + j);
                __m256 br = _mm256_loadu_ps(r + h + j), bi = _mm256_loadu_ps(i + h + j);
                __m256 cr = _mm256_loadu_ps(r + 2 * h + j), ci = _mm256_loadu_ps(i + 2 * h + j);
                __m256 dr = _mm256_loadu_ps(r + 3 * h + j), di = _mm256_loadu_ps(i + 3 * h + j);
                const __m256 w1c = _mm256_loadu_ps(c1 + j), w1s = _mm256_loadu_ps(s1 + j);
                butterfly8(ar, ai, br, bi, w1c, w1s);
                butterfly8(cr, ci, dr, di, w1c, w1s);
                butterfly8(ar, ai, cr, ci, _mm256_loadu_ps(c2 + j), _mm256_loadu_ps(s2 + j));
                butterfly8(br, bi, dr, di, _mm256_loadu_ps(c2 + h + j),
                           _mm256_loadu_ps(s2 + h + j));
                _mm256_storeu_ps(r + j, ar);
                _mm256_storeu_ps(i + j, ai);
                _mm256_storeu_ps(r + h + j, br);
                _mm256_storeu_ps(i + h + j, bi);
                _mm256_storeu_ps(r + 2 * h + j, cr);
                _mm256_storeu_ps(i + 2 * h + j, ci);
                _mm256_storeu_ps(r + 3 * h + j, dr);
                _mm256_storeu_ps(i + 3 * h + j, di);
            }
        }
    }
    if (h < m) {
        // The last stage alone.
        const float* c = tw + 2 * (h - 1);
        const float* s = c + h;
        for (int j = 0; j < h; j += 8) {
            __m256 pr = _mm256_loadu_ps(re + j), pi = _mm256_loadu_ps(im + j);
            __m256 qr = _mm256_loadu_ps(re + h + j), qi = _mm256_loadu_ps(im + h + j);
            butterfly8(pr, pi, qr, qi, _mm256_loadu_ps(c + j), _mm256_loadu_ps(s + j));
            _mm256_storeu_ps(re + j, pr);
            _mm256_storeu_ps(im + j, pi);
            _mm256_storeu_ps(re + h + j, qr);
            _mm256_storeu_ps(im + h + j, qi);
        }
    }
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
