// Custom and EXIF directories: IFDs written by the library and by the test's builder read back by
// their field tables, with the type, count and SubjectDistance rules, and checked by tifffile.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/ifd_builder.h"
#include "tests/support/memio.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::Entry;
using tiff_test::MessageLog;
using tiff_test::Opened;
using tiff_test::TiffBuilder;

// An image directory whose EXIF IFD holds entries; the IFDs are not chained.
std::vector<uint8_t> with_exif(bool big, bool be,
                               const std::function<std::vector<Entry>(TiffBuilder&)>& exif,
                               uint64_t* exif_offset) {
    // Returns the file bytes and stores where the EXIF directory landed. The callback receives the
    // same builder, so its entries are made for the file's byte order and format.
    TiffBuilder b(big, be);
    const uint64_t data = b.add_blob(std::vector<uint8_t>(16, 0));
    auto image = TiffBuilder::image_entries(b, 4, 4, 8, 1, 4, {data}, {16});
    const size_t first = b.add_ifd(image);
    const size_t second = b.add_ifd(exif(b));
    // Zero links end the chain at each directory. The EXIF directory can then be reached only
    // through its offset and is not counted as a second image.
    b.link_raw(first, 0);
    b.link_raw(second, 0);
    std::vector<uint8_t> bytes = b.build();
    *exif_offset = b.ifd_offset(second);
    return bytes;
}

// Rationals of custom directories come back as floats.
float get_float(TIFF* tif, uint32_t tag) {
    // TIFFGetField writes through an untyped variable argument, so the variable must really be a
    // float. If the tag is missing, the -99 is returned and the caller's comparison fails too.
    float v = -99;
    EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << tag;
    return v;
}

TEST(CustomDirectoryTest, TypeCountAndSubjectDistanceRules) {
    for (bool big : {false, true}) {
        for (bool be : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "big " << big << " be " << be);
            struct Distance {
                uint32_t num, den;
                float want;
            };
            // A numerator of 0xFFFFFFFF means infinity and is reported as -1, 0/0 means unknown
            // and must give 0 without a division, and 5/2 is an ordinary distance of 2.5.
            for (const Distance d :
                 {Distance{0xFFFFFFFFu, 1, -1.0f}, Distance{0, 0, 0.0f}, Distance{5, 2, 2.5f}}) {
                uint64_t off = 0;
                const auto file = with_exif(
                    big, be,
                    [&](TiffBuilder& b) {
                        // Entries are listed in ascending tag order, as a directory requires. Each
                        // one after the first must still be read even though an earlier one was
                        // rejected or trimmed.
                        return std::vector<Entry>{
                            b.shorts(EXIFTAG_EXPOSURETIME, {4}),  // RATIONAL expected
                            b.rationals(EXIFTAG_FNUMBER, {{28, 10}}),
                            b.bytes(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED,
                                    {'0', '2', '3', '0', 'x', 'y'}),
                            b.rationals(EXIFTAG_SUBJECTDISTANCE, {{d.num, d.den}}),
                            b.longs(40000, {7, 8, 9}),  // unknown: kept anonymous
                        };
                    },
                    &off);
                MessageLog log;
                Opened o(file, "r");
                ASSERT_NE(o.tif, nullptr) << log.dump();
                ASSERT_EQ(TIFFReadEXIFDirectory(o.tif, off), 1) << log.dump();
                // The handle now stands on the EXIF directory, so its current offset has moved
                // away from the image.
                EXPECT_EQ(TIFFCurrentDirOffset(o.tif), off);
                float v;
                EXPECT_EQ(TIFFGetField(o.tif, EXIFTAG_EXPOSURETIME, &v), 0);
                EXPECT_TRUE(log.has_warning("Wrong data type 3 for \"ExposureTime\"; tag ignored"));
                EXPECT_FLOAT_EQ(get_float(o.tif, EXIFTAG_FNUMBER), 2.8f);
                EXPECT_FLOAT_EQ(get_float(o.tif, EXIFTAG_SUBJECTDISTANCE), d.want);
                uint8_t* version = nullptr;
                ASSERT_EQ(TIFFGetField(o.tif, EXIFTAG_EXIFVERSION, &version), 1);
                // The value is four raw bytes without a terminating NUL, so the string needs an
                // explicit length. Of the six stored bytes, 'x' and 'y' were cut off.
                EXPECT_EQ(std::string(reinterpret_cast<char*>(version), 4), "0230");
                EXPECT_TRUE(log.has_warning(
                    "incorrect count for field \"ExifVersion\" (6, expecting 4); tag trimmed"));
                uint32_t count = 0;
                uint32_t* longs = nullptr;
                // An unknown tag has no fixed count, so the getter returns the count first and
                // then a pointer to the values.
                ASSERT_EQ(TIFFGetField(o.tif, 40000, &count, &longs), 1);
                ASSERT_EQ(count, 3u);
                EXPECT_EQ(longs[2], 9u);
                EXPECT_STREQ(TIFFFieldName(TIFFFindField(o.tif, 40000, TIFF_NOTYPE)), "Tag 40000");
                EXPECT_TRUE(log.has_warning("Unknown field with tag 40000 (0x9c40) encountered"));
                // Everything wrong with these entries is reported as a warning; the directory as a
                // whole still reads successfully.
                EXPECT_EQ(log.errors(), 0u) << log.dump();
                // No strips in a tag collection: the geometry does not divide by its zero
                // RowsPerStrip.
                EXPECT_EQ(TIFFNumberOfStrips(o.tif), 0u);
                EXPECT_EQ(TIFFComputeStrip(o.tif, 3, 0), 0u);
                // Back to the image directory.
                ASSERT_EQ(TIFFSetDirectory(o.tif, 0), 1);
                uint32_t width = 0;
                EXPECT_EQ(TIFFGetField(o.tif, TIFFTAG_IMAGEWIDTH, &width), 1);
                EXPECT_EQ(width, 4u);
            }
        }
    }
}

