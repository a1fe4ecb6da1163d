// The glyph caches: glyph images (a GH_Glyph per node) and small bitmaps (blocks of 16 compact
// bitmaps per node), grouped by family, one per distinct (scaler, load flags).
#include <cstring>

#include "core/ghcache.h"
#include "core/ghobjs.h"

namespace {

// Turns a request for a glyph at some size and load flags into a cached node, loading the glyph on
// a miss. A lookup finds or creates the Family for its scaler and flags, then has ghc_cache_lookup
// search for a node of that family through the callbacks in the class tables. Nodes and running
// lookups each hold one count in num_nodes and give it back once, and the family is removed when
// that reaches zero. An image node is complete when built, while a small-bitmap node is filled
// glyph by glyph as lookups ask for them.
constexpr uint32_t kSBitBlock = 16;
constexpr uint8_t kNotLoaded = 255;  // sbit width marking a glyph not loaded

// The key of a family: family_compare tests both fields and gcache_lookup hashes both.
struct BasicAttrs {
    GHC_ScalerRec scaler;
    uint32_t load_flags;
};

using GCache = GHC_GCacheRec;
struct Family;

using FamilyGetCountFunc = uint32_t (*)(Family* family, GHC_Manager manager);
using FamilyLoadGlyphFunc = GH_Error (*)(Family* family, uint32_t gindex, GCache* cache,
                                         GH_Glyph* aglyph);
using FamilyLoadBitmapFunc = GH_Error (*)(Family* family, uint32_t gindex, GHC_Manager manager,
                                          GH_Face* aface);

// Each cache kind fills in just the loaders its own node functions call and leaves the others
// null, so a new caller of one of these has to check which table it runs with.
struct FamilyClass {
    GHC_MruListClassRec clazz;
    FamilyGetCountFunc family_get_count;
    FamilyLoadGlyphFunc family_load_glyph;
    FamilyLoadBitmapFunc family_load_bitmap;
};

// node comes first because the list hands back GHC_MruNode pointers that are cast to Family.
struct Family {
    GHC_MruNodeRec node;
    uint32_t num_nodes;  // nodes and lookups using it
    GCache* cache;
    const FamilyClass* clazz;
    BasicAttrs attrs;
};

// clazz comes first because registration takes a pointer to it, and family_init and gcache_init
// cast org_class back to GCacheClass to reach family_class.
struct GCacheClass {
    GHC_CacheClassRec clazz;
    const FamilyClass* family_class;
};

// The common head of both node kinds. node has to stay first here, and gnode first in INode and
// SNode, since the callbacks cast a GHC_Node straight to these types.
struct GNode {
    GHC_NodeRec node;
    Family* family;
    uint32_t gindex;  // small bitmaps: the first glyph of the block
};

struct INode {
    GNode gnode;
    GH_Glyph glyph;
};

// count is below 16 for the last block of a face whose glyph number is not a multiple of 16;
// entries from count on are not used.
struct SNode {
    GNode gnode;
    uint32_t count;
    GHC_SBitRec sbits[kSBitBlock];
};

// Passed through ghc_cache_lookup as the untyped query. gcache_lookup sets family before the node
// callbacks see it.
struct GQuery {
    BasicAttrs attrs;
    Family* family;
    uint32_t gindex;
};

GCache* gcache_of(GHC_Cache cache) noexcept {
    return reinterpret_cast<GCache*>(cache);
}

// ---- Families

int family_compare(GHC_MruNode node, void* key) {
    const auto* family = reinterpret_cast<Family*>(node);
    const auto* attrs = static_cast<const BasicAttrs*>(key);
    return ghc_scaler_equal(family->attrs.scaler, attrs->scaler) &&
           family->attrs.load_flags == attrs->load_flags;
}

// Starts the count at zero; gcache_lookup takes the first count right after the list lookup
// returns.
GH_Error family_init(GHC_MruNode node, void* key, void* data) {
    auto* family = reinterpret_cast<Family*>(node);
    auto* cache = static_cast<GCache*>(data);
    family->clazz = reinterpret_cast<const GCacheClass*>(cache->cache.org_class)->family_class;
    family->num_nodes = 0;
    family->cache = cache;
    family->attrs = *static_cast<const BasicAttrs*>(key);
    return 0;
}

// When this drops the last count the family leaves the list, so the caller must not use the
// pointer afterwards.
void family_release(Family* family) noexcept {
    if (--family->num_nodes == 0) GHC_MruList_Remove(&family->cache->families, &family->node);
}

// A glyph node lets go of its family once.
void gnode_release_family(GNode* gnode) noexcept {
    // The family is already null when gnode_compare_faceid released it earlier; the later node
    // free then leaves the count alone.
    if (gnode->family) family_release(gnode->family);
    gnode->family = nullptr;
}

GH_Error family_load_glyph(Family* family, uint32_t gindex, GCache* cache, GH_Glyph* aglyph) {
    GH_Size size = nullptr;
    GH_Error error = GHC_Manager_LookupSize(cache->cache.manager, &family->attrs.scaler, &size);
    if (error) return error;
    GH_Face face = size->face;
    error = GH_Load_Glyph(face, gindex, family->attrs.load_flags);
    if (error) return error;
    const GH_Glyph_Format format = face->glyph->format;
    // Other formats are refused, as inode_weight can measure only outlines and bitmaps.
    if (format != GH_GLYPH_FORMAT_OUTLINE && format != GH_GLYPH_FORMAT_BITMAP)
        return GH_Err_Invalid_Argument;
    return GH_Get_Glyph(face->glyph, aglyph);
}

// Answers 0 both for a face that cannot be looked up and for one without glyphs; snode_new turns
// either into an argument error.
uint32_t family_get_count(Family* family, GHC_Manager manager) {
    GH_Face face = nullptr;
    if (GHC_Manager_LookupFace(manager, family->attrs.scaler.face_id, &face) || !face) return 0;
    return face->num_glyphs > 0 ? static_cast<uint32_t>(face->num_glyphs) : 0;
}

GH_Error family_load_bitmap(Family* family, uint32_t gindex, GHC_Manager manager, GH_Face* aface) {
    *aface = nullptr;
    GH_Size size = nullptr;
    GH_Error error = GHC_Manager_LookupSize(manager, &family->attrs.scaler, &size);
    if (error) return error;
    // Rendering is forced whatever flags the family has, because snode_load accepts only bitmaps.
    error = GH_Load_Glyph(size->face, gindex, family->attrs.load_flags | GH_LOAD_RENDER);
    if (!error) *aface = size->face;
    return error;
}

const FamilyClass ghc_basic_image_family_class = {
    {sizeof(Family), family_compare, family_init, nullptr, nullptr},
    nullptr,
    family_load_glyph,
    nullptr};
const FamilyClass ghc_basic_sbit_family_class = {
    {sizeof(Family), family_compare, family_init, nullptr, nullptr},
    family_get_count,
    nullptr,
    family_load_bitmap};

// The node store is set up first; if that fails, the family list is left untouched.
GH_Error gcache_init(GHC_Cache cache) {
    GH_Error error = ghc_cache_init(cache);
    if (error) return error;
    GCache* gcache = gcache_of(cache);
    ghc_mrulist_init(&gcache->families,
                     &reinterpret_cast<const GCacheClass*>(cache->org_class)->family_class->clazz,
                     0, gcache, cache->memory);
    return 0;
}

void gcache_done(GHC_Cache cache) {
    // Nodes go before families: freeing a node releases its family through the families list,
    // which therefore has to be still intact.
    ghc_cache_done(cache);
    GHC_MruList_Reset(&gcache_of(cache)->families);
}

int gnode_compare(GHC_Node node, void* query, GHC_Cache, int* list_changed) {
    *list_changed = 0;
    const auto* gnode = reinterpret_cast<GNode*>(node);
    const auto* q = static_cast<const GQuery*>(query);
    // Comparing family pointers is enough, because gcache_lookup finds the family by its
    // attributes and so equal attributes lead to the same Family.
    return gnode->family == q->family && gnode->gindex == q->gindex;
}

// Not a pure test: on a match it also releases the family. ghc_cache_remove_faceid frees each node
// for which this answers 1.
int gnode_compare_faceid(GHC_Node node, void* face_id, GHC_Cache, int* list_changed) {
    *list_changed = 0;
    auto* gnode = reinterpret_cast<GNode*>(node);
    if (!gnode->family || gnode->family->attrs.scaler.face_id != static_cast<GHC_FaceID>(face_id))
        return 0;
    gnode_release_family(gnode);
    return 1;
}

// ---- Image nodes

void inode_free(GHC_Node node, GHC_Cache cache) {
    auto* inode = reinterpret_cast<INode*>(node);
    // The glyph can be null here, as inode_new also calls this after a failed load.
    if (inode->glyph) GH_Done_Glyph(inode->glyph);
    inode->glyph = nullptr;
    inode->gnode.gindex = 0;
    gnode_release_family(&inode->gnode);
    gh_mem_free(cache->memory, inode);
}

GH_Error inode_new(GHC_Node* anode, void* query, GHC_Cache cache) {
    *anode = nullptr;
    auto* q = static_cast<GQuery*>(query);
    GH_Error error = 0;
    auto* inode = static_cast<INode*>(gh_mem_alloc(cache->memory, sizeof(INode), &error));
    if (error) return error;
    inode->gnode.family = q->family;
    // Counted before the load, so that inode_free on the error path has a count to give back.
    q->family->num_nodes++;
    inode->gnode.gindex = q->gindex;
    error =
        q->family->clazz->family_load_glyph(q->family, q->gindex, gcache_of(cache), &inode->glyph);
    if (error) {
        inode_free(&inode->gnode.node, cache);
        return error;
    }
    *anode = &inode->gnode.node;
    return 0;
}

// Adds the glyph's own data to the record size. A bitmap of 10 rows with pitch -4 adds 40 bytes
// plus its glyph record; an outline adds a vector and one byte per point and two bytes per
// contour.
size_t inode_weight(GHC_Node node, GHC_Cache) {
    const auto* inode = reinterpret_cast<INode*>(node);
    size_t weight = sizeof(INode);
    GH_Glyph glyph = inode->glyph;
    if (!glyph) return weight;
    if (glyph->format == GH_GLYPH_FORMAT_BITMAP) {
        const GH_Bitmap& b = reinterpret_cast<GH_BitmapGlyph>(glyph)->bitmap;
        // Widened to 64 bits before negating, since the lowest int has no positive counterpart.
        const size_t pitch =
            static_cast<size_t>(b.pitch < 0 ? -static_cast<int64_t>(b.pitch) : b.pitch);
        weight += static_cast<size_t>(b.rows > 0 ? b.rows : 0) * pitch + sizeof(GH_BitmapGlyphRec);
    } else if (glyph->format == GH_GLYPH_FORMAT_OUTLINE) {
        const GH_Outline& o = reinterpret_cast<GH_OutlineGlyph>(glyph)->outline;
        weight += static_cast<size_t>(o.n_points > 0 ? o.n_points : 0) * (sizeof(GH_Vector) + 1) +
                  2 * static_cast<size_t>(o.n_contours > 0 ? o.n_contours : 0) +
                  sizeof(GH_OutlineGlyphRec);
    }
    return weight;
}

// ---- Small-bitmap nodes

size_t sbit_bytes(const GHC_SBitRec& sbit) noexcept {
    // A negative pitch counts by its size: pitch -3 and height 12 give 36 bytes. With the limits
    // in snode_load the largest result is 128 * 255 = 32640.
    return static_cast<size_t>(sbit.pitch < 0 ? -sbit.pitch : sbit.pitch) * sbit.height;
}

// The mark is width 255 together with a null buffer; sbit_loaded needs both, so a real bitmap 255
// pixels wide that has pixels is not mistaken for it.
void sbit_mark_not_loaded(GHC_SBitRec* sbit) noexcept {
    sbit->width = kNotLoaded;
    sbit->height = 0;
    sbit->buffer = nullptr;
}

bool fits_i8(int64_t v) noexcept {
    return v >= -128 && v <= 127;
}

// Loads glyph gindex of the block into its sbit. A glyph that cannot be loaded or does not
// fit the compact record is marked not loaded with result 0; a failed pixel copy is marked so
// too, and answers the allocation error.
GH_Error snode_load(SNode* snode, GHC_Manager manager, uint32_t gindex, size_t* asize) {
    if (asize) *asize = 0;
    // The subtraction is unsigned, so an index before the block wraps to a huge value and fails
    // the same test. In a block starting at 32, glyph 35 gives 3 and glyph 31 gives 0xFFFFFFFF.
    const uint32_t i = gindex - snode->gnode.gindex;
    if (i >= snode->count) return GH_Err_Invalid_Argument;
    GHC_SBitRec* sbit = &snode->sbits[i];
    // Nothing is lost here: both callers come only with an sbit that is not loaded, whose buffer
    // is null.
    sbit->buffer = nullptr;
    Family* family = snode->gnode.family;
    GH_Face face = nullptr;
    GH_Error error = family->clazz->family_load_bitmap(family, gindex, manager, &face);
    // A glyph that fails to load still answers 0, so the block stays usable for its other glyphs
    // and the caller receives the marked record.
    if (error || !face || face->glyph->format != GH_GLYPH_FORMAT_BITMAP) {
        sbit_mark_not_loaded(sbit);
        return 0;
    }
    GH_GlyphSlot slot = face->glyph;
    const GH_Bitmap& b = slot->bitmap;
    // Rounds 64ths to whole units, halves upward: 90 gives 1, 96 gives 2 and -90 gives -1. The
    // 64-bit sum cannot overflow when 32 is added.
    const int64_t xadvance = (static_cast<int64_t>(slot->advance.x) + 32) >> 6;
    const int64_t yadvance = (static_cast<int64_t>(slot->advance.y) + 32) >> 6;
    // Every value is tested before it is narrowed below; a cast without the test would silently
    // store a different size or offset.
    if (b.rows < 0 || b.rows > 255 || b.width < 0 || b.width > 255 || !fits_i8(b.pitch) ||
        !fits_i8(slot->bitmap_left) || !fits_i8(slot->bitmap_top) || !fits_i8(xadvance) ||
        !fits_i8(yadvance)) {
        sbit_mark_not_loaded(sbit);
        return 0;
    }
    sbit->width = static_cast<uint8_t>(b.width);
    sbit->height = static_cast<uint8_t>(b.rows);
    sbit->pitch = static_cast<int16_t>(b.pitch);
    sbit->left = static_cast<int8_t>(slot->bitmap_left);
    sbit->top = static_cast<int8_t>(slot->bitmap_top);
    sbit->xadvance = static_cast<int8_t>(xadvance);
    sbit->yadvance = static_cast<int8_t>(yadvance);
    sbit->format = b.pixel_mode;
    // Stored as the highest level instead of the number of levels, so 256 levels become 255 and
    // fit a byte.
    sbit->max_grays = static_cast<uint8_t>(b.num_grays - 1);
    const size_t bytes = sbit_bytes(*sbit);
    // An empty bitmap, such as that of a blank glyph, keeps a null buffer and still counts as a
    // success.
    if (bytes > 0) {
        sbit->buffer = static_cast<uint8_t*>(
            gh_mem_alloc(manager->memory, static_cast<ptrdiff_t>(bytes), &error));
        // Marking the record again leaves it as it was before the call, so ghc_flush_and_retry can
        // run the load once more.
        if (error) {
            sbit_mark_not_loaded(sbit);
            return error;
        }
        std::memcpy(sbit->buffer, b.buffer, bytes);
    }
    // Reported only after a complete load; on the other paths the size stays 0, so snode_compare
    // adds no weight.
    if (asize) *asize = bytes;
    return 0;
}

bool sbit_loaded(const GHC_SBitRec& sbit) noexcept {
    return !(sbit.width == kNotLoaded && !sbit.buffer);
}

void snode_free(GHC_Node node, GHC_Cache cache) {
    auto* snode = reinterpret_cast<SNode*>(node);
    // Entries that were not loaded have a null buffer, so the loop needs no test of its own.
    for (uint32_t i = 0; i < snode->count; ++i) gh_free_ptr(cache->memory, snode->sbits[i].buffer);
    snode->gnode.gindex = 0;
    gnode_release_family(&snode->gnode);
    gh_mem_free(cache->memory, snode);
}

GH_Error snode_new(GHC_Node* anode, void* query, GHC_Cache cache) {
    *anode = nullptr;
    auto* q = static_cast<GQuery*>(query);
    Family* family = q->family;
    GHC_Manager manager = cache->manager;
    const uint32_t total = family->clazz->family_get_count(family, manager);
    // Also keeps total - start below from wrapping, since start is never above gindex.
    if (total == 0 || q->gindex >= total) return GH_Err_Invalid_Argument;
    GH_Error error = 0;
    auto* snode = static_cast<SNode*>(gh_mem_alloc(cache->memory, sizeof(SNode), &error));
    if (error) return error;
    // With 100 glyphs, glyph 98 gives start 96 and count 4; glyph 35 gives start 32 and count 16.
    const uint32_t start = q->gindex - q->gindex % kSBitBlock;
    snode->gnode.family = family;
    family->num_nodes++;
    snode->gnode.gindex = start;
    snode->count = total - start < kSBitBlock ? total - start : kSBitBlock;
    // The whole block is marked, but only the requested glyph is loaded next. snode_compare loads
    // the others when they are first looked up.
    for (GHC_SBitRec& sbit : snode->sbits) sbit.width = kNotLoaded;
    // No size is asked for, because GHC_Cache_NewNode weighs the finished node through
    // snode_weight.
    error = snode_load(snode, manager, q->gindex, nullptr);
    if (error) {
        snode_free(&snode->gnode.node, cache);
        return error;
    }
    *anode = &snode->gnode.node;
    return 0;
}

// Compares and, for a glyph of this block that is not loaded yet, loads it on the spot. A glyph
// that could not be loaded earlier is tried again on each lookup.
int snode_compare(GHC_Node node, void* query, GHC_Cache cache, int* list_changed) {
    *list_changed = 0;
    auto* snode = reinterpret_cast<SNode*>(node);
    const auto* q = static_cast<const GQuery*>(query);
    const uint32_t i = q->gindex - snode->gnode.gindex;
    if (snode->gnode.family != q->family || i >= snode->count) return 0;
    if (sbit_loaded(snode->sbits[i])) return 1;
    GHC_Manager manager = cache->manager;
    size_t size = 0;
    // The lock keeps a flush during the load from destroying the very node being filled.
    node->ref_count++;
    // list_changed is handed on, so ghc_cache_lookup learns that nodes were flushed and that its
    // link into the chain may be stale.
    GH_Error error = ghc_flush_and_retry(
        manager, [&] { return snode_load(snode, manager, q->gindex, &size); }, list_changed);
    node->ref_count--;
    // An error counts as no match, and the lookup carries on without this node.
    if (error) return 0;
    // The node was weighed when it was created, so its new pixels have to be added here. Otherwise
    // the total would fall too far when snode_weight is subtracted at destruction.
    manager->cur_weight += size;
    return 1;
}

// Grows as glyphs of the block are loaded, so the result is only right for the moment of the call.
size_t snode_weight(GHC_Node node, GHC_Cache) {
    const auto* snode = reinterpret_cast<SNode*>(node);
    size_t weight = sizeof(SNode);
    for (uint32_t i = 0; i < snode->count; ++i)
        if (snode->sbits[i].buffer) weight += sbit_bytes(snode->sbits[i]);
    return weight;
}

// Both tables give sizeof(GCache) as the cache size, because gcache_init also sets up the families
// list behind the plain cache record.
const GCacheClass ghc_basic_image_cache_class = {
    {inode_new, inode_weight, gnode_compare, gnode_compare_faceid, inode_free, sizeof(GCache),
     gcache_init, gcache_done},
    &ghc_basic_image_family_class};
// Shares the family handling with the image cache; the node functions and the compare that loads
// missing glyphs differ.
const GCacheClass ghc_basic_sbit_cache_class = {
    {snode_new, snode_weight, snode_compare, gnode_compare_faceid, snode_free, sizeof(GCache),
     gcache_init, gcache_done},
    &ghc_basic_sbit_family_class};

// ---- Lookups

// The query of an image type, in its current or legacy form.
BasicAttrs attrs_of(const GHC_ImageTypeRec& type) noexcept {
    BasicAttrs attrs = {};
    attrs.scaler.face_id = type.face_id;
    attrs.scaler.pixel = 1;
    const auto width = static_cast<uint32_t>(type.width);
    // A width of 0x10000 or more marks the packed form: 0x00180010 means width 16 and height 24,
    // the height field carries the load flags, and the flags field is not read. A negative width
    // also lands here, as it is compared unsigned.
    if (width >= 0x10000) {
        attrs.scaler.width = width & 0xFFFF;
        attrs.scaler.height = width >> 16;
        attrs.load_flags = static_cast<uint32_t>(type.height);
    } else {
        attrs.scaler.width = width;
        attrs.scaler.height = static_cast<uint32_t>(type.height);
        attrs.load_flags = static_cast<uint32_t>(type.flags);
    }
    return attrs;
}

// The family, node lookup and family release shared by both glyph caches.
GH_Error gcache_lookup(GHC_Cache cache, const BasicAttrs& attrs, uint32_t gindex,
                       uint32_t hash_index, GHC_Node* anode) noexcept {
    GCache* gcache = gcache_of(cache);
    GQuery query = {attrs, nullptr, gindex};
    GHC_MruNode fnode = nullptr;
    // Dropping const does no harm, since family_compare and family_init only read the key.
    GH_Error error = ghc_mrulist_lookup(&gcache->families, const_cast<BasicAttrs*>(&attrs), &fnode);
    if (error) return error;
    query.family = reinterpret_cast<Family*>(fnode);
    // Holds the family during the lookup. A flush may destroy its last node meanwhile, and without
    // this count the family would be removed while the query still points at it.
    query.family->num_nodes++;
    // hash_index is the glyph for images and the block number for small bitmaps, so glyphs 35 and
    // 47 both use 2 and reach the same node.
    const uint32_t hash = ghc_scaler_hash(attrs.scaler) + 31u * attrs.load_flags + hash_index;
    error = ghc_cache_lookup(cache, hash, &query, anode);
    // Runs on failure too; a family that was created for this lookup and got no node is removed
    // here.
    family_release(query.family);
    return error;
}

GH_Error image_lookup(GHC_ImageCache cache, const BasicAttrs& attrs, uint32_t gindex,
                      GH_Glyph* aglyph, GHC_Node* anode) noexcept {
    GHC_Node node = nullptr;
    GH_Error error = gcache_lookup(cache, attrs, gindex, gindex, &node);
    if (error) return error;
    *aglyph = reinterpret_cast<INode*>(node)->glyph;
    // Asking for the node locks it, and it then survives compress and flushes until the caller
    // gives the count back. Without the lock, the glyph pointer is good only until the node is
    // destroyed, which a later lookup may do.
    if (anode) {
        *anode = node;
        node->ref_count++;
    }
    return 0;
}

GH_Error sbit_lookup(GHC_SBitCache cache, const BasicAttrs& attrs, uint32_t gindex, GHC_SBit* asbit,
                     GHC_Node* anode) noexcept {
    GHC_Node node = nullptr;
    // The block number has to be derived with the same kSBitBlock as start in snode_new, or glyphs
    // of one block would hash apart.
    GH_Error error = gcache_lookup(cache, attrs, gindex, gindex / kSBitBlock, &node);
    if (error) return error;
    auto* snode = reinterpret_cast<SNode*>(node);
    *asbit = &snode->sbits[gindex - snode->gnode.gindex];
    if (anode) {
        *anode = node;
        node->ref_count++;
    }
    return 0;
}

// Load flags of a legacy image type.
uint32_t legacy_load_flags(uint32_t type) noexcept {
    uint32_t flags;
    // The low three bits choose how the rest is read: at zero, 0x10 and 0x100 count and 0x80 is
    // ignored; otherwise it is the other way round. So 0x30 gives render, monochrome and no
    // hinting, while 0x81 gives render, no bitmap and no scale.
    if ((type & 7) == 0) {
        flags = GH_LOAD_RENDER;
        if (type & 0x10) flags |= GH_LOAD_MONOCHROME;
        if (type & 0x100) flags |= GH_LOAD_NO_BITMAP;
    } else {
        flags = GH_LOAD_RENDER | GH_LOAD_NO_BITMAP;
        if (type & 0x80) flags |= GH_LOAD_NO_SCALE;
    }
    if (type & 0x20) flags |= GH_LOAD_NO_HINTING;
    if (type & 0x40) flags |= GH_LOAD_FORCE_AUTOHINT;
    return flags;
}

BasicAttrs attrs_of_old(const GHC_OldImageDescRec& desc) noexcept {
    BasicAttrs attrs = {};
    // The scaler is filled by position, so this line depends on the field order of GHC_ScalerRec.
    attrs.scaler = {desc.font.face_id, desc.font.pix_width, desc.font.pix_height, 1, 0, 0};
    attrs.load_flags = legacy_load_flags(desc.image_type);
    return attrs;
}

// Registers the embedded cache class. The tables are constants with static lifetime, so the
// pointer stays valid for as long as a cache keeps it.
GH_Error new_cache(GHC_Manager manager, const GCacheClass& clazz, GHC_Cache* acache) noexcept {
    return GHC_Manager_RegisterCache(manager, &clazz.clazz, acache);
}

}  // namespace

