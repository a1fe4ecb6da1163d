// TrueType glyph loading: 'loca' and 'glyf' records, composites, phantom points, scaling,
// hinting by glyph and composite programs, slot metrics with 'hdmx' and vertical metrics,
// embedded bitmaps first; kerning and advances.
#include <bit>
#include <cstddef>
#include <cstring>

#include "core/ghcalc.h"
#include "truetype/ttgxvar.h"
#include "truetype/ttinterp.h"

namespace {

// Bits of a component record's flag word. The three scale bits are tested in the order single
// scale, x and y scale, 2x2 matrix; the first one set decides how many transform bytes follow, so
// a record with several set is read by the first.
constexpr uint16_t ARGS_ARE_WORDS = 0x0001;
constexpr uint16_t ARGS_ARE_XY_VALUES = 0x0002;
constexpr uint16_t ROUND_XY_TO_GRID = 0x0004;
constexpr uint16_t WE_HAVE_A_SCALE = 0x0008;
constexpr uint16_t MORE_COMPONENTS = 0x0020;
constexpr uint16_t WE_HAVE_AN_XY_SCALE = 0x0040;
constexpr uint16_t WE_HAVE_A_2X2 = 0x0080;
constexpr uint16_t WE_HAVE_INSTRUCTIONS = 0x0100;
constexpr uint16_t USE_MY_METRICS = 0x0200;
constexpr uint16_t SCALED_COMPONENT_OFFSET = 0x0800;

// Component records one load reads at most, over all levels: composites that fan out (each
// component a composite, each running its program) stay linear in the font's size.
constexpr uint32_t kMaxComponentsPerLoad = 1024;

const SFNT_Interface* sfnt_of(TT_Face face) {
    return static_cast<const SFNT_Interface*>(face->sfnt);
}

// The cast to 16 bits restores the sign before widening: the bytes FF FE give -2, where u16 gives
// 65534.
inline int32_t s16(const uint8_t* p) {
    return static_cast<int16_t>((p[0] << 8) | p[1]);
}
inline uint32_t u16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}

// Additions wrap instead of overflowing, so extreme coordinates stay defined. translate_box has to
// detect that same wrap, because a box of wrapped points can't be found by shifting.
void translate_array(uint32_t n, GH_Vector* coords, GH_Pos dx, GH_Pos dy) {
    if (dx)
        for (uint32_t k = 0; k < n; ++k) coords[k].x = gh_wrap_add(coords[k].x, dx);
    if (dy)
        for (uint32_t k = 0; k < n; ++k) coords[k].y = gh_wrap_add(coords[k].y, dy);
}

// Reads the loader's copy of the flags, to which setup_hinting may have added GH_LOAD_NO_HINTING,
// and not the flags the caller passed in.
bool hinting_requested(const TT_Loader loader) {
    return !(loader->load_flags & GH_LOAD_NO_HINTING);
}

// Hinting runs: asked for, and the context was set up for it.
bool hinting(const TT_Loader loader) {
    // The context is null for header-only loads and where setup_hinting gave up early, but it is
    // set when the control-value program itself turned hinting off. Both tests are therefore
    // needed.
    return loader->exec && hinting_requested(loader);
}

// Runs the glyph program of the zone (its last four points the phantom points).
GH_Error TT_Hint_Glyph(TT_Loader loader, bool is_composite) {
    TT_GlyphZone* zone = &loader->zone;
    TT_ExecContext exec = loader->exec;
    TT_Size size = loader->size;
    const uint32_t n_ins = loader->glyph->control_len;
    // The count already includes the phantom points, which callers add to n_points beforehand.
    // Indexes n - 4 to n - 1 are thus pp1 to pp4.
    const uint32_t n = zone->n_points;
    // The left phantom point on a whole pixel.
    const GH_Pos dx = gh_pix_round(zone->cur[n - 4].x) - zone->cur[n - 4].x;
    // Moves the outline along with pp1, so distances between them are kept: with pp1.x at 70 (in
    // 1/64 pixel) the rounded value is 64 and each point moves by -6.
    translate_array(n, zone->cur, dx, 0);
    // Taken after the shift but before pp2 and pp4 are rounded, so the program can compare the
    // rounded points with their unrounded originals. Without instructions nothing here reads org.
    if (n_ins > 0) std::memcpy(zone->org, zone->cur, n * sizeof(GH_Vector));
    // INSTCTRL selector 2: glyph programs ignore the control-value program's state.
    exec->GS = (size->GS.instruct_control & 2) ? tt_default_graphics_state : size->GS;
    // A composite's points are already scaled, and perhaps hinted, by their own loads. Its program
    // therefore runs at scale 1.0 (0x10000) with the current positions as originals. For a simple
    // glyph load_simple saved the unscaled points in orus before scaling.
    if (is_composite) {
        exec->metrics.x_scale = exec->metrics.y_scale = 0x10000;
        std::memcpy(zone->orus, zone->cur, n * sizeof(GH_Vector));
    } else {
        exec->metrics.x_scale = size->metrics.x_scale;
        exec->metrics.y_scale = size->metrics.y_scale;
    }
    // Only the advance ends are rounded here, pp2 in x and pp4 in y. This happens even without a
    // program, so an unprogrammed glyph still gets a whole-pixel advance.
    zone->cur[n - 3].x = gh_pix_round(zone->cur[n - 3].x);
    zone->cur[n - 1].y = gh_pix_round(zone->cur[n - 1].y);
    if (n_ins > 0) {
        exec->code_range_table[TT_CODERANGE_GLYPH - 1] = {exec->glyph_ins, n_ins};
        exec->is_composite = is_composite;
        // The zone record is copied but its arrays are shared, so points moved by the program show
        // up in zone->cur, where they are read back below.
        exec->pts = *zone;
        if (Ins_Goto_CodeRange(exec, TT_CODERANGE_GLYPH, 0)) return exec->error;
        // Each run starts from a fixed state whatever the control-value program left: all zone
        // pointers on the glyph's points, vectors along the x axis (0x4000 is 1.0 in 2.14), a loop
        // count of 1 and empty stacks. Omitting one would let an earlier run leak into this glyph.
        exec->zp0 = exec->zp1 = exec->zp2 = exec->pts;
        exec->GS.gep0 = exec->GS.gep1 = exec->GS.gep2 = 1;
        exec->GS.proj_vector = exec->GS.free_vector = exec->GS.dual_vector = {0x4000, 0};
        exec->GS.round_state = 1;
        exec->GS.loop = 1;
        exec->top = 0;
        exec->call_top = 0;
        const GH_Error error = tt_run_interpreter(loader->face, exec);
        // Outside pedantic mode a failing program is tolerated, and the points stay where it left
        // them.
        if (error && exec->pedantic_hinting) return error;
        // The scan type travels in the top three bits of the first tag, with 0x04 marking it as
        // present: type 5 gives 0x04 | 0xA0 = 0xA4.
        loader->gloader->current.outline.tags[0] |=
            static_cast<uint8_t>(0x04 | (static_cast<uint32_t>(exec->GS.scan_type) << 5));
    }
    // Programs may move the phantom points. Reading them back carries a hinted advance to
    // compute_metrics, which takes pp2.x - pp1.x.
    loader->pp1 = zone->cur[n - 4];
    loader->pp2 = zone->cur[n - 3];
    loader->pp3 = zone->cur[n - 2];
    loader->pp4 = zone->cur[n - 1];
    return 0;
}

// The zone over the glyph loader's points from `first` (outline points, then the extra arrays
// for the unhinted positions).
void setup_zone(TT_Loader loader, const GH_GlyphLoadRec& load, uint32_t first,
                uint32_t first_contour) {
    TT_GlyphZone* zone = &loader->zone;
    *zone = TT_GlyphZone{};
    // Phantom points are not counted yet. Both callers first work on the outline alone or save its
    // points, then add 4 just before TT_Hint_Glyph.
    zone->n_points = static_cast<uint16_t>(static_cast<uint16_t>(load.outline.n_points) - first);
    zone->n_contours = static_cast<int16_t>(load.outline.n_contours - first_contour);
    zone->cur = load.outline.points + first;
    zone->org = load.extra_points + first;
    zone->orus = load.extra_points2 + first;
    zone->tags = load.outline.tags + first;
    zone->contours = reinterpret_cast<uint16_t*>(load.outline.contours) + first_contour;
    zone->first_point = static_cast<uint16_t>(first);
}

