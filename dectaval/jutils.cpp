// Shared tables and small helpers: zigzag orders, rounding divisions, row copies.
#include <cstring>

#include "jinternal.h"

extern "C" {

// Zigzag position k of an N x N block to its natural index row * 8 + column in the 8 x 8
// coefficient block (the zigzag of ITU T.81 Figure A.6 over the N x N corner), then 16
// entries of 63 so that a decoder running past the end of a corrupt block stays inside it.
const int jpeg_natural_order[DCTSIZE2 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order7[7 * 7 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  14, 21, 28, 35, 42, 49, 50, 43, 36, 29, 22, 30, 37, 44, 51, 52,
    45, 38, 46, 53, 54, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order6[6 * 6 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19,
    26, 33, 40, 41, 34, 27, 20, 13, 21, 28, 35, 42, 43, 36, 29, 37, 44, 45,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order5[5 * 5 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  12, 19, 26, 33, 34, 27,
    20, 28, 35, 36, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order4[4 * 4 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 25, 18, 11, 19, 26, 27,
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order3[3 * 3 + 16] = {
    0, 1, 8, 16, 9, 2, 10, 17, 18, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

const int jpeg_natural_order2[2 * 2 + 16] = {
    0, 1, 8, 9, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};
}  // extern "C"

int64_t jdiv_round_up(int64_t a, int64_t b) noexcept {
    return (a + b - 1) / b;
}

int64_t jround_up(int64_t a, int64_t b) noexcept {
    a += b - 1;
    return a - a % b;
}

void jcopy_sample_rows(jpeg_sample_array input_array, int source_row,
                       jpeg_sample_array output_array, int dest_row, int num_rows,
                       uint32_t num_cols) noexcept {
    jpeg_sample** in = input_array + source_row;
    jpeg_sample** out = output_array + dest_row;
    for (int row = 0; row < num_rows; ++row) std::memcpy(out[row], in[row], num_cols);
}

void jcopy_block_row(jpeg_block_row input_row, jpeg_block_row output_row,
                     uint32_t num_blocks) noexcept {
    std::memcpy(output_row, input_row, size_t{num_blocks} * sizeof(jpeg_block));
}
