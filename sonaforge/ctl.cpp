// Control requests over the high-level settings.
#include <cmath>

#include "convert.h"
#include "sonaforge.h"
#include "templates.h"

namespace sonaforge {
namespace {

// NaN takes the lower bound, so the stored setting is a number within lo .. hi whatever the caller
// passes: a lowpass request of 120 becomes 99, NaN becomes 2.
double clamp(double v, double lo, double hi) {
    return std::isnan(v) ? lo : std::fmin(std::fmax(v, lo), hi);
}

// Stores the midpoint of the two averages: 96000 and 128000 give 112000. The sum is formed in
// double, so two large rates cannot overflow. Null clears the average.
void rate_average(vorbis_encode_setup* hi, const ve_rate_args_old* a) {
    hi->bitrate_av = a ? to_i32((static_cast<double>(a->av_lo) + a->av_hi) * .5) : 0;
}

void rate_limits(vorbis_encode_setup* hi, const ve_rate_args_old* a) {
    if (!a) {
        hi->bitrate_min = hi->bitrate_max = 0;
    } else {
        hi->bitrate_min = a->hard_min;
        hi->bitrate_max = a->hard_max;
        // The window in seconds times the midpoint of the limits gives bits: 2 s with 64000 and
        // 192000 gives 256000.
        hi->bitrate_reservoir =
            to_i32(a->hard_window * (static_cast<double>(hi->bitrate_max) + hi->bitrate_min) * .5);
    }
    // Applies on both paths: a zero or negative window still leaves 128 bits, and a null argument
    // keeps the earlier reservoir if it is at least that large.
    if (hi->bitrate_reservoir < 128) hi->bitrate_reservoir = 128;
}

// Multiplies in double and saturates: 3000000 kb/s becomes INT32_MAX instead of wrapping.
int32_t kbps(int32_t v) {
    return to_i32(v * 1000.);
}

// Checks all values before storing the first, so a refused request changes nothing. Null turns
// management off but keeps the stored rates.
int rate_set(vorbis_encode_setup* hi, const ve_rate_args* a) {
    if (!a) {
        hi->managed = 0;
        return 0;
    }
    // Two rates are compared when both are positive, so an unset one cannot cause a refusal. The
    // negated tests on damping and bias also refuse NaN, which a plain comparison would let
    // through.
    const bool refused =
        (a->min_kbps > 0 && a->average_kbps > 0 && a->min_kbps > a->average_kbps) ||
        (a->max_kbps > 0 && a->average_kbps > 0 && a->max_kbps < a->average_kbps) ||
        (a->min_kbps > 0 && a->max_kbps > 0 && a->min_kbps > a->max_kbps) ||
        !(a->average_damping > 0) || a->reservoir_bits < 0 || !(a->reservoir_bias >= 0) ||
        a->reservoir_bias > 1;
    if (refused) return VORBIS_ERR_INVALID;
    hi->managed = a->active;
    hi->bitrate_min = kbps(a->min_kbps);
    hi->bitrate_max = kbps(a->max_kbps);
    hi->bitrate_av = kbps(a->average_kbps);
    hi->bitrate_av_damp = a->average_damping;
    hi->bitrate_reservoir = a->reservoir_bits;
    hi->bitrate_reservoir_bias = a->reservoir_bias;
    return 0;
}

// Repeats the template search with the request stored by choose_mode. The template and base
// setting are replaced after a successful search.
int coupling_set(vorbis_info* vi, vorbis_encode_setup* hi, int flag) {
    hi->coupling = flag != 0;
    if (!hi->setup_template) return VORBIS_ERR_NOT_IMPLEMENTED;
    double base = 0.;
    // A channel count of -1 matches no channel-specific template, which leaves those whose
    // restriction is -1.
    const ve_setup_template* t = get_setup_template(hi->coupling ? vi->channels : -1, vi->rate,
                                                    hi->request, hi->managed != 0, &base);
    if (!t) return VORBIS_ERR_NOT_IMPLEMENTED;
    hi->setup_template = t;
    hi->base_setting = base;
    // Reads the template and base setting, so both must be stored before it. A lowpass chosen by
    // the caller survives; the other settings derived from the base are computed afresh.
    vorbis_encode_setup_setting(vi, vi->channels, vi->rate);
    return 0;
}

}  // namespace
}  // namespace sonaforge

