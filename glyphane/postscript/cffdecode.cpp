// The Type 2 charstring decoder: operands, every operator (with the Type 1 ones met in
// converted fonts), subroutine calls, the outline builder, the hinter calls and the seac
// emulation of accented characters.
#include <cstring>

#include "core/ghcalc.h"
#include "postscript/cffgload.h"
#include "postscript/pstables.h"

namespace {

// Any fixed value gives the same outlines on every run.
constexpr uint32_t kRandomSource = 0x5F3759DFu;

// Folds the high bits onto the low 16 and swaps a zero result for a fixed non-zero one, so the
// seed is between 1 and 0xFFFF. The random operator multiplies a seed s by 1 - s, which gives 0
// for a zero seed. kRandomSource folds to 0x91FA.
uint32_t fold_seed(uint32_t v) noexcept {
    const uint32_t seed = (v ^ (v >> 10) ^ (v >> 20)) & 0xFFFF;
    return seed ? seed : 0x7384;
}

// Operator codes; escaped ones are 32 + the second byte.
enum : int32_t {
    op_hstem = 1,
    op_vstem = 3,
    op_vmoveto = 4,
    op_rlineto = 5,
    op_hlineto = 6,
    op_vlineto = 7,
    op_rrcurveto = 8,
    op_closepath = 9,
    op_callsubr = 10,
    op_return = 11,
    op_hsbw = 13,
    op_endchar = 14,
    op_blend = 16,
    op_hstemhm = 18,
    op_hintmask = 19,
    op_cntrmask = 20,
    op_rmoveto = 21,
    op_hmoveto = 22,
    op_vstemhm = 23,
    op_rcurveline = 24,
    op_rlinecurve = 25,
    op_vvcurveto = 26,
    op_hhcurveto = 27,
    op_callgsubr = 29,
    op_vhcurveto = 30,
    op_hvcurveto = 31,
    op_escape = 32,
};
// The second byte of 12 y maps to 32 + y, so one number covers both operator ranges. A plain byte
// of 32 is read as an operand, so code 32 reaches the operator switch only through 12 0.
constexpr int32_t esc(int32_t code) noexcept {
    return 32 + code;
}

// What the parser checks before an operator runs. When width is non-zero, args is not checked at
// all, so those operators have to test their operand count in their own case.
struct OpInfo {
    int8_t args;    // operands required; -1: the operator checks them itself
    uint8_t width;  // may carry the width: 1 odd count, 2 count with bit 1 set, 3 endchar
};

// By code (escaped: 32 + second byte); args -2 marks an unassigned code.
constexpr OpInfo kUnassigned = {-2, 0};
// Source of the kOps table. An operator added to the parser's switch needs an entry here too,
// because the parser turns away codes that come back as kUnassigned before it reaches the switch.
constexpr OpInfo op_table(int32_t code) noexcept {
    switch (code) {
        case op_hstem:
        case op_vstem:
        case op_hstemhm:
        case op_vstemhm:
        case op_hintmask:
        case op_cntrmask:
        case op_rmoveto:
        case esc(1):
        case esc(2):
            return {-1, 1};
        case op_hmoveto:
        case op_vmoveto:
            return {-1, 2};
        case op_endchar:
            return {-1, 3};
        case op_rlineto:
            return {2, 0};
        // A minimum of 0 lets an empty hlineto or vlineto through; do_draw then does nothing, not
        // even start a contour.
        case op_hlineto:
        case op_vlineto:
            return {0, 0};
        case op_rrcurveto:
            return {6, 0};
        case op_hhcurveto:
        case op_hvcurveto:
        case op_vhcurveto:
        case op_vvcurveto:
            return {4, 0};
        case op_rcurveline:
        case op_rlinecurve:
            return {8, 0};
        // Twelve of the flex operands are coordinates; do_draw does not read the thirteenth, but
        // it must be counted so that args points at the first coordinate.
        case esc(35):
            return {13, 0};
        case esc(34):
            return {7, 0};
        case esc(36):
            return {9, 0};
        case esc(37):
            return {11, 0};
        case esc(0):
            return {0, 0};
        case esc(9):
        case esc(14):
        case esc(26):
        case esc(18):
        case esc(29):
        case esc(27):
        case esc(21):
        case esc(5):
        case op_blend:
        case op_callsubr:
        case op_callgsubr:
            return {1, 0};
        case esc(10):
        case esc(11):
        case esc(12):
        case esc(24):
        case esc(28):
        case esc(30):
        case esc(20):
        case esc(3):
        case esc(4):
        case esc(15):
        case op_hsbw:
        case esc(33):
            return {2, 0};
        case esc(23):
        case op_return:
        case op_closepath:
        case esc(16):
        case esc(17):
            return {0, 0};
        case esc(8):
        case esc(22):
        case esc(7):
            return {4, 0};
        case esc(13):
            return {3, 0};
        case esc(6):
            return {5, 0};
        default:
            return kUnassigned;
    }
}

// Codes 0 to 31, then the escaped ones up to 12 37 (flex1).
constexpr int32_t kNumCodes = 32 + 38;
// The switch of op_table laid out as an array at compile time, so that the parser pays one indexed
// load per operator. Its size is kNumCodes, so an escaped code past 12 37 must be filtered out
// before indexing.
struct OpTable {
    OpInfo info[kNumCodes];
    constexpr OpTable() : info() {
        for (int32_t i = 0; i < kNumCodes; ++i) info[i] = op_table(i);
    }
};
constexpr OpTable kOps;

constexpr GH_Fixed kOne = 0x10000;

// Coordinates come from font data and may add up past 32 bits; the wrapping add keeps that
// defined, where a plain signed overflow would not be.
GH_Fixed fadd(GH_Fixed a, GH_Fixed b) noexcept {
    return gh_wrap_add(a, b);
}

// x += dx, y += dy, then a point there.
void add_delta(CFF_Builder* builder, GH_Fixed* x, GH_Fixed* y, GH_Fixed dx, GH_Fixed dy,
               int on) noexcept {
    *x = fadd(*x, dx);
    *y = fadd(*y, dy);
    cff_builder_add_point(builder, *x, *y, on);
}

// A cubic from the current point through three deltas.
void curve(CFF_Builder* b, GH_Fixed* x, GH_Fixed* y, GH_Fixed dxa, GH_Fixed dya, GH_Fixed dxb,
           GH_Fixed dyb, GH_Fixed dxc, GH_Fixed dyc) noexcept {
    add_delta(b, x, y, dxa, dya, 0);
    add_delta(b, x, y, dxb, dyb, 0);
    add_delta(b, x, y, dxc, dyc, 1);
}

// Starts the contour if needed and makes room for `points` more points.
GH_Error begin_draw(CFF_Builder* b, GH_Fixed x, GH_Fixed y, int32_t points) noexcept {
    // The start point must go in first: it reserves its own slot, and the check for the operator's
    // points then counts it as already present. If either step fails, the operator must draw
    // nothing, as cff_builder_add_point does not check for room.
    GH_Error error = cff_builder_start_point(b, x, y);
    if (!error) error = check_points(b, points);
    return error;
}

// Clears path_begun even when nothing was open, so the next drawing operator starts a new contour
// at the position the moveto leaves behind.
void close_open_contour(CFF_Builder* b) noexcept {
    if (b->path_begun) cff_builder_close_contour(b);
    b->path_begun = 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Builder

GH_Error check_points(CFF_Builder* builder, int32_t count) noexcept {
    // Makes room for count more points on top of those in both the base and the current outline,
    // since they share the max_points limit. Without a loader there is no storage to grow and the
    // call succeeds. The sum is made in 64 bits so that it cannot overflow, and the loader is
    // called only when the limit would be passed.
    if (!builder->loader) return 0;
    GH_GlyphLoader loader = builder->loader;
    const int64_t need =
        int64_t{loader->base.outline.n_points} + loader->current.outline.n_points + count;
    if (need <= loader->max_points) return 0;
    return GH_GlyphLoader_CheckPoints(loader, static_cast<uint32_t>(count), 0);
}

// Does nothing while a contour is open, so every drawing operator can call it. A moveto adds no
// point by itself; the first drawing operator after it records the current position here, and a
// run of movetos therefore leaves no empty contours.
GH_Error cff_builder_start_point(CFF_Builder* builder, GH_Fixed x, GH_Fixed y) noexcept {
    if (builder->path_begun) return 0;
    builder->path_begun = 1;
    GH_Outline* outline = builder->current;
    if (builder->load_points && builder->loader) {
        GH_Error error = GH_GlyphLoader_CheckPoints(builder->loader, 0, 1);
        if (error) return error;
        outline = builder->current;
        // Records where the previous contour ends before n_contours grows. With 8 points stored,
        // that contour's last index becomes 7 and the new one begins at 8.
        if (outline->n_contours > 0)
            outline->contours[outline->n_contours - 1] =
                static_cast<int16_t>(outline->n_points - 1);
    }
    if (outline) outline->n_contours++;
    GH_Error error = check_points(builder, 1);
    if (!error) cff_builder_add_point(builder, x, y, 1);
    return error;
}

// Stores one point without checking for room; the caller must have gone through check_points or
// begin_draw. With no outline, as when the decoder was set up without a slot, it does nothing, so
// a charstring can be run for its width alone.
void cff_builder_add_point(CFF_Builder* builder, GH_Fixed x, GH_Fixed y, int on_curve) noexcept {
    GH_Outline* outline = builder->current;
    if (!outline) return;
    if (builder->load_points && builder->loader) {
        GH_Vector* point = outline->points + outline->n_points;
        // The shift drops the fraction and rounds toward minus infinity, so 10.75 is stored as 10
        // and -0.5 as -1. The parser keeps x and y in 16.16, so these losses do not build up from
        // point to point.
        point->x = x >> 16;
        point->y = y >> 16;
        // Tag 1 is an on-curve point and 2 a cubic control point. The closing code compares with
        // 1, so the two must stay in step.
        outline->tags[outline->n_points] = on_curve ? 1 : 2;
    }
    outline->n_points++;
}

// Ends the last contour. A final on-curve point that lies on the first one is dropped, because the
// outline closes by itself; then a contour with a single point left is removed altogether. Two
// points at the same place thus disappear: the second goes as a duplicate and the first as a lone
// point.
void cff_builder_close_contour(CFF_Builder* builder) noexcept {
    GH_Outline* outline = builder->current;
    if (!outline || !builder->loader) return;
    int32_t first = 0;
    // The contour begins one past the end of the contour before it, which is why that earlier end
    // index must already be right. With a previous end of 7, first is 8.
    if (outline->n_contours > 1) first = outline->contours[outline->n_contours - 2] + 1;
    if (outline->n_points > 1 && first < outline->n_points - 1) {
        const GH_Vector* p1 = outline->points + first;
        const GH_Vector* pn = outline->points + outline->n_points - 1;
        if (p1->x == pn->x && p1->y == pn->y && outline->tags[outline->n_points - 1] == 1)
            outline->n_points--;
    }
    if (outline->n_contours > 0) {
        // Runs after the duplicate test, so it also sees contours which that test has just cut
        // down to one point. Point and contour counts go down together to keep the outline
        // consistent.
        if (first == outline->n_points - 1) {
            outline->n_contours--;
            outline->n_points--;
        } else {
            outline->contours[outline->n_contours - 1] =
                static_cast<int16_t>(outline->n_points - 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Glyph data

GH_Error cff_get_glyph_data(TT_Face face, uint32_t glyph_index, uint8_t** pbytes,
                            uint32_t* plength) noexcept {
    // With an incremental interface, the client supplies the bytes and must get them back through
    // cff_free_glyph_data, with the same length. Otherwise they come from the font's own
    // charstring index.
    GH_Incremental_Interface inc = face->root.internal->incremental_interface;
    if (inc) {
        GH_Data data = {};
        const GH_Error error = inc->funcs->get_glyph_data(inc->object, glyph_index, &data);
        *pbytes = const_cast<uint8_t*>(data.pointer);
        *plength = data.length > 0 ? static_cast<uint32_t>(data.length) : 0;
        return error;
    }
    CFF_Font* cff = cff_font_of(face);
    return cff_index_access_element(&cff->charstrings_index, glyph_index, pbytes, plength);
}

void cff_free_glyph_data(TT_Face face, uint8_t** pbytes, uint32_t length) noexcept {
    GH_Incremental_Interface inc = face->root.internal->incremental_interface;
    if (inc) {
        // Rebuilds the descriptor from pointer and length, since cff_get_glyph_data hands out only
        // those two and not the client's own structure.
        GH_Data data = {*pbytes, static_cast<int32_t>(length)};
        inc->funcs->free_glyph_data(inc->object, &data);
        *pbytes = nullptr;
        return;
    }
    CFF_Index* idx = &cff_font_of(face)->charstrings_index;
    // When the index has its bytes in memory, the pointer refers into them and is not ours to
    // free. Only a frame read from the stream is released.
    if (!idx->bytes && *pbytes) GH_Stream_ReleaseFrame(idx->stream, pbytes);
    *pbytes = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Decoder

int32_t cff_compute_bias(int32_t charstring_type, uint32_t count) noexcept {
    if (charstring_type == 1) return 0;
    if (count < 1240) return 107;
    if (count < 33900) return 1131;
    return 32768;
}

// Wipes the whole decoder and sets what holds for every glyph of the face. cff_decoder_prepare
// must come after it, because the wipe would clear the subfont's values. With a null slot, loader
// and current stay null: the charstring still runs, but no points are kept.
void cff_decoder_init(CFF_Decoder* decoder, TT_Face face, CFF_Size size, CFF_GlyphSlot slot,
                      bool hinting, GH_Render_Mode hint_mode) noexcept {
    std::memset(decoder, 0, sizeof(*decoder));
    CFF_Font* cff = cff_font_of(face);
    CFF_Builder* builder = &decoder->builder;
    builder->memory = face->root.memory;
    builder->face = face;
    builder->glyph = slot;
    builder->load_points = 1;
    if (slot) {
        builder->loader = slot->root.internal->loader;
        GH_GlyphLoader_Rewind(builder->loader);
        builder->base = &builder->loader->base.outline;
        builder->current = &builder->loader->current.outline;
        // The hinter is attached only with hinting requested and a size that has internal data. In
        // other cases hints_funcs stays null, and that is what the parser tests before each hinter
        // call.
        if (hinting && size && size->root.internal) {
            builder->hints_globals =
                reinterpret_cast<CFF_Size_Globals*>(size->root.internal)->globals[0];
            builder->hints_funcs = static_cast<T2_Hints_Funcs>(slot->root.internal->glyph_hints);
        }
    }
    decoder->cff = cff;
    decoder->num_globals = cff->global_subrs_index.count;
    decoder->globals = cff->global_subrs;
    decoder->globals_bias =
        cff_compute_bias(cff->top_font.font_dict.charstring_type, decoder->num_globals);
    decoder->hint_mode = hint_mode;
    decoder->random_seed = fold_seed(kRandomSource);
}

// Loads the subfont's local subroutines and widths. It needs decoder->cff from cff_decoder_init
// and must run before the parse, as a charstring that carries no width leaves glyph_width at the
// default set here.
void cff_decoder_prepare(CFF_Decoder* decoder, CFF_SubFont* subfont) noexcept {
    decoder->num_locals = subfont->local_subrs_index.count;
    decoder->locals = subfont->local_subrs;
    decoder->locals_bias =
        cff_compute_bias(decoder->cff->top_font.font_dict.charstring_type, decoder->num_locals);
    decoder->glyph_width = subfont->private_dict.default_width;
    decoder->nominal_width = subfont->private_dict.nominal_width;
}

namespace {

// The glyph whose charset SID is the standard-encoding SID of `code`, or -1.
int32_t lookup_glyph_by_stdcharcode(CFF_Font* cff, int32_t code) noexcept {
    if (code < 0 || code > 255 || !cff->charset.sids) return -1;
    const uint16_t sid = t1_standard_encoding_table[code];
    // A linear scan over the charset, run twice for each accented glyph. If several glyphs share
    // the SID, the lowest index wins.
    for (uint32_t n = 0; n < cff->num_glyphs; ++n)
        if (cff->charset.sids[n] == sid) return static_cast<int32_t>(n);
    return -1;
}

// Runs another charstring on the same decoder. The nested parse resets the operand stack, the hint
// count and the first zone, so the outer parse cannot go on afterwards; both of its seac cases
// return straight after the call. The seac flag limits the nesting to one level, and the glyph
// data is released whether or not the parse succeeds.
GH_Error parse_component(CFF_Decoder* decoder, int32_t glyph_index) noexcept {
    TT_Face face = decoder->builder.face;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    GH_Error error = cff_get_glyph_data(face, static_cast<uint32_t>(glyph_index), &bytes, &length);
    if (error) return error;
    decoder->seac = 1;
    error = cff_decoder_parse_charstrings(decoder, bytes, length);
    decoder->seac = 0;
    cff_free_glyph_data(face, &bytes, length);
    return error;
}

// Passes the operands to the hinter as n pairs. Dimension 1 is used for the horizontal stem
// operators and 0 for the vertical ones.
GH_Error do_stems(CFF_Decoder* decoder, uint32_t dimension, int32_t num_args) noexcept {
    const int32_t n = num_args / 2;
    T2_Hints_Funcs hinter = decoder->builder.hints_funcs;
    if (hinter && n > 0) hinter->stems(hinter->hints, dimension, n, decoder->stack);
    // Counted even without a hinter: the number of mask bytes after hintmask and cntrmask depends
    // on it, and a wrong count would make the parser read mask bytes as operators.
    decoder->num_hints += n;
    return 0;
}

// Drawing operators; `args` holds `n` operands.
GH_Error do_draw(CFF_Decoder* decoder, int32_t op, const GH_Fixed* args, int32_t n, GH_Fixed* px,
                 GH_Fixed* py) noexcept {
    CFF_Builder* b = &decoder->builder;
    GH_Fixed x = *px, y = *py;
    GH_Error error = 0;
    switch (op) {
        case op_rlineto: {
            // Surplus operands are skipped at the bottom of the stack, so the ones nearest the
            // operator are used. With 5 operands, the first is ignored and two lines are drawn.
            const int32_t first = n & 1;
            if ((error = begin_draw(b, x, y, (n - first) / 2))) break;
            for (int32_t i = first; i + 1 < n; i += 2)
                add_delta(b, &x, &y, args[i], args[i + 1], 1);
            break;
        }
        case op_hlineto:
        case op_vlineto: {
            if (n == 0) break;
            if ((error = begin_draw(b, x, y, n))) break;
            bool horizontal = op == op_hlineto;
            for (int32_t i = 0; i < n; ++i, horizontal = !horizontal) {
                if (horizontal)
                    add_delta(b, &x, &y, args[i], 0, 1);
                else
                    add_delta(b, &x, &y, 0, args[i], 1);
            }
            break;
        }
        case op_rrcurveto: {
            const int32_t first = n % 6;
            if ((error = begin_draw(b, x, y, (n / 6) * 3))) break;
            for (int32_t i = first; i + 5 < n; i += 6)
                curve(b, &x, &y, args[i], args[i + 1], args[i + 2], args[i + 3], args[i + 4],
                      args[i + 5]);
            break;
        }
        case op_hhcurveto:
        case op_vvcurveto: {
            // Clearing bit 1 leaves a multiple of four, or one more than that, from the counts
            // that occur in pairs of curves or with a stray pair: 4 and 5 stay, 6 becomes 4 and 7
            // becomes 5. The two surplus operands are skipped at the bottom.
            const int32_t used = n & ~2;
            const GH_Fixed* a = args + (n - used);
            int32_t i = 0;
            GH_Fixed d1 = 0;
            // An odd count carries one extra delta across the main direction. It applies to the
            // first curve only, so the loop step sets it back to 0.
            if (used & 1) d1 = a[i++];
            if ((error = begin_draw(b, x, y, (used / 4) * 3))) break;
            for (; i + 3 < used; i += 4, d1 = 0) {
                if (op == op_hhcurveto)
                    curve(b, &x, &y, a[i], d1, a[i + 1], a[i + 2], a[i + 3], 0);
                else
                    curve(b, &x, &y, d1, a[i], a[i + 1], a[i + 2], 0, a[i + 3]);
            }
            break;
        }
        case op_hvcurveto:
        case op_vhcurveto: {
            // The same trimming as for hhcurveto, leaving 4k or 4k + 1 operands.
            const int32_t used = n & ~2;
            const GH_Fixed* a = args + (n - used);
            if (used < 4) break;
            if ((error = begin_draw(b, x, y, (used / 4) * 3))) break;
            bool horizontal = op == op_hvcurveto;
            for (int32_t i = 0; i + 3 < used; i += 4, horizontal = !horizontal) {
                // Tangents alternate between the axes, so each curve has one end delta of zero.
                // Only the last curve may have it given, as a fifth operand: with 9 operands the
                // curves start at i = 0 and i = 4, and 4 + 5 == 9 picks a[8] for the second.
                const GH_Fixed last = i + 5 == used ? a[i + 4] : 0;
                if (horizontal)
                    curve(b, &x, &y, a[i], 0, a[i + 1], a[i + 2], last, a[i + 3]);
                else
                    curve(b, &x, &y, 0, a[i], a[i + 1], a[i + 2], a[i + 3], last);
            }
            break;
        }
        case op_rcurveline: {
            // All whole groups of six are curves and the final pair is the line. With 14 operands
            // that makes two curves and a line; the table's minimum of 8 ensures at least one
            // curve.
            const int32_t curves = (n - 2) / 6;
            const GH_Fixed* a = args + (n - (curves * 6 + 2));
            if ((error = begin_draw(b, x, y, curves * 3 + 1))) break;
            for (int32_t c = 0; c < curves; ++c, a += 6)
                curve(b, &x, &y, a[0], a[1], a[2], a[3], a[4], a[5]);
            add_delta(b, &x, &y, a[0], a[1], 1);
            break;
        }
        case op_rlinecurve: {
            // The last six operands are the curve and the pairs before them are lines, so 10
            // operands give two lines and a curve. After the loop, a stands on the curve's first
            // delta.
            const int32_t lines = (n - 6) / 2;
            const GH_Fixed* a = args + (n - (lines * 2 + 6));
            if ((error = begin_draw(b, x, y, lines + 3))) break;
            for (int32_t l = 0; l < lines; ++l, a += 2) add_delta(b, &x, &y, a[0], a[1], 1);
            curve(b, &x, &y, a[0], a[1], a[2], a[3], a[4], a[5]);
            break;
        }
        case esc(35):  // flex
            if ((error = begin_draw(b, x, y, 6))) break;
            curve(b, &x, &y, args[0], args[1], args[2], args[3], args[4], args[5]);
            curve(b, &x, &y, args[6], args[7], args[8], args[9], args[10], args[11]);
            break;
        case esc(34): {  // hflex
            const GH_Fixed start_y = y;
            if ((error = begin_draw(b, x, y, 6))) break;
            add_delta(b, &x, &y, args[0], 0, 0);
            add_delta(b, &x, &y, args[1], args[2], 0);
            add_delta(b, &x, &y, args[3], 0, 1);
            add_delta(b, &x, &y, args[4], 0, 0);
            x = fadd(x, args[5]);
            // The second curve has to come back to the starting height. Setting y from the saved
            // value does that exactly, without a negated delta among the operands.
            y = start_y;
            cff_builder_add_point(b, x, y, 0);
            add_delta(b, &x, &y, args[6], 0, 1);
            break;
        }
        case esc(36): {  // hflex1
            const GH_Fixed start_y = y;
            if ((error = begin_draw(b, x, y, 6))) break;
            add_delta(b, &x, &y, args[0], args[1], 0);
            add_delta(b, &x, &y, args[2], args[3], 0);
            add_delta(b, &x, &y, args[4], 0, 1);
            add_delta(b, &x, &y, args[5], 0, 0);
            add_delta(b, &x, &y, args[6], args[7], 0);
            x = fadd(x, args[8]);
            // The last point returns to the height where the flex began, whatever the dy operands
            // before it add up to.
            y = start_y;
            cff_builder_add_point(b, x, y, 1);
            break;
        }
        case esc(37): {  // flex1
            const GH_Fixed start_x = x, start_y = y;
            GH_Fixed dx = 0, dy = 0;
            // Sums the first five deltas before drawing, because the sixth point has only one
            // operand and its axis depends on which total is larger.
            for (int32_t i = 0; i < 10; i += 2) {
                dx = fadd(dx, args[i]);
                dy = fadd(dy, args[i + 1]);
            }
            if ((error = begin_draw(b, x, y, 6))) break;
            // Five points are added here; the one at i == 4 is the third and ends the first curve,
            // so it alone is on the curve.
            for (int32_t i = 0; i < 10; i += 2)
                add_delta(b, &x, &y, args[i], args[i + 1], i == 4 ? 1 : 0);
            // With totals of 100 and -20 the flex runs horizontally: the last operand moves x, and
            // y goes back to its start. If both totals are equal in size, the vertical case is
            // taken.
            if (gh_abs32(dx) > gh_abs32(dy)) {
                x = fadd(x, args[10]);
                y = start_y;
            } else {
                x = start_x;
                y = fadd(y, args[10]);
            }
            cff_builder_add_point(b, x, y, 1);
            break;
        }
        default:
            break;
    }
    *px = x;
    *py = y;
    return error;
}

// Newton's iteration from above; two neighbouring values can alternate, so it is capped.
GH_Fixed fixed_sqrt(GH_Fixed v) noexcept {
    if (v <= 0) return 0;
    GH_Fixed r = v;
    for (int i = 0; i < 64; ++i) {
        // The sum is made in 64 bits because r plus the quotient may pass the 32-bit range; the
        // added 1 rounds the halving.
        const int64_t next = (int64_t{r} + GH_DivFix(v, r) + 1) >> 1;
        if (next == r || next <= 0) break;
        r = static_cast<GH_Fixed>(next);
    }
    return r;
}

}  // namespace

// Builds an accented character from a base and an accent, both given as standard-encoding codes.
// Either it records two subglyphs for the caller, or it parses both charstrings into the same
// outline, with the accent shifted. The base's bearing, advance and width are the ones left in
// place at the end.
GH_Error cff_operator_seac(CFF_Decoder* decoder, GH_Fixed asb, GH_Fixed adx, GH_Fixed ady,
                           int32_t bchar, int32_t achar) noexcept {
    CFF_Builder* builder = &decoder->builder;
    CFF_Font* cff = decoder->cff;
    // A component may not be a composite itself; this stops endless recursion when a glyph names
    // itself as its base.
    if (decoder->seac) return GH_Err_Syntax_Error;
    adx = fadd(adx, builder->left_bearing.x);
    ady = fadd(ady, builder->left_bearing.y);

    int32_t bchar_index, achar_index;
    // With an incremental interface the codes are passed on as glyph indices, without a charset
    // lookup.
    if (builder->face->root.internal->incremental_interface) {
        bchar_index = bchar;
        achar_index = achar;
    } else {
        bchar_index = lookup_glyph_by_stdcharcode(cff, bchar);
        achar_index = lookup_glyph_by_stdcharcode(cff, achar);
    }
    if (bchar_index < 0 || achar_index < 0) return GH_Err_Syntax_Error;

    // With no_recurse set, nothing is drawn: the slot is marked as composite, the base sits at 0,
    // 0 and the accent's offset is given in whole units.
    if (builder->no_recurse && builder->glyph) {
        GH_GlyphSlot glyph = &builder->glyph->root;
        GH_GlyphLoader loader = glyph->internal->loader;
        GH_Error error = GH_GlyphLoader_CheckSubGlyphs(loader, 2);
        if (error) return error;
        GH_SubGlyph sub = loader->current.subglyphs;
        sub[0].index = bchar_index;
        sub[0].flags = GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES | GH_SUBGLYPH_FLAG_USE_MY_METRICS;
        sub[0].argument1 = 0;
        sub[0].argument2 = 0;
        sub[1].index = achar_index;
        sub[1].flags = GH_SUBGLYPH_FLAG_ARGS_ARE_XY_VALUES;
        sub[1].argument1 = adx >> 16;
        sub[1].argument2 = ady >> 16;
        glyph->num_subglyphs = 2;
        glyph->subglyphs = loader->base.subglyphs;
        glyph->format = GH_GLYPH_FORMAT_COMPOSITE;
        loader->current.num_subglyphs = 2;
        return 0;
    }

    if (builder->loader) GH_GlyphLoader_Prepare(builder->loader);
    GH_Error error = parse_component(decoder, bchar_index);
    if (error) return error;

    // Saved after the base and before the accent, because the accent's charstring may overwrite
    // all three.
    const GH_Vector left_bearing = builder->left_bearing;
    const GH_Vector advance = builder->advance;
    const int32_t glyph_width = decoder->glyph_width;
    builder->left_bearing.x = builder->left_bearing.y = 0;
    // The parser takes its starting point from pos_x and pos_y, and that is how the accent gets
    // moved. Taking off asb leaves room for the accent's own side bearing, which hsbw adds to
    // pos_x.
    builder->pos_x = gh_wrap_sub(adx, asb);
    builder->pos_y = ady;

    error = parse_component(decoder, achar_index);

    // Restored before the error is looked at, so a failed accent does not leave the offset or its
    // own metrics behind in the decoder.
    builder->left_bearing = left_bearing;
    builder->advance = advance;
    decoder->glyph_width = glyph_width;
    builder->pos_x = builder->pos_y = 0;
    return error;
}

// Interprets one charstring from start to end. Operands pile up on decoder->stack until an
// operator uses them, and subroutine calls move ip and limit between zones. It returns 0 at
// endchar or when the current zone runs out. Both seac paths re-enter it through parse_component,
// so its set-up resets whatever belongs to a single charstring.
GH_Error cff_decoder_parse_charstrings(CFF_Decoder* decoder, const uint8_t* bytes,
                                       uint32_t length) noexcept {
    CFF_Builder* builder = &decoder->builder;
    T2_Hints_Funcs hinter = builder->hints_funcs;
    const bool type2 = decoder->cff->top_font.font_dict.charstring_type == 2;

    decoder->num_hints = 0;
    decoder->read_width = 1;
    builder->path_begun = 0;
    decoder->top = 0;
    CFF_Decoder_Zone* zone = decoder->zones;
    zone->base = zone->cursor = bytes;
    zone->limit = bytes + length;
    decoder->zone = zone;
    GH_Fixed x = builder->pos_x, y = builder->pos_y;
    if (hinter) hinter->open(hinter->hints);

    // ip and limit are the live reading position; zone->cursor is only brought up to date when a
    // call leaves the zone.
    GH_Fixed* const stack = decoder->stack;
    const uint8_t* ip = zone->cursor;
    const uint8_t* limit = zone->limit;

    for (;;) {
        if (ip >= limit) {
            // Out of bytes: the end of the parse, glyph unfinished.
            return 0;
        }
        // Counted with the operator byte included, so the tests below compare with the full length
        // of an encoding: 3 bytes for 28, 2 for 247 to 254 and 5 for 255.
        const uint32_t remaining = static_cast<uint32_t>(limit - ip);
        const uint32_t v = *ip++;

        // Operands.
        if (v >= 32 || v == 28) {
            GH_Fixed value;
            if (v == 28) {
                if (remaining < 3) return GH_Err_Invalid_File_Format;
                // The cast to int16_t brings in the sign, and the shift is done unsigned because
                // the value may be negative. Bytes FF FE give -2.
                value = static_cast<GH_Fixed>(
                    static_cast<uint32_t>(static_cast<int16_t>((ip[0] << 8) | ip[1])) << 16);
                ip += 2;
            } else if (v < 247) {
                // One byte covers -107 to 107: 32 gives -107, 139 gives 0 and 246 gives 107.
                value = static_cast<GH_Fixed>(static_cast<uint32_t>(int32_t(v) - 139) << 16);
            } else if (v < 251) {
                if (remaining < 2) return GH_Err_Invalid_File_Format;
                // Covers 108 to 1131: byte 247 followed by 0 gives 108, and 250 followed by 255
                // gives 768 + 255 + 108 = 1131. The next branch mirrors it for -108 to -1131.
                value = ((int32_t(v) - 247) * 256 + ip[0] + 108) * kOne;
                ++ip;
            } else if (v < 255) {
                if (remaining < 2) return GH_Err_Invalid_File_Format;
                value = -((int32_t(v) - 251) * 256 + ip[0] + 108) * kOne;
                ++ip;
            } else {
                if (remaining < 5) return GH_Err_Invalid_File_Format;
                uint32_t u = (uint32_t{ip[0]} << 24) | (uint32_t{ip[1]} << 16) |
                             (uint32_t{ip[2]} << 8) | ip[3];
                // In Type 2 the four bytes are already a 16.16 number. Otherwise they are an
                // integer, which is shifted up to 16.16 and keeps its low 16 bits only.
                if (!type2) u <<= 16;
                value = static_cast<GH_Fixed>(u);
                ip += 4;
            }
            if (decoder->top >= kCffStackSize) return GH_Err_Stack_Overflow;
            stack[decoder->top++] = value;
            continue;
        }

        // Operators, counted with their operands.
        decoder->work += static_cast<uint32_t>(decoder->top) + 1;
        // Bounds the total running time, since nested subroutines can multiply a short charstring
        // into a very long run. The parse does not reset work, so the components of an accented
        // character draw on the same budget.
        if (decoder->work > kCffMaxWork) return GH_Err_Execution_Too_Long;
        int32_t op = static_cast<int32_t>(v);
        if (v == 12) {
            if (ip >= limit) return GH_Err_Invalid_File_Format;
            const int32_t code = esc(*ip++);
            op = code < kNumCodes ? code : -1;
        }
        // The test for -1 has to come before the table is indexed.
        if (op < 0 || kOps.info[op].args == -2) return GH_Err_Unimplemented_Feature;
        const OpInfo info = kOps.info[op];
        int32_t num_args = decoder->top;

        if (info.width) {
            // Only the first operator able to carry a width is examined. It may have one operand
            // more than it needs, at the bottom of the stack: rmoveto with 50 10 20 and a nominal
            // width of 500 sets the width to 550 and goes on with 10 20.
            if (decoder->read_width && num_args > 0) {
                bool has_width = false;
                switch (info.width) {
                    case 1:
                        has_width = (num_args & 1) != 0;
                        break;
                    case 2:
                        has_width = (num_args & 2) != 0;
                        break;
                    default:
                        // A plain endchar takes no operands and the accented form takes four, so 1
                        // or 5 means that a width comes first.
                        has_width = num_args == 1 || num_args == 5;
                        break;
                }
                if (has_width) {
                    decoder->glyph_width = gh_wrap_add(decoder->nominal_width, stack[0] >> 16);
                    // A caller that wants the width alone gets it here, before anything is drawn.
                    if (decoder->width_only) return 0;
                    --num_args;
                    // Moves the rest down so that the operator's own code finds its first operand
                    // at stack[0], as though there had been no width.
                    std::memmove(stack, stack + 1, sizeof(GH_Fixed) * num_args);
                    decoder->top = num_args;
                }
            }
            // Cleared even when no width was found, so a later operator with a surplus operand is
            // not mistaken for one that carries it.
            decoder->read_width = 0;
        } else if (num_args < info.args) {
            return GH_Err_Too_Few_Arguments;
        }
        // Operands of a fixed-count operator: the topmost `info.args` values.
        GH_Fixed* args = stack + (info.args > 0 ? num_args - info.args : 0);

        switch (op) {
            case op_hstem:
            case op_hstemhm:
            case esc(2):
                do_stems(decoder, 1, num_args);
                decoder->top = 0;
                break;
            case op_vstem:
            case op_vstemhm:
            case esc(1):
                do_stems(decoder, 0, num_args);
                decoder->top = 0;
                break;
            case op_hintmask:
            case op_cntrmask: {
                // Operands left before a mask are vertical stems whose vstemhm was omitted. They
                // must be counted before the mask length is worked out.
                if (num_args > 0) do_stems(decoder, 0, num_args);
                // One bit per stem, rounded up to whole bytes: 10 stems take (10 + 7) / 8 = 2
                // bytes.
                const uint32_t mask_len = (static_cast<uint32_t>(decoder->num_hints) + 7) / 8;
                // At least one more byte has to follow the mask, so a charstring that ends right
                // after it is refused.
                if (static_cast<size_t>(limit - ip) <= mask_len) return GH_Err_Invalid_File_Format;
                if (hinter) {
                    if (op == op_hintmask)
                        hinter->hintmask(hinter->hints,
                                         builder->current
                                             ? static_cast<uint32_t>(builder->current->n_points)
                                             : 0,
                                         static_cast<uint32_t>(decoder->num_hints), ip);
                    else
                        hinter->counter(hinter->hints, static_cast<uint32_t>(decoder->num_hints),
                                        ip);
                }
                // The mask bytes are data and must be stepped over with or without a hinter.
                ip += mask_len;
                decoder->top = 0;
                break;
            }
            case op_rmoveto:
            case op_hmoveto:
            case op_vmoveto: {
                const int32_t need = op == op_rmoveto ? 2 : 1;
                if (num_args < need) return GH_Err_Too_Few_Arguments;
                // Closes the contour before the position changes. The closing line is implied by
                // the outline and is not drawn.
                close_open_contour(builder);
                if (op == op_rmoveto) {
                    x = fadd(x, stack[num_args - 2]);
                    y = fadd(y, stack[num_args - 1]);
                } else if (op == op_hmoveto) {
                    x = fadd(x, stack[num_args - 1]);
                } else {
                    y = fadd(y, stack[num_args - 1]);
                }
                decoder->top = 0;
                break;
            }
            case op_endchar:
                // Four operands after any width make this the accented form: adx, ady, bchar and
                // achar. They are passed by value, because the components' parses reuse the stack.
                if (num_args >= 4) {
                    const int32_t width = decoder->glyph_width;
                    const GH_Error error =
                        cff_operator_seac(decoder, 0, stack[num_args - 4], stack[num_args - 3],
                                          stack[num_args - 2] >> 16, stack[num_args - 1] >> 16);
                    // The composite's own width wins over those read from its components.
                    decoder->glyph_width = width;
                    return error;
                }
                close_open_contour(builder);
                if (hinter) {
                    // Taken after the contour is closed, so that points dropped by the closing are
                    // not counted.
                    const uint32_t end =
                        builder->current ? static_cast<uint32_t>(builder->current->n_points) : 0;
                    if (hinter->close(hinter->hints, end)) return GH_Err_Invalid_File_Format;
                    if (builder->current) {
                        const GH_Error error =
                            hinter->apply(hinter->hints, builder->current, builder->hints_globals,
                                          decoder->hint_mode);
                        if (error) return error;
                    }
                }
                // Moves the finished outline into the loader's base. An endchar within a
                // subroutine ends the whole charstring, with no need to return first.
                if (builder->loader) GH_GlyphLoader_Add(builder->loader);
                return 0;
            case op_rlineto:
            case op_hlineto:
            case op_vlineto:
            case op_rrcurveto:
            case op_hhcurveto:
            case op_vvcurveto:
            case op_hvcurveto:
            case op_vhcurveto:
            case op_rcurveline:
            case op_rlinecurve:
            case esc(35):
            case esc(34):
            case esc(36):
            case esc(37): {
                // The flex family takes a fixed count from the top; the others all operands.
                const bool flex = op >= esc(0);
                const GH_Error error =
                    do_draw(decoder, op, flex ? args : stack, flex ? info.args : num_args, &x, &y);
                if (error) return error;
                decoder->top = 0;
                break;
            }
            case esc(0):  // dotsection
                decoder->top = 0;
                break;
            case op_blend:
            case esc(8):   // store
            case esc(13):  // load
            case esc(5):   // not
                return GH_Err_Unimplemented_Feature;

            // Arithmetic: every result wraps at 32 bits.
            case esc(9):  // abs
                args[0] = static_cast<GH_Fixed>(gh_abs32(args[0]));
                break;
            case esc(10):  // add
                args[0] = gh_wrap_add(args[0], args[1]);
                decoder->top--;
                break;
            case esc(11):  // sub
                args[0] = gh_wrap_sub(args[0], args[1]);
                decoder->top--;
                break;
            case esc(12):  // div
                args[0] = GH_DivFix(args[0], args[1]);
                decoder->top--;
                break;
            case esc(14):  // neg
                args[0] = gh_wrap_sub(0, args[0]);
                break;
            case esc(23): {  // random
                GH_Fixed r = static_cast<GH_Fixed>(decoder->random_seed);
                // Seeds from 0x8000 up are pushed one higher, so the result lies above 0 and may
                // reach 1.0, which is 0x10000.
                if (decoder->random_seed >= 0x8000) ++r;
                stack[decoder->top++] = r;
                const GH_Fixed s = static_cast<GH_Fixed>(decoder->random_seed);
                // The next seed is s * (1 - s): 0x8000, or one half, gives 0x4000, one quarter. A
                // product that rounds to zero is replaced, because the sequence would otherwise
                // stay at zero.
                uint32_t next = static_cast<uint32_t>(GH_MulFix(s, kOne - s));
                decoder->random_seed = next ? next : 0x2873;
                break;
            }
            case esc(24):  // mul
                args[0] = GH_MulFix(args[0], args[1]);
                decoder->top--;
                break;
            case esc(26):  // sqrt
                args[0] = fixed_sqrt(args[0]);
                break;
            case esc(18):  // drop
                decoder->top--;
                break;
            case esc(28): {  // exch
                const GH_Fixed t = args[0];
                args[0] = args[1];
                args[1] = t;
                break;
            }
            case esc(29): {  // index
                // The entries under the index operand. With 10 20 30 and index 1, below is 3 and
                // stack[1] = 20 replaces the index. A negative index copies the top entry and one
                // too large copies the lowest; with nothing below, the operand stays as it is.
                const int32_t below = num_args - 1;
                if (below > 0) {
                    int32_t i = args[0] >> 16;
                    if (i < 0) i = 0;
                    if (i > below - 1) i = below - 1;
                    args[0] = stack[below - 1 - i];
                }
                break;
            }
            case esc(30): {  // roll
                // The group size N lies under the shift J. A size of zero or less counts as 1, for
                // which every shift is zero.
                int32_t count = args[0] >> 16;
                if (count <= 0) count = 1;
                int32_t shift = args[1] >> 16;
                if (count > num_args - 2) return GH_Err_Too_Few_Arguments;
                decoder->top -= 2;
                GH_Fixed* group = stack + decoder->top - count;
                // J rotations toward the top equal J mod N of them.
                shift %= count;
                if (shift < 0) shift += count;
                if (shift) {
                    GH_Fixed tmp[kCffStackSize];
                    // A positive shift moves values toward the top: a b c with N = 3 and J = 1
                    // becomes c a b. J = -1 is turned into 2 and gives b c a. The copy is needed
                    // because source and target places overlap.
                    for (int32_t i = 0; i < count; ++i) tmp[(i + shift) % count] = group[i];
                    std::memcpy(group, tmp, sizeof(GH_Fixed) * count);
                }
                break;
            }
            case esc(27):  // dup
                stack[decoder->top++] = args[0];
                break;
            case esc(20): {  // put
                const int32_t i = args[1] >> 16;
                // An index outside the array is ignored, while the operands are removed all the
                // same; get answers such an index with 0.
                if (i >= 0 && i < kCffBuildCharSize) decoder->buildchar[i] = args[0];
                decoder->top -= 2;
                break;
            }
            case esc(21): {  // get
                const int32_t i = args[0] >> 16;
                args[0] = i >= 0 && i < kCffBuildCharSize ? decoder->buildchar[i] : 0;
                break;
            }
            case esc(3):  // and
                args[0] = args[0] && args[1] ? kOne : 0;
                decoder->top--;
                break;
            case esc(4):  // or
                args[0] = args[0] || args[1] ? kOne : 0;
                decoder->top--;
                break;
            case esc(15):  // eq
                args[0] = args[0] == args[1] ? kOne : 0;
                decoder->top--;
                break;
            case esc(22):  // ifelse
                // The first value is kept if the third operand is not greater than the fourth;
                // otherwise the second takes its place.
                if (args[2] > args[3]) args[0] = args[1];
                decoder->top -= 3;
                break;

            case op_callsubr:
            case op_callgsubr: {
                const bool local = op == op_callsubr;
                // A negative number after adding the bias becomes a huge unsigned one, so the
                // single comparison with count refuses both ends of the range.
                const uint32_t index = static_cast<uint32_t>(gh_wrap_add(
                    args[0] >> 16, local ? decoder->locals_bias : decoder->globals_bias));
                const uint32_t count = local ? decoder->num_locals : decoder->num_globals;
                uint8_t** table = local ? decoder->locals : decoder->globals;
                if (index >= count || !table) return GH_Err_Invalid_File_Format;
                // Limits the nesting to kCffMaxZones calls, which also ends a subroutine that
                // calls itself.
                if (zone - decoder->zones >= kCffMaxZones) return GH_Err_Invalid_File_Format;
                decoder->top--;
                // Saves the place after the call so that return can pick it up again. The operand
                // stack is shared with the subroutine, which may use what is on it and leave
                // results there.
                zone->cursor = ip;
                ++zone;
                zone->base = table[index];
                // A subroutine ends where the next one starts, so the table must hold one entry
                // more than count. An empty subroutine is an error.
                zone->limit = table[index + 1];
                zone->cursor = zone->base;
                if (!zone->base || zone->limit <= zone->base) return GH_Err_Invalid_File_Format;
                decoder->zone = zone;
                ip = zone->base;
                limit = zone->limit;
                break;
            }
            case op_return:
                // A return in the outermost charstring has no caller to go back to.
                if (zone <= decoder->zones) return GH_Err_Invalid_File_Format;
                --zone;
                decoder->zone = zone;
                ip = zone->cursor;
                limit = zone->limit;
                break;

            // Type 1 operators of converted fonts.
            case op_hsbw:
                decoder->glyph_width = gh_wrap_add(decoder->nominal_width, args[1] >> 16);
                builder->left_bearing.x = args[0];
                builder->left_bearing.y = 0;
                // Starts from pos_x and not from zero, so the shift set for an accent by
                // cff_operator_seac also applies to charstrings that place themselves with a side
                // bearing.
                x = fadd(builder->pos_x, args[0]);
                y = builder->pos_y;
                decoder->top = 0;
                break;
            case esc(7):  // sbw
                decoder->glyph_width = gh_wrap_add(decoder->nominal_width, args[2] >> 16);
                builder->left_bearing.x = args[0];
                builder->left_bearing.y = args[1];
                x = fadd(builder->pos_x, args[0]);
                y = fadd(builder->pos_y, args[1]);
                decoder->top = 0;
                break;
            case esc(33):  // setcurrentpoint
                x = fadd(builder->pos_x, args[0]);
                y = fadd(builder->pos_y, args[1]);
                decoder->top = 0;
                break;
            case op_closepath:
                // The contour stays open here; the next moveto or endchar closes it.
                decoder->top = 0;
                break;
            case esc(16): {  // callothersubr
                if (num_args < 2) return GH_Err_Too_Few_Arguments;
                // Takes off the subroutine number, the argument count and the arguments. For a 1 3
                // that is 2 + 1 = 3 entries. The values stay in the array above the new top, where
                // pop picks them up again.
                const int32_t drop = 2 + (stack[num_args - 2] >> 16);
                if (drop < 0 || drop > num_args) return GH_Err_Too_Few_Arguments;
                decoder->top = num_args - drop;
                break;
            }
            case esc(17):  // pop: the value above the top comes back, inside the stack only
                if (decoder->top >= kCffStackSize) return GH_Err_Stack_Overflow;
                decoder->top++;
                break;
            case esc(6): {  // seac
                const GH_Error error = cff_operator_seac(decoder, args[0], args[1], args[2],
                                                         args[3] >> 16, args[4] >> 16);
                if (!error && builder->loader) GH_GlyphLoader_Add(builder->loader);
                return error;
            }
            default:
                return GH_Err_Unimplemented_Feature;
        }

        // Checked after each operator that did not return, since dup, random and pop raise the top
        // without passing the operand check above.
        if (decoder->top >= kCffStackSize) return GH_Err_Stack_Overflow;
    }
}
