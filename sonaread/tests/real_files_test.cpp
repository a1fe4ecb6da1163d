// The real Ogg Vorbis files of Debian's sound packages through the reader: totals, 16-bit
// output against stb_vorbis' float output converted by the same rule, seekable and not, the
// portable kernels' output the same as the processor's, and a chain of three files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "suite/cpu.h"
#include "tests/support/decode_util.h"
#include "tests/support/reader_util.h"

namespace {

using reader_test::File;
using reader_test::MemSource;

// Decodes real Vorbis files by several routes and requires the 16-bit samples to agree: within one
// step of stb_vorbis, and exactly between opening by path, reading through callbacks and running
// with the CPU mask cleared. read_all drains an ov_file to its end, and the tests compare the
// resulting interleaved vectors. The parameterised test deals the file list out over kShards
// instances. The chain test joins three files under distinct serial numbers and expects their
// separate decodes back in order.
constexpr int kShards = 8;

// Every 16-bit little-endian sample of the file, read in pieces of uneven size.
std::vector<int16_t> read_all(ov_file* vf, std::vector<int>* links = nullptr) {
    std::vector<int16_t> out;
    std::vector<char> buf(6000);
    long n;
    int link = -1;
    size_t piece = 1;
    // The request grows as piece cycles through 1 to 23: 260, 516, up to 5892 bytes, then 260
    // again, so it stays below the 6000-byte buffer. The arguments 0, 2, 1 ask for little-endian,
    // two-byte, signed samples.
    while ((n = ov_read(vf, buf.data(),
                        static_cast<int>(std::min<size_t>(buf.size(), 4 + piece * 256)), 0, 2, 1,
                        &link)) != 0) {
        EXPECT_GT(n, 0);
        // A negative result must not reach the size_t casts below, where it would become a huge
        // length.
        if (n < 0) break;
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(n) / 2);
        std::memcpy(out.data() + at, buf.data(), static_cast<size_t>(n));
        // One entry per sample value, not per frame, so links stays the same length as out.
        if (links) links->insert(links->end(), static_cast<size_t>(n) / 2, link);
        piece = piece % 23 + 1;
    }
    return out;
}

int16_t convert(float x) {
    float v = x * 32768.f;
    // Written as a negated comparison so that NaN also lands here and never reaches lrint. At the
    // other end 1.0 scales to 32768 and is clamped to 32767.
    if (!(v > -32768.f)) return -32768;
    if (v > 32767.f) return 32767;
    return static_cast<int16_t>(std::lrint(v));
}

class RealFilesTest : public testing::TestWithParam<int> {};

TEST_P(RealFilesTest, ReadMatchesStbVorbis) {
    const auto files = vorbis_test::real_vorbis_files();
    ASSERT_GT(files.size(), 50u) << "sound packages missing (run the fetch fixture)";
    // Shard 3 takes files 3, 11, 19 and so on; the stride must equal the number of instances for
    // each file to be tested once.
    for (size_t k = static_cast<size_t>(GetParam()); k < files.size(); k += kShards) {
        SCOPED_TRACE(files[k]);
        const auto bytes = suite::test::read_file(files[k]);
        const auto packets = vorbis_test::packets_of(bytes);
        const vorbis_test::Pcm stb = vorbis_test::decode_with_stb(bytes);
        ASSERT_GT(stb.frames(), 0u);

        File by_path;
        ASSERT_EQ(ov_fopen(files[k].c_str(), &by_path.vf), 0);
        EXPECT_EQ(ov_pcm_total(&by_path.vf, -1), packets.back().granulepos);
        EXPECT_EQ(ov_info(&by_path.vf, -1)->channels, stb.channels);
        const auto ours = read_all(&by_path.vf);
        ASSERT_EQ(ours.size(), stb.frames() * static_cast<size_t>(stb.channels));
        int worst = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            // ours is interleaved and stb's samples are per channel: in stereo, i = 5 is channel
            // 1, frame 2.
            const float x = stb.samples[i % static_cast<size_t>(stb.channels)]
                                       [i / static_cast<size_t>(stb.channels)];
            worst = std::max(worst, std::abs(ours[i] - convert(x)));
        }
        EXPECT_LE(worst, 1);
        EXPECT_EQ(ov_pcm_tell(&by_path.vf), ov_pcm_total(&by_path.vf, -1));

        // Through callbacks, seekable and not: the same samples.
        for (bool seekable : {true, false}) {
            // Declared before the File, so it is destroyed after it: ov_clear may still call the
            // close callback on this source.
            MemSource src;
            src.data = bytes;
            File f;
            ASSERT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, MemSource::callbacks(seekable)),
                      0);
            EXPECT_EQ(read_all(&f.vf), ours) << (seekable ? "seekable" : "not seekable");
        }

        // The portable kernels (nothing else in the portable-only run) give the same samples.
        const unsigned kernels = suite::cpu_flags();
        suite::cpu_set_test_mask(0);
        File portable;
        // The result is kept rather than asserted, because a fatal assertion would return before
        // the mask is restored. A failed open leaves plain empty, which then differs from ours.
        const int opened = ov_fopen(files[k].c_str(), &portable.vf);
        const auto plain = opened == 0 ? read_all(&portable.vf) : std::vector<int16_t>();
        suite::cpu_set_test_mask(kernels);
        EXPECT_EQ(plain, ours) << "portable kernels";
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, RealFilesTest, testing::Range(0, kShards));

