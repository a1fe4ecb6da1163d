// Layer I frame bodies: allocations, scale factors and twelve sets of sample codes, dequantised
// and handed to the synthesis.
#include "MPEGaudio.h"

namespace {

struct ScaleFactors {
    float v[64];
};

// 2^(1 - i/3), the scale factors of ISO/IEC 11172-3 Table 3-B.1: 2^(1 - q) x 2^(-r/3) for
// i = 3q + r, exact in double up to the cube roots. Index 63 is not used and gives 0.
constexpr ScaleFactors make_scalefactors() {
    constexpr double kRoots[3] = {1.0, 0.79370052598409973738, 0.62996052494743658238};
    ScaleFactors s{};
    double power = 2.0;
    for (int i = 0; i < 63; ++i) {
        s.v[i] = static_cast<float>(power * kRoots[i % 3]);
        if (i % 3 == 2) power /= 2;
    }
    return s;
}

constexpr ScaleFactors kScaleFactors = make_scalefactors();

// For an allocation n (codes of n + 1 bits): factor 2 / (2^(n+1) - 1), offset
// -(2^(n+1) - 2) / (2^(n+1) - 1), so that code x factor + offset spans -1 + 2^-n .. 1 - 2^-n.
// Allocation 15 is forbidden and gives silence.
struct Layer1Quant {
    float factor[16];
    float offset[16];
};

constexpr Layer1Quant make_layer1_quant() {
    Layer1Quant q{};
    for (int n = 1; n < 15; ++n) {
        const double steps = double((2 << n) - 1);
        q.factor[n] = static_cast<float>(2.0 / steps);
        q.offset[n] = static_cast<float>(-double((2 << n) - 2) / steps);
    }
    return q;
}

constexpr Layer1Quant kLayer1 = make_layer1_quant();

}  // namespace

const float (&MPEGaudio::scalefactorstable)[64] = kScaleFactors.v;

void MPEGaudio::extractlayer1() {
    const int channels = input_stereo ? 2 : 1;
    int allocation[2][32] = {};
    float scalefactor[2][32] = {};
    for (int sb = 0; sb < bound; ++sb) {
        allocation[0][sb] = getbits(4);
        allocation[1][sb] = getbits(4);
    }
    for (int sb = bound; sb < 32; ++sb) allocation[0][sb] = allocation[1][sb] = getbits(4);
    for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (allocation[ch][sb]) scalefactor[ch][sb] = scalefactorstable[getbits(6)];
        }
    }

    const int outputs = output_stereo ? 2 : 1;
    for (int s = 0; s < 12; ++s) {
        int code[2][32];
        for (int sb = 0; sb < bound; ++sb) {
            for (int ch = 0; ch < 2; ++ch) {
                const int a = allocation[ch][sb];
                if (a) code[ch][sb] = getbits(a + 1);
            }
        }
        for (int sb = bound; sb < 32; ++sb) {
            const int a = allocation[0][sb];
            if (a) code[0][sb] = code[1][sb] = getbits(a + 1);
        }
        float fraction[2][32];
        for (int ch = 0; ch < outputs; ++ch) {
            for (int sb = 0; sb < 32; ++sb) {
                const int a = allocation[ch][sb];
                fraction[ch][sb] =
                    a ? (float(code[ch][sb]) * kLayer1.factor[a] + kLayer1.offset[a]) *
                            scalefactor[ch][sb]
                      : 0.0f;
            }
        }
        subbandsynthesis(fraction[0], fraction[1]);
    }
}
