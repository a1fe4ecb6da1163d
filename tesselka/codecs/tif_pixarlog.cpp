// The PixarLog codec (Compression 32909): samples companded to 11-bit log codes, differenced per
// row and deflated as 16-bit values; the caller picks its sample form with TIFF_PIXARLOGDATAFMT.
#include <cmath>

#include "codecs/tif_predict.h"
#include "codecs/tif_zlib.h"
#include "core/tif_dir.h"

namespace {

// These bits tell which zlib direction the shared stream is initialised for. Each set-up ends the
// other direction first, so no more than one is set.
constexpr int PLSTATE_INIT_DECODE = 0x01;
constexpr int PLSTATE_INIT_ENCODE = 0x02;

// The code scale: codes below 250 are linear, the others e^((code - 1250) / 250).
constexpr int kLinearCodes = 250;
// Eleven bits give 2048 codes. Code 1250 stands for 1.0 and code 2047 for about 24.2, so values
// brighter than white survive.
constexpr int kCodes = 2048;
constexpr double LogK1 = 250.0;               // 1 / c
constexpr double LogK2 = 148.41315910257660;  // 1 / b = e^5
// One linear step is e^-4 / 250, about 1 / 13650, so multiplying a float by this gives its index
// in code_from_float.
constexpr int Fltsize = 13650;                // code_from_float covers floats below 2
constexpr int kFromFloatSize = 2 * Fltsize;

// The 11-bit code of an accumulated value.
constexpr uint16_t code(uint16_t v) {
    // Differences are stored modulo 2048, so the sums can run past the code range. From code 5 to
    // code 3 the stored difference is 2046; 5 + 2046 = 2051, and its low 11 bits are 3 again.
    return v & 0x7ff;
}

// One block serves both directions. It is zeroed when created, so the buffer and table pointers
// start as null and state as "no stream".
struct PixarLogState {
    TIFFPredictorState predict;  // first: the core reads the predictor from here
    z_stream stream;
    // Despite its name this holds the codes of a whole strip or tile, not just one row.
    uint16_t* row_buffer;
    tmsize_t row_buffer_values;  // what row_buffer holds (the spare stride not counted)
    // Distance between two values of the same channel: the samples per pixel when they are
    // interleaved, 1 for separate planes.
    uint16_t stride;
    int state;
    int data_format;
    int quality;
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
    // The three linear tables are indexed by code and serve decoding; the three code_from tables
    // go the other way, from a caller's sample to a code.
    float* linear_float;
    uint16_t* linear16;
    uint8_t* linear8;
    uint16_t* code_from_float;
    uint16_t* code_from14;
    uint16_t* code_from8;
};

PixarLogState* PLState(TIFF* tif) {
    return reinterpret_cast<PixarLogState*>(tif->tif_data);
}

// The merge in TIFFInitPixarLog passes the number of entries by hand, so a new entry needs that
// number raised, and a case in both field methods.
const TIFFField pixarlogFields[] = {
    {TIFF_PIXARLOGDATAFMT, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 0, 0, "", nullptr},
    {TIFF_PIXARLOGQUALITY, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 0, 0, "", nullptr},
};

// The pointers are cleared because PixarLogCleanup calls this too, possibly after make_tables has
// already released everything on a failed allocation.
void free_tables(PixarLogState* sp) {
    _TIFFfree(sp->linear_float);
    _TIFFfree(sp->linear16);
    _TIFFfree(sp->linear8);
    _TIFFfree(sp->code_from_float);
    _TIFFfree(sp->code_from14);
    _TIFFfree(sp->code_from8);
    sp->linear_float = nullptr;
    sp->linear16 = nullptr;
    sp->linear8 = nullptr;
    sp->code_from_float = nullptr;
    sp->code_from14 = nullptr;
    sp->code_from8 = nullptr;
}

// A code is chosen while the squared sample lies at or below the geometric midpoint of the
// code's value and the next one's.
bool make_tables(PixarLogState* sp) {
    sp->linear_float = static_cast<float*>(_TIFFmalloc((kCodes + 1) * sizeof(float)));
    sp->linear16 = static_cast<uint16_t*>(_TIFFmalloc((kCodes + 1) * sizeof(uint16_t)));
    sp->linear8 = static_cast<uint8_t*>(_TIFFmalloc(kCodes + 1));
    sp->code_from_float = static_cast<uint16_t*>(_TIFFmalloc(kFromFloatSize * sizeof(uint16_t)));
    sp->code_from14 = static_cast<uint16_t*>(_TIFFmalloc(16384 * sizeof(uint16_t)));
    sp->code_from8 = static_cast<uint16_t*>(_TIFFmalloc(256 * sizeof(uint16_t)));
    if (!sp->linear_float || !sp->linear16 || !sp->linear8 || !sp->code_from_float ||
        !sp->code_from14 || !sp->code_from8) {
        free_tables(sp);
        return false;
    }
    // The linear and the exponential part meet at code 250 with the same value, e^-4 or about
    // 0.0183, and the same slope. linstep is that slope: b * c * e.
    const double c = 1.0 / kLinearCodes;
    const double b = std::exp(-c * 1250);
    const double linstep = b * c * std::exp(1.0);
    float* lf = sp->linear_float;
    for (int i = 0; i < kLinearCodes; ++i) lf[i] = static_cast<float>(i * linstep);
    for (int i = kLinearCodes; i < kCodes; ++i) lf[i] = static_cast<float>(b * std::exp(c * i));
    // The extra entry repeats the last value, so lf[j + 1] is defined even for the highest code.
    lf[kCodes] = lf[kCodes - 1];
    for (int i = 0; i <= kCodes; ++i) {
        // Values are rounded to the nearest integer and clipped at white: codes from 1250 up all
        // give 65535 here and 255 below.
        const double v16 = static_cast<double>(lf[i]) * 65535.0 + 0.5;
        sp->linear16[i] = v16 > 65535.0 ? 65535 : static_cast<uint16_t>(v16);
        const double v8 = static_cast<double>(lf[i]) * 255.0 + 0.5;
        sp->linear8[i] = v8 > 255.0 ? 255 : static_cast<uint8_t>(v8);
    }
    // Comparing squares gives the same answer as comparing v with the square root of the product,
    // without taking the root.
    auto above_mid = [lf](double v, int j) {
        return v * v > static_cast<double>(lf[j]) * static_cast<double>(lf[j + 1]);
    };
    int j = 0;
    // Neighbouring codes are never closer than one linstep, the spacing of this table, so moving
    // up by at most one code per entry keeps pace.
    for (int i = 0; i < kFromFloatSize; ++i) {
        if (above_mid(i * linstep, j)) ++j;
        sp->code_from_float[i] = static_cast<uint16_t>(j);
    }
    j = 0;
    for (int i = 0; i < 16384; ++i) {
        while (above_mid(i / 16383.0, j)) ++j;
        sp->code_from14[i] = static_cast<uint16_t>(j);
    }
    // Here one step of the input can pass many codes, which takes a loop: sample 1 is 1/255, about
    // 53.5 linear steps, and lands on code 54. j never goes back, as the inputs rise.
    j = 0;
    for (int i = 0; i < 256; ++i) {
        while (above_mid(i / 255.0, j)) ++j;
        sp->code_from8[i] = static_cast<uint16_t>(j);
    }
    return true;
}

// Used when the caller has not chosen a format. Integer depths also accept an undefined sample
// type, but 32 bits must be declared as floating point. The ABGR form is never guessed. A
// directory as PixarLogClose leaves it, with 8 unsigned bits, yields the 8-bit form.
int guess_data_format(const TIFFDirectory* td) {
    const int sf = td->td_sampleformat;
    const bool unsigned_or_void = sf == SAMPLEFORMAT_UINT || sf == SAMPLEFORMAT_VOID;
    switch (td->td_bitspersample) {
        case 8:
            return unsigned_or_void ? PIXARLOGDATAFMT_8BIT : PIXARLOGDATAFMT_UNSET;
        case 11:
            return unsigned_or_void ? PIXARLOGDATAFMT_11BITLOG : PIXARLOGDATAFMT_UNSET;
        case 12:
            return sf == SAMPLEFORMAT_INT || sf == SAMPLEFORMAT_VOID ? PIXARLOGDATAFMT_12BIT
                                                                     : PIXARLOGDATAFMT_UNSET;
        case 16:
            return unsigned_or_void ? PIXARLOGDATAFMT_16BIT : PIXARLOGDATAFMT_UNSET;
        case 32:
            return sf == SAMPLEFORMAT_IEEEFP ? PIXARLOGDATAFMT_FLOAT : PIXARLOGDATAFMT_UNSET;
        default:
            return PIXARLOGDATAFMT_UNSET;
    }
}

// Bytes of one caller's sample in a data format; 0 for a format that is not known.
int sample_bytes(int data_format) {
    switch (data_format) {
        case PIXARLOGDATAFMT_8BIT:
        case PIXARLOGDATAFMT_8BITABGR:
            return 1;
        case PIXARLOGDATAFMT_11BITLOG:
        case PIXARLOGDATAFMT_12BIT:
        case PIXARLOGDATAFMT_16BIT:
            return 2;
        case PIXARLOGDATAFMT_FLOAT:
            return 4;
        default:
            return 0;
    }
}

// The codes of one strip or one tile (a tiled image's tile can hold more rows or wider rows
// than RowsPerStrip rows of ImageWidth). 0 on overflow.
tmsize_t buffer_values(TIFF* tif, uint16_t stride) {
    const TIFFDirectory* td = &tif->tif_dir;
    uint64_t w = td->td_imagewidth;
    // RowsPerStrip can be far larger than the image when everything is in one strip, so the image
    // length bounds it.
    uint64_t h =
        td->td_rowsperstrip < td->td_imagelength ? td->td_rowsperstrip : td->td_imagelength;
    if (isTiled(tif)) {
        w = td->td_tilewidth;
        h = td->td_tilelength;
    }
    const uint64_t n = w * h;  // both below 2^32: no overflow
    // Zero marks an empty strip or tile as well as one too large. Dividing the limit instead of
    // multiplying n avoids overflow, and the factor of 4 leaves room for the two bytes per value
    // and the spare stride.
    if (n == 0 || n > static_cast<uint64_t>(PTRDIFF_MAX) / 4 / stride) return 0;
    return static_cast<tmsize_t>(n * stride);
}

// Sizes the row buffer and the stride; spare: one more stride of values (decoding).
bool setup_buffer(TIFF* tif, PixarLogState* sp, bool spare) {
    const TIFFDirectory* td = &tif->tif_dir;
    sp->stride = td->td_planarconfig == PLANARCONFIG_CONTIG ? td->td_samplesperpixel : 1;
    // buffer_values divides by the stride, so zero has to be turned away first.
    if (sp->stride == 0) return false;
    const tmsize_t n = buffer_values(tif, sp->stride);
    if (n == 0) return false;
    // Set-up can run again with other dimensions, so the old buffer is replaced rather than kept.
    _TIFFfree(sp->row_buffer);
    sp->row_buffer = static_cast<uint16_t*>(
        _TIFFmalloc(static_cast<tmsize_t>((n + (spare ? sp->stride : 0)) * sizeof(uint16_t))));
    // request_samples checks against this count, so it must drop to 0 when there is no buffer.
    sp->row_buffer_values = sp->row_buffer ? n : 0;
    return sp->row_buffer != nullptr;
}

void end_stream(PixarLogState* sp) {
    if (sp->state & PLSTATE_INIT_ENCODE)
        deflateEnd(&sp->stream);
    else if (sp->state & PLSTATE_INIT_DECODE)
        inflateEnd(&sp->stream);
    // Clearing the bits makes a second call harmless and lets the next set-up initialise the
    // stream anew.
    sp->state = 0;
}

int PixarLogFixupTags(TIFF*) {
    return 1;
}

int PixarLogSetupDecode(TIFF* tif) {
    static const char module[] = "PixarLogSetupDecode";
    PixarLogState* sp = PLState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    // PixarLogDecode swaps the codes itself and delivers samples in host order; a swap by the core
    // afterwards would scramble them.
    tif->tif_postdecode = _TIFFNoPostDecode;
    if (sp->state & PLSTATE_INIT_ENCODE) end_stream(sp);
    if (!setup_buffer(tif, sp, true)) return 0;
    if (sp->data_format == PIXARLOGDATAFMT_UNSET) sp->data_format = guess_data_format(td);
    if (sp->data_format == PIXARLOGDATAFMT_UNSET) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "PixarLog compression can't handle bits depth/data format combination "
                     "(depth: %d)",
                     td->td_bitspersample);
        return 0;
    }
    // abgr_row reverses the channels in groups of four, so any other stride has no meaning for
    // this form.
    if (sp->data_format == PIXARLOGDATAFMT_8BITABGR && sp->stride != 4) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "PixarLog 8-bit ABGR output needs 4 samples per pixel, not %d", sp->stride);
        return 0;
    }
    // An inflate stream from an earlier set-up is kept, since PixarLogPreDecode resets it. The
    // buffer and format above are still brought up to date.
    if (sp->state & PLSTATE_INIT_DECODE) return 1;
    if (inflateInit_(&sp->stream, kZlibVersion, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s", zmsg(sp->stream));
        return 0;
    }
    sp->state |= PLSTATE_INIT_DECODE;
    return 1;
}

