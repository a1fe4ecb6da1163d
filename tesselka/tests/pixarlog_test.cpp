// The PixarLog codec against a test-side companding (the geometric-midpoint rule from exp and
// log): the strips it writes, files of either byte order the test writes itself, round trips
// and refusals.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// The code scale, in double.
double value_of(int code) {
    // L is the step of the linear part, e^-4 / 250, about 0.0000733 or 1/13650.
    const double L = std::exp(-5.0) / 250.0 * std::exp(1.0);
    // The parts join without a jump: 250 steps of L give e^-4, and the exponential at code 250 is
    // e^(-1000/250), the same. Code 1250 stands for 1.0 and the top code, 2047, for e^3.188, about
    // 24.24.
    return code < 250 ? code * L : std::exp((code - 1250) / 250.0);
}

// The code of a sample: the first whose geometric midpoint with the next lies at or above it.
int code_of(double x) {
    // Comparing x squared with the product of two neighbours tests the geometric midpoint without
    // a square root. Code 0 stands for 0, so its product with code 1 is 0 and any positive x moves
    // on to at least code 1. The bound of 2047 stops the search for values above the scale.
    int j = 0;
    while (j < 2047 && x * x > static_cast<double>(static_cast<float>(value_of(j))) *
                                   static_cast<float>(value_of(j + 1)))
        ++j;
    return j;
}

// Picks the code for a float sample by range: 0 below zero, the midpoint rule below 2, a logarithm
// up to 24.2 and the top code above that.
int code_of_float(float v) {
    // Written as a negated comparison so that NaN, which fails every comparison, also gives 0.
    if (!(v >= 0)) return 0;
    // Below 2 the sample is first cut down to a whole number of linear steps, 13650 to the unit,
    // and only then coded. For 1.0 that is 13650 steps, about 1.00004, which still lies below the
    // midpoint of codes 1250 and 1251 and gives 1250.
    if (v < 2) return code_of(std::floor(v * 13650.0f) * (std::exp(-5.0) / 250.0 * std::exp(1.0)));
    if (v > 24.2f) return 2047;
    // Inverts the exponential part and rounds to the nearest code: v = 2 gives 1250 + 173.29, so
    // 1423.
    return static_cast<int>(250.0 * std::log(v * std::exp(5.0)) + 0.5);
}

// Rounds to the nearest byte and caps at 255. Codes above 1250 stand for values over 1.0, so they
// all end at the cap.
int linear8(int code) {
    const double v = static_cast<float>(value_of(code)) * 255.0 + 0.5;
    return v > 255 ? 255 : static_cast<int>(v);
}

// The same rounding and cap as linear8 on the 16-bit scale.
int linear16(int code) {
    const double v = static_cast<float>(value_of(code)) * 65535.0 + 0.5;
    return v > 65535 ? 65535 : static_cast<int>(v);
}

struct Layout {
    // rows is the number of rows per strip; the last strip may hold fewer.
    uint32_t width, length, rows;
    uint16_t spp;
    int format;  // PIXARLOGDATAFMT_*
    // Bytes per sample in the caller's buffer, not in the file. The comparison relies on the
    // numeric order of the constants: from PIXARLOGDATAFMT_11BITLOG upward a sample takes 2 bytes,
    // except for float with 4, and the two 8-bit forms below it take 1.
    int bytes() const {
        return format == PIXARLOGDATAFMT_FLOAT ? 4 : (format >= PIXARLOGDATAFMT_11BITLOG ? 2 : 1);
    }
};

// Declares the image and selects the codec. Callers set the data format after this, since the
// codec's own tags are known to the handle only once the compression is chosen.
void set_image(TIFF* tif, const Layout& l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, l.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l.length);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    // Stays 8 even when 16-bit or float samples follow; the data format tag alone tells the codec
    // what the buffer holds.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows);
}