// The composite's own program, over all the points of its components.
GH_Error hint_composite(TT_Loader loader, uint32_t start_point, uint32_t start_contour) {
    GH_GlyphLoader gloader = loader->gloader;
    // Room has to be ensured before the arrays are read below, since growing them may move them.
    GH_Error error = GH_GlyphLoader_CheckPoints(gloader, 4, 0);
    if (error) return error;
    GH_Outline* base = &gloader->base.outline;
    const auto n = static_cast<uint32_t>(static_cast<uint16_t>(base->n_points));
    const GH_Vector pp[4] = {loader->pp1, loader->pp2, loader->pp3, loader->pp4};
    // The phantom points are written just past the outline without raising its n_points, so they
    // serve the program but don't become part of the result.
    for (uint32_t k = 0; k < 4; ++k) {
        base->points[n + k] = pp[k];
        base->tags[n + k] = 0;
    }
    GH_Stream stream = loader->stream;
    TT_ExecContext exec = loader->exec;
    // The composite's frame was closed before its components loaded, so the instructions are read
    // from the stream again. load_composite must have restored the stream, byte_len and ins_pos
    // first, as components overwrite them.
    if ((error = GH_Stream_Seek(stream, loader->ins_pos))) return error;
    const uint32_t n_ins = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    // A program longer than the font's declared maximum is accepted if it could fit in the glyph's
    // own data. That bounds the buffer's growth by the size of the glyph.
    if (n_ins > loader->face->max_profile.maxSizeOfInstructions) {
        if (n_ins > static_cast<uint32_t>(loader->byte_len)) return GH_Err_Too_Many_Hints;
        uint32_t glyph_size = exec->glyph_size;
        void* ins = exec->glyph_ins;
        error = Update_Max(exec->memory, &glyph_size, 1, &ins, n_ins);
        // Stored before the error test, so the context keeps whatever pointer and size Update_Max
        // left in the two locals.
        exec->glyph_ins = static_cast<uint8_t*>(ins);
        exec->glyph_size = static_cast<uint16_t>(glyph_size);
        if (error) return error;
    }
    // With no instructions the assembled points and the phantom points stay as they were.
    if (n_ins == 0) return 0;
    if ((error = GH_Stream_Read(stream, exec->glyph_ins, n_ins))) return error;
    loader->glyph->control_data = exec->glyph_ins;
    loader->glyph->control_len = n_ins;
    setup_zone(loader, gloader->base, start_point, start_contour);
    TT_GlyphZone* zone = &loader->zone;
    // Clears bits 3 and 4, so marks left by the components' programs don't carry into this one.
    // The phantom points' tags were zeroed above and are not counted until the next line.
    for (uint32_t i = 0; i < zone->n_points; ++i) zone->tags[i] &= static_cast<uint8_t>(~0x18);
    zone->n_points = static_cast<uint16_t>(zone->n_points + 4);
    return TT_Hint_Glyph(loader, true);
}

// The 'loca' entry of glyph i, below the face's location count.
inline uint32_t location_entry(const TT_Face face, uint32_t i) {
    // The long format holds four-byte offsets. The short one holds two-byte halves of offsets, so
    // an entry of 0x0123 means 0x0246. The index is not checked here; locate_glyph does that.
    const uint8_t* p = face->glyph_locations;
    return face->header.indexToLocFormat != 0 ? (u16(p + 4 * i) << 16) | u16(p + 4 * i + 2)
                                              : u16(p + 2 * i) * 2;
}

// Where a glyph's data lies in 'glyf' and its length (0 for an empty glyph); beyond reports
// a start past the table's end.
inline uint32_t locate_glyph(const TT_Face face, uint32_t glyph_index, uint32_t* length,
                             bool* beyond) {
    uint32_t pos1 = 0, pos2 = 0;
    // An index without a location entry leaves both positions at 0, which reads as an empty glyph
    // and not as an error. The last entry has no successor, so a glyph there has length 0 too.
    if (glyph_index < face->num_locations && face->glyph_locations) {
        pos1 = location_entry(face, glyph_index);
        pos2 = glyph_index + 1 < face->num_locations ? location_entry(face, glyph_index + 1) : pos1;
    }
    *beyond = pos1 > face->glyf_len;
    // A start exactly at the table's end is still accepted and gives length 0.
    if (*beyond) {
        *length = 0;
        return 0;
    }
    // An end past the table is cut back to it, and an end before the start means "up to the
    // table's end". With a table of 1000 bytes and a start of 400, ends of 1200 and 300 both give
    // length 600.
    if (pos2 > face->glyf_len) pos2 = face->glyf_len;
    *length = pos2 >= pos1 ? pos2 - pos1 : face->glyf_len - pos1;
    return pos1;
}

// The glyph's data lies inside 'glyf': a glyph starting beyond it is a broken location table,
// not an empty glyph.
GH_Error glyph_location(TT_Loader loader, uint32_t glyph_index, uint32_t* offset) {
    uint32_t len = 0;
    bool beyond = false;
    *offset = locate_glyph(loader->face, glyph_index, &len, &beyond);
    // Set even when the start lies beyond the table, in which case it is 0.
    loader->byte_len = static_cast<int32_t>(len);
    return beyond ? GH_Err_Invalid_Table : 0;
}

void read_metrics(TT_Loader loader, uint32_t glyph_index) {
    TT_Face face = loader->face;
    int16_t lsb = 0, tsb = 0;
    uint16_t adv = 0, vadv = 0;
    sfnt_of(face)->get_metrics(face, false, glyph_index, &lsb, &adv);
    // Without usable vertical metrics the glyph gets a zero top bearing and an advance of one em.
    if (face->vertical_info && face->vertical.numberOfLongMetrics > 0) {
        sfnt_of(face)->get_metrics(face, true, glyph_index, &tsb, &vadv);
    } else {
        tsb = 0;
        vadv = face->root.units_per_EM;
    }
    loader->left_bearing = lsb;
    loader->advance = adv;
    loader->top_bearing = tsb;
    loader->vadvance = vadv;
    // The first call of a load is for the outermost glyph. The flag keeps its advance in linear
    // while components pass through here and replace the other metrics.
    if (!loader->linear_def) {
        loader->linear_def = true;
        loader->linear = adv;
    }
}

// Derives the origins and advance ends in font units from box and bearings. With x_min 50, left
// bearing 40 and advance 600, pp1.x is 10 and pp2.x is 610; with y_max 700, top bearing 100 and
// vertical advance 1000, pp3.y is 800 and pp4.y is -200.
void set_phantom_points(TT_Loader loader) {
    loader->pp1 = {loader->bbox.x_min - loader->left_bearing, 0};
    loader->pp2 = {loader->pp1.x + loader->advance, 0};
    loader->pp3 = {0, loader->top_bearing + loader->bbox.y_max};
    loader->pp4 = {0, loader->pp3.y - loader->vadvance};
}

// load_truetype_glyph calls this after set_phantom_points, so new values replace the loader's
// bearing and advance but leave this glyph's phantom points as the font's tables set them.
void incremental_overrides(TT_Loader loader, uint32_t glyph_index) {
    GH_Incremental_Interface incr = loader->face->root.internal->incremental_interface;
    if (!incr || !incr->funcs->get_glyph_metrics) return;
    GH_Incremental_Metrics m = {loader->left_bearing, 0, loader->advance, 0};
    // A nonzero result keeps the metrics already read.
    if (incr->funcs->get_glyph_metrics(incr->object, glyph_index, 0, &m)) return;
    loader->left_bearing = static_cast<int16_t>(m.bearing_x);
    loader->advance = static_cast<uint16_t>(m.advance);
    if (!loader->linear_def) {
        loader->linear_def = true;
        loader->linear = m.advance;
    }
}

GH_Error load_truetype_glyph(TT_Loader loader, uint32_t glyph_index, uint32_t recurse_count,
                             bool header_only);

// The variation deltas of a glyph without outline points: those of its components' offsets
// (added to the arguments that are offsets), then those of the phantom points.
GH_Error vary_phantom_points(TT_Loader loader, GH_SubGlyphRec* subs, uint32_t num_subs) {
    // Five entries cover the plain case of no component or a single one plus the four phantom
    // points; more components need an allocation, which is freed at the end whether or not the
    // deltas succeed.
    GH_Vector fixed[5];
    GH_Vector* pts = fixed;
    GH_Error error = 0;
    GH_Memory memory = loader->face->root.memory;
    if (num_subs + 4 > 5) {
        pts = gh_new_array<GH_Vector>(memory, num_subs + 4, &error);
        if (error) return error;
    }
    // Component entries start at zero, so after the call each holds just its delta, while the
    // phantom points come back as moved positions.
    for (uint32_t k = 0; k < num_subs; ++k) pts[k] = GH_Vector{0, 0};
    pts[num_subs] = loader->pp1;
    pts[num_subs + 1] = loader->pp2;
    pts[num_subs + 2] = loader->pp3;
    pts[num_subs + 3] = loader->pp4;
    // Null contours and a count of zero say that these points form no outline.
    error = TT_Vary_Apply_Glyph_Deltas(loader->face, loader->glyph_index, pts, nullptr, 0,
                                       num_subs + 4);
    if (!error) {
        for (uint32_t k = 0; k < num_subs; ++k) {
            // Arguments that are point numbers must stay as they are; a delta would select another
            // point to match.
            if (!(subs[k].flags & ARGS_ARE_XY_VALUES)) continue;
            subs[k].argument1 = static_cast<int16_t>(subs[k].argument1 + pts[k].x);
            subs[k].argument2 = static_cast<int16_t>(subs[k].argument2 + pts[k].y);
        }
        loader->pp1 = pts[num_subs];
        loader->pp2 = pts[num_subs + 1];
        loader->pp3 = pts[num_subs + 2];
        loader->pp4 = pts[num_subs + 3];
    }
    if (pts != fixed) gh_mem_free(memory, pts);
    return error;
}

