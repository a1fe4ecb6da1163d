// The rules every codec setup built from the templates keeps, checked over every template at
// every setting step, by quality and (where the template has a rate map) by bitrate: complete
// codes, centred integer lattices in the order the encoder's entry search assumes, stage book
// dimensions dividing the grouping, group and floor class books large enough for what they
// code, the codec's table limits, and block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "codebook.h"
#include "sonaforge.h"
#include "template_books.h"
#include "templates.h"
#include "tests/support/signals.h"

namespace {

using sonaforge::setup_list;

// Sum of 2^-length over the entries, in units of 2^-32; 2^32 for a complete code.
uint64_t kraft(const vorbis_staticbook* b) {
    uint64_t sum = 0;
    for (int i = 0; i < b->entries; ++i)
        if (b->lengthlist[i] > 0) sum += uint64_t{1} << (32 - b->lengthlist[i]);
    return sum;
}

int64_t ipow(int64_t b, int e) {
    int64_t r = 1;
    while (e--) r *= b;
    return r;
}

void expect_complete(const vorbis_staticbook* b, const std::string& what) {
    SCOPED_TRACE(what);
    if (b->entries == 1) return;  // such a book never encodes
    for (int i = 0; i < b->entries; ++i) EXPECT_GT(b->lengthlist[i], 0) << "entry " << i;
    EXPECT_EQ(kraft(b), uint64_t{1} << 32);
}

// A stage book: map type 1, integer minimum, step of at least 1, odd values per dimension
// centred on 0 in the order centre, -1, +1, -2, +2 ..., every lattice point an entry.
void expect_stage_book(const vorbis_staticbook* b, int grouping, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(b->maptype, 1);
    const double mn = sonavel::_float32_unpack(b->q_min);
    const double delta = sonavel::_float32_unpack(b->q_delta);
    EXPECT_EQ(mn, std::round(mn));
    EXPECT_GE(std::round(delta), 1.0);
    EXPECT_EQ(delta, std::round(delta));
    const int qv = sonavel::_book_maptype1_quantvals(b);
    EXPECT_EQ(ipow(qv, b->dim), b->entries);
    EXPECT_EQ(qv % 2, 1);
    const int z = qv / 2;
    EXPECT_EQ(mn, -z * delta);
    for (int c = 0; c < qv; ++c)
        EXPECT_EQ(b->quantlist[c], c % 2 ? z - (c + 1) / 2 : z + c / 2) << "value " << c;
    EXPECT_EQ(grouping % b->dim, 0);
}

void lint(const vorbis_info& vi) {
    const vorbis_codec_setup* ci = vi.codec_setup;
    EXPECT_LE(ci->books, 256);
    for (int n : {ci->floors, ci->residues, ci->maps, ci->modes}) EXPECT_LE(n, 64);
    EXPECT_GE(ci->blocksizes[0], 256);
    EXPECT_GE(ci->blocksizes[1], ci->blocksizes[0]);
    for (int i = 0; i < ci->books; ++i)
        expect_complete(ci->book_param[i], "book " + std::to_string(i));

    for (int r = 0; r < ci->residues; ++r) {
        const res0_info* info = ci->residue_param[r];
        const std::string what = "residue " + std::to_string(r);
        const vorbis_staticbook* group = ci->book_param[info->group_book];
        EXPECT_GE(group->entries, ipow(info->partitions, group->dim)) << what;
        EXPECT_EQ(group->maptype, 0) << what;
        int next = 0;
        for (int c = 0; c < info->partitions; ++c)
            for (int s = 0; s < 8; ++s)
                if (info->cascade[c] & (1 << s))
                    expect_stage_book(ci->book_param[info->books[next++]], info->grouping,
                                      what + " class " + std::to_string(c));
    }

    for (int f = 0; f < ci->floors; ++f) {
        ASSERT_EQ(ci->floor_type[f], 1);
        const auto* info = static_cast<const floor1_info*>(ci->floor_param[f]);
        constexpr int kRanges[4] = {256, 128, 86, 64};
        const int range = kRanges[info->multiplier - 1];
        for (int p = 0; p < info->partitions; ++p) {
            const int c = info->partition_class[p];
            SCOPED_TRACE(testing::Message() << "floor " << f << " class " << c);
            const int bits = info->class_subclass_bits[c];
            if (bits) {
                const vorbis_staticbook* master = ci->book_param[info->class_master_book[c]];
                EXPECT_GE(master->entries, ipow(1 << bits, info->class_dim[c]));
            }
            // The largest residual the range allows finds a sub-book holding it.
            int widest = 0;
            for (int k = 0; k < (1 << bits); ++k) {
                const int b = info->class_sub_books[c][k];
                widest = std::max(widest, b < 0 ? 1 : ci->book_param[b]->entries);
            }
            EXPECT_GE(widest, range);
        }
    }
}

class EveryTemplateSetting : public testing::TestWithParam<int> {};

TEST_P(EveryTemplateSetting, BuildsASetupThatKeepsTheTableRules) {
    const ve_setup_template* t = setup_list[GetParam()];
    const int channels = sonaforge_test::channels_for(t);
    const int rate = sonaforge_test::rate_for(t);
    for (int k = 0; k <= t->mappings; ++k) {
        for (bool managed : {false, true}) {
            if (managed && (t->rate_map[0] < 0 || k == t->mappings)) continue;
            SCOPED_TRACE(testing::Message() << "step " << k << (managed ? " managed" : ""));
            vorbis_info vi;
            vorbis_info_init(&vi);
            const int r = managed
                              ? vorbis_encode_init(&vi, channels, rate, -1,
                                                   static_cast<long>(t->rate_map[k] * channels), -1)
                              : vorbis_encode_init_vbr(&vi, channels, rate,
                                                       static_cast<float>(t->quality_map[k]));
            ASSERT_EQ(r, 0);
            EXPECT_EQ(vi.codec_setup->encode_setup.setup_template, t);
            lint(vi);
            vorbis_info_clear(&vi);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, EveryTemplateSetting, testing::Range(0, 17));

// The catalogue's books themselves, including those no setting builds into a setup.
TEST(TemplateBooks, EveryBookIsComplete) {
    for (int i = 0; i < sonaforge::book_catalogue_size; ++i)
        expect_complete(sonaforge::book_catalogue[i].book, sonaforge::book_catalogue[i].name);
}

}  // namespace
