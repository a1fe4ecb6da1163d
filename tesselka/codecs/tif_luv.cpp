// The LogLuv codec (Compression 34676: LogL16 or LogLuv32 words as run-coded byte planes;
// 34677: LogLuv24 words stored plainly), converting through a translation buffer to the
// caller's pixel form chosen with TIFFTAG_VANTRELLOGDATAFMT.
#include "codecs/tif_luv.h"
#include "core/tif_dir.h"

namespace {

// A run code takes two bytes whatever its length, so it pays for itself even when it splits a
// literal stretch, which costs one more count byte. encode_planes also uses this value as the room
// it needs for two such codes in a row.
constexpr int kMinRun = 4;    // shortest run worth a run code
// The count byte holds 126 plus the run length, so a run of 2 is 128 and one of 129 is 255. A
// count below 128 therefore always means literal bytes.
constexpr int kMaxRun = 129;  // count byte 255
constexpr int kMaxLiteral = 127;

// Valid only between TIFFInitVantrelLog, which allocates the block, and LogLuvCleanup, which frees
// it.
LogLuvState* LState(TIFF* tif) {
    return reinterpret_cast<LogLuvState*>(tif->tif_data);
}

// Pseudo-tags that steer the codec at run time and, being FIELD_IGNORE, take no directory bit. The
// entry count is passed by hand to _TIFFMergeFields in TIFFInitVantrelLog and must follow any
// change here.
const TIFFField LogLuvFields[] = {
    {TIFFTAG_VANTRELLOGDATAFMT, 0, 0, TIFF_SHORT, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 1, 0, "VantrelLogDataFmt", nullptr},
    {TIFFTAG_VANTRELLOGENCODE, 0, 0, TIFF_SHORT, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 1, 0, "VantrelLogEncode", nullptr},
};

// Keeps tfunc callable while no converter has been chosen or the caller's form was refused.
void no_convert(LogLuvState*, uint8_t*, tmsize_t) {}

// Pixels in a row request of occ bytes; -1 (reported) for a partial pixel or more pixels than
// the translation buffer holds.
tmsize_t row_pixels(TIFF* tif, const LogLuvState* sp, tmsize_t occ, const char* module) {
    // The size is tested before the remainder is taken, since it is zero until init_state succeeds
    // and would divide by zero. With float XYZ pixels of 12 bytes, a request of 1200 bytes is 100
    // pixels and one of 1206 is refused.
    if (sp->pixel_size <= 0 || occ % sp->pixel_size != 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "A request of %lld bytes is not a whole number of pixels",
                     static_cast<long long>(occ));
        return -1;
    }
    const tmsize_t n = occ / sp->pixel_size;
    // The row coders index tbuf up to this count without further checks, so this is the bound that
    // keeps them inside the buffer.
    if (n > sp->tbuflen) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "A request of %lld pixels exceeds the strip or tile of %lld pixels",
                     static_cast<long long>(n), static_cast<long long>(sp->tbuflen));
        return -1;
    }
    return n;
}

void not_enough(TIFF* tif, const char* module, tmsize_t missing) {
    TIFFErrorExt(tif->tif_clientdata, module, "Not enough data at row %lu (short %lld pixels)",
                 static_cast<unsigned long>(tif->tif_row), static_cast<long long>(missing));
}

