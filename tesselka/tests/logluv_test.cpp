// LogLuv values against their formulas in double and every chromaticity cell, and the LogLuv
// codec: run vectors both ways, files of either byte order from a test-side byte-plane writer,
// round trips in every user format, refusals, and files read through the RGBA reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// The chromaticity of X = Y = Z: u' = 4/19 and v' = 9/19. On the 32-bit word's 1/410 grid this is
// 410 * 0.2105 = 86.3 and 410 * 0.4737 = 194.2, hence the bytes 86 and 194 expected below.
constexpr double kUNeu = 0.210526316, kVNeu = 0.473684211;

TEST(LogLuvValuesTest, Vectors) {
    EXPECT_EQ(LogL16toY(0), 0.0);
    EXPECT_EQ(LogL16toY(0x8000), 0.0);
    // 256 * (log2(1) + 64) = 16384. A value too large for the scale saturates at 0x7fff instead of
    // running into the sign bit, and NaN becomes 0.
    EXPECT_EQ(LogL16fromY(1.0, 0), 16384);
    // The mask compares only the low 16 bits, so the check holds whether or not the returned int
    // is sign-extended. Bit 0x8000 is the sign and the other 15 bits code the magnitude.
    EXPECT_EQ(LogL16fromY(-1.0, 0) & 0xffff, 0x8000 | 16384);
    EXPECT_EQ(LogL16fromY(1e30, 0), 0x7fff);
    EXPECT_EQ(LogL16fromY(NAN, 0), 0);
    // The 10-bit scale has 64 steps per doubling and starts at 2^-12, so Y = 1 gives 64 * 12 =
    // 768.
    EXPECT_EQ(LogL10fromY(1.0, 0), 768);
    // The formula alone gives about 1022.5 here, which would truncate to 1022. The expected 1023
    // shows that the upper bound itself already saturates.
    EXPECT_EQ(LogL10fromY(15.742, 0), 1023);
    EXPECT_EQ(LogL10fromY(1e9, 0), 1023);
    EXPECT_EQ(LogL10fromY(NAN, 0), 0);
    double u, v;
    // Valid cell codes run from 0 to 16288. One past either end must be refused with -1.
    EXPECT_EQ(uv_decode(&u, &v, 16289), -1);
    EXPECT_EQ(uv_decode(&u, &v, -1), -1);
    ASSERT_EQ(uv_decode(&u, &v, 0), 0);
    // Decoding answers the centre of a cell, half a pitch (0.0035 / 2 = 0.00175) in from its lower
    // corner in both u and v.
    EXPECT_NEAR(u, 0.247663 + 0.00175, 1e-6);
    EXPECT_NEAR(v, 0.01694 + 0.00175, 1e-6);
    // The neutral cell's number is taken from the encoder, not written out, so the fallback checks
    // below compare against the same cell that the white point falls in.
    const int neutral = uv_encode(kUNeu, kVNeu, 0);
    ASSERT_EQ(uv_decode(&u, &v, neutral), 0);
    EXPECT_LE(std::fabs(u - kUNeu), 0.00175);
    EXPECT_LE(std::fabs(v - kVNeu), 0.00175);
    EXPECT_EQ(uv_encode(NAN, 0.3, 0), neutral);
    // Black, and a pixel with no chromaticity, take the neutral cell.
    float black[3] = {0, 0, 0}, nan_xz[3] = {NAN, 1, NAN};
    EXPECT_EQ(LogLuv24fromXYZ(black, 0), static_cast<uint32_t>(neutral));
    EXPECT_EQ(LogLuv32fromXYZ(black, 0), (86u << 8) | 194u);
    // Y is valid here and only the chromaticity is lost, so the luminance code must survive: 768
    // above the 14-bit cell number, and 16384 above the two 8-bit fields in the 32-bit word.
    EXPECT_EQ(LogLuv24fromXYZ(nan_xz, 0), (768u << 14) | static_cast<uint32_t>(neutral));
    EXPECT_EQ(LogLuv32fromXYZ(nan_xz, 0), (16384u << 16) | (86u << 8) | 194u);
    float white[3] = {1, 1, 1};
    uint8_t rgb[3];
    XYZtoRGB24(white, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    float nan3[3] = {NAN, NAN, NAN};
    XYZtoRGB24(nan3, rgb);
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0);
}

