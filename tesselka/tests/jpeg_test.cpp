// The JPEG codec: round trips over a table of layouts (checked against the source, against
// dectaval's own raw-data decode of each strip, against stb_image's decode of each strip and
// against python3-tifffile's reading of the tags and strip arrays), the tables modes, the
// subsampling correction, the tag methods and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tiffiop.h"
#include "dectaval.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"
#include "tests/support/oracle.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// The image size is no multiple of the strip or tile size, so edges get tested. 53 rows make three
// strips of 16 and one of 5; 32-pixel tiles form a 3 x 2 grid with padding at the right and
// bottom; 75 columns leave a half-filled clump at the end of a row when h is 2.
constexpr uint32_t kW = 75, kL = 53, kRps = 16, kTile = 32;

// One row of the layout table. kLayouts fills it by position, so the order of the fields matters.
// h and v reach the file for YCbCr layouts, and the others carry 1, 1.
struct Layout {
    const char* name;
    uint16_t photometric;
    uint16_t spp;
    uint16_t h, v;  // YCbCrSubsampling
    bool rgb_mode;  // YCbCr written and read as RGB
    bool tiled;
    bool separate;
    // A bit set: 1 puts the quantisation tables into JPEGTables, 2 the Huffman tables, and 0
    // writes no JPEGTables at all.
    int tables_mode;
};

bool ycbcr(const Layout& l) {
    return l.photometric == PHOTOMETRIC_YCBCR;
}
// Stored as subsampled clumps.
bool clumped(const Layout& l) {
    // RGB mode hands over full pixels, separate planes hold one component each, and a 1x1 clump is
    // the same three bytes as a plain pixel, so none of these needs the clump path.
    return ycbcr(l) && !l.rgb_mode && !l.separate && (l.h != 1 || l.v != 1);
}

// A picture with sharp detail in its brightness and smooth colour, as photographs have: for
// YCbCr the brightness and two smooth chroma planes, else each sample near the brightness.
std::vector<uint8_t> picture(uint32_t w, uint32_t h, int spp, bool ycbcr_planes,
                             uint64_t seed = 1) {
    // The seed is fixed by default, so two calls with equal arguments give equal pixels. Tests
    // depend on this when they call picture again to get the expected result of an earlier stream.
    suite::test::Rng rng(seed);
    std::vector<uint8_t> px(size_t{w} * h * spp);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            double luma = 128 + 80 * std::sin(x * 0.09) * std::cos(y * 0.07);
            // About a third of the 24 x 20 blocks are set to a flat dark level, which puts hard
            // edges into an otherwise smooth wave.
            if ((x / 24 + y / 20) % 3 == 0) luma = 50;
            luma += static_cast<double>(rng.next() % 5);
            for (int s = 0; s < spp; ++s) {
                const double tint = 30 * std::sin(x * 0.02 + 2 * s) * std::cos(y * 0.03 - s);
                double v = ycbcr_planes ? (s == 0 ? luma : 128 + tint) : luma + tint;
                // Converting a double outside 0 to 255 to uint8_t is undefined, hence the clamp.
                // With the present amplitudes v stays between 128 - 80 - 30 = 18 and 128 + 80 + 4
                // + 30 = 242, so it takes effect only if they are raised.
                px[(size_t{y} * w + x) * spp + s] = static_cast<uint8_t>(v < 0     ? 0
                                                                         : v > 255 ? 255
                                                                                   : v);
            }
        }
    return px;
}

// Full-resolution YCbCr pixels to clumps: h x v luma samples, then the mean Cb and Cr.
std::vector<uint8_t> to_clumps(const std::vector<uint8_t>& px, uint32_t w, uint32_t l, int h,
                               int v) {
    // The output has ceil(w / h) x ceil(l / v) clumps of h * v + 2 bytes. For w = 75 and h = 2
    // that is 38 clumps a row.
    std::vector<uint8_t> out;
    for (uint32_t y0 = 0; y0 < l; y0 += v)
        for (uint32_t x0 = 0; x0 < w; x0 += h) {
            // Coordinates past the edge fall back to the last column or row. With w = 75 and h = 2
            // the last clump starts at x = 74 and reads that column twice, in both luma and the
            // chroma sums.
            auto at = [&](uint32_t x, uint32_t y, int c) {
                return px[(size_t{std::min(y, l - 1)} * w + std::min(x, w - 1)) * 3 + c];
            };
            int cb = 0, cr = 0;
            for (int dy = 0; dy < v; ++dy)
                for (int dx = 0; dx < h; ++dx) {
                    out.push_back(at(x0 + dx, y0 + dy, 0));
                    cb += at(x0 + dx, y0 + dy, 1);
                    cr += at(x0 + dx, y0 + dy, 2);
                }
            // Adding half the divisor rounds the mean to the nearest value: chroma samples 10, 10,
            // 11, 11 sum to 42, and (42 + 2) / 4 gives 11, where plain division would give 10.
            out.push_back(static_cast<uint8_t>((cb + h * v / 2) / (h * v)));
            out.push_back(static_cast<uint8_t>((cr + h * v / 2) / (h * v)));
        }
    return out;
}

// Peak signal-to-noise ratio in decibels, higher being closer. Limits used in these tests are 35
// dB, a root mean square error of about 4.5 levels, and 40 dB, about 2.5. Identical data has no
// error to divide by and gets 99.
double psnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double se = 0;
    for (size_t i = 0; i < n; ++i) se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // A size mismatch is recorded as a failure, and the comparison still runs over the common
    // length so that neither buffer is read past its end.
    EXPECT_EQ(a.size(), b.size());
    return psnr(a.data(), b.data(), std::min(a.size(), b.size()));
}

void set_layout(TIFF* tif, const Layout& l, uint32_t w = kW, uint32_t len = kL) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, len);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // The compression scheme has to be set before the TIFF_JPEG settings below, because those
    // belong to the JPEG codec and are unknown to the handle until it is chosen.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (ycbcr(l)) TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, l.h, l.v);
    if (l.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRps);
    }
    TIFFSetField(tif, TIFF_JPEGQUALITY, 90);
    TIFFSetField(tif, TIFF_JPEGTABLESMODE, l.tables_mode);
    // The colour mode changes what a strip or tile size means, from clumps to RGB pixels, so it is
    // set here, before a caller asks for sizes.
    if (l.rgb_mode) TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

