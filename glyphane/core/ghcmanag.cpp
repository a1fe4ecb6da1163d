// The glyph cache manager: most-recently-used lists, the face and size lists opened through
// the client's requester, cache registration and node release.
#include <cstring>

#include "core/ghcache.h"
#include "core/ghobjs.h"

// ---- Most-recently-used lists

void ghc_mrulist_init(GHC_MruList list, GHC_MruListClass clazz, uint32_t max_nodes, void* data,
                      GH_Memory memory) noexcept {
    list->num_nodes = 0;
    list->max_nodes = max_nodes;
    list->nodes = nullptr;
    list->data = data;
    // The class record is copied, so the list keeps working after the caller's record is gone.
    list->clazz = *clazz;
    list->memory = memory;
}

// The list is circular, with the newest node at list->nodes and the oldest at its prev link. A hit
// moves the node to the front, so even a plain find changes which node is recycled next.
GHC_MruNode ghc_mrulist_find(GHC_MruList list, void* key) noexcept {
    GHC_MruNode first = list->nodes;
    if (!first) return nullptr;
    GHC_MruNode node = first;
    do {
        if (list->clazz.node_compare(node, key)) {
            ghc_mru_move_front(&list->nodes, node);
            return node;
        }
        node = node->next;
    } while (node != first);
    return nullptr;
}

GH_Error ghc_mrulist_lookup(GHC_MruList list, void* key, GHC_MruNode* anode) noexcept {
    *anode = ghc_mrulist_find(list, key);
    return *anode ? 0 : GHC_MruList_New(list, key, anode);
}

// Makes a node for a key that the caller has already failed to find; duplicates are not checked
// here. In a full list the oldest node is reused, first through node_reset and, if that is absent
// or fails, by clearing the node and running node_init on it.
GH_Error GHC_MruList_New(GHC_MruList list, void* key, GHC_MruNode* anode) {
    if (!list || !anode) return GH_Err_Invalid_Argument;
    *anode = nullptr;
    GH_Memory memory = list->memory;
    GHC_MruNode node = nullptr;
    GH_Error error = 0;
    // A max_nodes of 0 means no limit. With max_nodes 4 and four nodes held, the fifth key takes
    // over the oldest node and no block is allocated.
    if (list->max_nodes > 0 && list->num_nodes >= list->max_nodes && list->nodes) {
        node = list->nodes->prev;
        if (list->clazz.node_reset) {
            ghc_mru_move_front(&list->nodes, node);
            if (list->clazz.node_reset(node, key, list->data) == 0) {
                *anode = node;
                return 0;
            }
        }
        ghc_mru_unlink(&list->nodes, node);
        list->num_nodes--;
        if (list->clazz.node_done) list->clazz.node_done(node, list->data);
        std::memset(static_cast<void*>(node), 0, list->clazz.node_size);
    } else {
        node = static_cast<GHC_MruNode>(
            gh_mem_alloc(memory, static_cast<ptrdiff_t>(list->clazz.node_size), &error));
        if (error) return error;
    }
    error = list->clazz.node_init(node, key, list->data);
    // node_done also runs on a node whose node_init failed, so an init callback has to leave
    // fields that node_done accepts. The face and size callbacks leave a null face or size for
    // this.
    if (error) {
        if (list->clazz.node_done) list->clazz.node_done(node, list->data);
        gh_mem_free(memory, node);
        return error;
    }
    ghc_mru_link_front(&list->nodes, node);
    list->num_nodes++;
    *anode = node;
    return 0;
}

void GHC_MruList_Remove(GHC_MruList list, GHC_MruNode node) {
    if (!list || !node) return;
    ghc_mru_unlink(&list->nodes, node);
    list->num_nodes--;
    if (list->clazz.node_done) list->clazz.node_done(node, list->data);
    gh_mem_free(list->memory, node);
}

void GHC_MruList_Reset(GHC_MruList list) {
    if (!list) return;
    while (list->nodes) GHC_MruList_Remove(list, list->nodes);
}

// A null selection matches every node. Matches at the head are removed first, because removing the
// head changes list->nodes, and the second loop needs a fixed node as its end mark.
void GHC_MruList_RemoveSelection(GHC_MruList list, GHC_MruNode_CompareFunc selection, void* key) {
    if (!list) return;
    while (list->nodes && (!selection || selection(list->nodes, key)))
        GHC_MruList_Remove(list, list->nodes);
    GHC_MruNode first = list->nodes;
    if (!first) return;
    // The first node stays (it did not match), so the walk ends when it comes round again.
    GHC_MruNode node = first->next;
    while (node != first) {
        // Read before the removal, which frees node.
        GHC_MruNode next = node->next;
        if (selection(node, key)) GHC_MruList_Remove(list, node);
        node = next;
    }
}

