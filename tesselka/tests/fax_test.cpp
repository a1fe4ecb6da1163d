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

// The lists keep the order of the reference file. run_bits() indexes the terminating lists by run
// length, so entry n of white_term and black_term has to be the code of run n, starting at 0.
struct Reference {
    std::vector<RefCode> white_term, white_makeup, black_term, black_makeup, common_makeup;
    std::map<std::string, std::string> modes;  // name -> bits
    std::string eol;
};

// The code blocks of the file in order: white terminating and makeup, black terminating and
// makeup, the common makeup codes, EOL and its sequences, the mode codes.
const Reference& reference() {
    // The file is parsed once, on the first call, and later callers share the same immutable
    // object.
    static const Reference ref = [] {
        std::ifstream in(std::string(SUITE_TEST_DATA) + "/fax-codes.md");
        std::vector<std::vector<std::vector<std::string>>> blocks;
        std::string line;
        bool inside = false;
        while (std::getline(in, line)) {
            // A line starting with three backticks toggles between prose and code block, and text
            // after the backticks on an opening line does no harm. The opening fence starts a new
            // block, so a block's index is its position in the file.
            if (line.rfind("```", 0) == 0) {
                inside = !inside;
                if (inside) blocks.emplace_back();
                continue;
            }
            // Prose between the blocks, blank lines and lines starting with # inside a block carry
            // no codes.
            if (!inside || line.empty() || line[0] == '#') continue;
            std::istringstream ls(line);
            std::vector<std::string> words;
            for (std::string w; ls >> w;) words.push_back(w);
            blocks.back().push_back(words);
        }
        Reference r;
        std::vector<RefCode>* runs[] = {&r.white_term, &r.white_makeup, &r.black_term,
                                        &r.black_makeup, &r.common_makeup};
        // With an unreadable file or another number of blocks the lists stay empty. The size
        // assertions at the start of the table test then fail, instead of the wrong block being
        // read as codes.
        if (blocks.size() != 7) return r;
        // Blocks 0 to 4 line up with the five pointers in runs. The first word of a line is the
        // run length and the fourth the code bits.
        for (int b = 0; b < 5; ++b)
            for (const auto& w : blocks[b]) runs[b]->push_back({std::stoi(w[0]), w[3]});
        // The EOL block also lists sequences built from EOLs. Only the plain EOL is kept, with its
        // bits in the third word, and the tests build the longer sequences by repeating it.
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
    // The colour's own makeup codes are searched first, then the ones common to both colours. A
    // length found in neither gives a question mark, which pack() turns into a 0 bit.
    auto makeup_code = [&](uint32_t len) {
        for (const auto* list : {&makeup, &r.common_makeup})
            for (const RefCode& c : *list)
                if (static_cast<uint32_t>(c.run) == len) return c.bits;
        return std::string("?");
    };
    std::string out;
    // Run 3000 becomes makeup 2560, makeup 384 and terminating 56. Run 2624 becomes 2560, 64 and
    // terminating 0. The loop leaves at most 2623, so the next makeup length is at most 2560, the
    // longest the common list holds.
    while (run >= 2624) {
        out += makeup_code(2560);
        run -= 2560;
    }
    // Run 64 gives makeup 64 followed by terminating code 0: a makeup code is always followed by a
    // terminating one, even when nothing remains.
    if (run >= 64) {
        out += makeup_code(run / 64 * 64);
        run %= 64;
    }
    return out + term[run].bits;
}

// Bits in transmission order packed most significant first, zero-padded.
std::vector<uint8_t> pack(const std::string& bits) {
    // The size rounds up to whole bytes, so the five bits 10011 become the single byte 0x98. Empty
    // input gives an empty vector.
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

// Reverses pack() except that the length is now a multiple of eight, with the padding zeros
// included. Expected strings therefore go through pack() and unpack() too before they are
// compared, and a mismatch prints as readable bits.
std::string unpack(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes)
        for (int i = 7; i >= 0; --i) s += ((b >> i) & 1) ? '1' : '0';
    return s;
}

// Index of a code alone in a decoding table: first bit in bit 0, the bits above as given.
uint32_t table_index(const std::string& bits, uint32_t above, int index_bits) {
    // The decoder's index takes the first transmitted bit as its lowest bit, the reverse of how a
    // code is written down. The code 10011 sets bits 0, 3 and 4 and gives 25, and the filler
    // starts at bit 5.
    uint32_t v = 0;
    for (size_t i = 0; i < bits.size(); ++i) v |= uint32_t{bits[i] == '1'} << i;
    v |= above << bits.size();
    return v & ((1u << index_bits) - 1);
}

// Compares the decoder's lookup tables and the encoder's code arrays with the reference list. Each
// code is looked up with different bits behind it, and the entries the codes should occupy are
// counted, so that an extra or overlapping entry shows up as a wrong total.
TEST(FaxTablesTest, EveryReferenceCodeDecodesAloneAndMatchesTheEncoder) {
    const Reference& r = reference();
    // These sizes guard the loops below: an empty list would otherwise pass without comparing a
    // single code.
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
    // Checks the entries of one code and returns how many indices it should own. The table is
    // indexed by more bits than most codes have, so a code of 8 bits in the 12-bit table must fill
    // 16 entries.
    auto check = [](const FaxTableEntry* table, int index_bits, const std::string& bits,
                    uint8_t state, uint32_t param) {
        uint64_t covered = 0;
        // Filler of zeros, of ones and of alternating bits stands for whatever code follows. The
        // entry must be the same for all three, because the decoder looks up before it knows where
        // the code ends.
        for (uint32_t above : {0u, 0x1FFFu, 0x0AAAu}) {
            const FaxTableEntry& e = table[table_index(bits, above, index_bits)];
            EXPECT_EQ(e.state, state) << bits;
            EXPECT_EQ(e.width, bits.size()) << bits;
            EXPECT_EQ(e.param, param) << bits;
        }
        covered += uint64_t{1} << (index_bits - bits.size());
        return covered;
    };
    // The encoder's entry holds the code as a number with the first transmitted bit on top, so
    // 10011 is stored as 19 with length 5. The length is needed to keep leading zeros.
    auto expect_code = [](const FaxCodeEntry& e, const std::string& bits, int run) {
        EXPECT_EQ(e.length, bits.size()) << bits;
        EXPECT_EQ(e.code, std::stoul(bits, nullptr, 2)) << bits;
        EXPECT_EQ(e.runlen, run) << bits;
    };
    for (const Colour& c : colours) {
        uint64_t covered = 0;
        for (const RefCode& code : *c.term) {
            covered += check(c.table, c.index_bits, code.bits, c.term_state, code.run);
            // The encoder's array holds the terminating codes at 0 to 63, indexed by the run
            // itself.
            expect_code(c.codes[code.run], code.bits, code.run);
        }
        for (const RefCode& code : *c.makeup) {
            covered += check(c.table, c.index_bits, code.bits, c.makeup_state, code.run);
            // Makeup codes follow at 63 + run / 64: run 64 is at 64 and run 1728 at 90. The common
            // codes below carry on with 1792 at 91 and end with 2560 at 103, which puts the EOL at
            // 104.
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
        // The four entries after the EOL are marked by run length -2 rather than a real run. They
        // have 9, 10, 11 and 12 bits, and their strings are nearly all zeros.
        for (int i = 0; i < 4; ++i) expect_code(c.codes[105 + i], invalid[i], -2);
        // No index holds anything else.
        uint64_t used = 0;
        // Counts the filled entries. A sum equal to the one owed to the known codes leaves no room
        // for an entry outside them, nor for two codes claiming the same index.
        for (uint32_t i = 0; i < (1u << c.index_bits); ++i) used += c.table[i].state != FAX_NULL;
        EXPECT_EQ(used, covered);
    }
    const struct {
        const char* name;
        uint8_t state;
        uint32_t param;
    } modes[] = {{"pass", FAX_PASS, 0}, {"horizontal", FAX_HORIZ, 0},
                 {"V0", FAX_V0, 0},     {"VR1", FAX_VR, 1},
                 {"VR2", FAX_VR, 2},    {"VR3", FAX_VR, 3},
                 {"VL1", FAX_VL, 1},    {"VL2", FAX_VL, 2},
                 {"VL3", FAX_VL, 3},    {"extension-prefix", FAX_EXT, 0}};
    // The mode table has seven index bits, so seven zeros are all it can see of an EOL. That is
    // one entry, as the code fills the whole index.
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
    // Members are initialised in this order, so stride is ready when the constructor uses it to
    // size bits. A width of 33 gives a stride of 5. The vector starts zeroed, which makes a new
    // image white.
    uint32_t width = 0, length = 0;
    size_t stride = 0;
    std::vector<uint8_t> bits;
    Bitmap() = default;
    Bitmap(uint32_t w, uint32_t l) : width(w), length(l), stride((w + 7) / 8), bits(stride * l) {}
    uint8_t* row(uint32_t y) { return bits.data() + y * stride; }
    // Only adds black pixels and does not check x, so callers must keep x below width to leave the
    // padding bits at 0. Whole rows are compared with memcmp, padding included.
    void set(uint32_t x, uint32_t y) { row(y)[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8)); }
    // A row from runs, white first.
    void runs(uint32_t y, const std::vector<uint32_t>& runs) {
        // Odd entries are black, and a row that starts black begins with a white run of 0. The
        // runs {4, 4, 12, 2, 10} blacken pixels 4 to 7 and 20 to 21, giving the bytes 0F 00 0C 00.
        // The runs must not add up to more than the width, and the row must be white beforehand.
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
        // The first row has no row above it to copy, hence the test on y.
        if (y > 0 && rng.range(0, 3) == 0) {
            memcpy(b.row(y), b.row(y - 1), b.stride);
            // A few pixels moved.
            for (int k = 0; k < 3; ++k) {
                // x stays below the width, so the flips leave the padding bits at 0. Flipping the
                // same pixel twice restores it, so a copied row can also equal its model.
                const auto x = static_cast<uint32_t>(rng.range(0, width - 1));
                b.row(y)[x / 8] ^= static_cast<uint8_t>(0x80 >> (x % 8));
            }
            continue;
        }
        uint32_t x = 0;
        bool black = rng.range(0, 1) == 1;
        while (x < width) {
            // Mostly short runs, with a longer limit now and then to reach the makeup codes. Runs
            // are at least 1 long, so the loop always advances, and the part of a black run past
            // the width is cut off.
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

// What distinguishes one way of writing an image from another. It is filled by position throughout
// the tests: in {COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false} the 2 is RESUNIT_INCH and the 1 is
// FILLORDER_MSB2LSB.
struct FaxLayout {
    uint16_t compression;
    uint32_t options;  // Group3Options
    float yres;        // 0: not set
    uint16_t resunit;
    uint16_t fillorder;
    bool tiled;
    // Serves as trace text and as file name in the round trip test, so two layouts there must not
    // share a name. The resolution unit is not part of it: layouts that differ in the unit alone
    // would overwrite each other's file.
    std::string name() const {
        return std::to_string(compression) + "_o" + std::to_string(options) + "_y" +
               std::to_string(static_cast<int>(yres)) + "_f" + std::to_string(fillorder) +
               (tiled ? "_tiles" : "_strips");
    }
};

// An odd number of rows, so image lengths are often no multiple of it and the last strip is short.
// It also ends a strip in the middle of a group of K rows when two-dimensional coding is on.
constexpr uint32_t kRowsPerStrip = 7;
constexpr uint32_t kTileSide = 64;

// Sets the tags shared by the tests. Callers that want another strip height or sample depth set
// that tag again afterwards, which replaces the value given here.
void set_fax_tags(TIFF* tif, const FaxLayout& c, uint32_t width, uint32_t length) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, c.fillorder);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, c.compression);
    // The compression has to be set first: Group3Options is known only while the Group 3 codec is
    // in place, and setting it under another scheme fails.
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, c.options);
    if (c.yres > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
        // The vertical resolution decides how often the Group 3 encoder inserts a one-dimensional
        // row, so this tag changes the coded data and not just the description of the image. A
        // variable argument of this tag is passed as double.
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
    // The number of tiles per row is rounded up. An image 33 wide and 70 long has one tile across.
    // Its tile 1 starts at row 64, takes six rows from the image and keeps the other 58 white.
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
    // The handle keeps using f until TIFFClose, so f must outlive it. After a failed write the
    // loops stop but the handle is still closed.
    TIFF* tif = tiff_test::open_mem(f, "w");
    if (!tif) return false;
    set_fax_tags(tif, c, img.width, img.length);
    bool ok = true;
    if (c.tiled) {
        for (uint32_t t = 0; t < TIFFNumberOfTiles(tif) && ok; ++t) {
            // A fresh copy per tile, padded to the full 64 by 64 pixels, since a tile is written
            // whole even where the image ends inside it.
            Bitmap tile = tile_of(img, t);
            ok = TIFFWriteEncodedTile(tif, t, tile.bits.data(),
                                      static_cast<tmsize_t>(tile.bits.size())) > 0;
        }
    } else if (by_scanline) {
        // A buffer of exactly one row, refilled each time, for the same reason as the strip copy
        // below.
        std::vector<uint8_t> row(img.stride);
        for (uint32_t y = 0; y < img.length && ok; ++y) {
            memcpy(row.data(), img.bits.data() + y * img.stride, img.stride);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
    } else {
        for (uint32_t s = 0; s < TIFFNumberOfStrips(tif) && ok; ++s) {
            // The last strip holds what is left: 30 rows make four strips of 7 and one of 2.
            const uint32_t rows = std::min(kRowsPerStrip, img.length - s * kRowsPerStrip);
            // An exact-size heap copy, so that reading past a row is caught.
            std::vector<uint8_t> strip(img.bits.begin() + s * kRowsPerStrip * img.stride,
                                       img.bits.begin() + (s * kRowsPerStrip + rows) * img.stride);
            ok = TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) >
                 0;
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
            // Cleared before each read, so that pixels left over from the strip before cannot pass
            // for decoded ones.
            std::fill(buf.begin(), buf.end(), 0);
            const uint32_t rows = std::min(kRowsPerStrip, img.length - s * kRowsPerStrip);
            const size_t n = rows * img.stride;
            // A size of -1 asks for the whole strip. The result counts the bytes decoded, which
            // for a short last strip is less than the buffer: two rows of an image 33 wide give
            // 10.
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
    // The small widths lie around a byte boundary. 1728 is the longest run with a makeup code of
    // its own colour, 2592 and 2600 need the 2560 code, and 5100 leaves room for runs that need it
    // together with another makeup code.
    const uint32_t widths[] = {1, 7, 8, 33, 1728, 2592, 2600, 5100};
    // The fixed seed makes the images the same on each run, so a failure can be repeated.
    Rng rng(58);
    MessageLog log;
    std::vector<std::string> paths;
    std::vector<const FaxLayout*> path_layouts;
    int k = 0;
    for (const FaxLayout& c : layouts) {
        for (const uint32_t width : widths) {
            // Tiled layouts take just the narrow widths, and their 70 rows make the image two
            // tiles high.
            if (c.tiled && width > 200) continue;
            SCOPED_TRACE(c.name() + " width " + std::to_string(width));
            const uint32_t length = c.tiled ? 70 : static_cast<uint32_t>(rng.range(1, 30));
            const Bitmap img = random_bitmap(rng, width, length, width > 5000 ? 5000 : width);
            MemFile f;
            // Every third image is written by scanline and the others by strip. The flag has no
            // effect on tiled layouts.
            ASSERT_TRUE(write_fax(&f, c, img, (k++ % 3) == 0)) << log.dump();
            expect_reads_back(&f, c, img, "r");
            if (width == 33) {
                // Opened for update, the core bit-reverses FillOrder 2 data itself.
                expect_reads_back(&f, c, img, "r+");
                const std::string path = dir.file(c.name() + ".tif");
                suite::test::write_file(path, f.data);
                paths.push_back(path);
                // Points into layouts, which lives until the end of the test. It runs parallel to
                // paths, so the same index finds the layout of a file below.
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
            EXPECT_EQ(page.tags.at(TIFFTAG_GROUP3OPTIONS).numbers.at(0), path_layouts[i]->options);
        }
        MemFile f(suite::test::read_file(paths[i]));
        TIFF* tif = tiff_test::open_mem(&f, "r");
        ASSERT_NE(tif, nullptr);
        const TIFFDirectory* td = &tif->tif_dir;
        // In a tiled file the strip count and arrays of the directory describe the tiles, so the
        // same loop serves both kinds.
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
    // The handle writes into this local object, so it is closed before the object is returned. The
    // caller gets a finished file with no handle attached.
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {compression, options, 0, RESUNIT_INCH, FILLORDER_MSB2LSB, false}, width,
                 length);
    // Replaces the strip height from set_fax_tags() with the full length, so the given bytes are
    // the data of the whole image.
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
    // Opened again for reading to fetch the bytes as stored, without decoding. They are in the
    // file's bit order, so unpack() shows them in transmission order only for FILLORDER_MSB2LSB,
    // which the callers use.
    tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    return raw;
}

// The decoded strip of f.
std::vector<uint8_t> decode_strip(MemFile* f, tmsize_t* result = nullptr) {
    TIFF* tif = tiff_test::open_mem(f, "r");
    // Starts white, so a row the decoder never filled in compares as white. Tests that care
    // whether decoding succeeded ask for result, which is -1 on failure.
    std::vector<uint8_t> buf(static_cast<size_t>(TIFFStripSize(tif)), 0);
    const tmsize_t r = TIFFReadEncodedStrip(tif, 0, buf.data(), -1);
    if (result) *result = r;
    TIFFClose(tif);
    return buf;
}

TEST(FaxRowsTest, OneDimensionalRunsCodedByHand) {
    // Rows of runs, white first; each row is byte-aligned in scheme 2.
    const std::vector<std::vector<uint32_t>> rows = {
        {1728},          {0, 5, 2},       {1, 1, 7},       {63, 63, 7},
        {64, 64, 7},     {1728, 1728, 7}, {2560, 2560, 7}, {3000, 3000, 7},
        {5000, 5000, 7}, {2624, 2623, 7}, {7, 1, 0},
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
        // Each row is packed by itself, so the second copy starts on a new byte.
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
    // A white reference row has no changes, so both black runs need horizontal mode. The white
    // rest of the row ends at 32, where the reference also ends, which is V0.
    const std::string row0 = H(4, 4) + H(12, 2) + V0;
    // The edge at 5 lies one right of 4 (VR1) and 8 matches 8 (V0). The reference's run at 20-21
    // ends before the next edge at 28, so it is passed and coding resumes at 22. From there 6
    // white and 2 black pixels lead to 30.
    const std::string row1 = m.at("VR1") + V0 + P + H(6, 2) + V0;
    // Edges 3, 10, 25 and 29 against 5, 8, 28 and 30: two left, two right, three left, one left.
    // The end of the row matches again.
    const std::string row2 = m.at("VL2") + m.at("VR2") + m.at("VL3") + m.at("VL1") + V0;
    // Edges 6 and 13 against 3 and 10 are both three to the right. The reference's run at 25-28
    // has no counterpart and is passed.
    const std::string row3 = m.at("VR3") + m.at("VR3") + P + V0;
    const std::string eol = reference().eol;
    // Two EOLs in a row close a Group 4 block.
    const std::string g4 = row0 + row1 + row2 + row3 + eol + eol;
    EXPECT_EQ(unpack(encode_strip({COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false}, img)),
              unpack(pack(g4)));
    MemFile f = raw_fax(COMPRESSION_CCITTFAX4, 32, 4, pack(g4));
    EXPECT_EQ(decode_strip(&f), img.bits);
    // The same rows in Group 3 with K = 4: one one-dimensional row, then three as above.
    const std::string row0_1d = run_bits(4, false) + run_bits(4, true) + run_bits(12, false) +
                                run_bits(2, true) + run_bits(10, false);
    // Each EOL is followed by a tag bit: 1 for a row coded by itself, 0 for one coded against the
    // row above. No sequence of EOLs ends the data, as the encoder's default mode leaves it out.
    const std::string g3_rows =
        eol + "1" + row0_1d + eol + "0" + row1 + eol + "0" + row2 + eol + "0" + row3;
    EXPECT_EQ(
        unpack(encode_strip({COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 200, 2, 1, false}, img)),
        unpack(pack(g3_rows)));
    // No resolution is set here, unlike for the encoder above: the tag bits in the data tell the
    // decoder how each row is coded.
    MemFile g = raw_fax(COMPRESSION_CCITTFAX3, 32, 4, pack(g3_rows), GROUP3OPT_2DENCODING);
    EXPECT_EQ(decode_strip(&g), img.bits);
}

// ---------------------------------------------------------------------------------------------
// The encoder's framing

// Positions of the final 1 bit of every EOL (eleven or more zeros, then a 1) in bits.
std::vector<size_t> eol_ends(const std::string& bits) {
    std::vector<size_t> out;
    // Zeros are counted across byte boundaries and may exceed eleven, so fill bits before an EOL
    // count as part of it. Coded rows do not contain eleven zeros in a row, which is what makes an
    // EOL recognisable.
    size_t zeros = 0;
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '0') {
            ++zeros;
            continue;
        }
        if (zeros >= 11) out.push_back(i);
        zeros = 0;
    }
    return out;
}

TEST(FaxEncoderTest, Group3EolsFollowTheOptionsAndK) {
    const struct {
        uint32_t options;
        float yres;
        uint16_t unit;
        const char* tags;  // tag bit after each row's EOL; "" without two-dimensional coding
        bool aligned;      // each EOL ends on a byte boundary
    } cases[] = {
        {GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 196, RESUNIT_INCH, "10001000", true},
        {GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 77, RESUNIT_CENTIMETER, "10001000", true},
        {GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 98, RESUNIT_INCH, "10101010", true},
        {GROUP3OPT_2DENCODING, 0, RESUNIT_INCH, "10101010", false},
        {GROUP3OPT_FILLBITS, 196, RESUNIT_INCH, "", true},
    };
    Rng rng(3);
    const Bitmap img = random_bitmap(rng, 203, 8, 203);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.options) + " " + std::to_string(c.yres));
        const std::string bits =
            unpack(encode_strip({COMPRESSION_CCITTFAX3, c.options, c.yres, c.unit, 1, false}, img));
        const std::vector<size_t> eols = eol_ends(bits);
        ASSERT_EQ(eols.size(), 8u);
        std::string tags;
        bool aligned = true;
        for (size_t e : eols) {
            // An empty tags string marks a case without two-dimensional coding, where the bit
            // after the EOL already belongs to the row.
            if (*c.tags) tags += bits[e + 1];
            // Positions count from 0, so a remainder of 7 is the last bit of a byte.
            aligned = aligned && e % 8 == 7;
        }
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(aligned, c.aligned);
        // Each row decodes from its EOL on.
        MemFile f = raw_fax(COMPRESSION_CCITTFAX3, img.width, 8, pack(bits), c.options);
        EXPECT_EQ(decode_strip(&f), img.bits);
    }
}

