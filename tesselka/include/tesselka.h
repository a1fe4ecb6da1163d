/* tesselka: reading and writing TIFF files (classic and BigTIFF), their directories and tags,
 * strips and tiles, through the caller's I/O procedures or the default file I/O.
 *
 * Operations return 1 for success and 0 for failure; sizes return -1 (or 0) on failure. Every
 * failure is reported once through the process-wide error handler with a module name and a
 * printf-style message; warnings go through the warning handler. A handle is used by one thread
 * at a time; the process-wide hooks (handlers, tag extender, registered codecs) are not
 * protected by locks. */
#ifndef TESSELKA_H
#define TESSELKA_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tesselka_export.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TIFF_PRINTF_LIKE(f, a) __attribute__((format(printf, f, a)))
#else
#define TIFF_PRINTF_LIKE(f, a)
#endif

/* ---------------------------------------------------------------------------------------------
 * Basic types */

typedef struct tiff TIFF;   /* the handle; opaque */
typedef ptrdiff_t tmsize_t; /* signed memory size */
typedef uint64_t toff_t;    /* file offset */
typedef void* thandle_t;    /* the caller's handle, given back to every client procedure */

/* Client procedures; all take the client handle first. */
typedef tmsize_t (*TIFFReadWriteProc)(thandle_t, void* buf, tmsize_t size); /* bytes moved */
typedef toff_t (*TIFFSeekProc)(thandle_t, toff_t off, int whence); /* new offset; all ones on
                                                                      failure */
typedef int (*TIFFCloseProc)(thandle_t);
typedef toff_t (*TIFFSizeProc)(thandle_t);
typedef int (*TIFFMapFileProc)(thandle_t, void** base, toff_t* size); /* nonzero when mapped */
typedef void (*TIFFUnmapFileProc)(thandle_t, void* base, toff_t size);

/* Field data types of TIFF 6.0 and BigTIFF. */
typedef enum {
    TIFF_NOTYPE = 0, /* in lookups: any type */
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SSHORT = 8,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
    TIFF_FLOAT = 11,
    TIFF_DOUBLE = 12,
    TIFF_IFD = 13,
    TIFF_LONG8 = 16,
    TIFF_SLONG8 = 17,
    TIFF_IFD8 = 18
} TIFFDataType;

/* How a field's value is passed to TIFFSetField and from TIFFGetField. */
typedef enum {
    TIFF_SETGET_UNDEFINED = 0,
    TIFF_SETGET_ASCII = 1,
    TIFF_SETGET_UINT8 = 2,
    TIFF_SETGET_SINT8 = 3,
    TIFF_SETGET_UINT16 = 4,
    TIFF_SETGET_SINT16 = 5,
    TIFF_SETGET_UINT32 = 6,
    TIFF_SETGET_SINT32 = 7,
    TIFF_SETGET_UINT64 = 8,
    TIFF_SETGET_SINT64 = 9,
    TIFF_SETGET_FLOAT = 10,
    TIFF_SETGET_DOUBLE = 11,
    TIFF_SETGET_IFD8 = 12,
    TIFF_SETGET_INT = 13,
    TIFF_SETGET_UINT16_PAIR = 14,
    TIFF_SETGET_C0_ASCII = 15,
    TIFF_SETGET_C0_UINT8 = 16,
    TIFF_SETGET_C0_SINT8 = 17,
    TIFF_SETGET_C0_UINT16 = 18,
    TIFF_SETGET_C0_SINT16 = 19,
    TIFF_SETGET_C0_UINT32 = 20,
    TIFF_SETGET_C0_SINT32 = 21,
    TIFF_SETGET_C0_UINT64 = 22,
    TIFF_SETGET_C0_SINT64 = 23,
    TIFF_SETGET_C0_FLOAT = 24,
    TIFF_SETGET_C0_DOUBLE = 25,
    TIFF_SETGET_C0_IFD8 = 26,
    TIFF_SETGET_C16_ASCII = 27,
    TIFF_SETGET_C16_UINT8 = 28,
    TIFF_SETGET_C16_SINT8 = 29,
    TIFF_SETGET_C16_UINT16 = 30,
    TIFF_SETGET_C16_SINT16 = 31,
    TIFF_SETGET_C16_UINT32 = 32,
    TIFF_SETGET_C16_SINT32 = 33,
    TIFF_SETGET_C16_UINT64 = 34,
    TIFF_SETGET_C16_SINT64 = 35,
    TIFF_SETGET_C16_FLOAT = 36,
    TIFF_SETGET_C16_DOUBLE = 37,
    TIFF_SETGET_C16_IFD8 = 38,
    TIFF_SETGET_C32_ASCII = 39,
    TIFF_SETGET_C32_UINT8 = 40,
    TIFF_SETGET_C32_SINT8 = 41,
    TIFF_SETGET_C32_UINT16 = 42,
    TIFF_SETGET_C32_SINT16 = 43,
    TIFF_SETGET_C32_UINT32 = 44,
    TIFF_SETGET_C32_SINT32 = 45,
    TIFF_SETGET_C32_UINT64 = 46,
    TIFF_SETGET_C32_SINT64 = 47,
    TIFF_SETGET_C32_FLOAT = 48,
    TIFF_SETGET_C32_DOUBLE = 49,
    TIFF_SETGET_C32_IFD8 = 50,
    TIFF_SETGET_OTHER = 51
} TIFFSetGetFieldType;

/* Special counts of a field. */
#define TIFF_VARIABLE (-1)  /* variable; 16-bit count passed when the field passes counts */
#define TIFF_SPP (-2)       /* one value per sample */
#define TIFF_VARIABLE2 (-3) /* variable; 32-bit count passed */

/* Field bits of a directory's field set. */
#define FIELD_IGNORE 0
#define FIELD_CUSTOM 65
#define FIELD_CODEC 66

typedef enum { tfiatImage = 0, tfiatExif = 1, tfiatOther = 2 } TIFFFieldArrayType;

typedef struct TIFFFieldArray TIFFFieldArray;

/* Description of one tag. */
typedef struct TIFFField {
    uint32_t field_tag;                 /* tag number; above 65535 a pseudo-tag (codec setting) */
    int16_t field_readcount;            /* values read: a count or TIFF_VARIABLE, TIFF_SPP, ... */
    int16_t field_writecount;           /* values written, same coding */
    TIFFDataType field_type;            /* type in the file */
    uint32_t reserved;                  /* 0 */
    TIFFSetGetFieldType set_field_type; /* passing to TIFFSetField */
    TIFFSetGetFieldType get_field_type; /* passing from TIFFGetField */
    uint16_t field_bit;                 /* bit of the directory's field set */
    uint8_t field_oktochange;           /* 1 when it may change after image data was written */
    uint8_t field_passcount;            /* 1 when a count is passed before the value */
    const char* field_name;             /* used in messages and printing */
    TIFFFieldArray* field_subfields;    /* fields of the directories a tag points at, or NULL */
} TIFFField;

/* A table of field rows. */
struct TIFFFieldArray {
    TIFFFieldArrayType type;
    uint32_t allocated_size; /* rows owned and freed by the array; 0 for static tables */
    uint32_t count;          /* rows */
    TIFFField* fields;
};

/* A caller's field row for TIFFMergeFieldInfo. */
typedef struct TIFFFieldInfo {
    uint32_t field_tag;
    int16_t field_readcount;
    int16_t field_writecount;
    TIFFDataType field_type;
    uint16_t field_bit;
    uint8_t field_oktochange;
    uint8_t field_passcount;
    const char* field_name; /* kept by pointer: the caller keeps the text alive */
} TIFFFieldInfo;

/* Tag methods of a handle, chained by codecs and callers. */
typedef int (*TIFFVSetMethod)(TIFF*, uint32_t tag, va_list ap);
typedef int (*TIFFVGetMethod)(TIFF*, uint32_t tag, va_list ap);
typedef void (*TIFFPrintMethod)(TIFF*, FILE*, long flags);
typedef struct TIFFTagMethods {
    TIFFVSetMethod vsetfield;
    TIFFVGetMethod vgetfield;
    TIFFPrintMethod printdir;
} TIFFTagMethods;

