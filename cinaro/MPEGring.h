// Ring of equal-size slots that carries decoded audio, with a length and a timestamp per slot,
// from one writer thread to one reader thread. Two counting semaphores hand the slots over; a
// ring made with a batch above 1 also lets a side that found nothing to take sleep until a batch
// is there, so that one wake-up hands several slots over.
#pragma once

#include <SDL_mutex.h>

#include <atomic>
#include <cstdint>

class MPEG_ring {
  public:
    // count slots of slot_size payload bytes. A writer that finds every slot filled sleeps until
    // batch (1..count) slots are free; a reader that finds none filled sleeps until batch are
    // filled, an empty slot is committed, or kBatchWaitMs passed. A ring whose memory, semaphores
    // or locks could not be made (or with count 0) is inactive: every operation returns at once.
    MPEG_ring(unsigned slot_size, unsigned count, unsigned batch = 1);
    virtual ~MPEG_ring();
    MPEG_ring(const MPEG_ring&) = delete;
    MPEG_ring& operator=(const MPEG_ring&) = delete;

    // Writer: the payload of the next free slot, waiting while every slot is filled; null when
    // the ring is or becomes inactive.
    uint8_t* NextWriteBuffer();
    // Writer: commits the slot with min(length, slot size) bytes and its timestamp.
    void WriteDone(unsigned length, double timestamp);

    // Reader: waits for a filled slot, points *payload at it and returns its length; 0 when the
    // ring is or becomes inactive.
    unsigned NextReadBuffer(uint8_t** payload);
    double ReadTimeStamp() const;
    // Reader: only part of the slot was used; the rest moves to the payload's start and the same
    // slot is returned by the next NextReadBuffer.
    void ReadSome(unsigned used);
    // Reader: the whole slot was used; it becomes free.
    void ReadDone();

    // Makes the ring inactive and wakes a waiting reader and writer.
    void ReleaseThreads();

    // The longest a reader waits for a batch once it could take a slot.
    static constexpr Uint32 kBatchWaitMs = 10;

    bool Active() const { return active; }
    unsigned SlotSize() const { return slot_size; }

  private:
    void advance(uint8_t** slot, double** stamp) const;
    // One count of sem (false when the ring is or became inactive). With none there and a batch
    // above 1, first sleeps on cond while *wanted until sem counts a batch, or at most wait_ms
    // when that is not 0.
    bool take(SDL_sem* sem, SDL_cond* cond, bool* wanted, Uint32 wait_ms);
    // After a post of sem: wakes the other side sleeping on cond once sem counts a batch, or at
    // once with now.
    void wake(SDL_sem* sem, SDL_cond* cond, bool* wanted, bool now);

    unsigned slot_size = 0;
    uint8_t* begin = nullptr;  // slots: 4-byte length, then slot_size payload bytes
    uint8_t* end = nullptr;
    double* stamps = nullptr;
    double* stamp_read = nullptr;
    double* stamp_write = nullptr;
    uint8_t* read_slot = nullptr;   // the reader's own
    uint8_t* write_slot = nullptr;  // the writer's own
    std::atomic<bool> active{false};
    SDL_sem* readable_sem = nullptr;  // counts filled slots
    SDL_sem* writable_sem = nullptr;  // counts free slots
    unsigned batch = 1;
    // With a batch above 1: the sleeping writer waits on room_cond, the reader on data_cond.
    SDL_mutex* batch_lock = nullptr;
    SDL_cond* room_cond = nullptr;
    SDL_cond* data_cond = nullptr;
    bool room_wanted = false;  // under batch_lock
    bool data_wanted = false;  // under batch_lock
};
