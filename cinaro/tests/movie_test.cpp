// Whole movies through the plain interface with SDL2's dummy drivers: playback to the end in
// display order, looping, video without sound, seeking, pausing, the last picture, the
// information record, and repeated use from one thread while the decoders run.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "MPEG.h"
#include "MPEGstream.h"
#include "cinaro.h"
#include "tests/support/movie_util.h"

struct MPEGPeer {
    MPEG& m;
    MPEGstream* audio_stream() const { return m.audio_stream; }
};

namespace {

using movie_test::Bytes;
using movie_test::Movie;
using movie_test::MovieSpec;
using movie_test::Screen;
using Clock = std::chrono::steady_clock;

class MovieTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    void TearDown() override { unsetenv("SDL_AUDIODRIVER"); }

    static const Movie& movie() {
        static const Movie m = movie_test::make_movie(MovieSpec());
        return m;
    }

    CINARO_Handle* open(const Movie& m, Screen& screen, int sdl_audio = 1,
                        CINARO_MovieInfo* info = nullptr) {
        CINARO_Handle* h = CINARO_new_data(const_cast<uint8_t*>(m.bytes.data()),
                                           int(m.bytes.size()), info, sdl_audio);
        screen.movie = &m;
        CINARO_setdisplay(h, Screen::callback, &screen, screen.lock);
        return h;
    }

    // Polls the status until it is no longer 1 or the time is up; true when it ended.
    static bool play_to_end(CINARO_Handle* h, double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            if (CINARO_status(h) != MPEG_STATUS_PLAYING) return true;
            SDL_Delay(20);
        }
        return false;
    }
};

void expect_display_order(const std::vector<int>& shown) {
    for (size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i], shown[i - 1]) << "at " << i;
    }
}

TEST_F(MovieTest, PlaysToTheEndInDisplayOrder) {
    const Movie& m = movie();
    Screen screen;
    CINARO_MovieInfo info;
    CINARO_Handle* h = open(m, screen, 1, &info);
    ASSERT_EQ(CINARO_error(h), nullptr) << CINARO_error(h);
    EXPECT_EQ(info.audio_present, 1);
    EXPECT_EQ(info.video_present, 1);
    EXPECT_EQ(info.video_width, 64);
    EXPECT_EQ(info.video_height, 48);
    EXPECT_EQ(info.byte_total, m.bytes.size());
    EXPECT_STREQ(info.audio_description, "MPEG-1 Layer 2 128kbit/s 44100Hz stereo");
    CINARO_play(h);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_PLAYING);
    ASSERT_TRUE(play_to_end(h, 20));
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    const auto shown = screen.snapshot();
    expect_display_order(shown);
    // 3 seconds at 25 pictures a second; a slow machine (or a sanitizer) leaves some out to
    // keep time.
    EXPECT_GE(shown.size(), m.pictures.size() / 4);
    EXPECT_LE(shown.size(), m.pictures.size());
    // To the end (a late last picture may be left out too).
    ASSERT_FALSE(shown.empty());
    EXPECT_GE(shown.back(), int(m.pictures.size()) - 3);
    CINARO_delete(h);
}

TEST_F(MovieTest, LoopingRestartsWhenTheStatusIsPolled) {
    const Movie m = movie_test::make_movie(MovieSpec{.seconds = 1});
    Screen screen;
    CINARO_Handle* h = open(m, screen);
    CINARO_loop(h, 1);
    CINARO_play(h);
    // Twice through the movie and more: every poll at the end starts it again.
    EXPECT_FALSE(play_to_end(h, 3));
    const auto shown = screen.snapshot();
    EXPECT_GT(shown.size(), m.pictures.size());
    size_t restarts = 0;
    for (size_t i = 1; i < shown.size(); ++i) restarts += shown[i] < shown[i - 1];
    EXPECT_GE(restarts, 1u);
    CINARO_loop(h, 0);
    EXPECT_TRUE(play_to_end(h, 5));
    CINARO_delete(h);
}

