// The RGBA image reader against python3-tifffile's decoded samples put through plain formulas,
// orientations, YCbCr subsamplings, the colour converters and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/tiffiop.h"
#include "suite/test_support.h"
#include "tests/support/ifd_builder.h"
#include "tests/support/memio.h"
#include "tests/support/oracle.h"
#include "tests/support/rgba_expect.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::rgba;
using tiff_test::write_image;

// What the reader makes of one pixel's samples s (spp of them), worked out from the rules of
// each photometric interpretation; tol is the allowed difference per channel.
struct Layout {
    uint16_t photometric, bps, spp, extra_kind;  // extra_kind 0xFFFF: no extra sample
    // True only when there is more than one sample, because a one-sample image has the same byte
    // layout in planes as in contiguous rows.
    bool separate;
    // Red, green and blue entries, 2^bps of each; the vectors stay empty when the file has no
    // colormap.
    std::vector<uint16_t> cmap[3];
    float white[2];
};

// Works out how the extra sample counts as alpha, then picks the rule by photometric
// interpretation. The caller must supply as many samples as that rule reads: three for YCbCr and
// CIELAB, four for separated, while a missing alpha sample is taken as 0.
uint32_t expect_pixel(const Layout& l, const std::vector<uint32_t>& s) {
    int alpha = 0;
    if (l.extra_kind == 1 || l.extra_kind == 2) alpha = l.extra_kind;
    // An extra sample of unspecified kind counts as associated alpha once there are more than
    // three samples, so RGB plus one such sample keeps it as alpha while gray plus one does not.
    if (l.extra_kind == 0 && l.spp > 3) alpha = 1;
    // Rounds 16 bits to 8 to the nearest step, since 65535 / 257 is 255: 128 gives 256 / 257 = 0,
    // 129 gives 1 and 65535 gives 255.
    auto t16 = [](uint32_t v) { return (v + 128) / 257; };
    // Multiplies a colour by its alpha with rounding: 200 at alpha 128 is (25600 + 127) / 255 =
    // 100.
    auto ua = [](uint32_t v, uint32_t a) { return (v * a + 127) / 255; };
    auto rgb_rule = [&](uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        if (l.bps == 16) {
            // The reduction to 8 bits comes before the alpha multiplication. Swapping the two
            // would round differently and could put the expected value one step off.
            r = t16(r), g = t16(g), b = t16(b), a = t16(a);
        }
        if (alpha == 1) return rgba(r, g, b, a);
        if (alpha == 2) return rgba(ua(r, a), ua(g, a), ua(b, a), a);
        return rgba(r, g, b);
    };
    switch (l.photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK: {
            // Gray in planes follows the RGB rule with the gray sample used for all three colours.
            // It is therefore not inverted for white-is-zero, and 16-bit samples are rounded
            // instead of cut: 0x00FF becomes 1 here but 0 on the contiguous path below.
            if (l.separate) return rgb_rule(s[0], s[0], s[0], s.size() > 1 ? s[1] : 0);
            // Contiguous 16-bit gray keeps its high byte, and narrower samples are stretched to
            // the full range: a 2-bit 1 becomes 255 / 3 = 85 and a 4-bit 1 becomes 255 / 15 = 17.
            uint32_t c = l.bps == 16 ? s[0] >> 8 : s[0] * 255 / ((1u << l.bps) - 1);
            if (l.photometric == PHOTOMETRIC_MINISWHITE) c = 255 - c;
            // Alpha survives only for contiguous 8-bit gray with exactly two samples, and the gray
            // is not multiplied by it even when it is unassociated. Other contiguous gray comes
            // out opaque.
            return rgba(c, c, c, alpha && l.spp == 2 && l.bps == 8 ? s[1] : 255);
        }
        case PHOTOMETRIC_RGB:
            return rgb_rule(s[0], s[1], s[2], s.size() > 3 ? s[3] : 0);
        case PHOTOMETRIC_PALETTE: {
            // A single entry of 256 or more in any channel marks the whole colormap as 16-bit, so
            // that high bytes are used. With none, the entries are taken as 8-bit values already.
            bool wide = false;
            for (const auto& c : l.cmap)
                for (uint16_t v : c) wide |= v >= 256;
            auto e = [&](int k) { return wide ? l.cmap[k][s[0]] >> 8 : l.cmap[k][s[0]] & 0xFFu; };
            return rgba(e(0), e(1), e(2));
        }
        case PHOTOMETRIC_SEPARATED: {
            // The light left by black scales what each ink leaves: with ink 55 and black 155, k is
            // 100 and the channel is 100 * 200 / 255 = 78, rounded down.
            const uint32_t k = 255 - s[3];
            return rgba(k * (255 - s[0]) / 255, k * (255 - s[1]) / 255, k * (255 - s[2]) / 255);
        }
        case PHOTOMETRIC_YCBCR:
            return tiff_test::ycbcr_pixel(static_cast<int>(s[0]), static_cast<int>(s[1]),
                                          static_cast<int>(s[2]));
        case PHOTOMETRIC_CIELAB:
            // The a and b samples are signed bytes held in unsigned ones, so a stored 200 means
            // -56, while L stays unsigned.
            return tiff_test::cielab_pixel(static_cast<int>(s[0]), static_cast<int8_t>(s[1]),
                                           static_cast<int8_t>(s[2]), l.white[0], l.white[1]);
        default:
            return 0;
    }
}

// Compares byte by byte and returns the largest difference. Subtracting the whole words would
// mislead: 0x0100 and 0x00FF differ by 1 as integers but by 255 in their low channel.
int channel_diff(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
        d = std::max(d, std::abs(x));
    }
    return d;
}

