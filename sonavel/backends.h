// Floor, residue and mapping back-ends: their lookups and the functions behind the registries.
#pragma once

#include <array>
#include <cstdint>

#include "codebook.h"
#include "dsp/libm_constexpr.h"

namespace sonavel {

// The floor-1 inverse dB scale, 10^(7 (i - 255) / 256) in double precision rounded to float.
inline SONAVEL_LIBM_CONSTEXPR std::array<float, 256> make_floor1_fromdb() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i)
        t[i] = static_cast<float>(__builtin_pow(10.0, 7.0 * (i - 255) / 256.0));
    return t;
}
inline SONAVEL_LIBM_CONSTEXPR const std::array<float, 256> FLOOR1_fromdB_LOOKUP =
    make_floor1_fromdb();
#if !defined(__clang__)
static_assert(FLOOR1_fromdB_LOOKUP[255] == 1.0f);
#endif

// ---- Floor 1 ----
struct floor1_lookup {
    int32_t sorted_x[65];        // post X positions in ascending order
    int32_t sorted_to_post[65];  // list index of each sorted position
    int32_t post_to_sorted[65];  // sorted position of each list index
    int32_t high_neighbour[63];  // for post i + 2: nearest earlier post above it
    int32_t low_neighbour[63];   // for post i + 2: nearest earlier post below it
    int32_t post_count;
    int32_t x_range;
    int32_t y_range;
    floor1_info* info;
    int32_t class_word_bits;  // encoder statistics
    int32_t post_value_bits;
    int32_t frame_count;
};

// The level at x of the line from (x0, y0) to (x1, y1), bit 15 of both ends cleared: the
// prediction of a post from its neighbours.
inline int floor1_predict(int x0, int x1, int y0, int y1, int x) noexcept {
    y0 &= 0x7fff;
    y1 &= 0x7fff;
    const int dy = y1 - y0;
    const int adx = x1 - x0;
    const int ady = dy < 0 ? -dy : dy;
    const int off = ady * (x - x0) / adx;
    return dy < 0 ? y0 - off : y0 + off;
}

void floor1_pack(void* info, oggpack* opb) noexcept;
void* floor1_unpack(vorbis_info* vi, oggpack* opb) noexcept;
void* floor1_look(vorbis_dsp* vd, void* info) noexcept;
void floor1_free_info(void* info) noexcept;
void floor1_free_look(void* look) noexcept;
void* floor1_inverse1(vorbis_block* vb, void* look) noexcept;
int floor1_inverse2(vorbis_block* vb, void* look, void* memo, float* out) noexcept;
// The segment from (x0, y0) to (x1, y1) of the integer line: its levels (from the inverse-dB
// table) stored into curve[x0 .. min(n, x1)).
void render_line_levels(const SpectrumDsp* dsp, int n, int x0, int x1, int y0, int y1,
                        float* curve) noexcept;

// Encoding. A fit holds post_count levels 0..1023 in list order, bit 15 marking a post that
// is not used. floor1_fit: NULL when no line reaches the mask, or (with *nomem set) when the
// arena has no room. floor1_interpolate_fit: del / 65536 of B blended with A; NULL when A or
// B is NULL or the arena has no room. floor1_encode writes the floor (rewriting the fit) and
// leaves its integer curve in ilogmask (pcmend / 2 entries); 1 for a floor in use, else 0.
int32_t* floor1_fit(vorbis_block* vb, floor1_lookup* look, const float* logmdct,
                    const float* logmask, bool* nomem = nullptr) noexcept;
int32_t* floor1_interpolate_fit(vorbis_block* vb, const floor1_lookup* look, const int32_t* a,
                                const int32_t* b, int del) noexcept;
int floor1_encode(oggpack* opb, vorbis_block* vb, floor1_lookup* look, int32_t* post,
                  int32_t* ilogmask) noexcept;

