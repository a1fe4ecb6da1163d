// The Deflate codec (Compression 32946 and 8): one zlib stream per strip or tile, used for
// inflating or deflating, with the deflate level as the pseudo-tag TIFF_ZIPQUALITY.

#include "codecs/tif_predict.h"
#include "codecs/tif_zlib.h"

namespace {

// Moves strip or tile data through a single zlib stream that serves both directions. The two flags
// record whether that stream is set up for inflating or deflating, and each set-up routine ends
// the other kind first, so at most one flag is set. A strip or tile goes through a pre-routine
// that resets the stream, then coding calls that continue it; writing also needs ZIPPostEncode to
// finish it. TIFFInitZIP allocates the state and installs the methods, and ZIPCleanup releases it.
constexpr int ZSTATE_INIT_DECODE = 0x01;
constexpr int ZSTATE_INIT_ENCODE = 0x02;

struct ZIPState {
    TIFFPredictorState predict;  // first: the core reads the predictor from here
    z_stream stream;
    int zipquality;  // deflate level; -1 for zlib's default
    // 0 while zlib holds nothing for the stream; otherwise the flag that tells ZIPCleanup which
    // end function to call.
    int state;
    TIFFVGetMethod vgetparent;
    TIFFVSetMethod vsetparent;
};

ZIPState* ZState(TIFF* tif) {
    return reinterpret_cast<ZIPState*>(tif->tif_data);
}

// TIFFInitZIP merges this table with a literal count of 1, which must change if an entry is added.
const TIFFField zipFields[] = {
    {TIFF_ZIPQUALITY, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELD_IGNORE, 1,
     0, "", nullptr},
};

int ZIPFixupTags(TIFF*) {
    return 1;
}

int ZIPSetupDecode(TIFF* tif) {
    ZIPState* sp = ZState(tif);
    // The same z_stream is reused, so deflate's memory has to be released before inflateInit_
    // replaces the pointer to it.
    if (sp->state & ZSTATE_INIT_ENCODE) {
        deflateEnd(&sp->stream);
        sp->state = 0;
    }
    // Set up before, when a later step of the caller's set-up failed: the stream is kept.
    if (sp->state & ZSTATE_INIT_DECODE) return 1;
    if (inflateInit_(&sp->stream, kZlibVersion, static_cast<int>(sizeof(z_stream))) != Z_OK) {
        TIFFErrorExt(tif->tif_clientdata, "ZIPSetupDecode", "%s", zmsg(sp->stream));
        return 0;
    }
    sp->state |= ZSTATE_INIT_DECODE;
    return 1;
}

int ZIPPreDecode(TIFF* tif, uint16_t) {
    ZIPState* sp = ZState(tif);
    if (!(sp->state & ZSTATE_INIT_DECODE) && !tif->tif_setupdecode(tif)) return 0;
    sp->stream.next_in = tif->tif_rawdata;
    sp->stream.avail_in = piece(tif->tif_rawcc);
    // A strip or tile is a zlib stream of its own, so inflate must forget the previous one.
    // ZIPDecode sets the input pointer again from tif_rawcp.
    return inflateReset(&sp->stream) == Z_OK;
}

// Produces exactly occ bytes or fails. The inflate state outlives the call, so successive rows
// continue the same stream from the tif_rawcp that the previous call left.
int ZIPDecode(TIFF* tif, uint8_t* op, tmsize_t occ, uint16_t) {
    static const char module[] = "ZIPDecode";
    ZIPState* sp = ZState(tif);
    if (!(sp->state & ZSTATE_INIT_DECODE)) return 0;
    // What zlib does not hold yet, when a buffer is larger than its 32-bit counters.
    tmsize_t in_left = tif->tif_rawcc;
    tmsize_t out_left = occ;
    sp->stream.next_in = tif->tif_rawcp;
    sp->stream.avail_in = 0;
    sp->stream.next_out = op;
    sp->stream.avail_out = 0;
    for (;;) {
        if (sp->stream.avail_out == 0) {
            if (out_left == 0) break;
            // For an occ of 5368709120, zlib first gets 4294967295 bytes of room and out_left
            // keeps 1073741825 for the next round.
            sp->stream.avail_out = piece(out_left);
            out_left -= sp->stream.avail_out;
        }
        if (sp->stream.avail_in == 0 && in_left > 0) {
            sp->stream.avail_in = piece(in_left);
            in_left -= sp->stream.avail_in;
        }
        const int state = inflate(&sp->stream, Z_PARTIAL_FLUSH);
        if (state == Z_STREAM_END) break;
        if (state == Z_DATA_ERROR) {
            TIFFErrorExt(tif->tif_clientdata, module, "Decoding error at scanline %lu, %s",
                         static_cast<unsigned long>(tif->tif_row), zmsg(sp->stream));
            // inflateSync searches the input zlib holds for a full flush point. If it finds one,
            // decoding resumes there and output continues where it stopped; the call can then
            // still return 1 although an error was reported.
            if (inflateSync(&sp->stream) != Z_OK) return 0;
            continue;
        }
        // Input that runs out too early also ends here: with nothing left to feed it, inflate
        // returns Z_BUF_ERROR once it can make no progress.
        if (state != Z_OK) {
            TIFFErrorExt(tif->tif_clientdata, module, "ZLib error: %s", zmsg(sp->stream));
            return 0;
        }
    }
    // The stream may end before the buffer is full. With occ 1000 and an end after 600 bytes,
    // out_left is 0 and avail_out 400, so 400 are missing.
    const tmsize_t missing = out_left + sp->stream.avail_out;
    if (missing > 0) {
        TIFFErrorExt(
            tif->tif_clientdata, module, "Not enough data at scanline %lu (short %llu bytes)",
            static_cast<unsigned long>(tif->tif_row), static_cast<unsigned long long>(missing));
        return 0;
    }
    // Bytes handed to zlib less those it has not read: with tif_rawcc 5000, in_left 0 and avail_in
    // 1200, the raw pointer moves on by 3800.
    const tmsize_t consumed = (tif->tif_rawcc - in_left) - sp->stream.avail_in;
    tif->tif_rawcp += consumed;
    tif->tif_rawcc -= consumed;
    return 1;
}

int ZIPSetupEncode(TIFF* tif) {
    ZIPState* sp = ZState(tif);
    if (sp->state & ZSTATE_INIT_DECODE) {
        inflateEnd(&sp->stream);
        sp->state = 0;
    }
    if (sp->state & ZSTATE_INIT_ENCODE) return 1;
    if (deflateInit_(&sp->stream, sp->zipquality, kZlibVersion,
                     static_cast<int>(sizeof(z_stream))) != Z_OK) {
        TIFFErrorExt(tif->tif_clientdata, "ZIPSetupEncode", "%s", zmsg(sp->stream));
        return 0;
    }
    sp->state |= ZSTATE_INIT_ENCODE;
    return 1;
}

int ZIPPreEncode(TIFF* tif, uint16_t) {
    ZIPState* sp = ZState(tif);
    if (sp->state != ZSTATE_INIT_ENCODE && !tif->tif_setupencode(tif)) return 0;
    sp->stream.next_out = tif->tif_rawdata;
    sp->stream.avail_out = piece(tif->tif_rawdatasize);
    return deflateReset(&sp->stream) == Z_OK;
}

int ZIPEncode(TIFF* tif, uint8_t* bp, tmsize_t cc, uint16_t) {
    ZIPState* sp = ZState(tif);
    if (sp->state != ZSTATE_INIT_ENCODE) return 0;
    while (cc > 0) {
        sp->stream.next_in = bp;
        sp->stream.avail_in = piece(cc);
        // deflate counts avail_in down to 0, so the size of the piece is kept for advancing bp and
        // cc.
        const uInt given = sp->stream.avail_in;
        do {
            if (deflate(&sp->stream, Z_NO_FLUSH) != Z_OK) {
                TIFFErrorExt(tif->tif_clientdata, "ZIPEncode", "Encoder error: %s",
                             zmsg(sp->stream));
                return 0;
            }
            // A full raw buffer is written out at once, because the next deflate call needs output
            // room to make progress.
            if (sp->stream.avail_out == 0 && !zlib_flush_output(tif, &sp->stream)) return 0;
        } while (sp->stream.avail_in > 0);
        bp += given;
        cc -= given;
    }
    // These cover the output so far; zlib may still hold back more of the strip until
    // ZIPPostEncode finishes the stream.
    tif->tif_rawcp = sp->stream.next_out;
    tif->tif_rawcc = sp->stream.next_out - tif->tif_rawdata;
    return 1;
}

int ZIPPostEncode(TIFF* tif) {
    return zlib_finish_strip(tif, &ZState(tif)->stream, "ZIPPostEncode");
}

void ZIPCleanup(TIFF* tif) {
    ZIPState* sp = ZState(tif);
    TIFFPredictorCleanup(tif);
    // The saved methods live in the state block, so they are put back before it is freed.
    tif->tif_tagmethods.vgetfield = sp->vgetparent;
    tif->tif_tagmethods.vsetfield = sp->vsetparent;
    if (sp->state & ZSTATE_INIT_ENCODE)
        deflateEnd(&sp->stream);
    else if (sp->state & ZSTATE_INIT_DECODE)
        inflateEnd(&sp->stream);
    sp->state = 0;
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

int ZIPVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    ZIPState* sp = ZState(tif);
    if (tag != TIFF_ZIPQUALITY) return sp->vsetparent(tif, tag, ap);
    sp->zipquality = va_arg(ap, int);
    // A running encoder takes the new level at once through deflateParams. Otherwise the stored
    // value waits for ZIPSetupEncode.
    if ((sp->state & ZSTATE_INIT_ENCODE) &&
        deflateParams(&sp->stream, sp->zipquality, Z_DEFAULT_STRATEGY) != Z_OK) {
        TIFFErrorExt(tif->tif_clientdata, "ZIPVSetField", "ZLib error: %s", zmsg(sp->stream));
        return 0;
    }
    return 1;
}

int ZIPVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    ZIPState* sp = ZState(tif);
    if (tag != TIFF_ZIPQUALITY) return sp->vgetparent(tif, tag, ap);
    *va_arg(ap, int*) = sp->zipquality;
    return 1;
}

}  // namespace