Layout layout_of(TIFF* tif) {
    // Zeroed first, so a tag that the file lacks leaves a defined value behind.
    Layout l{};
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
    uint16_t planar = 1, n = 0;
    uint16_t* kinds = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    l.separate = planar == PLANARCONFIG_SEPARATE && l.spp > 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, &kinds);
    // Only the first extra sample decides the alpha rule. 0xFFFF matches none of the kinds that
    // expect_pixel tests for.
    l.extra_kind = n ? kinds[0] : 0xFFFF;
    // The pointer is used without a check, so this has to be the defaulted lookup, which supplies
    // a white point for files without the tag.
    float* white = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &white);
    l.white[0] = white[0];
    l.white[1] = white[1];
    uint16_t *r, *g, *b;
    if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) {
        // Each channel is its own array of 2^bps entries. BitsPerSample must therefore already be
        // in l, or the wrong number of entries would be copied.
        const size_t entries = size_t{1} << l.bps;
        l.cmap[0].assign(r, r + entries);
        l.cmap[1].assign(g, g + entries);
        l.cmap[2].assign(b, b + entries);
    }
    return l;
}

// Samples of pixel (x, y) from decoded samples in host order, contiguous rows or planes.
std::vector<uint32_t> samples_at(const Layout& l, const uint8_t* data, uint32_t w, uint32_t h,
                                 uint32_t x, uint32_t y) {
    std::vector<uint32_t> s(l.spp);
    for (uint16_t k = 0; k < l.spp; ++k) {
        // In planes, k whole images of w * h samples come first; contiguous samples sit side by
        // side in the pixel. For w 5, h 3, three samples and x 2, y 1, k 2, the index is (2 * 3 +
        // 1) * 5 + 2 = 37 in planes and (5 + 2) * 3 + 2 = 23 contiguous.
        const size_t i = l.separate ? (size_t{k} * h + y) * w + x : (size_t{y} * w + x) * l.spp + k;
        if (l.bps == 16) {
            uint16_t v;
            // Copied instead of read through a cast pointer, since the byte buffer promises no
            // alignment for 16-bit values.
            memcpy(&v, data + 2 * i, 2);
            s[k] = v;
        } else {
            // Samples of 8 bits or fewer take one whole byte each in the decoded data, so 1-bit
            // images need no unpacking here.
            s[k] = data[i];
        }
    }
    return s;
}

// Reads the whole image top row first and compares every pixel with the samples' rule.
void expect_raster(TIFF* tif, const uint8_t* samples, int tol) {
    const Layout l = layout_of(tif);
    uint32_t w = 0, h = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The filler makes a pixel that the reader leaves unwritten show up as a mismatch instead of
    // passing as black.
    std::vector<uint32_t> raster(size_t{w} * h, 0xDEADBEEF);
    // A failed assertion here leaves only this helper; the calling test carries on and still
    // closes its file.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    int bad = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t want = expect_pixel(l, samples_at(l, samples, w, h, x, y));
            const uint32_t got = raster[size_t{y} * w + x];
            // The count grows only for pixels beyond the tolerance. The first three are printed
            // and the rest are just counted, so a wholly wrong image does not flood the log.
            if (channel_diff(want, got) > tol && bad++ < 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " want "
                              << want;
        }
    }
    EXPECT_EQ(bad, 0);
}

// w x h pixels read top row first through the record.
std::vector<uint32_t> read_top_first(TIFF* tif, uint32_t w, uint32_t h) {
    TIFFRGBAImage img;
    char emsg[1024];
    std::vector<uint32_t> raster(size_t{w} * h);
    EXPECT_EQ(TIFFRGBAImageBegin(&img, tif, 1, emsg), 1) << emsg;
    // The orientation has to be set between Begin, which fills the record, and Get, which reads
    // it. Without it the rows would arrive bottom first and the callers' y * w + x indexing would
    // hit the wrong row.
    img.req_orientation = ORIENTATION_TOPLEFT;
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), w, h), 1);
    TIFFRGBAImageEnd(&img);
    return raster;
}

// Builds the list of case names, has the oracle write every file in one batch and decode them in
// another, then compares the reader's raster with the formulas applied to the decoded samples.
// Case i, path i and decoded[i] belong together throughout.
TEST(RgbaReaderTest, OracleCasesMatchTheFormulas) {
    std::vector<std::string> cases;
    for (const char* org : {"strips", "tiles"}) {
        // Names run photometric, bits, alpha, planar layout and organisation, as in
        // rgba/rgb/8/none/contig/strips. The loops give 44 names for each organisation, 88 in all.
        auto add = [&](const std::string& c) { cases.push_back("rgba/" + c + "/" + org); };
        for (const char* ph : {"minisblack", "miniswhite"}) {
            add(std::string(ph) + "/1/none/contig");
            for (const char* bits : {"8", "16"}) {
                add(std::string(ph) + "/" + bits + "/none/contig");
                for (const char* alpha : {"assoc", "unassoc"})
                    for (const char* planar : {"contig", "separate"})
                        add(std::string(ph) + "/" + bits + "/" + alpha + "/" + planar);
            }
        }
        for (const char* bits : {"8", "16"})
            for (const char* alpha : {"none", "assoc", "unassoc", "unspec"})
                for (const char* planar : {"contig", "separate"})
                    add(std::string("rgb/") + bits + "/" + alpha + "/" + planar);
        add("palette/8/none/contig");
        for (const char* planar : {"contig", "separate"}) {
            add(std::string("separated/8/none/") + planar);
            add(std::string("ycbcr/8/none/") + planar);
        }
        add("cielab/8/none/contig");
    }
    suite::test::TempDir dir;
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<std::string> paths;
    for (size_t i = 0; i < cases.size(); ++i) {
        paths.push_back(dir.file("case" + std::to_string(i) + ".tif"));
        jobs.emplace_back(cases[i], paths.back());
    }
    ASSERT_TRUE(tiff_test::oracle_write(jobs)) << "oracle";
    const auto decoded = tiff_test::oracle_pixels(paths);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i]);
        ASSERT_FALSE(decoded[i].empty());
        MessageLog log;
        TIFF* tif = TIFFOpen(paths[i].c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const bool lab = cases[i].find("cielab") != std::string::npos;
        // CIELAB may be off by one step in a channel; every other case has to match exactly.
        expect_raster(tif, decoded[i].data(), lab ? 1 : 0);
        TIFFClose(tif);
        EXPECT_EQ(log.errors(), 0u) << log.dump();
    }
}

