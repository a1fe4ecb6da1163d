// Unfilter and row kernels: every compiled variant against the portable one, over a table of
// pixel sizes and lengths, with guard bytes around the rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "dsp/filter.h"
#include "dsp/rowops.h"
#include "dsp/unfilter.h"
#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/png_builder.h"

namespace {

using pixaloom::UnfilterRowFn;

// Reference reconstruction straight from the definitions of the filters.
void reference(int type, uint8_t* row, const uint8_t* prev, size_t len, unsigned bpp) {
    for (size_t i = 0; i < len; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        row[i] = uint8_t(row[i] + pngtest::predict(type, a, b, c));
    }
}

TEST(UnfilterKernelTest, EveryVariantMatchesTheReference) {
    suite::test::Rng rng(99);
    pixaloom::UnfilterDsp portable{}, fast{};
    for (unsigned bpp = 1; bpp <= 8; ++bpp) {
        pixaloom::unfilter_dsp_init(&portable, 0, bpp);
        pixaloom::unfilter_dsp_init(&fast, suite::cpu_flags(), bpp);
        for (size_t pixels : {0u, 1u, 2u, 3u, 5u, 16u, 17u, 100u, 1031u}) {
            const size_t len = pixels * bpp;
            for (int type = 1; type <= 4; ++type) {
                const auto input = rng.bytes(len);
                const auto prev = rng.bytes(len);
                std::vector<uint8_t> want = input;
                reference(type, want.data(), prev.data(), len, bpp);
                for (const pixaloom::UnfilterDsp* dsp : {&portable, &fast}) {
                    suite::test::GuardedBuffer row(len);
                    if (len) std::memcpy(row.data(), input.data(), len);
                    dsp->row[type - 1](row.data(), prev.data(), len, bpp);
                    ASSERT_TRUE(row.intact()) << "bpp " << bpp << " type " << type;
                    ASSERT_TRUE(len == 0 || std::memcmp(row.data(), want.data(), len) == 0)
                        << "bpp " << bpp << " len " << len << " type " << type
                        << (dsp == &fast ? " fast" : " portable");
                }
            }
        }
    }
}

TEST(UnfilterKernelTest, PaethExamples) {
    // a = 10, b = 20, c = 10 predicts b; a = b = c predicts a.
    uint8_t row[2] = {0, 0};
    const uint8_t prev[2] = {10, 20};
    row[0] = uint8_t(10 - 10);  // first pixel reconstructs to 10 (b of column 0 is 10)
    pixaloom::unfilter_paeth_1byte_c(row, prev, 2, 1);
    EXPECT_EQ(row[0], 10);
    EXPECT_EQ(row[1], 20);
    uint8_t same[2] = {7, 0};
    const uint8_t prev_same[2] = {0, 7};
    pixaloom::unfilter_paeth_1byte_c(same, prev_same, 2, 1);
    EXPECT_EQ(same[1], 7);
}

TEST(RowKernelTest, EveryVariantMatchesThePortableOne) {
    suite::test::Rng rng(3);
    pixaloom::RowOpsDsp portable{}, fast{};
    pixaloom::rowops_dsp_init(&portable, 0);
    pixaloom::rowops_dsp_init(&fast, suite::cpu_flags());
    for (size_t n : {0u, 1u, 3u, 7u, 8u, 9u, 31u, 64u, 1000u}) {
        const auto input = rng.bytes(8 * n);
        using Op = void (*)(uint8_t*, size_t) noexcept;
        const struct {
            Op portable, fast;
            size_t bytes;
        } ops[] = {{portable.swap16, fast.swap16, 2 * n},
                   {portable.bgr8x3, fast.bgr8x3, 3 * n},
                   {portable.bgr8x4, fast.bgr8x4, 4 * n},
                   {portable.scale16, fast.scale16, 2 * n}};
        for (const auto& op : ops) {
            suite::test::GuardedBuffer a(op.bytes), b(op.bytes);
            if (n == 0) continue;
            std::memcpy(a.data(), input.data(), op.bytes);
            std::memcpy(b.data(), input.data(), op.bytes);
            op.portable(a.data(), n);
            op.fast(b.data(), n);
            ASSERT_TRUE(a.intact() && b.intact());
            ASSERT_EQ(std::memcmp(a.data(), b.data(), op.bytes), 0) << n;
        }
    }
    // The portable scaling is the nearest integer to v x 255 / 65535.
    for (unsigned v = 0; v < 65536; v += 13) {
        uint8_t s[2] = {uint8_t(v >> 8), uint8_t(v)};
        portable.scale16(s, 1);
        ASSERT_EQ(s[0], unsigned(std::floor(v * 255.0 / 65535 + 0.5))) << v;
    }
}

}  // namespace

