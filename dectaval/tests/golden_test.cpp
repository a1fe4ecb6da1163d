// Decoded output locked down: checksums of the pixels, sizes, errors and warnings of the test
// files and of a generated set (every sampling, both upsampling settings, every scale, DCT
// methods, progressive and restart-interval files, byte-at-a-time suspending sources, damaged
// and cut data), recorded from an earlier build. The vector and portable paths
// (SUITE_PORTABLE_ONLY=1) must both give them. DECTAVAL_GOLDEN_PRINT=1 prints the table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "suite/test_support.h"
#include "tests/support/decode_util.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/recoder.h"

namespace {

using namespace jpeg_test;

using Samp = std::vector<std::pair<int, int>>;

// FNV-1a over 64 bits: the offset basis is the start value, so one Hash must be fed fields in a
// fixed order and a fresh one is needed for each checksum.
struct Hash {
    uint64_t h = 0xCBF29CE484222325ull;
    void byte(uint8_t b) { h = (h ^ b) * 0x100000001B3ull; }
    // Feeds eight bytes, lowest first, so the result does not depend on the host's byte order or
    // on how wide the value was before the cast.
    void word(uint64_t v) {
        for (int i = 0; i < 8; ++i) byte(uint8_t(v >> (8 * i)));
    }
    // The length goes in before the data, so moving bytes between neighbouring vectors changes the
    // hash: {1,2},{3} and {1},{2,3} differ.
    void bytes(const std::vector<uint8_t>& v) {
        word(v.size());
        for (uint8_t b : v) byte(b);
    }
};

// Checksums of the decoded output (error, sizes, samples) and of the warnings given.
struct Digest {
    uint64_t output, warnings;
};

// The order of the fields is part of the recorded values; reordering or adding one changes the
// checksums. A plane adds its byte count and samples but not its width and height.
Digest digest(const Decoded& d) {
    Hash h;
    h.word(uint64_t(d.error));
    h.word(d.output_width);
    h.word(d.output_height);
    h.word(uint64_t(d.pixels.comps));
    h.bytes(d.pixels.px);
    for (const Image& p : d.planes) h.bytes(p.px);
    // Warnings get a hash of their own, so a change in them leaves the output checksum alone.
    // Their count, codes and order all matter.
    Hash w;
    w.word(d.warnings.size());
    for (int code : d.warnings) w.word(uint64_t(code));
    return {h.h, w.h};
}

// The decodes: name and what it gives.
struct Case {
    // Key into the recorded table. It must be unique, because the test erases a row once it has
    // been matched.
    std::string name;
    // Runs after all_cases() has returned, so it has to own what it uses; the encoded files are
    // held through captured shared pointers.
    std::function<Decoded()> run;
};

// Passing nullptr as setup gives an empty function, which leaves the decoder's settings to the
// defaults.
DecodeOptions options(Feed feed, std::function<void(j_decompress_ptr)> setup) {
    DecodeOptions o;
    o.feed = feed;
    o.setup = std::move(setup);
    return o;
}

// A file decoded at every scale with and without fancy upsampling, and with each DCT method.
void add_scales(std::vector<Case>* cases, const std::string& name,
                std::shared_ptr<const std::vector<uint8_t>> file) {
    // The scales built, and one that is refused.
    for (int num : {1, 2, 3, 4, 8, 16}) {
        for (bool fancy : {true, false}) {
            // Names look like "gen420/s4f": the numerator over 8, then f with fancy upsampling or
            // r without.
            cases->push_back({name + "/s" + std::to_string(num) + (fancy ? "f" : "r"), [=] {
                                  return decode_pixels(*file,
                                                       options(Feed::kMemory,
                                                               [=](j_decompress_ptr c) {
                                                                   c->scale_num = unsigned(num);
                                                                   c->scale_denom = 8;
                                                                   c->do_fancy_upsampling = fancy;
                                                               }),
                                                       16);
                              }});
        }
    }
    // Only these two are set explicitly; the scale cases above leave dct_method at its default.
    for (jpeg_dct_method m : {JDCT_IFAST, JDCT_FLOAT}) {
        cases->push_back(
            {name + "/dct" + std::to_string(int(m)), [=] {
                 return decode_pixels(
                     *file, options(Feed::kMemory, [=](j_decompress_ptr c) { c->dct_method = m; }),
                     3);
             }});
    }
    cases->push_back({name + "/raw", [=] { return decode_raw(*file); }});
    cases->push_back({name + "/gray", [=] {
                          return decode_pixels(*file,
                                               options(Feed::kMemory,
                                                       [](j_decompress_ptr c) {
                                                           // Files in other colour spaces keep their default
                                                           // output here.
                                                           if (c->jpeg_color_space == JCS_YCbCr) {
                                                               c->out_color_space = JCS_GRAYSCALE;
                                                           }
                                                       }),
                                               7);
                      }});
}

// Planes of plain samples of the image's channels (not a colour transform: any content will do).
std::vector<std::vector<uint8_t>> planes_of(const Image& rgb, const Samp& samp) {
    // Each sample is picked from one pixel, not averaged. Padding can lie beyond the image, so
    // positions are clamped: at width 77 with fx 4, x = 19 reads column 76, and x = 20 would read
    // 80 but also gets 76. A single-component layout uses channel 0.
    return sampled_planes(rgb, samp, [&rgb](size_t c, int x, int y, int fx, int fy) {
        return rgb.at(std::min(x * fx, rgb.width - 1), std::min(y * fy, rgb.height - 1),
                      int(c % 3));
    });
}

// Files are read and encoded here, while decoding waits until a case is run.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (const std::string& path : suite::test::list_files(SUITE_TEST_DATA)) {
        // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Files with equal
        // base names in different directories would collide in the table.
        const std::string name = path.substr(path.find_last_of('/') + 1);
        add_scales(&cases, name,
                   std::make_shared<const std::vector<uint8_t>>(suite::test::read_file(path)));
    }
    struct Layout {
        const char* name;
        // Horizontal and vertical sampling factors, one pair per component.
        Samp samp;
    };
    const Layout layouts[] = {
        {"gray", {{1, 1}}},
        {"444", {{1, 1}, {1, 1}, {1, 1}}},
        {"422", {{2, 1}, {1, 1}, {1, 1}}},
        {"440", {{1, 2}, {1, 1}, {1, 1}}},
        {"420", {{2, 2}, {1, 1}, {1, 1}}},
        {"411", {{4, 1}, {1, 1}, {1, 1}}},
        {"31", {{3, 1}, {1, 1}, {1, 1}}},
        {"42", {{4, 2}, {1, 1}, {1, 1}}},
        {"24", {{2, 4}, {1, 1}, {1, 1}}},
        {"420b", {{2, 2}, {1, 2}, {1, 1}}},
    };
    // Neither side is a multiple of 8 (77 = 9 * 8 + 5, 45 = 5 * 8 + 5), so the right and bottom
    // edges have partly filled blocks.
    const Image img = make_test_image(77, 45, 123);
    for (const Layout& l : layouts) {
        // Encoded once per layout; the five files below store these same coefficients with
        // different scans and restart settings.
        const CoefImage coefs = encode_planes(planes_of(img, l.samp), l.samp, 77, 45, 92);
        const int n = int(l.samp.size());
        const std::string base = std::string("gen") + l.name;
        auto seq = std::make_shared<const std::vector<uint8_t>>(
            write_jpeg(coefs, sequential_script(n), WriteOptions{}));
        add_scales(&cases, base, seq);
        auto prog = std::make_shared<const std::vector<uint8_t>>(
            write_jpeg(coefs, successive_script(n), WriteOptions{true, 0, {}}));
        auto spec = std::make_shared<const std::vector<uint8_t>>(
            write_jpeg(coefs, spectral_script(n), WriteOptions{true, 0, {}}));
        auto rst = std::make_shared<const std::vector<uint8_t>>(
            write_jpeg(coefs, sequential_script(n), WriteOptions{false, 3, {}}));
        auto prst = std::make_shared<const std::vector<uint8_t>>(
            write_jpeg(coefs, successive_script(n), WriteOptions{true, 2, {}}));
        const std::pair<const char*, std::shared_ptr<const std::vector<uint8_t>>> variants[] = {
            {"/seq", seq}, {"/prog", prog}, {"/spec", spec}, {"/rst", rst}, {"/prst", prst}};
        for (const auto& [vname, file] : variants) {
            const std::string vn = base + vname;
            // Compares pointers, not contents. The sequential file already went through
            // add_scales() under the base name, so only the other four need scales here.
            if (file != seq) {
                for (int num : {2, 8, 16}) {
                    cases.push_back({vn + "/s" + std::to_string(num), [=] {
                                         return decode_pixels(*file,
                                                              options(Feed::kMemory,
                                                                      [=](j_decompress_ptr c) {
                                                                          c->scale_num =
                                                                              unsigned(num);
                                                                          c->scale_denom = 8;
                                                                      }),
                                                              4);
                                     }});
                }
            }
            cases.push_back(
                {vn + "/slow",
                 [=] { return decode_pixels(*file, options(Feed::kSuspending, nullptr), 1); }});
            cases.push_back({vn + "/slowraw", [=] {
                                 return decode_raw(*file, options(Feed::kSuspending, nullptr));
                             }});
            // Damaged: bytes of the entropy-coded data changed, and the file cut short.
            for (int k = 0; k < 6; ++k) {
                cases.push_back(
                    {vn + "/bad" + std::to_string(k), [=] {
                         // Works on a copy, since the other cases share the file.
                         std::vector<uint8_t> bad = *file;
                         // Seeded from k alone and created inside the case, so the damage is the
                         // same whatever order the cases run in.
                         suite::test::Rng rng(uint64_t(k) * 7919 + 1);
                         const size_t from = bad.size() / 3;
                         // Changes k % 3 + 1 bytes: one for k = 0 and 3, two for 1 and 4, three
                         // for 2 and 5. The first three k read from memory, the rest from a
                         // suspending source.
                         for (int j = 0; j <= k % 3; ++j) {
                             // Spares the first third and the last two bytes: for 3000 bytes, from
                             // is 1000 and at runs from 1000 to 2997. The position is drawn before
                             // the value; swapping the draws would change the recorded results.
                             const size_t at = from + size_t(rng.next() % (bad.size() - from - 2));
                             bad[at] = uint8_t(rng.next());
                         }
                         return decode_pixels(
                             bad, options(k < 3 ? Feed::kMemory : Feed::kSuspending, nullptr), 2);
                     }});
            }
            for (int tenth : {4, 7, 9}) {
                // The cut multiplies before dividing, so 1009 bytes at 4 tenths keep 403, not 400.
                cases.push_back({vn + "/cut" + std::to_string(tenth), [=] {
                                     const std::vector<uint8_t> cut(
                                         file->begin(),
                                         file->begin() + long(file->size()) * tenth / 10);
                                     return decode_pixels(cut, options(Feed::kMemory, nullptr), 5);
                                 }});
            }
        }
    }
    return cases;
}

