// The RGBA image reader: the check and set-up of the current directory, the put routines that
// convert one band of decoded samples into packed pixels with their lookup tables, the get
// routines that read strips or tiles band by band in the orientation asked for, and the
// whole-image, strip and tile readers built on them.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codecs/tif_color.h"
#include "core/tiffiop.h"

namespace {

// Converts the current directory of a TIFF into 32-bit pixels with red in the low byte and alpha
// in the high one. TIFFRGBAImageBegin settles the photometric, depth and alpha, then stores in the
// image structure a get routine, a put routine and the tables that the put routine reads. A get
// routine cuts the raster into bands that each stay inside one row of strips or tiles, decodes the
// bytes of a band and hands them to the put routine with skips for source and raster. Begin must
// come first and TIFFRGBAImageEnd last, with changes to orientation or offsets in between. The
// convenience readers at the end run that whole sequence themselves.
constexpr uint32_t kLogLuvDataFmtTag = 65560;
constexpr uint16_t kCompressionSGILog = 34676;
constexpr uint16_t kCompressionSGILog24 = 34677;

// Shared by the messages that name the tag, so that they read alike.
const char kPhotoTag[] = "PhotometricInterpretation";

// The display the reader assumes for CIE L*a*b* images.
const TIFFDisplay display_sRGB = {
    {{3.2410f, -1.5374f, -0.4986f}, {-0.9692f, 1.8760f, 0.0416f}, {0.0556f, -0.2040f, 1.0570f}},
    100.0f,
    100.0f,
    100.0f,
    255,
    255,
    255,
    1.0f,
    1.0f,
    1.0f,
    2.4f,
    2.4f,
    2.4f,
};

// Each component must be at most 255, since nothing is masked and a larger one would spill into
// its neighbour. For example pack(1, 2, 3) is 0xFF030201, opaque by default.
constexpr uint32_t pack(uint32_t r, uint32_t g, uint32_t b, uint32_t a = 255) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

// The attribute lets the compiler check the arguments against the format. Text beyond 1023
// characters is cut off, so emsg must have room for 1024.
void fill_emsg(char emsg[1024], const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void fill_emsg(char emsg[1024], const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(emsg, 1024, fmt, ap);
    va_end(ap);
}

// The unpacking tables depend on this: these depths either divide a byte evenly or are whole
// bytes.
bool valid_depth(uint16_t bps) {
    return bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16;
}

bool is_ccitt(uint16_t compress) {
    return compress == COMPRESSION_CCITTRLE || compress == COMPRESSION_CCITTFAX3 ||
           compress == COMPRESSION_CCITTFAX4 || compress == COMPRESSION_CCITTRLEW;
}

// Decides in alloc_planes how many colour planes are read. For these photometrics one plane serves
// as red, green and blue.
bool one_plane_colour(uint16_t photometric) {
    return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK ||
           photometric == PHOTOMETRIC_PALETTE;
}

// The routines for less than 8 bits take each field of a byte as a whole pixel, so interleaved
// samples cannot be unpacked. Two 4-bit samples per pixel are refused when contiguous but pass
// this test when they are in separate planes.
bool contig_subbyte_refused(char emsg[1024], uint16_t planar, uint16_t photometric, uint16_t spp,
                            uint16_t bps) {
    if (planar == PLANARCONFIG_CONTIG && spp != 1 && bps < 8) {
        fill_emsg(emsg,
                  "Sorry, can not handle contiguous data with %s=%d, and %s=%d and Bits/Sample=%d",
                  kPhotoTag, photometric, "Samples/pixel", spp, bps);
        return true;
    }
    return false;
}

// The inkset is tested first, so its message wins when both fail. At least four samples are
// required because the CMYK routines read p[0] to p[3] or four planes.
bool separated_refused(char emsg[1024], TIFF* tif, uint16_t spp) {
    uint16_t inkset = INKSET_CMYK;
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
    if (inkset != INKSET_CMYK) {
        fill_emsg(emsg, "Sorry, can not handle separated image with %s=%d", "InkSet", inkset);
        return true;
    }
    if (spp < 4) {
        fill_emsg(emsg, "Sorry, can not handle separated image with %s=%d", "Samples/pixel", spp);
        return true;
    }
    return false;
}

// Used by both TIFFRGBAImageOK and TIFFRGBAImageBegin, which keeps their verdicts and messages the
// same.
bool logl_refused(char emsg[1024], uint16_t compress) {
    if (compress != kCompressionSGILog) {
        fill_emsg(emsg, "Sorry, LogL data must have %s=%d", "Compression", kCompressionSGILog);
        return true;
    }
    return false;
}

bool logluv_refused(char emsg[1024], uint16_t compress, uint16_t planar) {
    if (compress != kCompressionSGILog && compress != kCompressionSGILog24) {
        fill_emsg(emsg, "Sorry, LogLuv data must have %s=%d or %d", "Compression",
                  kCompressionSGILog, kCompressionSGILog24);
        return true;
    }
    if (planar != PLANARCONFIG_CONTIG) {
        fill_emsg(emsg, "Sorry, can not handle LogLuv images with %s=%d", "Planarconfiguration",
                  planar);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Put routines, contiguous form. Each stores h rows of w pixels; after a row the raster moves
// toskew pixels and the source fromskew pixels beyond it.

#define PUT_CONTIG_ARGS                                                                       \
    TIFFRGBAImage *img, uint32_t *cp, uint32_t /*x*/, uint32_t /*y*/, uint32_t w, uint32_t h, \
        int32_t fromskew, int32_t toskew, unsigned char *pp
// The pointers r, g and b may all be the same plane for grey images, and a is null when there is
// no alpha. The pixel position is unnamed because the routines work from cp and the skews alone.
#define PUT_SEPARATE_ARGS                                                                       \
    TIFFRGBAImage *img, uint32_t *cp, uint32_t /*x*/, uint32_t /*y*/, uint32_t w, uint32_t h,   \
        int32_t fromskew, int32_t toskew, unsigned char *r, unsigned char *g, unsigned char *b, \
        unsigned char *a

// Samples of one or two bytes, spp of them per pixel: px(p) converts the pixel at p. Three and
// four samples per pixel, the usual counts, get loops with a constant stride.
template <typename Sample, int kSpp, typename Pixel>
void put_rows(uint32_t* cp, uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
              const Sample* p, int spp, Pixel px) {
    // A kSpp of 0 selects the run-time count. Otherwise the stride is a compile-time constant and
    // spp is ignored.
    const int stride = kSpp ? kSpp : spp;
    // The source skew is given in pixels but p moves in samples: a skew of 10 pixels with 3
    // samples each skips 30.
    const ptrdiff_t skip = ptrdiff_t{fromskew} * stride;
    for (; h > 0; --h) {
        for (uint32_t x = 0; x < w; ++x, p += stride) *cp++ = px(p);
        // cp already stands w pixels further on, so a skew of 0 continues with the next raster row
        // and -2w goes to the start of the row above.
        cp += toskew;
        p += skip;
    }
}

template <typename Sample, typename Pixel>
void put_samples(uint32_t* cp, uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
                 const unsigned char* pp, int spp, Pixel px) {
    auto* p = reinterpret_cast<const Sample*>(pp);
    // The three branches give the same pixels; they differ only in whether the stride is known at
    // compile time. Samples after those px reads are stepped over by the stride.
    if (spp == 3)
        put_rows<Sample, 3>(cp, w, h, fromskew, toskew, p, spp, px);
    else if (spp == 4)
        put_rows<Sample, 4>(cp, w, h, fromskew, toskew, p, spp, px);
    else
        put_rows<Sample, 0>(cp, w, h, fromskew, toskew, p, spp, px);
}

void putRGBcontig8bittile(PUT_CONTIG_ARGS) {
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [](const uint8_t* p) { return pack(p[0], p[1], p[2]); });
}

void putRGBAAcontig8bittile(PUT_CONTIG_ARGS) {
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [](const uint8_t* p) { return pack(p[0], p[1], p[2], p[3]); });
}

void putRGBUAcontig8bittile(PUT_CONTIG_ARGS) {
    const unsigned char* ua = img->ua_to_aa;
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [ua](const uint8_t* p) {
                             // The table has one row of 256 products per alpha value, so the row
                             // is chosen once and then indexed by each colour. With alpha 128 a
                             // sample of 200 becomes (200 * 128 + 127) / 255 = 100.
                             const unsigned char* m = ua + (uint32_t{p[3]} << 8);
                             return pack(m[p[0]], m[p[1]], m[p[2]], p[3]);
                         });
}

void putRGBcontig16bittile(PUT_CONTIG_ARGS) {
    // Covers all 65536 sample values, so a sample can be used as an index without a range check.
    // pick_rgb builds the table before it returns this routine.
    const unsigned char* t = img->bitdepth16_to_8;
    put_samples<uint16_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                          [t](const uint16_t* p) { return pack(t[p[0]], t[p[1]], t[p[2]]); });
}

void putRGBAAcontig16bittile(PUT_CONTIG_ARGS) {
    const unsigned char* t = img->bitdepth16_to_8;
    put_samples<uint16_t>(
        cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
        [t](const uint16_t* p) { return pack(t[p[0]], t[p[1]], t[p[2]], t[p[3]]); });
}

void putRGBUAcontig16bittile(PUT_CONTIG_ARGS) {
    const unsigned char* t = img->bitdepth16_to_8;
    const unsigned char* ua = img->ua_to_aa;
    put_samples<uint16_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                          [t, ua](const uint16_t* p) {
                              // Alpha is reduced to 8 bits first because the multiplication table
                              // works on 8-bit values. The colours go through both tables, depth
                              // first and alpha second.
                              const uint32_t a = t[p[3]];
                              const unsigned char* m = ua + (a << 8);
                              return pack(m[t[p[0]]], m[t[p[1]]], m[t[p[2]]], a);
                          });
}

uint32_t cmyk_pixel(uint32_t c, uint32_t m, uint32_t y, uint32_t black) {
    // Black scales what the other inks leave over. With c = 55 and black = 155, k is 100 and red
    // becomes 100 * 200 / 255 = 78, rounded down. Full black gives 0 for all three colours.
    const uint32_t k = 255 - black;
    return pack(k * (255 - c) / 255, k * (255 - m) / 255, k * (255 - y) / 255);
}

void putRGBcontig8bitCMYKtile(PUT_CONTIG_ARGS) {
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [](const uint8_t* p) { return cmyk_pixel(p[0], p[1], p[2], p[3]); });
}

