// Arbitrary bytes as a bare MPEG audio stream, decoded to memory without a device: frame by
// frame to the end, under a device format chosen from the input's length (mono or stereo,
// half rate, big-endian), the bytes cut into packets of a size also taken from it.
#include <SDL_rwops.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "MPEGaudio.h"
#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint8_t nothing[1] = {0};
    SDL_RWops* input = SDL_RWFromConstMem(nothing, 1);
    {
        MPEGsystem system(input);
        MPEGstream stream(&system, 0xC0);
        const unsigned options = static_cast<unsigned>(size % 32);
        const size_t piece = options & 16 ? 97 : std::max<size_t>(size, 1);
        for (size_t at = 0; at < size; at += piece) {
            stream.insert_packet(data + at, std::min(piece, size - at), double(at));
        }
        stream.insert_packet(nullptr, 0, -1);

        MPEGaudio audio(&stream, false);
        if (audio.GetStatus() != MPEG_STATUS_ERROR) {
            SDL_AudioSpec spec;
            audio.WantedSpec(&spec);
            if (options & 1) spec.channels = spec.channels == 1 ? 2 : 1;
            if (options & 2) spec.freq /= 2;
            if (options & 4) spec.format = AUDIO_S16MSB;
            if (options & 8) spec.format = AUDIO_U8;
            audio.ActualSpec(&spec);
            std::vector<int16_t> block(MPEGaudio::kMaxFrameSamples);
            double stamp = -1;
            for (int frames = 0; frames < 100000; ++frames) {
                audio.set_output(block.data());
                if (!audio.run(1, &stamp) && stream.eof()) break;
            }
            MPEG_AudioInfo info;
            audio.GetAudioInfo(&info);
        }
    }
    SDL_RWclose(input);
    return 0;
}
