// Real FFT: the factors of n run as stages that each merge ip interleaved half-complex spectra
// of length ido into one of length ip * ido (forward, last factor first) or split it again
// (backward, first factor first). A stage holds the ip-point DFT of every frequency pair; the
// factors 2 and 4 have it written out, the others take it from a table of roots.
#include "drft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace sonavel {

namespace {

// Computes real FFTs in both directions without scaling, so a round trip multiplies the data by n.
// drft_init factors n and fills the twiddles; each transform then sends one stage per factor
// through run_stage, alternating between data and the first n floats of trig. A spectrum is packed
// as the real value of frequency 0, then a real and an imaginary float per frequency, and for even
// n the real value of frequency n / 2 last. As trig is also scratch memory, two transforms must
// not run on one table at the same time.
constexpr double kTwoPi = 6.28318530717958647692;
constexpr int kMaxTableRoots = 64;

// cos and sin of pi r / ip for r below 2 ip; values below 1e-7 snap to 0, so that the roots
// of 2 and 4 are exact.
struct Roots {
    int ip;
    // The tables span a full turn in half steps of the ip-point DFT; odd r are needed only at the
    // middle frequency. Above 64 factors they stay unset, and get computes each root instead.
    float c[2 * kMaxTableRoots];
    float s[2 * kMaxTableRoots];
    static float snap(double v) noexcept {
        return std::fabs(v) < 1e-7 ? 0.f : static_cast<float>(v);
    }
    explicit Roots(int p) noexcept : ip(p) {
        if (ip > kMaxTableRoots) return;
        for (int r = 0; r < 2 * ip; ++r) {
            c[r] = snap(std::cos(kTwoPi * r / (2 * ip)));
            s[r] = snap(std::sin(kTwoPi * r / (2 * ip)));
        }
    }
    // cos and sin of pi r / ip; ip_known equals ip.
    void get(int ip_known, int64_t r, float* cr, float* sr) const noexcept {
        // 2 ip is one full turn, so the reduction changes nothing but the index: for ip = 5, r =
        // 12 reads entry 2.
        r %= 2 * ip_known;
        if (ip_known <= kMaxTableRoots) {
            *cr = c[r];
            *sr = s[r];
        } else {
            *cr = snap(std::cos(kTwoPi * static_cast<double>(r) / (2 * ip_known)));
            *sr = snap(std::sin(kTwoPi * static_cast<double>(r) / (2 * ip_known)));
        }
    }
};

// One forward stage: in is (ido, l1, ip), out (ido, ip, l1); wa the stage's twiddles (ido
// floats per j >= 1: cosine and sine of each pair). Y_m = sum_j z_j e^(-2 pi i jm / ip).
void forward_stage(int ipr, int l1, int ido, const float* in, float* out, const float* wa,
                   const Roots& roots) noexcept {
    const int ip = ipr;
    auto root = [&](int64_t r, float* c, float* s) { roots.get(ip, r, c, s); };
    // i runs inside a spectrum, k over the l1 groups and j over the ip spectra to merge. In the
    // output the ip slots of one group lie together and form one spectrum of ip * ido floats.
    auto src = [&](int i, int k, int j) { return in[i + ido * (k + l1 * j)]; };
    auto dst = [&](int i, int s, int k) -> float& { return out[i + ido * (s + ip * k)]; };
    for (int k = 0; k < l1; ++k) {
        // Frequency 0 of every sub-spectrum: real inputs.
        for (int m = 0; 2 * m <= ip; ++m) {
            float yr = 0, yi = 0;
            for (int j = 0; j < ip; ++j) {
                float c, s;
                // The index is 64 bits wide because 2 * j * m outgrows 32 bits for a large prime
                // factor: near 50000 it reaches about 5e9.
                root(int64_t{2} * j * m, &c, &s);
                yr += src(0, k, j) * c;
                yi -= src(0, k, j) * s;
            }
            if (m == 0)
                dst(0, 0, k) = yr;
            else {
                // The real part ends slot 2m - 1 and the imaginary part opens slot 2m, so they are
                // neighbours in memory. For ip = 3 and ido = 1 the output is Y0, Re Y1, Im Y1.
                // When 2m equals ip the value is real and needs no second float.
                dst(ido - 1, 2 * m - 1, k) = yr;
                if (2 * m < ip) dst(0, 2 * m, k) = yi;
            }
        }
        // Frequency pairs: twiddled inputs, then the ip-point DFT.
        for (int p = 1; p + 1 < ido; p += 2) {
            auto z_direct = [&](int j, float* zr, float* zi) {
                const float ar = src(p, k, j), ai = src(p + 1, k, j);
                if (j == 0) {
                    *zr = ar;
                    *zi = ai;
                } else {
                    // Row j - 1 of the stage's twiddles, applied as a product with c - i s. Input
                    // 0 has angle 0 and therefore no row.
                    const float c = wa[(j - 1) * ido + p - 1], s = wa[(j - 1) * ido + p];
                    *zr = ar * c + ai * s;
                    *zi = ai * c - ar * s;
                }
            };
            // Up to 64 factors the twiddled inputs are formed once.
            float zr_buf[kMaxTableRoots], zi_buf[kMaxTableRoots];
            const bool cached = ip <= kMaxTableRoots;
            if (cached)
                for (int j = 0; j < ip; ++j) z_direct(j, &zr_buf[j], &zi_buf[j]);
            auto z = [&](int j, float* zr, float* zi) {
                if (cached) {
                    *zr = zr_buf[j];
                    *zi = zi_buf[j];
                } else {
                    z_direct(j, zr, zi);
                }
            };
            for (int m = 0; m < ip; ++m) {
                float yr = 0, yi = 0;
                for (int j = 0; j < ip; ++j) {
                    float c, s, zr, zi;
                    root(int64_t{2} * j * m, &c, &s);
                    z(j, &zr, &zi);
                    yr += zr * c + zi * s;
                    yi += zi * c - zr * s;
                }
                // Each m lands in exactly one place: slot 2m while 2m is below ip, otherwise a
                // mirrored slot. For ip = 4, m = 0 and 1 fill slots 0 and 2, and m = 2 and 3 fill
                // slots 3 and 1.
                if (2 * m < ip) {
                    dst(p, 2 * m, k) = yr;
                    dst(p + 1, 2 * m, k) = yi;
                }
                const int mm = ip - m;  // Y_m is the conjugate of slot 2 mm - 1
                if (m > 0 && 2 * mm <= ip) {
                    // These outputs lie past the middle of the merged spectrum, so their
                    // conjugates are stored, counting down from the slot's end. With ido = 5, p =
                    // 1 and mm = 1 they go to floats 2 and 3 of slot 1, which is frequency 4 of
                    // the merged spectrum.
                    dst(ido - p - 2, 2 * mm - 1, k) = yr;
                    dst(ido - p - 1, 2 * mm - 1, k) = -yi;
                }
            }
        }
        // Even ido: the real middle frequency of every sub-spectrum.
        if (ido % 2 == 0) {
            // Here the twiddle is e^(-i pi j / ip), half a DFT step, so it is folded into the odd
            // factor 2m + 1 and needs no table entry. For odd ip the last value is real.
            for (int m = 0; 2 * m + 1 <= ip; ++m) {
                float yr = 0, yi = 0;
                for (int j = 0; j < ip; ++j) {
                    float c, s;
                    root(int64_t{j} * (2 * m + 1), &c, &s);
                    yr += src(ido - 1, k, j) * c;
                    yi -= src(ido - 1, k, j) * s;
                }
                dst(ido - 1, 2 * m, k) = yr;
                if (2 * m + 1 < ip) dst(0, 2 * m + 1, k) = yi;
            }
        }
    }
}

// One backward stage, the inverse of forward_stage scaled by ip: in is (ido, ip, l1), out
// (ido, l1, ip). z_j = sum_m Y_m e^(2 pi i jm / ip), then untwiddled.
void backward_stage(int ipr, int l1, int ido, const float* in, float* out, const float* wa,
                    const Roots& roots) noexcept {
    const int ip = ipr;
    auto root = [&](int64_t r, float* c, float* s) { roots.get(ip, r, c, s); };
    auto src = [&](int i, int s, int k) { return in[i + ido * (s + ip * k)]; };
    auto dst = [&](int i, int k, int j) -> float& { return out[i + ido * (k + l1 * j)]; };
    for (int k = 0; k < l1; ++k) {
        for (int j = 0; j < ip; ++j) {
            float a = src(0, 0, k);
            for (int m = 1; 2 * m <= ip; ++m) {
                const float br = src(ido - 1, 2 * m - 1, k);
                const float bi = 2 * m < ip ? src(0, 2 * m, k) : 0.f;
                float c, s;
                root(int64_t{2} * j * m, &c, &s);
                // Only half of the spectrum is stored. A stored pair and its conjugate together
                // add twice the real part; for even ip the term at 2m = ip has no partner and
                // counts once.
                a += (2 * m < ip ? 2.f : 1.f) * (br * c - bi * s);
            }
            dst(0, k, j) = a;
        }
        for (int p = 1; p + 1 < ido; p += 2) {
            auto y_direct = [&](int m, float* yr, float* yi) {
                // Rebuilds all ip values from the packed slots; the upper ones come from the
                // mirrored positions forward_stage wrote and are conjugated back.
                if (2 * m < ip) {
                    *yr = src(p, 2 * m, k);
                    *yi = src(p + 1, 2 * m, k);
                } else {
                    *yr = src(ido - p - 2, 2 * (ip - m) - 1, k);
                    *yi = -src(ido - p - 1, 2 * (ip - m) - 1, k);
                }
            };
            float yr_buf[kMaxTableRoots], yi_buf[kMaxTableRoots];
            const bool cached = ip <= kMaxTableRoots;
            if (cached)
                for (int m = 0; m < ip; ++m) y_direct(m, &yr_buf[m], &yi_buf[m]);
            auto y = [&](int m, float* yr, float* yi) {
                if (cached) {
                    *yr = yr_buf[m];
                    *yi = yi_buf[m];
                } else {
                    y_direct(m, yr, yi);
                }
            };
            for (int j = 0; j < ip; ++j) {
                float zr = 0, zi = 0;
                for (int m = 0; m < ip; ++m) {
                    float c, s, yr, yi;
                    root(int64_t{2} * j * m, &c, &s);
                    y(m, &yr, &yi);
                    zr += yr * c - yi * s;
                    zi += yi * c + yr * s;
                }
                if (j == 0) {
                    dst(p, k, 0) = zr;
                    dst(p + 1, k, 0) = zi;
                } else {
                    // Untwiddling follows the DFT and multiplies by c + i s, which undoes the
                    // product with c - i s made before the forward DFT.
                    const float c = wa[(j - 1) * ido + p - 1], s = wa[(j - 1) * ido + p];
                    dst(p, k, j) = zr * c - zi * s;
                    dst(p + 1, k, j) = zi * c + zr * s;
                }
            }
        }
        if (ido % 2 == 0) {
            for (int j = 0; j < ip; ++j) {
                float a = 0;
                for (int m = 0; 2 * m + 1 <= ip; ++m) {
                    const float br = src(ido - 1, 2 * m, k);
                    const float bi = 2 * m + 1 < ip ? src(0, 2 * m + 1, k) : 0.f;
                    float c, s;
                    root(int64_t{j} * (2 * m + 1), &c, &s);
                    a += (2 * m + 1 < ip ? 2.f : 1.f) * (br * c - bi * s);
                }
                dst(ido - 1, k, j) = a;
            }
        }
    }
}

// The ip = 2 and ip = 4 stages with the DFT written out: the roots are 1, i, -1, -i (and
// e^(i pi / 4) at the middle frequency), so no products with them remain. Same layouts and
// results as forward_stage and backward_stage.
constexpr float kHalfSqrt2 = 0.70710678118654752f;

void forward_stage2(int l1, int ido, const float* in, float* out, const float* wa) noexcept {
    auto src = [&](int i, int k, int j) { return in[i + ido * (k + l1 * j)]; };
    auto dst = [&](int i, int s, int k) -> float& { return out[i + ido * (s + 2 * k)]; };
    for (int k = 0; k < l1; ++k) {
        const float s0 = src(0, k, 0), s1 = src(0, k, 1);
        dst(0, 0, k) = s0 + s1;
        dst(ido - 1, 1, k) = s0 - s1;
        for (int p = 1; p + 1 < ido; p += 2) {
            const float c = wa[p - 1], s = wa[p];
            const float ar = src(p, k, 1), ai = src(p + 1, k, 1);
            const float zr1 = ar * c + ai * s, zi1 = ai * c - ar * s;
            const float zr0 = src(p, k, 0), zi0 = src(p + 1, k, 0);
            dst(p, 0, k) = zr0 + zr1;
            dst(p + 1, 0, k) = zi0 + zi1;
            dst(ido - p - 2, 1, k) = zr0 - zr1;
            dst(ido - p - 1, 1, k) = zi1 - zi0;
        }
        if (ido % 2 == 0) {
            // The twiddle is -i here, so the two real inputs simply become the real and the
            // negated imaginary part of one value.
            dst(ido - 1, 0, k) = src(ido - 1, k, 0);
            dst(0, 1, k) = -src(ido - 1, k, 1);
        }
    }
}

// Sums and differences of inputs 0 and 2 and of inputs 1 and 3 are formed first and then combined,
// so after twiddling a frequency pair takes additions only.
void forward_stage4(int l1, int ido, const float* in, float* out, const float* wa) noexcept {
    auto src = [&](int i, int k, int j) { return in[i + ido * (k + l1 * j)]; };
    auto dst = [&](int i, int s, int k) -> float& { return out[i + ido * (s + 4 * k)]; };
    for (int k = 0; k < l1; ++k) {
        const float s0 = src(0, k, 0), s1 = src(0, k, 1), s2 = src(0, k, 2), s3 = src(0, k, 3);
        dst(0, 0, k) = (s0 + s2) + (s1 + s3);
        dst(ido - 1, 1, k) = s0 - s2;
        dst(0, 2, k) = s3 - s1;
        dst(ido - 1, 3, k) = (s0 + s2) - (s1 + s3);
        for (int p = 1; p + 1 < ido; p += 2) {
            float zr[4], zi[4];
            zr[0] = src(p, k, 0);
            zi[0] = src(p + 1, k, 0);
            for (int j = 1; j < 4; ++j) {
                const float c = wa[(j - 1) * ido + p - 1], s = wa[(j - 1) * ido + p];
                const float ar = src(p, k, j), ai = src(p + 1, k, j);
                zr[j] = ar * c + ai * s;
                zi[j] = ai * c - ar * s;
            }
            // Y0 = z0 + z1 + z2 + z3, Y1 = z0 - i z1 - z2 + i z3, Y2 = z0 - z1 + z2 - z3,
            // Y3 = z0 + i z1 - z2 - i z3.
            const float er = zr[0] + zr[2], ei = zi[0] + zi[2];
            const float dr = zr[0] - zr[2], di = zi[0] - zi[2];
            const float fr = zr[1] + zr[3], fi = zi[1] + zi[3];
            const float gr = zr[1] - zr[3], gi = zi[1] - zi[3];
            dst(p, 0, k) = er + fr;
            dst(p + 1, 0, k) = ei + fi;
            dst(p, 2, k) = dr + gi;
            dst(p + 1, 2, k) = di - gr;
            dst(ido - p - 2, 3, k) = er - fr;
            dst(ido - p - 1, 3, k) = fi - ei;
            dst(ido - p - 2, 1, k) = dr - gi;
            dst(ido - p - 1, 1, k) = -(di + gr);
        }
        if (ido % 2 == 0) {
            const float t0 = src(ido - 1, k, 0), t1 = src(ido - 1, k, 1);
            const float t2 = src(ido - 1, k, 2), t3 = src(ido - 1, k, 3);
            // The inputs are turned by 0, 45, 90 and 135 degrees, so t2 enters the imaginary parts
            // alone, while t1 and t3 share one factor.
            const float d = kHalfSqrt2 * (t1 - t3), e = kHalfSqrt2 * (t1 + t3);
            dst(ido - 1, 0, k) = t0 + d;
            dst(0, 1, k) = -t2 - e;
            dst(ido - 1, 2, k) = t0 - d;
            dst(0, 3, k) = t2 - e;
        }
    }
}

void backward_stage2(int l1, int ido, const float* in, float* out, const float* wa) noexcept {
    auto src = [&](int i, int s, int k) { return in[i + ido * (s + 2 * k)]; };
    auto dst = [&](int i, int k, int j) -> float& { return out[i + ido * (k + l1 * j)]; };
    for (int k = 0; k < l1; ++k) {
        const float a = src(0, 0, k), br = src(ido - 1, 1, k);
        dst(0, k, 0) = a + br;
        dst(0, k, 1) = a - br;
        for (int p = 1; p + 1 < ido; p += 2) {
            const float yr0 = src(p, 0, k), yi0 = src(p + 1, 0, k);
            const float yr1 = src(ido - p - 2, 1, k), yi1 = -src(ido - p - 1, 1, k);
            dst(p, k, 0) = yr0 + yr1;
            dst(p + 1, k, 0) = yi0 + yi1;
            const float zr = yr0 - yr1, zi = yi0 - yi1;
            const float c = wa[p - 1], s = wa[p];
            dst(p, k, 1) = zr * c - zi * s;
            dst(p + 1, k, 1) = zi * c + zr * s;
        }
        if (ido % 2 == 0) {
            // The 2 matches the gain the other frequencies get from their sums, and the minus
            // undoes the one forward_stage2 stored.
            dst(ido - 1, k, 0) = 2.f * src(ido - 1, 0, k);
            dst(ido - 1, k, 1) = -2.f * src(0, 1, k);
        }
    }
}

void backward_stage4(int l1, int ido, const float* in, float* out, const float* wa) noexcept {
    auto src = [&](int i, int s, int k) { return in[i + ido * (s + 4 * k)]; };
    auto dst = [&](int i, int k, int j) -> float& { return out[i + ido * (k + l1 * j)]; };
    for (int k = 0; k < l1; ++k) {
        const float a = src(0, 0, k), br1 = src(ido - 1, 1, k), bi1 = src(0, 2, k);
        const float br2 = src(ido - 1, 3, k);
        // Y1 also stands for its conjugate Y3, hence the factor 2; Y0 and Y2 are real and count
        // once.
        dst(0, k, 0) = (a + br2) + 2.f * br1;
        dst(0, k, 1) = (a - br2) - 2.f * bi1;
        dst(0, k, 2) = (a + br2) - 2.f * br1;
        dst(0, k, 3) = (a - br2) + 2.f * bi1;
        for (int p = 1; p + 1 < ido; p += 2) {
            const float yr0 = src(p, 0, k), yi0 = src(p + 1, 0, k);
            const float yr1 = src(p, 2, k), yi1 = src(p + 1, 2, k);
            const float yr2 = src(ido - p - 2, 3, k), yi2 = -src(ido - p - 1, 3, k);
            const float yr3 = src(ido - p - 2, 1, k), yi3 = -src(ido - p - 1, 1, k);
            // z0 = Y0 + Y1 + Y2 + Y3, z1 = Y0 + i Y1 - Y2 - i Y3, z2 = Y0 - Y1 + Y2 - Y3,
            // z3 = Y0 - i Y1 - Y2 + i Y3.
            const float er = yr0 + yr2, ei = yi0 + yi2;
            const float dr = yr0 - yr2, di = yi0 - yi2;
            const float fr = yr1 + yr3, fi = yi1 + yi3;
            const float gr = yr1 - yr3, gi = yi1 - yi3;
            dst(p, k, 0) = er + fr;
            dst(p + 1, k, 0) = ei + fi;
            const float zr[3] = {dr - gi, er - fr, dr + gi};
            const float zi[3] = {di + gr, ei - fi, di - gr};
            for (int j = 1; j < 4; ++j) {
                const float c = wa[(j - 1) * ido + p - 1], s = wa[(j - 1) * ido + p];
                dst(p, k, j) = zr[j - 1] * c - zi[j - 1] * s;
                dst(p + 1, k, j) = zi[j - 1] * c + zr[j - 1] * s;
            }
        }
        if (ido % 2 == 0) {
            const float br0 = src(ido - 1, 0, k), bi0 = src(0, 1, k);
            const float br1m = src(ido - 1, 2, k), bi1m = src(0, 3, k);
            // The doubling for a conjugate pair times the 45 degree root.
            const float h2 = 2.f * kHalfSqrt2;
            dst(ido - 1, k, 0) = 2.f * (br0 + br1m);
            dst(ido - 1, k, 1) = h2 * (br0 - bi0) - h2 * (br1m + bi1m);
            dst(ido - 1, k, 2) = 2.f * (bi1m - bi0);
            dst(ido - 1, k, 3) = h2 * (br1m - bi1m) - h2 * (br0 + bi0);
        }
    }
}

// l1 * ip * ido must equal n. in and out must not overlap, because a stage still reads inputs
// after writing its first outputs.
template <bool kForward>
void run_stage(int ip, int l1, int ido, const float* in, float* out, const float* wa) noexcept {
    if (ip == 2) {
        kForward ? forward_stage2(l1, ido, in, out, wa) : backward_stage2(l1, ido, in, out, wa);
    } else if (ip == 4) {
        kForward ? forward_stage4(l1, ido, in, out, wa) : backward_stage4(l1, ido, in, out, wa);
    } else {
        const Roots roots(ip);
        kForward ? forward_stage(ip, l1, ido, in, out, wa, roots)
                 : backward_stage(ip, l1, ido, in, out, wa, roots);
    }
}

// Trial factors 4, 2, 3, 5, then the odd numbers from 7; a 2 found after another factor moves
// to the front.
void factorize(int n, int32_t* f) noexcept {
    // Factors start at f[2]. For n = 8 the trials find 4 and then 2, and the 2 moves ahead, so the
    // list reads 2, 4. Once the fours are divided out, at most one 2 is left.
    int nl = n, nf = 0, ntry = 0, j = 0;
    static constexpr int kTry[4] = {4, 2, 3, 5};
    while (nl > 1) {
        ntry = j < 4 ? kTry[j] : ntry + 2;
        ++j;
        while (nl % ntry == 0) {
            nl /= ntry;
            f[2 + nf++] = ntry;
            if (ntry == 2 && nf != 1) {
                for (int i = nf - 1; i > 0; --i) f[2 + i] = f[1 + i];
                f[2] = 2;
            }
        }
    }
    f[0] = n;
    f[1] = nf;
}

// The twiddles of every stage but the last, from l1 = 1 upwards.
void twiddles(int n, const int32_t* f, float* wa) noexcept {
    const float argh = static_cast<float>(kTwoPi) / static_cast<float>(n);
    int is = 0, l1 = 1;
    // The last factor has ido = 1, thus no frequency pairs and no twiddles.
    for (int k1 = 0; k1 + 1 < f[1]; ++k1) {
        const int ip = f[2 + k1], l2 = l1 * ip, ido = n / l2;
        int ld = 0;
        for (int j = 1; j < ip; ++j) {
            ld += l1;
            // Row j holds the angles 2 pi j l1 fi / n for fi = 1, 2 and so on. For n = 8 with
            // factors 2 and 4, the first stage has ido = 4 and a single row with the cosine and
            // sine of 45 degrees. Rows are ido floats apart even where fewer are filled, as the
            // stages index them by that stride.
            const float argld = static_cast<float>(ld) * argh;
            float fi = 0;
            for (int ii = 2, i = is; ii < ido; ii += 2) {
                fi += 1.f;
                const float arg = fi * argld;
                wa[i++] = static_cast<float>(std::cos(arg));
                wa[i++] = static_cast<float>(std::sin(arg));
            }
            is += ido;
        }
        l1 = l2;
    }
}

// Offset of stage k1's twiddles (stages counted from the first factor).
int twiddle_offset(int n, const int32_t* f, int k1) noexcept {
    // Must match the layout twiddles writes: ip - 1 rows of ido floats per stage. The sum equals n
    // - n / l1 and so stays below n; for n = 8 with factors 2 and 4, stage 1 starts at 4.
    int off = 0, l1 = 1;
    for (int k = 0; k < k1; ++k) {
        const int ip = f[2 + k], l2 = l1 * ip;
        off += (ip - 1) * (n / l2);
        l1 = l2;
    }
    return off;
}

}  // namespace

