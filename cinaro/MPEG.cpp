// The player object: construction from a file, a descriptor, a memory block or a data stream,
// stream discovery, and the playback operations forwarded to the enabled decoders.
#include "MPEG.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "MPEGaudio.h"
#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "MPEGvideo.h"

namespace {

// parse_stream_list compares these ids for equality, so a second audio stream numbered 0xC1, for
// example, gets no decoder.
constexpr uint8_t kAudioStream = 0xC0;
constexpr uint8_t kVideoStream = 0xE0;
constexpr uint8_t kSystemStream = 0xBB;

// Takes packets until one carries a time stamp; false when the stream ends first.
bool first_stamped_packet(MPEGstream* stream) {
    // The packet comes before the test, so at least one new packet is taken and a stamp held from
    // before a seek cannot satisfy the loop.
    do {
        if (!stream->next_packet(true, true)) return false;
    } while (stream->time() == -1);
    return true;
}

}  // namespace

MPEG::MPEG(const char* file, bool sdl_audio) {
    SDL_RWops* rw = SDL_RWFromFile(file, "rb");
    if (!rw) {
        make_empty(SDL_GetError());
        return;
    }
    Init(rw, sdl_audio);
}

MPEG::MPEG(int descriptor, bool sdl_audio) {
    // The stdio stream owns a duplicate, so closing it leaves the caller's descriptor open.
    const int own = dup(descriptor);
    FILE* fp = own >= 0 ? fdopen(own, "rb") : nullptr;
    if (!fp) {
        // errno is saved first because close may overwrite it before strerror reads it.
        const int e = errno;
        if (own >= 0) close(own);
        {
            make_empty(std::strerror(e));
            return;
        }
    }
    // SDL_FALSE keeps SDL_RWclose from closing fp, so the destructor closes it separately through
    // descriptor_stream.
    SDL_RWops* rw = SDL_RWFromFP(fp, SDL_FALSE);
    if (!rw) {
        std::fclose(fp);
        {
            make_empty(SDL_GetError());
            return;
        }
    }
    descriptor_stream = fp;
    Init(rw, sdl_audio);
}

MPEG::MPEG(void* data, int size, bool sdl_audio) {
    if (size < 0 || (size > 0 && !data)) {
        make_empty("Parameter 'size' is invalid");
        return;
    }
    // malloc(0) may return null, which would be mistaken for lack of memory, so an empty block
    // still asks for one byte.
    memory_copy = std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
    if (!memory_copy) {
        make_empty("Out of memory");
        return;
    }
    // SDL_RWFromMem reads the memory in place. The private copy lets the caller free its block at
    // once, but it has to live until source is closed.
    if (size > 0) std::memcpy(memory_copy, data, static_cast<size_t>(size));
    SDL_RWops* rw = SDL_RWFromMem(memory_copy, size);
    if (!rw) {
        make_empty(SDL_GetError());
        return;
    }
    Init(rw, sdl_audio);
}

MPEG::MPEG(SDL_RWops* rw, bool sdl_audio) {
    if (!rw) {
        make_empty("Parameter 'src' is invalid");
        return;
    }
    Init(rw, sdl_audio);
}

// The pointers keep their null defaults and the enabled flags stay false, which is what the other
// methods test before they act. The text goes through "%s" so that a percent sign in it is not
// taken as a format.
void MPEG::make_empty(const char* text) {
    SetError("%s", text);
}

// Users go before what they use: the decoders read streams owned by system, system reads source,
// and source reads the stdio stream or the memory copy. Freeing any of these earlier would leave
// the audio decoding thread or a destructor with a dangling pointer.
MPEG::~MPEG() {
    Stop();
    delete video_decoder;
    delete audio_decoder;
    delete system;
    if (source) SDL_RWclose(source);
    if (descriptor_stream) std::fclose(descriptor_stream);
    std::free(memory_copy);
}

void MPEG::Init(SDL_RWops* rw, bool sdl_audio) {
    // Stored before anything can fail, so the destructor closes the data stream even when the
    // demultiplexer cannot be allocated.
    source = rw;
    use_sdl_audio = sdl_audio;
    system = new (std::nothrow) MPEGsystem(source);
    if (!system) {
        SetError("Out of memory");
        return;
    }
    audio_enabled = use_sdl_audio;
    parse_stream_list();
    // Passing the flags through the setters drops those without a usable decoder, ties the video
    // to the audio clock and tells each stream whether to keep its packets.
    EnableAudio(audio_enabled);
    EnableVideo(video_enabled);
    if (!audio_stream && !video_stream) SetError("No audio/video stream found in MPEG");
    if (system->HasError()) SetError("%s", system->ErrorText());
    if (audio_decoder && audio_decoder->HasError()) SetError("%s", audio_decoder->ErrorText());
    if (video_decoder && video_decoder->HasError()) SetError("%s", video_decoder->ErrorText());
}

