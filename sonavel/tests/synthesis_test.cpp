// Synthesis: packet headers, sample counts per block, granule trimming, half-rate decoding,
// lap-out, and the perfect reconstruction of windows, transforms and overlap-add together.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "backends.h"
#include "dsp/mdct.h"
#include "dsp/window.h"
#include "tests/support/decode_util.h"
#include "tests/support/header_builder.h"

namespace {

using vorbis_test::audio_packet;
using vorbis_test::CommentHeader;
using vorbis_test::IdHeader;
using vorbis_test::Packet;
using vorbis_test::SetupHeader;

// Checks what the decoder returns for built and real streams: result codes, sample counts, granule
// positions, windows and the samples themselves. Decoder reads three built headers into vi and vc,
// makes vd from vi and vb from vd, and feed then takes a packet through synthesis, blockin, pcmout
// and read. Reading everything in feed matters, because blockin refuses a block while earlier
// samples are unread. Tests that need the steps apart call synth or the library itself, and the
// reconstruction test fills the block by hand. The first block of a stream yields no samples, as
// it has nothing to overlap.
struct Decoder {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_dsp vd{};
    vorbis_block vb{};
    int64_t total = 0;

    Decoder(const IdHeader& id, const SetupHeader& setup, bool halfrate = false) {
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        std::vector<Packet> headers = {id.build(), CommentHeader{}.build(), setup.build()};
        EXPECT_EQ(vorbis_test::read_headers(headers, &vi, &vc), 0);
        // Half rate has to be chosen after the headers are read and before vd is built from vi.
        if (halfrate) {
            EXPECT_EQ(vorbis_synthesis_halfrate(&vi, 1), 0);
        }
        EXPECT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
        vorbis_block_init(&vd, &vb);
    }
    // Undoes the constructor in reverse: the block goes before the vd it was made for, and vd
    // before the vi it was made from.
    ~Decoder() {
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    // Stops before blockin, so a test can look at a result code without touching the overlap or
    // the counts. The packet is taken by value because op points into its data, which must live
    // until the call returns.
    int synth(Packet p) {
        ogg_packet op = p.view();
        return vorbis_synthesis(&vb, &op);
    }
    // Decodes and adds a packet; the samples it finished (all read), or a result code.
    int feed(Packet p) {
        const int r = synth(std::move(p));
        // A refused packet never reaches blockin, so vd and total stay as they were.
        if (r) return r;
        EXPECT_EQ(vorbis_synthesis_blockin(&vd, &vb), 0);
        // With a null pointer pcmout only reports how many samples are ready. Reading exactly that
        // many leaves none pending for the next blockin.
        const int n = vorbis_synthesis_pcmout(&vd, nullptr);
        EXPECT_EQ(vorbis_synthesis_read(&vd, n), 0);
        total += n;
        return n;
    }
};

// The arguments are exponents: blocks(9, 11) means short blocks of 512 and long blocks of 2048
// samples.
IdHeader blocks(int e0, int e1) {
    IdHeader id;
    id.e0 = e0;
    id.e1 = e1;
    return id;
}

TEST(SynthesisTest, SampleCountsFollowTheBlockSizes) {
    // A block finishes a quarter of the previous block's size plus a quarter of its own. With 512
    // and 2048 that is 128 + 128 for two short blocks, 128 + 512 across a change of size and 512 +
    // 512 for two long ones.
    Decoder d(blocks(9, 11), SetupHeader{});
    const std::vector<int> y = {20, 20};
    EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 3)), 0);  // primes the overlap
    EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 4)), 256);
    EXPECT_EQ(d.feed(audio_packet(1, 1, true, 0, 1, y, -1, false, 5)), 128 + 512);
    EXPECT_EQ(d.feed(audio_packet(1, 1, true, 1, 0, y, -1, false, 6)), 1024);
    EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 7)), 512 + 128);

    // Not audio, damaged and empty packets.
    Packet first_bit = audio_packet(0, 1, false, 0, 0, y);
    // The low bit of the first byte marks a packet that is not audio. An empty packet lacks that
    // bit and gets the same code.
    first_bit.data[0] |= 1;
    EXPECT_EQ(d.synth(first_bit), VORBIS_ERR_NOT_AUDIO);
    EXPECT_EQ(d.synth(Packet{}), VORBIS_ERR_NOT_AUDIO);
    ogg_packet op = first_bit.view();
    EXPECT_EQ(vorbis_packet_blocksize(&d.vi, &op), VORBIS_ERR_NOT_AUDIO);
}

