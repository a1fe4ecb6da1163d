// The encoder side of the DSP state: its lookups, the analysis buffer with the predicted
// lead-in and tail, and the block cutter that sizes blocks by the envelope and keeps exact
// granule positions.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "backends.h"
#include "codebook.h"
#include "codec_internal.h"
#include "envelope.h"
#include "psy.h"

namespace sonavel {

namespace {

constexpr int kLeadInOrder = 16;
constexpr int kTailOrder = 32;
// Fewer real samples than this leave the lead-in silent; a tail is predicted only from more
// buffered samples than twice its order.
constexpr int32_t kLeadInMinSamples = 2 * kLeadInOrder;
constexpr int32_t kTailMinSamples = 2 * kTailOrder;

bool build_encode_books(vorbis_codec_setup* ci) {
    if (ci->fullbooks) return true;
    if (ci->books < 0 || ci->books > 256) return false;
    ci->fullbooks = static_cast<vorbis_book*>(
        std::calloc(static_cast<size_t>(std::max(ci->books, 1)), sizeof(vorbis_book)));
    if (!ci->fullbooks) return false;
    for (int i = 0; i < ci->books; ++i) {
        if (!ci->book_param[i] || vorbis_book_init_encode(ci->fullbooks + i, ci->book_param[i])) {
            // Encode books lean on their static books, which stay with the setup.
            for (int j = 0; j < i; ++j) vorbis_book_clear(ci->fullbooks + j);
            std::free(ci->fullbooks);
            ci->fullbooks = nullptr;
            return false;
        }
    }
    return true;
}

// True when entries 0 .. count - 1 of an encode book exist.
bool book_codes_below(const vorbis_codec_setup* ci, int book, int64_t count) {
    if (book < 0 || book >= ci->books) return false;
    const vorbis_book* b = ci->fullbooks + book;
    if (count > b->entries) return false;
    for (int64_t i = 0; i < count; ++i) {
        if (b->static_book->lengthlist[i] <= 0) return false;
    }
    return true;
}

// Floor 1 over lines it may read: every residual the posts' range allows has a sub-book
// entry, and every subclass word its master-book entry.
bool floor1_codable(const vorbis_codec_setup* ci, const floor1_info* f, int lines) {
    if (f->post_x[1] > lines || f->multiplier < 1 || f->multiplier > 4) return false;
    static constexpr int kRange[4] = {256, 128, 86, 64};
    const int y_range = kRange[f->multiplier - 1];
    int maxclass = -1;
    for (int i = 0; i < f->partitions; ++i) maxclass = std::max(maxclass, f->partition_class[i]);
    for (int c = 0; c <= maxclass; ++c) {
        const int bits = f->class_subclass_bits[c];
        if (bits &&
            !book_codes_below(ci, f->class_master_book[c], int64_t{1} << (bits * f->class_dim[c])))
            return false;
        // A residual takes the first subclass whose book holds it.
        int reach = 0;
        for (int k = 0; k < (1 << bits); ++k) {
            const int book = f->class_sub_books[c][k];
            if (book < 0) {
                reach = std::max(reach, 1);
                continue;
            }
            if (book >= ci->books) return false;
            const int entries = std::min(ci->fullbooks[book].entries, y_range);
            if (!book_codes_below(ci, book, entries)) return false;
            reach = std::max(reach, entries);
        }
        if (reach < y_range) return false;
    }
    return true;
}

// A residue whose partition words all exist and whose stage books are lattices that divide
// the partitions, over at most lines values.
bool residue_codable(const vorbis_codec_setup* ci, const res0_info* r, int64_t lines) {
    if (r->grouping < 1 || r->partitions < 1 || r->partitions > 64 || r->begin < 0 ||
        r->end > lines)
        return false;
    if (r->group_book < 0 || r->group_book >= ci->books) return false;
    const int dim = ci->fullbooks[r->group_book].dim;
    if (dim < 1) return false;
    int64_t words = 1;
    for (int k = 0; k < dim && words <= ci->fullbooks[r->group_book].entries; ++k)
        words *= r->partitions;
    if (!book_codes_below(ci, r->group_book, words)) return false;
    int acc = 0;
    for (int j = 0; j < r->partitions; ++j) {
        for (uint32_t cascade = static_cast<uint32_t>(r->cascade[j]); cascade;
             cascade &= cascade - 1) {
            if (acc >= 512) return false;
            const int book = r->books[acc++];
            if (book < 0 || book >= ci->books) return false;
            const vorbis_book* b = ci->fullbooks + book;
            if (b->static_book->maptype != 1 || b->quantvals < 1 || b->delta == 0 || b->dim < 1 ||
                b->dim > 8 || r->grouping % b->dim != 0)
                return false;
        }
    }
    return true;
}

// Whether the mapping and its back ends can code every block: one mode per block size with a
// mapping 0, the psy rows of the block types, floors and residues within the lines they read.
bool setup_codable(const vorbis_info* vi) {
    const vorbis_codec_setup* ci = setup_of(vi);
    const int sizes = ci->blocksizes[0] == ci->blocksizes[1] ? 1 : 2;
    if (ci->modes < sizes || ci->psys < 2 * sizes) return false;
    for (int w = 0; w < sizes; ++w) {
        const vorbis_mode_info* mode = ci->mode_param[w];
        if (!mode || mode->blockflag != w || mode->mapping != w || w >= ci->maps ||
            ci->map_type[w] != 0 || !ci->map_param[w])
            return false;
        for (int t = 0; t < 2; ++t) {
            if (ci->psy_param[2 * w + t]->block_flag != w) return false;
        }
        const mapping0_info* m = ci->map_param[w];
        const int lines = ci->blocksizes[w] / 2;
        for (int s = 0; s < m->submaps; ++s) {
            const int f = m->floorsubmap[s];
            const int r = m->residuesubmap[s];
            if (f < 0 || f >= ci->floors || r < 0 || r >= ci->residues || !ci->residue_param[r])
                return false;
            if (ci->floor_type[f] == 1 &&
                !floor1_codable(ci, static_cast<const floor1_info*>(ci->floor_param[f]), lines))
                return false;
            const int64_t values = ci->residue_type[r] == 2 ? int64_t{lines} * vi->channels : lines;
            if (ci->residue_type[r] != 0 && !residue_codable(ci, ci->residue_param[r], values))
                return false;
        }
    }
    return true;
}

void free_header_packets(vorbis_backend* b) {
    std::free(b->header);
    std::free(b->header1);
    std::free(b->header2);
    b->header = b->header1 = b->header2 = nullptr;
}

bool is_encoder(const vorbis_dsp* v) {
    return v && v->encoder && v->backend && setup_of(v->info);
}

// Extends the start of the stream backwards: the real samples, reversed, predict the lead-in
// before the first of them. With too few real samples, or no memory for the reversed copy (as
// large as all input buffered so far), the lead-in stays silent.
void preextrapolate(vorbis_dsp* v) {
    v->preextrapolate = 1;
    const int32_t total = v->pcm_current;
    const int32_t real = total - v->center_w;
    if (real <= kLeadInMinSamples) return;
    auto* work = static_cast<float*>(std::malloc(sizeof(float) * static_cast<size_t>(total)));
    if (!work) return;
    float lpc[kLeadInOrder];
    for (int c = 0; c < v->info->channels; ++c) {
        float* p = v->pcm[c];
        for (int32_t i = 0; i < total; ++i) work[i] = p[total - 1 - i];
        vorbis_lpc_from_data(work, lpc, real, kLeadInOrder);
        // A failed prediction leaves the reversed lead-in as it was.
        vorbis_lpc_predict(lpc, work + real - kLeadInOrder, kLeadInOrder, work + real, v->center_w);
        for (int32_t i = real; i < total; ++i) p[total - 1 - i] = work[i];
    }
    std::free(work);
}

// Fills the samples from eof to pcm_current of every channel with a forward prediction of the
// last real ones (zeros when there are too few or memory runs out).
void extrapolate_tail(vorbis_dsp* v, int32_t long_block) {
    const int32_t eof = v->eof;
    const int64_t n = v->pcm_current - eof;
    float lpc[kTailOrder];
    for (int c = 0; c < v->info->channels; ++c) {
        float* p = v->pcm[c];
        bool done = false;
        if (eof > kTailMinSamples) {
            const int32_t count = std::min(eof, long_block);
            vorbis_lpc_from_data(p + eof - count, lpc, count, kTailOrder);
            done = vorbis_lpc_predict(lpc, p + eof - kTailOrder, kTailOrder, p + eof, n);
        }
        if (!done) std::memset(p + eof, 0, sizeof(float) * static_cast<size_t>(n));
    }
}

}  // namespace

bool encoder_lookups_init(vorbis_dsp* v) noexcept {
    vorbis_info* vi = v->info;
    vorbis_codec_setup* ci = setup_of(vi);
    vorbis_backend* b = v->backend;
    if (!drft_init(&b->fft[0], ci->blocksizes[0]) || !drft_init(&b->fft[1], ci->blocksizes[1]))
        return false;
    if (!build_encode_books(ci)) return false;
    if (ci->psys < 0 || ci->psys > 4) return false;
    b->psy_look = static_cast<psy_lookup*>(
        std::calloc(static_cast<size_t>(std::max(ci->psys, 1)), sizeof(psy_lookup)));
    if (!b->psy_look) return false;
    for (int i = 0; i < ci->psys; ++i) {
        const vorbis_psy_info* p = ci->psy_param[i];
        if (!p || p->block_flag < 0 || p->block_flag > 1) return false;
        if (!_vp_psy_init(b->psy_look + i, p, &ci->psy_g_param, ci->blocksizes[p->block_flag] / 2,
                          vi->rate))
            return false;
    }
    if (!setup_codable(vi)) return false;
    vorbis_bitrate_init(vi, &b->bitrate);
    v->encoder = 1;
    return true;
}

void encoder_lookups_clear(vorbis_dsp* v) noexcept {
    vorbis_backend* b = v->backend;
    const vorbis_codec_setup* ci = setup_of(v->info);
    if (b->psy_look) {
        for (int i = 0; ci && i < ci->psys; ++i) _vp_psy_clear(b->psy_look + i);
        std::free(b->psy_look);
        b->psy_look = nullptr;
    }
    _vp_global_free(b->psy_global_look);
    b->psy_global_look = nullptr;
    drft_clear(&b->fft[0]);
    drft_clear(&b->fft[1]);
    vorbis_bitrate_clear(&b->bitrate);
}

}  // namespace sonavel

