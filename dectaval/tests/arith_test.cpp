// Arithmetic coding: the coder's bytes beside a bitwise QM coder of the tests' own, the coding
// models of sequential blocks beside a test-side model, restarts, termination, corrupt data,
// and the errors and markers of arithmetic-coded files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"
#include "tests/support/compress_util.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/marker_writer.h"
#include "tests/support/qm_coder.h"
#include "tests/support/recoder.h"

namespace {

using namespace jpeg_test;

TEST(ArithTest, PackedTableUnpacksToTheStandardColumns) {
    for (int s = 0; s < 113; ++s) {
        SCOPED_TRACE(s);
        const uint32_t e = uint32_t(jpeg_aritab[s]);
        EXPECT_EQ(e >> 16, kQmTable[s].qe);
        EXPECT_EQ(int((e >> 8) & 0xFF), kQmTable[s].next_mps);
        EXPECT_EQ(int((e >> 7) & 1), kQmTable[s].switch_mps);
        EXPECT_EQ(int(e & 0x7F), kQmTable[s].next_lps);
    }
    EXPECT_EQ(uint32_t(jpeg_aritab[113]), 0x5A1D7171u);  // fixed: Qe 0x5A1D, 113 / 113
}

struct Decisions {
    std::vector<uint8_t> bin, val;
};

// n decisions over nbins bins; bin b codes 1 with probability about (b + 1) / (nbins + 1),
// sharpened by `skew` (0: as is).
Decisions make_decisions(size_t n, int nbins, int skew, uint32_t seed) {
    Decisions d;
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const int b = int((x >> 8) % uint32_t(nbins));
        x = x * 1664525u + 1013904223u;
        uint32_t threshold = uint32_t(b + 1) * 65536u / uint32_t(nbins + 1);
        for (int k = 0; k < skew; ++k) threshold = threshold * threshold >> 16;
        d.bin.push_back(uint8_t(b));
        d.val.push_back((x >> 16) < threshold ? 1 : 0);
    }
    return d;
}

TEST(ArithTest, DecisionSequencesMatchTheBitwiseCoder) {
    struct Case {
        const char* name;
        Decisions d;
        int fixed_bin;  // a bin starting in the fixed state, -1 none
    };
    std::vector<Case> cases = {
        {"empty", {}, -1},
        {"one LPS", {{0}, {1}}, -1},
        {"eight bins", make_decisions(20000, 8, 0, 1), 7},
        {"skewed bins", make_decisions(20000, 5, 3, 2), -1},
        {"MPS run", {std::vector<uint8_t>(5000, 0), std::vector<uint8_t>(5000, 0)}, -1},
        {"all LPS", {std::vector<uint8_t>(3000, 0), std::vector<uint8_t>(3000, 1)}, -1},
    };
    Decisions alternating;
    for (int i = 0; i < 4000; ++i) {
        alternating.bin.push_back(uint8_t(i % 3));
        alternating.val.push_back(uint8_t(i & 1));
    }
    cases.push_back({"alternating", alternating, -1});
    Decisions fixed = make_decisions(3000, 1, 0, 3);
    for (uint8_t& b : fixed.bin) b = 255;
    cases.push_back({"fixed bin", fixed, -1});

    int carries = 0, stuffed = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t n = k.d.bin.size();
        // Reference bytes.
        QmBitEncoder ref;
        std::vector<QmBin> ref_bins(256);
        ref_bins[255].fixed = true;
        if (k.fixed_bin >= 0) ref_bins[size_t(k.fixed_bin)].fixed = true;
        for (size_t i = 0; i < n; ++i) ref.code(ref_bins[k.d.bin[i]], k.d.val[i]);
        const std::vector<uint8_t> want = ref.finish();
        carries += ref.carries;
        for (size_t i = 0; i + 1 < want.size(); ++i) stuffed += want[i] == 0xFF;

        // The library's encoder.
        Compressor c;
        unsigned char* buf = nullptr;
        size_t size = 0;
        uint8_t bins[256] = {};
        if (k.fixed_bin >= 0) bins[k.fixed_bin] = 113;
        ASSERT_EQ(catch_error(c.trap,
                              [&] {
                                  jpeg_mem_dest(&c.cinfo, &buf, &size);
                                  c.cinfo.dest->init_destination(&c.cinfo);
                                  jpeg_arith_test_encode(&c.cinfo, bins, k.d.bin.data(),
                                                         k.d.val.data(), n);
                                  c.cinfo.dest->term_destination(&c.cinfo);
                              }),
                  0);
        const std::vector<uint8_t> got(buf, buf + size);
        std::free(buf);
        EXPECT_EQ(got, want);
        if (k.fixed_bin >= 0) {
            EXPECT_EQ(bins[k.fixed_bin], 113);  // state 113, MPS 0
        }

        // And back, with a marker after the segment.
        std::vector<uint8_t> stream = got;
        stream.push_back(0xFF);
        stream.push_back(0xD9);
        Decompressor d;
        std::vector<uint8_t> decoded(n);
        uint8_t dbins[256] = {};
        if (k.fixed_bin >= 0) dbins[k.fixed_bin] = 113;
        ASSERT_EQ(catch_error(d.trap,
                              [&] {
                                  d.source(stream, Feed::kMemory);
                                  jpeg_arith_test_decode(&d.cinfo, dbins, k.d.bin.data(),
                                                         decoded.data(), n);
                              }),
                  0);
        EXPECT_EQ(decoded, k.d.val);
        EXPECT_TRUE(d.trap.warnings.empty());
        EXPECT_EQ(std::memcmp(bins, dbins, sizeof bins), 0);  // both ends keep the same states
    }
    EXPECT_GT(carries, 10);
    EXPECT_GT(stuffed, 10);
}

