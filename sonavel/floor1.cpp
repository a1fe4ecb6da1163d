// Floor type 1: the piecewise-linear spectral envelope. Configuration, lookup, post decoding
// and rendering of the curve onto the spectrum.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "backends.h"
#include "dsp/spectrum.h"

namespace sonavel {

namespace {

// Handles a floor made of posts joined by straight lines. floor1_unpack checks a configuration,
// floor1_look derives from it the sorted order and the neighbours that predict each post,
// floor1_inverse1 turns a packet's residuals into post values, and floor1_inverse2 draws lines
// through them and multiplies the curve into out. Posts stay in stream order, with posts 0 and 1
// at the two ends of the range, so the neighbours of a later post are known before it. A value
// uses the low 15 bits; 0x8000 marks a post left at its prediction, which drawing skips.
int icomp(const void* a, const void* b) {
    const int32_t x = **static_cast<const int32_t* const*>(a);
    const int32_t y = **static_cast<const int32_t* const*>(b);
    return (x > y) - (x < y);
}

// Sorts pointers to post_x[0 .. count) ascending.
void sort_posts(const int32_t* post_x, int count, const int32_t** sorted) {
    for (int i = 0; i < count; ++i) sorted[i] = post_x + i;
    // Sorting pointers rather than values keeps each post's identity: floor1_look subtracts post_x
    // from a sorted pointer to get the post's index.
    std::qsort(sorted, static_cast<size_t>(count), sizeof(*sorted), icomp);
}

}  // namespace

void floor1_free_info(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(floor1_info));
    std::free(i);
}

void floor1_free_look(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(floor1_lookup));
    std::free(i);
}

// Field order, widths and offsets mirror floor1_unpack, so the two must change together.
void floor1_pack(void* i, oggpack* opb) noexcept {
    const auto* info = static_cast<const floor1_info*>(i);
    int maxclass = -1;
    oggpack_write(opb, static_cast<uint32_t>(info->partitions), 5);
    for (int j = 0; j < info->partitions; ++j) {
        oggpack_write(opb, static_cast<uint32_t>(info->partition_class[j]), 4);
        maxclass = std::max(maxclass, info->partition_class[j]);
    }
    // Every class up to the highest one used is written, including unused ones between, because
    // the reader finds the class count the same way.
    for (int j = 0; j < maxclass + 1; ++j) {
        oggpack_write(opb, static_cast<uint32_t>(info->class_dim[j] - 1), 3);
        oggpack_write(opb, static_cast<uint32_t>(info->class_subclass_bits[j]), 2);
        if (info->class_subclass_bits[j])
            oggpack_write(opb, static_cast<uint32_t>(info->class_master_book[j]), 8);
        // The offset of 1 lets 0 stand for a subclass without a book, held as -1.
        for (int k = 0; k < (1 << info->class_subclass_bits[j]); ++k)
            oggpack_write(opb, static_cast<uint32_t>(info->class_sub_books[j][k] + 1), 8);
    }
    oggpack_write(opb, static_cast<uint32_t>(info->multiplier - 1), 2);
    // post_x[1] is a power of two after unpacking, and this recovers its exponent: 128 gives
    // _ilog(127) = 7. The end posts are not written, as the exponent alone fixes them.
    const int rangebits =
        info->post_x[1] > 1 ? _ilog(static_cast<uint32_t>(info->post_x[1] - 1)) : 0;
    oggpack_write(opb, static_cast<uint32_t>(rangebits), 4);
    for (int j = 0, k = 0, count = 0; j < info->partitions; ++j) {
        count += info->class_dim[info->partition_class[j]];
        for (; k < count; ++k)
            oggpack_write(opb, static_cast<uint32_t>(info->post_x[k + 2]), rangebits);
    }
}

