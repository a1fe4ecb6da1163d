// Ready data sources and destinations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"
#include "suite/test_support.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/marker_writer.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Compressor;
using jpeg_test::Decompressor;

// Opening the source and reading the header share one catch_error, so the stdio half accepts the
// error from either call. The file is closed by the test, as the source only borrows the FILE.
TEST(SourceTest, EmptyFileIsAnError) {
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("empty.jpg"), {});
    FILE* f = std::fopen(dir.file("empty.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Decompressor d;
    EXPECT_EQ(catch_error(d.trap,
                          [&] {
                              jpeg_stdio_src(&d.cinfo, f);
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              JERR_INPUT_EMPTY);
    EXPECT_EQ(d.trap.text, "Empty input file");
    std::fclose(f);

    // The memory source checks its arguments inside jpeg_mem_src, with no header read needed. A
    // null pointer with a length of 5 and a valid pointer with a length of 0 both count as empty
    // input.
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_mem_src(&d.cinfo, nullptr, 5); }), JERR_INPUT_EMPTY);
    const unsigned char b = 0;
    EXPECT_EQ(catch_error(d.trap, [&] { jpeg_mem_src(&d.cinfo, &b, 0); }), JERR_INPUT_EMPTY);
}

TEST(SourceTest, StdioFileReadsLikeMemoryAndEndsWithEoi) {
    // A header long enough to need several 4096-byte reads, cut off without EOI.
    jpeg_test::MarkerWriter w;
    w.soi();
    // Five comments of 3000 characters make a file of a little over 15000 bytes, so it takes four
    // reads of 4096 (three cover 12288). The reads end inside comment bodies, which tests skipping
    // or copying across a refill.
    for (int i = 0; i < 5; ++i) w.com(std::string(3000, 'c'));
    w.dqt_flat(0).sof(0xC0, 8, 8, {{1, 1, 1, 0}});
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("cut.jpg"), w.bytes);
    FILE* f = std::fopen(dir.file("cut.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Decompressor d;
    // The supplied EOI ends the headers: a frame without scan.
    EXPECT_EQ(catch_error(d.trap,
                          [&] {
                              jpeg_stdio_src(&d.cinfo, f);
                              jpeg_read_header(&d.cinfo, TRUE);
                          }),
              JERR_SOF_NO_SOS);
    // Exactly one warning is expected: the source makes up one EOI, and the marker reader stops
    // there instead of asking again.
    EXPECT_EQ(d.trap.warnings, std::vector<int>{JWRN_JPEG_EOF});
    EXPECT_EQ(d.cinfo.image_width, 8u);
    std::fclose(f);
}

TEST(SourceTest, MemorySourceGivesEoiAsOftenAsAsked) {
    const std::vector<uint8_t> data = {0xFF, 0xD8, 1, 2, 3, 4, 5, 6, 7, 8};
    Decompressor d;
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    jpeg_source_mgr* src = d.cinfo.src;
    EXPECT_EQ(src->bytes_in_buffer, 10u);
    EXPECT_EQ(src->next_input_byte, data.data());
    // Uses up the ten real bytes, so that each fill below is past the end of the data. A fill sets
    // the count to 2 and does not add to it, which is why the loop sees 2 each time.
    src->skip_input_data(&d.cinfo, 10);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(src->fill_input_buffer(&d.cinfo));
        ASSERT_EQ(src->bytes_in_buffer, 2u);
        EXPECT_EQ(src->next_input_byte[0], 0xFF);
        EXPECT_EQ(src->next_input_byte[1], 0xD9);
        EXPECT_EQ(d.trap.count(JWRN_JPEG_EOF), i);
    }
    // Skipping past the end keeps asking for fill-ins (2 bytes each) until the count is used.
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    // After the 10 real bytes, 5 are still to be skipped. Three fills supply 6 and leave 1 in the
    // buffer. The pointer src is still good because a second jpeg_mem_src reuses the record.
    src->skip_input_data(&d.cinfo, 15);
    EXPECT_EQ(d.trap.count(JWRN_JPEG_EOF), 3 + 3);
    EXPECT_EQ(src->bytes_in_buffer, 1u);
    // Zero and negative counts must leave the position alone; a negative count taken as unsigned
    // would run far past the end.
    src->skip_input_data(&d.cinfo, 0);
    src->skip_input_data(&d.cinfo, -4);
    EXPECT_EQ(src->bytes_in_buffer, 1u);
}