// The source cut the way the codec stores it: strips of full rows (or of clump rows), tiles
// of kTile x kTile padded by repeating the last column and row, planes one after another.
struct Source {
    std::vector<uint8_t> px;      // full-resolution pixels (RGB for YCbCr written as RGB)
    std::vector<uint8_t> stored;  // what the segments hold, in segment order
};

// Builds the picture, splits it into planes if the layout stores them apart, then cuts each plane
// into strips or tiles in file order. write_file consumes stored from front to back, so the order
// and length here have to match the segment sizes the library reports.
Source make_source(const Layout& l) {
    Source s;
    s.px = picture(kW, kL, l.spp, ycbcr(l) && !l.rgb_mode);
    // Appends one full tile starting at x0, y0. The third tile of a row starts at column 64, so it
    // has 11 real columns and repeats column 74 for the other 21; the second tile row has 21 real
    // rows and repeats row 52 for 11.
    auto tile_of = [&](const std::vector<uint8_t>& img, uint32_t w, uint32_t len, int spp,
                       uint32_t x0, uint32_t y0, std::vector<uint8_t>& out) {
        for (uint32_t y = y0; y < y0 + kTile; ++y)
            for (uint32_t x = x0; x < x0 + kTile; ++x)
                for (int c = 0; c < spp; ++c)
                    out.push_back(
                        img[(size_t{std::min(y, len - 1)} * w + std::min(x, w - 1)) * spp + c]);
    };
    std::vector<std::vector<uint8_t>> planes;
    if (l.separate) {
        for (int c = 0; c < l.spp; ++c) {
            planes.emplace_back();
            for (size_t i = 0; i < size_t{kW} * kL; ++i)
                planes.back().push_back(s.px[i * l.spp + c]);
        }
    } else {
        planes.push_back(s.px);
    }
    // Once split, a plane is an image with one sample per pixel, so the tile cutting below must
    // step by 1 and not by the layout's sample count.
    const int spp = l.separate ? 1 : l.spp;
    for (const auto& plane : planes) {
        if (clumped(l)) {
            if (!l.tiled) {
                for (uint32_t y = 0; y < kL; y += kRps) {
                    const uint32_t rows = std::min(kRps, kL - y);
                    // Clumps are built strip by strip, as the codec receives them. The last strip
                    // has 53 - 48 = 5 rows; with v = 2 these give three clump rows, and the third
                    // uses the final image row twice.
                    std::vector<uint8_t> strip(plane.begin() + size_t{y} * kW * 3,
                                               plane.begin() + size_t{y + rows} * kW * 3);
                    auto c = to_clumps(strip, kW, rows, l.h, l.v);
                    s.stored.insert(s.stored.end(), c.begin(), c.end());
                }
            } else {
                for (uint32_t y = 0; y < kL; y += kTile)
                    for (uint32_t x = 0; x < kW; x += kTile) {
                        std::vector<uint8_t> t;
                        tile_of(plane, kW, kL, 3, x, y, t);
                        auto c = to_clumps(t, kTile, kTile, l.h, l.v);
                        s.stored.insert(s.stored.end(), c.begin(), c.end());
                    }
            }
        } else if (!l.tiled) {
            // Unclumped strips are whole rows with nothing padded, so the plane already is the
            // concatenation of its strips, the short last one included.
            s.stored.insert(s.stored.end(), plane.begin(), plane.end());
        } else {
            for (uint32_t y = 0; y < kL; y += kTile)
                for (uint32_t x = 0; x < kW; x += kTile)
                    tile_of(plane, kW, kL, spp, x, y, s.stored);
        }
    }
    return s;
}

// Writes the stored segments of src; false when a write failed.
bool write_file(TIFF* tif, const Layout& l, const Source& src) {
    set_layout(tif, l);
    const bool tiled = l.tiled;
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    size_t at = 0;
    for (uint32_t i = 0; i < n; ++i) {
        tmsize_t size;
        if (tiled) {
            size = TIFFTileSize(tif);
        } else {
            const uint32_t per_plane = (kL + kRps - 1) / kRps;
            // Strip numbers run on through the planes, so the row comes from the index within a
            // plane. With 4 strips per plane, strip 7 is number 3 of the second plane and starts
            // at row 48.
            const uint32_t first = (i % per_plane) * kRps;
            // The size is asked for the rows really present. The last strip holds 5 rows, and the
            // size of a full 16-row strip would run past the source data.
            size = TIFFVStripSize(tif, std::min(kRps, kL - first));
        }
        // Checked before the address of stored[at] is taken, so that a wrong size ends in false
        // and not in a read past the vector.
        if (at + size > src.stored.size()) return false;
        const tmsize_t put =
            tiled ? TIFFWriteEncodedTile(tif, i, const_cast<uint8_t*>(&src.stored[at]), size)
                  : TIFFWriteEncodedStrip(tif, i, const_cast<uint8_t*>(&src.stored[at]), size);
        if (put != size) return false;
        at += size;
    }
    return at == src.stored.size() && TIFFWriteDirectory(tif);
}

// A file of layout l written from src; empty when writing failed.
MemFile written(const Layout& l, const Source& src) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    const bool ok = tif && write_file(tif, l, src);
    // The handle uses f through its address, so it is closed before f is inspected, rewound and
    // returned.
    if (tif) TIFFClose(tif);
    if (!ok) f.data.clear();
    // Rewinds the memory file for whoever opens it next.
    f.pos = 0;
    return f;
}

// The raw bytes of every strip or tile, and the JPEGTables value (empty when unset).
struct Streams {
    std::vector<uint8_t> tables;
    std::vector<std::vector<uint8_t>> segments;
};

Streams streams_of(TIFF* tif) {
    Streams s;
    uint32_t count = 0;
    void* tables = nullptr;
    if (TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables) && tables)
        s.tables.assign(static_cast<uint8_t*>(tables), static_cast<uint8_t*>(tables) + count);
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<uint8_t> buf(static_cast<size_t>(TIFFRawStripSize(tif, i)));
        const tmsize_t got = tiled ? TIFFReadRawTile(tif, i, buf.data(), buf.size())
                                   : TIFFReadRawStrip(tif, i, buf.data(), buf.size());
        // A failed read leaves an empty entry in place, which keeps the indices of later segments
        // equal to their strip or tile numbers.
        buf.resize(got > 0 ? static_cast<size_t>(got) : 0);
        s.segments.push_back(std::move(buf));
    }
    return s;
}