// nplanes byte planes of T values, most significant first, each run-length coded.
template <typename T, int kPlanes>
int decode_planes(TIFF* tif, uint8_t* op, tmsize_t occ, const char* module) {
    // Rebuilds a row in tbuf one byte plane at a time and converts it to the caller's form only
    // when all planes are complete, so a short row leaves op unwritten. Returns 1 on success and 0
    // on failure.
    LogLuvState* sp = LState(tif);
    const tmsize_t npixels = row_pixels(tif, sp, occ, module);
    if (npixels < 0) return 0;
    T* tp = reinterpret_cast<T*>(sp->tbuf);
    // Each plane is ORed into the words, so values left from the previous row must be cleared
    // first.
    memset(tp, 0, static_cast<size_t>(npixels) * sizeof(T));
    const uint8_t* bp = tif->tif_rawcp;
    tmsize_t cc = tif->tif_rawcc;
    // Every plane covers the whole row again from pixel 0. For 16-bit values shft takes 8 then 0,
    // for 32-bit values 24, 16, 8 and 0.
    for (int shft = 8 * (kPlanes - 1); shft >= 0; shft -= 8) {
        tmsize_t i = 0;
        while (i < npixels && cc > 0) {
            const int b = *bp;
            // A count of 132 followed by 0x10 repeats that byte 132 - 126 = 6 times; in the high
            // plane of 16-bit values it sets 0x1000 in six words. A run reaching past the row's
            // end is cut there.
            if (b >= 128) {
                // Leaving the loop with i short of npixels turns the missing byte into the error
                // below.
                if (cc < 2) break;  // the run's value byte is missing
                const T v = static_cast<T>(T{bp[1]} << shft);
                bp += 2;
                cc -= 2;
                for (int rc = b - (128 - 2); rc > 0 && i < npixels; --rc) tp[i++] |= v;
            } else {
                ++bp;
                --cc;
                // The count and the remaining input fall together, so neither the row nor the raw
                // data is overrun. A count of 0 sets no pixel but still uses up its byte, so the
                // outer loop moves on.
                for (int rc = b; rc > 0 && i < npixels && cc > 0; --rc, --cc)
                    tp[i++] |= static_cast<T>(T{*bp++} << shft);
            }
        }
        if (i != npixels) {
            not_enough(tif, module, npixels - i);
            // The read position is stored on failure too, so it reflects what was consumed.
            tif->tif_rawcp = const_cast<uint8_t*>(bp);
            tif->tif_rawcc = cc;
            return 0;
        }
    }
    // Rows follow each other without padding, so the next call must resume exactly here.
    tif->tif_rawcp = const_cast<uint8_t*>(bp);
    tif->tif_rawcc = cc;
    sp->tfunc(sp, op, npixels);
    return 1;
}

int LogL16Decode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    return decode_planes<uint16_t, 2>(tif, op, occ, "LogL16Decode");
}

// Planes arrive as the two luminance bytes, high first, then the u index and the v index.
int LogLuvDecode32(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    return decode_planes<uint32_t, 4>(tif, op, occ, "LogLuvDecode32");
}

// Reads three bytes per pixel, most significant first: 0x12 0x34 0x56 becomes the word 0x123456.
// One or two bytes left at the end are not enough for a pixel and are not consumed; the row is
// then reported as short and is not converted.
int LogLuvDecode24(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    static const char module[] = "LogLuvDecode24";
    LogLuvState* sp = LState(tif);
    const tmsize_t npixels = row_pixels(tif, sp, occ, module);
    if (npixels < 0) return 0;
    auto* tp = reinterpret_cast<uint32_t*>(sp->tbuf);
    const uint8_t* bp = tif->tif_rawcp;
    tmsize_t cc = tif->tif_rawcc;
    tmsize_t i = 0;
    for (; i < npixels && cc >= 3; ++i, bp += 3, cc -= 3)
        tp[i] = uint32_t{bp[0]} << 16 | uint32_t{bp[1]} << 8 | bp[2];
    tif->tif_rawcp = const_cast<uint8_t*>(bp);
    tif->tif_rawcc = cc;
    if (i != npixels) {
        not_enough(tif, module, npixels - i);
        return 0;
    }
    sp->tfunc(sp, op, npixels);
    return 1;
}

