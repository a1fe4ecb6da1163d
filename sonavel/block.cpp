// Blocks and their arena, the DSP state shared by decoding and encoding, and the decoder's
// overlap-add of blocks into PCM.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backends.h"
#include "dsp/mdct.h"
#include "dsp/spectrum.h"
#include "dsp/window.h"
#include "envelope.h"
#include "suite/cpu.h"

namespace sonavel {

// Gives each block its scratch memory, builds and frees the DSP state, and joins decoded blocks
// into continuous PCM. A decoder runs init, then blockin, pcmout and read for every block; blockin
// refuses new input until read has consumed the old. Each channel's buffer has two parts, each
// half a long block: one receives the finished overlap, the other keeps the newest block's second
// half, and center_w swaps their roles. Failed setups are unwound by vorbis_dsp_clear, which
// therefore accepts partly built state. A broken invariant prints its place and aborts.
void invariant_failed(const char* what, const char* file, int line) noexcept {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
    std::abort();
}

// Allocates by moving top up through the store. Pointers handed out earlier stay valid when a new
// store is made, because the old one is only put on the reap list; all of them end together at the
// ripcord.
void* _vorbis_block_alloc(vorbis_block* vb, size_t bytes) noexcept {
    if (bytes > static_cast<size_t>(PTRDIFF_MAX) - 7) return nullptr;
    // Rounded up to 8 bytes; an empty request still gets a distinct pointer.
    const auto n = static_cast<ptrdiff_t>(bytes ? (bytes + 7) & ~size_t{7} : 8);
    if (n > vb->size - vb->top) {
        // Retire the current store; the ripcord later merges what it held into one store.
        if (vb->store) {
            // The link is allocated first, so a failure here leaves the current store untouched
            // and usable.
            auto* link = static_cast<vorbis_arena_link*>(std::malloc(sizeof(vorbis_arena_link)));
            if (!link) return nullptr;
            link->ptr = vb->store;
            link->next = vb->reap;
            vb->reap = link;
            vb->retired += vb->top;
            vb->store = nullptr;
            vb->size = 0;
            vb->top = 0;
        }
        vb->store = std::malloc(static_cast<size_t>(n));
        if (!vb->store) return nullptr;
        vb->size = n;
        vb->top = 0;
    }
    void* ret = static_cast<char*>(vb->store) + vb->top;
    vb->top += n;
    return ret;
}

// Frees the retired stores and empties the arena for the next block; every pointer from
// _vorbis_block_alloc is dead afterwards.
void _vorbis_block_ripcord(vorbis_block* vb) noexcept {
    vorbis_arena_link* reap = vb->reap;
    while (reap) {
        vorbis_arena_link* next = reap->next;
        std::free(reap->ptr);
        std::free(reap);
        reap = next;
    }
    if (vb->retired > 0 && vb->store) {
        // Adding the retired bytes lets the same load fit one store next time: 4096 used in an old
        // store plus a current one of 6000 becomes 10096. If realloc fails, the smaller store
        // stays in use.
        void* grown = std::realloc(vb->store, static_cast<size_t>(vb->size + vb->retired));
        if (grown) {
            vb->store = grown;
            vb->size += vb->retired;
        }
    }
    vb->retired = 0;
    vb->top = 0;
    vb->reap = nullptr;
}

namespace {

// Frees every static book still held and the decode books built so far: a setup whose books
// cannot all be built can no longer start a decoder.
void drop_books(vorbis_codec_setup* ci) {
    for (int i = 0; i < ci->books; ++i) {
        vorbis_staticbook_destroy(ci->book_param[i]);
        ci->book_param[i] = nullptr;
        if (ci->fullbooks) vorbis_book_clear(ci->fullbooks + i);
    }
    std::free(ci->fullbooks);
    ci->fullbooks = nullptr;
}

bool build_decode_books(vorbis_codec_setup* ci) {
    if (ci->fullbooks) return true;
    // At least one element is asked for, since calloc of zero may return null and look like lack
    // of memory.
    ci->fullbooks = static_cast<vorbis_book*>(
        std::calloc(static_cast<size_t>(std::max(ci->books, 1)), sizeof(vorbis_book)));
    if (!ci->fullbooks) return false;
    for (int i = 0; i < ci->books; ++i) {
        if (!ci->book_param[i] || vorbis_book_init_decode(ci->fullbooks + i, ci->book_param[i])) {
            drop_books(ci);
            return false;
        }
        // Decode books stand alone; a second decoder on the same info reuses them.
        vorbis_staticbook_destroy(ci->book_param[i]);
        // Cleared at once so that drop_books, should a later book fail, does not destroy it twice.
        ci->book_param[i] = nullptr;
    }
    return true;
}

}  // namespace

bool vds_shared_init(vorbis_dsp* v, vorbis_info* vi, int encoder) noexcept {
    std::memset(v, 0, sizeof(*v));
    vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || ci->blocksizes[0] < 64 || ci->blocksizes[1] < ci->blocksizes[0] ||
        vi->channels < 1) {
        return false;
    }
    const int hs = ci->halfrate_flag ? 1 : 0;
    auto* b = static_cast<vorbis_backend*>(std::calloc(1, sizeof(vorbis_backend)));
    if (!b) return false;
    // Attached before anything else can fail, so vorbis_dsp_clear finds and frees whatever has
    // been built.
    v->backend = b;
    v->info = vi;
    // Bits needed to store a mode number: one mode takes 0, two take 1, three or four take 2.
    b->modebits = _ilog(static_cast<uint32_t>(ci->modes - 1));
    b->window_dsp = window_dsp_select(suite::cpu_flags());
    b->spectrum_dsp = spectrum_dsp_select(suite::cpu_flags());

