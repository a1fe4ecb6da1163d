// Outlines: decomposition rules, checks, orientation, reversal, emboldening, control and exact
// boxes, and real glyphs compared with python3-fonttools' view of the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "suite/test_support.h"
#include "tests/support/outline_fixture.h"

namespace {

// An outline over vectors the test owns.
struct TestOutline {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    // Borrows the buffers of the three vectors and owns nothing. A copy of a TestOutline would
    // still point at the source's vectors until sync runs on it; a move keeps the buffers and so
    // the pointers.
    GH_Outline outline{};

    TestOutline(std::vector<GH_Vector> p, std::vector<uint8_t> t, std::vector<int16_t> e)
        : points(std::move(p)), tags(std::move(t)), ends(std::move(e)) {
        sync();
    }
    // Must run again after any change that resizes or reallocates a vector. The counts are 16-bit,
    // so test outlines have to stay within 32767 points.
    void sync() {
        outline.n_points = static_cast<int16_t>(points.size());
        outline.n_contours = static_cast<int16_t>(ends.size());
        outline.points = points.data();
        outline.tags = tags.data();
        outline.contours = ends.data();
    }
};

constexpr uint8_t ON = GH_CURVE_TAG_ON, CONIC = GH_CURVE_TAG_CONIC, CUBIC = GH_CURVE_TAG_CUBIC;

// Records the segments of a decomposition as text.
struct Recorder {
    std::vector<std::string> segs;
    // Zero-based; -1 matches no callback, since the index compared in add starts at 0.
    int fail_at = -1;  // make the n-th callback fail

