// Reading image data: raw strips and tiles, decoded strips, tiles and scanlines, from the file
// through the client procedures or straight from its mapped image, with bit reversal.
#include <algorithm>

#include "core/tiffiop.h"

namespace {

// The strip or tile arrays a read needs; a directory that failed to read may lack them.
bool have_arrays(TIFF* tif) {
    // The call comes first because the chain stops at its failure, so the two pointers are looked
    // at only after it has returned true. Code that passes this test indexes both arrays without
    // testing them for null again.
    return _TIFFFillStriles(tif) && tif->tif_dir.td_stripbytecount && tif->tif_dir.td_stripoffset;
}

// Strips and tiles whose byte count the file's size does not back are read in steps from here.
constexpr tmsize_t kReadStep = tmsize_t{1} << 20;

// The public read calls run this test before they touch the directory. TIFFFillStrip and
// TIFFFillTile do not, so their callers have to know the mode and layout already.
bool TIFFCheckRead(TIFF* tif, bool tiles) {
    if (tif->tif_mode == 1) {  // write-only, reachable through TIFFSetMode
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "File not open for reading");
        return false;
    }
    if (tiles != isTiled(tif)) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                     tiles ? "Can not read tiles from a stripped image"
                           : "Can not read scanlines from a tiled image");
        return false;
    }
    return true;
}

// The sample plane of a strip or tile.
uint16_t plane_of(const TIFF* tif, uint32_t strip) {
    // Planes follow one another in the arrays, so with 10 strips per plane strip 23 gives 23 / 10
    // = plane 2. A count of zero yields plane 0 instead of a division by zero.
    const uint32_t per = tif->tif_dir.td_stripsperimage;
    return per ? static_cast<uint16_t>(strip / per) : 0;
}

// The row and column are the handle's current position. TIFFStartStrip and TIFFStartTile move it
// only after the data is loaded, so during a load it still describes the place reached before.
void report_short_read(TIFF* tif, uint32_t index, uint64_t got, tmsize_t size, const char* module,
                       bool tile) {
    const auto row = static_cast<unsigned long>(tif->tif_row);
    const auto col = static_cast<unsigned long>(tif->tif_col);
    const auto n = static_cast<unsigned long long>(got);
    const auto expected = static_cast<unsigned long long>(size);
    if (isMapped(tif)) {
        const auto ix = static_cast<unsigned long>(index);
        if (tile) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Read error at row %lu, col %lu, tile %lu; got %llu bytes, expected "
                         "%llu",
                         row, col, ix, n, expected);
        } else {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Read error at scanline %lu, strip %lu; got %llu bytes, expected %llu",
                         row, ix, n, expected);
        }
    } else if (tile) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Read error at row %lu, col %lu; got %llu bytes, expected %llu", row, col, n,
                     expected);
    } else {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Read error at scanline %lu; got %llu bytes, expected %llu", row, n, expected);
    }
}

// Bytes of the mapped image from the strip or tile's offset on, at most size.
uint64_t mapped_bytes(const TIFF* tif, uint32_t index, tmsize_t size) {
    const uint64_t off = tif->tif_dir.td_stripoffset[index];
    const auto mapsize = static_cast<uint64_t>(tif->tif_size);
    // Testing the offset first keeps the unsigned subtraction below from wrapping. With a mapping
    // of 1000 bytes and a size of 200, offset 900 gives 100 and offset 1200 gives 0.
    if (off > mapsize) return 0;
    return mapsize - off < static_cast<uint64_t>(size) ? mapsize - off
                                                       : static_cast<uint64_t>(size);
}

// Reports its own failure, so callers just return their error value.
bool seek_to(TIFF* tif, uint32_t index, const char* module, bool tile) {
    if (SeekOK(tif, tif->tif_dir.td_stripoffset[index])) return true;
    const auto row = static_cast<unsigned long>(tif->tif_row);
    const auto ix = static_cast<unsigned long>(index);
    if (tile) {
        TIFFErrorExt(tif->tif_clientdata, module, "Seek error at row %lu, col %lu, tile %lu", row,
                     static_cast<unsigned long>(tif->tif_col), ix);
    } else {
        TIFFErrorExt(tif->tif_clientdata, module, "Seek error at scanline %lu, strip %lu", row, ix);
    }
    return false;
}

