// The Ogg Vorbis file reader: page fetching over the caller's callbacks (forward and backward),
// header reading, opening with the mapping of a seekable chain of links, the raw seek that
// opening ends with, decoding into float or interleaved integer PCM, and the queries.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dsp/convert.h"
#include "sonaread.h"
#include "sonavel_setup.h"
#include "suite/cpu.h"

namespace {

constexpr int kChunk = OV_FETCH_BYTES;
constexpr int64_t kBackscan = OV_BACKSCAN_BYTES;

// Sample positions come from granule positions in the stream: sums and differences saturate
// instead of overflowing.
int64_t sat_add(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
int64_t sat_sub(int64_t a, int64_t b) {
    int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
    return r;
}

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

int seek_helper(ov_file* vf, int64_t offset) {
    if (!vf->source) return VORBIS_ERR_FAULT;
    if (!vf->callbacks.seek) return VORBIS_ERR_READ;
    if (vf->callbacks.seek(vf->source, offset, SEEK_SET) == -1) return VORBIS_ERR_READ;
    vf->offset = offset;
    ogg_sync_reset(&vf->sync);
    return 0;
}

// The next page: its position in the source, or VORBIS_FALSE when boundary bytes (0: the
// buffered bytes only; -1: no bound) pass without one, VORBIS_EOF or an error.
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

// The last page of *serial (of any serial for NULL) before the current offset: its position (its
// granule position in *granule), VORBIS_FALSE when there is none, or an error. The chunks are
// scanned backwards, each up to where the one after it began, so pages of other streams in
// between are read once.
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

// Appends the serial of a page to a heap list; false when memory runs out.
bool add_serialno(const ogg_page* og, int32_t** list, int* n) {
    auto* grown = static_cast<int32_t*>(std::realloc(*list, sizeof(int32_t) * (*n + 1)));
    if (!grown) return false;
    grown[*n] = ogg_page_serialno(og);
    *list = grown;
    ++*n;
    return true;
}

// The three headers of a link into vi and vc, from og_ptr (the next page when NULL). With a
// serial list, the serials of the link's beginning-of-stream pages are collected.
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
    std::free(vf->link_info);
    std::free(vf->link_comments);
    std::free(vf->link_serials);
    std::free(vf->link_offsets);
    std::free(vf->link_data_offsets);
    std::free(vf->link_pcm);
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
    // stream, the seek selects link 0 from its first audio page, and that page's packets are
    // kept even when it also ends the link.
    vf->ready_state = OV_STATE_OPEN;
    return ov_raw_seek(vf, dataoffset);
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

int make_decode_ready(ov_file* vf) {
    if (vf->ready_state > OV_STATE_STREAM) return 0;
    if (vf->ready_state < OV_STATE_STREAM) return VORBIS_ERR_FAULT;
    vorbis_info* vi = vf->seekable ? vf->link_info + vf->current_link : vf->link_info;
    if (vorbis_synthesis_init(&vf->dsp, vi)) return VORBIS_ERR_BAD_LINK;
    vorbis_block_init(&vf->dsp, &vf->block);
    vf->ready_state = OV_STATE_DECODING;
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

void decode_clear(ov_file* vf) {
    vorbis_dsp_clear(&vf->dsp);
    vorbis_block_clear(&vf->block);
    vf->ready_state = OV_STATE_OPEN;
}

int halfrate_shift(ov_file* vf) {
    return vf->link_info ? vorbis_synthesis_halfrate_p(vf->link_info) : 0;
}

// The absolute sample position of granule position g of link k.
int64_t absolute_position(const ov_file* vf, int k, int64_t g) {
    int64_t pos = sat_sub(g, vf->link_pcm[2 * k]);
    if (pos < 0) pos = 0;
    for (int i = 0; i < k; ++i) pos = sat_add(pos, vf->link_pcm[2 * i + 1]);
    return pos;
}

// Decodes exactly one audio packet, reading pages as needed; with span 0 a link boundary ends
// it like the end of the data. 1, VORBIS_EOF, VORBIS_HOLE or an error.
int fetch_and_process_packet(ov_file* vf, int span) {
    ogg_page og;
    for (;;) {
        if (vf->ready_state == OV_STATE_STREAM) {
            const int ret = make_decode_ready(vf);
            if (ret < 0) return ret;
        }
        if (vf->ready_state == OV_STATE_DECODING) {
            for (;;) {
                ogg_packet op;
                const int result = ogg_stream_packetout(&vf->stream, &op);
                if (result == -1) return VORBIS_HOLE;
                if (result == 0) break;
                int64_t granulepos = op.granulepos;
                if (vorbis_synthesis(&vf->block, &op) != 0) continue;  // not audio: skipped
                if (vorbis_synthesis_pcmout(&vf->dsp, nullptr) != 0) return VORBIS_ERR_FAULT;
                vorbis_synthesis_blockin(&vf->dsp, &vf->block);
                const int64_t samples = int64_t{vorbis_synthesis_pcmout(&vf->dsp, nullptr)}
                                        << halfrate_shift(vf);
                vf->samples_tracked += static_cast<double>(samples);
                vf->bits_tracked += op.bytes * 8.0;
                if (granulepos != -1 && !op.eos) {
                    const int link = vf->seekable ? vf->current_link : 0;
                    if (vf->seekable && link > 0)
                        granulepos = sat_sub(granulepos, vf->link_pcm[link * 2]);
                    if (granulepos < 0) granulepos = 0;
                    granulepos = sat_sub(granulepos, samples);
                    for (int i = 0; i < link; ++i)
                        granulepos = sat_add(granulepos, vf->link_pcm[i * 2 + 1]);
                    vf->pcm_position = granulepos;
                }
                return 1;
            }
        }

        for (;;) {
            const int64_t ret = get_next_page(vf, &og, -1);
            // A read error is reported as such; only the end of the data ends reading quietly.
            if (ret == VORBIS_ERR_READ) return VORBIS_ERR_READ;
            if (ret < 0) return VORBIS_EOF;
            vf->bits_tracked += og.header_len * 8.0;
            if (vf->ready_state == OV_STATE_DECODING &&
                vf->current_serial != ogg_page_serialno(&og)) {
                if (!ogg_page_bos(&og)) continue;  // another multiplexed stream
                if (!span) return VORBIS_EOF;      // a link boundary
                decode_clear(vf);
                if (!vf->seekable) {
                    vorbis_info_clear(vf->link_info);
                    vorbis_comment_clear(vf->link_comments);
                }
            }
            break;
        }

        if (vf->ready_state < OV_STATE_STREAM) {
            if (vf->seekable) {
                const int32_t serial = ogg_page_serialno(&og);
                int link = 0;
                while (link < vf->links && vf->link_serials[link] != serial) ++link;
                if (link == vf->links) continue;  // a page of no link: the next one
                vf->current_serial = serial;
                vf->current_link = link;
                ogg_stream_reset_serialno(&vf->stream, serial);
                vf->ready_state = OV_STATE_STREAM;
            } else {
                const int ret =
                    fetch_headers(vf, vf->link_info, vf->link_comments, nullptr, nullptr, &og);
                if (ret) return ret;
                vf->current_serial = vf->stream.serialno;
                vf->current_link++;
            }
        }
        ogg_stream_pagein(&vf->stream, &og);
    }
}

// Pending decoded samples, decoding packets as needed: their count (> 0), 0 at the end, or an
// error.
int pending_samples(ov_file* vf, float*** pcm) {
    for (;;) {
        if (vf->ready_state == OV_STATE_DECODING) {
            const int samples = vorbis_synthesis_pcmout(&vf->dsp, pcm);
            if (samples) return samples;
        }
        const int ret = fetch_and_process_packet(vf, 1);
        if (ret == VORBIS_EOF) return 0;
        if (ret <= 0) return ret;
    }
}

// Ends a failed seek: the decoder goes and the position is unknown.
int seek_error(ov_file* vf, int code) {
    vf->pcm_position = -1;
    decode_clear(vf);
    return code;
}

// The link holding absolute sample pos (the last link whose start is at or before it, the first
// at the latest); *start receives that link's absolute start.
int link_of_sample(ov_file* vf, int64_t pos, int64_t* start) {
    int64_t total = ov_pcm_total(vf, -1);
    int link = vf->links - 1;
    for (; link > 0; --link) {
        total -= vf->link_pcm[2 * link + 1];
        if (pos >= total) break;
    }
    if (link == 0) total = 0;
    *start = total;
    return link;
}

// Selects link for decoding from its page og: the decoder is dropped when the link changes or
// none is selected, else restarted; the stream is reset to the link and takes the page.
void select_link(ov_file* vf, int link, ogg_page* og) {
    if (link != vf->current_link || vf->ready_state < OV_STATE_STREAM) {
        decode_clear(vf);
        vf->current_link = link;
        vf->current_serial = vf->link_serials[link];
        vf->ready_state = OV_STATE_STREAM;
    } else {
        vorbis_synthesis_restart(&vf->dsp);
    }
    ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
    ogg_stream_pagein(&vf->stream, og);
}

// The link whose serial is serial, or -1.
int link_of_serial(const ov_file* vf, int32_t serial) {
    for (int link = 0; link < vf->links; ++link) {
        if (vf->link_serials[link] == serial) return link;
    }
    return -1;
}

// Walks back from the current offset, one page at a time, to a page of the current link that
// carries a granule position or starts a packet: its position, or a negative code. The walk
// stops at the link's first audio page.
int64_t walk_back_to_anchor(ov_file* vf) {
    ogg_page og;
    const int64_t data_start = vf->link_data_offsets[vf->current_link];
    for (;;) {
        if (vf->offset <= data_start) return VORBIS_ERR_FAULT;
        int64_t granule;
        const int64_t pos = get_prev_page_of(vf, nullptr, &granule);
        if (pos == VORBIS_ERR_READ) return VORBIS_ERR_READ;
        if (pos < data_start) return VORBIS_ERR_FAULT;
        // The scan went past the page: read it again (a bound of one byte takes only a page that
        // starts right there).
        if (seek_helper(vf, pos) || get_next_page(vf, &og, 1) != pos) return VORBIS_ERR_FAULT;
        if (ogg_page_serialno(&og) == vf->current_serial &&
            (ogg_page_granulepos(&og) >= 0 || !ogg_page_continued(&og)))
            return pos;
        vf->offset = pos;
    }
}

// Decodes until the decoder is initialised; holes are passed.
int initset(ov_file* vf) {
    while (vf->ready_state != OV_STATE_DECODING) {
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) return ret;
    }
    return 0;
}

// Decodes until the decoder is initialised and has samples pending; holes are passed.
int initprime(ov_file* vf) {
    while (vf->ready_state != OV_STATE_DECODING ||
           vorbis_synthesis_pcmout(&vf->dsp, nullptr) == 0) {
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) return ret;
    }
    return 0;
}

// Consumes the next n samples of each of channels channels into lap (zeroed beforehand): decoded
// ones up to the end of the link, then the last block's overlap tail; silence after that. The
// position moves past the decoded samples taken, as reading them would move it.
void getlap(ov_file* vf, int channels, float** lap, int n) {
    int count = 0;
    while (count < n) {
        float** pcm;
        int samples = vorbis_synthesis_pcmout(&vf->dsp, &pcm);
        if (samples > 0) {
            if (samples > n - count) samples = n - count;
            for (int i = 0; i < channels; ++i)
                std::memcpy(lap[i] + count, pcm[i], sizeof(float) * static_cast<size_t>(samples));
            vorbis_synthesis_read(&vf->dsp, samples);
            if (vf->pcm_position >= 0)
                vf->pcm_position =
                    sat_add(vf->pcm_position, int64_t{samples} << halfrate_shift(vf));
            count += samples;
            continue;
        }
        // The end of the link or of the data, and any failure, end the decoding (a source that
        // keeps failing would otherwise be asked forever); a gap is passed.
        const int ret = fetch_and_process_packet(vf, 0);
        if (ret < 0 && ret != VORBIS_HOLE) break;
    }
    if (count < n) {
        float** pcm;
        int samples = vorbis_synthesis_lapout(&vf->dsp, &pcm);
        if (samples > n - count) samples = n - count;
        for (int i = 0; samples > 0 && i < channels; ++i)
            std::memcpy(lap[i] + count, pcm[i], sizeof(float) * static_cast<size_t>(samples));
    }
}

// Cross-fades saved (ch1 channels) into pcm (ch2 channels, available samples) over the shorter of
// the two half-windows: pcm x w^2 + saved x (1 - w^2); channels the old audio lacks fade in from
// silence.
void splice(float** pcm, float** saved, int available, int n1, int n2, int ch1, int ch2,
            const float* w1, const float* w2) {
    const float* w = n1 > n2 ? w2 : w1;
    int n = n1 > n2 ? n2 : n1;
    if (n > available) n = available;
    for (int j = 0; j < ch2; ++j) {
        float* p = pcm[j];
        if (j < ch1) {
            const float* s = saved[j];
            for (int i = 0; i < n; ++i) {
                const float f = w[i] * w[i];
                p[i] = p[i] * f + s[i] * (1.f - f);
            }
        } else {
            for (int i = 0; i < n; ++i) p[i] = p[i] * (w[i] * w[i]);
        }
    }
}

// Per-channel buffers of one lapping call, zeroed; released on scope exit (no jump crosses the
// reader's frames).
class LapBuffers {
  public:
    LapBuffers(int channels, int n)
        : block_(
              static_cast<float*>(std::calloc(static_cast<size_t>(channels) * n, sizeof(float)))),
          ptrs_(static_cast<float**>(std::calloc(static_cast<size_t>(channels), sizeof(float*)))) {
        if (!block_ || !ptrs_) return;
        for (int i = 0; i < channels; ++i) ptrs_[i] = block_ + static_cast<size_t>(i) * n;
    }
    ~LapBuffers() {
        std::free(block_);
        std::free(ptrs_);
    }
    LapBuffers(const LapBuffers&) = delete;
    LapBuffers& operator=(const LapBuffers&) = delete;
    float** get() const { return block_ && ptrs_ ? ptrs_ : nullptr; }

