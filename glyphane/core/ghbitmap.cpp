// Bitmap utilities: copy, conversion of every pixel mode to one byte per pixel, synthetic
// emboldening, and a slot taking ownership of its bitmap buffer.
#include <cstdlib>
#include <cstring>

#include "core/ghobjs.h"

namespace {

// The sign of pitch gives only the row direction, so the size uses its magnitude.
size_t buffer_size(const GH_Bitmap* b) {
    return static_cast<size_t>(std::abs(b->pitch)) * static_cast<size_t>(b->rows);
}

// The row that shows at the top of the image: the buffer start, or its last row when rows run
// upward in memory.
const uint8_t* top_row(const GH_Bitmap* b) {
    // The test for zero rows keeps rows - 1 from turning into a huge unsigned factor. Adding the
    // signed pitch to the result steps down the image in either layout.
    if (b->pitch >= 0 || b->rows == 0) return b->buffer;
    return b->buffer + static_cast<size_t>(-b->pitch) * static_cast<size_t>(b->rows - 1);
}

// One source row of a packed mode unpacked to one byte per pixel: `per` pixels of `bits` bits
// in each byte, the most significant first.
void unpack_row(const uint8_t* s, uint8_t* t, int width, int bits) {
    // With bits = 2, the byte 0xE4 becomes 3, 2, 1, 0. Values keep their small range and are not
    // stretched to 0..255.
    const int per = 8 / bits;
    const unsigned mask = (1u << bits) - 1;
    int x = 0;
    for (; x + per <= width; x += per, ++s) {
        const unsigned v = *s;
        for (int k = 0; k < per; ++k)
            *t++ = static_cast<uint8_t>((v >> (8 - bits * (k + 1))) & mask);
    }
    // The last, partly used byte is read only when pixels remain, so a width that fills its bytes
    // exactly never reads past them.
    if (x < width) {
        const unsigned v = *s;
        for (int k = 0; x < width; ++k, ++x)
            *t++ = static_cast<uint8_t>((v >> (8 - bits * (k + 1))) & mask);
    }
}

int bits_per_pixel(uint8_t mode) {
    switch (mode) {
        case GH_PIXEL_MODE_MONO:
            return 1;
        case GH_PIXEL_MODE_GRAY2:
            return 2;
        case GH_PIXEL_MODE_GRAY4:
            return 4;
        default:
            return 8;
    }
}

}  // namespace

extern "C" {

void GH_Bitmap_New(GH_Bitmap* abitmap) {
    if (abitmap) std::memset(abitmap, 0, sizeof *abitmap);
}

GH_Error GH_Bitmap_Copy(GH_Library library, const GH_Bitmap* source, GH_Bitmap* target) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!source || !target) return GH_Err_Invalid_Argument;
    if (source == target) return 0;
    if (!source->buffer) {
        *target = *source;
        return 0;
    }
    GH_Memory memory = library->memory;
    const size_t size = buffer_size(source);
    GH_Error error = 0;
    // The old block's size is worked out from the target's own pitch and rows, so these must
    // describe its buffer on entry.
    if (target->buffer) {
        const size_t old = buffer_size(target);
        if (old != size)
            target->buffer = static_cast<uint8_t*>(gh_mem_qrealloc(
                memory, 1, ptrdiff_t(old), ptrdiff_t(size), target->buffer, &error));
    } else {
        target->buffer = static_cast<uint8_t*>(gh_mem_qalloc(memory, ptrdiff_t(size), &error));
    }
    if (error) return error;
    // The record assignment below overwrites the pointer with the source's, so the target's own
    // block is saved first and put back.
    uint8_t* buffer = target->buffer;
    *target = *source;
    target->buffer = buffer;
    std::memcpy(buffer, source->buffer, size);
    return 0;
}

