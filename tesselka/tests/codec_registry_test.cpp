// The codec registry: lookup order, registration, configured codecs, and the default methods of
// unknown and unbuilt schemes.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// The registry test uses this function for its address, comparing it with the init pointer stored
// in the configured list; the body just reports success.
int dummy_init(TIFF*, int) {
    return 1;
}
int other_init(TIFF*, int) {
    return 1;
}

TEST(CodecRegistryTest, BuiltInTableOrder) {
    const char* names[] = {"None",         "LZW",           "PackBits",       "ThunderScan",
                           "NeXT",         "JPEG",          "Old-style JPEG", "CCITT RLE",
                           "CCITT RLE/W",  "CCITT Group 3", "CCITT Group 4",  "ISO JBIG",
                           "Deflate",      "AdobeDeflate",  "PixarLog",       "VantrelLog",
                           "VantrelLog24", "LZMA"};
    // Parallel to names: entry i of both arrays describes one codec, so index 2 pairs PackBits
    // with 32773. A change to the table's order must be made in both.
    const uint16_t schemes[] = {1, 5, 32773, 32809, 32766, 7,     6,     2,     32771,
                                3, 4, 34661, 32946, 8,     32909, 34676, 34677, 34925};
    size_t i = 0;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; ++c, ++i) {
        // A table longer than the arrays stops here, before names[i] is read out of bounds; a
        // shorter one is caught by the count after the loop.
        ASSERT_LT(i, std::size(names));
        EXPECT_STREQ(c->name, names[i]);
        EXPECT_EQ(c->scheme, schemes[i]);
    }
    EXPECT_EQ(i, std::size(names));
    // Being listed is not being configured: LZMA and JBIG have table entries yet answer 0, the
    // same as 999, which has no entry.
    EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_LZMA), 0);
    EXPECT_EQ(TIFFIsCODECConfigured(COMPRESSION_JBIG), 0);
    for (uint16_t built :
         {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_PACKBITS, COMPRESSION_THUNDERSCAN,
          COMPRESSION_NEXT, COMPRESSION_ADOBE_DEFLATE, COMPRESSION_DEFLATE, COMPRESSION_JPEG})
        EXPECT_EQ(TIFFIsCODECConfigured(built), 1) << built;
    EXPECT_EQ(TIFFIsCODECConfigured(999), 0);
}

TEST(CodecRegistryTest, RegisteredCodecsComeFirstUntilRemoved) {
    // Registration takes no TIFF handle, so it outlives any one file. The built-in entry is kept
    // to prove that removing both codecs restores the original lookup.
    const TIFFCodec* builtin = TIFFFindCODEC(COMPRESSION_NONE);
    TIFFCodec* a = TIFFRegisterCODEC(COMPRESSION_NONE, "MyNone", dummy_init);
    TIFFCodec* b = TIFFRegisterCODEC(COMPRESSION_NONE, "Newer", other_init);
    ASSERT_NE(a, nullptr);
    // Both codecs claim the same scheme, and the later registration wins.
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_NONE), b);
    TIFFCodec* list = TIFFGetConfiguredCODECs();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0].name, "Newer");
    EXPECT_STREQ(list[1].name, "MyNone");
    EXPECT_EQ(list[1].init, dummy_init);
    size_t n = 0;
    // The list ends at an entry with a null name, so n stops on that terminator, whose other
    // fields are checked next. The caller frees the array.
    while (list[n].name) {
        EXPECT_STRNE(list[n].name, "ISO JBIG");
        EXPECT_STRNE(list[n].name, "LZMA");
        ++n;
    }
    EXPECT_EQ(list[n].scheme, 0);
    EXPECT_EQ(list[n].init, nullptr);
    _TIFFfree(list);
    TIFFUnRegisterCODEC(b);
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_NONE), a);
    TIFFUnRegisterCODEC(a);
    EXPECT_EQ(TIFFFindCODEC(COMPRESSION_NONE), builtin);

    MessageLog log;
    // Scheme 7 is also JPEG's number in the built-in table, but this entry was not registered, so
    // removal reports an error.
    TIFFCodec stray = {"Stray", 7, dummy_init};
    TIFFUnRegisterCODEC(&stray);
    EXPECT_TRUE(log.has_error("Cannot remove compression scheme Stray; not registered"));
    EXPECT_EQ(log.all()[0].module, "TIFFUnRegisterCODEC");
}

