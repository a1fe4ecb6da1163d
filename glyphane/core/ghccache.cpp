// The glyph cache's node store: per-cache hash tables that grow and shrink one bucket at a
// time (linear hashing), the manager's global most-recently-used node list, node weights,
// compression to the byte budget and flush-and-retry on allocation failures.
#include "core/ghcache.h"
#include "core/ghobjs.h"

namespace {

// Finds a cached node by its hash or builds one, and destroys nodes when memory or the weight
// budget runs short. A finished node sits in two structures at once, a chain in its cache's bucket
// array and the manager's list ordered by use, so a removal has to undo both and take the node's
// weight off cur_weight. ghc_cache_lookup walks one chain and falls back on GHC_Cache_NewNode,
// which may run compress. Class callbacks can themselves cause flushes, so bucket positions have
// to be worked out again after them.
constexpr int32_t kMaxLoad = 2;  // nodes per bucket before a split
// Starting size and the floor for shrinking. ghc_cache_init derives mask as kMinBuckets - 1, so
// this has to stay a power of two.
constexpr uint32_t kMinBuckets = 8;

// The cast holds only while mru is the first member of the node record.
GHC_Node node_of(GHC_MruNode mru) noexcept {
    return reinterpret_cast<GHC_Node>(mru);
}

// The global list, kept as a GHC_Node head in the manager.
struct GlobalList {
    GHC_Manager manager;
    GHC_MruNode head;
    // The link helpers change a GHC_MruNode head through a pointer, so the head is copied out here
    // and stored back by the destructor, as null once the list is empty. Until then nodes_list
    // still shows the old head.
    explicit GlobalList(GHC_Manager m) noexcept
        : manager(m), head(m->nodes_list ? &m->nodes_list->mru : nullptr) {}
    ~GlobalList() { manager->nodes_list = head ? node_of(head) : nullptr; }
};

void global_link(GHC_Manager manager, GHC_Node node) noexcept {
    GlobalList list(manager);
    ghc_mru_link_front(&list.head, &node->mru);
    manager->num_nodes++;
}

void global_unlink(GHC_Manager manager, GHC_Node node) noexcept {
    GlobalList list(manager);
    ghc_mru_unlink(&list.head, &node->mru);
    manager->num_nodes--;
}

void global_move_front(GHC_Manager manager, GHC_Node node) noexcept {
    GlobalList list(manager);
    ghc_mru_move_front(&list.head, &node->mru);
}

// Buckets below p are already split and need one more hash bit. With mask 7 and p 1, hash 24 first
// gives 0, which is below p, so 24 & 15 sends it to bucket 8; hash 17 gives 1 and stays there.
uint32_t bucket_index(const GHC_CacheRec* cache, uint32_t hash) noexcept {
    uint32_t idx = hash & cache->mask;
    if (idx < cache->p) idx = hash & (2 * cache->mask + 1);
    return idx;
}

// The link that points at node in its bucket's chain, or null when it is not there.
GHC_Node* find_link(GHC_Cache cache, GHC_Node node) noexcept {
    GHC_Node* pnode = &cache->buckets[bucket_index(cache, node->hash)];
    while (*pnode && *pnode != node) pnode = &(*pnode)->link;
    return *pnode ? pnode : nullptr;
}

// Destroys unlocked nodes from the least recently used end until the total weight is within
// the budget; at least one node is looked at.
void compress(GHC_Manager manager) noexcept {
    GHC_Node first = manager->nodes_list;
    if (!first) return;
    // The list is circular: the node before the first is the least recently used one.
    GHC_Node node = node_of(first->mru.prev);
    for (;;) {
        // prev has to be read while node still exists, because ghc_node_destroy frees it.
        GHC_Node prev = node_of(node->mru.prev);
        const bool was_first = node == first;
        if (node->ref_count <= 0) ghc_node_destroy(node, manager);
        // The budget is tested after the destruction, so a total exactly at max_weight can still
        // cost one unlocked node.
        if (was_first || manager->cur_weight <= manager->max_weight) break;
        node = prev;
    }
}

}  // namespace

GH_Error ghc_cache_init(GHC_Cache cache) noexcept {
    GH_Error error = 0;
    cache->p = 0;
    cache->mask = kMinBuckets - 1;
    // slack is buckets times kMaxLoad minus nodes, so 16 for the empty table.
    cache->slack = static_cast<int32_t>(kMinBuckets) * kMaxLoad;
    // The array has 2 * (mask + 1) heads, 16 for mask 7, which leaves room for every bucket that
    // one round of splits adds.
    cache->buckets = gh_new_array<GHC_Node>(cache->memory, 2 * kMinBuckets, &error);
    return error;
}

