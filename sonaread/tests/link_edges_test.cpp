// Seeks and positions at the edges of links, on real files re-paged by the suite's own Ogg writer:
// a setup header continued onto a page of its own, a single audio page that ends the stream with
// its end trimmed, audio packets on the page that completes the headers, a chain whose first link
// holds an odd number of samples, and a link of one audio page between two others. Every kind of
// seek, at full and half rate, is checked against the straight decode and against the positions
// the stream's own pages imply; reading from the open, with and without seeking, against the
// stream's length and against stb_vorbis.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "tests/support/decode_util.h"
#include "tests/support/repage.h"
#include "tests/support/seek_util.h"

namespace {

using reader_test::Decoded;
using reader_test::Described;
using reader_test::MemSource;
using reader_test::read_frames;

struct Case {
    const reader_test::EdgeFixture* fixture;
    bool half;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.fixture->name << (c.half ? " at half rate" : "");
}

class LinkEdgesTest : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        bytes_ = reader_test::edge_fixture_bytes(*GetParam().fixture);
        ASSERT_FALSE(bytes_.empty()) << "sound-theme-freedesktop missing";
        d_ = reader_test::describe(bytes_);
        ASSERT_EQ(d_.links.size(), GetParam().fixture->links.size());
        hs_ = GetParam().half ? 1 : 0;
        o_ = std::make_unique<reader_test::Opened>(bytes_);
        ASSERT_EQ(o_->result, 0);
        ASSERT_EQ(ov_halfrate(vf(), hs_), 0);
        reader_test::Opened straight(bytes_);
        ASSERT_EQ(ov_halfrate(straight.vf(), hs_), 0);
        straight_ = read_frames(straight.vf());
    }

    ov_file* vf() { return o_->vf(); }

    // Where an exact seek to p stands: at half rate an even distance from the link's start (the
    // end of the data is reached as such).
    int64_t reachable(int64_t p) const {
        if (!hs_ || p == d_.total) return p;
        const int64_t start = d_.links[static_cast<size_t>(d_.link_of(p))].start;
        return start + ((p - start) & ~int64_t{1});
    }

    // Sample positions: every one near the start and the end of each link and around each page's
    // granule position, a sweep elsewhere; at half rate those an exact seek can reach.
    std::vector<int64_t> sample_positions() const {
        constexpr int64_t kNear = 40, kAround = 3, kSweep = 61;
        std::set<int64_t> out;
        auto add = [&](int64_t p) {
            if (p >= 0 && p <= d_.total) out.insert(reachable(p));
        };
        for (size_t k = 0; k < d_.links.size(); ++k) {
            for (int64_t i = 0; i <= kNear; ++i) {
                add(d_.links[k].start + i);
                add(d_.end_of(static_cast<int>(k)) - i);
            }
        }
        for (const auto& page : d_.pages) {
            if (page.granule < 0) continue;
            for (int64_t i = -kAround; i <= kAround; ++i)
                add(d_.links[static_cast<size_t>(page.link)].start + page.granule + i);
        }
        for (int64_t p = 0; p < d_.total; p += kSweep) add(p);
        return {out.begin(), out.end()};
    }

    // The time of sample p.
    double time_of(int64_t p) {
        const int k = d_.link_of(p);
        double t = 0;
        for (int i = 0; i < k; ++i) t += ov_time_total(vf(), i);
        return t + static_cast<double>(p - d_.links[static_cast<size_t>(k)].start) /
                       ov_info(vf(), k)->rate;
    }

    // The sample a time seek to t goes to: the one t truncates to at the rate of the link that
    // holds t; -1 at or beyond the end.
    int64_t sample_of(double t) {
        double before = 0;
        for (size_t k = 0; k < d_.links.size(); ++k) {
            const double length = ov_time_total(vf(), static_cast<int>(k));
            if (t < before + length)
                return static_cast<int64_t>(static_cast<double>(d_.links[k].start) +
                                            (t - before) *
                                                ov_info(vf(), static_cast<int>(k))->rate);
            before += length;
        }
        return -1;
    }

    // What vf reads next is the straight decode from position pos on.
    void expect_reads_from(int64_t pos) { reader_test::expect_reads_as(vf(), straight_, pos, 300); }

    std::vector<uint8_t> bytes_;
    Described d_;
    int hs_ = 0;
    std::unique_ptr<reader_test::Opened> o_;
    Decoded straight_;
};

