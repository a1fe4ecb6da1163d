// TIFF handles over string streams: data at an offset, positions relative to the start, growing
// output streams, failed reads and seeks, and streams positioned far out.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tesselstream.h"

namespace {

// Messages are kept out of the test output.
struct Quiet {
    TIFFErrorHandler e = TIFFSetErrorHandler(nullptr);
    TIFFErrorHandler w = TIFFSetWarningHandler(nullptr);
    ~Quiet() {
        TIFFSetErrorHandler(e);
        TIFFSetWarningHandler(w);
    }
};

// Writes a small gray image (two strips, a text tag) to a handle.
bool write_image(TIFF* tif, uint8_t seed) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 6u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "stream test");
    for (uint32_t s = 0; s < 2; ++s) {
        uint8_t strip[12];
        for (int i = 0; i < 12; ++i) strip[i] = static_cast<uint8_t>(seed + s * 12 + i);
        if (TIFFWriteEncodedStrip(tif, s, strip, 12) != 12) return false;
    }
    return TIFFWriteDirectory(tif) == 1;
}

void check_image(TIFF* tif, uint8_t seed) {
    uint8_t strip[12];
    for (uint32_t s = 0; s < 2; ++s) {
        ASSERT_EQ(TIFFReadEncodedStrip(tif, s, strip, -1), 12);
        EXPECT_EQ(strip[5], static_cast<uint8_t>(seed + s * 12 + 5));
    }
    char* text = nullptr;
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &text), 1);
    EXPECT_STREQ(text, "stream test");
}

TEST(StreamTest, WrittenAndReadBackAtAnOffset) {
    for (size_t prefix : {size_t{0}, size_t{10}, size_t{100}}) {
        SCOPED_TRACE(prefix);
        std::ostringstream out;
        out << std::string(prefix, 'x');
        TIFF* tif = TIFFStreamOpen("out", &out);
        ASSERT_NE(tif, nullptr);
        ASSERT_TRUE(write_image(tif, 7));
        TIFFClose(tif);
        const std::string bytes = out.str();
        ASSERT_GT(bytes.size(), prefix + 8);
        EXPECT_EQ(bytes.substr(0, prefix), std::string(prefix, 'x'));
        EXPECT_EQ(bytes.substr(prefix, 4), std::string("II*\0", 4));
        // The first-directory offset counts from the start of the TIFF data.
        uint32_t first = 0;
        memcpy(&first, bytes.data() + prefix + 4, 4);
        EXPECT_LT(first + prefix, bytes.size());

        std::istringstream in(bytes);
        in.seekg(static_cast<std::streamoff>(prefix));
        tif = TIFFStreamOpen("in", &in);
        ASSERT_NE(tif, nullptr);
        check_image(tif, 7);
        // The size is counted from the start position too.
        EXPECT_EQ(TIFFGetSizeProc(tif)(TIFFClientdata(tif)), bytes.size() - prefix);
        TIFFClose(tif);
        EXPECT_TRUE(in.good() || in.eof());  // still the caller's, still usable
    }
}

TEST(StreamTest, OutputStreamsGrowAcrossGaps) {
    std::stringstream s;
    TIFF* tif = TIFFStreamOpen("gap", static_cast<std::ostream*>(&s));
    ASSERT_NE(tif, nullptr);
    TIFFSeekProc seek = TIFFGetSeekProc(tif);
    thandle_t h = TIFFClientdata(tif);
    EXPECT_EQ(seek(h, 100, 0), 100u);  // past the end: zeros fill the gap
    EXPECT_EQ(s.str().size(), 100u);
    EXPECT_EQ(s.str()[50], '\0');
    EXPECT_EQ(seek(h, 4, 1), 104u);
    EXPECT_EQ(seek(h, 6, 2), 110u);
    EXPECT_EQ(seek(h, 2, 0), 2u);
    s.setstate(std::ios::badbit);
    EXPECT_EQ(seek(h, 0, 0), ~toff_t{0});  // a failed stream: all bits set
    s.clear();
    TIFFSetMode(tif, 0);
    TIFFClose(tif);
}