TEST(FaxEncoderTest, RleRowsEndOnBytesOrWords) {
    Bitmap img(8, 3);  // white rows: the code 10011, one byte each
    // 10011 padded to a byte is 0x98. The second scheme pads to 16 bits, which adds a zero byte to
    // each row.
    EXPECT_EQ(encode_strip({COMPRESSION_CCITTRLE, 0, 0, 2, 1, false}, img),
              (std::vector<uint8_t>{0x98, 0x98, 0x98}));
    EXPECT_EQ(encode_strip({COMPRESSION_CCITTRLEW, 0, 0, 2, 1, false}, img),
              (std::vector<uint8_t>{0x98, 0, 0x98, 0, 0x98, 0}));
    // Words are counted from the strip's start, also across flushes of an odd-sized buffer.
    const Bitmap rows(8, 10);
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {COMPRESSION_CCITTRLEW, 0, 0, 2, 1, false}, 8, 10);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 10);
    // Ten rows make 20 bytes, so the 7-byte buffer is flushed before the strip is complete. After
    // a flush the offset in the buffer no longer tells whether the offset in the strip is even,
    // and padding by the former would misplace zero bytes.
    ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 7), 1);
    std::vector<uint8_t> data = rows.bits;
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), 10), 10);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    std::vector<uint8_t> want;
    for (int i = 0; i < 10; ++i) want.insert(want.end(), {0x98, 0});
    EXPECT_EQ(raw, want);
    EXPECT_EQ(decode_strip(&f), rows.bits);
}

