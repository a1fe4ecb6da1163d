// The Layer III bit reservoir: each frame's main data is found main_data_begin bytes back, across
// the wrap of the 4096-byte store, and a frame whose main data is not held is refused.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bitwindow.h"
#include "suite/test_support.h"

namespace {

TEST(BitWindowTest, MainDataIsFoundAcrossFrames) {
    suite::test::Rng rng(13);
    auto window = std::make_unique<Mpegbitwindow>();
    window->reset();
    int frame_start = 0;
    std::vector<uint8_t> all;  // every byte appended
    size_t start = 0;          // where the current frame's main data begins in all
    for (int frame = 0; frame < 120; ++frame) {
        const int count = int(rng.range(40, 700));
        // A stream frame's main data begins at most 511 bytes back, never before the first byte.
        const int back =
            frame == 0 ? 0 : int(rng.range(0, std::min<int64_t>(511, all.size() - start)));
        const size_t next = all.size() - size_t(back);
        const auto bytes = rng.bytes(size_t(count));
        // The previous frame's reader consumed exactly its own main data.
        const int skip_bits = int(rng.range(0, 7));
        if (frame > 0) {
            for (size_t i = start; i + 1 < next; ++i) window->getbits(8);
            if (next > start) {
                window->getbits(8 - skip_bits);  // ends inside its last byte
            }
        }
        all.insert(all.end(), bytes.begin(), bytes.end());
        ASSERT_TRUE(window->append_frame(bytes.data(), count, back, &frame_start)) << frame;
        start = next;
        for (size_t i = start; i < std::min(all.size(), start + 64); ++i) {
            ASSERT_EQ(window->getbits(8), all[i]) << "frame " << frame << " byte " << i - start;
        }
        // Back to the frame's start for the next round's reader.
        window->bit_pos -= 8 * int(std::min(all.size(), start + 64) - start);
    }
}

TEST(BitWindowTest, MainDataBeforeTheFirstFrameIsRefused) {
    auto window = std::make_unique<Mpegbitwindow>();
    window->reset();
    int frame_start = 0;
    const std::vector<uint8_t> bytes(300, 0x5A);
    EXPECT_FALSE(window->append_frame(bytes.data(), 300, 100, &frame_start));
    EXPECT_EQ(frame_start, 300);
    EXPECT_TRUE(window->append_frame(bytes.data(), 300, 100, &frame_start));
    EXPECT_EQ(window->getbits(8), 0x5A);
}

}  // namespace
