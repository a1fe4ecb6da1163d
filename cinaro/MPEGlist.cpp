// Packet nodes of the stream queues.
#include "MPEGlist.h"

#include <new>

MPEGlist::~MPEGlist() {
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    delete[] data;
}

MPEGlist* MPEGlist::Alloc(size_t size) {
    MPEGlist* node = new (std::nothrow) MPEGlist;
    if (!node) return nullptr;
    if (size > 0) {
        node->data = new (std::nothrow) uint8_t[size];
        if (!node->data) {
            // The node is not linked yet, so its destructor touches no neighbour, and its null
            // data makes the delete[] there do nothing.
            delete node;
            return nullptr;
        }
        node->size = size;
    }
    node->prev = this;
    node->next = next;
    // The old successor has to be re-pointed before next is overwritten, as next is the path to
    // it.
    if (next) next->prev = node;
    next = node;
    return node;
}

void MPEGlist::Clear() {
    delete[] data;
    data = nullptr;
    size = 0;
    timestamp = -1;
    lock_count = 0;
}