// ---- Scalers

bool ghc_scaler_equal(const GHC_ScalerRec& a, const GHC_ScalerRec& b) noexcept {
    return a.face_id == b.face_id && a.width == b.width && a.height == b.height &&
           (a.pixel != 0) == (b.pixel != 0) &&
           (a.pixel != 0 || (a.x_res == b.x_res && a.y_res == b.y_res));
}

// Scalers that ghc_scaler_equal calls equal must hash alike, so the resolution is left out for
// pixel scalers. For 12 by 16 the size part is 12 + 7 * 16 = 124; at 72 by 72 a scaler not in
// pixels adds 2376 ^ 4392 = 6240.
uint32_t ghc_scaler_hash(const GHC_ScalerRec& s) noexcept {
    uint32_t h = ghc_face_id_hash(s.face_id) + s.width + 7u * s.height;
    if (s.pixel == 0) h += (33u * s.x_res) ^ (61u * s.y_res);
    return h;
}

// ---- Face and size lists

namespace {

GHC_Manager manager_of(void* data) noexcept {
    return static_cast<GHC_Manager>(data);
}

// The key is the face ID itself passed as a pointer value, whereas the size list takes a pointer
// to a scaler record.
int face_node_compare(GHC_MruNode node, void* key) {
    return reinterpret_cast<GHC_FaceNodeRec*>(node)->face_id == static_cast<GHC_FaceID>(key);
}

int size_node_compare_faceid(GHC_MruNode node, void* key) {
    return reinterpret_cast<GHC_SizeNodeRec*>(node)->scaler.face_id == static_cast<GHC_FaceID>(key);
}

GH_Error face_node_init(GHC_MruNode node, void* key, void* data) {
    auto* fnode = reinterpret_cast<GHC_FaceNodeRec*>(node);
    GHC_Manager manager = manager_of(data);
    fnode->face_id = static_cast<GHC_FaceID>(key);
    GH_Error error = manager->request_face(fnode->face_id, manager->library, manager->request_data,
                                           &fnode->face);
    if (error) {
        // face_node_done runs next and closes any face that is not null, so whatever the requester
        // left here on failure is dropped.
        fnode->face = nullptr;
        return error;
    }
    // The face's sizes are only those of the size list.
    if (fnode->face && fnode->face->size) GH_Done_Size(fnode->face->size);
    return 0;
}

void face_node_done(GHC_MruNode node, void* data) {
    auto* fnode = reinterpret_cast<GHC_FaceNodeRec*>(node);
    GHC_Manager manager = manager_of(data);
    // The sizes have to go before the face. Destroying a face also destroys its sizes, so size
    // nodes left in the list would point to freed sizes and close them a second time.
    GHC_MruList_RemoveSelection(&manager->sizes, size_node_compare_faceid, fnode->face_id);
    if (fnode->face) GH_Done_Face(fnode->face);
    fnode->face = nullptr;
    fnode->face_id = nullptr;
}

// Goes through the face list, so the face is opened on demand and becomes the newest one. That
// lookup may evict another face together with its size nodes. On success the caller owns the new
// size.
GH_Error scaler_lookup_size(GHC_Manager manager, const GHC_ScalerRec& scaler,
                            GH_Size* asize) noexcept {
    *asize = nullptr;
    GH_Face face = nullptr;
    GH_Error error = GHC_Manager_LookupFace(manager, scaler.face_id, &face);
    if (error) return error;
    GH_Size size = nullptr;
    error = GH_New_Size(face, &size);
    if (error) return error;
    // The setters below take the face and not the size, so the new size must be the active one
    // before they run.
    GH_Activate_Size(size);
    if (scaler.pixel)
        error = GH_Set_Pixel_Sizes(face, scaler.width, scaler.height);
    else
        error =
            GH_Set_Char_Size(face, static_cast<GH_F26Dot6>(scaler.width),
                             static_cast<GH_F26Dot6>(scaler.height), scaler.x_res, scaler.y_res);
    if (error) {
        GH_Done_Size(size);
        return error;
    }
    *asize = size;
    return 0;
}

// The size is activated on a match so that one found in the list is current for its face, just
// like one newly made by scaler_lookup_size.
int size_node_compare(GHC_MruNode node, void* key) {
    auto* snode = reinterpret_cast<GHC_SizeNodeRec*>(node);
    if (!ghc_scaler_equal(snode->scaler, *static_cast<GHC_ScalerRec*>(key))) return 0;
    GH_Activate_Size(snode->size);
    return 1;
}

GH_Error size_node_init(GHC_MruNode node, void* key, void* data) {
    auto* snode = reinterpret_cast<GHC_SizeNodeRec*>(node);
    snode->scaler = *static_cast<GHC_ScalerRec*>(key);
    return scaler_lookup_size(manager_of(data), snode->scaler, &snode->size);
}

GH_Error size_node_reset(GHC_MruNode node, void* key, void* data) {
    auto* snode = reinterpret_cast<GHC_SizeNodeRec*>(node);
    if (snode->size) GH_Done_Size(snode->size);
    snode->size = nullptr;
    // The new scaler must be stored before the lookup. During a reset this node is still linked,
    // and the lookup may evict the oldest face, which removes the size nodes bearing that face ID.
    // With its old ID still in place, this node could be freed in the middle of its own reset.
    snode->scaler = *static_cast<GHC_ScalerRec*>(key);
    return scaler_lookup_size(manager_of(data), snode->scaler, &snode->size);
}

void size_node_done(GHC_MruNode node, void*) {
    auto* snode = reinterpret_cast<GHC_SizeNodeRec*>(node);
    if (snode->size) GH_Done_Size(snode->size);
    snode->size = nullptr;
}

// With no node_reset, a recycled face node passes through face_node_done and face_node_init, so
// the old face and its sizes are closed before the next face is requested.
const GHC_MruListClassRec ghc_face_list_class = {sizeof(GHC_FaceNodeRec), face_node_compare,
                                                 face_node_init, nullptr, face_node_done};
const GHC_MruListClassRec ghc_size_list_class = {sizeof(GHC_SizeNodeRec), size_node_compare,
                                                 size_node_init, size_node_reset, size_node_done};

}  // namespace

