// Packet output of the encoder: the analysis entry point, and the bitrate manager that picks
// one of a block's fifteen packet versions to hold an average bitrate through a reservoir and
// a minimum and maximum through a second one, padding or truncating when no version fits.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends.h"

namespace sonavel {

namespace {

// Codes a block and releases it as a packet in three steps: vorbis_analysis writes the versions,
// vorbis_bitrate_addblock settles on one, and vorbis_bitrate_flushpacket hands it out. The
// bitrate_state in the DSP backend links them, carrying reservoirs and the smoothed choice from
// block to block. It holds only a pointer to the pending block, so that block has to stay
// unchanged until it is flushed. Unmanaged streams code and release just the middle version, index
// 7 of 0 to 14.
constexpr int kNominal = kPacketBlobs / 2;

bitrate_state* state_of(vorbis_block* vb) {
    if (!vb || !vb->internal || !vb->dsp || !vb->dsp->backend || !setup_of(vb->dsp->info))
        return nullptr;
    return &vb->dsp->backend->bitrate;
}

long bits_of(vorbis_block* vb, int version) {
    return oggpack_bytes(vb->internal->packetblob[version]) * 8;
}

// A packet version from the floating choice. The slew can leave the choice half a version past
// the last one.
int version_of(double choice) {
    // Rounds to the nearest version: 7.4 gives 7, 7.5 gives 8, and 14.5 rounds to 15 and is held
    // at 14.
    return static_cast<int>(std::clamp(std::floor(choice + .5), 0.0, kPacketBlobs - 1.0));
}

void fill_packet(vorbis_block* vb, int version, ogg_packet* op) {
    oggpack* opb = vb->internal->packetblob[version];
    // The packet points into the writer's buffer, so it is good only until the block is analysed
    // again or cleared.
    op->packet = oggpack_get_buffer(opb);
    op->bytes = static_cast<int32_t>(oggpack_bytes(opb));
    op->bos = 0;
    op->eos = vb->eof;
    op->granulepos = vb->granulepos;
    op->packetno = vb->sequence;
}

}  // namespace

void vorbis_bitrate_init(const vorbis_info* vi, bitrate_state* bm) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    const vorbis_bitrate_info* bi = &ci->bitrate_info;
    *bm = bitrate_state{};
    if (bi->reservoir_bits <= 0) return;
    // Targets are per half short block: 160000 bit/s with 256-sample blocks at 44100 Hz gives
    // 160000 * 128 / 44100, rounded to 464 bits.
    const double half = ci->blocksizes[0] / 2;
    const double rate = vi->rate;
    const auto bits = [&](int32_t bitrate) {
        const double v = std::floor(bitrate * half / rate + .5);
        return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
    };
    bm->short_per_long = ci->blocksizes[1] / ci->blocksizes[0];
    bm->managed = 1;
    bm->avg_bits = bits(bi->avg_bitrate);
    bm->min_bits = bits(bi->min_bitrate);
    bm->max_bits = bits(bi->max_bitrate);
    bm->avg_choice = kNominal;
    bm->avg_reservoir = bm->minmax_reservoir =
        static_cast<int32_t>(bi->reservoir_bits * bi->reservoir_bias);
}

void vorbis_bitrate_clear(bitrate_state* bm) noexcept {
    *bm = bitrate_state{};
}

}  // namespace sonavel

using namespace sonavel;

