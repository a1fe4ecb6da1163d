// Shared services of both directions: version texts, information records and their release,
// signature and CRC, IHDR validation, fixed-point arithmetic, chromaticities, the number
// grammar and text forms, RFC 1123 dates, the keep list lookup and the gamma tables.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "pngpriv.h"

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr char kVersion[] = "1.5.14";

// png_info records carry the allocator that made them, so that replacing or releasing one
// never hands a block to another allocator.
struct InfoHeader {
    // A null malloc_fn means the block came from std::malloc, and a null free_fn sends it back
    // through std::free. mem_ptr is handed to both callbacks unchanged.
    png_malloc_ptr malloc_fn;
    png_free_ptr free_fn;
    void* mem_ptr;
    // Marks where the png_info begins. Only its offset is used, and its type gives that offset the
    // strictest standard alignment, so the record behind the header is properly aligned.
    max_align_t pad;
};

// Steps back from the record to the header in front of it. This holds only for pointers that
// info_alloc returned; a png_info declared as a plain variable has no header there.
InfoHeader* header_of(png_info* info) {
    return reinterpret_cast<InfoHeader*>(reinterpret_cast<uint8_t*>(info) -
                                         offsetof(InfoHeader, pad));
}

// Allocates header and record as one block, zeroes it, notes the allocator in the header and
// returns the address of the record part. Returns null when the allocation fails.
png_info* info_alloc(png_malloc_ptr malloc_fn, png_free_ptr free_fn, void* mem_ptr) {
    constexpr size_t size = offsetof(InfoHeader, pad) + sizeof(png_info);
    void* p;
    if (malloc_fn) {
        png_struct dummy;
        std::memset(static_cast<void*>(&dummy), 0, sizeof dummy);
        dummy.mem_ptr = mem_ptr;
        p = malloc_fn(&dummy, size);
    } else {
        p = std::malloc(size);
    }
    if (!p) return nullptr;
    std::memset(p, 0, size);
    auto* h = static_cast<InfoHeader*>(p);
    h->malloc_fn = malloc_fn;
    h->free_fn = free_fn;
    h->mem_ptr = mem_ptr;
    return reinterpret_cast<png_info*>(static_cast<uint8_t*>(p) + offsetof(InfoHeader, pad));
}

// Gives back the whole block, which starts at the header and not at info. Buffers the record
// points to are not touched, so they must be released beforehand.
void info_release(png_info* info) {
    InfoHeader* h = header_of(info);
    if (h->free_fn) {
        png_struct dummy;
        std::memset(static_cast<void*>(&dummy), 0, sizeof dummy);
        dummy.mem_ptr = h->mem_ptr;
        h->free_fn(&dummy, h);
    } else {
        std::free(h);
    }
}

}  // namespace

// Gives other source files access to info_release, which is local to this one, and accepts null.
void png_release_info_record(png_info* info) {
    if (info) info_release(info);
}

