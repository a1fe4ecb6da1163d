// Directory reading: every layout, the tag rules and repairs, the refusals and their messages,
// strip arrays, byte-count estimation, strip chopping and directory chains.
#include <gtest/gtest.h>

#include "core/tif_direntry.h"
#include "core/tiffiop.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::Entry;
using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::TiffBuilder;

TEST(DirReadTest, ImagesReadInEveryLayout) {
    for (int big = 0; big < 2; ++big) {
        for (int be = 0; be < 2; ++be) {
            // "r" maps the file, while "rm" and "r+" go through the read procedures, so both ways
            // of fetching a directory are covered in each byte order and format.
            for (const char* mode : {"r", "rm", "r+"}) {
                SCOPED_TRACE(::testing::Message() << "big " << big << " be " << be << " " << mode);
                TiffBuilder b(big, be);
                // Width 7, height 5, 3 rows per strip: the strips hold 3 and 2 rows, which gives
                // the 21 and 14 bytes checked below.
                auto entries = tiff_test::gray_image(b, 7, 5, 3);
                const Entry xres = b.rationals(282, {{72, 1}});
                const Entry page = b.shorts(297, {1, 4});
                const Entry soft = b.ascii(305, "builder");
                const Entry anon = b.shorts(65000, {11, 12, 13});
                for (const Entry* e : {&xres, &page, &soft, &anon})
                    tiff_test::set_entry(entries, e->tag, e);
                b.add_ifd(entries);
                // Exists before the file is opened, since opening already reads the first
                // directory and reports its warnings.
                MessageLog log;
                Opened o(b.build(), mode);
                TIFF* tif = o.tif;
                ASSERT_NE(tif, nullptr) << log.dump();
                EXPECT_EQ(TIFFCurrentDirectory(tif), 0);
                EXPECT_EQ(TIFFCurrentDirOffset(tif), b.ifd_offset(0));
                EXPECT_EQ(TIFFLastDirectory(tif), 1);
                // Equals be on a little-endian host, where only big-endian files need swapping.
                EXPECT_EQ(TIFFIsByteSwapped(tif), be);
                EXPECT_EQ(isMapped(tif), mode[1] == '\0');
                uint32_t w = 0, l = 0, rps = 0;
                uint16_t bps = 0, a = 0, c = 0;
                float xr = 0;
                char* text = nullptr;
                // The && keeps a value from being compared when the field could not be fetched.
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && w == 7);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l) && l == 5);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rps) && rps == 3);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps) && bps == 8);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && xr == 72.0f);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &a, &c) && a == 1 && c == 4);
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text));
                EXPECT_STREQ(text, "builder");
                uint64_t* offs = nullptr;
                uint64_t* counts = nullptr;
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offs));
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
                EXPECT_EQ(tif->tif_dir.td_nstrips, 2u);
                // The strip data comes right after the header, which is 16 bytes long in BigTIFF
                // and 8 in classic files.
                EXPECT_EQ(offs[0], uint64_t(big ? 16 : 8));
                EXPECT_EQ(counts[0], 21u);
                EXPECT_EQ(counts[1], 14u);
                // The unknown tag is kept under an anonymous field.
                EXPECT_TRUE(log.has_warning("Unknown field with tag 65000 (0xfde8) encountered"));
                // TIFFGetField takes variable arguments, so the compiler does not check these
                // types: an anonymous field wants a 32-bit count and a pointer to its values.
                uint32_t n = 0;
                uint16_t* v = nullptr;
                ASSERT_TRUE(TIFFGetField(tif, 65000, &n, &v));
                EXPECT_EQ(n, 3u);
                EXPECT_EQ(v[2], 13);
                EXPECT_EQ(log.errors(), 0u) << log.dump();
                EXPECT_EQ(tif->tif_scanlinesize, 7);
                // Reading must not mark anything as changed, not even in "r+" mode, where a set
                // flag would have the directory written back.
                EXPECT_FALSE(tif->tif_flags & (TIFF_DIRTYDIRECT | TIFF_DIRTYSTRIP));
                // After the last directory: 0 without a message, the values stay.
                log.clear();
                EXPECT_EQ(TIFFReadDirectory(tif), 0);
                EXPECT_EQ(log.all().size(), 0u);
                // The offset drops to 0 at the end of the chain, yet the fields of the last
                // directory can still be fetched.
                EXPECT_EQ(TIFFCurrentDirOffset(tif), 0u);
                EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) && w == 7);
            }
        }
    }
}

