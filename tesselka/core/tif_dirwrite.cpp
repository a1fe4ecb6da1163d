// Writing a directory as one IFD: two passes over the same tag producers (the first counts
// entries and out-of-line bytes, the second writes them), values behind the IFD at even
// offsets, and linking into the chain, as SubIFDs or not at all for custom directories.
#include <cmath>
#include <cstdlib>

#include "core/tif_direntry.h"
#include "core/tif_offsetset.h"

namespace {

// Upper limit, 2^31 - 1, for the bytes of a single tag value. table_entries also returns it as a
// table size too large for table_copy to accept.
constexpr uint32_t kMaxDataLength = 0x7FFFFFFF;

bool swab(const TIFF* tif) {
    return (tif->tif_flags & TIFF_SWAB) != 0;
}

// Bytes of v in file order.
void file_order(const TIFF* tif, void* v, int width) {
    // Reverses the bytes in place, 12 34 56 78 becoming 78 56 34 12, so callers hand in a local or
    // a copy and not a value that is still needed in host order.
    if (!swab(tif) || width < 2) return;
    auto* c = static_cast<uint8_t*>(v);
    for (int i = 0; i < width / 2; ++i) std::swap(c[i], c[width - 1 - i]);
}

// Adds one entry (sorted by tag) and writes its value: into the entry when it fits, else at
// tif_dataoff followed by a zero pad byte when its length is odd. Without an entry array the
// entry and its out-of-line bytes are only counted.
int TIFFWriteDirectoryTagData(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                              uint16_t datatype, uint32_t count, uint32_t datalength,
                              const void* data) {
    // data must already be in file order, since it is copied or written as it is. The tag, type
    // and count of the entry stay in host order until TIFFWriteDirectorySec serializes them.
    static const char module[] = "TIFFWriteDirectoryTagData";
    const uint32_t inline_size = isBigTIFF(tif) ? 8 : 4;
    if (datalength > kMaxDataLength) {
        TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
        return 0;
    }
    // The size counted here includes the pad byte, so 5 bytes add 6. TIFFWriteDirectorySec uses
    // the sum to judge whether a rewritten directory still fits in its old place, so it has to
    // match what the writing branch consumes.
    if (!dir) {
        ++*ndir;
        if (datalength > inline_size) tif->tif_dirdatasize += datalength + (datalength & 1);
        return 1;
    }
    // Insertion into a sorted array, which lets the producers run in any order. The <= puts a
    // repeated tag after the earlier one. There is no capacity check: the array was sized from the
    // counting pass, so the writing pass may not add more entries than were counted.
    uint32_t m = 0;
    while (m < *ndir && dir[m].tdir_tag <= tag) ++m;
    for (uint32_t n = *ndir; n > m; --n) dir[n] = dir[n - 1];
    TIFFDirEntry* e = &dir[m];
    e->tdir_tag = tag;
    e->tdir_type = datatype;
    e->tdir_count = count;
    // Clearing first leaves zeros behind a short value: a 3-byte string in a classic entry is
    // followed by one zero byte.
    memset(e->tdir_offset, 0, sizeof e->tdir_offset);
    if (datalength <= inline_size) {
        if (datalength) memcpy(e->tdir_offset, data, datalength);
    } else {
        uint64_t na = tif->tif_dataoff;
        uint64_t nb = na + datalength;
        // Cutting the end to 32 bits makes a classic file that passes 4 GiB show up as a wrap.
        // With na = 4294967290 and 10 bytes, the sum 4294967300 becomes 4, which is below na, and
        // the write is refused. For BigTIFF the same test catches a 64-bit wrap.
        if (!isBigTIFF(tif)) nb = static_cast<uint32_t>(nb);
        if (nb < na || nb < datalength) {
            TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
            return 0;
        }
        static const uint8_t zero = 0;
        if (!SeekOK(tif, na) || !WriteOK(tif, data, datalength) ||
            ((datalength & 1) && !WriteOK(tif, &zero, 1))) {
            TIFFErrorExt(tif->tif_clientdata, module, "IO error writing tag data");
            return 0;
        }
        // Rounds up over the pad byte just written, so the next out-of-line value starts at an
        // even offset again.
        tif->tif_dataoff = nb + (nb & 1);
        if (isBigTIFF(tif)) {
            // Swapped in place, which is possible only now that na has served for the seek and for
            // computing nb.
            file_order(tif, &na, 8);
            memcpy(e->tdir_offset, &na, 8);
        } else {
            auto o = static_cast<uint32_t>(na);
            file_order(tif, &o, 4);
            memcpy(e->tdir_offset, &o, 4);
        }
    }
    ++*ndir;
    return 1;
}

// count values of width bytes each, converted to file order on a copy, as type.
int write_values(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag, uint16_t type,
                 uint32_t count, const void* values, int width, const char* module) {
    // The product is taken in 64 bits, as a 32-bit one could wrap and slip under the limit:
    // 1073741824 values of 4 bytes would come out as 0.
    const uint64_t bytes = uint64_t{count} * static_cast<uint64_t>(width);
    if (bytes > kMaxDataLength) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagData",
                     "Maximum TIFF file size exceeded");
        return 0;
    }
    // The caller's buffer can be passed straight on when no byte would move, and also on the
    // counting pass, where the data is not read.
    if (width < 2 || !swab(tif) || !dir)
        return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, type, count,
                                         static_cast<uint32_t>(bytes), values);
    auto* copy = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(bytes)));
    if (!copy) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    // The values often belong to the directory in memory, which has to stay in host order, so the
    // swap is done on a copy.
    memcpy(copy, values, bytes);
    for (uint32_t i = 0; i < count; ++i) file_order(tif, copy + uint64_t{i} * width, width);
    const int ok = TIFFWriteDirectoryTagData(tif, ndir, dir, tag, type, count,
                                             static_cast<uint32_t>(bytes), copy);
    _TIFFfree(copy);
    return ok;
}

int TIFFWriteDirectoryTagShort(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                               uint16_t value) {
    return write_values(tif, ndir, dir, tag, TIFF_SHORT, 1, &value, 2,
                        "TIFFWriteDirectoryTagShort");
}

int TIFFWriteDirectoryTagLong(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                              uint32_t value) {
    return write_values(tif, ndir, dir, tag, TIFF_LONG, 1, &value, 4, "TIFFWriteDirectoryTagLong");
}

int TIFFWriteDirectoryTagShortLong(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                   uint32_t value) {
    // 65535 is still written as SHORT and 65536 becomes LONG. The choice rests on the value alone,
    // so both passes make the same one.
    if (value <= 0xFFFF)
        return TIFFWriteDirectoryTagShort(tif, ndir, dir, tag, static_cast<uint16_t>(value));
    return TIFFWriteDirectoryTagLong(tif, ndir, dir, tag, value);
}

