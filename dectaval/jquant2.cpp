// Two-pass colour quantizer: a 32x64x32 histogram gathered by a prescan, a median-cut colormap
// chosen from it, and a mapping pass whose nearest-colour answers are cached in the same
// histogram, box by box; optional Floyd-Steinberg dithering with error limiting. Also serves
// colormaps supplied by the caller.
#include <cstring>

#include "jinternal.h"

namespace {

// Histogram cells: red and blue keep 5 bits, green 6.
constexpr int kC0Shift = 3, kC1Shift = 2, kC2Shift = 3;
constexpr int kHistC0 = 256 >> kC0Shift;  // 32
constexpr int kHistC1 = 256 >> kC1Shift;  // 64
constexpr int kHistC2 = 256 >> kC2Shift;  // 32
// Distances are weighted 2, 3, 1 for red, green, blue.
constexpr int kC0Scale = 2, kC1Scale = 3, kC2Scale = 1;
// Steps between cell centres in sample units.
constexpr int kC0Step = 1 << kC0Shift, kC1Step = 1 << kC1Shift, kC2Step = 1 << kC2Shift;

// The inverse-colormap cache is filled a box of 4x8x4 cells at a time.
constexpr int kBoxC0Log = 2, kBoxC1Log = 3, kBoxC2Log = 2;
// The 128 cells of a box share one candidate search. In samples the box is a cube of side 32, as
// all three shifts below come to 5.
constexpr int kBoxC0 = 1 << kBoxC0Log, kBoxC1 = 1 << kBoxC1Log, kBoxC2 = 1 << kBoxC2Log;
constexpr int kBoxC0Shift = kC0Shift + kBoxC0Log;  // box size in samples, log2
constexpr int kBoxC1Shift = kC1Shift + kBoxC1Log;
constexpr int kBoxC2Shift = kC2Shift + kBoxC2Log;

using HistCell = uint16_t;
using HistPlane = jpeg_hist_plane;  // one red plane: 64 x 32 cells
static_assert(kHistC2 == 32);
using FsError = int16_t;
// Counts stop here instead of wrapping to 0, which would make a very frequent colour look absent.
constexpr HistCell kMaxCount = 65535;

// A block of histogram cells. Both bounds of an axis are inclusive and count cells, not sample
// values.
struct Box {
    int c0min, c0max, c1min, c1max, c2min, c2max;
    // Squared weighted length of the diagonal; 0 means a single cell, which cannot be split.
    int32_t volume;
    // Number of occupied cells, not of pixels.
    int32_t colorcount;
};

// State for one image; pub comes first because quant_of casts the pointer to it. The histogram has
// two uses in turn: pixel counts during the prescan, then colormap index plus one during mapping,
// and it must be cleared between the two.
struct TwoPassQuantizer {
    jpeg_color_quantizer pub;
    jpeg_sample_array sv_colormap;  // null unless the two-pass map is enabled
    int desired;
    HistPlane* histogram;  // kHistC0 plane pointers
    // Asks the next start_pass_2_quant to clear the histogram. Set when its contents are
    // uninitialised, are spent counts, or are answers for an old colormap.
    boolean needs_zeroed;
    FsError* fserrors;  // (output_width + 2) x 3
    boolean on_odd_row;
    // Points at the middle of a 511-entry table, which is why negative indexes work.
    int* error_limiter;  // indexed -255..255
};

// The cast is unchecked: it holds only while cinfo->cquantize is the object installed by
// jinit_2pass_quantizer.
TwoPassQuantizer* quant_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<TwoPassQuantizer*>(cinfo->cquantize);
}

HistCell* cell_of(HistPlane* histogram, int c0, int c1, int c2) {
    return &histogram[c0][c1][c2];
}

// Counts pixels per cell and produces no output, so the output array goes unused. Input has three
// samples per pixel.
void prescan_quantize(j_decompress_ptr cinfo, jpeg_sample_array input_buf, jpeg_sample_array,
                      int num_rows) {
    HistPlane* histogram = quant_of(cinfo)->histogram;
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        const jpeg_sample* p = input_buf[row];
        for (uint32_t col = width; col > 0; --col, p += 3) {
            // Dropping the low bits finds the cell: (200, 100, 50) counts in cell (25, 25, 6).
            HistCell* h = cell_of(histogram, p[0] >> kC0Shift, p[1] >> kC1Shift, p[2] >> kC2Shift);
            if (*h != kMaxCount) ++*h;
        }
    }
}