/* Codec method slots. */
typedef int (*TIFFInitMethod)(TIFF*, int scheme);
typedef int (*TIFFBoolMethod)(TIFF*);
typedef int (*TIFFPreMethod)(TIFF*, uint16_t sample);
typedef int (*TIFFCodeMethod)(TIFF*, uint8_t* buf, tmsize_t size, uint16_t sample);
typedef int (*TIFFSeekMethod)(TIFF*, uint32_t nrows);
typedef void (*TIFFPostMethod)(TIFF*, uint8_t* buf, tmsize_t size);
typedef uint32_t (*TIFFStripMethod)(TIFF*, uint32_t request);
typedef void (*TIFFTileMethod)(TIFF*, uint32_t* width, uint32_t* length);
typedef void (*TIFFVoidMethod)(TIFF*);

/* A codec registry row. */
typedef struct TIFFCodec {
    const char* name;
    uint16_t scheme; /* the Compression value */
    TIFFInitMethod init;
} TIFFCodec;

typedef void (*TIFFErrorHandler)(const char* module, const char* fmt, va_list ap);
typedef void (*TIFFErrorHandlerExt)(thandle_t clientdata, const char* module, const char* fmt,
                                    va_list ap);
typedef void (*TIFFExtendProc)(TIFF*);

/* ---------------------------------------------------------------------------------------------
 * Tags and their values */

#define TIFFTAG_SUBFILETYPE 254
#define FILETYPE_REDUCEDIMAGE 0x1
#define FILETYPE_PAGE 0x2
#define FILETYPE_MASK 0x4
#define TIFFTAG_OSUBFILETYPE 255
#define TIFFTAG_IMAGEWIDTH 256
#define TIFFTAG_IMAGELENGTH 257
#define TIFFTAG_BITSPERSAMPLE 258
#define TIFFTAG_COMPRESSION 259
#define COMPRESSION_NONE 1
#define COMPRESSION_CCITTRLE 2
#define COMPRESSION_CCITTFAX3 3
#define COMPRESSION_CCITTFAX4 4
#define COMPRESSION_LZW 5
#define COMPRESSION_OJPEG 6
#define COMPRESSION_JPEG 7
#define COMPRESSION_ADOBE_DEFLATE 8
#define COMPRESSION_NEXT 32766
#define COMPRESSION_CCITTRLEW 32771
#define COMPRESSION_PACKBITS 32773
#define COMPRESSION_THUNDERSCAN 32809
#define COMPRESSION_PIXARLOG 32909
#define COMPRESSION_DEFLATE 32946
#define COMPRESSION_JBIG 34661
#define COMPRESSION_VANTRELLOG 34676
#define COMPRESSION_VANTRELLOG24 34677
#define COMPRESSION_LZMA 34925
#define TIFFTAG_PHOTOMETRIC 262
#define PHOTOMETRIC_MINISWHITE 0
#define PHOTOMETRIC_MINISBLACK 1
#define PHOTOMETRIC_RGB 2
#define PHOTOMETRIC_PALETTE 3
#define PHOTOMETRIC_MASK 4
#define PHOTOMETRIC_SEPARATED 5
#define PHOTOMETRIC_YCBCR 6
#define PHOTOMETRIC_CIELAB 8
#define PHOTOMETRIC_ICCLAB 9
#define PHOTOMETRIC_ITULAB 10
#define PHOTOMETRIC_LOGL 32844
#define PHOTOMETRIC_LOGLUV 32845
#define TIFFTAG_THRESHHOLDING 263
#define TIFFTAG_CELLWIDTH 264
#define TIFFTAG_CELLLENGTH 265
#define TIFFTAG_FILLORDER 266
#define FILLORDER_MSB2LSB 1
#define FILLORDER_LSB2MSB 2
#define TIFFTAG_DOCUMENTNAME 269
#define TIFFTAG_IMAGEDESCRIPTION 270
#define TIFFTAG_MAKE 271
#define TIFFTAG_MODEL 272
#define TIFFTAG_STRIPOFFSETS 273
#define TIFFTAG_ORIENTATION 274
#define ORIENTATION_TOPLEFT 1
#define ORIENTATION_TOPRIGHT 2
#define ORIENTATION_BOTRIGHT 3
#define ORIENTATION_BOTLEFT 4
#define ORIENTATION_LEFTTOP 5
#define ORIENTATION_RIGHTTOP 6
#define ORIENTATION_RIGHTBOT 7
#define ORIENTATION_LEFTBOT 8
#define TIFFTAG_SAMPLESPERPIXEL 277
#define TIFFTAG_ROWSPERSTRIP 278
#define TIFFTAG_STRIPBYTECOUNTS 279
#define TIFFTAG_MINSAMPLEVALUE 280
#define TIFFTAG_MAXSAMPLEVALUE 281
#define TIFFTAG_XRESOLUTION 282
#define TIFFTAG_YRESOLUTION 283
#define TIFFTAG_PLANARCONFIG 284
#define PLANARCONFIG_CONTIG 1
#define PLANARCONFIG_SEPARATE 2
#define TIFFTAG_PAGENAME 285
#define TIFFTAG_XPOSITION 286
#define TIFFTAG_YPOSITION 287
#define TIFFTAG_FREEOFFSETS 288
#define TIFFTAG_FREEBYTECOUNTS 289
#define TIFFTAG_GRAYRESPONSEUNIT 290
#define TIFFTAG_GRAYRESPONSECURVE 291
#define TIFFTAG_GROUP3OPTIONS 292
#define GROUP3OPT_2DENCODING 0x1
#define GROUP3OPT_UNCOMPRESSED 0x2
#define GROUP3OPT_FILLBITS 0x4
#define TIFFTAG_GROUP4OPTIONS 293
#define GROUP4OPT_UNCOMPRESSED 0x2
#define TIFFTAG_RESOLUTIONUNIT 296
#define RESUNIT_NONE 1
#define RESUNIT_INCH 2
#define RESUNIT_CENTIMETER 3
#define TIFFTAG_PAGENUMBER 297
#define TIFFTAG_COLORRESPONSEUNIT 300
#define TIFFTAG_TRANSFERFUNCTION 301
#define TIFFTAG_SOFTWARE 305
#define TIFFTAG_DATETIME 306
#define TIFFTAG_ARTIST 315
#define TIFFTAG_HOSTCOMPUTER 316
#define TIFFTAG_PREDICTOR 317
#define PREDICTOR_NONE 1
#define PREDICTOR_HORIZONTAL 2
#define PREDICTOR_FLOATINGPOINT 3
#define TIFFTAG_WHITEPOINT 318
#define TIFFTAG_PRIMARYCHROMATICITIES 319
#define TIFFTAG_COLORMAP 320
#define TIFFTAG_HALFTONEHINTS 321
#define TIFFTAG_TILEWIDTH 322
#define TIFFTAG_TILELENGTH 323
#define TIFFTAG_TILEOFFSETS 324
#define TIFFTAG_TILEBYTECOUNTS 325
#define TIFFTAG_BADFAXLINES 326
#define TIFFTAG_CLEANFAXDATA 327
#define CLEANFAXDATA_CLEAN 0
#define CLEANFAXDATA_REGENERATED 1
#define CLEANFAXDATA_UNCLEAN 2
#define TIFFTAG_CONSECUTIVEBADFAXLINES 328
#define TIFFTAG_SUBIFD 330
#define TIFFTAG_INKSET 332
#define INKSET_CMYK 1
#define TIFFTAG_INKNAMES 333
#define TIFFTAG_NUMBEROFINKS 334
#define TIFFTAG_DOTRANGE 336
#define TIFFTAG_TARGETPRINTER 337
#define TIFFTAG_EXTRASAMPLES 338
#define EXTRASAMPLE_UNSPECIFIED 0
#define EXTRASAMPLE_ASSOCALPHA 1
#define EXTRASAMPLE_UNASSALPHA 2
#define TIFFTAG_SAMPLEFORMAT 339
#define SAMPLEFORMAT_UINT 1
#define SAMPLEFORMAT_INT 2
#define SAMPLEFORMAT_IEEEFP 3
#define SAMPLEFORMAT_VOID 4
#define SAMPLEFORMAT_COMPLEXINT 5
#define SAMPLEFORMAT_COMPLEXIEEEFP 6
#define TIFFTAG_SMINSAMPLEVALUE 340
#define TIFFTAG_SMAXSAMPLEVALUE 341
#define TIFFTAG_CLIPPATH 343
#define TIFFTAG_XCLIPPATHUNITS 344
#define TIFFTAG_YCLIPPATHUNITS 345
#define TIFFTAG_JPEGTABLES 347
#define TIFFTAG_INDEXED 346
#define TIFFTAG_GLOBALPARAMETERSIFD 400
#define TIFFTAG_PROFILETYPE 401
#define TIFFTAG_FAXPROFILE 402
#define TIFFTAG_CODINGMETHODS 403
#define TIFFTAG_VERSIONYEAR 404
#define TIFFTAG_MODENUMBER 405
#define TIFFTAG_DECODE 433
#define TIFFTAG_IMAGEBASECOLOR 434
#define TIFFTAG_T82OPTIONS 435
#define TIFFTAG_YCBCRCOEFFICIENTS 529
#define TIFFTAG_YCBCRSUBSAMPLING 530
#define TIFFTAG_YCBCRPOSITIONING 531
#define YCBCRPOSITION_CENTERED 1
#define YCBCRPOSITION_COSITED 2
#define TIFFTAG_REFERENCEBLACKWHITE 532
#define TIFFTAG_STRIPROWCOUNTS 559
#define TIFFTAG_XMLPACKET 700
#define TIFFTAG_MATTEING 32995
#define TIFFTAG_DATATYPE 32996
#define TIFFTAG_IMAGEDEPTH 32997
#define TIFFTAG_TILEDEPTH 32998
#define TIFFTAG_PIXAR_IMAGEFULLWIDTH 33300
#define TIFFTAG_PIXAR_IMAGEFULLLENGTH 33301
#define TIFFTAG_PIXAR_TEXTUREFORMAT 33302
#define TIFFTAG_PIXAR_WRAPMODES 33303
#define TIFFTAG_PIXAR_FOVCOT 33304
#define TIFFTAG_PIXAR_MATRIX_WORLDTOSCREEN 33305
#define TIFFTAG_PIXAR_MATRIX_WORLDTOCAMERA 33306
#define TIFFTAG_COPYRIGHT 33432
#define TIFFTAG_RICHTIFFIPTC 33723
#define TIFFTAG_PHOTOSHOP 34377
#define TIFFTAG_EXIFIFD 34665
#define TIFFTAG_ICCPROFILE 34675
#define TIFFTAG_IMAGELAYER 34732
#define TIFFTAG_GPSIFD 34853
#define TIFFTAG_FAXRECVPARAMS 34908
#define TIFFTAG_FAXSUBADDRESS 34909
#define TIFFTAG_FAXRECVTIME 34910
#define TIFFTAG_FAXDCS 34911
#define TIFFTAG_STONITS 37439
#define TIFFTAG_INTEROPERABILITYIFD 40965
#define TIFFTAG_DNGVERSION 50706
#define TIFFTAG_DNGBACKWARDVERSION 50707
#define TIFFTAG_UNIQUECAMERAMODEL 50708
#define TIFFTAG_LOCALIZEDCAMERAMODEL 50709
#define TIFFTAG_CFAPLANECOLOR 50710
#define TIFFTAG_CFALAYOUT 50711
#define TIFFTAG_LINEARIZATIONTABLE 50712
#define TIFFTAG_BLACKLEVELREPEATDIM 50713
#define TIFFTAG_BLACKLEVEL 50714
#define TIFFTAG_BLACKLEVELDELTAH 50715
#define TIFFTAG_BLACKLEVELDELTAV 50716
#define TIFFTAG_WHITELEVEL 50717
#define TIFFTAG_DEFAULTSCALE 50718
#define TIFFTAG_DEFAULTCROPORIGIN 50719
#define TIFFTAG_DEFAULTCROPSIZE 50720
#define TIFFTAG_COLORMATRIX1 50721
#define TIFFTAG_COLORMATRIX2 50722
#define TIFFTAG_CAMERACALIBRATION1 50723
#define TIFFTAG_CAMERACALIBRATION2 50724
#define TIFFTAG_REDUCTIONMATRIX1 50725
#define TIFFTAG_REDUCTIONMATRIX2 50726
#define TIFFTAG_ANALOGBALANCE 50727
#define TIFFTAG_ASSHOTNEUTRAL 50728
#define TIFFTAG_ASSHOTWHITEXY 50729
#define TIFFTAG_BASELINEEXPOSURE 50730
#define TIFFTAG_BASELINENOISE 50731
#define TIFFTAG_BASELINESHARPNESS 50732
#define TIFFTAG_BAYERGREENSPLIT 50733
#define TIFFTAG_LINEARRESPONSELIMIT 50734
#define TIFFTAG_CAMERASERIALNUMBER 50735
#define TIFFTAG_LENSINFO 50736
#define TIFFTAG_CHROMABLURRADIUS 50737
#define TIFFTAG_ANTIALIASSTRENGTH 50738
#define TIFFTAG_SHADOWSCALE 50739
#define TIFFTAG_DNGPRIVATEDATA 50740
#define TIFFTAG_MAKERNOTESAFETY 50741
#define TIFFTAG_CALIBRATIONILLUMINANT1 50778
#define TIFFTAG_CALIBRATIONILLUMINANT2 50779
#define TIFFTAG_BESTQUALITYSCALE 50780
#define TIFFTAG_RAWDATAUNIQUEID 50781
#define TIFFTAG_ORIGINALRAWFILENAME 50827
#define TIFFTAG_ORIGINALRAWFILEDATA 50828
#define TIFFTAG_ACTIVEAREA 50829
#define TIFFTAG_MASKEDAREAS 50830
#define TIFFTAG_ASSHOTICCPROFILE 50831
#define TIFFTAG_ASSHOTPREPROFILEMATRIX 50832
#define TIFFTAG_CURRENTICCPROFILE 50833
#define TIFFTAG_CURRENTPREPROFILEMATRIX 50834
#define TIFFTAG_PERSAMPLE 65563 /* pseudo-tag: SMin/SMaxSampleValue as one value per sample */
#define PERSAMPLE_MERGED 0
#define PERSAMPLE_MULTI 1

