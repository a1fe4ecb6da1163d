// Inverse DCT manager: chooses each component's kernel by its scaled block size (and, for 8x8,
// by the DCT method) and keeps the component's dequantization multiplier table.
#include <climits>
#include <cstring>

#include "dsp/dct_consts.h"
#include "dsp/idct.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

using dectaval::kAanScaleFactor;
using dectaval::kAanScales;

// The samples of DC-only blocks, remembered per DC value: a block whose only nonzero
// coefficient is the DC comes out as one value everywhere, which the kernel gives once.
constexpr int kDcSlots = 256;
constexpr int32_t kNoDc = INT32_MIN;
struct DcMemo {
    int32_t dc[kDcSlots];  // kNoDc for an empty slot
    jpeg_sample sample[kDcSlots];
};

struct IdctController {
    jpeg_inverse_dct pub;
    int table_form[MAX_COMPONENTS];  // form the multiplier table was last filled in, -1 = never
    dectaval::IdctDsp dsp;
    DcMemo memo[MAX_COMPONENTS];
    bool accurate8[MAX_COMPONENTS];  // the accurate 8x8 kernel, whose DC samples are computed
};

[[gnu::noinline]] jpeg_sample dc_sample(j_decompress_ptr cinfo, int ci, jpeg_coef dc) {
    auto* idct = reinterpret_cast<IdctController*>(cinfo->idct);
    const jpeg_component_info* comp = &cinfo->comp_info[ci];
    alignas(32) jpeg_block block = {};
    block[0] = dc;
    jpeg_sample rows[16][16];
    jpeg_sample* ptrs[16];
    for (int r = 0; r < 16; ++r) ptrs[r] = rows[r];
    idct->pub.inverse_DCT[ci](block, comp->dct_table, cinfo->sample_range_limit, ptrs, 0);
    DcMemo& m = idct->memo[ci];
    const int slot = dc & (kDcSlots - 1);
    m.dc[slot] = dc;
    m.sample[slot] = rows[0][0];
    return rows[0][0];
}

void inverse_DCT_dc(j_decompress_ptr cinfo, int ci, jpeg_coef dc, jpeg_sample_array out,
                    uint32_t col) {
    auto* idct = reinterpret_cast<IdctController*>(cinfo->idct);
    const jpeg_component_info* comp = &cinfo->comp_info[ci];
    jpeg_sample v;
    if (idct->accurate8[ci]) {
        v = dectaval::jpeg_idct_islow_dc(dc, static_cast<const int32_t*>(comp->dct_table)[0],
                                         cinfo->sample_range_limit);
    } else {
        const DcMemo& m = idct->memo[ci];
        const int slot = dc & (kDcSlots - 1);
        v = m.dc[slot] == dc ? m.sample[slot] : dc_sample(cinfo, ci, dc);
    }
    const int w = comp->DCT_h_scaled_size, h = comp->DCT_v_scaled_size;
    if (w == 8) {
        const uint64_t fill = 0x0101010101010101ull * v;
        for (int r = 0; r < h; ++r) std::memcpy(out[r] + col, &fill, 8);
    } else if (w == 16) {
        const uint64_t fill = 0x0101010101010101ull * v;
        for (int r = 0; r < h; ++r) {
            std::memcpy(out[r] + col, &fill, 8);
            std::memcpy(out[r] + col + 8, &fill, 8);
        }
    } else {
        for (int r = 0; r < h; ++r) std::memset(out[r] + col, v, size_t(w));
    }
}

// Output sizes with a kernel: every square size and the 2:1 rectangles.
bool supported_size(int w, int h) {
    if (w < 1 || w > 16 || h < 1 || h > 16) return false;
    return w == h || (w == 2 * h && w <= 16) || (h == 2 * w && h <= 16);
}

