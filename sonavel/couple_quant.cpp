// Quantisation of a block's spectrum against its floors: square-polar coupling of channel
// pairs (lossless where a line is strong, point stereo where it is weak) and noise
// normalisation of what would quantise to zero.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "backends.h"
#include "psy.h"

namespace sonavel {

namespace {

// Turns MDCT lines into integers measured in floor units, one partition at a time. iwork arrives
// holding floor table indices and leaves holding the quantised values, so the indices are gone
// after a call. In each partition the channels are first quantised alone; the coupling steps then
// run in list order on those results, and one step's output can feed a later one. Signed energies,
// floors and flags sit in block arena memory and carry the state from the first pass to the
// second.
constexpr double stereo_threshholds[] = {0.0, .5, 1.0, 1.5, 2.5, 4.5, 8.5, 16.5, 9e10};
// Replaces the first table beyond the point limit when a spectrum has more than 1000 lines: index
// 5 asks for 4.5 times the floor there but 2.5 here. In both, 0.0 makes every line count as
// strong, while 9e10 is practically out of reach.
constexpr double stereo_threshholds_limited[] = {0.0, .5, 1.0, 1.5, 2.0, 2.5, 4.5, 8.5, 9e10};
constexpr int kThresholds = 9;
// Quantised values stay within +-2^29, so coupling differences cannot overflow; the residue
// books clamp long before.
constexpr float kMaxQuant = 536870912.f;

int apsort(const void* a, const void* b) {
    const float f1 = **static_cast<const float* const*>(a);
    const float f2 = **static_cast<const float* const*>(b);
    return (f1 < f2) - (f1 > f2);
}

// floor(sqrt(v) + 0.5) with the sign of sign; v is an energy ratio, never negative, so the
// truncation is the floor.
inline int32_t rounded_root(float v, float sign) {
    float r = std::sqrt(v) + .5f;
    // The negated comparison also catches NaN. Both NaN and too large values must go before the
    // cast, whose result would be undefined for them.
    if (!(r < kMaxQuant)) r = std::isnan(r) ? 0.f : kMaxQuant;
    const auto q = static_cast<int32_t>(r);
    return sign < 0.f ? -q : q;
}

// Working data of one channel over one partition.
struct PartitionWork {
    float* raw;     // the squared MDCT carrying its sign
    float* quant;   // energy the quantised value stands for
    float* floor;   // the squared floor
    int32_t* flag;  // 1: quantised losslessly, normalisation leaves it alone
};

// Rounds the partition's lines [0, n) into out; small values are promoted to +-1 in order of
// energy while the energy they stand for reaches the threshold.
void noise_normalize(const psy_lookup* p, int limit, PartitionWork& w, const int32_t* flags, int i,
                     int n, int32_t* out, const float** sort) {
    const vorbis_psy_info* vi = p->info;
    int start = vi->normalize_enabled ? vi->normalize_start - i : n;
    start = std::min(start, n);
    float acc = 0.f;
    int count = 0;
    int j = 0;
    for (; j < start; ++j) {
        if (flags && flags[j]) continue;
        out[j] = rounded_root(w.quant[j] / w.floor[j], w.raw[j]);
    }
    for (j = std::max(j, 0); j < n; ++j) {
        if (flags && flags[j]) continue;
        const float v = w.quant[j] / w.floor[j];
        // sqrt(.25) + .5 is 1, so the lines below .25 are those that would round to 0. In the
        // coupled pass, where flags is given, only lines from limit on are collected.
        if (v < .25f && (!flags || j >= limit - i)) {
            acc += v;
            sort[count++] = w.quant + j;
        } else {
            out[j] = rounded_root(v, w.raw[j]);
            w.quant[j] = static_cast<float>(out[j]) * static_cast<float>(out[j]) * w.floor[j];
        }
    }
    if (!count) return;
    std::qsort(sort, static_cast<size_t>(count), sizeof(*sort), apsort);
    for (j = 0; j < count; ++j) {
        const auto k = static_cast<int>(sort[j] - w.quant);
        // Each promotion spends 1, the ratio that +-1 stands for. Eight lines of 0.125 add up to
        // 1.0: with a threshold of 0.5 the strongest becomes +-1, which leaves 0, and the other
        // seven become 0.
        if (acc >= vi->normalize_threshold) {
            out[k] = std::signbit(w.raw[k]) ? -1 : 1;
            acc -= 1.f;
            w.quant[k] = w.floor[k];
        } else {
            out[k] = 0;
            w.quant[k] = 0.f;
        }
    }
}

}  // namespace

// Both causes of a false return are checked before iwork or nonzero is written, so the caller's
// arrays are then unchanged.
bool _vp_couple_quantize_normalize(int blobno, const vorbis_psy_global* g, const psy_lookup* p,
                                   const mapping0_info* vi, float** mdct, int32_t** iwork,
                                   int* nonzero, int sliding_lowpass, int ch,
                                   vorbis_block* vb) noexcept {
    const int n = p->n;
    const vorbis_psy_info* pi = p->info;
    const int partition = pi->normalize_enabled ? pi->normalize_partition : 16;
    if (partition < 1) return false;
    const int limit = g->coupling_point_limit[pi->block_flag][blobno];
    const int pre = std::clamp(g->coupling_prepoint_amp[blobno], 0, kThresholds - 1);
    const int post = std::clamp(g->coupling_postpoint_amp[blobno], 0, kThresholds - 1);
    const auto prepoint = static_cast<float>(stereo_threshholds[pre]);
    const auto postpoint =
        static_cast<float>(n > 1000 ? stereo_threshholds_limited[post] : stereo_threshholds[post]);

    // One partition's working data for every channel.
    const auto width = static_cast<size_t>(partition);
    const auto channels = static_cast<size_t>(ch);
    auto* work = block_alloc<PartitionWork>(vb, channels);
    auto* values = block_alloc<float>(vb, 3 * width * channels);
    auto* flags = block_alloc<int32_t>(vb, width * channels);
    auto* nz = block_alloc<int>(vb, channels);
    auto** sort = block_alloc<const float*>(vb, width);
    if (!work || !values || !flags || !nz || !sort) return false;
    for (size_t k = 0; k < channels; ++k) {
        work[k].raw = values + 3 * width * k;
        work[k].quant = work[k].raw + width;
        work[k].floor = work[k].quant + width;
        work[k].flag = flags + width * k;
    }

    for (int i = 0; i < n; i += partition) {
        const int jn = std::min(partition, n - i);
        // Coupling marks a silent partner as active in this copy only. Marking nonzero itself here
        // would make the next partition read that channel's iwork as floor indices instead of
        // taking the silent branch.
        std::memcpy(nz, nonzero, sizeof(*nz) * channels);
        std::memset(flags, 0, sizeof(*flags) * width * channels);
        for (int k = 0; k < ch; ++k) {
            PartitionWork& w = work[k];
            int32_t* iout = iwork[k] + i;
            const float* m = mdct[k] + i;
            if (!nz[k]) {
                for (int j = 0; j < jn; ++j) {
                    w.floor[j] = 1e-10f;
                    w.raw[j] = w.quant[j] = 0.f;
                    w.flag[j] = 0;
                    iout[j] = 0;
                }
                continue;
            }
            // The floors of the whole partition are read first because noise_normalize writes its
            // integers over the indices in iout.
            for (int j = 0; j < jn; ++j) {
                const float f =
                    FLOOR1_fromdB_LOOKUP[static_cast<size_t>(std::clamp(iout[j], 0, 255))];
                const float point = j >= limit - i ? postpoint : prepoint;
                w.flag[j] = std::fabs(m[j]) / f >= point;
                w.quant[j] = m[j] * m[j];
                w.raw[j] = m[j] < 0.f ? -w.quant[j] : w.quant[j];
                w.floor[j] = f * f;
            }
            noise_normalize(p, limit, w, nullptr, i, jn, iout, sort);
        }

        for (int step = 0; step < vi->coupling_steps; ++step) {
            const int mi = vi->coupling_mag[step];
            const int ai = vi->coupling_ang[step];
            if (!nz[mi] && !nz[ai]) continue;
            nz[mi] = nz[ai] = 1;
            PartitionWork& wm = work[mi];
            PartitionWork& wa = work[ai];
            int32_t* im = iwork[mi] + i;
            int32_t* ia = iwork[ai] + i;
            for (int j = 0; j < jn; ++j) {
                if (j < sliding_lowpass - i) {
                    if (wm.flag[j] || wa.flag[j]) {
                        // Lossless: the decoder's inverse coupling restores both integers.
                        wm.raw[j] = std::fabs(wm.raw[j]) + std::fabs(wa.raw[j]);
                        wm.quant[j] = wm.quant[j] + wa.quant[j];
                        wm.flag[j] = wa.flag[j] = 1;
                        const int32_t a = im[j];
                        const int32_t b = ia[j];
                        // The larger value becomes the magnitude, and the sign of the difference
                        // tells where it came from: positive for channel mi, zero or negative for
                        // ai. So (5, 3) becomes 5 and 2, (3, 5) becomes 5 and -2, and (3, -3)
                        // becomes -3 and -6.
                        if (std::abs(a) > std::abs(b)) {
                            ia[j] = a > 0 ? a - b : b - a;
                        } else {
                            ia[j] = b > 0 ? a - b : b - a;
                            im[j] = b;
                        }
                        if (ia[j] >= std::abs(im[j]) * 2) {
                            ia[j] = -ia[j];
                            im[j] = -im[j];
                        }
                    } else {
                        // Point stereo: the pair's energy on the magnitude channel alone.
                        if (j < limit - i) {
                            // Below limit opposite signs cancel; from limit on the full energy is
                            // kept and the signed sum only gives the sign. Energies 4 and -3 yield
                            // 1 here and 7 in the other branch.
                            wm.raw[j] += wa.raw[j];
                            wm.quant[j] = std::fabs(wm.raw[j]);
                        } else {
                            wm.quant[j] = std::fabs(wm.raw[j]) + std::fabs(wa.raw[j]);
                            wm.raw[j] = wm.raw[j] + wa.raw[j] < 0.f ? -wm.quant[j] : wm.quant[j];
                        }
                        wa.raw[j] = wa.quant[j] = 0.f;
                        // A later step that uses this emptied channel then takes the lossless
                        // branch.
                        wa.flag[j] = 1;
                        ia[j] = 0;
                    }
                }
                // Merged energy is measured against both floors together: 9 + 7 over 1 + 3 is 4,
                // which rounds to 2.
                wm.floor[j] = wa.floor[j] = wm.floor[j] + wa.floor[j];
            }
            noise_normalize(p, limit, wm, wm.flag, i, jn, im, sort);
        }
    }

    for (int i = 0; i < vi->coupling_steps; ++i) {
        const int mi = vi->coupling_mag[i];
        const int ai = vi->coupling_ang[i];
        if (nonzero[mi] || nonzero[ai]) nonzero[mi] = nonzero[ai] = 1;
    }
    return true;
}

}  // namespace sonavel