TEST(LogLuvValuesTest, AgainstTheFormulas) {
    // The values reach far beyond the 10-bit scale at both ends, so that the 16-bit code is tested
    // over its wide range while the inner check picks out those that also fit 10 bits.
    for (double Y : {1e-19, 3.7e-9, 0.001, 0.18, 0.5, 1.0, 2.5, 117.0, 6.1e12}) {
        SCOPED_TRACE(Y);
        // The cast truncates, so a code covers the interval from c to c + 1 in log space, and
        // decoding answers its middle. For Y = 0.5 the code is 256 * 63 = 16128, which decodes to
        // 2^(16128.5 / 256 - 64), about 0.5007.
        const int c16 = static_cast<int>(256 * (std::log2(Y) + 64));
        EXPECT_EQ(LogL16fromY(Y, 0), c16);
        EXPECT_NEAR(LogL16toY(c16), std::exp2((c16 + 0.5) / 256 - 64), 1e-12 * Y);
        EXPECT_EQ(LogL16toY(c16 | 0x8000), -LogL16toY(c16));
        // Outside these limits the 10-bit code clamps and the plain formula no longer applies. Of
        // the listed values, 0.001 to 2.5 pass.
        if (Y > 0.00024283 && Y < 15.742) {
            const int c10 = static_cast<int>(64 * (std::log2(Y) + 12));
            EXPECT_EQ(LogL10fromY(Y, 0), c10);
            EXPECT_NEAR(LogL10toY(c10), std::exp2((c10 + 0.5) / 64 - 12), 1e-12);
        }
    }
    // 32-bit words: XYZ from L, u, v by the CIE 1976 relations.
    for (uint32_t p : {0x40005a86u, 0x3a10c020u, 0x4c7f1010u}) {
        // The word holds the L code in its upper half, then u and v in a byte each. 0x40005a86
        // gives L code 16384, u = 90.5 / 410 = 0.2207 and v = 134.5 / 410 = 0.3280, from which x =
        // 0.246, y = 0.162 and X is about 1.516.
        SCOPED_TRACE(p);
        float xyz[3];
        LogLuv32toXYZ(p, xyz);
        const double L = LogL16toY(static_cast<int>(p >> 16));
        const double u = (((p >> 8) & 0xff) + 0.5) / 410, v = ((p & 0xff) + 0.5) / 410;
        const double x = 9 * u / (6 * u - 16 * v + 12), y = 4 * v / (6 * u - 16 * v + 12);
        EXPECT_NEAR(xyz[0], x / y * L, 1e-6 * x / y * L);
        EXPECT_NEAR(xyz[1], L, 1e-6 * L);
        // The fabs keeps the tolerance from going negative where x + y exceeds 1, as EXPECT_NEAR
        // needs a bound of zero or more.
        EXPECT_NEAR(xyz[2], (1 - x - y) / y * L, 1e-6 * std::fabs(1 - x - y) / y * L);
        // Decoding lands in the middle of each quantization interval, so small float errors cannot
        // push the value into a neighbouring code and the same word must come back.
        EXPECT_EQ(LogLuv32fromXYZ(xyz, 0), p);
    }
    // A colour through the 24-bit form keeps luminance within one 10-bit step.
    float xyz[3] = {0.3f, 0.25f, 0.6f}, back[3];
    LogLuv24toXYZ(LogLuv24fromXYZ(xyz, 0), back);
    // One 10-bit step is a factor of 2^(1/64), about 1.0109, hence the 1.1 % bound. The X/Y ratio
    // depends on the chromaticity cell and gets a wider one.
    EXPECT_NEAR(back[1], 0.25, 0.25 * 0.011);
    EXPECT_NEAR(back[0] / back[1], 0.3 / 0.25, 0.05);
}

TEST(LogLuvValuesTest, EveryCellRoundTrips) {
    double u, v;
    // Decoding and encoding must be exact inverses on cell centres. ASSERT stops at the first bad
    // cell, so a broken table does not print thousands of failures.
    for (int c = 0; c < 16289; ++c) {
        ASSERT_EQ(uv_decode(&u, &v, c), 0) << c;
        ASSERT_EQ(uv_encode(u, v, 0), c) << c;
    }
    // The given rows: first cell of each at ustart, rows 0.0035 apart.
    const struct {
        int row;
        double ustart;
        // nus is the number of cells in the row and ncum the number in all rows before it, so ncum
        // is also the code of the row's first cell. Row 1 starts at 0 + 4 = 4, row 2 at 4 + 6 =
        // 10, and the last row ends at 16268 + 21 = 16289, the total.
        int nus, ncum;
    } rows[] = {{0, 0.247663, 4, 0},
                {1, 0.243779, 6, 4},
                {2, 0.241684, 7, 10},
                {161, 0.016994, 31, 16237},
                {162, 0.023659, 21, 16268}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        ASSERT_EQ(uv_decode(&u, &v, r.ncum), 0);
        EXPECT_NEAR(u, r.ustart + 0.00175, 1e-6);
        EXPECT_NEAR(v, 0.01694 + (r.row + 0.5) * 0.0035, 1e-6);
        // The last cell's centre is nus - 0.5 pitches from the row start. For row 0 that is
        // 0.247663 + 3.5 * 0.0035 = 0.259913.
        ASSERT_EQ(uv_decode(&u, &v, r.ncum + r.nus - 1), 0);
        EXPECT_NEAR(u, r.ustart + (r.nus - 0.5) * 0.0035, 1e-6);
        // Just past the row's last cell lies out of the row.
        EXPECT_NE(uv_encode(r.ustart + r.nus * 0.0035 + 0.0001, v, 0), r.ncum + r.nus);
    }
}

