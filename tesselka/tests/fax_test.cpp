// The CCITT fax codecs: the exported tables against the T.4 code list in tests/data, rows coded
// by hand in one and two dimensions, round trips of random images through every scheme and
// option set, the encoder's framing (EOLs, K, alignment, EOFB, RTC) and damaged data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "codecs/tif_fax3.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"
#include "tests/support/oracle.h"

namespace {

using suite::test::Rng;
using tiff_test::MemFile;
using tiff_test::MessageLog;

// ---------------------------------------------------------------------------------------------
// The reference code list

struct RefCode {
    int run;           // run length, or vertical offset a1 - b1 for the modes
    std::string bits;  // transmission order
};

struct Reference {
    std::vector<RefCode> white_term, white_makeup, black_term, black_makeup, common_makeup;
    std::map<std::string, std::string> modes;  // name -> bits
    std::string eol;
};

// The code blocks of the file in order: white terminating and makeup, black terminating and
// makeup, the common makeup codes, EOL and its sequences, the mode codes.
const Reference& reference() {
    static const Reference ref = [] {
        std::ifstream in(std::string(SUITE_TEST_DATA) + "/fax-codes.md");
        std::vector<std::vector<std::vector<std::string>>> blocks;
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            if (line.rfind("```", 0) == 0) {
                inside = !inside;
                if (inside) blocks.emplace_back();
                continue;
            }
            if (!inside || line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::vector<std::string> words;
            for (std::string w; ls >> w;) words.push_back(w);
            blocks.back().push_back(words);
        }
        Reference r;
        std::vector<RefCode>* runs[] = {&r.white_term, &r.white_makeup, &r.black_term,
                                        &r.black_makeup, &r.common_makeup};
        if (blocks.size() != 7) return r;
        for (int b = 0; b < 5; ++b)
            for (const auto& w : blocks[b]) runs[b]->push_back({std::stoi(w[0]), w[3]});
        for (const auto& w : blocks[5])
            if (w[0] == "EOL") r.eol = w[2];
        for (const auto& w : blocks[6]) r.modes[w[0]] = w[3];
        return r;
    }();
    return ref;
}

// The code bits of a run by the T.4 rule: makeup 2560 while 2624 or more remain, one makeup
// code, one terminating code.
std::string run_bits(uint32_t run, bool black) {
    const Reference& r = reference();
    const auto& term = black ? r.black_term : r.white_term;
    const auto& makeup = black ? r.black_makeup : r.white_makeup;
    auto makeup_code = [&](uint32_t len) {
        for (const auto* list : {&makeup, &r.common_makeup})
            for (const RefCode& c : *list)
                if (static_cast<uint32_t>(c.run) == len) return c.bits;
        return std::string("?");
    };
    std::string out;
    while (run >= 2624) {
        out += makeup_code(2560);
        run -= 2560;
    }
    if (run >= 64) {
        out += makeup_code(run / 64 * 64);
        run %= 64;
    }
    return out + term[run].bits;
}

// Bits in transmission order packed most significant first, zero-padded.
std::vector<uint8_t> pack(const std::string& bits) {
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

std::string unpack(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

// Index of a code alone in a decoding table: first bit in bit 0, the bits above as given.
uint32_t table_index(const std::string& bits, uint32_t above, int index_bits) {
    uint32_t v = 0;
    for (size_t i = 0; i < bits.size(); ++i) v |= uint32_t{bits[i] == '1'} << i;
    v |= above << bits.size();
    return v & ((1u << index_bits) - 1);
}

TEST(FaxTablesTest, EveryReferenceCodeDecodesAloneAndMatchesTheEncoder) {
    const Reference& r = reference();
    ASSERT_EQ(r.white_term.size(), 64u);
    ASSERT_EQ(r.white_makeup.size(), 27u);
    ASSERT_EQ(r.black_term.size(), 64u);
    ASSERT_EQ(r.black_makeup.size(), 27u);
    ASSERT_EQ(r.common_makeup.size(), 13u);
    ASSERT_EQ(r.modes.size(), 10u);
    struct Colour {
        const FaxTableEntry* table;
        int index_bits;
        const FaxCodeEntry* codes;
        const std::vector<RefCode>* term;
        const std::vector<RefCode>* makeup;
        uint8_t term_state, makeup_state;
    } colours[] = {
        {TIFFFaxWhiteTable, 12, TIFFFaxWhiteCodes, &r.white_term, &r.white_makeup, FAX_TERM_WHITE,
         FAX_MAKEUP_WHITE},
        {TIFFFaxBlackTable, 13, TIFFFaxBlackCodes, &r.black_term, &r.black_makeup, FAX_TERM_BLACK,
         FAX_MAKEUP_BLACK},
    };
    auto check = [](const FaxTableEntry* table, int index_bits, const std::string& bits,
                    uint8_t state, uint32_t param) {
        uint64_t covered = 0;
        for (uint32_t above : {0u, 0x1FFFu, 0x0AAAu}) {
            const FaxTableEntry& e = table[table_index(bits, above, index_bits)];
            EXPECT_EQ(e.state, state) << bits;
            EXPECT_EQ(e.width, bits.size()) << bits;
            EXPECT_EQ(e.param, param) << bits;
        }
        covered += uint64_t{1} << (index_bits - bits.size());
        return covered;
    };
    auto expect_code = [](const FaxCodeEntry& e, const std::string& bits, int run) {
        EXPECT_EQ(e.length, bits.size()) << bits;
        EXPECT_EQ(e.code, std::stoul(bits, nullptr, 2)) << bits;
        EXPECT_EQ(e.runlen, run) << bits;
    };
    for (const Colour& c : colours) {
        uint64_t covered = 0;
        for (const RefCode& code : *c.term) {
            covered += check(c.table, c.index_bits, code.bits, c.term_state, code.run);
            expect_code(c.codes[code.run], code.bits, code.run);
        }
        for (const RefCode& code : *c.makeup) {
            covered += check(c.table, c.index_bits, code.bits, c.makeup_state, code.run);
            expect_code(c.codes[63 + code.run / 64], code.bits, code.run);
        }
        for (const RefCode& code : r.common_makeup) {
            covered += check(c.table, c.index_bits, code.bits, FAX_MAKEUP, code.run);
            expect_code(c.codes[63 + code.run / 64], code.bits, code.run);
        }
        // The EOL: its eleven zero bits in the lookup, the whole code in the encoder.
        covered += check(c.table, c.index_bits, r.eol.substr(0, 11), FAX_EOL, 0);
        expect_code(c.codes[104], r.eol, -1);
        const char* invalid[] = {"000000001", "0000000001", "00000000001", "000000000000"};
        for (int i = 0; i < 4; ++i) expect_code(c.codes[105 + i], invalid[i], -2);
        // No index holds anything else.
        uint64_t used = 0;
        for (uint32_t i = 0; i < (1u << c.index_bits); ++i) used += c.table[i].state != FAX_NULL;
        EXPECT_EQ(used, covered);
    }
    const struct {
        const char* name;
        uint8_t state;
        uint32_t param;
    } modes[] = {{"pass", FAX_PASS, 0}, {"horizontal", FAX_HORIZ, 0}, {"V0", FAX_V0, 0},
                 {"VR1", FAX_VR, 1},    {"VR2", FAX_VR, 2},           {"VR3", FAX_VR, 3},
                 {"VL1", FAX_VL, 1},    {"VL2", FAX_VL, 2},           {"VL3", FAX_VL, 3},
                 {"extension-prefix", FAX_EXT, 0}};
    uint64_t covered = check(TIFFFaxMainTable, 7, "0000000", FAX_EOL, 0);
    for (const auto& m : modes) {
        ASSERT_TRUE(r.modes.count(m.name)) << m.name;
        covered += check(TIFFFaxMainTable, 7, r.modes.at(m.name), m.state, m.param);
    }
    uint64_t used = 0;
    for (const FaxTableEntry& e : TIFFFaxMainTable) used += e.state != FAX_NULL;
    EXPECT_EQ(used, covered);
}

// ---------------------------------------------------------------------------------------------
// Images and files

// A bilevel image: rows of stride bytes, 1 = black, bits past the width 0.
struct Bitmap {
    uint32_t width = 0, length = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;
    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t l) : width(w), length(l), stride((w + 7) / 8), bits(stride * l) {}
    uint8_t* row(uint32_t y) { return bits.data() + y * stride; }
    void set(uint32_t x, uint32_t y) { row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    // A row from runs, white first.
    void runs(uint32_t y, const std::vector<uint32_t>& runs) {
        uint32_t x = 0;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (i & 1)
                for (uint32_t k = 0; k < runs[i]; ++k) set(x + k, y);
            x += runs[i];
        }
    }
};

// Random rows of runs up to max_run, with a row copied from the one above now and then so
// that two-dimensional coding meets vertical codes.
Bitmap random_bitmap(Rng& rng, uint32_t width, uint32_t length, uint32_t max_run) {
    Bitmap b(width, length);
    for (uint32_t y = 0; y < length; ++y) {
        if (y > 0 && rng.range(0, 3) == 0) {
            memcpy(b.row(y), b.row(y - 1), b.stride);
            // A few pixels moved.
            for (int k = 0; k < 3; ++k) {
                const auto x = static_cast<uint32_t>(rng.range(0, width - 1));
                b.row(y)[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            continue;
        }
        uint32_t x = 0;
        bool black = rng.range(0, 1) == 1;
        while (x < width) {
            const uint32_t limit = rng.range(0, 4) == 0 ? max_run : 40;
            const auto run = static_cast<uint32_t>(rng.range(1, limit));
            if (black)
                for (uint32_t k = x; k < width && k < x + run; ++k) b.set(k, y);
            x += run;
            black = !black;
        }
    }
    return b;
}

struct FaxLayout {
    uint16_t compression;
    uint32_t options;  // Group3Options
    float yres;        // 0: not set
    uint16_t resunit;
    uint16_t fillorder;
    bool tiled;
    std::string name() const {
        return std::to_string(compression) + "_o" + std::to_string(options) + "_y" +
               std::to_string(static_cast<int>(yres)) + "_f" + std::to_string(fillorder) +
               (tiled ? "_tiles" : "_strips");
    }
};

constexpr uint32_t kRowsPerStrip = 7;
constexpr uint32_t kTileSide = 64;

void set_fax_tags(TIFF* tif, const FaxLayout& c, uint32_t width, uint32_t length) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillorder);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    if (c.compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.options);
    if (c.yres > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<double>(c.yres));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, c.resunit);
    }
    if (c.tiled) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, kTileSide);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, kTileSide);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kRowsPerStrip);
    }
}

