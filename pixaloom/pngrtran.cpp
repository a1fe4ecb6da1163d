// Read transformations: the requests, the set-up that settles gamma, background and palette
// work before the first row, the output format report, and the per-row steps in their fixed
// order.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dsp/rowops.h"
#include "pngpriv.h"

namespace {

// Turns an application's requests into changes on decoded rows. The png_set_ functions mostly
// record bits in png->transforms and values beside them. png_init_read_transformations then
// resolves conflicts, brings the background to the needed depth and gamma, builds the tables and
// does palette work once, clearing bits it has satisfied. png_read_transform_info replays the
// remaining bits on an info struct to predict the row format, and png_do_read_transformations
// applies them to a row in place. Those two must agree on the order of steps, and row helpers that
// change the layout update png_row_info for the next one.
png_fixed_point translate_gamma_flags(png_fixed_point gamma, bool display) {
    // The code and the literal are two spellings of one request. display picks the screen-side or
    // the file-side constant. Other values pass through unchanged; png_set_alpha_mode_fixed tests
    // the range after this call.
    if (gamma == gamma_code_srgb || gamma == -100000) {
        return display ? gamma_srgb_display : gamma_srgb_file;
    }
    if (gamma == gamma_code_mac || gamma == -50000) {
        return display ? gamma_mac_display : gamma_mac_file;
    }
    return gamma;
}

png_fixed_point convert_gamma_value(png_struct* png, double value) {
    // Values between 0 and 128 are taken as plain gammas and scaled, so 2.2 becomes 2.2 times
    // fp_1, while 45455 counts as already scaled. Negative codes are left as they are for
    // translate_gamma_flags to recognise.
    if (value > 0 && value < 128) value *= fp_1;
    value = std::floor(value + 0.5);
    // Written as a negated range test so that a NaN, for which both comparisons are false, is
    // rejected here and does not reach the integer conversion.
    if (!(value <= 2147483647.0 && value >= -2147483647.0)) png_fixed_error(png, "gamma value");
    return png_fixed_point(value);
}

// 8-bit composition: (t + (t >> 8)) >> 8 with t = fg a + bg (255 - a) + 128.
inline uint8_t composite(unsigned fg, unsigned alpha, unsigned bg) {
    // Divides by 255 with rounding, without a division: fg 200, alpha 128 and bg 100 give t =
    // 25600 + 12700 + 128 = 38428, then (38428 + 150) >> 8 = 150, where the exact quotient is
    // about 150.2. Alpha 255 returns fg exactly and alpha 0 returns bg.
    const unsigned t = fg * alpha + bg * (255 - alpha) + 128;
    return uint8_t((t + (t >> 8)) >> 8);
}

// 16-bit composition: t + (t >> 16) passes 32 bits when fg and bg are both near 65535, so the
// sum is taken in 64 bits.
inline uint16_t composite16(uint32_t fg, uint32_t alpha, uint32_t bg) {
    const uint64_t t = uint64_t(fg) * alpha + uint64_t(bg) * (65535 - alpha) + 32768;
    return uint16_t((t + (t >> 16)) >> 16);
}

// PNG keeps 16-bit samples high byte first, so they are put together by hand whatever the byte
// order of the host. put16 is the inverse.
inline unsigned get16(const uint8_t* p) {
    return (unsigned(p[0]) << 8) | p[1];
}
inline void put16(uint8_t* p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline unsigned lookup16(uint16_t* const* table, int shift, unsigned v) {
    // The low byte, reduced by shift, picks the sub-table and the high byte picks the entry in it.
    // With shift 3, 0x1234 reads table[6][18], because 0x34 is 52 and 52 >> 3 is 6. A larger shift
    // needs fewer sub-tables but ignores more low bits.
    return table[(v & 0xff) >> shift][v >> 8];
}

// Must follow a change of channels or bit_depth, since later steps such as png_do_unshift loop
// over rowbytes. The largest PNG pixel, four channels of 16 bits, gives a depth of 64, which fits
// the byte.
void recompute(png_row_info* ri) {
    ri->pixel_depth = uint8_t(ri->channels * ri->bit_depth);
    ri->rowbytes = png_rowbytes(ri->pixel_depth, ri->width);
}

// Black entries used when there is no palette. There are 256 of them, so an index taken from an
// 8-bit row stays inside the array.
const png_color kZeroPalette[256] = {};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Requests

extern "C" {

// Each switch changes just the bits under its own mask, so the two settings are independent, and
// passing 5 for one of them adjusts the other alone. An unknown value selects the default, with
// the mask cleared.
void png_set_crc_action(png_struct* png, int crit_action, int ancil_action) {
    if (!png) return;
    switch (crit_action) {
        case 5:  // no change
            break;
        case 3:  // warn and use
            // The whole mask is cleared before one bit is set, because case 4 sets the full mask.
            // Without the clearing, a change from quiet use to warn and use would leave the quiet
            // setting in force.
            png->flags = (png->flags & ~crc_mask_critical) | critical_crc_use;
            break;
        case 4:  // quiet use
            png->flags |= crc_mask_critical;
            break;
        case 2:
            png_warning(png, "Can't discard critical data on CRC error");
            [[fallthrough]];
        default:
            png->flags &= ~crc_mask_critical;
            break;
    }
    switch (ancil_action) {
        case 5:
            break;
        case 1:  // error, but the data is used when benign errors are warnings
            png->flags = (png->flags & ~crc_mask_ancillary) | ancillary_crc_quiet;
            break;
        case 3:  // warn and use
            png->flags = (png->flags & ~crc_mask_ancillary) | ancillary_crc_use;
            break;
        case 4:  // quiet use
            png->flags |= crc_mask_ancillary;
            break;
        default:
            png->flags &= ~crc_mask_ancillary;
            break;
    }
}

// Composition uses up alpha, so the request also asks for alpha to be stripped and cancels the
// alpha encodings that png_set_alpha_mode_fixed may have chosen. The background is copied here and
// corrected later by png_init_read_transformations, according to gamma_kind. A refused request
// returns before it changes the transforms or the stored background.
void png_set_background_fixed(png_struct* png, const png_color16* background, int gamma_kind,
                              int need_expand, png_fixed_point gamma) {
    if (!png || !background) return;
    if (gamma_kind == background_gamma_unset) {
        png_warning(png, "Application must supply a known background gamma");
        return;
    }
    // Palette images index 8-bit tables with the background components.
    if (png->color_type == color_type_palette &&
        (background->red > 255 || background->green > 255 || background->blue > 255)) {
        png_warning(png, "Ignoring background colour out of range for a palette image");
        return;
    }
    png->transforms |= transform_background | transform_strip_alpha;
    png->transforms &= ~transform_encode_alpha;
    png->flags &= ~optimize_alpha;
    png->background = *background;
    png->background_gamma = gamma;
    png->background_gamma_kind = uint8_t(gamma_kind);
    // With need_expand the colour is in the file's own format, a palette index or a low-depth
    // gray, and set-up converts it when transform_expand is also on. Without it the colour is
    // taken as already expanded.
    if (need_expand) {
        png->transforms |= transform_background_expand;
    } else {
        png->transforms &= ~transform_background_expand;
    }
}

void png_set_background(png_struct* png, const png_color16* background, int gamma_kind,
                        int need_expand, double gamma) {
    if (!png) return;
    png_set_background_fixed(png, background, gamma_kind, need_expand,
                             png_fixed(png, gamma, "png_set_background"));
}

void png_set_scale_16(png_struct* png) {
    if (png) png->transforms |= transform_scale_16;
}

// Independent of transform_scale_16. If both bits are set the driver scales first, and png_do_chop
// then finds an 8-bit row and returns.
void png_set_strip_16(png_struct* png) {
    if (png) png->transforms |= transform_strip_16;
}

// Without a background the alpha channel is simply dropped. With one, the driver strips it after
// composition has used it.
void png_set_strip_alpha(png_struct* png) {
    if (png) png->transforms |= transform_strip_alpha;
}

// The modes other than straight rest on composition over black. They differ in how the result is
// encoded, which is settled by the display gamma, optimize_alpha and transform_encode_alpha.
void png_set_alpha_mode_fixed(png_struct* png, int mode, png_fixed_point output_gamma) {
    if (!png) return;
    output_gamma = translate_gamma_flags(output_gamma, true);
    // Tested after the translation, when the special codes have already been turned into real
    // gammas.
    if (output_gamma < 70000 || output_gamma > 300000) {
        png_error(png, "output gamma out of expected range");
    }
    // Taken before the switch, because the associated mode replaces output_gamma with fp_1, while
    // the default for the file must be the reciprocal of the gamma the caller asked for.
    const png_fixed_point file_gamma = png_reciprocal(output_gamma);
    bool compose = false;
    switch (mode) {
        case alpha_mode_straight:
            png->transforms &= ~transform_encode_alpha;
            png->flags &= ~optimize_alpha;
            break;
        case alpha_mode_associated:
            compose = true;
            png->transforms &= ~transform_encode_alpha;
            png->flags &= ~optimize_alpha;
            // A display gamma of fp_1 keeps the premultiplied samples in linear light.
            output_gamma = fp_1;
            break;
        case alpha_mode_optimized:
            compose = true;
            png->transforms &= ~transform_encode_alpha;
            // Makes png_do_compose leave partly transparent pixels linear, while opaque pixels are
            // still encoded for the display.
            png->flags |= optimize_alpha;
            break;
        case alpha_mode_gamma_encoded:
            compose = true;
            // The colours are encoded for the display as usual, and png_do_encode_alpha later puts
            // the alpha samples through the from-linear table as well.
            png->transforms |= transform_encode_alpha;
            png->flags &= ~optimize_alpha;
            break;
        default:
            png_error(png, "invalid alpha mode");
    }
    // Supplies a default and no more: a file gamma that is already set is kept.
    if (png->file_gamma == 0) png->file_gamma = file_gamma;
    png->display_gamma = output_gamma;
    if (compose) {
        // A zero background reduces the blend to colour times alpha, that is, premultiplied
        // colour: 200 at alpha 128 becomes 100. transform_strip_alpha is not set here, so the
        // alpha samples stay in the row.
        std::memset(&png->background, 0, sizeof png->background);
        png->background_gamma = png->file_gamma;
        png->background_gamma_kind = background_gamma_file;
        png->transforms &= ~transform_background_expand;
        // The bit may come from png_set_background_fixed or from an earlier call with a composing
        // mode. Both count as a conflict, because there is one background to share.
        if (png->transforms & transform_background) {
            png_error(png, "conflicting calls to set alpha mode and background");
        }
        png->transforms |= transform_background;
    }
    // With this flag on, the driver raises an error for a row that arrives while rows_started is
    // clear.
    png->flags |= check_rows_started;
}

void png_set_alpha_mode(png_struct* png, int mode, double output_gamma) {
    if (!png) return;
    png_set_alpha_mode_fixed(png, mode, convert_gamma_value(png, output_gamma));
}

void png_set_gamma_fixed(png_struct* png, png_fixed_point display_gamma,
                         png_fixed_point file_gamma) {
    if (!png) return;
    // The bool picks the side: the same sRGB code gives gamma_srgb_display here and
    // gamma_srgb_file for the file gamma.
    png->display_gamma = translate_gamma_flags(display_gamma, true);
    png->file_gamma = translate_gamma_flags(file_gamma, false);
}

void png_set_gamma(png_struct* png, double display_gamma, double file_gamma) {
    if (!png) return;
    const png_fixed_point file = convert_gamma_value(png, file_gamma);
    const png_fixed_point display = convert_gamma_value(png, display_gamma);
    png_set_gamma_fixed(png, display, file);
}

// Asks for the full expansion: palette to RGB, low-depth gray to 8 bits and a transparency key to
// an alpha channel. png_set_palette_to_rgb and png_set_tRNS_to_alpha forward here, so they ask for
// all of it too.
void png_set_expand(png_struct* png) {
    if (!png) return;
    png->transforms |= transform_expand | transform_trns_to_alpha;
    // If check_rows_started is set, the driver now stops with "Uninitialized row" until
    // rows_started has been raised again.
    png->flags &= ~rows_started;
}

void png_set_palette_to_rgb(png_struct* png) {
    png_set_expand(png);
}

void png_set_tRNS_to_alpha(png_struct* png) {
    png_set_expand(png);
}

// Leaves transform_trns_to_alpha alone, so by itself it does not turn a transparency key into
// alpha. Palette transparency still becomes alpha, because png_do_expand_palette does not depend
// on that bit.
void png_set_expand_gray_1_2_4_to_8(png_struct* png) {
    if (!png) return;
    png->transforms |= transform_expand;
    png->flags &= ~rows_started;
}

void png_set_expand_16(png_struct* png) {
    if (!png) return;
    // png_do_expand_16 skips palette rows and rows that are not 8 bits deep, so the expansion that
    // produces suitable rows is requested along with it.
    png->transforms |= transform_expand_16 | transform_expand | transform_trns_to_alpha;
    png->flags &= ~rows_started;
    png->flags |= check_rows_started;
}

void png_set_gray_to_rgb(png_struct* png) {
    if (!png) return;
    // Replication needs samples of whole bytes: png_do_gray_to_rgb returns at once below 8 bits.
    png_set_expand_gray_1_2_4_to_8(png);
    png->transforms |= transform_gray_to_rgb;
    png->flags &= ~rows_started;
}

// The weights are stored in units of 1/32768, and blue gets the remainder in png_do_rgb_to_gray. A
// negative red or green means that the present weights are kept, or the built-in ones are used if
// both stored weights are zero.
void png_set_rgb_to_gray_fixed(png_struct* png, int action, png_fixed_point red,
                               png_fixed_point green) {
    if (!png) return;
    switch (action) {
        case gray_action_silent:
            // The driver masks with transform_rgb_to_gray and compares the result with the warn
            // and error values. Silent sets the whole mask, which is meant to match neither of
            // them.
            png->transforms |= transform_rgb_to_gray;
            break;
        case gray_action_warn:
            png->transforms |= transform_rgb_to_gray_warn;
            break;
        case gray_action_fail:
            png->transforms |= transform_rgb_to_gray_error;
            break;
        default:
            png_error(png, "invalid error action to rgb_to_gray");
    }
    // Palette rows hold indexes, which png_do_rgb_to_gray refuses, so they have to be expanded
    // first.
    if (png->color_type == color_type_palette) png->transforms |= transform_expand;
    // The sum is taken in 64 bits because two large values could overflow 32. It may not exceed
    // fp_1, or the blue weight, 32768 minus the other two, would wrap below zero. A red of half
    // fp_1 is stored as 16384.
    if (red >= 0 && green >= 0 && int64_t(red) + green <= fp_1) {
        png->gray_red_coefficient = uint16_t(int64_t(red) * 32768 / fp_1);
        png->gray_green_coefficient = uint16_t(int64_t(green) * 32768 / fp_1);
        png->gray_coefficients_set = 1;
        return;
    }
    if (red >= 0 && green >= 0) png_warning(png, "ignoring out of range rgb_to_gray coefficients");
    if (png->gray_red_coefficient == 0 && png->gray_green_coefficient == 0) {
        // With these weights blue gets 32768 - 6968 - 23434 = 2366, so the three add up to exactly
        // 32768 and white stays white.
        png->gray_red_coefficient = 6968;
        png->gray_green_coefficient = 23434;
    }
}

void png_set_rgb_to_gray(png_struct* png, int action, double red, double green) {
    if (!png) return;
    const png_fixed_point g = png_fixed(png, green, "rgb to gray green coefficient");
    const png_fixed_point r = png_fixed(png, red, "rgb to gray red coefficient");
    png_set_rgb_to_gray_fixed(png, action, r, g);
}

void png_set_read_user_transform_fn(png_struct* png, png_user_transform_ptr fn) {
    if (!png) return;
    // Set even for a null function: the driver tests the pointer before the call, but applies
    // user_transform_depth and user_transform_channels either way.
    png->transforms |= transform_user;
    png->read_user_transform_fn = fn;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Quantize

namespace {

// The sum of the three component differences, from 0 to 3 * 255 = 765. png_set_quantize uses it as
// an index into 769 buckets, so a different measure would need a different array.
inline int color_distance(const png_color& a, const png_color& b) {
    return std::abs(int(a.red) - int(b.red)) + std::abs(int(a.green) - int(b.green)) +
           std::abs(int(a.blue) - int(b.blue));
}

// One candidate pair for merging: two palette positions, linked to other pairs at the same
// distance. Nodes live for a single sweep of the merge loop.
struct DistNode {
    DistNode* next;
    uint8_t left, right;
};

}  // namespace

// Reduces a palette to at most maximum_colors entries where it can. Without full_quantize it fills
// quantize_map, which takes old indexes to new ones; with it, it builds quantize_lookup, which
// takes RGB cells to palette entries. png_do_quantize reads these tables. The reduction goes by
// the histogram if there is one and otherwise merges close pairs of colours.
extern "C" void png_set_quantize(png_struct* png, png_color* caller_palette, int num_palette,
                                 int maximum_colors, const uint16_t* histogram, int full_quantize) {
    if (!png || !caller_palette) return;
    // A maximum below 1 can never be reached, and indexes are bytes.
    if (maximum_colors < 1 || num_palette < 0 || num_palette > 256) {
        png_warning(png, "Ignoring quantize request with an invalid palette size");
        return;
    }
    png->transforms |= transform_quantize;
    // Work on a copy: the caller's palette stays as it was.
    png_free(png, png->quantized_palette);
    png->quantized_palette = nullptr;
    // Zeroed and always 256 entries long, so the slots past num_palette are black rather than
    // indeterminate.
    png_color* palette = static_cast<png_color*>(png_calloc(png, 256 * sizeof(png_color)));
    png->quantized_palette = palette;
    std::memcpy(palette, caller_palette, size_t(num_palette) * sizeof(png_color));
    const int num = num_palette;

    if (!full_quantize) {
        // One entry for every value an 8-bit row can hold: an index past the palette (the
        // file's own data) keeps its value instead of reading past the map.
        png_free(png, png->quantize_map);
        png->quantize_map = static_cast<uint8_t*>(png_malloc(png, 256));
        for (int i = 0; i < 256; ++i) png->quantize_map[i] = uint8_t(i);
    }
    int live_count = num;
    // A palette that already fits skips the reduction, and the map stays the identity.
    if (num > maximum_colors) {
        if (histogram) {
            png->quantize_sort = static_cast<uint8_t*>(png_malloc(png, size_t(num)));
            uint8_t* sort = png->quantize_sort;
            for (int i = 0; i < num; ++i) sort[i] = uint8_t(i);
            // Partial bubble sort to descending frequency, far enough for the first maximum.
            for (int i = num - 1; i >= maximum_colors && i > 0; --i) {
                bool done = true;
                for (int j = 0; j < i; ++j) {
                    if (histogram[sort[j]] < histogram[sort[j + 1]]) {
                        std::swap(sort[j], sort[j + 1]);
                        done = false;
                    }
                }
                if (done) break;
            }
            if (full_quantize) {
                // sort is a permutation of the indexes, so its first maximum_colors positions hold
                // as many values at or above the maximum as the later positions hold values below
                // it. Each search by the inner loop therefore finds a position, and k does not
                // fall below maximum_colors.
                int k = num;
                for (int i = 0; i < maximum_colors; ++i) {
                    if (sort[i] >= maximum_colors) {
                        do {
                            --k;
                        } while (sort[k] >= maximum_colors);
                        palette[i] = palette[k];
                    }
                }
            } else {
                int k = num;
                uint8_t* map = png->quantize_map;
                for (int i = 0; i < maximum_colors; ++i) {
                    if (sort[i] >= maximum_colors) {
                        do {
                            --k;
                        } while (sort[k] >= maximum_colors);
                        // A swap and not a copy, because the displaced colour is still needed at
                        // k: map[i] points there until the next loop has measured its distance to
                        // the kept colours.
                        std::swap(palette[i], palette[k]);
                        map[k] = uint8_t(i);
                        map[i] = uint8_t(k);
                    }
                }
                for (int i = 0; i < num; ++i) {
                    // An index that still points at or past the maximum is sent to the nearest
                    // kept colour. The test below is strict, so the lowest index wins a tie.
                    if (map[i] >= maximum_colors) {
                        const int d_index = map[i];
                        int min_d = color_distance(palette[d_index], palette[0]);
                        int min_k = 0;
                        for (int m = 1; m < maximum_colors; ++m) {
                            const int d = color_distance(palette[d_index], palette[m]);
                            if (d < min_d) {
                                min_d = d;
                                min_k = m;
                            }
                        }
                        map[i] = uint8_t(min_k);
                    }
                }
            }
            png_free(png, png->quantize_sort);
            png->quantize_sort = nullptr;
        } else {
            // index_to_palette gives the slot an entry now occupies and palette_to_index gives the
            // reverse. Both begin as the identity and have to be changed together at a merge.
            png->index_to_palette = static_cast<uint8_t*>(png_malloc(png, size_t(num)));
            png->palette_to_index = static_cast<uint8_t*>(png_malloc(png, size_t(num)));
            uint8_t* index_to_palette = png->index_to_palette;
            uint8_t* palette_to_index = png->palette_to_index;
            for (int i = 0; i < num; ++i) {
                index_to_palette[i] = uint8_t(i);
                palette_to_index[i] = uint8_t(i);
            }
            DistNode* buckets[769] = {};
            int live = num;
            // Pairs further apart than max_d are ignored in a sweep, and the reach grows by 96
            // from one sweep to the next. Close colours are thus merged before distant ones, and
            // the lists stay shorter than if all pairs were kept.
            int max_d = 96;
            while (live > maximum_colors) {
                bool alloc_failed = false;
                bool merged = false;
                for (int i = 0; i < live - 1 && !alloc_failed; ++i) {
                    bool made = false;
                    for (int j = i + 1; j < live; ++j) {
                        const int d = color_distance(palette[i], palette[j]);
                        if (d > max_d) continue;
                        DistNode* t =
                            static_cast<DistNode*>(png_malloc_warn(png, sizeof(DistNode)));
                        // The allocation may return null. The sweep then merges nothing, and the
                        // nodes gathered so far are still freed below.
                        if (!t) {
                            alloc_failed = true;
                            break;
                        }
                        t->next = buckets[d];
                        t->left = uint8_t(i);
                        t->right = uint8_t(j);
                        buckets[d] = t;
                        made = true;
                    }
                    // If the first entry has no partner within reach the sweep ends with empty
                    // buckets, and the next one tries a wider reach.
                    if (i == 0 && !made) break;
                }
                if (!alloc_failed) {
                    // The bucket number is the distance, so walking upwards merges the most
                    // similar pairs first, and both loops stop as soon as the target count is
                    // reached.
                    for (int i = 0; i <= max_d && i <= 768 && live > maximum_colors; ++i) {
                        for (DistNode* p = buckets[i]; p && live > maximum_colors; p = p->next) {
                            // A merged-away entry is parked at a slot that is at or past live, so
                            // this test skips pairs in which one side has already gone during the
                            // sweep.
                            if (index_to_palette[p->left] >= live ||
                                index_to_palette[p->right] >= live) {
                                continue;
                            }
                            int j, next_j;
                            // The parity of live decides which side of the pair is dropped, so
                            // that removals do not all fall on the lower or all on the higher
                            // position.
                            if (live & 1) {
                                j = p->left;
                                next_j = p->right;
                            } else {
                                j = p->right;
                                next_j = p->left;
                            }
                            --live;
                            merged = true;
                            // The last live colour moves into the freed slot, which keeps slots 0
                            // to live - 1 filled. With five colours and slot 2 dropped, live
                            // becomes 4 and slot 4 is copied to slot 2.
                            palette[index_to_palette[j]] = palette[live];
                            if (!full_quantize) {
                                for (int k = 0; k < num; ++k) {
                                    // The first test sends users of the dropped slot to its
                                    // partner, and the second follows the colour that moved out of
                                    // slot live. The partner may itself have been in slot live;
                                    // the second test then corrects what the first one wrote, so
                                    // their order matters.
                                    if (png->quantize_map[k] == index_to_palette[j]) {
                                        png->quantize_map[k] = index_to_palette[next_j];
                                    }
                                    if (png->quantize_map[k] == live) {
                                        png->quantize_map[k] = index_to_palette[j];
                                    }
                                }
                            }
                            // The entry that was in slot live takes over the freed slot, and the
                            // dropped entry is parked at live. palette_to_index[live] is read
                            // twice before it is overwritten, so these four statements cannot be
                            // reordered freely.
                            index_to_palette[palette_to_index[live]] = index_to_palette[j];
                            palette_to_index[index_to_palette[j]] = palette_to_index[live];
                            index_to_palette[j] = uint8_t(live);
                            palette_to_index[live] = uint8_t(j);
                        }
                    }
                }
                // The nodes describe the palette as it was before this sweep's merges, so they are
                // thrown away and gathered afresh for the next one.
                for (DistNode*& bucket : buckets) {
                    for (DistNode* p = bucket; p;) {
                        DistNode* next = p->next;
                        png_free(png, p);
                        p = next;
                    }
                    bucket = nullptr;
                }
                // A sweep that merges nothing once every pair is within reach (or after a
                // failed allocation) would repeat for ever: stop, and map what is left below
                // the maximum onto its nearest kept colour.
                if (!merged && (alloc_failed || max_d > 768)) break;
                max_d += 96;
            }
            png_free(png, png->index_to_palette);
            png_free(png, png->palette_to_index);
            png->index_to_palette = nullptr;
            png->palette_to_index = nullptr;
            if (live > maximum_colors && !full_quantize) {
                for (int k = 0; k < num; ++k) {
                    const int from = png->quantize_map[k];
                    if (from < maximum_colors) continue;
                    int best = 0;
                    for (int m = 1; m < maximum_colors; ++m) {
                        if (color_distance(palette[from], palette[m]) <
                            color_distance(palette[from], palette[best])) {
                            best = m;
                        }
                    }
                    png->quantize_map[k] = uint8_t(best);
                }
            }
        }
        live_count = maximum_colors;
    }
    if (!png->palette) png->palette = palette;
    png->num_palette = uint16_t(live_count);
    png->quantized_palette_count = uint16_t(live_count);

    if (full_quantize) {
        png_free(png, png->quantize_lookup);
        // One cell for each combination of five bits of red, green and blue, 32 * 32 * 32 in all.
        // The cell number must be formed as in png_do_quantize, with red in the top bits.
        png->quantize_lookup = static_cast<uint8_t*>(png_calloc(png, 32768));
        uint8_t* distance = static_cast<uint8_t*>(png_malloc(png, 32768));
        // The start value lies above any real distance, which is at most 31 + 31 + 31 + 31 = 124.
        // The first colour therefore claims all cells, and the distances fit a byte.
        std::memset(distance, 0xff, 32768);
        for (int i = 0; i < live_count; ++i) {
            const int r = palette[i].red >> 3;
            const int g = palette[i].green >> 3;
            const int b = palette[i].blue >> 3;
            for (int x = 0; x < 32; ++x) {
                const int dx = std::abs(x - r);
                for (int y = 0; y < 32; ++y) {
                    const int dy = std::abs(y - g);
                    for (int z = 0; z < 32; ++z) {
                        const int dz = std::abs(z - b);
                        // The largest of the three differences is counted a second time, so a
                        // mismatch in one component costs more than the same total spread out:
                        // differences of 6, 0, 0 score 12, while 2, 2, 2 score 8.
                        const int m = dx > dy ? (dx > dz ? dx : dz) : (dy > dz ? dy : dz);
                        const int d = dx + dy + dz + m;
                        const int cell = (x << 10) | (y << 5) | z;
                        // Strictly less, so the earlier palette entry keeps the cell on a tie.
                        if (d < distance[cell]) {
                            distance[cell] = uint8_t(d);
                            png->quantize_lookup[cell] = uint8_t(i);
                        }
                    }
                }
            }
        }
        png_free(png, distance);
    }
}

// ---------------------------------------------------------------------------------------------
// Set-up before the first row

namespace {

// The corrections of the background for its gamma kind: g to linear light, gs to the display.
// False for a kind that names no gamma.
bool background_gammas(const png_struct* png, png_fixed_point* g, png_fixed_point* gs) {
    switch (png->background_gamma_kind) {
        // A background given in screen terms needs no display correction, which fp_1 expresses.
        // The file and unique kinds differ just in the gamma the background was encoded with.
        case background_gamma_screen:
            *g = png->display_gamma;
            *gs = fp_1;
            return true;
        case background_gamma_file:
            *g = png_reciprocal(png->file_gamma);
            *gs = png_reciprocal2(png->file_gamma, png->display_gamma);
            return true;
        case background_gamma_unique:
            *g = png_reciprocal(png->background_gamma);
            *gs = png_reciprocal2(png->background_gamma, png->display_gamma);
            return true;
        default:
            return false;
    }
}

}  // namespace

// Meant to run once, after the requests and before the first row. The order of its sections
// matters, because later ones test bits that earlier ones have cleared. It overwrites the palette
// and the background in place, so a second run could correct them twice.
void png_init_read_transformations(png_struct* png) {
    // 1. Gamma defaults.
    if (png->file_gamma != 0 && png->display_gamma != 0) {
        // The product of the two gammas is the exponent left between file and screen. Near fp_1
        // they cancel and no correction is needed. A multiplication that fails is treated as a
        // significant product.
        png_fixed_point product;
        if (!png_muldiv(&product, png->file_gamma, png->display_gamma, fp_1) ||
            png_gamma_significant(product)) {
            png->transforms |= transform_gamma;
        } else {
            png->transforms &= ~transform_gamma;
        }
    } else {
        if (png->file_gamma != 0) {
            // With one gamma known, the other becomes its reciprocal, so the two cancel. With
            // neither known, both are taken as linear.
            png->display_gamma = png_reciprocal(png->file_gamma);
        } else if (png->display_gamma != 0) {
            png->file_gamma = png_reciprocal(png->display_gamma);
        } else {
            png->file_gamma = fp_1;
            png->display_gamma = fp_1;
        }
        png->transforms &= ~transform_gamma;
    }

    // 2. Stripping alpha without composition drops everything that needs alpha.
    if ((png->transforms & transform_strip_alpha) && !(png->transforms & transform_background)) {
        png->transforms &=
            ~(transform_background_expand | transform_encode_alpha | transform_trns_to_alpha);
        png->flags &= ~optimize_alpha;
        // This also hides the transparency table from png_do_expand_palette, so a palette image
        // expands to RGB and not to RGBA.
        png->num_trans = 0;
    }
    // 3.
    if (!png_gamma_significant(png->display_gamma)) {
        // For a linear display the encoded and the linear forms are the same, so neither alpha
        // option would change a sample.
        png->transforms &= ~transform_encode_alpha;
        png->flags &= ~optimize_alpha;
    }
    // 4. Gray background.
    if (png->transforms & transform_background_expand) {
        // background_is_gray lets the driver compose gray rows while they still have one colour
        // sample, and delay png_do_gray_to_rgb until afterwards.
        if (!(png->color_type & color_mask_color)) png->mode |= background_is_gray;
    } else if ((png->transforms & transform_gray_to_rgb) &&
               (png->transforms & transform_background) &&
               png->background.red == png->background.green &&
               png->background.red == png->background.blue) {
        png->mode |= background_is_gray;
        // Gray rows are composed with background.gray, which a caller who gave equal red, green
        // and blue need not have filled in.
        png->background.gray = png->background.red;
    }
    // 5. and 6. Drop composition that cannot change anything; bring the background into the
    // image's format.
    if (png->color_type == color_type_palette) {
        // transparent notes entries that are fully clear and alpha those that are partly so.
        // Without partial alpha there is nothing to encode; if no entry is clear either,
        // composition would not alter the palette and is dropped.
        bool transparent = false, alpha = false;
        for (int i = 0; i < png->num_trans && png->transparency_alpha; ++i) {
            if (png->transparency_alpha[i] == 0) {
                transparent = true;
            } else if (png->transparency_alpha[i] != 255) {
                alpha = true;
            }
        }
        if (!alpha) {
            png->transforms &= ~transform_encode_alpha;
            png->flags &= ~optimize_alpha;
            if (!transparent) {
                png->transforms &= ~(transform_background | transform_background_expand);
            }
        }
        if ((png->transforms & transform_background_expand) &&
            (png->transforms & transform_expand)) {
            const png_color* palette = png->palette ? png->palette : kZeroPalette;
            // Here the background is a palette index. Its colour has to be fetched now, before the
            // gamma and composition loops below rewrite the palette.
            png->background.red = palette[png->background.index].red;
            png->background.green = palette[png->background.index].green;
            png->background.blue = palette[png->background.index].blue;
            if ((png->transforms & transform_invert_alpha) &&
                !(png->transforms & transform_trns_to_alpha) && png->transparency_alpha) {
                for (int i = 0; i < png->num_trans; ++i) {
                    png->transparency_alpha[i] = uint8_t(255 - png->transparency_alpha[i]);
                }
            }
        }
    } else {
        if (!(png->color_type & color_mask_alpha)) {
            png->transforms &= ~transform_encode_alpha;
            png->flags &= ~optimize_alpha;
            // With neither an alpha channel nor a transparency key, no pixel can show the
            // background.
            if (png->num_trans == 0) {
                png->transforms &= ~(transform_background | transform_background_expand);
            }
        }
        if ((png->transforms & transform_background_expand) &&
            (png->transforms & transform_expand) && !(png->color_type & color_mask_color)) {
            // The background and the key get the same scaling as the samples in png_do_expand: 3
            // at 2 bits times 85 and 15 at 4 bits times 17 both give 255. png_do_compose compares
            // the key with the expanded samples when the key has not been made into alpha.
            unsigned scale = 1;
            switch (png->bit_depth) {
                case 1:
                    scale = 255;
                    break;
                case 2:
                    scale = 85;
                    break;
                case 4:
                    scale = 17;
                    break;
                default:
                    break;
            }
            if (scale != 1) {
                png->background.gray = uint16_t(png->background.gray * scale);
                png->transparency_color.gray = uint16_t(png->transparency_color.gray * scale);
            }
            png->background.red = png->background.green = png->background.blue =
                png->background.gray;
            if (!(png->transforms & transform_trns_to_alpha)) {
                png->transparency_color.red = png->transparency_color.green =
                    png->transparency_color.blue = png->transparency_color.gray;
            }
        }
    }
    // 7. and 8. Background at the output depth.
    if ((png->transforms & transform_expand_16) && (png->transforms & transform_background) &&
        !(png->transforms & transform_background_expand) && png->bit_depth != 16) {
        // Rows are composed before they are widened to 16 bits, so the 16-bit background is
        // brought down to 8 bits with rounding: 25700 * 255 + 32895 = 6586395, and >> 16 gives
        // 100. 65535 gives 255.
        png_color16& b = png->background;
        b.red = uint16_t((b.red * 255u + 32895) >> 16);
        b.green = uint16_t((b.green * 255u + 32895) >> 16);
        b.blue = uint16_t((b.blue * 255u + 32895) >> 16);
        b.gray = uint16_t((b.gray * 255u + 32895) >> 16);
    }
    if ((png->transforms & (transform_scale_16 | transform_strip_16)) &&
        (png->transforms & transform_background) &&
        !(png->transforms & transform_background_expand) && png->bit_depth == 16) {
        // The opposite case: rows are composed at 16 bits and reduced afterwards, so an 8-bit
        // background is widened. Multiplying by 257 takes 255 to 65535.
        png_color16& b = png->background;
        b.red = uint16_t(b.red * 257u);
        b.green = uint16_t(b.green * 257u);
        b.blue = uint16_t(b.blue * 257u);
        b.gray = uint16_t(b.gray * 257u);
    }
    // 9.
    png->background_linear = png->background;

    // 10. Tables.
    const bool fsig = png_gamma_significant(png->file_gamma);
    const bool dsig = png_gamma_significant(png->display_gamma);
    const uint32_t t = png->transforms;
    // Gray conversion and composition work in linear light, so they can need the tables even when
    // transform_gamma is clear: the file and display gammas may cancel while neither is linear.
    const bool need =
        (t & transform_gamma) || ((t & transform_rgb_to_gray) && (fsig || dsig)) ||
        ((t & transform_background) && (fsig || dsig ||
                                        (png->background_gamma_kind == background_gamma_unique &&
                                         png_gamma_significant(png->background_gamma)))) ||
        ((t & transform_encode_alpha) && dsig);
    if (need) {
        png_build_gamma_table(png, png->bit_depth);
        if (!(png->transforms & transform_background)) {
            // Without composition the palette is corrected once here, and dropping the gamma bit
            // spares the rows. It is left alone when it will be expanded and then made gray,
            // because png_do_rgb_to_gray applies the tables itself and the colours would be
            // corrected twice.
            if (png->color_type == color_type_palette && png->palette &&
                !((png->transforms & transform_expand) &&
                  (png->transforms & transform_rgb_to_gray))) {
                for (int i = 0; i < png->num_palette; ++i) {
                    png->palette[i].red = png->gamma_table_8[png->palette[i].red];
                    png->palette[i].green = png->gamma_table_8[png->palette[i].green];
                    png->palette[i].blue = png->gamma_table_8[png->palette[i].blue];
                }
                png->transforms &= ~transform_gamma;
            }
        } else {
            if (png->transforms & transform_rgb_to_gray) {
                png_warning(png, "pixaloom does not support gamma+background+rgb_to_gray");
            }
            if (png->color_type == color_type_palette) {
                // back is the background as the display wants it, used for fully clear entries.
                // back_1 is the same colour in linear light, used for blending partly clear ones.
                png_color back, back_1;
                const png_color16& bg = png->background;
                if (png->background_gamma_kind == background_gamma_file) {
                    back.red = png->gamma_table_8[bg.red & 0xff];
                    back.green = png->gamma_table_8[bg.green & 0xff];
                    back.blue = png->gamma_table_8[bg.blue & 0xff];
                    back_1.red = png->gamma_to_linear_8[bg.red & 0xff];
                    back_1.green = png->gamma_to_linear_8[bg.green & 0xff];
                    back_1.blue = png->gamma_to_linear_8[bg.blue & 0xff];
                } else {
                    png_fixed_point g = fp_1, gs = fp_1;
                    background_gammas(png, &g, &gs);
                    auto correct = [](unsigned c, png_fixed_point gamma) {
                        return png_gamma_significant(gamma)
                                   ? png_gamma_8bit_correct(c & 0xff, gamma)
                                   : uint8_t(c);
                    };
                    back.red = correct(bg.red, gs);
                    back.green = correct(bg.green, gs);
                    back.blue = correct(bg.blue, gs);
                    back_1.red = correct(bg.red, g);
                    back_1.green = correct(bg.green, g);
                    back_1.blue = correct(bg.blue, g);
                }
                png_color* palette = png->palette;
                for (int i = 0; palette && i < png->num_palette; ++i) {
                    if (i < png->num_trans && png->transparency_alpha[i] != 0xff) {
                        const unsigned a = png->transparency_alpha[i];
                        if (a == 0) {
                            palette[i] = back;
                        } else {
                            // Blended in linear light: the entry is made linear, mixed with back_1
                            // and encoded again. Mixing the encoded values directly would shift
                            // the mid-tones.
                            palette[i].red = png->gamma_from_linear_8[composite(
                                png->gamma_to_linear_8[palette[i].red], a, back_1.red)];
                            palette[i].green = png->gamma_from_linear_8[composite(
                                png->gamma_to_linear_8[palette[i].green], a, back_1.green)];
                            palette[i].blue = png->gamma_from_linear_8[composite(
                                png->gamma_to_linear_8[palette[i].blue], a, back_1.blue)];
                        }
                    } else {
                        palette[i].red = png->gamma_table_8[palette[i].red];
                        palette[i].green = png->gamma_table_8[palette[i].green];
                        palette[i].blue = png->gamma_table_8[palette[i].blue];
                    }
                }
                // The palette now holds finished colours, so both steps are taken off the per-row
                // list; otherwise the expanded rows could go through composition a second time.
                png->transforms &= ~(transform_background | transform_gamma);
            } else {
                png_fixed_point g, gs;
                if (!background_gammas(png, &g, &gs))
                    png_error(png, "invalid background gamma type");
                const bool gsig = png_gamma_significant(g);
                const bool gssig = png_gamma_significant(gs);
                png_color16& b = png->background;
                png_color16& bl = png->background_linear;
                // The linear copy is made first, because the next statement replaces b.gray with
                // its display value and both must start from the original.
                if (gsig) bl.gray = png_gamma_correct(png, b.gray, g);
                if (gssig) b.gray = png_gamma_correct(png, b.gray, gs);
                if (b.red == b.green && b.red == b.blue && b.red == b.gray) {
                    bl.red = bl.green = bl.blue = bl.gray;
                } else {
                    if (gsig) {
                        bl.red = png_gamma_correct(png, b.red, g);
                        bl.green = png_gamma_correct(png, b.green, g);
                        bl.blue = png_gamma_correct(png, b.blue, g);
                    }
                    if (gssig) {
                        b.red = png_gamma_correct(png, b.red, gs);
                        b.green = png_gamma_correct(png, b.green, gs);
                        b.blue = png_gamma_correct(png, b.blue, gs);
                    }
                }
                // The stored background is now encoded for the display, so its kind has to say so.
                png->background_gamma_kind = background_gamma_screen;
            }
        }
    } else if ((png->transforms & transform_background) && png->color_type == color_type_palette &&
               png->palette) {
        // 12. Composition of the palette without gamma.
        const png_color16& bg = png->background;
        // Entries at or past num_trans are opaque and need no change. The second bound keeps a
        // transparency table longer than the palette from reaching past the palette's count.
        for (int i = 0; i < png->num_trans && i < png->num_palette; ++i) {
            const unsigned a = png->transparency_alpha[i];
            png_color& p = png->palette[i];
            if (a == 0) {
                p.red = uint8_t(bg.red);
                p.green = uint8_t(bg.green);
                p.blue = uint8_t(bg.blue);
            } else if (a != 0xff) {
                p.red = composite(p.red, a, bg.red & 0xff);
                p.green = composite(p.green, a, bg.green & 0xff);
                p.blue = composite(p.blue, a, bg.blue & 0xff);
            }
        }
        png->transforms &= ~transform_background;
    }
    // 13. Shifting a palette image shifts the palette, by the file's sBIT.
    if ((png->transforms & transform_shift) && !(png->transforms & transform_expand) &&
        png->color_type == color_type_palette) {
        // Shifting the indexes in a row would select other colours, so the palette entries are
        // shifted and the row step is dropped. With 5 significant bits, 248 becomes 248 >> 3 = 31.
        // A count of 0 or 8 leaves the component as it is.
        png->transforms &= ~transform_shift;
        const int sr = png->significant_bits.red, sg = png->significant_bits.green,
                  sb = png->significant_bits.blue;
        for (int i = 0; png->palette && i < png->num_palette; ++i) {
            if (sr > 0 && sr < 8) png->palette[i].red = uint8_t(png->palette[i].red >> (8 - sr));
            if (sg > 0 && sg < 8) {
                png->palette[i].green = uint8_t(png->palette[i].green >> (8 - sg));
            }
            if (sb > 0 && sb < 8) png->palette[i].blue = uint8_t(png->palette[i].blue >> (8 - sb));
        }
    }
}

// Predicts the output format by applying the bits to info in the order of the row steps, without
// pixels. rowbytes comes from this result, so a change to how a row step alters depth or channels
// needs the same change here.
void png_read_transform_info(png_struct* png, png_info* info) {
    const uint32_t t = png->transforms;
    if (t & transform_expand) {
        if (info->color_type == color_type_palette) {
            info->color_type = png->num_trans ? color_type_rgb_alpha : color_type_rgb;
            info->bit_depth = 8;
        } else {
            // The same condition under which the driver hands the key to png_do_expand. A palette
            // image above gains alpha from num_trans alone.
            if (png->num_trans && (t & transform_trns_to_alpha))
                info->color_type |= color_mask_alpha;
            if (info->bit_depth < 8) info->bit_depth = 8;
        }
        info->num_trans = 0;
    }
    if (t & transform_background) info->background = png->background;
    info->file_gamma = png->file_gamma;
    if (info->bit_depth == 16 && (t & (transform_scale_16 | transform_strip_16))) {
        info->bit_depth = 8;
    }
    // The rows are made gray before gray rows are made colour, so gray-to-RGB wins.
    if (t & transform_rgb_to_gray) info->color_type &= ~color_mask_color;
    if (t & transform_gray_to_rgb) info->color_type |= color_mask_color;
    if (t & transform_quantize) {
        // The same conditions as in png_do_quantize: RGB rows become indexes just when the lookup
        // table exists and the samples are 8 bits deep.
        if ((info->color_type == color_type_rgb || info->color_type == color_type_rgb_alpha) &&
            png->quantize_lookup && info->bit_depth == 8) {
            info->color_type = color_type_palette;
        }
        // The reduced palette is the one the rows index.
        if (png->quantized_palette && info->color_type == color_type_palette) {
            png_set_PLTE(png, info, png->quantized_palette, png->quantized_palette_count);
        }
    }
    if ((t & transform_expand_16) && info->bit_depth == 8 &&
        info->color_type != color_type_palette) {
        info->bit_depth = 16;
    }
    if ((t & transform_packing) && info->bit_depth < 8) info->bit_depth = 8;
    if (info->color_type == color_type_palette) {
        info->channels = 1;
    } else if (info->color_type & color_mask_color) {
        info->channels = 3;
    } else {
        info->channels = 1;
    }
    if (t & transform_strip_alpha) {
        info->color_type &= ~color_mask_alpha;
        info->num_trans = 0;
    }
    // Counted after the stripping above, so an alpha channel that is removed does not add to the
    // row size.
    if (info->color_type & color_mask_alpha) ++info->channels;
    // The filler is added to 8- and 16-bit rows only.
    if ((t & transform_filler) && info->bit_depth >= 8 &&
        (info->color_type == color_type_gray || info->color_type == color_type_rgb)) {
        ++info->channels;
        // The filler is one more channel in any case, but is reported as alpha just on request.
        // png_do_read_filler itself leaves color_type alone.
        if (t & transform_add_alpha) info->color_type |= color_mask_alpha;
    }
    if (t & transform_user) {
        if (info->bit_depth < png->user_transform_depth)
            info->bit_depth = png->user_transform_depth;
        if (info->channels < png->user_transform_channels) {
            info->channels = png->user_transform_channels;
        }
    }
    info->pixel_depth = uint8_t(info->channels * info->bit_depth);
    info->rowbytes = png_rowbytes(info->pixel_depth, info->width);
    png->transformed_rowbytes = info->rowbytes;
}

// ---------------------------------------------------------------------------------------------
// Row steps

void png_do_unpack(png_row_info* ri, uint8_t* row) {
    // Gives packed samples a byte each without scaling them, so palette indexes stay valid. The
    // loop runs from the last pixel to the first because the row grows in place: byte x is written
    // when the samples still to be read lie at or before it. The buffer must have room for the
    // wider row.
    const unsigned d = ri->bit_depth;
    if (d != 1 && d != 2 && d != 4) return;
    const unsigned mask = (1u << d) - 1;
    for (size_t x = ri->width; x-- > 0;) {
        const size_t bit = x * d;
        // With d = 2 and x = 5, bit is 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked
        // with 3.
        row[x] = uint8_t((row[bit >> 3] >> (8 - d - (bit & 7))) & mask);
    }
    ri->bit_depth = 8;
    recompute(ri);
}

// Replaces indexes with colours in place. It works from the right, since pixel x lands at 3x or 4x
// and would otherwise overwrite indexes not yet read. Low-depth rows are unpacked first. Whether
// alpha is added depends on the transparency table, not on the indexes in the row, so all rows of
// an image get the same layout.
void png_do_expand_palette(png_row_info* ri, uint8_t* row, const png_color* palette,
                           const uint8_t* trans_alpha, int num_trans) {
    if (ri->color_type != color_type_palette) return;
    if (ri->bit_depth < 8) png_do_unpack(ri, row);
    if (ri->bit_depth != 8) return;
    if (!palette) palette = kZeroPalette;
    if (!trans_alpha) num_trans = 0;
    const size_t width = ri->width;
    if (num_trans > 0) {
        for (size_t x = width; x-- > 0;) {
            const unsigned i = row[x];
            uint8_t* dp = row + 4 * x;
            // The transparency table may be shorter than the palette, and indexes past its end are
            // opaque.
            dp[3] = int(i) < num_trans ? trans_alpha[i] : 0xff;
            dp[2] = palette[i].blue;
            dp[1] = palette[i].green;
            dp[0] = palette[i].red;
        }
        ri->color_type = color_type_rgb_alpha;
        ri->channels = 4;
    } else {
        for (size_t x = width; x-- > 0;) {
            const unsigned i = row[x];
            uint8_t* dp = row + 3 * x;
            dp[2] = palette[i].blue;
            dp[1] = palette[i].green;
            dp[0] = palette[i].red;
        }
        ri->color_type = color_type_rgb;
        ri->channels = 3;
    }
    ri->bit_depth = 8;
    recompute(ri);
}

// Raises gray to at least 8 bits and, given a key, adds an alpha channel that is zero where a
// pixel equals the key and full elsewhere. Gray is widened even without a key, while an RGB row
// without one is left alone.
void png_do_expand(png_row_info* ri, uint8_t* row, const png_color16* trans_color) {
    const size_t width = ri->width;
    if (ri->color_type == color_type_gray) {
        unsigned gray = trans_color ? trans_color->gray : 0;
        if (ri->bit_depth < 8) {
            const unsigned d = ri->bit_depth;
            const unsigned scale = d == 1 ? 255 : d == 2 ? 85 : 17;
            // The key is cut to the row's depth before scaling. This also undoes the scaling in
            // png_init_read_transformations: a 2-bit key of 2 stored there as 170 has 2 in its low
            // two bits, and comes out as 170 again.
            gray = (gray & ((1u << d) - 1)) * scale;
            png_do_unpack(ri, row);
            for (size_t x = 0; x < width; ++x) row[x] = uint8_t(row[x] * scale);
        }
        // Returning here is complete for low-depth rows, because png_do_unpack has already updated
        // the row info.
        if (!trans_color) return;
        if (ri->bit_depth == 8) {
            for (size_t x = width; x-- > 0;) {
                const uint8_t v = row[x];
                row[2 * x + 1] = v == (gray & 0xff) ? 0 : 0xff;
                row[2 * x] = v;
            }
        } else if (ri->bit_depth == 16) {
            for (size_t x = width; x-- > 0;) {
                // Both bytes are saved before any is written, because the first pixel's output
                // covers its own input.
                const uint8_t hi = row[2 * x], lo = row[2 * x + 1];
                const bool transparent = ((unsigned(hi) << 8) | lo) == gray;
                row[4 * x + 3] = transparent ? 0 : 0xff;
                row[4 * x + 2] = transparent ? 0 : 0xff;
                row[4 * x + 1] = lo;
                row[4 * x] = hi;
            }
        } else {
            return;
        }
        ri->color_type = color_type_gray_alpha;
        ri->channels = 2;
        recompute(ri);
    } else if (ri->color_type == color_type_rgb && trans_color) {
        if (ri->bit_depth == 8) {
            const unsigned r = trans_color->red & 0xff, g = trans_color->green & 0xff,
                           b = trans_color->blue & 0xff;
            for (size_t x = width; x-- > 0;) {
                const uint8_t* sp = row + 3 * x;
                const uint8_t sr = sp[0], sg = sp[1], sb = sp[2];
                uint8_t* dp = row + 4 * x;
                dp[3] = (sr == r && sg == g && sb == b) ? 0 : 0xff;
                dp[2] = sb;
                dp[1] = sg;
                dp[0] = sr;
            }
        } else if (ri->bit_depth == 16) {
            for (size_t x = width; x-- > 0;) {
                uint8_t s[6];
                // The pixel is copied out first, because input and output overlap near the start:
                // at x = 1 bytes 6 to 11 are read and bytes 8 to 15 are written.
                std::memcpy(s, row + 6 * x, 6);
                const bool transparent = get16(s) == trans_color->red &&
                                         get16(s + 2) == trans_color->green &&
                                         get16(s + 4) == trans_color->blue;
                uint8_t* dp = row + 8 * x;
                std::memcpy(dp, s, 6);
                dp[6] = dp[7] = transparent ? 0 : 0xff;
            }
        } else {
            return;
        }
        ri->color_type = color_type_rgb_alpha;
        ri->channels = 4;
        recompute(ri);
    }
}

// Replaces colour with a weighted sum and returns 1 if some pixel was not gray, which the driver
// may turn into a warning or an error. It runs left to right, as the output is shorter than the
// input. With the linear tables the weights are applied in linear light and the result is encoded
// again, which is why the driver leaves out png_do_gamma after this step.
int png_do_rgb_to_gray(png_struct* png, png_row_info* ri, uint8_t* row) {
    if (!(ri->color_type & color_mask_color) || ri->color_type == color_type_palette) return 0;
    const uint32_t rc = png->gray_red_coefficient;
    const uint32_t gc = png->gray_green_coefficient;
    // Taking the remainder makes the weights add up to exactly 32768, so the shift by 15 cannot
    // push a result past the largest sample.
    const uint32_t bc = 32768 - rc - gc;
    const bool has_alpha = ri->color_type & color_mask_alpha;
    const size_t width = ri->width;
    int non_gray = 0;
    if (ri->bit_depth == 8) {
        const size_t in_step = has_alpha ? 4 : 3;
        const size_t out_step = has_alpha ? 2 : 1;
        const bool linear = png->gamma_to_linear_8 && png->gamma_from_linear_8;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* sp = row + x * in_step;
            uint8_t* dp = row + x * out_step;
            const unsigned r = sp[0], g = sp[1], b = sp[2];
            const uint8_t a = has_alpha ? sp[3] : 0;
            unsigned gray;
            // A pixel that is already gray skips the sum and takes its value from the direct
            // table, without the rounding of a trip through linear light.
            if (r == g && g == b) {
                gray = linear && png->gamma_table_8 ? png->gamma_table_8[r] : r;
            } else if (linear) {
                const uint8_t* lin = png->gamma_to_linear_8;
                gray = png->gamma_from_linear_8[(rc * lin[r] + gc * lin[g] + bc * lin[b] + 16384) >>
                                                15];
                non_gray = 1;
            } else {
                // Truncates, while the linear path adds 16384 to round. With the built-in weights
                // pure red 255 gives 6968 * 255 = 1776840, and >> 15 is 54.
                gray = (rc * r + gc * g + bc * b) >> 15;
                non_gray = 1;
            }
            dp[0] = uint8_t(gray);
            if (has_alpha) dp[1] = a;
        }
    } else if (ri->bit_depth == 16) {
        const size_t in_step = has_alpha ? 8 : 6;
        const size_t out_step = has_alpha ? 4 : 2;
        const bool linear = png->gamma_to_linear_16 && png->gamma_from_linear_16;
        const int shift = png->gamma_shift;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* sp = row + x * in_step;
            uint8_t* dp = row + x * out_step;
            const uint32_t r = get16(sp), g = get16(sp + 2), b = get16(sp + 4);
            const uint8_t a0 = has_alpha ? sp[6] : 0, a1 = has_alpha ? sp[7] : 0;
            uint32_t gray;
            if (linear) {
                if (r == g && g == b) {
                    gray = png->gamma_table_16 ? lookup16(png->gamma_table_16, shift, r) : r;
                } else {
                    const uint32_t lr = lookup16(png->gamma_to_linear_16, shift, r);
                    const uint32_t lg = lookup16(png->gamma_to_linear_16, shift, g);
                    const uint32_t lb = lookup16(png->gamma_to_linear_16, shift, b);
                    // Fits 32 bits: as the weights add up to 32768, the largest sum is 32768 *
                    // 65535 + 16384 = 2147467264.
                    const uint32_t g16 = (rc * lr + gc * lg + bc * lb + 16384) >> 15;
                    gray = lookup16(png->gamma_from_linear_16, shift, g16);
                    non_gray = 1;
                }
            } else {
                if (r != g || g != b) non_gray = 1;
                gray = (rc * r + gc * g + bc * b + 16384) >> 15;
            }
            put16(dp, gray);
            if (has_alpha) {
                dp[2] = a0;
                dp[3] = a1;
            }
        }
    } else {
        return 0;
    }
    ri->channels = uint8_t(ri->channels - 2);
    ri->color_type &= uint8_t(~color_mask_color);
    recompute(ri);
    return non_gray;
}

// Copies the gray sample into red, green and blue, from the right because the row grows. Palette
// rows are refused too, since PNG's palette colour type includes the colour bit.
void png_do_gray_to_rgb(png_row_info* ri, uint8_t* row) {
    if (ri->bit_depth < 8 || (ri->color_type & color_mask_color)) return;
    const size_t width = ri->width;
    const size_t sample = ri->bit_depth >> 3;
    if (ri->bit_depth != 8 && ri->bit_depth != 16) return;
    const bool alpha = ri->color_type == color_type_gray_alpha;
    const size_t in_px = sample * (alpha ? 2 : 1);
    const size_t out_px = sample * (alpha ? 4 : 3);
    for (size_t x = width; x-- > 0;) {
        uint8_t px[4];
        // Saved first because the first pixel is written over its own input. Four bytes are enough
        // for gray and alpha at 16 bits.
        std::memcpy(px, row + x * in_px, in_px);
        uint8_t* dp = row + x * out_px;
        for (int c = 0; c < 3; ++c) std::memcpy(dp + c * sample, px, sample);
        if (alpha) std::memcpy(dp + 3 * sample, px + sample, sample);
    }
    ri->channels = uint8_t(ri->channels + 2);
    ri->color_type |= color_mask_color;
    recompute(ri);
}

void png_do_compose(png_row_info* ri, uint8_t* row, png_struct* png) {
    // Replaces transparency with the background. In rows without alpha, a pixel equal to the key
    // becomes the background and others go through the gamma table if there is one. In rows with
    // alpha, pixels are blended, in linear light against background_linear when the tables exist.
    // Gamma is thus done here, and the driver must not run png_do_gamma as well. The alpha samples
    // are left in place for a later step to strip or encode.
    const uint8_t* gt8 = png->gamma_table_8;
    const uint8_t* g2l8 = png->gamma_to_linear_8;
    const uint8_t* l2g8 = png->gamma_from_linear_8;
    uint16_t* const* gt16 = png->gamma_table_16;
    uint16_t* const* g2l16 = png->gamma_to_linear_16;
    uint16_t* const* l2g16 = png->gamma_from_linear_16;
    const int shift = png->gamma_shift;
    const png_color16& tc = png->transparency_color;
    const png_color16& bg = png->background;
    const png_color16& bl = png->background_linear;
    const bool optimize = png->flags & optimize_alpha;
    const size_t width = ri->width;

    switch (ri->color_type) {
        case color_type_gray: {
            const unsigned d = ri->bit_depth;
            if (d < 8) {
                const unsigned mask = (1u << d) - 1;
                // Scales a sample to 8 bits to index the table, and the top d bits of the result
                // are kept: at 2 bits a sample of 2 reads gt8[170], and the entry is shifted right
                // by 6.
                const unsigned scale = d == 2 ? 85 : 17;
                for (size_t x = 0; x < width; ++x) {
                    const size_t bit = x * d;
                    const unsigned sh = unsigned(8 - d - (bit & 7));
                    uint8_t& byte = row[bit >> 3];
                    const unsigned p = (byte >> sh) & mask;
                    unsigned v;
                    if (p == tc.gray) {
                        v = bg.gray & mask;
                    } else if (d != 1 && gt8) {
                        v = unsigned(gt8[p * scale]) >> (8 - d);
                    } else {
                        continue;
                    }
                    // Clears the sample's own bits before putting in the new ones, so its
                    // neighbours in the byte are kept.
                    byte = uint8_t((byte & ~(mask << sh)) | (v << sh));
                }
            } else if (d == 8) {
                for (size_t x = 0; x < width; ++x) {
                    if (row[x] == tc.gray) {
                        row[x] = uint8_t(bg.gray);
                    } else if (gt8) {
                        row[x] = gt8[row[x]];
                    }
                }
            } else if (d == 16) {
                for (size_t x = 0; x < width; ++x) {
                    const unsigned v = get16(row + 2 * x);
                    if (v == tc.gray) {
                        put16(row + 2 * x, bg.gray);
                    } else if (gt16) {
                        put16(row + 2 * x, lookup16(gt16, shift, v));
                    }
                }
            }
            break;
        }
        case color_type_rgb:
            if (ri->bit_depth == 8) {
                for (size_t x = 0; x < width; ++x) {
                    uint8_t* p = row + 3 * x;
                    if (p[0] == tc.red && p[1] == tc.green && p[2] == tc.blue) {
                        p[0] = uint8_t(bg.red);
                        p[1] = uint8_t(bg.green);
                        p[2] = uint8_t(bg.blue);
                    } else if (gt8) {
                        p[0] = gt8[p[0]];
                        p[1] = gt8[p[1]];
                        p[2] = gt8[p[2]];
                    }
                }
            } else if (ri->bit_depth == 16) {
                for (size_t x = 0; x < width; ++x) {
                    uint8_t* p = row + 6 * x;
                    const unsigned r = get16(p), g = get16(p + 2), b = get16(p + 4);
                    if (r == tc.red && g == tc.green && b == tc.blue) {
                        put16(p, bg.red);
                        put16(p + 2, bg.green);
                        put16(p + 4, bg.blue);
                    } else if (gt16) {
                        put16(p, lookup16(gt16, shift, r));
                        put16(p + 2, lookup16(gt16, shift, g));
                        put16(p + 4, lookup16(gt16, shift, b));
                    }
                }
            }
            break;
        case color_type_gray_alpha:
        case color_type_rgb_alpha: {
            const bool color = ri->color_type == color_type_rgb_alpha;
            const int nc = color ? 3 : 1;
            // Lets gray and RGB share one loop: for gray, nc is 1, and the first element holds the
            // gray component while the other two are not read.
            const uint16_t bgc[3] = {color ? bg.red : bg.gray, bg.green, bg.blue};
            const uint16_t blc[3] = {color ? bl.red : bl.gray, bl.green, bl.blue};
            if (ri->bit_depth == 8) {
                const size_t step = size_t(nc) + 1;
                // The tables are used together or not at all, so that opaque and blended pixels in
                // a row end up in the same encoding.
                const bool tables = g2l8 && l2g8 && gt8;
                for (size_t x = 0; x < width; ++x) {
                    uint8_t* p = row + x * step;
                    const unsigned a = p[nc];
                    for (int c = 0; c < nc; ++c) {
                        // Opaque and clear pixels skip the blend: the first get the direct gamma
                        // correction, the second the background that set-up has already encoded
                        // for the display.
                        if (a == 0xff) {
                            if (tables) p[c] = gt8[p[c]];
                        } else if (a == 0) {
                            p[c] = uint8_t(bgc[c]);
                        } else if (tables) {
                            const uint8_t v = composite(g2l8[p[c]], a, blc[c] & 0xff);
                            p[c] = optimize ? v : l2g8[v];
                        } else {
                            p[c] = composite(p[c], a, bgc[c] & 0xff);
                        }
                    }
                }
            } else if (ri->bit_depth == 16) {
                const size_t step = 2 * (size_t(nc) + 1);
                const bool tables = gt16 && g2l16 && l2g16;
                for (size_t x = 0; x < width; ++x) {
                    uint8_t* p = row + x * step;
                    const uint32_t a = get16(p + 2 * nc);
                    for (int c = 0; c < nc; ++c) {
                        const unsigned v = get16(p + 2 * c);
                        if (a == 0xffff) {
                            if (tables) put16(p + 2 * c, lookup16(gt16, shift, v));
                        } else if (a == 0) {
                            put16(p + 2 * c, bgc[c]);
                        } else if (tables) {
                            const uint16_t w = composite16(lookup16(g2l16, shift, v), a, blc[c]);
                            put16(p + 2 * c, optimize ? w : lookup16(l2g16, shift, w));
                        } else {
                            put16(p + 2 * c, composite16(v, a, bgc[c]));
                        }
                    }
                }
            }
            break;
        }
        default:
            break;
    }
}

// Applies the file-to-display table to the colour samples. Alpha is left alone because it is a
// coverage and not a light level. Palette rows are refused, as the table would turn indexes into
// other indexes; set-up corrects their colours.
void png_do_gamma(png_row_info* ri, uint8_t* row, png_struct* png) {
    const uint8_t* gt8 = png->gamma_table_8;
    uint16_t* const* gt16 = png->gamma_table_16;
    const int shift = png->gamma_shift;
    if (!((gt8 && ri->bit_depth <= 8) || (gt16 && ri->bit_depth == 16))) return;
    const size_t width = ri->width;
    const int color_samples = (ri->color_type & color_mask_color) ? 3 : 1;
    const bool alpha = ri->color_type & color_mask_alpha;
    if (ri->color_type == color_type_gray && ri->bit_depth < 8) {
        if (ri->bit_depth == 2) {
            // Goes through the packed bytes four samples at a time: 0xE4 holds 3, 2, 1, 0. A
            // sample is multiplied by 85 to index the 8-bit table, and the top two bits of the
            // entry go back to the sample's place.
            for (size_t i = 0; i < ri->rowbytes; ++i) {
                const unsigned b = row[i];
                unsigned out = 0;
                for (int k = 0; k < 4; ++k) {
                    const unsigned p = (b >> (6 - 2 * k)) & 3;
                    out |= (unsigned(gt8[p * 85]) >> 6) << (6 - 2 * k);
                }
                row[i] = uint8_t(out);
            }
        } else if (ri->bit_depth == 4) {
            for (size_t i = 0; i < ri->rowbytes; ++i) {
                const unsigned hi = row[i] >> 4, lo = row[i] & 0xf;
                // For 0x3C the table is read at 3 * 17 = 51 and 12 * 17 = 204, and the high halves
                // of the two entries make up the new byte.
                row[i] = uint8_t((gt8[hi * 17] & 0xf0) | (gt8[lo * 17] >> 4));
            }
        }
        // One-bit rows also leave here, unchanged.
        return;
    }
    if (ri->color_type == color_type_palette) return;
    const size_t step = size_t(color_samples) + (alpha ? 1 : 0);
    if (ri->bit_depth == 8) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = row + x * step;
            for (int c = 0; c < color_samples; ++c) p[c] = gt8[p[c]];
        }
    } else if (ri->bit_depth == 16) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* p = row + 2 * x * step;
            for (int c = 0; c < color_samples; ++c) {
                put16(p + 2 * c, lookup16(gt16, shift, get16(p + 2 * c)));
            }
        }
    }
}