// Writes the raw buffer out and restarts at its beginning; false when the write failed.
bool flush_raw(TIFF* tif, uint8_t*& op) {
    // The encoders keep their write position in a local pointer, so the byte count must be brought
    // up to date before the core writes the buffer. op is then reloaded because the old position
    // is no longer valid.
    tif->tif_rawcc = op - tif->tif_rawdata;
    if (!TIFFFlushData1(tif)) return false;
    op = tif->tif_rawcp;
    return true;
}

template <typename T, int kPlanes>
int encode_planes(TIFF* tif, uint8_t* bp, tmsize_t cc) {
    // Converts the whole row into tbuf, then codes its byte planes from the most significant down,
    // each as a mix of runs and literals that decode_planes can read. Returns 1, or -1 when the
    // request is refused or a flush fails.
    LogLuvState* sp = LState(tif);
    const tmsize_t npixels = row_pixels(tif, sp, cc, "LogLuvEncode");
    if (npixels < 0) return -1;
    sp->tfunc(sp, bp, npixels);
    const T* tp = reinterpret_cast<const T*>(sp->tbuf);
    uint8_t* op = tif->tif_rawcp;
    const uint8_t* end = tif->tif_rawdata + tif->tif_rawdatasize;
    // The cast keeps the low eight bits after the shift, which picks one byte plane out of the
    // words.
    auto plane = [tp](tmsize_t i, int shft) { return static_cast<uint8_t>(tp[i] >> shft); };
    for (int shft = 8 * (kPlanes - 1); shft >= 0; shft -= 8) {
        tmsize_t i = 0;
        while (i < npixels) {
            // Four bytes cover the largest output that the later check does not guard: a short run
            // of two bytes followed by a long run of two bytes.
            if (end - op < kMinRun && !flush_raw(tif, op)) return -1;
            // The next run of at least kMinRun equal bytes, from i on.
            tmsize_t beg = i;
            int rc = 0;
            // Steps over groups of equal bytes that are too short until one is long enough. For 5
            // 5 7 7 7 7 7 it passes the two 5s and stops with beg at 2 and rc at 5. Runs are
            // capped, so 300 equal bytes become 129, 129 and 42 over three passes of the outer
            // loop.
            while (beg < npixels) {
                const uint8_t b = plane(beg, shft);
                rc = 1;
                while (rc < kMaxRun && beg + rc < npixels && plane(beg + rc, shft) == b) ++rc;
                if (rc >= kMinRun) break;
                beg += rc;
            }
            // When the row ends without a long run, rc still holds the length of the last short
            // group, which already lies before beg. Clearing it stops those bytes from being
            // written twice.
            if (rc < kMinRun) rc = 0;
            // Two or three equal bytes before it make a short run.
            const tmsize_t stretch = beg - i;
            // Two or three equal bytes take two bytes as a run against three or four as a literal.
            // In the example 5 5 7 7 7 7 7 this gives 128 5, and the long run then gives 131 7.
            if (stretch == 2 || stretch == 3) {
                bool equal = true;
                for (tmsize_t j = i + 1; j < beg; ++j) equal &= plane(j, shft) == plane(i, shft);
                if (equal) {
                    *op++ = static_cast<uint8_t>(128 - 2 + stretch);
                    *op++ = plane(i, shft);
                    // Skips the literal loop, as the stretch has been written.
                    i = beg;
                }
            }
            while (i < beg) {
                // Longer stretches are split so that the count stays below 128: 200 bytes go out
                // as 127 and 73.
                const tmsize_t j = beg - i < kMaxLiteral ? beg - i : kMaxLiteral;
                // Room for the count byte, the j literals and the two bytes of the run that may
                // follow, which is written without a check of its own.
                if (end - op < j + 3 && !flush_raw(tif, op)) return -1;
                *op++ = static_cast<uint8_t>(j);
                for (tmsize_t k = 0; k < j; ++k) *op++ = plane(i++, shft);
            }
            if (rc > 0) {
                *op++ = static_cast<uint8_t>(128 - 2 + rc);
                *op++ = plane(beg, shft);
                i = beg + rc;
            }
        }
    }
    // Leaves the pending bytes in the raw buffer, so the next row is appended to them.
    tif->tif_rawcp = op;
    tif->tif_rawcc = op - tif->tif_rawdata;
    return 1;
}

