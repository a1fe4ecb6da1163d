// Codebooks: codeword construction, lattice values, packed floats, header reading and writing,
// and the entry and vector decoders against a bit-by-bit oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "codebook.h"
#include "tests/support/book_oracle.h"
#include "tests/support/vorbis_test_util.h"

namespace {

using book_oracle::BookHeader;
using namespace sonavel;
using vorbis_test::Writer;

// Reads a book written into w; NULL on failure. In a setup header more fields follow every
// book, and the length checks count whole bytes, so a few padding bytes stand in for them.
vorbis_staticbook* unpack(Writer& w, SetupBudget* budget = nullptr, long* bits_read = nullptr) {
    // The reader works on this local copy, which is gone on return; the returned book is the
    // caller's to destroy. bits_read is filled in even when the book is refused, and a call
    // without a budget gets a fresh one of its own.
    std::vector<uint8_t> bytes = w.bytes();
    bytes.resize(bytes.size() + 4, 0);
    oggpack r;
    oggpack_readinit(&r, bytes.data(), static_cast<int>(bytes.size()));
    SetupBudget local;
    vorbis_staticbook* s = vorbis_staticbook_unpack(&r, budget ? budget : &local);
    if (bits_read) *bits_read = oggpack_bits(&r);
    return s;
}

// Spells a codeword in the order it enters the packet, lowest bit first: value 3 with length 3
// gives "110".
std::string code_string(uint32_t packer_order, int len) {
    std::string s;
    for (int i = 0; i < len; ++i) s += ((packer_order >> i) & 1) ? '1' : '0';
    return s;
}

TEST(CodebookTest, CodewordsAreTheLowestFreeOfEachLength) {
    struct Case {
        std::vector<int32_t> lengths;
        std::vector<std::string> codes;  // first bit first; empty: refused
    };
    // Words are handed out in entry order. For {3, 1, 3, 2}: "000" comes first, "0" is then
    // blocked as its prefix so length 1 gets "1", the next length 3 is "001", and "01" is left for
    // length 2. The refused cases fill 3/2 and 3/4 of the code space.
    const Case cases[] = {
        {{2, 2, 2, 2}, {"00", "01", "10", "11"}},
        {{1, 2, 3, 3}, {"0", "10", "110", "111"}},
        {{2, 3, 3, 2, 2}, {"00", "010", "011", "10", "11"}},
        {{3, 1, 3, 2}, {"000", "1", "001", "01"}},
        {{1, 1, 1}, {}},  // overfull
        {{1, 2}, {}},     // underfull
    };
    for (const auto& c : cases) {
        uint32_t* words = _make_words(c.lengths.data(), static_cast<int32_t>(c.lengths.size()), 0);
        if (c.codes.empty()) {
            EXPECT_EQ(words, nullptr);
            continue;
        }
        ASSERT_NE(words, nullptr);
        for (size_t i = 0; i < c.codes.size(); ++i)
            EXPECT_EQ(code_string(words[i], c.lengths[i]), c.codes[i]) << "entry " << i;
        // The word list comes from malloc and belongs to the caller.
        std::free(words);
    }
}

TEST(CodebookTest, DecodeBookAcceptsASingleEntryOnly) {
    // {1, 2} has two used entries and leaves a quarter of the code space open, so it is refused.
    // The other two lists leave space open as well but have one used entry, the exception init
    // accepts.
    for (const auto& lengths : std::vector<std::vector<int32_t>>{{1, 2}, {0, 1, 0}, {0, 0, 3}}) {
        vorbis_staticbook s{};
        s.dim = 1;
        s.entries = static_cast<int32_t>(lengths.size());
        s.lengthlist = const_cast<int32_t*>(lengths.data());
        vorbis_book b;
        // In these lists a leading 0 is what marks the single-entry books.
        const bool single = lengths[0] == 0;
        EXPECT_EQ(vorbis_book_init_decode(&b, &s), single ? 0 : -1);
        if (single) {
            // The one codeword is all zeros of its length.
            unsigned char zero[4] = {0, 0, 0, 0};
            oggpack r;
            oggpack_readinit(&r, zero, 4);
            // {0, 1, 0} must give entry 1 after one bit, {0, 0, 3} entry 2 after three: the full
            // codeword length is consumed even though there is nothing to choose between.
            EXPECT_EQ(vorbis_book_decode(&b, &r), lengths[1] ? 1 : 2);
            EXPECT_EQ(oggpack_bits(&r), lengths[1] ? 1 : 3);
        }
        // Runs after a refused init too, so init must leave b fit to clear.
        vorbis_book_clear(&b);
    }
}

TEST(CodebookTest, QuantvalsIsExactForEveryDimension) {
    struct Case {
        int32_t entries, dim, expected;
    };
    // The result is the largest v with v^dim <= entries. The pairs sit on either side of exact
    // powers, where a rounded root would slip by one: 10^3 = 1000 but 999 gives 9, and 4095^2 =
    // 16769025 fits in 16777215 while 4096^2 = 16777216 does not. No entries or no dimensions give
    // 0.
    const Case cases[] = {
        {1000, 3, 10},
        {999, 3, 9},
        {4096, 12, 2},
        {4095, 12, 1},
        {16777215, 1, 16777215},
        {16777215, 2, 4095},
        {16777215, 65535, 1},
        {1, 65535, 1},
        {0, 4, 0},
        {7, 0, 0},
        {1 << 23, 23, 2},
        {59049, 10, 3},
        {59048, 10, 2},
    };
    for (const auto& c : cases) {
        vorbis_staticbook s{};
        s.entries = c.entries;
        s.dim = c.dim;
        EXPECT_EQ(_book_maptype1_quantvals(&s), c.expected) << c.entries << "/" << c.dim;
    }
}

TEST(CodebookTest, LatticeAndListedValuesExpand) {
    std::vector<int32_t> lengths(9, 4);
    // With minimum -1 and step 1 these stand for 0, -1 and 0. Nine entries in two dimensions need
    // three lattice values, as 3^2 = 9.
    std::vector<int32_t> quant = {1, 0, 1};
    vorbis_staticbook s{};
    s.dim = 2;
    s.entries = 9;
    s.lengthlist = lengths.data();
    s.maptype = 1;
    s.q_min = _float32_pack(-1.f);
    s.q_delta = _float32_pack(1.f);
    s.q_quant = 1;
    s.quantlist = quant.data();
    float* v = _book_unquantize(&s, 9, nullptr);
    ASSERT_NE(v, nullptr);
    // Entry 5: base-3 digits 2 then 1, lowest first.
    EXPECT_EQ(v[10], 0.f);
    // Entry 5 is 2 + 1 * 3. Digit 2 picks quant[2] = 1, which is 0; digit 1 picks quant[1] = 0,
    // which is -1. Its row starts at 5 * 2 = 10.
    EXPECT_EQ(v[11], -1.f);
    std::free(v);

    // With the sequence flag each value adds to the one before.
    s.q_sequencep = 1;
    v = _book_unquantize(&s, 9, nullptr);
    // Entry 5 looks the same with or without the flag, because its first value is 0. Entry 1 below
    // is the one that shows the running sum.
    EXPECT_EQ(v[10], 0.f);
    EXPECT_EQ(v[11], -1.f);
    EXPECT_EQ(v[1 * 2 + 0], -1.f);  // entry 1: digits 1, 0 -> -1, then 0 plus the -1 before
    EXPECT_EQ(v[1 * 2 + 1], -1.f);
    std::free(v);

    // Listed values with a sparse map: rows follow the map, unused entries are skipped.
    std::vector<int32_t> sparse_lengths = {1, 0, 1};
    // Listed values are indexed by the original entry number, so unused entry 1 still owns the
    // pair 3, 4 and entry 2 starts at index 4.
    std::vector<int32_t> listed = {1, 2, 3, 4, 5, 6};
    vorbis_staticbook l{};
    l.dim = 2;
    l.entries = 3;
    l.lengthlist = sparse_lengths.data();
    l.maptype = 2;
    l.q_min = _float32_pack(0.5f);
    l.q_delta = _float32_pack(2.f);
    l.q_quant = 3;
    l.quantlist = listed.data();
    // Indexed by the rank among used entries, giving the output row: entry 0 is rank 0 and goes to
    // row 1, entry 2 is rank 1 and goes to row 0.
    const int32_t map[2] = {1, 0};
    v = _book_unquantize(&l, 2, map);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], 5 * 2.f + .5f);  // entry 2 in row 0
    EXPECT_EQ(v[1], 6 * 2.f + .5f);
    EXPECT_EQ(v[2], 1 * 2.f + .5f);  // entry 0 in row 1
    EXPECT_EQ(v[3], 2 * 2.f + .5f);
    std::free(v);
}

