// The directory record and the tag interface over it: set, get and unset with their checks, the
// core tag methods, custom values, freeing, the default directory and the tag extender.
#include <cstdlib>

#include <utility>  // std::in_range, used by suite/checked.h
#include "core/tiffiop.h"

#include "suite/checked.h"

// One hook for the whole process, not one per file. TIFFDefaultDirectory runs it on each directory
// it sets up; nullptr means there is none.
TIFFExtendProc _TIFFextender = nullptr;

namespace {

// Lies above 0xFFFF and is thus a pseudo-tag. Setting it changes how the values of SMinSampleValue
// and SMaxSampleValue are passed, through TIFF_PERSAMPLE.
constexpr uint32_t kPerSampleTag = 65563;

// Tag numbers in a TIFF file are 16 bits wide, so a larger number can only be a setting for the
// library. TIFFVGetField uses this to skip its test for presence, and the error messages use it
// for their wording.
bool isPseudoTag(uint32_t tag) {
    return tag > 0xFFFF;
}

// Copy of n elements of size bytes (NULL for a NULL source, an overflow or short memory).
void* copy_array(const void* src, uint64_t n, size_t size) {
    // Callers can't tell the reasons for nullptr apart. Where zero elements is a valid request, as
    // for ExtraSamples and SubIFD, they test the count themselves before they take nullptr as a
    // failure.
    if (!src) return nullptr;
    uint64_t bytes = 0;
    // The product is formed in 64 bits with an overflow check and then held against the signed
    // tmsize_t limit, because the allocator takes a tmsize_t and a larger value would change in
    // the cast.
    if (n == 0 || !suite::checked_mul(n, uint64_t{size}, &bytes) ||
        bytes > static_cast<uint64_t>(kTmsizeMax))
        return nullptr;
    void* p = _TIFFmalloc(static_cast<tmsize_t>(bytes));
    if (p) _TIFFmemcpy(p, src, static_cast<tmsize_t>(bytes));
    return p;
}

// Replaces *dst with an owned copy of n elements. *dst ends up as nullptr for a null source, for n
// of 0 and when memory is short, and nothing is reported, so a caller that needs to know has to
// look at the pointer afterwards.
template <typename T>
void set_array(T** dst, const T* src, uint32_t n) {
    if (*dst) {
        _TIFFfree(*dst);
        *dst = nullptr;
    }
    *dst = static_cast<T*>(copy_array(src, n, sizeof(T)));
}

// Entries of a ColorMap or TransferFunction table for the current BitsPerSample (0 when the
// depth is too large for a table).
uint32_t table_entries(const TIFFDirectory* td) {
    // A depth of 8 gives 256 entries and a depth of 16 gives 65536. From 32 on the shift would
    // exceed the 32-bit type; the 0 returned instead makes copy_array return nullptr, and
    // set_tables then refuses the table.
    return td->td_bitspersample < 32 ? uint32_t{1} << td->td_bitspersample : 0;
}

// Number of transfer tables for the current sample layout.
int transfer_tables(const TIFFDirectory* td) {
    // Extra samples do not count as colour: RGB with alpha has 4 - 1 = 3 colour samples and takes
    // three tables, grey with alpha has 2 - 1 = 1 and takes one. The setter and the getter both
    // use this rule to decide how many pointers to read from the argument list.
    return int{td->td_samplesperpixel} - int{td->td_extrasamples} > 1 ? 3 : 1;
}

// t must have three slots, which holds for the colour map and for the transfer function. The size
// goes to 0 together with the pointers so that the two stay in step.
void free_tables(uint16_t** t, uint32_t* size) {
    for (int i = 0; i < 3; ++i) {
        _TIFFfree(t[i]);
        t[i] = nullptr;
    }
    *size = 0;
}

// Stores n tables (one or three) of entries values each; false when memory is short.
bool set_tables(uint16_t** dst, uint32_t* size, uint16_t* const* src, int n, uint32_t entries) {
    // Clearing all three slots first means that storing a single table leaves slots 1 and 2 as
    // nullptr; _TIFFVGetField relies on that to see that one table serves all channels.
    free_tables(dst, size);
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<uint16_t*>(copy_array(src[i], entries, sizeof(uint16_t)));
        if (!dst[i]) {
            // A table that was already copied is dropped again, so a failure leaves no tables at
            // all rather than a partial set with a size that does not match.
            free_tables(dst, size);
            return false;
        }
    }
    *size = entries;
    return true;
}

// Reads the count and then the array from the argument list. A return of 0 stands for a count
// above SamplesPerPixel, a missing array, an unknown code or short memory, and *v then holds the
// count for the caller's message. SamplesPerPixel therefore has to be set before this tag.
int setExtraSamples(TIFFDirectory* td, va_list ap, uint32_t* v) {
    // 999 (an old writer's code for unassociated alpha) is rewritten to 2 in the caller's array.
    *v = static_cast<uint16_t>(va_arg(ap, int));
    if (*v > td->td_samplesperpixel) return 0;
    auto* va = va_arg(ap, uint16_t*);
    if (*v > 0 && !va) return 0;
    for (uint32_t i = 0; i < *v; ++i) {
        if (va[i] > EXTRASAMPLE_UNASSALPHA) {
            if (va[i] == 999) {
                va[i] = EXTRASAMPLE_UNASSALPHA;
            } else {
                return 0;
            }
        }
    }
    // The copy is made before the old array is released, so a failed allocation keeps the previous
    // count and array. A count of 0 is valid and stores nullptr.
    uint16_t* copy = nullptr;
    if (*v > 0) {
        copy = static_cast<uint16_t*>(copy_array(va, *v, sizeof(uint16_t)));
        if (!copy) return 0;
    }
    _TIFFfree(td->td_sampleinfo);
    td->td_sampleinfo = copy;
    td->td_extrasamples = static_cast<uint16_t>(*v);
    return 1;
}

// Checks that the first SamplesPerPixel NUL-terminated names lie within slen bytes; returns the
// bytes through the last needed terminator, or 0 with the number of names found.
uint32_t checkInkNamesString(TIFF* tif, uint32_t slen, const char* s) {
    const TIFFDirectory* td = &tif->tif_dir;
    int found = 0;
    if (slen > 0 && s) {
        // ep is one past the last byte that may be read, and each read of *cp is guarded by cp <
        // ep, so the text need not end in a NUL. With two samples, "Cyan" and "Red" with their
        // NULs take 5 + 4 = 9 bytes and the result is 9; with slen 8 the second name has no
        // terminator, found stays 1 and the value is refused.
        const char* ep = s + slen;
        const char* cp = s;
        for (; found < td->td_samplesperpixel; ++found) {
            while (cp < ep && *cp != '\0') ++cp;
            if (cp >= ep) break;
            ++cp;  // past the terminator
        }
        // Bytes behind the last needed name are not counted, so the caller stores the names
        // without them.
        if (found == td->td_samplesperpixel) return static_cast<uint32_t>(cp - s);
    }
    TIFFErrorExt(tif->tif_clientdata, "TIFFSetField",
                 "%s: Invalid InkNames value; expecting %d names, found %d", tif->tif_name,
                 td->td_samplesperpixel, found);
    return 0;
}