// Encodes the alpha samples for the gamma-encoded mode. It takes the last sample of a pixel to be
// alpha, so it has to run before alpha is swapped to the front. A row without alpha, or a missing
// table for its depth, brings a warning and leaves the row as it was.
void png_do_encode_alpha(png_row_info* ri, uint8_t* row, png_struct* png) {
    const size_t width = ri->width;
    if (ri->color_type & color_mask_alpha) {
        const size_t nc = ri->channels;
        if (ri->bit_depth == 8 && png->gamma_from_linear_8) {
            for (size_t x = 0; x < width; ++x) {
                uint8_t* a = row + x * nc + nc - 1;
                *a = png->gamma_from_linear_8[*a];
            }
            return;
        }
        if (ri->bit_depth == 16 && png->gamma_from_linear_16) {
            for (size_t x = 0; x < width; ++x) {
                uint8_t* a = row + 2 * (x * nc + nc - 1);
                put16(a, lookup16(png->gamma_from_linear_16, png->gamma_shift, get16(a)));
            }
            return;
        }
    }
    png_warning(png, "png_do_encode_alpha: unexpected call");
}

void png_do_scale_16_to_8(png_row_info* ri, uint8_t* row) {
    if (ri->bit_depth != 16) return;
    // The count is in samples, not in pixels or bytes, so alpha is scaled along with the colours.
    png_rowops().scale16(row, size_t(ri->width) * ri->channels);
    ri->bit_depth = 8;
    recompute(ri);
}