extern "C" {

// ---------------------------------------------------------------------------------------------
// Version texts

uint32_t png_access_version_number(void) {
    // The same version as kVersion in the form major * 10000 + minor * 100 + release: 1.5.14 gives
    // 10000 + 500 + 14. The two and the texts below must be changed together.
    return 10514;
}
const char* png_get_header_ver(const png_struct*) {
    return kVersion;
}
const char* png_get_pixaloom_ver(const png_struct*) {
    return kVersion;
}
const char* png_get_header_version(const png_struct*) {
    return " pixaloom version 1.5.14 - January 24, 2013\n\n";
}
const char* png_get_copyright(const png_struct*) {
    return "\n"
           "pixaloom version 1.5.14 - January 24, 2013\n"
           "Copyright (c) 2013 The pixaloom developers\n"
           "Copyright (c) 2013 The media suite contributors\n"
           "Copyright (c) 2013 The authors of the PNG codec\n";
}

// ---------------------------------------------------------------------------------------------
// Information records

png_info* png_create_info_struct(png_struct* png) {
    if (!png) return nullptr;
    png_info* info = info_alloc(png->malloc_fn, png->free_fn, png->mem_ptr);
    // The size passed equals the record size, so this call only clears the record and never
    // replaces it.
    if (info) png_info_init_3(&info, sizeof(png_info));
    return info;
}

// Clears a record, first swapping it for a new block when the caller's idea of its size is smaller
// than the real one. The caller's pointer can therefore change. Buffers the old record points to
// are not freed here.
void png_info_init_3(png_info** info_ptr, size_t size) {
    if (!info_ptr || !*info_ptr) return;
    png_info* info = *info_ptr;
    if (size < sizeof(png_info)) {
        // Copied by value because the header lies inside the block that the next line releases,
        // while its allocator is still needed for the replacement.
        const InfoHeader h = *header_of(info);
        info_release(info);
        info = info_alloc(h.malloc_fn, h.free_fn, h.mem_ptr);
        *info_ptr = info;
        // The caller's pointer has already been set to null at this point, so it does not keep the
        // address of the released block.
        if (!info) return;
    }
    std::memset(static_cast<void*>(info), 0, sizeof(png_info));
}

// Empties the record before releasing its block, since the first step still needs the fields. The
// caller's pointer ends up null, which makes a second call do nothing.
void png_destroy_info_struct(png_struct* png, png_info** info_ptr) {
    if (!png || !info_ptr || !*info_ptr) return;
    png_info_destroy(png, *info_ptr);
    info_release(*info_ptr);
    *info_ptr = nullptr;
}

// Moves responsibility for the buffers named in mask: 1 sets the ownership bits, so png_free_data
// will release them, and 2 clears them, so it leaves them to the caller. Any other value changes
// nothing but a warning is given.
void png_data_freer(png_struct* png, png_info* info, int freer, uint32_t mask) {
    if (!png || !info) return;
    if (freer == 1) {
        info->owned_data |= mask;
    } else if (freer == 2) {
        info->owned_data &= ~mask;
    } else {
        png_warning(png, "Unknown freer parameter in png_data_freer");
    }
}

// Releases the parts of a record that are both named in mask and marked as owned. For texts,
// suggested palettes and unknown chunks num picks one entry, or -1 the whole list; the other parts
// ignore num and are released entirely.
void png_free_data(png_struct* png, png_info* info, uint32_t mask, int num) {
    if (!png || !info) return;
    const uint32_t owned = mask & info->owned_data;

    if (owned & free_text) {
        if (num != -1) {
            // A bad index or an entry already released is skipped silently. The key is set to null
            // after freeing, so the same index can be passed again.
            if (info->text && num >= 0 && num < info->text_count && info->text[num].key) {
                png_free(png, info->text[num].key);
                info->text[num].key = nullptr;
            }
        } else {
            // Recursion with a real index works because the ownership bit stays set until the end
            // of the outer call. The entries go first, as they are reached through the array freed
            // next.
            for (int i = 0; i < info->text_count; ++i) png_free_data(png, info, free_text, i);
            png_free(png, info->text);
            info->text = nullptr;
            info->text_count = 0;
            info->text_capacity = 0;
        }
    }
    if (owned & free_trns) {
        png_free(png, info->transparency_alpha);
        info->transparency_alpha = nullptr;
        info->valid &= ~uint32_t(valid_tRNS);
    }
    if (owned & free_scal) {
        png_free(png, info->scal_width_text);
        png_free(png, info->scal_height_text);
        info->scal_width_text = nullptr;
        info->scal_height_text = nullptr;
        info->valid &= ~uint32_t(valid_sCAL);
    }
    if (owned & free_pcal) {
        png_free(png, info->pcal_purpose);
        png_free(png, info->pcal_units);
        info->pcal_purpose = nullptr;
        info->pcal_units = nullptr;
        if (info->pcal_params) {
            // The parameter strings are reached through the array, so they must be freed before
            // it.
            for (int i = 0; i < info->pcal_param_count; ++i) png_free(png, info->pcal_params[i]);
            png_free(png, info->pcal_params);
            info->pcal_params = nullptr;
        }
        info->valid &= ~uint32_t(valid_pCAL);
    }
    if (owned & free_iccp) {
        png_free(png, info->iccp_name);
        png_free(png, info->iccp_profile);
        info->iccp_name = nullptr;
        info->iccp_profile = nullptr;
        info->valid &= ~uint32_t(valid_iCCP);
    }
    if (owned & free_splt) {
        if (num != -1) {
            if (info->splt_palettes && num >= 0 && uint32_t(num) < info->splt_palette_count) {
                png_free(png, info->splt_palettes[num].name);
                png_free(png, info->splt_palettes[num].entries);
                info->splt_palettes[num].name = nullptr;
                info->splt_palettes[num].entries = nullptr;
            }
        } else {
            // The count guards the release of the array, while the valid bit below is cleared even
            // for an empty list.
            if (info->splt_palette_count) {
                for (uint32_t i = 0; i < info->splt_palette_count; ++i) {
                    png_free_data(png, info, free_splt, int(i));
                }
                png_free(png, info->splt_palettes);
                info->splt_palettes = nullptr;
                info->splt_palette_count = 0;
            }
            info->valid &= ~uint32_t(valid_sPLT);
        }
    }
    // Done on every call, whatever mask, num and ownership say. Setting the pointer to null keeps
    // the recursive calls from releasing the same buffer twice.
    png_free(png, png->unknown_chunk.data);
    png->unknown_chunk.data = nullptr;
    if (owned & free_unknown) {
        if (num != -1) {
            if (info->unknown_chunks && num >= 0 && num < info->unknown_chunk_count) {
                png_free(png, info->unknown_chunks[num].data);
                info->unknown_chunks[num].data = nullptr;
            }
        } else if (info->unknown_chunk_count) {
            for (int i = 0; i < info->unknown_chunk_count; ++i) {
                png_free_data(png, info, free_unknown, i);
            }
            png_free(png, info->unknown_chunks);
            info->unknown_chunks = nullptr;
            info->unknown_chunk_count = 0;
        }
    }
    if (owned & free_hist) {
        png_free(png, info->histogram);
        info->histogram = nullptr;
        info->valid &= ~uint32_t(valid_hIST);
    }
    if (owned & free_plte) {
        png_free(png, info->palette);
        info->palette = nullptr;
        info->num_palette = 0;
        info->valid &= ~uint32_t(valid_PLTE);
    }
    if (owned & free_rows) {
        if (info->rows) {
            // The number of rows is taken from info->height, so the height must still be the one
            // the row array was built for.
            for (uint32_t row = 0; row < info->height; ++row) png_free(png, info->rows[row]);
            png_free(png, info->rows);
            info->rows = nullptr;
        }
        info->valid &= ~uint32_t(valid_IDAT);
    }
    // Freeing a single entry must not give up ownership of the rest of its list, so the three list
    // bits are kept when num is an index. Without this the first recursive call would clear the
    // bit. Ownership of everything else named in mask ends here, even where there was nothing to
    // free.
    if (num != -1) mask &= ~uint32_t(free_text | free_splt | free_unknown);
    info->owned_data &= ~mask;
}

// ---------------------------------------------------------------------------------------------
// Signature, keep list and zlib reset

int png_sig_cmp(const uint8_t* sig, size_t start, size_t count) {
    // Clamping count first keeps the sum start + count small, so it cannot wrap for a huge count.
    // With start 4 and count 8 the last step cuts count to 4, the bytes that remain.
    if (count > 8) count = 8;
    // An empty range or a start past the signature gives -1 and not 0, so that comparing nothing
    // does not count as a match.
    if (count == 0 || start > 7) return -1;
    if (start + count > 8) count = 8 - start;
    return std::memcmp(sig + start, kSignature + start, count);
}

void png_set_sig_bytes(png_struct* png, int count) {
    if (!png) return;
    if (count > 8) png_error(png, "Too many bytes for PNG signature");
    // Negative counts are stored as 0, and the test above keeps the value within 8, so the
    // narrowing loses nothing.
    png->sig_bytes = uint8_t(count < 0 ? 0 : count);
}

// Looks up how a chunk is to be handled. Each list entry takes 5 bytes, four for the chunk name
// and one for the handling value, which is returned. 0 is returned for a chunk without an entry
// and when there is no list.
int png_handle_as_unknown(png_struct* png, const uint8_t* chunk_name) {
    if (!png || !chunk_name || png->keep_list_count <= 0 || !png->keep_list) return 0;
    // Searches from the end, so when a name occurs more than once the entry added last decides.
    for (int i = png->keep_list_count - 1; i >= 0; --i) {
        const uint8_t* entry = png->keep_list + size_t(i) * 5;
        if (std::memcmp(entry, chunk_name, 4) == 0) return entry[4];
    }
    return 0;
}

int png_reset_zstream(png_struct* png) {
    if (!png) return Z_STREAM_ERROR;
    // inflateReset keeps the memory zlib has already allocated, and the stream must have been
    // initialised for inflating beforehand.
    return inflateReset(&png->zstream);
}

}  // extern "C"

int png_chunk_unknown_handling(png_struct* png, uint32_t chunk_type) {
    // Unpacks the type with its highest byte first, the order in which the name stands in the file
    // and in the keep list.
    const uint8_t name[4] = {uint8_t(chunk_type >> 24), uint8_t(chunk_type >> 16),
                             uint8_t(chunk_type >> 8), uint8_t(chunk_type)};
    return png_handle_as_unknown(png, name);
}

