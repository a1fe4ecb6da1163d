// Reading and writing image data: partial strips, bit reversal, scanline order, raw access,
// placement of strips in the file, updates of existing files, and the failures.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::Entry;
using tiff_test::MemFile;
using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::TiffBuilder;

// A gray 8-bit image of width x length, rows per strip rps, on a fresh write handle.
TIFF* gray(MemFile* f, uint32_t width, uint32_t length, uint32_t rps, const char* mode = "w") {
    // The handle works on f until it is closed, so f must outlive it, and closing is left to the
    // caller. Samples per pixel and the planar configuration stay unset, and tests that need them
    // add them.
    TIFF* tif = tiff_test::open_mem(f, mode);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rps);
    return tif;
}

// The step of 13 is odd, so values repeat only after 256 bytes and data that is shifted or taken
// from another strip shows up. Seed 1 gives 1, 14, 27, 40; sums wrap at 256.
std::vector<uint8_t> bytes_of(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

TEST(ReadWriteTest, LastStripIsShort) {
    MemFile f;
    TIFF* tif = gray(&f, 2, 100, 30);
    for (uint32_t s = 0; s < 4; ++s) {
        // 100 rows at 30 per strip make strips of 30, 30, 30 and 10 rows, so 60 bytes each and 20
        // for the last. The strip number is the seed, which tells the strips apart.
        auto data = bytes_of(s < 3 ? 60 : 20, static_cast<uint8_t>(s));
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, s, data.data(), static_cast<tmsize_t>(data.size())),
                  static_cast<tmsize_t>(data.size()));
    }
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> buf(60);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 3, buf.data(), -1), 20);  // 10 rows of 2 bytes
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), 7), 7);    // cut to the size asked
    EXPECT_EQ(TIFFReadRawStrip(tif, 2, buf.data(), -1), 60);
    // Without compression the raw bytes equal the pixels: strip 2 starts at seed 2, so its second
    // byte is 15.
    EXPECT_EQ(buf[1], static_cast<uint8_t>(2 + 13));
    MessageLog log;
    // Strips count from 0, so 4 is the first invalid index; the "max" in the message is the number
    // of strips, not the last index.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 4, buf.data(), -1), -1);
    EXPECT_EQ(log.all().back().text, "4: Strip out of range, max 4");
    EXPECT_EQ(TIFFReadEncodedTile(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(log.all().back().text, "Can not read tiles from a stripped image");
    EXPECT_EQ(TIFFReadRawTile(tif, 0, buf.data(), -1), -1);
    TIFFClose(tif);
}

TEST(ReadWriteTest, FillOrderReversesTheRawBits) {
    for (int fill : {1, 2}) {
        TiffBuilder b(false, false);
        const uint64_t at = b.add_blob({0x01, 0x80, 0xF0, 0x03});
        auto e = TiffBuilder::image_entries(b, 4, 1, 8, 1, 1, {at}, {4});
        // Tag 266 is FillOrder. Value 2 stores the lowest bit first, so each byte has to be
        // reversed before decoding.
        const Entry fo = b.shorts(266, {static_cast<uint16_t>(fill)});
        tiff_test::set_entry(e, 266, &fo);
        b.add_ifd(e);
        Opened o(b.build(), "r");
        ASSERT_NE(o.tif, nullptr);
        uint8_t buf[4];
        ASSERT_EQ(TIFFReadEncodedStrip(o.tif, 0, buf, -1), 4);
        if (fill == 2) {
            // Each byte is mirrored by itself and the byte order stays: 0x01 becomes 0x80, 0xF0
            // becomes 0x0F and 0x03 becomes 0xC0.
            EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4),
                      (std::vector<uint8_t>{0x80, 0x01, 0x0F, 0xC0}));
            EXPECT_FALSE(o.tif->tif_flags & TIFF_BUFFERMMAP);  // a copy, not the mapped image
        } else {
            EXPECT_EQ(buf[0], 0x01);
            // With no bits to reverse, the raw buffer can point straight into the mapping.
            EXPECT_TRUE(o.tif->tif_flags & TIFF_BUFFERMMAP);
        }
        // Raw reads deliver the stored bytes unchanged.
        ASSERT_EQ(TIFFReadRawStrip(o.tif, 0, buf, -1), 4);
        EXPECT_EQ(buf[0], 0x01);
    }
}

