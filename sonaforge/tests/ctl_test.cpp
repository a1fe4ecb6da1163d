// Control requests: what each reads and writes, the clamps, the refusals and the lock.
#include <gtest/gtest.h>

#include <cstring>

#include "sonaforge.h"
#include "templates.h"

namespace {

// Pairs init with clear, so a failed ASSERT that returns early still releases the setup. Do not
// copy an Info: both destructors would clear the same codec_setup. The reference from hi() points
// into the live setup, so it shows the effect of later requests.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    vorbis_encode_setup& hi() const { return vi.codec_setup->encode_setup; }
};

// A nominal bitrate the 44.1 kHz stereo template serves (its rate at step 6), divisible by 4.
int32_t stereo_rate() {
    // The map holds a rate per channel, so stereo needs twice the value. Halving first and then
    // multiplying by 4 drops an odd unit: 64001 would give 32000 * 4 = 128000. The tests can then
    // take exact quarters of the result.
    return static_cast<int32_t>(sonaforge::setup_list[0]->rate_map[6]) / 2 * 4;
}

TEST(Requests, ClampsAndLowpassThatSurvivesACouplingChange) {
    struct Case {
        int request;
        double in, stored;
    };
    // Lowpass is held to 2 to 99 and the impulse setting to -15 to 0. Each request is tried beyond
    // both ends and once inside, where the value must come back unchanged.
    const Case cases[] = {
        {VE_REQ_LOWPASS_SET, 1.0, 2.0},     {VE_REQ_LOWPASS_SET, 150.0, 99.0},
        {VE_REQ_LOWPASS_SET, 12.5, 12.5},   {VE_REQ_IMPULSE_SET, 5.0, 0.0},
        {VE_REQ_IMPULSE_SET, -20.0, -15.0}, {VE_REQ_IMPULSE_SET, -7.5, -7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.request << " " << c.in);
        Info info;
        ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.4f), 0);
        double v = c.in;
        ASSERT_EQ(vorbis_encode_ctl(&info.vi, c.request, &v), 0);
        double out = -1;
        // In both pairs the code that reads is one below the code that sets, which lets one loop
        // serve both. A new case must keep to that.
        ASSERT_EQ(vorbis_encode_ctl(&info.vi, c.request - 1, &out), 0);
        EXPECT_EQ(out, c.stored);
        int uncoupled = 0;
        ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_COUPLING_SET, &uncoupled), 0);
        // Turning coupling off selects another template, so values taken from the old one may be
        // replaced.
        EXPECT_EQ(info.hi().setup_template, sonaforge::setup_list[2]);
        ASSERT_EQ(vorbis_encode_ctl(&info.vi, c.request - 1, &out), 0);
        // Only the lowpass must outlive the template change. The impulse value is read again but
        // not compared.
        if (c.request == VE_REQ_LOWPASS_SET) {
            EXPECT_EQ(out, c.stored);
        }
        int coupling = -1;
        ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_COUPLING_GET, &coupling), 0);
        EXPECT_EQ(coupling, 0);
    }
}

TEST(Requests, BitrateManagement) {
    Info info;
    const int32_t nominal = stereo_rate();
    // The bitrates go in as maximum, nominal, minimum, whereas the structs below list the minimum
    // first.
    ASSERT_EQ(
        vorbis_encode_setup_managed(&info.vi, 2, 44100, nominal / 4 * 5, nominal, nominal / 4 * 3),
        0);
    vorbis_encode_setup& hi = info.hi();

    ve_rate_args_old old{};
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_GET, &old), 0);
    EXPECT_EQ(old.active, 1);
    EXPECT_EQ(old.hard_min, nominal / 4 * 3);
    EXPECT_EQ(old.hard_max, nominal / 4 * 5);
    EXPECT_EQ(old.av_lo, nominal);
    EXPECT_DOUBLE_EQ(old.hard_window, 2. * nominal / 44100.);

    old = {1, 64000, 192000, 0.0, 100000, 120001, 1.0, 1.0};
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_SET, &old), 0);
    // The average is the middle of the low and high values, with the fraction dropped: (100000 +
    // 120001) / 2 = 110000.5 gives 110000.
    EXPECT_EQ(hi.bitrate_av, 110000);
    EXPECT_EQ(hi.bitrate_reservoir, 128);  // a window of 0 keeps the smallest reservoir
    old.hard_window = 2.0;
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_LIMITS, &old), 0);
    // The window is in seconds and is multiplied by the middle of the hard limits: 2.0 * (64000 +
    // 192000) / 2 = 256000 bits.
    EXPECT_EQ(hi.bitrate_reservoir, 256000);
    // A null argument removes the limits but leaves the reservoir at its last size.
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_LIMITS, nullptr), 0);
    EXPECT_EQ(hi.bitrate_min, 0);
    EXPECT_EQ(hi.bitrate_reservoir, 256000);
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_AVERAGE, nullptr), 0);
    EXPECT_EQ(hi.bitrate_av, 0);
    // Windows beyond the 32-bit range saturate.
    old.hard_window = 1e300;
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_OLD_LIMITS, &old), 0);
    EXPECT_EQ(hi.bitrate_reservoir, INT32_MAX);

    const ve_rate_args good{1, 96, 160, 200000, 0.2, 128, 2.0};
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_SET, const_cast<ve_rate_args*>(&good)), 0);
    ve_rate_args got{};
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_GET, &got), 0);
    EXPECT_EQ(got.active, 1);
    EXPECT_EQ(got.min_kbps, 96);
    EXPECT_EQ(got.max_kbps, 160);
    EXPECT_EQ(got.reservoir_bits, 200000);
    EXPECT_EQ(got.reservoir_bias, 0.2);
    EXPECT_EQ(got.average_kbps, 128);
    EXPECT_EQ(got.average_damping, 2.0);
    // The request takes kilobits and the setup stores bits: 128 becomes 128000.
    EXPECT_EQ(hi.bitrate_av, 128000);

    struct Bad {
        const char* why;
        ve_rate_args args;
    };
    // Each row is meant to break just the rule it names. In the third the average is 0, so the
    // conflict left is the minimum of 200 over the maximum of 100.
    const Bad bad[] = {
        {"min above average", {1, 200, 0, 1000, 0.1, 128, 1.5}},
        {"max below average", {1, 0, 100, 1000, 0.1, 128, 1.5}},
        {"min above max", {1, 200, 100, 1000, 0.1, 0, 1.5}},
        {"damping 0", {1, 0, 0, 1000, 0.1, 128, 0.0}},
        {"negative reservoir", {1, 0, 0, -1, 0.1, 128, 1.5}},
        {"bias above 1", {1, 0, 0, 1000, 1.5, 128, 1.5}},
        {"negative bias", {1, 0, 0, 1000, -0.1, 128, 1.5}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.why);
        const vorbis_encode_setup before = hi;
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_SET, const_cast<ve_rate_args*>(&b.args)),
                  VORBIS_ERR_INVALID);
        // Comparing the whole struct shows that a refused request stores nothing, not even the
        // fields that were valid.
        EXPECT_EQ(std::memcmp(&before, &hi, sizeof hi), 0);
    }
    // Null is accepted here and switches bitrate management off.
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_SET, nullptr), 0);
    EXPECT_EQ(hi.managed, 0);
}

