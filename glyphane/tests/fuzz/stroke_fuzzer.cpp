// Outlines from arbitrary bytes stroked with every cap and join, open and closed: the export
// must pass GH_Outline_Check and hold exactly the counted points and contours.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "glyphane.h"
#include "suite/fuzz.h"

// Builds one outline from the input bytes and strokes it twice with the same stroker, first closed
// and then open. Each parse that succeeds is followed by the steps the export needs, in order: ask
// for the counts, allocate an outline of that size, clear its counts, export into it. An error
// from the library just ends or skips a step, while a wrong count or a result that fails the check
// aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Header: radius, cap and join, miter limit; then points of 5 bytes (tag, x, y).
    const GH_Fixed radius = 1 + (data[0] | (data[1] << 8)) % 4096;
    // One byte picks both, so 12 values in a row cover every pair: 7 gives cap 7 % 3 = 1 and join
    // 7 / 3 % 4 = 2.
    const auto cap = GH_Stroker_LineCap(data[2] % 3);
    const auto join = GH_Stroker_LineJoin((data[2] / 3) % 4);
    const GH_Fixed miter = 0x10000 + data[3] * 0x2000;
    std::vector<GH_Vector> points;
    std::vector<uint8_t> tags;
    std::vector<int16_t> ends;
    for (size_t i = 4; i + 5 <= size && points.size() < 2000; i += 5) {
        const uint8_t tag = data[i];
        const auto coord = [&](size_t k) {
            return GH_Pos(int16_t(data[k] | (data[k + 1] << 8))) * 4;
        };
        points.push_back({coord(i + 1), coord(i + 3)});
        tags.push_back(tag & 3);
        // Bit 7 closes a contour at the point just added.
        if (tag & 0x80) ends.push_back(int16_t(points.size() - 1));
    }
    if (points.empty()) return 0;
    // The last contour must end at the last point, or the trailing points would belong to no
    // contour.
    if (ends.empty() || ends.back() != int16_t(points.size() - 1))
        ends.push_back(int16_t(points.size() - 1));
    GH_Outline outline{
        int16_t(ends.size()), int16_t(points.size()), points.data(), tags.data(), ends.data(), 0};

    GH_Library library = nullptr;
    if (GH_Init_Glyphane(&library) != 0) return 0;
    GH_Stroker stroker = nullptr;
    if (GH_Stroker_New(library, &stroker) == 0) {
        GH_Stroker_Set(stroker, radius, cap, join, miter);
        for (uint8_t opened = 0; opened <= 1; ++opened) {
            if (GH_Stroker_ParseOutline(stroker, &outline, opened) != 0) continue;
            uint32_t num_points = 0, num_contours = 0;
            if (GH_Stroker_GetCounts(stroker, &num_points, &num_contours) != 0) continue;
            GH_Outline out{};
            if (GH_Outline_New(library, num_points, int32_t(num_contours), &out) != 0) continue;
            // Starting from zero, the counts compared below can only come from the export.
            out.n_points = 0;
            out.n_contours = 0;
            GH_Stroker_Export(stroker, &out);
            if (uint32_t(out.n_points) != num_points || uint32_t(out.n_contours) != num_contours ||
                GH_Outline_Check(&out) != 0)
                std::abort();
            GH_Outline_Done(library, &out);
        }
        GH_Stroker_Done(stroker);
    }
    GH_Done_Glyphane(library);
    return 0;
}