// Packed samples of 1, 2 and 4 bits (which the oracle cannot unpack), written by the library
// from rows the test packs, read whole, clipped in tiles and into a narrower raster.
TEST(RgbaReaderTest, PackedSamplesUnpackAndSkipToTheNextRow) {
    // A row of 21 pixels ends inside a byte at each depth: 21, 42 and 84 bits take 3, 6 and 11
    // bytes. The padding bits must be skipped before the next row starts.
    constexpr uint32_t kW = 21, kH = 7;
    for (uint16_t photometric :
         {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_PALETTE}) {
        for (uint16_t bits : {1, 2, 4}) {
            for (bool tiled : {false, true}) {
                SCOPED_TRACE(::testing::Message() << photometric << "/" << bits << "/" << tiled);
                // A pure function of the position, so the packer and the final comparison get the
                // same value without a stored picture. The mask keeps it within the sample's
                // range.
                auto sample = [&](uint32_t x, uint32_t y) {
                    return ((x * 5 + y * 3 + x * y) % 7) & ((1u << bits) - 1);
                };
                // Rows of `width` pixels packed most significant first.
                auto pack_rows = [&](uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows) {
                    const uint32_t row_bytes = (width * bits + 7) / 8;
                    std::vector<uint8_t> out(size_t{row_bytes} * rows, 0);
                    for (uint32_t y = 0; y < rows; ++y)
                        for (uint32_t x = 0; x < width; ++x) {
                            // Tiles reach past the picture's right and bottom edges; those pixels
                            // keep the zero the buffer was filled with.
                            if (x0 + x >= kW || y0 + y >= kH) continue;
                            const uint32_t bit = x * bits;
                            // The leftmost pixel goes in the highest bits. With 2-bit samples, x 5
                            // starts at bit 10, which is byte 1 shifted left by 8 - 2 - 2 = 4.
                            out[y * row_bytes + bit / 8] |= static_cast<uint8_t>(
                                sample(x0 + x, y0 + y) << (8 - bits - bit % 8));
                        }
                    return out;
                };
                std::vector<std::vector<uint8_t>> pieces;
                if (tiled) {
                    for (uint32_t ty = 0; ty < kH; ty += 16)
                        for (uint32_t tx = 0; tx < kW; tx += 16)
                            pieces.push_back(pack_rows(tx, ty, 16, 16));
                } else {
                    // Seven rows in strips of three give 3, 3 and 1, so the last strip is a short
                    // one.
                    for (uint32_t y = 0; y < kH; y += 3)
                        pieces.push_back(pack_rows(0, y, kW, std::min(3u, kH - y)));
                }
                const uint32_t entries = 1u << bits;
                std::vector<uint16_t> red(entries), green(entries), blue(entries);
                for (uint32_t i = 0; i < entries; ++i) {
                    // The ramps stay within 16 bits even for index 15, where red is 60300 and
                    // green 20535. green[0] is 65535 at every depth, so the colormap always counts
                    // as 16-bit.
                    red[i] = static_cast<uint16_t>(i * 4000 + 300);
                    green[i] = static_cast<uint16_t>(65535 - i * 3000);
                    blue[i] = static_cast<uint16_t>(i * 1111);
                }
                const auto bytes = write_image({kW, kH, bits, 1, photometric, tiled ? 16u : 0u, 3},
                                               pieces, [&](TIFF* t) {
                                                   if (photometric == PHOTOMETRIC_PALETTE)
                                                       TIFFSetField(t, TIFFTAG_COLORMAP, red.data(),
                                                                    green.data(), blue.data());
                                               });
                Opened o(bytes, "r");
                ASSERT_NE(o.tif, nullptr);
                const Layout l = layout_of(o.tif);
                // Widths 21, 18 and 15. At 18 the second tile is cut to two pixels, and 15 ends
                // inside the first tile. At 1 bit in strips, 15 pixels use two of the row's three
                // bytes, so the reader has to step over the unread one.
                for (uint32_t w : {kW, kW - 3, kW - 6}) {
                    const std::vector<uint32_t> raster = read_top_first(o.tif, w, kH);
                    for (uint32_t y = 0; y < kH; ++y)
                        for (uint32_t x = 0; x < w; ++x)
                            ASSERT_EQ(raster[size_t{y} * w + x], expect_pixel(l, {sample(x, y)}))
                                << "w " << w << " at " << x << "," << y;
                }
            }
        }
    }
}

