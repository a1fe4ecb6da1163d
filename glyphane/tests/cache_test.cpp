// The glyph cache: the manager's face and size lists over a logging requester, the node
// store's linear hashing against a model of its bucket rule, the byte budget, and the three
// caches against direct loads and renders, with allocation failures at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/ghcache.h"
#include "core/ghobjs.h"
#include "glyphane_cache.h"
#include "tests/support/counting_memory.h"
#include "tests/support/face_holder.h"
#include "tests/support/paths.h"
#include "tests/support/test_driver.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::dejavu;

// Identifiers are small numbers dressed as pointers. Nothing here dereferences them: the requester
// casts them back to the number, so id(1) comes out as 1 and selects paths[0].
GHC_FaceID id(uintptr_t n) {
    return reinterpret_cast<GHC_FaceID>(n);
}

// Opens face identifier n from paths[n - 1] (an empty path: the test driver's block) and logs
// every call; identifiers beyond the paths fail with 0x55.
struct Requester {
    std::vector<std::string> paths;
    // Faces opened from memory read this buffer, so it lives in the requester. In Cache, members
    // are destroyed after the destructor's body, by which time the manager is already closed.
    std::vector<uint8_t> block = glyphane_test::font_block();
    std::vector<uintptr_t> calls;

    static GH_Error open(GHC_FaceID face_id, GH_Library library, void* data, GH_Face* aface) {
        auto* r = static_cast<Requester*>(data);
        const auto n = reinterpret_cast<uintptr_t>(face_id);
        // Logged before the range check, so refused identifiers count too. The length of calls is
        // the number of times the manager had to ask for a face.
        r->calls.push_back(n);
        // Zero is refused first because n - 1 would wrap around. The tests look for 0x55 in the
        // manager's answers to see that the requester's own error comes through unchanged.
        if (n == 0 || n > r->paths.size()) return 0x55;
        const std::string& path = r->paths[n - 1];
        if (path.empty())
            return GH_New_Memory_Face(library, r->block.data(),
                                      static_cast<ptrdiff_t>(r->block.size()), 0, aface);
        return GH_New_Face(library, path.c_str(), 0, aface);
    }
};

const GH_Driver_Class* test_driver_class() {
    // A single static instance, because the library is handed a pointer to its root and each Cache
    // registers the same class.
    static const GH_Driver_Class c = glyphane_test::make_driver_class(
        "testfont", GH_MODULE_DRIVER_SCALABLE | GH_MODULE_DRIVER_HAS_HINTER);
    return &c;
}

// A library over counting memory (default modules and the test driver) with a manager; checks
// at the end that nothing stays allocated.
struct Cache {
    // The manager is given the address of req, so a Cache must stay where it was constructed;
    // copying or moving one would leave the manager pointing at the old requester.
    CountingMemory mem;
    GH_Library lib = nullptr;
    GHC_Manager manager = nullptr;
    Requester req;

    explicit Cache(std::vector<std::string> paths, uint32_t max_faces = 0, uint32_t max_sizes = 0,
                   uint32_t max_bytes = 0) {
        // The test driver's log and spec are reached through free functions and so are shared
        // between tests; resetting them here gives each Cache a fresh start. A test that changes
        // the spec must do so after constructing its Cache.
        glyphane_test::reset();
        req.paths = std::move(paths);
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
        EXPECT_EQ(GH_Add_Module(lib, &test_driver_class()->root), 0);
        // Limits of zero select the manager's defaults. The checks are EXPECT and not ASSERT
        // because a fatal assertion returns from the function, which a constructor does not allow.
        EXPECT_EQ(
            GHC_Manager_New(lib, max_faces, max_sizes, max_bytes, Requester::open, &req, &manager),
            0);
    }
    ~Cache() {
        // The manager goes first, since its faces and nodes belong to the library. Only once both
        // are gone must the block count be zero.
        GHC_Manager_Done(manager);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    // Face identifiers of the face list, most recent first.
    std::vector<uintptr_t> faces() const {
        std::vector<uintptr_t> ids;
        GHC_MruNode first = manager->faces.nodes;
        // The list is a ring whose head is the most recent node, so the walk stops when next leads
        // back to the head; an empty list has a null head. The cast below needs the list links to
        // be the first member of the face node.
        for (GHC_MruNode n = first; n; n = n->next == first ? nullptr : n->next)
            ids.push_back(
                reinterpret_cast<uintptr_t>(reinterpret_cast<GHC_FaceNodeRec*>(n)->face_id));
        return ids;
    }
    // The nodes of the global list, checking that their weights add up to cur_weight.
    std::vector<GHC_Node> nodes() const {
        std::vector<GHC_Node> all;
        // The weight is summed afresh through each node's own cache class and compared with the
        // manager's running total. Tests therefore also call this just for its checks. The result
        // is a separate vector, so a caller may destroy nodes while looping over it.
        size_t weight = 0;
        GHC_Node first = manager->nodes_list;
        for (GHC_Node n = first; n;) {
            all.push_back(n);
            GHC_Cache c = manager->caches[n->cache_index];
            weight += c->clazz.node_weight(n, c);
            n = reinterpret_cast<GHC_Node>(n->mru.next);
            if (n == first) break;
        }
        EXPECT_EQ(all.size(), manager->num_nodes);
        EXPECT_EQ(weight, manager->cur_weight);
        return all;
    }
};

const std::string kSans = dejavu("DejaVuSans.ttf");
const std::string kMono = dejavu("DejaVuSansMono.ttf");
const std::string kSerif = dejavu("DejaVuSerif.ttf");

uint32_t families(GHC_Cache cache) {
    // The cast holds only for caches whose record starts with a GHC_GCacheRec. The tests pass
    // image caches; a charmap cache or the test's own node cache must not be passed.
    return reinterpret_cast<GHC_GCacheRec*>(cache)->families.num_nodes;
}

// ---- Manager

TEST(CacheManagerTest, DefaultsAndArguments) {
    Cache c({kSans});
    EXPECT_EQ(c.manager->faces.max_nodes, 2u);
    EXPECT_EQ(c.manager->sizes.max_nodes, 4u);
    EXPECT_EQ(c.manager->max_weight, 200000u);
    GHC_Manager m = nullptr;
    EXPECT_EQ(GHC_Manager_New(nullptr, 0, 0, 0, Requester::open, nullptr, &m), 0x21);
    // Starts as a non-null value, so the check for nullptr below proves that the failing lookup
    // itself clears the output.
    GH_Face face = reinterpret_cast<GH_Face>(1);
    EXPECT_EQ(GHC_Manager_LookupFace(nullptr, id(1), &face), 0x27);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(GHC_Manager_LookupFace(c.manager, id(1), nullptr), 6);
}

TEST(CacheManagerTest, FaceListRecyclesTheLeastRecentFace) {
    Cache c({kSans, kMono, kSerif});
    GH_Face face = nullptr;
    // With room for two faces the list goes 1, then 2 1, then 3 2 as face 1 is dropped, then 1 3
    // as face 2 is dropped. Face 1 is therefore opened twice, making four calls.
    for (uintptr_t n : {1, 2, 3, 1}) ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(n), &face), 0);
    EXPECT_EQ(c.req.calls, (std::vector<uintptr_t>{1, 2, 3, 1}));
    EXPECT_EQ(c.faces(), (std::vector<uintptr_t>{1, 3}));
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(3), &face), 0);
    EXPECT_EQ(c.req.calls.size(), 4u);  // a hit opens nothing
    EXPECT_STREQ(face->family_name, "DejaVu Serif");
    EXPECT_EQ(face->size, nullptr);  // the face's sizes are those of the size list
}