TEST(ReadWriteTest, ScanlinesForwardAndBack) {
    TiffBuilder b(false, true);
    b.add_ifd(tiff_test::gray_image(b, 5, 12, 6));
    // The "m" turns memory mapping off, so the same rows go through both the mapped and the
    // buffered read path.
    for (const char* mode : {"r", "rm"}) {
        Opened o(b.build(), mode);
        ASSERT_NE(o.tif, nullptr);
        uint8_t row[5];
        // Strips hold rows 0 to 5 and 6 to 11. The sequence changes strips in both directions and
        // also steps back inside a strip (5 to 0, 11 to 6), where the decoder has to start again
        // or seek instead of reading on.
        for (uint32_t y : {10u, 5u, 0u, 11u, 6u, 7u, 1u}) {
            ASSERT_EQ(TIFFReadScanline(o.tif, row, y, 0), 1) << y;
            EXPECT_EQ(row[1], static_cast<uint8_t>(y * 7 + 3)) << y;
        }
        MessageLog log;
        EXPECT_EQ(TIFFReadScanline(o.tif, row, 12, 0), -1);
        EXPECT_EQ(log.all().back().text, "12: Row out of range, max 12");
    }
}

// A raw buffer set up between scanlines holds none of the strip: reading on reloads it.
TEST(ReadWriteTest, ScanlinesAfterANewReadBuffer) {
    TiffBuilder b(false, true);
    b.add_ifd(tiff_test::gray_image(b, 5, 12, 6));
    for (const char* mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        Opened o(b.build(), mode);
        ASSERT_NE(o.tif, nullptr);
        uint8_t row[5];
        // Loads strip 0, to which rows 1, 4 and 5 below belong too. Because the strip number does
        // not change, a reader that checked just that number would go on decoding from the
        // replaced buffer.
        ASSERT_EQ(TIFFReadScanline(o.tif, row, 3, 0), 1);
        // The filler makes stale data visible: column 1 should read 10 in row 1 and 31 in row 4,
        // not 0xEE. 1024 bytes are ample for a strip of 30.
        std::vector<uint8_t> mine(1024, 0xEE);
        ASSERT_EQ(TIFFReadBufferSetup(o.tif, mine.data(), static_cast<tmsize_t>(mine.size())), 1);
        for (uint32_t y : {1u, 4u}) {
            ASSERT_EQ(TIFFReadScanline(o.tif, row, y, 0), 1) << y;
            EXPECT_EQ(row[1], static_cast<uint8_t>(y * 7 + 3)) << y;
        }
        // A null buffer asks the library to allocate its own. This also detaches mine, which is
        // destroyed before o at the end of the loop body.
        ASSERT_EQ(TIFFReadBufferSetup(o.tif, nullptr, 4096), 1);
        ASSERT_EQ(TIFFReadScanline(o.tif, row, 5, 0), 1);
        EXPECT_EQ(row[1], static_cast<uint8_t>(5 * 7 + 3));
    }
}

TEST(ReadWriteTest, DamagedStripsAreReported) {
    // Each case gives the single 10-byte strip a false offset or count. The expected text is a
    // fragment, because the number of bytes found can depend on the file's layout, as with the
    // count of 5000, where it is left out.
    struct Case {
        const char* name;
        uint32_t offset_delta;  // added to the strip's offset
        uint32_t count;
        const char* mode;
        std::string message;
    } cases[] = {
        {"zero count", 0, 0, "r", "Invalid strip byte count 0, strip 0"},
        {"past the mapped end", 100000, 10, "r", "Read error on strip 0; got 0 bytes, expected 10"},
        {"past the end", 100000, 10, "rm", "; got 0 bytes, expected 10"},
        {"partly past the end", 0, 5000, "rc", "Read error on strip 0; got "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(false, false);
        const uint64_t at = b.add_blob(std::vector<uint8_t>(10, 1));
        // The false values are already in the file, so opening sees them as well; the count may be
        // replaced there by an estimate.
        b.add_ifd(TiffBuilder::image_entries(b, 10, 1, 8, 1, 1, {at + c.offset_delta}, {c.count}));
        MessageLog log;
        Opened o(b.build(), c.mode);
        ASSERT_NE(o.tif, nullptr) << log.dump();
        // Reading a strip: a count of 0 or data past the end is estimated away, so set it back.
        o.tif->tif_dir.td_stripbytecount[0] = c.count;
        uint8_t buf[16];
        EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, buf, -1), -1);
        EXPECT_TRUE(log.has_error(c.message)) << log.dump();
    }
}