// Without sound the video keeps its own clock: disabled audio, and a sound device that cannot
// be opened (which leaves the audio disabled, its packets unqueued).
TEST_F(MovieTest, VideoPlaysOnItsOwnClockWithoutSound) {
    const Movie& m = movie();
    for (const bool failed_device : {false, true}) {
        SCOPED_TRACE(failed_device ? "failed device" : "disabled audio");
        if (failed_device) setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        Screen screen;
        CINARO_MovieInfo info;
        CINARO_Handle* h = open(m, screen, 1, &info);
        if (failed_device) {
            EXPECT_NE(CINARO_error(h), nullptr);
            // Present but not enabled: nothing about it is reported.
            EXPECT_EQ(info.audio_present, 1);
            EXPECT_STREQ(info.audio_description, "");
        } else {
            CINARO_enableaudio(h, 0);
        }
        const auto start = Clock::now();
        CINARO_play(h);
        ASSERT_TRUE(play_to_end(h, 20));
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GT(took, 2.0);
        const auto shown = screen.snapshot();
        expect_display_order(shown);
        EXPECT_GE(shown.size(), m.pictures.size() / 4);
        CINARO_delete(h);
    }
}

TEST_F(MovieTest, SeekingKeepsThePlayingState) {
    const Movie& m = movie();
    Screen screen;
    CINARO_Handle* h = open(m, screen);
    CINARO_MovieInfo before, after;
    // Past the end: nothing changes.
    CINARO_getinfo(h, &before);
    CINARO_seek(h, int(m.bytes.size()) + 1);
    CINARO_getinfo(h, &after);
    EXPECT_EQ(after.byte_position, before.byte_position);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    // A stopped movie stays stopped.
    CINARO_seek(h, int(m.bytes.size()) / 2);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    // A playing one plays on from there, later pictures first.
    CINARO_rewind(h);
    CINARO_play(h);
    SDL_Delay(200);
    CINARO_seek(h, int(m.bytes.size()) / 2);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_PLAYING);
    const size_t before_seek = screen.count();
    SDL_Delay(1000);  // pictures before the next group's I picture have no references
    {
        const auto shown = screen.snapshot();
        ASSERT_GT(shown.size(), before_seek);
        EXPECT_GE(shown.back(), int(m.pictures.size()) / 3);
    }
    // A paused one stays paused.
    CINARO_pause(h);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    CINARO_seek(h, int(m.bytes.size()) / 4);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    const size_t paused = screen.count();
    SDL_Delay(200);
    EXPECT_EQ(screen.count(), paused);
    CINARO_pause(h);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_PLAYING);
    EXPECT_TRUE(play_to_end(h, 20));
    CINARO_delete(h);
}

// Rendering a picture while playing rewinds the input under stopped decoders, then plays on
// from the start; skipping in a bare stream steps it with its decoder stopped, then plays on.
TEST_F(MovieTest, RenderingAndSkippingWhilePlayingRestartWhatPlayed) {
    const Movie& m = movie();
    Screen screen;
    CINARO_Handle* h = open(m, screen);
    CINARO_play(h);
    SDL_Delay(600);
    const size_t before = screen.count();
    CINARO_renderFrame(h, 0);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_PLAYING);
    EXPECT_TRUE(play_to_end(h, 20));
    auto shown = screen.snapshot();
    ASSERT_GT(shown.size(), before + 1);
    EXPECT_LT(shown[before], shown[before - 1]);
    CINARO_delete(h);

    Movie bare;
    bare.width = 64;
    bare.height = 48;
    movie_test::VideoStream v = movie_test::ipb_video(64, 48, 75);
    bare.bytes = v.bytes;
    bare.pictures = v.pictures;
    Screen bare_screen;
    h = open(bare, bare_screen);
    CINARO_play(h);
    SDL_Delay(200);
    CINARO_skip(h, 1.5f);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_PLAYING);
    const auto start = Clock::now();
    EXPECT_TRUE(play_to_end(h, 20));
    // About 1.3 seconds were left to play.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 2.5);
    shown = bare_screen.snapshot();
    expect_display_order(shown);
    CINARO_delete(h);
}