// Writes the samples (host order, format l.format) strip by strip.
std::vector<uint8_t> write_image(const Layout& l, const std::vector<uint8_t>& img) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_image(tif, l);
    EXPECT_EQ(TIFFSetField(tif, TIFF_PIXARLOGDATAFMT, l.format), 1);
    // size_t{} makes the product a size_t from its first factor on, so it isn't computed in 32
    // bits.
    const size_t row = size_t{l.width} * l.spp * l.bytes();
    for (uint32_t r0 = 0, s = 0; r0 < l.length; r0 += l.rows, ++s) {
        // The last strip takes what is left: 7 rows at 3 per strip are written as 3, 3 and 1.
        const uint32_t n = std::min(l.rows, l.length - r0);
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(img.data() + r0 * row),
                                        static_cast<tmsize_t>(n * row)),
                  static_cast<tmsize_t>(n * row));
    }
    // Closing writes the directory, so the file's bytes are complete only after this.
    TIFFClose(tif);
    return f.data;
}

// Reads the whole image in a data format (none for PIXARLOGDATAFMT_UNSET).
std::vector<uint8_t> read_image(std::vector<uint8_t> file, int format, bool* ok) {
    // Tag 0 asks for no data format to be set, which leaves the choice to the codec. An empty
    // result is what counts as failure.
    std::vector<uint8_t> out = tiff_test::read_pieces(
        std::move(file), format == PIXARLOGDATAFMT_UNSET ? 0 : TIFF_PIXARLOGDATAFMT, format);
    *ok = !out.empty();
    return out;
}

// Fetches the compressed bytes of a strip and inflates them with zlib directly, so the result
// shows what the encoder stored without passing through the decoder. The codes are not swapped, so
// the file must be in host byte order.
std::vector<uint16_t> inflate_strip(const std::vector<uint8_t>& file, uint32_t s) {
    MemFile f(file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, s)));
    TIFFReadRawStrip(tif, s, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    // Room for 65536 codes, or 131072 bytes, far more than the small test strips inflate to.
    std::vector<uint16_t> codes(1 << 16);
    // On entry len is the room in bytes; uncompress replaces it with the bytes produced, which the
    // resize below turns into a count of codes.
    uLongf len = static_cast<uLongf>(codes.size() * 2);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(codes.data()), &len, raw.data(), raw.size()),
              Z_OK);
    codes.resize(len / 2);
    return codes;
}

// Differenced codes of rows of r values, stride apart, as the file holds them.
std::vector<uint16_t> differenced(const std::vector<uint16_t>& codes, size_t r, size_t stride) {
    // Starts from a copy, so the first pixel of each row keeps its plain code.
    std::vector<uint16_t> d(codes);
    // k % r is the position within a row, so the differences start afresh on each row. They wrap
    // in 11 bits: 5 after 10 gives -5, stored as 2043, and adding 10 back gives 2053, which masked
    // is 5 again.
    for (size_t k = 0; k < codes.size(); ++k)
        if (k % r >= stride) d[k] = static_cast<uint16_t>((codes[k] - codes[k - stride]) & 0x7ff);
    return d;
}

// Smooth samples in a data format and their test-side codes.
std::vector<uint8_t> samples(const Layout& l, std::vector<uint16_t>* codes) {
    // Only the 8-bit, 16-bit and float formats are built here; any other format would fall into
    // the 8-bit branch.
    const size_t n = size_t{l.width} * l.length * l.spp;
    std::vector<uint8_t> img(n * l.bytes());
    codes->resize(n);
    for (size_t i = 0; i < n; ++i) {
        // A sine moved into the range 0 to 1, which each branch scales to its own format.
        const double t = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.37);
        if (l.format == PIXARLOGDATAFMT_FLOAT) {
            // Runs from -1 up to 29, so the samples cover the clamp of negatives to code 0, both
            // middle ranges and the top code.
            const float v = static_cast<float>(t * t * 30.0) - 1.0f;
            memcpy(&img[4 * i], &v, 4);
            (*codes)[i] = static_cast<uint16_t>(code_of_float(v));
        } else if (l.format == PIXARLOGDATAFMT_16BIT) {
            // The expected code ignores the two low bits: the sample becomes a 14-bit number, and
            // 16383 stands for 1.0.
            const auto v = static_cast<uint16_t>(t * 65535);
            memcpy(&img[2 * i], &v, 2);
            (*codes)[i] = static_cast<uint16_t>(code_of((v >> 2) / 16383.0));
        } else {
            img[i] = static_cast<uint8_t>(t * 255);
            (*codes)[i] = static_cast<uint16_t>(code_of(img[i] / 255.0));
        }
    }
    return img;
}

