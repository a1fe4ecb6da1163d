// The file reader over synthetic streams: the error table of opening, chain mapping (also of
// thousands of links on a small stack), holes on non-seekable sources, integer conversion,
// the queries, seeks on failing sources and odd links, the half-rate refusal, and a source larger
// than 4 GiB.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "suite/test_support.h"
#include "tests/support/ogg_fixup.h"
#include "tests/support/reader_util.h"

namespace {

using reader_test::File;
using reader_test::MemSource;

int open_mem(File& f, MemSource& src, bool seekable, const char* initial = nullptr,
             long ibytes = 0) {
    return ov_open_callbacks(&src, &f.vf, initial, ibytes, MemSource::callbacks(seekable));
}

TEST(OpenTest, ErrorTable) {
    const auto link = reader_test::tiny_link(7);
    const auto starts = reader_test::page_starts(link);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int want;
    };
    std::vector<Case> cases = {
        {"empty source", {}, VORBIS_ERR_NOT_VORBIS},
        {"first page not beginning a stream",
         std::vector<uint8_t>(link.begin() + static_cast<long>(starts[1]), link.end()),
         VORBIS_ERR_NOT_VORBIS},
        {"no Ogg at all", std::vector<uint8_t>(100000, 'x'), VORBIS_ERR_NOT_VORBIS},
    };
    {
        // The source ends after the identification page, or the link after its comment page.
        cases.push_back(
            {"end after the first page",
             std::vector<uint8_t>(link.begin(), link.begin() + static_cast<long>(starts[1])),
             VORBIS_ERR_NOT_VORBIS});
        auto split = reader_test::minimal_headers();
        split.push_back(vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, 0));
        const auto spread = reader_test::make_stream(3, split, 0, true);
        const auto at = reader_test::page_starts(spread);
        cases.push_back(
            {"headers cut short",
             std::vector<uint8_t>(spread.begin(), spread.begin() + static_cast<long>(at[2])),
             VORBIS_ERR_BAD_HEADER});
        // A gap in the header pages: the comment and setup page is missing.
        std::vector<uint8_t> gap(link.begin(), link.begin() + static_cast<long>(starts[1]));
        gap.insert(gap.end(), link.begin() + static_cast<long>(starts[2]), link.end());
        cases.push_back({"hole in the headers", gap, VORBIS_ERR_BAD_HEADER});
        // The first page twice: one serial twice among the link's first pages.
        std::vector<uint8_t> twice(link.begin(), link.begin() + static_cast<long>(starts[1]));
        twice.insert(twice.end(), link.begin(), link.end());
        cases.push_back({"duplicate serial", twice, VORBIS_ERR_BAD_HEADER});
        // A damaged setup header.
        auto packets = reader_test::minimal_headers();
        packets[2].data.resize(20);
        packets.push_back(vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, 0));
        cases.push_back(
            {"setup header refused", reader_test::make_stream(3, packets), VORBIS_ERR_BAD_HEADER});
    }
    for (auto& c : cases) {
        for (bool seekable : {false, true}) {
            MemSource src;
            src.data = c.data;
            File f;
            EXPECT_EQ(open_mem(f, src, seekable), c.want)
                << c.what << (seekable ? " (seekable)" : "");
            EXPECT_EQ(f.vf.ready_state, OV_STATE_NONE);
            EXPECT_EQ(src.closes, 0) << "a failed open leaves the source to the caller";
        }
    }

    MemSource src;
    src.data = link;
    File f;
    ov_callbacks none = MemSource::callbacks(false);
    none.read = nullptr;
    EXPECT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, none), VORBIS_ERR_READ);
    src.fail_after = 10;
    EXPECT_EQ(open_mem(f, src, false), VORBIS_ERR_READ);
    src.pos = 0;
    src.fail_with_errno = true;
    EXPECT_EQ(open_mem(f, src, false), VORBIS_ERR_READ);

    // A seekable source must tell its length.
    src = MemSource{};
    src.data = link;
    ov_callbacks no_tell = MemSource::callbacks(true);
    no_tell.tell = nullptr;
    EXPECT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, no_tell), VORBIS_ERR_INVALID);
    EXPECT_EQ(src.closes, 0);
    no_tell.tell = [](void*) -> int64_t { return -1; };
    src.pos = 0;
    EXPECT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, no_tell), VORBIS_ERR_INVALID);

    EXPECT_EQ(ov_fopen("/nonexistent/file.ogg", &f.vf), -1);
    EXPECT_EQ(ov_clear(nullptr), 0);
    EXPECT_EQ(ov_test_open(&f.vf), VORBIS_ERR_INVALID);
}

