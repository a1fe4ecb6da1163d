// Predicted pictures: motion vectors of every half-sample parity and range, forward, backward,
// interpolated, skipped and intra macroblocks, each P or B picture checked against the writer's
// prediction from the references the decoder itself showed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/mpeg2_oracle.h"
#include "tests/support/video_harness.h"
#include "tests/support/video_writer.h"

namespace {

using video_test::GroupPicture;
using video_test::inward_plan;
using video_test::Mb;
using video_test::MbPlan;
using video_test::Picture;
using video_test::PredictedOptions;
using video_test::VideoWriter;

// The shown frame (luminance, Cr, Cb) as a picture.
Picture from_frame(const std::vector<uint8_t>& f, int w, int h) {
    Picture p(w, h);
    const size_t y = size_t(w) * h, c = y / 4;
    std::copy(f.begin(), f.begin() + long(y), p.y.begin());
    std::copy(f.begin() + long(y), f.begin() + long(y + c), p.cr.begin());
    std::copy(f.begin() + long(y + c), f.begin() + long(y + 2 * c), p.cb.begin());
    return p;
}

// Content that moves by (2, 1) samples per picture over a textured background.
Picture moving_picture(int w, int h, int t) {
    Picture p(w, h);
    for (int c = 0; c < 3; ++c) {
        const int pw = c ? w / 2 : w, ph = c ? h / 2 : h, s = c ? 1 : 2;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                const double u = x - t * (s == 2 ? 2 : 1), v = y - t * (s == 2 ? 1 : 0.5);
                const double val = 128 + 60 * std::sin(u / (5.0 + c)) * std::cos(v / 4.0) +
                                   25 * std::sin((u + 2 * v) * 0.9);
                p.plane(c)[size_t(y) * pw + x] = static_cast<uint8_t>(std::clamp(val, 0.0, 255.0));
            }
        }
    }
    return p;
}

double psnr(const Picture& a, const Picture& b) {
    double sum = 0;
    size_t n = 0;
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < a.plane(c).size(); ++i, ++n) {
            const double d = double(a.plane(c)[i]) - b.plane(c)[i];
            sum += d * d;
        }
    }
    return 10 * std::log10(255.0 * 255.0 * double(n) / std::max(sum, 1e-9));
}

int max_difference(const Picture& a, const Picture& b) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
        for (size_t i = 0; i < a.plane(c).size(); ++i) {
            worst = std::max(worst, std::abs(int(a.plane(c)[i]) - int(b.plane(c)[i])));
        }
    }
    return worst;
}

// Compares a shown P or B picture with the prediction from the shown references: exact where a
// block is prediction only, within 1 where a difference was coded.
void expect_prediction(const GroupPicture& g, const Picture& shown, const Picture& want) {
    const auto& cp = g.coded;
    int worst_predicted = 0, worst_coded = 0;
    for (int a = 0; a < int(cp.mbs.size()); ++a) {
        const auto& m = cp.mbs[size_t(a)];
        const int row = a / cp.mb_width, col = a % cp.mb_width;
        for (int j = 0; j < 6; ++j) {
            const int c = j < 4 ? 0 : j == 4 ? 1 : 2;
            const int x0 = c ? col * 8 : col * 16 + (j & 1) * 8;
            const int y0 = c ? row * 8 : row * 16 + (j > 1) * 8;
            const int w = c ? shown.width / 2 : shown.width;
            for (int i = 0; i < 64; ++i) {
                const size_t at = size_t(y0 + i / 8) * w + x0 + i % 8;
                const int d = std::abs(int(shown.plane(c)[at]) - int(want.plane(c)[at]));
                int& worst = m.coded[j] ? worst_coded : worst_predicted;
                worst = std::max(worst, d);
            }
        }
    }
    EXPECT_EQ(worst_predicted, 0);
    EXPECT_LE(worst_coded, 1);
}

