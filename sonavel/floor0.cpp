// Floor type 0: an LSP filter envelope on a Bark-warped frequency scale (decoding only).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "backends.h"

namespace sonavel {

namespace {

// Turns decoded LSP coefficients into a spectral envelope. The setup header becomes a floor0_info,
// which a floor0_lookup borrows and does not free, so the info must outlive it. For each block
// floor0_inverse1 decodes a memo of lsp_order coefficients followed by the amplitude, and
// floor0_inverse2 renders that memo into out; a null memo means a silent block. The maps from
// spectral line to Bark bin live in the lookup, one per block-size flag, and are built by the
// first floor0_inverse2 call that needs them, so a lookup still changes while decoding.
float to_bark(float f) {
    return 13.1f * std::atan(.00074f * f) + 2.24f * std::atan(1.85e-8f * (f * f)) + 1e-4f * f;
}

// The Bark bin of every spectral line of block-size flag w, built on first use.
bool ensure_map(floor0_lookup* look, const vorbis_codec_setup* ci, int w) {
    if (look->maps[w]) return true;
    const floor0_info* info = look->info;
    const int n = ci->blocksizes[w] / 2;
    auto* map = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(n + 1)));
    if (!map) return false;
    const float nyquist = info->rate / 2.f;
    const float scale = static_cast<float>(look->bark_map_size) / to_bark(nyquist);
    // Lines are spaced evenly from 0 up to just below Nyquist: a rate of 44100 with n = 256 puts
    // them about 86.13 Hz apart.
    const float step = nyquist / static_cast<float>(n);
    for (int j = 0; j < n; ++j) {
        // Clamped in float before the conversion, so that any rate gives a defined index.
        const float bin = std::floor(to_bark(step * static_cast<float>(j)) * scale);
        const float top = static_cast<float>(look->bark_map_size - 1);
        map[j] = static_cast<int32_t>(std::clamp(bin, 0.f, top));
    }
    // An end mark that no line can have, since the clamp keeps bins at 0 or more; it is why the
    // map holds n + 1 entries.
    map[n] = -1;
    // Stored only once it is complete, so a failed allocation leaves the slot null and the next
    // block tries again.
    look->maps[w] = map;
    look->map_size[w] = n;
    return true;
}

}  // namespace

void floor0_free_info(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(floor0_info));
    std::free(i);
}

void floor0_free_look(void* i) noexcept {
    if (!i) return;
    auto* look = static_cast<floor0_lookup*>(i);
    // A slot whose map was never built is null, which free accepts.
    if (look->maps) {
        std::free(look->maps[0]);
        std::free(look->maps[1]);
        std::free(look->maps);
    }
    std::memset(look, 0, sizeof(*look));
    std::free(look);
}

void* floor0_unpack(vorbis_info* vi, oggpack* opb) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci) return nullptr;
    auto* info = static_cast<floor0_info*>(std::calloc(1, sizeof(floor0_info)));
    if (!info) return nullptr;
    info->lsp_order = oggpack_read(opb, 8);
    info->rate = oggpack_read(opb, 16);
    info->bark_map_size = oggpack_read(opb, 16);
    info->amp_bits = oggpack_read(opb, 6);
    info->amp_offset_db = oggpack_read(opb, 8);
    info->book_count = oggpack_read(opb, 4) + 1;
    // A failed read gives -1, so book_count then becomes 0 and is refused here.
    if (info->lsp_order < 1 || info->rate < 1 || info->bark_map_size < 1 || info->book_count < 1) {
        floor0_free_info(info);
        return nullptr;
    }
    for (int j = 0; j < info->book_count; ++j) {
        info->books[j] = oggpack_read(opb, 8);
        const int b = info->books[j];
        // Books of maptype 0 carry no values to use as coefficients, and a dim below 1 would keep
        // the decoding loop in floor0_inverse1 from advancing.
        if (b < 0 || b >= ci->books || !ci->book_param[b] || ci->book_param[b]->maptype == 0 ||
            ci->book_param[b]->dim < 1) {
            floor0_free_info(info);
            return nullptr;
        }
    }
    return info;
}

