// Writing image data: scanlines, strips and tiles through the codec or raw, the raw write buffer,
// the strip arrays while they fill, and where each strip's bytes go in the file.
#include <algorithm>

#include "core/tiffiop.h"

namespace {

// The first-write checks, once per directory; writing tiles to a stripped image (or the other
// way round) is refused every time.
bool WRITECHECK(TIFF* tif, bool tiles, const char* module) {
    // TIFFWriteCheck sets TIFF_BEENWRITING when it succeeds, so a failed check is repeated in full
    // on the next call.
    if (!(tif->tif_flags & TIFF_BEENWRITING)) return TIFFWriteCheck(tif, tiles, module) != 0;
    if (tiles != isTiled(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     tiles ? "Can not write tiles to a stripped image"
                           : "Can not write scanlines to a tiled image");
        return false;
    }
    return true;
}

// Both conditions count, because a failed TIFFWriteBufferSetup can leave the flag set with no
// buffer. The size of -1 asks for the default size.
bool BUFFERCHECK(TIFF* tif) {
    return ((tif->tif_flags & TIFF_BUFFERSETUP) && tif->tif_rawdata) ||
           TIFFWriteBufferSetup(tif, nullptr, -1);
}

// Strips of separate planes follow one another, so with 10 strips per image strip 23 belongs to
// plane 2. Zero strips per image gives plane 0 and avoids the division.
uint16_t plane_of(const TIFF* tif, uint32_t strip) {
    const uint32_t per = tif->tif_dir.td_stripsperimage;
    return per ? static_cast<uint16_t>(strip / per) : 0;
}

// A strip whose coder did not start is not being written: the next row starts it again.
int strip_not_started(TIFF* tif) {
    tif->tif_curstrip = UINT32_MAX;
    return -1;
}

// The row is counted inside the strip's own plane: with 10 strips per image and 8 rows per strip,
// strip 23 starts at row 24.
uint32_t first_row(const TIFF* tif, uint32_t strip) {
    const uint32_t per = tif->tif_dir.td_stripsperimage ? tif->tif_dir.td_stripsperimage : 1;
    return (strip % per) * tif->tif_dir.td_rowsperstrip;
}

// Grows both strip arrays (zeroed) to hold n more entries; contiguous images only.
bool TIFFGrowStrips(TIFF* tif, uint32_t delta, const char* module) {
    TIFFDirectory* td = &tif->tif_dir;
    // Summed in 64 bits so that a total beyond the 32-bit strip count is seen and refused.
    const uint64_t n = uint64_t{td->td_nstrips} + delta;
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    if (n <= UINT32_MAX) {
        offsets = static_cast<uint64_t*>(
            _TIFFrealloc(td->td_stripoffset, static_cast<tmsize_t>(n * sizeof(uint64_t))));
        // Stored at once, because a successful realloc has already released the old block, even if
        // the second array then fails to grow.
        if (offsets) td->td_stripoffset = offsets;
        counts = static_cast<uint64_t*>(
            _TIFFrealloc(td->td_stripbytecount, static_cast<tmsize_t>(n * sizeof(uint64_t))));
        if (counts) td->td_stripbytecount = counts;
    }
    if (!offsets || !counts) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space to expand strip arrays");
        // The two arrays may now differ in length, so no index may count as valid.
        td->td_nstrips = 0;
        return false;
    }
    // Zero offset and count mark a strip as not yet placed, which TIFFAppendToStrip relies on.
    memset(offsets + td->td_nstrips, 0, delta * sizeof(uint64_t));
    memset(counts + td->td_nstrips, 0, delta * sizeof(uint64_t));
    td->td_nstrips = static_cast<uint32_t>(n);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return true;
}

