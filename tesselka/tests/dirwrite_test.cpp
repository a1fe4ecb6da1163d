// Directory writing and rewriting: the IFD bytes, value encodings, linking, SubIFDs, custom
// directories, checkpoints, pad bytes, and rewriting whole directories or single fields.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;
using tiff_test::Opened;

// An IFD as stored in a file.
struct RawEntry {
    // Offsets are absolute positions in the file. A value shorter than the field sits in its first
    // bytes, so in a big-endian file `field` reads shifted up: a SHORT 9 in a classic entry gives
    // 9 << 16 = 589824. Such values have to be read through `field_pos` with their own width.
    uint16_t tag, type;
    uint64_t count;
    uint64_t field;  // the value field as a number in the file's order
    uint64_t field_pos;
};
// Entries stay in file order, and `next` is the offset of the following directory, 0 at the end of
// the chain. The pointer from `find` points into `entries`, so it lives only as long as this
// object; it is null when the tag is absent.
struct RawIfd {
    std::vector<RawEntry> entries;
    uint64_t next = 0;
    const RawEntry* find(uint16_t tag) const {
        for (const auto& e : entries)
            if (e.tag == tag) return &e;
        return nullptr;
    }
};

// Builds the number from its lowest byte up, and `be` only mirrors which byte is taken. For the
// bytes 00 09 with `be` set, i = 0 takes the second byte (9) and i = 1 the first (0 << 8), which
// gives 9. `n` must not exceed 8. `at()` throws on an offset past the end, so a bad link fails the
// test instead of reading stray memory.
uint64_t get(const std::vector<uint8_t>& f, uint64_t at, int n, bool be) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{f.at(at + (be ? n - 1 - i : i))} << (8 * i);
    return v;
}

// Reads the bytes independently of the library, so that a mistake shared by its writer and reader
// cannot hide. Classic files have a 2-byte count, 12-byte entries and 4-byte offsets; BigTIFF has
// an 8-byte count, 20-byte entries and 8-byte offsets.
RawIfd parse(const std::vector<uint8_t>& f, uint64_t off, bool big, bool be) {
    RawIfd ifd;
    const uint64_t n = get(f, off, big ? 8 : 2, be);
    uint64_t p = off + (big ? 8 : 2);
    for (uint64_t i = 0; i < n; ++i, p += big ? 20 : 12) {
        RawEntry e{};
        e.tag = static_cast<uint16_t>(get(f, p, 2, be));
        e.type = static_cast<uint16_t>(get(f, p + 2, 2, be));
        e.count = get(f, p + 4, big ? 8 : 4, be);
        e.field_pos = p + (big ? 12 : 8);
        e.field = get(f, e.field_pos, big ? 8 : 4, be);
        ifd.entries.push_back(e);
    }
    // The loop has left `p` just behind the last entry, which is where the link to the next
    // directory is stored.
    ifd.next = get(f, p, big ? 8 : 4, be);
    return ifd;
}

// The offset of the first directory sits at byte 4 in a classic header and at byte 8 in a BigTIFF
// header, where the offset size and a reserved word come first.
uint64_t header_first(const std::vector<uint8_t>& f, bool big, bool be) {
    return get(f, big ? 8 : 4, big ? 8 : 4, be);
}

// RowsPerStrip equals the length, so the image has a single strip unless the caller changes it.
// The handle works on `f`, which must outlive it, and the caller closes the handle.
TIFF* image(MemFile* f, const char* mode, uint32_t w = 100, uint32_t l = 100) {
    TIFF* tif = tiff_test::open_mem(f, mode);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, l);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l);
    return tif;
}

// Call this after the geometry is set, since strip size and strip count both come from the current
// directory. It has to be repeated for each directory, and it stops at the first strip that fails.
bool write_strips(TIFF* tif) {
    std::vector<uint8_t> strip(static_cast<size_t>(TIFFStripSize(tif)), 7);
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        if (TIFFWriteEncodedStrip(tif, s, strip.data(), static_cast<tmsize_t>(strip.size())) < 0)
            return false;
    }
    return true;
}

