// Audio decoder object: the device format negotiation, the decoding thread that fills the ring,
// the sound callback that mixes it, and the play clock.
#include "MPEGaudio.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "MPEGring.h"
#include "MPEGstream.h"
#include "suite/cpu.h"

namespace {

constexpr int kRingSlots = 16;
// The decoding thread and the callback hand frames over in batches of half the ring.
constexpr int kRingBatch = kRingSlots / 2;
constexpr Uint16 kDeviceSamples = 4096;

}  // namespace

MPEGaudio::MPEGaudio(MPEGstream* stream, bool use_sdl_audio)
    : use_sdl_audio(use_sdl_audio), stream(stream) {
    synth_dsp = cinaro::synth_window_dsp_select(suite::cpu_flags());
    synth_matrix = cinaro::synth_matrix_dsp_select(suite::cpu_flags());
    reservoir.reset();
    initialize();
    if (!loadheader()) return;
    // The first frame is kept in the frame buffer: the first run decodes it.
    frame_pending = true;

    SDL_AudioSpec wanted;
    WantedSpec(&wanted);
    samples_per_frame = frame_samples_per_channel() * (output_stereo ? 2 : 1);
    // Until a device format is reported, the clock counts the samples as they are made.
    assumed_bytes_per_second = 2.0 * (output_stereo || force_stereo ? 2 : 1) * wanted.freq;
    if (use_sdl_audio) {
        if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
            audio_initialized = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
        }
        SDL_AudioSpec obtained;
        // Format and channels are fixed: SDL converts when the hardware differs.
        device =
            SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_SAMPLES_CHANGE);
        if (device != 0) {
            ActualSpec(&obtained);
            ready = 1;
            SDL_PauseAudioDevice(device, 0);
        } else {
            SetError("%s", SDL_GetError());
        }
    } else {
        ready = 1;
    }
    volume = SDL_MIX_MAXVOLUME;
}

MPEGaudio::~MPEGaudio() {
    StopDecoding();
    Stop();
    if (device != 0) SDL_CloseAudioDevice(device);
    if (audio_initialized) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void MPEGaudio::initialize() {
    last_sample_rate = 0;
    device_stereo = true;
    force_mono = force_stereo = swap_bytes = false;
    half_rate = 0;
    output_scale = 32768.0f;
    std::memset(synth_buffer, 0, sizeof synth_buffer);
    synth_select = 0;
    synth_column = 15;
    layer3initialize();
    decoder_thread = nullptr;
    ring = nullptr;
    Rewind();
    ResetSynchro(0);
}

int MPEGaudio::frame_samples_per_channel() const {
    if (layer == 1) return 384;
    return layer == 3 && version == 1 ? 576 : 1152;
}

double MPEGaudio::byte_rate() const {
    return device_bytes_per_second > 0 ? device_bytes_per_second : assumed_bytes_per_second;
}

bool MPEGaudio::WantedSpec(SDL_AudioSpec* wanted) {
    std::memset(wanted, 0, sizeof *wanted);
    wanted->freq = frequencies[version][sampling_index];
    wanted->format = AUDIO_S16LSB;
    wanted->channels = output_stereo ? 2 : 1;
    wanted->samples = kDeviceSamples;
    wanted->callback = Play_MPEGaudioSDL;
    wanted->userdata = this;
    return true;
}

void MPEGaudio::ActualSpec(const SDL_AudioSpec* actual) {
    if (actual->channels == 1 && output_stereo) force_mono = true;
    if (actual->channels == 2 && !output_stereo) {
        force_stereo = true;
        samples_per_frame *= 2;
    }
    if (actual->freq / 100 == frequencies[version][sampling_index] / 200) half_rate = 1;
    if (actual->format == AUDIO_S16MSB) {
        swap_bytes = true;
    } else if (actual->format != AUDIO_S16LSB) {
        std::fputs("Warning: incorrect audio format\n", stderr);
    }
    // The callback mixes in the samples' byte order: the device's for the two 16-bit formats.
    device_format = swap_bytes ? AUDIO_S16MSB : AUDIO_S16LSB;
    device_bytes_per_second =
        double((actual->format & 0xFF) / 8) * actual->channels * double(actual->freq);
    device_stereo = actual->channels > 1;
    // The frame already loaded was parsed for the device assumed until now.
    adapt_output();
}

void MPEGaudio::adapt_output() {
    if (device_stereo) {
        force_mono = false;
        force_stereo = !input_stereo;
        output_stereo = input_stereo;
    } else {
        force_mono = input_stereo;
        force_stereo = false;
        output_stereo = 0;
    }
}

void MPEGaudio::StartDecoding() {
    decoding_active = true;
    if (!ring) {
        auto* made = new (std::nothrow) MPEG_ring(kMaxFrameSamples * 2, kRingSlots, kRingBatch);
        std::lock_guard<std::mutex> hold(ring_mutex);
        ring = made;
    }
    if (!decoder_thread && ring) {
        force_exit = false;
        decoder_thread = SDL_CreateThread(Decode_MPEGaudio, "MPEG audio decode", this);
    }
}

// Only the controlling thread changes ring, so it reads it here without the lock.
void MPEGaudio::StopDecoding() {
    decoding_active = false;
    MPEG_ring* const old = ring;
    if (decoder_thread) {
        force_exit = true;
        if (old) old->ReleaseThreads();
        SDL_WaitThread(decoder_thread, nullptr);
        decoder_thread = nullptr;
    }
    if (!old) return;
    // Wakes a callback waiting inside the ring, then waits for it to leave before the delete.
    old->ReleaseThreads();
    std::lock_guard<std::mutex> hold(ring_mutex);
    delete ring;
    ring = nullptr;
    // The frames left in the ring are gone: none is waiting to be played, so a callback never
    // waits for them in a new ring that nothing fills.
    frames_decoded = frames_played.load();
}

int MPEGaudio::Decode_MPEGaudio(void* decoder) {
    auto* a = static_cast<MPEGaudio*>(decoder);
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);  // a refusal is ignored
    MPEG_ring* ring = a->ring;
    double stamp = -1;
    while (a->decoding_active && !a->force_exit &&
           !(a->stream_fresh == false && a->stream->eof())) {
        auto* block = reinterpret_cast<int16_t*>(ring->NextWriteBuffer());
        if (!block) {
            if (!ring->Active()) break;
            continue;
        }
        a->set_output(block);
        // Frames that give nothing (Layer III) are passed over until one does or decoding stops.
        while (a->run(1, &stamp) && a->output_count == 0 && a->decoding_active && !a->force_exit) {}
        const unsigned bytes = static_cast<unsigned>(a->output_count) * 2;
        if (bytes <= ring->SlotSize()) ring->WriteDone(bytes, stamp);
    }
    a->decoding_active = false;
    // An empty slot ends a callback that is waiting for one more frame.
    if (ring->NextWriteBuffer()) ring->WriteDone(0, stamp);
    return 0;
}

