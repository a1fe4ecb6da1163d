// The file reader's seeks: raw, page, exact and time seeks, their lapping forms and
// ov_crosslap.
#include <cstdlib>
#include <cstring>

#include "sonaread.h"
#include "sonaread_internal.h"
#include "sonavel_setup.h"

using namespace sonaread;

namespace {

// The absolute sample position of granule position g of link k.
int64_t absolute_position(const ov_file* vf, int k, int64_t g) {
    const int64_t pos = sat_sub(g, vf->link_pcm[2 * k]);
    return sat_add(pos < 0 ? 0 : pos, link_start(vf, k));
}

// Ends a failed seek: the decoder goes and the position is unknown.
int seek_error(ov_file* vf, int code) {
    vf->pcm_position = -1;
    decode_clear(vf);
    return code;
}

// The link holding absolute sample pos (the last link whose start is at or before it, the first
// at the latest); *start receives that link's absolute start.
int link_of_sample(ov_file* vf, int64_t pos, int64_t* start) {
    int64_t total = ov_pcm_total(vf, -1);
    int link = vf->links - 1;
    for (; link > 0; --link) {
        total -= vf->link_pcm[2 * link + 1];
        if (pos >= total) break;
    }
    if (link == 0) total = 0;
    *start = total;
    return link;
}

// Selects link for decoding from its page og: the decoder is dropped when the link changes or
// none is selected, else restarted; the stream is reset to the link and takes the page.
void select_link(ov_file* vf, int link, ogg_page* og) {
    if (link != vf->current_link || vf->ready_state < OV_STATE_STREAM) {
        decode_clear(vf);
        vf->current_link = link;
        vf->current_serial = vf->link_serials[link];
        vf->ready_state = OV_STATE_STREAM;
    } else {
        vorbis_synthesis_restart(&vf->dsp);
    }
    ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
    ogg_stream_pagein(&vf->stream, og);
}

// The last page (of serial; of any for NULL) before the current offset, read into og: its
// position or a negative code.
int64_t read_prev_page(ov_file* vf, const int32_t* serial, ogg_page* og) {
    int64_t granule;
    const int64_t pos = get_prev_page_of(vf, serial, &granule);
    if (pos < 0) return pos;
    // The scan went past the page: read it again (a bound of one byte takes only a page that
    // starts right there).
    if (seek_helper(vf, pos) || get_next_page(vf, og, 1) != pos) return VORBIS_ERR_FAULT;
    return pos;
}

// Walks back from the current offset, one page at a time, to a page of the current link that
// carries a granule position or starts a packet: its position, or a negative code. The walk
// stops at the link's first page (its header pages qualify: a setup header continued onto a page
// of its own leaves that page without a packet that begins there).
int64_t walk_back_to_anchor(ov_file* vf) {
    ogg_page og;
    const int64_t link_start = vf->link_offsets[vf->current_link];
    for (;;) {
        if (vf->offset <= link_start) return VORBIS_ERR_FAULT;
        const int64_t pos = read_prev_page(vf, nullptr, &og);
        if (pos == VORBIS_ERR_READ) return VORBIS_ERR_READ;
        if (pos < link_start) return VORBIS_ERR_FAULT;
        if (ogg_page_serialno(&og) == vf->current_serial &&
            (ogg_page_granulepos(&og) >= 0 || !ogg_page_continued(&og)))
            return pos;
        vf->offset = pos;
    }
}

// Whether audio packets end on the page that completes the current link's headers: 1, 0 or a
// negative code. Reads that page again.
int audio_on_header_page(ov_file* vf) {
    const int k = vf->current_link;
    vf->offset = vf->link_data_offsets[k];
    ogg_page og;
    const int64_t pos = read_prev_page(vf, vf->link_serials + k, &og);
    if (pos < 0) return static_cast<int>(pos);
    ogg_stream headers;
    ogg_stream_init(&headers, vf->link_serials[k]);
    ogg_stream_pagein(&headers, &og);
    ogg_packet op;
    int audio = 0, result;
    while ((result = ogg_stream_packetout(&headers, &op)) != 0)
        audio |= result > 0 && vorbis_packet_blocksize(vf->link_info + k, &op) >= 0;
    ogg_stream_clear(&headers);
    return audio;
}

// Decodes until the decoder is initialised; holes are passed.
int initset(ov_file* vf) {
    while (vf->ready_state != OV_STATE_DECODING) {
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) return ret;
    }
    return 0;
}

