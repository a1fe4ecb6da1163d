/* sonavel_setup: the codec's private setup record behind vorbis_info.codec_setup, with the
 * mode, mapping, floor, residue, codebook, psychoacoustic, bitrate and encoder-settings records
 * it holds, and the back-end registries through which floors, residues and mappings are
 * reached. The encoder setup library fills these records directly, so field order and widths
 * are fixed. vorbis_info_clear frees what the setup points to, except static codebooks whose
 * allocated flag is 0. */
#ifndef SONAVEL_SETUP_H
#define SONAVEL_SETUP_H

#include <stdint.h>

#include "sonavel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One mode: block flag (0 short, 1 long), window and transform type (0), mapping number. */
typedef struct vorbis_mode_info {
    int32_t blockflag;
    int32_t windowtype;
    int32_t transformtype;
    int32_t mapping;
} vorbis_mode_info;

/* Mapping type 0: channels grouped into submaps, and the coupled channel pairs. */
typedef struct mapping0_info {
    int32_t submaps;           /* 1..16 */
    int32_t chmuxlist[256];    /* submap of each channel */
    int32_t floorsubmap[16];   /* floor of each submap */
    int32_t residuesubmap[16]; /* residue of each submap */
    int32_t coupling_steps;    /* 0..256 */
    int32_t coupling_mag[256]; /* magnitude channel of each step */
    int32_t coupling_ang[256]; /* angle channel of each step */
} mapping0_info;

/* A codebook as a setup header stores it. */
typedef struct vorbis_staticbook {
    int32_t dim;         /* values per vector */
    int32_t entries;     /* number of entries */
    int32_t* lengthlist; /* codeword length of each entry, 0 for an entry without codeword */
    int32_t maptype;     /* 0 no values, 1 lattice, 2 listed values */
    int32_t q_min;       /* minimum value, packed float */
    int32_t q_delta;     /* step, packed float */
    int32_t q_quant;     /* bits per quantised value, 1..16 */
    int32_t q_sequencep; /* 1 when each vector's values accumulate */
    int32_t* quantlist;  /* lattice: quantvals values; listed: entries x dim values */
    int32_t allocated;   /* 1 for heap books; 0 for constant books, which are never freed */
} vorbis_staticbook;

/* Floor type 0 (LSP): settings from the setup header. */
typedef struct floor0_info {
    int32_t lsp_order;     /* LSP coefficients, at least 1 */
    int32_t rate;          /* sample rate of the Bark map, at least 1 */
    int32_t bark_map_size; /* Bark bins of the map, at least 1 */
    int32_t amp_bits;      /* width of the amplitude field */
    int32_t amp_offset_db; /* amplitude scale and offset in dB */
    int32_t book_count;    /* 1..16 */
    int32_t books[16];     /* codebooks of the coefficient vectors */
} floor0_info;

/* Floor type 1 (piecewise linear): posts along the half spectrum. */
typedef struct floor1_info {
    int32_t partitions;              /* 0..31 */
    int32_t partition_class[31];     /* class of each partition, 0..15 */
    int32_t class_dim[16];           /* posts per partition of each class, 1..8 */
    int32_t class_subclass_bits[16]; /* 0..3: the class has 2^bits sub-books */
    int32_t class_master_book[16];   /* codebook of a class's subclass word */
    int32_t class_sub_books[16][8];  /* sub-book of each subclass; -1: no book, value 0 */
    int32_t multiplier;              /* 1..4, Y step of the quantised floor */
    int32_t post_x[65];              /* X of each post; [0] = 0, [1] = 2^range bits */
    float fit_max_over;              /* encoder fitting limits */
    float fit_max_under;
    float fit_max_error;
    float fit_weight;
    float fit_atten;
    int32_t line_count; /* written by the encoder setup; never read by the codec */
} floor1_info;

/* Residue types 0, 1 and 2 share this configuration. */
typedef struct res0_info {
    int32_t begin;                /* first spectral position coded */
    int32_t end;                  /* first position not coded */
    int32_t grouping;             /* values per partition, at least 1 */
    int32_t partitions;           /* partition classes, 1..64 */
    int32_t partition_words;      /* partitions ^ the group book's dimension */
    int32_t group_book;           /* codebook of the partition words */
    int32_t cascade[64];          /* per class, a bit map of the passes that carry values */
    int32_t books[512];           /* stage codebooks: per class one per set bit, lowest first */
    int32_t class_peak_limit[64]; /* encoder classification thresholds */
    int32_t class_second_limit[64];
} res0_info;

/* Psychoacoustic settings of one block type (encoder only). */
typedef struct vorbis_psy_info {
    int32_t block_flag;         /* 0 short block, 1 long block */
    float ath_adjust_att;       /* dB added to the local peak to place the threshold of hearing */
    float ath_max_att;          /* lowest placement of that threshold */
    float tone_master_att[3];   /* tone-mask attenuation per offset selection */
    float tone_centre_boost;    /* dB added at the centre of every masking curve */
    float tone_decay;           /* dB per eighth octave of decay of that boost */
    float tone_abs_limit;       /* highest level of a tone mask */
    float tone_att[17];         /* per band attenuation of the masking curves */
    int32_t noise_mask_enabled; /* noise masking switch */
    float noise_max_supp;       /* ceiling of the offset noise mask */
    float noise_window_lo;      /* Bark width of the noise window below a line */
    float noise_window_hi;      /* Bark width above a line */
    int32_t noise_window_lo_min;
    int32_t noise_window_hi_min;
    int32_t noise_window_fixed;
    float noise_offset[3][17]; /* per offset selection and band */
    float noise_compand[40];   /* by rounded noise level in dB */
    float max_curve_db;        /* level onto which the block's peak is mapped */
    int32_t normalize_enabled; /* noise normalisation switch */
    int32_t normalize_start;
    int32_t normalize_partition;
    double normalize_threshold;
} vorbis_psy_info;

