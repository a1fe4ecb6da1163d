// Blocks and their arena: the per-packet memory of decoding and encoding.
#include <cstdlib>
#include <cstring>

#include "codec_internal.h"

namespace sonavel {

void* _vorbis_block_alloc(vorbis_block* vb, size_t bytes) noexcept {
    if (bytes > static_cast<size_t>(PTRDIFF_MAX) - 7) return nullptr;
    // Rounded up to 8 bytes; an empty request still gets a distinct pointer.
    const auto n = static_cast<ptrdiff_t>(bytes ? (bytes + 7) & ~size_t{7} : 8);
    if (n > vb->size - vb->top) {
        // Retire the current store; the ripcord later merges what it held into one store.
        if (vb->store) {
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

void _vorbis_block_ripcord(vorbis_block* vb) noexcept {
    vorbis_arena_link* reap = vb->reap;
    while (reap) {
        vorbis_arena_link* next = reap->next;
        std::free(reap->ptr);
        std::free(reap);
        reap = next;
    }
    if (vb->retired > 0 && vb->store) {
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

}  // namespace sonavel

extern "C" {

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
            if (i != sonavel::kPacketBlobs / 2) std::free(vbi->packetblob[i]);
        }
        std::free(vbi);
    }
    std::memset(vb, 0, sizeof(*vb));
    return 0;
}

}  // extern "C"