void* floor1_unpack(vorbis_info* vi, oggpack* opb) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci) return nullptr;
    auto* info = static_cast<floor1_info*>(std::calloc(1, sizeof(floor1_info)));
    if (!info) return nullptr;
    auto fail = [info]() -> void* {
        floor1_free_info(info);
        return nullptr;
    };

    int maxclass = -1;
    info->partitions = oggpack_read(opb, 5);
    for (int j = 0; j < info->partitions; ++j) {
        info->partition_class[j] = oggpack_read(opb, 4);
        if (info->partition_class[j] < 0) return fail();
        maxclass = std::max(maxclass, info->partition_class[j]);
    }
    for (int j = 0; j < maxclass + 1; ++j) {
        info->class_dim[j] = oggpack_read(opb, 3) + 1;
        info->class_subclass_bits[j] = oggpack_read(opb, 2);
        if (info->class_subclass_bits[j] < 0) return fail();
        if (info->class_subclass_bits[j]) info->class_master_book[j] = oggpack_read(opb, 8);
        // A class without subclass bits reads no master book and keeps the zero from calloc, so
        // the same range test serves both cases.
        if (info->class_master_book[j] < 0 || info->class_master_book[j] >= ci->books)
            return fail();
        for (int k = 0; k < (1 << info->class_subclass_bits[j]); ++k) {
            info->class_sub_books[j][k] = oggpack_read(opb, 8) - 1;
            if (info->class_sub_books[j][k] < -1 || info->class_sub_books[j][k] >= ci->books)
                return fail();
        }
    }

    info->multiplier = oggpack_read(opb, 2) + 1;
    const int rangebits = oggpack_read(opb, 4);
    if (rangebits < 0) return fail();
    int count = 0;
    for (int j = 0, k = 0; j < info->partitions; ++j) {
        count += info->class_dim[info->partition_class[j]];
        // The 63 posts and the two ends fill the 65 entries of sorted. The test comes before this
        // partition's posts are stored.
        if (count > 63) return fail();
        for (; k < count; ++k) {
            const int32_t t = info->post_x[k + 2] = oggpack_read(opb, rangebits);
            if (t < 0 || t >= (1 << rangebits)) return fail();
        }
    }
    info->post_x[0] = 0;
    info->post_x[1] = 1 << rangebits;

    // Two posts at the same X would make a segment of length 0.
    const int32_t* sorted[65];
    sort_posts(info->post_x, count + 2, sorted);
    // Sorting puts equal X values side by side, so comparing neighbours finds them all. The ends
    // take part, so a post at X 0 is refused too.
    for (int j = 1; j < count + 2; ++j) {
        if (*sorted[j - 1] == *sorted[j]) return fail();
    }
    return info;
}

void* floor1_look(vorbis_dsp*, void* in) noexcept {
    auto* info = static_cast<floor1_info*>(in);
    auto* look = static_cast<floor1_lookup*>(std::calloc(1, sizeof(floor1_lookup)));
    if (!look) return nullptr;
    look->info = info;
    look->x_range = info->post_x[1];
    int n = 0;
    for (int i = 0; i < info->partitions; ++i) n += info->class_dim[info->partition_class[i]];
    n += 2;
    look->post_count = n;

    const int32_t* sorted[65];
    sort_posts(info->post_x, n, sorted);
    // The two tables are inverses of each other. For post_x 0, 128, 32, 64, sorted_to_post is 0,
    // 2, 3, 1 and post_to_sorted is 0, 3, 1, 2.
    for (int i = 0; i < n; ++i)
        look->sorted_to_post[i] = static_cast<int32_t>(sorted[i] - info->post_x);
    for (int i = 0; i < n; ++i) look->post_to_sorted[look->sorted_to_post[i]] = i;
    for (int i = 0; i < n; ++i) look->sorted_x[i] = info->post_x[look->sorted_to_post[i]];

    // Range times multiplier comes to about 256 in each case (86 * 3 = 258), so every setting
    // spans nearly the same levels at a different resolution.
    static constexpr int32_t kRange[4] = {256, 128, 86, 64};
    look->y_range = kRange[std::clamp(info->multiplier - 1, 0, 3)];

    // Finds the nearest posts below and above in X among those earlier in stream order, as only
    // these are decoded when the post is predicted. With post_x 0, 128, 32, 64, post 2 gets
    // neighbours 0 and 1, and post 3 gets 2 and 1.
    for (int i = 0; i < n - 2; ++i) {
        int lo = 0, hi = 1;
        int lx = 0, hx = look->x_range;
        const int currentx = info->post_x[i + 2];
        for (int j = 0; j < i + 2; ++j) {
            const int x = info->post_x[j];
            if (x > lx && x < currentx) {
                lo = j;
                lx = x;
            }
            if (x < hx && x > currentx) {
                hi = j;
                hx = x;
            }
        }
        look->low_neighbour[i] = lo;
        look->high_neighbour[i] = hi;
    }
    return look;
}

