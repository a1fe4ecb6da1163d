// Class records of the built-in modules, in the order of the default module list.
#pragma once

#include "glyphane.h"

extern "C" {
extern const GH_Driver_Class tt_driver_class;
extern const GH_Driver_Class t1_driver_class;
extern const GH_Driver_Class cff_driver_class;
extern const GH_Driver_Class t1cid_driver_class;
extern const GH_Driver_Class pfr_driver_class;
extern const GH_Driver_Class t42_driver_class;
extern const GH_Driver_Class winfnt_driver_class;
extern const GH_Driver_Class pcf_driver_class;
extern const GH_Driver_Class bdf_driver_class;
extern const GH_Module_Class sfnt_module_class;
extern const GH_Module_Class autofit_module_class;
extern const GH_Module_Class pshinter_module_class;
extern const GH_Module_Class psaux_module_class;
extern const GH_Module_Class psnames_module_class;
}
