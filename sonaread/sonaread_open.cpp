// The file reader's opening: page fetching over the caller's callbacks (forward and backward),
// header reading, the mapping of a seekable chain of links, the stdio callbacks and release.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sonaread.h"
#include "sonaread_internal.h"
#include "sonavel_setup.h"

namespace sonaread {
namespace {

constexpr int kChunk = OV_FETCH_BYTES;

bool lookup_serialno(int32_t s, const int32_t* list, int n) {
    for (int i = 0; list && i < n; ++i) {
        if (list[i] == s) return true;
    }
    return false;
}

// One read of the source into the sync state: the bytes read, VORBIS_EOF or an error.
int get_data(ov_file* vf) {
    errno = 0;
    if (!vf->callbacks.read) return VORBIS_ERR_READ;
    if (!vf->source) return VORBIS_EOF;
    char* buffer = ogg_sync_buffer(&vf->sync, kChunk);
    if (!buffer) return VORBIS_ERR_FAULT;
    const auto got = static_cast<ptrdiff_t>(vf->callbacks.read(buffer, 1, kChunk, vf->source));
    if (got > 0) {
        if (got > kChunk) return VORBIS_ERR_READ;  // more than the room given
        ogg_sync_wrote(&vf->sync, static_cast<long>(got));
        return static_cast<int>(got);
    }
    if (got < 0 || errno) return VORBIS_ERR_READ;
    return VORBIS_EOF;
}

// The last page before the current offset, preferring one of *serial (updated to the serial
// found otherwise): its position, or a negative code. Pages of serials outside the list (a
// later link) make an earlier match useless.
int64_t get_prev_page_serial(ov_file* vf, const int32_t* list, int n, int32_t* serial,
                             int64_t* granule) {
    ogg_page og;
    int64_t end = vf->offset;
    int64_t begin = vf->offset;
    int64_t found = -1, preferred = -1;
    int32_t ret_serial = -1;
    int64_t ret_gran = -1;
    if (end <= 0) return VORBIS_FALSE;
    while (found == -1) {
        begin = begin > kBackscan ? begin - kBackscan : 0;
        const int ret = seek_helper(vf, begin);
        if (ret) return ret;
        while (vf->offset < end) {
            const int64_t pos = get_next_page(vf, &og, end - vf->offset);
            if (pos == VORBIS_ERR_READ) return VORBIS_ERR_READ;
            if (pos < 0) break;
            ret_serial = ogg_page_serialno(&og);
            ret_gran = ogg_page_granulepos(&og);
            found = pos;
            if (ret_serial == *serial) {
                preferred = pos;
                *granule = ret_gran;
            }
            if (!lookup_serialno(ret_serial, list, n)) preferred = -1;
        }
        // A scan from the start of the source that finds nothing ends the search.
        if (found == -1 && begin == 0) return VORBIS_FALSE;
        // No page starts in [begin, end): the earlier chunk is scanned up to begin only, so a
        // long stretch without pages is read once instead of once for every chunk before it.
        end = begin;
    }
    if (preferred >= 0) return preferred;
    *serial = ret_serial;
    *granule = ret_gran;
    return found;
}

// Appends the serial of a page to a heap list; false when memory runs out.
bool add_serialno(const ogg_page* og, int32_t** list, int* n) {
    auto* grown = static_cast<int32_t*>(std::realloc(*list, sizeof(int32_t) * (*n + 1)));
    if (!grown) return false;
    grown[*n] = ogg_page_serialno(og);
    *list = grown;
    ++*n;
    return true;
}

}  // namespace

int seek_helper(ov_file* vf, int64_t offset) {
    if (!vf->source) return VORBIS_ERR_FAULT;
    if (!vf->callbacks.seek) return VORBIS_ERR_READ;
    if (vf->callbacks.seek(vf->source, offset, SEEK_SET) == -1) return VORBIS_ERR_READ;
    vf->offset = offset;
    ogg_sync_reset(&vf->sync);
    return 0;
}

int64_t get_next_page(ov_file* vf, ogg_page* og, int64_t boundary) {
    if (boundary > 0) boundary += vf->offset;
    for (;;) {
        if (boundary > 0 && vf->offset >= boundary) return VORBIS_FALSE;
        const long more = ogg_sync_pageseek(&vf->sync, og);
        if (more < 0) {
            vf->offset -= more;  // bytes skipped
        } else if (more == 0) {
            if (!boundary) return VORBIS_FALSE;
            const int ret = get_data(vf);
            if (ret == VORBIS_EOF) return VORBIS_EOF;
            if (ret < 0) return ret;
        } else {
            const int64_t ret = vf->offset;
            vf->offset += more;
            return ret;
        }
    }
}

int64_t get_prev_page_of(ov_file* vf, const int32_t* serial, int64_t* granule) {
    ogg_page og;
    int64_t end = vf->offset;
    int64_t begin = vf->offset;
    while (end > 0) {
        begin = begin > kBackscan ? begin - kBackscan : 0;
        const int ret = seek_helper(vf, begin);
        if (ret) return ret;
        int64_t found = -1;
        while (vf->offset < end) {
            const int64_t pos = get_next_page(vf, &og, end - vf->offset);
            if (pos == VORBIS_ERR_READ) return VORBIS_ERR_READ;
            if (pos < 0) break;
            if (!serial || ogg_page_serialno(&og) == *serial) {
                found = pos;
                *granule = ogg_page_granulepos(&og);
            }
        }
        if (found >= 0) return found;
        end = begin;
    }
    return VORBIS_FALSE;
}

int fetch_headers(ov_file* vf, vorbis_info* vi, vorbis_comment* vc, int32_t** serial_list,
                  int* serial_n, ogg_page* og_ptr) {
    ogg_page og;
    ogg_packet op;
    if (!og_ptr) {
        const int64_t llret = get_next_page(vf, &og, kBackscan);
        if (llret == VORBIS_ERR_READ) return VORBIS_ERR_READ;
        if (llret < 0) return VORBIS_ERR_NOT_VORBIS;
        og_ptr = &og;
    }
    vorbis_info_init(vi);
    vorbis_comment_init(vc);
    vf->ready_state = OV_STATE_OPEN;

    int ret = 0;
    while (ogg_page_bos(og_ptr)) {
        if (serial_list) {
            if (lookup_serialno(ogg_page_serialno(og_ptr), *serial_list, *serial_n)) {
                // One serial twice at the start of a link.
                std::free(*serial_list);
                *serial_list = nullptr;
                *serial_n = 0;
                ret = VORBIS_ERR_BAD_HEADER;
                goto bail;
            }
            if (!add_serialno(og_ptr, serial_list, serial_n)) {
                ret = VORBIS_ERR_FAULT;
                goto bail;
            }
        }
        if (vf->ready_state < OV_STATE_STREAM) {
            ogg_stream_reset_serialno(&vf->stream, ogg_page_serialno(og_ptr));
            ogg_stream_pagein(&vf->stream, og_ptr);
            if (ogg_stream_packetout(&vf->stream, &op) > 0 && vorbis_synthesis_idheader(&op)) {
                vf->ready_state = OV_STATE_STREAM;
                if (vorbis_synthesis_headerin(vi, vc, &op)) {
                    ret = VORBIS_ERR_BAD_HEADER;
                    goto bail;
                }
            }
        }
        {
            const int64_t llret = get_next_page(vf, og_ptr, kBackscan);
            if (llret == VORBIS_ERR_READ) {
                ret = VORBIS_ERR_READ;
                goto bail;
            }
            if (llret < 0) {
                ret = VORBIS_ERR_NOT_VORBIS;
                goto bail;
            }
        }
        if (vf->ready_state == OV_STATE_STREAM &&
            vf->stream.serialno == ogg_page_serialno(og_ptr)) {
            ogg_stream_pagein(&vf->stream, og_ptr);
            break;
        }
    }
    if (vf->ready_state != OV_STATE_STREAM) {
        ret = VORBIS_ERR_NOT_VORBIS;
        goto bail;
    }

    // The comment and setup headers.
    {
        int other_bos = 0;
        for (int i = 0; i < 2;) {
            const int result = ogg_stream_packetout(&vf->stream, &op);
            if (result == 0) {
                if (get_next_page(vf, og_ptr, kBackscan) < 0) {
                    ret = VORBIS_ERR_BAD_HEADER;
                    goto bail;
                }
                if (vf->stream.serialno == ogg_page_serialno(og_ptr)) {
                    ogg_stream_pagein(&vf->stream, og_ptr);
                } else if (ogg_page_bos(og_ptr) && other_bos++ > 0) {
                    ret = VORBIS_ERR_BAD_HEADER;  // the link ended before its headers did
                    goto bail;
                }
                continue;
            }
            if (result < 0) {
                ret = VORBIS_ERR_BAD_HEADER;
                goto bail;
            }
            ret = vorbis_synthesis_headerin(vi, vc, &op);
            if (ret) goto bail;
            ++i;
        }
    }
    return 0;

bail:
    vorbis_info_clear(vi);
    vorbis_comment_clear(vc);
    vf->ready_state = OV_STATE_OPEN;
    return ret;
}

namespace {

// Frees the per-link tables (not what their records own).
void free_link_tables(ov_file* vf) {
    std::free(vf->link_info);
    std::free(vf->link_comments);
    std::free(vf->link_serials);
    std::free(vf->link_offsets);
    std::free(vf->link_data_offsets);
    std::free(vf->link_pcm);
}

// The granule position of the first sample of the link whose headers were just read.
int64_t initial_pcmoffset(ov_file* vf, vorbis_info* vi) {
    ogg_page og;
    ogg_packet op;
    int64_t accumulated = 0;
    int last_block = -1;
    const int32_t serial = vf->stream.serialno;
    for (;;) {
        if (get_next_page(vf, &og, -1) < 0) break;
        if (ogg_page_bos(&og)) break;
        if (ogg_page_serialno(&og) != serial) continue;
        ogg_stream_pagein(&vf->stream, &og);
        int result;
        while ((result = ogg_stream_packetout(&vf->stream, &op)) != 0) {
            if (result < 0) continue;  // holes do not count
            const int this_block = vorbis_packet_blocksize(vi, &op);
            if (this_block < 0) continue;
            if (last_block != -1) accumulated += (last_block + this_block) >> 2;
            last_block = this_block;
        }
        if (ogg_page_granulepos(&og) != -1) {
            accumulated = sat_sub(ogg_page_granulepos(&og), accumulated);
            break;
        }
    }
    return accumulated < 0 ? 0 : accumulated;
}

// Every link of a mapped chain keeps its codebooks while the file is open (as read, then as built
// for decoding), and a setup header of a few hundred bytes can describe tens of MiB of them
// (ordered length lists). The links of one file share this budget; by the estimate below the
// setups of real files take at most about 0.5 MiB each.
constexpr int64_t kChainSetupBudget = int64_t{1} << 29;

// An upper bound of the memory the codebooks of a link take, read or built for decoding: length
// lists and decode tables (13 bytes an entry), value lists and expanded values.
int64_t setup_book_bytes(const vorbis_info* vi) {
    const vorbis_codec_setup* ci = vi->codec_setup;
    int64_t bytes = 0;
    for (int i = 0; ci && i < ci->books && i < 256; ++i) {
        const vorbis_staticbook* b = ci->book_param[i];
        if (!b) continue;
        const int64_t expanded = b->maptype ? int64_t{b->entries} * b->dim * 4 : 0;
        const int64_t listed = b->maptype == 1   ? int64_t{b->entries} * 4
                               : b->maptype == 2 ? expanded
                                                 : 0;
        bytes += int64_t{b->entries} * 13 + listed + expanded;
    }
    return bytes;
}

// Growable per-link tables of a chain being mapped.
struct Chain {
    int links = 0;
    int64_t setup_bytes = 0;  // held by the links' codebooks
    int capacity = 0;
    int64_t* offsets = nullptr;       // links + 1
    int64_t* data_offsets = nullptr;  // links
    int32_t* serials = nullptr;
    int64_t* pcm = nullptr;  // initial, then the end granule until the lengths are formed
    vorbis_info* info = nullptr;
    vorbis_comment* comments = nullptr;