// A Group 4 fax page without PhotometricInterpretation reads as white-is-zero through the fax
// decoder: set bits are black.
TEST(RgbaReaderTest, FaxPagesReadAsWhiteIsZero) {
    // 37 pixels need five bytes a row, with three unused bits at the end.
    constexpr uint32_t kW = 37, kH = 9;
    const uint32_t row_bytes = (kW + 7) / 8;
    std::vector<uint8_t> bits(row_bytes * kH, 0);
    // Black runs are three pixels wide and twelve apart, and each row shifts them three pixels to
    // the left, so neighbouring rows never repeat.
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            if ((x / 3 + y) % 4 == 0)
                bits[y * row_bytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    const auto bytes =
        write_image({kW, kH, 1, 1, PHOTOMETRIC_MINISWHITE, 0, kH}, {bits},
                    [](TIFF* t) { TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4); });
    Opened o(bytes, "r");
    ASSERT_NE(o.tif, nullptr);
    // Removed only after opening, so that the reader has to infer the interpretation; the lookup
    // below confirms that the tag is really gone.
    TIFFUnsetField(o.tif, TIFFTAG_PHOTOMETRIC);
    uint16_t photometric;
    ASSERT_EQ(TIFFGetField(o.tif, TIFFTAG_PHOTOMETRIC, &photometric), 0);
    std::vector<uint32_t> raster(kW * kH);
    ASSERT_EQ(TIFFReadRGBAImageOriented(o.tif, kW, kH, raster.data(), ORIENTATION_TOPLEFT, 1), 1);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const bool black = (bits[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(raster[y * kW + x], black ? rgba(0, 0, 0) : rgba(255, 255, 255))
                << x << "," << y;
        }
}

// A 5 x 3 RGB image with Orientation o read into a raster asked to be in orientation q: rows
// and columns are reversed where the two disagree on where the first row and column lie.
TEST(RgbaReaderTest, OrientationsFlipRowsAndColumns) {
    constexpr uint32_t kW = 5, kH = 3;
    // Red encodes the column and green the row, at most 160 each, so every pixel is unique and any
    // misplaced one is noticed.
    auto pixel_at = [](uint32_t x, uint32_t y) { return rgba(x * 40, y * 80, 7, 255); };
    std::vector<uint8_t> samples;
    // Relies on red being the lowest byte of a raster word, then green, then blue: shifting by 0,
    // 8 and 16 yields the samples in file order.
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
            for (int k = 0; k < 3; ++k)
                samples.push_back(static_cast<uint8_t>(pixel_at(x, y) >> (8 * k)));
    for (bool tiled : {false, true}) {
        for (uint16_t o = 1; o <= 8; ++o) {
            std::vector<std::vector<uint8_t>> pieces;
            if (tiled) {
                // The picture fills only the top left corner of one 16 x 16 tile. Each row is
                // copied to a 48-byte stride and the rest stays zero.
                std::vector<uint8_t> tile(16 * 16 * 3, 0);
                for (uint32_t y = 0; y < kH; ++y)
                    memcpy(&tile[y * 16 * 3], &samples[y * kW * 3], kW * 3);
                pieces.push_back(tile);
            } else {
                pieces.push_back(samples);
            }
            const auto bytes =
                write_image({kW, kH, 8, 3, PHOTOMETRIC_RGB, tiled ? 16u : 0u, kH}, pieces,
                            [&](TIFF* t) { TIFFSetField(t, TIFFTAG_ORIENTATION, o); });
            Opened f(bytes, "r");
            ASSERT_NE(f.tif, nullptr);
            // Orientations 5 to 8, which also swap rows and columns, are expected to act like 1 to
            // 4: only the flips are applied and the raster stays 5 x 3. Orientation 6, for
            // instance, acts like 2, with its first row at the top and first column at the right.
            const uint16_t fo = o > 4 ? o - 4 : o;
            for (uint16_t q = 1; q <= 8; ++q) {
                SCOPED_TRACE(::testing::Message() << "tiled " << tiled << " o " << o << " q " << q);
                const uint16_t fq = q > 4 ? q - 4 : q;
                const bool top = fo <= 2, left = fo == 1 || fo == 4;
                const bool want_top = fq <= 2, want_left = fq == 1 || fq == 4;
                std::vector<uint32_t> raster(kW * kH);
                ASSERT_EQ(TIFFReadRGBAImageOriented(f.tif, kW, kH, raster.data(), q, 1), 1);
                for (uint32_t y = 0; y < kH; ++y)
                    for (uint32_t x = 0; x < kW; ++x) {
                        // An axis is mirrored when the file and the request disagree on it. With o
                        // 1 and q 3 both do, so raster pixel (0, 0) must be picture pixel (4, 2).
                        const uint32_t sx = left == want_left ? x : kW - 1 - x;
                        const uint32_t sy = top == want_top ? y : kH - 1 - y;
                        ASSERT_EQ(raster[y * kW + x], pixel_at(sx, sy)) << x << "," << y;
                    }
            }
        }
    }
}

// YCbCr blocks of every subsampling, packed by the test, at odd sizes: whole strips, clipped
// tiles and rasters narrower than the image.
TEST(RgbaReaderTest, YCbCrSubsamplingsConvertEveryPixel) {
    // Neither size is a multiple of 2 or 4, so subsampled blocks are cut at the right and bottom
    // edges: 21 is five blocks of four and one column, 11 is two blocks of four and three rows.
    constexpr uint32_t kW = 21, kH = 11;
    const std::pair<uint16_t, uint16_t> factors[] = {{1, 1}, {1, 2}, {2, 1}, {2, 2},
                                                     {4, 1}, {4, 2}, {4, 4}};
    for (auto [hs, vs] : factors) {
        // Samples of the block holding (x, y) in image block coordinates.
        auto luma = [](uint32_t x, uint32_t y) { return (x * 11 + y * 23 + 5) & 0xFF; };
        auto cb = [](uint32_t bx, uint32_t by) { return (bx * 37 + by * 59 + 40) & 0xFF; };
        auto cr = [](uint32_t bx, uint32_t by) { return (bx * 71 + by * 13 + 90) & 0xFF; };
        // Blocks covering width x rows pixels from (x0, y0).
        auto pack = [&](uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows) {
            // A block holds its hs * vs luminance samples row by row, then one Cb and one Cr, so a
            // 2 x 2 block takes six bytes. Block counts are rounded up, because a block cut by the
            // edge is still stored whole.
            std::vector<uint8_t> out;
            for (uint32_t by = 0; by < (rows + vs - 1) / vs; ++by)
                for (uint32_t bx = 0; bx < (width + hs - 1) / hs; ++bx) {
                    for (uint32_t j = 0; j < vs; ++j)
                        for (uint32_t i = 0; i < hs; ++i)
                            out.push_back(
                                static_cast<uint8_t>(luma(x0 + bx * hs + i, y0 + by * vs + j)));
                    // The divisions are exact only because every piece starts on a block boundary:
                    // tiles at multiples of 16, strips at multiples of 2 * vs.
                    out.push_back(static_cast<uint8_t>(cb(x0 / hs + bx, y0 / vs + by)));
                    out.push_back(static_cast<uint8_t>(cr(x0 / hs + bx, y0 / vs + by)));
                }
            return out;
        };
        for (bool tiled : {false, true}) {
            SCOPED_TRACE(::testing::Message() << hs << "x" << vs << " tiled " << tiled);
            std::vector<std::vector<uint8_t>> pieces;
            // Two rows of blocks to a strip. A strip height that is no multiple of vs would split
            // a block between strips.
            const uint32_t rps = 2u * vs;
            if (tiled) {
                for (uint32_t ty = 0; ty < kH; ty += 16)
                    for (uint32_t tx = 0; tx < kW; tx += 16) pieces.push_back(pack(tx, ty, 16, 16));
            } else {
                for (uint32_t y = 0; y < kH; y += rps)
                    pieces.push_back(pack(0, y, kW, std::min(rps, kH - y)));
            }
            const auto bytes =
                write_image({kW, kH, 8, 3, PHOTOMETRIC_YCBCR, tiled ? 16u : 0u, rps}, pieces,
                            [&](TIFF* t) { TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, hs, vs); });
            Opened o(bytes, "r");
            ASSERT_NE(o.tif, nullptr);
            // Widths 21, 20 and 15. With four-wide blocks, 20 leaves out the last block entirely,
            // and 15 stops after three columns of its fourth block, so the reader must use part of
            // a block and still skip the rest of the row.
            for (uint32_t w : {kW, kW - 1, kW - 6}) {
                const std::vector<uint32_t> raster = read_top_first(o.tif, w, kH);
                // Every pixel of a block takes that block's Cb and Cr unchanged, found by integer
                // division; nothing is interpolated between blocks.
                for (uint32_t y = 0; y < kH; ++y)
                    for (uint32_t x = 0; x < w; ++x)
                        ASSERT_EQ(raster[size_t{y} * w + x],
                                  tiff_test::ycbcr_pixel(static_cast<int>(luma(x, y)),
                                                         static_cast<int>(cb(x / hs, y / vs)),
                                                         static_cast<int>(cr(x / hs, y / vs))))
                            << "w " << w << " at " << x << "," << y;
            }
        }
    }
}

