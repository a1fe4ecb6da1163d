// Template choice, the settings filled from it, and the codec setup built from them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "sonaforge.h"
#include "templates.h"

namespace {

using sonaforge::setup_list;

// Checks, without encoding audio, which template a request selects, the settings it leaves in
// encode_setup, and the lists of modes, maps, floors, residues and books built from them. The
// setup_vbr and setup_managed calls stop at the settings; the one-call init forms go on to the
// build, after which the lists can be read. Info ties a vorbis_info to a scope, so a test that an
// ASSERT ends early still clears it.
struct Info {
    vorbis_info vi;
    Info() { vorbis_info_init(&vi); }
    ~Info() { vorbis_info_clear(&vi); }
    vorbis_codec_setup* ci() const { return vi.codec_setup; }
    // Needs a live codec setup: a one-call form that fails leaves codec_setup null, and this must
    // not be called after that.
    vorbis_encode_setup& hi() const { return vi.codec_setup->encode_setup; }
};

// Place in setup_list counted from 1. The loop ends at the list's null entry, so a null template
// gives 0, the number the refused cases expect.
int template_number(const ve_setup_template* t) {
    for (int i = 0; setup_list[i]; ++i)
        if (setup_list[i] == t) return i + 1;
    return 0;
}

TEST(TemplateChoice, ByQualityAndBitrate) {
    struct Case {
        int channels, rate;
        bool managed;
        double request;  // quality, or the nominal bitrate
        int result, number;
        // Expected base_setting; a negative value leaves it unchecked.
        double base;
    };
    // Quality is held at 0.9999, between the steps at 0.9 (row 10) and 1.0 (row 11): (0.9999 -
    // 0.9) / 0.1 = 0.999, so requests of 1.0 and 7.0 both end at setting 10.999.
    const float capped = (0.9999f - 0.9f) / 0.1f;
    // Managed requests from the 44.1 kHz stereo rate map: just below its top, above the top of
    // every template serving stereo 44.1 kHz, and half way between steps 4 and 5.
    const double* map = setup_list[0]->rate_map;
    double above = 0;
    for (int i = 0; setup_list[i]; ++i) {
        const ve_setup_template* t = setup_list[i];
        // coupling_restriction is a channel count, or -1 for any, so a template with 6 cannot
        // serve stereo. The map has mappings + 1 entries, which makes index mappings its last.
        if (t->rate_min <= 44100 && t->rate_max >= 44100 && t->coupling_restriction != 6)
            above = std::max(above, t->rate_map[t->mappings]);
    }
    // Turns a rate per channel into a setting: row j plus the fraction of the way to row j + 1, so
    // a rate half way between rows 4 and 5 gives 4.5.
    const auto setting = [&](int j, double per_channel) {
        const float lo = static_cast<float>(map[j]), hi = static_cast<float>(map[j + 1]);
        return j + static_cast<double>(static_cast<float>((per_channel - lo) / (hi - lo)));
    };
    // Whole numbers, because the request is cast to int32_t before the call. The map is per
    // channel, so the table doubles them for stereo.
    const double top = std::floor(map[11]) - 1, mid = std::floor((map[4] + map[5]) / 2);
    // Quality steps start at -0.1 in row 0, which puts 0.4 in row 5. VORBIS_ERR_INVALID answers a
    // channel count or rate that is out of range, VORBIS_ERR_NOT_IMPLEMENTED a request that no
    // template serves: at 96 kHz a quality finds template 14 while a managed 128000 finds none.
    const Case cases[] = {
        {2, 44100, false, 0.4, 0, 1, 5.000001},
        {2, 44100, false, 1.0, 0, 1, 10 + static_cast<float>(capped)},
        {2, 44100, false, 7.0, 0, 1, 10 + static_cast<float>(capped)},
        {1, 44100, false, 0.4, 0, 3, -1},
        {6, 48000, false, 0.4, 0, 2, -1},
        {6, 32000, false, 0.4, 0, 5, -1},
        {2, 32000, false, 0.4, 0, 4, -1},
        {2, 22050, false, 0.4, 0, 6, -1},
        {3, 16000, false, 0.4, 0, 9, -1},
        {2, 11025, false, 0.4, 0, 10, -1},
        {1, 8000, false, 0.4, 0, 13, -1},
        {2, 96000, false, 0.4, 0, 14, -1},
        {5, 96000, false, 0.4, 0, 15, -1},
        {2, 4000, false, 0.4, 0, 16, -1},
        {2, 44100, false, -0.2, VORBIS_ERR_NOT_IMPLEMENTED, 0, -1},
        {2, 250000, false, 0.4, VORBIS_ERR_NOT_IMPLEMENTED, 0, -1},
        {2, 96000, true, 128000, VORBIS_ERR_NOT_IMPLEMENTED, 0, -1},
        {2, 44100, true, 2 * top, 0, 1, setting(10, top)},
        {2, 44100, true, 2 * (above + 1000), VORBIS_ERR_NOT_IMPLEMENTED, 0, -1},
        {2, 44100, true, 2 * mid, 0, 1, setting(4, mid)},
        {0, 44100, false, 0.4, VORBIS_ERR_INVALID, 0, -1},
        {256, 44100, false, 0.4, VORBIS_ERR_INVALID, 0, -1},
        {2, 0, false, 0.4, VORBIS_ERR_INVALID, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch " << c.rate << " Hz request "
                                        << c.request << (c.managed ? " managed" : ""));
        Info info;
        const int r = c.managed ? vorbis_encode_setup_managed(&info.vi, c.channels, c.rate, -1,
                                                              static_cast<int32_t>(c.request), -1)
                                : vorbis_encode_setup_vbr(&info.vi, c.channels, c.rate,
                                                          static_cast<float>(c.request));
        ASSERT_EQ(r, c.result);
        // Read after refusals too: unlike the one-call forms, these calls leave the codec setup in
        // place when they fail.
        EXPECT_EQ(template_number(info.hi().setup_template), c.number);
        if (c.base >= 0) {
            EXPECT_NEAR(info.hi().base_setting, c.base, 2e-6);
        }
        if (r == 0) {
            EXPECT_EQ(info.vi.channels, c.channels);
            EXPECT_EQ(info.vi.rate, c.rate);
            EXPECT_EQ(info.hi().managed, c.managed ? 1 : 0);
        }
    }
}

TEST(TemplateChoice, SettingsFilledFromTheTemplate) {
    Info info;
    ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.4f), 0);
    // Refers into the codec setup, which the second call below refills, so the last check reads
    // the new lowpass through it.
    const vorbis_encode_setup& hi = info.hi();
    EXPECT_NEAR(hi.lowpass_khz, 18.9, 1e-4);
    EXPECT_NEAR(hi.ath_floating_db, -100, 1e-4);
    EXPECT_NEAR(hi.ath_absolute_db, -140, 1e-4);
    EXPECT_EQ(hi.amplitude_track_db_per_sec, -6);
    EXPECT_EQ(hi.impulse_block, 1);
    EXPECT_EQ(hi.coupling, 1);
    for (const auto& b : hi.blocks) EXPECT_EQ(b.noise_bias_setting, hi.base_setting);

    // Quality 0.45 lies half way between rows 5 and 6 (18.9 and 20.1 kHz).
    ASSERT_EQ(vorbis_encode_setup_vbr(&info.vi, 2, 44100, 0.45f), 0);
    EXPECT_NEAR(hi.lowpass_khz, 19.5, 1e-4);
}