void MPEG::parse_stream_list() {
    for (MPEGstream** s = system->GetStreamList(); s && *s; ++s) {
        const uint8_t id = (*s)->id;
        // Only the first stream of each kind is taken. Its first packet is fetched beforehand
        // because the MPEGaudio constructor reads a frame header straight away.
        if (id == kAudioStream && !audio_stream) {
            (*s)->next_packet(true, true);
            audio_decoder = new (std::nothrow) MPEGaudio(*s, use_sdl_audio);
            // Skipping the assignments keeps the rule that a set audio_stream implies a set
            // audio_decoder; WantedSpec and ActualSpec test only the stream.
            if (!audio_decoder) continue;
            audio_stream = *s;
            audio_enabled = true;
            audio_action = audio_decoder;
        } else if (id == kVideoStream && !video_stream) {
            (*s)->next_packet(true, true);
            video_decoder = new (std::nothrow) MPEGvideo(*s);
            if (!video_decoder) continue;
            video_stream = *s;
            video_enabled = true;
            video_action = video_decoder;
        }
    }
}

void MPEG::EnableAudio(bool enable) {
    // Audio that is not ready (no frame header, or its device failed) neither clocks the
    // video nor keeps the packets nobody would read.
    if (!audio_action || audio_action->GetStatus() == MPEG_STATUS_ERROR) enable = false;
    audio_enabled = enable;
    // Stopped here because Play, Stop and Pause pass over an action once its flag is off.
    if (audio_action && !enable) audio_action->Stop();
    if (video_action) video_action->SetTimeSource(enable ? audio_action : nullptr);
    if (audio_stream) audio_stream->enable(enable);
}

void MPEG::EnableVideo(bool enable) {
    if (!video_action) enable = false;
    video_enabled = enable;
    if (video_action && !enable) video_action->Stop();
    if (video_stream) video_stream->enable(enable);
}

void MPEG::Play() {
    paused = false;
    // The setters clear a flag when its action is missing, so testing the flag also guards the
    // pointer.
    if (audio_enabled) audio_action->Play();
    if (video_enabled) video_action->Play();
}

void MPEG::Stop() {
    if (video_enabled) video_action->Stop();
    if (audio_enabled) audio_action->Stop();
    paused = false;
}

void MPEG::Pause() {
    paused = !paused;
    if (video_enabled) video_action->Pause();
    if (audio_enabled) audio_action->Pause();
}

// Playing as long as either enabled decoder plays, so a movie whose audio ends first runs on until
// the pictures end. An audio error counts as stopped.
int MPEG::action_status() {
    int status = MPEG_STATUS_STOPPED;
    if (video_enabled && video_action->GetStatus() == MPEG_STATUS_PLAYING) {
        status = MPEG_STATUS_PLAYING;
    }
    if (audio_enabled && audio_action->GetStatus() == MPEG_STATUS_PLAYING) {
        return MPEG_STATUS_PLAYING;
    }
    return status;
}

int MPEG::GetStatus() {
    int status = action_status();
    // A paused movie also reports stopped; without the paused test, asking for the status would
    // rewind it and start it again.
    if (status == MPEG_STATUS_STOPPED && loop && !paused) {
        Rewind();
        Play();
        status = action_status();
    }
    return status;
}

bool MPEG::seekIntoStream(int position) {
    // The decoders stop before the input moves; paused stays as it was.
    const bool was_paused = paused;
    Stop();
    paused = was_paused;
    // Stop only ends the mixing. The decoding thread may still be reading packets, so it is joined
    // before the input position changes.
    if (audio_decoder) audio_decoder->StopDecoding();
    if (!system->Seek(position)) return false;
    if (audio_stream && audio_enabled && !first_stamped_packet(audio_stream)) return false;
    if (video_stream && video_enabled && !first_stamped_packet(video_stream)) return false;
    if (audio_action) {
        // Drops the frame buffered from the old position and zeroes the frame counts; the clock is
        // set separately by ResetSynchro.
        audio_action->Rewind();
        // An audio-only movie: the time of the bytes before the position, 0 at the start; a
        // system stream counts from its packet's stamp.
        double t = audio_stream->time();
        if (!video_action) {
            const double elapsed = system->TimeElapsedAudio(position);
            if (elapsed >= 0) t = position == 0 ? 0 : elapsed;
        }
        // A stamp of 12.5 starts the clock at 12.5 seconds; -1, meaning no stamp, starts it at 0.
        audio_action->ResetSynchro(t < 0 ? 0 : t);
    }
    if (video_action) {
        video_action->Rewind();
        const double t = video_stream->time();
        video_action->ResetSynchro(t < 0 ? 0 : t);
    }
    return true;
}

void MPEG::Rewind() {
    if (system) seekIntoStream(0);
}

