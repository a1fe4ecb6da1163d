// Envelope detection for the block cutter.
#include "envelope.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codec_internal.h"

namespace sonavel {

namespace {

// Slides a short window over each channel's PCM, reduces it to a few band levels and marks the
// steps where a level jumps or drops against its recent past. _ve_envelope_search extends the
// marks and looks ahead for one that matters to the next block size; _ve_envelope_mark asks
// whether the current block's span holds one. Both work on the detector hung on the backend, which
// _ve_envelope_init must have filled. _ve_envelope_shift rebases its positions by the given sample
// count.
constexpr int kMinStretch = 2;
constexpr int kMarkLookBehind = 2;
constexpr int kInitialMarks = 128;
constexpr float kPi = 3.14159265358979323846f;
// First spread bin and bin count of each band. Neighbours overlap: {2, 4} covers bins 2 .. 5 and
// {4, 5} covers 4 .. 8.
constexpr int32_t kBandRanges[kEnvelopeBands][2] = {{2, 4},  {4, 5},  {6, 6}, {9, 8},
                                                    {13, 8}, {17, 8}, {22, 8}};

envelope_detector* detector_of(vorbis_dsp* v) noexcept {
    return static_cast<envelope_detector*>(v->backend->envelope);
}

// Trigger bits of one window of one channel: 1 pre-echo, 2 post-echo, 4 restart the stretch.
int analyse_window(envelope_detector* e, const vorbis_psy_global* gi, const float* data,
                   envelope_filter* filters) noexcept {
    const int n = e->window_length;
    float vec[kEnvelopeWindow];
    float v[kEnvelopeWindow / 2];
    // The longer since the last restart, the more history is compared and the smaller the penalty.
    // Up to stretch 5 the penalty is full; at stretch 10 it is 10 / 2 - 2 = 3 lower, and it never
    // drops below zero.
    const int s = std::max(kMinStretch, e->stretch / 2);
    const float penalty =
        std::clamp(gi->stretch_penalty - static_cast<float>(e->stretch / 2 - kMinStretch), 0.f,
                   std::max(0.f, gi->stretch_penalty));
    for (int i = 0; i < n; ++i) vec[i] = data[i] * e->mdct_window[i];
    mdct_forward(&e->mdct, vec, v);

    // Near DC: a 15-window running sum, rebuilt from the partial sum when the ring wraps.
    envelope_filter* dc = filters;
    const float t = v[0] * v[0] + .7f * v[1] * v[1] + .2f * v[2] * v[2];
    float decay;
    const int p = dc->near_pos;
    // Taking the sum afresh from the partial once per lap keeps float rounding error from building
    // up in the add-and-subtract total.
    if (p == 0) {
        decay = dc->near_dc_sum = dc->near_dc_partial + t;
        dc->near_dc_partial = t;
    } else {
        decay = dc->near_dc_sum += t;
        dc->near_dc_partial += t;
    }
    // The oldest value leaves only after decay was read, so decay covers the history plus the new
    // value, hence the division by kEnvelopeNearDcHistory + 1 below.
    dc->near_dc_sum -= dc->near_dc[p];
    dc->near_dc[p] = t;
    dc->near_pos = p + 1 == kEnvelopeNearDcHistory ? 0 : p + 1;
    decay = envelope_todb(decay * (1.f / (kEnvelopeNearDcHistory + 1))) * .5f - 15.f;

    float spread[kEnvelopeWindow / 4];
    for (int i = 0; i < n / 2; i += 2) {
        float x = envelope_todb(v[i] * v[i] + v[i + 1] * v[i + 1]) * .5f;
        x = std::max(x, decay);
        x = std::max(x, e->min_energy);
        spread[i >> 1] = x;
        // The floor set by the near-DC energy sinks 8 per bin, so it lifts mainly the lowest bins:
        // from -15 it goes to -23, then -31.
        decay -= 8.f;
    }

    int ret = 0;
    for (int b = 0; b < kEnvelopeBands; ++b) {
        const envelope_band& band = e->bands[b];
        float acc = 0;
        for (int k = 0; k < band.count; ++k) acc += spread[band.begin + k] * band.window[k];
        const float a = acc * band.total;
        envelope_filter* f = filters + b;
        float* h = f->amp_history;
        // q starts at the previous window's level, which is grouped with the new one as "post";
        // the s levels before it are "pre". The walk reads s + 1 slots, so s must stay below
        // kEnvelopeAmpHistory.
        int q = f->amp_pos - 1;
        if (q < 0) q += kEnvelopeAmpHistory;
        const float postmax = std::max(a, h[q]), postmin = std::min(a, h[q]);
        float premax = -99999.f, premin = 99999.f;
        for (int i = 0; i < s; ++i) {
            if (--q < 0) q += kEnvelopeAmpHistory;
            premax = std::max(premax, h[q]);
            premin = std::min(premin, h[q]);
        }
        h[f->amp_pos] = a;
        f->amp_pos = f->amp_pos + 1 == kEnvelopeAmpHistory ? 0 : f->amp_pos + 1;
        // One band is enough to trigger. With a threshold of 20 and a penalty of 5, a level must
        // rise more than 25 above the highest earlier one. The penalty likewise demands a deeper
        // fall for post-echo.
        if (postmax - premax > gi->preecho_thresh[b] + penalty) ret |= 1 | 4;
        if (postmin - premin < gi->postecho_thresh[b] - penalty) ret |= 2;
    }
    return ret;
}

}  // namespace

bool _ve_envelope_init(envelope_detector* e, const vorbis_info* vi) noexcept {
    *e = envelope_detector{};
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || vi->channels < 1) return false;
    e->channels = vi->channels;
    e->window_length = kEnvelopeWindow;
    e->search_step = kEnvelopeStep;
    e->min_energy = ci->psy_g_param.preecho_min_energy;
    e->cursor = ci->blocksizes[1] / 2;
    e->mark_storage = kInitialMarks;
    bool ok = mdct_init(&e->mdct, kEnvelopeWindow);
    e->mdct_window = static_cast<float*>(std::malloc(sizeof(float) * kEnvelopeWindow));
    // One run of kEnvelopeBands filters per channel, with zeroed histories. The first filter of
    // each run also carries that channel's near-DC state.
    e->filters = static_cast<envelope_filter*>(
        std::calloc(static_cast<size_t>(e->channels) * kEnvelopeBands, sizeof(envelope_filter)));
    e->marks = static_cast<int32_t*>(std::calloc(kInitialMarks, sizeof(int32_t)));
    ok = ok && e->mdct_window && e->filters && e->marks;
    if (ok) {
        for (int i = 0; i < kEnvelopeWindow; ++i) {
            const float s = std::sin(static_cast<float>(i) / (kEnvelopeWindow - 1.f) * kPi);
            e->mdct_window[i] = s * s;
        }
    }
    for (int b = 0; ok && b < kEnvelopeBands; ++b) {
        envelope_band& band = e->bands[b];
        band.begin = kBandRanges[b][0];
        band.count = kBandRanges[b][1];
        band.window = static_cast<float*>(std::malloc(sizeof(float) * band.count));
        if (!band.window) {
            ok = false;
            break;
        }
        float sum = 0;
        for (int i = 0; i < band.count; ++i) {
            band.window[i] = std::sin((static_cast<float>(i) + .5f) / band.count * kPi);
            sum += band.window[i];
        }
        // Makes the band level a weighted mean, so bands of different widths compare alike.
        // Sampling the sine at half positions keeps every weight, and so the sum, above zero.
        band.total = 1.f / sum;
    }
    if (!ok) _ve_envelope_clear(e);
    return ok;
}

