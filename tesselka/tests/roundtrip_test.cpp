// Uncompressed images written and read back byte for byte in every layout (classic and BigTIFF,
// both byte orders, strips and tiles, contiguous and separate planes, 8 to 64-bit samples, 1 to
// 4 samples), and read by python3-tifffile.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"
#include "tests/support/oracle.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MessageLog;

// Writes a random image with the library in one combination of format and layout, then reads it
// back and compares it with the bytes kept in memory. A Layout value drives each step: it seeds
// the pixels, sets the tags, chooses the write and read calls and names the file. The expected
// bytes of a strip or tile come from chunk() on both the write and the read side, so the two agree
// on piece order and size. The test body keeps layouts, images and paths in parallel, because the
// oracle's results are matched to them by index at the end.
struct Layout {
    bool big;
    bool be;
    bool tiled;
    bool separate;
    uint16_t bits;
    uint16_t spp;
    std::string name() const {
        return std::string(big ? "big" : "classic") + (be ? "_be" : "_le") +
               (tiled ? "_tiles" : "_strips") + (separate ? "_sep" : "_contig") + "_" +
               std::to_string(bits) + "x" + std::to_string(spp);
    }
};

// Neither dimension is a multiple of the piece sizes, so edge pieces are covered: 21 rows make
// five strips of 4 and one of 1, and 37x21 needs 3 by 2 tiles with 5 columns and 5 rows used at
// the far edges.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kLength = 21;
constexpr uint32_t kRows = 4;  // rows per strip
constexpr uint32_t kTile = 16;

// Sample bytes of the whole image in host order: contiguous rows, or planes one after another.
std::vector<uint8_t> image_bytes(const Layout& l) {
    const size_t bytes = l.bits / 8;
    std::vector<uint8_t> v(size_t{kWidth} * kLength * l.spp * bytes);
    // The seed leaves out format, byte order and tiling, so layouts that differ only in those
    // share the same pixels. For 8 bits, 3 samples, contiguous it is 8 * 131 + 3 * 7 + 0 = 1069,
    // and a failure repeats on every run.
    suite::test::Rng rng(l.bits * 131 + l.spp * 7 + l.separate);
    rng.fill(v.data(), v.size());
    return v;
}

// The bytes of one strip or tile of the image, in host order.
std::vector<uint8_t> chunk(const Layout& l, const std::vector<uint8_t>& img, uint32_t index) {
    return tiff_test::cut_piece(
        {kWidth, kLength, kRows, kTile, size_t{l.bits} / 8u, l.spp, l.separate, l.tiled}, img,
        index);
}

// Must run before the strip or tile count is asked for, since that count follows from the
// dimensions, the piece size and the plane layout set here.
void set_tags(TIFF* tif, const Layout& l) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kLength);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    // RGB accounts for three samples, so the fourth has to be declared as an extra one. The tag
    // takes a count followed by a pointer to that many values.
    if (l.spp == 4) {
        uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (l.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRows);
    }
}