    bool grow() {
        if (links < capacity) return true;
        const int cap = capacity ? capacity * 2 : 4;
        auto* o = static_cast<int64_t*>(std::realloc(offsets, sizeof(int64_t) * (cap + 1)));
        if (o) offsets = o;
        auto* d = static_cast<int64_t*>(std::realloc(data_offsets, sizeof(int64_t) * cap));
        if (d) data_offsets = d;
        auto* s = static_cast<int32_t*>(std::realloc(serials, sizeof(int32_t) * cap));
        if (s) serials = s;
        auto* p = static_cast<int64_t*>(std::realloc(pcm, sizeof(int64_t) * 2 * cap));
        if (p) pcm = p;
        auto* i = static_cast<vorbis_info*>(std::realloc(info, sizeof(vorbis_info) * cap));
        if (i) info = i;
        auto* c =
            static_cast<vorbis_comment*>(std::realloc(comments, sizeof(vorbis_comment) * cap));
        if (c) comments = c;
        if (!o || !d || !s || !p || !i || !c) return false;
        capacity = cap;
        return true;
    }

    // The tables become the file's: ov_clear frees them from then on.
    void install(ov_file* vf) const {
        vf->links = links;
        vf->link_offsets = offsets;
        vf->link_data_offsets = data_offsets;
        vf->link_serials = serials;
        vf->link_pcm = pcm;
        vf->link_info = info;
        vf->link_comments = comments;
    }
};

// Maps every link of a seekable source, one after the other. Link m starts at begin; its
// audio starts at or after searched; the source's last page lies at end and carries
// end_serial and end_gran. Iterative, so that any number of links maps in constant stack.
int bisect_forward_serialno(ov_file* vf, Chain* chain, int64_t begin, int64_t searched, int64_t end,
                            int64_t end_gran, int32_t end_serial, int32_t* list, int n) {
    ogg_page og;
    int ret = 0;
    for (int m = 0;; ++m) {
        const int32_t serial = chain->serials[m];
        if (lookup_serialno(end_serial, list, n)) {
            // The last link: its end granule is the last one of its own Vorbis stream, found
            // back from the source's last page (reading this link's headers moved the offset).
            if (end_serial != serial) {
                vf->offset = end;
                vf->offset = get_prev_page_of(vf, &serial, &end_gran);
                if (vf->offset < 0) ret = static_cast<int>(vf->offset);
            }
            chain->offsets[m] = begin;
            chain->offsets[m + 1] = end;
            chain->pcm[2 * m + 1] = end_gran < 0 ? 0 : end_gran;
            break;
        }

        // Bisection for the first page of another link.
        int64_t next = end;
        int64_t endsearched = end;
        while (searched < endsearched) {
            const int64_t bisect = endsearched - searched < kBackscan
                                       ? searched
                                       : searched + (endsearched - searched) / 2;
            if (bisect != vf->offset && (ret = seek_helper(vf, bisect)) != 0) break;
            const int64_t last = get_next_page(vf, &og, -1);
            if (last == VORBIS_ERR_READ) {
                ret = VORBIS_ERR_READ;
                break;
            }
            if (last < 0 || !lookup_serialno(ogg_page_serialno(&og), list, n)) {
                endsearched = bisect;
                if (last >= 0) next = last;
            } else {
                searched = vf->offset;
            }
        }
        if (ret) break;

        // The last granule of this link, from the page before the next link.
        int64_t searchgran = -1;
        vf->offset = next;
        vf->offset = get_prev_page_of(vf, &serial, &searchgran);
        if (vf->offset < 0) {
            ret = static_cast<int>(vf->offset);
            break;
        }
        chain->offsets[m] = begin;
        chain->pcm[2 * m + 1] = searchgran;

        // The next link's headers.
        if (vf->offset != next && (ret = seek_helper(vf, next)) != 0) break;
        if (!chain->grow()) {
            ret = VORBIS_ERR_FAULT;
            break;
        }
        int32_t* next_list = nullptr;
        int next_n = 0;
        vorbis_info* vi = chain->info + m + 1;
        vorbis_comment* vc = chain->comments + m + 1;
        ret = fetch_headers(vf, vi, vc, &next_list, &next_n, nullptr);
        if (ret) {
            std::free(next_list);
            break;
        }
        chain->links = m + 2;
        chain->serials[m + 1] = vf->stream.serialno;
        chain->data_offsets[m + 1] = vf->offset;
        chain->pcm[2 * m + 2] = initial_pcmoffset(vf, vi);

        begin = next;
        searched = vf->offset;
        std::free(list);
        list = next_list;
        n = next_n;
        chain->setup_bytes += setup_book_bytes(vi);
        if (chain->setup_bytes > kChainSetupBudget) {
            ret = VORBIS_ERR_FAULT;
            break;
        }
    }
    std::free(list);
    return ret;
}

int open_seekable2(ov_file* vf) {
    const int64_t dataoffset = vf->link_data_offsets[0];
    const int32_t serial = vf->stream.serialno;
    int32_t end_serial = serial;
    int64_t end_gran = -1;
    const int64_t pcmoffset = initial_pcmoffset(vf, vf->link_info);

    if (vf->callbacks.seek && vf->callbacks.tell) {
        vf->callbacks.seek(vf->source, 0, SEEK_END);
        vf->offset = vf->end = vf->callbacks.tell(vf->source);
    } else {
        vf->offset = vf->end = -1;
    }
    if (vf->end == -1) return VORBIS_ERR_INVALID;

    // The first link's serial list, copied: the tables it lives in are replaced below.
    const int n = vf->link_serials[1];
    auto* list = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (n > 0 ? n : 1)));
    if (!list) return VORBIS_ERR_FAULT;
    std::memcpy(list, vf->link_serials + 2, sizeof(int32_t) * static_cast<size_t>(n));