// Moves the bytes of a strip to the end of the file (so that more can be appended to it) and
// leaves the file positioned behind them.
bool relocate_strip(TIFF* tif, uint32_t strip, const char* module) {
    // The old bytes are read completely before anything is written, and the directory entry
    // changes only after the write succeeded. Until then the strip still points to its old data.
    TIFFDirectory* td = &tif->tif_dir;
    const uint64_t count = td->td_stripbytecount[strip];
    const uint64_t off = td->td_stripoffset[strip];
    if (count > static_cast<uint64_t>(kTmsizeMax)) return false;
    // Bytes the file does not hold cannot be moved; they are not allocated for either (a file
    // size of 0 is unknown).
    const uint64_t filesize = TIFFGetFileSize(tif);
    // Written as a subtraction after the offset check, so that off + count cannot overflow.
    const bool held = filesize == 0 || (off <= filesize && count <= filesize - off);
    auto* bytes = held ? static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(count))) : nullptr;
    const bool ok = bytes && SeekOK(tif, off) && ReadOK(tif, bytes, static_cast<tmsize_t>(count));
    if (!ok) {
        _TIFFfree(bytes);
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot move strip %lu to append to it",
                     static_cast<unsigned long>(strip));
        return false;
    }
    const uint64_t end = TIFFSeekFile(tif, 0, SEEK_END);
    const bool written = end != ~uint64_t{0} && WriteOK(tif, bytes, static_cast<tmsize_t>(count));
    _TIFFfree(bytes);
    if (!written) {
        TIFFErrorExt(tif->tif_clientdata, module, "Write error at scanline %lu",
                     static_cast<unsigned long>(tif->tif_row));
        return false;
    }
    // The count stays the same; only the place moved. TIFFAppendToStrip then continues at
    // tif_curoff, directly behind the copy.
    td->td_stripoffset[strip] = end;
    tif->tif_curoff = end + count;
    tif->tif_flags |= TIFF_DIRTYSTRIP;
    return true;
}

// Writes cc bytes as the next part of a strip (or tile), placing the strip when it starts.
int TIFFAppendToStrip(TIFF* tif, uint32_t strip, const uint8_t* data, tmsize_t cc) {
    static const char module[] = "TIFFAppendToStrip";
    TIFFDirectory* td = &tif->tif_dir;
    uint64_t old_count = td->td_stripbytecount[strip];
    if (td->td_stripoffset[strip] == 0 || tif->tif_curoff == 0) {
        // A fresh placement: over the old data when it had room, else at the end of the file.
        if (td->td_stripbytecount[strip] != 0 && td->td_stripoffset[strip] != 0 &&
            td->td_stripbytecount[strip] >= static_cast<uint64_t>(cc)) {
            // Old data is reused only if the first chunk fits: 900 bytes go over a strip of 1000,
            // while 1100 go to the end of the file.
            if (!SeekOK(tif, td->td_stripoffset[strip])) {
                TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu",
                             static_cast<unsigned long>(tif->tif_row));
                return 0;
            }
        } else {
            td->td_stripoffset[strip] = TIFFSeekFile(tif, 0, SEEK_END);
            tif->tif_flags |= TIFF_DIRTYSTRIP;
        }
        tif->tif_curoff = td->td_stripoffset[strip];
        // The old count is kept for the comparison at the end, since the count itself restarts at
        // zero and is summed up again chunk by chunk.
        old_count = td->td_stripbytecount[strip];
        td->td_stripbytecount[strip] = 0;
    } else if (td->td_stripoffset[strip] + td->td_stripbytecount[strip] != tif->tif_curoff) {
        // More bytes for a strip other than the one written last: continue at its end when that
        // is the end of the file, else move it there first, so no other strip is overwritten.
        const uint64_t end = td->td_stripoffset[strip] + td->td_stripbytecount[strip];
        // The strip already ends the file, so it can grow in place without a copy.
        if (TIFFSeekFile(tif, 0, SEEK_END) == end)
            tif->tif_curoff = end;
        else if (!relocate_strip(tif, strip, module))
            return 0;
    }
    uint64_t m = tif->tif_curoff + static_cast<uint64_t>(cc);
    // Classic TIFF has 32-bit offsets. Cutting the sum makes an overflow visible as a wrap:
    // 4294967000 + 1000 becomes 704, which is less than tif_curoff. For BigTIFF the same test
    // catches a 64-bit wrap.
    if (!isBigTIFF(tif)) m = static_cast<uint32_t>(m);
    if (m < tif->tif_curoff || m < static_cast<uint64_t>(cc)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Maximum TIFF file size exceeded");
        return 0;
    }
    // The seek is needed because finding the end of the file or relocating a strip may have left
    // the file position elsewhere.
    if (!SeekOK(tif, tif->tif_curoff) || !WriteOK(tif, data, cc)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Write error at scanline %lu",
                     static_cast<unsigned long>(tif->tif_row));
        return 0;
    }
    tif->tif_curoff = m;
    td->td_stripbytecount[strip] += static_cast<uint64_t>(cc);
    // A strip rewritten in place with the same length leaves its directory entry valid, so nothing
    // is marked dirty.
    if (td->td_stripbytecount[strip] != old_count) tif->tif_flags |= TIFF_DIRTYSTRIP;
    return 1;
}

