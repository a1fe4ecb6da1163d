// Typed readers of directory entries: the value is located (in the entry or at its offset),
// swapped to host order, converted to the target type with range checks; and the storing of any
// entry through TIFFSetField by its field's set kind.
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/tif_direntry.h"

namespace {

// One element of the file's data, decoded to host order.
struct Elem {
    // Tells which of the fields below holds the value: u, s, f, d, the pair num and den, or the
    // pair snum and sden. The others stay zero.
    enum Kind { kUnsigned, kSigned, kFloat, kDouble, kRational, kSRational } kind;
    uint64_t u = 0;
    int64_t s = 0;
    float f = 0;
    double d = 0;
    uint32_t num = 0, den = 0;
    int32_t snum = 0, sden = 0;
};

// Copies byte by byte because p may sit at any address in the raw buffer, where a direct read
// through a T pointer could be misaligned. The caller guarantees sizeof(T) readable bytes.
template <typename T>
T load(const uint8_t* p, bool swab) {
    T v;
    memcpy(&v, p, sizeof v);
    if (swab) {
        auto* c = reinterpret_cast<uint8_t*>(&v);
        // Reverses the bytes in place: 12 34 56 78 becomes 78 56 34 12. Floating types work the
        // same way, as only their bytes are touched before v is returned.
        for (size_t i = 0; i < sizeof v / 2; ++i) std::swap(c[i], c[sizeof v - 1 - i]);
    }
    return v;
}

// Reads as many bytes as the type is wide, so p must point at a whole element. The type picks the
// Elem kind, and convert() later looks at the kind alone, not at the file's type.
Elem decode(const uint8_t* p, uint16_t type, bool swab) {
    Elem e{};
    switch (type) {
        case TIFF_BYTE:
        case TIFF_ASCII:
        case TIFF_UNDEFINED:
            e.kind = Elem::kUnsigned;
            e.u = p[0];
            break;
        case TIFF_SBYTE:
            e.kind = Elem::kSigned;
            // The cast makes the byte signed before it is widened: 0xFF becomes -1, not 255.
            e.s = static_cast<int8_t>(p[0]);
            break;
        case TIFF_SHORT:
            e.kind = Elem::kUnsigned;
            e.u = load<uint16_t>(p, swab);
            break;
        case TIFF_SSHORT:
            e.kind = Elem::kSigned;
            e.s = load<int16_t>(p, swab);
            break;
        case TIFF_LONG:
        case TIFF_IFD:
            e.kind = Elem::kUnsigned;
            e.u = load<uint32_t>(p, swab);
            break;
        case TIFF_SLONG:
            e.kind = Elem::kSigned;
            e.s = load<int32_t>(p, swab);
            break;
        case TIFF_LONG8:
        case TIFF_IFD8:
            e.kind = Elem::kUnsigned;
            e.u = load<uint64_t>(p, swab);
            break;
        case TIFF_SLONG8:
            e.kind = Elem::kSigned;
            e.s = load<int64_t>(p, swab);
            break;
        case TIFF_FLOAT:
            e.kind = Elem::kFloat;
            e.f = load<float>(p, swab);
            break;
        case TIFF_DOUBLE:
            e.kind = Elem::kDouble;
            e.d = load<double>(p, swab);
            break;
        case TIFF_RATIONAL:
            e.kind = Elem::kRational;
            // The two halves are separate 32-bit numbers and are swapped one by one. Reversing all
            // eight bytes together would also exchange numerator and denominator.
            e.num = load<uint32_t>(p, swab);
            e.den = load<uint32_t>(p + 4, swab);
            break;
        case TIFF_SRATIONAL:
            e.kind = Elem::kSRational;
            e.snum = load<int32_t>(p, swab);
            e.sden = load<int32_t>(p + 4, swab);
            break;
        // Leaves the zeroed element, which reads as an unsigned 0. read_array() does not get here,
        // since accepts() lets through only types handled above.
        default:
            break;
    }
    return e;
}

// Types every integer reader accepts (range-checked); the byte readers take some more.
bool integer_type(uint16_t t) {
    // TIFF_IFD and TIFF_IFD8 are not in the list, so an entry of those types is read through
    // Accept::kIfd only.
    switch (t) {
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_SHORT:
        case TIFF_SSHORT:
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_LONG8:
        case TIFF_SLONG8:
            return true;
        default:
            return false;
    }
}

bool real_type(uint16_t t) {
    return integer_type(t) || t == TIFF_FLOAT || t == TIFF_DOUBLE || t == TIFF_RATIONAL ||
           t == TIFF_SRATIONAL;
}

// Which source types a reader accepts.
enum class Accept { kInteger, kByte, kByteScalar, kSbyte, kReal, kIfd };

// The byte rules differ in ASCII: an array of bytes may come from a text entry, a single byte may
// not. kIfd is the narrowest rule and takes only the 32-bit and 64-bit unsigned types that can
// hold a file offset, so a SHORT is refused.
bool accepts(Accept a, uint16_t t) {
    switch (a) {
        case Accept::kInteger:
            return integer_type(t);
        case Accept::kByte:
            return integer_type(t) || t == TIFF_ASCII || t == TIFF_UNDEFINED;
        case Accept::kByteScalar:
        case Accept::kSbyte:
            return integer_type(t) || t == TIFF_UNDEFINED;
        case Accept::kReal:
            return real_type(t);
        case Accept::kIfd:
            return t == TIFF_LONG || t == TIFF_IFD || t == TIFF_LONG8 || t == TIFF_IFD8;
    }
    return false;
}

float narrow(double d) {
    // Casting a double beyond the range of float is undefined in C++, so such values become
    // infinities first. A NaN fails both comparisons and passes through the cast.
    if (d > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (d < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// Converts e into *out; false when it is out of the target's range. Rationals with a zero
// denominator give 0 in arrays; a single one gives 0 for a zero numerator, else num / den.
template <typename T>
bool convert(const Elem& e, T* out, bool scalar) {
    // The branch is chosen at compile time. Floating targets take every kind and have no range
    // failure, while integer targets take only the unsigned and signed kinds and check the limits
    // of T.
    if constexpr (std::is_floating_point_v<T>) {
        double d;
        switch (e.kind) {
            case Elem::kUnsigned:
                d = _TIFFUInt64ToDouble(e.u);
                // A float target gets its value straight from the 64-bit integer and skips the way
                // through d and narrow().
                if constexpr (std::is_same_v<T, float>) {
                    *out = _TIFFUInt64ToFloat(e.u);
                    return true;
                }
                break;
            case Elem::kSigned:
                d = static_cast<double>(e.s);
                break;
            case Elem::kFloat:
                // Float to float is passed on unchanged, without widening and narrowing again.
                if constexpr (std::is_same_v<T, float>) {
                    *out = e.f;
                    return true;
                }
                d = e.f;
                break;
            case Elem::kDouble:
                d = e.d;
                break;
            case Elem::kRational:
                // With numerator 5 and denominator 0 a single value becomes infinity and an array
                // element 0. With 0 over 0 both give 0, so no NaN arises.
                if (scalar)
                    d = e.num == 0 ? 0.0 : static_cast<double>(e.num) / e.den;
                else
                    d = e.den == 0 ? 0.0 : static_cast<double>(e.num) / e.den;
                break;
            case Elem::kSRational:
                // Same rule as for the unsigned pair, with the sign kept: 1 over -2 gives -0.5,
                // and a single -5 over 0 gives minus infinity.
                if (scalar)
                    d = e.snum == 0 ? 0.0 : static_cast<double>(e.snum) / e.sden;
                else
                    d = e.sden == 0 ? 0.0 : static_cast<double>(e.snum) / e.sden;
                break;
            default:
                return false;
        }
        if constexpr (std::is_same_v<T, float>)
            *out = narrow(d);
        else
            *out = d;
        return true;
    } else {
        using L = std::numeric_limits<T>;
        if (e.kind == Elem::kUnsigned) {
            // For a uint16_t target 65535 passes and 70000 is refused. For uint64_t the limit is
            // the largest value of u itself, so nothing is refused.
            if (e.u > static_cast<uint64_t>(L::max())) return false;
            *out = static_cast<T>(e.u);
            return true;
        }
        if (e.kind == Elem::kSigned) {
            // For an unsigned T the minimum is 0, so any negative value is refused here.
            if (e.s < static_cast<int64_t>(L::min())) return false;
            // The upper limit is compared as unsigned because the maximum of uint64_t does not fit
            // in int64_t. The test for a positive value must come first: a valid -5 for int8_t
            // would turn into a huge number in the cast and be refused.
            if (e.s > 0 && static_cast<uint64_t>(e.s) > static_cast<uint64_t>(L::max()))
                return false;
            *out = static_cast<T>(e.s);
            return true;
        }
        // Floating and rational elements are never rounded to integers. The accept rules used with
        // integer targets already keep those types out.
        return false;
    }
}

// Reads the entry as an array of T: type check, raw read, swap and conversion (in place when
// the target is not wider than the file's type).
template <typename T>
TIFFReadDirEntryErr read_array(TIFF* tif, TIFFDirEntry* d, T** value, Accept accept,
                               bool scalar = false) {
    *value = nullptr;
    // The type is checked before anything is read or allocated. *value stays null on this and
    // every later failure, so the caller has nothing to free then.
    if (!accepts(accept, d->tdir_type)) return TIFFReadDirEntryErrType;
    uint32_t count = 0;
    void* raw = nullptr;
    TIFFReadDirEntryErr err = TIFFReadDirEntryArray(tif, d, &count, sizeof(T), &raw);
    // An entry without values comes back as success with a null buffer, and this passes it on as
    // such. Callers must therefore test the pointer as well as the error code.
    if (err != TIFFReadDirEntryErrOk || !raw) return err;
    const auto ws = static_cast<size_t>(_TIFFFileDataWidth(d->tdir_type));
    T* out;
    // Working in place is possible because element i is written at i * sizeof(T), never beyond the
    // start of the next unread element: going from LONG to uint16_t, element 3 is read at byte 12
    // and written at byte 6. A wider target needs its own buffer, as writing a uint32_t over the
    // first SHORT would destroy the second.
    if (sizeof(T) <= ws) {
        out = static_cast<T*>(raw);
    } else {
        out = static_cast<T*>(
            _TIFFmalloc(static_cast<tmsize_t>(count) * static_cast<tmsize_t>(sizeof(T))));
        if (!out) {
            _TIFFfree(raw);
            return TIFFReadDirEntryErrAlloc;
        }
    }
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    const auto* src = static_cast<const uint8_t*>(raw);
    for (uint32_t i = 0; i < count; ++i) {
        T v{};
        // The element goes through the local v because source and target bytes may overlap. One
        // value out of range fails the whole array; no partial result is handed out.
        if (!convert(decode(src + i * ws, d->tdir_type, swab), &v, scalar)) {
            // When converting in place, out and raw are the same block and must be released only
            // once.
            if (out != raw) _TIFFfree(out);
            _TIFFfree(raw);
            return TIFFReadDirEntryErrRange;
        }
        memcpy(reinterpret_cast<uint8_t*>(out) + i * sizeof(T), &v, sizeof(T));
    }
    // In place, raw itself becomes the result and keeps its original allocation size. Either way
    // the caller owns the returned block and releases it with _TIFFfree.
    if (out != raw) _TIFFfree(raw);
    *value = out;
    return TIFFReadDirEntryErrOk;
}

// Reads a single value as an array of one, with the scalar rule for zero denominators switched on.
// *value is written only on success, so a caller's default survives an error.
template <typename T>
TIFFReadDirEntryErr read_scalar(TIFF* tif, TIFFDirEntry* d, T* value, Accept accept) {
    // Exactly one value is required. An entry with several is refused rather than cut down to its
    // first.
    if (d->tdir_count != 1) return TIFFReadDirEntryErrCount;
    T* arr = nullptr;
    TIFFReadDirEntryErr err = read_array(tif, d, &arr, accept, true);
    if (err != TIFFReadDirEntryErrOk) return err;
    if (!arr) return TIFFReadDirEntryErrType;  // a type of width 0
    *value = arr[0];
    _TIFFfree(arr);
    return TIFFReadDirEntryErrOk;
}

}  // namespace

// Copies size bytes from the file as they are, without swapping. A mapped file is copied from
// memory, otherwise the handle is moved to offset and read, which changes its file position.
TIFFReadDirEntryErr TIFFReadDirEntryData(TIFF* tif, uint64_t offset, tmsize_t size, void* dest) {
    if (size <= 0) return TIFFReadDirEntryErrIo;
    if (!isMapped(tif)) {
        if (!SeekOK(tif, offset) || !ReadOK(tif, dest, size)) return TIFFReadDirEntryErrIo;
        return TIFFReadDirEntryErrOk;
    }
    const auto mapsize = static_cast<uint64_t>(tif->tif_size);
    // The size is compared with the room left after offset, since offset + size could wrap around.
    // With 1000 bytes mapped, offset 990 and size 20, only 10 remain and the read is refused. The
    // first test keeps the subtraction from going below zero.
    if (offset > mapsize || mapsize - offset < static_cast<uint64_t>(size))
        return TIFFReadDirEntryErrIo;
    _TIFFmemcpy(dest, tif->tif_base + offset, size);
    return TIFFReadDirEntryErrOk;
}

// Fetches the raw values, still in file byte order and in the file's type. desttypesize serves
// only the size limit, so that a later widening by the caller stays under it too. On success the
// caller owns *value.
TIFFReadDirEntryErr TIFFReadDirEntryArray(TIFF* tif, TIFFDirEntry* direntry, uint32_t* count,
                                          uint32_t desttypesize, void** value) {
    const int typesize = _TIFFFileDataWidth(direntry->tdir_type);
    // No values or a type without a width counts as success with a null array. This also keeps the
    // division below from dividing by zero.
    if (direntry->tdir_count == 0 || typesize == 0) {
        *value = nullptr;
        *count = 0;
        return TIFFReadDirEntryErrOk;
    }
    // No array in the file's type or the target type may exceed 2 GB.
    if (0x7FFFFFFFu / static_cast<uint32_t>(typesize) < direntry->tdir_count ||
        0x7FFFFFFFu / desttypesize < direntry->tdir_count)
        return TIFFReadDirEntryErrSizesan;
    // The check above bounds the product by 0x7FFFFFFF. For an 8-byte type that allows at most
    // 268435455 values, which also makes the count fit in 32 bits.
    const tmsize_t datasize = static_cast<tmsize_t>(direntry->tdir_count) * typesize;
    const tmsize_t inline_size = isBigTIFF(tif) ? 8 : 4;
    uint64_t off = 0;
    // Values that fit in the entry's offset field are stored there instead of an offset. In a
    // classic file two SHORTs (4 bytes) are inline and three (6 bytes) are not; BigTIFF holds up
    // to four SHORTs inline.
    if (datasize > inline_size) {
        if (isBigTIFF(tif)) {
            // The field is kept in file byte order, as it may hold values of any width. It is
            // swapped as one number only here, where it is known to be an offset.
            memcpy(&off, direntry->tdir_offset, 8);
            if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong8(&off);
        } else {
            uint32_t o32;
            memcpy(&o32, direntry->tdir_offset, 4);
            if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong(&o32);
            off = o32;
        }
        // Values past the end of the file cannot be read: refused before memory is taken for
        // them (a count from the file may ask for up to 2 GB). A size of 0 is unknown.
        const uint64_t end =
            isMapped(tif) ? static_cast<uint64_t>(tif->tif_size) : TIFFGetFileSize(tif);
        // A mapped file always has a known size, so 0 is a real size there and everything is
        // refused. Without a mapping, 0 skips the test and a bad offset shows up only when
        // reading.
        if ((isMapped(tif) || end != 0) &&
            (off > end || static_cast<uint64_t>(datasize) > end - off))
            return TIFFReadDirEntryErrIo;
    }
    *count = static_cast<uint32_t>(direntry->tdir_count);
    void* data = _TIFFCheckMalloc(tif, *count, typesize, "ReadDirEntryArray");
    if (!data) return TIFFReadDirEntryErrAlloc;
    // Inline values start at the first byte of the field in either byte order, so the bytes are
    // copied unswapped and each element is swapped later on its own.
    if (datasize <= inline_size) {
        _TIFFmemcpy(data, direntry->tdir_offset, datasize);
    } else {
        const TIFFReadDirEntryErr err = TIFFReadDirEntryData(tif, off, datasize, data);
        if (err != TIFFReadDirEntryErrOk) {
            _TIFFfree(data);
            return err;
        }
    }
    *value = data;
    return TIFFReadDirEntryErrOk;
}

// An ASCII entry gives a type error here, although TIFFReadDirEntryByteArray takes it.
TIFFReadDirEntryErr TIFFReadDirEntryByte(TIFF* tif, TIFFDirEntry* d, uint8_t* value) {
    return read_scalar(tif, d, value, Accept::kByteScalar);
}
// Wider file types are welcome as long as the value fits: a LONG of 300 is read, a LONG of 70000
// gives the range error.
TIFFReadDirEntryErr TIFFReadDirEntryShort(TIFF* tif, TIFFDirEntry* d, uint16_t* value) {
    return read_scalar(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryLong(TIFF* tif, TIFFDirEntry* d, uint32_t* value) {
    return read_scalar(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryLong8(TIFF* tif, TIFFDirEntry* d, uint64_t* value) {
    return read_scalar(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryFloat(TIFF* tif, TIFFDirEntry* d, float* value) {
    return read_scalar(tif, d, value, Accept::kReal);
}
TIFFReadDirEntryErr TIFFReadDirEntryDouble(TIFF* tif, TIFFDirEntry* d, double* value) {
    return read_scalar(tif, d, value, Accept::kReal);
}
// A 32-bit offset is widened, so callers handle classic and BigTIFF offsets alike.
TIFFReadDirEntryErr TIFFReadDirEntryIfd8(TIFF* tif, TIFFDirEntry* d, uint64_t* value) {
    return read_scalar(tif, d, value, Accept::kIfd);
}

// Reduces one value per sample to a single common value: 8, 8, 8 gives 8, while 8, 8, 4 is an
// error. td_samplesperpixel must be set before this is called. Values beyond that number are
// ignored.
TIFFReadDirEntryErr TIFFReadDirEntryPersampleShort(TIFF* tif, TIFFDirEntry* d, uint16_t* value) {
    const uint16_t spp = tif->tif_dir.td_samplesperpixel;
    if (d->tdir_count < spp) return TIFFReadDirEntryErrCount;
    uint16_t* arr = nullptr;
    TIFFReadDirEntryErr err = TIFFReadDirEntryShortArray(tif, d, &arr);
    // A null array without an error arises when both the count and the samples per pixel are 0. It
    // is turned into a type error, because arr[0] is read below.
    if (err != TIFFReadDirEntryErrOk || !arr) return err ? err : TIFFReadDirEntryErrType;
    for (uint16_t i = 1; i < spp; ++i) {
        if (arr[i] != arr[0]) {
            _TIFFfree(arr);
            return TIFFReadDirEntryErrPsample;
        }
    }
    *value = arr[0];
    _TIFFfree(arr);
    return TIFFReadDirEntryErrOk;
}

// Also the reader behind text tags, which is why it takes ASCII. Negative SBYTE values are out of
// range for it.
TIFFReadDirEntryErr TIFFReadDirEntryByteArray(TIFF* tif, TIFFDirEntry* d, uint8_t** value) {
    return read_array(tif, d, value, Accept::kByte);
}
TIFFReadDirEntryErr TIFFReadDirEntrySbyteArray(TIFF* tif, TIFFDirEntry* d, int8_t** value) {
    return read_array(tif, d, value, Accept::kSbyte);
}
TIFFReadDirEntryErr TIFFReadDirEntryShortArray(TIFF* tif, TIFFDirEntry* d, uint16_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntrySshortArray(TIFF* tif, TIFFDirEntry* d, int16_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryLongArray(TIFF* tif, TIFFDirEntry* d, uint32_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntrySlongArray(TIFF* tif, TIFFDirEntry* d, int32_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryLong8Array(TIFF* tif, TIFFDirEntry* d, uint64_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntrySlong8Array(TIFF* tif, TIFFDirEntry* d, int64_t** value) {
    return read_array(tif, d, value, Accept::kInteger);
}
TIFFReadDirEntryErr TIFFReadDirEntryFloatArray(TIFF* tif, TIFFDirEntry* d, float** value) {
    return read_array(tif, d, value, Accept::kReal);
}
TIFFReadDirEntryErr TIFFReadDirEntryDoubleArray(TIFF* tif, TIFFDirEntry* d, double** value) {
    return read_array(tif, d, value, Accept::kReal);
}
TIFFReadDirEntryErr TIFFReadDirEntryIfd8Array(TIFF* tif, TIFFDirEntry* d, uint64_t** value) {
    return read_array(tif, d, value, Accept::kIfd);
}

void TIFFReadDirEntryOutputErr(TIFF* tif, TIFFReadDirEntryErr err, const char* module,
                               const char* tagname, int recover) {
    // Both tables are indexed by the error code, so their order must follow the enumeration. Slot
    // 0 stands for success and has no text.
    static const char* const texts[] = {
        nullptr,
        "Incorrect count for \"%s\"",
        "Incompatible type for \"%s\"",
        "IO error during reading of \"%s\"",
        "Incorrect value for \"%s\"",
        "Cannot handle different values per sample for \"%s\"",
        "Sanity check on size of \"%s\" value failed",
        "Out of memory reading of \"%s\"",
    };
    static const char* const warnings[] = {
        nullptr,
        "Incorrect count for \"%s\"; tag ignored",
        "Incompatible type for \"%s\"; tag ignored",
        "IO error during reading of \"%s\"; tag ignored",
        "Incorrect value for \"%s\"; tag ignored",
        "Cannot handle different values per sample for \"%s\"; tag ignored",
        "Sanity check on size of \"%s\" value failed; tag ignored",
        "Out of memory reading of \"%s\"; tag ignored",
    };
    // Keeps the index inside the tables; a success code or an unknown one prints nothing.
    if (err <= TIFFReadDirEntryErrOk || err > TIFFReadDirEntryErrAlloc) return;
    if (recover)
        TIFFWarningExt(tif->tif_clientdata, module, warnings[err], tagname);
    else
        TIFFErrorExt(tif->tif_clientdata, module, texts[err], tagname);
}

// Binary search, which needs tif_fields sorted by ascending tag. ma and mb lie just outside the
// part still searched. Looking for 258 in 256, 257, 259: mc is 1 and ma becomes 1, then mc is 2
// and mb becomes 2, and as they are now neighbours the tag is absent.
void TIFFReadDirectoryFindFieldInfo(TIFF* tif, uint16_t tagid, uint32_t* fii) {
    // Signed, because the lower bound starts one before the first row.
    int64_t ma = -1;
    auto mb = static_cast<int64_t>(tif->tif_nfields);
    int64_t mc;
    for (;;) {
        if (ma + 1 == mb) {
            *fii = FAILED_FII;
            return;
        }
        mc = (ma + mb) / 2;
        const uint32_t t = tif->tif_fields[mc]->field_tag;
        // With several rows for one tag the search may land on any of them. The loop at the end
        // steps back to the first, so the result does not depend on the table's length.
        if (t == tagid) break;
        if (t < tagid)
            ma = mc;
        else
            mb = mc;
    }
    while (mc > 0 && tif->tif_fields[mc - 1]->field_tag == tagid) --mc;
    *fii = static_cast<uint32_t>(mc);
}

namespace {

// Element kind of the array set kinds (the twelve kinds of each group in enumeration order).
int array_kind(TIFFSetGetFieldType k) {
    // Subtracting the group's first kind gives the same index for the same element type in each
    // group, for instance 3 for UINT16, so one reader switch serves all three.
    if (k >= TIFF_SETGET_C0_ASCII && k <= TIFF_SETGET_C0_IFD8) return k - TIFF_SETGET_C0_ASCII;
    if (k >= TIFF_SETGET_C16_ASCII && k <= TIFF_SETGET_C16_IFD8) return k - TIFF_SETGET_C16_ASCII;
    if (k >= TIFF_SETGET_C32_ASCII && k <= TIFF_SETGET_C32_IFD8) return k - TIFF_SETGET_C32_ASCII;
    return -1;
}

// Reads the entry as an array of an element kind: ASCII, UINT8, SINT8, UINT16, SINT16, UINT32,
// SINT32, UINT64, SINT64, FLOAT, DOUBLE, IFD8.
TIFFReadDirEntryErr read_kind_array(TIFF* tif, TIFFDirEntry* dp, int kind, void** data) {
    switch (kind) {
        // Text and unsigned bytes share a reader, as both are plain bytes in memory.
        case 0:
        case 1:
            return TIFFReadDirEntryByteArray(tif, dp, reinterpret_cast<uint8_t**>(data));
        case 2:
            return TIFFReadDirEntrySbyteArray(tif, dp, reinterpret_cast<int8_t**>(data));
        case 3:
            return TIFFReadDirEntryShortArray(tif, dp, reinterpret_cast<uint16_t**>(data));
        case 4:
            return TIFFReadDirEntrySshortArray(tif, dp, reinterpret_cast<int16_t**>(data));
        case 5:
            return TIFFReadDirEntryLongArray(tif, dp, reinterpret_cast<uint32_t**>(data));
        case 6:
            return TIFFReadDirEntrySlongArray(tif, dp, reinterpret_cast<int32_t**>(data));
        case 7:
            return TIFFReadDirEntryLong8Array(tif, dp, reinterpret_cast<uint64_t**>(data));
        case 8:
            return TIFFReadDirEntrySlong8Array(tif, dp, reinterpret_cast<int64_t**>(data));
        case 9:
            return TIFFReadDirEntryFloatArray(tif, dp, reinterpret_cast<float**>(data));
        case 10:
            return TIFFReadDirEntryDoubleArray(tif, dp, reinterpret_cast<double**>(data));
        // Kind 11, the 64-bit offsets; the caller has already turned away negative kinds.
        default:
            return TIFFReadDirEntryIfd8Array(tif, dp, reinterpret_cast<uint64_t**>(data));
    }
}

// Stores a text tag so that it always ends in a NUL. p is the position of the first NUL: "abc"
// plus NUL with count 4 gives p = 3 and is stored as it is; "abcd" with count 4 gives p = 4 and is
// copied with a NUL added; a NUL before the last byte only causes a warning.
int fetch_ascii(TIFF* tif, TIFFDirEntry* dp, const TIFFField* fip) {
    static const char module[] = "TIFFFetchNormalTag";
    uint8_t* data = nullptr;
    const TIFFReadDirEntryErr err = TIFFReadDirEntryByteArray(tif, dp, &data);
    if (err != TIFFReadDirEntryErrOk) {
        // The 0 selects the error text, whatever the caller's recover says.
        TIFFReadDirEntryOutputErr(tif, err, module, fip->field_name, 0);
        return 0;
    }
    const uint64_t count = dp->tdir_count;
    uint64_t p = 0;
    while (p < count && data[p] != 0) ++p;
    if (p + 1 < count) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "ASCII value for tag \"%s\" contains null byte in value; value "
                       "incorrectly truncated during reading due to implementation limitations",
                       fip->field_name);
    } else if (p + 1 > count) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "ASCII value for tag \"%s\" does not end in null byte", fip->field_name);
        // An entry with count 0 also gets here, with data null. It ends up as a one-byte buffer
        // holding just the NUL, so the tag is set to an empty string.
        auto* copy = static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(count) + 1));
        if (!copy) {
            _TIFFfree(data);
            return 0;
        }
        if (count) _TIFFmemcpy(copy, data, static_cast<tmsize_t>(count));
        copy[count] = 0;
        _TIFFfree(data);
        data = copy;
    }
    const int ok = TIFFSetField(tif, dp->tdir_tag, data);
    _TIFFfree(data);
    return ok;
}

}  // namespace

// The set kind of the field's row, not the type in the file, decides which reader runs and which C
// type goes to TIFFSetField. That call takes variable arguments and cannot check them, so each
// case must pass exactly the type its kind stands for. Returns 1 when the tag was stored or is of
// a kind that is skipped, 0 on failure.
int TIFFFetchNormalTag(TIFF* tif, TIFFDirEntry* dp, int recover) {
    static const char module[] = "TIFFFetchNormalTag";
    uint32_t fii = FAILED_FII;
    TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
    if (fii == FAILED_FII) {
        TIFFErrorExt(tif->tif_clientdata, module, "No definition found for tag %d", dp->tdir_tag);
        return 0;
    }
    const TIFFField* fip = tif->tif_fields[fii];
    const uint32_t tag = dp->tdir_tag;
    TIFFReadDirEntryErr err = TIFFReadDirEntryErrOk;
    int ok = 1;
    switch (fip->set_field_type) {
        case TIFF_SETGET_UNDEFINED:
        case TIFF_SETGET_INT:  // pseudo-tag kinds never come from a file
        case TIFF_SETGET_OTHER:
            return 1;
        case TIFF_SETGET_ASCII:
            return fetch_ascii(tif, dp, fip);
        case TIFF_SETGET_UINT8: {
            uint8_t v = 0;
            err = TIFFReadDirEntryByte(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_UINT16: {
            uint16_t v = 0;
            err = TIFFReadDirEntryShort(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_UINT32: {
            uint32_t v = 0;
            err = TIFFReadDirEntryLong(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_UINT64: {
            uint64_t v = 0;
            err = TIFFReadDirEntryLong8(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_FLOAT: {
            float v = 0;
            err = TIFFReadDirEntryFloat(tif, dp, &v);
            // A float passed through variable arguments arrives as a double anyway; the cast makes
            // that visible.
            if (!err) ok = TIFFSetField(tif, tag, static_cast<double>(v));
            break;
        }
        case TIFF_SETGET_DOUBLE: {
            double v = 0;
            err = TIFFReadDirEntryDouble(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_IFD8: {
            uint64_t v = 0;
            err = TIFFReadDirEntryIfd8(tif, dp, &v);
            if (!err) ok = TIFFSetField(tif, tag, v);
            break;
        }
        case TIFF_SETGET_UINT16_PAIR: {
            // Checked before reading, because both data[0] and data[1] are used below.
            if (dp->tdir_count != 2) {
                TIFFWarningExt(tif->tif_clientdata, module,
                               "incorrect count for field \"%s\", expected 2, got %d",
                               fip->field_name, static_cast<int>(dp->tdir_count));
                return 0;
            }
            uint16_t* data = nullptr;
            err = TIFFReadDirEntryShortArray(tif, dp, &data);
            if (!err) {
                ok = TIFFSetField(tif, tag, data[0], data[1]);
                _TIFFfree(data);
            }
            break;
        }
        default: {
            const int kind = array_kind(fip->set_field_type);
            // Any other kind without an array form is skipped and counts as success.
            if (kind < 0) return 1;
            // These two tests rely on the groups C0, C16 and C32 following each other in the
            // enumeration. What is neither c0 nor c16 is then C32.
            const bool c0 = fip->set_field_type <= TIFF_SETGET_C0_IFD8;
            const bool c16 = !c0 && fip->set_field_type <= TIFF_SETGET_C16_IFD8;
            // A fixed-count field is handed over as a bare pointer without its count, so the entry
            // must hold exactly the number of values the row names. A mismatch fails with a
            // warning for the UINT8 kind; for the others the tag is skipped and reported as
            // success.
            if (c0 && dp->tdir_count != static_cast<uint64_t>(fip->field_readcount)) {
                if (fip->set_field_type == TIFF_SETGET_C0_UINT8) {
                    TIFFWarningExt(tif->tif_clientdata, module,
                                   "incorrect count for field \"%s\", expected %d, got %d",
                                   fip->field_name, fip->field_readcount,
                                   static_cast<int>(dp->tdir_count));
                    return 0;
                }
                return 1;
            }
            // 65535 values are the most this group takes; a larger count goes to the shared error
            // report below.
            if (c16 && dp->tdir_count > 0xFFFF) {
                err = TIFFReadDirEntryErrCount;
                break;
            }
            void* data = nullptr;
            err = read_kind_array(tif, dp, kind, &data);
            // Nothing needs freeing here, as the readers leave data null when they fail.
            if (err) break;
            if (c0)
                ok = data ? TIFFSetField(tif, tag, data) : 0;
            else if (c16)
                ok = TIFFSetField(tif, tag, static_cast<int>(dp->tdir_count), data);
            else
                ok = TIFFSetField(tif, tag, static_cast<uint32_t>(dp->tdir_count), data);
            _TIFFfree(data);
            break;
        }
    }
    // Reader errors from all cases meet here. recover only chooses between a warning and an error
    // message; the result is 0 in both cases.
    if (err != TIFFReadDirEntryErrOk) {
        TIFFReadDirEntryOutputErr(tif, err, module, fip->field_name, recover);
        return 0;
    }
    // Carries the answer of TIFFSetField, so a value that was read correctly but refused there
    // also counts as a failure.
    return ok;
}
