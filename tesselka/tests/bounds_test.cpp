// Files that declare far larger images than they hold: the RGBA reader's memory follows the
// rows it converts, not the declared strips or tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "suite/capped_run.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"
#include "tests/support/rgba_expect.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::Opened;
using tiff_test::rgba;

constexpr size_t kMiB = size_t{1} << 20;
constexpr uint32_t kHuge = 65536;  // declared width and length
constexpr uint32_t kCorner = 64;   // rows (and columns) actually present and read

// Sets a tag of the first directory of a little-endian classic file to one LONG value.
void set_long(std::vector<uint8_t>& file, uint16_t tag, uint32_t value) {
    auto get16 = [&](size_t at) { return uint16_t(file[at] | file[at + 1] << 8); };
    auto get32 = [&](size_t at) { return uint32_t(get16(at) | uint32_t{get16(at + 2)} << 16); };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = uint8_t(v >> (8 * i));
    };
    ASSERT_EQ(file[0], 'I');
    const size_t ifd = get32(4);
    for (size_t i = 0, n = get16(ifd); i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (get16(e) != tag) continue;
        ASSERT_EQ(get32(e + 4), 1u) << tag;
        file[e + 2] = TIFF_LONG;
        file[e + 3] = 0;
        put32(e + 8, value);
        return;
    }
    FAIL() << "no tag " << tag;
}

// Sample s of pixel (x, y) in the files below.
uint8_t sample(uint32_t x, uint32_t y, uint32_t s) {
    return uint8_t(x * 3 + y * 7 + s * 50);
}

// One layout of a kHuge x kHuge 8-bit image with only its first kCorner rows present.
struct Layout {
    const char* name;
    uint16_t spp, photometric, planar;
    bool tiled;  // one Deflate tile per plane, else one Deflate strip per plane
};

// The file written by the library with kCorner rows in one strip or one kHuge x kCorner tile
// per plane, its header then patched to declare kHuge rows of image and of strip or tile.
std::vector<uint8_t> huge_file(const Layout& l) {
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    const uint32_t planes = separate ? l.spp : 1u, per_pixel = separate ? 1u : l.spp;
    std::vector<std::vector<uint8_t>> pieces(planes);
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < kCorner; ++y)
            for (uint32_t x = 0; x < kHuge; ++x)
                for (uint32_t s = 0; s < per_pixel; ++s)
                    pieces[plane].push_back(sample(x, y, separate ? plane : s));
    std::vector<uint8_t> file = tiff_test::write_image(
        {kHuge, kCorner, 8, l.spp, l.photometric, l.tiled ? kHuge : 0, kCorner}, pieces,
        [&](TIFF* tif) {
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
            if (l.tiled) TIFFSetField(tif, TIFFTAG_TILELENGTH, kCorner);
        });
    set_long(file, TIFFTAG_IMAGELENGTH, kHuge);
    set_long(file, l.tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, kHuge);
    return file;
}

// Reads the top-left kCorner x kCorner pixels; 0 when every pixel is right.
int read_corner(const std::vector<uint8_t>& file, const Layout& l) {
    Opened o(file, "r");
    if (!o.tif) return 1;
    TIFFRGBAImage img;
    char emsg[1024];
    if (!TIFFRGBAImageBegin(&img, o.tif, 1, emsg)) {
        std::fprintf(stderr, "%s: %s\n", l.name, emsg);
        return 2;
    }
    img.req_orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> raster(size_t{kCorner} * kCorner);
    const int got = TIFFRGBAImageGet(&img, raster.data(), kCorner, kCorner);
    TIFFRGBAImageEnd(&img);
    if (!got) return 3;
    for (uint32_t y = 0; y < kCorner; ++y)
        for (uint32_t x = 0; x < kCorner; ++x) {
            const uint32_t want = l.spp == 1
                                      ? rgba(sample(x, y, 0), sample(x, y, 0), sample(x, y, 0))
                                      : rgba(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2));
            if (raster[size_t{y} * kCorner + x] != want) {
                std::fprintf(stderr, "%s: pixel %u,%u is %08x, not %08x\n", l.name, x, y,
                             raster[size_t{y} * kCorner + x], want);
                return 4;
            }
        }
    return 0;
}

