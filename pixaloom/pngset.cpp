// Setters of the image information: each validates its values, copies what pointers refer to
// into storage owned by the record and marks the chunk present.
#include <cstring>

#include "pngpriv.h"

namespace {

// Duplicates a string into storage from png_malloc_warn, terminator included, and returns null
// when the allocation fails. Callers have to test the result; png_set_iCCP and png_set_pCAL do so
// before they touch the record.
char* copy_text(png_struct* png, const char* text) {
    const size_t n = std::strlen(text) + 1;
    char* p = static_cast<char*>(png_malloc_warn(png, n));
    if (p) std::memcpy(p, text, n);
    return p;
}

}  // namespace

extern "C" {

// Stores the header fields first and only then has png_check_IHDR judge them. The check gets the
// caller's full int arguments, not the fields narrowed to 8 bits, so a value such as 264, which
// would be stored as 8, is still seen as 264.
void png_set_IHDR(png_struct* png, png_info* info, uint32_t width, uint32_t height, int bit_depth,
                  int color_type, int interlace_type, int compression_type, int filter_type) {
    if (!png || !info) return;
    info->width = width;
    info->height = height;
    info->bit_depth = uint8_t(bit_depth);
    info->color_type = uint8_t(color_type);
    info->compression_type = uint8_t(compression_type);
    info->filter_type = uint8_t(filter_type);
    info->interlace_type = uint8_t(interlace_type);
    png_check_IHDR(png, width, height, bit_depth, color_type, interlace_type, compression_type,
                   filter_type);
    // A palette image carries one index per pixel although its colour type has the colour bit set,
    // so it has to be singled out before the bits are counted.
    if (info->color_type == color_type_palette) {
        info->channels = 1;
    } else {
        // One gray or first colour sample, two more for colour, one more for alpha: RGB with alpha
        // gives 1 + 2 + 1 = 4 channels, and at 16 bits a pixel depth of 64.
        info->channels = uint8_t(1 + ((info->color_type & color_mask_color) ? 2 : 0) +
                                 ((info->color_type & color_mask_alpha) ? 1 : 0));
    }
    info->pixel_depth = uint8_t(info->channels * info->bit_depth);
    info->rowbytes = png_rowbytes(info->pixel_depth, width);
}

// Replaces the palette with a fresh table of 256 entries, whatever num_palette is. The record owns
// the table; the png_struct only holds a second pointer to it, so both pointers and both counts
// have to change together.
void png_set_PLTE(png_struct* png, png_info* info, const png_color* palette, int num_palette) {
    if (!png || !info) return;
    // The cast to unsigned turns a negative count into a huge one, so a single comparison rejects
    // both ends. A bad length is an error only for palette images, which cannot be decoded without
    // the table; for other colour types the palette is a mere suggestion and a warning is enough.
    if (unsigned(num_palette) > 256) {
        if (info->color_type == color_type_palette) png_error(png, "Invalid palette length");
        png_warning(png, "Invalid palette length");
        return;
    }
    png_free_data(png, info, free_plte, 0);
    // A full palette, so that any index of a depth-8 image reads a defined entry.
    png_color* p = static_cast<png_color*>(png_calloc(png, 256 * sizeof(png_color)));
    // A null palette or a count of zero copies nothing and leaves the zeroed table in place.
    if (palette && num_palette > 0) std::memcpy(p, palette, size_t(num_palette) * sizeof *p);
    info->palette = p;
    png->palette = p;
    info->num_palette = uint16_t(num_palette);
    png->num_palette = uint16_t(num_palette);
    info->owned_data |= free_plte;
    info->valid |= valid_PLTE;
}

// Takes two independent forms of transparency: trans_alpha holds one alpha value per palette
// entry, trans_color names a single colour treated as transparent. Either may be null, and the
// part not given is left as it was.
void png_set_tRNS(png_struct* png, png_info* info, const uint8_t* trans_alpha, int num_trans,
                  const png_color16* trans_color) {
    if (!png || !info) return;
    if (unsigned(num_trans) > 256) {
        png_warning(png, "Ignoring invalid num_trans value");
        return;
    }
    if (trans_alpha) {
        png_free_data(png, info, free_trns, 0);
        // The table has room for 256 values even if fewer are given, and the record and the
        // png_struct point at the same storage.
        uint8_t* p = static_cast<uint8_t*>(png_malloc(png, 256));
        info->transparency_alpha = p;
        png->transparency_alpha = p;
        if (num_trans > 0) std::memcpy(p, trans_alpha, size_t(num_trans));
    }
    if (trans_color) {
        // Samples have to lie below 2 to the power of the bit depth, for example below 16 at depth
        // 4. This needs bit_depth and color_type, so png_set_IHDR has to come first. A sample out
        // of range only causes a warning; the colour is stored all the same.
        const unsigned limit = 1u << info->bit_depth;
        if ((info->color_type == color_type_gray && trans_color->gray >= limit) ||
            (info->color_type == color_type_rgb &&
             (trans_color->red >= limit || trans_color->green >= limit ||
              trans_color->blue >= limit))) {
            png_warning(png, "tRNS chunk has out-of-range samples for bit_depth");
        }
        info->transparency_color = *trans_color;
        // A lone transparent colour counts as one entry. Without this the count would stay 0 and
        // the test below would not mark the chunk present.
        if (num_trans == 0) num_trans = 1;
    }
    info->num_trans = uint16_t(num_trans);
    if (num_trans != 0) {
        info->valid |= valid_tRNS;
        info->owned_data |= free_trns;
    }
}

void png_set_bKGD(png_struct* png, png_info* info, const png_color16* background) {
    if (!png || !info || !background) return;
    info->background = *background;
    info->valid |= valid_bKGD;
}

void png_set_sBIT(png_struct* png, png_info* info, const png_color8* sig_bit) {
    if (!png || !info || !sig_bit) return;
    info->significant_bits = *sig_bit;
    info->valid |= valid_sBIT;
}

// Records the rendering intent alone, narrowed to 8 bits and without a range check. Gamma and
// chromaticities stay as they are; png_set_sRGB_gAMA_and_cHRM sets those as well.
void png_set_sRGB(png_struct* png, png_info* info, int intent) {
    if (!png || !info) return;
    info->srgb_intent = uint8_t(intent);
    info->valid |= valid_sRGB;
}

void png_set_sRGB_gAMA_and_cHRM(png_struct* png, png_info* info, int intent) {
    if (!png || !info) return;
    png_set_sRGB(png, info, intent);
    png_set_gAMA_fixed(png, info, gamma_srgb_file);
    // The sRGB white point and primaries in units of 1/100000, as x and y pairs for white, red,
    // green and blue: 31270 and 32900 stand for a white point of 0.3127, 0.3290.
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
}

// Stores a gamma given in units of 1/100000. Values outside 16 to 625000000, which covers zero and
// negatives, are dropped with a warning, and an earlier gamma stays in force.
void png_set_gAMA_fixed(png_struct* png, png_info* info, png_fixed_point gamma) {
    if (!png || !info) return;
    if (gamma < 16 || gamma > 625000000) {
        png_warning(png, "Out of range gamma value ignored");
        return;
    }
    info->file_gamma = gamma;
    info->valid |= valid_gAMA;
}

// Converts to fixed point and leaves the range check to png_set_gAMA_fixed. The text names the
// value for png_fixed's own failure report.
void png_set_gAMA(png_struct* png, png_info* info, double gamma) {
    if (!png || !info) return;
    png_set_gAMA_fixed(png, info, png_fixed(png, gamma, "png_set_gAMA"));
}

void png_set_cHRM_fixed(png_struct* png, png_info* info, png_fixed_point white_x,
                        png_fixed_point white_y, png_fixed_point red_x, png_fixed_point red_y,
                        png_fixed_point green_x, png_fixed_point green_y, png_fixed_point blue_x,
                        png_fixed_point blue_y) {
    if (!png || !info) return;
    // All eight values are judged together before the first is stored, so a rejected set leaves
    // the earlier chromaticities and the valid bit untouched.
    if (!png_check_cHRM_fixed(png, white_x, white_y, red_x, red_y, green_x, green_y, blue_x,
                              blue_y)) {
        return;
    }
    info->white_x = white_x;
    info->white_y = white_y;
    info->red_x = red_x;
    info->red_y = red_y;
    info->green_x = green_x;
    info->green_y = green_y;
    info->blue_x = blue_x;
    info->blue_y = blue_y;
    info->valid |= valid_cHRM;
}

// Converts each coordinate to fixed point and hands the set to png_set_cHRM_fixed. All conversions
// finish before the record is touched, so one that fails cannot leave a mixture of old and new
// values.
void png_set_cHRM(png_struct* png, png_info* info, double white_x, double white_y, double red_x,
                  double red_y, double green_x, double green_y, double blue_x, double blue_y) {
    if (!png || !info) return;
    const png_fixed_point by = png_fixed(png, blue_y, "cHRM Blue Y");
    const png_fixed_point bx = png_fixed(png, blue_x, "cHRM Blue X");
    const png_fixed_point gy = png_fixed(png, green_y, "cHRM Green Y");
    const png_fixed_point gx = png_fixed(png, green_x, "cHRM Green X");
    const png_fixed_point ry = png_fixed(png, red_y, "cHRM Red Y");
    const png_fixed_point rx = png_fixed(png, red_x, "cHRM Red X");
    const png_fixed_point wy = png_fixed(png, white_y, "cHRM White Y");
    const png_fixed_point wx = png_fixed(png, white_x, "cHRM White X");
    png_set_cHRM_fixed(png, info, wx, wy, rx, ry, gx, gy, bx, by);
}

// Accepts the primaries as XYZ tristimulus values and reduces them to x, y chromaticities, the
// form in which the record keeps them. No white point is passed in: it comes out of the conversion
// along with the primaries.
void png_set_cHRM_XYZ_fixed(png_struct* png, png_info* info, png_fixed_point red_X,
                            png_fixed_point red_Y, png_fixed_point red_Z, png_fixed_point green_X,
                            png_fixed_point green_Y, png_fixed_point green_Z,
                            png_fixed_point blue_X, png_fixed_point blue_Y,
                            png_fixed_point blue_Z) {
    if (!png || !info) return;
    const png_XYZ XYZ = {red_X, red_Y, red_Z, green_X, green_Y, green_Z, blue_X, blue_Y, blue_Z};
    png_xy xy;
    // A nonzero result means the conversion failed and xy holds nothing usable. png_error does not
    // return, so the call below only ever sees a completed conversion.
    if (png_xy_from_XYZ(&xy, XYZ)) png_error(png, "XYZ values out of representable range");
    png_set_cHRM_fixed(png, info, xy.whitex, xy.whitey, xy.redx, xy.redy, xy.greenx, xy.greeny,
                       xy.bluex, xy.bluey);
}

void png_set_cHRM_XYZ(png_struct* png, png_info* info, double red_X, double red_Y, double red_Z,
                      double green_X, double green_Y, double green_Z, double blue_X, double blue_Y,
                      double blue_Z) {
    if (!png || !info) return;
    png_set_cHRM_XYZ_fixed(
        png, info, png_fixed(png, red_X, "cHRM Red X"), png_fixed(png, red_Y, "cHRM Red Y"),
        png_fixed(png, red_Z, "cHRM Red Z"), png_fixed(png, green_X, "cHRM Green X"),
        png_fixed(png, green_Y, "cHRM Green Y"), png_fixed(png, green_Z, "cHRM Green Z"),
        png_fixed(png, blue_X, "cHRM Blue X"), png_fixed(png, blue_Y, "cHRM Blue Y"),
        png_fixed(png, blue_Z, "cHRM Blue Z"));
}

// Copies name and profile before the old ones are released. A failed allocation therefore leaves
// the earlier profile intact, and a caller may even pass pointers taken from this same record.
void png_set_iCCP(png_struct* png, png_info* info, const char* name, int compression_type,
                  const uint8_t* profile, uint32_t proflen) {
    if (!png || !info || !name || !profile) return;
    char* new_name = copy_text(png, name);
    if (!new_name) {
        png_warning(png, "Insufficient memory to process iCCP chunk");
        return;
    }
    uint8_t* new_profile = static_cast<uint8_t*>(png_malloc_warn(png, proflen));
    if (!new_profile) {
        // The name copy belongs to nobody yet, so it has to be freed here when the profile copy
        // fails.
        png_free(png, new_name);
        png_warning(png, "Insufficient memory to process iCCP profile");
        return;
    }
    std::memcpy(new_profile, profile, proflen);
    png_free_data(png, info, free_iccp, 0);
    info->iccp_name = new_name;
    info->iccp_profile = new_profile;
    info->iccp_profile_length = proflen;
    info->iccp_compression = uint8_t(compression_type);
    info->owned_data |= free_iccp;
    info->valid |= valid_iCCP;
}

// Turns a storage failure of png_set_text_2 into an error. That function returns nonzero only when
// an allocation fails; for too many messages it warns and returns 0, so this call then returns
// normally.
void png_set_text(png_struct* png, png_info* info, const png_text* text, int num_text) {
    if (png_set_text_2(png, info, text, num_text))
        png_error(png, "Insufficient memory to store text");
}

void png_set_tIME(png_struct* png, png_info* info, const png_time* mod_time) {
    // Once the time chunk has been written, a new time could no longer reach the file, so the
    // request is dropped without a warning.
    if (!png || !info || !mod_time || (png->mode & wrote_time)) return;
    // Month and day count from 1. Second 60 is accepted because UTC can contain a leap second. The
    // day is not matched against the month, so 31 February passes.
    if (mod_time->month == 0 || mod_time->month > 12 || mod_time->day == 0 || mod_time->day > 31 ||
        mod_time->hour > 23 || mod_time->minute > 59 || mod_time->second > 60) {
        png_warning(png, "Ignoring invalid time value");
        return;
    }
    info->modification_time = *mod_time;
    info->valid |= valid_tIME;
}

// Stores one frequency per palette entry. The length is taken from info->num_palette and not from
// the caller, so png_set_PLTE has to run first and hist must hold at least that many values.
void png_set_hIST(png_struct* png, png_info* info, const uint16_t* hist) {
    if (!png || !info) return;
    if (info->num_palette == 0 || info->num_palette > 256) {
        png_warning(png, "Invalid palette size, hIST allocation skipped");
        return;
    }
    png_free_data(png, info, free_hist, 0);
    uint16_t* p = static_cast<uint16_t*>(png_malloc_warn(png, 256 * sizeof(uint16_t)));
    if (!p) {
        png_warning(png, "Insufficient memory for hIST chunk data");
        return;
    }
    if (hist) std::memcpy(p, hist, size_t(info->num_palette) * sizeof(uint16_t));
    // As with the palette, the png_struct borrows the pointer while the record owns the storage,
    // so both have to be updated together.
    info->histogram = p;
    png->histogram = p;
    info->owned_data |= free_hist;
    info->valid |= valid_hIST;
}

void png_set_oFFs(png_struct* png, png_info* info, int32_t x_offset, int32_t y_offset,
                  int unit_type) {
    if (!png || !info) return;
    info->x_offset = x_offset;
    info->y_offset = y_offset;
    info->offset_unit = uint8_t(unit_type);
    info->valid |= valid_oFFs;
}

void png_set_pHYs(png_struct* png, png_info* info, uint32_t res_x, uint32_t res_y, int unit_type) {
    if (!png || !info) return;
    info->x_pixels_per_unit = res_x;
    info->y_pixels_per_unit = res_y;
    info->phys_unit = uint8_t(unit_type);
    info->valid |= valid_pHYs;
}

// Stores the calibration of pixel values: two end points, an equation type, a unit name and
// parameters given as number strings. Arguments are checked first, then everything is copied, and
// only then is the old calibration released and replaced.
void png_set_pCAL(png_struct* png, png_info* info, const char* purpose, int32_t X0, int32_t X1,
                  int type, int nparams, const char* units, char** params) {
    if (!png || !info || !purpose || !units || (nparams > 0 && !params)) return;
    if (type < 0 || type > 3) png_error(png, "Invalid pCAL equation type");
    // The count is kept in 8 bits, so more than 255 parameters could not be recorded.
    if (nparams < 0 || nparams > 255) return;
    // Parameters stay text, so each has to parse as a number here. Doing this before the first
    // allocation means that png_error, which does not return, leaves no copies behind.
    for (int i = 0; i < nparams; ++i) {
        if (!params[i] || !png_check_fp_string(params[i], std::strlen(params[i]))) {
            png_error(png, "Invalid format for pCAL parameter");
        }
    }
    // Everything is copied before anything is stored: a copy that fails leaves the record
    // as it was, with nothing half made to lose.
    const char* missing = nullptr;
    char* purpose_copy = copy_text(png, purpose);
    // Each later copy is tried only if the earlier one succeeded, so the tests below can name the
    // first allocation that failed.
    char* units_copy = purpose_copy ? copy_text(png, units) : nullptr;
    char** params_copy = nullptr;
    if (!purpose_copy) {
        missing = "Insufficient memory for pCAL purpose";
    } else if (!units_copy) {
        missing = "Insufficient memory for pCAL units";
    } else {
        // One pointer more than there are parameters: the list ends in a null, and the size stays
        // above zero when nparams is 0.
        const size_t bytes = (size_t(nparams) + 1) * sizeof(char*);
        params_copy = static_cast<char**>(png_malloc_warn(png, bytes));
        if (!params_copy) {
            missing = "Insufficient memory for pCAL params";
        } else {
            // Zeroing does two jobs: it supplies the closing null, and it lets the cleanup below
            // walk all nparams slots even when copying stopped halfway. If the third of five
            // copies fails, slots 2 to 4 are null.
            std::memset(params_copy, 0, bytes);
            for (int i = 0; i < nparams && !missing; ++i) {
                params_copy[i] = copy_text(png, params[i]);
                if (!params_copy[i]) missing = "Insufficient memory for pCAL parameter";
            }
        }
    }
    if (missing) {
        // The loop condition also tests params_copy, because the list itself may be what could not
        // be allocated. The strings have to go before the array that holds their addresses.
        for (int i = 0; params_copy && i < nparams; ++i) png_free(png, params_copy[i]);
        png_free(png, params_copy);
        png_free(png, units_copy);
        png_free(png, purpose_copy);
        png_warning(png, missing);
        return;
    }
    png_free_data(png, info, free_pcal, 0);
    info->pcal_purpose = purpose_copy;
    info->pcal_x0 = X0;
    info->pcal_x1 = X1;
    info->pcal_equation = uint8_t(type);
    info->pcal_param_count = uint8_t(nparams);
    info->pcal_units = units_copy;
    info->pcal_params = params_copy;
    info->valid |= valid_pCAL;
    info->owned_data |= free_pcal;
}

// Stores the physical scale as text, so the digits are kept exactly as given. The other two sCAL
// setters format their numbers and end up here, which makes this the one place where the unit and
// the number syntax are checked.
void png_set_sCAL_s(png_struct* png, png_info* info, int unit, const char* swidth,
                    const char* sheight) {
    if (!png || !info) return;
    if (unit != 1 && unit != 2) png_error(png, "Invalid sCAL unit");
    size_t lengthw = 0, lengthh = 0;
    // The length is assigned inside the condition, after the null test and before its use by
    // png_check_fp_string, so the order of the operands matters. Empty and negative texts are
    // refused as well.
    if (!swidth || (lengthw = std::strlen(swidth)) == 0 || swidth[0] == '-' ||
        !png_check_fp_string(swidth, lengthw)) {
        png_error(png, "Invalid sCAL width");
    }
    if (!sheight || (lengthh = std::strlen(sheight)) == 0 || sheight[0] == '-' ||
        !png_check_fp_string(sheight, lengthh)) {
        png_error(png, "Invalid sCAL height");
    }
    char* w = static_cast<char*>(png_malloc_warn(png, lengthw + 1));
    char* h = w ? static_cast<char*>(png_malloc_warn(png, lengthh + 1)) : nullptr;
    if (!w || !h) {
        // If only the second allocation failed, w is a live block that has to be returned; if the
        // first failed, h was never requested.
        png_free(png, w);
        png_warning(png, "Memory allocation failed while processing sCAL");
        return;
    }
    // Copying length plus one brings the terminator along.
    std::memcpy(w, swidth, lengthw + 1);
    std::memcpy(h, sheight, lengthh + 1);
    png_free_data(png, info, free_scal, 0);
    info->scal_unit = uint8_t(unit);
    info->scal_width_text = w;
    info->scal_height_text = h;
    info->valid |= valid_sCAL;
    info->owned_data |= free_scal;
}

void png_set_sCAL(png_struct* png, png_info* info, int unit, double width, double height) {
    if (!png || !info) return;
    // Zero and negative sizes end in a warning here, whereas png_set_sCAL_s raises an error for a
    // text with a minus sign.
    if (width <= 0) {
        png_warning(png, "Invalid sCAL width ignored");
    } else if (height <= 0) {
        png_warning(png, "Invalid sCAL height ignored");
    } else {
        char swidth[18], sheight[18];
        // Formats with 5 significant digits, so a width of 1.2345678 is stored rounded to that
        // precision.
        png_ascii_from_fp(png, swidth, sizeof swidth, width, 5);
        png_ascii_from_fp(png, sheight, sizeof sheight, height, 5);
        png_set_sCAL_s(png, info, unit, swidth, sheight);
    }
}

void png_set_sCAL_fixed(png_struct* png, png_info* info, int unit, png_fixed_point width,
                        png_fixed_point height) {
    if (!png || !info) return;
    if (width <= 0) {
        png_warning(png, "Invalid sCAL width ignored");
    } else if (height <= 0) {
        png_warning(png, "Invalid sCAL height ignored");
    } else {
        char swidth[18], sheight[18];
        // Formats the fixed-point value directly, without a detour through floating point and its
        // rounding.
        png_ascii_from_fixed(png, swidth, sizeof swidth, width);
        png_ascii_from_fixed(png, sheight, sizeof sheight, height);
        png_set_sCAL_s(png, info, unit, swidth, sheight);
    }
}

// Appends suggested palettes to those already held, in contrast to most setters above, which
// replace. The array is reallocated to the exact new total on each call.
void png_set_sPLT(png_struct* png, png_info* info, const png_splt* entries, int nentries) {
    if (!png || !info || !entries) return;
    // The sum is formed in 64 bits so that it cannot overflow before it is compared. A negative
    // nentries gives a meaningless total here, but the first test below rejects it.
    const uint64_t total = uint64_t(info->splt_palette_count) + uint64_t(int64_t(nentries));
    if (nentries < 0 || total > 0x7fffffffu || total > 268435454u) {
        png_warning(png, "No memory for sPLT palettes");
        return;
    }
    if (nentries == 0) return;
    png_splt* np = static_cast<png_splt*>(png_malloc_warn(png, size_t(total) * sizeof(png_splt)));
    if (!np) {
        png_warning(png, "No memory for sPLT palettes");
        return;
    }
    if (info->splt_palette_count) {
        // Copies the structures only, so the names and entry lists of the old palettes pass to the
        // new array. That is why the next step frees the old array alone and not what its elements
        // point to.
        std::memcpy(np, info->splt_palettes, info->splt_palette_count * sizeof(png_splt));
    }
    png_free(png, info->splt_palettes);
    info->splt_palettes = np;
    for (int i = 0; i < nentries; ++i) {
        // splt_palette_count keeps its old value until the loop has ended, so it serves as the
        // fixed start of the appended part: with 2 palettes held, the new ones go to 2, 3 and so
        // on.
        png_splt* to = np + info->splt_palette_count + i;
        const png_splt* from = entries + i;
        to->depth = from->depth;
        to->nentries = from->nentries;
        to->name = from->name ? copy_text(png, from->name) : nullptr;
        to->entries = nullptr;
        const size_t bytes =
            size_t(from->nentries > 0 ? from->nentries : 0) * sizeof(png_splt_entry);
        // A palette with a name but no entries is legal and keeps a null list; only a missing name
        // or a failed allocation for a nonzero size counts as a failure below.
        if (to->name && bytes) {
            to->entries = static_cast<png_splt_entry*>(png_malloc_warn(png, bytes));
            if (to->entries) std::memcpy(to->entries, from->entries, bytes);
        }
        if (!to->name || (bytes && !to->entries)) {
            png_free(png, to->name);
            png_free(png, to->entries);
            to->name = nullptr;
            to->entries = nullptr;
            png_warning(png, "Out of memory while processing sPLT chunk");
        }
    }
    info->splt_palette_count = uint32_t(total);
    info->valid |= valid_sPLT;
    info->owned_data |= free_splt;
}

// Appends chunks the library does not interpret, copying their data. Like png_set_sPLT it moves
// the old structures into a larger array and frees only the old array. There is no valid bit for
// these; the count alone shows that they exist.
void png_set_unknown_chunks(png_struct* png, png_info* info, const png_unknown_chunk* chunks,
                            int num_chunks) {
    if (!png || !info || num_chunks == 0 || !chunks) return;
    const int64_t total = int64_t(info->unknown_chunk_count) + num_chunks;
    png_unknown_chunk* np = nullptr;
    // A negative count or a total above the limits skips the allocation, so these cases share the
    // warning and the exit of a real allocation failure.
    if (num_chunks > 0 && total <= 0x7fffffff && total <= 214748363) {
        np = static_cast<png_unknown_chunk*>(
            png_malloc_warn(png, size_t(total) * sizeof(png_unknown_chunk)));
    }
    if (!np) {
        png_warning(png, "Out of memory while processing unknown chunk");
        return;
    }
    if (info->unknown_chunk_count) {
        std::memcpy(np, info->unknown_chunks,
                    size_t(info->unknown_chunk_count) * sizeof(png_unknown_chunk));
    }
    png_free(png, info->unknown_chunks);
    info->unknown_chunks = np;
    for (int i = 0; i < num_chunks; ++i) {
        png_unknown_chunk* to = np + info->unknown_chunk_count + i;
        const png_unknown_chunk* from = chunks + i;
        std::memcpy(to->name, from->name, 4);
        // The name field has a fifth byte, so the four-letter chunk name can be used as a C
        // string.
        to->name[4] = 0;
        // The chunk remembers how far the file had progressed when it was added, which places it
        // relative to the other chunks. png_set_unknown_chunk_location can change this afterwards.
        to->location = uint8_t(png->mode);
        to->size = from->size;
        to->data = nullptr;
        if (from->size) {
            to->data = static_cast<uint8_t*>(png_malloc_warn(png, from->size));
            if (to->data) {
                std::memcpy(to->data, from->data, from->size);
            } else {
                // With the size set to 0 the chunk stays in the list as an empty one, and size and
                // the null data pointer agree.
                to->size = 0;
                png_warning(png, "Out of memory while processing unknown chunk");
            }
        }
    }
    info->unknown_chunk_count = int(total);
    info->owned_data |= free_unknown;
}

void png_set_unknown_chunk_location(png_struct* png, png_info* info, int chunk, int location) {
    if (png && info && chunk >= 0 && chunk < info->unknown_chunk_count) {
        info->unknown_chunks[chunk].location = uint8_t(location);
    }
}

// Takes over the caller's pointer without copying rows. It does not set the ownership bit, so the
// record gains no duty to free them from this call.
void png_set_rows(png_struct* png, png_info* info, uint8_t** row_pointers) {
    if (!png || !info) return;
    // Passing the array already held must not release it, since it is stored again just below.
    if (info->rows && info->rows != row_pointers) png_free_data(png, info, free_rows, 0);
    info->rows = row_pointers;
    if (row_pointers) info->valid |= valid_IDAT;
}

// Clears only the valid bits, so the chunks count as absent while their data and ownership bits
// remain for a later release.
void png_set_invalid(png_struct* png, png_info* info, int mask) {
    if (png && info) info->valid &= ~uint32_t(mask);
}

// ---- structure settings ----

void png_set_keep_unknown_chunks(png_struct* png, int keep, const uint8_t* chunk_list, int count) {
    if (!png) return;
    if (count == 0) {
        // keep_always sets both flags, keep_if_safe only the first, and other values clear both.
        if (keep == keep_always || keep == keep_if_safe) {
            png->flags |= keep_all_unknown;
        } else {
            png->flags &= ~keep_all_unknown;
        }
        if (keep == keep_always) {
            png->flags |= keep_unsafe_unknown;
        } else {
            png->flags &= ~keep_unsafe_unknown;
        }
        return;
    }
    if (!chunk_list || count < 0) return;
    const size_t old = size_t(png->keep_list_count);
    const size_t total = old + size_t(count);
    // New records go behind the old ones. With 2 rules held and 1 added, 15 bytes are allocated,
    // the new record fills bytes 10 to 14, and byte 14 receives the keep value in place of
    // whatever the caller had there. Names already listed are not merged.
    uint8_t* list = static_cast<uint8_t*>(png_malloc(png, 5 * total));
    if (png->keep_list) std::memcpy(list, png->keep_list, 5 * old);
    std::memcpy(list + 5 * old, chunk_list, 5 * size_t(count));
    for (size_t i = old; i < total; ++i) list[5 * i + 4] = uint8_t(keep);
    png_free(png, png->keep_list);
    png->keep_list = list;
    png->keep_list_count = int(total);
    png->owned_data |= free_keep_list;
}

void png_set_read_user_chunk_fn(png_struct* png, void* user_chunk_ptr, png_user_chunk_ptr fn) {
    if (!png) return;
    png->read_user_chunk_fn = fn;
    png->user_chunk_ptr = user_chunk_ptr;
}

// Replaces the permitted set instead of adding to it. Bits outside the two supported features are
// dropped, and the result tells the caller what was granted.
uint32_t png_permit_mng_features(png_struct* png, uint32_t mask) {
    if (!png) return 0;
    png->mng_features = mask & (mng_empty_plte | mng_filter_64);
    return png->mng_features;
}

void png_set_compression_buffer_size(png_struct* png, size_t size) {
    if (!png) return;
    png_free(png, png->compression_buffer);
    // png_malloc may leave through the error path without returning. The pointer is cleared first
    // so that later cleanup does not free the old buffer a second time.
    png->compression_buffer = nullptr;
    png->compression_buffer = static_cast<uint8_t*>(png_malloc(png, size));
    png->compression_buffer_size = size;
    // The stream may still point into the buffer just freed, so its output is redirected and both
    // counters are reset. Anything pending in it is discarded, so the size has to be set before
    // compression starts.
    png->zstream.next_out = png->compression_buffer;
    png->zstream.avail_out = 0;
    png->zstream.avail_in = 0;
}

void png_set_user_limits(png_struct* png, uint32_t width_max, uint32_t height_max) {
    if (!png) return;
    png->user_width_max = width_max;
    png->user_height_max = height_max;
}

void png_set_chunk_cache_max(png_struct* png, uint32_t max) {
    if (png) png->chunk_cache_max = max;
}

void png_set_chunk_malloc_max(png_struct* png, size_t max) {
    if (png) png->chunk_malloc_max = max;
}

void png_set_benign_errors(png_struct* png, int allowed) {
    if (!png) return;
    if (allowed) {
        png->flags |= benign_errors_warn;
    } else {
        png->flags &= ~benign_errors_warn;
    }
}

void png_set_check_for_invalid_index(png_struct* png, int allowed) {
    // Sets the starting point for png_do_check_palette_indexes, which only ever raises the value:
    // 0 when checking is wanted, -1 otherwise.
    if (png) png->max_palette_index = allowed ? 0 : -1;
}

}  // extern "C"