    const int64_t endpos = get_prev_page_serial(vf, list, n, &end_serial, &end_gran);
    if (endpos < 0) {
        std::free(list);
        return static_cast<int>(endpos);
    }

    Chain chain;
    if (!chain.grow()) {
        std::free(list);
        std::free(chain.offsets);
        std::free(chain.data_offsets);
        std::free(chain.serials);
        std::free(chain.pcm);
        std::free(chain.info);
        std::free(chain.comments);
        return VORBIS_ERR_FAULT;
    }
    chain.links = 1;
    chain.setup_bytes = setup_book_bytes(vf->link_info);
    chain.info[0] = vf->link_info[0];
    chain.comments[0] = vf->link_comments[0];
    chain.serials[0] = serial;
    chain.data_offsets[0] = dataoffset;
    chain.offsets[0] = 0;
    chain.pcm[0] = pcmoffset;
    chain.pcm[1] = 0;
    free_link_tables(vf);
    chain.install(vf);

    // The chain's tables are installed after each growth step as well, so that a failure
    // leaves everything read so far to ov_clear.
    const int ret =
        bisect_forward_serialno(vf, &chain, 0, dataoffset, endpos, end_gran, end_serial, list, n);
    chain.install(vf);
    if (ret < 0) return VORBIS_ERR_READ;

