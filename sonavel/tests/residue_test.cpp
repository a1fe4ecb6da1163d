// Residues 0, 1 and 2: configurations read and written, refused configurations, and decoding
// of random packets against a plain decoder written from the format description.
#include <gtest/gtest.h>

#include <cstdlib>

#include "backends.h"
#include "tests/support/codec_fixture.h"

namespace {

using book_oracle::BookHeader;
using namespace sonavel;
using vorbis_test::CodecFixture;
using vorbis_test::Writer;

// A residue configuration as plain numbers, which write turns into header bits. Nothing is checked
// here, so a test can also describe configurations that the reader must refuse.
struct ResidueSpec {
    int begin = 0, end = 0, grouping = 1, partitions = 1, group_book = 0;
    std::vector<int> cascade;  // per class
    std::vector<int> books;    // one per set cascade bit
    void write(oggpack* b) const {
        oggpack_write(b, static_cast<uint32_t>(begin), 24);
        oggpack_write(b, static_cast<uint32_t>(end), 24);
        // Grouping and partitions are stored less one, so a value of 1 is written as 0, and the 6
        // bits of the latter reach 64.
        oggpack_write(b, static_cast<uint32_t>(grouping - 1), 24);
        oggpack_write(b, static_cast<uint32_t>(partitions - 1), 6);
        oggpack_write(b, static_cast<uint32_t>(group_book), 8);
        for (int c : cascade) {
            // The low three bits come first, then a flag, then the upper five bits only if one of
            // them is set. 0x85 is written as 5, 1, 16, while 1 takes just four bits: 1 and a
            // clear flag.
            oggpack_write(b, static_cast<uint32_t>(c & 7), 3);
            oggpack_write(b, c > 7 ? 1 : 0, 1);
            if (c > 7) oggpack_write(b, static_cast<uint32_t>(c >> 3), 5);
        }
        for (int k : books) oggpack_write(b, static_cast<uint32_t>(k), 8);
    }
};

res0_info* unpack(CodecFixture& f, const ResidueSpec& spec,
                  std::vector<uint8_t>* bytes_out = nullptr) {
    Writer w;
    spec.write(&w.b);
    std::vector<uint8_t> bytes = w.bytes();
    if (bytes_out) *bytes_out = bytes;
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    // The result is null when the configuration is refused; otherwise the caller must release it
    // with res0_free_info.
    return static_cast<res0_info*>(res0_unpack(f.vi(), &r));
}

// A book with values: dim values per entry, listed.
BookHeader value_book(suite::test::Rng& rng, int dim, int used) {
    BookHeader h;
    h.dim = dim;
    h.lengths = book_oracle::random_complete_lengths(rng, used, rng.range(0, 1) == 1, 8);
    // An entry of length 0 can only be expressed in the sparse form of the header, so the flag
    // follows from the lengths.
    h.sparse = std::count(h.lengths.begin(), h.lengths.end(), 0) > 0;
    h.maptype = 2;
    // A listed number q stands for -4 + .25 * q. Quarter steps of this size are exact in float, so
    // sums of them can be compared for equality.
    h.q_min = static_cast<uint32_t>(_float32_pack(-4.f));
    h.q_delta = static_cast<uint32_t>(_float32_pack(.25f));
    h.q_quant = 6;
    // This map type lists dim numbers for every entry, the unused ones included.
    for (size_t i = 0; i < h.lengths.size() * static_cast<size_t>(dim); ++i)
        h.quantlist.push_back(static_cast<uint32_t>(rng.range(0, 63)));
    return h;
}

TEST(ResidueTest, ConfigurationsReadAndWriteTheSameBits) {
    suite::test::Rng rng(111);
    CodecFixture f;
    BookHeader group = vorbis_test::flat_book(4);  // 16 words: partitions 4, dimension 2
    group.dim = 2;
    f.add_book(group);
    f.add_book(value_book(rng, 2, 8));
    ResidueSpec s;
    s.begin = 12;
    s.end = 400;
    s.grouping = 8;
    s.partitions = 4;
    s.cascade = {0, 1, 0x85, 0x1f};
    // The cascades have 0, 1, 3 and 5 bits set, so nine stage books must follow.
    s.books = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::vector<uint8_t> bytes;
    res0_info* info = unpack(f, s, &bytes);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->partition_words, 16);
    // This class uses the long form, so its value has to be joined again from the three-bit and
    // five-bit parts.
    EXPECT_EQ(info->cascade[2], 0x85);
    Writer w;
    res0_pack(info, &w.b);
    EXPECT_EQ(w.bytes(), bytes);
    res0_free_info(info);
}