TEST(FaxEncoderTest, Group4StripEndsWithTwoEolsAndZeroBits) {
    Rng rng(4);
    for (uint32_t width : {5u, 64u, 1728u}) {
        const std::string bits = unpack(encode_strip({COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false},
                                                     random_bitmap(rng, width, 9, width)));
        // The last 1 bit ends the second EOL, and the 24 bits up to it are the two EOLs. Fewer
        // than eight zeros may follow, that is, no more than completes the byte.
        const size_t last = bits.rfind('1');
        ASSERT_GE(last, 23u);
        EXPECT_EQ(bits.substr(last - 23, 24), reference().eol + reference().eol) << width;
        EXPECT_LT(bits.size() - last - 1, 8u) << width;
    }
}

TEST(FaxEncoderTest, RtcAtCloseOnlyWhenFaxModeAsksForIt) {
    const std::string eol = reference().eol;
    for (const uint32_t options : {0u, static_cast<uint32_t>(GROUP3OPT_2DENCODING)}) {
        for (const bool rtc : {false, true}) {
            SCOPED_TRACE(std::to_string(options) + (rtc ? " rtc" : ""));
            Rng rng(5);
            const Bitmap img = random_bitmap(rng, 100, 14, 100);
            const FaxLayout c{COMPRESSION_CCITTFAX3, options, 0, 2, 1, false};
            MemFile f;
            TIFF* tif = tiff_test::open_mem(&f, "w");
            set_fax_tags(tif, c, img.width, img.length);
            int mode = 0;
            ASSERT_EQ(TIFFGetField(tif, TIFFTAG_FAXMODE, &mode), 1);
            EXPECT_EQ(mode, FAXMODE_NORTC);
            // Clearing the mode asks for the closing EOLs. It is a setting of the open handle,
            // changed before data is written.
            if (rtc) TIFFSetField(tif, TIFFTAG_FAXMODE, 0);
            std::vector<uint8_t> data = img.bits;
            const tmsize_t half = static_cast<tmsize_t>(7 * img.stride);
            ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, data.data(), half), 0);
            ASSERT_GT(TIFFWriteEncodedStrip(tif, 1, data.data() + half, half), 0);
            TIFFClose(tif);
            tif = tiff_test::open_mem(&f, "r");
            // Strip 1 is the last one, and the closing EOLs are appended to the strip being
            // written at close.
            std::vector<uint8_t> raw(static_cast<size_t>(TIFFRawStripSize(tif, 1)));
            TIFFReadRawStrip(tif, 1, raw.data(), static_cast<tmsize_t>(raw.size()));
            TIFFClose(tif);
            // Six EOLs (with the tag of the next row: 2-D after the seventh row at K = 2),
            // then the byte being filled, written even when it holds no bits.
            std::string six;
            for (int i = 0; i < 6; ++i) six += eol + (options ? "0" : "");
            const std::string bits = unpack(raw);
            // Six EOLs take 72 bits, which gives eight zeros as a whole extra byte. With tag bits
            // they take 78 and get two zeros. The tail is 80 bits either way, so the closing
            // sequence starts on a byte boundary.
            const std::string tail = six + std::string(8 - six.size() % 8, '0');
            ASSERT_GT(bits.size(), tail.size());
            EXPECT_EQ(bits.substr(bits.size() - tail.size()) == tail, rtc);
            // Seven rows give seven EOLs, and the closing sequence adds six.
            EXPECT_EQ(eol_ends(bits).size(), rtc ? 13u : 7u);
            // Reading a copy shows that the rows decode the same with the extra EOLs behind them.
            MemFile g(f.data);
            expect_reads_back(&g, c, img, "r");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Faults mended

TEST(FaxMendsTest, CloseBeforeAnyStripWritesADefinedRtc) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {COMPRESSION_CCITTFAX3, 0, 0, 2, 1, false}, 16, 1);
    TIFFSetField(tif, TIFFTAG_FAXMODE, 0);
    ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, -1), 1);
    // Calls the codec's close step directly, so that its output can be examined in the raw buffer
    // before it goes to the file.
    tif->tif_close(tif);
    std::string six;
    for (int i = 0; i < 6; ++i) six += reference().eol;
    // 72 bits of EOLs and one zero byte: ten bytes from the buffer's start to the write position.
    EXPECT_EQ(std::vector<uint8_t>(tif->tif_rawdata, tif->tif_rawcp), pack(six + "00000000"));
    // Empties the buffer again, so the bytes just examined do not reach the file at TIFFClose.
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    // Without a raw buffer there is nowhere to write: nothing is.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Changing the compression installs a codec with its own default mode, so the mode is cleared
    // a second time.
    TIFFSetField(tif, TIFFTAG_FAXMODE, 0);
    _TIFFfree(tif->tif_rawdata);
    // The buffer was freed by hand, so the pointers are cleared as well. Otherwise TIFFClose would
    // free it again.
    tif->tif_rawdata = tif->tif_rawcp = nullptr;
    tif->tif_rawdatasize = 0;
    tif->tif_close(tif);
    EXPECT_EQ(tif->tif_rawcc, 0);
    TIFFClose(tif);
}

