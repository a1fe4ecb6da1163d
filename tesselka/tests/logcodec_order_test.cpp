// LogL16, LogLuv32, LogLuv24 and PixarLog files of either byte order: written in every data
// format the codecs encode, in strips (by scanline) and tiles, and read back in every format
// they decode, against the input and against the little-endian file.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MemFile;

// 512 pixels: three strips of 6, 6 and 4 rows, or two 16 x 16 tiles.
constexpr uint32_t kWidth = 32, kLength = 16, kRows = 6, kTile = 16;
constexpr size_t kPixels = size_t{kWidth} * kLength;

// A caller's value type: its size and its conversions from and to double.
struct Kind {
    size_t size;
    double (*load)(const uint8_t* p);
    void (*store)(uint8_t* p, double x);
};

template <typename T>
constexpr Kind kind_of() {
    return {sizeof(T),
            [](const uint8_t* p) {
                T v;
                memcpy(&v, p, sizeof v);
                return static_cast<double>(v);
            },
            [](uint8_t* p, double x) {
                const auto v = static_cast<T>(x);
                memcpy(p, &v, sizeof v);
            }};
}

constexpr Kind kF32 = kind_of<float>(), kI16 = kind_of<int16_t>(), kU16 = kind_of<uint16_t>(),
               kU32 = kind_of<uint32_t>(), kU8 = kind_of<uint8_t>();

struct Case {
    const char* name;
    uint16_t compression, photometric, spp;
    int format;       // the data format written in (the codec's pseudo-tag value)
    Kind kind;        // the caller's value in that format
    int per_pixel;    // values of one pixel in that format
    double rel, abs;  // the codec's precision: |back - in| <= rel |in| + abs
    std::vector<int> reads;
    std::function<double(size_t pixel, int k)> value;  // value k of a pixel
};

double wave(size_t i) {
    const double t = 0.5 + 0.5 * std::sin(static_cast<double>(i) * 0.37);
    return t * t;
}

// XYZ of a pixel: luminance over 0.05..5.7, chromaticities around the neutral point.
double xyz(size_t p, int k) {
    const double Y = 0.05 + 0.2 * static_cast<double>(p % 29);
    return k == 1 ? Y : Y * (k == 0 ? 0.8 + 0.01 * (p % 17) : 0.6 + 0.02 * (p % 13));
}

const std::vector<int> kLogLRead = {LOGLUV_DATAFMT_FLOAT, LOGLUV_DATAFMT_16BIT,
                                    LOGLUV_DATAFMT_8BIT};
const std::vector<int> kLogLuvRead = {LOGLUV_DATAFMT_FLOAT, LOGLUV_DATAFMT_16BIT,
                                      LOGLUV_DATAFMT_RAW, LOGLUV_DATAFMT_8BIT};
const std::vector<int> kPixarLogRead = {PIXARLOGDATAFMT_8BIT,     PIXARLOGDATAFMT_8BITABGR,
                                        PIXARLOGDATAFMT_11BITLOG, PIXARLOGDATAFMT_12BIT,
                                        PIXARLOGDATAFMT_16BIT,    PIXARLOGDATAFMT_FLOAT};

constexpr uint16_t kLog = COMPRESSION_VANTRELLOG, kLog24 = COMPRESSION_VANTRELLOG24,
                   kPixar = COMPRESSION_PIXARLOG, kL = PHOTOMETRIC_LOGL, kLuv = PHOTOMETRIC_LOGLUV,
                   kGrey = PHOTOMETRIC_MINISBLACK, kRgb = PHOTOMETRIC_RGB;

