// Opening and closing handles: mode letters, header bytes, header errors, the default file I/O
// and the default message handlers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/tiffiop.h"
#include "suite/test_support.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;
using tiff_test::open_mem;

// Pairs a mode string with the complete contents the in-memory file must have once it is opened
// with that mode, so a header of the wrong length fails as well as a wrong byte.
struct HeaderCase {
    const char* mode;
    std::vector<uint8_t> bytes;
};

// Opens an empty file in each mode and compares the header that the open itself wrote. A classic
// header is 8 bytes: the order mark, version 42 and a 4-byte zero directory offset. A BigTIFF
// header is 16 bytes: the order mark, version 43, offset size 8, a zero word and an 8-byte zero
// offset.
TEST(OpenTest, NewFileHeaderBytesByMode) {
    const HeaderCase cases[] = {
        {"w", {0x49, 0x49, 42, 0, 0, 0, 0, 0}},
        {"wl", {0x49, 0x49, 42, 0, 0, 0, 0, 0}},
        {"wb", {0x4D, 0x4D, 0, 42, 0, 0, 0, 0}},
        {"w8", {0x49, 0x49, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"wb8", {0x4D, 0x4D, 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"a8", {0x49, 0x49, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // empty file
        {"r+", {0x49, 0x49, 42, 0, 0, 0, 0, 0}},    // empty file: a fresh classic header
        {"r+b8", {0x49, 0x49, 42, 0, 0, 0, 0, 0}},  // b and 8 need the create bit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh file per case matters: with a header left over from an earlier case, the a8 and
        // r+ rows would read that header and not create one.
        MemFile f;
        TIFF* tif = open_mem(&f, c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(f.data, c.bytes);
        // 0xFFFF is minus one in 16 bits and means that no directory is current yet.
        EXPECT_EQ(TIFFCurrentDirectory(tif), 0xFFFF);
        EXPECT_EQ(tif->tif_diroff, 0u);
        // 2 is O_RDWR. It is expected for the w modes too, so a handle opened for writing can also
        // read back what it wrote.
        EXPECT_EQ(TIFFGetMode(tif), 2);
        // The expected order comes from the first expected byte: 0x4D is the M of the big-endian
        // mark MM.
        EXPECT_EQ(TIFFIsBigEndian(tif), c.bytes[0] == 0x4D);
        // A default directory: only Compression is set, to None.
        uint16_t comp = 0;
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &comp), 1);
        EXPECT_EQ(comp, COMPRESSION_NONE);
        uint32_t width = 0;
        // ImageWidth was not set, so the get reports 0 and leaves width unwritten.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width), 0);
        TIFFClose(tif);
        EXPECT_EQ(f.closes, 1);
    }
}

// Checks flag bits only. The h in each mode stops the open after the header, so the directory
// offset in the test file is not followed.
TEST(OpenTest, ModeLettersSetFlags) {
    struct Case {
        const char* mode;
        // Bits that must all be present after the open. A value of 0 demands nothing, as in the
        // rbh row, where only the clear mask tests something.
        uint32_t set;
        // Bits that must all be absent after the open.
        uint32_t clear;
    } cases[] = {
        {"rh", TIFF_MAPPED | TIFF_STRIPCHOP | TIFF_HEADERONLY | FILLORDER_MSB2LSB, 0},
        {"rmh", TIFF_STRIPCHOP | TIFF_HEADERONLY, TIFF_MAPPED},
        {"rch", TIFF_MAPPED | TIFF_HEADERONLY, TIFF_STRIPCHOP},
        {"rLh", FILLORDER_LSB2MSB, FILLORDER_MSB2LSB},
        {"rHh", FILLORDER_LSB2MSB, FILLORDER_MSB2LSB},
        {"rbh", 0, TIFF_SWAB | TIFF_BIGTIFF},
        {"r8h", 0, TIFF_BIGTIFF},
        {"r+h", TIFF_STRIPCHOP, TIFF_MAPPED},
        {"r+Mh", TIFF_STRIPCHOP, TIFF_MAPPED},  // M only for read-only handles
        {"r+ch", TIFF_STRIPCHOP, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A little-endian classic header whose directory offset, 8, points just past the end of
        // these 8 bytes. Without h in the mode there would be no directory to read there.
        MemFile f({0x49, 0x49, 42, 0, 8, 0, 0, 0});
        TIFF* tif = open_mem(&f, c.mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(tif->tif_flags & c.set, c.set);
        EXPECT_EQ(tif->tif_flags & c.clear, 0u);
        TIFFClose(tif);
    }
}

// One open that must fail: the file contents, the mode and the full text of the single error
// expected.
struct ErrorCase {
    const char* name;
    std::vector<uint8_t> file;
    const char* mode;
    std::string message;
};

// Each case must fail with exactly one error, leave the file unclosed and undo any mapping it
// made.
TEST(OpenTest, HeaderErrorsAreReported) {
    // The numbers in the messages follow from the bytes. 0x41 0x42 read low byte first is 0x4241,
    // or 16961. With ab the handle takes the II file as big-endian, so the version bytes 42, 0
    // become 0x2a00, or 10752. The unused word 0, 1 of the MM file is reported as 256, its value
    // with the low byte first, although the file's own order would make it 1.
    const ErrorCase cases[] = {
        {"bad mode", {}, "x", "\"x\": Bad mode"},
        {"short header", {0x49, 0x49, 42}, "r", "Cannot read TIFF header"},
        {"bad magic",
         {0x41, 0x42, 42, 0, 0, 0, 0, 0},
         "r",
         "Not a TIFF or MDI file, bad magic number 16961 (0x4241)"},
        {"bad version",
         {0x49, 0x49, 41, 0, 0, 0, 0, 0},
         "r",
         "Not a TIFF file, bad version number 41 (0x29)"},
        {"a with b on II",
         {0x49, 0x49, 42, 0, 0, 0, 0, 0},
         "ab",
         "Not a TIFF file, bad version number 10752 (0x2a00)"},
        {"BigTIFF offset size",
         {0x49, 0x49, 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0},
         "r",
         "Not a TIFF file, bad BigTIFF offsetsize 4 (0x4)"},
        {"BigTIFF unused",
         {0x4D, 0x4D, 0, 43, 0, 8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 16},
         "r",
         "Not a TIFF file, bad BigTIFF unused 256 (0x100)"},
        {"BigTIFF short", {0x49, 0x49, 43, 0, 8, 0, 0, 0, 16, 0}, "r", "Cannot read TIFF header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        MemFile f(c.file);
        EXPECT_EQ(open_mem(&f, c.mode), nullptr);
        // This has to be an ASSERT, because the next check indexes the first message.
        ASSERT_EQ(log.errors(), 1u) << log.dump();
        EXPECT_EQ(log.all()[0].text, c.message);
        EXPECT_EQ(f.closes, 0);  // the caller still owns the client data
        // Compares the two counts with each other and not with a fixed number, since some cases
        // fail before anything is mapped.
        EXPECT_EQ(f.unmaps, f.maps);
    }
}

TEST(OpenTest, BadModeIsReportedWithoutClientData) {
    // Starts as a non-null value, so finding null later proves that the handler ran and was given
    // null. It is static because a lambda used as a plain function pointer can't capture locals.
    static thandle_t seen = reinterpret_cast<thandle_t>(1);
    static std::string module;
    // With the plain handler off, the extended one alone receives the message.
    auto prev = TIFFSetErrorHandler(nullptr);
    auto prev_ext = TIFFSetErrorHandlerExt([](thandle_t fd, const char* m, const char*, va_list) {
        seen = fd;
        module = m;
    });
    MemFile f;
    EXPECT_EQ(open_mem(&f, "q"), nullptr);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(module, "TIFFClientOpen");
    // The handlers are process-wide, so both are put back for the tests that follow.
    TIFFSetErrorHandler(prev);
    TIFFSetErrorHandlerExt(prev_ext);
}

TEST(OpenTest, WriteFailuresAndMissingProceduresFail) {
    {
        MessageLog log;
        MemFile f;
        // Four bytes is less than the 8-byte classic header, so the header write comes up short.
        f.write_budget = 4;
        EXPECT_EQ(open_mem(&f, "w"), nullptr);
        EXPECT_TRUE(log.has_error("Error writing TIFF header")) << log.dump();
        // The module of this error is the file name, whereas a bad mode is reported under the
        // function name TIFFClientOpen.
        EXPECT_EQ(log.all()[0].module, "mem.tif");
    }
    {
        MessageLog log;
        MemFile f;
        // The null that matters is the one between seek and size, the close procedure. The two
        // trailing nulls are the map procedures, which may be left out, as AccessorsSwapFields
        // shows.
        EXPECT_EQ(
            TIFFClientOpen("x", "w", &f, tiff_test::mem_read, tiff_test::mem_write,
                           tiff_test::mem_seek, nullptr, tiff_test::mem_size, nullptr, nullptr),
            nullptr);
        EXPECT_TRUE(log.has_error("One of the client procedures is NULL pointer.")) << log.dump();
    }
}

// A header-only open leaves the handle without field definitions, so even Compression can be
// neither read nor set.
TEST(OpenTest, HeaderOnlyHandleHasNoFields) {
    MessageLog log;
    // A big-endian header: the last four bytes, 0, 0, 0, 8, give a directory offset of 8 after
    // swapping.
    MemFile f({0x4D, 0x4D, 0, 42, 0, 0, 0, 8});
    TIFF* tif = open_mem(&f, "rh");
    ASSERT_NE(tif, nullptr);
    // Swapping is relative to the host, so this expectation holds on a little-endian machine.
    EXPECT_EQ(TIFFIsByteSwapped(tif), 1);
    EXPECT_EQ(TIFFIsBigEndian(tif), 1);
    // The offset is held ready as the next directory to read, although nothing has been read from
    // it.
    EXPECT_EQ(tif->tif_nextdiroff, 8u);
    EXPECT_EQ(f.maps, 1);  // read-only handles map by default
    uint16_t v;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_COMPRESSION, &v), 0);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 1), 0);
    // 259 is the number of TIFFTAG_COMPRESSION. The set above is refused because the tag is
    // unknown, not because the value is wrong.
    EXPECT_TRUE(log.has_error("mem.tif: Unknown tag 259")) << log.dump();
    TIFFClose(tif);
    EXPECT_EQ(f.unmaps, 1);
    EXPECT_EQ(f.closes, 1);
}

TEST(OpenTest, AccessorsSwapFields) {
    MemFile f;
    TIFF* tif = open_mem(&f, "w", "first");
    ASSERT_NE(tif, nullptr);
    EXPECT_STREQ(TIFFFileName(tif), "first");
    const char* second = "second";
    // The setters hand back the previous value, which lets a caller restore it later, as is done
    // below.
    const char* first = TIFFSetFileName(tif, second);
    EXPECT_STREQ(first, "first");
    // EXPECT_EQ compares the pointers here, not the text. The handle keeps the caller's pointer
    // without copying the string, so the string must stay alive while it is in use.
    EXPECT_EQ(TIFFFileName(tif), second);
    EXPECT_EQ(TIFFSetFileName(tif, first), second);
    EXPECT_EQ(TIFFSetFileno(tif, 7), 0);
    EXPECT_EQ(TIFFFileno(tif), 7);
    EXPECT_EQ(TIFFSetMode(tif, 0), 2);
    // Puts mode 2 back before the close, and the returned 0 confirms that the previous set took
    // effect.
    EXPECT_EQ(TIFFSetMode(tif, 2), 0);
    EXPECT_EQ(TIFFClientdata(tif), &f);
    EXPECT_EQ(TIFFGetReadProc(tif), tiff_test::mem_read);
    EXPECT_EQ(TIFFGetMapFileProc(tif), tiff_test::mem_map);
    EXPECT_EQ(TIFFIsMSB2LSB(tif), 1);
    EXPECT_EQ(TIFFIsTiled(tif), 0);
    // UINT32_MAX marks that no row, and on the next line no strip, has been worked on yet.
    EXPECT_EQ(TIFFCurrentRow(tif), UINT32_MAX);
    EXPECT_EQ(TIFFCurrentStrip(tif), UINT32_MAX);
    TIFFClose(tif);
    // Missing map procedures are replaced by ones that never map.
    MemFile g;
    tif =
        TIFFClientOpen("g", "w", &g, tiff_test::mem_read, tiff_test::mem_write, tiff_test::mem_seek,
                       tiff_test::mem_close, tiff_test::mem_size, nullptr, nullptr);
    ASSERT_NE(tif, nullptr);
    void* base = nullptr;
    toff_t size = 0;
    EXPECT_EQ(TIFFGetMapFileProc(tif)(&g, &base, &size), 0);
    TIFFClose(tif);
}

// The default file I/O over real files.
TEST(OpenTest, FilesOpenByNameDescriptorAndWideName) {
    suite::test::TempDir dir;
    MessageLog log;
    const std::string missing = dir.file("missing.tif");
    EXPECT_EQ(TIFFOpen(missing.c_str(), "r"), nullptr);
    EXPECT_TRUE(log.has_error(missing + ": Cannot open")) << log.dump();
    EXPECT_EQ(log.all()[0].module, "TIFFOpen");

    // r+ creates a missing file and writes a header into it.
    const std::string created = dir.file("created.tif");
    TIFF* tif = TIFFOpen(created.c_str(), "r+");
    ASSERT_NE(tif, nullptr);
    EXPECT_EQ(TIFFFileno(tif), tif->tif_fd);
    TIFFClose(tif);
    EXPECT_EQ(suite::test::read_file(created),
              (std::vector<uint8_t>{0x49, 0x49, 42, 0, 0, 0, 0, 0}));

    const std::string big = dir.file("big.tif");
    // The 8 asks for BigTIFF and the b for big-endian order; the letters may come in either order.
    tif = TIFFOpen(big.c_str(), "w8b");
    ASSERT_NE(tif, nullptr);
    TIFFClose(tif);
    EXPECT_EQ(suite::test::read_file(big).size(), 16u);

    // Reading it back: mapped by default, never with 'u'; the descriptor stays the caller's
    // until TIFFClose.
    for (const char* mode : {"rh", "rhu"}) {
        SCOPED_TRACE(mode);
        const int fd = ::open(big.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        tif = TIFFFdOpen(fd, big.c_str(), mode);
        ASSERT_NE(tif, nullptr);
        EXPECT_EQ(TIFFFileno(tif), fd);
        // For rh, index 2 is the string's terminator, so a mapping is expected; for rhu it is the
        // letter u, so none is.
        EXPECT_EQ(isMapped(tif), mode[2] != 'u');
        // The file is big-endian, yet the version compares equal to plain 43: the header in the
        // handle has already been swapped to host order.
        EXPECT_EQ(tif->tif_header.big.tiff_version, 43);
        TIFFClose(tif);
        EXPECT_EQ(::close(fd), -1);  // already closed by TIFFClose
    }

    // Widens the path one char at a time, which is correct for plain ASCII names.
    const std::wstring wide(big.begin(), big.end());
    tif = TIFFOpenW(wide.c_str(), "rh");
    ASSERT_NE(tif, nullptr);
    EXPECT_STREQ(TIFFFileName(tif), big.c_str());
    TIFFClose(tif);
    // The log already holds the same "Cannot open" text from TIFFOpen. Without clearing it, the
    // text check could pass on the old message and the first entry would name the wrong module.
    log.clear();
    const std::wstring wmissing(missing.begin(), missing.end());
    EXPECT_EQ(TIFFOpenW(wmissing.c_str(), "r"), nullptr);
    EXPECT_TRUE(log.has_error(missing + ": Cannot open")) << log.dump();
    EXPECT_EQ(log.all()[0].module, "TIFFOpenW");
}

// Captures what the default handlers write to standard error.
std::string capture_stderr(void (*emit)()) {
    // Pushes out text buffered earlier, so it goes to the real stderr and not into the capture.
    fflush(stderr);
    // A writable array, because mkstemp replaces the X characters in place; unlink later needs the
    // resulting name.
    char path[] = "/tmp/tesselka-stderr-XXXXXX";
    const int fd = mkstemp(path);
    // Keeps a second descriptor for the real stderr, the only way back once descriptor 2 is
    // redirected.
    const int saved = dup(2);
    dup2(fd, 2);
    emit();
    // Must come before descriptor 2 is restored, or text still in the buffer would miss the file.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    char buf[4096];
    // fd and the redirected descriptor 2 share one file offset, which stands at the end after the
    // writes.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    return out;
}

// With a null module the caption starts with the library's own name; otherwise the module takes
// that place.
TEST(OpenTest, DefaultHandlersWriteCaptionAndCutText) {
    EXPECT_EQ(capture_stderr([] { TIFFError(nullptr, "value %d", 5); }),
              "TESSELKA Error: value 5\n");
    EXPECT_EQ(capture_stderr([] { TIFFWarning("TIFFOpen", "%s", "careful"); }),
              "TIFFOpen Warning: careful\n");
    // The block holds strlen(module) + strlen(fmt) + 256 + 8 bytes: caption, ": " and the text
    // cut to what is left (with its terminator).
    const std::string out = capture_stderr([] {
        const std::string long_text(1000, 'x');
        TIFFError("M", "%s", long_text.c_str());
    });
    // One byte for M, two for the format %s, then the fixed 256 and 8, giving 267.
    const size_t block = 1 + 2 + 256 + 8;
    // "M Error: " takes 9 bytes and the terminator 1, so 257 of the 1000 x characters remain. The
    // newline is added after the cut.
    EXPECT_EQ(out, "M Error: " + std::string(block - 9 - 1, 'x') + "\n");
}

TEST(OpenTest, ExtendedHandlerAloneGetsClientData) {
    static thandle_t seen = nullptr;
    static std::string text;
    auto prev = TIFFSetErrorHandler(nullptr);
    auto prev_ext =
        TIFFSetErrorHandlerExt([](thandle_t fd, const char*, const char* fmt, va_list ap) {
            // The statics carry the results out, since a handler passed as a function pointer has
            // no captures.
            seen = fd;
            char buf[64];
            vsnprintf(buf, sizeof buf, fmt, ap);
            text = buf;
        });
    // Only the address of this variable is used, as a client handle that can be recognised in the
    // handler.
    int token = 0;
    TIFFErrorExt(&token, "m", "%d-%s", 3, "x");
    EXPECT_EQ(seen, &token);
    EXPECT_EQ(text, "3-x");
    // Both channels off: the message is dropped.
    TIFFSetErrorHandlerExt(nullptr);
    TIFFErrorExt(&token, "m", "dropped");
    TIFFSetErrorHandler(prev);
    TIFFSetErrorHandlerExt(prev_ext);
    EXPECT_NE(std::string(TIFFGetVersion()).find("TESSELKA"), std::string::npos);
}

}  // namespace