TEST(CodecRegistryTest, UnknownAndUnconfiguredSchemes) {
    MessageLog log;
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    ASSERT_NE(tif, nullptr);
    // An unknown scheme is accepted with the default methods.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 12345), 1);
    uint8_t buf[4];
    EXPECT_EQ(tif->tif_decodestrip(tif, buf, 4, 0), -1);
    EXPECT_EQ(tif->tif_encoderow(tif, buf, 4, 0), -1);
    EXPECT_EQ(tif->tif_seek(tif, 1), 0);
    // Exactly three errors, one for each call above in that order, so selecting the unknown scheme
    // logged none.
    ASSERT_EQ(log.errors(), 3u);
    EXPECT_EQ(log.all()[0].text, "Compression scheme 12345 strip decoding is not implemented");
    EXPECT_EQ(log.all()[0].module, "mem.tif");
    EXPECT_EQ(log.all()[1].text, "Compression scheme 12345 scanline encoding is not implemented");
    EXPECT_EQ(log.all()[2].text, "Compression algorithm does not support random access");
    log.clear();
    // A named scheme that is not built: selecting it succeeds, set-up refuses.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JBIG), 1);
    EXPECT_EQ(tif->tif_decodestatus, 0);
    EXPECT_EQ(tif->tif_encodestatus, 0);
    EXPECT_EQ(tif->tif_setupdecode(tif), 0);
    EXPECT_EQ(log.all().back().text, "ISO JBIG compression support is not configured");
    EXPECT_EQ(tif->tif_decodetile(tif, buf, 4, 0), -1);
    // A scheme with a table entry is reported by its name, where 12345 could be given only as a
    // number.
    EXPECT_EQ(log.all().back().text, "ISO JBIG tile decoding is not implemented");
    // Back to None: the default state again.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE), 1);
    // Selecting JBIG cleared both status flags and replaced the set-up method, so choosing None
    // has to put them back.
    EXPECT_EQ(tif->tif_decodestatus, 1);
    EXPECT_EQ(tif->tif_setupdecode, _TIFFtrue);
    TIFFClose(tif);
}

TEST(CodecRegistryTest, NoneCodecCopiesAndSkipsRows) {
    MessageLog log;
    MemFile f;
    TIFF* tif = tiff_test::open_mem(&f, "w");
    uint8_t raw[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The raw buffer is supplied by hand, with no image fields set. Of 8 bytes, the first row
    // takes 2, the seek skips 2 rows x 2 = 4, and the next row takes the last 2, starting at 7.
    tif->tif_rawcp = raw;
    tif->tif_rawcc = 8;
    tif->tif_scanlinesize = 2;
    uint8_t out[4] = {};
    ASSERT_EQ(tif->tif_decoderow(tif, out, 2, 0), 1);
    EXPECT_EQ(out[1], 2);
    ASSERT_EQ(tif->tif_seek(tif, 2), 1);  // two rows of two bytes
    ASSERT_EQ(tif->tif_decoderow(tif, out, 2, 0), 1);
    EXPECT_EQ(out[0], 7);
    // The row number shows up in the message; the failure itself comes from asking for 4 bytes
    // when 0 are left.
    tif->tif_row = 4;
    EXPECT_EQ(tif->tif_decodestrip(tif, out, 4, 0), 0);
    EXPECT_EQ(log.all().back().text,
              "Not enough data for scanline 4, expected a request for at most 0 bytes, got a "
              "request for 4 bytes");
    EXPECT_EQ(log.all().back().module, "DumpModeDecode");
    // raw is a local array, so the handle lets go of it before closing.
    tif->tif_rawcp = nullptr;
    tif->tif_rawcc = 0;
    TIFFClose(tif);
}

}  // namespace
