// Arbitrary bytes as a bytecode program on the TrueType driver's context. Byte 0 chooses the
// mode (bit 0 pedantic, bit 1 gray, bits 2-3 the code range, bit 4 non-square pixels, bit 5
// the first half of the program is run as a font program first); the rest is the program.
// Every run must end with 0 or one of the interpreter's codes and leave the context in
// bounds, and a single-stepped rerun from the same state must retrace it: ending the same way,
// or passing 1,000,000 instructions exactly when the run stopped at the cap.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "suite/fuzz.h"
#include "tests/support/tt_context.h"

namespace {

constexpr uint32_t kCap = 1000000;

void require(bool ok) {
    if (!ok) std::abort();
}

// What a run may change and a rerun must start from again.
struct Saved {
    std::vector<TT_DefRecord> fdefs, idefs;
    std::vector<int32_t> cvt, storage;
    std::vector<GH_Vector> org, cur;
    std::vector<uint8_t> tags;
    TT_SizeRec size;
    GH_F26Dot6 period, phase, threshold;

    explicit Saved(const glyphane_test::BytecodeContext& c)
        : fdefs(c.fdefs),
          idefs(c.idefs),
          cvt(c.cvt),
          storage(c.storage),
          org(c.twilight_org),
          cur(c.twilight_cur),
          tags(c.twilight_tags),
          size(*c.size),
          period(c.exc->period),
          phase(c.exc->phase),
          threshold(c.exc->threshold) {}
    void restore(glyphane_test::BytecodeContext& c) const {
        std::copy(fdefs.begin(), fdefs.end(), c.fdefs.begin());
        std::copy(idefs.begin(), idefs.end(), c.idefs.begin());
        std::copy(cvt.begin(), cvt.end(), c.cvt.begin());
        std::copy(storage.begin(), storage.end(), c.storage.begin());
        std::copy(org.begin(), org.end(), c.twilight_org.begin());
        std::copy(cur.begin(), cur.end(), c.twilight_cur.begin());
        std::copy(tags.begin(), tags.end(), c.twilight_tags.begin());
        *c.size = size;
        c.exc->period = period;
        c.exc->phase = phase;
        c.exc->threshold = threshold;
    }
};

bool interpreter_code(GH_Error e) {
    return e == 0 || (e >= 0x80 && e <= 0x8D);
}

void check_bounds(const TT_ExecContextRec& e) {
    require(e.top >= 0 && e.top <= e.stack_size);
    require(e.call_top >= 0 && e.call_top <= e.call_size);
    require(e.IP <= e.code_size);
    require(e.num_fdefs <= e.max_fdefs && e.num_idefs <= e.max_idefs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t flags = data[0];
    glyphane_test::BytecodeContext ctx(20, (flags & 0x10) ? 10 : 20);
    if (!ctx.ok()) return 0;
    std::vector<uint8_t> program(data + 1, data + size);
    const auto range = static_cast<int32_t>(1 + ((flags >> 2) & 3) % 3);
    const bool pedantic = flags & 1;
    ctx.exc->grayscale = flags & 2;
    if (flags & 0x20) {
        const std::vector<uint8_t> fpgm(program.begin(), program.begin() + program.size() / 2);
        program.erase(program.begin(), program.begin() + program.size() / 2);
        require(interpreter_code(ctx.run(fpgm, {}, pedantic, TT_CODERANGE_FONT)));
        check_bounds(*ctx.exc);
    }

    const Saved saved(ctx);
    const GH_Error error = ctx.run(program, {}, pedantic, range);
    require(interpreter_code(error));
    check_bounds(*ctx.exc);

    // The same run, one instruction at a time.
    saved.restore(ctx);
    ctx.code[range - 1] = program;
    ctx.code[range - 1].push_back(0);
    ctx.size->code_range_table[range - 1] = {ctx.code[range - 1].data(),
                                             static_cast<uint32_t>(program.size())};
    require(TT_Load_Context(ctx.exc, reinterpret_cast<TT_Face>(ctx.face), ctx.size) == 0);
    TT_ExecContext exc = ctx.exc;
    exc->top = 0;
    exc->call_top = 0;
    exc->pedantic_hinting = pedantic;
    exc->instruction_trap = true;
    require(!Ins_Goto_CodeRange(exc, range, 0));
    GH_Error step_error = 0;
    uint32_t steps = 0;
    for (; steps <= kCap; ++steps) {
        if (exc->IP >= exc->code_size && exc->call_top == 0) break;
        step_error = TT_RunIns(exc);
        if (step_error) break;
    }
    if (error == GH_Err_Execution_Too_Long)
        require(steps > kCap);
    else
        require(step_error == error && steps <= kCap);
    exc->instruction_trap = false;
    return 0;
}