void put8bitcmaptile(PUT_CONTIG_ARGS) {
    uint32_t** map = img->pal_map;
    // At 8 bits each row of the map holds a single pixel, hence the fixed index 0.
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [map](const uint8_t* p) { return map[p[0]][0]; });
}

void putgreytile(PUT_CONTIG_ARGS) {
    uint32_t** map = img->bw_map;
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [map](const uint8_t* p) { return map[p[0]][0]; });
}

void putagreytile(PUT_CONTIG_ARGS) {
    uint32_t** map = img->bw_map;
    put_samples<uint8_t>(
        cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
        [map](const uint8_t* p) { return (map[p[0]][0] & 0x00FFFFFFu) | (uint32_t{p[1]} << 24); });
}

void put16bitbwtile(PUT_CONTIG_ARGS) {
    // At 16 bits the map is still built for 256 values, and only the high byte of a sample selects
    // the grey. The low byte has no effect.
    uint32_t** map = img->bw_map;
    put_samples<uint16_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                          [map](const uint16_t* p) { return map[p[0] >> 8][0]; });
}

// One sample of kBits bits per pixel, packed most significant first and unpacked a byte at a
// time through map. Each source row holds w + fromskew pixels in whole bytes, so the skip is
// the bytes of the full row less the bytes of the w pixels read.
template <int kBits>
void put_packed(uint32_t** map, uint32_t* cp, uint32_t w, uint32_t h, int32_t fromskew,
                int32_t toskew, const unsigned char* pp) {
    constexpr uint32_t kPerByte = 8 / kBits;
    // A last byte that is only partly used counts in full. With 4 bits, w = 5 and fromskew = 3,
    // the pixels use 3 bytes of a 4-byte row, so skip is 1. Rounding fromskew alone would give 2
    // and shift every later row.
    const uint64_t used = (uint64_t{w} + kPerByte - 1) / kPerByte;
    const ptrdiff_t skip = static_cast<ptrdiff_t>(
        (uint64_t{w} + static_cast<uint32_t>(fromskew) + kPerByte - 1) / kPerByte - used);
    for (; h > 0; --h) {
        // x counts the pixels still to write. Whole bytes go first, so that the inner loop has a
        // fixed length.
        uint32_t x = w;
        for (; x >= kPerByte; x -= kPerByte) {
            const uint32_t* px = map[*pp++];
            for (uint32_t i = 0; i < kPerByte; ++i) *cp++ = px[i];
        }
        // The remaining pixels are the leading fields of one more byte, which is consumed whole.
        // The next row starts on a byte boundary.
        if (x > 0) {
            const uint32_t* px = map[*pp++];
            for (uint32_t i = 0; i < x; ++i) *cp++ = px[i];
        }
        cp += toskew;
        pp += skip;
    }
}

// The six packed routines do not look at the samples per pixel: contiguous images of less than 8
// bits are accepted with one sample only.
void put4bitcmaptile(PUT_CONTIG_ARGS) {
    put_packed<4>(img->pal_map, cp, w, h, fromskew, toskew, pp);
}
void put2bitcmaptile(PUT_CONTIG_ARGS) {
    put_packed<2>(img->pal_map, cp, w, h, fromskew, toskew, pp);
}
void put1bitcmaptile(PUT_CONTIG_ARGS) {
    put_packed<1>(img->pal_map, cp, w, h, fromskew, toskew, pp);
}
void put4bitbwtile(PUT_CONTIG_ARGS) {
    put_packed<4>(img->bw_map, cp, w, h, fromskew, toskew, pp);
}
void put2bitbwtile(PUT_CONTIG_ARGS) {
    put_packed<2>(img->bw_map, cp, w, h, fromskew, toskew, pp);
}
void put1bitbwtile(PUT_CONTIG_ARGS) {
    put_packed<1>(img->bw_map, cp, w, h, fromskew, toskew, pp);
}

void putcontig8bitCIELab(PUT_CONTIG_ARGS) {
    TIFFCIELabToRGB* lab = img->cielab;
    put_samples<uint8_t>(cp, w, h, fromskew, toskew, pp, img->samples_per_pixel,
                         [lab](const uint8_t* p) {
                             float X, Y, Z;
                             uint32_t r, g, b;
                             // Lightness is an unsigned byte but the two colour axes are signed,
                             // so a stored 0xFF means -1 there and not 255.
                             TIFFCIELabToXYZ(lab, p[0], static_cast<int8_t>(p[1]),
                                             static_cast<int8_t>(p[2]), &X, &Y, &Z);
                             TIFFXYZToRGB(lab, X, Y, Z, &r, &g, &b);
                             return pack(r, g, b);
                         });
}

// YCbCr blocks of kH x kV pixels: kH x kV luminance samples row by row, then Cb and Cr. Each
// source block row holds the blocks of w + fromskew pixels; blocks cut by the right or the
// bottom edge give only their pixels inside and are consumed whole.
template <int kH, int kV>
void put_ycbcr(TIFFRGBAImage* img, uint32_t* cp, uint32_t w, uint32_t h, int32_t fromskew,
               int32_t toskew, const unsigned char* pp) {
    // A 2 x 2 block is 6 bytes: four luminance samples, then one Cb and one Cr for the whole
    // block.
    constexpr int kBlock = kH * kV + 2;
    const TIFFYCbCrToRGB* t = img->ycbcr;
    const int32_t* ytab = t->y_tab;
    // Blocks touched by the w pixels, including one cut by the right edge. With kH = 2, w = 5 and
    // fromskew = 3 that is 3 of the 4 blocks in the row, so skip is one block of 6 bytes.
    const uint64_t blocks = (uint64_t{w} + kH - 1) / kH;
    const ptrdiff_t skip = static_cast<ptrdiff_t>(
        ((uint64_t{w} + static_cast<uint32_t>(fromskew) + kH - 1) / kH - blocks) * kBlock);
    // One pixel step is w + toskew because toskew counts from the end of a row. In a strip written
    // upwards, toskew is -2w and the stride becomes -w.
    const ptrdiff_t stride = ptrdiff_t{w} + toskew;  // to the next raster row
    const uint32_t whole = w / kH;
    const uint32_t rest = w % kH;
    for (uint32_t y0 = 0; y0 < h; y0 += kV) {
        // The last block row may have fewer image rows than kV; the samples of the rows below the
        // edge are not looked at.
        const uint32_t rows = h - y0 < kV ? h - y0 : kV;
        uint32_t* out = cp;
        // Complete block rows are split off so that both inner loops have constant bounds. The
        // other branch differs only in its row count.
        if (rows == kV) {
            for (uint32_t bx = 0; bx < whole; ++bx, pp += kBlock, out += kH) {
                // The chroma terms are worked out once per block and reused for each of its
                // pixels; only the luminance changes.
                const TIFFYCbCrChroma c = _TIFFYCbCrChroma(t, pp[kH * kV], pp[kH * kV + 1]);
                for (int j = 0; j < kV; ++j)
                    for (int i = 0; i < kH; ++i)
                        out[j * stride + i] = _TIFFYCbCrPixel(t, ytab[pp[j * kH + i]], c);
            }
        } else {
            for (uint32_t bx = 0; bx < whole; ++bx, pp += kBlock, out += kH) {
                const TIFFYCbCrChroma c = _TIFFYCbCrChroma(t, pp[kH * kV], pp[kH * kV + 1]);
                for (uint32_t j = 0; j < rows; ++j)
                    for (int i = 0; i < kH; ++i)
                        out[j * stride + i] = _TIFFYCbCrPixel(t, ytab[pp[j * kH + i]], c);
            }
        }
        // Only the first rest columns are written, or the pixels would run over the raster's right
        // edge. The chroma still follows all kH * kV luminance samples, so the offsets stay those
        // of a full block.
        if (rest > 0) {
            const TIFFYCbCrChroma c = _TIFFYCbCrChroma(t, pp[kH * kV], pp[kH * kV + 1]);
            for (uint32_t j = 0; j < rows; ++j)
                for (uint32_t i = 0; i < rest; ++i)
                    out[j * stride + i] = _TIFFYCbCrPixel(t, ytab[pp[j * kH + i]], c);
            pp += kBlock;
        }
        pp += skip;
        // Advances by a whole block row, whichever direction the stride has.
        cp += stride * kV;
    }
}

template <int kH, int kV>
void put_ycbcr_tile(PUT_CONTIG_ARGS) {
    // Gives the template the signature of a tileContigRoutine. The position arguments are dropped
    // because put_ycbcr has no use for them.
    put_ycbcr<kH, kV>(img, cp, w, h, fromskew, toskew, pp);
}

constexpr tileContigRoutine putcontig8bitYCbCr44tile = put_ycbcr_tile<4, 4>;
constexpr tileContigRoutine putcontig8bitYCbCr42tile = put_ycbcr_tile<4, 2>;
constexpr tileContigRoutine putcontig8bitYCbCr41tile = put_ycbcr_tile<4, 1>;
constexpr tileContigRoutine putcontig8bitYCbCr22tile = put_ycbcr_tile<2, 2>;
constexpr tileContigRoutine putcontig8bitYCbCr21tile = put_ycbcr_tile<2, 1>;
constexpr tileContigRoutine putcontig8bitYCbCr12tile = put_ycbcr_tile<1, 2>;
constexpr tileContigRoutine putcontig8bitYCbCr11tile = put_ycbcr_tile<1, 1>;

// ---------------------------------------------------------------------------------------------
// Put routines, separate form: every plane advances one sample per pixel and fromskew samples
// after a row.

template <typename Sample, typename Pixel>
void put_planes(uint32_t* cp, uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
                const unsigned char* r8, const unsigned char* g8, const unsigned char* b8,
                const unsigned char* a8, Pixel px) {
    auto* r = reinterpret_cast<const Sample*>(r8);
    auto* g = reinterpret_cast<const Sample*>(g8);
    auto* b = reinterpret_cast<const Sample*>(b8);
    auto* a = reinterpret_cast<const Sample*>(a8);
    for (; h > 0; --h) {
        // Without an alpha plane px gets 0 as its fourth value, which the callers that pass
        // nullptr ignore.
        for (uint32_t x = 0; x < w; ++x) *cp++ = px(r[x], g[x], b[x], a ? a[x] : Sample{0});
        // The plane rows are w + fromskew samples long. The pointers have not moved during the
        // row, unlike cp, so the full length is added and not just the skew.
        r += w + fromskew;
        g += w + fromskew;
        b += w + fromskew;
        // A null alpha pointer must stay null, since the next row tests it again.
        if (a) a += w + fromskew;
        cp += toskew;
    }
}