TEST(FaxMendsTest, FailedFlushFailsTheEncodeCall) {
    Rng rng(6);
    const Bitmap img = random_bitmap(rng, 1000, 40, 20);
    for (const uint16_t compression : {COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4}) {
        MessageLog log;
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        set_fax_tags(tif, {compression, 0, 0, 2, 1, false}, img.width, img.length);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, img.length);
        // Forty rows of 1000 pixels in short runs need far more than 64 bytes, so the encoder has
        // to flush in the middle of the strip.
        ASSERT_EQ(TIFFWriteBufferSetup(tif, nullptr, 64), 1);
        // Set after the file is open and the buffer is ready, so the first write to fail is the
        // flush inside the encode call.
        f.write_budget = 0;
        std::vector<uint8_t> data = img.bits;
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())),
                  0);
        // The fill count must stay within the buffer: the encoder may not go on adding bytes after
        // a flush that did not empty it.
        EXPECT_LE(tif->tif_rawcc, tif->tif_rawdatasize);
        TIFFClose(tif);
    }
}

TEST(FaxMendsTest, SetUpAgainReplacesTheArrays) {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false}, 100, 4);
    ASSERT_EQ(tif->tif_setupdecode(tif), 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 3000);
    // The second set-up frees the first arrays (the leak checker sees any left) and sizes the
    // new ones for the wider rows.
    ASSERT_EQ(tif->tif_setupencode(tif), 1);
    // 3008 is 3000 rounded up to a multiple of 32. Arrays left from the set-up for 100 pixels
    // would be far too small.
    EXPECT_GE(FaxState(tif)->run_capacity, 2 * 3008u);
    TIFFClose(tif);
}