  private:
    float* block_;
    float** ptrs_;
};

// What the lapping of one object needs: its current link's channels, short half-block and
// half-window.
struct LapSide {
    int channels;
    int n;
    const float* window;
};

LapSide lap_side(ov_file* vf, int hs) {
    vorbis_info* vi = ov_info(vf, -1);
    return {vi->channels, vorbis_info_blocksize(vi, 0) >> (1 + hs), vorbis_window(&vf->dsp, 0)};
}

// Fades the lapped samples of old_side into the next samples of vf (primed).
void splice_into(ov_file* vf, float** saved, const LapSide& old_side, int hs) {
    const LapSide new_side = lap_side(vf, hs);
    float** pcm;
    const int available = vorbis_synthesis_lapout(&vf->dsp, &pcm);
    if (!old_side.window || !new_side.window) return;
    splice(pcm, saved, available, old_side.n, new_side.n, old_side.channels, new_side.channels,
           old_side.window, new_side.window);
}

// A seek that cross-fades the audio that would have followed into the audio at the new place.
template <typename Position>
int seek_lap(ov_file* vf, Position pos, int (*seek)(ov_file*, Position)) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;  // before anything is consumed
    int ret = initset(vf);
    if (ret) return ret;
    const int hs = ov_halfrate_p(vf);
    const LapSide old_side = lap_side(vf, hs);
    LapBuffers saved(old_side.channels, old_side.n);
    if (!saved.get()) return VORBIS_ERR_FAULT;
    getlap(vf, old_side.channels, saved.get(), old_side.n);
    ret = seek(vf, pos);
    if (ret) return ret;
    ret = initprime(vf);
    if (ret) return ret;
    splice_into(vf, saved.get(), old_side, hs);
    return 0;
}

