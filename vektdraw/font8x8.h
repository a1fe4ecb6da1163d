// The built-in 8 x 8 font: 256 glyphs of eight one-byte rows in code page 437 order, made at
// build time from the drawings in font8x8.txt.
#pragma once

namespace vektdraw {
extern const unsigned char vektPrimitivesFontdata[2048];
}  // namespace vektdraw
