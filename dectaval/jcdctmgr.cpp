// Forward DCT manager: chooses each component's kernel by its scaled block size (and, for 8x8,
// by the DCT method), prepares the divisors of every quantization table in use in the form
// its kernels need, and transforms and quantizes runs of blocks.
#include <cstring>

#include "dsp/dct_consts.h"
#include "dsp/fdct.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

using dectaval::kAanScaleFactor;
using dectaval::kAanScales;

// Integer divisor forms: 0 for the accurate and every sized kernel, 1 for the fast one. They
// are kept apart per table, so a table shared by components of both forms serves each.
constexpr int kIntForms = 2;

// `pub` comes first because controller() casts the public pointer back to this type. Kernels are
// indexed by component, divisors by quantization table.
struct FdctController {
    jpeg_forward_dct pub;
    dectaval::jpeg_fdct_method kernels[MAX_COMPONENTS];
    dectaval::jpeg_fdct_float_method float_kernels[MAX_COMPONENTS];
    // 0 or 1 selects the second index of divisor_tables; 2 marks the float path, which has its own
    // tables.
    int form[MAX_COMPONENTS];
    int32_t* divisor_tables[NUM_QUANT_TBLS][kIntForms];
    float* float_divisor_tables[NUM_QUANT_TBLS];
    dectaval::FdctDsp dsp;
};

FdctController* controller(j_compress_ptr cinfo) {
    return reinterpret_cast<FdctController*>(cinfo->fdct);
}

// Integer path: transforms each block into a work array, then quantizes it with the divisors
// start_pass prepared for this component's table and form.
void forward_DCT(j_compress_ptr cinfo, jpeg_component_info* compptr, jpeg_sample_array sample_data,
                 jpeg_block_row coef_blocks, uint32_t start_row, uint32_t start_col,
                 uint32_t num_blocks) {
    FdctController* fdct = controller(cinfo);
    const int ci = compptr->component_index;
    const dectaval::jpeg_fdct_method kernel = fdct->kernels[ci];
    const dectaval::jpeg_fdct_quantize_method quantize = fdct->dsp.quantize;
    const int32_t* div = fdct->divisor_tables[compptr->quant_tbl_no][fdct->form[ci]];
    sample_data += start_row;
    // Blocks lie side by side, so the column moves by the scaled block width: at width 16 they
    // start at 0, 16, 32.
    for (uint32_t b = 0; b < num_blocks; ++b, start_col += uint32_t(compptr->DCT_h_scaled_size)) {
        alignas(32) int32_t work[DCTSIZE2];
        kernel(work, sample_data, start_col);
        quantize(work, div, coef_blocks[b]);
    }
}

// Integer part of t * divisor + 16384.5, less 16384: nearest, ties toward plus infinity.
inline jpeg_coef quantize_float(float t, float d) {
    // The int cast truncates toward zero, and the offset keeps the sum positive so that this acts
    // as a floor. A product of -2.5 becomes 16382, then -2; 2.5 becomes 16387, then 3.
    return jpeg_coef(int(t * d + 16384.5f) - 16384);
}

void forward_DCT_float(j_compress_ptr cinfo, jpeg_component_info* compptr,
                       jpeg_sample_array sample_data, jpeg_block_row coef_blocks,
                       uint32_t start_row, uint32_t start_col, uint32_t num_blocks) {
    FdctController* fdct = controller(cinfo);
    const dectaval::jpeg_fdct_float_method kernel = fdct->float_kernels[compptr->component_index];
    const float* div = fdct->float_divisor_tables[compptr->quant_tbl_no];
    sample_data += start_row;
    for (uint32_t b = 0; b < num_blocks; ++b, start_col += uint32_t(compptr->DCT_h_scaled_size)) {
        float work[DCTSIZE2];
        kernel(work, sample_data, start_col);
        jpeg_coef* out = coef_blocks[b];
        // The float divisors are stored as reciprocals, so quantizing is a multiplication.
        for (int i = 0; i < DCTSIZE2; ++i) out[i] = quantize_float(work[i], div[i]);
    }
}

