// Memory manager: permanent and image pools of small objects and large blocks, sample and
// block arrays, and virtual arrays held wholly in memory. All sizes are computed in size_t.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"

namespace {

constexpr size_t kAlign = 8;                   // every request is rounded up to this
constexpr size_t kMaxAllocChunk = 1000000000;  // largest single request to the system
// Spare bytes added to the first block of each pool, indexed by pool number, so that many later
// small objects are carved from it without another system request.
constexpr size_t kFirstPoolSlop[JPOOL_NUMPOOLS] = {1600, 16000};
// The same for blocks after the first. A permanent pool that has outgrown its first block gets
// blocks of exactly the requested size.
constexpr size_t kExtraPoolSlop[JPOOL_NUMPOOLS] = {0, 5000};
// Floor for the halving retry in alloc_small. A first-block slop of 1600 is retried as 800, 400,
// 200, 100 and 50; the next half, 25, ends in an error.
constexpr size_t kMinSlop = 50;

// Header of every block obtained from the system; objects follow it.
struct PoolHeader {
    PoolHeader* next;
    // In a small-object block this is also the offset of the next free byte. bytes_used +
    // bytes_left stays equal to the payload size, which lets free_pool recompute how much was
    // obtained.
    size_t bytes_used;
    size_t bytes_left;
};
// Rounded up so that the first object after the header keeps the alignment of the block itself; a
// 12-byte header would take 16 bytes.
constexpr size_t kHeaderSize = (sizeof(PoolHeader) + kAlign - 1) / kAlign * kAlign;

// 13 becomes 16, 16 stays 16 and 0 stays 0. Callers check the size against the chunk limit first,
// so the addition cannot wrap.
constexpr size_t round_up(size_t n) {
    return (n + kAlign - 1) / kAlign * kAlign;
}

}  // namespace

// Control record of a virtual array (image pool).
struct jvirt_sarray_control {
    jpeg_sample_array mem_buffer;  // the rows in memory, null until realised
    uint32_t rows_in_array;
    uint32_t samplesperrow;
    // Most rows one access may ask for; also the unit in which realize_virt_arrays weighs the
    // memory budget.
    uint32_t maxaccess;
    uint32_t rows_in_mem;
    uint32_t rowsperchunk;
    uint32_t cur_start_row;    // first row held in memory
    uint32_t first_undef_row;  // first row not yet written
    // Rows are cleared when an access first reaches them, not when the array is realised.
    boolean pre_zero;
    boolean dirty;
    boolean b_s_open;
    jvirt_sarray_control* next;
    void* b_s_info;
};

// Same layout for rows of coefficient blocks. The templates below use both records by field name,
// so shared fields must keep the same names; only the width field differs, and it is handled by
// request_virt, the row_bytes overloads and the allocation lambdas.
struct jvirt_barray_control {
    jpeg_block_array mem_buffer;
    uint32_t rows_in_array;
    uint32_t blocksperrow;
    uint32_t maxaccess;
    uint32_t rows_in_mem;
    uint32_t rowsperchunk;
    uint32_t cur_start_row;
    uint32_t first_undef_row;
    boolean pre_zero;
    boolean dirty;
    boolean b_s_open;
    jvirt_barray_control* next;
    void* b_s_info;
};

