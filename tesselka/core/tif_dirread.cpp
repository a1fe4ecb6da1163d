// Reading one image file directory into the handle: the raw entries, the order in which tags are
// taken, the repairs of common faults, strip arrays, byte-count estimation and strip chopping.
#include <cstdlib>
#include <utility>  // std::in_range, used by suite/checked.h

#include "core/tif_direntry.h"
#include "suite/checked.h"

namespace {

// Walks the chain of image directories one IFD at a time and turns each into the tif_dir values of
// the handle. TIFFFetchDirectory decodes the raw entries, and TIFFReadDirectory takes them in two
// passes, setting an entry's tag to 0 once it is consumed so that later steps skip it.
// SamplesPerPixel and Compression come first, then the geometry, then the strip arrays, whose
// length depends on that geometry. Byte counts that are absent or implausible are estimated, and a
// lone uncompressed strip may then be chopped. TIFFReadCustomDirectory uses the same fetch step
// for EXIF and similar directories, but checks each entry against a supplied field list.
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kChopTarget = 8192;         // bytes of a chopped strip
constexpr uint64_t kChopMaxStrips = 1u << 20;  // strips chopped whatever the file size

// Decodes a file offset of 8 bytes in BigTIFF and 4 bytes in classic TIFF, swapping when the
// file's byte order differs from the host's. p must have that many readable bytes; memcpy is used
// because p may point to an unaligned place in the mapped file or in an entry.
uint64_t read_offset(const TIFF* tif, const uint8_t* p) {
    if (isBigTIFF(tif)) {
        uint64_t v;
        memcpy(&v, p, 8);
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong8(&v);
        return v;
    }
    uint32_t v;
    memcpy(&v, p, 4);
    if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong(&v);
    return v;
}

// An entry of an unknown tag gets an anonymous field of its type; false (after a warning) when
// that cannot be registered.
bool register_anonymous(TIFF* tif, const TIFFDirEntry* dp, const char* module, uint32_t* fii) {
    TIFFWarningExt(tif->tif_clientdata, module, "Unknown field with tag %d (0x%x) encountered",
                   dp->tdir_tag, dp->tdir_tag);
    TIFFField* anon = _TIFFCreateAnonField(tif, dp->tdir_tag, _TIFFFileDataType(dp->tdir_type));
    if (!anon || !_TIFFMergeFields(tif, anon, 1)) {
        // The new field is released here because the table did not take it over. Once the merge
        // succeeds it belongs to the handle and must not be freed by this function.
        _TIFFfree(anon);
        TIFFWarningExt(tif->tif_clientdata, module,
                       "Registering anonymous field with tag %d (0x%x) failed", dp->tdir_tag,
                       dp->tdir_tag);
        return false;
    }
    // Merging can move the rows of the field table, so the index is looked up anew instead of
    // being derived from the old table size. An index kept from before the merge may name another
    // field.
    TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, fii);
    return *fii != FAILED_FII;
}

void MissingRequired(TIFF* tif, const char* tagname) {
    TIFFErrorExt(tif->tif_clientdata, "MissingRequired",
                 "TIFF directory is missing required \"%s\" field", tagname);
}

// Only warns, since the passes that follow do not reject an unsorted directory. One warning is
// enough, so the scan stops at the first offender.
void TIFFReadDirectoryCheckOrder(TIFF* tif, const TIFFDirEntry* dir, uint16_t count) {
    uint16_t m = 0;
    for (uint16_t n = 0; n < count; ++n) {
        if (dir[n].tdir_tag < m) {
            TIFFWarningExt(tif->tif_clientdata, "TIFFReadDirectoryCheckOrder",
                           "Invalid TIFF directory; tags are not sorted in ascending order");
            break;
        }
        // The next tag must be at least one higher, so a repeated tag counts as out of order too:
        // after 256, m is 257 and a second 256 triggers the warning.
        m = static_cast<uint16_t>(dir[n].tdir_tag + 1);
    }
}

// Returns the first match or null. The pointer goes into dir itself, so a caller can mark the
// entry as consumed by zeroing its tag. Tags already zeroed are not found again.
TIFFDirEntry* find_entry(TIFFDirEntry* dir, uint16_t count, uint16_t tag) {
    for (uint16_t n = 0; n < count; ++n) {
        if (dir[n].tdir_tag == tag) return &dir[n];
    }
    return nullptr;
}

const char* field_name(TIFF* tif, uint16_t tag) {
    const TIFFField* fip = TIFFFindField(tif, tag, TIFF_NOTYPE);
    return fip ? fip->field_name : "unknown tagname";
}

// A strip or tile offset or byte-count array. An array shorter than the number of strips is an
// error: zero offsets would read the header as pixels.
int TIFFFetchStripThing(TIFF* tif, TIFFDirEntry* dir, uint32_t nstrips, uint64_t** lpp) {
    static const char module[] = "TIFFFetchStripThing";
    // This comparison runs before the array is read, so a directory with too few values costs no
    // allocation. The message is given as an error, and both callers abandon the directory on 0.
    if (dir->tdir_count < nstrips) {
        TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrCount, module,
                                  field_name(tif, dir->tdir_tag), 0);
        return 0;
    }
    uint64_t* data = nullptr;
    const TIFFReadDirEntryErr err = TIFFReadDirEntryLong8Array(tif, dir, &data);
    // A null array with an Ok status is treated as a count error, because callers index the result
    // up to nstrips without looking at its length.
    if (err != TIFFReadDirEntryErrOk || !data) {
        TIFFReadDirEntryOutputErr(tif, err ? err : TIFFReadDirEntryErrCount, module,
                                  field_name(tif, dir->tdir_tag), 0);
        return 0;
    }
    // Surplus values are dropped by copying the first nstrips into a smaller block: with 12 values
    // for 10 strips, the last two are lost. Afterwards the array holds exactly td_nstrips entries,
    // which is the length the rest of the code assumes.
    if (dir->tdir_count > nstrips) {
        auto* cut = static_cast<uint64_t*>(_TIFFCheckMalloc(tif, nstrips, 8, "for strip array"));
        if (!cut) {
            _TIFFfree(data);
            return 0;
        }
        memcpy(cut, data, static_cast<size_t>(nstrips) * 8);
        _TIFFfree(data);
        data = cut;
    }
    // The previous array is released only when its replacement is complete, so a failure above
    // leaves *lpp pointing at valid or null memory. Ownership of data passes to the directory
    // here.
    _TIFFfree(*lpp);
    *lpp = data;
    return 1;
}