int TIFFWriteDirectoryTagShortArray(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                    uint32_t count, const uint16_t* value) {
    return write_values(tif, ndir, dir, tag, TIFF_SHORT, count, value, 2,
                        "TIFFWriteDirectoryTagShortArray");
}

int TIFFWriteDirectoryTagShortPerSample(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                        uint16_t value) {
    static const char module[] = "TIFFWriteDirectoryTagShortPerSample";
    // The directory keeps one value for all samples while the file gets one per sample. With 3
    // samples of 8 bits the entry holds 8, 8, 8, which is 6 bytes: out of line in a classic file,
    // inline in BigTIFF.
    const uint16_t n = tif->tif_dir.td_samplesperpixel;
    auto* v = static_cast<uint16_t*>(_TIFFmalloc(tmsize_t{n} * 2));
    if (!v) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    for (uint16_t i = 0; i < n; ++i) v[i] = value;
    const int ok = write_values(tif, ndir, dir, tag, TIFF_SHORT, n, v, 2, module);
    _TIFFfree(v);
    return ok;
}

// The rational rule: 0/1, an integer over 1, a fraction of 2^32 - 1, or 2^32 - 1 over an
// integer. Negative and NaN values (which RATIONAL cannot hold) are written as 0/1.
void to_rational(double v, uint32_t* num, uint32_t* den) {
    // Written as a negated test so that NaN, for which each comparison is false, lands here too.
    // Of the later branches, 72 gives 72/1, 0.5 gives 2147483647/4294967295 and 2.5 gives
    // 4294967295/1717986918. The range check ahead of the integer test matters because converting
    // a double outside the range of uint32_t is undefined.
    if (!(v > 0)) {
        *num = 0;
        *den = 1;
    } else if (v <= 4294967295.0 && v == static_cast<double>(static_cast<uint32_t>(v))) {
        *num = static_cast<uint32_t>(v);
        *den = 1;
    } else if (v < 1.0) {
        *num = static_cast<uint32_t>(v * 4294967295.0);
        *den = 4294967295u;
    } else {
        *num = 4294967295u;
        // The quotient is truncated. For v above 4294967295, infinity included, it is below 1 and
        // the denominator becomes 0.
        const double d = 4294967295.0 / v;
        *den = d >= 1.0 ? static_cast<uint32_t>(d) : 0;
    }
}

// The signed rational rule.
void to_srational(double v, int32_t* num, int32_t* den) {
    // NaN needs its own test here, because it would fail the comparisons below and end in the last
    // branch. Values of exactly 1 and -1 are taken by the integer branch, so the fraction branch
    // covers magnitudes below 1 and the last two those above.
    if (std::isnan(v)) {
        *num = 0;
        *den = 1;
    } else if (v >= -2147483648.0 && v <= 2147483647.0 &&
               v == static_cast<double>(static_cast<int32_t>(v))) {
        *num = static_cast<int32_t>(v);
        *den = 1;
    } else if (v > -1.0 && v < 1.0) {
        *num = static_cast<int32_t>(v * 2147483647.0);
        *den = 2147483647;
    } else if (v < -1.0) {
        *num = -2147483647;
        // The sign is carried by the numerator and the denominator stays non-negative: -2.5 gives
        // -2147483647/858993458.
        const double d = 2147483647.0 / -v;
        *den = d >= 1.0 ? static_cast<int32_t>(d) : 0;
    } else {
        *num = 2147483647;
        const double d = 2147483647.0 / v;
        *den = d >= 1.0 ? static_cast<int32_t>(d) : 0;
    }
}

int write_rationals(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag, bool is_signed,
                    uint32_t count, const float* values, const double* single, const char* module) {
    // Each rational takes two 32-bit halves. The extra 8 bytes keep the request above zero when
    // count is 0.
    auto* v = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t{count} * 8 + 8));
    if (!v) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // A non-null single takes the place of values, which may then be null. It is used with a
        // count of 1 and spares a double from being narrowed to float.
        const double x = single ? *single : values[i];
        if (is_signed) {
            int32_t n, d;
            to_srational(x, &n, &d);
            // The signed halves are stored as their 32-bit patterns, so one array serves both
            // types.
            v[2 * i] = static_cast<uint32_t>(n);
            v[2 * i + 1] = static_cast<uint32_t>(d);
        } else {
            to_rational(x, &v[2 * i], &v[2 * i + 1]);
        }
    }
    // The halves are swapped one by one, so the pair goes out as 4-byte values.
    const uint64_t bytes = uint64_t{count} * 8;
    int ok;
    if (bytes > kMaxDataLength) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFWriteDirectoryTagData",
                     "Maximum TIFF file size exceeded");
        ok = 0;
    } else {
        // v is this function's own buffer and can be swapped in place. The limit checked above
        // also keeps 2 * count from wrapping in 32 bits.
        if (swab(tif))
            for (uint32_t i = 0; i < 2 * count; ++i) file_order(tif, &v[i], 4);
        ok = TIFFWriteDirectoryTagData(tif, ndir, dir, tag,
                                       is_signed ? TIFF_SRATIONAL : TIFF_RATIONAL, count,
                                       static_cast<uint32_t>(bytes), v);
    }
    _TIFFfree(v);
    return ok;
}

int TIFFWriteDirectoryTagCheckedRational(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                         double value) {
    return write_rationals(tif, ndir, dir, tag, false, 1, nullptr, &value,
                           "TIFFWriteDirectoryTagCheckedRational");
}

// 64-bit values as LONG8 (BigTIFF) or cut to 32 bits (classic), refusing values that do not fit.
int write_wide(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag, uint32_t count,
               const uint64_t* value, uint16_t type8, uint16_t type4, const char* module) {
    // BigTIFF stores the values at full width. In a classic file they go through a narrowed copy,
    // and the entry type changes with them.
    if (isBigTIFF(tif)) return write_values(tif, ndir, dir, tag, type8, count, value, 8, module);
    auto* v = static_cast<uint32_t*>(_TIFFmalloc(tmsize_t{count} * 4 + 4));
    if (!v) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // This check runs on the counting pass as well, so an oversized value stops
        // TIFFWriteDirectorySec before it has placed or linked the IFD.
        if (value[i] > 0xFFFFFFFFu) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Attempt to write value larger than 0xFFFFFFFF in Classic TIFF file.");
            _TIFFfree(v);
            return 0;
        }
        v[i] = static_cast<uint32_t>(value[i]);
    }
    const int ok = write_values(tif, ndir, dir, tag, type4, count, v, 4, module);
    _TIFFfree(v);
    return ok;
}

