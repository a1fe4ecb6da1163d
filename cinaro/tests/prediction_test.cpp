// Predicted pictures: motion vectors of every half-sample parity and range, forward, backward,
// interpolated, skipped and intra macroblocks, each P or B picture checked against the writer's
// prediction from the references the decoder itself showed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/video_harness.h"
#include "tests/support/video_writer.h"

namespace {

using video_test::GroupPicture;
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
    double min_psnr;  // 0: not measured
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
    return cases;
}

TEST(PredictionTest, PredictedPicturesFollowTheShownReferences) {
    for (const GroupCase& c : group_cases()) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.p.forward_f_code));
        std::vector<Picture> sources;
        for (size_t i = 0; i < c.types.size(); ++i) {
            sources.push_back(moving_picture(c.width, c.height, int(i)));
        }
        VideoWriter w;
        w.sequence(c.width, c.height);
        const auto group = video_test::code_group(w, sources, c.types, {}, c.p, c.b);
        w.sequence_end();
        video_test::Player player(w.bytes());
        ASSERT_TRUE(player.display());
        player.decode_all();
        ASSERT_EQ(player.shown.frames.size(), group.size());
        std::vector<Picture> shown;
        for (const auto& f : player.shown.frames) {
            shown.push_back(from_frame(f, c.width, c.height));
        }
        for (size_t i = 0; i < group.size(); ++i) {
            SCOPED_TRACE("picture " + std::to_string(i));
            const GroupPicture& g = group[i];
            if (g.type == 1) {
                EXPECT_LE(max_difference(shown[i], g.reconstruction), 1);
                continue;
            }
            const Picture* past = g.past >= 0 ? &shown[size_t(g.past)] : nullptr;
            const Picture want = video_test::reconstruct(g.coded, past, &shown[size_t(g.future)]);
            expect_prediction(g, shown[i], want);
            if (c.min_psnr > 0) {
                EXPECT_GE(psnr(shown[i], sources[i]), c.min_psnr);
            }
        }
    }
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