// The marker codes of a datastream, up to the first SOS (whose scan is not walked) and EOI.
std::vector<int> markers(const std::vector<uint8_t>& js) {
    std::vector<int> out;
    size_t i = 0;
    while (i + 1 < js.size()) {
        if (js[i] != 0xFF) return out;
        const int m = js[i + 1];
        out.push_back(m);
        if (m == 0xD8 || m == 0xD9) {
            i += 2;
            continue;
        }
        if (m == 0xDA || i + 3 >= js.size()) return out;
        // The two-byte length is big-endian and counts itself but not the marker. A quantisation
        // table segment with length 0x0043 thus moves the position by 2 + 67 = 69 bytes.
        i += 2 + (size_t{js[i + 2]} << 8 | js[i + 3]);
    }
    return out;
}

bool has(const std::vector<int>& v, int m) {
    return std::find(v.begin(), v.end(), m) != v.end();
}

// The JPEGTables stream without its EOI, then the segment without its SOI.
std::vector<uint8_t> spliced(const Streams& s, size_t i) {
    if (s.tables.size() < 4) return s.segments[i];
    std::vector<uint8_t> out(s.tables.begin(), s.tables.end() - 2);
    out.insert(out.end(), s.segments[i].begin() + 2, s.segments[i].end());
    return out;
}

// dectaval by itself, raw-data output of tables and segment, interleaved as clumps.
struct RawDecode {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    jmp_buf back;
    std::vector<std::vector<std::vector<uint8_t>>> planes;  // component, row, samples
    std::vector<uint8_t> clumps;
};

// The decoder requires that its error exit does not return. Jumping back to the setjmp in
// raw_decode meets that and turns a fatal error into a false result.
[[noreturn]] void raw_exit(j_common_ptr c) {
    longjmp(static_cast<RawDecode*>(c->client_data)->back, 1);
}

// Decodes segment i without upsampling or colour conversion and regroups the planes into clumps.
// It reads components 0, 1 and 2 and takes chroma as 1x1 sampled, so it suits three-component
// YCbCr streams such as the clumped layouts produce.
bool raw_decode(RawDecode* x, const Streams& s, size_t i) {
    x->d.err = jpeg_std_error(&x->e);
    x->e.error_exit = raw_exit;
    // The jump target has to be set before the first decoder call that can fail. Coming back here
    // through the error exit, the decoder's memory is still released before false is returned.
    if (setjmp(x->back)) {
        jpeg_destroy_decompress(&x->d);
        return false;
    }
    jpeg_create_decompress(&x->d);
    x->d.client_data = x;
    if (!s.tables.empty()) {
        jpeg_mem_src(&x->d, s.tables.data(), s.tables.size());
        // FALSE accepts a stream with tables and no image. The tables stay in the decoder object
        // and serve the segment that is read next, which may leave them out.
        jpeg_read_header(&x->d, FALSE);
    }
    jpeg_mem_src(&x->d, s.segments[i].data(), s.segments[i].size());
    jpeg_read_header(&x->d, TRUE);
    x->d.raw_data_out = TRUE;
    x->d.do_fancy_upsampling = FALSE;  // else chroma comes enlarged by the inverse DCT
    jpeg_start_decompress(&x->d);
    const int nc = x->d.num_components;
    x->planes.resize(nc);
    std::vector<std::vector<jpeg_sample*>> rows(nc);
    for (int c = 0; c < nc; ++c) {
        const jpeg_component_info& ci = x->d.comp_info[c];
        // The decoder delivers whole 8x8 blocks, so rows are longer than the image is wide: 75
        // luma samples take 10 blocks, 80 bytes. The height is one row of blocks times the
        // component's vertical factor.
        x->planes[c].assign(ci.v_samp_factor * 8, std::vector<uint8_t>(ci.width_in_blocks * 8));
        // These pointers go straight into planes, whose rows must not be resized or moved until
        // decoding ends.
        for (auto& r : x->planes[c]) rows[c].push_back(r.data());
    }
    std::vector<jpeg_sample**> image;
    for (auto& r : rows) image.push_back(r.data());
    const int h = x->d.comp_info[0].h_samp_factor, v = x->d.comp_info[0].v_samp_factor;
    const uint32_t clumps = x->d.comp_info[1].downsampled_width;
    for (uint32_t y = 0; y < x->d.image_height;) {
        // One call fills one row of MCUs: 8 chroma rows and 8 * v luma rows. The buffers are
        // reused by the next call, so the clumps are collected before the loop goes round.
        jpeg_read_raw_data(&x->d, image.data(), x->d.max_v_samp_factor * 8);
        // r counts chroma rows and y image rows. For a strip of 5 rows with v = 2, y goes 0, 2, 4
        // and three clump rows come out, the same number that to_clumps makes; the remaining block
        // rows are padding and are skipped.
        for (int r = 0; r < 8 && y < x->d.image_height; ++r, y += v)
            for (uint32_t k = 0; k < clumps; ++k) {
                for (int dy = 0; dy < v; ++dy)
                    for (int dx = 0; dx < h; ++dx)
                        x->clumps.push_back(x->planes[0][r * v + dy][k * h + dx]);
                x->clumps.push_back(x->planes[1][r][k]);
                x->clumps.push_back(x->planes[2][r][k]);
            }
    }
    jpeg_finish_decompress(&x->d);
    jpeg_destroy_decompress(&x->d);
    return true;
}

// Returns an empty vector when the stream does not decode, which callers tell apart from a result
// by its size.
std::vector<uint8_t> dectaval_clumps(const Streams& s, size_t i) {
    auto x = std::make_unique<RawDecode>();
    if (!raw_decode(x.get(), s, i)) return {};
    return x->clumps;
}

// Bytes of segment i of a decoded image laid out as read_segments gives them.
struct Segments {
    std::vector<size_t> start;
    std::vector<uint8_t> bytes;
};

