// FFT butterflies and the inverse transform's rotations four lanes at a time (SSE2); the same
// operations in the same order as the portable versions, so the results are identical.
#include "dsp/mdct.h"
#include "dsp/mdct_x86.h"

namespace sonavel {

void fft_sse2(float* re, float* im, int m, const float* tw) noexcept {
    fft_stages(
        re, im, m, tw, fft_first_pass_sse2,
        [](float* pr, float* pi, float* qr, float* qi, const float* c, const float* s, int h) {
            for (int j = 0; j < h; j += 4) fft_butterfly4(pr, pi, qr, qi, c, s, j);
        });
}

void pre_rotate_sse2(const mdct_lookup* l, const float* in, float* re, float* im) noexcept {
    const int m = l->n >> 2;
    const int last = (l->n >> 1) - 1;
    const float* c = l->trig;
    const float* s = l->trig + m;
    const int32_t* br = l->bitrev;
    for (int r = 0; r < m; r += 4) {
        const int k0 = 2 * br[r], k1 = 2 * br[r + 1], k2 = 2 * br[r + 2], k3 = 2 * br[r + 3];
        const __m128 a = _mm_setr_ps(in[k0], in[k1], in[k2], in[k3]);
        const __m128 b = _mm_setr_ps(in[last - k0], in[last - k1], in[last - k2], in[last - k3]);
        const __m128 cr = _mm_loadu_ps(c + r);
        const __m128 sr = _mm_loadu_ps(s + r);
        _mm_storeu_ps(re + r, _mm_add_ps(_mm_mul_ps(a, cr), _mm_mul_ps(b, sr)));
        _mm_storeu_ps(im + r, _mm_sub_ps(_mm_mul_ps(b, cr), _mm_mul_ps(a, sr)));
    }
}

void post_rotate_sse2(const mdct_lookup* l, const float* re, const float* im, float* out) noexcept {
    const int m = l->n >> 2;
    const float* c = l->trig + 2 * m;
    const float* s = l->trig + 3 * m;
    float* mid = out + m;
    const __m128 sign = _mm_set1_ps(-0.f);
    // Rotations k .. k + 3, and wi and -wr as the portable version forms them.
    auto rotate = [&](int k, __m128* wi, __m128* nwr) {
        const __m128 x = _mm_loadu_ps(re + k);
        const __m128 y = _mm_loadu_ps(im + k);
        const __m128 ck = _mm_loadu_ps(c + k);
        const __m128 sk = _mm_loadu_ps(s + k);
        *nwr = _mm_xor_ps(_mm_add_ps(_mm_mul_ps(x, ck), _mm_mul_ps(y, sk)), sign);
        *wi = _mm_sub_ps(_mm_mul_ps(y, ck), _mm_mul_ps(x, sk));
    };
    // mid[2k] = wi[k] and mid[2m - 1 - 2k] = -wr[k]: a block of four k beside its mirror block
    // fills eight consecutive values at each end.
    for (int k = 0; k < m / 2; k += 4) {
        const int mk = m - 4 - k;
        __m128 wi, nwr, mwi, mnwr;
        rotate(k, &wi, &nwr);
        rotate(mk, &mwi, &mnwr);
        const __m128 mnwr_rev = _mm_shuffle_ps(mnwr, mnwr, _MM_SHUFFLE(0, 1, 2, 3));
        const __m128 nwr_rev = _mm_shuffle_ps(nwr, nwr, _MM_SHUFFLE(0, 1, 2, 3));
        _mm_storeu_ps(mid + 2 * k, _mm_unpacklo_ps(wi, mnwr_rev));
        _mm_storeu_ps(mid + 2 * k + 4, _mm_unpackhi_ps(wi, mnwr_rev));
        _mm_storeu_ps(mid + 2 * mk, _mm_unpacklo_ps(mwi, nwr_rev));
        _mm_storeu_ps(mid + 2 * mk + 4, _mm_unpackhi_ps(mwi, nwr_rev));
    }
    // The outer quarters: out[q] = -out[n/2 - 1 - q], out[3n/4 + q] = out[3n/4 - 1 - q].
    for (int q = 0; q < m; q += 4) {
        const __m128 a = _mm_loadu_ps(out + 2 * m - 4 - q);
        const __m128 b = _mm_loadu_ps(out + 3 * m - 4 - q);
        _mm_storeu_ps(out + q, _mm_xor_ps(_mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)), sign));
        _mm_storeu_ps(out + 3 * m + q, _mm_shuffle_ps(b, b, _MM_SHUFFLE(0, 1, 2, 3)));
    }
}

}  // namespace sonavel