// Writes the buffered encoded bytes, bit-reversed when FillOrder asks for it.
bool flush_raw(TIFF* tif, uint32_t index) {
    if (tif->tif_rawcc <= 0) return true;
    if (needsBitReversal(tif)) TIFFReverseBits(tif->tif_rawdata, tif->tif_rawcc);
    return TIFFAppendToStrip(tif, index, tif->tif_rawdata, tif->tif_rawcc) != 0;
}

// Raw buffer large enough that a rewritten strip's first chunk shows whether it still fits.
// Room past the end of the file holds nothing to overwrite, so a count reaching beyond it (from
// a damaged file) is taken only as far as the file goes; a file size of 0 is unknown.
bool prepare_rewrite(TIFF* tif, uint32_t strip) {
    const uint64_t count = tif->tif_dir.td_stripbytecount[strip];
    // Nothing was written here before, so there is no old data to fit into.
    if (count == 0) return true;
    uint64_t room = count;
    const uint64_t filesize = TIFFGetFileSize(tif);
    const uint64_t off = tif->tif_dir.td_stripoffset[strip];
    if (filesize != 0) room = off > filesize ? 0 : std::min(count, filesize - off);
    // The buffer has to exceed the room. Otherwise a first chunk that fits could be placed over
    // the old data and a later one would run into whatever follows.
    if (static_cast<uint64_t>(tif->tif_rawdatasize) <= room) {
        if (room > static_cast<uint64_t>(kTmsizeMax) - 1024) return false;
        // Rounds room + 1 up to a multiple of 1024: a room of 8192 gives 9216. The limit above
        // keeps this sum within tmsize_t.
        const auto size = static_cast<tmsize_t>((room + 1 + 1023) & ~uint64_t{1023});
        if (!TIFFWriteBufferSetup(tif, nullptr, size)) return false;
    }
    // Makes TIFFAppendToStrip choose the place again, over the old data or at the end of the file.
    tif->tif_curoff = 0;
    return true;
}

}  // namespace