using namespace sonavel;

extern "C" {

int vorbis_analysis_init(vorbis_dsp* v, vorbis_info* vi) {
    if (!v) return 1;
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || ci->blocksizes[0] < kMinEncoderBlock) {
        std::memset(v, 0, sizeof(*v));
        return 1;
    }
    if (!vds_shared_init(v, vi, 1)) return 1;
    vorbis_backend* b = v->backend;
    b->psy_global_look = _vp_global_look(vi);
    b->envelope = static_cast<envelope_detector*>(std::calloc(1, sizeof(envelope_detector)));
    if (!b->psy_global_look || !b->envelope || !_ve_envelope_init(b->envelope, vi)) {
        vorbis_dsp_clear(v);
        return 1;
    }
    v->sequence = 3;  // the three header packets come first
    return 0;
}

float** vorbis_analysis_buffer(vorbis_dsp* v, int vals) {
    if (!is_encoder(v)) return nullptr;
    const int channels = v->info->channels;
    free_header_packets(v->backend);
    if (int64_t{v->pcm_current} + vals >= v->pcm_storage) {
        const int64_t storage = int64_t{v->pcm_current} + 2 * int64_t{vals};
        if (storage > INT32_MAX) return nullptr;
        for (int c = 0; c < channels; ++c) {
            auto* grown = static_cast<float*>(
                std::realloc(v->pcm[c], sizeof(float) * static_cast<size_t>(storage)));
            // Channels already grown keep their larger buffers; pcm_storage stays the bound.
            if (!grown) return nullptr;
            v->pcm[c] = grown;
        }
        v->pcm_storage = static_cast<int32_t>(storage);
    }
    for (int c = 0; c < channels; ++c) v->pcm_ret[c] = v->pcm[c] + v->pcm_current;
    return v->pcm_ret;
}