extern "C" int TIFFInitZIP(TIFF* tif, int scheme) {
    static const char module[] = "TIFFInitZIP";
    if (scheme != COMPRESSION_DEFLATE && scheme != COMPRESSION_ADOBE_DEFLATE) return 0;
    if (!_TIFFMergeFields(tif, zipFields, 1)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Merging Deflate codec-specific tags failed");
        return 0;
    }
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(ZIPState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for ZIP state block");
        return 0;
    }
    memset(tif->tif_data, 0, sizeof(ZIPState));
    ZIPState* sp = ZState(tif);
    // Null allocator pointers make zlib use its own defaults; both init functions read them.
    sp->stream.zalloc = nullptr;
    sp->stream.zfree = nullptr;
    sp->stream.opaque = nullptr;
    sp->stream.data_type = Z_BINARY;
    // The old method is saved before it is replaced. In the other order the parent would be
    // ZIPVGetField itself, and an unknown tag would recurse without end.
    sp->vgetparent = tif->tif_tagmethods.vgetfield;
    tif->tif_tagmethods.vgetfield = ZIPVGetField;
    sp->vsetparent = tif->tif_tagmethods.vsetfield;
    tif->tif_tagmethods.vsetfield = ZIPVSetField;
    sp->zipquality = Z_DEFAULT_COMPRESSION;
    sp->state = 0;
    tif->tif_fixuptags = ZIPFixupTags;
    tif->tif_setupdecode = ZIPSetupDecode;
    tif->tif_predecode = ZIPPreDecode;
    // One routine serves rows, strips and tiles, since it works on a byte count and knows nothing
    // of the image layout.
    tif->tif_decoderow = ZIPDecode;
    tif->tif_decodestrip = ZIPDecode;
    tif->tif_decodetile = ZIPDecode;
    tif->tif_setupencode = ZIPSetupEncode;
    tif->tif_preencode = ZIPPreEncode;
    tif->tif_postencode = ZIPPostEncode;
    tif->tif_encoderow = ZIPEncode;
    tif->tif_encodestrip = ZIPEncode;
    tif->tif_encodetile = ZIPEncode;
    tif->tif_cleanup = ZIPCleanup;
    TIFFPredictorInit(tif);
    return 1;
}
