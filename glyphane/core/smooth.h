// Internal interface of the anti-aliasing rasterizer (gh_grays_raster) and of the three smooth
// renderers built on it. The class records themselves are public (glyphane.h).
#pragma once

#include <cstddef>

#include "glyphane.h"

// Bytes of the rasterizer's working state at the start of the pool. A pool smaller than this
// plus 2048 bytes leaves the rasterizer without a cell buffer; the cell buffer that follows
// the working state holds (its bytes / 128) pixel rows per band.
size_t gh_grays_worker_size() noexcept;
