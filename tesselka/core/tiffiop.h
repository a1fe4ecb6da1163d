// The TIFF handle and the library's internal interfaces, shared by the core and the codecs.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/tif_dir.h"
#include "tesselka.h"

// Printf-checked declarations of the library's own reporting functions.
#define TIFF_FORMAT(f, a) __attribute__((format(printf, f, a)))

// tif_flags bits.
enum : uint32_t {
    TIFF_FILLORDER = 0x3,        // native bit order: 1 msb-to-lsb, 2 lsb-to-msb
    TIFF_DIRTYDIRECT = 0x8,      // the current directory changed and must be written
    TIFF_BUFFERSETUP = 0x10,     // the raw buffer is set up
    TIFF_CODERSETUP = 0x20,      // setupdecode or setupencode ran for this directory
    TIFF_BEENWRITING = 0x40,     // data has been written to the current directory
    TIFF_SWAB = 0x80,            // the file's byte order is not the host's
    TIFF_NOBITREV = 0x100,       // the codec handles FillOrder itself
    TIFF_MYBUFFER = 0x200,       // the raw buffer belongs to the handle
    TIFF_ISTILED = 0x400,        // the current directory is tiled
    TIFF_MAPPED = 0x800,         // the file is read through its mapped image
    TIFF_POSTENCODE = 0x1000,    // the codec's post-encode step is still due
    TIFF_INSUBIFD = 0x2000,      // the directories being written are SubIFDs
    TIFF_UPSAMPLED = 0x4000,     // YCbCr data is delivered upsampled
    TIFF_STRIPCHOP = 0x8000,     // a single uncompressed strip may be split when read
    TIFF_HEADERONLY = 0x10000,   // stop after reading the header
    TIFF_NOREADRAW = 0x20000,    // the core does not load raw strip or tile data
    TIFF_BIGTIFF = 0x80000,      // 64-bit offsets
    TIFF_BUF4WRITE = 0x100000,   // the raw buffer holds data being written
    TIFF_DIRTYSTRIP = 0x200000,  // the strip arrays changed since read or written
    TIFF_PERSAMPLE = 0x400000,   // SMin/SMaxSampleValue are set and got per sample
    TIFF_BUFFERMMAP = 0x800000,  // tif_rawdata points into the mapped image
};

// Open flags of a mode string (the values are those of the format's reference platform).
constexpr int kModeReadWrite = 2;
constexpr int kModeCreate = 0x100;
constexpr int kModeTruncate = 0x200;

struct TIFFHeaderCommon {
    uint16_t tiff_magic;
    uint16_t tiff_version;
};
struct TIFFHeaderClassic {
    uint16_t tiff_magic;
    uint16_t tiff_version;
    uint32_t tiff_diroff;
};
struct TIFFHeaderBig {
    uint16_t tiff_magic;
    uint16_t tiff_version;
    uint16_t tiff_offsetsize;
    uint16_t tiff_unused;
    uint64_t tiff_diroff;
};
static_assert(sizeof(TIFFHeaderClassic) == 8 && sizeof(TIFFHeaderBig) == 16);

constexpr uint16_t TIFF_BIGENDIAN = 0x4d4d;     // "MM"
constexpr uint16_t TIFF_LITTLEENDIAN = 0x4949;  // "II"
constexpr uint16_t MDI_LITTLEENDIAN = 0x5045;   // document-imaging variant, read as "II"
constexpr uint16_t TIFF_VERSION_CLASSIC = 42;
constexpr uint16_t TIFF_VERSION_BIG = 43;

// One named client-data link of a handle.
struct client_info {
    client_info* next;
    void* data;
    char* name;
};
using TIFFClientInfoLink = client_info;