    static Recorder* self(void* u) { return static_cast<Recorder*>(u); }
    int add(std::string s) {
        segs.push_back(std::move(s));
        // The segment is stored before the comparison, so the failing one is recorded too. 99 is a
        // value the tests can recognise when it comes back out of the decomposition.
        return static_cast<int>(segs.size()) - 1 == fail_at ? 99 : 0;
    }
    static std::string pt(const GH_Vector* v) {
        return std::to_string(v->x) + " " + std::to_string(v->y);
    }
    static int move_to(const GH_Vector* to, void* u) { return self(u)->add("M " + pt(to)); }
    static int line_to(const GH_Vector* to, void* u) { return self(u)->add("L " + pt(to)); }
    static int conic_to(const GH_Vector* c, const GH_Vector* to, void* u) {
        return self(u)->add("Q " + pt(c) + " " + pt(to));
    }
    static int cubic_to(const GH_Vector* c1, const GH_Vector* c2, const GH_Vector* to, void* u) {
        return self(u)->add("C " + pt(c1) + " " + pt(c2) + " " + pt(to));
    }
};

// The two trailing zeros are shift and delta, which leave coordinates unchanged.
const GH_Outline_Funcs kRecorderFuncs = {
    Recorder::move_to, Recorder::line_to, Recorder::conic_to, Recorder::cubic_to, 0, 0};

// Returns the segments even when the decomposition fails, so that a test can check how far it got
// before the error.
std::vector<std::string> decompose(TestOutline& t, GH_Error* error,
                                   const GH_Outline_Funcs& funcs = kRecorderFuncs) {
    Recorder r;
    *error = GH_Outline_Decompose(&t.outline, &funcs, &r);
    return r.segs;
}

using Segs = std::vector<std::string>;

TEST(OutlineTest, DecomposeContourShapes) {
    struct Case {
        const char* name;
        TestOutline outline;
        // For failing cases this lists what was emitted before the error. A bad contour doesn't
        // undo segments already sent to the callbacks.
        Segs expect;
        GH_Error error;
    };
    // A contour that ends on an on-curve point gets an explicit line back to its start, while a
    // closing curve ends there itself. With conic controls at both ends, the start is their
    // midpoint: (0, 0) and (10, 1) give (5, 0). In the truncation case, -1 and -8 average to -4.5,
    // which becomes -4. With ends {2, 1} the first contour is complete before the second is
    // rejected, but an end past the points fails before any move.
    Case cases[] = {
        {"square",
         TestOutline({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {ON, ON, ON, ON}, {3}),
         {"M 0 0", "L 0 10", "L 10 10", "L 10 0", "L 0 0"},
         0},
        {"only conic controls: start at the middle of first and last",
         TestOutline({{0, 0}, {0, 10}, {10, 10}, {10, 1}}, {CONIC, CONIC, CONIC, CONIC}, {3}),
         {"M 5 0", "Q 0 0 0 5", "Q 0 10 5 10", "Q 10 10 10 5", "Q 10 1 5 0"},
         0},
        {"conic first, on-curve last: start at the last point",
         TestOutline({{0, 10}, {10, 10}, {10, 0}, {0, 0}}, {CONIC, ON, CONIC, ON}, {3}),
         {"M 0 0", "Q 0 10 10 10", "Q 10 0 0 0"},
         0},
        {"two cubic controls close the contour",
         TestOutline({{0, 0}, {0, 10}, {10, 10}}, {ON, CUBIC, CUBIC}, {2}),
         {"M 0 0", "C 0 10 10 10 0 0"},
         0},
        {"cubic arc then line",
         TestOutline({{0, 0}, {0, 10}, {10, 10}, {10, 0}}, {ON, CUBIC, CUBIC, ON}, {3}),
         {"M 0 0", "C 0 10 10 10 10 0", "L 0 0"},
         0},
        {"cubic control followed by an on-curve point",
         TestOutline({{0, 0}, {5, 5}, {0, 10}, {10, 10}}, {ON, ON, CUBIC, ON}, {3}),
         {"M 0 0", "L 5 5"},
         GH_Err_Invalid_Outline},
        {"cubic first point",
         TestOutline({{0, 0}, {5, 5}}, {CUBIC, ON}, {1}),
         {},
         GH_Err_Invalid_Outline},
        {"conic then cubic",
         TestOutline({{0, 0}, {5, 5}, {6, 6}, {7, 7}}, {ON, CONIC, CUBIC, ON}, {3}),
         {"M 0 0"},
         GH_Err_Invalid_Outline},
        {"two contours, midpoints truncate toward zero",
         TestOutline({{0, 0}, {3, 0}, {-3, -3}, {-1, -2}, {-8, 0}}, {ON, ON, ON, CONIC, CONIC},
                     {1, 4}),
         {"M 0 0", "L 3 0", "L 0 0", "M -3 -3", "Q -1 -2 -4 -1", "Q -8 0 -3 -3"},
         0},
        {"contour end past the points",
         TestOutline({{0, 0}, {1, 1}}, {ON, ON}, {2}),
         {},
         GH_Err_Invalid_Outline},
        {"decreasing contour ends",
         TestOutline({{0, 0}, {1, 1}, {2, 2}}, {ON, ON, ON}, {2, 1}),
         {"M 0 0", "L 1 1", "L 2 2", "L 0 0"},
         GH_Err_Invalid_Outline},
    };
    // Iterates by reference, because a copied case would hold an outline that points into the
    // original's vectors.
    for (auto& c : cases) {
        // Starts from a value no case expects, so a result that was never written would be
        // noticed.
        GH_Error error = -1;
        EXPECT_EQ(decompose(c.outline, &error), c.expect) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(OutlineTest, DecomposeShiftDeltaAndCallbackErrors) {
    TestOutline t({{1, 2}, {3, 4}}, {ON, ON}, {1});
    GH_Outline_Funcs f = kRecorderFuncs;
    // Each coordinate is scaled by 2^shift and then reduced by delta: the point (1, 2) becomes (1
    // * 4 - 1, 2 * 4 - 1) = (3, 7), and (3, 4) becomes (11, 15).
    f.shift = 2;
    f.delta = 1;
    GH_Error error;
    EXPECT_EQ(decompose(t, &error, f), (Segs{"M 3 7", "L 11 15", "L 3 7"}));
    EXPECT_EQ(error, 0);
    Recorder r;
    // The second callback, the first line, fails. Its return value must come back unchanged, and
    // the two recorded segments show that decomposition stopped there, without the closing line.
    r.fail_at = 1;
    EXPECT_EQ(GH_Outline_Decompose(&t.outline, &kRecorderFuncs, &r), 99);
    EXPECT_EQ(r.segs.size(), 2u);
    EXPECT_EQ(GH_Outline_Decompose(nullptr, &kRecorderFuncs, &r), GH_Err_Invalid_Argument);
    // No contours is valid input, not an error, unlike the null outline above.
    GH_Outline empty{};
    EXPECT_EQ(GH_Outline_Decompose(&empty, &kRecorderFuncs, &r), 0);
}

// Contour ends must rise strictly and the last one must be the last point. With 4 points, {1, 2}
// leaves point 3 outside any contour, {3, 3} has an empty contour and {-1, 3} starts below zero.
// Points without contours and contours without points are both refused, but an outline with
// neither is accepted.
TEST(OutlineTest, Check) {
    struct Case {
        int n_points;
        std::vector<int16_t> ends;
        GH_Error expect;
    } const cases[] = {
        {4, {1, 3}, 0},
        {4, {1, 2}, GH_Err_Invalid_Argument},
        {4, {2, 1}, GH_Err_Invalid_Argument},
        {4, {3, 3}, GH_Err_Invalid_Argument},
        {4, {}, GH_Err_Invalid_Argument},
        {0, {}, 0},
        {0, {0}, GH_Err_Invalid_Argument},
        {1, {0}, 0},
        {4, {-1, 3}, GH_Err_Invalid_Argument},
    };
    for (const auto& c : cases) {
        // The points are all (0, 0), so the cases differ just in their counts and contour ends.
        std::vector<GH_Vector> pts(static_cast<size_t>(c.n_points));
        std::vector<uint8_t> tags(pts.size(), ON);
        TestOutline t(pts, tags, c.ends);
        EXPECT_EQ(GH_Outline_Check(&t.outline), c.expect) << c.n_points << " " << c.ends.size();
    }
    EXPECT_EQ(GH_Outline_Check(nullptr), GH_Err_Invalid_Argument);
}

TEST(OutlineTest, OrientationReverseAndTransform) {
    // Clockwise square (y up): the TrueType direction.
    TestOutline t({{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {ON, CONIC, ON, ON}, {3});
    EXPECT_EQ(GH_Outline_Get_Orientation(&t.outline), GH_ORIENTATION_FILL_RIGHT);
    // The contour is mirrored end to end, first point included: the conic point moves from index 1
    // to 3 - 1 = 2. The reverse-fill flag is toggled, so a second call restores the order, the
    // tags and the flag.
    GH_Outline_Reverse(&t.outline);
    EXPECT_EQ(GH_Outline_Get_Orientation(&t.outline), GH_ORIENTATION_FILL_LEFT);
    EXPECT_EQ(t.points[1].x, 100);
    EXPECT_EQ(t.tags[2], CONIC);
    EXPECT_EQ(t.outline.flags & GH_OUTLINE_REVERSE_FILL, GH_OUTLINE_REVERSE_FILL);
    GH_Outline_Reverse(&t.outline);
    EXPECT_EQ(t.points[1].y, 100);
    EXPECT_EQ(t.tags[1], CONIC);
    EXPECT_EQ(t.outline.flags & GH_OUTLINE_REVERSE_FILL, 0);

    // Collinear points enclose no area, so there is no direction to report.
    TestOutline flat({{0, 0}, {10, 10}, {20, 20}}, {ON, ON, ON}, {2});
    EXPECT_EQ(GH_Outline_Get_Orientation(&flat.outline), GH_ORIENTATION_NONE);
    // A null outline gets the TrueType direction, not GH_ORIENTATION_NONE.
    EXPECT_EQ(GH_Outline_Get_Orientation(nullptr), GH_ORIENTATION_FILL_RIGHT);

    // A square of 2^20 units: 32-bit area products would overflow and flip the result.
    const int32_t big = 1 << 20;
    // The products reach 2^20 * 2^20 = 2^40, so the area needs 64-bit arithmetic or scaled-down
    // coordinates.
    TestOutline large({{0, 0}, {0, big}, {big, big}, {big, 0}}, {ON, ON, ON, ON}, {3});
    EXPECT_EQ(GH_Outline_Get_Orientation(&large.outline), GH_ORIENTATION_FILL_RIGHT);

    // Two reversals have put the points back in their first order, so point 0 is (0, 0) again
    // before the move.
    GH_Outline_Translate(&t.outline, 5, -5);
    EXPECT_EQ(t.points[0].x, 5);
    EXPECT_EQ(t.points[0].y, -5);
    // In 16.16 fixed point 0x10000 is 1, so x becomes -y and y becomes x: (5, -5) turns into (5,
    // 5).
    const GH_Matrix m = {0, -0x10000, 0x10000, 0};  // 90 degrees
    GH_Outline_Transform(&t.outline, &m);
    EXPECT_EQ(t.points[0].x, 5);
    EXPECT_EQ(t.points[0].y, 5);
    GH_BBox box;
    GH_Outline_Get_CBox(&t.outline, &box);
    // Before the rotation x ran from 5 to 105 and y from -5 to 95. The new x is the negated y,
    // from -95 to 5, and the new y is the old x, from 5 to 105.
    EXPECT_EQ(box.x_min, -95);
    EXPECT_EQ(box.y_max, 105);
}

TEST(OutlineTest, NewCopyDone) {
    GH_Memory memory = GH_New_Memory();
    GH_Outline a, b;
    ASSERT_EQ(GH_Outline_New_Internal(memory, 4, 1, &a), 0);
    ASSERT_EQ(GH_Outline_New_Internal(memory, 4, 1, &b), 0);
    // The flag records that the arrays belong to the outline itself. TestOutline leaves it clear,
    // since its vectors hold the memory.
    EXPECT_EQ(a.flags, GH_OUTLINE_OWNER);
    for (int i = 0; i < 4; ++i) {
        a.points[i] = {i, 2 * i};
        a.tags[i] = ON;
    }
    a.contours[0] = 3;
    a.flags |= GH_OUTLINE_EVEN_ODD_FILL;
    // Copy takes the source's flags except the owner bit, which stays as the target had it. If the
    // bit came along from the source, an outline with borrowed arrays would claim to own them.
    b.flags = 0;  // not the owner: the copy keeps that
    EXPECT_EQ(GH_Outline_Copy(&a, &b), 0);
    EXPECT_EQ(b.points[3].y, 6);
    EXPECT_EQ(b.contours[0], 3);
    EXPECT_EQ(b.flags, GH_OUTLINE_EVEN_ODD_FILL);
    // Gives ownership back, because b's arrays did come from the allocator and have to be released
    // by the loop below.
    b.flags |= GH_OUTLINE_OWNER;
    GH_Outline c;
    // Copy needs equal counts and doesn't resize the target: 4 points into room for 3 is refused.
    // Copying an outline onto itself succeeds.
    ASSERT_EQ(GH_Outline_New_Internal(memory, 3, 1, &c), 0);
    EXPECT_EQ(GH_Outline_Copy(&a, &c), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Outline_Copy(&a, &a), 0);
    for (GH_Outline* o : {&a, &b, &c}) {
        EXPECT_EQ(GH_Outline_Done_Internal(memory, o), 0);
        // The pointer is cleared on release, so a finished outline doesn't keep a stale address.
        EXPECT_EQ(o->points, nullptr);
    }
    EXPECT_EQ(GH_Outline_Done_Internal(nullptr, &a), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Outline_New(nullptr, 1, 1, &a), GH_Err_Invalid_Library_Handle);
    GH_Done_Memory(memory);
}

TEST(OutlineTest, Embolden) {
    TestOutline sq({{0, 0}, {0, 640}, {640, 640}, {640, 0}}, {ON, ON, ON, ON}, {3});
    // A copy of the vector, because emboldening changes the points in place.
    const auto before = sq.points;
    EXPECT_EQ(GH_Outline_Embolden(&sq.outline, 1), 0);  // half of 1 is 0
    EXPECT_EQ(sq.points[2].x, before[2].x);
    EXPECT_EQ(GH_Outline_Embolden(&sq.outline, 64), 0);
    // Every edge moves outwards by 32, then the whole outline by (32, 32).
    const GH_Vector expect[] = {{0, 0}, {0, 704}, {704, 704}, {704, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sq.points[i].x, expect[i].x) << i;
        EXPECT_EQ(sq.points[i].y, expect[i].y) << i;
    }
    // The same shape scaled by 2^14 gets the same relative change: no 32-bit overflow.
    const int32_t k = 1 << 14;
    // The side is 640 * 16384 = 10485760 units, and the product of two such lengths is far beyond
    // 32 bits. The strength isn't scaled along, so the far corner still moves by exactly 64.
    TestOutline big({{0, 0}, {0, 640 * k}, {640 * k, 640 * k}, {640 * k, 0}}, {ON, ON, ON, ON},
                    {3});
    EXPECT_EQ(GH_Outline_Embolden(&big.outline, 64), 0);
    EXPECT_EQ(big.points[2].x, 640 * k + 64);
    EXPECT_EQ(big.points[0].x, 0);
    // The same collinear points have no orientation in the test above; without one there is no
    // outward side to move edges to, and the call reports an error.
    TestOutline flat({{0, 0}, {10, 10}, {20, 20}}, {ON, ON, ON}, {2});
    EXPECT_EQ(GH_Outline_Embolden(&flat.outline, 64), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Outline_Embolden(nullptr, 64), GH_Err_Invalid_Argument);
}

TEST(OutlineTest, ExactBoxOfArcs) {
    GH_BBox box;
    // A missing box is an argument error, whereas a missing outline with a valid box counts as an
    // invalid outline.
    EXPECT_EQ(GH_Outline_Get_BBox(nullptr, nullptr), GH_Err_Invalid_Argument);
    EXPECT_EQ(GH_Outline_Get_BBox(nullptr, &box), GH_Err_Invalid_Outline);
    // A point outside any contour doesn't count: the box is zero even though the point lies at (5,
    // 5).
    TestOutline no_contours({{5, 5}}, {ON}, {});
    EXPECT_EQ(GH_Outline_Get_BBox(&no_contours.outline, &box), 0);
    EXPECT_EQ(box.x_max, 0);

    // The control point is at height 100, but the arc peaks at t = 1/2 with 2 * 1/4 * 100 = 50. A
    // control box would report 100 here.
    TestOutline conic({{0, 0}, {50, 100}, {100, 0}}, {ON, CONIC, ON}, {2});
    ASSERT_EQ(GH_Outline_Get_BBox(&conic.outline, &box), 0);
    EXPECT_EQ(box.y_max, 50);
    EXPECT_EQ(box.x_min, 0);
    EXPECT_EQ(box.x_max, 100);

    // At t = 1/2 both controls weigh 3/8, so the peak is 2 * 3/8 * 100 = 75.
    TestOutline cubic({{0, 0}, {0, 100}, {100, 100}, {100, 0}}, {ON, CUBIC, CUBIC, ON}, {3});
    ASSERT_EQ(GH_Outline_Get_BBox(&cubic.outline, &box), 0);
    EXPECT_EQ(box.y_max, 75);
    EXPECT_EQ(box.y_min, 0);
    EXPECT_EQ(box.x_min, 0);
    EXPECT_EQ(box.x_max, 100);

    // An off-curve first point is in both starting boxes.
    TestOutline offstart({{50, -40}, {100, 0}, {0, 0}}, {CONIC, ON, ON}, {2});
    ASSERT_EQ(GH_Outline_Get_BBox(&offstart.outline, &box), 0);
    // The arc itself goes down just to -20, half the control's depth. The result is -40 because
    // the first point is taken into the box even when it is off the curve, so this box isn't
    // tight.
    EXPECT_EQ(box.y_min, -40);
    EXPECT_EQ(box.y_max, 0);

    // Arcs in font units of a large glyph: the exact box against sampling the curve.
    TestOutline wide({{0, 0}, {-30000, 70000}, {90000, 90000}, {60000, -5000}},
                     {ON, CUBIC, CUBIC, ON}, {3});
    ASSERT_EQ(GH_Outline_Get_BBox(&wide.outline, &box), 0);
    // Zero is a valid starting value for the four extremes because the curve begins at (0, 0).
    double lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;
    for (int i = 0; i <= 100000; ++i) {
        const double t = i / 100000.0, s = 1 - t;
        // The Bernstein form without its s^3 term, which is zero as the first point is the origin.
        // The contour's closing line needs no sampling: it joins the curve's two end points and
        // can't reach beyond them.
        const double x = 3 * s * s * t * -30000 + 3 * s * t * t * 90000 + t * t * t * 60000;
        const double y = 3 * s * s * t * 70000 + 3 * s * t * t * 90000 + t * t * t * -5000;
        lo_x = std::min(lo_x, x);
        hi_x = std::max(hi_x, x);
        lo_y = std::min(lo_y, y);
        hi_y = std::max(hi_y, y);
    }
    EXPECT_NEAR(box.x_min, lo_x, 2);
    EXPECT_NEAR(box.x_max, hi_x, 2);
    EXPECT_NEAR(box.y_min, lo_y, 2);
    EXPECT_NEAR(box.y_max, hi_y, 2);
}

using glyphane_test::load_outline_fixture;

// Our segments in the fixture's form: the closing line back to the start becomes 'Z', and a
// closing conic is followed by 'Z'.
struct SegCollector {
    // Each row holds the command letter, stored as a double, followed by its coordinates.
    std::vector<std::vector<double>> segs;
    GH_Vector start{};
    static SegCollector* self(void* u) { return static_cast<SegCollector*>(u); }
    // Decomposition has no callback for the end of a contour, so a contour is closed when the next
    // one starts, and the caller has to close the last one itself. An empty list, a closed contour
    // and a lone move are left as they are.
    void close_pending() {
        if (!segs.empty() && segs.back()[0] != 'Z' && segs.back()[0] != 'M') {
            auto& last = segs.back();
            // The segments M 0 0, L 0 10, L 10 10, L 0 0 become M, L, L, Z. Exact comparison is
            // fine, as both sides come from integer coordinates.
            if (last[0] == 'L' && last[1] == start.x && last[2] == start.y) segs.pop_back();
            segs.push_back({'Z'});
        }
    }
    static int move_to(const GH_Vector* to, void* u) {
        auto* s = self(u);
        // Has to come before start is overwritten, since the closing line is compared with the
        // start of the previous contour.
        s->close_pending();
        s->start = *to;
        s->segs.push_back({'M', double(to->x), double(to->y)});
        return 0;
    }
    static int line_to(const GH_Vector* to, void* u) {
        self(u)->segs.push_back({'L', double(to->x), double(to->y)});
        return 0;
    }
    static int conic_to(const GH_Vector* c, const GH_Vector* to, void* u) {
        self(u)->segs.push_back({'Q', double(c->x), double(c->y), double(to->x), double(to->y)});
        return 0;
    }
    // A non-zero return stops the decomposition, so a cubic segment in one of these glyphs makes
    // the test fail at once.
    static int cubic_to(const GH_Vector*, const GH_Vector*, const GH_Vector*, void*) { return 1; }
};

TEST(OutlineTest, RealGlyphsMatchFontTools) {
    const auto glyphs = load_outline_fixture();
    // Keeps the test from passing on an empty or shortened fixture.
    ASSERT_GE(glyphs.size(), 20u);
    for (const auto& g : glyphs) {
        TestOutline t(g.points, g.tags, g.ends);
        // Comes first, so that the calls below work on contour ends known to be within the points.
        ASSERT_EQ(GH_Outline_Check(&t.outline), 0) << g.name;
        EXPECT_EQ(GH_Outline_Get_Orientation(&t.outline), GH_ORIENTATION_FILL_RIGHT) << g.name;
        GH_BBox cbox, bbox;
        GH_Outline_Get_CBox(&t.outline, &cbox);
        // The control box is made of point coordinates, so it must match exactly. Extremes of
        // curves can fall between integers, which is why the exact box below may differ by up to
        // one unit.
        EXPECT_EQ(cbox.x_min, g.cbox[0]) << g.name;
        EXPECT_EQ(cbox.y_min, g.cbox[1]) << g.name;
        EXPECT_EQ(cbox.x_max, g.cbox[2]) << g.name;
        EXPECT_EQ(cbox.y_max, g.cbox[3]) << g.name;
        ASSERT_EQ(GH_Outline_Get_BBox(&t.outline, &bbox), 0) << g.name;
        EXPECT_NEAR(bbox.x_min, g.bbox[0], 1.0) << g.name;
        EXPECT_NEAR(bbox.y_min, g.bbox[1], 1.0) << g.name;
        EXPECT_NEAR(bbox.x_max, g.bbox[2], 1.0) << g.name;
        EXPECT_NEAR(bbox.y_max, g.bbox[3], 1.0) << g.name;

        const GH_Outline_Funcs funcs = {SegCollector::move_to,
                                        SegCollector::line_to,
                                        SegCollector::conic_to,
                                        SegCollector::cubic_to,
                                        0,
                                        0};
        // A fresh collector for each glyph, as segments and start point would otherwise carry
        // over.
        SegCollector col;
        ASSERT_EQ(GH_Outline_Decompose(&t.outline, &funcs, &col), 0) << g.name;
        // Closes the last contour, which no further move follows.
        col.close_pending();
        // The size checks, here and for each segment, stop the test before the loops index past
        // the end of the shorter list.
        ASSERT_EQ(col.segs.size(), g.segs.size()) << g.name;
        for (size_t i = 0; i < g.segs.size(); ++i) {
            ASSERT_EQ(col.segs[i].size(), g.segs[i].size()) << g.name << " segment " << i;
            EXPECT_EQ(col.segs[i][0], g.segs[i][0]) << g.name << " segment " << i;
            // Midpoints of two controls truncate toward zero here, fontTools keeps halves.
            for (size_t k = 1; k < g.segs[i].size(); ++k)
                EXPECT_NEAR(col.segs[i][k], g.segs[i][k], 0.5) << g.name << " segment " << i;
        }
    }
}

}  // namespace