void putRGBseparate8bittile(PUT_SEPARATE_ARGS) {
    (void)img;
    put_planes<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, nullptr,
                        [](uint32_t R, uint32_t G, uint32_t B, uint32_t) { return pack(R, G, B); });
    (void)a;
}

void putRGBAAseparate8bittile(PUT_SEPARATE_ARGS) {
    (void)img;
    put_planes<uint8_t>(
        cp, w, h, fromskew, toskew, r, g, b, a,
        [](uint32_t R, uint32_t G, uint32_t B, uint32_t A) { return pack(R, G, B, A); });
}

void putRGBUAseparate8bittile(PUT_SEPARATE_ARGS) {
    const unsigned char* ua = img->ua_to_aa;
    put_planes<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, a,
                        [ua](uint32_t R, uint32_t G, uint32_t B, uint32_t A) {
                            // The same table row lookup as in the contiguous form: A selects 256
                            // products, which the colours then index.
                            const unsigned char* m = ua + (A << 8);
                            return pack(m[R], m[G], m[B], A);
                        });
}

void putRGBseparate16bittile(PUT_SEPARATE_ARGS) {
    const unsigned char* t = img->bitdepth16_to_8;
    put_planes<uint16_t>(
        cp, w, h, fromskew, toskew, r, g, b, nullptr,
        [t](uint32_t R, uint32_t G, uint32_t B, uint32_t) { return pack(t[R], t[G], t[B]); });
    (void)a;
}

void putRGBAAseparate16bittile(PUT_SEPARATE_ARGS) {
    const unsigned char* t = img->bitdepth16_to_8;
    put_planes<uint16_t>(cp, w, h, fromskew, toskew, r, g, b, a,
                         [t](uint32_t R, uint32_t G, uint32_t B, uint32_t A) {
                             return pack(t[R], t[G], t[B], t[A]);
                         });
}

void putRGBUAseparate16bittile(PUT_SEPARATE_ARGS) {
    const unsigned char* t = img->bitdepth16_to_8;
    const unsigned char* ua = img->ua_to_aa;
    put_planes<uint16_t>(cp, w, h, fromskew, toskew, r, g, b, a,
                         [t, ua](uint32_t R, uint32_t G, uint32_t B, uint32_t A) {
                             // The 8-bit alpha is needed twice, as the row of the multiplication
                             // table and as the alpha of the pixel.
                             const uint32_t a8 = t[A];
                             const unsigned char* m = ua + (a8 << 8);
                             return pack(m[t[R]], m[t[G]], m[t[B]], a8);
                         });
}

void putCMYKseparate8bittile(PUT_SEPARATE_ARGS) {
    (void)img;
    put_planes<uint8_t>(
        cp, w, h, fromskew, toskew, r, g, b, a,
        [](uint32_t C, uint32_t M, uint32_t Y, uint32_t K) { return cmyk_pixel(C, M, Y, K); });
}

void putseparate8bitYCbCr11tile(PUT_SEPARATE_ARGS) {
    const TIFFYCbCrToRGB* t = img->ycbcr;
    // The three colour planes carry Y, Cb and Cr. This works only when chroma has one sample per
    // pixel, which pick_separate_case checks before choosing the routine.
    put_planes<uint8_t>(cp, w, h, fromskew, toskew, r, g, b, nullptr,
                        [t](uint32_t Y, uint32_t Cb, uint32_t Cr, uint32_t) {
                            return _TIFFYCbCrPixel(t, t->y_tab[Y], _TIFFYCbCrChroma(t, Cb, Cr));
                        });
    (void)a;
}

// ---------------------------------------------------------------------------------------------
// Tables of the put routines.

// Grey and palette unpacking tables: 256 row pointers, then the pixels of each byte value.
uint32_t** new_unpack_map(int bits) {
    // Pixels per byte: 8, 4 and 2 for depths 1, 2 and 4, and one for depths 8 and 16.
    const size_t per_byte = bits < 8 ? 8 / static_cast<size_t>(bits) : 1;
    // Pointers and pixels share one allocation, so a single _TIFFfree of the map releases both. At
    // 1 bit the pixel part holds 256 * 8 = 2048 entries.
    void* block = _TIFFmalloc(
        static_cast<tmsize_t>(256 * sizeof(uint32_t*) + 256 * per_byte * sizeof(uint32_t)));
    if (!block) return nullptr;
    auto** map = static_cast<uint32_t**>(block);
    // The pixels start right behind the 256 row pointers.
    auto* px = reinterpret_cast<uint32_t*>(map + 256);
    for (int i = 0; i < 256; ++i, px += per_byte) map[i] = px;
    return map;
}

// Fills each row of map with the pixels of its byte: pixel(sample) for the samples it packs.
template <typename Pixel>
void fill_unpack_map(uint32_t** map, int bits, Pixel pixel) {
    const int per_byte = bits < 8 ? 8 / bits : 1;
    // At 16 bits the map is indexed by the high byte, so it is filled like an 8-bit one.
    const int field = bits < 8 ? bits : 8;
    const unsigned mask = (1u << field) - 1;
    for (int i = 0; i < 256; ++i) {
        // The first pixel comes from the highest bits. For 2 bits and the byte 0x1B the shifts 6,
        // 4, 2 and 0 give the samples 0, 1, 2 and 3.
        for (int k = 0; k < per_byte; ++k)
            map[i][k] = pixel((static_cast<unsigned>(i) >> (8 - field * (k + 1))) & mask);
    }
}

bool setup_sample_map(TIFFRGBAImage* img) {
    // The highest sample value: 1, 3, 15 or 255. 16-bit images use 255 because their greys are
    // looked up by the high byte.
    const uint32_t range = img->bits_per_sample == 16 ? 255u : (1u << img->bits_per_sample) - 1;
    img->sample_map = static_cast<unsigned char*>(_TIFFmalloc(static_cast<tmsize_t>(range + 1)));
    if (!img->sample_map) {
        TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
                     "No space for photometric conversion table");
        return false;
    }
    for (uint32_t x = 0; x <= range; ++x) {
        // Min-is-white is inverted here, once, so the put routines need no case for it. At 4 bits
        // the sample 5 becomes 5 * 255 / 15 = 85, or 170 when white is the minimum.
        const uint32_t v = img->photometric == PHOTOMETRIC_MINISWHITE ? range - x : x;
        img->sample_map[x] = static_cast<unsigned char>(v * 255 / range);
    }
    return true;
}

// Needs the table from setup_sample_map and turns its grey levels into complete opaque pixels,
// repeated for each sample of a byte.
bool make_bw_map(TIFFRGBAImage* img) {
    const int bits = img->bits_per_sample;
    img->bw_map = new_unpack_map(bits);
    if (!img->bw_map) {
        TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
                     "No space for B&W mapping table");
        return false;
    }
    const unsigned char* sm = img->sample_map;
    fill_unpack_map(img->bw_map, bits, [sm](unsigned s) { return pack(sm[s], sm[s], sm[s]); });
    return true;
}

// A colormap whose entries all lie below 256 is taken as 8-bit; any entry above makes it a
// 16-bit one, scaled down.
void check_cmap(TIFFRGBAImage* img) {
    const size_t n = size_t{1} << img->bits_per_sample;
    for (size_t i = 0; i < n; ++i) {
        if (img->red_cmap[i] >= 256 || img->green_cmap[i] >= 256 || img->blue_cmap[i] >= 256) {
            // One large entry scales the complete map, including entries already passed and those
            // below 256. Scaling only the large ones would mix two ranges in one palette.
            for (size_t k = 0; k < n; ++k) {
                img->red_cmap[k] >>= 8;
                img->green_cmap[k] >>= 8;
                img->blue_cmap[k] >>= 8;
            }
            // Leaves before the warning, which belongs to the 8-bit reading alone.
            return;
        }
    }
    TIFFWarningExt(img->tif->tif_clientdata, TIFFFileName(img->tif), "Assuming 8-bit colormap");
}

bool make_cmap(TIFFRGBAImage* img) {
    // Must run before the table is filled, because it scales the colormap in place. It works on
    // the copies that TIFFRGBAImageBegin made, so the directory's own colormap stays as it is.
    check_cmap(img);
    const int bits = img->bits_per_sample;
    img->pal_map = new_unpack_map(bits);
    if (!img->pal_map) {
        TIFFErrorExt(img->tif->tif_clientdata, TIFFFileName(img->tif),
                     "No space for Palette mapping table");
        return false;
    }
    const uint16_t *r = img->red_cmap, *g = img->green_cmap, *b = img->blue_cmap;
    fill_unpack_map(img->pal_map, bits, [r, g, b](unsigned s) {
        // After check_cmap the entries are at most 255. The mask keeps each one inside its byte of
        // the pixel.
        return pack(r[s] & 0xFFu, g[s] & 0xFFu, b[s] & 0xFFu);
    });
    return true;
}

bool build_ua_to_aa(TIFFRGBAImage* img) {
    // A table that exists already is kept, since its contents do not depend on the image.
    if (img->ua_to_aa) return true;
    img->ua_to_aa = static_cast<unsigned char*>(_TIFFmalloc(65536));
    if (!img->ua_to_aa) {
        TIFFErrorExt(img->tif->tif_clientdata, "BuildMapUaToAa", "Out of memory");
        return false;
    }
    unsigned char* m = img->ua_to_aa;
    for (uint32_t a = 0; a < 256; ++a)
        for (uint32_t v = 0; v < 256; ++v) *m++ = static_cast<unsigned char>((v * a + 127) / 255);
    return true;
}

bool build_bitdepth16_to_8(TIFFRGBAImage* img) {
    if (img->bitdepth16_to_8) return true;
    img->bitdepth16_to_8 = static_cast<unsigned char*>(_TIFFmalloc(65536));
    if (!img->bitdepth16_to_8) {
        TIFFErrorExt(img->tif->tif_clientdata, "BuildMapBitdepth16To8", "Out of memory");
        return false;
    }
    for (uint32_t v = 0; v < 65536; ++v)
        img->bitdepth16_to_8[v] = static_cast<unsigned char>((v + 128) / 257);
    return true;
}