// The sample position of a time: walks the links for the one holding seconds; -1 when none does.
int64_t sample_of_time(ov_file* vf, double seconds) {
    int64_t pcm_total = 0;
    double time_total = 0;
    for (int link = 0; link < vf->links; ++link) {
        const double seconds_in = ov_time_total(vf, link);
        if (seconds < time_total + seconds_in) {
            const double target =
                static_cast<double>(pcm_total) + (seconds - time_total) * vf->link_info[link].rate;
            // Truncated toward zero; a position beyond the range of the type is refused.
            if (!(target >= 0) || !(target < 9.2e18)) return -1;
            return static_cast<int64_t>(target);
        }
        time_total += seconds_in;
        pcm_total = sat_add(pcm_total, vf->link_pcm[2 * link + 1]);
    }
    return -1;
}

// A sample seek (seek) to the sample at seconds.
int seek_time(ov_file* vf, double seconds, int (*seek)(ov_file*, int64_t)) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (seconds < 0) return VORBIS_ERR_INVALID;
    const int64_t target = sample_of_time(vf, seconds);
    return target < 0 ? VORBIS_ERR_INVALID : seek(vf, target);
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

// The float rounding mode set to nearest-even for a scope.
class NearestRounding {
  public:
    NearestRounding() : saved_(std::fegetround()) { std::fesetround(FE_TONEAREST); }
    ~NearestRounding() { std::fesetround(saved_); }
    NearestRounding(const NearestRounding&) = delete;
    NearestRounding& operator=(const NearestRounding&) = delete;

