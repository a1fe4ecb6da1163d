// Residue types 1 and 2 on the encoding road: partition classification, and the partition
// words and lattice vectors written in up to eight passes, each coding what the last left.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backends.h"

namespace sonavel {

namespace {

// Encodes integer residue vectors by giving each partition a class from its magnitudes, then
// writing those classes and the book entries that approximate the values. The class functions
// return class arrays that live in the block's arena, and the matching forward function takes them
// with the same channels and flags. Type 1 codes each used channel on its own, while type 2 treats
// all channels as one interleaved vector. Both end in encode_passes, where book_best_entry
// subtracts what it coded so that a later pass sees only the remainder.
int compact_used(int32_t** in, const int* nonzero, int ch) {
    int used = 0;
    for (int i = 0; i < ch; ++i) {
        // The pointers move to the front in place but nonzero keeps its order, so each call needs
        // the array as first laid out. With flags 0, 1, 1 the channels A, B, C become B, C, C, and
        // a second call would then pick C, C.
        if (nonzero[i]) in[used++] = in[i];
    }
    return used;
}

// Zeroed class arrays, count of them, each of partitions entries; NULL when the arena is out.
int32_t** alloc_classes(vorbis_block* vb, int count, int partitions) {
    auto** words = block_alloc<int32_t*>(vb, static_cast<size_t>(count));
    if (!words) return nullptr;
    for (int i = 0; i < count; ++i) {
        words[i] = block_alloc<int32_t>(vb, static_cast<size_t>(std::max(partitions, 0)));
        if (!words[i]) return nullptr;
        std::fill(words[i], words[i] + std::max(partitions, 0), 0);
    }
    return words;
}

// A remainder shorter than grouping is not coded: begin 0, end 100 and grouping 32 give 3
// partitions, and values 96 to 99 stay out. An end before begin gives 0. grouping must not be 0.
inline int partition_count(const res0_info* info) {
    return std::max(0, (info->end - info->begin) / info->grouping);
}

// The partition words and vectors of ch channels.
void encode_passes(oggpack* opb, res0_lookup* look, int32_t** in, int ch, int32_t** partword) {
    const res0_info* info = look->info;
    const int grouping = info->grouping;
    const int per_word = look->group_book->dim;
    const int partvals = partition_count(info);
    for (int s = 0; s < look->stages; ++s) {
        // The loop has no step of its own: the inner loop over k advances i past the per_word
        // partitions that share one partition word.
        for (int i = 0; i < partvals;) {
            if (s == 0) {
                for (int j = 0; j < ch; ++j) {
                    // The classes form one number in base look->partitions, the first partition
                    // being the highest digit. With 10 classes the pair 3, 1 gives 31. Past the
                    // last partition a missing class counts as digit 0, so a lone 3 still gives
                    // 30.
                    int32_t word = partword[j][i];
                    for (int k = 1; k < per_word; ++k) {
                        word *= look->partitions;
                        if (i + k < partvals) word += partword[j][i + k];
                    }
                    look->word_bits += vorbis_book_encode(look->group_book, word, opb);
                }
            }
            for (int k = 0; k < per_word && i < partvals; ++k, ++i) {
                const int offset = info->begin + i * grouping;
                for (int j = 0; j < ch; ++j) {
                    const int cls = partword[j][i];
                    // Bit s of cascade decides whether the class takes part in pass s, so a
                    // cascade of 5 means passes 0 and 2. A null stage book writes nothing even
                    // when the bit is set.
                    if (!(info->cascade[cls] & (1 << s))) continue;
                    const vorbis_book* stagebook = look->stage_books[cls][s];
                    if (stagebook)
                        look->value_bits += _encodepart(opb, in[j] + offset, grouping, stagebook);
                }
            }
        }
    }
}

}  // namespace

// Returns the entry chosen for a and leaves in a what that entry did not cover, or returns -1 with
// a unchanged if the book has no used entry. The local vectors limit dim to 8, and delta must not
// be 0.
int book_best_entry(const vorbis_book* book, int32_t* a) noexcept {
    const int dim = book->dim;
    const int64_t mn = book->minval;
    const int64_t st = book->delta;
    const int qv = book->quantvals;
    const int z = qv >> 1;
    int64_t p[8] = {};
    int index = 0;
    // Going from the last element to the first makes element 0 the lowest digit of index, which is
    // how _book_unquantize takes an entry number apart.
    for (int o = dim - 1; o >= 0; --o) {
        // A value beyond the lattice takes its nearest end: clamping the code instead would
        // pick a value far off, of either sign.
        const int64_t v =
            std::clamp<int64_t>(st == 1 ? a[o] - mn : (a[o] - mn + (st >> 1)) / st, 0, qv - 1);
        // Codes count outward from the middle value. With minval -2, delta 1 and 5 values, z is 2
        // and the values 0, -1, 1, -2, 2 get the codes 0 to 4, so the vector 1, -1 becomes index 1
        // * 5 + 2 = 7.
        const auto code = static_cast<int>(v < z ? 2 * (z - v) - 1 : 2 * (v - z));
        index = index * qv + code;
        // What the decoder will see, so that the next pass codes what this one lacks.
        p[o] = v * st + mn;
    }

    const int32_t* lengths = book->static_book->lengthlist;
    if (lengths[index] <= 0) {
        // No such entry: the nearest existing one by squared error, the trial vector walking
        // the entries' values in their order.
        const int64_t mx = mn + st * (qv - 1);
        int64_t e[8] = {};
        int64_t best = -1;
        index = -1;
        for (int i = 0; i < book->entries; ++i) {
            if (lengths[i] > 0) {
                int64_t err = 0;
                for (int j = 0; j < dim; ++j) err += (e[j] - a[j]) * (e[j] - a[j]);
                // The comparison is strict, so the first of several equally near entries wins. A
                // best of -1 means that no used entry has been met yet.
                if (best == -1 || err < best) {
                    std::memcpy(p, e, sizeof(p));
                    best = err;
                    index = i;
                }
            }
            int j = 0;
            while (j < dim && e[j] >= mx) e[j++] = 0;
            // Every element has wrapped round, so the lattice is used up. The test must come
            // before e[j] is touched, since j is then one past the vector.
            if (j == dim) break;
            // An element runs through 0, -st, st, -2st, 2st: a negative value only changes sign,
            // any other grows by st first. This is the code order used above, which keeps e in
            // step with entry i.
            if (e[j] >= 0) e[j] += st;
            e[j] = -e[j];
        }
    }
    if (index > -1) {
        for (int i = 0; i < dim; ++i) a[i] = static_cast<int32_t>(a[i] - p[i]);
    }
    return index;
}

int _encodepart(oggpack* opb, int32_t* vec, int length, const vorbis_book* book) noexcept {
    const int dim = book->dim;
    int bits = 0;
    // Values left over when length is not a multiple of dim are neither coded nor changed.
    for (int i = 0; i < length / dim; ++i) {
        const int entry = book_best_entry(book, vec + i * dim);
        bits += vorbis_book_encode(book, entry, opb);
    }
    return bits;
}

int32_t** res1_class(vorbis_block* vb, void* vl, int32_t** in, int* nonzero, int ch) noexcept {
    auto* look = static_cast<res0_lookup*>(vl);
    const res0_info* info = look->info;
    // The class arrays are numbered by compacted channel, so res1_forward has to compact the same
    // channels with the same flags to match them up.
    const int used = compact_used(in, nonzero, ch);
    if (!used) return nullptr;
    const int grouping = info->grouping;
    const int partvals = partition_count(info);
    int32_t** partword = alloc_classes(vb, used, partvals);
    if (!partword) return nullptr;
    const float scale = 100.f / static_cast<float>(grouping);
    for (int i = 0; i < partvals; ++i) {
        const int offset = i * grouping + info->begin;
        for (int j = 0; j < used; ++j) {
            int64_t max = 0;
            int64_t sum = 0;
            for (int k = 0; k < grouping; ++k) {
                const int64_t v = std::abs(int64_t{in[j][offset + k]});
                max = std::max(max, v);
                sum += v;
            }
            // The mean magnitude in hundredths: a sum of 16 over a grouping of 32 gives 50.
            // class_second_limit is compared in that unit here.
            const auto measure = static_cast<int64_t>(static_cast<float>(sum) * scale);
            int k = 0;
            // The first class whose limits hold is taken, so the order of the limits matters. The
            // last class has no test and takes whatever is left. A negative second limit switches
            // the mean test off.
            for (; k < look->partitions - 1; ++k) {
                if (max <= info->class_peak_limit[k] &&
                    (info->class_second_limit[k] < 0 || measure < info->class_second_limit[k]))
                    break;
            }
            partword[j][i] = k;
        }
    }
    ++look->frame_count;
    return partword;
}

int32_t** res2_class(vorbis_block* vb, void* vl, int32_t** in, int* nonzero, int ch) noexcept {
    auto* look = static_cast<res0_lookup*>(vl);
    const res0_info* info = look->info;
    bool any = false;
    // One non-zero channel is enough to code them all, because they share a single vector.
    for (int i = 0; i < ch; ++i) any |= nonzero[i] != 0;
    if (!any) return nullptr;
    const int partvals = partition_count(info);
    int32_t** partword = alloc_classes(vb, 1, partvals);
    if (!partword) return nullptr;
    // Partition i holds the interleaved values begin + i * grouping onward: value v is line
    // v / ch of channel v % ch. Lines past the block count as 0.
    const int lines = vb->pcmend / 2;
    int line = info->begin / ch;
    int chan = info->begin % ch;
    for (int i = 0; i < partvals; ++i) {
        int32_t magmax = 0;
        int32_t angmax = 0;
        for (int v = 0; v < info->grouping; ++v) {
            if (line < lines) {
                const int32_t a = std::abs(in[chan][line]);
                // Channel 0 has its own peak, and the other channels share a second one. Here
                // class_second_limit is an inclusive bound on that second peak, not on a mean as
                // in res1_class.
                if (chan)
                    angmax = std::max(angmax, a);
                else
                    magmax = std::max(magmax, a);
            }
            if (++chan == ch) {
                chan = 0;
                ++line;
            }
        }
        int j = 0;
        for (; j < look->partitions - 1; ++j) {
            if (magmax <= info->class_peak_limit[j] && angmax <= info->class_second_limit[j]) break;
        }
        partword[0][i] = j;
    }
    ++look->frame_count;
    return partword;
}

int res1_forward(oggpack* opb, vorbis_block*, void* vl, int32_t** in, int* nonzero, int ch,
                 int32_t** partword, int) noexcept {
    // The coding that follows works directly on the caller's vectors and leaves the uncoded
    // remainder in them.
    const int used = compact_used(in, nonzero, ch);
    if (used) encode_passes(opb, static_cast<res0_lookup*>(vl), in, used, partword);
    return 0;
}

int res2_forward(oggpack* opb, vorbis_block* vb, void* vl, int32_t** in, int* nonzero, int ch,
                 int32_t** partword, int) noexcept {
    const int n = vb->pcmend / 2;
    bool any = false;
    for (int i = 0; i < ch; ++i) any |= nonzero[i] != 0;
    if (!any) return 0;
    auto* work = block_alloc<int32_t>(vb, static_cast<size_t>(ch) * static_cast<size_t>(n));
    if (!work) return -1;
    // Value j of channel i goes to j * ch + i, the order res2_class measured. Coding then alters
    // this copy, and the caller's vectors keep their values.
    for (int i = 0; i < ch; ++i) {
        const int32_t* pcm = in[i];
        for (int j = 0, k = i; j < n; ++j, k += ch) work[k] = pcm[j];
    }
    encode_passes(opb, static_cast<res0_lookup*>(vl), &work, 1, partword);
    return 0;
}

}  // namespace sonavel