// Reads exactly size bytes of a strip or tile at its offset, from the mapping or the file.
tmsize_t read_raw(TIFF* tif, uint32_t index, void* buf, tmsize_t size, const char* module,
                  bool tile) {
    if (isMapped(tif)) {
        // The available length is checked before the copy, so nothing outside the mapping is read
        // and a short strip or tile leaves buf untouched.
        const uint64_t n = mapped_bytes(tif, index, size);
        if (n != static_cast<uint64_t>(size)) {
            report_short_read(tif, index, n, size, module, tile);
            return -1;
        }
        _TIFFmemcpy(buf, tif->tif_base + tif->tif_dir.td_stripoffset[index], size);
        return size;
    }
    if (!seek_to(tif, index, module, tile)) return -1;
    // A size of zero skips the client procedure and counts as a complete read of 0 bytes.
    const tmsize_t cc = size > 0 ? tif->tif_readproc(tif->tif_clientdata, buf, size) : 0;
    if (cc != size) {
        // A negative result is reported as 0 bytes, since the cast to unsigned would otherwise
        // print an enormous count.
        report_short_read(tif, index, cc < 0 ? 0 : static_cast<uint64_t>(cc), size, module, tile);
        return -1;
    }
    return size;
}

// Reads size bytes of a strip or tile from the file into the library's own buffer, which holds
// at least first bytes. A byte count that the file's size does not back may be anything the
// file says, so the buffer then grows by doubling as the data arrives: memory follows the data
// actually read, not the count.
bool read_growing(TIFF* tif, uint32_t index, tmsize_t size, const char* module, bool tile) {
    // One seek is enough: each read below continues where the one before it ended.
    if (!seek_to(tif, index, module, tile)) return false;
    tmsize_t got = 0;
    while (got < size) {
        // Growth waits until the buffer is full. Its size must be positive on entry, because
        // doubling zero would never make room; fill() sees to that.
        if (got == tif->tif_rawdatasize) {
            // Comparing with size / 2 means the doubling cannot overflow or pass size. For a count
            // of 5 MiB and a 1 MiB buffer the sizes run 1, 2, 4 and then 5 MiB.
            const tmsize_t grown =
                tif->tif_rawdatasize > size / 2 ? size : 2 * tif->tif_rawdatasize;
            // The result goes into a local first, so the buffer pointer and its size change
            // together and only on success. After a failure the handle still holds the old buffer.
            auto* p = static_cast<uint8_t*>(_TIFFrealloc(tif->tif_rawdata, grown));
            if (!p) {
                TIFFErrorExt(tif->tif_clientdata, "TIFFReadBufferSetup",
                             "No space for data buffer at scanline %lu",
                             static_cast<unsigned long>(tif->tif_row));
                return false;
            }
            tif->tif_rawdata = p;
            tif->tif_rawdatasize = grown;
        }
        // Limits the read both to the bytes still missing and to the free space. With 1 MiB
        // already read, a 2 MiB buffer and a 5 MiB count, this asks for 1 MiB.
        const tmsize_t want = std::min(size, tif->tif_rawdatasize) - got;
        const tmsize_t cc = tif->tif_readproc(tif->tif_clientdata, tif->tif_rawdata + got, want);
        // A partial read is not retried; the client procedure has to deliver the full amount asked
        // for.
        if (cc != want) {
            report_short_read(tif, index, static_cast<uint64_t>(got + (cc < 0 ? 0 : cc)), size,
                              module, tile);
            return false;
        }
        got += cc;
    }
    return true;
}

