// Line spectral pairs: the floor-0 curve from LSP angles, and LPC coefficients to LSP angles.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "backends.h"

namespace sonavel {

namespace {

constexpr float kPi = 3.14159265358979323846f;

// Chebyshev rewrite of a polynomial of order ord, in place.
void cheby(float* g, int ord) {
    g[0] *= .5f;
    for (int i = 2; i <= ord; ++i) {
        for (int j = ord; j >= i; --j) {
            g[j - 2] -= g[j];
            g[j] += g[j];
        }
    }
}

// Real roots by Laguerre's method with deflation (defl: ord + 1 doubles of scratch); false when
// a root is complex.
bool laguerre_with_deflation(const float* a, int ord, float* r, double* defl) {
    for (int i = 0; i <= ord; ++i) defl[i] = a[i];
    for (int m = ord; m > 0; --m) {
        double x = 0, delta;
        // Converges within a few steps on the real-rooted polynomials of an LPC filter; the
        // bound only keeps degenerate input from looping.
        int steps = 0;
        do {
            double p = defl[m], pp = 0, ppp = 0;
            for (int i = m; i > 0; --i) {
                ppp = x * ppp + pp;
                pp = x * pp + p;
                p = x * p + defl[i - 1];
            }
            ppp *= 2;  // the Horner step gives half the second derivative
            double denom = (m - 1) * ((m - 1) * pp * pp - m * p * ppp);
            if (denom < 0) return false;
            if (pp > 0) {
                denom = pp + std::sqrt(denom);
                if (denom < 1e-6) denom = 1e-6;
            } else {
                denom = pp - std::sqrt(denom);
                if (denom > -1e-6) denom = -1e-6;
            }
            delta = m * p / denom;
            x -= delta;
            if (++steps > 1000) return false;
        } while (std::fabs(delta / x) >= 1e-11);
        r[m - 1] = static_cast<float>(x);
        // Deflate by the root found and drop the lowest coefficient.
        for (int i = m; i > 0; --i) defl[i - 1] += x * defl[i];
        ++defl;
    }
    return true;
}

// Polishes the roots by Newton-Raphson (root: ord doubles of scratch); leaves them unchanged
// when 41 passes do not converge.
void newton_raphson(const float* a, int ord, float* r, double* root) {
    for (int i = 0; i < ord; ++i) root[i] = r[i];
    for (int pass = 0; pass < 41; ++pass) {
        double error = 0;
        for (int i = 0; i < ord; ++i) {
            double pp = 0.;
            const double rooti = root[i];
            double p = a[ord];
            for (int k = ord - 1; k >= 0; --k) {
                pp = pp * rooti + p;
                p = p * rooti + a[k];
            }
            const double delta = p / pp;
            root[i] -= delta;
            error += delta * delta;
        }
        if (!(error > 1e-20)) {
            for (int i = 0; i < ord; ++i) r[i] = static_cast<float>(root[i]);
            return;
        }
    }
}

}  // namespace

void vorbis_lsp_to_curve(float* curve, const int32_t* map, int n, int ln, float* lsp, int m,
                         float amp, float ampoffset) noexcept {
    const float wdel = kPi / static_cast<float>(ln);
    for (int i = 0; i < m; ++i) lsp[i] = 2.f * std::cos(lsp[i]);

    int i = 0;
    while (i < n) {
        const int k = map[i];
        float p = .5f;
        float q = .5f;
        const float w = 2.f * std::cos(wdel * static_cast<float>(k));
        int j = 1;
        for (; j < m; j += 2) {
            q *= w - lsp[j - 1];
            p *= w - lsp[j];
        }
        if (j == m) {
            // Odd order: one more zero of the sum polynomial.
            q *= w - lsp[j - 1];
            p *= p * (4.f - w * w);
            q *= q;
        } else {
            p *= p * (2.f - w);
            q *= q * (2.f + w);
        }
        const float value = std::exp((amp / std::sqrt(p + q) - ampoffset) * .11512925f);
        curve[i] *= value;
        while (++i < n && map[i] == k) curve[i] *= value;
    }
}

}  // namespace sonavel

extern "C" int vorbis_lpc_to_lsp(float* lpc, float* lsp, int m) {
    using namespace sonavel;
    if (m < 1) return -1;
    const int g1_order = (m + 1) >> 1;
    const int g2_order = m >> 1;
    const size_t slots = static_cast<size_t>(g1_order) + 1;
    // g1, g2 and their roots (floats), then double scratch for the root finders.
    void* mem = std::malloc(slots * (4 * sizeof(float) + sizeof(double)));
    if (!mem) return -1;
    auto* scratch = static_cast<double*>(mem);
    float* g1 = reinterpret_cast<float*>(scratch + slots);
    float* g2 = g1 + slots;
    float* g1r = g2 + slots;
    float* g2r = g1r + slots;

    // Sum and difference polynomials with their trivial roots removed.
    g1[g1_order] = 1.f;
    for (int i = 1; i <= g1_order; ++i) g1[g1_order - i] = lpc[i - 1] + lpc[m - i];
    g2[g2_order] = 1.f;
    for (int i = 1; i <= g2_order; ++i) g2[g2_order - i] = lpc[i - 1] - lpc[m - i];
    if (g1_order > g2_order) {
        for (int i = 2; i <= g2_order; ++i) g2[g2_order - i] += g2[g2_order - i + 2];
    } else {
        for (int i = 1; i <= g1_order; ++i) g1[g1_order - i] -= g1[g1_order - i + 1];
        for (int i = 1; i <= g2_order; ++i) g2[g2_order - i] += g2[g2_order - i + 1];
    }

    // In cos(w): roots in -1 .. 1.
    cheby(g1, g1_order);
    cheby(g2, g2_order);
    if (!laguerre_with_deflation(g1, g1_order, g1r, scratch) ||
        !laguerre_with_deflation(g2, g2_order, g2r, scratch)) {
        std::free(mem);
        return -1;
    }
    newton_raphson(g1, g1_order, g1r, scratch);
    newton_raphson(g2, g2_order, g2r, scratch);

    std::sort(g1r, g1r + g1_order, std::greater<float>());
    std::sort(g2r, g2r + g2_order, std::greater<float>());
    for (int i = 0; i < g1_order; ++i) lsp[i * 2] = std::acos(g1r[i]);
    for (int i = 0; i < g2_order; ++i) lsp[i * 2 + 1] = std::acos(g2r[i]);
    std::free(mem);
    return 0;
}
