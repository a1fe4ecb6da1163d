// An outline with every arc as a cubic: conics raised to the cubic through the same points
// (control points rounded to 26.6), and the on-curve points the source implies made explicit.
// Used by the rasterizer tests and its benchmark.
#pragma once

#include <vector>

#include "glyphane.h"

namespace glyphane_test {

struct CubicOutline {
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
};

inline CubicOutline raise_to_cubics(GH_Outline source) {
    struct Out {
        CubicOutline o;
        GH_Vector pen{};
        void add(GH_Vector v, uint8_t tag) {
            o.points.push_back(v);
            o.tags.push_back(tag);
        }
        // A contour closes on its start point, which is stored already.
        void close() {
            if (o.points.empty() || (!o.ends.empty() && o.ends.back() + 1 == int(o.points.size())))
                return;
            o.points.pop_back();
            o.tags.pop_back();
            o.ends.push_back(static_cast<int16_t>(o.points.size() - 1));
        }
    } out;
    const GH_Outline_Funcs funcs = {
        [](const GH_Vector* p, void* u) {
            auto* o = static_cast<Out*>(u);
            o->close();
            o->add(*p, GH_CURVE_TAG_ON);
            o->pen = *p;
            return 0;
        },
        [](const GH_Vector* p, void* u) {
            auto* o = static_cast<Out*>(u);
            o->add(*p, GH_CURVE_TAG_ON);
            o->pen = *p;
            return 0;
        },
        [](const GH_Vector* c, const GH_Vector* p, void* u) {
            auto* o = static_cast<Out*>(u);
            auto third = [](GH_Pos a, GH_Pos b) {
                const int64_t d = 2 * (int64_t{b} - a);
                return static_cast<GH_Pos>(a + (d >= 0 ? d + 1 : d - 1) / 3);
            };
            o->add({third(o->pen.x, c->x), third(o->pen.y, c->y)}, GH_CURVE_TAG_CUBIC);
            o->add({third(p->x, c->x), third(p->y, c->y)}, GH_CURVE_TAG_CUBIC);
            o->add(*p, GH_CURVE_TAG_ON);
            o->pen = *p;
            return 0;
        },
        nullptr,
        0,
        0};
    GH_Outline_Decompose(&source, &funcs, &out);
    out.close();
    return out.o;
}

}  // namespace glyphane_test