/* Codec pseudo-tags (never written to a file). */
#define TIFFTAG_FAXMODE 65536     /* int: FAXMODE_* bits of the CCITT codecs */
#define FAXMODE_NORTC 0x1         /* no RTC at the end of the data */
#define FAXMODE_NOEOL 0x2         /* no EOL before each row */
#define FAXMODE_BYTEALIGN 0x4     /* each row starts on a byte */
#define FAXMODE_WORDALIGN 0x8     /* each row starts on a 16-bit word */
#define TIFFTAG_FAXFILLFUNC 65540 /* TIFFFaxFillFunc: turns decoded runs into bits */
#define TIFF_ZIPQUALITY 65557     /* int: deflate level, -1 for zlib's default */
#define TIFF_JPEGQUALITY 65537    /* int: JPEG quality 1..100 of the strips written next */
#define TIFF_JPEGTABLESMODE 65539 /* int: JPEGTABLESMODE_* bits, the tables JPEGTables holds */
#define JPEGTABLESMODE_QUANT 0x1  /* quantisation tables */
#define JPEGTABLESMODE_HUFF 0x2   /* Huffman tables */

/* PixarLog and LogLuv codec pseudo-tags. */
#define TIFF_PIXARLOGDATAFMT 65549      /* int: PIXARLOGDATAFMT_*, the caller's sample form */
#define PIXARLOGDATAFMT_8BIT 0          /* unsigned bytes */
#define PIXARLOGDATAFMT_8BITABGR 1      /* unsigned bytes, 4 per pixel in reversed order (read) */
#define PIXARLOGDATAFMT_11BITLOG 2      /* the 11-bit codes as 16-bit values (read) */
#define PIXARLOGDATAFMT_12BIT 3         /* signed 16-bit, value x 2048 up to 3071 (read) */
#define PIXARLOGDATAFMT_16BIT 4         /* unsigned 16-bit, value x 65535 */
#define PIXARLOGDATAFMT_FLOAT 5         /* 32-bit float, the value itself */
#define PIXARLOGDATAFMT_UNSET (-1)      /* guessed from BitsPerSample and SampleFormat */
#define TIFF_PIXARLOGQUALITY 65558      /* int: deflate level, -1 for zlib's default */
#define TIFFTAG_VANTRELLOGDATAFMT 65560 /* int: LOGLUV_DATAFMT_*, the caller's pixel form */
#define LOGLUV_DATAFMT_FLOAT 0          /* float Y, or X, Y, Z */
#define LOGLUV_DATAFMT_16BIT 1          /* LogL16, or LogL16 and u, v x 32768 */
#define LOGLUV_DATAFMT_RAW 2            /* the 32-bit or 24-bit encoded words (LogLuv only) */
/* LOGLUV_DATAFMT_8BIT 3 (below): 8-bit grey or RGB, read only */
#define LOGLUV_DATAFMT_UNKNOWN (-1)
#define TIFFTAG_VANTRELLOGENCODE 65561 /* int: LOGLUV_ENCODE_* */
#define LOGLUV_ENCODE_NODITHER 0       /* truncate */
#define LOGLUV_ENCODE_RANDITHER 1      /* add a random dither before truncating */