// ---- Manager

GH_Error GHC_Manager_New(GH_Library library, uint32_t max_faces, uint32_t max_sizes,
                         uint32_t max_bytes, GHC_Face_Requester requester, void* request_data,
                         GHC_Manager* amanager) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!amanager) return GH_Err_Invalid_Argument;
    GH_Memory memory = library->memory;
    GH_Error error = 0;
    auto* manager = static_cast<GHC_Manager>(
        gh_mem_alloc(memory, static_cast<ptrdiff_t>(sizeof(GHC_ManagerRec)), &error));
    if (error) return error;
    if (max_faces == 0) max_faces = 2;
    if (max_sizes == 0) max_sizes = 4;
    if (max_bytes == 0) max_bytes = 200000;
    manager->library = library;
    manager->memory = memory;
    manager->max_weight = max_bytes;
    manager->request_face = requester;
    manager->request_data = request_data;
    // Both lists get the manager as their data, which is how the node callbacks reach the
    // requester and the other list.
    ghc_mrulist_init(&manager->faces, &ghc_face_list_class, max_faces, manager, memory);
    ghc_mrulist_init(&manager->sizes, &ghc_size_list_class, max_sizes, manager, memory);
    *amanager = manager;
    return 0;
}

void GHC_Manager_Done(GHC_Manager manager) {
    if (!manager || !manager->library) return;
    GH_Memory memory = manager->memory;
    // Counts down without the unsigned index wrapping: three caches are visited as 2, 1, 0, and an
    // empty array not at all. The caches are closed while the size and face lists still stand.
    for (uint32_t i = manager->num_caches; i-- > 0;) {
        GHC_Cache cache = manager->caches[i];
        if (cache) {
            cache->clazz.cache_done(cache);
            gh_mem_free(memory, cache);
            manager->caches[i] = nullptr;
        }
    }
    manager->num_caches = 0;
    GHC_MruList_Reset(&manager->sizes);
    GHC_MruList_Reset(&manager->faces);
    manager->library = nullptr;
    manager->memory = nullptr;
    gh_mem_free(memory, manager);
}

