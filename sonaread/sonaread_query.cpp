// The file reader's queries (links, lengths, positions, bitrates, headers) and the half-rate
// switch.
#include <cmath>
#include <type_traits>

#include "sonaread.h"
#include "sonaread_internal.h"

using namespace sonaread;

namespace {

// The entry of the per-link records that ov_info and ov_comment answer for link (the current
// link for a negative one): the single one of a source that cannot seek, -1 beyond the last.
int record_of(const ov_file* vf, int link) {
    if (!vf->seekable) return 0;
    if (link < 0) return vf->ready_state >= OV_STATE_STREAM ? vf->current_link : 0;
    return link < vf->links ? link : -1;
}

// Link i's length by of_link, or the sum over all links for a negative i; VORBIS_ERR_INVALID
// before the open, on a source that cannot seek or beyond the last link.
template <typename T, typename OfLink>
T total_of(const ov_file* vf, int i, OfLink of_link) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i >= 0) return of_link(i);
    T acc = 0;
    for (int k = 0; k < vf->links; ++k) {
        if constexpr (std::is_integral_v<T>) {
            acc = sat_add(acc, of_link(k));
        } else {
            acc += of_link(k);
        }
    }
    return acc;
}

}  // namespace

extern "C" {

int ov_streams(ov_file* vf) {
    return vf->links;
}

int ov_seekable(ov_file* vf) {
    return vf->seekable;
}

int32_t ov_serialnumber(ov_file* vf, int i) {
    if (i >= vf->links) i = vf->links - 1;
    if (!vf->seekable && i >= 0) return ov_serialnumber(vf, -1);
    if (i < 0) return vf->current_serial;
    return vf->link_serials[i];
}

int64_t ov_raw_total(ov_file* vf, int i) {
    return total_of<int64_t>(vf, i,
                             [vf](int k) { return vf->link_offsets[k + 1] - vf->link_offsets[k]; });
}

int64_t ov_pcm_total(ov_file* vf, int i) {
    return total_of<int64_t>(vf, i, [vf](int k) { return vf->link_pcm[k * 2 + 1]; });
}

double ov_time_total(ov_file* vf, int i) {
    return total_of<double>(vf, i, [vf](int k) {
        return static_cast<double>(vf->link_pcm[k * 2 + 1]) / vf->link_info[k].rate;
    });
}

int64_t ov_raw_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    return vf->offset;
}

int64_t ov_pcm_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    return vf->pcm_position;
}

double ov_time_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return static_cast<double>(vf->pcm_position) / vf->link_info[0].rate;
    // An unknown position lies in no link.
    if (vf->pcm_position < 0) return -1.0;
    int64_t pcm_total = ov_pcm_total(vf, -1);
    double time_total = ov_time_total(vf, -1);
    int link = vf->links - 1;
    for (; link >= 0; --link) {
        pcm_total -= vf->link_pcm[link * 2 + 1];
        time_total -= ov_time_total(vf, link);
        if (vf->pcm_position >= pcm_total) break;
    }
    if (link < 0) return -1.0;
    return time_total +
           static_cast<double>(vf->pcm_position - pcm_total) / vf->link_info[link].rate;
}

int64_t ov_bitrate(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || i >= vf->links) return VORBIS_ERR_INVALID;
    if (!vf->seekable) {
        const vorbis_info* vi = vf->link_info;
        if (vi->bitrate_nominal > 0) return vi->bitrate_nominal;
        if (vi->bitrate_upper > 0) {
            if (vi->bitrate_lower > 0) return (int64_t{vi->bitrate_upper} + vi->bitrate_lower) / 2;
            return vi->bitrate_upper;
        }
        return VORBIS_FALSE;
    }
    double bits = 0;
    double seconds;
    if (i < 0) {
        for (int k = 0; k < vf->links; ++k)
            bits += static_cast<double>(vf->link_offsets[k + 1] - vf->link_data_offsets[k]) * 8;
        seconds = ov_time_total(vf, -1);
    } else {
        bits = static_cast<double>(vf->link_offsets[i + 1] - vf->link_data_offsets[i]) * 8;
        seconds = ov_time_total(vf, i);
    }
    // A link without samples has no bitrate.
    if (!(seconds > 0)) return VORBIS_FALSE;
    const double rate =
        i < 0 ? static_cast<double>(static_cast<float>(bits / seconds)) : bits / seconds;
    const double r = std::floor(rate + .5);
    return r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(r);
}

int64_t ov_bitrate_instant(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (vf->samples_tracked == 0) return VORBIS_FALSE;
    const int link = vf->seekable ? vf->current_link : 0;
    const double r = vf->bits_tracked / vf->samples_tracked * vf->link_info[link].rate + .5;
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return r >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(r);
}

vorbis_info* ov_info(ov_file* vf, int link) {
    const int i = record_of(vf, link);
    return i < 0 || !vf->link_info ? nullptr : vf->link_info + i;
}

vorbis_comment* ov_comment(ov_file* vf, int link) {
    const int i = record_of(vf, link);
    return i < 0 || !vf->link_comments ? nullptr : vf->link_comments + i;
}

int ov_halfrate_p(ov_file* vf) {
    if (!vf->link_info) return VORBIS_ERR_INVALID;
    return vorbis_synthesis_halfrate_p(vf->link_info);
}

int ov_halfrate(ov_file* vf, int flag) {
    if (!vf->link_info) return VORBIS_ERR_INVALID;
    // Every link takes the setting or none does; the flags of the links set so far are put back
    // at a refusal, before any decoder has seen them.
    const int before = ov_halfrate_p(vf);
    int set = 0;
    for (; set < vf->links; ++set) {
        if (vorbis_synthesis_halfrate(vf->link_info + set, flag)) break;
    }
    if (set < vf->links) {
        for (int i = 0; i < set; ++i) vorbis_synthesis_halfrate(vf->link_info + i, before);
        return VORBIS_ERR_INVALID;
    }
    // The decoder is rebuilt with the new setting where reading stood.
    if (vf->ready_state == OV_STATE_DECODING) {
        vorbis_dsp_clear(&vf->dsp);
        vorbis_block_clear(&vf->block);
        vf->ready_state = OV_STATE_STREAM;
        const int64_t pos = vf->pcm_position;
        if (pos >= 0) {
            vf->pcm_position = -1;
            ov_pcm_seek(vf, pos);
        }
    }
    return 0;
}

}  // extern "C"
