// Portable clump kernels, one instance per pair of luma factors.
#include "dsp/clumps.h"

#include "suite/cpu.h"

namespace tesselka {

namespace {

// Each clump takes H * V + 2 bytes of out: the luma samples row by row, then one Cb and one Cr.
// With H = 2 and V = 2, clump 1 starts at out[6] and takes columns 2 and 3 of both luma rows.
template <int H, int V>
void pack(const uint8_t* const* luma, const uint8_t* cb, const uint8_t* cr, uint8_t* out,
          uint32_t clumps) noexcept {
    for (uint32_t k = 0; k < clumps; ++k, out += H * V + 2) {
        for (int r = 0; r < V; ++r)
            for (int c = 0; c < H; ++c) out[r * H + c] = luma[r][k * H + c];
        out[H * V] = cb[k];
        out[H * V + 1] = cr[k];
    }
}

template <int H, int V>
void unpack(const uint8_t* in, uint8_t* const* luma, uint8_t* cb, uint8_t* cr,
            uint32_t clumps) noexcept {
    for (uint32_t k = 0; k < clumps; ++k, in += H * V + 2) {
        for (int r = 0; r < V; ++r)
            for (int c = 0; c < H; ++c) luma[r][k * H + c] = in[r * H + c];
        cb[k] = in[H * V];
        cr[k] = in[H * V + 1];
    }
}

// hi must equal clump_factor_index(H), or a lookup by factor would return a kernel of another
// width.
template <int H>
void fill_row(ClumpDsp* dsp, int hi) {
    dsp->pack[hi][0] = pack<H, 1>;
    dsp->pack[hi][1] = pack<H, 2>;
    dsp->pack[hi][2] = pack<H, 4>;
    dsp->unpack[hi][0] = unpack<H, 1>;
    dsp->unpack[hi][1] = unpack<H, 2>;
    dsp->unpack[hi][2] = unpack<H, 4>;
}

}  // namespace

void clump_dsp_init(ClumpDsp* dsp) noexcept {
    fill_row<1>(dsp, 0);
    fill_row<2>(dsp, 1);
    fill_row<4>(dsp, 2);
}

const ClumpDsp& clump_dsp() noexcept {
    static const ClumpDsp dsp = [] {
        ClumpDsp d;
        clump_dsp_init(&d);
        // The portable set goes in first because the SSSE3 step replaces only pack[1][0] and
        // pack[1][1]; the other entries would otherwise stay uninitialised.
        if (suite::cpu_flags() & suite::kCpuSsse3) clump_dsp_init_ssse3(&d);
        return d;
    }();
    return dsp;
}

}  // namespace tesselka
