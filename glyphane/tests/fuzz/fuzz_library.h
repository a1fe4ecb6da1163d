// A library on memory of its own holding just the modules a fuzz target exercises; released
// with the object.
#pragma once

#include <initializer_list>

#include "glyphane.h"

struct FuzzLibrary {
    GH_Memory memory = GH_New_Memory();
    GH_Library library = nullptr;

    explicit FuzzLibrary(std::initializer_list<const GH_Module_Class*> modules) {
        if (GH_New_Library(memory, &library) != 0) {
            library = nullptr;
            return;
        }
        for (const GH_Module_Class* m : modules) GH_Add_Module(library, m);
    }
    ~FuzzLibrary() {
        if (library) GH_Done_Library(library);
        GH_Done_Memory(memory);
    }
    FuzzLibrary(const FuzzLibrary&) = delete;
    FuzzLibrary& operator=(const FuzzLibrary&) = delete;
};
