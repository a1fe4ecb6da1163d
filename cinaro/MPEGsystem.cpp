// MPEG-1 system stream demultiplexing (packs, system headers, packets with stuffing, buffer
// sizes and time stamps), the cutting of bare audio and video streams into packets, and the
// size and duration queries of the input.
#include "MPEGsystem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "MPEGstream.h"
#include "audio_header.h"
#include "mutex_lock.h"

namespace {

constexpr size_t kBufferSize = 16384;
constexpr size_t kRefillBelow = 8192;  // refill once fewer bytes are unread
constexpr size_t kReadGranule = 4096;
constexpr size_t kScratchSize = 16384;
// Backward scans overlap their blocks by more than a header, so a header cut by a block
// boundary lies whole in the earlier block.
constexpr size_t kScratchOverlap = 16;

constexpr uint8_t kSystemId = 0xBB;  // system header; first stream of a system stream
constexpr uint8_t kAudioId = 0xC0;
constexpr uint8_t kVideoId = 0xE0;
constexpr uint8_t kKindMask = 0xF0;

constexpr uint8_t kPictureCode = 0x00;
constexpr uint8_t kLastSliceCode = 0xAF;
constexpr uint8_t kSequenceHeader = 0xB3;
constexpr uint8_t kSequenceEnd = 0xB7;
constexpr uint8_t kGroupCode = 0xB8;
constexpr uint8_t kEndCode = 0xB9;
constexpr uint8_t kPackCode = 0xBA;

constexpr size_t kPackSize = 12;
constexpr size_t kSequenceSize = 12;  // fixed part of a sequence header
constexpr size_t kGroupSize = 8;
constexpr size_t kPictureSkip = 12;
constexpr size_t kSliceCodeSize = 4;

const char kNoBeginning[] = "Could not find the beginning of MPEG data\n";

bool start_code(const uint8_t* p, size_t available, uint8_t code) {
    return available >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == code;
}

bool start_prefix(const uint8_t* p, size_t available) {
    return available >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// A 33-bit clock of 90 kHz ticks from its five bytes, in seconds.
double clock_seconds(const uint8_t* t) {
    const uint64_t b0 = t[0], b1 = t[1], b2 = t[2], b3 = t[3], b4 = t[4];
    // The lowest bits of t[0], t[2] and t[4] are markers and are shifted out. The bytes 21 00 05
    // BF 21 (hex) give 2 << 15 = 65536, plus 191 << 7 = 24448, plus 16: 90000 ticks, or 1 second.
    const uint64_t ticks = ((b0 >> 3) & 1) << 32 | ((b0 >> 1) & 3) << 30 | b1 << 22 |
                           (b2 >> 1) << 15 | b3 << 7 | b4 >> 1;
    return static_cast<double>(ticks) / 90000.0;
}

// Time code of a group-of-pictures header in whole seconds (the picture count is ignored).
double group_seconds(const uint8_t* p) {
    // With p[4] to p[6] as 04 28 60 (hex) this gives 1 hour, 2 minutes and 3 seconds, so 3723. Bit
    // 3 of p[5] is a marker and belongs to neither field.
    const int hours = (p[4] >> 2) & 0x1F;
    const int minutes = ((p[4] & 0x03) << 4) | (p[5] >> 4);
    const int seconds = ((p[5] & 0x07) << 3) | (p[6] >> 5);
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

// Picture period of a sequence header's frame-rate code.
double picture_period(int code) {
    switch (code) {
        case 1:
            return 1001.0 / 24000.0;
        case 2:
            return 1.0 / 24.0;
        case 3:
            return 1.0 / 25.0;
        case 4:
            return 1001.0 / 30000.0;
        case 5:
            return 1.0 / 30.0;
        case 6:
            return 1.0 / 50.0;
        case 7:
            return 1001.0 / 60000.0;
        case 8:
            return 1.0 / 60.0;
        case 9:
            return 1.0 / 15.0;
        default:
            return 1.0 / 30.0;
    }
}

int whole_seconds(double t) {
    // Written as a negation so that a NaN also gives 0; the next test keeps the conversion to int
    // in range.
    if (!(t > 0)) return 0;
    if (t >= INT_MAX) return INT_MAX;
    return static_cast<int>(t);
}

struct PacketHeader {
    size_t length;  // from the start code up to the packet data
    bool has_pts;
    double pts;
};

// A packet header at p: stuffing, an optional buffer-size field, then a presentation time
// stamp (with or without a decoding one) or the no-stamp code, with one byte to spare.
bool packet_header(const uint8_t* p, size_t available, PacketHeader* h) {
    if (available <= 6 || !start_prefix(p, available)) return false;
    const uint8_t id = p[3];
    if (!(id == 0xBB || id == 0xBE || id == 0xB2 || id >= 0xC0)) return false;
    // Starts behind the 4-byte start code and the 2-byte packet length. A header with just the
    // no-stamp byte 0F therefore has length 7, and one with a presentation stamp alone has length
    // 11.
    size_t i = 6;
    while (i < available && p[i] == 0xFF) ++i;
    if (i < available && (p[i] & 0x40)) i += 2;
    if (i >= available) return false;
    h->has_pts = false;
    if (p[i] & 0x20) {
        // A first byte of 21 (hex) announces one stamp of 5 bytes, 31 two of them. The second, the
        // decoding time, is skipped and not read.
        const size_t stamps = (p[i] & 0x10) ? 10 : 5;
        if (available - i <= stamps) return false;
        h->has_pts = true;
        h->pts = clock_seconds(p + i);
        i += stamps;
    } else if (p[i] == 0x80 || p[i] == 0x0F) {
        ++i;
    } else {
        return false;
    }
    if (i >= available) return false;
    h->length = i;
    return true;
}

// Pack headers (possibly none) followed by a packet header; running out of bytes inside the
// packs counts as found.
bool packs_then_packet(const uint8_t* p, size_t available) {
    size_t k = 0;
    while (start_code(p + k, available - k, kPackCode)) {
        // Returning here also keeps available - k from wrapping, as k grows only when more than a
        // whole pack header is left.
        if (available - k <= kPackSize) return true;
        k += kPackSize;
    }
    PacketHeader h;
    return packet_header(p + k, available - k, &h);
}

}  // namespace

MPEGsystem::MPEGsystem(SDL_RWops* source) : source(source) {
    buffer = new (std::nothrow) uint8_t[kBufferSize];
    capacity = buffer ? kBufferSize : 0;
    io_mutex = SDL_CreateMutex();
    request_sem = SDL_CreateSemaphore(0);
    streams = static_cast<MPEGstream**>(std::calloc(1, sizeof(MPEGstream*)));
    if (!io_mutex || !request_sem) {
        failed = true;
        SetError("%s", SDL_GetError());
        return;
    }
    // The first stream must exist before the header search: count adds skipped bytes to it and
    // first_id reads its number.
    if (!buffer || !streams || !new_stream(kSystemId)) {
        failed = true;
        SetError("Out of memory");
        return;
    }
    if (!seek_first_header()) {
        failed = true;
        SetError("%s", kNoBeginning);
        return;
    }
    running = true;
    // Demultiplex until the streams are known: both kinds during the first 20 units, then
    // either. The whole input once is the most this can take.
    for (int pass = 0;; ++pass) {
        // SystemLoop clears at_end and failed once it has gone back to the start, so the flags
        // alone would miss an end of input; a changed counter shows it.
        const unsigned ends = input_ends;
        RequestBuffer();
        Wait();
        const bool audio = exist_stream(kAudioId, kKindMask) != 0;
        const bool video = exist_stream(kVideoId, kKindMask) != 0;
        if (pass < 20 ? (audio && video) : (audio || video)) break;
        if (failed || at_end || input_ends != ends) break;
    }
}

MPEGsystem::~MPEGsystem() {
    Stop();
    if (request_sem) SDL_DestroySemaphore(request_sem);
    if (io_mutex) SDL_DestroyMutex(io_mutex);
    for (size_t i = 0; i < stream_count; ++i) delete streams[i];
    std::free(streams);
    delete[] buffer;
}

void MPEGsystem::count(size_t n) {
    if (stream_count > 0) {
        // Bytes that reach no decoder are booked on the first stream, so the sum that Tell takes
        // over the streams follows the place in the input.
        streams[0]->position.fetch_add(static_cast<uint32_t>(n), std::memory_order_relaxed);
    }
}

uint8_t MPEGsystem::first_id() {
    return stream_count > 0 ? streams[0]->id.load() : 0;
}

size_t MPEGsystem::read_source(uint8_t* to, size_t n) {
    size_t got = 0;
    // A single SDL_RWread may deliver less than asked; a return of 0 is taken as the end.
    while (got < n) {
        const size_t r = SDL_RWread(source, to + got, 1, n - got);
        if (r == 0) break;
        got += r;
    }
    return got;
}

void MPEGsystem::Read() {
    MutexLock lock(io_mutex);
    if (!buffer || !source) {
        failed = true;
        return;
    }
    const size_t left = unread();
    if (left >= kRefillBelow) return;
    std::memmove(buffer, buffer + cursor, left);
    // With 5000 bytes left, 11384 are free, which rounds down to two granules: 8192 are asked for
    // and the buffer then holds up to 13192. As fewer than 8192 are left, there is room for at
    // least two granules.
    const size_t want = (kBufferSize - left) / kReadGranule * kReadGranule;
    filled = left + read_source(buffer + left, want);
    cursor = 0;
    // Set when nothing at all is left, so the last bytes of the input are still parsed before the
    // end is reported.
    if (filled == 0) at_end = true;
}

void MPEGsystem::make_available(size_t n) {
    if (n <= unread() || !source) return;
    const size_t left = unread();
    if (n > capacity) {
        // Rounds up to whole granules: 20000 bytes become 5 * 4096 = 20480. If the allocation
        // fails, the old buffer stays, and dispatch treats the packet as cut short. Pointers into
        // the buffer do not survive this call.
        const size_t size = (n + kReadGranule - 1) / kReadGranule * kReadGranule;
        uint8_t* bigger = new (std::nothrow) uint8_t[size];
        if (!bigger) return;
        std::memcpy(bigger, buffer + cursor, left);
        delete[] buffer;
        buffer = bigger;
        capacity = size;
    } else {
        std::memmove(buffer, buffer + cursor, left);
    }
    cursor = 0;
    filled = left;
    while (filled < n) {
        const size_t r = read_source(buffer + filled, capacity - filled);
        if (r == 0) break;
        filled += r;
    }
}

size_t MPEGsystem::skip_zeros(const uint8_t* bytes, size_t length) {
    if (length == 0 || bytes[0] != 0) return 0;
    if (length < 5) return 0;  // too short to tell fill from a start code
    size_t i = 0;
    // Finds how many fill bytes to drop so that a start code's own two zeros stay. For five zeros
    // followed by 01 the loop runs twice and returns 3, leaving 00 00 01 at the front.
    while (bytes[i + 1] == 0 && bytes[i + 2] == 0 && bytes[i + 3] == 0) {
        const bool start_code_follows = bytes[i + 4] == 0x01;
        ++i;
        // Keeps bytes[i + 4] inside the length. Zeros that run up to this bound give 0, as no
        // start code was seen behind them.
        if (i + 1 >= length - 4) return 0;
        if (start_code_follows) {
            ++i;
            if (i >= length - 4) return 0;
        }
    }
    return i;
}

bool MPEGsystem::seek_first_header() {
    // Read locks io_mutex again, as do many methods that call each other here, so it has to stay a
    // recursive mutex, which SDL's mutexes are.
    MutexLock lock(io_mutex);
    for (;;) {
        Read();
        if (failed || at_end) return false;
        const uint8_t* p = buffer + cursor;
        const size_t n = unread();
        MpegAudioHeader audio;
        if (mpeg_audio_header(p, n, &audio) || packs_then_packet(p, n) ||
            start_code(p, n, kSequenceHeader)) {
            return true;
        }
        ++cursor;
        count(1);
    }
}

bool MPEGsystem::next_header_at(const uint8_t* p, size_t n) {
    MpegAudioHeader audio;
    switch (first_id()) {
        case kAudioId:
            return mpeg_audio_header(p, n, &audio);
        case kSystemId:
            return packs_then_packet(p, n);
        case kVideoId:
            // Bare video is resumed at a group header, not at just any picture; the first stream
            // carries the video number once FillBuffer has recognised such input.
            return start_code(p, n, kGroupCode);
        default:
            return false;
    }
}

bool MPEGsystem::seek_next_header() {
    MutexLock lock(io_mutex);
    for (;;) {
        Read();
        if (failed || at_end) return false;
        if (next_header_at(buffer + cursor, unread())) return true;
        ++cursor;
        count(1);
    }
}

void MPEGsystem::discard(size_t n) {
    n = std::min(n, unread());
    cursor += n;
    count(n);
}

uint8_t MPEGsystem::FillBuffer() {
    MutexLock lock(io_mutex);
    Read();
    if (failed || at_end) {
        // SystemLoop has used up one request and no packet came of it. Posting it again keeps Wait
        // going until a packet is delivered or the end is handled; the other paths without a
        // packet do the same.
        RequestBuffer();
        return 0;
    }
    cursor += skip_zeros(buffer + cursor, unread());
    const uint8_t* p = buffer + cursor;
    size_t left = unread();

    if (left > kPackSize && start_code(p, left, kPackCode)) {
        clock_time = clock_seconds(p + 4);
        cursor += kPackSize;
        count(kPackSize);
        // Stands as the time of packets that carry no stamp of their own.
        packet_time = clock_time;
        p += kPackSize;
        left -= kPackSize;
    }

    PacketHeader header;
    if (packet_header(p, left, &header)) {
        const size_t length = (size_t{p[4]} << 8) | p[5];
        // The length field counts from behind itself, so the header bytes after the first 6 come
        // off. With a header of 11 bytes and a length of 2000, 5 are subtracted and 1995 remain; a
        // length shorter than the header gives 0 instead of wrapping.
        const size_t after_length = header.length - 6;
        const size_t n = length > after_length ? length - after_length : 0;
        packet_time = header.has_pts ? header.pts : clock_time;
        const uint8_t id = p[3];
        cursor += header.length;
        count(header.length);
        return dispatch(id, n);
    }

    if (start_code(p, left, kEndCode) || start_code(p, left, kSequenceEnd)) {
        // The 4-byte end code goes to the video stream as data, so its decoder gets to see it.
        // Without a video stream the number is 0 and dispatch discards the bytes.
        return dispatch(exist_stream(kVideoId, kKindMask), 4);
    }

    if (stream_count > 1) {
        // Garbage inside a stream of several streams: resynchronise.
        ++cursor;
        count(1);
        seek_next_header();
        RequestBuffer();
        return 0;
    }

    // A bare stream: cut it into pictures or audio frames.
    uint8_t id = first_id();
    // t just looks ahead: the cursor stays where it is, so the headers passed over here go out as
    // part of the packet.
    size_t t = 0;
    // A picture header moves t by 12 when as few as 9 bytes are left, so t can pass left; the
    // unsigned difference must not wrap then.
    const auto rest = [&] { return t < left ? left - t : 0; };
    while (rest() > kSequenceSize && start_code(p + t, rest(), kSequenceHeader)) {
        frame_time = picture_period(p[t + 7] & 0x0F);
        // From here on first_id and exist_stream report bare video, which also decides how
        // seek_next_header resynchronises.
        streams[0]->id = kVideoId;
        id = kVideoId;
        t += kSequenceSize;
    }
    while (rest() > kGroupSize && start_code(p + t, rest(), kGroupCode)) t += kGroupSize;
    while (rest() > 8 && start_code(p + t, rest(), kPictureCode)) {
        t += kPictureSkip;
        // Bare input has no clock, so its time is built up by one period per picture, or per audio
        // frame below.
        packet_time += frame_time;
    }
    while (rest() > kSliceCodeSize && start_prefix(p + t, rest()) && p[t + 3] >= 0x01 &&
           p[t + 3] <= kLastSliceCode) {
        t += kSliceCodeSize;
    }
    if (rest() < 5 || p[t] != 0) {
        MpegAudioHeader audio;
        if (mpeg_audio_header(p + t, rest(), &audio)) {
            // The bit rate is in kilobits per second: a frame of 417 bytes at 128 lasts 3336 /
            // 128000, about 0.026 seconds.
            frame_time = audio.frame_length * 8.0 / (audio.bitrate * 1000.0);
            streams[0]->id = kAudioId;
            packet_time += frame_time;
            return dispatch(kAudioId, static_cast<size_t>(audio.frame_length));
        }
    }
    // Up to the next picture, slice, group or sequence start code.
    size_t n = left;
    // Starts at t and not at 0, or the headers just passed over would end the packet at once. When
    // no code follows, everything buffered goes out as one packet.
    for (size_t k = t; k + 3 < left; ++k) {
        if (p[k] == 0 && p[k + 1] == 0 && p[k + 2] == 1) {
            const uint8_t code = p[k + 3];
            if (code <= kLastSliceCode || code == kGroupCode || code == kSequenceHeader) {
                n = k;
                break;
            }
        }
    }
    // A start code that could not be consumed at the cursor: the input ends inside its header,
    // so what is left goes out as the last packet.
    if (n == 0) n = left;
    // The kind of bare input is not known yet, so dispatch is made to discard these bytes.
    if (id == kSystemId) id = 0;
    return dispatch(id, n);
}

uint8_t MPEGsystem::dispatch(uint8_t id, size_t n) {
    if (failed || at_end) {
        RequestBuffer();
        return 0;
    }
    // A packet may be longer than half the buffer: gather all of it before it is handed on.
    if (n > unread()) make_available(n);

    // While skipping, packets are dropped until a pack header brings clock_time up to the target.
    if (skip_target > clock_time) {
        const int now = whole_seconds(clock_time);
        // Reports at multiples of five seconds: at 125 seconds, 125 % 60 is 5 and the text shows
        // 02:05.
        if (now % 60 % 5 == 0) {
            const int target = whole_seconds(skip_target);
            std::fprintf(stderr, "Skipping to %02d:%02d (%02d:%02d)\r", target / 60, target % 60,
                         now / 60, now % 60);
        }
        discard(n);
        RequestBuffer();
        return 0;
    }
    if (id == 0) {
        discard(n);
        RequestBuffer();
        return 0;
    }
    if (id == kSystemId) {
        // The system header's fixed fields, then one 3-byte entry per stream it announces.
        discard(5);
        // Stream entries have their top bit set, so the first byte below 80 (hex) ends the list.
        while (unread() > 0 && buffer[cursor] >= 0x80) {
            const uint8_t listed = buffer[cursor];
            // System headers may be repeated in the input; streams that exist are kept, so their
            // queues and counters go on.
            if (!get_stream(listed)) new_stream(listed);
            discard(3);
        }
        if (!exist_stream(kVideoId, kKindMask) && unread() >= 4 &&
            buffer[cursor + 3] == kSequenceHeader) {
            new_stream(kVideoId);
        }
        RequestBuffer();
        return kSystemId;
    }

    MPEGstream* stream = get_stream(id);
    if (!stream) {
        const uint8_t kind = id & kKindMask;
        // A stream that no system header announced is still accepted if its number is of the audio
        // or video kind, such as C3 or E1 (hex); other kinds are dropped.
        if (kind == kAudioId || kind == kVideoId) stream = new_stream(id);
        if (!stream) {
            discard(n);
            RequestBuffer();
            return id;
        }
    }
    if (n > unread()) {
        // The input ends inside the packet.
        stream->insert_packet(nullptr, 0, packet_time);
        // Sends the next SystemLoop into its end-of-input branch, which ends the other streams too
        // and goes back to the start.
        failed = true;
        cursor = filled;
        return id;
    }
    // An empty packet must not be appended, because a node of size 0 means the end of the stream
    // to its reader.
    if (n > 0) {
        stream->insert_packet(buffer + cursor, n, packet_time);
        // Not passed to count: the stream's reader adds these bytes to position as it copies them,
        // and Tell would otherwise see them twice.
        cursor += n;
    }
    return id;
}

bool MPEGsystem::SystemLoop() {
    MutexLock lock(io_mutex);
    if (failed || at_end) {
        // Every stream ends here; the input goes back to its first header, ready for a rewind.
        end_all_streams();
        ++input_ends;
        // seek_failed reads errno afterwards, so an old value must not be taken for the cause.
        errno = 0;
        if (!source || SDL_RWseek(source, 0, RW_SEEK_SET) < 0) {
            seek_failed();
            return false;
        }
        cursor = filled = 0;
        clock_time = packet_time = 0;
        // Cancels a skip still under way; the target belonged to the pass that has just ended.
        skip_target = -1;
        at_end = false;
        failed = false;
        if (!seek_first_header()) {
            failed = true;
            SetError("%s", kNoBeginning);
            return false;
        }
        return true;
    }
    // Wait gets here with a count above 0 and holds io_mutex, under which requests are taken, so
    // this does not block.
    SDL_SemWait(request_sem);
    FillBuffer();
    return true;
}

// Serves the pending requests on the calling thread, one SystemLoop each, until none is left. A
// unit that yields no packet posts its request again and so lengthens the loop.
bool MPEGsystem::Wait() {
    MutexLock lock(io_mutex);
    while (request_sem && SDL_SemValue(request_sem) > 0) {
        // Noted beforehand because SystemLoop clears both flags when it goes back to the start.
        const bool ending = failed || at_end;
        if (!SystemLoop()) break;
        if (ending) {
            // Every stream has its end mark now: the pending requests are void, and the input
            // is not read a second time on their behalf.
            while (SDL_SemTryWait(request_sem) == 0) {}
            break;
        }
    }
    return !failed;
}

void MPEGsystem::RequestBuffer() {
    if (request_sem) SDL_SemPost(request_sem);
}

void MPEGsystem::Start() {
    MutexLock lock(io_mutex);
    if (running) return;
    if (!seek_next_header() && !failed && !at_end) {
        failed = true;
        SetError("%s", kNoBeginning);
    }
    running = true;
}

void MPEGsystem::Stop() {
    MutexLock lock(io_mutex);
    if (!running) return;
    running = false;
    reset_all_streams();
}

void MPEGsystem::seek_failed() {
    // A stream that cannot seek is no error.
    if (errno == ESPIPE) return;
    failed = true;
    // Callers set errno before they seek. If it is still 0, the failure was not reported by the C
    // library and SDL's own text is used.
    SetError("%s", errno != 0 ? std::strerror(errno) : SDL_GetError());
}

bool MPEGsystem::Seek(int position) {
    Stop();
    bool ok;
    {
        MutexLock lock(io_mutex);
        // SDL is not called for a negative position, so the reason for seek_failed is supplied
        // here.
        errno = position < 0 ? EINVAL : 0;
        ok = source && position >= 0 && SDL_RWseek(source, position, RW_SEEK_SET) >= 0;
        if (!ok) {
            seek_failed();
        } else {
            cursor = filled = 0;
            clock_time = 0;
            skip_target = -1;
            at_end = false;
            failed = false;
            // Stop has emptied the queues already, but its lock was released in between, and a
            // reader on another thread may have had packets appended since.
            reset_all_streams();
            // Has to follow the reset, which zeroes the counters. After Seek(100000) the sum in
            // Tell thus starts at 100000, and bytes skipped by Start are added to it.
            if (stream_count > 0) streams[0]->position = static_cast<uint32_t>(position);
        }
    }
    Start();
    return ok;
}

void MPEGsystem::Skip(double seconds) {
    MutexLock lock(io_mutex);
    // Skips add up: at clock 10, Skip(5) sets the target to 15, and a second Skip(5) before it is
    // reached makes it 20.
    skip_target = std::max(clock_time, skip_target) + seconds;
}

uint32_t MPEGsystem::Tell() {
    MutexLock lock(io_mutex);
    uint64_t sum = 0;
    for (size_t i = 0; i < stream_count; ++i) sum += streams[i]->position;
    // TotalSize gives 0 when the input cannot report its size, and then this is 0 as well.
    return static_cast<uint32_t>(std::min<uint64_t>(sum, TotalSize()));
}

uint32_t MPEGsystem::TotalSize() {
    MutexLock lock(io_mutex);
    if (!source) return 0;
    errno = 0;
    const Sint64 here = SDL_RWtell(source);
    const Sint64 size = here < 0 ? -1 : SDL_RWseek(source, 0, RW_SEEK_END);
    // Read carries on from the source's own position, so the source must be put back where it was,
    // or the next refill would continue in the wrong place.
    if (size < 0 || SDL_RWseek(source, here, RW_SEEK_SET) < 0) {
        seek_failed();
        return 0;
    }
    return static_cast<uint32_t>(std::min<Sint64>(size, UINT32_MAX));
}

bool MPEGsystem::first_audio_header(MpegAudioHeader* header) {
    errno = 0;
    const Sint64 here = SDL_RWtell(source);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kScratchSize]);
    bool found = false;
    if (here >= 0 && block && SDL_RWseek(source, 0, RW_SEEK_SET) >= 0) {
        size_t n;
        // Searches the input itself in a block of its own, so the demultiplexer's buffer and
        // cursor are untouched.
        while (!found && (n = read_source(block.get(), kScratchSize)) > 0) {
            for (size_t k = 0; k + 4 <= n && !found; ++k) {
                found = mpeg_audio_header(block.get() + k, n - k, header);
            }
        }
    }
    if (here < 0 || SDL_RWseek(source, here, RW_SEEK_SET) < 0) {
        seek_failed();
        return false;
    }
    return found;
}