// The box of largest colour count among boxes that can still be split; null when none.
Box* find_biggest_color_pop(Box* boxes, int numboxes) {
    Box* which = nullptr;
    int32_t maxc = 0;
    for (int i = 0; i < numboxes; ++i) {
        // The volume test passes over single cells, however they rank; the strict comparison keeps
        // the earliest box on ties.
        if (boxes[i].colorcount > maxc && boxes[i].volume > 0) {
            which = &boxes[i];
            maxc = boxes[i].colorcount;
        }
    }
    return which;
}

// The box of largest volume; null when every box is a single cell.
Box* find_biggest_volume(Box* boxes, int numboxes) {
    Box* which = nullptr;
    int32_t maxv = 0;
    for (int i = 0; i < numboxes; ++i) {
        if (boxes[i].volume > maxv) {
            which = &boxes[i];
            maxv = boxes[i].volume;
        }
    }
    return which;
}

// True when the slab of the box where the axis takes value v holds a counted cell.
bool slab_used(HistPlane* histogram, const Box* b, int axis, int v) {
    // The chosen axis is pinned to v while the other two keep the box's range, so one triple loop
    // serves all three axes.
    const int lo0 = axis == 0 ? v : b->c0min, hi0 = axis == 0 ? v : b->c0max;
    const int lo1 = axis == 1 ? v : b->c1min, hi1 = axis == 1 ? v : b->c1max;
    const int lo2 = axis == 2 ? v : b->c2min, hi2 = axis == 2 ? v : b->c2max;
    for (int c0 = lo0; c0 <= hi0; ++c0)
        for (int c1 = lo1; c1 <= hi1; ++c1)
            for (int c2 = lo2; c2 <= hi2; ++c2)
                if (histogram[c0][c1][c2] != 0) return true;
    return false;
}

// Shrinks the box to the cells it really uses, then sets its volume and colour count.
void update_box(j_decompress_ptr cinfo, Box* b) {
    HistPlane* histogram = quant_of(cinfo)->histogram;
    int* mins[3] = {&b->c0min, &b->c1min, &b->c2min};
    int* maxs[3] = {&b->c0max, &b->c1max, &b->c2max};
    // Each axis trimmed narrows the slabs scanned for the next one. A box without any counted cell
    // keeps its bounds.
    for (int axis = 0; axis < 3; ++axis) {
        int& lo = *mins[axis];
        int& hi = *maxs[axis];
        if (hi > lo) {
            for (int v = lo; v <= hi; ++v)
                if (slab_used(histogram, b, axis, v)) {
                    lo = v;
                    break;
                }
        }
        // Raising the low side may have left one slab, and then there is nothing more to trim.
        if (hi > lo) {
            for (int v = hi; v >= lo; --v)
                if (slab_used(histogram, b, axis, v)) {
                    hi = v;
                    break;
                }
        }
    }
    // Volume in scaled, not sample, units: the distance the split decisions compare.
    const int32_t d0 = (b->c0max - b->c0min) << kC0Shift;
    const int32_t d1 = (b->c1max - b->c1min) << kC1Shift;
    const int32_t d2 = (b->c2max - b->c2min) << kC2Shift;
    const int32_t s0 = d0 * kC0Scale, s1 = d1 * kC1Scale, s2 = d2 * kC2Scale;
    // The full histogram gives 496^2 + 756^2 + 248^2 = 879056, well within 32 bits.
    b->volume = s0 * s0 + s1 * s1 + s2 * s2;

    int32_t ccount = 0;
    for (int c0 = b->c0min; c0 <= b->c0max; ++c0)
        for (int c1 = b->c1min; c1 <= b->c1max; ++c1)
            for (int c2 = b->c2min; c2 <= b->c2max; ++c2)
                if (histogram[c0][c1][c2] != 0) ++ccount;
    b->colorcount = ccount;
}

