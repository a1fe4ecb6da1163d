// Fixed-point products and quotients, and outline decomposition of a glyph-sized outline.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/ghobjs.h"
#include "suite/test_support.h"

namespace {

// Times the fixed-point helpers and the outline walker on repeatable pseudo-random input. The
// generator is seeded with 1 on every call, so each run sees the same numbers, and two calls with
// equal arguments return equal vectors. Operands are made before the timed loops; the outline
// benchmark builds its own points and counts segments through callbacks.
std::vector<int32_t> operands(size_t n, int64_t limit) {
    suite::test::Rng rng(1);
    std::vector<int32_t> v(n);
    for (auto& x : v) x = static_cast<int32_t>(rng.range(-limit, limit));
    return v;
}

void BM_MulFix(benchmark::State& state) {
    const auto a = operands(4096, 0x7FFFFFF), b = operands(4096, 0x1FFFF);
    for (auto _ : state) {
        int32_t acc = 0;
        // Xor uses every result without the signed overflow a running sum could reach.
        for (size_t i = 0; i < a.size(); ++i) acc ^= GH_MulFix(a[i], b[i]);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_MulFix);

void BM_MulDiv(benchmark::State& state) {
    const auto a = operands(4096, state.range(0)), b = operands(4096, state.range(0)),
               c = operands(4096, 0xFFFFF);
    for (auto _ : state) {
        int32_t acc = 0;
        // The | 1 keeps the divisor from being zero: 0 becomes 1 and -2 becomes -1.
        for (size_t i = 0; i < a.size(); ++i) acc ^= GH_MulDiv(a[i], b[i], c[i] | 1);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
// 46340 squared is 2,147,395,600, just within a signed 32-bit integer; 0x7FFFFFF squared needs 64
// bits, so the runs cover small and large products.
BENCHMARK(BM_MulDiv)->Arg(46340)->Arg(0x7FFFFFF);

// Serves for both moves and lines in funcs; user points to the int that holds the count.
int count_segment(const GH_Vector*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}
int count_conic(const GH_Vector*, const GH_Vector*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}
int count_cubic(const GH_Vector*, const GH_Vector*, const GH_Vector*, void* user) {
    ++*static_cast<int*>(user);
    return 0;
}

void BM_OutlineDecompose(benchmark::State& state) {
    // 8 contours of 64 points alternating on-curve points and conic controls.
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    suite::test::Rng rng(3);
    for (int c = 0; c < 8; ++c) {
        for (int i = 0; i < 64; ++i) {
            // Braces fix the order of the two draws, so the points are the same with any compiler.
            points.push_back({static_cast<int32_t>(rng.range(0, 4096)),
                              static_cast<int32_t>(rng.range(0, 4096))});
            // Points 0, 3, up to 63 are on the curve: 22 per contour, with 42 controls in pairs
            // between them.
            tags.push_back(i % 3 == 0 ? GH_CURVE_TAG_ON : GH_CURVE_TAG_CONIC);
        }
        // Index of the contour's last point, so taken after its 64 are added: 63, 127, up to 511.
        ends.push_back(static_cast<int16_t>(points.size() - 1));
    }
    // Borrows the storage of the three vectors, which must not grow from here on.
    GH_Outline outline{static_cast<int16_t>(ends.size()),
                       static_cast<int16_t>(points.size()),
                       points.data(),
                       tags.data(),
                       ends.data(),
                       0};
    const GH_Outline_Funcs funcs = {count_segment, count_segment, count_conic, count_cubic, 0, 0};
    for (auto _ : state) {
        int segments = 0;
        GH_Outline_Decompose(&outline, &funcs, &segments);
        benchmark::DoNotOptimize(segments);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(points.size()));
}
BENCHMARK(BM_OutlineDecompose);

}  // namespace
