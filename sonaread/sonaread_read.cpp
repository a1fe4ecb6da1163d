// The file reader's decoding: the decoder's set-up per link, one packet at a time across links,
// and the float and interleaved integer output.
#include <cfenv>
#include <cstring>

#include "dsp/convert.h"
#include "sonaread.h"
#include "sonaread_internal.h"
#include "suite/cpu.h"

namespace sonaread {

int make_decode_ready(ov_file* vf) {
    if (vf->ready_state > OV_STATE_STREAM) return 0;
    if (vf->ready_state < OV_STATE_STREAM) return VORBIS_ERR_FAULT;
    vorbis_info* vi = vf->seekable ? vf->link_info + vf->current_link : vf->link_info;
    if (vorbis_synthesis_init(&vf->dsp, vi)) return VORBIS_ERR_BAD_LINK;
    vorbis_block_init(&vf->dsp, &vf->block);
    vf->ready_state = OV_STATE_DECODING;
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

void decode_clear(ov_file* vf) {
    vorbis_dsp_clear(&vf->dsp);
    vorbis_block_clear(&vf->block);
    vf->ready_state = OV_STATE_OPEN;
}

int halfrate_shift(ov_file* vf) {
    return vf->link_info ? vorbis_synthesis_halfrate_p(vf->link_info) : 0;
}

int link_of_serial(const ov_file* vf, int32_t serial) {
    for (int link = 0; link < vf->links; ++link) {
        if (vf->link_serials[link] == serial) return link;
    }
    return -1;
}

int64_t link_start(const ov_file* vf, int k) {
    int64_t start = 0;
    for (int i = 0; i < k; ++i) start = sat_add(start, vf->link_pcm[2 * i + 1]);
    return start;
}

void advance_position(ov_file* vf, int64_t samples) {
    const int hs = halfrate_shift(vf);
    int64_t pos = sat_add(vf->pcm_position, samples << hs);
    // At half rate a sample stands for two positions: the last one of a link of odd length ends
    // at the link's end, where the next link starts.
    if (hs && vf->seekable && vf->ready_state >= OV_STATE_STREAM) {
        const int k = vf->current_link;
        const int64_t end = sat_add(link_start(vf, k), vf->link_pcm[2 * k + 1]);
        if (pos > end && vf->pcm_position < end) pos = end;
    }
    vf->pcm_position = pos;
}

int fetch_and_process_packet(ov_file* vf, int span) {
    ogg_page og;
    for (;;) {
        if (vf->ready_state == OV_STATE_STREAM) {
            const int ret = make_decode_ready(vf);
            if (ret < 0) return ret;
        }
        if (vf->ready_state == OV_STATE_DECODING) {
            for (;;) {
                ogg_packet op;
                const int result = ogg_stream_packetout(&vf->stream, &op);
                if (result == -1) return VORBIS_HOLE;
                if (result == 0) break;
                int64_t granulepos = op.granulepos;
                if (vorbis_synthesis(&vf->block, &op) != 0) continue;  // not audio: skipped
                if (vorbis_synthesis_pcmout(&vf->dsp, nullptr) != 0) return VORBIS_ERR_FAULT;
                vorbis_synthesis_blockin(&vf->dsp, &vf->block);
                const int64_t samples = int64_t{vorbis_synthesis_pcmout(&vf->dsp, nullptr)}
                                        << halfrate_shift(vf);
                vf->samples_tracked += static_cast<double>(samples);
                vf->bits_tracked += op.bytes * 8.0;
                if (granulepos != -1 && !op.eos) {
                    const int link = vf->seekable ? vf->current_link : 0;
                    if (vf->seekable && link > 0)
                        granulepos = sat_sub(granulepos, vf->link_pcm[link * 2]);
                    if (granulepos < 0) granulepos = 0;
                    granulepos = sat_sub(granulepos, samples);
                    for (int i = 0; i < link; ++i)
                        granulepos = sat_add(granulepos, vf->link_pcm[i * 2 + 1]);
                    vf->pcm_position = granulepos;
                }
                return 1;
            }
        }

        for (;;) {
            const int64_t ret = get_next_page(vf, &og, -1);
            // A read error is reported as such; only the end of the data ends reading quietly.
            if (ret == VORBIS_ERR_READ) return VORBIS_ERR_READ;
            if (ret < 0) return VORBIS_EOF;
            vf->bits_tracked += og.header_len * 8.0;
            if (vf->ready_state == OV_STATE_DECODING &&
                vf->current_serial != ogg_page_serialno(&og)) {
                if (!ogg_page_bos(&og)) continue;  // another multiplexed stream
                if (!span) return VORBIS_EOF;      // a link boundary
                decode_clear(vf);
            }
            break;
        }

        if (vf->ready_state < OV_STATE_STREAM) {
            if (vf->seekable) {
                const int link = link_of_serial(vf, ogg_page_serialno(&og));
                if (link < 0) continue;  // a page of no link: the next one
                vf->current_serial = vf->link_serials[link];
                vf->current_link = link;
                ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
                vf->ready_state = OV_STATE_STREAM;
            } else {
                // The next link's headers replace the single info once they are read, and the
                // half-rate setting carries over (a link whose short blocks are too short for it
                // decodes at full rate, and the setting ends there).
                vorbis_info vi;
                vorbis_comment vc;
                const int ret = fetch_headers(vf, &vi, &vc, nullptr, nullptr, &og);
                if (ret) return ret;
                const int hs = halfrate_shift(vf);
                vorbis_info_clear(vf->link_info);
                vorbis_comment_clear(vf->link_comments);
                *vf->link_info = vi;
                *vf->link_comments = vc;
                if (hs) vorbis_synthesis_halfrate(vf->link_info, 1);
                vf->current_serial = vf->stream.serialno;
                vf->current_link++;
                // The page that completed the headers is in the stream already, with any audio
                // packets it carries; the link change is reported once as a gap.
                return VORBIS_HOLE;
            }
        }
        ogg_stream_pagein(&vf->stream, &og);
    }
}

namespace {

// Pending decoded samples, decoding packets as needed: their count (> 0), 0 at the end, or an
// error.
int pending_samples(ov_file* vf, float*** pcm) {
    for (;;) {
        if (vf->ready_state == OV_STATE_DECODING) {
            const int samples = vorbis_synthesis_pcmout(&vf->dsp, pcm);
            if (samples) return samples;
        }
        const int ret = fetch_and_process_packet(vf, 1);
        if (ret == VORBIS_EOF) return 0;
        if (ret <= 0) return ret;
    }
}

// The float rounding mode set to nearest-even for a scope.
class NearestRounding {
  public:
    NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved_); }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

  private:
    int saved_;
};

}  // namespace
}  // namespace sonaread