TEST(DirWriteTest, OneStripClassicDirectory) {
    MemFile f;
    TIFF* tif = image(&f, "w");
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    const uint64_t off = header_first(f.data, false, false);
    // TIFF wants directories on a word boundary. The strip ends at 8 + 100 * 100 = 10008, which is
    // even already.
    EXPECT_EQ(off % 2, 0u);
    const RawIfd ifd = parse(f.data, off, false, false);
    ASSERT_NE(ifd.find(256), nullptr);
    EXPECT_EQ(ifd.find(256)->type, TIFF_SHORT);
    // Comparing the whole field works for a SHORT here because the file is little-endian: the
    // value fills the low bytes and the rest are zero.
    EXPECT_EQ(ifd.find(256)->field, 100u);
    EXPECT_EQ(ifd.find(258)->type, TIFF_SHORT);
    EXPECT_EQ(ifd.find(258)->count, 1u);
    EXPECT_EQ(ifd.find(273)->type, TIFF_LONG);
    EXPECT_EQ(ifd.find(273)->count, 1u);
    EXPECT_EQ(ifd.find(273)->field, 8u);  // the strip right behind the header, inline
    EXPECT_EQ(ifd.find(279)->field, 10000u);
    EXPECT_EQ(ifd.next, 0u);
    // The format requires entries sorted by tag; the strict comparison also rules out a tag
    // written twice.
    for (size_t i = 1; i < ifd.entries.size(); ++i)
        EXPECT_LT(ifd.entries[i - 1].tag, ifd.entries[i].tag);
}

TEST(DirWriteTest, ValueEncodings) {
    // Width takes the smallest type that holds it: 65535 is the largest SHORT, and 70000 needs a
    // LONG. No strips are written here, so the directory has to be writable without image data.
    struct Case {
        uint32_t width;
        uint16_t type;
    } widths[] = {{70000, TIFF_LONG}, {65535, TIFF_SHORT}};
    for (const auto& c : widths) {
        MemFile f;
        TIFF* tif = image(&f, "w", c.width, 1);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);
        const RawIfd ifd = parse(f.data, header_first(f.data, false, false), false, false);
        EXPECT_EQ(ifd.find(256)->type, c.type) << c.width;
        EXPECT_EQ(ifd.find(256)->field, c.width);
    }
    // Whole numbers are stored over 1. Below 1 the denominator is 4294967295 and the numerator is
    // cut down: 0.5 * 4294967295 = 2147483647.5 becomes 2147483647. Above 1 the numerator is
    // 4294967295 instead: 4294967295 / 300.5 is about 14292736.4 and becomes 14292736. RATIONAL is
    // unsigned, so -3 ends up as 0/1.
    struct Rational {
        double v;
        uint32_t num, den;
    } rationals[] = {{72, 72, 1},
                     {0.5, 2147483647, 4294967295u},
                     {300.5, 4294967295u, 14292736},
                     {0, 0, 1},
                     {-3, 0, 1}};
    for (const auto& r : rationals) {
        SCOPED_TRACE(r.v);
        MemFile f;
        TIFF* tif = image(&f, "wb", 4, 4);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, r.v);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 1.0);
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);
        const RawIfd ifd = parse(f.data, header_first(f.data, false, true), false, true);
        const RawEntry* e = ifd.find(282);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, TIFF_RATIONAL);
        // A RATIONAL takes eight bytes and cannot fit the four-byte classic field, so the field
        // holds the offset of the numerator, with the denominator four bytes behind it.
        EXPECT_EQ(get(f.data, e->field, 4, true), r.num);
        EXPECT_EQ(get(f.data, e->field + 4, 4, true), r.den);
    }
}

