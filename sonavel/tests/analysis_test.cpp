// The encoder's front: state set-up over the hand-built setup, the analysis buffer with its
// predicted lead-in, and the block cutter's sizes, samples and granule positions.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "codec_internal.h"
#include "tests/support/analysis_driver.h"

namespace {

using sonavel_test::AnalysisDriver;
using sonavel_test::CutBlock;

// Doubles as a length unit: 3 * kRate frames are three seconds of input.
constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

// Channel c runs 37 samples ahead of channel c - 1. At 440 Hz a period is about 100 samples, so
// the channels differ clearly and a swap or a copy of one channel into the other would fail the
// sample comparisons.
std::vector<std::vector<float>> tone(int channels, int n, double hz, float amp) {
    std::vector<std::vector<float>> x(static_cast<size_t>(channels),
                                      std::vector<float>(static_cast<size_t>(n)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            x[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                amp * static_cast<float>(std::sin(2 * kPi * hz * (i + 37 * c) / kRate));
    return x;
}

TEST(AnalysisTest, TheTestSetupBuildsAnEncoderAndItsHeadersReadBack) {
    AnalysisDriver enc(2);
    ASSERT_TRUE(enc.ok());
    EXPECT_EQ(enc.vd()->encoder, 1);
    // The three header packets take numbers 0 to 2, so audio starts at 3.
    EXPECT_EQ(enc.vd()->sequence, 3);
    EXPECT_EQ(enc.vd()->granulepos, 0);
    // Half a long block of 2048: the buffer opens with 1024 samples of lead-in, and input sample 0
    // lands at index 1024.
    EXPECT_EQ(enc.vd()->center_w, 1024);

    vorbis_comment vc;
    vorbis_comment_init(&vc);
    ogg_packet id, comment, setup;
    // The packets are read back before the next vorbis_analysis_buffer call, because that call
    // frees the storage behind them.
    ASSERT_EQ(vorbis_analysis_headerout(enc.vd(), &vc, &id, &comment, &setup), 0);
    vorbis_info back;
    vorbis_info_init(&back);
    vorbis_comment back_vc;
    vorbis_comment_init(&back_vc);
    EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &id), 0);
    EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &comment), 0);
    EXPECT_EQ(vorbis_synthesis_headerin(&back, &back_vc, &setup), 0);
    EXPECT_EQ(back.channels, 2);
    EXPECT_EQ(back.codec_setup->modes, 2);
    EXPECT_EQ(back.codec_setup->books, 5);
    EXPECT_EQ(back.codec_setup->residue_type[1], 2);
    // The first buffer call releases the header packets.
    ASSERT_NE(vorbis_analysis_buffer(enc.vd(), 16), nullptr);
    EXPECT_EQ(enc.vd()->backend->header, nullptr);
    EXPECT_EQ(enc.vd()->backend->header2, nullptr);
    vorbis_comment_clear(&back_vc);
    vorbis_info_clear(&back);
    vorbis_comment_clear(&vc);
}