// A byte count the file cannot back is refused after reading what is there, with a buffer
// sized by that data; a file whose size procedure knows nothing still reads a large strip.
TEST(ReadWriteTest, StripBufferFollowsTheDataNotTheCount) {
    // 3 MiB, which is exactly 1024 columns times 3072 rows at one byte each, so the whole image is
    // one strip.
    const uint32_t kBig = 3u << 20;
    // The "c" in the modes keeps the library from splitting the large strip into smaller ones. The
    // scanline number 4294967295 in the messages is -1 as an unsigned 32-bit value: no row has
    // been reached when the strip is loaded.
    struct Case {
        const char* name;
        uint32_t count;
        bool hide_size;
        const char* mode;
        std::string message;  // empty: the strip reads
    } cases[] = {
        {"unmapped", 1000000000, false, "rmc", "Read error at scanline 4294967295; got "},
        {"unmapped, size unknown", 1000000000, true, "rmc",
         "Read error at scanline 4294967295; got "},
        {"mapped, bits reversed", 1000000000, false, "rc",
         "Read error at scanline 4294967295, strip 0; got "},
        {"size unknown, whole strip there", kBig, true, "rmc", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(false, false);
        const uint64_t at = b.add_blob(bytes_of(kBig, 5));
        auto e = TiffBuilder::image_entries(b, 1024, 3072, 8, 1, 3072, {at}, {kBig});
        const Entry fo = b.shorts(266, {2});  // mapped: read through a copy
        // A mapped strip in the normal bit order would be used in place, with no buffer to
        // measure. Reversed bits force a copy, so the buffer's growth can be checked in this mode
        // too.
        if (!strchr(c.mode, 'm')) tiff_test::set_entry(e, 266, &fo);
        b.add_ifd(e);
        MessageLog log;
        Opened o(b.build(), c.mode);
        ASSERT_NE(o.tif, nullptr) << log.dump();
        o.file.hide_size = c.hide_size;
        // Changed after opening, so the directory is read with the true count and the false one
        // meets the strip reader alone.
        o.tif->tif_dir.td_stripbytecount[0] = c.count;
        std::vector<uint8_t> buf(kBig);
        const tmsize_t got = TIFFReadEncodedStrip(o.tif, 0, buf.data(), kBig);
        if (c.message.empty()) {
            ASSERT_EQ(got, tmsize_t{kBig}) << log.dump();
            EXPECT_EQ(buf, bytes_of(kBig, 5));
            continue;
        }
        EXPECT_EQ(got, -1);
        EXPECT_TRUE(log.has_error(c.message)) << log.dump();
        EXPECT_TRUE(log.has_error(" bytes, expected 1000000000")) << log.dump();
        // The file holds a little over 3 MiB, so a buffer that follows the data stays within 4
        // MiB, while one sized by the count would take about 1 GB.
        EXPECT_LE(o.tif->tif_rawdatasize, tmsize_t{4} << 20);
    }
}

TEST(ReadWriteTest, RawTilesAndEmptyTiles) {
    MemFile f;
    TIFF* tif = gray(&f, 20, 20, 20);
    // Tiles of 16 x 16 on a 20 x 20 image make a 2 x 2 grid, so valid tile numbers are 0 to 3 and
    // each tile holds 256 bytes, including the padding beyond the image edge.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    auto tile = bytes_of(256, 5);
    ASSERT_EQ(TIFFWriteEncodedTile(tif, 0, tile.data(), -1), 256);  // -1: the whole tile
    ASSERT_EQ(TIFFWriteRawTile(tif, 1, tile.data(), 256), 256);
    MessageLog log;
    EXPECT_EQ(TIFFWriteEncodedTile(tif, 4, tile.data(), 256), -1);
    EXPECT_EQ(log.all().back().text, "Tile 4 out of range, max 4");
    EXPECT_EQ(TIFFWriteScanline(tif, tile.data(), 0, 0), -1);
    EXPECT_EQ(log.all().back().text, "Can not write scanlines to a tiled image");
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    std::vector<uint8_t> buf(256);
    EXPECT_EQ(TIFFReadRawTile(tif, 1, buf.data(), -1), 256);
    EXPECT_EQ(TIFFReadRawTile(tif, 1, buf.data(), 10), 10);
    EXPECT_EQ(TIFFReadRawTile(tif, 2, buf.data(), -1), 0);  // never written: 0 bytes
    ASSERT_EQ(TIFFReadEncodedTile(tif, 0, buf.data(), -1), 256);
    EXPECT_EQ(buf, tile);
    // The same tile that gave 0 raw bytes is an error when decoded, since there is nothing to fill
    // the pixels from. The leading 0 in the message is the byte count.
    EXPECT_EQ(TIFFReadEncodedTile(tif, 2, buf.data(), -1), -1);
    EXPECT_TRUE(log.has_error("0: Invalid tile byte count, tile 2"));
    TIFFClose(tif);
}

TEST(ReadWriteTest, ScanlinesGrowTheImage) {
    MemFile f;
    TIFF* tif = gray(&f, 3, 100, 8);
    uint8_t row[3] = {1, 2, 3};
    // The declared length is 100 rows, or 13 strips. Writing on to row 299 has to raise the length
    // and add strips: 300 rows at 8 per strip round up to 38.
    for (uint32_t y = 0; y < 300; ++y) {
        row[0] = static_cast<uint8_t>(y);
        ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1) << y;
    }
    EXPECT_EQ(tif->tif_dir.td_imagelength, 300u);
    EXPECT_EQ(tif->tif_dir.td_nstrips, 38u);
    // Back within the strip: the None codec seeks, and the rows written again replace the old.
    ASSERT_EQ(TIFFWriteScanline(tif, row, 299, 0), 1);
    row[0] = 0xAA;
    // The last strip starts at row 296, so going from 299 back to 297 stays inside it and does not
    // need the strip to be started over.
    ASSERT_EQ(TIFFWriteScanline(tif, row, 297, 0), 1);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    // Row 150 lies beyond the length first declared. Rows 296, 298 and 299 surround the rewritten
    // one and show that the step back changed row 297 alone.
    for (uint32_t y : {0u, 150u, 296u, 297u, 298u, 299u}) {
        ASSERT_EQ(TIFFReadScanline(tif, row, y, 0), 1);
        EXPECT_EQ(row[0], y == 297 ? 0xAA : static_cast<uint8_t>(y)) << y;
    }
    TIFFClose(tif);
}