TEST(TemplateChoice, ManagedLimitsAlone) {
    // A maximum alone asks for 7/8 of it: here the stereo template's rate at step 4, which
    // the search then finds at setting 4.
    const double* map = setup_list[0]->rate_map;
    const auto nominal = static_cast<int32_t>(map[4]) * 2;
    // Rounds up to a multiple of 7 before scaling, so that 7/8 of the maximum is a whole number at
    // most 6 above nominal: 128000 gives 18286 * 8 = 146288, and 7/8 of that is 128002. The
    // tolerance on base_setting below absorbs the excess.
    const int32_t max = (nominal + 6) / 7 * 8;
    Info info;
    ASSERT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, max, 0, 0), 0);
    const int32_t derived = static_cast<int32_t>(max * 0.875);
    EXPECT_EQ(info.hi().request, static_cast<float>(derived));
    EXPECT_EQ(info.hi().bitrate_reservoir, 2 * derived);
    // The derived rate chooses the setting and sizes the reservoir, but it does not become an
    // average to hold.
    EXPECT_EQ(info.hi().bitrate_av, 0);
    EXPECT_EQ(info.hi().bitrate_max, max);
    EXPECT_NEAR(info.hi().base_setting, 4, 0.01);
    EXPECT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, 0, -5, 0), VORBIS_ERR_INVALID);
    // A minimum alone is used whole as the request, without the 7/8. The refusal just before does
    // not spoil the info for this call.
    EXPECT_EQ(vorbis_encode_setup_managed(&info.vi, 2, 44100, 0, 0, nominal), 0);
    EXPECT_EQ(info.hi().request, static_cast<float>(nominal));
}

