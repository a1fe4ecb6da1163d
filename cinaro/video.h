// Decoder state of MPEG-1 video: the bit buffer fed from the video packet queue, the ring of
// pictures with the reference handling, and the resumable decoding step.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dsp/idct.h"
#include "dsp/predict.h"

class MPEGvideo;

struct pict_image {
    uint8_t* pixels;     // one block: luminance, then Cr, then Cb
    uint8_t* luminance;  // = pixels, rows of width bytes
    uint8_t* cr;         // pixels + width * height, rows of width / 2 bytes
    uint8_t* cb;         // cr + width * height / 4
    int locks;           // kLockPast | kLockFuture; 0: free
    int width, height;   // size of the planes (multiples of 16)
};

inline constexpr int kLockPast = 2;
inline constexpr int kLockFuture = 4;
inline constexpr int kRingSize = 5;

enum PictureType { kIPicture = 1, kPPicture = 2, kBPicture = 3, kDPicture = 4 };

// By scan position: the row-major index k and quant_scale times the quantiser matrix's weight
// at k. small: every code of the one-step table dequantises to 1 to 511.
struct ScanQuant {
    uint8_t k[64];
    uint16_t weight[64];
    bool small;
};

struct vid_stream {
    int width, height;  // from the last sequence header, rounded up to multiples of 16
    int mb_height, mb_width;
    uint8_t aspect_ratio, picture_rate_code;
    int bit_rate, vbv_buffer_size;
    int constrained;
    uint8_t intra_matrix[64];  // row-major
    uint8_t non_intra_matrix[64];
    int drop_frame, hours, minutes, seconds, pictures;
    int closed_gop, broken_link;
    int temporal_reference;
    int picture_type;
    int vbv_delay;
    int full_pel_forward, forward_r_size, forward_f;
    int full_pel_backward, backward_r_size, backward_f;
    int slice_vertical_position, quant_scale;
    int mb_address, last_mb_address;
    int mb_row, mb_column;  // of mb_address, set with it by the macroblock layer
    int mb_intra;
    // Motion codes and residuals of the macroblock, read by the vector reconstruction.
    int motion_h_forward_code, motion_h_forward_r, motion_v_forward_code, motion_v_forward_r;
    int motion_h_backward_code, motion_h_backward_r, motion_v_backward_code, motion_v_backward_r;
    // Vector predictors: the last reconstructed values, before full-sample doubling.
    int prev_right_forward, prev_down_forward, prev_right_backward, prev_down_backward;
    // Directions of the last coded non-intra B macroblock, which skipped ones repeat.
    int last_mb_forward, last_mb_backward;
    int last_intra_address;
    alignas(16) int16_t block[64];
    int16_t dc_y_pred, dc_cr_pred, dc_cb_pred;
    int bit_offset;      // bits of *word_ptr already consumed
    uint32_t* word_ptr;  // current word of the bit buffer
    int words_left;      // words from word_ptr to the end of valid data, word_ptr's included
    uint32_t* buffer_start;
    int max_words;  // capacity in words, minus 1
    int film_has_ended;
    int end_of_input;
    uint32_t current_bits;  // *word_ptr << bit_offset
    int frames_timed;
    double clock_base;
    pict_image *past, *future, *current_picture;
    pict_image* ring[kRingSize];
    double picture_rate;  // -1 until the first picture is timed
    int skip_count;
    double lag_score;
    int jump_frame;  // -1: no jump
    double frame_time;
    MPEGvideo* owner;
    uint8_t frame_adjust_pending;
    int current_frame;
    cinaro::VideoIdctDsp idct;
    cinaro::VideoPredictDsp predict;
    // For the block decoder, intra then non-intra: valid for scan_quant_scale, -1 when a matrix
    // changed.
    ScanQuant scan_quant[2];
    int scan_quant_scale;
};

