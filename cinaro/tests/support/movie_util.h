// Test movies: I/P/B video from the test writer and Layer II audio, muxed into an MPEG-1 system
// stream by the tests' multiplexer, and a display callback that tells which picture it shows.
#pragma once

#include <SDL_mutex.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cinaro.h"
#include "tests/support/mpeg_test_util.h"
#include "tests/support/video_writer.h"

namespace movie_test {

using mpeg_test::Bytes;
using video_test::Picture;

// Content that moves by (2, 1) samples per picture, so that every picture differs.
inline Picture moving_picture(int w, int h, int t) {
    Picture p(w, h);
    for (int c = 0; c < 3; ++c) {
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h;
        const double sx = c ? 1 : 2, sy = c ? 0.5 : 1;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                const double u = x - t * sx, v = y - t * sy;
                const double val = 128 + 60 * std::sin(u / (5.0 + c)) * std::cos(v / 4.0) +
                                   25 * std::sin((u + 2 * v) * 0.9);
                p.plane(c)[size_t(y) * pw + x] = static_cast<uint8_t>(std::clamp(val, 0.0, 255.0));
            }
        }
    }
    return p;
}

// Picture types of n pictures in groups of 12 with two B pictures per reference; the last
// picture is a reference.
inline std::string group_types(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += i % 12 == 0 ? 'I' : i % 3 == 0 ? 'P' : 'B';
    if (t.back() == 'B') t.back() = 'P';
    return t;
}

struct VideoStream {
    Bytes bytes;
    std::vector<Picture> pictures;  // the writer's reconstructions in display order
};

// Bare video of n pictures at 25 a second (picture_rate code 3).
inline VideoStream ipb_video(int w, int h, int n) {
    std::vector<Picture> sources;
    for (int i = 0; i < n; ++i) sources.push_back(moving_picture(w, h, i));
    video_test::VideoWriter writer;
    writer.sequence(w, h, 3);
    const video_test::PredictedOptions p = video_test::PredictedOptions().with_plan([](int) {
        video_test::MbPlan m;
        m.fwd[0] = -12;  // three pictures of motion
        m.fwd[1] = -6;
        return m;
    });
    const video_test::PredictedOptions b = video_test::PredictedOptions().with_plan([](int a) {
        video_test::MbPlan m;
        m.kind = a % 2 ? video_test::Mb::kInterpolated : video_test::Mb::kBackward;
        m.fwd[0] = -4;
        m.fwd[1] = -2;
        m.bwd[0] = 8;
        m.bwd[1] = 4;
        return m;
    });
    const auto group = video_test::code_group(writer, sources, group_types(n), {}, p, b);
    writer.sequence_end();
    VideoStream v;
    v.bytes = writer.bytes();
    for (const auto& g : group) v.pictures.push_back(g.reconstruction);
    return v;
}

struct Movie {
    Bytes bytes;
    std::vector<Picture> pictures;
    int width = 0, height = 0;
};

struct MovieSpec {
    double seconds = 3;
    bool audio = true, video = true;
    uint8_t audio_id = 0xC0, video_id = 0xE0;
    double first_stamp = 0;  // seconds of the first packets' time stamps
    int width = 64, height = 48;
};

// A system stream of Layer II audio (44.1 kHz stereo) and I/P/B video, packets in time order,
// each with a time stamp.
inline Movie make_movie(const MovieSpec& spec) {
    Movie m;
    m.width = spec.width;
    m.height = spec.height;
    Bytes video, audio;
    if (spec.video) {
        VideoStream v = ipb_video(spec.width, spec.height, int(spec.seconds * 25));
        video = std::move(v.bytes);
        m.pictures = std::move(v.pictures);
    }
    if (spec.audio) audio = mpeg_test::encode_layer2(44100, 2, 128, int(spec.seconds * 44100));
    mpeg_test::Mux mux;
    mux.pack(0);
    std::vector<uint8_t> ids;
    if (spec.audio) ids.push_back(spec.audio_id);
    if (spec.video) ids.push_back(spec.video_id);
    mux.system_header(ids);
    const size_t chunk = 2000;
    size_t va = 0, aa = 0;
    auto stamp = [&](size_t at, size_t total) {
        return spec.first_stamp + spec.seconds * double(at) / double(std::max<size_t>(total, 1));
    };
    while (va < video.size() || aa < audio.size()) {
        const bool take_video =
            aa >= audio.size() ||
            (va < video.size() && stamp(va, video.size()) <= stamp(aa, audio.size()));
        Bytes& src = take_video ? video : audio;
        size_t& at = take_video ? va : aa;
        const double t = stamp(at, src.size());
        const size_t n = std::min(chunk, src.size() - at);
        mux.pack(uint64_t(t * 90000));
        mpeg_test::PacketOptions o;
        o.pts = int64_t(t * 90000);
        mux.packet(take_video ? spec.video_id : spec.audio_id,
                   Bytes(src.begin() + long(at), src.begin() + long(at + n)), o);
        at += n;
    }
    mux.end_code();
    m.bytes = std::move(mux.bytes);
    return m;
}

// Counts the pictures shown and finds, for each, the closest of the movie's pictures.
struct Screen {
    SDL_mutex* lock = SDL_CreateMutex();
    const Movie* movie = nullptr;
    std::vector<int> shown;  // indices into movie->pictures
    ~Screen() { SDL_DestroyMutex(lock); }

    static void callback(void* data, CINARO_Frame* f) {
        auto* self = static_cast<Screen*>(data);
        self->shown.push_back(self->closest(f));
    }
    int closest(const CINARO_Frame* f) const {
        int best = -1;
        long best_sum = 0;
        for (int i = 0; i < int(movie->pictures.size()); ++i) {
            const Picture& p = movie->pictures[size_t(i)];
            long sum = 0;
            for (int y = 0; y < f->height; ++y) {
                for (int x = 0; x < f->width; ++x) {
                    sum += std::abs(int(f->pixels[size_t(y) * f->buffer_width + x]) -
                                    int(p.y[size_t(y) * p.width + x]));
                }
            }
            if (best < 0 || sum < best_sum) {
                best = i;
                best_sum = sum;
            }
        }
        return best;
    }
    std::vector<int> snapshot() {
        SDL_LockMutex(lock);
        std::vector<int> s = shown;
        SDL_UnlockMutex(lock);
        return s;
    }
    size_t count() { return snapshot().size(); }
};

}  // namespace movie_test