    // A link's length: its last granule position minus its initial offset.
    for (int k = 0; k < chain.links; ++k) {
        const int64_t initial = chain.pcm[2 * k];
        const int64_t last = chain.pcm[2 * k + 1];
        chain.pcm[2 * k + 1] = last > initial ? last - initial : 0;
    }
    // Reading the later links' headers left the last link's stream selected. Starting from no
    // stream, the seek selects link 0 from its first page: the position is 0 and every audio
    // packet is still to come, also those on the page that completes the headers.
    vf->ready_state = OV_STATE_OPEN;
    return ov_raw_seek(vf, 0);
}

int ov_open1(void* source, ov_file* vf, const char* initial, long ibytes, ov_callbacks callbacks) {
    const int offsettest = (source && callbacks.seek) ? callbacks.seek(source, 0, SEEK_CUR) : -1;
    int32_t* serial_list = nullptr;
    int serial_n = 0;

    std::memset(vf, 0, sizeof(*vf));
    vf->source = source;
    vf->callbacks = callbacks;
    ogg_sync_init(&vf->sync);
    if (initial && ibytes > 0) {
        char* buffer = ogg_sync_buffer(&vf->sync, ibytes);
        if (!buffer) {
            vf->source = nullptr;
            ov_clear(vf);
            return VORBIS_ERR_FAULT;
        }
        std::memcpy(buffer, initial, static_cast<size_t>(ibytes));
        ogg_sync_wrote(&vf->sync, ibytes);
    }
    if (offsettest != -1) vf->seekable = 1;

    vf->links = 1;
    vf->link_info = static_cast<vorbis_info*>(std::calloc(1, sizeof(vorbis_info)));
    vf->link_comments = static_cast<vorbis_comment*>(std::calloc(1, sizeof(vorbis_comment)));
    ogg_stream_init(&vf->stream, -1);
    int ret = VORBIS_ERR_FAULT;
    if (vf->link_info && vf->link_comments)
        ret = fetch_headers(vf, vf->link_info, vf->link_comments, &serial_list, &serial_n, nullptr);
    if (ret == 0) {
        vf->link_serials =
            static_cast<int32_t*>(std::calloc(static_cast<size_t>(serial_n) + 2, sizeof(int32_t)));
        vf->link_offsets = static_cast<int64_t*>(std::calloc(1, sizeof(int64_t)));
        vf->link_data_offsets = static_cast<int64_t*>(std::calloc(1, sizeof(int64_t)));
        vf->link_pcm = static_cast<int64_t*>(std::calloc(2, sizeof(int64_t)));
        if (!vf->link_serials || !vf->link_offsets || !vf->link_data_offsets || !vf->link_pcm) {
            ret = VORBIS_ERR_FAULT;
        } else {
            vf->link_serials[0] = vf->current_serial = vf->stream.serialno;
            vf->link_serials[1] = serial_n;
            if (serial_n)
                std::memcpy(vf->link_serials + 2, serial_list,
                            sizeof(int32_t) * static_cast<size_t>(serial_n));
            vf->link_data_offsets[0] = vf->offset;
            vf->ready_state = OV_STATE_PARTIAL;
        }
    }
    std::free(serial_list);
    if (ret < 0) {
        vf->source = nullptr;
        ov_clear(vf);
    }
    return ret;
}