void ghc_cache_done(GHC_Cache cache) noexcept {
    // A null memory marks a cache that is already torn down, as the end of this function sets it,
    // so a second call does nothing.
    if (!cache->memory) return;
    GHC_Manager manager = cache->manager;
    if (cache->buckets) {
        const uint32_t count = cache->p + cache->mask + 1;
        for (uint32_t i = 0; i < count; ++i) {
            GHC_Node node = cache->buckets[i];
            while (node) {
                GHC_Node next = node->link;
                node->link = nullptr;
                global_unlink(manager, node);
                // The class may work the weight out from the node's contents, so it is asked
                // before node_free.
                manager->cur_weight -= cache->clazz.node_weight(node, cache);
                cache->clazz.node_free(node, cache);
                node = next;
            }
            cache->buckets[i] = nullptr;
        }
        ghc_cache_resize(cache);
    }
    gh_free_ptr(cache->memory, cache->buckets);
    cache->p = cache->mask = 0;
    cache->slack = 0;
    cache->memory = nullptr;
}

// Does one split or merge per round until the load fits. The table holds 2 * count - slack nodes,
// so a negative slack means more than two per bucket and a slack above count means fewer than one.
// When the array cannot be reallocated it returns with mask, p and the chains unchanged: still a
// valid table, only with a load outside the limits.
void ghc_cache_resize(GHC_Cache cache) noexcept {
    for (;;) {
        const uint32_t count = cache->mask + cache->p + 1;
        if (cache->slack < 0) {
            // The 17th node in a new table makes slack -1: bucket 0 is split into 0 and 8, slack
            // becomes 1 and p becomes 1.
            const uint32_t p = cache->p;
            // The last split of a round doubles the array first, from 16 to 32 heads at mask 7.
            // Afterwards mask is 15 and p is 0, which still addresses 16 buckets.
            if (p >= cache->mask) {
                const ptrdiff_t heads = static_cast<ptrdiff_t>(cache->mask + 1) * 2;
                if (gh_renew_array(cache->memory, &cache->buckets, heads, heads * 2)) return;
            }
            // Nodes whose hash has the new mask bit move to bucket p + mask + 1.
            const uint32_t bit = cache->mask + 1;
            GHC_Node* pnode = &cache->buckets[p];
            GHC_Node moved = nullptr;
            while (*pnode) {
                GHC_Node node = *pnode;
                if (node->hash & bit) {
                    *pnode = node->link;
                    node->link = moved;
                    moved = node;
                } else {
                    pnode = &node->link;
                }
            }
            cache->buckets[p + bit] = moved;
            cache->slack += kMaxLoad;
            if (p >= cache->mask) {
                cache->mask = 2 * cache->mask + 1;
                cache->p = 0;
            } else {
                cache->p = p + 1;
            }
        } else if (cache->slack > static_cast<int32_t>(count)) {
            if (count <= kMinBuckets) return;
            // The last bucket in use, taken before p and mask change below.
            const uint32_t old = cache->p + cache->mask;
            // Undoes the last split of the previous round. With mask 15 and p 0, the array goes
            // from 32 to 16 heads, mask and p both become 7, and chain 15 is appended to bucket 7.
            if (cache->p == 0) {
                const ptrdiff_t heads = static_cast<ptrdiff_t>(cache->mask + 1) * 2;
                if (gh_renew_array(cache->memory, &cache->buckets, heads, heads / 2)) return;
                cache->mask >>= 1;
                cache->p = cache->mask;
            } else {
                cache->p--;
            }
            GHC_Node* pnode = &cache->buckets[cache->p];
            while (*pnode) pnode = &(*pnode)->link;
            *pnode = cache->buckets[old];
            cache->buckets[old] = nullptr;
            cache->slack -= kMaxLoad;
        } else {
            return;
        }
    }
}

// Destroys the node whatever its ref_count; compress and GHC_Manager_FlushN test that before
// calling. It may resize the table, so links into the chains that a caller holds can be stale
// afterwards.
void ghc_node_destroy(GHC_Node node, GHC_Manager manager) noexcept {
    GHC_Cache cache = manager->caches[node->cache_index];
    manager->cur_weight -= cache->clazz.node_weight(node, cache);
    global_unlink(manager, node);
    if (GHC_Node* pnode = find_link(cache, node)) {
        *pnode = node->link;
        node->link = nullptr;
        cache->slack++;
        ghc_cache_resize(cache);
    }
    cache->clazz.node_free(node, cache);
}