// There are 256 codes to a doubling of luminance, so the high plane changes only about once per
// doubling and tends to form long runs.
int LogL16Encode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    return encode_planes<uint16_t, 2>(tif, bp, cc);
}

int LogLuvEncode32(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    return encode_planes<uint32_t, 4>(tif, bp, cc);
}

// Packs the low 24 bits of each word, high byte first, in the order LogLuvDecode24 reads. No run
// coding is tried, so a row always takes three bytes per pixel.
int LogLuvEncode24(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    LogLuvState* sp = LState(tif);
    const tmsize_t npixels = row_pixels(tif, sp, cc, "LogLuvEncode24");
    if (npixels < 0) return -1;
    sp->tfunc(sp, bp, npixels);
    const auto* tp = reinterpret_cast<const uint32_t*>(sp->tbuf);
    uint8_t* op = tif->tif_rawcp;
    const uint8_t* end = tif->tif_rawdata + tif->tif_rawdatasize;
    for (tmsize_t i = 0; i < npixels; ++i) {
        // Tested for each pixel, so the three bytes of one pixel stay together in the buffer.
        if (end - op < 3 && !flush_raw(tif, op)) return -1;
        *op++ = static_cast<uint8_t>(tp[i] >> 16);
        *op++ = static_cast<uint8_t>(tp[i] >> 8);
        *op++ = static_cast<uint8_t>(tp[i]);
    }
    tif->tif_rawcp = op;
    tif->tif_rawcc = op - tif->tif_rawdata;
    return 1;
}

// Strips and tiles go through the row coder one row at a time; a partial row is refused.
template <bool kTile, bool kEncode>
int code_rows(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t s) {
    // The row length is in the caller's form, because setting the data format tag changes the bits
    // and samples per pixel it is computed from.
    const tmsize_t rowlen = kTile ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    // The zero test comes first to protect the remainder. An empty request passes and codes
    // nothing.
    if (rowlen <= 0 || cc % rowlen != 0) {
        static const char* const modules[2][2] = {{"LogLuvDecodeStrip", "LogLuvEncodeStrip"},
                                                  {"LogLuvDecodeTile", "LogLuvEncodeTile"}};
        TIFFErrorExt(tif->tif_clientdata, modules[kTile][kEncode],
                     "A request of %lld bytes is not a whole number of rows",
                     static_cast<long long>(cc));
        return 0;
    }
    for (; cc > 0; cc -= rowlen, bp += rowlen) {
        // The two directions report differently: an encoder fails with -1, which is nonzero, so
        // its result must be compared with 1, while a decoder fails with 0.
        const bool ok = kEncode ? tif->tif_encoderow(tif, bp, rowlen, s) == 1
                                : tif->tif_decoderow(tif, bp, rowlen, s) != 0;
        if (!ok) return 0;
    }
    return 1;
}

// Infers the caller's form from the bits and sample format first, then lets the sample count
// confirm it. One sample fits only the packed 32-bit word, and three samples fit only the unpacked
// forms, so 32-bit integers with three samples stay unknown.
int guess_logluv(const TIFFDirectory* td) {
    int fmt = LOGLUV_DATAFMT_UNKNOWN;
    const int sf = td->td_sampleformat;
    switch (td->td_bitspersample) {
        case 32:
            if (sf == SAMPLEFORMAT_IEEEFP)
                fmt = LOGLUV_DATAFMT_FLOAT;
            else if (sf == SAMPLEFORMAT_VOID || sf == SAMPLEFORMAT_UINT || sf == SAMPLEFORMAT_INT)
                fmt = LOGLUV_DATAFMT_RAW;
            break;
        case 16:
            if (sf == SAMPLEFORMAT_VOID || sf == SAMPLEFORMAT_INT || sf == SAMPLEFORMAT_UINT)
                fmt = LOGLUV_DATAFMT_16BIT;
            break;
        case 8:
            if (sf == SAMPLEFORMAT_VOID || sf == SAMPLEFORMAT_UINT) fmt = LOGLUV_DATAFMT_8BIT;
            break;
        default:
            break;
    }
    switch (td->td_samplesperpixel) {
        case 1:
            return fmt == LOGLUV_DATAFMT_RAW ? fmt : LOGLUV_DATAFMT_UNKNOWN;
        case 3:
            return fmt == LOGLUV_DATAFMT_RAW ? LOGLUV_DATAFMT_UNKNOWN : fmt;
        default:
            return LOGLUV_DATAFMT_UNKNOWN;
    }
}

