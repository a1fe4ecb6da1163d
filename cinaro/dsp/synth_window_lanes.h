// The synthesis windowing with rows in the lanes of a vector, written once for every vector
// width: Ops gives the vector types, the rows per vector, the loads, the arithmetic and the
// stores. Each lane runs the portable kernel's multiplications and additions in its order.
#pragma once

#include <cstdint>

namespace cinaro::synth_window_lanes {

// Ops::kRows rows of one channel from row r on (rows r, r + Step, ...), as 32-bit integers.
template <typename Ops, int Step>
inline typename Ops::I window_rows(const float* b, const float* w, int r, typename Ops::F scale) {
    typename Ops::F p[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        p[j] = Ops::mul(Ops::template rows<Step>(b, j, r), Ops::template rows<Step>(w, j, r));
#pragma GCC unroll 3
        for (int c = j + 4; c < 16; c += 4) {
            p[j] = Ops::add(p[j], Ops::mul(Ops::template rows<Step>(b, c, r),
                                           Ops::template rows<Step>(w, c, r)));
        }
    }
    return Ops::to_int(Ops::mul(Ops::add(Ops::add(p[0], p[1]), Ops::add(p[2], p[3])), scale));
}

template <typename Ops, int Step>
void window_all(const float* left, const float* right, const float* window, int count, float scale,
                int16_t* out) {
    const typename Ops::F s = Ops::splat(scale);
    for (int k = 0; k < count; k += Ops::kRows) {
        const int r = k * Step;
        const typename Ops::I l = window_rows<Ops, Step>(left, window, r, s);
        if (right) {
            Ops::store_pairs(out + 2 * k, l, window_rows<Ops, Step>(right, window, r, s));
        } else {
            Ops::store(out + k, l);
        }
    }
}

template <typename Ops>
void window(const float* left, const float* right, const float* window, int row_step, int count,
            float scale, int16_t* out) {
    if (row_step == 1) {
        window_all<Ops, 1>(left, right, window, count, scale, out);
    } else {
        window_all<Ops, 2>(left, right, window, count, scale, out);
    }
}

}  // namespace cinaro::synth_window_lanes