TEST(CacheManagerTest, FailingRequesterLeavesNoNode) {
    Cache c({kSans});
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(1), &face), 0);
    // Only one path is given, so identifier 7 is refused. The list still has room for a second
    // face, so finding just face 1 afterwards shows that the failed node was taken out and nothing
    // was dropped for it.
    EXPECT_EQ(GHC_Manager_LookupFace(c.manager, id(7), &face), 0x55);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(c.faces(), (std::vector<uintptr_t>{1}));
}

TEST(CacheManagerTest, SizeListComparesResolutionsOnlyForCharacterSizes) {
    struct Case {
        int32_t pixel;
        uint32_t width, res_a, res_b;
        bool same;
        uint16_t ppem_a, ppem_b;
    };
    // With pixel set, 16 means 16 pixels and the resolution plays no part, so both requests share
    // a size. With pixel 0 the value is in 64ths of a point: 12 points give 12 pixels at 72 dpi,
    // but 12 * 96 / 72 = 16 at 96 dpi, which needs a size of its own.
    const Case cases[] = {
        {1, 16, 72, 96, true, 16, 16},
        {0, 12 * 64, 72, 96, false, 12, 16},
        {0, 12 * 64, 72, 72, true, 12, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pixel);
        Cache c({kSans});
        GHC_ScalerRec a = {id(1), k.width, k.width, k.pixel, k.res_a, k.res_a};
        GHC_ScalerRec b = a;
        b.x_res = b.y_res = k.res_b;
        GH_Size sa = nullptr, sb = nullptr;
        ASSERT_EQ(GHC_Manager_LookupSize(c.manager, &a, &sa), 0);
        EXPECT_EQ(sa->metrics.y_ppem, k.ppem_a);
        ASSERT_EQ(GHC_Manager_LookupSize(c.manager, &b, &sb), 0);
        EXPECT_EQ(sb->metrics.y_ppem, k.ppem_b);
        // Sizes are compared by address: sharing means the very same list entry, not merely equal
        // metrics.
        EXPECT_EQ(sa == sb, k.same);
        EXPECT_EQ(c.manager->sizes.num_nodes, k.same ? 1u : 2u);
        EXPECT_EQ(sb->face->size, sb);  // the size found is the active one
    }
}

TEST(CacheManagerTest, ClosingAFaceDropsItsSizes) {
    Cache c({kSans, kMono, kSerif});
    GHC_ScalerRec s = {id(1), 16, 16, 1, 0, 0};
    GH_Size size = nullptr;
    ASSERT_EQ(GHC_Manager_LookupSize(c.manager, &s, &size), 0);
    s.face_id = id(2);
    ASSERT_EQ(GHC_Manager_LookupSize(c.manager, &s, &size), 0);
    s.face_id = id(3);  // closes face 1 and its size
    ASSERT_EQ(GHC_Manager_LookupSize(c.manager, &s, &size), 0);
    // Three sizes were made and the list could hold four, so the drop to two comes from closing
    // face 1 and not from the size limit.
    EXPECT_EQ(c.manager->sizes.num_nodes, 2u);
    GHC_Manager_RemoveFaceID(c.manager, id(3));
    EXPECT_EQ(c.manager->sizes.num_nodes, 1u);
    EXPECT_EQ(c.faces(), (std::vector<uintptr_t>{2}));
    // This older record has no resolution or pixel flag; its width and height are taken as pixels,
    // hence the 20 expected below. The lookup hands back both the face and its size, and on
    // failure clears both.
    GHC_FontRec font = {id(2), 20, 20};
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_Lookup_Size(c.manager, &font, &face, &size), 0);
    EXPECT_EQ(size->face, face);
    EXPECT_EQ(size->metrics.x_ppem, 20);
    font.face_id = id(9);
    EXPECT_EQ(GHC_Manager_Lookup_Size(c.manager, &font, &face, &size), 0x55);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(size, nullptr);
}

TEST(CacheManagerTest, SixteenCachesAtMost) {
    Cache c({kSans});
    GHC_Cache cache = nullptr;
    // The manager has slots 0 to 15 for caches. The seventeenth cache, though of another kind, is
    // refused with 0x70 and its output is cleared.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(GHC_CMapCache_New(c.manager, &cache), 0);
    EXPECT_EQ(cache->index, 15u);
    EXPECT_EQ(GHC_ImageCache_New(c.manager, &cache), 0x70);
    EXPECT_EQ(cache, nullptr);
}

// ---- Node store, over a node class of the test's own

struct TestNode {
    // Must stay the first member: the callbacks cast between GHC_Node and TestNode, and
    // test_node_free releases the block through the node's address.
    GHC_NodeRec node;
    uint32_t key;
};

