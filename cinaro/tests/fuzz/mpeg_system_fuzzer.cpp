// Arbitrary bytes as a movie: demultiplex every stream to its end, query sizes and times,
// seek into the middle and read again.
#include <SDL_rwops.h>

#include <cstdint>
#include <vector>

#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "suite/fuzz.h"

namespace {

void drain(MPEGstream* s, bool bytes_too) {
    if (!s->next_packet(true, true)) return;
    uint8_t buf[777];
    for (int round = 0;; ++round) {
        if (bytes_too && round % 3 == 0) {
            if (s->copy_byte() < 0) return;
            continue;
        }
        if (s->copy_data(buf, sizeof buf, round % 2 == 0) == 0) return;
    }
}

void drain_all(MPEGsystem& sys, bool bytes_too) {
    std::vector<MPEGstream*> streams;
    for (MPEGstream** s = sys.GetStreamList(); *s; ++s) streams.push_back(*s);
    for (MPEGstream* s : streams) drain(s, bytes_too);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!rw) return 0;
    {
        MPEGsystem sys(rw);
        drain_all(sys, false);
        (void)sys.TotalSize();
        (void)sys.TotalTime();
        (void)sys.TimeElapsedAudio(0);
        (void)sys.Tell();
        sys.Seek(static_cast<int>(size / 2));
        drain_all(sys, true);
        sys.Rewind();
        if (MPEGstream* first = sys.GetStreamList()[0]) drain(first, true);
    }
    SDL_RWclose(rw);
    return 0;
}
