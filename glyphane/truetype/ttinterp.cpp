// The bytecode interpreter: execution context, code ranges, control flow and the run loop.
#include <array>
#include <cstring>

#include "truetype/ttinterp.h"

// Runs font bytecode. TT_RunIns fetches an opcode, takes its length, stack effect and function
// from kOpcodes, checks them against the code and stack, calls the function, then commits the new
// top and moves IP. The context comes from TT_New_Context and needs TT_Load_Context to bring in a
// size's tables first. Control flow works through shared fields: a jump or call sets IP and clears
// step_ins, while IF, ELSE and definitions advance with SkipCode and let the loop step past the
// last instruction. FDEF and IDEF record where a body lies; calls enter it through a frame, which
// ENDF repeats or removes.
const TT_GraphicsState tt_default_graphics_state = {
    0, 0, 0, {0x4000, 0}, {0x4000, 0}, {0x4000, 0}, 1, 64, 1, true, 68,
    0, 0, 9, 3,           0,           false,       0, 1,  1, 1,
};

// Grows a buffer and never shrinks it; sizes count items, not bytes. *size changes only after
// success, so a failed call does not claim room that was never obtained.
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
    // A driver has a single context, and later calls return the same one. Its stack, call stack
    // and loaded tables are therefore shared by the driver's faces.
    if (driver->context) return driver->context;
    GH_Memory memory = driver->root.root.memory;
    GH_Error error = 0;
    auto* exec =
        static_cast<TT_ExecContext>(gh_mem_alloc(memory, sizeof(TT_ExecContextRec), &error));
    if (error) return nullptr;
    exec->memory = memory;
    exec->func_round = Round_To_Grid;  // the default round_state's
    exec->call_size = 32;
    exec->call_stack = gh_new_array<TT_CallRec>(memory, 32, &error);
    if (error) {
        gh_mem_free(memory, exec);
        return nullptr;
    }
    // Stored only once the context is complete, so a failed call leaves the driver without one and
    // the next call starts over.
    driver->context = exec;
    return exec;
}

