// Codebook construction shared by decoding and encoding: packed floats, codewords from lengths,
// lattice expansion and the decode and encode books.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "codebook.h"

namespace sonavel {

namespace {

// Turns a codebook description into the tables that coding needs. _make_words assigns codewords
// from the lengths alone; the encode book keeps them by entry number, while the decode book sorts
// them and builds two prefix tables over the sorted order. The decode book's values, expanded by
// _book_unquantize, follow that same sorted order, so one position serves the codeword, its
// length, its entry number and its values. Both init functions wipe the book first, and on failure
// they clear it and return -1.
constexpr int kMaxLength = 32;

// base^exp, or limit + 1 as soon as the product passes limit (no overflow for any dimension).
int64_t bounded_power(int64_t base, int32_t exp, int64_t limit) {
    // acc is at most limit before each multiplication, and the callers here keep both factors near
    // the 32-bit range, so the product fits in 64 bits.
    int64_t acc = 1;
    for (int32_t i = 0; i < exp; ++i) {
        acc *= base;
        if (acc > limit) return limit + 1;
    }
    return acc;
}

}  // namespace

int32_t _float32_pack(float val) noexcept {
    uint32_t sign = 0;
    double v = val;
    if (v < 0) {
        sign = 0x80000000u;
        v = -v;
    }
    // Zero has no exponent; it packs as 0 (which unpacks to 0) rather than through log(0).
    if (!(v > 0) || !std::isfinite(v)) return static_cast<int32_t>(sign);
    // The .001 keeps an exact power of two from dropping to the exponent below when the quotient
    // of logarithms comes out a hair too small.
    const int32_t exp = static_cast<int32_t>(std::floor(std::log(v) / std::log(2.0) + .001));
    // Scaling by 20 - exp puts the mantissa near 2^20 or above, which uses the 21-bit field well.
    // For 1.0, exp is 0 and the mantissa is 0x100000; with the biased exponent 768 the packed word
    // is 0x60100000.
    const auto mant = static_cast<uint32_t>(std::floor(std::ldexp(v, 20 - exp) + .5));
    const uint32_t e = static_cast<uint32_t>(exp + 768) << 21;
    return static_cast<int32_t>(sign | e | mant);
}

// The 21-bit mantissa fits a float exactly. The ten exponent bits reach far beyond a float's
// range, so a large field can give infinity, and callers that convert the result to an integer
// must bound it.
float _float32_unpack(int32_t val) noexcept {
    const uint32_t v = static_cast<uint32_t>(val);
    float mant = static_cast<float>(v & 0x1fffffu);
    const int exp = static_cast<int>((v & 0x7fe00000u) >> 21);
    if (v & 0x80000000u) mant = -mant;
    return std::ldexp(mant, exp - 20 - 768);
}

// Gives each used entry the lowest free codeword of its length, in entry order. A sparsecount of 0
// keeps one slot for every entry, with 0 for unused ones; otherwise it must equal the number of
// positive lengths, and the result is packed. Lengths may not exceed 32, the end of marker. The
// caller frees the array; null means no memory or lengths that form no proper tree.
uint32_t* _make_words(const int32_t* l, int32_t n, int32_t sparsecount) noexcept {
    uint32_t marker[kMaxLength + 1] = {};
    const int32_t slots = sparsecount ? sparsecount : n;
    auto* r = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * std::max(slots, 1)));
    if (!r) return nullptr;

    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t length = l[i];
        if (length > 0) {
            // marker[k] is the next free codeword of length k. Lengths 1, 2, 2 give 0, 10 and 11
            // in binary: taking 0 moves marker[1] to 1 and marker[2] to 10.
            uint32_t entry = marker[length];
            // A free codeword of this length must exist, else the tree is overfull.
            if (length < 32 && (entry >> length)) {
                std::free(r);
                return nullptr;
            }
            r[count++] = entry;
            // Climb: mark this node taken and move the markers of its ancestors.
            for (int j = length; j > 0; --j) {
                if (marker[j] & 1) {
                    if (j == 1) {
                        marker[1]++;
                    } else {
                        // This node was a right child, so its parent is full too. The next free
                        // node of this length lies below the parent level's current marker, and
                        // the levels above need no change.
                        marker[j] = marker[j - 1] << 1;
                    }
                    break;
                }
                marker[j]++;
            }
            // Prune: longer markers that hung below this node move to the next free branch.
            for (int j = length + 1; j <= kMaxLength; ++j) {
                if ((marker[j] >> 1) == entry) {
                    entry = marker[j];
                    marker[j] = marker[j - 1] << 1;
                } else {
                    break;
                }
            }
        } else if (sparsecount == 0) {
            r[count++] = 0;
        }
    }

    // An underfull tree is refused, except for a single-entry book.
    if (sparsecount != 1) {
        for (int i = 1; i <= kMaxLength; ++i) {
            // In a full tree marker[i] has run on to exactly 2^i, so its low i bits are zero. A
            // set bit there means that free codewords remain.
            if (marker[i] & (0xffffffffu >> (32 - i))) {
                std::free(r);
                return nullptr;
            }
        }
    }

    // Reverse every codeword over its own length: packer order.
    for (int32_t i = 0, k = 0; i < n; ++i) {
        // The order must be reversed only now, because the assignment above counts with the first
        // bit of a codeword as its highest. The length 2 word 10 becomes 01.
        const int32_t length = l[i];
        if (length > 0) {
            uint32_t temp = 0;
            for (int32_t j = 0; j < length; ++j) temp = (temp << 1) | ((r[k] >> j) & 1u);
            r[k++] = temp;
        } else if (sparsecount == 0) {
            ++k;
        }
    }
    return r;
}

