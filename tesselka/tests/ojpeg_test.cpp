// The old-style JPEG codec: files of its two layouts made from dectaval's own streams (one
// interchange-format stream located by tags, or entropy-coded strips with the tables in file
// blocks), in both byte orders, decoded against dectaval's raw decode of the original stream;
// strip order, scanlines, the tags and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <stb/stb_image.h>

#include "codecs/tif_ojpeg.h"
#include "core/tiffiop.h"
#include "dectaval.h"
#include "tests/support/ifd_builder.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::Entry;
using tiff_test::MemFile;
using tiff_test::MessageLog;
using tiff_test::TiffBuilder;

// The length is deliberately no multiple of the strip height: 40 rows make strips of 16, 16 and 8,
// so every strip test also meets a short last strip. The width divides evenly into MCUs of 8, 16
// and 24 pixels, the ones used below.
constexpr uint32_t kW = 48, kL = 40, kRps = 16;
constexpr int kStrips = 3;

// A YCbCr stream of kW x kL sampled 2,2 (or a gray one) with one restart interval per strip;
// shared_dc codes the chroma DC with the luma table; length gives the stream more rows.
std::vector<uint8_t> ycbcr_stream(bool gray = false, int h = 2, int v = 2, bool shared_dc = false,
                                  uint32_t length = kL, uint32_t width = kW) {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = width;
    c.image_height = length;
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_YCbCr;
    // The defaults depend on in_color_space, so that is set first. The sampling factors and table
    // numbers come afterwards, since this call would overwrite them.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (!gray) {
        c.comp_info[0].h_samp_factor = h;
        c.comp_info[0].v_samp_factor = v;
        if (shared_dc) c.comp_info[1].dc_tbl_no = c.comp_info[2].dc_tbl_no = 0;
    }
    // The interval counts MCUs, and one strip must fill it exactly so that restart markers fall on
    // strip boundaries. Gray: 48 / 8 * 2 = 12 blocks. Sampling 2,2: 3 MCUs across times 1 row = 3.
    // Sampling 2,1: 3 * 2 = 6. Sampling 3,1: (48 + 23) / 24 = 2 across, times 2 rows = 4.
    c.restart_interval =
        gray ? width / 8 * (kRps / 8) : (width + 8 * h - 1) / (8 * h) * (kRps / (8 * v));
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(width * 3);
    for (uint32_t y = 0; y < length; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The samples change with the row as well as the column, so a strip decoded from the
            // wrong place does not match its reference. The casts keep the low byte: in the
            // 144-row stream of the narrow tiles, 160 - y * 2 passes below zero and wraps.
            row[x * 3] = static_cast<uint8_t>((x * 5 + y * 3) ^ (x * y));
            row[x * 3 + 1] = static_cast<uint8_t>(100 + x);
            row[x * 3 + 2] = static_cast<uint8_t>(160 - y * 2);
        }
        // Packs the luma samples to the front of the row in place. Going up in x, the source index
        // 3x is read before the loop writes to it.
        if (gray)
            for (uint32_t x = 0; x < width; ++x) row[x] = row[x * 3];
        jpeg_sample* r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    // The memory destination allocates the buffer itself, and the pointer and size are final only
    // after jpeg_finish_compress. The bytes are copied out before the buffer is freed.
    std::vector<uint8_t> js(out, out + size);
    free(out);
    jpeg_destroy_compress(&c);
    return js;
}

// The parts of a stream a file of tables in tags holds.
struct StreamParts {
    std::vector<std::vector<uint8_t>> qtables;   // 64 values each
    std::vector<std::vector<uint8_t>> dc, ac;    // counts then symbols
    size_t data_start = 0;                       // first entropy-coded byte
    std::vector<std::vector<uint8_t>> segments;  // entropy data cut at the RST markers
};

// Takes a stream apart in two passes. The first walks the marker segments from just after the two
// SOI bytes and collects the tables up to the scan header; the second cuts the entropy-coded data
// at its markers. It expects a single scan, 8-bit quantisation tables and no fill bytes between
// segments, as ycbcr_stream produces.
StreamParts split(const std::vector<uint8_t>& js) {
    StreamParts p;
    size_t i = 2;
    while (i + 4 <= js.size()) {
        const uint8_t m = js[i + 1];
        // The length field counts its own two bytes but not the marker, so the payload is len - 2
        // bytes long and the next marker lies at i + 2 + len.
        const size_t len = size_t{js[i + 2]} << 8 | js[i + 3];
        const uint8_t* pay = &js[i + 4];
        if (m == 0xDB) {
            // A segment may hold several tables, each an id byte followed by 64 values. The id is
            // dropped because the table tags point at the bare values.
            for (size_t k = 0; k + 65 <= len - 2; k += 65)
                p.qtables.emplace_back(pay + k + 1, pay + k + 65);
        } else if (m == 0xC4) {
            for (size_t k = 0; k < len - 2;) {
                size_t q = 0;
                // The 16 counts say how many codes exist of each length, so their sum is the
                // number of symbols that follow. One table therefore takes 1 + 16 + q bytes.
                for (int n = 0; n < 16; ++n) q += pay[k + 1 + n];
                std::vector<uint8_t> t(pay + k + 1, pay + k + 17 + q);
                ((pay[k] >> 4) ? p.ac : p.dc).push_back(t);
                k += 17 + q;
            }
        } else if (m == 0xDA) {
            // Entropy-coded data begins right after the scan header and has no length field, so
            // the segment walk has to stop here.
            p.data_start = i + 2 + len;
            break;
        }
        i += 2 + len;
    }
    std::vector<uint8_t> cur;
    for (size_t k = p.data_start; k < js.size(); ++k) {
        // Only RST and EOI markers cut the data. A stuffed 0xFF 0x00 pair is outside the range and
        // stays in the segment, as a decoder needs it. The markers themselves are dropped, and EOI
        // closes the last segment, so two restart markers give three segments.
        if (js[k] == 0xFF && k + 1 < js.size() && js[k + 1] >= 0xD0 && js[k + 1] <= 0xD9) {
            p.segments.push_back(cur);
            cur.clear();
            if (js[k + 1] == 0xD9) break;
            ++k;
            continue;
        }
        cur.push_back(js[k]);
    }
    return p;
}