namespace {

// Private state behind cinfo->mem. Small objects are carved from shared blocks, while each large
// object gets a block of its own; both hang on per-pool lists and are released only by whole pool.
// Virtual arrays go through three steps: a request only records the dimensions,
// realize_virt_arrays allocates everything pending, and access then hands out row windows. pub
// must stay the first member, because manager() casts the public pointer back to this record.
struct MemoryManager {
    jpeg_memory_mgr pub;
    PoolHeader* small_list[JPOOL_NUMPOOLS];
    PoolHeader* large_list[JPOOL_NUMPOOLS];
    jvirt_sarray_control* virt_sarray_list;
    jvirt_barray_control* virt_barray_list;
    // Bytes held from the system, counting this record, block headers and slop, not just what
    // callers asked for.
    size_t total_space_allocated;
    // Passes the chunk size of the latest alloc_rows call to realize_list, which must read it
    // before another array is allocated.
    uint32_t last_rows_per_chunk;
};

MemoryManager* manager(j_common_ptr cinfo) {
    return reinterpret_cast<MemoryManager*>(cinfo->mem);
}

// `which` tells the failing place: 0 the manager record, 1 and 2 a small object too big or
// refused, 3 and 4 the same for a large one. 4 also reports virtual array sizes that overflow.
[[noreturn]] void out_of_memory(j_common_ptr cinfo, int which) {
    jerr(cinfo, JERR_OUT_OF_MEMORY, which);
}

void check_pool(j_common_ptr cinfo, int pool_id) {
    if (pool_id < 0 || pool_id >= JPOOL_NUMPOOLS) jerr(cinfo, JERR_BAD_POOL_ID, pool_id);
}

// First fit: takes the first block of the pool with enough room, else appends a new one. Objects
// have no header of their own and cannot be freed singly.
void* alloc_small(j_common_ptr cinfo, int pool_id, size_t sizeofobject) {
    MemoryManager* m = manager(cinfo);
    // Tested before rounding, so that a size near the top of size_t cannot wrap to a small one.
    if (sizeofobject > kMaxAllocChunk - kHeaderSize) out_of_memory(cinfo, 1);
    sizeofobject = round_up(sizeofobject);
    check_pool(cinfo, pool_id);

    PoolHeader* prev = nullptr;
    PoolHeader* hdr = m->small_list[pool_id];
    // When no block fits, prev is left on the last block, where the new one is linked; a null prev
    // means the pool was empty.
    while (hdr && hdr->bytes_left < sizeofobject) {
        prev = hdr;
        hdr = hdr->next;
    }
    if (!hdr) {
        size_t slop = prev ? kExtraPoolSlop[pool_id] : kFirstPoolSlop[pool_id];
        // Cannot go below zero: the chunk limit and the header size are both multiples of kAlign,
        // so rounding never lifts an accepted size past the limit.
        const size_t most = kMaxAllocChunk - kHeaderSize - sizeofobject;
        if (slop > most) slop = most;
        for (;;) {
            hdr =
                static_cast<PoolHeader*>(jpeg_get_small(cinfo, kHeaderSize + sizeofobject + slop));
            if (hdr) break;
            // Only the spare part shrinks; the object always gets its full size. With a slop of 0
            // the first refusal is final.
            slop /= 2;
            if (slop < kMinSlop) out_of_memory(cinfo, 2);
        }
        m->total_space_allocated += kHeaderSize + sizeofobject + slop;
        hdr->next = nullptr;
        hdr->bytes_used = 0;
        hdr->bytes_left = sizeofobject + slop;
        if (prev) {
            prev->next = hdr;
        } else {
            m->small_list[pool_id] = hdr;
        }
    }
    char* data = reinterpret_cast<char*>(hdr) + kHeaderSize + hdr->bytes_used;
    hdr->bytes_used += sizeofobject;
    hdr->bytes_left -= sizeofobject;
    return data;
}

// One system block per object, put at the head of the list. bytes_left is 0 because nothing else
// is ever carved from it.
void* alloc_large(j_common_ptr cinfo, int pool_id, size_t sizeofobject) {
    MemoryManager* m = manager(cinfo);
    if (sizeofobject > kMaxAllocChunk - kHeaderSize) out_of_memory(cinfo, 3);
    sizeofobject = round_up(sizeofobject);
    check_pool(cinfo, pool_id);
    auto* hdr = static_cast<PoolHeader*>(jpeg_get_large(cinfo, kHeaderSize + sizeofobject));
    if (!hdr) out_of_memory(cinfo, 4);
    m->total_space_allocated += kHeaderSize + sizeofobject;
    hdr->next = m->large_list[pool_id];
    hdr->bytes_used = sizeofobject;
    hdr->bytes_left = 0;
    m->large_list[pool_id] = hdr;
    return reinterpret_cast<char*>(hdr) + kHeaderSize;
}

// Rows of row_bytes each, in chunks of consecutive rows; row_bytes 0 is refused like a row too
// wide, never divided by.
template <typename Row>
Row* alloc_rows(j_common_ptr cinfo, int pool_id, size_t row_bytes, uint32_t numrows) {
    MemoryManager* m = manager(cinfo);
    if (row_bytes == 0) jerr(cinfo, JERR_WIDTH_OVERFLOW);
    // Rows that fit into one system request. With a 24-byte header and rows of 3000 bytes this is
    // 333333, so an array of 500000 rows takes two chunks.
    size_t rowsperchunk = (kMaxAllocChunk - kHeaderSize) / row_bytes;
    if (rowsperchunk == 0) jerr(cinfo, JERR_WIDTH_OVERFLOW);
    // Also covers numrows 0: the count becomes 0, the loop below does not run and only an empty
    // pointer array is returned.
    if (rowsperchunk > numrows) rowsperchunk = numrows;
    m->last_rows_per_chunk = static_cast<uint32_t>(rowsperchunk);

    // The row pointers are a small object even when the rows themselves fill several large ones.
    Row* result = static_cast<Row*>(alloc_small(cinfo, pool_id, size_t{numrows} * sizeof(Row)));
    uint32_t currow = 0;
    while (currow < numrows) {
        const size_t rows =
            rowsperchunk < size_t{numrows - currow} ? rowsperchunk : numrows - currow;
        auto* workspace = static_cast<char*>(alloc_large(cinfo, pool_id, rows * row_bytes));
        // Rows of a chunk lie back to back without padding, but consecutive rows are not adjacent
        // across a chunk boundary, so callers must go through the row pointers.
        for (size_t i = 0; i < rows; ++i) {
            result[currow++] = reinterpret_cast<Row>(workspace);
            workspace += row_bytes;
        }
    }
    return result;
}

jpeg_sample_array alloc_sarray(j_common_ptr cinfo, int pool_id, uint32_t samplesperrow,
                               uint32_t numrows) {
    return alloc_rows<jpeg_sample*>(cinfo, pool_id, size_t{samplesperrow} * sizeof(jpeg_sample),
                                    numrows);
}

jpeg_block_array alloc_barray(j_common_ptr cinfo, int pool_id, uint32_t blocksperrow,
                              uint32_t numrows) {
    return alloc_rows<jpeg_block_row>(cinfo, pool_id, size_t{blocksperrow} * sizeof(jpeg_block),
                                      numrows);
}

template <typename Control>
Control* request_virt(j_common_ptr cinfo, int pool_id, boolean pre_zero, uint32_t width,
                      uint32_t numrows, uint32_t maxaccess, Control** list) {
    // The control record lives in the image pool and free_pool drops the lists together with that
    // pool, so no other pool would match its lifetime.
    if (pool_id != JPOOL_IMAGE) jerr(cinfo, JERR_BAD_POOL_ID, pool_id);
    auto* result = static_cast<Control*>(alloc_small(cinfo, pool_id, sizeof(Control)));
    std::memset(result, 0, sizeof(Control));
    result->mem_buffer = nullptr;
    result->rows_in_array = numrows;
    if constexpr (std::is_same_v<Control, jvirt_sarray_control>) {
        result->samplesperrow = width;
    } else {
        result->blocksperrow = width;
    }
    result->maxaccess = maxaccess;
    result->pre_zero = pre_zero;
    result->b_s_open = FALSE;
    // Prepended, so arrays of one kind are realised in reverse order of their requests.
    result->next = *list;
    *list = result;
    return result;
}

jpeg_virt_sarray request_virt_sarray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     uint32_t samplesperrow, uint32_t numrows, uint32_t maxaccess) {
    return request_virt(cinfo, pool_id, pre_zero, samplesperrow, numrows, maxaccess,
                        &manager(cinfo)->virt_sarray_list);
}