int ov_open2(ov_file* vf) {
    if (vf->ready_state != OV_STATE_PARTIAL) return VORBIS_ERR_INVALID;
    vf->ready_state = OV_STATE_OPEN;
    if (vf->seekable) {
        const int ret = open_seekable2(vf);
        if (ret) {
            vf->source = nullptr;
            ov_clear(vf);
        }
        return ret;
    }
    vf->ready_state = OV_STATE_STREAM;
    return 0;
}

size_t stdio_read(void* buffer, size_t size, size_t count, void* source) {
    return std::fread(buffer, size, count, static_cast<FILE*>(source));
}

int _fseek64_wrap(void* source, int64_t offset, int whence) {
    if (!source) return -1;
    return fseeko(static_cast<FILE*>(source), static_cast<off_t>(offset), whence);
}

int stdio_close(void* source) {
    return std::fclose(static_cast<FILE*>(source));
}

int64_t stdio_tell(void* source) {
    return ftello(static_cast<FILE*>(source));
}

constexpr ov_callbacks kStdio = {stdio_read, _fseek64_wrap, stdio_close, stdio_tell};

}  // namespace
}  // namespace sonaread

using namespace sonaread;

extern "C" {

int ov_clear(ov_file* vf) {
    if (!vf) return 0;
    vorbis_block_clear(&vf->block);
    vorbis_dsp_clear(&vf->dsp);
    ogg_stream_clear(&vf->stream);
    if (vf->link_info && vf->links) {
        for (int i = 0; i < vf->links; ++i) {
            vorbis_info_clear(vf->link_info + i);
            vorbis_comment_clear(vf->link_comments + i);
        }
    }
    free_link_tables(vf);
    ogg_sync_clear(&vf->sync);
    if (vf->source && vf->callbacks.close) vf->callbacks.close(vf->source);
    std::memset(vf, 0, sizeof(*vf));
    return 0;
}

int ov_open_callbacks(void* source, ov_file* vf, const char* initial, long ibytes,
                      ov_callbacks callbacks) {
    const int ret = ov_open1(source, vf, initial, ibytes, callbacks);
    if (ret) return ret;
    return ov_open2(vf);
}

int ov_open(FILE* f, ov_file* vf, const char* initial, long ibytes) {
    return ov_open_callbacks(f, vf, initial, ibytes, kStdio);
}

int ov_fopen(const char* path, ov_file* vf) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    const int ret = ov_open(f, vf, nullptr, 0);
    if (ret) std::fclose(f);
    return ret;
}

int ov_test_callbacks(void* source, ov_file* vf, const char* initial, long ibytes,
                      ov_callbacks callbacks) {
    return ov_open1(source, vf, initial, ibytes, callbacks);
}

int ov_test(FILE* f, ov_file* vf, const char* initial, long ibytes) {
    return ov_test_callbacks(f, vf, initial, ibytes, kStdio);
}

int ov_test_open(ov_file* vf) {
    if (vf->ready_state != OV_STATE_PARTIAL) return VORBIS_ERR_INVALID;
    return ov_open2(vf);
}

}  // extern "C"