    bool ok = true;
    for (int i = 0; i < 2 && ok; ++i) {
        b->transform[i] = static_cast<mdct_lookup**>(std::calloc(1, sizeof(mdct_lookup*)));
        if (!b->transform[i]) {
            ok = false;
            break;
        }
        b->transform[i][0] = static_cast<mdct_lookup*>(std::calloc(1, sizeof(mdct_lookup)));
        ok = b->transform[i][0] && mdct_init(b->transform[i][0], ci->blocksizes[i] >> hs);
        // Windows are indexed by size: 64 gives 7 - 7 = 0, 256 gives 2 and 2048 gives 5. A block
        // below 64 would give a negative index.
        b->window[i] = _ilog(static_cast<uint32_t>(ci->blocksizes[i])) - 7;
    }
    if (ok) ok = encoder ? encoder_lookups_init(v) : build_decode_books(ci);

    if (ok) {
        v->pcm_storage = ci->blocksizes[1];
        v->pcm =
            static_cast<float**>(std::calloc(static_cast<size_t>(vi->channels), sizeof(float*)));
        v->pcm_ret =
            static_cast<float**>(std::calloc(static_cast<size_t>(vi->channels), sizeof(float*)));
        ok = v->pcm && v->pcm_ret;
        for (int i = 0; ok && i < vi->channels; ++i) {
            v->pcm[i] = static_cast<float*>(
                std::calloc(static_cast<size_t>(v->pcm_storage), sizeof(float)));
            ok = v->pcm[i] != nullptr;
        }
    }
    if (ok) {
        v->last_w = 0;
        v->w = 0;
        v->center_w = ci->blocksizes[1] / 2;
        v->pcm_current = v->center_w;
        b->floor_look = static_cast<void**>(
            std::calloc(static_cast<size_t>(std::max(ci->floors, 1)), sizeof(void*)));
        b->residue_look = static_cast<void**>(
            std::calloc(static_cast<size_t>(std::max(ci->residues, 1)), sizeof(void*)));
        ok = b->floor_look && b->residue_look;
        for (int i = 0; ok && i < ci->floors; ++i) {
            b->floor_look[i] = _floor_P[ci->floor_type[i]]->look(v, ci->floor_param[i]);
            ok = b->floor_look[i] != nullptr;
        }
        for (int i = 0; ok && i < ci->residues; ++i) {
            b->residue_look[i] = _residue_P[ci->residue_type[i]]->look(v, ci->residue_param[i]);
            ok = b->residue_look[i] != nullptr;
        }
    }
    if (!ok) {
        vorbis_dsp_clear(v);
        return false;
    }
    return true;
}

}  // namespace sonavel

