// The audio decoder as the player drives it: volume, the play clock, rewinding and skipping,
// the SDL2 device it opens itself (dummy and disk drivers), and control from one thread while
// another pulls the sound callback.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tests/support/audio_test_util.h"
#include "tests/support/mpeg_test_util.h"

namespace {

using audio_test::Bytes;
using audio_test::Pcm;

TEST(AudioControlTest, VolumeScalesTheMix) {
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 192, 44100 / 2);
    const Pcm full = audio_test::mpg123_decode(file);
    const struct {
        int percent, volume;
    } steps[] = {{50, 64}, {101, 64}, {-1, 64}, {1, 1}, {100, 128}, {0, 0}, {50, 64}};
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), false);
    MPEGaudioPeer p{a};
    EXPECT_EQ(p.volume(), 128);
    for (const auto& step : steps) {
        a.Volume(step.percent);
        EXPECT_EQ(p.volume(), step.volume) << step.percent;
    }
    const Pcm got = audio_test::play_through_callback(a);
    ASSERT_EQ(got.size(), full.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        worst = std::max(worst, std::abs(got[i] - full[i] * 64 / 128));
    }
    EXPECT_LE(worst, 1);
}

// Whatever no sample covers is silence, at full volume (where the samples are copied) as at a
// lower one: a buffer that is not playing, and the end of the last one.
TEST(AudioControlTest, SilenceFillsWhatNoSampleCovers) {
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 192, 44100 / 4);
    for (int percent : {100, 50}) {
        SCOPED_TRACE(percent);
        audio_test::Queue s(file);
        MPEGaudio a(s.get(), false);
        a.Volume(percent);
        std::vector<uint8_t> buf(5000);
        const auto pull = [&] {
            std::fill(buf.begin(), buf.end(), uint8_t{0x55});
            return Play_MPEGaudio(&a, buf.data(), int(buf.size()));
        };
        ASSERT_EQ(pull(), 0);  // not playing yet
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), long(buf.size()));
        a.Play();
        int n = 0, calls = 0, partial = 0;
        while (a.GetStatus() == MPEG_STATUS_PLAYING && calls++ < 1000) {
            n = pull();
            if (n == int(buf.size())) continue;
            ++partial;
            EXPECT_EQ(std::count(buf.begin() + n, buf.end(), 0), long(buf.size()) - n) << n;
        }
        EXPECT_GE(partial, 1);  // the stream's end
    }
}

// The clock: t after ResetSynchro until a callback, nothing added by the first two callbacks,
// then the whole requested length at the device's byte rate; without a reported device format,
// the format asked for.
TEST(AudioControlTest, ClockSteps) {
    const Bytes file = mpeg_test::encode_layer2(22050, 1, 64, 22050 * 2);
    for (bool reported : {false, true}) {
        SCOPED_TRACE(reported);
        audio_test::Queue s(file);
        MPEGaudio a(s.get(), false);
        MPEGaudioPeer p{a};
        // Reported: a mono device. Not reported: the stereo device assumed until then, for
        // which the mono samples are doubled.
        double rate = 4.0 * 22050;
        if (reported) {
            SDL_AudioSpec spec;
            a.WantedSpec(&spec);
            a.ActualSpec(&spec);
            rate /= 2;
        }
        a.ResetSynchro(2.5);
        EXPECT_EQ(a.Time(), 2.5);
        uint8_t buf[4000];
        EXPECT_EQ(Play_MPEGaudio(&a, buf, sizeof buf), 0);  // not playing yet
        a.Play();
        EXPECT_EQ(a.Time(), 2.5);
        for (int call = 0; call < 5; ++call) {
            EXPECT_EQ(Play_MPEGaudio(&a, buf, sizeof buf), int(sizeof buf));
            const double added = call < 2 ? 0 : (call - 1) * sizeof buf / rate;
            EXPECT_DOUBLE_EQ(p.play_time(), 2.5 + added) << call;
        }
        const double t = a.Time();
        EXPECT_GE(t, p.play_time());
        EXPECT_LT(t, p.play_time() + 5.0);  // wall time since the last callback
        a.ResetSynchro(7);
        EXPECT_EQ(a.Time(), 7.0);
        a.Stop();
        EXPECT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED);
        EXPECT_EQ(Play_MPEGaudio(&a, buf, sizeof buf), 0);
    }
}