TEST(DirWriteTest, ImagesChainAndSubIfdsLinkToTheirParent) {
    for (int big = 0; big < 2; ++big) {
        SCOPED_TRACE(big);
        MemFile f;
        TIFF* tif = image(&f, big ? "w8" : "w", 4, 4);
        // The zeros only reserve room. The count of 2 is what makes the next two directories
        // SubIFDs of this one, and their offsets are filled in as they are written.
        uint64_t two[2] = {0, 0};
        TIFFSetField(tif, TIFFTAG_SUBIFD, 2, two);
        ASSERT_TRUE(write_strips(tif));
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);  // the parent
        for (uint32_t w : {2u, 3u, 5u}) {       // two SubIFDs, then the next main image
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            ASSERT_TRUE(write_strips(tif));
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        }
        TIFFClose(tif);
        Opened o(f.data, "r");
        ASSERT_NE(o.tif, nullptr);
        // SubIFDs hang off their parent's tag and are not part of the main chain, so four written
        // directories count as two.
        EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 2);
        uint16_t n = 0;
        uint64_t* subs = nullptr;
        ASSERT_EQ(TIFFGetField(o.tif, TIFFTAG_SUBIFD, &n, &subs), 1);
        ASSERT_EQ(n, 2);
        // `subs` points into the current directory's data, so both offsets are copied out before
        // TIFFReadDirectory replaces that directory.
        const uint64_t sub1 = subs[1], sub0 = subs[0];
        ASSERT_EQ(TIFFReadDirectory(o.tif), 1);
        EXPECT_EQ(o.tif->tif_dir.td_imagewidth, 5u);
        ASSERT_EQ(TIFFSetSubDirectory(o.tif, sub0), 1);
        EXPECT_EQ(o.tif->tif_dir.td_imagewidth, 2u);
        ASSERT_EQ(TIFFSetSubDirectory(o.tif, sub1), 1);
        EXPECT_EQ(o.tif->tif_dir.td_imagewidth, 3u);
    }
}

// A single 32-bit offset fits the value field itself, so the link must be patched inside the
// parent's entry. With two SubIFDs the offsets lie in an array elsewhere in the file, which is a
// different place to patch.
TEST(DirWriteTest, OneSubIfdIsLinkedThroughItsInlineSlot) {
    MemFile f;
    TIFF* tif = image(&f, "wb", 4, 4);
    uint64_t one = 0;
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, &one);
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 9u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    const RawIfd parent = parse(f.data, header_first(f.data, false, true), false, true);
    const RawEntry* e = parent.find(330);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->type, TIFF_IFD);
    // The second directory went into the SubIFD slot, so it must not be chained behind the parent
    // as well.
    EXPECT_EQ(parent.next, 0u);
    const RawIfd sub = parse(f.data, e->field, false, true);
    EXPECT_EQ(get(f.data, sub.find(256)->field_pos, 2, true), 9u);  // a SHORT, left-justified
}

TEST(DirWriteTest, OddValuesArePaddedWithZeros) {
    MemFile f;
    TIFF* tif = image(&f, "w", 4, 4);
    TIFFSetField(tif, TIFFTAG_ARTIST, "seven!");          // 7 bytes with the NUL
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "four a ninth");  // 13 bytes
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFCheckpointDirectory(tif), 1);
    // Garbage over everything the directory wrote, then the same directory again in place.
    const uint64_t diroff = header_first(f.data, false, false);
    // With 0xAA in every byte from the directory on, a pad byte that the second checkpoint skips
    // shows up as nonzero. The strip lies before `diroff` and keeps its data.
    for (size_t i = diroff; i < f.data.size(); ++i) f.data[i] = 0xAA;
    ASSERT_EQ(TIFFCheckpointDirectory(tif), 1);
    // A checkpoint of a directory that already has a place reuses it, so the header link does not
    // move.
    EXPECT_EQ(header_first(f.data, false, false), diroff);
    const RawIfd ifd = parse(f.data, diroff, false, false);
    for (uint16_t tag : {uint16_t{315}, uint16_t{305}}) {
        const RawEntry* e = ifd.find(tag);
        ASSERT_NE(e, nullptr);
        // Value data starts on even offsets; the pad byte after an odd-sized value is what keeps
        // the following one aligned.
        EXPECT_EQ(e->field % 2, 0u) << tag;
        EXPECT_EQ(f.data.at(e->field + e->count), 0) << tag;      // the pad byte
        EXPECT_EQ(f.data.at(e->field + e->count - 1), 0) << tag;  // the text's own NUL
    }
    TIFFClose(tif);
}