// Writes the same kind of image in three sample formats and several pixel widths, and checks that
// the inflated strips equal the differenced codes worked out in the test.
TEST(PixarLogTest, WrittenStripsHoldTheDifferencedCodes) {
    for (int format : {PIXARLOGDATAFMT_8BIT, PIXARLOGDATAFMT_16BIT, PIXARLOGDATAFMT_FLOAT})
        for (uint16_t spp : {1, 3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " spp " << spp);
            // 13 by 7 pixels with 3 rows to a strip gives strips of 3, 3 and 1 rows, hence the
            // three strips checked below.
            const Layout l{13, 7, 3, spp, format};
            std::vector<uint16_t> codes;
            const std::vector<uint8_t> file = write_image(l, samples(l, &codes));
            // r is the number of codes in a row and strip the number in a full strip, both counted
            // in samples and not in bytes.
            const size_t r = size_t{l.width} * spp, strip = r * l.rows;
            for (uint32_t s = 0; s < 3; ++s) {
                // end is capped for the short last strip: with one sample per pixel it covers
                // codes 78 to 91, not 78 to 117.
                const size_t begin = s * strip, end = std::min(codes.size(), begin + strip);
                const std::vector<uint16_t> want = differenced(
                    std::vector<uint16_t>(codes.begin() + begin, codes.begin() + end), r, spp);
                EXPECT_EQ(inflate_strip(file, s), want) << "strip " << s;
            }
            // Whatever form was written, the file declares 8-bit unsigned samples.
            MemFile f(file);
            TIFF* tif = tiff_test::open_mem(&f, "r");
            uint16_t bps = 0, sf = 0;
            TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
            // The defaulted getter gives a value even if the file leaves SampleFormat out.
            TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sf);
            EXPECT_EQ(bps, 8);
            EXPECT_EQ(sf, SAMPLEFORMAT_UINT);
            TIFFClose(tif);
        }
}

// A file in either byte order whose strips and directory the test wrote itself from the given
// codes (stored as the encoder would: differenced, first pixel as is, 16-bit values in the
// file's byte order; high bits of the first pixel set to show masking).
std::vector<uint8_t> file_of_codes(const Layout& l, const std::vector<uint16_t>& codes,
                                   bool big_endian) {
    tiff_test::TiffBuilder b(false, big_endian);
    const size_t r = size_t{l.width} * l.spp, strip = r * l.rows;
    std::vector<uint64_t> offsets, counts;
    // at counts codes, not bytes, and moves on by one full strip; the inner min shortens the last
    // one.
    for (size_t at = 0; at < codes.size(); at += strip) {
        std::vector<uint16_t> d =
            differenced(std::vector<uint16_t>(codes.begin() + at,
                                              codes.begin() + std::min(codes.size(), at + strip)),
                        r, l.spp);
        std::vector<uint8_t> bytes;
        // 0xf800 covers the five bits above an 11-bit code, so 389 (0x185) is stored as 0xf985. k
        // % r picks out the first pixel of each row, not just that of the strip.
        for (size_t k = 0; k < d.size(); ++k)
            tiff_test::put16(bytes, k % r < l.spp ? d[k] | 0xf800 : d[k], big_endian);
        // The buffer gets the worst-case size. compress then sets len to the real one, and the
        // resize drops the unused tail, which would otherwise count as strip data.
        uLongf len = compressBound(static_cast<uLong>(bytes.size()));
        std::vector<uint8_t> z(len);
        compress(z.data(), &len, bytes.data(), bytes.size());
        z.resize(len);
        offsets.push_back(b.add_blob(z));
        counts.push_back(len);
    }
    // The standard entries describe a plain image, so compression and photometric are then set to
    // the values this codec's file needs.
    std::vector<tiff_test::Entry> e = tiff_test::TiffBuilder::image_entries(
        b, l.width, l.length, 8, l.spp, l.rows, offsets, counts);
    const uint16_t photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    const tiff_test::Entry entries[] = {b.shorts(TIFFTAG_COMPRESSION, {COMPRESSION_PIXARLOG}),
                                        b.shorts(TIFFTAG_PHOTOMETRIC, {photometric})};
    for (const tiff_test::Entry& x : entries) tiff_test::set_entry(e, x.tag, &x);
    b.add_ifd(e);
    return b.build();
}