TEST(CodebookTest, PackedFloats) {
    const int32_t one = _float32_pack(1.f);
    // The format is a 21-bit mantissa, a 10-bit exponent and a sign on top. One is 2^20 * 2^(768 -
    // 788), hence 768 and 0x100000.
    EXPECT_EQ((one >> 21) & 0x3ff, 768);
    EXPECT_EQ(one & 0x1fffff, 0x100000);
    EXPECT_EQ(_float32_unpack(one), 1.f);
    // The tolerance is relative because a 21-bit mantissa cannot hold every 24-bit float exactly.
    for (float f : {0.5f, -3.25f, 1e-3f, 12345.f, -0.0625f}) {
        const float back = _float32_unpack(_float32_pack(f));
        EXPECT_NEAR(back, f, std::fabs(f) * 1e-6) << f;
    }
    EXPECT_EQ(_float32_unpack(_float32_pack(0.f)), 0.f);
    // Huge exponents give infinities, not undefined conversions.
    EXPECT_TRUE(std::isinf(_float32_unpack(0x7fe00001)));
}

// A random book header: ordered or unordered, sparse or not, any map type.
BookHeader random_header(suite::test::Rng& rng, int entries_max) {
    // Lengths come first, since the flags and the size of the value list both depend on them. The
    // flags have to match what the packer would pick, or the bit-for-bit repacking test could not
    // hold.
    BookHeader h;
    const int used = static_cast<int>(rng.range(2, entries_max));
    h.lengths = book_oracle::random_complete_lengths(rng, used, rng.range(0, 2) == 0, 20);
    // The flags the packer chooses: sparse when an entry is unused, ordered when the lengths
    // never fall.
    h.sparse = std::count(h.lengths.begin(), h.lengths.end(), 0) > 0;
    // Sorting is limited to books without unused entries; a length of 0 would otherwise move to
    // the front.
    if (!h.sparse && rng.range(0, 2) == 0) std::sort(h.lengths.begin(), h.lengths.end());
    h.ordered = !h.sparse && std::is_sorted(h.lengths.begin(), h.lengths.end());
    h.maptype = static_cast<int>(rng.range(0, 2));
    h.dim = static_cast<int>(rng.range(1, 4));
    if (h.maptype) {
        h.q_min = static_cast<uint32_t>(_float32_pack(static_cast<float>(rng.range(-40, 40)) / 8));
        h.q_delta = static_cast<uint32_t>(_float32_pack(static_cast<float>(rng.range(1, 16)) / 4));
        h.q_quant = static_cast<int>(rng.range(1, 8));
        h.q_sequencep = static_cast<int>(rng.range(0, 1));
        // Stands in for the real book, since the lattice count needs just the entries and the
        // dimension.
        vorbis_staticbook probe{};
        probe.entries = static_cast<int32_t>(h.lengths.size());
        probe.dim = h.dim;
        // Map type 1 shares one short list across dimensions, type 2 lists every value. For 30
        // entries in 2 dimensions that is 5 numbers (25 <= 30 < 36) against 60.
        const size_t count = h.maptype == 1 ? static_cast<size_t>(_book_maptype1_quantvals(&probe))
                                            : h.lengths.size() * static_cast<size_t>(h.dim);
        // The largest number drawn is the largest that fits in q_quant bits.
        for (size_t i = 0; i < count; ++i)
            h.quantlist.push_back(static_cast<uint32_t>(rng.range(0, (1 << h.q_quant) - 1)));
    }
    return h;
}

