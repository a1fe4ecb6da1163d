// Arbitrary bytes as a movie: demultiplex every stream to its end, query sizes and times,
// seek into the middle and read again; then a sequence of reader operations drawn from the
// input (reads of any size from any stream in turn, markers, skips, seeks, disabled streams).
#include <SDL_rwops.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "MPEGstream.h"
#include "MPEGsystem.h"
#include "suite/fuzz.h"

namespace {

// Puts the demultiplexer through fixed phases and then up to 200 operations drawn from a seed. The
// entry point drains the listed streams, seeks to the middle and drains them again, rewinds to
// drain the first one, and rewinds once more before operations() takes over. Draining asks for a
// packet first and then reads until a call yields nothing. Almost all results are thrown away, so
// an input shows a problem only by crashing, hanging or tripping a checker.
void drain(MPEGstream* s, bool bytes_too) {
    if (!s->next_packet(true, true)) return;
    uint8_t buf[777];
    // The loop has no bound of its own and ends at the first read that yields nothing. With
    // bytes_too, rounds 0, 3, 6 and so on take a single byte, so later block reads start at uneven
    // positions.
    for (int round = 0;; ++round) {
        if (bytes_too && round % 3 == 0) {
            if (s->copy_byte() < 0) return;
            continue;
        }
        if (s->copy_data(buf, sizeof buf, round % 2 == 0) == 0) return;
    }
}

void drain_all(MPEGsystem& sys, bool bytes_too) {
    // The null-terminated list is copied before reading starts, so a stream that joins it during
    // the draining is not visited.
    std::vector<MPEGstream*> streams;
    for (MPEGstream** s = sys.GetStreamList(); *s; ++s) streams.push_back(*s);
    for (MPEGstream* s : streams) drain(s, bytes_too);
}

struct Rng {
    // Must not be zero: the shifts and xors below would then give zero for ever.
    uint64_t s;
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<uint32_t>(s >> 16);
    }
};

// A reader's markers belong to one stream and are dropped before the queues are reset.
struct Marker {
    MPEGstream* stream;
    MPEGstream_marker* marker;
};

void drop_markers(std::vector<Marker>& markers) {
    // A marker goes back to the stream that made it; the list is then emptied so that no deleted
    // marker can be used again.
    for (const Marker& m : markers) m.stream->delete_marker(m.marker);
    markers.clear();
}

void operations(MPEGsystem& sys, size_t size, uint64_t seed) {
    // Setting the lowest bit keeps the generator's state from being zero.
    Rng rng{seed | 1};
    std::vector<Marker> markers;
    std::vector<MPEGstream*> disabled;
    std::vector<uint8_t> buf(8192);
    int seeks = 0;
    for (int step = 0; step < 200; ++step) {
        // A disabled stream has no reader (its packets, end marks included, are dropped).
        std::vector<MPEGstream*> streams;
        for (MPEGstream** s = sys.GetStreamList(); *s; ++s) {
            if (std::find(disabled.begin(), disabled.end(), *s) == disabled.end())
                streams.push_back(*s);
        }
        // Also keeps the modulo below from dividing by zero.
        if (streams.empty()) break;
        MPEGstream* s = streams[rng.next() % streams.size()];
        switch (rng.next() % 12) {
            case 0:
            case 1:
            case 2:
                s->copy_data(buf.data(), static_cast<int>(1 + rng.next() % buf.size()),
                             rng.next() & 1);
                break;
            case 3:
                s->copy_byte();
                break;
            case 4:
                s->next_packet(true, rng.next() & 1);
                break;
            case 5:
                if (markers.size() < 4) {
                    // Offsets run from -32 to 31, so a marker may be asked for before or after the
                    // read position; a null result is not kept.
                    const int offset = static_cast<int>(rng.next() % 64) - 32;
                    if (MPEGstream_marker* m = s->new_marker(offset)) markers.push_back({s, m});
                }
                break;
            case 6:
                if (!markers.empty()) {
                    const Marker& m = markers[rng.next() % markers.size()];
                    m.stream->seek_marker(m.marker);
                }
                break;
            case 7:
                if (!markers.empty()) {
                    const size_t k = rng.next() % markers.size();
                    markers[k].stream->delete_marker(markers[k].marker);
                    // Erased together with its deletion, since cases 6 and 7 pick from this list.
                    markers.erase(markers.begin() + static_cast<long>(k));
                }
                break;
            case 8:
                (void)s->eof();
                (void)s->time();
                s->garbage_collect();
                break;
            case 9:
                if (rng.next() % 8 == 0) sys.Skip((rng.next() % 100) / 10.0);
                break;
            case 10:
                // At most four seeks or rewinds per input, which limits how often the data is read
                // again. The position may equal size, the very end.
                if (seeks++ < 4) {
                    drop_markers(markers);
                    if (rng.next() & 1) {
                        sys.Seek(static_cast<int>(rng.next() % (size + 1)));
                    } else {
                        sys.Rewind();
                    }
                }
                break;
            default:
                // A stream is disabled only while another enabled one remains, so a reader is left
                // for the next step. In the other draws the stream disabled last is enabled again.
                if (rng.next() % 4 == 0 && streams.size() > 1) {
                    std::vector<Marker> kept;
                    for (const Marker& m : markers) {
                        if (m.stream == s)
                            s->delete_marker(m.marker);
                        else
                            kept.push_back(m);
                    }
                    // The markers of the stream being disabled are deleted by now; those of other
                    // streams stay usable.
                    markers = kept;
                    s->enable(false);
                    disabled.push_back(s);
                } else if (!disabled.empty()) {
                    disabled.back()->enable(true);
                    disabled.pop_back();
                }
                (void)sys.TimeElapsedAudio(static_cast<int>(rng.next() % (size + 1)));
                (void)sys.Tell();
                break;
        }
    }
    // Done while sys still exists, as the markers are deleted through its streams.
    drop_markers(markers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SDL_RWops* rw = SDL_RWFromConstMem(data, static_cast<int>(size));
    if (!rw) return 0;
    uint64_t seed = size;
    // The seed mixes the length with every 89th byte, so the same input repeats the same
    // operations.
    for (size_t i = 0; i < size; i += 89) seed = seed * 131 + data[i];
    {
        // The inner block destroys the system before the SDL stream it reads from is closed.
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
        sys.Rewind();
        operations(sys, size, seed);
    }
    SDL_RWclose(rw);
    return 0;
}