// Finds the largest count of values per dimension whose power dim does not exceed entries: with
// dim 4, 81 entries give 3 and 80 give 2. A dim or entries that is not positive gives 0.
int32_t _book_maptype1_quantvals(const vorbis_staticbook* b) noexcept {
    if (b->dim <= 0 || b->entries <= 0) return 0;
    const int64_t entries = b->entries;
    int64_t vals =
        static_cast<int64_t>(std::floor(std::pow(static_cast<double>(entries), 1.0 / b->dim)));
    vals = std::clamp<int64_t>(vals, 1, entries);
    // Correct the floating-point estimate with exact integer powers.
    while (vals > 1 && bounded_power(vals, b->dim, entries) > entries) --vals;
    while (bounded_power(vals + 1, b->dim, entries) <= entries) ++vals;
    return static_cast<int32_t>(vals);
}

// Expands the used entries to n rows of dim values in a new array that the caller frees. sparsemap
// maps the running number of a used entry to its row; without it rows follow entry order. n must
// be at least 1, since a row is written before visited is tested.
float* _book_unquantize(const vorbis_staticbook* b, int n, const int32_t* sparsemap) noexcept {
    if (b->maptype != 1 && b->maptype != 2) return nullptr;
    const float mindel = _float32_unpack(b->q_min);
    const float delta = _float32_unpack(b->q_delta);
    const size_t count = static_cast<size_t>(n) * static_cast<size_t>(b->dim);
    auto* r = static_cast<float*>(std::calloc(std::max<size_t>(count, 1), sizeof(float)));
    if (!r) return nullptr;

    const int32_t quantvals = b->maptype == 1 ? _book_maptype1_quantvals(b) : 0;
    int32_t visited = 0;
    for (int32_t j = 0; j < b->entries; ++j) {
        if (sparsemap && b->lengthlist[j] == 0) continue;
        const size_t row = static_cast<size_t>(sparsemap ? sparsemap[visited] : visited);
        float last = 0.f;
        int64_t indexdiv = 1;
        for (int32_t k = 0; k < b->dim; ++k) {
            int32_t q;
            if (b->maptype == 1) {
                // The entry number is read as digits in base quantvals, lowest first: with
                // quantvals 3 and dim 2, entry 5 takes quantlist[2] and then quantlist[1].
                q = b->quantlist[(j / indexdiv) % quantvals];
                indexdiv *= quantvals;
                // Past entries the quotient is 0 for every j, so a capped divisor gives the same
                // digit and the product cannot overflow in a book of many dimensions.
                if (indexdiv > b->entries) indexdiv = int64_t{b->entries} + 1;
            } else {
                q = b->quantlist[static_cast<size_t>(j) * static_cast<size_t>(b->dim) + k];
            }
            const float val = std::fabs(static_cast<float>(q)) * delta + mindel + last;
            // In a sequence book each value adds to the one before it; otherwise last stays 0.
            if (b->q_sequencep) last = val;
            r[row * static_cast<size_t>(b->dim) + k] = val;
        }
        ++visited;
        if (visited >= n) break;
    }
    return r;
}