// Compares pointers, not contents: equal tables at two addresses count as different books.
int count_of(const vorbis_codec_setup* ci, const vorbis_staticbook* b) {
    int n = 0;
    for (int i = 0; i < ci->books; ++i) n += ci->book_param[i] == b;
    return n;
}

// Every index the setup holds names an entry of its lists.
void expect_consistent(const vorbis_info& vi) {
    const vorbis_codec_setup* ci = vi.codec_setup;
    // A failing ASSERT returns from this function, not from the test that called it.
    ASSERT_GE(ci->modes, 1);
    for (int m = 0; m < ci->modes; ++m) {
        const vorbis_mode_info* mode = ci->mode_param[m];
        // Checked before it is used as an index just below.
        ASSERT_LT(mode->mapping, ci->maps);
        const mapping0_info* map = ci->map_param[mode->mapping];
        for (int j = 0; j < map->submaps; ++j) {
            ASSERT_LT(map->floorsubmap[j], ci->floors);
            ASSERT_LT(map->residuesubmap[j], ci->residues);
        }
    }
    for (int f = 0; f < ci->floors; ++f) {
        const auto* fl = static_cast<const floor1_info*>(ci->floor_param[f]);
        for (int p = 0; p < fl->partitions; ++p) {
            const int c = fl->partition_class[p];
            // A class with 2 subclass bits has four sub-books. An entry of -1 means no book, so
            // only the upper bound is tested.
            for (int k = 0; k < (1 << fl->class_subclass_bits[c]); ++k)
                ASSERT_LT(fl->class_sub_books[c][k], ci->books);
        }
    }
    for (int r = 0; r < ci->residues; ++r) {
        const res0_info* res = ci->residue_param[r];
        ASSERT_NE(res, nullptr);
        EXPECT_LT(res->group_book, ci->books);
        EXPECT_GT(res->end, res->begin);
        // Residues are coded in whole partitions of grouping values: with a grouping of 32 an end
        // of 896 passes and 900 does not.
        EXPECT_EQ(res->end % res->grouping, 0);
    }
    for (int b = 0; b < ci->books; ++b) EXPECT_EQ(ci->book_param[b]->allocated, 0);
}