// Splits boxes until desired_colors exist or none can be split, and returns the number reached.
// boxlist needs room for desired_colors boxes, and those already in it must have been through
// update_box, since the choice rests on their volume and colour count.
int median_cut(j_decompress_ptr cinfo, Box* boxlist, int numboxes, int desired_colors) {
    while (numboxes < desired_colors) {
        // Early splits go to the box with the most occupied cells, later ones to the largest box.
        // For 256 colours the first rule holds up to 128 boxes, the second from 129 on.
        Box* b1 = numboxes * 2 <= desired_colors ? find_biggest_color_pop(boxlist, numboxes)
                                                 : find_biggest_volume(boxlist, numboxes);
        if (!b1) break;
        Box* b2 = &boxlist[numboxes];
        *b2 = *b1;
        // Split along the longest scaled axis: lengths in the units red 16, green 12, blue 8.
        const int c0 = ((b1->c0max - b1->c0min) << kC0Shift) * kC0Scale;
        const int c1 = ((b1->c1max - b1->c1min) << kC1Shift) * kC1Scale;
        const int c2 = ((b1->c2max - b1->c2min) << kC2Shift) * kC2Scale;
        // Green wins ties, and red wins over blue. The untrimmed histogram has lengths 496, 756
        // and 248, so its first cut is across green.
        int cmax = c1, n = 1;
        if (c0 > cmax) {
            cmax = c0;
            n = 0;
        }
        if (c2 > cmax) n = 2;
        int lb;
        switch (n) {
            case 0:
                lb = (b1->c0max + b1->c0min) / 2;
                b1->c0max = lb;
                b2->c0min = lb + 1;
                break;
            case 1:
                // The middle rounds down, so neither half is an empty range: 0..63 becomes 0..31
                // and 32..63. Each half also keeps a counted cell, because update_box trimmed the
                // parent until both of its end slabs held one.
                lb = (b1->c1max + b1->c1min) / 2;
                b1->c1max = lb;
                b2->c1min = lb + 1;
                break;
            default:
                lb = (b1->c2max + b1->c2min) / 2;
                b1->c2max = lb;
                b2->c2min = lb + 1;
                break;
        }
        // A cut can leave empty slabs at the new edges, and both copies still carry the parent's
        // volume and count, so both need updating.
        update_box(cinfo, b1);
        update_box(cinfo, b2);
        ++numboxes;
    }
    return numboxes;
}

// Colormap entry icolor: the population-weighted mean of the box's cell centres. The sums are
// 64-bit: a box may hold up to 65536 cells of 65535 pixels each.
void compute_color(j_decompress_ptr cinfo, const Box* b, int icolor) {
    HistPlane* histogram = quant_of(cinfo)->histogram;
    int64_t total = 0, c0total = 0, c1total = 0, c2total = 0;
    for (int c0 = b->c0min; c0 <= b->c0max; ++c0)
        for (int c1 = b->c1min; c1 <= b->c1max; ++c1)
            for (int c2 = b->c2min; c2 <= b->c2max; ++c2) {
                const int64_t count = histogram[c0][c1][c2];
                if (count == 0) continue;
                total += count;
                // A cell stands for its centre, so red cell 10 counts as 84. Three pixels there
                // and one in cell 11 (centre 92) sum to 344, and the rounded mean is (344 + 2) / 4
                // = 86.
                c0total += ((c0 << kC0Shift) + ((1 << kC0Shift) >> 1)) * count;
                c1total += ((c1 << kC1Shift) + ((1 << kC1Shift) >> 1)) * count;
                c2total += ((c2 << kC2Shift) + ((1 << kC2Shift) >> 1)) * count;
            }
    if (total == 0) total = 1;  // not reached: update_box leaves no empty box
    cinfo->colormap[0][icolor] = static_cast<jpeg_sample>((c0total + total / 2) / total);
    cinfo->colormap[1][icolor] = static_cast<jpeg_sample>((c1total + total / 2) / total);
    cinfo->colormap[2][icolor] = static_cast<jpeg_sample>((c2total + total / 2) / total);
}