TEST(Requests, CouplingChangeWithoutATemplate) {
    Info info;
    // The mode is chosen by bitrate here. In the first test it was chosen by quality, and the same
    // coupling change found a template.
    ASSERT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, -1, stereo_rate(), -1), 0);
    const ve_setup_template* t = info.hi().setup_template;
    const double base = info.hi().base_setting;
    int off = 0;
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_COUPLING_SET, &off), VORBIS_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(info.hi().setup_template, t);
    EXPECT_EQ(info.hi().base_setting, base);
    // The refusal keeps the template and base setting, yet the coupling flag already has the new
    // value. Callers cannot take the error to mean that nothing changed.
    EXPECT_EQ(info.hi().coupling, 0);

    Info fresh;  // no mode chosen yet
    int on = 1;
    EXPECT_EQ(vorbis_encode_ctl(&fresh.vi, VE_REQ_COUPLING_SET, &on), VORBIS_ERR_NOT_IMPLEMENTED);
}

TEST(Requests, LockNullArgumentsAndUnknownCodes) {
    Info info;
    ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.4f), 0);
    // VE_REQ_RATE_SET and the old limits and average requests are left out, since null has a
    // meaning there.
    for (int request :
         {VE_REQ_RATE_OLD_GET, VE_REQ_RATE_GET, VE_REQ_LOWPASS_GET, VE_REQ_LOWPASS_SET,
          VE_REQ_IMPULSE_GET, VE_REQ_IMPULSE_SET, VE_REQ_COUPLING_GET, VE_REQ_COUPLING_SET}) {
        SCOPED_TRACE(request);
        EXPECT_EQ(vorbis_encode_ctl(&info.vi, request, nullptr), VORBIS_ERR_INVALID);
    }
    double v = 0;
    EXPECT_EQ(vorbis_encode_ctl(nullptr, VE_REQ_LOWPASS_GET, &v), VORBIS_ERR_INVALID);
    // Zeroed and never initialised, so it has no codec setup to read.
    vorbis_info bare{};
    EXPECT_EQ(vorbis_encode_ctl(&bare, VE_REQ_LOWPASS_GET, &v), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 0x50, &v), VORBIS_ERR_NOT_IMPLEMENTED);
    // 0x120 shares its low byte with 0x20. Refusing it shows that the higher bits of a code count
    // too.
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 0x20 + 0x100, &v), VORBIS_ERR_NOT_IMPLEMENTED);

    // A successful init locks the setup against the requests that follow.
    ASSERT_EQ(vorbis_encode_setup_init(&info.vi), 0);
    v = 10;
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_LOWPASS_SET, &v), VORBIS_ERR_INVALID);
    ve_rate_args got{};
    // The lock also refuses this read, while the lowpass can still be read below.
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_RATE_GET, &got), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_encode_ctl(&info.vi, 0x55, &v), VORBIS_ERR_INVALID);  // the lock comes first
    ASSERT_EQ(vorbis_encode_ctl(&info.vi, VE_REQ_LOWPASS_GET, &v), 0);
    // Near 18.9 and not 10, so the refused set left the lowpass alone.
    EXPECT_NEAR(v, 18.9, 1e-4);
}

}  // namespace
