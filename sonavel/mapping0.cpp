// Mapping type 0: channels grouped into submaps with one floor and one residue each, and the
// square-polar coupling of channel pairs.
#include <cstdlib>
#include <cstring>

#include "backends.h"
#include "dsp/mdct.h"
#include "dsp/spectrum.h"

namespace sonavel {

// Reads, writes and releases the setup record of a channel mapping, and uses it to turn one
// packet's audio data back into samples. Packing and unpacking walk the same bit layout, so a
// change to one needs the same change in the other. Unpacking checks each channel, floor and
// residue number against its limit, and the inverse then uses those numbers as array indexes with
// no further check. The inverse runs floors, residues, uncoupling, floor curves and the MDCT
// strictly in that order.
void mapping0_free_info(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(mapping0_info));
    std::free(i);
}

void mapping0_pack(vorbis_info* vi, void* vm, oggpack* opb) noexcept {
    const auto* info = static_cast<const mapping0_info*>(vm);
    // The width follows from the highest channel index: six channels give index 5, which takes 3
    // bits. Unpacking must compute the same width.
    const int chbits = _ilog(static_cast<uint32_t>(vi->channels - 1));
    if (info->submaps > 1) {
        oggpack_write(opb, 1, 1);
        // Counts are stored less one, so 4 bits cover 1 to 16 submaps and the 8 bits below cover 1
        // to 256 coupling steps.
        oggpack_write(opb, static_cast<uint32_t>(info->submaps - 1), 4);
    } else {
        oggpack_write(opb, 0, 1);
    }
    if (info->coupling_steps > 0) {
        oggpack_write(opb, 1, 1);
        oggpack_write(opb, static_cast<uint32_t>(info->coupling_steps - 1), 8);
        for (int i = 0; i < info->coupling_steps; ++i) {
            oggpack_write(opb, static_cast<uint32_t>(info->coupling_mag[i]), chbits);
            oggpack_write(opb, static_cast<uint32_t>(info->coupling_ang[i]), chbits);
        }
    } else {
        oggpack_write(opb, 0, 1);
    }
    oggpack_write(opb, 0, 2);
    // With a single submap the list is left out; the reader's zeroed record already sends each
    // channel to submap 0.
    if (info->submaps > 1) {
        for (int i = 0; i < vi->channels; ++i)
            oggpack_write(opb, static_cast<uint32_t>(info->chmuxlist[i]), 4);
    }
    for (int i = 0; i < info->submaps; ++i) {
        oggpack_write(opb, 0, 8);
        oggpack_write(opb, static_cast<uint32_t>(info->floorsubmap[i]), 8);
        oggpack_write(opb, static_cast<uint32_t>(info->residuesubmap[i]), 8);
    }
}

void* mapping0_unpack(vorbis_info* vi, oggpack* opb) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || vi->channels <= 0) return nullptr;
    auto* info = static_cast<mapping0_info*>(std::calloc(1, sizeof(mapping0_info)));
    if (!info) return nullptr;
    // Every failure after the allocation goes through here, so a half-filled record is freed. On
    // success the caller owns the record.
    auto fail = [info]() -> void* {
        mapping0_free_info(info);
        return nullptr;
    };

    const int flag = oggpack_read(opb, 1);
    if (flag < 0) return fail();
    if (flag) {
        info->submaps = oggpack_read(opb, 4) + 1;
        // A read past the end of the packet yields -1, which the added one turns into 0.
        if (info->submaps <= 0) return fail();
    } else {
        info->submaps = 1;
    }

    const int coupled = oggpack_read(opb, 1);
    if (coupled < 0) return fail();
    if (coupled) {
        info->coupling_steps = oggpack_read(opb, 8) + 1;
        if (info->coupling_steps <= 0) return fail();
        const int chbits = _ilog(static_cast<uint32_t>(vi->channels - 1));
        for (int i = 0; i < info->coupling_steps; ++i) {
            const int testM = info->coupling_mag[i] = oggpack_read(opb, chbits);
            const int testA = info->coupling_ang[i] = oggpack_read(opb, chbits);
            // A pair needs two different channels, both in range. With one channel no pair can
            // satisfy this, so a mono stream with coupling is rejected.
            if (testM < 0 || testA < 0 || testM == testA || testM >= vi->channels ||
                testA >= vi->channels) {
                return fail();
            }
        }
    }

    if (oggpack_read(opb, 2) != 0) return fail();  // reserved

    if (info->submaps > 1) {
        for (int i = 0; i < vi->channels; ++i) {
            info->chmuxlist[i] = oggpack_read(opb, 4);
            if (info->chmuxlist[i] >= info->submaps || info->chmuxlist[i] < 0) return fail();
        }
    }
    for (int i = 0; i < info->submaps; ++i) {
        oggpack_read(opb, 8);  // unused time configuration
        info->floorsubmap[i] = oggpack_read(opb, 8);
        if (info->floorsubmap[i] >= ci->floors || info->floorsubmap[i] < 0) return fail();
        info->residuesubmap[i] = oggpack_read(opb, 8);
        if (info->residuesubmap[i] >= ci->residues || info->residuesubmap[i] < 0) return fail();
    }
    return info;
}

