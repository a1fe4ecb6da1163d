// TrueType font variations: packed data and tuple scalars, the multi-masters service, and
// varied loads of built variable fonts and of Inter against the static instances that
// python3-fonttools' instancer writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "glyphane_formats.h"
#include "suite/test_support.h"
#include "tests/support/counting_memory.h"
#include "tests/support/paths.h"
#include "truetype/ttgxvar.h"
#include "truetype/ttobjs.h"

static bool operator==(const GH_Vector& a, const GH_Vector& b) {
    return a.x == b.x && a.y == b.y;
}

namespace {

constexpr const char* kInter = "/usr/share/fonts/truetype/inter-vf/Inter.var.ttf";

// ---------------------------------------------------------------------------------------------
// Packed data and scalars

TEST(VariationDataTest, PackedPointNumbers) {
    struct Case {
        std::vector<uint8_t> bytes;
        GX_PointList kind;
        std::vector<uint16_t> points;
    };
    std::vector<uint8_t> long_list = {0x81, 0x02};  // 258 points in runs of 128, 128 and 2
    std::vector<uint16_t> expected_long;
    for (int run : {128, 128, 2}) {
        long_list.push_back(static_cast<uint8_t>(run - 1));
        for (int k = 0; k < run; ++k) long_list.push_back(1);
    }
    for (uint16_t p = 1; p <= 258; ++p) expected_long.push_back(p);
    const std::vector<Case> cases = {
        {{0x00}, GX_POINTS_ALL, {}},
        // Numbers are differences from the previous one, also across runs.
        {{0x03, 0x01, 5, 2, 0x80, 0x01, 0x00}, GX_POINTS_LISTED, {5, 7, 263}},
        {long_list, GX_POINTS_LISTED, expected_long},
        // A list that ends early, or a run longer than the count, is broken.
        {{0x03, 0x01, 5, 2}, GX_POINTS_BROKEN, {}},
        {{0x02, 0x02, 1, 1, 1}, GX_POINTS_BROKEN, {}},
        {{0x81}, GX_POINTS_BROKEN, {}},
        {{}, GX_POINTS_BROKEN, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        std::vector<uint16_t> out(c.bytes.size() + 1);
        GX_Reader r{c.bytes.data(), c.bytes.data() + c.bytes.size()};
        uint32_t count = 99;
        EXPECT_EQ(gh_var_readpackedpoints(&r, out.data(), &count), c.kind);
        if (c.kind == GX_POINTS_LISTED) {
            out.resize(count);
            EXPECT_EQ(out, c.points);
            EXPECT_EQ(r.p, c.bytes.data() + c.bytes.size());
        }
    }
}

TEST(VariationDataTest, PackedDeltas) {
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t count;
        bool ok;
        std::vector<int32_t> deltas;
    };
    const std::vector<Case> cases = {
        {{0x02, 1, 0xFF, 3, 0x81, 0x40, 0x80, 0x00}, 6, true, {1, -1, 3, 0, 0, -32768}},
        {{0x02, 1, 2, 3}, 2, false, {}},  // more values than room
        {{0x01, 1}, 3, false, {}},        // the data ends first
        {{0x41, 0x12}, 2, false, {}},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> out(c.count);
        GX_Reader r{c.bytes.data(), c.bytes.data() + c.bytes.size()};
        EXPECT_EQ(gh_var_readpackeddeltas(&r, c.count, out.data()), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.deltas);
        }
    }
}

