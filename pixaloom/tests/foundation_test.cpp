// Structures, memory, messages, shared utilities and gamma tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include "pngpriv.h"
#include "tests/support/png_reader.h"

namespace {

using pngtest::Messages;

// A read structure whose messages land in m; errors jump back to the caller's setjmp.
png_struct* make_png(Messages* m) {
    // Passing m as the error pointer is what lets both handlers find the Messages object, so m
    // must outlive the returned structure.
    return png_create_read_struct(PIXALOOM_VER_STRING, m, pngtest::on_error, pngtest::on_warning);
}

// Runs fn(png) under a recovery point; false when it raised an error.
template <typename Fn>
bool guarded(png_struct* png, Fn fn) {
    // setjmp returns zero on the direct call and nonzero when an error jumps back here. The jump
    // abandons fn's stack frames, so callbacks must hold no locals whose destructors matter.
    if (setjmp(png_jmpbuf(png))) return false;
    fn(png);
    return true;
}

// Format 5 reads the value as hundred-thousandths and drops trailing zeros, so 220000 gives "2.2",
// and it drops a zero before the point. Formats 2 and 4 pad to two digits, and an unknown format
// yields an empty string.
TEST(MessageTest, NumberFormats) {
    struct Case {
        int format;
        uint64_t value;
        const char* text;
    } cases[] = {
        {5, 100000, "1"},
        {5, 45455, ".45455"},
        {5, 220000, "2.2"},
        {5, 0, "0"},
        {5, 1234567, "12.34567"},
        {2, 7, "07"},
        {4, 10, "0A"},
        {3, 0xbeef, "BEEF"},
        {1, 0, "0"},
        {1, 4294967295u, "4294967295"},
        {9, 5, ""},
    };
    for (const auto& c : cases) {
        char buf[number_buffer_size];
        // The second argument is the end of the buffer. Digits are laid down backwards from there,
        // so the text is read from the returned pointer and not from buf.
        EXPECT_STREQ(png_format_number(buf, buf + sizeof buf, c.format, c.value), c.text)
            << c.format << " " << c.value;
    }
    // Never writes before start: a 3-byte buffer holds two digits.
    char small[3];
    // The terminator takes the last byte, then 5 and 4 go in from the right. The higher digits 1,
    // 2 and 3 are dropped because start is reached.
    EXPECT_STREQ(png_format_number(small, small + 3, 1, 12345), "45");
}

TEST(MessageTest, WarningPrefixAndChunkPrefix) {
    Messages m;
    png_struct* png = make_png(&m);
    // A leading "#" marks a number that is stripped up to, but not including, the first space,
    // which is why " word" keeps its blank.
    png_warning(png, "#123 word");
    // With no space to stop at, the cut ends after 15 characters: "#" and the letters a to n go,
    // leaving "opq".
    png_warning(png, "#abcdefghijklmnopq");
    png->chunk_type = png_chunk('I', 'D', 'A', 'T');
    png_chunk_warning(png, "CRC error");
    // The bytes are 'a', 1, 'b' and '~'. The two that are not letters are printed as bracketed
    // hex, [01] and [7E].
    png->chunk_type = (uint32_t('a') << 24) | (1u << 16) | (uint32_t('b') << 8) | '~';
    png_chunk_warning(png, "x");
    png->chunk_type = chunk_tEXt;
    // The text after the "tEXt: " prefix is limited to 63 characters, so 37 of the 100 are lost.
    png_chunk_warning(png, std::string(100, 'z').c_str());
    ASSERT_EQ(m.warnings.size(), 5u);
    EXPECT_EQ(m.warnings[0], " word");
    EXPECT_EQ(m.warnings[1], "opq");
    EXPECT_EQ(m.warnings[2], "IDAT: CRC error");
    EXPECT_EQ(m.warnings[3], "a[01]b[7E]: x");
    EXPECT_EQ(m.warnings[4], "tEXt: " + std::string(63, 'z'));
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(MessageTest, TemplatesAndParameters) {
    Messages m;
    png_struct* png = make_png(&m);
    // The parameters stay in p between messages, so each call below only sets the slots it adds or
    // changes.
    png_warning_parameters p;
    png_warning_parameter_unsigned(p, 1, number_format_u, 3);
    png_formatted_warning(png, p, "Unknown compression type @1");
    png_warning_parameter_signed(p, 2, number_format_u, -5);
    // Slot 9 is out of range, so the call must leave p alone. In the next template "@9" then loses
    // its "@" and prints a plain 9.
    png_warning_parameter(p, 9, "ignored");
    // "@@" gives one "@", and an "@" at the very end of the template is kept because nothing
    // follows it to select a parameter.
    png_formatted_warning(png, p, "@2 @@ @9 end@");
    // Without a parameter array the template goes out unchanged, "@1" included.
    png_formatted_warning(png, nullptr, "raw @1");
    // A slot holds 31 characters and a terminator, so the 50 letters are cut when stored.
    png_warning_parameter(p, 3, std::string(50, 'q').c_str());
    png_formatted_warning(png, p, "@3");
    ASSERT_EQ(m.warnings.size(), 4u);
    EXPECT_EQ(m.warnings[0], "Unknown compression type 3");
    EXPECT_EQ(m.warnings[1], "-5 @ 9 end@");
    EXPECT_EQ(m.warnings[2], "raw @1");
    EXPECT_EQ(m.warnings[3], std::string(31, 'q'));
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(MessageTest, ErrorsJumpAndBenignErrorsFollowTheFlag) {
    Messages m;
    png_struct* png = make_png(&m);
    // Benign errors are fatal until they are allowed. The same structure stays usable after the
    // jump because guarded sets a fresh recovery point for the next call.
    EXPECT_FALSE(guarded(png, [](png_struct* p) { png_benign_error(p, "benign"); }));
    EXPECT_EQ(m.error, "benign");
    png_set_benign_errors(png, 1);
    EXPECT_TRUE(guarded(png, [](png_struct* p) { png_benign_error(p, "benign"); }));
    EXPECT_EQ(m.warnings.back(), "benign");
    EXPECT_FALSE(guarded(png, [](png_struct* p) { png_fixed_error(p, "gamma value"); }));
    EXPECT_EQ(m.error, "fixed point overflow in gamma value");
    // Only the platform's jump buffer size is accepted.
    EXPECT_EQ(png_set_longjmp_fn(png, longjmp, 64), nullptr);
    // The accepted call returns the jump buffer itself, hence the check against null.
    EXPECT_NE(png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf)), nullptr);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

// EXPECT_DEATH runs its statement in a child process and needs a nonzero exit as well as matching
// stderr text. The first case has neither a structure nor a message, so "undefined" stands in. The
// second clears longjmp_fn to take away the way back.
TEST(MessageDeathTest, NoRecoveryPointEndsTheProcessWithAFailure) {
    EXPECT_DEATH(png_error(nullptr, nullptr), "pixaloom error: undefined");
    EXPECT_DEATH(
        {
            png_struct* png =
                png_create_read_struct(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr);
            png->longjmp_fn = nullptr;
            png_error(png, "boom");
        },
        "pixaloom error: boom");
}

TEST(MessageTest, SafecatStopsAtTheBuffer) {
    char buf[8];
    // The return value is the new end position, to be passed as the position of the next append.
    EXPECT_EQ(png_safecat(buf, sizeof buf, 0, "abc"), 3u);
    // Four of the seven letters fit after "abc", as the eighth byte is kept for the terminator.
    EXPECT_EQ(png_safecat(buf, sizeof buf, 3, "defghij"), 7u);
    EXPECT_STREQ(buf, "abcdefg");
    // A position beyond the buffer, or a null buffer, writes nothing and hands the position back,
    // so chained appends need no checks between them.
    EXPECT_EQ(png_safecat(buf, sizeof buf, 9, "x"), 9u);
    EXPECT_EQ(png_safecat(nullptr, 4, 0, "x"), 0u);
}

// A different patch level is accepted but flagged, while a different major or minor number is
// refused. "1.5.140" shows that the comparison runs through the end of the string, since "1.5.14"
// is only its prefix.
TEST(StructTest, VersionCheck) {
    struct Case {
        const char* version;
        bool accepted;
        bool mismatch;
    } cases[] = {
        {"1.5.14", true, false}, {"1.5.13", true, true}, {"1.4.0", false, true},
        {"2.0", false, true},    {nullptr, false, true}, {"1.5.140", true, true},
    };
    for (const auto& c : cases) {
        Messages m;
        png_struct* png =
            png_create_read_struct(c.version, &m, pngtest::on_error, pngtest::on_warning);
        EXPECT_EQ(png != nullptr, c.accepted) << (c.version ? c.version : "null");
        if (png) {
            EXPECT_EQ((png->flags & version_mismatch) != 0, c.mismatch);
            png_destroy_read_struct(&png, nullptr, nullptr);
        } else {
            // Refusal is reported as a warning, not an error, because the caller has no structure
            // yet on which to set a recovery point.
            ASSERT_EQ(m.warnings.size(), 1u);
            EXPECT_EQ(m.warnings[0], std::string("Application built with pixaloom-") +
                                         (c.version ? c.version : "") + " but running with 1.5.14");
        }
    }
    // The number is major * 10000 + minor * 100 + patch, so 1.5.14 becomes 10514.
    EXPECT_EQ(png_access_version_number(), 10514u);
    EXPECT_STREQ(png_get_header_ver(nullptr), "1.5.14");
    EXPECT_STREQ(png_get_header_version(nullptr),
                 " pixaloom version 1.5.14 - January 24, 2013\n\n");
    EXPECT_EQ(png_get_copyright(nullptr)[0], '\n');
}

// Counts blocks through the caller's allocator.
struct Pool {
    // Outstanding blocks with their sizes; an empty map means everything allocated has been
    // returned.
    std::map<void*, size_t> live;
    size_t allocations = 0;
    // When set, pool_malloc returns null and records nothing.
    bool fail = false;
};

void* pool_malloc(png_struct* png, size_t size) {
    // The pool is found through the structure's memory pointer, so the library must have that
    // pointer in place before its first allocation during creation.
    auto* pool = static_cast<Pool*>(png_get_mem_ptr(png));
    if (pool->fail) return nullptr;
    void* p = std::malloc(size);
    pool->live[p] = size;
    ++pool->allocations;
    return p;
}

void pool_free(png_struct* png, void* p) {
    auto* pool = static_cast<Pool*>(png_get_mem_ptr(png));
    // Blocks of another allocator must never arrive here.
    ASSERT_EQ(pool->live.count(p), 1u);
    // ASSERT_EQ returns from this function on failure, so an unknown pointer is neither erased nor
    // freed.
    pool->live.erase(p);
    std::free(p);
}

TEST(StructTest, CustomAllocatorBalancesAcrossCreateErrorAndDestroy) {
    Pool pool;
    Messages m;
    png_struct* png = png_create_read_struct_2(PIXALOOM_VER_STRING, &m, pngtest::on_error,
                                               pngtest::on_warning, &pool, pool_malloc, pool_free);
    ASSERT_NE(png, nullptr);
    png_info* info = png_create_info_struct(png);
    png_info* end = png_create_info_struct(png);
    // A record smaller than ours is replaced through the same allocator.
    png_info_init_3(&info, 4);
    ASSERT_NE(info, nullptr);
    const png_text t[2] = {
        {-1, const_cast<char*>("k1"), const_cast<char*>("v1"), 0, 0, nullptr, nullptr},
        {-1, const_cast<char*>("k2"), const_cast<char*>("v2"), 0, 0, nullptr, nullptr}};
    // The texts are attached to end, so its destruction has owned data to release besides the
    // record itself.
    png_set_text(png, end, t, 2);
    const uint8_t keep[5] = {'a', 'b', 'c', 'd', 0};
    png_set_keep_unknown_chunks(png, 3, keep, 1);
    // The signature is complete but only two bytes of the first chunk header follow, so
    // png_read_info runs out of data and jumps out in mid-read. Whatever it had allocated must
    // still be released below.
    const std::vector<uint8_t> file = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0};
    pngtest::MemorySource src{file.data(), file.size(), 0};
    png_set_read_fn(png, &src, pngtest::read_memory);
    EXPECT_FALSE(guarded(png, [info](png_struct* p) { png_read_info(p, info); }));
    EXPECT_GT(pool.allocations, 4u);
    // Destruction takes the addresses of all three pointers and sets them to null, which keeps
    // callers from using stale ones.
    png_destroy_read_struct(&png, &info, &end);
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_TRUE(pool.live.empty()) << pool.live.size() << " blocks left";

    // A failing allocator makes creation return null without leaking.
    pool.fail = true;
    EXPECT_EQ(png_create_read_struct_2(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr, &pool,
                                       pool_malloc, pool_free),
              nullptr);
    EXPECT_TRUE(pool.live.empty());
}

TEST(StructTest, MemoryFunctions) {
    Messages m;
    png_struct* png = make_png(&m);
    EXPECT_EQ(png_malloc(png, 0), nullptr);
    EXPECT_EQ(png_malloc(nullptr, 10), nullptr);
    // zlib's allocator with a zero size neither divides by zero nor allocates.
    EXPECT_EQ(png_zalloc(png, 10, 0), nullptr);
    void* z = png_zalloc(png, 3, 5);
    EXPECT_NE(z, nullptr);
    png_zfree(png, z);
    const uint32_t flags = png->flags;
    // A zero size must not only return null but also leave the flags word exactly as it was.
    EXPECT_EQ(png_malloc_warn(png, 0), nullptr);
    EXPECT_EQ(png->flags, flags);
    auto* c = static_cast<uint8_t*>(png_calloc(png, 16));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(c[i], 0);
    png_free(png, c);
    png_free(png, nullptr);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(StructTest, FreeDataAndFreer) {
    Messages m;
    png_struct* png = make_png(&m);
    png_info* info = png_create_info_struct(png);
    const png_text t[2] = {
        {-1, const_cast<char*>("a"), const_cast<char*>("1"), 0, 0, nullptr, nullptr},
        {0, const_cast<char*>("b"), const_cast<char*>("2"), 0, 0, nullptr, nullptr}};
    png_set_text(png, info, t, 2);
    // An index frees that one entry: its key becomes null, but the array, the other entry and the
    // ownership bit stay.
    png_free_data(png, info, free_text, 0);
    EXPECT_EQ(info->text[0].key, nullptr);
    EXPECT_NE(info->text[1].key, nullptr);
    EXPECT_TRUE(info->owned_data & free_text);
    // An index of -1 frees all entries and the array, resets the count and clears the ownership
    // bit.
    png_free_data(png, info, free_text, -1);
    EXPECT_EQ(info->text, nullptr);
    EXPECT_EQ(info->text_count, 0);
    EXPECT_FALSE(info->owned_data & free_text);

    // The caller takes over the palette: destruction leaves it alone.
    const png_color pal[2] = {{1, 2, 3}, {4, 5, 6}};
    png_set_PLTE(png, info, pal, 2);
    // The pointer is saved now because info is gone after destruction.
    png_color* kept = info->palette;
    // The value 2 hands ownership to the caller. The unknown value 7 on the next line only warns
    // and must not undo that.
    png_data_freer(png, info, 2, free_plte);
    png_data_freer(png, info, 7, free_plte);
    EXPECT_EQ(m.warnings.back(), "Unknown freer parameter in png_data_freer");
    png_destroy_read_struct(&png, &info, nullptr);
    EXPECT_EQ(kept[1].green, 5);
    // std::free fits here because make_png installs no custom allocator, so the palette came from
    // the default one.
    std::free(kept);
}

// png_read_destroy clears the jump function but keeps the message handlers and their pointer. The
// structure itself remains allocated, so the full destroy at the end must cope with one already
// emptied.
TEST(StructTest, ErrorPathSurvivesReadDestroy) {
    Messages m;
    png_struct* png = make_png(&m);
    png_read_destroy(png, nullptr, nullptr);
    EXPECT_EQ(png->longjmp_fn, nullptr);
    EXPECT_EQ(png_get_error_ptr(png), &m);
    png_warning(png, "still here");
    EXPECT_EQ(m.warnings.back(), "still here");
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(UtilityTest, SignatureCompare) {
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    EXPECT_EQ(png_sig_cmp(sig, 0, 8), 0);
    // A start past the last signature byte, or a count of zero, leaves nothing to compare and
    // gives -1 rather than a match.
    EXPECT_EQ(png_sig_cmp(sig, 8, 1), -1);
    EXPECT_EQ(png_sig_cmp(sig, 0, 0), -1);
    uint8_t bad[8];
    std::memcpy(bad, sig, 8);
    bad[0] = 'G';
    EXPECT_EQ(png_sig_cmp(bad, 6, 8), 0);  // only bytes 6 and 7 compared
    EXPECT_NE(png_sig_cmp(bad, 0, 8), 0);
}

// Faults are gathered as warnings in a fixed order, then one error ends the check. A width that is
// too large for pixel processing but otherwise valid warns without failing.
TEST(UtilityTest, CheckIHDRWarnsForEveryFaultThenFailsOnce) {
    struct Case {
        uint32_t w, h;
        int depth, color, interlace, filter;
        uint32_t mng;
        bool signature;
        std::vector<std::string> warnings;
        bool fails;
    } cases[] = {
        {0,
         1,
         3,
         0,
         0,
         0,
         0,
         false,
         {"Image width is zero in IHDR", "Invalid bit depth in IHDR"},
         true},
        {1, 1, 16, 3, 0, 0, 0, false, {"Invalid color type/bit depth combination in IHDR"}, true},
        {1, 1, 4, 2, 0, 0, 0, false, {"Invalid color type/bit depth combination in IHDR"}, true},
        {1,
         1,
         8,
         5,
         2,
         0,
         0,
         false,
         {"Invalid color type in IHDR", "Unknown interlace method in IHDR"},
         true},
        {1, 1, 8, 6, 0, 64, 4, false, {}, false},
        {1,
         1,
         8,
         6,
         0,
         64,
         4,
         true,
         {"MNG features are not allowed in a PNG datastream", "Unknown filter method in IHDR",
          "Invalid filter method in IHDR"},
         true},
        {536870799,
         1,
         8,
         0,
         0,
         0,
         0,
         false,
         {"Width is too large for pixaloom to process pixels"},
         false},
        {0x80000000u,
         1,
         8,
         0,
         0,
         0,
         0,
         false,
         {"Image width exceeds user limit in IHDR", "Invalid image width in IHDR",
          "Width is too large for pixaloom to process pixels"},
         true},
    };
    for (const auto& c : cases) {
        Messages m;
        png_struct* png = make_png(&m);
        png->mng_features = c.mng;
        // Filter 64 passes with the MNG feature bit set only while no PNG signature has been seen.
        // This flag turns the accepted 8-bit RGBA case into the rejected one.
        if (c.signature) png->mode |= seen_signature;
        const bool ok = guarded(png, [&c](png_struct* p) {
            png_check_IHDR(p, c.w, c.h, c.depth, c.color, c.interlace, 0, c.filter);
        });
        EXPECT_EQ(!ok, c.fails);
        // Comparing the whole vector checks the order and the absence of extra warnings too.
        EXPECT_EQ(m.warnings, c.warnings);
        if (c.fails) {
            EXPECT_EQ(m.error, "Invalid IHDR data");
        }
        png_destroy_read_struct(&png, nullptr, nullptr);
    }
}

TEST(UtilityTest, RowBytesDoNotWrap) {
    Messages m;
    png_struct* png = make_png(&m);
    png_info* info = png_create_info_struct(png);
    ASSERT_TRUE(guarded(
        png, [info](png_struct* p) { png_set_IHDR(p, info, 0x7fffffffu, 1, 16, 6, 0, 0, 0); }));
    // Four 16-bit channels take 8 bytes per pixel, so the row is 17179869176 bytes. A 32-bit
    // intermediate would lose the upper part, whether counted in bits or bytes.
    EXPECT_EQ(png_get_rowbytes(png, info), size_t(0x7fffffff) * 8);
    png_destroy_read_struct(&png, &info, nullptr);
}

TEST(UtilityTest, FixedPointArithmetic) {
    png_fixed_point r = 7;
    // png_muldiv computes a * times / divisor, returning 1 on success and 0 when the divisor is
    // zero or the result does not fit.
    EXPECT_EQ(png_muldiv(&r, 5, 6, 0), 0);
    EXPECT_EQ(png_muldiv(&r, 0, 6, 7), 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(png_muldiv(&r, 10, 3, 4), 1);
    EXPECT_EQ(r, 8);  // 7.5 rounds up
    EXPECT_EQ(png_muldiv(&r, -10, 3, 4), 1);
    EXPECT_EQ(r, -7);  // floor(-7.5 + 0.5)
    // The result, 4000000000, is above the signed 32-bit maximum of 2147483647.
    EXPECT_EQ(png_muldiv(&r, 2000000000, 2, 1), 0);
    // Values are scaled by 100000, so the reciprocal is 1e10 / 45455 = 219997.8, rounded to
    // 219998. Zero has no reciprocal and yields 0.
    EXPECT_EQ(png_reciprocal(45455), 219998);
    EXPECT_EQ(png_reciprocal(0), 0);
    EXPECT_EQ(png_reciprocal2(45455, 220000), 99999);  // 1e15 / 45455 / 220000 = 99999.0...
    uint32_t hi, lo;
    // The negative product is delivered as two's complement split into 32-bit halves, which are
    // joined again for the comparison.
    png_64bit_product(-3, 1 << 30, &hi, &lo);
    EXPECT_EQ((uint64_t(hi) << 32) | lo, uint64_t(int64_t(-3) << 30));
    Messages m;
    png_struct* png = make_png(&m);
    EXPECT_EQ(png_fixed(png, 2.2, "x"), 220000);
    EXPECT_FALSE(guarded(png, [](png_struct* p) { png_fixed(p, 1e300, "huge"); }));
    EXPECT_EQ(m.error, "fixed point overflow in huge");
    // NaN makes every ordered comparison false, so the range test must be written so that NaN
    // counts as out of range.
    EXPECT_FALSE(guarded(png, [](png_struct* p) { png_fixed(p, NAN, "nan"); }));
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(UtilityTest, Chromaticities) {
    Messages m;
    png_struct* png = make_png(&m);
    // The arguments run white, red, green, blue. A white y of zero is refused with the same
    // message as a negative value.
    EXPECT_EQ(png_check_cHRM_fixed(png, 31270, 0, 64000, 33000, 30000, 60000, 15000, 6000), 0);
    EXPECT_EQ(m.warnings.back(), "Ignoring attempt to set negative chromaticity value");
    // Red, green and blue on one line, in both orders of the differences.
    EXPECT_EQ(png_check_cHRM_fixed(png, 31270, 32900, 10000, 10000, 20000, 20000, 30000, 30000), 0);
    EXPECT_EQ(m.warnings.back(), "Ignoring attempt to set cHRM RGB triangle with zero area");
    EXPECT_EQ(png_check_cHRM_fixed(png, 31270, 32900, 30000, 30000, 20000, 20000, 10000, 10000), 0);
    // Red x + y is 114000, more than the 100000 that stands for 1.0, so no non-negative z remains.
    EXPECT_EQ(png_check_cHRM_fixed(png, 31270, 32900, 64000, 50000, 30000, 60000, 15000, 6000), 0);
    EXPECT_EQ(m.warnings.back(), "Invalid cHRM red point");
    m.warnings.clear();
    EXPECT_EQ(png_check_cHRM_fixed(png, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000), 1);
    EXPECT_TRUE(m.warnings.empty());

    const png_xy srgb = {64000, 33000, 30000, 60000, 15000, 6000, 31270, 32900};
    png_XYZ XYZ;
    ASSERT_EQ(png_XYZ_from_xy(&XYZ, srgb), 0);
    // The luminances of the three primaries add up to that of white, 100000; the tolerance covers
    // rounding in each term.
    EXPECT_NEAR(XYZ.redY + XYZ.greenY + XYZ.blueY, 100000, 5);
    EXPECT_NEAR(XYZ.redY, 21264, 30);  // the sRGB luminance of red
    png_xy back;
    ASSERT_EQ(png_xy_from_XYZ(&back, XYZ), 0);
    EXPECT_NEAR(back.redx, 64000, 2);
    EXPECT_NEAR(back.whitey, 32900, 2);
    png_xy bad = srgb;
    bad.redx = 100001;
    // The return conventions differ: png_XYZ_from_xy gives 0 for success and 1 for bad input,
    // while the checked form gives 0 for failure and warns.
    EXPECT_EQ(png_XYZ_from_xy(&XYZ, bad), 1);
    EXPECT_EQ(png_XYZ_from_xy_checked(png, &XYZ, bad), 0);
    EXPECT_EQ(m.warnings.back(), "extreme cHRM chunk cannot be converted to tristimulus values");
    png_destroy_read_struct(&png, nullptr, nullptr);
}

// The scan stops at the first character that cannot continue the number. "1.5.3" is complete at
// index 3, before the second point, while "1E" uses both characters and is still incomplete for
// want of exponent digits.
TEST(UtilityTest, NumberGrammar) {
    struct Case {
        const char* text;
        int complete;
        size_t stop;
    } cases[] = {
        {"1", 1, 1}, {"1.", 1, 2},    {".5", 1, 2},  {"-0.25E+3", 1, 8}, {"1E", 0, 2},
        {".", 0, 1}, {"1.5.3", 1, 3}, {"+-1", 0, 1}, {"1e-5x", 1, 4},    {"", 0, 0},
    };
    for (const auto& c : cases) {
        // State and position are both read and updated by the call, so they must start from zero
        // for each text.
        int state = 0;
        size_t at = 0;
        EXPECT_EQ(png_check_fp_number(c.text, std::strlen(c.text), &state, &at), c.complete)
            << c.text;
        EXPECT_EQ(at, c.stop) << c.text;
    }
    EXPECT_NE(png_check_fp_string("2.5", 3), 0);
    // The string form also requires that the whole text be used, so a valid number followed by "x"
    // fails.
    EXPECT_EQ(png_check_fp_string("2.5x", 4), 0);
    int state = 0;
    size_t at = 0;
    png_check_fp_number("-0.0", 4, &state, &at);
    // The sign is recorded even for zero, so a caller needs both flags to tell "-0.0" from a truly
    // negative number.
    EXPECT_TRUE(state & fp_negative);
    EXPECT_FALSE(state & fp_nonzero);
}

// The exponent form is used where it is shorter: 1000 becomes "1E3", but 100 stays because "1E2"
// saves nothing. Rounding may carry through all digits, as when 9.999999 becomes "10".
TEST(UtilityTest, FloatingPointText) {
    struct Case {
        double value;
        unsigned precision;
        const char* text;
    } cases[] = {
        {1.5, 5, "1.5"},          {0.5, 5, ".5"},     {0.001, 5, ".001"},
        {2.5e-5, 5, "25E-6"},     {100, 5, "100"},    {1234, 5, "1234"},
        {123456, 5, "123460"},    {1000, 5, "1E3"},   {0.0001, 5, "1E-4"},
        {12345678, 5, "12346E3"}, {0, 5, "0"},        {-1.5, 5, "-1.5"},
        {9.999999, 5, "10"},      {1.999996, 5, "2"}, {0.0999999, 5, ".1"},
        {1e300 * 1e10, 5, "inf"}, {0.05, 5, ".05"},   {3.14159265, 0, "3.14159265"},
    };
    Messages m;
    png_struct* png = make_png(&m);
    for (const auto& c : cases) {
        char buf[32];
        ASSERT_TRUE(guarded(png, [&](png_struct* p) {
            png_ascii_from_fp(p, buf, sizeof buf, c.value, c.precision);
        }));
        EXPECT_STREQ(buf, c.text) << c.value;
    }
    char small[9];
    // Nine bytes would hold "1.5", but the size is checked against the requested precision before
    // formatting, so the call fails whatever the value.
    EXPECT_FALSE(guarded(png, [&](png_struct* p) { png_ascii_from_fp(p, small, 9, 1.5, 5); }));
    EXPECT_EQ(m.error, "ASCII conversion buffer too small");

    struct FixedCase {
        png_fixed_point value;
        const char* text;
    } fixed[] = {{45455, ".45455"},
                 {150000, "1.5"},
                 {0, "0"},
                 {-250000, "-2.5"},
                 {-2147483647 - 1, "-21474.83648"},
                 {100000, "1"}};
    for (const auto& c : fixed) {
        // Thirteen bytes is the exact need of the longest result: "-21474.83648" has 12
        // characters, plus the terminator.
        char buf[13];
        ASSERT_TRUE(
            guarded(png, [&](png_struct* p) { png_ascii_from_fixed(p, buf, 13, c.value); }));
        EXPECT_STREQ(buf, c.text);
    }
    EXPECT_FALSE(guarded(png, [&](png_struct* p) { png_ascii_from_fixed(p, small, 9, 1); }));
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(UtilityTest, Rfc1123Dates) {
    Messages m;
    png_struct* png = make_png(&m);
    const png_time t = {2013, 1, 1, 0, 0, 0};
    EXPECT_STREQ(png_convert_to_rfc1123(png, &t), "1 Jan 2013 00:00:00 +0000");
    // Second 60 is allowed for a leap second; 61 is the first value refused.
    const png_time t2 = {1999, 12, 31, 23, 59, 60};
    EXPECT_STREQ(png_convert_to_rfc1123(png, &t2), "31 Dec 1999 23:59:60 +0000");
    const png_time bad = {2013, 1, 1, 0, 0, 61};
    EXPECT_EQ(png_convert_to_rfc1123(png, &bad), nullptr);
    EXPECT_EQ(m.warnings.back(), "Ignoring invalid time value");
    EXPECT_EQ(png_convert_to_rfc1123(nullptr, &t), nullptr);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

double gamma_8bit(unsigned i, double g) {
    // The index is scaled to 0..1, raised to g and scaled back with rounding. For example, 128
    // with g = 0.45455 gives about 186.4, hence 186.
    return std::floor(255 * std::pow(i / 255.0, g) + 0.5);
}

TEST(GammaTest, EightBitTablesFollowThePowerLaw) {
    Messages m;
    png_struct* png = make_png(&m);
    for (png_fixed_point g : {45455, 220000, 100000, 95000, 105000, 94999, 151724}) {
        uint8_t* table = nullptr;
        png_build_8bit_table(png, &table, g);
        for (unsigned i = 0; i < 256; ++i) {
            // A gamma judged not significant must give the identity table. The end points 0 and
            // 255 map to themselves under a positive power, so they are expected exactly, free of
            // floating-point error.
            const unsigned want = !png_gamma_significant(g) || i == 0 || i == 255
                                      ? i
                                      : unsigned(gamma_8bit(i, g / 100000.0));
            ASSERT_EQ(table[i], want) << g << " " << i;
        }
        png_free(png, table);
    }
    png_destroy_read_struct(&png, nullptr, nullptr);
}

TEST(GammaTest, SixteenBitTablesAndShifts) {
    Messages m;
    png_struct* png = make_png(&m);
    for (unsigned shift : {0u, 4u, 8u}) {
        for (png_fixed_point g : {100000, 45455}) {
            uint16_t** table = nullptr;
            png_build_16bit_table(png, &table, shift, g);
            // The shift drops low bits of the sample, leaving kept in the range 0..max; at shift
            // 4, max is 4095.
            const unsigned max = (1u << (16 - shift)) - 1;
            for (unsigned v = 0; v < 65536; v += 97) {
                const unsigned kept = v >> shift;
                unsigned want;
                if (png_gamma_significant(g)) {
                    want =
                        unsigned(std::floor(65535 * std::pow(kept / double(max), g / 1e5) + 0.5));
                } else {
                    // The kept bits are stretched back to 16 with rounding. At shift 4, v = 0x1234
                    // keeps 0x123 = 291, and (291 * 65535 + 2048) / 4095 = 4657, which is 0x1231.
                    want = shift == 0 ? v : (kept * 65535 + (1u << (15 - shift))) / max;
                }
                // The row comes from the remaining bits of the low byte and the column from the
                // high byte. At shift 4, 0x1234 is found in row 3, column 0x12.
                ASSERT_EQ(table[(v & 0xff) >> shift][v >> 8], want)
                    << shift << " " << g << " " << v;
            }
            // There are 256 >> shift rows, each its own allocation, so they must be freed before
            // the array that points to them.
            for (unsigned i = 0; i < (1u << (8 - shift)); ++i) png_free(png, table[i]);
            png_free(png, table);
        }
    }
    // The reduction table at gamma 1 and shift 8 holds w x 257.
    uint16_t** table = nullptr;
    png_build_16to8_table(png, &table, 8, 100000);
    // Multiplying by 257 repeats the byte in both halves, so 255 reaches the full 65535.
    for (unsigned w = 0; w < 256; ++w) EXPECT_EQ(table[0][w], w * 257);
    png_free(png, table[0]);
    png_free(png, table);
    png_destroy_read_struct(&png, nullptr, nullptr);
}

// The shift is 16 minus the significant bits, so 12 gives 4, and it is capped at 8, as for 2 bits.
// A count of 0 means unknown and gives no shift. Reduction to 8 bits raises the shift to at least
// 5.
TEST(GammaTest, ShiftFromSignificantBitsAndRebuild) {
    struct Case {
        int sbit;
        bool reduce;
        int shift;
    } cases[] = {{12, false, 4}, {12, true, 5}, {0, false, 0},
                 {16, false, 0}, {0, true, 5},  {2, false, 8}};
    for (const auto& c : cases) {
        Messages m;
        png_struct* png = make_png(&m);
        // Colour type 0 is grayscale, so the gray count is the one that decides the shift.
        png->color_type = 0;
        png->bit_depth = 16;
        png->significant_bits.gray = uint8_t(c.sbit);
        png->file_gamma = 45455;
        png->display_gamma = 220000;
        if (c.reduce) png->transforms |= transform_scale_16;
        png_build_gamma_table(png, 16);
        EXPECT_EQ(png->gamma_shift, c.shift) << c.sbit << " " << c.reduce;
        png_build_gamma_table(png, 16);
        // The exact match also proves that the first build was silent; only the second finds
        // tables already present.
        EXPECT_EQ(m.warnings, std::vector<std::string>{"gamma table being rebuilt"});
        // Destruction releases the one set of tables (checked by the sanitizer's leak check).
        png_destroy_read_struct(&png, nullptr, nullptr);
    }
}

}  // namespace
