// The video decoder's state record, its picture ring, the sequence, group and picture headers,
// slices and macroblocks, and the resumable decoding step.
#include "video.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MPEGvideo.h"
#include "decoders.h"
#include "suite/cpu.h"

using namespace cinaro;

// Indexed by the four-bit picture_rate_code of the sequence header. All sixteen entries are
// positive, so any code gives a usable rate, for example 25 for code 3.
const double kVideoRateTable[16] = {30, 23.97, 24, 25, 29.97, 30, 50, 59.94,
                                    60, 15,    30, 30, 30,    15, 30, 30};

namespace {

// Zero words after the buffer: reads that run past the end of the data (corrupt input) meet
// zeros, which end every macroblock and block loop, and never leave the buffer.
constexpr size_t kGuardWords = 64;

bool is_slice(uint32_t code) {
    return code >= kSliceMinStartCode && code <= kSliceMaxStartCode;
}

// The stream sends the 64 weights in zigzag order; zigzag_direct turns the i-th one read into its
// place in the matrix.
void read_matrix(uint8_t* matrix, vid_stream* vs) {
    for (int i = 0; i < 64; ++i) {
        matrix[zigzag_direct[i]] = static_cast<uint8_t>(get_bits_refill(8, vs));
    }
}

// Fills in sizes and matrices only. The picture ring is not touched, so ParsePicture has to
// compare the new size with the pictures it already holds. A matrix that is not sent goes back to
// its default instead of keeping the previous sequence's values.
void ParseSeqHead(vid_stream* vs) {
    flush_bits(32, vs);
    const int h = static_cast<int>(get_bits_refill(12, vs));
    const int v = static_cast<int>(get_bits_refill(12, vs));
    vs->aspect_ratio = static_cast<uint8_t>(get_bits_refill(4, vs));
    vs->picture_rate_code = static_cast<uint8_t>(get_bits_refill(4, vs));
    vs->bit_rate = static_cast<int>(get_bits_refill(18, vs));
    get_bits_refill(1, vs);  // marker
    vs->vbv_buffer_size = static_cast<int>(get_bits_refill(10, vs));
    vs->constrained = static_cast<int>(get_bits_refill(1, vs));
    if (get_bits_refill(1, vs)) {
        read_matrix(vs->intra_matrix, vs);
    } else {
        std::memcpy(vs->intra_matrix, kDefaultIntraMatrix, 64);
    }
    if (get_bits_refill(1, vs)) {
        read_matrix(vs->non_intra_matrix, vs);
    } else {
        std::memset(vs->non_intra_matrix, 16, 64);
    }
    // Goes back to -1 whenever the matrices are loaded, here and in NewVidStream. A quant_scale
    // read from the stream is five bits, 0 to 31, so it can never equal this value.
    vs->scan_quant_scale = -1;
    // Sizes are rounded up to whole macroblocks: 350 by 241 becomes 352 by 256, which is 22
    // macroblocks across and 16 down.
    vs->width = (h + 15) & ~15;
    vs->height = (v + 15) & ~15;
    vs->mb_height = (v + 15) >> 4;
    vs->mb_width = vs->width >> 4;
    get_ext_data(vs);
}

void ParseGOP(vid_stream* vs) {
    flush_bits(32, vs);
    vs->drop_frame = static_cast<int>(get_bits_refill(1, vs));
    vs->hours = static_cast<int>(get_bits_refill(5, vs));
    vs->minutes = static_cast<int>(get_bits_refill(6, vs));
    get_bits_refill(1, vs);  // marker
    vs->seconds = static_cast<int>(get_bits_refill(6, vs));
    vs->pictures = static_cast<int>(get_bits_refill(6, vs));
    vs->closed_gop = static_cast<int>(get_bits_refill(1, vs));
    vs->broken_link = static_cast<int>(get_bits_refill(1, vs));
    get_ext_data(vs);
    // The time code replaces the counters only once per request; the groups after that leave them
    // to count on by themselves.
    if (vs->frame_adjust_pending) {
        vs->frame_adjust_pending = 0;
        // Before the first timed picture the rate is not known yet: the sequence's own code
        // gives it, so the counters never turn negative.
        const double rate =
            vs->picture_rate < 0 ? kVideoRateTable[vs->picture_rate_code & 15] : vs->picture_rate;
        // At 25 per second, a time code of 1 minute, 2 seconds and 5 pictures gives 1500 + 50 + 5
        // = 1555. Fractional rates are truncated only after the sum, and drop_frame plays no part.
        const int frames = static_cast<int>(rate * (vs->hours * 3600) + rate * (vs->minutes * 60) +
                                            rate * vs->seconds + vs->pictures);
        store_shared(vs->current_frame, frames);
        store_shared(vs->frames_timed, frames);
    }
}

}  // namespace