// Counters that the controlling thread reads while the decoding thread runs.
template <typename T>
T load_shared(T& v) {
    return std::atomic_ref<T>(v).load(std::memory_order_relaxed);
}
template <typename T>
void store_shared(T& v, T x) {
    std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

// Pictures per second by picture_rate_code.
extern const double kVideoRateTable[16];

// Start codes as read (32 bits).
inline constexpr uint32_t kPictureStartCode = 0x00000100;
inline constexpr uint32_t kSliceMinStartCode = 0x00000101;
inline constexpr uint32_t kSliceMaxStartCode = 0x000001AF;
inline constexpr uint32_t kUserStartCode = 0x000001B2;
inline constexpr uint32_t kSequenceStartCode = 0x000001B3;
inline constexpr uint32_t kSequenceErrorCode = 0x000001B4;
inline constexpr uint32_t kExtensionStartCode = 0x000001B5;
inline constexpr uint32_t kSequenceEndCode = 0x000001B7;
inline constexpr uint32_t kGopStartCode = 0x000001B8;
inline constexpr uint32_t kIsoEndCode = 0x000001B9;

// Null when buffer_bytes is below 4 or memory is short.
vid_stream* NewVidStream(unsigned buffer_bytes);
void ResetVidStream(vid_stream* vs);
void DestroyVidStream(vid_stream* vs);
int InitPictImages(vid_stream* vs, int w, int h);
pict_image* NewPictImage(vid_stream* vs, int w, int h);
void DestroyPictImage(vid_stream* vs, pict_image* picture);

// One decoding step: one header, or up to 100 macroblocks. Null when the first call finds no
// sequence header. The time argument is not used.
vid_stream* mpegVidRsrc(uint32_t time, vid_stream* vs, int first_call);

int ParsePicture(vid_stream* vs, uint32_t time);
void DoPictureDisplay(vid_stream* vs);
int ParseSlice(vid_stream* vs);
int ParseMacroBlock(vid_stream* vs);
void ParseReconBlock(int n, vid_stream* vs);

// Motion vectors and prediction (motionvec.cpp). Vectors are in half samples of the luminance
// plane; uncoded: the block is the prediction alone, else the prediction plus vs->block.
void ComputeForwVector(int* right, int* down, vid_stream* vs);
void ComputeBackVector(int* right, int* down, vid_stream* vs);
// Forward prediction of block j: from past in a B picture, from future in a P picture.
void ReconPMBlock(vid_stream* vs, int j, int right, int down, bool uncoded);
void ReconBMBlock(vid_stream* vs, int j, int right, int down, bool uncoded);
void ReconBiMBlock(vid_stream* vs, int j, int right_for, int down_for, int right_back,
                   int down_back, bool uncoded);
// Predicts the six blocks of the current non-intra macroblock into the current picture, with
// the directions and vectors as the macroblock layer found them (a P picture always predicts
// forward). False when nothing is written (no direction, or no reference picture), so that no
// difference is added either.
bool PredictMacroBlock(vid_stream* vs, bool forward, bool backward, int right_for, int down_for,
                       int right_back, int down_back);
// Copies the skipped macroblocks of a P picture from future.
void ProcessSkippedPFrameMBlocks(vid_stream* vs);
void ProcessSkippedBFrameMBlocks(vid_stream* vs);

// Inverse DCT of vs->block (jrevdct.cpp); sparse: the only coefficient is at row-major k.
void j_rev_dct(vid_stream* vs);
void j_rev_dct_sparse(vid_stream* vs, int k);
void j_rev_dct_sparse(int16_t* block, const cinaro::VideoIdctDsp& idct, int k);
// The value of every sample of the sparse transform of a lone DC coefficient v.
int sparse_dc(int v);

// Bit buffer services (util.cpp, readfile.cpp).
int get_more_data(vid_stream* vs);
void correct_underflow(vid_stream* vs);
bool next_bits(int n, uint32_t value, vid_stream* vs);
// 1 with an accepted start code next; -2 when the data ran out.
int next_start_code(vid_stream* vs);
// Consumes extension and user data after a header.
void get_ext_data(vid_stream* vs);
// Consumes the extra information of picture and slice headers.
void get_extra_bit_info(vid_stream* vs);

// The next n bits (1 to 32), not consumed.
inline uint32_t show_bits(int n, const vid_stream* vs) {
    uint32_t v = vs->current_bits >> (32 - n);
    if (vs->bit_offset + n > 32) v |= vs->word_ptr[1] >> (64 - vs->bit_offset - n);
    return v;
}

inline void flush_bits(int n, vid_stream* vs) {
    vs->bit_offset += n;
    if (vs->bit_offset >= 32) {
        vs->bit_offset -= 32;
        vs->word_ptr += 1;
        vs->words_left -= 1;
        vs->current_bits = vs->word_ptr[0] << vs->bit_offset;
    } else {
        vs->current_bits <<= n;
    }
}

inline uint32_t get_bits(int n, vid_stream* vs) {
    const uint32_t v = show_bits(n, vs);
    flush_bits(n, vs);
    return v;
}

// The bit buffer's read position held in registers while a macroblock is decoded: the next
// bits, first bit highest, in a 64-bit cache kept at least 33 bits full by refill (), which
// adds the next word below them. Each read of up to 32 bits follows a refill ().
struct BitCursor {
    const uint32_t* next;  // the word after those in the cache
    uint64_t cache;        // avail bits, then zeros
    int avail;

    explicit BitCursor(const vid_stream* vs) : next(vs->word_ptr + 2) {
        uint64_t v;
        std::memcpy(&v, vs->word_ptr, 8);  // w[1]:w[0] in host order
        cache = (v << 32 | v >> 32) << vs->bit_offset;
        avail = 64 - vs->bit_offset;
    }
    void refill() {
        if (avail <= 32) {
            cache |= static_cast<uint64_t>(*next++) << (32 - avail);
            avail += 32;
        }
    }
    // refill () without a branch, for loops whose reads never wait for it: the next word is
    // read either way (the buffer has guard words) and kept when 32 bits or fewer are left.
    void refill_masked() {
        const uint64_t keep = 0 - static_cast<uint64_t>(avail <= 32);
        cache |= (static_cast<uint64_t>(*next) << ((32 - avail) & 63)) & keep;
        next += keep & 1;
        avail += static_cast<int>(keep & 32);
    }
    // The next n bits (1 to 32), not consumed.
    uint32_t peek(int n) const { return static_cast<uint32_t>(cache >> (64 - n)); }
    void skip(int n) {
        cache <<= n;
        avail -= n;
    }
    uint32_t get(int n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // The word holding the next bit, and the bits of it consumed.
    const uint32_t* word() const { return next - ((avail + 31) >> 5); }
    int offset() const { return -avail & 31; }
    // Words from the current one to the end of the valid data, as vs->words_left counts them.
    int words_left(const vid_stream* vs) const {
        return vs->words_left - static_cast<int>(word() - vs->word_ptr);
    }
    // Hands the position back to vs.
    void store(vid_stream* vs) const {
        const uint32_t* w = word();
        vs->words_left -= static_cast<int>(w - vs->word_ptr);
        vs->word_ptr = const_cast<uint32_t*>(w);
        vs->bit_offset = offset();
        vs->current_bits = w[0] << vs->bit_offset;
    }
};

// Refills vs's buffer through the cursor when fewer than words words are left, as the
// decoder's refill points do.
inline void refill_below(int words, vid_stream* vs, BitCursor& c) {
    if (c.words_left(vs) < words) {
        c.store(vs);
        correct_underflow(vs);
        c = BitCursor(vs);
    }
}

// Decodes the coded blocks of the current macroblock (those of the pattern, bit 32 >> j for
// block j) from the cursor and reconstructs them into the current picture: intra blocks are
// stored, the others added to the prediction already there when predicted is set.
void decode_blocks(vid_stream* vs, BitCursor& c, int pattern, bool intra, bool predicted);

// get_bits for header fields, which may straddle a refill.
inline uint32_t get_bits_refill(int n, vid_stream* vs) {
    if (vs->words_left < 2) correct_underflow(vs);
    return get_bits(n, vs);
}
