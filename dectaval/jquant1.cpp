// One-pass colour quantizer: an evenly spaced product colormap, each component mapped on its own
// through a table that already holds its index contribution; no dither, 16x16 ordered dither or
// Floyd-Steinberg error diffusion.
#include <cstring>

#include "jinternal.h"

namespace {

constexpr int kMaxQComps = 4;
constexpr int kOrderedDitherSize = 16;
// The tile size is a power of two, so masking acts as a modulo: column 18 uses tile column 2.
constexpr int kDitherMask = kOrderedDitherSize - 1;
constexpr int kIndexExtension = 255;  // entries on each side of an extended colour index

using DitherMatrix = int[kOrderedDitherSize][kOrderedDitherSize];
using FsError = int16_t;

// Fill order of a 16x16 tile. Bits of cell (r, c) from the top: bit 0 of r^c, bit 0 of c, bit 1
// of r^c, bit 1 of c, ... bit 3 of c.
constexpr uint8_t base_dither_cell(int r, int c) {
    // Each round appends two bits, so the lowest bits of r and c end on top and neighbouring cells
    // get distant values. Cell (0, 1) has x = 1 and c = 1: the first round gives binary 11, and
    // three more shifts by two turn it into 192.
    const int x = r ^ c;
    int v = 0;
    for (int b = 0; b < 4; ++b) v = (v << 2) | (((x >> b) & 1) << 1) | ((c >> b) & 1);
    return static_cast<uint8_t>(v);
}

struct BaseDither {
    uint8_t m[kOrderedDitherSize][kOrderedDitherSize];
    constexpr BaseDither() : m{} {
        for (int r = 0; r < kOrderedDitherSize; ++r)
            for (int c = 0; c < kOrderedDitherSize; ++c) m[r][c] = base_dither_cell(r, c);
    }
};
constexpr BaseDither kBaseDither;
// Spot checks at compile time; a change to the bit order that moves these cells fails the build.
static_assert(kBaseDither.m[0][1] == 192 && kBaseDither.m[1][0] == 128 &&
              kBaseDither.m[15][15] == 85 && kBaseDither.m[0][15] == 255);

// Components of RGB output receive extra levels in the order green, red, blue.
constexpr int kRgbOrder[3] = {1, 0, 2};

// State for one image, allocated from the image pool. pub must stay the first member:
// cinfo->cquantize points at it, and quant_of casts that pointer back to the whole struct.
struct OnePassQuantizer {
    jpeg_color_quantizer pub;
    jpeg_sample_array saved_colormap;
    int saved_color_count;
    // In the extended form the row pointers are moved forward by 255, so they no longer mark the
    // start of their allocation.
    jpeg_sample_array color_index;  // per component, indexed by sample (extended: -255..510)
    boolean index_extended;
    int component_levels[kMaxQComps];
    // Tile row for the next output row. It carries over between color_quantize calls, so the
    // pattern does not restart with each batch of rows.
    int dither_row;
    // Null until ordered dither is first used. Components with equal level counts share one
    // matrix, so these pointers may coincide.
    int (*dither_tables[kMaxQComps])[kOrderedDitherSize];
    FsError* fs_errors[kMaxQComps];  // output_width + 2 entries each
    // Direction of the next row: FALSE runs left to right, TRUE right to left.
    boolean fs_odd_row;
};

OnePassQuantizer* quant_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<OnePassQuantizer*>(cinfo->cquantize);
}

// The output value of level v of a component with maxj + 1 levels; 0 and 255 are always there.
int output_value(int v, int maxj) {
    // Adding maxj / 2 rounds to the nearest value. Six levels give maxj = 5 and the values 0, 51,
    // 102, 153, 204, 255.
    return (v * 255 + maxj / 2) / maxj;
}
// The largest input value that maps to level v.
int largest_input_value(int v, int maxj) {
    // The midpoint between the outputs of v and v + 1, rounded. With maxj = 5, level 0 ends at
    // (255 + 5) / 10 = 26 and level 1 at (765 + 5) / 10 = 77. For v = maxj the result is at least
    // 255, so a search over samples stops at the top level at the latest.
    return ((2 * v + 1) * 255 + maxj) / (2 * maxj);
}