int TIFFWriteDirectoryTagLongLong8Array(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                        uint32_t count, const uint64_t* value) {
    return write_wide(tif, ndir, dir, tag, count, value, TIFF_LONG8, TIFF_LONG,
                      "TIFFWriteDirectoryTagLongLong8Array");
}

int TIFFWriteDirectoryTagIfdIfd8Array(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag,
                                      uint32_t count, const uint64_t* value) {
    return write_wide(tif, ndir, dir, tag, count, value, TIFF_IFD8, TIFF_IFD,
                      "TIFFWriteDirectoryTagIfdIfd8Array");
}

// Signed 64-bit values: SLONG8 in BigTIFF; SLONG in classic files when every value fits.
int write_slong8(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, uint16_t tag, uint32_t count,
                 const int64_t* value) {
    static const char module[] = "TIFFWriteDirectoryTagSlong8Array";
    if (isBigTIFF(tif))
        return write_values(tif, ndir, dir, tag, TIFF_SLONG8, count, value, 8, module);
    auto* v = static_cast<int32_t*>(_TIFFmalloc(tmsize_t{count} * 4 + 4));
    if (!v) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The bounds are those of a signed 32-bit integer: 3000000000 is refused here, although
        // write_wide would take it as unsigned.
        if (value[i] < INT32_MIN || value[i] > INT32_MAX) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Attempt to write value larger than 0xFFFFFFFF in Classic TIFF file.");
            _TIFFfree(v);
            return 0;
        }
        v[i] = static_cast<int32_t>(value[i]);
    }
    const int ok = write_values(tif, ndir, dir, tag, TIFF_SLONG, count, v, 4, module);
    _TIFFfree(v);
    return ok;
}

// Values of one double per sample, in the type SampleFormat and BitsPerSample call for.
int TIFFWriteDirectoryTagSampleformatArray(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir,
                                           uint16_t tag, uint32_t count, const double* value) {
    static const char module[] = "TIFFWriteDirectoryTagSampleformatArray";
    const TIFFDirectory* td = &tif->tif_dir;
    // The type is the narrowest offered that holds the sample width: 12-bit unsigned samples use
    // SHORT, 12-bit signed ones SSHORT, and 16-bit floating point ones FLOAT.
    const uint16_t bps = td->td_bitspersample;
    uint16_t type;
    int width;
    switch (td->td_sampleformat) {
        case SAMPLEFORMAT_UINT:
            type = bps <= 8 ? TIFF_BYTE : bps <= 16 ? TIFF_SHORT : TIFF_LONG;
            break;
        case SAMPLEFORMAT_INT:
            type = bps <= 8 ? TIFF_SBYTE : bps <= 16 ? TIFF_SSHORT : TIFF_SLONG;
            break;
        case SAMPLEFORMAT_IEEEFP:
            type = bps <= 32 ? TIFF_FLOAT : TIFF_DOUBLE;
            break;
        default:
            // Other sample formats have no type assigned here, and the 0 makes produce, and with
            // it the directory write, fail.
            return 0;
    }
    width = TIFFDataWidth(static_cast<TIFFDataType>(type));
    auto* buf = static_cast<uint8_t*>(_TIFFmalloc(tmsize_t{count} * width + 8));
    if (!buf) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    // Integers by truncation, clamped to the type so the conversion stays defined.
    auto clamp = [](double v, double lo, double hi) {
        // NaN is tested first because it would pass both comparisons and reach an undefined
        // integer conversion. For an 8-bit unsigned type 300 becomes 255 and -3.7 becomes 0; for a
        // signed one -3.7 is truncated to -3.
        return std::isnan(v) ? 0.0 : v < lo ? lo : v > hi ? hi : v;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = buf + uint64_t{i} * width;
        const double v = value[i];
        switch (type) {
            case TIFF_BYTE:
                *p = static_cast<uint8_t>(clamp(v, 0, 255));
                break;
            case TIFF_SHORT: {
                const auto x = static_cast<uint16_t>(clamp(v, 0, 65535));
                memcpy(p, &x, 2);
                break;
            }
            case TIFF_LONG: {
                const auto x = static_cast<uint32_t>(clamp(v, 0, 4294967295.0));
                memcpy(p, &x, 4);
                break;
            }
            // The value goes through int8_t so that a negative one keeps its two's complement
            // byte: -1 is stored as 0xFF.
            case TIFF_SBYTE:
                *p = static_cast<uint8_t>(static_cast<int8_t>(clamp(v, -128, 127)));
                break;
            case TIFF_SSHORT: {
                const auto x = static_cast<int16_t>(clamp(v, -32768, 32767));
                memcpy(p, &x, 2);
                break;
            }
            case TIFF_SLONG: {
                const auto x = static_cast<int32_t>(clamp(v, -2147483648.0, 2147483647.0));
                memcpy(p, &x, 4);
                break;
            }
            case TIFF_FLOAT: {
                // The constant is the largest finite float. A finite double beyond it is turned
                // into infinity of the same sign explicitly, since the plain conversion would be
                // undefined; infinities and NaN take the ordinary cast.
                const float x = std::fabs(v) > 3.4028234663852886e38 && std::isfinite(v)
                                    ? (v > 0 ? INFINITY : -INFINITY)
                                    : static_cast<float>(v);
                memcpy(p, &x, 4);
                break;
            }
            default:
                memcpy(p, &v, 8);
                break;
        }
    }
    const int ok = write_values(tif, ndir, dir, tag, type, count, buf, width, module);
    _TIFFfree(buf);
    return ok;
}

// Tables of 2^BitsPerSample values: the stored entries, zero-filled when they hold fewer.
uint16_t* table_copy(TIFF* tif, uint16_t* const* tables, int n, uint32_t stored, uint64_t entries,
                     const char* module) {
    // Entries are 2 bytes each, so half the byte limit bounds their number. Three tables for
    // 16-bit samples are 196608 entries and pass; one table for 30-bit samples is 1073741824 and
    // is refused. The callers rely on this bound when they cast the total count to 32 bits.
    if (entries * n > kMaxDataLength / 2) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return nullptr;
    }
    auto* out = static_cast<uint16_t*>(_TIFFmalloc(static_cast<tmsize_t>(entries * n * 2)));
    if (!out) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return nullptr;
    }
    memset(out, 0, entries * n * 2);
    // The stored tables may have been set for another BitsPerSample, so no more than they hold is
    // read. With 16 stored and 256 wanted, the last 240 entries stay zero.
    const uint64_t take = stored < entries ? stored : entries;
    for (int i = 0; i < n; ++i) {
        // A missing table is replaced by the first one. When the first is missing as well, its
        // place keeps the zeros.
        const uint16_t* t = tables[i] ? tables[i] : tables[0];
        if (t) memcpy(out + entries * i, t, take * 2);
    }
    return out;
}

