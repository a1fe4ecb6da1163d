// A GH_Memory that counts live blocks and bytes and can fail the n-th allocation.
#pragma once

#include <cstdlib>
#include <map>

#include "glyphane.h"

namespace glyphane_test {

// Serves a library's allocations from malloc and keeps each live block with its size, so a test
// can find leaks or force one allocation to fail. The library is given only the record, whose user
// pointer leads the static callbacks back to this object, so the object must stay at one address
// while the library lives.
struct CountingMemory {
    GH_MemoryRec rec;
    std::map<void*, size_t> live;
    long allocations = 0;
    long fail_at = -1;   // allocation number (from 0) that returns null
    size_t largest = 0;  // the largest block asked for

    CountingMemory() {
        rec.user = this;
        rec.alloc = alloc;
        rec.free = release;
        rec.realloc = resize;
    }
    GH_Memory memory() { return &rec; }
    size_t live_blocks() const { return live.size(); }

    static CountingMemory* self(GH_Memory m) { return static_cast<CountingMemory*>(m->user); }
    static void* alloc(GH_Memory m, size_t size) {
        auto* s = self(m);
        // The counter advances on the failing call too, so exactly one request fails: with fail_at
        // 2 the third does. Both alloc and resize draw from this numbering.
        if (s->allocations++ == s->fail_at) return nullptr;
        if (size > s->largest) s->largest = size;
        void* p = std::malloc(size);
        s->live[p] = size;
        return p;
    }
    static void release(GH_Memory m, void* block) {
        self(m)->live.erase(block);
        std::free(block);
    }
    static void* resize(GH_Memory m, size_t, size_t new_size, void* block) {
        auto* s = self(m);
        if (s->allocations++ == s->fail_at) return nullptr;
        if (new_size > s->largest) s->largest = new_size;
        void* p = std::realloc(block, new_size);
        if (p) {
            // Erase comes before insert because realloc may return the same address. On failure
            // the old block stays valid and stays recorded.
            s->live.erase(block);
            s->live[p] = new_size;
        }
        return p;
    }
};

}  // namespace glyphane_test