TEST(SourceTest, SwitchingSourceKindsGetsAFreshRecord) {
    const std::vector<uint8_t> data = jpeg_test::baseline_header(8, 8, {{1, 1, 1, 0}}).bytes;
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("a.jpg"), data);
    Decompressor d;
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    jpeg_source_mgr* mem = d.cinfo.src;
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    EXPECT_EQ(d.cinfo.src, mem);  // same kind: reused

    FILE* f = std::fopen(dir.file("a.jpg").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_src(&d.cinfo, f);  // the stdio record is larger than the memory one
    EXPECT_NE(d.cinfo.src, mem);
    jpeg_source_mgr* file = d.cinfo.src;
    int r = 0;
    ASSERT_EQ(catch_error(d.trap, [&] { r = jpeg_read_header(&d.cinfo, TRUE); }), 0);
    EXPECT_EQ(r, JPEG_HEADER_OK);
    // Aborting drops the image but keeps the source record, which the pointer comparison below
    // relies on. The file has to be rewound because the header read has moved its position.
    jpeg_abort_decompress(&d.cinfo);
    std::rewind(f);
    jpeg_stdio_src(&d.cinfo, f);
    EXPECT_EQ(d.cinfo.src, file);

    // A caller's own record is never written over either.
    jpeg_source_mgr own{};
    // The record is zero-initialised, so its fill_input_buffer stays null unless the library
    // writes into it.
    d.cinfo.src = &own;
    jpeg_mem_src(&d.cinfo, data.data(), data.size());
    EXPECT_NE(d.cinfo.src, &own);
    EXPECT_EQ(own.fill_input_buffer, nullptr);
    std::fclose(f);
}

// Writes n bytes through a destination as a compressor would.
void put_bytes(j_compress_ptr cinfo, size_t n, int first = 0) {
    // The buffer is emptied before a byte that finds no room, not after the byte that fills it. A
    // buffer that is exactly full therefore stays pending until the next byte or term_destination.
    // Values wrap at 256.
    for (size_t i = 0; i < n; ++i) {
        if (cinfo->dest->free_in_buffer == 0) {
            ASSERT_TRUE(cinfo->dest->empty_output_buffer(cinfo));
        }
        *cinfo->dest->next_output_byte++ = static_cast<unsigned char>(first + i);
        cinfo->dest->free_in_buffer--;
    }
}

TEST(DestinationTest, MemoryDestinationGrowsIntoItsOwnBuffer) {
    Compressor c;
    // The eight bytes beyond the declared size of 100 are a guard, filled with 0xEE to show a
    // write past the end.
    unsigned char mine[100 + 8];
    std::memset(mine, 0xEE, sizeof mine);
    unsigned char* buf = mine;
    size_t size = 100;
    jpeg_mem_dest(&c.cinfo, &buf, &size);
    c.cinfo.dest->init_destination(&c.cinfo);
    // Doubling takes the capacity from 100 to 200 to 400. With 250 bytes the values stay below
    // 256, so the index can be compared with the byte directly.
    put_bytes(&c.cinfo, 250);
    c.cinfo.dest->term_destination(&c.cinfo);
    EXPECT_EQ(size, 250u);
    ASSERT_NE(buf, mine);
    for (int i = 0; i < 250; ++i) ASSERT_EQ(buf[i], i);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(mine[i], i);  // the caller's copy, untouched past it
    EXPECT_EQ(mine[100], 0xEE);
    std::free(buf);

    // A null buffer gets 4096 bytes from the library at once.
    unsigned char* none = nullptr;
    size_t nsize = 0;
    jpeg_mem_dest(&c.cinfo, &none, &nsize);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(nsize, 4096u);
    // Works without init_destination, since jpeg_mem_dest has already set the write pointer and
    // the free count. One growth is needed, and term_destination then replaces the capacity by the
    // 5000 bytes written.
    put_bytes(&c.cinfo, 5000);
    c.cinfo.dest->term_destination(&c.cinfo);
    EXPECT_EQ(nsize, 5000u);
    std::free(none);

    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_mem_dest(&c.cinfo, nullptr, &nsize); }),
              JERR_BUFFER_SIZE);
    EXPECT_EQ(catch_error(c.trap, [&] { jpeg_mem_dest(&c.cinfo, &none, nullptr); }),
              JERR_BUFFER_SIZE);
}