// Field order matches the rows the test prints.
struct Recorded {
    const char* name;
    uint64_t output, warnings;
};

// Recorded with DECTAVAL_GOLDEN_PRINT=1.
const Recorded kRecorded[] = {
#include "golden_table.inc"
};

TEST(GoldenTest, DecodesMatchTheRecordedChecksums) {
    // Being set is enough, even to an empty value or 0.
    const bool print = std::getenv("DECTAVAL_GOLDEN_PRINT") != nullptr;
    std::map<std::string, const Recorded*> table;
    for (const Recorded& r : kRecorded) table[r.name] = &r;
    for (const Case& c : all_cases()) {
        const Digest got = digest(c.run());
        if (print) {
            // Prints each row as an initializer for Recorded, ready for golden_table.inc. The
            // casts match %llx where uint64_t is another type.
            std::printf("{\"%s\", 0x%016llxull, 0x%016llxull},\n", c.name.c_str(),
                        static_cast<unsigned long long>(got.output),
                        static_cast<unsigned long long>(got.warnings));
            continue;
        }
        const auto it = table.find(c.name);
        // Goes on to the next case, so one run reports every missing name.
        if (it == table.end()) {
            ADD_FAILURE() << c.name << " has no recorded checksum";
            continue;
        }
        EXPECT_EQ(it->second->output, got.output) << c.name << " output";
        EXPECT_EQ(it->second->warnings, got.warnings) << c.name << " warnings";
        // Matched rows are removed, whether or not the checksums agreed, so the remainder is what
        // no case produced.
        table.erase(it);
    }
    // Catches rows left behind when a case is renamed or a test file is removed.
    for (const auto& [name, r] : table) ADD_FAILURE() << name << " was not decoded";
}

}  // namespace