// Moves the box by (dx, dy) as translate_array moves its points: false when a side would wrap
// (then points inside it may wrap apart).
bool translate_box(GH_BBox* box, GH_Pos dx, GH_Pos dy) {
    // Sums are formed in 64 bits so that overflow can be seen. The box is left untouched when the
    // result is false.
    const int64_t x_min = int64_t{box->x_min} + dx, x_max = int64_t{box->x_max} + dx;
    const int64_t y_min = int64_t{box->y_min} + dy, y_max = int64_t{box->y_max} + dy;
    if (x_min < INT32_MIN || x_max > INT32_MAX || y_min < INT32_MIN || y_max > INT32_MAX)
        return false;
    *box = {static_cast<GH_Pos>(x_min), static_cast<GH_Pos>(y_min), static_cast<GH_Pos>(x_max),
            static_cast<GH_Pos>(y_max)};
    return true;
}

// Places the points a component added: transform, then the offset by point matching or by the
// arguments. True when the points were only moved, by *offset.
bool place_component(TT_Loader loader, const GH_SubGlyphRec& sub, uint32_t start_point,
                     uint32_t num_base_points, GH_Fixed x_scale, GH_Fixed y_scale,
                     GH_Vector* offset) {
    GH_Outline* base = &loader->gloader->base.outline;
    const uint32_t num_points = static_cast<uint16_t>(base->n_points);
    const bool has_scale = sub.flags & (WE_HAVE_A_SCALE | WE_HAVE_AN_XY_SCALE | WE_HAVE_A_2X2);
    // Only points from num_base_points on belong to this component; transforming earlier ones
    // would distort components already placed.
    if (has_scale) {
        for (uint32_t i = num_base_points; i < num_points; ++i)
            GH_Vector_Transform(&base->points[i], &sub.transform);
    }
    GH_Pos x, y;
    // Point matching: argument1 counts from the composite's first point, argument2 from the
    // component's. With start_point 0, ten points placed and arguments 3 and 2, point 12 is moved
    // onto point 3, and its whole component with it.
    if (!(sub.flags & ARGS_ARE_XY_VALUES)) {
        const uint64_t k = uint64_t{start_point} + static_cast<uint32_t>(sub.argument1);
        const uint64_t l = uint64_t{num_base_points} + static_cast<uint32_t>(sub.argument2);
        // The anchor must lie among points placed before this component, and the sums are 64-bit
        // so that large arguments can't wrap into range. On return *offset is unset, so the caller
        // has to pass it in as zero.
        if (sub.argument1 < 0 || sub.argument2 < 0 || k >= num_base_points || l >= num_points)
            return !has_scale;  // out of range: the component stays where it is
        x = gh_wrap_sub(base->points[k].x, base->points[l].x);
        y = gh_wrap_sub(base->points[k].y, base->points[l].y);
    } else {
        x = sub.argument1;
        y = sub.argument2;
        if (!x && !y) return !has_scale;
        // Multiplies the offset by the length of the matrix's x and y parts. At a scale of 0.5 sx
        // is sqrt(0.25) = 0.5, and an offset of 100 becomes 50. Without the flag the offset is
        // taken unscaled by the component's transform.
        if (has_scale && (sub.flags & SCALED_COMPONENT_OFFSET)) {
            const GH_Matrix& m = sub.transform;
            const GH_Fixed sx =
                GH_SqrtFixed(gh_wrap_add(GH_MulFix(m.xx, m.xx), GH_MulFix(m.xy, m.xy)));
            const GH_Fixed sy =
                GH_SqrtFixed(gh_wrap_add(GH_MulFix(m.yy, m.yy), GH_MulFix(m.yx, m.yx)));
            x = GH_MulFix(x, sx);
            y = GH_MulFix(y, sy);
        }
        // The arguments are in font units while the points are already scaled, so the offset must
        // be scaled to match. Offsets from point matching come from scaled points and skip this.
        if (!(loader->load_flags & GH_LOAD_NO_SCALE)) {
            x = GH_MulFix(x, x_scale);
            y = GH_MulFix(y, y_scale);
            // Rounding depends on the component's flag alone and is done for unhinted loads as
            // well.
            if (sub.flags & ROUND_XY_TO_GRID) {
                x = gh_pix_round(x);
                y = gh_pix_round(y);
            }
        }
    }
    if (x || y) translate_array(num_points - num_base_points, base->points + num_base_points, x, y);
    *offset = {x, y};
    return !has_scale;
}

GH_Error load_composite(TT_Loader loader, uint32_t glyph_index, uint32_t recurse_count,
                        GH_Fixed x_scale, GH_Fixed y_scale) {
    GH_GlyphLoader gloader = loader->gloader;
    // Nested composites don't start at point 0, because earlier components already lie in the base
    // outline. Point matching and the composite's program both count from here.
    const uint32_t start_point = static_cast<uint16_t>(gloader->base.outline.n_points);
    const uint32_t start_contour = static_cast<uint16_t>(gloader->base.outline.n_contours);
    GH_Error error = TT_Load_Composite_Glyph(loader);
    // Closed before the error test, so a failed parse doesn't leave it open. It has to be closed
    // in any case before the components open frames of their own.
    TT_Forget_Glyph_Frame(loader);
    if (error) return error;
    // The base count includes the components of outer and earlier composites of this load, so the
    // limit holds across all levels: 1000 there and 25 here are refused.
    if (uint64_t{gloader->base.num_subglyphs} + gloader->current.num_subglyphs >
        kMaxComponentsPerLoad)
        return GH_Err_Invalid_Composite;
    if (loader->face->doblend) {
        // One delta per component (its offset) and the phantom points.
        error =
            vary_phantom_points(loader, gloader->current.subglyphs, gloader->current.num_subglyphs);
        if (error) return error;
    }
    // Deltas are in font units, so scaling the phantom points has to wait until they have been
    // applied.
    if (!(loader->load_flags & GH_LOAD_NO_SCALE)) {
        loader->pp1.x = GH_MulFix(loader->pp1.x, x_scale);
        loader->pp2.x = GH_MulFix(loader->pp2.x, x_scale);
        loader->pp3.y = GH_MulFix(loader->pp3.y, y_scale);
        loader->pp4.y = GH_MulFix(loader->pp4.y, y_scale);
    }
    // The caller wants the component records themselves. The composite format makes tt_glyph_load
    // hand out the subglyph array and compute_metrics use the box from the glyph header.
    if (loader->load_flags & GH_LOAD_NO_RECURSE) {
        GH_GlyphLoader_Add(gloader);
        loader->glyph->format = GH_GLYPH_FORMAT_COMPOSITE;
        return 0;
    }
    // Both counts are taken before GH_GlyphLoader_Add moves the current records into the base;
    // afterwards this composite's records begin at first_sub.
    const uint32_t num_subs = gloader->current.num_subglyphs;
    const uint32_t first_sub = gloader->base.num_subglyphs;
    GH_GlyphLoader_Add(gloader);
    // Loading a component overwrites these three fields, and an incremental load also resets the
    // stream to the face's. hint_composite needs the composite's own values.
    GH_Stream old_stream = loader->stream;
    const int32_t old_byte_len = loader->byte_len;
    const uint32_t old_ins_pos = loader->ins_pos;
    // The box of the components' points, while each has a known box and is only moved.
    GH_BBox box = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // The box starts inverted, so the first piece sets all four sides; box_known goes false for
    // good once a component can't be tracked.
    bool box_known = true;
    for (uint32_t n = 0; n < num_subs; ++n) {
        // The subglyph array may move while components load: copy the record.
        const GH_SubGlyphRec sub = gloader->base.subglyphs[first_sub + n];
        // Catches a glyph that names itself. Longer cycles run into the depth limit in
        // load_truetype_glyph or into the component limit above.
        if (static_cast<uint32_t>(sub.index) == glyph_index) return GH_Err_Invalid_Composite;
        // The component's load replaces the phantom points with its own. They are put back unless
        // the component carries USE_MY_METRICS; if several do, the last one decides.
        const GH_Vector pp[4] = {loader->pp1, loader->pp2, loader->pp3, loader->pp4};
        const uint32_t num_base_points = static_cast<uint16_t>(gloader->base.outline.n_points);
        error =
            load_truetype_glyph(loader, static_cast<uint32_t>(sub.index), recurse_count + 1, false);
        if (error) return error;
        if (!(sub.flags & USE_MY_METRICS)) {
            loader->pp1 = pp[0];
            loader->pp2 = pp[1];
            loader->pp3 = pp[2];
            loader->pp4 = pp[3];
        }
        // An empty component adds no points, so it needs no placing and doesn't affect the box.
        if (static_cast<uint16_t>(gloader->base.outline.n_points) > num_base_points) {
            GH_Vector offset = {0, 0};
            GH_BBox piece = loader->points_box;
            // place_component stands first in the chain because it must run for each component
            // that added points; after box_known it would be skipped once the box is lost, leaving
            // the points unplaced.
            box_known = place_component(loader, sub, start_point, num_base_points, x_scale, y_scale,
                                        &offset) &&
                        box_known && loader->points_box_known &&
                        translate_box(&piece, offset.x, offset.y);
            if (box_known) {
                box.x_min = piece.x_min < box.x_min ? piece.x_min : box.x_min;
                box.y_min = piece.y_min < box.y_min ? piece.y_min : box.y_min;
                box.x_max = piece.x_max > box.x_max ? piece.x_max : box.x_max;
                box.y_max = piece.y_max > box.y_max ? piece.y_max : box.y_max;
            }
        }
    }
    loader->stream = old_stream;
    loader->byte_len = old_byte_len;
    loader->ins_pos = old_ins_pos;
    loader->points_box = box;
    // With no points added the box is still inverted and must not be used.
    loader->points_box_known =
        box_known && static_cast<uint16_t>(gloader->base.outline.n_points) > start_point;
    // The flag on the last component record tells whether instructions follow. An empty composite
    // has no points for them to act on.
    if (hinting(loader) && num_subs > 0 &&
        (gloader->base.subglyphs[first_sub + num_subs - 1].flags & WE_HAVE_INSTRUCTIONS) &&
        static_cast<uint16_t>(gloader->base.outline.n_points) > start_point) {
        // The program may move points, so the box gathered above no longer holds and
        // compute_metrics measures the outline instead.
        loader->points_box_known = false;
        hint_composite(loader, start_point, start_contour);  // its errors are not reported
    }
    return 0;
}