  private:
    int saved_;
};

}  // namespace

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
    std::free(vf->link_info);
    std::free(vf->link_comments);
    std::free(vf->link_data_offsets);
    std::free(vf->link_pcm);
    std::free(vf->link_serials);
    std::free(vf->link_offsets);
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

int ov_raw_seek(ov_file* vf, int64_t pos) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (pos < 0 || pos > vf->end) return VORBIS_ERR_INVALID;

    // Outside the current link the decoder goes.
    if (vf->ready_state >= OV_STATE_STREAM &&
        (pos < vf->link_offsets[vf->current_link] || pos >= vf->link_offsets[vf->current_link + 1]))
        decode_clear(vf);
    vf->pcm_position = -1;
    ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
    vorbis_synthesis_restart(&vf->dsp);
    if (seek_helper(vf, pos)) return seek_error(vf, VORBIS_ERR_BAD_LINK);

    // Pages go into the stream (kept for decoding) and a scratch copy (to look at packets)
    // until a packet with a granule position anchors the sample position.
    ogg_stream work;
    ogg_stream_init(&work, vf->current_serial);
    ogg_stream_reset(&work);
    ogg_page og;
    ogg_packet op;
    int last_block = 0, accumulated = 0, last_flag = 0, first_flag = 0;
    int64_t pagepos = -1;
    for (;;) {
        if (vf->ready_state >= OV_STATE_STREAM) {
            const int result = ogg_stream_packetout(&work, &op);
            if (result > 0) {
                vorbis_info* vi = vf->link_info + vf->current_link;
                if (vi->codec_setup) {
                    int this_block = vorbis_packet_blocksize(vi, &op);
                    if (this_block < 0) {
                        ogg_stream_packetout(&vf->stream, nullptr);
                        this_block = 0;
                    } else if (last_flag && !first_flag) {
                        // An end-of-stream page's granule may be short; its packets only
                        // anchor the position on the link's first page.
                        ogg_stream_packetout(&vf->stream, nullptr);
                    } else if (last_block) {
                        accumulated += (last_block + this_block) >> 2;
                    }
                    if (op.granulepos != -1) {
                        const int64_t pos = sat_sub(
                            absolute_position(vf, vf->current_link, op.granulepos), accumulated);
                        vf->pcm_position = pos < 0 ? 0 : pos;
                        break;
                    }
                    last_block = this_block;
                    continue;
                }
                ogg_stream_packetout(&vf->stream, nullptr);
            }
        }
        if (last_block) {
            vf->pcm_position = -1;  // packets without any granule position
            break;
        }
        pagepos = get_next_page(vf, &og, -1);
        if (pagepos == VORBIS_EOF) {
            vf->pcm_position = ov_pcm_total(vf, -1);
            break;
        }
        if (pagepos < 0) {
            // A failing source is no end of the data.
            ogg_stream_clear(&work);
            return seek_error(vf, static_cast<int>(pagepos));
        }
        if (vf->ready_state >= OV_STATE_STREAM && vf->current_serial != ogg_page_serialno(&og) &&
            ogg_page_bos(&og)) {
            decode_clear(vf);  // the seek crossed into the next link
        }
        if (vf->ready_state < OV_STATE_STREAM) {
            const int32_t serial = ogg_page_serialno(&og);
            int link = 0;
            while (link < vf->links && vf->link_serials[link] != serial) ++link;
            if (link == vf->links) continue;
            vf->current_link = link;
            vf->current_serial = serial;
            ogg_stream_reset_serialno(&vf->stream, serial);
            ogg_stream_reset_serialno(&work, serial);
            vf->ready_state = OV_STATE_STREAM;
            first_flag = pagepos <= vf->link_data_offsets[link];
        }
        ogg_stream_pagein(&vf->stream, &og);
        ogg_stream_pagein(&work, &og);
        last_flag = ogg_page_eos(&og);
    }
    ogg_stream_clear(&work);
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

