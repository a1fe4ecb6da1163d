// The "psaux" readers over real files of fonts-urw-base35 (unpacked by the glyphane fetch
// fixture): the largest AFM file parsed, and a font's clear text walked token by token. There
// is no C peer to set beside them; the figures are a record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "postscript/psaux.h"
#include "suite/test_support.h"
#include "tests/support/ps_fonts.h"

namespace {

// Times two text parsers over real font files held in memory. The AFM benchmark picks its input
// here, by reading each candidate whole and keeping the first of the largest size; an empty string
// means no file with content was found. Both benchmarks set up a new parser in every iteration, so
// each pass starts at the first byte, and both report bytes per second.
std::string largest(const std::string& suffix) {
    std::string best;
    size_t best_size = 0;
    for (const auto& f : glyphane_test::fetched_files(glyphane_test::urw_base35_dir(), suffix)) {
        const size_t size = suite::test::read_file(f).size();
        if (size > best_size) {
            best = f;
            best_size = size;
        }
    }
    return best;
}

void BM_AfmParseLargest(benchmark::State& state) {
    const std::string path = largest(".afm");
    if (path.empty()) {
        state.SkipWithError("no AFM files: run the glyphane_fetch_fonts test first");
        return;
    }
    const std::vector<uint8_t> data = suite::test::read_file(path);
    // Made directly, since no library is opened here; it must outlast the parsers and the arrays.
    GH_Memory memory = GH_New_Memory();
    uint32_t pairs = 0;
    for (auto _ : state) {
        AFM_ParserRec parser;
        afm_parser_init(&parser, memory, data.data(), data.data() + data.size());
        // Zeroed in each pass, so nothing from the last pass, such as a freed pointer, is carried
        // over.
        AFM_FontInfoRec info = {};
        parser.FontInfo = &info;
        // A failure does not leave the body, so the arrays and the parser are still released.
        if (afm_parser_parse(&parser) != 0) state.SkipWithError("parse failed");
        pairs = info.NumKernPair;
        // The kerning arrays are left to the caller, who frees them through the same memory the
        // parser was given.
        gh_mem_free(memory, info.KernPairs);
        gh_mem_free(memory, info.TrackKerns);
        afm_parser_done(&parser);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
    state.counters["pairs"] = pairs;
    GH_Done_Memory(memory);
}
BENCHMARK(BM_AfmParseLargest);

void BM_TokenizeClearText(benchmark::State& state) {
    const std::string path = glyphane_test::urw_base35_dir() + "/NimbusRoman-Regular.t1";
    std::vector<uint8_t> text = glyphane_test::clear_text(path);
    if (text.empty()) {
        state.SkipWithError("no fonts: run the glyphane_fetch_fonts test first");
        return;
    }
    int64_t tokens = 0;
    for (auto _ : state) {
        PS_ParserRec parser;
        ps_parser_init(&parser, text.data(), text.data() + text.size(), nullptr);
        for (;;) {
            // Runs before the limit test, so trailing white space is not taken for another token.
            ps_parser_skip_spaces(&parser);
            if (parser.cursor >= parser.limit) break;
            ps_parser_skip_PS_token(&parser);
            // Stops at a token that sets an error, without counting it.
            if (parser.error) break;
            ++tokens;
        }
        benchmark::DoNotOptimize(parser.cursor);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    // kAvgIterations divides the total by the iterations: 1,500 tokens over 3 passes would show as
    // 500.
    state.counters["tokens"] =
        benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TokenizeClearText);

}  // namespace