TEST(VariationDataTest, TupleScalars) {
    struct Case {
        GH_Fixed n, peak;
        bool intermediate;
        GH_Fixed start, end;
        GH_Fixed scalar;
    };
    const GH_Fixed one = 0x10000, half = 0x8000, quarter = 0x4000;
    const std::vector<Case> cases = {
        {quarter, one, false, 0, 0, quarter},
        {-quarter, one, false, 0, 0, 0},
        {0, one, false, 0, 0, 0},
        // A peak inside the axis: n / peak up to it, 0 beyond it.
        {quarter, half, false, 0, 0, half},
        {half, half, false, 0, 0, one},
        {3 * quarter, half, false, 0, 0, 0},
        {-quarter, -half, false, 0, 0, half},
        {0, 0, false, 0, 0, one},  // a zero peak does not restrict
        // Intermediate regions, the peak at their end included.
        {3 * quarter, half, true, 0, one, half},
        {quarter, half, true, 0, one, half},
        {one, one, true, half, one, one},
        {half, one, true, half, one, 0},
        // A region that crosses 0 does not restrict.
        {quarter, half, true, -half, one, one},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " peak " << c.peak);
        GH_Fixed coords[1] = {c.n};
        GX_BlendRec blend{};
        blend.num_axis = 1;
        blend.normalized_coords = coords;
        EXPECT_EQ(gh_var_apply_tuple(&blend, &c.peak, c.intermediate ? &c.start : nullptr,
                                     c.intermediate ? &c.end : nullptr),
                  c.scalar);
    }
}

// ---------------------------------------------------------------------------------------------
// Built variable fonts, instances and the engine

std::string python_cmd(const std::string& args) {
    return std::string(SUITE_PYTHON) + " " +
           glyphane_test::source_path("tests/support/var_oracle.py") + " " + args;
}

// The built variable fonts, written once for the whole program.
const std::string& built_dir() {
    static suite::test::TempDir dir;
    static const bool built = [] {
        const std::string cmd = python_cmd("build " + dir.path());
        return suite::test::run_command(cmd) == 0;
    }();
    EXPECT_TRUE(built);
    return dir.path();
}

std::string built(const std::string& name) {
    return built_dir() + "/" + name;
}