// Sequential coding of grayscale blocks written from T.81 F.1.4 over the bitwise coder:
// DC contexts at bins 0, 4, 8, 12, 16 (S0, SS, SP, SN), X1.. at 20, magnitude bits 14 bins
// after the last category bin; AC bins SE, S0, SP at 3 (k - 1), further categories from 189
// or 217; signs of AC in the fixed bin. Defaults L = 0, U = 1, Kx = 5.
struct TestModel {
    QmBin dc[64], ac[256], fixed;
    int last_dc = 0, context = 0;
    QmBitEncoder enc;
    TestModel() { fixed.fixed = true; }

    // Category bins from `cat` on and bits 14 further, for sz = |v| - 1 >= 1 whose first
    // decision (already coded) said it is not 0; m starts at the category reached. Returns the
    // category.
    int category_and_bits(QmBin* bins, int cat, int sz, int m) {
        while (sz >= 2 * m) {
            enc.code(bins[cat], 1);
            m *= 2;
            ++cat;
        }
        enc.code(bins[cat], 0);
        for (int b = m >> 1; b; b >>= 1) enc.code(bins[cat + 14], (sz & b) ? 1 : 0);
        return m;
    }

    void dc_difference(int diff) {
        QmBin* s = dc + context;
        if (diff == 0) {
            enc.code(s[0], 0);
            context = 0;
        } else {
            const int sign = diff < 0;
            const int sz = std::abs(diff) - 1;
            enc.code(s[0], 1);
            enc.code(s[1], sign);
            int m = 0;
            if (sz == 0) {
                enc.code(s[2 + sign], 0);
            } else {
                enc.code(s[2 + sign], 1);
                m = category_and_bits(dc, 20, sz, 1);
            }
            context = m < 0 ? 0 : m > 1 ? 12 + 4 * sign : 4 + 4 * sign;  // (1 << 0) >> 1 = 0
        }
    }