TEST(ResidueTest, BadConfigurationsAreRefused) {
    suite::test::Rng rng(7);
    CodecFixture f;
    BookHeader group = vorbis_test::flat_book(2);  // 4 entries, dimension 1
    f.add_book(group);                             // 0
    f.add_book(value_book(rng, 4, 6));             // 1: dimension 4
    f.add_book(vorbis_test::flat_book(3));         // 2: no values
    BookHeader flat0 = value_book(rng, 1, 4);
    flat0.dim = 0;
    flat0.maptype = 1;
    flat0.quantlist.clear();
    f.add_book(flat0);  // 3: dimension 0
    ResidueSpec good;
    good.end = 64;
    good.grouping = 8;
    good.partitions = 2;
    good.cascade = {0, 1};
    good.books = {1};
    // The unedited configuration has to be accepted first; only then does a refusal below point to
    // the single edit made to its copy.
    res0_info* ok = unpack(f, good);
    ASSERT_NE(ok, nullptr);
    res0_free_info(ok);

    struct Case {
        const char* what;
        ResidueSpec s;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto edit) {
        ResidueSpec s = good;
        edit(s);
        cases.push_back({what, s});
    };
    add("grouping not a multiple of the stage book's dimension",
        [](ResidueSpec& s) { s.grouping = 6; });
    add("stage book of dimension 0", [](ResidueSpec& s) { s.books = {3}; });
    add("stage book without values", [](ResidueSpec& s) { s.books = {2}; });
    // The fixture holds books 0 to 3, so 4 is the first number out of range.
    add("stage book beyond the books", [](ResidueSpec& s) { s.books = {4}; });
    add("group book beyond the books", [](ResidueSpec& s) { s.group_book = 9; });
    add("group book too small for the words", [](ResidueSpec& s) {
        // With dimension 1, five partitions need five words and the group book has four entries.
        // The cascade grows to five classes so that the header stays complete.
        s.partitions = 5;
        s.cascade = {0, 1, 0, 0, 0};
    });
    add("group book of dimension 0", [](ResidueSpec& s) { s.group_book = 3; });
    for (const auto& c : cases) EXPECT_EQ(unpack(f, c.s), nullptr) << c.what;

    vorbis_test::expect_prefixes_refused(good, res0_unpack, f.vi());
}

// Residue decoding written plainly from the format description, over the oracle's decoders.
struct PlainResidue {
    int type;
    ResidueSpec spec;
    // The number of partitions whose classes one word of the group book carries.
    int group_dim;
    std::vector<const BookHeader*> books;            // by book number
    std::vector<book_oracle::TreeDecoder> decoders;  // by book number
    std::vector<float> mindel, delta;

