// Audio packets into blocks: the packet header (mode and block flags), then the mapping's
// decode; also the header-only variant for position tracking and the half-rate switch.
#include <cstring>

#include "backends.h"

namespace {

using sonavel::setup_of;

// Reads the audio packet header into vb: 0, or a result code.
int read_packet_header(vorbis_block* vb, ogg_packet* op) {
    vorbis_dsp* vd = vb ? vb->dsp : nullptr;
    vorbis_backend* b = vd ? vd->backend : nullptr;
    vorbis_codec_setup* ci = vd ? setup_of(vd->info) : nullptr;
    if (!b || !ci || !op) return VORBIS_ERR_BAD_PACKET;

    // This drops what the block's arena held for the previous packet, so it has to come before
    // anything is allocated for the new one.
    sonavel::_vorbis_block_ripcord(vb);
    oggpack_readinit(&vb->opb, op->packet, op->bytes);
    // A set first bit marks a header packet. An empty packet reads as -1 and gets the same answer.
    if (oggpack_read(&vb->opb, 1) != 0) return VORBIS_ERR_NOT_AUDIO;

    // The field can hold more numbers than there are modes: 3 modes take 2 bits, which leaves 3
    // invalid. A packet that ends here reads as -1.
    const int mode = oggpack_read(&vb->opb, b->modebits);
    if (mode < 0 || mode >= ci->modes || !ci->mode_param[mode]) return VORBIS_ERR_BAD_PACKET;
    vb->mode = mode;
    vb->w = ci->mode_param[mode]->blockflag;
    if (vb->w) {
        vb->last_w = oggpack_read(&vb->opb, 1);
        vb->next_w = oggpack_read(&vb->opb, 1);
        // Testing the second flag covers both, because once a read has run past the end the next
        // one does too.
        if (vb->next_w == -1) return VORBIS_ERR_BAD_PACKET;
    } else {
        vb->last_w = 0;
        vb->next_w = 0;
    }
    vb->granulepos = op->granulepos;
    vb->sequence = op->packetno;
    vb->eof = op->eos ? 1 : 0;
    return 0;
}

}  // namespace

extern "C" {

// Reads the header, takes one buffer per channel from the arena and lets the mapping of the
// packet's mode fill them. A header error is returned before anything is allocated.
int vorbis_synthesis(vorbis_block* vb, ogg_packet* op) {
    const int r = read_packet_header(vb, op);
    if (r) return r;
    vorbis_dsp* vd = vb->dsp;
    vorbis_info* vi = vd->info;
    vorbis_codec_setup* ci = vi->codec_setup;

    vb->pcmend = ci->blocksizes[vb->w];
    vb->pcm = sonavel::block_alloc<float*>(vb, static_cast<size_t>(vi->channels));
    if (!vb->pcm) return VORBIS_ERR_FAULT;
    for (int i = 0; i < vi->channels; ++i) {
        vb->pcm[i] = sonavel::block_alloc<float>(vb, static_cast<size_t>(vb->pcmend));
        if (!vb->pcm[i]) {
            // The array is withdrawn so that nobody meets channel pointers that were not yet set.
            vb->pcm = nullptr;
            return VORBIS_ERR_FAULT;
        }
    }
    const int mapping = ci->mode_param[vb->mode]->mapping;
    return _mapping_P[ci->map_type[mapping]]->inverse(vb, ci->map_param[mapping]);
}

// Sets the mode, window flags, sequence and position as a full decode would, but leaves the block
// with no samples.
int vorbis_synthesis_trackonly(vorbis_block* vb, ogg_packet* op) {
    const int r = read_packet_header(vb, op);
    if (r) return r;
    vb->pcmend = 0;
    vb->pcm = nullptr;
    return 0;
}

// Peeks at the packet with a reader of its own, so no block is needed and no state changes. The
// result is the full block size, or an error code.
int vorbis_packet_blocksize(vorbis_info* vi, ogg_packet* op) {
    vorbis_codec_setup* ci = setup_of(vi);
    // Without a setup header there are no modes (and the mode field would be 32 bits wide).
    if (!ci || !op || ci->modes < 1) return VORBIS_ERR_FAULT;
    oggpack opb;
    oggpack_readinit(&opb, op->packet, op->bytes);
    if (oggpack_read(&opb, 1) != 0) return VORBIS_ERR_NOT_AUDIO;
    // A single mode takes 0 bits and reads as mode 0.
    const int modebits = sonavel::_ilog(static_cast<uint32_t>(ci->modes - 1));
    const int mode = oggpack_read(&opb, modebits);
    if (mode < 0 || mode >= ci->modes || !ci->mode_param[mode]) return VORBIS_ERR_BAD_PACKET;
    return ci->blocksizes[ci->mode_param[mode]->blockflag];
}

// Half rate is refused when the short block has 64 samples or fewer; switching it off needs only a
// setup.
int vorbis_synthesis_halfrate(vorbis_info* vi, int flag) {
    vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || (flag && ci->blocksizes[0] <= 64)) return -1;
    ci->halfrate_flag = flag ? 1 : 0;
    return 0;
}

int vorbis_synthesis_halfrate_p(vorbis_info* vi) {
    vorbis_codec_setup* ci = setup_of(vi);
    return ci ? ci->halfrate_flag : 0;
}

}  // extern "C"
