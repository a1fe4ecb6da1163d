// The built-in codec table and the initialiser of schemes that are named but not built.
#include <cstdlib>

#include "core/tiffiop.h"

namespace {

int NotConfiguredMethod(TIFF* tif) {
    const TIFFCodec* c = TIFFFindCODEC(tif->tif_dir.td_compression);
    char number[16];
    // Points at the buffer before it is filled; the snprintf below writes it in exactly the case
    // where it is used.
    const char* name = c ? c->name : number;
    if (!c)
        snprintf(number, sizeof number, "%u", static_cast<unsigned>(tif->tif_dir.td_compression));
    TIFFErrorExt(tif->tif_clientdata, tif->tif_name, "%s compression support is not configured",
                 name);
    return 0;
}

}  // namespace

int NotConfigured(TIFF* tif, int) {
    tif->tif_fixuptags = NotConfiguredMethod;
    tif->tif_decodestatus = 0;
    tif->tif_setupdecode = NotConfiguredMethod;
    tif->tif_encodestatus = 0;
    tif->tif_setupencode = NotConfiguredMethod;
    return 1;
}

extern "C" {

// The entry with a null name ends the table, and loops such as the one in has_predictor_state rely
// on it, so new entries go before it.
const TIFFCodec _TIFFBuiltinCODECS[] = {
    {"None", COMPRESSION_NONE, TIFFInitDumpMode},
    {"LZW", COMPRESSION_LZW, TIFFInitLZW},
    {"PackBits", COMPRESSION_PACKBITS, TIFFInitPackBits},
    {"ThunderScan", COMPRESSION_THUNDERSCAN, TIFFInitThunderScan},
    {"NeXT", COMPRESSION_NEXT, TIFFInitNeXT},
    {"JPEG", COMPRESSION_JPEG, TIFFInitJPEG},
    {"Old-style JPEG", COMPRESSION_OJPEG, TIFFInitOJPEG},
    {"CCITT RLE", COMPRESSION_CCITTRLE, TIFFInitCCITTRLE},
    {"CCITT RLE/W", COMPRESSION_CCITTRLEW, TIFFInitCCITTRLEW},
    {"CCITT Group 3", COMPRESSION_CCITTFAX3, TIFFInitCCITTFax3},
    {"CCITT Group 4", COMPRESSION_CCITTFAX4, TIFFInitCCITTFax4},
    {"ISO JBIG", COMPRESSION_JBIG, NotConfigured},
    {"Deflate", COMPRESSION_DEFLATE, TIFFInitZIP},
    {"AdobeDeflate", COMPRESSION_ADOBE_DEFLATE, TIFFInitZIP},
    {"PixarLog", COMPRESSION_PIXARLOG, TIFFInitPixarLog},
    {"VantrelLog", COMPRESSION_VANTRELLOG, TIFFInitVantrelLog},
    {"VantrelLog24", COMPRESSION_VANTRELLOG24, TIFFInitVantrelLog},
    {"LZMA", COMPRESSION_LZMA, NotConfigured},
    {nullptr, 0, nullptr},
};

}  // extern "C"
