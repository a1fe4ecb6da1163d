// The bytecode interpreter's run loop: a hand-assembled glyph program of about a million
// arithmetic, stack and CALL instructions (three LOOPCALLs of a function that calls another);
// items per second are instructions per second. No peer: hinted loading is measured apart.
#include <benchmark/benchmark.h>

#include "tests/support/tt_assembler.h"
#include "tests/support/tt_context.h"

namespace {

using glyphane_test::tt_assemble;

// Function 0: 15 instructions a round, with function 1 (v stays within 0..64).
const char* const kFontProgram =
    "1 FDEF 2 MUL ENDF "
    "0 FDEF 5 ADD DUP 3 SUB SWAP POP 1 CALL 64 MIN ENDF";
const char* const kGlyphProgram = "10 ; 22222 0 LOOPCALL 22222 0 LOOPCALL 22222 0 LOOPCALL";
constexpr int64_t kInstructions = 3 * 22222 * 15 + 7;

void BM_RunInsArithmeticStackCalls(benchmark::State& state) {
    glyphane_test::BytecodeContext ctx;
    if (!ctx.ok() || ctx.run(tt_assemble(kFontProgram)) != 0) {
        state.SkipWithError("cannot set up the context");
        return;
    }
    const auto glyph = tt_assemble(kGlyphProgram);
    for (auto _ : state) {
        if (ctx.run(glyph, {}, false, TT_CODERANGE_GLYPH) != 0) {
            state.SkipWithError("run failed");
            return;
        }
        benchmark::DoNotOptimize(ctx.exc->stack[0]);
    }
    state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_RunInsArithmeticStackCalls)->Unit(benchmark::kMillisecond);

}  // namespace
