// The glyph-name module "psnames" and its functions.
#pragma once

#include "core/ghserv.h"
#include "glyphane.h"

extern "C" GLYPHANE_EXPORT const GH_Module_Class psnames_module_class;

uint32_t ps_unicode_value(const char* glyph_name);
// Must succeed before the two lookups below are used on the table, as they rely on its sorted
// maps.
GH_Error ps_unicodes_init(GH_Memory memory, PS_Unicodes table, uint32_t num_glyphs,
                          PS_GetGlyphNameFunc get_glyph_name, PS_FreeGlyphNameFunc free_glyph_name,
                          void* glyph_data);
uint32_t ps_unicodes_char_index(PS_Unicodes table, uint32_t unicode);
// To walk a table, start with *unicode at 0 and stop when it comes back as 0.
uint32_t ps_unicodes_char_next(PS_Unicodes table, uint32_t* unicode);
const char* ps_get_macintosh_name(uint32_t name_index);
const char* ps_get_standard_strings(uint32_t sid);