GH_Error read_simple_glyph(TT_Loader loader, const GH_Fixed* scale);

GH_Error load_simple(TT_Loader loader, GH_Fixed x_scale, GH_Fixed y_scale) {
    const bool hint = hinting(loader);
    const bool scale = !(loader->load_flags & GH_LOAD_NO_SCALE);
    // Points that neither vary nor are hinted are scaled as they are decoded, with their box.
    const bool scale_now = scale && !hint && !loader->face->doblend;
    // Only read_simple_glyph with a scale fills points_box. On the other paths the points change
    // after decoding, so the box must count as unknown.
    loader->points_box_known = scale_now;
    const GH_Fixed scales[2] = {x_scale, y_scale};
    GH_Error error = read_simple_glyph(loader, scale_now ? scales : nullptr);
    // Decoding has copied all it needs from the frame, and closing it before the error test covers
    // failures as well.
    TT_Forget_Glyph_Frame(loader);
    if (error) return error;
    GH_Outline* outline = &loader->gloader->current.outline;
    const uint32_t n = static_cast<uint16_t>(outline->n_points);
    // The eight-byte flag stores in read_simple_glyph may have written into these four tags.
    for (uint32_t k = n; k < n + 4; ++k) outline->tags[k] = 0;
    if (scale_now) {
        // Field by field: a vector stored in halves and read back whole would wait on the
        // stores.
        GH_Vector* const pp[4] = {&loader->pp1, &loader->pp2, &loader->pp3, &loader->pp4};
        // Scaling the phantom points by the same factors keeps them in step with the outline. They
        // are stored after its last point but not counted in n_points.
        for (uint32_t k = 0; k < 4; ++k) {
            const GH_Pos x = gh_mulfix(pp[k]->x, x_scale), y = gh_mulfix(pp[k]->y, y_scale);
            pp[k]->x = outline->points[n + k].x = x;
            pp[k]->y = outline->points[n + k].y = y;
        }
        GH_GlyphLoader_Add(loader->gloader);
        return 0;
    }
    outline->points[n] = loader->pp1;
    outline->points[n + 1] = loader->pp2;
    outline->points[n + 2] = loader->pp3;
    outline->points[n + 3] = loader->pp4;
    // The phantom points go in with the outline so that variations can change the advance too. The
    // deltas are in font units, so this comes before any scaling, and the moved points are copied
    // back to the loader.
    if (loader->face->doblend) {
        error = TT_Vary_Apply_Glyph_Deltas(loader->face, loader->glyph_index, outline->points,
                                           outline->contours, outline->n_contours, n + 4);
        if (error) return error;
        loader->pp1 = outline->points[n];
        loader->pp2 = outline->points[n + 1];
        loader->pp3 = outline->points[n + 2];
        loader->pp4 = outline->points[n + 3];
    }
    if (hint) {
        setup_zone(loader, loader->gloader->current, 0, 0);
        // Keeps the varied but unscaled positions for the glyph program. The scaling below works
        // in place, so after it they would be lost.
        std::memcpy(loader->zone.orus, loader->zone.cur, (n + 4) * sizeof(GH_Vector));
    }
    if (scale) {
        GH_Vector* const points = outline->points;
        for (uint32_t k = 0; k < n + 4; ++k) {
            points[k].x = gh_mulfix(points[k].x, x_scale);
            points[k].y = gh_mulfix(points[k].y, y_scale);
        }
        loader->pp1 = outline->points[n];
        loader->pp2 = outline->points[n + 1];
        loader->pp3 = outline->points[n + 2];
        loader->pp4 = outline->points[n + 3];
    }
    if (hint) {
        // TT_Hint_Glyph expects the phantom points as the last four of the zone.
        loader->zone.n_points = static_cast<uint16_t>(loader->zone.n_points + 4);
        if ((error = TT_Hint_Glyph(loader, false))) return error;
    }
    // Commits the points to the base outline. On the error returns above they stay in the current
    // part and don't reach it.
    GH_GlyphLoader_Add(loader->gloader);
    return 0;
}

GH_Error load_truetype_glyph(TT_Loader loader, uint32_t glyph_index, uint32_t recurse_count,
                             bool header_only) {
    TT_Face face = loader->face;
    // One level of components is accepted whatever the font declares. From the second level on the
    // declared depth applies, so a count of 2 needs a maxComponentDepth of at least 2.
    if (recurse_count > 1 && recurse_count > face->max_profile.maxComponentDepth)
        return GH_Err_Invalid_Composite;
    // Component indexes come from the font's data, so the check is made on each level and not just
    // for the glyph asked for.
    if (glyph_index >= static_cast<uint32_t>(face->root.num_glyphs))
        return GH_Err_Invalid_Glyph_Index;
    loader->glyph_index = glyph_index;
    const bool no_scale = loader->load_flags & GH_LOAD_NO_SCALE;
    const GH_Fixed x_scale = no_scale ? 0x10000 : loader->size->metrics.x_scale;
    const GH_Fixed y_scale = no_scale ? 0x10000 : loader->size->metrics.y_scale;
    // Done before the data is looked up, so empty glyphs and header-only loads get their metrics
    // as well.
    read_metrics(loader, glyph_index);

    GH_Incremental_Interface incr = face->root.internal->incremental_interface;
    GH_Data data{};
    GH_StreamRec inc_stream{};
    GH_Error error = 0;
    uint32_t offset = 0;
    // The glyph's bytes come from the callback and are wrapped in a memory stream that lives in
    // this call's stack frame. loader->stream must therefore be set back before returning, which
    // done sees to.
    if (incr) {
        if ((error = incr->funcs->get_glyph_data(incr->object, glyph_index, &data))) return error;
        loader->byte_len = data.length;
        GH_Stream_OpenMemory(&inc_stream, data.pointer, static_cast<uint32_t>(data.length));
        loader->stream = &inc_stream;
    } else if ((error = glyph_location(loader, glyph_index, &offset))) {
        return error;
    }
    // Once the glyph's data has been obtained, each return goes through here, or the incremental
    // data would not be released. A non-null cursor shows that a frame is still open, as after a
    // bad header or a header-only load; load_simple and load_composite close theirs themselves.
    auto done = [&](GH_Error e) {
        if (loader->cursor) TT_Forget_Glyph_Frame(loader);
        if (incr) {
            incr->funcs->free_glyph_data(incr->object, &data);
            loader->stream = face->root.stream;
        }
        return e;
    };

    if (loader->byte_len > 0) {
        // loader_init leaves glyf_offset at 0 when the face has no 'glyf' table. Incremental data
        // starts at offset 0 of its own stream, so there a zero is normal.
        if (!loader->glyf_offset && !incr) return done(GH_Err_Invalid_Table);
        error = TT_Access_Glyph_Frame(loader, glyph_index, loader->glyf_offset + offset,
                                      static_cast<uint32_t>(loader->byte_len));
        if (!error) error = TT_Load_Glyph_Header(loader);
        if (error || header_only) return done(error);
    }
    // A glyph with no data, or with a header that declares no contours, still needs an advance.
    // Its box is all zero, so pp1.x becomes minus the left bearing.
    if (loader->byte_len == 0 || loader->n_contours == 0) {
        loader->bbox = GH_BBox{0, 0, 0, 0};
        if (header_only) return done(0);
        set_phantom_points(loader);
        incremental_overrides(loader, glyph_index);
        if (face->doblend && (error = vary_phantom_points(loader, nullptr, 0))) return done(error);
        // No points are added to the glyph loader; the scaled phantom points are all that such a
        // glyph contributes.
        if (!no_scale) {
            loader->pp1.x = GH_MulFix(loader->pp1.x, x_scale);
            loader->pp2.x = GH_MulFix(loader->pp2.x, x_scale);
            loader->pp3.y = GH_MulFix(loader->pp3.y, y_scale);
            loader->pp4.y = GH_MulFix(loader->pp4.y, y_scale);
        }
        return done(0);
    }
    set_phantom_points(loader);
    incremental_overrides(loader, glyph_index);
    if (loader->n_contours > 0) {
        error = load_simple(loader, x_scale, y_scale);
    } else if (loader->n_contours == -1) {
        // Only -1 counts as a composite; -2 and below are refused.
        error = load_composite(loader, glyph_index, recurse_count, x_scale, y_scale);
    } else {
        error = GH_Err_Invalid_Outline;
    }
    return done(error);
}

