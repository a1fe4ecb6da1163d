// Residue types 0, 1 and 2: the shared configuration, its lookup, and decoding of the
// partitioned vector-quantised spectrum in up to eight passes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "backends.h"

namespace sonavel {

namespace {

// Reads and writes the residue configuration, expands it into a lookup of codebooks, and decodes
// residue spectra from a packet. res0_unpack checks the stored setup, res0_look resolves its book
// numbers into pointers, and the inverse functions then read class words in the first pass and add
// codebook vectors in each pass a class takes part in. Books are stored class by class and, within
// a class, by ascending stage, an order that pack, unpack and look must share. The export tables
// at the end bind these functions to the three residue types.
int popcount(uint32_t v) {
    return __builtin_popcount(v);
}

using DecodePart = int (*)(const vorbis_book*, float*, oggpack*, int) noexcept;

// The classes of the count partitions a word stands for (its digits in base partitions, most
// significant first; count is the group book's dimension), of which the first limit are kept.
inline void word_classes(const res0_lookup* look, int32_t word, int count, int limit,
                         uint8_t* cls) {
    const int32_t base = look->partitions;
    if (base == 1) {
        std::memset(cls, 0, static_cast<size_t>(limit));
        return;
    }
    for (int k = count - 1; k >= 0; --k) {
        // Multiplying by the rounded-up inverse and shifting by 40 replaces a division by base.
        // With base 10 and two partitions, word 37 gives q = 3 and digit 7 for the second, then
        // digit 3 for the first. Digits at or past limit are still divided out but not stored, as
        // they lie beyond the last partition.
        const auto q =
            static_cast<int32_t>((static_cast<uint64_t>(word) * look->digit_inverse) >> 40);
        if (k < limit) cls[k] = static_cast<uint8_t>(word - q * base);
        word = q;
    }
}

// Types 0 and 1 over the used channels, with the type's vector reader.
int inverse01(vorbis_block* vb, res0_lookup* look, float** in, int ch, DecodePart decodepart) {
    const res0_info* info = look->info;
    const int samples_per_partition = info->grouping;
    const int partitions_per_word = look->group_book->dim;
    const int max = vb->pcmend >> 1;
    // The configured range may exceed this block, so it is cut to half the block length. A range
    // that starts beyond it decodes to nothing.
    const int end = std::min(info->end, max);
    const int n = end - info->begin;
    if (n <= 0) return 0;

    // Rounds down, so samples after the last whole partition are left as they are.
    const int partvals = n / samples_per_partition;
    // The class of every partition of every channel, read with the first pass.
    const auto classes = static_cast<size_t>(partvals);
    // Both arrays come from the block's arena, so the early returns below have nothing to free.
    auto** partclass = block_alloc<uint8_t*>(vb, static_cast<size_t>(ch));
    if (!partclass) return 0;
    for (int j = 0; j < ch; ++j) {
        partclass[j] = block_alloc<uint8_t>(vb, classes);
        if (!partclass[j]) return 0;
    }

    // A whole pass over the spectrum comes before the next stage, so a packet that ends early
    // still leaves the coarser passes in the vectors. This is why the exits inside the loop return
    // 0 like a full decode.
    for (int s = 0; s < look->stages; ++s) {
        // Each word of a channel stands for partitions_per_word consecutive partitions.
        for (int i = 0, l = 0; i < partvals; ++l) {
            if (s == 0) {
                for (int j = 0; j < ch; ++j) {
                    const int32_t temp = vorbis_book_decode(look->group_book, &vb->opb);
                    // -1 means no word could be read. A word of partition_words or more names no
                    // combination of classes; with 10 classes and dimension 2, 99 is the last
                    // usable one.
                    if (temp == -1 || temp >= look->partition_words) return 0;
                    word_classes(look, temp, partitions_per_word,
                                 std::min(partitions_per_word, partvals - i), partclass[j] + i);
                }
            }
            for (int k = 0; k < partitions_per_word && i < partvals; ++k, ++i) {
                for (int j = 0; j < ch; ++j) {
                    const int32_t offset = info->begin + i * samples_per_partition;
                    const int cls = partclass[j][i];
                    // Bit s of a class's cascade says whether it takes part in this pass. The test
                    // must come before stage_books[cls] is indexed, as a class without stages has
                    // a null pointer there.
                    if (!(info->cascade[cls] & (1 << s))) continue;
                    const vorbis_book* stagebook = look->stage_books[cls][s];
                    if (stagebook && decodepart(stagebook, in[j] + offset, &vb->opb,
                                                samples_per_partition) == -1) {
                        return 0;
                    }
                }
            }
        }
    }
    return 0;
}

// Keeps, in order, the channels whose nonzero flag is set; returns how many.
int compact_used(float** in, const int* nonzero, int ch) {
    // Rewrites the caller's pointer array in place: flags 1, 0, 1 leave the first and third
    // channels in entries 0 and 1. Since used does not pass i, no pointer is overwritten before it
    // is read.
    int used = 0;
    for (int i = 0; i < ch; ++i) {
        if (nonzero[i]) in[used++] = in[i];
    }
    return used;
}

}  // namespace

void res0_free_info(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(res0_info));
    std::free(i);
}

