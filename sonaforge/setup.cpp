// Template choice, the high-level settings, and the codec setup built from them.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "convert.h"
#include "sonaforge.h"
#include "templates.h"

namespace sonaforge {
namespace {

// row[i] x (1 - f) + row[i + 1] x f for setting s.
template <typename T>
double interp(const T* row, double s) {
    // s must not be negative, and the row needs an entry after the truncated index, because row[i
    // + 1] is read even when its weight is 0. For s = 2.25 the result is .75 x row[2] + .25 x
    // row[3].
    const int i = static_cast<int>(s);
    const double f = s - i;
    return row[i] * (1. - f) + row[i + 1] * f;
}

// The fractional-map rule: the interpolated map value picks a pair of rows and a weight; an
// exact integer above 0 takes the upper end of the lower pair.
void map_position(const double* map, double s, int* j, double* g) {
    const double v = interp(map, s);
    *j = static_cast<int>(v);
    *g = v - *j;
    // A map value of 2 gives j = 1 with weight 1, which selects row 2 without reading row 3. A
    // value of 0 stays at j = 0 with weight 0, and 2.3 gives j = 2 with weight .3.
    if (*g == 0. && *j > 0) {
        --*j;
        *g = 1.;
    }
}

double lerp(double a, double b, double f) {
    return a * (1. - f) + b * f;
}

}  // namespace

// Returns the first entry of setup_list whose channel restriction, rate range and map range admit
// the request, so list order decides where templates overlap. *base receives the step plus a
// fraction and is written on success alone.
const ve_setup_template* get_setup_template(int channels, int rate, double request, bool by_bitrate,
                                            double* base) noexcept {
    // rate_map is per channel: 128000 bits/s for two channels is looked up as 64000.
    if (by_bitrate) request /= channels;
    for (int n = 0; setup_list[n]; ++n) {
        const ve_setup_template* t = setup_list[n];
        if (t->coupling_restriction != -1 && t->coupling_restriction != channels) continue;
        if (rate < t->rate_min || rate > t->rate_max) continue;
        const double* map = by_bitrate ? t->rate_map : t->quality_map;
        const int m = t->mappings;
        // Both ends are admitted, so a request equal to the last map value gets past this test and
        // is handled after the search.
        if (request < map[0] || request > map[m]) continue;
        int j = 0;
        while (j < m && !(map[j] <= request && request < map[j + 1])) ++j;
        // The steps are half-open, so with an ascending map this is the request that equals its
        // last value. Staying .001 below m keeps the truncated index at m - 1, and interpolation
        // then reads up to entry m: with m = 11 the base is 10.999.
        if (j == m) {
            *base = m - .001;
        } else {
            // The fraction is the request's place within step j: between map values .4 and .5, a
            // request of .45 gives w of about .5 and a base of about j + .5.
            const float low = static_cast<float>(map[j]);
            const float high = static_cast<float>(map[j + 1]);
            const auto w = static_cast<float>((request - low) / (high - low));
            *base = j + w;
        }
        return t;
    }
    return nullptr;
}

// Spreads the base setting over the individual settings and writes the stream's format into vi.
// setup_template and base_setting must be stored beforehand. impulse_noisetune is not touched, so
// a caller's value is kept.
void vorbis_encode_setup_setting(vorbis_info* vi, int channels, int rate) noexcept {
    vorbis_encode_setup* hi = &vi->codec_setup->encode_setup;
    const ve_setup_template* t = hi->setup_template;
    const double b = hi->base_setting;
    vi->version = 0;
    vi->channels = channels;
    vi->rate = rate;
    hi->impulse_block = 1;
    hi->noise_normalize = 1;
    hi->stereo_point_setting = b;
    // A lowpass set through vorbis_encode_ctl has priority over the template's.
    if (!hi->lowpass_set) hi->lowpass_khz = interp(t->lowpass, b);
    hi->ath_floating_db = interp(t->ath_float, b);
    hi->ath_absolute_db = interp(t->ath_abs, b);
    hi->amplitude_track_db_per_sec = -6.;
    hi->global_setting = b;
    // The tone, noise bias and compander settings of all block types start from the same base;
    // build_psy reads them per block type.
    for (auto& blk : hi->blocks) blk = {b, b, b, b};
}

namespace {

vorbis_codec_setup* setup_of(vorbis_info* vi) {
    return vi ? vi->codec_setup : nullptr;
}

// Channel counts an identification header carries, and rates the setup can divide by.
bool stream_ok(int channels, int rate) {
    return channels >= 1 && channels <= 255 && rate >= 1;
}

// Stores the request, chooses its template and fills the settings from it.
int choose_mode(vorbis_info* vi, int channels, int rate, float request, bool by_bitrate) {
    vorbis_encode_setup* hi = &vi->codec_setup->encode_setup;
    // Kept so that a later coupling change can repeat the search with the same request.
    hi->request = request;
    double base = 0.;
    // NaN must be stopped here: it fails both range comparisons in get_setup_template, would match
    // no step, and so would end up with the highest setting.
    const ve_setup_template* t =
        std::isnan(request) ? nullptr
                            : get_setup_template(channels, rate, request, by_bitrate, &base);
    // Stored even when null, so after a failed choice vorbis_encode_setup_init refuses instead of
    // building from an earlier template.
    hi->setup_template = t;
    if (!t) return VORBIS_ERR_NOT_IMPLEMENTED;
    hi->base_setting = base;
    vorbis_encode_setup_setting(vi, channels, rate);
    hi->managed = by_bitrate;
    hi->coupling = 1;
    return 0;
}

// ---- Building ----

// Every record one build allocates, freed again when a later allocation fails.
struct Allocations {
    // Tracks the records without owning them: there is no destructor, so after a successful build
    // they stay with the codec setup.
    void* p[32];
    int n = 0;
    template <typename T>
    T* take(const T& from) {
        // A full list refuses before allocating, so no record can exist untracked. The callers
        // report it like exhausted memory.
        if (n == 32) return nullptr;
        auto* r = static_cast<T*>(std::malloc(sizeof(T)));
        if (r) {
            *r = from;
            p[n++] = r;
        }
        return r;
    }
    // Leaves the pointers stored in the codec setup dangling; vorbis_encode_setup_init must
    // restore the saved copy afterwards.
    void release() {
        while (n) std::free(p[--n]);
    }
};

// Returns the book's number in the setup, appending it when it is new. Books are matched by
// address, not by content, so residues that use the same static table share one entry. With 5
// books present, a new one gets number 5 and the count becomes 6.
int book_index(vorbis_codec_setup* ci, const vorbis_staticbook* book) {
    for (int i = 0; i < ci->books; ++i)
        if (ci->book_param[i] == book) return i;
    ci->book_param[ci->books] = const_cast<vorbis_staticbook*>(book);
    return ci->books++;
}

// Copies one floor per mapping and moves its book numbers from the template's own numbering to the
// setup's. The copy matters because the numbers are changed in place and the template must stay
// reusable.
bool build_floors(vorbis_codec_setup* ci, const ve_setup_template* t, int b, Allocations& a) {
    for (int x = 0; x < t->floor_mappings; ++x) {
        const int r = t->floor_mapping_list[x][b];
        floor1_info* f = a.take(t->floor_params[r]);
        if (!f) return false;
        int maxclass = -1;
        for (int p = 0; p < f->partitions; ++p)
            if (f->partition_class[p] > maxclass) maxclass = f->partition_class[p];
        // The highest book number has to be found before the shift below, while the numbers still
        // index floor_books[r].
        int maxbook = -1;
        for (int c = 0; c <= maxclass; ++c) {
            if (f->class_master_book[c] > maxbook) maxbook = f->class_master_book[c];
            for (int k = 0; k < 8; ++k)
                if (f->class_sub_books[c][k] > maxbook) maxbook = f->class_sub_books[c][k];
        }
        // Adds the count of books already present: with 7 in the list, local book 3 becomes 10. A
        // negative sub-book is a marker and stays unshifted.
        for (int c = 0; c <= maxclass; ++c) {
            f->class_master_book[c] += ci->books;
            for (int k = 0; k < 8; ++k)
                if (f->class_sub_books[c][k] >= 0) f->class_sub_books[c][k] += ci->books;
        }
        // Appends books 0 to maxbook as one run, without the search in book_index: reusing an
        // earlier entry would break the constant offset just applied.
        for (int k = 0; k <= maxbook; ++k)
            ci->book_param[ci->books++] = const_cast<vorbis_staticbook*>(t->floor_books[r][k]);
        ci->floor_type[ci->floors] = 1;
        // Floors are appended in mapping order. build_residue relies on this when it takes
        // floor_param[block] as the floor of that block size.
        ci->floor_param[ci->floors++] = f;
    }
    return true;
}

void build_global(vorbis_codec_setup* ci, const vorbis_encode_setup* hi) {
    const ve_setup_template* t = hi->setup_template;
    const double s = hi->global_setting;
    vorbis_psy_global* g = &ci->psy_g_param;
    // The whole record is copied from the entry for the truncated setting, then the thresholds are
    // overwritten with interpolated values. The remaining fields therefore move in steps.
    const int i = static_cast<int>(s);
    *g = t->psy_global[static_cast<int>(t->global_map[i])];
    int j;
    double f;
    map_position(t->global_map, s, &j, &f);
    for (int k = 0; k < 4; ++k) {
        g->preecho_thresh[k] = static_cast<float>(
            lerp(t->psy_global[j].preecho_thresh[k], t->psy_global[j + 1].preecho_thresh[k], f));
        g->postecho_thresh[k] = static_cast<float>(
            lerp(t->psy_global[j].postecho_thresh[k], t->psy_global[j + 1].postecho_thresh[k], f));
    }
    g->ampmax_att_per_sec = static_cast<float>(hi->amplitude_track_db_per_sec);
}

void build_stereo(vorbis_codec_setup* ci, const vorbis_encode_setup* hi, double rate) {
    const ve_setup_template* t = hi->setup_template;
    vorbis_psy_global* g = &ci->psy_g_param;
    const double s = static_cast<float>(hi->stereo_point_setting);
    const int i = static_cast<int>(s);
    const double f = s - i;
    // Without stereo modes the lowpass entries are the full block sizes, and the coupling fields
    // keep what build_global copied.
    if (!t->stereo_modes) {
        for (int v = 0; v < 15; ++v) {
            g->sliding_lowpass[0][v] = ci->blocksizes[0];
            g->sliding_lowpass[1][v] = ci->blocksizes[1];
        }
        return;
    }
    const ve_stereo_mode& lo = t->stereo_modes[i];
    const ve_stereo_mode& up = t->stereo_modes[i + 1];
    // The amplitudes come from the lower step as they are; just the frequencies below are
    // interpolated.
    std::memcpy(g->coupling_prepoint_amp, lo.pre, sizeof lo.pre);
    std::memcpy(g->coupling_postpoint_amp, lo.post, sizeof lo.post);
    for (int v = 0; v < 15; ++v) {
        // A managed setup takes 15 separate columns, while variable bitrate repeats column 7 in
        // all entries.
        const int src = hi->managed ? v : 7;
        const auto k = static_cast<float>(lerp(lo.khz[src], up.khz[src], f));
        const auto l = static_cast<float>(lerp(lo.lowpass_khz[src], up.lowpass_khz[src], f));
        for (int w = 0; w < 2; ++w) {
            g->coupling_point_limit[w][v] = to_i32(k * 1000. / rate * ci->blocksizes[w]);
            g->sliding_lowpass[w][v] = to_i32(l * 1000. / rate * ci->blocksizes[w]);
        }
        // Truncated to whole kHz. build_residue reads entry 7, or 14 when managed, to limit
        // residues of limit type 1.
        g->coupling_pk_khz[v] = static_cast<int32_t>(k);
    }
}

// Fills the psychoacoustic record of one block type from 0 to 3. Types 0 and 1 use the short block
// and 2 and 3 the long one. The record is overwritten from the common template first, so nothing
// of its earlier content remains.
void build_psy(vorbis_psy_info* p, const vorbis_encode_setup* hi, int type) {
    const ve_setup_template* t = hi->setup_template;
    const int b = static_cast<int>(hi->base_setting);
    // With impulse_block off, type 0 takes its settings from type 1, though it still reads its own
    // impulse tables.
    const int k = type == 0 && !hi->impulse_block ? 1 : type;
    const vorbis_encode_blocktype& blk = hi->blocks[k];
    const bool is_short = type < 2;

    *p = _psy_info_template;
    p->block_flag = type >> 1;
    if (hi->noise_normalize) {
        p->normalize_enabled = 1;
        p->normalize_start = t->normal_start[is_short ? 0 : 1][b];
        p->normalize_partition = t->normal_partition[is_short ? 0 : 1][b];
        p->normalize_threshold = t->normal_thresh[b];
    }

    // Tone masks.
    double s = blk.tone_mask_setting;
    int i = static_cast<int>(s);
    double f = s - i;
    // Types 1 and 2 share one table; 0 and 3 have their own.
    const ve_adj_block* adj = type == 0   ? t->tone_adj_impulse
                              : type == 3 ? t->tone_adj_long
                                          : t->tone_adj_other;
    for (int n = 0; n < 3; ++n)
        p->tone_master_att[n] = static_cast<float>(
            lerp(t->tone_master_att[i].att[n], t->tone_master_att[i + 1].att[n], f));
    p->tone_centre_boost =
        static_cast<float>(lerp(t->tone_master_att[i].boost, t->tone_master_att[i + 1].boost, f));
    p->tone_decay =
        static_cast<float>(lerp(t->tone_master_att[i].decay, t->tone_master_att[i + 1].decay, f));
    p->max_curve_db = static_cast<float>(interp(t->tone_0db, s));
    for (int n = 0; n < 17; ++n)
        p->tone_att[n] = static_cast<float>(lerp(adj[i].block[n], adj[i + 1].block[n], f));

    // Noise compander.
    int j;
    double g;
    map_position(is_short ? t->compand_short_map : t->compand_long_map, blk.noise_compand_setting,
                 &j, &g);
    for (int n = 0; n < 40; ++n)
        p->noise_compand[n] =
            static_cast<float>(lerp(t->compand[j].data[n], t->compand[j + 1].data[n], g));

    p->tone_abs_limit = static_cast<float>(interp(t->tone_suppress, blk.tone_peak_setting));

    // Noise bias.
    s = blk.noise_bias_setting;
    // i and f are reused for the noise bias position from here on, so code that needs the tone
    // mask position must stand above.
    i = static_cast<int>(s);
    f = s - i;
    const ve_noise_bias* bias = type == 0   ? t->noise_bias_impulse
                                : type == 1 ? t->noise_bias_padding
                                : type == 2 ? t->noise_bias_transition
                                            : t->noise_bias_long;
    // The caller's tuning reaches impulse blocks alone. It is 0 or negative when set through
    // vorbis_encode_ctl, so it lowers the offsets.
    const double user = type == 0 && hi->impulse_block ? hi->impulse_noisetune : 0.;
    p->noise_max_supp = static_cast<float>(interp(t->noise_suppress, s));
    p->noise_window_lo_min = t->noise_guards[type].lo;
    p->noise_window_hi_min = t->noise_guards[type].hi;
    p->noise_window_fixed = t->noise_guards[type].fixed;
    for (int c = 0; c < 3; ++c) {
        for (int n = 0; n < 17; ++n)
            p->noise_offset[c][n] =
                static_cast<float>(lerp(bias[i].data[c][n], bias[i + 1].data[c][n], f));
        // Must be read before the loop, which changes entry 0 as well. With a first offset of -20
        // the floor is -14: an entry of -10 tuned by -6 would be -16 and is raised to -14, and
        // entry 0 itself also ends at -14.
        const float floor = p->noise_offset[c][0] + 6.f;
        for (int n = 0; n < 17; ++n)
            p->noise_offset[c][n] =
                std::fmax(static_cast<float>(p->noise_offset[c][n] + user), floor);
    }

    p->ath_adjust_att = static_cast<float>(hi->ath_floating_db);
    p->ath_max_att = static_cast<float>(hi->ath_absolute_db);
}

// Channels of the first submap of the template's mappings that codes residue q.
int residue_channels(const mapping0_info* maps, int count, int q, int channels) {
    for (int m = 0; m < count; ++m) {
        for (int j = 0; j < maps[m].submaps; ++j) {
            if (maps[m].residuesubmap[j] != q) continue;
            int ch = 0;
            for (int c = 0; c < channels; ++c) ch += maps[m].chmuxlist[c] == j;
            return ch;
        }
    }
    // Not reached from build_residue, which passes a residue number taken from these same maps.
    return 0;
}

// Copies the template's residue, registers its books and works out how far up the spectrum it is
// coded. Needs the floors, the block sizes and the coupling frequencies to be in place.
bool build_residue(vorbis_codec_setup* ci, const vorbis_encode_setup* hi, const vorbis_info* vi,
                   const ve_mapres_template& mr, int modes, int q, int block, Allocations& a) {
    const ve_residue_template& rt = mr.res[q];
    res0_info* r = a.take(*rt.info);
    if (!r) return false;
    r->grouping = rt.grouping;

    const ve_book_block* base = hi->managed ? rt.books_base_managed : rt.books_base;
    const vorbis_staticbook* group = hi->managed ? rt.book_aux_managed : rt.book_aux;
    // Sets one bit per stage that has a book: books at stages 0 and 2 add 1 + 4 = 5 to the
    // partition's cascade.
    for (int c = 0; c < r->partitions; ++c)
        for (int s = 0; s < 4; ++s)
            if (base->books[c][s]) r->cascade[c] |= 1 << s;
    r->group_book = book_index(ci, group);
    // Book numbers are packed without gaps, in the order of partition and then stage. They have no
    // stage index of their own, so this order must match the set cascade bits.
    int next = 0;
    for (int c = 0; c < r->partitions; ++c)
        for (int s = 0; s < 4; ++s)
            if (base->books[c][s]) r->books[next++] = book_index(ci, base->books[c][s]);

    const double nyq = vi->rate / 2.;
    // A lowpass above half the sample rate is cut to it, so freq / nyq stays at or below 1.
    double freq = std::fmin(hi->lowpass_khz * 1000., nyq);
    const int half = ci->blocksizes[block] / 2;
    auto* fl = static_cast<floor1_info*>(ci->floor_param[block]);
    // Uses the lowpass before the residue limits below replace freq: 20 kHz at a rate of 44100
    // with half = 1024 gives 928.8, stored as 928.
    fl->line_count = to_i32(freq / nyq * half);
    if (rt.limit_type == 1)
        freq = std::fmin(ci->psy_g_param.coupling_pk_khz[hi->managed ? 14 : 7] * 1000., nyq);
    else if (rt.limit_type == 2)
        freq = 250.;
    // Residue type 2 interleaves the channels of its submap into one vector, so its length counts
    // the lines of all of them; other types are measured per channel.
    const int ch = rt.res_type == 2 ? residue_channels(mr.map, modes, q, vi->channels) : 1;
    const int g = r->grouping;
    const int64_t lines = int64_t{half} * ch;
    // Rounds to whole partitions, upward unless the excess is under a tenth: with g = 32, 58.2
    // partitions become 59 (1888 lines) and 58.05 become 58 (1856).
    int64_t end = g * static_cast<int64_t>(freq / nyq * static_cast<double>(lines) / g + .9);
    // Rounding up may pass the end of the block: 1000 lines with g = 32 give 1024, which falls
    // back to 31 x 32 = 992.
    if (end > lines) end = g * (lines / g);
    // Keeps at least one partition. A 250 Hz limit at 44100 with 128 lines and g = 32 comes to
    // .945, truncated to 0, and so ends at 32.
    if (end == 0) end = g;
    r->end = static_cast<int32_t>(end);

    // The count follows the highest number used, because residues are visited in submap order and
    // not necessarily in ascending order.
    if (q + 1 > ci->residues) ci->residues = q + 1;
    ci->residue_type[q] = rt.res_type;
    ci->residue_param[q] = r;
    return true;
}

// The order matters: block sizes scale the stereo limits and residue ends, floors must exist
// before residues write their line count, and the coupling frequencies must be known before
// residues are limited. On failure it returns at once and leaves the undoing to
// vorbis_encode_setup_init.
int build(vorbis_info* vi, vorbis_codec_setup* ci, Allocations& a) {
    vorbis_encode_setup* hi = &ci->encode_setup;
    const ve_setup_template* t = hi->setup_template;
    const int b = static_cast<int>(hi->base_setting);

    ci->blocksizes[0] = t->blocksize_short[b];
    ci->blocksizes[1] = t->blocksize_long[b];
    // With equal block sizes there is no long block to switch to, so the two short block types and
    // one mode are enough.
    const bool single = ci->blocksizes[0] == ci->blocksizes[1];
    const int types = single ? 2 : 4;
    const int modes = single ? 1 : 2;

    if (!build_floors(ci, t, b, a)) return VORBIS_ERR_FAULT;
    build_global(ci, hi);
    // Writes into the same global record that build_global replaces as a whole, so it has to come
    // second.
    build_stereo(ci, hi, vi->rate);
    for (int type = 0; type < types; ++type) {
        // A record already present is filled in place and not added to the allocations, so a
        // failed build does not free it.
        vorbis_psy_info* p = ci->psy_param[type];
        if (!p) {
            p = a.take(vorbis_psy_info{});
            if (!p) return VORBIS_ERR_FAULT;
            ci->psy_param[type] = p;
        }
        if (ci->psys < type + 1) ci->psys = type + 1;
        build_psy(p, hi, type);
    }

    const ve_mapres_template& mr = t->maps[b];
    for (int n = 0; n < modes; ++n) {
        vorbis_mode_info* mode = a.take(_mode_template[n]);
        mapping0_info* map = a.take(mr.map[n]);
        // Both allocations are checked together: if one succeeded, it is already tracked and gets
        // released.
        if (!mode || !map) return VORBIS_ERR_FAULT;
        ci->mode_param[n] = mode;
        ci->map_type[n] = 0;
        ci->map_param[n] = map;
        if (ci->modes < n + 1) ci->modes = n + 1;
        if (ci->maps < n + 1) ci->maps = n + 1;
        // The mode number n also selects the block size and the floor, so mode 0 belongs to the
        // short block and mode 1 to the long one.
        for (int j = 0; j < map->submaps; ++j)
            if (!build_residue(ci, hi, vi, mr, modes, map->residuesubmap[j], n, a))
                return VORBIS_ERR_FAULT;
    }

    // Bitrates.
    const double f = hi->base_setting - b;
    // An average set by the caller is used as it is. Otherwise the rate is estimated from the
    // template, or given as -1 when its first rate is negative. Halfway between 40000 and 48000
    // with two channels the estimate is 44000 x 2 = 88000.
    vi->bitrate_nominal = hi->bitrate_av > 0 ? hi->bitrate_av
                          : t->rate_map[0] < 0
                              ? -1
                              : to_i32(lerp(t->rate_map[b], t->rate_map[b + 1], f) * vi->channels);
    vi->bitrate_lower = hi->bitrate_min;
    vi->bitrate_upper = hi->bitrate_max;
    // The reservoir in whole seconds of the average rate: 256000 bits at 128000 bits/s give 2. An
    // average of 0 gives 0 instead of a division by zero.
    vi->bitrate_window =
        hi->bitrate_av
            ? to_i32(static_cast<double>(int64_t{hi->bitrate_reservoir} / hi->bitrate_av))
            : 0;
    if (hi->managed) {
        ci->bitrate_info.avg_bitrate = hi->bitrate_av;
        ci->bitrate_info.min_bitrate = hi->bitrate_min;
        ci->bitrate_info.max_bitrate = hi->bitrate_max;
        ci->bitrate_info.reservoir_bits = hi->bitrate_reservoir;
        ci->bitrate_info.reservoir_bias = hi->bitrate_reservoir_bias;
        ci->bitrate_info.slew_damping = hi->bitrate_av_damp;
    }
    return 0;
}

}  // namespace
}  // namespace sonaforge