void _ve_envelope_clear(envelope_detector* e) noexcept {
    if (!e) return;
    mdct_clear(&e->mdct);
    for (envelope_band& band : e->bands) std::free(band.window);
    std::free(e->mdct_window);
    std::free(e->filters);
    std::free(e->marks);
    *e = envelope_detector{};
}

// Returns 0 when a mark lies ahead of the current centre, 1 when the stretch up to test has none,
// and -1 when the analysed data ends first or the marks cannot grow.
int _ve_envelope_search(vorbis_dsp* v) noexcept {
    const vorbis_info* vi = v->info;
    const vorbis_codec_setup* ci = setup_of(vi);
    const vorbis_psy_global* gi = &ci->psy_g_param;
    envelope_detector* e = detector_of(v);
    const int step = e->search_step;
    const int32_t first = std::max(0, e->current / step);
    // Stops early enough that each window lies wholly inside the PCM received so far. With step
    // 64, window 128 and 4096 samples, last is 64 - 2 - 2 = 60.
    const int32_t last = v->pcm_current / step - e->window_length / step - kMarkLookBehind;
    if (last + 6 > e->mark_storage) {
        const int32_t storage = last + 6;
        int32_t* marks = static_cast<int32_t*>(
            std::realloc(e->marks, sizeof(int32_t) * static_cast<size_t>(storage)));
        if (!marks) return -1;
        // _ve_envelope_mark may read up to mark_storage, so the new tail must not hold garbage.
        std::memset(marks + e->mark_storage, 0,
                    sizeof(int32_t) * static_cast<size_t>(storage - e->mark_storage));
        e->marks = marks;
        e->mark_storage = storage;
    }
    for (int32_t j = first; j < last; ++j) {
        int ret = 0;
        e->stretch = std::min(e->stretch + 1, kEnvelopeMaxStretch);
        for (int c = 0; c < e->channels; ++c)
            ret |= analyse_window(e, gi, v->pcm[c] + static_cast<ptrdiff_t>(j) * step,
                                  e->filters + c * kEnvelopeBands);
        // Clears the slot two ahead, not j itself, because the previous window may already have
        // set j.
        e->marks[j + kMarkLookBehind] = 0;
        if (ret & 1) e->marks[j] = e->marks[j + 1] = 1;
        if (ret & 2) {
            e->marks[j] = 1;
            if (j > 0) e->marks[j - 1] = 1;
        }
        // The increment at the top of the loop turns this into 0 for the next window.
        if (ret & 4) e->stretch = -1;
    }
    e->current = std::max(e->current, last * step);

    const int32_t center_w = v->center_w;
    // Block centres lie a quarter of both sizes apart, so this is the centre of a short block that
    // would follow a long next block. For sizes 256 and 2048 with a long current block it is
    // center_w + 512 + 1024 + 64.
    const int32_t test =
        center_w + ci->blocksizes[v->w] / 4 + ci->blocksizes[1] / 2 + ci->blocksizes[0] / 4;
    for (int32_t x = e->cursor; x < e->current - step; x += step) {
        if (x >= test) return 1;
        // Saved before the mark test, so the next search resumes at this same step and finds the
        // mark again until center_w reaches it.
        e->cursor = x;
        if (e->marks[x / step] && x > center_w) {
            e->current_mark = x;
            return 0;
        }
    }
    return -1;
}