// Every strip or tile is a zlib stream of its own, hence the reset. From here on the stream itself
// keeps the input position, and successive row requests carry on where the last one stopped.
int PixarLogPreDecode(TIFF* tif, uint16_t) {
    PixarLogState* sp = PLState(tif);
    if (!(sp->state & PLSTATE_INIT_DECODE)) return 0;
    sp->stream.next_in = tif->tif_rawdata;
    sp->stream.avail_in = piece(tif->tif_rawcc);
    return inflateReset(&sp->stream) == Z_OK;
}

// The sample count of a request of occ bytes; -1 (reported) when it is refused.
tmsize_t request_samples(TIFF* tif, PixarLogState* sp, tmsize_t occ, const char* module) {
    const int bytes = sample_bytes(sp->data_format);
    if (bytes == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "%d bit input not supported in PixarLog",
                     tif->tif_dir.td_bitspersample);
        return -1;
    }
    if (occ % bytes != 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "A request of %lld bytes is not a whole number of %d-byte samples",
                     static_cast<long long>(occ), bytes);
        return -1;
    }
    const tmsize_t n = occ / bytes;
    // inflate and the encoder's conversion loop write this many values into row_buffer, so this
    // test is what keeps them inside it.
    if (n > sp->row_buffer_values) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "A request of %lld samples exceeds the strip or tile of %lld samples",
                     static_cast<long long>(n), static_cast<long long>(sp->row_buffer_values));
        return -1;
    }
    return n;
}

