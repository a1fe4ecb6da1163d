// The predictor kernels against a plain per-sample oracle, with guard bytes around every row.
#include <gtest/gtest.h>

#include <cstring>

#include "dsp/predict.h"
#include "suite/test_support.h"

namespace {

using suite::test::GuardedBuffer;
using suite::test::Rng;

// Walks forward in place, so v[k - s] already holds its running sum when v[k] adds it. Stride 2
// turns {1, 10, 1, 1} into {1, 10, 2, 11}. The cast wraps sums to T's width, and a vector no
// longer than s is left alone.
template <typename T>
void oracle_acc(std::vector<T>& v, size_t s) {
    for (size_t k = s; k < v.size(); ++k) v[k] = static_cast<T>(v[k] + v[k - s]);
}

// Checks diff through oracle_acc before acc undoes it, so matching errors in the two kernels
// cannot cancel out. Both kernels take a count of samples, not of pixels or bytes.
template <typename T>
void check_width(void (*acc)(T*, size_t, size_t) noexcept,
                 void (*diff)(T*, size_t, size_t) noexcept) {
    Rng rng(sizeof(T));
    for (size_t s = 1; s <= 6; ++s) {
        for (size_t pixels : {0, 1, 2, 3, 7, 33}) {
            SCOPED_TRACE(::testing::Message()
                         << sizeof(T) << "-byte stride " << s << " pixels " << pixels);
            const size_t n = pixels * s;
            std::vector<T> orig(n);
            rng.fill(reinterpret_cast<uint8_t*>(orig.data()), n * sizeof(T));
            GuardedBuffer buf(n * sizeof(T));
            T* row = reinterpret_cast<T*>(buf.data());
            // An empty vector may return a null data(), which memcpy must not be given even for
            // zero bytes.
            if (n) memcpy(row, orig.data(), n * sizeof(T));
            diff(row, n, s);
            // Differences are the oracle's inverse: accumulating them gives the row back.
            std::vector<T> d(row, row + n);
            std::vector<T> back = d;
            oracle_acc(back, s);
            EXPECT_EQ(back, orig);
            acc(row, n, s);
            EXPECT_EQ(std::vector<T>(row, row + n), orig);
            EXPECT_TRUE(buf.intact());
            // Rows of one pixel (or less) stay as they are.
            if (pixels <= 1) {
                EXPECT_EQ(d, orig);
            }
        }
    }
}

TEST(PredictKernelTest, HorizontalDifferencingInvertsAccumulation) {
    check_width<uint8_t>(tesselka::hor_acc8, tesselka::hor_diff8);
    check_width<uint16_t>(tesselka::hor_acc16, tesselka::hor_diff16);
    check_width<uint32_t>(tesselka::hor_acc32, tesselka::hor_diff32);
}

TEST(PredictKernelTest, EightBitAccumulationMatchesTheOracle) {
    Rng rng(8);
    // Lengths need not be whole pixels here, unlike in check_width: 100 samples at stride 3 leave
    // one over, and 3 at stride 5 have no left neighbour, so nothing changes.
    for (size_t s : {3u, 4u, 5u}) {
        for (size_t n : {3u, 4u, 9u, 12u, 100u}) {
            std::vector<uint8_t> v = rng.bytes(n), want = v;
            oracle_acc(want, s);
            tesselka::hor_acc8(v.data(), n, s);
            EXPECT_EQ(v, want) << s << " " << n;
        }
    }
}

TEST(PredictKernelTest, FloatingPointPlanes) {
    // 1.0 and 2.0 as little-endian floats, stride 1.
    uint8_t row[8] = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x40};
    uint8_t scratch[8];
    // The bytes are split into planes, most significant first, giving 3F 40 80 00 00 00 00 00, and
    // then differenced: 40 - 3F = 01, 80 - 40 = 40, and 00 - 80 wraps to 80.
    tesselka::fp_diff(row, 2, 4, 1, scratch);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8),
              (std::vector<uint8_t>{0x3F, 0x01, 0x40, 0x80, 0, 0, 0, 0}));
    tesselka::fp_acc(row, 2, 4, 1, scratch);
    float v[2];
    memcpy(v, row, 8);
    EXPECT_EQ(v[0], 1.0f);
    EXPECT_EQ(v[1], 2.0f);
    // Doubles with three samples per pixel come back bit for bit.
    Rng rng(64);
    // Compared as bytes, since random patterns can form NaNs, which are unequal to themselves.
    std::vector<uint8_t> d = rng.bytes(8 * 3 * 11), orig = d, tmp(d.size());
    tesselka::fp_diff(d.data(), 33, 8, 3, tmp.data());
    EXPECT_NE(d, orig);
    tesselka::fp_acc(d.data(), 33, 8, 3, tmp.data());
    EXPECT_EQ(d, orig);
}

}  // namespace
