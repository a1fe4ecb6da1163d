// Field tables, the handle's sorted field list with lookup by tag and name, merging of codec
// and caller rows, anonymous rows for undescribed tags, and the widths of the data types.
#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "core/tiffiop.h"

namespace {

// Maps tag numbers and names to the rows that describe them, through a list of row pointers held
// in each TIFF handle. _TIFFSetupFields empties that list and fills it from a table,
// TIFFMergeFieldInfo adds rows converted from the caller's form, and _TIFFFindOrRegisterField adds
// a made-up row for a tag with none. All three go through _TIFFMergeFields, which stores pointers
// rather than copies, so the rows must outlive the list. Lookups by tag and by name share a
// one-row cache, tif_foundfield, which each merge clears.
extern TIFFFieldArray tiffFieldArray;
// Both arrays are declared ahead of the included tables and defined after them, because their
// counts are taken from the finished tables.
extern TIFFFieldArray exifFieldArray;

#include "core/tif_dirinfo_tables.inc"

TIFFFieldArray tiffFieldArray = {tfiatImage, 0, static_cast<uint32_t>(std::size(tiffFields)),
                                 const_cast<TIFFField*>(tiffFields)};
TIFFFieldArray exifFieldArray = {tfiatExif, 0, static_cast<uint32_t>(std::size(exifFields)),
                                 const_cast<TIFFField*>(exifFields)};
// Adding or removing a table row stops the build until these two totals are changed to match.
static_assert(std::size(tiffFields) == 151 && std::size(exifFields) == 56);

// Sort order of the list: ascending tag, rows of one tag by descending type code.
bool row_before(const TIFFField* a, const TIFFField* b) {
    if (a->field_tag != b->field_tag) return a->field_tag < b->field_tag;
    // With the higher type code first, a TIFF_NOTYPE search over several rows of one tag would
    // take the highest type: LONG (4) before SHORT (3). _TIFFMergeFields itself lets in only one
    // row per tag.
    return a->field_type > b->field_type;
}

// Bisection over the sorted list for tag; rows of one tag are adjacent, and the one of type dt
// (any type for TIFF_NOTYPE) is taken.
const TIFFField* search(const TIFF* tif, uint32_t tag, TIFFDataType dt) {
    const TIFFField** begin = tif->tif_fields;
    const TIFFField** end = begin + tif->tif_nfields;
    // Yields the first row whose tag is not below the one wanted. For an absent tag that is a row
    // of a larger tag or the end, and the loop below then stops at once.
    const TIFFField** it = std::lower_bound(
        begin, end, tag, [](const TIFFField* f, uint32_t t) { return f->field_tag < t; });
    for (; it != end && (*it)->field_tag == tag; ++it) {
        if (dt == TIFF_NOTYPE || (*it)->field_type == dt) return *it;
    }
    return nullptr;
}

// The longest text the "Tag %d" format can give is "Tag -2147483648", 15 characters and the
// terminator, so 32 bytes always hold it.
constexpr size_t kAnonNameSize = 32;

}  // namespace

// An anonymous row and its name are one block, the name right behind the row; no other row can
// be laid out so, which keeps the list from freeing rows it does not own.
bool _TIFFIsAnonymousField(const TIFFField* fip) {
    // FIELD_CUSTOM is tested along with the address, so a row built by _TIFFCreateAnonField must
    // keep both properties or _TIFFFreeFields will not release it.
    return fip->field_bit == FIELD_CUSTOM &&
           fip->field_name == reinterpret_cast<const char*>(fip + 1);
}

// Bytes one value takes in the file. A rational counts 8 because it is stored as two 32-bit
// integers, whereas _TIFFDataSize gives 4 for it. Type 0 yields 1, and an unknown code yields 0,
// which _TIFFFileDataType uses as its test for validity.
int _TIFFFileDataWidth(uint16_t type) {
    switch (type) {
        case 0:
        case TIFF_BYTE:
        case TIFF_ASCII:
        case TIFF_SBYTE:
        case TIFF_UNDEFINED:
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_FLOAT:
        case TIFF_IFD:
            return 4;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_DOUBLE:
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD8:
            return 8;
        default:
            return 0;
    }
}

// Checks a raw type code from a file before it is cast to the enumeration, so codes without a
// width become TIFF_NOTYPE.
TIFFDataType _TIFFFileDataType(uint16_t type) {
    return _TIFFFileDataWidth(type) == 0 ? TIFF_NOTYPE : static_cast<TIFFDataType>(type);
}

