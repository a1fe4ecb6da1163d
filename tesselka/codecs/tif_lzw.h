// The LZW codec state shared by its set-up, decoder and encoder units.
#pragma once

#include "codecs/tif_predict.h"

namespace lzw {

constexpr int BITS_MIN = 9;
constexpr int BITS_MAX = 12;
constexpr uint16_t CODE_CLEAR = 256;
constexpr uint16_t CODE_EOI = 257;
constexpr uint16_t CODE_FIRST = 258;
constexpr uint16_t CODE_MAX = (1 << BITS_MAX) - 1;  // 4095
constexpr int HSIZE = 9001;                         // hash slots, prime
constexpr int HSHIFT = 13 - 8;
// 4096 codes and spare entries, so a stream adding strings past the 12-bit codes fails only
// when these are used up.
constexpr int CSIZE = (1 << BITS_MAX) + 1023;
constexpr long CHECK_GAP = 10000;  // input bytes between compression-ratio checks

inline uint16_t MAXCODE(int n) {
    return static_cast<uint16_t>((1 << n) - 1);
}

}  // namespace lzw

struct LZWCodeEntry {
    LZWCodeEntry* prefix;  // the string without its last byte; null for single bytes
    uint16_t length;       // bytes in the string; 0 for an entry not yet defined
    uint8_t value;         // last byte
    uint8_t first;         // first byte
};

struct LZWHashEntry {
    long key;  // (byte << 12) + prefix code; negative for an empty slot
    uint16_t code;
};

struct LZWCoderState {
    TIFFPredictorState predict;  // first: the core reads the predictor from here
    uint16_t nbits;
    uint16_t limit_code;
    uint16_t next_code;
    uint64_t bit_buffer;
    long bit_count;
    long dec_mask;
    long dec_restart_count;
    uint64_t dec_bits_left;
    TIFFCodeMethod dec_decoder;
    LZWCodeEntry* dec_pending;
    LZWCodeEntry* dec_previous;
    LZWCodeEntry* dec_next_free;
    LZWCodeEntry* dec_width_limit;
    LZWCodeEntry* dec_codetab;
    uint16_t enc_prefix;
    long enc_next_check;
    long enc_best_ratio;
    long enc_bytes_in;
    long enc_bits_out;
    uint8_t* enc_flush_limit;
    LZWHashEntry* enc_hashtab;
};

inline LZWCoderState* LZWState(TIFF* tif) {
    return reinterpret_cast<LZWCoderState*>(tif->tif_data);
}

int LZWDecode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t s);
int LZWDecodeCompat(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t s);
int LZWEncode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s);
int LZWPostEncode(TIFF* tif);
// Empties the hash table.
void LZWClearHash(LZWCoderState* sp);
