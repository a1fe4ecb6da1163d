// Row transformation kernels that run over every pixel of a row in place: 16-bit byte
// swapping, red/blue exchange and 16-to-8-bit scaling. Leaves: no allocation, no errors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixaloom {

struct RowOpsDsp {
    void (*swap16)(uint8_t* row, size_t samples) noexcept;  // exchange the bytes of each sample
    void (*bgr8x3)(uint8_t* row, size_t pixels) noexcept;   // RGB -> BGR
    void (*bgr8x4)(uint8_t* row, size_t pixels) noexcept;   // RGBA -> BGRA
    // samples big-endian 16-bit values to the nearest 8-bit value, packed at the row start
    void (*scale16)(uint8_t* row, size_t samples) noexcept;
};

void rowops_dsp_init(RowOpsDsp* dsp, unsigned cpu_flags) noexcept;

// Portable kernels: the oracle for the others.
void swap16_c(uint8_t* row, size_t samples) noexcept;
void bgr8x3_c(uint8_t* row, size_t pixels) noexcept;
void bgr8x4_c(uint8_t* row, size_t pixels) noexcept;
void scale16_c(uint8_t* row, size_t samples) noexcept;

void swap16_ssse3(uint8_t* row, size_t samples) noexcept;
void bgr8x4_ssse3(uint8_t* row, size_t pixels) noexcept;
void scale16_ssse3(uint8_t* row, size_t samples) noexcept;

}  // namespace pixaloom