// Also cleans up after a res0_look that failed halfway, since entries not yet allocated are null.
// The info and the codebooks belong to the setup and are not freed here.
void res0_free_look(void* i) noexcept {
    if (!i) return;
    auto* look = static_cast<res0_lookup*>(i);
    if (look->stage_books) {
        for (int j = 0; j < look->partitions; ++j) std::free(look->stage_books[j]);
        std::free(look->stage_books);
    }
    std::memset(look, 0, sizeof(*look));
    std::free(look);
}

void res0_pack(void* vr, oggpack* opb) noexcept {
    const auto* info = static_cast<const res0_info*>(vr);
    int acc = 0;
    oggpack_write(opb, static_cast<uint32_t>(info->begin), 24);
    oggpack_write(opb, static_cast<uint32_t>(info->end), 24);
    // Grouping and partitions are stored less one, and res0_unpack adds it back.
    oggpack_write(opb, static_cast<uint32_t>(info->grouping - 1), 24);
    oggpack_write(opb, static_cast<uint32_t>(info->partitions - 1), 6);
    oggpack_write(opb, static_cast<uint32_t>(info->group_book), 8);
    for (int j = 0; j < info->partitions; ++j) {
        const uint32_t cascade = static_cast<uint32_t>(info->cascade[j]);
        // Cascades above 7 need the long form: 22 is written as low bits 6, flag 1 and high bits
        // 2. A smaller one goes out as four bits whose top bit is 0, which the reader takes as the
        // cleared flag.
        if (_ilog(cascade) > 3) {
            oggpack_write(opb, cascade, 3);
            oggpack_write(opb, 1, 1);
            oggpack_write(opb, cascade >> 3, 5);
        } else {
            oggpack_write(opb, cascade, 4);
        }
        // The number of set bits is the number of stage books, and the list of books that follows
        // has exactly that many entries.
        acc += popcount(cascade);
    }
    for (int j = 0; j < acc; ++j) oggpack_write(opb, static_cast<uint32_t>(info->books[j]), 8);
}