// Registered caches and their nodes stay; only the open faces and sizes are dropped, and later
// lookups ask the requester for the faces again.
void GHC_Manager_Reset(GHC_Manager manager) {
    if (!manager) return;
    GHC_MruList_Reset(&manager->sizes);
    GHC_MruList_Reset(&manager->faces);
}

// The face still belongs to the manager, and a later lookup of another face may evict and close
// it.
GH_Error GHC_Manager_LookupFace(GHC_Manager manager, GHC_FaceID face_id, GH_Face* aface) {
    if (!aface) return GH_Err_Invalid_Argument;
    *aface = nullptr;
    if (!manager) return GH_Err_Invalid_Cache_Handle;
    GHC_MruNode node = nullptr;
    GH_Error error = ghc_mrulist_lookup(&manager->faces, face_id, &node);
    if (!error) *aface = reinterpret_cast<GHC_FaceNodeRec*>(node)->face;
    return error;
}

GH_Error GHC_Manager_LookupSize(GHC_Manager manager, GHC_Scaler scaler, GH_Size* asize) {
    if (!asize) return GH_Err_Invalid_Argument;
    *asize = nullptr;
    if (!manager) return GH_Err_Invalid_Cache_Handle;
    if (!scaler) return GH_Err_Invalid_Argument;
    GHC_MruNode node = nullptr;
    GH_Error error = ghc_mrulist_lookup(&manager->sizes, scaler, &node);
    if (!error) *asize = reinterpret_cast<GHC_SizeNodeRec*>(node)->size;
    return error;
}

GH_Error GHC_Manager_Lookup_Face(GHC_Manager manager, GHC_FaceID face_id, GH_Face* aface) {
    return GHC_Manager_LookupFace(manager, face_id, aface);
}

GH_Error GHC_Manager_Lookup_Size(GHC_Manager manager, GHC_Font font, GH_Face* aface,
                                 GH_Size* asize) {
    GH_Size size = nullptr;
    GH_Error error = GH_Err_Invalid_Argument;
    if (font) {
        // With pixel set to 1, the two zero resolutions play no part in the comparison or in
        // setting the size.
        GHC_ScalerRec scaler = {font->face_id, font->pix_width, font->pix_height, 1, 0, 0};
        error = GHC_Manager_LookupSize(manager, &scaler, &size);
    }
    if (aface) *aface = error ? nullptr : size->face;
    if (asize) *asize = error ? nullptr : size;
    return error;
}

void GHC_Manager_RemoveFaceID(GHC_Manager manager, GHC_FaceID face_id) {
    if (!manager) return;
    // Removing the face node also removes its size nodes through face_node_done. The caches keep
    // nodes of their own and are told one by one.
    GHC_MruList_RemoveSelection(&manager->faces, face_node_compare, face_id);
    for (uint32_t i = 0; i < manager->num_caches; ++i)
        ghc_cache_remove_faceid(manager->caches[i], face_id);
}

GH_Error GHC_Manager_RegisterCache(GHC_Manager manager, GHC_CacheClass clazz, GHC_Cache* acache) {
    if (acache) *acache = nullptr;
    if (!manager || !clazz || !acache) return GH_Err_Invalid_Argument;
    if (manager->num_caches >= GHC_MAX_CACHES) return GH_Err_Too_Many_Caches;
    GH_Memory memory = manager->memory;
    GH_Error error = 0;
    auto* cache = static_cast<GHC_Cache>(
        gh_mem_alloc(memory, static_cast<ptrdiff_t>(clazz->cache_size), &error));
    if (error) return error;
    cache->manager = manager;
    cache->memory = memory;
    cache->clazz = *clazz;
    cache->org_class = clazz;
    // The index names the slot the cache will get, but the slot is filled only after cache_init
    // succeeds, so a failure leaves caches and num_caches as they were.
    cache->index = manager->num_caches;
    error = clazz->cache_init(cache);
    if (error) {
        // cache_done therefore has to cope with a cache whose cache_init stopped halfway.
        clazz->cache_done(cache);
        gh_mem_free(memory, cache);
        return error;
    }
    manager->caches[manager->num_caches++] = cache;
    *acache = cache;
    return 0;
}

void GHC_Node_Unref(GHC_Node node, GHC_Manager manager) {
    // Never below zero: an extra release would otherwise leave the next holder's lock at zero
    // and its node open to eviction.
    if (node && manager && node->cache_index < manager->num_caches && node->ref_count > 0)
        node->ref_count--;
}
