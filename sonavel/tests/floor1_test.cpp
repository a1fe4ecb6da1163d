// Floor 1: configurations read and written, refused configurations, the lookup's neighbours,
// post decoding and rendering against the integer line y0 + sign(dy) floor(|dy| dx / adx).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "backends.h"
#include "tests/support/codec_fixture.h"

namespace {

using namespace sonavel;
using vorbis_test::CodecFixture;
using vorbis_test::Writer;

// A floor-1 configuration written field by field from the format description.
struct FloorSpec {
    // Nothing here checks the lists against each other. A well-formed spec has as many posts as
    // the dims of its partitions add up to, and 1 << subbits entries in each subs.
    std::vector<int> partition_class;
    struct Class {
        int dim = 1, subbits = 0, master = 0;
        std::vector<int> subs = {-1};
    };
    std::vector<Class> classes;
    int multiplier = 1;
    int rangebits = 7;
    std::vector<int> posts;  // X of the transmitted posts
    void write(oggpack* b) const {
        oggpack_write(b, static_cast<uint32_t>(partition_class.size()), 5);
        for (int c : partition_class) oggpack_write(b, static_cast<uint32_t>(c), 4);
        for (const auto& c : classes) {
            oggpack_write(b, static_cast<uint32_t>(c.dim - 1), 3);
            oggpack_write(b, static_cast<uint32_t>(c.subbits), 2);
            // The master book is in the stream only when the class has sub-book bits.
            if (c.subbits) oggpack_write(b, static_cast<uint32_t>(c.master), 8);
            // Stored plus one, so that -1, no book, is written as 0.
            for (int s : c.subs) oggpack_write(b, static_cast<uint32_t>(s + 1), 8);
        }
        oggpack_write(b, static_cast<uint32_t>(multiplier - 1), 2);
        oggpack_write(b, static_cast<uint32_t>(rangebits), 4);
        for (int x : posts) oggpack_write(b, static_cast<uint32_t>(x), rangebits);
    }
};

// Writes the spec and reads it back through floor1_unpack, null meaning refused. The optional
// outputs give the exact bit count and the bytes, for comparison with what floor1_pack writes.
floor1_info* unpack(CodecFixture& f, const FloorSpec& spec, long* bits = nullptr,
                    std::vector<uint8_t>* bytes_out = nullptr) {
    Writer w;
    spec.write(&w.b);
    if (bits) *bits = oggpack_bits(&w.b);
    std::vector<uint8_t> bytes = w.bytes();
    if (bytes_out) *bytes_out = bytes;
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    return static_cast<floor1_info*>(floor1_unpack(f.vi(), &r));
}

TEST(Floor1Test, ConfigurationsReadAndWriteTheSameBits) {
    CodecFixture f;
    for (int i = 0; i < 4; ++i) f.add_book(vorbis_test::flat_book(3));
    FloorSpec s;
    // The partitions take 2 + 3 + 3 + 1 = 9 posts, as many as listed below.
    s.partition_class = {0, 1, 1, 2};
    s.classes = {{2, 0, 0, {1}}, {3, 1, 2, {0, -1}}, {1, 2, 3, {3, 2, 1, -1}}};
    s.multiplier = 3;
    s.rangebits = 9;
    s.posts = {256, 128, 384, 64, 320, 192, 448, 32, 96};
    long bits;
    std::vector<uint8_t> bytes;
    floor1_info* info = unpack(f, s, &bits, &bytes);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->multiplier, 3);
    // Slots 0 and 1 hold the implied ends X 0 and 2^9 = 512; the transmitted posts start at slot
    // 2.
    EXPECT_EQ(info->post_x[1], 512);
    EXPECT_EQ(info->class_sub_books[2][3], -1);
    Writer w;
    floor1_pack(info, &w.b);
    // The bit count is compared too, because padding to whole bytes could hide a difference of a
    // few bits.
    EXPECT_EQ(oggpack_bits(&w.b), bits);
    EXPECT_EQ(w.bytes(), bytes);