struct tiff {
    char* tif_name;
    int tif_fd;
    int tif_mode;  // 0 read-only, 2 read-write
    uint32_t tif_flags;
    uint64_t tif_diroff;      // offset of the current directory; 0 until written
    uint64_t tif_nextdiroff;  // offset of the next directory to read
    uint64_t* tif_dirlist;    // offsets of the directories read, for loop detection
    uint16_t tif_dirlistsize;
    uint16_t tif_dirnumber;
    TIFFDirectory tif_dir;
    union {
        TIFFHeaderCommon common;
        TIFFHeaderClassic classic;
        TIFFHeaderBig big;
    } tif_header;
    uint16_t tif_header_size;
    uint32_t tif_row;        // row the codec delivers or accepts next
    uint16_t tif_curdir;     // current directory number; 0xFFFF before the first
    uint32_t tif_curstrip;   // strip in the raw buffer
    uint64_t tif_curoff;     // where the next raw write continues; 0: place anew
    uint64_t tif_dataoff;    // where the directory writer puts out-of-line values
    uint16_t tif_nsubifd;    // SubIFDs still to be linked
    uint64_t tif_subifdoff;  // position of the SubIFD offset being filled
    uint32_t tif_col;        // first column of the current tile
    uint32_t tif_curtile;
    tmsize_t tif_tilesize;
    int tif_decodestatus;
    TIFFBoolMethod tif_fixuptags;
    TIFFBoolMethod tif_setupdecode;
    TIFFPreMethod tif_predecode;
    TIFFBoolMethod tif_setupencode;
    int tif_encodestatus;
    TIFFPreMethod tif_preencode;
    TIFFBoolMethod tif_postencode;
    TIFFCodeMethod tif_decoderow;
    TIFFCodeMethod tif_encoderow;
    TIFFCodeMethod tif_decodestrip;
    TIFFCodeMethod tif_encodestrip;
    TIFFCodeMethod tif_decodetile;
    TIFFCodeMethod tif_encodetile;
    TIFFVoidMethod tif_close;
    TIFFSeekMethod tif_seek;
    TIFFVoidMethod tif_cleanup;
    TIFFStripMethod tif_defstripsize;
    TIFFTileMethod tif_deftilesize;
    uint8_t* tif_data;  // codec state
    tmsize_t tif_scanlinesize;
    uint8_t* tif_rawdata;
    tmsize_t tif_rawdatasize;
    tmsize_t tif_rawdataoff;
    tmsize_t tif_rawdataloaded;
    uint8_t* tif_rawcp;
    tmsize_t tif_rawcc;
    uint8_t* tif_base;  // mapped file image
    tmsize_t tif_size;
    TIFFMapFileProc tif_mapproc;
    TIFFUnmapFileProc tif_unmapproc;
    thandle_t tif_clientdata;
    TIFFReadWriteProc tif_readproc;
    TIFFReadWriteProc tif_writeproc;
    TIFFSeekProc tif_seekproc;
    TIFFCloseProc tif_closeproc;
    TIFFSizeProc tif_sizeproc;
    TIFFPostMethod tif_postdecode;
    const TIFFField** tif_fields;  // sorted by tag
    size_t tif_nfields;
    const TIFFField* tif_foundfield;
    TIFFTagMethods tif_tagmethods;
    TIFFClientInfoLink* tif_clientinfo;
    TIFFFieldArray* tif_fieldscompat;
    size_t tif_nfieldscompat;
    // The directory writer's own state: out-of-line bytes counted in its first pass, and where
    // the directory last written at tif_diroff ends (0 when not known).
    uint64_t tif_dirdatasize;
    uint64_t tif_dirend;
};

inline bool isTiled(const TIFF* tif) {
    return (tif->tif_flags & TIFF_ISTILED) != 0;
}
inline bool isBigTIFF(const TIFF* tif) {
    return (tif->tif_flags & TIFF_BIGTIFF) != 0;
}
inline bool isMapped(const TIFF* tif) {
    return (tif->tif_flags & TIFF_MAPPED) != 0;
}
// Raw data must be bit-reversed: FillOrder is not the handle's native order.
inline bool isFillOrder(const TIFF* tif, uint16_t o) {
    return (tif->tif_flags & o) != 0;
}
inline bool needsBitReversal(const TIFF* tif) {
    return !isFillOrder(tif, tif->tif_dir.td_fillorder) && !(tif->tif_flags & TIFF_NOBITREV);
}