// Level counts whose product is at most desired_colors; returns that product.
int select_ncolors(j_decompress_ptr cinfo, int levels[]) {
    const int nc = cinfo->out_color_components;
    const int max_colors = cinfo->desired_colors;
    // The largest base whose nc-th power fits.
    int base = 1;
    // For 256 colours and three components base ends at 6, since 6^3 = 216 fits and 7^3 = 343 does
    // not.
    for (;;) {
        const int next = base + 1;
        int64_t pow = 1;
        for (int i = 0; i < nc; ++i) pow *= next;
        if (pow > max_colors) break;
        base = next;
    }
    // With a single level maxj would be 0, and the level formulas would divide by zero.
    if (base < 2) jerr(cinfo, JERR_QUANT_FEW_COLORS, 1 << nc);

    int total = 1;
    for (int i = 0; i < nc; ++i) {
        levels[i] = base;
        total *= base;
    }
    bool changed;
    // Hands out the remaining room one level at a time and ends a round at the first component
    // that no longer fits. From 6 x 6 x 6 = 216 with a limit of 256, green grows to 7 (total 252),
    // red would make 294, and in the next round green would make 288. The levels stay at 6, 7, 6.
    do {
        changed = false;
        for (int i = 0; i < nc; ++i) {
            const int j = cinfo->out_color_space == JCS_RGB ? kRgbOrder[i] : i;
            // Dividing first loses nothing: total is the product of all levels, hence a multiple
            // of levels[j].
            const int64_t grown = int64_t{total} / levels[j] * (levels[j] + 1);
            if (grown > max_colors) break;
            levels[j]++;
            total = static_cast<int>(grown);
            changed = true;
        }
    } while (changed);
    return total;
}

void create_colormap(j_decompress_ptr cinfo) {
    OnePassQuantizer* q = quant_of(cinfo);
    const int nc = cinfo->out_color_components;
    const int total = select_ncolors(cinfo, q->component_levels);
    if (nc == 3) {
        jtrace(cinfo, 1, JTRC_QUANT_3_NCOLORS, total, q->component_levels[0],
               q->component_levels[1], q->component_levels[2]);
    } else {
        jtrace(cinfo, 1, JTRC_QUANT_NCOLORS, total);
    }

    jpeg_sample_array map = cinfo->mem->alloc_sarray(
        as_common(cinfo), JPOOL_IMAGE, static_cast<uint32_t>(total), static_cast<uint32_t>(nc));
    // The last component varies fastest.
    int distance = total;
    // distance is the run in which component i passes through all its levels, block the run of one
    // level. Levels 6, 7, 6 give blocks of 42, 6 and 1, so levels (a, b, c) sit at index 42a + 6b
    // + c.
    for (int i = 0; i < nc; ++i) {
        const int n = q->component_levels[i];
        const int block = distance / n;
        for (int v = 0; v < n; ++v) {
            const auto value = static_cast<jpeg_sample>(output_value(v, n - 1));
            for (int ptr = v * block; ptr < total; ptr += distance)
                for (int k = 0; k < block; ++k) map[i][ptr + k] = value;
        }
        distance = block;
    }
    q->saved_colormap = map;
    q->saved_color_count = total;
}

