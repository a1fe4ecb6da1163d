// Float to 16-bit conversion four samples at a time (SSE2) for mono and stereo: clamp, convert
// with the current rounding mode, pack with saturation; other channel counts take the portable
// path.
#include <emmintrin.h>

#include "dsp/convert.h"

namespace sonaread {

namespace {

// Four samples scaled, clamped (NaN becomes the low bound: MAXPS returns its second operand)
// and converted.
inline __m128i convert4(const float* p) {
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(32768.f));
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_set1_ps(-32768.f)), _mm_set1_ps(32767.f));
    return _mm_cvtps_epi32(c);
}

}  // namespace

void to_int16_sse2(const float* const* pcm, int channels, int n, unsigned char* out) noexcept {
    int j = 0;
    if (channels == 1) {
        const float* p = pcm[0];
        for (; j + 8 <= n; j += 8) {
            const __m128i s = _mm_packs_epi32(convert4(p + j), convert4(p + j + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * j), s);
        }
    } else if (channels == 2) {
        const float* l = pcm[0];
        const float* r = pcm[1];
        for (; j + 4 <= n; j += 4) {
            const __m128i a = convert4(l + j);
            const __m128i b = convert4(r + j);
            const __m128i s = _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * j), s);
        }
    }
    if (j < n) {
        const float* rest[256];
        for (int i = 0; i < channels; ++i) rest[i] = pcm[i] + j;
        to_int16_portable(rest, channels, n - j, out + 2 * static_cast<size_t>(j) * channels);
    }
}

}  // namespace sonaread
