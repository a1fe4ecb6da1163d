// Motion vector reconstruction and the predictions of non-intra blocks (forward, backward and
// interpolated blocks, skipped macroblocks) through the prediction kernels, followed by the
// addition of the difference.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "video.h"

using cinaro::kPredict16;
using cinaro::kPredict8;
using cinaro::PredictFn;
using cinaro::VideoPredictDsp;

namespace {

// One plane of a picture; width and height bound the samples that may be read.
struct Plane {
    uint8_t* base;
    int stride, width, height;
    uint8_t* at(int x, int y) const { return base + static_cast<ptrdiff_t>(y) * stride + x; }
};

// Plane c (0 luminance, 1 Cb, 2 Cr) of a picture, bounded by the macroblocks of the sequence.
[[gnu::always_inline]] inline Plane plane_of(const pict_image* p, int c, const vid_stream* vs) {
    if (c == 0) return {p->luminance, p->width, vs->mb_width * 16, vs->mb_height * 16};
    return {c == 1 ? p->cb : p->cr, p->width / 2, vs->mb_width * 8, vs->mb_height * 8};
}

[[gnu::always_inline]] inline int plane_of_block(int j) {
    return j < 4 ? 0 : j == 4 ? 1 : 2;
}

// Position of block j of the current macroblock in its plane.
[[gnu::always_inline]] inline void block_origin(const vid_stream* vs, int j, int* x, int* y) {
    const int row = vs->mb_row, col = vs->mb_column;
    if (j < 4) {
        *x = col * 16 + (j & 1) * 8;
        *y = row * 16 + (j > 1) * 8;
    } else {
        *x = col * 8;
        *y = row * 8;
    }
}

// A vector component for plane c: whole-sample displacement and half-sample flag. Chrominance
// halves the luminance vector first, truncating toward 0.
[[gnu::always_inline]] inline void split(int m, int c, int* d, int* h) {
    if (c) m /= 2;
    *d = m >> 1;
    *h = m & 1;
}

// The 8x8 prediction of one block from one reference at (x, y) displaced by the vector, into
// out. Inside the picture it follows the standard, half-sample positions averaging two samples
// and diagonal ones four, rounded. An area that touches or leaves an edge takes each sample from
// the reference sample whose row and column are clamped into the plane, without half samples.
[[gnu::always_inline]] inline void predict_single(const VideoPredictDsp& dsp, const Plane& p, int x,
                                                  int y, int dx, int hx, int dy, int hy,
                                                  uint8_t* out, ptrdiff_t out_stride) {
    const int X = x + dx, Y = y + dy;
    if (Y + 7 + hy > p.height - 1 || Y < 0 || X + 7 + hx > p.width - 1 || X < 0) {
        if (X >= 0 && X + 7 <= p.width - 1) {
            // Only the rows are clamped: each is a copy.
            for (int i = 0; i < 8; ++i, out += out_stride) {
                std::memcpy(out, p.at(X, std::clamp(Y + i, 0, p.height - 1)), 8);
            }
            return;
        }
        int cols[8];
        for (int k = 0; k < 8; ++k) cols[k] = std::clamp(X + k, 0, p.width - 1);
        for (int i = 0; i < 8; ++i, out += out_stride) {
            const uint8_t* s = p.at(0, std::clamp(Y + i, 0, p.height - 1));
            for (int k = 0; k < 8; ++k) out[k] = s[cols[k]];
        }
        return;
    }
    dsp.put[kPredict8][hx + 2 * hy](out, out_stride, p.at(X, Y), p.stride);
}

// The reference of forward prediction: past in a B picture, future in a P picture. A B picture
// of a closed group may have no past: the future stands in.
const pict_image* forward_reference(const vid_stream* vs) {
    return vs->picture_type == kBPicture && vs->past ? vs->past : vs->future;
}

void recon_single(vid_stream* vs, int j, const pict_image* ref, int right, int down, bool uncoded) {
    if (!ref) return;
    const int c = plane_of_block(j);
    int x, y, dx, hx, dy, hy;
    block_origin(vs, j, &x, &y);
    split(right, c, &dx, &hx);
    split(down, c, &dy, &hy);
    const Plane out = plane_of(vs->current_picture, c, vs);
    uint8_t* to = out.at(x, y);
    predict_single(vs->predict, plane_of(ref, c, vs), x, y, dx, hx, dy, hy, to, out.stride);
    if (!uncoded) vs->predict.add(to, out.stride, vs->block);
}

// Keeps an area of size samples at pos displaced by d inside a plane of limit samples along one
// axis: an area that (with its half-sample neighbour) passes the last sample is moved back to
// end there when it passes it itself, and loses its half step; one that starts before the first
// sample takes displacement 0.
[[gnu::always_inline]] inline void keep_inside(int pos, int size, int limit, int* d, int* h) {
    const int s = pos + *d;
    if (s + size - 1 + *h > limit - 1) {
        if (s + size - 1 > limit - 1) *d = limit - size - pos;
        *h = 0;
    } else if (s < 0) {
        *d = 0;
        if (pos + size - 1 + *h > limit - 1) *h = 0;
    }
}

// One direction of an interpolated block or a skipped macroblock: the size x size area at
// (x, y) of plane c of ref displaced by the vector and kept inside the plane, predicted into out
// (written, or averaged with what out holds).
[[gnu::always_inline]] inline void predict_inside(const vid_stream* vs, const pict_image* ref,
                                                  int c, int x, int y, int size, int right,
                                                  int down, bool average, uint8_t* out,
                                                  ptrdiff_t out_stride) {
    const Plane p = plane_of(ref, c, vs);
    int dx, hx, dy, hy;
    split(right, c, &dx, &hx);
    split(down, c, &dy, &hy);
    keep_inside(x, size, p.width, &dx, &hx);
    keep_inside(y, size, p.height, &dy, &hy);
    const int w = size == 16 ? kPredict16 : kPredict8;
    const PredictFn fn = (average ? vs->predict.avg : vs->predict.put)[w][hx + 2 * hy];
    fn(out, out_stride, p.at(x + dx, y + dy), p.stride);
}

// Both chroma blocks of the current macroblock from one reference: the planes have one size, so
// the area's place is found once. kept_inside: the rules of interpolated blocks (the area moved
// inside the plane, average: averaged into what the blocks hold); else those of single
// directions.
[[gnu::always_inline]] inline void predict_chroma(const vid_stream* vs, const pict_image* ref,
                                                  int right, int down, bool kept_inside,
                                                  bool average) {
    const int x = vs->mb_column * 8, y = vs->mb_row * 8;
    int dx, hx, dy, hy;
    split(right, 1, &dx, &hx);
    split(down, 1, &dy, &hy);
    for (int c = 1; c <= 2; ++c) {
        const Plane p = plane_of(ref, c, vs), out = plane_of(vs->current_picture, c, vs);
        if (kept_inside) {
            if (c == 1) {
                keep_inside(x, 8, p.width, &dx, &hx);
                keep_inside(y, 8, p.height, &dy, &hy);
            }
            const PredictFn fn =
                (average ? vs->predict.avg : vs->predict.put)[kPredict8][hx + 2 * hy];
            fn(out.at(x, y), out.stride, p.at(x + dx, y + dy), p.stride);
        } else {
            predict_single(vs->predict, p, x, y, dx, hx, dy, hy, out.at(x, y), out.stride);
        }
    }
}

// The standard's reconstruction of one vector component (ISO/IEC 11172-2, 2.4.4.2).
int reconstruct_component(int code, int residual, int f, int* predictor) {
    const int complement = f == 1 || code == 0 ? 0 : f - 1 - residual;
    int little = code * f, big = 0;
    if (little > 0) {
        little -= complement;
        big = little - 32 * f;
    } else if (little < 0) {
        little += complement;
        big = little + 32 * f;
    }
    int v = *predictor + little;
    if (v < -16 * f || v > 16 * f - 1) v = *predictor + big;
    *predictor = v;
    return v;
}

}  // namespace

