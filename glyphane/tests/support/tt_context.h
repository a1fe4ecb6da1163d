// The TrueType driver's execution context loaded from a test-built face and a size whose
// bytecode arrays (definitions, control values, storage, twilight points) the test owns, for
// running hand-assembled programs.
#pragma once

#include <cstring>
#include <vector>

#include "glyphane.h"
#include "tests/support/font_builder.h"
#include "truetype/ttinterp.h"

namespace glyphane_test {

struct BytecodeContext {
    static constexpr uint32_t kFunctions = 64, kInstructions = 8, kCvt = 8, kStorage = 8,
                              kTwilight = 4;

    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    TT_Size size = nullptr;
    TT_ExecContext exc = nullptr;
    std::vector<uint8_t> font;
    std::vector<TT_DefRecord> fdefs = std::vector<TT_DefRecord>(kFunctions);
    std::vector<TT_DefRecord> idefs = std::vector<TT_DefRecord>(kInstructions);
    std::vector<int32_t> cvt = std::vector<int32_t>(kCvt), storage = std::vector<int32_t>(kStorage);
    std::vector<GH_Vector> twilight_org = std::vector<GH_Vector>(kTwilight),
                           twilight_cur = std::vector<GH_Vector>(kTwilight);
    std::vector<uint8_t> twilight_tags = std::vector<uint8_t>(kTwilight);
    std::vector<uint8_t> code[3];  // per code range
    // A glyph zone for the run when `glyph_cur` is not empty (org and orus default to cur, the
    // scales to 1 so that font units are 26.6 values).
    std::vector<GH_Vector> glyph_org, glyph_cur, glyph_orus;
    std::vector<uint8_t> glyph_tags;
    std::vector<uint16_t> glyph_contours;
    bool own_memory = false;  // the library runs on the caller's allocator

    // memory: the library's allocator, or null for the default one.
    explicit BytecodeContext(uint16_t x_ppem = 20, uint16_t y_ppem = 20,
                             GH_Memory memory = nullptr) {
        using namespace font_builder;
        font = glyph_font({simple_glyph({{0, 0}, {0, 100}, {100, 100}})});
        own_memory = memory != nullptr;
        if (memory) {
            if (GH_New_Library(memory, &lib) != 0) return;
            GH_Add_Default_Modules(lib);
        } else if (GH_Init_Glyphane(&lib) != 0) {
            return;
        }
        if (GH_New_Memory_Face(lib, font.data(), static_cast<ptrdiff_t>(font.size()), 0, &face))
            return;
        GH_Set_Pixel_Sizes(face, x_ppem, y_ppem);
        size = reinterpret_cast<TT_Size>(face->size);
        exc = reinterpret_cast<TT_Driver>(face->driver)->context;
        size->function_defs = fdefs.data();
        size->max_function_defs = kFunctions;
        size->instruction_defs = idefs.data();
        size->max_instruction_defs = kInstructions;
        size->cvt = cvt.data();
        size->cvt_size = kCvt;
        size->storage = storage.data();
        size->storage_size = kStorage;
        TT_GlyphZone& tw = size->twilight;
        tw.n_points = tw.max_points = kTwilight;
        tw.org = twilight_org.data();
        tw.cur = twilight_cur.data();
        tw.tags = twilight_tags.data();
        size->GS = tt_default_graphics_state;
    }
    ~BytecodeContext() {
        if (size) {
            // The arrays are the test's: the size must not free them.
            size->bytecode_ready = false;
            size->twilight = TT_GlyphZone{};
        }
        if (face) GH_Done_Face(face);
        if (lib && own_memory) GH_Done_Library(lib);
        if (lib && !own_memory) GH_Done_Glyphane(lib);
    }
    bool ok() const { return exc != nullptr; }

    // Loads the context and runs a program as the given code range, with values already on
    // the stack; definitions made persist for the next run.
    GH_Error run(const std::vector<uint8_t>& program, const std::vector<int32_t>& stack = {},
                 bool pedantic = false, int32_t range = TT_CODERANGE_FONT) {
        std::vector<uint8_t>& bytes = code[range - 1];
        bytes = program;
        bytes.push_back(0);  // a valid base even for an empty program
        size->code_range_table[range - 1] = {bytes.data(), static_cast<uint32_t>(program.size())};
        size->cvt_ready = true;
        GH_Error error = TT_Load_Context(exc, reinterpret_cast<TT_Face>(face), size);
        if (error) return error;
        exc->top = static_cast<int32_t>(stack.size());
        if (!stack.empty()) std::memcpy(exc->stack, stack.data(), stack.size() * sizeof(int32_t));
        exc->call_top = 0;
        exc->pedantic_hinting = pedantic;
        if (!glyph_cur.empty()) {
            if (glyph_org.empty()) glyph_org = glyph_cur;
            if (glyph_orus.empty()) glyph_orus = glyph_cur;
            glyph_tags.resize(glyph_cur.size());
            TT_GlyphZone& z = exc->pts;
            z.n_points = z.max_points = static_cast<uint16_t>(glyph_cur.size());
            z.n_contours = z.max_contours = static_cast<int16_t>(glyph_contours.size());
            z.org = glyph_org.data();
            z.cur = glyph_cur.data();
            z.orus = glyph_orus.data();
            z.tags = glyph_tags.data();
            z.contours = glyph_contours.data();
            exc->zp0 = exc->zp1 = exc->zp2 = z;
            exc->metrics.x_scale = exc->metrics.y_scale = 0x10000;
        }
        if (Ins_Goto_CodeRange(exc, range, 0)) return exc->error;
        error = TT_RunIns(exc);
        size->num_function_defs = exc->num_fdefs;
        size->num_instruction_defs = exc->num_idefs;
        size->max_func = exc->max_func;
        size->max_ins = exc->max_ins;
        return error;
    }
    std::vector<int32_t> stack() const { return {exc->stack, exc->stack + exc->top}; }
};

}  // namespace glyphane_test