// Goes from counts to finished colormap. It writes through cinfo->colormap, which must already
// have room for desired_colors entries, and the histogram must still hold the prescan's counts.
void select_colors(j_decompress_ptr cinfo, int desired_colors) {
    Box* boxlist = jalloc_small<Box>(cinfo, JPOOL_IMAGE, size_t(desired_colors));
    boxlist[0] = Box{0, kHistC0 - 1, 0, kHistC1 - 1, 0, kHistC2 - 1, 0, 0};
    update_box(cinfo, &boxlist[0]);
    const int numboxes = median_cut(cinfo, boxlist, 1, desired_colors);
    for (int i = 0; i < numboxes; ++i) compute_color(cinfo, &boxlist[i], i);
    // Can be below desired_colors when the image occupies fewer cells than that.
    cinfo->actual_colors = numboxes;
    jtrace(cinfo, 1, JTRC_QUANT_SELECTED, numboxes);
}

// Colormap entries that may be nearest to some cell of the box whose lowest cell centre is
// (minc0, minc1, minc2); returns their count.
int find_nearby_colors(j_decompress_ptr cinfo, int minc0, int minc1, int minc2,
                       jpeg_sample colorlist[]) {
    const int numcolors = cinfo->actual_colors;
    // The range runs between the centres of the first and last cells, not the box edges, because
    // only centres are looked up: 24 units for red and blue, 28 for green.
    const int maxc0 = minc0 + ((1 << kBoxC0Shift) - (1 << kC0Shift));
    const int centerc0 = (minc0 + maxc0) >> 1;
    const int maxc1 = minc1 + ((1 << kBoxC1Shift) - (1 << kC1Shift));
    const int centerc1 = (minc1 + maxc1) >> 1;
    const int maxc2 = minc2 + ((1 << kBoxC2Shift) - (1 << kC2Shift));
    const int centerc2 = (minc2 + maxc2) >> 1;

    // Per axis, the squared weighted distances to the nearest and farthest box points.
    auto axis = [](int x, int lo, int hi, int center, int w, int32_t& mind, int32_t& maxd) {
        int32_t tmin, tmax;
        // With lo = 4, hi = 28, w = 2 and x = 40, the near distance is (40 - 28) * 2 = 24 and the
        // far one (40 - 4) * 2 = 72.
        if (x < lo) {
            tmin = (x - lo) * w;
            tmax = (x - hi) * w;
        } else if (x > hi) {
            tmin = (x - hi) * w;
            tmax = (x - lo) * w;
        } else {
            tmin = 0;
            // Inside the range the near distance is 0, and the far point is the end on the other
            // side of the centre.
            tmax = x <= center ? (x - hi) * w : (x - lo) * w;
        }
        mind += tmin * tmin;
        maxd += tmax * tmax;
    };

    // Has room for 256 colours; start_pass_2_quant checks the size of the map before any mapping.
    int32_t mindist[256];
    int32_t minmaxdist = 0x7FFFFFFF;
    for (int i = 0; i < numcolors; ++i) {
        int32_t mind = 0, maxd = 0;
        axis(cinfo->colormap[0][i], minc0, maxc0, centerc0, kC0Scale, mind, maxd);
        axis(cinfo->colormap[1][i], minc1, maxc1, centerc1, kC1Scale, mind, maxd);
        axis(cinfo->colormap[2][i], minc2, maxc2, centerc2, kC2Scale, mind, maxd);
        mindist[i] = mind;
        if (maxd < minmaxdist) minmaxdist = maxd;
    }
    // Some colour lies within minmaxdist of every point of the box, so a colour whose nearest
    // point is farther away cannot win any cell. The colour that set the bound passes the test
    // itself, so a non-empty map yields at least one candidate.
    int ncolors = 0;
    for (int i = 0; i < numcolors; ++i)
        if (mindist[i] <= minmaxdist) colorlist[ncolors++] = static_cast<jpeg_sample>(i);
    return ncolors;
}