// Runs at the start of a pass and recomputes divisors from the current quantization tables, so
// changed table values take effect. forward_DCT is unset until this has run.
void start_pass_fdctmgr(j_compress_ptr cinfo) {
    FdctController* fdct = controller(cinfo);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        const int w = comp->DCT_h_scaled_size, h = comp->DCT_v_scaled_size;
        int form = 0;
        // Cleared so that no choice from an earlier pass survives, and so the null test for sized
        // kernels below is meaningful.
        fdct->kernels[ci] = nullptr;
        fdct->float_kernels[ci] = nullptr;
        if (w == 8 && h == 8) {
            switch (raw_enum(cinfo->dct_method)) {
                case JDCT_ISLOW:
                    fdct->kernels[ci] = fdct->dsp.islow;
                    break;
                case JDCT_IFAST:
                    fdct->kernels[ci] = fdct->dsp.ifast;
                    form = 1;
                    break;
                case JDCT_FLOAT:
                    fdct->float_kernels[ci] = fdct->dsp.flt;
                    form = 2;
                    break;
                default:
                    jerr(cinfo, JERR_NOT_COMPILED);
            }
        } else {
            // The range test guards the index: 16x8 reads sized[15][7], while a size of 0 would
            // read before the array. A null entry means the size has no kernel.
            if (w >= 1 && w <= 16 && h >= 1 && h <= 16)
                fdct->kernels[ci] = fdct->dsp.sized[w - 1][h - 1];
            if (!fdct->kernels[ci]) jerr(cinfo, JERR_BAD_DCTSIZE, w, h);
        }
        fdct->form[ci] = form;

        const int t = comp->quant_tbl_no;
        // The unsigned cast makes a negative table number large, so one comparison rejects both
        // ends of the range.
        if (unsigned(t) >= NUM_QUANT_TBLS || !cinfo->quant_tbl_ptrs[t]) {
            jerr(cinfo, JERR_NO_QUANT_TABLE, t);
        }
        // A value of 0 (a table stored by the caller) counts as 1: never a zero divisor.
        uint16_t q[DCTSIZE2];
        for (int i = 0; i < DCTSIZE2; ++i) {
            const uint16_t v = cinfo->quant_tbl_ptrs[t]->quantval[i];
            q[i] = v ? v : 1;
        }
        if (form == 2) {
            float*& d = fdct->float_divisor_tables[t];
            // Components sharing a table find it allocated already and refill it with the same
            // values.
            if (!d) d = jalloc_small<float>(cinfo, JPOOL_IMAGE, DCTSIZE2);
            for (int i = 0; i < DCTSIZE2; ++i) {
                // The AAN kernel leaves its output scaled by a row factor, a column factor and 8,
                // and all three are folded in here. With both factors 1, q = 16 gives 1/128.
                d[i] = float(
                    1.0 / ((double(q[i]) * kAanScaleFactor[i / 8]) * kAanScaleFactor[i % 8] * 8.0));
            }
            fdct->pub.forward_DCT[ci] = forward_DCT_float;
            // Form 2 must leave here, as divisor_tables has room for forms 0 and 1 only.
            continue;
        }
        int32_t*& d = fdct->divisor_tables[t][form];
        if (!d) d = jalloc_small<int32_t>(cinfo, JPOOL_IMAGE, DCTSIZE2);
        for (int i = 0; i < DCTSIZE2; ++i) {
            // Form 0 cancels the factor 8 in the accurate kernels' output: q = 16 gives 128. Form
            // 1 also folds in the AAN scale, rounding before the shift: a scale of 16384 gives
            // (262144 + 1024) >> 11 = 128 as well.
            d[i] = form == 0 ? int32_t(q[i]) << 3 : (int32_t(q[i]) * kAanScales[i] + 1024) >> 11;
        }
        // Set per component, so float 8x8 blocks and integer sized blocks can occur in one image.
        fdct->pub.forward_DCT[ci] = forward_DCT;
    }
}

}  // namespace

void jinit_forward_dct(j_compress_ptr cinfo) noexcept {
    auto* fdct = jalloc_small<FdctController>(cinfo, JPOOL_IMAGE);
    // Zeroing comes before the fields are set, and start_pass relies on the null divisor pointers
    // to know what to allocate.
    std::memset(fdct, 0, sizeof *fdct);
    fdct->pub.start_pass = start_pass_fdctmgr;
    dectaval::fdct_dsp_init(&fdct->dsp, suite::cpu_flags());
    cinfo->fdct = &fdct->pub;
}
