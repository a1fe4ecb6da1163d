// Floor type 1 on the encoding road: the greedy least-squares fit of the posts to a block's
// spectrum and mask, the blend of two fits, and the packet coding of a fit with its integer
// floor curve.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "backends.h"
#include "dsp/spectrum.h"

namespace sonavel {

namespace {

// Chooses post levels for a block and writes them to the packet. floor1_fit sums the points
// between sorted posts once, then fits lines over runs of these sums and splits where a line
// strays from the mask. floor1_interpolate_fit can blend two such results. floor1_encode quantises
// the posts in place, writes residuals that floor1_inverse1 undoes, and draws the integer curve
// into ilogmask. Fitted levels run from 0 to 1023, with 0x8000 marking a post left at its
// prediction. kUnset is negative so that a sign test tells a missing level from a real one.
constexpr int kUnset = -200;

// One interval between neighbouring sorted posts: the sums of its points above (reaching the
// mask) and below. 64-bit sums: the squares of a long interval's X pass 2^31.
struct floor1_fit_accumulator {
    int32_t x0, x1;
    int64_t xa, ya, x2a, y2a, xya, an;
    int64_t xb, yb, x2b, y2b, xyb, bn;
};

// The fit level of a dB value: 140 / 1024 dB a step, 0 dB at 1023.
inline int level_of(float db) {
    // The added half rounds to the nearest level once the cast truncates. -70 dB gives -512 +
    // 1023.5 = 511.5, so level 511; at -140 dB and below the level is 0, which accumulate_fit
    // takes as no point.
    const float v = db * 7.3142857f + 1023.5f;
    if (!(v >= 0.f)) return 0;  // also NaN
    if (v >= 1023.f) return 1023;
    return static_cast<int>(v);
}

int accumulate_fit(const float* mask, const float* mdct, int x0, int x1, floor1_fit_accumulator* a,
                   int n, const floor1_info* info) {
    *a = floor1_fit_accumulator{};
    a->x0 = x0;
    a->x1 = x1;
    // The stored x1 stays uncut because fit_line evaluates its line there, while the last interval
    // ends at n, one past the final point. Both ends are included, so a point on an inner post
    // counts in both intervals beside it.
    x1 = std::min(x1, n - 1);
    for (int x = x0; x <= x1; ++x) {
        const int q = level_of(mask[x]);
        if (!q) continue;
        const int64_t xx = x;
        // Points within fit_atten of the mask, or over it, go to the sums that fit_line weights
        // more heavily.
        if (mdct[x] + info->fit_atten >= mask[x]) {
            a->xa += x;
            a->ya += q;
            a->x2a += xx * xx;
            a->y2a += q * q;
            a->xya += xx * q;
            ++a->an;
        } else {
            a->xb += x;
            a->yb += q;
            a->x2b += xx * xx;
            a->y2b += q * q;
            a->xyb += xx * q;
            ++a->bn;
        }
    }
    // Only the points reaching the mask are counted, so a block whose spectrum lies wholly below
    // it adds up to 0 in floor1_fit.
    return static_cast<int>(a->an);
}

inline int clamp_level(double v) {
    if (!(v >= 0.0)) return 0;
    return v >= 1023.0 ? 1023 : static_cast<int>(v);
}

// Fits one line over count intervals, with y0 / y1 fixed when not negative; false (both 0)
// when the points do not determine a line.
bool fit_line(const floor1_fit_accumulator* a, int count, int* y0, int* y1,
              const floor1_info* info) {
    double xb = 0, yb = 0, x2b = 0, xyb = 0, bn = 0;
    const int x0 = a[0].x0;
    const int x1 = a[count - 1].x1;
    for (int i = 0; i < count; ++i) {
        // The fewer points reach the mask, the more each one counts, so a few peaks are not
        // outvoted by the points below. With an = 3, bn = 9 and fit_weight 2 the weight is 12 * 2
        // / 4 + 1 = 7. The + 1 under the division covers an interval where an is 0.
        const double weight = static_cast<double>(a[i].an + a[i].bn) * info->fit_weight /
                                  static_cast<double>(a[i].an + 1) +
                              1.0;
        xb += static_cast<double>(a[i].xb) + static_cast<double>(a[i].xa) * weight;
        yb += static_cast<double>(a[i].yb) + static_cast<double>(a[i].ya) * weight;
        x2b += static_cast<double>(a[i].x2b) + static_cast<double>(a[i].x2a) * weight;
        xyb += static_cast<double>(a[i].xyb) + static_cast<double>(a[i].xya) * weight;
        bn += static_cast<double>(a[i].bn) + static_cast<double>(a[i].an) * weight;
    }
    // A given end joins as one more point of weight 1. It pulls the line but does not pin it, and
    // the result replaces the value passed in.
    if (*y0 >= 0) {
        xb += x0;
        yb += *y0;
        x2b += static_cast<double>(x0) * x0;
        xyb += static_cast<double>(*y0) * x0;
        bn += 1;
    }
    if (*y1 >= 0) {
        xb += x1;
        yb += *y1;
        x2b += static_cast<double>(x1) * x1;
        xyb += static_cast<double>(*y1) * x1;
        bn += 1;
    }
    // Zero when there are no points or all lie at one x, where no slope exists.
    const double denom = bn * x2b - xb * xb;
    if (denom > 0.) {
        const double ia = (yb * x2b - xyb * xb) / denom;
        const double b = (bn * xyb - xb * yb) / denom;
        *y0 = clamp_level(std::floor(ia + b * x0 + 0.5));
        *y1 = clamp_level(std::floor(ia + b * x1 + 0.5));
        return true;
    }
    *y0 = 0;
    *y1 = 0;
    return false;
}

// True when the segment from (x0, y0) to (x1, y1) strays too far from the mask: it must be
// split.
// The integer line of floor 1 from (x0, y0) to (x1, y1): y at x0, then one step per x.
struct LineWalk {
    LineSteps s;
    int adx;
    int err = 0;
    int y;
    LineWalk(int x0, int x1, int y0, int y1)
        : s(line_steps(x1 - x0, y1 - y0)), adx(x1 - x0), y(y0) {}
    // The first call gives the value at x0 + 1. err gathers the fraction of a step in units of 1 /
    // adx, so the line needs no division and no rounding: with base 1, extra 1, ady 2 and adx 4, a
    // line from 0 runs 1, 3, 4, 6.
    int next() {
        err += s.ady;
        if (err >= adx) {
            err -= adx;
            y += s.base + s.extra;
        } else {
            y += s.base;
        }
        return y;
    }
};

// True when the segment from (x0, y0) to (x1, y1) strays too far from the mask: it must be
// split.
bool segment_rejected(int x0, int x1, int y0, int y1, const float* mask, const float* mdct,
                      const floor1_info* info) {
    LineWalk line(x0, x1, y0, y1);
    int x = x0;
    int y = y0;
    int q = level_of(mask[x]);
    int64_t mse = static_cast<int64_t>(y - q) * (y - q);
    int count = 1;
    // Only a point that reaches the mask can reject the segment by itself; the others just add to
    // the squared error.
    if (mdct[x] + info->fit_atten >= mask[x]) {
        if (y + info->fit_max_over < q) return true;
        if (y - info->fit_max_under > q) return true;
    }
    while (++x < x1) {
        y = line.next();
        q = level_of(mask[x]);
        mse += static_cast<int64_t>(y - q) * (y - q);
        ++count;
        // Level 0 points are exempt from the two limits, as they had no part in the fit either,
        // but their error has already been added.
        if (mdct[x] + info->fit_atten >= mask[x] && q) {
            if (y + info->fit_max_over < q) return true;
            if (y - info->fit_max_under > q) return true;
        }
    }
    // In a short segment a single deviation within the limits could lift the mean over
    // fit_max_error, so such segments are kept. With fit_max_over 40 and fit_max_error 100 this
    // holds up to 15 points: 1600 / 15 is above 100, 1600 / 16 is not.
    if (info->fit_max_over * info->fit_max_over / count > info->fit_max_error) return false;
    if (info->fit_max_under * info->fit_max_under / count > info->fit_max_error) return false;
    return static_cast<float>(mse / count) > info->fit_max_error;
}

// A post has one level from the segment on its left (a) and one from its right (b). Two set levels
// are averaged, so 500 and 511 give 505; one alone is taken as it is, and the result is negative
// when both are unset.
inline int post_value(const int* a, const int* b, int pos) {
    if (a[pos] < 0) return b[pos];
    if (b[pos] < 0) return a[pos];
    return (a[pos] + b[pos]) >> 1;
}

// The integer line from (x0, y0) to (x1, y1) stored into d[x0 .. min(n, x1)).
void render_line_ints(int n, int x0, int x1, int y0, int y1, int32_t* d) {
    LineWalk line(x0, x1, y0, y1);
    // Stops before x1, whose value the next segment writes as its own start.
    n = std::min(n, x1);
    if (x0 < n) d[x0] = y0;
    for (int x = x0 + 1; x < n; ++x) d[x] = line.next();
}

}  // namespace

// Null means either that no point reaches the mask or that memory ran out; nomem, which may itself
// be null, tells the two apart. Both input curves are in dB and are read up to x_range - 1. The
// result lives in the block's memory.
int32_t* floor1_fit(vorbis_block* vb, floor1_lookup* look, const float* logmdct,
                    const float* logmask, bool* nomem) noexcept {
    const floor1_info* info = look->info;
    const int n = look->x_range;
    const int posts = look->post_count;
    if (nomem) *nomem = false;

    // The neighbour arrays are indexed by sorted position but hold post numbers. They follow only
    // the posts added by splits, unlike the fixed neighbours in the lookup. memo[ln] holds the
    // upper post last judged together with ln.
    int fit_a[65], fit_b[65], lo_neighbour[65], hi_neighbour[65], memo[65];
    for (int i = 0; i < posts; ++i) {
        fit_a[i] = fit_b[i] = kUnset;
        lo_neighbour[i] = 0;
        hi_neighbour[i] = 1;
        memo[i] = -1;
    }
    floor1_fit_accumulator fits[64];
    int nonzero = 0;
    for (int i = 0; i < posts - 1; ++i)
        nonzero += accumulate_fit(logmask, logmdct, look->sorted_x[i], look->sorted_x[i + 1],
                                  fits + i, n, info);
    if (!nonzero) return nullptr;

    int y0 = kUnset, y1 = kUnset;
    // Starts from one line over the whole range. If the points do not determine it, both ends
    // become 0, which still counts as set.
    fit_line(fits, posts - 1, &y0, &y1, info);
    fit_a[0] = fit_b[0] = y0;
    fit_a[1] = fit_b[1] = y1;

    // Split segments that stray from the mask, one new post at a time.
    for (int i = 2; i < posts; ++i) {
        const int sortpos = look->post_to_sorted[i];
        const int ln = lo_neighbour[sortpos];
        const int hn = hi_neighbour[sortpos];
        // A split would have changed the neighbours, so meeting the same pair again means the
        // range was left whole. Post i keeps the kUnset it started with and will follow its
        // prediction.
        if (memo[ln] == hn) continue;  // that range was already judged
        memo[ln] = hn;
        const int lsortpos = look->post_to_sorted[ln];
        const int hsortpos = look->post_to_sorted[hn];
        const int lx = info->post_x[ln];
        const int hx = info->post_x[hn];
        const int ly = post_value(fit_a, fit_b, ln);
        const int hy = post_value(fit_a, fit_b, hn);
        if (ly < 0 || hy < 0 || !segment_rejected(lx, hx, ly, hy, logmask, logmdct, info)) {
            fit_a[i] = fit_b[i] = kUnset;
            continue;
        }
        int ly0 = kUnset, ly1 = kUnset, hy0 = kUnset, hy1 = kUnset;
        const bool low_ok = fit_line(fits + lsortpos, sortpos - lsortpos, &ly0, &ly1, info);
        const bool high_ok = fit_line(fits + sortpos, hsortpos - sortpos, &hy0, &hy1, info);
        // A side without a line of its own keeps the present level at its outer end and takes the
        // other side's level at the new post, so the two halves meet there.
        if (!low_ok) {
            ly0 = ly;
            ly1 = hy0;
        }
        if (!high_ok) {
            hy0 = ly1;
            hy1 = hy;
        }
        if (!low_ok && !high_ok) {
            fit_a[i] = fit_b[i] = kUnset;
            continue;
        }
        // Each half writes only the side of a post that faces it. Post 0 has nothing to its left
        // and post 1 nothing to its right, so both of their copies are set to keep the average in
        // post_value from mixing in an old level.
        fit_b[ln] = ly0;
        if (ln == 0) fit_a[ln] = ly0;
        fit_a[i] = ly1;
        fit_b[i] = hy0;
        fit_a[hn] = hy1;
        if (hn == 1) fit_b[hn] = hy1;
        if (ly1 >= 0 || hy0 >= 0) {
            // Positions between the old neighbours now have post i as their nearer bound. Each
            // loop stops where an earlier split has left a different neighbour.
            for (int j = sortpos - 1; j >= 0 && hi_neighbour[j] == hn; --j) hi_neighbour[j] = i;
            for (int j = sortpos + 1; j < posts && lo_neighbour[j] == ln; ++j) lo_neighbour[j] = i;
        }
    }

    auto* out = block_alloc<int32_t>(vb, static_cast<size_t>(posts));
    if (!out) {
        if (nomem) *nomem = true;
        return nullptr;
    }
    out[0] = post_value(fit_a, fit_b, 0);
    out[1] = post_value(fit_a, fit_b, 1);
    // Works in stream order, so the neighbours' final levels are ready for each prediction. A post
    // that was never placed, or that lands on its prediction, is stored as predicted and marked.
    for (int i = 2; i < posts; ++i) {
        const int ln = look->low_neighbour[i - 2];
        const int hn = look->high_neighbour[i - 2];
        const int predicted =
            floor1_predict(info->post_x[ln], info->post_x[hn], out[ln], out[hn], info->post_x[i]);
        const int v = post_value(fit_a, fit_b, i);
        out[i] = v >= 0 && v != predicted ? v : predicted | 0x8000;
    }
    return out;
}

int32_t* floor1_interpolate_fit(vorbis_block* vb, const floor1_lookup* look, const int32_t* a,
                                const int32_t* b, int del) noexcept {
    if (!a || !b) return nullptr;
    const int posts = look->post_count;
    auto* out = block_alloc<int32_t>(vb, static_cast<size_t>(posts));
    if (!out) return nullptr;
    // del is the share of b in 65536ths. With del 16384, levels 400 and 600 give 450; adding 32768
    // rounds to nearest, and 64-bit products keep the sums from overflowing.
    const int64_t wa = 65536 - int64_t{del};
    for (int i = 0; i < posts; ++i) {
        out[i] = static_cast<int32_t>(
            (wa * (a[i] & 0x7fff) + int64_t{del} * (b[i] & 0x7fff) + 32768) >> 16);
        // The mark survives only if both fits have it, since a post placed in either one shapes
        // the blended curve.
        if ((a[i] & 0x8000) && (b[i] & 0x8000)) out[i] |= 0x8000;
    }
    return out;
}

// Overwrites post with quantised values and new marks, so a fit can be encoded only once. Returns
// 1 when a floor was written and 0 when post is null, in which case the packet gets a single clear
// bit and ilogmask is zeroed.
int floor1_encode(oggpack* opb, vorbis_block* vb, floor1_lookup* look, int32_t* post,
                  int32_t* ilogmask) noexcept {
    const floor1_info* info = look->info;
    const int posts = look->post_count;
    const vorbis_codec_setup* ci = vb->dsp->info->codec_setup;
    const vorbis_book* books = ci->fullbooks;
    const int half = vb->pcmend / 2;

    if (!post) {
        oggpack_write(opb, 0, 1);
        std::fill(ilogmask, ilogmask + half, 0);
        return 0;
    }

    // Posts into the quantised range.
    for (int i = 0; i < posts; ++i) {
        int v = post[i] & 0x7fff;
        // Each divisor maps levels 0 to 1023 onto the y_range of its multiplier: 1023 / 12 = 85
        // fits the 86 values of multiplier 3, and 1023 >> 4 = 63 the 64 of multiplier 4.
        switch (info->multiplier) {
            case 1:
                v >>= 2;
                break;
            case 2:
                v >>= 3;
                break;
            case 3:
                v /= 12;
                break;
            default:
                v >>= 4;
                break;
        }
        post[i] = v | (post[i] & 0x8000);
    }

    // Residuals against the prediction from the neighbours.
    int32_t out[65];
    out[0] = post[0];
    out[1] = post[1];
    for (int i = 2; i < posts; ++i) {
        const int ln = look->low_neighbour[i - 2];
        const int hn = look->high_neighbour[i - 2];
        const int predicted =
            floor1_predict(info->post_x[ln], info->post_x[hn], post[ln], post[hn], info->post_x[i]);
        // Coarser steps can move a post onto its prediction even though floor1_fit had placed it,
        // so the comparison is made again with quantised neighbours, which is what the decoder
        // has.
        if ((post[i] & 0x8000) || predicted == post[i]) {
            post[i] = predicted | 0x8000;
            out[i] = 0;
            continue;
        }
        // Folds the signed offset into a value of 0 or more. With y_range 128 and a prediction of
        // 100, head is 28: offsets 27 and -28 become 54 and 55, and -29, possible only below,
        // becomes 56.
        const int head = std::min(predicted, look->y_range - predicted);
        const int d = post[i] - predicted;
        if (d < 0) {
            out[i] = d < -head ? head - d - 1 : -1 - 2 * d;
        } else {
            out[i] = d >= head ? d + head : 2 * d;
        }
        // The decoder clears the marks of both neighbours when it meets a nonzero residual; doing
        // the same here keeps the two curves alike.
        post[ln] &= 0x7fff;
        post[hn] &= 0x7fff;
    }

    oggpack_write(opb, 1, 1);
    ++look->frame_count;
    const int ybits = _ilog(static_cast<uint32_t>(look->y_range - 1));
    look->post_value_bits += 2 * ybits;
    oggpack_write(opb, static_cast<uint32_t>(out[0]), ybits);
    oggpack_write(opb, static_cast<uint32_t>(out[1]), ybits);

    for (int i = 0, j = 2; i < info->partitions; ++i) {
        const int cls = info->partition_class[i];
        const int cdim = info->class_dim[cls];
        const int csubbits = info->class_subclass_bits[cls];
        const int csub = 1 << csubbits;
        int subclass[8] = {};
        if (csubbits) {
            int limit[8];
            for (int k = 0; k < csub; ++k) {
                const int book = info->class_sub_books[cls][k];
                // A subclass without a book can only express 0, hence the limit of 1.
                limit[k] = book < 0 ? 1 : books[book].entries;
            }
            int word = 0;
            // Each residual takes the first subclass whose limit exceeds it, so the order of the
            // books matters. With 2 bits and limits 1, 8, 16, 64, residuals 0, 5, 20 take
            // subclasses 0, 1, 3, and word is 0 + (1 << 2) + (3 << 4) = 52.
            for (int k = 0, shift = 0; k < cdim; ++k, shift += csubbits) {
                for (int l = 0; l < csub; ++l) {
                    if (out[j + k] < limit[l]) {
                        subclass[k] = l;
                        break;
                    }
                }
                word |= subclass[k] << shift;
            }
            look->class_word_bits +=
                vorbis_book_encode(books + info->class_master_book[cls], word, opb);
        }
        for (int k = 0; k < cdim; ++k) {
            const int book = info->class_sub_books[cls][subclass[k]];
            if (book >= 0)
                look->post_value_bits += vorbis_book_encode(books + book, out[j + k], opb);
        }
        j += cdim;
    }

    // The integer floor curve the quantiser divides by.
    const int n = ci->blocksizes[vb->w] / 2;
    // Drawn from the quantised posts rather than the fitted levels, passing over marked ones as
    // floor1_inverse2 does. The entries are table indices, not linear gains.
    int hx = 0;
    int lx = 0;
    int ly = post[0] * info->multiplier;
    for (int k = 1; k < posts; ++k) {
        const int p = look->sorted_to_post[k];
        if (post[p] & 0x8000) continue;
        const int hy = post[p] * info->multiplier;
        hx = info->post_x[p];
        render_line_ints(n, lx, hx, ly, hy, ilogmask);
        lx = hx;
        ly = hy;
    }
    // Past the last post the level stays constant up to half the block.
    for (int j = hx; j < half; ++j) ilogmask[j] = ly;
    return 1;
}

}  // namespace sonavel