// Decodes strips that the codec did not write, so a fault shared by its encoder and decoder can't
// cancel out.
TEST(PixarLogTest, TestDeflatedStripsDecodeInEveryFormat) {
    for (bool big_endian : {false, true})
        for (uint16_t spp : {1, 3, 4, 5}) {
            // Six rows at 4 per strip, so the second strip is a short one of 2 rows.
            const Layout l{11, 6, 4, spp, PIXARLOGDATAFMT_8BIT};
            std::vector<uint16_t> codes(size_t{l.width} * l.length * spp);
            // 389 is odd, so the products modulo 2048 don't repeat within these few hundred codes.
            // The sequence 0, 389, 778, up to 1945 and then 286 makes the stored differences wrap
            // in 11 bits.
            for (size_t i = 0; i < codes.size(); ++i)
                codes[i] = static_cast<uint16_t>((i * 389) % 2048);
            const std::vector<uint8_t> file = file_of_codes(l, codes, big_endian);
            const size_t r = size_t{l.width} * spp;
            for (int format :
                 {PIXARLOGDATAFMT_8BIT, PIXARLOGDATAFMT_8BITABGR, PIXARLOGDATAFMT_11BITLOG,
                  PIXARLOGDATAFMT_12BIT, PIXARLOGDATAFMT_16BIT, PIXARLOGDATAFMT_FLOAT}) {
                // ABGR reverses groups of four samples and is refused for other pixel sizes, as
                // the Refusals test checks.
                if (format == PIXARLOGDATAFMT_8BITABGR && spp != 4) continue;
                SCOPED_TRACE(testing::Message() << "format " << format << " spp " << spp
                                                << (big_endian ? " big-endian" : " little-endian"));
                bool ok = false;
                const std::vector<uint8_t> out = read_image(file, format, &ok);
                ASSERT_TRUE(ok);
                for (size_t i = 0; i < codes.size(); ++i) {
                    const int c = codes[i];
                    const float f = static_cast<float>(value_of(c));
                    switch (format) {
                        case PIXARLOGDATAFMT_8BIT:
                            ASSERT_EQ(out[i], linear8(c)) << i;
                            break;
                        case PIXARLOGDATAFMT_8BITABGR:
                            // Mirrors the index within its group of four: sample 4 expects code 7,
                            // and sample 5 expects code 6.
                            ASSERT_EQ(out[i], linear8(codes[i - i % 4 + 3 - i % 4])) << i;
                            break;
                        case PIXARLOGDATAFMT_11BITLOG: {
                            uint16_t v;
                            memcpy(&v, &out[2 * i], 2);
                            // In this format the first pixel of each row comes through as stored,
                            // high bits included, while later pixels are summed and masked to 11
                            // bits.
                            ASSERT_EQ(v, i % r < spp ? c | 0xf800 : c) << i;
                            break;
                        }
                        case PIXARLOGDATAFMT_12BIT: {
                            int16_t v;
                            memcpy(&v, &out[2 * i], 2);
                            // Here 1.0 is 2048, the value is cut and not rounded, and it is capped
                            // at 3071, just under 1.5.
                            const float t = f * 2048.0f;
                            ASSERT_EQ(v, t < 3071 ? static_cast<int16_t>(t) : 3071) << i;
                            break;
                        }
                        case PIXARLOGDATAFMT_16BIT: {
                            uint16_t v;
                            memcpy(&v, &out[2 * i], 2);
                            ASSERT_EQ(v, linear16(c)) << i;
                            break;
                        }
                        default: {
                            float v;
                            memcpy(&v, &out[4 * i], 4);
                            // Allows a few units in the last place, because the expected value
                            // comes from the test's own exp.
                            ASSERT_FLOAT_EQ(v, f) << i;
                        }
                    }
                }
            }
            // No data format: 8-bit files decode as 8-bit.
            bool ok = false;
            // Only the size is checked: one byte per sample shows that 8-bit output was chosen.
            EXPECT_EQ(read_image(file, PIXARLOGDATAFMT_UNSET, &ok).size(), codes.size());
            EXPECT_TRUE(ok);
        }
}