// The tile of img at index, white outside the image.
Bitmap tile_of(const Bitmap& img, uint32_t index) {
    const uint32_t across = (img.width + kTileSide - 1) / kTileSide;
    const uint32_t x0 = index % across * kTileSide, y0 = index / across * kTileSide;
    Bitmap t(kTileSide, kTileSide);
    for (uint32_t y = 0; y < kTileSide && y0 + y < img.length; ++y)
        for (uint32_t x = 0; x < kTileSide && x0 + x < img.width; ++x)
            if ((img.bits[(y0 + y) * img.stride + (x0 + x) / 8] >> (7 - (x0 + x) % 8)) & 1)
                t.set(x, y);
    return t;
}

// Writes img (by strip, tile or scanline) into f; false after a failed write.
bool write_fax(MemFile* f, const FaxLayout& c, const Bitmap& img, bool by_scanline) {
    TIFF* tif = tiff_test::open_mem(f, "w");
    if (!tif) return false;
    set_fax_tags(tif, c, img.width, img.length);
    bool ok = true;
    if (c.tiled) {
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t) {
            Bitmap tile = tile_of(img, t);
            ok = TIFFWriteEncodedTile(tif, t, tile.bits.data(),
                                      static_cast<tmsize_t>(tile.bits.size())) > 0;
        }
    } else if (by_scanline) {
        std::vector<uint8_t> row(img.stride);
        for (uint32_t y = 0; y < img.length && ok; ++y) {
            memcpy(row.data(), img.bits.data() + y * img.stride, img.stride);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    } else {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s) {
            const uint32_t rows = std::min(kRowsPerStrip, img.length - s * kRowsPerStrip);
            // An exact-size heap copy, so that reading past a row is caught.
            std::vector<uint8_t> strip(img.bits.begin() + s * kRowsPerStrip * img.stride,
                                       img.bits.begin() + (s * kRowsPerStrip + rows) * img.stride);
            ok = TIFFWriteEncodedStrip(tif, s, strip.data(),
                                       static_cast<tmsize_t>(strip.size())) > 0;
        }
    }
    TIFFClose(tif);
    return ok;
}