// Fills td_stripbytecount with sizes computed from the image or the file; -1 on failure.
int EstimateStripByteCounts(TIFF* tif, const TIFFDirEntry* dir, uint16_t dircount) {
    static const char module[] = "EstimateStripByteCounts";
    TIFFDirectory* td = &tif->tif_dir;
    // The old counts are discarded before the new array is requested. If the allocation fails,
    // td_stripbytecount is null and the caller must give up on the directory.
    _TIFFfree(td->td_stripbytecount);
    td->td_stripbytecount = static_cast<uint64_t*>(
        _TIFFCheckMalloc(tif, td->td_nstrips, 8, "for \"StripByteCounts\" array"));
    if (!td->td_stripbytecount) return -1;
    // The size of compressed data can't be computed from the image, so an upper bound is taken:
    // the file size less the header, the directory and the values stored outside it. A classic
    // file of 10134 bytes with 10 entries and no outside values leaves 10134 - (8 + 2 + 120 + 4) =
    // 10000 bytes.
    if (td->td_compression != COMPRESSION_NONE) {
        const uint64_t filesize = TIFFGetFileSize(tif);
        const bool big = isBigTIFF(tif);
        uint64_t space =
            big ? 16 + 8 + 20 * uint64_t{dircount} + 8 : 8 + 2 + 12 * uint64_t{dircount} + 4;
        // Entries whose tag was zeroed still count here, since their bytes remain in the file.
        // This is why dir has to stay allocated until the estimate is done.
        for (uint16_t n = 0; n < dircount; ++n) {
            const int width = _TIFFFileDataWidth(dir[n].tdir_type);
            if (width == 0) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Cannot determine size of unknown tag type %d", dir[n].tdir_type);
                return -1;
            }
            uint64_t size = 0;
            // On overflow the size saturates at UINT64_MAX, and so does the running sum below. The
            // remaining space then becomes 0 instead of a small wrapped number passing for a real
            // overhead.
            if (!suite::checked_mul(dir[n].tdir_count, uint64_t(width), &size)) size = UINT64_MAX;
            // Values that fit in the entry's own offset field take no further room: two SHORTs in
            // a classic file are 4 bytes and add nothing, while three are 6 bytes and add 6.
            if (size <= (big ? 8u : 4u)) size = 0;
            space = size > UINT64_MAX - space ? UINT64_MAX : space + size;
        }
        // Data that would lie past the end of the file gets no bytes, not a wrapped count.
        space = filesize > space ? filesize - space : 0;
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE) space /= td->td_samplesperpixel;
        for (uint32_t s = 0; s < td->td_nstrips; ++s) td->td_stripbytecount[s] = space;
        // The last strip is cut at the end of the file. With 10000 bytes of space, a file of 10134
        // bytes and a last offset of 9000, its count becomes 1134. The first test keeps filesize -
        // off from wrapping when the offset lies beyond the end. This reads td_stripoffset, which
        // the caller must have loaded.
        const uint32_t last = td->td_nstrips - 1;
        const uint64_t off = td->td_stripoffset[last];
        if (off > filesize)
            td->td_stripbytecount[last] = 0;
        else if (td->td_stripbytecount[last] > filesize - off)
            td->td_stripbytecount[last] = filesize - off;
    } else if (isTiled(tif)) {
        // An uncompressed tile is stored at full size even at the image edge, so one number serves
        // for all of them.
        const uint64_t bytes = TIFFTileSize64(tif);
        for (uint32_t s = 0; s < td->td_nstrips; ++s) td->td_stripbytecount[s] = bytes;
    } else {
        // With a single strip per image, rows is the whole image length: 200 rows of 300 bytes
        // give a count of 60000. td_stripsperimage was checked to be nonzero before this is
        // reached.
        const uint64_t rows = td->td_imagelength / td->td_stripsperimage;
        const uint64_t bytes = _TIFFMultiply64(tif, TIFFScanlineSize64(tif), rows, module);
        for (uint32_t s = 0; s < td->td_nstrips; ++s) td->td_stripbytecount[s] = bytes;
    }
    TIFFSetFieldBit(td, FIELD_STRIPBYTECOUNTS);
    // Without a RowsPerStrip tag the strip is taken to hold the whole image.
    // ChopUpSingleUncompressedStrip later compares its own row count with this value.
    if (!TIFFFieldSet(td, FIELD_ROWSPERSTRIP)) td->td_rowsperstrip = td->td_imagelength;
    return 1;
}