const Case kCases[] = {
    // One LogL16 step is 2^(1/256); decoding gives the middle of the step.
    {"LogL16 float", kLog, kL, 1, LOGLUV_DATAFMT_FLOAT, kF32, 1, 0.0028, 0, kLogLRead,
     [](size_t p, int) { return (0.01 + 0.37 * (p % 31)) * (p % 11 == 3 ? -1 : 1); }},
    {"LogL16 16-bit", kLog, kL, 1, LOGLUV_DATAFMT_16BIT, kI16, 1, 0, 0, kLogLRead,
     [](size_t p, int) { return static_cast<int16_t>(p * 2654435761u >> 9); }},
    // X and Z follow the 8-bit u and v (or the 24-bit cell) within a few per cent.
    {"LogLuv32 float", kLog, kLuv, 3, LOGLUV_DATAFMT_FLOAT, kF32, 3, 0.05, 0, kLogLuvRead, xyz},
    // u and v to 1 / 410 of 32768.
    {"LogLuv32 16-bit", kLog, kLuv, 3, LOGLUV_DATAFMT_16BIT, kI16, 3, 0, 80, kLogLuvRead,
     [](size_t p, int k) {
         return k == 0 ? 12000.0 + (p * 37) % 8000 : (k == 1 ? 6000.0 + (p * 13) % 3000 : 15000.0);
     }},
    {"LogLuv32 raw", kLog, kLuv, 3, LOGLUV_DATAFMT_RAW, kU32, 1, 0, 0, kLogLuvRead,
     [](size_t p, int) { return 0x3f000000u + p * 0x10305u; }},
    {"LogLuv24 float", kLog24, kLuv, 3, LOGLUV_DATAFMT_FLOAT, kF32, 3, 0.05, 0, kLogLuvRead, xyz},
    // L within 4 (one 10-bit step), u and v within a cell of 0.0035.
    {"LogLuv24 16-bit", kLog24, kLuv, 3, LOGLUV_DATAFMT_16BIT, kI16, 3, 0, 115, kLogLuvRead,
     [](size_t p, int k) {
         return k == 0 ? 13400.0 + (p * 97) % 4000 : (k == 1 ? 6900.0 + (p * 20) % 800 : 15000.0);
     }},
    {"LogLuv24 raw", kLog24, kLuv, 3, LOGLUV_DATAFMT_RAW, kU32, 1, 0, 0, kLogLuvRead,
     [](size_t p, int) { return ((300 + p % 700) << 14) | (p * 151 % 16289); }},
    // One code step is e^(1/250) above code 250 and 7.33e-5 below it.
    {"PixarLog float", kPixar, kRgb, 3, PIXARLOGDATAFMT_FLOAT, kF32, 3, 0.0041, 2e-4, kPixarLogRead,
     [](size_t p, int k) { return 24.0 * wave(3 * p + k); }},
    {"PixarLog 16-bit", kPixar, kGrey, 4, PIXARLOGDATAFMT_16BIT, kU16, 4, 0.0041, 8, kPixarLogRead,
     [](size_t p, int k) { return 65535.0 * wave(4 * p + k); }},
    {"PixarLog 8-bit", kPixar, kGrey, 1, PIXARLOGDATAFMT_8BIT, kU8, 1, 0.0041, 1, kPixarLogRead,
     [](size_t p, int) { return 255.0 * wave(p); }},
};

uint32_t format_tag(const Case& c) {
    return c.compression == kPixar ? TIFF_PIXARLOGDATAFMT : TIFFTAG_VANTRELLOGDATAFMT;
}

std::vector<uint8_t> input_of(const Case& c) {
    const size_t bytes = c.kind.size;
    std::vector<uint8_t> in(kPixels * c.per_pixel * bytes);
    for (size_t p = 0; p < kPixels; ++p)
        for (int k = 0; k < c.per_pixel; ++k)
            c.kind.store(&in[(p * c.per_pixel + k) * bytes], c.value(p, k));
    return in;
}

// Writes the input: strips a scanline at a time, tiles whole.
std::vector<uint8_t> write_file(const Case& c, bool big_endian, bool tiled,
                                const std::vector<uint8_t>& input) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, big_endian ? "wb" : "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    }
    EXPECT_EQ(TIFFSetField(tif, format_tag(c), c.format), 1);
    if (c.compression != kPixar) TIFFSetField(tif, TIFFTAG_VANTRELLOGENCODE, 0);
    std::vector<uint8_t> in = input;
    const tmsize_t piece = tiled ? TIFFTileSize(tif) : TIFFScanlineSize(tif);
    const uint32_t pieces = tiled ? 2 : kLength;
    const bool fits = static_cast<size_t>(piece) * pieces == in.size();
    EXPECT_TRUE(fits) << piece;
    for (uint32_t i = 0; fits && i < pieces; ++i) {
        uint8_t* at = in.data() + i * piece;
        if (tiled)
            EXPECT_EQ(TIFFWriteEncodedTile(tif, i, at, piece), piece) << "tile " << i;
        else
            EXPECT_EQ(TIFFWriteScanline(tif, at, i, 0), 1) << "row " << i;
    }
    EXPECT_EQ(in, input) << "the caller's samples were changed";
    TIFFClose(tif);
    return f.data;
}