    float value(int book, int e, int k) const {
        return book_oracle::entry_value(*books[static_cast<size_t>(book)],
                                        mindel[static_cast<size_t>(book)],
                                        delta[static_cast<size_t>(book)], e, k);
    }
    // The stage book of class c in pass s, or -1.
    int stage_book(int c, int s) const {
        // The books are listed class by class, one per set bit, so the index is the number of bits
        // set in earlier classes plus those below s in this one. With cascades 0, 1, 0x85, class 2
        // in pass 2 gets index 1 + 1 = 2, and in pass 1 it has no book.
        if (!(spec.cascade[static_cast<size_t>(c)] & (1 << s))) return -1;
        int index = 0;
        for (int j = 0; j < c; ++j)
            index +=
                __builtin_popcount(static_cast<unsigned>(spec.cascade[static_cast<size_t>(j)]));
        for (int k = 0; k < s; ++k) index += (spec.cascade[static_cast<size_t>(c)] >> k) & 1;
        return spec.books[static_cast<size_t>(index)];
    }

    void decode(oggpack* b, std::vector<std::vector<float>>& out, const std::vector<int>& nonzero,
                int pcmend) const {
        // The number of passes is set by the highest bit used in any class: 0x85 alone makes
        // eight, and cascades that are all 0 make none, so that not even class words are read.
        int stages = 0;
        for (int c : spec.cascade)
            stages = std::max(stages, book_oracle::ilog(static_cast<uint32_t>(c)));
        std::vector<std::vector<float>*> ch;
        const int channels = static_cast<int>(out.size());
        if (type == 2) {
            // For type 2 one flagged channel is enough to decode all of them, those not flagged
            // included. With none flagged, no bits are read.
            if (std::count(nonzero.begin(), nonzero.end(), 1) == 0) return;
            // All channels interleaved into one vector, decoded as type 1.
            const int limit = std::min(spec.end, pcmend * channels / 2);
            std::vector<float> v(static_cast<size_t>(pcmend * channels / 2), 0.f);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < pcmend / 2; ++i)
                    v[static_cast<size_t>(i * channels + c)] =
                        out[static_cast<size_t>(c)][static_cast<size_t>(i)];
            std::vector<std::vector<float>> one = {v};
            decode_channels(b, one, limit, stages);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < pcmend / 2; ++i)
                    out[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                        one[0][static_cast<size_t>(i * channels + c)];
            return;
        }
        // Only flagged channels take part and have bits in the packet. They are packed together
        // for decoding, and which remembers where each result belongs.
        std::vector<std::vector<float>> used;
        std::vector<int> which;
        for (int c = 0; c < channels; ++c) {
            if (nonzero[static_cast<size_t>(c)]) {
                used.push_back(out[static_cast<size_t>(c)]);
                which.push_back(c);
            }
        }
        if (used.empty()) return;
        decode_channels(b, used, std::min(spec.end, pcmend / 2), stages);
        for (size_t k = 0; k < which.size(); ++k) out[static_cast<size_t>(which[k])] = used[k];
    }

    // Types 0 and 1 over the given vectors (type 2: one vector of the interleaved channels,
    // read as type 1).
    void decode_channels(oggpack* b, std::vector<std::vector<float>>& v, int end,
                         int stages) const {
        const int n = end - spec.begin;
        if (n <= 0) return;
        // Lines left over after the last whole partition are not touched. The words are rounded
        // up: 7 partitions at 3 per word take 3 words, and the two spare classes are read but not
        // used, which is why the table has words * group_dim places.
        const int parts = n / spec.grouping;
        const int words = (parts + group_dim - 1) / group_dim;
        std::vector<std::vector<int>> classes(
            v.size(), std::vector<int>(static_cast<size_t>(words * group_dim)));
        for (int s = 0; s < stages; ++s) {
            for (int w = 0; w < words; ++w) {
                // Class words are read only in the first pass, each just before the partitions it
                // describes. Later passes reuse the stored classes.
                if (s == 0) {
                    for (size_t c = 0; c < v.size(); ++c) {
                        const int word = decoders[static_cast<size_t>(spec.group_book)].decode(b);
                        int words_total = 1;
                        for (int k = 0; k < group_dim; ++k) words_total *= spec.partitions;
                        // A negative word means the packet has ended. A word can also be too
                        // large, since the group book may have more entries than there are
                        // combinations: with one partition class only word 0 is valid. Either one
                        // ends the decoding, and values already added stay.
                        if (word < 0 || word >= words_total) return;
                        // The word is a number in base partitions whose first digit belongs to the
                        // first partition. With 4 classes and 2 per word, 11 splits into classes 2
                        // and 3.
                        for (int k = group_dim - 1, x = word; k >= 0; --k, x /= spec.partitions)
                            classes[c][static_cast<size_t>(w * group_dim + k)] =
                                x % spec.partitions;
                    }
                }
                for (int k = 0; k < group_dim && w * group_dim + k < parts; ++k) {
                    const int p = w * group_dim + k;
                    // Channels are the inner loop because the packet holds one partition for all
                    // of them before the next partition starts.
                    for (size_t c = 0; c < v.size(); ++c) {
                        const int book = stage_book(classes[c][static_cast<size_t>(p)], s);
                        if (book < 0) continue;
                        if (!read_partition(b, book, v[c], spec.begin + p * spec.grouping)) return;
                    }
                }
            }
        }
    }

    bool read_partition(oggpack* b, int book, std::vector<float>& v, int offset) const {
        const int dim = books[static_cast<size_t>(book)]->dim;
        const int g = spec.grouping;
        // The entries are gathered before any value is added, so that type 0 can drop a partition
        // cut short by the end of the packet, while the other types keep the entries that were
        // read.
        std::vector<int> entries;
        for (int i = 0; i < g / dim; ++i) {
            const int e = decoders[static_cast<size_t>(book)].decode(b);
            if (e < 0) {
                if (type == 0) return false;  // type 0 adds nothing of a partial partition
                break;
            }
            entries.push_back(e);
        }
        for (size_t j = 0; j < entries.size(); ++j) {
            for (int k = 0; k < dim; ++k) {
                // Type 0 spreads an entry's values g / dim apart and the others keep them
                // together. With grouping 8 and dimension 2, entry 1 lands on offsets 1 and 5 in
                // type 0, and on 2 and 3 otherwise.
                const int pos = type == 0 ? offset + static_cast<int>(j) + k * (g / dim)
                                          : offset + static_cast<int>(j) * dim + k;
                v[static_cast<size_t>(pos)] += value(book, entries[j], k);
            }
        }
        return static_cast<int>(entries.size()) == g / dim;
    }
};