TEST(CodebookTest, HeadersReadAndRepackBitForBit) {
    suite::test::Rng rng(22);
    for (int round = 0; round < 60; ++round) {
        // The last ten rounds allow up to 3000 used entries, the others up to 60.
        const BookHeader h = random_header(rng, round < 50 ? 60 : 3000);
        Writer w;
        h.write(&w.b);
        long bits_read = 0;
        vorbis_staticbook* s = unpack(w, nullptr, &bits_read);
        ASSERT_NE(s, nullptr) << "round " << round;
        // The reader must stop exactly where the book ends, leaving the padding bytes untouched.
        EXPECT_EQ(bits_read, oggpack_bits(&w.b));
        EXPECT_EQ(s->dim, h.dim);
        ASSERT_EQ(s->entries, static_cast<int32_t>(h.lengths.size()));
        for (size_t i = 0; i < h.lengths.size(); ++i) ASSERT_EQ(s->lengthlist[i], h.lengths[i]);
        EXPECT_EQ(s->maptype, h.maptype);
        for (size_t i = 0; i < h.quantlist.size(); ++i)
            ASSERT_EQ(s->quantlist[i], static_cast<int32_t>(h.quantlist[i]));

        Writer again;
        ASSERT_EQ(vorbis_staticbook_pack(s, &again.b), 0);
        // The bit count is compared as well as the bytes, since a book longer or shorter by a few
        // zero bits could still fill the same bytes.
        EXPECT_EQ(oggpack_bits(&again.b), oggpack_bits(&w.b)) << "round " << round;
        EXPECT_EQ(again.bytes(), w.bytes()) << "round " << round;
        vorbis_staticbook_destroy(s);
    }
}