uint32_t key_hash(uint32_t key) {
    // Multiplying by an odd number modulo 2^32 is one-to-one, so different keys get different
    // hashes. The low bits stay one-to-one as well, so 8 consecutive keys land in 8 different
    // buckets.
    return key * 2654435761u;
}

GH_Error test_node_new(GHC_Node* anode, void* query, GHC_Cache cache) {
    GH_Error error = 0;
    auto* n = static_cast<TestNode*>(gh_mem_alloc(cache->memory, sizeof(TestNode), &error));
    if (error) return error;
    // Only the key is filled in here; the hash and the list links are the cache's business. The
    // output is written on success alone.
    n->key = *static_cast<uint32_t*>(query);
    *anode = &n->node;
    return 0;
}
size_t test_node_weight(GHC_Node, GHC_Cache) {
    // A fixed weight keeps the budget arithmetic simple: a budget of 1000 has room for ten of
    // these nodes, whatever their real size.
    return 100;
}
int test_node_compare(GHC_Node node, void* query, GHC_Cache, int* list_changed) {
    *list_changed = 0;
    // Comparing evicts nothing, so the flag above is cleared to tell the cache that its bucket
    // chains are as it left them.
    return reinterpret_cast<TestNode*>(node)->key == *static_cast<uint32_t*>(query);
}
void test_node_free(GHC_Node node, GHC_Cache cache) {
    gh_mem_free(cache->memory, node);
}
// The comparison function fills two slots of the class. The cache adds no fields of its own, so
// the plain record size and the base init and done functions are enough.
const GHC_CacheClassRec kTestCacheClass = {
    test_node_new,  test_node_weight,     test_node_compare, test_node_compare,
    test_node_free, sizeof(GHC_CacheRec), ghc_cache_init,    ghc_cache_done};

// Every node sits in the bucket its hash selects; returns the nodes by key.
std::map<uint32_t, GHC_Node> check_buckets(GHC_Cache cache) {
    std::map<uint32_t, GHC_Node> found;
    // The buckets in use are the mask + 1 of the current round plus the p already split off. The
    // array may be larger than that, so the walk must stop at this count.
    const uint32_t count = cache->mask + cache->p + 1;
    for (uint32_t i = 0; i < count; ++i) {
        for (GHC_Node n = cache->buckets[i]; n; n = n->link) {
            uint32_t b = n->hash & cache->mask;
            // Buckets below p have been split, so one more bit of the hash decides. With mask 7
            // and p 1, a hash ending in binary 1000 first gives 0, which is below 1, and then 8;
            // one ending in 1001 gives 1 and stays there.
            if (b < cache->p) b = n->hash & (2 * cache->mask + 1);
            EXPECT_EQ(b, i);
            found[reinterpret_cast<TestNode*>(n)->key] = n;
        }
    }
    return found;
}

GHC_Node insert(GHC_Cache cache, uint32_t key) {
    GHC_Node node = nullptr;
    // Makes a node without looking for an existing one, so the caller must know that the key is
    // absent; otherwise the cache would hold it twice.
    EXPECT_EQ(GHC_Cache_NewNode(cache, key_hash(key), &key, &node), 0);
    return node;
}

TEST(CacheNodeStoreTest, SplitPointsOfTheLinearHash) {
    // A budget of 2^30 is far beyond what these nodes weigh, so nothing is evicted and the bucket
    // counts depend on the insertions alone.
    Cache c({}, 0, 0, 1u << 30);
    GHC_Cache cache = nullptr;
    ASSERT_EQ(GHC_Manager_RegisterCache(c.manager, &kTestCacheClass, &cache), 0);
    EXPECT_EQ(cache->mask, 7u);
    // The slack is the number of nodes still to be added before a split, at two per bucket: 8 * 2
    // = 16. The array already has 16 places, so the first splits need no new memory.
    EXPECT_EQ(cache->slack, 16);
    EXPECT_EQ(c.mem.live.at(cache->buckets), 16 * sizeof(GHC_Node));
    for (uint32_t k = 0; k < 16; ++k) insert(cache, k);
    EXPECT_EQ(cache->p, 0u);
    insert(cache, 16);  // the 17th node splits bucket 0 into 0 and 8
    EXPECT_EQ(cache->p, 1u);
    // Seventeen nodes bring the slack from 16 to -1, and the new bucket adds 2, which leaves 1.
    // From here every second node causes a split: the 19th, the 21st and so on up to the 29th,
    // which makes seven.
    EXPECT_EQ(cache->slack, 1);
    for (uint32_t k = 17; k < 30; ++k) insert(cache, k);
    EXPECT_EQ(cache->p, 7u);
    EXPECT_EQ(c.mem.live.at(cache->buckets), 16 * sizeof(GHC_Node));
    insert(cache, 30);  // the eighth split doubles the array
    EXPECT_EQ(cache->mask, 15u);
    EXPECT_EQ(cache->p, 0u);
    EXPECT_EQ(c.mem.live.at(cache->buckets), 32 * sizeof(GHC_Node));
    EXPECT_EQ(check_buckets(cache).size(), 31u);
    // Removing every node merges buckets back, never below 8.
    for (GHC_Node n : c.nodes()) ghc_node_destroy(n, c.manager);
    EXPECT_EQ(cache->mask + cache->p + 1, 8u);
    EXPECT_EQ(c.manager->cur_weight, 0u);
}

