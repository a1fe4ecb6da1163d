// Linear prediction of the encoder: autocorrelation and the Levinson-Durbin recursion in double
// precision, and the predictor run forward to extend a signal.
#include <cstdlib>

#include "drft.h"

namespace sonavel {

// Derives m linear prediction coefficients from n samples, and runs such a filter forward to
// produce n further samples. Coefficient 0 belongs to the newest sample, and the coefficients are
// stored negated, which is why the predictor subtracts its products.
float vorbis_lpc_from_data(const float* data, float* lpci, int n, int m) noexcept {
    if (m <= 0) return 0.f;
    // One allocation holds two arrays: m + 1 autocorrelation lags, then the m coefficients.
    double* aut = static_cast<double*>(std::calloc(static_cast<size_t>(2 * m + 1), sizeof(double)));
    if (!aut) {
        for (int i = 0; i < m; ++i) lpci[i] = 0;
        return 0.f;
    }
    double* lpc = aut + m + 1;
    for (int j = m; j >= 0; --j) {
        double d = 0;
        for (int i = j; i < n; ++i) d += static_cast<double>(data[i]) * data[i - j];
        aut[j] = d;
    }
    double error = aut[0] * 1.0000000001;
    // Silence gives error 0 against 1e-10, so every coefficient becomes zero and nothing is
    // divided by zero.
    const double epsilon = 1e-9 * aut[0] + 1e-10;
    for (int i = 0; i < m; ++i) {
        if (error < epsilon) {
            for (int j = i; j < m; ++j) lpc[j] = 0;
            break;
        }
        double r = -aut[i + 1];
        for (int j = 0; j < i; ++j) r -= lpc[j] * aut[i - j];
        r /= error;
        lpc[i] = r;
        for (int j = 0; j < i / 2; ++j) {
            const double t = lpc[j];
            lpc[j] += r * lpc[i - 1 - j];
            lpc[i - 1 - j] += r * t;
        }
        // For odd i the middle coefficient is its own mirror: at i = 3 the loop pairs 0 with 2 and
        // leaves 1.
        if (i & 1) lpc[i / 2] += lpc[i / 2] * r;
        error *= 1. - r * r;
    }
    // Coefficient j shrinks by .99 to the power j + 1: .99, .9801 and so on. The returned error
    // predates this.
    double g = .99, damp = g;
    for (int j = 0; j < m; ++j) {
        lpc[j] *= damp;
        damp *= g;
    }
    for (int j = 0; j < m; ++j) lpci[j] = static_cast<float>(lpc[j]);
    std::free(aut);
    return static_cast<float>(error);
}

bool vorbis_lpc_predict(const float* coeff, const float* prime, int m, float* data,
                        int64_t n) noexcept {
    if (n <= 0) return true;
    const size_t len = static_cast<size_t>(m) + static_cast<size_t>(n);
    float* work = static_cast<float*>(std::malloc(len * sizeof(float)));
    if (!work) return false;
    for (int i = 0; i < m; ++i) work[i] = prime ? prime[i] : 0.f;
    for (int64_t i = 0; i < n; ++i) {
        float y = 0;
        for (int j = 0; j < m; ++j) y -= work[i + j] * coeff[m - 1 - j];
        // Each output joins the history, so later samples are predicted from earlier predictions.
        data[i] = work[m + i] = y;
    }
    std::free(work);
    return true;
}

}  // namespace sonavel