// Bytes one value takes in memory once converted. Rationals are held as a 4-byte float here, so
// this must not be used to size file data. Unlike _TIFFFileDataWidth, it gives 0 for TIFF_NOTYPE.
int _TIFFDataSize(TIFFDataType type) {
    switch (type) {
        case TIFF_BYTE:
        case TIFF_SBYTE:
        case TIFF_ASCII:
        case TIFF_UNDEFINED:
            return 1;
        case TIFF_SHORT:
        case TIFF_SSHORT:
            return 2;
        case TIFF_LONG:
        case TIFF_SLONG:
        case TIFF_FLOAT:
        case TIFF_IFD:
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
            return 4;
        case TIFF_DOUBLE:
        case TIFF_LONG8:
        case TIFF_SLONG8:
        case TIFF_IFD8:
            return 8;
        default:
            return 0;
    }
}

// Frees the pointer list and the anonymous rows in it. Rows from the static tables or from
// tif_fieldscompat are left alone, since the list only borrows them.
void _TIFFFreeFields(TIFF* tif) {
    if (tif->tif_fields && tif->tif_nfields > 0) {
        for (size_t i = 0; i < tif->tif_nfields; ++i) {
            if (_TIFFIsAnonymousField(tif->tif_fields[i]))
                _TIFFfree(const_cast<TIFFField*>(tif->tif_fields[i]));
        }
        _TIFFfree(tif->tif_fields);
        tif->tif_fields = nullptr;
        tif->tif_nfields = 0;
    }
}

// Replaces the whole list by the rows of array, dropping codec, caller and anonymous rows merged
// earlier. Failure is only reported through the error handler, because nothing is returned. The
// merge also clears tif_foundfield, which could still point at an anonymous row just freed.
void _TIFFSetupFields(TIFF* tif, const TIFFFieldArray* array) {
    _TIFFFreeFields(tif);
    if (!_TIFFMergeFields(tif, array->fields, array->count)) {
        TIFFErrorExt(tif->tif_clientdata, "_TIFFSetupFields", "Setting up field info failed");
    }
}

// Scans the list from the start, because it is ordered by tag and not by name. The result goes
// into the cache shared with TIFFFindField, and a miss sets that cache to null.
const TIFFField* _TIFFFindFieldByName(TIFF* tif, const char* name, TIFFDataType dt) {
    const TIFFField* f = tif->tif_foundfield;
    if (f && strcmp(f->field_name, name) == 0 && (dt == TIFF_NOTYPE || dt == f->field_type))
        return f;
    if (!tif->tif_fields) return nullptr;
    const TIFFField* found = nullptr;
    for (size_t i = 0; i < tif->tif_nfields; ++i) {
        const TIFFField* r = tif->tif_fields[i];
        if (strcmp(r->field_name, name) == 0 && (dt == TIFF_NOTYPE || dt == r->field_type)) {
            found = r;
            break;
        }
    }
    tif->tif_foundfield = found;
    return found;
}

// Builds a row for a tag that has no description, as one zeroed block that a single _TIFFfree
// releases. The caller owns it until _TIFFMergeFields has put it in the list. Returns null when
// memory runs out.
TIFFField* _TIFFCreateAnonField(TIFF*, uint32_t tag, TIFFDataType type) {
    auto* fld = static_cast<TIFFField*>(_TIFFmalloc(sizeof(TIFFField) + kAnonNameSize));
    if (!fld) return nullptr;
    memset(fld, 0, sizeof(TIFFField) + kAnonNameSize);
    fld->field_tag = tag;
    // TIFF_VARIABLE2 together with the pass-count of 1 set below means the values travel with a
    // 32-bit count, which is why the kinds chosen below are of the C32_ group.
    fld->field_readcount = TIFF_VARIABLE2;
    fld->field_writecount = TIFF_VARIABLE2;
    fld->field_type = type;
    fld->reserved = 0;
    TIFFSetGetFieldType kind;
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            kind = TIFF_SETGET_C32_UINT8;
            break;
        case TIFF_ASCII:
            kind = TIFF_SETGET_C32_ASCII;
            break;
        case TIFF_SHORT:
            kind = TIFF_SETGET_C32_UINT16;
            break;
        case TIFF_LONG:
            kind = TIFF_SETGET_C32_UINT32;
            break;
        // Rationals are exchanged as float, in line with the 4 bytes _TIFFDataSize gives for them.
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            kind = TIFF_SETGET_C32_FLOAT;
            break;
        case TIFF_SBYTE:
            kind = TIFF_SETGET_C32_SINT8;
            break;
        case TIFF_SSHORT:
            kind = TIFF_SETGET_C32_SINT16;
            break;
        case TIFF_SLONG:
            kind = TIFF_SETGET_C32_SINT32;
            break;
        case TIFF_DOUBLE:
            kind = TIFF_SETGET_C32_DOUBLE;
            break;
        // Both directory offset types use the 64-bit kind, so a 32-bit TIFF_IFD value has to be
        // widened before it is passed on.
        case TIFF_IFD:
        case TIFF_IFD8:
            kind = TIFF_SETGET_C32_IFD8;
            break;
        case TIFF_LONG8:
            kind = TIFF_SETGET_C32_UINT64;
            break;
        case TIFF_SLONG8:
            kind = TIFF_SETGET_C32_SINT64;
            break;
        default:
            kind = TIFF_SETGET_UNDEFINED;
            break;
    }
    fld->set_field_type = kind;
    fld->get_field_type = kind;
    fld->field_bit = FIELD_CUSTOM;
    fld->field_oktochange = 1;
    fld->field_passcount = 1;
    // The name must start exactly behind the row, since _TIFFIsAnonymousField recognizes the row
    // by this address.
    char* name = reinterpret_cast<char*>(fld + 1);
    snprintf(name, kAnonNameSize, "Tag %d", static_cast<int>(tag));
    fld->field_name = name;
    fld->field_subfields = nullptr;
    return fld;
}

