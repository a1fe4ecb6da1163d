// Layer II frame bodies: allocations by the table the bit rate selects, scale-factor selection,
// scale factors for the three parts of the frame, and twelve granules of grouped or plain codes.
#include <algorithm>

#include "MPEGaudio.h"

namespace {

// Grouped triples: for each code v of n steps, ((2 digit_k) - (n - 1)) / n for the base-n digits
// k = 0, 1, 2 of v, the first sample being the least significant digit. These are the final
// dequantised fractions (C x (s + D) of ISO/IEC 11172-3 Table 3-B.4).
template <int N>
struct GroupTable {
    float v[N * N * N][3];
};

template <int N>
constexpr GroupTable<N> make_group() {
    GroupTable<N> g{};
    for (int code = 0; code < N * N * N; ++code) {
        int rest = code;
        for (int k = 0; k < 3; ++k) {
            g.v[code][k] = static_cast<float>(2 * (rest % N) - (N - 1)) / static_cast<float>(N);
            rest /= N;
        }
    }
    return g;
}

constexpr GroupTable<3> kGroup5 = make_group<3>();   // 27 triples, 5-bit codes
constexpr GroupTable<5> kGroup7 = make_group<5>();   // 125 triples, 7-bit codes
constexpr GroupTable<9> kGroup10 = make_group<9>();  // 729 triples, 10-bit codes

// A class of quantisation (Table 3-B.4): grouped classes give their triples from a table;
// plain ones read three codes of bits each, giving code x factor - 1, then C x (x + D).
struct QuantClass {
    const float (*group)[3];
    int last;  // last code of the group table
    int bits;  // code length
    float factor, c, d;
};

constexpr QuantClass grouped(const float (*table)[3], int steps, int bits) {
    return {table, steps * steps * steps - 1, bits, 0.f, 0.f, 0.f};
}

// Plain classes of steps = 2^bits - 1: factor 2^(1 - bits), C = 2^bits / steps, D = 2^(1 - bits).
constexpr QuantClass plain(int bits) {
    const double steps = double((1 << bits) - 1);
    const double step = 2.0 / double(1 << bits);
    return {nullptr,
            0,
            bits,
            static_cast<float>(step),
            static_cast<float>(double(1 << bits) / steps),
            static_cast<float>(step)};
}

constexpr QuantClass kNone = {nullptr, 0, 0, 0.f, 0.f, 0.f};
constexpr QuantClass k3 = grouped(kGroup5.v, 3, 5);
constexpr QuantClass k5 = grouped(kGroup7.v, 5, 7);
constexpr QuantClass k9 = grouped(kGroup10.v, 9, 10);
constexpr QuantClass k7 = plain(3);

// Allocation value -> class, one row per group of subbands (ISO/IEC 11172-3 Tables 3-B.2a to
// 3-B.2d, ISO/IEC 13818-3 Table B.1).
constexpr QuantClass kTableA[16] = {kNone,     k3,        k5,        k9,       plain(4),  plain(5),
                                    plain(6),  plain(7),  plain(8),  plain(9), plain(10), plain(11),
                                    plain(12), plain(13), plain(14), plain(15)};
constexpr QuantClass kTableB1[16] = {
    kNone,    k3,        k7,        plain(4),  plain(5),  plain(6),  plain(7),  plain(8),
    plain(9), plain(10), plain(11), plain(12), plain(13), plain(14), plain(15), plain(16)};
constexpr QuantClass kTableB2[16] = {kNone,     k3,        k5,        k7,       k9,       plain(4),
                                     plain(5),  plain(6),  plain(7),  plain(8), plain(9), plain(10),
                                     plain(11), plain(12), plain(13), plain(16)};
constexpr QuantClass kTableB3[8] = {kNone, k3, k5, k7, k9, plain(4), plain(5), plain(16)};
constexpr QuantClass kTableB4[4] = {kNone, k3, k5, plain(16)};
constexpr QuantClass kTableL1[16] = {kNone,     k3,        k5,        k7,       k9,       plain(4),
                                     plain(5),  plain(6),  plain(7),  plain(8), plain(9), plain(10),
                                     plain(11), plain(12), plain(13), plain(14)};
constexpr QuantClass kTableL2[8] = {kNone, k3, k5, k9, plain(4), plain(5), plain(6), plain(7)};
constexpr QuantClass kTableL3[4] = {kNone, k3, k5, k9};

// The allocation field width and the class row of each subband, for the small (0) and large (1)
// MPEG-1 tables and the table of the lower sampling frequencies (2).
struct SubbandTables {
    int bits[32];
    const QuantClass* row[32];
};

constexpr SubbandTables make_tables(int which) {
    SubbandTables t{};
    for (int sb = 0; sb < 32; ++sb) {
        if (which == 0) {
            t.bits[sb] = sb < 2 ? 4 : 3;
            t.row[sb] = kTableA;
        } else if (which == 1) {
            t.bits[sb] = sb < 11 ? 4 : sb < 23 ? 3 : 2;
            t.row[sb] = sb < 3 ? kTableB1 : sb < 11 ? kTableB2 : sb < 23 ? kTableB3 : kTableB4;
        } else {
            t.bits[sb] = sb < 4 ? 4 : sb < 11 ? 3 : 2;
            t.row[sb] = sb < 4 ? kTableL1 : sb < 11 ? kTableL2 : kTableL3;
        }
    }
    return t;
}

constexpr SubbandTables kSubbandTables[3] = {make_tables(0), make_tables(1), make_tables(2)};

}  // namespace

