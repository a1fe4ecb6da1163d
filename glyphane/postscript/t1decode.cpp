// The Type 1 outline builder and charstring interpreter, and the Type 1 decryption.
#include "postscript/t1decode.h"

#include <array>
#include <cstring>

namespace {

// Operators, in the order of the argument-count table.
enum Op : int {
    // Must stay zero: the value-initialised escape table relies on it, so a second byte that has
    // no entry there reads as "not an operator" and is refused by the interpreter.
    op_none,
    op_endchar,
    op_hsbw,
    op_seac,
    op_sbw,
    op_closepath,
    op_hlineto,
    op_hmoveto,
    op_hvcurveto,
    op_rlineto,
    op_rmoveto,
    op_rrcurveto,
    op_vhcurveto,
    op_vlineto,
    op_vmoveto,
    op_dotsection,
    op_hstem,
    op_hstem3,
    op_vstem,
    op_vstem3,
    op_div,
    op_callothersubr,
    op_callsubr,
    op_pop,
    op_return,
    op_setcurrentpoint,
    op_unknown15,
    op_max
};

// Indexed by Op, so a new operator needs its entry at the same position here. The -1 belongs to
// callothersubr, which is handled before this table is read because its argument count comes from
// the stack.
constexpr int t1_args_count[op_max] = {
    0, 0, 2, 5, 4, 0, 1, 1, 4, 2, 2, 6, 4, 1, 1, 0, 2, 6, 2, 6, 2, -1, 1, 0, 0, 2, 2,
};

// One-byte operators 0-31 (op_none: not an operator).
constexpr Op kOneByteOps[32] = {
    op_none,    op_hstem,     op_none,      op_vstem,     op_vmoveto, op_rlineto, op_hlineto,
    op_vlineto, op_rrcurveto, op_closepath, op_callsubr,  op_return,  op_none,    op_hsbw,
    op_endchar, op_unknown15, op_none,      op_none,      op_none,    op_none,    op_none,
    op_rmoveto, op_hmoveto,   op_none,      op_none,      op_none,    op_none,    op_none,
    op_none,    op_none,      op_vhcurveto, op_hvcurveto,
};

// Second bytes 0-33 after the escape 12 (op_none: not an operator).
constexpr std::array<Op, 34> kEscapeOps = [] {
    std::array<Op, 34> t{};
    t[0] = op_dotsection;
    t[1] = op_vstem3;
    t[2] = op_hstem3;
    t[6] = op_seac;
    t[7] = op_sbw;
    t[12] = op_div;
    t[16] = op_callothersubr;
    t[17] = op_pop;
    t[33] = op_setcurrentpoint;
    return t;
}();

Op escape_op(uint8_t b) noexcept {
    // The bound keeps second bytes of 34 and above from reading past the table; they come back as
    // op_none, like the gaps inside it.
    return b < 34 ? kEscapeOps[b] : op_none;
}

// Integer part of a 16.16 value, used for indices, counts and character codes. The shift rounds
// down rather than toward zero, so -1.5 gives -2.
inline int32_t int_part(int32_t v) noexcept {
    return v >> 16;
}

// Adds in unsigned arithmetic so that extreme font values wrap around instead of causing signed
// overflow, which is undefined in C++.
inline int32_t wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The first glyph named like standard-encoding code charcode, or -1.
int32_t t1_lookup_glyph_by_stdcharcode(T1_Decoder decoder, int32_t charcode) noexcept {
    // Two steps lead to the name: the code gives a string index through adobe_std_encoding, and
    // adobe_std_strings turns that index into the text that is compared with the font's glyph
    // names.
    const GH_Service_PsCMapsRec* psnames = decoder->psnames;
    if (charcode < 0 || charcode > 255 || !psnames) return -1;
    const char* name = psnames->adobe_std_strings(psnames->adobe_std_encoding[charcode]);
    if (!name) return -1;
    // A linear search, so a name used twice resolves to the lower glyph index. Null entries in the
    // font's name array are skipped.
    for (uint32_t n = 0; n < decoder->num_glyphs; ++n) {
        const char* gname = decoder->glyph_names[n];
        if (gname && std::strcmp(name, gname) == 0) return static_cast<int32_t>(n);
    }
    return -1;
}

// Accented character: base glyph bchar with accent achar moved by (adx - asb, ady).
GH_Error t1operator_seac(T1_Decoder decoder, GH_Fixed asb, GH_Fixed adx, GH_Fixed ady,
                         int32_t bchar, int32_t achar) noexcept {
    T1_Builder builder = &decoder->builder;
    // The seac flag is set while a component is being parsed, so a component that is itself an
    // accented character is refused and the recursion stays one level deep. With metrics_only,
    // hsbw or sbw would already have ended the parse.
    if (decoder->seac || builder->metrics_only) return GH_Err_Syntax_Error;
    // adx is measured from the composite's own left side bearing. With a bearing of 50, adx 200
    // and asb 30 the accent's origin lands at 50 + 200 - 30 = 220; an accent whose own hsbw gives
    // 30 then starts drawing at 250.
    adx += builder->left_bearing.x;

    GH_Face face = builder->face;
    const GH_Incremental_Interface incremental =
        face && face->internal ? face->internal->incremental_interface : nullptr;
    if (!decoder->glyph_names && !incremental) return GH_Err_Syntax_Error;
    int32_t bchar_index, achar_index;
    // With an incremental interface the two codes are used as glyph indices directly, so no glyph
    // names are needed. Otherwise they are standard-encoding codes and go through the name lookup.
    if (incremental) {
        bchar_index = bchar;
        achar_index = achar;
    } else {
        bchar_index = t1_lookup_glyph_by_stdcharcode(decoder, bchar);
        achar_index = t1_lookup_glyph_by_stdcharcode(decoder, achar);
    }
    if (bchar_index < 0 || achar_index < 0) return GH_Err_Syntax_Error;

    GH_GlyphLoader loader = builder->loader;
    // The caller wants the parts, not a merged outline: two subglyph records are written and
    // neither component's charstring is run. Offsets are rounded from 16.16 to whole units, and
    // the base is the one flagged to supply the metrics.
    if (builder->no_recurse) {
        GH_GlyphSlot glyph = builder->glyph;
        if (!loader || !glyph) return GH_Err_Syntax_Error;
        GH_Error error = GH_GlyphLoader_CheckSubGlyphs(loader, 2);
        if (error) return error;
        // Read only after the room check above has succeeded, since the two records are written
        // straight into this array.
        GH_SubGlyph subg = loader->current.subglyphs;
        subg[0] = {};
        subg[0].index = bchar_index;
        subg[0].flags = GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES | GH_SUBGLYPH_FLAG_USE_MY_METRICS;
        subg[1] = {};
        subg[1].index = achar_index;
        subg[1].flags = GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES;
        subg[1].argument1 = GH_RoundFix(adx - asb) >> 16;
        subg[1].argument2 = GH_RoundFix(ady) >> 16;
        glyph->num_subglyphs = 2;
        glyph->subglyphs = loader->base.subglyphs;
        glyph->format = GH_GLYPH_FORMAT_COMPOSITE;
        loader->current.num_subglyphs = 2;
        return 0;
    }

    if (loader) GH_GlyphLoader_Prepare(loader);
    if (!decoder->parse_callback) return GH_Err_Syntax_Error;
    // Set around the callback alone and cleared before the error test, so a failed component does
    // not leave the decoder refusing later accented characters.
    decoder->seac = true;
    GH_Error error = decoder->parse_callback(decoder, static_cast<uint32_t>(bchar_index));
    decoder->seac = false;
    if (error) return error;

    // The accent's own hsbw or sbw overwrites the advance and adds to the bearing. The values left
    // by the base glyph are therefore kept here and put back once the accent is loaded, so the
    // composite is spaced like its base.
    const GH_Vector left_bearing = builder->left_bearing;
    const GH_Vector advance = builder->advance;
    builder->left_bearing = {0, 0};
    // The interpreter starts from pos_x and pos_y, and hsbw and sbw add them to the side bearing,
    // which moves the whole accent without touching its charstring. Both go back to zero after the
    // accent.
    builder->pos_x = adx - asb;
    builder->pos_y = ady;
    decoder->seac = true;
    error = decoder->parse_callback(decoder, static_cast<uint32_t>(achar_index));
    decoder->seac = false;
    if (error) return error;
    builder->left_bearing = left_bearing;
    builder->advance = advance;
    builder->pos_x = 0;
    builder->pos_y = 0;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Builder

void t1_builder_init(T1_Builder builder, GH_Face face, GH_Size size, GH_GlyphSlot glyph,
                     bool hinting) noexcept {
    builder->parse_state = T1_Parse_Start;
    // With load_points true, t1_builder_add_point stores coordinates and tags; when it is false,
    // points and contours are only counted.
    builder->load_points = true;
    builder->face = face;
    builder->glyph = glyph;
    builder->memory = face ? face->memory : nullptr;
    // Without a glyph slot the loader, outline and hint pointers keep what they held.
    // t1_decoder_init clears the whole decoder before calling this, so there they are null, and
    // the builder methods test for that.
    if (glyph) {
        GH_GlyphLoader loader = glyph->internal->loader;
        builder->loader = loader;
        builder->base = &loader->base.outline;
        builder->current = &loader->current.outline;
        GH_GlyphLoader_Rewind(loader);
        builder->hints_globals = size ? static_cast<void*>(size->internal) : nullptr;
        // Null when hinting is off; the interpreter tests this pointer before its hinter calls, so
        // one charstring loop serves both modes.
        builder->hints_funcs =
            hinting ? static_cast<T1_Hints_Funcs>(glyph->internal->glyph_hints) : nullptr;
    }
    builder->pos_x = builder->pos_y = 0;
    builder->left_bearing = {0, 0};
    builder->advance = {0, 0};
    builder->funcs = t1_builder_funcs;
}

void t1_builder_done(T1_Builder builder) noexcept {
    // The slot receives the base outline, not the current one. endchar passes the current outline
    // to GH_GlyphLoader_Add, so this belongs after the parse.
    if (builder->glyph) builder->glyph->outline = *builder->base;
}

GH_Error t1_builder_check_points(T1_Builder builder, int32_t count) noexcept {
    GH_GlyphLoader loader = builder->loader;
    if (!loader) return 0;
    // The sum covers finished components as well as the outline under construction. Counts are
    // taken as unsigned 16-bit values so that one above 32767 is not read as negative, and the
    // 64-bit sum cannot overflow. With 90 base points, 8 current ones and a request for 3, the
    // loader is asked to grow only if max_points is below 101.
    const uint64_t need = uint64_t(static_cast<uint16_t>(loader->base.outline.n_points)) +
                          uint64_t(static_cast<uint16_t>(loader->current.outline.n_points)) +
                          static_cast<uint32_t>(count);
    if (need <= loader->max_points) return 0;
    return GH_GlyphLoader_CheckPoints(loader, static_cast<uint32_t>(count), 0);
}

void t1_builder_add_point(T1_Builder builder, GH_Pos x, GH_Pos y, int on_curve) noexcept {
    // No room is checked here: the caller must have reserved it with t1_builder_check_points or go
    // through t1_builder_add_point1.
    GH_Outline* outline = builder->current;
    if (!outline) return;
    if (builder->load_points) {
        GH_Vector* point = outline->points + outline->n_points;
        // Coordinates arrive in 16.16 and are stored as whole font units, so 10.75 becomes 11. The
        // running position in the interpreter keeps its fraction, which stops rounding errors from
        // adding up along a path.
        point->x = GH_RoundFix(x) >> 16;
        point->y = GH_RoundFix(y) >> 16;
        outline->tags[outline->n_points] = on_curve ? GH_CURVE_TAG_ON : GH_CURVE_TAG_CUBIC;
    }
    // Counted even when points are not stored, so the total is still known to a caller that only
    // measures.
    ++outline->n_points;
}

GH_Error t1_builder_add_point1(T1_Builder builder, GH_Pos x, GH_Pos y) noexcept {
    GH_Error error = t1_builder_check_points(builder, 1);
    if (!error) t1_builder_add_point(builder, x, y, 1);
    return error;
}

GH_Error t1_builder_add_contour(T1_Builder builder) noexcept {
    GH_Outline* outline = builder->current;
    if (!outline) return GH_Err_Invalid_File_Format;
    if (!builder->load_points) {
        ++outline->n_contours;
        return 0;
    }
    // Reserves a contour entry and no points; the first point is reserved separately by
    // t1_builder_add_point1.
    GH_Error error = GH_GlyphLoader_CheckPoints(builder->loader, 0, 1);
    if (error) return error;
    // Starting a contour also fixes where the previous one ends: with 4 points so far, contours[0]
    // becomes 3. The last contour has no successor, so its end is written by
    // t1_builder_close_contour.
    if (outline->n_contours > 0)
        outline->contours[outline->n_contours - 1] = static_cast<int16_t>(outline->n_points - 1);
    ++outline->n_contours;
    return 0;
}

GH_Error t1_builder_start_point(T1_Builder builder, GH_Pos x, GH_Pos y) noexcept {
    // Contours are opened lazily, by the first line, curve or flex after a move, so a move that
    // draws nothing leaves no contour behind. Later drawing operators on the same path return here
    // at once.
    if (builder->parse_state == T1_Parse_Have_Path) return 0;
    builder->parse_state = T1_Parse_Have_Path;
    GH_Error error = t1_builder_add_contour(builder);
    if (!error) error = t1_builder_add_point1(builder, x, y);
    return error;
}

void t1_builder_close_contour(T1_Builder builder) noexcept {
    GH_Outline* outline = builder->current;
    if (!outline || !builder->load_points) return;
    // Index of the contour's first point, one past the end of the previous contour. If contours[0]
    // is 3 and two contours are open, first is 4; with one contour or none there is no earlier end
    // to read.
    int first = outline->n_contours <= 1 ? 0 : outline->contours[outline->n_contours - 2] + 1;
    // A last point on the first one, both on the curve, is dropped.
    if (outline->n_points > 1 && first < outline->n_points - 1) {
        // Charstrings often draw back to the start before closepath. If the contour holds points 4
        // to 8 and point 8 equals point 4, point 8 goes and the contour ends at 7. An off-curve
        // last point is kept, because it is a control point of a curve.
        const GH_Vector p1 = outline->points[first];
        const GH_Vector p2 = outline->points[outline->n_points - 1];
        if (p1.x == p2.x && p1.y == p2.y &&
            GH_CURVE_TAG(outline->tags[outline->n_points - 1]) == GH_CURVE_TAG_ON)
            --outline->n_points;
    }
    if (outline->n_contours > 0) {
        // A contour of its first point alone is removed.
        if (first == outline->n_points - 1) {
            // Both counts drop together, so the next contour reuses the freed point and contour
            // slots and no end index refers to the removed point.
            --outline->n_contours;
            --outline->n_points;
        } else {
            outline->contours[outline->n_contours - 1] =
                static_cast<int16_t>(outline->n_points - 1);
        }
    }
}

const T1_Builder_FuncsRec t1_builder_funcs = {
    t1_builder_init,        t1_builder_done,          t1_builder_check_points,
    t1_builder_add_point,   t1_builder_add_point1,    t1_builder_add_contour,
    t1_builder_start_point, t1_builder_close_contour,
};

// ---------------------------------------------------------------------------------------------
// Decoder

GH_Error t1_decoder_init(T1_Decoder decoder, GH_Face face, GH_Size size, GH_GlyphSlot slot,
                         char** glyph_names, PS_Blend blend, bool hinting, GH_Render_Mode hint_mode,
                         T1_Decoder_Callback parse_glyph) noexcept {
    // Has to come before the builder is set up, which fills some fields only when a glyph is
    // given. It also leaves num_subrs at 0, so until the caller supplies the subroutines a
    // callsubr is refused; the subroutine arrays, lenIV and buildchar are likewise for the caller
    // to set afterwards.
    std::memset(static_cast<void*>(decoder), 0, sizeof *decoder);
    const auto* psnames = static_cast<const GH_Service_PsCMapsRec*>(
        face && face->driver ? gh_module_get_service(&face->driver->root, "postscript-cmaps")
                             : nullptr);
    // A null face also ends here, which is why the face can be dereferenced below without another
    // test.
    if (!psnames) return GH_Err_Unimplemented_Feature;
    decoder->psnames = psnames;
    t1_builder_init(&decoder->builder, face, size, slot, hinting);
    decoder->num_glyphs = static_cast<uint32_t>(face->num_glyphs);
    decoder->glyph_names = glyph_names;
    decoder->hint_mode = hint_mode;
    decoder->blend = blend;
    decoder->parse_callback = parse_glyph;
    decoder->funcs = t1_decoder_funcs;
    return 0;
}

void t1_decoder_done(T1_Decoder decoder) noexcept {
    t1_builder_done(&decoder->builder);
}

GH_Error t1_decoder_parse_charstrings(T1_Decoder decoder, uint8_t* charstring_base,
                                      uint32_t charstring_len) noexcept {
    // Interprets bytes that are already decrypted and start at the first operator or number.
    // Operands collect on the decoder's stack as 16.16 values, zones form the call stack for
    // subroutines, and the parse state records whether a width, a move or an open path has been
    // seen. endchar, seac, or a width operator in metrics_only mode ends the run.
    T1_Builder builder = &decoder->builder;
    T1_Hints_Funcs hinter = builder->hints_funcs;
    PS_Blend blend = decoder->blend;

    // Othersubr 28 draws from a fixed seed, so that outlines repeat from load to load.
    GH_Fixed seed = 0x7384;

    decoder->top = decoder->stack;
    T1_Decoder_Zone zone = decoder->zones;
    decoder->zone = zone;
    zone->base = charstring_base;
    zone->limit = charstring_base + charstring_len;
    zone->cursor = charstring_base;
    uint8_t* ip = charstring_base;
    uint8_t* limit = zone->limit;
    builder->parse_state = T1_Parse_Start;
    // The start position is the component offset set by seac, or zero. orig_x later holds the side
    // bearing point, from which vertical stems are measured.
    GH_Pos x = builder->pos_x, orig_x = x;
    GH_Pos y = builder->pos_y;

    // Othersubrs 19, 24 and 25 use this array as scratch storage. Clearing it here keeps values
    // stored by one glyph from changing the next.
    if (decoder->buildchar && decoder->len_buildchar > 0)
        std::memset(decoder->buildchar, 0, decoder->len_buildchar * sizeof(GH_Fixed));
    if (hinter) hinter->open(hinter->hints);

    // known_results counts values an othersubr has already left on the stack for the coming pops.
    // unknown_results counts arguments of an unsupported othersubr that still lie just above top,
    // ready to be uncovered.
    int32_t known_results = 0, unknown_results = 0;
    bool large_int = false;
    int32_t* const stack = decoder->stack;
    int32_t* top = decoder->top;

    while (ip < limit) {
        Op op = op_none;
        int32_t value = 0;
        bool is_number = false;
        const uint8_t v = *ip++;
        if (v < 32) {
            if (v == 12) {
                if (ip >= limit) return GH_Err_Syntax_Error;
                op = escape_op(*ip++);
            } else {
                op = kOneByteOps[v];
            }
            if (op == op_none) return GH_Err_Syntax_Error;
        } else {
            is_number = true;
            bool shift = true;
            // One byte covers -107 to 107, two bytes cover 108 to 1131 and their negatives. For
            // example 248 followed by 10 gives (248 - 247) * 256 + 10 + 108 = 374.
            if (v < 247) {
                value = static_cast<int32_t>(v) - 139;
            } else if (v < 255) {
                if (ip >= limit) return GH_Err_Syntax_Error;
                const int32_t w = *ip++;
                value = v < 251 ? (v - 247) * 256 + w + 108 : -(v - 251) * 256 - w - 108;
            } else {
                if (limit - ip < 4) return GH_Err_Syntax_Error;
                value = static_cast<int32_t>((uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) |
                                             (uint32_t{ip[2]} << 8) | ip[3]);
                ip += 4;
                // Beyond +-32000 the value is an integer meant for a following div.
                if (value > 32000 || value < -32000) {
                    // Such a value would overflow when shifted to 16.16, so it stays a plain
                    // integer, and so do the numbers after it until an operator arrives. For 64000
                    // 2 div both operands are unshifted, and the fixed-point division still yields
                    // 32000 in 16.16.
                    large_int = true;
                    shift = false;
                }
            }
            if (shift && !large_int)
                value = static_cast<int32_t>(static_cast<uint32_t>(value) << 16);
        }

        // The saved arguments are still there only as long as nothing writes over them. Any
        // operator other than callsubr, pop or return ends the chance to pop them back.
        if (unknown_results && !is_number && op != op_callsubr && op != op_pop && op != op_return)
            unknown_results = 0;
        if (large_int && !is_number && op != op_div) large_int = false;

        if (is_number) {
            // Numbers are the only pushes checked against the stack limit in the main loop;
            // operators remove their operands before leaving results in the same slots.
            if (top - stack >= kT1MaxCharstringOperands) return GH_Err_Syntax_Error;
            *top++ = value;
            continue;
        }

        // The stack holds the arguments, then their count, then the othersubr number on top.
        // Results are written over the arguments from args[0] on. For 50 30 2 20 callothersubr,
        // args[0] becomes 80 and known_results 1, so the following pop finds its value already in
        // place.
        if (op == op_callothersubr) {
            if (top - stack < 2) return GH_Err_Stack_Underflow;
            top -= 2;
            const int32_t subr_no = int_part(top[1]);
            const int32_t arg_count = int_part(top[0]);
            if (arg_count > top - stack) return GH_Err_Stack_Underflow;
            // A negative count would raise top instead of lowering it, so it is not applied here.
            if (arg_count >= 0) top -= arg_count;
            int32_t* args = top;
            known_results = 0;
            unknown_results = 0;
            switch (subr_no) {
                case 0:  // end of flex
                    // The three arguments are not used: the outline already holds the flex as two
                    // curves. The current point is left as the two results, for two pops and a
                    // setcurrentpoint, and flex_state stays on until that operator.
                    if (arg_count != 3) return GH_Err_Syntax_Error;
                    if (!decoder->flex_state || decoder->num_flex_vectors != 7)
                        return GH_Err_Syntax_Error;
                    args[0] = x;
                    args[1] = y;
                    known_results = 2;
                    break;
                case 1: {  // start of flex
                    if (arg_count != 0) return GH_Err_Syntax_Error;
                    decoder->flex_state = 1;
                    decoder->num_flex_vectors = 0;
                    // The start point opens the contour if no path is open yet. Room for 6 points
                    // is enough for the two curves, since the first of the seven vectors adds
                    // none.
                    GH_Error error = t1_builder_start_point(builder, x, y);
                    if (!error) error = t1_builder_check_points(builder, 6);
                    if (error) return error;
                    break;
                }
                case 2: {  // flex vector
                    if (arg_count != 0 || !decoder->flex_state) return GH_Err_Syntax_Error;
                    const int32_t idx = decoder->num_flex_vectors++;
                    // Vector 0 only moves to the flex reference point and is not drawn. Vectors 1
                    // to 6 form two cubic curves, with 3 and 6 as their on-curve ends.
                    if (idx > 0 && idx < 7) {
                        // Room was made at the start of flex, but drawing operators between
                        // the vectors may have used it.
                        GH_Error error = t1_builder_check_points(builder, 1);
                        if (error) return error;
                        t1_builder_add_point(builder, x, y, idx == 3 || idx == 6);
                    }
                    break;
                }
                case 3:  // hint replacement
                    if (arg_count != 1) return GH_Err_Syntax_Error;
                    // The argument, a subroutine number, stays in args[0]; the usual pop and
                    // callsubr then run the subroutine holding the new stems. The hinter is given
                    // the point count reached so far, which marks where the old hints stop.
                    known_results = 1;
                    if (hinter && builder->current)
                        hinter->reset(hinter->hints,
                                      static_cast<uint32_t>(builder->current->n_points));
                    break;
                case 12:
                case 13:  // counter control: ignored
                    // Unlike the other cases this empties the whole stack, not just the declared
                    // arguments.
                    top = stack;
                    args = stack;
                    break;
                case 14:
                case 15:
                case 16:
                case 17:
                case 18: {  // blend
                    if (!blend || blend->num_designs == 0) return GH_Err_Syntax_Error;
                    // Maps 14, 15, 16, 17 and 18 to 1, 2, 3, 4 and 6 blended values.
                    int32_t num_points = subr_no - 13 + (subr_no == 18);
                    const uint32_t num_designs = blend->num_designs;
                    if (static_cast<uint32_t>(arg_count) !=
                        static_cast<uint32_t>(num_points) * num_designs)
                        return GH_Err_Syntax_Error;
                    // The base values come first, followed by num_designs - 1 deltas for the first
                    // value, then those for the next. With 2 values and 4 designs that is 2 + 3 +
                    // 3 = 8 arguments.
                    int32_t* delta = args + num_points;
                    for (int32_t i = 0; i < num_points; ++i) {
                        int32_t tmp = args[i];
                        // Starts at 1 because the base value already stands for design 0. With two
                        // designs, a base of 100, a delta of 20 and a second weight of 0.5 the
                        // result is 110.
                        for (uint32_t m = 1; m < num_designs; ++m)
                            tmp = wrap_add(tmp, GH_MulFix(*delta++, blend->weight_vector[m]));
                        args[i] = tmp;
                    }
                    known_results = num_points;
                    break;
                }
                case 19: {
                    if (arg_count != 1 || !blend) return GH_Err_Syntax_Error;
                    const int32_t idx = int_part(args[0]);
                    // Adding in 64 bits keeps a large index from wrapping past the length test;
                    // the whole weight vector must fit behind idx.
                    if (idx < 0 || !decoder->buildchar ||
                        uint64_t(idx) + blend->num_designs > decoder->len_buildchar)
                        return GH_Err_Syntax_Error;
                    std::memcpy(decoder->buildchar + idx, blend->weight_vector,
                                blend->num_designs * sizeof(GH_Fixed));
                    break;
                }
                case 20:
                case 21:
                    if (arg_count != 2) return GH_Err_Syntax_Error;
                    args[0] = subr_no == 20 ? wrap_add(args[0], args[1])
                                            : static_cast<int32_t>(static_cast<uint32_t>(args[0]) -
                                                                   static_cast<uint32_t>(args[1]));
                    known_results = 1;
                    break;
                case 22:
                    if (arg_count != 2) return GH_Err_Syntax_Error;
                    args[0] = GH_MulFix(args[0], args[1]);
                    known_results = 1;
                    break;
                case 23:
                    if (arg_count != 2 || args[1] == 0) return GH_Err_Syntax_Error;
                    args[0] = GH_DivFix(args[0], args[1]);
                    known_results = 1;
                    break;
                case 24: {
                    if (arg_count != 2 || !blend) return GH_Err_Syntax_Error;
                    const int32_t idx = int_part(args[1]);
                    // Stores args[0] at the index in args[1] and leaves no result, so no pop
                    // follows. Othersubr 25 reads the value back within the same parse.
                    if (idx < 0 || static_cast<uint32_t>(idx) >= decoder->len_buildchar ||
                        !decoder->buildchar)
                        return GH_Err_Syntax_Error;
                    decoder->buildchar[idx] = args[0];
                    break;
                }
                case 25: {
                    if (arg_count != 1 || !blend) return GH_Err_Syntax_Error;
                    const int32_t idx = int_part(args[0]);
                    if (idx < 0 || static_cast<uint32_t>(idx) >= decoder->len_buildchar ||
                        !decoder->buildchar)
                        return GH_Err_Syntax_Error;
                    args[0] = decoder->buildchar[idx];
                    known_results = 1;
                    break;
                }
                case 27:
                    if (arg_count != 4) return GH_Err_Syntax_Error;
                    // A conditional pick: args[0] stays when args[2] <= args[3], otherwise args[1]
                    // replaces it. With 5 7 1 2 the result is 5.
                    if (args[2] > args[3]) args[0] = args[1];
                    known_results = 1;
                    break;
                case 28:
                    if (arg_count != 0 || top - stack >= kT1MaxCharstringOperands)
                        return GH_Err_Syntax_Error;
                    // Gives a 16.16 fraction; the first draw is 0x7384, about 0.45. The seed then
                    // becomes seed * (1 - seed), here 0x3F64, and is replaced if it reaches zero,
                    // since zero would repeat forever.
                    args[0] = seed + (seed >= 0x8000 ? 1 : 0);
                    seed = GH_MulFix(seed, 0x10000 - seed);
                    if (seed == 0) seed = 0x2873;
                    known_results = 1;
                    break;
                default:
                    // An othersubr we lack: the pops that follow bring its arguments back.
                    if (subr_no < 0 || arg_count < 0) return GH_Err_Syntax_Error;
                    // top goes back to args, but the argument values stay in memory above it. The
                    // pops that follow raise top over them one at a time, starting with args[0].
                    unknown_results = arg_count;
                    break;
            }
            top = args + known_results;
            decoder->top = top;
            continue;
        }

        const int32_t num_args = t1_args_count[op];
        // Only the topmost operands are taken; anything below them stays on the stack for later
        // operators.
        if (top - stack < num_args) return GH_Err_Stack_Underflow;
        top -= num_args;
        int32_t* args = top;

        switch (op) {
            case op_endchar: {
                // The order matters: closing may drop points, so the hinter must be given the
                // count after it, and the hints must be applied to the current outline before the
                // loader adds it to the base.
                t1_builder_close_contour(builder);
                if (hinter && builder->current) {
                    if (hinter->close(hinter->hints,
                                      static_cast<uint32_t>(builder->current->n_points)))
                        return GH_Err_Syntax_Error;
                    hinter->apply(hinter->hints, builder->current, builder->hints_globals,
                                  decoder->hint_mode);
                }
                GH_GlyphLoader_Add(builder->loader);
                decoder->top = top;
                return 0;
            }
            case op_hsbw:
                builder->parse_state = T1_Parse_Have_Width;
                // Added rather than assigned, so a bearing already in the builder is kept; seac
                // clears it before it loads the accent.
                builder->left_bearing.x = wrap_add(builder->left_bearing.x, args[0]);
                builder->advance = {args[1], 0};
                orig_x = x = wrap_add(builder->pos_x, args[0]);
                y = builder->pos_y;
                // Side bearing and advance are complete here, so a metrics-only load stops before
                // any outline work.
                if (builder->metrics_only) return 0;
                break;
            case op_sbw:
                builder->parse_state = T1_Parse_Have_Width;
                builder->left_bearing.x = wrap_add(builder->left_bearing.x, args[0]);
                builder->left_bearing.y = wrap_add(builder->left_bearing.y, args[1]);
                builder->advance = {args[2], args[3]};
                x = wrap_add(builder->pos_x, args[0]);
                y = wrap_add(builder->pos_y, args[1]);
                if (builder->metrics_only) return 0;
                break;
            case op_seac:
                // Ends this charstring, with no endchar needed: the components are loaded through
                // the callback, and bytes after seac are not run.
                return t1operator_seac(decoder, args[0], args[1], args[2], int_part(args[3]),
                                       int_part(args[4]));
            case op_closepath:
                if (builder->parse_state == T1_Parse_Have_Moveto ||
                    builder->parse_state == T1_Parse_Have_Path)
                    t1_builder_close_contour(builder);
                // Returning to this state makes the next line or curve open a new contour, even
                // when no move comes between.
                builder->parse_state = T1_Parse_Have_Width;
                break;
            case op_rmoveto:
            case op_hmoveto:
            case op_vmoveto:
                if (op == op_rmoveto) {
                    x = wrap_add(x, args[0]);
                    y = wrap_add(y, args[1]);
                } else if (op == op_hmoveto) {
                    x = wrap_add(x, args[0]);
                } else {
                    y = wrap_add(y, args[0]);
                }
                // Inside a flex, moves only shift the current point. Changing the state would make
                // the next drawing operator start a new contour in the middle of the path.
                if (!decoder->flex_state) {
                    // A move before hsbw or sbw is refused, because the origin has not been set
                    // yet.
                    if (builder->parse_state == T1_Parse_Start) return GH_Err_Syntax_Error;
                    builder->parse_state = T1_Parse_Have_Moveto;
                }
                break;
            case op_rlineto:
            case op_hlineto:
            case op_vlineto: {
                // Called before x and y change, because the contour's first point is where the pen
                // stands now, not where the line ends.
                GH_Error error = t1_builder_start_point(builder, x, y);
                if (error) return error;
                if (op == op_rlineto) {
                    x = wrap_add(x, args[0]);
                    y = wrap_add(y, args[1]);
                } else if (op == op_hlineto) {
                    x = wrap_add(x, args[0]);
                } else {
                    y = wrap_add(y, args[0]);
                }
                error = t1_builder_add_point1(builder, x, y);
                if (error) return error;
                break;
            }
            case op_rrcurveto:
            case op_hvcurveto:
            case op_vhcurveto: {
                GH_Error error = t1_builder_start_point(builder, x, y);
                // Room for the two control points and the end point is reserved at once, because
                // t1_builder_add_point does not check. The contour's start point was reserved
                // separately.
                if (!error) error = t1_builder_check_points(builder, 3);
                if (error) return error;
                if (op == op_rrcurveto) {
                    x = wrap_add(x, args[0]);
                    y = wrap_add(y, args[1]);
                    t1_builder_add_point(builder, x, y, 0);
                    x = wrap_add(x, args[2]);
                    y = wrap_add(y, args[3]);
                    t1_builder_add_point(builder, x, y, 0);
                    x = wrap_add(x, args[4]);
                    y = wrap_add(y, args[5]);
                } else if (op == op_hvcurveto) {
                    // The curve leaves horizontally and arrives vertically, so the two zero deltas
                    // are left out. From (0, 0), 10 20 30 40 gives (10, 0), (30, 30) and the end
                    // (30, 70).
                    x = wrap_add(x, args[0]);
                    t1_builder_add_point(builder, x, y, 0);
                    x = wrap_add(x, args[1]);
                    y = wrap_add(y, args[2]);
                    t1_builder_add_point(builder, x, y, 0);
                    y = wrap_add(y, args[3]);
                } else {
                    // The mirror case, leaving vertically: from (0, 0), 10 20 30 40 gives (0, 10),
                    // (20, 40) and the end (60, 40).
                    y = wrap_add(y, args[0]);
                    t1_builder_add_point(builder, x, y, 0);
                    x = wrap_add(x, args[1]);
                    y = wrap_add(y, args[2]);
                    t1_builder_add_point(builder, x, y, 0);
                    x = wrap_add(x, args[3]);
                }
                t1_builder_add_point(builder, x, y, 1);
                break;
            }
            case op_div:
                *top++ = GH_DivFix(args[0], args[1]);
                // The quotient is an ordinary 16.16 value, so numbers after it are shifted again.
                large_int = false;
                break;
            case op_callsubr: {
                const int32_t idx = int_part(args[0]);
                if (idx < 0 || idx >= decoder->num_subrs) return GH_Err_Syntax_Error;
                // Bounds the zone stack, which also ends a subroutine that calls itself without
                // end.
                if (zone - decoder->zones >= kT1MaxSubrsCalls) return GH_Err_Syntax_Error;
                // Saves where the caller resumes; op_return reads it back. The operand stack is
                // shared, so a subroutine sees its caller's operands and can leave results for it.
                zone->cursor = ip;
                ++zone;
                zone->base = decoder->subrs[idx];
                if (decoder->subrs_len) {
                    zone->limit = zone->base + decoder->subrs_len[idx];
                } else {
                    // Subroutines that keep their leading random bytes end where the next
                    // one starts.
                    if (decoder->lenIV >= 0 && zone->base) zone->base += decoder->lenIV;
                    // Reads one entry past the called subroutine, so without subrs_len the array
                    // needs num_subrs + 1 entries, the last one marking the end of the final
                    // subroutine.
                    zone->limit = decoder->subrs[idx + 1];
                }
                zone->cursor = zone->base;
                if (!zone->base || zone->limit < zone->base) return GH_Err_Syntax_Error;
                decoder->zone = zone;
                ip = zone->base;
                limit = zone->limit;
                break;
            }
            case op_pop:
                // A known result already lies below top, so only the counter changes. For an
                // unsupported othersubr, raising top uncovers the next saved argument. With
                // neither pending there is nothing to pop and the charstring is refused.
                if (known_results > 0) {
                    --known_results;
                } else if (unknown_results == 0) {
                    return GH_Err_Syntax_Error;
                } else {
                    --unknown_results;
                    ++top;
                }
                break;
            case op_return:
                // The outermost zone is the charstring itself and has no caller to return to.
                if (zone <= decoder->zones) return GH_Err_Syntax_Error;
                --zone;
                ip = zone->cursor;
                limit = zone->limit;
                decoder->zone = zone;
                break;
            case op_hstem:
            case op_hstem3:
                // The second argument tells the hinter the direction: 1 for horizontal stems, 0
                // for vertical ones. Here args holds position and width pairs, passed on
                // unchanged.
                if (hinter) (op == op_hstem ? hinter->stem : hinter->stem3)(hinter->hints, 1, args);
                break;
            case op_vstem:
                if (hinter) {
                    // Vertical stem positions are relative to the side bearing point, so orig_x
                    // makes them match the outline's coordinates. With orig_x 50, a stem at 20 of
                    // width 80 becomes 70 and 80; the width must not move.
                    args[0] = wrap_add(args[0], orig_x);
                    hinter->stem(hinter->hints, 0, args);
                }
                break;
            case op_vstem3:
                if (hinter) {
                    args[0] = wrap_add(args[0], orig_x);
                    args[2] = wrap_add(args[2], orig_x);
                    args[4] = wrap_add(args[4], orig_x);
                    hinter->stem3(hinter->hints, 0, args);
                }
                break;
            case op_setcurrentpoint:
                // The values are an absolute position, not deltas. After a flex they are the x and
                // y that othersubr 0 left, so the pen stays put, and clearing flex_state lets
                // moves start new contours again.
                x = args[0];
                y = args[1];
                decoder->flex_state = 0;
                break;
            default:  // dotsection, the reserved command 15
                break;
        }
        decoder->top = top;
    }
    decoder->top = top;
    return 0;
}

const T1_Decoder_FuncsRec t1_decoder_funcs = {
    t1_decoder_init,
    t1_decoder_done,
    t1_decoder_parse_charstrings,
};

// ---------------------------------------------------------------------------------------------
// Decryption

void t1_decrypt(uint8_t* buffer, ptrdiff_t length, uint16_t seed) noexcept {
    // Decrypts in place. Nothing is skipped, so leading random bytes stay in the buffer and the
    // caller steps over them. A length of zero or less changes nothing.
    uint32_t r = seed;
    for (ptrdiff_t i = 0; i < length; ++i) {
        // The encrypted byte has to be kept, because the next key depends on it and the buffer is
        // overwritten first. With seed 4330 the first key byte is 16, so 0x10 decrypts to 0.
        const uint8_t c = buffer[i];
        buffer[i] = static_cast<uint8_t>(c ^ (r >> 8));
        // The mask keeps the key to 16 bits, and the product still fits in 32 bits for any byte
        // and key. After a first byte of 0x10 with seed 4330 the key is 48945, so the next byte is
        // combined with 0xBF.
        r = ((c + r) * 52845u + 22719u) & 0xFFFFu;
    }
}
