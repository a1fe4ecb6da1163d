// Memory layer: every allocation of the codec goes through these functions, including the
// allocation functions handed to zlib.
#include <cstdlib>
#include <cstring>

#include <utility>  // before suite/checked.h, which uses std::in_range

#include "pngpriv.h"
#include "suite/checked.h"

namespace {

// A size of 0 marks an unknown type, which png_create_struct_2 turns into a null result.
size_t struct_size(int type) {
    if (type == 1) return sizeof(png_struct);
    if (type == 2) return sizeof(png_info);
    return 0;
}

}  // namespace

void* png_create_struct(int type) {
    return png_create_struct_2(type, nullptr, nullptr);
}

void* png_create_struct_2(int type, png_malloc_ptr malloc_fn, void* mem_ptr) {
    const size_t size = struct_size(type);
    if (size == 0) return nullptr;
    void* p;
    // No real png_struct exists yet, so a temporary one carries mem_ptr to the callback. It dies
    // with this block, and the callback must not keep its address.
    if (malloc_fn) {
        // The callback sees a structure in which only mem_ptr is set.
        png_struct dummy;
        std::memset(static_cast<void*>(&dummy), 0, sizeof dummy);
        dummy.mem_ptr = mem_ptr;
        p = malloc_fn(&dummy, size);
    } else {
        p = std::malloc(size);
    }
    // Callers receive zeroed memory whichever allocator ran. Failure is just null, as there is no
    // structure yet to report an error through.
    if (p) std::memset(p, 0, size);
    return p;
}

void png_clear_struct(png_struct* png) {
    // Keep what the error path needs.
    jmp_buf saved_jump;
    // jmp_buf may be an array type, which cannot be assigned, hence memcpy in both directions.
    std::memcpy(&saved_jump, &png->jump_buffer, sizeof(jmp_buf));
    const png_error_ptr error_fn = png->error_fn;
    const png_error_ptr warning_fn = png->warning_fn;
    void* const error_ptr = png->error_ptr;
    const png_free_ptr free_fn = png->free_fn;
    // malloc_fn and mem_ptr are wiped too. A caller that needs mem_ptr for png_destroy_struct_2
    // must read it before clearing.
    std::memset(static_cast<void*>(png), 0, sizeof(png_struct));
    png->error_fn = error_fn;
    png->warning_fn = warning_fn;
    png->error_ptr = error_ptr;
    png->free_fn = free_fn;
    std::memcpy(&png->jump_buffer, &saved_jump, sizeof(jmp_buf));
}

void png_destroy_struct(void* ptr) {
    png_destroy_struct_2(ptr, nullptr, nullptr);
}

// free_fn has to match the allocator used at creation; null pairs with std::malloc.
void png_destroy_struct_2(void* ptr, png_free_ptr free_fn, void* mem_ptr) {
    if (!ptr) return;
    if (free_fn) {
        png_struct dummy;
        std::memset(static_cast<void*>(&dummy), 0, sizeof dummy);
        dummy.mem_ptr = mem_ptr;
        free_fn(&dummy, ptr);
    } else {
        std::free(ptr);
    }
}

extern "C" {

void* png_malloc(png_struct* png, size_t size) {
    if (!png || size == 0) return nullptr;
    void* p = png->malloc_fn ? png->malloc_fn(png, size) : png_malloc_default(png, size);
    // Failure normally ends in png_error, which does not return. Null can still reach the caller
    // for size 0, a null png or while allocation_may_fail is set.
    if (!p && !(png->flags & allocation_may_fail)) png_error(png, "Out of Memory");
    return p;
}

void* png_calloc(png_struct* png, size_t size) {
    void* p = png_malloc(png, size);
    if (p) std::memset(p, 0, size);
    return p;
}

void* png_malloc_warn(png_struct* png, size_t size) {
    if (!png) return nullptr;
    // Restoring the saved flags, rather than clearing the bit, keeps allocation_may_fail set if it
    // was set before.
    const uint32_t saved = png->flags;
    png->flags |= allocation_may_fail;
    void* p = png_malloc(png, size);
    png->flags = saved;
    return p;
}

void* png_malloc_default(png_struct* png, size_t size) {
    if (!png || size == 0) return nullptr;
    return std::malloc(size);
}

void png_free(png_struct* png, void* ptr) {
    if (!png || !ptr) return;
    if (png->free_fn) {
        png->free_fn(png, ptr);
    } else {
        png_free_default(png, ptr);
    }
}

void png_free_default(png_struct* png, void* ptr) {
    if (!png || !ptr) return;
    std::free(ptr);
}

// Null functions select the defaults. Blocks still held from an earlier allocator would go to the
// new free_fn, so set the pair before allocating.
void png_set_mem_fn(png_struct* png, void* mem_ptr, png_malloc_ptr malloc_fn,
                    png_free_ptr free_fn) {
    if (!png) return;
    png->mem_ptr = mem_ptr;
    png->malloc_fn = malloc_fn;
    png->free_fn = free_fn;
}

void* png_get_mem_ptr(const png_struct* png) {
    return png ? png->mem_ptr : nullptr;
}

}  // extern "C"

voidpf png_zalloc(voidpf opaque, uInt items, uInt size) {
    png_struct* png = static_cast<png_struct*>(opaque);
    if (!png) return nullptr;
    size_t bytes;
    // Where size_t has 32 bits the product can wrap: 65536 items of 65536 bytes would become 0.
    if (!suite::checked_mul(size_t{items}, size_t{size}, &bytes)) {
        png_warning(png, "Potential overflow in png_zalloc()");
        return nullptr;
    }
    // The variant that may fail returns null to zlib, so zlib can report the failure itself
    // instead of being left by a jump.
    return png_malloc_warn(png, bytes);
}

void png_zfree(voidpf opaque, voidpf ptr) {
    png_free(static_cast<png_struct*>(opaque), ptr);
}