// One directory changed by a case and read back.
struct FaultCase {
    const char* name;
    // Edits the entries of a plain 7 by 5 gray image before the directory is added. The builder is
    // passed along to make replacement entries.
    std::function<void(TiffBuilder&, std::vector<Entry>&)> change;
    // Selects how message is judged: false expects a null handle and an error, true expects a
    // handle and, if message is not empty, a warning.
    bool opens;
    std::string message;  // an error (or, when it opens, a warning) that must be reported
    // Runs only for files that open; a case without one checks the opening and the message alone.
    std::function<void(TIFF*)> check = nullptr;
};

// A null entry tells set_entry to remove the tag.
void drop(std::vector<Entry>& e, uint16_t tag) {
    tiff_test::set_entry(e, tag, nullptr);
}
// Works by tag, so it cannot produce a repeated or misplaced entry; the cases that need one change
// the vector directly.
void put(std::vector<Entry>& e, const Entry& x) {
    tiff_test::set_entry(e, x.tag, &x);
}

TEST(DirReadTest, TagRulesRepairsAndRefusals) {
    const FaultCase cases[] = {
        {"width as SHORT", [](auto& b, auto& e) { put(e, b.shorts(256, {7})); }, true, "",
         [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_imagewidth, 7u); }},
        {"width as LONG8 beyond 32 bits",
         [](auto& b, auto& e) { put(e, b.long8s(256, {uint64_t{1} << 32})); }, false,
         "Incorrect value for \"ImageWidth\""},
        {"BitsPerSample -1", [](auto& b, auto& e) { put(e, b.sshorts(258, {-1})); }, false,
         "Incorrect value for \"BitsPerSample\""},
        {"BitsPerSample differing per sample",
         [](auto& b, auto& e) {
             // With three samples the BitsPerSample values are compared with each other, and 16
             // disagrees with the first 8.
             put(e, b.shorts(277, {3}));
             put(e, b.shorts(258, {8, 16, 8}));
         },
         false, "Cannot handle different values per sample for \"BitsPerSample\""},
        {"Compression per sample",
         [](auto& b, auto& e) {
             // Three equal values are accepted and reduced to one; the next case changes the
             // middle one and is refused.
             put(e, b.shorts(277, {3}));
             put(e, b.shorts(259, {12345, 12345, 12345}));
         },
         true, "", [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_compression, 12345); }},
        {"Compression differing per sample",
         [](auto& b, auto& e) {
             put(e, b.shorts(277, {3}));
             put(e, b.shorts(259, {12345, 1, 12345}));
         },
         false, "Cannot handle different values per sample for \"Compression\""},
        {"no image dimensions",
         [](auto&, auto& e) {
             // With both dimensions gone the message names ImageLength. If only the length is
             // missing, as in the next case, the failure shows up as zero strips instead.
             drop(e, 256);
             drop(e, 257);
         },
         false, "TIFF directory is missing required \"ImageLength\" field"},
        {"no ImageLength", [](auto&, auto& e) { drop(e, 257); }, false,
         "Cannot handle zero number of strips"},
        {"no StripOffsets", [](auto&, auto& e) { drop(e, 273); }, false,
         "TIFF directory is missing required \"StripOffsets\" field"},
        {"two strips without StripByteCounts", [](auto&, auto& e) { drop(e, 279); }, false,
         "TIFF directory is missing required \"StripByteCounts\" field"},
        {"StripOffsets short of the strips", [](auto& b, auto& e) { put(e, b.longs(273, {8})); },
         false, "Incorrect count for \"StripOffsets\""},
        {"StripByteCounts beyond the strips",
         [](auto& b, auto& e) {
             // Only the first two counts belong to strips; 99 and 98 are dropped and the file
             // still opens.
             put(e, b.longs(279, {21, 14, 99, 98}));
         },
         true, "",
         [](TIFF* t) {
             EXPECT_EQ(t->tif_dir.td_nstrips, 2u);
             EXPECT_EQ(t->tif_dir.td_stripbytecount[1], 14u);
         }},
        {"StripByteCounts past the end of the file",
         [](auto& b, auto& e) {
             Entry x = b.longs(279, {21, 14});
             // 2^20 lies far beyond this small file. Three LONGs take 12 bytes, which do not fit
             // in the entry, so the offset is really followed.
             x.offset = 1u << 20;
             x.count = 3;
             put(e, x);
         },
         false, "IO error during reading of \"StripByteCounts\""},
        {"RowsPerStrip 0", [](auto& b, auto& e) { put(e, b.longs(278, {0})); }, false,
         "Bad value 0 for \"RowsPerStrip\" tag"},
        {"repeated tag", [](auto& b, auto& e) { e.insert(e.begin() + 1, b.longs(256, {99})); },
         true, "", [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_imagewidth, 7u); }},
        {"unsorted tags", [](auto&, auto& e) { std::swap(e[0], e[1]); }, true,
         "Invalid TIFF directory; tags are not sorted in ascending order"},
        {"tag 0", [](auto& b, auto& e) { e.insert(e.begin(), b.shorts(0, {1})); }, true, ""},
        {"unknown tag of no known type",
         [](auto& b, auto& e) {
             Entry x = b.shorts(65000, {1, 2});
             // Made as SHORTs first and then given a type number that the reader does not know, so
             // that it cannot tell the size of the values.
             x.type = 10249;
             put(e, x);
         },
         true, "Unknown field with tag 65000 (0xfde8) encountered",
         [](TIFF* t) {
             // The tag still gets an anonymous field, of type TIFF_NOTYPE, but no value is stored,
             // hence the 0 from TIFFGetField below.
             const TIFFField* f = TIFFFindField(t, 65000, TIFF_NOTYPE);
             ASSERT_NE(f, nullptr);
             EXPECT_EQ(TIFFFieldDataType(f), TIFF_NOTYPE);
             uint32_t n = 0;
             uint16_t* v = nullptr;
             EXPECT_EQ(TIFFGetField(t, 65000, &n, &v), 0);
         }},
        {"text without NUL",
         [](auto& b, auto& e) {
             // Type 2 is ASCII. The missing terminator brings a warning, and the text must still
             // come back as a proper C string.
             put(e, b.bytes(305, 2, {'a', 'b', 'c'}));
         },
         true, "ASCII value for tag \"Software\" does not end in null byte",
         [](TIFF* t) {
             char* s = nullptr;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &s));
             EXPECT_STREQ(s, "abc");
         }},
        {"text with inner NULs",
         [](auto& b, auto& e) {
             // The value is cut at the first NUL, so "cd" is lost; the case pins the warning as
             // well as the shortened text.
             put(e, b.bytes(305, 2, {'a', 'b', 0, 'c', 'd', 0}));
         },
         true,
         "ASCII value for tag \"Software\" contains null byte in value; value incorrectly "
         "truncated during reading due to implementation limitations",
         [](TIFF* t) {
             char* s = nullptr;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SOFTWARE, &s));
             EXPECT_STREQ(s, "ab");
         }},
        {"PageNumber with three values",
         [](auto& b, auto& e) {
             // PageNumber takes exactly two values. A third does not fail the file but makes the
             // whole tag disappear.
             put(e, b.shorts(297, {1, 2, 3}));
         },
         true, "incorrect count for field \"PageNumber\", expected 2, got 3",
         [](TIFF* t) {
             uint16_t a, c;
             EXPECT_EQ(TIFFGetField(t, TIFFTAG_PAGENUMBER, &a, &c), 0);
         }},
        {"C0 short count mismatch",
         [](auto& b, auto& e) {
             // A wrong count drops this tag too. The empty message means that no warning is
             // demanded, so the empty tag list is what proves it.
             put(e, b.shorts(50713, {1, 2, 3}));
         },
         true, "", [](TIFF* t) { EXPECT_EQ(TIFFGetTagListCount(t), 0); }},
        {"C0 byte count mismatch",
         [](auto& b, auto& e) {
             put(e, b.bytes(50706, 1, {1, 4, 0}));
         },
         true, "incorrect count for field \"DNGVersion\", expected 4, got 3"},
        {"rationals",
         [](auto& b, auto& e) {
             // 0/0 and 3/0 both read as 0 here, one through a single-value field and one through
             // an array.
             put(e, b.rationals(282, {{0, 0}}));
             put(e, b.rationals(50714, {{3, 0}, {1, 4}}));  // BlackLevel, an array
             put(e, b.srationals(50730, {{-1, 2}}));        // BaselineExposure, one value
         },
         true, "",
         [](TIFF* t) {
             float x = -1;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_XRESOLUTION, &x));
             EXPECT_EQ(x, 0.0f);
             // BlackLevel hands out a 16-bit count, unlike the 32-bit one of the anonymous tag
             // 65000, so the variable must have this width.
             uint16_t n = 0;
             float* v = nullptr;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_BLACKLEVEL, &n, &v));
             EXPECT_EQ(v[0], 0.0f);
             EXPECT_EQ(v[1], 0.25f);
             float f = 0;  // custom rationals are held as floats
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_BASELINEEXPOSURE, &f));
             EXPECT_EQ(f, -0.5f);
         }},
        {"palette without ColorMap, 8 bits", [](auto& b, auto& e) { put(e, b.shorts(262, {3})); },
         true, "", [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_photometric, PHOTOMETRIC_MINISBLACK); }},
        {"palette without ColorMap, 4 bits",
         [](auto& b, auto& e) {
             // At 4 bits a palette image without its ColorMap is refused, whereas the 8-bit one
             // above is turned into a MINISBLACK image.
             put(e, b.shorts(262, {3}));
             put(e, b.shorts(258, {4}));
         },
         false, "TIFF directory is missing required \"Colormap\" field"},
        {"ColorMap of the wrong size",
         [](auto& b, auto& e) {
             // 8 bits need 3 * 256 = 768 values. The map of 30 is ignored with a warning, and the
             // file then opens like a palette image that has no map.
             put(e, b.shorts(262, {3}));
             put(e, b.shorts(320, std::vector<uint16_t>(30, 1)));
         },
         true, "Incorrect count for \"ColorMap\"; tag ignored"},
        {"ColorMap",
         [](auto& b, auto& e) {
             put(e, b.shorts(262, {3}));
             std::vector<uint16_t> map(768);
             // The largest value is 767 * 80 = 61360, so nothing wraps in 16 bits.
             for (int i = 0; i < 768; ++i) map[i] = static_cast<uint16_t>(i * 80);
             put(e, b.shorts(320, map));
         },
         true, "",
         [](TIFF* t) {
             uint16_t *r, *g, *bl;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &bl));
             // The map is stored as all reds, then all greens, then all blues: g[0] is value 256
             // of the tag and bl[255] is value 767.
             EXPECT_EQ(r[1], 80);
             EXPECT_EQ(g[0], 256 * 80);
             EXPECT_EQ(bl[255], 767 * 80 % 65536);
         }},
        {"one TransferFunction for three channels",
         [](auto& b, auto& e) {
             put(e, b.shorts(277, {3}));
             put(e, b.shorts(258, {8, 8, 8}));
             // Rows are now 7 * 3 = 21 bytes wide, so the strips of 3 and 2 rows need 63 and 42
             // bytes.
             put(e, b.longs(279, {63, 42}));
             // One curve of 2^8 values has to serve all three channels.
             std::vector<uint16_t> curve(256);
             for (int i = 0; i < 256; ++i) curve[i] = static_cast<uint16_t>(i * 3);
             put(e, b.shorts(301, curve));
         },
         true, "",
         [](TIFF* t) {
             uint16_t *r, *g, *bl;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_TRANSFERFUNCTION, &r, &g, &bl));
             // Each channel gives 100 * 3 = 300 when it shares the single curve, 900 together.
             EXPECT_EQ(r[100] + g[100] + bl[100], 900);
         }},
        {"SMinSampleValue per sample",
         [](auto& b, auto& e) {
             put(e, b.shorts(277, {2}));
             // Two samples make rows of 14 bytes: 42 bytes for the strip of 3 rows and 28 for that
             // of 2.
             put(e, b.longs(279, {42, 28}));
             put(e, b.doubles(340, {1.5, -2.0}));
         },
         true, "",
         [](TIFF* t) {
             EXPECT_EQ(t->tif_dir.td_sminsamplevalue[1], -2.0);
             // The values are kept per sample, but the mode flag must be off after reading, or
             // later field calls would still work in per-sample mode.
             EXPECT_FALSE(t->tif_flags & TIFF_PERSAMPLE);
         }},
        {"SMaxSampleValue of the wrong count",
         [](auto& b, auto& e) {
             // The image has one sample, so two values do not match it. This refuses the file,
             // where a wrong PageNumber count only cost the tag.
             put(e, b.doubles(341, {1.0, 2.0}));
         },
         false, "Incorrect count for \"SMaxSampleValue\""},
        {"OldSubfileType", [](auto& b, auto& e) { put(e, b.shorts(255, {3})); }, true, "",
         [](TIFF* t) {
             // The old tag 255 is not kept as such: its value 3, a page, is translated into the
             // newer SubfileType.
             uint32_t v = 0;
             ASSERT_TRUE(TIFFGetField(t, TIFFTAG_SUBFILETYPE, &v));
             EXPECT_EQ(v, uint32_t{FILETYPE_PAGE});
         }},
        {"old-style JPEG without its image tags",
         [](auto& b, auto& e) {
             // Compression 6 is old-style JPEG. The missing tags are filled in as YCbCr with 8
             // bits and 3 samples, and each must be absent for its default to apply.
             drop(e, 258);
             drop(e, 262);
             drop(e, 277);
             put(e, b.shorts(259, {6}));
         },
         true, "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3",
         [](TIFF* t) {
             EXPECT_EQ(t->tif_dir.td_photometric, PHOTOMETRIC_YCBCR);
             EXPECT_EQ(t->tif_dir.td_bitspersample, 8);
             EXPECT_EQ(t->tif_dir.td_samplesperpixel, 3);
         }},
        {"MaxSampleValue from the depth", [](auto&, auto&) {}, true, "",
         [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_maxsamplevalue, 255); }},
        {"strips out of order",
         [](auto& b, auto& e) {
             // The first strip lies behind the second, so the flag that promises ascending offsets
             // must be cleared.
             put(e, b.longs(273, {30, 8}));
         },
         true, "", [](TIFF* t) { EXPECT_EQ(t->tif_dir.td_stripbytecountsorted, 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change does not carry over. The change has to come before
        // add_ifd, which takes the entries as they are then.
        TiffBuilder b(false, false);
        auto entries = tiff_test::gray_image(b, 7, 5, 3);
        c.change(b, entries);
        b.add_ifd(entries);
        MessageLog log;
        Opened o(b.build(), "r");
        if (!c.opens) {
            EXPECT_EQ(o.tif, nullptr);
            EXPECT_TRUE(log.has_error(c.message)) << log.dump();
            // The rest of the loop works on an open handle, and here there is none.
            continue;
        }
        // Ends the whole test, not just this case, so later cases are not run after such a
        // failure.
        ASSERT_NE(o.tif, nullptr) << log.dump();
        if (!c.message.empty()) {
            EXPECT_TRUE(log.has_warning(c.message)) << log.dump();
        }
        if (c.check) c.check(o.tif);
    }
}

TEST(DirReadTest, MissingOrBogusByteCountsAreEstimated) {
    struct Case {
        const char* name;
        uint16_t compression;
        // nullopt leaves the tag out, while 0 writes a tag with the value 0; the two lead to
        // different warnings.
        std::optional<uint32_t> count;
        uint32_t offset;
        std::string warning;
        // For uncompressed data the estimate is 7 * 5 = 35 bytes. A count of 20 is below that and
        // 5000 runs past the end of the file, so both are replaced.
        uint64_t expect;
    } cases[] = {
        {"missing", 1, std::nullopt, 8,
         "TIFF directory is missing required \"StripByteCounts\" field, calculating from "
         "imagelength",
         35},
        {"zero", 1, 0, 8,
         "Bogus \"StripByteCounts\" field, ignoring and calculating from imagelength", 35},
        {"too small for the image", 1, 20, 8, "Bogus \"StripByteCounts\"", 35},
        {"past the end of the file", 1, 5000, 8, "Bogus \"StripByteCounts\"", 35},
        // Compressed data: the file size less the directory's own bytes.
        {"compressed", 12345, std::nullopt, 8, "missing required \"StripByteCounts\"", 0},
        // Data said to lie past the end of the file gets no bytes rather than a wrapped count.
        {"compressed past the end", 12345, std::nullopt, 100000,
         "missing required \"StripByteCounts\"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b(false, false);
        // Five rows per strip put the whole image into one strip, the layout in which the missing
        // count can be estimated.
        auto e = tiff_test::gray_image(b, 7, 5, 5);
        put(e, b.shorts(259, {c.compression}));
        put(e, b.longs(273, {c.offset}));
        if (c.count)
            put(e, b.longs(279, {*c.count}));
        else
            drop(e, 279);
        // RowsPerStrip goes too, so the value 5 checked at the end has to come from the reader and
        // not from the file.
        drop(e, 278);
        b.add_ifd(e);
        // Kept in a variable because the expected count for compressed data depends on the size of
        // the finished file.
        const auto bytes = b.build();
        MessageLog log;
        Opened o(bytes, "r");
        ASSERT_NE(o.tif, nullptr) << log.dump();
        EXPECT_TRUE(log.has_warning(c.warning)) << log.dump();
        uint64_t expect = c.expect;
        // Only the compressed case with its data inside the file gets the computed value. The size
        // of e is taken after the drops above: with ten entries, 8 + 2 + 120 + 4 = 134 bytes are
        // subtracted.
        if (c.compression != 1 && c.offset < bytes.size()) {
            // File size minus header, count, entries and link.
            expect = bytes.size() - (8 + 2 + 12 * e.size() + 4);
        }
        EXPECT_EQ(o.tif->tif_dir.td_stripbytecount[0], expect);
        EXPECT_EQ(o.tif->tif_dir.td_rowsperstrip, 5u);
    }
}

TEST(DirReadTest, SingleStripIsChoppedWhenAllowed) {
    TiffBuilder b(false, false);
    const uint64_t at = b.add_blob(std::vector<uint8_t>(1000 * 1000, 7));
    // One strip of 1000 rows with 1000 bytes each, and a byte count that matches the data exactly.
    b.add_ifd(TiffBuilder::image_entries(b, 1000, 1000, 8, 1, 1000, {at}, {1000000}));
    const auto bytes = b.build();
    {
        Opened o(bytes, "r");
        ASSERT_NE(o.tif, nullptr);
        const TIFFDirectory* td = &o.tif->tif_dir;
        // Each new strip holds 8 rows, or 8000 bytes, so 1000 / 8 = 125 strips, and the second one
        // starts 8000 bytes after the first.
        EXPECT_EQ(td->td_nstrips, 125u);
        EXPECT_EQ(td->td_rowsperstrip, 8u);
        EXPECT_EQ(td->td_stripbytecount[124], 8000u);
        EXPECT_EQ(td->td_stripoffset[1], at + 8000);
        // Chopping changes only the arrays in memory; the directory must not count as modified.
        EXPECT_FALSE(o.tif->tif_flags & TIFF_DIRTYDIRECT);
    }
    // The "c" in the mode turns chopping off, so the same bytes keep their single strip.
    Opened o(bytes, "rc");
    ASSERT_NE(o.tif, nullptr);
    EXPECT_EQ(o.tif->tif_dir.td_nstrips, 1u);
}

// A count estimated from the image length: 10^10 bytes would be 1.25 million strips, whose
// arrays outgrow the file many times; the strip stays whole.
TEST(DirReadTest, StripFarPastTheEndIsNotChopped) {
    TiffBuilder b(false, false);
    const uint64_t at = b.add_blob(std::vector<uint8_t>(1000, 7));
    // 10,000,000 rows of 1000 bytes, though the file holds data for a single row.
    auto e = TiffBuilder::image_entries(b, 1000, 10000000, 8, 1, 10000000, {at}, {1000});
    // Without the tag the reader has to estimate the count from the image length, which gives the
    // 10^10 below, a number that needs more than 32 bits.
    drop(e, 279);
    b.add_ifd(e);
    Opened o(b.build(), "r");
    ASSERT_NE(o.tif, nullptr);
    EXPECT_EQ(o.tif->tif_dir.td_nstrips, 1u);
    EXPECT_EQ(o.tif->tif_dir.td_stripbytecount[0], 10000000000u);
}

// An image of 2^32 - 1 rows in one strip: chopped or refused, without a division by zero.
TEST(DirReadTest, HugeImageLengthWithChopping) {
    // Runs once with the RowsPerStrip tag, holding 2^32 - 1 as well, and once without it, so both
    // sources of that number reach the chopping code.
    for (int rps_given = 0; rps_given < 2; ++rps_given) {
        TiffBuilder b(false, false);
        const uint64_t at = b.add_blob(std::vector<uint8_t>(100000, 1));
        // Width 1 at 8 bits makes a row one byte, so that rows and bytes are the same number and
        // sit at the very edge of 32 bits.
        auto e = TiffBuilder::image_entries(b, 1, UINT32_MAX, 8, 1, UINT32_MAX, {at}, {100000});
        if (!rps_given) drop(e, 278);
        b.add_ifd(e);
        MessageLog log;
        Opened o(b.build(), "r");
        if (!o.tif) continue;  // refused is fine
        const TIFFDirectory* td = &o.tif->tif_dir;
        EXPECT_GE(td->td_nstrips, 1u);
        // The number of strips comes from dividing by this value, so it must not be 0 however the
        // strip was cut.
        EXPECT_GT(td->td_rowsperstrip, 0u);
        EXPECT_GT(TIFFStripSize(o.tif), 0);
    }
}

TEST(DirReadTest, DirectoryCountLimits) {
    for (int mapped = 0; mapped < 2; ++mapped) {
        // 4096 entries are the most that are accepted; 4097 is the first count refused.
        for (uint16_t n : {4096, 4097}) {
            SCOPED_TRACE(::testing::Message() << n << " entries, mapped " << mapped);
            TiffBuilder b(false, true);
            auto image = tiff_test::gray_image(b, 7, 5, 5);
            // Entries with tag 0 fill the directory up to n. They stand before the image's entries
            // so that the tags stay in ascending order.
            std::vector<Entry> e(n - image.size(), b.shorts(0, {0}));  // skipped entries
            e.insert(e.end(), image.begin(), image.end());
            b.add_ifd(e);
            MessageLog log;
            // Both ways of fetching a directory, mapped and through the procedures, must apply the
            // same limit.
            Opened o(b.build(), mapped ? "r" : "rm");
            EXPECT_EQ(o.tif != nullptr, n == 4096) << log.dump();
            if (n == 4097) {
                EXPECT_TRUE(
                    log.has_error("Sanity check on directory count failed, this is "
                                  "probably not a valid IFD offset"));
            }
        }
    }
}

TEST(DirReadTest, ZeroEntryDirectoryIsRefused) {
    for (int mapped = 0; mapped < 2; ++mapped) {
        TiffBuilder b(false, false);
        b.add_ifd({});
        MessageLog log;
        Opened o(b.build(), mapped ? "r" : "rm");
        EXPECT_EQ(o.tif, nullptr);
        // Offset 8 directly follows the classic header, since the builder was given nothing to
        // store before the directory. This message comes on both paths.
        EXPECT_TRUE(log.has_error("Failed to read directory at offset 8")) << log.dump();
        if (mapped) {
            EXPECT_TRUE(log.has_error(
                "Sanity check on directory count failed, zero tag directories not supported"));
        } else {
            // Without mapping, the empty directory shows up as a failed allocation of zero
            // entries, so the second message differs from the mapped one.
            EXPECT_TRUE(log.has_error("Failed to allocate memory for to read TIFF directory"));
        }
    }
}

TEST(DirReadTest, TruncatedDirectoriesFailCleanly) {
    TiffBuilder b(true, false);
    b.add_ifd(tiff_test::gray_image(b, 7, 5, 5));
    const auto bytes = b.build();
    // A BigTIFF directory starts with an 8-byte count, followed by entries of 20 bytes. The first
    // cut falls inside the count, the second 2 bytes into the second entry (8 + 20 = 28), and the
    // third takes the last ten bytes of the file.
    for (size_t cut : {b.ifd_offset(0) + 4, b.ifd_offset(0) + 30, bytes.size() - 10}) {
        for (const char* mode : {"r", "rm"}) {
            SCOPED_TRACE(::testing::Message() << cut << " " << mode);
            MessageLog log;
            Opened o(std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut), mode);
            EXPECT_EQ(o.tif, nullptr);
            // The wording depends on the cut and the mode, so the test asks only for a refusal
            // with some error.
            EXPECT_GE(log.errors(), 1u);
        }
    }
}

TEST(DirReadTest, LoopingChainsEnd) {
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 7, 5, 5));
    b.add_ifd(tiff_test::gray_image(b, 3, 2, 2));
    // The second directory names the first as its successor, which closes the loop.
    b.link_to(1, 0);
    MessageLog log;
    Opened o(b.build(), "r");
    ASSERT_NE(o.tif, nullptr);
    // Counting stops where the chain returns to a known directory. It must not move the current
    // one, as the next read still has to reach the second image, of width 3.
    EXPECT_EQ(TIFFNumberOfDirectories(o.tif), 2);
    EXPECT_EQ(TIFFReadDirectory(o.tif), 1);
    EXPECT_EQ(o.tif->tif_dir.td_imagewidth, 3u);
    EXPECT_EQ(TIFFReadDirectory(o.tif), 0);  // back at the first: ends without a message
    EXPECT_EQ(log.all().size(), 0u) << log.dump();
    // A directory pointing at itself.
    TiffBuilder s(false, false);
    s.add_ifd(tiff_test::gray_image(s, 7, 5, 5));
    // The shortest loop: the directory is its own successor, so it is found again on the very
    // first step.
    s.link_to(0, 0);
    Opened self(s.build(), "r");
    ASSERT_NE(self.tif, nullptr);
    EXPECT_EQ(TIFFNumberOfDirectories(self.tif), 1);
    EXPECT_EQ(TIFFReadDirectory(self.tif), 0);
}

