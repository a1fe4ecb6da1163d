// The text form of directories.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/tiffiop.h"
#include "tests/support/tiff_files.h"

namespace {

using tiff_test::MemFile;

// The stream's buffer and length are final only once the stream is closed, so fclose comes before
// the string is built. The buffer is malloc'ed by open_memstream and belongs to the caller, hence
// the free.
std::string print(TIFF* tif, long flags = 0) {
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    TIFFPrintDirectory(tif, out, flags);
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

std::string ascii_tag(const char* name, const char* value) {
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    _TIFFprintAsciiTag(out, name, value);
    fclose(out);
    std::string s(text, len);
    free(text);
    return s;
}

// The order of the members matters: f is built before open_mem takes its address, and it outlives
// the TIFFClose in the destructor body, which may still write to it.
struct Handle {
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    ~Handle() { TIFFClose(tif); }
};

TEST(PrintTest, DefaultDirectory) {
    Handle h;
    EXPECT_EQ(print(h.tif),
              "TIFF Directory at offset 0x0 (0)\n"
              "  Compression Scheme: None\n");
}

TEST(PrintTest, StandardTagsInOrder) {
    Handle h;
    TIFF* tif = h.tif;
    // Two flag bits at once, 1 for a reduced image and 2 for a page, so the printer has to join
    // two names with a slash.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 3u);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 10u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 20u);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 36.5);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, 3);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, 2);
    // 7 has no name in the printer, so the number appears in decimal and hex. Further down, 9
    // shows a named value and 100 the same fallback with differing digits, 0x64.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 7);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    uint16_t extra[1] = {7};
    extra[0] = EXTRASAMPLE_ASSOCALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, 5);
    // The largest 32-bit value stands for one strip holding all rows, and prints as a word instead
    // of a number.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, UINT32_MAX);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, 2);
    TIFFSetField(tif, TIFFTAG_PAGENUMBER, 1, 3);
    const std::string s = print(tif);
    const char* want =
        "TIFF Directory at offset 0x0 (0)\n"
        "  Subfile Type: reduced-resolution image/multi-page document (3 = 0x3)\n"
        "  Image Width: 10 Image Length: 20\n"
        "  Resolution: 72, 36.5 pixels/cm\n"
        "  Bits/Sample: 8\n"
        "  Sample Format: signed integer\n"
        "  Compression Scheme: None\n"
        "  Photometric Interpretation: 7 (0x7)\n"
        "  Extra Samples: 1<assoc-alpha>\n"
        "  Orientation: row 0 lhs, col 0 top\n"
        "  Samples/Pixel: 2\n"
        "  Rows/Strip: (infinite)\n"
        "  Planar Configuration: separate image planes\n"
        "  Page Number: 1-3\n";
    EXPECT_EQ(s, want);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 9);
    EXPECT_NE(print(tif).find("  Photometric Interpretation: ICC L*a*b*\n"), std::string::npos);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 100);
    EXPECT_NE(print(tif).find("  Photometric Interpretation: 100 (0x64)\n"), std::string::npos);
}

TEST(PrintTest, CustomValuesAndText) {
    Handle h;
    TIFF* tif = h.tif;
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "a\tb");
    static const TIFFFieldInfo anon[] = {
        {65000, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_SHORT, FIELD_CUSTOM, 1, 1, "Tag 65000"},
        {65001, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_ASCII, FIELD_CUSTOM, 1, 1, "Tag 65001"}};
    // The two tags must be registered before they are set. Both are declared with TIFF_VARIABLE2
    // and a passed count, so TIFFSetField expects a 32-bit count ahead of the pointer, which is
    // why the calls below pass 2u and 3u.
    TIFFMergeFieldInfo(tif, anon, 2);
    uint16_t v[2] = {3, 4};
    TIFFSetField(tif, 65000, 2u, v);
    TIFFSetField(tif, 65001, 3u, "abcdef");  // a counted text without its NUL
    TIFFSetField(tif, TIFFTAG_STONITS, 1234.5);
    TIFFSetField(tif, TIFFTAG_DOTRANGE, 1, 200);
    const std::string s = print(tif);
    EXPECT_NE(s.find("  ImageDescription: a\tb\n"), std::string::npos) << s;
    EXPECT_NE(s.find("  Tag 65000: 3,4\n"), std::string::npos) << s;
    EXPECT_NE(s.find("  Tag 65001: abc\n"), std::string::npos) << s;
    EXPECT_NE(s.find("  Sample to Nits conversion factor: 1.2345e+03\n"), std::string::npos) << s;
    EXPECT_NE(s.find("  Dot Range: 1-200\n"), std::string::npos) << s;
    // The standalone helper quotes the text and escapes it, the tab as \t and byte 1 as octal
    // \001, whereas the directory listing above prints the tab raw.
    EXPECT_EQ(ascii_tag("ImageDescription", "a\tb\x01"), "  ImageDescription: \"a\\tb\\001\"\n");
}

TEST(PrintTest, CurvesColorMapsAndStrips) {
    Handle h;
    TIFF* tif = h.tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    // A 16-bit sample has 2^16 possible values, and the curve needs an entry for each.
    std::vector<uint16_t> curve(65536, 9);
    TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, curve.data());
    std::string s = print(tif, TIFFPRINT_CURVES);
    const size_t at = s.find("Transfer Function: \n");
    ASSERT_NE(at, std::string::npos);
    // The heading is 20 characters long with its newline, so counting starts at the first entry.
    // An exact 65536 also shows that nothing is printed after the curve.
    EXPECT_EQ(std::count(s.begin() + static_cast<long>(at) + 20, s.end(), '\n'), 65536);
    EXPECT_NE(s.find("    65535:     9\n"), std::string::npos);
    EXPECT_NE(print(tif).find("  Transfer Function: (present)\n"), std::string::npos);

    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    uint16_t r[2] = {1, 2}, g[2] = {3, 4}, b[2] = {5, 6};
    TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b);
    // Raising the depth after the map was stored makes 1 << bits larger than the arrays. The
    // printer must stop at the two stored entries, so a row numbered 2 would mean a read past
    // their end.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 2);  // four entries now, two stored
    s = print(tif, TIFFPRINT_COLORMAP);
    EXPECT_NE(s.find("  Color Map: \n       0:     1     3     5\n       1:     2     4     6\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("       2:"), std::string::npos);

    // Allocates the strip arrays without any data being written, so the single strip is listed
    // with offset 0 and byte count 0.
    TIFFSetupStrips(tif);
    s = print(tif, TIFFPRINT_STRIPS);
    EXPECT_NE(s.find("  1 Strips:\n      0: [       0,        0]\n"), std::string::npos) << s;
}

}  // namespace