extern "C" {

// Checks that the directory is complete enough to write, fills in what can be derived, and caches
// the tile and scanline sizes that the write calls use. TIFF_BEENWRITING is set last, so any
// failure leaves the directory unmarked.
int TIFFWriteCheck(TIFF* tif, int tiles, const char* module) {
    TIFFDirectory* td = &tif->tif_dir;
    if (tif->tif_mode == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "File not open for writing");
        return 0;
    }
    if ((tiles != 0) != isTiled(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     tiles ? "Can not write tiles to a stripped image"
                           : "Can not write scanlines to a tiled image");
        return 0;
    }
    _TIFFFillStriles(tif);
    if (!TIFFFieldSet(td, FIELD_IMAGEDIMENSIONS)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Must set \"ImageWidth\" before writing data");
        return 0;
    }
    if (td->td_samplesperpixel == 1) {
        // With one sample both layouts are the same, so a missing tag can be filled in. With more
        // samples the caller has to choose.
        if (!TIFFFieldSet(td, FIELD_PLANARCONFIG)) td->td_planarconfig = PLANARCONFIG_CONTIG;
    } else if (!TIFFFieldSet(td, FIELD_PLANARCONFIG)) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Must set \"PlanarConfiguration\" before writing data");
        return 0;
    }
    // Arrays that already exist are kept, so offsets and counts of an image being updated survive.
    if (!td->td_stripoffset && !TIFFSetupStrips(tif)) {
        td->td_nstrips = 0;
        TIFFErrorExt(tif->tif_clientdata, module, "No space for %s arrays",
                     isTiled(tif) ? "tile" : "strip");
        return 0;
    }
    if (isTiled(tif)) {
        tif->tif_tilesize = TIFFTileSize(tif);
        if (tif->tif_tilesize == 0) return 0;
    } else {
        // Stripped images have no tile size; -1 marks that.
        tif->tif_tilesize = -1;
    }
    tif->tif_scanlinesize = TIFFScanlineSize(tif);
    if (tif->tif_scanlinesize == 0) return 0;
    tif->tif_flags |= TIFF_BEENWRITING;
    return 1;
}

// Allocates zeroed offset and byte count arrays, one entry for each strip or tile of all planes,
// and replaces any existing ones. An image with no strips fails too, since _TIFFmalloc refuses a
// size of zero.
int TIFFSetupStrips(TIFF* tif) {
    TIFFDirectory* td = &tif->tif_dir;
    if (isTiled(tif)) {
        // With the length still unknown the arrays start with one entry per sample; for strips,
        // TIFFGrowStrips extends them as rows arrive.
        td->td_stripsperimage = TIFFFieldSet(td, FIELD_TILEDIMENSIONS) && td->td_imagelength == 0
                                    ? td->td_samplesperpixel
                                    : TIFFNumberOfTiles(tif);
    } else {
        td->td_stripsperimage = TIFFFieldSet(td, FIELD_ROWSPERSTRIP) && td->td_imagelength == 0
                                    ? td->td_samplesperpixel
                                    : TIFFNumberOfStrips(tif);
    }
    td->td_nstrips = td->td_stripsperimage;
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE)
        td->td_stripsperimage /= td->td_samplesperpixel;
    const auto bytes = static_cast<tmsize_t>(td->td_nstrips) * 8;
    _TIFFfree(td->td_stripoffset);
    _TIFFfree(td->td_stripbytecount);
    td->td_stripoffset = static_cast<uint64_t*>(_TIFFmalloc(bytes));
    td->td_stripbytecount = static_cast<uint64_t*>(_TIFFmalloc(bytes));
    if (!td->td_stripoffset || !td->td_stripbytecount) {
        _TIFFfree(td->td_stripoffset);
        _TIFFfree(td->td_stripbytecount);
        // Both pointers are cleared together, so neither array exists without the other and
        // TIFFWriteCheck will try again.
        td->td_stripoffset = td->td_stripbytecount = nullptr;
        return 0;
    }
    memset(td->td_stripoffset, 0, static_cast<size_t>(bytes));
    memset(td->td_stripbytecount, 0, static_cast<size_t>(bytes));
    TIFFSetFieldBit(td, FIELD_STRIPOFFSETS);
    TIFFSetFieldBit(td, FIELD_STRIPBYTECOUNTS);
    return 1;
}