// Reads the segments in index order and in the colour mode the handle has at that moment, so a
// caller wanting RGB sets the mode first.
Segments read_each(TIFF* tif) {
    Segments out;
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    const tmsize_t size = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (uint32_t i = 0; i < n; ++i) {
        const tmsize_t got = tiled ? TIFFReadEncodedTile(tif, i, buf.data(), size)
                                   : TIFFReadEncodedStrip(tif, i, buf.data(), size);
        EXPECT_GT(got, 0) << "segment " << i;
        out.start.push_back(out.bytes.size());
        // Only the bytes returned are kept, since the last strip is shorter than the buffer. A
        // failed segment is reported and keeps an empty range in start.
        if (got > 0) out.bytes.insert(out.bytes.end(), buf.begin(), buf.begin() + got);
    }
    out.start.push_back(out.bytes.size());
    return out;
}

// Some tests pick entries by number (0, 7 and 8), so new layouts belong at the end. The names
// become test names and file names and therefore have to be unique and made of letters, digits and
// underscores.
const Layout kLayouts[] = {
    {"gray_strips_mode3", PHOTOMETRIC_MINISBLACK, 1, 1, 1, false, false, false, 3},
    {"gray_tiles_mode0", PHOTOMETRIC_MINISBLACK, 1, 1, 1, false, true, false, 0},
    {"rgb_strips_mode1", PHOTOMETRIC_RGB, 3, 1, 1, false, false, false, 1},
    {"rgb_planes_mode2", PHOTOMETRIC_RGB, 3, 1, 1, false, false, true, 2},
    {"rgb_tiles_planes_mode3", PHOTOMETRIC_RGB, 3, 1, 1, false, true, true, 3},
    {"cmyk_strips_mode3", PHOTOMETRIC_SEPARATED, 4, 1, 1, false, false, false, 3},
    {"ycbcr11_strips", PHOTOMETRIC_YCBCR, 3, 1, 1, false, false, false, 3},
    {"ycbcr21_strips_mode2", PHOTOMETRIC_YCBCR, 3, 2, 1, false, false, false, 2},
    {"ycbcr22_strips", PHOTOMETRIC_YCBCR, 3, 2, 2, false, false, false, 3},
    {"ycbcr22_tiles_mode1", PHOTOMETRIC_YCBCR, 3, 2, 2, false, true, false, 1},
    {"ycbcr42_strips_mode0", PHOTOMETRIC_YCBCR, 3, 4, 2, false, false, false, 0},
    {"ycbcr22_rgb_strips", PHOTOMETRIC_YCBCR, 3, 2, 2, true, false, false, 3},
    {"ycbcr21_rgb_tiles_mode0", PHOTOMETRIC_YCBCR, 3, 2, 1, true, true, false, 0},
    {"ycbcr42_rgb_strips_mode1", PHOTOMETRIC_YCBCR, 3, 4, 2, true, false, false, 1},
};

class JpegLayoutTest : public ::testing::TestWithParam<Layout> {};