void png_reset_crc(png_struct* png) {
    // With a null buffer zlib returns the starting value for a new checksum.
    png->running_crc = uint32_t(crc32(0, Z_NULL, 0));
}

// Adds bytes to the running checksum, unless the flags say that the result does not matter for
// this kind of chunk. chunk_type must be set before the first call, since it decides which flags
// apply.
void png_calculate_crc(png_struct* png, const uint8_t* data, size_t length) {
    const bool ancillary = chunk_ancillary(png->chunk_type);
    if (ancillary) {
        // All bits of the mask have to be set to skip the work; with just some of them the
        // checksum is still computed.
        if ((png->flags & crc_mask_ancillary) == crc_mask_ancillary) return;
    } else if (png->flags & critical_crc_ignore) {
        return;
    }
    uLong crc = png->running_crc;
    while (length > 0) {
        // zlib takes the length as uInt, which can be narrower than size_t, so long buffers are
        // fed in pieces of at most 0x40000000 bytes.
        const uInt n = length > 0x40000000u ? 0x40000000u : uInt(length);
        crc = crc32(crc, data, n);
        data += n;
        length -= n;
    }
    png->running_crc = uint32_t(crc);
}

// ---------------------------------------------------------------------------------------------
// IHDR validation

void png_check_IHDR(png_struct* png, uint32_t width, uint32_t height, int bit_depth, int color_type,
                    int interlace_type, int compression_type, int filter_type) {
    // Failed checks are collected here, so that a header with several defects gets a warning for
    // each before the single error at the end.
    bool error = false;
    if (width == 0) {
        png_warning(png, "Image width is zero in IHDR");
        error = true;
    }
    if (height == 0) {
        png_warning(png, "Image height is zero in IHDR");
        error = true;
    }
    if (width > png->user_width_max) {
        png_warning(png, "Image width exceeds user limit in IHDR");
        error = true;
    }
    if (height > png->user_height_max) {
        png_warning(png, "Image height exceeds user limit in IHDR");
        error = true;
    }
    // PNG limits dimensions to 31 bits. The test is separate from the user limit because that
    // limit can be set higher than this.
    if (width > uint_31_max) {
        png_warning(png, "Invalid image width in IHDR");
        error = true;
    }
    if (height > uint_31_max) {
        png_warning(png, "Invalid image height in IHDR");
        error = true;
    }
    // The bound is 536870911 - 113 = 536870798 pixels. Exceeding it only warns; error stays as it
    // is.
    if (width > (0xffffffffu >> 3) - 113) {
        png_warning(png, "Width is too large for pixaloom to process pixels");
    }
    if (bit_depth != 1 && bit_depth != 2 && bit_depth != 4 && bit_depth != 8 && bit_depth != 16) {
        png_warning(png, "Invalid bit depth in IHDR");
        error = true;
    }
    // This leaves 0, 2, 3, 4 and 6 as accepted color types.
    if (color_type < 0 || color_type == 1 || color_type == 5 || color_type > 6) {
        png_warning(png, "Invalid color type in IHDR");
        error = true;
    }
    // Palette images stop at 8 bits, and types with RGB or alpha samples start at 8. Plain gray is
    // not restricted here and may use each of the five depths.
    if ((color_type == color_type_palette && bit_depth > 8) ||
        ((color_type == color_type_rgb || color_type == color_type_gray_alpha ||
          color_type == color_type_rgb_alpha) &&
         bit_depth < 8)) {
        png_warning(png, "Invalid color type/bit depth combination in IHDR");
        error = true;
    }
    if (interlace_type < 0 || interlace_type > 1) {
        png_warning(png, "Unknown interlace method in IHDR");
        error = true;
    }
    if (compression_type != 0) {
        png_warning(png, "Unknown compression method in IHDR");
        error = true;
    }
    if ((png->mode & seen_signature) && png->mng_features) {
        png_warning(png, "MNG features are not allowed in a PNG datastream");
    }
    if (filter_type != 0) {
        // The one nonzero filter method accepted is 64, and only when its MNG feature is enabled,
        // no PNG signature has been seen and the color type is RGB with or without alpha.
        // Everything else raises the error at once, without waiting for the collected result.
        if (!((png->mng_features & mng_filter_64) && filter_type == 64 &&
              !(png->mode & seen_signature) &&
              (color_type == color_type_rgb || color_type == color_type_rgb_alpha))) {
            png_warning(png, "Unknown filter method in IHDR");
            if (png->mode & seen_signature) png_warning(png, "Invalid filter method in IHDR");
            png_error(png, "Invalid IHDR data");
        }
    }
    if (error) png_error(png, "Invalid IHDR data");
}

// ---------------------------------------------------------------------------------------------
// Fixed point

png_fixed_point png_fixed(png_struct* png, double value, const char* name) {
    // Scales by 100000 and rounds to the nearest integer, halves upwards: 0.45455 becomes 45455.
    // name is used just for the error report.
    const double r = std::floor(value * fp_1 + 0.5);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // reported as well.
    if (!(r <= 2147483647.0 && r >= -2147483648.0)) png_fixed_error(png, name);
    return png_fixed_point(r);
}

namespace {

// floor(n / d) for d > 0 in 128-bit arithmetic.
__int128 floor_div(__int128 n, __int128 d) {
    __int128 q = n / d;
    // Integer division cuts towards zero, so a negative quotient with a remainder has to go one
    // lower: -7 / 2 gives -3 and becomes -4.
    if ((n % d != 0) && (n < 0)) --q;
    return q;
}

}  // namespace

// Computes a * times / divisor rounded to nearest and returns 1. On a zero divisor or a result
// outside 32 bits it returns 0 and leaves *res unwritten, so callers must test the return value
// before reading it.
int png_muldiv(png_fixed_point* res, png_fixed_point a, int32_t times, int32_t divisor) {
    if (divisor == 0) return 0;
    if (a == 0 || times == 0) {
        *res = 0;
        return 1;
    }
    // floor(a * times / divisor + 0.5), computed exactly.
    __int128 n = __int128(a) * times;
    __int128 d = divisor;
    // floor_div needs a positive divisor, so the sign is moved to the numerator.
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // Adding one half before the floor is the same as floor((2n + d) / 2d), which stays in
    // integers. For 5 / 2 this is 12 / 4 = 3, and for -5 / 2 it is -8 / 4 = -2, so halves round
    // upwards.
    const __int128 r = floor_div(2 * n + d, 2 * d);
    if (r > 2147483647 || r < -2147483647 - 1) return 0;
    *res = png_fixed_point(r);
    return 1;
}

