/* sonavel: the Vorbis codec. Header packets, codebooks, floors, residues, mappings, the MDCT,
 * synthesis of audio packets into PCM, and the encoder's analysis buffer and block cutting.
 *
 * Records are caller-owned: an init function fills one and allocates what it owns, the clear
 * function frees that and zeroes the record, and clearing a zeroed record is harmless. All
 * memory comes from the C runtime's heap. The layouts below are shared with the file reader,
 * which embeds vorbis_dsp and vorbis_block by value: field order and widths are fixed. The
 * private setup record behind vorbis_info.codec_setup is declared in sonavel_setup.h. */
#ifndef SONAVEL_H
#define SONAVEL_H

#include <stddef.h>
#include <stdint.h>

#include "sonavel_export.h"
#include "strandel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes of the codec, the file reader and the encoder setup; 0 is success. */
typedef enum vorbis_result {
    VORBIS_FALSE = -1,       /* no result: nothing more before a boundary, no data yet */
    VORBIS_EOF = -2,         /* end of the data source */
    VORBIS_HOLE = -3,        /* a gap in the packet sequence was passed */
    VORBIS_ERR_READ = -128,  /* the read callback failed or is missing */
    VORBIS_ERR_FAULT = -129, /* internal inconsistency: setup missing, state out of order */
    VORBIS_ERR_NOT_IMPLEMENTED = -130, /* unsupported request */
    VORBIS_ERR_INVALID = -131,         /* invalid argument or call in the wrong state */
    VORBIS_ERR_NOT_VORBIS = -132,      /* header packet without the "vorbis" signature */
    VORBIS_ERR_BAD_HEADER = -133,      /* malformed or out-of-order header packet */
    VORBIS_ERR_VERSION = -134,         /* identification header of another version than 0 */
    VORBIS_ERR_NOT_AUDIO = -135,       /* the packet is not an audio packet */
    VORBIS_ERR_BAD_PACKET = -136,  /* audio packet whose mode cannot be read or does not exist */
    VORBIS_ERR_BAD_LINK = -137,    /* a link cannot be set up for decoding */
    VORBIS_ERR_NOT_SEEKABLE = -138 /* seek requested on a source that cannot seek */
} vorbis_result;

struct vorbis_codec_setup;    /* private setup, sonavel_setup.h */
struct vorbis_backend;        /* private state of a vorbis_dsp, owned by the codec alone */
struct vorbis_block_internal; /* encoder-only part of a vorbis_block */

/* Stream parameters from the identification header. */
typedef struct vorbis_info {
    int32_t version;                        /* Vorbis version, 0 */
    int32_t channels;                       /* channel count, at least 1 */
    int32_t rate;                           /* sample rate in Hz, at least 1 */
    int32_t bitrate_upper;                  /* bits per second; 0 or less when unset */
    int32_t bitrate_nominal;                /* as above */
    int32_t bitrate_lower;                  /* as above */
    int32_t bitrate_window;                 /* not read or written by the header code */
    struct vorbis_codec_setup* codec_setup; /* private setup, owned */
} vorbis_info;

/* The comment list of a comment header. */
typedef struct vorbis_comment {
    char** comments;  /* count + 1 entries: heap copies with a NUL each, then NULL */
    int32_t* lengths; /* byte length of each comment, the NUL not counted (NULs may occur) */
    int32_t count;    /* number of comments */
    char* vendor;     /* vendor string of a header read in (heap copy); NULL before that */
} vorbis_comment;

/* The state of one decoder or encoder. */
typedef struct vorbis_dsp {
    int32_t encoder;        /* 1 for an analysis state, 0 for synthesis */
    vorbis_info* info;      /* the stream parameters, not owned */
    float** pcm;            /* per-channel sample buffers, owned */
    float** pcm_ret;        /* per-channel pointers handed to callers, owned */
    int32_t pcm_storage;    /* samples allocated per channel */
    int32_t pcm_current;    /* end of valid samples (decoder: end of finished samples) */
    int32_t pcm_returned;   /* decoder: first sample not yet consumed; -1 before the first block */
    int32_t preextrapolate; /* encoder: the stream start was extrapolated backwards */
    int32_t eof;            /* decoder: a block flagged end-of-stream was added; encoder: 0,
                               then the index past the last real sample, -1 after the last block */
    int32_t last_w;         /* block-size flag (0 short, 1 long) of the previous block */
    int32_t w;              /* block-size flag of the current block */
    int32_t next_w;         /* block-size flag of the next block (decoder: -1, not known) */
    int32_t center_w;       /* buffer index of the current block's centre */
    int64_t granulepos;     /* granule position of the last finished sample; -1 when not known */
    int64_t sequence;       /* packet number of the last block (decoder), the next (encoder) */
    int64_t glue_bits;      /* bit counts accumulated from the blocks */
    int64_t time_bits;
    int64_t floor_bits;
    int64_t res_bits;
    struct vorbis_backend* backend; /* private state, owned */
} vorbis_dsp;

