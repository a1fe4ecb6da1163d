// Two decoding threads reading their streams at once, each demultiplexing for both whenever it
// runs dry, while the controlling thread polls the input's size and position.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/mpeg_test_util.h"

namespace {

using mpeg_test::Bytes;

TEST(ThreadsTest, TwoReadersDemultiplexForEachOther) {
    suite::test::Rng rng(21);
    mpeg_test::Mux m;
    m.pack(0);
    m.system_header({0xC0, 0xE0});
    for (int i = 0; i < 400; ++i) {
        if (i % 8 == 0) m.pack(1800u * static_cast<uint64_t>(i));
        // About one packet in three is audio, and runs of one id are common, so a thread looking
        // for its own data often has to queue packets for the other.
        const uint8_t id = rng.range(0, 2) == 0 ? 0xC0 : 0xE0;
        m.packet(id, mpeg_test::payload(rng, static_cast<size_t>(rng.range(1, 3000))),
                 {.pts = rng.range(0, 1) ? 900 * i : -1});
        if (i % 17 == 0) m.packet(0xBD, mpeg_test::payload(rng, 500), {}, false);
    }
    mpeg_test::MemorySource src(m.bytes);
    MPEGsystem sys(src.rw());
    MPEGstream* audio = sys.get_stream(0xC0);
    MPEGstream* video = sys.get_stream(0xE0);
    // These assertions return from the test, so they must come before the threads start:
    // destroying a joinable std::thread ends the process.
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);

    // Set to 2 before either thread exists, so the polling loop cannot end early. Each thread
    // lowers it once on its way out, even when its stream gives no first packet; otherwise the
    // loop would never finish.
    std::atomic<int> running{2};
    Bytes got_audio, got_video;
    // Audio reads uneven pieces, sometimes stopping at a multiple of 4 bytes.
    std::thread a([&] {
        suite::test::Rng r(1);
        if (audio->next_packet(true, true)) {
            Bytes buf(5000);
            for (;;) {
                const int want = static_cast<int>(r.range(1, 5000));
                const bool short_read = r.range(0, 3) == 0;
                const int n = audio->copy_data(buf.data(), want, short_read);
                got_audio.insert(got_audio.end(), buf.begin(), buf.begin() + n);
                // A short read may return fewer bytes than asked for before the end, so there only
                // 0 means the end. A normal read that falls short, say 3000 of 5000, has reached
                // it.
                if (n == 0 || (!short_read && n < want)) break;
                (void)audio->time();
            }
        }
        --running;
    });
    // Video mixes single bytes with blocks and returns to marked positions.
    std::thread v([&] {
        suite::test::Rng r(2);
        if (video->next_packet(true, true)) {
            Bytes buf(700);
            for (int round = 0;; ++round) {
                if (round % 5 == 0) {
                    const int b = video->copy_byte();
                    if (b < 0) break;
                    got_video.push_back(static_cast<uint8_t>(b));
                    continue;
                }
                // Multiples of 5 were handled above, so marking happens in rounds 7, 14, 21, 28,
                // 42 and so on, but not in round 35.
                MPEGstream_marker* mark = round % 7 == 0 ? video->new_marker(0) : nullptr;
                const int n = video->copy_data(buf.data(), 700);
                if (mark) {
                    // Read a little, go back, read it again.
                    Bytes again(static_cast<size_t>(n));
                    video->seek_marker(mark);
                    // The marker is released only after the seek has used it. The second read
                    // brings the position back behind the block, so the block is appended once.
                    video->delete_marker(mark);
                    const int k = video->copy_data(again.data(), n);
                    if (k != n || !std::equal(again.begin(), again.end(), buf.begin())) {
                        // Emptying the result makes the comparison after the joins fail, which
                        // reports the mismatch from the main thread.
                        got_video.clear();
                        break;
                    }
                }
                got_video.insert(got_video.end(), buf.begin(), buf.begin() + n);
                if (n < 700) break;
            }
        }
        --running;
    });
    uint32_t last = 0;
    bool monotonic = true;
    while (running > 0) {
        const uint32_t now = sys.Tell();
        // One backward step clears the flag for good. The position may stand still between polls
        // but must not fall.
        monotonic = monotonic && now >= last;
        last = now;
        EXPECT_EQ(sys.TotalSize(), m.bytes.size());
        EXPECT_NE(sys.exist_stream(0xE0, 0xF0), 0);
        std::this_thread::yield();
    }
    // Each result buffer is written by one thread without a lock, so both must be joined before
    // the buffers are read.
    a.join();
    v.join();
    EXPECT_EQ(got_audio, m.expected.at(0xC0));
    EXPECT_EQ(got_video, m.expected.at(0xE0));
    EXPECT_TRUE(monotonic);
    EXPECT_FALSE(sys.HasError());
}

}  // namespace