// Client procedure shorthands.
inline bool ReadOK(TIFF* tif, void* buf, tmsize_t size) {
    return tif->tif_readproc(tif->tif_clientdata, buf, size) == size;
}
inline bool WriteOK(TIFF* tif, const void* buf, tmsize_t size) {
    return tif->tif_writeproc(tif->tif_clientdata, const_cast<void*>(buf), size) == size;
}
inline uint64_t TIFFSeekFile(TIFF* tif, uint64_t off, int whence) {
    return tif->tif_seekproc(tif->tif_clientdata, off, whence);
}
inline bool SeekOK(TIFF* tif, uint64_t off) {
    return TIFFSeekFile(tif, off, SEEK_SET) == off;
}
inline uint64_t TIFFGetFileSize(TIFF* tif) {
    return tif->tif_sizeproc(tif->tif_clientdata);
}
inline int TIFFMapFileContents(TIFF* tif, void** base, toff_t* size) {
    return tif->tif_mapproc(tif->tif_clientdata, base, size);
}
inline void TIFFUnmapFileContents(TIFF* tif, void* base, toff_t size) {
    tif->tif_unmapproc(tif->tif_clientdata, base, size);
}

// howmany(x, y) in 32 bits: 0 when x + y - 1 would pass 0xFFFFFFFF.
inline uint32_t TIFFhowmany_32(uint32_t x, uint32_t y) {
    return (uint64_t{x} + y - 1 > 0xFFFFFFFFu) ? 0 : (x + y - 1) / y;
}
inline uint64_t TIFFhowmany_64(uint64_t x, uint64_t y) {
    return x / y + (x % y != 0);
}
inline uint64_t TIFFhowmany8_64(uint64_t x) {
    return (x >> 3) + ((x & 7) != 0);
}
constexpr tmsize_t kTmsizeMax = PTRDIFF_MAX;

// ---------------------------------------------------------------------------------------------
// Internal interfaces (hidden; the tests reach them through the static library)

// Memory and reporting (tif_win32, tif_error)
namespace tesselka {
// Test-only: the next n allocations through _TIFFmalloc and _TIFFrealloc succeed, the one after
// fails, then every one succeeds again; a negative n removes the limit.
void set_allocation_countdown(long n);
}  // namespace tesselka
extern TIFFErrorHandler _TIFFerrorHandler;
extern TIFFErrorHandler _TIFFwarningHandler;
extern TIFFErrorHandlerExt _TIFFerrorHandlerExt;
extern TIFFErrorHandlerExt _TIFFwarningHandlerExt;
int _tiffDummyMapProc(thandle_t fd, void** pbase, toff_t* psize);
void _tiffDummyUnmapProc(thandle_t fd, void* base, toff_t size);

// Handle (tif_open)
int _TIFFgetMode(const char* mode, const char* module);

// Field tables (tif_dirinfo)
int _TIFFDataSize(TIFFDataType type);
// A data type number as stored in a directory entry: the enumerator for the types of TIFF 6.0
// and BigTIFF, TIFF_NOTYPE for any other number (which no enumerator may carry).
TIFFDataType _TIFFFileDataType(uint16_t type);
// Width in bytes of a stored data type number, 0 for numbers of no known type.
int _TIFFFileDataWidth(uint16_t type);
void _TIFFSetupFields(TIFF* tif, const TIFFFieldArray* array);
// Frees the field rows of tif (the anonymous ones too) and empties the table.
void _TIFFFreeFields(TIFF* tif);
const TIFFField* _TIFFFindFieldByName(TIFF* tif, const char* name, TIFFDataType dt);
TIFFField* _TIFFCreateAnonField(TIFF* tif, uint32_t tag, TIFFDataType type);
const TIFFField* _TIFFFindOrRegisterField(TIFF* tif, uint32_t tag, TIFFDataType type);
TIFFSetGetFieldType _TIFFSetGetType(TIFFDataType type, short count, unsigned char passcount);
bool _TIFFIsAnonymousField(const TIFFField* fip);
void _TIFFPrintFieldInfo(TIFF* tif, FILE* fd);

