// Reader of tests/data/dejavu_outlines.txt: glyph outlines of DejaVu Sans as python3-fonttools
// sees them (written by tests/support/dump_glyf.py).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "glyphane.h"
#include "tests/support/paths.h"

namespace glyphane_test {

// Parses a line-oriented text file into glyph records for tests. The first word of a line picks
// the field to fill. One glyph is collected in a working record between its "glyph" and "end"
// lines, and the finished records come back in file order.
struct FixtureGlyph {
    std::string name;
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    int cbox[4] = {};
    double bbox[4] = {};
    std::vector<std::vector<double>> segs;  // {op, coords...}; op 'M', 'L', 'Q', 'Z'
};

// A file that cannot be opened yields an empty vector.
inline std::vector<FixtureGlyph> load_outline_fixture() {
    std::ifstream in(data_path("dejavu_outlines.txt"));
    std::vector<FixtureGlyph> glyphs;
    std::string line;
    FixtureGlyph g;
    while (std::getline(in, line)) {
        std::istringstream ss(line);
        std::string key;
        ss >> key;
        if (key == "glyph") {
            g = FixtureGlyph();
            ss >> g.name;
        } else if (key == "points") {
            int x, y, on;
            while (ss >> x >> y >> on) {
                g.points.push_back({x, y});
                g.tags.push_back(on ? GH_CURVE_TAG_ON : GH_CURVE_TAG_CONIC);
            }
        } else if (key == "ends") {
            int e;
            while (ss >> e) g.ends.push_back(static_cast<int16_t>(e));
        } else if (key == "cbox") {
            ss >> g.cbox[0] >> g.cbox[1] >> g.cbox[2] >> g.cbox[3];
        } else if (key == "bbox") {
            ss >> g.bbox[0] >> g.bbox[1] >> g.bbox[2] >> g.bbox[3];
        } else if (key == "end") {
            // Only an "end" line stores the glyph, as a copy, so a record cut off before it is
            // dropped.
            glyphs.push_back(g);
        } else {
            // The key's first letter becomes the op as a number: "Q 10 20 30 40" gives {81, 10,
            // 20, 30, 40}.
            std::vector<double> seg{static_cast<double>(key[0])};
            double v;
            while (ss >> v) seg.push_back(v);
            g.segs.push_back(seg);
        }
    }
    return glyphs;
}

}  // namespace glyphane_test
