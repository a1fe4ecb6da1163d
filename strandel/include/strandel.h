/* strandel: Ogg bitstream framing (pages, packets, CRC) and the bit packer.
 *
 * All records are caller-owned. An init function fills a record and allocates what it owns;
 * the matching clear function frees that and zeroes the record; clearing a zeroed record is
 * harmless. A failed allocation clears the object, which then refuses every call until it is
 * initialised again. Multi-byte page fields are little-endian. */
#ifndef STRANDEL_H
#define STRANDEL_H

#include <stddef.h>
#include <stdint.h>

#include "strandel_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One piece of a packet submitted in pieces. */
typedef struct ogg_iovec {
    void* base; /* first byte of the piece */
    size_t len; /* bytes in the piece */
} ogg_iovec;

/* Bit-pack cursor: a writer owning a growing heap buffer, or a reader over a caller's buffer.
 * Embedded by value in other libraries' records: field order and widths are fixed. */
typedef struct oggpack {
    int32_t endbyte;       /* whole bytes written or consumed */
    int32_t endbit;        /* bits used of the current byte, 0..7 (1 when a reader overran) */
    unsigned char* buffer; /* start of the buffer */
    unsigned char* ptr;    /* current byte; NULL marks a failed writer or an overrun reader */
    int32_t storage;       /* buffer size in bytes */
} oggpack;

/* A view of one page; owns nothing. Valid until the owning state's buffers next move. */
typedef struct ogg_page {
    unsigned char* header; /* 27 + segment count bytes */
    int32_t header_len;
    unsigned char* body; /* sum of the lacing values bytes */
    int32_t body_len;
} ogg_page;

/* One packet. Readers test bos and eos for nonzero only (a stream state gives 256 and 512). */
typedef struct ogg_packet {
    unsigned char* packet; /* the data */
    int32_t bytes;         /* its length */
    int32_t bos;           /* nonzero on the first packet of a logical stream */
    int32_t eos;           /* nonzero on the last packet of a logical stream */
    int64_t granulepos;    /* codec position after this packet, -1 when none applies */
    int64_t packetno;      /* sequence number within the stream */
} ogg_packet;

/* Page capture state. Embedded by value: field order and widths are fixed. */
typedef struct ogg_sync {
    unsigned char* data; /* buffer, NULL until the first ogg_sync_buffer */
    int32_t storage;     /* allocated size of data; negative marks the error state */
    int32_t fill;        /* valid bytes in data */
    int32_t returned;    /* leading bytes already consumed */
    int32_t unsynced;    /* 1 after a loss of sync was reported, until a page is found */
    int32_t headerbytes; /* header length of the candidate page, once parsed; else 0 */
    int32_t bodybytes;   /* body length of the candidate page; else 0 */
} ogg_sync;

/* One logical stream (one serial number), for packets to pages and pages to packets.
 * Embedded by value: field order and widths are fixed. */
typedef struct ogg_stream {
    unsigned char* body;   /* packet body bytes; NULL means not initialised */
    int32_t body_storage;  /* allocated size of body */
    int32_t body_fill;     /* bytes stored in body */
    int32_t body_returned; /* leading bytes already handed out */
    int32_t* lacing;       /* one entry per segment: value | 0x100 first | 0x200 last; 0x400 hole */
    int64_t* granules;     /* granule position per entry */
    int32_t lacing_storage;
    int32_t lacing_fill;
    int32_t lacing_packet;     /* decoding: leading entries of complete packets or holes */
    int32_t lacing_returned;   /* decoding: leading entries already handed out */
    unsigned char header[282]; /* workspace of the page header being built */
    int32_t header_fill;
    int32_t eos;        /* encoding: eos packet queued; decoding: last page submitted */
    int32_t bos;        /* encoding: the first page has been built */
    int32_t serialno;   /* the stream's serial number */
    int32_t pageno;     /* next page number to build or expected; -1 after a reset */
    int64_t packetno;   /* encoding: packets queued; decoding: packets and holes handed out */
    int64_t granulepos; /* encoding: granule position of the last packet queued */
} ogg_stream;

/* ---- Bit packer, low bit first (the order of every Vorbis packet) ----
 * Writers: writeinit allocates 256 bytes; any failure clears the writer, after which writes do
 * nothing and writecheck returns -1. Readers: readinit borrows the caller's buffer; a read past
 * its end returns -1 and latches the end state (bytes() then reports storage + 1). */
