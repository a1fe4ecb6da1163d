// Portable 8x8 inverse DCT kernels (accurate integer, fast integer, floating point) and the
// kernel record. These are the oracles of the vector kernels.
#include "dsp/idct.h"

#include <cstdint>

#include "dsp/idct_common.h"
#include "suite/cpu.h"

namespace dectaval {

void jpeg_idct_islow(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    // Moves the table's origin so that index 0 is mid-gray: the transform's results are centered
    // on zero, and a negative one wraps through kRangeMask to the upper end of the 10-bit index.
    const jpeg_sample* R = range_limit + kCenter;
    int32_t ws[64];

    for (int c = 0; c < 8; ++c) {
        // The test reads the raw coefficients, not their products. The shortcut also decides the
        // result for huge DC values, where the full path's larger left shift would wrap, so a
        // vector kernel has to make the same choice per column.
        if (column_ac_zero(coef, c)) {
            // The full computation gives d[0] * 4 for all eight rows.
            const int32_t dc = (W32(coef[c]) * q[c] << kPass1Bits).s();
            for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
            continue;
        }
        W32 x[8], y[8];
        for (int u = 0; u < 8; ++u) x[u] = W32(coef[8 * u + c]) * q[8 * u + c];
        idct8(column_dc(x[0]), x, y);
        // The column results keep kPass1Bits of extra precision, the same scale as the shortcut
        // above; the row pass removes them.
        for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r].sra(kColumnShift);
    }
    for (int r = 0; r < 8; ++r) {
        const int32_t* w = ws + 8 * r;
        jpeg_sample* o = out[r] + col;
        if (row_ac_zero(w, 8)) {
            // The same value the full transform gives for a lone DC entry. A dequantized DC of 80
            // arrives as 320, and (320 + 16) >> 5 = 10 selects the sample 138.
            const jpeg_sample v = R[(W32(w[0]) + kRowRound).sra(kPass1Bits + 3) & kRangeMask];
            for (int j = 0; j < 8; ++j) o[j] = v;
            continue;
        }
        W32 x[8], y[8];
        for (int k = 0; k < 8; ++k) x[k] = w[k];
        idct8(row_dc(x[0]), x, y);
        // The mask bounds the index whatever the coefficients were, so corrupt input yields a
        // wrong sample rather than a read outside the table.
        for (int j = 0; j < 8; ++j) o[j] = R[y[j].sra(kRowShift) & kRangeMask];
    }
}

// Column 0 takes the shortcut of a column without AC, the others are zero; each row then
// takes the shortcut of a row without AC.
jpeg_sample jpeg_idct_islow_dc(jpeg_coef dc, int32_t q0, const jpeg_sample* range_limit) noexcept {
    const W32 x0 = W32(dc) * q0 << kPass1Bits;
    return range_limit[kCenter + ((x0 + kRowRound).sra(kPass1Bits + 3) & kRangeMask)];
}

namespace {

// Fast integer transform: products with 8-bit constants, truncated.
inline W32 fmul(W32 v, int32_t c) {
    // The constants are real factors times 256, such as 362 for 1.414. The arithmetic shift rounds
    // down, also for negative products, and the vector kernel repeats this exactly.
    return W32((v * c).sra(8));
}

// One 8-point pass with only five multiplications. It leaves out the per-frequency scale factors
// of this kind of transform, so they must already be in the multiplier table, which is why the
// fast kernel has its own table form.
inline void aan8(const W32 d[8], W32 y[8]) {
    const W32 s10 = d[0] + d[4];
    const W32 s11 = d[0] - d[4];
    const W32 s13 = d[2] + d[6];
    const W32 s12 = fmul(d[2] - d[6], 362) - s13;
    const W32 t0 = s10 + s13;
    const W32 t3 = s10 - s13;
    const W32 t1 = s11 + s12;
    const W32 t2 = s11 - s12;
    const W32 z13 = d[5] + d[3];
    const W32 z10 = d[5] - d[3];
    const W32 z11 = d[1] + d[7];
    const W32 z12 = d[1] - d[7];
    const W32 t7 = z11 + z13;
    const W32 q11 = fmul(z11 - z13, 362);
    const W32 z5 = fmul(z10 + z12, 473);
    const W32 q10 = fmul(z12, 277) - z5;
    const W32 q12 = fmul(z10, -669) + z5;
    // The odd outputs build on one another: t6 needs t7, t5 needs t6 and t4 needs t5, so these
    // lines cannot be reordered.
    const W32 t6 = q12 - t7;
    const W32 t5 = q11 - t6;
    const W32 t4 = q10 + t5;
    y[0] = t0 + t7;
    y[7] = t0 - t7;
    y[1] = t1 + t6;
    y[6] = t1 - t6;
    y[2] = t2 + t5;
    y[5] = t2 - t5;
    // q10 and t4 have the opposite sign to those in aan8f, hence the minus here and the plus for
    // y[4].
    y[3] = t3 - t4;
    y[4] = t3 + t4;
}

}  // namespace