uint8_t* abgr_row(const PixarLogState* sp, const uint16_t* codes, uint8_t* op, tmsize_t r) {
    for (tmsize_t k = 0; k + 4 <= r; k += 4) {
        // The stored order is reversed within each pixel: channels 0 1 2 3 come out as 3 2 1 0.
        op[k] = sp->linear8[code(codes[k + 3])];
        op[k + 1] = sp->linear8[code(codes[k + 2])];
        op[k + 2] = sp->linear8[code(codes[k + 1])];
        op[k + 3] = sp->linear8[code(codes[k])];
    }
    return op + r;
}

// Undoes the differencing of one row in place, in 16-bit sums; the 11-bit code of a value is
// its low 11 bits (the first pixel is kept as stored).
template <int kStride>
void accumulate_fixed(uint16_t* codes, tmsize_t r) {
    uint16_t acc[kStride];
    // The first pixel holds full codes rather than differences, so it seeds one running sum per
    // channel.
    for (int s = 0; s < kStride; ++s) acc[s] = codes[s];
    for (tmsize_t k = kStride; k < r; k += kStride)
        for (int s = 0; s < kStride; ++s) {
            acc[s] = static_cast<uint16_t>(acc[s] + codes[k + s]);
            codes[k + s] = acc[s];
        }
}