/* EXIF tags. */
#define EXIFTAG_EXPOSURETIME 33434
#define EXIFTAG_FNUMBER 33437
#define EXIFTAG_EXPOSUREPROGRAM 34850
#define EXIFTAG_SPECTRALSENSITIVITY 34852
#define EXIFTAG_ISOSPEEDRATINGS 34855
#define EXIFTAG_OECF 34856
#define EXIFTAG_EXIFVERSION 36864
#define EXIFTAG_DATETIMEORIGINAL 36867
#define EXIFTAG_DATETIMEDIGITIZED 36868
#define EXIFTAG_COMPONENTSCONFIGURATION 37121
#define EXIFTAG_COMPRESSEDBITSPERPIXEL 37122
#define EXIFTAG_SHUTTERSPEEDVALUE 37377
#define EXIFTAG_APERTUREVALUE 37378
#define EXIFTAG_BRIGHTNESSVALUE 37379
#define EXIFTAG_EXPOSUREBIASVALUE 37380
#define EXIFTAG_MAXAPERTUREVALUE 37381
#define EXIFTAG_SUBJECTDISTANCE 37382
#define EXIFTAG_METERINGMODE 37383
#define EXIFTAG_LIGHTSOURCE 37384
#define EXIFTAG_FLASH 37385
#define EXIFTAG_FOCALLENGTH 37386
#define EXIFTAG_SUBJECTAREA 37396
#define EXIFTAG_MAKERNOTE 37500
#define EXIFTAG_USERCOMMENT 37510
#define EXIFTAG_SUBSECTIME 37520
#define EXIFTAG_SUBSECTIMEORIGINAL 37521
#define EXIFTAG_SUBSECTIMEDIGITIZED 37522
#define EXIFTAG_FLASHPIXVERSION 40960
#define EXIFTAG_COLORSPACE 40961
#define EXIFTAG_PIXELXDIMENSION 40962
#define EXIFTAG_PIXELYDIMENSION 40963
#define EXIFTAG_RELATEDSOUNDFILE 40964
#define EXIFTAG_FLASHENERGY 41483
#define EXIFTAG_SPATIALFREQUENCYRESPONSE 41484
#define EXIFTAG_FOCALPLANEXRESOLUTION 41486
#define EXIFTAG_FOCALPLANEYRESOLUTION 41487
#define EXIFTAG_FOCALPLANERESOLUTIONUNIT 41488
#define EXIFTAG_SUBJECTLOCATION 41492
#define EXIFTAG_EXPOSUREINDEX 41493
#define EXIFTAG_SENSINGMETHOD 41495
#define EXIFTAG_FILESOURCE 41728
#define EXIFTAG_SCENETYPE 41729
#define EXIFTAG_CFAPATTERN 41730
#define EXIFTAG_CUSTOMRENDERED 41985
#define EXIFTAG_EXPOSUREMODE 41986
#define EXIFTAG_WHITEBALANCE 41987
#define EXIFTAG_DIGITALZOOMRATIO 41988
#define EXIFTAG_FOCALLENGTHIN35MMFILM 41989
#define EXIFTAG_SCENECAPTURETYPE 41990
#define EXIFTAG_GAINCONTROL 41991
#define EXIFTAG_CONTRAST 41992
#define EXIFTAG_SATURATION 41993
#define EXIFTAG_SHARPNESS 41994
#define EXIFTAG_DEVICESETTINGDESCRIPTION 41995
#define EXIFTAG_SUBJECTDISTANCERANGE 41996
#define EXIFTAG_IMAGEUNIQUEID 42016

/* Flags of TIFFPrintDirectory. */
#define TIFFPRINT_NONE 0x0
#define TIFFPRINT_STRIPS 0x1   /* the strip or tile table */
#define TIFFPRINT_CURVES 0x2   /* transfer-function curves */
#define TIFFPRINT_COLORMAP 0x4 /* colour-map entries */

/* ---------------------------------------------------------------------------------------------
 * Messages, memory and version */

/* Each setter stores the handler (NULL switches the channel off) and returns the previous one. */
TESSELKA_EXPORT TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler);
TESSELKA_EXPORT TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler);
TESSELKA_EXPORT TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler);
TESSELKA_EXPORT TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler);
/* Report through the plain handler, then through the extended one with the client data. */
TESSELKA_EXPORT void TIFFError(const char* module, const char* fmt, ...) TIFF_PRINTF_LIKE(2, 3);
TESSELKA_EXPORT void TIFFErrorExt(thandle_t clientdata, const char* module, const char* fmt, ...)
    TIFF_PRINTF_LIKE(3, 4);
TESSELKA_EXPORT void TIFFWarning(const char* module, const char* fmt, ...) TIFF_PRINTF_LIKE(2, 3);
TESSELKA_EXPORT void TIFFWarningExt(thandle_t clientdata, const char* module, const char* fmt, ...)
    TIFF_PRINTF_LIKE(3, 4);

/* The runtime heap, shared with every library of the process. */
TESSELKA_EXPORT void* _TIFFmalloc(tmsize_t size);
TESSELKA_EXPORT void* _TIFFrealloc(void* p, tmsize_t size);
TESSELKA_EXPORT void _TIFFfree(void* p);
TESSELKA_EXPORT void _TIFFmemset(void* p, int v, tmsize_t c);
TESSELKA_EXPORT void _TIFFmemcpy(void* d, const void* s, tmsize_t c);
TESSELKA_EXPORT int _TIFFmemcmp(const void* p1, const void* p2, tmsize_t c);
/* Resize to nmemb x elem_size bytes; NULL after a report when either is 0, the product
 * overflows or memory is short (the old buffer is then untouched). */
TESSELKA_EXPORT void* _TIFFCheckRealloc(TIFF* tif, void* buffer, tmsize_t nmemb, tmsize_t elem_size,
                                        const char* what);
TESSELKA_EXPORT void* _TIFFCheckMalloc(TIFF* tif, tmsize_t nmemb, tmsize_t elem_size,
                                       const char* what);
/* first x second, or 0 after "Integer overflow in %s" when it does not fit. */
TESSELKA_EXPORT uint32_t _TIFFMultiply32(TIFF* tif, uint32_t first, uint32_t second,
                                         const char* where);
TESSELKA_EXPORT uint64_t _TIFFMultiply64(TIFF* tif, uint64_t first, uint64_t second,
                                         const char* where);
/* Unsigned 64-bit values converted correctly also from 2^63 up. */
TESSELKA_EXPORT float _TIFFUInt64ToFloat(uint64_t v);
TESSELKA_EXPORT double _TIFFUInt64ToDouble(uint64_t v);

/* The version banner. */
TESSELKA_EXPORT const char* TIFFGetVersion(void);

/* ---------------------------------------------------------------------------------------------
 * Opening and closing */

/* Modes: "r", "r+", "w", "a", followed by letters: b (new file big-endian), l, B/L/H (native
 * bit order msb-to-lsb, lsb-to-msb, host), M/m (map or not), C/c (strip chopping or not),
 * h (header only), 8 (new file as BigTIFF), u (TIFFOpen, TIFFFdOpen: never map). */