double MPEGsystem::last_clock_reference() {
    // Systems streams are timed by their last pack header, other input by its last group header.
    const uint8_t code = first_id() == kSystemId ? kPackCode : kGroupCode;
    const size_t need = code == kPackCode ? 13 : 9;  // bytes the time needs
    errno = 0;
    const Sint64 here = SDL_RWtell(source);
    const Sint64 size = here < 0 ? -1 : SDL_RWseek(source, 0, RW_SEEK_END);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kScratchSize]);
    double time = 0;
    bool found = false;
    if (size >= 0 && block) {
        // Blocks from the end backwards; the last complete header wins.
        Sint64 start = size - static_cast<Sint64>(kScratchSize);
        for (;;) {
            start = std::max<Sint64>(start, 0);
            // For an input of 40000 bytes the blocks start at 23616, 7248 and 0; one of 5000 bytes
            // is read in a single block of that size.
            const size_t want = static_cast<size_t>(std::min<Sint64>(kScratchSize, size - start));
            if (SDL_RWseek(source, start, RW_SEEK_SET) < 0) break;
            const size_t n = read_source(block.get(), want);
            // Runs downwards from the last place where a whole header fits: with 16384 bytes and a
            // need of 13 it begins at 16371. Fewer bytes than needed give no pass at all.
            for (size_t k = n >= need ? n - need + 1 : 0; k-- > 0 && !found;) {
                if (start_code(block.get() + k, n - k, code)) {
                    found = true;
                    time = code == kPackCode ? clock_seconds(block.get() + k + 4)
                                             : group_seconds(block.get() + k);
                }
            }
            if (found || start == 0) break;
            start -= static_cast<Sint64>(kScratchSize - kScratchOverlap);
        }
    }
    if (here < 0 || size < 0 || SDL_RWseek(source, here, RW_SEEK_SET) < 0) {
        seek_failed();
        return 0;
    }
    return time;
}