// Loads the raw data of a strip or tile into the raw buffer or points it into the mapping.
bool fill(TIFF* tif, uint32_t index, bool tile) {
    // The index is used directly as a subscript, so it must be below td_nstrips on entry. On
    // success the raw data is in place but the decoder has not been started; that is the job of
    // TIFFStartStrip or TIFFStartTile.
    const char* module = tile ? "TIFFFillTile" : "TIFFFillStrip";
    TIFFDirectory* td = &tif->tif_dir;
    if (!have_arrays(tif)) return false;
    // Codecs with this flag get no raw data from here, and the start functions then hand them a
    // null pointer and a zero count.
    if (tif->tif_flags & TIFF_NOREADRAW) return true;
    // UINT32_MAX in this field means that no strip or tile is loaded. It is set before the buffer
    // is given up, so that TIFFReadScanline does not take a lost strip for the current one.
    uint32_t* current = tile ? &tif->tif_curtile : &tif->tif_curstrip;
    const uint64_t bytecount = td->td_stripbytecount[index];
    const auto ix = static_cast<unsigned long>(index);
    if (bytecount == 0) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     tile ? "%llu: Invalid tile byte count, tile %lu"
                          : "Invalid strip byte count %llu, strip %lu",
                     static_cast<unsigned long long>(bytecount), ix);
        return false;
    }
    // Without bit reversal the decoder can read the mapping directly and no copy is made. Reversal
    // rewrites the bytes in place, so that case needs a separate buffer and goes on below.
    if (isMapped(tif) && !needsBitReversal(tif)) {
        // The library's own buffer is freed before its pointer is overwritten, or it would leak. A
        // buffer supplied by the caller is only let go, not freed.
        if ((tif->tif_flags & TIFF_MYBUFFER) && tif->tif_rawdata) {
            _TIFFfree(tif->tif_rawdata);
            tif->tif_rawdata = nullptr;
            tif->tif_rawdatasize = 0;
        }
        // From here the pointer belongs to the mapping. With this flag left set, a later buffer
        // change would pass a mapped address to _TIFFfree.
        tif->tif_flags &= ~TIFF_MYBUFFER;
        const auto size = static_cast<uint64_t>(tif->tif_size);
        const uint64_t off = td->td_stripoffset[index];
        // Testing the count first keeps size - bytecount from wrapping, and no sum of offset and
        // count is formed that could overflow. For 1000 mapped bytes and a count of 300, the
        // highest offset accepted is 700.
        if (bytecount > size || off > size - bytecount) {
            *current = UINT32_MAX;
            if (!tile) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "Read error on strip %lu; got %llu bytes, expected %llu", ix,
                             static_cast<unsigned long long>(off > size ? 0 : size - off),
                             static_cast<unsigned long long>(bytecount));
            }
            return false;
        }
        tif->tif_rawdata = tif->tif_base + off;
        tif->tif_rawdatasize = static_cast<tmsize_t>(bytecount);
        tif->tif_rawdataoff = 0;
        tif->tif_rawdataloaded = static_cast<tmsize_t>(bytecount);
        // Records that the raw pointer refers to the mapping, which must be neither written nor
        // freed. The copying path below tests this flag before it reuses the buffer.
        tif->tif_flags |= TIFF_BUFFERMMAP;
        return true;
    }
    // Sizes passed to the read procedure are signed, so the 64-bit count has to fit before it is
    // narrowed.
    if (bytecount > static_cast<uint64_t>(kTmsizeMax)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Integer overflow");
        return false;
    }
    const auto bytes = static_cast<tmsize_t>(bytecount);
    // The whole count is allocated up front only where the data can be: within the mapped
    // image (past its end the read fails as it is), or within the file's size.
    tmsize_t first = bytes;
    // A mapped file gets this far only when its bits must be reversed. The length is checked
    // before any allocation, so a count running past the mapping costs no memory.
    if (isMapped(tif)) {
        const uint64_t n = mapped_bytes(tif, index, bytes);
        if (n != bytecount) {
            report_short_read(tif, index, n, bytes, module, tile);
            return false;
        }
    } else if (bytes > kReadStep) {
        // The file size is asked for only when the count exceeds 1 MiB. A count of 3 GiB in a 10
        // MiB file then starts with a 1 MiB buffer, and read_growing fails once the data ends.
        const uint64_t filesize = TIFFGetFileSize(tif);
        const uint64_t off = td->td_stripoffset[index];
        if (off > filesize || bytecount > filesize - off) first = kReadStep;
    }
    // Compares the full count, not the first step, so a caller's buffer must hold the whole strip
    // or tile from the start.
    if (bytes > tif->tif_rawdatasize) {
        *current = UINT32_MAX;
        // A buffer supplied by the caller cannot be reallocated here, so one that is too small is
        // an error.
        if (!(tif->tif_flags & TIFF_MYBUFFER)) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         tile ? "Data buffer too small to hold tile %lu"
                              : "Data buffer too small to hold strip %lu",
                         ix);
            return false;
        }
        // An own buffer that already holds the first step is kept, and read_growing enlarges it
        // from its present size.
        if (first > tif->tif_rawdatasize && !TIFFReadBufferSetup(tif, nullptr, first)) return false;
    }
    // The raw pointer still refers to the mapping, so it is replaced before anything is written
    // through it. TIFFReadBufferSetup clears the flag, which makes this a single switch.
    if (tif->tif_flags & TIFF_BUFFERMMAP) {
        *current = UINT32_MAX;
        if (!TIFFReadBufferSetup(tif, nullptr, first)) return false;
    }
    // The buffer is still smaller than the count only when the first step was cut short above.
    // Otherwise everything fits and is read in one go.
    if (bytes > tif->tif_rawdatasize) {
        if (!read_growing(tif, index, bytes, module, tile)) return false;
    } else if (read_raw(tif, index, tif->tif_rawdata, bytes, module, tile) != bytes) {
        return false;
    }
    tif->tif_rawdataoff = 0;
    // Offset 0 and the full count say that the buffer holds the whole strip or tile from its first
    // byte.
    tif->tif_rawdataloaded = bytes;
    // Done once per load, on the private copy. Restarting the decoder on the same strip does not
    // come through here, so the bits are not flipped back.
    if (needsBitReversal(tif)) TIFFReverseBits(tif->tif_rawdata, bytes);
    return true;
}

