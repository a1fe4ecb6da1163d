// Datastreams that declare far larger images than their scan data covers, read in a child
// whose memory is capped.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "suite/capped_run.h"
#include "tests/support/compress_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using jpeg_test::catch_error;
using jpeg_test::Decompressor;

constexpr size_t kMiB = size_t{1} << 20;

// A 16 x 16 image compressed by the library, its frame header then patched to side x side.
std::vector<uint8_t> huge_frame(bool progressive, uint16_t side) {
    jpeg_test::CompressOptions opt;
    if (progressive) opt.setup = [](j_compress_ptr c) { jpeg_simple_progression(c); };
    jpeg_test::Compressed c =
        jpeg_test::compress_pixels(jpeg_test::make_test_image(16, 16, 7), opt);
    std::vector<uint8_t>& b = c.bytes;
    for (size_t i = 0; i + 9 < b.size(); ++i) {
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = b[i + 7] = uint8_t(side >> 8);
            b[i + 6] = b[i + 8] = uint8_t(side);
            break;
        }
    }
    return b;
}

// Reads the header and the first rows; 0 when they came, 1 when the library refused.
int read_top(const std::vector<uint8_t>& data) {
    Decompressor d;
    d.source(data, jpeg_test::Feed::kMemory);
    std::vector<uint8_t> row(size_t{65535} * 3);
    uint8_t* rows[1] = {row.data()};
    const int err = catch_error(d.trap, [&] {
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_start_decompress(&d.cinfo);
        for (int i = 0; i < 64; ++i) jpeg_read_scanlines(&d.cinfo, rows, 1);
    });
    if (err) std::fprintf(stderr, "refused: %s\n", d.trap.text.c_str());
    return err ? 1 : 0;
}

// Frames of 65535 x 65535 are past the codec's dimension limit; 65500 x 65500 ones over the
// scan data of 16 x 16 pixels: a sequential one delivers its first rows with buffers of a few
// rows, a progressive one needs coefficients for the whole frame (about 25 GB) before its first
// row, which it cannot allocate under the cap, so it refuses there.
TEST(MemoryBoundTest, HugeFramesOverAFewBytesOfScanData) {
    struct Case {
        bool progressive;
        uint16_t side;
        int status;   // 0 rows delivered, 1 refused
        bool at_cap;  // refused because an allocation did not fit under the cap
    };
    const Case cases[] = {
        {false, 65535, 1, false},
        {true, 65535, 1, false},
        {false, 65500, 0, false},
        {true, 65500, 1, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = huge_frame(c.progressive, c.side);
        const suite::test::CappedRun run =
            suite::test::run_capped(256 * kMiB, [&] { return read_top(data); });
        EXPECT_EQ(run.status, c.status) << c.progressive << " " << c.side << ": " << run;
        EXPECT_EQ(run.refused != 0, c.at_cap) << c.progressive << " " << c.side << ": " << run;
    }
}

}  // namespace