TEST(CacheNodeStoreTest, RandomizedRunKeepsEveryNodeFindable) {
    Cache c({}, 0, 0, 1u << 30);
    GHC_Cache cache = nullptr;
    ASSERT_EQ(GHC_Manager_RegisterCache(c.manager, &kTestCacheClass, &cache), 0);
    // The fixed seed makes each run take the same steps, so the step number in a failure message
    // can be reproduced. Both random draws are made on each step, whichever branch follows.
    std::mt19937 rng(7);
    std::map<uint32_t, GHC_Node> model;
    uint32_t max_buckets = 0;
    for (int step = 0; step < 4000; ++step) {
        // Grow for the first half, shrink in the second.
        const bool growing = step < 2000;
        const uint32_t key = rng() % 600;
        const int op = static_cast<int>(rng() % 3);
        if (op == 0 || (growing && op == 1)) {
            if (!model.count(key)) model[key] = insert(cache, key);
        } else if (op == 1) {
            GHC_Node node = nullptr;
            uint32_t k = key;
            ASSERT_EQ(ghc_cache_lookup(cache, key_hash(key), &k, &node), 0);
            // A lookup that misses creates the node, so the model adopts it. For a key already
            // known, the next check demands the very same node.
            if (!model.count(key)) model[key] = node;
            EXPECT_EQ(node, model[key]);
            EXPECT_EQ(c.manager->nodes_list, node);  // a hit goes to the front
        } else if (!model.empty()) {
            // Takes the first stored key at or above the random one, wrapping to the smallest, so
            // a removal step removes something whenever the model is not empty. For stored keys 5
            // and 40, a draw of 17 removes 40 and a draw of 50 removes 5.
            auto it = model.lower_bound(key);
            if (it == model.end()) it = model.begin();
            ghc_node_destroy(it->second, c.manager);
            model.erase(it);
        }
        // Compares keys and node addresses, so a lost node, a stale one or one replaced by another
        // fails at the step where it happens.
        ASSERT_EQ(check_buckets(cache), model) << "step " << step;
        max_buckets = std::max(max_buckets, cache->mask + cache->p + 1);
    }
    // Going past 64 buckets takes more than 128 nodes and means that the table doubled at least
    // three times, from 8 to 16 to 32 to 64. Without this check, a run that stayed small would
    // pass without testing much.
    EXPECT_GT(max_buckets, 64u);
    // The map built by check_buckets would hide a second node with the same key; the length of the
    // global list does not.
    EXPECT_EQ(c.nodes().size(), model.size());
}

TEST(CacheNodeStoreTest, BudgetEvictsUnlockedNodesOnly) {
    Cache c({}, 0, 0, 1000);
    GHC_Cache cache = nullptr;
    ASSERT_EQ(GHC_Manager_RegisterCache(c.manager, &kTestCacheClass, &cache), 0);
    GHC_Node held = insert(cache, 0);
    // Locked by hand. Key 0 is the oldest node and would be the first to go, so its survival below
    // is due to the lock alone, while the unlocked key 1 is evicted.
    held->ref_count = 1;
    for (uint32_t k = 1; k < 40; ++k) {
        insert(cache, k);
        EXPECT_LE(c.manager->cur_weight, 1000u);
    }
    auto live = check_buckets(cache);
    EXPECT_TRUE(live.count(0));
    EXPECT_TRUE(live.count(39));
    EXPECT_FALSE(live.count(1));
    // All locked and node_new out of memory: 0x40 reaches the caller.
    for (GHC_Node n : c.nodes()) n->ref_count = 1;
    // Makes the very next allocation fail. With every node locked there is nothing to evict for a
    // retry, so the error has to come out.
    c.mem.fail_at = c.mem.allocations;
    GHC_Node node = nullptr;
    uint32_t key = 99;
    EXPECT_EQ(GHC_Cache_NewNode(cache, key_hash(key), &key, &node), 0x40);
    EXPECT_EQ(node, nullptr);
    // The locks are taken off again before the Cache destructor tears the store down.
    for (GHC_Node n : c.nodes()) n->ref_count = 0;
}

// ---- Charmap cache

TEST(CacheCMapTest, BlocksOfCodesMatchTheFace) {
    Cache c({kSans});
    GHC_CMapCache cache = nullptr;
    ASSERT_EQ(GHC_CMapCache_New(c.manager, &cache), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(1), &face), 0);
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t code = 32; code < 127; ++code)
            EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), 0, code), GH_Get_Char_Index(face, code));
    // Codes 32 to 126 all came out of a single node, over both passes; a node for each code would
    // give 95.
    EXPECT_EQ(c.manager->num_nodes, 1u);
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), 0, 0x263A), GH_Get_Char_Index(face, 0x263A));
    // One past 0x10FFFF, the last Unicode code point. The lookup returns a glyph index and no
    // error code, so an unmapped code and a failed face both answer 0.
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), 0, 0x110000), 0u);
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(5), 0, 65), 0u);  // the requester fails
    EXPECT_EQ(GHC_CMapCache_Lookup(nullptr, id(1), 0, 65), 0u);
    c.nodes();
}

TEST(CacheCMapTest, CharmapIndexSelection) {
    Cache c({kSans});
    GHC_CMapCache cache = nullptr;
    ASSERT_EQ(GHC_CMapCache_New(c.manager, &cache), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(1), &face), 0);
    // DejaVu Sans: a Unicode charmap and a Mac Roman one, which maps 0xA5 (bullet) elsewhere.
    int mac = -1;
    // Platform 1 is Macintosh in the font's charmap records. The search keeps the last match, and
    // the test needs at least one.
    for (int i = 0; i < face->num_charmaps; ++i)
        if (face->charmaps[i]->platform_id == 1) mac = i;
    ASSERT_GE(mac, 0);
    GH_Charmap unicode = face->charmap;
    ASSERT_EQ(GH_Set_Charmap(face, face->charmaps[mac]), 0);
    const uint32_t in_mac = GH_Get_Char_Index(face, 0xA5);
    ASSERT_EQ(GH_Set_Charmap(face, unicode), 0);
    const uint32_t in_unicode = GH_Get_Char_Index(face, 0xA5);
    // If both charmaps gave the same glyph, the lookups below could not show which one had been
    // used.
    ASSERT_NE(in_mac, in_unicode);
    const int unicode_index = GH_Get_Charmap_Index(unicode);

    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), mac, 0xA5), in_mac);
    EXPECT_EQ(face->charmap, unicode);  // switched back
    // Leaves the Mac charmap selected, so that the following lookups can tell the selected charmap
    // from the Unicode one and show whether the selection is put back.
    ASSERT_EQ(GH_Set_Charmap(face, face->charmaps[mac]), 0);
    // -1: the selected charmap, untouched (cached as charmap 0, so with a code not seen yet).
    const uint32_t bullet_block = 0xA5 + 256;
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), -1, bullet_block),
              GH_Get_Char_Index(face, bullet_block));
    EXPECT_EQ(face->charmap, face->charmaps[mac]);
    // Another charmap is switched to for the lookup and back.
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), unicode_index, 0xA5), in_unicode);
    EXPECT_EQ(face->charmap, face->charmaps[mac]);
    // 14 is within the range the cache accepts, but the face has no such charmap. The test below
    // covers the indexes that are refused outright.
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), 14, 65), 0u);  // no such charmap
}