// Walks as compress does, but stops at a number of destroyed nodes instead of a weight. Locked
// nodes are skipped and not counted, so the result can be below count.
uint32_t GHC_Manager_FlushN(GHC_Manager manager, uint32_t count) {
    if (!manager || !manager->nodes_list || count == 0) return 0;
    GHC_Node first = manager->nodes_list;
    GHC_Node node = node_of(first->mru.prev);
    uint32_t done = 0;
    for (;;) {
        GHC_Node prev = node_of(node->mru.prev);
        const bool was_first = node == first;
        if (node->ref_count <= 0) {
            ghc_node_destroy(node, manager);
            ++done;
        }
        if (was_first || done == count) break;
        node = prev;
    }
    return done;
}

GH_Error GHC_Cache_NewNode(GHC_Cache cache, uint32_t hash, void* query, GHC_Node* anode) {
    if (!anode) return GH_Err_Invalid_Argument;
    *anode = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    GHC_Manager manager = cache->manager;
    GHC_Node node = nullptr;
    // Building the node may flush others and so resize this table, which is why the bucket is
    // worked out only afterwards.
    GH_Error error = ghc_flush_and_retry(
        manager, [&] { return cache->clazz.node_new(&node, query, cache); }, nullptr);
    if (error) return error;
    // The hash has to be set before ghc_cache_resize, because a split sorts nodes by it.
    node->hash = hash;
    node->cache_index = static_cast<uint16_t>(cache->index);
    node->ref_count = 0;
    GHC_Node* bucket = &cache->buckets[bucket_index(cache, hash)];
    node->link = *bucket;
    *bucket = node;
    cache->slack--;
    ghc_cache_resize(cache);
    global_link(manager, node);
    manager->cur_weight += cache->clazz.node_weight(node, cache);
    if (manager->cur_weight >= manager->max_weight) {
        // The temporary lock keeps compress from destroying the node just made, even when that
        // node alone exceeds the budget.
        node->ref_count++;
        compress(manager);
        node->ref_count--;
    }
    *anode = node;
    return 0;
}

GH_Error ghc_cache_lookup(GHC_Cache cache, uint32_t hash, void* query, GHC_Node* anode) noexcept {
    *anode = nullptr;
    GHC_Node found = nullptr;
    GHC_Node* pnode = nullptr;
    // A compare that flushed nodes may have reshaped the chain: then the walk starts again.
    // Every restart follows the destruction of a node, so the walk ends.
    for (bool restart = true; restart && !found;) {
        restart = false;
        pnode = &cache->buckets[bucket_index(cache, hash)];
        for (GHC_Node node; (node = *pnode) != nullptr; pnode = &node->link) {
            int list_changed = 0;
            // The stored hash is tested first, so the class callback, which may load glyphs and
            // flush nodes, is not run for nodes that cannot match.
            const bool match =
                node->hash == hash && cache->clazz.node_compare(node, query, cache, &list_changed);
            if (match) {
                found = node;
                // A flush during the compare may have changed which link points at this node.
                if (list_changed) pnode = find_link(cache, node);
                break;
            }
            if (list_changed) {
                restart = true;
                break;
            }
        }
    }
    if (!found || !pnode) return GHC_Cache_NewNode(cache, hash, query, anode);
    // To the front of its bucket and of the global list.
    GHC_Node* bucket = &cache->buckets[bucket_index(cache, hash)];
    if (pnode != bucket) {
        *pnode = found->link;
        found->link = *bucket;
        *bucket = found;
    }
    global_move_front(cache->manager, found);
    *anode = found;
    return 0;
}

// Works in two passes: matching nodes are first moved through link onto a private chain, then
// released. The table is resized only after both, because a split or merge during the walk would
// move nodes between buckets and make count wrong.
void ghc_cache_remove_faceid(GHC_Cache cache, GHC_FaceID face_id) noexcept {
    if (!cache || !cache->buckets) return;
    GHC_Manager manager = cache->manager;
    GHC_Node removed = nullptr;
    const uint32_t count = cache->p + cache->mask + 1;
    for (uint32_t i = 0; i < count; ++i) {
        GHC_Node* pnode = &cache->buckets[i];
        while (*pnode) {
            GHC_Node node = *pnode;
            int list_changed = 0;
            if (cache->clazz.node_remove_faceid(node, face_id, cache, &list_changed)) {
                *pnode = node->link;
                node->link = removed;
                removed = node;
            } else {
                pnode = &node->link;
            }
        }
    }
    while (removed) {
        GHC_Node node = removed;
        removed = node->link;
        node->link = nullptr;
        // This runs after node_remove_faceid, so a class's weight must not depend on anything that
        // callback lets go of.
        manager->cur_weight -= cache->clazz.node_weight(node, cache);
        global_unlink(manager, node);
        cache->clazz.node_free(node, cache);
        cache->slack++;
    }
    ghc_cache_resize(cache);
}