TEST(ColorConversionTest, YCbCrVectors) {
    // The converter and its lookup tables share one caller-supplied block, so nothing has to be
    // freed apart from the vector.
    std::vector<unsigned char> block(TIFF_YCBCR_BLOCK_SIZE);
    auto* t = reinterpret_cast<TIFFYCbCrToRGB*>(block.data());
    float luma[3] = {0.299f, 0.587f, 0.114f};
    // Black and white reference pairs for Y, Cb and Cr. These are the full range, so Y passes
    // unscaled and chroma is centred on 128.
    float rbw[6] = {0, 255, 128, 255, 128, 255};
    ASSERT_EQ(TIFFYCbCrToRGBInit(t, luma, rbw), 0);
    // The clamp table is indexed from -256 to 767, so sums that fall below 0 or rise above 255 are
    // limited by the lookup itself.
    EXPECT_EQ(t->clamp_tab[-256], 0);
    EXPECT_EQ(t->clamp_tab[77], 77);
    EXPECT_EQ(t->clamp_tab[767], 255);
    struct Case {
        uint32_t y;
        int32_t cb, cr;
        uint32_t r, g, b;
    };
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0},
        {255, 128, 128, 255, 255, 255}, {300, 128, 128, 255, 255, 255},  // Y limited to 255
        {128, 900, -50, 0, 135, 255},    // Cb, Cr clamped to 255 and 0 before lookup
        {255, 128, 255, 255, 164, 255},  // red above 255 limited
        {0, 0, 128, 0, 44, 0},           // blue below 0 limited
    };
    for (const Case& c : cases) {
        uint32_t r, g, b;
        TIFFYCbCrtoRGB(t, c.y, c.cb, c.cr, &r, &g, &b);
        EXPECT_EQ(rgba(r, g, b), tiff_test::ycbcr_pixel(static_cast<int>(c.y), c.cb, c.cr))
            << c.y << " " << c.cb << " " << c.cr;
        // Rows with neutral Cb and Y in range are also held to literal numbers, independent of the
        // helper's formula. For {255, 128, 255} green is 255 - 0.714 * 127, about 164.
        if (c.y <= 255 && c.cb == 128) {
            EXPECT_EQ(rgba(r, g, b), rgba(c.r, c.g, c.b));
        }
    }
    // An empty reference range divides by 1: luminance codes pass through unscaled.
    float flat[6] = {10, 10, 128, 255, 128, 255};
    ASSERT_EQ(TIFFYCbCrToRGBInit(t, luma, flat), 0);
    // The tables hold unclamped values: code 20 is 10 above black, times 255, divided by 1, which
    // is 2550.
    EXPECT_EQ(t->y_tab[20], (20 - 10) * 255);
    EXPECT_EQ(t->y_tab[10], 0);
}