TEST(AnalysisTest, InitRefusesSetupsItCannotCut) {
    struct Case {
        const char* what;
        int short_block, long_block;
        bool setup;
    };
    const Case cases[] = {
        {"no setup", 256, 2048, false},
        {"64-sample short blocks", 64, 2048, true},
        {"128-sample short blocks", 128, 2048, true},
        {"short above long", 512, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorbis_info vi;
        vorbis_info_init(&vi);
        sonavel_test::fill_encoder_setup(&vi, 1, kRate);
        vi.codec_setup->blocksizes[0] = c.short_block;
        vi.codec_setup->blocksizes[1] = c.long_block;
        // Kept aside so that the "no setup" case can hand init a null pointer and still give the
        // setup back to vorbis_info_clear for release.
        vorbis_codec_setup* kept = vi.codec_setup;
        if (!c.setup) vi.codec_setup = nullptr;
        vorbis_dsp v;
        // A non-zero pattern: the null checks below pass only if the refused init itself wrote
        // those fields.
        std::memset(&v, 0x5a, sizeof v);
        EXPECT_EQ(vorbis_analysis_init(&v, &vi), 1);
        EXPECT_EQ(v.backend, nullptr);
        EXPECT_EQ(v.pcm, nullptr);
        vi.codec_setup = kept;
        vorbis_info_clear(&vi);
    }
}

// Every block's samples are the input at the block's place; the granule position of a block is
// its centre; the last block carries the input's length.
TEST(AnalysisTest, BlockSamplesEqualTheInputAndGranulesCountItExactly) {
    // The chunk sizes need not add up to frames: 1000 + 777 + 13 is 1790 of 5000, yet the end
    // granule must still come out as 5000.
    struct Case {
        int frames;
        std::vector<int> chunks;
    };
    const Case cases[] = {
        {0, {1}},         {10, {10}},        {100, {7, 93}},          {256, {256}},
        {2049, {2049}},   {2049, {1, 2048}}, {5000, {1000, 777, 13}}, {3 * kRate, {4096}},
        {20000, {20000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames);
        const auto in = tone(2, c.frames, 440, .4f);
        AnalysisDriver enc(2);
        ASSERT_TRUE(enc.ok());
        enc.feed(in, c.chunks);
        const std::vector<CutBlock>& blocks = enc.blocks();
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(blocks.back().eof, 1);
        // The last block's centre may lie elsewhere, so the exact input length is carried here and
        // the loop below exempts this block from the centre check.
        EXPECT_EQ(blocks.back().granulepos, c.frames);
        // All blocks out: no more, even after asking again.
        vorbis_block vb;
        vorbis_block_init(enc.vd(), &vb);
        EXPECT_EQ(vorbis_analysis_blockout(enc.vd(), &vb), 0);
        EXPECT_EQ(vorbis_analysis_blockout(enc.vd(), &vb), 0);
        vorbis_block_clear(&vb);

        for (size_t k = 0; k < blocks.size(); ++k) {
            const CutBlock& b = blocks[k];
            SCOPED_TRACE(k);
            // Numbering goes on from the three headers without gaps: block 0 is packet 3, block 1
            // is packet 4.
            EXPECT_EQ(b.sequence, 3 + static_cast<int64_t>(k));
            EXPECT_EQ(b.eof, k + 1 == blocks.size() ? 1 : 0);
            // Neighbouring blocks must agree on each other's size in both directions. The first
            // has no predecessor to compare with, and the last no successor.
            if (k > 0) {
                EXPECT_EQ(b.last_w, blocks[k - 1].w);
            }
            if (k + 1 < blocks.size()) {
                EXPECT_EQ(b.granulepos, b.centre);
                EXPECT_EQ(b.next_w, blocks[k + 1].w);
            }
            const int64_t n = b.w ? 2048 : 256;
            ASSERT_EQ(static_cast<int64_t>(b.pcm[0].size()), n);
            for (int ch = 0; ch < 2; ++ch) {
                for (int64_t i = 0; i < n; ++i) {
                    // Maps a block index to an input position. With centre 0 and n = 256, i = 0 is
                    // position -128 and i = 128 is input sample 0. Positions before 0 or from
                    // frames on hold predicted samples and are skipped here; the checks after this
                    // loop look at them.
                    const int64_t at = b.centre - n / 2 + i;
                    if (at < 0 || at >= c.frames) continue;
                    ASSERT_EQ(b.pcm[static_cast<size_t>(ch)][static_cast<size_t>(i)],
                              in[static_cast<size_t>(ch)][static_cast<size_t>(at)])
                        << "channel " << ch << " input sample " << at;
                }
            }
        }
        // The tail past the end is predicted (from the silent lead-in too, for short inputs).
        float tail = 0;
        // Finds the loudest sample of channel 0 lying at or past the input's end. A tail that was
        // merely zeroed would leave this at 0.
        for (const CutBlock& b : blocks) {
            const int64_t begin = b.centre - static_cast<int64_t>(b.pcm[0].size() / 2);
            for (size_t i = 0; i < b.pcm[0].size(); ++i)
                if (begin + static_cast<int64_t>(i) >= c.frames)
                    tail = std::max(tail, std::fabs(b.pcm[0][i]));
        }
        // With no input there is nothing to predict from, so nothing is asked of the tail.
        if (c.frames > 0) {
            EXPECT_GT(tail, 0.f);
        }
        // The lead-in before the first sample is predicted from more than 32 real samples and
        // silent otherwise.
        const std::vector<float>& first = blocks.front().pcm[0];
        float lead = 0;
        // 128 is half a short block, so these samples precede the centre whichever size the first
        // block has.
        for (size_t i = 0; i < 128; ++i) lead = std::max(lead, std::fabs(first[i]));
        // Of the cases, 0 and 10 frames take the silent branch; 100 frames and up must show a
        // predicted lead-in.
        if (c.frames <= 32) {
            EXPECT_EQ(lead, 0.f);
        } else {
            EXPECT_GT(lead, .01f);
        }
    }
}

TEST(AnalysisTest, BlockoutWaitsForMoreThanALongBlockOfInput) {
    const auto in = tone(1, 4096, 440, .4f);
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    // Eight writes of 256 reach exactly 2048 samples, one long block, and still nothing may come
    // out.
    for (int have = 0; have < 2048; have += 256) {
        enc.write(in, static_cast<size_t>(have), 256);
        EXPECT_TRUE(enc.blocks().empty()) << "after " << have + 256 << " samples";
    }
    // Sample 2049 is the one that releases the first block.
    enc.write(in, 2048, 1);
    EXPECT_FALSE(enc.blocks().empty());
}

TEST(AnalysisTest, WroteRefusesMoreThanTheRoomAndInputAfterTheEnd) {
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    vorbis_dsp* v = enc.vd();
    float** room = vorbis_analysis_buffer(v, 100);
    ASSERT_NE(room, nullptr);
    const int32_t storage = v->pcm_storage;
    // The limit is the allocated room, not the 100 samples asked for, so the refused count has to
    // be worked out from the storage.
    const int32_t spare = storage - v->pcm_current;
    EXPECT_EQ(vorbis_analysis_wrote(v, spare + 1), VORBIS_ERR_INVALID);
    // The refused write must not move the fill position, which still stands at the end of the
    // 1024-sample lead-in.
    EXPECT_EQ(v->pcm_current, 1024);
    EXPECT_EQ(vorbis_analysis_wrote(v, 100), 0);
    // A write of 0 marks the end of input. It is accepted once; after it another 0 and a real
    // count are both refused.
    EXPECT_EQ(vorbis_analysis_wrote(v, 0), 0);
    EXPECT_EQ(vorbis_analysis_wrote(v, 0), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_analysis_wrote(v, 1), VORBIS_ERR_INVALID);
    // The end is kept as a buffer index, not an input count: 1024 of lead-in plus 100 written.
    EXPECT_EQ(v->eof, 1124);
    // A decoder state is not an encoder.
    vorbis_dsp none{};
    EXPECT_EQ(vorbis_analysis_buffer(&none, 10), nullptr);
    EXPECT_EQ(vorbis_analysis_wrote(&none, 10), VORBIS_ERR_INVALID);
}

// The buffer's size is a 32-bit count: growth that would pass it is refused, and the state
// keeps working.
TEST(AnalysisTest, BufferGrowthCannotOverflowTheStorageCount) {
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    vorbis_dsp* v = enc.vd();
    const int32_t storage = v->pcm_storage;
    // From 1024 samples buffered, INT_MAX / 2 - 511 is the first request whose doubling passes.
    for (int vals : {INT_MAX, INT_MAX / 2, INT_MAX / 2 - 511}) {
        // The new size would be the buffered count plus twice the request: 1024 + 2 * 1073741312 =
        // 2147483648, one above INT_MAX. A request smaller by one would give 2147483646 and fit.
        EXPECT_EQ(vorbis_analysis_buffer(v, vals), nullptr) << vals;
        EXPECT_EQ(v->pcm_storage, storage);
    }
    // A normal stream after the refusals shows that they left the state usable.
    const auto in = tone(1, 3000, 440, .4f);
    enc.feed(in, {3000});
    EXPECT_EQ(enc.blocks().back().granulepos, 3000);
}

// The lead-in prediction reverses all input buffered so far: 24 MiB of it would overflow a
// stack array.
TEST(AnalysisTest, LeadInOfALargeFirstWriteIsPredicted) {
    // 6 * 2^20 floats of 4 bytes are the 24 MiB.
    const int n = 6 << 20;
    const auto in = tone(1, n, 440, .4f);
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    // The buffer is filled by hand rather than through feed, so that the whole input arrives in a
    // single write and the first prediction sees all of it.
    float** room = vorbis_analysis_buffer(enc.vd(), n);
    ASSERT_NE(room, nullptr);
    std::memcpy(room[0], in[0].data(), sizeof(float) * static_cast<size_t>(n));
    ASSERT_EQ(vorbis_analysis_wrote(enc.vd(), n), 0);
    EXPECT_EQ(enc.vd()->preextrapolate, 1);
    float lead = 0;
    // The first 1024 buffer samples are the lead-in. For a tone of amplitude .4 the peak must lie
    // between .1 and .5: silence fails the lower bound, a prediction that grows without limit
    // fails the upper.
    for (int i = 0; i < 1024; ++i) lead = std::max(lead, std::fabs(enc.vd()->pcm[0][i]));
    EXPECT_GT(lead, .1f);
    EXPECT_LT(lead, .5f);
}

// Short blocks stand at clicks, long ones elsewhere: a quiet tone with three clicks.
TEST(AnalysisTest, ShortBlocksAtClicksLongOnesElsewhere) {
    const int n = 4 * kRate;
    auto in = tone(2, n, 330, .05f);
    const int clicks[] = {kRate, 2 * kRate + 5000, 3 * kRate + 123};
    // Each click is 32 samples alternating between .9 and -.9, written over the tone in both
    // channels, against a tone peak of .05.
    for (int at : clicks)
        for (int i = 0; i < 32; ++i)
            for (auto& ch : in) ch[static_cast<size_t>(at + i)] = (i & 1) ? -.9f : .9f;
    AnalysisDriver enc(2);
    ASSERT_TRUE(enc.ok());
    enc.feed(in, {1500, 333});
    const std::vector<CutBlock>& blocks = enc.blocks();
    ASSERT_GT(blocks.size(), 8u);

    // A click counts as covered when a short block of type 0 has it inside its 256 samples, centre
    // - 128 up to but not including centre + 128.
    for (int at : clicks) {
        bool covered = false;
        for (const CutBlock& b : blocks)
            covered |= b.w == 0 && b.blocktype == 0 && at >= b.centre - 128 && at < b.centre + 128;
        EXPECT_TRUE(covered) << "no impulse block at the click at " << at;
    }
    // The first block is left out: its size is not tied to a click.
    for (size_t k = 1; k < blocks.size(); ++k) {
        const CutBlock& b = blocks[k];
        if (b.w == 1) {
            // A long block has type 1 when both neighbours are long, and type 0 when either is
            // short.
            EXPECT_EQ(b.blocktype, b.last_w && b.next_w ? 1 : 0);
            continue;
        }
        // Short blocks may surround a click, but their centres must stay within one long block,
        // 2048 samples, of the nearest one.
        int64_t nearest = INT64_MAX;
        for (int at : clicks) nearest = std::min<int64_t>(nearest, std::llabs(b.centre - at));
        EXPECT_LT(nearest, 2048) << "short block far from any click at " << b.centre;
    }

    // Without the clicks every block after the first is long.
    AnalysisDriver steady(2);
    ASSERT_TRUE(steady.ok());
    steady.feed(tone(2, n, 330, .05f), {1500, 333});
    for (size_t k = 1; k < steady.blocks().size(); ++k)
        EXPECT_EQ(steady.blocks()[k].w, 1) << "block " << k;
}

}  // namespace
