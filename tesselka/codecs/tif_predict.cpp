// The Predictor tag: horizontal differencing of integer samples and the floating-point
// predictor, wrapped around a codec's set-up, coders and tag methods.
#include "codecs/tif_predict.h"

#include "dsp/predict.h"

namespace {

// The table's length is repeated as the literal 1 passed to _TIFFMergeFields in TIFFPredictorInit,
// so a new entry needs that count raised too. FIELD_CODEC is the bit that PredictorVSetField sets
// and PredictorPrintDir tests.
const TIFFField predictFields[] = {
    {TIFFTAG_PREDICTOR, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UINT16, FIELD_CODEC, 0,
     0, "Predictor", nullptr},
};

// The cast works only while the codec's own state, stored in tif_data, begins with a
// TIFFPredictorState.
TIFFPredictorState* PredictorState(TIFF* tif) {
    return reinterpret_cast<TIFFPredictorState*>(tif->tif_data);
}

tmsize_t stride_of(TIFF* tif) {
    return PredictorState(tif)->stride;
}

// Binds a typed row kernel to the byte-based call the predictor slots use. The division drops
// trailing bytes that do not fill a sample: 7 bytes of uint16_t give 3 samples. The row must be
// suitably aligned for T.
template <typename T, void (*K)(T*, size_t, size_t) noexcept>
int run(TIFF* tif, uint8_t* row, tmsize_t cc) {
    K(reinterpret_cast<T*>(row), static_cast<size_t>(cc) / sizeof(T),
      static_cast<size_t>(stride_of(tif)));
    return 1;
}

// These named wrappers fill the decodepfunc and encodepfunc slots, and the set-up functions later
// compare the slots with their addresses to choose a byte-swapping variant.
int horAcc8(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint8_t, tesselka::hor_acc8>(tif, row, cc);
}
int horAcc16(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint16_t, tesselka::hor_acc16>(tif, row, cc);
}
int horAcc32(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint32_t, tesselka::hor_acc32>(tif, row, cc);
}
int horDiff8(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint8_t, tesselka::hor_diff8>(tif, row, cc);
}
int horDiff16(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint16_t, tesselka::hor_diff16>(tif, row, cc);
}
int horDiff32(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return run<uint32_t, tesselka::hor_diff32>(tif, row, cc);
}

// File order to host order first (every value, also in rows too short to accumulate).
int swabHorAcc16(TIFF* tif, uint8_t* row, tmsize_t cc) {
    // Swapping must come before the sums because carries cross bytes. Big-endian differences 00
    // FF, 00 01 read on a little-endian host without a swap are 0xFF00 and 0x0100, which add up to
    // 0 in 16 bits; swapped first, they give 255 and then 256.
    TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row), cc / 2);
    return horAcc16(tif, row, cc);
}
int swabHorAcc32(TIFF* tif, uint8_t* row, tmsize_t cc) {
    TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(row), cc / 4);
    return horAcc32(tif, row, cc);
}

// Encoding into the other byte order: the samples come in host order (the core's swap hook is
// switched off), are differenced there and then put into file order.
int swabHorDiff16(TIFF* tif, uint8_t* row, tmsize_t cc) {
    horDiff16(tif, row, cc);
    // Only now may the bytes be reordered, since the subtraction borrows between the bytes of a
    // sample.
    TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(row), cc / 2);
    return 1;
}
int swabHorDiff32(TIFF* tif, uint8_t* row, tmsize_t cc) {
    horDiff32(tif, row, cc);
    TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(row), cc / 4);
    return 1;
}

// The floating-point routines need one scratch row per call.
int fp(TIFF* tif, uint8_t* row, tmsize_t cc, bool encode) {
    const auto b = static_cast<size_t>(tif->tif_dir.td_bitspersample / 8);
    // A sample narrower than one byte or an empty row counts as success and leaves the row
    // untouched; the test also guards the division below.
    if (b == 0 || cc <= 0) return 1;
    // Only whole samples are handled: with 4-byte samples, a 10-byte row gives w = 2 and an 8-byte
    // scratch buffer.
    const size_t w = static_cast<size_t>(cc) / b;
    auto* scratch = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(w * b)));
    if (!scratch) {
        TIFFErrorExt(tif->tif_clientdata, encode ? "fpDiff" : "fpAcc",
                     "Out of memory allocating %ld byte temp buffer.", static_cast<long>(w * b));
        return 0;
    }
    const auto s = static_cast<size_t>(stride_of(tif));
    if (encode)
        tesselka::fp_diff(row, w, b, s, scratch);
    else
        tesselka::fp_acc(row, w, b, s, scratch);
    _TIFFfree(scratch);
    return 1;
}
int fpAcc(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return fp(tif, row, cc, false);
}
int fpDiff(TIFF* tif, uint8_t* row, tmsize_t cc) {
    return fp(tif, row, cc, true);
}