int ov_pcm_seek_page(ov_file* vf, int64_t pos) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return VORBIS_ERR_NOT_SEEKABLE;
    if (pos < 0 || pos > ov_pcm_total(vf, -1)) return VORBIS_ERR_INVALID;

    int64_t total;
    const int link = link_of_sample(vf, pos, &total);
    const int32_t serial = vf->link_serials[link];

    // Bisection over the link's bytes for the last page whose granule position lies before the
    // target, the guesses interpolated from the granule positions at both ends of the range.
    int64_t end = vf->link_offsets[link + 1];
    int64_t begin = vf->link_offsets[link];
    int64_t begin_time = vf->link_pcm[2 * link];
    int64_t end_time = sat_add(vf->link_pcm[2 * link + 1], begin_time);
    const int64_t target = sat_add(sat_sub(pos, total), begin_time);
    int64_t best = begin;
    ogg_page og;
    int ret;
    while (begin < end) {
        int64_t bisect = begin;
        if (end - begin >= kBackscan && end_time > begin_time) {
            // A link without samples has no span to interpolate over: bisect stays at begin.
            double guess = static_cast<double>(sat_sub(target, begin_time)) *
                           static_cast<double>(end - begin) /
                           static_cast<double>(sat_sub(end_time, begin_time));
            if (!(guess > 0)) guess = 0;
            if (guess > static_cast<double>(end - begin)) guess = static_cast<double>(end - begin);
            bisect = begin + static_cast<int64_t>(guess) - kBackscan;
            if (bisect < begin + kBackscan) bisect = begin;
        }
        if (bisect != vf->offset && (ret = seek_helper(vf, bisect)) != 0)
            return seek_error(vf, ret);

        while (begin < end) {
            const int64_t left = end - vf->offset;
            const int64_t result = left > 0 ? get_next_page(vf, &og, left) : int64_t{VORBIS_FALSE};
            if (result == VORBIS_ERR_READ) return seek_error(vf, VORBIS_ERR_READ);
            if (result < 0) {
                // No page before the end of the range: step back, or the range is exhausted.
                if (bisect <= begin + 1) {
                    end = begin;
                } else {
                    bisect = bisect - kBackscan > begin ? bisect - kBackscan : begin + 1;
                    if ((ret = seek_helper(vf, bisect)) != 0) return seek_error(vf, ret);
                }
                continue;
            }
            const int64_t granule = ogg_page_granulepos(&og);
            if (ogg_page_serialno(&og) != serial || granule == -1) continue;
            if (granule < target) {
                best = result;
                begin = vf->offset;
                begin_time = granule;
                // Far from the target a new interpolated guess is worth it.
                if (sat_sub(target, begin_time) > 44100) break;
                bisect = begin;  // near: read on forwards
            } else if (bisect <= begin + 1) {
                end = begin;
            } else if (end == vf->offset) {
                // The page reaches the end of the range: step back before it.
                end = result;
                bisect = bisect - kBackscan > begin ? bisect - kBackscan : begin + 1;
                if ((ret = seek_helper(vf, bisect)) != 0) return seek_error(vf, ret);
            } else {
                end = bisect;
                end_time = granule;
                break;
            }
        }
    }

    // The page at best starts decoding; its first packet with a granule position anchors it.
    ret = seek_helper(vf, best);
    vf->pcm_position = -1;
    if (ret) return seek_error(vf, ret);
    const int64_t first = get_next_page(vf, &og, -1);
    if (first < 0) return seek_error(vf, static_cast<int>(first));
    select_link(vf, link, &og);
    for (;;) {
        ogg_packet op;
        const int peeked = ogg_stream_packetpeek(&vf->stream, &op);
        if (peeked == 0) {
            // The granule position of the page belongs to a packet that began on an earlier
            // page: start from the page where that packet begins instead.
            if ((ret = seek_helper(vf, best)) != 0) return seek_error(vf, ret);
            const int64_t anchor = walk_back_to_anchor(vf);
            if (anchor < 0) return seek_error(vf, static_cast<int>(anchor));
            return ov_raw_seek(vf, anchor);
        }
        if (peeked < 0) return seek_error(vf, VORBIS_ERR_BAD_PACKET);
        if (op.granulepos != -1) {
            const int64_t within = sat_sub(op.granulepos, vf->link_pcm[2 * link]);
            vf->pcm_position = sat_add(within < 0 ? 0 : within, total);
            break;
        }
        ogg_stream_packetout(&vf->stream, nullptr);
    }
    if (vf->pcm_position > pos || pos > ov_pcm_total(vf, -1))
        return seek_error(vf, VORBIS_ERR_FAULT);
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return 0;
}