using namespace sonaforge;

extern "C" int vorbis_encode_ctl(vorbis_info* vi, int request, void* arg) {
    vorbis_codec_setup* ci = vi ? vi->codec_setup : nullptr;
    if (!ci) return VORBIS_ERR_INVALID;
    vorbis_encode_setup* hi = &ci->encode_setup;
    // Once built, the setup is not built again, so a changed setting could not reach it. 0x21 has
    // low bits 1 and is refused; 0x20 has 0 and passes.
    if ((request & 0xf) && hi->locked) return VORBIS_ERR_INVALID;
    // Both casts are made before the request is known; a branch may use just the one that matches
    // its argument type.
    auto* old = static_cast<ve_rate_args_old*>(arg);
    auto* real = static_cast<double*>(arg);
    switch (request) {
        case VE_REQ_RATE_OLD_GET:
            if (!old) return VORBIS_ERR_INVALID;
            old->active = hi->managed;
            old->hard_window = old->av_window =
                vi->rate ? hi->bitrate_reservoir / static_cast<double>(vi->rate) : 0.;
            old->av_window_center = 1.;
            old->hard_min = hi->bitrate_min;
            old->hard_max = hi->bitrate_max;
            // The midpoint is all that was kept, so 96000 and 128000 read back as 112000 twice.
            old->av_lo = old->av_hi = hi->bitrate_av;
            return 0;
        case VE_REQ_RATE_OLD_SET:
            if (!old) {
                hi->managed = 0;
                return 0;
            }
            hi->managed = old->active;
            rate_average(hi, old);
            rate_limits(hi, old);
            return 0;
        case VE_REQ_RATE_OLD_AVERAGE:
            rate_average(hi, old);
            return 0;
        case VE_REQ_RATE_OLD_LIMITS:
            rate_limits(hi, old);
            return 0;
        case VE_REQ_RATE_GET: {
            auto* a = static_cast<ve_rate_args*>(arg);
            if (!a) return VORBIS_ERR_INVALID;
            a->active = hi->managed;
            // Division truncates toward zero: 64500 reads as 64, and an unset rate of -1 reads as
            // 0.
            a->min_kbps = hi->bitrate_min / 1000;
            a->max_kbps = hi->bitrate_max / 1000;
            a->average_kbps = hi->bitrate_av / 1000;
            a->average_damping = hi->bitrate_av_damp;
            a->reservoir_bits = hi->bitrate_reservoir;
            a->reservoir_bias = hi->bitrate_reservoir_bias;
            return 0;
        }
        case VE_REQ_RATE_SET:
            return rate_set(hi, static_cast<const ve_rate_args*>(arg));
        case VE_REQ_LOWPASS_GET:
            if (!real) return VORBIS_ERR_INVALID;
            *real = hi->lowpass_khz;
            return 0;
        case VE_REQ_LOWPASS_SET:
            if (!real) return VORBIS_ERR_INVALID;
            hi->lowpass_khz = clamp(*real, 2., 99.);
            // Keeps vorbis_encode_setup_setting from replacing this value with the template's when
            // the coupling is changed later.
            hi->lowpass_set = 1;
            return 0;
        case VE_REQ_IMPULSE_GET:
            if (!real) return VORBIS_ERR_INVALID;
            *real = hi->impulse_noisetune;
            return 0;
        case VE_REQ_IMPULSE_SET:
            if (!real) return VORBIS_ERR_INVALID;
            hi->impulse_noisetune = clamp(*real, -15., 0.);
            return 0;
        case VE_REQ_COUPLING_GET:
            if (!arg) return VORBIS_ERR_INVALID;
            *static_cast<int*>(arg) = hi->coupling;
            return 0;
        case VE_REQ_COUPLING_SET:
            if (!arg) return VORBIS_ERR_INVALID;
            return coupling_set(vi, hi, *static_cast<int*>(arg));
        default:
            return VORBIS_ERR_NOT_IMPLEMENTED;
    }
}