// Decodes until the decoder is initialised and has samples pending; holes are passed.
int initprime(ov_file* vf) {
    while (vf->ready_state != OV_STATE_DECODING ||
           vorbis_synthesis_pcmout(&vf->dsp, nullptr) == 0) {
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) return ret;
    }
    return 0;
}

// Consumes the next n samples of each of channels channels into lap (zeroed beforehand): decoded
// ones up to the end of the link, then the last block's overlap tail; silence after that. The
// position moves past the decoded samples taken, as reading them would move it.
void getlap(ov_file* vf, int channels, float** lap, int n) {
    int count = 0;
    while (count < n) {
        float** pcm;
        int samples = vorbis_synthesis_pcmout(&vf->dsp, &pcm);
        if (samples > 0) {
            if (samples > n - count) samples = n - count;
            for (int i = 0; i < channels; ++i)
                std::memcpy(lap[i] + count, pcm[i], sizeof(float) * static_cast<size_t>(samples));
            vorbis_synthesis_read(&vf->dsp, samples);
            if (vf->pcm_position >= 0) advance_position(vf, samples);
            count += samples;
            continue;
        }
        // The end of the link or of the data, and any failure, end the decoding (a source that
        // keeps failing would otherwise be asked forever); a gap is passed.
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) break;
    }
    if (count < n) {
        float** pcm;
        int samples = vorbis_synthesis_lapout(&vf->dsp, &pcm);
        if (samples > n - count) samples = n - count;
        for (int i = 0; samples > 0 && i < channels; ++i)
            std::memcpy(lap[i] + count, pcm[i], sizeof(float) * static_cast<size_t>(samples));
    }
}

// Cross-fades saved (ch1 channels) into pcm (ch2 channels, available samples) over the shorter of
// the two half-windows: pcm x w^2 + saved x (1 - w^2); channels the old audio lacks fade in from
// silence.
void splice(float** pcm, float** saved, int available, int n1, int n2, int ch1, int ch2,
            const float* w1, const float* w2) {
    const float* w = n1 > n2 ? w2 : w1;
    int n = n1 > n2 ? n2 : n1;
    if (n > available) n = available;
    for (int j = 0; j < ch2; ++j) {
        float* p = pcm[j];
        if (j < ch1) {
            const float* s = saved[j];
            for (int i = 0; i < n; ++i) {
                const float f = w[i] * w[i];
                p[i] = p[i] * f + s[i] * (1.f - f);
            }
        } else {
            for (int i = 0; i < n; ++i) p[i] = p[i] * (w[i] * w[i]);
        }
    }
}

// Per-channel buffers of one lapping call, zeroed; released on scope exit (no jump crosses the
// reader's frames).
class LapBuffers {
  public:
    LapBuffers(int channels, int n)
        : block_(
              static_cast<float*>(std::calloc(static_cast<size_t>(channels) * n, sizeof(float)))),
          ptrs_(static_cast<float**>(std::calloc(static_cast<size_t>(channels), sizeof(float*)))) {
        if (!block_ || !ptrs_) return;
        for (int i = 0; i < channels; ++i) ptrs_[i] = block_ + static_cast<size_t>(i) * n;
    }
    ~LapBuffers() {
        std::free(block_);
        std::free(ptrs_);
    }
    LapBuffers(const LapBuffers&) = delete;
    LapBuffers& operator=(const LapBuffers&) = delete;
    float** get() const { return block_ && ptrs_ ? ptrs_ : nullptr; }

  private:
    float* block_;
    float** ptrs_;
};

// What the lapping of one object needs: its current link's channels, short half-block and
// half-window.
struct LapSide {
    int channels;
    int n;
    const float* window;
};