// Needs component_levels and saved_color_count, so create_colormap must run first. It can run a
// second time for an image: if ordered dither is chosen later, start_pass_1_quant calls it again
// for padded rows, which replace the plain ones.
void create_colorindex(j_decompress_ptr cinfo) {
    OnePassQuantizer* q = quant_of(cinfo);
    const int nc = cinfo->out_color_components;
    // Ordered dither shifts the sample before the lookup; room on both sides of the table replaces
    // a clamp per pixel.
    const int pad = cinfo->dither_mode == JDITHER_ORDERED ? kIndexExtension * 2 : 0;
    q->index_extended = pad != 0;
    q->color_index = cinfo->mem->alloc_sarray(
        as_common(cinfo), JPOOL_IMAGE, static_cast<uint32_t>(256 + pad), static_cast<uint32_t>(nc));
    int block = q->saved_color_count;
    for (int i = 0; i < nc; ++i) {
        const int n = q->component_levels[i];
        // These must be the same block sizes as in create_colormap, or the summed entries would
        // not be colormap indexes.
        block /= n;
        if (pad) q->color_index[i] += kIndexExtension;
        jpeg_sample* index = q->color_index[i];
        // v only rises as x does: with 6 levels it is 0 up to x = 26 and 1 from 27 to 77.
        int v = 0;
        int limit = largest_input_value(0, n - 1);
        for (int x = 0; x < 256; ++x) {
            while (x > limit) limit = largest_input_value(++v, n - 1);
            index[x] = static_cast<jpeg_sample>(v * block);
        }
        if (pad) {
            // A sample pushed below 0 or above 255 by the dither maps like 0 or 255.
            for (int j = 1; j <= kIndexExtension; ++j) {
                index[-j] = index[0];
                index[255 + j] = index[255];
            }
        }
    }
}

// A dither matrix scaled for ncolors levels, values in -127..127 for two levels.
int (*make_odither_array(j_decompress_ptr cinfo, int ncolors))[kOrderedDitherSize] {
    auto* m = jalloc_small<DitherMatrix>(cinfo, JPOOL_IMAGE);
    // Offsets reach about half an output step either way. Six levels have a step of 51 and den =
    // 2560, so cell 0 gives 65025 / 2560 = 25 and cell 255 gives -25. ncolors must be at least 2,
    // or den is 0.
    const int64_t den = 2 * 256 * int64_t{ncolors - 1};
    for (int r = 0; r < kOrderedDitherSize; ++r)
        for (int c = 0; c < kOrderedDitherSize; ++c) {
            const int64_t num = (255 - 2 * int64_t{kBaseDither.m[r][c]}) * 255;
            (*m)[r][c] = static_cast<int>(num / den);  // truncates toward zero
        }
    return *m;
}

void create_odither_tables(j_decompress_ptr cinfo) {
    OnePassQuantizer* q = quant_of(cinfo);
    for (int i = 0; i < cinfo->out_color_components; ++i) {
        const int n = q->component_levels[i];
        int(*table)[kOrderedDitherSize] = nullptr;
        // A matrix depends on the level count alone: with levels 6, 7, 6 the third component takes
        // the first one's.
        for (int j = 0; j < i; ++j) {
            if (q->component_levels[j] == n) {
                table = q->dither_tables[j];
                break;
            }
        }
        q->dither_tables[i] = table ? table : make_odither_array(cinfo, n);
    }
}

void color_quantize(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                    jpeg_sample_array output_buf, int num_rows) {
    const jpeg_sample_array index = quant_of(cinfo)->color_index;
    const int nc = cinfo->out_color_components;
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        const jpeg_sample* in = input_buf[row];
        jpeg_sample* out = output_buf[row];
        for (uint32_t col = 0; col < width; ++col) {
            int pixcode = 0;
            for (int ci = 0; ci < nc; ++ci) pixcode += index[ci][*in++];
            out[col] = static_cast<jpeg_sample>(pixcode);
        }
    }
}

// Gives the same result as color_quantize for three components, with the component loop unrolled;
// a change to the mapping belongs in both.
void color_quantize3(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                     jpeg_sample_array output_buf, int num_rows) {
    const jpeg_sample_array index = quant_of(cinfo)->color_index;
    const jpeg_sample* i0 = index[0];
    const jpeg_sample* i1 = index[1];
    const jpeg_sample* i2 = index[2];
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        const jpeg_sample* in = input_buf[row];
        jpeg_sample* out = output_buf[row];
        for (uint32_t col = 0; col < width; ++col, in += 3)
            out[col] = static_cast<jpeg_sample>(i0[in[0]] + i1[in[1]] + i2[in[2]]);
    }
}