// Splits a single uncompressed strip into strips of about 8 KiB; any obstacle keeps the strip.
void ChopUpSingleUncompressedStrip(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    uint64_t bytecount = td->td_stripbytecount[0];
    uint64_t offset = td->td_stripoffset[0];
    // Subsampled YCbCr rows are stored in groups that share chroma samples, so a strip may be cut
    // only between such groups. With a vertical subsampling of 2 the smallest unit is two rows.
    uint32_t rowblock = 1;
    if (td->td_photometric == PHOTOMETRIC_YCBCR && !(tif->tif_flags & TIFF_UPSAMPLED))
        rowblock = td->td_ycbcrsubsampling[1];
    const uint64_t rowblockbytes = TIFFVTileSize64(tif, rowblock);
    uint64_t stripbytes;
    uint32_t rowsperstrip;
    // A row block larger than the target becomes a strip by itself, as a block can't be split.
    // Otherwise as many whole blocks as fit are taken: at 100 bytes per row, k is 81, giving 81
    // rows and 8100 bytes per strip. A size of 0 means it could not be computed, and nothing is
    // changed.
    if (rowblockbytes > kChopTarget) {
        stripbytes = rowblockbytes;
        rowsperstrip = rowblock;
    } else if (rowblockbytes > 0) {
        const uint64_t k = kChopTarget / rowblockbytes;
        rowsperstrip = static_cast<uint32_t>(k * rowblock);
        stripbytes = k * rowblockbytes;
    } else {
        return;
    }
    // Nothing is gained when the new strips would hold as many rows as the present one, so small
    // images keep their single strip.
    if (rowsperstrip >= td->td_rowsperstrip) return;
    const uint64_t nstrips = TIFFhowmany_64(bytecount, stripbytes);
    // td_nstrips has 32 bits, so a larger count could not be stored without truncation. A count of
    // 0 comes from an empty strip and would give empty arrays.
    if (nstrips == 0 || nstrips > 0xFFFFFFFFu) return;
    // The new arrays take 16 bytes a strip. Past a million strips (8 GiB of data) they may not
    // outgrow the file: a count far beyond its end (estimated from a huge ImageLength, say)
    // keeps the one strip instead of asking for gigabytes of offsets.
    if (nstrips > kChopMaxStrips && nstrips > TIFFGetFileSize(tif) / 16) return;
    auto* newcounts = static_cast<uint64_t*>(_TIFFCheckMalloc(
        tif, static_cast<tmsize_t>(nstrips), 8, "for chopped \"StripByteCounts\" array"));
    auto* newoffsets = static_cast<uint64_t*>(_TIFFCheckMalloc(
        tif, static_cast<tmsize_t>(nstrips), 8, "for chopped \"StripOffsets\" array"));
    // The directory is untouched up to this point. If either allocation fails, both blocks are
    // released and the old single strip stays in force.
    if (!newcounts || !newoffsets) {
        _TIFFfree(newcounts);
        _TIFFfree(newoffsets);
        return;
    }
    // Strips are laid end to end from the original offset, and the last takes what is left. A
    // strip of 100000 bytes cut at 8100 gives 13 strips: twelve full ones, 97200 bytes together,
    // and a last one of 2800.
    for (uint64_t s = 0; s < nstrips; ++s) {
        if (stripbytes > bytecount) stripbytes = bytecount;
        newcounts[s] = stripbytes;
        newoffsets[s] = offset;
        offset += stripbytes;
        bytecount -= stripbytes;
    }
    // From here the counts, rows per strip and both arrays must change together, since readers
    // index the arrays by td_nstrips. Planar data does not get here, so strips per image and total
    // strips are the same number.
    td->td_stripsperimage = td->td_nstrips = static_cast<uint32_t>(nstrips);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsperstrip);
    _TIFFfree(td->td_stripbytecount);
    _TIFFfree(td->td_stripoffset);
    td->td_stripbytecount = newcounts;
    td->td_stripoffset = newoffsets;
    // The offsets were built in ascending order, which is what this flag records. The caller's own
    // scan for it ran before the chop.
    td->td_stripbytecountsorted = 1;
}

// The IFD loop check: 0 when there is no further directory or the chain returns to one read.
int check_dirloop(TIFF* tif, uint64_t diroff) {
    if (diroff == 0) return 0;
    // A repeated offset is reported like the end of the chain, with no error message. For a chain
    // 100, 500, 100 the first two offsets are recorded, and the third call finds 100 in the list
    // and stops the walk.
    for (uint16_t n = 0; n < tif->tif_dirnumber && tif->tif_dirlist; ++n) {
        if (tif->tif_dirlist[n] == diroff) return 0;
    }
    // The counters are 16-bit: a chain of more than 65535 directories ends here.
    if (tif->tif_dirnumber == 0xFFFF) {
        TIFFErrorExt(tif->tif_clientdata, "TIFFReadDirectory",
                     "Cannot handle more than 65535 directories");
        return 0;
    }
    const uint16_t n = static_cast<uint16_t>(tif->tif_dirnumber + 1);
    if (n > tif->tif_dirlistsize) {
        // Room for 2n offsets is requested so that the list isn't reallocated for each directory.
        // For n = 3 that is 6 slots. The stored size has 16 bits and is clamped: at n = 40000
        // there is room for 80000 slots but 65535 is recorded, which is still within the
        // allocation.
        auto* grown = static_cast<uint64_t*>(
            _TIFFCheckRealloc(tif, tif->tif_dirlist, n, 2 * sizeof(uint64_t), "for IFD list"));
        if (!grown) return 0;
        tif->tif_dirlist = grown;
        tif->tif_dirlistsize = static_cast<uint16_t>(2u * n > 0xFFFF ? 0xFFFF : 2u * n);
    }
    tif->tif_dirnumber = n;
    // The offset is recorded before the directory is read, so one that turns out to be unreadable
    // counts as visited as well.
    tif->tif_dirlist[n - 1] = diroff;
    return 1;
}

// The value of a per-sample tag: one value, or at least SamplesPerPixel equal ones.
TIFFReadDirEntryErr read_persample(TIFF* tif, TIFFDirEntry* dp, uint16_t* value) {
    return dp->tdir_count == 1 ? TIFFReadDirEntryShort(tif, dp, value)
                               : TIFFReadDirEntryPersampleShort(tif, dp, value);
}

// ColorMap or TransferFunction: one table of 2^BitsPerSample values (TransferFunction only,
// used for all three channels) or three such tables; problems drop the tag with a warning.
void fetch_tables(TIFF* tif, TIFFDirEntry* dp) {
    static const char module[] = "TIFFReadDirectory";
    const TIFFDirectory* td = &tif->tif_dir;
    // The table length follows from the sample depth: 8 bits give n = 256, so a ColorMap needs 768
    // values, while a TransferFunction may have 256 or 768. Depths of 32 and more give 0, which
    // avoids an undefined or huge shift and makes the next test drop the tag.
    const uint64_t n = td->td_bitspersample < 32 ? uint64_t{1} << td->td_bitspersample : 0;
    const bool single = dp->tdir_tag == TIFFTAG_TRANSFERFUNCTION && dp->tdir_count == n;
    if (n == 0 || (!single && dp->tdir_count != 3 * n)) {
        TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrCount, module,
                                  field_name(tif, dp->tdir_tag), 1);
        return;
    }
    uint16_t* value = nullptr;
    const TIFFReadDirEntryErr err = TIFFReadDirEntryShortArray(tif, dp, &value);
    if (err != TIFFReadDirEntryErrOk || !value) {
        TIFFReadDirEntryOutputErr(tif, err ? err : TIFFReadDirEntryErrCount, module,
                                  field_name(tif, dp->tdir_tag), 1);
        return;
    }
    // A step of 0 makes the three pointers coincide, so a single curve serves each channel. With
    // three tables they start at 0, n and 2n in the same block.
    const uint64_t step = single ? 0 : n;
    TIFFSetField(tif, dp->tdir_tag, value, value + step, value + 2 * step);
    // The block is freed straight after the call, which relies on TIFFSetField keeping its own
    // copy of the tables.
    _TIFFfree(value);
}

}  // namespace