// For each cell centre of the box, the nearest candidate (lowest index on ties), with the
// squared distances stepped incrementally along each axis.
void find_best_colors(j_decompress_ptr cinfo, int minc0, int minc1, int minc2, int numcolors,
                      const jpeg_sample colorlist[], jpeg_sample bestcolor[]) {
    constexpr int kBoxCells = kBoxC0 * kBoxC1 * kBoxC2;
    int32_t bestdist[kBoxCells];
    // Above any real distance, which is at most 510^2 + 765^2 + 255^2 = 910350, so the first
    // candidate claims each cell.
    for (int32_t& d : bestdist) d = 0x7FFFFFFF;

    constexpr int32_t kStep0 = kC0Step * kC0Scale;
    constexpr int32_t kStep1 = kC1Step * kC1Scale;
    constexpr int32_t kStep2 = kC2Step * kC2Scale;
    for (int i = 0; i < numcolors; ++i) {
        const int icolor = colorlist[i];
        const int32_t inc0 = (minc0 - cinfo->colormap[0][icolor]) * kC0Scale;
        const int32_t inc1 = (minc1 - cinfo->colormap[1][icolor]) * kC1Scale;
        const int32_t inc2 = (minc2 - cinfo->colormap[2][icolor]) * kC2Scale;
        int32_t dist0 = inc0 * inc0 + inc1 * inc1 + inc2 * inc2;
        // (x + s)^2 - x^2 = 2xs + s^2 for each step s.
        int32_t xx0 = inc0 * (2 * kStep0) + kStep0 * kStep0;
        // The increments themselves grow by 2s^2 per step. In red, s = 16 and inc0 = -20 start at
        // 400; adding -640 + 256 = -384 gives 16, which is (-4)^2, and the next increment, -384 +
        // 512 = 128, gives 144, which is 12^2.
        const int32_t xx1_start = inc1 * (2 * kStep1) + kStep1 * kStep1;
        const int32_t xx2_start = inc2 * (2 * kStep2) + kStep2 * kStep2;
        // Cells are visited with blue fastest, then green, then red; fill_inverse_cmap reads
        // bestcolor in the same order.
        int32_t* bptr = bestdist;
        jpeg_sample* cptr = bestcolor;
        for (int ic0 = 0; ic0 < kBoxC0; ++ic0) {
            // Each red step restarts green from the distance at its first cell, and each green
            // step does the same for blue.
            int32_t dist1 = dist0;
            int32_t xx1 = xx1_start;
            for (int ic1 = 0; ic1 < kBoxC1; ++ic1) {
                int32_t dist2 = dist1;
                int32_t xx2 = xx2_start;
                for (int ic2 = 0; ic2 < kBoxC2; ++ic2) {
                    if (dist2 < *bptr) {
                        *bptr = dist2;
                        *cptr = static_cast<jpeg_sample>(icolor);
                    }
                    dist2 += xx2;
                    xx2 += 2 * kStep2 * kStep2;
                    ++bptr;
                    ++cptr;
                }
                dist1 += xx1;
                xx1 += 2 * kStep1 * kStep1;
            }
            dist0 += xx0;
            xx0 += 2 * kStep0 * kStep0;
        }
    }
}

// Fills the cache for the 4x8x4 box of cells holding cell (c0, c1, c2).
void fill_inverse_cmap(j_decompress_ptr cinfo, int c0, int c1, int c2) {
    HistPlane* histogram = quant_of(cinfo)->histogram;
    // From cell to box number: cell (13, 21, 30) lies in box (3, 2, 7), whose first cell is (12,
    // 16, 28) with centre (100, 66, 228).
    c0 >>= kBoxC0Log;
    c1 >>= kBoxC1Log;
    c2 >>= kBoxC2Log;
    // Centre of the box's first cell.
    const int minc0 = (c0 << kBoxC0Shift) + ((1 << kC0Shift) >> 1);
    const int minc1 = (c1 << kBoxC1Shift) + ((1 << kC1Shift) >> 1);
    const int minc2 = (c2 << kBoxC2Shift) + ((1 << kC2Shift) >> 1);

    jpeg_sample colorlist[256];
    const int numcolors = find_nearby_colors(cinfo, minc0, minc1, minc2, colorlist);
    jpeg_sample bestcolor[kBoxC0 * kBoxC1 * kBoxC2];
    find_best_colors(cinfo, minc0, minc1, minc2, numcolors, colorlist, bestcolor);

    // Back from the box number to its first cell.
    c0 <<= kBoxC0Log;
    c1 <<= kBoxC1Log;
    c2 <<= kBoxC2Log;
    const jpeg_sample* cptr = bestcolor;
    for (int ic0 = 0; ic0 < kBoxC0; ++ic0)
        for (int ic1 = 0; ic1 < kBoxC1; ++ic1) {
            HistCell* cachep = &histogram[c0 + ic0][c1 + ic1][c2];
            // Stored plus one because 0 marks a cell not filled yet. Index 255 becomes 256, which
            // is why a cell needs more than 8 bits.
            for (int ic2 = 0; ic2 < kBoxC2; ++ic2) *cachep++ = static_cast<HistCell>(*cptr++ + 1);
        }
}