uint64_t table_entries(const TIFFDirectory* td) {
    // 8 bits give 256 entries. From 31 bits on the result is no real table size but one that
    // table_copy refuses, which also avoids an oversized shift.
    return td->td_bitspersample < 31 ? uint64_t{1} << td->td_bitspersample : kMaxDataLength;
}

int TIFFWriteDirectoryTagColormap(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir) {
    static const char module[] = "TIFFWriteDirectoryTagColormap";
    const TIFFDirectory* td = &tif->tif_dir;
    const uint64_t m = table_entries(td);
    uint16_t* v = table_copy(tif, td->td_colormap, 3, td->td_colormapsize, m, module);
    if (!v) return 0;
    // The three tables follow one another in a single SHORT array: 8-bit samples give 768 values
    // in 1536 bytes.
    const int ok = write_values(tif, ndir, dir, TIFFTAG_COLORMAP, TIFF_SHORT,
                                static_cast<uint32_t>(3 * m), v, 2, module);
    _TIFFfree(v);
    return ok;
}

int TIFFWriteDirectoryTagTransferfunction(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir) {
    static const char module[] = "TIFFWriteDirectoryTagTransferfunction";
    const TIFFDirectory* td = &tif->tif_dir;
    const uint64_t m = table_entries(td);
    // Samples other than the extra ones, computed as int so that more extra samples than samples
    // give a negative number and not a huge one. Anything below 2 leads to a single table.
    int n = int{td->td_samplesperpixel} - int{td->td_extrasamples};
    if (n > 3) n = 3;
    // One table when the others repeat it (a missing table stands for the first).
    int tables = 1;
    // The comparison stops at the shorter of the stored and the written length, so it does not
    // read past the stored tables or react to entries that will not be written.
    const uint64_t cmp = td->td_transferfunctionsize < m ? td->td_transferfunctionsize : m;
    uint16_t* const* t = td->td_transferfunction;
    auto differs = [&](int i) { return t[i] && t[0] && memcmp(t[0], t[i], cmp * 2) != 0; };
    // The result is one table or three, not two. With two colour samples whose tables differ,
    // three are still written, and table_copy fills a missing third from the first.
    if (n >= 2 && (differs(1) || (n == 3 && differs(2)))) tables = 3;
    uint16_t* v =
        table_copy(tif, td->td_transferfunction, tables, td->td_transferfunctionsize, m, module);
    if (!v) return 0;
    const int ok = write_values(tif, ndir, dir, TIFFTAG_TRANSFERFUNCTION, TIFF_SHORT,
                                static_cast<uint32_t>(tables * m), v, 2, module);
    _TIFFfree(v);
    return ok;
}

int TIFFWriteDirectoryTagSubifd(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir) {
    TIFFDirectory* td = &tif->tif_dir;
    if (td->td_nsubifd == 0) return 1;
    // Taken before the write, because an out-of-line array will start exactly here and tif_dataoff
    // moves past it.
    const uint64_t before = tif->tif_dataoff;
    if (!write_wide(tif, ndir, dir, TIFFTAG_SUBIFD, td->td_nsubifd, td->td_subifd, TIFF_IFD8,
                    TIFF_IFD, "TIFFWriteDirectoryTagSubifd"))
        return 0;
    // Arms TIFFLinkDirectory on the writing pass: the next td_nsubifd directories are linked into
    // the slots of this array and not into the main chain.
    if (dir) {
        tif->tif_flags |= TIFF_INSUBIFD;
        tif->tif_nsubifd = td->td_nsubifd;
        // A single offset fits inside its entry, whose final position is unknown until all tags
        // are sorted in; 0 tells TIFFWriteDirectorySec to work it out. Two or more offsets exceed
        // the inline size in both formats, so they lie at the position saved above.
        tif->tif_subifdoff = td->td_nsubifd == 1 ? 0 : before;
    }
    return 1;
}

// A custom value by its field's type.
int write_custom(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, const TIFFTagValue* tv) {
    const TIFFField* fip = tv->info;
    const auto tag = static_cast<uint16_t>(fip->field_tag);
    const auto count = static_cast<uint32_t>(tv->count);
    const auto type = static_cast<uint16_t>(fip->field_type);
    switch (fip->field_type) {
        case TIFF_ASCII:
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
            // Single bytes have no byte order, so write_values is bypassed, and the count doubles
            // as the length in bytes.
            return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, type, count, count, tv->value);
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return write_values(tif, ndir, dir, tag, type, count, tv->value, 2,
                                "TIFFWriteDirectory");
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_IFD:
        case TIFF_FLOAT:
            return write_values(tif, ndir, dir, tag, type, count, tv->value, 4,
                                "TIFFWriteDirectory");
        case TIFF_DOUBLE:
            return write_values(tif, ndir, dir, tag, type, count, tv->value, 8,
                                "TIFFWriteDirectory");
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
            // Custom rationals are held in memory as float arrays for both signednesses and
            // converted to fractions on the way out.
            return write_rationals(tif, ndir, dir, tag, fip->field_type == TIFF_SRATIONAL, count,
                                   static_cast<const float*>(tv->value), nullptr,
                                   fip->field_type == TIFF_SRATIONAL
                                       ? "TIFFWriteDirectoryTagCheckedSrationalArray"
                                       : "TIFFWriteDirectoryTagCheckedRationalArray");
        case TIFF_LONG8:
            return write_wide(tif, ndir, dir, tag, count, static_cast<const uint64_t*>(tv->value),
                              TIFF_LONG8, TIFF_LONG, "TIFFWriteDirectoryTagLongLong8Array");
        case TIFF_SLONG8:
            return write_slong8(tif, ndir, dir, tag, count, static_cast<const int64_t*>(tv->value));
        case TIFF_IFD8:
            return TIFFWriteDirectoryTagIfdIfd8Array(tif, ndir, dir, tag, count,
                                                     static_cast<const uint64_t*>(tv->value));
        // Returning success skips the value. As it is skipped on both passes, the entry count
        // stays consistent.
        default:
            return 1;  // no written form
    }
}