// Reads the entry table at diroff and returns the number of entries, or 0 on failure. On success
// the caller owns *pdir and releases it with _TIFFfree; on failure *pdir is not written.
// tif_diroff is changed even when the read fails, so a caller that needs the old value must
// restore it. *nextdiroff stays 0 if the link after the table can't be read, which ends the chain
// without an error.
uint16_t TIFFFetchDirectory(TIFF* tif, uint64_t diroff, TIFFDirEntry** pdir, uint64_t* nextdiroff) {
    static const char module[] = "TIFFFetchDirectory";
    const bool big = isBigTIFF(tif);
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    const uint64_t countsize = big ? 8 : 2;
    // An entry holds a 2-byte tag, a 2-byte type, a count and a value field. The last two are 8
    // bytes each in BigTIFF and 4 each in classic files, hence 20 and 12.
    const uint64_t entrysize = big ? 20 : 12;
    const uint64_t linksize = big ? 8 : 4;
    tif->tif_diroff = diroff;
    if (nextdiroff) *nextdiroff = 0;
    uint64_t count = 0;
    uint8_t* raw = nullptr;
    auto get_count = [&](const uint8_t* p) {
        if (big) {
            memcpy(&count, p, 8);
            if (swab) TIFFSwabLong8(&count);
        } else {
            uint16_t c;
            memcpy(&c, p, 2);
            if (swab) TIFFSwabShort(&c);
            count = c;
        }
    };
    // Without a mapping, the count, the entries and the link are read one after another from the
    // file position, so these reads must keep their order. No seek separates them.
    if (!isMapped(tif)) {
        uint8_t buf[8];
        if (!SeekOK(tif, diroff)) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Seek error accessing TIFF directory",
                         tif->tif_name);
            return 0;
        }
        if (!ReadOK(tif, buf, static_cast<tmsize_t>(countsize))) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Can not read TIFF directory count",
                         tif->tif_name);
            return 0;
        }
        get_count(buf);
        // The cap is tested before the allocation and bounds it: at most 4096 entries of 20 bytes,
        // or 81920 bytes. It also keeps count * entrysize far from overflow and lets the count fit
        // the 16-bit return value.
        if (count > kMaxEntries) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Sanity check on directory count failed, this is probably not a valid "
                         "IFD offset");
            return 0;
        }
        raw = static_cast<uint8_t*>(_TIFFCheckMalloc(tif, static_cast<tmsize_t>(count),
                                                     static_cast<tmsize_t>(entrysize),
                                                     "to read TIFF directory"));
        if (!raw) return 0;
        if (!ReadOK(tif, raw, static_cast<tmsize_t>(count * entrysize))) {
            TIFFErrorExt(tif->tif_clientdata, module, "%.100s: Can not read TIFF directory",
                         tif->tif_name);
            _TIFFfree(raw);
            return 0;
        }
        if (nextdiroff) {
            uint8_t link[8];
            if (ReadOK(tif, link, static_cast<tmsize_t>(linksize)))
                *nextdiroff = read_offset(tif, link);
        }
    } else {
        const auto size = static_cast<uint64_t>(tif->tif_size);
        // The comparison is written with subtractions because diroff comes from the file: diroff +
        // countsize could wrap for an offset near the top of the 64-bit range and pass the test.
        // The first half ensures that size - diroff doesn't go below zero.
        if (diroff > size || size - diroff < countsize) {
            TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory count");
            return 0;
        }
        get_count(tif->tif_base + diroff);
        if (count > kMaxEntries) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Sanity check on directory count failed, this is probably not a valid "
                         "IFD offset");
            return 0;
        }
        if (count == 0) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Sanity check on directory count failed, zero tag directories not "
                         "supported");
            return 0;
        }
        raw = static_cast<uint8_t*>(_TIFFCheckMalloc(tif, static_cast<tmsize_t>(count),
                                                     static_cast<tmsize_t>(entrysize),
                                                     "to read TIFF directory"));
        if (!raw) return 0;
        const uint64_t at = diroff + countsize;
        if (size - diroff - countsize < count * entrysize) {
            TIFFErrorExt(tif->tif_clientdata, module, "Can not read TIFF directory");
            _TIFFfree(raw);
            return 0;
        }
        memcpy(raw, tif->tif_base + at, count * entrysize);
        const uint64_t linkat = at + count * entrysize;
        // The table was shown above to end within the mapping, so size - linkat can't wrap. A file
        // that ends right after its entries is accepted, and the next offset stays 0.
        if (nextdiroff && size - linkat >= linksize)
            *nextdiroff = read_offset(tif, tif->tif_base + linkat);
    }
    auto* dir = static_cast<TIFFDirEntry*>(_TIFFCheckMalloc(
        tif, static_cast<tmsize_t>(count), sizeof(TIFFDirEntry), "to read TIFF directory"));
    if (!dir) {
        _TIFFfree(raw);
        return 0;
    }
    for (uint64_t n = 0; n < count; ++n) {
        const uint8_t* e = raw + n * entrysize;
        TIFFDirEntry* d = &dir[n];
        memcpy(&d->tdir_tag, e, 2);
        memcpy(&d->tdir_type, e + 2, 2);
        if (swab) {
            TIFFSwabShort(&d->tdir_tag);
            TIFFSwabShort(&d->tdir_type);
        }
        // Classic entries fill just the first 4 of the 8 value bytes, and zeroing keeps the rest
        // defined. The bytes stay in file order, because whether they are an offset or the value
        // itself depends on type and count; whoever uses them has to swap.
        memset(d->tdir_offset, 0, sizeof d->tdir_offset);
        if (big) {
            memcpy(&d->tdir_count, e + 4, 8);
            if (swab) TIFFSwabLong8(&d->tdir_count);
            memcpy(d->tdir_offset, e + 12, 8);
        } else {
            uint32_t c;
            memcpy(&c, e + 4, 4);
            if (swab) TIFFSwabLong(&c);
            d->tdir_count = c;
            memcpy(d->tdir_offset, e + 8, 4);
        }
    }
    _TIFFfree(raw);
    *pdir = dir;
    return static_cast<uint16_t>(count);
}

// TIFFReadDirectory loads the offset and byte-count arrays in full, so nothing is left to fill in
// later and success is reported at once.
int _TIFFFillStriles(TIFF*) {
    return 1;
}