// Returns a row for tag, making one if needed. The row may have another type than the one asked
// for, so callers must look at its field_type. Null means the new row could not be allocated or
// merged.
const TIFFField* _TIFFFindOrRegisterField(TIFF* tif, uint32_t tag, TIFFDataType type) {
    const TIFFField* fld = TIFFFindField(tif, tag, type);
    if (fld) return fld;
    TIFFField* anon = _TIFFCreateAnonField(tif, tag, type);
    if (!anon) return nullptr;
    // The tag may be known with another type: the merge then skips the new row, which would
    // belong to nobody; the known row is returned instead.
    const TIFFField* known = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (known) {
        _TIFFfree(anon);
        return known;
    }
    // From a successful merge on, the list owns anon and _TIFFFreeFields releases it. After a
    // failure it is in no list, so it is freed here.
    if (!_TIFFMergeFields(tif, anon, 1)) {
        _TIFFfree(anon);
        return nullptr;
    }
    return anon;
}

// Derives the set and get kind for rows that come without one. It computes with enumeration
// values, so inserting or reordering TIFF_SETGET_ kinds breaks it without any compile error.
TIFFSetGetFieldType _TIFFSetGetType(TIFFDataType type, short count, unsigned char passcount) {
    // Base kind by type, then its group by count and pass-count (offsets of the C0_, C16_ and
    // C32_ groups from the scalar kinds follow the enumeration's order).
    int base;
    switch (type) {
        case TIFF_BYTE:
        case TIFF_UNDEFINED:
            base = 1;
            break;
        case TIFF_ASCII:
            base = 0;
            break;
        case TIFF_SHORT:
            base = 3;
            break;
        case TIFF_LONG:
            base = 5;
            break;
        case TIFF_RATIONAL:
        case TIFF_SRATIONAL:
        case TIFF_FLOAT:
            base = 9;
            break;
        case TIFF_SBYTE:
            base = 2;
            break;
        case TIFF_SSHORT:
            base = 4;
            break;
        case TIFF_SLONG:
            base = 6;
            break;
        case TIFF_DOUBLE:
            base = 10;
            break;
        case TIFF_IFD:
        case TIFF_IFD8:
            base = 11;
            break;
        case TIFF_LONG8:
            base = 7;
            break;
        case TIFF_SLONG8:
            base = 8;
            break;
        default:
            return TIFF_SETGET_UNDEFINED;
    }
    // base indexes the twelve kinds ASCII, UINT8, SINT8, UINT16, SINT16, UINT32, SINT32,
    // UINT64, SINT64, FLOAT, DOUBLE, IFD8.
    if (type == TIFF_ASCII && count == TIFF_VARIABLE && passcount == 0) return TIFF_SETGET_ASCII;
    // A single value without a count. SHORT has base 3, giving TIFF_SETGET_UINT8 + 2, which is
    // TIFF_SETGET_UINT16.
    if (passcount == 0 && count == 1) {
        return base == 0 ? TIFF_SETGET_ASCII
                         : static_cast<TIFFSetGetFieldType>(TIFF_SETGET_UINT8 + base - 1);
    }
    // A fixed number of values, known from the row and not passed. RATIONAL with a count of 6 has
    // base 9 and gives TIFF_SETGET_C0_FLOAT.
    if (passcount == 0 && count > 1)
        return static_cast<TIFFSetGetFieldType>(TIFF_SETGET_C0_ASCII + base);
    // The two variable counts differ in the width of the count passed along: 16 bits for
    // TIFF_VARIABLE, 32 bits for TIFF_VARIABLE2.
    if (passcount == 1 && count == TIFF_VARIABLE)
        return static_cast<TIFFSetGetFieldType>(TIFF_SETGET_C16_ASCII + base);
    if (passcount == 1 && count == TIFF_VARIABLE2)
        return static_cast<TIFFSetGetFieldType>(TIFF_SETGET_C32_ASCII + base);
    // Reached by combinations outside the groups above, such as a pass-count of 1 with a fixed
    // count, or a variable count without pass-count for a type other than ASCII.
    return TIFF_SETGET_UNDEFINED;
}