png_fixed_point png_muldiv_warn(png_struct* png, png_fixed_point a, int32_t times,
                                int32_t divisor) {
    // Not initialised, because it is returned only after png_muldiv has stored a value. A failure
    // is reduced to a warning and the result 0.
    png_fixed_point result;
    if (png_muldiv(&result, a, times, divisor)) return result;
    png_warning(png, "fixed point overflow ignored");
    return 0;
}

// Fixed-point 1 / a. The numerator is 100000 squared, once for the scale of a and once for that of
// the result: 45455 gives 219998. Zero divides to infinity in floating point, fails the range test
// and yields 0.
png_fixed_point png_reciprocal(png_fixed_point a) {
    const double r = std::floor(1e10 / a + 0.5);
    if (r <= 2147483647.0 && r >= -2147483648.0) return png_fixed_point(r);
    return 0;
}

// Fixed-point 1 / (a * b), with 1e15 covering the scales of both factors and of the result. For
// 45455 and 220000 it gives 99999. As in png_reciprocal, 0 stands for a result that does not fit.
png_fixed_point png_reciprocal2(png_fixed_point a, png_fixed_point b) {
    const double r = std::floor(1e15 / a / b + 0.5);
    if (r <= 2147483647.0 && r >= -2147483648.0) return png_fixed_point(r);
    return 0;
}

void png_64bit_product(int32_t v1, int32_t v2, uint32_t* hi, uint32_t* lo) {
    // Multiplied as signed 64-bit and then split as raw bits, so a negative product comes out in
    // two's complement: -1 * 1 gives 0xffffffff in both halves.
    const uint64_t p = uint64_t(int64_t(v1) * int64_t(v2));
    *hi = uint32_t(p >> 32);
    *lo = uint32_t(p);
}

// ---------------------------------------------------------------------------------------------
// Chromaticities

int png_check_cHRM_fixed(png_struct* png, png_fixed_point white_x, png_fixed_point white_y,
                         png_fixed_point red_x, png_fixed_point red_y, png_fixed_point green_x,
                         png_fixed_point green_y, png_fixed_point blue_x, png_fixed_point blue_y) {
    if (!png) return 0;
    int ok = 1;
    // The white y must be above zero, unlike the other coordinates, because deriving XYZ values
    // divides by it.
    if (white_x < 0 || white_y <= 0 || red_x < 0 || red_y < 0 || green_x < 0 || green_y < 0 ||
        blue_x < 0 || blue_y < 0) {
        png_warning(png, "Ignoring attempt to set negative chromaticity value");
        ok = 0;
    }
    // x > 1 - y, in 64 bits so that no value can overflow.
    auto beyond = [](int32_t x, int32_t y) { return int64_t(x) > int64_t(fp_1) - y; };
    if (beyond(white_x, white_y)) {
        png_warning(png, "Invalid cHRM white point");
        ok = 0;
    }
    if (beyond(red_x, red_y)) {
        png_warning(png, "Invalid cHRM red point");
        ok = 0;
    }
    if (beyond(green_x, green_y)) {
        png_warning(png, "Invalid cHRM green point");
        ok = 0;
    }
    if (beyond(blue_x, blue_y)) {
        png_warning(png, "Invalid cHRM blue point");
        ok = 0;
    }
    // Exact products of the differences; __int128 so that every input is defined.
    const __int128 left = __int128(int64_t(green_x) - red_x) * (int64_t(blue_y) - int64_t(red_y));
    const __int128 right = __int128(int64_t(green_y) - red_y) * (int64_t(blue_x) - int64_t(red_x));
    // The two products are the halves of a cross product of the edges from red to green and from
    // red to blue. They are equal when the three points lie on one line, which includes coinciding
    // points: green equal to red makes both zero.
    if (left == right) {
        png_warning(png, "Ignoring attempt to set cHRM RGB triangle with zero area");
        ok = 0;
    }
    return ok;
}

namespace {

// a - b when it fits 32 bits.
bool sub32(int32_t a, int32_t b, int32_t* out) {
    return !__builtin_sub_overflow(a, b, out);
}

}  // namespace

// Projects each primary with x = X / (X + Y + Z) and y = Y / (X + Y + Z). Red with X 41239, Y
// 21264 and Z 1933 sums to 64436 and gives 64000 and 33000. Returns 1 when a sum overflows or is
// zero or a quotient does not fit, and *xy may then be partly filled.
int png_xy_from_XYZ(png_xy* xy, png_XYZ XYZ) {
    int32_t d, dwhite, whiteX, whiteY;
    if (__builtin_add_overflow(XYZ.redX, XYZ.redY, &d) || __builtin_add_overflow(d, XYZ.redZ, &d)) {
        return 1;
    }
    if (!png_muldiv(&xy->redx, XYZ.redX, fp_1, d)) return 1;
    if (!png_muldiv(&xy->redy, XYZ.redY, fp_1, d)) return 1;
    // The white point is the sum of the three primaries, so totals of X, of Y and of all
    // components are carried through the steps below.
    dwhite = d;
    whiteX = XYZ.redX;
    whiteY = XYZ.redY;

    if (__builtin_add_overflow(XYZ.greenX, XYZ.greenY, &d) ||
        __builtin_add_overflow(d, XYZ.greenZ, &d)) {
        return 1;
    }
    if (!png_muldiv(&xy->greenx, XYZ.greenX, fp_1, d)) return 1;
    if (!png_muldiv(&xy->greeny, XYZ.greenY, fp_1, d)) return 1;
    if (__builtin_add_overflow(dwhite, d, &dwhite) ||
        __builtin_add_overflow(whiteX, XYZ.greenX, &whiteX) ||
        __builtin_add_overflow(whiteY, XYZ.greenY, &whiteY)) {
        return 1;
    }

    if (__builtin_add_overflow(XYZ.blueX, XYZ.blueY, &d) ||
        __builtin_add_overflow(d, XYZ.blueZ, &d)) {
        return 1;
    }
    if (!png_muldiv(&xy->bluex, XYZ.blueX, fp_1, d)) return 1;
    if (!png_muldiv(&xy->bluey, XYZ.blueY, fp_1, d)) return 1;
    if (__builtin_add_overflow(dwhite, d, &dwhite) ||
        __builtin_add_overflow(whiteX, XYZ.blueX, &whiteX) ||
        __builtin_add_overflow(whiteY, XYZ.blueY, &whiteY)) {
        return 1;
    }

    if (!png_muldiv(&xy->whitex, whiteX, fp_1, dwhite)) return 1;
    if (!png_muldiv(&xy->whitey, whiteY, fp_1, dwhite)) return 1;
    return 0;
}