// ---------------------------------------------------------------------------------------------
// Damaged data

TEST(FaxDamageTest, FlippedBitHarmsOnlyItsRowInGroup3TwoDimensional) {
    Rng rng(7);
    const Bitmap img = random_bitmap(rng, 300, 12, 60);
    const FaxLayout c{COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 98, 2, 1, false};
    const std::string bits = unpack(encode_strip(c, img));
    const std::vector<size_t> eols = eol_ends(bits);
    ASSERT_EQ(eols.size(), 12u);
    // Row 5 is coded two-dimensionally (K = 2) and row 6 one-dimensionally.
    ASSERT_EQ(bits[eols[5] + 1], '0');
    ASSERT_EQ(bits[eols[6] + 1], '1');
    // The row's code starts after the EOL's final 1 and the tag bit, and ends where the eleven
    // zeros of the next EOL begin.
    const size_t first = eols[5] + 2, end = eols[6] - 11;
    int tried = 0, reported = 0;
    for (size_t at = first; at < end; at += 7) {
        std::string damaged = bits;
        damaged[at] = damaged[at] == '0' ? '1' : '0';
        if (eol_ends(damaged).size() != 12) continue;  // the flip made or broke an EOL
        ++tried;
        SCOPED_TRACE(at);
        MessageLog log;
        MemFile f = raw_fax(COMPRESSION_CCITTFAX3, img.width, 12, pack(damaged), c.options);
        tmsize_t result = 0;
        const std::vector<uint8_t> got = decode_strip(&f, &result);
        // A damaged row does not fail the strip: the full size is returned, here 12 rows of 38
        // bytes.
        EXPECT_EQ(result, static_cast<tmsize_t>(img.bits.size()));
        for (uint32_t y = 0; y < 12; ++y) {
            if (y == 5) continue;
            EXPECT_EQ(
                memcmp(got.data() + y * img.stride, img.bits.data() + y * img.stride, img.stride),
                0)
                << "row " << y;
        }
        // Some flips only move changes (a vertical code for another): those go unreported.
        reported += !log.all().empty();
        for (const auto& m : log.all()) {
            EXPECT_EQ(m.module, "Fax3Decode2D");
            EXPECT_NE(m.text.find("at line 5 of strip 0"), std::string::npos) << m.text;
        }
    }
    // Without these two checks the test would pass even if every flip were skipped or no damage
    // were ever noticed.
    EXPECT_GT(tried, 5);
    EXPECT_GT(reported, 0);
}

