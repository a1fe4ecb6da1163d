// The CCITT fax codec state (schemes 2, 3, 4 and 32771) shared by its set-up, decoder and
// encoder units.
#pragma once

#include "core/tiffiop.h"

enum class FaxRowTag : uint8_t { k1D, k2D };

struct FaxCodecState {
    int open_mode;  // the handle's tif_mode at initialisation
    int fax_mode;   // FAXMODE_* bits
    tmsize_t row_size;
    uint32_t row_pixels;
    uint16_t clean_fax_data;
    uint32_t bad_fax_run;
    uint32_t bad_fax_lines;
    uint32_t group_options;  // Group3Options or Group4Options
    TIFFVGetMethod vget_parent;
    TIFFVSetMethod vset_parent;
    TIFFPrintMethod print_parent;
    const unsigned char* bit_order_map;
    uint32_t bit_acc;
    int bit_count;
    int eol_seen;
    TIFFFaxFillFunc fill_runs;
    uint32_t* run_store;
    uint32_t* ref_runs;  // NULL for 1-D coding
    uint32_t* cur_runs;
    uint32_t run_capacity;  // entries of each of cur_runs and ref_runs
    uint32_t ref_len;       // entries of ref_runs in use, its two closing zeros included
    FaxRowTag row_tag;
    uint8_t* ref_line;
    int rows_left_2d;
    int k_factor;
    int line_no;
    bool write_failed;       // a raw-buffer flush failed while encoding this strip
    uint64_t strip_flushed;  // bytes of this strip handed to the core before the raw buffer's
};

inline FaxCodecState* FaxState(TIFF* tif) {
    return reinterpret_cast<FaxCodecState*>(tif->tif_data);
}

inline bool fax_is_2d(const TIFF* tif, const FaxCodecState* sp) {
    return tif->tif_dir.td_compression == COMPRESSION_CCITTFAX4 ||
           (sp->group_options & GROUP3OPT_2DENCODING) != 0;
}

// Decoding (tif_fax3_dec)
int Fax3PreDecode(TIFF* tif, uint16_t s);
int Fax3Decode1D(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t s);
int Fax3Decode2D(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t s);
int Fax4Decode(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t s);
int Fax3DecodeRLE(TIFF* tif, uint8_t* buf, tmsize_t occ, uint16_t s);

// Encoding (tif_fax3_enc)
int Fax3PreEncode(TIFF* tif, uint16_t s);
int Fax3Encode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s);
int Fax4Encode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s);
int Fax3PostEncode(TIFF* tif);
int Fax4PostEncode(TIFF* tif);
void Fax3Close(TIFF* tif);