jpeg_virt_barray request_virt_barray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                     uint32_t blocksperrow, uint32_t numrows, uint32_t maxaccess) {
    return request_virt(cinfo, pool_id, pre_zero, blocksperrow, numrows, maxaccess,
                        &manager(cinfo)->virt_barray_list);
}

// Must equal the row stride used by alloc_sarray, since access_virt clears this many bytes per
// row.
size_t row_bytes(const jvirt_sarray_control* p) {
    return size_t{p->samplesperrow};
}
size_t row_bytes(const jvirt_barray_control* p) {
    return size_t{p->blocksperrow} * sizeof(jpeg_block);
}

// Adds the sizes of the arrays of a list that still lack a buffer; false when a sum would not
// fit a size_t, which no system could satisfy anyway.
template <typename Control>
bool sum_requests(const Control* list, size_t* space_per_minheight, size_t* maximum_space) {
    // For 100 rows of 640 bytes with maxaccess 8, this adds 5120 to the minimum and 64000 to the
    // maximum.
    for (const Control* p = list; p; p = p->next) {
        // Arrays realised by an earlier call are passed over, so more can be requested and
        // realised later.
        if (p->mem_buffer) continue;
        size_t window, whole;
        if (__builtin_mul_overflow(size_t{p->maxaccess}, row_bytes(p), &window) ||
            __builtin_mul_overflow(size_t{p->rows_in_array}, row_bytes(p), &whole) ||
            __builtin_add_overflow(*space_per_minheight, window, space_per_minheight) ||
            __builtin_add_overflow(*maximum_space, whole, maximum_space)) {
            // The totals may be partly updated here; the caller must not use them after false.
            return false;
        }
    }
    return true;
}