TEST(CacheCMapTest, IndexAboveFifteenAnswersZeroWithoutReadingTheIdentifier) {
    Cache c({kSans});
    GHC_CMapCache cache = nullptr;
    ASSERT_EQ(GHC_CMapCache_New(c.manager, &cache), 0);
    // What an older client passed: a descriptor {face_id, type 1, encoding} in place of the
    // face identifier, with the character code as the charmap index.
    struct OldDesc {
        GHC_FaceID face_id;
        uint32_t type;
        uint32_t encoding;
    } desc = {id(1), 1, GH_MAKE_TAG('u', 'n', 'i', 'c')};
    // The character code 65 arrives as the charmap index and is refused for its size. 16, next, is
    // the lowest index refused. The empty call log shows that the requester was not reached with
    // the descriptor's address.
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, reinterpret_cast<GHC_FaceID>(&desc), 65, 65), 0u);
    EXPECT_EQ(GHC_CMapCache_Lookup(cache, id(1), 16, 65), 0u);
    EXPECT_TRUE(c.req.calls.empty());
    EXPECT_EQ(c.manager->num_nodes, 0u);
}

TEST(CacheCMapTest, NodesWeighTheirWholeRecord) {
    const uint32_t budget = 4000;
    Cache c({kSans}, 0, 0, budget);
    GHC_CMapCache cache = nullptr;
    ASSERT_EQ(GHC_CMapCache_New(c.manager, &cache), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(1), &face), 0);
    // Done before the baseline is taken, so the open face and the first node are already counted
    // in base and only later growth is measured.
    GHC_CMapCache_Lookup(cache, id(1), 0, 65);
    size_t base = 0;
    for (const auto& [p, size] : c.mem.live) base += size;
    // Steps through the codes 0, 128, 256 up to 25472, asking for a different block each time. The
    // total comes from the allocator and not from cur_weight, so a node reporting less than it
    // occupies would show up as excess.
    for (uint32_t block = 0; block < 200; ++block)
        GHC_CMapCache_Lookup(cache, id(1), 0, block * 128);
    size_t now = 0;
    for (const auto& [p, size] : c.mem.live) now += size;
    // The bytes the nodes hold stay within the budget (plus the node just made and the bucket
    // array's growth).
    EXPECT_LE(now, base + budget + 512);
    // Guards against passing by keeping almost nothing: the budget must still leave room for
    // several blocks.
    EXPECT_GT(c.manager->num_nodes, 1u);
    c.nodes();
}

// ---- Image cache

// The test driver's face with printable ASCII mapped onto its glyphs.
void map_ascii() {
    glyphane_test::FaceSpec::Map map{3, 1, GH_ENCODING_UNICODE, 4, {}};
    const auto n = static_cast<uint32_t>(glyphane_test::glyphs().size());
    // The remainder runs from 0 to n - 2, so the glyph runs from 1 to n - 1 and is not 0, which
    // would mean unmapped. With 11 glyphs, code 32 maps to 1 + 32 % 10 = 3. At least two glyphs
    // are needed, or the division would be by zero.
    for (uint32_t code = 32; code < 127; ++code) map.codes.push_back({code, 1 + code % (n - 1)});
    glyphane_test::spec().charmaps = {map};
}

TEST(CacheImageTest, SecondPassLoadsNothing) {
    Cache c({""});
    // Must come after the Cache, whose constructor resets the driver's state, and before the first
    // lookup, which opens the face.
    map_ascii();
    GHC_CMapCache cmaps = nullptr;
    GHC_ImageCache images = nullptr;
    ASSERT_EQ(GHC_CMapCache_New(c.manager, &cmaps), 0);
    ASSERT_EQ(GHC_ImageCache_New(c.manager, &images), 0);
    GHC_ImageTypeRec type = {id(1), 16, 16, GH_LOAD_DEFAULT};
    size_t first_pass = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t code = 32; code < 127; ++code) {
            const uint32_t gindex = GHC_CMapCache_Lookup(cmaps, id(1), 0, code);
            ASSERT_NE(gindex, 0u);
            GH_Glyph glyph = nullptr;
            ASSERT_EQ(GHC_ImageCache_Lookup(images, &type, gindex, &glyph, nullptr), 0);
            EXPECT_EQ(glyph->format, GH_GLYPH_FORMAT_OUTLINE);
        }
        if (pass == 0) first_pass = glyphane_test::log().load_flags.size();
    }
    // Several codes share a glyph, yet each glyph other than 0 is loaded once, even in the first
    // pass. The 95 codes reach all of them as long as there are no more than 95.
    EXPECT_EQ(first_pass, glyphane_test::glyphs().size() - 1);
    EXPECT_EQ(glyphane_test::log().load_flags.size(), first_pass);
    c.nodes();
}

