// The decoder's inverse DCT: the full transform through the kernel record, and the sparse form
// for blocks with a single coefficient.
#include "video.h"

void j_rev_dct(vid_stream* vs) {
    vs->idct.full(vs->block);
}

void j_rev_dct_sparse(int16_t* block, const cinaro::VideoIdctDsp& idct, int k) {
    if (k != 0) {
        idct.full(block);
        return;
    }
    // DC only: |v| / 8 rounded to nearest, halves away from 0, in all 64 places.
    const int v = block[0];
    const int r = v >= 0 ? (v + 4) >> 3 : -((4 - v) / 8);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<int16_t>(r);
}

void j_rev_dct_sparse(vid_stream* vs, int k) {
    j_rev_dct_sparse(vs->block, vs->idct, k);
}