GH_Error GH_Bitmap_Convert(GH_Library library, const GH_Bitmap* source, GH_Bitmap* target,
                           int32_t alignment) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!source || !target) return GH_Err_Invalid_Argument;
    const uint8_t mode = source->pixel_mode;
    if (mode < GH_PIXEL_MODE_MONO || mode > GH_PIXEL_MODE_LCD_V) return GH_Err_Invalid_Argument;

    const int width = source->width;
    const int rows = source->rows;
    // Padding brings the row up to a multiple of alignment: width 10 with alignment 4 has
    // remainder 2, so pad is 2 and the pitch 12. Zero or negative alignment adds none.
    int pad = 0;
    if (alignment > 0) {
        pad = width % alignment;
        if (pad) pad = alignment - pad;
    }
    const int64_t pitch = int64_t{width} + pad;
    const uint64_t size = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(rows);
    if (pitch > INT32_MAX || size > static_cast<uint64_t>(PTRDIFF_MAX))
        return GH_Err_Invalid_Argument;
    // The target's shape changes only once its buffer holds the new one.
    const size_t old_size = buffer_size(target);
    // The buffer only grows here; a smaller result reuses the block already held.
    if (size > old_size) {
        GH_Error error = 0;
        target->buffer = static_cast<uint8_t*>(gh_mem_qrealloc(
            library->memory, 1, ptrdiff_t(old_size), ptrdiff_t(size), target->buffer, &error));
        if (error) return error;
    }
    target->pixel_mode = GH_PIXEL_MODE_GRAY;
    target->rows = rows;
    target->width = width;
    // The target's pitch is never negative, so its rows run top-down even when the source's run
    // upward.
    target->pitch = static_cast<int>(pitch);

    const int bits = bits_per_pixel(mode);
    // Records the unscaled range: 2, 4 or 16 levels for packed modes, 256 for the rest.
    target->num_grays = static_cast<int16_t>(bits == 8 ? 256 : 1 << bits);
    const uint8_t* s = top_row(source);
    uint8_t* t = target->buffer;
    for (int y = 0; y < rows; ++y, s += source->pitch, t += pitch) {
        if (bits == 8)
            std::memcpy(t, s, static_cast<size_t>(width));
        else
            unpack_row(s, t, width, bits);
    }
    return 0;
}

GH_Error GH_Bitmap_Done(GH_Library library, GH_Bitmap* bitmap) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!bitmap) return GH_Err_Invalid_Argument;
    gh_mem_free(library->memory, bitmap->buffer);
    // Clearing the whole record leaves no stale pointer or size behind.
    std::memset(bitmap, 0, sizeof *bitmap);
    return 0;
}