// Keeps the high byte of a sample and drops the low one, so 0x12FF becomes 0x12. Going forwards is
// right here, because byte i is written no earlier than byte 2i is read.
void png_do_chop(png_row_info* ri, uint8_t* row) {
    if (ri->bit_depth != 16) return;
    const size_t n = size_t(ri->width) * ri->channels;
    for (size_t i = 0; i < n; ++i) row[i] = row[2 * i];
    ri->bit_depth = 8;
    recompute(ri);
}

// Makes indexes from RGB rows, ignoring alpha, or remaps the indexes of a palette row. Mind the
// parameter names: the driver passes png->quantize_lookup as palette_lookup and png->quantize_map
// as quantize_lookup. If the table that fits the row is null, the row is not changed.
void png_do_quantize(png_row_info* ri, uint8_t* row, const uint8_t* palette_lookup,
                     const uint8_t* quantize_lookup) {
    if (ri->bit_depth != 8) return;
    const size_t width = ri->width;
    if ((ri->color_type == color_type_rgb || ri->color_type == color_type_rgb_alpha) &&
        palette_lookup) {
        const size_t step = ri->color_type == color_type_rgb ? 3 : 4;
        for (size_t x = 0; x < width; ++x) {
            const uint8_t* p = row + x * step;
            // Keeps the top five bits of each component: (255, 128, 0) reads cell (31 << 10) | (16
            // << 5) | 0 = 32256.
            row[x] = palette_lookup[((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3)];
        }
        ri->color_type = color_type_palette;
        ri->channels = 1;
        recompute(ri);
    } else if (ri->color_type == color_type_palette && quantize_lookup) {
        for (size_t x = 0; x < width; ++x) row[x] = quantize_lookup[row[x]];
    }
}

void png_do_expand_16(png_row_info* ri, uint8_t* row) {
    if (ri->bit_depth != 8 || ri->color_type == color_type_palette) return;
    const size_t n = size_t(ri->width) * ri->channels;
    // Writing a byte twice multiplies it by 257, so 255 becomes 65535 and the full range is
    // reached. The loop runs backwards because the row doubles in length.
    for (size_t i = n; i-- > 0;) row[2 * i] = row[2 * i + 1] = row[i];
    ri->bit_depth = 16;
    recompute(ri);
}

// Moves samples down so that just their significant bits remain. The shifts are listed in the
// order red, green, blue, alpha, so this has to run before the steps that reorder samples or add a
// filler.
void png_do_unshift(png_row_info* ri, uint8_t* row, const png_color8* sig_bits) {
    if (ri->color_type == color_type_palette) return;
    const int depth = ri->bit_depth;
    int shift[4];
    int channels = 0;
    if (ri->color_type & color_mask_color) {
        shift[channels++] = depth - sig_bits->red;
        shift[channels++] = depth - sig_bits->green;
        shift[channels++] = depth - sig_bits->blue;
    } else {
        shift[channels++] = depth - sig_bits->gray;
    }
    if (ri->color_type & color_mask_alpha) shift[channels++] = depth - sig_bits->alpha;
    bool any = false;
    for (int c = 0; c < channels; ++c) {
        // A shift outside 1 to depth - 1 counts as none, so a significant-bit count that is zero,
        // or at least the depth, leaves the channel alone. If no channel has a shift, the row is
        // not touched.
        if (shift[c] <= 0 || shift[c] >= depth) {
            shift[c] = 0;
        } else {
            any = true;
        }
    }
    if (!any) return;
    switch (depth) {
        case 2:
            // At 2 bits the one possible shift is 1. The whole byte is shifted at once, and 0x55
            // clears the bits that cross over from the neighbouring samples.
            for (size_t i = 0; i < ri->rowbytes; ++i) row[i] = uint8_t((row[i] >> 1) & 0x55);
            break;
        case 4: {
            const int s = shift[0];
            // The mask does the same for two 4-bit samples: with s = 1, 0xF >> 1 is 7, and 7 *
            // 0x11 is 0x77.
            const unsigned m = (0xfu >> s) * 0x11u;
            for (size_t i = 0; i < ri->rowbytes; ++i) row[i] = uint8_t((row[i] >> s) & m);
            break;
        }
        case 8: {
            const size_t n = size_t(ri->width) * ri->channels;
            // The samples are interleaved, so i modulo the channel count finds the shift that
            // belongs to the sample.
            for (size_t i = 0; i < n; ++i) row[i] = uint8_t(row[i] >> shift[i % size_t(channels)]);
            break;
        }
        case 16: {
            const size_t n = size_t(ri->width) * ri->channels;
            for (size_t i = 0; i < n; ++i) {
                put16(row + 2 * i, get16(row + 2 * i) >> shift[i % size_t(channels)]);
            }
            break;
        }
        default:
            break;
    }
}

// Adds a constant sample before or after the samples of a pixel, working from the right because
// the row grows. Palette rows, low-depth rows and rows that already have alpha are left alone,
// which matches the test in png_read_transform_info. The driver passes the whole flags word, of
// which just filler_after matters here.
void png_do_read_filler(png_row_info* ri, uint8_t* row, uint32_t filler, uint32_t flags) {
    if (ri->color_type != color_type_gray && ri->color_type != color_type_rgb) return;
    if (ri->bit_depth != 8 && ri->bit_depth != 16) return;
    const size_t width = ri->width;
    const size_t sample = ri->bit_depth >> 3;
    const size_t in_px = sample * ri->channels;
    const size_t out_px = in_px + sample;
    const bool after = flags & filler_after;
    uint8_t fill[2];
    if (sample == 1) {
        fill[0] = uint8_t(filler);
    } else {
        // The filler's low byte first, unlike the samples.
        fill[0] = uint8_t(filler);
        fill[1] = uint8_t(filler >> 8);
    }
    for (size_t x = width; x-- > 0;) {
        // Six bytes hold the largest input, 16-bit RGB. The copy is needed because near the start
        // of the row a pixel's output overlaps its input.
        uint8_t px[6];
        std::memcpy(px, row + x * in_px, in_px);
        uint8_t* dp = row + x * out_px;
        if (after) {
            std::memcpy(dp, px, in_px);
            std::memcpy(dp + in_px, fill, sample);
        } else {
            std::memcpy(dp, fill, sample);
            std::memcpy(dp + sample, px, in_px);
        }
    }
    ri->channels = uint8_t(ri->channels + 1);
    recompute(ri);
}

// Finds alpha in the last sample, so it has to run before png_do_read_swap_alpha. At 16 bits,
// inverting the two bytes separately equals 65535 minus the sample: 0x1234 becomes 0xEDCB.
void png_do_read_invert_alpha(png_row_info* ri, uint8_t* row) {
    if (ri->color_type != color_type_gray_alpha && ri->color_type != color_type_rgb_alpha) return;
    if (ri->bit_depth != 8 && ri->bit_depth != 16) return;
    const size_t sample = ri->bit_depth >> 3;
    const size_t pixel = sample * ri->channels;
    for (size_t x = 0; x < ri->width; ++x) {
        uint8_t* a = row + x * pixel + pixel - sample;
        for (size_t k = 0; k < sample; ++k) a[k] = uint8_t(255 - a[k]);
    }
}

// Turns RGBA into ARGB and gray-alpha into alpha-gray. The row info does not record the new order,
// so steps that look for alpha at the end must come earlier.
void png_do_read_swap_alpha(png_row_info* ri, uint8_t* row) {
    if (ri->color_type != color_type_gray_alpha && ri->color_type != color_type_rgb_alpha) return;
    if (ri->bit_depth != 8 && ri->bit_depth != 16) return;
    const size_t sample = ri->bit_depth >> 3;
    const size_t pixel = sample * ri->channels;
    for (size_t x = 0; x < ri->width; ++x) {
        uint8_t* p = row + x * pixel;
        uint8_t alpha[2];
        std::memcpy(alpha, p + pixel - sample, sample);
        // The two ranges overlap, which rules out memcpy, and the move overwrites the alpha
        // sample, which is why it was saved first.
        std::memmove(p + sample, p, pixel - sample);
        std::memcpy(p, alpha, sample);
    }
}

// Adds green back to red and blue, for rows that store those two as differences from green. The
// sums wrap at the sample size: a stored red of 250 with green 10 gives 260, which is kept as 4.
void png_do_read_intrapixel(png_row_info* ri, uint8_t* row) {
    if (ri->color_type != color_type_rgb && ri->color_type != color_type_rgb_alpha) return;
    const size_t channels = ri->color_type == color_type_rgb ? 3 : 4;
    if (ri->bit_depth == 8) {
        for (size_t x = 0; x < ri->width; ++x) {
            uint8_t* p = row + x * channels;
            p[0] = uint8_t(p[0] + p[1]);
            p[2] = uint8_t(p[2] + p[1]);
        }
    } else if (ri->bit_depth == 16) {
        for (size_t x = 0; x < ri->width; ++x) {
            uint8_t* p = row + x * channels * 2;
            const unsigned g = get16(p + 2);
            put16(p, (get16(p) + g) & 0xffff);
            put16(p + 4, (get16(p + 4) + g) & 0xffff);
        }
    }
}

// Fills 2, 4, 16 or 256 grays evenly spaced from black to white, so the caller's array must have
// room for that many. The step is 255 / (num - 1): for 16 entries it is 17, and the last is 15 *
// 17 = 255. Another depth leaves the array untouched.
extern "C" void png_build_grayscale_palette(int bit_depth, png_color* palette) {
    if (!palette) return;
    int num, step;
    switch (bit_depth) {
        case 1:
            num = 2;
            step = 255;
            break;
        case 2:
            num = 4;
            step = 85;
            break;
        case 4:
            num = 16;
            step = 17;
            break;
        case 8:
            num = 256;
            step = 1;
            break;
        default:
            return;
    }
    for (int i = 0; i < num; ++i) {
        palette[i].red = palette[i].green = palette[i].blue = uint8_t(i * step);
    }
}

// ---------------------------------------------------------------------------------------------
// The per-row driver

void png_do_read_transformations(png_struct* png, png_row_info* ri) {
    // On entry ri has to describe the decoded row, and on return it describes the finished one.
    // The steps test ri as the previous step left it, so moving one can change what later ones do.
    if (!png->row_buffer) png_error(png, "NULL row buffer");
    if ((png->flags & check_rows_started) && !(png->flags & rows_started)) {
        png_error(png, "Uninitialized row");
    }
    // The first byte of a PNG row is its filter type, so the pixels begin one byte in.
    uint8_t* row = png->row_buffer + 1;
    const uint32_t t = png->transforms;
    if (t & transform_expand) {
        if (ri->color_type == color_type_palette) {
            png_do_expand_palette(ri, row, png->palette, png->transparency_alpha, png->num_trans);
        } else {
            png_do_expand(ri, row,
                          (png->num_trans && (t & transform_trns_to_alpha))
                              ? &png->transparency_color
                              : nullptr);
        }
    }
    // Without a background, alpha is dropped early and later steps have fewer samples to handle.
    // With one, it has to stay until composition has used it.
    if ((t & transform_strip_alpha) && !(t & transform_background) &&
        (ri->color_type == color_type_gray_alpha || ri->color_type == color_type_rgb_alpha)) {
        png_do_strip_channel(ri, row, 0);
    }
    // Comes before gray-to-RGB so that both can be requested, which yields RGB rows with equal
    // components.
    if (t & transform_rgb_to_gray) {
        if (png_do_rgb_to_gray(png, ri, row)) {
            // Set here and not cleared in this function, so it tells whether some row so far
            // contained colour.
            png->rgb_to_gray_status = 1;
            const uint32_t action = t & transform_rgb_to_gray;
            if (action == transform_rgb_to_gray_warn) {
                png_warning(png, "png_do_rgb_to_gray found nongray pixel");
            } else if (action == transform_rgb_to_gray_error) {
                png_error(png, "png_do_rgb_to_gray found nongray pixel");
            }
        }
    }
    if ((t & transform_gray_to_rgb) && !(png->mode & background_is_gray)) {
        png_do_gray_to_rgb(ri, row);
    }
    if (t & transform_background) png_do_compose(ri, row, png);
    // Runs just when nothing else corrects the samples: gray conversion and composition with alpha
    // or a key apply the tables themselves, and palette images were corrected during set-up.
    if ((t & transform_gamma) && !(t & transform_rgb_to_gray) &&
        !((t & transform_background) && (png->num_trans || (png->color_type & color_mask_alpha))) &&
        png->color_type != color_type_palette) {
        png_do_gamma(ri, row, png);
    }
    if ((t & transform_strip_alpha) && (t & transform_background) &&
        (ri->color_type == color_type_gray_alpha || ri->color_type == color_type_rgb_alpha)) {
        png_do_strip_channel(ri, row, 0);
    }
    if ((t & transform_encode_alpha) && (ri->color_type & color_mask_alpha)) {
        png_do_encode_alpha(ri, row, png);
    }
    if (t & transform_scale_16) png_do_scale_16_to_8(ri, row);
    if (t & transform_strip_16) png_do_chop(ri, row);
    // Quantizing works on 8-bit samples, so it stands after the two reductions from 16 bits and
    // before the widening to 16.
    if (t & transform_quantize) {
        png_do_quantize(ri, row, png->quantize_lookup, png->quantize_map);
        if (ri->rowbytes == 0) png_error(png, "png_do_quantize returned rowbytes=0");
    }
    if (t & transform_expand_16) png_do_expand_16(ri, row);
    // The delayed half of gray-to-RGB: composition with a gray background is finished by now, so
    // the samples can be replicated.
    if ((t & transform_gray_to_rgb) && (png->mode & background_is_gray)) {
        png_do_gray_to_rgb(ri, row);
    }
    if (t & transform_invert_mono) png_do_invert(ri, row);
    // Uses the shift_bits of the request, whereas the palette shift in set-up uses the
    // significant_bits of the file.
    if (t & transform_shift) png_do_unshift(ri, row, &png->shift_bits);
    if (t & transform_packing) png_do_unpack(ri, row);
    // Placed after unpacking, when indexes have a byte each. A negative max_palette_index turns
    // the check off.
    if (ri->color_type == color_type_palette && png->max_palette_index >= 0) {
        png_do_check_palette_indexes(png, ri);
    }
    // Reordering steps come late, because the steps above expect red first, alpha last and the
    // high byte first. Among them, alpha is inverted before it is swapped to the front, and the
    // bytes of 16-bit samples are swapped after the filler has been added.
    if (t & transform_bgr) png_do_bgr(ri, row);
    if (t & transform_packswap) png_do_packswap(ri, row);
    if (t & transform_filler) png_do_read_filler(ri, row, png->filler_value, png->flags);
    if (t & transform_invert_alpha) png_do_read_invert_alpha(ri, row);
    if (t & transform_swap_alpha) png_do_read_swap_alpha(ri, row);
    if (t & transform_swap) png_do_swap(ri, row);
    if (t & transform_user) {
        // The callback sees the finished row and may rewrite it in place. A declared depth or
        // channel count that is not zero then replaces the one in ri, and the row size is worked
        // out again from the result.
        if (png->read_user_transform_fn) png->read_user_transform_fn(png, ri, row);
        if (png->user_transform_depth) ri->bit_depth = png->user_transform_depth;
        if (png->user_transform_channels) ri->channels = png->user_transform_channels;
        recompute(ri);
    }
}