TEST(DirWriteTest, CustomDirectoryIsNotLinked) {
    MemFile f;
    TIFF* tif = image(&f, "w", 4, 4);
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    // These eight bytes are the whole classic header, including the link to the first directory.
    // Writing the EXIF directory must leave them as they are.
    const std::vector<uint8_t> before(f.data.begin(), f.data.begin() + 8);
    // Success is 0 here, unlike the write calls around it, which return 1.
    ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.25);
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, std::vector<uint16_t>{400}.data());
    uint64_t exif = 0;
    ASSERT_EQ(TIFFWriteCustomDirectory(tif, &exif), 1);
    EXPECT_EQ(std::vector<uint8_t>(f.data.begin(), f.data.begin() + 8), before);
    const RawIfd ifd = parse(f.data, exif, false, false);
    // Only the two fields set above may appear; a custom directory gets no image tags such as
    // width or strip offsets.
    ASSERT_EQ(ifd.entries.size(), 2u);
    EXPECT_EQ(ifd.entries[0].tag, EXIFTAG_EXPOSURETIME);
    EXPECT_EQ(ifd.entries[0].type, TIFF_RATIONAL);
    EXPECT_EQ(ifd.entries[1].field, 400u);
    const RawIfd first = parse(f.data, header_first(f.data, false, false), false, false);
    EXPECT_EQ(first.next, 0u);
    // Mode 0 is read-only. The handle still holds the EXIF fields, and closing it in write mode
    // could flush them out as one more directory.
    TIFFSetMode(tif, 0);
    TIFFClose(tif);
}

TEST(DirWriteTest, CheckpointLeavesTheValuesAlone) {
    MemFile f;
    // A big-endian file makes a little-endian host swap values on their way out. The swap must
    // happen on copies, because the handle stays in use after a checkpoint.
    TIFF* tif = image(&f, "wb8", 4, 4);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, 3, 9);
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 4, 1);
    ASSERT_TRUE(write_strips(tif));
    const uint64_t offset = tif->tif_dir.td_stripoffset[0];
    ASSERT_EQ(TIFFCheckpointDirectory(tif), 1);
    uint16_t a = 0, b = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &a, &b), 1);
    // Folding the pair into one number checks both values and their order at once: 3 * 100 + 9 =
    // 309, while swapped values would give 903.
    EXPECT_EQ(a * 100 + b, 309);
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_YCBCRSUBSAMPLING, &a, &b), 1);
    EXPECT_EQ(a * 10 + b, 41);
    uint64_t* offs = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offs), 1);
    EXPECT_EQ(offs[0], offset);
    TIFFClose(tif);
    Opened o(f.data, "r");
    ASSERT_NE(o.tif, nullptr);
    // Closing after the checkpoint must not append the same directory a second time.
    EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 1);
}