// Returns null when the buffer is under four bytes or memory runs out. The record starts zeroed,
// so the ring is empty until InitPictImages fills it, and owner must be set before decoding
// because display, pacing and errors go through it.
vid_stream* NewVidStream(unsigned buffer_bytes) {
    if (buffer_bytes < 4) return nullptr;
    auto* vs = static_cast<vid_stream*>(std::calloc(1, sizeof(vid_stream)));
    if (!vs) return nullptr;
    // Bytes are rounded up to whole 32-bit words, so 5 bytes take 2 words; the guard words come on
    // top and are not counted in max_words.
    const size_t words = (static_cast<size_t>(buffer_bytes) + 3) >> 2;
    vs->buffer_start = static_cast<uint32_t*>(std::calloc(words + kGuardWords, 4));
    if (!vs->buffer_start) {
        std::free(vs);
        return nullptr;
    }
    std::memcpy(vs->intra_matrix, kDefaultIntraMatrix, 64);
    std::memset(vs->non_intra_matrix, 16, 64);
    vs->scan_quant_scale = -1;
    vs->max_words = static_cast<int>(words) - 1;
    // Negative means that the rate is not known yet, which ParseGOP tests for. ResetVidStream
    // leaves it alone, so a rate once found survives a restart.
    vs->picture_rate = -1;
    video_idct_dsp_init(&vs->idct, suite::cpu_flags());
    video_predict_dsp_init(&vs->predict, suite::cpu_flags());
    ResetVidStream(vs);
    return vs;
}

// Returns to the start of a stream without freeing anything: the ring, matrices, sizes and rate
// stay. With words_left at 0, the next read has to refill the buffer first.
void ResetVidStream(vid_stream* vs) {
    vs->past = vs->future = vs->current_picture = nullptr;
    // Every lock is dropped along with the reference pointers; a lock left behind would keep its
    // picture from ever being chosen by ParsePicture again.
    for (pict_image* p : vs->ring) {
        if (p) p->locks = 0;
    }
    vs->lag_score = 0;
    vs->bit_offset = 0;
    vs->words_left = 0;
    vs->word_ptr = vs->buffer_start;
    vs->current_bits = 0;
    vs->film_has_ended = 0;
    vs->frames_timed = 0;
    vs->skip_count = 0;
    vs->jump_frame = -1;
    vs->clock_base = 0;
    vs->end_of_input = 0;
    vs->current_frame = 0;
    vs->frame_adjust_pending = 0;
}

void DestroyVidStream(vid_stream* vs) {
    for (pict_image*& p : vs->ring) {
        if (p) DestroyPictImage(vs, p);
        p = nullptr;
    }
    std::free(vs->buffer_start);
    std::free(vs);
}

// One allocation holds the three planes in the order luminance, cr, cb. For 16 by 16, cr starts at
// byte 256 and cb at 320. It is zeroed, so a new picture has no locks.
pict_image* NewPictImage(vid_stream* /*vs*/, int w, int h) {
    auto* p = static_cast<pict_image*>(std::calloc(1, sizeof(pict_image)));
    if (!p) return nullptr;
    const size_t size = static_cast<size_t>(w) * static_cast<size_t>(h);
    p->pixels = static_cast<uint8_t*>(std::calloc(size + size / 2 + 1, 1));
    if (!p->pixels) {
        std::free(p);
        return nullptr;
    }
    p->luminance = p->pixels;
    p->cr = p->pixels + size;
    p->cb = p->cr + size / 4;
    p->width = w;
    p->height = h;
    return p;
}

