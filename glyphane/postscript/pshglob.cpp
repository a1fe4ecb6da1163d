// PostScript hinter globals: standard widths and alignment zones of a font dictionary, scaled
// for one size.
#include <cstdlib>

#include "postscript/pshinter.h"

namespace {

// Turns the standard widths and alignment zones of a font dictionary into 26.6 pixel values.
// psh_globals_new fills the font-unit fields once; psh_globals_set_scale then derives the scaled
// fields from them, so it has to run before a scaled value is read. Because scaling starts from
// the font-unit fields, it can be repeated for other sizes without adding up rounding errors.
// Zones are sorted, clipped and then widened by the fuzz, in that order, since each step works on
// the result of the one before.
void psh_globals_scale_widths(PSH_Globals globals, uint32_t dim) {
    PSH_Dimension* d = &globals->dimension[dim];
    PSH_Widths* stdw = &d->stdw;
    if (stdw->count == 0) return;
    PSH_Width* w0 = &stdw->widths[0];
    w0->cur = GH_MulFix(w0->org, d->scale_mult);
    w0->fit = psh_grid(w0->cur);
    for (uint32_t i = 1; i < stdw->count; ++i) {
        PSH_Width* w = &stdw->widths[i];
        GH_Pos width = GH_MulFix(w->org, d->scale_mult);
        // A width less than two pixels from the standard one takes its value, so similar stems
        // come out equally thick. With a standard width of 80, a width of 200 differs by 120 and
        // becomes 80, while 208 differs by 128, stays, and fits to 192.
        if (std::abs(static_cast<int64_t>(width) - w0->cur) < 128) width = w0->cur;
        w->cur = width;
        w->fit = psh_grid(width);
    }
}

// Adds the pairs of one array: a blue array starts with a bottom zone and goes on with top
// zones; an other-blues array holds bottom zones only.
void psh_blues_set_zones_0(bool others, uint32_t count, const int16_t* values, PSH_Blue_Table* top,
                           PSH_Blue_Table* bottom) {
    // An unpaired last value is ignored, and an empty array adds nothing.
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        const int32_t a = values[i], b = values[i + 1];
        const bool is_bottom = others || i == 0;
        PSH_Blue_Table* table = is_bottom ? bottom : top;
        // The flat edge is the upper value of a bottom pair and the lower value of a top pair. A
        // first blue pair of -15, 0 gives reference 0 and delta -15; a later pair 700, 715 gives
        // reference 700 and delta 15.
        const int32_t ref = is_bottom ? b : a;
        const int32_t delta = is_bottom ? a - b : b - a;
        uint32_t n = 0;
        while (n < table->count && table->zones[n].org_ref < ref) ++n;
        // A reference has one zone per table. A negative delta replaces the stored one if it
        // reaches further down: -15 displaces -12. Otherwise the larger value wins: 18 displaces
        // 15.
        if (n < table->count && table->zones[n].org_ref == ref) {
            PSH_Blue_Zone* z = &table->zones[n];
            if (delta < 0 ? delta < z->org_delta : delta > z->org_delta) z->org_delta = delta;
            continue;
        }
        if (table->count >= 16) continue;  // a Private dictionary gives at most 7
        // Shifts from the end so that no zone is overwritten before it is copied. The ascending
        // order must hold, because expand_fuzz takes zones[i + 1] as the next zone up.
        for (uint32_t j = table->count; j > n; --j) table->zones[j] = table->zones[j - 1];
        table->zones[n] = PSH_Blue_Zone{};
        table->zones[n].org_ref = ref;
        table->zones[n].org_delta = delta;
        ++table->count;
    }
}