TEST(PixarLogTest, RoundTrips) {
    // 8-bit: every byte comes back as linear8[code_from8[b]].
    {
        const Layout l{256, 2, 1, 1, PIXARLOGDATAFMT_8BIT};
        std::vector<uint8_t> img(512);
        // The first row holds the bytes 0 to 255 in order. The second steps by 7, which is odd, so
        // it also visits each byte value once, but with larger jumps between neighbours.
        for (size_t i = 0; i < img.size(); ++i)
            img[i] = static_cast<uint8_t>(i * (i < 256 ? 1 : 7));
        bool ok = false;
        const std::vector<uint8_t> out = read_image(write_image(l, img), PIXARLOGDATAFMT_8BIT, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(out.size(), img.size());
        for (size_t i = 0; i < img.size(); ++i)
            EXPECT_EQ(out[i], linear8(code_of(img[i] / 255.0))) << i;
    }
    // Float and 16-bit: within one code step of the sample.
    for (int format : {PIXARLOGDATAFMT_16BIT, PIXARLOGDATAFMT_FLOAT}) {
        const Layout l{17, 5, 2, 3, format};
        std::vector<uint16_t> codes;
        const std::vector<uint8_t> img = samples(l, &codes);
        bool ok = false;
        const std::vector<uint8_t> out = read_image(write_image(l, img), format, &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(out.size(), img.size());
        // Each sample comes back as the value of its code, one code step from the sample.
        const double L = std::exp(-5.0) / 250.0 * std::exp(1.0);
        // Checks each sample from both sides: the decoded value and the value the encoder worked
        // from must both lie between the codes next to c.
        for (size_t i = 0; i < codes.size(); ++i) {
            const int c = codes[i];
            double in, back;
            if (format == PIXARLOGDATAFMT_FLOAT) {
                // in is the value after the encoder's own reduction: negatives become 0, values
                // below 2 are cut to whole linear steps and large ones stop at the top of the
                // scale. The raw 29.0 would lie far outside its code's neighbours.
                float a, b;
                memcpy(&a, &img[4 * i], 4);
                memcpy(&b, &out[4 * i], 4);
                in = a < 0 ? 0
                           : (a < 2 ? std::floor(a * 13650.0f) * L
                                    : std::min<double>(a, value_of(2047)));
                back = b;
                EXPECT_FLOAT_EQ(b, static_cast<float>(value_of(c))) << i;
            } else {
                uint16_t a, b;
                memcpy(&a, &img[2 * i], 2);
                memcpy(&b, &out[2 * i], 2);
                in = (a >> 2) / 16383.0, back = b / 65535.0;
                EXPECT_EQ(b, linear16(c)) << i;
            }
            // The margin of 0.00001 covers rounding to 16 bits, at most half of 1/65535 or about
            // 0.0000076. The ternaries keep the neighbours within codes 0 to 2047.
            EXPECT_GE(back, value_of(c > 0 ? c - 1 : 0) - 1e-5) << i;
            EXPECT_LE(back, value_of(c < 2047 ? c + 1 : 2047) + 1e-5) << i;
            // No margin is needed on this side, as in has not gone through the 16-bit rounding.
            EXPECT_GE(in, value_of(c > 0 ? c - 1 : 0)) << i;
            EXPECT_LE(in, value_of(c < 2047 ? c + 1 : 2047)) << i;
        }
    }
    // Anchors: 1.0 -> 1250 -> 1.0; 30.0 -> 2047; -1 and NaN -> 0.
    const Layout l{5, 1, 1, 1, PIXARLOGDATAFMT_FLOAT};
    const float in[5] = {1.0f, 30.0f, -1.0f, NAN, 24.0f};
    std::vector<uint8_t> img(sizeof in);
    memcpy(img.data(), in, sizeof in);
    const std::vector<uint8_t> file = write_image(l, img);
    bool ok = false;
    // Reading as 11-bit codes shows what the encoder chose, without turning the codes back into
    // values.
    std::vector<uint8_t> out = read_image(file, PIXARLOGDATAFMT_11BITLOG, &ok);
    ASSERT_TRUE(ok);
    uint16_t codes[5];
    memcpy(codes, out.data(), sizeof codes);
    EXPECT_EQ(codes[0], 1250);
    EXPECT_EQ(codes[1], 2047);
    EXPECT_EQ(codes[2], 0);
    EXPECT_EQ(codes[3], 0);
    // 24.0 is still below 24.2, so it is coded by the logarithm and not by the clamp to 2047.
    EXPECT_EQ(codes[4], code_of_float(24.0f));
    out = read_image(file, PIXARLOGDATAFMT_FLOAT, &ok);
    // Only the first sample, 1.0, is taken from the second read.
    float back;
    memcpy(&back, out.data(), 4);
    // An exact comparison works because code 1250 has the exponent 0, and e^0 is 1.
    EXPECT_EQ(back, 1.0f);
}

// The codec has to take its row length from the tile, 16, and not from the image, 40: the 256
// samples of a tile are not a whole number of 40-sample rows.
TEST(PixarLogTest, TiledImageWiderThanItsTiles) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PIXARLOG);
    std::vector<uint8_t> tile(256);
    // 5 is odd, so the 256 samples take each byte value once.
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<uint8_t>(i * 5);
    // 40 by 20 pixels in tiles of 16 by 16 needs 3 across and 2 down. The edge tiles are written
    // in full as well.
    for (uint32_t t = 0; t < 6; ++t) ASSERT_EQ(TIFFWriteEncodedTile(tif, t, tile.data(), 256), 256);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    for (uint32_t t = 0; t < 6; ++t) {
        std::vector<uint8_t> out(256);
        // A size of -1 asks for the whole tile.
        ASSERT_EQ(TIFFReadEncodedTile(tif, t, out.data(), -1), 256);
        for (size_t i = 0; i < 256; ++i) ASSERT_EQ(out[i], linear8(code_of(tile[i] / 255.0))) << i;
    }
    TIFFClose(tif);
}

