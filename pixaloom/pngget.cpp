// Getters of the image information and of a few structure settings, with the unit
// conversions their names promise.
#include <cmath>
#include <cstdlib>

#include "pngpriv.h"

namespace {

// Common guard of the chunk getters: a field group in info counts as present when its bit in valid
// is set. Getters that fail this test return 0 and leave the caller's outputs untouched.
bool has(const png_struct* png, const png_info* info, uint32_t bit) {
    return png && info && (info->valid & bit);
}

// An inch is 0.0254 metre, which is 127/5000, so 2835 pixels per metre give 72 per inch. Values
// above the signed 32-bit range return 0, because the cast to png_fixed_point could not represent
// them.
uint32_t ppm_to_ppi(uint32_t ppm) {
    if (ppm > 0x7fffffffu) return 0;
    png_fixed_point r;
    if (!png_muldiv(&r, png_fixed_point(ppm), 127, 5000)) return 0;
    return uint32_t(r);
}

}  // namespace

extern "C" {

// flag may combine several bits; the result holds those of them that are set, so compare with the
// full mask when all are required.
uint32_t png_get_valid(const png_struct* png, const png_info* info, uint32_t flag) {
    return png && info ? info->valid & flag : 0;
}
// In this and the following plain getters, 0 or null stands for a missing structure as well as for
// a field that holds that value.
size_t png_get_rowbytes(const png_struct* png, const png_info* info) {
    return png && info ? info->rowbytes : 0;
}
// Hands out the row pointer array held by info, not a copy, so writes through it change the image
// that info refers to.
uint8_t** png_get_rows(const png_struct* png, const png_info* info) {
    return png && info ? info->rows : nullptr;
}
uint8_t png_get_channels(const png_struct* png, const png_info* info) {
    return png && info ? info->channels : 0;
}
uint32_t png_get_image_width(const png_struct* png, const png_info* info) {
    return png && info ? info->width : 0;
}
uint32_t png_get_image_height(const png_struct* png, const png_info* info) {
    return png && info ? info->height : 0;
}
uint8_t png_get_bit_depth(const png_struct* png, const png_info* info) {
    return png && info ? info->bit_depth : 0;
}
uint8_t png_get_color_type(const png_struct* png, const png_info* info) {
    return png && info ? info->color_type : 0;
}
uint8_t png_get_filter_type(const png_struct* png, const png_info* info) {
    return png && info ? info->filter_type : 0;
}
uint8_t png_get_interlace_type(const png_struct* png, const png_info* info) {
    return png && info ? info->interlace_type : 0;
}
uint8_t png_get_compression_type(const png_struct* png, const png_info* info) {
    return png && info ? info->compression_type : 0;
}
// The pointer leads into info and is valid no longer than info itself.
const uint8_t* png_get_signature(const png_struct* png, const png_info* info) {
    return png && info ? info->signature : nullptr;
}

uint8_t png_get_rgb_to_gray_status(const png_struct* png) {
    return png ? png->rgb_to_gray_status : 0;
}
void* png_get_user_chunk_ptr(const png_struct* png) {
    return png ? png->user_chunk_ptr : nullptr;
}
size_t png_get_compression_buffer_size(const png_struct* png) {
    return png ? png->compression_buffer_size : 0;
}
uint32_t png_get_user_width_max(const png_struct* png) {
    return png ? png->user_width_max : 0;
}
uint32_t png_get_user_height_max(const png_struct* png) {
    return png ? png->user_height_max : 0;
}
uint32_t png_get_chunk_cache_max(const png_struct* png) {
    return png ? png->chunk_cache_max : 0;
}
size_t png_get_chunk_malloc_max(const png_struct* png) {
    return png ? png->chunk_malloc_max : 0;
}
uint32_t png_get_io_state(const png_struct* png) {
    return png ? png->io_state : 0;
}
uint32_t png_get_io_chunk_type(const png_struct* png) {
    return png ? png->chunk_type : 0;
}
// Spells the current chunk type, high byte first: 0x49484452 gives "IHDR". The text lives in png,
// which is why png is not const, and the next call overwrites it; copy the name if it must outlast
// a change of chunk.
const char* png_get_io_chunk_name(png_struct* png) {
    if (!png) return nullptr;
    for (int i = 0; i < 4; ++i) png->chunk_name_text[i] = char(png->chunk_type >> (24 - 8 * i));
    png->chunk_name_text[4] = 0;
    return png->chunk_name_text;
}

uint32_t png_get_IHDR(png_struct* png, png_info* info, uint32_t* width, uint32_t* height,
                      int* bit_depth, int* color_type, int* interlace_type, int* compression_type,
                      int* filter_type) {
    // The first four outputs are mandatory, and one null among them makes the call return 0 with
    // nothing written. The interlace, compression and filter outputs may be null.
    if (!png || !info || !width || !height || !bit_depth || !color_type) return 0;
    *width = info->width;
    *height = info->height;
    *bit_depth = info->bit_depth;
    *color_type = info->color_type;
    if (compression_type) *compression_type = info->compression_type;
    if (filter_type) *filter_type = info->filter_type;
    if (interlace_type) *interlace_type = info->interlace_type;
    // The check runs after the outputs are filled, and no result of it is looked at here. If it
    // returns normally, the caller gets 1.
    png_check_IHDR(png, info->width, info->height, info->bit_depth, info->color_type,
                   info->interlace_type, info->compression_type, info->filter_type);
    return 1;
}

// The palette pointer refers to the entries held by info, so it must be used together with
// num_palette and not after info is gone.
uint32_t png_get_PLTE(const png_struct* png, png_info* info, png_color** palette,
                      int* num_palette) {
    if (!has(png, info, valid_PLTE) || !palette || !num_palette) return 0;
    *palette = info->palette;
    *num_palette = info->num_palette;
    return valid_PLTE;
}

// The return value tells whether something useful was delivered, not just whether the chunk
// exists. Palette images carry their transparency in the alpha table, other types in a single
// colour, and num_trans counts as a delivery for both.
uint32_t png_get_tRNS(const png_struct* png, png_info* info, uint8_t** trans_alpha, int* num_trans,
                      png_color16** trans_color) {
    if (!has(png, info, valid_tRNS)) return 0;
    uint32_t retval = 0;
    if (info->color_type == color_type_palette) {
        if (trans_alpha) {
            *trans_alpha = info->transparency_alpha;
            retval |= valid_tRNS;
        }
        // For a palette image the colour is filled in but does not count: asking for trans_color
        // alone returns 0 even though the pointer was written.
        if (trans_color) *trans_color = &info->transparency_color;
    } else {
        if (trans_color) {
            *trans_color = &info->transparency_color;
            retval |= valid_tRNS;
        }
        // Without a palette there is no alpha table to offer, so the caller's pointer is cleared
        // and cannot keep an old value.
        if (trans_alpha) *trans_alpha = nullptr;
    }
    if (num_trans) {
        *num_trans = info->num_trans;
        retval |= valid_tRNS;
    }
    return retval;
}

// This getter and the two after it return the address of a member of info. The caller must not
// free it, and a later change to that member shows through the pointer.
uint32_t png_get_bKGD(const png_struct* png, png_info* info, png_color16** background) {
    if (!has(png, info, valid_bKGD) || !background) return 0;
    *background = &info->background;
    return valid_bKGD;
}
uint32_t png_get_sBIT(const png_struct* png, png_info* info, png_color8** sig_bit) {
    if (!has(png, info, valid_sBIT) || !sig_bit) return 0;
    *sig_bit = &info->significant_bits;
    return valid_sBIT;
}
uint32_t png_get_tIME(const png_struct* png, png_info* info, png_time** mod_time) {
    if (!has(png, info, valid_tIME) || !mod_time) return 0;
    *mod_time = &info->modification_time;
    return valid_tIME;
}
// No length is returned with the histogram, so the caller has to know the number of entries from
// elsewhere.
uint32_t png_get_hIST(const png_struct* png, png_info* info, uint16_t** hist) {
    if (!has(png, info, valid_hIST) || !hist) return 0;
    *hist = info->histogram;
    return valid_hIST;
}

// The fixed value counts hundred-thousandths, as the factor in png_get_gAMA shows: a stored 45455
// is a gamma of 0.45455.
uint32_t png_get_gAMA_fixed(const png_struct* png, const png_info* info,
                            png_fixed_point* file_gamma) {
    if (!has(png, info, valid_gAMA) || !file_gamma) return 0;
    *file_gamma = info->file_gamma;
    return valid_gAMA;
}
uint32_t png_get_gAMA(const png_struct* png, const png_info* info, double* file_gamma) {
    if (!has(png, info, valid_gAMA) || !file_gamma) return 0;
    *file_gamma = info->file_gamma * 0.00001;
    return valid_gAMA;
}
uint32_t png_get_sRGB(const png_struct* png, const png_info* info, int* intent) {
    if (!has(png, info, valid_sRGB) || !intent) return 0;
    *intent = info->srgb_intent;
    return valid_sRGB;
}

// Each output may be null on its own. The return value reports that the chunk is present even if
// no output was requested, unlike png_get_pHYs.
uint32_t png_get_cHRM_fixed(const png_struct* png, const png_info* info, png_fixed_point* white_x,
                            png_fixed_point* white_y, png_fixed_point* red_x,
                            png_fixed_point* red_y, png_fixed_point* green_x,
                            png_fixed_point* green_y, png_fixed_point* blue_x,
                            png_fixed_point* blue_y) {
    if (!has(png, info, valid_cHRM)) return 0;
    if (white_x) *white_x = info->white_x;
    if (white_y) *white_y = info->white_y;
    if (red_x) *red_x = info->red_x;
    if (red_y) *red_y = info->red_y;
    if (green_x) *green_x = info->green_x;
    if (green_y) *green_y = info->green_y;
    if (blue_x) *blue_x = info->blue_x;
    if (blue_y) *blue_y = info->blue_y;
    return valid_cHRM;
}

// Same contract as the fixed variant, with each coordinate scaled from hundred-thousandths: 31270
// becomes 0.3127.
uint32_t png_get_cHRM(const png_struct* png, const png_info* info, double* white_x, double* white_y,
                      double* red_x, double* red_y, double* green_x, double* green_y,
                      double* blue_x, double* blue_y) {
    if (!has(png, info, valid_cHRM)) return 0;
    if (white_x) *white_x = info->white_x * 0.00001;
    if (white_y) *white_y = info->white_y * 0.00001;
    if (red_x) *red_x = info->red_x * 0.00001;
    if (red_y) *red_y = info->red_y * 0.00001;
    if (green_x) *green_x = info->green_x * 0.00001;
    if (green_y) *green_y = info->green_y * 0.00001;
    if (blue_x) *blue_x = info->blue_x * 0.00001;
    if (blue_y) *blue_y = info->blue_y * 0.00001;
    return valid_cHRM;
}

// Derives the XYZ end points from the stored chromaticities on each call; nothing is cached in
// info.
uint32_t png_get_cHRM_XYZ_fixed(png_struct* png, const png_info* info, png_fixed_point* red_X,
                                png_fixed_point* red_Y, png_fixed_point* red_Z,
                                png_fixed_point* green_X, png_fixed_point* green_Y,
                                png_fixed_point* green_Z, png_fixed_point* blue_X,
                                png_fixed_point* blue_Y, png_fixed_point* blue_Z) {
    if (!has(png, info, valid_cHRM)) return 0;
    // The initializer is positional, so the order red, green, blue, white must agree with the
    // members of png_xy. A swapped pair would compile and give wrong colours.
    const png_xy xy = {info->red_x,  info->red_y,  info->green_x, info->green_y,
                       info->blue_x, info->blue_y, info->white_x, info->white_y};
    png_XYZ XYZ;
    // A failed conversion returns 0 before any output is written, so 0 means either no chunk or
    // chromaticities that could not be converted.
    if (!png_XYZ_from_xy_checked(png, &XYZ, xy)) return 0;
    if (red_X) *red_X = XYZ.redX;
    if (red_Y) *red_Y = XYZ.redY;
    if (red_Z) *red_Z = XYZ.redZ;
    if (green_X) *green_X = XYZ.greenX;
    if (green_Y) *green_Y = XYZ.greenY;
    if (green_Z) *green_Z = XYZ.greenZ;
    if (blue_X) *blue_X = XYZ.blueX;
    if (blue_Y) *blue_Y = XYZ.blueY;
    if (blue_Z) *blue_Z = XYZ.blueZ;
    return valid_cHRM;
}

uint32_t png_get_cHRM_XYZ(png_struct* png, const png_info* info, double* red_X, double* red_Y,
                          double* red_Z, double* green_X, double* green_Y, double* green_Z,
                          double* blue_X, double* blue_Y, double* blue_Z) {
    // Passing all nine addresses ensures that v is completely filled whenever the fixed variant
    // returns nonzero; on 0 it is never read.
    png_fixed_point v[9];
    if (!png_get_cHRM_XYZ_fixed(png, info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                                &v[8])) {
        return 0;
    }
    // The order here must match the order of v above, since the two arrays are paired by index
    // alone.
    double* out[9] = {red_X, red_Y, red_Z, green_X, green_Y, green_Z, blue_X, blue_Y, blue_Z};
    for (int i = 0; i < 9; ++i) {
        if (out[i]) *out[i] = v[i] * 0.00001;
    }
    return valid_cHRM;
}

uint32_t png_get_iCCP(const png_struct* png, png_info* info, char** name, int* compression_type,
                      uint8_t** profile, uint32_t* proflen) {
    // All four outputs are mandatory, compression_type included, although it is tested last. The
    // name and profile pointers belong to info, and proflen gives the profile's length.
    if (!has(png, info, valid_iCCP) || !name || !profile || !proflen || !compression_type) {
        return 0;
    }
    *name = info->iccp_name;
    *profile = info->iccp_profile;
    *proflen = info->iccp_profile_length;
    *compression_type = info->iccp_compression;
    return valid_iCCP;
}

// Returns a count rather than a valid bit, and needs no bit to be set. With no palettes, entries
// still receives the stored pointer, so test the count before using it.
int png_get_sPLT(const png_struct* png, png_info* info, png_splt** entries) {
    if (!png || !info || !entries) return 0;
    *entries = info->splt_palettes;
    return int(info->splt_palette_count);
}

// With no text, or a null png or info, the count is set to 0 but *text is left as it was, so the
// caller must look at the count first. Either output may be null.
int png_get_text(const png_struct* png, png_info* info, png_text** text, int* num_text) {
    if (png && info && info->text_count > 0) {
        if (text) *text = info->text;
        if (num_text) *num_text = info->text_count;
        return info->text_count;
    }
    if (num_text) *num_text = 0;
    return 0;
}

// Works like png_get_sPLT: the count is the result, and the array stays with info.
int png_get_unknown_chunks(const png_struct* png, png_info* info, png_unknown_chunk** chunks) {
    if (!png || !info || !chunks) return 0;
    *chunks = info->unknown_chunks;
    return info->unknown_chunk_count;
}

// All three outputs are mandatory because an offset means nothing without its unit: the getters
// further down read unit 0 as pixels and unit 1 as microns.
uint32_t png_get_oFFs(const png_struct* png, const png_info* info, int32_t* x_offset,
                      int32_t* y_offset, int* unit_type) {
    if (!has(png, info, valid_oFFs) || !x_offset || !y_offset || !unit_type) return 0;
    *x_offset = info->x_offset;
    *y_offset = info->y_offset;
    *unit_type = info->offset_unit;
    return valid_oFFs;
}

// Delivers the stored numbers unconverted. The bit is returned once at least one output was
// supplied; with three null pointers the result is 0 even when the chunk is present.
uint32_t png_get_pHYs(const png_struct* png, const png_info* info, uint32_t* res_x, uint32_t* res_y,
                      int* unit_type) {
    if (!has(png, info, valid_pHYs)) return 0;
    uint32_t retval = 0;
    if (res_x) {
        *res_x = info->x_pixels_per_unit;
        retval |= valid_pHYs;
    }
    if (res_y) {
        *res_y = info->y_pixels_per_unit;
        retval |= valid_pHYs;
    }
    if (unit_type) {
        *unit_type = info->phys_unit;
        retval |= valid_pHYs;
    }
    return retval;
}

uint32_t png_get_pCAL(const png_struct* png, png_info* info, char** purpose, int32_t* X0,
                      int32_t* X1, int* type, int* nparams, char** units, char*** params) {
    // The seven outputs are taken together or not at all. params holds nparams strings, and like
    // purpose and units they remain in info.
    if (!has(png, info, valid_pCAL) || !purpose || !X0 || !X1 || !type || !nparams || !units ||
        !params) {
        return 0;
    }
    *purpose = info->pcal_purpose;
    *X0 = info->pcal_x0;
    *X1 = info->pcal_x1;
    *type = info->pcal_equation;
    *nparams = info->pcal_param_count;
    *units = info->pcal_units;
    *params = info->pcal_params;
    return valid_pCAL;
}

// Gives the width and height as the stored text, which avoids the rounding that the numeric
// variants bring.
uint32_t png_get_sCAL_s(const png_struct* png, const png_info* info, int* unit, char** swidth,
                        char** sheight) {
    if (!has(png, info, valid_sCAL) || !unit || !swidth || !sheight) return 0;
    *unit = info->scal_unit;
    *swidth = info->scal_width_text;
    *sheight = info->scal_height_text;
    return valid_sCAL;
}

// Parses the stored text on each call. strtod gets no end pointer, so text that does not begin
// with a number reads as 0 and trailing characters go unnoticed.
uint32_t png_get_sCAL(const png_struct* png, const png_info* info, int* unit, double* width,
                      double* height) {
    if (!has(png, info, valid_sCAL) || !unit || !width || !height) return 0;
    *unit = info->scal_unit;
    *width = std::strtod(info->scal_width_text, nullptr);
    *height = std::strtod(info->scal_height_text, nullptr);
    return valid_sCAL;
}

// Goes from text through double to fixed point. The png is not const because png_fixed receives
// it, together with a label naming the value.
uint32_t png_get_sCAL_fixed(png_struct* png, const png_info* info, int* unit,
                            png_fixed_point* width, png_fixed_point* height) {
    if (!has(png, info, valid_sCAL) || !unit || !width || !height) return 0;
    *unit = info->scal_unit;
    *width = png_fixed(png, std::strtod(info->scal_width_text, nullptr), "sCAL width");
    *height = png_fixed(png, std::strtod(info->scal_height_text, nullptr), "sCAL height");
    return valid_sCAL;
}

// Unit 1 is the metre. With another unit the numbers give only a ratio, so the answer is 0, the
// same as for a missing chunk.
uint32_t png_get_x_pixels_per_meter(const png_struct* png, const png_info* info) {
    if (has(png, info, valid_pHYs) && info->phys_unit == 1) return info->x_pixels_per_unit;
    return 0;
}
uint32_t png_get_y_pixels_per_meter(const png_struct* png, const png_info* info) {
    if (has(png, info, valid_pHYs) && info->phys_unit == 1) return info->y_pixels_per_unit;
    return 0;
}
// One number can stand for both axes only if they agree; 2835 by 2834 returns 0.
uint32_t png_get_pixels_per_meter(const png_struct* png, const png_info* info) {
    if (has(png, info, valid_pHYs) && info->phys_unit == 1 &&
        info->x_pixels_per_unit == info->y_pixels_per_unit) {
        return info->x_pixels_per_unit;
    }
    return 0;
}
// The per-inch getters build on the per-metre ones, so their 0 for an absent chunk, another unit
// or unequal axes passes through the conversion as 0.
uint32_t png_get_x_pixels_per_inch(const png_struct* png, const png_info* info) {
    return ppm_to_ppi(png_get_x_pixels_per_meter(png, info));
}
uint32_t png_get_y_pixels_per_inch(const png_struct* png, const png_info* info) {
    return ppm_to_ppi(png_get_y_pixels_per_meter(png, info));
}
uint32_t png_get_pixels_per_inch(const png_struct* png, const png_info* info) {
    return ppm_to_ppi(png_get_pixels_per_meter(png, info));
}

// The ratio is y over x, and the unit cancels out, so it is not tested: 2000 by 3000 gives 1.5. A
// zero x would divide by zero and returns 0 instead.
float png_get_pixel_aspect_ratio(const png_struct* png, const png_info* info) {
    if (has(png, info, valid_pHYs) && info->x_pixels_per_unit != 0) {
        return float(double(info->y_pixels_per_unit) / info->x_pixels_per_unit);
    }
    return 0.0f;
}

png_fixed_point png_get_pixel_aspect_ratio_fixed(const png_struct* png, const png_info* info) {
    png_fixed_point r;
    // The range tests come before the casts to signed fixed point, and png_muldiv comes last, so r
    // is read only after it reported success. Unlike the float variant, a zero y is turned away
    // here too, with the same result of 0.
    if (has(png, info, valid_pHYs) && info->x_pixels_per_unit > 0 && info->y_pixels_per_unit > 0 &&
        info->x_pixels_per_unit <= 0x7fffffffu && info->y_pixels_per_unit <= 0x7fffffffu &&
        png_muldiv(&r, png_fixed_point(info->y_pixels_per_unit), fp_1,
                   png_fixed_point(info->x_pixels_per_unit))) {
        return r;
    }
    return 0;
}

// Returns 0 when the unit does not match, which looks the same as a true offset of 0. Use
// png_get_oFFs to tell them apart.
int32_t png_get_x_offset_microns(const png_struct* png, const png_info* info) {
    return has(png, info, valid_oFFs) && info->offset_unit == 1 ? info->x_offset : 0;
}
int32_t png_get_y_offset_microns(const png_struct* png, const png_info* info) {
    return has(png, info, valid_oFFs) && info->offset_unit == 1 ? info->y_offset : 0;
}
int32_t png_get_x_offset_pixels(const png_struct* png, const png_info* info) {
    return has(png, info, valid_oFFs) && info->offset_unit == 0 ? info->x_offset : 0;
}
int32_t png_get_y_offset_pixels(const png_struct* png, const png_info* info) {
    return has(png, info, valid_oFFs) && info->offset_unit == 0 ? info->y_offset : 0;
}
// An inch has 25400 microns, and 25400 * 500 / 127 is 100000, one inch in hundred-thousandths.
// Reducing the fraction to 500/127 keeps the factors small.
png_fixed_point png_get_x_offset_inches_fixed(png_struct* png, const png_info* info) {
    return png_muldiv_warn(png, png_get_x_offset_microns(png, info), 500, 127);
}
png_fixed_point png_get_y_offset_inches_fixed(png_struct* png, const png_info* info) {
    return png_muldiv_warn(png, png_get_y_offset_microns(png, info), 500, 127);
}
// Uses a rounded factor, so 25400 microns come out as about 0.999998 rather than exactly 1.
float png_get_x_offset_inches(const png_struct* png, const png_info* info) {
    return float(png_get_x_offset_microns(png, info) * 0.00003937);
}
float png_get_y_offset_inches(const png_struct* png, const png_info* info) {
    return float(png_get_y_offset_microns(png, info) * 0.00003937);
}

// Like png_get_pHYs, but converts to dots per inch when the stored unit is the metre. The
// conversion sits inside the unit_type branch, so a caller that passes null there receives the raw
// values.
uint32_t png_get_pHYs_dpi(const png_struct* png, const png_info* info, uint32_t* res_x,
                          uint32_t* res_y, int* unit_type) {
    if (!has(png, info, valid_pHYs)) return 0;
    uint32_t retval = 0;
    if (res_x) {
        *res_x = info->x_pixels_per_unit;
        retval |= valid_pHYs;
    }
    if (res_y) {
        *res_y = info->y_pixels_per_unit;
        retval |= valid_pHYs;
    }
    if (unit_type) {
        *unit_type = info->phys_unit;
        retval |= valid_pHYs;
        // This must follow the stores above, since it rescales the outputs in place. Adding 0.5
        // rounds to nearest: 2835 gives 72.509 and is cut to 72. unit_type still reports 1
        // afterwards.
        if (*unit_type == 1) {
            if (res_x) *res_x = uint32_t(*res_x * 0.0254 + 0.5);
            if (res_y) *res_y = uint32_t(*res_y * 0.0254 + 0.5);
        }
    }
    return retval;
}

}  // extern "C"