TESSELKA_EXPORT TIFF* TIFFOpen(const char* name, const char* mode);
/* The same with a wide name, converted to the locale's multibyte form. */
TESSELKA_EXPORT TIFF* TIFFOpenW(const wchar_t* name, const char* mode);
/* Over an open file descriptor; name is used in messages. */
TESSELKA_EXPORT TIFF* TIFFFdOpen(int fd, const char* name, const char* mode);
/* Over the caller's procedures; mapproc and unmapproc may be NULL. NULL on failure. */
TESSELKA_EXPORT TIFF* TIFFClientOpen(const char* name, const char* mode, thandle_t clientdata,
                                     TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc,
                                     TIFFSeekProc seekproc, TIFFCloseProc closeproc,
                                     TIFFSizeProc sizeproc, TIFFMapFileProc mapproc,
                                     TIFFUnmapFileProc unmapproc);
/* Releases the handle without calling the close procedure. */
TESSELKA_EXPORT void TIFFCleanup(TIFF* tif);
/* Releases the handle, then calls the close procedure. */
TESSELKA_EXPORT void TIFFClose(TIFF* tif);

TESSELKA_EXPORT const char* TIFFFileName(TIFF* tif);
TESSELKA_EXPORT const char* TIFFSetFileName(TIFF* tif, const char* name);
TESSELKA_EXPORT int TIFFFileno(TIFF* tif);
TESSELKA_EXPORT int TIFFSetFileno(TIFF* tif, int fd);
TESSELKA_EXPORT thandle_t TIFFClientdata(TIFF* tif);
TESSELKA_EXPORT thandle_t TIFFSetClientdata(TIFF* tif, thandle_t newvalue);
TESSELKA_EXPORT int TIFFGetMode(TIFF* tif);
TESSELKA_EXPORT int TIFFSetMode(TIFF* tif, int mode);
TESSELKA_EXPORT int TIFFIsTiled(TIFF* tif);
TESSELKA_EXPORT int TIFFIsByteSwapped(TIFF* tif);
TESSELKA_EXPORT int TIFFIsUpSampled(TIFF* tif);
TESSELKA_EXPORT int TIFFIsMSB2LSB(TIFF* tif);
TESSELKA_EXPORT int TIFFIsBigEndian(TIFF* tif);
TESSELKA_EXPORT uint32_t TIFFCurrentRow(TIFF* tif);
TESSELKA_EXPORT uint16_t TIFFCurrentDirectory(TIFF* tif);
TESSELKA_EXPORT uint32_t TIFFCurrentStrip(TIFF* tif);
TESSELKA_EXPORT uint32_t TIFFCurrentTile(TIFF* tif);
TESSELKA_EXPORT TIFFReadWriteProc TIFFGetReadProc(TIFF* tif);
TESSELKA_EXPORT TIFFReadWriteProc TIFFGetWriteProc(TIFF* tif);
TESSELKA_EXPORT TIFFSeekProc TIFFGetSeekProc(TIFF* tif);
TESSELKA_EXPORT TIFFCloseProc TIFFGetCloseProc(TIFF* tif);
TESSELKA_EXPORT TIFFSizeProc TIFFGetSizeProc(TIFF* tif);
TESSELKA_EXPORT TIFFMapFileProc TIFFGetMapFileProc(TIFF* tif);
TESSELKA_EXPORT TIFFUnmapFileProc TIFFGetUnmapFileProc(TIFF* tif);

/* ---------------------------------------------------------------------------------------------
 * Directories and flushing */

/* Reads the next directory of the chain into the handle; 0 at the end, on a loop or failure. */
TESSELKA_EXPORT int TIFFReadDirectory(TIFF* tif);
/* Writes everything pending, the directory included; 1 or 0. */
TESSELKA_EXPORT int TIFFFlush(TIFF* tif);
/* Finishes pending encoding and writes the raw buffer; 1 or 0. */
TESSELKA_EXPORT int TIFFFlushData(TIFF* tif);
/* Writes the buffered encoded bytes of the current strip or tile; 1 or 0. */
TESSELKA_EXPORT int TIFFFlushData1(TIFF* tif);

/* ---------------------------------------------------------------------------------------------
 * Fields and tags */

TESSELKA_EXPORT const TIFFFieldArray* _TIFFGetFields(void);
TESSELKA_EXPORT const TIFFFieldArray* _TIFFGetExifFields(void);
/* Adds rows (kept by pointer) to the handle's field list; n, or 0 when it cannot grow. */
TESSELKA_EXPORT int _TIFFMergeFields(TIFF* tif, const TIFFField rows[], uint32_t n);
/* The row of tag of type dt (TIFF_NOTYPE: any), or NULL; reports nothing. */
TESSELKA_EXPORT const TIFFField* TIFFFindField(TIFF* tif, uint32_t tag, TIFFDataType dt);
/* The row of tag or name of any type; NULL after a report. */
TESSELKA_EXPORT const TIFFField* TIFFFieldWithTag(TIFF* tif, uint32_t tag);
TESSELKA_EXPORT const TIFFField* TIFFFieldWithName(TIFF* tif, const char* name);
TESSELKA_EXPORT uint32_t TIFFFieldTag(const TIFFField* fip);
TESSELKA_EXPORT const char* TIFFFieldName(const TIFFField* fip);
TESSELKA_EXPORT TIFFDataType TIFFFieldDataType(const TIFFField* fip);
TESSELKA_EXPORT int TIFFFieldPassCount(const TIFFField* fip);
TESSELKA_EXPORT int TIFFFieldReadCount(const TIFFField* fip);
TESSELKA_EXPORT int TIFFFieldWriteCount(const TIFFField* fip);
/* Adds the caller's rows; 0 on success, -1 on failure. */
TESSELKA_EXPORT int TIFFMergeFieldInfo(TIFF* tif, const TIFFFieldInfo info[], uint32_t n);
/* Bytes per value in the file. */
TESSELKA_EXPORT int TIFFDataWidth(TIFFDataType type);

/* 1 when the value was stored, else 0 after a report. */
TESSELKA_EXPORT int TIFFSetField(TIFF* tif, uint32_t tag, ...);
TESSELKA_EXPORT int TIFFVSetField(TIFF* tif, uint32_t tag, va_list ap);
/* 1 when the tag is set and its value was delivered through the pointers passed. */
TESSELKA_EXPORT int TIFFGetField(TIFF* tif, uint32_t tag, ...);
TESSELKA_EXPORT int TIFFVGetField(TIFF* tif, uint32_t tag, va_list ap);
/* Like TIFFGetField, with the library's defaults for tags that are not set. */
TESSELKA_EXPORT int TIFFGetFieldDefaulted(TIFF* tif, uint32_t tag, ...);
TESSELKA_EXPORT int TIFFVGetFieldDefaulted(TIFF* tif, uint32_t tag, va_list ap);
TESSELKA_EXPORT int TIFFUnsetField(TIFF* tif, uint32_t tag);
TESSELKA_EXPORT void TIFFFreeDirectory(TIFF* tif);
/* Stores proc (called by every TIFFDefaultDirectory), returns the previous one. */
TESSELKA_EXPORT TIFFExtendProc TIFFSetTagExtender(TIFFExtendProc proc);
TESSELKA_EXPORT int TIFFDefaultDirectory(TIFF* tif);
TESSELKA_EXPORT int TIFFCreateDirectory(TIFF* tif);
TESSELKA_EXPORT int TIFFCreateCustomDirectory(TIFF* tif, const TIFFFieldArray* infoarray);
TESSELKA_EXPORT int TIFFCreateEXIFDirectory(TIFF* tif);

/* Named client data kept with a handle (the data pointers stay the caller's). */
TESSELKA_EXPORT void* TIFFGetClientInfo(TIFF* tif, const char* name);
TESSELKA_EXPORT void TIFFSetClientInfo(TIFF* tif, void* data, const char* name);
/* Custom values of the current directory: count, and the tag of one ((uint32_t)-1 if none). */
TESSELKA_EXPORT int TIFFGetTagListCount(TIFF* tif);
TESSELKA_EXPORT uint32_t TIFFGetTagListEntry(TIFF* tif, int tag_index);
/* The handle's tag methods, to be read and replaced by the caller. */
TESSELKA_EXPORT TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif);

/* Reads the IFD at diroff as a tag collection described by infoarray (EXIF: the EXIF fields) into
 * the current directory; 1 when the IFD was read (single tags may have been dropped with
 * warnings), 0 when it could not be read (the handle is then left as it was). Select an image
 * directory again with TIFFSetDirectory afterwards. */
