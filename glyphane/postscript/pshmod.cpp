// The "pshinter" module record and its interface: the globals, Type 1 and Type 2 hint records.
#include <cstring>

#include "postscript/pshinter.h"

namespace {

// Sets up one hint recorder and the function tables through which font drivers reach it. The Type
// 1 and Type 2 tables share that recorder, so opening a recording through either one discards what
// the other recorded. The getters hand out pointers into the module record, which are valid only
// as long as the module.
GH_Error ps_hinter_init(GH_Module module) {
    auto* m = reinterpret_cast<PS_Hinter_Module>(module);
    std::memset(&m->ps_hints, 0, sizeof(m->ps_hints));
    m->ps_hints.memory = module->memory;
    m->globals_funcs = {psh_globals_new, psh_globals_set_scale, psh_globals_destroy};
    m->t1_funcs = {&m->ps_hints,     t1_hints_open,    ps_hints_close, t1_hints_stem,
                   ps_hints_t1stem3, ps_hints_t1reset, ps_hints_apply};
    m->t2_funcs = {&m->ps_hints,    t2_hints_open,      ps_hints_close, t2_hints_stems,
                   ps_hints_t2mask, ps_hints_t2counter, ps_hints_apply};
    return 0;
}

void ps_hinter_done(GH_Module module) {
    auto* m = reinterpret_cast<PS_Hinter_Module>(module);
    // The tables drop their pointers to the recorder before its arrays are released.
    m->t1_funcs.hints = nullptr;
    m->t2_funcs.hints = nullptr;
    ps_hints_done(&m->ps_hints);
}

const PSH_Globals_Funcs* pshinter_get_globals_funcs(GH_Module module) {
    return &reinterpret_cast<PS_Hinter_Module>(module)->globals_funcs;
}
const T1_Hints_FuncsRec* pshinter_get_t1_funcs(GH_Module module) {
    return &reinterpret_cast<PS_Hinter_Module>(module)->t1_funcs;
}
const T2_Hints_FuncsRec* pshinter_get_t2_funcs(GH_Module module) {
    return &reinterpret_cast<PS_Hinter_Module>(module)->t2_funcs;
}

}  // namespace

// The order must match the members of PSHinter_Interface, since the initializer is positional.
extern "C" const PSHinter_Interface pshinter_interface = {
    pshinter_get_globals_funcs,
    pshinter_get_t1_funcs,
    pshinter_get_t2_funcs,
};

extern "C" const GH_Module_Class pshinter_module_class = {
    0,       sizeof(PS_Hinter_ModuleRec), "pshinter",     0x10000,
    0x20000, &pshinter_interface,         ps_hinter_init, ps_hinter_done,
    nullptr,
};