GH_Error GHC_ImageCache_New(GHC_Manager manager, GHC_ImageCache* acache) {
    return new_cache(manager, ghc_basic_image_cache_class, acache);
}

GH_Error GHC_SBitCache_New(GHC_Manager manager, GHC_SBitCache* acache) {
    return new_cache(manager, ghc_basic_sbit_cache_class, acache);
}

GH_Error GHC_Image_Cache_New(GHC_Manager manager, GHC_ImageCache* acache) {
    return GHC_ImageCache_New(manager, acache);
}

GH_Error GHC_SBit_Cache_New(GHC_Manager manager, GHC_SBitCache* acache) {
    return GHC_SBitCache_New(manager, acache);
}

// The outputs are cleared before the handle is tested, so a bad handle or a failed lookup leaves
// null results; with a null type, however, *aglyph is not touched.
GH_Error GHC_ImageCache_Lookup(GHC_ImageCache cache, GHC_ImageType type, uint32_t gindex,
                               GH_Glyph* aglyph, GHC_Node* anode) {
    if (!aglyph || !type) return GH_Err_Invalid_Argument;
    *aglyph = nullptr;
    if (anode) *anode = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return image_lookup(cache, attrs_of(*type), gindex, aglyph, anode);
}

// Takes scaler and flags as given, without the packed form that attrs_of recognises.
GH_Error GHC_ImageCache_LookupScaler(GHC_ImageCache cache, GHC_Scaler scaler, uint32_t load_flags,
                                     uint32_t gindex, GH_Glyph* aglyph, GHC_Node* anode) {
    if (!aglyph || !scaler) return GH_Err_Invalid_Argument;
    *aglyph = nullptr;
    if (anode) *anode = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return image_lookup(cache, BasicAttrs{*scaler, load_flags}, gindex, aglyph, anode);
}