TESSELKA_EXPORT int TIFFReadCustomDirectory(TIFF* tif, uint64_t diroff,
                                            const TIFFFieldArray* infoarray);
TESSELKA_EXPORT int TIFFReadEXIFDirectory(TIFF* tif, uint64_t diroff);

/* ---------------------------------------------------------------------------------------------
 * Directory navigation */

/* Directories in the chain (a chain that loops is counted once around). */
TESSELKA_EXPORT uint16_t TIFFNumberOfDirectories(TIFF* tif);
/* Makes directory dirn (from 0) current; 1 or 0. */
TESSELKA_EXPORT int TIFFSetDirectory(TIFF* tif, uint16_t dirn);
/* Makes the directory at file offset diroff current (SubIFDs); 1 or 0. */
TESSELKA_EXPORT int TIFFSetSubDirectory(TIFF* tif, uint64_t diroff);
TESSELKA_EXPORT uint64_t TIFFCurrentDirOffset(TIFF* tif);
/* 1 when the current directory is the last of the chain. */
TESSELKA_EXPORT int TIFFLastDirectory(TIFF* tif);
/* Removes directory dirn (from 1) from the chain of a writable file; 1 or 0. */
TESSELKA_EXPORT int TIFFUnlinkDirectory(TIFF* tif, uint16_t dirn);

/* ---------------------------------------------------------------------------------------------
 * Strip and tile geometry (sizes in bytes; the narrow forms return 0 after a report when the
 * size does not fit) */

TESSELKA_EXPORT uint32_t TIFFComputeStrip(TIFF* tif, uint32_t row, uint16_t sample);
TESSELKA_EXPORT uint32_t TIFFNumberOfStrips(TIFF* tif);
TESSELKA_EXPORT uint64_t TIFFScanlineSize64(TIFF* tif);
TESSELKA_EXPORT tmsize_t TIFFScanlineSize(TIFF* tif);
TESSELKA_EXPORT uint64_t TIFFRasterScanlineSize64(TIFF* tif);
TESSELKA_EXPORT tmsize_t TIFFRasterScanlineSize(TIFF* tif);
TESSELKA_EXPORT uint64_t TIFFVStripSize64(TIFF* tif, uint32_t nrows);
TESSELKA_EXPORT tmsize_t TIFFVStripSize(TIFF* tif, uint32_t nrows);
TESSELKA_EXPORT uint64_t TIFFStripSize64(TIFF* tif);
TESSELKA_EXPORT tmsize_t TIFFStripSize(TIFF* tif);
/* The stored byte count of a strip; (uint64_t)-1 (-1) after a report when it is 0 or the strip
 * does not exist. */
TESSELKA_EXPORT uint64_t TIFFRawStripSize64(TIFF* tif, uint32_t strip);
TESSELKA_EXPORT tmsize_t TIFFRawStripSize(TIFF* tif, uint32_t strip);
TESSELKA_EXPORT uint32_t TIFFDefaultStripSize(TIFF* tif, uint32_t request);
TESSELKA_EXPORT uint32_t TIFFComputeTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z,
                                         uint16_t sample);
TESSELKA_EXPORT int TIFFCheckTile(TIFF* tif, uint32_t x, uint32_t y, uint32_t z, uint16_t sample);
TESSELKA_EXPORT uint32_t TIFFNumberOfTiles(TIFF* tif);
TESSELKA_EXPORT uint64_t TIFFTileRowSize64(TIFF* tif);
TESSELKA_EXPORT tmsize_t TIFFTileRowSize(TIFF* tif);
TESSELKA_EXPORT uint64_t TIFFVTileSize64(TIFF* tif, uint32_t nrows);
TESSELKA_EXPORT tmsize_t TIFFVTileSize(TIFF* tif, uint32_t nrows);
TESSELKA_EXPORT uint64_t TIFFTileSize64(TIFF* tif);
TESSELKA_EXPORT tmsize_t TIFFTileSize(TIFF* tif);
TESSELKA_EXPORT void TIFFDefaultTileSize(TIFF* tif, uint32_t* tw, uint32_t* th);

/* ---------------------------------------------------------------------------------------------
 * Reading image data (byte counts, or -1 after a report; size -1 means the whole strip or tile) */

TESSELKA_EXPORT tmsize_t TIFFReadRawStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size);
TESSELKA_EXPORT tmsize_t TIFFReadRawTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size);
TESSELKA_EXPORT tmsize_t TIFFReadEncodedStrip(TIFF* tif, uint32_t strip, void* buf, tmsize_t size);
TESSELKA_EXPORT tmsize_t TIFFReadEncodedTile(TIFF* tif, uint32_t tile, void* buf, tmsize_t size);
/* The whole tile holding the coordinates. */
TESSELKA_EXPORT tmsize_t TIFFReadTile(TIFF* tif, void* buf, uint32_t x, uint32_t y, uint32_t z,
                                      uint16_t sample);
/* One decoded row of TIFFScanlineSize bytes; 1 or -1. */
TESSELKA_EXPORT int TIFFReadScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample);
/* Loads a strip's or tile's raw data and starts the codec on it; 1 or 0. */
TESSELKA_EXPORT int TIFFFillStrip(TIFF* tif, uint32_t strip);
TESSELKA_EXPORT int TIFFFillTile(TIFF* tif, uint32_t tile);
/* Installs the caller's raw buffer bp of size bytes, or allocates one when bp is NULL. */
TESSELKA_EXPORT int TIFFReadBufferSetup(TIFF* tif, void* bp, tmsize_t size);

/* ---------------------------------------------------------------------------------------------
 * Writing image data */

/* Encodes one row; the codec's result (1 on success), or -1. */
TESSELKA_EXPORT int TIFFWriteScanline(TIFF* tif, void* buf, uint32_t row, uint16_t sample);
/* Encode cc bytes as a whole strip or tile; the byte count, 0 when the codec fails, or -1. */
TESSELKA_EXPORT tmsize_t TIFFWriteEncodedStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc);
TESSELKA_EXPORT tmsize_t TIFFWriteEncodedTile(TIFF* tif, uint32_t tile, void* data, tmsize_t cc);
/* Encodes the whole tile holding the coordinates. */
TESSELKA_EXPORT tmsize_t TIFFWriteTile(TIFF* tif, void* buf, uint32_t x, uint32_t y, uint32_t z,
                                       uint16_t sample);
/* Append cc already encoded bytes to a strip or tile; cc or -1. */
TESSELKA_EXPORT tmsize_t TIFFWriteRawStrip(TIFF* tif, uint32_t strip, void* data, tmsize_t cc);
TESSELKA_EXPORT tmsize_t TIFFWriteRawTile(TIFF* tif, uint32_t tile, void* data, tmsize_t cc);
/* First-write checks and set-up (module names the caller in messages); 1 or 0. */
TESSELKA_EXPORT int TIFFWriteCheck(TIFF* tif, int tiles, const char* module);
/* Allocates zeroed strip arrays for the current directory; 1 or 0. */
TESSELKA_EXPORT int TIFFSetupStrips(TIFF* tif);
/* Installs the caller's raw write buffer, or allocates one (size -1: the default size). */
TESSELKA_EXPORT int TIFFWriteBufferSetup(TIFF* tif, void* bp, tmsize_t size);
/* Where the next raw data goes (0: placed anew). */
TESSELKA_EXPORT void TIFFSetWriteOffset(TIFF* tif, toff_t off);

/* ---------------------------------------------------------------------------------------------
 * Writing directories */

/* Writes the current directory and starts a new one; 1 or 0 (1 on read-only handles). */
TESSELKA_EXPORT int TIFFWriteDirectory(TIFF* tif);
/* Writes the directory of an image still being written; the writing goes on after it. */
TESSELKA_EXPORT int TIFFCheckpointDirectory(TIFF* tif);
/* Writes the custom values as an IFD that is not linked; its offset goes to *pdiroff. */
TESSELKA_EXPORT int TIFFWriteCustomDirectory(TIFF* tif, uint64_t* pdiroff);
/* Writes the current directory again at the end of the file in place of its old IFD. */
TESSELKA_EXPORT int TIFFRewriteDirectory(TIFF* tif);
/* Writes the text form of the current directory; flags TIFFPRINT_*. */
TESSELKA_EXPORT void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags);

