// Transformations shared by reading and writing: their requests, the row operations both
// sides use, the writer's own row operations and the write-side driver.
#include <cstring>
#include <utility>

#include "dsp/rowops.h"
#include "pngpriv.h"
#include "suite/cpu.h"

namespace {

// Reverses the order of the fields in a byte but keeps the bits within each field. For bits = 2,
// 0x1b holds 0, 1, 2, 3 from the top; field i moves to position n - 1 - i, which gives 3, 2, 1, 0,
// or 0xe4.
constexpr uint8_t reverse_fields(unsigned b, unsigned bits) {
    unsigned r = 0;
    const unsigned n = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    for (unsigned i = 0; i < n; ++i) r |= ((b >> (i * bits)) & mask) << ((n - 1 - i) * bits);
    return uint8_t(r);
}

struct SwapTable {
    uint8_t v[256];
};

constexpr SwapTable make_swap(unsigned bits) {
    SwapTable t{};
    for (unsigned i = 0; i < 256; ++i) t.v[i] = reverse_fields(i, bits);
    return t;
}

// A byte with the order of its 1-, 2- or 4-bit pixels reversed.
constexpr SwapTable onebppswaptable = make_swap(1);
constexpr SwapTable twobppswaptable = make_swap(2);
constexpr SwapTable fourbppswaptable = make_swap(4);
// Checks one known value per table during compilation, so a mistake in reverse_fields stops the
// build.
static_assert(onebppswaptable.v[0x80] == 0x01 && twobppswaptable.v[0x1b] == 0xe4 &&
              fourbppswaptable.v[0x12] == 0x21);

// Has to follow any change of channels or bit_depth, because later row operations take the row
// length from rowbytes.
void recompute(png_row_info* ri) {
    ri->pixel_depth = uint8_t(ri->channels * ri->bit_depth);
    ri->rowbytes = png_rowbytes(ri->pixel_depth, ri->width);
}

// The table is filled on first use, according to the processor's features. Initialisation of a
// local static runs once even when several threads arrive together.
const pixaloom::RowOpsDsp& rowops() {
    static const pixaloom::RowOpsDsp dsp = [] {
        pixaloom::RowOpsDsp d;
        pixaloom::rowops_dsp_init(&d, suite::cpu_flags());
        return d;
    }();
    return dsp;
}

}  // namespace

// The row kernels chosen once for this processor.
const pixaloom::RowOpsDsp& png_rowops() {
    return rowops();
}

// ---------------------------------------------------------------------------------------------
// Requests

