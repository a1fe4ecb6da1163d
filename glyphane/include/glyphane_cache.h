/* glyphane: the glyph cache. A cache manager opens faces and sizes on demand from client face
 * identifiers and keeps character-to-glyph maps, glyph images and small bitmaps under a byte
 * budget. A manager and its caches are used by one thread at a time. */
#ifndef GLYPHANE_CACHE_H
#define GLYPHANE_CACHE_H

#include "glyphane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------------------------ */
/* Most-recently-used lists                                                                   */

typedef struct GHC_MruNodeRec_* GHC_MruNode;

/* Every list node begins with this record; the list is circular, first = most recent. */
typedef struct GHC_MruNodeRec_ {
    GHC_MruNode next;
    GHC_MruNode prev;
} GHC_MruNodeRec;

/* True (non-zero) when node matches key. */
typedef int (*GHC_MruNode_CompareFunc)(GHC_MruNode node, void* key);
typedef GH_Error (*GHC_MruNode_InitFunc)(GHC_MruNode node, void* key, void* data);
typedef GH_Error (*GHC_MruNode_ResetFunc)(GHC_MruNode node, void* key, void* data);
typedef void (*GHC_MruNode_DoneFunc)(GHC_MruNode node, void* data);

/* node_reset and node_done may be null. */
typedef struct GHC_MruListClassRec_ {
    size_t node_size;
    GHC_MruNode_CompareFunc node_compare;
    GHC_MruNode_InitFunc node_init;
    GHC_MruNode_ResetFunc node_reset;
    GHC_MruNode_DoneFunc node_done;
} GHC_MruListClassRec;
typedef const GHC_MruListClassRec* GHC_MruListClass;

typedef struct GHC_MruListRec_ {
    uint32_t num_nodes;
    uint32_t max_nodes; /* 0 = unlimited */
    GHC_MruNode nodes;  /* the most recently used node, null when empty */
    void* data;         /* handed to the class functions */
    GHC_MruListClassRec clazz;
    GH_Memory memory;
} GHC_MruListRec;
typedef GHC_MruListRec* GHC_MruList;

/* Makes a node for key at the front of list: recycles the least recently used one when the
 * list is full, else allocates one. *anode is null on an error. */
GLYPHANE_EXPORT GH_Error GHC_MruList_New(GHC_MruList list, void* key, GHC_MruNode* anode);
/* Unlinks node, calls node_done and frees it. */
GLYPHANE_EXPORT void GHC_MruList_Remove(GHC_MruList list, GHC_MruNode node);
/* Removes every node. */
GLYPHANE_EXPORT void GHC_MruList_Reset(GHC_MruList list);
/* Removes every node for which selection(node, key) is true; a null selection takes all. */
GLYPHANE_EXPORT void GHC_MruList_RemoveSelection(GHC_MruList list,
                                                 GHC_MruNode_CompareFunc selection, void* key);

/* ------------------------------------------------------------------------------------------ */
/* Manager, faces and sizes                                                                   */

/* Opaque client identifier of a face; only compared and hashed. */
typedef struct GHC_FaceIDRec_* GHC_FaceID;

/* Opens the face of face_id (typically with GH_New_Face) into *aface. */
typedef GH_Error (*GHC_Face_Requester)(GHC_FaceID face_id, GH_Library library, void* request_data,
                                       GH_Face* aface);

/* A size request: pixel sizes when pixel is non-zero, else 26.6 character sizes at the
 * resolutions x_res and y_res. */
typedef struct GHC_ScalerRec_ {
    GHC_FaceID face_id;
    uint32_t width;
    uint32_t height;
    int32_t pixel;
    uint32_t x_res;
    uint32_t y_res;
} GHC_ScalerRec;
typedef GHC_ScalerRec* GHC_Scaler;

/* Legacy size request in pixels. */
typedef struct GHC_FontRec_ {
    GHC_FaceID face_id;
    uint16_t pix_width;
    uint16_t pix_height;
} GHC_FontRec;
typedef GHC_FontRec* GHC_Font;

typedef struct GHC_NodeRec_* GHC_Node;
typedef struct GHC_CacheRec_* GHC_Cache;
typedef struct GHC_ManagerRec_* GHC_Manager;

#define GHC_MAX_CACHES 16

typedef struct GHC_ManagerRec_ {
    GH_Library library;
    GH_Memory memory;
    GHC_Node nodes_list; /* global circular list of cache nodes, most recently used first */
    size_t max_weight;   /* byte budget */
    size_t cur_weight;
    uint32_t num_nodes;
    GHC_Cache caches[GHC_MAX_CACHES];
    uint32_t num_caches;
    GHC_MruListRec faces;
    GHC_MruListRec sizes;
    void* request_data;
    GHC_Face_Requester request_face;
} GHC_ManagerRec;