// Reads f back by strip or tile, and by scanline for strips, and compares with img.
void expect_reads_back(MemFile* f, const FaxLayout& c, const Bitmap& img, const char* mode) {
    TIFF* tif = tiff_test::open_mem(f, mode);
    ASSERT_NE(tif, nullptr);
    if (c.tiled) {
        std::vector<uint8_t> buf(static_cast<size_t>(TIFFTileSize(tif)));
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif); ++t) {
            ASSERT_EQ(TIFFReadEncodedTile(tif, t, buf.data(), -1),
                      static_cast<tmsize_t>(buf.size()))
                << t;
            EXPECT_EQ(buf, tile_of(img, t).bits) << "tile " << t;
        }
    } else {
        std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)));
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
            std::fill(buf.begin(), buf.end(), 0);
            const uint32_t rows = std::min(kRowsPerStrip, img.length - s * kRowsPerStrip);
            const size_t n = rows * img.stride;
            ASSERT_EQ(TIFFReadEncodedStrip(tif, s, buf.data(), -1), static_cast<tmsize_t>(n)) << s;
            EXPECT_EQ(memcmp(buf.data(), img.bits.data() + s * kRowsPerStrip * img.stride, n), 0)
                << "strip " << s;
        }
        // Scanlines on a handle of their own (the strip of the last strip read would go on).
        TIFFClose(tif);
        tif = tiff_test::open_mem(f, mode);
        ASSERT_NE(tif, nullptr);
        std::vector<uint8_t> row(img.stride);
        for (uint32_t y = 0; y < img.length; ++y) {
            std::fill(row.begin(), row.end(), 0);
            ASSERT_EQ(TIFFReadScanline(tif, row.data(), y, 0), 1) << y;
            ASSERT_EQ(memcmp(row.data(), img.bits.data() + y * img.stride, img.stride), 0)
                << "row " << y;
        }
    }
    TIFFClose(tif);
}