// A codec's own field, fetched through the tag methods, by its get kind.
int write_codec_field(TIFF* tif, uint32_t* ndir, TIFFDirEntry* dir, const TIFFField* fip) {
    const auto tag = static_cast<uint16_t>(fip->field_tag);
    switch (fip->get_field_type) {
        case TIFF_SETGET_ASCII: {
            char* s = nullptr;
            // A field that cannot be fetched is left out and does not fail the directory.
            if (!TIFFGetField(tif, fip->field_tag, &s) || !s) return 1;
            // The terminating zero is part of the stored count: "abc" is written with count 4 and
            // fits in a classic entry.
            const auto n = static_cast<uint32_t>(strlen(s) + 1);
            return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, TIFF_ASCII, n, n, s);
        }
        case TIFF_SETGET_UINT16: {
            uint16_t v = 0;
            if (!TIFFGetField(tif, fip->field_tag, &v)) return 1;
            return TIFFWriteDirectoryTagShort(tif, ndir, dir, tag, v);
        }
        case TIFF_SETGET_UINT32: {
            uint32_t v = 0;
            if (!TIFFGetField(tif, fip->field_tag, &v)) return 1;
            return TIFFWriteDirectoryTagLong(tif, ndir, dir, tag, v);
        }
        case TIFF_SETGET_C32_UINT8: {
            uint32_t n = 0;
            void* v = nullptr;
            // The count comes back with the pointer, and the bytes are written as UNDEFINED
            // without swapping.
            if (!TIFFGetField(tif, fip->field_tag, &n, &v)) return 1;
            return TIFFWriteDirectoryTagData(tif, ndir, dir, tag, TIFF_UNDEFINED, n, n, v);
        }
        case TIFF_SETGET_UNDEFINED:
            // A field read only (old-style JPEG's): skipped, warned once on the counting pass.
            if (!dir)
                TIFFWarningExt(tif->tif_clientdata, "TIFFWriteDirectory",
                               "Field %s has no written form; not written", fip->field_name);
            return 1;
        default:
            return 1;  // no written form: skipped
    }
}

// The producer sequence, run once to count and once to write.
int produce(TIFF* tif, int isimage, uint32_t* ndir, TIFFDirEntry* dir) {
    // Both passes must yield the same entries, as the array and the IFD size come from the first
    // and are filled by the second. The order of the calls does not affect the order of the
    // entries, which TIFFWriteDirectoryTagData sorts, but it does set the order of the out-of-line
    // values. The first producer to fail ends the pass.
    TIFFDirectory* td = &tif->tif_dir;
    auto set = [&](unsigned bit) { return TIFFFieldSet(td, bit); };
    if (isimage) {
        // One field bit covers both dimensions, so the two tags are written together or not at
        // all. Tile size, resolution and position work the same way.
        if (set(FIELD_IMAGEDIMENSIONS) &&
            (!TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_IMAGEWIDTH,
                                             td->td_imagewidth) ||
             !TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_IMAGELENGTH,
                                             td->td_imagelength)))
            return 0;
        if (set(FIELD_TILEDIMENSIONS) &&
            (!TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_TILEWIDTH, td->td_tilewidth) ||
             !TIFFWriteDirectoryTagShortLong(tif, ndir, dir, TIFFTAG_TILELENGTH,
                                             td->td_tilelength)))
            return 0;
        if (set(FIELD_RESOLUTION) &&
            (!TIFFWriteDirectoryTagCheckedRational(tif, ndir, dir, TIFFTAG_XRESOLUTION,
                                                   td->td_xresolution) ||
             !TIFFWriteDirectoryTagCheckedRational(tif, ndir, dir, TIFFTAG_YRESOLUTION,
                                                   td->td_yresolution)))
            return 0;
        if (set(FIELD_POSITION) && (!TIFFWriteDirectoryTagCheckedRational(
                                        tif, ndir, dir, TIFFTAG_XPOSITION, td->td_xposition) ||
                                    !TIFFWriteDirectoryTagCheckedRational(
                                        tif, ndir, dir, TIFFTAG_YPOSITION, td->td_yposition)))
            return 0;
        // Tags that come from a single integer share one loop, and kind picks the writer. The
        // value is widened to 32 bits in the table and cut back to 16 for the SHORT kinds.
        struct Scalar {
            unsigned bit;
            uint16_t tag;
            uint32_t value;
            int kind;  // 0 short, 1 long, 2 short-or-long, 3 short per sample
        };
        const Scalar scalars[] = {
            {FIELD_SUBFILETYPE, TIFFTAG_SUBFILETYPE, td->td_subfiletype, 1},
            {FIELD_BITSPERSAMPLE, TIFFTAG_BITSPERSAMPLE, td->td_bitspersample, 3},
            {FIELD_COMPRESSION, TIFFTAG_COMPRESSION, td->td_compression, 0},
            {FIELD_PHOTOMETRIC, TIFFTAG_PHOTOMETRIC, td->td_photometric, 0},
            {FIELD_THRESHHOLDING, TIFFTAG_THRESHHOLDING, td->td_threshholding, 0},
            {FIELD_FILLORDER, TIFFTAG_FILLORDER, td->td_fillorder, 0},
            {FIELD_ORIENTATION, TIFFTAG_ORIENTATION, td->td_orientation, 0},
            {FIELD_SAMPLESPERPIXEL, TIFFTAG_SAMPLESPERPIXEL, td->td_samplesperpixel, 0},
            {FIELD_ROWSPERSTRIP, TIFFTAG_ROWSPERSTRIP, td->td_rowsperstrip, 2},
            {FIELD_MINSAMPLEVALUE, TIFFTAG_MINSAMPLEVALUE, td->td_minsamplevalue, 3},
            {FIELD_MAXSAMPLEVALUE, TIFFTAG_MAXSAMPLEVALUE, td->td_maxsamplevalue, 3},
            {FIELD_PLANARCONFIG, TIFFTAG_PLANARCONFIG, td->td_planarconfig, 0},
            {FIELD_RESOLUTIONUNIT, TIFFTAG_RESOLUTIONUNIT, td->td_resolutionunit, 0},
        };
        for (const Scalar& s : scalars) {
            if (!set(s.bit)) continue;
            int ok;
            switch (s.kind) {
                case 0:
                    ok = TIFFWriteDirectoryTagShort(tif, ndir, dir, s.tag,
                                                    static_cast<uint16_t>(s.value));
                    break;
                case 1:
                    ok = TIFFWriteDirectoryTagLong(tif, ndir, dir, s.tag, s.value);
                    break;
                case 2:
                    ok = TIFFWriteDirectoryTagShortLong(tif, ndir, dir, s.tag, s.value);
                    break;
                default:
                    ok = TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, s.tag,
                                                             static_cast<uint16_t>(s.value));
                    break;
            }
            if (!ok) return 0;
        }
        if (set(FIELD_PAGENUMBER) && !TIFFWriteDirectoryTagShortArray(
                                         tif, ndir, dir, TIFFTAG_PAGENUMBER, 2, td->td_pagenumber))
            return 0;
        // Strips and tiles share the same offset and byte count arrays; this flag decides under
        // which pair of tags they are written.
        const bool tiled = isTiled(tif);
        if (set(FIELD_STRIPBYTECOUNTS) && td->td_stripbytecount &&
            !TIFFWriteDirectoryTagLongLong8Array(
                tif, ndir, dir, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS,
                td->td_nstrips, td->td_stripbytecount))
            return 0;
        if (set(FIELD_STRIPOFFSETS) && td->td_stripoffset &&
            !TIFFWriteDirectoryTagLongLong8Array(tif, ndir, dir,
                                                 tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS,
                                                 td->td_nstrips, td->td_stripoffset))
            return 0;
        if (set(FIELD_COLORMAP) && td->td_colormap[0] &&
            !TIFFWriteDirectoryTagColormap(tif, ndir, dir))
            return 0;
        // Count and array are fetched through the getter, and an image without extra samples gets
        // no entry even when the field bit is set.
        if (set(FIELD_EXTRASAMPLES) && td->td_extrasamples) {
            uint16_t n = 0;
            uint16_t* v = nullptr;
            TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &n, &v);
            if (!TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_EXTRASAMPLES, n, v))
                return 0;
        }
        if (set(FIELD_SAMPLEFORMAT) &&
            !TIFFWriteDirectoryTagShortPerSample(tif, ndir, dir, TIFFTAG_SAMPLEFORMAT,
                                                 td->td_sampleformat))
            return 0;
        if (set(FIELD_SMINSAMPLEVALUE) && td->td_sminsamplevalue &&
            !TIFFWriteDirectoryTagSampleformatArray(tif, ndir, dir, TIFFTAG_SMINSAMPLEVALUE,
                                                    td->td_samplesperpixel, td->td_sminsamplevalue))
            return 0;
        if (set(FIELD_SMAXSAMPLEVALUE) && td->td_smaxsamplevalue &&
            !TIFFWriteDirectoryTagSampleformatArray(tif, ndir, dir, TIFFTAG_SMAXSAMPLEVALUE,
                                                    td->td_samplesperpixel, td->td_smaxsamplevalue))
            return 0;
        if (set(FIELD_IMAGEDEPTH) &&
            !TIFFWriteDirectoryTagLong(tif, ndir, dir, TIFFTAG_IMAGEDEPTH, td->td_imagedepth))
            return 0;
        if (set(FIELD_TILEDEPTH) &&
            !TIFFWriteDirectoryTagLong(tif, ndir, dir, TIFFTAG_TILEDEPTH, td->td_tiledepth))
            return 0;
        if (set(FIELD_HALFTONEHINTS) &&
            !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_HALFTONEHINTS, 2,
                                             td->td_halftonehints))
            return 0;
        if (set(FIELD_YCBCRSUBSAMPLING) &&
            !TIFFWriteDirectoryTagShortArray(tif, ndir, dir, TIFFTAG_YCBCRSUBSAMPLING, 2,
                                             td->td_ycbcrsubsampling))
            return 0;
        if (set(FIELD_YCBCRPOSITIONING) &&
            !TIFFWriteDirectoryTagShort(tif, ndir, dir, TIFFTAG_YCBCRPOSITIONING,
                                        td->td_ycbcrpositioning))
            return 0;
        // The count is fixed at 6, a black and white pair for each of three components, so
        // td_refblackwhite must hold six floats.
        if (set(FIELD_REFBLACKWHITE) && td->td_refblackwhite &&
            !write_rationals(tif, ndir, dir, TIFFTAG_REFERENCEBLACKWHITE, false, 6,
                             td->td_refblackwhite, nullptr,
                             "TIFFWriteDirectoryTagCheckedRationalArray"))
            return 0;
        if (set(FIELD_TRANSFERFUNCTION) && td->td_transferfunction[0] &&
            !TIFFWriteDirectoryTagTransferfunction(tif, ndir, dir))
            return 0;
        // The stored length is used rather than strlen, because the ink names are separated by
        // zero bytes inside one string.
        if (set(FIELD_INKNAMES) && td->td_inknames &&
            !TIFFWriteDirectoryTagData(tif, ndir, dir, TIFFTAG_INKNAMES, TIFF_ASCII,
                                       static_cast<uint32_t>(td->td_inknameslen),
                                       static_cast<uint32_t>(td->td_inknameslen), td->td_inknames))
            return 0;
        if (set(FIELD_SUBIFD) && !TIFFWriteDirectoryTagSubifd(tif, ndir, dir)) return 0;
        // Field bits from FIELD_CODEC up belong to the codec. The loop goes over the registered
        // fields, since their values are reached through the tag methods and not through members
        // of td.
        for (size_t i = 0; i < tif->tif_nfields; ++i) {
            const TIFFField* fip = tif->tif_fields[i];
            if (fip->field_bit >= FIELD_CODEC && set(fip->field_bit) &&
                !write_codec_field(tif, ndir, dir, fip))
                return 0;
        }
    }
    // Custom values are written for both kinds of directory; with isimage 0 they are the whole
    // content.
    for (int i = 0; i < td->td_customValueCount; ++i) {
        if (!write_custom(tif, ndir, dir, &td->td_customValues[i])) return 0;
    }
    return 1;
}