// Recovers the XYZ values of the primaries from chromaticities, scaled so that white has Y = 1.
// Returns 0 on success, 1 when the chromaticities have no usable solution and 2 when an
// intermediate value overflows.
int png_XYZ_from_xy(png_XYZ* XYZ, png_xy xy) {
    auto bad = [](int32_t x, int32_t y) {
        return x < 0 || x > fp_1 || y < 0 || int64_t(y) > int64_t(fp_1) - x;
    };
    if (bad(xy.redx, xy.redy) || bad(xy.greenx, xy.greeny) || bad(xy.bluex, xy.bluey) ||
        bad(xy.whitex, xy.whitey)) {
        return 1;
    }
    // All differences below lie in -100000..100000.
    int32_t left, right, denominator, red_inverse, green_inverse, difference;

    // The differences reach 100000, so a product can reach 1e10, which does not fit 32 bits.
    // Dividing by 7 brings it down to 1428571429. The same divisor is used for every determinant
    // and cancels when they are divided by each other.
    if (!png_muldiv(&left, xy.greenx - xy.bluex, xy.redy - xy.bluey, 7)) return 2;
    if (!png_muldiv(&right, xy.greeny - xy.bluey, xy.redx - xy.bluex, 7)) return 2;
    if (!sub32(left, right, &denominator)) return 2;

    if (!png_muldiv(&left, xy.greenx - xy.bluex, xy.whitey - xy.bluey, 7)) return 2;
    if (!png_muldiv(&right, xy.greeny - xy.bluey, xy.whitex - xy.bluex, 7)) return 2;
    if (!sub32(left, right, &difference)) return 2;
    // red_inverse is the reciprocal of the red scale, kept in this form for its precision. The
    // three scales add up to 1 / whitey, so red alone must stay below that, which means its
    // inverse must exceed whitey. The test also rejects zero and negative values, and a zero
    // difference fails in png_muldiv.
    if (!png_muldiv(&red_inverse, xy.whitey, denominator, difference) || red_inverse <= xy.whitey) {
        return 1;
    }

    if (!png_muldiv(&left, xy.redy - xy.bluey, xy.whitex - xy.bluex, 7)) return 2;
    if (!png_muldiv(&right, xy.redx - xy.bluex, xy.whitey - xy.bluey, 7)) return 2;
    if (!sub32(left, right, &difference)) return 2;
    if (!png_muldiv(&green_inverse, xy.whitey, denominator, difference) ||
        green_inverse <= xy.whitey) {
        return 1;
    }

    // The blue scale is what red and green leave of the total 1 / whitey. Computed in 64 bits so
    // the subtractions cannot overflow, and it must remain positive.
    const int64_t blue_scale = int64_t(png_reciprocal(xy.whitey)) - png_reciprocal(red_inverse) -
                               png_reciprocal(green_inverse);
    if (blue_scale <= 0 || blue_scale > 2147483647) return 1;

    // Red and green are divided by their inverse scales, while blue further down is multiplied by
    // its direct one. Each z is 1 - x - y, which the check at the top keeps from being negative.
    if (!png_muldiv(&XYZ->redX, xy.redx, fp_1, red_inverse)) return 1;
    if (!png_muldiv(&XYZ->redY, xy.redy, fp_1, red_inverse)) return 1;
    if (!png_muldiv(&XYZ->redZ, fp_1 - xy.redx - xy.redy, fp_1, red_inverse)) return 1;
    if (!png_muldiv(&XYZ->greenX, xy.greenx, fp_1, green_inverse)) return 1;
    if (!png_muldiv(&XYZ->greenY, xy.greeny, fp_1, green_inverse)) return 1;
    if (!png_muldiv(&XYZ->greenZ, fp_1 - xy.greenx - xy.greeny, fp_1, green_inverse)) return 1;
    const int32_t bs = int32_t(blue_scale);
    if (!png_muldiv(&XYZ->blueX, xy.bluex, bs, fp_1)) return 1;
    if (!png_muldiv(&XYZ->blueY, xy.bluey, bs, fp_1)) return 1;
    if (!png_muldiv(&XYZ->blueZ, fp_1 - xy.bluex - xy.bluey, bs, fp_1)) return 1;
    return 0;
}

int png_XYZ_from_xy_checked(png_struct* png, png_XYZ* XYZ, png_xy xy) {
    // Turns the codes around for the caller: 1 means success and 0 a rejected input. Code 2 is
    // treated as an internal error and not as a property of the image.
    switch (png_XYZ_from_xy(XYZ, xy)) {
        case 0:
            return 1;
        case 1:
            png_warning(png, "extreme cHRM chunk cannot be converted to tristimulus values");
            return 0;
        default:
            png_error(png, "internal error in png_XYZ_from_xy");
    }
}

// ---------------------------------------------------------------------------------------------
// Number grammar and text forms

int png_check_fp_number(const char* string, size_t size, int* statep, size_t* whereami) {
    // Both the state and the position come from the caller and are written back, so a number can
    // be checked in several pieces. The first call has to start from state 0.
    int state = *statep;
    size_t i = *whereami;
    auto add = [&state](int bits) { state |= bits; };
    // Enters a new part of the number. The flags saying what was seen in the old part are dropped,
    // and only the sticky ones survive.
    auto set = [&state](int value) { state = value | (state & fp_sticky); };
    for (; i < size; ++i) {
        int type;
        const char ch = string[i];
        if (ch == '+') {
            type = fp_saw_sign;
        } else if (ch == '-') {
            type = fp_saw_sign | fp_negative;
        } else if (ch == '.') {
            type = fp_saw_dot;
        } else if (ch == '0') {
            type = fp_saw_digit;
        } else if (ch >= '1' && ch <= '9') {
            type = fp_saw_digit | fp_nonzero;
        } else if (ch == 'E' || ch == 'e') {
            type = fp_saw_e;
        } else {
            // The character classes are told apart with if and not switch so that break leaves the
            // loop. i then still points at the character that ended the number.
            break;
        }
        const int part = state & fp_state_mask;
        // Strips the flags for sign value and nonzero digits, leaving just the class of the
        // character.
        const int what = type & fp_saw_any;
        if (part == fp_integer) {
            if (what == fp_saw_sign) {
                if (state & fp_saw_any) break;
                add(type);
            } else if (what == fp_saw_dot) {
                if (state & fp_saw_dot) break;
                // After a digit the dot is merely noted and the state stays in the integer part,
                // so 12. is already complete. Without one, as in .5, the fraction starts at once
                // and still needs a digit.
                if (state & fp_saw_digit) {
                    add(type);
                } else {
                    set(fp_fraction | type);
                }
            } else if (what == fp_saw_digit) {
                // The first digit after a noted dot moves the state into the fraction. The digit
                // flag dropped by that step is set again on the next line.
                if (state & fp_saw_dot) set(fp_fraction | fp_saw_dot);
                add(type | fp_was_valid);
            } else {
                // An exponent needs a digit before it. Entering it clears the seen flags, so it
                // must bring a digit of its own and 1e alone is not a number.
                if (!(state & fp_saw_digit)) break;
                set(fp_exponent);
            }
        } else if (part == fp_fraction) {
            if (what == fp_saw_digit) {
                add(type | fp_was_valid);
            } else if (what == fp_saw_e) {
                if (!(state & fp_saw_digit)) break;
                set(fp_exponent);
            } else {
                break;
            }
        } else {
            if (what == fp_saw_sign) {
                if (state & fp_saw_any) break;
                // Only the presence of the sign is recorded, not fp_negative. That flag describes
                // the number itself, so 1e-5 does not count as negative.
                add(fp_saw_sign);
            } else if (what == fp_saw_digit) {
                add(fp_saw_digit | fp_was_valid);
            } else {
                break;
            }
        }
    }
    *statep = state;
    *whereami = i;
    return (state & fp_saw_digit) != 0;
}