extern "C" {

void png_set_bgr(png_struct* png) {
    if (png) png->transforms |= transform_bgr;
}

// The depth is tested when the request is made, so the header must already be known; at other
// depths the request is ignored silently.
void png_set_swap(png_struct* png) {
    if (png && png->bit_depth == 16) png->transforms |= transform_swap;
}

void png_set_packing(png_struct* png) {
    if (png && png->bit_depth < 8) {
        png->transforms |= transform_packing;
        // The caller now hands over or receives one byte per pixel, while the image itself keeps
        // its small bit_depth.
        png->caller_bit_depth = 8;
    }
}

void png_set_packswap(png_struct* png) {
    if (png && png->bit_depth < 8) png->transforms |= transform_packswap;
}

void png_set_shift(png_struct* png, const png_color8* true_bits) {
    if (!png || !true_bits) return;
    // Significant bits of 0 or above the depth would make the shift loops run forever.
    if (png->color_type != color_type_palette) {
        const int depth = png->bit_depth;
        auto bad = [depth](int bits) { return bits < 1 || bits > depth; };
        const bool color = png->color_type & color_mask_color;
        if ((color && (bad(true_bits->red) || bad(true_bits->green) || bad(true_bits->blue))) ||
            (!color && bad(true_bits->gray)) ||
            ((png->color_type & color_mask_alpha) && bad(true_bits->alpha))) {
            png_warning(png, "Invalid significant bits for png_set_shift ignored");
            return;
        }
    }
    png->transforms |= transform_shift;
    png->shift_bits = *true_bits;
}

// Returns how many times the caller has to go through the image: 7 passes for Adam7 interlacing,
// otherwise 1.
int png_set_interlace_handling(png_struct* png) {
    if (png && png->interlace_type) {
        png->transforms |= transform_interlace;
        return 7;
    }
    return 1;
}

void png_set_filler(png_struct* png, uint32_t filler, int location) {
    if (!png) return;
    png->transforms |= transform_filler;
    // Only the low 16 bits are kept, enough for one sample at the greatest depth.
    png->filler_value = uint16_t(filler);
    if (location == 1) {
        png->flags |= filler_after;
    } else {
        png->flags &= ~filler_after;
    }
    // The filler widens the caller's pixels but not the image's own: RGB grows to 4 channels, gray
    // of at least 8 bits to 2. Other formats keep their channel count.
    if (png->color_type == color_type_rgb) {
        png->caller_channels = 4;
    } else if (png->color_type == color_type_gray && png->bit_depth >= 8) {
        png->caller_channels = 2;
    }
}

// Builds on png_set_filler and differs from it only by the extra flag, which marks the added
// channel as real alpha.
void png_set_add_alpha(png_struct* png, uint32_t filler, int location) {
    if (!png) return;
    png_set_filler(png, filler, location);
    png->transforms |= transform_add_alpha;
}

void png_set_swap_alpha(png_struct* png) {
    if (png) png->transforms |= transform_swap_alpha;
}

void png_set_invert_alpha(png_struct* png) {
    if (png) png->transforms |= transform_invert_alpha;
}

void png_set_invert_mono(png_struct* png) {
    if (png) png->transforms |= transform_invert_mono;
}

void png_set_user_transform_info(png_struct* png, void* ptr, int depth, int channels) {
    if (!png) return;
    png->user_transform_ptr = ptr;
    png->user_transform_depth = uint8_t(depth);
    png->user_transform_channels = uint8_t(channels);
}

void* png_get_user_transform_ptr(const png_struct* png) {
    return png ? png->user_transform_ptr : nullptr;
}

uint32_t png_get_current_row_number(const png_struct* png) {
    // Row numbers start at 0, so a null structure is reported with the largest 32-bit value, not
    // with 0. The pass getter below returns 8 for the same reason, beyond the seven passes of
    // Adam7.
    return png ? png->current_row_number : 0xffffffffu;
}

uint8_t png_get_current_pass_number(const png_struct* png) {
    return png ? png->current_pass : 8;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// Shared row operations

void png_do_invert(png_row_info* ri, uint8_t* row) {
    if (ri->color_type == color_type_gray) {
        // Below 8 bits one byte holds several pixels, and complementing it inverts them all at
        // once, whatever their depth.
        for (size_t i = 0; i < ri->rowbytes; ++i) row[i] = uint8_t(~row[i]);
    } else if (ri->color_type == color_type_gray_alpha && ri->bit_depth == 8) {
        // The strides of 2 and 4 bytes step over the alpha sample, which must not be inverted
        // along with the gray one.
        for (size_t i = 0; i < ri->rowbytes; i += 2) row[i] = uint8_t(~row[i]);
    } else if (ri->color_type == color_type_gray_alpha && ri->bit_depth == 16) {
        for (size_t i = 0; i < ri->rowbytes; i += 4) {
            row[i] = uint8_t(~row[i]);
            row[i + 1] = uint8_t(~row[i + 1]);
        }
    }
}

void png_do_swap(png_row_info* ri, uint8_t* row) {
    if (ri->bit_depth != 16) return;
    // The kernel counts 16-bit samples, not bytes or pixels.
    rowops().swap16(row, size_t(ri->width) * ri->channels);
}

void png_do_packswap(png_row_info* ri, uint8_t* row) {
    const uint8_t* table;
    if (ri->bit_depth == 1) {
        table = onebppswaptable.v;
    } else if (ri->bit_depth == 2) {
        table = twobppswaptable.v;
    } else if (ri->bit_depth == 4) {
        table = fourbppswaptable.v;
    } else {
        return;
    }
    for (size_t i = 0; i < ri->rowbytes; ++i) row[i] = table[row[i]];
}

// Removes the first or last sample of each pixel in place and closes the gaps. For 8-bit RGB with
// a filler, keep is 3 and pixel is 4, so a row of 10 pixels shrinks from 40 bytes to 30.
void png_do_strip_channel(png_row_info* ri, uint8_t* row, int at_start) {
    if ((ri->channels != 2 && ri->channels != 4) || (ri->bit_depth != 8 && ri->bit_depth != 16)) {
        return;
    }
    const size_t sample = ri->bit_depth >> 3;
    const size_t keep = (ri->channels - 1) * sample;
    const size_t pixel = ri->channels * sample;
    uint8_t* dp = row;
    const uint8_t* sp = row + (at_start ? sample : 0);
    for (size_t x = 0; x < ri->width; ++x) {
        // Source and destination overlap, hence memmove. The write position never passes the read
        // position, so going from left to right destroys no sample still to be read.
        std::memmove(dp, sp, keep);
        dp += keep;
        sp += pixel;
    }
    ri->channels = uint8_t(ri->channels - 1);
    // A row with a filler already has a colour type without alpha, and that stays; only true alpha
    // types have to change.
    if (ri->color_type == color_type_gray_alpha) {
        ri->color_type = color_type_gray;
    } else if (ri->color_type == color_type_rgb_alpha) {
        ri->color_type = color_type_rgb;
    }
    ri->pixel_depth = uint8_t(ri->channels * ri->bit_depth);
    ri->rowbytes = size_t(dp - row);
}

void png_do_bgr(png_row_info* ri, uint8_t* row) {
    if (!(ri->color_type & color_mask_color)) return;
    // The palette type also carries the colour bit, so the mask test above lets it through; the 0
    // here turns it away.
    const unsigned channels = ri->color_type == color_type_rgb         ? 3
                              : ri->color_type == color_type_rgb_alpha ? 4
                                                                       : 0;
    if (!channels) return;
    if (ri->bit_depth == 8) {
        if (channels == 3) {
            rowops().bgr8x3(row, ri->width);
        } else {
            rowops().bgr8x4(row, ri->width);
        }
    } else if (ri->bit_depth == 16) {
        const size_t step = channels * 2;
        for (size_t x = 0; x < ri->width; ++x) {
            uint8_t* p = row + x * step;
            // Red occupies bytes 0 and 1, blue bytes 4 and 5. Each sample keeps its own byte
            // order.
            std::swap(p[0], p[4]);
            std::swap(p[1], p[5]);
        }
    }
}

void png_do_check_palette_indexes(png_struct* png, png_row_info* ri) {
    // With a palette as large as the depth allows, no index can fall outside it, so scanning would
    // be wasted work. At depth 4 that means 16 entries or more.
    if (png->num_palette == 0 || ri->bit_depth > 8 || png->num_palette >= (1u << ri->bit_depth)) {
        return;
    }
    // Every index of the row; padding bits of the last byte are not pixels.
    const unsigned d = ri->bit_depth;
    const uint8_t* row = png->row_buffer + 1;
    int max = png->max_palette_index;
    for (size_t x = 0; x < ri->width; ++x) {
        const size_t bit = x * d;
        // Pixels are packed from the high bits down. At depth 2, pixel 5 starts at bit 10, so it
        // lies in byte 1 and is shifted right by 8 - 2 - 2 = 4.
        const int index = (row[bit >> 3] >> (8 - d - (bit & 7))) & ((1 << d) - 1);
        if (index > max) max = index;
    }
    png->max_palette_index = max;
}

// ---------------------------------------------------------------------------------------------
// Write-side row operations

void png_do_pack(png_row_info* ri, uint8_t* row, unsigned bit_depth) {
    if (ri->bit_depth != 8 || ri->channels != 1) return;
    if (bit_depth == 1 || bit_depth == 2 || bit_depth == 4) {
        const unsigned per_byte = 8 / bit_depth;
        const unsigned mask = (1u << bit_depth) - 1;
        size_t out = 0;
        for (size_t x = 0; x < ri->width; x += per_byte) {
            unsigned v = 0;
            for (unsigned j = 0; j < per_byte; ++j) {
                unsigned s = 0;
                // Positions past the end of the row contribute zeros, which pads the last byte. At
                // depth 1 every nonzero sample becomes 1, so a caller may use 255 for white;
                // deeper formats just keep the low bits.
                if (x + j < ri->width) {
                    s = bit_depth == 1 ? (row[x + j] != 0) : (row[x + j] & mask);
                }
                v |= s << (8 - bit_depth * (j + 1));
            }
            row[out++] = uint8_t(v);
        }
    }
    ri->bit_depth = uint8_t(bit_depth);
    recompute(ri);
}

// Scales samples from their significant bits to the full depth by repeating the bit pattern. With
// 5 bits in 8, j takes the values 3 and -2: 22 becomes 22 << 3 | 22 >> 2 = 181, and the maximum 31
// becomes 255.
void png_do_shift(png_row_info* ri, uint8_t* row, const png_color8* bit_depth) {
    if (ri->color_type == color_type_palette) return;
    int shift_start[4], shift_dec[4];
    int channels = 0;
    if (ri->color_type & color_mask_color) {
        shift_start[channels] = ri->bit_depth - bit_depth->red;
        shift_dec[channels++] = bit_depth->red;
        shift_start[channels] = ri->bit_depth - bit_depth->green;
        shift_dec[channels++] = bit_depth->green;
        shift_start[channels] = ri->bit_depth - bit_depth->blue;
        shift_dec[channels++] = bit_depth->blue;
    } else {
        shift_start[channels] = ri->bit_depth - bit_depth->gray;
        shift_dec[channels++] = bit_depth->gray;
    }
    if (ri->color_type & color_mask_alpha) {
        shift_start[channels] = ri->bit_depth - bit_depth->alpha;
        shift_dec[channels++] = bit_depth->alpha;
    }
    // A significant-bit count of 0 or above the depth would never end the repetition.
    for (int c = 0; c < channels; ++c) {
        if (shift_dec[c] <= 0 || shift_dec[c] > ri->bit_depth) return;
    }
    if (ri->bit_depth < 8) {
        unsigned mask = 0xff;
        // Several pixels share a byte here, so a shift can carry bits into the neighbouring pixel.
        // In these two cases the mask keeps just the lowest bit of each field: 3 bits in 4 end
        // with a right shift by 2, of which only one bit belongs to the pixel.
        if (bit_depth->gray == 1 && ri->bit_depth == 2) {
            mask = 0x55;
        } else if (bit_depth->gray == 3 && ri->bit_depth == 4) {
            mask = 0x11;
        }
        for (size_t i = 0; i < ri->rowbytes; ++i) {
            const unsigned v = row[i];
            unsigned out = 0;
            for (int j = shift_start[0]; j > -shift_dec[0]; j -= shift_dec[0]) {
                out |= j > 0 ? v << j : (v >> -j) & mask;
            }
            row[i] = uint8_t(out);
        }
    } else if (ri->bit_depth == 8) {
        const size_t n = size_t(ri->width) * ri->channels;
        for (size_t i = 0; i < n; ++i) {
            const int c = int(i % size_t(channels));
            const unsigned v = row[i];
            unsigned out = 0;
            for (int j = shift_start[c]; j > -shift_dec[c]; j -= shift_dec[c]) {
                out |= j > 0 ? v << j : v >> -j;
            }
            row[i] = uint8_t(out);
        }
    } else {
        const size_t n = size_t(ri->width) * ri->channels;
        for (size_t i = 0; i < n; ++i) {
            const int c = int(i % size_t(channels));
            // Samples are read high byte first, so png_do_swap must already have put little-endian
            // input into PNG order.
            const unsigned v = (unsigned(row[2 * i]) << 8) | row[2 * i + 1];
            unsigned out = 0;
            for (int j = shift_start[c]; j > -shift_dec[c]; j -= shift_dec[c]) {
                out |= j > 0 ? v << j : v >> -j;
            }
            row[2 * i] = uint8_t(out >> 8);
            row[2 * i + 1] = uint8_t(out);
        }
    }
}

// Moves alpha from the front of each pixel to the back, the order PNG stores: ARGB becomes RGBA.
// The alpha sample is set aside first, since the memmove overwrites its place.
void png_do_write_swap_alpha(png_row_info* ri, uint8_t* row) {
    if (ri->color_type != color_type_gray_alpha && ri->color_type != color_type_rgb_alpha) return;
    if (ri->bit_depth != 8 && ri->bit_depth != 16) return;
    const size_t sample = ri->bit_depth >> 3;
    const size_t pixel = sample * ri->channels;
    for (size_t x = 0; x < ri->width; ++x) {
        uint8_t* p = row + x * pixel;
        uint8_t alpha[2];
        std::memcpy(alpha, p, sample);
        std::memmove(p, p + sample, pixel - sample);
        std::memcpy(p + pixel - sample, alpha, sample);
    }
}

void png_do_write_invert_alpha(png_row_info* ri, uint8_t* row) {
    png_do_read_invert_alpha(ri, row);
}

// Replaces red and blue by their differences from green. The arithmetic wraps, so nothing is lost:
// red 10 with green 20 is stored as 246, and adding 20 modulo 256 gives 10 again.
void png_do_write_intrapixel(png_row_info* ri, uint8_t* row) {
    if (!(ri->color_type & color_mask_color)) return;
    const size_t channels = ri->color_type == color_type_rgb ? 3 : 4;
    if (ri->color_type != color_type_rgb && ri->color_type != color_type_rgb_alpha) return;
    if (ri->bit_depth == 8) {
        for (size_t x = 0; x < ri->width; ++x) {
            uint8_t* p = row + x * channels;
            p[0] = uint8_t(p[0] - p[1]);
            p[2] = uint8_t(p[2] - p[1]);
        }
    } else if (ri->bit_depth == 16) {
        for (size_t x = 0; x < ri->width; ++x) {
            uint8_t* p = row + x * channels * 2;
            const unsigned g = (unsigned(p[2]) << 8) | p[3];
            const unsigned r = ((unsigned(p[0]) << 8) | p[1]) - g;
            const unsigned b = ((unsigned(p[4]) << 8) | p[5]) - g;
            p[0] = uint8_t(r >> 8);
            p[1] = uint8_t(r);
            p[4] = uint8_t(b >> 8);
            p[5] = uint8_t(b);
        }
    }
}

// Turns the caller's row into the image's format, in place, one requested step at a time. Each
// step updates ri where the layout changes, and the next relies on it, so the order is part of the
// contract.
void png_do_write_transformations(png_struct* png, png_row_info* ri) {
    if (!png) return;
    // The first byte of the buffer is the filter type; pixels start after it.
    uint8_t* row = png->row_buffer + 1;
    if ((png->transforms & transform_user) && png->write_user_transform_fn) {
        png->write_user_transform_fn(png, ri, row);
    }
    if (png->transforms & transform_filler) {
        if (png->color_type & (color_mask_palette | color_mask_alpha)) {
            png_warning(png, "incorrect png_set_filler call ignored");
            // Palette and alpha images have no filler to remove. Clearing the request means the
            // warning appears once and not for every row.
            png->transforms &= ~transform_filler;
        } else {
            png_do_strip_channel(ri, row, !(png->flags & filler_after));
        }
    }
    // Reordering applies to rows the caller has already packed. It has to precede packing: a row
    // still at 8 bits per sample passes through unchanged, and png_do_pack then produces PNG order
    // by itself.
    if (png->transforms & transform_packswap) png_do_packswap(ri, row);
    if (png->transforms & transform_packing) png_do_pack(ri, row, png->bit_depth);
    if (png->transforms & transform_swap) png_do_swap(ri, row);
    if (png->transforms & transform_shift) png_do_shift(ri, row, &png->shift_bits);
    if (png->transforms & transform_swap_alpha) png_do_write_swap_alpha(ri, row);
    if (png->transforms & transform_invert_alpha) png_do_write_invert_alpha(ri, row);
    if (png->transforms & transform_bgr) png_do_bgr(ri, row);
    if (png->transforms & transform_invert_mono) png_do_invert(ri, row);
}