// Custom tags share the single bit FIELD_CUSTOM, so that bit can't tell which of them are present;
// this search of the list is what decides it. Returns the index, or -1 when the tag has no entry.
int find_custom(const TIFFDirectory* td, uint32_t tag) {
    for (int i = 0; i < td->td_customValueCount; ++i) {
        if (td->td_customValues[i].info->field_tag == tag) return i;
    }
    return -1;
}

// DotRange is passed as two separate values instead of an array, both when set and when read. The
// name is compared as well as the number, so a field that uses the same number under another name
// keeps the general convention.
bool is_dotrange(const TIFFField* fip) {
    return fip->field_tag == TIFFTAG_DOTRANGE && strcmp(fip->field_name, "DotRange") == 0;
}

// The custom path of _TIFFVSetField: the value is built first and only then replaces the old
// one, so a failure leaves the directory as it was.
int setCustomValue(TIFF* tif, uint32_t tag, const TIFFField* fip, va_list ap) {
    static const char module[] = "_TIFFVSetField";
    TIFFDirectory* td = &tif->tif_dir;
    // The size of one element in memory, which also sizes the allocation below. Zero marks a type
    // that can't be stored, and it is refused before any argument is read.
    const int tv_size = _TIFFDataSize(fip->field_type);
    if (tv_size == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Bad field type %d for \"%s\"", tif->tif_name,
                     fip->field_type, fip->field_name);
        return 0;
    }
    int64_t count = 0;
    void* value = nullptr;
    // Text either comes with its count or is measured here. Measured text counts its NUL: "abc"
    // gives a count of 4, and 5 bytes are allocated with the extra terminator.
    if (fip->field_type == TIFF_ASCII) {
        const char* text;
        if (fip->field_passcount) {
            count = fip->field_writecount == TIFF_VARIABLE2
                        ? va_arg(ap, uint32_t)
                        : static_cast<uint32_t>(va_arg(ap, int));
            text = va_arg(ap, const char*);
        } else {
            text = va_arg(ap, const char*);
            count = text ? static_cast<int64_t>(strlen(text)) + 1 : 0;
        }
        // A negative int count was turned into uint32_t above, so -1 arrives as 4294967295 and
        // fails the upper limit. The limit is INT32_MAX because the count is finally stored as an
        // int.
        if (count <= 0 || count > INT32_MAX || !text) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "%s: Null count for \"%s\" (type %d, writecount %d, passcount %d)",
                         tif->tif_name, fip->field_name, fip->field_type, fip->field_writecount,
                         fip->field_passcount);
            return 0;
        }
        // A counted text need not end in a NUL; one more is kept behind the count, so the
        // value is always a string for the printer and for callers.
        value =
            _TIFFCheckMalloc(tif, static_cast<tmsize_t>(count) + 1, 1, "custom tag binary object");
        if (!value) return 0;
        _TIFFmemcpy(value, text, static_cast<tmsize_t>(count));
        static_cast<char*>(value)[count] = 0;
    } else {
        // The count comes from the caller, from SamplesPerPixel as it stands now, or from the
        // field's fixed write count. The same conditions decide further down whether the value
        // itself is read as a pointer or directly, so the two places have to change together.
        if (fip->field_passcount) {
            count = fip->field_writecount == TIFF_VARIABLE2 ? int64_t{va_arg(ap, uint32_t)}
                                                            : int64_t{va_arg(ap, int)};
        } else if (fip->field_writecount == TIFF_VARIABLE ||
                   fip->field_writecount == TIFF_VARIABLE2) {
            // A variable field that passes no count holds one element, but the caller still passes
            // a pointer to it.
            count = 1;
        } else if (fip->field_writecount == TIFF_SPP) {
            count = td->td_samplesperpixel;
        } else {
            count = fip->field_writecount;
        }
        if (count <= 0 || count > INT32_MAX) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "%s: Null count for \"%s\" (type %d, writecount %d, passcount %d)",
                         tif->tif_name, fip->field_name, fip->field_type, fip->field_writecount,
                         fip->field_passcount);
            return 0;
        }
        value = _TIFFCheckMalloc(tif, static_cast<tmsize_t>(count), tv_size,
                                 "custom tag binary object");
        if (!value) return 0;
        // This test has to come before the general one: with a count of 2 the next branch would
        // read a pointer, while the caller has passed two ints.
        if (is_dotrange(fip) && count == 2) {
            auto* v = static_cast<uint16_t*>(value);
            v[0] = static_cast<uint16_t>(va_arg(ap, int));
            v[1] = static_cast<uint16_t>(va_arg(ap, int));
        } else if (fip->field_passcount || fip->field_writecount == TIFF_VARIABLE ||
                   fip->field_writecount == TIFF_VARIABLE2 || fip->field_writecount == TIFF_SPP ||
                   count > 1) {
            // Arrays are copied, so the caller keeps its own. The argument must point to at least
            // count elements of the in-memory type, since the length can't be checked here.
            const void* src = va_arg(ap, const void*);
            if (!src) {
                _TIFFfree(value);
                return 0;
            }
            _TIFFmemcpy(value, src, static_cast<tmsize_t>(count) * tv_size);
        } else {
            // A single value is passed directly. Types narrower than int arrive as int and float
            // arrives as double, so va_arg has to name the promoted type; naming uint16_t or float
            // there would be undefined behaviour.
            switch (fip->field_type) {
                case TIFF_BYTE:
                case TIFF_UNDEFINED:
                case TIFF_SBYTE:
                    *static_cast<uint8_t*>(value) = static_cast<uint8_t>(va_arg(ap, int));
                    break;
                case TIFF_SHORT:
                case TIFF_SSHORT:
                    *static_cast<uint16_t*>(value) = static_cast<uint16_t>(va_arg(ap, int));
                    break;
                case TIFF_LONG:
                case TIFF_SLONG:
                case TIFF_IFD:
                    *static_cast<uint32_t*>(value) = va_arg(ap, uint32_t);
                    break;
                // Rationals are held as float in memory, not as a pair of integers, and
                // getCustomValue reads them back as float.
                case TIFF_RATIONAL:
                case TIFF_SRATIONAL:
                case TIFF_FLOAT:
                    *static_cast<float*>(value) = static_cast<float>(va_arg(ap, double));
                    break;
                case TIFF_DOUBLE:
                    *static_cast<double*>(value) = va_arg(ap, double);
                    break;
                case TIFF_LONG8:
                case TIFF_SLONG8:
                case TIFF_IFD8:
                    *static_cast<uint64_t*>(value) = va_arg(ap, uint64_t);
                    break;
                default:
                    _TIFFfree(value);
                    return 0;
            }
        }
    }
    // A tag that is already in the list keeps its place and only its value changes. A new one is
    // appended with a null value, so the replacement below works the same way in both cases.
    int i = find_custom(td, tag);
    if (i < 0) {
        auto* grown = static_cast<TIFFTagValue*>(_TIFFrealloc(
            td->td_customValues,
            static_cast<tmsize_t>(sizeof(TIFFTagValue)) * (td->td_customValueCount + 1)));
        // When realloc fails the old array is still valid and still owned by the directory, so
        // only the new value has to be released.
        if (!grown) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "%s: Failed to allocate space for list of custom values", tif->tif_name);
            _TIFFfree(value);
            return 0;
        }
        // The old pointer may be invalid after a successful realloc, so the new one is stored at
        // once, and only then is the entry count raised.
        td->td_customValues = grown;
        i = td->td_customValueCount++;
        td->td_customValues[i].info = fip;
        td->td_customValues[i].value = nullptr;
    }
    TIFFTagValue* tv = &td->td_customValues[i];
    _TIFFfree(tv->value);
    tv->value = value;
    // For text with a passed count, the extra NUL is not part of this count.
    tv->count = static_cast<int>(count);
    return 1;
}