TEST(StreamTest, SeekAfterShortReadWorks) {
    std::ostringstream out;
    TIFF* tif = TIFFStreamOpen("out", &out);
    ASSERT_TRUE(write_image(tif, 1));
    TIFFClose(tif);
    std::istringstream in(out.str());
    tif = TIFFStreamOpen("in", &in);
    ASSERT_NE(tif, nullptr);
    TIFFReadWriteProc read = TIFFGetReadProc(tif);
    TIFFSeekProc seek = TIFFGetSeekProc(tif);
    thandle_t h = TIFFClientdata(tif);
    char buf[64];
    ASSERT_EQ(seek(h, 0, 2), out.str().size());
    EXPECT_EQ(read(h, buf, 10), 0);  // at the end: a short read fails the stream
    EXPECT_EQ(seek(h, 0, 0), 0u);    // and a seek afterwards still works
    EXPECT_EQ(read(h, buf, 4), 4);
    EXPECT_EQ(memcmp(buf, "II*\0", 4), 0);
    EXPECT_EQ(seek(h, static_cast<toff_t>(-1000), 1), ~toff_t{0});  // before the start
    check_image(tif, 1);                                            // the handle goes on working
    TIFFClose(tif);
}

// Offsets from a file can be anything up to 2^64 - 1; each fails as a seek, with no overflow
// of the stream positions.
TEST(StreamTest, SeeksFarAwayFail) {
    std::ostringstream out;
    TIFF* tif = TIFFStreamOpen("out", &out);
    ASSERT_TRUE(write_image(tif, 3));
    TIFFClose(tif);
    std::istringstream in("0123456789" + out.str());
    in.seekg(10);
    tif = TIFFStreamOpen("in", &in);
    ASSERT_NE(tif, nullptr);
    TIFFSeekProc seek = TIFFGetSeekProc(tif);
    thandle_t h = TIFFClientdata(tif);
    for (toff_t off : {toff_t{INT64_MAX}, toff_t{INT64_MAX} - 5, toff_t{1} << 63}) {
        SCOPED_TRACE(off);
        for (int whence : {0, 1, 2}) EXPECT_EQ(seek(h, off, whence), ~toff_t{0}) << whence;
    }
    // Relative moves take the offset as signed: 2^64 - 4 is 4 bytes back.
    const toff_t size = seek(h, 0, 2);
    EXPECT_EQ(seek(h, ~toff_t{0} - 3, 2), size - 4);
    EXPECT_EQ(seek(h, ~toff_t{0} - 3, 0), ~toff_t{0});
    EXPECT_EQ(seek(h, 4, 0), 4u);
    check_image(tif, 3);
    TIFFClose(tif);
}

TEST(StreamTest, NonTiffInputIsRefused) {
    Quiet quiet;
    std::istringstream in("this is not a TIFF file at all");
    EXPECT_EQ(TIFFStreamOpen("text", &in), nullptr);
    std::string word;
    in.clear();
    in.seekg(0);
    in >> word;
    EXPECT_EQ(word, "this");
}

// An output stream whose positions start at 3 GiB, as a file written far into it would.
class FarBuf : public std::stringbuf {
  public:
    static constexpr std::streamoff kBase = std::streamoff{3} << 30;

  protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override {
        if (dir == std::ios_base::beg) off -= kBase;
        const pos_type p = std::stringbuf::seekoff(off, dir, which);
        return p == pos_type(off_type(-1)) ? p : pos_type(p + kBase);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        const pos_type p = std::stringbuf::seekpos(pos - kBase, which);
        return p == pos_type(off_type(-1)) ? p : pos_type(p + kBase);
    }
};

TEST(StreamTest, StreamsBeyond2GiBAreNotReset) {
    FarBuf buf;
    std::ostream os(&buf);
    ASSERT_EQ(static_cast<std::streamoff>(os.tellp()), FarBuf::kBase);
    TIFF* tif = TIFFStreamOpen("far", &os);
    ASSERT_NE(tif, nullptr);
    ASSERT_TRUE(write_image(tif, 3));
    TIFFClose(tif);
    const std::string bytes = buf.str();
    EXPECT_EQ(bytes.substr(0, 4), std::string("II*\0", 4));
    std::istringstream in(bytes);
    tif = TIFFStreamOpen("in", &in);
    ASSERT_NE(tif, nullptr);
    check_image(tif, 3);
    TIFFClose(tif);
}

TEST(StreamTest, InputProceduresDoNotWrite) {
    std::ostringstream out;
    TIFF* tif = TIFFStreamOpen("out", &out);
    ASSERT_TRUE(write_image(tif, 9));
    uint8_t b = 0;
    EXPECT_EQ(TIFFGetReadProc(tif)(TIFFClientdata(tif), &b, 1), 0);
    TIFFClose(tif);
    std::istringstream in(out.str());
    tif = TIFFStreamOpen("in", &in);
    EXPECT_EQ(TIFFGetWriteProc(tif)(TIFFClientdata(tif), &b, 1), 0);
    void* base = nullptr;
    toff_t size = 0;
    EXPECT_EQ(TIFFGetMapFileProc(tif)(TIFFClientdata(tif), &base, &size), 0);
    TIFFClose(tif);
}

}  // namespace
