// Updating a directory already on disk: writing it again at the end of the file in place of its
// old IFD, or replacing the value of one tag in place.
#include "core/tif_direntry.h"

// Unlinks the IFD at tif_diroff from the main chain (the header or its predecessor then holds
// 0), so that the directory writer links the new IFD in its place.
bool _TIFFUnlinkCurrent(TIFF* tif, const char* module) {
    // The old IFD's bytes stay in the file and just the pointer to them is cleared. In a chain A,
    // B, C with B current, A's link becomes 0, so the search for a 0 link in TIFFLinkDirectory
    // stops at A and the new B is attached there, with tif_nextdiroff written as its own link.
    const bool big = isBigTIFF(tif);
    const uint64_t first =
        big ? tif->tif_header.big.tiff_diroff : tif->tif_header.classic.tiff_diroff;
    if (first == tif->tif_diroff) {
        // The header copy in memory has to change along with the file, because TIFFLinkDirectory
        // and _TIFFFindLink take the first offset from that copy and not from disk.
        if (big)
            tif->tif_header.big.tiff_diroff = 0;
        else
            tif->tif_header.classic.tiff_diroff = 0;
        // A tif_diroff of 0 is what makes TIFFWriteDirectorySec call TIFFLinkDirectory and choose
        // a new place. With the old value kept, the directory would count as already placed.
        tif->tif_diroff = 0;
        if (!_TIFFWriteOffset(tif, big ? 8 : 4, 0)) {
            TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Error updating TIFF header");
            return false;
        }
        return true;
    }
    uint64_t linkpos = 0;
    if (!_TIFFFindLink(tif, tif->tif_diroff, &linkpos, module)) return false;
    if (!_TIFFWriteOffset(tif, linkpos, 0)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
        return false;
    }
    tif->tif_diroff = 0;
    return true;
}

