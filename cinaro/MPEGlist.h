// One packet of a stream queue: a copy of the packet's bytes with its timestamp, doubly linked.
#pragma once

#include <cstddef>
#include <cstdint>

class MPEGlist {
  public:
    MPEGlist() = default;
    // Unlinks the node from both neighbours and frees its bytes.
    ~MPEGlist();
    MPEGlist(const MPEGlist&) = delete;
    MPEGlist& operator=(const MPEGlist&) = delete;

    // A new node with room for size bytes, linked directly after this one; null when memory
    // runs out (nothing is linked then).
    MPEGlist* Alloc(size_t size);
    // Empties the node: no bytes, no timestamp, unlocked. Links stay.
    void Clear();

    void Lock() { ++lock_count; }
    void Unlock() {
        if (lock_count > 0) --lock_count;
    }

    double timestamp = -1;  // seconds; -1 = none
    MPEGlist* next = nullptr;
    MPEGlist* prev = nullptr;
    int lock_count = 0;       // in use while non-zero: not freed
    uint8_t* data = nullptr;  // null for an empty node
    size_t size = 0;          // 0 in the middle of a queue: the stream ends there
};