double MPEGsystem::TotalTime() {
    MutexLock lock(io_mutex);
    if (!source) return 0;
    if (first_id() == kAudioId) {
        MpegAudioHeader audio;
        if (!first_audio_header(&audio) || audio.frame_length == 0) return 0;
        // Takes the first frame's bit rate as valid throughout: 4800000 bytes at 128 kilobits per
        // second are 300 seconds.
        return TotalSize() * 8.0 / (audio.bitrate * 1000.0);
    }
    return last_clock_reference();
}

double MPEGsystem::TimeElapsedAudio(int position) {
    if (position < 0) return -1;
    MutexLock lock(io_mutex);
    if (first_id() != kAudioId) return -1;
    if (!source) return 0;
    MpegAudioHeader audio;
    if (!first_audio_header(&audio) || audio.frame_length == 0) return 0;
    // Position 0 stands for the whole input, so the result is then its total duration.
    const double bytes = position == 0 ? TotalSize() : position;
    return bytes * 8.0 / (audio.bitrate * 1000.0);
}

MPEGstream* MPEGsystem::get_stream(uint8_t id) {
    MutexLock lock(io_mutex);
    for (size_t i = 0; i < stream_count; ++i) {
        if (streams[i]->id == id) return streams[i];
    }
    return nullptr;
}