TEST(FaxDamageTest, BadRowsAreReportedAndCompletedWithWhite) {
    const Reference& r = reference();
    const std::string eol = r.eol, H = r.modes.at("horizontal");
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Strips that end early, run over or hold codes that do not fit. For each one the table gives
    // the return value, the message if one is checked, and the pixels left behind. Rows are 4
    // bytes, so a result of 4 is one row and 8 is two.
    const struct {
        const char* name;
        uint16_t compression;
        uint32_t width;
        std::string bits;
        tmsize_t result;  // of reading the one-row strip
        bool error;
        const char* message;
        std::vector<uint32_t> runs = {32};  // of each row decoded
        uint32_t rows = 1;
    } cases[] = {
        // More runs than a row can hold: the run arrays are not overrun.
        {"horizontal zero runs", COMPRESSION_CCITTFAX4, 32,
         repeat(H + run_bits(0, false) + run_bits(0, true), 100), 4, true,
         "Bad code word at line 0 of strip 0"},
        {"one-pixel pairs", COMPRESSION_CCITTRLE, 32,
         repeat(run_bits(1, false) + run_bits(0, true), 40), 4, true,
         "Bad code word at line 0 of strip 0"},
        {"short row",
         COMPRESSION_CCITTFAX3,
         32,
         eol + run_bits(10, false) + run_bits(2, true) + eol,
         4,
         false,
         "Premature EOL at line 0 of strip 0 (got 12, expected 32)",
         {10, 2, 20}},
        {"long row", COMPRESSION_CCITTRLE, 32, run_bits(30, false) + run_bits(5, true), 4, false,
         "Line length mismatch at line 0 of strip 0 (got 35, expected 32)"},
        {"uncompressed mode", COMPRESSION_CCITTFAX4, 32, r.modes.at("extension-prefix") + "111", 4,
         true, "Uncompressed data (not supported) at line 0 of strip 0 (x 0)"},
        // The data ends before the row's EOL, or before the second row.
        {"no EOL", COMPRESSION_CCITTFAX3, 32, "00000000", -1, false,
         "Premature EOL at line 0 of strip 0 (got 0, expected 32)"},
        {"cut short",
         COMPRESSION_CCITTFAX4,
         32,
         r.modes.at("V0"),
         8,
         false,
         "Premature EOF at line 1 of strip 0 (x 32)",
         {32},
         2},
        // Group 4: the end of the block before any row fails, without it rows succeed.
        {"only EOFB", COMPRESSION_CCITTFAX4, 32, eol + eol, -1, false, nullptr},
        {"no EOFB", COMPRESSION_CCITTFAX4, 32, r.modes.at("V0"), 4, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile f = raw_fax(c.compression, c.width, c.rows, pack(c.bits));
        tmsize_t result = 0;
        const std::vector<uint8_t> got = decode_strip(&f, &result);
        EXPECT_EQ(result, c.result);
        if (c.message) {
            // The flag selects the kind of message looked for: an error or a warning. Cases
            // without a message check only the result and the pixels.
            EXPECT_TRUE(c.error ? log.has_error(c.message) : log.has_warning(c.message))
                << log.dump();
        }
        // Runs past the row are dropped and a short row is completed with white.
        Bitmap want(c.width, c.rows);
        // In the long row, 30 white and 5 black pixels exceed 32, and the black run is dropped
        // whole: pixels 30 and 31 stay white. In the short row, 10 white and 2 black are followed
        // by 20 white.
        for (uint32_t y = 0; y < c.rows; ++y) want.runs(y, c.runs);
        EXPECT_EQ(got, want.bits);
    }
}

TEST(FaxDamageTest, FractionalRowsAreRefused) {
    MessageLog log;
    Rng rng(8);
    const Bitmap img = random_bitmap(rng, 32, 2, 32);
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false}, 32, 2);
    std::vector<uint8_t> data = img.bits;
    // Rows are 4 bytes, so 5 bytes are one row and a quarter. The refusal leaves the strip usable:
    // the next call writes the same strip in full.
    EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), 5), 0);
    EXPECT_TRUE(log.has_error("Fractional scanlines cannot be written"));
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, data.data(), 8), 8);
    TIFFClose(tif);
    tif = tiff_test::open_mem(&f, "r");
    EXPECT_EQ(TIFFReadEncodedStrip(tif, 0, data.data(), 5), -1);
    EXPECT_TRUE(log.has_error("Fractional scanlines cannot be read"));
    TIFFClose(tif);
}