// Zone edges wrap instead of overflowing for absurd fuzz values.
int32_t add_wrap(int32_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Needs org_top and org_bottom already set. The outermost edges of the table move by the full
// fuzz; inner edges move only as far as the gap between two zones allows.
void expand_fuzz(PSH_Blue_Table* table, int32_t fuzz) {
    if (table->count == 0) return;
    PSH_Blue_Zone* z = table->zones;
    z[0].org_bottom = add_wrap(z[0].org_bottom, -static_cast<int64_t>(fuzz));
    for (uint32_t i = 0; i + 1 < table->count; ++i) {
        // With fuzz 2, a top at 10 and a next bottom at 13 leave a gap of 3, less than the 4
        // needed, so both edges go to 10 + 3 / 2 = 11. Overlapping zones give a negative gap and
        // also meet halfway.
        const int64_t gap = static_cast<int64_t>(z[i + 1].org_bottom) - z[i].org_top;
        if (gap < 2 * static_cast<int64_t>(fuzz)) {
            z[i].org_top = z[i + 1].org_bottom = add_wrap(z[i].org_top, gap / 2);
        } else {
            z[i].org_top = add_wrap(z[i].org_top, fuzz);
            z[i + 1].org_bottom = add_wrap(z[i + 1].org_bottom, -static_cast<int64_t>(fuzz));
        }
    }
    z[table->count - 1].org_top = add_wrap(z[table->count - 1].org_top, fuzz);
}

void scale_zones(PSH_Blue_Table* table, GH_Fixed scale, GH_Pos delta) {
    for (uint32_t i = 0; i < table->count; ++i) {
        PSH_Blue_Zone* z = &table->zones[i];
        z->cur_top = GH_MulFix(z->org_top, scale) + delta;
        z->cur_bottom = GH_MulFix(z->org_bottom, scale) + delta;
        // Only the flat edge is put on the pixel grid. At scale 0x10000 and offset 0, a reference
        // of 700 rounds to 704, which is 11 pixels.
        z->cur_ref = psh_grid(GH_MulFix(z->org_ref, scale) + delta);
        // A height is a distance, so the offset does not apply to it.
        z->cur_delta = GH_MulFix(z->org_delta, scale);
    }
}

// A family zone within one pixel of a normal zone lends it its scaled values.
void snap_family(PSH_Blue_Table* normal, const PSH_Blue_Table* family, GH_Fixed scale) {
    for (uint32_t i = 0; i < normal->count; ++i) {
        PSH_Blue_Zone* z = &normal->zones[i];
        for (uint32_t j = 0; j < family->count; ++j) {
            const PSH_Blue_Zone* f = &family->zones[j];
            // Compares font-unit references scaled together, so the rounding in cur_ref cannot
            // decide the match. The first close family zone wins, and the normal zone keeps its
            // font-unit fields for the next scaling.
            if (std::abs(GH_MulFix(z->org_ref - f->org_ref, scale)) < 64) {
                z->cur_top = f->cur_top;
                z->cur_bottom = f->cur_bottom;
                z->cur_ref = f->cur_ref;
                z->cur_delta = f->cur_delta;
                break;
            }
        }
    }
}

int32_t max_pair_height(int32_t h, uint32_t count, const int16_t* values) {
    for (uint32_t i = 0; i + 1 < count; i += 2) {
        // The difference is cut to 16 bits, so a spread above 32767 turns negative and, like a
        // descending pair, does not count.
        const int32_t d = static_cast<int16_t>(static_cast<uint16_t>(values[i + 1] - values[i]));
        if (d > h) h = d;
    }
    return h;
}

}  // namespace

void psh_blues_set_zones(PSH_Blues* target, uint32_t count, const int16_t* blues,
                         uint32_t count_others, const int16_t* other_blues, int32_t fuzz,
                         int family) noexcept {
    PSH_Blue_Table* top = family ? &target->family_top : &target->normal_top;
    PSH_Blue_Table* bottom = family ? &target->family_bottom : &target->normal_bottom;
    top->count = bottom->count = 0;
    psh_blues_set_zones_0(false, count, blues, top, bottom);
    psh_blues_set_zones_0(true, count_others, other_blues, top, bottom);

    for (uint32_t i = 0; i < top->count; ++i) {
        PSH_Blue_Zone* z = &top->zones[i];
        if (i + 1 < top->count) {
            // Stops a top zone at the flat edge of the next one: references 700 and 710 with a
            // height of 15 leave a height of 10.
            const int32_t room = top->zones[i + 1].org_ref - z->org_ref;
            if (room < z->org_delta) z->org_delta = room;
        }
        z->org_bottom = z->org_ref;
        z->org_top = z->org_ref + z->org_delta;
    }
    for (uint32_t i = 0; i < bottom->count; ++i) {
        PSH_Blue_Zone* z = &bottom->zones[i];
        if (i + 1 < bottom->count) {
            const int32_t room = z->org_ref - bottom->zones[i + 1].org_ref;
            if (room > z->org_delta) z->org_delta = room;
        }
        // In a bottom zone the flat edge is the top: reference 0 and delta -15 span -15 to 0.
        z->org_top = z->org_ref;
        z->org_bottom = z->org_ref + z->org_delta;
    }
    expand_fuzz(top, fuzz);
    expand_fuzz(bottom, fuzz);
}