// Under interchange, tags 513 and 514 locate one whole stream and the strips point into it. Under
// tables, tags 519 to 521 give the offsets of bare tables and each strip holds entropy-coded bytes
// alone.
enum class Layout { interchange, tables };

struct Fixture {
    std::vector<uint8_t> file;
    std::vector<uint64_t> strip_offsets;
    // Offsets of the first component's tables. They are filled in for the tables layout and stay 0
    // for the interchange layout.
    uint64_t q_offset = 0, dc_offset = 0, ac_offset = 0;
};

struct Options {
    bool skip_qtables = false;
    // When not empty, this list replaces the offsets written to tag 520; the tables themselves are
    // still stored in the file as usual.
    std::vector<uint64_t> dc_override;
    // The value 1 is a switch and not an offset: it makes tag 513 point at 1 << 30. Any other
    // value leaves the true offset in place.
    uint64_t jif_offset_override = 0;  // 1: past the end
    bool gray = false;
    int h = 2, v = 2;  // the stream's luma sampling
    bool jif_length_zero = false;
    bool shared_dc = false;  // one DC table, its offset given for every component
    // Takes effect together with tiled only. It has to divide kW, since the number of tiles across
    // is kW / tile_width.
    uint32_t tile_width = kW;
    bool tiled = false;  // tiles of kW x kRps, the stream covering the last one whole
};

// Encodes a stream, splits it, stores the parts as blobs and then builds the directory that points
// at them. The blobs come first because the tag values are their offsets. Everything is
// deterministic, so two calls with the same layout and stream options place the tables at the same
// offsets, which TableTagFaults relies on.
Fixture make_fixture(Layout layout, bool big_endian, const Options& o = {}) {
    // For tiles the stream is one tile wide and stacks all tiles downwards. Tiles of 16 pixels
    // give 48 / 16 * 3 * 16 = 144 rows, that is 9 tiles; tiles of 48 give 48 rows, 8 more than the
    // image, so the bottom tile is coded whole.
    const auto js = ycbcr_stream(o.gray, o.h, o.v, o.shared_dc,
                                 o.tiled ? kW / o.tile_width * kStrips * kRps : kL,
                                 o.tiled ? o.tile_width : kW);
    const StreamParts parts = split(js);
    TiffBuilder b(false, big_endian);
    Fixture f;
    std::vector<uint64_t> counts;
    std::vector<Entry> extra;
    if (layout == Layout::interchange) {
        const uint64_t at = b.add_blob(js);
        // Strips inside the stream: each segment and its restart marker.
        uint64_t pos = at + parts.data_start;
        for (const auto& s : parts.segments) {
            f.strip_offsets.push_back(pos);
            // The two extra bytes are the marker that split dropped, a restart marker or, for the
            // last strip, EOI. Without them every later offset would fall short by two bytes per
            // strip.
            counts.push_back(s.size() + 2);
            pos += s.size() + 2;
        }
        uint64_t jif = o.jif_offset_override == 1 ? 1u << 30 : at;
        extra.push_back(b.longs(513, {static_cast<uint32_t>(jif)}));
        extra.push_back(b.longs(514, {o.jif_length_zero ? 0u : static_cast<uint32_t>(js.size())}));
    } else {
        // A gray stream has one table of each kind, so index 1 does not exist and all the offsets
        // fall back to the first table. The same goes for the DC tables when chroma shares the
        // luma one.
        const size_t second = o.gray ? 0 : 1;
        const uint64_t q0o = b.add_blob(parts.qtables[0]);
        const uint64_t q1o = o.gray ? q0o : b.add_blob(parts.qtables[second]);
        const uint64_t d0 = b.add_blob(parts.dc[0]);
        const uint64_t d1 = o.gray || o.shared_dc ? d0 : b.add_blob(parts.dc[second]);
        const uint64_t a0 = b.add_blob(parts.ac[0]);
        const uint64_t a1 = o.gray ? a0 : b.add_blob(parts.ac[second]);
        f.q_offset = q0o;
        f.dc_offset = d0;
        f.ac_offset = a0;
        // These strips carry neither headers nor restart markers, so the codec has to put both
        // into the stream it hands to the decoder.
        for (const auto& s : parts.segments) {
            f.strip_offsets.push_back(b.add_blob(s));
            counts.push_back(s.size());
        }
        auto offs = [](std::vector<uint64_t> v) {
            return std::vector<uint32_t>(v.begin(), v.end());
        };
        // One offset per component: luma gets the first table, and both chroma components repeat
        // the second. A gray image lists a single offset.
        auto three = [&](uint64_t x, uint64_t y) {
            return o.gray ? std::vector<uint64_t>{x} : std::vector<uint64_t>{x, y, y};
        };
        if (!o.skip_qtables) extra.push_back(b.longs(519, offs(three(q0o, q1o))));
        extra.push_back(b.longs(520, offs(o.dc_override.empty() ? three(d0, d1) : o.dc_override)));
        extra.push_back(b.longs(521, offs(three(a0, a1))));
    }
    auto entries =
        TiffBuilder::image_entries(b, kW, kL, 8, o.gray ? 1 : 3, kRps, f.strip_offsets, counts);
    // Starts from the entries of an ordinary strip image and replaces the compression and
    // photometric values. For tiles, the strip offsets and byte counts keep their contents and
    // just change tag number, 273 to 324 and 279 to 325.
    for (Entry& e : entries) {
        if (e.tag == 259) e = b.shorts(259, {COMPRESSION_OJPEG});
        if (e.tag == 262 && !o.gray) e = b.shorts(262, {PHOTOMETRIC_YCBCR});
        if (o.tiled && e.tag == 273) e.tag = 324;
        if (o.tiled && e.tag == 279) e.tag = 325;
    }
    if (o.tiled) {
        // RowsPerStrip has no place in a tiled image; the tile width and length below take over
        // its role.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const Entry& e) { return e.tag == 278; }),
                      entries.end());
        entries.push_back(b.longs(322, {o.tile_width}));
        entries.push_back(b.longs(323, {kRps}));
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    // TIFF wants the entries of a directory in ascending tag order, and both the renumbering and
    // the appended entries may have broken it.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
    b.add_ifd(entries);
    f.file = b.build();
    return f;
}

