// The LZW and Deflate codecs with the predictor, and PackBits, over a table of layouts (read
// back by strip, tile and scanline, Deflate and PackBits files also by python3-tifffile), the
// codecs' own vectors and failures, and the NeXT and ThunderScan codecs.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>

#include "codecs/tif_lzw.h"
#include "core/tiffiop.h"
#include "suite/test_support.h"
#include "tests/support/oracle.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::Entry;
using tiff_test::MemFile;
using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::TiffBuilder;

struct CodecLayout {
    uint16_t compression;
    uint16_t predictor;
    uint16_t bits;
    bool is_float;
    uint16_t spp;
    bool separate;
    bool tiled;
    bool be;
    std::string name() const {
        return std::to_string(compression) + "_p" + std::to_string(predictor) + "_" +
               std::to_string(bits) + (is_float ? "f" : "i") + "_s" + std::to_string(spp) +
               (separate ? "_sep" : "_contig") + (tiled ? "_tiles" : "_strips") +
               (be ? "_be" : "_le");
    }
};

constexpr uint32_t kW = 33, kL = 19, kRps = 5, kTile = 16;

// Smooth sample values (so prediction matters), as bytes in host order.
std::vector<uint8_t> samples(const CodecLayout& c) {
    const size_t n = size_t{kW} * kL * c.spp;
    std::vector<uint8_t> out(n * c.bits / 8);
    for (size_t i = 0; i < n; ++i) {
        const double v = 40 + 30 * std::sin(static_cast<double>(i) * 0.05) + (i % 7);
        uint8_t* p = out.data() + i * (c.bits / 8);
        if (c.is_float && c.bits == 32) {
            const float f = static_cast<float>(v);
            memcpy(p, &f, 4);
        } else if (c.is_float) {
            memcpy(p, &v, 8);
        } else if (c.bits == 8) {
            *p = static_cast<uint8_t>(v);
        } else if (c.bits == 16) {
            const auto x = static_cast<uint16_t>(v * 300);
            memcpy(p, &x, 2);
        } else {
            const auto x = static_cast<uint32_t>(v * 7e6);
            memcpy(p, &x, 4);
        }
    }
    return out;
}

// A strip or tile of the image.
std::vector<uint8_t> piece(const CodecLayout& c, const std::vector<uint8_t>& img, uint32_t i) {
    return tiff_test::cut_piece(
        {kW, kL, kRps, kTile, size_t{c.bits} / 8u, c.spp, c.separate, c.tiled}, img, i);
}

bool write_codec_image(const std::string& path, const CodecLayout& c,
                       const std::vector<uint8_t>& img) {
    TIFF* tif = TIFFOpen(path.c_str(), c.be ? "wb" : "w");
    if (!tif) return false;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kL);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, c.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, c.separate ? 2 : 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    if (c.spp == 4) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    if (c.compression != COMPRESSION_PACKBITS) TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
    if (c.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRps);
    }
    bool ok = true;
    if (!c.tiled && !c.separate && c.bits == 8) {
        // Scanlines: the predictor differences the caller's row in place, so hand it a copy.
        const size_t line = kW * c.spp;
        for (uint32_t y = 0; y < kL && ok; ++y) {
            std::vector<uint8_t> row(img.begin() + y * line, img.begin() + (y + 1) * line);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    } else {
        const uint32_t n = c.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
        for (uint32_t i = 0; i < n && ok; ++i) {
            std::vector<uint8_t> p = piece(c, img, i);
            const std::vector<uint8_t> before = p;
            const auto cc = static_cast<tmsize_t>(p.size());
            ok = (c.tiled ? TIFFWriteEncodedTile(tif, i, p.data(), cc)
                          : TIFFWriteEncodedStrip(tif, i, p.data(), cc)) == cc;
            // Strip and tile writes leave the caller's data unchanged when no swap is due.
            if (!c.be || c.bits == 8 || c.predictor != 1) {
                EXPECT_EQ(p, before) << i;
            }
        }
    }
    TIFFClose(tif);
    return ok;
}