extern "C" {

int vorbis_bitrate_managed(vorbis_block* vb) {
    const bitrate_state* bm = state_of(vb);
    return bm && bm->managed ? 1 : 0;
}

int vorbis_analysis(vorbis_block* vb, ogg_packet* op) {
    if (!state_of(vb) || !vb->dsp->encoder || !vb->pcmend) return VORBIS_ERR_INVALID;
    vorbis_block_internal* vbi = vb->internal;
    vb->glue_bits = vb->time_bits = vb->floor_bits = vb->res_bits = 0;
    const bool managed = vorbis_bitrate_managed(vb) != 0;
    const int first = managed ? 0 : kNominal;
    const int last = managed ? kPacketBlobs - 1 : kNominal;
    for (int i = 0; i < kPacketBlobs; ++i) {
        oggpack* opb = vbi->packetblob[i];
        if (!opb) {
            if (i >= first && i <= last) return VORBIS_ERR_FAULT;
            continue;
        }
        // A writer that once failed to grow is empty; it gets a new buffer.
        if (oggpack_writecheck(opb)) oggpack_writeinit(opb);
        oggpack_reset(opb);
        if (i >= first && i <= last && oggpack_writecheck(opb)) return VORBIS_ERR_FAULT;
    }
    const int ret = _mapping_P[0]->forward(vb);
    if (ret) return ret;
    // A writer that runs out of memory during coding shows it only through writecheck, so the
    // coded range is checked again.
    for (int i = first; i <= last; ++i) {
        if (oggpack_writecheck(vbi->packetblob[i])) return VORBIS_ERR_FAULT;
    }
    if (op) {
        // No version has been chosen yet, so managed callers pass a null op and fetch the packet
        // through vorbis_bitrate_flushpacket.
        if (managed) return VORBIS_ERR_INVALID;
        fill_packet(vb, kNominal, op);
    }
    return 0;
}

int vorbis_bitrate_addblock(vorbis_block* vb) {
    bitrate_state* bm = state_of(vb);
    if (!bm) return VORBIS_ERR_INVALID;
    const vorbis_info* vi = vb->dsp->info;
    const vorbis_codec_setup* ci = vi->codec_setup;
    const vorbis_bitrate_info* bi = &ci->bitrate_info;
    if (!bm->managed) {
        if (bm->pending) return -1;
        bm->pending = vb;
        return 0;
    }
    bm->pending = vb;

    int choice = version_of(bm->avg_choice);
    long this_bits = bits_of(vb, choice);
    const long scale = vb->w ? bm->short_per_long : 1;
    const long min_target = bm->min_bits * scale;
    const long max_target = bm->max_bits * scale;
    const int samples = ci->blocksizes[vb->w] >> 1;
    const auto desired_fill = static_cast<long>(bi->reservoir_bits * bi->reservoir_bias);

    if (bm->avg_bits > 0) {
        const long avg_target = bm->avg_bits * scale;
        const double slewlimit = 15. / bi->slew_damping;
        // Walks to smaller versions while the block is above target and would overfill the
        // reservoir, or to larger ones in the opposite case; it relies on sizes growing with the
        // index.
        if (bm->avg_reservoir + (this_bits - avg_target) > desired_fill) {
            while (choice > 0 && this_bits > avg_target &&
                   bm->avg_reservoir + (this_bits - avg_target) > desired_fill)
                this_bits = bits_of(vb, --choice);
        } else if (bm->avg_reservoir + (this_bits - avg_target) < desired_fill) {
            while (choice + 1 < kPacketBlobs && this_bits < avg_target &&
                   bm->avg_reservoir + (this_bits - avg_target) < desired_fill)
                this_bits = bits_of(vb, ++choice);
        }
        // The change is limited in versions per second. With damping 1.5 the limit is 10: going
        // from 7 to 5 over 1024 samples at 44100 Hz asks for -86, is held at -10, and moves
        // avg_choice by only 0.23 to 6.77, which still rounds to 7.
        double slew = std::floor(choice - bm->avg_choice + .5) / samples * vi->rate;
        slew = std::clamp(slew, -slewlimit, slewlimit);
        bm->avg_choice += slew / vi->rate * samples;
        choice = version_of(bm->avg_choice);
        this_bits = bits_of(vb, choice);
    }

    if (bm->min_bits > 0 && this_bits < min_target) {
        // A block below the minimum is paid for from the reservoir first; a larger version is
        // taken only when that would go below zero. Running past 14 leaves the rest to the padding
        // below.
        while (bm->minmax_reservoir - (min_target - this_bits) < 0) {
            if (++choice >= kPacketBlobs) break;
            this_bits = bits_of(vb, choice);
        }
    }
    if (bm->max_bits > 0 && this_bits > max_target) {
        // Excess goes into the reservoir until it is full, and only then are smaller versions
        // tried. A choice of -1 signals truncation.
        while (bm->minmax_reservoir + (this_bits - max_target) > bi->reservoir_bits) {
            if (--choice < 0) break;
            this_bits = bits_of(vb, choice);
        }
    }

    if (choice < 0) {
        // Even the smallest version is too large: cut it to what the maximum allows, but not
        // into the packet's header (an empty packet would drop the block and its samples).
        const int header_bits = 1 + vb->dsp->backend->modebits + (vb->w ? 2 : 0);
        const long maxsize =
            std::max((max_target + (bi->reservoir_bits - bm->minmax_reservoir)) / 8,
                     static_cast<long>(header_bits + 7) / 8);
        choice = 0;
        if (oggpack_bytes(vb->internal->packetblob[0]) > maxsize) {
            oggpack_writetrunc(vb->internal->packetblob[0], maxsize * 8);
            this_bits = bits_of(vb, 0);
        }
    } else {
        // Even the largest may be too small: pad it with zero bytes.
        choice = std::min(choice, kPacketBlobs - 1);
        oggpack* opb = vb->internal->packetblob[choice];
        // Rounded up to whole bytes: a target of 232 with 100 bits in reserve needs (132 + 7) / 8
        // = 17 bytes. A fuller reservoir makes this zero or less, and nothing is padded.
        const long minsize = (min_target - bm->minmax_reservoir + 7) / 8;
        for (long pad = minsize - oggpack_bytes(opb); pad > 0; --pad) oggpack_write(opb, 0, 8);
        if (oggpack_writecheck(opb)) {
            bm->pending = nullptr;
            return VORBIS_ERR_FAULT;
        }
        this_bits = bits_of(vb, choice);
    }
    bm->choice = choice;

    if (bm->min_bits > 0 || bm->max_bits > 0) {
        long fill = bm->minmax_reservoir;
        if (max_target > 0 && this_bits > max_target) {
            fill += this_bits - max_target;
        } else if (min_target > 0 && this_bits < min_target) {
            fill += this_bits - min_target;
        } else if (fill > desired_fill) {
            // Between the limits the fill drifts to the desired level without passing it: fill
            // 32050, desired 32000 and 600 bits against a maximum of 697 would give 31953 and is
            // held at 32000.
            fill = max_target > 0 ? std::max(fill + this_bits - max_target, desired_fill)
                                  : desired_fill;
        } else {
            fill = min_target > 0 ? std::min(fill + this_bits - min_target, desired_fill)
                                  : desired_fill;
        }
        bm->minmax_reservoir = static_cast<int32_t>(fill);
    }
    // Uses the size after padding or truncation, so the average answers for the packet as it will
    // be handed out.
    if (bm->avg_bits > 0)
        bm->avg_reservoir += static_cast<int32_t>(this_bits - bm->avg_bits * scale);
    return 0;
}

int vorbis_bitrate_flushpacket(vorbis_dsp* vd, ogg_packet* op) {
    if (!vd || !vd->backend) return 0;
    bitrate_state* bm = &vd->backend->bitrate;
    vorbis_block* vb = bm->pending;
    if (!vb) return 0;
    // With a null op the block is still released and reported as 1, but no packet is filled in.
    if (op) fill_packet(vb, bm->managed ? bm->choice : kNominal, op);
    bm->pending = nullptr;
    return 1;
}

}  // extern "C"