TEST(PixarLogTest, Refusals) {
    MessageLog log;
    const Layout l{8, 4, 2, 3, PIXARLOGDATAFMT_8BIT};
    std::vector<uint16_t> codes;
    // A valid file shared by the read cases. What each of them refuses comes from settings changed
    // on the open handle, not from the file.
    const std::vector<uint8_t> file = write_image(l, samples(l, &codes));
    struct Case {
        const char* what;
        // Sets up the handle, makes the request and returns true if it was refused.
        std::function<bool(TIFF*)> fails;
        const char* text;
    };
    // Larger than any request below, the biggest being a float strip of 8 * 3 * 2 samples or 192
    // bytes.
    std::vector<uint8_t> buf(4096);
    const Case reads[] = {
        {"16-bit signed, no data format",
         [&](TIFF* tif) {
             // Overrides the directory's values in memory. As no data format is set, the codec
             // must derive one from depth and sample format, and signed 16-bit has no match.
             TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
             TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
             return TIFFReadEncodedStrip(tif, 0, buf.data(), -1) < 0;
         },
         "PixarLog compression can't handle bits depth/data format combination (depth: 16)"},
        {"ABGR of three samples",
         [&](TIFF* tif) {
             TIFFSetField(tif, TIFF_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BITABGR);
             return TIFFReadEncodedStrip(tif, 0, buf.data(), -1) < 0;
         },
         "8-bit ABGR output needs 4 samples per pixel"},
        {"partial float sample",
         [&](TIFF* tif) {
             TIFFSetField(tif, TIFF_PIXARLOGDATAFMT, PIXARLOGDATAFMT_FLOAT);
             // 6 bytes are one and a half floats.
             return TIFFReadEncodedStrip(tif, 0, buf.data(), 6) < 0;
         },
         "A request of 6 bytes is not a whole number of 4-byte samples"},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.what);
        // Empties the log so that a message from an earlier case can't satisfy this one.
        log.clear();
        MemFile f(file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        EXPECT_TRUE(c.fails(tif));
        EXPECT_TRUE(log.has_error(c.text)) << log.dump();
        TIFFClose(tif);
    }
    const Case writes[] = {
        {"11-bit codes",
         [&](TIFF* tif) {
             TIFFSetField(tif, TIFF_PIXARLOGDATAFMT, PIXARLOGDATAFMT_11BITLOG);
             // 8 pixels of 3 samples over 2 rows at 2 bytes each, a full strip of 96 bytes, so the
             // size can't be the reason for the refusal.
             return TIFFWriteEncodedStrip(tif, 0, buf.data(), 8 * 3 * 2 * 2) <= 0;
         },
         "16 bit input not supported in PixarLog"},
        {"partial row",
         [&](TIFF* tif) {
             TIFFSetField(tif, TIFF_PIXARLOGDATAFMT, PIXARLOGDATAFMT_8BIT);
             // A row holds 8 * 3 = 24 samples, so 30 is a row and a quarter.
             return TIFFWriteEncodedStrip(tif, 0, buf.data(), 30) <= 0;
         },
         "A request of 30 samples is not a whole number of rows of 24"},
    };
    for (const Case& c : writes) {
        SCOPED_TRACE(c.what);
        log.clear();
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        // Must run before the case, whose first step sets a tag that belongs to the codec.
        set_image(tif, l);
        EXPECT_TRUE(c.fails(tif));
        EXPECT_TRUE(log.has_error(c.text)) << log.dump();
        TIFFClose(tif);
    }
}

// A read-write handle that inflated ends its stream as an inflating one (the leak checker of
// the sanitizer build sees a stream ended as the other kind).
TEST(PixarLogTest, ReadWriteHandleLeaksNothing) {
    // All four rows are in one strip, so the single read below returns the whole image of 32
    // bytes.
    const Layout l{8, 4, 4, 1, PIXARLOGDATAFMT_8BIT};
    std::vector<uint16_t> codes;
    MemFile f(write_image(l, samples(l, &codes)));
    // r+ gives a handle that could also write, so the mode alone doesn't tell which kind of stream
    // was started.
    TIFF* tif = tiff_test::open_mem(&f, "r+");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> buf(32);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 32);
    int quality = 0;
    // Sets the deflate quality after the handle has inflated, so the value has to be kept while
    // the open stream is still an inflating one.
    EXPECT_EQ(TIFFSetField(tif, TIFF_PIXARLOGQUALITY, 9), 1);
    EXPECT_EQ(TIFFGetField(tif, TIFF_PIXARLOGQUALITY, &quality), 1);
    EXPECT_EQ(quality, 9);
    TIFFClose(tif);
}

}  // namespace