int png_check_fp_string(const char* string, size_t size) {
    int state = 0;
    size_t index = 0;
    // The number must fill the string, up to size or to a terminating zero. The state returned is
    // nonzero because it contains the digit flag, and callers can read sign and zero tests from
    // it.
    if (png_check_fp_number(string, size, &state, &index) &&
        (index == size || string[index] == 0)) {
        return state;
    }
    return 0;
}

void png_ascii_from_fp(png_struct* png, char* ascii, size_t size, double fp, unsigned precision) {
    // 0 selects 15 digits, and the upper limit of 16 keeps the count within the digits array.
    if (precision < 1) precision = 15;
    if (precision > 16) precision = 16;
    // Five characters beyond the digits cover sign, point, E, exponent sign and terminator, or
    // equally sign, point, two zeros and terminator. The exponent digits are checked separately at
    // the end.
    if (size < precision + 5) png_error(png, "ASCII conversion buffer too small");
    size_t pos = 0;
    if (fp < 0) {
        fp = -fp;
        ascii[pos++] = '-';
    }
    if (fp >= DBL_MAX) {
        std::memcpy(ascii + pos, "inf", 4);
        return;
    }
    // The negated comparison also catches NaN, which is written as 0 together with zero and
    // denormal values.
    if (!(fp >= DBL_MIN)) {
        std::memcpy(ascii + pos, "0", 2);
        return;
    }
    // fp = 0.ddd x 10^e10
    int e10;
    (void)std::frexp(fp, &e10);
    // Turns the binary exponent into a decimal one, as 77 / 256 is slightly below log10(2). For
    // 1000 the exponent 10 gives 770 >> 8 = 3. The loop below corrects an estimate that is too
    // low.
    e10 = (e10 * 77) >> 8;
    double base = std::pow(10.0, e10);
    while (base < DBL_MIN || base < fp) {
        const double test = std::pow(10.0, e10 + 1);
        if (test > DBL_MAX) break;
        ++e10;
        base = test;
    }
    fp /= base;
    // Brings the value below 1 so that the first digit produced is the first significant one. 1000
    // ends up as 0.1 with e10 = 4.
    while (fp >= 1) {
        fp /= 10;
        ++e10;
    }
    // Significant digits, the last one rounded; a carry that passes the first digit turns
    // them into a single 1 one decade up.
    int digits[17];
    int count = 0;
    do {
        fp *= 10;
        double d;
        if (unsigned(count) + 1 < precision) {
            fp = std::modf(fp, &d);
        } else {
            // The last digit is rounded and can become 10; the carry loop below resolves that.
            // Setting fp to 0 ends the loop.
            d = std::floor(fp + 0.5);
            fp = 0;
        }
        digits[count++] = int(d);
    } while (unsigned(count) < precision && fp > DBL_MIN);
    // Decided before the carry, which can still raise e10. That is harmless: 0.0996 at two digits
    // starts with e10 = -1, carries to 0 and is written as .1 without extra zeros.
    const bool leading_point = e10 == -1 || e10 == -2;
    for (int k = count - 1; k > 0 && digits[k] > 9; --k) {
        digits[k] -= 10;
        ++digits[k - 1];
    }
    // Only a carry through every digit gets here. At two digits 0.996 gives 9 and 10, then 10 and
    // 0, and finally a single 1 with e10 one higher.
    if (digits[0] > 9) {
        digits[0] = 1;
        count = 1;
        ++e10;
    }
    while (count > 1 && digits[count - 1] == 0) --count;

    if (leading_point) {
        ascii[pos++] = '.';
        for (int z = e10; z < 0; ++z) ascii[pos++] = '0';
        for (int k = 0; k < count; ++k) ascii[pos++] = char('0' + digits[k]);
        ascii[pos] = 0;
        return;
    }
    // Digits with the point where the decade count reaches zero.
    int left = e10;  // digits still before the point; -1 once the point is written
    // left counts down once per digit and the point is written when it is 0. For 12.5 it starts at
    // 2, so the point follows two digits, after which it stays at -1.
    for (int k = 0; k < count; ++k) {
        if (left != -1) {
            if (left == 0) ascii[pos++] = '.';
            --left;
        }
        ascii[pos++] = char('0' + digits[k]);
    }
    // Up to two missing zeros are filled in, so 100 is written in full while 1000 becomes 1E3.
    if (left >= -1 && left <= 2) {
        while (--left >= 0) ascii[pos++] = '0';
        ascii[pos] = 0;
        return;
    }
    ascii[pos++] = 'E';
    unsigned uexp;
    // A negative start keeps counting down with each digit, so the exponent applies to the digits
    // read as an integer. 0.00012 starts at -3, ends at -5 and is written as 12E-5.
    if (left < 0) {
        ascii[pos++] = '-';
        uexp = unsigned(-left);
    } else {
        uexp = unsigned(left);
    }
    char exponent[10];
    int n = 0;
    while (uexp > 0) {
        exponent[n++] = char('0' + uexp % 10);
        uexp /= 10;
    }
    // The comparison is strict to leave room for the terminator. The exponent digits were
    // collected lowest first and are copied backwards.
    if (size - pos > size_t(n)) {
        while (n > 0) ascii[pos++] = exponent[--n];
        ascii[pos] = 0;
        return;
    }
    png_error(png, "ASCII conversion buffer too small");
}