TEST(ReadWriteTest, RawStripsABAAreContiguous) {
    MemFile f;
    TIFF* tif = gray(&f, 4, 4, 2);
    auto a1 = bytes_of(4, 1), b = bytes_of(8, 50), a2 = bytes_of(4, 100);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, a1.data(), 4), 4);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 1, b.data(), 8), 8);
    // Raw writes to the same strip append, they do not replace. Strip 1 now lies behind the first
    // half of strip 0, yet a strip has a single offset and count, so both halves must end up side
    // by side.
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, a2.data(), 4), 4);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    uint8_t buf[8];
    // Two rows of 4 bytes: the full 8 are there only if the count covers both pieces and the
    // offset points at a1.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, buf, -1), 8);
    std::vector<uint8_t> want = a1;
    want.insert(want.end(), a2.begin(), a2.end());
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), want);
    // Joining strip 0 must not have overwritten its neighbour.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 1, buf, -1), 8);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8), b);
    TIFFClose(tif);
}

TEST(ReadWriteTest, StripIndicesBeyondTheArrays) {
    MessageLog log;
    MemFile f;
    TIFF* tif = gray(&f, 4, 4, 2);
    auto d = bytes_of(8, 1);
    // Two strips are declared, so index 2 equals the count and extends the image by one. Index 5
    // would leave a gap after the three that now exist, and is refused.
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 2, d.data(), 8), 8);  // grows by one
    EXPECT_EQ(tif->tif_dir.td_nstrips, 3u);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 5, d.data(), 8), -1);
    EXPECT_EQ(log.all().back().text, "5: Strip out of range, max 3");
    EXPECT_EQ(TIFFWriteRawStrip(tif, 7, d.data(), 8), -1);
    TIFFClose(tif);
    MemFile g;
    tif = gray(&g, 4, 4, 2);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    // Two planes of two strips each give strips 0 to 3, with the second plane's strips numbered
    // after the first's. Adding strips to the first plane would shift those numbers, so growth is
    // refused both by strip and by row.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    EXPECT_EQ(TIFFWriteRawStrip(tif, 4, d.data(), 8), -1);
    EXPECT_EQ(log.all().back().text, "Can not grow image by strips when using separate planes");
    EXPECT_EQ(TIFFWriteScanline(tif, d.data(), 4, 0), -1);
    EXPECT_EQ(log.all().back().text, "Can not change \"ImageLength\" when using separate planes");
    TIFFClose(tif);
}