TEST(DestinationTest, MemoryDestinationNeverLeavesAFreedBuffer) {
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    jpeg_mem_dest(&c.cinfo, &buf, &size);
    // Byte 8193 is the one that forces the second doubling, to 16384. Without term_destination the
    // size reported is the capacity, not the number of bytes written.
    put_bytes(&c.cinfo, 4096 * 2 + 1);  // grows twice; the first two buffers are gone
    // An error now leaves the caller with the current buffer and its size.
    EXPECT_EQ(size, 4096u * 4);
    for (size_t i = 0; i < 4096 * 2 + 1; ++i) ASSERT_EQ(buf[i], static_cast<unsigned char>(i));
    std::free(buf);

    // Growth that would wrap is refused before any allocation.
    unsigned char small[16];
    unsigned char* p = small;
    // On a 64-bit platform this is 2^63, and doubling it gives 0. The size is only a claim: small
    // has 16 bytes, and the test writes none through the destination.
    size_t huge = SIZE_MAX / 2 + 1;
    jpeg_mem_dest(&c.cinfo, &p, &huge);
    c.cinfo.dest->free_in_buffer = 0;
    EXPECT_EQ(catch_error(c.trap, [&] { c.cinfo.dest->empty_output_buffer(&c.cinfo); }),
              JERR_OUT_OF_MEMORY);
    EXPECT_EQ(c.trap.text, "Insufficient memory (case 10)");
    EXPECT_EQ(p, small);
}

TEST(DestinationTest, StdioDestinationWritesAndReportsFailures) {
    suite::test::TempDir dir;
    const std::string path = dir.file("out.bin");
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Compressor c;
    jpeg_stdio_dest(&c.cinfo, f);
    jpeg_destination_mgr* dest = c.cinfo.dest;
    dest->init_destination(&c.cinfo);
    EXPECT_EQ(dest->free_in_buffer, 4096u);
    // Two full buffers (8192 bytes) go out on the way, and term_destination has to write the other
    // 1808.
    put_bytes(&c.cinfo, 10000, 3);
    dest->term_destination(&c.cinfo);
    std::fclose(f);
    const auto written = suite::test::read_file(path);
    ASSERT_EQ(written.size(), 10000u);
    for (size_t i = 0; i < written.size(); ++i) ASSERT_EQ(written[i], uint8_t(3 + i));

    // A memory destination set up over the stdio record gets a record of its own.
    unsigned char* buf = nullptr;
    size_t size = 0;
    jpeg_mem_dest(&c.cinfo, &buf, &size);
    EXPECT_NE(c.cinfo.dest, dest);
    std::free(buf);

    // On Linux, writes to /dev/full fail with "no space left". The 100 bytes fit in the 4096-byte
    // buffer, so nothing is written until term_destination, which must also flush stdio's own
    // buffer to see the failure.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    jpeg_stdio_dest(&c.cinfo, full);
    dest = c.cinfo.dest;
    dest->init_destination(&c.cinfo);
    put_bytes(&c.cinfo, 100);
    EXPECT_EQ(catch_error(c.trap, [&] { dest->term_destination(&c.cinfo); }), JERR_FILE_WRITE);
    EXPECT_EQ(c.trap.text, "Output file write error --- out of disk space?");
    std::fclose(full);
}

}  // namespace