// Reads the directory at tif_nextdiroff and makes it the current one; returns 1 on success and 0
// at the end of the chain or on error. Repeated calls step through the file, since the fetch
// stores the following offset in tif_nextdiroff. A failure after TIFFFreeDirectory leaves the
// handle with a partly filled directory, because the previous values are gone by then.
extern "C" int TIFFReadDirectory(TIFF* tif) {
    static const char module[] = "TIFFReadDirectory";
    TIFFDirectory* td = &tif->tif_dir;
    const uint64_t nextdiroff = tif->tif_nextdiroff;
    tif->tif_diroff = nextdiroff;
    if (!check_dirloop(tif, nextdiroff)) return 0;
    // The codec of the previous directory has to release its state while that directory's values
    // are still in place, before they are freed and Compression selects a new codec.
    tif->tif_cleanup(tif);
    ++tif->tif_curdir;
    TIFFDirEntry* dir = nullptr;
    const uint16_t dircount = TIFFFetchDirectory(tif, nextdiroff, &dir, &tif->tif_nextdiroff);
    if (dircount == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Failed to read directory at offset %llu",
                     static_cast<unsigned long long>(nextdiroff));
        return 0;
    }
    // Everything below frees dir on the way out.
    auto fail = [&]() {
        _TIFFfree(dir);
        return 0;
    };
    TIFFReadDirectoryCheckOrder(tif, dir, dircount);
    // The first entry of a tag wins and later ones are marked as consumed: of two ImageWidth
    // entries, the second gets tag 0 and is ignored. Without this a repeated tag could change the
    // geometry after other values had been derived from it.
    for (uint16_t i = 0; i < dircount; ++i) {
        if (dir[i].tdir_tag == 0) continue;
        for (uint16_t j = static_cast<uint16_t>(i + 1); j < dircount; ++j) {
            if (dir[j].tdir_tag == dir[i].tdir_tag) dir[j].tdir_tag = 0;
        }
    }
    // TIFFSetField refuses certain tags once writing has begun, so the flag must be cleared before
    // the new directory's values are set.
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUF4WRITE);
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    // Set in advance so that a file without a PlanarConfiguration tag reads as contiguous. A tag
    // in the file overrides this in the first pass.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);

    // SamplesPerPixel goes first because per-sample tags are checked against it, and Compression
    // just below may already be such a tag.
    if (TIFFDirEntry* dp = find_entry(dir, dircount, TIFFTAG_SAMPLESPERPIXEL)) {
        if (!TIFFFetchNormalTag(tif, dp, 0)) return fail();
        dp->tdir_tag = 0;
    }
    if (TIFFDirEntry* dp = find_entry(dir, dircount, TIFFTAG_COMPRESSION)) {
        uint16_t value = 0;
        const TIFFReadDirEntryErr err = read_persample(tif, dp, &value);
        if (err != TIFFReadDirEntryErrOk) {
            TIFFReadDirEntryOutputErr(tif, err, module, "Compression", 0);
            return fail();
        }
        // Selecting the codec can register fields of its own. That has to happen before the first
        // pass looks tags up, or the codec's tags would be taken for unknown ones and get
        // anonymous fields.
        if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, value)) return fail();
        dp->tdir_tag = 0;
    } else if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE)) {
        return fail();
    }

    // First pass: the geometry, needed before the strip arrays can be sized.
    for (uint16_t n = 0; n < dircount; ++n) {
        TIFFDirEntry* dp = &dir[n];
        if (dp->tdir_tag == 0) continue;
        uint32_t fii = FAILED_FII;
        TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
        if (fii == FAILED_FII && !register_anonymous(tif, dp, module, &fii)) {
            dp->tdir_tag = 0;
            continue;
        }
        const TIFFField* fip = tif->tif_fields[fii];
        if (fip->field_bit == FIELD_IGNORE) {
            dp->tdir_tag = 0;
            continue;
        }
        switch (dp->tdir_tag) {
            case TIFFTAG_IMAGEWIDTH:
            case TIFFTAG_IMAGELENGTH:
            case TIFFTAG_IMAGEDEPTH:
            case TIFFTAG_TILELENGTH:
            case TIFFTAG_TILEWIDTH:
            case TIFFTAG_TILEDEPTH:
            case TIFFTAG_PLANARCONFIG:
            case TIFFTAG_ROWSPERSTRIP:
            case TIFFTAG_EXTRASAMPLES:
                // With 0 as the last argument a bad value is an error, and the directory is given
                // up: without trustworthy geometry the strip count can't be derived. The second
                // pass uses 1 for its default tags and ignores the result.
                if (!TIFFFetchNormalTag(tif, dp, 0)) return fail();
                dp->tdir_tag = 0;
                break;
            case TIFFTAG_STRIPOFFSETS:
            case TIFFTAG_STRIPBYTECOUNTS:
            case TIFFTAG_TILEOFFSETS:
            case TIFFTAG_TILEBYTECOUNTS:
                // Only the presence of the array is noted here. Its length can't be checked until
                // td_nstrips is known, so the entry keeps its tag and is loaded in the second
                // pass.
                TIFFSetFieldBit(td, fip->field_bit);
                break;
            default:
                break;
        }
    }

    // Old-style JPEG files often mark contiguous data as separate planes.
    if (td->td_compression == COMPRESSION_OJPEG && td->td_planarconfig == PLANARCONFIG_SEPARATE) {
        const TIFFDirEntry* so = find_entry(dir, dircount, TIFFTAG_STRIPOFFSETS);
        const TIFFDirEntry* sb = find_entry(dir, dircount, TIFFTAG_STRIPBYTECOUNTS);
        // One offset and one byte count can't describe several planes. This has to be settled
        // before strips are counted: with 3 samples in separate planes, 3 strips would be expected
        // and TIFFFetchStripThing would reject the arrays of length 1.
        if (so && so->tdir_count == 1 && sb && sb->tdir_count == 1) {
            td->td_planarconfig = PLANARCONFIG_CONTIG;
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Planarconfig tag value assumed incorrect, assuming data is contig "
                           "instead of chunky");
        }
    }
    if (!TIFFFieldSet(td, FIELD_IMAGEDIMENSIONS)) {
        MissingRequired(tif, "ImageLength");
        return fail();
    }
    if (!TIFFFieldSet(td, FIELD_TILEDIMENSIONS)) {
        // A strip is treated as a tile as wide as the image, so the tile fields are filled as
        // well. If RowsPerStrip is absent its default stands for one strip covering the image.
        td->td_nstrips = TIFFNumberOfStrips(tif);
        td->td_tilewidth = td->td_imagewidth;
        td->td_tilelength = td->td_rowsperstrip;
        td->td_tiledepth = td->td_imagedepth;
        tif->tif_flags &= ~TIFF_ISTILED;
    } else {
        td->td_nstrips = TIFFNumberOfTiles(tif);
        tif->tif_flags |= TIFF_ISTILED;
    }
    if (td->td_nstrips == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero number of %s",
                     isTiled(tif) ? "tiles" : "strips");
        return fail();
    }
    td->td_stripsperimage = td->td_nstrips;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        td->td_stripsperimage /= td->td_samplesperpixel;
    if (td->td_stripsperimage == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero number of %s",
                     isTiled(tif) ? "tiles" : "strips");
        return fail();
    }
    if (!TIFFFieldSet(td, FIELD_STRIPOFFSETS)) {
        if (td->td_compression == COMPRESSION_OJPEG && !isTiled(tif) && td->td_nstrips == 1) {
            // The bit is set although no array exists, so td_stripoffset can remain null for
            // old-style JPEG. Code further down therefore tests the pointer and not just the bit.
            TIFFSetFieldBit(td, FIELD_STRIPOFFSETS);
        } else {
            MissingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
            return fail();
        }
    }

    // Second pass: everything else.
    for (uint16_t n = 0; n < dircount; ++n) {
        TIFFDirEntry* dp = &dir[n];
        switch (dp->tdir_tag) {
            case 0:
                break;
            // The old tag is translated to the newer SubFileType: 2 becomes a reduced image and 3
            // a page. Other values, and a value that can't be read, leave SubFileType as it is.
            case TIFFTAG_OSUBFILETYPE: {
                uint16_t v = 0;
                if (TIFFReadDirEntryShort(tif, dp, &v) == TIFFReadDirEntryErrOk) {
                    const uint32_t sub = v == 2   ? FILETYPE_REDUCEDIMAGE
                                         : v == 3 ? FILETYPE_PAGE
                                                  : 0;
                    if (sub) TIFFSetField(tif, TIFFTAG_SUBFILETYPE, sub);
                }
                break;
            }
            case TIFFTAG_MINSAMPLEVALUE:
            case TIFFTAG_MAXSAMPLEVALUE:
            case TIFFTAG_BITSPERSAMPLE:
            case TIFFTAG_DATATYPE:
            case TIFFTAG_SAMPLEFORMAT: {
                uint16_t value = 0;
                const TIFFReadDirEntryErr err = read_persample(tif, dp, &value);
                if (err != TIFFReadDirEntryErrOk) {
                    TIFFReadDirEntryOutputErr(tif, err, module, field_name(tif, dp->tdir_tag), 0);
                    return fail();
                }
                if (!TIFFSetField(tif, dp->tdir_tag, value)) return fail();
                break;
            }
            case TIFFTAG_SMINSAMPLEVALUE:
            case TIFFTAG_SMAXSAMPLEVALUE: {
                double* data = nullptr;
                TIFFReadDirEntryErr err = TIFFReadDirEntryErrCount;
                // One value per sample is required, since TIFFSetField reads td_samplesperpixel
                // doubles from the array. With a different count err keeps its initial count error
                // and the directory fails.
                if (dp->tdir_count == td->td_samplesperpixel)
                    err = TIFFReadDirEntryDoubleArray(tif, dp, &data);
                if (err != TIFFReadDirEntryErrOk || !data) {
                    TIFFReadDirEntryOutputErr(tif, err ? err : TIFFReadDirEntryErrCount, module,
                                              field_name(tif, dp->tdir_tag), 0);
                    return fail();
                }
                const uint32_t saved = tif->tif_flags;
                // The flag tells TIFFSetField that data is an array with a value per sample and
                // not a single value. It is put back to its earlier state afterwards, while any
                // other flags changed by the call are kept.
                tif->tif_flags |= TIFF_PERSAMPLE;
                const int ok = TIFFSetField(tif, dp->tdir_tag, data);
                tif->tif_flags = (tif->tif_flags & ~TIFF_PERSAMPLE) | (saved & TIFF_PERSAMPLE);
                _TIFFfree(data);
                if (!ok) return fail();
                break;
            }
            case TIFFTAG_STRIPOFFSETS:
            case TIFFTAG_TILEOFFSETS:
                // The fetch compares against td_nstrips, which is final for this directory until a
                // possible chop. A bad array fails the directory, as pixels couldn't be located
                // without it.
                if (!TIFFFetchStripThing(tif, dp, td->td_nstrips, &td->td_stripoffset))
                    return fail();
                break;
            case TIFFTAG_STRIPBYTECOUNTS:
            case TIFFTAG_TILEBYTECOUNTS:
                if (!TIFFFetchStripThing(tif, dp, td->td_nstrips, &td->td_stripbytecount))
                    return fail();
                break;
            case TIFFTAG_COLORMAP:
            case TIFFTAG_TRANSFERFUNCTION:
                fetch_tables(tif, dp);
                break;
            default:
                TIFFFetchNormalTag(tif, dp, 1);
                break;
        }
    }

    // These repairs wait until both passes are over, because only then is it certain that a tag is
    // absent. Photometric is settled first, since the assumed SamplesPerPixel depends on it: 3 for
    // YCbCr and 1 for the two grey kinds.
    if (td->td_compression == COMPRESSION_OJPEG) {
        if (!TIFFFieldSet(td, FIELD_PHOTOMETRIC)) {
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Photometric tag is missing, assuming data is YCbCr");
            if (!TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR)) return fail();
        } else if (td->td_photometric == PHOTOMETRIC_RGB) {
            td->td_photometric = PHOTOMETRIC_YCBCR;
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Photometric tag value assumed incorrect, assuming data is YCbCr "
                           "instead of RGB");
        }
        if (!TIFFFieldSet(td, FIELD_BITSPERSAMPLE)) {
            TIFFWarningExt(tif->tif_clientdata, module,
                           "BitsPerSample tag is missing, assuming 8 bits per sample");
            if (!TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8)) return fail();
        }
        if (!TIFFFieldSet(td, FIELD_SAMPLESPERPIXEL)) {
            if (td->td_photometric == PHOTOMETRIC_YCBCR) {
                TIFFWarningExt(tif->tif_clientdata, module,
                               "SamplesPerPixel tag is missing, applying correct SamplesPerPixel "
                               "value of 3");
                if (!TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3)) return fail();
            } else if (td->td_photometric == PHOTOMETRIC_MINISWHITE ||
                       td->td_photometric == PHOTOMETRIC_MINISBLACK) {
                if (!TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1)) return fail();
            }
        }
    }
    // A palette image without a map is reinterpreted when its samples can stand for themselves: 8
    // bits with 3 samples become RGB, and 8 bits with another sample count become greyscale. At 4
    // bits the values are mere indexes, so the directory is refused.
    if (td->td_photometric == PHOTOMETRIC_PALETTE && !TIFFFieldSet(td, FIELD_COLORMAP)) {
        if (td->td_bitspersample >= 8 && td->td_samplesperpixel == 3) {
            td->td_photometric = PHOTOMETRIC_RGB;
        } else if (td->td_bitspersample >= 8) {
            td->td_photometric = PHOTOMETRIC_MINISBLACK;
        } else {
            MissingRequired(tif, "Colormap");
            return fail();
        }
    }
    if (td->td_compression != COMPRESSION_OJPEG) {
        const char* estimate = nullptr;
        if (!TIFFFieldSet(td, FIELD_STRIPBYTECOUNTS) || !td->td_stripbytecount) {
            // Absent byte counts can be made up only when there is one strip per plane. A
            // contiguous image with 5 strips fails here, while a planar one with 3 samples and 3
            // strips goes on to the estimate.
            if ((td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 1) ||
                (td->td_planarconfig == PLANARCONFIG_SEPARATE &&
                 td->td_nstrips != td->td_samplesperpixel)) {
                MissingRequired(tif, "StripByteCounts");
                return fail();
            }
            estimate =
                "TIFF directory is missing required \"StripByteCounts\" field, calculating from "
                "imagelength";
        } else if (td->td_nstrips == 1 && td->td_stripoffset && td->td_stripoffset[0] != 0) {
            const uint64_t count = td->td_stripbytecount[0];
            bool bogus = count == 0;
            if (!bogus && td->td_compression == COMPRESSION_NONE) {
                bogus = count > TIFFGetFileSize(tif) - td->td_stripoffset[0];
                // For an uncompressed strip the count must cover all rows: 200 rows of 300 bytes
                // need 60000, so a count of 50000 is replaced by the estimate. The test is made
                // only when tif_mode is 0, and it is left out if the product overflows.
                uint64_t need = 0;
                if (!bogus && tif->tif_mode == 0 &&
                    suite::checked_mul(TIFFScanlineSize64(tif), uint64_t{td->td_imagelength},
                                       &need))
                    bogus = count < need;
            }
            if (bogus)
                estimate =
                    "Bogus \"StripByteCounts\" field, ignoring and calculating from "
                    "imagelength";
        } else if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips > 2 &&
                   td->td_compression == COMPRESSION_NONE &&
                   td->td_stripbytecount[0] != td->td_stripbytecount[1] &&
                   td->td_stripbytecount[0] != 0 && td->td_stripbytecount[1] != 0) {
            estimate = "Wrong \"StripByteCounts\" field, ignoring and calculating from imagelength";
        }
        if (estimate) {
            // The estimate for compressed data looks at the last offset, so the array must exist
            // before it is called.
            if (!td->td_stripoffset) {
                MissingRequired(tif, isTiled(tif) ? "TileOffsets" : "StripOffsets");
                return fail();
            }
            TIFFWarningExt(tif->tif_clientdata, module, "%s", estimate);
            if (EstimateStripByteCounts(tif, dir, dircount) < 0) return fail();
        }
    }
    // The entries aren't needed beyond this point. From here on failures return 0 directly, as
    // there is nothing left for fail() to release.
    _TIFFfree(dir);
    dir = nullptr;

    // The default is the highest value the depth can hold: 8 bits give 255. From 16 bits up it is
    // limited to 65535, the most the 16-bit field can store, which also avoids an oversized shift.
    if (!TIFFFieldSet(td, FIELD_MAXSAMPLEVALUE)) {
        td->td_maxsamplevalue = td->td_bitspersample >= 16
                                    ? 0xFFFF
                                    : static_cast<uint16_t>((1u << td->td_bitspersample) - 1);
    }
    if (td->td_nstrips > 1 && td->td_stripoffset) {
        td->td_stripbytecountsorted = 1;
        // Equal neighbouring offsets still count as sorted; a single step down clears the flag.
        for (uint32_t s = 1; s < td->td_nstrips; ++s) {
            if (td->td_stripoffset[s - 1] > td->td_stripoffset[s]) {
                td->td_stripbytecountsorted = 0;
                break;
            }
        }
    }
    // The codec gets to adjust the directory before the chop decision and the size calculations,
    // so that both see the final values.
    tif->tif_fixuptags(tif);
    if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_nstrips == 1 &&
        td->td_compression == COMPRESSION_NONE &&
        (tif->tif_flags & (TIFF_STRIPCHOP | TIFF_ISTILED)) == TIFF_STRIPCHOP) {
        if (!td->td_stripbytecount || !td->td_stripoffset) return 0;
        ChopUpSingleUncompressedStrip(tif);
    }
    // The TIFFSetField calls above mark the directory as modified. Clearing the flags records that
    // it matches what was read, so that closing a file open for update doesn't write it out again.
    tif->tif_flags &= ~(TIFF_DIRTYDIRECT | TIFF_DIRTYSTRIP);
    // UINT32_MAX means that no row, strip or tile is current, so the first read can't mistake
    // leftover decoder state for the strip it wants.
    tif->tif_row = UINT32_MAX;
    tif->tif_curstrip = UINT32_MAX;
    tif->tif_col = UINT32_MAX;
    tif->tif_curtile = UINT32_MAX;
    tif->tif_tilesize = -1;
    // The cached sizes are computed last because they depend on dimensions, depth, samples and
    // codec fixes. Zero means the size is unusable or overflowed, and is refused since buffers and
    // row positions are derived from it.
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    if (!tif->tif_scanlinesize) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero scanline size");
        return 0;
    }
    if (isTiled(tif)) {
        tif->tif_tilesize = TIFFTileSize(tif);
        if (!tif->tif_tilesize) {
            TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero tile size");
            return 0;
        }
    } else if (!TIFFStripSize(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot handle zero strip size");
        return 0;
    }
    return 1;
}