void* floor0_look(vorbis_dsp*, void* i) noexcept {
    auto* info = static_cast<floor0_info*>(i);
    auto* look = static_cast<floor0_lookup*>(std::calloc(1, sizeof(floor0_lookup)));
    if (!look) return nullptr;
    look->maps = static_cast<int32_t**>(std::calloc(2, sizeof(int32_t*)));
    if (!look->maps) {
        std::free(look);
        return nullptr;
    }
    look->bark_map_size = info->bark_map_size;
    look->lsp_order = info->lsp_order;
    look->info = info;
    return look;
}

void* floor0_inverse1(vorbis_block* vb, void* i) noexcept {
    auto* look = static_cast<floor0_lookup*>(i);
    const floor0_info* info = look->info;
    const vorbis_codec_setup* ci = vb->dsp->info->codec_setup;

    const int32_t ampraw = oggpack_read(&vb->opb, info->amp_bits);
    // Zero marks a silent block and -1 a packet that has run out; both end as a null memo.
    if (ampraw <= 0) return nullptr;
    // The largest raw amplitude stands for the full amp_offset_db: with 6 bits and an offset of
    // 150, a raw 21 gives 21 / 63 * 150 = 50 dB.
    const double maxval = std::ldexp(1.0, info->amp_bits) - 1;
    const float amp = static_cast<float>(ampraw / maxval * info->amp_offset_db);
    const int32_t booknum = oggpack_read(&vb->opb, _ilog(static_cast<uint32_t>(info->book_count)));
    // The bit field can name more books than exist: three books take 2 bits, which can also hold
    // 3.
    if (booknum == -1 || booknum >= info->book_count) return nullptr;

    const vorbis_book* b = ci->fullbooks + info->books[booknum];
    const int order = look->lsp_order;
    // Whole vectors are decoded, so the last one may run up to dim values past the order.
    auto* lsp = block_alloc<float>(vb, static_cast<size_t>(order) + b->dim + 1);
    if (!lsp) return nullptr;
    for (int j = 0; j < order; j += b->dim) {
        if (vorbis_book_decodev_set(b, lsp + j, &vb->opb, b->dim) == -1) return nullptr;
    }
    // Each vector is stored relative to the last value of the one before. With dim 2, decoded
    // values .1 .3 .2 .4 become .1 .3 .5 .7.
    float last = 0.f;
    for (int j = 0; j < order;) {
        for (int k = 0; j < order && k < b->dim; ++k, ++j) lsp[j] += last;
        last = lsp[j - 1];
    }
    // Written after the sums because the last vector may have spilled here: order 10 with dim 4
    // fills lsp[0] to lsp[11], and lsp[10] then becomes the amplitude.
    lsp[order] = amp;
    return lsp;
}

int floor0_inverse2(vorbis_block* vb, void* i, void* memo, float* out) noexcept {
    auto* look = static_cast<floor0_lookup*>(i);
    const floor0_info* info = look->info;
    const vorbis_codec_setup* ci = vb->dsp->info->codec_setup;
    const int w = vb->w;
    // On failure map_size is not set, so the length of the silence comes from the block size
    // instead.
    if (!ensure_map(look, ci, w)) {
        std::fill(out, out + ci->blocksizes[w] / 2, 0.f);
        return 0;
    }
    if (!memo) {
        std::fill(out, out + look->map_size[w], 0.f);
        return 0;
    }
    auto* lsp = static_cast<float*>(memo);
    const float amp = lsp[look->lsp_order];
    vorbis_lsp_to_curve(out, look->maps[w], look->map_size[w], look->bark_map_size, lsp,
                        look->lsp_order, amp, static_cast<float>(info->amp_offset_db));
    return 1;
}

const floor_exportbundle floor0_exportbundle = {
    nullptr,          floor0_unpack,   floor0_look,     floor0_free_info,
    floor0_free_look, floor0_inverse1, floor0_inverse2,
};

}  // namespace sonavel