// The coded data of every strip or tile: the stored bytes, or for PixarLog the inflated 16-bit
// codes in host order.
std::vector<uint8_t> coded(const std::vector<uint8_t>& file) {
    MemFile f(file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    if (!tif) return {};
    uint16_t compression = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* counts = nullptr;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::vector<uint8_t> out;
    for (uint32_t i = 0; counts && i < n; ++i) {
        std::vector<uint8_t> raw(static_cast<size_t>(counts[i]));
        const auto size = static_cast<tmsize_t>(raw.size());
        EXPECT_EQ(tiled ? TIFFReadRawTile(tif, i, raw.data(), size)
                        : TIFFReadRawStrip(tif, i, raw.data(), size),
                  size);
        if (compression == kPixar) {
            std::vector<uint8_t> codes(kPixels * 8 + 1);
            uLongf len = static_cast<uLongf>(codes.size());
            EXPECT_EQ(uncompress(codes.data(), &len, raw.data(), raw.size()), Z_OK);
            codes.resize(len);
            if (TIFFIsByteSwapped(tif))
                for (size_t k = 0; k + 1 < codes.size(); k += 2) std::swap(codes[k], codes[k + 1]);
            raw = codes;
        }
        out.insert(out.end(), raw.begin(), raw.end());
    }
    TIFFClose(tif);
    return out;
}

TEST(LogCodecByteOrderTest, BothOrdersReadBackAsTheLittleEndianFile) {
    for (const Case& c : kCases)
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (tiled ? ", tiles" : ", strips"));
            const std::vector<uint8_t> in = input_of(c);
            const std::vector<uint8_t> le = write_file(c, false, tiled, in);
            const std::vector<uint8_t> be = write_file(c, true, tiled, in);
            ASSERT_TRUE(le.size() > 8 && be.size() > 8);
            ASSERT_EQ(be[0], 'M');
            ASSERT_EQ(le[0], 'I');
            EXPECT_EQ(coded(be), coded(le));
            for (int format : c.reads) {
                if (format == PIXARLOGDATAFMT_8BITABGR && c.spp != 4) continue;
                SCOPED_TRACE(testing::Message() << "read as format " << format);
                const std::vector<uint8_t> from_le =
                    tiff_test::read_pieces(le, format_tag(c), format);
                ASSERT_FALSE(from_le.empty());
                EXPECT_EQ(tiff_test::read_pieces(be, format_tag(c), format), from_le);
                if (format != c.format) continue;
                ASSERT_EQ(from_le.size(), in.size());
                const size_t bytes = c.kind.size;
                for (size_t i = 0; i < in.size(); i += bytes) {
                    const double a = c.kind.load(&in[i]), b = c.kind.load(&from_le[i]);
                    ASSERT_LE(std::fabs(b - a), c.rel * std::fabs(a) + c.abs)
                        << "value " << i / bytes << ": " << a << " came back as " << b;
                }
            }
        }
}

// PixarLog converts to the data format in force at each call: a format set after reading began
// still gives host-order samples from a big-endian file.
TEST(LogCodecByteOrderTest, PixarLogFormatSetWhileReading) {
    const Case& c = kCases[8];
    ASSERT_EQ(c.format, PIXARLOGDATAFMT_FLOAT);
    const std::vector<uint8_t> in = input_of(c);
    std::vector<uint8_t> got[2];
    for (bool big_endian : {false, true}) {
        const tiff_test::Opened o(write_file(c, big_endian, false, in), "r");
        ASSERT_NE(o.tif, nullptr);
        const int formats[] = {PIXARLOGDATAFMT_8BIT, PIXARLOGDATAFMT_FLOAT, PIXARLOGDATAFMT_12BIT};
        for (uint32_t s = 0; s < 3; ++s) {
            TIFFSetField(o.tif, TIFF_PIXARLOGDATAFMT, formats[s]);
            std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(o.tif)));
            const tmsize_t n = TIFFReadEncodedStrip(o.tif, s, buf.data(), -1);
            ASSERT_GT(n, 0) << s;
            got[big_endian].insert(got[big_endian].end(), buf.begin(), buf.begin() + n);
        }
    }
    EXPECT_EQ(got[1], got[0]);
}

}  // namespace