// Offset for a new IFD: the end of the file rounded up to even, the pad byte written as zero.
bool place_at_end(TIFF* tif, uint64_t* off) {
    // The seek leaves the file position at the end, which is where the pad byte then goes: an end
    // of 1001 yields offset 1002. Failures are left for the caller to report.
    const uint64_t end = TIFFSeekFile(tif, 0, SEEK_END);
    if (end == ~uint64_t{0}) return false;
    if (end & 1) {
        static const uint8_t zero = 0;
        if (!WriteOK(tif, &zero, 1)) return false;
    }
    *off = end + (end & 1);
    return true;
}

// Reads the entry count and the link of the IFD at off; false on failure (reported).
bool read_ifd_link(TIFF* tif, uint64_t off, uint64_t* linkpos, uint64_t* link, const char* module) {
    const bool big = isBigTIFF(tif);
    uint64_t count = 0;
    if (!SeekOK(tif, off) || !ReadOK(tif, &count, big ? 8 : 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
        return false;
    }
    if (big) {
        if (swab(tif)) TIFFSwabLong8(&count);
        // The count of a BigTIFF IFD is 8 bytes wide, so a damaged file could name an enormous
        // one. The limit keeps the link position computed from it within reason.
        if (count > 0xFFFF) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Sanity check on tag count failed, likely corrupt TIFF");
            return false;
        }
    } else {
        auto c = static_cast<uint16_t>(count);
        if (swab(tif)) TIFFSwabShort(&c);
        count = c;
    }
    *linkpos = off + (big ? 8 + 20 * count : 2 + 12 * count);
    // The link follows the last entry: a classic IFD at offset 8 with 10 entries has it at 8 + 2 +
    // 120 = 130.
    uint64_t v = 0;
    if (!SeekOK(tif, *linkpos) || !ReadOK(tif, &v, big ? 8 : 4)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
        return false;
    }
    if (big) {
        if (swab(tif)) TIFFSwabLong8(&v);
    } else {
        auto l = static_cast<uint32_t>(v);
        if (swab(tif)) TIFFSwabLong(&l);
        v = l;
    }
    *link = v;
    return true;
}