typedef struct GHC_FaceNodeRec_ {
    GHC_MruNodeRec node;
    GHC_FaceID face_id;
    GH_Face face;
} GHC_FaceNodeRec;

typedef struct GHC_SizeNodeRec_ {
    GHC_MruNodeRec node;
    GH_Size size;
    GHC_ScalerRec scaler;
} GHC_SizeNodeRec;

/* A manager keeping at most max_faces faces (0: 2), max_sizes sizes (0: 4) and cache nodes of
 * max_bytes bytes (0: 200000). Faces are opened by requester with request_data. */
GLYPHANE_EXPORT GH_Error GHC_Manager_New(GH_Library library, uint32_t max_faces, uint32_t max_sizes,
                                         uint32_t max_bytes, GHC_Face_Requester requester,
                                         void* request_data, GHC_Manager* amanager);
/* Destroys the caches, sizes, faces and the manager. */
GLYPHANE_EXPORT void GHC_Manager_Done(GHC_Manager manager);
/* Closes every size and face; cached nodes are kept. */
GLYPHANE_EXPORT void GHC_Manager_Reset(GHC_Manager manager);
/* The face of face_id, opened on demand; valid until the next lookup. */
GLYPHANE_EXPORT GH_Error GHC_Manager_LookupFace(GHC_Manager manager, GHC_FaceID face_id,
                                                GH_Face* aface);
/* The size of scaler, made the active size of its face; valid until the next lookup. */
GLYPHANE_EXPORT GH_Error GHC_Manager_LookupSize(GHC_Manager manager, GHC_Scaler scaler,
                                                GH_Size* asize);
/* Closes the face of face_id and drops every cached node of it. */
GLYPHANE_EXPORT void GHC_Manager_RemoveFaceID(GHC_Manager manager, GHC_FaceID face_id);
/* Destroys up to count unlocked nodes, least recently used first; returns how many. */
GLYPHANE_EXPORT uint32_t GHC_Manager_FlushN(GHC_Manager manager, uint32_t count);
/* Releases a node obtained through a lookup's node output. */
GLYPHANE_EXPORT void GHC_Node_Unref(GHC_Node node, GHC_Manager manager);

/* Legacy forms: the first as GHC_Manager_LookupFace; the second looks up a pixel size and
 * gives its face and size (both null on an error; either output may be null). */
GLYPHANE_EXPORT GH_Error GHC_Manager_Lookup_Face(GHC_Manager manager, GHC_FaceID face_id,
                                                 GH_Face* aface);
GLYPHANE_EXPORT GH_Error GHC_Manager_Lookup_Size(GHC_Manager manager, GHC_Font font, GH_Face* aface,
                                                 GH_Size* asize);

/* ------------------------------------------------------------------------------------------ */
/* Cache nodes and cache classes                                                              */

/* First member of every cache node. */
typedef struct GHC_NodeRec_ {
    GHC_MruNodeRec mru; /* the manager's global list */
    GHC_Node link;      /* next node of the same hash bucket */
    uint32_t hash;
    uint16_t cache_index;
    int16_t ref_count; /* client locks; a locked node is never evicted */
} GHC_NodeRec;

typedef GH_Error (*GHC_Node_NewFunc)(GHC_Node* anode, void* query, GHC_Cache cache);
typedef size_t (*GHC_Node_WeightFunc)(GHC_Node node, GHC_Cache cache);
/* True when node answers query; *list_changed is set when the call destroyed nodes. */
typedef int (*GHC_Node_CompareFunc)(GHC_Node node, void* query, GHC_Cache cache, int* list_changed);
typedef void (*GHC_Node_FreeFunc)(GHC_Node node, GHC_Cache cache);
typedef GH_Error (*GHC_Cache_InitFunc)(GHC_Cache cache);
typedef void (*GHC_Cache_DoneFunc)(GHC_Cache cache);

typedef struct GHC_CacheClassRec_ {
    GHC_Node_NewFunc node_new;
    GHC_Node_WeightFunc node_weight;
    GHC_Node_CompareFunc node_compare;
    GHC_Node_CompareFunc node_remove_faceid; /* query is the GHC_FaceID */
    GHC_Node_FreeFunc node_free;
    size_t cache_size;
    GHC_Cache_InitFunc cache_init;
    GHC_Cache_DoneFunc cache_done;
} GHC_CacheClassRec;
typedef const GHC_CacheClassRec* GHC_CacheClass;

/* A cache: a linear hash table of mask + p + 1 buckets in use. */
typedef struct GHC_CacheRec_ {
    uint32_t p;    /* next bucket to split */
    uint32_t mask; /* 2^k - 1 */
    int32_t slack; /* nodes that fit before the table grows; negative: grow */
    GHC_Node* buckets;
    GHC_CacheClassRec clazz;
    GHC_Manager manager;
    GH_Memory memory;
    uint32_t index; /* position in the manager's cache array */
    GHC_CacheClass org_class;
} GHC_CacheRec;