// dectaval's raw decode of the original stream, packed into 2 x 2 clumps, one strip each (or,
// given a tile width, one whole tile each).
std::vector<std::vector<uint8_t>> reference_strips(uint32_t tile_width = 0) {
    const uint32_t width = tile_width ? tile_width : kW;
    // Must follow the same formula as make_fixture, or reference and file would come from
    // different streams.
    const uint32_t length = tile_width ? kW / tile_width * kStrips * kRps : kL;
    const auto js = ycbcr_stream(false, 2, 2, false, length, width);
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, js.data(), js.size());
    jpeg_read_header(&d, TRUE);
    // Raw output hands over the component planes at their stored sampling, without upsampling or
    // colour conversion. That is the form in which the codec returns subsampled strips.
    d.raw_data_out = TRUE;
    d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    // Raw reads deliver whole MCU rows of 16 luma and 8 chroma lines, so the planes are sized for
    // the length rounded up: 40 rows need 48.
    const uint32_t yw = width, cw = width / 2, rows = (length + 15) / 16 * 16;
    std::vector<uint8_t> y(yw * rows), cb(cw * rows / 2), cr(cw * rows / 2);
    for (uint32_t r = 0; r < rows; r += 16) {
        jpeg_sample* yr[16];
        jpeg_sample* cbr[8];
        jpeg_sample* crr[8];
        for (int k = 0; k < 16; ++k) yr[k] = &y[(r + k) * yw];
        for (int k = 0; k < 8; ++k) {
            cbr[k] = &cb[(r / 2 + k) * cw];
            crr[k] = &cr[(r / 2 + k) * cw];
        }
        jpeg_sample** planes[3] = {yr, cbr, crr};
        jpeg_read_raw_data(&d, planes, 16);
    }
    jpeg_destroy_decompress(&d);
    std::vector<std::vector<uint8_t>> strips;
    for (uint32_t s = 0; s < rows / kRps; ++s) {
        std::vector<uint8_t> out;
        // Counts in lines of clumps, each covering two image rows. The last strip runs from 16 to
        // min(48, 40) / 2 = 20, which is 4 lines, so the padding rows the decoder wrote beyond row
        // 40 are left out.
        const uint32_t first = s * kRps / 2, last = std::min<uint32_t>((s + 1) * kRps, length) / 2;
        for (uint32_t line = first; line < last; ++line)
            for (uint32_t c = 0; c < cw; ++c) {
                // A clump is four luma samples, row by row, then one Cb and one Cr: 6 bytes. A
                // full strip has 8 lines of 24 clumps, or 1152 bytes, and the short last one 576.
                for (int v = 0; v < 2; ++v)
                    for (int h = 0; h < 2; ++h) out.push_back(y[(line * 2 + v) * yw + c * 2 + h]);
                out.push_back(cb[line * cw + c]);
                out.push_back(cr[line * cw + c]);
            }
        strips.push_back(out);
    }
    return strips;
}