// The reading side of setCustomValue, with the same choice between pointer and direct value.
// Pointers handed out refer to the directory's own memory: the caller must not free them, and they
// end when the tag is set again, unset or freed with the directory. Returns 0 when the tag has no
// entry.
int getCustomValue(TIFF* tif, uint32_t tag, const TIFFField* fip, va_list ap) {
    const TIFFDirectory* td = &tif->tif_dir;
    const int i = find_custom(td, tag);
    if (i < 0) return 0;
    const TIFFTagValue* tv = &td->td_customValues[i];
    // The count goes out first and the pointer second. The width of the count depends on the
    // field: a TIFF_VARIABLE2 field needs a uint32_t from the caller, other fields a uint16_t, and
    // a wrong variable would be overrun or only half filled.
    if (fip->field_passcount) {
        if (fip->field_readcount == TIFF_VARIABLE2)
            *va_arg(ap, uint32_t*) = static_cast<uint32_t>(tv->count);
        else
            *va_arg(ap, uint16_t*) = static_cast<uint16_t>(tv->count);
        *va_arg(ap, void**) = tv->value;
        return 1;
    }
    // Two uint16_t variables are filled here, the counterpart of the two ints taken when the tag
    // was set.
    if (is_dotrange(fip) && tv->count == 2) {
        const auto* v = static_cast<const uint16_t*>(tv->value);
        *va_arg(ap, uint16_t*) = v[0];
        *va_arg(ap, uint16_t*) = v[1];
        return 1;
    }
    // Text always goes out as a pointer, even with a count of 1, because callers expect a string
    // and not a character.
    if (fip->field_type == TIFF_ASCII || fip->field_readcount == TIFF_VARIABLE ||
        fip->field_readcount == TIFF_VARIABLE2 || fip->field_readcount == TIFF_SPP ||
        tv->count > 1) {
        *va_arg(ap, void**) = tv->value;
        return 1;
    }
    switch (fip->field_type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
        case TIFF_SBYTE:
            *va_arg(ap, uint8_t*) = *static_cast<const uint8_t*>(tv->value);
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            *va_arg(ap, uint16_t*) = *static_cast<const uint16_t*>(tv->value);
            return 1;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_IFD:
            *va_arg(ap, uint32_t*) = *static_cast<const uint32_t*>(tv->value);
            return 1;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            *va_arg(ap, float*) = *static_cast<const float*>(tv->value);
            return 1;
        case TIFF_DOUBLE:
            *va_arg(ap, double*) = *static_cast<const double*>(tv->value);
            return 1;
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD8:
            *va_arg(ap, uint64_t*) = *static_cast<const uint64_t*>(tv->value);
            return 1;
        default:
            return 0;
    }
}

// Swapping hook for a bit depth of a file in the other byte order.
void choose_postdecode(TIFF* tif) {
    // Files in the machine's own byte order keep the hook that TIFFDefaultDirectory installed,
    // which is _TIFFNoPostDecode.
    if (!(tif->tif_flags & TIFF_SWAB)) return;
    switch (tif->tif_dir.td_bitspersample) {
        case 8:
            tif->tif_postdecode = _TIFFNoPostDecode;
            break;
        case 16:
            tif->tif_postdecode = _TIFFSwab16BitData;
            break;
        case 24:
            tif->tif_postdecode = _TIFFSwab24BitData;
            break;
        case 32:
            tif->tif_postdecode = _TIFFSwab32BitData;
            break;
        // A 128-bit sample is swapped as two 64-bit units, which suits a complex sample with two
        // 64-bit components.
        case 64:
        case 128:
            tif->tif_postdecode = _TIFFSwab64BitData;
            break;
        // A depth without a case here leaves the current hook in place.
        default:
            break;
    }
}

void bad_value(TIFF* tif, uint32_t v, const TIFFField* fip) {
    TIFFErrorExt(tif->tif_clientdata, "_TIFFVSetField", "%s: Bad value %u for \"%s\" tag",
                 tif->tif_name, static_cast<unsigned>(v), fip ? fip->field_name : "Unknown");
}

}  // namespace