/* ---------------------------------------------------------------------------------------------
 * Codecs */

/* The built-in codec table, ended by an all-zero row. */
TESSELKA_EXPORT extern const TIFFCodec _TIFFBuiltinCODECS[];
TESSELKA_EXPORT const TIFFCodec* TIFFFindCODEC(uint16_t scheme);
TESSELKA_EXPORT TIFFCodec* TIFFRegisterCODEC(uint16_t scheme, const char* name,
                                             TIFFInitMethod init);
TESSELKA_EXPORT void TIFFUnRegisterCODEC(TIFFCodec* c);
TESSELKA_EXPORT int TIFFIsCODECConfigured(uint16_t scheme);
/* A new array (free with _TIFFfree) of every usable codec, ended by an all-zero row. */
TESSELKA_EXPORT TIFFCodec* TIFFGetConfiguredCODECs(void);
TESSELKA_EXPORT int TIFFSetCompressionScheme(TIFF* tif, int scheme);
/* Codec initialisers (installed by the Compression tag through the codec table). */
TESSELKA_EXPORT int TIFFInitDumpMode(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitLZW(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitZIP(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitJPEG(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitOJPEG(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitPackBits(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitNeXT(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitThunderScan(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitCCITTRLE(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitCCITTRLEW(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitCCITTFax3(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitCCITTFax4(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitPixarLog(TIFF* tif, int scheme);
TESSELKA_EXPORT int TIFFInitVantrelLog(TIFF* tif, int scheme);
/* The predictor, installed last by the initialisers of codecs whose state begins with it. */
TESSELKA_EXPORT int TIFFPredictorInit(TIFF* tif);
TESSELKA_EXPORT int TIFFPredictorCleanup(TIFF* tif);

/* ---------------------------------------------------------------------------------------------
 * LogLuv values. em is an encode method, LOGLUV_ENCODE_*. */

/* A LogL16 code (bit 15 sign, bits 0-14 log luminance) to luminance; 0 for code 0. */
TESSELKA_EXPORT double LogL16toY(int p16);
/* Luminance to a LogL16 code (a 16-bit pattern); NaN gives 0. */
TESSELKA_EXPORT int LogL16fromY(double Y, int em);
/* A 10-bit log luminance code to luminance; 0 for code 0. */
TESSELKA_EXPORT double LogL10toY(int p10);
/* Luminance to a 10-bit code 0..1023; NaN gives 0. */
TESSELKA_EXPORT int LogL10fromY(double Y, int em);
/* CIE XYZ to 8-bit RGB with a display gamma of 2. */
TESSELKA_EXPORT void XYZtoRGB24(float* xyz, uint8_t* rgb);
/* u'v' to the index 0..16288 of its chromaticity cell; out of gamut gives a border cell, NaN
 * the neutral cell. */
TESSELKA_EXPORT int uv_encode(double u, double v, int em);
/* The centre of cell c into *up, *vp: 0, or -1 for a c outside 0..16288. */
TESSELKA_EXPORT int uv_decode(double* up, double* vp, int c);
/* 24-bit words: 10-bit log luminance in bits 14-23, chromaticity cell in bits 0-13. */
TESSELKA_EXPORT void LogLuv24toXYZ(uint32_t p, float* XYZ);
TESSELKA_EXPORT uint32_t LogLuv24fromXYZ(float* XYZ, int em);
/* 32-bit words: LogL16 in bits 16-31, u x 410 in bits 8-15, v x 410 in bits 0-7. */
TESSELKA_EXPORT void LogLuv32toXYZ(uint32_t p, float* XYZ);
TESSELKA_EXPORT uint32_t LogLuv32fromXYZ(float* XYZ, int em);

/* ---------------------------------------------------------------------------------------------
 * CCITT fax code tables */

/* Writes one row of buf from runs [runs, erun), which add up to lastx: alternately white (0
 * bits) and black (1 bits), starting white, most significant bit first. Runs reaching past
 * lastx are cut and the cut values stored back; an odd list gets a 0 run stored at erun. Bits
 * past lastx in the last byte keep their values. */
typedef void (*TIFFFaxFillFunc)(unsigned char* buf, uint32_t* runs, uint32_t* erun, uint32_t lastx);
TESSELKA_EXPORT void _TIFFFax3fillruns(unsigned char* buf, uint32_t* runs, uint32_t* erun,
                                       uint32_t lastx);

/* A decoding table entry: the code starting in the low `width` bits of the index (first bit in
 * bit 0), what it is (FAX_*) and its run length or vertical offset. */
typedef struct FaxTableEntry {
    unsigned char state;
    unsigned char width;
    uint32_t param;
} FaxTableEntry;
enum {
    FAX_NULL = 0, /* no code starts here */
    FAX_PASS = 1,
    FAX_HORIZ = 2,
    FAX_V0 = 3,
    FAX_VR = 4,
    FAX_VL = 5,
    FAX_EXT = 6, /* extension prefix 0000001 */
    FAX_TERM_WHITE = 7,
    FAX_TERM_BLACK = 8,
    FAX_MAKEUP_WHITE = 9,
    FAX_MAKEUP_BLACK = 10,
    FAX_MAKEUP = 11, /* makeup codes of both colours, 1792-2560 */
    FAX_EOL = 12     /* the zero bits that start an EOL */
};
/* Indexed by the next 7 bits: the two-dimensional mode codes. */
TESSELKA_EXPORT extern const FaxTableEntry TIFFFaxMainTable[128];
/* Indexed by the next 12 (white) or 13 (black) bits: the run-length codes. */
TESSELKA_EXPORT extern const FaxTableEntry TIFFFaxWhiteTable[4096];
TESSELKA_EXPORT extern const FaxTableEntry TIFFFaxBlackTable[8192];

/* An encoding table entry: a code of `length` bits (most significant first) for a run. Entries
 * 0-63 are the terminating codes, 63 + m the makeup code for 64 x m (m 1-40), 104 the EOL (run
 * -1), 105-108 markers of invalid codes (run -2). */
typedef struct FaxCodeEntry {
    uint16_t length;
    uint16_t code;
    int16_t runlen;
} FaxCodeEntry;
TESSELKA_EXPORT extern const FaxCodeEntry TIFFFaxWhiteCodes[109];
TESSELKA_EXPORT extern const FaxCodeEntry TIFFFaxBlackCodes[109];

/* ---------------------------------------------------------------------------------------------
 * Colour conversion */

/* YCbCr to RGB. The caller provides one block: this record, rounded up to a multiple of 4 bytes,
 * then 1024 bytes of clamp table, then five tables of 256 32-bit integers (TIFF_YCBCR_BLOCK_SIZE
 * bytes in all); TIFFYCbCrToRGBInit points the fields into it. */
typedef struct TIFFYCbCrToRGB {
    unsigned char* clamp_tab; /* 256 bytes in: -256..-1 give 0, 0..255 themselves, up to 767 255 */
    int* cr_r_tab;            /* red offset of each Cr code */
    int* cb_b_tab;            /* blue offset of each Cb code */
    int32_t* cr_g_tab;        /* green part of each Cr code, x 2^16 */
    int32_t* cb_g_tab;        /* green part of each Cb code, x 2^16, plus 2^15 */
    int32_t* y_tab;           /* luminance of each Y code on the 0..255 scale */
} TIFFYCbCrToRGB;
#define TIFF_YCBCR_BLOCK_SIZE \
    (((sizeof(TIFFYCbCrToRGB) + 3) & ~(size_t)3) + 1024 + 5 * 256 * sizeof(int32_t))

/* A display: XYZ to luminance of each primary (one matrix row per primary), luminance at full
 * value and at value 0, the full pixel values and the gamma of each primary. */
typedef struct TIFFDisplay {
    float matrix[3][3];
    float lum_max_r, lum_max_g, lum_max_b;
    uint32_t value_max_r, value_max_g, value_max_b;
    float lum_min_r, lum_min_g, lum_min_b;
    float gamma_r, gamma_g, gamma_b;
} TIFFDisplay;

#define CIELABTORGB_TABLE_RANGE 1500
/* CIE L*a*b* to RGB for a display: the reference white and one gamma table per primary. */
typedef struct TIFFCIELabToRGB {
    int range;                    /* table steps, 1500 */
    float step_r, step_g, step_b; /* luminance per step */
    float white_x, white_y, white_z;
    TIFFDisplay display;
    float lum_to_r[CIELABTORGB_TABLE_RANGE + 1]; /* pixel value of each step */
    float lum_to_g[CIELABTORGB_TABLE_RANGE + 1];
    float lum_to_b[CIELABTORGB_TABLE_RANGE + 1];
} TIFFCIELabToRGB;

/* Fills the tables from the coefficients (red, green, blue) and the black and white codes of Y,
 * Cb and Cr; returns 0. */
TESSELKA_EXPORT int TIFFYCbCrToRGBInit(TIFFYCbCrToRGB* ycbcr, float* luma, float* refBlackWhite);
/* One pixel; inputs and outputs are clamped to 0..255. */
TESSELKA_EXPORT void TIFFYCbCrtoRGB(TIFFYCbCrToRGB* ycbcr, uint32_t Y, int32_t Cb, int32_t Cr,
                                    uint32_t* r, uint32_t* g, uint32_t* b);
/* Copies the display and builds its tables for the reference white (X0, Y0, Z0); returns 0. */
TESSELKA_EXPORT int TIFFCIELabToRGBInit(TIFFCIELabToRGB* cielab, const TIFFDisplay* display,
                                        float* refWhite);
/* An 8-bit L code and signed a, b to XYZ. */
TESSELKA_EXPORT void TIFFCIELabToXYZ(TIFFCIELabToRGB* cielab, uint32_t L, int32_t a, int32_t b,
                                     float* X, float* Y, float* Z);
/* XYZ to pixel values of the display, each clamped to its range. */
TESSELKA_EXPORT void TIFFXYZToRGB(TIFFCIELabToRGB* cielab, float X, float Y, float Z, uint32_t* r,
                                  uint32_t* g, uint32_t* b);

/* ---------------------------------------------------------------------------------------------
 * RGBA image reader. Pixels are 32-bit words: R in bits 0-7, G 8-15, B 16-23, A 24-31. */

/* Codec pseudo-tags the reader sets: the JPEG codec's colour mode (RGB: the codec delivers RGB)
 * and the LogLuv codec's data format, tag 65560 (8-bit: the codec delivers 8-bit samples). */
#define TIFF_JPEGCOLORMODE 65538
#define JPEGCOLORMODE_RGB 1
#define LOGLUV_DATAFMT_8BIT 3

typedef struct TIFFRGBAImage TIFFRGBAImage;
/* Converts h rows of w pixels to raster position cp; after each row the raster moves toskew
 * pixels beyond the row and the source fromskew pixels beyond it. x and y are unused. */
typedef void (*tileContigRoutine)(TIFFRGBAImage* img, uint32_t* cp, uint32_t x, uint32_t y,
                                  uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
                                  unsigned char* pp);
typedef void (*tileSeparateRoutine)(TIFFRGBAImage* img, uint32_t* cp, uint32_t x, uint32_t y,
                                    uint32_t w, uint32_t h, int32_t fromskew, int32_t toskew,
                                    unsigned char* r, unsigned char* g, unsigned char* b,
                                    unsigned char* a);

/* Filled by TIFFRGBAImageBegin; a caller may change req_orientation, row_offset and col_offset
 * before TIFFRGBAImageGet. */
struct TIFFRGBAImage {
    TIFF* tif;
    int stop_on_error; /* nonzero: a failed strip or tile read ends the read */
    int is_contig;     /* 0 for separate planes */
    int alpha;         /* 0 none, 1 associated, 2 unassociated (1 also: black of CMYK planes) */
    uint32_t width;
    uint32_t height;
    uint16_t bits_per_sample;
    uint16_t samples_per_pixel;
    uint16_t orientation;     /* of the image */
    uint16_t req_orientation; /* wanted in the raster; 4 (bottom-left) after set-up */
    uint16_t photometric;     /* as the put routines see it */
    uint16_t* red_cmap;       /* palette copies, 2^bits_per_sample entries each */
    uint16_t* green_cmap;
    uint16_t* blue_cmap;
    int (*get)(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h);
    union {
        void (*any)(TIFFRGBAImage* img);
        tileContigRoutine contig;
        tileSeparateRoutine separate;
    } put;
    unsigned char* sample_map; /* sample value to 8-bit intensity */
    uint32_t** bw_map;         /* byte of packed grey to its pixels */
    uint32_t** pal_map;        /* byte of packed indices to its pixels */
    TIFFYCbCrToRGB* ycbcr;
    TIFFCIELabToRGB* cielab;
    unsigned char* ua_to_aa;        /* [a * 256 + v]: v with unassociated alpha a applied */
    unsigned char* bitdepth16_to_8; /* 16-bit sample to 8 bits */
    int row_offset;                 /* first image row read */
    int col_offset;                 /* first image column read (tiles) */
};

/* 1 when the current directory can be read as RGBA, else 0 with the reason in emsg. */
TESSELKA_EXPORT int TIFFRGBAImageOK(TIFF* tif, char emsg[1024]);
/* Fills img for the current directory; 1, or 0 with the reason in emsg (nothing then to end). */
TESSELKA_EXPORT int TIFFRGBAImageBegin(TIFFRGBAImage* img, TIFF* tif, int stop, char emsg[1024]);
/* Reads w x h pixels (w not above the image width, row_offset + h not above its height) into
 * raster; 1 on success, 0 after a report. */
TESSELKA_EXPORT int TIFFRGBAImageGet(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h);
/* Releases what img owns. */
TESSELKA_EXPORT void TIFFRGBAImageEnd(TIFFRGBAImage* img);
/* The whole image into the last height rows of an rwidth x rheight raster (rwidth not above the
 * width, rheight not below the height), in the orientation asked for (TIFFReadRGBAImage: 4,
 * bottom row first); 1, or 0 after a report. */
TESSELKA_EXPORT int TIFFReadRGBAImage(TIFF* tif, uint32_t rwidth, uint32_t rheight,
                                      uint32_t* raster, int stop);
TESSELKA_EXPORT int TIFFReadRGBAImageOriented(TIFF* tif, uint32_t rwidth, uint32_t rheight,
                                              uint32_t* raster, int orientation, int stop);
/* The strip starting at row into a raster of width x RowsPerStrip pixels, bottom row first. */
TESSELKA_EXPORT int TIFFReadRGBAStrip(TIFF* tif, uint32_t row, uint32_t* raster);
/* The tile with top-left corner (col, row) into a TileWidth x TileLength raster, bottom row
 * first, a clipped tile at the bottom left with zeros around it. */
TESSELKA_EXPORT int TIFFReadRGBATile(TIFF* tif, uint32_t col, uint32_t row, uint32_t* raster);

/* ---------------------------------------------------------------------------------------------
 * Byte order and bit order */

TESSELKA_EXPORT void TIFFSwabShort(uint16_t* p);
TESSELKA_EXPORT void TIFFSwabLong(uint32_t* p);
TESSELKA_EXPORT void TIFFSwabLong8(uint64_t* p);
TESSELKA_EXPORT void TIFFSwabFloat(float* p);
TESSELKA_EXPORT void TIFFSwabDouble(double* p);
TESSELKA_EXPORT void TIFFSwabArrayOfShort(uint16_t* p, tmsize_t n);
TESSELKA_EXPORT void TIFFSwabArrayOfTriples(uint8_t* p, tmsize_t n);
TESSELKA_EXPORT void TIFFSwabArrayOfLong(uint32_t* p, tmsize_t n);
TESSELKA_EXPORT void TIFFSwabArrayOfLong8(uint64_t* p, tmsize_t n);
TESSELKA_EXPORT void TIFFSwabArrayOfFloat(float* p, tmsize_t n);
TESSELKA_EXPORT void TIFFSwabArrayOfDouble(double* p, tmsize_t n);
/* The bit-reversal table when reversed is nonzero, else the identity table. */
TESSELKA_EXPORT const unsigned char* TIFFGetBitRevTable(int reversed);
TESSELKA_EXPORT void TIFFReverseBits(uint8_t* cp, tmsize_t n);

#ifdef __cplusplus
}
#endif

#endif /* TESSELKA_H */
