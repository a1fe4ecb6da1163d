// Portable PNG unfilter kernels and the selection of the fast variants.
#include "dsp/unfilter.h"

#include <cstdlib>

#include "dsp/paeth.h"
#include "suite/cpu.h"

namespace pixaloom {

// Turns filtered PNG rows back into raw bytes in place and chooses the kernels for a pixel size.
// Sub, Average and Paeth predict from bytes already rebuilt, so their loops must run from left to
// right; additions wrap modulo 256 through the uint8_t cast. unfilter_dsp_init enters the portable
// kernels first and then overrides them by CPU flag and bpp.
void unfilter_sub_c(uint8_t* row, const uint8_t*, size_t len, unsigned bpp) noexcept {
    for (size_t i = bpp; i < len; ++i) row[i] = uint8_t(row[i] + row[i - bpp]);
}

void unfilter_up_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    for (size_t i = 0; i < len; ++i) row[i] = uint8_t(row[i] + prev[i]);
}

void unfilter_avg_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) noexcept {
    // Caps the first loop for a row shorter than one pixel; the second loop then starts past len
    // and does nothing.
    const size_t first = bpp < len ? bpp : len;
    for (size_t i = 0; i < first; ++i) row[i] = uint8_t(row[i] + (prev[i] >> 1));
    for (size_t i = bpp; i < len; ++i) {
        // Added as unsigned before halving, so 255 and 255 average to 255; a sum cut to a byte
        // would give 127.
        row[i] = uint8_t(row[i] + ((unsigned(row[i - bpp]) + prev[i]) >> 1));
    }
}

// At one byte per pixel the left and above-left values are those of the previous turn, so a and c
// carry them along without rereading memory.
void unfilter_paeth_1byte_c(uint8_t* row, const uint8_t* prev, size_t len, unsigned) noexcept {
    if (len == 0) return;
    // Nothing lies to the left, so the prediction is simply the byte above.
    unsigned a = uint8_t(row[0] + prev[0]);
    unsigned c = prev[0];
    row[0] = uint8_t(a);
    for (size_t i = 1; i < len; ++i) {
        const unsigned b = prev[i];
        a = uint8_t(row[i] + paeth_predict(a, b, c));
        row[i] = uint8_t(a);
        c = b;
    }
}

void unfilter_paeth_multibyte_c(uint8_t* row, const uint8_t* prev, size_t len,
                                unsigned bpp) noexcept {
    const size_t first = bpp < len ? bpp : len;
    for (size_t i = 0; i < first; ++i) row[i] = uint8_t(row[i] + prev[i]);
    for (size_t i = bpp; i < len; ++i) {
        row[i] = uint8_t(row[i] + paeth_predict(row[i - bpp], prev[i], prev[i - bpp]));
    }
}

void unfilter_dsp_init(UnfilterDsp* dsp, unsigned cpu_flags, unsigned bpp) noexcept {
    dsp->row[kUnfilterSub] = unfilter_sub_c;
    dsp->row[kUnfilterUp] = unfilter_up_c;
    dsp->row[kUnfilterAvg] = unfilter_avg_c;
    dsp->row[kUnfilterPaeth] = bpp == 1 ? unfilter_paeth_1byte_c : unfilter_paeth_multibyte_c;
    if (cpu_flags & suite::kCpuSse2) {
        // Up needs no left neighbour, so this kernel serves every bpp, while the other SSE2
        // kernels are tied to 3 or 4.
        dsp->row[kUnfilterUp] = unfilter_up_sse2;
        if (bpp == 3) {
            dsp->row[kUnfilterSub] = unfilter_sub3_sse2;
            dsp->row[kUnfilterAvg] = unfilter_avg3_sse2;
            dsp->row[kUnfilterPaeth] = unfilter_paeth3_sse2;
        } else if (bpp == 4) {
            dsp->row[kUnfilterSub] = unfilter_sub4_sse2;
            dsp->row[kUnfilterAvg] = unfilter_avg4_sse2;
            dsp->row[kUnfilterPaeth] = unfilter_paeth4_sse2;
        }
    }
    for (auto* fn : dsp->row) {
        if (!fn) std::abort();  // every entry is set above
    }
}

}  // namespace pixaloom