TEST(FaxRoundTripTest, RandomImagesThroughEverySchemeAndOption) {
    suite::test::TempDir dir;
    const FaxLayout layouts[] = {
        {COMPRESSION_CCITTRLE, 0, 0, RESUNIT_INCH, FILLORDER_MSB2LSB, false},
        {COMPRESSION_CCITTRLEW, 0, 0, RESUNIT_INCH, FILLORDER_LSB2MSB, false},
        {COMPRESSION_CCITTFAX3, 0, 0, RESUNIT_INCH, FILLORDER_MSB2LSB, false},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, 0, RESUNIT_INCH, FILLORDER_LSB2MSB, false},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 98, RESUNIT_INCH, FILLORDER_MSB2LSB, false},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 196, RESUNIT_INCH,
         FILLORDER_LSB2MSB, false},
        {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 196, RESUNIT_INCH, FILLORDER_MSB2LSB, true},
        {COMPRESSION_CCITTFAX4, 0, 0, RESUNIT_INCH, FILLORDER_MSB2LSB, false},
        {COMPRESSION_CCITTFAX4, 0, 0, RESUNIT_INCH, FILLORDER_LSB2MSB, false},
        {COMPRESSION_CCITTFAX4, 0, 0, RESUNIT_INCH, FILLORDER_LSB2MSB, true},
        {COMPRESSION_CCITTRLE, 0, 0, RESUNIT_INCH, FILLORDER_LSB2MSB, true},
    };
    const uint32_t widths[] = {1, 7, 8, 33, 1728, 2592, 2600, 5100};
    Rng rng(58);
    MessageLog log;
    std::vector<std::string> paths;
    std::vector<const FaxLayout*> path_layouts;
    int k = 0;
    for (const FaxLayout& c : layouts) {
        for (const uint32_t width : widths) {
            if (c.tiled && width > 200) continue;
            SCOPED_TRACE(c.name() + " width " + std::to_string(width));
            const uint32_t length = c.tiled ? 70 : static_cast<uint32_t>(rng.range(1, 30));
            const Bitmap img = random_bitmap(rng, width, length, width > 5000 ? 5000 : width);
            MemFile f;
            ASSERT_TRUE(write_fax(&f, c, img, (k++ % 3) == 0)) << log.dump();
            expect_reads_back(&f, c, img, "r");
            if (width == 33) {
                // Opened for update, the core bit-reverses FillOrder 2 data itself.
                expect_reads_back(&f, c, img, "r+");
                const std::string path = dir.file(c.name() + ".tif");
                suite::test::write_file(path, f.data);
                paths.push_back(path);
                path_layouts.push_back(&c);
            }
        }
    }
    EXPECT_EQ(log.errors(), 0u) << log.dump();
    EXPECT_EQ(log.warnings(), 0u) << log.dump();
    // An independent reader sees the tags and strip arrays.
    const auto files = tiff_test::oracle_dump(paths);
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        ASSERT_EQ(files[i].pages.size(), 1u);
        const auto& page = files[i].pages[0];
        ASSERT_TRUE(page.tags.count(TIFFTAG_COMPRESSION));
        EXPECT_EQ(page.tags.at(TIFFTAG_COMPRESSION).numbers.at(0), path_layouts[i]->compression);
        EXPECT_EQ(page.tags.at(TIFFTAG_FILLORDER).numbers.at(0), path_layouts[i]->fillorder);
        if (path_layouts[i]->compression == COMPRESSION_CCITTFAX3) {
            ASSERT_TRUE(page.tags.count(TIFFTAG_GROUP3OPTIONS));
            EXPECT_EQ(page.tags.at(TIFFTAG_GROUP3OPTIONS).numbers.at(0),
                      path_layouts[i]->options);
        }
        MemFile f(suite::test::read_file(paths[i]));
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        const TIFFDirectory* td = &tif->tif_dir;
        ASSERT_EQ(page.offsets.size(), td->td_nstrips);
        for (uint32_t s = 0; s < td->td_nstrips; ++s) {
            EXPECT_EQ(page.offsets[s], td->td_stripoffset[s]);
            EXPECT_EQ(page.counts[s], td->td_stripbytecount[s]);
        }
        TIFFClose(tif);
    }
}

