// The decoder's inverse DCT: the full transform through the kernel record, and the sparse form
// for blocks with a single coefficient.
#include "video.h"

void j_rev_dct(vid_stream* vs) {
    vs->idct.full(vs->block);
}

int sparse_dc(int v) {
    // |v| / 8 rounded to nearest, halves away from 0.
    return v >= 0 ? (v + 4) >> 3 : -((4 - v) / 8);
}

void j_rev_dct_sparse(int16_t* block, const cinaro::VideoIdctDsp& idct, int k) {
    if (k != 0) {
        idct.full(block);
        return;
    }
    const int16_t r = static_cast<int16_t>(sparse_dc(block[0]));
    for (int i = 0; i < 64; ++i) block[i] = r;
}

void j_rev_dct_sparse(vid_stream* vs, int k) {
    j_rev_dct_sparse(vs->block, vs->idct, k);
}