// Checks the converter at white and black for one display, then initialises the same record again
// with altered luminance ranges and checks the steps and the limits they lead to.
TEST(ColorConversionTest, CIELabVectors) {
    const TIFFDisplay srgb = {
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
        2.4f};
    TIFFCIELabToRGB lab;
    float white[3] = {96.42f, 100.0f, 82.49f};
    ASSERT_EQ(TIFFCIELabToRGBInit(&lab, &srgb, white), 0);
    // The gamma table spans the range between the darkest and brightest luminance in 1500 steps,
    // hence (100 - 1) / 1500 for a display from 1 to 100.
    EXPECT_EQ(lab.range, 1500);
    EXPECT_FLOAT_EQ(lab.step_r, 99.0f / 1500);
    float X, Y, Z;
    uint32_t r, g, b;
    TIFFCIELabToXYZ(&lab, 255, 0, 0, &X, &Y, &Z);
    // A sample of 255 stands for full lightness, so Y must come back as the reference white's own
    // 100.
    EXPECT_NEAR(Y, 100.0f, 1e-3);
    TIFFXYZToRGB(&lab, X, Y, Z, &r, &g, &b);
    // This white is not neutral under the sRGB matrix. Blue gets 0.0556 * 96.42 - 0.2040 * 100 +
    // 1.0570 * 82.49, about 72 of 100, which the gamma lifts to roughly 222, while red exceeds 100
    // and is limited to 255.
    EXPECT_GE(std::min({r, g, b}), 220u);
    EXPECT_EQ(std::max({r, g, b}), 255u);
    TIFFCIELabToXYZ(&lab, 0, 0, 0, &X, &Y, &Z);
    TIFFXYZToRGB(&lab, X, Y, Z, &r, &g, &b);
    EXPECT_EQ(rgba(r, g, b), rgba(0, 0, 0));
    // Separate luminance ranges per primary, and one that is empty: no division by zero, the
    // empty primary stays at its first step.
    TIFFDisplay odd = srgb;
    odd.lum_max_g = 50.0f;
    odd.lum_min_b = odd.lum_max_b = 100.0f;
    odd.value_max_r = 200;
    ASSERT_EQ(TIFFCIELabToRGBInit(&lab, &odd, white), 0);
    EXPECT_FLOAT_EQ(lab.step_g, 49.0f / 1500);
    EXPECT_FLOAT_EQ(lab.step_b, 0.0f);
    // Red works out near 118 and green near 98, both above their maxima of 100 and 50, so each
    // gives its top value: 200 for red, 255 for green. Blue has no range and gives 0.
    TIFFXYZToRGB(&lab, 96.42f, 100.0f, 82.49f, &r, &g, &b);
    EXPECT_EQ(r, 200u);
    EXPECT_EQ(g, 255u);
    EXPECT_EQ(b, 0u);
}

// ---------------------------------------------------------------------------------------------
// Refusals and set-up.

std::vector<uint8_t> gray_file(std::vector<tiff_test::Entry> changes, uint16_t bits = 8,
                               uint16_t samples = 1) {
    tiff_test::TiffBuilder b(false, false);
    // 64 bytes are enough for 4 x 4 pixels of up to four 8-bit samples. As every byte is 0x55, the
    // tests know each 8-bit sample without computing it.
    const uint64_t off = b.add_blob(std::vector<uint8_t>(64, 0x55));
    auto entries = tiff_test::TiffBuilder::image_entries(b, 4, 4, bits, samples, 4, {off}, {64});
    // The changes go over a complete set of entries, so a test names only what differs. An entry
    // with count 0 removes its tag, any other replaces or adds it.
    for (const auto& e : changes) {
        if (e.count == 0)
            tiff_test::set_entry(entries, e.tag, nullptr);
        else
            tiff_test::set_entry(entries, e.tag, &e);
    }
    b.add_ifd(entries);
    return b.build();
}

// Runs each unsupported file through the check, the set-up and the convenience reader, and expects
// the same message from each one that refuses it.
TEST(RgbaReaderTest, RefusalsWriteTheirMessages) {
    // Serves only to make entries; gray_file assembles each file with a builder of its own.
    tiff_test::TiffBuilder b(false, false);
    const tiff_test::Entry no_photometric{262, 3, 0, {}, {}};
    struct Case {
        std::vector<uint8_t> file;
        // When true, TIFFRGBAImageOK accepts the file and only TIFFRGBAImageBegin finds that no
        // routine fits it.
        bool begin;  // refused by set-up only
        const char* emsg;
    };
    const Case cases[] = {
        {gray_file({b.shorts(259, {34661})}), false,
         "Sorry, requested compression method is not configured"},
        {gray_file({}, 3), false, "Sorry, can not handle images with 3-bit samples"},
        {gray_file({no_photometric}, 8, 2), false, "Missing needed PhotometricInterpretation tag"},
        {gray_file({}, 2, 2), false,
         "Sorry, can not handle contiguous data with PhotometricInterpretation=1, and "
         "Samples/pixel=2 and Bits/Sample=2"},
        {gray_file({b.shorts(262, {2})}, 8, 2), false,
         "Sorry, can not handle RGB image with Color channels=2"},
        {gray_file({b.shorts(262, {5}), b.shorts(332, {2})}, 8, 4), false,
         "Sorry, can not handle separated image with InkSet=2"},
        {gray_file({b.shorts(262, {5})}, 8, 3), false,
         "Sorry, can not handle separated image with Samples/pixel=3"},
        {gray_file({b.shorts(262, {32844}), b.shorts(259, {5})}), false,
         "Sorry, LogL data must have Compression=34676"},
        {gray_file({b.shorts(262, {32845}), b.shorts(259, {5})}, 8, 3), false,
         "Sorry, LogLuv data must have Compression=34676 or 34677"},
        {gray_file({b.shorts(262, {4})}), false,
         "Sorry, can not handle image with PhotometricInterpretation=4"},
        {gray_file({b.shorts(262, {8})}, 16, 3), true, "Sorry, can not handle image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.emsg);
        MessageLog log;
        Opened o(c.file, "r");
        ASSERT_NE(o.tif, nullptr) << log.dump();
        char emsg[1024] = "";
        EXPECT_EQ(TIFFRGBAImageOK(o.tif, emsg), c.begin ? 1 : 0);
        if (!c.begin) {
            EXPECT_STREQ(emsg, c.emsg);
        }
        TIFFRGBAImage img;
        // Emptied so that text left by the check above cannot satisfy the comparison after set-up.
        strcpy(emsg, "");
        // The search is case-sensitive, so only the first case, with its lower-case word, skips
        // the direct set-up call. The LogL and LogLuv messages spell it with a capital and are
        // still tested.
        if (c.begin || std::string(c.emsg).find("compression") == std::string::npos) {
            EXPECT_EQ(TIFFRGBAImageBegin(&img, o.tif, 0, emsg), 0);
            EXPECT_STREQ(emsg, c.emsg);
        }
        // The convenience reader reports the same text as an error.
        std::vector<uint32_t> raster(16);
        // Dropping the earlier messages makes sure that the error found below comes from the
        // convenience reader.
        log.clear();
        EXPECT_EQ(TIFFReadRGBAImage(o.tif, 4, 4, raster.data(), 0), 0);
        EXPECT_TRUE(log.has_error(c.emsg)) << log.dump();
    }
}

// Checks the two defaults that set-up fills in itself: the interpretation, guessed from the
// compression when the tag is absent, and the alpha kind of a fourth RGB sample that no tag
// describes.
TEST(RgbaReaderTest, MissingPhotometricFollowsTheCompression) {
    tiff_test::TiffBuilder b(false, false);
    const tiff_test::Entry no_photometric{262, 3, 0, {}, {}};
    for (auto [compression, want] :
         {std::pair<uint16_t, uint16_t>{4, PHOTOMETRIC_MINISWHITE}, {5, PHOTOMETRIC_MINISBLACK}}) {
        MessageLog log;
        // The strip holds no valid compressed data, which does not matter here because only set-up
        // runs and no pixels are read.
        Opened o(gray_file({no_photometric, b.shorts(259, {compression})}, 1), "r");
        ASSERT_NE(o.tif, nullptr);
        TIFFRGBAImage img;
        char emsg[1024];
        ASSERT_EQ(TIFFRGBAImageBegin(&img, o.tif, 0, emsg), 1) << emsg;
        EXPECT_EQ(img.photometric, want);
        TIFFRGBAImageEnd(&img);
    }
    // Four RGB samples without ExtraSamples: the fourth is associated alpha.
    Opened o(gray_file({b.shorts(262, {2})}, 8, 4), "r");
    TIFFRGBAImage img;
    char emsg[1024];
    ASSERT_EQ(TIFFRGBAImageBegin(&img, o.tif, 0, emsg), 1) << emsg;
    EXPECT_EQ(img.alpha, EXTRASAMPLE_ASSOCALPHA);
    std::vector<uint32_t> raster(16);
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 1);
    // Associated alpha passes through untouched. Had the sample been taken as unassociated, each
    // colour would be (85 * 85 + 127) / 255 = 28, or 0x1C, instead of 0x55.
    EXPECT_EQ(raster[0], 0x55555555u);
    TIFFRGBAImageEnd(&img);
}

