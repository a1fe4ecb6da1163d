// Frame-rate governor: rates, due times and restarts on a controlled clock, and one short loop
// on the real one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sdl_layer.h"
#include "vektdraw.h"

namespace vektdraw::test {
namespace {

// A clock that moves only when told to or when slept on.
struct FakeClock {
    static inline Uint32 now = 0;
    static inline std::vector<Uint32> delays;
    static Uint32 ticks() { return now; }
    static void delay(Uint32 ms) {
        delays.push_back(ms);
        now += ms;
    }
};

class FramerateTest : public testing::Test {
  protected:
    void SetUp() override {
        FakeClock::now = 1000;
        FakeClock::delays.clear();
        set_clock_for_test(&kFake);
    }
    void TearDown() override { set_clock_for_test(nullptr); }
    static constexpr Clock kFake = {FakeClock::ticks, FakeClock::delay};
};

TEST_F(FramerateTest, RateMustLieBetweenOneAndTwoHundred) {
    FramerateState fps;
    SDL_initFramerate(&fps);
    struct Case {
        Uint32 rate;
        int result;
        float ms;
    };
    const Case cases[] = {{0, -1, 0},           {201, -1, 0},
                          {0xFFFFFFFFu, -1, 0}, {1, 0, 1000.0f},
                          {200, 0, 5.0f},       {60, 0, static_cast<float>(1000.0 / 60)}};
    for (const Case& c : cases) {
        fps.frame_count = 7;
        const FramerateState before = fps;
        EXPECT_EQ(SDL_setFramerate(&fps, c.rate), c.result) << c.rate;
        if (c.result == 0) {
            EXPECT_EQ(fps.rate, c.rate);
            EXPECT_EQ(fps.ms_per_frame, c.ms);
            EXPECT_EQ(fps.frame_count, 0u);
            EXPECT_EQ(SDL_getFramerate(&fps), static_cast<int>(c.rate));
        } else {
            EXPECT_EQ(std::memcmp(&before, &fps, sizeof fps), 0) << c.rate;
        }
    }
    EXPECT_EQ(SDL_setFramerate(nullptr, 30), -1);
    EXPECT_EQ(SDL_getFramerate(nullptr), -1);
    EXPECT_EQ(SDL_getFramecount(nullptr), -1);
    EXPECT_EQ(SDL_framerateDelay(nullptr), 0u);
    SDL_initFramerate(nullptr);
}

TEST_F(FramerateTest, InitStartsAtThirtyFromNow) {
    FakeClock::now = 0;  // never stored as 0, which marks a record not set up
    FramerateState fps;
    SDL_initFramerate(&fps);
    EXPECT_EQ(fps.frame_count, 0u);
    EXPECT_EQ(fps.rate, 30u);
    EXPECT_EQ(fps.ms_per_frame, 33.333332f);
    EXPECT_EQ(fps.base_ticks, 1u);
    EXPECT_EQ(fps.last_ticks, 1u);
    EXPECT_EQ(_getTicks(), 1u);
}

TEST_F(FramerateTest, ZeroedRecordIsSetUpByFirstDelay) {
    FramerateState fps{};
    EXPECT_EQ(SDL_framerateDelay(&fps), 0u);
    EXPECT_EQ(SDL_getFramerate(&fps), 30);
    EXPECT_EQ(SDL_getFramecount(&fps), 1);
    EXPECT_EQ(FakeClock::delays, std::vector<Uint32>{33});
}

TEST_F(FramerateTest, FramesAreDueAtTruncatedMultiplesOfTheFrameTime) {
    // 5 ms of work per frame. 1000 / 30 is 33.333332 as a float, so its multiples truncate to
    // 33, 66, 99, 133, 166, 199, 233.
    FramerateState fps;
    SDL_initFramerate(&fps);
    std::vector<Uint32> woke, elapsed;
    for (int frame = 0; frame < 7; ++frame) {
        FakeClock::now += 5;
        elapsed.push_back(SDL_framerateDelay(&fps));
        woke.push_back(FakeClock::now - 1000);
    }
    EXPECT_EQ(woke, (std::vector<Uint32>{33, 66, 99, 133, 166, 199, 233}));
    EXPECT_EQ(elapsed, (std::vector<Uint32>{5, 33, 33, 33, 34, 33, 33}));
    EXPECT_EQ(SDL_getFramecount(&fps), 7);
}

TEST_F(FramerateTest, LateFramesRestartTheSchedule) {
    FramerateState fps;
    SDL_initFramerate(&fps);
    for (int frame = 0; frame < 4; ++frame) {
        FakeClock::now += 50;
        EXPECT_EQ(SDL_framerateDelay(&fps), 50u);
        EXPECT_EQ(SDL_getFramecount(&fps), 0);
        EXPECT_EQ(fps.base_ticks, FakeClock::now);
    }
    EXPECT_TRUE(FakeClock::delays.empty());
    // Back on time, the schedule runs from the last restart.
    EXPECT_EQ(SDL_framerateDelay(&fps), 0u);
    EXPECT_EQ(FakeClock::delays, std::vector<Uint32>{33});
}

TEST(FramerateRealClockTest, ShortLoopHoldsTheRate) {
    FramerateState fps;
    SDL_initFramerate(&fps);
    ASSERT_EQ(SDL_setFramerate(&fps, 100), 0);
    const Uint32 start = SDL_GetTicks();
    for (int frame = 0; frame < 5; ++frame) SDL_framerateDelay(&fps);
    const Uint32 spent = SDL_GetTicks() - start;
    // Five frames of 10 ms, unless the machine is so busy that the schedule restarted.
    EXPECT_GE(spent + 2, 10u);
    EXPECT_LT(spent, 2000u);
}

}  // namespace
}  // namespace vektdraw::test