TEST(SynthesisTest, ThreeModesTakeTwoBits) {
    SetupHeader setup;
    // Each entry is the block flag of one mode, so mode 1 is long and modes 0 and 2 are short.
    // Three modes need a two-bit field, which can also hold 3, a number with no mode behind it.
    setup.modes = {0, 1, 0};
    Decoder d(blocks(8, 11), setup);
    const std::vector<int> y = {10, -1};
    for (int mode = 0; mode < 4; ++mode) {
        Packet p = audio_packet(mode, 2, mode == 1, 0, 0, y);
        ogg_packet op = p.view();
        const int want = mode == 3 ? VORBIS_ERR_BAD_PACKET : (mode == 1 ? 2048 : 256);
        EXPECT_EQ(vorbis_packet_blocksize(&d.vi, &op), want) << mode;
        EXPECT_EQ(d.synth(p), mode == 3 ? VORBIS_ERR_BAD_PACKET : 0) << mode;
    }

    // 64 modes take six bits; a long mode's packet that ends before its next-block flag.
    SetupHeader wide;
    // With six mode bits, 0xfe splits into type bit 0, mode bits 111111 and previous-block flag 1.
    // That uses up all eight bits, so the next-block flag would be the first bit of a second byte.
    wide.modes = std::vector<int>(64, 1);
    Decoder w(blocks(8, 11), wide);
    Packet cut;
    cut.data = {0xfe};  // audio, mode 63, previous-block flag 1, then the end
    EXPECT_EQ(w.synth(cut), VORBIS_ERR_BAD_PACKET);
    // The second byte supplies the next-block flag, and the packet is accepted although only seven
    // zero bits follow it.
    cut.data = {0xfe, 0x00};
    EXPECT_EQ(w.synth(cut), 0);
}

// Before the setup header there are no modes: every packet is refused, even one whose mode field
// (32 bits wide without modes) reads as a negative number.
TEST(SynthesisTest, NothingDecodesBeforeTheSetup) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    std::vector<Packet> headers = {IdHeader{}.build(), CommentHeader{}.build()};
    for (Packet& h : headers) {
        ogg_packet op = h.view();
        ASSERT_EQ(vorbis_synthesis_headerin(&vi, &vc, &op), 0);
    }
    Packet p;
    // Bit 0 is the packet type, so a 32-bit mode field covers bits 1 to 32. Bit 32 is the low bit
    // of byte 4 and lands in the field's sign bit.
    p.data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // audio, then bit 31 set
    ogg_packet op = p.view();
    EXPECT_EQ(vorbis_packet_blocksize(&vi, &op), VORBIS_ERR_FAULT);
    vorbis_dsp vd{};
    ASSERT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    EXPECT_EQ(vorbis_synthesis(&vb, &op), VORBIS_ERR_BAD_PACKET);
    EXPECT_EQ(vorbis_synthesis_trackonly(&vb, &op), VORBIS_ERR_BAD_PACKET);
    // The field now reads as 0, which is not negative, so the refusal has to come from comparing
    // it with a mode count of zero.
    p.data[4] = 0;  // mode 0
    op = p.view();
    EXPECT_EQ(vorbis_synthesis(&vb, &op), VORBIS_ERR_BAD_PACKET);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

TEST(SynthesisTest, UnreadSamplesBlockTheNextBlock) {
    Decoder d(blocks(8, 11), SetupHeader{});
    const std::vector<int> y = {20, 20};
    ASSERT_EQ(d.synth(audio_packet(0, 1, false, 0, 0, y, -1, false, 3)), 0);
    ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
    ASSERT_EQ(d.synth(audio_packet(0, 1, false, 0, 0, y, -1, false, 4)), 0);
    ASSERT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), 0);
    float** pcm;
    // Two short blocks of 256 finish 64 + 64 samples, left unread here on purpose.
    ASSERT_EQ(vorbis_synthesis_pcmout(&d.vd, &pcm), 128);
    EXPECT_EQ(vorbis_synthesis_blockin(&d.vd, &d.vb), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_synthesis_blockin(&d.vd, nullptr), VORBIS_ERR_INVALID);
    // The refused blocks have neither added nor dropped samples.
    EXPECT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), 128);
    EXPECT_EQ(vorbis_synthesis_read(&d.vd, 0), 0);
    // Asking for more than is ready, or for a negative number, fails without consuming anything.
    // The later read of 100 therefore leaves 128 - 100 = 28.
    EXPECT_EQ(vorbis_synthesis_read(&d.vd, 129), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_synthesis_read(&d.vd, -1), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_synthesis_read(&d.vd, 100), 0);
    EXPECT_EQ(vorbis_synthesis_pcmout(&d.vd, nullptr), 28);
}