void MPEGaudio::extractlayer2() {
    const SubbandTables& tables = kSubbandTables[layer2_lower_rate ? 2 : layer2_large_tables];
    const int channels = input_stereo ? 2 : 1;
    const QuantClass* cls[2][32] = {};
    for (int sb = 0; sb < bound; ++sb) {
        cls[0][sb] = &tables.row[sb][getbits(tables.bits[sb])];
        cls[1][sb] = &tables.row[sb][getbits(tables.bits[sb])];
    }
    for (int sb = bound; sb < sblimit; ++sb) {
        cls[0][sb] = cls[1][sb] = &tables.row[sb][getbits(tables.bits[sb])];
    }

    int selection[2][32] = {};
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (cls[ch][sb]->bits) selection[ch][sb] = getbits(2);
        }
    }
    float scalefactor[2][3][32] = {};
    for (int sb = 0; sb < sblimit; ++sb) {
        for (int ch = 0; ch < channels; ++ch) {
            if (!cls[ch][sb]->bits) continue;
            float* part[3] = {&scalefactor[ch][0][sb], &scalefactor[ch][1][sb],
                              &scalefactor[ch][2][sb]};
            switch (selection[ch][sb]) {
                case 0:
                    *part[0] = scalefactorstable[getbits(6)];
                    *part[1] = scalefactorstable[getbits(6)];
                    *part[2] = scalefactorstable[getbits(6)];
                    break;
                case 1:
                    *part[0] = *part[1] = scalefactorstable[getbits(6)];
                    *part[2] = scalefactorstable[getbits(6)];
                    break;
                case 2:
                    *part[0] = *part[1] = *part[2] = scalefactorstable[getbits(6)];
                    break;
                default:
                    *part[0] = scalefactorstable[getbits(6)];
                    *part[1] = *part[2] = scalefactorstable[getbits(6)];
                    break;
            }
        }
    }

    const int outputs = output_stereo ? 2 : 1;
    // The frame's 36 slots per channel, synthesised together; subbands from sblimit on stay zero.
    alignas(32) float fraction[2][36][32] = {};
    // Three values of one class before the scale factor: a grouped triple, or three plain
    // codes, each x = code x factor - 1 becoming C x (x + D).
    const auto read_samples = [this](const QuantClass* q, float* x) {
        if (!q->bits) {
            x[0] = x[1] = x[2] = 0.0f;
        } else if (q->group) {
            const float* triple = q->group[std::min(getbits(q->bits), q->last)];
            x[0] = triple[0];
            x[1] = triple[1];
            x[2] = triple[2];
        } else {
            for (int s = 0; s < 3; ++s) {
                x[s] = q->c * ((float(getbits(q->bits)) * q->factor - 1.0f) + q->d);
            }
        }
    };
    // The three values of a subband times its scale factor, into three consecutive slots.
    const auto scale_samples = [](const float* x, float f, float* out) {
        out[0] = x[0] * f;
        out[32] = x[1] * f;
        out[64] = x[2] * f;
    };
    for (int granule = 0; granule < 12; ++granule) {
        const int part = granule / 4;
        const int slot = 3 * granule;
        float x[3];
        for (int sb = 0; sb < bound; ++sb) {
            for (int ch = 0; ch < channels; ++ch) {
                read_samples(cls[ch][sb], x);
                if (ch >= outputs) continue;  // a mono device hears the left channel only
                scale_samples(x, scalefactor[ch][part][sb], &fraction[ch][slot][sb]);
            }
        }
        for (int sb = bound; sb < sblimit; ++sb) {
            read_samples(cls[0][sb], x);
            for (int ch = 0; ch < outputs; ++ch) {
                scale_samples(x, scalefactor[ch][part][sb], &fraction[ch][slot][sb]);
            }
        }
    }
    subbandsynthesis(fraction[0][0], fraction[1][0], 36);
}