LapSide lap_side(ov_file* vf, int hs) {
    vorbis_info* vi = ov_info(vf, -1);
    return {vi->channels, vorbis_info_blocksize(vi, 0) >> (1 + hs), vorbis_window(&vf->dsp, 0)};
}

// Fades the lapped samples of old_side into the next samples of vf (primed).
void splice_into(ov_file* vf, float** saved, const LapSide& old_side, int hs) {
    const LapSide new_side = lap_side(vf, hs);
    float** pcm;
    const int available = vorbis_synthesis_lapout(&vf->dsp, &pcm);
    if (!old_side.window || !new_side.window) return;
    splice(pcm, saved, available, old_side.n, new_side.n, old_side.channels, new_side.channels,
           old_side.window, new_side.window);
}

// A seek that cross-fades the audio that would have followed into the audio at the new place.
template <typename Position>
int seek_lap(ov_file* vf, Position pos, int (*seek)(ov_file*, Position)) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;  // before anything is consumed
    int ret = initset(vf);
    if (ret) return ret;
    const int hs = ov_halfrate_p(vf);
    const LapSide old_side = lap_side(vf, hs);
    LapBuffers saved(old_side.channels, old_side.n);
    if (!saved.get()) return VORBIS_ERR_FAULT;
    getlap(vf, old_side.channels, saved.get(), old_side.n);
    ret = seek(vf, pos);
    if (ret) return ret;
    ret = initprime(vf);
    if (ret) return ret;
    splice_into(vf, saved.get(), old_side, hs);
    return 0;
}

// The sample position of a time: walks the links for the one holding seconds; -1 when none does.
int64_t sample_of_time(ov_file* vf, double seconds) {
    int64_t pcm_total = 0;
    double time_total = 0;
    for (int link = 0; link < vf->links; ++link) {
        const double seconds_in = ov_time_total(vf, link);
        if (seconds < time_total + seconds_in) {
            const double target =
                static_cast<double>(pcm_total) + (seconds - time_total) * vf->link_info[link].rate;
            // Truncated toward zero; a position beyond the range of the type is refused.
            if (!(target >= 0) || !(target < 9.2e18)) return -1;
            return static_cast<int64_t>(target);
        }
        time_total += seconds_in;
        pcm_total = sat_add(pcm_total, vf->link_pcm[2 * link + 1]);
    }
    return -1;
}

// A sample seek (seek) to the sample at seconds.
int seek_time(ov_file* vf, double seconds, int (*seek)(ov_file*, int64_t)) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (seconds < 0) return VORBIS_ERR_INVALID;
    const int64_t target = sample_of_time(vf, seconds);
    return target < 0 ? VORBIS_ERR_INVALID : seek(vf, target);
}

}  // namespace