void ComputeForwVector(int* right, int* down, vid_stream* vs) {
    const int f = vs->forward_f, scale = vs->full_pel_forward ? 2 : 1;
    *right = scale * reconstruct_component(vs->motion_h_forward_code, vs->motion_h_forward_r, f,
                                           &vs->prev_right_forward);
    *down = scale * reconstruct_component(vs->motion_v_forward_code, vs->motion_v_forward_r, f,
                                          &vs->prev_down_forward);
}

void ComputeBackVector(int* right, int* down, vid_stream* vs) {
    const int f = vs->backward_f, scale = vs->full_pel_backward ? 2 : 1;
    *right = scale * reconstruct_component(vs->motion_h_backward_code, vs->motion_h_backward_r, f,
                                           &vs->prev_right_backward);
    *down = scale * reconstruct_component(vs->motion_v_backward_code, vs->motion_v_backward_r, f,
                                          &vs->prev_down_backward);
}

void ReconPMBlock(vid_stream* vs, int j, int right, int down, bool uncoded) {
    recon_single(vs, j, forward_reference(vs), right, down, uncoded);
}

void ReconBMBlock(vid_stream* vs, int j, int right, int down, bool uncoded) {
    recon_single(vs, j, vs->future, right, down, uncoded);
}

void ReconBiMBlock(vid_stream* vs, int j, int right_for, int down_for, int right_back,
                   int down_back, bool uncoded) {
    const pict_image* future = vs->future;
    if (!future) return;
    const pict_image* past = vs->past ? vs->past : future;
    const int c = plane_of_block(j);
    int x, y;
    block_origin(vs, j, &x, &y);
    const Plane out = plane_of(vs->current_picture, c, vs);
    uint8_t* to = out.at(x, y);
    predict_inside(vs, past, c, x, y, 8, right_for, down_for, false, to, out.stride);
    predict_inside(vs, future, c, x, y, 8, right_back, down_back, true, to, out.stride);
    if (!uncoded) vs->predict.add(to, out.stride, vs->block);
}

