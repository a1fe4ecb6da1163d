// Opening a handle over the caller's I/O procedures: mode letters, the classic and BigTIFF
// headers, the first directory; and the small accessors of the handle.
#include <cstdlib>

#include "core/tiffiop.h"

// Turns a mode string and a set of caller procedures into an open handle. TIFFClientOpen decodes
// the mode with _TIFFgetMode, allocates and fills the handle and sets its flags from the mode
// letters. It then either writes a fresh header through write_new_header, or validates the
// existing one through check_header and normally loads the first directory. The flags must be
// settled before the header step, because a new header takes its byte order and its classic or
// BigTIFF layout from them. The accessors after it read or replace single handle fields without
// touching the file.
int _TIFFgetMode(const char* mode, const char* module) {
    switch (mode[0]) {
        case 'r':
            // Plain reading is 0, not a flag bit, so callers test m == 0 for it and errors need
            // the separate value -1.
            return mode[1] == '+' ? kModeReadWrite : 0;
        case 'w':
            return kModeReadWrite | kModeCreate | kModeTruncate;
        case 'a':
            // Without kModeTruncate an existing header is read and kept; a new one is written only
            // when that read fails.
            return kModeReadWrite | kModeCreate;
        default:
            TIFFErrorExt(nullptr, module, "\"%s\": Bad mode", mode);
            return -1;
    }
}

namespace {

// Writes the header of a new file and starts an empty directory.
bool write_new_header(TIFF* tif) {
    const bool swab = (tif->tif_flags & TIFF_SWAB) != 0;
    auto& h = tif->tif_header;
    // TIFF_SWAB set by the 'b' letter is what makes the new file big-endian; the header must agree
    // with it, since readers choose their swapping from the magic.
    h.common.tiff_magic = swab ? TIFF_BIGENDIAN : TIFF_LITTLEENDIAN;
    if (!isBigTIFF(tif)) {
        h.classic.tiff_version = TIFF_VERSION_CLASSIC;
        h.classic.tiff_diroff = 0;
        // The version is swapped in place just before the write. The directory offset is zero,
        // which reads the same in either byte order, so it needs no swap.
        if (swab) TIFFSwabShort(&h.common.tiff_version);
        tif->tif_header_size = sizeof(TIFFHeaderClassic);
    } else {
        h.big.tiff_version = TIFF_VERSION_BIG;
        h.big.tiff_offsetsize = 8;
        h.big.tiff_unused = 0;
        h.big.tiff_diroff = 0;
        if (swab) {
            TIFFSwabShort(&h.common.tiff_version);
            TIFFSwabShort(&h.big.tiff_offsetsize);
        }
        tif->tif_header_size = sizeof(TIFFHeaderBig);
    }
    if (TIFFSeekFile(tif, 0, SEEK_SET) != 0 || !WriteOK(tif, &h, tif->tif_header_size)) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "Error writing TIFF header");
        return false;
    }
    // The header on disk points at no directory yet, so the in-memory directory starts from
    // defaults and the directory offset and list are reset to match.
    if (!TIFFDefaultDirectory(tif)) return false;
    tif->tif_diroff = 0;
    tif->tif_dirlist = nullptr;
    tif->tif_dirlistsize = 0;
    tif->tif_dirnumber = 0;
    return true;
}

