// Stream information and comment records, the back-end registries and small utilities.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "backends.h"

extern "C" {

const floor_exportbundle* const _floor_P[2] = {&sonavel::floor0_exportbundle,
                                               &sonavel::floor1_exportbundle};
const residue_exportbundle* const _residue_P[3] = {&sonavel::residue0_exportbundle,
                                                   &sonavel::residue1_exportbundle,
                                                   &sonavel::residue2_exportbundle};
const mapping_exportbundle* const _mapping_P[1] = {&sonavel::mapping0_exportbundle};

}  // extern "C"

namespace {

// True when comment (of length len) starts with tag followed by '=', ignoring case.
bool tag_matches(const char* comment, int32_t len, const char* tag, size_t taglen) {
    if (len < 0 || static_cast<size_t>(len) < taglen + 1) return false;
    for (size_t i = 0; i < taglen; ++i) {
        if (std::toupper(static_cast<unsigned char>(comment[i])) !=
            std::toupper(static_cast<unsigned char>(tag[i]))) {
            return false;
        }
    }
    return comment[taglen] == '=';
}

}  // namespace

extern "C" {

void vorbis_info_init(vorbis_info* vi) {
    std::memset(vi, 0, sizeof(*vi));
    vi->codec_setup = static_cast<vorbis_codec_setup*>(std::calloc(1, sizeof(vorbis_codec_setup)));
}

void vorbis_info_clear(vorbis_info* vi) {
    vorbis_codec_setup* ci = vi->codec_setup;
    if (ci) {
        for (int i = 0; i < ci->modes && i < 64; ++i) std::free(ci->mode_param[i]);
        for (int i = 0; i < ci->maps && i < 64; ++i) {
            if (ci->map_param[i]) _mapping_P[ci->map_type[i]]->free_info(ci->map_param[i]);
        }
        for (int i = 0; i < ci->floors && i < 64; ++i) {
            if (ci->floor_param[i]) _floor_P[ci->floor_type[i]]->free_info(ci->floor_param[i]);
        }
        for (int i = 0; i < ci->residues && i < 64; ++i) {
            if (ci->residue_param[i])
                _residue_P[ci->residue_type[i]]->free_info(ci->residue_param[i]);
        }
        for (int i = 0; i < ci->books && i < 256; ++i) {
            if (ci->book_param[i]) sonavel::vorbis_staticbook_destroy(ci->book_param[i]);
            if (ci->fullbooks) sonavel::vorbis_book_clear(ci->fullbooks + i);
        }
        std::free(ci->fullbooks);
        for (int i = 0; i < ci->psys && i < 4; ++i) {
            if (ci->psy_param[i]) {
                std::memset(ci->psy_param[i], 0, sizeof(vorbis_psy_info));
                std::free(ci->psy_param[i]);
            }
        }
        std::memset(ci, 0, sizeof(*ci));
        std::free(ci);
    }
    std::memset(vi, 0, sizeof(*vi));
}

int vorbis_info_blocksize(vorbis_info* vi, int which) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    if (!ci || which < 0 || which > 1) return -1;
    return ci->blocksizes[which];
}

void vorbis_comment_init(vorbis_comment* vc) {
    std::memset(vc, 0, sizeof(*vc));
}

void vorbis_comment_add(vorbis_comment* vc, const char* comment) {
    const size_t len = std::strlen(comment);
    if (vc->count < 0 || vc->count > INT32_MAX - 2 || len > INT32_MAX) return;
    const size_t slots = static_cast<size_t>(vc->count) + 2;
    auto* copy = static_cast<char*>(std::malloc(len + 1));
    if (!copy) return;
    auto* comments = static_cast<char**>(std::realloc(vc->comments, slots * sizeof(char*)));
    if (!comments) {
        std::free(copy);
        return;
    }
    vc->comments = comments;
    auto* lengths = static_cast<int32_t*>(std::realloc(vc->lengths, slots * sizeof(int32_t)));
    if (!lengths) {
        std::free(copy);
        return;
    }
    vc->lengths = lengths;
    std::memcpy(copy, comment, len + 1);
    vc->lengths[vc->count] = static_cast<int32_t>(len);
    vc->comments[vc->count] = copy;
    vc->count++;
    vc->comments[vc->count] = nullptr;
}

void vorbis_comment_add_tag(vorbis_comment* vc, const char* tag, const char* contents) {
    const size_t tlen = std::strlen(tag);
    const size_t clen = std::strlen(contents);
    auto* comment = static_cast<char*>(std::malloc(tlen + clen + 2));
    if (!comment) return;
    std::memcpy(comment, tag, tlen);
    comment[tlen] = '=';
    std::memcpy(comment + tlen + 1, contents, clen + 1);
    vorbis_comment_add(vc, comment);
    std::free(comment);
}

char* vorbis_comment_query(vorbis_comment* vc, const char* tag, int count) {
    const size_t taglen = std::strlen(tag);
    int found = 0;
    for (int32_t i = 0; i < vc->count; ++i) {
        if (!vc->comments[i] || !tag_matches(vc->comments[i], vc->lengths[i], tag, taglen))
            continue;
        if (count == found) return vc->comments[i] + taglen + 1;
        ++found;
    }
    return nullptr;
}

int vorbis_comment_query_count(vorbis_comment* vc, const char* tag) {
    const size_t taglen = std::strlen(tag);
    int count = 0;
    for (int32_t i = 0; i < vc->count; ++i) {
        if (vc->comments[i] && tag_matches(vc->comments[i], vc->lengths[i], tag, taglen)) ++count;
    }
    return count;
}

void vorbis_comment_clear(vorbis_comment* vc) {
    if (!vc) return;
    if (vc->comments) {
        for (int32_t i = 0; i < vc->count; ++i) std::free(vc->comments[i]);
    }
    std::free(vc->comments);
    std::free(vc->lengths);
    std::free(vc->vendor);
    std::memset(vc, 0, sizeof(*vc));
}

double vorbis_granule_time(vorbis_dsp* v, int64_t granulepos) {
    if (granulepos == -1) return -1;
    const double rate = v->info->rate;
    // A negative position other than -1 counts as an unsigned 64-bit value.
    return static_cast<double>(static_cast<uint64_t>(granulepos)) / rate;
}

const char* vorbis_version_string(void) {
    return "Quendel Sonavel 1.3.3";
}

}  // extern "C"