namespace {

// Whether the 16x16 area at (X, Y) of a plane lies inside it with its half-sample neighbours,
// so that none of its four 8x8 blocks meets an edge.
[[gnu::always_inline]] inline bool inside16(const Plane& p, int X, int Y, int hx, int hy) {
    return X >= 0 && Y >= 0 && X + 15 + hx <= p.width - 1 && Y + 15 + hy <= p.height - 1;
}

// The luminance of the macroblock from one reference in one step when it lies inside the
// plane; false when its blocks need the edge rules one by one.
[[gnu::always_inline]] inline bool predict_luminance16(const vid_stream* vs, const pict_image* ref,
                                                       int right, int down, bool average) {
    const Plane p = plane_of(ref, 0, vs);
    const Plane out = plane_of(vs->current_picture, 0, vs);
    const int x = vs->mb_column * 16, y = vs->mb_row * 16;
    int dx, hx, dy, hy;
    split(right, 0, &dx, &hx);
    split(down, 0, &dy, &hy);
    if (!inside16(p, x + dx, y + dy, hx, hy)) return false;
    const PredictFn fn = (average ? vs->predict.avg : vs->predict.put)[kPredict16][hx + 2 * hy];
    fn(out.at(x, y), out.stride, p.at(x + dx, y + dy), p.stride);
    return true;
}

[[gnu::always_inline]] inline bool predict_single_direction(vid_stream* vs, const pict_image* ref,
                                                            int right, int down) {
    if (!ref) return false;
    if (!predict_luminance16(vs, ref, right, down, false)) {
        for (int j = 0; j < 4; ++j) recon_single(vs, j, ref, right, down, true);
    }
    predict_chroma(vs, ref, right, down, false, false);
    return true;
}

}  // namespace