/* A retired store of a block's arena. */
typedef struct vorbis_arena_link {
    void* ptr;
    struct vorbis_arena_link* next;
} vorbis_arena_link;

/* One audio block in flight. Its arena hands out the per-packet memory, released in one step
 * at the start of the next packet. */
typedef struct vorbis_block {
    float** pcm;    /* per-channel block data (arena memory) */
    oggpack opb;    /* packet reader (decoding) or nominal packet writer (encoding) */
    int32_t last_w; /* block-size flags of the previous, this and the next block */
    int32_t w;
    int32_t next_w;
    int32_t pcmend;          /* samples in pcm: the block size, 0 for a block without audio */
    int32_t mode;            /* mode number of the packet */
    int32_t eof;             /* the packet is the last of the stream */
    int64_t granulepos;      /* granule position carried by the packet, -1 for none */
    int64_t sequence;        /* packet number */
    vorbis_dsp* dsp;         /* the state this block belongs to */
    void* store;             /* arena: current store */
    ptrdiff_t top;           /* arena: bytes used in the current store */
    ptrdiff_t size;          /* arena: size of the current store */
    ptrdiff_t retired;       /* arena: bytes used in stores retired since the last reset */
    vorbis_arena_link* reap; /* arena: chain of retired stores */
    int32_t glue_bits;       /* per-block bit counters, added into the DSP state */
    int32_t time_bits;
    int32_t floor_bits;
    int32_t res_bits;
    struct vorbis_block_internal* internal; /* encoder only, owned; NULL for a decoder */
} vorbis_block;

/* ---- Stream information ---- */
/* Zeroes info and attaches a zeroed private setup. */
SONAVEL_EXPORT void vorbis_info_init(vorbis_info* vi);
/* Frees the private setup and everything it owns, then zeroes info. */
SONAVEL_EXPORT void vorbis_info_clear(vorbis_info* vi);
/* The short (which 0) or long (which 1) block size; -1 when info has no setup. */
SONAVEL_EXPORT int vorbis_info_blocksize(vorbis_info* vi, int which);

/* ---- Comments ---- */
SONAVEL_EXPORT void vorbis_comment_init(vorbis_comment* vc);
/* Appends a copy of the NUL-terminated text. */
SONAVEL_EXPORT void vorbis_comment_add(vorbis_comment* vc, const char* comment);
/* Appends tag "=" contents. */
SONAVEL_EXPORT void vorbis_comment_add_tag(vorbis_comment* vc, const char* tag,
                                           const char* contents);
/* The text after "=" of the count-th (from 0) comment named tag, compared without regard to
 * case; it points into the stored comment. NULL when there are count or fewer matches. */
SONAVEL_EXPORT char* vorbis_comment_query(vorbis_comment* vc, const char* tag, int count);
/* The number of comments named tag. */
SONAVEL_EXPORT int vorbis_comment_query_count(vorbis_comment* vc, const char* tag);
/* Frees every comment, both arrays and the vendor string, then zeroes vc; NULL is accepted. */
SONAVEL_EXPORT void vorbis_comment_clear(vorbis_comment* vc);

/* ---- Blocks ---- */
/* Zeroes vb and binds it to v. Returns 0. */
SONAVEL_EXPORT int vorbis_block_init(vorbis_dsp* v, vorbis_block* vb);
/* Releases the arena (and an encoder block's writers), then zeroes vb. Returns 0. */
SONAVEL_EXPORT int vorbis_block_clear(vorbis_block* vb);