// Makes the size's bytecode ready and loads the context for a hinted load; the flags gain
// GH_LOAD_NO_HINTING where the size's programs turn hinting off.
GH_Error setup_hinting(TT_Loader loader, TT_Face face, TT_Size size, uint32_t* load_flags) {
    const bool pedantic = *load_flags & GH_LOAD_PEDANTIC;
    TT_ExecContext exec = reinterpret_cast<TT_Driver>(face->root.driver)->context;
    if (!exec) return GH_Err_Could_Not_Find_Context;
    const bool grayscale = GH_LOAD_TARGET_MODE(*load_flags) != GH_RENDER_MODE_MONO;
    // After an earlier failure a normal load goes on unhinted at once, while a pedantic one tries
    // the programs again so that it can report the error.
    if (size->bytecode_failed && !pedantic) {
        *load_flags |= GH_LOAD_NO_HINTING;
        return 0;
    }
    if (!size->cvt_ready) {
        // The control-value program about to run sees the load's hinting target.
        exec->grayscale = grayscale;
        GH_Error error = tt_size_ready_bytecode(size, pedantic);
        if (error) {
            if (pedantic) return error;
            // Failing programs would fail again on every load until the size is rescaled.
            size->bytecode_failed = true;
            *load_flags |= GH_LOAD_NO_HINTING;
            // Returning before loader->exec is set leaves it null, which switches hinting off for
            // this load without failing it.
            return 0;
        }
    } else if (size->cvt_grayscale != grayscale) {
        // The size's control values were prepared for the other kind of target, monochrome or not.
        // They are scaled afresh before the program runs again, since it would otherwise start
        // from values it had already changed.
        exec->grayscale = grayscale;
        tt_size_scale_cvt(size);
        tt_size_run_prep(size, pedantic);  // its error is ignored
    }
    // Comes after the size's programs have run, so that the context is loaded from their finished
    // results.
    GH_Error error = TT_Load_Context(exec, face, size);
    if (error) return error;
    exec->grayscale = grayscale;
    // Bit 0 must be tested before the next line, because replacing GS also replaces
    // instruct_control.
    if (exec->GS.instruct_control & 1) *load_flags |= GH_LOAD_NO_HINTING;
    if (exec->GS.instruct_control & 2) exec->GS = tt_default_graphics_state;
    exec->pedantic_hinting = pedantic;
    // Set even if the control-value program has just turned hinting off; hinting() then says no
    // because of the flag.
    loader->exec = exec;
    return 0;
}

GH_Error loader_init(TT_Loader loader, TT_Size size, GH_GlyphSlot slot, uint32_t load_flags,
                     bool header_only) {
    // Field by field, which compiles to a few vector stores where a memset of the whole became
    // a slow string instruction; the zone is set up before each use.
    loader->glyph_index = 0;
    loader->byte_len = 0;
    loader->n_contours = 0;
    loader->bbox = {};
    loader->left_bearing = loader->advance = loader->linear = 0;
    loader->linear_def = false;
    loader->pp1 = loader->pp2 = loader->pp3 = loader->pp4 = {};
    loader->top_bearing = loader->vadvance = 0;
    loader->glyf_offset = 0;
    loader->exec = nullptr;
    loader->ins_pos = 0;
    loader->cursor = loader->limit = nullptr;
    loader->points_box = {};
    loader->points_box_known = false;
    loader->gloader = nullptr;
    auto* face = reinterpret_cast<TT_Face>(slot->face);
    GH_Stream stream = slot->face->stream;
    // A header-only load runs no programs and stores no points, so it needs neither the context
    // nor the glyph loader, and both stay null.
    if (!(load_flags & GH_LOAD_NO_HINTING) && !header_only) {
        GH_Error error = setup_hinting(loader, face, size, &load_flags);
        if (error) return error;
    }
    // For incremental faces glyf_offset stays 0, because each glyph arrives in a stream of its
    // own.
    if (!slot->face->internal->incremental_interface) {
        // The position goto_table would seek to, without moving the stream: the glyph's own
        // frame access seeks anyway.
        const TT_Table* glyf = tt_face_find_table(face, gh_tag('g', 'l', 'y', 'f'));
        loader->glyf_offset = glyf ? glyf->offset : 0;
    }
    if (!header_only) {
        loader->gloader = slot->internal->loader;
        // Drops the points of the slot's previous load. Outlines handed out earlier share these
        // arrays, so they don't outlive this call.
        GH_GlyphLoader_Rewind(loader->gloader);
    }
    // Stored after setup_hinting, which may have changed this local copy; the caller's flags
    // remain as they were.
    loader->load_flags = load_flags;
    loader->face = face;
    loader->size = size;
    loader->glyph = slot;
    loader->stream = stream;
    return 0;
}

// The box of the outline's points as loaded, moved with the outline by the left phantom point.
bool translated_points_box(const TT_Loader loader, GH_BBox* box) {
    if (!loader->points_box_known) return false;
    *box = loader->points_box;
    // tt_glyph_load shifts the outline by -pp1.x, and the box has to follow. If a side would wrap
    // the result is false, and the caller measures the points instead.
    return translate_box(box, gh_wrap_sub(0, loader->pp1.x), 0);
}

void compute_metrics(TT_Loader loader, uint32_t glyph_index) {
    TT_Face face = loader->face;
    GH_GlyphSlot glyph = loader->glyph;
    const GH_Fixed y_scale =
        (loader->load_flags & GH_LOAD_NO_SCALE) ? 0x10000 : loader->size->root.metrics.y_scale;
    GH_BBox bbox;
    // The composite format only comes from a load without recursion. That has no outline to
    // measure, so the header's box is used, in font units because such loads are unscaled.
    if (glyph->format == GH_GLYPH_FORMAT_COMPOSITE)
        bbox = loader->bbox;
    else if (!translated_points_box(loader, &bbox))
        GH_Outline_Get_CBox(&glyph->outline, &bbox);
    glyph->linear_hori_advance = loader->linear;
    glyph->metrics.hori_bearing_x = bbox.x_min;
    glyph->metrics.hori_bearing_y = bbox.y_max;
    // Taken from the phantom points, so variations, hinting and a component's USE_MY_METRICS are
    // all reflected in it.
    glyph->metrics.hori_advance = gh_wrap_sub(loader->pp2.x, loader->pp1.x);
    // Device widths replace the computed advance only for hinted loads of fonts that are not fixed
    // pitch.
    if (!face->postscript.isFixedPitch && hinting_requested(loader) && face->hdmx_record_sizes) {
        const uint32_t ppem = loader->size->root.metrics.x_ppem;
        for (uint32_t r = 0; r < face->hdmx_record_count; ++r) {
            if (face->hdmx_record_sizes[r] != ppem) continue;
            // The index must lie inside the record. With a record size of 260, record 1 and glyph
            // 5, the byte at 8 + 260 + 5 + 2 = 275 is read; a value of 9 pixels gives 576.
            if (glyph_index + 2 < face->hdmx_record_size)
                glyph->metrics.hori_advance =
                    face->hdmx_table[8 + r * face->hdmx_record_size + glyph_index + 2] * 64;
            // The first record for this size ends the search, even if it is too short for the
            // glyph.
            break;
        }
    }
    glyph->metrics.width = gh_wrap_sub(bbox.x_max, bbox.x_min);
    glyph->metrics.height = gh_wrap_sub(bbox.y_max, bbox.y_min);
    int32_t top, advance;
    if (face->vertical_info && face->vertical.numberOfLongMetrics > 0) {
        // Top and advance are brought back to font units by dividing by the scale, because the
        // incremental callback and linear_vert_advance take them unscaled. They are scaled again
        // further down.
        top = static_cast<int16_t>(GH_DivFix(gh_wrap_sub(loader->pp3.y, bbox.y_max), y_scale));
        advance = loader->pp3.y > loader->pp4.y
                      ? static_cast<uint16_t>(
                            GH_DivFix(gh_wrap_sub(loader->pp3.y, loader->pp4.y), y_scale))
                      : 0;
    } else {
        // Without vertical metrics the glyph is centred in an advance made from ascender and
        // descender: an advance of 1000 and a height of 700 put the top at 150. An OS/2 version of
        // 0xFFFF selects the horizontal header's values.
        const int32_t height =
            static_cast<int16_t>(GH_DivFix(gh_wrap_sub(bbox.y_max, bbox.y_min), y_scale));
        if (face->os2.version != 0xFFFF)
            advance = face->os2.sTypoAscender - face->os2.sTypoDescender;
        else
            advance = face->horizontal.ascender - face->horizontal.descender;
        top = (advance - height) / 2;
    }
    GH_Incremental_Interface incr = face->root.internal->incremental_interface;
    if (incr && incr->funcs->get_glyph_metrics) {
        GH_Incremental_Metrics m = {0, top, advance, 0};
        // A nonzero result keeps the values computed above.
        if (!incr->funcs->get_glyph_metrics(incr->object, glyph_index, 1, &m)) {
            top = m.bearing_y;
            advance = m.advance;
        }
    }
    glyph->linear_vert_advance = advance;
    if (!(loader->load_flags & GH_LOAD_NO_SCALE)) {
        top = GH_MulFix(top, y_scale);
        advance = GH_MulFix(advance, y_scale);
    }
    // Centres the glyph on the vertical line: a horizontal bearing of 50 and an advance of 600
    // give -250.
    glyph->metrics.vert_bearing_x = glyph->metrics.hori_bearing_x - glyph->metrics.hori_advance / 2;
    glyph->metrics.vert_bearing_y = top;
    glyph->metrics.vert_advance = advance;
}