STRANDEL_EXPORT void oggpack_writeinit(oggpack* b);
/* Returns -1 for a failed or uninitialised writer, else 0. */
STRANDEL_EXPORT int oggpack_writecheck(oggpack* b);
/* Writes the low bits (0..32) of value. bits outside 0..32 clears the writer. */
STRANDEL_EXPORT void oggpack_write(oggpack* b, uint32_t value, int bits);
/* Pads with zero bits to the next byte boundary. */
STRANDEL_EXPORT void oggpack_writealign(oggpack* b);
/* Appends the first bits bits of source. */
STRANDEL_EXPORT void oggpack_writecopy(oggpack* b, const void* source, long bits);
/* Cuts the written data back to bits bits (within what the buffer holds). */
STRANDEL_EXPORT void oggpack_writetrunc(oggpack* b, long bits);
/* Rewinds a writer to empty, keeping its buffer. */
STRANDEL_EXPORT void oggpack_reset(oggpack* b);
/* Frees a writer's buffer and zeroes the cursor. */
STRANDEL_EXPORT void oggpack_writeclear(oggpack* b);
/* Starts reading bytes bytes of buf (not copied, not freed). */
STRANDEL_EXPORT void oggpack_readinit(oggpack* b, unsigned char* buf, int bytes);
/* The next bits (0..32) bits without consuming them, or -1 when too few remain. */
STRANDEL_EXPORT int32_t oggpack_look(oggpack* b, int bits);
/* The next bit without consuming it, or -1 at the end. */
STRANDEL_EXPORT int32_t oggpack_look1(oggpack* b);
/* Skips bits bits; past the end latches the end state. */
STRANDEL_EXPORT void oggpack_adv(oggpack* b, int bits);
/* Skips one bit without an end test. */
STRANDEL_EXPORT void oggpack_adv1(oggpack* b);
/* Reads bits (0..32) bits; -1 and the latched end state when too few remain. A 32-bit field
 * comes back as a signed value, so test the cursor (bits()) to tell all-ones from failure. */
STRANDEL_EXPORT int32_t oggpack_read(oggpack* b, int bits);
/* Reads one bit, or -1 at the end. */
STRANDEL_EXPORT int32_t oggpack_read1(oggpack* b);
/* Bytes touched so far: endbyte + (endbit + 7) / 8. */
STRANDEL_EXPORT long oggpack_bytes(oggpack* b);
/* Bits used so far: endbyte * 8 + endbit. */
STRANDEL_EXPORT long oggpack_bits(oggpack* b);
/* Start of the buffer. */
STRANDEL_EXPORT unsigned char* oggpack_get_buffer(oggpack* b);

/* ---- Bit packer, high bit first: the same operations in the other bit order ---- */
STRANDEL_EXPORT void oggpackB_writeinit(oggpack* b);
STRANDEL_EXPORT int oggpackB_writecheck(oggpack* b);
STRANDEL_EXPORT void oggpackB_write(oggpack* b, uint32_t value, int bits);
STRANDEL_EXPORT void oggpackB_writealign(oggpack* b);
STRANDEL_EXPORT void oggpackB_writecopy(oggpack* b, const void* source, long bits);
STRANDEL_EXPORT void oggpackB_writetrunc(oggpack* b, long bits);
STRANDEL_EXPORT void oggpackB_reset(oggpack* b);
STRANDEL_EXPORT void oggpackB_writeclear(oggpack* b);
STRANDEL_EXPORT void oggpackB_readinit(oggpack* b, unsigned char* buf, int bytes);
STRANDEL_EXPORT int32_t oggpackB_look(oggpack* b, int bits);
STRANDEL_EXPORT int32_t oggpackB_look1(oggpack* b);
STRANDEL_EXPORT void oggpackB_adv(oggpack* b, int bits);
STRANDEL_EXPORT void oggpackB_adv1(oggpack* b);
STRANDEL_EXPORT int32_t oggpackB_read(oggpack* b, int bits);
STRANDEL_EXPORT int32_t oggpackB_read1(oggpack* b);
STRANDEL_EXPORT long oggpackB_bytes(oggpack* b);
STRANDEL_EXPORT long oggpackB_bits(oggpack* b);
STRANDEL_EXPORT unsigned char* oggpackB_get_buffer(oggpack* b);

/* ---- Pages and packets ----
 * The accessors read a page's header bytes and do not check the page. */
STRANDEL_EXPORT int ogg_page_version(const ogg_page* og);   /* header byte 4 */
STRANDEL_EXPORT int ogg_page_continued(const ogg_page* og); /* 1 if it continues a packet */
STRANDEL_EXPORT int ogg_page_bos(const ogg_page* og);       /* 2 on a stream's first page */
STRANDEL_EXPORT int ogg_page_eos(const ogg_page* og);       /* 4 on a stream's last page */
STRANDEL_EXPORT int64_t ogg_page_granulepos(const ogg_page* og);
STRANDEL_EXPORT int ogg_page_serialno(const ogg_page* og);
STRANDEL_EXPORT int ogg_page_pageno(const ogg_page* og);
/* Number of packets that end on the page. */
STRANDEL_EXPORT int ogg_page_packets(const ogg_page* og);
/* Computes and stores the page CRC (bytes 22..25). NULL does nothing. */
STRANDEL_EXPORT void ogg_page_checksum_set(ogg_page* og);
/* Frees a packet that owns its data and zeroes the record. */
STRANDEL_EXPORT void ogg_packet_clear(ogg_packet* op);

