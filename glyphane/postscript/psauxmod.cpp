// The "psaux" module record and its interface: PostScript support routines for the drivers.
#include "postscript/psaux.h"
#include "postscript/t1cmap.h"
#include "postscript/t1decode.h"

extern "C" const PSAux_Interface psaux_interface = {
    &ps_table_funcs, &ps_parser_funcs, &t1_builder_funcs, &t1_decoder_funcs,
    t1_decrypt,      &t1_cmap_classes, &afm_parser_funcs,
};

extern "C" const GH_Module_Class psaux_module_class = {
    0, sizeof(GH_ModuleRec), "psaux", 0x20000, 0x20000, &psaux_interface, nullptr, nullptr, nullptr,
};