void read_codec_image(const std::string& path, const CodecLayout& c,
                      const std::vector<uint8_t>& img) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t pred = 0;
    if (c.compression != COMPRESSION_PACKBITS) {
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &pred), 1);
        EXPECT_EQ(pred, c.predictor);
    }
    const uint32_t n = c.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) {
        const auto want = piece(c, img, i);
        std::vector<uint8_t> got(want.size());
        const tmsize_t r = c.tiled ? TIFFReadEncodedTile(tif, i, got.data(), -1)
                                   : TIFFReadEncodedStrip(tif, i, got.data(), -1);
        ASSERT_EQ(r, static_cast<tmsize_t>(want.size())) << i;
        EXPECT_EQ(got, want) << i;
    }
    if (!c.tiled) {
        const size_t b = c.bits / 8, line = kW * b * (c.separate ? 1 : c.spp);
        std::vector<uint8_t> row(line);
        const uint16_t planes = c.separate ? c.spp : 1;
        for (uint16_t s = 0; s < planes; ++s) {
            for (uint32_t y = 0; y < kL; ++y) {
                ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, s), 1) << y;
                EXPECT_EQ(memcmp(row.data(), img.data() + (s * size_t{kL} + y) * line, line), 0)
                    << y;
            }
        }
    }
    TIFFClose(tif);
}

TEST(CodecsTest, LzwDeflateAndPackBitsLayouts) {
    suite::test::TempDir dir;
    std::vector<CodecLayout> layouts;
    struct P {
        uint16_t predictor, bits;
        bool is_float;
    } preds[] = {{1, 8, false},  {2, 8, false}, {2, 16, false},
                 {2, 32, false}, {3, 32, true}, {3, 64, true}};
    int k = 0;
    for (uint16_t comp : {COMPRESSION_LZW, COMPRESSION_DEFLATE, COMPRESSION_PACKBITS})
        for (const P& p : preds)
            for (uint16_t spp : {1, 3, 4})
                for (int sep = 0; sep < 2; ++sep)
                    for (int tiled = 0; tiled < 2; ++tiled) {
                        if (sep && spp == 1) continue;
                        if (comp == COMPRESSION_PACKBITS && p.predictor != 1) continue;
                        layouts.push_back({comp, p.predictor, p.bits, p.is_float, spp, sep != 0,
                                           tiled != 0, (k++ % 2) == 1});
                    }
    std::vector<std::string> oracle_paths;
    std::vector<const std::vector<uint8_t>*> oracle_want;
    std::vector<std::vector<uint8_t>> images;
    images.reserve(layouts.size());
    MessageLog log;
    for (const auto& c : layouts) {
        SCOPED_TRACE(c.name());
        const std::string path = dir.file(c.name() + ".tif");
        images.push_back(samples(c));
        ASSERT_TRUE(write_codec_image(path, c, images.back())) << log.dump();
        read_codec_image(path, c, images.back());
        // The oracle decodes LZW and the floating-point predictor only with a package it lacks
        // here.
        if (c.compression != COMPRESSION_LZW && c.predictor != PREDICTOR_FLOATINGPOINT) {
            oracle_paths.push_back(path);
            oracle_want.push_back(&images.back());
        }
    }
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    const auto oracle = tiff_test::oracle_pixels(oracle_paths);
    for (size_t i = 0; i < oracle_paths.size(); ++i) {
        SCOPED_TRACE(oracle_paths[i]);
        EXPECT_EQ(oracle[i], *oracle_want[i]);
    }
}

TEST(CodecsTest, PredictorRefusals) {
    struct Case {
        uint16_t predictor, bits, format;
        std::string message;
    } cases[] = {
        {2, 4, 1, "Horizontal differencing \"Predictor\" not supported with 4-bit samples"},
        {3, 32, 1, "Floating point \"Predictor\" not supported with 1 data format"},
        {5, 8, 1, "\"Predictor\" value 5 not supported"},
    };
    // A refused set-up is tried again by the next write or read; the codec's own state from
    // the first try is kept, not leaked.
    for (const auto& c : cases) {
        for (uint16_t scheme : {COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
            SCOPED_TRACE(::testing::Message() << c.message << ", scheme " << scheme);
            MessageLog log;
            MemFile f;
            TIFF* tif = tiff_test::open_mem(&f, "w");
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, c.format);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, scheme);
            TIFFSetField(tif, TIFFTAG_PREDICTOR, c.predictor);
            uint8_t row[32] = {};
            EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
            EXPECT_EQ(TIFFWriteScanline(tif, row, 0, 0), -1);
            EXPECT_TRUE(log.has_error(c.message)) << log.dump();
            EXPECT_EQ(log.all().back().module, "PredictorSetup") << log.dump();
            TIFFSetMode(tif, 0);
            TIFFClose(tif);

            TiffBuilder b(false, false);
            auto e = tiff_test::gray_image(b, 8, 2, 1);
            for (const Entry& x : {b.shorts(258, {c.bits}), b.shorts(259, {scheme}),
                                   b.shorts(317, {c.predictor}), b.shorts(339, {c.format})})
                tiff_test::set_entry(e, x.tag, &x);
            b.add_ifd(e);
            log.clear();
            Opened o(b.build(), "r");
            ASSERT_NE(o.tif, nullptr) << log.dump();
            EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, row, -1), -1);
            EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 1, row, -1), -1);
            EXPECT_TRUE(log.has_error(c.message)) << log.dump();
        }
    }
}