void jpeg_idct_ifast(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const int32_t*>(table);
    const jpeg_sample* R = range_limit + kCenter;
    int32_t ws[64];
    for (int c = 0; c < 8; ++c) {
        if (column_ac_zero(coef, c)) {
            // With zero AC inputs aan8 returns d[0] in all eight outputs, so this shortcut only
            // saves time; the same holds for the row shortcut below.
            const int32_t dc = (W32(coef[c]) * q[c]).s();
            for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
            continue;
        }
        W32 d[8], y[8];
        for (int u = 0; u < 8; ++u) d[u] = W32(coef[8 * u + c]) * q[8 * u + c];
        aan8(d, y);
        for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r].s();
    }
    for (int r = 0; r < 8; ++r) {
        const int32_t* w = ws + 8 * r;
        jpeg_sample* o = out[r] + col;
        if (row_ac_zero(w, 8)) {
            // No rounding half is added, as in the full path below; adding one in just one of the
            // two would make them disagree.
            const jpeg_sample v = R[(w[0] >> 5) & kRangeMask];
            for (int j = 0; j < 8; ++j) o[j] = v;
            continue;
        }
        W32 d[8], y[8];
        for (int k = 0; k < 8; ++k) d[k] = w[k];
        aan8(d, y);
        for (int j = 0; j < 8; ++j) o[j] = R[y[j].sra(5) & kRangeMask];
    }
}

namespace {

// Truncation toward zero as the processor's conversion does it: out of range gives INT32_MIN.
inline int32_t truncate(float v) {
    // Written as a negated range test so that NaN fails it too. Casting such values directly would
    // be undefined; INT32_MIN masks to index 0 instead.
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Floating-point sums depend on their order, so regrouping terms here would break equality with
// the vector kernel, which follows the same sequence.
inline void aan8f(const float d[8], float y[8]) {
    const float t10 = d[0] + d[4];
    const float t11 = d[0] - d[4];
    const float t13 = d[2] + d[6];
    const float t12 = (d[2] - d[6]) * 1.414213562f - t13;
    const float t0 = t10 + t13;
    const float t3 = t10 - t13;
    const float t1 = t11 + t12;
    const float t2 = t11 - t12;
    const float z13 = d[5] + d[3];
    const float z10 = d[5] - d[3];
    const float z11 = d[1] + d[7];
    const float z12 = d[1] - d[7];
    const float t7 = z11 + z13;
    const float z5 = (z10 + z12) * 1.847759065f;
    const float q12 = z5 - z10 * 2.613125930f;
    const float q10 = z5 - z12 * 1.082392200f;
    const float t6 = q12 - t7;
    const float t5 = (z11 - z13) * 1.414213562f - t6;
    const float t4 = q10 - t5;
    y[0] = t0 + t7;
    y[7] = t0 - t7;
    y[1] = t1 + t6;
    y[6] = t1 - t6;
    y[2] = t2 + t5;
    y[5] = t2 - t5;
    y[3] = t3 + t4;
    y[4] = t3 - t4;
}

}  // namespace

void jpeg_idct_float(const jpeg_coef* coef, const void* table, const jpeg_sample* range_limit,
                     jpeg_sample_array out, uint32_t col) noexcept {
    const auto* q = static_cast<const float*>(table);
    float ws[64];
    for (int c = 0; c < 8; ++c) {
        if (column_ac_zero(coef, c)) {
            const float dc = static_cast<float>(coef[c]) * q[c];
            for (int r = 0; r < 8; ++r) ws[8 * r + c] = dc;
            continue;
        }
        float d[8], y[8];
        for (int u = 0; u < 8; ++u) d[u] = static_cast<float>(coef[8 * u + c]) * q[8 * u + c];
        aan8f(d, y);
        for (int r = 0; r < 8; ++r) ws[8 * r + c] = y[r];
    }
    for (int r = 0; r < 8; ++r) {
        const float* w = ws + 8 * r;
        jpeg_sample* o = out[r] + col;
        float d[8], y[8];
        // The level shift and the rounding half go into the DC term.
        d[0] = w[0] + 128.5f;
        for (int k = 1; k < 8; ++k) d[k] = w[k];
        aan8f(d, y);
        // The table is used without kCenter because the 128 is already in the DC term. A lone DC
        // of 10.0 gives 138.5, truncated to 138; one of -200 gives -71, which masks to 953 and
        // reads as 0.
        for (int j = 0; j < 8; ++j) o[j] = range_limit[truncate(y[j]) & kRangeMask];
    }
}

// Later steps replace earlier entries, so the order matters: clear the record, install the
// portable kernels, then the vector ones.
void idct_dsp_init(IdctDsp* dsp, unsigned cpu_flags) noexcept {
    *dsp = IdctDsp{};
    dsp->islow = jpeg_idct_islow;
    dsp->ifast = jpeg_idct_ifast;
    dsp->flt = jpeg_idct_float;
    idct_dsp_init_scaled(dsp);
    idct_dsp_init_sized(dsp);
    // The full kernels serve as defaults for the corner entries, since they give the same samples
    // for such blocks; callers need no null check.
    dsp->islow_corner = jpeg_idct_islow;
    dsp->corner_16x16 = jpeg_idct_16x16;
    // Runs last, otherwise the portable assignments above would overwrite the vector kernels.
    // Entries it does not set stay portable.
    if (cpu_flags & suite::kCpuAvx2) idct_dsp_init_avx2(dsp);
}

}  // namespace dectaval