struct GroupCase {
    const char* name;
    int width, height;
    std::string types;
    PredictedOptions p, b;
    double min_psnr;          // 0: not measured
    bool conforming = false;  // every reference area, skipped ones too, inside the picture
};

MbPlan forward(int x, int y, bool residual = true) {
    MbPlan m;
    m.fwd[0] = x;
    m.fwd[1] = y;
    m.residual = residual;
    return m;
}

MbPlan of(Mb kind, int fx, int fy, int bx, int by, bool residual) {
    MbPlan m = forward(fx, fy, residual);
    m.kind = kind;
    m.bwd[0] = bx;
    m.bwd[1] = by;
    return m;
}

// Runs of skipped macroblocks after forward, backward and interpolated ones with half-sample
// vectors.
MbPlan skipped_runs(int a) {
    static const Mb k[] = {Mb::kForward,      Mb::kSkipped, Mb::kSkipped,
                           Mb::kBackward,     Mb::kSkipped, Mb::kSkipped,
                           Mb::kInterpolated, Mb::kSkipped, Mb::kSkipped};
    return inward_plan(a, 8, 5, k[(a + a / 8) % 9], a % 2 == 0);
}

GroupCase skipped_runs_case(const PredictedOptions& b) {
    return {
        "skipped runs", 128, 80, "IBBPBP", PredictedOptions().with_plan(skipped_runs), b, 0, true};
}

std::vector<GroupCase> group_cases() {
    std::vector<GroupCase> cases;
    // The motion of the content: (4, 2) half samples per picture, forward from the past.
    cases.push_back({"moving content", 64, 48, "IBBPBBP",
                     PredictedOptions().with_plan([](int) { return forward(-12, -6); }),
                     PredictedOptions().with_plan([](int a) {
                         return of(a % 3 == 0   ? Mb::kForward
                                   : a % 3 == 1 ? Mb::kBackward
                                                : Mb::kInterpolated,
                                   -4, -2, 8, 4, true);
                     }),
                     30.0});
    // Every parity of both components, for luminance and (after halving) chroma, without
    // residual so that the prediction alone is shown.
    auto parity = [](int a) {
        const int x = (a % 8) - 4, y = ((a / 8) % 8) - 4;
        return forward(x * 3 + (a & 1), y * 3 + ((a >> 1) & 1), a % 5 != 0);
    };
    cases.push_back({"every half-sample parity", 64, 48, "IPBP",
                     PredictedOptions().with_plan(parity),
                     PredictedOptions().with_plan([parity](int a) {
                         MbPlan m = parity(a + 3);
                         m.kind = a % 2 ? Mb::kBackward : Mb::kInterpolated;
                         m.bwd[0] = -m.fwd[0] + 1;
                         m.bwd[1] = m.fwd[1] - 1;
                         return m;
                     }),
                     0});
    // Long vectors of every f_code, reaching past every edge of the picture.
    for (int f_code = 1; f_code <= 7; ++f_code) {
        // Vectors near the ends of the range of f = 1 << (f_code - 1) of each direction.
        auto edge = [](int forward_f, int backward_f) {
            return [=](int a) {
                const int fb = 16 * forward_f - 1 - (a % 7), bb = 16 * backward_f - 1 - (a % 5);
                const int sx = a % 2 ? 1 : -1, sy = (a / 2) % 2 ? 1 : -1;
                return of(a % 3 == 0 ? Mb::kInterpolated : Mb::kForward, sx * fb, sy * (fb / 2),
                          -sx * (bb / 3), sy * bb, a % 4 == 0);
            };
        };
        const int f = 1 << (f_code - 1), g = 1 << (7 - f_code);
        cases.push_back({"f_code", 48, 32, "IBP",
                         PredictedOptions().with_f_codes(f_code, 1).with_plan(edge(f, 1)),
                         PredictedOptions().with_f_codes(f_code, 8 - f_code).with_plan(edge(f, g)),
                         0});
    }
    // Every kind of macroblock, skipped ones between coded ones of each kind.
    auto kinds = [](int a) {
        static const Mb k[] = {Mb::kForward,      Mb::kSkipped, Mb::kSkipped, Mb::kBackward,
                               Mb::kSkipped,      Mb::kIntra,   Mb::kSkipped, Mb::kInterpolated,
                               Mb::kSkipped,      Mb::kSkipped, Mb::kForward, Mb::kIntra,
                               Mb::kInterpolated, Mb::kSkipped};
        return of(k[a % 14], (a % 5) - 2, (a % 3) - 1, 3 - (a % 7), 1 - (a % 4), a % 3 != 0);
    };
    cases.push_back({"every macroblock kind", 80, 48, "IBBPBP", PredictedOptions().with_plan(kinds),
                     PredictedOptions().with_plan(kinds), 0});
    // Interpolated blocks with every half-sample parity of each direction, in luminance and
    // chrominance, most of them prediction only.
    cases.push_back({"interpolated half-sample parities", 128, 80, "IBBPBBP",
                     PredictedOptions().with_plan(
                         [](int a) { return inward_plan(a, 8, 5, Mb::kForward, true); }),
                     PredictedOptions().with_plan(
                         [](int a) { return inward_plan(a, 8, 5, Mb::kInterpolated, a % 3 == 0); }),
                     0, true});
    cases.push_back(skipped_runs_case(PredictedOptions().with_plan(skipped_runs)));
    return cases;
}