TEST_P(JpegLayoutTest, RoundTripsAgainstTheSourceDectavalAndStb) {
    const Layout& l = GetParam();
    const Source src = make_source(l);
    MessageLog log;
    MemFile f;
    {
        TIFF* tif = tiff_test::open_mem(&f, "w");
        ASSERT_TRUE(tif);
        ASSERT_TRUE(write_file(tif, l, src)) << log.dump();
        TIFFClose(tif);
    }
    EXPECT_EQ(log.errors(), 0u) << log.dump();

    TIFF* tif = tiff_test::open_mem(&f, "r");
    ASSERT_TRUE(tif);
    // The colour mode is a setting of the handle and is not stored in the file, so the reading
    // handle has to ask for RGB again.
    if (l.rgb_mode) TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    const Segments got = read_each(tif);
    // JPEG is lossy, so the result is compared by closeness. Equal sizes are still required, which
    // the vector form of psnr checks.
    EXPECT_GE(psnr(got.bytes, src.stored), 35.0);
    const Streams st = streams_of(tif);
    EXPECT_EQ(st.tables.empty(), l.tables_mode == 0);

    // Clumps are what dectaval's raw-data output gives for the same streams.
    if (clumped(l)) {
        for (size_t i = 0; i < st.segments.size(); ++i) {
            const auto raw = dectaval_clumps(st, i);
            ASSERT_FALSE(raw.empty()) << "segment " << i;
            const std::vector<uint8_t> mine(got.bytes.begin() + got.start[i],
                                            got.bytes.begin() + got.start[i + 1]);
            // Exact equality is expected here, because both sides decode the same stream with the
            // same library and no upsampling or colour conversion comes between.
            EXPECT_EQ(raw, mine) << "segment " << i;
        }
    }

    // stb_image decodes each gray, RGB and YCbCr stream as the codec does in RGB.
    if (l.photometric != PHOTOMETRIC_SEPARATED && !l.separate) {
        Segments rgb = got;
        if (ycbcr(l) && !l.rgb_mode) {
            // The first handle delivered clumps, which cannot be compared with RGB pixels. A
            // second handle on the same file reads the segments again in RGB mode.
            TIFF* as_rgb = tiff_test::open_mem(&f, "r");
            ASSERT_TRUE(as_rgb);
            TIFFSetField(as_rgb, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            rgb = read_each(as_rgb);
            TIFFClose(as_rgb);
        }
        const int comps = l.spp;
        for (size_t i = 0; i < st.segments.size(); ++i) {
            const auto js = spliced(st, i);
            int w = 0, h = 0, n = 0;
            uint8_t* px =
                stbi_load_from_memory(js.data(), static_cast<int>(js.size()), &w, &h, &n, comps);
            ASSERT_TRUE(px) << "segment " << i << ": " << stbi_failure_reason();
            const size_t bytes = size_t(w) * h * comps;
            // The width and height come from the JPEG header, so this also shows that the last
            // strip was coded with its 5 real rows and tiles with their full 32 x 32.
            ASSERT_EQ(bytes, rgb.start[i + 1] - rgb.start[i]) << "segment " << i;
            // Two independent decoders may round the inverse transform and enlarge chroma
            // differently, so closeness is required and not equality.
            EXPECT_GE(psnr(px, &rgb.bytes[rgb.start[i]], bytes), 40.0) << "segment " << i;
            stbi_image_free(px);
        }
    }
    TIFFClose(tif);
    EXPECT_EQ(log.errors(), 0u) << log.dump();
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegLayoutTest, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// tifffile reads every layout's tags and strip arrays as the library wrote them.
TEST(JpegFilesTest, TifffileReadsTagsAndStripArrays) {
    suite::test::TempDir dir;
    std::vector<std::string> paths;
    std::vector<Streams> written;
    std::vector<std::vector<uint64_t>> offsets;
    for (const Layout& l : kLayouts) {
        const std::string path = dir.file(std::string(l.name) + ".tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_TRUE(tif);
        ASSERT_TRUE(write_file(tif, l, make_source(l))) << l.name;
        TIFFClose(tif);
        tif = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(tif);
        written.push_back(streams_of(tif));
        uint64_t* offs = nullptr;
        // The offsets array belongs to the handle. It is copied on the next line, before the close
        // ends its life, with one entry per segment read.
        ASSERT_TRUE(TIFFGetField(tif, l.tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offs));
        offsets.emplace_back(offs, offs + written.back().segments.size());
        TIFFClose(tif);
        paths.push_back(path);
    }
    // Files go to the other reader in one call, and its results are matched to the layouts by
    // position, so paths, written and offsets must grow together in the loop above.
    const auto files = tiff_test::oracle_dump(paths);
    for (size_t k = 0; k < paths.size(); ++k) {
        SCOPED_TRACE(kLayouts[k].name);
        ASSERT_EQ(files[k].pages.size(), 1u);
        const auto& page = files[k].pages[0];
        EXPECT_EQ(page.tags.at(TIFFTAG_COMPRESSION).numbers, std::vector<double>{7});
        EXPECT_EQ(page.offsets, offsets[k]);
        std::vector<uint64_t> counts;
        for (const auto& seg : written[k].segments) counts.push_back(seg.size());
        // The byte counts tifffile sees must equal the lengths of the raw segments this library
        // read back.
        EXPECT_EQ(page.counts, counts);
        const auto tables = page.tags.find(TIFFTAG_JPEGTABLES);
        if (written[k].tables.empty()) {
            EXPECT_EQ(tables, page.tags.end());
        } else {
            ASSERT_NE(tables, page.tags.end());
            EXPECT_EQ(tables->second.count, written[k].tables.size());
        }
        if (ycbcr(kLayouts[k])) {
            EXPECT_EQ(page.tags.at(TIFFTAG_YCBCRSUBSAMPLING).numbers,
                      (std::vector<double>{double(kLayouts[k].h), double(kLayouts[k].v)}));
        }
    }
}

// The tables mode decides which tables go into JPEGTables and which into every strip.
TEST(JpegFilesTest, TablesModesPlaceTheTables) {
    Layout l = kLayouts[8];  // YCbCr 2,2 in strips
    const Source src = make_source(l);
    for (int mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(mode);
        // The rest of the layout stays the same, so one source serves the four modes.
        l.tables_mode = mode;
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        ASSERT_TRUE(tif);
        set_layout(tif, l);
        uint32_t count = 0;
        void* tables = nullptr;
        // Setting the tables mode alone creates no JPEGTables value; the field still counts as
        // unset on a handle that has written nothing.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables), 0);  // fresh handle
        // The comma expression closes the first handle before the same memory file is opened
        // again, so two handles never share f.
        tif = (TIFFClose(tif), tiff_test::open_mem(&f, "w"));
        ASSERT_TRUE(write_file(tif, l, src));
        TIFFClose(tif);
        tif = tiff_test::open_mem(&f, "r");
        const Streams st = streams_of(tif);
        const auto tm = markers(st.tables);
        if (mode == 0) {
            EXPECT_TRUE(st.tables.empty());
        } else {
            // The shortest useful tables stream has SOI, one table segment and EOI.
            ASSERT_GE(tm.size(), 3u);
            EXPECT_EQ(tm.front(), 0xD8);
            EXPECT_EQ(tm.back(), 0xD9);
            EXPECT_EQ(has(tm, 0xDB), (mode & 1) != 0);
            EXPECT_EQ(has(tm, 0xC4), (mode & 2) != 0);
            for (size_t i = 1; i + 1 < tm.size(); ++i) EXPECT_TRUE(tm[i] == 0xDB || tm[i] == 0xC4);
            // YCbCr needs tables 1 too: two quantisation tables, four Huffman tables.
            EXPECT_EQ(std::count(tm.begin(), tm.end(), 0xDB), (mode & 1) ? 2 : 0);
            // One segment per Huffman table: a DC and an AC table for luma, and the same pair for
            // chroma.
            EXPECT_EQ(std::count(tm.begin(), tm.end(), 0xC4), (mode & 2) ? 4 : 0);
        }
        for (const auto& seg : st.segments) {
            const auto sm = markers(seg);
            ASSERT_FALSE(sm.empty());
            EXPECT_EQ(sm.front(), 0xD8);
            // Quantisation tables are expected in the strips in all four modes, even when
            // JPEGTables has them as well. Huffman tables, by contrast, leave the strips once bit
            // 2 of the mode is set.
            EXPECT_TRUE(has(sm, 0xDB));
            EXPECT_TRUE(has(sm, 0xC0) || has(sm, 0xC1));
            EXPECT_EQ(has(sm, 0xC4), (mode & 2) == 0);  // standard tables left in JPEGTables
            EXPECT_FALSE(has(sm, 0xE0));                // no JFIF
            EXPECT_FALSE(has(sm, 0xEE));                // no Adobe
        }
        EXPECT_GE(psnr(read_each(tif).bytes, src.stored), 35.0);
        TIFFClose(tif);
    }
}

// A gray JPEG datastream of w x h made by dectaval alone.
std::vector<uint8_t> gray_stream(uint32_t w, uint32_t h, int quality = 90) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // The library allocates the output buffer and stores its address and length in out and size.
    // The caller owns the buffer and releases it with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first. They also reset the
    // quality, so jpeg_set_quality has to come after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    const auto px = picture(w, h, 1, false);
    for (uint32_t y = 0; y < h; ++y) {
        jpeg_sample* row = const_cast<uint8_t*>(&px[size_t{y} * w]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // out and size are final only after jpeg_finish_compress, which flushes the last bytes and the
    // EOI marker.
    std::vector<uint8_t> js(out, out + size);
    free(out);
    jpeg_destroy_compress(&c);
    return js;
}

// A gray file of width x length in strips of rows rows, each strip one of the given streams.
MemFile gray_file(uint32_t width, uint32_t length, uint32_t rows,
                  const std::vector<std::vector<uint8_t>>& strips,
                  const std::vector<uint8_t>& tables = {}) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    if (!tables.empty())
        TIFFSetField(tif, TIFFTAG_JPEGTABLES, static_cast<uint32_t>(tables.size()), tables.data());
    for (uint32_t i = 0; i < strips.size(); ++i)
        TIFFWriteRawStrip(tif, i, const_cast<uint8_t*>(strips[i].data()), strips[i].size());
    TIFFClose(tif);
    f.pos = 0;
    return f;
}

// With the default empty text each message of the given kind and module counts, because an empty
// string is found in any string.
size_t count_messages(const MessageLog& log, bool error, const std::string& module,
                      const std::string& text = "") {
    size_t n = 0;
    for (const auto& m : log.all())
        if (m.error == error && m.module == module && m.text.find(text) != std::string::npos) ++n;
    return n;
}

// The offset of marker m (0xFF, m) in a datastream.
size_t find_marker(const std::vector<uint8_t>& js, uint8_t m) {
    for (size_t i = 0; i + 1 < js.size(); ++i)
        if (js[i] == 0xFF && js[i + 1] == m) return i;
    return js.size();
}

TEST(JpegFailureTest, BogusTablesAreOneDectavalErrorAndTheCodecsOwn) {
    const std::vector<uint8_t> bogus = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
    MemFile f = gray_file(24, 16, 16, {gray_stream(24, 16)}, bogus);
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r");
    ASSERT_TRUE(tif);
    std::vector<uint8_t> buf(24 * 16);
    // A size of -1 asks for the whole strip. The open above succeeds in spite of the bad tables,
    // and the failure shows when decoding is set up.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(count_messages(log, true, "Dectaval"), 1u) << log.dump();
    EXPECT_EQ(count_messages(log, true, "JPEGSetupDecode", "Bogus JPEGTables field"), 1u)
        << log.dump();
    TIFFClose(tif);
}

TEST(JpegFailureTest, SegmentSizesAgainstTheStrip) {
    MessageLog log;
    std::vector<uint8_t> buf(24 * 16);
    {  // 8 rows taller than RowsPerStrip
        // The file promises strips of 8 rows while the stream holds 16. Decoding it would give
        // more rows than the strip has room for, so it is refused.
        MemFile f = gray_file(24, 8, 8, {gray_stream(24, 16)});
        TIFF* tif = tiff_test::open_mem(&f, "r");
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), -1);
        EXPECT_TRUE(log.has_error(
            "JPEG strip/tile size exceeds expected dimensions, expected 24x8, got 24x16"))
            << log.dump();
        TIFFClose(tif);
    }
    // The error of the first case has to go, because the second one checks that no error was
    // logged.
    log.clear();
    {  // shorter: a warning, and the rows there are
        MemFile f = gray_file(24, 16, 16, {gray_stream(24, 8)});
        TIFF* tif = tiff_test::open_mem(&f, "r");
        // The full strip size is returned although the stream supplies 8 of the 16 rows.
        EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 24 * 16);
        EXPECT_TRUE(log.has_warning("Improper JPEG strip/tile size, expected 24x16, got 24x8"))
            << log.dump();
        EXPECT_EQ(log.errors(), 0u) << log.dump();
        TIFFClose(tif);
    }
}