template <typename Control, typename Alloc>
void realize_list(j_common_ptr cinfo, Control* list, long max_minheights, Alloc alloc) {
    MemoryManager* m = manager(cinfo);
    for (Control* p = list; p; p = p->next) {
        if (p->mem_buffer) continue;
        // Number of maxaccess-high windows that cover the array, rounded up: 100 rows with
        // maxaccess 8 give 99 / 8 + 1 = 13.
        const long minheights = (static_cast<long>(p->rows_in_array) - 1) / p->maxaccess + 1;
        if (minheights > max_minheights) {
            // Would need a backing store, which this build does not have.
            jpeg_open_backing_store(cinfo, &p->b_s_info, size_t{p->rows_in_array} * row_bytes(p));
            p->b_s_open = TRUE;
        }
        // The buffer holds the entire array whatever max_minheights says, which is why
        // cur_start_row stays 0.
        p->rows_in_mem = p->rows_in_array;
        p->mem_buffer = alloc(cinfo, JPOOL_IMAGE, p, p->rows_in_mem);
        p->rowsperchunk = m->last_rows_per_chunk;
        p->cur_start_row = 0;
        p->first_undef_row = 0;
        p->dirty = FALSE;
    }
}

// Allocates all requested arrays that have no buffer yet. The sizes of both lists are summed
// first, so that the memory budget is shared between sample and block arrays.
void realize_virt_arrays(j_common_ptr cinfo) {
    MemoryManager* m = manager(cinfo);
    size_t space_per_minheight = 0;
    size_t maximum_space = 0;
    if (!sum_requests(m->virt_sarray_list, &space_per_minheight, &maximum_space) ||
        !sum_requests(m->virt_barray_list, &space_per_minheight, &maximum_space)) {
        out_of_memory(cinfo, 4);
    }
    // Nothing is pending, and the division below needs a nonzero divisor.
    if (space_per_minheight == 0) return;

    const size_t avail_mem =
        jpeg_mem_available(cinfo, space_per_minheight, maximum_space, m->total_space_allocated);
    long max_minheights;
    if (avail_mem >= maximum_space) {
        // Large enough to act as no limit on the window count.
        max_minheights = 1000000000L;
    } else {
        // With 20000 bytes available and a minimum of 5120 this gives 3 windows per array; an
        // array that needs 13 then takes the backing-store branch in realize_list.
        max_minheights = static_cast<long>(avail_mem / space_per_minheight);
        if (max_minheights <= 0) max_minheights = 1;
    }
    realize_list(cinfo, m->virt_sarray_list, max_minheights,
                 [](j_common_ptr c, int pool, jvirt_sarray_control* p, uint32_t rows) {
                     return alloc_sarray(c, pool, p->samplesperrow, rows);
                 });
    realize_list(cinfo, m->virt_barray_list, max_minheights,
                 [](j_common_ptr c, int pool, jvirt_barray_control* p, uint32_t rows) {
                     return alloc_barray(c, pool, p->blocksperrow, rows);
                 });
}