// Validates the tag against the directory and derives the stride and row size that the row
// functions and tile loops read. It has to succeed before a wrapper is installed, so the later
// code can rely on a supported predictor value.
int PredictorSetup(TIFF* tif) {
    static const char module[] = "PredictorSetup";
    TIFFPredictorState* sp = PredictorState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    switch (sp->predictor) {
        case PREDICTOR_NONE:
            // Nothing else is computed here, because without a predictor the set-up functions
            // install no wrappers.
            return 1;
        case PREDICTOR_HORIZONTAL:
            if (td->td_bitspersample != 8 && td->td_bitspersample != 16 &&
                td->td_bitspersample != 32) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Horizontal differencing \"Predictor\" not supported with %d-bit "
                             "samples",
                             td->td_bitspersample);
                return 0;
            }
            break;
        case PREDICTOR_FLOATINGPOINT:
            if (td->td_sampleformat != SAMPLEFORMAT_IEEEFP) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Floating point \"Predictor\" not supported with %d data format",
                             td->td_sampleformat);
                return 0;
            }
            break;
        default:
            TIFFErrorExt(tif->tif_clientdata, module, "\"Predictor\" value %d not supported",
                         sp->predictor);
            return 0;
    }
    // A sample is predicted from the same channel of the pixel before it. Interleaved RGB has
    // stride 3, so 10 20 30 12 21 33 is stored as 10 20 30 2 1 3; with separate planes the
    // neighbour is 1 sample away.
    sp->stride = td->td_planarconfig == PLANARCONFIG_CONTIG ? td->td_samplesperpixel : 1;
    // Prediction restarts at each row, so this must be the byte length of one row of a tile or of
    // a strip, whichever the image uses.
    sp->rowsize = isTiled(tif) ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    return sp->rowsize != 0;
}

// The codec first decompresses the differences into the caller's buffer, then the predictor turns
// them into samples in place. A codec failure skips the second step.
int PredictorDecodeRow(TIFF* tif, uint8_t* op0, tmsize_t occ0, uint16_t s) {
    TIFFPredictorState* sp = PredictorState(tif);
    if (!sp->decoderow(tif, op0, occ0, s)) return 0;
    return sp->decodepfunc(tif, op0, occ0);
}

// Rows one after another; a last partial row (a shorter request) is accumulated as far as it
// goes.
int PredictorDecodeTile(TIFF* tif, uint8_t* op0, tmsize_t occ0, uint16_t s) {
    TIFFPredictorState* sp = PredictorState(tif);
    if (!sp->decodetile(tif, op0, occ0, s)) return 0;
    const tmsize_t rowsize = sp->rowsize;
    // The loop advances by this amount, so zero or a negative value would keep it from finishing.
    if (rowsize <= 0) return 0;
    for (tmsize_t at = 0; at < occ0; at += rowsize) {
        // With a row size of 300 and a request of 700 bytes, the passes start at 0, 300 and 600
        // and cover 300, 300 and 100 bytes.
        const tmsize_t n = occ0 - at < rowsize ? occ0 - at : rowsize;
        if (!sp->decodepfunc(tif, op0 + at, n)) return 0;
    }
    return 1;
}

// Differencing happens directly in bp, so the buffer passed in holds differences afterwards,
// unlike in PredictorEncodeTile, which works on a copy.
int PredictorEncodeRow(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s) {
    TIFFPredictorState* sp = PredictorState(tif);
    if (!sp->encodepfunc(tif, bp, cc)) return 0;
    return sp->encoderow(tif, bp, cc, s);
}