TEST(SynthesisTest, GranulePositionsTrimBothEnds) {
    const std::vector<int> y = {20, 20};
    {
        // One page: granule 1000 and end of stream on its last packet; 1024 samples decode.
        Decoder d(blocks(9, 11), SetupHeader{});
        // The first packet only primes the overlap and the other four finish 256 samples each. The
        // last is cut by 1024 - 1000 = 24, from its end because it carries the end of stream.
        for (int i = 0; i < 5; ++i) {
            const bool last = i == 4;
            d.feed(audio_packet(0, 1, false, 0, 0, y, last ? 1000 : -1, last, 3 + i));
        }
        EXPECT_EQ(d.total, 1000);
    }
    {
        // The first page ends at granule 700 after 768 decoded samples: the first 68 go.
        Decoder d(blocks(9, 11), SetupHeader{});
        std::vector<int> counts;
        for (int i = 0; i < 6; ++i)
            counts.push_back(
                d.feed(audio_packet(0, 1, false, 0, 0, y, i == 3 ? 700 : -1, false, 3 + i)));
        // Without an end of stream the surplus is taken from the front of what is pending. The
        // earlier blocks have already been read, so the cut shows in the fourth count: 256 - 68 =
        // 188.
        EXPECT_EQ(counts, (std::vector<int>{0, 256, 256, 188, 256, 256}));
        // The page's granule sets the position, and the two blocks after it, which carry none,
        // advance it by 256 each.
        EXPECT_EQ(d.vd.granulepos, 700 + 2 * 256);
    }
    {
        // A later page whose granule is below the count cuts the end of the last block only.
        Decoder d(blocks(9, 11), SetupHeader{});
        // Granule 256 on the second packet agrees with the samples decoded so far, so nothing is
        // cut there and the count is known from then on. It reaches 768 here, and packet 7 would
        // take it to 1024, which is 24 past its granule of 1000.
        for (int i = 0; i < 4; ++i)
            d.feed(audio_packet(0, 1, false, 0, 0, y, i == 1 ? 256 : -1, false, 3 + i));
        EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, 1000, true, 7)), 232);
        // A gap in the packet numbers loses the count until a granule returns.
        EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 9)), 256);
        // Packet 8 was left out, so the position is unknown (-1), though the overlap still gave a
        // full 256 samples.
        EXPECT_EQ(d.vd.granulepos, -1);
    }
}

TEST(SynthesisTest, HalfRateHalvesEveryBlock) {
    {
        vorbis_info vi;
        vorbis_info_init(&vi);
        // A short block of 64 is too small to halve: the call is refused and the setting stays
        // off.
        vi.codec_setup->blocksizes[0] = 64;
        EXPECT_EQ(vorbis_synthesis_halfrate(&vi, 1), -1);
        EXPECT_EQ(vorbis_synthesis_halfrate_p(&vi), 0);
        vorbis_info_clear(&vi);
    }
    Decoder d(blocks(8, 11), SetupHeader{}, true);
    EXPECT_EQ(vorbis_synthesis_halfrate_p(&d.vi), 1);
    const std::vector<int> y = {20, 20};
    EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 3)), 0);
    // The same packets at full rate would finish 128 samples here and 64 + 512 in the next step.
    EXPECT_EQ(d.feed(audio_packet(0, 1, false, 0, 0, y, -1, false, 4)), 64);
    EXPECT_EQ(d.feed(audio_packet(1, 1, true, 0, 0, y, -1, false, 5)), 32 + 256);
    EXPECT_EQ(vorbis_window(&d.vd, 0), sonavel::vwin[1]);  // 128, the half of 256

    // A real stream at half rate: half the samples, the low half of the band.
    const auto files = vorbis_test::real_vorbis_files();
    // The list is empty when a sound package is missing, so the test fails here instead of
    // indexing an empty vector.
    ASSERT_FALSE(files.empty());
    auto packets = vorbis_test::packets_of_file(files[0]);
    const auto full = vorbis_test::decode_packets(packets);
    const auto half = vorbis_test::decode_packets(packets, true);
    // An odd full length has no exact half, and the ends may be trimmed with different rounding,
    // hence the tolerance of two frames.
    EXPECT_NEAR(double(half.frames()), full.frames() / 2.0, 2.0);
}