// Core tags are stored in their own members of the directory and custom tags in its list. A
// failure returns 0 before the field bit and the dirty flag are set at the end, so a refused value
// does not mark its tag as present. The argument types are fixed by the tag and can't be checked:
// a caller that passes another type has its arguments misread.
int _TIFFVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    static const char module[] = "_TIFFVSetField";
    TIFFDirectory* td = &tif->tif_dir;
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (!fip) return 0;
    if (fip->field_bit == FIELD_CUSTOM) {
        if (!setCustomValue(tif, tag, fip, ap)) return 0;
    } else {
        uint32_t v32 = 0;
        int v = 0;
        // Values of 16 bits are read as int and floats as double because variadic arguments are
        // promoted; uint32_t values, pointers and doubles are read as they are.
        switch (tag) {
            case TIFFTAG_SUBFILETYPE:
                td->td_subfiletype = va_arg(ap, uint32_t);
                break;
            case TIFFTAG_IMAGEWIDTH:
                td->td_imagewidth = va_arg(ap, uint32_t);
                break;
            case TIFFTAG_IMAGELENGTH:
                td->td_imagelength = va_arg(ap, uint32_t);
                break;
            case TIFFTAG_IMAGEDEPTH:
                td->td_imagedepth = va_arg(ap, uint32_t);
                break;
            case TIFFTAG_BITSPERSAMPLE:
                td->td_bitspersample = static_cast<uint16_t>(va_arg(ap, int));
                // The swap unit follows from the depth, so it is chosen anew with each change.
                // This also undoes the adjustment for complex samples made under SampleFormat, so
                // the depth has to be set before the format.
                choose_postdecode(tif);
                break;
            case TIFFTAG_COMPRESSION:
                v = va_arg(ap, int) & 0xFFFF;
                // Setting the same scheme again must not go further, because
                // TIFFSetCompressionScheme would reset the methods of a codec that is in use. For
                // a different scheme the old codec's cleanup runs first, while its pointer is
                // still in tif_cleanup; the scheme call overwrites that slot.
                if (TIFFFieldSet(td, FIELD_COMPRESSION)) {
                    if (td->td_compression == v) break;
                    tif->tif_cleanup(tif);
                    // The new codec has not done its setup yet, so the mark left by the old one
                    // has to go.
                    tif->tif_flags &= ~TIFF_CODERSETUP;
                }
                if (!TIFFSetCompressionScheme(tif, v)) return 0;
                td->td_compression = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_PHOTOMETRIC:
                td->td_photometric = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_THRESHHOLDING:
                td->td_threshholding = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_MINSAMPLEVALUE:
                td->td_minsamplevalue = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_MAXSAMPLEVALUE:
                td->td_maxsamplevalue = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_YCBCRPOSITIONING:
                td->td_ycbcrpositioning = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_FILLORDER:
                v = static_cast<uint16_t>(va_arg(ap, int));
                if (v != FILLORDER_LSB2MSB && v != FILLORDER_MSB2LSB) {
                    bad_value(tif, static_cast<uint32_t>(v), fip);
                    return 0;
                }
                td->td_fillorder = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_ORIENTATION:
                v = static_cast<uint16_t>(va_arg(ap, int));
                // The eight orientations are numbered from 1, so 0 is refused like 9.
                if (v < 1 || v > 8) {
                    bad_value(tif, static_cast<uint32_t>(v), fip);
                    return 0;
                }
                td->td_orientation = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_SAMPLESPERPIXEL:
                v = static_cast<uint16_t>(va_arg(ap, int));
                // SamplesPerPixel is used as an element count in several places here, and
                // copy_array treats 0 elements as a failure.
                if (v == 0) {
                    bad_value(tif, 0, fip);
                    return 0;
                }
                td->td_samplesperpixel = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_ROWSPERSTRIP:
                v32 = va_arg(ap, uint32_t);
                if (v32 == 0) {
                    bad_value(tif, 0, fip);
                    return 0;
                }
                td->td_rowsperstrip = v32;
                // Without tile dimensions a strip is described as a tile as wide as the image and
                // as long as the strip. The image width is copied as it stands now, so ImageWidth
                // belongs before RowsPerStrip.
                if (!TIFFFieldSet(td, FIELD_TILEDIMENSIONS)) {
                    td->td_tilelength = v32;
                    td->td_tilewidth = td->td_imagewidth;
                }
                break;
            case TIFFTAG_XRESOLUTION:
                td->td_xresolution = static_cast<float>(va_arg(ap, double));
                break;
            case TIFFTAG_YRESOLUTION:
                td->td_yresolution = static_cast<float>(va_arg(ap, double));
                break;
            case TIFFTAG_XPOSITION:
                td->td_xposition = static_cast<float>(va_arg(ap, double));
                break;
            case TIFFTAG_YPOSITION:
                td->td_yposition = static_cast<float>(va_arg(ap, double));
                break;
            case TIFFTAG_PLANARCONFIG:
                v = static_cast<uint16_t>(va_arg(ap, int));
                if (v != PLANARCONFIG_CONTIG && v != PLANARCONFIG_SEPARATE) {
                    bad_value(tif, static_cast<uint32_t>(v), fip);
                    return 0;
                }
                td->td_planarconfig = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_RESOLUTIONUNIT:
                v = static_cast<uint16_t>(va_arg(ap, int));
                if (v < RESUNIT_NONE || v > RESUNIT_CENTIMETER) {
                    bad_value(tif, static_cast<uint32_t>(v), fip);
                    return 0;
                }
                td->td_resolutionunit = static_cast<uint16_t>(v);
                break;
            case TIFFTAG_PAGENUMBER:
                td->td_pagenumber[0] = static_cast<uint16_t>(va_arg(ap, int));
                td->td_pagenumber[1] = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_HALFTONEHINTS:
                td->td_halftonehints[0] = static_cast<uint16_t>(va_arg(ap, int));
                td->td_halftonehints[1] = static_cast<uint16_t>(va_arg(ap, int));
                break;
            case TIFFTAG_YCBCRSUBSAMPLING:
                td->td_ycbcrsubsampling[0] = static_cast<uint16_t>(va_arg(ap, int));
                td->td_ycbcrsubsampling[1] = static_cast<uint16_t>(va_arg(ap, int));
                break;
            // The caller passes three pointers, for red, green and blue, but no length: it follows
            // from BitsPerSample, which must be set first. At 8 bits each table has to hold 256
            // values.
            case TIFFTAG_COLORMAP: {
                uint16_t* maps[3];
                for (auto& m : maps) m = va_arg(ap, uint16_t*);
                if (!set_tables(td->td_colormap, &td->td_colormapsize, maps, 3,
                                table_entries(td))) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                 tif->tif_name, fip->field_name);
                    return 0;
                }
                break;
            }
            // The caller passes one or three pointers depending on SamplesPerPixel and
            // ExtraSamples, and the table length follows from BitsPerSample. All three tags have
            // to be set first, or the wrong number of arguments or values is read.
            case TIFFTAG_TRANSFERFUNCTION: {
                const int n = transfer_tables(td);
                uint16_t* maps[3] = {nullptr, nullptr, nullptr};
                for (int i = 0; i < n; ++i) maps[i] = va_arg(ap, uint16_t*);
                if (!set_tables(td->td_transferfunction, &td->td_transferfunctionsize, maps, n,
                                table_entries(td))) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                 tif->tif_name, fip->field_name);
                    return 0;
                }
                break;
            }
            case TIFFTAG_REFERENCEBLACKWHITE: {
                const float* src = va_arg(ap, const float*);
                // Six floats are a black and a white reference for each of three components. The
                // old array is freed only after the copy exists, so a failure keeps it.
                float* copy = static_cast<float*>(copy_array(src, 6, sizeof(float)));
                if (!copy) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                 tif->tif_name, fip->field_name);
                    return 0;
                }
                _TIFFfree(td->td_refblackwhite);
                td->td_refblackwhite = copy;
                break;
            }
            case TIFFTAG_EXTRASAMPLES:
                if (!setExtraSamples(td, ap, &v32)) {
                    bad_value(tif, v32, fip);
                    return 0;
                }
                break;
            // The older way to describe alpha: any non-zero value is stored as one extra sample of
            // associated alpha, the same state that ExtraSamples with a count of 1 and that code
            // produces.
            case TIFFTAG_MATTEING:
                td->td_extrasamples = va_arg(ap, int) != 0 ? 1 : 0;
                _TIFFfree(td->td_sampleinfo);
                td->td_sampleinfo = nullptr;
                if (td->td_extrasamples) {
                    td->td_sampleinfo = static_cast<uint16_t*>(_TIFFmalloc(sizeof(uint16_t)));
                    if (!td->td_sampleinfo) {
                        // The count is taken back so that it never claims an entry in an array
                        // that was not allocated.
                        td->td_extrasamples = 0;
                        TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                     tif->tif_name, fip->field_name);
                        return 0;
                    }
                    td->td_sampleinfo[0] = EXTRASAMPLE_ASSOCALPHA;
                }
                break;
            case TIFFTAG_TILEWIDTH:
            case TIFFTAG_TILELENGTH:
                v32 = va_arg(ap, uint32_t);
                // TIFF asks for tile sizes in multiples of 16. A file that is only read is
                // accepted with a warning so that it can still be opened, while a value of 100,
                // which leaves 4, is refused in the other modes.
                if (v32 % 16) {
                    if (tif->tif_mode != 0) {
                        bad_value(tif, v32, fip);
                        return 0;
                    }
                    TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                                   tag == TIFFTAG_TILEWIDTH
                                       ? "Nonstandard tile width %d, convert file"
                                       : "Nonstandard tile length %d, convert file",
                                   static_cast<int>(v32));
                }
                if (tag == TIFFTAG_TILEWIDTH)
                    td->td_tilewidth = v32;
                else
                    td->td_tilelength = v32;
                // Either dimension alone is enough to make the image count as tiled.
                tif->tif_flags |= TIFF_ISTILED;
                break;
            case TIFFTAG_TILEDEPTH:
                v32 = va_arg(ap, uint32_t);
                if (v32 == 0) {
                    bad_value(tif, 0, fip);
                    return 0;
                }
                td->td_tiledepth = v32;
                break;
            case TIFFTAG_DATATYPE:
                v = static_cast<uint16_t>(va_arg(ap, int));
                // DataType is the older tag for the sample format and numbers the formats
                // differently: 1 is signed and 2 is unsigned here, while SampleFormat has them the
                // other way round. The value is therefore translated and not stored as it is.
                switch (v) {
                    case 0:
                        td->td_sampleformat = SAMPLEFORMAT_VOID;
                        break;
                    case 1:
                        td->td_sampleformat = SAMPLEFORMAT_INT;
                        break;
                    case 2:
                        td->td_sampleformat = SAMPLEFORMAT_UINT;
                        break;
                    case 3:
                        td->td_sampleformat = SAMPLEFORMAT_IEEEFP;
                        break;
                    default:
                        bad_value(tif, static_cast<uint32_t>(v), fip);
                        return 0;
                }
                break;
            case TIFFTAG_SAMPLEFORMAT:
                v = static_cast<uint16_t>(va_arg(ap, int));
                if (v < SAMPLEFORMAT_UINT || v > SAMPLEFORMAT_COMPLEXIEEEFP) {
                    bad_value(tif, static_cast<uint32_t>(v), fip);
                    return 0;
                }
                td->td_sampleformat = static_cast<uint16_t>(v);
                // Complex samples swap per component.
                if (v == SAMPLEFORMAT_COMPLEXINT && td->td_bitspersample == 32 &&
                    tif->tif_postdecode == _TIFFSwab32BitData) {
                    // A 32-bit complex integer is two 16-bit parts. Reversing all four bytes as
                    // one word would also exchange the real and the imaginary part.
                    tif->tif_postdecode = _TIFFSwab16BitData;
                } else if ((v == SAMPLEFORMAT_COMPLEXINT || v == SAMPLEFORMAT_COMPLEXIEEEFP) &&
                           td->td_bitspersample == 64 &&
                           tif->tif_postdecode == _TIFFSwab64BitData) {
                    // The same for 64 bits, made of two 32-bit parts. The comparison with the
                    // current hook limits this to files that need swapping, since only those had
                    // the 64-bit hook installed.
                    tif->tif_postdecode = _TIFFSwab32BitData;
                }
                break;
            case TIFFTAG_SUBIFD: {
                if (tif->tif_flags & TIFF_INSUBIFD) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Sorry, cannot nest SubIFDs",
                                 tif->tif_name);
                    return 0;
                }
                const auto n = static_cast<uint16_t>(va_arg(ap, int));
                const uint64_t* offs = va_arg(ap, const uint64_t*);
                uint64_t* copy = nullptr;
                // A count of 0 stores an empty list. The test is needed because copy_array returns
                // nullptr for 0 elements, which would otherwise be taken for short memory.
                if (n > 0) {
                    copy = static_cast<uint64_t*>(copy_array(offs, n, sizeof(uint64_t)));
                    if (!copy) {
                        TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                     tif->tif_name, fip->field_name);
                        return 0;
                    }
                }
                _TIFFfree(td->td_subifd);
                td->td_subifd = copy;
                td->td_nsubifd = n;
                break;
            }
            case TIFFTAG_INKNAMES: {
                v32 = va_arg(ap, uint32_t);
                const char* s = va_arg(ap, const char*);
                // From here v32 is the checked length, which may be shorter than the one passed,
                // and it becomes both the size of the copy and td_inknameslen.
                v32 = checkInkNamesString(tif, v32, s);
                if (v32 == 0) return 0;
                char* copy = static_cast<char*>(copy_array(s, v32, 1));
                if (!copy) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                 tif->tif_name, fip->field_name);
                    return 0;
                }
                _TIFFfree(td->td_inknames);
                td->td_inknames = copy;
                td->td_inknameslen = static_cast<int>(v32);
                break;
            }
            // Decides how the next two tags take their argument: a pointer to one double per
            // sample when the flag is set, otherwise a single double. It has to be set before
            // them, since the two forms can't be told apart in the argument list.
            case kPerSampleTag:
                if (va_arg(ap, int) == PERSAMPLE_MULTI)
                    tif->tif_flags |= TIFF_PERSAMPLE;
                else
                    tif->tif_flags &= ~TIFF_PERSAMPLE;
                break;
            case TIFFTAG_SMINSAMPLEVALUE:
            case TIFFTAG_SMAXSAMPLEVALUE: {
                double** dst = tag == TIFFTAG_SMINSAMPLEVALUE ? &td->td_sminsamplevalue
                                                              : &td->td_smaxsamplevalue;
                double* copy;
                if (tif->tif_flags & TIFF_PERSAMPLE) {
                    copy = static_cast<double*>(copy_array(va_arg(ap, const double*),
                                                           td->td_samplesperpixel, sizeof(double)));
                } else {
                    // A single value is repeated for each sample, so the stored form is an array
                    // in both modes. With three samples, 0.5 becomes {0.5, 0.5, 0.5}.
                    const double d = va_arg(ap, double);
                    copy = static_cast<double*>(_TIFFmalloc(static_cast<tmsize_t>(sizeof(double)) *
                                                            td->td_samplesperpixel));
                    if (copy) {
                        for (uint16_t i = 0; i < td->td_samplesperpixel; ++i) copy[i] = d;
                    }
                }
                if (!copy) {
                    TIFFErrorExt(tif->tif_clientdata, module, "%s: Out of memory for \"%s\"",
                                 tif->tif_name, fip->field_name);
                    return 0;
                }
                _TIFFfree(*dst);
                *dst = copy;
                break;
            }
            default:
                TIFFErrorExt(tif->tif_clientdata, module,
                             "%s: Invalid %stag \"%s\" (not supported by codec)", tif->tif_name,
                             isPseudoTag(tag) ? "pseudo-" : "", fip->field_name);
                return 0;
        }
    }
    // The row is fetched again because fip was looked up before the switch, and setting
    // Compression may have run a codec's cleanup and init since then.
    const TIFFField* row = TIFFFieldWithTag(tif, tag);
    if (row) TIFFSetFieldBit(td, row->field_bit);
    // Marks the directory as changed even when the new value equals the old one.
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// Writes the value through the pointers in the argument list, whose types must match the tag
// exactly. Arrays go out as pointers to the directory's own memory, so the caller must not free
// them or use them after the directory is freed. Whether a core tag was set is tested by
// TIFFVGetField; called directly, this method hands out defaults for most core tags.
int _TIFFVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    TIFFDirectory* td = &tif->tif_dir;
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (!fip) return 0;
    if (fip->field_bit == FIELD_CUSTOM) return getCustomValue(tif, tag, fip, ap);
    switch (tag) {
        case TIFFTAG_SUBFILETYPE:
            *va_arg(ap, uint32_t*) = td->td_subfiletype;
            break;
        case TIFFTAG_IMAGEWIDTH:
            *va_arg(ap, uint32_t*) = td->td_imagewidth;
            break;
        case TIFFTAG_IMAGELENGTH:
            *va_arg(ap, uint32_t*) = td->td_imagelength;
            break;
        case TIFFTAG_BITSPERSAMPLE:
            *va_arg(ap, uint16_t*) = td->td_bitspersample;
            break;
        case TIFFTAG_COMPRESSION:
            *va_arg(ap, uint16_t*) = td->td_compression;
            break;
        case TIFFTAG_PHOTOMETRIC:
            *va_arg(ap, uint16_t*) = td->td_photometric;
            break;
        case TIFFTAG_THRESHHOLDING:
            *va_arg(ap, uint16_t*) = td->td_threshholding;
            break;
        case TIFFTAG_FILLORDER:
            *va_arg(ap, uint16_t*) = td->td_fillorder;
            break;
        case TIFFTAG_ORIENTATION:
            *va_arg(ap, uint16_t*) = td->td_orientation;
            break;
        case TIFFTAG_SAMPLESPERPIXEL:
            *va_arg(ap, uint16_t*) = td->td_samplesperpixel;
            break;
        case TIFFTAG_ROWSPERSTRIP:
            *va_arg(ap, uint32_t*) = td->td_rowsperstrip;
            break;
        case TIFFTAG_MINSAMPLEVALUE:
            *va_arg(ap, uint16_t*) = td->td_minsamplevalue;
            break;
        case TIFFTAG_MAXSAMPLEVALUE:
            *va_arg(ap, uint16_t*) = td->td_maxsamplevalue;
            break;
        case TIFFTAG_SMINSAMPLEVALUE:
        case TIFFTAG_SMAXSAMPLEVALUE: {
            const double* vals =
                tag == TIFFTAG_SMINSAMPLEVALUE ? td->td_sminsamplevalue : td->td_smaxsamplevalue;
            if (!vals) return 0;
            if (tif->tif_flags & TIFF_PERSAMPLE) {
                *va_arg(ap, const double**) = vals;
            } else {
                // With a single value asked for, the samples are reduced to one: the smallest for
                // the minimum tag and the largest for the maximum tag. Stored minima {5, 2, 9}
                // give 2, and the same numbers as maxima give 9.
                double r = vals[0];
                for (uint16_t i = 1; i < td->td_samplesperpixel; ++i) {
                    if (tag == TIFFTAG_SMINSAMPLEVALUE ? vals[i] < r : vals[i] > r) r = vals[i];
                }
                *va_arg(ap, double*) = r;
            }
            break;
        }
        case TIFFTAG_XRESOLUTION:
            *va_arg(ap, float*) = td->td_xresolution;
            break;
        case TIFFTAG_YRESOLUTION:
            *va_arg(ap, float*) = td->td_yresolution;
            break;
        case TIFFTAG_PLANARCONFIG:
            *va_arg(ap, uint16_t*) = td->td_planarconfig;
            break;
        case TIFFTAG_XPOSITION:
            *va_arg(ap, float*) = td->td_xposition;
            break;
        case TIFFTAG_YPOSITION:
            *va_arg(ap, float*) = td->td_yposition;
            break;
        case TIFFTAG_RESOLUTIONUNIT:
            *va_arg(ap, uint16_t*) = td->td_resolutionunit;
            break;
        case TIFFTAG_PAGENUMBER:
            *va_arg(ap, uint16_t*) = td->td_pagenumber[0];
            *va_arg(ap, uint16_t*) = td->td_pagenumber[1];
            break;
        case TIFFTAG_HALFTONEHINTS:
            *va_arg(ap, uint16_t*) = td->td_halftonehints[0];
            *va_arg(ap, uint16_t*) = td->td_halftonehints[1];
            break;
        case TIFFTAG_COLORMAP:
            // Only the first table is tested, because set_tables stores all three or none.
            if (!td->td_colormap[0]) return 0;
            for (auto* m : td->td_colormap) *va_arg(ap, uint16_t**) = m;
            break;
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
            // Runs before the pointer is read, so the caller gets the array as this call leaves
            // it. Strip and tile tags share the same two arrays.
            _TIFFFillStriles(tif);
            *va_arg(ap, uint64_t**) = td->td_stripoffset;
            break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS:
            _TIFFFillStriles(tif);
            *va_arg(ap, uint64_t**) = td->td_stripbytecount;
            break;
        // Gives 1 only for exactly one extra sample that is associated alpha. The count is tested
        // first, so the array is not touched when there are no extra samples.
        case TIFFTAG_MATTEING:
            *va_arg(ap, uint16_t*) =
                (td->td_extrasamples == 1 && td->td_sampleinfo[0] == EXTRASAMPLE_ASSOCALPHA);
            break;
        // Two outputs, the count first and then the array, which is nullptr when the count is 0.
        case TIFFTAG_EXTRASAMPLES:
            *va_arg(ap, uint16_t*) = td->td_extrasamples;
            *va_arg(ap, uint16_t**) = td->td_sampleinfo;
            break;
        case TIFFTAG_TILEWIDTH:
            *va_arg(ap, uint32_t*) = td->td_tilewidth;
            break;
        case TIFFTAG_TILELENGTH:
            *va_arg(ap, uint32_t*) = td->td_tilelength;
            break;
        case TIFFTAG_TILEDEPTH:
            *va_arg(ap, uint32_t*) = td->td_tiledepth;
            break;
        case TIFFTAG_DATATYPE:
            // Translates these four formats back to the older DataType numbers, the reverse of the
            // mapping in _TIFFVSetField.
            switch (td->td_sampleformat) {
                case SAMPLEFORMAT_UINT:
                    *va_arg(ap, uint16_t*) = 2;
                    break;
                case SAMPLEFORMAT_INT:
                    *va_arg(ap, uint16_t*) = 1;
                    break;
                case SAMPLEFORMAT_IEEEFP:
                    *va_arg(ap, uint16_t*) = 3;
                    break;
                case SAMPLEFORMAT_VOID:
                    *va_arg(ap, uint16_t*) = 0;
                    break;
                default:
                    break;
            }
            break;
        case TIFFTAG_SAMPLEFORMAT:
            *va_arg(ap, uint16_t*) = td->td_sampleformat;
            break;
        case TIFFTAG_IMAGEDEPTH:
            *va_arg(ap, uint32_t*) = td->td_imagedepth;
            break;
        case TIFFTAG_SUBIFD:
            *va_arg(ap, uint16_t*) = td->td_nsubifd;
            *va_arg(ap, uint64_t**) = td->td_subifd;
            break;
        case TIFFTAG_YCBCRSUBSAMPLING:
            *va_arg(ap, uint16_t*) = td->td_ycbcrsubsampling[0];
            *va_arg(ap, uint16_t*) = td->td_ycbcrsubsampling[1];
            break;
        case TIFFTAG_YCBCRPOSITIONING:
            *va_arg(ap, uint16_t*) = td->td_ycbcrpositioning;
            break;
        case TIFFTAG_TRANSFERFUNCTION: {
            if (!td->td_transferfunction[0]) return 0;
            *va_arg(ap, uint16_t**) = td->td_transferfunction[0];
            // The caller must pass three pointers when there is more than one colour sample and
            // one pointer otherwise, by the same rule as when the tag is set.
            if (transfer_tables(td) == 3) {
                // A single stored table serves all three channels.
                for (int i = 1; i < 3; ++i) {
                    uint16_t* t = td->td_transferfunction[i];
                    *va_arg(ap, uint16_t**) = t ? t : td->td_transferfunction[0];
                }
            }
            break;
        }
        case TIFFTAG_REFERENCEBLACKWHITE:
            if (!td->td_refblackwhite) return 0;
            *va_arg(ap, float**) = td->td_refblackwhite;
            break;
        case TIFFTAG_INKNAMES:
            *va_arg(ap, char**) = td->td_inknames;
            break;
        default:
            TIFFErrorExt(tif->tif_clientdata, "_TIFFVGetField",
                         "%s: Invalid %stag \"%s\" (not supported by codec)", tif->tif_name,
                         isPseudoTag(tag) ? "pseudo-" : "", fip->field_name);
            return 0;
    }
    return 1;
}

