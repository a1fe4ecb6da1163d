// Walking the chain of directories without decoding them: counting, selecting, unlinking.
#include "core/tif_offsetset.h"
#include "core/tiffiop.h"

namespace {

// Follows the links between image file directories, reading just each entry count and the offset
// behind the entries. TIFFAdvanceDirectory makes one step, and counting, selecting and unlinking
// are loops over it that start from the header's first offset, with 0 as the end of the chain.
// Selecting leaves the found offset in tif_nextdiroff and hands over to TIFFReadDirectory.
// Unlinking rewrites one link in the file and then resets the handle, so a directory has to be
// selected again afterwards.
uint64_t first_directory(const TIFF* tif) {
    return isBigTIFF(tif) ? tif->tif_header.big.tiff_diroff : tif->tif_header.classic.tiff_diroff;
}

}  // namespace

// Replaces *nextdir by the offset of the directory after it; *off (when wanted) receives the
// file position of the link just read.
int TIFFAdvanceDirectory(TIFF* tif, uint64_t* nextdir, uint64_t* off) {
    static const char module[] = "TIFFAdvanceDirectory";
    const bool big = isBigTIFF(tif);
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    // A directory is a count, that many entries and a link: 2 + 12n + 4 bytes in a classic file, 8
    // + 20n + 8 in BigTIFF.
    const uint64_t countsize = big ? 8 : 2;
    const uint64_t entrysize = big ? 20 : 12;
    const uint64_t linksize = big ? 8 : 4;
    uint64_t count = 0;
    uint64_t link = 0;
    uint64_t linkpos = 0;
    if (isMapped(tif)) {
        const auto size = static_cast<uint64_t>(tif->tif_size);
        const uint64_t at = *nextdir;
        // The offset is compared with the size first, so the unsigned subtraction cannot wrap.
        if (at > size || size - at < countsize) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
            return 0;
        }
        if (big) {
            memcpy(&count, tif->tif_base + at, 8);
            if (swab) TIFFSwabLong8(&count);
            // The bound also keeps count * entrysize small, at most 65535 * 20 = 1310700 bytes.
            if (count > 0xFFFF) {
                TIFFErrorExt(tif->tif_clientdata, module, "Sanity check on directory count failed");
                return 0;
            }
        } else {
            uint16_t c16;
            memcpy(&c16, tif->tif_base + at, 2);
            if (swab) TIFFSwabShort(&c16);
            count = c16;
        }
        // A classic directory at offset 8 with 3 entries has its link at 8 + 2 + 36 = 46.
        linkpos = at + countsize + count * entrysize;
        if (linkpos > size || size - linkpos < linksize) {
            TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory link");
            return 0;
        }
        memcpy(&link, tif->tif_base + linkpos, linksize);
    } else {
        uint8_t buf[8] = {};
        if (!SeekOK(tif, *nextdir) || !ReadOK(tif, buf, static_cast<tmsize_t>(countsize))) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory count",
                         tif->tif_name);
            return 0;
        }
        if (big) {
            memcpy(&count, buf, 8);
            if (swab) TIFFSwabLong8(&count);
            if (count > 0xFFFF) {
                TIFFErrorExt(tif->tif_clientdata, module, "Error fetching directory count");
                return 0;
            }
        } else {
            uint16_t c16;
            memcpy(&c16, buf, 2);
            if (swab) TIFFSwabShort(&c16);
            count = c16;
        }
        // The file position is just behind the count here, so skipping the entries lands on the
        // link, and the position returned is the one the mapped branch computes.
        linkpos = TIFFSeekFile(tif, count * entrysize, SEEK_CUR);
        if (!ReadOK(tif, &link, static_cast<tmsize_t>(linksize))) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s: Error fetching directory link",
                         tif->tif_name);
            return 0;
        }
    }
    if (big) {
        if (swab) TIFFSwabLong8(&link);
    } else {
        uint32_t l32 = static_cast<uint32_t>(link);
        if (swab) TIFFSwabLong(&l32);
        link = l32;
    }
    // Both outputs are written only after every read has succeeded, so a failed call leaves them
    // as they were.
    if (off) *off = linkpos;
    *nextdir = link;
    return 1;
}