TEST(DirReadTest, DirectoryCountersDoNotWrap) {
    TiffBuilder b(false, false);
    b.add_ifd(tiff_test::gray_image(b, 7, 5, 5));
    b.add_ifd(tiff_test::gray_image(b, 3, 2, 2));
    MessageLog log;
    Opened o(b.build(), "r");
    ASSERT_NE(o.tif, nullptr) << log.dump();
    // Sets the counter to the largest 16-bit value by hand, since a real chain of 65535
    // directories would be slow to build. The second directory gives the next read a link to
    // follow.
    o.tif->tif_dirnumber = 0xFFFF;
    // The list of visited offsets must have as many entries as the counter claims. Reallocating
    // keeps entry 0, the offset of the first directory.
    auto* list = static_cast<uint64_t*>(_TIFFrealloc(o.tif->tif_dirlist, 0xFFFF * 8));
    ASSERT_NE(list, nullptr);
    // Made-up offsets beyond this small file. None equals the second directory's offset, so the
    // loop check does not end the read before the limit is reached.
    for (int i = 1; i < 0xFFFF; ++i) list[i] = 1000000 + i;
    // The block may have moved, so the handle must get the new pointer; it owns the list again
    // from here.
    o.tif->tif_dirlist = list;
    o.tif->tif_dirlistsize = 0xFFFF;
    EXPECT_EQ(TIFFReadDirectory(o.tif), 0);
    EXPECT_TRUE(log.has_error("Cannot handle more than 65535 directories")) << log.dump();
    // One more step would wrap the counter to 0, so the refused read has to leave it as it was.
    EXPECT_EQ(o.tif->tif_dirnumber, 0xFFFF);
}

}  // namespace
