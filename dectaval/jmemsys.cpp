// System layer of the memory manager: the C heap, no backing store.
#include <atomic>
#include <cstdlib>

#include "jinternal.h"

namespace {

// Test hooks: requests above the limit fail as if the heap were exhausted; requests are
// counted.
std::atomic<size_t> g_test_limit{SIZE_MAX};
std::atomic<size_t> g_requests{0};

void* get(size_t sizeofobject) {
    g_requests.fetch_add(1, std::memory_order_relaxed);
    if (sizeofobject > g_test_limit.load(std::memory_order_relaxed)) return nullptr;
    return std::malloc(sizeofobject);
}

}  // namespace

void jpeg_mem_set_test_limit(size_t max_bytes) noexcept {
    g_test_limit.store(max_bytes, std::memory_order_relaxed);
}

size_t jpeg_mem_test_requests() noexcept {
    return g_requests.load(std::memory_order_relaxed);
}

void* jpeg_get_small(j_common_ptr, size_t sizeofobject) noexcept {
    return get(sizeofobject);
}

void jpeg_free_small(j_common_ptr, void* object, size_t) noexcept {
    std::free(object);
}

void* jpeg_get_large(j_common_ptr, size_t sizeofobject) noexcept {
    return get(sizeofobject);
}

void jpeg_free_large(j_common_ptr, void* object, size_t) noexcept {
    std::free(object);
}

// Everything is held in memory, so the answer is always all that is asked for.
size_t jpeg_mem_available(j_common_ptr, size_t, size_t max_bytes_needed, size_t) noexcept {
    return max_bytes_needed;
}

void jpeg_open_backing_store(j_common_ptr cinfo, void*, size_t) noexcept {
    jerr(cinfo, JERR_NO_BACKING_STORE);
}

long jpeg_mem_init(j_common_ptr) noexcept {
    return 0;
}

void jpeg_mem_term(j_common_ptr) noexcept {}