// Only books marked allocated are freed, together with the struct itself, so the pointer is dead
// afterwards. Books without the mark are left untouched.
void vorbis_staticbook_destroy(vorbis_staticbook* b) noexcept {
    if (!b || !b->allocated) return;
    std::free(b->lengthlist);
    std::free(b->quantlist);
    std::memset(b, 0, sizeof(*b));
    std::free(b);
}

// Frees the tables but not static_book, which the book only borrows. Null tables are fine, so this
// also serves a half-built book, and the wipe at the end makes a second call harmless. The struct
// must have been initialised or zeroed before.
void vorbis_book_clear(vorbis_book* b) noexcept {
    if (!b) return;
    std::free(b->valuelist);
    std::free(b->codelist);
    std::free(b->dec_index);
    std::free(b->dec_codelengths);
    std::free(b->dec_firsttable);
    std::free(b->dec_fasttable);
    std::memset(b, 0, sizeof(*b));
}

// The book keeps a pointer to s, whose lengths book_best_entry reads, so s must outlive c.
int vorbis_book_init_encode(vorbis_book* c, vorbis_staticbook* s) noexcept {
    std::memset(c, 0, sizeof(*c));
    c->static_book = s;
    c->entries = s->entries;
    c->used_entries = s->entries;
    c->dim = s->dim;
    // With a sparsecount of 0 the codewords stay indexed by entry number, unused ones included.
    c->codelist = _make_words(s->lengthlist, s->entries, 0);
    if (!c->codelist && s->entries > 0) {
        vorbis_book_clear(c);
        return -1;
    }
    c->quantvals = _book_maptype1_quantvals(s);
    // Encode books come from the encoder's own tables; the clamp only keeps conversions
    // defined for values outside the integer range.
    auto round_int = [](float x) {
        // Double holds both integer limits exactly, which float does not, so the clamped value is
        // sure to convert.
        const double r = std::floor(static_cast<double>(x) + 0.5);
        return static_cast<int32_t>(std::clamp(r, -2147483648.0, 2147483647.0));
    };
    c->minval = round_int(_float32_unpack(s->q_min));
    c->delta = round_int(_float32_unpack(s->q_delta));
    return 0;
}

