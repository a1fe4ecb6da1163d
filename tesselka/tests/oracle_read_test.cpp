// Files written by python3-tifffile: every tag and both strip arrays read back as the oracle
// reports them.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tiffiop.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"
#include "tests/support/oracle.h"

namespace {

using tiff_test::MessageLog;
using tiff_test::OraclePage;
using tiff_test::OracleTag;

// The stored value of a tag as numbers (or text), taken from the directory.
bool our_value(TIFF* tif, int code, std::vector<double>* nums, std::string* text) {
    // Reads the directory structure itself rather than going through TIFFGetField, so the check
    // sees what the directory reader stored. Returns false if the tag is unknown, not stored or of
    // a type not handled here.
    const TIFFDirectory* td = &tif->tif_dir;
    // TIFF_NOTYPE looks the tag up by its number alone, whatever type it was declared with.
    const TIFFField* fip = TIFFFindField(tif, static_cast<uint32_t>(code), TIFF_NOTYPE);
    if (!fip) return false;
    // Custom fields sit in a list of tag and value pairs. The others have their own member in the
    // directory and are handled by the switch at the end.
    if (fip->field_bit == FIELD_CUSTOM) {
        for (int i = 0; i < td->td_customValueCount; ++i) {
            const TIFFTagValue& tv = td->td_customValues[i];
            if (tv.info->field_tag != static_cast<uint32_t>(code)) continue;
            // Text is returned through its own output as a terminated string, and nums stays
            // empty.
            if (tv.info->field_type == TIFF_ASCII) {
                *text = static_cast<const char*>(tv.value);
                return true;
            }
            // The value is one packed array, and the declared field type decides how wide each
            // element is.
            for (int k = 0; k < tv.count; ++k) {
                const auto* p = static_cast<const uint8_t*>(tv.value);
                double v = 0;
                switch (tv.info->field_type) {
                    case TIFF_BYTE:
                    case TIFF_UNDEFINED:
                        v = p[k];
                        break;
                    case TIFF_SHORT:
                        v = reinterpret_cast<const uint16_t*>(p)[k];
                        break;
                    case TIFF_LONG:
                        v = reinterpret_cast<const uint32_t*>(p)[k];
                        break;
                    // Rationals are held in memory as float quotients, not as pairs of integers,
                    // so they are read the same way as floats.
                    case TIFF_RATIONAL:
                    case TIFF_FLOAT:
                        v = reinterpret_cast<const float*>(p)[k];
                        break;
                    case TIFF_DOUBLE:
                        v = reinterpret_cast<const double*>(p)[k];
                        break;
                    default:
                        return false;
                }
                nums->push_back(v);
            }
            return true;
        }
        // The tag is known to the library, but this directory holds no value for it.
        return false;
    }
    // The directory keeps a single value for these tags, while the file lists one per sample.
    // Repeating it makes the counts match: 8 bits with 3 samples becomes 8, 8, 8.
    auto spp = [&](double v) { nums->assign(td->td_samplesperpixel, v); };
    switch (code) {
        case TIFFTAG_IMAGEWIDTH:
            nums->push_back(td->td_imagewidth);
            break;
        case TIFFTAG_IMAGELENGTH:
            nums->push_back(td->td_imagelength);
            break;
        case TIFFTAG_BITSPERSAMPLE:
            spp(td->td_bitspersample);
            break;
        case TIFFTAG_SAMPLEFORMAT:
            spp(td->td_sampleformat);
            break;
        case TIFFTAG_COMPRESSION:
            nums->push_back(td->td_compression);
            break;
        case TIFFTAG_PHOTOMETRIC:
            nums->push_back(td->td_photometric);
            break;
        case TIFFTAG_SAMPLESPERPIXEL:
            nums->push_back(td->td_samplesperpixel);
            break;
        case TIFFTAG_ROWSPERSTRIP:
            nums->push_back(td->td_rowsperstrip);
            break;
        case TIFFTAG_PLANARCONFIG:
            nums->push_back(td->td_planarconfig);
            break;
        case TIFFTAG_RESOLUTIONUNIT:
            nums->push_back(td->td_resolutionunit);
            break;
        case TIFFTAG_XRESOLUTION:
            nums->push_back(td->td_xresolution);
            break;
        case TIFFTAG_YRESOLUTION:
            nums->push_back(td->td_yresolution);
            break;
        case TIFFTAG_TILEWIDTH:
            nums->push_back(td->td_tilewidth);
            break;
        case TIFFTAG_TILELENGTH:
            nums->push_back(td->td_tilelength);
            break;
        case TIFFTAG_EXTRASAMPLES:
            for (int i = 0; i < td->td_extrasamples; ++i) nums->push_back(td->td_sampleinfo[i]);
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
            // td_nstrips counts tiles as well in a tiled image, so strips and tiles share the same
            // arrays. The cast to double is exact up to 2^53.
            for (uint32_t i = 0; i < td->td_nstrips; ++i)
                nums->push_back(static_cast<double>(td->td_stripoffset[i]));
            break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS:
            for (uint32_t i = 0; i < td->td_nstrips; ++i)
                nums->push_back(static_cast<double>(td->td_stripbytecount[i]));
            break;
        default:
            return false;
    }
    return true;
}

// Compares the handle's current directory with one page of the oracle, so the caller must have
// moved to that page first. It goes through the oracle's tags; tags that only the library reports
// are not looked at.
void compare_page(TIFF* tif, const OraclePage& page) {
    EXPECT_EQ(TIFFCurrentDirOffset(tif), page.offset);
    for (const auto& [code, tag] : page.tags) {
        SCOPED_TRACE(::testing::Message() << "tag " << code);
        std::vector<double> nums;
        std::string text;
        // Has to stop on failure, because the comparisons below would otherwise work on empty
        // output.
        ASSERT_TRUE(our_value(tif, code, &nums, &text)) << "not read";
        if (tag.is_text) {
            EXPECT_EQ(text, tag.text);
            continue;
        }
        std::vector<double> want = tag.numbers;
        if (tag.type == TIFF_RATIONAL || tag.type == TIFF_SRATIONAL) {
            std::vector<double> q;
            // The oracle gives rationals as numerator and denominator in turn, so 300, 1, 72, 1
            // becomes 300, 72 and matches the quotients our_value returns.
            for (size_t i = 0; i + 1 < want.size(); i += 2) q.push_back(want[i] / want[i + 1]);
            want = q;
        }
        ASSERT_EQ(nums.size(), want.size());
        // The tolerance is one millionth of the expected value, which leaves room for values kept
        // as float. An expected 0 has a tolerance of 0 and must match exactly.
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR(nums[i], want[i], std::abs(want[i]) * 1e-6) << i;
    }
    const TIFFDirectory* td = &tif->tif_dir;
    // Guards the loop below, which indexes the page's offsets and counts up to td_nstrips.
    ASSERT_EQ(td->td_nstrips, page.offsets.size());
    for (uint32_t i = 0; i < td->td_nstrips; ++i) {
        // Compares the integers themselves, without the double conversion and tolerance of the tag
        // loop, so even a difference of one byte fails.
        EXPECT_EQ(td->td_stripoffset[i], page.offsets[i]) << i;
        EXPECT_EQ(td->td_stripbytecount[i], page.counts[i]) << i;
    }
}

// Has the oracle write one file per case, then reads each of them in three modes: mapped, unmapped
// with m, and without strip chopping with c.
TEST(OracleReadTest, TagsAndStripArraysMatchTheOracle) {
    suite::test::TempDir dir;
    const std::vector<std::string> cases = {
        "strips_gray8",          "strips_rgb16_be",    "tiles_rgb8", "separate_planes",
        "big_tiles_separate_be", "big_strips_float32", "extra_tags"};
    // jobs, paths and the dumped files follow the order of cases, so the index k below selects the
    // same file in each list.
    std::vector<std::pair<std::string, std::string>> jobs;
    std::vector<std::string> paths;
    for (const auto& kase : cases) {
        paths.push_back(dir.file(kase + ".tif"));
        jobs.emplace_back(kase, paths.back());
    }
    ASSERT_TRUE(tiff_test::oracle_write(jobs)) << "oracle";
    const std::vector<tiff_test::OracleFile> files = tiff_test::oracle_dump(paths);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k]);
        const std::string& path = paths[k];
        const tiff_test::OracleFile& want = files[k];
        // Ensures that the page loop below has something to compare.
        ASSERT_FALSE(want.pages.empty());
        for (const char* mode : {"r", "rm", "rc"}) {
            SCOPED_TRACE(mode);
            MessageLog log;
            TIFF* tif = TIFFOpen(path.c_str(), mode);
            ASSERT_NE(tif, nullptr) << log.dump();
            EXPECT_EQ(isBigTIFF(tif), want.bigtiff);
            EXPECT_EQ(TIFFIsBigEndian(tif), want.big_endian);
            // Counting the directories must leave the current one in place, as page 0 is compared
            // right after without being read again.
            EXPECT_EQ(TIFFNumberOfDirectories(tif), want.pages.size());
            for (size_t p = 0; p < want.pages.size(); ++p) {
                // The open has already read the first directory, so only later pages need a read.
                // Reading here for page 0 would put each comparison one page off.
                if (p) {
                    ASSERT_EQ(TIFFReadDirectory(tif), 1);
                }
                // Single strips may be chopped: compare the unchopped reading only.
                if (std::string(mode) == "rc" || want.pages[p].offsets.size() > 1) {
                    compare_page(tif, want.pages[p]);
                }
            }
            // Checked after the last page, so an error logged while reading any of the directories
            // fails the case.
            EXPECT_EQ(log.errors(), 0u) << log.dump();
            TIFFClose(tif);
        }
    }
}

}  // namespace