// Works on the IFD as it stands on disk: finds the entry for tag, converts data to the file's type
// and byte order, then either overwrites the value or patches the entry. The directory held in
// tif_dir is not updated. data holds count values of in_datatype in host order; the result is 1 on
// success and 0 after a failure.
int _TIFFRewriteField(TIFF* tif, uint16_t tag, TIFFDataType in_datatype, tmsize_t count,
                      void* data) {
    static const char module[] = "TIFFResetField";
    const bool big = isBigTIFF(tif);
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    if (isMapped(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Memory mapped files not currently supported for this operation.");
        return 0;
    }
    if (tif->tif_diroff == 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Attempt to reset field on directory not already on disk.");
        return 0;
    }
    if (!SeekOK(tif, tif->tif_diroff)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                     tif->tif_name);
        return 0;
    }
    uint64_t dircount = 0;
    if (!ReadOK(tif, &dircount, big ? 8 : 2)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory count",
                     tif->tif_name);
        return 0;
    }
    uint16_t count16;
    if (big) {
        if (swab) TIFFSwabLong8(&dircount);
        count16 = static_cast<uint16_t>(dircount);
    } else {
        count16 = static_cast<uint16_t>(dircount);
        if (swab) TIFFSwabShort(&count16);
    }
    const uint64_t entrysize = big ? 20 : 12;
    // pos follows the start of the entry being examined and is not advanced on a hit, so it later
    // serves to write the entry back. In a classic file with the IFD at 8, the third entry starts
    // at 8 + 2 + 2 * 12 = 34 and its value field at 42.
    uint64_t pos = tif->tif_diroff + (big ? 8 : 2);
    uint8_t entry[20];
    uint16_t found = 0;
    bool hit = false;
    for (uint16_t i = 0; i < count16; ++i, pos += entrysize) {
        if (!ReadOK(tif, entry, static_cast<tmsize_t>(entrysize))) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory entry.",
                         tif->tif_name);
            return 0;
        }
        memcpy(&found, entry, 2);
        if (swab) TIFFSwabShort(&found);
        if (found == tag) {
            hit = true;
            break;
        }
    }
    if (!hit) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Could not find tag %d.", tif->tif_name, tag);
        return 0;
    }
    uint16_t entry_type;
    memcpy(&entry_type, entry + 2, 2);
    if (swab) TIFFSwabShort(&entry_type);
    // entry_offset means something only when the stored value lies outside the entry. For an
    // inline value it holds the value's own bytes, and the in-place write below then uses
    // value_field instead.
    uint64_t entry_count, entry_offset;
    if (big) {
        memcpy(&entry_count, entry + 4, 8);
        memcpy(&entry_offset, entry + 12, 8);
        if (swab) {
            TIFFSwabLong8(&entry_count);
            TIFFSwabLong8(&entry_offset);
        }
    } else {
        uint32_t c, o;
        memcpy(&c, entry + 4, 4);
        memcpy(&o, entry + 8, 4);
        if (swab) {
            TIFFSwabLong(&c);
            TIFFSwabLong(&o);
        }
        entry_count = c;
        entry_offset = o;
    }
    // Classic files narrow the 8-byte integer types.
    TIFFDataType datatype = in_datatype;
    if (!big) {
        if (datatype == TIFF_LONG8) datatype = TIFF_LONG;
        if (datatype == TIFF_SLONG8) datatype = TIFF_SLONG;
        if (datatype == TIFF_IFD8) datatype = TIFF_IFD;
    }
    const int width = TIFFDataWidth(datatype);
    // Narrowing and byte swapping happen in this copy, so the caller's data is left unchanged.
    auto* buf = static_cast<uint8_t*>(_TIFFCheckMalloc(tif, count, width, "for field buffer."));
    if (!buf) return 0;
    if (datatype == in_datatype) {
        _TIFFmemcpy(buf, data, count * width);
    } else {
        for (tmsize_t i = 0; i < count; ++i) {
            if (in_datatype == TIFF_SLONG8) {
                const int64_t v = static_cast<const int64_t*>(data)[i];
                // The bounds depend on the signedness of the input: 3000000000 is refused as
                // SLONG8 but accepted as LONG8 or IFD8. The file has not been touched yet, so a
                // refusal leaves it as it was.
                if (v < INT32_MIN || v > INT32_MAX) {
                    TIFFErrorExt(tif->tif_clientdata, module,
                                 "Value exceeds 32bit range of output type.");
                    _TIFFfree(buf);
                    return 0;
                }
                const auto x = static_cast<int32_t>(v);
                memcpy(buf + i * 4, &x, 4);
            } else {
                const uint64_t v = static_cast<const uint64_t*>(data)[i];
                if (v > 0xFFFFFFFFu) {
                    TIFFErrorExt(tif->tif_clientdata, module,
                                 "Value exceeds 32bit range of output type.");
                    _TIFFfree(buf);
                    return 0;
                }
                const auto x = static_cast<uint32_t>(v);
                memcpy(buf + i * 4, &x, 4);
            }
        }
    }
    if (swab) {
        if (width == 2) TIFFSwabArrayOfShort(reinterpret_cast<uint16_t*>(buf), count);
        if (width == 4) TIFFSwabArrayOfLong(reinterpret_cast<uint32_t*>(buf), count);
        if (width == 8) TIFFSwabArrayOfLong8(reinterpret_cast<uint64_t*>(buf), count);
    }
    const uint64_t bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(width);
    const uint64_t inline_size = big ? 8 : 4;
    // Two SHORT values take 4 bytes and are inline in both formats; two LONG values take 8 bytes,
    // which fit in a BigTIFF entry but lie outside a classic one.
    const bool is_inline = bytes <= inline_size;
    const uint64_t value_field = pos + (big ? 12 : 8);
    bool ok;
    // Equal count and type mean an equal byte length, so the new value is inline exactly when the
    // stored one is and fills the same space. The entry itself needs no change.
    if (entry_count == static_cast<uint64_t>(count) && entry_type == datatype) {
        // Same shape: only the values change, where they are.
        if (!SeekOK(tif, is_inline ? value_field : entry_offset)) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                         tif->tif_name);
            _TIFFfree(buf);
            return 0;
        }
        ok = WriteOK(tif, buf, static_cast<tmsize_t>(bytes));
        _TIFFfree(buf);
        if (!ok) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
            return 0;
        }
        return 1;
    }
    // A value shorter than the field sits at its start, and the remaining bytes stay zero.
    uint8_t field[8] = {};
    if (is_inline) {
        memcpy(field, buf, bytes);
    } else {
        // The longer value is appended and the old one is left behind unreferenced. It is written
        // before the entry, so if this write fails the entry still describes the old value.
        uint64_t at = TIFFSeekFile(tif, 0, SEEK_END);
        if (at == ~uint64_t{0} || !WriteOK(tif, buf, static_cast<tmsize_t>(bytes))) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
            _TIFFfree(buf);
            return 0;
        }
        if (big) {
            if (swab) TIFFSwabLong8(&at);
            memcpy(field, &at, 8);
        } else {
            auto o = static_cast<uint32_t>(at);
            if (swab) TIFFSwabLong(&o);
            memcpy(field, &o, 4);
        }
    }
    _TIFFfree(buf);
    // Type, count and value field are replaced in the raw entry. Its first two bytes, the tag, are
    // still in file order from the read and go back untouched, so the sort order and the size of
    // the IFD do not change.
    uint16_t t = static_cast<uint16_t>(datatype);
    if (swab) TIFFSwabShort(&t);
    memcpy(entry + 2, &t, 2);
    if (big) {
        uint64_t c = static_cast<uint64_t>(count);
        if (swab) TIFFSwabLong8(&c);
        memcpy(entry + 4, &c, 8);
        memcpy(entry + 12, field, 8);
    } else {
        uint32_t c = static_cast<uint32_t>(count);
        if (swab) TIFFSwabLong(&c);
        memcpy(entry + 4, &c, 4);
        memcpy(entry + 8, field, 4);
    }
    if (!SeekOK(tif, pos)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                     tif->tif_name);
        return 0;
    }
    if (!WriteOK(tif, entry, static_cast<tmsize_t>(entrysize))) {
        TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not write TIFF directory entry.",
                     tif->tif_name);
        return 0;
    }
    return 1;
}

extern "C" int TIFFRewriteDirectory(TIFF* tif) {
    static const char module[] = "TIFFRewriteDirectory";
    if (tif->tif_diroff == 0) return TIFFWriteDirectory(tif);
    // After this tif_diroff is 0, so TIFFWriteDirectory places the directory at the end of the
    // file and links it where the old one was attached.
    if (!_TIFFUnlinkCurrent(tif, module)) return 0;
    return TIFFWriteDirectory(tif);
}