bool init_ycbcr_conversion(TIFFRGBAImage* img) {
    // The block is allocated once and owned by img until TIFFRGBAImageEnd; a later call would only
    // fill it again.
    if (!img->ycbcr) {
        img->ycbcr =
            static_cast<TIFFYCbCrToRGB*>(_TIFFmalloc(static_cast<tmsize_t>(TIFF_YCBCR_BLOCK_SIZE)));
        if (!img->ycbcr) {
            TIFFErrorExt(img->tif->tif_clientdata, "initYCbCrConversion",
                         "No space for YCbCr->RGB conversion state");
            return false;
        }
    }
    float* luma = nullptr;
    float* refblackwhite = nullptr;
    // Both tags are read with their defaults, so an image without them still gets a conversion.
    TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRCOEFFICIENTS, &luma);
    TIFFGetFieldDefaulted(img->tif, TIFFTAG_REFERENCEBLACKWHITE, &refblackwhite);
    TIFFYCbCrToRGBInit(img->ycbcr, luma, refblackwhite);
    return true;
}

bool init_cielab_conversion(TIFFRGBAImage* img) {
    if (!img->cielab) {
        img->cielab = static_cast<TIFFCIELabToRGB*>(_TIFFmalloc(sizeof(TIFFCIELabToRGB)));
        if (!img->cielab) {
            TIFFErrorExt(img->tif->tif_clientdata, "initCIELabConversion",
                         "No space for CIE L*a*b*->RGB conversion state.");
            return false;
        }
    }
    float* white = nullptr;
    TIFFGetFieldDefaulted(img->tif, TIFFTAG_WHITEPOINT, &white);
    float ref[3];
    // The white point tag holds the chromaticities x and y, which become X, Y and Z scaled to Y =
    // 100. With x = y = 0.3 that gives X = 100 and Z = 0.4 / 0.3 * 100, about 133.
    ref[1] = 100.0f;
    ref[0] = white[0] / white[1] * ref[1];
    ref[2] = (1.0f - white[0] - white[1]) / white[1] * ref[1];
    TIFFCIELabToRGBInit(img->cielab, &display_sRGB, ref);
    return true;
}

tileContigRoutine pick_ycbcr(TIFF* tif) {
    uint16_t hs = 2, vs = 2;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
    // The horizontal factor goes into the high digit and the vertical one into the low digit, so
    // 0x42 is 4 across and 2 down. A combination without a routine gives null, and
    // TIFFRGBAImageBegin then refuses the image.
    switch ((hs << 4) | vs) {
        case 0x44:
            return putcontig8bitYCbCr44tile;
        case 0x42:
            return putcontig8bitYCbCr42tile;
        case 0x41:
            return putcontig8bitYCbCr41tile;
        case 0x22:
            return putcontig8bitYCbCr22tile;
        case 0x21:
            return putcontig8bitYCbCr21tile;
        case 0x12:
            return putcontig8bitYCbCr12tile;
        case 0x11:
            return putcontig8bitYCbCr11tile;
        default:
            return nullptr;
    }
}

// The RGB routine for the depth (8 or 16 bits) and the alpha (none, associated, unassociated),
// with the tables it needs.
template <typename Routine>
Routine pick_rgb(TIFFRGBAImage* img, const Routine (&routines)[2][3]) {
    // Null stands both for an unsupported depth and for a table that could not be allocated. The
    // tables are built before the routine is returned, because the routines use them without a
    // test.
    const uint16_t bps = img->bits_per_sample;
    if (bps != 8 && bps != 16) return nullptr;
    if (bps == 16 && !build_bitdepth16_to_8(img)) return nullptr;
    // Chooses the column: plain, associated or unassociated alpha. Associated alpha is copied as
    // it is, and only the unassociated kind needs the multiplication table.
    const int kind = img->alpha == EXTRASAMPLE_ASSOCALPHA   ? 1
                     : img->alpha == EXTRASAMPLE_UNASSALPHA ? 2
                                                            : 0;
    if (kind == 2 && !build_ua_to_aa(img)) return nullptr;
    // The comparison is used as the row index, 0 for 8 bits and 1 for 16.
    return routines[bps == 16][kind];
}

// Sets img->put.contig, building its tables; false when no routine fits or a table failed.
bool pick_contig_case(TIFFRGBAImage* img) {
    const uint16_t bps = img->bits_per_sample;
    tileContigRoutine put = nullptr;
    switch (img->photometric) {
        case PHOTOMETRIC_RGB:
            put = pick_rgb<tileContigRoutine>(
                img, {{putRGBcontig8bittile, putRGBAAcontig8bittile, putRGBUAcontig8bittile},
                      {putRGBcontig16bittile, putRGBAAcontig16bittile, putRGBUAcontig16bittile}});
            break;
        case PHOTOMETRIC_SEPARATED:
            // Other depths leave put null. At least four samples per pixel are certain here, since
            // separated_refused has been passed.
            if (bps == 8) put = putRGBcontig8bitCMYKtile;
            break;
        case PHOTOMETRIC_PALETTE:
            // The depth is tested first, so no map is built for a 16-bit palette image, which has
            // no routine.
            if (bps > 8 || !make_cmap(img)) break;
            put = bps == 8   ? put8bitcmaptile
                  : bps == 4 ? put4bitcmaptile
                  : bps == 2 ? put2bitcmaptile
                             : put1bitcmaptile;
            break;
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: {
            const bool built = setup_sample_map(img) && make_bw_map(img);
            // sample_map is needed only while bw_map is filled. It goes away on success and on
            // failure alike, and clearing the pointer keeps TIFFRGBAImageEnd from freeing it a
            // second time.
            _TIFFfree(img->sample_map);
            img->sample_map = nullptr;
            if (!built) break;
            if (bps == 16)
                put = put16bitbwtile;
            else if (bps == 8)
                put = img->alpha && img->samples_per_pixel == 2 ? putagreytile : putgreytile;
            else
                put = bps == 4 ? put4bitbwtile : bps == 2 ? put2bitbwtile : put1bitbwtile;
            break;
        }
        case PHOTOMETRIC_YCBCR:
            // JPEG data does not come this way, because TIFFRGBAImageBegin has already changed its
            // photometric to RGB.
            if (bps == 8 && img->samples_per_pixel == 3 && init_ycbcr_conversion(img))
                put = pick_ycbcr(img->tif);
            break;
        case PHOTOMETRIC_CIELAB:
            // Three samples are read per pixel.
            if (bps == 8 && img->samples_per_pixel >= 3 && init_cielab_conversion(img))
                put = putcontig8bitCIELab;
            break;
        default:
            break;
    }
    img->put.contig = put;
    // Tables built before a failure stay attached to img; the caller has to run TIFFRGBAImageEnd,
    // as the failure path of TIFFRGBAImageBegin does.
    return put != nullptr;
}

bool pick_separate_case(TIFFRGBAImage* img) {
    const uint16_t bps = img->bits_per_sample;
    tileSeparateRoutine put = nullptr;
    switch (img->photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_RGB:
            // Grey images share the RGB routines: alloc_planes points red, green and blue at the
            // one colour plane, so the three components come out equal.
            put = pick_rgb<tileSeparateRoutine>(
                img,
                {{putRGBseparate8bittile, putRGBAAseparate8bittile, putRGBUAseparate8bittile},
                 {putRGBseparate16bittile, putRGBAAseparate16bittile, putRGBUAseparate16bittile}});
            break;
        case PHOTOMETRIC_SEPARATED:
            if (bps == 8 && img->samples_per_pixel == 4) {
                // With alpha set, alloc_planes adds a fourth plane and read_planes loads sample 3
                // into it.
                img->alpha = 1;  // the black plane is read as the alpha plane
                put = putCMYKseparate8bittile;
            }
            break;
        case PHOTOMETRIC_YCBCR:
            if (bps == 8 && img->samples_per_pixel == 3 && init_ycbcr_conversion(img)) {
                uint16_t hs = 2, vs = 2;
                TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
                // Subsampled planes have fewer chroma than luminance samples, which put_planes
                // cannot walk, so only 1 x 1 is taken.
                if (hs == 1 && vs == 1) put = putseparate8bitYCbCr11tile;
            }
            break;
        default:
            break;
    }
    img->put.separate = put;
    return put != nullptr;
}

// ---------------------------------------------------------------------------------------------
// Get routines.

enum : int { kFlipVertically = 1, kFlipHorizontally = 2 };

int flips(const TIFFRGBAImage* img) {
    // Rows are the stored orientation and columns the requested one, both counted from 1. Stored
    // top-left (1) and requested bottom-left (4) meet at a vertical flip; equal orientations need
    // none.
    static const int table[4][4] = {
        {0, kFlipHorizontally, kFlipHorizontally | kFlipVertically, kFlipVertically},
        {kFlipHorizontally, 0, kFlipVertically, kFlipHorizontally | kFlipVertically},
        {kFlipHorizontally | kFlipVertically, kFlipVertically, 0, kFlipHorizontally},
        {kFlipVertically, kFlipHorizontally | kFlipVertically, kFlipHorizontally, 0},
    };
    // Orientations 5 to 8 are handled as 1 to 4. Rows and columns are not exchanged, so the raster
    // keeps the width and height of the stored image.
    auto fold = [](uint16_t o) { return o >= 5 && o <= 8 ? o - 4 : o; };
    const int from = fold(img->orientation), to = fold(img->req_orientation);
    // Values outside the defined range would index beyond the table; they mean no flip.
    if (from < 1 || from > 4 || to < 1 || to > 4) return 0;
    return table[from - 1][to - 1];
}

void flip_horizontally(uint32_t* raster, uint32_t w, uint32_t h) {
    // With no columns, right would point in front of the row.
    if (w == 0) return;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t* left = raster + size_t{y} * w;
        uint32_t* right = left + w - 1;
        // The two pointers meet in the middle, so an odd width leaves its centre pixel alone.
        while (left < right) {
            const uint32_t t = *left;
            *left++ = *right;
            *right-- = t;
        }
    }
}

// Where a band starts in a strip or tile of `width` pixels per row, `rows_before` rows in, and
// the bytes the put routine reads for `nrow` rows from there. Subsampled YCbCr rows come in
// block rows of v image rows.
struct Band {
    // Both are counted in bytes from the start of the strip or tile. The length of a band is
    // therefore end - offset, and end is also how much has to be decoded, since decoding begins at
    // the start.
    uint64_t offset, end;
};