int mapping0_inverse(vorbis_block* vb, void* l) noexcept {
    vorbis_dsp* vd = vb->dsp;
    vorbis_info* vi = vd->info;
    vorbis_codec_setup* ci = vi->codec_setup;
    vorbis_backend* b = vd->backend;
    const auto* info = static_cast<const mapping0_info*>(l);
    const int n = vb->pcmend = ci->blocksizes[vb->w];
    const int channels = vi->channels;

    // These hold one entry per channel; Vorbis stores the channel count in 8 bits, so 255 is the
    // highest. The two bundle arrays are refilled for each submap.
    float* pcmbundle[256];
    int zerobundle[256];
    int nonzero[256];
    void* floormemo[256];

    // Floors first: a channel whose floor is unused stays silent unless coupling needs it.
    for (int i = 0; i < channels; ++i) {
        const int floorno = info->floorsubmap[info->chmuxlist[i]];
        // The result is kept until inverse2, because the floor curve can be applied only after
        // residue decoding and uncoupling.
        floormemo[i] = _floor_P[ci->floor_type[floorno]]->inverse1(vb, b->floor_look[floorno]);
        nonzero[i] = floormemo[i] != nullptr;
        std::memset(vb->pcm[i], 0, sizeof(float) * static_cast<size_t>(n / 2));
    }
    for (int i = 0; i < info->coupling_steps; ++i) {
        // Uncoupling works on both channels of a pair, so one active channel makes both need
        // residue. Steps run forward and can chain: with pairs (0,1) and (1,2), a floor on channel
        // 0 alone also marks channels 1 and 2.
        if (nonzero[info->coupling_mag[i]] || nonzero[info->coupling_ang[i]]) {
            nonzero[info->coupling_mag[i]] = 1;
            nonzero[info->coupling_ang[i]] = 1;
        }
    }

    for (int i = 0; i < info->submaps; ++i) {
        int ch_in_bundle = 0;
        for (int j = 0; j < channels; ++j) {
            // Packs the submap's channels together: a chmuxlist of 0, 1, 0 gives submap 0 channels
            // 0 and 2. Flags and pointers must stay in step.
            if (info->chmuxlist[j] == i) {
                zerobundle[ch_in_bundle] = nonzero[j];
                pcmbundle[ch_in_bundle++] = vb->pcm[j];
            }
        }
        const int residue = info->residuesubmap[i];
        _residue_P[ci->residue_type[residue]]->inverse(vb, b->residue_look[residue], pcmbundle,
                                                       zerobundle, ch_in_bundle);
    }

    // Square-polar coupling, last step first.
    for (int i = info->coupling_steps - 1; i >= 0; --i)
        b->spectrum_dsp->couple(vb->pcm[info->coupling_mag[i]], vb->pcm[info->coupling_ang[i]],
                                n / 2);

    for (int i = 0; i < channels; ++i) {
        const int floorno = info->floorsubmap[info->chmuxlist[i]];
        // A channel marked only through coupling still passes its null floormemo here.
        _floor_P[ci->floor_type[floorno]]->inverse2(vb, b->floor_look[floorno], floormemo[i],
                                                    vb->pcm[i]);
    }
    for (int i = 0; i < channels; ++i)
        mdct_backward(b->transform[vb->w][0], vb->pcm[i], vb->pcm[i]);
    return 0;
}

// The entries are positional and must keep the order of the struct's fields.
const mapping_exportbundle mapping0_exportbundle = {
    mapping0_pack, mapping0_unpack, mapping0_free_info, mapping0_forward, mapping0_inverse,
};

}  // namespace sonavel