// This and the following setters fix the element type and leave the work to set_array, so they
// share its rule: a null source, a count of 0 or short memory leaves nullptr and reports nothing.
void _TIFFsetByteArray(void** vpp, const void* vp, uint32_t n) {
    set_array(reinterpret_cast<uint8_t**>(vpp), static_cast<const uint8_t*>(vp), n);
}
void _TIFFsetString(char** cpp, const char* cp) {
    // The NUL is copied too, so "abc" takes 4 bytes. A null string gives a length of 0 and just
    // clears the target.
    set_array(cpp, cp, cp ? static_cast<uint32_t>(strlen(cp) + 1) : 0);
}
void _TIFFsetNString(char** cpp, const char* cp, uint32_t n) {
    // Copies exactly n bytes and adds no terminator, so n has to include the NUL if the result is
    // to be used as a string.
    set_array(cpp, cp, n);
}
void _TIFFsetShortArray(uint16_t** wpp, const uint16_t* wp, uint32_t n) {
    set_array(wpp, wp, n);
}
void _TIFFsetLongArray(uint32_t** lpp, const uint32_t* lp, uint32_t n) {
    set_array(lpp, lp, n);
}
void _TIFFsetLong8Array(uint64_t** lpp, const uint64_t* lp, uint32_t n) {
    set_array(lpp, lp, n);
}
void _TIFFsetFloatArray(float** fpp, const float* fp, uint32_t n) {
    set_array(fpp, fp, n);
}
void _TIFFsetDoubleArray(double** dpp, const double* dp, uint32_t n) {
    set_array(dpp, dp, n);
}

