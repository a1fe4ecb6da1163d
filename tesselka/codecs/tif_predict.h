// The predictor state that begins the codec state of the LZW, Deflate and PixarLog codecs, and
// the predictor's entry points.
#pragma once

#include <cstddef>

#include "core/tiffiop.h"

// One row routine: 0 when it could not run (its scratch row could not be allocated).
using TIFFPredictRowMethod = int (*)(TIFF* tif, uint8_t* row, tmsize_t cc);

struct TIFFPredictorState {
    int predictor;     // the Predictor value; 1 after TIFFPredictorInit
    tmsize_t stride;   // SamplesPerPixel for contiguous samples, else 1
    tmsize_t rowsize;  // TIFFTileRowSize or TIFFScanlineSize
    TIFFCodeMethod encoderow;
    TIFFCodeMethod encodestrip;
    TIFFCodeMethod encodetile;
    TIFFPredictRowMethod encodepfunc;
    TIFFCodeMethod decoderow;
    TIFFCodeMethod decodestrip;
    TIFFCodeMethod decodetile;
    TIFFPredictRowMethod decodepfunc;
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    TIFFPrintMethod printdir;
    TIFFBoolMethod setupdecode;
    TIFFBoolMethod setupencode;
};
static_assert(offsetof(TIFFPredictorState, predictor) == 0);