Band band_of(const TIFFRGBAImage* img, uint64_t rows_before, uint64_t nrow, uint64_t row_bytes,
             uint64_t width) {
    // Only interleaved YCbCr is stored in blocks. Separate planes, and JPEG data delivered as RGB,
    // have ordinary rows and use the last line.
    if (img->photometric == PHOTOMETRIC_YCBCR && img->is_contig) {
        uint16_t hs = 1, vs = 1;
        TIFFGetFieldDefaulted(img->tif, TIFFTAG_YCBCRSUBSAMPLING, &hs, &vs);
        // Zero factors would divide by zero below, so both fall back to 1.
        if (hs == 0 || vs == 0) hs = vs = 1;
        // With 2 x 2 subsampling a width of 10 makes 5 blocks of 6 bytes, 30 bytes for every two
        // image rows.
        const uint64_t block_row = (width + hs - 1) / hs * (uint64_t{hs} * vs + 2);
        // The start is rounded down to a block row and the length up to whole ones: 5 rows from
        // the top with vs = 2 take 3 block rows, or 90 bytes at 30 each.
        const uint64_t offset = rows_before / vs * block_row;
        return {offset, offset + (nrow + vs - 1) / vs * block_row};
    }
    return {rows_before * row_bytes, (rows_before + nrow) * row_bytes};
}

// The size to pass is that of the whole strip or tile. The buffers may be smaller, but they are
// sized to cover the bands that pass this test.
bool band_fits(TIFF* tif, const Band& band, tmsize_t size) {
    if (band.end <= static_cast<uint64_t>(size)) return true;
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Band of %llu bytes exceeds the buffer",
                 static_cast<unsigned long long>(band.end));
    return false;
}

// A zeroed buffer of size bytes, or null after reporting what (with the file name as module).
unsigned char* alloc_zeroed(TIFF* tif, tmsize_t size, const char* what) {
    // A size of 0 or less is reported in the same way as a failed allocation.
    auto* buf = size > 0 ? static_cast<unsigned char*>(_TIFFmalloc(size)) : nullptr;
    if (!buf) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", what);
        return nullptr;
    }
    // With stop_on_error off, a band is converted even after its read failed. Clearing the buffer
    // makes sure that the put routine then finds defined bytes.
    _TIFFmemset(buf, 0, size);
    return buf;
}

// The skips are applied as 32-bit pixel counts: the widths (of the image or tile and of the
// raster) must leave room for them.
bool skews_fit(TIFF* tif, uint64_t a, uint64_t b, const char* where) {
    // The sum is formed in 64 bits, so it cannot wrap. It bounds the largest skew used, the -(tw +
    // w) of tiles written upwards.
    if (a + b <= static_cast<uint64_t>(INT32_MAX)) return true;
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Integer overflow in %s", where);
    return false;
}

// The get routines record a failed read in *read_failed (when given) whether or not it ends the
// read.
void note_failure(bool* read_failed) {
    if (read_failed) *read_failed = true;
}

uint32_t rows_per_strip(TIFF* tif) {
    uint32_t rowsperstrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
    // A stored 0 would make the remainder in for_each_band divide by zero, so it counts as one row
    // per strip.
    return rowsperstrip == 0 ? 1 : rowsperstrip;
}

// The bands of h raster rows from row_offset over pieces of `rows` rows: band(image row, rows
// into its piece, rows) for each in turn, until it returns false.
template <typename Band>
bool for_each_band(const TIFFRGBAImage* img, uint32_t h, uint32_t rows, Band band) {
    // With h = 10, row_offset = 3 and pieces of 4 rows, the bands have 1, 4, 4 and 1 rows. The
    // first finishes the piece it starts in and the last is cut by h. nrow gets its value in the
    // body before the loop adds it.
    for (uint32_t row = 0, nrow; row < h; row += nrow) {
        const uint32_t r = row + static_cast<uint32_t>(img->row_offset);
        const uint32_t into = r % rows;
        nrow = rows - into < h - row ? rows - into : h - row;
        if (!band(r, into, nrow)) return false;
    }
    return true;
}

// The buffer the get routines need for one strip or tile (plane): the longest of the leading
// parts end(rows into the piece, rows of the band) that they ask the codec for, never more
// than the whole piece, so that memory follows the rows converted and not the piece declared.
// Only the first band starts inside its piece and the later ones never grow, so the first two
// bands decide.
template <typename End>
tmsize_t piece_buffer_size(const TIFFRGBAImage* img, uint32_t h, uint32_t rows, tmsize_t piece,
                           End end) {
    // Starts at 1, so that a raster without rows still gets a buffer and is not mistaken for a
    // failed allocation.
    uint64_t need = 1;
    int bands = 0;
    for_each_band(img, h, rows, [&](uint32_t, uint32_t into, uint32_t nrow) {
        const uint64_t e = end(into, nrow);
        if (e > need) need = e;
        // Returning false ends the walk after the second band.
        return ++bands < 2;
    });
    // A band that would reach beyond the piece is not given more memory; band_fits refuses it
    // later.
    return need < static_cast<uint64_t>(piece) ? static_cast<tmsize_t>(need) : piece;
}

// Walks the strips of a w x h raster band by band: band(image row, rows into its strip, rows,
// raster position, fromskew, toskew) reads and converts one, returning false to stop.
template <typename Step>
int walk_strips(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h, Step band) {
    const int flip = flips(img);
    uint32_t y;
    int32_t toskew;
    // A vertical flip writes upwards from the last raster row. After w pixels the skew of -2w
    // leads to the start of the row above.
    if (flip & kFlipVertically) {
        y = h - 1;
        toskew = -static_cast<int32_t>(w + w);
    } else {
        y = 0;
        toskew = 0;
    }
    // The part of each decoded row to the right of the raster, when the raster is narrower than
    // the image.
    const int32_t fromskew = w < img->width ? static_cast<int32_t>(img->width - w) : 0;
    const bool done = for_each_band(
        img, h, rows_per_strip(img->tif), [&](uint32_t r, uint32_t into, uint32_t nrow) {
            if (!band(r, into, nrow, raster + size_t{y} * w, fromskew, toskew)) return false;
            // With 10 rows in strips of 4, an upward walk starts its bands at raster rows 9, 5 and
            // 1; a downward one at 0, 4 and 8.
            y = flip & kFlipVertically ? y - nrow : y + nrow;
            return true;
        });
    // The rows are mirrored only after all bands are written, because the put routines write from
    // left to right. This happens after an early stop too.
    if (flip & kFlipHorizontally) flip_horizontally(raster, w, h);
    return done ? 1 : 0;
}

int gt_strip_contig(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h,
                    bool* read_failed) {
    TIFF* tif = img->tif;
    tileContigRoutine put = img->put.contig;
    // Must come before walk_strips, which computes -(w + w) in 32 bits. rgba_get has made sure
    // that w is not above the image width.
    if (!skews_fit(tif, img->width, w, "gtStripContig")) return 0;
    const tmsize_t stripsize = TIFFStripSize(tif);
    uint16_t subsampling_hor = 1, subsampling_ver = 1;
    // Read for every photometric. Where the data is not subsampled YCbCr, the factor only makes
    // the request a few rows longer, and the request is capped at the buffer.
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &subsampling_hor, &subsampling_ver);
    if (subsampling_ver == 0) subsampling_ver = 1;
    const auto scanline = static_cast<uint64_t>(TIFFScanlineSize(tif));
    // The bytes asked for: the strip up to the end of the band, in whole blocks of subsampled
    // rows.
    auto request_end = [&](uint32_t into, uint32_t nrow) {
        uint64_t toread = nrow;
        // Rounds up to a multiple of the vertical factor: 5 rows with a factor of 2 ask for 6.
        if (toread % subsampling_ver) toread += subsampling_ver - toread % subsampling_ver;
        return band_of(img, into, toread, scanline, img->width).end;
    };
    // The same request_end is used for sizing and for reading, so the buffer covers what each band
    // asks for, up to one strip. An unusable strip size becomes 0, which alloc_zeroed reports.
    const tmsize_t bufsize =
        stripsize > 0 ? piece_buffer_size(img, h, rows_per_strip(tif), stripsize, request_end) : 0;
    unsigned char* buf = alloc_zeroed(tif, bufsize, "No space for strip buffer");
    if (!buf) return 0;
    const int ret = walk_strips(
        img, raster, w, h,
        [&](uint32_t r, uint32_t into, uint32_t nrow, uint32_t* pos, int32_t fromskew,
            int32_t toskew) {
            const uint64_t end = request_end(into, nrow);
            // Capped because rounding up to whole blocks can ask for more than the strip holds.
            const auto want = static_cast<tmsize_t>(
                end > static_cast<uint64_t>(bufsize) ? static_cast<uint64_t>(bufsize) : end);
            // Decoding starts at the beginning of the strip even when the band starts further in.
            // That is why the put routine gets buf + band.offset.
            if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, 0), buf, want) == -1) {
                note_failure(read_failed);
                // Without stop_on_error the band is still converted, from whatever the buffer
                // holds, and the failure shows only in read_failed.
                if (img->stop_on_error) return false;
            }
            const Band band = band_of(img, into, nrow, scanline, img->width);
            // The band ends no later than its request, so one that fits the strip also lies inside
            // the smaller buffer.
            if (!band_fits(tif, band, stripsize)) return false;
            put(img, pos, 0, 0, w, nrow, fromskew, toskew, buf + band.offset);
            return true;
        });
    _TIFFfree(buf);
    return ret;
}

// Plane buffers of the separate routines: colour planes (one for grey and palette images, all
// three pointers then the same) and the alpha plane.
struct Planes {
    unsigned char* buf = nullptr;
    unsigned char* p[4] = {nullptr, nullptr, nullptr, nullptr};
    int colour = 3;
};

