// Pacing of the pictures against a fake audio clock, the control operations (skip, render,
// render final, stop), and the decoding thread.
#include <SDL_timer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/video_harness.h"

namespace {

using video_test::IntraOptions;
using video_test::Player;
using video_test::VideoWriter;

// Small DC-only pictures at 25 per second, one group per second with its time code.
video_test::Bytes movie(int pictures, std::vector<video_test::Picture>* expected = nullptr) {
    VideoWriter w;
    w.sequence(16, 16, 3);
    for (int p = 0; p < pictures; ++p) {
        if (p % 25 == 0) w.group(p / 25);
        const auto pic =
            w.intra_picture(video_test::test_picture(16, 16, p), IntraOptions().with_dc_only());
        if (expected) expected->push_back(pic);
    }
    w.sequence_end();
    return w.bytes();
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A player whose decoder times pictures at 25 per second against the fake clock.
struct Timed : Player {
    Timed() : Player(movie(2), false) {
        EXPECT_TRUE(display());
        vs = video->Decoder();
        vs->picture_rate = 25;
        vs->frame_time = 0.04;
    }
    // One picture whose due time the clock is diff seconds past.
    int decide(double diff) {
        clock.clock = video->Time() + vs->frame_time + diff;
        return video->timeSync(vs);
    }
    vid_stream* vs;
};

TEST(VideoTimingTest, LateStreamsLeaveOutMorePicturesTheLongerTheyLag) {
    Timed t;
    std::vector<int> decisions;
    for (int i = 0; i < 20 && decisions.size() < 6; ++i) {
        const bool deciding = t.vs->skip_count == 0;
        const int skip = t.decide(0.2);
        if (deciding) decisions.push_back(skip);
    }
    EXPECT_EQ(decisions, (std::vector<int>{1, 2, 3, 4, 4, 4}));
    EXPECT_EQ(t.vs->lag_score, 4);

    // Between two and four picture times late.
    t.vs->skip_count = 0;
    t.vs->lag_score = 2;
    EXPECT_EQ(t.decide(0.1), 1);
    EXPECT_EQ(t.vs->lag_score, 1);
    t.vs->skip_count = 0;
    t.vs->lag_score = 0;
    EXPECT_EQ(t.decide(0.1), 1);
    EXPECT_EQ(t.vs->lag_score, 0);
    // Slightly late: shown, and the lag halves.
    t.vs->skip_count = 0;
    t.vs->lag_score = 3;
    EXPECT_EQ(t.decide(0.05), 0);
    EXPECT_EQ(t.vs->lag_score, 1.5);
    // A jump shows only its target picture.
    t.vs->jump_frame = t.vs->frames_timed + 2;
    EXPECT_EQ(t.decide(0), 1);
    EXPECT_EQ(t.decide(0), 0);
    t.vs->jump_frame = -1;
    // No rate: no pacing.
    t.vs->picture_rate = 0;
    EXPECT_EQ(t.decide(-5), 0);
}

TEST(VideoTimingTest, EarlyPicturesWaitUntilTenMillisecondsBeforeTheirTime) {
    Timed t;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.decide(-0.005), 0);
    EXPECT_LT(seconds_since(start), 0.03);
    t.vs->lag_score = 2;
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.decide(-0.05), 0);
    const double slept = seconds_since(start);
    EXPECT_GE(slept, 0.035);
    EXPECT_LT(slept, 1.0);
    EXPECT_EQ(t.vs->lag_score, 0);
}

// A group header met before the first picture is timed counts from the sequence's own rate.
TEST(VideoTimingTest, GroupHeaderBeforeTheFirstTimedPicture) {
    VideoWriter w;
    w.sequence(16, 16, 3);
    w.group(2);
    w.intra_picture(video_test::test_picture(16, 16, 0), IntraOptions().with_dc_only());
    Player player(w.bytes());
    ASSERT_TRUE(player.display());
    player.video->ResetSynchro(1.5);
    EXPECT_EQ(player.video->Decoder()->frames_timed, 37);  // 1 / fps per picture
    mpegVidRsrc(0, player.video->Decoder(), 0);            // the group header
    EXPECT_EQ(player.video->Decoder()->frames_timed, 50);
    EXPECT_EQ(player.video->Decoder()->current_frame, 50);
}

