// The charmap cache: glyph indices of (face, charmap, character code) in blocks of 128 codes,
// filled from the face's charmap on first demand.
#include "core/ghcache.h"
#include "core/ghobjs.h"

namespace {

constexpr uint32_t kBlock = 128;
constexpr uint16_t kUnknown = 0xFFFF;
constexpr int32_t kMaxCharmapIndex = 15;  // only the first 16 charmaps can be selected

struct CMapNode {
    GHC_NodeRec node;
    GHC_FaceID face_id;
    uint32_t cmap_index;
    uint32_t first;  // first code of the block, a multiple of 128
    uint16_t indices[kBlock];
};

struct CMapQuery {
    GHC_FaceID face_id;
    uint32_t cmap_index;
    uint32_t char_code;
};

GH_Error cmap_node_new(GHC_Node* anode, void* query, GHC_Cache cache) {
    *anode = nullptr;
    const auto* q = static_cast<const CMapQuery*>(query);
    GH_Error error = 0;
    auto* node = static_cast<CMapNode*>(gh_mem_qalloc(cache->memory, sizeof(CMapNode), &error));
    if (error) return error;
    node->node = GHC_NodeRec{};
    node->face_id = q->face_id;
    node->cmap_index = q->cmap_index;
    node->first = q->char_code - q->char_code % kBlock;
    for (uint16_t& index : node->indices) index = kUnknown;
    *anode = &node->node;
    return 0;
}

// The whole record: weighing the header alone would let charmap nodes outgrow the budget.
size_t cmap_node_weight(GHC_Node, GHC_Cache) {
    return sizeof(CMapNode);
}

int cmap_node_compare(GHC_Node node, void* query, GHC_Cache, int* list_changed) {
    *list_changed = 0;
    const auto* n = reinterpret_cast<CMapNode*>(node);
    const auto* q = static_cast<const CMapQuery*>(query);
    return n->face_id == q->face_id && n->cmap_index == q->cmap_index &&
           q->char_code - n->first < kBlock;
}

int cmap_node_remove_faceid(GHC_Node node, void* face_id, GHC_Cache, int* list_changed) {
    *list_changed = 0;
    return reinterpret_cast<CMapNode*>(node)->face_id == static_cast<GHC_FaceID>(face_id);
}

void cmap_node_free(GHC_Node node, GHC_Cache cache) {
    gh_mem_free(cache->memory, node);
}

const GHC_CacheClassRec ghc_cmap_cache_class = {
    cmap_node_new,  cmap_node_weight,     cmap_node_compare, cmap_node_remove_faceid,
    cmap_node_free, sizeof(GHC_CacheRec), ghc_cache_init,    ghc_cache_done};

uint32_t char_index(GH_Face face, uint32_t cmap_index, bool may_switch, uint32_t code) noexcept {
    if (cmap_index >= static_cast<uint32_t>(face->num_charmaps)) return 0;
    GH_Charmap wanted = face->charmaps[cmap_index];
    GH_Charmap current = face->charmap;
    if (current == wanted || !may_switch) return GH_Get_Char_Index(face, code);
    if (GH_Set_Charmap(face, wanted)) return GH_Get_Char_Index(face, code);
    const uint32_t gindex = GH_Get_Char_Index(face, code);
    face->charmap = current;  // also when no charmap was selected before
    return gindex;
}

}  // namespace

GH_Error GHC_CMapCache_New(GHC_Manager manager, GHC_CMapCache* acache) {
    return GHC_Manager_RegisterCache(manager, &ghc_cmap_cache_class, acache);
}

uint32_t GHC_CMapCache_Lookup(GHC_CMapCache cache, GHC_FaceID face_id, int32_t cmap_index,
                              uint32_t char_code) {
    if (!cache) return 0;
    // An index above 15 is no charmap of the face. (An older form passed a descriptor's
    // address as face_id here; it is not honoured, so face_id is never read through.)
    if (cmap_index > kMaxCharmapIndex) return 0;
    const bool may_switch = cmap_index >= 0;
    CMapQuery query = {face_id, may_switch ? static_cast<uint32_t>(cmap_index) : 0u, char_code};
    const uint32_t hash = ghc_face_id_hash(face_id) + 211u * query.cmap_index + char_code / kBlock;
    GHC_Node found = nullptr;
    if (ghc_cache_lookup(cache, hash, &query, &found)) return 0;
    auto* node = reinterpret_cast<CMapNode*>(found);
    const uint32_t slot = char_code - node->first;
    if (slot >= kBlock) return 0;
    if (node->indices[slot] != kUnknown) return node->indices[slot];
    GH_Face face = nullptr;
    if (GHC_Manager_LookupFace(cache->manager, node->face_id, &face) || !face) return 0;
    const uint32_t gindex = char_index(face, node->cmap_index, may_switch, char_code);
    node->indices[slot] = static_cast<uint16_t>(gindex);
    return gindex;
}