// The dropout mode of a hinted outline, from the scan control the programs set.
int32_t scan_flags(const TT_GraphicsState* gs) {
    // No context or scan control switched off means no dropout handling, and scan types outside 0,
    // 1, 4 and 5 end the same way through the default.
    if (!gs || !gs->scan_control) return GH_OUTLINE_IGNORE_DROPOUTS;
    switch (gs->scan_type) {
        case 0:
            return GH_OUTLINE_INCLUDE_STUBS;
        case 1:
            return 0;
        case 4:
            return GH_OUTLINE_SMART_DROPOUTS | GH_OUTLINE_INCLUDE_STUBS;
        case 5:
            return GH_OUTLINE_SMART_DROPOUTS;
        default:
            return GH_OUTLINE_IGNORE_DROPOUTS;
    }
}

GH_Error load_sbit(TT_Size size, GH_GlyphSlot glyph, uint32_t glyph_index, uint32_t load_flags) {
    auto* face = reinterpret_cast<TT_Face>(glyph->face);
    TT_SBit_Metrics m{};
    GH_Error error = sfnt_of(face)->load_sbit_image(
        face, size->strike_index, glyph_index, load_flags, glyph->face->stream, &glyph->bitmap, &m);
    if (error) return error;
    // Empties the outline, so the slot doesn't keep points from an earlier load beside the bitmap.
    glyph->outline.n_points = 0;
    glyph->outline.n_contours = 0;
    // Strike metrics are whole pixels and slot metrics 1/64 pixel, so a width of 12 becomes 768.
    // The bitmap_left and bitmap_top fields below stay in pixels.
    glyph->metrics.width = m.width * 64;
    glyph->metrics.height = m.height * 64;
    glyph->metrics.hori_bearing_x = m.horiBearingX * 64;
    glyph->metrics.hori_bearing_y = m.horiBearingY * 64;
    glyph->metrics.hori_advance = m.horiAdvance * 64;
    glyph->metrics.vert_bearing_x = m.vertBearingX * 64;
    glyph->metrics.vert_bearing_y = m.vertBearingY * 64;
    glyph->metrics.vert_advance = m.vertAdvance * 64;
    glyph->format = GH_GLYPH_FORMAT_BITMAP;
    if (load_flags & GH_LOAD_VERTICAL_LAYOUT) {
        glyph->bitmap_left = m.vertBearingX;
        glyph->bitmap_top = m.vertBearingY;
    } else {
        glyph->bitmap_left = m.horiBearingX;
        glyph->bitmap_top = m.horiBearingY;
    }
    // The strike has only pixel metrics, so the linear advances come from a header-only load of
    // the outline glyph. If that fails, the bitmap is still returned as a success.
    if (glyph->face->face_flags & GH_FACE_FLAG_SCALABLE) {
        TT_LoaderRec loader;
        if (!loader_init(&loader, size, glyph, load_flags, true) &&
            !load_truetype_glyph(&loader, glyph_index, 0, true)) {
            glyph->linear_hori_advance = loader.linear;
            glyph->linear_vert_advance = loader.top_bearing + loader.bbox.y_max - loader.vadvance;
        }
    }
    return 0;
}

}  // namespace

uint32_t tt_face_get_location(TT_Face face, uint32_t glyph_index, uint32_t* length) {
    // The flag is dropped, so for callers of this function a start beyond the table looks like an
    // empty glyph at offset 0.
    bool beyond = false;
    return locate_glyph(face, glyph_index, length, &beyond);
}

GH_Error TT_Access_Glyph_Frame(TT_Loader loader, uint32_t, uint32_t offset, uint32_t byte_count) {
    GH_Stream stream = loader->stream;
    GH_Error error = GH_Stream_Seek(stream, offset);
    if (!error) {
        // The frame call takes a signed 32-bit count, so a larger one must be refused before the
        // cast.
        if (byte_count > 0x7FFFFFFF) return GH_Err_Invalid_Outline;
        error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(byte_count));
    }
    if (error) return error;
    // The limit from the cursor: copying the pair would wait on the frame's separate stores.
    loader->cursor = stream->cursor;
    loader->limit = stream->cursor + byte_count;
    return 0;
}

// The null cursor records that no frame is open; load_truetype_glyph relies on it to avoid leaving
// the same frame twice.
void TT_Forget_Glyph_Frame(TT_Loader loader) {
    GH_Stream_ExitFrame(loader->stream);
    loader->cursor = nullptr;
    loader->limit = nullptr;
}

GH_Error TT_Load_Glyph_Header(TT_Loader loader) {
    const uint8_t* p = loader->cursor;
    // The header takes ten bytes: the contour count and the four sides of the box, two bytes each.
    if (loader->limit - p < 10) return GH_Err_Invalid_Outline;
    loader->n_contours = static_cast<int16_t>(s16(p));
    loader->bbox = {s16(p + 2), s16(p + 4), s16(p + 6), s16(p + 8)};
    loader->cursor = p + 10;
    return 0;
}

