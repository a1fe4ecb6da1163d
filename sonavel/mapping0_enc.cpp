// Mapping type 0 on the encoding road: the conductor of one block. Windows and transforms the
// channels, runs the masks, fits the floors and writes the packet versions with their coupled,
// quantised residue.
#include <algorithm>

#include "backends.h"
#include "dsp/mdct.h"
#include "dsp/window.h"
#include "envelope.h"
#include "psy.h"

namespace sonavel {

// Encodes one block into one or more complete packets. Each channel is windowed and transformed,
// its masks are computed, and floors are fitted to them; only then are packets written, each with
// header, floors and residue. Without bitrate management there is a single nominal version; with
// it, there is one for each of the kPacketBlobs slots. The channel's pcm buffer is reused as work
// space along the way, so the input samples are lost and the order of the steps matters.
int mapping0_forward(vorbis_block* vb) noexcept {
    vorbis_dsp* vd = vb->dsp;
    vorbis_info* vi = vd->info;
    vorbis_codec_setup* ci = vi->codec_setup;
    vorbis_backend* b = vd->backend;
    vorbis_block_internal* vbi = vb->internal;
    const int n = vb->pcmend;
    const int half = n / 2;
    const int channels = vi->channels;
    // The block size flag doubles as the mode number, so map_param must be ordered by block size
    // too.
    const int mode = vb->w;
    const auto* info = static_cast<const mapping0_info*>(ci->map_param[mode]);
    // Long blocks use the lookups from index 2 on: blocktype 1 gives index 1 on a short block and
    // 3 on a long one.
    const psy_lookup* psy = b->psy_look + vbi->blocktype + (vb->w ? 2 : 0);
    const bool managed = vorbis_bitrate_managed(vb) != 0;
    vb->mode = mode;

    for (int i = 0; i < info->submaps; ++i) {
        // Unsupported floors or residues are turned away before any bit is written.
        if (ci->floor_type[info->floorsubmap[i]] != 1) return -1;
        const residue_exportbundle* r = _residue_P[ci->residue_type[info->residuesubmap[i]]];
        if (!r->classify || !r->forward) return -1;
    }

    const auto nch = static_cast<size_t>(channels);
    auto** gmdct = block_alloc<float*>(vb, nch);
    auto** iwork = block_alloc<int32_t*>(vb, nch);
    auto** floor_posts = block_alloc<int32_t**>(vb, nch);
    auto* local_ampmax = block_alloc<float>(vb, nch);
    auto* nonzero = block_alloc<int>(vb, nch);
    auto** bundle = block_alloc<int32_t*>(vb, nch);
    auto* zerobundle = block_alloc<int>(vb, nch);
    auto* noise = block_alloc<float>(vb, static_cast<size_t>(half));
    auto* tone = block_alloc<float>(vb, static_cast<size_t>(half));
    if (!gmdct || !iwork || !floor_posts || !local_ampmax || !nonzero || !bundle || !zerobundle ||
        !noise || !tone)
        return VORBIS_ERR_FAULT;

    // Transforms: the MDCT, and the FFT's log power spectrum in the first half of the samples.
    float global_ampmax = vbi->ampmax;
    const float scale_db = envelope_todb(4.f / static_cast<float>(n)) + .345f;
    for (int i = 0; i < channels; ++i) {
        float* pcm = vb->pcm[i];
        gmdct[i] = block_alloc<float>(vb, static_cast<size_t>(half));
        iwork[i] = block_alloc<int32_t>(vb, static_cast<size_t>(half));
        floor_posts[i] = block_alloc<int32_t*>(vb, kPacketBlobs);
        if (!gmdct[i] || !iwork[i] || !floor_posts[i]) return VORBIS_ERR_FAULT;
        // Slots that get no fit must read as null, since the packet loop hands them to
        // floor1_encode as they are.
        std::fill(floor_posts[i], floor_posts[i] + kPacketBlobs, nullptr);

        _vorbis_apply_window(pcm, b->window, ci->blocksizes, vb->last_w, vb->w, vb->next_w);
        // The MDCT has to come before the FFT, which overwrites the windowed samples in place.
        mdct_forward(b->transform[vb->w][0], pcm, gmdct[i]);
        drft_forward(&b->fft[vb->w], pcm);
        float peak = pcm[0] = scale_db + envelope_todb(pcm[0]) + .345f;
        // The FFT leaves the real and imaginary parts of a bin side by side, at j and j + 1. The
        // result goes to (j + 1) / 2, so 1 and 2 give bin 1, 3 and 4 give bin 2, and no unread
        // pair is overwritten. The last bin filled is half - 1.
        for (int j = 1; j < n - 1; j += 2) {
            const float power = pcm[j] * pcm[j] + pcm[j + 1] * pcm[j + 1];
            // The half turns the log of a power into that of an amplitude: parts 3 and 4 give
            // power 25, and half its log is the log of 5.
            const float v = pcm[(j + 1) >> 1] = scale_db + .5f * envelope_todb(power) + .345f;
            peak = std::max(peak, v);
        }
        local_ampmax[i] = std::min(peak, 0.f);
        // Starts from the level already in vbi->ampmax, so the global peak can only rise here. All
        // channels must be through before the tone masks use it.
        global_ampmax = std::max(global_ampmax, local_ampmax[i]);
    }

    // Masks and floor fits; with management also the fits of the other packet versions.
    constexpr int kNominal = kPacketBlobs / 2;
    for (int i = 0; i < channels; ++i) {
        const int submap = info->chmuxlist[i];
        auto* flr = static_cast<floor1_lookup*>(b->floor_look[info->floorsubmap[submap]]);
        float* logfft = vb->pcm[i];
        // The spectrum fills only the lower half of the buffer, which leaves the upper half free
        // for the MDCT levels.
        float* logmdct = logfft + half;
        // The mask shares memory with logfft, so _vp_tonemask must read the spectrum before the
        // first mix overwrites it. Later mixes need only noise and tone.
        float* logmask = logfft;
        const float* mdct = gmdct[i];
        for (int j = 0; j < half; ++j) logmdct[j] = envelope_todb(mdct[j]) + .345f;
        if (!_vp_noisemask(psy, logmdct, noise) ||
            !_vp_tonemask(psy, logfft, tone, global_ampmax, local_ampmax[i]))
            return VORBIS_ERR_FAULT;
        _vp_offset_and_mix(psy, noise, tone, 1, logmask, gmdct[i], logmdct);

        int32_t** fit = floor_posts[i];
        bool nomem = false;
        // A null fit is a valid result; nomem tells it apart from a failed allocation.
        fit[kNominal] = floor1_fit(vb, flr, logmdct, logmask, &nomem);
        if (nomem) return VORBIS_ERR_FAULT;
        // When the nominal fit is null, the other versions stay null as well.
        if (managed && fit[kNominal]) {
            _vp_offset_and_mix(psy, noise, tone, 2, logmask, gmdct[i], logmdct);
            fit[kPacketBlobs - 1] = floor1_fit(vb, flr, logmdct, logmask, &nomem);
            if (nomem) return VORBIS_ERR_FAULT;
            _vp_offset_and_mix(psy, noise, tone, 0, logmask, gmdct[i], logmdct);
            fit[0] = floor1_fit(vb, flr, logmdct, logmask, &nomem);
            if (nomem) return VORBIS_ERR_FAULT;
            for (int k = 1; k < kNominal; ++k) {
                fit[k] =
                    floor1_interpolate_fit(vb, flr, fit[0], fit[kNominal], k * 65536 / kNominal);
                if (fit[0] && !fit[k]) return VORBIS_ERR_FAULT;
            }
            for (int k = kNominal + 1; k < kPacketBlobs - 1; ++k) {
                fit[k] = floor1_interpolate_fit(vb, flr, fit[kNominal], fit[kPacketBlobs - 1],
                                                (k - kNominal) * 65536 / kNominal);
                if (fit[kPacketBlobs - 1] && !fit[k]) return VORBIS_ERR_FAULT;
            }
        }
    }
    vbi->ampmax = global_ampmax;

    // The packet versions.
    const int first = managed ? 0 : kNominal;
    const int last = managed ? kPacketBlobs - 1 : kNominal;
    for (int k = first; k <= last; ++k) {
        oggpack* opb = vbi->packetblob[k];
        // A leading 0 bit marks an audio packet in Vorbis.
        oggpack_write(opb, 0, 1);
        oggpack_write(opb, static_cast<uint32_t>(mode), b->modebits);
        // Only long blocks carry the sizes of their neighbours, as these decide the shape of a
        // long window's slopes.
        if (vb->w) {
            oggpack_write(opb, static_cast<uint32_t>(vb->last_w), 1);
            oggpack_write(opb, static_cast<uint32_t>(vb->next_w), 1);
        }
        for (int i = 0; i < channels; ++i) {
            const int submap = info->chmuxlist[i];
            auto* flr = static_cast<floor1_lookup*>(b->floor_look[info->floorsubmap[submap]]);
            // iwork and nonzero are refilled for each version, so one packet must be finished,
            // residue included, before the next begins.
            nonzero[i] = floor1_encode(opb, vb, flr, floor_posts[i][k], iwork[i]);
        }
        if (!_vp_couple_quantize_normalize(k, &ci->psy_g_param, psy, info, gmdct, iwork, nonzero,
                                           ci->psy_g_param.sliding_lowpass[vb->w][k], channels, vb))
            return VORBIS_ERR_FAULT;
        // Residues are written in submap order, the order in which mapping0_inverse reads them.
        for (int s = 0; s < info->submaps; ++s) {
            const int resnum = info->residuesubmap[s];
            const residue_exportbundle* r = _residue_P[ci->residue_type[resnum]];
            void* look = b->residue_look[resnum];
            int count = 0;
            for (int j = 0; j < channels; ++j) {
                if (info->chmuxlist[j] != s) continue;
                zerobundle[count] = nonzero[j];
                bundle[count++] = iwork[j];
            }
            int32_t** classes = r->classify(vb, look, bundle, zerobundle, count);
            bool any = false;
            for (int j = 0; j < count; ++j) any |= zerobundle[j] != 0;
            // Null classes count as a failure only if some channel of the bundle has something to
            // code.
            if (any && !classes) return VORBIS_ERR_FAULT;
            // The class slot compacted the bundle; the forward slot compacts it again.
            count = 0;
            for (int j = 0; j < channels; ++j) {
                if (info->chmuxlist[j] == s) bundle[count++] = iwork[j];
            }
            if (r->forward(opb, vb, look, bundle, zerobundle, count, classes, s))
                return VORBIS_ERR_FAULT;
        }
    }
    return 0;
}

}  // namespace sonavel