// ---------------------------------------------------------------------------------------------
// Rows coded by hand

// A one-strip image of rows whose raw data is given, written raw.
MemFile raw_fax(uint16_t compression, uint32_t width, uint32_t length,
                const std::vector<uint8_t>& raw, uint32_t options = 0) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {compression, options, 0, RESUNIT_INCH, FILLORDER_MSB2LSB, false}, width,
                 length);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, length);
    TIFFWriteRawStrip(tif, 0, const_cast<uint8_t*>(raw.data()), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return f;
}

// The strip written from img in one strip, and its raw bytes.
std::vector<uint8_t> encode_strip(const FaxLayout& c, const Bitmap& img) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, c, img.width, img.length);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.length);
    std::vector<uint8_t> data = img.bits;
    TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size()));
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// The decoded strip of f.
std::vector<uint8_t> decode_strip(MemFile* f, tmsize_t* result = nullptr) {
    TIFF* tif = tiff_test::open_mem(f, "r");
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)), 0);
    const tmsize_t r = TIFFReadEncodedStrip(tif, 0, buf.data(), -1);
    if (result) *result = r;
    TIFFClose(tif);
    return buf;
}

TEST(FaxRowsTest, OneDimensionalRunsCodedByHand) {
    // Rows of runs, white first; each row is byte-aligned in scheme 2.
    const std::vector<std::vector<uint32_t>> rows = {
        {1728},           {0, 5, 2},          {1, 1, 7},          {63, 63, 7},
        {64, 64, 7},      {1728, 1728, 7},    {2560, 2560, 7},    {3000, 3000, 7},
        {5000, 5000, 7},  {2624, 2623, 7},    {7, 1, 0},
    };
    for (const auto& runs : rows) {
        uint32_t width = 0;
        for (uint32_t r : runs) width += r;
        SCOPED_TRACE(testing::PrintToString(runs));
        Bitmap img(width, 2);
        img.runs(0, runs);
        img.runs(1, runs);
        std::string bits;
        for (size_t i = 0; i < runs.size(); ++i) {
            // The encoder stops at the row's end: no black run of 0 after the last white.
            if (i + 1 == runs.size() && runs[i] == 0) break;
            bits += run_bits(runs[i], i & 1);
        }
        std::vector<uint8_t> row = pack(bits);
        std::vector<uint8_t> raw = row;
        raw.insert(raw.end(), row.begin(), row.end());
        EXPECT_EQ(unpack(encode_strip({COMPRESSION_CCITTRLE, 0, 0, 2, 1, false}, img)),
                  unpack(raw));
        MemFile f = raw_fax(COMPRESSION_CCITTRLE, width, 2, raw);
        EXPECT_EQ(decode_strip(&f), img.bits);
    }
}