bool PredictMacroBlock(vid_stream* vs, bool forward, bool backward, int right_for, int down_for,
                       int right_back, int down_back) {
    if (forward && backward) {
        const pict_image* future = vs->future;
        if (!future) return false;
        const pict_image* past = vs->past ? vs->past : future;
        // An area inside the plane is not moved, so whole macroblocks average as blocks do.
        const Plane pp = plane_of(past, 0, vs), pf = plane_of(future, 0, vs);
        const int x = vs->mb_column * 16, y = vs->mb_row * 16;
        int dxf, hxf, dyf, hyf, dxb, hxb, dyb, hyb;
        split(right_for, 0, &dxf, &hxf);
        split(down_for, 0, &dyf, &hyf);
        split(right_back, 0, &dxb, &hxb);
        split(down_back, 0, &dyb, &hyb);
        if (inside16(pp, x + dxf, y + dyf, hxf, hyf) && inside16(pf, x + dxb, y + dyb, hxb, hyb)) {
            predict_luminance16(vs, past, right_for, down_for, false);
            predict_luminance16(vs, future, right_back, down_back, true);
        } else {
            for (int j = 0; j < 4; ++j) {
                ReconBiMBlock(vs, j, right_for, down_for, right_back, down_back, true);
            }
        }
        predict_chroma(vs, past, right_for, down_for, true, false);
        predict_chroma(vs, future, right_back, down_back, true, true);
        return true;
    }
    if (forward || vs->picture_type == kPPicture) {
        return predict_single_direction(vs, forward_reference(vs), right_for, down_for);
    }
    if (backward) return predict_single_direction(vs, vs->future, right_back, down_back);
    return false;
}

void ProcessSkippedPFrameMBlocks(vid_stream* vs) {
    const pict_image* future = vs->future;
    if (!future) return;
    for (int a = vs->last_mb_address + 1; a < vs->mb_address; ++a) {
        const int row = a / vs->mb_width, col = a % vs->mb_width;
        for (int c = 0; c < 3; ++c) {
            const int size = c ? 8 : 16;
            const Plane from = plane_of(future, c, vs), to = plane_of(vs->current_picture, c, vs);
            vs->predict.put[c ? kPredict8 : kPredict16][0](to.at(col * size, row * size), to.stride,
                                                           from.at(col * size, row * size),
                                                           from.stride);
        }
    }
    vs->prev_right_forward = vs->prev_down_forward = 0;
}

void ProcessSkippedBFrameMBlocks(vid_stream* vs) {
    const pict_image* future = vs->future;
    if (!future) return;
    const pict_image* past = vs->past ? vs->past : future;
    const bool forward = vs->last_mb_forward != 0;
    // With no direction set yet the future is copied.
    const bool backward = vs->last_mb_backward != 0 || !forward;
    const int right_for = vs->prev_right_forward * (vs->full_pel_forward ? 2 : 1);
    const int down_for = vs->prev_down_forward * (vs->full_pel_forward ? 2 : 1);
    const int right_back = vs->prev_right_backward * (vs->full_pel_backward ? 2 : 1);
    const int down_back = vs->prev_down_backward * (vs->full_pel_backward ? 2 : 1);
    for (int a = vs->last_mb_address + 1; a < vs->mb_address; ++a) {
        const int row = a / vs->mb_width, col = a % vs->mb_width;
        for (int c = 0; c < 3; ++c) {
            const int size = c ? 8 : 16;
            const int x = col * size, y = row * size;
            const Plane out = plane_of(vs->current_picture, c, vs);
            uint8_t* to = out.at(x, y);
            // One direction: its prediction; both: their rounded average.
            if (forward) {
                predict_inside(vs, past, c, x, y, size, right_for, down_for, false, to, out.stride);
            }
            if (backward) {
                predict_inside(vs, future, c, x, y, size, right_back, down_back, forward, to,
                               out.stride);
            }
        }
    }
}