// Checks the header read into tif_header (8 bytes) and reads the rest of a BigTIFF header.
bool check_header(TIFF* tif) {
    auto& h = tif->tif_header;
    const char* name = tif->tif_name;
    const uint16_t magic = h.common.tiff_magic;
    // The big-endian magic is two equal bytes, so it can be compared before the byte order is
    // known. Everything after it depends on the flag set here.
    if (magic == TIFF_BIGENDIAN) {
        tif->tif_flags |= TIFF_SWAB;
    } else if (magic != TIFF_LITTLEENDIAN && magic != MDI_LITTLEENDIAN) {
        TIFFErrorExt(tif->tif_clientdata, name,
                     "Not a TIFF or MDI file, bad magic number %d (0x%x)", magic, magic);
        return false;
    }
    if (tif->tif_flags & TIFF_SWAB) TIFFSwabShort(&h.common.tiff_version);
    const uint16_t version = h.common.tiff_version;
    if (version != TIFF_VERSION_CLASSIC && version != TIFF_VERSION_BIG) {
        TIFFErrorExt(tif->tif_clientdata, name, "Not a TIFF file, bad version number %d (0x%x)",
                     version, version);
        return false;
    }
    if (version == TIFF_VERSION_CLASSIC) {
        if (tif->tif_flags & TIFF_SWAB) TIFFSwabLong(&h.classic.tiff_diroff);
        tif->tif_header_size = sizeof(TIFFHeaderClassic);
        // An existing classic file stays classic whatever the mode asked for new files.
        tif->tif_flags &= ~TIFF_BIGTIFF;
        return true;
    }
    // The 8 bytes already read cover the magic, version, offset size and unused word of a BigTIFF
    // header. This read continues from that file position, so no seek may come between the two.
    if (!ReadOK(tif, &h.big.tiff_diroff, sizeof(h.big.tiff_diroff))) {
        TIFFErrorExt(tif->tif_clientdata, name, "Cannot read TIFF header");
        return false;
    }
    if (tif->tif_flags & TIFF_SWAB) {
        TIFFSwabShort(&h.big.tiff_offsetsize);
        TIFFSwabLong8(&h.big.tiff_diroff);
    }
    // BigTIFF fixes the offset size at 8 and the next word at 0; any other value is refused,
    // because offsets are handled as 64-bit values here.
    if (h.big.tiff_offsetsize != 8) {
        TIFFErrorExt(tif->tif_clientdata, name, "Not a TIFF file, bad BigTIFF offsetsize %d (0x%x)",
                     h.big.tiff_offsetsize, h.big.tiff_offsetsize);
        return false;
    }
    if (h.big.tiff_unused != 0) {
        TIFFErrorExt(tif->tif_clientdata, name, "Not a TIFF file, bad BigTIFF unused %d (0x%x)",
                     h.big.tiff_unused, h.big.tiff_unused);
        return false;
    }
    tif->tif_header_size = sizeof(TIFFHeaderBig);
    // TIFFClientOpen relies on this flag to choose which header layout holds the first directory
    // offset.
    tif->tif_flags |= TIFF_BIGTIFF;
    return true;
}

}  // namespace

