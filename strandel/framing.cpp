// Ogg framing: page fields and checksum, the sync state (bytes to pages) and the stream state
// (packets to pages and pages to packets).
#include <cstdlib>
#include <cstring>
#include <limits>

#include "dsp/crc.h"
#include "strandel.h"

namespace {

constexpr int kHeaderBase = 27;  // fixed part of a page header
constexpr int32_t kBodyInitial = 16 * 1024;
constexpr int32_t kLacingInitial = 1024;
constexpr int32_t kSyncSlack = 4096;      // extra room when the sync buffer grows
constexpr int kPageTarget = 4096;         // default body size of a built page
// Each lacing entry keeps the segment length in its low 8 bits and these flags above them, so code
// that needs the length masks with 0xFF. An entry equal to kHole has length 0 and owns no body
// bytes.
constexpr int32_t kFirstSegment = 0x100;  // lacing entry flags
constexpr int32_t kLastSegment = 0x200;
constexpr int32_t kHole = 0x400;
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

int64_t read_le64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

uint32_t read_le32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void write_le32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void write_le64(unsigned char* p, int64_t value) {
    uint64_t v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages and packets

extern "C" {

int ogg_page_version(const ogg_page* og) {
    return og->header[4];
}
int ogg_page_continued(const ogg_page* og) {
    return og->header[5] & 0x01;
}
// The flag readers return the masked bit itself, so a set flag reads as 2 here and 4 for the end
// flag. Test for nonzero, not for 1.
int ogg_page_bos(const ogg_page* og) {
    return og->header[5] & 0x02;
}
int ogg_page_eos(const ogg_page* og) {
    return og->header[5] & 0x04;
}
int64_t ogg_page_granulepos(const ogg_page* og) {
    return read_le64(og->header + 6);
}
int ogg_page_serialno(const ogg_page* og) {
    return static_cast<int32_t>(read_le32(og->header + 14));
}
int ogg_page_pageno(const ogg_page* og) {
    return static_cast<int32_t>(read_le32(og->header + 18));
}

// A packet ends at a segment shorter than 255, so this counts the packets that finish on the page.
// Lengths 255, 255, 0 give 1, and a page holding only 255s gives 0.
int ogg_page_packets(const ogg_page* og) {
    const int n = og->header[26];
    int count = 0;
    for (int i = 0; i < n; ++i) count += og->header[kHeaderBase + i] < 255;
    return count;
}

void ogg_page_checksum_set(ogg_page* og) {
    if (!og) return;
    // The checksum covers the header with its own field zeroed, so the old value must go before
    // the CRC runs. Header and body may lie in separate buffers because the first result seeds the
    // second call.
    std::memset(og->header + 22, 0, 4);
    uint32_t crc = strandel::crc_update(0, og->header, static_cast<size_t>(og->header_len));
    crc = strandel::crc_update(crc, og->body, static_cast<size_t>(og->body_len));
    write_le32(og->header + 22, crc);
}

// The packet data must be a heap block owned by the caller. Packets filled by ogg_stream_packetout
// point into the stream's body buffer and must not be passed here.
void ogg_packet_clear(ogg_packet* op) {
    std::free(op->packet);
    std::memset(op, 0, sizeof(*op));
}

// ---------------------------------------------------------------------------------------------
// Sync state

int ogg_sync_init(ogg_sync* oy) {
    if (oy) std::memset(oy, 0, sizeof(*oy));
    return 0;
}

int ogg_sync_clear(ogg_sync* oy) {
    if (oy) {
        std::free(oy->data);
        std::memset(oy, 0, sizeof(*oy));
    }
    return 0;
}

// The struct itself is freed too, so it must have come from malloc. Use ogg_sync_clear for one on
// the stack or inside another object.
int ogg_sync_destroy(ogg_sync* oy) {
    if (oy) {
        ogg_sync_clear(oy);
        std::free(oy);
    }
    return 0;
}

int ogg_sync_check(ogg_sync* oy) {
    return oy->storage < 0 ? -1 : 0;
}

char* ogg_sync_buffer(ogg_sync* oy, long size) {
    if (ogg_sync_check(oy) || size < 0) return nullptr;

    // Consumed bytes are dropped by sliding the rest to the front, which invalidates page pointers
    // handed out earlier. A header already parsed but still waiting for its body stays valid,
    // since its sizes are relative to the returned offset, which moves with the data.
    if (oy->returned > 0) {
        oy->fill -= oy->returned;
        if (oy->fill > 0)
            std::memmove(oy->data, oy->data + oy->returned, static_cast<size_t>(oy->fill));
        oy->returned = 0;
    }

    // A fresh record gets a buffer even for size 0, so the pointer returned is always usable.
    if (size > oy->storage - oy->fill || !oy->data) {
        // Testing size alone first keeps the 64-bit sum below from overflowing when long is 64
        // bits wide.
        if (size > kInt32Max) return nullptr;  // refused, state kept
        const int64_t want = int64_t{size} + oy->fill + kSyncSlack;
        if (want > kInt32Max) return nullptr;
        void* p = std::realloc(oy->data, static_cast<size_t>(want));
        if (!p) {
            // A failed realloc leaves the old block allocated, so the clear releases it. Buffered
            // input is lost, but the zeroed record can be used again.
            ogg_sync_clear(oy);
            return nullptr;
        }
        oy->data = static_cast<unsigned char*>(p);
        oy->storage = static_cast<int32_t>(want);
    }
    return reinterpret_cast<char*>(oy->data + oy->fill);
}

// Commits bytes the caller has placed at the pointer from ogg_sync_buffer. A count larger than the
// free room is refused and leaves fill unchanged.
int ogg_sync_wrote(ogg_sync* oy, long bytes) {
    if (ogg_sync_check(oy) || bytes < 0 || bytes > oy->storage - oy->fill) return -1;
    oy->fill += static_cast<int32_t>(bytes);
    return 0;
}

// Returns the page size when a verified page is consumed, 0 when more input is needed, or the
// negated number of bytes skipped. The page is a view into the sync buffer, good until the next
// ogg_sync_buffer call moves or reallocates the data.
long ogg_sync_pageseek(ogg_sync* oy, ogg_page* og) {
    if (ogg_sync_check(oy)) return 0;
    unsigned char* page = oy->data + oy->returned;
    const int32_t bytes = oy->fill - oy->returned;

    if (oy->headerbytes == 0) {
        if (bytes < kHeaderBase) return 0;
        if (std::memcmp(page, "OggS", 4) != 0) goto sync_fail;
        const int32_t headerbytes = page[26] + kHeaderBase;
        if (bytes < headerbytes) return 0;
        // The sum starts from 0 because bodybytes is cleared whenever headerbytes is. The length
        // check comes first, so a partial segment table returns before anything is added and a
        // retry cannot count a segment twice.
        for (int i = 0; i < page[26]; ++i) oy->bodybytes += page[kHeaderBase + i];
        oy->headerbytes = headerbytes;
    }

    // With headerbytes set, later calls skip the parsing above and come straight to this test
    // while the body arrives. The largest page is 27 + 255 + 255 * 255 = 65307 bytes.
    if (oy->headerbytes + oy->bodybytes > bytes) return 0;

    {
        // Verify the checksum; restore the stored bytes if it does not match.
        unsigned char saved[4];
        std::memcpy(saved, page + 22, 4);
        ogg_page check{page, oy->headerbytes, page + oy->headerbytes, oy->bodybytes};
        // The checksum is recomputed in place, overwriting the stored field, which is why the four
        // bytes were saved. After a mismatch they must go back, because the rejected span is
        // searched again and may contain the start of a real page.
        ogg_page_checksum_set(&check);
        if (std::memcmp(saved, page + 22, 4) != 0) {
            std::memcpy(page + 22, saved, 4);
            goto sync_fail;
        }
    }

    {
        const int32_t total = oy->headerbytes + oy->bodybytes;
        if (og) {
            og->header = page;
            og->header_len = oy->headerbytes;
            og->body = page + oy->headerbytes;
            og->body_len = oy->bodybytes;
        }
        oy->unsynced = 0;
        oy->returned += total;
        oy->headerbytes = 0;
        oy->bodybytes = 0;
        return total;
    }

sync_fail:
    // Skip to the next possible capture pattern; always at least one byte.
    oy->headerbytes = 0;
    oy->bodybytes = 0;
    {
        // Both jumps here come after at least 27 bytes were seen, so bytes - 1 is positive.
        // Starting at page + 1 guarantees progress. If the next 'O' is 5 bytes on, returned moves
        // by 5 and the result is -5; with none, the whole buffer is skipped.
        unsigned char* next =
            static_cast<unsigned char*>(std::memchr(page + 1, 'O', static_cast<size_t>(bytes - 1)));
        if (!next) next = oy->data + oy->fill;
        oy->returned = static_cast<int32_t>(next - oy->data);
        return -static_cast<long>(next - page);
    }
}

int ogg_sync_pageout(ogg_sync* oy, ogg_page* og) {
    if (ogg_sync_check(oy)) return 0;
    for (;;) {
        const long r = ogg_sync_pageseek(oy, og);
        if (r > 0) return 1;
        if (r == 0) return 0;
        // A run of skipped bytes is reported once with -1, and further skips stay silent until
        // pageseek finds a good page and clears unsynced. After -1 the caller should simply call
        // again.
        if (!oy->unsynced) {
            oy->unsynced = 1;
            return -1;
        }
    }
}

// Forgets the buffered input but keeps the allocation, unlike ogg_sync_clear.
int ogg_sync_reset(ogg_sync* oy) {
    if (ogg_sync_check(oy)) return -1;
    oy->fill = 0;
    oy->returned = 0;
    oy->unsynced = 0;
    oy->headerbytes = 0;
    oy->bodybytes = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Stream state

int ogg_stream_init(ogg_stream* os, int serialno) {
    if (!os) return -1;
    // Zeroing first lets the failure path call ogg_stream_clear with some pointers still null. It
    // also leaves pageno at 0, whereas ogg_stream_reset sets -1, so a freshly initialized stream
    // whose first incoming page is not number 0 records a hole and a reset one does not.
    std::memset(os, 0, sizeof(*os));
    os->body_storage = kBodyInitial;
    os->lacing_storage = kLacingInitial;
    os->body = static_cast<unsigned char*>(std::malloc(kBodyInitial));
    os->lacing = static_cast<int32_t*>(std::malloc(kLacingInitial * sizeof(*os->lacing)));
    os->granules = static_cast<int64_t*>(std::malloc(kLacingInitial * sizeof(*os->granules)));
    if (!os->body || !os->lacing || !os->granules) {
        ogg_stream_clear(os);
        return -1;
    }
    os->serialno = serialno;
    return 0;
}

int ogg_stream_check(ogg_stream* os) {
    // A null body marks a stream as cleared. Since failed growth clears the stream, later calls
    // are turned away here until ogg_stream_init runs again.
    return (!os || !os->body) ? -1 : 0;
}

int ogg_stream_clear(ogg_stream* os) {
    if (os) {
        std::free(os->body);
        std::free(os->lacing);
        std::free(os->granules);
        std::memset(os, 0, sizeof(*os));
    }
    return 0;
}

int ogg_stream_destroy(ogg_stream* os) {
    if (os) {
        ogg_stream_clear(os);
        std::free(os);
    }
    return 0;
}

}  // extern "C"

namespace {

// Room for needed more body bytes; a failure (or a size past 32 bits) clears the stream.
bool body_expand(ogg_stream* os, int64_t needed) {
    if (os->body_fill + needed < os->body_storage) return true;
    const int64_t want = os->body_storage + needed + 1024;
    if (needed < 0 || want > kInt32Max) {
        ogg_stream_clear(os);
        return false;
    }
    void* p = std::realloc(os->body, static_cast<size_t>(want));
    if (!p) {
        ogg_stream_clear(os);
        return false;
    }
    os->body = static_cast<unsigned char*>(p);
    os->body_storage = static_cast<int32_t>(want);
    return true;
}

// Room for needed more lacing entries in both arrays.
bool lacing_expand(ogg_stream* os, int64_t needed) {
    if (os->lacing_fill + needed < os->lacing_storage) return true;
    const int64_t want = os->lacing_storage + needed + 32;
    // The limit is on entries, not bytes: the wider granule array takes 8 bytes per entry, and its
    // byte size must stay within 32 bits too.
    if (needed < 0 || want > kInt32Max / static_cast<int64_t>(sizeof(int64_t))) {
        ogg_stream_clear(os);
        return false;
    }
    void* l = std::realloc(os->lacing, static_cast<size_t>(want) * sizeof(*os->lacing));
    if (!l) {
        ogg_stream_clear(os);
        return false;
    }
    // The new pointer is stored before the second realloc, so that if that one fails the clear
    // frees the live lacing block and not the old address. lacing_storage changes only once both
    // arrays have grown.
    os->lacing = static_cast<int32_t*>(l);
    void* g = std::realloc(os->granules, static_cast<size_t>(want) * sizeof(*os->granules));
    if (!g) {
        ogg_stream_clear(os);
        return false;
    }
    os->granules = static_cast<int64_t*>(g);
    os->lacing_storage = static_cast<int32_t>(want);
    return true;
}

// Moves the not yet handed-out body bytes to the front.
void reclaim_body(ogg_stream* os) {
    // Invalidates page bodies and packets handed out earlier, which point into this buffer. It
    // runs when new data enters, so those views last until the next packet or page goes in.
    if (os->body_returned > 0) {
        os->body_fill -= os->body_returned;
        if (os->body_fill > 0) {
            std::memmove(os->body, os->body + os->body_returned,
                         static_cast<size_t>(os->body_fill));
        }
        os->body_returned = 0;
    }
}

// Removes n entries from the front of the lacing and granule arrays.
void drop_entries(ogg_stream* os, int32_t n) {
    // Body bytes are not touched here; callers account for them through body_returned.
    // lacing_packet and lacing_returned are left for the caller to adjust as well.
    const size_t rest = static_cast<size_t>(os->lacing_fill - n);
    std::memmove(os->lacing, os->lacing + n, rest * sizeof(*os->lacing));
    std::memmove(os->granules, os->granules + n, rest * sizeof(*os->granules));
    os->lacing_fill -= n;
}

// Builds the next page if force is set or the queue justifies one.
int build_page(ogg_stream* os, ogg_page* og, bool force, int nfill) {
    if (ogg_stream_check(os) || os->lacing_fill == 0) return 0;
    // The segment count is a single header byte, so a page takes at most 255 entries.
    const int32_t max = os->lacing_fill > 255 ? 255 : os->lacing_fill;
    int32_t vals = 0;
    // -1 is the granule position of a page on which no packet ends; it stays when every segment
    // taken is 255.
    int64_t granule = -1;

    if (os->bos == 0) {
        // The first page carries only the first packet (or its first 255 segments).
        granule = 0;
        for (vals = 0; vals < max; ++vals) {
            if ((os->lacing[vals] & 0xFF) < 255) {
                ++vals;
                break;
            }
        }
    } else {
        int64_t acc = 0;
        int done = 0;
        int just = 0;
        for (vals = 0; vals < max; ++vals) {
            // just is nonzero only right after a segment that ended a packet, so a page is cut
            // here at a packet boundary, past nfill bytes and with at least four packets complete.
            // With nfill 4096 and 1000-byte packets of 4 segments each, it stops after five
            // packets at 5000 bytes. The test needs another queued entry to run: exactly five
            // packets do not trigger it.
            if (acc > nfill && just >= 4) {
                force = true;
                break;
            }
            acc += os->lacing[vals] & 0xFF;
            if ((os->lacing[vals] & 0xFF) < 255) {
                granule = os->granules[vals];
                just = ++done;
            } else {
                just = 0;
            }
        }
        // A full segment table makes a page due whatever the body size.
        if (vals == 255) force = true;
    }
    if (!force) return 0;

    unsigned char* h = os->header;
    std::memcpy(h, "OggS", 4);
    h[4] = 0;
    h[5] = 0;
    // A page starting inside a packet finds its first entry without the first-segment flag and is
    // marked as continued.
    if ((os->lacing[0] & kFirstSegment) == 0) h[5] |= 0x01;
    if (os->bos == 0) h[5] |= 0x02;
    // The end flag waits for the page that empties the queue; earlier pages of an ended stream do
    // not carry it.
    if (os->eos && os->lacing_fill == vals) h[5] |= 0x04;
    os->bos = 1;
    write_le64(h + 6, granule);
    write_le32(h + 14, static_cast<uint32_t>(os->serialno));
    if (os->pageno == -1) os->pageno = 0;
    write_le32(h + 18, static_cast<uint32_t>(os->pageno));
    // The addition is done unsigned so the page number wraps instead of overflowing a signed
    // integer.
    os->pageno = static_cast<int32_t>(static_cast<uint32_t>(os->pageno) + 1u);
    std::memset(h + 22, 0, 4);
    h[26] = static_cast<unsigned char>(vals);
    int32_t bytes = 0;
    for (int32_t i = 0; i < vals; ++i) {
        h[kHeaderBase + i] = static_cast<unsigned char>(os->lacing[i] & 0xFF);
        bytes += os->lacing[i] & 0xFF;
    }
    os->header_fill = vals + kHeaderBase;

    og->header = h;
    og->header_len = os->header_fill;
    // The body is a view, not a copy. Advancing body_returned below only marks the bytes as used;
    // they stay in place until reclaim_body runs. The header lives in the stream and is
    // overwritten by the next page built.
    og->body = os->body + os->body_returned;
    og->body_len = bytes;

    drop_entries(os, vals);
    os->body_returned += bytes;
    // Must come last, once every header field and the body view are set.
    ogg_page_checksum_set(og);
    return 1;
}

// Takes out (advance) or peeks at the next packet.
int packet_out(ogg_stream* os, ogg_packet* op, bool advance) {
    int32_t i = os->lacing_returned;
    // lacing_packet bounds the entries that belong to complete packets or holes. A trailing
    // partial packet lies beyond it and stays invisible until its last segment arrives.
    if (i >= os->lacing_packet) return 0;

    if (os->lacing[i] == kHole) {
        // A gap in the data: reported once.
        os->lacing_returned = i + 1;
        // The hole uses up a packet number, so the caller sees a jump in packetno. This happens
        // before advance is looked at, so a peek consumes the hole as well.
        ++os->packetno;
        return -1;
    }
    if (!op && !advance) return 1;

    int32_t val = os->lacing[i];
    int32_t size = val & 0xFF;
    int64_t bytes = size;
    int32_t eos = val & kLastSegment;
    const int32_t bos = val & kFirstSegment;
    // Needs no bound of its own, because an entry below 255 always closes the run before
    // lacing_packet. For 255, 255, 90 the packet has 600 bytes and i ends on the third entry, the
    // one whose granule position is reported.
    while (size == 255) {
        val = os->lacing[++i];
        size = val & 0xFF;
        if (val & kLastSegment) eos = kLastSegment;
        bytes += size;
    }

    if (op) {
        // The packet points into the body buffer and is valid until the next page goes in. Its bos
        // and eos are the raw flags 0x100 and 0x200, not 1.
        op->packet = os->body + os->body_returned;
        op->bytes = static_cast<int32_t>(bytes);
        op->bos = bos;
        op->eos = eos;
        op->granulepos = os->granules[i];
        op->packetno = os->packetno;
    }
    if (advance) {
        os->body_returned += static_cast<int32_t>(bytes);
        os->lacing_returned = i + 1;
        ++os->packetno;
    }
    return 1;
}

}  // namespace

extern "C" {

// Keeps the buffers and the serial number. The page number -1 means none is known yet: the builder
// then starts at 0, and pagein accepts any first number without marking a hole.
int ogg_stream_reset(ogg_stream* os) {
    if (ogg_stream_check(os)) return -1;
    os->body_fill = 0;
    os->body_returned = 0;
    os->lacing_fill = 0;
    os->lacing_packet = 0;
    os->lacing_returned = 0;
    os->header_fill = 0;
    os->eos = 0;
    os->bos = 0;
    os->pageno = -1;
    os->packetno = 0;
    os->granulepos = 0;
    return 0;
}

int ogg_stream_reset_serialno(ogg_stream* os, int serialno) {
    if (ogg_stream_check(os)) return -1;
    ogg_stream_reset(os);
    os->serialno = serialno;
    return 0;
}

int ogg_stream_iovecin(ogg_stream* os, ogg_iovec* iov, int count, int e_o_s, int64_t granulepos) {
    if (ogg_stream_check(os)) return -1;
    if (!iov) return 0;

    // A packet must fit the 32-bit body; a length that cannot is refused like a failed growth.
    int64_t bytes = 0;
    for (int i = 0; i < count; ++i) {
        if (iov[i].len > static_cast<size_t>(kInt32Max) ||
            (bytes += static_cast<int64_t>(iov[i].len)) > kInt32Max) {
            ogg_stream_clear(os);
            return -1;
        }
    }
    // A packet always ends with a segment below 255, hence the extra entry. 600 bytes become 255,
    // 255, 90; 510 become 255, 255, 0; an empty packet is a single 0.
    const int64_t entries = bytes / 255 + 1;

    reclaim_body(os);
    // Both expansions come before anything is written, so the copies and the entries below have
    // their room. Either failure has already cleared the stream.
    if (!body_expand(os, bytes) || !lacing_expand(os, entries)) return -1;

    for (int i = 0; i < count; ++i) {
        if (iov[i].len) std::memcpy(os->body + os->body_fill, iov[i].base, iov[i].len);
        os->body_fill += static_cast<int32_t>(iov[i].len);
    }

    int32_t* lacing = os->lacing + os->lacing_fill;
    int64_t* granules = os->granules + os->lacing_fill;
    const int32_t n = static_cast<int32_t>(entries);
    for (int32_t i = 0; i < n - 1; ++i) {
        lacing[i] = 255;
        granules[i] = os->granulepos;
    }
    lacing[n - 1] = static_cast<int32_t>(bytes % 255);
    granules[n - 1] = granulepos;
    // Set after the lengths, since for a packet under 255 bytes the first entry is also the last
    // and the assignment above would erase the flag.
    lacing[0] |= kFirstSegment;
    os->lacing_fill += n;

    ++os->packetno;
    os->granulepos = granulepos;
    if (e_o_s) os->eos = 1;
    return 0;
}

int ogg_stream_packetin(ogg_stream* os, ogg_packet* op) {
    if (ogg_stream_check(os)) return -1;
    if (op->bytes < 0) {
        ogg_stream_clear(os);
        return -1;
    }
    ogg_iovec iov{op->packet, static_cast<size_t>(op->bytes)};
    return ogg_stream_iovecin(os, &iov, 1, op->eos, op->granulepos);
}

int ogg_stream_pageout(ogg_stream* os, ogg_page* og) {
    return ogg_stream_pageout_fill(os, og, kPageTarget);
}

int ogg_stream_pageout_fill(ogg_stream* os, ogg_page* og, int nfill) {
    if (ogg_stream_check(os)) return 0;
    // The first page and whatever is queued after the end of stream go out without waiting for the
    // fill target. Forcing does not lift that target, so a long queue still comes out as several
    // pages.
    const bool force = (os->eos && os->lacing_fill) || (os->lacing_fill && !os->bos);
    return build_page(os, og, force, nfill);
}

// One call builds at most one page, so draining the queue means calling until it returns 0.
int ogg_stream_flush(ogg_stream* os, ogg_page* og) {
    return build_page(os, og, true, kPageTarget);
}

int ogg_stream_flush_fill(ogg_stream* os, ogg_page* og, int nfill) {
    return build_page(os, og, true, nfill);
}

int ogg_stream_eos(ogg_stream* os) {
    return ogg_stream_check(os) ? 1 : os->eos;
}

int ogg_stream_pagein(ogg_stream* os, ogg_page* og) {
    if (ogg_stream_check(os)) return -1;

    // Reclaim what was handed out, even if the page is then refused.
    reclaim_body(os);
    if (os->lacing_returned > 0) {
        const int32_t n = os->lacing_returned;
        // The body bytes of these entries went with reclaim_body above. Removing the entries and
        // lowering lacing_packet by the same count keeps the lengths in step with the body.
        drop_entries(os, n);
        os->lacing_packet -= n;
        os->lacing_returned = 0;
    }

    const unsigned char* header = og->header;
    // Must precede the field reads, which reach up to header byte 26.
    if (og->header_len < kHeaderBase) return -1;
    const int segments = header[26];
    if (ogg_page_version(og) != 0 || ogg_page_serialno(og) != os->serialno) return -1;

    // The view must agree with its own segment table, or the queue would index past the body.
    int64_t lacing_sum = 0;
    if (og->header_len < kHeaderBase + segments) return -1;
    for (int i = 0; i < segments; ++i) lacing_sum += header[kHeaderBase + i];
    if (og->body_len != lacing_sum) return -1;

    // One entry more than the page has segments, for the hole marker that a sequence gap may add.
    if (!lacing_expand(os, segments + 1)) return -1;

    const int continued = ogg_page_continued(og);
    int bos = ogg_page_bos(og);
    const int eos = ogg_page_eos(og);
    const int64_t granulepos = ogg_page_granulepos(og);
    const int32_t pageno = ogg_page_pageno(og);
    const unsigned char* body = og->body;
    int32_t bodysize = og->body_len;
    int segptr = 0;

    if (pageno != os->pageno) {
        // Sequence gap: drop the partial packet at the end of the queue and mark a hole.
        for (int32_t i = os->lacing_packet; i < os->lacing_fill; ++i) {
            // The partial packet's bytes are the last in the body, so lowering the fill removes
            // exactly them.
            os->body_fill -= os->lacing[i] & 0xFF;
        }
        os->lacing_fill = os->lacing_packet;
        if (os->pageno != -1) {
            os->granules[os->lacing_fill] = -1;
            os->lacing[os->lacing_fill++] = kHole;
            ++os->lacing_packet;
        }
    }

    // A continued page whose predecessor did not leave a packet open: its leading segments
    // belong to a packet we do not have, so they are skipped rather than glued onto a new one.
    if (continued && os->lacing_fill == os->lacing_packet) {
        // The begin flag is dropped because it would otherwise land on a later packet. With
        // lengths 255, 40, 100 the loop skips 295 bytes and only the 100-byte packet is queued.
        bos = 0;
        for (; segptr < segments; ++segptr) {
            const int val = header[kHeaderBase + segptr];
            body += val;
            bodysize -= val;
            if (val < 255) {
                ++segptr;
                break;
            }
        }
    }

    if (bodysize) {
        if (!body_expand(os, bodysize)) return -1;
        std::memcpy(os->body + os->body_fill, body, static_cast<size_t>(bodysize));
        os->body_fill += bodysize;
    }

    int32_t saved = -1;
    for (; segptr < segments; ++segptr) {
        const int val = header[kHeaderBase + segptr];
        os->lacing[os->lacing_fill] = val;
        os->granules[os->lacing_fill] = -1;
        if (bos) {
            os->lacing[os->lacing_fill] |= kFirstSegment;
            bos = 0;
        }
        // The page's granule position belongs to the last packet that ends on it, so that entry is
        // remembered and the others keep -1. Moving lacing_packet here is what releases a packet
        // to packet_out; a trailing 255 leaves it open for the next page.
        if (val < 255) saved = os->lacing_fill;
        ++os->lacing_fill;
        if (val < 255) os->lacing_packet = os->lacing_fill;
    }
    if (saved != -1) os->granules[saved] = granulepos;

    if (eos) {
        os->eos = 1;
        if (os->lacing_fill > 0) os->lacing[os->lacing_fill - 1] |= kLastSegment;
    }
    // Holds the number expected next, which the gap test compares on the following call.
    os->pageno = static_cast<int32_t>(static_cast<uint32_t>(pageno) + 1u);
    return 0;
}

int ogg_stream_packetout(ogg_stream* os, ogg_packet* op) {
    if (ogg_stream_check(os)) return 0;
    return packet_out(os, op, true);
}

// Fills op without consuming the packet, so the next packetout returns the same one. op may be
// null to ask only whether a packet is ready.
int ogg_stream_packetpeek(ogg_stream* os, ogg_packet* op) {
    if (ogg_stream_check(os)) return 0;
    return packet_out(os, op, false);
}

}  // extern "C"