    void block(const int16_t* natural) {
        dc_difference(natural[0] - last_dc);
        last_dc = natural[0];
        int zz[64];
        for (int k = 0; k < 64; ++k) zz[k] = natural[jpeg_natural_order[k]];
        int eob = 63;
        while (eob > 0 && zz[eob] == 0) --eob;
        int k = 1;
        while (k <= eob) {
            enc.code(ac[3 * (k - 1)], 0);
            while (zz[k] == 0) {
                enc.code(ac[3 * (k - 1) + 1], 0);
                ++k;
            }
            enc.code(ac[3 * (k - 1) + 1], 1);
            enc.code(fixed, zz[k] < 0);
            const int sz = std::abs(zz[k]) - 1;
            QmBin& sp = ac[3 * (k - 1) + 2];
            if (sz == 0) {
                enc.code(sp, 0);
            } else {
                enc.code(sp, 1);
                if (sz == 1) {
                    enc.code(sp, 0);
                } else {
                    enc.code(sp, 1);
                    category_and_bits(ac, k <= 5 ? 189 : 217, sz, 2);
                }
            }
            ++k;
        }
        if (k <= 63) enc.code(ac[3 * (k - 1)], 1);
    }
};

// Where the entropy-coded data of the first scan starts.
size_t scan_start(const std::vector<uint8_t>& jpg) {
    for (size_t i = 0; i + 3 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA)
            return i + 2 + (size_t(jpg[i + 2]) << 8 | jpg[i + 3]);
    }
    return jpg.size();
}

// The entropy-coded bytes of a one-scan datastream.
std::vector<uint8_t> scan_data(const std::vector<uint8_t>& jpg) {
    return {jpg.begin() + long(scan_start(jpg)), jpg.end() - 2};
}

