// Charmap classes over a Type 1 font's glyph names: the two Adobe encodings, an encoding array
// of the font's own, and Unicode through the glyph names. They read a face that begins with
// T1_FaceBaseRec (the Type 1 and the Type 42 face).
#pragma once

#include "core/ghobjs.h"

struct T1_CMap_ClassesRec {
    GH_CMap_Class standard;
    GH_CMap_Class expert;
    GH_CMap_Class custom;
    GH_CMap_Class unicode;
};
typedef const T1_CMap_ClassesRec* T1_CMap_Classes;

extern const GH_CMap_ClassRec t1_cmap_standard_class_rec;
extern const GH_CMap_ClassRec t1_cmap_expert_class_rec;
extern const GH_CMap_ClassRec t1_cmap_custom_class_rec;
extern const GH_CMap_ClassRec t1_cmap_unicode_class_rec;
extern const T1_CMap_ClassesRec t1_cmap_classes;

struct T1_FaceBaseRec;

// Adds the charmaps of a face whose font record is filled: Unicode through the glyph names
// (none when no name maps to Unicode), then the one of its encoding. Nothing without psnames.
GH_Error T1_Add_Charmaps(T1_FaceBaseRec* face, const T1_CMap_ClassesRec* classes) noexcept;
