// Row reconstruction kernels of the PNG filters Sub, Up, Average and Paeth. A kernel is a
// leaf: it undoes one filter over len bytes of row against the unfiltered previous row, with
// bpp bytes per pixel; bytes left of the first pixel count as zero.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixaloom {

using UnfilterRowFn = void (*)(uint8_t* row, const uint8_t* prev, size_t len,
                               unsigned bpp) noexcept;

enum UnfilterKind { kUnfilterSub = 0, kUnfilterUp = 1, kUnfilterAvg = 2, kUnfilterPaeth = 3 };

struct UnfilterDsp {
    UnfilterRowFn row[4];  // indexed by filter type - 1
};

// Fills dsp for pixels of bpp bytes: the portable kernels first, then the fastest variants
// the CPU flags allow.
void unfilter_dsp_init(UnfilterDsp* dsp, unsigned cpu_flags, unsigned bpp) noexcept;

// Portable kernels: the oracle for the others.
void unfilter_sub_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_up_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_avg_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_paeth_1byte_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_paeth_multibyte_c(uint8_t* row, const uint8_t* prev, size_t len,
                                unsigned bpp) noexcept;

// SSE2 kernels for 3- and 4-byte pixels (null entries elsewhere).
void unfilter_sub3_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_sub4_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_up_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_avg3_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_avg4_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_paeth3_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;
void unfilter_paeth4_sse2(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept;

}  // namespace pixaloom