GH_Error GHC_SBitCache_Lookup(GHC_SBitCache cache, GHC_ImageType type, uint32_t gindex,
                              GHC_SBit* asbit, GHC_Node* anode) {
    // Cleared before the argument test, so the node result is null on every failure here.
    if (anode) *anode = nullptr;
    if (!asbit || !type) return GH_Err_Invalid_Argument;
    *asbit = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return sbit_lookup(cache, attrs_of(*type), gindex, asbit, anode);
}

GH_Error GHC_SBitCache_LookupScaler(GHC_SBitCache cache, GHC_Scaler scaler, uint32_t load_flags,
                                    uint32_t gindex, GHC_SBit* asbit, GHC_Node* anode) {
    if (anode) *anode = nullptr;
    if (!asbit || !scaler) return GH_Err_Invalid_Argument;
    *asbit = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return sbit_lookup(cache, BasicAttrs{*scaler, load_flags}, gindex, asbit, anode);
}

// The older form has no node result and so cannot lock: the glyph may vanish at a later cache
// call.
GH_Error GHC_Image_Cache_Lookup(GHC_ImageCache cache, GHC_OldImageDesc desc, uint32_t gindex,
                                GH_Glyph* aglyph) {
    if (!aglyph || !desc) return GH_Err_Invalid_Argument;
    *aglyph = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return image_lookup(cache, attrs_of_old(*desc), gindex, aglyph, nullptr);
}

// As with the older image lookup, the record returned is not locked and lasts only as long as its
// node.
GH_Error GHC_SBit_Cache_Lookup(GHC_SBitCache cache, GHC_OldImageDesc desc, uint32_t gindex,
                               GHC_SBit* asbit) {
    if (!asbit || !desc) return GH_Err_Invalid_Argument;
    *asbit = nullptr;
    if (!cache) return GH_Err_Invalid_Cache_Handle;
    return sbit_lookup(cache, attrs_of_old(*desc), gindex, asbit, nullptr);
}