namespace {

// SubjectDistance: one RATIONAL whose numerator 0xFFFFFFFF means infinity (-1.0).
void fetch_subject_distance(TIFF* tif, TIFFDirEntry* dp) {
    static const char module[] = "TIFFFetchSubjectDistance";
    TIFFReadDirEntryErr err = TIFFReadDirEntryErrOk;
    uint32_t v[2] = {0, 0};
    if (dp->tdir_count != 1) {
        err = TIFFReadDirEntryErrCount;
    } else if (dp->tdir_type != TIFF_RATIONAL) {
        err = TIFFReadDirEntryErrType;
    } else if (isBigTIFF(tif)) {
        memcpy(v, dp->tdir_offset, 8);
    } else {
        uint32_t off;
        memcpy(&off, dp->tdir_offset, 4);
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong(&off);
        err = TIFFReadDirEntryData(tif, off, 8, v);
    }
    if (err == TIFFReadDirEntryErrOk) {
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabArrayOfLong(v, 2);
        double n;
        // A zero numerator is answered before the division, so 0/0 yields 0.0. An ordinary value
        // such as 5/2 becomes 2.5.
        if (v[0] == 0)
            n = 0.0;
        else if (v[0] == 0xFFFFFFFFu)
            n = -1.0;
        else
            n = static_cast<double>(v[0]) / static_cast<double>(v[1]);
        if (TIFFSetField(tif, dp->tdir_tag, n)) return;
        err = TIFFReadDirEntryErrRange;
    }
    TIFFReadDirEntryOutputErr(tif, err, module, "SubjectDistance", 1);
}

}  // namespace

