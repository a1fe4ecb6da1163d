// The templates' floors, codebooks, residue layouts and mappings, written by
// tools/bookgen.py into template_books.cpp.
#pragma once

#include <array>

#include "templates.h"

namespace sonaforge {

struct named_book {
    const char* name;
    const vorbis_staticbook* book;
};

// Per floor row, its layout and the books it uses in floor book order.
extern const vorbis_staticbook* const* const _floor_books[11];
extern const floor1_info _floor[11];

// Per integer setting, the mapping and residue templates of each family.
extern const std::array<ve_mapres_template, 11> _mapres_template_44_stereo;
extern const std::array<ve_mapres_template, 11> _mapres_template_44_51;
extern const std::array<ve_mapres_template, 11> _mapres_template_44_uncoupled;
extern const std::array<ve_mapres_template, 3> _mapres_template_16_stereo;
extern const std::array<ve_mapres_template, 3> _mapres_template_16_uncoupled;
extern const std::array<ve_mapres_template, 2> _mapres_template_8_stereo;
extern const std::array<ve_mapres_template, 2> _mapres_template_8_uncoupled;

// Every book by name, for the training tool and the table checks.
extern const named_book book_catalogue[];
extern const int book_catalogue_size;

}  // namespace sonaforge