int PredictorEncodeTile(TIFF* tif, uint8_t* bp0, tmsize_t cc0, uint16_t s) {
    static const char module[] = "PredictorEncodeTile";
    TIFFPredictorState* sp = PredictorState(tif);
    auto* working = static_cast<uint8_t*>(_TIFFmalloc(cc0));
    if (!working) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory allocating %ld byte temp buffer.",
                     static_cast<long>(cc0));
        return 0;
    }
    // The copy keeps the caller's samples intact, as each row is differenced in place before the
    // codec reads it.
    _TIFFmemcpy(working, bp0, cc0);
    const tmsize_t rowsize = sp->rowsize;
    // A bad row size or a failed row clears ok instead of returning, so that the buffer is still
    // released below.
    int ok = rowsize > 0;
    for (tmsize_t at = 0; ok && at < cc0; at += rowsize) {
        const tmsize_t n = cc0 - at < rowsize ? cc0 - at : rowsize;
        ok = sp->encodepfunc(tif, working + at, n);
    }
    const int result = ok ? sp->encodetile(tif, working, cc0, s) : 0;
    _TIFFfree(working);
    return result;
}

int PredictorSetupDecode(TIFF* tif) {
    TIFFPredictorState* sp = PredictorState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    // The codec's set-up runs first so that any decoders it installs are already in the slots when
    // they are saved below.
    if (!sp->setupdecode(tif) || !PredictorSetup(tif)) return 0;
    if (sp->predictor == PREDICTOR_HORIZONTAL || sp->predictor == PREDICTOR_FLOATINGPOINT) {
        if (sp->predictor == PREDICTOR_HORIZONTAL) {
            // PredictorSetup has admitted only 8, 16 and 32 bits for this predictor, so the last
            // branch means 32.
            sp->decodepfunc = td->td_bitspersample == 8    ? horAcc8
                              : td->td_bitspersample == 16 ? horAcc16
                                                           : horAcc32;
        } else {
            sp->decodepfunc = fpAcc;
        }
        // The wrappers take the slots once; a second set-up keeps them in front of the
        // codec's (possibly new) decoders.
        if (tif->tif_decoderow != PredictorDecodeRow) {
            // Without the test above, a second set-up could save PredictorDecodeRow as its own
            // target, and it would then call itself endlessly.
            sp->decoderow = tif->tif_decoderow;
            tif->tif_decoderow = PredictorDecodeRow;
            sp->decodestrip = tif->tif_decodestrip;
            tif->tif_decodestrip = PredictorDecodeTile;
            sp->decodetile = tif->tif_decodetile;
            tif->tif_decodetile = PredictorDecodeTile;
        }
        // When file and host order differ, the post-decode swap is replaced by one inside the row
        // function; keeping both would swap the samples twice. 8-bit rows match no branch, as
        // single bytes have no order.
        if (tif->tif_flags & TIFF_SWAB) {
            if (sp->decodepfunc == horAcc16) {
                sp->decodepfunc = swabHorAcc16;
                tif->tif_postdecode = _TIFFNoPostDecode;
            } else if (sp->decodepfunc == horAcc32) {
                sp->decodepfunc = swabHorAcc32;
                tif->tif_postdecode = _TIFFNoPostDecode;
            } else if (sp->decodepfunc == fpAcc) {
                // The row function stays the same here; only the later swap is dropped, because
                // fpAcc already leaves host-order values.
                tif->tif_postdecode = _TIFFNoPostDecode;
            }
        }
    }
    return 1;
}

// Mirrors PredictorSetupDecode: codec set-up, validation, choice of row function, wrapping of the
// coder slots, then byte order. The wrappers difference the samples before handing them to the
// saved encoders.
int PredictorSetupEncode(TIFF* tif) {
    TIFFPredictorState* sp = PredictorState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    if (!sp->setupencode(tif) || !PredictorSetup(tif)) return 0;
    if (sp->predictor == PREDICTOR_HORIZONTAL || sp->predictor == PREDICTOR_FLOATINGPOINT) {
        if (sp->predictor == PREDICTOR_HORIZONTAL) {
            sp->encodepfunc = td->td_bitspersample == 8    ? horDiff8
                              : td->td_bitspersample == 16 ? horDiff16
                                                           : horDiff32;
        } else {
            sp->encodepfunc = fpDiff;
        }
        // The slot is tested for the same reason as in decoding: a wrapper must never be saved as
        // the encoder it calls.
        if (tif->tif_encoderow != PredictorEncodeRow) {
            sp->encoderow = tif->tif_encoderow;
            tif->tif_encoderow = PredictorEncodeRow;
            sp->encodestrip = tif->tif_encodestrip;
            tif->tif_encodestrip = PredictorEncodeTile;
            sp->encodetile = tif->tif_encodetile;
            tif->tif_encodetile = PredictorEncodeTile;
        }
        // The core would swap the caller's samples into file order before the differencing;
        // differences are taken in host order instead and then put into file order (the
        // floating-point layout is the same in either order).
        if (tif->tif_flags & TIFF_SWAB) {
            if (sp->encodepfunc == horDiff16) {
                sp->encodepfunc = swabHorDiff16;
                tif->tif_postdecode = _TIFFNoPostDecode;
            } else if (sp->encodepfunc == horDiff32) {
                sp->encodepfunc = swabHorDiff32;
                tif->tif_postdecode = _TIFFNoPostDecode;
            } else if (sp->encodepfunc == fpDiff) {
                tif->tif_postdecode = _TIFFNoPostDecode;
            }
        }
    }
    return 1;
}

int PredictorVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    TIFFPredictorState* sp = PredictorState(tif);
    // Other tags go to the previous handler with ap still unread, so that it can fetch its own
    // arguments.
    if (tag != TIFFTAG_PREDICTOR) return sp->vsetparent(tif, tag, ap);
    // A uint16_t passed through variable arguments is promoted to int, so it has to be read as
    // int. Any value is accepted here; unsupported ones are rejected in PredictorSetup.
    sp->predictor = static_cast<uint16_t>(va_arg(ap, int));
    TIFFSetFieldBit(&tif->tif_dir, FIELD_CODEC);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// The value is returned whether or not the tag was set, so a caller sees the default 1 until
// something else is stored.
int PredictorVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    TIFFPredictorState* sp = PredictorState(tif);
    if (tag != TIFFTAG_PREDICTOR) return sp->vgetparent(tif, tag, ap);
    *va_arg(ap, uint16_t*) = static_cast<uint16_t>(sp->predictor);
    return 1;
}

void PredictorPrintDir(TIFF* tif, FILE* fd, long flags) {
    TIFFPredictorState* sp = PredictorState(tif);
    if (TIFFFieldSet(&tif->tif_dir, FIELD_CODEC)) {
        fprintf(fd, "  Predictor: ");
        switch (sp->predictor) {
            case 1:
                fprintf(fd, "none ");
                break;
            case 2:
                fprintf(fd, "horizontal differencing ");
                break;
            case 3:
                fprintf(fd, "floating point predictor ");
                break;
            default:
                // An unknown value gets no name, but its number is still printed below; 2 prints
                // as "horizontal differencing 2 (0x2)".
                break;
        }
        fprintf(fd, "%u (0x%x)\n", static_cast<unsigned>(sp->predictor),
                static_cast<unsigned>(sp->predictor));
    }
    // The previous print method is optional and may be null, so it is checked before the call.
    if (sp->printdir) sp->printdir(tif, fd, flags);
}

}  // namespace

extern "C" {

// Call once per codec set-up, after tif_data is allocated and the codec's set-up hooks are in
// place, since those hooks are saved here. A second call without TIFFPredictorCleanup would save
// the wrappers as their own parents.
int TIFFPredictorInit(TIFF* tif) {
    TIFFPredictorState* sp = PredictorState(tif);
    // Merging comes first so that a failure returns before any hook has been replaced.
    if (!_TIFFMergeFields(tif, predictFields, 1)) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFPredictorInit",
                     "Merging Predictor codec-specific tags failed");
        return 0;
    }
    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = PredictorVGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = PredictorVSetField;
    sp->printdir = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.printdir = PredictorPrintDir;
    sp->setupdecode = tif->tif_setupdecode;
    tif->tif_setupdecode = PredictorSetupDecode;
    sp->setupencode = tif->tif_setupencode;
    tif->tif_setupencode = PredictorSetupEncode;
    // 1 is PREDICTOR_NONE, so a file without the tag is coded with no wrappers around the row,
    // strip and tile coders.
    sp->predictor = 1;
    sp->encodepfunc = nullptr;
    sp->decodepfunc = nullptr;
    return 1;
}

// Puts back the five hooks that TIFFPredictorInit replaced. It reads them from tif_data, so it
// must run before the codec frees that state.
int TIFFPredictorCleanup(TIFF* tif) {
    TIFFPredictorState* sp = PredictorState(tif);
    tif->tif_tagmethods.vgetfield = sp->vgetparent;
    tif->tif_tagmethods.vsetfield = sp->vsetparent;
    tif->tif_tagmethods.printdir = sp->printdir;
    tif->tif_setupdecode = sp->setupdecode;
    tif->tif_setupencode = sp->setupencode;
    return 1;
}

}  // extern "C"
