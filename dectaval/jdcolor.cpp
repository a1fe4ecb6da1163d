// Output colour conversion: full-resolution component planes to interleaved pixels of the
// requested colour space.
#include "dsp/color.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

// pub has to stay the first member: cinfo->cconvert holds the address of pub, and converter()
// casts that address back to the whole struct. The object and its tables come from the JPOOL_IMAGE
// pool, so nothing here frees them.
struct ColorDeconverter {
    jpeg_color_deconverter pub;
    dectaval::YccTables* ycc;  // YCbCr/YCCK conversions only
    int32_t* rgb_to_y;         // 768 entries: RGB to gray only
    dectaval::ColorDsp dsp;
};

// Valid only once jinit_color_deconverter has stored &cc->pub in cinfo->cconvert.
ColorDeconverter* converter(j_decompress_ptr cinfo) {
    return reinterpret_cast<ColorDeconverter*>(cinfo->cconvert);
}

void ycc_rgb_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                     jpeg_sample_array output_buf, int num_rows) {
    ColorDeconverter* cc = converter(cinfo);
    // As in the other converters, input_row is an absolute row within the component planes, while
    // output rows are counted from the start of output_buf. Each plane therefore needs num_rows
    // valid rows from input_row on.
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        cc->dsp.ycc_rgb(cc->ycc, cinfo->sample_range_limit, input_buf[0][input_row],
                        input_buf[1][input_row], input_buf[2][input_row], output_buf[r],
                        cinfo->output_width);
    }
}

// Forms red, green and blue as for YCbCr and stores their complements as C, M and Y.
void ycck_cmyk_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                       jpeg_sample_array output_buf, int num_rows) {
    const dectaval::YccTables* t = converter(cinfo)->ycc;
    const jpeg_sample* limit = cinfo->sample_range_limit;
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        const jpeg_sample* y = input_buf[0][input_row];
        const jpeg_sample* cb = input_buf[1][input_row];
        const jpeg_sample* cr = input_buf[2][input_row];
        const jpeg_sample* k = input_buf[3][input_row];
        jpeg_sample* out = output_buf[r];
        for (uint32_t col = 0; col < cinfo->output_width; ++col, out += 4) {
            const int Y = y[col], Cb = cb[col], Cr = cr[col];
            // The index can fall outside 0 to 255: Y = 250 with a red offset of 20 gives 255 - 270
            // = -15. The limit table therefore needs valid entries on both sides of the sample
            // range, and does the clamping.
            out[0] = limit[255 - (Y + t->cr_r[Cr])];
            // The two green terms are still fixed-point with 16 fraction bits and are added before
            // the shift, so the fraction is dropped once from their sum. The red and blue table
            // entries are used as whole sample offsets without a shift.
            out[1] = limit[255 - (Y + ((t->cb_g[Cb] + t->cr_g[Cr]) >> 16))];
            out[2] = limit[255 - (Y + t->cb_b[Cb])];
            // K is copied as stored, without the complement applied to the other three.
            out[3] = k[col];
        }
    }
}

// RGB to gray, first undoing the subtract-green transform when kSubtractGreen.
template <bool kSubtractGreen>
void rgb_gray_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                      jpeg_sample_array output_buf, int num_rows) {
    const int32_t* tab = converter(cinfo)->rgb_to_y;
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        const jpeg_sample* rp = input_buf[0][input_row];
        const jpeg_sample* gp = input_buf[1][input_row];
        const jpeg_sample* bp = input_buf[2][input_row];
        jpeg_sample* out = output_buf[r];
        for (uint32_t col = 0; col < cinfo->output_width; ++col) {
            int red = rp[col], green = gp[col], blue = bp[col];
            if (kSubtractGreen) {
                // The mask wraps the sum modulo 256: a stored red of 10 with green 50 gives -68,
                // which becomes 188. It also keeps the index inside its own 256-entry section of
                // tab.
                red = (red + green - 128) & 255;
                blue = (blue + green - 128) & 255;
            }
            // No clamping is needed. The three weights add up to 65536, so white gives (255 *
            // 65536 + 32768) >> 16 = 255, the largest possible result.
            out[col] =
                static_cast<jpeg_sample>((tab[red] + tab[green + 256] + tab[blue + 512]) >> 16);
        }
    }
}

