// Error holder and action base classes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "MPEGaction.h"
#include "MPEGerror.h"

namespace {

// Adds nothing, so the checks see the base class's own behaviour.
class Holder : public MPEGerror {};

TEST(ErrorTest, KeepsTheLatestTextCutTo511Characters) {
    Holder h;
    EXPECT_FALSE(h.HasError());
    // Before the first error the text is a null pointer, not an empty string, so callers must test
    // HasError() before they print it.
    EXPECT_EQ(h.ErrorText(), nullptr);

    h.SetError("first %d", 1);
    EXPECT_STREQ(h.ErrorText(), "first 1");

    const std::string long_text(700, 'x');
    h.SetError("%s!", long_text.c_str());
    ASSERT_TRUE(h.HasError());
    // The formatted text has 701 characters; the cut keeps the first 511, so the final "!" is
    // lost.
    EXPECT_EQ(std::strlen(h.ErrorText()), 511u);
    EXPECT_EQ(std::string(h.ErrorText()), long_text.substr(0, 511));

    // A text from elsewhere is recorded as it reads, percent signs included.
    h.SetError("%s", "50% done: %s %n");
    EXPECT_STREQ(h.ErrorText(), "50% done: %s %n");
}

// Records which operations the base classes call.
class FakeAudio : public MPEGaudioaction {
  public:
    void Play() override {
        ++plays;
        playing = true;
    }
    void Stop() override {
        ++stops;
        playing = false;
    }
    void Rewind() override {}
    void ResetSynchro(double time) override { play_time = time; }
    void Skip(float) override {}
    // The status follows the flag that Play() and Stop() set, which lets the inherited Pause() see
    // the effect of its own calls.
    int GetStatus() override { return playing ? MPEG_STATUS_PLAYING : MPEG_STATUS_STOPPED; }
    void Volume(int) override {}
    bool is_paused() const { return paused; }
    bool is_looping() const { return looping; }
    int plays = 0;
    int stops = 0;
};

// Fills in the required operations with stubs; only the inherited time source is looked at.
class FakeVideo : public MPEGvideoaction {
  public:
    void Play() override {}
    void Stop() override {}
    void Rewind() override {}
    void ResetSynchro(double) override {}
    void Skip(float) override {}
    int GetStatus() override { return MPEG_STATUS_STOPPED; }
    bool SetDisplay(CINARO_FrameCallback, void*, SDL_mutex*) override { return true; }
    void RenderFrame(int) override {}
    void RenderFinal() override {}
    MPEGaudioaction* source() const { return time_source; }
};

TEST(ActionTest, PauseTogglesBetweenStopAndPlay) {
    FakeAudio a;
    a.Play();
    // Pausing while playing calls Stop() and sets the paused flag; the second call finds it set,
    // calls Play() again and clears it. The explicit Play() above makes the expected count 2.
    a.Pause();
    EXPECT_EQ(a.stops, 1);
    EXPECT_TRUE(a.is_paused());
    EXPECT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED);
    a.Pause();
    EXPECT_EQ(a.plays, 2);
    EXPECT_FALSE(a.is_paused());
    EXPECT_EQ(a.GetStatus(), MPEG_STATUS_PLAYING);
}

TEST(ActionTest, BaseOperations) {
    FakeAudio a;
    EXPECT_EQ(a.Time(), 0.0);
    a.ResetSynchro(12.5);
    // The fake stores the time in the inherited play_time, and the base class's Time() reads it
    // back.
    EXPECT_EQ(a.Time(), 12.5);
    a.Loop(true);
    EXPECT_TRUE(a.is_looping());

    MPEG_AudioInfo audio;
    // A known fill pattern shows whether the base GetAudioInfo() writes anything: it returns true
    // yet leaves the structure alone, whereas the video counterpart below returns false.
    std::memset(&audio, 0x5A, sizeof audio);
    EXPECT_TRUE(a.GetAudioInfo(&audio));
    EXPECT_EQ(audio.layer, 0x5A5A5A5A);  // untouched

    FakeVideo v;
    MPEG_VideoInfo video{};
    EXPECT_FALSE(v.GetVideoInfo(&video));
    EXPECT_EQ(v.source(), nullptr);
    v.SetTimeSource(&a);
    EXPECT_EQ(v.source(), &a);
    // A null source detaches the audio again.
    v.SetTimeSource(nullptr);
    EXPECT_EQ(v.source(), nullptr);
}

}  // namespace
