// Seeking on real files against the reader's own straight decode, bit-exact: exact, page, raw
// and time seeks on a 5.4-minute music track and on chains of two and three links of different
// rates and block sizes, at random places, the ends and every seam; half-rate decoding; and the
// lapping seeks and ov_crosslap against two independent objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "tests/support/seek_util.h"

namespace {

using reader_test::Decoded;
using reader_test::expect_reads_as;
using reader_test::Opened;
using reader_test::read_frames;
using suite::test::Rng;

struct Source {
    const char* name;
    std::function<std::vector<uint8_t>()> bytes;
};

void PrintTo(const Source& source, std::ostream* os) {
    *os << source.name;
}

const Source kSources[] = {
    {"track", reader_test::long_track},
    // 22.05 kHz with 512/1024 blocks ahead of 44.1 kHz links with 256/2048 blocks.
    {"chain2",
     [] {
         return reader_test::freedesktop_chain({"service-login.oga", "trash-empty.oga"});
     }},
    {"chain3",
     [] {
         return reader_test::freedesktop_chain(
             {"service-login.oga", "complete.oga", "phone-incoming-call.oga"});
     }},
};

class SeekTest : public testing::TestWithParam<Source> {
  protected:
    void SetUp() override {
        bytes_ = GetParam().bytes();
        ASSERT_FALSE(bytes_.empty()) << "sound files missing (run the fetch fixture)";
    }

    // 0, the total, every seam and one either side of it, and random positions.
    std::vector<int64_t> positions(ov_file* vf, int random, int64_t step = 1) {
        const int64_t total = ov_pcm_total(vf, -1);
        std::vector<int64_t> out = {0, total};
        int64_t seam = 0;
        for (int i = 0; i + 1 < ov_streams(vf); ++i) {
            seam += ov_pcm_total(vf, i);
            for (int64_t d : {-step, int64_t{0}, step}) out.push_back(seam + d);
        }
        Rng rng(0x5eef + static_cast<uint64_t>(total));
        for (int i = 0; i < random; ++i) out.push_back(rng.range(0, total));
        return out;
    }