bool alloc_planes(TIFFRGBAImage* img, tmsize_t planesize, const char* where, Planes* pl) {
    TIFF* tif = img->tif;
    // Room for three colour planes is reserved even when only one is used, which keeps the alpha
    // plane at the same place for all images.
    const tmsize_t n = img->alpha ? 4 : 3;
    const uint64_t total = planesize > 0 ? _TIFFMultiply64(tif, static_cast<uint64_t>(planesize),
                                                           static_cast<uint64_t>(n), where)
                                         : 0;
    // A total of 0 ends here without a message from this function. The second limit matters
    // because the size becomes a signed value below.
    if (total == 0 || total > static_cast<uint64_t>(PTRDIFF_MAX)) {
        if (planesize > 0 && total > static_cast<uint64_t>(PTRDIFF_MAX))
            TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "Integer overflow in %s", where);
        return false;
    }
    pl->buf = alloc_zeroed(tif, static_cast<tmsize_t>(total), "No space for tile buffer");
    if (!pl->buf) return false;
    pl->colour = one_plane_colour(img->photometric) ? 1 : 3;
    pl->p[0] = pl->buf;
    // For one-plane images all three pointers are equal. Only buf owns memory, and it alone may be
    // freed.
    pl->p[1] = pl->colour == 1 ? pl->buf : pl->buf + planesize;
    pl->p[2] = pl->colour == 1 ? pl->buf : pl->buf + 2 * planesize;
    pl->p[3] = img->alpha ? pl->buf + 3 * planesize : nullptr;
    return true;
}

// Reads the planes of one strip or tile through read(plane buffer, sample); false when a read
// failed and the read is to stop.
template <typename Read>
bool read_planes(TIFFRGBAImage* img, const Planes& pl, bool* read_failed, Read read) {
    bool ok = true;
    auto one = [&](unsigned char* dst, uint16_t sample) {
        // After a failure that is to stop the read, the remaining planes are not attempted.
        if (!ok) return;
        if (!read(dst, sample)) {
            note_failure(read_failed);
            if (img->stop_on_error) ok = false;
        }
    };
    one(pl.p[0], 0);
    if (pl.colour > 1) {
        one(pl.p[1], 1);
        one(pl.p[2], 2);
    }
    // Alpha follows the colour planes in the file: sample 1 for grey images and sample 3 for RGB.
    // For CMYK this is the black plane.
    if (img->alpha) one(pl.p[3], static_cast<uint16_t>(pl.colour));
    return ok;
}

int gt_strip_separate(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h,
                      bool* read_failed) {
    TIFF* tif = img->tif;
    tileSeparateRoutine put = img->put.separate;
    if (!skews_fit(tif, img->width, w, "gtStripSeparate")) return 0;
    const tmsize_t stripsize = TIFFStripSize(tif);
    const auto scanline = static_cast<uint64_t>(TIFFScanlineSize(tif));
    // Plane data has no subsampled blocks, so unlike in the contiguous case the requests are not
    // rounded and the longest band gives the plane size.
    const tmsize_t planesize =
        stripsize > 0
            ? piece_buffer_size(img, h, rows_per_strip(tif), stripsize,
                                [&](uint32_t into, uint32_t nrow) {
                                    return band_of(img, into, nrow, scanline, img->width).end;
                                })
            : stripsize;
    Planes pl;
    if (!alloc_planes(img, planesize, "gtStripSeparate", &pl)) return 0;
    const int ret = walk_strips(
        img, raster, w, h,
        [&](uint32_t r, uint32_t into, uint32_t nrow, uint32_t* pos, int32_t fromskew,
            int32_t toskew) {
            const Band band = band_of(img, into, nrow, scanline, img->width);
            // Tested before the read, since band.end is also the number of bytes requested for
            // each plane.
            if (!band_fits(tif, band, stripsize)) return false;
            const auto want = static_cast<tmsize_t>(band.end);
            if (!read_planes(img, pl, read_failed, [&](unsigned char* dst, uint16_t sample) {
                    // The strip number depends on the sample as well as on the row, because each
                    // plane has its own strips.
                    return TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, r, sample), dst, want) !=
                           -1;
                }))
                return false;
            const size_t o = band.offset;
            // The planes have the same layout, so one offset serves all of them. A missing alpha
            // plane must stay null and not become null plus an offset.
            put(img, pos, 0, 0, w, nrow, fromskew, toskew, pl.p[0] + o, pl.p[1] + o, pl.p[2] + o,
                pl.p[3] ? pl.p[3] + o : nullptr);
            return true;
        });
    _TIFFfree(pl.buf);
    return ret;
}

// The tile geometry the tile routines walk: width, length and bytes of a tile row.
struct TileShape {
    // Both stay 0 when the directory lacks the tag, and the users of the shape test for that.
    uint32_t tw = 0, th = 0;
    uint64_t rowbytes = 0;
};

TileShape tile_shape(TIFF* tif) {
    TileShape t;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &t.tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &t.th);
    t.rowbytes = static_cast<uint64_t>(TIFFTileRowSize(tif));
    return t;
}

Band tile_band(const TIFFRGBAImage* img, const TileShape& t, uint32_t into, uint32_t nrow) {
    // Uses the tile's width and not the image's: tiles at the right edge are stored at full width.
    return band_of(img, into, nrow, t.rowbytes, t.tw);
}

// The buffer of one tile (plane): the tile up to the end of the longest band read from it.
tmsize_t tile_buffer_size(const TIFFRGBAImage* img, const TileShape& t, uint32_t h,
                          tmsize_t tilesize) {
    // Avoids a remainder by zero in for_each_band. walk_tiles then rejects the image.
    if (t.th == 0) return tilesize;
    return piece_buffer_size(img, h, t.th, tilesize, [&](uint32_t into, uint32_t nrow) {
        return tile_band(img, t, into, nrow).end;
    });
}

// Reads the first `size` bytes of the tile holding (x, y) of plane `sample`, where
// TIFFReadTile reads all of it.
bool read_tile_part(TIFF* tif, unsigned char* buf, uint32_t x, uint32_t y, uint16_t sample,
                    uint64_t size) {
    // Coordinates outside the image count as a failed read, and nothing is decoded for them.
    return TIFFCheckTile(tif, x, y, 0, sample) &&
           TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, sample), buf,
                               static_cast<tmsize_t>(size)) != -1;
}

// Walks the tiles of a w x h raster band by band: piece(col, row, npix, nrow, fromskew, toskew,
// raster position, band within the tile) converts one tile, returning false to skip the band.
template <typename Piece>
int walk_tiles(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h, tmsize_t tilesize,
               Piece piece) {
    TIFF* tif = img->tif;
    const TileShape t = tile_shape(tif);
    const uint32_t tw = t.tw;
    if (tw == 0 || t.th == 0) return 0;
    const int flip = flips(img);
    uint32_t y;
    int32_t toskew;
    if (flip & kFlipVertically) {
        y = h - 1;
        // After tw pixels, going back tw + w leads to the same column one row up.
        toskew = -static_cast<int32_t>(tw + w);
    } else {
        y = 0;
        // After tw pixels, w - tw leads to the same column one row down. The result is negative
        // when the tile is wider than the raster.
        toskew = static_cast<int32_t>(w) - static_cast<int32_t>(tw);
    }
    int ret = 1;
    if (!for_each_band(img, h, t.th, [&](uint32_t r, uint32_t into, uint32_t nrow) {
            const Band band = tile_band(img, t, into, nrow);
            // Checked once for the whole row of tiles, since they share the same band. Failure
            // returns 0 and leaves out the horizontal flip.
            if (!band_fits(tif, band, tilesize)) return false;
            for (uint32_t col = 0; col < w; col += tw) {
                uint32_t* pos = raster + size_t{y} * w + col;
                bool ok;
                if (w - col < tw) {
                    const uint32_t npix = w - col;
                    // A tile cut by the right edge skips its unused columns in the source, and the
                    // raster skew grows by the same number. With w = 100 and tw = 64 the second
                    // tile has 36 pixels, fromskew 28 and toskew 36 + 28 = 64, and 36 + 64 is
                    // again one row of 100.
                    const auto fromskew = static_cast<int32_t>(tw - npix);
                    ok = piece(col, r, npix, nrow, fromskew, toskew + fromskew, pos, band);
                } else {
                    ok = piece(col, r, tw, nrow, 0, toskew, pos, band);
                }
                // The rest of this row of tiles is left out and the result becomes 0, but the rows
                // of tiles below are still walked.
                if (!ok) {
                    ret = 0;
                    break;
                }
            }
            y = flip & kFlipVertically ? y - nrow : y + nrow;
            return true;
        }))
        return 0;
    if (flip & kFlipHorizontally) flip_horizontally(raster, w, h);
    return ret;
}

// Uses the tile width where the strip routines use the image width, since the tile skews are sums
// and differences of tw and w.
bool tile_skews_fit(TIFFRGBAImage* img, uint32_t w, const char* where) {
    uint32_t tw = 0;
    TIFFGetField(img->tif, TIFFTAG_TILEWIDTH, &tw);
    return skews_fit(img->tif, tw, w, where);
}

int gt_tile_contig(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h,
                   bool* read_failed) {
    TIFF* tif = img->tif;
    tileContigRoutine put = img->put.contig;
    if (!tile_skews_fit(img, w, "gtTileContig")) return 0;
    const tmsize_t tilesize = TIFFTileSize(tif);
    // Small rasters need only part of a tile, so the buffer follows the rows asked for.
    const tmsize_t bufsize = tilesize > 0 ? tile_buffer_size(img, tile_shape(tif), h, tilesize) : 0;
    unsigned char* buf = alloc_zeroed(tif, bufsize, "No space for tile buffer");
    if (!buf) return 0;
    const int ret =
        walk_tiles(img, raster, w, h, tilesize,
                   [&](uint32_t col, uint32_t r, uint32_t npix, uint32_t nrow, int32_t fromskew,
                       int32_t toskew, uint32_t* pos, const Band& band) {
                       // Only the column still needs its offset; r already includes row_offset,
                       // added by for_each_band.
                       if (!read_tile_part(tif, buf, col + static_cast<uint32_t>(img->col_offset),
                                           r, 0, band.end)) {
                           note_failure(read_failed);
                           if (img->stop_on_error) return false;
                       }
                       put(img, pos, col, 0, npix, nrow, fromskew, toskew, buf + band.offset);
                       return true;
                   });
    _TIFFfree(buf);
    return ret;
}

