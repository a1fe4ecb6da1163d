// Reads the codebooks, floors and residues of a setup header packet into a vorbis_info through
// the library's unpack functions, recording where each item's bits lie, for tests and for the
// setup fuzz target.
#pragma once

#include <cstdint>
#include <vector>

#include "codebook.h"
#include "codec_internal.h"

namespace vorbis_test {

struct SetupItem {
    int kind;  // 0 book, 1 floor, 2 residue
    int type;  // floor or residue type
    long begin_bit, end_bit;
};

// Fills vi's setup (books, floors, residues) from a setup packet; false at the first item that
// does not read. Items read so far stay in the setup (vorbis_info_clear frees them).
inline bool walk_setup(vorbis_info* vi, const uint8_t* data, size_t size,
                       std::vector<SetupItem>* items = nullptr) {
    vorbis_codec_setup* ci = vi->codec_setup;
    oggpack r;
    oggpack_readinit(&r, const_cast<unsigned char*>(data), static_cast<int>(size));
    if (oggpack_read(&r, 8) != 5) return false;
    for (int i = 0; i < 6; ++i) oggpack_read(&r, 8);

    sonavel::SetupBudget budget;
    const int books = oggpack_read(&r, 8) + 1;
    if (books <= 0) return false;
    for (int i = 0; i < books; ++i) {
        const long begin = oggpack_bits(&r);
        vorbis_staticbook* s = sonavel::vorbis_staticbook_unpack(&r, &budget);
        if (!s) return false;
        ci->book_param[ci->books++] = s;
        if (items) items->push_back({0, 0, begin, oggpack_bits(&r)});
    }
    const int times = oggpack_read(&r, 6) + 1;
    if (times <= 0) return false;
    for (int i = 0; i < times; ++i) {
        if (oggpack_read(&r, 16) != 0) return false;
    }
    const int floors = oggpack_read(&r, 6) + 1;
    if (floors <= 0) return false;
    for (int i = 0; i < floors; ++i) {
        const int type = oggpack_read(&r, 16);
        if (type < 0 || type > 1) return false;
        const long begin = oggpack_bits(&r);
        void* f = _floor_P[type]->unpack(vi, &r);
        if (!f) return false;
        ci->floor_type[ci->floors] = type;
        ci->floor_param[ci->floors++] = f;
        if (items) items->push_back({1, type, begin, oggpack_bits(&r)});
    }
    const int residues = oggpack_read(&r, 6) + 1;
    if (residues <= 0) return false;
    for (int i = 0; i < residues; ++i) {
        const int type = oggpack_read(&r, 16);
        if (type < 0 || type > 2) return false;
        const long begin = oggpack_bits(&r);
        void* p = _residue_P[type]->unpack(vi, &r);
        if (!p) return false;
        ci->residue_type[ci->residues] = type;
        ci->residue_param[ci->residues++] = static_cast<res0_info*>(p);
        if (items) items->push_back({2, type, begin, oggpack_bits(&r)});
    }
    return true;
}

}  // namespace vorbis_test