TEST(CodecsTest, PredictorTagPrintsAndDefaults) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    uint16_t v = 0;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &v), 0);  // not set
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_PREDICTOR, 2), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, 2);
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    TIFFPrintDirectory(tif, out, 0);
    fclose(out);
    EXPECT_NE(std::string(text, len).find("  Predictor: horizontal differencing 2 (0x2)\n"),
              std::string::npos);
    free(text);
    // Deflate's level is a pseudo-tag, -1 until set.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    int level = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFF_ZIPQUALITY, &level), 1);
    EXPECT_EQ(level, -1);
    ASSERT_EQ(TIFFSetField(tif, TIFF_ZIPQUALITY, 9), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFF_ZIPQUALITY, &level), 1);
    EXPECT_EQ(level, 9);
    TIFFClose(tif);
}

// One strip of an image width x rows written through a codec, as bytes.
std::vector<uint8_t> encode_strip(std::vector<uint8_t> data, uint16_t compression, uint32_t width,
                                  uint32_t rows) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())),
              static_cast<tmsize_t>(data.size()));
    const uint64_t off = tif->tif_dir.td_stripoffset[0], n = tif->tif_dir.td_stripbytecount[0];
    TIFFClose(tif);
    return std::vector<uint8_t>(f.data.begin() + static_cast<long>(off),
                                f.data.begin() + static_cast<long>(off + n));
}

// One LZW row.
std::vector<uint8_t> lzw_encode(const std::vector<uint8_t>& data) {
    return encode_strip(data, COMPRESSION_LZW,
                        static_cast<uint32_t>(data.empty() ? 1 : data.size()), 1);
}

// A file of one gray strip of an image width x rows: blob, of which count bytes are the strip.
std::vector<uint8_t> strip_file(const std::vector<uint8_t>& blob, uint64_t count,
                                uint16_t compression, uint32_t width, uint32_t rows,
                                uint16_t bits = 8) {
    TiffBuilder b(false, false);
    const uint64_t at = b.add_blob(blob);
    auto e = TiffBuilder::image_entries(b, width, rows, bits, 1, rows, {at}, {count});
    const Entry comp = b.shorts(259, {compression});
    tiff_test::set_entry(e, 259, &comp);
    b.add_ifd(e);
    return b.build();
}

// Decodes raw LZW (or any codec's) bytes as one strip of an image width x rows.
struct Decoded {
    std::vector<uint8_t> out;
    tmsize_t result;
};
Decoded decode_strip(const std::vector<uint8_t>& raw, uint16_t compression, uint32_t width,
                     uint32_t rows, uint16_t bits = 8, const char* mode = "r") {
    Opened o(strip_file(raw, raw.size(), compression, width, rows, bits), mode);
    Decoded d{{}, -2};
    if (!o.tif) return d;
    d.out.assign(static_cast<size_t>(TIFFStripSize(o.tif)), 0xEE);
    d.result = TIFFReadEncodedStrip(o.tif, 0, d.out.data(), -1);
    return d;
}

