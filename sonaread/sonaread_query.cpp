// The file reader's queries (links, lengths, positions, bitrates, headers) and the half-rate
// switch.
#include <cmath>

#include "sonaread.h"
#include "sonaread_internal.h"

using namespace sonaread;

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
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        int64_t acc = 0;
        for (int k = 0; k < vf->links; ++k) acc = sat_add(acc, ov_raw_total(vf, k));
        return acc;
    }
    return vf->link_offsets[i + 1] - vf->link_offsets[i];
}

int64_t ov_pcm_total(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        int64_t acc = 0;
        for (int k = 0; k < vf->links; ++k) acc = sat_add(acc, ov_pcm_total(vf, k));
        return acc;
    }
    return vf->link_pcm[i * 2 + 1];
}

double ov_time_total(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        double acc = 0;
        for (int k = 0; k < vf->links; ++k) acc += ov_time_total(vf, k);
        return acc;
    }
    return static_cast<double>(vf->link_pcm[i * 2 + 1]) / vf->link_info[i].rate;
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
    if (!vf->seekable) return vf->link_info;
    if (link < 0) {
        if (vf->ready_state >= OV_STATE_STREAM) return vf->link_info + vf->current_link;
        return vf->link_info;
    }
    if (link >= vf->links || !vf->link_info) return nullptr;
    return vf->link_info + link;
}

vorbis_comment* ov_comment(ov_file* vf, int link) {
    if (!vf->seekable) return vf->link_comments;
    if (link < 0) {
        if (vf->ready_state >= OV_STATE_STREAM) return vf->link_comments + vf->current_link;
        return vf->link_comments;
    }
    if (link >= vf->links || !vf->link_comments) return nullptr;
    return vf->link_comments + link;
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