// There is no raw answer here, since the 16-bit form already is the codec's own LogL value.
int guess_logl(const TIFFDirectory* td) {
    if (td->td_samplesperpixel != 1) return LOGLUV_DATAFMT_UNKNOWN;
    const int sf = td->td_sampleformat;
    switch (td->td_bitspersample) {
        case 32:
            return sf == SAMPLEFORMAT_IEEEFP ? LOGLUV_DATAFMT_FLOAT : LOGLUV_DATAFMT_UNKNOWN;
        case 16:
            return sf == SAMPLEFORMAT_VOID || sf == SAMPLEFORMAT_INT || sf == SAMPLEFORMAT_UINT
                       ? LOGLUV_DATAFMT_16BIT
                       : LOGLUV_DATAFMT_UNKNOWN;
        case 8:
            return sf == SAMPLEFORMAT_VOID || sf == SAMPLEFORMAT_UINT ? LOGLUV_DATAFMT_8BIT
                                                                      : LOGLUV_DATAFMT_UNKNOWN;
        default:
            return LOGLUV_DATAFMT_UNKNOWN;
    }
}

// Pixels of one strip or one tile; 0 on overflow.
tmsize_t strip_pixels(TIFF* tif) {
    // The size is that of the largest request a caller may make in one piece, though the coders
    // use tbuf a row at a time.
    const TIFFDirectory* td = &tif->tif_dir;
    uint64_t w = td->td_imagewidth;
    // RowsPerStrip may be far larger than the image when everything is in one strip, so the image
    // length caps it.
    uint64_t h =
        td->td_rowsperstrip < td->td_imagelength ? td->td_rowsperstrip : td->td_imagelength;
    if (isTiled(tif)) {
        w = td->td_tilewidth;
        h = td->td_tilelength;
    }
    const uint64_t n = w * h;
    // TIFF dimensions are 32-bit, so their product fits 64 bits. The limit leaves room for
    // init_state to multiply by up to 4 bytes per pixel without overflow.
    return n > static_cast<uint64_t>(PTRDIFF_MAX) / 4 ? 0 : static_cast<tmsize_t>(n);
}