// Out-of-gamut colours land on a border cell; the table is built once even when many threads
// first need it together.
TEST(LogLuvValuesTest, OutOfGamutFromManyThreads) {
    const double points[][2] = {{0.9, 0.9}, {0.0, 0.0}, {0.6, 0.1}, {0.05, 0.6}, {0.3, -1}};
    int first[5];
    std::vector<std::thread> threads;
    // One slot per thread and point. Each thread writes only its own five ints, so no lock is
    // needed, and the results are read only after every join.
    std::vector<int> got(8 * 5);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) got[t * 5 + i] = uv_encode(points[i][0], points[i][1], 0);
        });
    for (auto& th : threads) th.join();
    for (int i = 0; i < 5; ++i) {
        first[i] = got[i];
        // The result must be a real cell number, not an error value, and the same for all threads.
        // A thread that saw a half-built table could differ.
        EXPECT_GE(first[i], 0);
        EXPECT_LT(first[i], 16289);
        for (int t = 1; t < 8; ++t) EXPECT_EQ(got[t * 5 + i], first[i]);
    }
}

struct Image {
    uint16_t compression, photometric;
    // rows is the number of rows per strip. It need not divide length, in which case the last
    // strip is shorter.
    uint32_t width, length, rows;
    int format;  // LOGLUV_DATAFMT_*
};

// Size of one pixel in the caller's buffer, not in the file. Luminance images have one value per
// pixel and colour images three, except in the raw format, where a pixel is one packed 32-bit
// word.
size_t pixel_bytes(const Image& im) {
    const bool logl = im.photometric == PHOTOMETRIC_LOGL;
    switch (im.format) {
        case LOGLUV_DATAFMT_FLOAT:
            return logl ? 4 : 12;
        case LOGLUV_DATAFMT_16BIT:
            return logl ? 2 : 6;
        case LOGLUV_DATAFMT_RAW:
            return 4;
        default:
            return logl ? 1 : 3;
    }
}

// The order matters. The compression comes before the two VANTRELLOG tags because these belong to
// the codec, and the data format comes after the sample count because it may rewrite it: raw
// LogLuv turns the 3 set here into 1 sample of 32 bits. The caller closes the handle and must keep
// f alive until then.
TIFF* start(MemFile* f, const Image& im, int method = 0) {
    TIFF* tif = tiff_test::open_mem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, im.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, im.length);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, im.rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, im.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, im.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, im.photometric == PHOTOMETRIC_LOGL ? 1 : 3);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, im.format);
    TIFFSetField(tif, TIFFTAG_VANTRELLOGENCODE, method);
    return tif;
}

// Writes px strip by strip through the encoder and returns the finished file. px must hold length
// full rows in the layout given by im.format.
std::vector<uint8_t> write(const Image& im, const std::vector<uint8_t>& px) {
    MemFile f;
    TIFF* tif = start(&f, im);
    const size_t row = im.width * pixel_bytes(im);
    for (uint32_t r0 = 0, s = 0; r0 < im.length; r0 += im.rows, ++s) {
        // The last strip takes only the rows left: 5 rows with 2 per strip make strips of 2, 2 and
        // 1.
        const uint32_t n = std::min(im.rows, im.length - r0);
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, s, const_cast<uint8_t*>(px.data() + r0 * row),
                                        static_cast<tmsize_t>(n * row)),
                  static_cast<tmsize_t>(n * row));
    }
    // The close writes out the directory, so f.data is a complete file only after it.
    TIFFClose(tif);
    return f.data;
}

// The format chooses the layout of the decoded pixels and may differ from the one used for
// writing. Callers take an empty result as a failed decode.
std::vector<uint8_t> read(std::vector<uint8_t> file, int format) {
    return tiff_test::read_pieces(std::move(file), TIFFTAG_VANTRELLOGDATAFMT, format);
}