TEST(DirWriteTest, TransferTablesAreWrittenOnceWhenEqual) {
    // One table of 256 entries is enough when all three agree; otherwise 3 * 256 = 768 entries are
    // written. The second and third tables differ in separate cases, so a comparison that skips
    // either of them is caught.
    struct Case {
        bool second_differs;
        bool third_differs;
        uint64_t count;
    } cases[] = {{false, false, 256}, {true, false, 768}, {false, true, 768}};
    for (const auto& c : cases) {
        MemFile f;
        TIFF* tif = image(&f, "w", 4, 4);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, 1);
        std::vector<uint16_t> t0(256), t1(256), t2(256);
        for (int i = 0; i < 256; ++i) t0[i] = t1[i] = t2[i] = static_cast<uint16_t>(i * 257);
        if (c.second_differs) t1[5] = 1;
        if (c.third_differs) t2[5] = 1;
        ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, t0.data(), t1.data(), t2.data()), 1);
        ASSERT_TRUE(write_strips(tif));
        ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        TIFFClose(tif);
        const RawIfd ifd = parse(f.data, header_first(f.data, false, false), false, false);
        ASSERT_NE(ifd.find(301), nullptr);
        EXPECT_EQ(ifd.find(301)->count, c.count);
        Opened o(f.data, "r");
        ASSERT_NE(o.tif, nullptr);
        uint16_t *r, *g, *b;
        ASSERT_EQ(TIFFGetField(o.tif, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
        // When only one table was stored, the reader still has to hand out usable green and blue
        // tables, so entry 5 reads as 5 * 257 = 1285 in those as well.
        EXPECT_EQ(g[5], c.second_differs ? 1 : 5 * 257);
        EXPECT_EQ(b[5], c.third_differs ? 1 : 5 * 257);
    }
}

TEST(DirWriteTest, TablesSetBeforeTheDepthAreFilled) {
    MemFile f;
    // Opened without `image`, which would set the depth to 8 first. The colour map has to be
    // stored while the depth is still the default of 1 bit.
    TIFF* tif = tiff_test::open_mem(&f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    uint16_t r[2] = {10, 11}, g[2] = {20, 21}, b[2] = {30, 31};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b), 1);  // 1 bit: two entries
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    ASSERT_TRUE(write_strips(tif));
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);  // no read past the two stored entries
    TIFFClose(tif);
    Opened o(f.data, "r");
    ASSERT_NE(o.tif, nullptr);
    uint16_t *rr, *gg, *bb;
    ASSERT_EQ(TIFFGetField(o.tif, TIFFTAG_COLORMAP, &rr, &gg, &bb), 1);
    EXPECT_EQ(rr[1], 11);
    EXPECT_EQ(gg[0], 20);
    // At 8 bits the map in the file has 256 entries per channel. The two that were set keep their
    // values and the others are written as zero.
    EXPECT_EQ(bb[255], 0);
}

TEST(DirWriteTest, RewritingDirectoriesKeepsTheChain) {
    // Directory 0 is reached from the header and directory 2 from the link in directory 1, so the
    // two cases cover both places that must be repointed.
    for (int which : {0, 2}) {
        SCOPED_TRACE(which);
        MemFile f;
        TIFF* tif = image(&f, "w", 4, 4);
        for (uint32_t w = 1; w <= 5; ++w) {
            // Directory d gets width d + 1, which lets the check below recognise each one and
            // notice a lost or reordered link.
            TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
            ASSERT_TRUE(write_strips(tif));
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
        }
        TIFFClose(tif);
        Opened o(f.data, "r+");
        ASSERT_NE(o.tif, nullptr);
        ASSERT_EQ(TIFFSetDirectory(o.tif, static_cast<uint16_t>(which)), 1);
        const uint64_t old = TIFFCurrentDirOffset(o.tif);
        TIFFSetField(o.tif, TIFFTAG_ARTIST, "rewritten");
        ASSERT_EQ(TIFFRewriteDirectory(o.tif), 1);
        Opened r(o.file.data, "r");
        ASSERT_NE(r.tif, nullptr);
        EXPECT_EQ(TIFFNumberOfDirectories(r.tif), 5);
        for (uint16_t d = 0; d < 5; ++d) {
            ASSERT_EQ(TIFFSetDirectory(r.tif, d), 1);
            EXPECT_EQ(r.tif->tif_dir.td_imagewidth, d + 1u);
            char* s = nullptr;
            EXPECT_EQ(TIFFGetField(r.tif, TIFFTAG_ARTIST, &s), d == which);
            if (d == which) {
                // The rewritten directory is a new copy further back in the file, not an overwrite
                // of the old one.
                EXPECT_GT(TIFFCurrentDirOffset(r.tif), old);
            }
        }
    }
}

