// Object creation, states, abort and destruction of both kinds of object.
#include <gtest/gtest.h>

#include <cstring>

#include "jinternal.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Compressor;
using jpeg_test::Decompressor;
using jpeg_test::ErrorTrap;

TEST(ObjectTest, CreateChecksVersionBeforeAnything) {
    ErrorTrap trap;
    jpeg_decompress_struct d;
    // The fill leaves a garbage pointer in mem. Creation must clear it before raising the version
    // error, or a later destroy would follow it.
    std::memset(&d, 0xAB, sizeof d);
    d.err = &trap.pub;
    EXPECT_EQ(catch_error(trap, [&] { jpeg_CreateDecompress(&d, 89, sizeof d); }),
              JERR_BAD_LIB_VERSION);
    EXPECT_EQ(trap.text, "Wrong JPEG library version: library is 90, caller expects 89");
    EXPECT_EQ(d.mem, nullptr);

    jpeg_compress_struct c;
    std::memset(&c, 0xAB, sizeof c);
    c.err = &trap.pub;
    // A newer caller is refused just like an older one; the version has to match exactly.
    EXPECT_EQ(catch_error(trap, [&] { jpeg_CreateCompress(&c, 91, sizeof c); }),
              JERR_BAD_LIB_VERSION);
    EXPECT_EQ(c.mem, nullptr);
}

TEST(ObjectTest, CreateChecksRecordSize) {
    ErrorTrap trap;
    jpeg_decompress_struct d;
    d.err = &trap.pub;
    EXPECT_EQ(catch_error(trap, [&] { jpeg_CreateDecompress(&d, JPEG_LIB_VERSION, sizeof d - 1); }),
              JERR_BAD_STRUCT_SIZE);
    EXPECT_EQ(trap.text, "JPEG parameter struct mismatch: library thinks size is " +
                             std::to_string(sizeof d) + ", caller expects " +
                             std::to_string(sizeof d - 1));
    EXPECT_EQ(d.mem, nullptr);

    jpeg_compress_struct c;
    c.err = &trap.pub;
    // The size of the other kind of object stands in for a wrong size here; the check needs the
    // exact size of jpeg_compress_struct.
    EXPECT_EQ(catch_error(trap, [&] { jpeg_CreateCompress(&c, JPEG_LIB_VERSION, sizeof d); }),
              JERR_BAD_STRUCT_SIZE);
}

TEST(ObjectTest, CreateReportsAMissingMemoryManager) {
    ErrorTrap trap;
    jpeg_decompress_struct d;
    d.err = &trap.pub;
    // 16 bytes are too few for the memory manager itself, so creation fails at its first
    // allocation, reported as case 0.
    jpeg_mem_set_test_limit(16);
    const int code = catch_error(trap, [&] { jpeg_create_decompress(&d); });
    // The limit is lifted before the checks because it applies to the whole process and not just
    // to this object.
    jpeg_mem_set_test_limit(SIZE_MAX);
    EXPECT_EQ(code, JERR_OUT_OF_MEMORY);
    EXPECT_EQ(trap.text, "Insufficient memory (case 0)");
    EXPECT_EQ(d.mem, nullptr);
}

// Every byte that creation does not set on purpose reads as zero.
template <typename T>
bool zero_except(const T& obj, std::initializer_list<std::pair<size_t, size_t>> skip) {
    // The object is read byte by byte, so padding between fields has to be zero as well. Each skip
    // entry is an offset and a length, and the first nonzero byte outside them ends the search.
    const auto* p = reinterpret_cast<const unsigned char*>(&obj);
    for (size_t i = 0; i < sizeof obj; ++i) {
        bool skipped = false;
        for (auto [off, len] : skip) skipped |= i >= off && i < off + len;
        if (!skipped && p[i] != 0) return false;
    }
    return true;
}

// Gives the offset and size of a field as one entry of the skip list.
#define FIELD(T, f) std::pair<size_t, size_t>(offsetof(T, f), sizeof(T::f))

TEST(ObjectTest, FreshDecompressorKeepsClientDataAndZeroesTheRest) {
    ErrorTrap trap;
    jpeg_decompress_struct d;
    // With this fill, a field that creation forgets to clear reads as 0x5A bytes and fails the
    // zero check below.
    std::memset(&d, 0x5A, sizeof d);
    int tag = 0;
    d.err = &trap.pub;
    // Both err and client_data are set before creation and must survive the clearing of the
    // record.
    d.client_data = &tag;
    ASSERT_EQ(catch_error(trap, [&] { jpeg_create_decompress(&d); }), 0);
    EXPECT_EQ(d.err, &trap.pub);
    EXPECT_EQ(d.client_data, &tag);
    EXPECT_TRUE(d.is_decompressor);
    EXPECT_EQ(d.global_state, STATE_DECOMPRESS_START);
    EXPECT_NE(d.mem, nullptr);
    EXPECT_NE(d.marker, nullptr);
    EXPECT_NE(d.inputctl, nullptr);
    using D = jpeg_decompress_struct;
    EXPECT_TRUE(zero_except(
        d, {FIELD(D, err), FIELD(D, mem), FIELD(D, client_data), FIELD(D, is_decompressor),
            FIELD(D, global_state), FIELD(D, marker), FIELD(D, inputctl)}));
    jpeg_destroy_decompress(&d);
}