bool MPEGaudio::run(int frames, double* stamp) {
    for (int f = 0; f < frames; ++f) {
        if (frame_pending) {
            frame_pending = false;
        } else if (!loadheader()) {
            return false;
        }
        if (f == 0 && stamp) {
            if (stream->stamp == -1) {
                *stamp = -1;
            } else if (stream->stamp_position <= frame_stream_pos) {
                *stamp = stream->stamp;
            }
        }
        const int start = output_count;
        if (layer == 1) {
            extractlayer1();
        } else if (layer == 2) {
            extractlayer2();
        } else {
            extractlayer3();
        }
        int16_t* block = output_block + start;
        const int n = output_count - start;
        if (swap_bytes) {
            for (int i = 0; i < n; ++i) {
                const auto u = static_cast<uint16_t>(block[i]);
                block[i] = static_cast<int16_t>(static_cast<uint16_t>(u << 8 | u >> 8));
            }
        }
        if (force_stereo) {
            for (int i = n - 1; i >= 0; --i) block[2 * i] = block[2 * i + 1] = block[i];
            output_count += n;
        }
        if (output_count != start) ++frames_decoded;
    }
    return true;
}

int Play_MPEGaudio(MPEGaudio* a, uint8_t* buffer, int length) {
    if (length <= 0) return 0;
    uint8_t* const start = buffer;
    const int wanted = length;
    const int v = a->volume;
    // Mixing into silence at full volume gives the samples themselves: they are copied, and only
    // what no sample covers is cleared.
    const bool copy = v == SDL_MIX_MAXVOLUME;
    if (!copy) std::memset(buffer, 0, static_cast<size_t>(length));
    const auto put = [&](const uint8_t* data, unsigned bytes) {
        if (copy) {
            std::memcpy(buffer, data, bytes);
        } else {
            SDL_MixAudioFormat(buffer, data, a->device_format, bytes, v);
        }
    };
    const auto finish = [&](int mixed) {
        if (copy) std::memset(start + mixed, 0, static_cast<size_t>(wanted - mixed));
        return mixed;
    };
    if (a->GetStatus() != MPEG_STATUS_PLAYING) return finish(0);
    const int n = a->callback_count++;
    if (n >= 1) {
        const uint32_t now = SDL_GetTicks();
        SDL_AtomicLock(&a->clock_lock);
        // The clock starts with the third callback and counts the whole requested length.
        if (n >= 2) a->play_time = a->play_time + length / a->byte_rate();
        a->last_callback_ticks = now;
        SDL_AtomicUnlock(&a->clock_lock);
    }
    std::lock_guard<std::mutex> hold(a->ring_mutex);
    MPEG_ring* ring = a->ring;
    if (!ring) return finish(0);
    int mixed = 0;
    do {
        uint8_t* data = nullptr;
        const unsigned avail = ring->NextReadBuffer(&data);
        if (static_cast<unsigned>(length) < avail) {
            put(data, static_cast<unsigned>(length));
            ring->ReadSome(static_cast<unsigned>(length));
            mixed += length;
            break;
        }
        // An empty slot (a frame that gave nothing, or the end) is not a frame played.
        if (avail) {
            put(data, avail);
            ++a->frames_played;
        }
        ring->ReadDone();
        mixed += static_cast<int>(avail);
        buffer += avail;
        length -= static_cast<int>(avail);
        if (length <= 0 || avail == 0) break;
    } while ((a->frames_played < a->frames_decoded || a->decoding_active) && !a->force_exit);
    return finish(mixed);
}