// ---- Floor 0 ----
struct floor0_lookup {
    int32_t bark_map_size;
    int32_t lsp_order;
    int32_t** maps;  // per block-size flag, the Bark bin of every line (built on use)
    int32_t map_size[2];
    floor0_info* info;
};

void* floor0_unpack(vorbis_info* vi, oggpack* opb) noexcept;
void* floor0_look(vorbis_dsp* vd, void* info) noexcept;
void floor0_free_info(void* info) noexcept;
void floor0_free_look(void* look) noexcept;
void* floor0_inverse1(vorbis_block* vb, void* look) noexcept;
int floor0_inverse2(vorbis_block* vb, void* look, void* memo, float* out) noexcept;
void vorbis_lsp_to_curve(float* curve, const int32_t* map, int n, int ln, float* lsp, int m,
                         float amp, float ampoffset) noexcept;

// ---- Residues 0, 1 and 2 ----
struct res0_lookup {
    res0_info* info;
    int32_t partitions;
    int32_t stages;
    vorbis_book* books_base;
    vorbis_book* group_book;
    vorbis_book*** stage_books;  // per class: NULL, or one entry per pass (NULL where unused)
    // partitions^dim. A word's classes are its digits, taken when it is read rather than from a
    // table per word, which a setup could make as large as its group book for every residue.
    int32_t partition_words;
    // 2^40 / partitions rounded up: word / partitions is (word digit_inverse) >> 40 for every
    // word below 2^24 (the rounding adds less than 2^24 64 / 2^40 < 1 / partitions).
    uint64_t digit_inverse;
    int64_t value_bits;  // encoder statistics
    int64_t word_bits;
    int64_t frame_count;
};

void res0_pack(void* info, oggpack* opb) noexcept;
void* res0_unpack(vorbis_info* vi, oggpack* opb) noexcept;
void* res0_look(vorbis_dsp* vd, void* info) noexcept;
void res0_free_info(void* info) noexcept;
void res0_free_look(void* look) noexcept;
int res0_inverse(vorbis_block* vb, void* look, float** in, int* nonzero, int ch) noexcept;
int res1_inverse(vorbis_block* vb, void* look, float** in, int* nonzero, int ch) noexcept;
int res2_inverse(vorbis_block* vb, void* look, float** in, int* nonzero, int ch) noexcept;

// Encoding (types 1 and 2). The class slots give NULL when no channel is nonzero or the arena
// has no room; the forward slots give 0, or -1 when the arena has no room.
int32_t** res1_class(vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch) noexcept;
int32_t** res2_class(vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch) noexcept;
int res1_forward(oggpack* opb, vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch,
                 int32_t** partword, int submap) noexcept;
int res2_forward(oggpack* opb, vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch,
                 int32_t** partword, int submap) noexcept;
// Codes length values of vec with the book's nearest entries, leaving the residual in vec;
// the bits written.
int _encodepart(oggpack* opb, int32_t* vec, int length, const vorbis_book* book) noexcept;
// The nearest existing entry of a lattice book to the book's dim values at a (subtracted from
// them).
int book_best_entry(const vorbis_book* book, int32_t* a) noexcept;

// ---- Mapping 0 ----
void mapping0_pack(vorbis_info* vi, void* info, oggpack* opb) noexcept;
void* mapping0_unpack(vorbis_info* vi, oggpack* opb) noexcept;
void mapping0_free_info(void* info) noexcept;
int mapping0_inverse(vorbis_block* vb, void* info) noexcept;
// Encodes an analysis block into its packet versions: 0; -1 when a floor is not of type 1 or
// a residue cannot encode; VORBIS_ERR_FAULT when memory runs out.
int mapping0_forward(vorbis_block* vb) noexcept;

extern const floor_exportbundle floor0_exportbundle;
extern const floor_exportbundle floor1_exportbundle;
extern const residue_exportbundle residue0_exportbundle;
extern const residue_exportbundle residue1_exportbundle;
extern const residue_exportbundle residue2_exportbundle;
extern const mapping_exportbundle mapping0_exportbundle;

}  // namespace sonavel