// Writes the image; scanline writing for contiguous 8-bit strips, whole strips or tiles else.
bool write_image(const std::string& path, const Layout& l, const std::vector<uint8_t>& img) {
    std::string mode = "w";
    if (l.big) mode += "8";
    if (l.be) mode += "b";
    TIFF* tif = TIFFOpen(path.c_str(), mode.c_str());
    if (!tif) return false;
    set_tags(tif, l);
    bool ok = true;
    // With separate planes the count covers all planes: 3 samples in tiles give 3 * 6 = 18 pieces,
    // numbered plane after plane.
    const uint32_t n = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    if (!l.tiled && !l.separate && l.bits == 8) {
        std::vector<uint8_t> row(kWidth * l.spp);
        for (uint32_t y = 0; y < kLength && ok; ++y) {
            // The row is copied because img is const and the writer takes a mutable buffer. With 3
            // samples a row is 111 bytes, so row 2 starts at byte 222.
            memcpy(row.data(), img.data() + size_t{y} * row.size(), row.size());
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    } else {
        for (uint32_t i = 0; i < n && ok; ++i) {
            std::vector<uint8_t> c = chunk(l, img, i);  // the writer swaps its input in place
            const auto cc = static_cast<tmsize_t>(c.size());
            // The encoded writers return the number of bytes taken or -1, so a short write counts
            // as failure too and ends the loop.
            ok = (l.tiled ? TIFFWriteEncodedTile(tif, i, c.data(), cc)
                          : TIFFWriteEncodedStrip(tif, i, c.data(), cc)) == cc;
        }
    }
    // Half the layouts write the directory explicitly, the others leave it to TIFFClose.
    if (ok && (l.bits == 16 || l.bits == 64)) ok = TIFFWriteDirectory(tif) == 1;
    // Reached after a failed write as well, so the handle is released on both outcomes.
    TIFFClose(tif);
    return ok;
}

// Returns void because the ASSERT macros need it; a failed one leaves this function only, and the
// caller goes on.
void read_back(const std::string& path, const Layout& l, const std::vector<uint8_t>& img,
               const char* mode) {
    SCOPED_TRACE(mode);
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(isBigTIFF(tif), l.big);
    // Equating swapped with big-endian holds on a little-endian host, which this check presumes.
    EXPECT_EQ(TIFFIsByteSwapped(tif), l.be);
    EXPECT_EQ(TIFFIsTiled(tif), l.tiled);
    const uint32_t n = l.tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    // td_nstrips holds the number of tiles when the image is tiled.
    EXPECT_EQ(tif->tif_dir.td_nstrips, n);
    for (uint32_t i = 0; i < n; ++i) {
        const std::vector<uint8_t> want = chunk(l, img, i);
        // The read below passes -1, meaning the whole piece, so the library is given no buffer
        // limit. The extra bytes of 0xEE make a write past the expected end visible.
        std::vector<uint8_t> got(want.size() + 8, 0xEE);
        const tmsize_t r = l.tiled ? TIFFReadEncodedTile(tif, i, got.data(), -1)
                                   : TIFFReadEncodedStrip(tif, i, got.data(), -1);
        ASSERT_EQ(r, static_cast<tmsize_t>(want.size())) << i;
        EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + r), want) << i;
        EXPECT_EQ(got[want.size()], 0xEE);  // nothing past the strip
    }
    const size_t bytes = l.bits / 8;
    // The same strips are now read through the row interface. At 16 bits and 3 samples a line is
    // 222 bytes contiguous, or 74 for one separate plane.
    if (!l.tiled) {
        // Scanlines, plane by plane for separate planes.
        const size_t line = kWidth * bytes * (l.separate ? 1 : l.spp);
        std::vector<uint8_t> row(line);
        for (uint16_t s = 0; s < (l.separate ? l.spp : 1); ++s) {
            for (uint32_t y = 0; y < kLength; ++y) {
                ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, s), 1) << y;
                // Contiguous data has s fixed at 0, so this is just row y. For separate 8-bit
                // planes, s = 1 and y = 2 give (21 + 2) * 37 = 851.
                const uint8_t* want = img.data() + (s * size_t{kLength} + y) * line;
                EXPECT_EQ(memcmp(row.data(), want, line), 0) << y;
            }
        }
    } else {
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
        // The point (20, 18) is deliberately not a tile corner: any pixel inside selects its tile,
        // here column 1, row 1, which is index 1 * 3 + 1 = 4. In the last of three separate planes
        // it becomes 2 * 6 + 4 = 16.
        ASSERT_GT(TIFFReadTile(tif, tile.data(), 20, 18, 0, l.separate ? l.spp - 1 : 0), 0);
        // The whole tile is compared, including the rows below the image's bottom edge.
        EXPECT_EQ(tile, chunk(l, img, TIFFComputeTile(tif, 20, 18, 0, l.separate ? l.spp - 1 : 0)));
    }
    TIFFClose(tif);
}

// Covers 160 layouts: 8 mixes of format, byte order and tiling, times 4 depths, times 3 contiguous
// and 2 separate sample counts.
TEST(RoundTripTest, EveryLayoutReadsBackAndByTheOracle) {
    suite::test::TempDir dir;
    std::vector<Layout> layouts;
    for (int big = 0; big < 2; ++big)
        for (int be = 0; be < 2; ++be)
            for (int tiled = 0; tiled < 2; ++tiled)
                for (int sep = 0; sep < 2; ++sep)
                    for (uint16_t bits : {8, 16, 32, 64})
                        for (uint16_t spp : {1, 3, 4}) {
                            if (sep && spp == 1) continue;  // one plane either way
                            layouts.push_back({big != 0, be != 0, tiled != 0, sep != 0, bits, spp});
                        }
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> images;
    MessageLog log;
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name());
        const std::string path = dir.file(l.name() + ".tif");
        images.push_back(image_bytes(l));
        // A failed write ends the test here, so the oracle is not run on an incomplete set of
        // files.
        ASSERT_TRUE(write_image(path, l, images.back())) << log.dump();
        read_back(path, l, images.back(), "r");
        // Mode "m" turns memory mapping off, so files that need swapping are read both with
        // mapping allowed and through plain reads.
        if (l.be) read_back(path, l, images.back(), "rm");
        paths.push_back(path);
    }
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    // One call takes all the paths, and its results are expected in the same order, in host byte
    // order and with planes arranged as in image_bytes().
    const auto oracle = tiff_test::oracle_pixels(paths);
    for (size_t i = 0; i < layouts.size(); ++i) {
        SCOPED_TRACE(layouts[i].name());
        EXPECT_EQ(oracle[i], images[i]);
    }
}

}  // namespace