// ---------------------------------------------------------------------------------------------
// Tags and the fill routine

int fills = 0;
// Counts the calls and passes the work on, so the pixels still come out right. The caller resets
// fills before reading.
void counting_fill(unsigned char* buf, uint32_t* runs, uint32_t* erun, uint32_t lastx) {
    ++fills;
    _TIFFFax3fillruns(buf, runs, erun, lastx);
}

TEST(FaxTagsTest, SetGetPrintAndWrite) {
    MessageLog log;
    const struct {
        uint16_t compression;
        int mode;
    } modes[] = {{COMPRESSION_CCITTRLE, 7},
                 {COMPRESSION_CCITTRLEW, 11},
                 {COMPRESSION_CCITTFAX3, 1},
                 {COMPRESSION_CCITTFAX4, 1}};
    for (const auto& m : modes) {
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        TIFFSetField(tif, TIFFTAG_COMPRESSION, m.compression);
        int mode = -1;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_FAXMODE, &mode), 1);
        EXPECT_EQ(mode, m.mode) << m.compression;
        TIFFFaxFillFunc fill = nullptr;
        ASSERT_EQ(TIFFGetField(tif, TIFFTAG_FAXFILLFUNC, &fill), 1);
        EXPECT_EQ(fill, _TIFFFax3fillruns);
        // Group3Options exists for scheme 3 only.
        EXPECT_EQ(TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 5u), m.compression == 3);
        TIFFClose(tif);
    }

    suite::test::TempDir dir;
    const std::string path = dir.file("tags.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    Rng rng(9);
    const Bitmap img = random_bitmap(rng, 40, 3, 40);
    // Options 5 is GROUP3OPT_2DENCODING (1) plus GROUP3OPT_FILLBITS (4), which the printed text
    // below spells out.
    set_fax_tags(tif, {COMPRESSION_CCITTFAX3, 5, 0, 2, 1, false}, 40, 3);
    TIFFSetField(tif, TIFFTAG_BADFAXLINES, 7u);
    TIFFSetField(tif, TIFFTAG_CLEANFAXDATA, CLEANFAXDATA_REGENERATED);
    TIFFSetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, 3u);
    std::vector<uint8_t> data = img.bits;
    ASSERT_GT(TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())), 0);
    TIFFClose(tif);

    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The variables must have the width the library stores for each tag, because TIFFGetField
    // writes through untyped pointers: 16 bits for CleanFaxData, 32 for the others.
    uint32_t options = 0, bad = 0, run = 0;
    uint16_t clean = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_GROUP3OPTIONS, &options), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_BADFAXLINES, &bad), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_CLEANFAXDATA, &clean), 1);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_CONSECUTIVEBADFAXLINES, &run), 1);
    EXPECT_EQ(options, 5u);
    EXPECT_EQ(bad, 7u);
    EXPECT_EQ(clean, CLEANFAXDATA_REGENERATED);
    EXPECT_EQ(run, 3u);
    const std::string out = dir.file("print.txt");
    FILE* fd = fopen(out.c_str(), "w");
    TIFFPrintDirectory(tif, fd, 0);
    // Closed before the text is read back, since the lines may still sit in the stream's buffer.
    fclose(fd);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    for (const char* line : {"  Group 3 Options: 2-d encoding+EOL padding (5 = 0x5)\n",
                             "  Fax Data: receiver regenerated (1 = 0x1)\n", "  Bad Fax Lines: 7\n",
                             "  Consecutive Bad Fax Lines: 3\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // A fill routine of the caller's turns the runs into rows.
    TIFFSetField(tif, TIFFTAG_FAXFILLFUNC, counting_fill);
    fills = 0;
    std::vector<uint8_t> got(img.bits.size());
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 0, got.data(), -1), static_cast<tmsize_t>(got.size()));
    EXPECT_EQ(got, img.bits);
    // One call per row: the image has three rows in a single strip.
    EXPECT_EQ(fills, 3);
    TIFFClose(tif);

    // Group 4 options.
    MemFile f;
    tif = tiff_test::open_mem(&f, "w");
    set_fax_tags(tif, {COMPRESSION_CCITTFAX4, 0, 0, 2, 1, false}, 40, 3);
    TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, GROUP4OPT_UNCOMPRESSED);
    // Opening for writing discards the first print, whose text has already been read.
    fd = fopen(out.c_str(), "w");
    TIFFPrintDirectory(tif, fd, 0);
    fclose(fd);
    std::ifstream in4(out);
    const std::string text4((std::istreambuf_iterator<char>(in4)), {});
    EXPECT_NE(text4.find("  Group 4 Options: uncompressed data (2 = 0x2)\n"), std::string::npos)
        << text4;
    TIFFClose(tif);
}

