// Internal interface of the monochrome rasterizer (gh_standard_raster). The class record itself
// is public (glyphane.h).
#pragma once

#include <cstddef>

#include "glyphane.h"

// Bytes of the rasterizer's working state at the start of the pool. A pool smaller than this
// plus 2048 bytes (and 8 bytes of alignment) leaves the rasterizer without a render buffer.
size_t gh_black_worker_size() noexcept;