int ov_pcm_seek(ov_file* vf, int64_t pos) {
    int ret = ov_pcm_seek_page(vf, pos);
    if (ret < 0) return ret;
    if ((ret = make_decode_ready(vf)) != 0) return ret;

    // Whole packets that cannot reach pos are only tracked, not decoded: a packet is decoded
    // once the overlap of its successor (at most a long block of the link) could reach pos.
    int last_block = 0;
    for (;;) {
        ogg_packet op;
        const int peeked = ogg_stream_packetpeek(&vf->stream, &op);
        if (peeked > 0) {
            vorbis_info* vi = vf->link_info + vf->current_link;
            const int this_block = vorbis_packet_blocksize(vi, &op);
            if (this_block < 0) {
                ogg_stream_packetout(&vf->stream, nullptr);
                continue;
            }
            if (last_block)
                vf->pcm_position = sat_add(vf->pcm_position, (last_block + this_block) >> 2);
            if (sat_add(vf->pcm_position, (this_block + vorbis_info_blocksize(vi, 1)) >> 2) >= pos)
                break;
            vorbis_synthesis_trackonly(&vf->block, &op);
            vorbis_synthesis_blockin(&vf->dsp, &vf->block);
            if (op.granulepos != -1)
                vf->pcm_position = absolute_position(vf, vf->current_link, op.granulepos);
            ogg_stream_packetout(&vf->stream, nullptr);
            last_block = this_block;
            continue;
        }
        if (peeked < 0) break;  // a hole: decode from here

        ogg_page og;
        const int64_t got = get_next_page(vf, &og, -1);
        if (got == VORBIS_EOF) break;
        if (got < 0) return seek_error(vf, static_cast<int>(got));
        if (ogg_page_bos(&og)) decode_clear(vf);
        if (vf->ready_state < OV_STATE_STREAM) {
            const int link = link_of_serial(vf, ogg_page_serialno(&og));
            if (link < 0) continue;
            vf->current_link = link;
            vf->current_serial = vf->link_serials[link];
            vf->ready_state = OV_STATE_STREAM;
            ogg_stream_reset_serialno(&vf->stream, vf->current_serial);
            if ((ret = make_decode_ready(vf)) != 0) return ret;
            last_block = 0;
        }
        ogg_stream_pagein(&vf->stream, &og);
    }

    // Decoded samples before pos are dropped.
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    const int hs = halfrate_shift(vf);
    while (vf->pcm_position < ((pos >> hs) << hs)) {
        const int64_t target = (pos - vf->pcm_position) >> hs;
        int64_t samples = vorbis_synthesis_pcmout(&vf->dsp, nullptr);
        if (samples > target) samples = target;
        vorbis_synthesis_read(&vf->dsp, static_cast<int>(samples));
        vf->pcm_position += samples << hs;
        if (samples < target) {
            ret = fetch_and_process_packet(vf, 1);
            if (ret == VORBIS_ERR_READ) return seek_error(vf, ret);
            if (ret <= 0) vf->pcm_position = ov_pcm_total(vf, -1);
        }
    }
    return 0;
}

int ov_time_seek(ov_file* vf, double seconds) {
    return seek_time(vf, seconds, ov_pcm_seek);
}

int ov_time_seek_page(ov_file* vf, double seconds) {
    return seek_time(vf, seconds, ov_pcm_seek_page);
}

int ov_raw_seek_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_raw_seek);
}

int ov_pcm_seek_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_pcm_seek);
}

int ov_pcm_seek_page_lap(ov_file* vf, int64_t pos) {
    return seek_lap(vf, pos, ov_pcm_seek_page);
}

int ov_time_seek_lap(ov_file* vf, double seconds) {
    return seek_lap(vf, seconds, ov_time_seek);
}

int ov_time_seek_page_lap(ov_file* vf, double seconds) {
    return seek_lap(vf, seconds, ov_time_seek_page);
}