// A set-up that fails after building tables frees them all, not only the colormap copies: a
// 16-bit palette (copies made, no routine) and 4x2 YCbCr in planes (converter built, only 1x1
// has a routine).
TEST(RgbaReaderTest, FailedSetUpFreesItsTables) {
    tiff_test::TiffBuilder b(false, false);
    // A 16-bit palette has 65536 entries for each of its three channels, stored one channel after
    // the other.
    std::vector<uint16_t> cmap(3 * 65536, 0x1234);
    struct Case {
        std::vector<uint8_t> file;
        bool planes;
    };
    const Case cases[] = {{gray_file({b.shorts(262, {3}), b.shorts(320, cmap)}, 16), false},
                          {gray_file({b.shorts(262, {6}), b.shorts(530, {4, 2})}, 8, 3), true}};
    for (const Case& c : cases) {
        MessageLog log;
        Opened o(c.file, "r");
        ASSERT_NE(o.tif, nullptr) << log.dump();
        // Overrides the layout in the opened directory, so the file itself can remain an ordinary
        // contiguous one.
        if (c.planes) TIFFSetField(o.tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
        TIFFRGBAImage img;
        // Filling the record with a non-zero pattern proves that the null pointers checked below
        // were written by the failing call and were not there from the start.
        memset(&img, 0xA5, sizeof(img));
        char emsg[1024];
        ASSERT_EQ(TIFFRGBAImageBegin(&img, o.tif, 0, emsg), 0);
        EXPECT_STREQ(emsg, "Sorry, can not handle image");
        EXPECT_EQ(img.red_cmap, nullptr);
        EXPECT_EQ(img.ycbcr, nullptr);
        EXPECT_EQ(img.get, nullptr);
    }
}

// The colormap copy takes 2^bits entries but reads only those the directory holds.
TEST(RgbaReaderTest, ColormapCopyReadsOnlyWhatTheDirectoryHolds) {
    tiff_test::MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4);
    // The depth is 1 while the colormap is set, so the directory keeps two entries per channel.
    // Raising it to 8 afterwards makes set-up want 256, and the order of these calls is what
    // creates the mismatch.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFRGBAImage img;
    char emsg[1024];
    EXPECT_EQ(TIFFRGBAImageBegin(&img, tif, 0, emsg), 0);
    EXPECT_STREQ(emsg, "Missing required \"Colormap\" tag");
    uint16_t r[2] = {0x1000, 0xFF00}, g[2] = {0x2000, 0xEE00}, b[2] = {0x3000, 0xDD00};
    TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    ASSERT_EQ(TIFFRGBAImageBegin(&img, tif, 0, emsg), 1) << emsg;
    EXPECT_EQ(img.red_cmap[1], 0xFF);  // scaled as a 16-bit colormap
    EXPECT_EQ(img.blue_cmap[0], 0x30);
    // Entries beyond the two that exist must be zero, not whatever lies after the directory's
    // arrays.
    for (int i = 2; i < 256; ++i) ASSERT_EQ(img.green_cmap[i], 0) << i;
    EXPECT_EQ(img.pal_map[1][0], rgba(0xFF, 0xEE, 0xDD));
    TIFFRGBAImageEnd(&img);
    TIFFClose(tif);
}

