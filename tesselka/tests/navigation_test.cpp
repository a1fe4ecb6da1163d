// Directory navigation (counting, selecting, unlinking) and the tag defaults.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tiffiop.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::TiffBuilder;

// Three directories of widths 10, 20 and 30.
TiffBuilder three(bool big, bool be) {
    // The width is each directory's identity: the tests read td_imagewidth to tell which of the
    // three is loaded, so the widths must stay distinct and in this order.
    TiffBuilder b(big, be);
    for (uint32_t w : {10u, 20u, 30u}) b.add_ifd(tiff_test::gray_image(b, w, 2, 2));
    return b;
}

// Reads the header's first-directory offset straight from the file bytes, without going through
// the library. Classic TIFF keeps 4 bytes at offset 4 and BigTIFF 8 bytes at offset 8. Bytes are
// taken from the least significant up, so a classic big-endian header is read in the order 7, 6,
// 5, 4.
uint64_t first_offset(const std::vector<uint8_t>& f, bool big, bool be) {
    uint64_t v = 0;
    const size_t at = big ? 8 : 4;
    const int n = big ? 8 : 4;
    for (int i = 0; i < n; ++i) {
        const uint8_t byte = f[at + static_cast<size_t>(be ? n - 1 - i : i)];
        v |= uint64_t{byte} << (8 * i);
    }
    return v;
}

TEST(NavigationTest, CountAndSelectDirectories) {
    for (int big = 0; big < 2; ++big) {
        for (const char* mode : {"r", "rm"}) {
            SCOPED_TRACE(::testing::Message() << big << mode);
            // One flag sets both properties, so the loop covers classic little-endian and BigTIFF
            // big-endian files, each through both open modes.
            TiffBuilder b = three(big, big);
            Opened o(b.build(), mode);
            TIFF* tif = o.tif;
            ASSERT_NE(tif, nullptr);
            EXPECT_EQ(TIFFNumberOfDirectories(tif), 3);
            // Directory numbers count from 0 here: 2 is the third directory, the one of width 30,
            // and nothing follows it.
            ASSERT_EQ(TIFFSetDirectory(tif, 2), 1);
            EXPECT_EQ(TIFFCurrentDirectory(tif), 2);
            EXPECT_EQ(tif->tif_dir.td_imagewidth, 30u);
            EXPECT_EQ(TIFFLastDirectory(tif), 1);
            ASSERT_EQ(TIFFSetDirectory(tif, 0), 1);
            EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
            EXPECT_EQ(TIFFLastDirectory(tif), 0);
            // A sequential read moves on from the current directory, so after selecting 0 it must
            // load number 1, of width 20.
            ASSERT_EQ(TIFFReadDirectory(tif), 1);
            EXPECT_EQ(tif->tif_dir.td_imagewidth, 20u);
            EXPECT_EQ(TIFFCurrentDirectory(tif), 1);
            EXPECT_EQ(TIFFSetDirectory(tif, 3), 0);
            // Selects by file offset instead of by number; the directory loaded has to be the same
            // one that number 1 gave above.
            ASSERT_EQ(TIFFSetSubDirectory(tif, b.ifd_offset(1)), 1);
            EXPECT_EQ(tif->tif_dir.td_imagewidth, 20u);
            EXPECT_EQ(TIFFCurrentDirOffset(tif), b.ifd_offset(1));
        }
    }
}

TEST(NavigationTest, BrokenLinksEndTheCount) {
    TiffBuilder b = three(false, false);
    b.link_raw(1, 1u << 30);  // the second directory's link points past the end
    MessageLog log;
    for (const char* mode : {"r", "rm"}) {
        Opened o(b.build(), mode);
        ASSERT_NE(o.tif, nullptr);
        // The first directory's link is intact, so two directories are reachable. The third still
        // lies in the file, but no link leads to it.
        EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 2) << mode;
        EXPECT_TRUE(log.has_error("Error fetching directory count")) << log.dump();
    }
}