    auto* look = static_cast<floor1_lookup*>(floor1_look(f.vd(), info));
    // Nine transmitted posts and the two ends.
    EXPECT_EQ(look->post_count, 11);
    // The level range for multiplier 3 is 256 / 3 rounded up.
    EXPECT_EQ(look->y_range, 86);
    floor1_free_look(look);
    floor1_free_info(info);
}

TEST(Floor1Test, BadConfigurationsAreRefused) {
    CodecFixture f;
    f.add_book(vorbis_test::flat_book(2));
    // The base that each case edits: one partition of two posts, using the only book, index 0.
    FloorSpec good;
    good.partition_class = {0};
    good.classes = {{2, 0, 0, {0}}};
    good.posts = {64, 32};
    struct Case {
        const char* what;
        FloorSpec s;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto edit) {
        FloorSpec s = good;
        edit(s);
        cases.push_back({what, s});
    };
    // The dimension drops to 1 so that a single post of zero bits is read, and it collides with
    // the implied post at X 0.
    add("range bits 0: the post repeats X 0", [](FloorSpec& s) {
        s.rangebits = 0;
        s.classes[0].dim = 1;
        s.posts = {0};
    });
    add("two posts at one X", [](FloorSpec& s) { s.posts = {64, 64}; });
    add("a post at X 2^range", [](FloorSpec& s) {
        s.rangebits = 6;
        s.posts = {63, 64};
    });
    add("sub-book beyond the books", [](FloorSpec& s) { s.classes[0].subs = {1}; });
    // One sub-book bit calls for two sub-books, so both are listed and only the master index is
    // out of range.
    add("master book beyond the books", [](FloorSpec& s) {
        s.classes[0].subbits = 1;
        s.classes[0].master = 1;
        s.classes[0].subs = {0, 0};
    });
    // Eight partitions of eight posts make 64. Their X values, 2 to 65, are distinct and below
    // 128, so only the number is at fault.
    add("more than 63 posts", [](FloorSpec& s) {
        s.partition_class = std::vector<int>(8, 0);
        s.classes[0].dim = 8;
        s.posts.clear();
        for (int i = 0; i < 64; ++i) s.posts.push_back(i + 2);
    });
    for (const auto& c : cases) EXPECT_EQ(unpack(f, c.s), nullptr) << c.what;

    vorbis_test::expect_prefixes_refused(good, floor1_unpack, f.vi());
    // No partitions: two posts, X 0 and 2^range bits.
    FloorSpec bare = good;
    bare.partition_class.clear();
    bare.classes.clear();
    bare.posts.clear();
    floor1_info* info = unpack(f, bare);
    ASSERT_NE(info, nullptr);
    auto* look = static_cast<floor1_lookup*>(floor1_look(f.vd(), info));
    EXPECT_EQ(look->post_count, 2);
    floor1_free_look(look);
    floor1_free_info(info);
}

TEST(Floor1Test, LookupFindsTheNearestEarlierNeighbours) {
    CodecFixture f;
    f.add_book(vorbis_test::flat_book(2));
    FloorSpec s;
    s.partition_class = {0, 0};
    s.classes = {{2, 0, 0, {0}}};
    s.posts = {64, 32, 96, 16};
    floor1_info* info = unpack(f, s);
    ASSERT_NE(info, nullptr);
    auto* look = static_cast<floor1_lookup*>(floor1_look(f.vd(), info));
    // By post number the X values are 0, 128, 64, 32, 96, 16, so ascending order visits posts 0,
    // 5, 3, 2, 4, 1.
    const int sorted[] = {0, 5, 3, 2, 4, 1};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(look->sorted_to_post[i], sorted[i]);
        EXPECT_EQ(look->post_to_sorted[sorted[i]], i);
    }
    // Only posts with a lower number count as neighbours. Post 2 (X 64) therefore lies between the
    // ends 0 and 1, although 32 and 96 are closer, while post 5 (X 16) already has post 3 (X 32)
    // above it.
    const int lo[] = {0, 0, 2, 0}, hi[] = {1, 2, 1, 3};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(look->low_neighbour[i], lo[i]) << "post " << i + 2;
        EXPECT_EQ(look->high_neighbour[i], hi[i]) << "post " << i + 2;
    }
    floor1_free_look(look);
    floor1_free_info(info);
}

