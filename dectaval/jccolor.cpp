// Input colour conversion: the caller's interleaved pixel rows into planes of the datastream
// colour space.
#include "dsp/ccolor.h"
#include "jinternal.h"
#include "suite/cpu.h"

namespace {

using dectaval::RgbYccTable;

// Per-image converter state. The rest of the library holds a pointer to `pub` alone, and
// converter() casts that pointer back, so `pub` must stay the first member.
struct ColorConverter {
    jpeg_color_converter pub;
    RgbYccTable* table;  // null unless the conversion needs it
    dectaval::CompressColorDsp dsp;
};

ColorConverter* converter(j_compress_ptr cinfo) {
    return reinterpret_cast<ColorConverter*>(cinfo->cconvert);
}

// Stands in for conversions that use no table, so start_pass can be called whichever conversion
// was chosen.
void start_pass_dummy(j_compress_ptr) {}

// Builds the conversion table at the start of every input pass.
void rgb_ycc_start(j_compress_ptr cinfo) {
    ColorConverter* cc = converter(cinfo);
    // Allocated on the first pass and refilled in place on later ones, since image-pool memory is
    // not given back between passes.
    if (!cc->table) cc->table = jalloc_small<RgbYccTable>(cinfo, JPOOL_IMAGE);
    dectaval::build_rgb_ycc_table(cc->table);
}

// Hands each row to the kernel picked for this CPU. rgb_ycc_start must have run first, because the
// kernel reads the table.
void rgb_ycc_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out,
                     uint32_t row, int num_rows) {
    ColorConverter* cc = converter(cinfo);
    // Input rows count from 0 while output rows count from `row`, so the two indexes advance
    // separately.
    for (int r = 0; r < num_rows; ++r, ++row) {
        cc->dsp.rgb_ycc(cc->table, in[r], out[0][row], out[1][row], out[2][row],
                        cinfo->image_width);
    }
}

void rgb_gray_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out,
                      uint32_t row, int num_rows) {
    // Binds a reference through the table pointer, so rgb_ycc_start has to run before the first
    // call.
    const auto& t = converter(cinfo)->table->t;
    using namespace dectaval;
    for (int r = 0; r < num_rows; ++r, ++row) {
        const jpeg_sample* p = in[r];
        jpeg_sample* y = out[0][row];
        for (uint32_t i = 0; i < cinfo->image_width; ++i, p += 3) {
            // Table entries carry 16 fraction bits, so the weighted products are summed at full
            // precision and shifted down once.
            y[i] = jpeg_sample((t[kRY][p[0]] + t[kGY][p[1]] + t[kBY][p[2]]) >> 16);
        }
    }
}

// Turns CMY into RGB by complement, applies the RGB to YCbCr weights to that, and leaves K alone.
void cmyk_ycck_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out,
                       uint32_t row, int num_rows) {
    const auto& t = converter(cinfo)->table->t;
    using namespace dectaval;
    for (int r = 0; r < num_rows; ++r, ++row) {
        const jpeg_sample* p = in[r];
        jpeg_sample *y = out[0][row], *cb = out[1][row], *cr = out[2][row], *k = out[3][row];
        for (uint32_t i = 0; i < cinfo->image_width; ++i, p += 4) {
            // Ink amounts become light amounts: a pixel with no ink, 0 0 0, gives 255 255 255,
            // which is white.
            const int c = 255 - p[0], m = 255 - p[1], yy = 255 - p[2];
            y[i] = jpeg_sample((t[kRY][c] + t[kGY][m] + t[kBY][yy]) >> 16);
            cb[i] = jpeg_sample((t[kRCb][c] + t[kGCb][m] + t[kBCb][yy]) >> 16);
            // Red weighs as much in Cr as blue does in Cb, so the kBCb entries serve for both and
            // kRCr needs no column of its own.
            cr[i] = jpeg_sample((t[kBCb][c] + t[kGCr][m] + t[kBCr][yy]) >> 16);
            k[i] = p[3];
        }
    }
}

// Subtract green: R - G + 128 and B - G + 128, modulo 256.
void rgb_rgb1_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out,
                      uint32_t row, int num_rows) {
    for (int r = 0; r < num_rows; ++r, ++row) {
        const jpeg_sample* p = in[r];
        jpeg_sample *p0 = out[0][row], *p1 = out[1][row], *p2 = out[2][row];
        for (uint32_t i = 0; i < cinfo->image_width; ++i, p += 3) {
            // The cast does the wrap: R = 10 and G = 200 give -62, stored as 194. A decoder gets R
            // back by adding G - 128 modulo 256.
            p0[i] = jpeg_sample(p[0] - p[1] + 128);
            // Green is stored as it is, because the inverse needs it to restore the other two.
            p1[i] = p[1];
            p2[i] = jpeg_sample(p[2] - p[1] + 128);
        }
    }
}