// Random entries coded with the oracle's codewords decode to the same entries, and the
// vector decoders add or store the entries' values, for small and large books.
TEST(CodebookTest, DecodersMatchTheBitByBitOracle) {
    suite::test::Rng rng(5);
    for (int round = 0; round < 40; ++round) {
        // The last four rounds allow up to 40000 used entries, well past the size the brute-force
        // oracle is given.
        BookHeader h = random_header(rng, round < 36 ? 80 : 40000);
        // A book without values has nothing for the vector decoders to place, so it gets a full
        // list in which a number q stands for -2 + .5 * q.
        if (!h.maptype) {
            h.maptype = 2;
            h.q_min = static_cast<uint32_t>(_float32_pack(-2.f));
            h.q_delta = static_cast<uint32_t>(_float32_pack(.5f));
            h.q_quant = 4;
            for (size_t i = 0; i < h.lengths.size() * static_cast<size_t>(h.dim); ++i)
                h.quantlist.push_back(static_cast<uint32_t>(rng.range(0, 15)));
        }
        Writer hw;
        h.write(&hw.b);
        vorbis_staticbook* s = unpack(hw);
        ASSERT_NE(s, nullptr);
        vorbis_book dec, enc;
        ASSERT_EQ(vorbis_book_init_decode(&dec, s), 0);
        ASSERT_EQ(vorbis_book_init_encode(&enc, s), 0);

        // The oracle's codewords (brute force) for books small enough; the encode book's
        // otherwise.
        std::vector<uint32_t> codes(h.lengths.size());
        // Up to this size the codewords are worked out independently, and the encoder is checked
        // against them as well as the decoder.
        if (h.lengths.size() <= 100) {
            auto oracle = book_oracle::assign_codewords(h.lengths);
            ASSERT_TRUE(oracle.has_value());
            codes = *oracle;
            for (size_t e = 0; e < codes.size(); ++e) {
                if (!h.lengths[e]) continue;
                // The oracle keeps a word's first bit highest and the packer keeps it lowest, so
                // the word is mirrored: 110, value 6, becomes 011, value 3.
                uint32_t rev = 0;
                for (int j = 0; j < h.lengths[e]; ++j)
                    rev |= ((codes[e] >> j) & 1) << (h.lengths[e] - 1 - j);
                ASSERT_EQ(vorbis_book_codeword(&enc, static_cast<int>(e)), rev) << "entry " << e;
            }
        } else {
            // The same mirroring the other way, from 3 back to 6. For these large books the words
            // come from the encode book, so what is tested is that decoding undoes encoding.
            for (size_t e = 0; e < codes.size(); ++e) {
                const auto rev =
                    static_cast<uint32_t>(vorbis_book_codeword(&enc, static_cast<int>(e)));
                uint32_t c = 0;
                for (int j = 0; j < h.lengths[e]; ++j) c = (c << 1) | ((rev >> j) & 1);
                codes[e] = c;
            }
        }
        book_oracle::TreeDecoder oracle(h.lengths, codes);

        // Entries of length 0 have no codeword and cannot be encoded, so symbols are drawn from
        // the used ones.
        std::vector<int> used;
        for (size_t e = 0; e < h.lengths.size(); ++e)
            if (h.lengths[e]) used.push_back(static_cast<int>(e));
        std::vector<int> seq;
        Writer pw;
        for (int i = 0; i < 600; ++i) {
            const int e =
                used[static_cast<size_t>(rng.range(0, static_cast<int64_t>(used.size()) - 1))];
            seq.push_back(e);
            EXPECT_EQ(vorbis_book_encode(&enc, e, &pw.b), h.lengths[static_cast<size_t>(e)]);
        }
        std::vector<uint8_t> packet = pw.bytes();

        // Scalars, including a packet cut inside its last codewords.
        for (long cut : {long(packet.size()), long(packet.size()) - 1}) {
            oggpack r, o;
            oggpack_readinit(&r, packet.data(), static_cast<int>(cut));
            oggpack_readinit(&o, packet.data(), static_cast<int>(cut));
            for (size_t i = 0;; ++i) {
                const int want = oracle.decode(&o);
                const int got = vorbis_book_decode(&dec, &r);
                ASSERT_EQ(got, want) << "round " << round << " symbol " << i;
                // Both have reported the end of the packet, so there is no further symbol to
                // compare.
                if (want < 0) break;
                if (cut == long(packet.size())) {
                    ASSERT_EQ(got, seq[i]);
                }
                // Stops after the last coded symbol: the zero bits that fill up the final byte
                // could otherwise decode as one more.
                if (i + 1 == seq.size()) break;
            }
        }

        // Vectors: the values of the same entries, as each decoder places them.
        const float mindel = _float32_unpack(static_cast<int32_t>(h.q_min));
        const float delta = _float32_unpack(static_cast<int32_t>(h.q_delta));
        const int dim = h.dim;
        // Twelve whole entries, whatever the dimension.
        const int n = dim * 12;
        auto value = [&](int e, int k) { return book_oracle::entry_value(h, mindel, delta, e, k); };
        for (int kind = 0; kind < 4; ++kind) {
            oggpack r;
            oggpack_readinit(&r, packet.data(), static_cast<int>(packet.size()));
            // Starting from ones tells adding from storing, as an added value shows up as 1 +
            // value. The arrays are twice n long, so a write past the end changes a one and fails
            // the comparison.
            std::vector<float> a(static_cast<size_t>(n) * 2, 1.f), want(a);
            std::vector<float> b2(a), want2(a);
            float* chans[2] = {a.data(), b2.data()};
            int rc;
            if (kind == 0) {
                rc = vorbis_book_decodev_add(&dec, a.data(), &r, n);
                for (int i = 0; i < n; ++i)
                    want[static_cast<size_t>(i)] +=
                        value(seq[static_cast<size_t>(i / dim)], i % dim);
            } else if (kind == 1) {
                // Asking for n - 1 values ends inside an entry when dim > 1. With dim 4 that is 47
                // values, and the last entry stores three of its four.
                rc = vorbis_book_decodev_set(&dec, a.data(), &r, n - 1);
                for (int i = 0; i < n - 1; ++i)
                    want[static_cast<size_t>(i)] =
                        value(seq[static_cast<size_t>(i / dim)], i % dim);
            } else if (kind == 2) {
                rc = vorbis_book_decodevs_add(&dec, a.data(), &r, n);
                // Here an entry's values are spread out with a stride of 12: for dim 2, entry 0
                // fills positions 0 and 12, entry 1 fills 1 and 13.
                const int step = n / dim;
                for (int j = 0; j < step; ++j)
                    for (int i = 0; i < dim; ++i)
                        want[static_cast<size_t>(i * step + j)] +=
                            value(seq[static_cast<size_t>(j)], i);
            } else {
                // Two channels interleaved from offset 6: channel c, line i.
                rc = vorbis_book_decodevv_add(&dec, chans, 6, 2, &r, n);
                int chptr = 0, line = 3, t = 0;
                for (; line < (6 + n) / 2; ++t) {
                    float v = value(seq[static_cast<size_t>(t / dim)], t % dim);
                    (chptr ? want2 : want)[static_cast<size_t>(line)] += v;
                    if (++chptr == 2) {
                        chptr = 0;
                        ++line;
                    }
                }
                // Just this decoder writes to the second channel.
                EXPECT_EQ(b2, want2);
            }
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(a, want) << "kind " << kind << " round " << round;
        }
        // Both books were built from s, so they are cleared before it is destroyed.
        vorbis_book_clear(&dec);
        vorbis_book_clear(&enc);
        vorbis_staticbook_destroy(s);
    }
}