extern "C" {

// A chain that loops back ends the count at the first directory met twice.
uint16_t TIFFNumberOfDirectories(TIFF* tif) {
    uint64_t nextdir = first_directory(tif);
    OffsetSet seen;
    uint16_t n = 0;
    // The limit keeps the 16-bit count from wrapping. A directory counts only once its link has
    // been read, so one cut off before the link is left out.
    while (nextdir != 0 && n < 0xFFFF && seen.insert(nextdir) &&
           TIFFAdvanceDirectory(tif, &nextdir, nullptr))
        ++n;
    return n;
}

// Numbers directories from 0, unlike TIFFUnlinkDirectory. Returns 0 if a link on the way cannot be
// read, otherwise the result of TIFFReadDirectory.
int TIFFSetDirectory(TIFF* tif, uint16_t dirn) {
    uint64_t nextdir = first_directory(tif);
    uint16_t n = dirn;
    for (; n > 0 && nextdir != 0; --n) {
        if (!TIFFAdvanceDirectory(tif, &nextdir, nullptr)) return 0;
    }
    // After a full walk n is 0, so dirn 3 stores 2 in tif_curdir, and dirn 0 stores 65535, which
    // wraps to 0 when one is added. In a chain of 2 directories, dirn 5 stops with n at 3 and
    // stores 1, the number of the last directory.
    tif->tif_nextdiroff = nextdir;
    // TIFFReadDirectory adds one, leaving the number of the directory it reads.
    tif->tif_curdir = static_cast<uint16_t>(dirn - n - 1);
    tif->tif_dirnumber = 0;
    return TIFFReadDirectory(tif);
}

// Reads the directory at a given offset without walking the chain, so it can reach directories the
// main chain does not link to.
int TIFFSetSubDirectory(TIFF* tif, uint64_t diroff) {
    tif->tif_nextdiroff = diroff;
    tif->tif_dirnumber = 0;
    return TIFFReadDirectory(tif);
}

uint64_t TIFFCurrentDirOffset(TIFF* tif) {
    return tif->tif_diroff;
}

int TIFFLastDirectory(TIFF* tif) {
    return tif->tif_nextdiroff == 0;
}

// Takes directory dirn, counted from 1, out of the chain by pointing the link before it at its
// successor. The directory and its image data stay in the file as unreferenced bytes.
int TIFFUnlinkDirectory(TIFF* tif, uint16_t dirn) {
    static const char module[] = "TIFFUnlinkDirectory";
    if (tif->tif_mode == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Can not unlink directory in read-only file");
        return 0;
    }
    const bool big = isBigTIFF(tif);
    uint64_t nextdir = first_directory(tif);
    uint64_t off = big ? 8 : 4;  // where the header stores the first offset
    // Leaves nextdir at the directory to remove and off at the link leading to it. For dirn 1 the
    // loop does not run and off stays in the header; for dirn 3 it is the link of the second
    // directory.
    for (uint16_t n = dirn; n > 1; --n) {
        if (nextdir == 0) break;
        if (!TIFFAdvanceDirectory(tif, &nextdir, &off)) return 0;
    }
    if (dirn == 0 || nextdir == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Directory %d does not exist", dirn);
        return 0;
    }
    // Steps past the doomed directory to get its successor, passing no off so that the link
    // position found above is kept.
    if (!TIFFAdvanceDirectory(tif, &nextdir, nullptr)) return 0;
    bool ok;
    if (big) {
        // The bytes are swapped in a copy, because nextdir is needed in host order for the header
        // below.
        uint64_t v = nextdir;
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong8(&v);
        ok = SeekOK(tif, off) && WriteOK(tif, &v, 8);
    } else {
        uint32_t v = static_cast<uint32_t>(nextdir);
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong(&v);
        ok = SeekOK(tif, off) && WriteOK(tif, &v, 4);
    }
    if (!ok) {
        TIFFErrorExt(tif->tif_clientdata, module, "Error writing directory link");
        return 0;
    }
    // The header kept in the handle follows the file, so later walks start at the new first.
    if (dirn == 1) {
        if (big)
            tif->tif_header.big.tiff_diroff = nextdir;
        else
            tif->tif_header.classic.tiff_diroff = static_cast<uint32_t>(nextdir);
    }
    // The handle may still hold the removed directory, so codec state, raw buffer and decoded
    // fields are all dropped. The raw buffer is freed only under TIFF_MYBUFFER, as otherwise it
    // belongs to the caller.
    tif->tif_cleanup(tif);
    if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
        _TIFFfree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawcc = 0;
        tif->tif_rawdataoff = 0;
        tif->tif_rawdataloaded = 0;
    }
    tif->tif_flags &= ~(TIFF_BEENWRITING | TIFF_BUFFERSETUP | TIFF_POSTENCODE | TIFF_BUF4WRITE);
    TIFFFreeDirectory(tif);
    TIFFDefaultDirectory(tif);
    tif->tif_diroff = 0;
    tif->tif_nextdiroff = 0;
    tif->tif_curoff = 0;
    // UINT32_MAX marks that no row or strip is current, since 0 would name a real one.
    tif->tif_row = UINT32_MAX;
    tif->tif_curstrip = UINT32_MAX;
    return 1;
}

}  // extern "C"
