// Strip and tile geometry: numbers, scanline, strip and tile sizes (packed YCbCr included),
// default sizes and the range checks.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// Keeps a TIFF open for writing on a memory file, with its geometry tags set. Members initialise
// in declaration order, so file has to stay ahead of tif, whose opener takes its address. The
// destructor closes the handle while file still exists.
struct Image {
    MemFile file;
    TIFF* tif;
    Image(uint32_t w, uint32_t l, uint16_t bits, uint16_t spp, uint16_t planar = 1)
        : tif(tiff_test::open_mem(&file, "w")) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, planar);
    }
    ~Image() { TIFFClose(tif); }
};

TEST(GeometryTest, StripsOfAnRgbImage) {
    Image im(100, 100, 8, 3);
    TIFF* tif = im.tif;
    EXPECT_EQ(TIFFScanlineSize(tif), 300);
    EXPECT_EQ(TIFFRasterScanlineSize(tif), 300);
    // 27 rows of 300 bytes make 8100, the most whole rows that fit in 8 KiB, since 28 rows would
    // take 8400. A request of 5 rows is positive as a signed number and is returned unchanged.
    EXPECT_EQ(TIFFDefaultStripSize(tif, 0), 27u);
    EXPECT_EQ(TIFFDefaultStripSize(tif, 5), 5u);
    EXPECT_EQ(TIFFDefaultStripSize(tif, UINT32_MAX), 27u);  // not positive as a signed value
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);                 // RowsPerStrip unset: one strip
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 27u);
    // 100 rows at 27 a strip round up to 4 strips, the last holding 100 - 81 = 19 rows.
    EXPECT_EQ(TIFFNumberOfStrips(tif), 4u);
    EXPECT_EQ(TIFFStripSize(tif), 8100);
    EXPECT_EQ(TIFFVStripSize(tif, 10), 3000);
    // UINT32_MAX as a row count stands for the whole image: 100 rows x 300 bytes.
    EXPECT_EQ(TIFFVStripSize64(tif, UINT32_MAX), 30000u);
    EXPECT_EQ(TIFFComputeStrip(tif, 54, 0), 2u);
    // Packed YCbCr 2x2: blocks of four luma and two chroma samples cover two rows.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
    // A row of 50 blocks at 6 bytes is 300 bytes and covers two image rows, so one scanline counts
    // as 150. The subsampling tag has not been set, so this also relies on its 2x2 default.
    EXPECT_EQ(TIFFScanlineSize(tif), 150);
    // 27 rows need 14 block rows of 300 bytes, giving 4200. Multiplying the scanline size by 27
    // would give 4050 and lose the half-filled last block row.
    EXPECT_EQ(TIFFStripSize(tif), 4200);
    // With this flag the sizes follow the plain three-sample rule again, as if no chroma were
    // subsampled.
    tif->tif_flags |= TIFF_UPSAMPLED;
    EXPECT_EQ(TIFFScanlineSize(tif), 300);
    EXPECT_EQ(TIFFStripSize(tif), 8100);
    tif->tif_flags &= ~TIFF_UPSAMPLED;
    MessageLog log;
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 3, 1);
    EXPECT_EQ(TIFFStripSize(tif), 0);
    EXPECT_TRUE(log.has_error("Invalid YCbCr subsampling (3x1)")) << log.dump();
    EXPECT_EQ(TIFFScanlineSize64(tif), 0u);
    EXPECT_TRUE(log.has_error("Invalid YCbCr subsampling")) << log.dump();
    // With other than three samples the scanline falls back to the plain rule, strips fail.
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    EXPECT_EQ(TIFFScanlineSize(tif), 400);
    EXPECT_EQ(TIFFStripSize(tif), 0);
    EXPECT_TRUE(log.has_error("Invalid td_samplesperpixel value"));
}

TEST(GeometryTest, SeparatePlanesAndSmallSamples) {
    MessageLog log;
    Image im(10, 6, 1, 3, PLANARCONFIG_SEPARATE);
    TIFF* tif = im.tif;
    EXPECT_EQ(TIFFScanlineSize(tif), 2);  // 10 one-bit samples
    // The raster scanline counts the three planes together, 3 x 2 bytes, while the plain scanline
    // size covers one plane.
    EXPECT_EQ(TIFFRasterScanlineSize(tif), 6);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 3u);  // RowsPerStrip (uint32)-1: one strip per plane
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4u);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 6u);
    // The strip index adds sample x td_stripsperimage, which is stored by hand here. Row 5 lies in
    // strip 5 / 4 = 1 of its plane, and plane 2 starts at strip 2 x 2, hence 5.
    tif->tif_dir.td_stripsperimage = 2;
    EXPECT_EQ(TIFFComputeStrip(tif, 5, 2), 5u);
    // Planes are numbered 0 to 2, so sample 3 is refused. The returned 0 is also a valid strip
    // number, which leaves the message as the sign of failure.
    EXPECT_EQ(TIFFComputeStrip(tif, 0, 3), 0u);
    EXPECT_EQ(log.all().back().text, "3: Sample out of range, max 3");
    EXPECT_EQ(log.all().back().module, "TIFFComputeStrip");
}

