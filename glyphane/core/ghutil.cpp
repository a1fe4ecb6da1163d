// Allocation functions over a GH_Memory record, and the doubly linked list functions.
#include <cstring>

#include "core/ghobjs.h"

namespace {

// Array sizes stay below 2^31 bytes: every size the engine allocates comes from 32-bit font
// fields or stream sizes, so a larger request is a corrupt length.
constexpr ptrdiff_t kMaxArrayBytes = 0x7FFFFFFF;

// The error pointer is optional; a caller that passes null sees only the returned block.
void set_error(GH_Error* error, GH_Error value) {
    if (error) *error = value;
}

}  // namespace

// Returns a block with its contents unset. A size of 0 gives null with no error, so a null result
// alone does not mean failure; the error value tells the two apart.
void* gh_mem_qalloc(GH_Memory memory, ptrdiff_t size, GH_Error* error) noexcept {
    GH_Error err = 0;
    void* block = nullptr;
    if (size > 0) {
        block = memory->alloc(memory, static_cast<size_t>(size));
        if (!block) err = GH_Err_Out_Of_Memory;
    } else if (size < 0) {
        err = GH_Err_Invalid_Argument;
    }
    set_error(error, err);
    return block;
}

void* gh_mem_alloc(GH_Memory memory, ptrdiff_t size, GH_Error* error) noexcept {
    GH_Error err = 0;
    // The result goes to a local error first, because the caller's pointer may be null and the
    // memset below depends on the outcome.
    void* block = gh_mem_qalloc(memory, size, &err);
    if (!err && block) std::memset(block, 0, static_cast<size_t>(size));
    set_error(error, err);
    return block;
}

// Resizes an array of cur_count items to new_count. On an error the old block comes back unchanged
// and still belongs to the caller, so only the error value shows that the resize failed. A zero
// count or item size frees the block and returns null without an error.
void* gh_mem_qrealloc(GH_Memory memory, ptrdiff_t item_size, ptrdiff_t cur_count,
                      ptrdiff_t new_count, void* block, GH_Error* error) noexcept {
    GH_Error err = 0;
    if (cur_count < 0 || new_count < 0 || item_size < 0) {
        err = GH_Err_Invalid_Argument;
    } else if (new_count == 0 || item_size == 0) {
        gh_mem_free(memory, block);
        block = nullptr;
    } else if (new_count > kMaxArrayBytes / item_size) {
        // Dividing the limit, not multiplying the counts, keeps the test itself from overflowing.
        // Items of 8 bytes stop at 268435455; an item size of 0 was handled above, so the division
        // is defined.
        err = GH_Err_Array_Too_Large;
    } else if (cur_count == 0) {
        // No items means no old contents to carry over, so this is a fresh allocation, which
        // arrives zeroed.
        block = gh_mem_alloc(memory, new_count * item_size, &err);
    } else {
        void* grown = memory->realloc(memory, static_cast<size_t>(cur_count * item_size),
                                      static_cast<size_t>(new_count * item_size), block);
        // A failed realloc leaves the old block allocated, so block keeps pointing to it and
        // nothing is lost.
        if (!grown)
            err = GH_Err_Out_Of_Memory;
        else
            block = grown;
    }
    set_error(error, err);
    return block;
}

void* gh_mem_realloc(GH_Memory memory, ptrdiff_t item_size, ptrdiff_t cur_count,
                     ptrdiff_t new_count, void* block, GH_Error* error) noexcept {
    GH_Error err = 0;
    block = gh_mem_qrealloc(memory, item_size, cur_count, new_count, block, &err);
    // Clears only the added tail: growing 4-byte items from 3 to 5 zeroes bytes 12 to 19. The
    // block can be null without an error when item_size is 0.
    if (!err && block && new_count > cur_count) {
        std::memset(static_cast<uint8_t*>(block) + cur_count * item_size, 0,
                    static_cast<size_t>((new_count - cur_count) * item_size));
    }
    set_error(error, err);
    return block;
}

// Null is accepted here and never reaches the record's free callback.
void gh_mem_free(GH_Memory memory, const void* block) noexcept {
    if (block) memory->free(memory, const_cast<void*>(block));
}

// A null source still yields a block of the given size, with its contents unset.
void* gh_mem_dup(GH_Memory memory, const void* source, ptrdiff_t size, GH_Error* error) noexcept {
    GH_Error err = 0;
    void* block = gh_mem_qalloc(memory, size, &err);
    if (!err && block && source) std::memcpy(block, source, static_cast<size_t>(size));
    set_error(error, err);
    return block;
}