// Only pixels owns memory; luminance, cr and cb point into the same block and must not be freed
// separately.
void DestroyPictImage(vid_stream* /*vs*/, pict_image* picture) {
    std::free(picture->pixels);
    std::free(picture);
}

// Replaces the whole ring. It returns 0 at the first failed allocation, leaving that slot null and
// the later ones as they were, so nothing may be decoded into the ring after a 0.
int InitPictImages(vid_stream* vs, int w, int h) {
    // These point into the ring that is about to be freed, so they are cleared before the first
    // picture goes.
    vs->past = vs->future = vs->current_picture = nullptr;
    for (pict_image*& p : vs->ring) {
        if (p) DestroyPictImage(vs, p);
        p = NewPictImage(vs, w, h);
        if (!p) return 0;
    }
    return 1;
}

// Returns 1 with current_picture set to a free picture, or -10, on which mpegVidRsrc drops
// everything up to the next header. The checks on references come before any macroblock is
// predicted from them.
int ParsePicture(vid_stream* vs, uint32_t /*time*/) {
    flush_bits(32, vs);
    if (!vs->ring[0]) {
        std::fputs("Warning: picture block before sequence header block\n", stdout);
        return -10;
    }
    vs->temporal_reference = static_cast<int>(get_bits_refill(10, vs));
    vs->picture_type = static_cast<int>(get_bits_refill(3, vs));
    if (vs->picture_type == kDPicture) {
        std::fputs("ERROR:  MPEG-1 Streams with D-frames are not supported\n", stderr);
        return -10;
    }
    // A B picture always needs the later reference; the earlier one may be missing only in a
    // closed group, whose leading B pictures are predicted from the later one alone.
    if (vs->picture_type == kBPicture && (!vs->future || (!vs->past && !vs->closed_gop))) {
        return -10;
    }
    if (vs->picture_type == kPPicture && !vs->future) return -10;
    vs->vbv_delay = static_cast<int>(get_bits_refill(16, vs));
    if (vs->picture_type == kPPicture || vs->picture_type == kBPicture) {
        vs->full_pel_forward = static_cast<int>(get_bits_refill(1, vs));
        // The field holds the size plus one: 3 gives r_size 2 and f 4. A field of 0 gives r_size
        // -1 and f 0, and read_motion then reads no residual.
        vs->forward_r_size = static_cast<int>(get_bits_refill(3, vs)) - 1;
        vs->forward_f = vs->forward_r_size >= 0 ? 1 << vs->forward_r_size : 0;
    }
    if (vs->picture_type == kBPicture) {
        vs->full_pel_backward = static_cast<int>(get_bits_refill(1, vs));
        vs->backward_r_size = static_cast<int>(get_bits_refill(3, vs)) - 1;
        vs->backward_f = vs->backward_r_size >= 0 ? 1 << vs->backward_r_size : 0;
    }
    get_extra_bit_info(vs);
    get_ext_data(vs);
    // A later sequence header may announce a larger picture than the ring holds: such pictures
    // are dropped rather than written outside the planes.
    if (vs->width > vs->ring[0]->width || vs->height > vs->ring[0]->height) return -10;
    // The first picture without locks is taken. References hold kLockPast or kLockFuture, so they
    // are not overwritten while later pictures still need them; with none free, the picture is
    // dropped.
    vs->current_picture = nullptr;
    for (pict_image* p : vs->ring) {
        if (p->locks == 0) {
            vs->current_picture = p;
            break;
        }
    }
    if (!vs->current_picture) return -10;
    // One before the first macroblock, so that a picture starting at address 0 shows a step of 1
    // and no skipped macroblocks.
    vs->last_mb_address = -1;
    vs->last_mb_forward = vs->last_mb_backward = 0;
    return 1;
}