// The IFD is fetched before anything of the handle changes, so that a directory that cannot be
// read leaves the field list, the directory offset and the values as they were.
extern "C" int TIFFReadCustomDirectory(TIFF* tif, uint64_t diroff,
                                       const TIFFFieldArray* infoarray) {
    static const char module[] = "TIFFReadCustomDirectory";
    const uint64_t olddiroff = tif->tif_diroff;
    TIFFDirEntry* dir = nullptr;
    const uint16_t dircount = TIFFFetchDirectory(tif, diroff, &dir, nullptr);
    if (dircount == 0) {
        // The fetch has already overwritten tif_diroff, so the saved value is put back here. No
        // other part of the handle's directory state has been changed yet.
        tif->tif_diroff = olddiroff;
        TIFFErrorExt(tif->tif_clientdata, module, "Failed to read custom directory at offset %llu",
                     static_cast<unsigned long long>(diroff));
        return 0;
    }
    // This replaces the field table with the supplied one, so tags are now looked up by their
    // meaning in the custom directory. The image's own values are dropped next, and the caller has
    // to read the image directory again before using pixel data.
    _TIFFSetupFields(tif, infoarray);
    TIFFFreeDirectory(tif);
    memset(&tif->tif_dir, 0, sizeof(tif->tif_dir));
    TIFFReadDirectoryCheckOrder(tif, dir, dircount);
    for (uint16_t n = 0; n < dircount; ++n) {
        TIFFDirEntry* dp = &dir[n];
        uint32_t fii = FAILED_FII;
        TIFFReadDirectoryFindFieldInfo(tif, dp->tdir_tag, &fii);
        if (fii == FAILED_FII && !register_anonymous(tif, dp, module, &fii)) continue;
        const TIFFField* fip = tif->tif_fields[fii];
        if (fip->field_bit == FIELD_IGNORE) continue;
        // The rows of one tag are adjacent in the sorted list: take the first whose type fits.
        while (fip->field_type != TIFF_NOTYPE && fip->field_type != dp->tdir_type &&
               fii + 1 < tif->tif_nfields && tif->tif_fields[fii + 1]->field_tag == dp->tdir_tag)
            fip = tif->tif_fields[++fii];
        if (fip->field_type != TIFF_NOTYPE && fip->field_type != dp->tdir_type) {
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Wrong data type %d for \"%s\"; tag ignored", dp->tdir_type,
                           fip->field_name);
            continue;
        }
        // Fields of variable length take the count from the file. For the others a short value is
        // dropped with a warning, because the setter would expect more data than there is, and a
        // long one is trimmed to the expected count.
        if (fip->field_readcount != TIFF_VARIABLE && fip->field_readcount != TIFF_VARIABLE2) {
            const uint32_t expected = fip->field_readcount == TIFF_SPP
                                          ? tif->tif_dir.td_samplesperpixel
                                          : static_cast<uint32_t>(fip->field_readcount);
            const char* name = fip->field_name ? fip->field_name : "unknown tagname";
            if (dp->tdir_count < expected) {
                TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                               "incorrect count for field \"%s\" (%llu, expecting %u); tag ignored",
                               name, static_cast<unsigned long long>(dp->tdir_count), expected);
                continue;
            }
            if (dp->tdir_count > expected) {
                TIFFWarningExt(tif->tif_clientdata, tif->tif_name,
                               "incorrect count for field \"%s\" (%llu, expecting %u); tag trimmed",
                               name, static_cast<unsigned long long>(dp->tdir_count), expected);
                // A value trimmed to fit the entry moves from its offset into the entry.
                const auto width = static_cast<uint64_t>(_TIFFFileDataWidth(dp->tdir_type));
                const uint64_t inline_size = isBigTIFF(tif) ? 8 : 4;
                // Lowering the count alone would change how the value field is read. Three SHORTs
                // in a classic file take 6 bytes and sit at an offset; trimmed to one they take 2,
                // and a reader would then look for them in the entry and find the offset's bytes.
                if (dp->tdir_count * width > inline_size && expected * width <= inline_size &&
                    expected > 0) {
                    uint8_t value[8] = {};
                    if (TIFFReadDirEntryData(tif, read_offset(tif, dp->tdir_offset),
                                             static_cast<tmsize_t>(expected * width),
                                             value) != TIFFReadDirEntryErrOk) {
                        TIFFReadDirEntryOutputErr(tif, TIFFReadDirEntryErrIo, "TIFFFetchNormalTag",
                                                  name, 1);
                        continue;
                    }
                    // The bytes are copied in file order, like those of any other inline value, so
                    // that the usual fetch swaps them once.
                    memcpy(dp->tdir_offset, value, 8);
                }
                dp->tdir_count = expected;
            }
        }
        if (dp->tdir_tag == EXIFTAG_SUBJECTDISTANCE)
            fetch_subject_distance(tif, dp);
        else
            TIFFFetchNormalTag(tif, dp, 1);
    }
    _TIFFfree(dir);
    return 1;
}

// Reads the EXIF directory at diroff, usually taken from the image's EXIF pointer tag. It replaces
// the current directory's values and field list just as TIFFReadCustomDirectory does.
extern "C" int TIFFReadEXIFDirectory(TIFF* tif, uint64_t diroff) {
    return TIFFReadCustomDirectory(tif, diroff, _TIFFGetExifFields());
}