// A directory that failed to read keeps its geometry but has no strip arrays to read from.
TEST(ReadWriteTest, ReadsFromADirectoryThatFailed) {
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 4, 4, 2));
    auto second = tiff_test::gray_image(b, 4, 4, 2);
    // Passing null removes the entry, so the second directory lacks its strip offsets while the
    // first stays valid and lets the file open.
    tiff_test::set_entry(second, TIFFTAG_STRIPOFFSETS, nullptr);
    b.add_ifd(second);
    for (const char* mode : {"r", "rm"}) {
        SCOPED_TRACE(mode);
        MessageLog log;
        Opened o(b.build(), mode);
        ASSERT_NE(o.tif, nullptr);
        EXPECT_EQ(TIFFReadDirectory(o.tif), 0);
        EXPECT_TRUE(log.has_error("TIFF directory is missing required \"StripOffsets\" field"));
        // The strip count survives the failed read, so comparing an index with it is not enough.
        // Strip 0 is below the reported maximum of 2 and must still be refused, because there is
        // no offset to look up.
        ASSERT_GT(o.tif->tif_dir.td_nstrips, 0u);
        uint8_t buf[8];
        EXPECT_EQ(TIFFReadRawStrip(o.tif, 0, buf, 8), -1);
        EXPECT_EQ(log.all().back().text, "0: Strip out of range, max 2");
        EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, buf, 8), -1);
        EXPECT_EQ(TIFFReadScanline(o.tif, buf, 0, 0), -1);
    }
}

TEST(ReadWriteTest, WriteChecks) {
    MessageLog log;
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    uint8_t d[4] = {};
    EXPECT_EQ(TIFFFlushData(tif), 1);  // nothing written yet
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, d, 4), -1);
    EXPECT_EQ(log.all().back().text, "Must set \"ImageWidth\" before writing data");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    // One sample per pixel needs no planar configuration. With two, the library cannot tell how
    // samples are laid out, so the setting becomes mandatory.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, d, 4), -1);
    EXPECT_EQ(log.all().back().text, "Must set \"PlanarConfiguration\" before writing data");
    TIFFClose(tif);
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 2, 2, 2));
    Opened o(b.build(), "r");
    EXPECT_EQ(TIFFWriteEncodedStrip(o.tif, 0, d, 4), -1);
    EXPECT_EQ(log.all().back().text, "File not open for writing");
    EXPECT_EQ(TIFFWriteDirectory(o.tif), 1);  // read-only: nothing to do
}

TEST(ReadWriteTest, UpdatedStripsStayOrMove) {
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 4, 4, 2));  // two strips of 8 bytes
    // Update mode reads the existing directory and allows its strips to be written again.
    Opened o(b.build(), "r+");
    ASSERT_NE(o.tif, nullptr);
    const uint64_t off0 = o.tif->tif_dir.td_stripoffset[0];
    const uint64_t diroff = TIFFCurrentDirOffset(o.tif);
    auto small = bytes_of(6, 9);
    ASSERT_EQ(TIFFWriteRawStrip(o.tif, 0, small.data(), 6), 6);  // fits: written in place
    EXPECT_EQ(o.tif->tif_dir.td_stripoffset[0], off0);
    auto big = bytes_of(8, 20);
    ASSERT_EQ(TIFFWriteEncodedStrip(o.tif, 1, big.data(), 8), 8);  // same size: in place too
    auto larger = bytes_of(16, 40);
    // More bytes for strip 0 after strip 1 was written: strip 0 moves to the end first.
    ASSERT_EQ(TIFFWriteRawStrip(o.tif, 0, larger.data(), 16), 16);
    const uint64_t moved = o.tif->tif_dir.td_stripoffset[0];
    EXPECT_GT(moved, off0);
    EXPECT_EQ(o.tif->tif_dir.td_stripbytecount[0], 22u);
    // Taken after the data writes, so any growth seen later could come only from the flush.
    const size_t size_before_flush = o.file.data.size();
    ASSERT_EQ(TIFFFlush(o.tif), 1);
    // Only the strip entries were rewritten: the directory stayed where it was.
    EXPECT_EQ(o.file.data.size(), size_before_flush);
    EXPECT_EQ(TIFFCurrentDirOffset(o.tif), diroff);
    // Opens a copy of the bytes as a second file, so the checks see what was stored and not what o
    // keeps in memory.
    Opened again(o.file.data, "r");
    ASSERT_NE(again.tif, nullptr);
    std::vector<uint8_t> buf(22);
    // A raw read follows the stored byte count, so it returns all 22 bytes although two rows of
    // pixels need just 8.
    ASSERT_EQ(TIFFReadRawStrip(again.tif, 0, buf.data(), -1), 22);
    std::vector<uint8_t> want = small;
    want.insert(want.end(), larger.begin(), larger.end());
    EXPECT_EQ(buf, want);
    ASSERT_EQ(TIFFReadRawStrip(again.tif, 1, buf.data(), -1), 8);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), big);
}