// Reads the codes of an LZW strip the way a decoder sizes them, without decoding strings:
// the widths and the places of the Clear codes.
struct Trace {
    std::vector<int> codes;
    std::vector<int> widths;
};
Trace trace(const std::vector<uint8_t>& raw) {
    Trace t;
    uint64_t bitpos = 0;
    int nbits = 9, next_free = 258;
    bool after_clear = false;
    while (bitpos + nbits <= raw.size() * 8) {
        int code = 0;
        for (int i = 0; i < nbits; ++i, ++bitpos)
            code = (code << 1) | ((raw[bitpos / 8] >> (7 - bitpos % 8)) & 1);
        t.codes.push_back(code);
        t.widths.push_back(nbits);
        if (code == 257) break;
        if (code == 256) {
            nbits = 9;
            next_free = 258;
            after_clear = true;
            continue;
        }
        if (after_clear) {
            after_clear = false;
            continue;
        }
        if (++next_free > (1 << nbits) - 2 && nbits < 12) ++nbits;
    }
    return t;
}

TEST(CodecsTest, LzwVectors) {
    // One byte: Clear, 0x41 and the end code at 9 bits, then five zero bits.
    EXPECT_EQ(lzw_encode({0x41}), (std::vector<uint8_t>{0x80, 0x10, 0x60, 0x20}));
    // Nothing at all: the end code and its fill bits only.
    EXPECT_EQ(lzw_encode({}), (std::vector<uint8_t>{0x80, 0x80}));
    // A code defined by its own use (K w K w K): "aaaa" is a, then the string aa, then a.
    const auto aaaa = lzw_encode({'a', 'a', 'a', 'a'});
    const Trace t = trace(aaaa);
    EXPECT_EQ(t.codes, (std::vector<int>{256, 'a', 258, 'a', 257}));
    Decoded d = decode_strip(aaaa, COMPRESSION_LZW, 4, 1);
    EXPECT_EQ(d.result, 4);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{'a', 'a', 'a', 'a'}));
}

TEST(CodecsTest, LzwTableFillsAndClears) {
    // Distinct pairs fill the table: code 4093 is the last one, then a Clear code at 12 bits.
    suite::test::Rng rng(99);
    std::vector<uint8_t> data = rng.bytes(30000);
    const auto raw = lzw_encode(data);
    const Trace t = trace(raw);
    ASSERT_GT(t.codes.size(), 3840u);
    EXPECT_EQ(t.codes[0], 256);
    // One literal after the Clear, then codes 258..4093 each add an entry.
    const size_t clear = 1 + (4093 - 258 + 1);
    EXPECT_EQ(t.codes[clear], 256);
    EXPECT_EQ(t.widths[clear], 12);
    EXPECT_EQ(t.widths[clear + 1], 9);
    EXPECT_EQ(t.codes.back(), 257);
    Decoded d = decode_strip(raw, COMPRESSION_LZW, 30000, 1);
    ASSERT_EQ(d.result, 30000);
    EXPECT_EQ(d.out, data);
}

TEST(CodecsTest, LzwEndCodeFollowsTheDecodersWidth) {
    // Data whose last code is the one after which the decoder widens its codes: the end code
    // must be read at the new width.
    for (size_t n = 250; n < 520; ++n) {
        std::vector<uint8_t> data(n);
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 256);
        const auto raw = lzw_encode(data);
        const Trace t = trace(raw);
        ASSERT_FALSE(t.codes.empty());
        ASSERT_EQ(t.codes.back(), 257) << n;  // the tracer found the end code where it belongs
    }
}