void png_ascii_from_fixed(png_struct* png, char* ascii, size_t size, png_fixed_point fp) {
    // The longest text, -21474.83648, has 12 characters plus the terminator.
    if (size < 13) png_error(png, "ASCII conversion buffer too small");
    size_t pos = 0;
    uint32_t num;
    if (fp < 0) {
        ascii[pos++] = '-';
        // Negating as unsigned also works for the lowest 32-bit value, whose positive counterpart
        // does not exist as a signed one.
        num = uint32_t(0) - uint32_t(fp);
    } else {
        num = uint32_t(fp);
    }
    const uint32_t integer = num / 100000;
    uint32_t fraction = num % 100000;
    // A zero before the point is left out when a fraction follows, so 45455 becomes .45455, while
    // 0 itself is written as 0.
    if (integer != 0 || fraction == 0) {
        char digits[12];
        int n = 0;
        uint32_t v = integer;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) ascii[pos++] = digits[--n];
    }
    if (fraction != 0) {
        ascii[pos++] = '.';
        int ndigits = 5;
        // Drops trailing zeros but remembers how many places remain. 100500 leaves the fraction 5
        // with three places, which the loop below pads to 005, giving 1.005.
        while (fraction % 10 == 0) {
            fraction /= 10;
            --ndigits;
        }
        char digits[5];
        for (int k = ndigits - 1; k >= 0; --k) {
            digits[k] = char('0' + fraction % 10);
            fraction /= 10;
        }
        for (int k = 0; k < ndigits; ++k) ascii[pos++] = digits[k];
    }
    ascii[pos] = 0;
}

// ---------------------------------------------------------------------------------------------
// RFC 1123 dates

extern "C" const char* png_convert_to_rfc1123(png_struct* png, const png_time* t) {
    static const char short_months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (!png) return nullptr;
    // These limits also protect the code below: the month indexes the name table, and a year of at
    // most 9999 fits the five bytes of number. 60 seconds is allowed for a leap second.
    if (t->year > 9999 || t->month == 0 || t->month > 12 || t->day == 0 || t->day > 31 ||
        t->hour > 23 || t->minute > 59 || t->second > 60) {
        png_warning(png, "Ignoring invalid time value");
        return nullptr;
    }
    // The text is built in a buffer inside png, so the pointer returned is valid only until the
    // next conversion with the same png.
    char* out = png->rfc1123_text;
    const size_t size = sizeof png->rfc1123_text;
    size_t pos = 0;
    char number[5] = {};
    auto number_text = [&number](int format, unsigned v) {
        // Each conversion reuses the same small buffer, so its result must be appended before the
        // next call.
        return png_format_number(number, number + sizeof number, format, v);
    };
    auto sep = [&](char c) {
        // Keeps the last byte for the terminator and drops the separator when the buffer is full.
        if (pos < size - 1) {
            out[pos++] = c;
            out[pos] = 0;
        }
    };
    pos = png_safecat(out, size, 0, number_text(number_format_u, t->day));
    sep(' ');
    pos = png_safecat(out, size, pos, short_months[t->month - 1]);
    sep(' ');
    pos = png_safecat(out, size, pos, number_text(number_format_u, t->year));
    sep(' ');
    pos = png_safecat(out, size, pos, number_text(number_format_02u, t->hour));
    sep(':');
    pos = png_safecat(out, size, pos, number_text(number_format_02u, t->minute));
    sep(':');
    pos = png_safecat(out, size, pos, number_text(number_format_02u, t->second));
    png_safecat(out, size, pos, " +0000");
    return out;
}

// ---------------------------------------------------------------------------------------------
// Gamma tables

int png_gamma_significant(png_fixed_point gamma) {
    // A gamma within 5 percent of 1.0, both limits included, is treated as no correction at all.
    return gamma < 95000 || gamma > 105000;
}

uint8_t png_gamma_8bit_correct(unsigned value, png_fixed_point gamma) {
    // 0 and 255 stay fixed for any gamma, so pow is never asked for them. In between, 128 with
    // gamma 45455 becomes 186.
    if (value > 0 && value < 255) {
        const double r = std::floor(255 * std::pow(value / 255.0, gamma * 1e-5) + 0.5);
        return uint8_t(r);
    }
    return uint8_t(value);
}

uint16_t png_gamma_16bit_correct(unsigned value, png_fixed_point gamma) {
    if (value > 0 && value < 65535) {
        const double r = std::floor(65535 * std::pow(value / 65535.0, gamma * 1e-5) + 0.5);
        return uint16_t(r);
    }
    return uint16_t(value);
}

uint16_t png_gamma_correct(png_struct* png, unsigned value, png_fixed_point gamma) {
    // Chosen by the depth stored in png: 8 uses the byte formula, and every other depth is treated
    // as 16-bit values.
    if (png->bit_depth == 8) return png_gamma_8bit_correct(value & 0xff, gamma);
    return png_gamma_16bit_correct(value, gamma);
}

void png_build_8bit_table(png_struct* png, uint8_t** table, png_fixed_point gamma) {
    uint8_t* t = static_cast<uint8_t*>(png_malloc(png, 256));
    *table = t;
    // For a gamma close to 1.0 the table is still built but maps each value to itself, so lookups
    // need no special case.
    if (png_gamma_significant(gamma)) {
        for (unsigned i = 0; i < 256; ++i) t[i] = png_gamma_8bit_correct(i, gamma);
    } else {
        for (unsigned i = 0; i < 256; ++i) t[i] = uint8_t(i);
    }
}

namespace {

// Allocates 2^(8 - shift) rows of 256 entries, so shift must not exceed 8. The zeroed outer array
// is stored in *table before the rows are allocated, so a cleanup in between finds null and not
// garbage in the rows still to come.
uint16_t** alloc_16bit_tables(png_struct* png, uint16_t*** table, unsigned shift) {
    const unsigned num = 1u << (8 - shift);
    uint16_t** t = static_cast<uint16_t**>(png_calloc(png, num * sizeof(uint16_t*)));
    *table = t;
    for (unsigned i = 0; i < num; ++i) {
        t[i] = static_cast<uint16_t*>(png_malloc(png, 256 * sizeof(uint16_t)));
    }
    return t;
}

}  // namespace