// Puts pictures back into display order. A reference is held as future and shown only when the
// next reference arrives, while a B picture is shown at once. Decoding I0 P3 B1 B2 P6 shows
// nothing, I0, B1, B2, then P3. The last reference is shown by mpegVidRsrc when the film ends.
void DoPictureDisplay(vid_stream* vs) {
    if (vs->picture_type == kIPicture || vs->picture_type == kPPicture) {
        if (!vs->future) {
            vs->future = vs->current_picture;
            vs->future->locks |= kLockFuture;
            return;
        }
        // The old past picture is released before the pointer moves on; afterwards there would be
        // no way to reach its lock.
        if (vs->past) vs->past->locks &= ~kLockPast;
        vs->past = vs->future;
        vs->past->locks = (vs->past->locks & ~kLockFuture) | kLockPast;
        vs->future = vs->current_picture;
        vs->future->locks |= kLockFuture;
        vs->current_picture = vs->past;
    }
    vs->owner->ExecuteDisplay(vs);
}

// Only the 24-bit prefix is flushed, as the last byte of the start code is the row, counted from
// 1. last_mb_address is left alone, so macroblocks missing between two slices are counted as
// skipped by ParseMacroBlock.
int ParseSlice(vid_stream* vs) {
    flush_bits(24, vs);
    vs->slice_vertical_position = static_cast<int>(get_bits_refill(8, vs));
    vs->quant_scale = static_cast<int>(get_bits_refill(5, vs));
    get_extra_bit_info(vs);
    // The lowest address is 0, whose predecessor is -1, so with -2 the first macroblock of a slice
    // never appears to follow an intra one.
    vs->last_intra_address = -2;
    vs->prev_right_forward = vs->prev_down_forward = 0;
    vs->prev_right_backward = vs->prev_down_backward = 0;
    // One before the first macroblock of the row: row 3 with 22 across gives 43, and an increment
    // of 1 then lands on 44, column 0.
    vs->mb_address = (vs->slice_vertical_position - 1) * vs->mb_width - 1;
    return 1;
}

namespace {

// A motion code and, when f is not 1 and the code not 0, its residual of r_size bits.
[[gnu::always_inline]] inline void read_motion(vid_stream* vs, BitCursor& c, int r_size, int* code,
                                               int* residual) {
    refill_below(2, vs, c);
    c.refill();
    const VlcEntry e = motion_vectors[c.peek(11)];
    c.skip(e.length);  // no code: motion code -1, nothing read
    *code = e.value;
    *residual = 0;
    if (r_size > 0 && *code != 0) *residual = static_cast<int>(c.get(r_size));
}

}  // namespace