TEST(GeometryTest, TilesOverAnImage) {
    MessageLog log;
    Image im(100, 50, 8, 1);
    TIFF* tif = im.tif;
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    // 100 columns need 7 tiles across and 50 rows need 4 down, the partial ones at the right and
    // bottom counted whole.
    EXPECT_EQ(TIFFNumberOfTiles(tif), 28u);
    // Column 35 is in tile column 2 and row 20 in tile row 1, so the index is 1 x 7 + 2 = 9.
    EXPECT_EQ(TIFFComputeTile(tif, 35, 20, 0, 0), 9u);
    EXPECT_EQ(TIFFTileRowSize(tif), 16);
    EXPECT_EQ(TIFFTileSize(tif), 256);
    EXPECT_EQ(TIFFVTileSize(tif, 3), 48);
    EXPECT_EQ(TIFFCheckTile(tif, 99, 49, 0, 0), 1);
    EXPECT_EQ(TIFFCheckTile(tif, 100, 0, 0, 0), 0);
    EXPECT_EQ(log.all().back().text, "100: Col out of range, max 99");
    EXPECT_EQ(TIFFCheckTile(tif, 0, 50, 0, 0), 0);
    EXPECT_EQ(log.all().back().text, "50: Row out of range, max 49");
    EXPECT_EQ(TIFFCheckTile(tif, 0, 0, 1, 0), 0);
    EXPECT_EQ(log.all().back().text, "1: Depth out of range, max 0");
    EXPECT_EQ(log.all().back().module, "mem.tif");
    // Separate planes: a tile index per plane.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(TIFFNumberOfTiles(tif), 56u);
    EXPECT_EQ(TIFFComputeTile(tif, 35, 20, 0, 1), 28u + 9u);
    EXPECT_EQ(TIFFCheckTile(tif, 0, 0, 0, 2), 0);
    EXPECT_EQ(log.all().back().text, "2: Sample out of range, max 1");
    // A zero tile dimension: no tiles, index 1, size 0.
    tif->tif_dir.td_tilelength = 0;
    EXPECT_EQ(TIFFNumberOfTiles(tif), 0u);
    EXPECT_EQ(TIFFComputeTile(tif, 0, 0, 0, 0), 1u);
    EXPECT_EQ(TIFFTileSize(tif), 0);
    // (uint32)-1 stands for the image dimension.
    tif->tif_dir.td_tilelength = UINT32_MAX;
    // One tile is now as tall as the image: 7 across x 1 down x 2 planes.
    EXPECT_EQ(TIFFNumberOfTiles(tif), 14u);
}

TEST(GeometryTest, DefaultTileSizesAreMultiplesOf16) {
    Image im(10, 10, 8, 1);
    // Inputs w and h with the expected ew and eh. Zero, or a value negative as a signed number,
    // becomes 256, and others round up to a multiple of 16. 0x7FFFFFF8 is still positive, so it
    // rounds up to 0x80000000, whereas 0x80000000 as input gives 256.
    struct Case {
        uint32_t w, h, ew, eh;
    } cases[] = {{0, 100, 256, 112},
                 {16, 17, 16, 32},
                 {UINT32_MAX, 1, 256, 16},
                 {0x7FFFFFF8u, 32, 0x80000000u, 32},
                 {64, 0x80000000u, 64, 256}};
    for (const auto& c : cases) {
        // The call reads its arguments and overwrites them, so it works on copies and c keeps the
        // inputs for the failure text.
        uint32_t w = c.w, h = c.h;
        TIFFDefaultTileSize(im.tif, &w, &h);
        EXPECT_EQ(w, c.ew) << c.w;
        EXPECT_EQ(h, c.eh) << c.h;
    }
}

TEST(GeometryTest, OverflowsAreReportedNotWrapped) {
    MessageLog log;
    Image im(UINT32_MAX, UINT32_MAX, 16, 4, PLANARCONFIG_SEPARATE);
    TIFF* tif = im.tif;
    EXPECT_EQ(TIFFScanlineSize64(tif), uint64_t{UINT32_MAX} * 2);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 0u);  // 4 x (2^32 - 1) strips do not fit
    EXPECT_TRUE(log.has_error("Integer overflow in TIFFNumberOfStrips")) << log.dump();
    // Rows of 2^33 bytes times 2^32 rows overflow 64 bits.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    log.clear();
    // Contiguous rows hold 4 samples x 2 bytes x (2^32 - 1) pixels, just under 2^35 bytes, and the
    // whole image has 2^32 - 1 such rows.
    EXPECT_EQ(TIFFVStripSize64(tif, UINT32_MAX), 0u);
    EXPECT_TRUE(log.has_error("Integer overflow in TIFFVStripSize64")) << log.dump();
    // RowsPerStrip 8 over 2^32 - 1 rows: the strip count wraps 32 bits, so it is 0.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8u);
    EXPECT_EQ(TIFFNumberOfStrips(tif), 0u);
}

TEST(GeometryTest, RawStripSizeChecksTheIndex) {
    MessageLog log;
    Image im(4, 4, 8, 1);
    TIFF* tif = im.tif;
    static uint64_t counts[2] = {16, 0};
    tif->tif_dir.td_nstrips = 2;
    // Closing the file releases the directory's arrays through the library's allocator, so the
    // counts go into a _TIFFmalloc block. Pointing the directory at the static array would make
    // the close free memory that was not allocated.
    tif->tif_dir.td_stripbytecount = static_cast<uint64_t*>(_TIFFmalloc(16));
    memcpy(tif->tif_dir.td_stripbytecount, counts, 16);
    EXPECT_EQ(TIFFRawStripSize(tif, 0), 16);
    EXPECT_EQ(TIFFRawStripSize(tif, 1), -1);
    EXPECT_EQ(log.all().back().text, "0: Invalid strip byte count, strip 1");
    // Index 2 equals td_nstrips and is the first one out of range. The 64-bit call reports failure
    // as UINT64_MAX, the same bits as the -1 of the signed call.
    EXPECT_EQ(TIFFRawStripSize64(tif, 2), UINT64_MAX);
    EXPECT_EQ(log.all().back().text, "2: Strip out of range, max 2");
}

}  // namespace