// Reads one whole strip, the size -1 asking for all of it. The buffer starts at full strip size
// and shrinks to the count returned, so the short last strip compares equal to its reference. A
// failed read gives an empty vector, which the failure tests look for.
std::vector<uint8_t> read_strip(TIFF* tif, uint32_t s) {
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
    const tmsize_t n = TIFFReadEncodedStrip(tif, s, buf.data(), -1);
    if (n < 0) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
}

struct LayoutCase {
    // Becomes the suffix of the test's name, so it may hold only characters that GoogleTest
    // accepts there.
    const char* name;
    Layout layout;
    bool big_endian;
};

class OJPEGLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(OJPEGLayouts, StripsInAnyOrderAndScanlinesMatchDectaval) {
    const LayoutCase& c = GetParam();
    MessageLog log;
    const auto ref = reference_strips();
    MemFile f(make_fixture(c.layout, c.big_endian).file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr) << log.dump();
    uint16_t h = 0, v = 0;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
    EXPECT_EQ(h, 2);
    EXPECT_EQ(v, 2);
    // Runs forwards, reads strip 2 twice in a row and then goes backwards, so the codec cannot
    // rely on the decoder already standing at the wanted strip.
    for (uint32_t s : {0u, 1u, 2u, 2u, 1u, 0u})
        EXPECT_EQ(read_strip(tif, s), ref[s]) << "strip " << s << "\n" << log.dump();
    EXPECT_TRUE(log.has_warning("Depreciated and troublesome old-style JPEG compression mode"));
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    TIFFClose(tif);
}