void _TIFFPrintFieldInfo(TIFF* tif, FILE* fd) {
    fprintf(fd, "%s: \n", tif->tif_name);
    for (size_t i = 0; i < tif->tif_nfields; ++i) {
        const TIFFField* fip = tif->tif_fields[i];
        fprintf(fd, "field[%2d] %5lu, %2d, %2d, %d, %2d, %5s, %5s, %s\n", static_cast<int>(i),
                static_cast<unsigned long>(fip->field_tag), fip->field_readcount,
                fip->field_writecount, fip->field_type, fip->field_bit,
                fip->field_oktochange ? "TRUE" : "FALSE", fip->field_passcount ? "TRUE" : "FALSE",
                fip->field_name);
    }
}

extern "C" {

const TIFFFieldArray* _TIFFGetFields(void) {
    return &tiffFieldArray;
}

const TIFFFieldArray* _TIFFGetExifFields(void) {
    return &exifFieldArray;
}

// Adds the rows whose tag is not yet listed; for a known tag the existing row stays, even if its
// type differs. Returns n, not the number added, so 0 means either failure or an empty batch. The
// rows in info are referenced and must stay in place as long as the list does.
int _TIFFMergeFields(TIFF* tif, const TIFFField info[], uint32_t n) {
    static const char module[] = "_TIFFMergeFields";
    static const char reason[] = "for fields array";
    // A cached row could answer a later lookup without the list being consulted, so the cache is
    // dropped before the list changes.
    tif->tif_foundfield = nullptr;
    const TIFFField** grown;
    if (tif->tif_fields && tif->tif_nfields > 0) {
        grown = static_cast<const TIFFField**>(
            _TIFFCheckRealloc(tif, tif->tif_fields, static_cast<tmsize_t>(tif->tif_nfields + n),
                              sizeof(TIFFField*), reason));
    } else {
        grown =
            static_cast<const TIFFField**>(_TIFFCheckMalloc(tif, n, sizeof(TIFFField*), reason));
    }
    if (!grown) {
        TIFFErrorExt(tif->tif_clientdata, module, "Failed to allocate fields array");
        return 0;
    }
    tif->tif_fields = grown;
    // Only the first sorted entries are in order while rows are being appended, so the bisection
    // is confined to them.
    const size_t sorted = tif->tif_nfields;
    for (uint32_t i = 0; i < n; ++i) {
        const TIFFField* row = &info[i];
        bool known = std::binary_search(grown, grown + sorted, row, [](auto* a, auto* b) {
            return a->field_tag < b->field_tag;
        });
        // Checks the rows appended by this call, which catches a tag given twice in one batch: the
        // first of them wins.
        for (size_t k = sorted; !known && k < tif->tif_nfields; ++k)
            known = grown[k]->field_tag == row->field_tag;
        if (!known) grown[tif->tif_nfields++] = row;
    }
    // The appended rows sit at the end in the caller's order, and search depends on ascending
    // tags.
    std::sort(grown, grown + tif->tif_nfields, row_before);
    return static_cast<int>(n);
}

// Quiet lookup that returns null for an unknown tag or, unless dt is TIFF_NOTYPE, for a known tag
// of another type. The cached row answers repeated queries for one tag without a search.
const TIFFField* TIFFFindField(TIFF* tif, uint32_t tag, TIFFDataType dt) {
    const TIFFField* f = tif->tif_foundfield;
    if (f && f->field_tag == tag && (dt == TIFF_NOTYPE || dt == f->field_type)) return f;
    if (!tif->tif_fields) return nullptr;
    tif->tif_foundfield = search(tif, tag, dt);
    return tif->tif_foundfield;
}

// For tags the caller expects to exist: it looks up like TIFFFindField with any type, but reports
// a miss as an error before returning null.
const TIFFField* TIFFFieldWithTag(TIFF* tif, uint32_t tag) {
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    if (!fip) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFFieldWithTag", "Internal error, unknown tag 0x%x",
                     static_cast<unsigned>(tag));
    }
    return fip;
}