// Decodes one macroblock and returns 1, or -1 when its address or the picture size does not fit.
// The cursor keeps its own bit position, so every exit after it has read must store it back;
// otherwise the next read would start from the old place.
int ParseMacroBlock(vid_stream* vs) {
    // A sequence header met inside a picture may announce a size the picture does not have.
    const pict_image* picture = vs->current_picture;
    if (vs->mb_width * 16 > picture->width || vs->mb_height * 16 > picture->height) return -1;
    const int last = vs->mb_width * vs->mb_height - 1;
    BitCursor c(vs);
    int increment = 1;
    for (;;) {
        refill_below(2, vs, c);
        c.refill();
        const VlcEntry e = mb_addr_inc[c.peek(11)];
        if (e.length == 0) break;  // not a code: increment 1, nothing read
        c.skip(e.length);
        if (e.value == kMbEscape) {
            // An escape adds 33 and the loop goes on: from address 43, one escape and an increment
            // of 5 reach 81. Checking the limit here stops a long run of escapes from growing the
            // address without bound.
            vs->mb_address += 33;
            if (vs->mb_address > last) {
                c.store(vs);
                return -1;
            }
            continue;
        }
        if (e.value == kMbStuffing) continue;
        increment = e.value;
        break;
    }
    vs->mb_address += increment;
    // With mb_width 0, last is -1 and every address is refused here, so the division and remainder
    // below never meet a zero width.
    if (vs->mb_address > last || vs->mb_address < 0) {
        c.store(vs);
        return -1;
    }
    // Going from address 5 to 8 leaves 6 and 7 skipped. They are handled before last_mb_address
    // moves, since it marks where the gap starts.
    if (vs->mb_address - vs->last_mb_address > 1) {
        // Skipped macroblocks of an intra picture leave the picture as it is.
        if (vs->picture_type == kPPicture) ProcessSkippedPFrameMBlocks(vs);
        if (vs->picture_type == kBPicture) ProcessSkippedBFrameMBlocks(vs);
    }
    vs->last_mb_address = vs->mb_address;
    vs->mb_row = vs->mb_address / vs->mb_width;
    vs->mb_column = vs->mb_address % vs->mb_width;

    int quant = 0, forward = 0, backward = 0, pattern = 0;
    if (vs->picture_type == kIPicture) {
        // The code 1 is one bit long; 01 is two bits and announces a new quantiser scale, hence
        // the length quant + 1. Two zero bits are no code, and nothing is skipped.
        const int t = static_cast<int>(c.peek(2));
        quant = quantTbl[t];
        vs->mb_intra = 1;
        if (t != 0) c.skip(quant + 1);
    } else if (vs->picture_type == kPPicture || vs->picture_type == kBPicture) {
        const MbTypeEntry e = (vs->picture_type == kPPicture ? mb_type_P : mb_type_B)[c.peek(6)];
        c.skip(e.length);
        quant = e.quant;
        forward = e.motion_forward;
        backward = e.motion_backward;
        pattern = e.pattern;
        vs->mb_intra = e.intra;  // -1 (no code) decodes as intra
    }
    if (quant == 1) {
        c.refill();
        vs->quant_scale = static_cast<int>(c.get(5));
    }
    if (forward == 1) {
        read_motion(vs, c, vs->forward_r_size, &vs->motion_h_forward_code, &vs->motion_h_forward_r);
        read_motion(vs, c, vs->forward_r_size, &vs->motion_v_forward_code, &vs->motion_v_forward_r);
    }
    if (backward == 1) {
        read_motion(vs, c, vs->backward_r_size, &vs->motion_h_backward_code,
                    &vs->motion_h_backward_r);
        read_motion(vs, c, vs->backward_r_size, &vs->motion_v_backward_code,
                    &vs->motion_v_backward_r);
    }
    int cbp = 0;
    if (pattern == 1) {
        refill_below(2, vs, c);
        c.refill();
        const VlcEntry e = coded_block_pattern[c.peek(9)];
        c.skip(e.length);  // no code: every block coded, nothing read
        cbp = e.value;
    }

    int right_for = 0, down_for = 0, right_back = 0, down_back = 0;
    if (vs->picture_type == kPPicture) {
        if (forward == 1) {
            ComputeForwVector(&right_for, &down_for, vs);
        } else {
            // In MPEG-1 a P macroblock without a forward vector, intra ones included, has zero
            // motion and restarts the vector prediction.
            vs->prev_right_forward = vs->prev_down_forward = 0;
        }
    } else if (vs->picture_type == kBPicture) {
        if (vs->mb_intra) {
            vs->prev_right_forward = vs->prev_down_forward = 0;
            vs->prev_right_backward = vs->prev_down_backward = 0;
        } else {
            if (forward == 1) {
                ComputeForwVector(&right_for, &down_for, vs);
            } else {
                right_for = vs->prev_right_forward;
                down_for = vs->prev_down_forward;
            }
            if (backward == 1) {
                ComputeBackVector(&right_back, &down_back, vs);
            } else {
                right_back = vs->prev_right_backward;
                down_back = vs->prev_down_backward;
            }
            // A skipped macroblock of an MPEG-1 B picture repeats the directions and vectors of
            // the one before it, so they are remembered here.
            vs->last_mb_forward = forward == 1;
            vs->last_mb_backward = backward == 1;
        }
    }

    // A non-intra macroblock is predicted first; its coded blocks are then added.
    const bool intra = vs->mb_intra != 0;
    const bool predicted = !intra && PredictMacroBlock(vs, forward == 1, backward == 1, right_for,
                                                       down_for, right_back, down_back);
    // An intra macroblock has all six blocks coded, so it passes 63, six set bits; others pass the
    // pattern, which stays 0 when none was sent.
    decode_blocks(vs, c, intra ? 63 : cbp, intra, predicted);
    c.store(vs);
    // Set only after the blocks are decoded, so that during decoding it still names the previous
    // intra macroblock.
    if (vs->mb_intra) vs->last_intra_address = vs->mb_address;
    return 1;
}