TEST(SetupBuild, StereoAtQualityPointFour) {
    Info info;
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 44100, 0.4f), 0);
    const vorbis_codec_setup* ci = info.ci();
    expect_consistent(info.vi);
    EXPECT_EQ(ci->blocksizes[0], 256);
    EXPECT_EQ(ci->blocksizes[1], 2048);
    EXPECT_EQ(ci->modes, 2);
    EXPECT_EQ(ci->maps, 2);
    EXPECT_EQ(ci->floors, 2);
    EXPECT_EQ(ci->residues, 2);
    EXPECT_EQ(ci->psys, 4);
    // The build sets this lock; the Refusals test shows that later builds and mode changes are
    // then turned away.
    EXPECT_EQ(ci->encode_setup.locked, 1);
    const ve_setup_template* t = ci->encode_setup.setup_template;
    // Floor rows 4 and 7, the short one over 18.9 kHz of 22.05.
    EXPECT_EQ(std::memcmp(&t->floor_params[4], ci->floor_param[0],
                          offsetof(floor1_info, class_master_book)),
              0);
    // The comparison stops before class_master_book, since book numbers count within the setup's
    // own list and need not equal the template's.
    EXPECT_EQ(std::memcmp(&t->floor_params[7], ci->floor_param[1],
                          offsetof(floor1_info, class_master_book)),
              0);
    // The short block has 128 lines, and 18.9 / 22.05 * 128 = 109.7, cut to 109.
    EXPECT_EQ(static_cast<const floor1_info*>(ci->floor_param[0])->line_count, 109);
    // Coupled stereo, both channels on the interleaved residue.
    EXPECT_EQ(ci->map_param[0]->coupling_steps, 1);
    EXPECT_EQ(ci->residue_type[0], 2);
    const int g = ci->residue_param[0]->grouping;
    // Residue type 2 interleaves both channels, so the range is 2 * 128 = 256 values and the
    // lowpass falls at 219.4. Adding .9 before the cut rounds up unless the excess is under a
    // tenth of a partition: a grouping of 32 would give 6.86 + .9, cut to 7 partitions, or 224.
    EXPECT_EQ(ci->residue_param[0]->end, g * static_cast<int>(18900. / 22050. * 256 / g + .9));
    EXPECT_EQ(ci->mode_param[1]->blockflag, 1);
    EXPECT_EQ(ci->psy_param[3]->block_flag, 1);
    EXPECT_EQ(ci->psy_param[0]->block_flag, 0);
    EXPECT_NEAR(ci->psy_param[0]->max_curve_db, 95.f, 1e-3);
    EXPECT_NEAR(ci->psy_param[0]->ath_adjust_att, -100.f, 1e-3);
    // The residues share one copy of each book.
    for (int b = 0; b < ci->books; ++b)
        if (ci->book_param[b]->maptype == 1) {
            // One listing per value book, however many residues use it; books of other map types
            // are not counted.
            EXPECT_EQ(count_of(ci, ci->book_param[b]), 1);
        }
    // Row 5 is the setting for quality 0.4. The map is per channel, and the tolerance leaves room
    // for rounding to whole bits per second.
    EXPECT_NEAR(info.vi.bitrate_nominal, 2 * t->rate_map[5], 2);
    EXPECT_EQ(info.vi.bitrate_window, 0);
}

TEST(SetupBuild, SingleBlockAndManagedAndSixChannels) {
    {
        Info info;
        ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 22050, -0.1f), 0);
        expect_consistent(info.vi);
        EXPECT_EQ(info.ci()->blocksizes[0], 1024);
        EXPECT_EQ(info.ci()->blocksizes[1], 1024);
        // Equal block sizes leave nothing to switch between, so there is one mode and one map, and
        // two psychoacoustic sets where two sizes have four.
        EXPECT_EQ(info.ci()->modes, 1);
        EXPECT_EQ(info.ci()->maps, 1);
        EXPECT_EQ(info.ci()->psys, 2);
        EXPECT_EQ(info.ci()->psy_param[2], nullptr);
    }
    {
        Info info;
        const auto nominal = static_cast<int32_t>(setup_list[0]->rate_map[6]) * 2;
        ASSERT_EQ(vorbis_encode_init(&info.vi, 2, 44100, -1, nominal, -1), 0);
        expect_consistent(info.vi);
        EXPECT_EQ(info.vi.bitrate_nominal, nominal);
        // Seconds of reservoir: 2 * nominal bits at nominal bits per second.
        EXPECT_EQ(info.vi.bitrate_window, 2);
        EXPECT_EQ(info.ci()->bitrate_info.avg_bitrate, nominal);
        EXPECT_EQ(info.ci()->bitrate_info.reservoir_bits, 2 * nominal);
        EXPECT_DOUBLE_EQ(info.ci()->bitrate_info.slew_damping, 1.5);
    }
    {
        Info info;
        ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 6, 48000, 0.5f), 0);
        expect_consistent(info.vi);
        const vorbis_codec_setup* ci = info.ci();
        EXPECT_EQ(ci->floors, 3);
        // Two per block size, the main residue before the low-frequency one: 0 and 1 for short
        // blocks, 2 and 3 for long.
        EXPECT_EQ(ci->residues, 4);
        const mapping0_info* m = ci->map_param[1];
        EXPECT_EQ(m->submaps, 2);
        EXPECT_EQ(m->chmuxlist[5], 1);
        // Front pair and rear pair; the centre channel stays uncoupled.
        EXPECT_EQ(m->coupling_steps, 2);
        // The low-frequency residues end at 250 Hz, rounded up to one partition, never 0.
        for (int q : {1, 3}) {
            const res0_info* r = ci->residue_param[q];
            // Integer division maps residue 1 to block size 0 and residue 3 to block size 1.
            const int half = ci->blocksizes[q / 2] / 2;
            EXPECT_EQ(
                r->end,
                std::max(r->grouping,
                         r->grouping * static_cast<int>(250. / 24000. * half / r->grouping + .9)));
            EXPECT_GT(r->end, 0);
        }
        // The main residue interleaves the five coupled and centre channels.
        EXPECT_GT(ci->residue_param[2]->end, ci->blocksizes[1] / 2);
    }
}