// Directory record (tif_dir)
int _TIFFVSetField(TIFF* tif, uint32_t tag, va_list ap);
int _TIFFVGetField(TIFF* tif, uint32_t tag, va_list ap);
void _TIFFsetByteArray(void** vpp, const void* vp, uint32_t n);
void _TIFFsetString(char** cpp, const char* cp);
void _TIFFsetNString(char** cpp, const char* cp, uint32_t n);
void _TIFFsetShortArray(uint16_t** wpp, const uint16_t* wp, uint32_t n);
void _TIFFsetLongArray(uint32_t** lpp, const uint32_t* lp, uint32_t n);
void _TIFFsetLong8Array(uint64_t** lpp, const uint64_t* lp, uint32_t n);
void _TIFFsetFloatArray(float** fpp, const float* fp, uint32_t n);
void _TIFFsetDoubleArray(double** dpp, const double* dp, uint32_t n);
extern TIFFExtendProc _TIFFextender;

// Codec registry and default methods (tif_compress, tif_codec)
void _TIFFSetDefaultCompressionState(TIFF* tif);
int NotConfigured(TIFF* tif, int scheme);
int _TIFFNoFixupTags(TIFF* tif);
int _TIFFtrue(TIFF* tif);
void _TIFFvoid(TIFF* tif);
int _TIFFNoPreCode(TIFF* tif, uint16_t s);
int _TIFFNoRowDecode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoStripDecode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoTileDecode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoRowEncode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoStripEncode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoTileEncode(TIFF* tif, uint8_t* pp, tmsize_t cc, uint16_t s);
int _TIFFNoSeek(TIFF* tif, uint32_t off);
uint32_t _TIFFDefaultStripSize(TIFF* tif, uint32_t s);
void _TIFFDefaultTileSize(TIFF* tif, uint32_t* tw, uint32_t* th);

// Post-decode hooks (tif_read)
void _TIFFNoPostDecode(TIFF* tif, uint8_t* buf, tmsize_t cc);
void _TIFFSwab16BitData(TIFF* tif, uint8_t* buf, tmsize_t cc);
void _TIFFSwab24BitData(TIFF* tif, uint8_t* buf, tmsize_t cc);
void _TIFFSwab32BitData(TIFF* tif, uint8_t* buf, tmsize_t cc);
void _TIFFSwab64BitData(TIFF* tif, uint8_t* buf, tmsize_t cc);

// Geometry (tif_strip): bytes of one row of YCbCr sampling blocks over width pixels; a 64-bit
// size narrowed to tmsize_t, 0 after reporting what with module.
uint64_t _TIFFBlockRowSize(TIFF* tif, uint32_t width, uint16_t h, uint16_t v, const char* module);
uint64_t _TIFFNarrowSize(TIFF* tif, uint64_t size, const char* module, const char* what);
// The strip holding row of sample plane; false after reporting a sample out of range.
bool _TIFFScanlineStrip(TIFF* tif, uint32_t row, uint16_t sample, const char* module,
                        uint32_t* strip);

// Navigation (tif_dirnav)
int TIFFAdvanceDirectory(TIFF* tif, uint64_t* nextdir, uint64_t* off);

// Directory writing (tif_dirwrite, tif_dirrewrite)
int TIFFWriteDirectorySec(TIFF* tif, int isimage, int imagedone, uint64_t* pdiroff);
int TIFFLinkDirectory(TIFF* tif);
int _TIFFRewriteField(TIFF* tif, uint16_t tag, TIFFDataType in_datatype, tmsize_t count,
                      void* data);
// The link position (header or IFD) whose value is target in the main chain; false after a
// report (also when the chain loops or target is not in it).
bool _TIFFFindLink(TIFF* tif, uint64_t target, uint64_t* linkpos, const char* module);
// Writes an offset (4 or 8 bytes, file order) at pos.
bool _TIFFWriteOffset(TIFF* tif, uint64_t pos, uint64_t value);
// Unlinks the IFD at tif_diroff from the main chain and sets tif_diroff to 0.
bool _TIFFUnlinkCurrent(TIFF* tif, const char* module);

// Printing (tif_print): text with unprintable bytes escaped, at most max characters.
void _TIFFprintAsciiBounded(FILE* fd, const char* cp, int max);
void _TIFFprintAscii(FILE* fd, const char* cp);
void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value);

// Directory reading support (tif_dirread)
int _TIFFFillStriles(TIFF* tif);