// Data ending early gives one warning and the strip; an error in the tail (after the last
// row) fails it.
TEST(JpegFailureTest, TruncatedAndBadTailedStrips) {
    const auto whole = gray_stream(64, 32);
    const size_t sos = find_marker(whole, 0xDA);
    // The cut falls halfway between the SOS marker and the end, so the headers are intact and the
    // scan data stops early.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + (sos + whole.size()) / 2);
    // Drops the EOI, so that the segment added next is still part of the stream after the last
    // row.
    std::vector<uint8_t> tail(whole.begin(), whole.end() - 2);
    // The length 0x43 is 67: two bytes for itself, one for the table number and 64 values, which
    // are appended below. Valid table numbers are 0 to 3, so 5 is the single thing wrong with this
    // segment.
    const uint8_t bad_dqt[] = {0xFF, 0xDB, 0x00, 0x43, 0x05};  // table number 5
    tail.insert(tail.end(), bad_dqt, bad_dqt + sizeof bad_dqt);
    tail.insert(tail.end(), 64, 1);
    tail.push_back(0xFF);
    tail.push_back(0xD9);
    MemFile f = gray_file(64, 64, 32, {cut, tail});
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> buf(64 * 32);
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 64 * 32);
    EXPECT_EQ(log.warnings(), 1u) << log.dump();
    EXPECT_EQ(count_messages(log, false, "Dectaval", "Premature end of JPEG file"), 1u);
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    log.clear();
    // The pixel rows themselves decode, and the error turns up when the decoder reads on to the
    // EOI. The strip must fail all the same.
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), -1), -1);
    EXPECT_EQ(count_messages(log, true, "Dectaval"), 1u) << log.dump();
    TIFFClose(tif);
}

// Errors leave through the jump, drop the datastream and leave the object usable.
TEST(JpegFailureTest, RepeatedErrorsThenTheNextStripDecodes) {
    auto bad = gray_stream(32, 16);
    // The frame header is FF C0, two length bytes, then the sample precision, which puts the
    // precision at offset 4. A baseline stream must have 8 there.
    bad[find_marker(bad, 0xC0) + 4] = 12;  // precision 12
    const auto good = gray_stream(32, 16);
    MemFile f = gray_file(32, 32, 16, {bad, good});
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> buf(32 * 16);
    // Each attempt has to fail afresh with one message. Five attempts giving five messages show
    // that no half-read state is carried from one to the next.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), -1);
    EXPECT_EQ(count_messages(log, true, "Dectaval"), 5u) << log.dump();
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 1, buf.data(), -1), 32 * 16);
    // Matches the arguments gray_stream used, so this is the very picture that was compressed.
    EXPECT_GE(psnr(buf, picture(32, 16, 1, false)), 35.0);
    TIFFClose(tif);
}