extern "C" {

int ov_raw_seek(ov_file* vf, int64_t pos) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (pos < 0 || pos > vf->end) return VORBIS_ERR_INVALID;

    // Outside the current link the decoder goes.
    if (vf->ready_state >= OV_STATE_STREAM &&
        (pos < vf->link_offsets[vf->current_link] || pos >= vf->link_offsets[vf->current_link + 1]))
        decode_clear(vf);
    vf->pcm_position = -1;
    ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
    vorbis_synthesis_restart(&vf->dsp);
    if (seek_helper(vf, pos)) return seek_error(vf, VORBIS_ERR_BAD_LINK);

    // Pages go into the stream (kept for decoding) and a scratch copy (to look at packets)
    // until a packet with a granule position anchors the sample position.
    ogg_stream work;
    ogg_stream_init(&work, vf->current_serial);
    ogg_stream_reset(&work);
    ogg_page og;
    ogg_packet op;
    int last_block = 0, accumulated = 0, last_flag = 0, first_flag = 0;
    int64_t pagepos = -1;
    for (;;) {
        if (vf->ready_state >= OV_STATE_STREAM) {
            const int result = ogg_stream_packetout(&work, &op);
            if (result > 0) {
                vorbis_info* vi = vf->link_info + vf->current_link;
                if (vi->codec_setup) {
                    int this_block = vorbis_packet_blocksize(vi, &op);
                    if (this_block < 0) {
                        ogg_stream_packetout(&vf->stream, nullptr);
                        this_block = 0;
                    } else if (last_flag && !first_flag) {
                        // An end-of-stream page's granule may be short; its packets only
                        // anchor the position on the link's first page.
                        ogg_stream_packetout(&vf->stream, nullptr);
                    } else if (last_block) {
                        accumulated += (last_block + this_block) >> 2;
                    }
                    if (op.granulepos != -1) {
                        // Counted back from the granule position, never to before the link's
                        // start (the granule of an end-trimmed first page is short).
                        vf->pcm_position = absolute_position(vf, vf->current_link,
                                                             sat_sub(op.granulepos, accumulated));
                        break;
                    }
                    last_block = this_block;
                    continue;
                }
                ogg_stream_packetout(&vf->stream, nullptr);
            }
        }
        if (last_block) {
            vf->pcm_position = -1;  // packets without any granule position
            break;
        }
        pagepos = get_next_page(vf, &og, -1);
        if (pagepos == VORBIS_EOF) {
            vf->pcm_position = ov_pcm_total(vf, -1);
            break;
        }
        if (pagepos < 0) {
            // A failing source is no end of the data.
            ogg_stream_clear(&work);
            return seek_error(vf, static_cast<int>(pagepos));
        }
        if (vf->ready_state >= OV_STATE_STREAM && vf->current_serial != ogg_page_serialno(&og) &&
            ogg_page_bos(&og)) {
            decode_clear(vf);  // the seek crossed into the next link
        }
        if (vf->ready_state < OV_STATE_STREAM) {
            const int link = link_of_serial(vf, ogg_page_serialno(&og));
            if (link < 0) continue;
            vf->current_link = link;
            vf->current_serial = vf->link_serials[link];
            ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
            ogg_stream_reset_serialno(&work, vf->current_serial);
            vf->ready_state = OV_STATE_STREAM;
        }
        ogg_stream_pagein(&vf->stream, &og);
        ogg_stream_pagein(&work, &og);
        last_flag = ogg_page_eos(&og);
        // Whether the page holds the link's first audio packets, so that counting back from its
        // granule position ends at the link's start however short that is: pages before the
        // link's data offset hold its headers; the page at it does unless it continues a packet
        // or audio packets ended on the page of the headers already (which only matters on the
        // link's last page).
        const int64_t data_offset = vf->link_data_offsets[vf->current_link];
        first_flag = pagepos < data_offset;
        if (last_flag && pagepos == data_offset && !ogg_page_continued(&og)) {
            const int64_t after = vf->offset;
            const int audio = audio_on_header_page(vf);
            const int ret = audio < 0 ? audio : seek_helper(vf, after);
            if (ret) {
                ogg_stream_clear(&work);
                return seek_error(vf, ret);
            }
            first_flag = !audio;
        }
    }
    ogg_stream_clear(&work);
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

int ov_pcm_seek_page(ov_file* vf, int64_t pos) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (pos < 0 || pos > ov_pcm_total(vf, -1)) return VORBIS_ERR_INVALID;

    int64_t total;
    const int link = link_of_sample(vf, pos, &total);
    const int32_t serial = vf->link_serials[link];

    // Bisection over the link's bytes for the last page whose granule position lies before the
    // target, the guesses interpolated from the granule positions at both ends of the range.
    int64_t end = vf->link_offsets[link + 1];
    int64_t begin = vf->link_offsets[link];
    int64_t begin_time = vf->link_pcm[2 * link];
    int64_t end_time = sat_add(vf->link_pcm[2 * link + 1], begin_time);
    const int64_t target = sat_add(sat_sub(pos, total), begin_time);
    int64_t best = begin;
    ogg_page og;
    int ret;
    while (begin < end) {
        int64_t bisect = begin;
        if (end - begin >= kBackscan && end_time > begin_time) {
            // A link without samples has no span to interpolate over: bisect stays at begin.
            double guess = static_cast<double>(sat_sub(target, begin_time)) *
                           static_cast<double>(end - begin) /
                           static_cast<double>(sat_sub(end_time, begin_time));
            if (!(guess > 0)) guess = 0;
            if (guess > static_cast<double>(end - begin)) guess = static_cast<double>(end - begin);
            bisect = begin + static_cast<int64_t>(guess) - kBackscan;
            if (bisect < begin + kBackscan) bisect = begin;
        }
        if (bisect != vf->offset && (ret = seek_helper(vf, bisect)) != 0)
            return seek_error(vf, ret);

        while (begin < end) {
            const int64_t left = end - vf->offset;
            const int64_t result = left > 0 ? get_next_page(vf, &og, left) : int64_t{VORBIS_FALSE};
            if (result == VORBIS_ERR_READ) return seek_error(vf, VORBIS_ERR_READ);
            if (result < 0) {
                // No page before the end of the range: step back, or the range is exhausted.
                if (bisect <= begin + 1) {
                    end = begin;
                } else {
                    bisect = bisect - kBackscan > begin ? bisect - kBackscan : begin + 1;
                    if ((ret = seek_helper(vf, bisect)) != 0) return seek_error(vf, ret);
                }
                continue;
            }
            const int64_t granule = ogg_page_granulepos(&og);
            if (ogg_page_serialno(&og) != serial || granule == -1) continue;
            if (granule < target) {
                best = result;
                begin = vf->offset;
                begin_time = granule;
                // Far from the target a new interpolated guess is worth it.
                if (sat_sub(target, begin_time) > 44100) break;
                bisect = begin;  // near: read on forwards
            } else if (bisect <= begin + 1) {
                end = begin;
            } else if (end == vf->offset) {
                // The page reaches the end of the range: step back before it.
                end = result;
                bisect = bisect - kBackscan > begin ? bisect - kBackscan : begin + 1;
                if ((ret = seek_helper(vf, bisect)) != 0) return seek_error(vf, ret);
            } else {
                end = bisect;
                end_time = granule;
                break;
            }
        }
    }

    // The page at best starts decoding; its first packet with a granule position anchors it.
    ret = seek_helper(vf, best);
    vf->pcm_position = -1;
    if (ret) return seek_error(vf, ret);
    const int64_t first = get_next_page(vf, &og, -1);
    if (first < 0) return seek_error(vf, static_cast<int>(first));
    select_link(vf, link, &og);
    for (;;) {
        ogg_packet op;
        const int peeked = ogg_stream_packetpeek(&vf->stream, &op);
        if (peeked == 0) {
            // The granule position of the page belongs to a packet that began on an earlier
            // page: start from the page where that packet begins instead.
            if ((ret = seek_helper(vf, best)) != 0) return seek_error(vf, ret);
            const int64_t anchor = walk_back_to_anchor(vf);
            if (anchor < 0) return seek_error(vf, static_cast<int>(anchor));
            return ov_raw_seek(vf, anchor);
        }
        if (peeked < 0) return seek_error(vf, VORBIS_ERR_BAD_PACKET);
        if (op.granulepos != -1) {
            vf->pcm_position = absolute_position(vf, link, op.granulepos);
            break;
        }
        ogg_stream_packetout(&vf->stream, nullptr);
    }
    if (vf->pcm_position > pos || pos > ov_pcm_total(vf, -1))
        return seek_error(vf, VORBIS_ERR_FAULT);
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

int ov_pcm_seek(ov_file* vf, int64_t pos) {
    int ret = ov_pcm_seek_page(vf, pos);
    if (ret < 0) return ret;
    if ((ret = make_decode_ready(vf)) != 0) return ret;

    // Whole packets that cannot reach pos are only tracked, not decoded: a packet is decoded
    // once the overlap of its successor (at most a long block of the link) could reach pos.
    int last_block = 0;
    for (;;) {
        ogg_packet op;
        const int peeked = ogg_stream_packetpeek(&vf->stream, &op);
        if (peeked > 0) {
            vorbis_info* vi = vf->link_info + vf->current_link;
            const int this_block = vorbis_packet_blocksize(vi, &op);
            if (this_block < 0) {
                ogg_stream_packetout(&vf->stream, nullptr);
                continue;
            }
            if (last_block)
                vf->pcm_position = sat_add(vf->pcm_position, (last_block + this_block) >> 2);
            if (sat_add(vf->pcm_position, (this_block + vorbis_info_blocksize(vi, 1)) >> 2) >= pos)
                break;
            vorbis_synthesis_trackonly(&vf->block, &op);
            vorbis_synthesis_blockin(&vf->dsp, &vf->block);
            if (op.granulepos != -1)
                vf->pcm_position = absolute_position(vf, vf->current_link, op.granulepos);
            ogg_stream_packetout(&vf->stream, nullptr);
            last_block = this_block;
            continue;
        }
        if (peeked < 0) break;  // a hole: decode from here

        ogg_page og;
        const int64_t got = get_next_page(vf, &og, -1);
        if (got == VORBIS_EOF) break;
        if (got < 0) return seek_error(vf, static_cast<int>(got));
        if (ogg_page_bos(&og)) decode_clear(vf);
        if (vf->ready_state < OV_STATE_STREAM) {
            const int link = link_of_serial(vf, ogg_page_serialno(&og));
            if (link < 0) continue;
            vf->current_link = link;
            vf->current_serial = vf->link_serials[link];
            vf->ready_state = OV_STATE_STREAM;
            ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
            if ((ret = make_decode_ready(vf)) != 0) return ret;
            last_block = 0;
        }
        ogg_stream_pagein(&vf->stream, &og);
    }

    // Decoded samples before pos are dropped. At half rate a sample stands for two positions:
    // reading stops an even distance from the link's start, or at the end of the data.
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    const int hs = halfrate_shift(vf);
    int64_t stop = pos;
    if (hs && pos < ov_pcm_total(vf, -1)) {
        int64_t start;
        link_of_sample(vf, pos, &start);
        stop = start + (((pos - start) >> hs) << hs);
    }
    while (vf->pcm_position < stop) {
        // Rounded up, so that every pass takes a sample or decodes a packet.
        const int64_t target = sat_add(sat_sub(stop, vf->pcm_position), (1 << hs) - 1) >> hs;
        int64_t samples = vorbis_synthesis_pcmout(&vf->dsp, nullptr);
        if (samples > target) samples = target;
        vorbis_synthesis_read(&vf->dsp, static_cast<int>(samples));
        advance_position(vf, samples);
        if (samples < target) {
            ret = fetch_and_process_packet(vf, 1);
            if (ret == VORBIS_ERR_READ) return seek_error(vf, ret);
            if (ret <= 0) vf->pcm_position = ov_pcm_total(vf, -1);
        }
    }
    return 0;
}

int ov_time_seek(ov_file* vf, double seconds) {
    return seek_time(vf, seconds, ov_pcm_seek);
}

int ov_time_seek_page(ov_file* vf, double seconds) {
    return seek_time(vf, seconds, ov_pcm_seek_page);
}

int ov_raw_seek_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_raw_seek);
}

int ov_pcm_seek_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_pcm_seek);
}

int ov_pcm_seek_page_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_pcm_seek_page);
}

int ov_time_seek_lap(ov_file* vf, double seconds) {
    return seek_lap(vf, seconds, ov_time_seek);
}

int ov_time_seek_page_lap(ov_file* vf, double seconds) {
    return seek_lap(vf, seconds, ov_time_seek_page);
}

int ov_crosslap(ov_file* old_file, ov_file* new_file) {
    if (old_file == new_file) return 0;
    if (old_file->ready_state < OV_STATE_OPEN || new_file->ready_state < OV_STATE_OPEN)
        return VORBIS_ERR_INVALID;
    int ret = initset(old_file);
    if (ret) return ret;
    if ((ret = initprime(new_file)) != 0) return ret;
    const LapSide old_side = lap_side(old_file, ov_halfrate_p(old_file));
    LapBuffers saved(old_side.channels, old_side.n);
    if (!saved.get()) return VORBIS_ERR_FAULT;
    getlap(old_file, old_side.channels, saved.get(), old_side.n);
    splice_into(new_file, saved.get(), old_side, ov_halfrate_p(new_file));
    return 0;
}

}  // extern "C"
