// Audio slot ring between the audio decoding thread and the sound callback.
#include "MPEGring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kLengthBytes = 4;

uint32_t load_length(const uint8_t* slot) {
    uint32_t n;
    std::memcpy(&n, slot, sizeof n);
    return n;
}

void store_length(uint8_t* slot, uint32_t n) {
    std::memcpy(slot, &n, sizeof n);
}

}  // namespace

MPEG_ring::MPEG_ring(unsigned slot_size, unsigned count) : slot_size(slot_size) {
    const size_t area = size_t{count} * (size_t{slot_size} + kLengthBytes);
    if (area != 0) {
        begin = new (std::nothrow) uint8_t[area];
        stamps = new (std::nothrow) double[count]();
    }
    if (begin) end = begin + area;
    read_slot = write_slot = begin;
    stamp_read = stamp_write = stamps;
    readable_sem = SDL_CreateSemaphore(0);
    writable_sem = SDL_CreateSemaphore(count);
    active = begin && stamps && readable_sem && writable_sem;
}

MPEG_ring::~MPEG_ring() {
    ReleaseThreads();
    if (readable_sem) SDL_DestroySemaphore(readable_sem);
    if (writable_sem) SDL_DestroySemaphore(writable_sem);
    delete[] begin;
    delete[] stamps;
}

void MPEG_ring::advance(uint8_t** slot, double** stamp) const {
    *slot += slot_size + kLengthBytes;
    ++*stamp;
    if (*slot == end) {
        *slot = begin;
        *stamp = stamps;
    }
}

uint8_t* MPEG_ring::NextWriteBuffer() {
    if (!active) return nullptr;
    SDL_SemWait(writable_sem);
    if (!active) return nullptr;
    return write_slot + kLengthBytes;
}

void MPEG_ring::WriteDone(unsigned length, double timestamp) {
    if (!active) return;
    store_length(write_slot, std::min(length, slot_size));
    *stamp_write = timestamp;
    advance(&write_slot, &stamp_write);
    SDL_SemPost(readable_sem);
}

unsigned MPEG_ring::NextReadBuffer(uint8_t** payload) {
    if (!active) return 0;
    SDL_SemWait(readable_sem);
    if (!active) return 0;
    *payload = read_slot + kLengthBytes;
    return load_length(read_slot);
}

double MPEG_ring::ReadTimeStamp() const {
    return active ? *stamp_read : 0.0;
}

void MPEG_ring::ReadSome(unsigned used) {
    if (!active) return;
    const uint32_t length = load_length(read_slot);
    used = std::min(used, length);
    uint8_t* payload = read_slot + kLengthBytes;
    std::memmove(payload, payload + used, length - used);
    store_length(read_slot, length - used);
    SDL_SemPost(readable_sem);
}

void MPEG_ring::ReadDone() {
    if (!active) return;
    advance(&read_slot, &stamp_read);
    SDL_SemPost(writable_sem);
}

void MPEG_ring::ReleaseThreads() {
    active = false;
    // A waiter may take the post at once; post again until one stays.
    if (readable_sem) {
        while (SDL_SemValue(readable_sem) == 0) SDL_SemPost(readable_sem);
    }
    if (writable_sem) {
        while (SDL_SemValue(writable_sem) == 0) SDL_SemPost(writable_sem);
    }
}
