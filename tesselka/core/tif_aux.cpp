// Allocation with an overflow test, overflow-tested multiplication and 64-bit conversions.
#include <cmath>
#include <utility>  // std::in_range, used by suite/checked.h

#include "core/tiffiop.h"

#include "suite/checked.h"

extern "C" {

// Provides overflow-checked allocation and multiplication, conversions from unsigned 64-bit
// integers, and tag lookup with defaults. The allocators report a failure and return null; the
// multipliers report an overflow and return 0. TIFFVGetFieldDefaulted asks the ordinary lookup
// first and falls back to directory fields, constants, the codec's predictor or tables built on
// demand. Those tables are stored in the directory, so later requests reuse them.
void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                        const char* what) {
    tmsize_t bytes = 0;
    void* cp = nullptr;
    // A zero or negative count or size, or a product that overflows, skips the allocation, so the
    // old buffer stays untouched and still belongs to the caller.
    if (nmemb > 0 && elem_size > 0 && suite::checked_mul(nmemb, elem_size, &bytes))
        cp = _TIFFrealloc(buffer, bytes);
    if (!cp) {
        TIFFErrorExt(tif ? tif->tif_clientdata : nullptr, tif ? tif->tif_name : "",
                     "Failed to allocate memory for %s (%ld elements of %ld bytes each)", what,
                     static_cast<long>(nmemb), static_cast<long>(elem_size));
    }
    return cp;
}

void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size, const char* what) {
    return _TIFFCheckRealloc(tif, nullptr, nmemb, elem_size, what);
}

// Returns 0 on overflow, which looks the same as a true product of 0; callers have to know whether
// a factor was 0. For example, 65536 times 65536 is 2^32, one more than fits, and gives 0 with an
// error.
uint32_t _TIFFMultiply32(TIFF* tif, uint32_t first, uint32_t second, const char* where) {
    uint32_t r = 0;
    if (second && !suite::checked_mul(first, second, &r)) {
        TIFFErrorExt(tif ? tif->tif_clientdata : nullptr, where, "Integer overflow in %s", where);
        return 0;
    }
    return first * second;
}

uint64_t _TIFFMultiply64(TIFF* tif, uint64_t first, uint64_t second, const char* where) {
    uint64_t r = 0;
    if (second && !suite::checked_mul(first, second, &r)) {
        TIFFErrorExt(tif ? tif->tif_clientdata : nullptr, where, "Integer overflow in %s", where);
        return 0;
    }
    return first * second;
}

float _TIFFUInt64ToFloat(uint64_t v) {
    // Converts through the signed type and adds 2^64 when the top bit was set. For v = 2^63, i is
    // -2^63 and the sum is 2^63 again. The addition is done in double before narrowing to float.
    const auto i = static_cast<int64_t>(v);
    float f = static_cast<float>(i);
    if (i < 0) f = static_cast<float>(static_cast<double>(f) + 18446744073709551616.0);
    return f;
}

double _TIFFUInt64ToDouble(uint64_t v) {
    const auto i = static_cast<int64_t>(v);
    if (i >= 0) return static_cast<double>(i);
    return static_cast<double>(i) + 18446744073709551616.0;
}