void rgb1_rgb_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                      jpeg_sample_array output_buf, int num_rows) {
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        const jpeg_sample* rp = input_buf[0][input_row];
        const jpeg_sample* gp = input_buf[1][input_row];
        const jpeg_sample* bp = input_buf[2][input_row];
        jpeg_sample* out = output_buf[r];
        for (uint32_t col = 0; col < cinfo->output_width; ++col, out += 3) {
            const int green = gp[col];
            // Green is stored directly and serves as the base for the other two. The sums wrap
            // modulo 256 rather than saturate, as in rgb_gray_convert<true>.
            out[0] = static_cast<jpeg_sample>((rp[col] + green - 128) & 255);
            out[1] = static_cast<jpeg_sample>(green);
            out[2] = static_cast<jpeg_sample>((bp[col] + green - 128) & 255);
        }
    }
}

void gray_rgb_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                      jpeg_sample_array output_buf, int num_rows) {
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        const jpeg_sample* in = input_buf[0][input_row];
        jpeg_sample* out = output_buf[r];
        for (uint32_t col = 0; col < cinfo->output_width; ++col, out += 3) {
            out[0] = out[1] = out[2] = in[col];
        }
    }
}

// Also serves YCbCr input, where plane 0 is already the luma, so a plain row copy gives the gray
// image.
void grayscale_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                       jpeg_sample_array output_buf, int num_rows) {
    jcopy_sample_rows(input_buf[0], int(input_row), output_buf, 0, num_rows, cinfo->output_width);
}

// The component planes interleaved unchanged (RGB to RGB, CMYK to CMYK, unknown spaces).
void null_convert(j_decompress_ptr cinfo, jpeg_sample_image input_buf, uint32_t input_row,
                  jpeg_sample_array output_buf, int num_rows) {
    // n is both the number of planes read and the pixel stride written. This relies on
    // out_color_components being equal to num_components wherever null_convert is selected, which
    // the count checks in jinit_color_deconverter ensure for RGB and CMYK.
    const int n = cinfo->num_components;
    for (int r = 0; r < num_rows; ++r, ++input_row) {
        for (int ci = 0; ci < n; ++ci) {
            const jpeg_sample* in = input_buf[ci][input_row];
            jpeg_sample* out = output_buf[r] + ci;
            for (uint32_t col = 0; col < cinfo->output_width; ++col, out += n) *out = in[col];
        }
    }
}

// Nothing to do per pass: the tables depend only on the chosen conversion and are built once, in
// jinit_color_deconverter.
void start_pass_dcolor(j_decompress_ptr) {}

}  // namespace