// Sets the pixel size and the translation buffer; 0 (reported) when the format cannot be had.
int init_state(TIFF* tif, bool logl) {
    const char* module = logl ? "LogL16InitState" : "LogLuvInitState";
    const TIFFDirectory* td = &tif->tif_dir;
    LogLuvState* sp = LState(tif);
    // A LogLuv word holds luminance and both chromaticity values together, so the samples of a
    // pixel must arrive side by side.
    if (!logl && td->td_planarconfig != PLANARCONFIG_CONTIG) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "VantrelLog compression cannot handle non-contiguous data");
        return 0;
    }
    // A form set through the tag wins. A guess is stored in the state, so later setups keep using
    // it instead of guessing again.
    if (sp->user_datafmt == LOGLUV_DATAFMT_UNKNOWN)
        sp->user_datafmt = logl ? guess_logl(td) : guess_logluv(td);
    switch (sp->user_datafmt) {
        case LOGLUV_DATAFMT_FLOAT:
            // Bytes per pixel: one float for LogL against three for LogLuv, and likewise one or
            // three 16-bit or 8-bit samples below. The raw LogLuv form is a single 32-bit word.
            sp->pixel_size = logl ? 4 : 12;
            break;
        case LOGLUV_DATAFMT_16BIT:
            sp->pixel_size = logl ? 2 : 6;
            break;
        case LOGLUV_DATAFMT_RAW:
            // LogL has no raw form, so the zero sends it to the error below.
            sp->pixel_size = logl ? 0 : 4;
            break;
        case LOGLUV_DATAFMT_8BIT:
            sp->pixel_size = logl ? 1 : 3;
            break;
        default:
            sp->pixel_size = 0;
            break;
    }
    if (sp->pixel_size == 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     logl ? "No support for converting user data format to LogL"
                          : "No support for converting user data format to LogLuv");
        return 0;
    }
    // Setup can run more than once on the same handle with other dimensions, so the old buffer is
    // replaced rather than reused.
    _TIFFfree(sp->tbuf);
    sp->tbuflen = strip_pixels(tif);
    sp->tbuf =
        sp->tbuflen ? static_cast<uint8_t*>(_TIFFmalloc(sp->tbuflen * (logl ? 2 : 4))) : nullptr;
    if (!sp->tbuf) {
        // A zero capacity makes row_pixels refuse any request for pixels, so a failed setup cannot
        // lead to use of the null buffer.
        sp->tbuflen = 0;
        TIFFErrorExt(tif->tif_clientdata, module, "No space for VantrelLog translation buffer");
        return 0;
    }
    return 1;
}

void bad_photometric(TIFF* tif, const char* module) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "Inappropriate photometric interpretation %d for VantrelLog compression; %s",
                 tif->tif_dir.td_photometric, "must be either LogLUV or LogL");
}

// Chooses the row decoder from the photometric tag and compression scheme, and the converter from
// the caller's form. init_state must come first, as it settles user_datafmt, which the inner
// switches read.
int LogLuvSetupDecode(TIFF* tif) {
    static const char module[] = "LogLuvSetupDecode";
    LogLuvState* sp = LState(tif);
    const bool is24 = tif->tif_dir.td_compression == COMPRESSION_VANTRELLOG24;
    // The decoders assemble values in host order, so a byte swap by the core afterwards would
    // corrupt them.
    tif->tif_postdecode = _TIFFNoPostDecode;
    switch (tif->tif_dir.td_photometric) {
        case PHOTOMETRIC_LOGL:
            if (!init_state(tif, true)) return 0;
            tif->tif_decoderow = LogL16Decode;
            switch (sp->user_datafmt) {
                case LOGLUV_DATAFMT_FLOAT:
                    sp->tfunc = L16toY;
                    break;
                case LOGLUV_DATAFMT_8BIT:
                    sp->tfunc = L16toGry;
                    break;
                // Only the 16-bit form can get here, because init_state has refused raw and
                // unknown forms for LogL.
                default:
                    sp->tfunc = copy_to_user16;
                    break;
            }
            return 1;
        case PHOTOMETRIC_LOGLUV:
            if (!init_state(tif, false)) return 0;
            tif->tif_decoderow = is24 ? LogLuvDecode24 : LogLuvDecode32;
            switch (sp->user_datafmt) {
                case LOGLUV_DATAFMT_FLOAT:
                    sp->tfunc = is24 ? Luv24toXYZ : Luv32toXYZ;
                    break;
                case LOGLUV_DATAFMT_16BIT:
                    sp->tfunc = is24 ? Luv24toLuv48 : Luv32toLuv48;
                    break;
                case LOGLUV_DATAFMT_8BIT:
                    sp->tfunc = is24 ? Luv24toRGB : Luv32toRGB;
                    break;
                // The raw form: the caller receives the packed words as they are, with 24-bit
                // words in the low bits of 32.
                default:
                    sp->tfunc = copy_to_user32;
                    break;
            }
            return 1;
        default:
            bad_photometric(tif, module);
            return 0;
    }
}

