// The plain function interface: a handle around one player object, the information record, and
// the sound and display hooks.
#include "cinaro.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "MPEG.h"
#include "MPEGaudio.h"

// Gives C-style callers a handle in place of the player object, turning int switches into bool and
// null handles into harmless defaults. The four constructors build a player and pass it to wrap,
// which takes ownership and fills the caller's information record. Later calls reach the player
// through object, so a handle whose player could not be allocated still works as an argument:
// controls do nothing, status reports an error and audio is silence. CINARO_delete ends the
// lifetime of both objects.
struct CINARO_Handle {
    MPEG* mpeg;
};

namespace {

// The handle's player, or null for a null handle or one whose player could not be made.
MPEG* object(CINARO_Handle* h) {
    return h ? h->mpeg : nullptr;
}

// Wraps a new player (null when memory is short) in a handle.
CINARO_Handle* wrap(MPEG* mpeg, CINARO_MovieInfo* info) {
    auto* h = new (std::nothrow) CINARO_Handle{mpeg};
    if (!h) {
        // The handle would have owned the player, so it is freed here; deleting null is harmless
        // when that allocation failed too.
        delete mpeg;
        return nullptr;
    }
    CINARO_getinfo(h, info);
    return h;
}

}  // namespace

// Runs op on the handle's player; nothing for a null handle.
#define WITH_MPEG(h, op)              \
    do {                              \
        if (MPEG* m_ = object(h)) op; \
    } while (0)

CINARO_Handle* CINARO_new(const char* file, CINARO_MovieInfo* info, int sdl_audio) {
    return wrap(new (std::nothrow) MPEG(file, sdl_audio != 0), info);
}

CINARO_Handle* CINARO_new_descr(int file_descriptor, CINARO_MovieInfo* info, int sdl_audio) {
    return wrap(new (std::nothrow) MPEG(file_descriptor, sdl_audio != 0), info);
}

CINARO_Handle* CINARO_new_data(void* data, int size, CINARO_MovieInfo* info, int sdl_audio) {
    return wrap(new (std::nothrow) MPEG(data, size, sdl_audio != 0), info);
}

CINARO_Handle* CINARO_new_rwops(SDL_RWops* source, CINARO_MovieInfo* info, int sdl_audio) {
    return wrap(new (std::nothrow) MPEG(source, sdl_audio != 0), info);
}

void CINARO_getinfo(CINARO_Handle* h, CINARO_MovieInfo* info) {
    if (!info) return;
    // Cleared before any early return, so a missing player, an absent stream or a failed query
    // leaves zeros rather than old values.
    std::memset(info, 0, sizeof *info);
    MPEG* mpeg = object(h);
    if (!mpeg) return;
    info->audio_present = mpeg->HasAudio() ? 1 : 0;
    if (info->audio_present) {
        MPEG_AudioInfo a{};
        if (mpeg->GetAudioInfo(&a)) {
            info->audio_frame = a.current_frame;
            // The version counts from 0, so version 0, layer 2, 192, 44100 and a mode other than 3
            // give "MPEG-1 Layer 2 192kbit/s 44100Hz stereo". The text is cut to fit the field.
            std::snprintf(info->audio_description, sizeof info->audio_description,
                          "MPEG-%d Layer %d %dkbit/s %dHz %s", a.version + 1, a.layer, a.bitrate,
                          a.frequency, a.mode == 3 ? "mono" : "stereo");
        }
    }
    info->video_present = mpeg->HasVideo() ? 1 : 0;
    if (info->video_present) {
        MPEG_VideoInfo v{};
        // When this query fails, video_present stays 1 while size, frame and rate stay 0.
        if (mpeg->GetVideoInfo(&v)) {
            info->video_width = v.width;
            info->video_height = v.height;
            info->video_frame = v.current_frame;
            info->video_fps = v.current_fps;
        }
    }
    if (mpeg->HasSystem()) {
        MPEG_SystemInfo s{};
        mpeg->GetSystemInfo(&s);
        info->byte_total = s.total_size;
        info->byte_position = s.current_offset;
        info->time_total = s.total_time;
        info->time_position = s.current_time;
    }
}