    std::vector<uint8_t> bytes_;
};

TEST_P(SeekTest, ExactSeeksTellTheTargetAndReadTheStraightDecode) {
    Opened straight(bytes_);
    ASSERT_EQ(straight.result, 0);
    const Decoded ref = read_frames(straight.vf());
    ASSERT_EQ(static_cast<int64_t>(ref.frames()), ov_pcm_total(straight.vf(), -1));
    for (size_t i = 0; i < ref.frames(); ++i)
        ASSERT_EQ(ref.positions[i], static_cast<int64_t>(i));  // reading tells every frame
    Opened o(bytes_);
    for (int64_t pos : positions(o.vf(), 40)) {
        SCOPED_TRACE(pos);
        ASSERT_EQ(ov_pcm_seek(o.vf(), pos), 0);
        EXPECT_EQ(ov_pcm_tell(o.vf()), pos);
        expect_reads_as(o.vf(), ref, pos, 8192);
    }
    EXPECT_EQ(ov_pcm_seek(o.vf(), ov_pcm_total(o.vf(), -1) + 1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_pcm_seek(o.vf(), -1), VORBIS_ERR_INVALID);
}

TEST_P(SeekTest, PageAndRawSeeksReadTheStraightDecodeFromTheToldPosition) {
    Opened straight(bytes_);
    const Decoded ref = read_frames(straight.vf());
    Opened o(bytes_);
    for (int64_t pos : positions(o.vf(), 40)) {
        SCOPED_TRACE(pos);
        ASSERT_EQ(ov_pcm_seek_page(o.vf(), pos), 0);
        const int64_t told = ov_pcm_tell(o.vf());
        EXPECT_LE(told, pos);
        EXPECT_GE(told, 0);
        expect_reads_as(o.vf(), ref, told, 4096);
    }
    Rng rng(17);
    for (int i = 0; i < 40; ++i) {
        const int64_t byte = i ? rng.range(0, o.vf()->end) : o.vf()->end;
        SCOPED_TRACE(byte);
        ASSERT_EQ(ov_raw_seek(o.vf(), byte), 0);
        const int64_t told = ov_pcm_tell(o.vf());
        ASSERT_GE(told, 0);
        expect_reads_as(o.vf(), ref, told, 4096);
    }
}

TEST_P(SeekTest, TimeSeeksAreExactSeeksToTheTruncatedSample) {
    Opened o(bytes_), exact(bytes_);
    ov_file* vf = o.vf();
    const double total = ov_time_total(vf, -1);
    Rng rng(29);
    std::vector<double> times = {0.0};
    double start = 0;
    for (int i = 0; i + 1 < ov_streams(vf); ++i) times.push_back(start += ov_time_total(vf, i));
    for (int i = 0; i < 20; ++i)
        times.push_back(total * static_cast<double>(rng.range(0, 9999)) / 1e4);
    for (double t : times) {
        SCOPED_TRACE(t);
        // The sample: link by link, the samples before the link and the rest of the time at the
        // link's rate.
        int link = 0;
        double before = 0;
        int64_t samples_before = 0;
        while (t >= before + ov_time_total(vf, link)) {
            before += ov_time_total(vf, link);
            samples_before += ov_pcm_total(vf, link++);
        }
        const auto target = static_cast<int64_t>(static_cast<double>(samples_before) +
                                                 (t - before) * ov_info(vf, link)->rate);
        ASSERT_EQ(ov_time_seek(vf, t), 0);
        ASSERT_EQ(ov_pcm_seek(exact.vf(), target), 0);
        EXPECT_EQ(ov_pcm_tell(vf), target);
        const Decoded a = read_frames(vf, 2048), b = read_frames(exact.vf(), 2048);
        EXPECT_EQ(a.samples, b.samples);
        ASSERT_EQ(ov_time_seek_page(vf, t), 0);
        EXPECT_LE(ov_pcm_tell(vf), target);
    }
    EXPECT_EQ(ov_time_seek(vf, total), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_time_seek_page(vf, total), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_time_seek(vf, -0.5), VORBIS_ERR_INVALID);
}

TEST_P(SeekTest, HalfRateSeeksAndTheSwitchKeepThePosition) {
    Opened straight(bytes_);
    ASSERT_EQ(ov_halfrate(straight.vf(), 1), 0);
    EXPECT_EQ(ov_halfrate_p(straight.vf()), 1);
    const Decoded half = read_frames(straight.vf());
    Opened o(bytes_);
    ASSERT_EQ(ov_halfrate(o.vf(), 1), 0);
    for (int64_t pos : positions(o.vf(), 20, 2)) {
        pos &= ~int64_t{1};
        SCOPED_TRACE(pos);
        ASSERT_EQ(ov_pcm_seek(o.vf(), pos), 0);
        EXPECT_EQ(ov_pcm_tell(o.vf()), pos);
        expect_reads_as(o.vf(), half, pos, 4096);
    }

    // Switched on in the middle of reading: as a fresh half-rate object seeked there; and off
    // again: as a full-rate one.
    Opened full(bytes_);
    const Decoded ref = read_frames(full.vf());
    Opened s(bytes_);
    Rng rng(41);
    for (int i = 0; i < 6; ++i) {
        const int64_t pos = rng.range(0, ov_pcm_total(s.vf(), -1) - 10000) & ~int64_t{1};
        SCOPED_TRACE(pos);
        ASSERT_EQ(ov_pcm_seek(s.vf(), pos), 0);
        read_frames(s.vf(), 1000);
        ASSERT_EQ(ov_halfrate(s.vf(), 1), 0);
        EXPECT_EQ(ov_pcm_tell(s.vf()), pos + 1000);
        expect_reads_as(s.vf(), half, pos + 1000, 2048);
        const int64_t at = ov_pcm_tell(s.vf());
        ASSERT_EQ(ov_halfrate(s.vf(), 0), 0);
        EXPECT_EQ(ov_pcm_tell(s.vf()), at);
        expect_reads_as(s.vf(), ref, at, 2048);
    }
}

// The lapping seeks: the first short half-window after the seek is the new audio x w^2 plus the
// old continuation x (1 - w^2), w the half-window of the link with the shorter short block, taken
// from two independent objects; the rest is the new audio unchanged. Where an exact seek leaves
// fewer finished samples than the half-window, the fade goes on over the last block's tail before
// the next block is added to it, so the formula holds for the finished samples only.
TEST_P(SeekTest, LappingSeeksCrossFadeOldIntoNew) {
    Opened probe(bytes_);
    ov_file* vf = probe.vf();
    const int64_t total = ov_pcm_total(vf, -1);
    const int64_t last = ov_streams(vf) - 1;
    const int64_t last_start = total - ov_pcm_total(vf, static_cast<int>(last));
    // From the middle of the first link into the last, and back.
    const int64_t first_mid = ov_pcm_total(vf, 0) / 3;
    const int64_t last_mid = last_start + ov_pcm_total(vf, static_cast<int>(last)) / 2;
    const int64_t byte = vf->link_offsets[last] + (vf->end - vf->link_offsets[last]) / 2;
    struct Case {
        const char* name;
        int64_t from;
        std::function<int(ov_file*)> lap, plain;
    };
    const Case cases[] = {
        {"raw", first_mid, [&](ov_file* f) { return ov_raw_seek_lap(f, byte); },
         [&](ov_file* f) { return ov_raw_seek(f, byte); }},
        {"pcm", first_mid, [&](ov_file* f) { return ov_pcm_seek_lap(f, last_mid); },
         [&](ov_file* f) { return ov_pcm_seek(f, last_mid); }},
        {"pcm back", last_mid, [&](ov_file* f) { return ov_pcm_seek_lap(f, first_mid); },
         [&](ov_file* f) { return ov_pcm_seek(f, first_mid); }},
        {"page", first_mid, [&](ov_file* f) { return ov_pcm_seek_page_lap(f, last_mid); },
         [&](ov_file* f) { return ov_pcm_seek_page(f, last_mid); }},
        {"time", last_mid, [&](ov_file* f) { return ov_time_seek_lap(f, 0.25); },
         [&](ov_file* f) { return ov_time_seek(f, 0.25); }},
        {"time page", last_mid, [&](ov_file* f) { return ov_time_seek_page_lap(f, 0.5); },
         [&](ov_file* f) { return ov_time_seek_page(f, 0.5); }},
    };
    ASSERT_GT(ov_time_total(vf, 0), 0.5);  // the time seeks go into the first link
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened lapping(bytes_), old_side(bytes_), new_side(bytes_);
        ASSERT_EQ(ov_pcm_seek(lapping.vf(), c.from), 0);
        ASSERT_EQ(ov_pcm_seek(old_side.vf(), c.from), 0);
        const int n1 = vorbis_info_blocksize(ov_info(old_side.vf(), -1), 0) / 2;
        const float* w1 = vorbis_window(&old_side.vf()->dsp, 0);
        const Decoded old_audio = read_frames(old_side.vf(), 1024);

        ASSERT_EQ(c.lap(lapping.vf()), 0);
        const size_t finished =
            static_cast<size_t>(vorbis_synthesis_pcmout(&lapping.vf()->dsp, nullptr));
        ASSERT_EQ(c.plain(new_side.vf()), 0);
        EXPECT_EQ(ov_pcm_tell(lapping.vf()), ov_pcm_tell(new_side.vf()));
        const Decoded got = read_frames(lapping.vf(), 4096);
        const Decoded want = read_frames(new_side.vf(), 4096);
        const int n2 = vorbis_info_blocksize(ov_info(new_side.vf(), -1), 0) / 2;
        const float* w2 = vorbis_window(&new_side.vf()->dsp, 0);
        ASSERT_EQ(got.frames(), want.frames());
        const int n = std::min(n1, n2);
        const float* w = n1 > n2 ? w2 : w1;
        for (size_t i = 0; i < got.frames(); ++i) {
            for (size_t ch = 0; ch < 2; ++ch) {
                const size_t k = 2 * i + ch;
                if (i < static_cast<size_t>(n) && i < finished) {
                    const float f = w[i] * w[i];
                    ASSERT_NEAR(got.samples[k],
                                want.samples[k] * f + old_audio.samples[k] * (1 - f), 1e-6)
                        << i;
                } else if (i >= static_cast<size_t>(n)) {
                    ASSERT_EQ(got.samples[k], want.samples[k]) << i;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SeekTest, testing::ValuesIn(kSources),
                         [](const testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

// ov_crosslap between a mono object and a stereo one: the shared channel cross-fades, the new
// object's second channel fades in from silence; an object with itself changes nothing.
TEST(CrosslapTest, MonoIntoStereoAndAnObjectWithItself) {
    const auto mono =
        suite::test::read_file("/usr/share/sounds/freedesktop/stereo/suspend-error.oga");
    const auto stereo = suite::test::read_file("/usr/share/sounds/freedesktop/stereo/complete.oga");
    Opened a(mono), a_copy(mono), b(stereo), b_copy(stereo);
    ASSERT_EQ(ov_info(a.vf(), -1)->channels, 1);
    ASSERT_EQ(ov_info(b.vf(), -1)->channels, 2);
    for (Opened* o : {&a, &a_copy}) ASSERT_EQ(ov_pcm_seek(o->vf(), 3000), 0);
    for (Opened* o : {&b, &b_copy}) ASSERT_EQ(ov_pcm_seek(o->vf(), 7000), 0);
    const Decoded old_audio = read_frames(a_copy.vf(), 512);
    ASSERT_EQ(ov_crosslap(a.vf(), b.vf()), 0);
    const Decoded got = read_frames(b.vf(), 512), want = read_frames(b_copy.vf(), 512);
    const int n = vorbis_info_blocksize(ov_info(b.vf(), -1), 0) / 2;
    const float* w = vorbis_window(&b.vf()->dsp, 0);
    ASSERT_EQ(got.frames(), 512u);
    for (size_t i = 0; i < 512; ++i) {
        const float f = i < static_cast<size_t>(n) ? w[i] * w[i] : 1.f;
        EXPECT_NEAR(got.samples[2 * i], want.samples[2 * i] * f + old_audio.samples[i] * (1 - f),
                    1e-6);
        EXPECT_NEAR(got.samples[2 * i + 1], want.samples[2 * i + 1] * f, 1e-6);
    }
    // The old object has consumed the lapped samples.
    EXPECT_EQ(ov_pcm_tell(a.vf()), 3000 + n);

    ASSERT_EQ(ov_crosslap(b.vf(), b.vf()), 0);
    EXPECT_EQ(read_frames(b.vf(), 1000).samples, read_frames(b_copy.vf(), 1000).samples);
    reader_test::File closed;
    EXPECT_EQ(ov_crosslap(&closed.vf, b.vf()), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_pcm_seek_lap(&closed.vf, 0), VORBIS_ERR_INVALID);
}

}  // namespace