namespace {

// The CIE D50 white point chromaticities and the YCbCr coefficients of Rec. 601.
constexpr float kD50X = 96.425f, kD50Y = 100.0f, kD50Z = 82.468f;
// Callers receive pointers to these arrays, not copies, so a write through one would change the
// default for every handle. The three components sum to 278.893, which gives about 0.3457 and
// 0.3586.
float whitepoint[2] = {kD50X / (kD50X + kD50Y + kD50Z), kD50Y / (kD50X + kD50Y + kD50Z)};
float ycbcrcoeffs[3] = {0.299f, 0.587f, 0.114f};

// Transfer tables of 2^BitsPerSample entries following a gamma of 2.2, built into the
// directory with its field bit left clear.
bool default_transfer(TIFFDirectory* td) {
    // Bounds the table at 2^29 entries and keeps the shift below within range.
    if (td->td_bitspersample >= 30) return false;
    const tmsize_t n = tmsize_t{1} << td->td_bitspersample;
    // Extra samples do not count as colour: 4 samples with 1 extra give three tables, 2 samples
    // with 1 extra give one.
    const int tables = int{td->td_samplesperpixel} - int{td->td_extrasamples} > 1 ? 3 : 1;
    for (int i = 0; i < tables; ++i) {
        td->td_transferfunction[i] =
            static_cast<uint16_t*>(_TIFFmalloc(n * static_cast<tmsize_t>(sizeof(uint16_t))));
        if (!td->td_transferfunction[i]) {
            // Drops the tables already made, so the first pointer is null again and a later
            // request starts afresh instead of finding a partial set.
            for (auto& t : td->td_transferfunction) {
                _TIFFfree(t);
                t = nullptr;
            }
            return false;
        }
    }
    uint16_t* tf = td->td_transferfunction[0];
    tf[0] = 0;
    for (tmsize_t i = 1; i < n; ++i) {
        // Maps the index to 0 through 1, so the last entry is 65535. At 2 bits, entry 1 is
        // (1/3)^2.2 of full scale, rounded to 5845. With n = 1 the loop does not run, which avoids
        // dividing by 0.
        const double t = static_cast<double>(i) / static_cast<double>(n - 1);
        tf[i] = static_cast<uint16_t>(floor(65535.0 * pow(t, 2.2) + 0.5));
    }
    for (int i = 1; i < tables; ++i)
        _TIFFmemcpy(td->td_transferfunction[i], tf, n * static_cast<tmsize_t>(sizeof(uint16_t)));
    td->td_transferfunctionsize = static_cast<uint32_t>(n);
    return true;
}

bool default_refblackwhite(TIFFDirectory* td) {
    auto* rbw = static_cast<float*>(_TIFFmalloc(6 * sizeof(float)));
    if (!rbw) return false;
    // YCbCr gets 0 to 255 for luma and 128 to 255 for both chroma channels whatever the bit depth.
    // Other images get 0 to 2^bits - 1, so 255 at 8 bits.
    if (td->td_photometric == PHOTOMETRIC_YCBCR) {
        const float v[6] = {0, 255, 128, 255, 128, 255};
        memcpy(rbw, v, sizeof v);
    } else {
        const auto m = static_cast<float>(ldexp(1.0, td->td_bitspersample) - 1);
        const float v[6] = {0, m, 0, m, 0, m};
        memcpy(rbw, v, sizeof v);
    }
    td->td_refblackwhite = rbw;
    return true;
}

// The predictor of the codec state, for the built-in codecs whose state begins with one.
bool has_predictor_state(TIFF* tif) {
    switch (tif->tif_dir.td_compression) {
        case COMPRESSION_LZW:
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
        case COMPRESSION_PIXARLOG:
            break;
        default:
            return false;
    }
    const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
    for (const TIFFCodec* b = _TIFFBuiltinCODECS; b->name; ++b) {
        // The scheme number alone is not enough: a codec found outside the built-in table may keep
        // something else at the start of tif_data. Comparing addresses proves the entry is the
        // built-in one, and a null result matches none. An entry that uses NotConfigured sets up
        // no state to read.
        if (b == c) return c->init != NotConfigured && tif->tif_data != nullptr;
    }
    return false;
}

}  // namespace