// Raster sizes the put routines cannot serve are refused.
TEST(RgbaReaderTest, RasterSizesOutsideTheImageAreRefused) {
    MessageLog log;
    Opened o(gray_file({}), "r");
    ASSERT_NE(o.tif, nullptr);
    std::vector<uint32_t> raster(64);
    TIFFRGBAImage img;
    char emsg[1024];
    ASSERT_EQ(TIFFRGBAImageBegin(&img, o.tif, 0, emsg), 1);
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 5, 4), 0);
    EXPECT_TRUE(log.has_error("Raster width 5 is above the image width 4")) << log.dump();
    // Skipping one row leaves three of the four, so a height of 4 is now refused and 3 is
    // accepted.
    img.row_offset = 1;
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 4), 0);
    EXPECT_EQ(TIFFRGBAImageGet(&img, raster.data(), 4, 3), 1);
    TIFFRGBAImageEnd(&img);
    log.clear();
    EXPECT_EQ(TIFFReadRGBAImage(o.tif, 5, 4, raster.data(), 0), 0);
    EXPECT_EQ(TIFFReadRGBAImage(o.tif, 4, 3, raster.data(), 0), 0);
    EXPECT_TRUE(log.has_error("Raster height 3 is below the image height 4")) << log.dump();
    // A larger raster holds the picture in its last rows.
    std::fill(raster.begin(), raster.end(), 7u);
    // Six rows for a four-row picture leave two spare rows at the start: words 0 to 7 keep the
    // filler and the picture begins at word 8.
    EXPECT_EQ(TIFFReadRGBAImage(o.tif, 4, 6, raster.data(), 0), 1);
    EXPECT_EQ(raster[0], 7u);
    EXPECT_EQ(raster[8], rgba(0x55, 0x55, 0x55));
}

// Strip and tile readers: their refusals, the tile spread over a full tile raster, and a
// failed read that is still converted but reported by the result.
TEST(RgbaReaderTest, StripAndTileReaders) {
    MessageLog log;
    constexpr uint32_t kW = 20, kH = 6;
    std::vector<uint8_t> tile(16 * 16, 0);
    // Each sample equals its own position in the tile, row * 16 + column, so the check further
    // down can tell exactly where a pixel came from.
    for (int i = 0; i < 256; ++i) tile[i] = static_cast<uint8_t>(i);
    Opened tiled(write_image({kW, kH, 8, 1, PHOTOMETRIC_MINISBLACK, 16, 0}, {tile, tile}), "r");
    Opened strips(write_image({kW, kH, 8, 1, PHOTOMETRIC_MINISBLACK, 0, 4},
                              {std::vector<uint8_t>(80, 9), std::vector<uint8_t>(40, 3)}),
                  "r");
    ASSERT_NE(tiled.tif, nullptr);
    ASSERT_NE(strips.tif, nullptr);
    // 256 words hold a full 16 x 16 tile, and also the largest strip, 4 rows of 20 pixels.
    std::vector<uint32_t> raster(256, 1);
    EXPECT_EQ(TIFFReadRGBAStrip(tiled.tif, 0, raster.data()), 0);
    EXPECT_TRUE(log.has_error("Can't use TIFFReadRGBAStrip() with tiled file."));
    EXPECT_EQ(TIFFReadRGBATile(strips.tif, 0, 0, raster.data()), 0);
    EXPECT_TRUE(log.has_error("Can't use TIFFReadRGBATile() with stripped file."));
    EXPECT_EQ(TIFFReadRGBAStrip(strips.tif, 2, raster.data()), 0);
    EXPECT_TRUE(log.has_error("Row passed to TIFFReadRGBAStrip() must be first in a strip."));
    EXPECT_EQ(TIFFReadRGBATile(tiled.tif, 8, 0, raster.data()), 0);
    EXPECT_TRUE(
        log.has_error("Row/col passed to TIFFReadRGBATile() must be topleft corner of a tile."));

    // The last strip has 2 rows, bottom row first.
    ASSERT_EQ(TIFFReadRGBAStrip(strips.tif, 4, raster.data()), 1);
    EXPECT_EQ(raster[0], rgba(3, 3, 3));
    EXPECT_EQ(raster[2 * kW - 1], rgba(3, 3, 3));

    // The right tile holds 4 x 6 pixels of the picture at the bottom left of its raster.
    std::fill(raster.begin(), raster.end(), 1u);
    ASSERT_EQ(TIFFReadRGBATile(tiled.tif, 16, 0, raster.data()), 1);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t v = raster[y * 16 + x];
            // The picture covers 20 - 16 = 4 columns of this tile and 6 rows. With the bottom row
            // first, those are raster rows 10 to 15.
            if (y >= 10 && x < 4) {
                const uint32_t src_row = 15 - y;  // raster row 15 is picture row 0
                EXPECT_EQ(v, rgba(src_row * 16 + x, src_row * 16 + x, src_row * 16 + x))
                    << x << "," << y;
            } else {
                EXPECT_EQ(v, 0u) << x << "," << y;
            }
        }

    // Data cut off: the strip and tile readers convert what they have and return 0.
    for (Opened* o : {&strips, &tiled}) {
        // Only the first strip or tile is redirected, which none of the successful reads above has
        // touched, so its data must be fetched and the fetch fails.
        o->tif->tif_dir.td_stripoffset[0] = 1u << 30;  // beyond the end of the file
        log.clear();
        // The filler is 1, so the zero pixel expected below proves that conversion ran despite the
        // failed read.
        std::fill(raster.begin(), raster.end(), 1u);
        const int got = TIFFIsTiled(o->tif) ? TIFFReadRGBATile(o->tif, 0, 0, raster.data())
                                            : TIFFReadRGBAStrip(o->tif, 0, raster.data());
        EXPECT_EQ(got, 0);
        // The zeroed buffer converted: picture row 0 is the last raster row of the piece.
        EXPECT_EQ(raster[TIFFIsTiled(o->tif) ? 15 * 16 : 3 * kW], rgba(0, 0, 0));
    }
}

}  // namespace