void accumulate(uint16_t* codes, tmsize_t r, tmsize_t stride) {
    if (stride == 3) return accumulate_fixed<3>(codes, r);
    if (stride == 4) return accumulate_fixed<4>(codes, r);
    // This must run forwards, because each value adds the already summed one a stride before it.
    // With stride 1, stored 100, 2046, 5 becomes 100, 2146, 2151, whose low 11 bits are 100, 98,
    // 103.
    for (tmsize_t k = stride; k < r; ++k)
        codes[k] = static_cast<uint16_t>(codes[k] + codes[k - stride]);
}

// Values of one row of the strip or tile being coded.
tmsize_t row_values(TIFF* tif, tmsize_t stride) {
    const TIFFDirectory* td = &tif->tif_dir;
    return stride * static_cast<tmsize_t>(isTiled(tif) ? td->td_tilewidth : td->td_imagewidth);
}

template <typename T>
void store(uint8_t* op, tmsize_t k, T v) {
    // Copying bytes avoids any demand on the alignment of the caller's buffer.
    memcpy(op + k * static_cast<tmsize_t>(sizeof(T)), &v, sizeof(T));
}

// The whole request is inflated into row_buffer first, then put into host order, and only then
// summed and converted row by row. The inflated size depends on the sample count alone: two bytes
// each, whatever form the caller wants.
int PixarLogDecode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    static const char module[] = "PixarLogDecode";
    PixarLogState* sp = PLState(tif);
    if (!(sp->state & PLSTATE_INIT_DECODE)) return 0;
    const tmsize_t n = request_samples(tif, sp, occ, module);
    if (n < 0) return 0;
    const tmsize_t want = n * static_cast<tmsize_t>(sizeof(uint16_t));
    sp->stream.next_out = reinterpret_cast<Bytef*>(sp->row_buffer);
    sp->stream.avail_out = piece(want);
    // A shorter count from piece would leave the end of the request without data, so such a
    // request is refused.
    if (static_cast<tmsize_t>(sp->stream.avail_out) != want) {
        TIFFErrorExt(tif->tif_clientdata, module, "ZLib cannot deal with buffers this size");
        return 0;
    }
    do {
        const int state = inflate(&sp->stream, Z_PARTIAL_FLUSH);
        // The stream may end exactly when the buffer is full or too early; the test of avail_out
        // after the loop tells the two apart.
        if (state == Z_STREAM_END) break;
        if (state == Z_DATA_ERROR) {
            TIFFErrorExt(tif->tif_clientdata, module, "Decoding error at scanline %lu, %s",
                         static_cast<unsigned long>(tif->tif_row), zmsg(sp->stream));
            // After corrupt data the decoder looks for the next point where inflating can resume
            // and gives up if there is none. The continue goes to the loop condition, so a buffer
            // that is already full ends the loop.
            if (inflateSync(&sp->stream) != Z_OK) return 0;
            continue;
        }
        // Input that runs out before the request is filled also ends here, as inflate then reports
        // that it can make no progress.
        if (state != Z_OK) {
            TIFFErrorExt(tif->tif_clientdata, module, "ZLib error: %s", zmsg(sp->stream));
            return 0;
        }
    } while (sp->stream.avail_out > 0);
    if (sp->stream.avail_out != 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Not enough data at scanline %lu (short %llu bytes)",
                     static_cast<unsigned long>(tif->tif_row),
                     static_cast<unsigned long long>(sp->stream.avail_out));
        return 0;
    }
    // This has to come before the summing, which needs the 16-bit values in host order.
    if (tif->tif_flags & TIFF_SWAB) TIFFSwabArrayOfShort(sp->row_buffer, n);

    const tmsize_t stride = sp->stride;
    const tmsize_t r = row_values(tif, stride);
    // Only whole rows are converted, since the differences restart at each row. The tests for a
    // zero row length keep both divisions from being reached with it.
    tmsize_t rows = r > 0 ? n / r : 0;
    if (r == 0 || n % r != 0) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "stride %lu is not a multiple of sample count, %lu, data truncated.",
                       static_cast<unsigned long>(r), static_cast<unsigned long>(n));
    }
    for (tmsize_t row = 0; row < rows; ++row) {
        uint16_t* codes = sp->row_buffer + row * r;
        accumulate(codes, r, stride);
        switch (sp->data_format) {
            case PIXARLOGDATAFMT_8BIT:
                for (tmsize_t k = 0; k < r; ++k) op[k] = sp->linear8[code(codes[k])];
                op += r;
                break;
            case PIXARLOGDATAFMT_8BITABGR:
                op = abgr_row(sp, codes, op, r);
                break;
            case PIXARLOGDATAFMT_11BITLOG:
                // The first pixel goes out as stored, while later values are sums that may have
                // passed 2047 and need the mask.
                for (tmsize_t k = 0; k < r; ++k)
                    store<uint16_t>(op, k, k < stride ? codes[k] : code(codes[k]));
                op += 2 * r;
                break;
            case PIXARLOGDATAFMT_12BIT:
                for (tmsize_t k = 0; k < r; ++k) {
                    // 1.0 becomes 2048 in this form and the range stops at 3071, about 1.5, so
                    // brighter codes are clipped.
                    const float t = sp->linear_float[code(codes[k])] * 2048.0f;
                    store<int16_t>(op, k, t < 3071.0f ? static_cast<int16_t>(t) : int16_t{3071});
                }
                op += 2 * r;
                break;
            case PIXARLOGDATAFMT_16BIT:
                for (tmsize_t k = 0; k < r; ++k)
                    store<uint16_t>(op, k, sp->linear16[code(codes[k])]);
                op += 2 * r;
                break;
            default:  // PIXARLOGDATAFMT_FLOAT
                for (tmsize_t k = 0; k < r; ++k)
                    store<float>(op, k, sp->linear_float[code(codes[k])]);
                op += 4 * r;
                break;
        }
    }
    return 1;
}

