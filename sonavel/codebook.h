// Codebooks: static books as a setup header stores them, the decode and encode forms built from
// them, and the entry and vector coders used by floors and residues.
#pragma once

#include <cstdint>

#include "codec_internal.h"

// A codebook ready for decoding or encoding.
struct vorbis_book {
    int32_t dim;                     // values per vector
    int32_t entries;                 // entries of the static book
    int32_t used_entries;            // entries with a codeword
    vorbis_staticbook* static_book;  // encode books: the source book; decode books: NULL
    float* valuelist;                // decode: used_entries x dim values in sorted-codeword order
    uint32_t* codelist;        // encode: every entry's codeword in packer order; decode: the used
                               // entries' codewords left-aligned, ascending
    int32_t* dec_index;        // decode: static-book entry of each sorted position
    int8_t* dec_codelengths;   // decode: codeword length of each sorted position
    uint32_t* dec_firsttable;  // decode: direct lookup of dec_firsttablen peeked bits
    int32_t dec_firsttablen;   // 5..8
    int32_t dec_maxlength;     // longest codeword
    uint32_t* dec_fasttable;   // decode: dec_fastbits peeked bits to (sorted position << 8 |
                               // length) for codewords that short, else 0
    int32_t dec_fastbits;      // dec_firsttablen .. kFastTableBits
    int32_t quantvals;         // encode: values per dimension of a lattice book
    int32_t minval;            // encode: minimum value rounded to an integer
    int32_t delta;             // encode: step rounded to an integer
};

namespace sonavel {

// Widest one-look-up table of a decode book (4 << bits bytes).
inline constexpr int32_t kFastTableBits = 10;

// Remaining memory a setup header may still claim for its books (bytes, estimated from the
// decode tables each book needs).
struct SetupBudget {
    int64_t bytes = kSetupMemoryBudget;
};

// ---- Static books ----
// Reads one book from a setup header; NULL on any failure (nothing leaks). The budget
// variant charges the book's decode memory and fails when the budget is exhausted.
vorbis_staticbook* vorbis_staticbook_unpack(oggpack* opb) noexcept;
vorbis_staticbook* vorbis_staticbook_unpack(oggpack* opb, SetupBudget* budget) noexcept;
// 0, or -1 for a book with values but no value list or an unknown map type.
int vorbis_staticbook_pack(const vorbis_staticbook* c, oggpack* opb) noexcept;
// Frees an allocated book (allocated flag 1) and its lists; a constant book is left alone.
void vorbis_staticbook_destroy(vorbis_staticbook* b) noexcept;

// ---- Working books ----
// 0, or -1 (book cleared) when the lengths are not a prefix code or memory runs out.
int vorbis_book_init_decode(vorbis_book* dest, const vorbis_staticbook* source) noexcept;
// 0, or -1 when the lengths are not a complete prefix code or memory runs out.
int vorbis_book_init_encode(vorbis_book* dest, vorbis_staticbook* source) noexcept;
void vorbis_book_clear(vorbis_book* b) noexcept;

// ---- Decoding: -1 as soon as an entry cannot be decoded ----
int32_t vorbis_book_decode(const vorbis_book* book, oggpack* b) noexcept;
int vorbis_book_decodevs_add(const vorbis_book* book, float* a, oggpack* b, int n) noexcept;
int vorbis_book_decodev_add(const vorbis_book* book, float* a, oggpack* b, int n) noexcept;
int vorbis_book_decodev_set(const vorbis_book* book, float* a, oggpack* b, int n) noexcept;
int vorbis_book_decodevv_add(const vorbis_book* book, float** a, int32_t offset, int ch, oggpack* b,
                             int n) noexcept;

// ---- Encoding ----
// Bits written, 0 for an entry outside the book.
int vorbis_book_encode(const vorbis_book* book, int a, oggpack* b) noexcept;
// Codeword in packer order, or -1 for a book without static book.
int64_t vorbis_book_codeword(const vorbis_book* book, int entry) noexcept;
int vorbis_book_codelen(const vorbis_book* book, int entry) noexcept;

// ---- Shared helpers ----
int32_t _float32_pack(float val) noexcept;
float _float32_unpack(int32_t val) noexcept;
// Codewords in packer order for a length list; sparsecount > 0 stores only the used entries.
// NULL when the lengths overfill the code tree, or underfill it (unless sparsecount is 1).
uint32_t* _make_words(const int32_t* l, int32_t n, int32_t sparsecount) noexcept;
// The largest v with v^dim <= entries (0 for dimension 0).
int32_t _book_maptype1_quantvals(const vorbis_staticbook* b) noexcept;
// n x dim values of a book with values (row sparsemap[c] for the c-th used entry when a map is
// given), or NULL.
float* _book_unquantize(const vorbis_staticbook* b, int n, const int32_t* sparsemap) noexcept;

// Reversal of all 32 bits.
constexpr uint32_t bitreverse(uint32_t x) noexcept {
    x = ((x >> 16) & 0x0000ffffu) | ((x << 16) & 0xffff0000u);
    x = ((x >> 8) & 0x00ff00ffu) | ((x << 8) & 0xff00ff00u);
    x = ((x >> 4) & 0x0f0f0f0fu) | ((x << 4) & 0xf0f0f0f0u);
    x = ((x >> 2) & 0x33333333u) | ((x << 2) & 0xccccccccu);
    return ((x >> 1) & 0x55555555u) | ((x << 1) & 0xaaaaaaaau);
}

}  // namespace sonavel