const TIFFField* TIFFFieldWithName(TIFF* tif, const char* name) {
    const TIFFField* fip = _TIFFFindFieldByName(tif, name, TIFF_NOTYPE);
    if (!fip) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFFieldWithName", "Internal error, unknown tag %s",
                     name);
    }
    return fip;
}

uint32_t TIFFFieldTag(const TIFFField* fip) {
    return fip->field_tag;
}
const char* TIFFFieldName(const TIFFField* fip) {
    return fip->field_name;
}
TIFFDataType TIFFFieldDataType(const TIFFField* fip) {
    return fip->field_type;
}
int TIFFFieldPassCount(const TIFFField* fip) {
    return fip->field_passcount;
}
int TIFFFieldReadCount(const TIFFField* fip) {
    return fip->field_readcount;
}
int TIFFFieldWriteCount(const TIFFField* fip) {
    return fip->field_writecount;
}

// Converts the caller's rows to TIFFField and merges them. Returns 0 on success and -1 on failure,
// unlike _TIFFMergeFields; an n of 0 also ends in -1.
int TIFFMergeFieldInfo(TIFF* tif, const TIFFFieldInfo info[], uint32_t n) {
    static const char module[] = "TIFFMergeFieldInfo";
    static const char reason[] = "for fields array";
    TIFFFieldArray* arrays;
    if (tif->tif_fieldscompat && tif->tif_nfieldscompat > 0) {
        // Growing this array may move its elements, which is harmless to the list: it points into
        // the separately allocated fields blocks, and those stay where they are.
        arrays = static_cast<TIFFFieldArray*>(_TIFFCheckRealloc(
            tif, tif->tif_fieldscompat, static_cast<tmsize_t>(tif->tif_nfieldscompat + 1),
            sizeof(TIFFFieldArray), reason));
    } else {
        arrays =
            static_cast<TIFFFieldArray*>(_TIFFCheckMalloc(tif, 1, sizeof(TIFFFieldArray), reason));
    }
    if (!arrays) {
        TIFFErrorExt(tif->tif_clientdata, module, "Failed to allocate fields array");
        return -1;
    }
    tif->tif_fieldscompat = arrays;
    TIFFFieldArray* a = &arrays[tif->tif_nfieldscompat++];
    a->type = tfiatOther;
    a->allocated_size = n;
    a->count = n;
    a->fields = static_cast<TIFFField*>(_TIFFCheckMalloc(tif, n, sizeof(TIFFField), reason));
    if (!a->fields) {
        TIFFErrorExt(tif->tif_clientdata, module, "Failed to allocate fields array");
        return -1;
    }
    for (uint32_t i = 0; i < n; ++i) {
        TIFFField* f = &a->fields[i];
        f->field_tag = info[i].field_tag;
        f->field_readcount = info[i].field_readcount;
        f->field_writecount = info[i].field_writecount;
        f->field_type = info[i].field_type;
        f->reserved = 0;
        // TIFFFieldInfo carries no kind, so it is worked out from type, read count and pass-count;
        // the write count plays no part.
        f->set_field_type =
            _TIFFSetGetType(info[i].field_type, info[i].field_readcount, info[i].field_passcount);
        f->get_field_type = f->set_field_type;
        f->field_bit = info[i].field_bit;
        f->field_oktochange = info[i].field_oktochange;
        f->field_passcount = info[i].field_passcount;
        // Only the pointer is taken, so the caller's name strings must outlive the handle's use of
        // these rows.
        f->field_name = info[i].field_name;
        f->field_subfields = nullptr;
    }
    if (!_TIFFMergeFields(tif, a->fields, n)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Setting up field info failed");
        return -1;
    }
    return 0;
}

int TIFFDataWidth(TIFFDataType type) {
    return _TIFFFileDataWidth(static_cast<uint16_t>(type));
}

}  // extern "C"