void* res0_unpack(vorbis_info* vi, oggpack* opb) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci) return nullptr;
    auto* info = static_cast<res0_info*>(std::calloc(1, sizeof(res0_info)));
    if (!info) return nullptr;
    auto fail = [info]() -> void* {
        res0_free_info(info);
        return nullptr;
    };

    info->begin = oggpack_read(opb, 24);
    info->end = oggpack_read(opb, 24);
    info->grouping = oggpack_read(opb, 24) + 1;
    info->partitions = oggpack_read(opb, 6) + 1;
    info->group_book = oggpack_read(opb, 8);
    // Testing the last of these reads is enough: past the end of the packet oggpack_read gives -1
    // and goes on doing so. The same holds for the three cascade bits and the flag after them.
    if (info->group_book < 0) return fail();

    int acc = 0;
    for (int j = 0; j < info->partitions; ++j) {
        int cascade = oggpack_read(opb, 3);
        const int cflag = oggpack_read(opb, 1);
        if (cflag < 0) return fail();
        if (cflag) {
            const int c = oggpack_read(opb, 5);
            if (c < 0) return fail();
            // Three low bits and five high bits make at most eight stages. With up to 64 classes,
            // at most 512 books follow.
            cascade |= c << 3;
        }
        info->cascade[j] = cascade;
        acc += popcount(static_cast<uint32_t>(cascade));
    }
    for (int j = 0; j < acc; ++j) {
        const int book = oggpack_read(opb, 8);
        if (book < 0) return fail();
        info->books[j] = book;
    }

    if (info->group_book >= ci->books) return fail();
    for (int j = 0; j < acc; ++j) {
        if (info->books[j] >= ci->books) return fail();
        const vorbis_staticbook* book = ci->book_param[info->books[j]];
        // Stage books must supply vectors to add, and map type 0 carries no values, just entry
        // numbers.
        if (!book || book->maptype == 0) return fail();
        // A partition must hold whole vectors of every stage book.
        if (book->dim < 1 || info->grouping % book->dim != 0) return fail();
    }

    // Every partition word must be able to name every combination of classes.
    const vorbis_staticbook* group = ci->book_param[info->group_book];
    if (!group || group->dim < 1) return fail();
    // Testing after each multiplication stops the product before it can grow far past entries, so
    // 64 bits suffice. Ten classes with dimension 2 need a group book of at least 100 entries.
    int64_t words = 1;
    for (int k = 0; k < group->dim; ++k) {
        words *= info->partitions;
        if (words > group->entries) return fail();
    }
    info->partition_words = static_cast<int32_t>(words);
    return info;
}

// The lookup borrows info and the setup's full codebooks, so both must outlive it. The full books
// must already be built, because the group book's dimension is read here.
void* res0_look(vorbis_dsp* vd, void* vr) noexcept {
    auto* info = static_cast<res0_info*>(vr);
    const vorbis_codec_setup* ci = vd->info->codec_setup;
    auto* look = static_cast<res0_lookup*>(std::calloc(1, sizeof(res0_lookup)));
    if (!look) return nullptr;

    look->info = info;
    look->partitions = info->partitions;
    look->books_base = ci->fullbooks;
    look->group_book = ci->fullbooks + info->group_book;
    const int dim = look->group_book->dim;
    look->stage_books = static_cast<vorbis_book***>(
        std::calloc(static_cast<size_t>(look->partitions), sizeof(*look->stage_books)));
    if (!look->stage_books) {
        res0_free_look(look);
        return nullptr;
    }

    int acc = 0;
    int maxstage = 0;
    for (int j = 0; j < look->partitions; ++j) {
        const uint32_t cascade = static_cast<uint32_t>(info->cascade[j]);
        // This is the highest stage used plus one, not the number of books. A cascade of 5 gives
        // three slots with the middle one null, and takes two books from the list.
        const int stages = _ilog(cascade);
        if (!stages) continue;
        maxstage = std::max(maxstage, stages);
        look->stage_books[j] = static_cast<vorbis_book**>(
            std::calloc(static_cast<size_t>(stages), sizeof(vorbis_book*)));
        if (!look->stage_books[j]) {
            res0_free_look(look);
            return nullptr;
        }
        for (int k = 0; k < stages; ++k) {
            // acc runs on across classes, in the order in which the books were packed. Advancing
            // it for set bits alone keeps later classes matched to their own books.
            if (cascade & (1u << k)) look->stage_books[j][k] = ci->fullbooks + info->books[acc++];
        }
    }
    // The decoders run as many passes as the class with the most stages needs; classes with fewer
    // sit out the later ones.
    look->stages = maxstage;

    // partitions^dim fits the group book's entries; with partitions 1 every class is 0.
    look->partition_words = 1;
    for (int k = 0; k < dim; ++k) look->partition_words *= look->partitions;
    // This is 2^40 / partitions rounded up, which word_classes needs for exact quotients: rounding
    // down would turn 10 / 10 into 0. For 10 classes it is 109951162778.
    look->digit_inverse = ((uint64_t{1} << 40) + static_cast<uint64_t>(look->partitions) - 1) /
                          static_cast<uint64_t>(look->partitions);
    return look;
}

