// Allocation with an overflow test, overflow-tested multiplication and 64-bit conversions.
#include <utility>  // std::in_range, used by suite/checked.h
#include "core/tiffiop.h"

#include "suite/checked.h"

extern "C" {

void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                        const char* what) {
    tmsize_t bytes = 0;
    void* cp = nullptr;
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

}  // extern "C"