// Installs the caller's buffer, or allocates one if bp is null. Bytes still waiting in the old
// buffer are dropped, so they have to be flushed first. TIFF_MYBUFFER records ownership: only a
// buffer allocated here is freed here.
int TIFFWriteBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
    static const char module[] = "TIFFWriteBufferSetup";
    if (tif->tif_rawdata) {
        if (tif->tif_flags & TIFF_MYBUFFER) {
            _TIFFfree(tif->tif_rawdata);
            tif->tif_flags &= ~TIFF_MYBUFFER;
        }
        tif->tif_rawdata = nullptr;
    }
    if (size == -1) {
        size = isTiled(tif) ? tif->tif_tilesize : TIFFStripSize(tif);
        // Small strips still get 8192 bytes, and any buffer passed along with -1 is ignored.
        if (size < 8192) size = 8192;
        bp = nullptr;
    }
    if (!bp) {
        bp = _TIFFmalloc(size);
        if (!bp) {
            TIFFErrorExt(tif->tif_clientdata, module, "No space for output buffer");
            return 0;
        }
        tif->tif_flags |= TIFF_MYBUFFER;
    } else {
        tif->tif_flags &= ~TIFF_MYBUFFER;
    }
    tif->tif_rawdata = static_cast<uint8_t*>(bp);
    tif->tif_rawdatasize = size;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_flags |= TIFF_BUFFERSETUP;
    return 1;
}

// Rows of one strip are encoded into the raw buffer one after another; moving to another strip
// flushes the previous one first. A row past the end enlarges a contiguous image. Returns the
// encoder's status, or -1 if the row could not be started.
int TIFFWriteScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample) {
    static const char module[] = "TIFFWriteScanline";
    TIFFDirectory* td = &tif->tif_dir;
    if (!WRITECHECK(tif, false, module)) return -1;
    if (!BUFFERCHECK(tif)) return -1;
    tif->tif_flags |= TIFF_BUF4WRITE;
    bool imagegrew = false;
    if (row >= td->td_imagelength) {
        // Planes are stored one after another, so a longer image would shift the strip numbers of
        // every plane after the first.
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Can not change \"ImageLength\" when using separate planes");
            return -1;
        }
        td->td_imagelength = row + 1;
        imagegrew = true;
    }
    uint32_t strip;
    if (!_TIFFScanlineStrip(tif, row, sample, module, &strip)) return -1;
    // A row beyond the strips grows the arrays as far as it needs.
    if (strip >= td->td_nstrips && !TIFFGrowStrips(tif, strip - td->td_nstrips + 1, module))
        return -1;
    if (strip != tif->tif_curstrip) {
        // Must come before tif_curstrip changes, because TIFFFlushData1 uses that field to decide
        // where the buffered bytes belong.
        if (!TIFFFlushData(tif)) return -1;
        tif->tif_curstrip = strip;
        if (imagegrew && strip >= td->td_stripsperimage)
            td->td_stripsperimage = TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
        tif->tif_row = first_row(tif, strip);
        if (!(tif->tif_flags & TIFF_CODERSETUP)) {
            if (!tif->tif_setupencode(tif)) return strip_not_started(tif);
            tif->tif_flags |= TIFF_CODERSETUP;
        }
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
        if (td->td_stripbytecount[strip] > 0) {
            // With a count of zero TIFFAppendToStrip cannot reuse the old place. The final size is
            // unknown while rows still arrive, so an overrun could not be ruled out.
            td->td_stripbytecount[strip] = 0;  // a rewritten strip goes to the end of the file
            tif->tif_curoff = 0;
        }
        if (!tif->tif_preencode(tif, sample)) return strip_not_started(tif);
        // Records that the encoder still has to be finished. The whole-strip and whole-tile calls
        // clear the flag and call tif_postencode themselves.
        tif->tif_flags |= TIFF_POSTENCODE;
    }
    if (row != tif->tif_row) {
        // Going back restarts the strip and then seeks forward: with 8 rows per strip, a request
        // for row 10 after row 12 resets to row 8 and skips 2.
        if (row < tif->tif_row) {
            tif->tif_row = first_row(tif, strip);
            tif->tif_rawcp = tif->tif_rawdata;
        }
        if (!tif->tif_seek(tif, row - tif->tif_row)) return -1;
        tif->tif_row = row;
    }
    // The hook gets the caller's buffer itself, not a copy, so the contents may be changed after
    // the call.
    tif->tif_postdecode(tif, static_cast<uint8_t*>(buf), tif->tif_scanlinesize);
    const int status =
        tif->tif_encoderow(tif, static_cast<uint8_t*>(buf), tif->tif_scanlinesize, sample);
    tif->tif_row = row + 1;
    return status;
}