uint8_t MPEGsystem::exist_stream(uint8_t id, uint8_t mask) {
    MutexLock lock(io_mutex);
    for (size_t i = 0; i < stream_count; ++i) {
        const uint8_t have = streams[i]->id;
        // Returns the full number of the first match: asked for E0 with mask F0 (hex), a stream E3
        // is found and E3 returned. 0 means none.
        if ((have & mask) == (id & mask)) return have;
    }
    return 0;
}

bool MPEGsystem::add_stream(MPEGstream* stream) {
    MutexLock lock(io_mutex);
    // Room for the new entry and the closing null. The result is kept apart from streams, because
    // a failed realloc leaves the old array in place and it is still needed.
    auto* grown =
        static_cast<MPEGstream**>(std::realloc(streams, (stream_count + 2) * sizeof(MPEGstream*)));
    if (!grown) {
        // The list owns its streams from this call on, even when it fails, so the caller must not
        // use or delete the stream then.
        delete stream;
        return false;
    }
    streams = grown;
    streams[stream_count++] = stream;
    streams[stream_count] = nullptr;
    return true;
}

MPEGstream* MPEGsystem::new_stream(uint8_t id) {
    auto* stream = new (std::nothrow) MPEGstream(this, id);
    if (!stream) return nullptr;
    if (!stream->valid()) {
        delete stream;
        return nullptr;
    }
    return add_stream(stream) ? stream : nullptr;
}

void MPEGsystem::reset_all_streams() {
    MutexLock lock(io_mutex);
    // Each stream's mutex is taken inside io_mutex, the same order as when packets are appended.
    for (size_t i = 0; i < stream_count; ++i) streams[i]->reset_stream();
}

void MPEGsystem::end_all_streams() {
    MutexLock lock(io_mutex);
    for (size_t i = 0; i < stream_count; ++i) streams[i]->insert_packet(nullptr, 0, -1);
}