TEST_F(MovieTest, RenderFinalShowsTheLastPicture) {
    const Movie& m = movie();
    Screen screen;
    CINARO_Handle* h = open(m, screen);
    CINARO_renderFinal(h);
    const auto shown = screen.snapshot();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), int(m.pictures.size()) - 1);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_STOPPED);
    // Rewound: it plays again from the start.
    CINARO_play(h);
    SDL_Delay(200);
    CINARO_stop(h);
    const auto again = screen.snapshot();
    ASSERT_GT(again.size(), shown.size());
    EXPECT_LT(again[shown.size()], int(m.pictures.size()) / 2);
    CINARO_delete(h);
}

// Reading the video far for the last picture, or with a sound device that failed, leaves the
// audio packets unqueued. The pictures are large, so that the queues' read-ahead leaves most of
// the input unread.
TEST_F(MovieTest, VideoReadAheadQueuesNoUnplayedAudio) {
    const Movie m = movie_test::make_movie(MovieSpec{.seconds = 2, .width = 352, .height = 240});
    for (const bool failed_device : {false, true}) {
        SCOPED_TRACE(failed_device ? "failed device, a later picture" : "the last picture");
        if (failed_device) setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
        MPEG mpeg(const_cast<uint8_t*>(m.bytes.data()), int(m.bytes.size()), failed_device);
        EXPECT_EQ(mpeg.HasError(), failed_device);
        struct Probe {
            MPEGPeer peer;
            size_t queued = 0;
            int calls = 0;
        } probe{{mpeg}};
        mpeg.SetDisplay(
            [](void* data, CINARO_Frame*) {
                auto* p = static_cast<Probe*>(data);
                p->queued = std::max(p->queued, p->peer.audio_stream()->queued());
                ++p->calls;
            },
            &probe, nullptr);
        const size_t before = probe.peer.audio_stream()->queued();
        if (failed_device) {
            mpeg.RenderFrame(45);
        } else {
            mpeg.RenderFinal();
        }
        EXPECT_GE(probe.calls, 1);
        // The whole movie holds 32000 bytes of sound.
        EXPECT_LE(probe.queued, before + 4096);
    }
}

TEST_F(MovieTest, RepeatedUseWhileTheDecodersRun) {
    const Movie m = movie_test::make_movie(MovieSpec{.seconds = 1});
    // Held open across the rounds, so that each movie only opens and closes its device.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0);
    const auto start = Clock::now();
    for (int round = 0; round < 50; ++round) {
        Screen screen;
        CINARO_Handle* h = open(m, screen);
        CINARO_play(h);
        CINARO_seek(h, int(m.bytes.size()) / 3);
        CINARO_pause(h);
        CINARO_play(h);
        SDL_Delay(round % 5);
        CINARO_stop(h);
        CINARO_delete(h);
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 40.0);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

TEST_F(MovieTest, TheInterfaceOnBrokenAndPartialMovies) {
    // A file that cannot be opened: the data stream layer's message, status -1, nothing known.
    CINARO_MovieInfo info;
    std::memset(&info, 0x55, sizeof info);
    CINARO_Handle* h = CINARO_new("/nonexistent/movie.mpg", &info, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_NE(CINARO_error(h), nullptr);
    EXPECT_NE(std::string(CINARO_error(h)).find("/nonexistent/movie.mpg"), std::string::npos);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_ERROR);
    const CINARO_MovieInfo zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    CINARO_play(h);
    CINARO_seek(h, 10);
    CINARO_renderFinal(h);
    CINARO_delete(h);

    // A negative size: an empty movie with an error.
    uint8_t byte = 0;
    h = CINARO_new_data(&byte, -5, &info, 0);
    EXPECT_NE(CINARO_error(h), nullptr);
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_ERROR);
    EXPECT_EQ(info.byte_total, 0u);
    CINARO_delete(h);

    // Streams of other numbers only.
    const Movie other =
        movie_test::make_movie(MovieSpec{.seconds = 0.5, .audio_id = 0xC1, .video_id = 0xE1});
    h = CINARO_new_data(const_cast<uint8_t*>(other.bytes.data()), int(other.bytes.size()), nullptr,
                        0);
    EXPECT_STREQ(CINARO_error(h), "No audio/video stream found in MPEG");
    EXPECT_EQ(CINARO_status(h), MPEG_STATUS_ERROR);
    CINARO_delete(h);

    // Null handles and a null record.
    EXPECT_STREQ(CINARO_error(nullptr), "NULL mpeg (unknown error)");
    CINARO_play(nullptr);
    CINARO_pause(nullptr);
    CINARO_seek(nullptr, 1);
    CINARO_skip(nullptr, 1);
    CINARO_loop(nullptr, 1);
    CINARO_renderFrame(nullptr, 1);
    CINARO_renderFinal(nullptr);
    CINARO_setvolume(nullptr, 50);
    CINARO_enableaudio(nullptr, 1);
    CINARO_getinfo(nullptr, &info);
    CINARO_delete(nullptr);
    h = CINARO_new_data(const_cast<uint8_t*>(movie().bytes.data()), int(movie().bytes.size()),
                        nullptr, 0);
    EXPECT_EQ(CINARO_error(h), nullptr);
    CINARO_getinfo(h, nullptr);
    CINARO_delete(h);
}

