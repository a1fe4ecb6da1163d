// The bytecode interpreter's execution context: creation, release and loading from a size.
#include <cstring>

#include "truetype/ttobjs.h"

const TT_GraphicsState tt_default_graphics_state = {
    0, 0, 0, {0x4000, 0}, {0x4000, 0}, {0x4000, 0}, 1, 64, 1, true, 68,
    0, 0, 9, 3,           0,           false,       0, 1,  1, 1,
};

GH_Error Update_Max(GH_Memory memory, uint32_t* size, size_t item_size, void** buffer,
                    uint32_t new_max) {
    if (*size >= new_max) return 0;
    GH_Error error = 0;
    *buffer =
        gh_mem_realloc(memory, static_cast<ptrdiff_t>(item_size), *size, new_max, *buffer, &error);
    if (!error) *size = new_max;
    return error;
}

extern "C" TT_ExecContext TT_New_Context(GH_Driver gdriver) {
    auto* driver = reinterpret_cast<TT_Driver>(gdriver);
    if (!driver) return nullptr;
    if (driver->context) return driver->context;
    GH_Memory memory = driver->root.root.memory;
    GH_Error error = 0;
    auto* exec =
        static_cast<TT_ExecContext>(gh_mem_alloc(memory, sizeof(TT_ExecContextRec), &error));
    if (error) return nullptr;
    exec->memory = memory;
    exec->call_size = 32;
    exec->call_stack = gh_new_array<TT_CallRec>(memory, 32, &error);
    if (error) {
        gh_mem_free(memory, exec);
        return nullptr;
    }
    driver->context = exec;
    return exec;
}

GH_Error TT_Done_Context(TT_ExecContext exec) {
    GH_Memory memory = exec->memory;
    gh_free_ptr(memory, exec->stack);
    exec->stack_size = 0;
    gh_free_ptr(memory, exec->call_stack);
    exec->call_size = exec->call_top = 0;
    gh_free_ptr(memory, exec->glyph_ins);
    exec->glyph_size = 0;
    gh_mem_free(memory, exec);
    return 0;
}

GH_Error TT_Load_Context(TT_ExecContext exec, TT_Face face, TT_Size size) {
    exec->face = face;
    exec->size = size;
    if (size) {
        exec->num_fdefs = size->num_function_defs;
        exec->max_fdefs = size->max_function_defs;
        exec->fdefs = size->function_defs;
        exec->num_idefs = size->num_instruction_defs;
        exec->max_idefs = size->max_instruction_defs;
        exec->idefs = size->instruction_defs;
        exec->tt_metrics = size->ttmetrics;
        exec->metrics = size->metrics;
        exec->max_func = size->max_func;
        exec->max_ins = size->max_ins;
        for (int i = 0; i < 3; ++i) exec->code_range_table[i] = size->code_range_table[i];
        exec->GS = size->GS;
        exec->cvt_size = size->cvt_size;
        exec->cvt = size->cvt;
        exec->store_size = size->storage_size;
        exec->storage = size->storage;
        exec->twilight = size->twilight;
        exec->zp0 = TT_GlyphZone{};
        exec->zp1 = exec->zp0;
        exec->zp2 = exec->zp0;
    }
    const TT_MaxProfile& maxp = face->max_profile;
    uint32_t stack_size = static_cast<uint32_t>(exec->stack_size);
    void* stack = exec->stack;
    GH_Error error = Update_Max(exec->memory, &stack_size, sizeof(int32_t), &stack,
                                uint32_t{maxp.maxStackElements} + 32);
    exec->stack = static_cast<int32_t*>(stack);
    exec->stack_size = static_cast<int32_t>(stack_size);
    if (error) return error;
    uint32_t glyph_size = exec->glyph_size;
    void* ins = exec->glyph_ins;
    error = Update_Max(exec->memory, &glyph_size, 1, &ins, maxp.maxSizeOfInstructions);
    exec->glyph_ins = static_cast<uint8_t*>(ins);
    exec->glyph_size = static_cast<uint16_t>(glyph_size);
    if (error) return error;
    exec->pts = TT_GlyphZone{};
    exec->zp0 = exec->pts;
    exec->zp1 = exec->pts;
    exec->zp2 = exec->pts;
    exec->instruction_trap = false;
    return 0;
}