int vorbis_book_init_decode(vorbis_book* c, const vorbis_staticbook* s) noexcept {
    std::memset(c, 0, sizeof(*c));
    int32_t n = 0;
    for (int32_t i = 0; i < s->entries; ++i) n += s->lengthlist[i] > 0;
    c->entries = s->entries;
    c->used_entries = n;
    c->dim = s->dim;
    // A book without used entries succeeds here with all its tables null.
    if (n == 0) return 0;

    uint32_t* codes = _make_words(s->lengthlist, s->entries, n);
    auto* order = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
    auto* pos = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
    c->codelist = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * n));
    c->dec_index = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
    c->dec_codelengths = static_cast<int8_t*>(std::malloc(n));
    // The allocations are judged together, so one path can free them all. codes is also null when
    // the lengths form no proper tree.
    const bool ok = codes && order && pos && c->codelist && c->dec_index && c->dec_codelengths;
    if (ok) {
        // Sorted order: codewords left-aligned, so numeric order is code order.
        for (int32_t i = 0; i < n; ++i) {
            // Reversing all 32 bits puts the first bit of the codeword on top: the two-bit word
            // stored as 01 becomes 0x80000000.
            codes[i] = bitreverse(codes[i]);
            order[i] = i;
        }
        std::sort(order, order + n, [codes](int32_t a, int32_t b) { return codes[a] < codes[b]; });
        // pos is the inverse of order: it leads from the running number of a used entry to its
        // sorted position. The tables below are filled through it.
        for (int32_t i = 0; i < n; ++i) pos[order[i]] = i;
        for (int32_t i = 0; i < n; ++i) c->codelist[pos[i]] = codes[i];
    }
    std::free(codes);
    std::free(order);
    if (!ok) {
        std::free(pos);
        vorbis_book_clear(c);
        return -1;
    }

    if (s->maptype == 1 || s->maptype == 2) {
        c->valuelist = _book_unquantize(s, n, pos);
        if (!c->valuelist) {
            std::free(pos);
            vorbis_book_clear(c);
            return -1;
        }
    }
    for (int32_t i = 0, k = 0; i < s->entries; ++i) {
        if (s->lengthlist[i] > 0) {
            c->dec_index[pos[k]] = i;
            c->dec_codelengths[pos[k]] = static_cast<int8_t>(s->lengthlist[i]);
            ++k;
        }
    }
    std::free(pos);

    // The first table grows with the book between 32 and 256 slots: 1000 used entries take 10
    // bits, which gives 6 bits and 64 slots.
    c->dec_firsttablen = std::clamp(_ilog(static_cast<uint32_t>(n)) - 4, 5, 8);
    const int32_t tabn = 1 << c->dec_firsttablen;
    c->dec_firsttable = static_cast<uint32_t*>(std::calloc(tabn, sizeof(uint32_t)));
    if (!c->dec_firsttable) {
        vorbis_book_clear(c);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        c->dec_maxlength = std::max<int32_t>(c->dec_maxlength, c->dec_codelengths[i]);
        const int length = c->dec_codelengths[i];
        if (length <= c->dec_firsttablen) {
            const uint32_t orig = bitreverse(c->codelist[i]);
            // The codeword fills the low bits of the slot number, and every setting of the bits
            // above it leads to the same entry: length 2 in a 5-bit table fills 8 slots. Storing i
            // + 1 keeps 0 free to mean no hit.
            for (uint32_t j = 0; j < (1u << (c->dec_firsttablen - length)); ++j)
                c->dec_firsttable[orig | (j << length)] = static_cast<uint32_t>(i + 1);
        }
    }

    // Entries not hit directly get a hint: the range of sorted positions the bisection needs.
    const uint32_t mask = 0xfffffffeu << (31 - c->dec_firsttablen);
    // word rises with i, so both bounds only move forward and the whole table needs one walk over
    // the sorted codewords.
    int32_t lo = 0, hi = 0;
    for (int32_t i = 0; i < tabn; ++i) {
        const uint32_t word = static_cast<uint32_t>(i) << (32 - c->dec_firsttablen);
        const uint32_t x = bitreverse(word);
        if (c->dec_firsttable[x] == 0) {
            while (lo + 1 < n && c->codelist[lo + 1] <= word) ++lo;
            while (hi < n && word >= (c->codelist[hi] & mask)) ++hi;
            // Each bound has 15 bits, the upper one kept as a distance from the end. Capping
            // either can only widen the range to search, so the codeword still lies inside it. Bit
            // 31 tells a hint from a direct hit.
            const uint32_t loval = static_cast<uint32_t>(std::min(lo, 0x7fff));
            const uint32_t hival = static_cast<uint32_t>(std::min(n - hi, 0x7fff));
            c->dec_firsttable[x] = 0x80000000u | (loval << 15) | hival;
        }
    }

    // The one-look-up table: as wide as the longest codeword, within kFastTableBits.
    c->dec_fastbits = std::max(c->dec_firsttablen, std::min(c->dec_maxlength, kFastTableBits));
    c->dec_fasttable = static_cast<uint32_t*>(std::calloc(size_t{1} << c->dec_fastbits, 4));
    if (!c->dec_fasttable) {
        vorbis_book_clear(c);
        return -1;
    }
    for (int32_t i = 0; i < n; ++i) {
        const int length = c->dec_codelengths[i];
        if (length > c->dec_fastbits) continue;
        const uint32_t orig = bitreverse(c->codelist[i]);
        // The length in the low 8 bits is at least 1, so a hit is never 0, even for position 0;
        // slots left at 0 belong to longer codewords. Position 5 with length 3 is stored as 0x503.
        const uint32_t hit = static_cast<uint32_t>(i) << 8 | static_cast<uint32_t>(length);
        for (uint32_t j = 0; j < (1u << (c->dec_fastbits - length)); ++j)
            c->dec_fasttable[orig | (j << length)] = hit;
    }
    return 0;
}

}  // namespace sonavel