int TIFFVGetFieldDefaulted(TIFF* tif, uint32_t tag, va_list ap) {
    TIFFDirectory* td = &tif->tif_dir;
    {
        va_list cp;
        // The first lookup may consume arguments, so it gets a copy and ap still stands at the
        // caller's first pointer for the defaults below.
        va_copy(cp, ap);
        const int found = TIFFVGetField(tif, tag, cp);
        va_end(cp);
        if (found) return 1;
    }
    switch (tag) {
        case TIFFTAG_SUBFILETYPE:
            *va_arg(ap, uint32_t*) = td->td_subfiletype;
            return 1;
        case TIFFTAG_BITSPERSAMPLE:
            *va_arg(ap, uint16_t*) = td->td_bitspersample;
            return 1;
        case TIFFTAG_THRESHHOLDING:
            *va_arg(ap, uint16_t*) = td->td_threshholding;
            return 1;
        case TIFFTAG_FILLORDER:
            *va_arg(ap, uint16_t*) = td->td_fillorder;
            return 1;
        case TIFFTAG_ORIENTATION:
            *va_arg(ap, uint16_t*) = td->td_orientation;
            return 1;
        case TIFFTAG_SAMPLESPERPIXEL:
            *va_arg(ap, uint16_t*) = td->td_samplesperpixel;
            return 1;
        case TIFFTAG_ROWSPERSTRIP:
            *va_arg(ap, uint32_t*) = td->td_rowsperstrip;
            return 1;
        case TIFFTAG_MINSAMPLEVALUE:
            *va_arg(ap, uint16_t*) = td->td_minsamplevalue;
            return 1;
        case TIFFTAG_MAXSAMPLEVALUE:
            *va_arg(ap, uint16_t*) = td->td_maxsamplevalue;
            return 1;
        case TIFFTAG_PLANARCONFIG:
            *va_arg(ap, uint16_t*) = td->td_planarconfig;
            return 1;
        case TIFFTAG_RESOLUTIONUNIT:
            *va_arg(ap, uint16_t*) = td->td_resolutionunit;
            return 1;
        // Reads the first int of tif_data, which is valid because the predictor sits at offset 0
        // of TIFFPredictorState, as that header asserts, and the state begins with that struct.
        case TIFFTAG_PREDICTOR:
            // Without a predictor-carrying codec state there is no prediction.
            *va_arg(ap, uint16_t*) =
                has_predictor_state(tif)
                    ? static_cast<uint16_t>(*reinterpret_cast<const int*>(tif->tif_data))
                    : PREDICTOR_NONE;
            return 1;
        // Takes two pointers, low then high. The high end is 255 at 8 bits and stays at 0xFFFF
        // from 16 bits up, since the result is a uint16_t.
        case TIFFTAG_DOTRANGE:
            *va_arg(ap, uint16_t*) = 0;
            *va_arg(ap, uint16_t*) = td->td_bitspersample >= 16
                                         ? 0xFFFF
                                         : static_cast<uint16_t>((1u << td->td_bitspersample) - 1);
            return 1;
        case TIFFTAG_INKSET:
            *va_arg(ap, uint16_t*) = INKSET_CMYK;
            return 1;
        case TIFFTAG_NUMBEROFINKS:
            *va_arg(ap, uint16_t*) = 4;
            return 1;
        case TIFFTAG_EXTRASAMPLES:
            *va_arg(ap, uint16_t*) = td->td_extrasamples;
            *va_arg(ap, uint16_t**) = td->td_sampleinfo;
            return 1;
        // Yields 1 or 0. The count is tested first so that td_sampleinfo is read only when it has
        // an entry.
        case TIFFTAG_MATTEING:
            *va_arg(ap, uint16_t*) =
                (td->td_extrasamples == 1 && td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA);
            return 1;
        case TIFFTAG_TILEDEPTH:
            *va_arg(ap, uint32_t*) = td->td_tiledepth;
            return 1;
        case TIFFTAG_DATATYPE:
            *va_arg(ap, uint16_t*) = td->td_sampleformat == SAMPLEFORMAT_UINT     ? 2
                                     : td->td_sampleformat == SAMPLEFORMAT_INT    ? 1
                                     : td->td_sampleformat == SAMPLEFORMAT_IEEEFP ? 3
                                                                                  : 0;
            return 1;
        case TIFFTAG_SAMPLEFORMAT:
            *va_arg(ap, uint16_t*) = td->td_sampleformat;
            return 1;
        case TIFFTAG_IMAGEDEPTH:
            *va_arg(ap, uint32_t*) = td->td_imagedepth;
            return 1;
        case TIFFTAG_YCBCRCOEFFICIENTS:
            *va_arg(ap, float**) = ycbcrcoeffs;
            return 1;
        case TIFFTAG_YCBCRSUBSAMPLING:
            *va_arg(ap, uint16_t*) = td->td_ycbcrsubsampling[0];
            *va_arg(ap, uint16_t*) = td->td_ycbcrsubsampling[1];
            return 1;
        case TIFFTAG_YCBCRPOSITIONING:
            *va_arg(ap, uint16_t*) = td->td_ycbcrpositioning;
            return 1;
        case TIFFTAG_WHITEPOINT:
            *va_arg(ap, float**) = whitepoint;
            return 1;
        case TIFFTAG_TRANSFERFUNCTION:
            // Built on the first request and kept in the directory; the caller gets pointers into
            // it and must not free them.
            if (!td->td_transferfunction[0] && !default_transfer(td)) {
                TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                             "No space for \"TransferFunction\" tag");
                return 0;
            }
            *va_arg(ap, uint16_t**) = td->td_transferfunction[0];
            // The number of pointers read from ap depends on the image: three with more than one
            // colour channel, otherwise one. The caller has to pass as many. A missing second or
            // third table is answered with the first.
            if (int{td->td_samplesperpixel} - int{td->td_extrasamples} > 1) {
                for (int i = 1; i < 3; ++i) {
                    uint16_t* t = td->td_transferfunction[i];
                    *va_arg(ap, uint16_t**) = t ? t : td->td_transferfunction[0];
                }
            }
            return 1;
        case TIFFTAG_REFERENCEBLACKWHITE:
            if (!td->td_refblackwhite && !default_refblackwhite(td)) return 0;
            *va_arg(ap, float**) = td->td_refblackwhite;
            return 1;
        // A tag without a default returns 0 and leaves the caller's variables unwritten by this
        // switch.
        default:
            return 0;
    }
}

int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int ok = TIFFVGetFieldDefaulted(tif, tag, ap);
    va_end(ap);
    return ok;
}

}  // extern "C"