// Encodes a whole strip in one call. Returns cc, the number of input bytes and not of encoded
// ones; 0 if the encoder failed; -1 for any other error.
tmsize_t TIFFWriteEncodedStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc) {
    static const char module[] = "TIFFWriteEncodedStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (!WRITECHECK(tif, false, module)) return -1;
    if (strip >= td->td_nstrips) {
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Can not grow image by strips when using separate planes");
            return -1;
        }
        // The arrays grow by one strip; an index further on is refused.
        if (strip > td->td_nstrips) {
            TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu",
                         static_cast<unsigned long>(strip),
                         static_cast<unsigned long>(td->td_nstrips));
            return -1;
        }
        if (!TIFFGrowStrips(tif, 1, module)) return -1;
        // Updated before first_row and plane_of are used, as both divide by it.
        td->td_stripsperimage = TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
    }
    if (!BUFFERCHECK(tif)) return -1;
    tif->tif_flags |= TIFF_BUF4WRITE;
    tif->tif_curstrip = strip;
    tif->tif_row = first_row(tif, strip);
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!tif->tif_setupencode(tif)) return -1;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    // This may replace the raw buffer, so the write pointer is set only afterwards.
    if (!prepare_rewrite(tif, strip)) return -1;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    tif->tif_flags &= ~TIFF_POSTENCODE;
    if (!tif->tif_preencode(tif, plane_of(tif, strip))) return -1;
    tif->tif_postdecode(tif, static_cast<uint8_t*>(data), cc);
    // An encoder's -1 is a failure as much as its 0.
    if (tif->tif_encodestrip(tif, static_cast<uint8_t*>(data), cc, plane_of(tif, strip)) <= 0)
        return 0;
    if (!tif->tif_postencode(tif)) return -1;
    // Writes what remains in the buffer after tif_postencode has finished the strip.
    if (!flush_raw(tif, strip)) return -1;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    return cc;
}

// Works like TIFFWriteEncodedStrip, but a tile number past the end is refused, since the tile
// arrays are not grown.
tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32_t tile, void* data, tmsize_t cc) {
    static const char module[] = "TIFFWriteEncodedTile";
    TIFFDirectory* td = &tif->tif_dir;
    if (!WRITECHECK(tif, true, module)) return -1;
    if (tile >= td->td_nstrips) {
        TIFFErrorExt(tif->tif_clientdata, module, "Tile %lu out of range, max %lu",
                     static_cast<unsigned long>(tile), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    if (!BUFFERCHECK(tif)) return -1;
    tif->tif_flags |= TIFF_BUF4WRITE;
    tif->tif_curtile = tile;
    if (!prepare_rewrite(tif, tile)) return -1;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    const uint32_t across = TIFFhowmany_32(td->td_imagewidth, td->td_tilewidth);
    const uint32_t down = TIFFhowmany_32(td->td_imagelength, td->td_tilelength);
    if (across && down) {
        // Position of the tile's corner inside its plane. With 4 tiles across, 3 down and 256 by
        // 256 tiles, tile 9 is at column 256 and row 512; the remainder by down makes each plane
        // start at row 0 again.
        tif->tif_col = (tile % across) * td->td_tilewidth;
        tif->tif_row = ((tile / across) % down) * td->td_tilelength;
    }
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!tif->tif_setupencode(tif)) return -1;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    tif->tif_flags &= ~TIFF_POSTENCODE;
    if (!tif->tif_preencode(tif, plane_of(tif, tile))) return -1;
    // Anything that is not a valid part of a tile means the whole tile; TIFFWriteTile passes -1
    // for this.
    if (cc < 1 || cc > tif->tif_tilesize) cc = tif->tif_tilesize;
    tif->tif_postdecode(tif, static_cast<uint8_t*>(data), cc);
    if (tif->tif_encodetile(tif, static_cast<uint8_t*>(data), cc, plane_of(tif, tile)) <= 0)
        return 0;
    if (!tif->tif_postencode(tif)) return -1;
    if (!flush_raw(tif, tile)) return -1;
    tif->tif_rawcc = 0;
    tif->tif_rawcp = tif->tif_rawdata;
    return cc;
}

// The check has to come first, because TIFFComputeTile would turn coordinates outside the image
// into the number of some other tile.
tmsize_t TIFFWriteTile(TIFF* tif, void* buf, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    if (!TIFFCheckTile(tif, x, y, z, s)) return -1;
    return TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, -1);
}