TEST(CodecsTest, LzwCorruptStreams) {
    MessageLog log;
    // Codes packed MSB first by hand.
    auto pack = [](std::vector<std::pair<int, int>> codes) {
        std::vector<uint8_t> out;
        uint64_t acc = 0;
        int bits = 0;
        for (auto [code, width] : codes) {
            acc = (acc << width) | static_cast<unsigned>(code);
            bits += width;
            while (bits >= 8) {
                out.push_back(static_cast<uint8_t>(acc >> (bits - 8)));
                bits -= 8;
            }
        }
        if (bits) out.push_back(static_cast<uint8_t>(acc << (8 - bits)));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> raw;
        std::string message;
        bool warning;
    } cases[] = {
        {"no leading Clear", pack({{'a', 9}, {'b', 9}, {257, 9}}),
         "Corrupted LZW table at scanline 0", false},
        {"string code right after Clear", pack({{256, 9}, {300, 9}}),
         "LZWDecode: Corrupted LZW table at scanline 0", false},
        {"undefined code", pack({{256, 9}, {'a', 9}, {400, 9}, {257, 9}}),
         "Wrong length of decoded string: data probably corrupted at scanline 0", false},
        {"no end code", pack({{256, 9}, {'a', 9}}),
         "LZWDecode: Strip 0 not terminated with EOI code", true},
        {"short", pack({{256, 9}, {'a', 9}, {257, 9}}),
         "Not enough data at scanline 0 (short 3 bytes)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Decoded d = decode_strip(c.raw, COMPRESSION_LZW, 4, 1);
        EXPECT_EQ(d.result, -1);
        EXPECT_TRUE(c.warning ? log.has_warning(c.message) : log.has_error(c.message))
            << log.dump();
    }
    // Without an end code but with the output full: only the warning, and success.
    log.clear();
    Decoded full = decode_strip(pack({{256, 9}, {'a', 9}, {'b', 9}}), COMPRESSION_LZW, 2, 1);
    EXPECT_EQ(full.result, 2);
    EXPECT_EQ(log.errors(), 0u);
    // A one-byte strip is not old-style data, whatever byte follows it in the file.
    log.clear();
    Opened o(strip_file({0x00, 0x01}, 1, COMPRESSION_LZW, 4, 1), "r");
    ASSERT_NE(o.tif, nullptr);
    uint8_t row[4];
    EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, row, -1), -1);
    EXPECT_FALSE(log.has_warning("Old-style LZW codes, convert file")) << log.dump();
}

// Old-style LZW: codes LSB first, widening one code later.
std::vector<uint8_t> old_style(const std::vector<int>& codes) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int bits = 0, nbits = 9, next_free = 258;
    bool after_clear = false;
    for (int code : codes) {
        acc |= static_cast<uint64_t>(code) << bits;
        bits += nbits;
        while (bits >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            bits -= 8;
        }
        if (code == 256) {
            nbits = 9;
            next_free = 258;
            after_clear = true;
        } else if (after_clear) {
            after_clear = false;
        } else if (++next_free > (1 << nbits) - 1 && nbits < 12) {
            ++nbits;
        }
    }
    if (bits) out.push_back(static_cast<uint8_t>(acc));
    return out;
}

TEST(CodecsTest, OldStyleLzwDecodesWithOneWarning) {
    // Literals up past entry 511, so the old width rule is tested, in two strips.
    std::vector<int> codes = {256};
    std::vector<uint8_t> want;
    for (int i = 0; i < 300; ++i) {
        codes.push_back(i % 256);
        want.push_back(static_cast<uint8_t>(i % 256));
    }
    codes.push_back(257);
    const auto raw = old_style(codes);
    ASSERT_EQ(raw[0], 0);
    ASSERT_TRUE(raw[1] & 1);
    TiffBuilder b(false, false);
    const uint64_t s0 = b.add_blob(raw), s1 = b.add_blob(raw);
    auto e = TiffBuilder::image_entries(b, 300, 2, 8, 1, 1, {s0, s1}, {raw.size(), raw.size()});
    const Entry comp = b.shorts(259, {COMPRESSION_LZW});
    tiff_test::set_entry(e, 259, &comp);
    b.add_ifd(e);
    MessageLog log;
    Opened o(b.build(), "r");
    ASSERT_NE(o.tif, nullptr);
    std::vector<uint8_t> row(300);
    for (uint32_t s = 0; s < 2; ++s) {
        ASSERT_EQ(TIFFReadEncodedStrip(o.tif, s, row.data(), -1), 300) << log.dump();
        EXPECT_EQ(row, want);
    }
    size_t warnings = 0;
    for (const auto& m : log.all()) warnings += m.text == "Old-style LZW codes, convert file";
    EXPECT_EQ(warnings, 1u);
}

TEST(CodecsTest, LzwStringsSpanRows) {
    // Rows of 3 bytes over a repetitive strip: strings cross row ends.
    std::vector<uint8_t> data;
    for (int i = 0; i < 60; ++i) data.push_back(static_cast<uint8_t>("abcab"[i % 5]));
    const auto raw = lzw_encode(data);
    Opened o(strip_file(raw, raw.size(), COMPRESSION_LZW, 3, 20), "r");
    ASSERT_NE(o.tif, nullptr);
    uint8_t row[3];
    for (uint32_t y = 0; y < 20; ++y) {
        ASSERT_EQ(TIFFReadScanline(o.tif, row, y, 0), 1) << y;
        EXPECT_EQ(std::vector<uint8_t>(row, row + 3),
                  std::vector<uint8_t>(data.begin() + y * 3, data.begin() + y * 3 + 3))
            << y;
    }
}

