// Image file directory entries in memory and the typed readers that locate, convert and check
// an entry's value.
#pragma once

#include <cstdint>

#include "core/tiffiop.h"

// One IFD entry: tag, type and count in host order; the value field exactly as in the file
// (in file byte order; only the first 4 bytes count in a classic file).
struct TIFFDirEntry {
    uint16_t tdir_tag;
    uint16_t tdir_type;
    uint64_t tdir_count;
    uint8_t tdir_offset[8];
};

enum TIFFReadDirEntryErr {
    TIFFReadDirEntryErrOk = 0,
    TIFFReadDirEntryErrCount = 1,
    TIFFReadDirEntryErrType = 2,
    TIFFReadDirEntryErrIo = 3,
    TIFFReadDirEntryErrRange = 4,
    TIFFReadDirEntryErrPsample = 5,
    TIFFReadDirEntryErrSizesan = 6,
    TIFFReadDirEntryErrAlloc = 7,
};

constexpr uint32_t FAILED_FII = 0xFFFFFFFFu;

TIFFReadDirEntryErr TIFFReadDirEntryData(TIFF* tif, uint64_t offset, tmsize_t size, void* dest);
TIFFReadDirEntryErr TIFFReadDirEntryArray(TIFF* tif, TIFFDirEntry* direntry, uint32_t* count,
                                          uint32_t desttypesize, void** value);

// Scalars: the entry's count must be 1.
TIFFReadDirEntryErr TIFFReadDirEntryByte(TIFF* tif, TIFFDirEntry* d, uint8_t* value);
TIFFReadDirEntryErr TIFFReadDirEntryShort(TIFF* tif, TIFFDirEntry* d, uint16_t* value);
TIFFReadDirEntryErr TIFFReadDirEntryLong(TIFF* tif, TIFFDirEntry* d, uint32_t* value);
TIFFReadDirEntryErr TIFFReadDirEntryLong8(TIFF* tif, TIFFDirEntry* d, uint64_t* value);
TIFFReadDirEntryErr TIFFReadDirEntryFloat(TIFF* tif, TIFFDirEntry* d, float* value);
TIFFReadDirEntryErr TIFFReadDirEntryDouble(TIFF* tif, TIFFDirEntry* d, double* value);
TIFFReadDirEntryErr TIFFReadDirEntryIfd8(TIFF* tif, TIFFDirEntry* d, uint64_t* value);
// At least SamplesPerPixel values, the first SamplesPerPixel of them equal.
TIFFReadDirEntryErr TIFFReadDirEntryPersampleShort(TIFF* tif, TIFFDirEntry* d, uint16_t* value);

// Arrays of tdir_count elements, allocated with _TIFFmalloc (NULL for a count of 0).
TIFFReadDirEntryErr TIFFReadDirEntryByteArray(TIFF* tif, TIFFDirEntry* d, uint8_t** value);
TIFFReadDirEntryErr TIFFReadDirEntrySbyteArray(TIFF* tif, TIFFDirEntry* d, int8_t** value);
TIFFReadDirEntryErr TIFFReadDirEntryShortArray(TIFF* tif, TIFFDirEntry* d, uint16_t** value);
TIFFReadDirEntryErr TIFFReadDirEntrySshortArray(TIFF* tif, TIFFDirEntry* d, int16_t** value);
TIFFReadDirEntryErr TIFFReadDirEntryLongArray(TIFF* tif, TIFFDirEntry* d, uint32_t** value);
TIFFReadDirEntryErr TIFFReadDirEntrySlongArray(TIFF* tif, TIFFDirEntry* d, int32_t** value);
TIFFReadDirEntryErr TIFFReadDirEntryLong8Array(TIFF* tif, TIFFDirEntry* d, uint64_t** value);
TIFFReadDirEntryErr TIFFReadDirEntrySlong8Array(TIFF* tif, TIFFDirEntry* d, int64_t** value);
TIFFReadDirEntryErr TIFFReadDirEntryFloatArray(TIFF* tif, TIFFDirEntry* d, float** value);
TIFFReadDirEntryErr TIFFReadDirEntryDoubleArray(TIFF* tif, TIFFDirEntry* d, double** value);
TIFFReadDirEntryErr TIFFReadDirEntryIfd8Array(TIFF* tif, TIFFDirEntry* d, uint64_t** value);

// Reports a reader result: a warning ending "; tag ignored" with recover, else an error.
void TIFFReadDirEntryOutputErr(TIFF* tif, TIFFReadDirEntryErr err, const char* module,
                               const char* tagname, int recover);

// The first row of the field list with tagid, or FAILED_FII.
void TIFFReadDirectoryFindFieldInfo(TIFF* tif, uint16_t tagid, uint32_t* fii);

// Stores the entry through TIFFSetField by its field's set kind; 1 when stored or skipped.
int TIFFFetchNormalTag(TIFF* tif, TIFFDirEntry* dp, int recover);

// Reads the IFD at diroff; its entry count, 0 on failure (nothing left allocated).
uint16_t TIFFFetchDirectory(TIFF* tif, uint64_t diroff, TIFFDirEntry** pdir, uint64_t* nextdiroff);