// The curve the decoder must draw: segments between used posts in X order, each line at
// y0 + sign(dy) floor(|dy| (x - x0) / adx), and the last level to the end.
std::vector<float> expected_curve(const floor1_info* info, const int32_t* y, int posts, int n) {
    // Needs a used post at X 0, or the lines before the first used one would keep their 1, and at
    // least one used post for back().
    std::vector<std::pair<int, int>> used;
    for (int i = 0; i < posts; ++i) {
        // Bit 0x8000 marks an unused post, which the line passes over. The clamp keeps the scaled
        // level within the 256 steps of the table.
        if (!(y[i] & 0x8000))
            used.push_back({info->post_x[i], std::clamp(y[i] * info->multiplier, 0, 255)});
    }
    std::sort(used.begin(), used.end());
    std::vector<float> c(static_cast<size_t>(n), 1.f);
    for (size_t k = 0; k + 1 < used.size(); ++k) {
        const auto [x0, y0] = used[k];
        const auto [x1, y1] = used[k + 1];
        // Posts may lie beyond the block, so a segment is cut at n.
        for (int x = x0; x < std::min(x1, n); ++x) {
            const int dy = y1 - y0;
            // Dividing the absolute difference rounds towards y0 in both directions. From 10 down
            // to 7 over 4 lines the levels are 10, 10, 9, 8; flooring the signed value would give
            // 9 at the second line.
            const int level = y0 + (dy < 0 ? -1 : 1) * (std::abs(dy) * (x - x0) / (x1 - x0));
            c[static_cast<size_t>(x)] = FLOOR1_fromdB_LOOKUP[static_cast<size_t>(level)];
        }
    }
    for (int x = used.back().first; x < n; ++x)
        c[static_cast<size_t>(x)] = FLOOR1_fromdB_LOOKUP[static_cast<size_t>(used.back().second)];
    return c;
}