// A rewritten strip whose old count claims room far past the end of the file: the raw buffer
// is sized by the file, and the new data still goes where the old was.
TEST(ReadWriteTest, RewriteOfAStripCountPastTheEnd) {
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 4, 4, 2));
    Opened o(b.build(), "r+");
    ASSERT_NE(o.tif, nullptr);
    const uint64_t off1 = o.tif->tif_dir.td_stripoffset[1];
    // Changed in memory only. The true strip is 8 bytes, and a raw buffer sized by this count
    // would ask for about 3 GB.
    o.tif->tif_dir.td_stripbytecount[1] = 3000000000u;
    auto data = bytes_of(8, 30);
    ASSERT_EQ(TIFFWriteEncodedStrip(o.tif, 1, data.data(), 8), 8);
    EXPECT_LE(o.tif->tif_rawdatasize, tmsize_t{8192});
    EXPECT_EQ(o.tif->tif_dir.td_stripoffset[1], off1);
    ASSERT_EQ(TIFFFlush(o.tif), 1);
    Opened again(o.file.data, "r");
    ASSERT_NE(again.tif, nullptr);
    std::vector<uint8_t> buf(8);
    ASSERT_EQ(TIFFReadRawStrip(again.tif, 1, buf.data(), -1), 8);
    EXPECT_EQ(buf, data);
    // Appending to strip 0 again after strip 1 moves strip 0 to the end, unless the file does
    // not hold its bytes: then no memory is asked for them (the next allocation would fail).
    MessageLog log;
    // Three writes prepare the append: strip 0 gets data, its count is inflated, and writing strip
    // 1 makes that the current strip. The next write to strip 0 is then an append that has to move
    // it.
    ASSERT_EQ(TIFFWriteRawStrip(o.tif, 0, data.data(), 8), 8);
    o.tif->tif_dir.td_stripbytecount[0] = 3000000000u;
    ASSERT_EQ(TIFFWriteRawStrip(o.tif, 1, data.data(), 8), 8);
    tesselka::set_allocation_countdown(0);
    EXPECT_EQ(TIFFWriteRawStrip(o.tif, 0, data.data(), 8), -1);
    // A probe for the armed failure: had the refused write tried to allocate, it would have met
    // the failure first. A null here shows that the failure was still waiting.
    void* next = _TIFFmalloc(16);
    // Disarmed before the checks, so later library calls can allocate again.
    tesselka::set_allocation_countdown(-1);
    EXPECT_EQ(next, nullptr);
    _TIFFfree(next);
    EXPECT_TRUE(log.has_error("Cannot move strip 0 to append to it")) << log.dump();
}

TEST(ReadWriteTest, ClassicFilesEndAt4GiB) {
    MessageLog log;
    MemFile f;
    TIFF* tif = gray(&f, 4, 4, 4);
    auto d = bytes_of(16, 1);
    ASSERT_EQ(TIFFWriteRawStrip(tif, 0, d.data(), 8), 8);
    // As though the strip so far ended just short of 4 GiB.
    tif->tif_curoff = 0xFFFFFFF8u;
    // The 8 bytes written so far would then run from 0xFFFFFFF0 to 0xFFFFFFF8. Another 16 would
    // end at 0x100000008, which a 32-bit offset cannot express.
    tif->tif_dir.td_stripoffset[0] = 0xFFFFFFF0u;
    EXPECT_EQ(TIFFWriteRawStrip(tif, 0, d.data(), 16), -1);
    EXPECT_EQ(log.all().back().text, "Maximum TIFF file size exceeded");
    // The smallest offset that no longer fits in 32 bits, which makes writing the directory fail
    // as well.
    tif->tif_dir.td_stripoffset[0] = uint64_t{1} << 32;
    EXPECT_EQ(TIFFWriteDirectory(tif), 0);
    EXPECT_TRUE(
        log.has_error("Attempt to write value larger than 0xFFFFFFFF in Classic TIFF file."));
    TIFFSetMode(tif, 0);  // nothing more to flush
    TIFFClose(tif);
}