// A null string is no error and gives a null copy. Otherwise the terminator is counted in the size
// and copied too.
void* gh_mem_strdup(GH_Memory memory, const char* str, GH_Error* error) noexcept {
    if (!str) {
        set_error(error, 0);
        return nullptr;
    }
    return gh_mem_dup(memory, str, static_cast<ptrdiff_t>(std::strlen(str) + 1), error);
}

// size counts the terminator: with size 4, "glyph" becomes "gly" and the result is 1, while "gly"
// fits exactly and gives 0.
int gh_mem_strcpyn(char* target, const char* source, size_t size) noexcept {
    while (size > 1 && *source) {
        *target++ = *source++;
        --size;
    }
    *target = 0;
    // source now rests on the first character not copied, which is the terminator if everything
    // fitted.
    return *source != 0;
}

extern "C" {

GH_Error GH_Alloc(GH_Memory memory, ptrdiff_t size, void** p) {
    GH_Error error = 0;
    *p = gh_mem_alloc(memory, size, &error);
    return error;
}

// Stores null before anything can fail, so the caller's pointer is never left stale.
GH_Error GH_QAlloc(GH_Memory memory, ptrdiff_t size, void** p) {
    *p = nullptr;
    if (size < 0) return GH_Err_Invalid_Argument;
    if (size == 0) return 0;
    *p = memory->alloc(memory, static_cast<size_t>(size));
    return *p ? 0 : GH_Err_Out_Of_Memory;
}

// Sizes are in bytes, as the item size is 1. After a failure *p still holds the old block, which
// the caller must still free.
GH_Error GH_Realloc(GH_Memory memory, ptrdiff_t cur_size, ptrdiff_t new_size, void** p) {
    GH_Error error = 0;
    *p = gh_mem_realloc(memory, 1, cur_size, new_size, *p, &error);
    return error;
}

GH_Error GH_QRealloc(GH_Memory memory, ptrdiff_t cur_size, ptrdiff_t new_size, void** p) {
    GH_Error error = 0;
    *p = gh_mem_qrealloc(memory, 1, cur_size, new_size, *p, &error);
    return error;
}

// Clearing the caller's pointer makes a second call on it do nothing.
void GH_Free(GH_Memory memory, void** p) {
    if (p && *p) {
        memory->free(memory, *p);
        *p = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Lists

GH_ListNode GH_List_Find(GH_List list, void* data) {
    for (GH_ListNode cur = list->head; cur; cur = cur->next) {
        // Compares the pointers themselves, not what they point to; the first match from the head
        // wins.
        if (cur->data == data) return cur;
    }
    return nullptr;
}

// Appends at the tail. Both links of the node are overwritten, so it must not be in a list at the
// time.
void GH_List_Add(GH_List list, GH_ListNode node) {
    GH_ListNode before = list->tail;
    node->next = nullptr;
    node->prev = before;
    if (before)
        before->next = node;
    else
        list->head = node;
    list->tail = node;
}

void GH_List_Insert(GH_List list, GH_ListNode node) {
    GH_ListNode after = list->head;
    node->next = after;
    node->prev = nullptr;
    if (after)
        after->prev = node;
    else
        list->tail = node;
    list->head = node;
}

// Unlinks without freeing; the node keeps its own links. A missing neighbour means the node was at
// that end, so the list's head or tail moves instead.
void GH_List_Remove(GH_List list, GH_ListNode node) {
    GH_ListNode before = node->prev;
    GH_ListNode after = node->next;
    if (before)
        before->next = after;
    else
        list->head = after;
    if (after)
        after->prev = before;
    else
        list->tail = before;
}

void GH_List_Up(GH_List list, GH_ListNode node) {
    if (list->head == node) return;
    GH_List_Remove(list, node);
    GH_List_Insert(list, node);
}

GH_Error GH_List_Iterate(GH_List list, GH_List_Iterator iterator, void* user) {
    if (!list || !iterator) return GH_Err_Invalid_Argument;
    GH_ListNode cur = list->head;
    while (cur) {
        // Read before the call, so the iterator may unlink or free the node it is given.
        GH_ListNode next = cur->next;
        GH_Error error = iterator(cur, user);
        if (error) return error;
        cur = next;
    }
    return 0;
}

// Frees every node, but the data only through destroy; with a null destroy the data stays with its
// owner.
void GH_List_Finalize(GH_List list, GH_List_Destructor destroy, GH_Memory memory, void* user) {
    GH_ListNode cur = list->head;
    while (cur) {
        GH_ListNode next = cur->next;
        if (destroy) destroy(memory, cur->data, user);
        gh_mem_free(memory, cur);
        cur = next;
    }
    // The list record itself is not freed and is left empty, ready for use again.
    list->head = nullptr;
    list->tail = nullptr;
}

}  // extern "C"
