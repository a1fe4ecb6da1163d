// Codebooks in the setup header format (read and written), and the entry and vector coders.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitreader.h"
#include "codebook.h"

namespace sonavel {

namespace {

constexpr int32_t kBookSync = 0x564342;  // "BCV" in stream order

// Bytes left to read in the packet.
int64_t bytes_left(oggpack* opb) {
    return int64_t{opb->storage} - oggpack_bytes(opb);
}

// The amount is subtracted even when the charge fails, so an overdrawn budget stays negative and
// later charges against it fail too. Callers charge before they allocate.
bool charge(SetupBudget* budget, int64_t bytes) {
    budget->bytes -= bytes;
    return budget->bytes >= 0;
}

// The sorted position of the next codeword, or -1: the direct table and bisection.
int32_t decode_packed_entry_search(const vorbis_book* book, oggpack* b) {
    // The first dec_firsttablen bits either name the codeword outright or narrow the range that
    // the bisection has to cover. The result is a position in codeword order, which
    // vorbis_book_decode still has to map to an entry number.
    int32_t read = book->dec_maxlength;
    int32_t lo, hi;
    int32_t lok = pack_look(b, book->dec_firsttablen);
    if (lok >= 0) {
        // With the top bit clear, the table holds the sorted position plus one. With it set, bits
        // 15 to 29 give the lower bound and the low 15 bits give how far the upper bound lies
        // below used_entries.
        const uint32_t entry = book->dec_firsttable[lok];
        if (!(entry & 0x80000000u)) {
            pack_adv(b, book->dec_codelengths[entry - 1]);
            return static_cast<int32_t>(entry) - 1;
        }
        lo = static_cast<int32_t>((entry >> 15) & 0x7fff);
        hi = book->used_entries - static_cast<int32_t>(entry & 0x7fff);
    } else {
        // Too few bits remain for the table look-up, so the bisection starts from the whole list.
        lo = 0;
        hi = book->used_entries;
    }

    // Near the end of the packet fewer bits than the longest codeword may remain.
    lok = pack_look(b, read);
    while (lok < 0 && read > 1) lok = oggpack_look(b, --read);
    // Not even one bit could be read.
    if (lok < 0) return -1;

    // Bits arrive lowest first. Reversing puts the first bit read at the top, so that comparing
    // numbers compares codewords from their first bit on, the order in which codelist is sorted
    // here.
    const uint32_t testword = bitreverse(static_cast<uint32_t>(lok));
    while (hi - lo > 1) {
        const int32_t p = (hi - lo) >> 1;
        if (book->codelist[lo + p] > testword) {
            // With an odd span the tested position stays in the range for one more round: lo 0 and
            // hi 5 test position 2 and set hi to 3, not 2. A span of 2 always shrinks to 1, so the
            // loop ends.
            hi -= p;
        } else {
            lo += p;
        }
    }
    // A codeword longer than the bits that were read is cut off by the end of the packet. The
    // remaining bits are then consumed and the decode fails.
    if (book->dec_codelengths[lo] <= read) {
        pack_adv(b, book->dec_codelengths[lo]);
        return lo;
    }
    pack_adv(b, read);
    return -1;
}

// The same, first through the one-look-up table while eight bytes remain; a codeword longer than
// that table, or the end of the packet, takes the search.
inline int32_t decode_packed_entry_number(const vorbis_book* book, oggpack* b) {
    // The test keeps the eight-byte load inside the packet. Shifting by endbit, at most 7, still
    // leaves 57 valid bits. The load relies on little-endian order, which puts the first byte of
    // the stream in the low bits.
    if (b->endbyte <= b->storage - 8) {
        uint64_t w;
        std::memcpy(&w, b->ptr, 8);
        const uint32_t peek = static_cast<uint32_t>(w >> b->endbit);
        // A table word holds the codeword length in its low 8 bits and the sorted position above
        // them. Lengths start at 1, so even position 0 gives a nonzero word and 0 can mean a miss.
        const uint32_t hit = book->dec_fasttable[peek & ((1u << book->dec_fastbits) - 1)];
        if (hit) {
            // The new bit position is split into whole bytes and a rest: endbit 5 and a length of
            // 6 make 11, which moves one byte on and leaves endbit at 3.
            const int t = static_cast<int>(hit & 0xff) + b->endbit;
            b->ptr += t >> 3;
            b->endbyte += t >> 3;
            b->endbit = t & 7;
            return static_cast<int32_t>(hit >> 8);
        }
    }
    return decode_packed_entry_search(book, b);
}

// The per-entry bodies of the vector decoders belong in decode_entries' loop.
#define SONAVEL_ALWAYS_INLINE __attribute__((always_inline))

// Decodes count entries, emit(i, sorted position) for each in order; -1 as soon as one cannot be
// decoded. While eight bytes remain, one load serves every codeword the one-look-up table
// resolves within its 57 bits; anything else takes the search.
template <typename Emit>
inline int decode_entries(const vorbis_book* book, oggpack* b, int count, Emit emit) {
    const uint32_t mask = (1u << book->dec_fastbits) - 1;
    // Another peek is valid only while dec_fastbits of the 57 loaded bits are left. With 10 table
    // bits the budget is 47: after 47 used bits a peek takes bits 47 to 56, while after 48 a new
    // load is needed.
    const int budget = 57 - book->dec_fastbits;
    for (int i = 0; i < count;) {
        if (b->endbyte <= b->storage - 8) {
            uint64_t w;
            std::memcpy(&w, b->ptr, 8);
            w >>= b->endbit;
            int used = 0;
            bool miss = false;
            do {
                const uint32_t hit = book->dec_fasttable[w & mask];
                if (!hit) {
                    miss = true;
                    break;
                }
                const int length = static_cast<int>(hit & 0xff);
                w >>= length;
                used += length;
                emit(i++, static_cast<int32_t>(hit >> 8));
            } while (i < count && used <= budget);
            // The reader moves past the codewords already emitted, also after a miss, so that the
            // search below starts exactly at the codeword the table could not resolve.
            const int t = used + b->endbit;
            b->ptr += t >> 3;
            b->endbyte += t >> 3;
            b->endbit = t & 7;
            if (!miss) continue;
        }
        const int32_t entry = decode_packed_entry_search(book, b);
        // Entries emitted before the failure are not undone, so callers that add inside emit leave
        // a partly updated output.
        if (entry == -1) return -1;
        emit(i++, entry);
    }
    return 0;
}

void free_partial(vorbis_staticbook* s) {
    s->allocated = 1;
    vorbis_staticbook_destroy(s);
}

// Ordered length lists are runs of rising lengths: at most 32 runs, read before anything is
// allocated so that the entry count can be checked first.
bool read_ordered_runs(oggpack* opb, int32_t entries, int32_t* run_length, int32_t* run_count,
                       int* runs) {
    // A failed read gives -1, which becomes a length of 0 and is rejected on the next line.
    int32_t length = oggpack_read(opb, 5) + 1;
    if (length == 0) return false;
    *runs = 0;
    for (int32_t i = 0; i < entries;) {
        // The field is just wide enough for the number of entries left. A count of 0 is valid and
        // means that no entry has this length.
        const int32_t num = oggpack_read(opb, _ilog(static_cast<uint32_t>(entries - i)));
        // The last test limits a run to the number of codewords its length allows, 2 to the power
        // of length. For length 3, a count of 8 gives 7 >> 2 = 1 and passes, while 9 gives 8 >> 2
        // = 2 and fails. Testing length > 32 first keeps the shift in range.
        if (num == -1 || length > 32 || num > entries - i ||
            (num > 0 && ((num - 1) >> (length - 1)) > 1)) {
            return false;
        }
        run_length[*runs] = length;
        run_count[*runs] = num;
        ++*runs;
        i += num;
        ++length;
    }
    return true;
}

}  // namespace

vorbis_staticbook* vorbis_staticbook_unpack(oggpack* opb) noexcept {
    // A book read through this overload has a budget of its own. Passing one budget to several
    // calls of the other overload makes those books share a single allowance.
    SetupBudget budget;
    return vorbis_staticbook_unpack(opb, &budget);
}

// Sizes are checked against the bits left in the packet, the budget or both before the matching
// allocation. A failure frees what was built and returns null, but does not rewind the reader. On
// success the caller owns the book.
vorbis_staticbook* vorbis_staticbook_unpack(oggpack* opb, SetupBudget* budget) noexcept {
    auto* s = static_cast<vorbis_staticbook*>(std::calloc(1, sizeof(vorbis_staticbook)));
    if (!s) return nullptr;
    s->allocated = 1;

    if (oggpack_read(opb, 24) != kBookSync) return free_partial(s), nullptr;
    s->dim = oggpack_read(opb, 16);
    s->entries = oggpack_read(opb, 24);
    if (s->entries == -1) return free_partial(s), nullptr;
    // This keeps dim * entries below 2^24. A dim of 8 takes 4 bits, so entries may take 20:
    // 1048575 passes and 1048576 does not. A dim of -1 from a failed read counts as 32 bits and is
    // rejected as well.
    if (_ilog(static_cast<uint32_t>(s->dim)) + _ilog(static_cast<uint32_t>(s->entries)) > 24)
        return free_partial(s), nullptr;

    switch (oggpack_read(opb, 1)) {
        case 0: {
            const int32_t sparse = oggpack_read(opb, 1);
            if (sparse == -1) return free_partial(s), nullptr;
            // This is the least the list can occupy: one flag bit per sparse entry, or five bits
            // per dense one. 100 dense entries need 500 bits, or 63 bytes. A short packet
            // therefore cannot claim a huge list.
            const int64_t need = (int64_t{s->entries} * (sparse ? 1 : 5) + 7) >> 3;
            if (need > bytes_left(opb)) return free_partial(s), nullptr;
            if (!charge(budget, int64_t{s->entries} * 4)) return free_partial(s), nullptr;
            s->lengthlist = static_cast<int32_t*>(
                std::malloc(sizeof(int32_t) * std::max<int32_t>(s->entries, 1)));
            if (!s->lengthlist) return free_partial(s), nullptr;
            for (int32_t i = 0; i < s->entries; ++i) {
                if (sparse && oggpack_read(opb, 1) == 0) {
                    s->lengthlist[i] = 0;
                    continue;
                }
                const int32_t num = oggpack_read(opb, 5);
                if (num == -1) return free_partial(s), nullptr;
                s->lengthlist[i] = num + 1;
            }
            break;
        }
        case 1: {
            int32_t run_length[33], run_count[33];
            int runs = 0;
            if (!read_ordered_runs(opb, s->entries, run_length, run_count, &runs))
                return free_partial(s), nullptr;
            // A few run counts can describe a very large number of entries, so the packet size
            // gives no bound here and a fixed limit takes its place.
            if (s->entries > kMaxOrderedEntries || !charge(budget, int64_t{s->entries} * 4))
                return free_partial(s), nullptr;
            s->lengthlist = static_cast<int32_t*>(
                std::malloc(sizeof(int32_t) * std::max<int32_t>(s->entries, 1)));
            if (!s->lengthlist) return free_partial(s), nullptr;
            // The run counts add up to exactly entries, because no run may exceed what was left
            // and reading stopped only when nothing was. The loop therefore fills the whole list.
            for (int r = 0, i = 0; r < runs; ++r) {
                for (int32_t j = 0; j < run_count[r]; ++j) s->lengthlist[i++] = run_length[r];
            }
            break;
        }
        // A one-bit read yields only 0 or 1, so this case is the end of the packet.
        default:
            return free_partial(s), nullptr;
    }

    // Decode tables: codeword, index and length per used entry.
    int64_t used = 0;
    int32_t longest = 0;
    for (int32_t i = 0; i < s->entries; ++i) {
        used += s->lengthlist[i] > 0;
        longest = std::max(longest, s->lengthlist[i]);
    }
    // The memory for decoding is charged here although this function does not allocate it. The
    // second term is four bytes for each slot of a table whose index width follows the longest
    // codeword, within the two limits.
    if (!charge(budget, used * 9 + (int64_t{4} << std::min(std::max(longest, 8), kFastTableBits))))
        return free_partial(s), nullptr;

    s->maptype = oggpack_read(opb, 4);
    switch (s->maptype) {
        case 0:
            break;
        case 1:
        case 2: {
            s->q_min = oggpack_read(opb, 32);
            s->q_delta = oggpack_read(opb, 32);
            s->q_quant = oggpack_read(opb, 4) + 1;
            s->q_sequencep = oggpack_read(opb, 1);
            // One test after the last field covers the ones before it, since reads past the end
            // keep failing. The 32-bit fields could not be tested alone, as all ones is a possible
            // value for them.
            if (s->q_sequencep == -1) return free_partial(s), nullptr;
            int64_t quantvals = 0;
            // Type 1 stores one list of values shared by all dimensions, type 2 a value for every
            // dimension of every entry. With 81 entries of dim 4 that is 3 values (3^4 = 81)
            // against 324.
            if (s->maptype == 1) {
                quantvals = s->dim == 0 ? 0 : _book_maptype1_quantvals(s);
            } else {
                quantvals = int64_t{s->entries} * s->dim;
            }
            if ((quantvals * s->q_quant + 7) >> 3 > bytes_left(opb))
                return free_partial(s), nullptr;
            // Expanded values of every used entry.
            if (!charge(budget, quantvals * 4 + used * s->dim * 4)) return free_partial(s), nullptr;
            s->quantlist = static_cast<int32_t*>(
                std::malloc(sizeof(int32_t) * std::max<int64_t>(quantvals, 1)));
            if (!s->quantlist) return free_partial(s), nullptr;
            for (int64_t i = 0; i < quantvals; ++i) s->quantlist[i] = oggpack_read(opb, s->q_quant);
            // Values have at most 16 bits, so -1 can only mean that the packet ended, and a read
            // that failed earlier makes the last one fail too.
            if (quantvals > 0 && s->quantlist[quantvals - 1] == -1) return free_partial(s), nullptr;
            break;
        }
        default:
            return free_partial(s), nullptr;
    }
    return s;
}

// Writes the layout that vorbis_staticbook_unpack reads. On -1 the bits written so far stay in the
// buffer, so the caller has to discard them.
int vorbis_staticbook_pack(const vorbis_staticbook* c, oggpack* opb) noexcept {
    oggpack_write(opb, kBookSync, 24);
    oggpack_write(opb, static_cast<uint32_t>(c->dim), 16);
    oggpack_write(opb, static_cast<uint32_t>(c->entries), 24);

    // Ordered when the lengths never fall and none is 0.
    bool ordered = c->entries >= 1;
    for (int32_t i = 1; ordered && i < c->entries; ++i) {
        if (c->lengthlist[i - 1] == 0 || c->lengthlist[i] < c->lengthlist[i - 1]) ordered = false;
    }
    if (ordered && c->lengthlist[0] == 0) ordered = false;

    if (ordered) {
        int32_t count = 0;
        oggpack_write(opb, 1, 1);
        oggpack_write(opb, static_cast<uint32_t>(c->lengthlist[0] - 1), 5);
        for (int32_t i = 1; i < c->entries; ++i) {
            const int32_t prev = c->lengthlist[i - 1];
            const int32_t cur = c->lengthlist[i];
            // One count is written for each length passed, and skipped lengths get a count of 0.
            // Lengths 2, 2, 4, 4 give a count of 2 in 3 bits for length 2, then 0 in 2 bits for
            // length 3, and the write after the loop adds 2 in 2 bits for length 4.
            for (int32_t j = prev; j < cur; ++j) {
                oggpack_write(opb, static_cast<uint32_t>(i - count),
                              _ilog(static_cast<uint32_t>(c->entries - count)));
                count = i;
            }
        }
        oggpack_write(opb, static_cast<uint32_t>(c->entries - count),
                      _ilog(static_cast<uint32_t>(c->entries - count)));
    } else {
        oggpack_write(opb, 0, 1);
        bool sparse = false;
        for (int32_t i = 0; i < c->entries; ++i) sparse |= c->lengthlist[i] == 0;
        oggpack_write(opb, sparse ? 1 : 0, 1);
        for (int32_t i = 0; i < c->entries; ++i) {
            if (sparse) {
                if (c->lengthlist[i] == 0) {
                    oggpack_write(opb, 0, 1);
                    continue;
                }
                oggpack_write(opb, 1, 1);
            }
            // Storing the length minus one lets five bits cover 1 to 32. A length of 0 can be
            // expressed only by the sparse flag.
            oggpack_write(opb, static_cast<uint32_t>(c->lengthlist[i] - 1), 5);
        }
    }

    oggpack_write(opb, static_cast<uint32_t>(c->maptype), 4);
    switch (c->maptype) {
        case 0:
            break;
        case 1:
        case 2: {
            if (!c->quantlist) return -1;
            oggpack_write(opb, static_cast<uint32_t>(c->q_min), 32);
            oggpack_write(opb, static_cast<uint32_t>(c->q_delta), 32);
            oggpack_write(opb, static_cast<uint32_t>(c->q_quant - 1), 4);
            oggpack_write(opb, static_cast<uint32_t>(c->q_sequencep), 1);
            const int64_t quantvals = c->maptype == 1
                                          ? (c->dim == 0 ? 0 : _book_maptype1_quantvals(c))
                                          : int64_t{c->entries} * c->dim;
            // Only the magnitude is stored, so negative values in quantlist come back positive
            // when the book is read again.
            for (int64_t i = 0; i < quantvals; ++i)
                oggpack_write(opb, static_cast<uint32_t>(std::abs(c->quantlist[i])), c->q_quant);
            break;
        }
        default:
            return -1;
    }
    return 0;
}

int32_t vorbis_book_decode(const vorbis_book* book, oggpack* b) noexcept {
    if (book->used_entries <= 0) return -1;
    const int32_t packed = decode_packed_entry_number(book, b);
    // The vector decoders skip this mapping, because valuelist is laid out by sorted position.
    return packed >= 0 ? book->dec_index[packed] : -1;
}

// Spreads each vector over the partition with a stride of step. With n 8 and dim 2, step is 4 and
// the second vector adds to a[1] and a[5]. A book without used entries reads no bits and adds
// nothing.
int vorbis_book_decodevs_add(const vorbis_book* book, float* a, oggpack* b, int n) noexcept {
    if (book->used_entries <= 0) return 0;
    const int dim = book->dim;
    const int step = n / dim;
    // A partition is at most half of the largest block.
    constexpr int kMaxStep = 4096;
    if (step > kMaxStep) return -1;
    const float* t[kMaxStep];
    const float* values = book->valuelist;
    // The vectors are only noted here and added after all of them are decoded, so a failure leaves
    // the output untouched.
    if (decode_entries(book, b, step, [&](int i, int32_t entry) SONAVEL_ALWAYS_INLINE {
            t[i] = values + static_cast<size_t>(entry) * dim;
        }) == -1) {
        return -1;
    }
    for (int i = 0, o = 0; i < dim; ++i, o += step) {
        for (int j = 0; j < step; ++j) a[o + j] += t[j][i];
    }
    return 0;
}

// Adds whole vectors one after the other. Unlike vorbis_book_decodevs_add it adds while decoding,
// so vectors before a failure remain in the output.
int vorbis_book_decodev_add(const vorbis_book* book, float* a, oggpack* b, int n) noexcept {
    if (book->used_entries <= 0) return 0;
    const int dim = book->dim;
    const float* values = book->valuelist;
    return decode_entries(book, b, (n + dim - 1) / dim,
                          [&](int i, int32_t entry) SONAVEL_ALWAYS_INLINE {
                              const float* t = values + static_cast<size_t>(entry) * dim;
                              float* o = a + static_cast<size_t>(i) * dim;
                              for (int j = 0; j < dim; ++j) o[j] += t[j];
                          });
}

int vorbis_book_decodev_set(const vorbis_book* book, float* a, oggpack* b, int n) noexcept {
    if (book->used_entries <= 0) {
        // This function overwrites instead of adding, so an empty book has to produce zeros; the
        // adding decoders can leave their output alone.
        std::fill(a, a + n, 0.f);
        return 0;
    }
    const int dim = book->dim;
    const float* values = book->valuelist;
    return decode_entries(book, b, (n + dim - 1) / dim,
                          [&](int i, int32_t entry) SONAVEL_ALWAYS_INLINE {
                              const float* t = values + static_cast<size_t>(entry) * dim;
                              const int o = i * dim;
                              // The last vector is cut at n: with n 10 and dim 4, three vectors
                              // are decoded and the third supplies only two values.
                              const int take = std::min(dim, n - o);
                              for (int j = 0; j < take; ++j) a[o + j] = t[j];
                          });
}

int vorbis_book_decodevv_add(const vorbis_book* book, float** a, int32_t offset, int ch, oggpack* b,
                             int n) noexcept {
    if (book->used_entries <= 0) return 0;
    const int dim = book->dim;
    const float* values = book->valuelist;
    if (n <= 0 || ch <= 0) return 0;
    // Value k of the run is interleaved value offset + k: channel (offset + k) mod ch, line
    // (offset + k) / ch.
    const int count = (n + dim - 1) / dim;
    // k counts the values placed so far and is shared by all calls of the lambda, so each vector
    // continues where the previous one stopped.
    int32_t k = 0;
    // An even offset starts on the left channel, so the parity of k alone selects the channel and
    // k / 2 the line.
    if (ch == 2 && offset % 2 == 0) {
        float* const l = a[0] + offset / 2;
        float* const r = a[1] + offset / 2;
        const bool pairs = dim % 2 == 0;
        return decode_entries(book, b, count, [&](int, int32_t entry) SONAVEL_ALWAYS_INLINE {
            const float* t = values + static_cast<size_t>(entry) * dim;
            if (pairs && n - k >= dim) {
                // Whole left-right pairs: k stays even.
                const int32_t p = k >> 1;
                for (int j = 0; j < dim; j += 2) {
                    l[p + j / 2] += t[j];
                    r[p + j / 2] += t[j + 1];
                }
                k += dim;
                return;
            }
            const int take = std::min(dim, n - k);
            for (int j = 0; j < take; ++j, ++k) {
                float* channel = k & 1 ? r : l;
                channel[k >> 1] += t[j];
            }
        });
    }
    int chptr = offset % ch;
    int32_t i = offset / ch;
    return decode_entries(book, b, count, [&](int, int32_t entry) SONAVEL_ALWAYS_INLINE {
        const float* t = values + static_cast<size_t>(entry) * dim;
        for (int j = 0; k < n && j < dim; ++j, ++k) {
            a[chptr++][i] += t[j];
            if (chptr == ch) {
                chptr = 0;
                ++i;
            }
        }
    });
}

// Returns the number of bits written; 0 means that nothing was written.
int vorbis_book_encode(const vorbis_book* book, int a, oggpack* b) noexcept {
    // Setups are checked so that every value the encoder writes has an entry; one without
    // would leave the packet short of a codeword.
    SONAVEL_INVARIANT(book->static_book && a >= 0 && a < book->entries &&
                      book->static_book->lengthlist[a] > 0);
    if (a < 0 || a >= book->entries || !book->static_book) return 0;
    const int length = book->static_book->lengthlist[a];
    // In an encode book codelist is indexed by entry number, while the decode search above needs
    // it in codeword order. The two kinds of book are therefore not interchangeable.
    oggpack_write(b, book->codelist[a], length);
    return length;
}

// The entry is not range-checked, so the caller must keep it below entries. The 64-bit result
// keeps -1 distinct from every 32-bit codeword.
int64_t vorbis_book_codeword(const vorbis_book* book, int entry) noexcept {
    if (!book->static_book) return -1;
    return book->codelist[entry];
}

// A result of 0 marks an entry without a codeword, while -1 means that the book has no static book
// to ask.
int vorbis_book_codelen(const vorbis_book* book, int entry) noexcept {
    if (!book->static_book) return -1;
    return book->static_book->lengthlist[entry];
}

}  // namespace sonavel
