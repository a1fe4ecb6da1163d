// Packet queue of one stream number: the demultiplexer appends packets, exactly one decoder
// reads them as one continuous byte stream, asking the demultiplexer for more when it runs dry.
#pragma once

#include <SDL_mutex.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MPEGlist.h"

class MPEGsystem;

// A remembered read position; keeps its packet locked (not freed) while it lives.
struct MPEGstream_marker {
    MPEGlist* node;
    uint8_t* cursor;
    uint8_t* limit;
};

class MPEGstream {
  public:
    MPEGstream(MPEGsystem* system, uint8_t id);
    ~MPEGstream();
    MPEGstream(const MPEGstream&) = delete;
    MPEGstream& operator=(const MPEGstream&) = delete;

    // False when the queue's mutex or first node could not be made.
    bool valid() const { return usable; }

    // Empties the queue (one empty node) and its counters.
    void reset_stream();
    // Repositions the whole input at its start (the demultiplexer's Rewind).
    void rewind_stream();

    // Makes the next packet current, demultiplexing on this thread when none is queued. False
    // at an end mark (every time, until the queue is reset) or when the input can give nothing.
    // The first argument has no effect.
    bool next_packet(bool recurse = true, bool update_stamp = true);

    // A marker at the read position + offset, when that lies inside the current packet; null
    // otherwise.
    MPEGstream_marker* new_marker(int offset);
    // Returns the read position to the marker; false (and no change) for null.
    bool seek_marker(const MPEGstream_marker* marker);
    void delete_marker(MPEGstream_marker* marker);

    // Copies up to size bytes of the stream; with short_read it returns as soon as a multiple of
    // 4 bytes has been copied. Fewer bytes than asked mean the stream ended.
    int copy_data(uint8_t* area, int size, bool short_read = false);
    // The next byte of the stream, or -1 at its end.
    int copy_byte();

    // The current packet is an empty node (fresh queue or end mark).
    bool eof();
    // Timestamp of the current packet, -1 when it has none.
    double time();

    // Frees packets that the reader has left and no marker holds.
    void garbage_collect();
    // Appends a copy of a packet (size 0: an end mark). A disabled stream drops it.
    void insert_packet(const uint8_t* bytes, size_t size, double timestamp);
    void enable(bool toggle);
    // Bytes appended and not yet reached by the reader.
    size_t queued();

    // Bytes read from this stream by its reader (the demultiplexer's first stream also counts
    // the header and discarded bytes). Summed by other threads, hence atomic.
    std::atomic<uint32_t> position{0};
    // Stream number; the demultiplexer re-tags its first stream for bare input.
    std::atomic<uint8_t> id;
    // The reader's own: the timestamp of the packet at which it last took one, and the value of
    // position then.
    double stamp = -1;
    uint32_t stamp_position = 0;

  private:
    bool next_packet_locked(bool update_stamp);
    bool next_system_buffer();

    MPEGsystem* const system;
    SDL_mutex* mutex = nullptr;
    bool usable = false;  // set once by the constructor

    // Guarded by mutex, which the demultiplexer takes inside its own lock and which a reader
    // never holds while it waits for data. The reader's operations take it too, so a reset
    // from another thread never frees bytes under the reader.
    uint8_t* cursor = nullptr;
    uint8_t* limit = nullptr;
    size_t queued_bytes = 0;  // appended and not yet reached by the reader
    MPEGlist* current = nullptr;
    MPEGlist* head = nullptr;  // first node still held
    MPEGlist* tail = nullptr;  // last node
    bool restart_flag = true;  // the reader may step over an empty current node
    // The reader holds one lock on current. A failed step leaves current in place without it,
    // so the lock of a marker on that node is never taken for the reader's.
    bool holding = false;
    bool enabled = true;
};