// Frame offsets of a stream of constant frames, by their headers.
std::vector<size_t> frame_offsets(const Bytes& file) {
    std::vector<size_t> at;
    MpegAudioHeader h;
    for (size_t i = 0; i + 4 <= file.size() && mpeg_audio_header(&file[i], 4, &h);
         i += size_t(h.frame_length)) {
        at.push_back(i);
    }
    return at;
}

TEST(AudioControlTest, RewindAndSkip) {
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 128, 44100);
    const auto frames = frame_offsets(file);
    ASSERT_GT(frames.size(), 30u);
    mpeg_test::MemorySource src(file);
    MPEGsystem sys(src.rw());
    MPEGaudio a(sys.get_stream(0xC0), false);
    const Pcm whole = audio_test::play_through_callback(a);
    EXPECT_EQ(whole.size(), audio_test::mpg123_decode(file).size());

    // The player's rewind: stop, rewind the decoder, reposition the input, restart the clock.
    const auto rewind = [&] {
        a.Stop();
        a.Rewind();
        ASSERT_TRUE(sys.Rewind());
        a.ResetSynchro(0);
    };
    rewind();
    const Pcm again = audio_test::play_through_callback(a);
    ASSERT_EQ(again.size(), whole.size());
    // The synthesis keeps the tail of the earlier sound, so the first frame differs; the
    // windowing then runs at another column phase, within float rounding of the first pass.
    EXPECT_LE(audio_test::compare(again, whole, 2304).max, 1);

    // Skipping half a second consumes ceil(0.5 / (1152 / 44100)) = 20 frames undecoded; what
    // follows is the oracle's decode from the 21st frame on, from the synthesis state left.
    rewind();
    a.Skip(0.5f);
    const Pcm rest = audio_test::play_through_callback(a);
    const Pcm want = audio_test::mpg123_decode(Bytes(file.begin() + long(frames[20]), file.end()));
    ASSERT_EQ(rest.size(), want.size());
    EXPECT_LE(audio_test::compare(rest, want, 2304).max, 2);

    // Skip (0) only restarts decoding; skipping past the end leaves nothing to play.
    rewind();
    a.Skip(0);
    EXPECT_EQ(audio_test::play_through_callback(a).size(), whole.size());
    rewind();
    a.Skip(100);
    EXPECT_TRUE(audio_test::play_through_callback(a).empty());
    EXPECT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED);
}

// SDL's audio drivers chosen through the environment, the subsystem started by the decoder.
class DriverScope {
  public:
    explicit DriverScope(const char* driver) { setenv("SDL_AUDIODRIVER", driver, 1); }
    ~DriverScope() { unsetenv("SDL_AUDIODRIVER"); }
};

bool wait_for_status(MPEGaudio& a, int status, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (a.GetStatus() != status) {
        if (std::chrono::steady_clock::now() > until) return false;
        SDL_Delay(10);
    }
    return true;
}

TEST(AudioDeviceTest, DummyDriverPlaysToTheEnd) {
    DriverScope driver("dummy");
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 192, 44100 * 2);
    audio_test::Queue s(file);
    MPEGaudio a(s.get(), true);
    ASSERT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED) << (a.ErrorText() ? a.ErrorText() : "");
    a.Play();
    EXPECT_EQ(a.GetStatus(), MPEG_STATUS_PLAYING);
    EXPECT_TRUE(wait_for_status(a, MPEG_STATUS_STOPPED, 20));
    MPEG_AudioInfo info;
    a.GetAudioInfo(&info);
    EXPECT_EQ(size_t(info.current_frame) * 2304, audio_test::mpg123_decode(file).size());
    EXPECT_GT(a.Time(), 1.5);
}

