// Lee's fast 32-point cosine transform, written once for plain floats and for vectors of four or
// eight slots, so that every lane performs the scalar operations in the scalar order.
#pragma once

namespace cinaro {

// 1 / (2 cos((2k + 1) pi / 2N)) for N = 32, 16, 8, 4, 2.
struct LeeFactors {
    float h64[16], h32[8], h16[4], h8[2], h4;
};

const LeeFactors& lee_factors() noexcept;

template <int N>
inline const float* lee_row(const LeeFactors& f) {
    if constexpr (N == 32) return f.h64;
    if constexpr (N == 16) return f.h32;
    if constexpr (N == 8) return f.h16;
    if constexpr (N == 4) return f.h8;
    if constexpr (N == 2) return &f.h4;
}

// A factor in the arithmetic of V: itself for floats, broadcast for vectors of four or eight.
template <typename V>
inline V lee_splat(float h) {
    if constexpr (sizeof(V) == sizeof(float)) {
        return h;
    } else if constexpr (sizeof(V) == 4 * sizeof(float)) {
        return V{h, h, h, h};
    } else {
        return V{h, h, h, h, h, h, h, h};
    }
}

// X[k] = sum over n < N of x[n] cos((2n + 1) k pi / 2N): the sums x[n] + x[N-1-n] give the even
// outputs, the differences over 2 cos((2n + 1) pi / 2N) the odd ones as neighbouring pairs of a
// half-size transform.
template <int N, typename V>
__attribute__((always_inline)) inline void lee_dct(const V* x, V* X, const LeeFactors& f) {
    if constexpr (N == 1) {
        X[0] = x[0];
    } else {
        constexpr int H = N / 2;
        const float* h = lee_row<N>(f);
        V a[H], b[H], A[H], B[H];
#pragma GCC unroll 16
        for (int n = 0; n < H; ++n) {
            a[n] = x[n] + x[N - 1 - n];
            b[n] = (x[n] - x[N - 1 - n]) * lee_splat<V>(h[n]);
        }
        lee_dct<H>(a, A, f);
        lee_dct<H>(b, B, f);
#pragma GCC unroll 16
        for (int k = 0; k < H - 1; ++k) {
            X[2 * k] = A[k];
            X[2 * k + 1] = B[k] + B[k + 1];
        }
        X[N - 2] = A[H - 1];
        X[N - 1] = B[H - 1];
    }
}

// The 64 values V of the matrixing from the transform X, by its symmetries.
template <typename V>
__attribute__((always_inline)) inline void lee_extend(const V* X, V* out) {
#pragma GCC unroll 16
    for (int k = 0; k < 16; ++k) out[k] = X[k + 16];
    out[16] = lee_splat<V>(0.0f);
#pragma GCC unroll 32
    for (int k = 17; k <= 48; ++k) out[k] = -X[48 - k];
#pragma GCC unroll 16
    for (int k = 49; k < 64; ++k) out[k] = -X[k - 48];
}

}  // namespace cinaro