TEST(FaxRowsTest, TwoDimensionalModesCodedByHand) {
    // Four rows of 32 pixels, coded against white, then each against the one above.
    const std::vector<std::vector<uint32_t>> rows = {
        {4, 4, 12, 2, 10}, {5, 3, 20, 2, 2}, {3, 7, 15, 4, 3}, {6, 7, 19}};
    Bitmap img(32, 4);
    for (uint32_t y = 0; y < 4; ++y) img.runs(y, rows[y]);
    const auto& m = reference().modes;
    auto H = [&](uint32_t w, uint32_t b) {
        return m.at("horizontal") + run_bits(w, false) + run_bits(b, true);
    };
    const std::string P = m.at("pass"), V0 = m.at("V0");
    const std::string bits = H(4, 4) + H(12, 2) + V0 +                                // row 0
                             m.at("VR1") + V0 + P + H(6, 2) + V0 +                    // row 1
                             m.at("VL2") + m.at("VR2") + m.at("VL3") + m.at("VL1") + V0 +  // 2
                             m.at("VR3") + m.at("VR3") + P + V0;                      // row 3
    const std::string eofb = reference().eol + reference().eol;
    EXPECT_EQ(unpack(encode_strip({COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false}, img)),
              unpack(pack(bits + eofb)));
    MemFile f = raw_fax(COMPRESSION_CCITTFAX4, 32, 4, pack(bits + eofb));
    EXPECT_EQ(decode_strip(&f), img.bits);
    // The same rows in Group 3 with K = 4: one one-dimensional row, then three as above.
    const std::string eol = reference().eol;
    const std::string row0_1d = run_bits(4, false) + run_bits(4, true) + run_bits(12, false) +
                                run_bits(2, true) + run_bits(10, false);
    const std::string row1 = m.at("VR1") + V0 + P + H(6, 2) + V0;
    const std::string row2 = m.at("VL2") + m.at("VR2") + m.at("VL3") + m.at("VL1") + V0;
    const std::string row3 = m.at("VR3") + m.at("VR3") + P + V0;
    const std::string g3_rows =
        eol + "1" + row0_1d + eol + "0" + row1 + eol + "0" + row2 + eol + "0" + row3;
    EXPECT_EQ(bits, H(4, 4) + H(12, 2) + V0 + row1 + row2 + row3);
    EXPECT_EQ(unpack(encode_strip(
                  {COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 200, 2, 1, false}, img)),
              unpack(pack(g3_rows)));
    MemFile g = raw_fax(COMPRESSION_CCITTFAX3, 32, 4, pack(g3_rows), GROUP3OPT_2DENCODING);
    EXPECT_EQ(decode_strip(&g), img.bits);
}

}  // namespace