void CINARO_enableaudio(CINARO_Handle* h, int enable) {
    WITH_MPEG(h, m_->EnableAudio(enable != 0));
}

void CINARO_enablevideo(CINARO_Handle* h, int enable) {
    WITH_MPEG(h, m_->EnableVideo(enable != 0));
}

void CINARO_delete(CINARO_Handle* h) {
    if (!h) return;
    // The player goes first, while the handle still holds its pointer. No audio callback may still
    // be using the handle as its userdata by then.
    delete h->mpeg;
    delete h;
}

int CINARO_status(CINARO_Handle* h) {
    MPEG* mpeg = object(h);
    if (!mpeg) return MPEG_STATUS_ERROR;
    // Playing is tested before the error, so a player that has recorded an error but still runs
    // reports playing; the error shows only once it has stopped.
    if (mpeg->GetStatus() == MPEG_STATUS_PLAYING) return MPEG_STATUS_PLAYING;
    return mpeg->HasError() ? MPEG_STATUS_ERROR : MPEG_STATUS_STOPPED;
}

void CINARO_setvolume(CINARO_Handle* h, int volume) {
    WITH_MPEG(h, m_->Volume(volume));
}

void CINARO_setdisplay(CINARO_Handle* h, CINARO_FrameCallback callback, void* data,
                       SDL_mutex* lock) {
    WITH_MPEG(h, m_->SetDisplay(callback, data, lock));
}

void CINARO_loop(CINARO_Handle* h, int repeat) {
    WITH_MPEG(h, m_->Loop(repeat != 0));
}

void CINARO_play(CINARO_Handle* h) {
    WITH_MPEG(h, m_->Play());
}

void CINARO_pause(CINARO_Handle* h) {
    WITH_MPEG(h, m_->Pause());
}

void CINARO_stop(CINARO_Handle* h) {
    WITH_MPEG(h, m_->Stop());
}

void CINARO_rewind(CINARO_Handle* h) {
    WITH_MPEG(h, m_->Rewind());
}

void CINARO_seek(CINARO_Handle* h, int bytes) {
    WITH_MPEG(h, m_->Seek(bytes));
}

void CINARO_skip(CINARO_Handle* h, float seconds) {
    WITH_MPEG(h, m_->Skip(seconds));
}

void CINARO_renderFrame(CINARO_Handle* h, int frame_number) {
    WITH_MPEG(h, m_->RenderFrame(frame_number));
}

void CINARO_renderFinal(CINARO_Handle* h) {
    WITH_MPEG(h, m_->RenderFinal());
}

int CINARO_playAudio(CINARO_Handle* h, Uint8* stream, int len) {
    MPEG* mpeg = object(h);
    if (!mpeg || !mpeg->GetAudio()) {
        // Silence, as the mixing step gives when nothing plays.
        if (stream && len > 0) std::memset(stream, 0, static_cast<size_t>(len));
        return 0;
    }
    return Play_MPEGaudio(mpeg->GetAudio(), stream, len);
}

// Has the shape of an SDL audio callback: userdata must be the handle itself, and the count is
// dropped because SDL takes no result.
void CINARO_playAudioSDL(void* userdata, Uint8* stream, int len) {
    CINARO_playAudio(static_cast<CINARO_Handle*>(userdata), stream, len);
}

int CINARO_wantedSpec(CINARO_Handle* h, SDL_AudioSpec* wanted) {
    MPEG* mpeg = object(h);
    // The conditional binds last, so all three tests decide between 1 and 0, and a null wanted is
    // never passed on.
    return mpeg && wanted && mpeg->WantedSpec(wanted) ? 1 : 0;
}

void CINARO_actualSpec(CINARO_Handle* h, const SDL_AudioSpec* actual) {
    if (actual) WITH_MPEG(h, m_->ActualSpec(actual));
}

const char* CINARO_error(CINARO_Handle* h) {
    // A null handle yields fixed text, but a handle without a player yields a null pointer, which
    // callers must check before printing.
    if (!h) return "NULL mpeg (unknown error)";
    return h->mpeg ? h->mpeg->ErrorText() : nullptr;
}