/* Psychoacoustic settings shared by all blocks (encoder only). */
typedef struct vorbis_psy_global {
    int32_t eighth_octave_lines;
    float preecho_thresh[7];
    float postecho_thresh[7];
    float stretch_penalty;
    float preecho_min_energy;
    float ampmax_att_per_sec;
    int32_t coupling_pk_khz[15];
    int32_t coupling_point_limit[2][15];
    int32_t coupling_prepoint_amp[15];
    int32_t coupling_postpoint_amp[15];
    int32_t sliding_lowpass[2][15];
} vorbis_psy_global;

/* Bitrate management settings (encoder only). */
typedef struct vorbis_bitrate_info {
    int32_t avg_bitrate; /* bits per second; 0 or less: no average target */
    int32_t min_bitrate;
    int32_t max_bitrate;
    int32_t reservoir_bits; /* 0 or less turns management off */
    double reservoir_bias;  /* fraction of the reservoir that is the desired fill */
    double slew_damping;
} vorbis_bitrate_info;

/* Encoder settings of one block type: positions in the template's settings. */
typedef struct vorbis_encode_blocktype {
    double tone_mask_setting;
    double tone_peak_setting;
    double noise_bias_setting;
    double noise_compand_setting;
} vorbis_encode_blocktype;

struct ve_setup_template; /* a built-in mode template of the encoder setup */

/* High-level encoder settings; written and read only by the encoder setup. */
typedef struct vorbis_encode_setup {
    int32_t locked;                                 /* codec setup built: no more requests */
    const struct ve_setup_template* setup_template; /* the chosen template; NULL until then */
    double base_setting;
    double impulse_noisetune;
    float request;
    int32_t managed;
    int32_t bitrate_min;
    int32_t bitrate_av;
    double bitrate_av_damp;
    int32_t bitrate_max;
    int32_t bitrate_reservoir;
    double bitrate_reservoir_bias;
    int32_t impulse_block;
    int32_t noise_normalize;
    int32_t coupling;
    double stereo_point_setting;
    double lowpass_khz;
    int32_t lowpass_set;
    double ath_floating_db;
    double ath_absolute_db;
    double amplitude_track_db_per_sec;
    double global_setting;
    vorbis_encode_blocktype blocks[4]; /* impulse, padding, transition, long */
} vorbis_encode_setup;

struct vorbis_book; /* a decode or encode codebook, built by the codec */

/* The private setup record. */
typedef struct vorbis_codec_setup {
    int32_t blocksizes[2]; /* short and long block size: powers of two, 64..8192 */
    int32_t modes;         /* entries in use in the tables below */
    int32_t maps;
    int32_t floors;
    int32_t residues;
    int32_t books;
    int32_t psys;
    vorbis_mode_info* mode_param[64];
    int32_t map_type[64];
    mapping0_info* map_param[64];
    int32_t floor_type[64];
    void* floor_param[64]; /* floor0_info or floor1_info by floor_type */
    int32_t residue_type[64];
    res0_info* residue_param[64];
    vorbis_staticbook* book_param[256];
    struct vorbis_book* fullbooks; /* books decode or encode books; built by the codec */
    vorbis_psy_info* psy_param[4];
    vorbis_psy_global psy_g_param;
    vorbis_bitrate_info bitrate_info;
    vorbis_encode_setup encode_setup; /* read and written only by the encoder setup */
    int32_t halfrate_flag;            /* 1 while half-rate decoding is selected */
} vorbis_codec_setup;

/* ---- Back-end registries: a type number of the setup indexes them ---- */

typedef struct floor_exportbundle {
    void (*pack)(void* info, oggpack* opb);
    void* (*unpack)(vorbis_info* vi, oggpack* opb);
    void* (*look)(vorbis_dsp* vd, void* info);
    void (*free_info)(void* info);
    void (*free_look)(void* look);
    void* (*inverse1)(vorbis_block* vb, void* look);
    int (*inverse2)(vorbis_block* vb, void* look, void* memo, float* out);
} floor_exportbundle;

typedef struct residue_exportbundle {
    void (*pack)(void* info, oggpack* opb);
    void* (*unpack)(vorbis_info* vi, oggpack* opb);
    void* (*look)(vorbis_dsp* vd, void* info);
    void (*free_info)(void* info);
    void (*free_look)(void* look);
    int32_t** (*classify)(vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch);
    int (*forward)(oggpack* opb, vorbis_block* vb, void* look, int32_t** in, int* nonzero, int ch,
                   int32_t** partword, int submap);
    int (*inverse)(vorbis_block* vb, void* look, float** in, int* nonzero, int ch);
} residue_exportbundle;

typedef struct mapping_exportbundle {
    void (*pack)(vorbis_info* vi, void* info, oggpack* opb);
    void* (*unpack)(vorbis_info* vi, oggpack* opb);
    void (*free_info)(void* info);
    int (*forward)(vorbis_block* vb);
    int (*inverse)(vorbis_block* vb, void* info);
} mapping_exportbundle;

/* Floor types 0 and 1. */
SONAVEL_EXPORT extern const floor_exportbundle* const _floor_P[2];
/* Residue types 0, 1 and 2. */
SONAVEL_EXPORT extern const residue_exportbundle* const _residue_P[3];
/* Mapping type 0. */
SONAVEL_EXPORT extern const mapping_exportbundle* const _mapping_P[1];

#ifdef __cplusplus
}
#endif

#endif /* SONAVEL_SETUP_H */