// A case's sources, coded, and the pictures the decoder shows for them.
struct CodedGroup {
    std::vector<Picture> sources;
    std::vector<GroupPicture> group;
    video_test::Bytes bytes;
    std::vector<Picture> shown;
};

CodedGroup code(const GroupCase& c) {
    CodedGroup g;
    for (size_t i = 0; i < c.types.size(); ++i) {
        g.sources.push_back(moving_picture(c.width, c.height, int(i)));
    }
    VideoWriter w;
    w.sequence(c.width, c.height);
    g.group = video_test::code_group(w, g.sources, c.types, {}, c.p, c.b);
    w.sequence_end();
    g.bytes = w.bytes();
    video_test::Player player(g.bytes);
    if (!player.display()) return g;
    player.decode_all();
    for (const auto& f : player.shown.frames) g.shown.push_back(from_frame(f, c.width, c.height));
    return g;
}

TEST(PredictionTest, PredictedPicturesFollowTheShownReferences) {
    for (const GroupCase& c : group_cases()) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.p.forward_f_code));
        const CodedGroup cg = code(c);
        const auto& shown = cg.shown;
        ASSERT_EQ(shown.size(), cg.group.size());
        for (size_t i = 0; i < cg.group.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const GroupPicture& g = cg.group[i];
            if (g.type == 1) {
                EXPECT_LE(max_difference(shown[i], g.reconstruction), 1);
                continue;
            }
            const Picture* past = g.past >= 0 ? &shown[size_t(g.past)] : nullptr;
            const Picture want = video_test::reconstruct(g.coded, past, &shown[size_t(g.future)]);
            expect_prediction(g, shown[i], want);
            if (c.min_psnr > 0) {
                EXPECT_GE(psnr(shown[i], cg.sources[i]), c.min_psnr);
            }
        }
    }
}

// Streams whose reference areas stay inside the picture decode as libmpeg2 decodes them, B
// pictures included: inverse-DCT rounding is the only difference left.
TEST(PredictionTest, AgreesWithAnIndependentDecoder) {
    for (const GroupCase& c : group_cases()) {
        if (!c.conforming) continue;
        SCOPED_TRACE(c.name);
        const CodedGroup cg = code(c);
        const std::vector<Picture> theirs = video_test::mpeg2_pictures(cg.bytes);
        ASSERT_EQ(theirs.size(), cg.group.size());
        ASSERT_EQ(cg.shown.size(), cg.group.size());
        for (size_t i = 0; i < theirs.size(); ++i) {
            for (int p = 0; p < 3; ++p) {
                SCOPED_TRACE(testing::Message() << "picture " << i << " plane " << p);
                const auto& a = cg.shown[i].plane(p);
                const auto& b = theirs[i].plane(p);
                ASSERT_EQ(a.size(), b.size());
                size_t beyond_one = 0;
                double sum = 0;
                for (size_t k = 0; k < a.size(); ++k) {
                    const int d = std::abs(int(a[k]) - int(b[k]));
                    beyond_one += d > 1;
                    sum += d * d;
                }
                EXPECT_LE(beyond_one, a.size() / 100);
                EXPECT_GE(10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(sum, 1e-9)),
                          50.0);
            }
        }
    }
}

