// Every glyph of DejaVu Sans through the "type42" driver (the file wrapped at build time by
// tests/support/t42_writer.py) beside the same glyphs through the "truetype" driver from the TTF
// itself, at 16 px, unhinted and hinted: the difference is the cost of the delegation.
#include <benchmark/benchmark.h>

#include "bench/memory_face_load.h"
#include "glyphane.h"

namespace {

const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

void BM_Type42DejaVuSans16Unhinted(benchmark::State& state) {
    load_all_from_memory(state, GLYPHANE_BENCH_TYPE42, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_Type42DejaVuSans16Unhinted);

void BM_TrueTypeDejaVuSans16Unhinted(benchmark::State& state) {
    load_all_from_memory(state, kDejaVuSans, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_TrueTypeDejaVuSans16Unhinted);

void BM_Type42DejaVuSans16Hinted(benchmark::State& state) {
    load_all_from_memory(state, GLYPHANE_BENCH_TYPE42, GH_LOAD_DEFAULT);
}
BENCHMARK(BM_Type42DejaVuSans16Hinted);

void BM_TrueTypeDejaVuSans16Hinted(benchmark::State& state) {
    load_all_from_memory(state, kDejaVuSans, GH_LOAD_DEFAULT);
}
BENCHMARK(BM_TrueTypeDejaVuSans16Hinted);

}  // namespace