INSTANTIATE_TEST_SUITE_P(All, OJPEGLayouts,
                         ::testing::Values(LayoutCase{"InterchangeII", Layout::interchange, false},
                                           LayoutCase{"InterchangeMM", Layout::interchange, true},
                                           LayoutCase{"TablesII", Layout::tables, false},
                                           LayoutCase{"TablesMM", Layout::tables, true}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

// The stream the codec hands dectaval while the strips are read in order.
std::vector<uint8_t> synthesised_stream(const std::vector<uint8_t>& file, MessageLog& log) {
    MemFile f(file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    EXPECT_NE(tif, nullptr) << log.dump();
    if (!tif) return {};
    std::vector<uint8_t> got;
    // The tap has to be in place before the first strip is read, since it records bytes as they
    // are handed over. The lambda captures nothing so that it converts to a plain function
    // pointer; the vector reaches it through the context pointer.
    OJState(tif)->stream_tap_ctx = &got;
    OJState(tif)->stream_tap = [](void* ctx, const uint8_t* b, uint32_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(ctx);
        v->insert(v->end(), b, b + n);
    };
    // Reading each strip once and in order makes the decoder consume the stream from start to end
    // in one pass, so the bytes collected form one continuous stream.
    for (uint32_t s = 0; s < kStrips; ++s) EXPECT_FALSE(read_strip(tif, s).empty()) << log.dump();
    TIFFClose(tif);
    return got;
}

// dectaval's decode of a stream as interleaved three-component pixels of the given space.
std::vector<uint8_t> dectaval_decode(const std::vector<uint8_t>& js, jpeg_colorspace space, int* w,
                                     int* h) {
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, js.data(), js.size());
    jpeg_read_header(&d, TRUE);
    // The output space can be chosen only between reading the header, which sets a default, and
    // starting the decompression, which fixes it.
    d.out_color_space = space;
    jpeg_start_decompress(&d);
    *w = static_cast<int>(d.output_width);
    *h = static_cast<int>(d.output_height);
    std::vector<uint8_t> px(size_t(*w) * *h * 3);
    // Each call advances output_scanline by the number of rows delivered, which both ends the loop
    // and selects the row to write.
    while (d.output_scanline < d.output_height) {
        jpeg_sample* r = &px[size_t(d.output_scanline) * *w * 3];
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return px;
}

bool contains(const std::vector<uint8_t>& hay, std::vector<uint8_t> needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

}  // namespace

// The synthesised stream is a whole JPEG stream of its own: stb_image reads it as dectaval
// does, with the restart interval of one strip and a restart marker between strips.
TEST(OJPEG, SynthesisedStreamDecodesElsewhere) {
    for (const Layout layout : {Layout::interchange, Layout::tables}) {
        SCOPED_TRACE(layout == Layout::interchange ? "interchange" : "tables");
        MessageLog log;
        const auto js = synthesised_stream(make_fixture(layout, false).file, log);
        ASSERT_GT(js.size(), 4u);
        // The stream must open with SOI and close with EOI, the frame that any standalone decoder
        // expects.
        EXPECT_EQ(js[0], 0xFF);
        EXPECT_EQ(js[1], 0xD8);
        EXPECT_EQ(js[js.size() - 2], 0xFF);
        EXPECT_EQ(js.back(), 0xD9);
        // Three MCUs of 16 x 16 per strip of 48 x 16.
        EXPECT_TRUE(contains(js, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x03}));
        // Three strips have two boundaries, hence RST0 and RST1 but no RST2. Coded data cannot
        // imitate these pairs, because a 0xFF byte in it is followed by a stuffed zero.
        EXPECT_TRUE(contains(js, {0xFF, 0xD0}));
        EXPECT_TRUE(contains(js, {0xFF, 0xD1}));
        EXPECT_FALSE(contains(js, {0xFF, 0xD2}));
        int w = 0, h = 0, sw = 0, sh = 0, n = 0;
        const auto ref = dectaval_decode(js, JCS_RGB, &w, &h);
        EXPECT_EQ(w, int(kW));
        EXPECT_EQ(h, int(kL));
        uint8_t* px =
            stbi_load_from_memory(js.data(), static_cast<int>(js.size()), &sw, &sh, &n, 3);
        ASSERT_TRUE(px) << stbi_failure_reason();
        EXPECT_EQ(sw, w);
        EXPECT_EQ(sh, h);
        // The size checks above do not stop the test, and comparing images of different sizes
        // would index past the smaller one.
        if (sw == w && sh == h) {
            double se = 0;
            for (size_t i = 0; i < ref.size(); ++i)
                se += (double(px[i]) - ref[i]) * (double(px[i]) - ref[i]);
            // Peak signal-to-noise ratio over all samples. Identical images would divide by zero,
            // so they count as 99 dB.
            const double db =
                se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(ref.size()) / se);
            // The decoders may round and upsample differently, so equality is not asked for. 40 dB
            // allows a mean squared error of about 6.5, or some 2.5 levels per sample.
            EXPECT_GE(db, 40.0);
        }
        stbi_image_free(px);
        EXPECT_EQ(log.errors(), 0u) << log.dump();
    }
}

TEST(OJPEG, TolerantInterchangeFormatTags) {
    const auto ref = reference_strips();
    struct Case {
        const char* name;
        Options o;
    };
    Options past;
    past.jif_offset_override = 1;
    Options zero;
    zero.jif_length_zero = true;
    for (const Case& c : {Case{"past the end", past}, Case{"length 0", zero}}) {
        MessageLog log;
        MemFile f(make_fixture(Layout::interchange, false, c.o).file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        if (c.o.jif_offset_override) {
            // Read from the strips alone: their first holds no tables, so the tags give none.
            EXPECT_TRUE(read_strip(tif, 0).empty()) << c.name;
            EXPECT_TRUE(log.has_error("Missing JPEG tables")) << log.dump();
        } else {
            // With a length of 0 the offset alone has to be enough. Strip 1 is read first, so the
            // codec must also find its way past strip 0.
            EXPECT_EQ(read_strip(tif, 1), ref[1]) << c.name << log.dump();
        }
        TIFFClose(tif);
    }
}

TEST(OJPEG, TableTagFaults) {
    // One log serves all three blocks, so an error text can be tied to a block only if no earlier
    // block logged it; the last block clears the log first.
    MessageLog log;
    {
        Options o;
        o.skip_qtables = true;
        MemFile f(make_fixture(Layout::tables, false, o).file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(read_strip(tif, 0).empty());
        EXPECT_TRUE(log.has_error("Missing JPEG tables")) << log.dump();
        TIFFClose(tif);
    }
    {
        const Fixture base = make_fixture(Layout::tables, false);
        Options o;
        // The list has the form A, B, A, in which the third component returns to the first one's
        // offset. The forms A, B, B and A, A, A are the ones that decode in other tests. The
        // offsets from the base fixture hold for this file too, since the override changes only
        // the tag's values.
        o.dc_override = {base.dc_offset, base.dc_offset + 100, base.dc_offset};
        MemFile f(make_fixture(Layout::tables, false, o).file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_TRUE(read_strip(tif, 0).empty());
        EXPECT_TRUE(log.has_error("Corrupt JpegDcTables tag value")) << log.dump();
        // The tag takes at most one offset per component, so a count of 4 must be turned down. The
        // call is variadic and converts nothing: the count has to be a 32-bit unsigned value and
        // the array 64-bit.
        uint64_t four[4] = {1, 2, 3, 4};
        EXPECT_EQ(TIFFSetField(tif, 519, 4u, four), 0);
        EXPECT_TRUE(log.has_error("JpegQTables tag has incorrect count"));
        TIFFClose(tif);
    }
    {
        log.clear();
        // The file gives no more bytes once the first strip is in.
        MemFile f(make_fixture(Layout::tables, false).file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        EXPECT_FALSE(read_strip(tif, 0).empty());
        f.read_budget = 0;
        EXPECT_TRUE(read_strip(tif, 2).empty());
        EXPECT_TRUE(log.has_error("Premature end of JPEG data")) << log.dump();
        TIFFClose(tif);
    }
}

// DC offsets A, A, A: the three components share the one table, as the stream was coded.
TEST(OJPEG, OneDcTableForEveryComponent) {
    // Makes sure the encoder really wrote a single DC table; otherwise the test would say nothing
    // about sharing.
    ASSERT_EQ(split(ycbcr_stream(false, 2, 2, true)).dc.size(), 1u);
    // The reference comes from a stream with two DC tables and still applies: Huffman coding is
    // lossless, so the choice of table changes the bytes but not the coefficients.
    const auto ref = reference_strips();
    Options o;
    o.shared_dc = true;
    for (bool mm : {false, true}) {
        MessageLog log;
        const Fixture fx = make_fixture(Layout::tables, mm, o);
        MemFile f(fx.file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        uint32_t count = 0;
        const uint64_t* dc = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, 520, &count, &dc));
        ASSERT_EQ(count, 3u);
        // The tag must read back as three equal offsets, not folded into one, in either byte
        // order.
        EXPECT_TRUE(dc[0] == fx.dc_offset && dc[1] == dc[0] && dc[2] == dc[0]);
        for (uint32_t s : {0u, 1u, 2u})
            EXPECT_EQ(read_strip(tif, s), ref[s])
                << "strip " << s << (mm ? " MM\n" : " II\n") << log.dump();
        EXPECT_EQ(log.errors(), 0u) << log.dump();
        TIFFClose(tif);
    }
}

// Tables in tags, the entropy data in tiles: each tile a restart interval of the plane's
// stream, which stacks them all, read in any order; one tile across or three.
TEST(OJPEG, TilesInAnyOrder) {
    // Widths of 48 and 16 give 3 and 9 tiles. With the narrow ones, neighbours in the image lie
    // one above the other in the stream, so the tile number alone decides the position.
    for (uint32_t tw : {kW, kW / 3}) {
        const auto ref = reference_strips(tw);
        const uint32_t tiles = kW / tw * kStrips;
        ASSERT_EQ(ref.size(), tiles);
        Options o;
        o.tiled = true;
        o.tile_width = tw;
        for (bool mm : {false, true}) {
            SCOPED_TRACE(std::to_string(tw) + (mm ? " MM" : " II"));
            MessageLog log;
            MemFile f(make_fixture(Layout::tables, mm, o).file);
            TIFF* tif = tiff_test::open_mem(&f, "r");
            ASSERT_NE(tif, nullptr) << log.dump();
            ASSERT_TRUE(TIFFIsTiled(tif));
            ASSERT_EQ(TIFFNumberOfTiles(tif), tiles);
            std::vector<uint32_t> order;
            for (uint32_t t = 0; t < tiles; ++t) order.push_back(t);
            // Testing before decrementing lets the unsigned counter reach 0 and stop. The order
            // becomes 0 up to the last tile and back again, with the last tile read twice in a
            // row.
            for (uint32_t t = tiles; t-- > 0;) order.push_back(t);
            for (uint32_t t : order) {
                // Tiles come back at full size, even the bottom row that reaches past image row
                // 40, because the stream holds real samples for all 16 of its rows.
                std::vector<uint8_t> buf(static_cast<size_t>(TIFFTileSize(tif)));
                const tmsize_t n = TIFFReadEncodedTile(tif, t, buf.data(), -1);
                buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
                EXPECT_EQ(buf, ref[t]) << "tile " << t << "\n" << log.dump();
            }
            EXPECT_EQ(log.errors(), 0u) << log.dump();
            TIFFClose(tif);
        }
    }
}

// A scanline of a 2,2 image is half a line of clumps: the raw output refuses it, and the
// strips still read whole afterwards.
TEST(OJPEG, ScanlinesOfClumpsAreRefused) {
    const auto ref = reference_strips();
    MessageLog log;
    MemFile f(make_fixture(Layout::tables, false).file);
    TIFF* tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    // A line of clumps is 24 * 6 = 144 bytes and covers two image rows, so one scanline is counted
    // as half of that, 72 bytes.
    EXPECT_EQ(TIFFScanlineSize(tif), tmsize_t{kW / 2 * 6 / 2});
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    EXPECT_EQ(TIFFReadScanline(tif, line.data(), 0, 0), -1);
    EXPECT_TRUE(log.has_error("Fractional scanline not read")) << log.dump();
    // The refused scanline must leave the decoder usable, starting again from strip 0.
    for (uint32_t s : {0u, 1u, 2u}) EXPECT_EQ(read_strip(tif, s), ref[s]) << "strip " << s;
    TIFFClose(tif);
}

TEST(OJPEG, WritingIsRefused) {
    MessageLog log;
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 16);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 16);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Choosing the compression succeeds; the refusal comes only when data is written.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_OJPEG), 1);
    std::vector<uint8_t> px(256);
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, px.data(), 256), -1);
    EXPECT_TRUE(
        log.has_error("OJPEG encoding not supported; use new-style JPEG compression instead"));
    TIFFClose(tif);
}

}  // namespace

