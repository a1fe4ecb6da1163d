// Type 1 multiple masters: the blend record filled by the blend keywords, its release, and the
// "multi-masters" calls (axes, instances from design or normalized coordinates, the variation
// description).
#include <cstring>

#include "postscript/t1load.h"

namespace {

// Builds a face's blend record from font keywords and turns axis coordinates into one weight per
// master design. The keyword callbacks can run in different orders, because t1_allocate_blend
// accepts the design and axis counts separately and rejects counts that disagree with earlier
// ones. T1_Set_MM_Design maps design values to normalized ones through the design maps and hands
// them to T1_Set_MM_Blend, which writes the current weights. T1_Get_MM_Var goes the other way,
// from the default weights to default design values. All of them share face->blend, which
// T1_Done_Blend releases.
constexpr uint32_t kMaxDesigns = 16;
constexpr uint32_t kMaxAxis = 4;
constexpr uint32_t kMaxDesignMapPoints = 20;
constexpr GH_Fixed kOne = 0x10000;

// Subtracts through unsigned, since the operands come from the font and a signed overflow would be
// undefined; wrap_add does the same for sums.
inline int32_t wrap_sub(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
// An integer design value as 16.16 (wrapping, as the stored values are the file's).
inline GH_Fixed int_to_fixed(int32_t v) noexcept {
    return static_cast<GH_Fixed>(static_cast<uint32_t>(v) << 16);
}

// The parser of a keyword callback's loader: the loader begins with it.
PS_Parser loader_parser(void* loader) noexcept {
    return static_cast<PS_Parser>(loader);
}

// Narrows the parser to one token's bytes (less the brackets when inner).
void narrow(PS_Parser parser, const T1_TokenRec& token, bool inner) noexcept {
    // With inner, a token such as [200 0] is left as 200 0, ready for reading its numbers one
    // after another; without it the brackets stay, as needed for parsing the token as an array.
    parser->cursor = token.start + (inner ? 1 : 0);
    parser->limit = token.limit - (inner ? 1 : 0);
}

// The parser's bounds around a callback that narrows it to tokens of its value.
struct SavedBounds {
    uint8_t* cursor;
    uint8_t* limit;
};
SavedBounds save_bounds(PS_Parser parser) noexcept {
    return {parser->cursor, parser->limit};
}
void restore_bounds(PS_Parser parser, SavedBounds saved) noexcept {
    parser->cursor = saved.cursor;
    parser->limit = saved.limit;
}

// The elements of the value at the cursor as tokens (at most max stored) and their count:
// GH_Err_Ignore when the value is no array, an error when it holds none or more than max.
GH_Error token_array(PS_Parser parser, T1_TokenRec* tokens, uint32_t max, int32_t* count) noexcept {
    ps_parser_to_token_array(parser, tokens, max, count);
    if (*count < 0) return GH_Err_Ignore;
    if (*count == 0 || static_cast<uint32_t>(*count) > max) return GH_Err_Invalid_File_Format;
    return 0;
}

}  // namespace

// A count of 0 means not yet known, so callbacks can supply designs and axes in either order; a
// count that contradicts an earlier one is an error. After a failure the partly filled record
// stays on the face for T1_Done_Blend to free.
GH_Error t1_allocate_blend(T1_Face face, uint32_t num_designs, uint32_t num_axis) noexcept {
    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    PS_Blend blend = face->blend;
    if (!blend) {
        blend = static_cast<PS_Blend>(gh_mem_alloc(memory, sizeof(PS_BlendRec), &error));
        if (error) return error;
        face->blend = blend;
    }

    if (num_designs > 0) {
        if (blend->num_designs == 0) {
            const auto n = static_cast<ptrdiff_t>(num_designs);
            // Slot 1 owns the block for all designs and slots 2 and up point into it, while slot 0
            // points at the face's own data. Of these slots, only slot 1 may therefore be freed.
            blend->font_infos[1] = gh_new_array<PS_FontInfoRec>(memory, n, &error);
            if (!error) blend->privates[1] = gh_new_array<PS_PrivateRec>(memory, n, &error);
            if (!error) blend->bboxes[1] = gh_new_array<GH_BBox>(memory, n, &error);
            // One block holds both vectors: with 4 designs, the current weights are elements 0 to
            // 3 and the defaults 4 to 7.
            if (!error) blend->weight_vector = gh_new_array<GH_Fixed>(memory, 2 * n, &error);
            if (error) return error;
            blend->default_weight_vector = blend->weight_vector + num_designs;
            blend->font_infos[0] = &face->type1.font_info;
            blend->privates[0] = &face->type1.private_dict;
            blend->bboxes[0] = &face->type1.font_bbox;
            for (uint32_t nn = 2; nn <= num_designs; ++nn) {
                blend->font_infos[nn] = blend->font_infos[nn - 1] + 1;
                blend->privates[nn] = blend->privates[nn - 1] + 1;
                blend->bboxes[nn] = blend->bboxes[nn - 1] + 1;
            }
            // Set only once the arrays exist, because a nonzero count is taken elsewhere as proof
            // of them.
            blend->num_designs = num_designs;
        } else if (blend->num_designs != num_designs) {
            return GH_Err_Invalid_File_Format;
        }
    }

    if (num_axis > 0) {
        if (blend->num_axis != 0 && blend->num_axis != num_axis) return GH_Err_Invalid_File_Format;
        blend->num_axis = num_axis;
    }

    // Needs both counts, so it runs in whichever call supplies the second. The rows share one
    // block: with 4 designs and 2 axes, design_pos[3] starts at element 6.
    if (blend->num_designs && blend->num_axis && !blend->design_pos[0]) {
        const uint32_t n = blend->num_designs;
        const uint32_t axes = blend->num_axis;
        blend->design_pos[0] =
            gh_new_array<GH_Fixed>(memory, static_cast<ptrdiff_t>(n * axes), &error);
        if (error) return error;
        for (uint32_t d = 1; d < n; ++d) blend->design_pos[d] = blend->design_pos[0] + d * axes;
    }
    return 0;
}

// Frees the owning pointers and merely clears the aliases into their blocks: default_weight_vector
// lies in weight_vector, and each blend_points in its design_points.
void T1_Done_Blend(T1_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    PS_Blend blend = face->blend;
    if (!blend) return;
    gh_free_ptr(memory, blend->design_pos[0]);
    for (GH_Fixed*& pos : blend->design_pos) pos = nullptr;
    gh_free_ptr(memory, blend->privates[1]);
    gh_free_ptr(memory, blend->font_infos[1]);
    gh_free_ptr(memory, blend->bboxes[1]);
    // The bound is inclusive because slot 0 is the face's own data and designs use slots 1 to 16.
    for (uint32_t n = 0; n <= kMaxDesigns; ++n) {
        blend->privates[n] = nullptr;
        blend->font_infos[n] = nullptr;
        blend->bboxes[n] = nullptr;
    }
    gh_free_ptr(memory, blend->weight_vector);
    blend->default_weight_vector = nullptr;
    for (uint32_t n = 0; n < kMaxAxis; ++n) {
        gh_free_ptr(memory, blend->axis_names[n]);
        PS_DesignMapRec& map = blend->design_map[n];
        gh_free_ptr(memory, map.design_points);
        map.blend_points = nullptr;
        map.num_points = 0;
    }
    gh_free_ptr(memory, face->blend);
}

void parse_blend_axis_types(GH_Face gface, void* loader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    PS_Parser parser = loader_parser(loader);
    T1_TokenRec tokens[kMaxAxis];
    int32_t num_axis = 0;
    GH_Error error = token_array(parser, tokens, kMaxAxis, &num_axis);
    if (!error) error = t1_allocate_blend(face, 0, static_cast<uint32_t>(num_axis));
    for (int32_t n = 0; !error && n < num_axis; ++n) {
        const uint8_t* name = tokens[n].start;
        // Stores /Weight as Weight, the form T1_Get_MM_Var compares.
        if (name < tokens[n].limit && *name == '/') ++name;
        const ptrdiff_t len = tokens[n].limit - name;
        if (len <= 0) {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        GH_Memory memory = face->root.memory;
        char*& target = face->blend->axis_names[n];
        gh_free_ptr(memory, target);
        // The extra byte is for the terminator, as T1_Get_MM_Var passes the name to strcmp.
        target = static_cast<char*>(gh_mem_alloc(memory, len + 1, &error));
        if (!error) std::memcpy(target, name, static_cast<size_t>(len));
    }
    parser->error = error;
}

// Reads an array of arrays, one inner array of axis positions per design. The first fixes the axis
// count and triggers the allocation; the others must match it, since each row of design_pos has
// that length.
void parse_blend_design_positions(GH_Face gface, void* loader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    PS_Parser parser = loader_parser(loader);
    T1_TokenRec designs[kMaxDesigns];
    int32_t num_designs = 0;
    GH_Error error = token_array(parser, designs, kMaxDesigns, &num_designs);
    const SavedBounds saved = save_bounds(parser);
    int32_t num_axis = 0;
    for (int32_t n = 0; !error && n < num_designs; ++n) {
        T1_TokenRec axes[kMaxAxis];
        int32_t n_axis = 0;
        narrow(parser, designs[n], false);
        ps_parser_to_token_array(parser, axes, kMaxAxis, &n_axis);
        if (n == 0) {
            if (n_axis <= 0 || static_cast<uint32_t>(n_axis) > kMaxAxis) {
                error = GH_Err_Invalid_File_Format;
                break;
            }
            num_axis = n_axis;
            error = t1_allocate_blend(face, static_cast<uint32_t>(num_designs),
                                      static_cast<uint32_t>(num_axis));
            if (error) break;
        } else if (n_axis != num_axis) {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        for (int32_t axis = 0; axis < num_axis; ++axis) {
            narrow(parser, axes[axis], false);
            face->blend->design_pos[n][axis] = ps_parser_to_fixed(parser, 0);
        }
    }
    // The breaks above leave the loop, not the function, so the parser's bounds are restored on
    // failure too.
    restore_bounds(parser, saved);
    parser->error = error;
}

// Turns each axis's list of points into two parallel arrays: [[200 0][900 1]] gives design_points
// 200 and 900, and blend_points 0 and 0x10000.
void parse_blend_design_map(GH_Face gface, void* loader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    PS_Parser parser = loader_parser(loader);
    GH_Memory memory = face->root.memory;
    T1_TokenRec axes[kMaxAxis];
    int32_t num_axis = 0;
    GH_Error error = token_array(parser, axes, kMaxAxis, &num_axis);
    const SavedBounds saved = save_bounds(parser);
    if (!error) error = t1_allocate_blend(face, 0, static_cast<uint32_t>(num_axis));
    for (int32_t n = 0; !error && n < num_axis; ++n) {
        T1_TokenRec points[kMaxDesignMapPoints];
        int32_t num_points = 0;
        narrow(parser, axes[n], false);
        ps_parser_to_token_array(parser, points, kMaxDesignMapPoints, &num_points);
        if (num_points <= 0 || static_cast<uint32_t>(num_points) > kMaxDesignMapPoints) {
            error = GH_Err_Invalid_File_Format;
            break;
        }
        PS_DesignMapRec& map = face->blend->design_map[n];
        gh_free_ptr(memory, map.design_points);
        // Emptied before the allocation, so a failure leaves a map with no points instead of a
        // count for freed storage.
        map.blend_points = nullptr;
        map.num_points = 0;
        map.design_points = gh_new_array<int32_t>(memory, 2 * num_points, &error);
        if (error) break;
        map.blend_points = map.design_points + num_points;
        map.num_points = static_cast<uint8_t>(num_points);
        for (int32_t p = 0; p < num_points; ++p) {
            narrow(parser, points[p], true);
            map.design_points[p] = ps_parser_to_int(parser);
            map.blend_points[p] = ps_parser_to_fixed(parser, 0);
        }
    }
    restore_bounds(parser, saved);
    parser->error = error;
}

// Sets the current and the default weights alike; T1_Set_MM_Blend later changes only the current
// ones.
void parse_weight_vector(GH_Face gface, void* loader) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    PS_Parser parser = loader_parser(loader);
    T1_TokenRec designs[kMaxDesigns];
    int32_t num_designs = 0;
    GH_Error error = token_array(parser, designs, kMaxDesigns, &num_designs);
    const SavedBounds saved = save_bounds(parser);
    if (!error) {
        PS_Blend blend = face->blend;
        // A blend without designs exists when only an axis keyword has been read; passing 0 axes
        // leaves a known axis count as it is.
        if (!blend || blend->num_designs == 0)
            error = t1_allocate_blend(face, static_cast<uint32_t>(num_designs), 0);
        else if (blend->num_designs != static_cast<uint32_t>(num_designs))
            error = GH_Err_Invalid_File_Format;
    }
    for (int32_t n = 0; !error && n < num_designs; ++n) {
        narrow(parser, designs[n], false);
        const GH_Fixed w = ps_parser_to_fixed(parser, 0);
        face->blend->weight_vector[n] = w;
        face->blend->default_weight_vector[n] = w;
    }
    restore_bounds(parser, saved);
    parser->error = error;
}

// ---------------------------------------------------------------------------------------------
// The "multi-masters" service

GH_Error T1_Get_Multi_Master(GH_Face gface, GH_Multi_Master* master) noexcept {
    PS_Blend blend = reinterpret_cast<T1_Face>(gface)->blend;
    if (!blend) return GH_Err_Invalid_Argument;
    master->num_axis = blend->num_axis;
    master->num_designs = blend->num_designs;
    for (uint32_t n = 0; n < blend->num_axis; ++n) {
        const PS_DesignMapRec& map = blend->design_map[n];
        // The name is the blend's own string, not a copy, so it lasts only as long as the blend
        // keeps it.
        master->axis[n].name = blend->axis_names[n];
        // The range runs from the first point to the last, so points must be in ascending design
        // order, as the scan in T1_Set_MM_Design also assumes. Each axis needs at least one point.
        master->axis[n].minimum = map.design_points[0];
        master->axis[n].maximum = map.design_points[map.num_points - 1];
    }
    return 0;
}

// Each weight is a product over the axes: bit m of the design index n selects the coordinate of
// axis m when set and its complement when clear. Coordinates 0.25 and 0.5 give designs 0 to 3 the
// weights 0.375, 0.125, 0.375 and 0.125, which add up to 1.
GH_Error T1_Set_MM_Blend(GH_Face gface, uint32_t num_coords, GH_Fixed* coords) noexcept {
    PS_Blend blend = reinterpret_cast<T1_Face>(gface)->blend;
    if (!blend || num_coords != blend->num_axis) return GH_Err_Invalid_Argument;
    for (uint32_t n = 0; n < blend->num_designs; ++n) {
        GH_Fixed result = kOne;
        for (uint32_t m = 0; m < blend->num_axis; ++m) {
            GH_Fixed factor = coords[m];
            if (factor < 0) factor = 0;
            if (factor > kOne) factor = kOne;
            if (!(n & (1u << m))) factor = kOne - factor;
            result = GH_MulFix(result, factor);
        }
        blend->weight_vector[n] = result;
    }
    return 0;
}

// Finds the map points on either side of each design value and interpolates: with 200 at 0 and 900
// at 1.0, design 550 gives 350 * 1.0 / 700 = 0.5. A value outside the map takes the blend of the
// nearest end.
GH_Error T1_Set_MM_Design(GH_Face gface, uint32_t num_coords, int32_t* coords) noexcept {
    PS_Blend blend = reinterpret_cast<T1_Face>(gface)->blend;
    if (!blend || num_coords != blend->num_axis) return GH_Err_Invalid_Argument;
    GH_Fixed final_blends[kMaxAxis] = {};
    for (uint32_t n = 0; n < blend->num_axis; ++n) {
        const PS_DesignMapRec& map = blend->design_map[n];
        const int32_t* designs = map.design_points;
        const GH_Fixed* blends = map.blend_points;
        const int32_t design = coords[n];
        int32_t before = -1, after = -1;
        bool exact = false;
        GH_Fixed the_blend = 0;
        for (int32_t p = 0; p < map.num_points; ++p) {
            if (design == designs[p]) {
                the_blend = blends[p];
                exact = true;
                break;
            }
            if (design < designs[p]) {
                after = p;
                break;
            }
            before = p;
        }
        if (!exact) {
            if (before < 0)
                the_blend = blends[0];
            else if (after < 0)
                the_blend = blends[map.num_points - 1];
            else
                the_blend =
                    wrap_add(blends[before], GH_MulDiv(wrap_sub(design, designs[before]),
                                                       wrap_sub(blends[after], blends[before]),
                                                       wrap_sub(designs[after], designs[before])));
        }
        final_blends[n] = the_blend;
    }
    return T1_Set_MM_Blend(gface, blend->num_axis, final_blends);
}

GH_Error T1_Set_Var_Design(GH_Face face, uint32_t num_coords, GH_Fixed* coords) noexcept {
    // The upper bound protects lcoords, which is filled before T1_Set_MM_Design compares the count
    // with the axis count.
    if (num_coords == 0 || num_coords > kMaxAxis) return GH_Err_Invalid_Argument;
    int32_t lcoords[kMaxAxis];
    // Design values are whole numbers, so 549.5 in 16.16 is passed on as 550.
    for (uint32_t i = 0; i < num_coords; ++i) lcoords[i] = GH_RoundFix(coords[i]) >> 16;
    return T1_Set_MM_Design(face, num_coords, lcoords);
}

namespace {

// A normalized coordinate mapped back to a design value (16.16) through an axis's map.
GH_Fixed mm_axis_unmap(const PS_DesignMapRec& map, GH_Fixed ncv) noexcept {
    if (ncv <= map.blend_points[0]) return int_to_fixed(map.design_points[0]);
    for (int32_t j = 1; j < map.num_points; ++j) {
        if (ncv <= map.blend_points[j]) {
            const GH_Fixed t = GH_DivFix(wrap_sub(ncv, map.blend_points[j - 1]),
                                         wrap_sub(map.blend_points[j], map.blend_points[j - 1]));
            // t is 16.16 and the design distance an integer, so the product is already 16.16:
            // halfway from 200 to 900, 0x8000 * 700 is 350.0 and the result 550.0. The 64-bit
            // product is then cut to 32 bits, wrapping like the other sums.
            const int64_t step =
                int64_t{t} * wrap_sub(map.design_points[j], map.design_points[j - 1]);
            return wrap_add(int_to_fixed(map.design_points[j - 1]),
                            static_cast<int32_t>(static_cast<uint64_t>(step)));
        }
    }
    return int_to_fixed(map.design_points[map.num_points - 1]);
}

}  // namespace

GH_Error T1_Get_MM_Var(GH_Face gface, GH_MM_Var** master) noexcept {
    auto* face = reinterpret_cast<T1_Face>(gface);
    GH_Multi_Master mmaster;
    GH_Error error = T1_Get_Multi_Master(gface, &mmaster);
    if (error) return error;
    // The axis array follows the header in the same allocation, so one free releases both; the
    // names still belong to the blend.
    const size_t size = sizeof(GH_MM_Var) + mmaster.num_axis * sizeof(GH_Var_Axis);
    auto* mmvar = static_cast<GH_MM_Var*>(
        gh_mem_alloc(face->root.memory, static_cast<ptrdiff_t>(size), &error));
    if (error) return error;
    mmvar->num_axis = mmaster.num_axis;
    mmvar->num_designs = mmaster.num_designs;
    mmvar->num_namedstyles = 0xFFFFFFFFu;
    mmvar->axis = reinterpret_cast<GH_Var_Axis*>(mmvar + 1);
    mmvar->namedstyle = nullptr;
    for (uint32_t i = 0; i < mmaster.num_axis; ++i) {
        GH_Var_Axis& axis = mmvar->axis[i];
        axis.name = mmaster.axis[i].name;
        axis.minimum = int_to_fixed(mmaster.axis[i].minimum);
        axis.maximum = int_to_fixed(mmaster.axis[i].maximum);
        // The midpoint is a first value, kept when the design count is not 2 to the power of the
        // axis count. The sum is taken in 64 bits because two 16.16 values can exceed 32.
        axis.def = static_cast<GH_Fixed>((int64_t{axis.minimum} + axis.maximum) / 2);
        axis.strid = 0xFFFFFFFFu;
        axis.tag = 0xFFFFFFFFu;
        if (!axis.name) continue;
        if (std::strcmp(axis.name, "Weight") == 0)
            axis.tag = GH_MAKE_TAG('w', 'g', 'h', 't');
        else if (std::strcmp(axis.name, "Width") == 0)
            axis.tag = GH_MAKE_TAG('w', 'd', 't', 'h');
        else if (std::strcmp(axis.name, "OpticalSize") == 0)
            axis.tag = GH_MAKE_TAG('o', 'p', 's', 'z');
    }

    PS_Blend blend = face->blend;
    // Only with one design per combination of axis ends, such as 4 designs for 2 axes, do the bits
    // of the design index tell which end a design is at.
    if (mmaster.num_designs == (1u << mmaster.num_axis)) {
        // Each axis's normalized coordinate: the summed weights of the designs at its far end.
        for (uint32_t i = 0; i < mmaster.num_axis; ++i) {
            // Undoes T1_Set_MM_Blend: default weights 0.375, 0.125, 0.375 and 0.125 give 0.125 +
            // 0.125 = 0.25 for axis 0 and 0.375 + 0.125 = 0.5 for axis 1.
            GH_Fixed ncv = 0;
            for (uint32_t n = 0; n < mmaster.num_designs; ++n)
                if (n & (1u << i)) ncv = wrap_add(ncv, blend->default_weight_vector[n]);
            mmvar->axis[i].def = mm_axis_unmap(blend->design_map[i], ncv);
        }
    }
    *master = mmvar;
    return 0;
}