TEST(JpegFailureTest, ScanlinesOfDownsampledDataAreRefused) {
    Layout l = kLayouts[8];  // YCbCr 2,2
    MemFile f = written(l, make_source(l));
    ASSERT_FALSE(f.data.empty());
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    EXPECT_EQ(TIFFReadScanline(tif, row.data(), 0, 0), -1);
    EXPECT_TRUE(
        log.has_error("scanline oriented access is not supported for downsampled JPEG "
                      "compressed images, consider enabling TIFF_JPEGCOLORMODE as "
                      "JPEGCOLORMODE_RGB."))
        << log.dump();
    TIFFClose(tif);
    // In RGB the rows come one by one, width x 3 bytes.
    log.clear();
    tif = tiff_test::open_mem(&f, "r");
    TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    std::vector<uint8_t> rgb(kW * 3);
    // Rows are requested from top to bottom across strip boundaries at 16, 32 and 48.
    for (uint32_t y = 0; y < kL; ++y) ASSERT_EQ(TIFFReadScanline(tif, rgb.data(), y, 0), 1) << y;
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    TIFFClose(tif);
}

// Encode set-up: tables shorter than 8 bytes, the depth checked before it is used, the strip
// height for subsampled data.
TEST(JpegFailureTest, EncodeSetUpRefusalsAndShortTables) {
    MessageLog log;
    const auto px = picture(32, 100, 3, true);
    // Opens f for writing with the tags the three cases share. The caller closes the handle and
    // keeps f alive until then. RGB mode lets the cases pass strips of 3 bytes per pixel though
    // the data is stored subsampled.
    auto start = [&](MemFile& f, uint16_t bits, uint32_t rows) {
        TIFF* tif = tiff_test::open_mem(&f, "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        return tif;
    };
    std::vector<uint8_t> strip(32 * 100 * 3);
    memcpy(strip.data(), px.data(), strip.size());
    {
        MemFile f;
        TIFF* tif = start(f, 40, 16);
        EXPECT_LE(TIFFWriteEncodedStrip(tif, 0, strip.data(), 32 * 16 * 3), 0);
        EXPECT_TRUE(log.has_error("BitsPerSample 40 not allowed for JPEG")) << log.dump();
        TIFFClose(tif);
    }
    // Neither height is a multiple of 16, which is 8 times the default vertical factor 2. 20 is
    // refused because further strips follow, and 100 is accepted because it equals the image
    // length.
    for (uint32_t rows : {20u, 100u}) {
        SCOPED_TRACE(rows);
        log.clear();
        MemFile f;
        TIFF* tif = start(f, 8, rows);
        const tmsize_t size = tmsize_t{32} * rows * 3;
        if (rows == 20) {
            EXPECT_LE(TIFFWriteEncodedStrip(tif, 0, strip.data(), size), 0);
            EXPECT_TRUE(log.has_error("RowsPerStrip must be multiple of 16 for JPEG"))
                << log.dump();
        } else {  // one strip for the whole image needs no multiple
            EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip.data(), size), size) << log.dump();
        }
        TIFFClose(tif);
    }
    // A 3-byte table of zeros counts as none: real tables are built.
    log.clear();
    MemFile f;
    TIFF* tif = start(f, 8, 16);
    const uint8_t zeros[3] = {};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_JPEGTABLES, 3u, zeros), 1);
    ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, strip.data(), 32 * 16 * 3), 0) << log.dump();
    uint32_t count = 0;
    uint8_t* tables = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_JPEGTABLES, &count, &tables), 1);
    // More than 4 bytes means that there is something between SOI and EOI, so the 3 zero bytes
    // were replaced.
    ASSERT_GT(count, 4u);
    EXPECT_EQ(tables[0], 0xFF);
    EXPECT_EQ(tables[1], 0xD8);
    // Writing without ReferenceBlackWhite set it to the 8-bit default.
    float* refbw = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_REFERENCEBLACKWHITE, &refbw), 1);
    EXPECT_EQ(std::vector<float>(refbw, refbw + 6),
              (std::vector<float>{0, 255, 128, 255, 128, 255}));
    TIFFClose(tif);
}

// A raw buffer that cannot be written out ends the strip in an error instead of compressing on
// over the lost bytes.
TEST(JpegFailureTest, FailedFlushFailsTheWrite) {
    MemFile f;
    // The memory file takes at most 2048 bytes while the raw buffer below holds 1024, so the strip
    // must be flushed several times and a flush fails midway.
    f.max_size = 2048;
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 256);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(tif, TIFF_JPEGQUALITY, 100);
    ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 1024), 1);
    // Noise at quality 100 hardly compresses, so 16384 samples give far more output than the file
    // can take.
    auto noise = suite::test::Rng(5).bytes(256 * 64);
    EXPECT_LE(TIFFWriteEncodedStrip(tif, 0, noise.data(), noise.size()), 0);
    EXPECT_EQ(count_messages(log, true, "Dectaval", "Output file write error"), 1u) << log.dump();
    TIFFClose(tif);
}

// The first strip's frame header corrects YCbCrSubsampling when a directory is read.
TEST(JpegTagsTest, SubsamplingCorrectedFromTheFirstStrip) {
    Layout l = kLayouts[7];  // YCbCr 2,1
    MemFile f = written(l, make_source(l));
    ASSERT_FALSE(f.data.empty());
    // The entry of tag 530 (SHORT, 2 values 2, 1) says 2, 2 now.
    const uint8_t entry[] = {0x12, 0x02, 0x03, 0x00, 0x02, 0x00,
                             0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
    auto at = std::search(f.data.begin(), f.data.end(), entry, entry + sizeof entry);
    ASSERT_NE(at, f.data.end());
    at[10] = 2;
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r");
    ASSERT_TRUE(tif);
    // The warning is there right after the open, before a strip is read, so the correction belongs
    // to reading the directory.
    EXPECT_EQ(log.warnings(), 1u) << log.dump();
    EXPECT_TRUE(
        log.has_warning("Auto-corrected former TIFF subsampling values [2,2] to match "
                        "subsampling values inside JPEG compressed data [2,1]"));
    uint16_t h = 0, v = 0;
    TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(v, 1);
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
    // Decoding works with the corrected values, and the buffer above was sized from them too.
    EXPECT_GT(TIFFReadEncodedStrip(tif, 0, buf.data(), -1), 0) << log.dump();
    TIFFClose(tif);
    // A first strip that reaches an unknown marker first leaves the values.
    const auto offset = [&] {
        TIFF* t = tiff_test::open_mem(&f, "r");
        uint64_t* offs = nullptr;
        TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &offs);
        const uint64_t o = offs[0];
        TIFFClose(t);
        return o;
    }();
    // Bytes 0 and 1 are SOI and byte 2 is the 0xFF of the next marker, so offset 3 is its code.
    f.data[offset + 3] = 0x01;  // the marker after SOI
    log.clear();
    tif = tiff_test::open_mem(&f, "r");
    EXPECT_TRUE(
        log.has_warning("Unable to auto-correct subsampling values, likely corrupt JPEG "
                        "compressed data in first strip/tile; auto-correcting skipped"))
        << log.dump();
    TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v);
    // 2 is the value patched into the entry, which shows that the tag is kept when the frame
    // header cannot be reached.
    EXPECT_EQ(v, 2);
    TIFFClose(tif);
}

