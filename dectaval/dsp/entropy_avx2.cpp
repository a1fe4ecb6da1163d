// AVX2 block scanning: 16 coefficients compared with zero per instruction, packed to bytes
// (the lane-wise pack put back in order) and gathered by the byte mask.
#include <immintrin.h>

#include "dsp/entropy.h"

namespace dectaval {
namespace {

// Bit i set for each zero coefficient i of the 32 at p.
inline uint32_t zero_bits32(const jpeg_coef* p) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    // packs of the 0 / -1 lanes: a0-7 b0-7 | a8-15 b8-15, then 64-bit quarters 0, 2, 1, 3.
    const __m256i packed =
        _mm256_packs_epi16(_mm256_cmpeq_epi16(a, zero), _mm256_cmpeq_epi16(b, zero));
    const __m256i ordered = _mm256_permute4x64_epi64(packed, 0xD8);
    return static_cast<uint32_t>(_mm256_movemask_epi8(ordered));
}

uint64_t nonzero_mask_avx2(const jpeg_coef* block) noexcept {
    return ~(uint64_t{zero_bits32(block)} | uint64_t{zero_bits32(block + 32)} << 32);
}

}  // namespace

void entropy_dsp_init_avx2(EntropyDsp* dsp) noexcept {
    dsp->nonzero_mask = nonzero_mask_avx2;
}

}  // namespace dectaval