using namespace sonaforge;

extern "C" {

// Runs the build as all or nothing: a failure restores the setup, the psychoacoustic records and
// vi to the state saved just before it.
int vorbis_encode_setup_init(vorbis_info* vi) {
    vorbis_codec_setup* ci = setup_of(vi);
    if (!ci) return VORBIS_ERR_INVALID;
    vorbis_encode_setup* hi = &ci->encode_setup;
    // A built setup stays as it is: a second build would append to its lists.
    if (hi->locked) return VORBIS_ERR_INVALID;
    hi->ath_floating_db = std::fmin(std::fmax(hi->ath_floating_db, -200.), -80.);
    hi->amplitude_track_db_per_sec =
        std::fmin(std::fmax(hi->amplitude_track_db_per_sec, -99999.), 0.);
    if (!hi->setup_template) return VORBIS_ERR_INVALID;

    // What the build changes in place, so that a failed allocation leaves the setup as it was.
    vorbis_codec_setup* saved = static_cast<vorbis_codec_setup*>(std::malloc(sizeof *ci));
    // Nothing is locked or built yet, so the caller may try again.
    if (!saved) return VORBIS_ERR_FAULT;
    std::memcpy(saved, ci, sizeof *ci);
    vorbis_psy_info saved_psy[4];
    // The setup holds pointers to these records, so copying it does not save their contents.
    for (int i = 0; i < 4; ++i)
        if (ci->psy_param[i]) saved_psy[i] = *ci->psy_param[i];
    const vorbis_info saved_vi = *vi;

    Allocations a;
    // Set after the copy was taken, so restoring the copy also unlocks the setup.
    hi->locked = 1;
    const int result = build(vi, ci, a);
    if (result != 0) {
        a.release();
        std::memcpy(ci, saved, sizeof *ci);
        // Must follow the restored setup: its pointers again name the records from before the
        // build, and slots the build had filled are null again.
        for (int i = 0; i < 4; ++i)
            if (ci->psy_param[i]) *ci->psy_param[i] = saved_psy[i];
        *vi = saved_vi;
    }
    std::free(saved);
    return result;
}

int vorbis_encode_setup_vbr(vorbis_info* vi, int channels, int rate, float quality) {
    vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || ci->encode_setup.locked || !stream_ok(channels, rate)) return VORBIS_ERR_INVALID;
    // The float -0.1 lies slightly below the double -0.1, so without this small addition the
    // lowest quality would fall short of a map that starts there.
    float q = quality + .0000001f;
    // 1.0 and above become .9999. NaN would also satisfy the negated test, so it is excluded and
    // passed on for choose_mode to refuse.
    if (!(q < 1.f) && !std::isnan(q)) q = .9999f;
    return choose_mode(vi, channels, rate, q, false);
}