TEST(CacheImageTest, GlyphsMatchADirectLoad) {
    Cache c({"", kSans});
    GHC_ImageCache images = nullptr;
    ASSERT_EQ(GHC_ImageCache_New(c.manager, &images), 0);
    // The reference face lives in a library of its own, so loading through it cannot disturb the
    // slot or the sizes that the cache is using.
    glyphane_test::Library l;
    glyphane_test::Face direct_face(l, kSans.c_str());
    GH_Face face = direct_face.face;
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(GH_Set_Char_Size(face, 0, 14 * 64, 96, 96), 0);
    // Must describe the same size as the direct call above: height 14 * 64 is 14 points, pixel is
    // 0, and both resolutions are 96. The width is left at 0 in both.
    GHC_ScalerRec scaler = {id(2), 0, 14 * 64, 0, 96, 96};
    for (uint32_t flags : {GH_LOAD_DEFAULT, GH_LOAD_NO_HINTING, GH_LOAD_RENDER}) {
        for (uint32_t gindex = 30; gindex < 60; ++gindex) {
            GH_Glyph cached = nullptr;
            ASSERT_EQ(GHC_ImageCache_LookupScaler(images, &scaler, flags, gindex, &cached, nullptr),
                      0);
            ASSERT_EQ(GH_Load_Glyph(face, gindex, flags), 0);
            GH_Glyph direct = nullptr;
            // Takes a copy out of the slot, which the next load overwrites. The copy is released
            // at the end of the loop; the cached glyph belongs to the cache and is not released
            // here.
            ASSERT_EQ(GH_Get_Glyph(face->glyph, &direct), 0);
            ASSERT_EQ(cached->format, direct->format);
            EXPECT_EQ(cached->advance.x, direct->advance.x);
            if (direct->format == GH_GLYPH_FORMAT_OUTLINE) {
                const GH_Outline& a = reinterpret_cast<GH_OutlineGlyph>(cached)->outline;
                const GH_Outline& b = reinterpret_cast<GH_OutlineGlyph>(direct)->outline;
                ASSERT_EQ(a.n_points, b.n_points);
                ASSERT_EQ(a.n_contours, b.n_contours);
                EXPECT_EQ(0, std::memcmp(a.points, b.points, a.n_points * sizeof(GH_Vector)));
                EXPECT_EQ(0, std::memcmp(a.tags, b.tags, static_cast<size_t>(a.n_points)));
            } else {
                const GH_BitmapGlyphRec& a = *reinterpret_cast<GH_BitmapGlyph>(cached);
                const GH_BitmapGlyphRec& b = *reinterpret_cast<GH_BitmapGlyph>(direct);
                EXPECT_EQ(a.left, b.left);
                EXPECT_EQ(a.top, b.top);
                ASSERT_EQ(a.bitmap.rows * a.bitmap.pitch, b.bitmap.rows * b.bitmap.pitch);
                EXPECT_EQ(0, std::memcmp(a.bitmap.buffer, b.bitmap.buffer,
                                         static_cast<size_t>(a.bitmap.rows * a.bitmap.pitch)));
            }
            GH_Done_Glyph(direct);
        }
    }
    // One family for each of the three load flags; the thirty glyph indexes do not add any.
    EXPECT_EQ(families(images), 3u);
}

TEST(CacheImageTest, LoadFlagsMakeFamiliesThatGoWithTheirLastNode) {
    Cache c({""});
    GHC_ImageCache images = nullptr;
    ASSERT_EQ(GHC_ImageCache_New(c.manager, &images), 0);
    GHC_ImageTypeRec hinted = {id(1), 16, 16, GH_LOAD_DEFAULT};
    GHC_ImageTypeRec unhinted = {id(1), 16, 16, GH_LOAD_NO_HINTING};
    GH_Glyph a = nullptr, b = nullptr;
    // Loaded first and not asked for again, so it is the least recent node when one is flushed
    // further down, and its flags stand first in the driver's log.
    ASSERT_EQ(GHC_ImageCache_Lookup(images, &unhinted, 3, &a, nullptr), 0);
    for (uint32_t g = 1; g < 6; ++g)
        ASSERT_EQ(GHC_ImageCache_Lookup(images, &hinted, g, &b, nullptr), 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(families(images), 2u);
    EXPECT_EQ(glyphane_test::log().load_flags.front(), GH_LOAD_NO_HINTING);
    EXPECT_EQ(GHC_Manager_FlushN(c.manager, 1), 1u);  // the unhinted glyph, least recent
    EXPECT_EQ(families(images), 1u);
    // The legacy form in an image type: 16 by 32 pixels, load flags from the third word.
    GHC_ImageTypeRec legacy = {id(1), 16 | (32 << 16), GH_LOAD_NO_HINTING, 0};
    GHC_ScalerRec scaler = {id(1), 16, 32, 1, 0, 0};
    GH_Glyph via_legacy = nullptr, via_scaler = nullptr;
    ASSERT_EQ(GHC_ImageCache_Lookup(images, &legacy, 4, &via_legacy, nullptr), 0);
    ASSERT_EQ(
        GHC_ImageCache_LookupScaler(images, &scaler, GH_LOAD_NO_HINTING, 4, &via_scaler, nullptr),
        0);
    // The same address for both shows that the legacy form was turned into the same key as the
    // scaler, and did not merely load an equal glyph again. The 16 by 32 family brings the count
    // back to two.
    EXPECT_EQ(via_legacy, via_scaler);
    EXPECT_EQ(families(images), 2u);
    // The legacy descriptor: outline type with bit 5 set is RENDER | NO_BITMAP | NO_HINTING.
    GHC_OldImageDescRec old = {{id(1), 16, 16}, 1 | 0x20};
    ASSERT_EQ(GHC_Image_Cache_Lookup(images, &old, 4, &via_legacy), 0);
    EXPECT_EQ(glyphane_test::log().load_flags.back(),
              GH_LOAD_RENDER | GH_LOAD_NO_BITMAP | GH_LOAD_NO_HINTING);
    EXPECT_EQ(GHC_Image_Cache_Lookup(images, nullptr, 4, &via_legacy), 6);
    // Removing the face drops every node and family of it.
    GHC_Manager_RemoveFaceID(c.manager, id(1));
    EXPECT_EQ(c.manager->num_nodes, 0u);
    EXPECT_EQ(families(images), 0u);
    EXPECT_EQ(c.manager->cur_weight, 0u);
}

TEST(CacheImageTest, BudgetAndHeldNodes) {
    Cache c({kSans}, 0, 0, 20000);
    GHC_ImageCache images = nullptr;
    ASSERT_EQ(GHC_ImageCache_New(c.manager, &images), 0);
    GHC_ImageTypeRec type = {id(1), 24, 24, GH_LOAD_DEFAULT};
    GH_Glyph held_glyph = nullptr;
    GHC_Node held = nullptr;
    ASSERT_EQ(GHC_ImageCache_Lookup(images, &type, 36, &held_glyph, &held), 0);
    ASSERT_NE(held, nullptr);
    // Passing a node pointer makes the lookup return the node locked, with a count of 1. Each such
    // lookup needs its GHC_Node_Unref, and the glyph stays valid for as long as the lock is held.
    EXPECT_EQ(held->ref_count, 1);
    const uint32_t held_hash = held->hash;
    size_t largest = 0;
    for (uint32_t i = 0; i < 500; ++i) {
        GH_Glyph glyph = nullptr;
        GHC_Node node = nullptr;
        ASSERT_EQ(GHC_ImageCache_Lookup(images, &type, 100 + i, &glyph, &node), 0);
        // Read while the node is still locked; after the release below it may be evicted at any
        // later lookup.
        largest = std::max(largest, images->clazz.node_weight(node, images));
        GHC_Node_Unref(node, c.manager);
        // The node just made may go over the budget by its own weight, hence the allowance of one
        // node of the largest size seen so far.
        EXPECT_LE(c.manager->cur_weight, 20000 + largest);
    }
    auto nodes = c.nodes();
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), held), nodes.end());
    EXPECT_LT(nodes.size(), 100u);
    // A second release does not take the count below zero, so a later holder's lock counts.
    GHC_Node_Unref(held, c.manager);
    GHC_Node_Unref(held, c.manager);
    EXPECT_EQ(held->ref_count, 0);
    GHC_Node again = nullptr;
    GH_Glyph glyph = nullptr;
    ASSERT_EQ(GHC_ImageCache_Lookup(images, &type, 36, &glyph, &again), 0);
    EXPECT_EQ(again, held);
    EXPECT_EQ(glyph, held_glyph);
    EXPECT_EQ(again->ref_count, 1);
    GHC_Node_Unref(again, c.manager);
    // The 500 lookups above left fewer than 100 nodes, so 200 more are enough to push out anything
    // that is not locked.
    for (uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(GHC_ImageCache_Lookup(images, &type, 700 + i, &glyph, nullptr), 0);
    // Released, it is evicted like any other (looked for by its hash: its memory may be reused).
    nodes = c.nodes();
    EXPECT_TRUE(
        std::none_of(nodes.begin(), nodes.end(), [&](GHC_Node n) { return n->hash == held_hash; }));
}