TEST(CodecsTest, DeflateDamageAndLevels) {
    MessageLog log;
    // Two halves of a stream with a full flush between them; the first half damaged.
    std::vector<uint8_t> data(2000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * i);
    std::vector<uint8_t> z(4096);
    z_stream s{};
    deflateInit(&s, 6);
    s.next_in = data.data();
    s.avail_in = 1000;
    s.next_out = z.data();
    s.avail_out = static_cast<uInt>(z.size());
    deflate(&s, Z_FULL_FLUSH);
    const size_t half = z.size() - s.avail_out;
    s.next_in = data.data() + 1000;
    s.avail_in = 1000;
    deflate(&s, Z_FINISH);
    z.erase(z.end() - s.avail_out, z.end());
    deflateEnd(&s);
    std::vector<uint8_t> damaged = z;
    damaged[2] = 0xFF;  // the first block's header: an invalid block type
    damaged[3] = 0xFF;
    ASSERT_LT(4u, half);
    Decoded d = decode_strip(damaged, COMPRESSION_DEFLATE, 2000, 1);
    EXPECT_EQ(d.result, -1);
    size_t decoding_errors = 0;
    for (const auto& m : log.all()) decoding_errors += m.text.rfind("Decoding error at", 0) == 0;
    EXPECT_EQ(decoding_errors, 1u) << log.dump();
    // After the flush boundary the rest is inflated: the second half is in the output.
    EXPECT_NE(std::search(d.out.begin(), d.out.end(), data.begin() + 1000, data.begin() + 1100),
              d.out.end());
    // A truncated stream fails.
    log.clear();
    d = decode_strip(std::vector<uint8_t>(z.begin(), z.begin() + static_cast<long>(z.size() / 2)),
                     COMPRESSION_DEFLATE, 2000, 1);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(log.has_error("ZLib error") || log.has_error("Not enough data")) << log.dump();
    // Both scheme numbers read the same data.
    for (uint16_t scheme : {COMPRESSION_DEFLATE, COMPRESSION_ADOBE_DEFLATE}) {
        Decoded ok = decode_strip(z, scheme, 2000, 1);
        ASSERT_EQ(ok.result, 2000);
        EXPECT_EQ(ok.out, data);
    }
    // Levels change the output; 0 stores.
    auto sized = [&](int level) {
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2000u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
        TIFFSetField(tif, TIFF_ZIPQUALITY, level);
        std::vector<uint8_t> copy(2000, 'z');
        TIFFWriteEncodedStrip(tif, 0, copy.data(), 2000);
        const uint64_t n = tif->tif_dir.td_stripbytecount[0];
        // Read back on the same handle: the stream turns to inflating.
        std::vector<uint8_t> back(2000);
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, back.data(), -1), 2000);
        EXPECT_EQ(back, copy);
        TIFFClose(tif);
        return n;
    };
    EXPECT_GT(sized(0), 2000u);
    EXPECT_LT(sized(9), 100u);
}