// Checks the component count first, because the converters index input_buf by fixed plane numbers,
// then picks one converter and builds only the table that it reads. The error paths count on jerr
// not returning; otherwise color_convert would be left unset.
void jinit_color_deconverter(j_decompress_ptr cinfo) noexcept {
    auto* cc = jalloc_small<ColorDeconverter>(cinfo, JPOOL_IMAGE);
    cinfo->cconvert = &cc->pub;
    cc->pub.start_pass = start_pass_dcolor;
    // These stay null unless the conversion chosen below calls need_ycc or need_rgb_to_y; the
    // other converters never read them.
    cc->ycc = nullptr;
    cc->rgb_to_y = nullptr;
    dectaval::color_dsp_init(&cc->dsp, suite::cpu_flags());

    // The component count must fit the datastream's colour space.
    switch (cinfo->jpeg_color_space) {
        case JCS_GRAYSCALE:
            if (cinfo->num_components != 1) jerr(cinfo, JERR_BAD_J_COLORSPACE);
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            if (cinfo->num_components != 3) jerr(cinfo, JERR_BAD_J_COLORSPACE);
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            if (cinfo->num_components != 4) jerr(cinfo, JERR_BAD_J_COLORSPACE);
            break;
        default:
            // Other colour spaces have no fixed count, so one component or more is accepted, and
            // null_convert interleaves however many there are.
            if (cinfo->num_components < 1) jerr(cinfo, JERR_BAD_J_COLORSPACE);
            break;
    }
    // A transform is accepted only for RGB data; rgb_transform then checks its value on the paths
    // that use it.
    if (cinfo->color_transform && cinfo->jpeg_color_space != JCS_RGB) {
        jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    }
    auto need_ycc = [&] {
        cc->ycc = jalloc_small<dectaval::YccTables>(cinfo, JPOOL_IMAGE);
        dectaval::build_ycc_tables(cc->ycc);
    };
    auto need_rgb_to_y = [&] {
        cc->rgb_to_y = jalloc_small<int32_t>(cinfo, JPOOL_IMAGE, 768);
        for (int i = 0; i < 256; ++i) {
            cc->rgb_to_y[i] = 19595 * i;
            cc->rgb_to_y[256 + i] = 38470 * i;
            // The rounding half, 32768, sits in the blue section alone, so each pixel's sum
            // receives it exactly once. For pure green 255, 38470 * 255 + 32768 = 9842618, and the
            // shift by 16 gives 150; without the half it would be 149.
            cc->rgb_to_y[512 + i] = 7471 * i + 32768;
        }
    };
    auto rgb_transform = [&]() -> int {
        if (cinfo->color_transform != JCT_NONE && cinfo->color_transform != JCT_SUBTRACT_GREEN) {
            jerr(cinfo, JERR_CONVERSION_NOTIMPL);
        }
        return cinfo->color_transform;
    };

    switch (cinfo->out_color_space) {
        case JCS_GRAYSCALE:
            cinfo->out_color_components = 1;
            if (cinfo->jpeg_color_space == JCS_GRAYSCALE || cinfo->jpeg_color_space == JCS_YCbCr) {
                cc->pub.color_convert = grayscale_convert;
                // Only the luma is needed: the chroma is not decoded further than needed.
                for (int ci = 1; ci < cinfo->num_components; ++ci) {
                    // The flag is read when later passes start: the sequential Huffman decoder
                    // then sets coef_limit to 0 and drops the component's coefficients, and the
                    // inverse DCT's start_pass skips its multiplier table. For grayscale data the
                    // loop does nothing.
                    cinfo->comp_info[ci].component_needed = FALSE;
                }
            } else if (cinfo->jpeg_color_space == JCS_RGB) {
                need_rgb_to_y();
                cc->pub.color_convert = rgb_transform() == JCT_SUBTRACT_GREEN
                                            ? rgb_gray_convert<true>
                                            : rgb_gray_convert<false>;
            } else {
                jerr(cinfo, JERR_CONVERSION_NOTIMPL);
            }
            break;
        case JCS_RGB:
            cinfo->out_color_components = 3;
            if (cinfo->jpeg_color_space == JCS_YCbCr) {
                need_ycc();
                cc->pub.color_convert = ycc_rgb_convert;
            } else if (cinfo->jpeg_color_space == JCS_GRAYSCALE) {
                cc->pub.color_convert = gray_rgb_convert;
            } else if (cinfo->jpeg_color_space == JCS_RGB) {
                // Without the transform the three planes are already R, G and B, so interleaving
                // them is enough.
                cc->pub.color_convert =
                    rgb_transform() == JCT_SUBTRACT_GREEN ? rgb1_rgb_convert : null_convert;
            } else {
                jerr(cinfo, JERR_CONVERSION_NOTIMPL);
            }
            break;
        case JCS_CMYK:
            cinfo->out_color_components = 4;
            if (cinfo->jpeg_color_space == JCS_YCCK) {
                need_ycc();
                cc->pub.color_convert = ycck_cmyk_convert;
            } else if (cinfo->jpeg_color_space == JCS_CMYK) {
                cc->pub.color_convert = null_convert;
            } else {
                jerr(cinfo, JERR_CONVERSION_NOTIMPL);
            }
            break;
        default:
            // Any other output space only as the datastream's own, unchanged.
            if (cinfo->out_color_space != cinfo->jpeg_color_space) {
                jerr(cinfo, JERR_CONVERSION_NOTIMPL);
            }
            cinfo->out_color_components = cinfo->num_components;
            cc->pub.color_convert = null_convert;
            break;
    }
    // out_color_components keeps the size of the colour space while output_components is what one
    // output pixel holds: quantized RGB has 3 and 1.
    cinfo->output_components = cinfo->quantize_colors ? 1 : cinfo->out_color_components;
}
