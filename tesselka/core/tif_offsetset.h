// A set of file offsets (open addressing, grown on the library heap) that ends walks over
// directory chains that loop back on themselves.
#pragma once

#include <cstdint>

#include "core/tiffiop.h"

class OffsetSet {
  public:
    OffsetSet() = default;
    ~OffsetSet() { _TIFFfree(slots_); }
    OffsetSet(const OffsetSet&) = delete;
    OffsetSet& operator=(const OffsetSet&) = delete;

    // Adds off; false when it was present already or memory is short.
    bool insert(uint64_t off) {
        if (off == 0) return true;  // 0 ends a chain; never stored
        if ((count_ + 1) * 2 > capacity_ && !grow()) return false;
        return put(slots_, capacity_, off);
    }

  private:
    static size_t slot_of(uint64_t off, size_t cap) {
        return static_cast<size_t>((off * 0x9E3779B97F4A7C15ull) >> 17) & (cap - 1);
    }
    bool put(uint64_t* slots, size_t cap, uint64_t off) {
        for (size_t i = slot_of(off, cap);; i = (i + 1) & (cap - 1)) {
            if (slots[i] == off) return false;
            if (slots[i] == 0) {
                slots[i] = off;
                ++count_;
                return true;
            }
        }
    }
    bool grow() {
        const size_t cap = capacity_ ? capacity_ * 2 : 64;
        auto* slots = static_cast<uint64_t*>(_TIFFmalloc(static_cast<tmsize_t>(cap * 8)));
        if (!slots) return false;
        memset(slots, 0, cap * 8);
        const size_t old = capacity_;
        uint64_t* old_slots = slots_;
        count_ = 0;
        for (size_t i = 0; i < old; ++i) {
            if (old_slots[i]) put(slots, cap, old_slots[i]);
        }
        _TIFFfree(old_slots);
        slots_ = slots;
        capacity_ = cap;
        return true;
    }

    uint64_t* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
};
