// Demultiplexer: reads the input (an SDL2 data stream) and cuts MPEG-1 system streams, or bare
// MPEG audio and video streams, into packets for one queue per stream number. It has no thread:
// whichever thread runs out of data performs the demultiplexing step.
#pragma once

#include <SDL_mutex.h>
#include <SDL_rwops.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "MPEGerror.h"

class MPEGstream;
struct MpegAudioHeader;

class MPEGsystem : public MPEGerror {
  public:
    // Finds the first header and demultiplexes until the streams are known. source is not owned.
    explicit MPEGsystem(SDL_RWops* source);
    virtual ~MPEGsystem();
    MPEGsystem(const MPEGsystem&) = delete;
    MPEGsystem& operator=(const MPEGsystem&) = delete;

    virtual void Start();
    // Moves the input to an absolute byte offset and empties every queue.
    virtual bool Seek(int position);
    virtual uint32_t TotalSize();
    virtual double TotalTime();
    // Seconds of bare audio in the first position bytes (0: the whole input); -1 when the input
    // is not bare audio or position is negative.
    virtual double TimeElapsedAudio(int position);
    virtual bool seek_first_header();
    virtual bool seek_next_header();
    // One demultiplexing unit; returns the stream id handled, 0 for none.
    virtual uint8_t FillBuffer();
    virtual void Read();

    void Stop();
    bool Rewind() { return Seek(0); }
    // Discards packets until the system clock has advanced by seconds.
    void Skip(double seconds);
    // Bytes of the input consumed so far.
    uint32_t Tell();
    // Asks for one more demultiplexing unit; Wait serves the requests.
    void RequestBuffer();
    // Serves every pending request on this thread; false once the input failed.
    bool Wait();
    bool Eof() const { return failed || at_end; }

    // Null-terminated; stable only while nothing demultiplexes.
    MPEGstream** GetStreamList() { return streams; }
    MPEGstream* get_stream(uint8_t id);
    // The id of the first stream whose id equals id in the bits of mask, or 0.
    uint8_t exist_stream(uint8_t id, uint8_t mask);
    // Takes ownership; false (the stream deleted) when the list cannot grow.
    bool add_stream(MPEGstream* stream);
    void reset_all_streams();
    void end_all_streams();
    bool SystemLoop();

    // Leading bytes to drop at bytes: a run of four or more zeros is cut to three before a
    // non-zero byte, or to the two zeros of a following 00 00 01 start code.
    static size_t skip_zeros(const uint8_t* bytes, size_t length);

  private:
    size_t unread() const { return filled - cursor; }
    void count(size_t n);  // consumed bytes, counted in the first stream's position
    uint8_t first_id();
    MPEGstream* new_stream(uint8_t id);
    bool next_header_at(const uint8_t* p, size_t n);
    uint8_t dispatch(uint8_t id, size_t n);
    void discard(size_t n);
    void make_available(size_t n);
    size_t read_source(uint8_t* to, size_t n);
    void seek_failed();
    bool first_audio_header(MpegAudioHeader* header);
    double last_clock_reference();

    SDL_RWops* source;
    std::atomic<bool> running{false};
    MPEGstream** streams = nullptr;
    size_t stream_count = 0;

    // Guarded by io_mutex (recursive), which also covers every use of source.
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    size_t cursor = 0;  // offset of the next unread byte
    size_t filled = 0;  // valid bytes in buffer
    SDL_sem* request_sem = nullptr;
    SDL_mutex* io_mutex = nullptr;
    std::atomic<bool> at_end{false};
    std::atomic<bool> failed{false};
    double frame_time = 0;    // seconds per frame or picture of a bare stream
    double packet_time = 0;   // timestamp of the next packet
    double clock_time = 0;    // last system clock reference
    double skip_target = -1;  // packets are discarded until the clock reaches it; -1 none
    unsigned input_ends = 0;  // times the end of the input was handled
};