namespace {

// Filter kernels: the candidate rows and sums straight from the definitions.
uint64_t reference_filter(int type, uint8_t* out, const uint8_t* row, const uint8_t* prev,
                          size_t len, unsigned bpp) {
    pngtest::Bytes filtered;
    pngtest::filter_row(type, row, prev, len, bpp, filtered);
    uint64_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        out[i] = filtered[i + 1];
        sum += out[i] <= 127 ? out[i] : 256 - out[i];
    }
    return sum;
}

TEST(FilterKernelTest, EveryVariantMatchesTheReference) {
    suite::test::Rng rng(31);
    pixaloom::FilterDsp portable{}, fast{};
    pixaloom::filter_dsp_init(&portable, 0);
    pixaloom::filter_dsp_init(&fast, suite::cpu_flags());
    for (unsigned bpp = 1; bpp <= 8; ++bpp) {
        for (size_t len : {0u, 1u, 5u, 8u, 15u, 16u, 17u, 33u, 255u, 256u, 300u, 4099u}) {
            if (len % bpp) len += bpp - len % bpp;
            auto input = rng.bytes(len);
            // Smooth stretches give small sums, noise large ones.
            for (size_t i = 0; i < len / 2; ++i) input[i] = uint8_t(i / 3);
            const auto prev = rng.bytes(len);
            uint64_t none = 0;
            for (uint8_t v : input) none += v <= 127 ? v : 256 - v;
            for (const pixaloom::FilterDsp* dsp : {&portable, &fast}) {
                ASSERT_EQ(dsp->sum(input.data(), len), none) << len;
            }
            for (int type = 1; type <= 4; ++type) {
                std::vector<uint8_t> want(len);
                const uint64_t sum =
                    reference_filter(type, want.data(), input.data(), prev.data(), len, bpp);
                for (const pixaloom::FilterDsp* dsp : {&portable, &fast}) {
                    const char* which = dsp == &fast ? " fast" : " portable";
                    // Without a limit: the whole row and its exact sum.
                    suite::test::GuardedBuffer out(len);
                    ASSERT_EQ(dsp->row[type - 1](out.data(), input.data(), prev.data(), len, bpp,
                                                 UINT64_MAX),
                              sum)
                        << "bpp " << bpp << " len " << len << " type " << type << which;
                    ASSERT_TRUE(out.intact());
                    ASSERT_TRUE(len == 0 || std::memcmp(out.data(), want.data(), len) == 0);
                    suite::test::GuardedBuffer built(len);
                    dsp->build[type - 1](built.data(), input.data(), prev.data(), len, bpp);
                    ASSERT_TRUE(built.intact());
                    ASSERT_TRUE(len == 0 || std::memcmp(built.data(), want.data(), len) == 0);
                    // Limits at and around the sum: exact at or above it, above it below.
                    for (const uint64_t limit :
                         {sum, sum + 1, sum ? sum - 1 : 0, sum / 2, uint64_t(0)}) {
                        suite::test::GuardedBuffer part(len);
                        const uint64_t got = dsp->row[type - 1](part.data(), input.data(),
                                                                prev.data(), len, bpp, limit);
                        ASSERT_TRUE(part.intact());
                        if (sum <= limit) {
                            ASSERT_EQ(got, sum) << which;
                        } else {
                            ASSERT_GT(got, limit) << which;
                        }
                    }
                }
            }
        }
    }
}

// The portable kernels stop at the first byte that passes the limit, after the first pixel
// of the filters that look left: the sum the weighted choice compares.
TEST(FilterKernelTest, PortableKernelsStopWhereTheSumPassesTheLimit) {
    const uint8_t row[6] = {100, 100, 100, 100, 100, 100};
    const uint8_t prev[6] = {};
    uint8_t out[6];
    // Up from the first byte: 100 > 50 stops at once.
    EXPECT_EQ(pixaloom::filter_up_c(out, row, prev, 6, 2, 50), 100u);
    // Sub adds its first pixel (two bytes) before testing: 200, then stops.
    EXPECT_EQ(pixaloom::filter_sub_c(out, row, prev, 6, 2, 50), 200u);
}

}  // namespace
