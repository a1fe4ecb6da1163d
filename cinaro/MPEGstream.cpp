// Stream queues: packet append and garbage collection on the demultiplexer's side, the byte
// reader with markers on the decoder's side.
#include "MPEGstream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "MPEGsystem.h"
#include "mutex_lock.h"

namespace {

// Below this many queued bytes the reader asks for more data ahead of its needs.
constexpr size_t kReadAhead = 262144;

}  // namespace

MPEGstream::MPEGstream(MPEGsystem* system, uint8_t id) : id(id), system(system) {
    mutex = SDL_CreateMutex();
    // One empty node stands in for a packet, so current, head and tail are not null in a usable
    // queue.
    current = head = tail = new (std::nothrow) MPEGlist;
    usable = mutex && current;
}

MPEGstream::~MPEGstream() {
    while (head) {
        MPEGlist* next = head->next;
        delete head;
        head = next;
    }
    if (mutex) SDL_DestroyMutex(mutex);
}

void MPEGstream::reset_stream() {
    if (!valid()) return;
    MutexLock lock(mutex);
    // The first node is kept and emptied, so a reset never needs memory.
    while (head->next) delete head->next;
    head->Clear();
    current = tail = head;
    // Without this the emptied node would read as an end mark, and next_system_buffer would stop
    // on it.
    restart_flag = true;
    // Clear zeroed the node's lock count, so the reader's lock is gone and must not be released
    // again by the next step.
    holding = false;
    cursor = limit = nullptr;
    position = 0;
    queued_bytes = 0;
}

void MPEGstream::rewind_stream() {
    system->Rewind();
}

bool MPEGstream::next_system_buffer() {
    for (;;) {
        // An empty node reached by the reader is an end mark: it stays current.
        if (current->size == 0 && !restart_flag) return true;
        if (current->next) {
            current = current->next;
            // After seek_marker has gone back, the same packets are stepped onto again and
            // subtracted twice; the minimum stops the unsigned counter from wrapping.
            queued_bytes -= std::min(queued_bytes, current->size);
            restart_flag = false;
            return true;
        }
        // Wait takes the demultiplexer's lock and then, through insert_packet, this mutex. Holding
        // the mutex here would reverse that order and could deadlock with another thread.
        SDL_UnlockMutex(mutex);
        system->RequestBuffer();
        const bool more = system->Wait();
        SDL_LockMutex(mutex);
        if (!more) return false;
    }
}

bool MPEGstream::next_packet_locked(bool update_stamp) {
    if (holding) current->Unlock();
    holding = false;
    MPEGlist* const before = current;
    if (!next_system_buffer() || current->size == 0) {
        // The bytes of a packet that is no longer current may be freed at any time.
        if (current != before) cursor = limit = nullptr;
        return false;
    }
    current->Lock();
    holding = true;
    // This merely posts a semaphore and takes no lock, so it may be called with the mutex held;
    // the data is read by a later Wait.
    if (queued_bytes < kReadAhead) system->RequestBuffer();
    cursor = current->data;
    limit = cursor + current->size;
    if (update_stamp) {
        stamp = current->timestamp;
        stamp_position = position;
    }
    return true;
}

bool MPEGstream::next_packet(bool /*recurse*/, bool update_stamp) {
    if (!valid()) return false;
    MutexLock lock(mutex);
    return next_packet_locked(update_stamp);
}

MPEGstream_marker* MPEGstream::new_marker(int offset) {
    if (!valid()) return nullptr;
    MutexLock lock(mutex);
    if (!current->data || !cursor) return nullptr;
    const ptrdiff_t at = (cursor - current->data) + offset;
    // A position at the very end is accepted. In a 100-byte packet read up to byte 40, offsets
    // from -40 to 60 give a marker.
    if (at < 0 || at > limit - current->data) return nullptr;
    auto* marker = new (std::nothrow) MPEGstream_marker{current, current->data + at, limit};
    if (marker) current->Lock();
    return marker;
}

bool MPEGstream::seek_marker(const MPEGstream_marker* marker) {
    if (!marker || !valid()) return false;
    MutexLock lock(mutex);
    if (holding) current->Unlock();
    // The marker keeps its own lock and the reader adds one, so either can go first. position is
    // not turned back: bytes read again are counted again.
    marker->node->Lock();
    holding = true;
    current = marker->node;
    cursor = marker->cursor;
    limit = marker->limit;
    return true;
}

void MPEGstream::delete_marker(MPEGstream_marker* marker) {
    if (!marker) return;
    if (marker->node && valid()) {
        MutexLock lock(mutex);
        marker->node->Unlock();
    }
    delete marker;
}

int MPEGstream::copy_data(uint8_t* area, int size, bool short_read) {
    if (size <= 0 || !valid()) return 0;
    MutexLock lock(mutex);
    // A fresh or reset queue also returns 0 here without fetching, so next_packet has to step onto
    // the first packet beforehand; copy_byte fetches by itself.
    if (current->size == 0) return 0;
    int copied = 0;
    bool first_fetch = true;
    for (;;) {
        if (cursor >= limit) {
            // A call that crosses several packets keeps the stamp of the first one it fetches:
            // packets stamped 1.0 and 1.1 leave 1.0. Later ones count only while stamp is still
            // -1.
            const bool update = stamp == -1 || first_fetch;
            first_fetch = false;
            if (!next_packet_locked(update)) break;
        }
        const int n = static_cast<int>(std::min<ptrdiff_t>(limit - cursor, size));
        std::memcpy(area, cursor, static_cast<size_t>(n));
        cursor += n;
        position.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
        area += n;
        size -= n;
        copied += n;
        // With 10 bytes left in one packet and 6 in the next, the first copy gives 10 and goes on;
        // the second reaches 16 and stops.
        if (short_read && copied % 4 == 0) break;
        if (size == 0 || current->size == 0) break;
    }
    return copied;
}

int MPEGstream::copy_byte() {
    if (!valid()) return -1;
    MutexLock lock(mutex);
    if (cursor >= limit && !next_packet_locked(true)) return -1;
    position.fetch_add(1, std::memory_order_relaxed);
    return *cursor++;
}

bool MPEGstream::eof() {
    if (!valid()) return true;
    MutexLock lock(mutex);
    return current->size == 0;
}

double MPEGstream::time() {
    if (!valid()) return -1;
    MutexLock lock(mutex);
    return current->timestamp;
}

void MPEGstream::garbage_collect() {
    if (!valid()) return;
    MutexLock lock(mutex);
    // While the reader waits for data it holds no lock on current, so the sweep takes one itself
    // to stop there. The sweep also stops at a node held by a marker, which keeps the nodes behind
    // it too.
    current->Lock();
    while (head->next && head->lock_count == 0) {
        MPEGlist* next = head->next;
        delete head;
        head = next;
    }
    current->Unlock();
}

void MPEGstream::insert_packet(const uint8_t* bytes, size_t size, double timestamp) {
    if (!valid()) return;
    {
        MutexLock lock(mutex);
        if (!enabled) return;
        MPEGlist* node = tail->Alloc(size);
        if (!node) return;  // out of memory: the packet is lost
        if (size > 0) std::memcpy(node->data, bytes, size);
        node->timestamp = timestamp;
        tail = node;
        queued_bytes += size;
    }
    garbage_collect();
}

size_t MPEGstream::queued() {
    if (!valid()) return 0;
    MutexLock lock(mutex);
    return queued_bytes;
}

void MPEGstream::enable(bool toggle) {
    if (!valid()) return;
    MutexLock lock(mutex);
    enabled = toggle;
}
