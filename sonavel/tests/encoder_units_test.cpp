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
        for (int i = 0; i < 3 && ok_; ++i) ok_ = vorbis_synthesis_headerin(&dvi_, &dvc, &h[i]) == 0;
        ok_ = ok_ && vorbis_synthesis_init(&dvd_, &dvi_) == 0;
        vorbis_block_init(&dvd_, &dvb_);
        vorbis_comment_clear(&dvc);
        vorbis_comment_clear(&vc);
    }
    ~EncoderPair() {
        vorbis_block_clear(&evb_);
        vorbis_block_clear(&dvb_);
        vorbis_dsp_clear(&evd_);
        vorbis_dsp_clear(&dvd_);
        vorbis_info_clear(&evi_);
        vorbis_info_clear(&dvi_);
    }
    EncoderPair(const EncoderPair&) = delete;
    EncoderPair& operator=(const EncoderPair&) = delete;

    bool ok() const { return ok_; }
    // Both blocks as long (w 1) or short blocks.
    void set_block(int w) {
        evb_.w = dvb_.w = w;
        evb_.pcmend = dvb_.pcmend = evi_.codec_setup->blocksizes[w];
    }
    vorbis_block* enc() { return &evb_; }
    vorbis_block* dec() { return &dvb_; }
    vorbis_dsp* enc_dsp() { return &evd_; }
    template <typename T>
    T* enc_residue(int i) {
        return static_cast<T*>(evd_.backend->residue_look[i]);
    }
    void* dec_residue(int i) { return dvd_.backend->residue_look[i]; }
    floor1_lookup* enc_floor(int i) {
        return static_cast<floor1_lookup*>(evd_.backend->floor_look[i]);
    }
    void* dec_floor(int i) { return dvd_.backend->floor_look[i]; }
    // Points the decoder block's reader at what w holds.
    void read_from(vorbis_test::Writer& w) {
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
    const int ch = static_cast<int>(values.size());
    const residue_exportbundle* r = _residue_P[type];
    std::vector<int32_t*> in;
    for (auto& v : values) in.push_back(v.data());
    vorbis_test::Writer w;
    std::vector<int> flags = nonzero;
    int32_t** classes = r->classify(p.enc(), p.enc_residue<void>(1), in.data(), flags.data(), ch);
    in.clear();
    for (auto& v : values) in.push_back(v.data());
    EXPECT_EQ(
        r->forward(&w.b, p.enc(), p.enc_residue<void>(1), in.data(), flags.data(), ch, classes, 0),
        0);
    p.read_from(w);
    const size_t n = values[0].size();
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
            if (type == 1) ci->residue_param[1]->end = ci->blocksizes[1] / 2;
        });
        ASSERT_TRUE(p.ok());
        p.set_block(1);
        std::mt19937 rng(7 + type);
        for (const auto& nz : std::vector<std::vector<int>>{{1, 1}, {0, 1}, {1, 0}}) {
            std::vector<std::vector<int32_t>> v = {random_ints(rng, 1024, 1000, 0.3),
                                                   random_ints(rng, 1024, 6, 0.5)};
            // Whole partitions of zeros and small values select every class.
            for (int i = 0; i < 64; ++i) v[0][static_cast<size_t>(i)] = i < 32 ? 0 : i % 5 - 2;
            for (size_t c = 0; c < 2; ++c)
                if (!nz[c]) std::fill(v[c].begin(), v[c].end(), 0);
            const auto out = residue_round_trip(p, type, v, nz);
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

}  // namespace