extern "C" {

// The info must still be alive, as its setup gives the counts and types by which the lookups are
// freed. Lookups that an unfinished init left null are skipped.
void vorbis_dsp_clear(vorbis_dsp* v) {
    if (!v) return;
    vorbis_info* vi = v->info;
    vorbis_codec_setup* ci = sonavel::setup_of(vi);
    vorbis_backend* b = v->backend;
    if (b) {
        if (b->envelope) {
            sonavel::_ve_envelope_clear(b->envelope);
            std::free(b->envelope);
        }
        for (auto* t : b->transform) {
            if (!t) continue;
            sonavel::mdct_clear(t[0]);
            std::free(t[0]);
            std::free(t);
        }
        if (b->floor_look) {
            for (int i = 0; ci && i < ci->floors; ++i) {
                if (b->floor_look[i]) _floor_P[ci->floor_type[i]]->free_look(b->floor_look[i]);
            }
            std::free(b->floor_look);
        }
        if (b->residue_look) {
            for (int i = 0; ci && i < ci->residues; ++i) {
                if (b->residue_look[i])
                    _residue_P[ci->residue_type[i]]->free_look(b->residue_look[i]);
            }
            std::free(b->residue_look);
        }
        sonavel::encoder_lookups_clear(v);
    }
    if (v->pcm) {
        for (int i = 0; vi && i < vi->channels; ++i) std::free(v->pcm[i]);
        std::free(v->pcm);
    }
    std::free(v->pcm_ret);
    if (b) {
        std::free(b->header);
        std::free(b->header1);
        std::free(b->header2);
        std::free(b);
    }
    std::memset(v, 0, sizeof(*v));
}

int vorbis_synthesis_init(vorbis_dsp* v, vorbis_info* vi) {
    if (!sonavel::vds_shared_init(v, vi, 0)) return 1;
    vorbis_synthesis_restart(v);
    return 0;
}

// Forgets position and sequence, for a fresh start or after a seek, but leaves the old samples in
// pcm: the first block only primes the overlap, so they are never returned.
int vorbis_synthesis_restart(vorbis_dsp* v) {
    vorbis_info* vi = v->info;
    vorbis_codec_setup* ci = sonavel::setup_of(vi);
    if (!v->backend || !ci) return -1;
    const int hs = ci->halfrate_flag ? 1 : 0;
    v->center_w = ci->blocksizes[1] >> (hs + 1);
    v->pcm_current = v->center_w >> hs;
    v->pcm_returned = -1;
    v->granulepos = -1;
    v->sequence = -1;
    v->eof = 0;
    v->backend->sample_count = -1;
    return 0;
}

int vorbis_synthesis_blockin(vorbis_dsp* v, vorbis_block* vb) {
    vorbis_info* vi = v->info;
    vorbis_codec_setup* ci = sonavel::setup_of(vi);
    vorbis_backend* b = v->backend;
    if (!vb || !ci || !b) return VORBIS_ERR_INVALID;
    // The next block moves the read positions, so samples still unread would be lost.
    if (v->pcm_returned > -1 && v->pcm_returned < v->pcm_current) return VORBIS_ERR_INVALID;
    const int hs = ci->halfrate_flag ? 1 : 0;

    v->last_w = v->w;
    v->w = vb->w;
    v->next_w = -1;
    if (v->sequence == -1 || v->sequence + 1 != vb->sequence) {
        v->granulepos = -1;  // out of sequence: the granule count is lost
        b->sample_count = -1;
    }
    v->sequence = vb->sequence;

    // A block without pcm still moves the window sizes and the sample counts on, only without
    // output.
    if (vb->pcm) {
        const int n = ci->blocksizes[v->w] >> (hs + 1);
        const int n0 = ci->blocksizes[0] >> (hs + 1);
        const int n1 = ci->blocksizes[1] >> (hs + 1);
        v->glue_bits += vb->glue_bits;
        v->time_bits += vb->time_bits;
        v->floor_bits += vb->floor_bits;
        v->res_bits += vb->res_bits;
        // This block's second half is stored at this_center, while its first half is added to what
        // the last block left at prev_center.
        const int this_center = v->center_w ? n1 : 0;
        const int prev_center = v->center_w ? 0 : n1;
        const float* w0 = vorbis_window(v, 0);
        const float* w1 = vorbis_window(v, 1);
        const sonavel::OverlapAddFn overlap = b->window_dsp->overlap_add;
        for (int j = 0; j < vi->channels; ++j) {
            float* pcm = v->pcm[j] + prev_center;
            const float* p = vb->pcm[j];
            // With n1 = 1024 and n0 = 128, a short block after a long one overlaps at 512 - 64 =
            // 448; the 448 samples before that are already final from the long block.
            if (v->last_w) {
                if (v->w) {
                    overlap(pcm, p, w1, n1);  // long after long
                } else {
                    overlap(pcm + n1 / 2 - n0 / 2, p, w0, n0);  // short after long
                }
            } else if (v->w) {
                // Long after short: the short overlap, then the flat middle of the long block.
                overlap(pcm, p + n1 / 2 - n0 / 2, w0, n0);
                // In the same sizes, 128 overlapped samples are followed by 448 copied ones, which
                // makes the 576 that pcm_current allows for below.
                std::memcpy(pcm + n0, p + n1 / 2 + n0 / 2, sizeof(float) * (n1 / 2 - n0 / 2));
            } else {
                overlap(pcm, p, w0, n0);  // short after short
            }
            std::memcpy(v->pcm[j] + this_center, p + n, sizeof(float) * static_cast<size_t>(n));
        }
        v->center_w = v->center_w ? 0 : n1;
        if (v->pcm_returned == -1) {
            // The first block after a (re)start only primes the overlap.
            v->pcm_returned = this_center;
            v->pcm_current = this_center;
        } else {
            v->pcm_returned = prev_center;
            // Ready are a quarter of the last block and a quarter of this one: 2048 / 4 + 256 / 4
            // = 576 samples at full rate, half that at half rate.
            v->pcm_current =
                prev_center + ((ci->blocksizes[v->last_w] / 4 + ci->blocksizes[v->w] / 4) >> hs);
        }
    }

    const int64_t advance = ci->blocksizes[v->last_w] / 4 + ci->blocksizes[v->w] / 4;
    if (b->sample_count == -1) {
        b->sample_count = 0;
    } else {
        b->sample_count += advance;
    }

    // Granule positions come from the stream: differences are formed without overflow and cuts
    // never exceed the samples that are ready.
    const int64_t ready = int64_t{v->pcm_current - v->pcm_returned} << hs;
    // Subtracting as unsigned gives the exact distance even where the signed difference would not
    // fit in 64 bits.
    auto excess = [](int64_t above, int64_t below) -> uint64_t {
        return above > below ? static_cast<uint64_t>(above) - static_cast<uint64_t>(below) : 0;
    };
    // While the position is unknown, the first granule position in the stream sets it. If 1152
    // samples were counted but the stamp says 1000, 152 are surplus and are cut at the end when
    // this block ends the stream, otherwise at the beginning.
    if (v->granulepos == -1) {
        if (vb->granulepos != -1) {
            v->granulepos = vb->granulepos;
            const uint64_t extra = excess(b->sample_count, vb->granulepos);
            if (extra) {
                if (vb->eof) {
                    // The stream ends early: cut the end.
                    const int64_t cut = static_cast<int64_t>(std::min<uint64_t>(
                        extra, static_cast<uint64_t>(std::max<int64_t>(ready, 0))));
                    v->pcm_current -= static_cast<int32_t>(cut >> hs);
                } else {
                    // The first page ends early: cut the beginning.
                    const uint64_t skip = extra >> hs;
                    const int32_t room = v->pcm_current - v->pcm_returned;
                    v->pcm_returned += static_cast<int32_t>(
                        std::min<uint64_t>(skip, static_cast<uint64_t>(std::max(room, 0))));
                }
            }
        }
    } else {
        v->granulepos = static_cast<int64_t>(static_cast<uint64_t>(v->granulepos) +
                                             static_cast<uint64_t>(advance));
        if (vb->granulepos != -1 && v->granulepos != vb->granulepos) {
            // A stamp lower than the count cuts samples only at the end of the stream; elsewhere
            // it just replaces the count.
            const uint64_t extra = excess(v->granulepos, vb->granulepos);
            if (extra && vb->eof) {
                // The last block is partial.
                const int64_t cut = static_cast<int64_t>(
                    std::min<uint64_t>(extra, static_cast<uint64_t>(std::max<int64_t>(ready, 0))));
                v->pcm_current -= static_cast<int32_t>(cut >> hs);
            }
            v->granulepos = vb->granulepos;
        }
    }
    if (vb->eof) v->eof = 1;
    return 0;
}

// Hands out pointers into the buffers without consuming anything; they hold until the next
// blockin, lapout or clear. A null pcm asks only for the count.
int vorbis_synthesis_pcmout(vorbis_dsp* v, float*** pcm) {
    vorbis_info* vi = v->info;
    if (v->pcm_returned > -1 && v->pcm_returned < v->pcm_current) {
        if (pcm) {
            for (int i = 0; i < vi->channels; ++i) v->pcm_ret[i] = v->pcm[i] + v->pcm_returned;
            *pcm = v->pcm_ret;
        }
        return v->pcm_current - v->pcm_returned;
    }
    return 0;
}

int vorbis_synthesis_read(vorbis_dsp* v, int n) {
    if (n == 0) return 0;
    // A negative count would hand back samples already consumed.
    if (n < 0 || v->pcm_returned < 0 || n > v->pcm_current - v->pcm_returned)
        return VORBIS_ERR_INVALID;
    v->pcm_returned += n;
    return 0;
}

// Also exposes the last block's second half, which blockin holds back until another block arrives.
// The buffers are rearranged so that the ready samples end at n1, where that half begins, and the
// two form one run.
int vorbis_synthesis_lapout(vorbis_dsp* v, float*** pcm) {
    vorbis_info* vi = v->info;
    vorbis_codec_setup* ci = sonavel::setup_of(vi);
    if (!ci || !v->backend || v->pcm_returned < 0) return 0;
    const int hs = ci->halfrate_flag ? 1 : 0;
    const int n = ci->blocksizes[v->w] >> (hs + 1);
    const int n0 = ci->blocksizes[0] >> (hs + 1);
    const int n1 = ci->blocksizes[1] >> (hs + 1);

    if (v->center_w == n1) {
        // The halves are in reverse time order: swap them.
        for (int j = 0; j < vi->channels; ++j) {
            float* p = v->pcm[j];
            for (int i = 0; i < n1; ++i) std::swap(p[i], p[i + n1]);
        }
        v->pcm_current -= n1;
        v->pcm_returned -= n1;
        v->center_w = 0;
    }
    // One long and one short block leave 576 ready samples for n1 = 1024 and n0 = 128; moved up by
    // 448 they end at 1024. Source and target overlap, hence memmove.
    if ((v->last_w ^ v->w) == 1) {
        for (int j = 0; j < vi->channels; ++j)
            std::memmove(v->pcm[j] + (n1 - n0) / 2, v->pcm[j], sizeof(float) * ((n1 + n0) / 2));
        v->pcm_returned += (n1 - n0) / 2;
        v->pcm_current += (n1 - n0) / 2;
    } else if (v->last_w == 0) {
        // Two short blocks leave 128 samples, moved up by 896 to end at 1024. Two long ones
        // already fill the half.
        for (int j = 0; j < vi->channels; ++j)
            std::memmove(v->pcm[j] + n1 - n0, v->pcm[j], sizeof(float) * static_cast<size_t>(n0));
        v->pcm_returned += n1 - n0;
        v->pcm_current += n1 - n0;
    }
    if (pcm) {
        for (int i = 0; i < vi->channels; ++i) v->pcm_ret[i] = v->pcm[i] + v->pcm_returned;
        *pcm = v->pcm_ret;
    }
    // Counts the unread samples up to n1 plus the n of the held half; if everything ready was read
    // before, just n remain.
    return n1 + n - v->pcm_returned;
}

const float* vorbis_window(vorbis_dsp* v, int w) {
    vorbis_codec_setup* ci = sonavel::setup_of(v->info);
    vorbis_backend* b = v->backend;
    if (!ci || !b || w < 0 || w > 1) return nullptr;
    const int hs = ci->halfrate_flag ? 1 : 0;
    // Each step down in index halves the window: 2048 at half rate takes 5 - 1 = 4, the window of
    // 1024.
    return sonavel::_vorbis_window_get(b->window[w] - hs);
}

int vorbis_block_init(vorbis_dsp* v, vorbis_block* vb) {
    std::memset(vb, 0, sizeof(*vb));
    vb->dsp = v;
    if (v && v->encoder) {
        auto* vbi =
            static_cast<vorbis_block_internal*>(std::calloc(1, sizeof(vorbis_block_internal)));
        if (!vbi) return 0;
        vbi->ampmax = -9999.f;
        for (int i = 0; i < sonavel::kPacketBlobs; ++i) {
            if (i == sonavel::kPacketBlobs / 2) {
                vbi->packetblob[i] = &vb->opb;
            } else {
                vbi->packetblob[i] = static_cast<oggpack*>(std::calloc(1, sizeof(oggpack)));
            }
            if (vbi->packetblob[i]) oggpack_writeinit(vbi->packetblob[i]);
        }
        vb->internal = vbi;
    }
    return 0;
}

int vorbis_block_clear(vorbis_block* vb) {
    sonavel::_vorbis_block_ripcord(vb);
    std::free(vb->store);
    if (vorbis_block_internal* vbi = vb->internal) {
        for (int i = 0; i < sonavel::kPacketBlobs; ++i) {
            if (!vbi->packetblob[i]) continue;
            oggpack_writeclear(vbi->packetblob[i]);
            // The middle writer is the block's own opb, so it is cleared but not freed.
            if (i != sonavel::kPacketBlobs / 2) std::free(vbi->packetblob[i]);
        }
        std::free(vbi);
    }
    std::memset(vb, 0, sizeof(*vb));
    return 0;
}

}  // extern "C"