extern "C" {

// The checked entry to setting a tag: the tag must be known and must be allowed to change at this
// point. Only then does it go to the set method of this file.
int TIFFVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (!fip) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFSetField", "%s: Unknown %stag %u", tif->tif_name,
                     isPseudoTag(tag) ? "pseudo-" : "", static_cast<unsigned>(tag));
        return 0;
    }
    // Once writing has begun, a tag can change only if its field permits it. ImageLength is
    // exempt, so the number of rows need not be known before the data is written.
    if (tag != TIFFTAG_IMAGELENGTH && (tif->tif_flags & TIFF_BEENWRITING) &&
        !fip->field_oktochange) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFSetField",
                     "%s: Cannot modify tag \"%s\" while writing", tif->tif_name, fip->field_name);
        return 0;
    }
    // Goes through the method pointer and not straight to _TIFFVSetField, so a codec or the tag
    // extender can put its own method in front for its tags.
    return tif->tif_tagmethods.vsetfield(tif, tag, ap);
}

// The argument types are those that the set method reads for the tag. The compiler can't check
// them, so a literal for a double tag, for example, has to be written as 1.0 and not as 1.
int TIFFSetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int status = TIFFVSetField(tif, tag, ap);
    va_end(ap);
    return status;
}

int TIFFVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (!fip) return 0;
    // A pseudo-tag goes to the get method without the test for presence. For custom tags the
    // shared bit only says that one of them was set at some time; getCustomValue then looks for
    // the tag itself.
    if (!isPseudoTag(tag) && !TIFFFieldSet(&tif->tif_dir, fip->field_bit)) return 0;
    return tif->tif_tagmethods.vgetfield(tif, tag, ap);
}

