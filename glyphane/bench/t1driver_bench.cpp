// Every glyph of NimbusSans-Regular (Type 1, fonts-urw-base35, unpacked by the glyphane fetch
// fixture) through the "type1" driver beside every glyph of LiberationSans-Regular (TrueType, a
// comparable sans) through the "truetype" driver, at 16 px, unhinted and hinted. Items are
// glyphs, so the per-glyph times compare directly; the Type 1 hinted against unhinted ratio is
// the PostScript hinter's cost. Both fonts load from memory, so that file reads do not weigh on
// the driver that reads glyph data per load (TrueType) against the one that reads it all when
// the face opens (Type 1).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/memory_face_load.h"
#include "glyphane.h"
#include "tests/support/ps_fonts.h"

namespace {

std::string nimbus_sans() {
    return glyphane_test::urw_base35_dir() + "/NimbusSans-Regular.t1";
}

const char* const kLiberationSans =
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

void BM_Type1NimbusSans16Unhinted(benchmark::State& state) {
    load_all_from_memory(state, nimbus_sans(), GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_Type1NimbusSans16Unhinted);

void BM_TrueTypeLiberationSans16Unhinted(benchmark::State& state) {
    load_all_from_memory(state, kLiberationSans, GH_LOAD_NO_HINTING);
}
BENCHMARK(BM_TrueTypeLiberationSans16Unhinted);

void BM_Type1NimbusSans16Hinted(benchmark::State& state) {
    load_all_from_memory(state, nimbus_sans(), GH_LOAD_TARGET_NORMAL);
}
BENCHMARK(BM_Type1NimbusSans16Hinted);

void BM_TrueTypeLiberationSans16Hinted(benchmark::State& state) {
    load_all_from_memory(state, kLiberationSans, GH_LOAD_TARGET_NORMAL);
}
BENCHMARK(BM_TrueTypeLiberationSans16Hinted);

}  // namespace