TEST(CodebookTest, EntryDecodingStopsAtThePacketEnd) {
    std::vector<int32_t> lengths = {1, 2, 3, 3};
    vorbis_staticbook s{};
    s.dim = 1;
    s.entries = 4;
    s.lengthlist = lengths.data();
    vorbis_book b;
    ASSERT_EQ(vorbis_book_init_decode(&b, &s), 0);
    // Bits 1,1 then the packet ends: "11" is only a prefix of "110" and "111".
    unsigned char data[1] = {0xc0};
    oggpack r;
    oggpack_readinit(&r, data, 1);
    // Bits are read from the low end of a byte, so skipping six of 0xc0 leaves its top two, both
    // ones.
    oggpack_adv(&r, 6);
    EXPECT_EQ(vorbis_book_decode(&b, &r), -1);
    vorbis_book_clear(&b);

    // An empty book never decodes and sets vectors to zero.
    std::vector<int32_t> none = {0, 0};
    // Both lengths are 0, so no entry is used. Init accepts such a book.
    s.entries = 2;
    s.lengthlist = none.data();
    ASSERT_EQ(vorbis_book_init_decode(&b, &s), 0);
    oggpack_readinit(&r, data, 1);
    EXPECT_EQ(vorbis_book_decode(&b, &r), -1);
    float v[3] = {1, 2, 3};
    // Storing vectors reports success where decoding an entry gives -1; v starts non-zero so that
    // the zeros must have been written.
    EXPECT_EQ(vorbis_book_decodev_set(&b, v, &r, 3), 0);
    EXPECT_EQ(v[0] + v[1] + v[2], 0.f);
    vorbis_book_clear(&b);
}