// Starts the codec on the raw data of a strip.
int TIFFStartStrip(TIFF* tif, uint32_t strip) {
    TIFFDirectory* td = &tif->tif_dir;
    if (!have_arrays(tif)) return 0;
    // The codec's setup runs once and the flag remembers it; the predecode call at the end runs at
    // every start.
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!tif->tif_setupdecode(tif)) return 0;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    // Marks the strip as current, which lets TIFFReadScanline go on with it without loading it
    // again.
    tif->tif_curstrip = strip;
    const uint32_t per = td->td_stripsperimage ? td->td_stripsperimage : 1;
    // The remainder drops the plane, so rows restart at 0 in each one. With 10 strips per plane of
    // 16 rows, strip 23 starts at row 3 * 16 = 48.
    tif->tif_row = (strip % per) * td->td_rowsperstrip;
    tif->tif_flags &= ~TIFF_BUF4WRITE;
    if (tif->tif_flags & TIFF_NOREADRAW) {
        tif->tif_rawcp = nullptr;
        tif->tif_rawcc = 0;
    } else {
        // The decoder's read position and remaining count go back to the start of the raw data, so
        // the strip can be decoded again without another read.
        tif->tif_rawcp = tif->tif_rawdata;
        tif->tif_rawcc = static_cast<tmsize_t>(td->td_stripbytecount[strip]);
    }
    return tif->tif_predecode(tif, plane_of(tif, strip));
}