void quantize_ord_dither(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                         jpeg_sample_array output_buf, int num_rows) {
    OnePassQuantizer* q = quant_of(cinfo);
    const int nc = cinfo->out_color_components;
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        jpeg_sample* out = output_buf[row];
        // Each component adds its share to the row in a pass of its own, so the row has to start
        // at zero.
        std::memset(out, 0, width);
        const int r = q->dither_row;
        for (int ci = 0; ci < nc; ++ci) {
            const jpeg_sample* in = input_buf[row] + ci;
            const jpeg_sample* index = q->color_index[ci];
            const int* dither = q->dither_tables[ci][r];
            for (uint32_t col = 0; col < width; ++col, in += nc)
                out[col] =
                    static_cast<jpeg_sample>(out[col] + index[*in + dither[col & kDitherMask]]);
        }
        q->dither_row = (r + 1) & kDitherMask;
    }
}

// Three-component form of quantize_ord_dither. It sums the shares in one go, so the row needs no
// clearing. The extended index is required here too, since a sample plus its offset can leave
// 0..255.
void quantize3_ord_dither(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                          jpeg_sample_array output_buf, int num_rows) {
    OnePassQuantizer* q = quant_of(cinfo);
    const jpeg_sample* i0 = q->color_index[0];
    const jpeg_sample* i1 = q->color_index[1];
    const jpeg_sample* i2 = q->color_index[2];
    const uint32_t width = cinfo->output_width;
    for (int row = 0; row < num_rows; ++row) {
        const int r = q->dither_row;
        const int* d0 = q->dither_tables[0][r];
        const int* d1 = q->dither_tables[1][r];
        const int* d2 = q->dither_tables[2][r];
        const jpeg_sample* in = input_buf[row];
        jpeg_sample* out = output_buf[row];
        for (uint32_t col = 0; col < width; ++col, in += 3) {
            const uint32_t k = col & kDitherMask;
            out[col] =
                static_cast<jpeg_sample>(i0[in[0] + d0[k]] + i1[in[1] + d1[k]] + i2[in[2] + d2[k]]);
        }
        q->dither_row = (r + 1) & kDitherMask;
    }
}

// Handles one component at a time and reverses direction on each row. A single error array per
// component serves two rows: entries ahead of the scan still hold errors from the row above,
// entries behind it hold sums for the row below.
void quantize_fs_dither(j_decompress_ptr cinfo, jpeg_sample_array input_buf,
                        jpeg_sample_array output_buf, int num_rows) {
    OnePassQuantizer* q = quant_of(cinfo);
    const int nc = cinfo->out_color_components;
    const uint32_t width = cinfo->output_width;
    const jpeg_sample* limit = cinfo->sample_range_limit;
    for (int row = 0; row < num_rows; ++row) {
        jpeg_sample* out_row = output_buf[row];
        std::memset(out_row, 0, width);
        for (int ci = 0; ci < nc; ++ci) {
            const jpeg_sample* in = input_buf[row] + ci;
            jpeg_sample* out = out_row;
            // Entries 1..width belong to the columns; 0 and width + 1 are dummies.
            FsError* err;
            ptrdiff_t dir;
            // err starts on a dummy entry, one step behind the column being handled, so that
            // err[dir] is that column's incoming error.
            if (q->fs_odd_row) {
                in += ptrdiff_t(width - 1) * nc;
                out += width - 1;
                dir = -1;
                err = q->fs_errors[ci] + width + 1;
            } else {
                dir = 1;
                err = q->fs_errors[ci];
            }
            const ptrdiff_t dirnc = dir * nc;
            const jpeg_sample* index = q->color_index[ci];
            const jpeg_sample* map = q->saved_colormap[ci];
            int cur = 0, belowerr = 0, bpreverr = 0;
            for (uint32_t col = width; col > 0; --col) {
                // Errors are stored times 16; adding 8 rounds the shift. cur brings the share of
                // the pixel just done, err[dir] the shares from the row above.
                cur = (cur + err[dir] + 8) >> 4;
                cur = limit[*in + cur];
                const int code = index[cur];
                *out = static_cast<jpeg_sample>(*out + code);
                // code is this level times the component's block, which is also the map position
                // of that level with the later components at level 0, so map[code] is the level's
                // output value.
                cur -= map[code];
                // An error of 16 leaves 48 behind, 80 below, 16 below ahead and 112 for the next
                // pixel, together 16 * 16. The old err[0] is already used up, so it can be
                // overwritten.
                err[0] = static_cast<FsError>(bpreverr + cur * 3);
                bpreverr = belowerr + cur * 5;
                belowerr = cur;
                cur *= 7;
                in += dirnc;
                out += dir;
                err += dir;
            }
            // The sum for the last column is still pending when the loop ends.
            err[0] = static_cast<FsError>(bpreverr);
        }
        // Turned after the last component, so that all components of a row run the same way.
        q->fs_odd_row = !q->fs_odd_row;
    }
}