using namespace sonaread;

extern "C" {

long ov_read_filter(ov_file* vf, char* buffer, int length, int bigendian, int word, int sgned,
                    int* bitstream, ov_filter_callback filter, void* filter_param) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    // Only 8- and 16-bit samples exist; any other size would mis-pack the buffer.
    if (word != 1 && word != 2) return VORBIS_ERR_INVALID;
    float** pcm = nullptr;
    int samples = pending_samples(vf, &pcm);
    if (samples <= 0) return samples;

    const vorbis_info* vi = ov_info(vf, -1);
    const int channels = vi->channels;
    const int bytes_per_frame = word * channels;
    if (samples > length / bytes_per_frame) samples = length / bytes_per_frame;
    if (samples <= 0) return VORBIS_ERR_INVALID;
    if (filter) filter(pcm, channels, samples, filter_param);

    auto* out = reinterpret_cast<unsigned char*>(buffer);
    {
        NearestRounding nearest;
        if (word == 1) {
            const int offset = sgned ? 0 : 128;
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < channels; ++i) {
                    const int v = sonaread::clipped_round(pcm[i][j] * 128.f, -128.f, 127.f);
                    *out++ = static_cast<unsigned char>(v + offset);
                }
            }
        } else {
            sonaread::convert_dsp_select(suite::cpu_flags())->to_int16(pcm, channels, samples, out);
            const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(channels);
            const bool swap = bigendian != 0;  // the host is little-endian
            if (!sgned || swap) {
                for (size_t k = 0; k < values; ++k) {
                    uint16_t v;
                    std::memcpy(&v, out + 2 * k, 2);
                    if (!sgned) v ^= 0x8000;
                    if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
                    std::memcpy(out + 2 * k, &v, 2);
                }
            }
        }
    }
    vorbis_synthesis_read(&vf->dsp, samples);
    advance_position(vf, samples);
    if (bitstream) *bitstream = vf->current_link;
    return static_cast<long>(samples) * bytes_per_frame;
}

long ov_read(ov_file* vf, char* buffer, int length, int bigendian, int word, int sgned,
             int* bitstream) {
    return ov_read_filter(vf, buffer, length, bigendian, word, sgned, bitstream, nullptr, nullptr);
}

long ov_read_float(ov_file* vf, float*** pcm_channels, int length, int* bitstream) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    // A count below 1 would move the read position backwards.
    if (length < 1) return VORBIS_ERR_INVALID;
    float** pcm = nullptr;
    int samples = pending_samples(vf, &pcm);
    if (samples <= 0) return samples;
    if (samples > length) samples = length;
    if (pcm_channels) *pcm_channels = pcm;
    vorbis_synthesis_read(&vf->dsp, samples);
    advance_position(vf, samples);
    if (bitstream) *bitstream = vf->current_link;
    return samples;
}

}  // extern "C"