/* ---- Sync state: bytes in, verified pages out ----
 * Loop: buffer, copy, wrote, then pageout (or pageseek) until it returns 0. */
STRANDEL_EXPORT int ogg_sync_init(ogg_sync* oy);
STRANDEL_EXPORT int ogg_sync_clear(ogg_sync* oy);
/* Clears and frees a heap-allocated record. */
STRANDEL_EXPORT int ogg_sync_destroy(ogg_sync* oy);
/* -1 in the error state, else 0. */
STRANDEL_EXPORT int ogg_sync_check(ogg_sync* oy);
/* Space for at least size bytes at the fill mark; NULL in the error state, for a negative or
 * too large size, or when memory runs out (the record is then cleared). */
STRANDEL_EXPORT char* ogg_sync_buffer(ogg_sync* oy, long size);
/* Records bytes written into that space; -1 (nothing changes) if that passes the buffer. */
STRANDEL_EXPORT int ogg_sync_wrote(ogg_sync* oy, long bytes);
/* Takes one page off the front: its length (> 0), 0 when more data is needed, or minus the
 * number of bytes skipped looking for the next page. */
STRANDEL_EXPORT long ogg_sync_pageseek(ogg_sync* oy, ogg_page* og);
/* 1 and a page, 0 when more data is needed, -1 once per stretch of lost sync. */
STRANDEL_EXPORT int ogg_sync_pageout(ogg_sync* oy, ogg_page* og);
/* Discards every buffered byte, keeping the buffer. */
STRANDEL_EXPORT int ogg_sync_reset(ogg_sync* oy);

/* ---- Stream state ---- */
STRANDEL_EXPORT int ogg_stream_init(ogg_stream* os, int serialno);
STRANDEL_EXPORT int ogg_stream_clear(ogg_stream* os);
STRANDEL_EXPORT int ogg_stream_destroy(ogg_stream* os);
/* -1 for NULL or a stream that is not initialised, else 0. */
STRANDEL_EXPORT int ogg_stream_check(ogg_stream* os);
STRANDEL_EXPORT int ogg_stream_reset(ogg_stream* os);
STRANDEL_EXPORT int ogg_stream_reset_serialno(ogg_stream* os, int serialno);

/* Queues one packet (data, bytes, eos, granulepos). 0, or -1 when the stream is not
 * initialised, the length is negative or too large, or memory runs out (stream cleared). */
STRANDEL_EXPORT int ogg_stream_packetin(ogg_stream* os, ogg_packet* op);
/* Queues one packet made of count pieces. */
STRANDEL_EXPORT int ogg_stream_iovecin(ogg_stream* os, ogg_iovec* iov, int count, int e_o_s,
                                       int64_t granulepos);
/* 1 and the next page when the queue justifies one (4096-byte body target), else 0. */
STRANDEL_EXPORT int ogg_stream_pageout(ogg_stream* os, ogg_page* og);
STRANDEL_EXPORT int ogg_stream_pageout_fill(ogg_stream* os, ogg_page* og, int nfill);
/* 1 and a page of whatever is queued, 0 when nothing is. */
STRANDEL_EXPORT int ogg_stream_flush(ogg_stream* os, ogg_page* og);
STRANDEL_EXPORT int ogg_stream_flush_fill(ogg_stream* os, ogg_page* og, int nfill);
/* The eos flag; 1 for a stream that is not initialised. */
STRANDEL_EXPORT int ogg_stream_eos(ogg_stream* os);

/* Adds one page. 0, or -1 for another stream's page, a version other than 0, a malformed page
 * view, or failed memory (stream cleared). */
STRANDEL_EXPORT int ogg_stream_pagein(ogg_stream* os, ogg_page* og);
/* 1 and the next packet, 0 when none is complete, -1 once for each gap in the data. The packet
 * points into the stream and stays valid until the next submission, reset or clear. */
STRANDEL_EXPORT int ogg_stream_packetout(ogg_stream* os, ogg_packet* op);
/* As packetout but leaves the packet queued; with op NULL only tells whether one is ready. */
STRANDEL_EXPORT int ogg_stream_packetpeek(ogg_stream* os, ogg_packet* op);

#ifdef __cplusplus
}
#endif

#endif /* STRANDEL_H */