namespace {

// Rewriting the directory of an update handle: the table tags have no written form, so each is
// skipped with one warning, and the rest of the directory is written.
TEST(OJPEG, UpdateSkipsTheCodecFieldsOnRewrite) {
    MessageLog log;
    MemFile f(make_fixture(Layout::tables, true).file);
    TIFF* tif = tiff_test::open_mem(&f, "r+");
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(TIFFSetField(tif, TIFFTAG_ARTIST, "someone"));
    // Drops what opening the file logged, so that the counts below cover the rewrite alone.
    log.clear();
    ASSERT_TRUE(TIFFRewriteDirectory(tif)) << log.dump();
    for (const char* name : {"JpegQTables", "JpegDcTables", "JpegAcTables"}) {
        // Exactly one warning per field is wanted: none would mean a silent loss, several that the
        // field was visited more than once.
        const auto n = std::count_if(log.all().begin(), log.all().end(), [&](const auto& m) {
            return m.text.find(std::string("Field ") + name + " has no written form") !=
                   std::string::npos;
        });
        EXPECT_EQ(n, 1) << name << "\n" << log.dump();
    }
    TIFFClose(tif);
    // Opens the same memory file afresh, so the values checked come from the directory as written
    // and not from the old handle.
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    char* artist = nullptr;
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &artist));
    EXPECT_STREQ(artist, "someone");
    // A tag that the test never touched has to survive the rewrite along with the new one.
    uint32_t w = 0;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w));
    EXPECT_EQ(w, kW);
    TIFFClose(tif);
}

}  // namespace