// Returns pointers to rows start_row onwards, after making sure their contents are defined.
// first_undef_row is the watermark: rows below it have been covered by writable accesses, which
// must therefore proceed without gaps.
template <typename Control, typename Array>
Array access_virt(j_common_ptr cinfo, Control* ptr, uint32_t start_row, uint32_t num_rows,
                  boolean writable) {
    // 64-bit, so a start row near the top of uint32_t cannot wrap past the range check.
    const uint64_t end_row = uint64_t{start_row} + num_rows;
    // The missing-buffer test catches an access made before realize_virt_arrays.
    if (end_row > ptr->rows_in_array || num_rows > ptr->maxaccess || !ptr->mem_buffer) {
        jerr(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    }
    // Every array is held whole (no backing store), so a window outside memory is a bug.
    if (start_row < ptr->cur_start_row ||
        end_row > uint64_t{ptr->cur_start_row} + ptr->rows_in_mem) {
        jerr(cinfo, JERR_VIRTUAL_BUG);
    }
    // Part of the window is still undefined. With the watermark at 8, a writable window of rows
    // 6..13 clears only 8..13 if pre_zero is set, leaves 6 and 7 alone and moves the watermark to
    // 14.
    if (ptr->first_undef_row < end_row) {
        uint32_t undef_row;
        if (ptr->first_undef_row < start_row) {
            if (writable) jerr(cinfo, JERR_BAD_VIRTUAL_ACCESS);  // writer skipped rows
            // A reader may jump ahead of the watermark in a pre-zeroed array; only the rows it
            // asked for are cleared.
            undef_row = start_row;
        } else {
            undef_row = ptr->first_undef_row;
        }
        // Reads leave the watermark alone, so rows above it are cleared again on each access. Data
        // stored through a window obtained with writable false would be lost that way.
        if (writable) ptr->first_undef_row = static_cast<uint32_t>(end_row);
        if (ptr->pre_zero) {
            const size_t bytes = row_bytes(ptr);
            for (uint64_t r = undef_row; r < end_row; ++r) {
                std::memset(ptr->mem_buffer[r - ptr->cur_start_row], 0, bytes);
            }
        } else if (!writable) {
            jerr(cinfo, JERR_BAD_VIRTUAL_ACCESS);  // reader would see undefined data
        }
    }
    if (writable) ptr->dirty = TRUE;
    // Points into the array's own row pointers, so it is valid until the image pool is freed.
    return ptr->mem_buffer + (start_row - ptr->cur_start_row);
}

jpeg_sample_array access_virt_sarray(j_common_ptr cinfo, jpeg_virt_sarray ptr, uint32_t start_row,
                                     uint32_t num_rows, boolean writable) {
    return access_virt<jvirt_sarray_control, jpeg_sample_array>(cinfo, ptr, start_row, num_rows,
                                                                writable);
}

jpeg_block_array access_virt_barray(j_common_ptr cinfo, jpeg_virt_barray ptr, uint32_t start_row,
                                    uint32_t num_rows, boolean writable) {
    return access_virt<jvirt_barray_control, jpeg_block_array>(cinfo, ptr, start_row, num_rows,
                                                               writable);
}

// Releases every block of a pool and leaves it empty but usable; the next alloc_small gets
// first-block slop again. All pointers into the pool become invalid at once.
void free_pool(j_common_ptr cinfo, int pool_id) {
    MemoryManager* m = manager(cinfo);
    check_pool(cinfo, pool_id);
    if (pool_id == JPOOL_IMAGE) {
        // No backing store is ever opened in this build; the lists just go with the pool.
        m->virt_sarray_list = nullptr;
        // The control records are themselves small objects of this pool, so a list kept past this
        // point would dangle.
        m->virt_barray_list = nullptr;
    }
    PoolHeader* hdr = m->large_list[pool_id];
    m->large_list[pool_id] = nullptr;
    while (hdr) {
        // Read before the block is freed, since the link lies inside it.
        PoolHeader* next = hdr->next;
        // Rebuilds the exact size requested at allocation, which keeps total_space_allocated in
        // balance.
        const size_t space = kHeaderSize + hdr->bytes_used + hdr->bytes_left;
        jpeg_free_large(cinfo, hdr, space);
        m->total_space_allocated -= space;
        hdr = next;
    }
    hdr = m->small_list[pool_id];
    m->small_list[pool_id] = nullptr;
    while (hdr) {
        PoolHeader* next = hdr->next;
        const size_t space = kHeaderSize + hdr->bytes_used + hdr->bytes_left;
        jpeg_free_small(cinfo, hdr, space);
        m->total_space_allocated -= space;
        hdr = next;
    }
}

// Frees the pools from the highest number down to the permanent one, then the manager record.
// cinfo->mem has to stay set until the pools are gone, because free_pool finds its lists through
// it.
void self_destruct(j_common_ptr cinfo) {
    for (int pool = JPOOL_NUMPOOLS - 1; pool >= JPOOL_PERMANENT; --pool) free_pool(cinfo, pool);
    jpeg_free_small(cinfo, cinfo->mem, sizeof(MemoryManager));
    // Leaves no pointer to the freed record behind.
    cinfo->mem = nullptr;
    jpeg_mem_term(cinfo);
}

}  // namespace