TEST_F(MovieTest, BareAudioFilesAndTheirClock) {
    const Bytes mp3 = mpeg_test::encode_layer3(44100, 2, 128, 44100);
    char path[] = "/tmp/cinaro_movie_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, mp3.data(), mp3.size()), ssize_t(mp3.size()));
    lseek(fd, 0, SEEK_SET);

    // Through the descriptor: the movie reads its own stream, the caller's stays open.
    CINARO_MovieInfo info;
    CINARO_Handle* h = CINARO_new_descr(fd, &info, 0);
    EXPECT_EQ(CINARO_error(h), nullptr);
    EXPECT_EQ(info.audio_present, 1);
    EXPECT_EQ(info.video_present, 0);
    EXPECT_STREQ(info.audio_description, "MPEG-1 Layer 3 128kbit/s 44100Hz stereo");
    EXPECT_EQ(CINARO_wantedSpec(h, nullptr), 0);
    SDL_AudioSpec wanted;
    EXPECT_EQ(CINARO_wantedSpec(h, &wanted), 1);
    EXPECT_EQ(wanted.freq, 44100);
    CINARO_actualSpec(h, &wanted);
    // After a rewind an audio-only movie is at time 0.
    CINARO_rewind(h);
    CINARO_getinfo(h, &info);
    EXPECT_EQ(info.time_position, 0.0);
    // Fed by the caller's callback: the clock advances from the third call on.
    CINARO_play(h);
    std::vector<Uint8> buffer(16384);
    for (int i = 0; i < 6; ++i) CINARO_playAudioSDL(h, buffer.data(), int(buffer.size()));
    CINARO_getinfo(h, &info);
    EXPECT_GT(info.time_position, 0.0);
    EXPECT_GT(info.audio_frame, 0);
    CINARO_stop(h);
    CINARO_delete(h);
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    close(fd);
    unlink(path);

    // An audio-only system stream: after a rewind the clock is its first packet's stamp.
    const Movie audio_only =
        movie_test::make_movie(MovieSpec{.seconds = 1, .video = false, .first_stamp = 2.0});
    h = CINARO_new_data(const_cast<uint8_t*>(audio_only.bytes.data()), int(audio_only.bytes.size()),
                        nullptr, 0);
    ASSERT_EQ(CINARO_error(h), nullptr);
    CINARO_rewind(h);
    CINARO_getinfo(h, &info);
    EXPECT_NEAR(info.time_position, 2.0, 0.05);
    CINARO_delete(h);
}

}  // namespace