namespace {

// dectaval's decode of the gray stream, row after row.
std::vector<uint8_t> gray_reference() {
    const auto js = ycbcr_stream(true);
    jpeg_decompress_struct d;
    jpeg_error_mgr e;
    d.err = jpeg_std_error(&e);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, js.data(), js.size());
    jpeg_read_header(&d, TRUE);
    // A gray image has no subsampled components, so ordinary scanline output already matches the
    // strip layout and no raw decode is needed.
    jpeg_start_decompress(&d);
    std::vector<uint8_t> px(kW * kL);
    for (uint32_t y = 0; y < kL; ++y) {
        jpeg_sample* r = &px[y * kW];
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_destroy_decompress(&d);
    return px;
}

// Scanline style: strips out of order, then every row through TIFFReadScanline (which the
// core follows with a post-decode call per row), in both layouts and byte orders.
TEST(OJPEG, GrayStripsAndScanlines) {
    const auto ref = gray_reference();
    Options o;
    o.gray = true;
    for (Layout layout : {Layout::interchange, Layout::tables})
        for (bool mm : {false, true}) {
            MessageLog log;
            MemFile f(make_fixture(layout, mm, o).file);
            TIFF* tif = tiff_test::open_mem(&f, "r");
            ASSERT_NE(tif, nullptr);
            // Begins with the short last strip, so the codec has to get past two strips nobody
            // asked for and then go back to the start.
            for (uint32_t s : {2u, 0u, 1u}) {
                const size_t first = size_t{s} * kRps * kW;
                // A full strip is 16 * 48 = 768 bytes. Strip 2 starts at 1536 of 1920, which
                // leaves 384.
                const size_t n = std::min<size_t>(kRps * kW, ref.size() - first);
                EXPECT_EQ(read_strip(tif, s),
                          std::vector<uint8_t>(ref.begin() + first, ref.begin() + first + n))
                    << s << " " << mm << "\n"
                    << log.dump();
            }
            // The row pass starts at row 0 on the handle that has just read strip 1, so it also
            // covers the move from strip reads back to scanlines.
            std::vector<uint8_t> rows(ref.size());
            for (uint32_t y = 0; y < kL; ++y)
                ASSERT_EQ(TIFFReadScanline(tif, &rows[y * kW], y, 0), 1) << y << log.dump();
            EXPECT_EQ(rows, ref);
            EXPECT_EQ(log.errors(), 0u) << log.dump();
            TIFFClose(tif);
        }
}

}  // namespace

namespace {

// The stream's luma sampling decides when YCbCrSubsampling is absent: 2,2 silently, 2,1 with a
// warning, and 3,1 (no TIFF form) upsampled by the decoder and reported as 1,1.
TEST(OJPEG, SubsamplingFromTheStream) {
    struct Case {
        int h, v;
        uint16_t want_h, want_v;
        const char* warning;  // nullptr: none
        tmsize_t strip0;      // bytes of strip 0
    };
    // Strip 0 shows which packing was used. Sampling 2,2 gives 24 clumps of 6 bytes on 8 lines,
    // 1152 bytes. Sampling 2,1 has clumps of two luma and two chroma samples on 16 lines, 1536
    // bytes. Sampling 3,1 comes out as full pixels, 48 * 3 * 16 = 2304 bytes.
    const Case cases[] = {
        {2, 2, 2, 2, nullptr, (kW / 2) * 6 * (kRps / 2)},
        {2, 1, 2, 1, "yet subsampling inside JPEG data [2,1] does not match default values",
         (kW / 2) * 4 * kRps},
        {3, 1, 1, 1, "desubsampling inside JPEG decompression", kW * 3 * kRps},
    };
    for (const Case& c : cases) {
        MessageLog log;
        Options o;
        o.h = c.h;
        o.v = c.v;
        MemFile f(make_fixture(Layout::interchange, false, o).file);
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        uint16_t h = 0, v = 0;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &h, &v));
        EXPECT_EQ(h, c.want_h) << c.h << c.v;
        EXPECT_EQ(v, c.want_v) << c.h << c.v;
        // This check has to stay ahead of the first strip read: decoding logs the general warning
        // about old-style JPEG, which would spoil the count of 0.
        if (c.warning)
            EXPECT_TRUE(log.has_warning(c.warning)) << log.dump();
        else
            EXPECT_EQ(log.warnings(), 0u) << log.dump();
        EXPECT_EQ(static_cast<tmsize_t>(read_strip(tif, 0).size()), c.strip0) << log.dump();
        EXPECT_EQ(static_cast<tmsize_t>(read_strip(tif, 1).size()), c.strip0) << log.dump();
        EXPECT_EQ(log.errors(), 0u) << log.dump();
        TIFFClose(tif);
    }
}

}  // namespace