void* floor1_inverse1(vorbis_block* vb, void* in) noexcept {
    auto* look = static_cast<floor1_lookup*>(in);
    const floor1_info* info = look->info;
    const vorbis_codec_setup* ci = vb->dsp->info->codec_setup;
    const vorbis_book* books = ci->fullbooks;

    // A clear flag means no floor for this block; a packet that has already ended gives -1 and
    // takes the same way out.
    if (oggpack_read(&vb->opb, 1) != 1) return nullptr;
    auto* fit_value = block_alloc<int32_t>(vb, static_cast<size_t>(look->post_count));
    if (!fit_value) return nullptr;

    const int ybits = _ilog(static_cast<uint32_t>(look->y_range - 1));
    fit_value[0] = oggpack_read(&vb->opb, ybits);
    fit_value[1] = oggpack_read(&vb->opb, ybits);
    if (fit_value[0] < 0 || fit_value[1] < 0) return nullptr;

    for (int i = 0, j = 2; i < info->partitions; ++i) {
        const int cls = info->partition_class[i];
        const int cdim = info->class_dim[cls];
        const int csubbits = info->class_subclass_bits[cls];
        const int csub = (1 << csubbits) - 1;
        int cval = 0;
        // One codeword picks the subclass book for every post of the partition, lowest bits first:
        // with 2 subclass bits, 6 selects book 2 and then book 1. Without subclass bits cval stays
        // 0 and book 0 serves them all.
        if (csubbits) {
            cval = vorbis_book_decode(books + info->class_master_book[cls], &vb->opb);
            if (cval == -1) return nullptr;
        }
        for (int k = 0; k < cdim; ++k) {
            const int book = info->class_sub_books[cls][cval & csub];
            cval >>= csubbits;
            if (book >= 0) {
                fit_value[j + k] = vorbis_book_decode(books + book, &vb->opb);
                if (fit_value[j + k] == -1) return nullptr;
            } else {
                fit_value[j + k] = 0;
            }
        }
        j += cdim;
    }

    // Unwrap the posts: each value is an offset from the prediction of its neighbours.
    for (int i = 2; i < look->post_count; ++i) {
        const int lo = look->low_neighbour[i - 2];
        const int hi = look->high_neighbour[i - 2];
        const int predicted = floor1_predict(info->post_x[lo], info->post_x[hi], fit_value[lo],
                                             fit_value[hi], info->post_x[i]);
        // Residuals alternate in sign while both sides of the prediction have room: 1 is -1, 2 is
        // +1, 3 is -2. From room on, only the wider side is left and values run straight on. With
        // y_range 128 and a prediction of 20, room is 40: 38 gives +19 and 39 gives -20, then 40
        // gives +20. floor1_encode does the reverse.
        const int hiroom = look->y_range - predicted;
        const int loroom = predicted;
        const int room = (hiroom < loroom ? hiroom : loroom) << 1;
        int val = fit_value[i];
        if (val) {
            if (val >= room) {
                val = hiroom > loroom ? val - loroom : hiroom - val - 1;
            } else {
                val = (val & 1) ? -((val + 1) >> 1) : val >> 1;
            }
            fit_value[i] = (val + predicted) & 0x7fff;
            // A post off its prediction bends the curve at both neighbours, so they must be drawn
            // even if they were marked as predicted.
            fit_value[lo] &= 0x7fff;
            fit_value[hi] &= 0x7fff;
        } else {
            fit_value[i] = predicted | 0x8000;
        }
    }
    return fit_value;
}

void render_line_levels(const SpectrumDsp* dsp, int n, int x0, int x1, int y0, int y1,
                        float* curve) noexcept {
    // Only the drawn length is cut at n; the slope still comes from the full x1 - x0, so a line
    // that passes the end of the block keeps its course.
    const int end = std::min(n, x1);
    if (x0 < end)
        dsp->line_levels(curve + x0, end - x0, x1 - x0, y1 - y0, y0, FLOOR1_fromdB_LOOKUP.data());
}

int floor1_inverse2(vorbis_block* vb, void* in, void* memo, float* out) noexcept {
    auto* look = static_cast<floor1_lookup*>(in);
    const floor1_info* info = look->info;
    const vorbis_codec_setup* ci = vb->dsp->info->codec_setup;
    const int n = ci->blocksizes[vb->w] / 2;

    if (!memo) {
        std::fill(out, out + n, 0.f);
        return 0;
    }
    const auto* fit_value = static_cast<const int32_t*>(memo);
    // The curve's levels over every line from 0 to n, then one multiply pass.
    alignas(32) float curve[kMaxBlockSize / 2];
    const SpectrumDsp* dsp = vb->dsp->backend->spectrum_dsp;
    int hx = 0;
    int lx = 0;
    // The clamp keeps the table index at 255 or below: with multiplier 3 an end post read from 7
    // bits can be 127, and 381 becomes 255.
    int ly = std::clamp(fit_value[0] * info->multiplier, 0, 255);
    // Goes by rising X, so each drawn post starts where the last one ended. Marked posts are
    // passed over, and one line spans them.
    for (int j = 1; j < look->post_count; ++j) {
        const int current = look->sorted_to_post[j];
        const int hy = fit_value[current] & 0x7fff;
        if (hy == fit_value[current]) {
            const int y = std::clamp(hy * info->multiplier, 0, 255);
            hx = info->post_x[current];
            render_line_levels(dsp, n, lx, hx, ly, y, curve);
            lx = hx;
            ly = y;
        }
    }
    // Holds the last level when the block is longer than the post range. curve starts
    // uninitialised, so the lines and this tail together must cover all n entries before the
    // multiply.
    for (int j = hx; j < n; ++j) curve[j] = FLOOR1_fromdB_LOOKUP[ly];
    dsp->multiply(out, curve, n);
    return 1;
}

const floor_exportbundle floor1_exportbundle = {
    floor1_pack,      floor1_unpack,   floor1_look,     floor1_free_info,
    floor1_free_look, floor1_inverse1, floor1_inverse2,
};

}  // namespace sonavel