TEST(FaxSetupTest, RefusesImagesItCannotCode) {
    // Zero width leaves no pixels to code. Twice 3000000000, and four times 1500000000, make
    // 6000000000, more than 32 bits can hold.
    const struct {
        uint16_t compression;
        uint16_t bits;
        uint32_t width;
        const char* message;
    } cases[] = {
        {COMPRESSION_CCITTFAX4, 8, 40, "Bits/sample must be 1 for Group 3/4 encoding/decoding"},
        {COMPRESSION_CCITTRLE, 1, 0, "Row pixels integer overflow (rowpixels 0)"},
        {COMPRESSION_CCITTRLE, 1, 3000000000u,
         "Row pixels integer overflow (rowpixels 3000000000)"},
        {COMPRESSION_CCITTFAX4, 1, 1500000000u,
         "Row pixels integer overflow (rowpixels 1500000000)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        MessageLog log;
        MemFile f;
        TIFF* tif = tiff_test::open_mem(&f, "w");
        set_fax_tags(tif, {c.compression, 0, 0, 2, 1, false}, c.width, 3);
        // Replaces the 1 from set_fax_tags(), which the first case needs to reach the sample depth
        // check.
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
        // Called directly, so the refusal is seen without any image data.
        EXPECT_EQ(tif->tif_setupdecode(tif), 0);
        EXPECT_TRUE(log.has_error(c.message)) << log.dump();
        TIFFClose(tif);
    }
}

TEST(FaxFillTest, RunsBecomeBitsAndLongRunsAreCut) {
    const struct {
        std::vector<uint32_t> runs;
        uint32_t lastx;
        // An odd number of runs gets a zero appended to complete the last white and black pair. In
        // {70, 2, 30, 45} with 100 pixels, 72 are used by the first two runs, so the third is cut
        // to 28 and the last to 0.
        std::vector<uint32_t> stored;  // the runs afterwards, the appended zero included
    } cases[] = {
        {{3, 5, 2}, 10, {3, 5, 2, 0}},
        {{0, 10}, 10, {0, 10}},
        {{9, 100}, 20, {9, 11}},
        {{70, 2, 30, 45}, 100, {70, 2, 28, 0}},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 13, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {{200}, 150, {150, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.runs));
        std::vector<uint32_t> runs = c.runs;
        // Room for the appended zero, one place past the runs. The odd value shows whether it was
        // really overwritten.
        runs.push_back(0xDEAD);
        // One byte more than the row, holding a mix of ones and zeros. White runs must clear bits,
        // black runs set them, and whatever lies past lastx must keep its value. With {3, 5, 2}
        // the three bytes become 1F 1A 5A.
        std::vector<uint8_t> buf((c.lastx + 7) / 8 + 1, 0x5A);
        std::vector<uint8_t> want = buf;
        // The slow way: bit by bit.
        uint32_t x = 0;
        for (size_t i = 0; i < c.stored.size(); ++i)
            for (uint32_t k = 0; k < c.stored[i]; ++k, ++x) {
                const auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
                want[x / 8] =
                    static_cast<uint8_t>((i & 1) ? want[x / 8] | mask : want[x / 8] & ~mask);
            }
        _TIFFFax3fillruns(buf.data(), runs.data(), runs.data() + c.runs.size(), c.lastx);
        EXPECT_EQ(buf, want);
        // Drops the extra place where no zero was appended, so that the two vectors have equal
        // length.
        runs.resize(c.stored.size());
        EXPECT_EQ(runs, c.stored);
    }
}

}  // namespace