// The tile counterpart of TIFFStartStrip: it expects the raw data to be loaded and sets both a
// column and a row before the codec's predecode step.
int TIFFStartTile(TIFF* tif, uint32_t tile) {
    TIFFDirectory* td = &tif->tif_dir;
    if (!have_arrays(tif)) return 0;
    if (!(tif->tif_flags & TIFF_CODERSETUP)) {
        if (!tif->tif_setupdecode(tif)) return 0;
        tif->tif_flags |= TIFF_CODERSETUP;
    }
    tif->tif_curtile = tile;
    const uint32_t across = TIFFhowmany_32(td->td_imagewidth, td->td_tilewidth);
    const uint32_t down = TIFFhowmany_32(td->td_imagelength, td->td_tilelength);
    // Either count may be zero, and both serve as divisors just below.
    if (across == 0 || down == 0) return 0;
    // An image 100 pixels wide with tiles of 32 has 4 tiles across, so tile 6 starts at column 2 *
    // 32 = 64 in the second row of tiles.
    tif->tif_col = (tile % across) * td->td_tilewidth;
    // The remainder by the tiles down removes the plane, so the first tile of a later plane starts
    // at row 0 again.
    tif->tif_row = ((tile / across) % down) * td->td_tilelength;
    tif->tif_flags &= ~TIFF_BUF4WRITE;
    if (tif->tif_flags & TIFF_NOREADRAW) {
        tif->tif_rawcp = nullptr;
        tif->tif_rawcc = 0;
    } else {
        tif->tif_rawcp = tif->tif_rawdata;
        tif->tif_rawcc = static_cast<tmsize_t>(td->td_stripbytecount[tile]);
    }
    return tif->tif_predecode(tif, plane_of(tif, tile));
}

}  // namespace

extern "C" {

// Copies the stored bytes as they are, neither decoded nor bit-reversed, straight into the
// caller's buffer. The handle's raw buffer and current strip stay as they were. Returns the bytes
// copied, or -1.
tmsize_t TIFFReadRawStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    static const char module[] = "TIFFReadRawStrip";
    const TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFCheckRead(tif, false)) return -1;
    if (strip >= td->td_nstrips || !have_arrays(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu",
                     static_cast<unsigned long>(strip), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    if (tif->tif_flags & TIFF_NOREADRAW) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Compression scheme does not support access to raw uncompressed data");
        return -1;
    }
    const uint64_t bytecount = td->td_stripbytecount[strip];
    if (bytecount == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "%llu: Invalid strip byte count, strip %lu",
                     static_cast<unsigned long long>(bytecount), static_cast<unsigned long>(strip));
        return -1;
    }
    if (bytecount > static_cast<uint64_t>(kTmsizeMax)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Integer overflow");
        return -1;
    }
    tmsize_t n = static_cast<tmsize_t>(bytecount);
    // A size of -1 asks for the whole strip, so buf must then hold its full byte count. A smaller
    // size cuts the copy short, and a larger one has no effect.
    if (size != -1 && size < n) n = size;
    return read_raw(tif, strip, buf, n, module, false);
}

// Works like TIFFReadRawStrip for tiled images, with tiles numbered in the same arrays.
tmsize_t TIFFReadRawTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
    static const char module[] = "TIFFReadRawTile";
    const TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFCheckRead(tif, true)) return -1;
    if (tile >= td->td_nstrips || !have_arrays(tif)) {
        TIFFErrorExt(tif->tif_clientdata, module, "%lu: Tile out of range, max %lu",
                     static_cast<unsigned long>(tile), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    if (tif->tif_flags & TIFF_NOREADRAW) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Compression scheme does not support access to raw uncompressed data");
        return -1;
    }
    uint64_t bytecount = td->td_stripbytecount[tile];
    // The caller's limit applies before the overflow test, so only the number of bytes really
    // asked for has to fit tmsize_t.
    if (size != -1 && static_cast<uint64_t>(size) < bytecount)
        bytecount = static_cast<uint64_t>(size);
    if (bytecount > static_cast<uint64_t>(kTmsizeMax)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Integer overflow");
        return -1;
    }
    return read_raw(tif, tile, buf, static_cast<tmsize_t>(bytecount), module, true);
}