// Returns the coded bytes of the first strip without decoding them, so that the encoder's exact
// output can be compared.
std::vector<uint8_t> raw_strip(const std::vector<uint8_t>& file) {
    MemFile f(file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// Copies the values in the host's byte order, as the library expects in user buffers. T must be
// trivially copyable.
template <typename T>
std::vector<uint8_t> bytes_of(const std::vector<T>& v) {
    std::vector<uint8_t> b(v.size() * sizeof(T));
    memcpy(b.data(), v.data(), b.size());
    return b;
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& b) {
    // Bytes at the end that do not fill a whole T are dropped, so callers also compare the element
    // count or the whole vector.
    std::vector<T> v(b.size() / sizeof(T));
    memcpy(v.data(), b.data(), v.size() * sizeof(T));
    return v;
}

TEST(LogLuvCodecTest, RunVectorsBothWays) {
    struct Case {
        const char* what;
        std::vector<uint8_t> plane;  // the high plane; the low plane is 300 times 7
        std::vector<uint8_t> coded;
    };
    std::vector<uint8_t> two_five = {1, 1, 2, 2, 2, 2, 2}, three_five = {1, 1, 1, 2, 2, 2, 2, 2};
    std::vector<uint8_t> mixed = {9, 8, 7, 5, 5, 5, 5, 6};
    // A count byte of 128 or more means a run of count - 126 equal bytes, followed by the value; a
    // smaller one means that many literal bytes. Two equal bytes give 128, five give 131. The
    // longest run is 255 - 126 = 129, so 300 splits into 129 + 129 + 42 and the last count is 42 +
    // 126 = 168.
    const Case cases[] = {
        {"two then five", two_five, {128, 1, 131, 2}},
        {"three then five", three_five, {129, 1, 131, 2}},
        {"literals then a run", mixed, {3, 9, 8, 7, 128 + 2, 5, 1, 6}},
        {"300 equal", std::vector<uint8_t>(300, 4), {255, 4, 255, 4, 168, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Image im{
            COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGL, static_cast<uint32_t>(c.plane.size()), 1, 1,
            LOGLUV_DATAFMT_16BIT};
        std::vector<int16_t> px;
        // The case byte goes in the upper half of the sample and 7 in the lower. The codec stores
        // all upper bytes of a row first and then all lower bytes, so the two planes can be
        // predicted separately: 9 becomes 0x0907.
        for (uint8_t b : c.plane) px.push_back(static_cast<int16_t>(b << 8 | 7));
        const std::vector<uint8_t> file = write(im, bytes_of(px));
        std::vector<uint8_t> want = c.coded;
        for (size_t left = px.size(); left > 0;) {  // the low plane: runs of 7
            const size_t n = std::min<size_t>(left, 129);
            if (n >= 2)  // a run, or a short run of 2 or 3
                want.insert(want.end(), {static_cast<uint8_t>(126 + n), 7});
            else
                want.insert(want.end(), {1, 7});
            left -= n;
        }
        // The coded bytes are checked before the round trip, since an encoder and decoder sharing
        // the same mistake would still give back the pixels.
        EXPECT_EQ(raw_strip(file), want);
        EXPECT_EQ(values_of<int16_t>(read(file, LOGLUV_DATAFMT_16BIT)), px);
    }
}

// A strip of LogLuv32 words as four literal byte planes, written by the test.
std::vector<uint8_t> planes_strip(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> out;
    // The most significant plane comes first. The counter is signed because the loop ends when it
    // drops to -8.
    for (int shift = 24; shift >= 0; shift -= 8) {
        for (size_t i = 0; i < words.size(); i += 127) {
            // A literal count must stay below 128, where runs begin. 150 words give blocks of 127
            // and 23 in each plane, so the strip has 4 * (150 + 2) = 608 bytes.
            const size_t n = std::min<size_t>(127, words.size() - i);
            out.push_back(static_cast<uint8_t>(n));
            for (size_t k = 0; k < n; ++k)
                out.push_back(static_cast<uint8_t>(words[i + k] >> shift));
        }
    }
    return out;
}

// Stores the strip bytes as they are, bypassing the encoder, so that deliberately short data can
// be put in an otherwise regular file.
std::vector<uint8_t> raw_file(const Image& im, const std::vector<uint8_t>& strip) {
    MemFile f;
    TIFF* tif = start(&f, im);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(strip.data()),
                      static_cast<tmsize_t>(strip.size()));
    TIFFClose(tif);
    return f.data;
}

// A LogLuv32 word by the format's formulas, without dithering: 256 (log2 Y + 64) in the upper
// half, 410 u' and 410 v' in the two bytes below.
uint32_t luv32_of(double X, double Y, double Z) {
    // s is the common denominator of u' = 4X / s and v' = 9Y / s. For X = Y = Z = 1, s is 19 and
    // the word is 16384, 86, 194, or 0x400056c2. Y must be above 0, or the logarithm has no value
    // that fits the cast. The caps keep u and v inside their bytes.
    const double s = X + 15 * Y + 3 * Z;
    const auto Le = static_cast<uint32_t>(256 * (std::log2(Y) + 64));
    const auto ue = static_cast<uint32_t>(std::min(255.0, 410 * 4 * X / s));
    const auto ve = static_cast<uint32_t>(std::min(255.0, 410 * 9 * Y / s));
    return Le << 16 | ue << 8 | ve;
}

// A one-strip LogLuv32 file in either byte order, its directory written by the test.
std::vector<uint8_t> built_file(uint32_t width, const std::vector<uint8_t>& strip,
                                bool big_endian) {
    tiff_test::TiffBuilder b(false, big_endian);
    // The strip goes in first because the directory entries need its offset.
    const uint64_t at = b.add_blob(strip);
    std::vector<tiff_test::Entry> e =
        tiff_test::TiffBuilder::image_entries(b, width, 1, 16, 3, 1, {at}, {strip.size()});
    const tiff_test::Entry entries[] = {b.shorts(TIFFTAG_COMPRESSION, {COMPRESSION_VANTRELLOG}),
                                        b.shorts(TIFFTAG_PHOTOMETRIC, {PHOTOMETRIC_LOGLUV}),
                                        b.shorts(TIFFTAG_SAMPLEFORMAT, {2, 2, 2})};
    // The general entries are replaced by tag with the codec's own. Sample format 2 is signed
    // integer, once for each of the three samples.
    for (const tiff_test::Entry& x : entries) tiff_test::set_entry(e, x.tag, &x);
    b.add_ifd(e);
    return b.build();
}

TEST(LogLuvCodecTest, TestWrittenPlanesDecodeToTheFormulas) {
    std::vector<double> in;
    std::vector<uint32_t> words;
    for (uint32_t i = 0; i < 150; ++i) {
        // Y climbs by 7 % per pixel from 0.001 to about 24, while the X and Z ratios cycle with
        // different periods, so that luminance and chromaticity vary independently.
        const double Y = 0.001 * std::pow(1.07, i);
        in.insert(in.end(), {Y * (0.5 + 0.01 * (i % 50)), Y, Y * (0.3 + 0.02 * (i % 40))});
        words.push_back(luv32_of(in[3 * i], Y, in[3 * i + 2]));
    }
    const std::vector<uint8_t> strip = planes_strip(words);
    // The planes are bytes: a big-endian file holds the same strip as its little-endian twin.
    const std::vector<uint8_t> le = built_file(150, strip, false);
    const std::vector<uint8_t> be = built_file(150, strip, true);
    // These two formats are checked for size and for equality between the byte orders only; the
    // values are checked against the formulas in the float pass below.
    for (int format : {LOGLUV_DATAFMT_16BIT, LOGLUV_DATAFMT_8BIT}) {
        const std::vector<uint8_t> out = read(le, format);
        EXPECT_EQ(out.size(), 150 * (format == LOGLUV_DATAFMT_8BIT ? 3u : 6u));
        EXPECT_EQ(read(be, format), out) << format;
    }
    for (const std::vector<uint8_t>* file : {&le, &be}) {
        SCOPED_TRACE(file == &be ? "big-endian" : "little-endian");
        const std::vector<float> xyz = values_of<float>(read(*file, LOGLUV_DATAFMT_FLOAT));
        ASSERT_EQ(xyz.size(), 3 * words.size());
        for (size_t i = 0; i < words.size(); ++i) {
            const uint32_t p = words[i];
            // The expected values come from the quantized word, so they can be tight. The last
            // check compares Y with the original input and has to allow a whole luminance step.
            const double L = std::exp2(((p >> 16) + 0.5) / 256 - 64);
            const double u = (((p >> 8) & 0xff) + 0.5) / 410, v = ((p & 0xff) + 0.5) / 410;
            const double x = 9 * u / (6 * u - 16 * v + 12), y = 4 * v / (6 * u - 16 * v + 12);
            EXPECT_NEAR(xyz[3 * i], x / y * L, 1e-6 * x / y * L) << i;
            EXPECT_NEAR(xyz[3 * i + 1], L, 1e-6 * L) << i;
            EXPECT_NEAR(xyz[3 * i + 2], (1 - x - y) / y * L, 1e-6 * std::fabs(1 - x - y) / y * L)
                << i;
            EXPECT_NEAR(xyz[3 * i + 1], in[3 * i + 1], 0.0028 * in[3 * i + 1]) << i;
        }
        EXPECT_EQ(values_of<uint32_t>(read(*file, LOGLUV_DATAFMT_RAW)), words);
    }
}

TEST(LogLuvCodecTest, RoundTrips) {
    const uint32_t w = 23, h = 5;
    for (uint16_t compression : {COMPRESSION_VANTRELLOG, COMPRESSION_VANTRELLOG24})
        for (uint16_t photometric : {PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGLUV}) {
            if (compression == COMPRESSION_VANTRELLOG24 && photometric == PHOTOMETRIC_LOGL)
                continue;
            const bool logl = photometric == PHOTOMETRIC_LOGL;
            const bool is24 = compression == COMPRESSION_VANTRELLOG24;
            SCOPED_TRACE(testing::Message() << compression << " " << photometric);
            // Float: every value back within one luminance step.
            std::vector<float> in;
            for (uint32_t i = 0; i < w * h; ++i) {
                // Y runs from 0.01 to 11.11, which stays inside the 10-bit scale, so that the
                // 24-bit codec can take the same input.
                const float Y = 0.01f + 0.37f * static_cast<float>(i % 31);
                if (logl) {
                    // One negative value checks that the sign survives. Only the luminance-only
                    // form is given one.
                    in.push_back(i == 7 ? -Y : Y);
                } else {
                    in.insert(in.end(),
                              {Y * 0.9f, Y, Y * (0.5f + 0.02f * static_cast<float>(i % 20))});
                }
            }
            const Image fim{compression, photometric, w, h, 2, LOGLUV_DATAFMT_FLOAT};
            const std::vector<float> back =
                values_of<float>(read(write(fim, bytes_of(in)), LOGLUV_DATAFMT_FLOAT));
            ASSERT_EQ(back.size(), in.size());
            // One step is a factor of 2^(1/64) for the 24-bit form and 2^(1/256) for 16-bit L. In
            // colour pixels only Y (i % 3 == 1) is held to it; X and Z also carry the chromaticity
            // rounding and get 5 %.
            const double step = is24 ? 0.011 : 0.0028;
            for (size_t i = 0; i < in.size(); ++i)
                EXPECT_NEAR(back[i], in[i],
                            std::fabs(in[i]) * (logl || i % 3 == 1 ? step : 0.05) + 1e-6)
                    << i;
            // 16-bit and raw: the values themselves.
            if (logl || !is24) {
                // Exact equality needs codes that the file can hold in full. The 24-bit form has
                // just 10 bits of L and is tested with tolerances further down.
                std::vector<int16_t> v16;
                for (uint32_t i = 0; i < w * h * (logl ? 1 : 3); ++i)
                    v16.push_back(static_cast<int16_t>(
                        logl ? 9000 + i * 97 : (i % 3 ? 5000 + i * 40 : 12000 + i * 9)));
                if (!logl)  // u and v on the 32-bit word's 8-bit grid
                    for (size_t i = 0; i < v16.size(); ++i)
                        if (i % 3)
                            v16[i] = static_cast<int16_t>(((v16[i] * 410) >> 15) * 32768.0 / 410 +
                                                          0.5 * 32768 / 410);
                const Image im{compression, photometric, w, h, 2, LOGLUV_DATAFMT_16BIT};
                EXPECT_EQ(values_of<int16_t>(read(write(im, bytes_of(v16)), LOGLUV_DATAFMT_16BIT)),
                          v16);
            }
            if (!logl) {
                std::vector<uint32_t> raw;
                // The 24-bit words keep L at 300 to 414, within 10 bits, and the modulus keeps the
                // low 14 bits a valid cell number. The 32-bit words grow by 1 in L, 3 in u and 5
                // in v, with carries between the fields.
                for (uint32_t i = 0; i < w * h; ++i)
                    raw.push_back(is24 ? ((300 + i) << 14) | (i * 151 % 16289)
                                       : 0x3f000000u + i * 0x10305u);
                const Image im{compression, photometric, w, h, 2, LOGLUV_DATAFMT_RAW};
                EXPECT_EQ(values_of<uint32_t>(read(write(im, bytes_of(raw)), LOGLUV_DATAFMT_RAW)),
                          raw);
            }
        }
    // Luv48 through LogLuv24 keeps L within 4 LogL16 codes.
    std::vector<int16_t> luv;
    // L starts just above 13312, the LogL16 code of 2^-12 where the 10-bit scale begins, and ends
    // at 17183, below its top near 17408. One 10-bit step is 256 / 64 = 4 LogL16 codes, and the u
    // and v bounds are one cell pitch scaled by 32768.
    for (int i = 0; i < 40; ++i)
        luv.insert(luv.end(),
                   {static_cast<int16_t>(13400 + i * 97), static_cast<int16_t>(6900 + i * 20),
                    static_cast<int16_t>(15000 + i * 10)});
    const Image im{COMPRESSION_VANTRELLOG24, PHOTOMETRIC_LOGLUV, 40, 1, 1, LOGLUV_DATAFMT_16BIT};
    const std::vector<int16_t> back =
        values_of<int16_t>(read(write(im, bytes_of(luv)), LOGLUV_DATAFMT_16BIT));
    ASSERT_EQ(back.size(), luv.size());
    for (size_t i = 0; i < luv.size(); i += 3) {
        EXPECT_NEAR(back[i], luv[i], 4) << i;
        EXPECT_NEAR(back[i + 1], luv[i + 1], 0.0035 * 32768) << i;
        EXPECT_NEAR(back[i + 2], luv[i + 2], 0.0035 * 32768) << i;
    }
    // Below the 10-bit scale L gives 0.
    std::vector<int16_t> dark = {13000, 6900, 15500};
    // Code 13000 means about 2^-13.2, under the 2^-12 start of the 10-bit scale.
    const Image d16{COMPRESSION_VANTRELLOG24, PHOTOMETRIC_LOGLUV, 1, 1, 1, LOGLUV_DATAFMT_16BIT};
    const std::vector<uint32_t> word =
        values_of<uint32_t>(read(write(d16, bytes_of(dark)), LOGLUV_DATAFMT_RAW));
    ASSERT_EQ(word.size(), 1u);
    EXPECT_EQ(word[0] >> 14, 0u);
}

TEST(LogLuvCodecTest, TiledImage) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20);
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_VANTRELLOG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGL);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_16BIT);
    // A 16 x 16 tile has 256 samples, or 512 bytes. The 40 x 20 image needs 3 tiles across and 2
    // down, and those at the edges are still coded at full size.
    std::vector<int16_t> tile(256);
    for (size_t i = 0; i < tile.size(); ++i) tile[i] = static_cast<int16_t>(10000 + i * (i % 9));
    for (uint32_t t = 0; t < 6; ++t) ASSERT_EQ(TIFFWriteEncodedTile(tif, t, tile.data(), 512), 512);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    // The data format is a setting of the open handle and is not stored in the file, so it has to
    // be set again after reopening.
    TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_16BIT);
    for (uint32_t t = 0; t < 6; ++t) {
        std::vector<int16_t> out(256);
        ASSERT_EQ(TIFFReadEncodedTile(tif, t, out.data(), -1), 512);
        EXPECT_EQ(out, tile);
    }
    TIFFClose(tif);
}