TEST(SetupBuild, Refusals) {
    Info info;
    EXPECT_EQ(vorbis_encode_setup_init(&info.vi), VORBIS_ERR_INVALID);  // no mode chosen
    // Zeroed but never initialised, so it has no codec setup and each call on it must be refused.
    vorbis_info bare{};
    EXPECT_EQ(vorbis_encode_setup_init(&bare), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_init(nullptr), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_vbr(&bare, 2, 44100, 0.4f), VORBIS_ERR_INVALID);
    EXPECT_EQ(vorbis_encode_setup_managed(&bare, 2, 44100, 0, 128000, 0), VORBIS_ERR_INVALID);

    // A second build is refused and changes nothing.
    ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, 2, 44100, 0.7f), 0);
    vorbis_codec_setup before;
    // The bytes include the list pointers, so an entry added or replaced by the second build would
    // show; the data they point to is not compared.
    std::memcpy(&before, info.ci(), sizeof before);
    const vorbis_info vi_before = info.vi;
    EXPECT_EQ(vorbis_encode_setup_init(&info.vi), VORBIS_ERR_INVALID);
    EXPECT_EQ(std::memcmp(&before, info.ci(), sizeof before), 0);
    EXPECT_EQ(std::memcmp(&vi_before, &info.vi, sizeof vi_before), 0);
    // A mode change after the build is refused too.
    EXPECT_EQ(vorbis_encode_setup_vbr(&info.vi, 1, 8000, 0.1f), VORBIS_ERR_INVALID);
    // The refusal has to come before the new channel count is stored.
    EXPECT_EQ(info.vi.channels, 2);

    // A one-call form that fails clears the info.
    Info other;
    EXPECT_EQ(vorbis_encode_init_vbr(&other.vi, 2, 44100, -1.f), VORBIS_ERR_NOT_IMPLEMENTED);
    // The destructor of other clears this info again, so clearing twice has to be harmless.
    EXPECT_EQ(other.vi.codec_setup, nullptr);
    EXPECT_EQ(vorbis_encode_init(&other.vi, 2, 44100, 0, 0, 0), VORBIS_ERR_INVALID);
}

// Every template at its lowest, middle and top setting builds a consistent setup.
TEST(SetupBuild, EveryTemplateAcrossItsSettings) {
    for (int n = 0; setup_list[n]; ++n) {
        const ve_setup_template* t = setup_list[n];
        // -1 accepts any count. Three is used there because it fits neither the stereo nor the
        // six-channel templates, which could otherwise be found first.
        const int channels = t->coupling_restriction == -1 ? 3 : t->coupling_restriction;
        // A rate of 0 would be refused, hence at least 1.
        const int rate = std::max(1, t->rate_min + (t->rate_max - t->rate_min) / 2);
        // The middle is taken between the end qualities, not at a row: -0.1 and 1 give 0.45, which
        // makes the build interpolate.
        for (double q : {t->quality_map[0], 0.5 * (t->quality_map[0] + t->quality_map[t->mappings]),
                         t->quality_map[t->mappings]}) {
            SCOPED_TRACE(testing::Message() << "template " << n + 1 << " quality " << q);
            Info info;
            ASSERT_EQ(vorbis_encode_init_vbr(&info.vi, channels, rate, static_cast<float>(q)), 0);
            EXPECT_EQ(info.hi().setup_template, t);
            expect_consistent(info.vi);
        }
    }
}

}  // namespace