int _ve_envelope_mark(vorbis_dsp* v) noexcept {
    const vorbis_codec_setup* ci = setup_of(v->info);
    envelope_detector* e = detector_of(v);
    const int32_t center_w = v->center_w;
    int32_t begin = center_w - ci->blocksizes[v->w] / 4;
    int32_t end = center_w + ci->blocksizes[v->w] / 4;
    // A long block's span depends on its neighbours: 2048 between a short 256 and a long one runs
    // from center_w - 576 to center_w + 1024. A short block counts both neighbours as short.
    if (v->w) {
        begin -= ci->blocksizes[v->last_w] / 4;
        end += ci->blocksizes[v->next_w] / 4;
    } else {
        begin -= ci->blocksizes[0] / 4;
        end += ci->blocksizes[0] / 4;
    }
    if (e->current_mark >= begin && e->current_mark < end) return 1;
    const int32_t first = std::max(0, begin / e->search_step);
    const int32_t stop = std::min(end / e->search_step, e->mark_storage);
    for (int32_t i = first; i < stop; ++i)
        if (e->marks[i]) return 1;
    return 0;
}

void _ve_envelope_shift(envelope_detector* e, int32_t shift) noexcept {
    const int32_t step = e->search_step;
    const int32_t moved = shift / step;
    // Keeps the two slots beyond current that the last window may have set; search clears later
    // ones as it gets there. Marks move by whole steps but positions by samples, so shift must be
    // a multiple of step to keep them aligned.
    const int32_t keep = std::min(e->current / step + kMarkLookBehind, e->mark_storage) - moved;
    if (keep > 0 && moved > 0)
        std::memmove(e->marks, e->marks + moved, sizeof(int32_t) * static_cast<size_t>(keep));
    e->current -= shift;
    if (e->current_mark >= 0) e->current_mark -= shift;
    e->cursor -= shift;
}

}  // namespace sonavel