GH_Error GH_Bitmap_Embolden(GH_Library library, GH_Bitmap* bitmap, GH_Pos x_strength,
                            GH_Pos y_strength) {
    if (!library) return GH_Err_Invalid_Library_Handle;
    if (!bitmap || !bitmap->buffer) return GH_Err_Invalid_Argument;
    // Strengths are in 1/64 pixel and round to whole pixels: 96 gives 2 and 31 gives 0. Slightly
    // negative values round to 0 and are accepted; -33 becomes -1 and is refused.
    int64_t xstr = (int64_t{x_strength} + 32) >> 6;
    int64_t ystr = (int64_t{y_strength} + 32) >> 6;
    if (xstr == 0 && ystr == 0) return 0;
    if (xstr < 0 || ystr < 0) return GH_Err_Invalid_Argument;

    GH_Error error = 0;
    switch (bitmap->pixel_mode) {
        case GH_PIXEL_MODE_GRAY2:
        // The smearing below handles single bits or whole bytes, so packed grays are expanded
        // first. The bitmap stays in the one-byte mode afterwards, with num_grays at 4 or 16.
        case GH_PIXEL_MODE_GRAY4: {
            const int64_t align = bitmap->pixel_mode == GH_PIXEL_MODE_GRAY2
                                      ? (bitmap->width + xstr + 3) / 4
                                      : (bitmap->width + xstr + 1) / 2;
            GH_Bitmap tmp;
            GH_Bitmap_New(&tmp);
            error = GH_Bitmap_Convert(library, bitmap, &tmp, static_cast<int32_t>(align));
            if (error) {
                // The original bitmap is still intact at this point; only the temporary is
                // released.
                GH_Bitmap_Done(library, &tmp);
                return error;
            }
            GH_Bitmap_Done(library, bitmap);
            *bitmap = tmp;
            break;
        }
        case GH_PIXEL_MODE_MONO:
            // Bits are carried in from just one neighbouring byte, with a shift of 8 - i, which
            // would turn negative beyond 8.
            if (xstr > 8) xstr = 8;
            break;
        case GH_PIXEL_MODE_LCD:
            // Width counts samples here, three to a pixel, so the strength is tripled to match;
            // the vertical mode does the same with rows.
            xstr *= 3;
            break;
        case GH_PIXEL_MODE_LCD_V:
            ystr *= 3;
            break;
        case GH_PIXEL_MODE_GRAY:
            break;
        default:
            return GH_Err_Invalid_Glyph_Format;
    }

    // Room for the wider and taller image.
    const int bpp = bits_per_pixel(bitmap->pixel_mode);
    const int64_t width = bitmap->width;
    const int64_t rows = bitmap->rows;
    // Bytes per row, rounded up: a mono width of 10 plus 1 needs 11 bits, hence 2 bytes.
    const int64_t new_pitch = (((width + xstr) * bpp) + 7) >> 3;
    const int64_t pitch = std::abs(bitmap->pitch);
    if (ystr == 0 && new_pitch <= pitch) {
        // The rows have room: clear what lies right of the new width.
        const int64_t bit_width = (width + xstr) * bpp;
        if (bit_width < pitch * 8) {
            const int64_t first = bit_width >> 3;
            // The low byte of the shifted constant keeps the leading bits that are in use: for 11
            // bits, first is 1 and the mask is 0xE0.
            const unsigned keep = 0xFF00u >> (bit_width & 7);
            for (int64_t y = 0; y < rows; ++y) {
                uint8_t* row = bitmap->buffer + y * pitch;
                if (bit_width & 7) {
                    row[first] &= static_cast<uint8_t>(keep);
                    std::memset(row + first + 1, 0, static_cast<size_t>(pitch - first - 1));
                } else {
                    std::memset(row + first, 0, static_cast<size_t>(pitch - first));
                }
            }
        }
    } else {
        if (new_pitch > INT32_MAX || rows + ystr > INT32_MAX) return GH_Err_Array_Too_Large;
        auto* buffer = static_cast<uint8_t*>(
            gh_mem_realloc(library->memory, static_cast<ptrdiff_t>(rows + ystr), 0,
                           static_cast<ptrdiff_t>(new_pitch), nullptr, &error));
        if (error) return error;
        const size_t len = static_cast<size_t>((width * bpp + 7) >> 3);
        // The new rows are the top ones: first in memory for a positive pitch, last otherwise.
        const int64_t shift = bitmap->pitch > 0 ? ystr : 0;
        for (int64_t y = 0; y < rows; ++y)
            std::memcpy(buffer + (y + shift) * new_pitch, bitmap->buffer + y * pitch, len);
        // The old rows have been copied by now, so their block can go; a failed allocation above
        // returned with it still in place.
        gh_mem_free(library->memory, bitmap->buffer);
        bitmap->buffer = buffer;
        bitmap->pitch = static_cast<int>(bitmap->pitch < 0 ? -new_pitch : new_pitch);
    }

    // Dilate each old row rightward, then upward, from the top row down.
    const int64_t spitch = bitmap->pitch;
    const int64_t apitch = std::abs(spitch);
    // Both forms point at the topmost old row. Adding spitch then moves down the image and
    // subtracting it moves up.
    uint8_t* p = spitch > 0 ? bitmap->buffer + spitch * ystr
                            : bitmap->buffer + apitch * (rows > 0 ? rows - 1 : 0);
    const int num_grays = bitmap->num_grays;
    for (int64_t y = 0; y < rows; ++y, p += spitch) {
        // Going from right to left, the bytes to the left still hold their original values when
        // they are read, so the smear does not compound.
        for (int64_t x = apitch - 1; x >= 0; --x) {
            const unsigned tmp = p[x];
            for (int64_t i = 1; i <= xstr; ++i) {
                if (bitmap->pixel_mode == GH_PIXEL_MODE_MONO) {
                    // tmp holds the byte before smearing: 0x80 with strength 2 becomes 0xE0. Bits
                    // leaving the left neighbour enter at the top, so its 0x01 sets 0x80 here when
                    // i is 1.
                    p[x] = static_cast<uint8_t>(p[x] | (tmp >> i));
                    if (x > 0) p[x] = static_cast<uint8_t>(p[x] | (p[x - 1] << (8 - i)));
                } else {
                    if (x - i < 0) break;
                    // Sums saturate at the brightest level: with 256 grays 200 + 100 gives 255,
                    // with 4 grays 2 + 2 gives 3. Nothing further can change the pixel, so the
                    // loop ends.
                    if (p[x] + p[x - i] >= num_grays) {
                        p[x] = static_cast<uint8_t>(num_grays - 1);
                        break;
                    }
                    p[x] = static_cast<uint8_t>(p[x] + p[x - i]);
                    if (p[x] == num_grays - 1) break;
                }
            }
        }
        // Only rows above are changed, and those have had their turn, so each row spreads exactly
        // ystr rows up.
        for (int64_t j = 1; j <= ystr; ++j) {
            uint8_t* q = p - j * spitch;
            for (int64_t x = 0; x < apitch; ++x) q[x] |= p[x];
        }
    }
    bitmap->width = static_cast<int>(width + xstr);
    bitmap->rows = static_cast<int>(rows + ystr);
    return 0;
}

GH_Error GH_GlyphSlot_Own_Bitmap(GH_GlyphSlot slot) {
    // Nothing to do counts as success: no slot, no bitmap image, or a buffer the slot already
    // owns.
    if (!slot || slot->format != GH_GLYPH_FORMAT_BITMAP ||
        (slot->internal->flags & GH_GLYPH_OWN_BITMAP))
        return 0;
    GH_Bitmap copy;
    GH_Bitmap_New(&copy);
    const GH_Error error = GH_Bitmap_Copy(slot->library, &slot->bitmap, &copy);
    if (error) return error;
    // The slot switches to the copy only once it is complete, so a failure leaves it on the
    // borrowed buffer. That buffer is not freed, since the slot did not own it.
    slot->bitmap = copy;
    slot->internal->flags |= GH_GLYPH_OWN_BITMAP;
    slot->internal->bitmap_buffer = nullptr;  // a copy, not kept as a spare
    return 0;
}

}  // extern "C"
