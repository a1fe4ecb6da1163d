// Internal interface of the glyph cache: list search, the node store shared by all caches
// (linear hash tables, the global node list, eviction) and the face identifier hash.
#pragma once

#include "glyphane_cache.h"

// ---- Lists

inline void ghc_mru_link_front(GHC_MruNode* plist, GHC_MruNode node) noexcept {
    GHC_MruNode first = *plist;
    if (first) {
        GHC_MruNode last = first->prev;
        node->next = first;
        node->prev = last;
        first->prev = node;
        last->next = node;
    } else {
        node->next = node;
        node->prev = node;
    }
    *plist = node;
}

inline void ghc_mru_unlink(GHC_MruNode* plist, GHC_MruNode node) noexcept {
    if (node->next == node) {
        *plist = nullptr;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        if (*plist == node) *plist = node->next;
    }
    node->next = node->prev = nullptr;
}

inline void ghc_mru_move_front(GHC_MruNode* plist, GHC_MruNode node) noexcept {
    if (*plist == node) return;
    ghc_mru_unlink(plist, node);
    ghc_mru_link_front(plist, node);
}

void ghc_mrulist_init(GHC_MruList list, GHC_MruListClass clazz, uint32_t max_nodes, void* data,
                      GH_Memory memory) noexcept;
// The first node matching key, moved to the front; null when none matches.
GHC_MruNode ghc_mrulist_find(GHC_MruList list, void* key) noexcept;
// As ghc_mrulist_find, else GHC_MruList_New.
GH_Error ghc_mrulist_lookup(GHC_MruList list, void* key, GHC_MruNode* anode) noexcept;

// A glyph cache (images or small bitmaps): a cache with its families, one per distinct
// (scaler, load flags).
struct GHC_GCacheRec {
    GHC_CacheRec cache;
    GHC_MruListRec families;
};

// ---- Scalers

// Same face, sizes and kind of size; resolutions count for character sizes only.
bool ghc_scaler_equal(const GHC_ScalerRec& a, const GHC_ScalerRec& b) noexcept;

// Hash of a face identifier, taken as a signed integer (arithmetic shift).
inline uint32_t ghc_face_id_hash(GHC_FaceID id) noexcept {
    const auto v = reinterpret_cast<intptr_t>(id);
    return static_cast<uint32_t>((static_cast<uintptr_t>(v) << 7) ^ static_cast<uintptr_t>(v >> 3));
}
uint32_t ghc_scaler_hash(const GHC_ScalerRec& s) noexcept;

// ---- Node store

GH_Error ghc_cache_init(GHC_Cache cache) noexcept;
void ghc_cache_done(GHC_Cache cache) noexcept;
void ghc_cache_resize(GHC_Cache cache) noexcept;
void ghc_node_destroy(GHC_Node node, GHC_Manager manager) noexcept;
// Finds the node of query under hash with the class's compare function, or makes it.
GH_Error ghc_cache_lookup(GHC_Cache cache, uint32_t hash, void* query, GHC_Node* anode) noexcept;
// Drops every node of face_id from cache.
void ghc_cache_remove_faceid(GHC_Cache cache, GHC_FaceID face_id) noexcept;

// Runs attempt() while it fails for lack of memory, flushing 4, 8, ... old nodes between tries.
// *flushed is set when a flush destroyed nodes.
template <typename Attempt>
GH_Error ghc_flush_and_retry(GHC_Manager manager, Attempt attempt, int* flushed) noexcept {
    uint32_t count = 4;
    for (;;) {
        GH_Error error = attempt();
        if (error != GH_Err_Out_Of_Memory) return error;
        const uint32_t done = GHC_Manager_FlushN(manager, count);
        if (done == 0) return error;
        if (flushed) *flushed = 1;
        if (done == count) {
            count *= 2;
            if (count > manager->num_nodes) count = manager->num_nodes;
        }
    }
}