TEST(JpegTagsTest, ColourModeSizesAndTheRgbaReader) {
    Layout l = kLayouts[8];  // YCbCr 2,2 strips
    MemFile f = written(l, make_source(l));
    ASSERT_FALSE(f.data.empty());
    TIFF* tif = tiff_test::open_mem(&f, "r");
    const tmsize_t clumps = TIFFScanlineSize(tif);
    // 38 clumps of 6 bytes cover two rows, 228 bytes, so one row counts as 114. RGB mode makes it
    // 75 x 3 = 225.
    EXPECT_EQ(clumps, (kW + 1) / 2 * 6 / 2);
    EXPECT_EQ(TIFFIsUpSampled(tif), 0);
    TIFFSetField(tif, TIFF_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    EXPECT_EQ(TIFFIsUpSampled(tif), 1);
    EXPECT_EQ(TIFFScanlineSize(tif), tmsize_t{kW} * 3);
    const Segments rgb = read_each(tif);
    // Mode 0 takes the handle back to clumps. The sizes must follow the switch in both directions
    // on a handle that is already open.
    TIFFSetField(tif, TIFF_JPEGCOLORMODE, 0);
    EXPECT_EQ(TIFFIsUpSampled(tif), 0);
    EXPECT_EQ(TIFFScanlineSize(tif), clumps);
    int mode = -1;
    ASSERT_EQ(TIFFGetField(tif, TIFF_JPEGCOLORMODE, &mode), 1);
    EXPECT_EQ(mode, 0);
    TIFFClose(tif);
    // The RGBA reader reads it as the codec's RGB.
    tif = tiff_test::open_mem(&f, "r");
    std::vector<uint32_t> raster(size_t{kW} * kL);
    // The top-left orientation puts the first image row first in the raster, the order in which
    // the strips were read, so the two can be compared index by index.
    ASSERT_EQ(TIFFReadRGBAImageOriented(tif, kW, kL, raster.data(), ORIENTATION_TOPLEFT, 0), 1);
    ASSERT_EQ(rgb.bytes.size(), raster.size() * 3);
    for (size_t i = 0; i < raster.size(); ++i) {
        // A raster word has red in its low byte, then green and blue, with alpha 255 at the top.
        const uint32_t want =
            rgb.bytes[i * 3] | rgb.bytes[i * 3 + 1] << 8 | rgb.bytes[i * 3 + 2] << 16 | 0xFF000000u;
        ASSERT_EQ(raster[i], want) << i;
    }
    TIFFClose(tif);
}

TEST(JpegTagsTest, DefaultSizesAndPrinting) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 100);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    // 10 rows round up to 16. 200 is no multiple of 16 but is returned unchanged, since it exceeds
    // the image's 100 rows and gives a single strip.
    EXPECT_EQ(TIFFDefaultStripSize(tif, 10), 16u);  // 8 x the default vertical factor 2
    EXPECT_EQ(TIFFDefaultStripSize(tif, 200), 200u);
    uint32_t w = 20, h = 40;
    TIFFDefaultTileSize(tif, &w, &h);
    EXPECT_EQ(w % 16, 0u);
    EXPECT_EQ(h % 16, 0u);
    TIFFClose(tif);

    Layout l = kLayouts[0];
    // Opening for writing starts the memory file over, so the unfinished image of the first part
    // does not get into the printed one.
    tif = tiff_test::open_mem(&f, "w");
    ASSERT_TRUE(write_file(tif, l, make_source(l)));
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    const Streams st = streams_of(tif);
    // TIFFPrintDirectory writes to a C stream, so the output goes through a temporary file that is
    // rewound and read back into a string.
    FILE* out = tmpfile();
    TIFFPrintDirectory(tif, out, 0);
    rewind(out);
    std::string text(4096, '\0');
    text.resize(fread(text.data(), 1, text.size(), out));
    fclose(out);
    EXPECT_NE(text.find("  JPEG Tables: (" + std::to_string(st.tables.size()) + " bytes)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Compression Scheme: JPEG"), std::string::npos) << text;
    TIFFClose(tif);
}

// One handle reading, then writing, then reading again re-creates the object each time.
TEST(JpegTagsTest, HandleSwitchingDirection) {
    Layout l = kLayouts[0];
    const Source src = make_source(l);
    MemFile f = written(l, src);
    ASSERT_FALSE(f.data.empty());
    MessageLog log;
    TIFF* tif = tiff_test::open_mem(&f, "r+");
    ASSERT_TRUE(tif);
    const tmsize_t size = TIFFStripSize(tif);
    std::vector<uint8_t> first(size), again(size);
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, first.data(), size), size) << log.dump();
    std::vector<uint8_t> inverted(src.stored.begin(), src.stored.begin() + size);
    // Inverted pixels differ clearly from the stored ones, so the second read can pass only if it
    // returns the new data and not a stale strip.
    for (auto& b : inverted) b = static_cast<uint8_t>(255 - b);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, inverted.data(), size), size) << log.dump();
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, again.data(), size), size) << log.dump();
    // The pointer form is used because src.stored holds the whole image and only its first strip
    // is compared.
    EXPECT_GE(psnr(first.data(), src.stored.data(), size), 35.0);
    EXPECT_GE(psnr(again, inverted), 35.0);
    TIFFClose(tif);
    EXPECT_EQ(log.errors(), 0u) << log.dump();
}

}  // namespace