TEST(CodecsTest, PackBitsVectors) {
    auto encode = [](std::vector<uint8_t> data, uint32_t width, uint32_t rows) {
        return encode_strip(std::move(data), COMPRESSION_PACKBITS, width, rows);
    };
    EXPECT_EQ(encode(std::vector<uint8_t>(130, 'v'), 130, 1),
              (std::vector<uint8_t>{0x81, 'v', 0xFF, 'v'}));
    EXPECT_EQ(encode({'A', 'B', 'B', 'A'}, 4, 1), (std::vector<uint8_t>{3, 'A', 'B', 'B', 'A'}));
    // Two rows of one byte: two runs, none across the row end.
    EXPECT_EQ(encode(std::vector<uint8_t>(8, 7), 4, 2), (std::vector<uint8_t>{0xFD, 7, 0xFD, 7}));
    // Long random rows round trip.
    suite::test::Rng rng(5);
    std::vector<uint8_t> data = rng.bytes(3000);
    for (size_t i = 100; i < 400; ++i) data[i] = 9;  // a long run in between
    const auto raw = encode(data, 1000, 3);
    Decoded d = decode_strip(raw, COMPRESSION_PACKBITS, 1000, 3);
    ASSERT_EQ(d.result, 3000);
    EXPECT_EQ(d.out, data);

    MessageLog log;
    d = decode_strip({0x80, 0xFE, 'v'}, COMPRESSION_PACKBITS, 3, 1);  // no-op, then 3 copies
    EXPECT_EQ(d.result, 3);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{'v', 'v', 'v'}));
    d = decode_strip({0xFB, 'x', 2, 'a', 'b', 'c'}, COMPRESSION_PACKBITS, 4, 1);
    EXPECT_EQ(d.result, 4);
    EXPECT_TRUE(log.has_warning("Discarding 2 bytes to avoid buffer overrun")) << log.dump();
    log.clear();
    d = decode_strip({0x01, 'a', 'b', 0xFE}, COMPRESSION_PACKBITS, 5, 1);  // count with no value
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(log.has_warning("Terminating PackBitsDecode due to lack of data.")) << log.dump();
    EXPECT_TRUE(log.has_error("Not enough data for scanline 0")) << log.dump();
}

TEST(CodecsTest, NeXTVectors) {
    MessageLog log;
    // A literal span of 3 bytes at offset 2 of an otherwise white row of 8 pixels (2 bytes)...
    Decoded d = decode_strip({0x40, 0, 2, 0, 3, 1, 2, 3}, COMPRESSION_NEXT, 20, 1, 2);
    ASSERT_EQ(d.result, 5);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0xFF, 0xFF, 1, 2, 3}));
    // Runs: 0xC5 sets five pixels to grey 3; then 0x43 three pixels of grey 1.
    d = decode_strip({0xC5, 0x43}, COMPRESSION_NEXT, 8, 1, 2);
    ASSERT_EQ(d.result, 2);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0xFF, 0xD5}));
    // A literal row.
    d = decode_strip({0x00, 0x12, 0x34}, COMPRESSION_NEXT, 8, 1, 2);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0x12, 0x34}));
    // A span past the row and runs without their end are bad data.
    d = decode_strip({0x40, 0, 1, 0, 2, 9, 9}, COMPRESSION_NEXT, 8, 1, 2);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(log.has_error("Not enough data for scanline 0")) << log.dump();
    d = decode_strip({0xC1}, COMPRESSION_NEXT, 8, 1, 2);
    EXPECT_EQ(d.result, -1);
    log.clear();
    d = decode_strip({0x00, 1, 2, 3}, COMPRESSION_NEXT, 3, 1, 8);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(log.has_error("NeXT decoding needs 2 bits per sample, not 8")) << log.dump();
}

TEST(CodecsTest, ThunderScanVectors) {
    MessageLog log;
    // A raw pixel 7, then a run of five more.
    Decoded d = decode_strip({0xC7, 0x05}, COMPRESSION_THUNDERSCAN, 6, 1, 4);
    ASSERT_EQ(d.result, 3);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0x77, 0x77, 0x77}));
    // 2-bit deltas 2, 0, 2: one pixel equal to the last; 3-bit deltas +1 and -3.
    d = decode_strip({0xC5, 0x62, 0x8D}, COMPRESSION_THUNDERSCAN, 4, 1, 4);
    ASSERT_EQ(d.result, 2);
    EXPECT_EQ(d.out, (std::vector<uint8_t>{0x55, 0x63}));
    // A run past the row.
    d = decode_strip({0xC1, 0x09}, COMPRESSION_THUNDERSCAN, 4, 1, 4);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(log.has_error("Too much data at scanline 0 (10 != 4)")) << log.dump();
    log.clear();
    d = decode_strip({0xC1}, COMPRESSION_THUNDERSCAN, 4, 1, 4);
    EXPECT_TRUE(log.has_error("Not enough data at scanline 0 (1 != 4)")) << log.dump();
    log.clear();
    d = decode_strip({0xC1, 0xC1}, COMPRESSION_THUNDERSCAN, 2, 1, 8);
    EXPECT_EQ(d.result, -1);
    EXPECT_TRUE(
        log.has_error("Wrong bitspersample value (8), Thunder decoder only supports 4bits "
                      "per sample."))
        << log.dump();
}

}  // namespace