// Overwrites *l without freeing it, so a table in use must be cleared first. After a failure the
// table is empty and owns nothing.
bool drft_init(drft_table* l, int n) noexcept {
    *l = drft_table{};
    if (n < 1) return false;
    // Scratch space takes the first n floats and the twiddles start at trig + n. The size is
    // computed as size_t, so a large n cannot overflow int.
    l->trig = static_cast<float*>(std::calloc(static_cast<size_t>(3) * n, sizeof(float)));
    // Two leading values and room for 30 factors; a 32-bit n has at most 19, as in 3^19.
    l->factors = static_cast<int32_t*>(std::calloc(32, sizeof(int32_t)));
    if (!l->trig || !l->factors) {
        drft_clear(l);
        return false;
    }
    l->n = n;
    if (n == 1) return true;
    factorize(n, l->factors);
    twiddles(n, l->factors, l->trig + n);
    return true;
}

void drft_clear(drft_table* l) noexcept {
    if (!l) return;
    std::free(l->trig);
    std::free(l->factors);
    *l = drft_table{};
}

void drft_forward(drft_table* l, float* data) noexcept {
    const int n = l->n;
    if (n <= 1) return;
    const int32_t* f = l->factors;
    float* a = data;
    float* b = l->trig;
    int l2 = n;
    // For n = 8 the factor 4 runs first with l1 = 2 and ido = 1, then the factor 2 with l1 = 1 and
    // ido = 4.
    for (int k1 = f[1] - 1; k1 >= 0; --k1) {
        const int ip = f[2 + k1], l1 = l2 / ip, ido = n / l2;
        run_stage<true>(ip, l1, ido, a, b, l->trig + n + twiddle_offset(n, f, k1));
        float* t = a;
        a = b;
        b = t;
        l2 = l1;
    }
    // The buffers swap after each stage, so an odd number of stages leaves the result in the
    // scratch buffer.
    if (a != data) std::memcpy(data, a, sizeof(float) * static_cast<size_t>(n));
}

// Expects the packing drft_forward leaves. A caller who wants the original samples back must
// divide by n. The stages are undone in reverse order, each with the l1, ido and twiddles of its
// forward counterpart.
void drft_backward(drft_table* l, float* data) noexcept {
    const int n = l->n;
    if (n <= 1) return;
    const int32_t* f = l->factors;
    float* a = data;
    float* b = l->trig;
    int l1 = 1;
    for (int k1 = 0; k1 < f[1]; ++k1) {
        const int ip = f[2 + k1], l2 = l1 * ip, ido = n / l2;
        run_stage<false>(ip, l1, ido, a, b, l->trig + n + twiddle_offset(n, f, k1));
        float* t = a;
        a = b;
        b = t;
        l1 = l2;
    }
    if (a != data) std::memcpy(data, a, sizeof(float) * static_cast<size_t>(n));
}

}  // namespace sonavel