TEST(OpenTest, TestOpenAndInitialBytes) {
    const auto link = reader_test::tiny_link(7, 40);
    const auto starts = reader_test::page_starts(link);
    {
        MemSource src;
        src.data = link;
        File f;
        ASSERT_EQ(ov_test_callbacks(&src, &f.vf, nullptr, 0, MemSource::callbacks(true)), 0);
        EXPECT_EQ(f.vf.ready_state, OV_STATE_PARTIAL);
        EXPECT_EQ(f.vf.link_serials[0], 7);
        EXPECT_EQ(f.vf.link_serials[1], 1);
        EXPECT_EQ(ov_test_open(&f.vf), 0);
        EXPECT_EQ(ov_test_open(&f.vf), VORBIS_ERR_INVALID);
        ov_clear(&f.vf);
        EXPECT_EQ(src.closes, 1);
    }
    {
        // All header pages in the initial bytes: a non-seekable open reads nothing.
        MemSource src;
        const size_t headers = starts[2];
        src.data.assign(link.begin() + static_cast<long>(headers), link.end());
        File f;
        ASSERT_EQ(open_mem(f, src, false, reinterpret_cast<const char*>(link.data()),
                           static_cast<long>(headers)),
                  0);
        EXPECT_EQ(src.reads, 0);
        char buf[4096];
        long total = 0, n;
        while ((n = ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr)) > 0) total += n;
        EXPECT_EQ(n, 0);
        EXPECT_EQ(total, 39 * 128 * 4);
    }
}

TEST(OpenTest, SingleLinkMapsToItsLastPage) {
    // Granule positions count from 200: the first sample's is 200.
    const auto link = reader_test::tiny_link(9, 30, 200, 4);
    const auto starts = reader_test::page_starts(link);
    MemSource src;
    src.data = link;
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    EXPECT_EQ(ov_streams(&f.vf), 1);
    EXPECT_EQ(ov_seekable(&f.vf), 1);
    EXPECT_EQ(f.vf.link_offsets[0], 0);
    EXPECT_EQ(f.vf.link_offsets[1], static_cast<int64_t>(starts.back()));
    EXPECT_EQ(f.vf.link_data_offsets[0], static_cast<int64_t>(starts[2]));
    EXPECT_EQ(f.vf.link_pcm[0], 200 - 0);
    EXPECT_EQ(ov_pcm_total(&f.vf, -1), 29 * 128);
    EXPECT_EQ(ov_raw_total(&f.vf, 0), static_cast<int64_t>(starts.back()));
    EXPECT_NEAR(ov_time_total(&f.vf, 0), 29 * 128 / 44100.0, 1e-12);
    EXPECT_EQ(ov_serialnumber(&f.vf, 0), 9);
    EXPECT_EQ(ov_pcm_tell(&f.vf), 0);

    // A first page whose granule is below its samples: the initial offset is 0.
    MemSource early;
    early.data = reader_test::tiny_link(9, 30, -100, 4);
    File g;
    ASSERT_EQ(open_mem(g, early, true), 0);
    EXPECT_EQ(g.vf.link_pcm[0], 0);
}

// Backward page searches over a long stretch without pages (ending in a page header whose body
// runs past the end) read it about once, not once for every chunk before it.
TEST(OpenTest, LongTailWithoutPagesIsReadOnce) {
    MemSource src;
    src.data = reader_test::tiny_link(9, 30);
    src.data.resize(src.data.size() + (size_t{4} << 20), 0);
    const uint8_t stray[] = {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             9,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 1, 255};
    src.data.insert(src.data.end(), std::begin(stray), std::end(stray));
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    EXPECT_EQ(ov_pcm_total(&f.vf, -1), 29 * 128);
    EXPECT_LT(src.reads, 3 * static_cast<int>(src.data.size() / OV_FETCH_BYTES));
}

std::vector<uint8_t> chain_of(int links, int packets = 3) {
    std::vector<uint8_t> chain;
    for (int i = 0; i < links; ++i) {
        const auto link = reader_test::tiny_link(1000 + i, packets);
        chain.insert(chain.end(), link.begin(), link.end());
    }
    return chain;
}

struct SmallStackRun {
    std::vector<uint8_t> data;
    int result = 1;
    int links = 0;
    long samples = 0;
    int last_link = -1;
};

void* open_and_read(void* arg) {
    auto* run = static_cast<SmallStackRun*>(arg);
    MemSource src;
    src.data = run->data;
    ov_file vf;
    run->result = ov_open_callbacks(&src, &vf, nullptr, 0, MemSource::callbacks(true));
    if (run->result == 0) {
        run->links = ov_streams(&vf);
        char buf[8192];
        long n;
        while ((n = ov_read(&vf, buf, sizeof buf, 0, 2, 1, &run->last_link)) > 0)
            run->samples += n / 4;
        ov_clear(&vf);
    }
    return nullptr;
}

TEST(ChainTest, ThousandsOfTinyLinksOnASmallStack) {
    constexpr int kLinks = 1500;
    SmallStackRun run;
    run.data = chain_of(kLinks);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, open_and_read, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.links, kLinks);
    EXPECT_EQ(run.samples, kLinks * 2 * 128L);
    EXPECT_EQ(run.last_link, kLinks - 1);
}