TEST(ObjectTest, FreshCompressorHasItsDefaults) {
    Compressor c;
    const jpeg_compress_struct& ci = c.cinfo;
    EXPECT_FALSE(ci.is_decompressor);
    EXPECT_EQ(ci.global_state, STATE_COMPRESS_START);
    for (int i = 0; i < NUM_QUANT_TBLS; ++i) {
        EXPECT_EQ(ci.quant_scale_percent[i], 100);
        EXPECT_EQ(ci.quant_tbl_ptrs[i], nullptr);
    }
    // These three belong together: a block of 8 x 8 ends at coefficient 63 and uses the full
    // zigzag table.
    EXPECT_EQ(ci.block_size, 8);
    EXPECT_EQ(ci.lim_Se, 63);
    EXPECT_EQ(ci.natural_order, jpeg_natural_order);
    EXPECT_EQ(ci.input_gamma, 1.0);
    EXPECT_EQ(ci.comp_info, nullptr);
    EXPECT_EQ(ci.dest, nullptr);
    EXPECT_EQ(ci.progression_script, nullptr);
    using C = jpeg_compress_struct;
    EXPECT_TRUE(zero_except(
        ci, {FIELD(C, err), FIELD(C, mem), FIELD(C, is_decompressor), FIELD(C, global_state),
             FIELD(C, input_gamma), FIELD(C, quant_scale_percent), FIELD(C, block_size),
             FIELD(C, natural_order), FIELD(C, lim_Se)}));
}

TEST(ObjectTest, AbortAndDestroyAreHarmlessWhenRepeated) {
    Decompressor d;
    jpeg_quant_table* q = jpeg_alloc_quant_table(d.common());
    jpeg_huff_table* h = jpeg_alloc_huff_table(d.common());
    EXPECT_FALSE(q->sent_table);
    EXPECT_FALSE(h->sent_table);
    d.cinfo.global_state = STATE_DECOMPRESS_READY;
    // The pointer does not lead to a real marker. Abort has to drop the list without following it.
    d.cinfo.marker_list = reinterpret_cast<jpeg_saved_marker_ptr>(&d);
    jpeg_abort_decompress(&d.cinfo);
    EXPECT_EQ(d.cinfo.global_state, STATE_DECOMPRESS_START);
    EXPECT_EQ(d.cinfo.marker_list, nullptr);
    // Permanent-pool tables survive the abort (a freed block would trip the sanitizer).
    q->quantval[63] = 7;
    h->huffval[255] = 7;

    // Destroy sets mem to null and the state to 0. With no memory manager left, the abort below
    // must do nothing, so the state stays 0 and does not return to STATE_DECOMPRESS_START.
    jpeg_destroy_decompress(&d.cinfo);
    EXPECT_EQ(d.cinfo.mem, nullptr);
    EXPECT_EQ(d.cinfo.global_state, 0);
    jpeg_abort_decompress(&d.cinfo);
    EXPECT_EQ(d.cinfo.global_state, 0);
    jpeg_destroy_decompress(&d.cinfo);
    EXPECT_EQ(d.cinfo.global_state, 0);

    Compressor c;
    c.cinfo.global_state = STATE_COMPRESS_SCANNING;
    jpeg_abort_compress(&c.cinfo);
    EXPECT_EQ(c.cinfo.global_state, STATE_COMPRESS_START);
}

TEST(ObjectTest, DefaultErrorExitPrintsDestroysAndExitsWithStatusOne) {
    // The statement runs in a child process, because the default error handler ends the program.
    // The exit status and the text on stderr are checked from outside. No error trap is installed,
    // and pool 5 does not exist, so free_pool raises the error.
    EXPECT_EXIT(
        {
            jpeg_error_mgr err;
            jpeg_decompress_struct d;
            d.err = jpeg_std_error(&err);
            jpeg_create_decompress(&d);
            d.mem->free_pool(reinterpret_cast<j_common_ptr>(&d), 5);
        },
        testing::ExitedWithCode(1), "Invalid memory pool code 5\n");
}

}  // namespace