TEST(LogLuvCodecTest, TagsAndRefusals) {
    MessageLog log;
    {
        MemFile f;
        const Image im{COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGLUV, 4, 2, 2, LOGLUV_DATAFMT_RAW};
        TIFF* tif = start(&f, im);
        // start() asked for 3 samples, but choosing the raw format afterwards makes the pixel a
        // single unsigned 32-bit sample.
        uint16_t spp = 0, bps = 0, sf = 0;
        TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &sf);
        EXPECT_EQ(spp, 1);
        EXPECT_EQ(bps, 32);
        EXPECT_EQ(sf, SAMPLEFORMAT_UINT);
        // The odd start value shows that the call really stored something.
        int fmt = -5;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_VANTRELLOGDATAFMT, &fmt), 1);
        EXPECT_EQ(fmt, LOGLUV_DATAFMT_RAW);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, 7), 0);
        EXPECT_TRUE(log.has_error("Unknown data format 7 for LogLuv compression"));
        TIFFClose(tif);
    }
    {
        // A refused encode method leaves the old one: the codes are not dithered.
        MemFile f;
        const Image im{COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGL, 64, 1, 1, LOGLUV_DATAFMT_FLOAT};
        TIFF* tif = start(&f, im, LOGLUV_ENCODE_NODITHER);
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_VANTRELLOGENCODE, 5), 0);
        EXPECT_TRUE(log.has_error("Unknown encoding 5 for LogLuv compression"));
        std::vector<float> Y;
        for (int i = 0; i < 64; ++i) Y.push_back(0.05f + 0.013f * static_cast<float>(i));
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, Y.data(), 256), 256);
        TIFFClose(tif);
        const std::vector<int16_t> codes = values_of<int16_t>(read(f.data, LOGLUV_DATAFMT_16BIT));
        ASSERT_EQ(codes.size(), Y.size());
        // Dithering would add noise to some of the codes, so matching the undithered conversion
        // for all 64 pixels shows that the refused method 5 did not take effect.
        for (size_t i = 0; i < Y.size(); ++i) EXPECT_EQ(codes[i], LogL16fromY(Y[i], 0)) << i;
    }
    // 8-bit can be read but not written.
    for (uint16_t photometric : {PHOTOMETRIC_LOGL, PHOTOMETRIC_LOGLUV}) {
        log.clear();
        MemFile f;
        const Image im{COMPRESSION_VANTRELLOG, photometric, 4, 2, 2, LOGLUV_DATAFMT_8BIT};
        TIFF* tif = start(&f, im);
        // Large enough for both cases: 8 pixels of 3 bytes for LogLuv, of which LogL uses 8.
        std::vector<uint8_t> buf(24);
        // Set-up answers 0 (the write gives -1) rather than leaving a row coder that refuses.
        EXPECT_EQ(
            TIFFWriteEncodedStrip(tif, 0, buf.data(), static_cast<tmsize_t>(8 * pixel_bytes(im))),
            -1);
        EXPECT_TRUE(
            log.has_error(photometric == PHOTOMETRIC_LOGL
                              ? "VantrelLog compression supported only for Y, L, or raw data"
                              : "VantrelLog compression supported only for XYZ, Luv, or raw data"))
            << log.dump();
        TIFFClose(tif);
    }
    // Short data: a run count that is the strip's last byte, and a cut 24-bit pixel.
    struct Short {
        Image im;
        std::vector<uint8_t> strip;
        const char* text;
    } shorts[] = {
        {{COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGL, 4, 1, 1, LOGLUV_DATAFMT_16BIT},
         {130, 1, 130},
         "Not enough data at row 0 (short 4 pixels)"},
        {{COMPRESSION_VANTRELLOG24, PHOTOMETRIC_LOGLUV, 3, 1, 1, LOGLUV_DATAFMT_RAW},
         {1, 2, 3, 4, 5},
         "Not enough data at row 0 (short 2 pixels)"},
    };
    // In the first strip 130, 1 fills the high plane with a run of 4, and the second 130 has no
    // value byte, so all 4 pixels lack their low byte. In the second, 5 bytes hold one whole
    // 3-byte pixel, which leaves 2 of 3 short.
    for (const Short& s : shorts) {
        log.clear();
        const std::vector<uint8_t> file = raw_file(s.im, s.strip);
        EXPECT_TRUE(read(file, s.im.format).empty());
        EXPECT_TRUE(log.has_error(s.text)) << log.dump();
    }
    // A request that is not a whole number of rows.
    log.clear();
    const Image im{COMPRESSION_VANTRELLOG, PHOTOMETRIC_LOGL, 4, 2, 2, LOGLUV_DATAFMT_16BIT};
    MemFile f(write(im, std::vector<uint8_t>(16, 1)));
    TIFF* tif = tiff_test::open_mem(&f, "r");
    TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_16BIT);
    std::vector<uint8_t> buf(16);
    // A row has 4 samples of 2 bytes, so a request must be a multiple of 8; 10 would end inside
    // the second row.
    EXPECT_LT(TIFFReadEncodedStrip(tif, 0, buf.data(), 10), 0);
    EXPECT_TRUE(log.has_error("A request of 10 bytes is not a whole number of rows")) << log.dump();
    // The file records 16-bit signed samples.
    uint16_t bps = 0, sf = 0;
    // Asking for float changes only what this handle hands out. The file is reopened so that the
    // fields come from the stored directory.
    TIFFSetField(tif, TIFFTAG_VANTRELLOGDATAFMT, LOGLUV_DATAFMT_FLOAT);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &sf);
    EXPECT_EQ(bps, 16);
    EXPECT_EQ(sf, SAMPLEFORMAT_INT);
    TIFFClose(tif);
}

