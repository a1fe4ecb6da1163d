// The video decoder object: its thread, the hand-off of pictures and the pacing rules that
// decide which pictures are shown, delayed or left out.
#include "MPEGvideo.h"

#include <SDL_timer.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MPEGstream.h"
#include "video.h"

namespace {

// Nominal picture rate by the sequence header's picture_rate code (code 13 gives 30 here; the
// decoder's timing table gives it 15).
float nominal_fps(int code) {
    static const float kFps[16] = {30, 23.97f, 24, 25, 29.97f, 30, 50, 59.94f,
                                   60, 15,     30, 30, 30,     30, 30, 30};
    return kFps[code & 15];
}

// A picture count from seconds times a rate, truncated, kept inside int.
int frame_count(double frames) {
    // The negated test also catches NaN, which compares false with everything and so gives 0.
    // Casting a double outside int's range would be undefined, hence both limits.
    if (!(frames > INT_MIN)) return frames < 0 ? INT_MIN : 0;
    return frames < INT_MAX ? static_cast<int>(frames) : INT_MAX;
}

}  // namespace

MPEGvideo::MPEGvideo(MPEGstream* s) : stream(s) {
    wake = SDL_CreateSemaphore(0);
    // The header search reads ahead from here. Seeking back to this mark afterwards leaves the
    // stream where it was, so the decoder still meets the sequence header.
    MPEGstream_marker* mark = stream->new_marker(0);
    uint32_t reg = 0;
    for (int i = 0; i < 3; ++i) reg = reg << 8 | static_cast<uint8_t>(stream->copy_byte());
    bool found = false;
    for (;;) {
        if (reg == kSequenceStartCode) {
            found = true;
            break;
        }
        const int b = stream->copy_byte();
        if (b < 0) break;
        reg = reg << 8 | static_cast<uint32_t>(b);
    }
    uint8_t head[4];
    if (found && stream->copy_data(head, 4, false) == 4) {
        // Width and height are packed as 12 bits each: bytes 16 00 F0 (hex) give 0x160 = 352 by
        // 0x0F0 = 240.
        width = head[0] << 4 | head[1] >> 4;
        height = (head[1] & 0x0F) << 8 | head[2];
        fps = nominal_fps(head[3] & 0x0F);
    } else {
        SetError("Not a valid MPEG video stream");
    }
    stream->seek_marker(mark);
    stream->delete_marker(mark);
    // Rounded up to whole 16-pixel macroblocks: 1080 becomes 1088, while 240 stays 240.
    padded_width = (width + 15) & ~15;
    padded_height = (height + 15) & ~15;
    const size_t size = static_cast<size_t>(padded_width) * static_cast<size_t>(padded_height);
    frame.width = width;
    frame.height = height;
    frame.buffer_width = padded_width;
    frame.buffer_height = padded_height;
    // One full-size plane plus two quarter-size planes: 352 by 240 needs 84480 + 2 * 21120 bytes.
    // The extra byte keeps the request non-zero when the dimensions are zero.
    frame.pixels = static_cast<unsigned char*>(std::malloc(size + 2 * (size / 4) + 1));
}

MPEGvideo::~MPEGvideo() {
    // The thread uses the decoder, the pixels and the semaphore, so it must be joined before they
    // are freed.
    Stop();
    if (decoder) DestroyVidStream(decoder);
    std::free(frame.pixels);
    if (wake) SDL_DestroySemaphore(wake);
}

bool MPEGvideo::SetDisplay(CINARO_FrameCallback callback, void* data, SDL_mutex* lock) {
    display_callback = callback;
    display_data = data;
    display_lock = lock;
    if (decoder) return ready;  // a failed set-up stays failed
    decoder = NewVidStream(80000);
    if (!decoder) return false;
    decoder->owner = this;
    if (!mpegVidRsrc(0, decoder, 1)) {
        SetError("Not an MPEG video stream");
        return false;
    }
    ready = InitPictImages(decoder, padded_width, padded_height) == 1 && frame.pixels && wake;
    return ready;
}

void MPEGvideo::Play() {
    paused = false;
    if (!ready) return;  // also after a failed SetDisplay: there is no picture ring
    // A thread that left at the end of the film is joined too.
    if (playing || decode_thread) Stop();
    // Set before the thread exists, because its loop tests this flag at once and would otherwise
    // leave immediately.
    playing = true;
    // Cleared here, not on the thread, so that a Stop right after Play is never lost.
    force_exit = false;
    decode_thread = SDL_CreateThread(Play_MPEGvideo, "MPEG video decode", this);
    if (!decode_thread) playing = false;
}

