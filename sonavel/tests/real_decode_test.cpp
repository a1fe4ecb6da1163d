// Every real Ogg Vorbis file of Debian's sound packages decoded with the codec's own calls and
// compared with stb_vorbis: the same sample count and float samples within 1e-4; and the
// processor's kernels giving the portable kernels' samples bit for bit, at full and half rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "suite/cpu.h"
#include "tests/support/decode_util.h"

namespace {

// The files are split into shards so that CTest can run them in parallel.
constexpr int kShards = 8;

class RealDecodeTest : public testing::TestWithParam<int> {};

// check(bytes, packets) for every file of the shard, named in the trace.
template <typename Check>
void for_shard_files(int shard, Check check) {
    const auto files = vorbis_test::real_vorbis_files();
    ASSERT_GT(files.size(), 50u) << "sound packages missing (run the fetch fixture)";
    for (size_t f = static_cast<size_t>(shard); f < files.size(); f += kShards) {
        SCOPED_TRACE(files[f]);
        const auto bytes = suite::test::read_file(files[f]);
        auto packets = vorbis_test::packets_of(bytes);
        check(bytes, packets);
    }
}

TEST_P(RealDecodeTest, MatchesStbVorbis) {
    for_shard_files(GetParam(), [](const auto& bytes, auto& packets) {
        const vorbis_test::Pcm ours = vorbis_test::decode_packets(packets);
        const vorbis_test::Pcm stb = vorbis_test::decode_with_stb(bytes);
        ASSERT_GT(stb.frames(), 0u);
        ASSERT_EQ(ours.channels, stb.channels);
        ASSERT_EQ(ours.frames(), stb.frames());
        double worst = 0;
        for (int c = 0; c < ours.channels; ++c) {
            const auto& a = ours.samples[static_cast<size_t>(c)];
            const auto& b = stb.samples[static_cast<size_t>(c)];
            for (size_t i = 0; i < a.size(); ++i)
                worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
        }
        EXPECT_LT(worst, 1e-4);
    });
}

TEST_P(RealDecodeTest, KernelsGiveThePortableSamples) {
    for_shard_files(GetParam(), [](const auto&, auto& packets) {
        const unsigned kernels = suite::cpu_flags();  // none in the portable-only run
        for (bool halfrate : {false, true}) {
            suite::cpu_set_test_mask(0);
            const vorbis_test::Pcm portable = vorbis_test::decode_packets(packets, halfrate);
            suite::cpu_set_test_mask(kernels);
            const vorbis_test::Pcm ours = vorbis_test::decode_packets(packets, halfrate);
            ASSERT_GT(portable.frames(), 0u);
            ASSERT_EQ(ours.frames(), portable.frames());
            for (int c = 0; c < ours.channels; ++c) {
                const auto& a = ours.samples[static_cast<size_t>(c)];
                const auto& b = portable.samples[static_cast<size_t>(c)];
                EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * a.size()), 0)
                    << "channel " << c << (halfrate ? " at half rate" : "");
            }
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Shards, RealDecodeTest, testing::Range(0, kShards));

}  // namespace
