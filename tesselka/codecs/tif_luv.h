// The LogLuv codec state and the converters between a caller's pixel form and the codec's
// translation buffer of encoded values.
#pragma once

#include "core/tiffiop.h"

struct LogLuvState;
// Converts n pixels between the caller's buffer op and the translation buffer.
using LogLuvConvertFn = void (*)(LogLuvState* sp, uint8_t* op, tmsize_t n);

struct LogLuvState {
    int user_datafmt;  // LOGLUV_DATAFMT_*
    int encode_meth;   // LOGLUV_ENCODE_*
    int pixel_size;    // bytes of one pixel in the caller's form
    uint8_t* tbuf;     // the encoded values: 16-bit for LogL, 32-bit for LogLuv
    tmsize_t tbuflen;  // capacity of tbuf in pixels
    LogLuvConvertFn tfunc;
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
};

// The neutral chromaticity (equal-energy white).
constexpr double U_NEU = 0.210526316;
constexpr double V_NEU = 0.473684211;

// Converters: decoding reads tbuf and writes op, encoding reads op and writes tbuf.
void L16toY(LogLuvState* sp, uint8_t* op, tmsize_t n);
void L16toGry(LogLuvState* sp, uint8_t* op, tmsize_t n);
void L16fromY(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv24toXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv24toLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv24toRGB(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv24fromXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv24fromLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv32toXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv32toLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv32toRGB(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv32fromXYZ(LogLuvState* sp, uint8_t* op, tmsize_t n);
void Luv32fromLuv48(LogLuvState* sp, uint8_t* op, tmsize_t n);
// The caller's form is the codec's own: a plain copy (to: decoding).
void copy_to_user16(LogLuvState* sp, uint8_t* op, tmsize_t n);
void copy_to_user32(LogLuvState* sp, uint8_t* op, tmsize_t n);
void copy_from_user16(LogLuvState* sp, uint8_t* op, tmsize_t n);
void copy_from_user32(LogLuvState* sp, uint8_t* op, tmsize_t n);