struct Face {
    glyphane_test::CountingMemory mem;
    GH_Library lib = nullptr;
    GH_Face face = nullptr;
    std::vector<uint8_t> data;
    explicit Face(const std::string& path) : Face(suite::test::read_file(path)) {}
    explicit Face(std::vector<uint8_t> bytes) : data(std::move(bytes)) {
        EXPECT_EQ(GH_New_Library(mem.memory(), &lib), 0);
        GH_Add_Default_Modules(lib);
        EXPECT_EQ(
            GH_New_Memory_Face(lib, data.data(), static_cast<ptrdiff_t>(data.size()), 0, &face), 0);
    }
    ~Face() {
        if (face) GH_Done_Face(face);
        EXPECT_EQ(GH_Done_Library(lib), 0);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
    TT_Face tt() const { return reinterpret_cast<TT_Face>(face); }
    std::vector<int16_t> cvt() const { return {tt()->cvt, tt()->cvt + tt()->cvt_size}; }
    GH_Error set_design(const std::vector<double>& user) {
        std::vector<GH_Fixed> c;
        for (double v : user) c.push_back(static_cast<GH_Fixed>(v * 65536 + (v < 0 ? -0.5 : 0.5)));
        return GH_Set_Var_Design_Coordinates(face, static_cast<uint32_t>(c.size()), c.data());
    }
    GH_Error set_blend(std::vector<GH_Fixed> c) {
        return GH_Set_MM_Blend_Coordinates(face, static_cast<uint32_t>(c.size()), c.data());
    }
};

// A loaded glyph: its points and advance.
struct Shape {
    std::vector<GH_Vector> points;
    GH_Pos advance = 0;
};

Shape load(GH_Face face, uint32_t glyph, uint32_t flags) {
    Shape s;
    EXPECT_EQ(GH_Load_Glyph(face, glyph, flags), 0) << glyph;
    const GH_Outline& o = face->glyph->outline;
    s.points.assign(o.points, o.points + o.n_points);
    s.advance = face->glyph->metrics.hori_advance;
    return s;
}

// Compares shapes within tol (font units or 26.6).
void expect_near(const Shape& a, const Shape& b, GH_Pos tol, const std::string& what) {
    ASSERT_EQ(a.points.size(), b.points.size()) << what;
    EXPECT_LE(std::abs(a.advance - b.advance), tol) << what << " advance";
    for (size_t k = 0; k < a.points.size(); ++k) {
        EXPECT_LE(std::abs(a.points[k].x - b.points[k].x), tol) << what << " point " << k;
        EXPECT_LE(std::abs(a.points[k].y - b.points[k].y), tol) << what << " point " << k;
    }
}

// user coordinates by axis tag, for the instancer's command line.
std::string spec(const std::vector<std::string>& tags, const std::vector<double>& user) {
    std::string s;
    char buf[64];
    for (size_t i = 0; i < tags.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%s=%g", i ? "," : "", tags[i].c_str(), user[i]);
        s += buf;
    }
    return s;
}

struct InstanceCase {
    std::string font;
    std::vector<std::string> tags;
    std::vector<std::vector<double>> coords;
    // Coordinates whose scalars are exact: hinted loads equal the instance's point for point.
    std::vector<bool> exact;
};

void PrintTo(const InstanceCase& c, std::ostream* os) {
    *os << c.font;
}

class InstanceTest : public testing::TestWithParam<InstanceCase> {};

// NO_SCALE outlines and advances of every glyph within a font unit of the instance, the cvt
// within 1; hinted loads equal where the scalars are exact, also after switching coordinates on
// the size.
TEST_P(InstanceTest, MatchesTheInstancer) {
    const InstanceCase& c = GetParam();
    const std::string font = c.font[0] == '/' ? c.font : built(c.font);
    suite::test::TempDir dir;
    std::string args = "instance " + font + " " + dir.path();
    for (const auto& u : c.coords) args += " " + spec(c.tags, u);
    ASSERT_EQ(suite::test::run_command(python_cmd(args)), 0) << args;
    Face var(font);
    ASSERT_TRUE(var.face);
    ASSERT_TRUE(var.face->face_flags & GH_FACE_FLAG_MULTIPLE_MASTERS);
    ASSERT_EQ(GH_Set_Pixel_Sizes(var.face, 0, 20), 0);
    for (size_t i = 0; i < c.coords.size(); ++i) {
        const std::string where = spec(c.tags, c.coords[i]);
        SCOPED_TRACE(where);
        Face inst(dir.file(std::to_string(i) + ".ttf"));
        ASSERT_TRUE(inst.face);
        ASSERT_EQ(var.set_design(c.coords[i]), 0);
        ASSERT_EQ(var.face->num_glyphs, inst.face->num_glyphs);
        for (int32_t g = 0; g < var.face->num_glyphs; ++g) {
            const auto glyph = static_cast<uint32_t>(g);
            expect_near(load(var.face, glyph, GH_LOAD_NO_SCALE),
                        load(inst.face, glyph, GH_LOAD_NO_SCALE), 1, "glyph " + std::to_string(g));
        }
        const std::vector<int16_t> vc = var.cvt(), ic = inst.cvt();
        ASSERT_EQ(vc.size(), ic.size());
        for (size_t k = 0; k < vc.size(); ++k) EXPECT_LE(std::abs(vc[k] - ic[k]), 1) << k;
        if (!c.exact.empty() && c.exact[i]) {
            EXPECT_EQ(vc, ic);
            ASSERT_EQ(GH_Set_Pixel_Sizes(inst.face, 0, 20), 0);
            for (int32_t g = 0; g < var.face->num_glyphs; ++g) {
                const auto glyph = static_cast<uint32_t>(g);
                expect_near(load(var.face, glyph, GH_LOAD_DEFAULT),
                            load(inst.face, glyph, GH_LOAD_DEFAULT), 0,
                            "hinted glyph " + std::to_string(g));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fonts, InstanceTest,
    testing::Values(
        // Peaks, half-way, a quarter and between: the scalars of the first four are exact.
        InstanceCase{"one_axis_hinted.ttf",
                     {"wght"},
                     {{900}, {100}, {650}, {525}, {777}, {300}, {400}},
                     {true, true, true, true, false, false, true}},
        // 'avar' maps wght 525 (0.25) to 0.4 and 650 (0.5) to 0.8.
        InstanceCase{"two_axes.ttf",
                     {"wght", "wdth"},
                     {{650, 100}, {900, 150}, {100, 50}, {525, 75}, {777, 133}, {400, 100}},
                     {}},
        // Two named instances and two points between the masters.
        InstanceCase{kInter, {"wght", "slnt"}, {{100, 0}, {700, -10}, {550, -4.5}, {250, 0}}, {}}),
    [](const testing::TestParamInfo<InstanceCase>& info) {
        return glyphane_test::font_test_name(info.param.font);
    });

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Axes and named instances of Inter and the built fonts as fontTools reads 'fvar'.
TEST(MultiMasterTest, AxesAndNamedInstances) {
    for (const std::string& font : {std::string(kInter), built("two_axes.ttf")}) {
        SCOPED_TRACE(font);
        suite::test::TempDir dir;
        ASSERT_EQ(suite::test::run_command(python_cmd("fvar " + font + " " + dir.file("f.txt"))),
                  0);
        Face f(font);
        ASSERT_TRUE(f.face);
        GH_MM_Var* mm = nullptr;
        ASSERT_EQ(GH_Get_MM_Var(f.face, &mm), 0);
        std::vector<std::string> lines;
        char buf[256];
        for (uint32_t i = 0; i < mm->num_axis; ++i) {
            const GH_Var_Axis& a = mm->axis[i];
            std::snprintf(buf, sizeof buf, "axis %c%c%c%c %d %d %d %u",
                          static_cast<char>(a.tag >> 24), static_cast<char>(a.tag >> 16),
                          static_cast<char>(a.tag >> 8), static_cast<char>(a.tag), a.minimum, a.def,
                          a.maximum, a.strid);
            lines.push_back(buf);
        }
        for (uint32_t i = 0; i < mm->num_namedstyles; ++i) {
            std::string line = "instance " + std::to_string(mm->namedstyle[i].strid);
            for (uint32_t k = 0; k < mm->num_axis; ++k)
                line += " " + std::to_string(mm->namedstyle[i].coords[k]);
            lines.push_back(line);
        }
        EXPECT_EQ(lines, read_lines(dir.file("f.txt")));
        EXPECT_EQ(mm->num_designs, 0xFFFFFFFFu);
        EXPECT_STREQ(mm->axis[0].name, "Weight");
        EXPECT_STREQ(mm->axis[1].name, font == kInter ? "Slant" : "Width");
        gh_mem_free(f.face->memory, mm);
    }
}

// Offset of a table in an SFNT file, 0 when absent.
uint32_t table_offset(const std::vector<uint8_t>& font, const char* tag) {
    const uint32_t n = (font[4] << 8) | font[5];
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* rec = font.data() + 12 + 16 * i;
        if (std::memcmp(rec, tag, 4) == 0)
            return (uint32_t{rec[8]} << 24) | (rec[9] << 16) | (rec[10] << 8) | rec[11];
    }
    return 0;
}

TEST(MultiMasterTest, AxisNamesAreTagsBeyondTheKnownFour) {
    std::vector<uint8_t> font = suite::test::read_file(built("two_axes.ttf"));
    const uint32_t fvar = table_offset(font, "fvar");
    ASSERT_NE(fvar, 0u);
    std::memcpy(&font[fvar + 16 + 20], "ital", 4);  // the second axis record's tag
    Face f(font);
    GH_MM_Var* mm = nullptr;
    ASSERT_EQ(GH_Get_MM_Var(f.face, &mm), 0);
    EXPECT_STREQ(mm->axis[0].name, "Weight");
    EXPECT_STREQ(mm->axis[1].name, "ital");
    gh_mem_free(f.face->memory, mm);
}

TEST(MultiMasterTest, CoordinateErrorsLeaveTheFaceUnvaried) {
    Face f(built("one_axis_hinted.ttf"));
    ASSERT_TRUE(f.face);
    const std::vector<int16_t> file_cvt = f.cvt();
    const Shape plain = load(f.face, 1, GH_LOAD_NO_SCALE);
    ASSERT_EQ(f.set_blend({0x10000}), 0);
    EXPECT_NE(f.cvt(), file_cvt);
    EXPECT_NE(load(f.face, 1, GH_LOAD_NO_SCALE).points, plain.points);
    // 1.0001, a wrong count, a design value outside the axis: 6, and no variation remains.
    EXPECT_EQ(f.set_blend({0x10007}), GH_Err_Invalid_Argument);
    expect_near(load(f.face, 1, GH_LOAD_NO_SCALE), plain, 0, "after 0x10007");
    EXPECT_EQ(f.cvt(), file_cvt);
    EXPECT_EQ(f.set_blend({0, 0}), GH_Err_Invalid_Argument);
    EXPECT_EQ(f.set_design({950}), GH_Err_Invalid_Argument);
    // The same coordinates again after the failure apply their control value deltas.
    ASSERT_EQ(f.set_blend({0x10000}), 0);
    EXPECT_NE(f.cvt(), file_cvt);
    // The default design coordinate is normalised 0: nothing moves.
    ASSERT_EQ(f.set_design({400}), 0);
    expect_near(load(f.face, 1, GH_LOAD_NO_SCALE), plain, 0, "default");
    EXPECT_EQ(f.cvt(), file_cvt);
    // A face without 'fvar' has no service.
    Face plain_face(glyphane_test::dejavu("DejaVuSans.ttf"));
    GH_MM_Var* mm = nullptr;
    EXPECT_EQ(GH_Get_MM_Var(plain_face.face, &mm), GH_Err_Invalid_Argument);
}

// Glyph D has no 'gvar' data: it loads as without variations.
TEST(MultiMasterTest, GlyphWithoutDeltasLoadsUnvaried) {
    Face f(built("two_axes.ttf"));
    ASSERT_TRUE(f.face);
    const Shape plain = load(f.face, 4, GH_LOAD_NO_SCALE);
    ASSERT_EQ(f.set_design({900, 150}), 0);
    expect_near(load(f.face, 4, GH_LOAD_NO_SCALE), plain, 0, "D");
}

// Setting other coordinates reloads the cvt and makes every size of the face rescale; the same
// coordinates again leave both alone.
TEST(MultiMasterTest, CoordinateChangesReachEverySize) {
    Face f(built("one_axis_hinted.ttf"));
    ASSERT_TRUE(f.face);
    ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 20), 0);
    GH_Size first = f.face->size, second = nullptr;
    ASSERT_EQ(GH_New_Size(f.face, &second), 0);
    for (GH_Size s : {first, second}) {
        ASSERT_EQ(GH_Activate_Size(s), 0);
        ASSERT_EQ(GH_Set_Pixel_Sizes(f.face, 0, 20), 0);
        load(f.face, 1, GH_LOAD_DEFAULT);
    }
    auto ready = [](GH_Size s) { return reinterpret_cast<TT_Size>(s)->cvt_ready; };
    ASSERT_EQ(f.set_blend({0x8000}), 0);
    EXPECT_FALSE(ready(first));
    EXPECT_FALSE(ready(second));
    load(f.face, 1, GH_LOAD_DEFAULT);
    const Shape half = load(f.face, 1, GH_LOAD_DEFAULT);
    const std::vector<int16_t> cvt = f.cvt();
    const long allocations = f.mem.allocations;
    ASSERT_EQ(f.set_blend({0x8000}), 0);
    EXPECT_EQ(f.mem.allocations, allocations);
    EXPECT_TRUE(ready(second));
    EXPECT_EQ(f.cvt(), cvt);
    ASSERT_EQ(f.set_blend({-0x10000}), 0);
    EXPECT_FALSE(ready(second));
    EXPECT_NE(f.cvt(), cvt);
    // The first size, back at the half-way coordinates, hints as before.
    ASSERT_EQ(GH_Activate_Size(first), 0);
    ASSERT_EQ(f.set_blend({0x8000}), 0);
    expect_near(load(f.face, 1, GH_LOAD_DEFAULT), half, 0, "half-way again");
}

// 'avar' maps 0.25 to 0.4 (on the 2.14 grid); a segment whose from values do not rise is ignored.
TEST(MultiMasterTest, AxisMaps) {
    std::vector<uint8_t> font = suite::test::read_file(built("two_axes.ttf"));
    Face good(font);
    ASSERT_TRUE(good.face);
    ASSERT_EQ(good.set_blend({6554 << 2, 0}), 0);
    const Shape mapped = load(good.face, 1, GH_LOAD_NO_SCALE);
    ASSERT_EQ(good.set_design({525, 100}), 0);
    expect_near(load(good.face, 1, GH_LOAD_NO_SCALE), mapped, 0, "0.25 mapped");
    const uint32_t avar = table_offset(font, "avar");
    ASSERT_NE(avar, 0u);
    // wght pairs (-1,-1) (0,0) (0.5,0.8) (1,1): the third from becomes 0.
    font[avar + 10 + 8] = 0;
    font[avar + 10 + 9] = 0;
    Face bad(font);
    ASSERT_TRUE(bad.face);
    ASSERT_EQ(bad.set_blend({0x4000, 0}), 0);
    const Shape unmapped = load(bad.face, 1, GH_LOAD_NO_SCALE);
    ASSERT_EQ(bad.set_design({525, 100}), 0);
    expect_near(load(bad.face, 1, GH_LOAD_NO_SCALE), unmapped, 0, "0.25 unmapped");
}

}  // namespace

