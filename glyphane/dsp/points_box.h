// Control box of a run of outline points: their smallest and largest x and y. A kernel is a
// leaf: no allocation, no error, no jump.
#pragma once

#include "glyphane.h"

// Box of the n > 0 points at p.
using PointsBoxFn = GH_BBox (*)(const GH_Vector* p, int n) noexcept;

// The fastest variant the CPU flags allow.
PointsBoxFn gh_points_box_select(unsigned cpu_flags) noexcept;

// Portable kernel: the oracle of the others.
GH_BBox gh_points_box_c(const GH_Vector* p, int n) noexcept;
// SSE4.1 kernel, four points per step.
GH_BBox gh_points_box_sse41(const GH_Vector* p, int n) noexcept;