void Play_MPEGaudioSDL(void* userdata, uint8_t* buffer, int length) {
    Play_MPEGaudio(static_cast<MPEGaudio*>(userdata), buffer, length);
}

double MPEGaudio::Time() {
    SDL_AtomicLock(&clock_lock);
    const double t = play_time;
    const uint32_t ticks = last_callback_ticks;
    SDL_AtomicUnlock(&clock_lock);
    if (ticks == 0) return t;
    return t + static_cast<uint32_t>(SDL_GetTicks() - ticks) / 1000.0;
}

void MPEGaudio::ResetSynchro(double time) {
    SDL_AtomicLock(&clock_lock);
    play_time = time;
    last_callback_ticks = 0;
    SDL_AtomicUnlock(&clock_lock);
}

void MPEGaudio::Play() {
    paused = false;
    if (ready) {
        StartDecoding();
        playing = true;
    }
}

void MPEGaudio::Stop() {
    if (ready) {
        if (device != 0) {
            // Between two callbacks, so that none mixes after Stop.
            SDL_LockAudioDevice(device);
            playing = false;
            SDL_UnlockAudioDevice(device);
        } else {
            playing = false;
        }
    }
    paused = false;
}

void MPEGaudio::Rewind() {
    Stop();
    StopDecoding();
    output_count = 0;
    output_block = nullptr;
    frames_decoded = 0;
    frames_played = 0;
    callback_count = 0;
    // The player has repositioned the stream (or is about to): the frame in the buffer is stale.
    frame_pending = false;
    stream_fresh = true;
}

void MPEGaudio::Skip(float seconds) {
    StopDecoding();
    while (seconds > 0) {
        seconds -= float(frame_samples_per_channel()) / float(frequencies[version][sampling_index]);
        if (frame_pending) {
            frame_pending = false;
        } else if (!loadheader()) {
            break;
        }
    }
    StartDecoding();
}

int MPEGaudio::GetStatus() {
    if (!ready) return MPEG_STATUS_ERROR;
    if (!stream_fresh && stream->eof() && frames_decoded <= frames_played) {
        return MPEG_STATUS_STOPPED;
    }
    return playing ? MPEG_STATUS_PLAYING : MPEG_STATUS_STOPPED;
}

bool MPEGaudio::GetAudioInfo(MPEG_AudioInfo* info) {
    if (info) {
        // From the header bytes the decoding thread published last.
        const uint32_t h = last_header;
        const int v = 1 - int((h >> 19) & 1);
        const int l = 4 - int((h >> 17) & 3);
        const int s = std::min(int((h >> 10) & 3), 2);
        const int b = std::min(int((h >> 12) & 15), 14);
        info->version = v;
        info->mode = int((h >> 6) & 3);
        info->frequency = frequencies[v][s];
        info->layer = l;
        info->bitrate = l <= 3 ? bitrate[v][l - 1][b] : 0;
        info->current_frame = frames_played;
    }
    return true;
}

void MPEGaudio::Volume(int percent) {
    if (percent >= 0 && percent <= 100) volume = percent * SDL_MIX_MAXVOLUME / 100;
}