namespace {

void put16(std::vector<uint8_t>& font, uint32_t at, uint32_t v) {
    font[at] = static_cast<uint8_t>(v >> 8);
    font[at + 1] = static_cast<uint8_t>(v);
}

// Offsets and counts that leave their tables: the header errors are 8, glyph data past 'gvar'
// is no data.
TEST(MultiMasterTest, OffsetsAndCountsStayInsideTheirTables) {
    const std::vector<uint8_t> font = suite::test::read_file(built("two_axes.ttf"));
    const uint32_t fvar = table_offset(font, "fvar"), gvar = table_offset(font, "gvar");
    ASSERT_TRUE(fvar && gvar);
    struct Case {
        const char* what;
        uint32_t at, value;
        GH_Error mm_var, set;
    };
    const std::vector<Case> cases = {
        {"fvar axis count", fvar + 8, 0x3FFE, GH_Err_Invalid_Table, GH_Err_Invalid_Table},
        {"fvar axis offset", fvar + 4, 0xFFF0, GH_Err_Invalid_Table, GH_Err_Invalid_Table},
        {"fvar instance count", fvar + 12, 0x7EFF, GH_Err_Invalid_Table, GH_Err_Invalid_Table},
        {"gvar glyph count", gvar + 12, 0xFFFF, 0, GH_Err_Invalid_Table},
        {"gvar shared tuples", gvar + 8, 0xFFFF, 0, GH_Err_Invalid_Table},
        {"gvar axis count", gvar + 4, 1, 0, GH_Err_Invalid_Table},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = font;
        put16(bad, c.at, c.value);
        Face f(bad);
        ASSERT_TRUE(f.face);
        GH_MM_Var* mm = nullptr;
        EXPECT_EQ(GH_Get_MM_Var(f.face, &mm), c.mm_var);
        if (mm) gh_mem_free(f.face->memory, mm);
        EXPECT_EQ(f.set_design({900, 150}), c.set);
    }
    // Glyph B's data ending past the table: B and C's own data (starting there) are unvaried;
    // C's components are not.
    std::vector<uint8_t> bad = font;
    const bool long_offsets = bad[gvar + 15] & 1;
    const uint32_t entry = gvar + 20 + 3 * (long_offsets ? 4 : 2);
    if (long_offsets) put16(bad, entry, 0x00FF);
    put16(bad, entry + (long_offsets ? 2 : 0), 0xFFFF);
    Face f(bad);
    ASSERT_TRUE(f.face);
    const Shape b = load(f.face, 2, GH_LOAD_NO_SCALE), c = load(f.face, 3, GH_LOAD_NO_SCALE);
    const Shape a = load(f.face, 1, GH_LOAD_NO_SCALE);
    ASSERT_EQ(f.set_design({900, 150}), 0);
    expect_near(load(f.face, 2, GH_LOAD_NO_SCALE), b, 0, "B");
    EXPECT_EQ(load(f.face, 3, GH_LOAD_NO_SCALE).advance, c.advance);
    EXPECT_NE(load(f.face, 1, GH_LOAD_NO_SCALE).points, a.points);
}

}  // namespace