int ov_crosslap(ov_file* old_file, ov_file* new_file) {
    if (old_file == new_file) return 0;
    if (old_file->ready_state < OV_STATE_OPEN || new_file->ready_state < OV_STATE_OPEN)
        return VORBIS_ERR_INVALID;
    int ret = initset(old_file);
    if (ret) return ret;
    if ((ret = initprime(new_file)) != 0) return ret;
    const LapSide old_side = lap_side(old_file, ov_halfrate_p(old_file));
    LapBuffers saved(old_side.channels, old_side.n);
    if (!saved.get()) return VORBIS_ERR_FAULT;
    getlap(old_file, old_side.channels, saved.get(), old_side.n);
    splice_into(new_file, saved.get(), old_side, ov_halfrate_p(new_file));
    return 0;
}

long ov_read_filter(ov_file* vf, char* buffer, int length, int bigendian, int word, int sgned,
                    int* bitstream, ov_filter_callback filter, void* filter_param) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    // Only 8- and 16-bit samples exist; any other size would mis-pack the buffer.
    if (word != 1 && word != 2) return VORBIS_ERR_INVALID;
    float** pcm = nullptr;
    int samples = pending_samples(vf, &pcm);
    if (samples <= 0) return samples;

    const vorbis_info* vi = ov_info(vf, -1);
    const int channels = vi->channels;
    const int bytes_per_frame = word * channels;
    if (samples > length / bytes_per_frame) samples = length / bytes_per_frame;
    if (samples <= 0) return VORBIS_ERR_INVALID;
    if (filter) filter(pcm, channels, samples, filter_param);

    auto* out = reinterpret_cast<unsigned char*>(buffer);
    {
        NearestRounding nearest;
        if (word == 1) {
            const int offset = sgned ? 0 : 128;
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < channels; ++i) {
                    const int v = sonaread::clipped_round(pcm[i][j] * 128.f, -128.f, 127.f);
                    *out++ = static_cast<unsigned char>(v + offset);
                }
            }
        } else {
            sonaread::convert_dsp_select(suite::cpu_flags())->to_int16(pcm, channels, samples, out);
            const size_t values = static_cast<size_t>(samples) * static_cast<size_t>(channels);
            const bool swap = bigendian != 0;  // the host is little-endian
            if (!sgned || swap) {
                for (size_t k = 0; k < values; ++k) {
                    uint16_t v;
                    std::memcpy(&v, out + 2 * k, 2);
                    if (!sgned) v ^= 0x8000;
                    if (swap) v = static_cast<uint16_t>((v >> 8) | (v << 8));
                    std::memcpy(out + 2 * k, &v, 2);
                }
            }
        }
    }
    vorbis_synthesis_read(&vf->dsp, samples);
    vf->pcm_position = sat_add(vf->pcm_position, int64_t{samples} << halfrate_shift(vf));
    if (bitstream) *bitstream = vf->current_link;
    return static_cast<long>(samples) * bytes_per_frame;
}

long ov_read(ov_file* vf, char* buffer, int length, int bigendian, int word, int sgned,
             int* bitstream) {
    return ov_read_filter(vf, buffer, length, bigendian, word, sgned, bitstream, nullptr, nullptr);
}

long ov_read_float(ov_file* vf, float*** pcm_channels, int length, int* bitstream) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    // A count below 1 would move the read position backwards.
    if (length < 1) return VORBIS_ERR_INVALID;
    float** pcm = nullptr;
    int samples = pending_samples(vf, &pcm);
    if (samples <= 0) return samples;
    if (samples > length) samples = length;
    if (pcm_channels) *pcm_channels = pcm;
    vorbis_synthesis_read(&vf->dsp, samples);
    vf->pcm_position = sat_add(vf->pcm_position, int64_t{samples} << halfrate_shift(vf));
    if (bitstream) *bitstream = vf->current_link;
    return samples;
}

int ov_streams(ov_file* vf) {
    return vf->links;
}

int ov_seekable(ov_file* vf) {
    return vf->seekable;
}

int32_t ov_serialnumber(ov_file* vf, int i) {
    if (i >= vf->links) i = vf->links - 1;
    if (!vf->seekable && i >= 0) return ov_serialnumber(vf, -1);
    if (i < 0) return vf->current_serial;
    return vf->link_serials[i];
}

int64_t ov_raw_total(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        int64_t acc = 0;
        for (int k = 0; k < vf->links; ++k) acc = sat_add(acc, ov_raw_total(vf, k));
        return acc;
    }
    return vf->link_offsets[i + 1] - vf->link_offsets[i];
}

int64_t ov_pcm_total(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        int64_t acc = 0;
        for (int k = 0; k < vf->links; ++k) acc = sat_add(acc, ov_pcm_total(vf, k));
        return acc;
    }
    return vf->link_pcm[i * 2 + 1];
}

double ov_time_total(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || !vf->seekable || i >= vf->links)
        return VORBIS_ERR_INVALID;
    if (i < 0) {
        double acc = 0;
        for (int k = 0; k < vf->links; ++k) acc += ov_time_total(vf, k);
        return acc;
    }
    return static_cast<double>(vf->link_pcm[i * 2 + 1]) / vf->link_info[i].rate;
}