TEST(CodebookTest, HostileHeadersAreRefused) {
    struct Case {
        const char* what;
        BookHeader h;
        int cut_bits;  // > 0: keep only this many bits
    };
    BookHeader base;
    base.lengths = {1, 2, 3, 3};
    // Each case changes a fresh copy of the valid base book, so the refusal comes from the fields
    // it sets.
    auto with = [&](auto f) {
        BookHeader h = base;
        f(h);
        return h;
    };
    // The first case claims 2^10 * 2^15 = 2^25 values. The ordered run asks for three words of
    // length 1 where two exist. The last one claims 4 * 64 numbers of 16 bits, 512 bytes that the
    // packet does not hold.
    std::vector<Case> cases = {
        {"dimension and entries beyond 24 bits", with([](BookHeader& h) {
             h.dim = 1024;
             h.entries_override = 1 << 15;
         }),
         0},
        {"unordered entries beyond the packet",
         with([](BookHeader& h) { h.entries_override = 100000; }), 0},
        {"ordered run longer than 2^length", with([](BookHeader& h) {
             h.ordered = true;
             h.lengths = {1, 1, 1};
         }),
         0},
        {"map type 3", with([](BookHeader& h) { h.maptype = 3; }), 0},
        {"lattice values beyond the packet", with([](BookHeader& h) {
             h.maptype = 2;
             h.dim = 64;
             h.q_quant = 16;
         }),
         0},
    };
    for (const auto& c : cases) {
        Writer w;
        c.h.write(&w.b);
        EXPECT_EQ(unpack(w), nullptr) << c.what;
    }

    // Every truncation of a valid book fails cleanly.
    BookHeader full = base;
    // Sixteen words of length 4 fill the code space, and in two dimensions they need four lattice
    // values (4^2 = 16), so the untruncated book is valid.
    full.maptype = 1;
    full.dim = 2;
    full.lengths = std::vector<int>(16, 4);
    full.q_quant = 3;
    full.quantlist = {1, 2, 3, 4};
    Writer w;
    full.write(&w.b);
    const long bits = oggpack_bits(&w.b);
    const auto bytes = w.bytes();
    // keep is rounded up to whole bytes, 9 bits becoming 2 bytes. Since keep + 7 stays below bits,
    // the cut is still shorter than the book.
    for (long keep = 0; keep < bits - 7; keep += 3) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (keep + 7) / 8);
        oggpack r;
        // Read directly rather than through unpack, whose four padding bytes would make up for
        // part of the cut.
        oggpack_readinit(&r, cut.data(), static_cast<int>(cut.size()));
        vorbis_staticbook* s = vorbis_staticbook_unpack(&r);
        if (static_cast<long>(cut.size()) * 8 < bits) {
            EXPECT_EQ(s, nullptr) << keep;
        }
        // A refused book is NULL, so destroy has to accept that.
        vorbis_staticbook_destroy(s);
    }
}