// Six bytes for ExifVersion can be trimmed to four, but three cannot be extended, so the tag is
// dropped. A SHORT distance is rejected by its type before its value matters.
TEST(CustomDirectoryTest, ShortCountsAndBadDistancesAreDropped) {
    uint64_t off = 0;
    const auto file = with_exif(
        false, false,
        [](TiffBuilder& b) {
            return std::vector<Entry>{
                b.bytes(EXIFTAG_EXIFVERSION, TIFF_UNDEFINED, {'0', '2', '3'}),
                b.shorts(EXIFTAG_SUBJECTDISTANCE, {5}),
            };
        },
        &off);
    MessageLog log;
    Opened o(file, "r");
    ASSERT_EQ(TIFFReadEXIFDirectory(o.tif, off), 1);
    uint8_t* version = nullptr;
    EXPECT_EQ(TIFFGetField(o.tif, EXIFTAG_EXIFVERSION, &version), 0);
    EXPECT_TRUE(
        log.has_warning("incorrect count for field \"ExifVersion\" (3, expecting 4); tag ignored"));
    float d;
    EXPECT_EQ(TIFFGetField(o.tif, EXIFTAG_SUBJECTDISTANCE, &d), 0);
    EXPECT_TRUE(log.has_warning("Wrong data type 3 for \"SubjectDistance\"; tag ignored"));
    // Neither rejected entry may leave a partly stored value behind in the tag list.
    EXPECT_EQ(TIFFGetTagListCount(o.tif), 0);
}

// A directory that cannot be fetched leaves the handle as it was: its values, its directory
// offset and its field list.
TEST(CustomDirectoryTest, UnreadableDirectoryLeavesTheHandleAlone) {
    uint64_t off = 0;
    const auto file = with_exif(
        false, false,
        [](TiffBuilder& b) {
            return std::vector<Entry>{b.rationals(EXIFTAG_FNUMBER, {{1, 1}})};
        },
        &off);
    MessageLog log;
    Opened o(file, "r");
    const uint64_t before = TIFFCurrentDirOffset(o.tif);
    // 1 << 20 = 1048576 lies far beyond the end of this small file, so not even the entry count
    // can be read.
    EXPECT_EQ(TIFFReadEXIFDirectory(o.tif, 1u << 20), 0);
    EXPECT_TRUE(log.has_error("Failed to read custom directory at offset 1048576")) << log.dump();
    EXPECT_EQ(TIFFCurrentDirOffset(o.tif), before);
    // Reading an EXIF directory switches the handle to the EXIF field table. After a failure the
    // image table must still be active, which is why ImageWidth is known and FNumber is not.
    EXPECT_NE(TIFFFindField(o.tif, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE), nullptr);
    EXPECT_EQ(TIFFFindField(o.tif, EXIFTAG_FNUMBER, TIFF_NOTYPE), nullptr);
    uint32_t width = 0;
    EXPECT_EQ(TIFFGetField(o.tif, TIFFTAG_IMAGEWIDTH, &width), 1);
    EXPECT_EQ(width, 4u);
    std::vector<uint8_t> strip(16);
    // The strip offsets and sizes must have survived too. A size of -1 asks for the whole strip, 4
    // * 4 = 16 bytes.
    EXPECT_EQ(TIFFReadEncodedStrip(o.tif, 0, strip.data(), -1), 16);
}