int TIFFGetField(TIFF* tif, uint32_t tag, ...) {
    va_list ap;
    va_start(ap, tag);
    const int status = TIFFVGetField(tif, tag, ap);
    va_end(ap);
    return status;
}

int TIFFUnsetField(TIFF* tif, uint32_t tag) {
    const TIFFField* fip = TIFFFieldWithTag(tif, tag);
    if (!fip) return 0;
    TIFFDirectory* td = &tif->tif_dir;
    if (fip->field_bit != FIELD_CUSTOM) {
        // Only the bit is cleared. The stored value stays in the directory until it is replaced or
        // freed, but TIFFVGetField reports the tag as absent from now on.
        TIFFClrFieldBit(td, fip->field_bit);
    } else {
        // A custom tag that is not in the list is no error; the call still returns 1 and marks the
        // directory as changed.
        const int i = find_custom(td, tag);
        if (i >= 0) {
            _TIFFfree(td->td_customValues[i].value);
            // Closes the gap and keeps the order: with four entries, removing index 1 moves 2 and
            // 3 down to 1 and 2. The array keeps its size, and FIELD_CUSTOM stays set because
            // other custom tags may remain.
            for (int k = i + 1; k < td->td_customValueCount; ++k)
                td->td_customValues[k - 1] = td->td_customValues[k];
            --td->td_customValueCount;
        }
    }
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// Releases the memory the directory owns and clears the field bits. Plain values such as
// td_nsubifd or td_samplesperpixel stay as they are, so the record is ready for use again only
// after TIFFDefaultDirectory.
void TIFFFreeDirectory(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    memset(td->td_fieldsset, 0, sizeof(td->td_fieldsset));
    // Takes the pointer by reference so that the member itself becomes nullptr and no address of
    // freed memory stays in the directory.
    auto release = [](auto*& p) {
        _TIFFfree(p);
        p = nullptr;
    };
    release(td->td_sminsamplevalue);
    release(td->td_smaxsamplevalue);
    free_tables(td->td_colormap, &td->td_colormapsize);
    release(td->td_sampleinfo);
    release(td->td_subifd);
    release(td->td_inknames);
    release(td->td_refblackwhite);
    free_tables(td->td_transferfunction, &td->td_transferfunctionsize);
    release(td->td_stripoffset);
    release(td->td_stripbytecount);
    // The values go before the array, because the array holds the only pointers to them.
    for (int i = 0; i < td->td_customValueCount; ++i) _TIFFfree(td->td_customValues[i].value);
    td->td_customValueCount = 0;
    release(td->td_customValues);
}

// Returns the previous hook so that a new extender can call it and several can be chained.
// Directories that are already set up are not affected.
TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc extender) {
    TIFFExtendProc prev = _TIFFextender;
    _TIFFextender = extender;
    return prev;
}