// ---- Small-bitmap cache

TEST(CacheSBitTest, SBitsMatchADirectRender) {
    Cache c({kSans});
    GHC_SBitCache sbits = nullptr;
    ASSERT_EQ(GHC_SBitCache_New(c.manager, &sbits), 0);
    glyphane_test::Library l;
    glyphane_test::Face direct_face(l, kSans.c_str());
    GH_Face face = direct_face.face;
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(GH_Set_Pixel_Sizes(face, 0, 18), 0);
    GHC_ImageTypeRec type = {id(1), 0, 18, GH_LOAD_TARGET_MONO};
    for (uint32_t flags : {uint32_t{GH_LOAD_DEFAULT}, uint32_t{GH_LOAD_TARGET_MONO}}) {
        type.flags = static_cast<int32_t>(flags);
        for (uint32_t gindex = 0; gindex < 120; ++gindex) {
            GHC_SBit sbit = nullptr;
            ASSERT_EQ(GHC_SBitCache_Lookup(sbits, &type, gindex, &sbit, nullptr), 0);
            // The small-bitmap cache renders whatever flags it is given, so the direct load has to
            // add GH_LOAD_RENDER to be comparable.
            ASSERT_EQ(GH_Load_Glyph(face, gindex, flags | GH_LOAD_RENDER), 0);
            const GH_GlyphSlot slot = face->glyph;
            const GH_Bitmap& b = slot->bitmap;
            ASSERT_EQ(sbit->width, b.width) << gindex;
            EXPECT_EQ(sbit->height, b.rows);
            EXPECT_EQ(sbit->pitch, b.pitch);
            EXPECT_EQ(sbit->left, slot->bitmap_left);
            EXPECT_EQ(sbit->top, slot->bitmap_top);
            // The slot's advance is in 64ths of a pixel; adding 32 before the shift rounds to the
            // nearest pixel. 672, or 10.5 pixels, gives 704 >> 6 = 11.
            EXPECT_EQ(sbit->xadvance, (slot->advance.x + 32) >> 6);
            EXPECT_EQ(sbit->format, b.pixel_mode);
            EXPECT_EQ(sbit->max_grays, b.num_grays - 1);
            const size_t bytes = static_cast<size_t>(b.rows * b.pitch);
            // A blank glyph such as the space has no pixels, and memcmp must then not be given its
            // buffer.
            if (bytes) {
                ASSERT_NE(sbit->buffer, nullptr);
                EXPECT_EQ(0, std::memcmp(sbit->buffer, b.buffer, bytes)) << gindex;
            }
        }
    }
    // Glyphs 0 to 119 fall into blocks 0 to 7, as 119 / 16 = 7, and each of the two load flags has
    // its own eight.
    EXPECT_EQ(c.manager->num_nodes, 2u * 8u);  // blocks of 16 glyphs per family
    c.nodes();
}

TEST(CacheSBitTest, GlyphsOutOfReach) {
    Cache c({kSans});
    GHC_SBitCache sbits = nullptr;
    ASSERT_EQ(GHC_SBitCache_New(c.manager, &sbits), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(c.manager, id(1), &face), 0);
    const auto count = static_cast<uint32_t>(face->num_glyphs);
    GHC_ImageTypeRec type = {id(1), 16, 16, 0};
    GHC_SBit sbit = nullptr;
    GHC_Node node = reinterpret_cast<GHC_Node>(1);
    // The index equal to the glyph count is the first one out of range. The node pointer starts as
    // a non-null value, so the check after it proves that the failing lookup clears it.
    EXPECT_EQ(GHC_SBitCache_Lookup(sbits, &type, count, &sbit, &node), 6);
    EXPECT_EQ(node, nullptr);
    ASSERT_EQ(GHC_SBitCache_Lookup(sbits, &type, count - 1, &sbit, nullptr), 0);
    EXPECT_EQ(GHC_SBitCache_Lookup(sbits, &type, 5, nullptr, nullptr), 6);
    // 'W' at 400 pixels is more than 255 pixels wide.
    const uint32_t w = GH_Get_Char_Index(face, 'W');
    GHC_ScalerRec big = {id(1), 400, 400, 1, 0, 0};
    ASSERT_EQ(GHC_SBitCache_LookupScaler(sbits, &big, 0, w, &sbit, nullptr), 0);
    // A width of 255 with a height of 0 marks a glyph that the small record cannot hold. The
    // lookup itself succeeds, so callers must test for this pair before using the buffer.
    EXPECT_EQ(sbit->width, 255);
    EXPECT_EQ(sbit->height, 0);
    EXPECT_EQ(sbit->buffer, nullptr);
    c.nodes();
}

