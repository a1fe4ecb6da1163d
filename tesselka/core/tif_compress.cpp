// Codec selection and the default methods every codec slot starts with; the registry of codecs
// registered by the caller.
#include <cstdlib>

#include "core/tiffiop.h"

namespace {

// One registration: the link, the row and a copy of the name in one block.
struct codec_t {
    codec_t* next;
    // Points just behind this link in the same allocation, so freeing the link also frees the row
    // and the name.
    TIFFCodec* info;
};
codec_t* registeredCODECS = nullptr;

// Name of the codec of the current directory for messages, or nullptr.
const char* codec_name(TIFF* tif) {
    const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
    return c ? c->name : nullptr;
}

// Returns -1 in both branches, so the stubs below can hand the result straight on as their failure
// code. A scheme that no codec row describes is reported by its number instead of a name.
int not_implemented(TIFF* tif, const char* method, const char* what) {
    const char* name = codec_name(tif);
    if (name) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s %s %s is not implemented", name,
                     method, what);
    } else {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                     "Compression scheme %u %s %s is not implemented",
                     static_cast<unsigned>(tif->tif_dir.td_compression), method, what);
    }
    return -1;
}

}  // namespace

// Hooks with nothing to do report success, so a codec that leaves them alone is not stopped by
// them.
int _TIFFNoFixupTags(TIFF*) {
    return 1;
}
int _TIFFtrue(TIFF*) {
    return 1;
}
void _TIFFvoid(TIFF*) {}
int _TIFFNoPreCode(TIFF*, uint16_t) {
    return 1;
}
int _TIFFNoRowEncode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "scanline", "encoding");
}
int _TIFFNoStripEncode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "strip", "encoding");
}
int _TIFFNoTileEncode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "tile", "encoding");
}
int _TIFFNoRowDecode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "scanline", "decoding");
}
int _TIFFNoStripDecode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "strip", "decoding");
}
int _TIFFNoTileDecode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return not_implemented(tif, "tile", "decoding");
}
int _TIFFNoSeek(TIFF* tif, uint32_t) {
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                 "Compression algorithm does not support random access");
    return 0;
}

// Has to run before a codec's init: the init then overrides just the methods it supports, and no
// method of the previous codec stays in these slots.
void _TIFFSetDefaultCompressionState(TIFF* tif) {
    tif->tif_fixuptags = _TIFFNoFixupTags;
    tif->tif_decodestatus = 1;
    tif->tif_setupdecode = _TIFFtrue;
    tif->tif_predecode = _TIFFNoPreCode;
    tif->tif_decoderow = _TIFFNoRowDecode;
    tif->tif_decodestrip = _TIFFNoStripDecode;
    tif->tif_decodetile = _TIFFNoTileDecode;
    tif->tif_encodestatus = 1;
    tif->tif_setupencode = _TIFFtrue;
    tif->tif_preencode = _TIFFNoPreCode;
    tif->tif_postencode = _TIFFtrue;
    tif->tif_encoderow = _TIFFNoRowEncode;
    tif->tif_encodestrip = _TIFFNoStripEncode;
    tif->tif_encodetile = _TIFFNoTileEncode;
    tif->tif_close = _TIFFvoid;
    tif->tif_seek = _TIFFNoSeek;
    // An empty function rather than nullptr, because TIFFCreateDirectory and the Compression
    // setter call through this pointer without a test.
    tif->tif_cleanup = _TIFFvoid;
    tif->tif_defstripsize = _TIFFDefaultStripSize;
    tif->tif_deftilesize = _TIFFDefaultTileSize;
    tif->tif_flags &= ~(TIFF_NOBITREV | TIFF_NOREADRAW);
}

extern "C" {

int TIFFSetCompressionScheme(TIFF* tif, int scheme) {
    const TIFFCodec* c = TIFFFindCODEC(static_cast<uint16_t>(scheme));
    _TIFFSetDefaultCompressionState(tif);
    // An unknown scheme keeps the default methods: tags and raw data stay accessible and
    // decoding reports that it is not implemented.
    return c ? c->init(tif, scheme) : 1;
}

const TIFFCodec* TIFFFindCODEC(uint16_t scheme) {
    // Registered codecs are searched before the built-in table, and the newest comes first. A
    // registration therefore takes the place of a built-in codec of the same scheme and hides
    // earlier registrations of it until it is removed.
    for (const codec_t* cd = registeredCODECS; cd; cd = cd->next) {
        if (cd->info->scheme == scheme) return cd->info;
    }
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; ++c) {
        if (c->scheme == scheme) return c;
    }
    return nullptr;
}

TIFFCodec* TIFFRegisterCODEC(uint16_t scheme, const char* name, TIFFInitMethod init) {
    const size_t len = strlen(name) + 1;
    // The block holds the link, the row and then the name with its NUL; for "abc" len is 4. The
    // name is copied, so the caller's string need not outlive the call.
    auto* cd = static_cast<codec_t*>(
        _TIFFmalloc(static_cast<tmsize_t>(sizeof(codec_t) + sizeof(TIFFCodec) + len)));
    if (!cd) {
        TIFFErrorExt(nullptr, "TIFFRegisterCODEC", "No space to register compression scheme %s",
                     name);
        return nullptr;
    }
    cd->info = reinterpret_cast<TIFFCodec*>(cd + 1);
    char* copy = reinterpret_cast<char*>(cd->info + 1);
    memcpy(copy, name, len);
    cd->info->name = copy;
    cd->info->scheme = scheme;
    cd->info->init = init;
    cd->next = registeredCODECS;
    registeredCODECS = cd;
    return cd->info;
}

void TIFFUnRegisterCODEC(TIFFCodec* c) {
    // pcd walks over the links themselves, beginning with the head pointer, so removing the first
    // entry needs no case of its own. The match is by row address, since one scheme can be
    // registered more than once.
    for (codec_t** pcd = &registeredCODECS; *pcd; pcd = &(*pcd)->next) {
        if ((*pcd)->info == c) {
            codec_t* cd = *pcd;
            *pcd = cd->next;
            _TIFFfree(cd);
            return;
        }
    }
    TIFFErrorExt(nullptr, "TIFFUnRegisterCODEC",
                 "Cannot remove compression scheme %s; not registered", c->name);
}

int TIFFIsCODECConfigured(uint16_t scheme) {
    const TIFFCodec* c = TIFFFindCODEC(scheme);
    return c && c->init && c->init != NotConfigured ? 1 : 0;
}

TIFFCodec* TIFFGetConfiguredCODECs(void) {
    size_t n = 1;  // the closing all-zero row
    // The counting loops apply the same tests as the filling loops below, so exactly one slot is
    // left for the closing row.
    for (const codec_t* cd = registeredCODECS; cd; cd = cd->next) ++n;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; ++c)
        n += TIFFIsCODECConfigured(c->scheme);
    auto* codecs =
        static_cast<TIFFCodec*>(_TIFFmalloc(static_cast<tmsize_t>(n * sizeof(TIFFCodec))));
    if (!codecs) return nullptr;
    size_t i = 0;
    // Rows are copied, but the name pointers are shared: the name of a registered codec lives in
    // its registry block and ends with TIFFUnRegisterCODEC. The caller owns the returned array.
    for (const codec_t* cd = registeredCODECS; cd; cd = cd->next) codecs[i++] = *cd->info;
    for (const TIFFCodec* c = _TIFFBuiltinCODECS; c->name; ++c) {
        if (TIFFIsCODECConfigured(c->scheme)) codecs[i++] = *c;
    }
    memset(&codecs[i], 0, sizeof(TIFFCodec));
    return codecs;
}

}  // extern "C"