namespace {

// Bytes of a simple glyph's coordinate delta under flag f. Bit kShort: one byte, positive
// when bit kSame is set; otherwise bit kSame repeats the coordinate and its absence means a
// signed word.
template <int kShort, int kSame>
constexpr uint32_t coordinate_size(uint32_t f) {
    // For x (bits 1 and 4), flag 0x12 or 0x02 takes one byte, 0x10 none and 0x00 two.
    return (f >> kShort) & 1 ? 1 : (f >> kSame) & 1 ? 0 : 2;
}

constexpr uint64_t kByteOnes = 0x0101010101010101;

// Copying handles unaligned data, and the swap puts the first byte in memory in the lowest bits on
// either byte order. The search for the first repeat flag depends on that.
inline uint64_t load_le64(const uint8_t* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The delta bytes of the x (kShort 1, kSame 4) or y (2, 5) coordinates under the flags in the
// bytes of f that keep selects, summed without a branch.
template <int kShort, int kSame>
inline uint32_t run_delta_bytes(uint64_t f, uint64_t keep) {
    // Needs no masking because the caller has already cleared the unselected bytes of f. A cleared
    // byte has neither bit set and would look like a word delta, so is_word must apply keep.
    const uint64_t is_short = (f >> kShort) & kByteOnes;
    const uint64_t is_word = ~((f >> kSame) | (f >> kShort)) & keep & kByteOnes;
    // The multiplication sums the eight bytes into the top one. Three short deltas and five words
    // give 3 + 10 = 13; the largest sum is 16, so no byte carries into the next.
    return static_cast<uint32_t>(((is_short + 2 * is_word) * kByteOnes) >> 56);
}

// How a flag codes one coordinate's delta: the factors of its first byte and of the signed
// word at it (a positive or negative byte, a word, or nothing), and its size in bytes.
struct DeltaCoding {
    int8_t byte, word, size;
};
template <int kShort, int kSame>
constexpr DeltaCoding delta_coding(uint32_t f) {
    // For x, flag 0x12 gives factors 1 and 0 with size 1, 0x02 gives -1 and 0 with size 1, 0x10
    // gives nothing, and 0x00 gives 0 and 1 with size 2.
    if ((f >> kShort) & 1) return {static_cast<int8_t>((f >> kSame) & 1 ? 1 : -1), 0, 1};
    if ((f >> kSame) & 1) return {0, 0, 0};
    return {0, 1, 2};
}

// Both codings of every flag (the bits above 5 mean nothing here): multiplications in place of
// branches on the unpredictable mix of delta kinds.
struct FlagCodings {
    // Eight bytes, so that an entry is found by a scaled index.
    struct alignas(8) Entry {
        DeltaCoding x, y;
    } v[64];
    constexpr FlagCodings() : v() {
        for (uint32_t f = 0; f < 64; ++f) v[f] = {delta_coding<1, 4>(f), delta_coding<2, 5>(f)};
    }
};
constexpr FlagCodings kFlagCodings;

// Adds the coordinate delta at p under coding c to *v and returns the data after it; the
// caller has checked that the deltas fit before limit, and with kPadded that two bytes follow
// them.
template <bool kPadded>
inline const uint8_t* coordinate_delta(const uint8_t* p, const uint8_t* limit, DeltaCoding c,
                                       int32_t* v) {
    // Reads two bytes whatever the delta's size, which is why two must remain. With fewer left a
    // word can't occur, as the deltas are known to fit, so only a single-byte delta is handled and
    // nothing is read for size 0.
    if (kPadded || limit - p >= 2)
        *v += int32_t{p[0]} * c.byte + s16(p) * c.word;
    else if (c.size)
        *v += int32_t{p[0]} * c.byte;
    return p + c.size;
}

// Both coordinates of n points in one pass, from the x deltas at px and the y deltas at py;
// the tags keep their on-curve bit.
template <bool kPadded>
void decode_points(const uint8_t* px, const uint8_t* py, const uint8_t* limit, uint8_t* tags,
                   uint32_t n, GH_Vector* pts) {
    // Deltas add up from the origin. At most 65536 points of at least -32768 each reach
    // -2147483648, which still fits in 32 bits.
    int32_t x = 0, y = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const uint32_t f = tags[k];
        // The mask drops bits 6 and 7, which would index past the table.
        const FlagCodings::Entry& c = kFlagCodings.v[f & 63];
        px = coordinate_delta<kPadded>(px, limit, c.x, &x);
        py = coordinate_delta<kPadded>(py, limit, c.y, &y);
        pts[k] = {x, y};
        tags[k] = static_cast<uint8_t>(f & 1);
    }
}

// GH_GlyphLoader_CheckPoints without the call when the room is there already.
inline GH_Error check_points(GH_GlyphLoader gloader, uint32_t n_points, uint32_t n_contours) {
    // Points already committed, those of the current glyph and the requested ones share one
    // capacity, so all three are summed, and likewise for contours.
    const GH_Outline& base = gloader->base.outline;
    const GH_Outline& current = gloader->current.outline;
    if (uint64_t(base.n_points) + uint64_t(current.n_points) + n_points <= gloader->max_points &&
        uint64_t(base.n_contours) + uint64_t(current.n_contours) + n_contours <=
            gloader->max_contours)
        return 0;
    return GH_GlyphLoader_CheckPoints(gloader, n_points, n_contours);
}

// A simple glyph's contours, instructions, flags and points from the loader's frame; with
// scale, the points come out scaled.
GH_Error read_simple_glyph(TT_Loader loader, const GH_Fixed* scale) {
    const uint8_t* p = loader->cursor;
    const uint8_t* limit = loader->limit;
    GH_GlyphLoader gloader = loader->gloader;
    const int32_t n_contours = loader->n_contours;
    GH_Error error = check_points(gloader, 0, static_cast<uint32_t>(n_contours));
    if (error) return error;
    // Asks for two bytes per contour end plus two for the instruction count, so three contours
    // need 8 bytes. The count can then be read below without another check.
    if (n_contours >= 0xFFF || limit - p < 2 * (n_contours + 1)) return GH_Err_Invalid_Outline;
    GH_Outline* outline = &gloader->current.outline;
    int32_t prev = -1;
    for (int32_t c = 0; c < n_contours; ++c) {
        const int32_t end = static_cast<int32_t>(u16(p));
        p += 2;
        // Ends must strictly rise, so each contour has at least one point. Starting prev at -1
        // allows a first contour that ends at point 0.
        if (end <= prev) return GH_Err_Invalid_Outline;
        outline->contours[c] = static_cast<int16_t>(end);
        prev = end;
    }
    const uint32_t n_points = n_contours > 0 ? static_cast<uint32_t>(prev + 1) : 0;
    // Four more than the outline needs: load_simple puts the phantom points there, and the flag
    // loop may write into their tags.
    if ((error = check_points(gloader, n_points + 4, 0))) return error;
    outline = &gloader->current.outline;
    // Cleared first, so that TT_Hint_Glyph doesn't run the instructions of a glyph loaded earlier
    // when this one has none.
    loader->glyph->control_len = 0;
    loader->glyph->control_data = nullptr;
    const uint32_t n_ins = u16(p);
    p += 2;
    // The first bound protects the context's instruction buffer, which the copy below fills
    // without growing it; the second keeps the copy inside the frame.
    if (n_ins > loader->face->max_profile.maxSizeOfInstructions ||
        n_ins > static_cast<uint32_t>(limit - p))
        return GH_Err_Too_Many_Hints;
    if (hinting(loader) && n_ins > 0) {
        std::memcpy(loader->exec->glyph_ins, p, n_ins);
        loader->glyph->control_len = n_ins;
        loader->glyph->control_data = loader->exec->glyph_ins;
    }
    p += n_ins;
    // The flags, and the bytes of the x and then the y deltas they announce: both coordinates
    // are decoded in one pass, from two cursors. The flags are taken eight at a time up to the
    // first that has a repeat count; the points have room for four more (the phantom points),
    // which these eight-byte stores may overwrite.
    uint8_t* tags = outline->tags;
    size_t x_bytes = 0, y_bytes = 0;
    for (uint32_t k = 0; k < n_points;) {
        // Needs eight readable bytes and room for eight tags. Near the end of the points or of the
        // frame the loop falls back to single flags.
        if (limit - p >= 8 && k + 8 <= n_points + 4) {
            const uint64_t w = load_le64(p);
            const uint64_t repeats = (w >> 3) & kByteOnes;
            // The lowest set bit lies in the byte of the first flag that repeats: if that is the
            // third flag, the bit number is 16 and the run is 2.
            uint32_t run = repeats ? static_cast<uint32_t>(std::countr_zero(repeats)) / 8 : 8;
            // Bytes after the last point's flag are coordinates and must not be counted as flags.
            if (run > n_points - k) run = n_points - k;
            std::memcpy(tags + k, &w, 8);
            // A shift by 64 is undefined, so a full run gets its mask separately.
            const uint64_t keep = run == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * run)) - 1;
            x_bytes += run_delta_bytes<1, 4>(w & keep, keep);
            y_bytes += run_delta_bytes<2, 5>(w & keep, keep);
            p += run;
            k += run;
            // A shorter run stopped either at the last point or at a repeating flag. In the second
            // case p is on that flag, and the code below takes it on its own.
            if (run == 8) continue;
            if (k == n_points) break;
        }
        if (p >= limit) return GH_Err_Invalid_Outline;
        const uint32_t flag = *p++;
        uint32_t count = 1;
        if (flag & 8) {
            if (p >= limit) return GH_Err_Invalid_Outline;
            // The byte gives the extra repetitions: flag 0x09 followed by 3 describes four points.
            count += *p++;
        }
        // Checked before the fill, since a repeat may claim up to 256 points.
        if (k + count > n_points) return GH_Err_Invalid_Outline;
        std::memset(tags + k, static_cast<int>(flag), count);
        k += count;
        x_bytes += coordinate_size<1, 4>(flag) * count;
        y_bytes += coordinate_size<2, 5>(flag) * count;
    }
    // This single test covers all the coordinates, so decode_points doesn't check each delta.
    if (x_bytes + y_bytes > static_cast<size_t>(limit - p)) return GH_Err_Invalid_Outline;
    const uint8_t* const px = p;
    const uint8_t* const py = p + x_bytes;
    // Two bytes must remain after the last y delta for the decoder's unconditional word reads. The
    // x deltas lie further from the end, so they are covered as well.
    if (limit - py - static_cast<ptrdiff_t>(y_bytes) >= 2)
        decode_points<true>(px, py, limit, tags, n_points, outline->points);
    else
        decode_points<false>(px, py, limit, tags, n_points, outline->points);
    if (scale && n_points > 0) {
        const auto* driver = reinterpret_cast<const TT_DriverRec*>(loader->face->root.driver);
        // Scales in place and returns the box of the scaled points. load_simple marks that box as
        // known only when it passes a scale.
        loader->points_box = driver->point_dsp.scale(outline->points, n_points, scale[0], scale[1]);
    }
    p += x_bytes + y_bytes;
    outline->n_points = static_cast<int16_t>(n_points);
    outline->n_contours = static_cast<int16_t>(n_contours);
    loader->cursor = p;
    return 0;
}

}  // namespace

GH_Error TT_Load_Simple_Glyph(TT_Loader loader) {
    return read_simple_glyph(loader, nullptr);
}

