// SFNT charmap objects and the subtable validator.
#pragma once

#include <cstdint>

#include "core/ghobjs.h"

constexpr int TT_CMAP_SEGMENTS_UNSORTED = 1;  // format 4: overlapping, not ascending
constexpr int TT_CMAP_SEGMENTS_OVERLAP = 2;   // format 4: overlapping, starts and ends ascend

struct TT_CMapRec {
    GH_CMapRec cmap;
    const uint8_t* data;  // the subtable, inside the face's 'cmap' frame
    int flags;            // what the validator returned
};
typedef TT_CMapRec* TT_CMap;

struct TT_CMap4Rec {
    TT_CMapRec cmap;
    uint32_t iter_code;  // 0xFFFFFFFF: no iteration
    uint32_t iter_glyph;
    uint32_t num_segments;
    uint32_t iter_segment;
    uint32_t seg_start;
    uint32_t seg_end;
    int32_t seg_delta;
    const uint8_t* seg_glyphs;
};
typedef TT_CMap4Rec* TT_CMap4;

struct TT_CMap12Rec {
    TT_CMapRec cmap;
    bool iter_valid;
    uint32_t iter_code;
    uint32_t iter_glyph;
    uint32_t iter_group;
    uint32_t num_groups;
};
typedef TT_CMap12Rec* TT_CMap12;

struct TT_CMap14Rec {
    TT_CMapRec cmap;
    uint32_t num_selectors;
    uint32_t result_capacity;
    uint32_t* results;
    GH_Memory memory;
};
typedef TT_CMap14Rec* TT_CMap14;

// Validates one subtable (any known format) up to limit at a level; returns the subtable's
// flags and stores 0 or the first failed check's error.
int tt_cmap_validate(const uint8_t* table, const uint8_t* limit, GH_Validation_Level level,
                     uint32_t num_glyphs, GH_Error* error);