void alloc_fs_workspace(j_decompress_ptr cinfo) {
    OnePassQuantizer* q = quant_of(cinfo);
    for (int i = 0; i < cinfo->out_color_components; ++i)
        q->fs_errors[i] =
            jalloc_large<FsError>(cinfo, JPOOL_IMAGE, size_t{cinfo->output_width} + 2);
}

// Publishes the colormap and picks the row routine. The dither mode may have changed since
// jinit_1pass_quantizer, so tables or workspace the mode lacks are built here; the flag and null
// tests keep them from being built twice.
void start_pass_1_quant(j_decompress_ptr cinfo, boolean /*is_pre_scan*/) {
    OnePassQuantizer* q = quant_of(cinfo);
    cinfo->colormap = q->saved_colormap;
    cinfo->actual_colors = q->saved_color_count;
    const bool three = cinfo->out_color_components == 3;
    switch (cinfo->dither_mode) {
        case JDITHER_NONE:
            q->pub.color_quantize = three ? color_quantize3 : color_quantize;
            break;
        case JDITHER_ORDERED:
            q->pub.color_quantize = three ? quantize3_ord_dither : quantize_ord_dither;
            q->dither_row = 0;
            if (!q->index_extended) create_colorindex(cinfo);
            if (!q->dither_tables[0]) create_odither_tables(cinfo);
            break;
        case JDITHER_FS:
            q->pub.color_quantize = quantize_fs_dither;
            q->fs_odd_row = FALSE;
            if (!q->fs_errors[0]) alloc_fs_workspace(cinfo);
            // Errors left from an earlier pass must not reach the first row of this one.
            for (int i = 0; i < cinfo->out_color_components; ++i)
                std::memset(q->fs_errors[i], 0,
                            (size_t{cinfo->output_width} + 2) * sizeof(FsError));
            break;
        default:
            jerr(cinfo, JERR_NOT_COMPILED);
    }
}

void finish_pass_1_quant(j_decompress_ptr) {}

// The index tables fit only the evenly spaced map built here, so switching to another colormap is
// reported as an error.
void new_color_map_1_quant(j_decompress_ptr cinfo) {
    jerr(cinfo, JERR_MODE_CHANGE);
}

}  // namespace

void jinit_1pass_quantizer(j_decompress_ptr cinfo) noexcept {
    auto* q = jalloc_small<OnePassQuantizer>(cinfo, JPOOL_IMAGE);
    // start_pass_1_quant relies on these zeros: a null table or workspace means not built yet.
    std::memset(q, 0, sizeof *q);
    cinfo->cquantize = &q->pub;
    q->pub.start_pass = start_pass_1_quant;
    q->pub.finish_pass = finish_pass_1_quant;
    q->pub.new_color_map = new_color_map_1_quant;

    // Both checks come before any table is built: the per-component arrays have four entries, and
    // an index above 255 would not fit an output sample.
    if (cinfo->out_color_components > kMaxQComps) jerr(cinfo, JERR_QUANT_COMPONENTS, kMaxQComps);
    if (cinfo->desired_colors > 256) jerr(cinfo, JERR_QUANT_MANY_COLORS, 256);

    create_colormap(cinfo);
    create_colorindex(cinfo);
    if (cinfo->dither_mode == JDITHER_FS) alloc_fs_workspace(cinfo);
}

// Returns the static table itself, so the pointer stays valid for the whole run.
const uint8_t (*jpeg_base_dither_matrix() noexcept)[16] {
    return kBaseDither.m;
}
