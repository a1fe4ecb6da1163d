// The SFNT module: its class record and interface.
#pragma once

#include "glyphane.h"

extern "C" GLYPHANE_EXPORT const GH_Module_Class sfnt_module_class;

const void* sfnt_get_interface(GH_Module module, const char* service_id);