TEST(VideoControlTest, SkipCountsFromTheCurrentPicture) {
    Player player(movie(100));
    ASSERT_TRUE(player.display());
    player.video->RenderFrame(10);
    ASSERT_EQ(player.video->Decoder()->frames_timed, 10);
    testing::internal::CaptureStdout();
    player.video->Skip(2.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Video: Skipping 2.000000 seconds...\n");
    EXPECT_EQ(player.video->Decoder()->frames_timed, 60);
    EXPECT_EQ(player.video->Decoder()->jump_frame, -1);
    EXPECT_EQ(player.video->Time(), 0);
}

TEST(VideoControlTest, RenderFrameShowsTheFrameAskedFor) {
    std::vector<video_test::Picture> expected;
    Player player(movie(40, &expected));
    ASSERT_TRUE(player.display());
    player.video->RenderFrame(5);
    EXPECT_EQ(player.video->Decoder()->current_frame, 5);
    // Pictures passed on the way are not shown, except the first one.
    EXPECT_EQ(player.shown.count(), 1u);
    // Back to an earlier picture: the movie restarts from its beginning.
    player.video->RenderFrame(3);
    EXPECT_EQ(player.video->Decoder()->current_frame, 3);
    // The next picture decoded is shown: the picture after the third.
    player.shown.frames.clear();
    for (int i = 0; i < 10 && player.shown.frames.empty(); ++i) {
        mpegVidRsrc(0, player.video->Decoder(), 0);
    }
    ASSERT_EQ(player.shown.frames.size(), 1u);
    EXPECT_EQ(player.shown.frames[0], video_test::yv12(expected[3]));
}

TEST(VideoControlTest, RenderFinalShowsTheLastPictureOrNothing) {
    std::vector<video_test::Picture> expected;
    Player player(movie(60, &expected));
    ASSERT_TRUE(player.display());
    player.video->RenderFinal();
    ASSERT_FALSE(player.shown.frames.empty());
    EXPECT_EQ(player.shown.frames.back(), video_test::yv12(expected.back()));

    VideoWriter w;
    w.sequence(16, 16);
    w.group(0);
    w.sequence_end();
    Player empty(w.bytes());
    ASSERT_TRUE(empty.display());
    empty.video->RenderFinal();
    EXPECT_EQ(empty.shown.frames.size(), 0u);
}

// On the wall clock, 10 pictures at 25 per second play in about 0.4 s.
TEST(VideoThreadTest, PlaysToTheEndOnTheWallClock) {
    Player player(movie(10));
    player.video->SetTimeSource(nullptr);
    ASSERT_TRUE(player.display());
    const auto start = std::chrono::steady_clock::now();
    player.video->Play();
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_PLAYING);
    while (player.video->GetStatus() == MPEG_STATUS_PLAYING && seconds_since(start) < 10) {
        SDL_Delay(5);
    }
    const double took = seconds_since(start);
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_STOPPED);
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 5.0);
    EXPECT_GE(player.shown.count(), 1u);
    // Playing again after the end joins the finished thread and ends at once.
    player.video->Play();
    player.video->Stop();
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_STOPPED);
}

TEST(VideoThreadTest, StopEndsThePacingSleep) {
    Player player(movie(10), false);
    ASSERT_TRUE(player.display());
    player.clock.clock = -100;  // every picture is 100 s early
    player.video->Play();
    SDL_Delay(100);
    const auto start = std::chrono::steady_clock::now();
    player.video->Stop();
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_EQ(player.video->GetStatus(), MPEG_STATUS_STOPPED);
}

// Play, pause, skip, render and rewind from the controlling thread while the decoding thread
// runs and the display callback reads under the caller's mutex.
TEST(VideoThreadTest, ControlLoopsWhilePlaying) {
    Player player(movie(200));
    ASSERT_TRUE(player.display());
    for (int round = 0; round < 12; ++round) {
        player.video->Play();
        SDL_Delay(2);
        MPEG_VideoInfo info;
        player.video->GetVideoInfo(&info);
        EXPECT_GE(info.current_frame, 0);
        EXPECT_NE(player.video->GetStatus(), MPEG_STATUS_ERROR);
        SDL_LockMutex(player.shown.lock);
        EXPECT_TRUE(player.shown.frames.empty() || player.shown.last.width == 16);
        SDL_UnlockMutex(player.shown.lock);
        switch (round % 4) {
            case 0:
                player.video->Skip(0.2f);
                EXPECT_EQ(player.video->GetStatus() == MPEG_STATUS_PLAYING ||
                              player.video->Decoder()->film_has_ended,
                          true);
                break;
            case 1:
                player.video->RenderFrame(round * 3);
                break;
            case 2:
                player.video->Pause();
                player.video->Pause();
                break;
            default:
                player.video->Rewind();
                player.stream->rewind_stream();
                player.stream->next_packet(true, true);
                break;
        }
        player.video->Stop();
    }
}

}  // namespace