TEST(SynthesisTest, WindowsOfTheDecoder) {
    Decoder d(blocks(6, 11), SetupHeader{});
    EXPECT_EQ(vorbis_window(&d.vd, 0), sonavel::vwin64.data());
    EXPECT_EQ(vorbis_window(&d.vd, 1), sonavel::vwin2048.data());
    EXPECT_EQ(vorbis_window(&d.vd, 2), nullptr);
    // A zeroed vd, never initialised, must give no window and no lap-out samples.
    vorbis_dsp none{};
    EXPECT_EQ(vorbis_window(&none, 0), nullptr);
    EXPECT_EQ(vorbis_synthesis_lapout(&none, nullptr), 0);
}

// After a long block and a short one, lap-out hands the finished samples and the short block's
// right half as one contiguous run.
TEST(SynthesisTest, LapOutJoinsTheOverlapContiguously) {
    const auto files = vorbis_test::real_vorbis_files();
    ASSERT_FALSE(files.empty());
    auto packets = vorbis_test::packets_of_file(files[0]);
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    ASSERT_EQ(vorbis_test::read_headers(packets, &vi, &vc), 0);
    vorbis_dsp vd;
    vorbis_block vb;
    ASSERT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
    vorbis_block_init(&vd, &vb);
    // Half a short block: the length of the right half that lap-out appends.
    const int n0 = vorbis_info_blocksize(&vi, 0) / 2;
    bool checked = false;
    // The first three packets are the headers, so audio starts at index 3.
    for (size_t p = 3; p < packets.size() && !checked; ++p) {
        ogg_packet op = packets[p].view();
        ASSERT_EQ(vorbis_synthesis(&vb, &op), 0);
        // blockin replaces vd.w with the flag of the new block, so the old one has to be saved
        // first.
        const int was_long = vd.w;
        ASSERT_EQ(vorbis_synthesis_blockin(&vd, &vb), 0);
        float** pcm;
        const int ready = vorbis_synthesis_pcmout(&vd, &pcm);
        // Leaves out the priming block and the one after it, then waits for a short block that
        // follows a long one.
        if (p > 4 && was_long == 1 && vd.w == 0) {
            std::vector<std::vector<float>> before(static_cast<size_t>(vi.channels));
            // Lap-out may move samples to make them contiguous, so the finished ones are copied
            // before the call and not compared through pcm afterwards.
            for (int c = 0; c < vi.channels; ++c)
                before[static_cast<size_t>(c)].assign(pcm[c], pcm[c] + ready);
            float** lap;
            const int n = vorbis_synthesis_lapout(&vd, &lap);
            ASSERT_EQ(n, ready + n0);
            for (int c = 0; c < vi.channels; ++c) {
                EXPECT_EQ(std::vector<float>(lap[c], lap[c] + ready),
                          before[static_cast<size_t>(c)]);
                // The tail must equal the second half of the short block exactly as synthesis left
                // it in vb, samples n0 to 2 * n0 - 1.
                EXPECT_EQ(std::vector<float>(lap[c] + ready, lap[c] + n),
                          std::vector<float>(vb.pcm[c] + n0, vb.pcm[c] + 2 * n0));
            }
            checked = true;
        }
        // Skipping this read would make the next blockin fail.
        vorbis_synthesis_read(&vd, ready);
    }
    // Without this, a file lacking such a transition would pass with nothing compared.
    EXPECT_TRUE(checked) << "no long-short transition in " << files[0];
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

// Window, forward MDCT, inverse MDCT and the decoder's overlap-add return the input, for every
// pair of block sizes and every transition between them.
TEST(SynthesisTest, TransformsAndOverlapReconstructTheInput) {
    suite::test::Rng rng(104);
    for (int e0 = 6; e0 <= 13; ++e0) {
        for (int e1 = e0; e1 <= 13; ++e1) {
            SCOPED_TRACE(testing::Message() << (1 << e0) << "/" << (1 << e1));
            vorbis_info vi;
            vorbis_info_init(&vi);
            vi.channels = 1;
            vi.rate = 44100;
            vorbis_codec_setup* ci = vi.codec_setup;
            // No headers are read: channels, rate and the two block sizes are set by hand before
            // vd is built.
            ci->blocksizes[0] = 1 << e0;
            ci->blocksizes[1] = 1 << e1;
            vorbis_dsp vd;
            ASSERT_EQ(vorbis_synthesis_init(&vd, &vi), 0);
            vorbis_block vb;
            vorbis_block_init(&vd, &vb);
            // Both directions use the decoder's own transform tables, one for each block size.
            const sonavel::mdct_lookup* mdct[2] = {vd.backend->transform[0][0],
                                                   vd.backend->transform[1][0]};

            // Block flags covering every transition; block k is centred at center[k].
            const std::vector<int> flags = {0, 0, 1, 1, 0, 1, 0, 0, 1, 1};
            // Starting one long block in, and ending x one long block after the last centre, keeps
            // every block inside x. Neighbouring centres lie a quarter of both sizes apart: for
            // 64/128 they begin 128, 160, 208, 272.
            std::vector<int> center = {ci->blocksizes[1]};
            for (size_t k = 1; k < flags.size(); ++k)
                center.push_back(center.back() + ci->blocksizes[flags[k - 1]] / 4 +
                                 ci->blocksizes[flags[k]] / 4);
            std::vector<float> x(static_cast<size_t>(center.back() + ci->blocksizes[1]));
            for (auto& s : x) s = static_cast<float>(rng.range(-1000, 1000)) / 1000.f;

            std::vector<float> out;
            for (size_t k = 0; k < flags.size(); ++k) {
                const int w = flags[k];
                const int n = ci->blocksizes[w];
                // The window's slopes depend on the neighbours' sizes; a missing neighbour at
                // either end counts as short.
                const int lw = k ? flags[k - 1] : 0;
                const int nw = k + 1 < flags.size() ? flags[k + 1] : 0;
                std::vector<float> d(x.begin() + center[k] - n / 2, x.begin() + center[k] + n / 2);
                sonavel::_vorbis_apply_window(d.data(), vd.backend->window, ci->blocksizes, lw, w,
                                              nw);
                std::vector<float> coef(static_cast<size_t>(n / 2));
                sonavel::mdct_forward(mdct[w], d.data(), coef.data());

                // Releases the memory of the previous round, so vb.pcm has to be allocated again
                // after it.
                sonavel::_vorbis_block_ripcord(&vb);
                vb.pcm = sonavel::block_alloc<float*>(&vb, 1);
                vb.pcm[0] = sonavel::block_alloc<float>(&vb, static_cast<size_t>(n));
                // The output goes in unwindowed, since blockin applies the second window while
                // overlapping.
                sonavel::mdct_backward(mdct[w], coef.data(), vb.pcm[0]);
                vb.w = w;
                vb.pcmend = n;
                // Consecutive numbers keep blockin from seeing a gap, and a granule of -1 means no
                // samples are trimmed.
                vb.sequence = static_cast<int64_t>(k);
                vb.granulepos = -1;
                ASSERT_EQ(vorbis_synthesis_blockin(&vd, &vb), 0);
                float** pcm = nullptr;
                const int ready = vorbis_synthesis_pcmout(&vd, &pcm);
                if (ready > 0) out.insert(out.end(), pcm[0], pcm[0] + ready);
                vorbis_synthesis_read(&vd, ready);
            }
            // The finished samples run from the first block's centre to the last one's.
            ASSERT_EQ(out.size(), static_cast<size_t>(center.back() - center.front()));
            double worst = 0;
            // out[0] corresponds to the input at the first centre, so the comparison is offset by
            // that much.
            for (size_t i = 0; i < out.size(); ++i)
                worst = std::max(
                    worst, std::fabs(double(out[i]) - x[static_cast<size_t>(center.front()) + i]));
            EXPECT_LT(worst, 2e-5);
            vorbis_block_clear(&vb);
            vorbis_dsp_clear(&vd);
            vorbis_info_clear(&vi);
        }
    }
}

}  // namespace
