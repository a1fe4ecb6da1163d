// Arbitrary bytes as a TIFF file read through the RGBA readers: every directory (of the first
// few) as a whole image in two orientations, through a narrower raster from a later row, and
// by its first and last strip or tile. Rasters are capped so hostile sizes cost no time.
#include <vector>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

namespace {

constexpr uint64_t kMaxPixels = 1 << 18;
constexpr int kMaxImages = 8;

void read_pieces(TIFF* tif, uint32_t width, uint32_t height) {
    std::vector<uint32_t> raster;
    if (TIFFIsTiled(tif)) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0 || uint64_t{tw} * th > kMaxPixels) return;
        raster.resize(size_t{tw} * th);
        TIFFReadRGBATile(tif, 0, 0, raster.data());
        TIFFReadRGBATile(tif, (width - 1) / tw * tw, (height - 1) / th * th, raster.data());
    } else {
        uint32_t rps = 0;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
        if (rps == 0 || rps > height) rps = height;
        if (uint64_t{rps} * width > kMaxPixels) return;
        raster.resize(size_t{rps} * width);
        TIFFReadRGBAStrip(tif, 0, raster.data());
        TIFFReadRGBAStrip(tif, (height - 1) / rps * rps, raster.data());
    }
}

void read_image(TIFF* tif) {
    char emsg[1024];
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    if (!TIFFRGBAImageOK(tif, emsg) || width == 0 || height == 0 ||
        uint64_t{width} * height > kMaxPixels)
        return;
    std::vector<uint32_t> raster(size_t{width} * height);
    TIFFReadRGBAImage(tif, width, height, raster.data(), 0);
    TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPRIGHT, 1);
    TIFFRGBAImage img;
    if (TIFFRGBAImageBegin(&img, tif, 0, emsg)) {
        img.req_orientation = ORIENTATION_TOPLEFT;
        img.row_offset = static_cast<int>(height / 3);
        TIFFRGBAImageGet(&img, raster.data(), width / 2 + 1, height - height / 3);
        TIFFRGBAImageEnd(&img);
    }
    read_pieces(tif, width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    tiff_test::MemFile file(std::vector<uint8_t>(data, data + size));
    for (const char* mode : {"r", "rm"}) {
        TIFF* tif = tiff_test::open_mem(&file, mode, "fuzz");
        if (!tif) continue;
        int images = 0;
        do {
            read_image(tif);
        } while (++images < kMaxImages && TIFFReadDirectory(tif));
        TIFFClose(tif);
    }
    return 0;
}