TEST(ReadWriteTest, CheckpointKeepsLaterData) {
    MemFile f;
    TIFF* tif = gray(&f, 8, 8, 2);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t s = 0; s < 4; ++s) strips.push_back(bytes_of(16, static_cast<uint8_t>(s * 40)));
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, strips[0].data(), 16), 16);
    // Writes a directory while just strip 0 exists. The strips that follow land behind it in the
    // file, so the final directory must not spread over them when it grows.
    ASSERT_EQ(TIFFCheckpointDirectory(tif), 1);
    for (uint32_t s = 1; s < 4; ++s)
        ASSERT_EQ(TIFFWriteEncodedStrip(tif, s, strips[s].data(), 16), 16);
    // The directory grows after the checkpoint, beyond the room it had.
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, std::string(500, 'd').c_str());
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    Opened o(f.data, "r");
    ASSERT_NE(o.tif, nullptr);
    // The final directory replaces the checkpoint; a count of 2 would mean that it was appended as
    // another image.
    EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 1);
    for (uint32_t s = 0; s < 4; ++s) {
        uint8_t buf[16];
        ASSERT_EQ(TIFFReadEncodedStrip(o.tif, s, buf, -1), 16);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + 16), strips[s]) << s;
    }
    char* desc = nullptr;
    ASSERT_TRUE(TIFFGetField(o.tif, TIFFTAG_IMAGEDESCRIPTION, &desc));
    EXPECT_EQ(strlen(desc), 500u);
}

TEST(ReadWriteTest, FailedFlushAtCloseIsReported) {
    MessageLog log;
    MemFile f;
    TIFF* tif = gray(&f, 4, 4, 4);
    uint8_t row[4] = {1, 2, 3, 4};
    // The rows are reported as written while their bytes still wait in the raw buffer, so a full
    // disk goes unnoticed until the close flushes them.
    for (uint32_t y = 0; y < 4; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
    f.write_budget = 0;  // the disk is full
    TIFFClose(tif);
    // TIFFClose returns nothing, so the message is the caller's sole sign of the loss. The
    // underlying file must still be closed, and exactly once.
    EXPECT_TRUE(log.has_error("mem.tif: Cannot flush pending data; the file may be incomplete"))
        << log.dump();
    EXPECT_EQ(f.closes, 1);
}

TEST(ReadWriteTest, TallestImageReadsWithoutDividingByZero) {
    TiffBuilder b(false, false);
    const uint64_t at = b.add_blob(std::vector<uint8_t>(100000, 3));
    auto e = TiffBuilder::image_entries(b, 1, UINT32_MAX, 8, 1, UINT32_MAX, {at}, {100000});
    // Tag 278 is RowsPerStrip. Without it the default is the largest 32-bit value, so rounding the
    // equally large image length up to whole strips would overflow in 32-bit arithmetic.
    tiff_test::set_entry(e, 278, nullptr);
    b.add_ifd(e);
    MessageLog log;
    Opened o(b.build(), "r");
    ASSERT_NE(o.tif, nullptr) << log.dump();
    // Asked for after opening, because in this mode the single stored strip is presented as many
    // smaller ones. The size therefore fits one of those, not the whole image.
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(o.tif)));
    EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, buf.data(), -1), static_cast<tmsize_t>(buf.size()));
    EXPECT_EQ(buf[0], 3);
    // Strips past the stored data fail cleanly.
    EXPECT_EQ(TIFFReadEncodedStrip(o.tif, o.tif->tif_dir.td_nstrips - 1, buf.data(), -1), -1);
    uint8_t row[1];
    // At one byte per row, row 5 lies well within the 100000 stored bytes, so it must still read
    // after the failure on the last strip.
    EXPECT_EQ(TIFFReadScanline(o.tif, row, 5, 0), 1);
}

}  // namespace