// The cached nearest colormap index of a colour, filling its box on first use.
int lookup(j_decompress_ptr cinfo, HistPlane* histogram, int r, int g, int b) {
    // All colours of a cell share the answer for its centre, so the result can differ from the
    // exact nearest entry for this colour.
    const int c0 = r >> kC0Shift, c1 = g >> kC1Shift, c2 = b >> kC2Shift;
    HistCell* h = cell_of(histogram, c0, c1, c2);
    // The box filled contains this very cell, so h is non-zero when it is read again below.
    if (*h == 0) fill_inverse_cmap(cinfo, c0, c1, c2);
    return *h - 1;
}

// Needs a histogram cleared since the prescan: leftover counts would be taken for colormap
// indexes.
void pass2_no_dither(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                     jpeg_sample_array output_buf, int num_rows) {
    HistPlane* histogram = quant_of(cinfo)->histogram;
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        const jpeg_sample* in = input_buf[row];
        jpeg_sample* out = output_buf[row];
        for (uint32_t col = 0; col < width; ++col, in += 3)
            out[col] = static_cast<jpeg_sample>(lookup(cinfo, histogram, in[0], in[1], in[2]));
    }
}

// The three components advance together, because the nearest colour depends on all of them.
// fserrors interleaves them, three entries per column, with a dummy column at each end; rows
// alternate in direction.
void pass2_fs_dither(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                     jpeg_sample_array output_buf, int num_rows) {
    TwoPassQuantizer* q = quant_of(cinfo);
    HistPlane* histogram = q->histogram;
    const uint32_t width = cinfo->output_width;
    const jpeg_sample* range_limit = cinfo->sample_range_limit;
    const int* error_limit = q->error_limiter;
    const jpeg_sample* cmap0 = cinfo->colormap[0];
    const jpeg_sample* cmap1 = cinfo->colormap[1];
    const jpeg_sample* cmap2 = cinfo->colormap[2];

    for (int row = 0; row < num_rows; ++row) {
        const jpeg_sample* in = input_buf[row];
        jpeg_sample* out = output_buf[row];
        FsError* err;
        int dir, dir3;
        // err starts one column outside the row, so that err[dir3] is the incoming error of the
        // first pixel. The flag is turned at once for the row after this one.
        if (q->on_odd_row) {
            in += (width - 1) * 3;
            out += width - 1;
            dir = -1;
            dir3 = -3;
            err = q->fserrors + (size_t{width} + 1) * 3;
            q->on_odd_row = FALSE;
        } else {
            dir = 1;
            dir3 = 3;
            err = q->fserrors;
            q->on_odd_row = TRUE;
        }
        int cur0 = 0, cur1 = 0, cur2 = 0;
        int belowerr0 = 0, belowerr1 = 0, belowerr2 = 0;
        int bpreverr0 = 0, bpreverr1 = 0, bpreverr2 = 0;
        for (uint32_t col = width; col > 0; --col) {
            // The shares add up to 16 and each error lies in -255..255, so after rounding and the
            // shift the index stays within the limiter's table.
            cur0 = error_limit[(cur0 + err[dir3 + 0] + 8) >> 4];
            cur1 = error_limit[(cur1 + err[dir3 + 1] + 8) >> 4];
            cur2 = error_limit[(cur2 + err[dir3 + 2] + 8) >> 4];
            // Brings the sums back to 0..255, since lookup shifts them straight into cell numbers.
            cur0 = range_limit[in[0] + cur0];
            cur1 = range_limit[in[1] + cur1];
            cur2 = range_limit[in[2] + cur2];
            const int pixcode = lookup(cinfo, histogram, cur0, cur1, cur2);
            *out = static_cast<jpeg_sample>(pixcode);
            // The error is taken from the limited and clamped colour, so whatever the limiter cut
            // off is dropped and not passed on.
            cur0 -= cmap0[pixcode];
            cur1 -= cmap1[pixcode];
            cur2 -= cmap2[pixcode];
            // The entry behind the pixel gets 3 shares and is complete. bpreverr0 collects 5 for
            // the column below plus the single share of the pixel before, belowerr0 keeps 1 for
            // the column ahead, and cur0 carries 7 to the next pixel.
            err[0] = static_cast<FsError>(bpreverr0 + cur0 * 3);
            bpreverr0 = belowerr0 + cur0 * 5;
            belowerr0 = cur0;
            cur0 *= 7;
            err[1] = static_cast<FsError>(bpreverr1 + cur1 * 3);
            bpreverr1 = belowerr1 + cur1 * 5;
            belowerr1 = cur1;
            cur1 *= 7;
            err[2] = static_cast<FsError>(bpreverr2 + cur2 * 3);
            bpreverr2 = belowerr2 + cur2 * 5;
            belowerr2 = cur2;
            cur2 *= 7;
            in += dir3;
            out += dir;
            err += dir3;
        }
        // The sums for the last column have not been stored yet.
        err[0] = static_cast<FsError>(bpreverr0);
        err[1] = static_cast<FsError>(bpreverr1);
        err[2] = static_cast<FsError>(bpreverr2);
    }
}

