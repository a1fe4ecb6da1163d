// The encoder's back ends one at a time, each judged by the decoder's own reading of what it
// wrote: residue coding, the lattice search, floor fitting and coding, coupling and
// quantisation, and the checks that refuse setups the encoder cannot code.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "backends.h"
#include "codebook.h"
#include "codec_internal.h"
#include "dsp/spectrum.h"
#include "psy.h"
#include "suite/cpu.h"
#include "tests/support/encoder_setup.h"
#include "tests/support/vorbis_test_util.h"

namespace {

using sonavel::floor1_lookup;
using sonavel::res0_lookup;

// An encoder state over the test setup and a decoder state over the headers it writes, each
// with a block, so a back end's output can be read back by its decoding half.
class EncoderPair {
  public:
    // Builds both sides in the order data flows: the encoder state from the tweaked setup, its
    // three header packets, then a decoder state from those packets, so the two can only share
    // what the headers carry. The tweak must run before vorbis_analysis_init, which derives its
    // lookups from the setup. A refused setup ends the constructor early with ok_ false and the
    // decoder members still zeroed, as their initialisers left them.
    explicit EncoderPair(int channels, const std::function<void(vorbis_info*)>& tweak = {}) {
        vorbis_info_init(&evi_);
        sonavel_test::fill_encoder_setup(&evi_, channels, 44100);
        if (tweak) tweak(&evi_);
        ok_ = vorbis_analysis_init(&evd_, &evi_) == 0;
        if (!ok_) return;
        vorbis_block_init(&evd_, &evb_);
        vorbis_comment vc;
        vorbis_comment_init(&vc);
        ogg_packet h[3];
        ok_ = vorbis_analysis_headerout(&evd_, &vc, &h[0], &h[1], &h[2]) == 0;
        vorbis_info_init(&dvi_);
        vorbis_comment dvc;
        vorbis_comment_init(&dvc);
        // The headers have to be read in the order identification, comment, setup, and the loop
        // stops at the first one refused. The && on the next line then keeps vorbis_synthesis_init
        // from running over a half-read info.
        for (int i = 0; i < 3 && ok_; ++i) ok_ = vorbis_synthesis_headerin(&dvi_, &dvc, &h[i]) == 0;
        ok_ = ok_ && vorbis_synthesis_init(&dvd_, &dvi_) == 0;
        vorbis_block_init(&dvd_, &dvb_);
        vorbis_comment_clear(&dvc);
        vorbis_comment_clear(&vc);
    }
    // Goes from the dependent to what it depends on: the blocks refer to their dsp states and the
    // dsp states to their infos. The same calls run after an early return of the constructor, on
    // members that are still zeroed.
    ~EncoderPair() {
        vorbis_block_clear(&evb_);
        vorbis_block_clear(&dvb_);
        vorbis_dsp_clear(&evd_);
        vorbis_dsp_clear(&dvd_);
        vorbis_info_clear(&evi_);
        vorbis_info_clear(&dvi_);
    }
    // A copy would hold pointers into the members of the original, since the dsp states keep the
    // address of their info and the blocks that of their dsp state, and both destructors would
    // free the same memory.
    EncoderPair(const EncoderPair&) = delete;
    EncoderPair& operator=(const EncoderPair&) = delete;

    // To be asserted before the other accessors are used, since they follow backend pointers that
    // a failed init may not have set.
    bool ok() const { return ok_; }
    // Both blocks as long (w 1) or short blocks.
    void set_block(int w) {
        // The back ends are called here without a block being cut from audio or read from a
        // packet, so the block's size has to be set by hand. The encoder's blocksizes serve both
        // sides because the decoder took its own from the same headers.
        evb_.w = dvb_.w = w;
        evb_.pcmend = dvb_.pcmend = evi_.codec_setup->blocksizes[w];
    }
    vorbis_block* enc() { return &evb_; }
    vorbis_block* dec() { return &dvb_; }
    vorbis_dsp* enc_dsp() { return &evd_; }
    template <typename T>
    T* enc_residue(int i) {
        // The looks are stored untyped. The caller names the type, or void to pass the pointer
        // straight back to a back end.
        return static_cast<T*>(evd_.backend->residue_look[i]);
    }
    void* dec_residue(int i) { return dvd_.backend->residue_look[i]; }
    floor1_lookup* enc_floor(int i) {
        return static_cast<floor1_lookup*>(evd_.backend->floor_look[i]);
    }
    void* dec_floor(int i) { return dvd_.backend->floor_look[i]; }
    // Points the decoder block's reader at what w holds.
    void read_from(vorbis_test::Writer& w) {
        // The reader keeps a pointer into this buffer and does not copy it, so the bytes live in a
        // member. Another call replaces them and ends the use of the earlier reader.
        bytes_ = w.bytes();
        oggpack_readinit(&dvb_.opb, bytes_.data(), static_cast<int>(bytes_.size()));
    }