TEST(DirWriteTest, RewritingOneField) {
    for (int big = 0; big < 2; ++big) {
        for (int be = 0; be < 2; ++be) {
            SCOPED_TRACE(::testing::Message() << big << be);
            MemFile f;
            std::string mode = std::string("w") + (big ? "8" : "") + (be ? "b" : "");
            TIFF* tif = image(&f, mode.c_str(), 4, 4);
            // Four rows at two per strip give two strips, so StripOffsets has two values to
            // replace.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, 1, 2);
            ASSERT_TRUE(write_strips(tif));
            ASSERT_EQ(TIFFWriteDirectory(tif), 1);
            TIFFClose(tif);
            Opened o(f.data, "r+");
            ASSERT_NE(o.tif, nullptr);
            MessageLog log;
            TIFF* t = o.tif;
            // Same count and type: the values change where they are.
            uint64_t offs[2] = {100, 200};
            const size_t size = o.file.data.size();
            // The caller passes LONG8, but a classic file keeps its entry as LONG, so the values
            // are narrowed on the way out; the type check below confirms it.
            ASSERT_EQ(_TIFFRewriteField(t, TIFFTAG_STRIPOFFSETS, TIFF_LONG8, 2, offs), 1);
            EXPECT_EQ(o.file.data.size(), size);
            // A larger count moves the values to the end of the file.
            uint16_t pages[3] = {7, 8, 9};
            ASSERT_EQ(_TIFFRewriteField(t, TIFFTAG_PAGENUMBER, TIFF_SHORT, 3, pages), 1);
            // A value of 2^32 does not fit a classic file.
            if (!big) {
                uint64_t huge = uint64_t{1} << 32;
                EXPECT_EQ(_TIFFRewriteField(t, TIFFTAG_IMAGEWIDTH, TIFF_LONG8, 1, &huge), 0);
                EXPECT_TRUE(log.has_error("Value exceeds 32bit range of output type."));
            }
            // Only entries already in the directory can be rewritten. Artist (315) was never set,
            // so the call fails and adds nothing.
            EXPECT_EQ(_TIFFRewriteField(t, TIFFTAG_ARTIST, TIFF_ASCII, 2, const_cast<char*>("a")),
                      0);
            EXPECT_TRUE(log.has_error("mem.tif: Could not find tag 315."));
            const RawIfd ifd = parse(o.file.data, header_first(o.file.data, big, be), big, be);
            const RawEntry* so = ifd.find(273);
            EXPECT_EQ(so->type, big ? TIFF_LONG8 : TIFF_LONG);
            // Two offsets take 8 bytes in a classic file and 16 in BigTIFF, more than the value
            // field in both, so `field` is the position of the array.
            EXPECT_EQ(get(o.file.data, so->field, big ? 8 : 4, be), 100u);
            const RawEntry* pn = ifd.find(297);
            EXPECT_EQ(pn->count, 3u);
            // Six bytes: inline in BigTIFF, at the end of the file in classic files.
            const uint64_t pv = big ? pn->field_pos : pn->field;
            EXPECT_EQ(get(o.file.data, pv + 4, 2, be), 9u);
            if (!big) {
                // Ending exactly at the end of the file also shows that the two refused calls
                // above appended nothing.
                EXPECT_EQ(pn->field + 6, o.file.data.size());
            }
            Opened r(o.file.data, "r");
            ASSERT_NE(r.tif, nullptr);
            EXPECT_EQ(r.tif->tif_dir.td_stripoffset[1], 200u);
        }
    }
}

}  // namespace