void start_pass(j_decompress_ptr cinfo) {
    auto* idct = reinterpret_cast<IdctController*>(cinfo->idct);
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        const int w = comp->DCT_h_scaled_size;
        const int h = comp->DCT_v_scaled_size;
        jpeg_idct_method method = nullptr;
        int form = 0;
        if (w == 8 && h == 8) {
            switch (raw_enum(cinfo->dct_method)) {
                case JDCT_ISLOW:
                    method = idct->dsp.islow;
                    break;
                case JDCT_IFAST:
                    method = idct->dsp.ifast;
                    form = 1;
                    break;
                case JDCT_FLOAT:
                    method = idct->dsp.flt;
                    form = 2;
                    break;
                default:
                    jerr(cinfo, JERR_NOT_COMPILED);
            }
        } else if (!supported_size(w, h)) {
            jerr(cinfo, JERR_BAD_DCTSIZE, w, h);
        } else {
            method = idct->dsp.sized[w - 1][h - 1];
            if (!method) jerr(cinfo, JERR_NOT_COMPILED);  // a size this build has no kernel for
        }
        if (idct->pub.inverse_DCT[ci] != method || idct->table_form[ci] != form) {
            for (int32_t& d : idct->memo[ci].dc) d = kNoDc;
        }
        idct->pub.inverse_DCT[ci] = method;
        idct->pub.inverse_DCT_corner[ci] = method;
        idct->accurate8[ci] = w == 8 && h == 8 && cinfo->dct_method == JDCT_ISLOW;
        if (w == 8 && h == 8 && cinfo->dct_method == JDCT_ISLOW) {
            idct->pub.inverse_DCT_corner[ci] = idct->dsp.islow_corner;
        } else if (w == 16 && h == 16) {
            idct->pub.inverse_DCT_corner[ci] = idct->dsp.corner_16x16;
        }

        const jpeg_quant_table* qtbl = comp->quant_table;
        if (!comp->component_needed || idct->table_form[ci] == form || !qtbl) continue;
        idct->table_form[ci] = form;
        switch (form) {
            case 0: {
                auto* t = static_cast<int32_t*>(comp->dct_table);
                for (int i = 0; i < DCTSIZE2; ++i) t[i] = qtbl->quantval[i];
                break;
            }
            case 1: {
                // q scaled by s[row] * s[col] with 2 extra fraction bits, rounded.
                auto* t = static_cast<int32_t*>(comp->dct_table);
                for (int i = 0; i < DCTSIZE2; ++i) {
                    t[i] = (int32_t{qtbl->quantval[i]} * kAanScales[i] + (1 << 11)) >> 12;
                }
                break;
            }
            default: {
                auto* t = static_cast<float*>(comp->dct_table);
                for (int row = 0, i = 0; row < DCTSIZE; ++row) {
                    for (int col = 0; col < DCTSIZE; ++col, ++i) {
                        t[i] =
                            static_cast<float>(static_cast<double>(qtbl->quantval[i]) *
                                               kAanScaleFactor[row] * kAanScaleFactor[col] * 0.125);
                    }
                }
                break;
            }
        }
    }
}

}  // namespace

void jinit_inverse_dct(j_decompress_ptr cinfo) noexcept {
    auto* idct = jalloc_small<IdctController>(cinfo, JPOOL_IMAGE);
    cinfo->idct = &idct->pub;
    idct->pub.start_pass = start_pass;
    idct->pub.inverse_DCT_dc = inverse_DCT_dc;
    dectaval::idct_dsp_init(&idct->dsp, suite::cpu_flags());
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        // 64 entries of 32 bits: integers for forms 0 and 1, floats for form 2.
        comp->dct_table = cinfo->mem->alloc_small(as_common(cinfo), JPOOL_IMAGE, 64 * 4);
        std::memset(comp->dct_table, 0, 64 * 4);
        idct->table_form[ci] = -1;
        idct->pub.inverse_DCT[ci] = nullptr;
        idct->pub.inverse_DCT_corner[ci] = nullptr;
        for (int32_t& d : idct->memo[ci].dc) d = kNoDc;
    }
}

// The scale factors of the fast kernels, for tests.
const int16_t* jpeg_aan_scales() noexcept {
    return kAanScales;
}