GH_Error TT_Load_Composite_Glyph(TT_Loader loader) {
    const uint8_t* p = loader->cursor;
    const uint8_t* limit = loader->limit;
    GH_GlyphLoader gloader = loader->gloader;
    uint32_t num_subglyphs = 0;
    uint16_t flags;
    do {
        // Makes room for one more record; the pointer is taken afterwards because the array may
        // have moved.
        GH_Error error = GH_GlyphLoader_CheckSubGlyphs(gloader, num_subglyphs + 1);
        if (error) return error;
        if (limit - p < 4) return GH_Err_Invalid_Composite;
        GH_SubGlyphRec* sub = gloader->current.subglyphs + num_subglyphs;
        sub->argument1 = sub->argument2 = 0;
        flags = static_cast<uint16_t>(u16(p));
        sub->flags = flags;
        sub->index = static_cast<int32_t>(u16(p + 2));
        p += 4;
        // Bytes still to come after flags and index: two for the arguments or four as words, then
        // two, four or eight for the transform. Word arguments with a 2x2 matrix need 12.
        int32_t need = 2;
        if (flags & ARGS_ARE_WORDS) need += 2;
        if (flags & WE_HAVE_A_SCALE)
            need += 2;
        else if (flags & WE_HAVE_AN_XY_SCALE)
            need += 4;
        else if (flags & WE_HAVE_A_2X2)
            need += 8;
        if (limit - p < need) return GH_Err_Invalid_Composite;
        if (flags & ARGS_ARE_WORDS) {
            // Arguments are sign-extended even where they are point numbers; place_component
            // refuses negative ones.
            sub->argument1 = s16(p);
            sub->argument2 = s16(p + 2);
            p += 4;
        } else {
            sub->argument1 = static_cast<int8_t>(p[0]);
            sub->argument2 = static_cast<int8_t>(p[1]);
            p += 2;
        }
        GH_Matrix m = {0x10000, 0, 0, 0x10000};
        // Turns 2.14 into 16.16 by shifting two bits: 0x4000 becomes 0x10000 (1.0) and 0x2000
        // becomes 0x8000 (0.5). The shift is done unsigned so that negative factors are well
        // defined.
        auto f2dot14 = [&](const uint8_t* q) {
            return static_cast<GH_Fixed>(static_cast<uint32_t>(s16(q)) << 2);
        };
        if (flags & WE_HAVE_A_SCALE) {
            m.xx = m.yy = f2dot14(p);
            p += 2;
        } else if (flags & WE_HAVE_AN_XY_SCALE) {
            m.xx = f2dot14(p);
            m.yy = f2dot14(p + 2);
            p += 4;
        } else if (flags & WE_HAVE_A_2X2) {
            m.xx = f2dot14(p);
            // The file stores yx before xy, so the second value goes to yx.
            m.yx = f2dot14(p + 2);
            m.xy = f2dot14(p + 4);
            m.yy = f2dot14(p + 6);
            p += 8;
        }
        sub->transform = m;
        ++num_subglyphs;
    } while (flags & MORE_COMPONENTS);
    gloader->current.num_subglyphs = num_subglyphs;
    // Subtracts the unread bytes from the stream position, which is at the frame's end: at 1100
    // with 60 bytes unread this gives 1040, just after the last component record. hint_composite
    // seeks there for the instruction count.
    loader->ins_pos = static_cast<uint32_t>(GH_Stream_Pos(loader->stream) - (limit - p));
    loader->cursor = p;
    return 0;
}

// The functions are stored as untyped pointers, so a caller must cast each back to its exact
// signature before use.
void tt_init_glyph_loading(TT_Face face) {
    face->access_glyph_frame = reinterpret_cast<void*>(TT_Access_Glyph_Frame);
    face->forget_glyph_frame = reinterpret_cast<void*>(TT_Forget_Glyph_Frame);
    face->read_glyph_header = reinterpret_cast<void*>(TT_Load_Glyph_Header);
    face->read_simple_glyph = reinterpret_cast<void*>(TT_Load_Simple_Glyph);
    face->read_composite_glyph = reinterpret_cast<void*>(TT_Load_Composite_Glyph);
}

GH_Error tt_glyph_load(GH_GlyphSlot slot, GH_Size gsize, uint32_t glyph_index,
                       uint32_t load_flags) {
    if (!gsize) return GH_Err_Invalid_Size_Handle;
    GH_Face gface = slot->face;
    if (!gface) return GH_Err_Invalid_Argument;
    if (glyph_index >= static_cast<uint32_t>(gface->num_glyphs) &&
        !gface->internal->incremental_interface)
        return GH_Err_Invalid_Argument;
    auto* size = reinterpret_cast<TT_Size>(gsize);
    const bool tricky = gface->face_flags & GH_FACE_FLAG_TRICKY;
    // For a tricky font GH_LOAD_NO_HINTING alone is dropped, and it takes effect only together
    // with GH_LOAD_NO_AUTOHINT. Other fonts keep it either way.
    if (load_flags & GH_LOAD_NO_HINTING) {
        if (tricky) load_flags &= ~static_cast<uint32_t>(GH_LOAD_NO_HINTING);
        if (load_flags & GH_LOAD_NO_AUTOHINT) load_flags |= GH_LOAD_NO_HINTING;
    }
    // Loads without recursion or scaling work in font units, where neither a bitmap nor hinting at
    // a pixel size applies. Tricky fonts don't have hinting switched off here.
    if (load_flags & (GH_LOAD_NO_RECURSE | GH_LOAD_NO_SCALE)) {
        load_flags |= GH_LOAD_NO_BITMAP | GH_LOAD_NO_SCALE;
        if (!tricky) load_flags |= GH_LOAD_NO_HINTING;
    }
    // A strike index of 0xFFFFFFFF means that no strike is selected. If the strike has no image
    // for the glyph, the load goes on with the outline.
    if (size->strike_index != 0xFFFFFFFF && !(load_flags & GH_LOAD_NO_BITMAP)) {
        if (load_sbit(size, slot, glyph_index, load_flags) == 0) return 0;
    }
    // Tested after the bitmap attempt, so a size that is only good for its strike can still
    // deliver bitmaps.
    if (!(load_flags & GH_LOAD_NO_SCALE) && !size->ttmetrics.valid)
        return GH_Err_Invalid_Size_Handle;
    if (load_flags & GH_LOAD_SBITS_ONLY) return GH_Err_Invalid_Argument;
    TT_LoaderRec loader;
    GH_Error error = loader_init(&loader, size, slot, load_flags, false);
    if (error) return error;
    // The default, which load_composite changes when it returns component records without loading
    // them.
    slot->format = GH_GLYPH_FORMAT_OUTLINE;
    slot->num_subglyphs = 0;
    slot->outline.flags = 0;
    error = load_truetype_glyph(&loader, glyph_index, 0, false);
    if (!error) {
        GH_GlyphLoadRec* base = &loader.gloader->base;
        if (slot->format == GH_GLYPH_FORMAT_COMPOSITE) {
            slot->num_subglyphs = base->num_subglyphs;
            slot->subglyphs = base->subglyphs;
        } else {
            // Copies the outline record but not its arrays, which still belong to the slot's glyph
            // loader and are reused by the next load.
            slot->outline = base->outline;
            slot->outline.flags &= ~GH_OUTLINE_SINGLE_PASS;
            // Puts the left phantom point at x = 0. This must come before compute_metrics, which
            // measures the shifted points or shifts the known box by the same amount.
            if (loader.pp1.x) GH_Outline_Translate(&slot->outline, -loader.pp1.x, 0);
        }
        // Tests the flags as adjusted here, not the loader's copy. If hinting was given up the
        // context is null, and scan_flags then reports that dropouts are ignored.
        if (!(load_flags & GH_LOAD_NO_HINTING))
            slot->outline.flags |= scan_flags(loader.exec ? &loader.exec->GS : nullptr);
        compute_metrics(&loader, glyph_index);
    }
    if (!(load_flags & GH_LOAD_NO_SCALE) && gsize->metrics.y_ppem < 24)
        slot->outline.flags |= GH_OUTLINE_HIGH_PRECISION;
    return error;
}

GH_Error tt_get_kerning(GH_Face gface, uint32_t left, uint32_t right, GH_Vector* kerning) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    // Zeroed first, so a face without the sfnt interface reports no kerning. Only x is filled in,
    // and the call doesn't fail.
    kerning->x = 0;
    kerning->y = 0;
    if (face->sfnt) kerning->x = sfnt_of(face)->get_kerning(face, left, right);
    return 0;
}

GH_Error tt_get_advances(GH_Face gface, uint32_t first, uint32_t count, uint32_t flags,
                         GH_Fixed* advances) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    for (uint32_t i = 0; i < count; ++i) {
        int16_t bearing;
        uint16_t advance;
        // Advances are written as the tables give them, without scaling. In vertical layout a face
        // without vertical metrics gets one em for each glyph.
        if (flags & GH_LOAD_VERTICAL_LAYOUT) {
            if (face->vertical_info)
                sfnt_of(face)->get_metrics(face, true, first + i, &bearing, &advance);
            else
                advance = face->root.units_per_EM;
        } else {
            sfnt_of(face)->get_metrics(face, false, first + i, &bearing, &advance);
        }
        advances[i] = advance;
    }
    return 0;
}