int PixarLogSetupEncode(TIFF* tif) {
    static const char module[] = "PixarLogSetupEncode";
    PixarLogState* sp = PLState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    // The encoder takes the caller's samples in host order and puts its codes into file
    // order itself, so the core must not swap the caller's data first.
    tif->tif_postdecode = _TIFFNoPostDecode;
    if (sp->state & PLSTATE_INIT_DECODE) end_stream(sp);
    if (!setup_buffer(tif, sp, false)) return 0;
    // Any known format passes here; PixarLogEncode later accepts only the float, 16-bit and 8-bit
    // forms.
    if (sp->data_format == PIXARLOGDATAFMT_UNSET) sp->data_format = guess_data_format(td);
    if (sp->data_format == PIXARLOGDATAFMT_UNSET) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "PixarLog compression can't handle %d bit linear encodings",
                     td->td_bitspersample);
        return 0;
    }
    if (sp->state & PLSTATE_INIT_ENCODE) return 1;
    if (deflateInit_(&sp->stream, sp->quality, kZlibVersion, static_cast<int>(sizeof(z_stream))) !=
        Z_OK) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s", zmsg(sp->stream));
        return 0;
    }
    sp->state |= PLSTATE_INIT_ENCODE;
    return 1;
}

// Each strip or tile starts a fresh zlib stream at the beginning of the raw buffer, while the
// compression level set earlier stays in force.
int PixarLogPreEncode(TIFF* tif, uint16_t) {
    PixarLogState* sp = PLState(tif);
    if (!(sp->state & PLSTATE_INIT_ENCODE)) return 0;
    sp->stream.next_out = tif->tif_rawdata;
    sp->stream.avail_out = piece(tif->tif_rawdatasize);
    return deflateReset(&sp->stream) == Z_OK;
}