int MPEGvideo::Play_MPEGvideo(void* self_pointer) {
    auto* self = static_cast<MPEGvideo*>(self_pointer);
    vid_stream* vs = self->decoder;
    // While stopped, clock_base holds minus the elapsed film time; while running, the wall time at
    // which the film stood at zero. With -5 and a wall clock of 100 it becomes 95, so timeSync
    // reads 100 - 95 = 5 seconds. The subtraction at the end of the thread reverses this, so time
    // spent stopped does not count.
    store_shared(vs->clock_base, load_shared(vs->clock_base) + self->WallClock());
    while (self->playing && !self->force_exit) {
        // One pass lasts until timeSync has counted a picture, as a single mpegVidRsrc call need
        // not complete one.
        const int start = vs->frames_timed;
        do {
            mpegVidRsrc(0, vs, 0);
        } while (vs->frames_timed == start && self->playing && !self->force_exit &&
                 !vs->film_has_ended);
        if (vs->film_has_ended || self->force_exit) {
            self->playing = false;
            break;
        }
    }
    store_shared(vs->clock_base, load_shared(vs->clock_base) - self->WallClock());
    return 0;
}

void MPEGvideo::Stop() {
    if (decode_thread) {
        // The flag must be up before the post: a thread woken from its sleep in timeSync then sees
        // it and leaves.
        force_exit = true;
        SDL_SemPost(wake);
        SDL_WaitThread(decode_thread, nullptr);
        decode_thread = nullptr;
        // Drains a post the thread never consumed, which would cut short the first sleep after the
        // next Play.
        while (SDL_SemTryWait(wake) == 0) {}
    }
    playing = false;
    paused = false;
}

void MPEGvideo::Rewind() {
    Stop();
    if (decoder) ResetVidStream(decoder);
}

// Stores clock_base in its stopped form, so the decode thread should not be running. With t = 0
// the picture counts are left alone, which Skip relies on; with t = 2 and 0.04 seconds per
// picture, frames_timed becomes 50.
void MPEGvideo::ResetSynchro(double t) {
    if (!decoder) return;
    store_shared(decoder->clock_base, -t);
    decoder->jump_frame = -1;
    play_time = t;
    if (t > 0) {
        const double frame_time = decoder->frame_time != 0 ? decoder->frame_time : 1.0 / fps;
        store_shared(decoder->frames_timed, frame_count(t / frame_time));
        store_shared(decoder->current_frame, 0);
        decoder->frame_adjust_pending = 1;
    }
}

bool MPEGvideo::PauseThread() {
    // Read before Stop, which clears playing.
    const bool was_playing = decode_thread && playing;
    if (decode_thread) Stop();
    return was_playing;
}

void MPEGvideo::ResumeThread(bool was_playing) {
    if (was_playing) Play();
}

void MPEGvideo::Skip(float seconds) {
    std::printf("Video: Skipping %f seconds...\n", static_cast<double>(seconds));
    if (!ready) return;
    const bool was_playing = PauseThread();
    // Counted from the current picture.
    const int target = frame_count(decoder->frames_timed + static_cast<double>(seconds) * fps);
    // While this is set, timeSync neither sleeps nor consults the clock, and it keeps skip_count
    // at 1 until frames_timed equals the target. From 100 pictures, 2 seconds at 25 per second
    // gives 150.
    decoder->jump_frame = target;
    while (target > decoder->frames_timed && !decoder->film_has_ended) mpegVidRsrc(0, decoder, 0);
    ResetSynchro(0);
    ResumeThread(was_playing);
}

int MPEGvideo::GetStatus() {
    if (!decoder) return MPEG_STATUS_ERROR;
    if (!decode_thread) return MPEG_STATUS_STOPPED;
    return load_shared(decoder->film_has_ended) ? MPEG_STATUS_STOPPED : MPEG_STATUS_PLAYING;
}

bool MPEGvideo::GetVideoInfo(MPEG_VideoInfo* info) {
    if (info) {
        info->width = width;
        info->height = height;
        if (decoder) {
            info->current_frame = load_shared(decoder->current_frame);
            info->current_fps = load_shared(decoder->frames_timed) /
                                (WallClock() - load_shared(decoder->clock_base));
        } else {
            info->current_frame = 0;
            info->current_fps = 0;
        }
    }
    return !HasError();
}

void MPEGvideo::RenderFrame(int n) {
    if (!ready) return;
    const bool was_playing = PauseThread();
    decoder->frame_adjust_pending = 1;
    // Decoding only runs forward, so an earlier picture means starting again from the beginning.
    // Rewind resets only the decoder, so the stream is moved first.
    if (n < decoder->current_frame) {
        stream->rewind_stream();
        stream->next_packet(true, true);
        Rewind();
    }
    decoder->jump_frame = n;
    while (n > decoder->current_frame && !decoder->film_has_ended) mpegVidRsrc(0, decoder, 0);
    decoder->jump_frame = -1;
    ResumeThread(was_playing);
}