// One step handles a header, drops a picture or decodes at most 100 macroblocks, then returns so
// that the caller can act in between. All progress lives in vs, and the next call resumes there.
// Null comes back only from a first call that finds no sequence header.
vid_stream* mpegVidRsrc(uint32_t time, vid_stream* vs, int first_call) {
    if (first_call) {
        next_start_code(vs);
        if (show_bits(32, vs) != kSequenceStartCode) {
            vs->owner->SetError("Invalid sequence in video stream");
            return nullptr;
        }
    } else {
        // Word pointer and bit offset are the real position; current_bits is only derived from
        // them and is rebuilt on each resumed call.
        vs->current_bits = vs->word_ptr[0] << vs->bit_offset;
    }
    if (vs->words_left < 2) correct_underflow(vs);
    // The film ends once the words left at the end of the input are decoded too.
    if (vs->end_of_input && vs->words_left <= 0) {
        store_shared(vs->film_has_ended, 1);
        // The last reference is still held back by the reordering in DoPictureDisplay, and no
        // later one will push it out.
        if (vs->future) {
            vs->current_picture = vs->future;
            vs->owner->ExecuteDisplay(vs);
        }
        return vs;
    }

    const uint32_t code = show_bits(32, vs);
    switch (code) {
        case kSequenceEndCode:
        case kIsoEndCode:
            flush_bits(32, vs);
            return vs;
        case kSequenceStartCode:
            ParseSeqHead(vs);
            return vs;
        case kGopStartCode:
            ParseGOP(vs);
            return vs;
        case kSequenceErrorCode:
        case kUserStartCode:  // stray extension and user data would otherwise be met forever
        case kExtensionStartCode:
            flush_bits(32, vs);
            next_start_code(vs);
            return vs;
        case kPictureStartCode: {
            const int result = ParsePicture(vs, time);
            // Under a skip only B pictures are dropped, because no other picture is predicted from
            // them. During a jump they are decoded as well.
            const bool drop = result < 0 || (vs->picture_type == kBPicture && vs->skip_count &&
                                             vs->jump_frame < 0);
            if (drop || !vs->current_picture) {
                for (;;) {
                    if (next_start_code(vs) < 0) break;
                    const uint32_t next = show_bits(32, vs);
                    // A sequence header is not skipped with the dropped picture: its sizes
                    // and matrices hold for the pictures after it.
                    if (next == kPictureStartCode || next == kGopStartCode ||
                        next == kSequenceEndCode || next == kSequenceStartCode) {
                        break;
                    }
                    // Steps over the prefix only; the search then goes on from the code's last
                    // byte.
                    flush_bits(24, vs);
                }
                // A dropped picture never reaches ExecuteDisplay, so it takes its turn in the
                // pacing here.
                vs->owner->timeSync(vs);
                return vs;
            }
            if (next_start_code(vs) < 0 || !is_slice(show_bits(32, vs))) return vs;
            ParseSlice(vs);
            break;
        }
        default:
            // Slice data without a picture to hold it is passed over up to the next start code.
            // With a picture, anything that is not a slice code is taken as the middle of a slice
            // left by the previous call.
            if (!vs->current_picture) {
                flush_bits(32, vs);
                next_start_code(vs);
                return vs;
            }
            if (is_slice(code)) ParseSlice(vs);
            break;
    }

    // A start code begins with 23 zero bits and no macroblock does, so they mark the end of the
    // slice.
    for (int n = 100; !next_bits(23, 0, vs) && !vs->film_has_ended;) {
        // After a bad macroblock the rest of the slice is given up and decoding picks up at the
        // next start code.
        if (ParseMacroBlock(vs) < 0) {
            next_start_code(vs);
            return vs;
        }
        if (--n == 0) {
            // If the slice ends exactly on the hundredth macroblock, the end of the picture must
            // be noticed now; the next call would start at the following header and the picture
            // would never be shown.
            if (next_bits(23, 0, vs)) {
                next_start_code(vs);
                if (!is_slice(show_bits(32, vs))) DoPictureDisplay(vs);
            }
            return vs;
        }
    }
    next_start_code(vs);
    const uint32_t next = show_bits(32, vs);
    // A picture has no end mark of its own: it is complete when the code that follows a slice is
    // not another slice.
    if (!is_slice(next) && next != kSequenceErrorCode) DoPictureDisplay(vs);
    return vs;
}