extern "C" {

// Returns the handle, or null after any failure. Failures before the procedures are stored free
// the bare block directly, while later ones go through TIFFCleanup at the end.
TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                     TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                     TIFFCloseProc closeproc, TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                     TIFFUnmapFileProc unmapproc) {
    static const char module[] = "TIFFClientOpen";
    const int m = _TIFFgetMode(mode, module);
    if (m == -1) return nullptr;
    const size_t namelen = strlen(name) + 1;
    // The name is copied into the same block, right behind the structure, so it lives exactly as
    // long as the handle and is not freed separately.
    auto* tif = static_cast<TIFF*>(_TIFFmalloc(static_cast<tmsize_t>(sizeof(TIFF) + namelen)));
    if (!tif) {
        TIFFErrorExt(clientdata, module, "%s: Out of memory (TIFF structure)", name);
        return nullptr;
    }
    memset(tif, 0, sizeof(*tif));
    tif->tif_name = reinterpret_cast<char*>(tif + 1);
    memcpy(tif->tif_name, name, namelen);
    // The create and truncate bits matter only during opening and stay in m; the handle keeps just
    // read-only or read-write.
    tif->tif_mode = m & ~(kModeCreate | kModeTruncate);
    tif->tif_curdir = 0xFFFF;
    tif->tif_curoff = 0;
    tif->tif_curstrip = UINT32_MAX;
    tif->tif_row = UINT32_MAX;
    tif->tif_clientdata = clientdata;
    if (!readproc || !writeproc || !seekproc || !closeproc || !sizeproc) {
        TIFFErrorExt(clientdata, module, "One of the client procedures is NULL pointer.");
        _TIFFfree(tif);
        return nullptr;
    }
    tif->tif_readproc = readproc;
    tif->tif_writeproc = writeproc;
    tif->tif_seekproc = seekproc;
    tif->tif_closeproc = closeproc;
    tif->tif_sizeproc = sizeproc;
    tif->tif_mapproc = mapproc ? mapproc : _tiffDummyMapProc;
    tif->tif_unmapproc = unmapproc ? unmapproc : _tiffDummyUnmapProc;
    _TIFFSetDefaultCompressionState(tif);

    // This is an assignment, so a flag set on the handle before this line would be lost.
    tif->tif_flags = FILLORDER_MSB2LSB;
    if (m == 0) tif->tif_flags |= TIFF_MAPPED | TIFF_STRIPCHOP;
    if (m == kModeReadWrite) tif->tif_flags |= TIFF_STRIPCHOP;
    // The letters apply from left to right over the defaults, so a later one wins: "rBL" ends with
    // FILLORDER_LSB2MSB, and "rm" drops the mapping that plain "r" turns on. The leading mode
    // letter, '+' and unknown letters fall through to the default case.
    for (const char* cp = mode; *cp; ++cp) {
        switch (*cp) {
            case 'b':
                // For an existing file opened with "rb" the byte order comes from its header, so
                // the letter has no effect there.
                if (m & kModeCreate) tif->tif_flags |= TIFF_SWAB;
                break;
            case 'B':
                tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDER) | FILLORDER_MSB2LSB;
                break;
            case 'L':
            case 'H':
                tif->tif_flags = (tif->tif_flags & ~TIFF_FILLORDER) | FILLORDER_LSB2MSB;
                break;
            case 'M':
                if (m == 0) tif->tif_flags |= TIFF_MAPPED;
                break;
            case 'm':
                if (m == 0) tif->tif_flags &= ~TIFF_MAPPED;
                break;
            case 'C':
                if (m == 0) tif->tif_flags |= TIFF_STRIPCHOP;
                break;
            case 'c':
                if (m == 0) tif->tif_flags &= ~TIFF_STRIPCHOP;
                break;
            case 'h':
                tif->tif_flags |= TIFF_HEADERONLY;
                break;
            case '8':
                if (m & kModeCreate) tif->tif_flags |= TIFF_BIGTIFF;
                break;
            default:
                break;
        }
    }

    bool ok = false;
    // Truncation short-circuits the test, so the old contents are never read. Otherwise a file too
    // short for 8 bytes is an error in read-only mode and gets a new header in a writable one.
    if ((m & kModeTruncate) || !ReadOK(tif, &tif->tif_header, sizeof(TIFFHeaderClassic))) {
        if (tif->tif_mode == 0) {
            TIFFErrorExt(tif->tif_clientdata, name, "Cannot read TIFF header");
        } else {
            ok = write_new_header(tif);
            if (ok) return tif;
        }
    } else if (check_header(tif)) {
        tif->tif_flags |= TIFF_MYBUFFER;
        tif->tif_rawcp = tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
        tif->tif_rawdataoff = 0;
        tif->tif_rawdataloaded = 0;
        // Appending starts from a default directory and does not parse the existing ones.
        if (mode[0] == 'a') {
            if (TIFFDefaultDirectory(tif)) return tif;
        } else {
            tif->tif_nextdiroff = isBigTIFF(tif) ? tif->tif_header.big.tiff_diroff
                                                 : tif->tif_header.classic.tiff_diroff;
            if (tif->tif_flags & TIFF_MAPPED) {
                void* base = nullptr;
                toff_t size = 0;
                // Mapping is optional: when it fails, or the size does not fit the signed
                // tif_size, the flag is cleared and opening goes on without it.
                if (TIFFMapFileContents(tif, &base, &size)) {
                    if (size <= static_cast<toff_t>(kTmsizeMax)) {
                        tif->tif_base = static_cast<uint8_t*>(base);
                        tif->tif_size = static_cast<tmsize_t>(size);
                    } else {
                        TIFFUnmapFileContents(tif, base, size);
                        tif->tif_flags &= ~TIFF_MAPPED;
                    }
                } else {
                    tif->tif_flags &= ~TIFF_MAPPED;
                }
            }
            // The offset of the first directory is already in tif_nextdiroff, so the caller can
            // still read that directory later.
            if (tif->tif_flags & TIFF_HEADERONLY) return tif;
            if (TIFFReadDirectory(tif)) {
                tif->tif_rawcc = -1;
                tif->tif_flags |= TIFF_BUFFERSETUP;
                return tif;
            }
        }
    }
    tif->tif_mode = 0;  // nothing is flushed
    TIFFCleanup(tif);
    return nullptr;
}