int gt_tile_separate(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h,
                     bool* read_failed) {
    TIFF* tif = img->tif;
    tileSeparateRoutine put = img->put.separate;
    if (!tile_skews_fit(img, w, "gtTileSeparate")) return 0;
    const tmsize_t tilesize = TIFFTileSize(tif);
    // A tile size of 0 or less is passed on, and alloc_planes turns it into a failure.
    const tmsize_t planesize =
        tilesize > 0 ? tile_buffer_size(img, tile_shape(tif), h, tilesize) : tilesize;
    Planes pl;
    if (!alloc_planes(img, planesize, "gtTileSeparate", &pl)) return 0;
    const int ret = walk_tiles(
        img, raster, w, h, tilesize,
        [&](uint32_t col, uint32_t r, uint32_t npix, uint32_t nrow, int32_t fromskew,
            int32_t toskew, uint32_t* pos, const Band& band) {
            const uint32_t x = col + static_cast<uint32_t>(img->col_offset);
            // All planes of the tile must be in memory before the put routine runs, because a
            // pixel takes one sample from each.
            if (!read_planes(img, pl, read_failed, [&](unsigned char* dst, uint16_t sample) {
                    return read_tile_part(tif, dst, x, r, sample, band.end);
                }))
                return false;
            const size_t o = band.offset;
            put(img, pos, col, 0, npix, nrow, fromskew, toskew, pl.p[0] + o, pl.p[1] + o,
                pl.p[2] + o, pl.p[3] ? pl.p[3] + o : nullptr);
            return true;
        });
    _TIFFfree(pl.buf);
    return ret;
}

// These wrappers have the signature stored in img->get. Their addresses also serve as marks by
// which rgba_get recognises the built-in routines.
int gtStripContig(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    return gt_strip_contig(img, raster, w, h, nullptr);
}
int gtStripSeparate(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    return gt_strip_separate(img, raster, w, h, nullptr);
}
int gtTileContig(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    return gt_tile_contig(img, raster, w, h, nullptr);
}
int gtTileSeparate(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    return gt_tile_separate(img, raster, w, h, nullptr);
}

// TIFFRGBAImageGet, telling the convenience readers whether a strip or tile read failed.
int rgba_get(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h, bool* read_failed) {
    TIFF* tif = img->tif;
    // Begin clears get and put when it fails, so an image whose set-up failed is turned away here.
    if (!img->get) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "No \"get\" routine setup");
        return 0;
    }
    if (!img->put.any) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "No \"put\" routine setupl; probably can not handle image format");
        return 0;
    }
    // The put routines read w pixels of every decoded row, and the bands lie inside the image.
    if (w > img->width) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Raster width %u is above the image width %u", w, img->width);
        return 0;
    }
    // The sum is taken in 64 bits, so a large height plus an offset cannot wrap around and pass.
    // The offsets are tested for sign before they are converted to unsigned.
    if (img->row_offset < 0 || img->col_offset < 0 ||
        uint64_t{h} + static_cast<uint64_t>(img->row_offset) > img->height) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Raster height %u from row %d is above the image height %u", h,
                     img->row_offset, img->height);
        return 0;
    }
    // A built-in routine is replaced by its longer form, which can report failed reads. Any other
    // routine found in img->get is called as it is, and read_failed then stays unchanged.
    if (img->get == gtStripContig) return gt_strip_contig(img, raster, w, h, read_failed);
    if (img->get == gtStripSeparate) return gt_strip_separate(img, raster, w, h, read_failed);
    if (img->get == gtTileContig) return gt_tile_contig(img, raster, w, h, read_failed);
    if (img->get == gtTileSeparate) return gt_tile_separate(img, raster, w, h, read_failed);
    return img->get(img, raster, w, h);
}

// Check and set-up for a convenience reader; false after reporting the reason.
bool begin_for_read(TIFFRGBAImage* img, TIFF* tif, int stop) {
    // Starts empty, so that the message is a valid string even if no check writes to it.
    char emsg[1024] = "";
    // After false the caller must not call TIFFRGBAImageEnd: if the first check fails img has not
    // been set up, and if Begin fails it has already freed its tables.
    if (TIFFRGBAImageOK(tif, emsg) && TIFFRGBAImageBegin(img, tif, stop, emsg)) return true;
    TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif), "%s", emsg);
    return false;
}

}  // namespace

extern "C" {

// Looks only at the directory and allocates nothing. A result of 1 does not promise that
// TIFFRGBAImageBegin succeeds: a palette image without a colormap passes here and is refused
// there.
int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]) {
    const TIFFDirectory* td = &tif->tif_dir;
    if (!tif->tif_decodestatus) {
        fill_emsg(emsg, "Sorry, requested compression method is not configured");
        return 0;
    }
    if (!valid_depth(td->td_bitspersample)) {
        fill_emsg(emsg, "Sorry, can not handle images with %d-bit samples", td->td_bitspersample);
        return 0;
    }
    // Computed as an int, so more extra samples than samples gives a negative count. Such a count
    // matches neither guess below and fails the RGB test.
    const int colorchannels = td->td_samplesperpixel - td->td_extrasamples;
    uint16_t photometric = 0;
    // A missing photometric is guessed from the number of colour channels: one means grey, three
    // means RGB, and anything else is refused.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) {
        if (colorchannels == 1) {
            photometric = PHOTOMETRIC_MINISBLACK;
        } else if (colorchannels == 3) {
            photometric = PHOTOMETRIC_RGB;
        } else {
            fill_emsg(emsg, "Missing needed %s tag", kPhotoTag);
            return 0;
        }
    }
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_PALETTE:
            if (contig_subbyte_refused(emsg, td->td_planarconfig, photometric,
                                       td->td_samplesperpixel, td->td_bitspersample))
                return 0;
            break;
        case PHOTOMETRIC_RGB:
            if (colorchannels < 3) {
                fill_emsg(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                          colorchannels);
                return 0;
            }
            break;
        case PHOTOMETRIC_SEPARATED:
            if (separated_refused(emsg, tif, td->td_samplesperpixel)) return 0;
            break;
        case PHOTOMETRIC_YCBCR:
        case PHOTOMETRIC_CIELAB:
            break;
        case PHOTOMETRIC_LOGL:
            // These formats are readable only with the codecs that can deliver 8-bit data, so the
            // compression is part of the check.
            if (logl_refused(emsg, td->td_compression)) return 0;
            break;
        case PHOTOMETRIC_LOGLUV:
            if (logluv_refused(emsg, td->td_compression, td->td_planarconfig)) return 0;
            break;
        default:
            fill_emsg(emsg, "Sorry, can not handle image with %s=%d", kPhotoTag, photometric);
            return 0;
    }
    return 1;
}

// Frees the tables but leaves tif open. Each pointer is cleared after its free, so a second call
// does not release anything twice. The pointers must have been set by TIFFRGBAImageBegin.
void TIFFRGBAImageEnd(TIFFRGBAImage* img) {
    _TIFFfree(img->sample_map);
    img->sample_map = nullptr;
    _TIFFfree(img->bw_map);
    img->bw_map = nullptr;
    _TIFFfree(img->pal_map);
    img->pal_map = nullptr;
    _TIFFfree(img->ycbcr);
    img->ycbcr = nullptr;
    _TIFFfree(img->cielab);
    img->cielab = nullptr;
    _TIFFfree(img->ua_to_aa);
    img->ua_to_aa = nullptr;
    _TIFFfree(img->bitdepth16_to_8);
    img->bitdepth16_to_8 = nullptr;
    _TIFFfree(img->red_cmap);
    _TIFFfree(img->green_cmap);
    _TIFFfree(img->blue_cmap);
    img->red_cmap = img->green_cmap = img->blue_cmap = nullptr;
}