// A memory that fails every allocation of one size. The glyph's render takes the buffer the
// slot kept from the render before (the same glyph), so it succeeds; the copy of its pixels
// that follows fails.
struct SizeFailingMemory {
    // The record carries the address of its own object as user data, which alloc casts back, so a
    // SizeFailingMemory must not be copied or moved while a library uses it.
    GH_MemoryRec rec{this, alloc, release, resize};
    size_t fail_size = 0;
    static void* alloc(GH_Memory m, size_t size) {
        auto* s = static_cast<SizeFailingMemory*>(m->user);
        if (size == s->fail_size) return nullptr;
        return std::malloc(size);
    }
    static void release(GH_Memory, void* block) { std::free(block); }
    static void* resize(GH_Memory, size_t, size_t size, void* block) {
        // Resizing ignores fail_size; only fresh allocations can be made to fail.
        return std::realloc(block, size);
    }
};

TEST(CacheSBitTest, FailedPixelCopyStaysNotLoaded) {
    SizeFailingMemory mem;
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_New_Library(&mem.rec, &lib), 0);
    GH_Add_Default_Modules(lib);
    Requester req;
    req.paths = {kSans};
    GHC_Manager manager = nullptr;
    ASSERT_EQ(GHC_Manager_New(lib, 0, 0, 0, Requester::open, &req, &manager), 0);
    GHC_SBitCache sbits = nullptr;
    ASSERT_EQ(GHC_SBitCache_New(manager, &sbits), 0);
    GH_Face face = nullptr;
    ASSERT_EQ(GHC_Manager_LookupFace(manager, id(1), &face), 0);
    const uint32_t a = GH_Get_Char_Index(face, 'A'), b = a + 1;  // one block
    // Both glyphs must share a block of 16, so that looking up b creates the node in which a is
    // still to be loaded. Holding that node keeps it from being evicted in between.
    ASSERT_EQ(a / 16, b / 16);
    GHC_ImageTypeRec type = {id(1), 20, 20, 0};
    GHC_SBit sbit = nullptr;
    GHC_Node node = nullptr;
    ASSERT_EQ(GHC_SBitCache_Lookup(sbits, &type, b, &sbit, &node), 0);  // held
    // The render of a at 20 pixels, for the size of its copy.
    ASSERT_EQ(GH_Load_Glyph(face, a, GH_LOAD_RENDER), 0);
    const std::vector<uint8_t> pixels(
        face->glyph->bitmap.buffer,
        face->glyph->bitmap.buffer + face->glyph->bitmap.rows * face->glyph->bitmap.pitch);
    mem.fail_size = pixels.size();
    EXPECT_EQ(GHC_SBitCache_Lookup(sbits, &type, a, &sbit, nullptr), 0x40);
    mem.fail_size = 0;
    // Trying again with memory available must bring the real pixels: the failed attempt may not
    // leave the glyph marked as loaded or as impossible to hold.
    ASSERT_EQ(GHC_SBitCache_Lookup(sbits, &type, a, &sbit, nullptr), 0);
    ASSERT_NE(sbit->buffer, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(sbit->buffer, sbit->buffer + pixels.size()), pixels);
    GHC_Node_Unref(node, manager);
    GHC_Manager_Done(manager);
    GH_Done_Library(lib);
}

// ---- Allocation failures

TEST(CacheMemoryTest, EveryFailingAllocationAnswersOutOfMemoryAndLeaksNothing) {
    // Each round fails the allocation n steps after the set-up and starts from a new Cache, whose
    // destructor checks for leaks. There is no upper bound here: the loop ends with the first
    // round that completes before reaching its failure.
    for (long n = 0;; ++n) {
        SCOPED_TRACE(n);
        // One face, two sizes and a small budget make the sequence 1, 2, 1 close and open faces
        // again, so failures also strike during eviction and reopening.
        Cache c({kSans, kMono}, 1, 2, 30000);
        GHC_CMapCache cmaps = nullptr;
        GHC_ImageCache images = nullptr;
        GHC_SBitCache sbits = nullptr;
        ASSERT_EQ(GHC_CMapCache_New(c.manager, &cmaps), 0);
        ASSERT_EQ(GHC_ImageCache_New(c.manager, &images), 0);
        ASSERT_EQ(GHC_SBitCache_New(c.manager, &sbits), 0);
        c.mem.fail_at = c.mem.allocations + n;
        int answered = 0;
        for (uintptr_t face : {1, 2, 1}) {
            for (uint32_t code : {0x61u, 0x57u, 0x263Au}) {
                // When this lookup fails for lack of memory it answers 0, and the two lookups
                // below then ask for glyph 0, which is still a valid request.
                const uint32_t gindex = GHC_CMapCache_Lookup(cmaps, id(face), 0, code);
                GHC_ImageTypeRec type = {id(face), 14, 14, 0};
                GH_Glyph glyph = nullptr;
                GHC_SBit sbit = nullptr;
                const GH_Error e1 = GHC_ImageCache_Lookup(images, &type, gindex, &glyph, nullptr);
                const GH_Error e2 = GHC_SBitCache_Lookup(sbits, &type, gindex, &sbit, nullptr);
                for (GH_Error e : {e1, e2}) {
                    EXPECT_TRUE(e == 0 || e == 0x40) << e;
                    answered += e == 0;
                }
                EXPECT_EQ(e1 == 0, glyph != nullptr);
                // Never a loaded sbit without its pixels.
                if (!e2 && sbit->width != 255 && sbit->height != 0) {
                    EXPECT_NE(sbit->buffer, nullptr);
                }
            }
        }
        c.nodes();
        // The failure point was not reached, so this round ran undisturbed and all its lookups
        // must have succeeded: 3 faces * 3 codes * 2 caches = 18.
        if (c.mem.allocations <= c.mem.fail_at) {
            EXPECT_EQ(answered, 18);
            break;
        }
    }
}

}  // namespace