int vorbis_encode_setup_managed(vorbis_info* vi, int channels, int rate, int32_t max_bitrate,
                                int32_t nominal_bitrate, int32_t min_bitrate) {
    vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || ci->encode_setup.locked || !stream_ok(channels, rate)) return VORBIS_ERR_INVALID;
    vorbis_encode_setup* hi = &ci->encode_setup;
    // The caller's value is kept apart from the derived nominal, which serves to choose the
    // template and size the reservoir. An unset average therefore stays unset.
    const int32_t given = nominal_bitrate;
    int32_t nominal = nominal_bitrate;
    if (nominal <= 0) {
        // With both limits the midpoint is used: 160000 and 96000 give 128000. A maximum alone
        // counts at seven eighths: 128000 gives 112000.
        if (max_bitrate > 0)
            nominal = min_bitrate > 0
                          ? to_i32((static_cast<double>(max_bitrate) + min_bitrate) * .5)
                          : to_i32(max_bitrate * .875);
        else if (min_bitrate > 0)
            nominal = min_bitrate;
        else
            return VORBIS_ERR_INVALID;
    }
    // The bitrates are stored after this succeeds, so a request without a fitting template leaves
    // them unchanged.
    const int r = choose_mode(vi, channels, rate, static_cast<float>(nominal), true);
    if (r != 0) return r;
    hi->bitrate_min = min_bitrate;
    hi->bitrate_max = max_bitrate;
    hi->bitrate_av = given;
    hi->bitrate_av_damp = 1.5;
    // Two seconds at the nominal rate: 112000 bits/s give 224000 bits. Large rates saturate at
    // INT32_MAX.
    hi->bitrate_reservoir = to_i32(2. * nominal);
    hi->bitrate_reservoir_bias = .1;
    return 0;
}

int vorbis_encode_init_vbr(vorbis_info* vi, int channels, int rate, float quality) {
    int r = vorbis_encode_setup_vbr(vi, channels, rate, quality);
    if (r == 0) r = vorbis_encode_setup_init(vi);
    // Clears vi after a failure of either step, also when it was refused for being built already,
    // so the earlier setup is lost and vi must be initialised again before another attempt.
    if (r != 0 && vi) vorbis_info_clear(vi);
    return r;
}

int vorbis_encode_init(vorbis_info* vi, int channels, int rate, int32_t max_bitrate,
                       int32_t nominal_bitrate, int32_t min_bitrate) {
    int r =
        vorbis_encode_setup_managed(vi, channels, rate, max_bitrate, nominal_bitrate, min_bitrate);
    if (r == 0) r = vorbis_encode_setup_init(vi);
    if (r != 0 && vi) vorbis_info_clear(vi);
    return r;
}

}  // extern "C"