int64_t ov_raw_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    return vf->offset;
}

int64_t ov_pcm_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    return vf->pcm_position;
}

double ov_time_tell(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (!vf->seekable) return static_cast<double>(vf->pcm_position) / vf->link_info[0].rate;
    // An unknown position lies in no link.
    if (vf->pcm_position < 0) return -1.0;
    int64_t pcm_total = ov_pcm_total(vf, -1);
    double time_total = ov_time_total(vf, -1);
    int link = vf->links - 1;
    for (; link >= 0; --link) {
        pcm_total -= vf->link_pcm[link * 2 + 1];
        time_total -= ov_time_total(vf, link);
        if (vf->pcm_position >= pcm_total) break;
    }
    if (link < 0) return -1.0;
    return time_total +
           static_cast<double>(vf->pcm_position - pcm_total) / vf->link_info[link].rate;
}

int64_t ov_bitrate(ov_file* vf, int i) {
    if (vf->ready_state < OV_STATE_OPEN || i >= vf->links) return VORBIS_ERR_INVALID;
    if (!vf->seekable) {
        const vorbis_info* vi = vf->link_info;
        if (vi->bitrate_nominal > 0) return vi->bitrate_nominal;
        if (vi->bitrate_upper > 0) {
            if (vi->bitrate_lower > 0) return (int64_t{vi->bitrate_upper} + vi->bitrate_lower) / 2;
            return vi->bitrate_upper;
        }
        return VORBIS_FALSE;
    }
    double bits = 0;
    double seconds;
    if (i < 0) {
        for (int k = 0; k < vf->links; ++k)
            bits += static_cast<double>(vf->link_offsets[k + 1] - vf->link_data_offsets[k]) * 8;
        seconds = ov_time_total(vf, -1);
    } else {
        bits = static_cast<double>(vf->link_offsets[i + 1] - vf->link_data_offsets[i]) * 8;
        seconds = ov_time_total(vf, i);
    }
    // A link without samples has no bitrate.
    if (!(seconds > 0)) return VORBIS_FALSE;
    const double rate =
        i < 0 ? static_cast<double>(static_cast<float>(bits / seconds)) : bits / seconds;
    const double r = std::floor(rate + .5);
    return r >= 9.2e18 ? INT64_MAX : r <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(r);
}

int64_t ov_bitrate_instant(ov_file* vf) {
    if (vf->ready_state < OV_STATE_OPEN) return VORBIS_ERR_INVALID;
    if (vf->samples_tracked == 0) return VORBIS_FALSE;
    const int link = vf->seekable ? vf->current_link : 0;
    const double r = vf->bits_tracked / vf->samples_tracked * vf->link_info[link].rate + .5;
    vf->bits_tracked = 0;
    vf->samples_tracked = 0;
    return r >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(r);
}

vorbis_info* ov_info(ov_file* vf, int link) {
    if (!vf->seekable) return vf->link_info;
    if (link < 0) {
        if (vf->ready_state >= OV_STATE_STREAM) return vf->link_info + vf->current_link;
        return vf->link_info;
    }
    if (link >= vf->links || !vf->link_info) return nullptr;
    return vf->link_info + link;
}

vorbis_comment* ov_comment(ov_file* vf, int link) {
    if (!vf->seekable) return vf->link_comments;
    if (link < 0) {
        if (vf->ready_state >= OV_STATE_STREAM) return vf->link_comments + vf->current_link;
        return vf->link_comments;
    }
    if (link >= vf->links || !vf->link_comments) return nullptr;
    return vf->link_comments + link;
}

int ov_halfrate_p(ov_file* vf) {
    if (!vf->link_info) return VORBIS_ERR_INVALID;
    return vorbis_synthesis_halfrate_p(vf->link_info);
}

int ov_halfrate(ov_file* vf, int flag) {
    if (!vf->link_info) return VORBIS_ERR_INVALID;
    // Every link takes the setting or none does; the flags of the links set so far are put back
    // at a refusal, before any decoder has seen them.
    const int before = ov_halfrate_p(vf);
    int set = 0;
    for (; set < vf->links; ++set) {
        if (vorbis_synthesis_halfrate(vf->link_info + set, flag)) break;
    }
    if (set < vf->links) {
        for (int i = 0; i < set; ++i) vorbis_synthesis_halfrate(vf->link_info + i, before);
        return VORBIS_ERR_INVALID;
    }
    // The decoder is rebuilt with the new setting where reading stood.
    if (vf->ready_state == OV_STATE_DECODING) {
        vorbis_dsp_clear(&vf->dsp);
        vorbis_block_clear(&vf->block);
        vf->ready_state = OV_STATE_STREAM;
        const int64_t pos = vf->pcm_position;
        if (pos >= 0) {
            vf->pcm_position = -1;
            ov_pcm_seek(vf, pos);
        }
    }
    return 0;
}

}  // extern "C"