TEST(ResidueTest, RandomPacketsDecodeLikeThePlainDecoder) {
    suite::test::Rng rng(2024);
    int changed = 0;  // packets that decoded values at all
    for (int round = 0; round < 90; ++round) {
        const int type = round % 3;
        const int channels = static_cast<int>(rng.range(1, 3));
        CodecFixture f(channels, 64, 256);

        // Group book: partitions^dim words.
        ResidueSpec spec;
        spec.partitions = static_cast<int>(rng.range(1, 4));
        const int group_dim = static_cast<int>(rng.range(1, 3));
        int words = 1;
        for (int k = 0; k < group_dim; ++k) words *= spec.partitions;
        BookHeader group;
        group.dim = group_dim;
        // The book has at least two entries, even when a single word would do, so a packet can
        // hold a word that is out of range.
        group.lengths = book_oracle::random_complete_lengths(rng, std::max(words, 2), false, 8);
        if (rng.range(0, 1)) {
            group.lengths.push_back(0);  // an unused extra entry
            group.sparse = true;
        }
        spec.group_book = f.add_book(group);

        const int dims[] = {1, 2, 4};
        std::vector<int> stage_books;
        for (int i = 0; i < 3; ++i)
            stage_books.push_back(
                f.add_book(value_book(rng, dims[i], static_cast<int>(rng.range(2, 12)))));
        // Multiples of 4 are divisible by each of the stage book dimensions 1, 2 and 4, so the
        // configuration must be accepted.
        spec.grouping = 4 * static_cast<int>(rng.range(1, 4));
        spec.begin = static_cast<int>(rng.range(0, 3)) * spec.grouping;
        // In type 2 the positions count interleaved values, so the span grows with the channels.
        // It may also be 0, which leaves nothing to decode.
        spec.end = spec.begin + static_cast<int>(rng.range(0, 60)) * (type == 2 ? channels : 1);
        if (rng.range(0, 4) == 0) spec.end = 100000;  // limited by the block
        for (int c = 0; c < spec.partitions; ++c) {
            // About half the classes keep to the low three bits, the short form in the header; the
            // rest may use all eight passes.
            int cascade = static_cast<int>(rng.range(0, 255)) & (rng.range(0, 1) ? 0x07 : 0xff);
            spec.cascade.push_back(cascade);
            for (int s = 0; s < 8; ++s)
                if (cascade & (1 << s))
                    spec.books.push_back(stage_books[static_cast<size_t>(rng.range(0, 2))]);
        }
        f.build_books();
        res0_info* info = unpack(f, spec);
        ASSERT_NE(info, nullptr) << "round " << round;
        f.ci()->residues = 1;
        f.ci()->residue_type[0] = type;
        f.ci()->residue_param[0] = info;
        auto* look = static_cast<res0_lookup*>(res0_look(f.vd(), info));

        PlainResidue plain{type, spec, group_dim, {}, {}, {}, {}};
        for (int b = 0; b < f.ci()->books; ++b) {
            const BookHeader& h = f.header(b);
            plain.books.push_back(&h);
            plain.decoders.emplace_back(h.lengths, *book_oracle::assign_codewords(h.lengths));
            plain.mindel.push_back(_float32_unpack(static_cast<int32_t>(h.q_min)));
            plain.delta.push_back(_float32_unpack(static_cast<int32_t>(h.q_delta)));
        }

        for (int packet_round = 0; packet_round < 4; ++packet_round) {
            // Packets may be empty or end anywhere, so the handling of words and partitions cut
            // short is compared too.
            std::vector<uint8_t> packet = rng.bytes(static_cast<size_t>(rng.range(0, 300)));
            const int w = static_cast<int>(rng.range(0, 1));
            f.start_packet(packet, w);
            const int half = f.ci()->blocksizes[w] / 2;
            std::vector<int> nonzero(static_cast<size_t>(channels));
            for (auto& z : nonzero) z = rng.range(0, 3) != 0;
            std::vector<std::vector<float>> want(static_cast<size_t>(channels),
                                                 std::vector<float>(static_cast<size_t>(half)));
            // Starting from nonzero whole numbers shows that values are added to the spectrum and
            // do not replace it, and it keeps the sums exact.
            for (auto& ch : want)
                for (auto& x : ch) x = static_cast<float>(rng.range(-8, 8));
            const std::vector<std::vector<float>> before = want;
            std::vector<std::vector<float>> got = want;
            std::vector<float*> ptrs;
            // These pointers lead into the vectors of got, which must not be resized before the
            // call below has written through them.
            for (auto& ch : got) ptrs.push_back(ch.data());

            _residue_P[type]->inverse(f.vb(), look, ptrs.data(), nonzero.data(), channels);
            oggpack r;
            oggpack_readinit(&r, packet.data(), static_cast<int>(packet.size()));
            plain.decode(&r, want, nonzero, f.ci()->blocksizes[w]);
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(got[static_cast<size_t>(c)], want[static_cast<size_t>(c)])
                    << "round " << round << " type " << type << " channel " << c;
            changed += got != before;
        }
        // Only the lookup is released here; the configuration stays in the fixture's setup.
        res0_free_look(look);
    }
    // There are 90 * 4 = 360 packets, and more than a third must change the spectrum. Otherwise
    // two decoders that both did nothing would agree and pass.
    EXPECT_GT(changed, 120);
}

}  // namespace