namespace {

// A YCbCr stream sampled 1,1 in three scans of one component each, with one restart interval
// per strip, and dectaval's decode of it as three planes.
std::vector<uint8_t> planes_stream() {
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kW;
    c.image_height = kL;
    c.input_components = 3;
    c.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&c);
    // Equal sampling gives all planes the full image size, so one strip geometry fits all three.
    for (int i = 0; i < 3; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    // Each entry is a sequential scan of one component with all 64 coefficients. The scans follow
    // the order Y, Cb, Cr, which is also the order of the TIFF planes.
    static const jpeg_scan_entry script[3] = {
        {1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
    c.scan_script = script;
    c.scan_count = 3;
    // In a scan of a single component the MCU is one 8 x 8 block, so a strip is 6 * 2 = 12 of
    // them, and the interval applies to each scan.
    c.restart_interval = kW / 8 * (kRps / 8);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(kW * 3);
    for (uint32_t y = 0; y < kL; ++y) {
        for (uint32_t x = 0; x < kW; ++x) {
            // Each plane has its own pattern, so samples taken from the wrong scan show up as a
            // mismatch.
            row[x * 3] = static_cast<uint8_t>(x * 4 + y);
            row[x * 3 + 1] = static_cast<uint8_t>(90 + x + y);
            row[x * 3 + 2] = static_cast<uint8_t>(200 - y * 3);
        }
        jpeg_sample* r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> js(out, out + size);
    free(out);
    jpeg_destroy_compress(&c);
    return js;
}

std::vector<std::vector<uint8_t>> decoded_planes(const std::vector<uint8_t>& js) {
    int w = 0, h = 0;
    // YCbCr output skips the colour conversion, and with 1,1 sampling nothing is upsampled, so the
    // pixels are the decoded component samples themselves.
    const std::vector<uint8_t> px = dectaval_decode(js, JCS_YCbCr, &w, &h);
    EXPECT_TRUE(uint32_t(w) == kW && uint32_t(h) == kL);
    std::vector<std::vector<uint8_t>> planes(3, std::vector<uint8_t>(kW * kL));
    for (uint32_t i = 0; i < kW * kL && i * 3 + 2 < px.size(); ++i)
        for (int p = 0; p < 3; ++p) planes[p][i] = px[i * 3 + p];
    return planes;
}

// Separate planes in one interchange-format stream: planes 1 and 2 find their scans after
// plane 0's, whichever plane is read first.
TEST(OJPEG, SeparatePlanesFindTheirScans) {
    const auto js = planes_stream();
    const auto ref = decoded_planes(js);
    for (bool mm : {false, true}) {
        MessageLog log;
        TiffBuilder b(false, mm);
        const uint64_t at = b.add_blob(js);
        const int strips = 3 * kStrips;
        // All nine strips name the same offset and length, those of the whole stream. The offsets
        // thus say nothing about where a strip's data lies, and the codec has to find it from the
        // scans and their restart markers.
        std::vector<uint64_t> offsets(strips, at), counts(strips, js.size());
        auto entries = TiffBuilder::image_entries(b, kW, kL, 8, 3, kRps, offsets, counts);
        for (Entry& e : entries) {
            if (e.tag == 259) e = b.shorts(259, {COMPRESSION_OJPEG});
            if (e.tag == 262) e = b.shorts(262, {PHOTOMETRIC_YCBCR});
        }
        entries.push_back(b.shorts(284, {PLANARCONFIG_SEPARATE}));
        entries.push_back(b.longs(513, {static_cast<uint32_t>(at)}));
        entries.push_back(b.longs(514, {static_cast<uint32_t>(js.size())}));
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& x, const Entry& y) { return x.tag < y.tag; });
        b.add_ifd(entries);
        MemFile f(b.build());
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr) << log.dump();
        // Starts in the middle of the last plane, jumps back to plane 1 and then to plane 0, so no
        // plane can depend on an earlier one having been read first.
        for (uint32_t strip : {7u, 3u, 0u, 1u, 2u, 4u, 5u, 8u, 6u}) {
            // Strips are numbered plane by plane: strip 7 is 7 / 3 = plane 2 and 7 % 3 = strip 1
            // within it.
            const uint32_t p = strip / kStrips, s = strip % kStrips;
            const size_t first = size_t{s} * kRps * kW;
            const size_t n = std::min<size_t>(kRps * kW, ref[p].size() - first);
            EXPECT_EQ(read_strip(tif, strip),
                      std::vector<uint8_t>(ref[p].begin() + first, ref[p].begin() + first + n))
                << "strip " << strip << " mm " << mm << "\n"
                << log.dump();
        }
        EXPECT_EQ(log.errors(), 0u) << log.dump();
        TIFFClose(tif);
    }
}

}  // namespace
