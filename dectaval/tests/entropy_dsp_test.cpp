// Block scanning kernels of the Huffman encoder: every variant gives the portable kernel's
// masks, and the encoder writes the same bytes on every path.
#include <gtest/gtest.h>

#include <vector>

#include "dsp/entropy.h"
#include "jinternal.h"
#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/encode_driver.h"

namespace {

// Checks block by block that a plain loop, the portable kernel and the kernel chosen for this
// machine agree on which coefficients are nonzero. The second test encodes one random image with
// CPU features allowed and again with none, then compares the collected bytes. The CPU test mask
// outlives a single call, so that test sets it for each path and puts it back at the end.
TEST(EntropyDspTest, VariantsMatchThePortableMask) {
    dectaval::EntropyDsp dsp;
    dectaval::entropy_dsp_init(&dsp, suite::cpu_flags());
    std::vector<std::vector<jpeg_coef>> blocks;
    blocks.push_back(std::vector<jpeg_coef>(64, 0));
    blocks.push_back(std::vector<jpeg_coef>(64, -32768));
    for (int n = 0; n < 64; ++n) {
        // 256 and -32768 have a zero low byte, so a kernel that narrowed by truncation would miss
        // them.
        for (jpeg_coef v : {jpeg_coef{1}, jpeg_coef{-1}, jpeg_coef{256}, jpeg_coef{-32768}}) {
            std::vector<jpeg_coef> b(64, 0);
            b[size_t(n)] = v;
            blocks.push_back(b);
            std::vector<jpeg_coef> holes(64, 7);  // all set but one
            holes[size_t(n)] = 0;
            blocks.push_back(holes);
        }
    }
    suite::test::Rng rng(3);
    for (int i = 0; i < 500; ++i) {
        std::vector<jpeg_coef> b(64);
        const std::vector<uint8_t> r = rng.bytes(128);
        for (int n = 0; n < 64; ++n) {
            // About two thirds become zero; otherwise this byte is also the high half. Bytes 6 and
            // 5 give 0x0605 = 1541, a first byte of 7 gives 0.
            b[size_t(n)] = r[size_t(n)] % 3 ? 0 : jpeg_coef(r[size_t(n)] << 8 | r[size_t(64 + n)]);
        }
        blocks.push_back(b);
    }
    for (const auto& b : blocks) {
        const uint64_t expect = dectaval::nonzero_mask(b.data());
        uint64_t slow = 0;
        // The widening must precede the shift, since n reaches 63. A lone nonzero b[5] gives 0x20.
        for (int n = 0; n < 64; ++n) slow |= uint64_t{b[size_t(n)] != 0} << n;
        ASSERT_EQ(expect, slow);
        ASSERT_EQ(dsp.nonzero_mask(b.data()), expect);
    }
}

TEST(EntropyDspTest, EncoderBytesOnEveryPath) {
    jpeg_test::CoefImage img = jpeg_test::blank_image(45, 29, {{2, 2}, {1, 1}, {1, 1}});
    jpeg_test::fill_random_blocks(&img, 4);
    std::vector<uint8_t> bytes[2];
    const unsigned masks[2] = {~0u, 0u};
    const bool portable_only = suite::cpu_flags() == 0;  // restored so that it stays so
    for (int path = 0; path < 2; ++path) {
        // Set before the compressor exists, so that all its setup runs under this path's mask.
        suite::cpu_set_test_mask(masks[path]);
        jpeg_test::Compressor c;
        c.cinfo.in_color_space = JCS_YCbCr;
        c.cinfo.input_components = 3;
        ASSERT_EQ(jpeg_test::catch_error(c.trap,
                                         [&] {
                                             jpeg_set_defaults(&c.cinfo);
                                             jpeg_simple_progression(&c.cinfo);
                                         }),
                  0);
        // The sequential and the progressive encoders, both with their statistics passes.
        jpeg_test::DriveOptions seq;
        seq.optimize = true;
        jpeg_test::DriveOptions prog = seq;
        prog.progressive = true;
        // Filled by jpeg_simple_progression above, so this must follow that call.
        prog.scans = c.cinfo.scan_script;
        prog.num_scans = c.cinfo.scan_count;
        for (const auto& opt : {seq, prog}) {
            const jpeg_test::Encoded e = jpeg_test::encode_blocks(c, img, opt);
            ASSERT_EQ(e.error, 0) << e.error_text;
            bytes[path].insert(bytes[path].end(), e.bytes.begin(), e.bytes.end());
        }
    }
    suite::cpu_set_test_mask(portable_only ? 0u : ~0u);
    EXPECT_EQ(bytes[0], bytes[1]);
}

}  // namespace