// Mirrors LogLuvSetupDecode, with fewer forms: 8-bit gray and RGB can be decoded to but not
// encoded from. Such a form passes init_state and is refused at the end through kinds.
int LogLuvSetupEncode(TIFF* tif) {
    static const char module[] = "LogLuvSetupEncode";
    LogLuvState* sp = LState(tif);
    const bool is24 = tif->tif_dir.td_compression == COMPRESSION_VANTRELLOG24;
    const char* kinds = nullptr;
    // The coders take the caller's values in host order and write byte planes, so the core
    // must not swap the caller's data into file order first.
    tif->tif_postdecode = _TIFFNoPostDecode;
    switch (tif->tif_dir.td_photometric) {
        case PHOTOMETRIC_LOGL:
            if (!init_state(tif, true)) return 0;
            tif->tif_encoderow = LogL16Encode;
            if (sp->user_datafmt == LOGLUV_DATAFMT_FLOAT)
                sp->tfunc = L16fromY;
            else if (sp->user_datafmt == LOGLUV_DATAFMT_16BIT)
                sp->tfunc = copy_from_user16;
            else
                kinds = "Y, L";
            break;
        case PHOTOMETRIC_LOGLUV:
            if (!init_state(tif, false)) return 0;
            tif->tif_encoderow = is24 ? LogLuvEncode24 : LogLuvEncode32;
            if (sp->user_datafmt == LOGLUV_DATAFMT_FLOAT)
                sp->tfunc = is24 ? Luv24fromXYZ : Luv32fromXYZ;
            else if (sp->user_datafmt == LOGLUV_DATAFMT_16BIT)
                sp->tfunc = is24 ? Luv24fromLuv48 : Luv32fromLuv48;
            else if (sp->user_datafmt == LOGLUV_DATAFMT_RAW)
                sp->tfunc = copy_from_user32;
            else
                kinds = "XYZ, Luv";
            break;
        default:
            bad_photometric(tif, module);
            return 0;
    }
    if (kinds) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "VantrelLog compression supported only for %s, or raw data", kinds);
        // Replaces a converter that an earlier setup may have left behind.
        sp->tfunc = no_convert;
        return 0;
    }
    return 1;
}

int LogLuvFixupTags(TIFF*) {
    return 1;
}

// Files always record 16-bit signed samples, whatever form the caller wrote.
void LogLuvClose(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    // Written straight into the directory. A caller using the raw form had one 32-bit sample per
    // pixel; here it becomes three 16-bit ones.
    td->td_samplesperpixel = td->td_photometric == PHOTOMETRIC_LOGL ? 1 : 3;
    td->td_bitspersample = 16;
    td->td_sampleformat = SAMPLEFORMAT_INT;
}