void MPEG::Seek(int position) {
    // The cast turns -1 into 4294967295, so for inputs under 2 GiB one comparison rejects negative
    // offsets as well as those past the end. An offset equal to the size is accepted.
    if (!system || static_cast<uint32_t>(position) > system->TotalSize()) return;
    // Read before the seek, which leaves both decoders stopped.
    const bool was_playing = GetStatus() == MPEG_STATUS_PLAYING;
    if (!seekIntoStream(position)) return;
    if (was_playing) {
        Play();
    } else if (video_enabled) {
        video_action->RenderFrame(0);
    }
    // Stopping the audio cleared its own paused flag while the player's was kept. Pause toggles,
    // so calling it here sets the flag again and the next Pause resumes playback.
    if (paused) {
        if (video_enabled) video_action->Pause();
        if (audio_enabled) audio_action->Pause();
    }
}

void MPEG::Skip(float seconds) {
    if (!system) return;
    if (system->exist_stream(kSystemStream, 0xFF)) {
        system->Skip(seconds);
        return;
    }
    // A bare stream: the decoder steps through its input with the other one stopped.
    const bool video_played = video_enabled && video_action->GetStatus() == MPEG_STATUS_PLAYING;
    const bool audio_played = audio_enabled && audio_action->GetStatus() == MPEG_STATUS_PLAYING;
    const bool was_paused = paused;
    Stop();
    paused = was_paused;
    if (video_enabled) video_action->Skip(seconds);
    // The audio passes over whole frames: at 44100 Hz a frame of 1152 samples lasts about 0.026 s,
    // so skipping one second takes 39 frames.
    if (audio_enabled) audio_action->Skip(seconds);
    if (audio_played) audio_action->Play();
    if (video_played) video_action->Play();
}

void MPEG::RenderFrame(int frame) {
    if (!video_enabled) return;
    // Rendering may step or rewind the whole input: both decoders stop first and restart
    // afterwards, the audio from the start when the input was rewound.
    const bool video_played = video_action->GetStatus() == MPEG_STATUS_PLAYING;
    const bool audio_played = audio_enabled && audio_action->GetStatus() == MPEG_STATUS_PLAYING;
    MPEG_VideoInfo v{};
    video_action->GetVideoInfo(&v);
    // With 120 pictures decoded, asking for frame 50 means going back to the start, while frame
    // 200 is reached by decoding onward. This is worked out before rendering changes the count.
    const bool rewinds = frame < v.current_frame;
    const bool was_paused = paused;
    Stop();
    paused = was_paused;
    if (audio_decoder) audio_decoder->StopDecoding();
    video_action->RenderFrame(frame);
    if (rewinds && audio_action) {
        audio_action->Rewind();
        audio_action->ResetSynchro(0);
    }
    // Play also starts a new decoding thread, since the old one was joined above.
    if (audio_played) audio_action->Play();
    if (video_played) video_action->Play();
}

void MPEG::RenderFinal() {
    if (!system) return;
    Stop();
    if (audio_decoder) audio_decoder->StopDecoding();
    if (video_enabled) {
        // Reading the video to its end demultiplexes the rest of the input: the audio stream
        // does not keep it.
        if (audio_stream) audio_stream->enable(false);
        video_action->RenderFinal();
        // audio_enabled was not touched meanwhile, so it still holds the setting to restore.
        if (audio_stream) audio_stream->enable(audio_enabled);
    }
    Rewind();
}

bool MPEG::GetAudioInfo(MPEG_AudioInfo* info) {
    return audio_enabled && audio_action->GetAudioInfo(info);
}

void MPEG::Volume(int percent) {
    if (audio_enabled) audio_action->Volume(percent);
}

bool MPEG::WantedSpec(SDL_AudioSpec* wanted) {
    // Tests the stream and not audio_enabled, so the format can be negotiated even while audio is
    // switched off.
    return audio_stream && audio_decoder->WantedSpec(wanted);
}

void MPEG::ActualSpec(const SDL_AudioSpec* actual) {
    if (audio_stream) audio_decoder->ActualSpec(actual);
}

bool MPEG::GetVideoInfo(MPEG_VideoInfo* info) {
    return video_enabled && video_action->GetVideoInfo(info);
}

bool MPEG::SetDisplay(CINARO_FrameCallback callback, void* data, SDL_mutex* lock) {
    return video_enabled && video_action->SetDisplay(callback, data, lock);
}

void MPEG::GetSystemInfo(MPEG_SystemInfo* info) {
    if (!system) return;
    info->total_size = system->TotalSize();
    info->current_offset = system->Tell();
    info->total_time = system->TotalTime();
    info->current_time = 0;
    if (video_action) info->current_time = video_action->Time();
    // Written last, so the audio clock replaces the video's when the movie has both.
    if (audio_action) info->current_time = audio_action->Time();
}