// A few header bits must not buy unbounded memory: ordered books are capped, and the books of
// one setup share a budget.
TEST(CodebookTest, OrderedBooksCannotDemandUnboundedMemory) {
    // Equal lengths form a single run in an ordered header, which is why millions of entries cost
    // just a few bytes.
    auto ordered = [](int entries, int length) {
        BookHeader h;
        h.ordered = true;
        h.lengths = std::vector<int>(static_cast<size_t>(entries), length);
        return h;
    };
    {
        Writer w;
        // 2^21 words of length 21 fill the code space exactly, so the shape is valid and the
        // refusal must come from the size.
        ordered(1 << 21, 21).write(&w.b);
        EXPECT_LT(w.bytes().size(), 20u);
        EXPECT_EQ(unpack(w), nullptr);
    }
    // One budget serves every round, as it would for the books of one setup header.
    SetupBudget budget;
    int accepted = 0;
    for (int i = 0; i < 40; ++i) {
        Writer w;
        ordered(1 << 20, 20).write(&w.b);
        vorbis_staticbook* s = unpack(w, &budget);
        if (!s) break;
        ++accepted;
        // Destroying a book gives nothing back to the budget: a book is freed in each round, yet
        // the loop must still be refused before round 40.
        vorbis_staticbook_destroy(s);
    }
    // At least three books of 2^20 entries must fit, so the limit cannot be so tight that it turns
    // away the first few.
    EXPECT_GT(accepted, 2);
    EXPECT_LT(accepted, 40);
}

}  // namespace