TEST(NavigationTest, UnlinkRewritesOneLink) {
    for (int big = 0; big < 2; ++big) {
        for (int be = 0; be < 2; ++be) {
            SCOPED_TRACE(::testing::Message() << big << be);
            TiffBuilder b = three(big, be);
            Opened o(b.build(), "r+");
            ASSERT_NE(o.tif, nullptr);
            // Unlinking counts from 1, unlike TIFFSetDirectory, so 2 is the directory of width 20.
            // The chain left is 10, 30.
            ASSERT_EQ(TIFFUnlinkDirectory(o.tif, 2), 1);  // the link at the end of the first
            EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 2);
            ASSERT_EQ(TIFFUnlinkDirectory(o.tif, 1), 1);  // the header's offset
            // With the width 10 directory gone too, the header has to hold the offset of the third
            // one. Checking the backing bytes proves that the change reached the file and not just
            // the handle.
            EXPECT_EQ(first_offset(o.file.data, big, be), b.ifd_offset(2));
            EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 1);
            ASSERT_EQ(TIFFSetDirectory(o.tif, 0), 1);
            EXPECT_EQ(o.tif->tif_dir.td_imagewidth, 30u);
            MessageLog log;
            // One directory is left, so number 2 no longer exists. Number 0 is refused as well,
            // because the numbering starts at 1.
            EXPECT_EQ(TIFFUnlinkDirectory(o.tif, 2), 0);
            EXPECT_EQ(log.all().back().text, "Directory 2 does not exist");
            EXPECT_EQ(TIFFUnlinkDirectory(o.tif, 0), 0);
        }
    }
    MessageLog log;
    TiffBuilder b = three(false, false);
    Opened o(b.build(), "r");
    EXPECT_EQ(TIFFUnlinkDirectory(o.tif, 1), 0);
    EXPECT_TRUE(log.has_error("Can not unlink directory in read-only file"));
}

TEST(NavigationTest, DefaultsOfUnsetTags) {
    TiffBuilder b(false, false);
    auto e = tiff_test::gray_image(b, 4, 4, 4, 3);
    b.add_ifd(e);
    Opened o(b.build(), "r");
    TIFF* tif = o.tif;
    ASSERT_NE(tif, nullptr);
    uint16_t *r = nullptr, *g = nullptr, *bl = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl), 1);
    EXPECT_EQ(r[0], 0);
    // An 8-bit image gets a table of 256 entries, rising from 0 to 65535 along a 2.2 power curve.
    // Entry 128 comes to about 14386, well below half of the range.
    EXPECT_EQ(r[255], 65535);
    EXPECT_EQ(r[128], static_cast<uint16_t>(std::floor(65535 * std::pow(128.0 / 255, 2.2) + 0.5)));
    // 512 bytes are 256 entries of 2 bytes. The first and third tables hold equal values, while
    // the next check compares pointers: the first two are separate arrays.
    EXPECT_EQ(memcmp(r, bl, 512), 0);
    EXPECT_NE(r, g);
    uint16_t* again = nullptr;
    // Filling in a default must not mark the tag as present, so the plain get still fails after
    // the defaulted one succeeded.
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &again, &g, &bl), 0);  // bit clear
    float* rbw = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw), 1);
    EXPECT_EQ(std::vector<float>(rbw, rbw + 6), (std::vector<float>{0, 255, 0, 255, 0, 255}));
    float* wp = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_WHITEPOINT, &wp), 1);
    EXPECT_NEAR(wp[0], 0.3457419f, 1e-6);
    EXPECT_NEAR(wp[1], 0.3585604f, 1e-6);
    float* coef = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRCOEFFICIENTS, &coef), 1);
    EXPECT_EQ(coef[1], 0.587f);
    uint16_t v = 0, w = 0;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DATATYPE, &v), 1);
    EXPECT_EQ(v, 2);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &v), 1);
    EXPECT_EQ(v, PREDICTOR_NONE);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_DOTRANGE, &v, &w), 1);
    EXPECT_EQ(w, 255);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &v), 1);
    EXPECT_EQ(v, INKSET_CMYK);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_NUMBEROFINKS, &v), 1);
    EXPECT_EQ(v, 4);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &v, &w), 1);
    // Packs both factors into one number, so 22 means 2 across and 2 down.
    EXPECT_EQ(v * 10 + w, 22);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_MATTEING, &v), 1);
    EXPECT_EQ(v, 0);
    uint32_t depth = 0;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEDEPTH, &depth), 1);
    EXPECT_EQ(depth, 1u);
    char* s = nullptr;
    // There is no default for a text tag such as this one, so even the defaulted get reports
    // failure.
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_ARTIST, &s), 0);
    // YCbCr images default to the video range.
    tif->tif_dir.td_photometric = PHOTOMETRIC_YCBCR;
    // The earlier get left its array in the directory. It has to be freed and nulled here, or the
    // next get would find the RGB-style values and not work out new ones for YCbCr.
    _TIFFfree(tif->tif_dir.td_refblackwhite);
    tif->tif_dir.td_refblackwhite = nullptr;
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_REFERENCEBLACKWHITE, &rbw), 1);
    EXPECT_EQ(rbw[2], 128.0f);
    // An unset standard tag still defaults to its member.
    uint32_t width = 0;
    // Unsetting takes away the tag's presence but not the number behind it: the plain get fails
    // while the defaulted get still answers 4.
    TIFFUnsetField(tif, TIFFTAG_ROWSPERSTRIP);
    uint32_t rps = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps), 0);
    ASSERT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps), 1);
    EXPECT_EQ(rps, 4u);
    EXPECT_EQ(TIFFGetFieldDefaulted(tif, TIFFTAG_IMAGEWIDTH, &width), 1);  // set: plain get
}

}  // namespace