// A skipped B macroblock shows what the macroblock coded with the directions and vectors it
// repeats, and no difference, shows.
TEST(PredictionTest, SkippedMacroblocksEqualTheCodedOnesTheyRepeat) {
    const CodedGroup skipping = code(skipped_runs_case(PredictedOptions().with_plan(skipped_runs)));
    ASSERT_EQ(skipping.group[1].type, 3);
    const std::vector<video_test::CodedMb> mbs = skipping.group[1].coded.mbs;
    const CodedGroup coded = code(skipped_runs_case(PredictedOptions().with_plan([mbs](int a) {
        const video_test::CodedMb& m = mbs[size_t(a)];
        if (m.kind != Mb::kSkipped) return skipped_runs(a);
        return of(m.forward && m.backward ? Mb::kInterpolated
                  : m.forward             ? Mb::kForward
                                          : Mb::kBackward,
                  m.fwd[0], m.fwd[1], m.bwd[0], m.bwd[1], false);
    })));
    ASSERT_EQ(skipping.shown.size(), coded.shown.size());
    int skipped = 0;
    for (size_t i = 0; i < coded.shown.size(); ++i) {
        if (coded.group[i].type != 3) continue;
        for (const auto& m : coded.group[i].coded.mbs) skipped += m.kind == Mb::kSkipped;
        for (int p = 0; p < 3; ++p)
            EXPECT_TRUE(skipping.shown[i].plane(p) == coded.shown[i].plane(p));
    }
    EXPECT_EQ(skipped, 0);
}

// A closed group's B pictures before its first intra picture have no past: they predict from
// the future alone, also where they ask for the past, and read nothing outside the planes.
TEST(PredictionTest, BPicturesWithoutAPastReference) {
    const int w = 48, h = 32;
    VideoWriter writer;
    writer.sequence(w, h);
    writer.group(0, true);
    const Picture intra = writer.intra_picture(moving_picture(w, h, 2));
    std::vector<video_test::CodedPicture> b;
    const PredictedOptions o = PredictedOptions().with_f_codes(3, 2).with_plan([](int a) {
        return of(a % 4 == 0   ? Mb::kInterpolated
                  : a % 4 == 1 ? Mb::kForward
                  : a % 4 == 2 ? Mb::kSkipped
                               : Mb::kBackward,
                  40 - a, a - 20, a % 9, -(a % 5), a % 2 == 0);
    });
    for (int t = 0; t < 2; ++t) {
        b.push_back(writer.predicted_picture(3, moving_picture(w, h, t), nullptr, &intra, o));
    }
    writer.sequence_end();
    video_test::Player player(writer.bytes());
    ASSERT_TRUE(player.display());
    player.decode_all();
    // B, B, then the intra picture at the end.
    ASSERT_EQ(player.shown.frames.size(), 3u);
    const Picture future = from_frame(player.shown.frames[2], w, h);
    EXPECT_LE(max_difference(future, intra), 1);
    for (int t = 0; t < 2; ++t) {
        GroupPicture g;
        g.coded = b[size_t(t)];
        expect_prediction(g, from_frame(player.shown.frames[size_t(t)], w, h),
                          video_test::reconstruct(g.coded, nullptr, &future));
    }
}

}  // namespace