// A chain whose setup headers of about a hundred bytes each describe 120 MiB of codebooks: the
// links of one file share a budget, so the open fails instead of taking memory link by link.
TEST(ChainTest, LinksShareOneBudgetForTheirCodebooks) {
    auto chain = [](int links) {
        std::vector<uint8_t> out;
        for (int i = 0; i < links; ++i) {
            std::vector<reader_test::Packet> p = reader_test::minimal_headers();
            vorbis_test::SetupHeader setup;
            setup.big_books = 3;
            p[2] = setup.build();
            for (int k = 0; k < 3; ++k)
                p.push_back(vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, 128 * k));
            const auto link = reader_test::make_stream(500 + i, p);
            out.insert(out.end(), link.begin(), link.end());
        }
        return out;
    };
    MemSource four;
    four.data = chain(4);
    File f;
    ASSERT_EQ(open_mem(f, four, true), 0);
    EXPECT_EQ(ov_streams(&f.vf), 4);
    MemSource five;
    five.data = chain(5);
    EXPECT_LT(five.data.size(), 2000u);
    File g;
    EXPECT_EQ(open_mem(g, five, true), VORBIS_ERR_READ);
}

TEST(ChainTest, LinksMapAndReadAcrossSeams) {
    const auto chain = chain_of(3, 6);
    MemSource src;
    src.data = chain;
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    ASSERT_EQ(ov_streams(&f.vf), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ov_serialnumber(&f.vf, i), 1000 + i);
        EXPECT_EQ(ov_pcm_total(&f.vf, i), 5 * 128);
        ASSERT_NE(ov_info(&f.vf, i), nullptr);
        EXPECT_EQ(ov_info(&f.vf, i)->channels, 2);
    }
    EXPECT_EQ(ov_serialnumber(&f.vf, 99), 1002);
    EXPECT_EQ(ov_info(&f.vf, 3), nullptr);
    EXPECT_EQ(ov_pcm_total(&f.vf, -1), 15 * 128);
    EXPECT_EQ(ov_raw_total(&f.vf, 3), VORBIS_ERR_INVALID);
    std::vector<int> link_at;  // link number of every sample frame read
    char buf[256];
    long n;
    int link = -1;
    while ((n = ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, &link)) > 0)
        link_at.insert(link_at.end(), static_cast<size_t>(n / 4), link);
    ASSERT_EQ(link_at.size(), 15u * 128);
    for (size_t i = 0; i < link_at.size(); ++i)
        ASSERT_EQ(link_at[i], static_cast<int>(i / 640)) << i;
    EXPECT_EQ(ov_pcm_tell(&f.vf), 15 * 128);
}

// A link that carries a second logical stream besides its Vorbis stream: the pages of serial
// other (one beginning-of-stream page after the first page, then count tiny pages at the end).
std::vector<uint8_t> with_other_stream(const std::vector<uint8_t>& link, int32_t other, int count) {
    std::vector<uint8_t> pages;
    ogg_stream os;
    ogg_stream_init(&os, other);
    unsigned char byte = 0;
    ogg_page og;
    for (int i = 0; i <= count; ++i) {
        ogg_packet op{&byte, 1, i == 0, i == count, i == 0 ? 0 : -1, i};
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_flush(&os, &og)) {
            pages.insert(pages.end(), og.header, og.header + og.header_len);
            pages.insert(pages.end(), og.body, og.body + og.body_len);
        }
    }
    ogg_stream_clear(&os);
    const size_t first_end = reader_test::page_starts(link)[1];
    const size_t bos_end = reader_test::page_starts(pages)[1];
    std::vector<uint8_t> out(link.begin(), link.begin() + static_cast<long>(first_end));
    out.insert(out.end(), pages.begin(), pages.begin() + static_cast<long>(bos_end));
    out.insert(out.end(), link.begin() + static_cast<long>(first_end), link.end());
    out.insert(out.end(), pages.begin() + static_cast<long>(bos_end), pages.end());
    return out;
}

// The end of each link is its Vorbis stream's last page, also when another stream's pages
// follow it (in the last link too), and a long run of them is read about once.
TEST(ChainTest, LinksEndAtTheirLastVorbisPage) {
    for (int count : {1, 20000}) {
        SCOPED_TRACE(count);
        MemSource src;
        src.data = with_other_stream(reader_test::tiny_link(1, 4), 7, count);
        const auto second = with_other_stream(reader_test::tiny_link(2, 6, 0, 1), 8, count);
        src.data.insert(src.data.end(), second.begin(), second.end());
        File f;
        ASSERT_EQ(open_mem(f, src, true), 0);
        ASSERT_EQ(ov_streams(&f.vf), 2);
        EXPECT_EQ(ov_pcm_total(&f.vf, 0), 3 * 128);
        EXPECT_EQ(ov_pcm_total(&f.vf, 1), 5 * 128);
        EXPECT_LT(src.reads, 3 * static_cast<int>(src.data.size() / OV_FETCH_BYTES) + 100);
    }
}