TEST(RealChainTest, ThreeFilesReadAcrossBothSeams) {
    const auto files = vorbis_test::real_vorbis_files();
    ASSERT_GT(files.size(), 50u);
    const std::string picks[3] = {files[3], files[17], files[40]};
    std::vector<uint8_t> chain;
    std::vector<std::vector<int16_t>> alone;
    std::vector<int64_t> totals;
    for (int i = 0; i < 3; ++i) {
        auto bytes = suite::test::read_file(picks[i]);
        // Links of a chain need distinct serial numbers. Renumbering before both the separate
        // decode and the append keeps the two inputs identical.
        reader_test::set_serial(bytes, 0x5eed0000u + static_cast<uint32_t>(i));
        MemSource src;
        src.data = bytes;
        File f;
        ASSERT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, MemSource::callbacks(true)), 0);
        totals.push_back(ov_pcm_total(&f.vf, -1));
        alone.push_back(read_all(&f.vf));
        chain.insert(chain.end(), bytes.begin(), bytes.end());
    }
    MemSource src;
    src.data = chain;
    File f;
    ASSERT_EQ(ov_open_callbacks(&src, &f.vf, nullptr, 0, MemSource::callbacks(true)), 0);
    ASSERT_EQ(ov_streams(&f.vf), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ov_pcm_total(&f.vf, i), totals[static_cast<size_t>(i)]);
        EXPECT_EQ(ov_serialnumber(&f.vf, i),
                  static_cast<int32_t>(0x5eed0000u + static_cast<uint32_t>(i)));
    }
    EXPECT_EQ(ov_pcm_total(&f.vf, -1), totals[0] + totals[1] + totals[2]);
    std::vector<int> links;
    const auto all = read_all(&f.vf, &links);
    std::vector<int16_t> want;
    std::vector<int> want_links;
    for (int i = 0; i < 3; ++i) {
        want.insert(want.end(), alone[static_cast<size_t>(i)].begin(),
                    alone[static_cast<size_t>(i)].end());
        // The length already counts every channel's values, matching how read_all fills links.
        want_links.insert(want_links.end(), alone[static_cast<size_t>(i)].size(), i);
    }
    EXPECT_EQ(all, want);
    EXPECT_EQ(links, want_links);
    EXPECT_EQ(ov_pcm_tell(&f.vf), ov_pcm_total(&f.vf, -1));
    // Times are floating-point seconds, so this needs a tolerance where the sample positions
    // compare exactly.
    EXPECT_NEAR(ov_time_tell(&f.vf), ov_time_total(&f.vf, -1), 1e-9);
}

}  // namespace