void LogLuvCleanup(TIFF* tif) {
    LogLuvState* sp = LState(tif);
    // The parent methods are stored in the state block, so they must be put back before it is
    // freed; tbuf is likewise reachable only through it.
    tif->tif_tagmethods.vgetfield = sp->vgetparent;
    tif->tif_tagmethods.vsetfield = sp->vsetparent;
    _TIFFfree(sp->tbuf);
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// Handles the two codec tags and hands every other tag to the method that was installed before.
// The nested TIFFSetField calls for standard tags come back through here and take that default
// path.
int LogLuvVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    static const char module[] = "LogLuvVSetField";
    LogLuvState* sp = LState(tif);
    switch (tag) {
        case TIFFTAG_VANTRELLOGDATAFMT: {
            sp->user_datafmt = va_arg(ap, int);
            int bps, fmt;
            switch (sp->user_datafmt) {
                case LOGLUV_DATAFMT_FLOAT:
                    bps = 32, fmt = SAMPLEFORMAT_IEEEFP;
                    break;
                case LOGLUV_DATAFMT_16BIT:
                    bps = 16, fmt = SAMPLEFORMAT_INT;
                    break;
                case LOGLUV_DATAFMT_RAW:
                    bps = 32, fmt = SAMPLEFORMAT_UINT;
                    // A raw pixel is one packed word, whatever the number of colour components in
                    // it.
                    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
                    break;
                case LOGLUV_DATAFMT_8BIT:
                    bps = 8, fmt = SAMPLEFORMAT_UINT;
                    break;
                default:
                    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                                 "Unknown data format %d for LogLuv compression", sp->user_datafmt);
                    return 0;
            }
            TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
            TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, fmt);
            // The cached sizes were computed for the previous form. They must be refreshed after
            // the bits and samples are set, or the caller's buffers would be measured in the wrong
            // units.
            tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : static_cast<tmsize_t>(-1);
            tif->tif_scanlinesize = TIFFScanlineSize(tif);
            return 1;
        }
        case TIFFTAG_VANTRELLOGENCODE: {
            const int meth = va_arg(ap, int);
            if (meth != LOGLUV_ENCODE_NODITHER && meth != LOGLUV_ENCODE_RANDITHER) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Unknown encoding %d for LogLuv compression", meth);
                return 0;
            }
            // The converters read this on each call, so a change takes effect from the next row
            // encoded.
            sp->encode_meth = meth;
            return 1;
        }
        default:
            return sp->vsetparent(tif, tag, ap);
    }
}

int LogLuvVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    LogLuvState* sp = LState(tif);
    if (tag == TIFFTAG_VANTRELLOGDATAFMT) {
        *va_arg(ap, int*) = sp->user_datafmt;
        return 1;
    }
    return sp->vgetparent(tif, tag, ap);
}

}  // namespace

// Installs the codec on a handle. Row coders are not set here, as they depend on tags that may
// still change; the setup hooks pick them later.
extern "C" int TIFFInitVantrelLog(TIFF* tif, int scheme) {
    static const char module[] = "TIFFInitVantrelLog";
    if (scheme != COMPRESSION_VANTRELLOG && scheme != COMPRESSION_VANTRELLOG24) return 0;
    if (!_TIFFMergeFields(tif, LogLuvFields, 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Merging VantrelLog codec-specific tags failed");
        return 0;
    }
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(LogLuvState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: No space for LogLuv state block",
                     tif->tif_name);
        return 0;
    }
    // Zeroing leaves tbuf null and the pixel size and capacity at 0, so row_pixels refuses
    // requests made before setup.
    memset(tif->tif_data, 0, sizeof(LogLuvState));
    LogLuvState* sp = LState(tif);
    sp->user_datafmt = LOGLUV_DATAFMT_UNKNOWN;
    // The 24-bit word has only 64 luminance steps per doubling against 256 in the 32-bit word, so
    // its default is to dither.
    sp->encode_meth =
        scheme == COMPRESSION_VANTRELLOG24 ? LOGLUV_ENCODE_RANDITHER : LOGLUV_ENCODE_NODITHER;
    sp->tfunc = no_convert;
    tif->tif_fixuptags = LogLuvFixupTags;
    tif->tif_setupdecode = LogLuvSetupDecode;
    tif->tif_decodestrip = code_rows<false, false>;
    tif->tif_decodetile = code_rows<true, false>;
    tif->tif_setupencode = LogLuvSetupEncode;
    tif->tif_encodestrip = code_rows<false, true>;
    tif->tif_encodetile = code_rows<true, true>;
    tif->tif_close = LogLuvClose;
    tif->tif_cleanup = LogLuvCleanup;
    // Each parent method must be saved before it is overwritten, or the fallback in
    // LogLuvVSetField and LogLuvVGetField would call itself without end.
    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = LogLuvVGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = LogLuvVSetField;
    return 1;
}