// The caller owns the new record and releases it with psh_globals_destroy. Only the allocation can
// fail, and then *aglobals is left unchanged.
GH_Error psh_globals_new(GH_Memory memory, PS_Private priv, PSH_Globals* aglobals) noexcept {
    GH_Error error = 0;
    auto* globals = static_cast<PSH_Globals>(gh_mem_alloc(memory, sizeof(PSH_GlobalsRec), &error));
    if (error) return error;
    globals->memory = memory;

    // Dimension 1 (y) takes the horizontal stems: StdHW and StemSnapH.
    PSH_Widths* w = &globals->dimension[1].stdw;
    // Slot 0 must hold the standard width, as psh_globals_scale_widths compares the others with
    // it. The snap widths follow, hence the extra 1 in count.
    w->widths[0].org = priv->standard_width[0];
    for (uint32_t i = 0; i < priv->num_snap_widths && i < 13; ++i)
        w->widths[i + 1].org = priv->snap_widths[i];
    w->count = (priv->num_snap_widths < 13 ? priv->num_snap_widths : 13) + 1u;
    // Dimension 0 (x) takes the vertical stems, although the source fields are named after
    // heights.
    w = &globals->dimension[0].stdw;
    w->widths[0].org = priv->standard_height[0];
    for (uint32_t i = 0; i < priv->num_snap_heights && i < 13; ++i)
        w->widths[i + 1].org = priv->snap_heights[i];
    w->count = (priv->num_snap_heights < 13 ? priv->num_snap_heights : 13) + 1u;

    const uint32_t nb = priv->num_blue_values < 14 ? priv->num_blue_values : 14;
    const uint32_t no = priv->num_other_blues < 10 ? priv->num_other_blues : 10;
    const uint32_t nfb = priv->num_family_blues < 14 ? priv->num_family_blues : 14;
    const uint32_t nfo = priv->num_family_other_blues < 10 ? priv->num_family_other_blues : 10;
    PSH_Blues* blues = &globals->blues;
    psh_blues_set_zones(blues, nb, priv->blue_values, no, priv->other_blues, priv->blue_fuzz, 0);
    psh_blues_set_zones(blues, nfb, priv->family_blues, nfo, priv->family_other_blues,
                        priv->blue_fuzz, 1);

    // Keep 1000 x BlueScale x the tallest zone within 1000.
    int32_t h = 1;
    // Starting from 1 keeps the division below from having a zero divisor when there are no zones.
    h = max_pair_height(h, nb, priv->blue_values);
    h = max_pair_height(h, no, priv->other_blues);
    h = max_pair_height(h, nfb, priv->family_blues);
    h = max_pair_height(h, nfo, priv->family_other_blues);
    // A tallest zone of 40 units gives a limit of 25.0, so a blue_scale of 39.625 is cut to 25.0;
    // with 15 units the limit is about 66.7 and 39.625 stays.
    const GH_Fixed limit = GH_DivFix(1000, h);
    blues->blue_scale = priv->blue_scale < limit ? priv->blue_scale : limit;
    blues->blue_shift = priv->blue_shift;
    blues->blue_fuzz = priv->blue_fuzz;
    *aglobals = globals;
    return 0;
}

GH_Error psh_globals_set_scale(PSH_Globals globals, GH_Fixed x_scale, GH_Fixed y_scale,
                               GH_Fixed x_delta, GH_Fixed y_delta) noexcept {
    PSH_Dimension* dx = &globals->dimension[0];
    // An axis whose scale and offset are unchanged keeps its scaled values.
    if (x_scale != dx->scale_mult || x_delta != dx->scale_delta) {
        dx->scale_mult = x_scale;
        dx->scale_delta = x_delta;
        psh_globals_scale_widths(globals, 0);
    }
    PSH_Dimension* dy = &globals->dimension[1];
    if (y_scale != dy->scale_mult || y_delta != dy->scale_delta) {
        dy->scale_mult = y_scale;
        dy->scale_delta = y_delta;
        psh_globals_scale_widths(globals, 1);

        // 1000 units measure y_scale x 1000 / 64 pixels, and 1000 / 64 is 125 / 8, which gives the
        // factors in the test below. With blue_scale 39.625, a 1000-unit em suppresses overshoots
        // at 16 pixels but not at 40.
        PSH_Blues* blues = &globals->blues;
        // Overshoots are suppressed while one font unit is below BlueScale pixels per 1000.
        blues->no_overshoots =
            y_scale <= 0x20C49B9 &&
            static_cast<int64_t>(y_scale) * 125 < static_cast<int64_t>(blues->blue_scale) * 8;
        // Every value from 33 pixels' worth of units up scales above 32: starting there gives
        // the same result in a few steps, whatever BlueShift says.
        int32_t threshold = blues->blue_shift;
        // Guards the division. With a scale of zero or less no positive threshold scales above 32,
        // so none needs lowering.
        if (y_scale > 0) {
            const int64_t bound = (static_cast<int64_t>(33) << 16) / y_scale + 1;
            if (threshold > bound) threshold = static_cast<int32_t>(bound);
        }
        while (threshold > 0 && GH_MulFix(threshold, y_scale) > 32) --threshold;
        // A BlueShift of 7 at a scale of 5.0 gives 35, above half a pixel, so the threshold drops
        // to 6, which gives 30.
        blues->blue_threshold = threshold;

        scale_zones(&blues->normal_top, y_scale, y_delta);
        scale_zones(&blues->normal_bottom, y_scale, y_delta);
        scale_zones(&blues->family_top, y_scale, y_delta);
        scale_zones(&blues->family_bottom, y_scale, y_delta);
        // Has to follow the scaling of the family tables, whose cur_ values it copies.
        snap_family(&blues->normal_top, &blues->family_top, y_scale);
        snap_family(&blues->normal_bottom, &blues->family_bottom, y_scale);
    }
    return 0;
}

// Widths and zones lie inside the record, so a single free releases everything. Null is accepted.
void psh_globals_destroy(PSH_Globals globals) noexcept {
    if (!globals) return;
    globals->dimension[0].stdw.count = globals->dimension[1].stdw.count = 0;
    globals->blues.normal_top.count = globals->blues.normal_bottom.count = 0;
    globals->blues.family_top.count = globals->blues.family_bottom.count = 0;
    gh_mem_free(globals->memory, globals);
}