/* Registers a cache of clazz (at most 16 per manager). */
GLYPHANE_EXPORT GH_Error GHC_Manager_RegisterCache(GHC_Manager manager, GHC_CacheClass clazz,
                                                   GHC_Cache* acache);
/* Makes a node for query with node_new (flushing old nodes and retrying while it runs out of
 * memory) and inserts it with hash into cache. */
GLYPHANE_EXPORT GH_Error GHC_Cache_NewNode(GHC_Cache cache, uint32_t hash, void* query,
                                           GHC_Node* anode);

/* ------------------------------------------------------------------------------------------ */
/* Charmap, image and small-bitmap caches                                                     */

typedef GHC_Cache GHC_CMapCache;
typedef GHC_Cache GHC_ImageCache;
typedef GHC_Cache GHC_SBitCache;

/* A glyph image request: pixel sizes and load flags. */
typedef struct GHC_ImageTypeRec_ {
    GHC_FaceID face_id;
    int32_t width;
    int32_t height;
    int32_t flags;
} GHC_ImageTypeRec;
typedef GHC_ImageTypeRec* GHC_ImageType;

/* Legacy image request: a font and image type bits. Lookups taking a GHC_ImageType also read
 * this record when the width word is 0x10000 or more (pix_width in its low half, pix_height in
 * its high half, the next word as load flags). */
typedef struct GHC_OldImageDescRec_ {
    GHC_FontRec font;
    uint32_t image_type;
} GHC_OldImageDescRec;
typedef GHC_OldImageDescRec* GHC_OldImageDesc;

/* A small bitmap. width 255 with a null buffer: not loaded or not representable. */
typedef struct GHC_SBitRec_ {
    uint8_t width;
    uint8_t height;
    int8_t left;
    int8_t top;
    uint8_t format; /* GH_Pixel_Mode */
    uint8_t max_grays;
    int16_t pitch;
    int8_t xadvance;
    int8_t yadvance;
    uint8_t* buffer; /* |pitch| * height bytes */
} GHC_SBitRec;
typedef GHC_SBitRec* GHC_SBit;

GLYPHANE_EXPORT GH_Error GHC_CMapCache_New(GHC_Manager manager, GHC_CMapCache* acache);
/* The glyph index of char_code in charmap cmap_index of the face (a negative index: the face's
 * selected charmap, cached as charmap 0); 0 on any failure and for an index above 15. */
GLYPHANE_EXPORT uint32_t GHC_CMapCache_Lookup(GHC_CMapCache cache, GHC_FaceID face_id,
                                              int32_t cmap_index, uint32_t char_code);

/* Glyph lookups: the glyph or small bitmap belongs to the cache and stays valid until the next
 * cache call, or, when anode is given, until GHC_Node_Unref of *anode. */
GLYPHANE_EXPORT GH_Error GHC_ImageCache_New(GHC_Manager manager, GHC_ImageCache* acache);
GLYPHANE_EXPORT GH_Error GHC_ImageCache_Lookup(GHC_ImageCache cache, GHC_ImageType type,
                                               uint32_t gindex, GH_Glyph* aglyph, GHC_Node* anode);
GLYPHANE_EXPORT GH_Error GHC_ImageCache_LookupScaler(GHC_ImageCache cache, GHC_Scaler scaler,
                                                     uint32_t load_flags, uint32_t gindex,
                                                     GH_Glyph* aglyph, GHC_Node* anode);
GLYPHANE_EXPORT GH_Error GHC_SBitCache_New(GHC_Manager manager, GHC_SBitCache* acache);
GLYPHANE_EXPORT GH_Error GHC_SBitCache_Lookup(GHC_SBitCache cache, GHC_ImageType type,
                                              uint32_t gindex, GHC_SBit* asbit, GHC_Node* anode);
GLYPHANE_EXPORT GH_Error GHC_SBitCache_LookupScaler(GHC_SBitCache cache, GHC_Scaler scaler,
                                                    uint32_t load_flags, uint32_t gindex,
                                                    GHC_SBit* asbit, GHC_Node* anode);

/* Legacy forms. */
GLYPHANE_EXPORT GH_Error GHC_Image_Cache_New(GHC_Manager manager, GHC_ImageCache* acache);
GLYPHANE_EXPORT GH_Error GHC_SBit_Cache_New(GHC_Manager manager, GHC_SBitCache* acache);
GLYPHANE_EXPORT GH_Error GHC_Image_Cache_Lookup(GHC_ImageCache cache, GHC_OldImageDesc desc,
                                                uint32_t gindex, GH_Glyph* aglyph);
GLYPHANE_EXPORT GH_Error GHC_SBit_Cache_Lookup(GHC_SBitCache cache, GHC_OldImageDesc desc,
                                               uint32_t gindex, GHC_SBit* asbit);

#ifdef __cplusplus
}
#endif

#endif /* GLYPHANE_CACHE_H */