/* ---- Utilities ---- */
/* Seconds for a granule position: -1.0 for -1; other negative positions count as unsigned. */
SONAVEL_EXPORT double vorbis_granule_time(vorbis_dsp* v, int64_t granulepos);
/* "Quendel Sonavel 1.3.3". */
SONAVEL_EXPORT const char* vorbis_version_string(void);

/* ---- Header packets ---- */
/* 1 when op is flagged beginning-of-stream and starts with 1 "vorbis", else 0 (also for
 * NULL). Reads nothing into any record. */
SONAVEL_EXPORT int vorbis_synthesis_idheader(ogg_packet* op);
/* Reads one header packet (identification, comment, setup, in that order) into vi and vc.
 * 0, VORBIS_ERR_NOT_VORBIS, VORBIS_ERR_BAD_HEADER, VORBIS_ERR_VERSION or VORBIS_ERR_FAULT. A
 * failed identification or setup header clears vi; a failed comment header clears vc. */
SONAVEL_EXPORT int vorbis_synthesis_headerin(vorbis_info* vi, vorbis_comment* vc, ogg_packet* op);
/* Builds the three header packets of a state; their data belong to the state and stay valid
 * until the next call or vorbis_dsp_clear. 0, VORBIS_ERR_FAULT without a back-end,
 * VORBIS_ERR_NOT_IMPLEMENTED when a part cannot be written (all three packets zeroed). */
SONAVEL_EXPORT int vorbis_analysis_headerout(vorbis_dsp* v, vorbis_comment* vc, ogg_packet* op,
                                             ogg_packet* op_comm, ogg_packet* op_code);
/* A stand-alone comment header packet in caller-owned heap memory (free it with
 * ogg_packet_clear). 0, or VORBIS_ERR_NOT_IMPLEMENTED. */
SONAVEL_EXPORT int vorbis_commentheader_out(vorbis_comment* vc, ogg_packet* op);

/* ---- Synthesis ----
 * Order: headers into vi; optionally vorbis_synthesis_halfrate; vorbis_synthesis_init;
 * vorbis_block_init; per packet vorbis_synthesis then vorbis_synthesis_blockin, then
 * vorbis_synthesis_pcmout / vorbis_synthesis_read until pcmout gives 0. */
/* 0; 1 when no decoder can be built (v is then zeroed; vi's codebooks may be gone). */
SONAVEL_EXPORT int vorbis_synthesis_init(vorbis_dsp* v, vorbis_info* vi);
/* Forgets the overlap and the granule position (after a seek). 0, or -1 without setup. */
SONAVEL_EXPORT int vorbis_synthesis_restart(vorbis_dsp* v);
/* Frees everything the state owns and zeroes it; NULL is accepted. */
SONAVEL_EXPORT void vorbis_dsp_clear(vorbis_dsp* v);
/* Decodes an audio packet into vb. 0, VORBIS_ERR_NOT_AUDIO or VORBIS_ERR_BAD_PACKET. */
SONAVEL_EXPORT int vorbis_synthesis(vorbis_block* vb, ogg_packet* op);
/* Reads an audio packet's header only (no audio), for position tracking. */
SONAVEL_EXPORT int vorbis_synthesis_trackonly(vorbis_block* vb, ogg_packet* op);
/* The packet's block size, VORBIS_ERR_NOT_AUDIO or VORBIS_ERR_BAD_PACKET. */
SONAVEL_EXPORT int vorbis_packet_blocksize(vorbis_info* vi, ogg_packet* op);
/* Overlap-adds a decoded block into the state. 0; VORBIS_ERR_INVALID for NULL or while
 * finished samples are still unread. */
SONAVEL_EXPORT int vorbis_synthesis_blockin(vorbis_dsp* v, vorbis_block* vb);
/* Number of finished samples; with pcm given, per-channel pointers to them. */
SONAVEL_EXPORT int vorbis_synthesis_pcmout(vorbis_dsp* v, float*** pcm);
/* Consumes samples finished samples. 0; VORBIS_ERR_INVALID when more than are ready or
 * negative. */
SONAVEL_EXPORT int vorbis_synthesis_read(vorbis_dsp* v, int samples);
/* Samples from the first unread one to the end of the last block's overlap, made contiguous;
 * with pcm given, per-channel pointers to them. 0 before any block. */
