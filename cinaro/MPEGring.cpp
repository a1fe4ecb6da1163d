// Audio slot ring between the audio decoding thread and the sound callback.
#include "MPEGring.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kLengthBytes = 4;

uint32_t load_length(const uint8_t* slot) {
    uint32_t n;
    // Copied bytewise because slots start at multiples of slot_size + 4, which need not be aligned
    // for a uint32_t.
    std::memcpy(&n, slot, sizeof n);
    return n;
}

void store_length(uint8_t* slot, uint32_t n) {
    std::memcpy(slot, &n, sizeof n);
}

}  // namespace

MPEG_ring::MPEG_ring(unsigned slot_size, unsigned count, unsigned batch)
    : slot_size(slot_size), batch(std::clamp(batch, 1u, std::max(count, 1u))) {
    // The stride includes the length field: 8 slots of 4096 bytes take 8 * 4100 = 32800 bytes.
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
    bool batching = true;
    if (this->batch > 1) {
        batch_lock = SDL_CreateMutex();
        room_cond = SDL_CreateCond();
        data_cond = SDL_CreateCond();
        batching = batch_lock && room_cond && data_cond;
    }
    active = begin && stamps && readable_sem && writable_sem && batching;
}

MPEG_ring::~MPEG_ring() {
    ReleaseThreads();
    if (readable_sem) SDL_DestroySemaphore(readable_sem);
    if (writable_sem) SDL_DestroySemaphore(writable_sem);
    if (room_cond) SDL_DestroyCond(room_cond);
    if (data_cond) SDL_DestroyCond(data_cond);
    if (batch_lock) SDL_DestroyMutex(batch_lock);
    delete[] begin;
    delete[] stamps;
}

void MPEG_ring::advance(uint8_t** slot, double** stamp) const {
    *slot += slot_size + kLengthBytes;
    ++*stamp;
    // The area is a whole number of strides, so a slot pointer that moves past the last slot lands
    // exactly on end.
    if (*slot == end) {
        *slot = begin;
        *stamp = stamps;
    }
}

bool MPEG_ring::take(SDL_sem* sem, SDL_cond* cond, bool* wanted, Uint32 wait_ms) {
    // A count that is already there is taken without the lock; sleeping for a batch is left to a
    // side that has run dry.
    if (batch > 1 && SDL_SemTryWait(sem) == 0) return active;
    if (batch > 1) {
        SDL_LockMutex(batch_lock);
        *wanted = true;
        // Tests *wanted again after each wake-up, since condition variables can wake without a
        // signal; wake and ReleaseThreads clear it before they signal. With a batch of 4 and 3
        // slots filled, the reader sleeps on until the fourth, an empty slot or the time-out.
        while (*wanted && active && SDL_SemValue(sem) < batch) {
            if (wait_ms == 0) {
                SDL_CondWait(cond, batch_lock);
            } else if (SDL_CondWaitTimeout(cond, batch_lock, wait_ms) == SDL_MUTEX_TIMEDOUT) {
                break;
            }
        }
        *wanted = false;
        SDL_UnlockMutex(batch_lock);
        if (!active) return false;
    }
    // After a full batch this returns at once and leaves the other counts for the quick path
    // above. After a time-out it may still block, now for a single slot.
    SDL_SemWait(sem);
    return active;
}

void MPEG_ring::wake(SDL_sem* sem, SDL_cond* cond, bool* wanted, bool now) {
    if (batch == 1) return;
    // Every post is followed by this check under the lock, so the one that completes a batch is
    // seen by a side that went to sleep before it.
    SDL_LockMutex(batch_lock);
    // Clearing *wanted here limits a sleep to one signal, however many posts follow before the
    // sleeper runs.
    const bool wake = *wanted && (now || SDL_SemValue(sem) >= batch);
    if (wake) *wanted = false;
    SDL_UnlockMutex(batch_lock);
    // Signalled after the unlock, so that the woken side does not wait for the lock.
    if (wake) SDL_CondSignal(cond);
}

uint8_t* MPEG_ring::NextWriteBuffer() {
    if (!active || !take(writable_sem, room_cond, &room_wanted, 0)) return nullptr;
    return write_slot + kLengthBytes;
}

void MPEG_ring::WriteDone(unsigned length, double timestamp) {
    if (!active) return;
    store_length(write_slot, std::min(length, slot_size));
    *stamp_write = timestamp;
    advance(&write_slot, &stamp_write);
    // The post hands the slot to the reader, so length, timestamp and the writer's own move to the
    // next slot must all come before it.
    SDL_SemPost(readable_sem);
    // An empty slot ends the reader's wait: no more may come for a while.
    wake(readable_sem, data_cond, &data_wanted, length == 0);
}

// A committed slot of length 0 also returns 0, but with *payload set and its count taken, so it
// still needs a ReadDone.
unsigned MPEG_ring::NextReadBuffer(uint8_t** payload) {
    if (!active || !take(readable_sem, data_cond, &data_wanted, kBatchWaitMs)) return 0;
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
    // Gives back the count that NextReadBuffer took, as the slot is still filled. With 100 bytes
    // and 30 used, 70 move to the front and 70 becomes the stored length.
    SDL_SemPost(readable_sem);
}

void MPEG_ring::ReadDone() {
    if (!active) return;
    advance(&read_slot, &stamp_read);
    SDL_SemPost(writable_sem);
    wake(writable_sem, room_cond, &room_wanted, false);
}

void MPEG_ring::ReleaseThreads() {
    // Cleared before the wake-ups, so that a woken side finds the ring inactive when it tests
    // again in take.
    active = false;
    if (batch_lock) {
        SDL_LockMutex(batch_lock);
        room_wanted = data_wanted = false;
        SDL_UnlockMutex(batch_lock);
        SDL_CondSignal(room_cond);
        SDL_CondSignal(data_cond);
    }
    // A waiter may take the post at once; post again until one stays.
    if (readable_sem) {
        while (SDL_SemValue(readable_sem) == 0) SDL_SemPost(readable_sem);
    }
    if (writable_sem) {
        while (SDL_SemValue(writable_sem) == 0) SDL_SemPost(writable_sem);
    }
}