// Stores bytes as given, without codec, raw buffer or bit reversal, so the data must already be in
// the file's compression and bit order. Repeated calls for one strip append to it. Returns cc or
// -1.
tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc) {
    static const char module[] = "TIFFWriteRawStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (!WRITECHECK(tif, false, module)) return -1;
    if (strip >= td->td_nstrips) {
        if (td->td_planarconfig == PLANARCONFIG_SEPARATE) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Can not grow image by strips when using separate planes");
            return -1;
        }
        if (strip > td->td_nstrips) {
            TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu",
                         static_cast<unsigned long>(strip),
                         static_cast<unsigned long>(td->td_nstrips));
            return -1;
        }
        if (strip >= td->td_stripsperimage)
            td->td_stripsperimage = TIFFhowmany_32(td->td_imagelength, td->td_rowsperstrip);
        if (!TIFFGrowStrips(tif, 1, module)) return -1;
    }
    tif->tif_curstrip = strip;
    tif->tif_row = first_row(tif, strip);
    return TIFFAppendToStrip(tif, strip, static_cast<uint8_t*>(data), cc) ? cc : -1;
}

// The raw counterpart for tiles: it appends like TIFFWriteRawStrip but does not extend the arrays.
tmsize_t TIFFWriteRawTile(TIFF* tif, uint32_t tile, void* data, tmsize_t cc) {
    static const char module[] = "TIFFWriteRawTile";
    if (!WRITECHECK(tif, true, module)) return -1;
    if (tile >= tif->tif_dir.td_nstrips) {
        TIFFErrorExt(tif->tif_clientdata, module, "Tile %lu out of range, max %lu",
                     static_cast<unsigned long>(tile),
                     static_cast<unsigned long>(tif->tif_dir.td_nstrips));
        return -1;
    }
    return TIFFAppendToStrip(tif, tile, static_cast<uint8_t*>(data), cc) ? cc : -1;
}

// Sets where the next append is expected to continue. A value of 0 makes TIFFAppendToStrip place
// the strip afresh.
void TIFFSetWriteOffset(TIFF* tif, toff_t off) {
    tif->tif_curoff = off;
}

int TIFFFlushData1(TIFF* tif) {
    // The flag shows that the bytes were put there for writing; without it the buffer contents
    // must not go to the file.
    if (tif->tif_rawcc > 0 && (tif->tif_flags & TIFF_BUF4WRITE)) {
        if (!flush_raw(tif, isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip)) return 0;
        // Marks the buffer empty only after a successful write, so the next flush does not append
        // the same bytes again.
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
    }
    return 1;
}

}  // extern "C"