// Writes an offset in file order at pos (4 or 8 bytes).
bool write_offset(TIFF* tif, uint64_t pos, uint64_t value) {
    // value is a by-value copy, so swapping it below does not disturb the caller's offset.
    if (!SeekOK(tif, pos)) return false;
    if (isBigTIFF(tif)) {
        file_order(tif, &value, 8);
        return WriteOK(tif, &value, 8);
    }
    auto v = static_cast<uint32_t>(value);
    file_order(tif, &v, 4);
    return WriteOK(tif, &v, 4);
}

}  // namespace

// Walks the main chain for the IFD whose link holds target (0: the last one); its link position
// goes to *linkpos, or the header's when the first offset is target. False after a report.
bool _TIFFFindLink(TIFF* tif, uint64_t target, uint64_t* linkpos, const char* module) {
    const bool big = isBigTIFF(tif);
    // The walk starts from the header copy in memory, so that copy must be kept in step with the
    // file by whoever changes the first offset. For an empty chain and target 0 the header's own
    // position is the answer.
    uint64_t next = big ? tif->tif_header.big.tiff_diroff : tif->tif_header.classic.tiff_diroff;
    if (next == target) {
        *linkpos = big ? 8 : 4;
        return true;
    }
    OffsetSet seen;
    while (next != 0) {
        // Each visited offset is remembered, so a damaged chain that points back to an earlier IFD
        // ends with an error and not in an endless walk.
        if (!seen.insert(next)) {
            TIFFErrorExt(tif->tif_clientdata, module, "Directory chain loops back on itself");
            return false;
        }
        uint64_t pos, link;
        if (!read_ifd_link(tif, next, &pos, &link, module)) return false;
        // With target 0 this matches at the last IFD, whose link is 0, and that is how
        // TIFFLinkDirectory finds where to append.
        if (link == target) {
            *linkpos = pos;
            return true;
        }
        next = link;
    }
    // Reached when a non-zero target is not linked from the main chain, as for a directory that
    // hangs off a SubIFD array.
    TIFFErrorExt(tif->tif_clientdata, module, "Directory not found in the chain");
    return false;
}

bool _TIFFWriteOffset(TIFF* tif, uint64_t pos, uint64_t value) {
    return write_offset(tif, pos, value);
}