SONAVEL_EXPORT int vorbis_synthesis_lapout(vorbis_dsp* v, float*** pcm);
/* The decoder's rising half-window for block-size flag w (0 short, 1 long), or NULL. */
SONAVEL_EXPORT const float* vorbis_window(vorbis_dsp* v, int w);
/* Selects half-rate decoding (before vorbis_synthesis_init). 0; -1 when turning it on with
 * short blocks of 64 samples or fewer. */
SONAVEL_EXPORT int vorbis_synthesis_halfrate(vorbis_info* vi, int flag);
/* 1 while half-rate decoding is selected, else 0. */
SONAVEL_EXPORT int vorbis_synthesis_halfrate_p(vorbis_info* vi);

/* ---- Analysis ----
 * Order: an encoder setup fills vi; vorbis_analysis_init; vorbis_block_init;
 * vorbis_analysis_headerout; per piece of input vorbis_analysis_buffer, the samples written,
 * vorbis_analysis_wrote, then vorbis_analysis_blockout until it gives 0; at the end
 * vorbis_analysis_wrote (v, 0) and the blockout loop once more. */
/* 0; 1 when vi has no setup, its short blocks are below 256 samples or memory runs out (v is
 * then zeroed). */
SONAVEL_EXPORT int vorbis_analysis_init(vorbis_dsp* v, vorbis_info* vi);
/* Per-channel pointers to room for at least vals samples each. Frees the header packets of
 * vorbis_analysis_headerout. NULL (nothing buffered is lost) when the buffer would pass
 * 2^31 - 1 samples per channel, memory runs out, or v is not an encoder. */
SONAVEL_EXPORT float** vorbis_analysis_buffer(vorbis_dsp* v, int vals);
/* Announces vals samples written into the room of the last buffer call; vals <= 0 ends the
 * input. 0; VORBIS_ERR_INVALID when vals exceeds that room, after the end, or when v is not an
 * encoder; VORBIS_ERR_FAULT when no memory is left for the end's tail (the end may be announced
 * again). */
SONAVEL_EXPORT int vorbis_analysis_wrote(vorbis_dsp* v, int vals);
/* Cuts the next block into vb (bound to v by vorbis_block_init). 1 when vb was filled; 0 when
 * more input is needed, all blocks are out, or the block's memory cannot be had. */
SONAVEL_EXPORT int vorbis_analysis_blockout(vorbis_dsp* v, vorbis_block* vb);

/* ---- Encoding and bitrate management ----
 * Per block of vorbis_analysis_blockout: vorbis_analysis (vb, op) takes the packet directly
 * (unmanaged streams only); or vorbis_analysis (vb, NULL), vorbis_bitrate_addblock (vb) and
 * vorbis_bitrate_flushpacket (v, op) until it gives 0. A packet's data belong to the block and
 * stay valid until the block is analysed again or cleared. */
/* Encodes the block into its packet versions (all fifteen when managed, else the nominal one)
 * and with op given hands out the nominal one. 0; -1 when the setup's floor or residue cannot
 * encode; VORBIS_ERR_INVALID for a block without encoder state or op given on a managed
 * stream; VORBIS_ERR_FAULT when memory runs out (no packet handed out). */
SONAVEL_EXPORT int vorbis_analysis(vorbis_block* vb, ogg_packet* op);
/* 1 when vb's state manages the bitrate, else 0. */
SONAVEL_EXPORT int vorbis_bitrate_managed(vorbis_block* vb);
/* Chooses the packet version of an analysed block (padding or truncating it when no version
 * meets the limits) and makes it pending. 0; -1 when unmanaged and a packet is still pending
 * (which stays); VORBIS_ERR_INVALID for a block without encoder state; VORBIS_ERR_FAULT when
 * padding ran out of memory. */
SONAVEL_EXPORT int vorbis_bitrate_addblock(vorbis_block* vb);
/* Hands out the pending packet (into op when given) and clears it: 1; 0 when none is
 * pending. */
SONAVEL_EXPORT int vorbis_bitrate_flushpacket(vorbis_dsp* vd, ogg_packet* op);

/* ---- LSP ---- */
/* LPC coefficients to line spectral pair angles (m of each). 0, or -1 when a polynomial has
 * complex roots. */
SONAVEL_EXPORT int vorbis_lpc_to_lsp(float* lpc, float* lsp, int m);

#ifdef __cplusplus
}
#endif

#endif /* SONAVEL_H */