TEST(ChainTest, NonSeekableLinksGiveOneHole) {
    const auto chain = chain_of(2, 6);
    MemSource src;
    src.data = chain;
    File f;
    ASSERT_EQ(open_mem(f, src, false), 0);
    EXPECT_EQ(ov_seekable(&f.vf), 0);
    EXPECT_EQ(ov_raw_total(&f.vf, -1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_pcm_total(&f.vf, -1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_time_total(&f.vf, -1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_serialnumber(&f.vf, 5), 1000);
    int holes = 0, link = -1;
    long samples = 0, n;
    char buf[1024];
    while ((n = ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, &link)) != 0) {
        if (n == VORBIS_HOLE) {
            ++holes;
            continue;
        }
        ASSERT_GT(n, 0);
        samples += n / 4;
    }
    EXPECT_EQ(holes, 1);
    EXPECT_EQ(link, 1);
    EXPECT_EQ(samples, 10 * 128);
    EXPECT_EQ(ov_serialnumber(&f.vf, 0), 1001);
}

TEST(ReadTest, ReadErrorsInTheMiddleAreErrors) {
    const auto link = reader_test::tiny_link(5, 200, 0, 4);
    for (bool seekable : {false, true}) {
        MemSource src;
        src.data = link;
        File f;
        ASSERT_EQ(open_mem(f, src, seekable), 0);
        src.fail_after = static_cast<long>(link.size() / 2);
        char buf[4096];
        long n;
        while ((n = ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr)) > 0) {}
        EXPECT_EQ(n, VORBIS_ERR_READ) << seekable;
    }
}

// Replaces every decoded sample before conversion.
struct FilterValues {
    std::vector<float> values;  // cycled through, channel by channel
    static void apply(float** pcm, int32_t channels, int32_t samples, void* param) {
        auto* self = static_cast<FilterValues*>(param);
        size_t k = 0;
        for (int32_t j = 0; j < samples; ++j)
            for (int32_t c = 0; c < channels; ++c)
                pcm[c][j] = self->values[k++ % self->values.size()];
    }
};

TEST(ReadTest, IntegerConversionRoundsClipsAndOrders) {
    const float tie = 0.5f / 32768, tie3 = 1.5f / 32768;
    FilterValues filter{{tie, tie3, 1.f, -1.f, 0.f, -tie3, 2.f, NAN}};
    struct Case {
        int bigendian, word, sgned;
        std::vector<uint8_t> want;  // the first 8 samples
    };
    const Case cases[] = {
        {0, 2, 1, {0, 0, 2, 0, 0xff, 0x7f, 0, 0x80, 0, 0, 0xfe, 0xff, 0xff, 0x7f, 0, 0x80}},
        {1, 2, 1, {0, 0, 0, 2, 0x7f, 0xff, 0x80, 0, 0, 0, 0xff, 0xfe, 0x7f, 0xff, 0x80, 0}},
        {0, 2, 0, {0, 0x80, 2, 0x80, 0xff, 0xff, 0, 0, 0, 0x80, 0xfe, 0x7f, 0xff, 0xff, 0, 0}},
        {0, 1, 1, {0, 0, 0x7f, 0x80, 0, 0, 0x7f, 0x80}},
        {0, 1, 0, {128, 128, 0xff, 0, 128, 128, 0xff, 0}},
    };
    for (const auto& c : cases) {
        MemSource src;
        src.data = reader_test::tiny_link(5, 8);
        File f;
        ASSERT_EQ(open_mem(f, src, true), 0);
        char buf[64];
        const long n = ov_read_filter(&f.vf, buf, 8 * c.word, c.bigendian, c.word, c.sgned, nullptr,
                                      FilterValues::apply, &filter);
        ASSERT_EQ(n, static_cast<long>(c.want.size()));
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.want) << c.bigendian << c.word << c.sgned;
    }

    MemSource src;
    src.data = reader_test::tiny_link(5, 8);
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    char buf[64];
    EXPECT_EQ(ov_read(&f.vf, buf, 64, 0, 3, 1, nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_read(&f.vf, buf, 64, 0, 0, 1, nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_read(&f.vf, buf, 3, 0, 2, 1, nullptr), VORBIS_ERR_INVALID);  // less than a frame
    EXPECT_EQ(ov_pcm_tell(&f.vf), 0);
    EXPECT_EQ(ov_read(&f.vf, buf, 4, 0, 2, 1, nullptr), 4);  // one stereo frame
    EXPECT_EQ(ov_pcm_tell(&f.vf), 1);
    float** pcm;
    EXPECT_EQ(ov_read_float(&f.vf, &pcm, 0, nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_read_float(&f.vf, &pcm, 100000, nullptr), 127);  // only what is pending
    EXPECT_EQ(ov_pcm_tell(&f.vf), 128);

    File closed;
    EXPECT_EQ(ov_read(&closed.vf, buf, 64, 0, 2, 1, nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_read_float(&closed.vf, &pcm, 64, nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_pcm_tell(&closed.vf), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_halfrate_p(&closed.vf), VORBIS_ERR_INVALID);
}

TEST(QueryTest, BitratesAndTimes) {
    auto chain = reader_test::tiny_link(1, 200, 0, 10);
    // A link of headers only: no samples, so no bitrate.
    std::vector<vorbis_test::Packet> none = reader_test::minimal_headers();
    none.push_back(vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, 0));
    auto silent = reader_test::make_stream(2, none);
    chain.insert(chain.end(), silent.begin(), silent.end());
    MemSource src;
    src.data = chain;
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    ASSERT_EQ(ov_streams(&f.vf), 2);
    EXPECT_EQ(ov_pcm_total(&f.vf, 1), 0);
    EXPECT_EQ(ov_time_total(&f.vf, 1), 0.0);
    EXPECT_EQ(ov_bitrate(&f.vf, 1), VORBIS_FALSE);
    const double seconds = 199 * 128 / 44100.0;
    const double bytes = static_cast<double>(f.vf.link_offsets[1] - f.vf.link_data_offsets[0]);
    EXPECT_EQ(ov_bitrate(&f.vf, 0), static_cast<int64_t>(std::floor(bytes * 8 / seconds + .5)));
    EXPECT_GT(ov_bitrate(&f.vf, -1), 0);
    EXPECT_EQ(ov_bitrate(&f.vf, 2), VORBIS_ERR_INVALID);

    EXPECT_EQ(ov_bitrate_instant(&f.vf), VORBIS_FALSE);  // nothing decoded yet
    char buf[4096];
    ASSERT_GT(ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
    EXPECT_GT(ov_bitrate_instant(&f.vf), 0);
    EXPECT_EQ(ov_bitrate_instant(&f.vf), VORBIS_FALSE);
    EXPECT_NEAR(ov_time_tell(&f.vf), ov_pcm_tell(&f.vf) / 44100.0, 1e-12);
    EXPECT_EQ(ov_halfrate_p(&f.vf), 0);
    EXPECT_EQ(ov_raw_seek(&f.vf, f.vf.end + 1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_raw_seek(&f.vf, f.vf.end), 0);
    EXPECT_EQ(ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
    ASSERT_EQ(ov_raw_seek(&f.vf, 0), 0);
    EXPECT_EQ(ov_pcm_tell(&f.vf), 0);

    MemSource plain;
    plain.data = reader_test::tiny_link(1, 10);
    File g;
    ASSERT_EQ(open_mem(g, plain, false), 0);
    EXPECT_EQ(ov_bitrate(&g.vf, 0), 128000);  // the nominal bitrate of the header
    EXPECT_EQ(ov_raw_seek(&g.vf, 0), VORBIS_ERR_NOT_SEEKABLE);
}

// Every 16-bit sample from where vf stands to the end.
std::vector<int16_t> read_rest(ov_file* vf) {
    std::vector<int16_t> out;
    char buf[4096];
    long n;
    while ((n = ov_read(vf, buf, sizeof buf, 0, 2, 1, nullptr)) > 0) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) / 2);
        std::memcpy(out.data() + at, buf, static_cast<size_t>(n));
    }
    return out;
}

// A source that fails from some byte on: every seek either succeeds and tells the right place, or
// fails with the read error and an unknown position; it is never taken for the end of the data.
// Once the source reads again, an exact seek in the same link works.
TEST(SeekTest, ReadErrorsFailTheSeekWithThePositionUnknown) {
    const auto link = reader_test::tiny_link(5, 2000, 0, 4);
    const int64_t size = static_cast<int64_t>(link.size());
    struct Kind {
        const char* name;
        int (*seek)(ov_file*, int64_t sample, int64_t byte);
        bool exact;
    };
    const Kind kinds[] = {
        {"raw", [](ov_file* vf, int64_t, int64_t byte) { return ov_raw_seek(vf, byte); }, false},
        {"page", [](ov_file* vf, int64_t s, int64_t) { return ov_pcm_seek_page(vf, s); }, false},
        {"exact", [](ov_file* vf, int64_t s, int64_t) { return ov_pcm_seek(vf, s); }, true},
        {"time", [](ov_file* vf, int64_t s, int64_t) { return ov_time_seek(vf, s / 44100.0); },
         false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        int failures = 0;
        for (int k = 1; k < 20; ++k) {
            MemSource src;
            src.data = link;
            File f;
            ASSERT_EQ(open_mem(f, src, true), 0);
            const int64_t total = ov_pcm_total(&f.vf, -1);
            const int64_t sample = total * k / 20 + 77, byte = size * k / 20;
            src.fail_after = static_cast<long>(byte + 10);
            const int ret = kind.seek(&f.vf, sample, byte);
            if (ret == 0) {
                const int64_t told = ov_pcm_tell(&f.vf);
                if (kind.exact) {
                    EXPECT_EQ(told, sample) << k;
                }
                EXPECT_GE(told, 0) << k;
                EXPECT_LT(told, total) << k;
            } else {
                EXPECT_EQ(ret, VORBIS_ERR_READ) << k;
                EXPECT_EQ(ov_pcm_tell(&f.vf), -1) << k;
                ++failures;
            }
            src.fail_after = -1;
            ASSERT_EQ(ov_pcm_seek(&f.vf, 1000), 0) << k;
            EXPECT_EQ(ov_pcm_tell(&f.vf), 1000);
            EXPECT_EQ(static_cast<int64_t>(read_rest(&f.vf).size()), 2 * (total - 1000));
        }
        EXPECT_GT(failures, 0);
    }
}

// The headers of the minimal setup and packets short-block packets padded to bytes bytes, with
// the granule positions given in turn; per_page as for make_stream.
std::vector<uint8_t> padded_link(int32_t serial, int packets, size_t bytes,
                                 const std::vector<int64_t>& granules, int per_page = 0) {
    std::vector<vorbis_test::Packet> p = reader_test::minimal_headers();
    for (int i = 0; i < packets; ++i) {
        auto packet = vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30},
                                                granules[static_cast<size_t>(i) % granules.size()],
                                                false, 3 + i);
        packet.data.resize(bytes, 0);
        p.push_back(packet);
    }
    return reader_test::make_stream(serial, p, per_page);
}

// Exact seeks whose page seek has all it needs but whose decoding forward to the sample fails to
// read: a failure with the position unknown, not the end of the data.
TEST(SeekTest, ExactSeeksFailWhenDecodingForwardFails) {
    std::vector<int64_t> granules;
    for (int i = 0; i < 200; ++i) granules.push_back(128 * i);
    const auto link = padded_link(5, 200, 1500, granules, 2);
    for (int64_t target : {3000, 9000, 13000, 20000}) {
        SCOPED_TRACE(target);
        // How many reads opening and a page seek to the target take.
        MemSource clean;
        clean.data = link;
        File c;
        ASSERT_EQ(open_mem(c, clean, true), 0);
        ASSERT_EQ(ov_pcm_seek_page(&c.vf, target), 0);
        ASSERT_LT(ov_pcm_tell(&c.vf), target);

        MemSource src;
        src.data = link;
        File f;
        ASSERT_EQ(open_mem(f, src, true), 0);
        src.fail_from_read = clean.reads + 1;
        EXPECT_EQ(ov_pcm_seek(&f.vf, target), VORBIS_ERR_READ);
        EXPECT_EQ(ov_pcm_tell(&f.vf), -1);
        src.fail_from_read = -1;
        ASSERT_EQ(ov_pcm_seek(&f.vf, target), 0);
        EXPECT_EQ(ov_pcm_tell(&f.vf), target);
    }
}

// A lapping seek on a source that has stopped reading: gathering the old samples ends at the first
// failure, and the seek reports it (the source gives the end of the data after 1000 failures, so
// that asking it again and again shows as a count, not a hang).
TEST(SeekTest, LappingOnAFailingSourceEnds) {
    std::vector<int64_t> granules;
    for (int i = 0; i < 40; ++i) granules.push_back(128 * i);
    MemSource src;
    src.data = padded_link(5, 40, 1500, granules, 1);
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    const int before = src.reads;
    src.fail_from_read = before + 1;
    src.failures_left = 1000;
    EXPECT_EQ(ov_raw_seek_lap(&f.vf, 0), VORBIS_ERR_READ);
    EXPECT_EQ(ov_pcm_tell(&f.vf), -1);
    EXPECT_LT(src.reads - before, 10);
}

// A link of no samples, larger than the interpolation's step: page and exact seeks to it give
// its start (no division by its empty span).
TEST(SeekTest, LinkWithoutSamplesSeeksToItsStart) {
    auto chain = reader_test::tiny_link(1, 10);
    const auto empty = padded_link(2, 80, 1000, {0});
    chain.insert(chain.end(), empty.begin(), empty.end());
    MemSource src;
    src.data = chain;
    File f;
    ASSERT_EQ(open_mem(f, src, true), 0);
    ASSERT_EQ(ov_streams(&f.vf), 2);
    ASSERT_EQ(ov_pcm_total(&f.vf, 1), 0);
    ASSERT_GT(ov_raw_total(&f.vf, 1), OV_BACKSCAN_BYTES);
    const int64_t total = ov_pcm_total(&f.vf, -1);
    ASSERT_EQ(ov_pcm_seek_page(&f.vf, total), 0);
    EXPECT_EQ(ov_pcm_tell(&f.vf), total);
    ASSERT_EQ(ov_pcm_seek(&f.vf, total), 0);
    EXPECT_EQ(ov_pcm_tell(&f.vf), total);
}

// Packets that span two pages each: a page seek whose page holds only the end of a packet walks
// back to where that packet begins; when no audio page there begins a packet (a first audio page
// flagged as a continuation), the walk goes on to the link's header pages, which start decoding
// at the link's start.
TEST(SeekTest, PageSeekWalksBackToThePacketStart) {
    for (bool hostile : {false, true}) {
        SCOPED_TRACE(hostile);
        MemSource src;
        src.data = padded_link(3, 6, 70000, {128, 256, 384, 512, 640, 768}, 1);
        const auto starts = reader_test::page_starts(src.data);
        if (hostile) {
            src.data[starts[2] + 5] |= 1;  // the first audio page
            vorbis_test::fix_page_checksums(src.data);
        }
        File f;
        ASSERT_EQ(open_mem(f, src, true), 0);
        ASSERT_EQ(f.vf.link_data_offsets[0], static_cast<int64_t>(starts[2]));
        // Just after the granule position 128 of the page where the first audio packet ends.
        ASSERT_EQ(f.vf.link_pcm[0], 128);
        EXPECT_EQ(ov_pcm_seek_page(&f.vf, 1), 0);
        EXPECT_EQ(ov_pcm_tell(&f.vf), 0);
    }
}

// A chain holding a link of 64-sample short blocks cannot decode at half rate: the switch refuses,
// every link stays at full rate and reading goes on undisturbed.
TEST(HalfRateTest, RefusalLeavesEveryLinkAtFullRate) {
    auto chain = reader_test::tiny_link(1, 40, 0, 4);
    vorbis_test::IdHeader id;
    id.e0 = 6;
    id.e1 = 8;
    std::vector<vorbis_test::Packet> small = {id.build(), vorbis_test::CommentHeader{}.build(),
                                              vorbis_test::SetupHeader{}.build()};
    for (int i = 0; i < 20; ++i)
        small.push_back(
            vorbis_test::audio_packet(0, 1, false, 0, 0, {20, 30}, 32 * i, false, 3 + i));
    const auto tail = reader_test::make_stream(2, small, 4);
    chain.insert(chain.end(), tail.begin(), tail.end());
    MemSource plain_src, src;
    plain_src.data = src.data = chain;
    File plain, f;
    ASSERT_EQ(open_mem(plain, plain_src, true), 0);
    ASSERT_EQ(open_mem(f, src, true), 0);
    ASSERT_EQ(ov_streams(&f.vf), 2);
    const auto straight = read_rest(&plain.vf);
    char buf[400];
    ASSERT_EQ(ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr), 400);
    EXPECT_EQ(ov_halfrate(&f.vf, 1), VORBIS_ERR_INVALID);
    EXPECT_EQ(ov_halfrate_p(&f.vf), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(vorbis_synthesis_halfrate_p(ov_info(&f.vf, i)), 0) << i;
    EXPECT_EQ(ov_pcm_tell(&f.vf), 100);
    auto rest = read_rest(&f.vf);
    rest.insert(rest.begin(), reinterpret_cast<int16_t*>(buf),
                reinterpret_cast<int16_t*>(buf) + 200);
    EXPECT_EQ(rest, straight);

    File closed;
    EXPECT_EQ(ov_halfrate(&closed.vf, 1), VORBIS_ERR_INVALID);
    MemSource stream_src;
    stream_src.data = chain;
    File stream;
    ASSERT_EQ(open_mem(stream, stream_src, false), 0);
    EXPECT_EQ(ov_pcm_seek(&stream.vf, 0), VORBIS_ERR_NOT_SEEKABLE);
    EXPECT_EQ(ov_time_seek_lap(&stream.vf, 0), VORBIS_ERR_NOT_SEEKABLE);
}

// A single link of 5 GiB made on the fly: the minimal headers, then one page of 200 long-block
// packets repeated with running page numbers and granule positions.
class HugeSource {
  public:
    HugeSource() {
        auto packets = reader_test::minimal_headers();
        for (int i = 0; i < 200; ++i)
            packets.push_back(
                vorbis_test::audio_packet(1, 1, true, 1, 1, {20, 30}, -1, false, 3 + i));
        packets.push_back(packets.back());  // one more, so that the last page closes the 200
        auto stream = reader_test::make_stream(77, packets, 200);
        const auto starts = reader_test::page_starts(stream);
        head_.assign(stream.begin(), stream.begin() + static_cast<long>(starts[2]));
        page_.assign(stream.begin() + static_cast<long>(starts[2]),
                     stream.begin() + static_cast<long>(starts[3]));
        pages_ = (int64_t{5} << 30) / static_cast<int64_t>(page_.size()) + 2;
        size_ = static_cast<int64_t>(head_.size()) + pages_ * static_cast<int64_t>(page_.size());
    }
    int64_t size() const { return size_; }
    int64_t pages() const { return pages_; }
    int64_t head() const { return static_cast<int64_t>(head_.size()); }
    int64_t page_size() const { return static_cast<int64_t>(page_.size()); }
    // Granule position of audio page k: 199 packets overlap on the first page, 200 on later ones.
    static int64_t granule(int64_t k) { return (199 + 200 * k) * 1024; }

    static size_t read(void* buffer, size_t size, size_t count, void* source) {
        auto* s = static_cast<HugeSource*>(source);
        auto* out = static_cast<uint8_t*>(buffer);
        size_t done = 0;
        const size_t want = size * count;
        while (done < want && s->pos_ < s->size_) {
            const uint8_t* src;
            int64_t within, avail;
            if (s->pos_ < s->head()) {
                src = s->head_.data();
                within = s->pos_;
                avail = s->head();
            } else {
                const int64_t k = (s->pos_ - s->head()) / s->page_size();
                s->make_page(k);
                src = s->current_.data();
                within = (s->pos_ - s->head()) % s->page_size();
                avail = s->page_size();
            }
            const size_t n = std::min<size_t>(want - done, static_cast<size_t>(avail - within));
            std::memcpy(out + done, src + within, n);
            done += n;
            s->pos_ += static_cast<int64_t>(n);
        }
        return done;
    }
    static int seek(void* source, int64_t offset, int whence) {
        auto* s = static_cast<HugeSource*>(source);
        s->pos_ = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos_ : s->size_) + offset;
        return 0;
    }
    static int64_t tell(void* source) { return static_cast<HugeSource*>(source)->pos_; }

  private:
    void make_page(int64_t k) {
        if (k == current_index_) return;
        current_ = page_;
        const auto seq = static_cast<uint32_t>(2 + k);
        const int64_t g = granule(k);
        for (int i = 0; i < 8; ++i)
            current_[6 + static_cast<size_t>(i)] =
                static_cast<uint8_t>(static_cast<uint64_t>(g) >> (8 * i));
        for (int i = 0; i < 4; ++i)
            current_[18 + static_cast<size_t>(i)] = static_cast<uint8_t>(seq >> (8 * i));
        current_[5] = k + 1 == pages_ ? 4 : 0;  // the last page ends the stream
        vorbis_test::fix_page_checksums(current_);
        current_index_ = k;
    }

    std::vector<uint8_t> head_, page_, current_;
    int64_t current_index_ = -1;
    int64_t pages_ = 0;
    int64_t size_ = 0;
    int64_t pos_ = 0;
};

TEST(LargeSourceTest, FiveGibibytesMapAndRead) {
    HugeSource src;
    ASSERT_GT(src.size(), int64_t{5} << 30) << "page size " << src.page_size();
    File f;
    ASSERT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0,
                                {HugeSource::read, HugeSource::seek, nullptr, HugeSource::tell}),
              0);
    EXPECT_EQ(ov_streams(&f.vf), 1);
    EXPECT_EQ(f.vf.end, src.size());
    EXPECT_EQ(ov_raw_total(&f.vf, 0), src.size() - src.page_size());
    EXPECT_EQ(ov_pcm_total(&f.vf, 0), HugeSource::granule(src.pages() - 1));

    // Beyond 4 GiB: the position anchors on the granule of the page after the seek point.
    const int64_t k = (int64_t{9} << 29) / src.page_size();  // a page at about 4.5 GiB
    ASSERT_EQ(ov_raw_seek(&f.vf, src.head() + k * src.page_size() + 5), 0);
    const int64_t anchored = ov_pcm_tell(&f.vf);
    EXPECT_EQ(anchored, HugeSource::granule(k + 1) - 200 * 1024 + 1024);
    char buf[8192];
    long samples = 0;
    for (int i = 0; i < 20; ++i) {
        const long n = ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr);
        ASSERT_GT(n, 0);
        samples += n / 4;
    }
    EXPECT_EQ(ov_pcm_tell(&f.vf), anchored + samples);
    EXPECT_GT(ov_raw_tell(&f.vf), int64_t{4} << 30);

    // By page and exactly, to a sample there.
    const int64_t target = HugeSource::granule(k) + 777;
    ASSERT_EQ(ov_pcm_seek_page(&f.vf, target), 0);
    EXPECT_LE(ov_pcm_tell(&f.vf), target);
    EXPECT_GT(ov_pcm_tell(&f.vf), target - 2 * 200 * 1024);
    ASSERT_EQ(ov_pcm_seek(&f.vf, target), 0);
    EXPECT_EQ(ov_pcm_tell(&f.vf), target);
    ASSERT_GT(ov_read(&f.vf, buf, sizeof buf, 0, 2, 1, nullptr), 0);
    EXPECT_GT(ov_raw_tell(&f.vf), int64_t{4} << 30);
}

}  // namespace