// A 65536 x 65536 image in one Deflate strip or tile (per plane) of which only the first 64
// rows are present: its corner comes back right with buffers for the rows read, not for the
// 4 GiB strip or tile declared, in contiguous and in separate planes.
TEST(MemoryBoundTest, CornerOfAHugeStripOrTileReadsInCappedMemory) {
    const Layout layouts[] = {
        {"grey strip", 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, false},
        {"RGB strips in planes", 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, false},
        {"grey tile", 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, true},
        {"RGB tiles in planes", 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, true},
    };
    for (const Layout& l : layouts) {
        const std::vector<uint8_t> file = huge_file(l);
        EXPECT_LT(file.size(), 64 * 1024u) << l.name;
        const suite::test::CappedRun run =
            suite::test::run_capped(512 * kMiB, [&] { return read_corner(file, l); });
        EXPECT_TRUE(run.ok()) << l.name << ": " << run;
        // The band of 64 rows in each plane, 4 MiB.
        EXPECT_LE(run.peak, 16 * kMiB) << l.name << ": " << run;
    }
}

// Bands now end where the raster does, so strips and tiles are decoded only that far: every
// band of the corpora's images (strips and tiles, contiguous and in planes, YCbCr in every
// subsampling, old-style JPEG, fax and Deflate tiles), read from any row, equals the same rows
// of the whole image. (Bands start on whole blocks of subsampled rows, here multiples of 4.)
TEST(MemoryBoundTest, BandsFromAnyRowMatchTheWholeImage) {
    int compared = 0;
    for (const char* dir :
         {"/tests/fuzz/rgba_corpus", "/tests/fuzz/ojpeg_corpus", "/tests/fuzz/corpus"}) {
        for (const std::string& path :
             suite::test::list_files(std::string(SUITE_SOURCE_DIR) + dir)) {
            if (path.size() < 4 || path.compare(path.size() - 4, 4, ".tif") != 0) continue;
            tiff_test::MessageLog log;
            const std::vector<uint8_t> file = suite::test::read_file(path);
            uint32_t width = 0, height = 0;
            // Each read on a handle of its own, as the old-style JPEG codec decodes its stream
            // onwards from where the last read of the same strip stopped.
            auto read = [&](uint32_t row, uint32_t rows, std::vector<uint32_t>* raster) {
                Opened o(file, "r");
                if (!o.tif) return false;
                TIFFGetField(o.tif, TIFFTAG_IMAGEWIDTH, &width);
                TIFFGetField(o.tif, TIFFTAG_IMAGELENGTH, &height);
                if (rows == 0) rows = height;
                if (uint64_t{width} * rows > (1u << 22)) return false;
                char emsg[1024];
                TIFFRGBAImage img;
                if (!TIFFRGBAImageOK(o.tif, emsg) || !TIFFRGBAImageBegin(&img, o.tif, 0, emsg))
                    return false;
                img.req_orientation = ORIENTATION_TOPLEFT;
                img.row_offset = static_cast<int>(row);
                raster->assign(size_t{width} * rows, 0);
                const int got = TIFFRGBAImageGet(&img, raster->data(), width, rows);
                TIFFRGBAImageEnd(&img);
                return got != 0;
            };
            std::vector<uint32_t> whole, band;
            if (!read(0, 0, &whole)) continue;
            for (uint32_t row : {4u, 8u, 16u})
                for (uint32_t rows : {1u, 3u, 20u}) {
                    if (row + rows > height) continue;
                    ASSERT_TRUE(read(row, rows, &band)) << path << " " << row;
                    ASSERT_TRUE(std::equal(band.begin(), band.end(),
                                           whole.begin() + ptrdiff_t{row} * width))
                        << path << ": " << rows << " rows from " << row;
                    ++compared;
                }
        }
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
