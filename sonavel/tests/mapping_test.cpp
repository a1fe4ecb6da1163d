// Mapping 0: configurations read and written, refused configurations, and the inverse
// square-polar coupling.
#include <gtest/gtest.h>

#include "backends.h"
#include "dsp/spectrum.h"
#include "tests/support/codec_fixture.h"

namespace {

using namespace sonavel;
using vorbis_test::CodecFixture;
using vorbis_test::Writer;

// A mapping configuration in plain values, which can be written out bit by bit even when it breaks
// the rules. That is how the refused cases are made, independently of the packer under test. The
// defaults describe one submap without coupling.
struct MappingSpec {
    int submaps = 1;
    std::vector<std::pair<int, int>> coupling;
    // Width of a channel number in the coupling pairs. It must suit the fixture's channel count: 0
    // bits for one channel, 1 for two, 3 for five. A wrong width would shift the fields after it.
    int chbits = 1;
    int reserved = 0;
    std::vector<int> chmux;
    std::vector<std::pair<int, int>> floor_residue = {{0, 0}};
    void write(oggpack* b) const {
        oggpack_write(b, submaps > 1 ? 1 : 0, 1);
        // Counts are stored less one, so two submaps are written as 1; the same holds for the
        // coupling steps below.
        if (submaps > 1) oggpack_write(b, static_cast<uint32_t>(submaps - 1), 4);
        oggpack_write(b, coupling.empty() ? 0 : 1, 1);
        if (!coupling.empty()) {
            oggpack_write(b, static_cast<uint32_t>(coupling.size() - 1), 8);
            for (auto [m, a] : coupling) {
                oggpack_write(b, static_cast<uint32_t>(m), chbits);
                oggpack_write(b, static_cast<uint32_t>(a), chbits);
            }
        }
        oggpack_write(b, static_cast<uint32_t>(reserved), 2);
        // Stays empty with a single submap, as the channels then have no choice to record. With
        // more submaps it needs one entry per channel.
        for (int c : chmux) oggpack_write(b, static_cast<uint32_t>(c), 4);
        for (auto [f, r] : floor_residue) {
            // Each submap begins with a byte that is zero here, ahead of its floor and residue
            // numbers.
            oggpack_write(b, 0, 8);
            oggpack_write(b, static_cast<uint32_t>(f), 8);
            oggpack_write(b, static_cast<uint32_t>(r), 8);
        }
    }
};

// Writes the configuration and reads it back through the function under test. A null result means
// refusal; otherwise the caller owns the info and hands it to mapping0_free_info. The bytes are
// copied out before reading, so they are available for comparison with the packer's output.
mapping0_info* unpack(CodecFixture& f, const MappingSpec& s, std::vector<uint8_t>* out = nullptr) {
    Writer w;
    s.write(&w.b);
    auto bytes = w.bytes();
    if (out) *out = bytes;
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    return static_cast<mapping0_info*>(mapping0_unpack(f.vi(), &r));
}

TEST(MappingTest, ConfigurationsReadWriteAndRefuse) {
    CodecFixture stereo(2), mono(1), five(5);
    for (auto* f : {&stereo, &mono, &five}) {
        // With two floors and two residues, numbers 0 and 1 are valid and 2 is the first to be
        // refused.
        f->ci()->floors = 2;
        f->ci()->residues = 2;
    }
    MappingSpec coupled;
    coupled.coupling = {{0, 1}};
    std::vector<uint8_t> bytes;
    mapping0_info* info = unpack(stereo, coupled, &bytes);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->coupling_steps, 1);
    EXPECT_EQ(info->coupling_ang[0], 1);
    Writer w;
    mapping0_pack(stereo.vi(), info, &w.b);
    // Comparing whole packets catches a field written in the wrong order or width, which checks on
    // single members could miss.
    EXPECT_EQ(w.bytes(), bytes);
    mapping0_free_info(info);

    MappingSpec sub;
    sub.submaps = 2;
    sub.chbits = 3;
    // Channel 4 needs the full three bits, and the larger number comes first to show that pairs
    // need no ascending order.
    sub.coupling = {{4, 0}, {1, 2}};
    sub.chmux = {0, 1, 1, 0, 1};
    sub.floor_residue = {{1, 0}, {0, 1}};
    info = unpack(five, sub, &bytes);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->chmuxlist[4], 1);
    EXPECT_EQ(info->residuesubmap[1], 1);
    Writer w5;
    mapping0_pack(five.vi(), info, &w5.b);
    EXPECT_EQ(w5.bytes(), bytes);
    mapping0_free_info(info);

    struct Case {
        const char* what;
        CodecFixture* f;
        MappingSpec s;
    };
    // Takes the base configuration by value, so each case edits its own copy and the shared ones
    // stay valid.
    auto with = [](MappingSpec s, auto edit) {
        edit(s);
        return s;
    };
    const Case cases[] = {
        {"mono with coupling", &mono,
         with(coupled,
              [](MappingSpec& s) {
                  // One channel needs zero bits to name, so the pair adds nothing to the stream
                  // and the coupling flag and count alone carry it.
                  s.chbits = 0;
                  s.coupling = {{0, 0}};
              })},
        {"a channel coupled with itself", &stereo,
         with(coupled,
              [](MappingSpec& s) {
                  s.coupling = {{1, 1}};
              })},
        {"a channel beyond the channels", &five,
         with(sub,
              [](MappingSpec& s) {
                  // Five fits in three bits but the channels end at 4, so the range check has to
                  // refuse it.
                  s.coupling = {{5, 0}};
              })},
        {"reserved bits", &stereo, with(coupled, [](MappingSpec& s) { s.reserved = 1; })},
        {"submap beyond the submaps", &five,
         with(sub,
              [](MappingSpec& s) {
                  s.chmux = {0, 1, 2, 0, 1};
              })},
        {"floor beyond the floors", &stereo,
         with(coupled,
              [](MappingSpec& s) {
                  s.floor_residue = {{2, 0}};
              })},
        {"residue beyond the residues", &stereo,
         with(coupled,
              [](MappingSpec& s) {
                  s.floor_residue = {{0, 2}};
              })},
    };
    // A refusal returns null, which leaves the test nothing to free.
    for (const auto& c : cases) EXPECT_EQ(unpack(*c.f, c.s), nullptr) << c.what;
    // This configuration takes 96 bits, exactly 12 bytes. With no padding at the end, cutting even
    // one byte removes a needed field.
    vorbis_test::expect_prefixes_refused(sub, mapping0_unpack, five.vi());
}

TEST(MappingTest, InverseCouplingRules) {
    struct Case {
        float m, a, want_m, want_a;
    };
    // The sign of the magnitude and whether the angle is above zero choose among four formulas:
    // (2, -1) gives (2 - 1, 2) and (-2, 1) gives (-2, -2 + 1). A zero angle falls in the same case
    // as a negative one, so (3, 0) gives 3 twice.
    const Case cases[] = {
        {2, 1, 2, 1}, {2, -1, 1, 2}, {-2, 1, -2, -1}, {-2, -1, -1, -2}, {0, 0, 0, 0}, {3, 0, 3, 3},
    };
    for (const auto& c : cases) {
        float m = c.m, a = c.a;
        couple_portable(&m, &a, 1);
        EXPECT_EQ(m, c.want_m) << c.m << " " << c.a;
        EXPECT_EQ(a, c.want_a) << c.m << " " << c.a;
    }
}

}  // namespace
