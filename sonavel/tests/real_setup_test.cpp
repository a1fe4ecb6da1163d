// The setup headers of real Ogg Vorbis files: every codebook, floor and residue reads, writes
// back the same bits, and every codebook decodes each entry of its own encode book.
#include <gtest/gtest.h>

#include "backends.h"
#include "tests/support/setup_walk.h"
#include "tests/support/vorbis_test_util.h"

namespace {

using namespace sonavel;
using vorbis_test::Writer;

TEST(RealSetupTest, EveryItemReadsRepacksAndDecodes) {
    const auto files = vorbis_test::real_vorbis_files();
    // Without this check an empty file list would skip the loop and let the test pass.
    ASSERT_GT(files.size(), 50u) << "sound packages missing (run the fetch fixture)";
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        auto packets = vorbis_test::packets_of_file(path);
        // A Vorbis stream opens with the identification, comment and setup headers, so the setup
        // is the third packet and index 2 must exist.
        ASSERT_GE(packets.size(), 3u);
        const auto& setup = packets[2].data;
        vorbis_test::Info info;
        std::vector<vorbis_test::SetupItem> items;
        ASSERT_TRUE(vorbis_test::walk_setup(&info.vi, setup.data(), setup.size(), &items));
        vorbis_codec_setup* ci = info.ci();

        int book = 0, floor = 0, residue = 0;
        for (const auto& item : items) {
            Writer w;
            if (item.kind == 0) {
                // Codebook items are matched to book_param by position, so the items have to come
                // in the order of the setup header.
                vorbis_staticbook* s = ci->book_param[book++];
                ASSERT_EQ(vorbis_staticbook_pack(s, &w.b), 0);

                // Each used entry, coded with the encode book, decodes to itself.
                vorbis_book enc, dec;
                ASSERT_EQ(vorbis_book_init_encode(&enc, s), 0);
                ASSERT_EQ(vorbis_book_init_decode(&dec, s), 0);
                Writer codes;
                std::vector<int> entries;
                for (int e = 0; e < s->entries; ++e) {
                    // Length 0 marks an unused entry, which has no codeword to write. For the
                    // others the encoder's return value, the number of bits written, must equal
                    // the listed length.
                    if (s->lengthlist[e] == 0) continue;
                    ASSERT_EQ(vorbis_book_encode(&enc, e, &codes.b), s->lengthlist[e]);
                    entries.push_back(e);
                }
                auto bytes = codes.bytes();
                oggpack r;
                oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
                // The codewords lie back to back, so decoding has to follow the order of writing;
                // one codeword read at the wrong length would shift those after it.
                for (int e : entries) ASSERT_EQ(vorbis_book_decode(&dec, &r), e);
                vorbis_book_clear(&enc);
                vorbis_book_clear(&dec);
            } else if (item.kind == 1) {
                if (item.type == 0) continue;  // floor 0 is read only
                _floor_P[item.type]->pack(ci->floor_param[floor++], &w.b);
            } else {
                if (item.type == 0) continue;  // residue 0 is read only
                _residue_P[item.type]->pack(ci->residue_param[residue++], &w.b);
            }
            // The lengths are compared first so that both ranges below cover the same number of
            // bits. The item may begin in the middle of a byte of the header, while the rewritten
            // copy begins at bit 0.
            ASSERT_EQ(oggpack_bits(&w.b), item.end_bit - item.begin_bit);
            EXPECT_EQ(vorbis_test::bit_range(w.b.buffer, 0, oggpack_bits(&w.b)),
                      vorbis_test::bit_range(setup.data(), item.begin_bit, item.end_bit));
        }
        // Equal counts show that no codebook of the setup was passed over.
        EXPECT_EQ(book, ci->books);
        EXPECT_GT(floor + residue, 1);
    }
}

}  // namespace
