// The Paeth predictor of the PNG filters, shared by the filter and unfilter kernels.
#pragma once

#include <cstdlib>

namespace pixaloom {

// a left, b above, c above-left: the one nearest to a + b - c, ties to a, then b.
inline unsigned paeth_predict(unsigned a, unsigned b, unsigned c) {
    const int pa = std::abs(int(b) - int(c));
    const int pb = std::abs(int(a) - int(c));
    const int pc = std::abs(int(a) + int(b) - 2 * int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

}  // namespace pixaloom
