// The order in which the core calls a codec's methods, watched through a recording codec
// registered with TIFFRegisterCODEC, and how the core treats the codec's results.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// The codec below logs each call into g_calls and stores data unchanged, so a test can compare the
// whole call sequence with an expected list and also check the bytes. Opening or configuring a
// TIFF with this scheme runs rec_init, which installs the recording methods on the handle.
// Decoding, encoding and seeking all work through the handle's raw pointer and count, which carry
// the position from one call to the next. The log and the encoder result are globals shared by the
// tests, so a test that compares the log clears it first.
constexpr uint16_t kScheme = 40100;
std::vector<std::string> g_calls;
// Positive lets the encoder copy its data; 0 or below is returned as it is, before any byte is
// stored.
int g_encode_result = 1;

void record(const std::string& s) {
    g_calls.push_back(s);
}

int rec_fixup(TIFF*) {
    record("fixuptags");
    return 1;
}
int rec_setupdecode(TIFF*) {
    record("setupdecode");
    return 1;
}
int rec_predecode(TIFF*, uint16_t s) {
    record("predecode " + std::to_string(s));
    return 1;
}
int rec_setupencode(TIFF*) {
    record("setupencode");
    return 1;
}
int rec_preencode(TIFF*, uint16_t s) {
    record("preencode " + std::to_string(s));
    return 1;
}
int rec_postencode(TIFF*) {
    record("postencode");
    return 1;
}
// Decoders copy the raw bytes (the codec stores data as it is).
int rec_decode(TIFF* tif, uint8_t* buf, tmsize_t cc, const char* what) {
    record(std::string(what) + " " + std::to_string(cc));
    // Too few bytes left fails the call with the position unmoved. Otherwise pointer and count
    // move together, so the next row continues where this one ended.
    if (tif->tif_rawcc < cc) return 0;
    memcpy(buf, tif->tif_rawcp, static_cast<size_t>(cc));
    tif->tif_rawcp += cc;
    tif->tif_rawcc -= cc;
    return 1;
}
int rec_decoderow(TIFF* tif, uint8_t* b, tmsize_t cc, uint16_t) {
    return rec_decode(tif, b, cc, "decoderow");
}
int rec_decodestrip(TIFF* tif, uint8_t* b, tmsize_t cc, uint16_t) {
    return rec_decode(tif, b, cc, "decodestrip");
}
// When writing, tif_rawcc counts the bytes already placed in the raw buffer, so it grows here,
// whereas decoding and seeking shrink it.
int rec_encode(TIFF* tif, uint8_t* buf, tmsize_t cc, const char* what) {
    record(std::string(what) + " " + std::to_string(cc));
    if (g_encode_result <= 0) return g_encode_result;
    memcpy(tif->tif_rawcp, buf, static_cast<size_t>(cc));
    tif->tif_rawcp += cc;
    tif->tif_rawcc += cc;
    return 1;
}
int rec_encoderow(TIFF* tif, uint8_t* b, tmsize_t cc, uint16_t) {
    return rec_encode(tif, b, cc, "encoderow");
}
int rec_encodestrip(TIFF* tif, uint8_t* b, tmsize_t cc, uint16_t) {
    return rec_encode(tif, b, cc, "encodestrip");
}
// Skips forward from the current position, not from the strip's start. In the 4-byte-wide test
// image, one row moves the pointer by 4 bytes.
int rec_seek(TIFF* tif, uint32_t rows) {
    record("seek " + std::to_string(rows));
    const tmsize_t skip = static_cast<tmsize_t>(rows) * tif->tif_scanlinesize;
    if (skip > tif->tif_rawcc) return 0;
    tif->tif_rawcp += skip;
    tif->tif_rawcc -= skip;
    return 1;
}
void rec_close(TIFF*) {
    record("close");
}
// Puts the default methods back, so the handle no longer points at the recording ones once this
// codec is gone.
void rec_cleanup(TIFF* tif) {
    record("cleanup");
    _TIFFSetDefaultCompressionState(tif);
}

int rec_init(TIFF* tif, int) {
    record("init");
    tif->tif_fixuptags = rec_fixup;
    tif->tif_setupdecode = rec_setupdecode;
    tif->tif_predecode = rec_predecode;
    tif->tif_setupencode = rec_setupencode;
    tif->tif_preencode = rec_preencode;
    tif->tif_postencode = rec_postencode;
    tif->tif_decoderow = rec_decoderow;
    tif->tif_decodestrip = rec_decodestrip;
    tif->tif_encoderow = rec_encoderow;
    tif->tif_encodestrip = rec_encodestrip;
    tif->tif_close = rec_close;
    tif->tif_seek = rec_seek;
    tif->tif_cleanup = rec_cleanup;
    return 1;
}

// Keeps the codec registered for the lifetime of the object. Tests declare it first, so it
// outlives every handle they open and close.
struct Registered {
    TIFFCodec* c = TIFFRegisterCODEC(kScheme, "Recording", rec_init);
    ~Registered() { TIFFUnRegisterCODEC(c); }
};

