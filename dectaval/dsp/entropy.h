// Block scanning kernels of the Huffman coders: which coefficients of a block are nonzero.
// The portable kernel is the oracle of the vector ones, which give identical masks.
#pragma once

#include "jinternal.h"

namespace dectaval {

// Bit n of the result is set when coefficient n (natural order) of the 64 is nonzero.
using NonzeroMaskFn = uint64_t (*)(const jpeg_coef* block) noexcept;

struct EntropyDsp {
    NonzeroMaskFn nonzero_mask;
};

void entropy_dsp_init(EntropyDsp* dsp, unsigned cpu_flags) noexcept;
void entropy_dsp_init_avx2(EntropyDsp* dsp) noexcept;

// Portable kernel.
uint64_t nonzero_mask(const jpeg_coef* block) noexcept;

// Zigzag position of each natural index of an 8x8 block (the inverse of jpeg_natural_order),
// computed at compile time.
struct Zigzag {
    int position[DCTSIZE2];
};
constexpr Zigzag make_zigzag() {
    Zigzag z{};
    int k = 0;
    for (int d = 0; d < 2 * DCTSIZE - 1; ++d) {
        // Odd diagonals run down-left from the top row, even ones up-right from the left column.
        for (int i = 0; i <= d; ++i) {
            const int row = d % 2 ? i : d - i;
            const int col = d - row;
            if (row < DCTSIZE && col < DCTSIZE) z.position[row * DCTSIZE + col] = k++;
        }
    }
    return z;
}
inline constexpr Zigzag kZigzag8 = make_zigzag();
static_assert(kZigzag8.position[8] == 2 && kZigzag8.position[16] == 3 &&
              kZigzag8.position[5] == 15 && kZigzag8.position[63] == 63);

// Bit k set for each nonzero coefficient at zigzag position k, first <= k <= last, of a block
// whose zigzag order is natural_order. Most coefficients are zero, so 8x8 blocks go from the
// kernel's natural-order mask through their nonzero coefficients only.
inline uint64_t zigzag_mask(NonzeroMaskFn nonzero, const int* natural_order, const jpeg_coef* block,
                            int first, int last) noexcept {
    uint64_t mask = 0;
    if (natural_order == jpeg_natural_order) {
        for (uint64_t nat = nonzero(block); nat; nat &= nat - 1) {
            mask |= uint64_t{1} << kZigzag8.position[__builtin_ctzll(nat)];
        }
        const uint64_t upto = last == DCTSIZE2 - 1 ? ~uint64_t{0} : (uint64_t{1} << (last + 1)) - 1;
        return mask & upto & (~uint64_t{0} << first);
    }
    for (int k = first; k <= last; ++k) mask |= uint64_t{block[natural_order[k]] != 0} << k;
    return mask;
}

}  // namespace dectaval