int TIFFLinkDirectory(TIFF* tif) {
    static const char module[] = "TIFFLinkDirectory";
    // Fixes tif_diroff first, then stores it in one of three places: a SubIFD slot, the header, or
    // the last link of the main chain. The IFD itself is written to that offset afterwards by
    // TIFFWriteDirectorySec.
    if (!place_at_end(tif, &tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
        return 0;
    }
    if (tif->tif_flags & TIFF_INSUBIFD) {
        if (!write_offset(tif, tif->tif_subifdoff, tif->tif_diroff)) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error writing SubIFD directory link");
            return 0;
        }
        // Moves on to the next slot, or ends SubIFD mode after the last one. With two SubIFDs and
        // a classic array at 500, the first directory is linked at 500 and the second at 504; the
        // one after that joins the main chain again.
        if (--tif->tif_nsubifd)
            tif->tif_subifdoff += isBigTIFF(tif) ? 8 : 4;
        else
            tif->tif_flags &= ~TIFF_INSUBIFD;
        return 1;
    }
    const bool big = isBigTIFF(tif);
    const uint64_t first =
        big ? tif->tif_header.big.tiff_diroff : tif->tif_header.classic.tiff_diroff;
    // The first directory of the file, or one whose predecessor was the header before
    // _TIFFUnlinkCurrent cleared it. Both the header in memory and the one on disk receive the
    // offset.
    if (first == 0) {
        if (big)
            tif->tif_header.big.tiff_diroff = tif->tif_diroff;
        else
            tif->tif_header.classic.tiff_diroff = static_cast<uint32_t>(tif->tif_diroff);
        if (!write_offset(tif, big ? 8 : 4, tif->tif_diroff)) {
            TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Error writing TIFF header");
            return 0;
        }
        return 1;
    }
    uint64_t linkpos = 0;
    if (!_TIFFFindLink(tif, 0, &linkpos, module)) return 0;
    if (!write_offset(tif, linkpos, tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
        return 0;
    }
    return 1;
}

// Shared by image, checkpoint and custom directories. isimage selects the full tag set and
// linking; imagedone finishes the pending image data first and starts a fresh directory
// afterwards. The order is count, place, write the out-of-line values, then write the IFD.
int TIFFWriteDirectorySec(TIFF* tif, int isimage, int imagedone, uint64_t* pdiroff) {
    static const char module[] = "TIFFWriteDirectorySec";
    // A file opened for reading has nothing to write, which counts as success.
    if (tif->tif_mode == 0) return 1;
    _TIFFFillStriles(tif);
    if (imagedone) {
        if (tif->tif_flags & TIFF_POSTENCODE) {
            // The flag is cleared before the call so that the codec's final step is not run a
            // second time for the same data.
            tif->tif_flags &= ~TIFF_POSTENCODE;
            if (!tif->tif_postencode(tif)) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Error post-encoding before directory write");
                return 0;
            }
        }
        tif->tif_close(tif);
        // Comes after the post-encode and close steps, which may still add raw bytes, and before
        // the counting pass, so that the strip offsets and byte counts are final when they are
        // written.
        if (tif->tif_rawcc > 0 && (tif->tif_flags & TIFF_BEENWRITING) && !TIFFFlushData1(tif)) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error flushing data before directory write");
            return 0;
        }
        // A buffer without TIFF_MYBUFFER is not the library's to free and is left alone.
        if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
            _TIFFfree(tif->tif_rawdata);
            tif->tif_rawdata = nullptr;
            tif->tif_rawcc = 0;
            tif->tif_rawdatasize = 0;
            tif->tif_rawdataoff = 0;
            tif->tif_rawdataloaded = 0;
        }
        tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP);
    }
    const bool big = isBigTIFF(tif);
    uint32_t ndir = 0;
    // The counting pass adds to this sum, so it has to start from zero or it would include an
    // earlier directory's values.
    tif->tif_dirdatasize = 0;
    if (!produce(tif, isimage, &ndir, nullptr)) return 0;
    auto* dir = static_cast<TIFFDirEntry*>(
        _TIFFmalloc(static_cast<tmsize_t>((ndir ? ndir : 1) * sizeof(TIFFDirEntry))));
    if (!dir) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    // Count, entries and link: 10 entries take 2 + 120 + 4 = 126 bytes in a classic file and 8 +
    // 200 + 8 = 216 in BigTIFF.
    const uint64_t dirsize = big ? 8 + 20 * uint64_t{ndir} + 8 : 2 + 12 * uint64_t{ndir} + 4;
    auto fail = [&]() {
        _TIFFfree(dir);
        return 0;
    };
    if (isimage) {
        // A directory written before (a checkpoint) is written again in its place only when
        // it still fits there or nothing follows it; otherwise it moves to the end of the file,
        // so image data written since is never overwritten.
        if (tif->tif_diroff != 0 && tif->tif_dirend != 0 &&
            tif->tif_diroff + dirsize + tif->tif_dirdatasize > tif->tif_dirend &&
            TIFFSeekFile(tif, 0, SEEK_END) != tif->tif_dirend) {
            // Take an old directory at 1000 that ended at 1300, with 326 bytes needed now. If the
            // file goes on to 5000 the directory is moved; if it ends at 1300 the directory may
            // grow where it is. Unlinking zeroes tif_diroff, which triggers the linking below.
            if (!_TIFFUnlinkCurrent(tif, module)) return fail();
        }
        if (tif->tif_diroff == 0 && !TIFFLinkDirectory(tif)) return fail();
    } else if (!place_at_end(tif, &tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, module, "IO error writing directory");
        return fail();
    }
    // A custom directory is placed but linked from nowhere, so this offset is the caller's means
    // of finding it again.
    if (pdiroff) *pdiroff = tif->tif_diroff;
    uint64_t dataoff = tif->tif_diroff + dirsize;
    // As in TIFFWriteDirectoryTagData, the cut to 32 bits turns an offset past 4 GiB into a wrap
    // that the next test detects.
    if (!big) dataoff = static_cast<uint32_t>(dataoff);
    if (dataoff < tif->tif_diroff || dataoff < dirsize) {
        TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
        return fail();
    }
    // Out-of-line values begin right behind the IFD. dirsize is even in both formats, so the
    // rounding has an effect only when tif_diroff itself is odd.
    tif->tif_dataoff = dataoff + (dataoff & 1);
    if (isimage) ++tif->tif_curdir;
    // On the second pass ndir is the number of entries filled so far and the bound of the sorted
    // insertion, so it must start at 0 again.
    ndir = 0;
    if (!produce(tif, isimage, &ndir, dir)) return fail();
    // Settles the case of a single SubIFD that TIFFWriteDirectoryTagSubifd left at 0. The sorted
    // index now gives the place of the value field: in a classic file with the IFD at 100 and
    // index 5 it is 100 + 2 + 60 + 8 = 170.
    if (isimage && TIFFFieldSet(&tif->tif_dir, FIELD_SUBIFD) && tif->tif_subifdoff == 0) {
        for (uint32_t i = 0; i < ndir; ++i) {
            if (dir[i].tdir_tag == TIFFTAG_SUBIFD) {
                tif->tif_subifdoff = big ? tif->tif_diroff + 8 + 20 * uint64_t{i} + 12
                                         : tif->tif_diroff + 2 + 12 * uint64_t{i} + 8;
                break;
            }
        }
    }
    // The IFD is assembled in memory and goes out in one write, after its out-of-line values are
    // already in the file.
    auto* buf = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(dirsize)));
    if (!buf) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return fail();
    }
    uint8_t* p = buf;
    // Appends the low n bytes of v in file order and advances p. The calls below must add up to
    // exactly dirsize.
    auto put = [&](uint64_t v, int n) {
        if (n == 2) {
            auto x = static_cast<uint16_t>(v);
            file_order(tif, &x, 2);
            memcpy(p, &x, 2);
        } else if (n == 4) {
            auto x = static_cast<uint32_t>(v);
            file_order(tif, &x, 4);
            memcpy(p, &x, 4);
        } else {
            file_order(tif, &v, 8);
            memcpy(p, &v, 8);
        }
        p += n;
    };
    put(ndir, big ? 8 : 2);
    for (uint32_t i = 0; i < ndir; ++i) {
        put(dir[i].tdir_tag, 2);
        put(dir[i].tdir_type, 2);
        put(dir[i].tdir_count, big ? 8 : 4);
        // The value field is copied raw, because TIFFWriteDirectoryTagData has already put it in
        // file order; another swap would undo that.
        memcpy(p, dir[i].tdir_offset, big ? 8 : 4);
        p += big ? 8 : 4;
    }
    // The link to the following directory. It keeps the rest of the chain reachable when a
    // directory in the middle is written again.
    put(tif->tif_nextdiroff, big ? 8 : 4);
    _TIFFfree(dir);
    const bool written =
        SeekOK(tif, tif->tif_diroff) && WriteOK(tif, buf, static_cast<tmsize_t>(dirsize));
    _TIFFfree(buf);
    if (!written) {
        TIFFErrorExt(tif->tif_clientdata, module, "IO error writing directory");
        return 0;
    }
    // The end of the out-of-line values, kept so that a later checkpoint can tell whether the
    // directory still fits or is the last thing in the file.
    tif->tif_dirend = tif->tif_dataoff;
    if (imagedone) {
        // Drops the finished directory and sets up an empty one for the next image. tif_dirend
        // goes back to 0 because the recorded extent belonged to the directory just closed.
        TIFFFreeDirectory(tif);
        tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_DIRTYSTRIP);
        tif->tif_cleanup(tif);
        TIFFCreateDirectory(tif);
        tif->tif_dirend = 0;
    }
    return 1;
}

extern "C" {

int TIFFWriteDirectory(TIFF* tif) {
    // Writes the image directory and ends the image: later tag settings apply to the next
    // directory.
    return TIFFWriteDirectorySec(tif, 1, 1, nullptr);
}

int TIFFCheckpointDirectory(TIFF* tif) {
    // Makes sure the strip arrays exist, since produce leaves out the offset and byte count tags
    // when they are missing.
    if (!tif->tif_dir.td_stripoffset) TIFFSetupStrips(tif);
    const int rc = TIFFWriteDirectorySec(tif, 1, 0, nullptr);
    // Image data written after the checkpoint goes behind the directory, which now occupies the
    // end of the file or a place before it.
    TIFFSetWriteOffset(tif, TIFFSeekFile(tif, 0, SEEK_END));
    return rc;
}

int TIFFWriteCustomDirectory(TIFF* tif, uint64_t* pdiroff) {
    // Writes custom values alone, without finishing image data, linking the IFD or resetting the
    // current directory.
    return TIFFWriteDirectorySec(tif, 0, 0, pdiroff);
}

}  // extern "C"