// Compacts the channel pointers first, so silent channels take no bits from the packet. The reader
// for this type spreads each codebook vector's values across the partition, while type 1 places
// them one after another.
int res0_inverse(vorbis_block* vb, void* vl, float** in, int* nonzero, int ch) noexcept {
    const int used = compact_used(in, nonzero, ch);
    if (!used) return 0;
    return inverse01(vb, static_cast<res0_lookup*>(vl), in, used, vorbis_book_decodevs_add);
}

int res1_inverse(vorbis_block* vb, void* vl, float** in, int* nonzero, int ch) noexcept {
    const int used = compact_used(in, nonzero, ch);
    if (!used) return 0;
    return inverse01(vb, static_cast<res0_lookup*>(vl), in, used, vorbis_book_decodev_add);
}

int res2_inverse(vorbis_block* vb, void* vl, float** in, int* nonzero, int ch) noexcept {
    auto* look = static_cast<res0_lookup*>(vl);
    const res0_info* info = look->info;
    const int samples_per_partition = info->grouping;
    const int partitions_per_word = look->group_book->dim;
    // All channels form one interleaved vector, so positions count across them: two channels and a
    // block of 2048 give 2048 positions.
    const int max = (vb->pcmend * ch) >> 1;
    const int end = std::min(info->end, max);
    const int n = end - info->begin;
    if (n <= 0) return 0;

    const int partvals = n / samples_per_partition;
    auto* partclass = block_alloc<uint8_t>(vb, static_cast<size_t>(partvals));
    if (!partclass) return 0;

    bool any = false;
    // One channel in use is enough to decode all of them, as the interleaved vector cannot be read
    // without the others. The pointers are therefore not compacted as in types 0 and 1.
    for (int i = 0; i < ch; ++i) any |= nonzero[i] != 0;
    if (!any) return 0;

    for (int s = 0; s < look->stages; ++s) {
        for (int i = 0, l = 0; i < partvals; ++l) {
            if (s == 0) {
                const int32_t temp = vorbis_book_decode(look->group_book, &vb->opb);
                if (temp == -1 || temp >= look->partition_words) return 0;
                word_classes(look, temp, partitions_per_word,
                             std::min(partitions_per_word, partvals - i), partclass + i);
            }
            for (int k = 0; k < partitions_per_word && i < partvals; ++k, ++i) {
                const int cls = partclass[i];
                if (!(info->cascade[cls] & (1 << s))) continue;
                const vorbis_book* stagebook = look->stage_books[cls][s];
                // The offset counts interleaved positions, and the reader is given ch so that it
                // can spread the values over the channels.
                if (stagebook &&
                    vorbis_book_decodevv_add(stagebook, in, info->begin + i * samples_per_partition,
                                             ch, &vb->opb, samples_per_partition) == -1) {
                    return 0;
                }
            }
        }
    }
    return 0;
}

// Type 0 can be read but not written: its packing, classifying and encoding entries are null, so
// callers must not use them for this type.
const residue_exportbundle residue0_exportbundle = {
    nullptr, res0_unpack, res0_look, res0_free_info, res0_free_look, nullptr, nullptr, res0_inverse,
};

const residue_exportbundle residue1_exportbundle = {
    res0_pack,      res0_unpack, res0_look,    res0_free_info,
    res0_free_look, res1_class,  res1_forward, res1_inverse,
};

// Shares its configuration format and lookup with types 0 and 1; just classifying, encoding and
// decoding differ.
const residue_exportbundle residue2_exportbundle = {
    res0_pack,      res0_unpack, res0_look,    res0_free_info,
    res0_free_look, res2_class,  res2_forward, res2_inverse,
};

}  // namespace sonavel