// Error limiting: small errors pass, medium ones are halved past 16, large ones cap at 32.
void init_error_limit(j_decompress_ptr cinfo) {
    TwoPassQuantizer* q = quant_of(cinfo);
    int* table = jalloc_small<int>(cinfo, JPOOL_IMAGE, 255 * 2 + 1) + 255;
    q->error_limiter = table;
    constexpr int kStep = 256 / 16;
    // Both halves are filled together, so the table is symmetric in sign: 10 stays 10, 30 becomes
    // 23, -30 becomes -23, and 100 becomes 32.
    int in = 0, out = 0;
    for (; in < kStep; ++in, ++out) {
        table[in] = out;
        table[-in] = -out;
    }
    // in is already advanced when its parity is tested, so out rises on even values: 16 and 17
    // give 16, 18 gives 17, 47 gives 31, and the loop leaves out at 32.
    for (; in < kStep * 3; ++in, out += (in & 1) ? 0 : 1) {
        table[in] = out;
        table[-in] = -out;
    }
    for (; in <= 255; ++in) {
        table[in] = out;
        table[-in] = -out;
    }
}

// Ends the prescan. The order counts: compute_color writes through cinfo->colormap, so that is set
// first, and the counts are given up for clearing once the colours are chosen.
void finish_pass1(j_decompress_ptr cinfo) {
    TwoPassQuantizer* q = quant_of(cinfo);
    cinfo->colormap = q->sv_colormap;
    select_colors(cinfo, q->desired);
    q->needs_zeroed = TRUE;
}

void finish_pass2(j_decompress_ptr) {}