TEST(ArithTest, BlocksMatchTheTestModel) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<int, int>>> blocks;  // (zigzag index, value) each
    };
    const Case cases[] = {
        {"zero", {{}}},
        {"dc 1, one ac", {{{0, 1}, {1, 1}}}},
        {"contexts and large values",
         {{{0, 5}, {1, 1}},
          {{0, -4}, {1, -1023}, {2, 2}, {3, -3}, {6, 200}, {7, -1}, {40, 17}, {63, -1}},
          {{0, -4}},
          {{0, 1000}, {62, 3}},
          {{0, -1000}, {5, 1}, {6, -2}, {63, 1023}}}},
        {"dense",
         {{{0, 300},
           {1, 9},
           {2, -8},
           {3, 7},
           {4, -6},
           {5, 5},
           {6, -4},
           {7, 3},
           {8, -2},
           {9, 1},
           {10, -1},
           {20, 2},
           {21, -2},
           {30, 4},
           {31, 64},
           {45, -65},
           {62, 1},
           {63, 1}},
          {{0, 299}, {1, 1}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CoefImage img;
        img.width = int(k.blocks.size()) * 8;
        img.height = 8;
        CoefComponent comp;
        comp.id = 1;
        img.comps.push_back(comp);
        img.qt_defined[0] = true;
        std::fill(std::begin(img.qt[0]), std::end(img.qt[0]), uint16_t(1));
        setup_geometry(&img);
        TestModel model;
        for (size_t b = 0; b < k.blocks.size(); ++b) {
            int16_t* blk = img.comps[0].block(int(b), 0);
            for (auto [z, v] : k.blocks[b]) blk[jpeg_natural_order[z]] = int16_t(v);
            model.block(blk);
        }
        const std::vector<uint8_t> want = model.enc.finish();
        const std::vector<uint8_t> huff = write_jpeg(img, sequential_script(1), {});
        const Compressed arith = transcode(huff, [](j_compress_ptr c) { c->arith_code = TRUE; });
        ASSERT_EQ(arith.error, 0) << arith.error_text;
        EXPECT_EQ(scan_data(arith.bytes), want);
        const Coefficients back = read_coefficients(arith.bytes);
        ASSERT_EQ(back.error, 0) << back.error_text;
        EXPECT_TRUE(back.warnings.empty());
        ASSERT_EQ(back.comps.size(), 1u);
        EXPECT_EQ(back.comps[0], img.comps[0].coefs);
    }
}

// An AC refinement scan (T.81 G.1.3.3): no end-of-band decision up to the last coefficient
// already nonzero, correction bits in SP, new coefficients in S0 with their sign.
TEST(ArithTest, RefinementScanMatchesTheTestModel) {
    CoefImage img;
    img.width = img.height = 8;
    CoefComponent comp;
    comp.id = 1;
    img.comps.push_back(comp);
    img.qt_defined[0] = true;
    std::fill(std::begin(img.qt[0]), std::end(img.qt[0]), uint16_t(1));
    setup_geometry(&img);
    int16_t* blk = img.comps[0].block(0, 0);
    blk[jpeg_natural_order[1]] = 3;   // nonzero before: correction bit 1
    blk[jpeg_natural_order[2]] = 1;   // newly nonzero
    blk[jpeg_natural_order[5]] = -2;  // nonzero before: correction bit 0
    static const jpeg_scan_entry kScans[] = {
        {1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 1}, {1, {0}, 1, 63, 1, 0}};
    const Compressed arith =
        transcode(write_jpeg(img, sequential_script(1), {}), [](j_compress_ptr c) {
            c->arith_code = TRUE;
            c->scan_script = kScans;
            c->scan_count = 3;
        });
    ASSERT_EQ(arith.error, 0) << arith.error_text;

    QmBin ac[256], fixed;
    fixed.fixed = true;
    QmBitEncoder enc;
    auto se = [&](int k) -> QmBin& { return ac[3 * (k - 1)]; };
    auto s0 = [&](int k) -> QmBin& { return ac[3 * (k - 1) + 1]; };
    auto sp = [&](int k) -> QmBin& { return ac[3 * (k - 1) + 2]; };
    enc.code(sp(1), 1);  // k = 1 and 2 lie before the earlier end of band: no SE
    enc.code(s0(2), 1);
    enc.code(fixed, 0);
    enc.code(s0(3), 0);
    enc.code(s0(4), 0);
    enc.code(sp(5), 0);
    enc.code(se(6), 1);  // end of band after the last coefficient
    const std::vector<uint8_t> want = enc.finish();

    // The third scan's data: from its header to the EOI.
    size_t at = 0;
    for (int sos = 0; at + 3 < arith.bytes.size(); ++at) {
        if (arith.bytes[at] == 0xFF && arith.bytes[at + 1] == 0xDA && ++sos == 3) break;
    }
    ASSERT_LT(at + 3, arith.bytes.size());
    const size_t start = at + 2 + (size_t(arith.bytes[at + 2]) << 8 | arith.bytes[at + 3]);
    EXPECT_EQ(std::vector<uint8_t>(arith.bytes.begin() + long(start), arith.bytes.end() - 2), want);
    const Coefficients back = read_coefficients(arith.bytes);
    ASSERT_EQ(back.error, 0) << back.error_text;
    EXPECT_EQ(back.comps[0], img.comps[0].coefs);
}

// DC sums run past 32 bits in unsigned arithmetic and the coefficients keep their low 16 bits,
// also shifted by Al.
TEST(ArithTest, DcSumsAndShiftsWrapTo16Bits) {
    struct Case {
        const char* name;
        int sof, width, height, al, diff;
    };
    // 66048 differences of 32768 take the sum past 2^31; then differences of 1 shifted by 13.
    const Case cases[] = {{"sum", 0xC9, 2064, 2048, 0, 32768}, {"shift", 0xCA, 64, 8, 13, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int blocks = (k.width / 8) * (k.height / 8);
        TestModel model;
        for (int b = 0; b < blocks; ++b) {
            model.dc_difference(k.diff);
            if (k.sof == 0xC9) model.enc.code(model.ac[0], 1);  // end of block at once
        }
        MarkerWriter w;
        w.soi().dqt_flat(0).sof(k.sof, k.width, k.height, {{1, 1, 1, 0}});
        w.sos({{1, 0, 0}}, 0, k.sof == 0xC9 ? 63 : 0, 0, k.al).raw(model.enc.finish()).eoi();
        const Coefficients c = read_coefficients(w.bytes);
        ASSERT_EQ(c.error, 0) << c.error_text;
        EXPECT_TRUE(c.warnings.empty());
        ASSERT_EQ(c.comps.size(), 1u);
        bool all = true;
        for (int b = 0; b < blocks && all; ++b) {
            const uint32_t sum = uint32_t(k.diff) * uint32_t(b + 1);
            all = c.comps[0][size_t(b) * 64] == int16_t(uint16_t(sum << k.al));
            EXPECT_TRUE(all) << "block " << b;
        }
    }
}

// Positions of the markers in a datastream's scans (RSTn and EOI) and their codes.
std::vector<std::pair<size_t, int>> segment_ends(const std::vector<uint8_t>& jpg) {
    std::vector<std::pair<size_t, int>> out;
    for (size_t i = 0; i + 1 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && ((jpg[i + 1] & 0xF8) == 0xD0 || jpg[i + 1] == 0xD9))
            out.push_back({i, jpg[i + 1]});
    }
    return out;
}

Image gray_image(int w, int h, bool flat) {
    const Image rgb = make_test_image(w, h, 21);
    Image g{w, h, 1, {}};
    for (size_t i = 0; i < rgb.px.size(); i += 3) g.px.push_back(flat ? 128 : rgb.px[i]);
    return g;
}

CompressOptions arith_options(int restart_interval) {
    CompressOptions opt;
    opt.setup = [restart_interval](j_compress_ptr c) {
        c->arith_code = TRUE;
        c->restart_interval = uint32_t(restart_interval);
    };
    return opt;
}

TEST(ArithTest, RestartsTerminateEverySegment) {
    // 80 x 32 at 4:2:0: 10 MCUs, restart markers D0..D7 and D0 again.
    const Image rgb = make_test_image(80, 32, 8);
    const Compressed a = compress_pixels(rgb, arith_options(1));
    ASSERT_EQ(a.error, 0) << a.error_text;
    std::vector<int> codes;
    for (auto [pos, code] : segment_ends(a.bytes)) codes.push_back(code);
    EXPECT_EQ(codes,
              (std::vector<int>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD0, 0xD9}));
    CompressOptions huff;
    huff.setup = [](j_compress_ptr c) { c->restart_interval = 1; };
    const Decoded da = decode_pixels(a.bytes), dh = decode_pixels(compress_pixels(rgb, huff).bytes);
    ASSERT_EQ(da.error, 0) << da.error_text;
    EXPECT_TRUE(da.warnings.empty());
    EXPECT_EQ(da.pixels.px, dh.pixels.px);
}

TEST(ArithTest, TrailingZeroBytesAreLeftOut) {
    const Image flat = gray_image(64, 16, true);
    for (int restart : {0, 1}) {
        SCOPED_TRACE(restart);
        const Compressed a = compress_pixels(flat, arith_options(restart));
        ASSERT_EQ(a.error, 0) << a.error_text;
        // No segment ends in a zero byte.
        const auto ends = segment_ends(a.bytes);
        size_t start = scan_start(a.bytes);
        for (auto [pos, code] : ends) {
            if (pos > start) {
                EXPECT_NE(a.bytes[pos - 1], 0x00) << pos;
            }
            start = pos + 2;
        }
        const Decoded d = decode_pixels(a.bytes);
        ASSERT_EQ(d.error, 0) << d.error_text;
        EXPECT_TRUE(d.warnings.empty());
        EXPECT_EQ(d.pixels.px, flat.px);
    }
}

TEST(ArithTest, CorruptIntervalIsSkippedWithOneWarning) {
    // 64 x 64 gray: 64 blocks, intervals of 4 blocks; bytes of interval 5 altered.
    const Compressed a = compress_pixels(gray_image(64, 64, false), arith_options(4));
    ASSERT_EQ(a.error, 0);
    const Coefficients good = read_coefficients(a.bytes);
    ASSERT_EQ(good.error, 0);
    const auto ends = segment_ends(a.bytes);
    const size_t from = ends[4].first + 2, to = ends[5].first;
    bool found = false;
    for (size_t pos = from; pos < to && !found; ++pos) {
        for (int x : {0xFF, 0x0F, 0xF0, 0x01, 0x80}) {
            std::vector<uint8_t> bad = a.bytes;
            bad[pos] = uint8_t(bad[pos] ^ x);
            if (bad[pos] == 0xFF || (pos > 0 && bad[pos - 1] == 0xFF)) continue;
            const Coefficients c = read_coefficients(bad);
            ASSERT_EQ(c.error, 0) << c.error_text;
            // Bytes the decoder left may also be reported as extraneous.
            const int n117 =
                int(std::count(c.warnings.begin(), c.warnings.end(), JWRN_ARITH_BAD_CODE));
            if (n117 == 0) continue;
            found = true;
            EXPECT_EQ(n117, 1);
            for (size_t b = 0; b < 64; ++b) {
                if (b / 4 == 5) continue;
                EXPECT_TRUE(std::equal(c.comps[0].begin() + long(b * 64),
                                       c.comps[0].begin() + long(b * 64 + 64),
                                       good.comps[0].begin() + long(b * 64)))
                    << "block " << b;
            }
            break;
        }
    }
    EXPECT_TRUE(found);
}

TEST(ArithTest, MarkersOfArithmeticFiles) {
    const Image rgb = make_test_image(40, 24, 6);
    // Sequential YCbCr: one DAC for DC 0, 1 and AC 0, 1.
    const Compressed seq = compress_pixels(rgb, arith_options(0));
    const auto dac = segments_of(seq.bytes, 0xCC);
    ASSERT_EQ(dac.size(), 1u);
    EXPECT_EQ(dac[0].data.size() + 2, 10u);
    // Progressive: no DAC before DC refinement scans, one before every other scan.
    CompressOptions prog;
    prog.setup = [](j_compress_ptr c) {
        c->arith_code = TRUE;
        jpeg_simple_progression(c);
    };
    const Compressed p = compress_pixels(rgb, prog);
    ASSERT_EQ(p.error, 0) << p.error_text;
    const auto segs = segments(p.bytes);
    int refinements = 0;
    for (size_t i = 1; i < segs.size(); ++i) {
        if (segs[i].code != 0xDA) continue;
        const std::vector<uint8_t>& sos = segs[i].data;
        const size_t n = sos[0];
        const int Ss = sos[1 + 2 * n], Ah = sos[3 + 2 * n] >> 4;
        const bool dc_refine = Ss == 0 && Ah != 0;
        refinements += dc_refine;
        EXPECT_EQ(segs[i - 1].code == 0xCC, !dc_refine) << "scan at segment " << i;
    }
    EXPECT_GT(refinements, 0);
}

// A progressive AC scan with Al 14.
TEST(ArithTest, BadProgressionNamesItsParameters) {
    static const jpeg_scan_entry kScans[] = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}};
    CompressOptions prog;
    prog.setup = [](j_compress_ptr c) {
        c->arith_code = TRUE;
        c->scan_script = kScans;
        c->scan_count = 2;
    };
    std::vector<uint8_t> jpg = compress_pixels(gray_image(16, 16, false), prog).bytes;
    int sos = 0;
    for (size_t i = 0; i + 1 < jpg.size(); ++i) {
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA && ++sos == 2) {
            ASSERT_EQ(jpg[i + 7], 1);   // Ss
            ASSERT_EQ(jpg[i + 8], 63);  // Se
            jpg[i + 9] = 0x0E;          // Ah 0, Al 14
        }
    }
    const Decoded d = decode_pixels(jpg);
    EXPECT_EQ(d.error, JERR_BAD_PROGRESSION);
    EXPECT_EQ(d.error_text, "Invalid progressive parameters Ss=1 Se=63 Ah=0 Al=14");
}

}  // namespace