// The open stands at 0 with every sample still to come: reading delivers each link's length (at
// half rate every position an even distance from the link's start), told frame by frame, the
// same through a source that cannot seek, and the first link as stb_vorbis decodes it.
TEST_P(LinkEdgesTest, ReadingFromTheOpenDeliversEverySample) {
    EXPECT_EQ(ov_pcm_tell(vf()), 0);
    EXPECT_EQ(ov_pcm_total(vf(), -1), d_.total);
    ASSERT_EQ(ov_streams(vf()), static_cast<int>(d_.links.size()));
    std::vector<int64_t> positions;
    std::vector<int> links;
    for (size_t k = 0; k < d_.links.size(); ++k) {
        EXPECT_EQ(ov_pcm_total(vf(), static_cast<int>(k)), d_.links[k].length);
        for (int64_t p = d_.links[k].start; p < d_.end_of(static_cast<int>(k)); p += 1 << hs_) {
            positions.push_back(p);
            links.push_back(static_cast<int>(k));
        }
    }
    EXPECT_EQ(straight_.positions, positions);
    EXPECT_EQ(straight_.links, links);
    const Decoded all = read_frames(vf());
    EXPECT_EQ(all.samples, straight_.samples);
    EXPECT_EQ(ov_pcm_tell(vf()), d_.total);

    MemSource src;
    src.data = bytes_;
    reader_test::File unseekable;
    ASSERT_EQ(ov_open_callbacks(&src, &unseekable.vf, nullptr, 0, MemSource::callbacks(false)), 0);
    ASSERT_EQ(ov_halfrate(&unseekable.vf, hs_), 0);
    const Decoded streamed = read_frames(&unseekable.vf);
    EXPECT_EQ(streamed.frames(), straight_.frames()) << "through a source that cannot seek";
    EXPECT_EQ(streamed.samples, straight_.samples);

    if (hs_) return;
    const size_t first_end =
        d_.links.size() > 1 ? static_cast<size_t>(d_.links[1].begin) : bytes_.size();
    const vorbis_test::Pcm stb =
        vorbis_test::decode_with_stb({bytes_.begin(), bytes_.begin() + first_end});
    ASSERT_EQ(static_cast<int64_t>(stb.frames()), d_.links[0].length);
    ASSERT_EQ(stb.channels, straight_.channels);
    for (size_t i = 0; i < stb.frames(); ++i) {
        for (size_t c = 0; c < stb.samples.size(); ++c)
            ASSERT_NEAR(straight_.samples[i * stb.samples.size() + c], stb.samples[c][i], 1e-4)
                << "frame " << i;
    }
}

// Exact and time seeks tell the target (at half rate, the reachable one) and read on as the
// straight decode does.
TEST_P(LinkEdgesTest, SampleSeeksTellTheTarget) {
    for (int64_t p : sample_positions()) {
        SCOPED_TRACE(p);
        ASSERT_EQ(ov_pcm_seek(vf(), p), 0);
        ASSERT_EQ(ov_pcm_tell(vf()), p);
        expect_reads_from(p);
    }
    for (int64_t p : sample_positions()) {
        const double t = time_of(p);
        const int64_t target = sample_of(t);
        if (target < 0) continue;
        SCOPED_TRACE(t);
        ASSERT_EQ(ov_time_seek(vf(), t), 0);
        ASSERT_EQ(ov_pcm_tell(vf()), reachable(target));
        expect_reads_from(reachable(target));
    }
}

// A page seek tells the position of the last page of the target's link whose granule position
// lies before the target (the link's start when none does) and reads on from there.
TEST_P(LinkEdgesTest, PageSeeksTellThePagePosition) {
    auto page_position = [&](int64_t p) {
        const int k = d_.link_of(p);
        int64_t best = d_.links[static_cast<size_t>(k)].start;
        for (const auto& page : d_.pages) {
            const int64_t at = d_.links[static_cast<size_t>(k)].start + page.granule;
            if (page.link == k && page.granule >= 0 && at < p) best = std::max(best, at);
        }
        return best;
    };
    for (int64_t p : sample_positions()) {
        SCOPED_TRACE(p);
        ASSERT_EQ(ov_pcm_seek_page(vf(), p), 0);
        ASSERT_EQ(ov_pcm_tell(vf()), page_position(p));
        expect_reads_from(page_position(p));
        const double t = time_of(p);
        const int64_t target = sample_of(t);
        if (target < 0) continue;
        ASSERT_EQ(ov_time_seek_page(vf(), t), 0);
        ASSERT_EQ(ov_pcm_tell(vf()), page_position(target)) << t;
        expect_reads_from(page_position(target));
    }
}

// A raw seek tells the position of the first sample it delivers: decoding starts with the first
// packet that begins at or after the byte (a link's headers lead to its first sample). The
// packets of a link's last page are passed, since its granule position may be trimmed, unless
// they are the link's first audio packets.
TEST_P(LinkEdgesTest, RawSeeksTellTheFirstSampleDelivered) {
    auto first_sample = [&](int64_t byte) {
        for (const auto& page : d_.pages) {
            if (page.pos < byte) continue;
            const auto& link = d_.links[static_cast<size_t>(page.link)];
            const bool first_audio = page.pos < link.data_offset ||
                                     (page.pos == link.data_offset && !link.audio_on_header_page);
            if (page.eos && !first_audio) return d_.end_of(page.link);
            if (page.first_start >= 0) return page.first_start;
        }
        return d_.total;
    };
    std::set<int64_t> bytes = {0, static_cast<int64_t>(bytes_.size())};
    for (const auto& page : d_.pages) {
        for (int64_t i = -2; i <= 2; ++i) bytes.insert(page.pos + i);
    }
    for (int64_t b = 0; b < static_cast<int64_t>(bytes_.size()); b += 97) bytes.insert(b);
    for (int64_t b : bytes) {
        if (b < 0 || b > static_cast<int64_t>(bytes_.size())) continue;
        SCOPED_TRACE(b);
        ASSERT_EQ(ov_raw_seek(vf(), b), 0);
        ASSERT_EQ(ov_pcm_tell(vf()), first_sample(b));
        expect_reads_from(first_sample(b));
    }
}

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const auto& f : reader_test::edge_fixtures()) {
        for (bool half : {false, true}) out.push_back({&f, half});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LinkEdgesTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.fixture->name) +
                                    (info.param.half ? "_half" : "");
                         });

}  // namespace