// An EXIF IFD written by the library reads back as written and as tifffile reports it.
TEST(CustomDirectoryTest, WrittenExifReadsBackAndMatchesTheOracle) {
    suite::test::TempDir dir;
    const std::string path = dir.file("exif.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The EXIF directory is written before the image, because its offset has to be known when the
    // image's EXIFIFD tag is set.
    ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.25);
    // Below 1: the writer's rationals of larger values have the numerator 0xFFFFFFFF, which
    // SubjectDistance reads as infinity.
    TIFFSetField(tif, EXIFTAG_SUBJECTDISTANCE, 0.5);
    const uint16_t iso = 400;
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, &iso);
    const uint8_t version[4] = {'0', '2', '3', '1'};
    TIFFSetField(tif, EXIFTAG_EXIFVERSION, version);
    uint64_t exif = 0;
    ASSERT_EQ(TIFFWriteCustomDirectory(tif, &exif), 1);
    // Replaces the EXIF fields and their field table with an empty image directory; without this
    // the image tags below would be set on the EXIF directory.
    TIFFCreateDirectory(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
    uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, px, 4), 4);
    // There is no explicit TIFFWriteDirectory, so closing the file is what writes the image
    // directory with its link to the EXIF data.
    TIFFClose(tif);

    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint64_t off = 0;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_EXIFIFD, &off), 1);
    ASSERT_EQ(TIFFReadEXIFDirectory(tif, off), 1);
    EXPECT_FLOAT_EQ(get_float(tif, EXIFTAG_EXPOSURETIME), 0.25);
    EXPECT_FLOAT_EQ(get_float(tif, EXIFTAG_SUBJECTDISTANCE), 0.5f);
    uint16_t n = 0;
    uint16_t* isos = nullptr;
    ASSERT_EQ(TIFFGetField(tif, EXIFTAG_ISOSPEEDRATINGS, &n, &isos), 1);
    EXPECT_EQ(isos[0], 400);
    TIFFClose(tif);

    const std::string out = path + ".exif";
    // The script's output goes to a file next to the image, and a nonzero exit status fails the
    // test before anything is parsed. The quotes keep paths with spaces in one piece.
    ASSERT_EQ(suite::test::run_command(std::string(SUITE_PYTHON) + " '" + TESSELKA_TEST_SUPPORT +
                                       "/tifffile_oracle.py' exif '" + path + "' > '" + out + "'"),
              0);
    std::ifstream in(out);
    std::map<std::string, std::vector<std::string>> report;
    // Each line is a tag name followed by its values, separated by whitespace. A rational appears
    // as two words, numerator and denominator.
    for (std::string line; std::getline(in, line);) {
        std::istringstream ls(line);
        std::string name, word;
        ls >> name;
        while (ls >> word) report[name].push_back(word);
    }
    // Gives -1 when the tag is missing or does not have exactly two numbers, which no expected
    // ratio can match.
    auto ratio = [&](const std::string& name) {
        const auto& v = report[name];
        return v.size() == 2 ? std::stod(v[0]) / std::stod(v[1]) : -1.0;
    };
    // The stored fraction is not exact: 0.25 * 4294967295 cut to 1073741823 is about 1.7e-10 too
    // small, which the tolerance of 1e-9 allows.
    EXPECT_NEAR(ratio("ExposureTime"), 0.25, 1e-9);
    EXPECT_NEAR(ratio("SubjectDistance"), 0.5, 1e-9);
    EXPECT_EQ(report["ISOSpeedRatings"], std::vector<std::string>{"400"});
    EXPECT_EQ(report["ExifVersion"], std::vector<std::string>{"0231"});
}

}  // namespace