void png_build_16bit_table(png_struct* png, uint16_t*** table, unsigned shift,
                           png_fixed_point gamma) {
    uint16_t** t = alloc_16bit_tables(png, table, shift);
    const unsigned num = 1u << (8 - shift);
    const unsigned max = (1u << (16 - shift)) - 1;
    const bool significant = png_gamma_significant(gamma);
    const double exponent = gamma * 1e-5;
    for (unsigned i = 0; i < num; ++i) {
        for (unsigned j = 0; j < 256; ++j) {
            // The column is the high byte of a sample and the row its remaining bits above shift.
            // With shift 5, column 255 and row 3 stand for 255 * 8 + 3 = 2043 out of max 2047.
            const unsigned v = (j << (8 - shift)) + i;
            if (significant) {
                t[i][j] = uint16_t(std::floor(65535 * std::pow(v / double(max), exponent) + 0.5));
            } else if (shift == 0) {
                t[i][j] = uint16_t(v);
            } else {
                // Stretches the shortened value to the full 16-bit range with rounding, so that
                // with shift 5 the top value 2047 gives 65535.
                t[i][j] = uint16_t((v * 65535u + (1u << (15 - shift))) / max);
            }
        }
    }
}

void png_build_16to8_table(png_struct* png, uint16_t*** table, unsigned shift,
                           png_fixed_point gamma) {
    uint16_t** t = alloc_16bit_tables(png, table, shift);
    // Fills the table by walking through the outputs instead of the inputs: for each 8-bit result
    // it computes the last input that still yields it. This takes 255 power computations however
    // many entries there are, and needs the inverse of the gamma to be applied.
    const unsigned max = (1u << (16 - shift)) - 1;
    const unsigned positions = 1u << (16 - shift);
    unsigned w = 0;
    auto fill = [&](uint16_t value) {
        // Same layout as in png_build_16bit_table: low bits pick the row, the high byte the
        // column.
        t[w & (0xffu >> shift)][w >> (8 - shift)] = value;
        ++w;
    };
    for (unsigned k = 0; k < 255; ++k) {
        // 257 * k is the 8-bit value k widened to 16 bits, and 128 more is the last value that
        // still rounds to k.
        const unsigned m = 257 * k + 128;
        const unsigned c = png_gamma_16bit_correct(m, gamma);
        // Scales the limit to the shortened input range and adds 1 to make it exclusive. With
        // gamma 1.0, shift 5 and k = 0, c is 128 and bound is 5, so inputs 0 to 4 become 0. Inputs
        // left over after the loop get 65535.
        const unsigned bound = (c * max + 32768) / 65535 + 1;
        while (w < bound && w < positions) fill(uint16_t(257 * k));
    }
    while (w < positions) fill(65535);
}

void png_build_gamma_table(png_struct* png, int bit_depth) {
    if (png->gamma_table_8 || png->gamma_table_16) {
        png_warning(png, "gamma table being rebuilt");
        // Must come before gamma_shift is set below, because the old value tells how many rows the
        // old tables have.
        png_destroy_gamma_table(png);
    }
    // The tables to and from linear light are built only for background composition and gray
    // conversion.
    const bool linear = png->transforms & (transform_background | transform_rgb_to_gray);
    if (bit_depth <= 8) {
        // File and display gamma are corrected in one step with 1 / (file * display). Without a
        // display gamma the exponent is 1.0 and the table maps each value to itself.
        png_build_8bit_table(
            png, &png->gamma_table_8,
            png->display_gamma > 0 ? png_reciprocal2(png->file_gamma, png->display_gamma) : fp_1);
        if (linear) {
            png_build_8bit_table(png, &png->gamma_to_linear_8, png_reciprocal(png->file_gamma));
            // Without a display gamma the file gamma itself is used, which undoes the step to
            // linear light.
            png_build_8bit_table(
                png, &png->gamma_from_linear_8,
                png->display_gamma > 0 ? png_reciprocal(png->display_gamma) : png->file_gamma);
        }
        return;
    }
    unsigned sig;
    if (png->color_type & color_mask_color) {
        sig = png->significant_bits.red;
        if (png->significant_bits.green > sig) sig = png->significant_bits.green;
        if (png->significant_bits.blue > sig) sig = png->significant_bits.blue;
    } else {
        sig = png->significant_bits.gray;
    }
    // Low bits that carry no information are left out of the index: 12 significant bits give shift
    // 4 and 16 rows. 0 and 16 or more keep the full range.
    unsigned shift = (sig > 0 && sig < 16) ? 16 - sig : 0;
    const bool reduce = png->transforms & (transform_scale_16 | transform_strip_16);
    // When the output is cut to 8 bits, 11 bits of input are enough, which limits the table to 8
    // rows.
    if (reduce && shift < 5) shift = 5;
    // At 8 a single row remains, indexed by the high byte alone. A larger shift would make the row
    // count negative.
    if (shift > 8) shift = 8;
    png->gamma_shift = int(shift);
    if (reduce) {
        png_fixed_point g = fp_1;
        if (png->display_gamma > 0) {
            // Here the plain product is passed and not its reciprocal, since png_build_16to8_table
            // works from output to input. 45455 and 220000 give 100001. A product out of range
            // becomes 0.
            const double product = std::floor(png->file_gamma * 0.00001 * png->display_gamma + 0.5);
            g = product <= 2147483647.0 && product >= -2147483648.0 ? png_fixed_point(product) : 0;
        }
        png_build_16to8_table(png, &png->gamma_table_16, shift, g);
    } else {
        png_build_16bit_table(
            png, &png->gamma_table_16, shift,
            png->display_gamma > 0 ? png_reciprocal2(png->file_gamma, png->display_gamma) : fp_1);
    }
    if (linear) {
        png_build_16bit_table(png, &png->gamma_to_linear_16, shift,
                              png_reciprocal(png->file_gamma));
        png_build_16bit_table(
            png, &png->gamma_from_linear_16, shift,
            png->display_gamma > 0 ? png_reciprocal(png->display_gamma) : png->file_gamma);
    }
}

void png_destroy_gamma_table(png_struct* png) {
    // The row count follows from gamma_shift, which must still be the value the 16-bit tables were
    // built with. All three share it.
    const unsigned num = 1u << (8 - png->gamma_shift);
    png_free(png, png->gamma_table_8);
    png->gamma_table_8 = nullptr;
    png_free(png, png->gamma_to_linear_8);
    png->gamma_to_linear_8 = nullptr;
    png_free(png, png->gamma_from_linear_8);
    png->gamma_from_linear_8 = nullptr;
    for (uint16_t*** table :
         {&png->gamma_table_16, &png->gamma_to_linear_16, &png->gamma_from_linear_16}) {
        if (*table) {
            // Rows are freed before the array that holds them. Each pointer is set to null
            // afterwards, so the function can be called again or with only some of the tables
            // present.
            for (unsigned i = 0; i < num; ++i) png_free(png, (*table)[i]);
            png_free(png, *table);
            *table = nullptr;
        }
    }
}