// Every sample the device got, written by SDL's disk driver, is the oracle's.
TEST(AudioDeviceTest, DiskDriverRecordsTheOraclesSamples) {
    DriverScope driver("disk");
    suite::test::TempDir dir;
    const std::string path = dir.file("out.raw");
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "2", 1);
    const Bytes file = mpeg_test::encode_layer2(32000, 1, 96, 32000 * 2);
    const Pcm want = audio_test::mpg123_decode(file);
    {
        audio_test::Queue s(file);
        MPEGaudio a(s.get(), true);
        ASSERT_EQ(a.GetStatus(), MPEG_STATUS_STOPPED) << (a.ErrorText() ? a.ErrorText() : "");
        a.Play();
        EXPECT_TRUE(wait_for_status(a, MPEG_STATUS_STOPPED, 20));
    }
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    const Bytes raw = suite::test::read_file(path);
    Pcm got(raw.size() / 2);
    std::memcpy(got.data(), raw.data(), got.size() * 2);
    // Silence comes before Play and after the end; the sound lies between, starting with a
    // device buffer. It is found as the start with the least difference before the first
    // non-zero sample (where truncation and rounding may disagree on the faintest samples).
    const size_t lead = size_t(
        std::find_if(got.begin(), got.end(), [](int16_t v) { return v != 0; }) - got.begin());
    ASSERT_LT(lead, got.size());
    size_t start = 0;
    int best = 1 << 30;
    for (size_t at = lead > 8192 ? lead - 8192 : 0; at <= lead; ++at) {
        if (got.size() - at < want.size()) break;
        const auto d =
            audio_test::compare(Pcm(got.begin() + long(at), got.begin() + long(at + 4096)),
                                Pcm(want.begin(), want.begin() + 4096));
        if (d.max < best) {
            best = d.max;
            start = at;
        }
    }
    ASSERT_GE(got.size() - start, want.size());
    const Pcm played(got.begin() + long(start), got.begin() + long(start + want.size()));
    EXPECT_LE(audio_test::compare(played, want).max, 2);
    EXPECT_LT(audio_test::compare(played, want).rms, 1e-4);
}

// A decoder that cannot open a device reports SDL's error and leaves the device of another
// decoder open and running.
TEST(AudioDeviceTest, FailedOpenAndSecondDeviceLeaveTheFirstAlone) {
    const Bytes file = mpeg_test::encode_layer2(44100, 2, 192, 44100 * 2);
    {
        DriverScope driver("no-such-driver");
        audio_test::Queue s(file);
        MPEGaudio a(s.get(), true);
        EXPECT_EQ(a.GetStatus(), MPEG_STATUS_ERROR);
        EXPECT_NE(a.ErrorText(), nullptr);
        a.Play();
        EXPECT_EQ(a.GetStatus(), MPEG_STATUS_ERROR);
    }
    DriverScope driver("dummy");
    audio_test::Queue s(file);
    MPEGaudio first(s.get(), true);
    ASSERT_EQ(first.GetStatus(), MPEG_STATUS_STOPPED);
    first.Play();
    {
        audio_test::Queue other(file);
        MPEGaudio second(other.get(), true);
        // SDL's dummy driver has one device only.
        EXPECT_EQ(second.GetStatus(), MPEG_STATUS_ERROR);
        EXPECT_STREQ(second.ErrorText(), "Audio device already open");
    }
    MPEGaudioPeer p{first};
    const int before = p.frames_played();
    SDL_Delay(300);
    EXPECT_GT(p.frames_played(), before);  // the first device still runs
    EXPECT_EQ(first.GetStatus(), MPEG_STATUS_PLAYING);
}

// Fifty rounds of play, skip, stop and rewind from this thread while another thread pulls the
// callback and reads the clock as the sound device and the video thread would.
TEST(AudioThreadsTest, ControlWhileTheCallbackRuns) {
    const Bytes file = mpeg_test::encode_layer2(48000, 2, 128, 48000 * 3);
    mpeg_test::MemorySource src(file);
    MPEGsystem sys(src.rw());
    MPEGaudio a(sys.get_stream(0xC0), false);
    std::atomic<bool> done{false};
    std::atomic<long> mixed{0};
    std::thread device([&] {
        std::vector<uint8_t> buf(4096);
        while (!done) {
            const int n = Play_MPEGaudio(&a, buf.data(), int(buf.size()));
            mixed += n;
            (void)a.Time();
            if (n == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    suite::test::Rng rng(8);
    for (int round = 0; round < 50; ++round) {
        a.Play();
        std::this_thread::sleep_for(std::chrono::microseconds(rng.range(0, 3000)));
        a.Skip(float(rng.range(0, 3)) / 10.0f);
        std::this_thread::sleep_for(std::chrono::microseconds(rng.range(0, 3000)));
        a.Volume(int(rng.range(0, 100)));
        a.Stop();
        a.Rewind();
        ASSERT_TRUE(sys.Rewind());
        a.ResetSynchro(0);
    }
    a.Play();
    a.Volume(100);
    EXPECT_TRUE(wait_for_status(a, MPEG_STATUS_STOPPED, 20));
    done = true;
    device.join();
    EXPECT_GT(mixed.load(), 0);
}

}  // namespace