uint16_t code_of_float(const PixarLogState* sp, float v) {
    // Written as a negated test because NaN fails every comparison; v < 0 would let it through to
    // the index computation.
    if (!(v >= 0.0f)) return 0;  // negative, and NaN
    if (v < 2.0f) {
        // The table covers 0 up to 2, where most of the linear codes and white lie: 1.0 gives
        // index 13650 and code 1250. The clamp holds the index within the table at the upper end.
        const int i = static_cast<int>(v * Fltsize);
        return sp->code_from_float[i < kFromFloatSize ? i : kFromFloatSize - 1];
    }
    // Beyond this the formula would pass 2047, and the 11-bit mask used in differencing would turn
    // a very bright value into a dark one.
    if (v > 24.2f) return kCodes - 1;
    // Inverse of the exponential part of the scale, rounded to the nearest code: 2.0 gives 250 *
    // (ln 2 + 5), about 1423.3, so code 1423.
    return static_cast<uint16_t>(LogK1 * std::log(v * LogK2) + 0.5);
}

int PixarLogEncode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    static const char module[] = "PixarLogEncode";
    PixarLogState* sp = PLState(tif);
    if (!(sp->state & PLSTATE_INIT_ENCODE)) return 0;
    const int fmt = sp->data_format;
    if (fmt != PIXARLOGDATAFMT_FLOAT && fmt != PIXARLOGDATAFMT_16BIT &&
        fmt != PIXARLOGDATAFMT_8BIT) {
        TIFFErrorExt(tif->tif_clientdata, module, "%d bit input not supported in PixarLog",
                     tif->tif_dir.td_bitspersample);
        return 0;
    }
    const tmsize_t n = request_samples(tif, sp, cc, module);
    if (n < 0) return 0;
    const tmsize_t stride = sp->stride;
    const tmsize_t r = row_values(tif, stride);
    // Differencing restarts at each row, so a request must consist of whole rows. Unlike the
    // decoder, which drops the remainder with a warning, the encoder refuses it.
    if (r == 0 || n % r != 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "A request of %lld samples is not a whole number of rows of %lld",
                     static_cast<long long>(n), static_cast<long long>(r));
        return 0;
    }
    uint16_t* out = sp->row_buffer;
    for (tmsize_t k = 0; k < n; ++k) {
        switch (fmt) {
            case PIXARLOGDATAFMT_FLOAT: {
                float v;
                memcpy(&v, bp + 4 * k, 4);
                out[k] = code_of_float(sp, v);
                break;
            }
            case PIXARLOGDATAFMT_16BIT: {
                uint16_t v;
                memcpy(&v, bp + 2 * k, 2);
                // Dropping the two low bits gives the 14-bit index, so four neighbouring samples
                // share an entry: 65532 to 65535 all use 16383, which is white, code 1250.
                out[k] = sp->code_from14[v >> 2];
                break;
            }
            default:
                out[k] = sp->code_from8[bp[k]];
                break;
        }
    }
    // Difference from the end of each row backwards, so every code is still whole when read.
    for (tmsize_t row = 0; row < n / r; ++row) {
        uint16_t* codes = out + row * r;
        // The first pixel of the row stays a full code. With stride 1 the codes 100, 98, 103
        // become 100, 2046, 5, which accumulate turns back.
        for (tmsize_t k = r - 1; k >= stride; --k)
            codes[k] = static_cast<uint16_t>((codes[k] - codes[k - stride]) & 0x7ff);
    }
    if (tif->tif_flags & TIFF_SWAB) TIFFSwabArrayOfShort(out, n);  // codes in file order
    const tmsize_t bytes = n * static_cast<tmsize_t>(sizeof(uint16_t));
    // zlib counts its input in an unsigned int, so a larger size would be cut by the cast below.
    if (bytes > static_cast<tmsize_t>(UINT_MAX)) {
        TIFFErrorExt(tif->tif_clientdata, module, "ZLib cannot deal with buffers this size");
        return 0;
    }
    sp->stream.next_in = reinterpret_cast<Bytef*>(out);
    sp->stream.avail_in = static_cast<uInt>(bytes);
    do {
        if (deflate(&sp->stream, Z_NO_FLUSH) != Z_OK) {
            TIFFErrorExt(tif->tif_clientdata, module, "Encoder error: %s", zmsg(sp->stream));
            return 0;
        }
        // A full output buffer has to be emptied at once, even if the input is used up, since the
        // next deflate call needs room to write.
        if (sp->stream.avail_out == 0 && !zlib_flush_output(tif, &sp->stream)) return 0;
    } while (sp->stream.avail_in > 0);
    // The core learns how much output stands in the raw buffer. deflate may still hold back more,
    // which appears only once PixarLogPostEncode finishes the stream.
    tif->tif_rawcp = sp->stream.next_out;
    tif->tif_rawcc = sp->stream.next_out - tif->tif_rawdata;
    return 1;
}