// Replaces the raw buffer, either with the caller's memory or, when bp is null, with a new
// allocation. Data loaded earlier is lost either way.
int TIFFReadBufferSetup(TIFF* tif, void* bp, tmsize_t size) {
    static const char module[] = "TIFFReadBufferSetup";
    tif->tif_flags &= ~TIFF_BUFFERMMAP;
    // The new buffer holds no strip or tile: the next read of one loads it again.
    tif->tif_curstrip = UINT32_MAX;
    tif->tif_curtile = UINT32_MAX;
    if (tif->tif_rawdata) {
        // Only memory the library allocated is freed. A caller's buffer or a pointer into the
        // mapping has the flag cleared and is just dropped.
        if (tif->tif_flags & TIFF_MYBUFFER) _TIFFfree(tif->tif_rawdata);
        tif->tif_rawdata = nullptr;
        tif->tif_rawdatasize = 0;
    }
    if (bp) {
        tif->tif_rawdatasize = size;
        tif->tif_rawdata = static_cast<uint8_t*>(bp);
        // The caller keeps ownership and must keep the memory alive while the handle uses it.
        tif->tif_flags &= ~TIFF_MYBUFFER;
        return 1;
    }
    // Rounded up to a multiple of 1024; a size of 0 becomes -1, which no allocation satisfies.
    tmsize_t rounded = -1;
    // A size of 1500 becomes 2523 after the addition and 2048 after the mask. The upper limit
    // keeps the addition from overflowing.
    if (size > 0 && size <= kTmsizeMax - 1023) rounded = (size + 1023) & ~tmsize_t{1023};
    tif->tif_rawdata = static_cast<uint8_t*>(_TIFFmalloc(rounded));
    tif->tif_flags |= TIFF_MYBUFFER;
    if (!tif->tif_rawdata) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for data buffer at scanline %lu",
                     static_cast<unsigned long>(tif->tif_row));
        tif->tif_rawdatasize = 0;
        return 0;
    }
    tif->tif_rawdatasize = rounded;
    return 1;
}

// Loading must come first, because TIFFStartStrip takes its read pointer from the buffer that
// fill() has just set. Returns 0 if either step fails.
int TIFFFillStrip(TIFF* tif, uint32_t strip) {
    return fill(tif, strip, false) ? TIFFStartStrip(tif, strip) : 0;
}

// Keeps the same order as TIFFFillStrip: load the raw data, then start the codec on it.
int TIFFFillTile(TIFF* tif, uint32_t tile) {
    return fill(tif, tile, true) ? TIFFStartTile(tif, tile) : 0;
}

tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size) {
    static const char module[] = "TIFFReadEncodedStrip";
    const TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFCheckRead(tif, false)) return -1;
    if (strip >= td->td_nstrips) {
        TIFFErrorExt(tif->tif_clientdata, module, "%lu: Strip out of range, max %lu",
                     static_cast<unsigned long>(strip), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    uint32_t rps = td->td_rowsperstrip;
    // A single-strip image may carry a huge rows-per-strip value, so it is cut to the image height
    // before the divisions below.
    if (rps > td->td_imagelength) rps = td->td_imagelength;
    if (rps == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Cannot read strips of an image without rows");
        return -1;
    }
    // Strips per plane in 64 bits: the 32-bit howmany is 0 for the tallest images.
    const uint64_t per_plane = TIFFhowmany_64(td->td_imagelength, rps);
    // For 100 rows in strips of 30 there are 4 strips per plane. Strip 7 is then in plane 1,
    // starts at row 3 * 30 = 90 and holds the last 10 rows.
    const auto plane = static_cast<uint16_t>(strip / per_plane);
    const uint64_t first = (strip % per_plane) * rps;
    const uint64_t left = td->td_imagelength > first ? td->td_imagelength - first : 0;
    const auto rows = static_cast<uint32_t>(left < rps ? left : rps);
    if (rows == 0) return -1;
    tmsize_t stripsize = TIFFVStripSize(tif, rows);
    if (stripsize == 0) return -1;
    // With -1 the buffer must hold the whole decoded strip; a smaller size decodes just its
    // beginning.
    if (size != -1 && size < stripsize) stripsize = size;
    if (!TIFFFillStrip(tif, strip)) return -1;
    if (tif->tif_decodestrip(tif, static_cast<uint8_t*>(buf), stripsize, plane) <= 0) return -1;
    // Runs after decoding and over the same byte count, so exactly the bytes produced are put into
    // host order.
    tif->tif_postdecode(tif, static_cast<uint8_t*>(buf), stripsize);
    return stripsize;
}

// Unlike the last strip of an image, a tile at the edge is not shortened: the count is the full
// tile size unless the caller asks for less.
tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size) {
    static const char module[] = "TIFFReadEncodedTile";
    const TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFCheckRead(tif, true)) return -1;
    if (tile >= td->td_nstrips) {
        TIFFErrorExt(tif->tif_clientdata, module, "%lu: Tile out of range, max %lu",
                     static_cast<unsigned long>(tile), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    tmsize_t count = tif->tif_tilesize;
    if (size != -1 && size < count) count = size;
    if (count <= 0) return -1;
    // The order is fixed: filling starts the codec that the decode call then uses. Failure of
    // either one returns -1 before the post-decode step.
    if (!TIFFFillTile(tif, tile) ||
        tif->tif_decodetile(tif, static_cast<uint8_t*>(buf), count, plane_of(tif, tile)) <= 0)
        return -1;
    tif->tif_postdecode(tif, static_cast<uint8_t*>(buf), count);
    return count;
}

// Turns pixel coordinates into a tile number once they have been checked. The -1 asks for a full
// tile, so buf must hold tif_tilesize bytes.
tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32_t x, uint32_t y, uint32_t z, uint16_t s) {
    if (!TIFFCheckRead(tif, true) || !TIFFCheckTile(tif, x, y, z, s)) return -1;
    return TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x, y, z, s), buf, -1);
}

// Decodes one row and keeps its place, so reading rows in ascending order loads each strip once.
// Returns 1 on success and -1 on failure.
int TIFFReadScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample) {
    const TIFFDirectory* td = &tif->tif_dir;
    if (!TIFFCheckRead(tif, false)) return -1;
    if (row >= td->td_imagelength) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Row out of range, max %lu",
                     static_cast<unsigned long>(row),
                     static_cast<unsigned long>(td->td_imagelength));
        return -1;
    }
    uint32_t strip;
    if (!_TIFFScanlineStrip(tif, row, sample, tif->tif_name, &strip)) return -1;
    if (strip >= td->td_nstrips) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%lu: Strip out of range, max %lu",
                     static_cast<unsigned long>(strip), static_cast<unsigned long>(td->td_nstrips));
        return -1;
    }
    // Only a change of strip loads raw data. Alternating between the planes of a separate-plane
    // image therefore reloads a strip at each change.
    if (strip != tif->tif_curstrip) {
        if (!TIFFFillStrip(tif, strip)) return -1;
    } else if (row < tif->tif_row) {
        // Moving back within the strip restarts its decoder; the raw data is in place.
        if (!TIFFStartStrip(tif, strip)) return -1;
    }
    // Rows in between are skipped through the codec. After row 2 the position is 3, so a request
    // for row 5 skips 2 rows.
    if (row != tif->tif_row) {
        if (!tif->tif_seek(tif, row - tif->tif_row)) return -1;
        tif->tif_row = row;
    }
    const int e =
        tif->tif_decoderow(tif, static_cast<uint8_t*>(buf), tif->tif_scanlinesize, sample);
    // Moves on whatever the decoder returned, so a request for the following row needs no skip.
    tif->tif_row = row + 1;
    if (e) tif->tif_postdecode(tif, static_cast<uint8_t*>(buf), tif->tif_scanlinesize);
    return e > 0 ? 1 : -1;
}

}  // extern "C"