GH_Error TT_Done_Context(TT_ExecContext exec) {
    // Read out first, because the handle lives in the record that is freed last.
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

// Prepares the context for one face and size. Definitions, control values and storage are taken
// over as pointers, so writes to them reach the size's own arrays. Their counts, the graphics
// state and the code ranges are copies: a definition added during a run raises num_fdefs in the
// context only, until someone copies it back.
GH_Error TT_Load_Context(TT_ExecContext exec, TT_Face face, TT_Size size) {
    exec->face = face;
    exec->size = size;
    // Without a size, these fields keep whatever the context held before.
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
    // Update_Max works on a uint32_t size and a void pointer, so the fields pass through locals of
    // those types.
    uint32_t stack_size = static_cast<uint32_t>(exec->stack_size);
    void* stack = exec->stack;
    // The stack gets 32 slots more than the font declares, and a larger one from an earlier face
    // is kept.
    GH_Error error = Update_Max(exec->memory, &stack_size, sizeof(int32_t), &stack,
                                uint32_t{maxp.maxStackElements} + 32);
    // Written back before the error test, so that the context holds what Update_Max left in either
    // case.
    exec->stack = static_cast<int32_t*>(stack);
    exec->stack_size = static_cast<int32_t>(stack_size);
    if (error) return error;
    uint32_t glyph_size = exec->glyph_size;
    void* ins = exec->glyph_ins;
    error = Update_Max(exec->memory, &glyph_size, 1, &ins, maxp.maxSizeOfInstructions);
    exec->glyph_ins = static_cast<uint8_t*>(ins);
    exec->glyph_size = static_cast<uint16_t>(glyph_size);
    if (error) return error;
    // The glyph zone and the zone pointers start empty. Whoever runs a glyph program has to fill
    // pts and set the zone pointers after this call, or no point number will pass a range check.
    exec->pts = TT_GlyphZone{};
    exec->zp0 = exec->pts;
    exec->zp1 = exec->pts;
    exec->zp2 = exec->pts;
    exec->instruction_trap = false;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Opcode table

namespace {

// Control flow and definitions, below.
void Ins_IF(TT_ExecContext exc, int32_t* args);
void Ins_ELSE(TT_ExecContext exc, int32_t* args);
void Ins_JMPR(TT_ExecContext exc, int32_t* args);
void Ins_JROT(TT_ExecContext exc, int32_t* args);
void Ins_JROF(TT_ExecContext exc, int32_t* args);
void Ins_FDEF(TT_ExecContext exc, int32_t* args);
void Ins_IDEF(TT_ExecContext exc, int32_t* args);
void Ins_CALL(TT_ExecContext exc, int32_t* args);
void Ins_LOOPCALL(TT_ExecContext exc, int32_t* args);
void Ins_ENDF(TT_ExecContext exc, int32_t* args);
void Ins_DEBUG(TT_ExecContext exc, int32_t* args);
void Ins_UNKNOWN(TT_ExecContext exc, int32_t* args);

// Everything the run loop needs of an opcode, in one record: its length in bytes (-1 and -2
// mark NPUSHB and NPUSHW: 2 + n and 2 + 2n), its fixed stack effect and its instruction.
struct OpcodeEntry {
    // A signed byte is enough: the longest fixed length is 17, the opcode and eight words of the
    // last PUSHW.
    int8_t length;
    uint8_t pops, pushes;
    TT_Instruction run;
};

// Builds the table at compile time. Each opcode starts as a one-byte Ins_UNKNOWN, so those without
// an entry below end up looking for an instruction definition.
constexpr std::array<OpcodeEntry, 256> make_opcodes() {
    std::array<OpcodeEntry, 256> t{};
    for (auto& e : t) e = {1, 0, 0, Ins_UNKNOWN};
    // Overwrites the whole record and sets the length to 1, so any other length must be assigned
    // after the call, as is done for the push instructions.
    auto set = [&t](int first, int last, uint8_t pops, uint8_t pushes, TT_Instruction run) {
        for (int op = first; op <= last; ++op) t[op] = {1, pops, pushes, run};
    };
    set(0x00, 0x01, 0, 0, Ins_SVTCA);
    set(0x02, 0x03, 0, 0, Ins_SPVTCA);
    set(0x04, 0x05, 0, 0, Ins_SFVTCA);
    set(0x06, 0x07, 2, 0, Ins_SPVTL);
    set(0x08, 0x09, 2, 0, Ins_SFVTL);
    set(0x0A, 0x0A, 2, 0, Ins_SPVFS);
    set(0x0B, 0x0B, 2, 0, Ins_SFVFS);
    set(0x0C, 0x0C, 0, 2, Ins_GPV);
    set(0x0D, 0x0D, 0, 2, Ins_GFV);
    set(0x0E, 0x0E, 0, 0, Ins_SFVTPV);
    set(0x10, 0x10, 1, 0, Ins_SRP0);
    set(0x11, 0x11, 1, 0, Ins_SRP1);
    set(0x12, 0x12, 1, 0, Ins_SRP2);
    set(0x13, 0x13, 1, 0, Ins_SZP0);
    set(0x14, 0x14, 1, 0, Ins_SZP1);
    set(0x15, 0x15, 1, 0, Ins_SZP2);
    set(0x16, 0x16, 1, 0, Ins_SZPS);
    set(0x17, 0x17, 1, 0, Ins_SLOOP);
    set(0x18, 0x18, 0, 0, Ins_RTG);
    set(0x19, 0x19, 0, 0, Ins_RTHG);
    set(0x1A, 0x1A, 1, 0, Ins_SMD);
    set(0x1B, 0x1B, 0, 0, Ins_ELSE);
    set(0x1C, 0x1C, 1, 0, Ins_JMPR);
    set(0x1D, 0x1D, 1, 0, Ins_SCVTCI);
    set(0x1E, 0x1E, 1, 0, Ins_SSWCI);
    set(0x1F, 0x1F, 1, 0, Ins_SSW);
    set(0x20, 0x20, 1, 2, Ins_DUP);
    set(0x21, 0x21, 1, 0, Ins_NOP);  // POP
    set(0x22, 0x22, 0, 0, Ins_CLEAR);
    set(0x23, 0x23, 2, 2, Ins_SWAP);
    set(0x24, 0x24, 0, 1, Ins_DEPTH);
    set(0x25, 0x25, 1, 1, Ins_CINDEX);
    set(0x26, 0x26, 1, 0, Ins_MINDEX);
    set(0x2A, 0x2A, 2, 0, Ins_LOOPCALL);
    set(0x2B, 0x2B, 1, 0, Ins_CALL);
    set(0x2C, 0x2C, 1, 0, Ins_FDEF);
    set(0x2D, 0x2D, 0, 0, Ins_ENDF);
    set(0x3D, 0x3D, 0, 0, Ins_RTDG);
    set(0x40, 0x40, 0, 0, Ins_NPUSHB);
    set(0x41, 0x41, 0, 0, Ins_NPUSHW);
    set(0x42, 0x42, 2, 0, Ins_WS);
    set(0x43, 0x43, 1, 1, Ins_RS);
    set(0x44, 0x44, 2, 0, Ins_WCVTP);
    set(0x45, 0x45, 1, 1, Ins_RCVT);
    set(0x4B, 0x4C, 0, 1, Ins_MPPEM);  // MPPEM, MPS
    set(0x4D, 0x4D, 0, 0, Ins_FLIPON);
    set(0x4E, 0x4E, 0, 0, Ins_FLIPOFF);
    set(0x4F, 0x4F, 1, 0, Ins_DEBUG);
    set(0x50, 0x50, 2, 1, Ins_LT);
    set(0x51, 0x51, 2, 1, Ins_LTEQ);
    set(0x52, 0x52, 2, 1, Ins_GT);
    set(0x53, 0x53, 2, 1, Ins_GTEQ);
    set(0x54, 0x54, 2, 1, Ins_EQ);
    set(0x55, 0x55, 2, 1, Ins_NEQ);
    set(0x56, 0x56, 1, 1, Ins_ODD);
    set(0x57, 0x57, 1, 1, Ins_EVEN);
    set(0x58, 0x58, 1, 0, Ins_IF);
    set(0x59, 0x59, 0, 0, Ins_NOP);  // EIF
    set(0x5A, 0x5A, 2, 1, Ins_AND);
    set(0x5B, 0x5B, 2, 1, Ins_OR);
    set(0x5C, 0x5C, 1, 1, Ins_NOT);
    set(0x5E, 0x5E, 1, 0, Ins_SDB);
    set(0x5F, 0x5F, 1, 0, Ins_SDS);
    set(0x60, 0x60, 2, 1, Ins_ADD);
    set(0x61, 0x61, 2, 1, Ins_SUB);
    set(0x62, 0x62, 2, 1, Ins_DIV);
    set(0x63, 0x63, 2, 1, Ins_MUL);
    set(0x64, 0x64, 1, 1, Ins_ABS);
    set(0x65, 0x65, 1, 1, Ins_NEG);
    set(0x66, 0x66, 1, 1, Ins_FLOOR);
    set(0x67, 0x67, 1, 1, Ins_CEILING);
    set(0x68, 0x6B, 1, 1, Ins_ROUND);
    set(0x6C, 0x6F, 1, 1, Ins_NROUND);
    set(0x70, 0x70, 2, 0, Ins_WCVTF);
    set(0x76, 0x76, 1, 0, Ins_SROUND);
    set(0x77, 0x77, 1, 0, Ins_S45ROUND);
    set(0x78, 0x78, 2, 0, Ins_JROT);
    set(0x79, 0x79, 2, 0, Ins_JROF);
    set(0x7A, 0x7A, 0, 0, Ins_ROFF);
    set(0x7C, 0x7C, 0, 0, Ins_RUTG);
    set(0x7D, 0x7D, 0, 0, Ins_RDTG);
    set(0x7E, 0x7F, 1, 0, Ins_NOP);  // SANGW, AA
    set(0x85, 0x85, 1, 0, Ins_SCANCTRL);
    set(0x86, 0x87, 2, 0, Ins_SDPVTL);
    set(0x88, 0x88, 1, 1, Ins_GETINFO);
    set(0x89, 0x89, 1, 0, Ins_IDEF);
    set(0x8A, 0x8A, 3, 3, Ins_ROLL);
    set(0x8B, 0x8B, 2, 1, Ins_MAX);
    set(0x8C, 0x8C, 2, 1, Ins_MIN);
    set(0x8D, 0x8D, 1, 0, Ins_SCANTYPE);
    set(0x8E, 0x8E, 2, 0, Ins_INSTCTRL);
    t[0x40].length = -1;
    t[0x41].length = -2;
    for (int k = 0; k < 8; ++k) {
        set(0xB0 + k, 0xB0 + k, 0, static_cast<uint8_t>(k + 1), Ins_PUSHB);
        set(0xB8 + k, 0xB8 + k, 0, static_cast<uint8_t>(k + 1), Ins_PUSHW);
        // The opcode and k + 1 bytes: 0xB2 has k = 2, pushes 3 values and is 4 bytes long.
        t[0xB0 + k].length = static_cast<int8_t>(2 + k);
        // The opcode and k + 1 words: 0xB9 has k = 1, pushes 2 values and is 5 bytes long.
        t[0xB8 + k].length = static_cast<int8_t>(3 + 2 * k);
    }
    // Points: the loop instructions (and DELTA's pairs) pop their points themselves.
    set(0x0F, 0x0F, 5, 0, Ins_ISECT);
    set(0x27, 0x27, 2, 0, Ins_ALIGNPTS);
    set(0x29, 0x29, 1, 0, Ins_UTP);
    set(0x2E, 0x2F, 1, 0, Ins_MDAP);
    set(0x30, 0x31, 0, 0, Ins_IUP);
    set(0x32, 0x33, 0, 0, Ins_SHP);
    set(0x34, 0x35, 1, 0, Ins_SHC);
    set(0x36, 0x37, 1, 0, Ins_SHZ);
    set(0x38, 0x38, 1, 0, Ins_SHPIX);
    set(0x39, 0x39, 0, 0, Ins_IP);
    set(0x3A, 0x3B, 2, 0, Ins_MSIRP);
    set(0x3C, 0x3C, 0, 0, Ins_ALIGNRP);
    set(0x3E, 0x3F, 2, 0, Ins_MIAP);
    set(0x46, 0x47, 1, 1, Ins_GC);
    set(0x48, 0x48, 2, 0, Ins_SCFS);
    set(0x49, 0x4A, 2, 1, Ins_MD);
    set(0x5D, 0x5D, 1, 0, Ins_DELTAP);
    set(0x71, 0x72, 1, 0, Ins_DELTAP);
    set(0x73, 0x75, 1, 0, Ins_DELTAC);
    set(0x80, 0x80, 0, 0, Ins_FLIPPT);
    set(0x81, 0x82, 2, 0, Ins_FLIPRG);
    set(0xC0, 0xDF, 1, 0, Ins_MDRP);
    set(0xE0, 0xFF, 2, 0, Ins_MIRP);
    return t;
}
constexpr std::array<OpcodeEntry, 256> kOpcodes = make_opcodes();

// ---------------------------------------------------------------------------------------------
// Code ranges

// Length of the instruction at IP, 0 when it does not fit in the code.
inline uint32_t instruction_length(const TT_ExecContext exc, uint8_t opcode) {
    int32_t len = kOpcodes[opcode].length;
    if (len < 0) {
        // The count byte has to lie within the code before it may be read.
        if (uint64_t{exc->IP} + 1 >= exc->code_size) return 0;
        // The negative mark is minus the size of one item. With a count of 5, NPUSHB gives 2 + 5 =
        // 7 and NPUSHW gives 2 + 10 = 12.
        len = 2 - len * exc->code[exc->IP + 1];
    }
    // Added at 64 bits, so the sum cannot wrap and pass the test by mistake.
    if (uint64_t{exc->IP} + static_cast<uint32_t>(len) > exc->code_size) return 0;
    return static_cast<uint32_t>(len);
}

}  // namespace

// Switches execution to another code range. It returns true on failure, with the error set and the
// current position untouched, since every test comes before the first assignment.
bool Ins_Goto_CodeRange(TT_ExecContext exc, int32_t range, uint32_t offset) {
    if (range < 1 || range > 3) {
        exc->error = GH_Err_Bad_Argument;
        return true;
    }
    // Ranges are numbered from 1, the table from 0.
    const TT_CodeRange& r = exc->code_range_table[range - 1];
    if (!r.base) {
        exc->error = GH_Err_Invalid_CodeRange;
        return true;
    }
    // An offset equal to the size is a return just past the end.
    if (offset > r.size) {
        exc->error = GH_Err_Code_Overflow;
        return true;
    }
    // These four fields describe one position and must change together, because the loop checks IP
    // against code_size and reads through code.
    exc->code = r.base;
    exc->code_size = r.size;
    exc->IP = offset;
    exc->cur_range = range;
    return false;
}

// Steps to the next instruction without running it; true means the code ended or the instruction
// does not fit. Going by whole instruction lengths keeps pushed data bytes from being taken for
// opcodes. It also updates exc->length, which lets the run loop step correctly past wherever the
// skipping stopped.
bool SkipCode(TT_ExecContext exc) {
    exc->IP += static_cast<uint32_t>(exc->length);
    if (exc->IP < exc->code_size) {
        exc->opcode = exc->code[exc->IP];
        const uint32_t len = instruction_length(exc, exc->opcode);
        if (len != 0) {
            exc->length = static_cast<int32_t>(len);
            return false;
        }
    }
    exc->error = GH_Err_Code_Overflow;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Control flow and definitions

namespace {

constexpr uint8_t kIF = 0x58, kELSE = 0x1B, kEIF = 0x59, kFDEF = 0x2C, kENDF = 0x2D, kIDEF = 0x89;

void Ins_IF(TT_ExecContext exc, int32_t* args) {
    // A true condition simply runs on. If an ELSE is then reached, the true part is over and
    // Ins_ELSE skips the rest.
    if (args[0] != 0) return;
    // Skip to the ELSE or EIF of this level; the run loop then steps past it.
    int32_t level = 1;
    for (;;) {
        if (SkipCode(exc)) return;
        // An inner IF hides its own ELSE and EIF. For a false IF followed by IF, ELSE, EIF, ELSE,
        // the level goes to 2, the first ELSE is ignored, EIF brings it back to 1, and the second
        // ELSE ends the skip.
        if (exc->opcode == kIF) {
            ++level;
        } else if (exc->opcode == kELSE) {
            if (level == 1) return;
        } else if (exc->opcode == kEIF) {
            if (--level == 0) return;
        }
    }
}

void Ins_ELSE(TT_ExecContext exc, int32_t*) {
    // Another ELSE is of no interest here, so only IF and EIF are counted until the matching EIF
    // brings the level to zero.
    int32_t level = 1;
    while (level != 0) {
        if (SkipCode(exc)) return;
        if (exc->opcode == kIF)
            ++level;
        else if (exc->opcode == kEIF)
            --level;
    }
}

// JMPR, JROT and JROF: the target is computed and checked at 64 bits; a target past the end of
// the range ends the run there.
void jump(TT_ExecContext exc, int32_t offset) {
    // With offset 0 the jump lands on itself, and with nothing left on the stack it could only
    // repeat, as missing arguments read as zeros.
    if (offset == 0 && exc->args == 0) {
        exc->error = GH_Err_Bad_Argument;
        return;
    }
    // The offset counts from the jump's own opcode, not from the instruction after it.
    const int64_t target = int64_t{exc->IP} + offset;
    // Inside a call the target may reach the body's ENDF but not pass it, as the frame would
    // otherwise be left without a return. Backward jumps have no counter of their own; the
    // instruction cap bounds such loops.
    if (target < 0 ||
        (exc->call_top > 0 && target > int64_t{exc->call_stack[exc->call_top - 1].cur_end})) {
        exc->error = GH_Err_Bad_Argument;
        return;
    }
    exc->IP = target > int64_t{exc->code_size} ? exc->code_size : static_cast<uint32_t>(target);
    // IP is already final, so the run loop must not add the instruction's length to it.
    exc->step_ins = false;
}

void Ins_JMPR(TT_ExecContext exc, int32_t* args) {
    jump(exc, args[0]);
}

void Ins_JROT(TT_ExecContext exc, int32_t* args) {
    // The offset lies below the condition on the stack: args[0] is the offset, args[1] the
    // condition.
    if (args[1] != 0) jump(exc, args[0]);
}

void Ins_JROF(TT_ExecContext exc, int32_t* args) {
    if (args[1] == 0) jump(exc, args[0]);
}

// Skips a definition's body; its ENDF's offset is stored as the record's end.
void skip_definition(TT_ExecContext exc, TT_DefRecord* rec) {
    // When SkipCode fails it has set the error, so a body without an ENDF ends the run. On success
    // IP rests on the ENDF and the run loop continues just after it.
    while (!SkipCode(exc)) {
        switch (exc->opcode) {
            case kFDEF:
            case kIDEF:
                exc->error = GH_Err_Nested_DEFS;
                return;
            case kENDF:
                rec->end = exc->IP;
                return;
            default:
                break;
        }
    }
}

// Returns the first match, or null when no record has the number.
TT_DefRecord* find_definition(TT_DefRecord* defs, uint32_t count, uint32_t opc) {
    for (uint32_t i = 0; i < count; ++i)
        if (defs[i].opc == opc) return &defs[i];
    return nullptr;
}

// FDEF and IDEF: the record of definition n (the existing one, else a new one) takes the body
// that follows, which is skipped. Numbers are unique among the records, so the dense case
// (record n defines n) needs no search.
void define(TT_ExecContext exc, uint32_t n, uint32_t highest_allowed, GH_Error error,
            TT_DefRecord* defs, uint32_t* count, uint32_t capacity, uint32_t* highest) {
    // A negative number from the stack is huge once unsigned, so this test rejects it too.
    if (n > highest_allowed) {
        exc->error = error;
        return;
    }
    TT_DefRecord* rec =
        (n < *count && defs[n].opc == n) ? &defs[n] : find_definition(defs, *count, n);
    if (!rec) {
        // Only a new number needs a free record; redefining an existing one works even when the
        // table is full.
        if (*count >= capacity) {
            exc->error = error;
            return;
        }
        rec = &defs[(*count)++];
    }
    rec->range = exc->cur_range;
    rec->opc = n;
    // FDEF and IDEF are one byte long, so the body begins at the next byte.
    rec->start = exc->IP + 1;
    rec->active = true;
    // find_function relies on this maximum to reject numbers early and to recognize a table
    // without gaps.
    if (n > *highest) *highest = n;
    skip_definition(exc, rec);
}

void Ins_FDEF(TT_ExecContext exc, int32_t* args) {
    define(exc, static_cast<uint32_t>(args[0]), 0xFFFF, GH_Err_Too_Many_Function_Defs, exc->fdefs,
           &exc->num_fdefs, exc->max_fdefs, &exc->max_func);
}

void Ins_IDEF(TT_ExecContext exc, int32_t* args) {
    // The limit is 0xFF because the number is an opcode, which is a single byte.
    define(exc, static_cast<uint32_t>(args[0]), 0xFF, GH_Err_Too_Many_Instruction_Defs, exc->idefs,
           &exc->num_idefs, exc->max_idefs, &exc->max_ins);
}

// Pushes a call frame and enters the definition's body.
void enter(TT_ExecContext exc, const TT_DefRecord* def, int32_t count) {
    // Checked before the frame is written, since call_size is the fixed number of frames allocated
    // with the context.
    if (exc->call_top >= exc->call_size) {
        exc->error = GH_Err_Stack_Overflow;
        return;
    }
    TT_CallRec* frame = &exc->call_stack[exc->call_top++];
    frame->caller_range = exc->cur_range;
    // The calling instruction is one byte long, also when it is an undefined opcode, so this is
    // the return address.
    frame->caller_ip = exc->IP + 1;
    frame->cur_count = count;
    frame->cur_restart = def->start;
    frame->cur_end = def->end;
    // The body may lie in another range than the caller, such as a function defined by the font
    // program and called from a glyph; that is why the frame stores the caller's range as well.
    if (Ins_Goto_CodeRange(exc, def->range, def->start)) return;
    exc->step_ins = false;
}

// The active function n, or null (0x86). n is compared unsigned: a negative number is never
// an index.
const TT_DefRecord* find_function(TT_ExecContext exc, uint32_t n) {
    const TT_DefRecord* def = nullptr;
    if (n <= exc->max_func) {
        // Numbers are unique, so if there are as many records as the highest number plus one,
        // there are no gaps and n is a valid index. The records may still be out of order, hence
        // the test of opc and the search as fallback.
        if (exc->max_func + 1 == exc->num_fdefs && exc->fdefs[n].opc == n)
            def = &exc->fdefs[n];
        else
            def = find_definition(exc->fdefs, exc->num_fdefs, n);
    }
    if (!def || !def->active) {
        exc->error = GH_Err_Invalid_Reference;
        return nullptr;
    }
    return def;
}

void Ins_CALL(TT_ExecContext exc, int32_t* args) {
    const TT_DefRecord* def = find_function(exc, static_cast<uint32_t>(args[0]));
    if (def) enter(exc, def, 1);
}

void Ins_LOOPCALL(TT_ExecContext exc, int32_t* args) {
    const TT_DefRecord* def = find_function(exc, static_cast<uint32_t>(args[1]));
    if (!def) return;
    // Tested ahead of the count, so a full call stack is an error even when the loop would run
    // zero times. An undefined function is likewise reported for any count.
    if (exc->call_top >= exc->call_size) {
        exc->error = GH_Err_Stack_Overflow;
        return;
    }
    // A zero or negative count is no error: the call is skipped and the run goes on after it.
    if (args[0] < 1) return;
    enter(exc, def, args[0]);
}

void Ins_ENDF(TT_ExecContext exc, int32_t*) {
    // An ENDF met while running with no open call has nothing to return to.
    if (exc->call_top <= 0) {
        exc->error = GH_Err_ENDF_In_Exec_Stream;
        return;
    }
    TT_CallRec* frame = &exc->call_stack[exc->call_top - 1];
    exc->step_ins = false;
    // The body has run once by the time ENDF is reached. For a LOOPCALL of 3 the count goes to 2
    // and 1, restarting each time, then to 0 and returns: three runs. A plain CALL starts at 1 and
    // returns at once.
    if (--frame->cur_count > 0) {
        exc->IP = frame->cur_restart;
        return;
    }
    --exc->call_top;
    // The frame is still readable, as removing it only lowers call_top. If the call was the last
    // instruction of its range, the return offset equals the range's size, and the run loop then
    // ends there.
    Ins_Goto_CodeRange(exc, frame->caller_range, frame->caller_ip);
}

void Ins_DEBUG(TT_ExecContext exc, int32_t*) {
    exc->error = GH_Err_Debug_OpCode;
}

// An undefined opcode runs its instruction definition, if the font gave one.
void Ins_UNKNOWN(TT_ExecContext exc, int32_t*) {
    // The table gives undefined opcodes no pops or pushes, so the body finds the stack just as the
    // program left it and takes its own arguments.
    for (uint32_t i = 0; i < exc->num_idefs; ++i) {
        const TT_DefRecord* def = &exc->idefs[i];
        if (def->active && def->opc == exc->opcode) {
            enter(exc, def, 1);
            return;
        }
    }
    exc->error = GH_Err_Invalid_Opcode;
}

// Bounds programs that loop without end. The run stops after the instruction that exceeds this
// number, and skipped instructions do not count.
constexpr uint32_t kMaxInstructions = 1000000;

// Any error but the instruction cap: the function tables may be damaged, so the size's
// control-value program must run again before the next hinted load.
GH_Error error_exit(TT_ExecContext exc) {
    if (!exc->instruction_trap && exc->size) exc->size->cvt_ready = false;
    return exc->error;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Run loop

extern "C" GH_Error TT_RunIns(TT_ExecContext exc) noexcept {
    if (!exc) return GH_Err_Invalid_Argument;
    exc->tt_metrics.ratio = 0;
    // What these calls set up depends on the metrics, vectors and round state, which may have been
    // replaced since the last run, so it is computed again before the first instruction.
    Compute_CVT_Funcs(exc);
    Compute_Funcs(exc);
    Compute_Round(exc, exc->GS.round_state);

    // A range entered at its end runs nothing.
    if (exc->IP >= exc->code_size) {
        if (exc->call_top <= 0) return 0;
        exc->error = GH_Err_Code_Overflow;
        return error_exit(exc);
    }
    uint32_t count = 0;
    for (;;) {
        const uint8_t opcode = exc->code[exc->IP];
        exc->opcode = opcode;
        // Checked before the instruction runs, so the functions can read their inline operands
        // without testing the end of the code themselves.
        const uint32_t length = instruction_length(exc, opcode);
        if (length == 0) {
            exc->error = GH_Err_Code_Overflow;
            return error_exit(exc);
        }
        exc->length = static_cast<int32_t>(length);

        const OpcodeEntry& op = kOpcodes[opcode];
        // Index of the lowest popped slot, and the place where results go. exc->top keeps its old
        // value until the instruction has succeeded.
        exc->args = exc->top - op.pops;
        if (exc->args < 0) {
            // Missing arguments read as zeros.
            if (exc->pedantic_hinting) {
                exc->error = GH_Err_Too_Few_Arguments;
                return error_exit(exc);
            }
            if (op.pops > exc->stack_size) {
                exc->error = GH_Err_Stack_Overflow;
                return error_exit(exc);
            }
            // All popped slots are cleared, including those that held values. With one value on
            // the stack and SWAP taking two, args would be -1; slots 0 and 1 become 0 and args
            // becomes 0.
            for (int i = 0; i < op.pops; ++i) exc->stack[i] = 0;
            exc->args = 0;
        }
        // Set before the call, so that instructions with a variable stack effect can adjust it.
        exc->new_top = exc->args + op.pushes;
        if (exc->new_top > exc->stack_size) {
            exc->error = GH_Err_Stack_Overflow;
            return error_exit(exc);
        }

        // Stepping is the default; jumps, calls and ENDF clear the flag when they have set IP
        // themselves.
        exc->step_ins = true;
        exc->error = 0;
        op.run(exc, exc->stack + exc->args);
        if (exc->error) return error_exit(exc);

        exc->top = exc->new_top;
        // Uses exc->length, not the local length, because SkipCode may have moved IP to another
        // instruction with a length of its own.
        if (exc->step_ins) exc->IP += static_cast<uint32_t>(exc->length);
        // Returns without error_exit, so the size's cvt_ready stays as it is.
        if (++count > kMaxInstructions) return GH_Err_Execution_Too_Long;

        if (exc->IP >= exc->code_size) {
            // Reaching the end is the normal finish of a program, but within a call it means that
            // a body ran out without its ENDF.
            if (exc->call_top <= 0) return 0;
            exc->error = GH_Err_Code_Overflow;
            return error_exit(exc);
        }
        // With the trap set, each call runs one instruction and returns, leaving IP and the stack
        // in place for the next call.
        if (exc->instruction_trap) return 0;
    }
}