// Six rows of 4 bytes at 3 rows per strip make two strips of 12 bytes each. Setting the
// compression tag is what brings in the recording codec, hence "init" at the head of the logs.
TIFF* new_image(MemFile* f) {
    TIFF* tif = tiff_test::open_mem(f, "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 6u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, kScheme);
    return tif;
}

TEST(CodecCallsTest, WritingStripsAndReadingThemBack) {
    Registered reg;
    MemFile f;
    g_calls.clear();
    g_encode_result = 1;
    TIFF* tif = new_image(&f);
    uint8_t strip[12];
    for (int i = 0; i < 12; ++i) strip[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 0, strip, 12), 12);
    ASSERT_EQ(TIFFWriteEncodedStrip(tif, 1, strip, 12), 12);
    ASSERT_EQ(TIFFWriteDirectory(tif), 1);
    TIFFClose(tif);
    // Setup happens once per handle, while the preencode and postencode pair surrounds each strip.
    // The number logged by preencode is the sample, which is 0 for both strips.
    const std::vector<std::string> written = {
        "init",        "setupencode",    "preencode 0", "encodestrip 12", "postencode",
        "preencode 0", "encodestrip 12", "postencode",  "close",          "cleanup"};
    EXPECT_EQ(g_calls, written);

    g_calls.clear();
    tif = tiff_test::open_mem(&f, "r");
    ASSERT_NE(tif, nullptr);
    uint8_t buf[12];
    // A size of -1 asks for the whole strip, which decodes as 12 bytes.
    ASSERT_EQ(TIFFReadEncodedStrip(tif, 1, buf, -1), 12);
    EXPECT_EQ(buf[11], 11);
    ASSERT_EQ(TIFFReadScanline(tif, buf, 0, 0), 1);
    EXPECT_EQ(buf[0], 0);
    ASSERT_EQ(TIFFReadScanline(tif, buf, 2, 0), 1);  // skips row 1
    EXPECT_EQ(buf[0], 8);
    ASSERT_EQ(TIFFReadScanline(tif, buf, 1, 0), 1);  // back: the strip starts again
    EXPECT_EQ(buf[0], 4);
    TIFFClose(tif);
    // Row 2 follows row 0 in the same strip, so the core seeks over one row without a new
    // predecode. Row 1 lies behind the position, so the strip restarts with predecode and then
    // seeks one row. No "close" appears, as the handle was only read.
    const std::vector<std::string> read = {
        "init",        "fixuptags",   "setupdecode", "predecode 0", "decodestrip 12",
        "predecode 0", "decoderow 4", "seek 1",      "decoderow 4", "predecode 0",
        "seek 1",      "decoderow 4", "cleanup"};
    EXPECT_EQ(g_calls, read);
}

TEST(CodecCallsTest, ScanlinesAndSeeks) {
    Registered reg;
    MessageLog log;
    MemFile f;
    g_calls.clear();
    TIFF* tif = new_image(&f);
    uint8_t row[4] = {1, 2, 3, 4};
    for (uint32_t y = 0; y < 6; ++y) ASSERT_EQ(TIFFWriteScanline(tif, row, y, 0), 1);
    TIFFClose(tif);
    // Row 3 belongs to the second strip, so writing it first finishes strip 0 with postencode. The
    // last strip has no following row to end it and is finished by TIFFClose.
    const std::vector<std::string> want = {
        "init",        "setupencode", "preencode 0", "encoderow 4", "encoderow 4",
        "encoderow 4", "postencode",  "preencode 0", "encoderow 4", "encoderow 4",
        "encoderow 4", "postencode",  "close",       "cleanup"};
    EXPECT_EQ(g_calls, want);
    // Skipping rows needs a seek; without one the read fails.
    tif = tiff_test::open_mem(&f, "r");
    // Must come after the open, during which rec_init installs rec_seek. Asking for row 2 first
    // then requires skipping two rows.
    tif->tif_seek = _TIFFNoSeek;
    ASSERT_EQ(TIFFReadScanline(tif, row, 2, 0), -1);
    EXPECT_TRUE(log.has_error("Compression algorithm does not support random access"));
    TIFFClose(tif);
}

TEST(CodecCallsTest, EncoderFailuresFailTheWrite) {
    Registered reg;
    for (int result : {0, -1}) {
        SCOPED_TRACE(result);
        MemFile f;
        TIFF* tif = new_image(&f);
        g_encode_result = result;
        uint8_t strip[12] = {};
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, 0, strip, 12), 0);
        EXPECT_EQ(tif->tif_dir.td_stripbytecount[0], 0u);  // nothing was appended
        // Restored before closing, so that neither the close nor a later test meets a failing
        // encoder.
        g_encode_result = 1;
        TIFFClose(tif);
    }
}

}  // namespace