int TIFFDefaultDirectory(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    _TIFFSetupFields(tif, _TIFFGetFields());
    // Overwrites the pointers without freeing what they refer to, so a directory that was in use
    // has to go through TIFFFreeDirectory first.
    memset(td, 0, sizeof(*td));
    td->td_fillorder = FILLORDER_MSB2LSB;
    td->td_bitspersample = 1;
    td->td_threshholding = 1;  // bilevel art scan
    td->td_orientation = ORIENTATION_TOPLEFT;
    td->td_samplesperpixel = 1;
    // The largest possible value puts the whole image into one strip, whatever its length.
    td->td_rowsperstrip = UINT32_MAX;
    td->td_tilewidth = 0;
    td->td_tilelength = 0;
    td->td_tiledepth = 1;
    td->td_stripbytecountsorted = 1;
    td->td_resolutionunit = RESUNIT_INCH;
    td->td_sampleformat = SAMPLEFORMAT_UINT;
    td->td_imagedepth = 1;
    td->td_ycbcrsubsampling[0] = 2;
    td->td_ycbcrsubsampling[1] = 2;
    td->td_ycbcrpositioning = YCBCRPOSITION_CENTERED;
    tif->tif_postdecode = _TIFFNoPostDecode;
    tif->tif_foundfield = nullptr;
    // The methods are installed before the extender runs, so that it can save and replace them,
    // and before Compression is set, because TIFFSetField calls through them.
    tif->tif_tagmethods.vsetfield = _TIFFVSetField;
    tif->tif_tagmethods.vgetfield = _TIFFVGetField;
    tif->tif_tagmethods.printdir = nullptr;
    if (_TIFFextender) _TIFFextender(tif);
    // Goes through the normal setter so that the codec methods and the field bit are set together.
    // The memset above cleared the bits, so the setter sees no earlier scheme and does not run the
    // old codec's cleanup; a caller that replaces a directory has to do that itself.
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // Setting Compression marked the directory as changed, although the caller has not set
    // anything yet. This has to stay behind that call.
    tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_ISTILED);
    return 1;
}

// A directory created over a used one first releases that one and its codec state, which the
// default directory would otherwise leave behind.
int TIFFCreateDirectory(TIFF* tif) {
    // The codec's cleanup comes first, while the directory it worked with still exists and before
    // the default methods overwrite the pointer.
    tif->tif_cleanup(tif);
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // Zero offsets keep the new directory apart from the one that was current in the file before.
    tif->tif_diroff = 0;
    tif->tif_nextdiroff = 0;
    tif->tif_curoff = 0;
    // UINT32_MAX means that no row and no strip is current, since 0 would be a valid position.
    tif->tif_row = UINT32_MAX;
    tif->tif_curstrip = UINT32_MAX;
    // Success is 0 here, unlike TIFFDefaultDirectory and the tag setters, which return 1.
    return 0;
}

// Does the same as TIFFCreateDirectory but leaves the caller's field table in place, so that tags
// are looked up in infoarray afterwards. Returns 0 on success.
int TIFFCreateCustomDirectory(TIFF* tif, const TIFFFieldArray* infoarray) {
    tif->tif_cleanup(tif);
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // Has to follow TIFFDefaultDirectory, which installs the standard table itself and needs it to
    // set Compression; a custom table need not contain that tag.
    _TIFFSetupFields(tif, infoarray);
    tif->tif_diroff = 0;
    tif->tif_nextdiroff = 0;
    tif->tif_curoff = 0;
    tif->tif_row = UINT32_MAX;
    tif->tif_curstrip = UINT32_MAX;
    return 0;
}

// The directory is created in memory only; its tags are then set with TIFFSetField against the
// Exif table.
int TIFFCreateEXIFDirectory(TIFF* tif) {
    return TIFFCreateCustomDirectory(tif, _TIFFGetExifFields());
}

}  // extern "C"