// Creates the manager and installs its methods. cinfo->mem is set only once the record is
// complete, so an error raised before that finds a null pointer, not a half-filled manager.
void jinit_memory_mgr(j_common_ptr cinfo) noexcept {
    cinfo->mem = nullptr;
    const long max_to_use = jpeg_mem_init(cinfo);
    auto* m = static_cast<MemoryManager*>(jpeg_get_small(cinfo, sizeof(MemoryManager)));
    if (!m) {
        // Undoes jpeg_mem_init before the error exit, which does not return.
        jpeg_mem_term(cinfo);
        out_of_memory(cinfo, 0);
    }
    m->pub.alloc_small = alloc_small;
    m->pub.alloc_large = alloc_large;
    m->pub.alloc_sarray = alloc_sarray;
    m->pub.alloc_barray = alloc_barray;
    m->pub.request_virt_sarray = request_virt_sarray;
    m->pub.request_virt_barray = request_virt_barray;
    m->pub.realize_virt_arrays = realize_virt_arrays;
    m->pub.access_virt_sarray = access_virt_sarray;
    m->pub.access_virt_barray = access_virt_barray;
    m->pub.free_pool = free_pool;
    m->pub.self_destruct = self_destruct;
    m->pub.max_memory_to_use = max_to_use;
    m->pub.max_alloc_chunk = static_cast<long>(kMaxAllocChunk);
    for (int pool = 0; pool < JPOOL_NUMPOOLS; ++pool) {
        m->small_list[pool] = nullptr;
        m->large_list[pool] = nullptr;
    }
    m->virt_sarray_list = nullptr;
    m->virt_barray_list = nullptr;
    // The record counts itself, so the total does not fall to 0 when all pools are empty.
    m->total_space_allocated = sizeof(MemoryManager);
    m->last_rows_per_chunk = 0;
    cinfo->mem = &m->pub;

    // JPEGMEM counts thousands of bytes, or millions with an m/M suffix.
    if (const char* env = std::getenv("JPEGMEM")) {
        long value = 0;
        // Stays as it is when no character follows the number, which selects the scale of 1000.
        char unit = 'x';
        // Text that does not start with a number, or an empty value, converts nothing and leaves
        // the limit from jpeg_mem_init in force.
        if (std::sscanf(env, "%ld%c", &value, &unit) > 0) {
            // "512" gives 512000 bytes and "64m" gives 64000000. Any other suffix counts as
            // thousands.
            const long scale = (unit == 'm' || unit == 'M') ? 1000000L : 1000L;
            long bytes;
            // A product that does not fit a long is pinned to the nearest end of its range,
            // keeping the sign of the value.
            if (__builtin_mul_overflow(value, scale, &bytes))
                bytes = value < 0 ? LONG_MIN : LONG_MAX;
            m->pub.max_memory_to_use = bytes;
        }
    }
}

// Test access to the private bookkeeping.
size_t jpeg_mem_total_space(j_common_ptr cinfo) noexcept {
    return manager(cinfo)->total_space_allocated;
}