// Appends messages and returns 1 if an allocation fails, 0 otherwise. Each message lives in a
// single block that starts at key, so freeing key also releases its language, translated keyword
// and text.
int png_set_text_2(png_struct* png, png_info* info, const png_text* text, int num_text) {
    if (!png || !info || num_text == 0 || !text) return 0;
    // The first limit is INT_MAX less 8, matching the 8 spare slots added below. It is tested
    // before the sum is formed, so the addition in the next operand cannot overflow.
    if (num_text < 0 || num_text > 0x7ffffff7 - info->text_count ||
        info->text_count + num_text > 153391680) {
        png_warning(png, "too many text chunks");
        return 0;
    }
    if (info->text_count + num_text > info->text_capacity) {
        // Spare slots save a reallocation when messages arrive one at a time: 3 held plus 2 new
        // gives a capacity of 13.
        const int capacity = info->text_count + num_text + 8;
        png_text* nt =
            static_cast<png_text*>(png_malloc_warn(png, size_t(capacity) * sizeof(png_text)));
        if (!nt) return 1;
        if (info->text) {
            // The structures move and keep pointing at their blocks, so only the old array is
            // freed.
            std::memcpy(nt, info->text, size_t(info->text_count) * sizeof(png_text));
            png_free(png, info->text);
        } else {
            info->owned_data |= free_text;
        }
        info->text = nt;
        info->text_capacity = capacity;
    }
    for (int i = 0; i < num_text; ++i) {
        const png_text& in = text[i];
        // Messages without a keyword or with an unknown compression mode are skipped one by one;
        // the rest of the batch is still stored.
        if (!in.key) continue;
        if (in.compression < -1 || in.compression > 2) {
            png_warning(png, "text compression mode is out of range");
            continue;
        }
        png_text* out = info->text + info->text_count;
        const size_t key_len = std::strlen(in.key);
        size_t lang_len = 0, lang_key_len = 0;
        if (in.compression > 0) {
            lang_len = in.lang ? std::strlen(in.lang) : 0;
            lang_key_len = in.lang_key ? std::strlen(in.lang_key) : 0;
        }
        size_t text_len = in.text ? std::strlen(in.text) : 0;
        if (text_len == 0) {
            // Nothing is gained by compressing an empty text, so it is demoted to the uncompressed
            // mode of its kind: 2 becomes 1 for international text, and 0 becomes -1 for plain
            // text.
            out->compression = in.compression > 0 ? 1 : -1;
        } else {
            out->compression = in.compression;
        }
        // The 4 covers a terminator for each of four strings. Plain text uses only two of them:
        // key "Title" with text "Hi" takes 5 + 2 + 4 = 11 bytes, of which 9 are filled.
        const size_t total = key_len + lang_len + lang_key_len + text_len + 4;
        char* block = static_cast<char*>(png_malloc_warn(png, total));
        // Messages already stored from this batch remain counted and valid. The half-filled slot
        // lies beyond text_count and is not part of the list.
        if (!block) return 1;
        out->key = block;
        std::memcpy(block, in.key, key_len);
        block[key_len] = 0;
        char* p = block + key_len + 1;
        if (in.compression > 0) {
            out->lang = p;
            if (lang_len) std::memcpy(p, in.lang, lang_len);
            p[lang_len] = 0;
            p += lang_len + 1;
            out->lang_key = p;
            if (lang_key_len) std::memcpy(p, in.lang_key, lang_key_len);
            p[lang_key_len] = 0;
            p += lang_key_len + 1;
        } else {
            out->lang = nullptr;
            out->lang_key = nullptr;
        }
        out->text = p;
        if (text_len) std::memcpy(p, in.text, text_len);
        p[text_len] = 0;
        // Exactly one of the two length fields carries the size, depending on whether the message
        // is international text; the other is zero.
        if (out->compression > 0) {
            out->text_length = 0;
            out->itxt_length = text_len;
        } else {
            out->text_length = text_len;
            out->itxt_length = 0;
        }
        // Counted only once the slot is complete, so text_count never covers an unfinished
        // message.
        ++info->text_count;
    }
    return 0;
}
