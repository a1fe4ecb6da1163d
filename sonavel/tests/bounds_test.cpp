// Header packets that claim far more than they hold (codebooks of 2^19 entries in 20 bytes,
// comment counts and lengths past the packet), read and set up for decoding in a child whose
// memory is capped.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "codec_internal.h"
#include "suite/capped_run.h"
#include "tests/support/header_builder.h"

namespace {

using vorbis_test::CommentHeader;
using vorbis_test::IdHeader;
using vorbis_test::Packet;
using vorbis_test::SetupHeader;

constexpr size_t kMiB = size_t{1} << 20;

// Reads the three headers and sets up a decoder; 0 when it is ready, 1 when a header was
// refused.
int set_up(std::vector<Packet> headers) {
    vorbis_info vi;
    vorbis_comment vc;
    vorbis_info_init(&vi);
    vorbis_comment_init(&vc);
    int refused = 0;
    for (Packet& p : headers) {
        ogg_packet op = p.view();
        if (const int r = vorbis_synthesis_headerin(&vi, &vc, &op)) {
            std::fprintf(stderr, "refused: %d\n", r);
            refused = 1;
            break;
        }
    }
    if (!refused) {
        vorbis_dsp vd{};
        vorbis_block vb{};
        if (vorbis_synthesis_init(&vd, &vi) != 0) return 2;
        vorbis_block_init(&vd, &vb);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
    }
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
    return refused;
}

TEST(MemoryBoundTest, HeadersClaimingHugeBooksAndComments) {
    auto books = [](int n) {
        SetupHeader s;
        s.big_books = n;
        return s.build();
    };
    auto comments = [](int declared) {
        CommentHeader c;
        c.declared = declared;
        return c.build();
    };
    struct Case {
        const char* name;
        std::vector<Packet> headers;
        int status;  // 0 set up, 1 refused
    };
    const Case cases[] = {
        {"3 books of 2^19 entries", {IdHeader{}.build(), CommentHeader{}.build(), books(3)}, 0},
        {"255 books of 2^19 entries", {IdHeader{}.build(), CommentHeader{}.build(), books(255)}, 1},
        {"2^31 - 1 comments", {IdHeader{}.build(), comments(0x7fffffff), books(0)}, 1},
    };
    for (const Case& c : cases) {
        const suite::test::CappedRun run =
            suite::test::run_capped(256 * kMiB, [&] { return set_up(c.headers); });
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run;
        EXPECT_EQ(run.refused, 0u) << c.name << ": " << run;
    }
}

}  // namespace