// Every owned pointer is cleared first, so that a failure anywhere frees what was built.
int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]) {
    img->row_offset = 0;
    img->col_offset = 0;
    img->red_cmap = img->green_cmap = img->blue_cmap = nullptr;
    img->sample_map = nullptr;
    img->bw_map = img->pal_map = nullptr;
    img->ycbcr = nullptr;
    img->cielab = nullptr;
    img->ua_to_aa = img->bitdepth16_to_8 = nullptr;
    img->get = nullptr;
    img->put.any = nullptr;
    // The default; a caller may change it between Begin and Get, as TIFFReadRGBAImageOriented
    // does.
    img->req_orientation = ORIENTATION_BOTLEFT;
    img->tif = tif;
    img->stop_on_error = stop;
    // Every refusal below returns through this. Clearing get and put makes a later
    // TIFFRGBAImageGet fail with a message.
    auto fail = [img]() {
        TIFFRGBAImageEnd(img);
        img->get = nullptr;
        img->put.any = nullptr;
        return 0;
    };

    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img->bits_per_sample);
    // Must pass before any table or colormap is sized, because the sizes are shifts by this
    // number.
    if (!valid_depth(img->bits_per_sample)) {
        fill_emsg(emsg, "Sorry, can not handle images with %d-bit samples", img->bits_per_sample);
        return fail();
    }
    img->alpha = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img->samples_per_pixel);
    uint16_t extrasamples = 0;
    uint16_t* sampleinfo = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extrasamples, &sampleinfo);
    if (extrasamples >= 1 && sampleinfo) {
        switch (sampleinfo[0]) {
            case EXTRASAMPLE_UNSPECIFIED:
                // An extra sample of unspecified meaning is taken as associated alpha when there
                // are more than three samples. With fewer it is ignored.
                if (img->samples_per_pixel > 3) img->alpha = EXTRASAMPLE_ASSOCALPHA;
                break;
            case EXTRASAMPLE_ASSOCALPHA:
            case EXTRASAMPLE_UNASSALPHA:
                img->alpha = sampleinfo[0];
                break;
            default:
                break;
        }
    }
    const bool has_photometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img->photometric) != 0;
    // Gives the comparisons below a defined value when the tag is missing; the real choice follows
    // once the colour channels are known.
    if (!has_photometric) img->photometric = 0;
    // Four RGB samples with no extra ones declared: the fourth is taken as associated alpha.
    // Counting it as extra brings the colour channels down to 3.
    if (extrasamples == 0 && img->samples_per_pixel == 4 && img->photometric == PHOTOMETRIC_RGB) {
        img->alpha = EXTRASAMPLE_ASSOCALPHA;
        extrasamples = 1;
    }
    const int colorchannels = img->samples_per_pixel - extrasamples;
    uint16_t compress = COMPRESSION_NONE, planarconfig = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compress);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planarconfig);
    if (!has_photometric) {
        if (colorchannels == 1) {
            // Untagged fax data is taken as min-is-white, other single-channel data as
            // min-is-black.
            img->photometric = is_ccitt(compress) ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        } else if (colorchannels == 3) {
            img->photometric = PHOTOMETRIC_RGB;
        } else {
            fill_emsg(emsg, "Missing needed %s tag", kPhotoTag);
            return fail();
        }
    }
    const uint16_t spp = img->samples_per_pixel;
    const uint16_t bps = img->bits_per_sample;
    switch (img->photometric) {
        case PHOTOMETRIC_PALETTE: {
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
                fill_emsg(emsg, "Missing required \"Colormap\" tag");
                return fail();
            }
            // 2^bits entries each, of which the directory may hold fewer.
            const size_t n = size_t{1} << bps;
            // Limits the copy to what the directory holds. The remaining entries stay 0, so
            // indexes beyond a short colormap come out black.
            const size_t held = tif->tif_dir.td_colormapsize < n ? tif->tif_dir.td_colormapsize : n;
            const auto bytes = static_cast<tmsize_t>(n * sizeof(uint16_t));
            // Private copies, because check_cmap may scale the entries. They belong to img and are
            // freed by TIFFRGBAImageEnd.
            img->red_cmap = static_cast<uint16_t*>(_TIFFmalloc(bytes));
            img->green_cmap = static_cast<uint16_t*>(_TIFFmalloc(bytes));
            img->blue_cmap = static_cast<uint16_t*>(_TIFFmalloc(bytes));
            // Tested together: whichever allocations succeeded are released by fail().
            if (!img->red_cmap || !img->green_cmap || !img->blue_cmap) {
                fill_emsg(emsg, "Out of memory for colormap copy");
                return fail();
            }
            for (auto [dst, src] :
                 {std::pair{img->red_cmap, red}, std::pair{img->green_cmap, green},
                  std::pair{img->blue_cmap, blue}}) {
                memset(dst, 0, static_cast<size_t>(bytes));
                if (held) memcpy(dst, src, held * sizeof(uint16_t));
            }
            if (contig_subbyte_refused(emsg, planarconfig, img->photometric, spp, bps))
                return fail();
            break;
        }
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            if (contig_subbyte_refused(emsg, planarconfig, img->photometric, spp, bps))
                return fail();
            break;
        case PHOTOMETRIC_YCBCR:
            if (planarconfig == PLANARCONFIG_CONTIG && compress == COMPRESSION_JPEG) {
                // The codec is asked to do the colour conversion, so from here on the image counts
                // as RGB. The setting is made on tif itself and TIFFRGBAImageEnd does not take it
                // back.
                TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                img->photometric = PHOTOMETRIC_RGB;
            }
            break;
        case PHOTOMETRIC_RGB:
            if (colorchannels < 3) {
                fill_emsg(emsg, "Sorry, can not handle RGB image with %s=%d", "Color channels",
                          colorchannels);
                return fail();
            }
            break;
        case PHOTOMETRIC_SEPARATED:
            if (separated_refused(emsg, tif, spp)) return fail();
            break;
        case PHOTOMETRIC_LOGL:
            if (logl_refused(emsg, compress)) return fail();
            // The codec is told to deliver 8-bit samples, and img must describe that output, not
            // the stored format. Otherwise the wrong put routine would be picked below.
            TIFFSetField(tif, kLogLuvDataFmtTag, LOGLUV_DATAFMT_8BIT);
            img->photometric = PHOTOMETRIC_MINISBLACK;
            img->bits_per_sample = 8;
            break;
        case PHOTOMETRIC_LOGLUV:
            if (logluv_refused(emsg, compress, planarconfig)) return fail();
            TIFFSetField(tif, kLogLuvDataFmtTag, LOGLUV_DATAFMT_8BIT);
            // LogLuv data comes out of the codec as 8-bit RGB, so the RGB routines take it from
            // here.
            img->photometric = PHOTOMETRIC_RGB;
            img->bits_per_sample = 8;
            break;
        case PHOTOMETRIC_CIELAB:
            break;
        default:
            fill_emsg(emsg, "Sorry, can not handle image with %s=%d", kPhotoTag, img->photometric);
            return fail();
    }
    // Cleared first, so that a missing tag leaves 0; rgba_get then refuses every raster that has
    // any pixels.
    img->width = img->height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img->width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img->height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &img->orientation);
    // With a single sample per pixel separate planes look the same as contiguous data, so the
    // simpler contiguous routines are used.
    img->is_contig = !(planarconfig == PLANARCONFIG_SEPARATE && spp > 1);
    bool picked;
    if (img->is_contig) {
        img->get = TIFFIsTiled(tif) ? gtTileContig : gtStripContig;
        picked = pick_contig_case(img);
    } else {
        img->get = TIFFIsTiled(tif) ? gtTileSeparate : gtStripSeparate;
        picked = pick_separate_case(img);
    }
    // Covers both an unsupported combination and a table that could not be allocated; the latter
    // has already been reported through TIFFErrorExt.
    if (!picked) {
        fill_emsg(emsg, "Sorry, can not handle image");
        return fail();
    }
    return 1;
}

int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
    return rgba_get(img, raster, w, h, nullptr);
}

int TIFFReadRGBAImageOriented(TIFF* tif, uint32_t rwidth, uint32_t rheight, uint32_t* raster,
                              int orientation, int stop) {
    TIFFRGBAImage img;
    if (!begin_for_read(&img, tif, stop)) return 0;
    int ok = 0;
    // Only the height is tested here. A raster wider than the image is refused later by rgba_get.
    if (rheight < img.height) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Raster height %u is below the image height %u", rheight, img.height);
    } else {
        // Has to follow the set-up, which resets the orientation to bottom-left.
        img.req_orientation = static_cast<uint16_t>(orientation);
        // A taller raster gets the image in its last rows. With rheight 100, height 80 and rwidth
        // 50 it starts at pixel 20 * 50 = 1000, and the pixels before it are not touched.
        ok = TIFFRGBAImageGet(&img, raster + size_t{rheight - img.height} * rwidth, rwidth,
                              img.height);
    }
    TIFFRGBAImageEnd(&img);
    return ok;
}

int TIFFReadRGBAImage(TIFF* tif, uint32_t rwidth, uint32_t rheight, uint32_t* raster, int stop) {
    return TIFFReadRGBAImageOriented(tif, rwidth, rheight, raster, ORIENTATION_BOTLEFT, stop);
}

int TIFFReadRGBAStrip(TIFF* tif, uint32_t row, uint32_t* raster) {
    if (TIFFIsTiled(tif)) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Can't use TIFFReadRGBAStrip() with tiled file.");
        return 0;
    }
    uint32_t rowsperstrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsperstrip);
    // The test for 0 comes first, since the remainder would otherwise divide by zero.
    if (rowsperstrip == 0 || row % rowsperstrip != 0) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Row passed to TIFFReadRGBAStrip() must be first in a strip.");
        return 0;
    }
    TIFFRGBAImage img;
    // Reads on after errors, so the raster gets as much as can be decoded; read_failed still turns
    // the result into 0.
    if (!begin_for_read(&img, tif, 0)) return 0;
    img.row_offset = static_cast<int>(row);
    img.col_offset = 0;
    // The last strip may be short: with 100 rows, 32 per strip and row 96, only 4 are read. A row
    // beyond the image keeps the full count, which rgba_get then refuses.
    const uint32_t rows =
        row <= img.height && img.height - row < rowsperstrip ? img.height - row : rowsperstrip;
    bool read_failed = false;
    int ok = 0;
    // Rows above this limit do not fit the signed row_offset, so the reader is not called for
    // them.
    if (row > static_cast<uint32_t>(INT32_MAX)) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Raster height %u from row %u is above the image height %u", rows, row,
                     img.height);
    } else {
        // The raster is filled with rows of the full image width, which the caller has to allow
        // for.
        ok = rgba_get(&img, raster, img.width, rows, &read_failed);
    }
    TIFFRGBAImageEnd(&img);
    return ok && !read_failed;
}

int TIFFReadRGBATile(TIFF* tif, uint32_t col, uint32_t row, uint32_t* raster) {
    if (!TIFFIsTiled(tif)) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Can't use TIFFReadRGBATile() with stripped file.");
        return 0;
    }
    uint32_t tw = 0, th = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetFieldDefaulted(tif, TIFFTAG_TILELENGTH, &th);
    // Alignment matters because the tile routines convert a tile from its left column; a col
    // inside a tile would give pixels shifted to the left.
    if (tw == 0 || th == 0 || col % tw != 0 || row % th != 0) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
        return 0;
    }
    TIFFRGBAImage img;
    if (!begin_for_read(&img, tif, 0)) return 0;
    int ok = 0;
    bool read_failed = false;
    // An aligned position can still lie outside the image. Rejecting it here keeps the
    // subtractions below from wrapping around.
    if (col >= img.width || row >= img.height || col > static_cast<uint32_t>(INT32_MAX) ||
        row > static_cast<uint32_t>(INT32_MAX)) {
        TIFFErrorExt(tif->tif_clientdata, TIFFFileName(tif),
                     "Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile.");
        TIFFRGBAImageEnd(&img);
        return 0;
    }
    // Tiles at the bottom and right edges reach beyond the image, and only the part inside is
    // asked for.
    const uint32_t read_y = img.height - row < th ? img.height - row : th;
    const uint32_t read_x = img.width - col < tw ? img.width - col : tw;
    img.row_offset = static_cast<int>(row);
    img.col_offset = static_cast<int>(col);
    // Writes read_y rows packed at read_x pixels each to the start of the raster. The raster must
    // have room for a full tile, since the rows are spread out afterwards.
    ok = rgba_get(&img, raster, read_x, read_y, &read_failed);
    TIFFRGBAImageEnd(&img);
    // A tile entirely inside the image already has its final layout.
    if (read_x != tw || read_y != th) {
        // The picture goes to the bottom-left of the full tile raster, zeros around it.
        for (uint32_t i = 0; i < read_y; ++i) {
            // Moves the last packed row first. For 40 x 10 pixels in a 64 x 64 tile, row 9 goes
            // from pixel 360 to 63 * 64 = 4032. Targets never lie below their sources, so rows
            // still waiting are not overwritten.
            uint32_t* dst = raster + size_t{th - 1 - i} * tw;
            // A row's old and new place can overlap when the two are close together, hence
            // memmove.
            memmove(dst, raster + size_t{read_y - 1 - i} * read_x, read_x * sizeof(uint32_t));
            memset(dst + read_x, 0, (tw - read_x) * sizeof(uint32_t));
        }
        // Clears the raster rows that hold no picture, in the example rows 53 down to 0. This must
        // come after the moves, since the packed rows were lying there.
        for (uint32_t i = read_y; i < th; ++i)
            memset(raster + size_t{th - 1 - i} * tw, 0, tw * sizeof(uint32_t));
    }
    // A failed read makes the result 0 even though the raster has been filled and laid out.
    return ok && !read_failed;
}

}  // extern "C"