int vorbis_analysis_wrote(vorbis_dsp* v, int vals) {
    // Input after the end would land behind the predicted tail.
    if (!is_encoder(v) || v->eof) return VORBIS_ERR_INVALID;
    const vorbis_codec_setup* ci = setup_of(v->info);
    const int32_t long_block = ci->blocksizes[1];
    if (vals <= 0) {
        if (!v->preextrapolate) preextrapolate(v);
        if (!vorbis_analysis_buffer(v, 3 * long_block)) return VORBIS_ERR_FAULT;
        v->eof = v->pcm_current;
        v->pcm_current += 3 * long_block;
        extrapolate_tail(v, long_block);
        return 0;
    }
    if (int64_t{v->pcm_current} + vals > v->pcm_storage) return VORBIS_ERR_INVALID;
    v->pcm_current += vals;
    if (!v->preextrapolate && v->pcm_current - v->center_w > long_block) preextrapolate(v);
    return 0;
}

int vorbis_analysis_blockout(vorbis_dsp* v, vorbis_block* vb) {
    if (!is_encoder(v) || !vb || !vb->internal) return 0;
    if (!v->preextrapolate || v->eof == -1) return 0;
    const vorbis_info* vi = v->info;
    const vorbis_codec_setup* ci = setup_of(vi);
    vorbis_backend* b = v->backend;
    const int32_t* bs = ci->blocksizes;

    const int found = _ve_envelope_search(v);
    if (found == -1) {
        if (v->eof == 0) return 0;  // not enough input to decide yet
        v->next_w = 0;
    } else {
        v->next_w = bs[0] == bs[1] ? 0 : found;
    }
    const int32_t center_next = v->center_w + bs[v->w] / 4 + bs[v->next_w] / 4;
    // The next block's right edge must be buffered.
    if (v->pcm_current < center_next + bs[v->next_w] / 2) return 0;

    // The block's copy of the buffer: its own samples with those before it still reachable.
    _vorbis_block_ripcord(vb);
    const int32_t pcmend = bs[v->w];
    const int32_t begin_w = v->center_w - pcmend / 2;
    const size_t copied = static_cast<size_t>(pcmend + begin_w);
    auto** delay = block_alloc<float*>(vb, static_cast<size_t>(vi->channels));
    auto** pcm = block_alloc<float*>(vb, static_cast<size_t>(vi->channels));
    if (!delay || !pcm) return 0;
    for (int c = 0; c < vi->channels; ++c) {
        delay[c] = block_alloc<float>(vb, copied);
        if (!delay[c]) return 0;
        std::memcpy(delay[c], v->pcm[c], sizeof(float) * copied);
        pcm[c] = delay[c] + begin_w;
    }

    vorbis_block_internal* vbi = vb->internal;
    vbi->pcm_delay = delay;
    vb->pcm = pcm;
    vb->last_w = v->last_w;
    vb->w = v->w;
    vb->next_w = v->next_w;
    if (v->w) {
        vbi->blocktype = v->last_w && v->next_w ? 1 : 0;  // long, or transition
    } else {
        vbi->blocktype = _ve_envelope_mark(v) ? 0 : 1;  // impulse, or padding
    }
    vb->dsp = v;
    vb->sequence = v->sequence++;
    vb->granulepos = v->granulepos;
    vb->pcmend = pcmend;
    vb->eof = 0;

    psy_global_lookup* g = b->psy_global_look;
    if (vbi->ampmax > g->peak) g->peak = vbi->ampmax;
    g->peak = _vp_ampmax_decay(g->peak, v);
    vbi->ampmax = g->peak;

    if (v->eof && v->center_w >= v->eof) {
        v->eof = -1;
        vb->eof = 1;
        return 1;
    }

    const int32_t movement = center_next - bs[1] / 2;
    if (movement > 0) {
        _ve_envelope_shift(b->envelope, movement);
        v->pcm_current -= movement;
        for (int c = 0; c < vi->channels; ++c)
            std::memmove(v->pcm[c], v->pcm[c] + movement,
                         sizeof(float) * static_cast<size_t>(v->pcm_current));
        v->last_w = v->w;
        v->w = v->next_w;
        v->center_w = bs[1] / 2;
        if (v->eof) {
            v->eof -= movement;
            if (v->eof <= 0) v->eof = -1;
            // The padding past the real end is not counted.
            if (v->center_w >= v->eof) {
                v->granulepos += movement - (v->center_w - v->eof);
            } else {
                v->granulepos += movement;
            }
        } else {
            v->granulepos += movement;
        }
    }
    return 1;
}

}  // extern "C"
