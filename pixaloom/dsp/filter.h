// Row filter kernels of the PNG writer: each builds the Sub, Up, Average or Paeth row of len
// raw bytes against the previous raw row (bpp bytes per pixel; bytes left of the first pixel
// count as zero) and measures it by its sum, every output byte counted as its magnitude read as
// a signed byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixaloom {

// Builds the filtered row into out and returns its sum. The exact sum is returned whenever it
// is at most limit; once the running sum passes limit a kernel may stop and return any value
// above limit, leaving the rest of out unwritten. The portable kernels stop at the first byte
// that passes it (the first bpp bytes of Sub, Average and Paeth added before the first test).
using FilterRowFn = uint64_t (*)(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                                 unsigned bpp, uint64_t limit) noexcept;
// Builds the filtered row only.
using FilterBuildFn = void (*)(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                               unsigned bpp) noexcept;
// Sum of a row left unfiltered.
using RowSumFn = uint64_t (*)(const uint8_t* row, size_t len) noexcept;

enum FilterKind { kFilterSub = 0, kFilterUp = 1, kFilterAvg = 2, kFilterPaeth = 3 };

struct FilterDsp {
    FilterRowFn row[4];      // indexed by filter type - 1
    FilterBuildFn build[4];  // indexed by filter type - 1
    RowSumFn sum;
};

// Fills dsp: the portable kernels first, then the fastest variants the CPU flags allow.
void filter_dsp_init(FilterDsp* dsp, unsigned cpu_flags) noexcept;

// Portable kernels: the oracle for the others.
uint64_t filter_sub_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                      unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_up_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                     unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_avg_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                      unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_paeth_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp, uint64_t limit) noexcept;
void filter_build_sub_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp) noexcept;
void filter_build_up_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                       unsigned bpp) noexcept;
void filter_build_avg_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp) noexcept;
void filter_build_paeth_c(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                          unsigned bpp) noexcept;
uint64_t row_sum_c(const uint8_t* row, size_t len) noexcept;

// SSE2 kernels, for every pixel size: filtering reads raw bytes only, so 16 bytes go at once.
uint64_t filter_sub_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                         unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_up_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                        unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_avg_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                         unsigned bpp, uint64_t limit) noexcept;
uint64_t filter_paeth_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp, uint64_t limit) noexcept;
void filter_build_sub_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp) noexcept;
void filter_build_up_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                          unsigned bpp) noexcept;
void filter_build_avg_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                           unsigned bpp) noexcept;
void filter_build_paeth_sse2(uint8_t* out, const uint8_t* row, const uint8_t* prev, size_t len,
                             unsigned bpp) noexcept;
uint64_t row_sum_sse2(const uint8_t* row, size_t len) noexcept;

}  // namespace pixaloom