const char* TIFFFileName(TIFF* tif) {
    return tif->tif_name;
}

// Stores the pointer without copying, so the new name must outlive its use by the handle. The
// first name returned lies inside the handle's own block and must not be freed.
const char* TIFFSetFileName(TIFF* tif, const char* name) {
    const char* old = tif->tif_name;
    tif->tif_name = const_cast<char*>(name);
    return old;
}

// TIFFClientOpen does not set the descriptor, so it leaves the 0 of the cleared block until
// TIFFSetFileno is called.
int TIFFFileno(TIFF* tif) {
    return tif->tif_fd;
}

int TIFFSetFileno(TIFF* tif, int fd) {
    const int old = tif->tif_fd;
    tif->tif_fd = fd;
    return old;
}

thandle_t TIFFClientdata(TIFF* tif) {
    return tif->tif_clientdata;
}

thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue) {
    thandle_t old = tif->tif_clientdata;
    tif->tif_clientdata = newvalue;
    return old;
}

// A file opened with "w" reports kModeReadWrite, without the create and truncate bits.
int TIFFGetMode(TIFF* tif) {
    return tif->tif_mode;
}

int TIFFSetMode(TIFF* tif, int mode) {
    const int old = tif->tif_mode;
    tif->tif_mode = mode;
    return old;
}

int TIFFIsTiled(TIFF* tif) {
    return isTiled(tif) ? 1 : 0;
}

int TIFFIsByteSwapped(TIFF* tif) {
    return (tif->tif_flags & TIFF_SWAB) ? 1 : 0;
}

int TIFFIsUpSampled(TIFF* tif) {
    return (tif->tif_flags & TIFF_UPSAMPLED) ? 1 : 0;
}

int TIFFIsMSB2LSB(TIFF* tif) {
    return isFillOrder(tif, FILLORDER_MSB2LSB) ? 1 : 0;
}

// Tells the order from the stored magic, whereas TIFFIsByteSwapped looks at the swap flag.
int TIFFIsBigEndian(TIFF* tif) {
    return tif->tif_header.common.tiff_magic == TIFF_BIGENDIAN ? 1 : 0;
}

uint32_t TIFFCurrentRow(TIFF* tif) {
    return tif->tif_row;
}

uint16_t TIFFCurrentDirectory(TIFF* tif) {
    return tif->tif_curdir;
}

uint32_t TIFFCurrentStrip(TIFF* tif) {
    return tif->tif_curstrip;
}

uint32_t TIFFCurrentTile(TIFF* tif) {
    return tif->tif_curtile;
}

TIFFReadWriteProc TIFFGetReadProc(TIFF* tif) {
    return tif->tif_readproc;
}

TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif) {
    return tif->tif_writeproc;
}

TIFFSeekProc TIFFGetSeekProc(TIFF* tif) {
    return tif->tif_seekproc;
}

TIFFCloseProc TIFFGetCloseProc(TIFF* tif) {
    return tif->tif_closeproc;
}

TIFFSizeProc TIFFGetSizeProc(TIFF* tif) {
    return tif->tif_sizeproc;
}

// After TIFFClientOpen this may be the dummy procedure rather than one the caller passed.
TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif) {
    return tif->tif_mapproc;
}

TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif) {
    return tif->tif_unmapproc;
}

}  // extern "C"