void MPEGvideo::RenderFinal() {
    Stop();
    if (!ready) return;
    if (decoder->film_has_ended) {
        DisplayFrame(decoder);
        return;
    }
    // Find the last group of pictures and decode from there to the end.
    uint32_t reg = 0;
    for (int i = 0; i < 3; ++i) reg = reg << 8 | static_cast<uint8_t>(stream->copy_byte());
    MPEGstream_marker* last = nullptr;
    for (int b; (b = stream->copy_byte()) >= 0;) {
        reg = reg << 8 | static_cast<uint32_t>(b);
        if (reg != kGopStartCode) continue;
        // The start code has just been read, so the mark goes four bytes back, onto its first
        // byte. If no marker is obtained, the previous one stays in use.
        if (MPEGstream_marker* mark = stream->new_marker(-4)) {
            stream->delete_marker(last);
            last = mark;
            stream->garbage_collect();
        }
    }
    if (last) {
        stream->seek_marker(last);
    } else {
        stream->rewind_stream();
        stream->next_packet(true, true);
    }
    stream->delete_marker(last);
    // The decoder still buffers words from the old position; they must be dropped or they would be
    // decoded ahead of the data at the new one.
    decoder->words_left = 0;
    decoder->bit_offset = 0;
    decoder->word_ptr = decoder->buffer_start;
    decoder->end_of_input = 0;  // the emptied buffer is refilled from the new position
    // ExecuteDisplay tests skip_count before timeSync updates it, so this hides the first picture
    // decoded.
    decoder->skip_count = 1;
    // No picture number is above INT_MAX, so RenderFrame does not rewind and decodes until the
    // film has ended.
    RenderFrame(INT_MAX);
    stream->garbage_collect();
    DisplayFrame(decoder);
}

// Shows first, then paces: the skip_count that timeSync leaves behind decides about the next
// picture, not this one.
void MPEGvideo::ExecuteDisplay(vid_stream* vs) {
    if (vs->skip_count == 0) DisplayFrame(vs);
    timeSync(vs);
}

void MPEGvideo::DisplayFrame(vid_stream* vs) {
    // Nothing decoded yet: nothing to show.
    if (!vs->current_picture || !frame.pixels) return;
    const size_t size = static_cast<size_t>(padded_width) * static_cast<size_t>(padded_height);
    // Held over both the copy and the callback, so a reader taking the same lock cannot see a
    // half-copied picture.
    if (display_lock) SDL_mutexP(display_lock);
    std::memcpy(frame.pixels, vs->current_picture->pixels, size + 2 * (size / 4));
    if (display_callback) display_callback(display_data, &frame);
    if (display_lock) SDL_mutexV(display_lock);
}

double MPEGvideo::WallClock() const {
    return SDL_GetTicks() / 1000.0;
}

// Counts the picture, shown or not, and returns how many of the following ones to leave out.
int MPEGvideo::timeSync(vid_stream* vs) {
    store_shared(vs->frames_timed, vs->frames_timed + 1);
    store_shared(vs->current_frame, vs->current_frame + 1);
    // A negative rate means it has not been looked up yet. A zero from the table leaves frame_time
    // unchanged and turns off the pacing below.
    if (vs->picture_rate < 0) {
        vs->picture_rate = kVideoRateTable[vs->picture_rate_code & 15];
        if (vs->picture_rate != 0) vs->frame_time = 1.0 / vs->picture_rate;
    }
    play_time = play_time + vs->frame_time;
    if (vs->jump_frame >= 0) {
        vs->skip_count = vs->jump_frame != vs->frames_timed ? 1 : 0;
        return vs->skip_count;
    }
    // A skip already decided is worked off before the clock is consulted again.
    if (vs->skip_count > 0) return --vs->skip_count;
    if (vs->picture_rate == 0) return vs->skip_count;
    // Copied once, so that the test and the call use the same pointer. When set, the audio clock
    // is the one the video follows.
    MPEGaudioaction* source = time_source;
    const double now = source ? source->Time() : WallClock() - load_shared(vs->clock_base);
    const double diff = now - play_time;
    if (diff < -0.01) {
        vs->lag_score = 0;
        // Sleeps until 10 ms before the picture is due; Stop ends the sleep early.
        const auto ms = static_cast<Uint32>((-diff - 0.01) * 1000);
        if (!force_exit) SDL_SemWaitTimeout(wake, ms);
        return vs->skip_count;
    }
    // Less than two pictures late, under 80 ms at 25 per second, is tolerated and halves the lag
    // score.
    if (diff < 2 * vs->frame_time) {
        if (vs->lag_score > 0) vs->lag_score *= 0.5;
        return vs->skip_count;
    }
    // Two to four pictures late: a score of 3 drops to 2 and skips 2 pictures.
    if (diff < 4 * vs->frame_time) {
        if (vs->lag_score > 0) vs->lag_score -= 1;
        vs->skip_count = static_cast<int>(vs->lag_score * 0.5) + 1;
    } else {
        // Four or more pictures late: repeated readings from a score of 0 skip 1, 2, 3, then 4
        // pictures, and 4 is the ceiling.
        vs->lag_score += 1;
        if (vs->lag_score > 4) {
            vs->lag_score = 4;
            vs->skip_count = 4;
        } else {
            vs->skip_count = static_cast<int>(vs->lag_score + 0.9);
        }
    }
    return vs->skip_count;
}