// Sets up either the counting pass or a mapping pass. A mapping pass needs a colormap in cinfo,
// from finish_pass1 or from the caller.
void start_pass_2_quant(j_decompress_ptr cinfo, boolean is_pre_scan) {
    TwoPassQuantizer* q = quant_of(cinfo);
    // Ordered dither has no routine here, so any mode other than none becomes Floyd-Steinberg.
    if (cinfo->dither_mode != JDITHER_NONE) cinfo->dither_mode = JDITHER_FS;

    if (is_pre_scan) {
        q->pub.color_quantize = prescan_quantize;
        q->pub.finish_pass = finish_pass1;
        q->needs_zeroed = TRUE;
    } else {
        q->pub.color_quantize =
            cinfo->dither_mode == JDITHER_FS ? pass2_fs_dither : pass2_no_dither;
        q->pub.finish_pass = finish_pass2;
        // A caller's colormap has not been checked before this point, and find_nearby_colors works
        // with arrays of 256 entries.
        const int i = cinfo->actual_colors;
        if (i < 1) jerr(cinfo, JERR_QUANT_FEW_COLORS, 1);
        if (i > 256) jerr(cinfo, JERR_QUANT_MANY_COLORS, 256);
        if (cinfo->dither_mode == JDITHER_FS) {
            const size_t n = (size_t{cinfo->output_width} + 2) * 3;
            // Still null if dithering was switched on after jinit_2pass_quantizer. The errors are
            // cleared on each mapping pass, so none carry over from the previous one.
            if (!q->fserrors) q->fserrors = jalloc_large<FsError>(cinfo, JPOOL_IMAGE, n);
            std::memset(q->fserrors, 0, n * sizeof(FsError));
            if (!q->error_limiter) init_error_limit(cinfo);
            q->on_odd_row = FALSE;
        }
    }
    // Clearing depends on the flag, so another mapping pass with the same colormap keeps the
    // answers already cached.
    if (q->needs_zeroed) {
        for (int i = 0; i < kHistC0; ++i)
            std::memset(q->histogram[i], 0, kHistC1 * kHistC2 * sizeof(HistCell));
        q->needs_zeroed = FALSE;
    }
}

// A new caller colormap voids the cached answers.
void new_color_map_2_quant(j_decompress_ptr cinfo) {
    // Marks the cache only; start_pass_2_quant does the clearing and so has to run before rows are
    // mapped with the new colormap.
    quant_of(cinfo)->needs_zeroed = TRUE;
}

}  // namespace

void jinit_2pass_quantizer(j_decompress_ptr cinfo) noexcept {
    auto* q = jalloc_small<TwoPassQuantizer>(cinfo, JPOOL_IMAGE);
    // Later tests rely on these nulls: fserrors and error_limiter are built when missing.
    // color_quantize and finish_pass also stay null until start_pass_2_quant sets them.
    std::memset(q, 0, sizeof *q);
    cinfo->cquantize = &q->pub;
    q->pub.start_pass = start_pass_2_quant;
    q->pub.new_color_map = new_color_map_2_quant;

    if (cinfo->out_color_components != 3) jerr(cinfo, JERR_NOTIMPL);

    // One block per red plane: 64 x 32 cells of 2 bytes make 4096 bytes, 128 KB over the 32
    // planes.
    q->histogram = jalloc_small<HistPlane>(cinfo, JPOOL_IMAGE, kHistC0);
    for (int i = 0; i < kHistC0; ++i)
        q->histogram[i] = reinterpret_cast<HistPlane>(
            jalloc_large<HistCell>(cinfo, JPOOL_IMAGE, size_t{kHistC1} * kHistC2));
    q->needs_zeroed = TRUE;

    // Without this, sv_colormap stays null and finish_pass1 has no map to fill, so only mapping to
    // a colormap already set in cinfo is possible.
    if (cinfo->enable_two_pass_quant) {
        const int desired = cinfo->desired_colors;
        if (desired < 8) jerr(cinfo, JERR_QUANT_FEW_COLORS, 8);
        if (desired > 256) jerr(cinfo, JERR_QUANT_MANY_COLORS, 256);
        q->sv_colormap = cinfo->mem->alloc_sarray(as_common(cinfo), JPOOL_IMAGE,
                                                  static_cast<uint32_t>(desired), 3);
        q->desired = desired;
    }

    if (cinfo->dither_mode != JDITHER_NONE) cinfo->dither_mode = JDITHER_FS;
    if (cinfo->dither_mode == JDITHER_FS) {
        q->fserrors =
            jalloc_large<FsError>(cinfo, JPOOL_IMAGE, (size_t{cinfo->output_width} + 2) * 3);
        init_error_limit(cinfo);
    }
}

// Returns the live table: pixel counts after a prescan, cached indexes plus one during mapping.
jpeg_hist_plane* jpeg_2pass_histogram(j_decompress_ptr cinfo) noexcept {
    return quant_of(cinfo)->histogram;
}

// Null until Floyd-Steinberg dithering is set up; after that it points at the entry for error 0,
// valid from -255 to 255.
const int* jpeg_2pass_error_limit(j_decompress_ptr cinfo) noexcept {
    return quant_of(cinfo)->error_limiter;
}