int PixarLogPostEncode(TIFF* tif) {
    return zlib_finish_strip(tif, &PLState(tif)->stream, "PixarLogPostEncode");
}

// The file always declares 8-bit unsigned samples, whatever form the caller wrote.
void PixarLogClose(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    td->td_bitspersample = 8;
    td->td_sampleformat = SAMPLEFORMAT_UINT;
}

void PixarLogCleanup(TIFF* tif) {
    PixarLogState* sp = PLState(tif);
    // Tear-down runs in reverse of TIFFInitPixarLog: the predictor was set up last and goes first,
    // and only then do the field methods saved in sp come back. The state block itself is freed
    // last, because everything before it reads sp.
    TIFFPredictorCleanup(tif);
    tif->tif_tagmethods.vgetfield = sp->vgetparent;
    tif->tif_tagmethods.vsetfield = sp->vsetparent;
    free_tables(sp);
    end_stream(sp);
    _TIFFfree(sp->row_buffer);
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

int PixarLogVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    PixarLogState* sp = PLState(tif);
    switch (tag) {
        case TIFF_PIXARLOGQUALITY:
            sp->quality = va_arg(ap, int);
            // Before set-up the level is merely stored, and deflateInit_ picks it up later. With
            // an encoder already running it has to be handed to the live stream as well.
            if (tif->tif_mode != 0 && (sp->state & PLSTATE_INIT_ENCODE) &&
                deflateParams(&sp->stream, sp->quality, Z_DEFAULT_STRATEGY) != Z_OK) {
                TIFFErrorExt(tif->tif_clientdata, "PixarLogVSetField", "ZLib error: %s",
                             zmsg(sp->stream));
                return 0;
            }
            return 1;
        case TIFF_PIXARLOGDATAFMT:
            sp->data_format = va_arg(ap, int);
            // The chosen form also decides the depth and sample type that the core uses to size
            // the caller's buffers.
            switch (sp->data_format) {
                case PIXARLOGDATAFMT_8BIT:
                case PIXARLOGDATAFMT_8BITABGR:
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
                    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
                    break;
                // Log codes have 11 bits but are handed over in 16-bit words, so the depth is set
                // to the size of the word; the 12-bit form does likewise.
                case PIXARLOGDATAFMT_11BITLOG:
                case PIXARLOGDATAFMT_16BIT:
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
                    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
                    break;
                case PIXARLOGDATAFMT_12BIT:
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
                    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_INT);
                    break;
                case PIXARLOGDATAFMT_FLOAT:
                    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
                    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
                    break;
                // Other values are stored without touching the depth. PIXARLOGDATAFMT_UNSET makes
                // the next set-up guess again, and an unknown one is refused by request_samples.
                default:
                    break;
            }
            // Set-up gave the codec the byte order of its samples; a new depth set after it
            // must not bring the core's swapping back.
            if (tif->tif_flags & TIFF_CODERSETUP) tif->tif_postdecode = _TIFFNoPostDecode;
            // Both cached sizes depend on the depth just set and must be computed again: going
            // from 8 bits to float makes a scanline four times as long.
            tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : static_cast<tmsize_t>(-1);
            tif->tif_scanlinesize = TIFFScanlineSize(tif);
            return 1;
        default:
            return sp->vsetparent(tif, tag, ap);
    }
}

int PixarLogVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    PixarLogState* sp = PLState(tif);
    switch (tag) {
        case TIFF_PIXARLOGQUALITY:
            *va_arg(ap, int*) = sp->quality;
            return 1;
        // Until the caller sets a format or a set-up guesses one, this reports
        // PIXARLOGDATAFMT_UNSET.
        case TIFF_PIXARLOGDATAFMT:
            *va_arg(ap, int*) = sp->data_format;
            return 1;
        default:
            return sp->vgetparent(tif, tag, ap);
    }
}

}  // namespace

extern "C" int TIFFInitPixarLog(TIFF* tif, int scheme) {
    static const char module[] = "TIFFInitPixarLog";
    if (scheme != COMPRESSION_PIXARLOG) return 0;
    if (!_TIFFMergeFields(tif, pixarlogFields, 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Merging PixarLog codec-specific tags failed");
        return 0;
    }
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(PixarLogState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for PixarLog state block");
        return 0;
    }
    // Zeroing matters beyond the pointers: null allocator fields in the z_stream make zlib use its
    // default memory functions.
    memset(tif->tif_data, 0, sizeof(PixarLogState));
    PixarLogState* sp = PLState(tif);
    sp->stream.data_type = Z_BINARY;
    sp->data_format = PIXARLOGDATAFMT_UNSET;
    tif->tif_fixuptags = PixarLogFixupTags;
    tif->tif_setupdecode = PixarLogSetupDecode;
    tif->tif_predecode = PixarLogPreDecode;
    // One function serves rows, strips and tiles, because it works out the number of rows from the
    // size of the request. The encoder does the same.
    tif->tif_decoderow = PixarLogDecode;
    tif->tif_decodestrip = PixarLogDecode;
    tif->tif_decodetile = PixarLogDecode;
    tif->tif_setupencode = PixarLogSetupEncode;
    tif->tif_preencode = PixarLogPreEncode;
    tif->tif_postencode = PixarLogPostEncode;
    tif->tif_encoderow = PixarLogEncode;
    tif->tif_encodestrip = PixarLogEncode;
    tif->tif_encodetile = PixarLogEncode;
    tif->tif_close = PixarLogClose;
    tif->tif_cleanup = PixarLogCleanup;
    // Each parent method is saved before it is replaced; tags this codec does not know are passed
    // on to it.
    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = PixarLogVGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = PixarLogVSetField;
    sp->quality = Z_DEFAULT_COMPRESSION;
    sp->state = 0;
    // This comes after the codec's own methods are in place, matching the order in which
    // PixarLogCleanup undoes them.
    TIFFPredictorInit(tif);
    // The tables do not depend on the image, so they are built once here and serve both
    // directions. If that fails, the state block and the methods stay installed, and
    // PixarLogCleanup can still release them.
    if (!make_tables(sp)) return 0;
    return 1;
}