TEST(Floor1Test, PostsUnwrapAgainstTheirPrediction) {
    CodecFixture f(1, 256, 256);
    f.add_book(vorbis_test::flat_book(8));  // entry e is the 8-bit codeword of e
    f.build_books();
    FloorSpec s;
    s.partition_class = {0};
    s.classes = {{3, 0, 0, {0}}};
    s.posts = {64, 32, 96};
    floor1_info* info = unpack(f, s);
    ASSERT_NE(info, nullptr);
    auto* look = static_cast<floor1_lookup*>(floor1_look(f.vd(), info));

    // Y0 100, Y1 20. Post 2 (X 64): predicted 60, room 120, value 7 -> 60 - 4. Post 3 (X 32,
    // between 100 and 56): predicted 78, value 200 >= room 156 -> 78 + (200 - 78). Post 4 (X
    // 96): value 0 -> unused at its prediction 38.
    Writer w;
    // The flag bit says the floor is used. The two end posts follow as plain 8-bit numbers because
    // multiplier 1 has 256 levels.
    oggpack_write(&w.b, 1, 1);
    oggpack_write(&w.b, 100, 8);
    oggpack_write(&w.b, 20, 8);
    // The values follow in the order of the posts in the configuration, not by X.
    for (int v : {7, 200, 0}) book_oracle::write_code(&w.b, static_cast<uint32_t>(v), 8);
    std::vector<uint8_t> packet = w.bytes();
    f.start_packet(packet, 0);
    auto* y = static_cast<int32_t*>(floor1_inverse1(f.vb(), look));
    ASSERT_NE(y, nullptr);
    // Odd values below the room go down by (v + 1) / 2, here 4. Above the room only the wider side
    // is left, here upwards. The unused post keeps its prediction beside the flag, since later
    // posts may be predicted from it.
    const int32_t want[] = {100, 20, 56, 200, 38 | 0x8000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(y[i], want[i]) << "post " << i;

    std::vector<float> spectrum(128, 1.f);
    EXPECT_EQ(floor1_inverse2(f.vb(), look, y, spectrum.data()), 1);
    // Post 4 is unused, so the last line runs straight from 56 at X 64 to 20 at X 128.
    EXPECT_EQ(spectrum, expected_curve(info, y, 5, 128));

    // A floor flagged unused, and one cut short, give no posts; rendering then zeroes.
    std::vector<uint8_t> off = {0x00};
    f.start_packet(off, 0);
    EXPECT_EQ(floor1_inverse1(f.vb(), look), nullptr);
    // Three bytes hold the flag, both end posts and 7 bits, one short of the first codeword.
    std::vector<uint8_t> cut(packet.begin(), packet.begin() + 3);
    f.start_packet(cut, 0);
    EXPECT_EQ(floor1_inverse1(f.vb(), look), nullptr);
    EXPECT_EQ(floor1_inverse2(f.vb(), look, nullptr, spectrum.data()), 0);
    // The spectrum held the rendered curve until now, so the zeroes must come from the call.
    EXPECT_EQ(spectrum, std::vector<float>(128, 0.f));
    floor1_free_look(look);
    floor1_free_info(info);
}

TEST(Floor1Test, RandomCurvesRenderAsIntegerLines) {
    suite::test::Rng rng(109);
    CodecFixture f(1, 256, 2048);
    for (int round = 0; round < 200; ++round) {
        // Filled in by hand and kept on the stack, so only the lookup is freed in each round.
        floor1_info info{};
        const int posts = static_cast<int>(rng.range(0, 20));
        // All partitions use class 0 with one post each, which makes the partition count equal to
        // the number of transmitted posts.
        info.partitions = posts;
        info.class_dim[0] = 1;
        info.multiplier = static_cast<int>(rng.range(1, 4));
        // Even 6 bits leave 63 inner positions for at most 20 posts, so the search for distinct X
        // values ends. The last post falls between 64 and 4096, before or beyond the end of the
        // block.
        const int rangebits = static_cast<int>(rng.range(6, 12));
        info.post_x[1] = 1 << rangebits;
        std::vector<int> xs = {0, 1 << rangebits};
        while (static_cast<int>(xs.size()) < posts + 2) {
            const int x = static_cast<int>(rng.range(1, (1 << rangebits) - 1));
            if (std::find(xs.begin(), xs.end(), x) == xs.end()) xs.push_back(x);
        }
        for (int i = 0; i < posts + 2; ++i) info.post_x[i] = xs[static_cast<size_t>(i)];
        auto* look = static_cast<floor1_lookup*>(floor1_look(f.vd(), &info));
        std::vector<int32_t> y(static_cast<size_t>(posts + 2));
        for (auto& v : y) {
            // Levels up to 120 times a multiplier of up to 4 pass 255, which brings the clamp into
            // play.
            v = static_cast<int32_t>(rng.range(0, 120));
            if (rng.range(0, 3) == 0) v |= 0x8000;
        }
        // The end posts stay used, because expected_curve relies on a level at X 0.
        y[0] &= 0x7fff;
        y[1] &= 0x7fff;
        const int w = static_cast<int>(rng.range(0, 1));
        // The posts are handed over directly, so the packet is empty and starting it serves to
        // select block size w.
        std::vector<uint8_t> none;
        f.start_packet(none, w);
        const int n = f.ci()->blocksizes[w] / 2;
        std::vector<float> spectrum(static_cast<size_t>(n), 1.f);
        floor1_inverse2(f.vb(), look, y.data(), spectrum.data());
        // Exact equality holds because both sides scale 1 by the same table entries.
        EXPECT_EQ(spectrum, expected_curve(&info, y.data(), posts + 2, n)) << "round " << round;
        floor1_free_look(look);
    }
}

}  // namespace