  private:
    bool ok_ = false;
    vorbis_info evi_{}, dvi_{};
    vorbis_dsp evd_{}, dvd_{};
    vorbis_block evb_{}, dvb_{};
    std::vector<uint8_t> bytes_;
};

// zero_share is the chance of a forced zero, on top of the zeros that the uniform draw gives by
// itself. With a range of 6 and a share of 0.5, zeros make up 0.5 + 0.5 / 13, about 54 percent.
std::vector<int32_t> random_ints(std::mt19937& rng, size_t n, int range, double zero_share) {
    std::uniform_int_distribution<int> v(-range, range);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<int32_t> out(n);
    for (auto& x : out) x = u(rng) < zero_share ? 0 : v(rng);
    return out;
}

// Codes channels through the residue slots of the encoder and decodes them; the decoded
// vectors.
std::vector<std::vector<float>> residue_round_trip(EncoderPair& p, int type,
                                                   std::vector<std::vector<int32_t>> values,
                                                   std::vector<int> nonzero) {
    // Slot 1 is the residue of the long block, so the caller must have called set_block(1), and
    // type must match the residue type of that slot in the setup p was built with. The values are
    // taken by copy, which leaves the caller's vectors untouched for the comparison.
    const int ch = static_cast<int>(values.size());
    const residue_exportbundle* r = _residue_P[type];
    std::vector<int32_t*> in;
    for (auto& v : values) in.push_back(v.data());
    vorbis_test::Writer w;
    // A working copy, because the back ends take the flags through a plain pointer. It is filled
    // again from nonzero before decoding, so the decoder starts from the caller's flags whatever
    // the encoder did to them.
    std::vector<int> flags = nonzero;
    int32_t** classes = r->classify(p.enc(), p.enc_residue<void>(1), in.data(), flags.data(), ch);
    // The pointer list is built again in channel order, so that a reordering of it by classify
    // cannot reach forward.
    in.clear();
    for (auto& v : values) in.push_back(v.data());
    EXPECT_EQ(
        r->forward(&w.b, p.enc(), p.enc_residue<void>(1), in.data(), flags.data(), ch, classes, 0),
        0);
    p.read_from(w);
    const size_t n = values[0].size();
    // The vectors start at zero because residue decoding adds the value of each stage onto what is
    // already there. A channel that is not coded therefore comes back as zeros.
    std::vector<std::vector<float>> out(static_cast<size_t>(ch), std::vector<float>(n));
    std::vector<float*> outp;
    for (auto& v : out) outp.push_back(v.data());
    flags = nonzero;
    r->inverse(p.dec(), p.dec_residue(1), outp.data(), flags.data(), ch);
    return out;
}

TEST(ResidueEncodeTest, RandomIntegersOfTypesOneAndTwoDecodeToThemselves) {
    for (const int type : {1, 2}) {
        SCOPED_TRACE(type);
        EncoderPair p(2, [type](vorbis_info* vi) {
            vorbis_codec_setup* ci = vi->codec_setup;
            ci->residue_type[1] = type;
            // Type 1 codes each channel's vector by itself, so its range ends at the lines of one
            // channel. A type 2 range counts the lines of the channels interleaved into one vector
            // and is left as the setup has it.
            if (type == 1) ci->residue_param[1]->end = ci->blocksizes[1] / 2;
        });
        ASSERT_TRUE(p.ok());
        p.set_block(1);
        std::mt19937 rng(7 + type);
        // Both channels coded, then either one alone. Type 1 skips the silent channel, while type
        // 2 still codes the pair because the two share one vector.
        for (const auto& nz : std::vector<std::vector<int>>{{1, 1}, {0, 1}, {1, 0}}) {
            std::vector<std::vector<int32_t>> v = {random_ints(rng, 1024, 1000, 0.3),
                                                   random_ints(rng, 1024, 6, 0.5)};
            // Whole partitions of zeros and small values select every class.
            for (int i = 0; i < 64; ++i) v[0][static_cast<size_t>(i)] = i < 32 ? 0 : i % 5 - 2;
            // A channel flagged as silent must really hold zeros. Type 1 writes nothing for it and
            // the decoder returns zeros, which would not match leftover random values.
            for (size_t c = 0; c < 2; ++c)
                if (!nz[c]) std::fill(v[c].begin(), v[c].end(), 0);
            const auto out = residue_round_trip(p, type, v, nz);
            // The comparison is exact: the stages together must leave no remainder, and integers
            // of this size have exact float values.
            for (size_t c = 0; c < 2; ++c)
                for (size_t i = 0; i < 1024; ++i)
                    ASSERT_EQ(out[c][i], static_cast<float>(v[c][i])) << c << " " << i;
        }
    }
}

TEST(ResidueEncodeTest, AllChannelsZeroClassifyAsNothingAndWriteNothing) {
    EncoderPair p(2);
    ASSERT_TRUE(p.ok());
    p.set_block(1);
    // The values are deliberately not zero, so the test shows that the flags alone decide. With no
    // flag set, classify returns null and forward has to accept that null and add no bits.
    std::vector<int32_t> a(1024, 5), b(1024, 5);
    int32_t* in[2] = {a.data(), b.data()};
    int nz[2] = {0, 0};
    for (const int type : {1, 2}) {
        const residue_exportbundle* r = _residue_P[type];
        EXPECT_EQ(r->classify(p.enc(), p.enc_residue<void>(1), in, nz, 2), nullptr);
        vorbis_test::Writer w;
        EXPECT_EQ(r->forward(&w.b, p.enc(), p.enc_residue<void>(1), in, nz, 2, nullptr, 0), 0);
        EXPECT_EQ(oggpack_bits(&w.b), 0);
    }
}

// A book of its own, built for encoding.
struct EncodeBook {
    // Owned by this struct from construction on: the destructor destroys it after clearing the
    // book built from it.
    vorbis_staticbook* s;
    vorbis_book b{};
    explicit EncodeBook(vorbis_staticbook* book) : s(book) {
        // EXPECT and not ASSERT, because a gtest ASSERT returns from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(sonavel::vorbis_book_init_encode(&b, s), 0);
    }
    ~EncodeBook() {
        sonavel::vorbis_book_clear(&b);
        sonavel::vorbis_staticbook_destroy(s);
    }
    EncodeBook(const EncodeBook&) = delete;
    EncodeBook& operator=(const EncodeBook&) = delete;
};

TEST(BestEntryTest, LatticePointsMissingEntriesAndValuesBeyondTheLattice) {
    // Pairs of -1, 0, 1 (entry = code(a1) * 3 + code(a0), codes 0, -1, +1); entry 4, (-1, -1),
    // has no codeword.
    vorbis_staticbook* small = sonavel_test::detail::flat_book(2, 9, 3);
    // Besides making a hole in the lattice, this makes the lengths valid: eight codewords of 3
    // bits fill the code tree exactly, and nine would not fit.
    small->lengthlist[4] = 0;
    small->maptype = 1;
    small->q_min = sonavel::_float32_pack(-1.f);
    small->q_delta = sonavel::_float32_pack(1.f);
    // Two bits are enough for the largest quantlist value, 2.
    small->q_quant = 2;
    small->quantlist = sonavel_test::detail::zeroed<int32_t>(3);
    // A code's value is q_min + quantlist[code] * q_delta, so 1, 0, 2 give -1 + 1 = 0, -1 + 0 = -1
    // and -1 + 2 = 1. This is the order 0, -1, +1 that the entry numbers below rely on.
    small->quantlist[0] = 1;
    small->quantlist[1] = 0;
    small->quantlist[2] = 2;
    EncodeBook sparse(small);
    EncodeBook fine(sonavel_test::detail::lattice_pairs(1.f));
    struct Case {
        const char* what;
        const vorbis_book* book;
        int32_t in[2];
        int entry;
        int32_t left[2];
    };
    // The fine lattice has 16 codes an axis in the order 0, -1, +1, -2, +2 and so on up to +7 and
    // -8, with the second value as the high digit. For {3, -5} the codes are 6 and 9, giving 9 *
    // 16 + 6. For {12, -12} the axes stop at 7 and -8, codes 14 and 15, and leave 12 - 7 = 5 and
    // -12 + 8 = -4. In the small book (-1, -1) is as near to entry 1, (-1, 0), as to entry 3, (0,
    // -1).
    const Case cases[] = {
        {"a lattice point", &sparse.b, {1, 0}, 2, {0, 0}},
        {"a point between", &fine.b, {3, -5}, 9 * 16 + 6, {0, 0}},
        // Two entries lie at distance 1: the earlier one wins.
        {"a missing entry", &sparse.b, {-1, -1}, 1, {0, -1}},
        // Each value takes its nearest end, leaving the rest for a later pass.
        {"beyond the lattice", &fine.b, {12, -12}, 15 * 16 + 14, {5, -4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A copy, because the search subtracts the chosen entry's values from its argument. That
        // remainder is what a later residue stage would code.
        int32_t a[2] = {c.in[0], c.in[1]};
        EXPECT_EQ(sonavel::book_best_entry(c.book, a), c.entry);
        EXPECT_EQ(a[0], c.left[0]);
        EXPECT_EQ(a[1], c.left[1]);
    }
}

TEST(BookEncodeTest, AnEntryOutsideTheBookIsCaught) {
    EncodeBook fine(sonavel_test::detail::lattice_pairs(1.f));
    vorbis_test::Writer w;
    if (!SONAVEL_CHECKED_INVARIANTS) GTEST_SKIP() << "checked in the sanitizer builds";
    // The book has 16 * 16 entries, so 256 is the first number past its end. The death test runs
    // the call in a child process, which leaves the book and the writer here usable for the next
    // check.
    EXPECT_DEATH(sonavel::vorbis_book_encode(&fine.b, 256, &w.b), "invariant broken");
    // Entry 3 is inside the book but now has no codeword. The length is changed after the book was
    // built, so the check must look at the static book's lengths at the time of the call.
    fine.s->lengthlist[3] = 0;
    EXPECT_DEATH(sonavel::vorbis_book_encode(&fine.b, 3, &w.b), "invariant broken");
}

// Levels 0..1023 of the fit as dB.
float db_of_level(double level) {
    // Level 1023 is 0 dB and one dB is about 7.3 levels, so level 300 gives -723 / 7.3142857,
    // about -98.8 dB.
    return static_cast<float>((level - 1023.0) / 7.3142857);
}

TEST(Floor1EncodeTest, FitOfAPiecewiseLinearSpectrumRecoversItsPosts) {
    // Tight tolerances make the fit split its lines at the posts. With loose ones it could accept
    // one line across several posts, and those in between would miss their targets.
    EncoderPair p(1, [](vorbis_info* vi) {
        auto* f = static_cast<floor1_info*>(vi->codec_setup->floor_param[1]);
        f->fit_max_over = f->fit_max_under = f->fit_max_error = 1;
    });
    ASSERT_TRUE(p.ok());
    p.set_block(1);
    floor1_lookup* look = p.enc_floor(1);
    const floor1_info* info = look->info;
    const int posts = look->post_count;
    std::mt19937 rng(3);
    // The range stays clear of both ends of the scale, so neither clamping nor the treatment of
    // silence can disturb the fit.
    std::uniform_int_distribution<int> level(300, 1000);
    for (int round = 0; round < 5; ++round) {
        std::vector<int> target(static_cast<size_t>(posts));
        for (auto& t : target) t = level(rng);
        // The spectrum runs straight from post to post (in sorted order) and reaches its mask.
        std::vector<float> mask(static_cast<size_t>(look->x_range));
        for (int k = 0; k + 1 < posts; ++k) {
            const int x0 = look->sorted_x[k], x1 = look->sorted_x[k + 1];
            const double y0 = target[static_cast<size_t>(look->sorted_to_post[k])];
            const double y1 = target[static_cast<size_t>(look->sorted_to_post[k + 1])];
            for (int x = x0; x < x1 && x < look->x_range; ++x)
                mask[static_cast<size_t>(x)] = db_of_level(y0 + (y1 - y0) * (x - x0) / (x1 - x0));
        }
        const int32_t* fit = sonavel::floor1_fit(p.enc(), look, mask.data(), mask.data());
        ASSERT_NE(fit, nullptr);
        for (int i = 0; i < posts; ++i) {
            if (info->post_x[i] >= look->x_range) continue;  // the last post lies past the lines
            // Bit 0x8000 is a flag kept beside the level, so it is masked off. The margin of 1
            // allows for rounding in the fit.
            EXPECT_NEAR(fit[i] & 0x7fff, target[static_cast<size_t>(i)], 1) << "post " << i;
        }
    }
}

TEST(Floor1EncodeTest, InterpolationWeightsBlendLevelsAndKeepSharedFlags) {
    EncoderPair p(1);
    ASSERT_TRUE(p.ok());
    floor1_lookup* look = p.enc_floor(1);
    std::vector<int32_t> a(static_cast<size_t>(look->post_count), 100);
    std::vector<int32_t> b(a.size(), 800);
    // Post 2 is flagged in both fits, post 3 only in the first and post 4 only in the second. The
    // result may keep the flag just for post 2: where one side has a level of its own, the blend
    // must be coded too.
    a[2] |= 0x8000;
    b[2] |= 0x8000;
    a[3] |= 0x8000;
    b[4] |= 0x8000;
    struct Case {
        int del;
        int32_t level;
    };
    // The weight of packet version 1 is 65536 / 7 = 9362: 100 + 700 x 9362 / 65536 = 200.
    for (const Case c : {Case{0, 100}, Case{65536, 800}, Case{9362, 200}}) {
        SCOPED_TRACE(c.del);
        const int32_t* out =
            sonavel::floor1_interpolate_fit(p.enc(), look, a.data(), b.data(), c.del);
        ASSERT_NE(out, nullptr);
        for (size_t i = 0; i < a.size(); ++i) {
            // The weight is a fraction of 65536, so 0 gives the first fit and 65536 the second. At
            // 9362 the exact blend is 199.998, and the expected 200 therefore needs rounding;
            // cutting off the fraction would give 199.
            EXPECT_EQ(out[i] & 0x7fff, c.level);
            EXPECT_EQ((out[i] & 0x8000) != 0, i == 2);
        }
    }
    // With one of the fits absent there is nothing to blend, and null is passed on as the mark of
    // a channel without a floor.
    EXPECT_EQ(sonavel::floor1_interpolate_fit(p.enc(), look, a.data(), nullptr, 0), nullptr);
}

TEST(Floor1EncodeTest, EncodedFloorsDecodeToTheEncodersCurve) {
    for (const int multiplier : {1, 2, 3, 4}) {
        SCOPED_TRACE(multiplier);
        EncoderPair p(1, [multiplier](vorbis_info* vi) {
            for (int w = 0; w < 2; ++w)
                static_cast<floor1_info*>(vi->codec_setup->floor_param[w])->multiplier = multiplier;
            // Y values of the widest range (256 with multiplier 1).
            vorbis_codec_setup* ci = vi->codec_setup;
            // The setup owns its books, so the old one is destroyed before its slot is filled
            // again. Flat lengths of 8 bits give a codeword to each of the 256 values, so no
            // random level can meet a missing entry.
            sonavel::vorbis_staticbook_destroy(ci->book_param[0]);
            ci->book_param[0] = sonavel_test::detail::flat_book(1, 256, 8);
        });
        ASSERT_TRUE(p.ok());
        p.set_block(1);
        floor1_lookup* look = p.enc_floor(1);
        std::mt19937 rng(11 + multiplier);
        std::uniform_int_distribution<int> level(0, 1023);
        for (int round = 0; round < 20; ++round) {
            std::vector<int32_t> fit(static_cast<size_t>(look->post_count));
            // In every third round, starting with round 0, the odd posts from 3 on carry the flag
            // that leaves them to be predicted from their neighbours. Posts 0 and 1 are the ends
            // of the curve and have no neighbours to be predicted from, so they are never flagged.
            for (size_t i = 0; i < fit.size(); ++i)
                fit[i] = level(rng) | (i >= 2 && round % 3 == 0 && i % 2 ? 0x8000 : 0);
            vorbis_test::Writer w;
            // No valid curve value is negative, so a line that the encoder fails to write is
            // caught by the lower bound below.
            std::vector<int32_t> curve(1024, -1);
            ASSERT_EQ(sonavel::floor1_encode(&w.b, p.enc(), look, fit.data(), curve.data()), 1);
            p.read_from(w);
            void* memo = _floor_P[1]->inverse1(p.dec(), p.dec_floor(1));
            ASSERT_NE(memo, nullptr);
            // The second decoding step multiplies the floor into the vector, so starting from ones
            // leaves the floor itself.
            std::vector<float> out(1024, 1.f);
            _floor_P[1]->inverse2(p.dec(), p.dec_floor(1), memo, out.data());
            for (size_t j = 0; j < 1024; ++j) {
                // The bounds are asserted before the value is used as an index into the 256
                // entries of the table. Encoder and decoder must agree exactly, because the
                // encoder divides by this curve and the decoder multiplies by its own.
                ASSERT_GE(curve[j], 0);
                ASSERT_LE(curve[j], 255);
                ASSERT_EQ(out[j], sonavel::FLOOR1_fromdB_LOOKUP[static_cast<size_t>(curve[j])])
                    << j;
            }
        }
    }
}

TEST(Floor1EncodeTest, ASilentChannelCostsOneZeroBit) {
    EncoderPair p(1);
    ASSERT_TRUE(p.ok());
    p.set_block(1);
    floor1_lookup* look = p.enc_floor(1);
    std::vector<float> silent(1024, -999.f);
    EXPECT_EQ(sonavel::floor1_fit(p.enc(), look, silent.data(), silent.data()), nullptr);
    vorbis_test::Writer w;
    // Filled with a value other than 0, so the check at the end shows that floor1_encode clears
    // the curve even when it is given no fit. Its return value of 0, against 1 for a coded floor,
    // tells the caller the channel is silent.
    std::vector<int32_t> curve(1024, 7);
    EXPECT_EQ(sonavel::floor1_encode(&w.b, p.enc(), look, nullptr, curve.data()), 0);
    EXPECT_EQ(oggpack_bits(&w.b), 1);
    EXPECT_EQ(w.b.buffer[0] & 1, 0);
    for (const int32_t v : curve) EXPECT_EQ(v, 0);
}

// Coupling and quantisation of two channels over 64 lines with a flat floor of 1.
class CoupleTest : public ::testing::Test {
  protected:
    static constexpr int kLines = 64;
    CoupleTest() {
        // look_ keeps a pointer to info_, so a test can still change info_ after this and the
        // quantiser sees the change.
        info_.block_flag = 0;
        look_.n = kLines;
        look_.info = &info_;
        map_.coupling_steps = 1;
        map_.coupling_mag[0] = 0;
        map_.coupling_ang[0] = 1;
    }
    ~CoupleTest() override { vorbis_block_clear(&vb_); }
    // Runs the quantiser over mdct; the ints it leaves.
    std::vector<std::vector<int32_t>> run(std::vector<std::vector<float>> mdct, int* nonzero,
                                          int lowpass = kLines, int channels = 2) {
        // On entry the ints hold the floor as indices into FLOOR1_fromdB_LOOKUP, where 255 is the
        // floor of 1. The quantiser replaces them in place with the quantised lines. nonzero is
        // read and also updated, which the callers check.
        std::vector<std::vector<int32_t>> ints(static_cast<size_t>(channels),
                                               std::vector<int32_t>(kLines, 255));
        std::vector<float*> m;
        std::vector<int32_t*> iw;
        for (int c = 0; c < channels; ++c) {
            m.push_back(mdct[static_cast<size_t>(c)].data());
            iw.push_back(ints[static_cast<size_t>(c)].data());
        }
        // The coupling step names channel 1, which a single channel does not have, so it is
        // dropped in a copy that leaves the fixture's mapping as it was.
        mapping0_info map = map_;
        if (channels == 1) map.coupling_steps = 0;
        EXPECT_TRUE(sonavel::_vp_couple_quantize_normalize(
            7, &g_, &look_, &map, m.data(), iw.data(), nonzero, lowpass, channels, &vb_));
        return ints;
    }

    vorbis_psy_info info_{};
    // Left zeroed, the coupling amplitudes give lossless coupling. A test that wants point stereo
    // sets index 7, the packet version that run passes.
    vorbis_psy_global g_{};
    sonavel::psy_lookup look_{};
    mapping0_info map_{};
    vorbis_block vb_{};
};

TEST_F(CoupleTest, LosslessCouplingIsUndoneByTheDecoder) {
    std::mt19937 rng(5);
    const auto l = random_ints(rng, kLines, 30, 0.2);
    const auto r = random_ints(rng, kLines, 30, 0.2);
    std::vector<std::vector<float>> mdct = {std::vector<float>(l.begin(), l.end()),
                                            std::vector<float>(r.begin(), r.end())};
    int nonzero[2] = {1, 1};
    const auto ints = run(mdct, nonzero);
    // Coupling keeps the larger value as the magnitude and the difference as the angle. A pair of
    // 3 and -4 becomes -4 and -7, and the decoder gets back -4 + 7 = 3 and -4. The floor is 1 and
    // the input whole numbers, so quantisation loses nothing and the comparison can be exact.
    std::vector<float> mag(ints[0].begin(), ints[0].end());
    std::vector<float> ang(ints[1].begin(), ints[1].end());
    sonavel::spectrum_dsp_select(suite::cpu_flags())->couple(mag.data(), ang.data(), kLines);
    for (int j = 0; j < kLines; ++j) {
        EXPECT_EQ(mag[static_cast<size_t>(j)], static_cast<float>(l[static_cast<size_t>(j)])) << j;
        EXPECT_EQ(ang[static_cast<size_t>(j)], static_cast<float>(r[static_cast<size_t>(j)])) << j;
    }
}

TEST_F(CoupleTest, PointStereoAboveTheLowpassAndZeroPairs) {
    std::vector<std::vector<float>> mdct(2, std::vector<float>(kLines));
    for (int j = 0; j < kLines; ++j) {
        mdct[0][static_cast<size_t>(j)] = 3.f;
        mdct[1][static_cast<size_t>(j)] = -4.f;
    }
    // Threshold 9e10: every line below the lowpass is coupled lossily onto the magnitude.
    g_.coupling_prepoint_amp[7] = g_.coupling_postpoint_amp[7] = 8;
    int nonzero[2] = {1, 1};
    auto ints = run(mdct, nonzero, 32);
    for (int j = 0; j < kLines; ++j) {
        if (j < 32) {
            // The pair's energy over both floors, sqrt((9 + 16) / 2), with the sum's sign.
            EXPECT_EQ(ints[0][static_cast<size_t>(j)], -4) << j;
            EXPECT_EQ(ints[1][static_cast<size_t>(j)], 0) << j;
        } else {
            // Not coupled, but the magnitude is normalised over the summed floors:
            // sqrt(9 / 2).
            EXPECT_EQ(ints[0][static_cast<size_t>(j)], 2) << j;
            EXPECT_EQ(ints[1][static_cast<size_t>(j)], -4) << j;
        }
    }
    // A pair with one coded channel is coded as a pair; a pair of silent ones stays silent.
    int one[2] = {0, 1};
    // Coupling spreads one channel's content over both vectors, so both flags have to be set
    // afterwards or the residue coder would skip half of the pair.
    run(mdct, one);
    EXPECT_EQ(one[0], 1);
    EXPECT_EQ(one[1], 1);
    int none[2] = {0, 0};
    // The ints went in as 255, so zeros here show that the quantiser clears silent channels and
    // does not leave floor indices to be coded as values.
    ints = run(mdct, none);
    EXPECT_EQ(none[0] + none[1], 0);
    for (const auto& c : ints)
        for (const int32_t v : c) EXPECT_EQ(v, 0);
}

TEST_F(CoupleTest, NoiseNormalisationPromotesTheLargestSmallValues) {
    info_.normalize_enabled = 1;
    info_.normalize_start = 0;
    // One partition covers exactly the sixteen lines that hold values; the remaining lines are
    // zero and have no energy to give back.
    info_.normalize_partition = 16;
    struct Case {
        double threshold;
        int promoted;
    };
    // Sixteen values of energy 0.1 .. 0.16 each round to 0; their 2.08 in total stands for two
    // values of 1 at a threshold of 1, and none at 3.
    for (const Case c : {Case{1.0, 2}, Case{3.0, 0}}) {
        SCOPED_TRACE(c.threshold);
        // Each promoted value uses up an energy of 1. At a threshold of 1 the sum goes from 2.08
        // to 1.08 and then to 0.08, which is too little for a third; at 3 the sum never reaches
        // the threshold.
        info_.normalize_threshold = c.threshold;
        std::vector<std::vector<float>> mdct(1, std::vector<float>(kLines));
        for (int j = 0; j < 16; ++j)
            mdct[0][static_cast<size_t>(j)] = (j % 2 ? -1.f : 1.f) * std::sqrt(.1f + .004f * j);
        int nonzero[1] = {1};
        const auto ints = run(mdct, nonzero, kLines, 1);
        for (int j = 0; j < 16; ++j) {
            const int32_t want = j >= 16 - c.promoted ? (j % 2 ? -1 : 1) : 0;
            EXPECT_EQ(ints[0][static_cast<size_t>(j)], want) << j;
        }
    }
}

TEST(EncoderSetupTest, InitRefusesWhatCannotBeCoded) {
    using Tweak = std::function<void(vorbis_codec_setup*)>;
    // Destroys the old book first because the setup owns what is in its slots and frees the new
    // one later.
    auto replace_book = [](vorbis_codec_setup* ci, int i, vorbis_staticbook* b) {
        sonavel::vorbis_staticbook_destroy(ci->book_param[i]);
        ci->book_param[i] = b;
    };
    struct Case {
        const char* what;
        Tweak tweak;
    };
    const Case cases[] = {
        {"a stage book whose step rounds to 0",
         [&](vorbis_codec_setup* ci) {
             // The lattice search works on integers, and a step of 0.25 rounds to 0, which leaves
             // no lattice to search.
             ci->book_param[2]->q_delta = sonavel::_float32_pack(.25f);
         }},
        {"a stage book not dividing the grouping",
         [](vorbis_codec_setup* ci) { ci->residue_param[1]->grouping = 15; }},
        {"a group book short of partitions^dim entries",
         [](vorbis_codec_setup* ci) { ci->residue_param[1]->partitions = 5; }},
        {"a floor book short of the Y range",
         [&](vorbis_codec_setup* ci) {
             // With 64 entries the book can code only the values 0 to 63, fewer than the floor's Y
             // values can take.
             replace_book(ci, 0, sonavel_test::detail::flat_book(1, 64, 6));
         }},
        {"a floor reaching past the block",
         [](vorbis_codec_setup* ci) {
             static_cast<floor1_info*>(ci->floor_param[0])->post_x[1] = 256;
         }},
        {"a residue reaching past the block",
         [](vorbis_codec_setup* ci) { ci->residue_param[0]->end = 1024; }},
    };
    // The untouched setup must be accepted, otherwise the refusals below would say nothing about
    // the one change made in each case.
    EncoderPair plain(2);
    EXPECT_TRUE(plain.ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vorbis_info vi;
        vorbis_info_init(&vi);
        sonavel_test::fill_encoder_setup(&vi, 2, 44100);
        c.tweak(vi.codec_setup);
        vorbis_dsp vd{};
        EXPECT_EQ(vorbis_analysis_init(&vd, &vi), 1);
        // The clears also run after a refused init, so whatever state init leaves behind must be
        // fit to be cleared.
        vorbis_dsp_clear(&vd);
        vorbis_info_clear(&vi);
    }
}

}  // namespace