TEST(LogLuvCodecTest, ReadThroughTheRgbaReader) {
    const uint32_t w = 9, h = 3;
    std::vector<int16_t> l16;
    std::vector<uint32_t> luv;
    for (uint32_t i = 0; i < w * h; ++i) {
        // The highest codes, 16086 here and 16100 for colour, stay under 16384, the code of Y = 1,
        // so the pixels keep distinct grey levels instead of clipping to white.
        l16.push_back(static_cast<int16_t>(14500 + i * 61));
        luv.push_back(((14800u + i * 50) << 16) | ((70 + i) << 8) | (180 - i));
    }
    for (bool colour : {false, true}) {
        SCOPED_TRACE(colour);
        // The photometric values are wrapped in uint16_t because the choice is made at run time,
        // and an int result would be a narrowing error inside the braces.
        const Image im{COMPRESSION_VANTRELLOG,
                       colour ? uint16_t{PHOTOMETRIC_LOGLUV} : uint16_t{PHOTOMETRIC_LOGL},
                       w,
                       h,
                       h,
                       colour ? LOGLUV_DATAFMT_RAW : LOGLUV_DATAFMT_16BIT};
        MemFile f(colour ? write(im, bytes_of(luv)) : write(im, bytes_of(l16)));
        TIFF* tif = tiff_test::open_mem(&f, "r");
        std::vector<uint32_t> raster(w * h);
        // The top-left orientation puts the raster rows in the order they were written, so one
        // index serves both. The plain RGBA call would start at the bottom row.
        ASSERT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
        TIFFClose(tif);
        for (uint32_t i = 0; i < w * h; ++i) {
            uint8_t rgb[3];
            if (colour) {
                float xyz[3];
                LogLuv32toXYZ(luv[i], xyz);
                XYZtoRGB24(xyz, rgb);
            } else {
                const double Y = LogL16toY(l16[i]);
                // Grey uses a square root as its display curve: Y = 0.25 gives 256 * 0.5 = 128.
                // The two limits come first, since a Y of 1 would give 256 and not fit the byte.
                rgb[0] = rgb[1] = rgb[2] = Y <= 0   ? 0
                                           : Y >= 1 ? 255
                                                    : static_cast<uint8_t>(256 * std::sqrt(Y));
            }
            // RGBA raster words hold red in the lowest byte and alpha in the highest. The images
            // have no alpha, so it must come out as 255.
            const uint32_t want = rgb[0] | rgb[1] << 8 | rgb[2] << 16 | 0xffu << 24;
            EXPECT_EQ(raster[i], want) << i;
        }
    }
}

}  // namespace