// Sample k of each pixel into plane k; pixels are `step` samples apart.
void split(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out, uint32_t row,
           int num_rows, int planes, int step) {
    for (int r = 0; r < num_rows; ++r, ++row) {
        // Goes plane by plane, rereading the input row from offset k each time. Just image_width
        // samples are written per row; anything beyond is left untouched.
        for (int k = 0; k < planes; ++k) {
            const jpeg_sample* p = in[r] + k;
            jpeg_sample* o = out[k][row];
            for (uint32_t i = 0; i < cinfo->image_width; ++i, p += step) o[i] = *p;
        }
    }
}

void rgb_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out, uint32_t row,
                 int num_rows) {
    split(cinfo, in, out, row, num_rows, 3, 3);
}

void grayscale_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out,
                       uint32_t row, int num_rows) {
    // Keeps the first sample of each pixel. For YCbCr input the step is 3, so samples 0, 3, 6 are
    // taken, which are the Y values.
    split(cinfo, in, out, row, num_rows, 1, cinfo->input_components);
}

void null_convert(j_compress_ptr cinfo, jpeg_sample_array in, jpeg_sample_image out, uint32_t row,
                  int num_rows) {
    // The component count serves as both plane count and pixel step, so input and output must have
    // the same number of components.
    split(cinfo, in, out, row, num_rows, cinfo->num_components, cinfo->num_components);
}

}  // namespace

void jinit_color_converter(j_compress_ptr cinfo) noexcept {
    auto* cc = jalloc_small<ColorConverter>(cinfo, JPOOL_IMAGE);
    // rgb_ycc_start tests this pointer to decide whether to allocate.
    cc->table = nullptr;
    cc->pub.start_pass = start_pass_dummy;
    // Null means no conversion found. The switch below fills it in for supported pairs and the
    // check at the end rejects the rest.
    cc->pub.color_convert = nullptr;
    dectaval::compress_color_dsp_init(&cc->dsp, suite::cpu_flags());
    cinfo->cconvert = &cc->pub;

    // The converters step through pixels by fixed sizes, so the component count must match the
    // declared input space before one is chosen.
    const int in = cinfo->input_components;
    bool in_ok;
    switch (raw_enum(cinfo->in_color_space)) {
        case JCS_GRAYSCALE:
            in_ok = in == 1;
            break;
        case JCS_RGB:
        case JCS_YCbCr:
            in_ok = in == 3;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            in_ok = in == 4;
            break;
        default:
            in_ok = in >= 1;
            break;
    }
    if (!in_ok) jerr(cinfo, JERR_BAD_IN_COLORSPACE);
    const int transform = raw_enum(cinfo->color_transform);
    // A colour transform is defined here for RGB datastreams alone; with another space it is
    // refused rather than ignored.
    if (transform != JCT_NONE && cinfo->jpeg_color_space != JCS_RGB) {
        jerr(cinfo, JERR_CONVERSION_NOTIMPL);
    }

    const jpeg_colorspace from = cinfo->in_color_space;
    // Sets both hooks together, since a converter that reads the table fails unless its start_pass
    // builds it.
    auto with_table = [&](decltype(cc->pub.color_convert) f) {
        cc->pub.start_pass = rgb_ycc_start;
        cc->pub.color_convert = f;
    };
    // Converters write a fixed set of planes, so a wrong component count would index past the
    // planes that exist.
    auto need_components = [&](int n) {
        if (cinfo->num_components != n) jerr(cinfo, JERR_BAD_J_COLORSPACE);
    };
    switch (raw_enum(cinfo->jpeg_color_space)) {
        case JCS_GRAYSCALE:
            need_components(1);
            // YCbCr already holds luminance in its first sample, so no arithmetic is needed.
            if (from == JCS_GRAYSCALE || from == JCS_YCbCr) {
                cc->pub.color_convert = grayscale_convert;
            } else if (from == JCS_RGB) {
                with_table(rgb_gray_convert);
            }
            break;
        case JCS_RGB:
            need_components(3);
            if (from == JCS_RGB) {
                // A transform value matching neither branch leaves color_convert null and ends in
                // the error below.
                if (transform == JCT_NONE) {
                    cc->pub.color_convert = rgb_convert;
                } else if (transform == JCT_SUBTRACT_GREEN) {
                    cc->pub.color_convert = rgb_rgb1_convert;
                }
            }
            break;
        case JCS_YCbCr:
            need_components(3);
            if (from == JCS_RGB) {
                with_table(rgb_ycc_convert);
            } else if (from == JCS_YCbCr) {
                cc->pub.color_convert = null_convert;
            }
            break;
        case JCS_CMYK:
            need_components(4);
            if (from == JCS_CMYK) cc->pub.color_convert = null_convert;
            break;
        case JCS_YCCK:
            need_components(4);
            if (from == JCS_CMYK) {
                with_table(cmyk_ycck_convert);
            } else if (from == JCS_YCCK) {
                cc->pub.color_convert = null_convert;
            }
            break;
        default:
            // Spaces with no case of their own pass through unchanged, provided the space and the
            // component count agree on both sides.
            if (from == cinfo->jpeg_color_space && in == cinfo->num_components) {
                cc->pub.color_convert = null_convert;
            }
            break;
    }
    if (!cc->pub.color_convert) jerr(cinfo, JERR_CONVERSION_NOTIMPL);
}
