/* glyphane: the SFNT global table records returned by GH_Get_Sfnt_Table. Field names follow
 * the OpenType table definitions; all values are in font units. */
#ifndef GLYPHANE_TABLES_H
#define GLYPHANE_TABLES_H

#include "glyphane.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Tags of GH_Get_Sfnt_Table. */
typedef enum GH_Sfnt_Tag_ {
    /* The numbers are part of the public interface: callers compiled against them pass plain
       integers, so a new tag goes at the end. */
    GH_SFNT_HEAD = 0,
    GH_SFNT_MAXP = 1,
    GH_SFNT_OS2 = 2,
    GH_SFNT_HHEA = 3,
    /* Answers with the same record type as GH_SFNT_HHEA, TT_HoriHeader, read along the vertical
       axis. */
    GH_SFNT_VHEA = 4,
    GH_SFNT_POST = 5,
    GH_SFNT_PCLT = 6
} GH_Sfnt_Tag;

typedef struct TT_Header_ {
    GH_Fixed tableVersion;
    GH_Fixed fontRevision;
    int32_t checkSumAdjustment;
    int32_t magicNumber;
    uint16_t flags;
    uint16_t unitsPerEm;
    /* One 64-bit OpenType date split into two 32-bit halves; neither half is a date alone.
       modified is split the same way. */
    int32_t created[2];
    int32_t modified[2];
    int16_t xMin;
    int16_t yMin;
    int16_t xMax;
    int16_t yMax;
    uint16_t macStyle;
    uint16_t lowestRecPPEM;
    int16_t fontDirectionHint;
    /* Selects the entry size of 'loca': 0 for 16-bit entries holding half the offset, 1 for 32-bit
       entries holding the whole offset. */
    int16_t indexToLocFormat;
    int16_t glyphDataFormat;
} TT_Header;

typedef struct TT_LongMetrics_ {
    uint16_t advance;
    int16_t bearing;
} TT_LongMetrics;

/* 'hhea' or 'vhea' with the metrics arrays of 'hmtx' or 'vmtx'. */
typedef struct TT_HoriHeader_ {
    GH_Fixed version;
    int16_t ascender;
    int16_t descender;
    int16_t lineGap;
    uint16_t advanceMax; /* advance height maximum for 'vhea' */
    int16_t minLeadingBearing;
    int16_t minTrailingBearing;
    int16_t maxExtent;
    int16_t caretSlopeRise;
    int16_t caretSlopeRun;
    int16_t caretOffset;
    int16_t reserved[4];
    int16_t metricDataFormat;
    /* Glyphs from this number on share the last long advance and take only their bearing from
       shortMetrics. With 3 long metrics, glyph 5 uses longMetrics[2].advance and shortMetrics[5 -
       3]. */
    uint16_t numberOfLongMetrics;
    TT_LongMetrics* longMetrics;
    int16_t* shortMetrics;
} TT_HoriHeader;

typedef struct TT_MaxProfile_ {
    /* A version 0.5 table, used with CFF outlines, defines only numGlyphs; the limits below belong
       to version 1.0. */
    GH_Fixed version;
    uint16_t numGlyphs;
    uint16_t maxPoints;
    uint16_t maxContours;
    uint16_t maxCompositePoints;
    uint16_t maxCompositeContours;
    uint16_t maxZones;
    uint16_t maxTwilightPoints;
    uint16_t maxStorage;
    uint16_t maxFunctionDefs;
    uint16_t maxInstructionDefs;
    uint16_t maxStackElements;
    uint16_t maxSizeOfInstructions;
    uint16_t maxComponentElements;
    uint16_t maxComponentDepth;
} TT_MaxProfile;

/* version 0xFFFF: the face has no usable OS/2 table. */
typedef struct TT_OS2_ {
    uint16_t version;
    int16_t xAvgCharWidth;
    uint16_t usWeightClass;
    uint16_t usWidthClass;
    /* Signed here, while GH_Get_FSType_Flags returns unsigned flags; convert before testing bits
       or widening. */
    int16_t fsType;
    int16_t ySubscriptXSize;
    int16_t ySubscriptYSize;
    int16_t ySubscriptXOffset;
    int16_t ySubscriptYOffset;
    int16_t ySuperscriptXSize;
    int16_t ySuperscriptYSize;
    int16_t ySuperscriptXOffset;
    int16_t ySuperscriptYOffset;
    int16_t yStrikeoutSize;
    int16_t yStrikeoutPosition;
    int16_t sFamilyClass;
    uint8_t panose[10];
    /* Four words form one 128-bit set: bit n is bit n % 32 of word n / 32, so bit 57 is bit 25 of
       ulUnicodeRange2. */
    uint32_t ulUnicodeRange1;
    uint32_t ulUnicodeRange2;
    uint32_t ulUnicodeRange3;
    uint32_t ulUnicodeRange4;
    /* Four characters without a terminating NUL, so not usable as a C string. */
    int8_t achVendID[4];
    uint16_t fsSelection;
    uint16_t usFirstCharIndex;
    /* Only 16 bits wide, so a font reaching past U+FFFF cannot state its real last character here. */
    uint16_t usLastCharIndex;
    int16_t sTypoAscender;
    int16_t sTypoDescender;
    int16_t sTypoLineGap;
    uint16_t usWinAscent;
    /* A distance below the baseline counted as positive, whereas sTypoDescender is signed and
       usually negative; flip the sign before comparing them. */
    uint16_t usWinDescent;
    uint32_t ulCodePageRange1; /* version 1 and later */
    uint32_t ulCodePageRange2;
    int16_t sxHeight; /* version 2 and later */
    int16_t sCapHeight;
    uint16_t usDefaultChar;
    uint16_t usBreakChar;
    uint16_t usMaxContext;
} TT_OS2;

typedef struct TT_Postscript_ {
    GH_Fixed formatType;
    GH_Fixed italicAngle;
    int16_t underlinePosition;
    int16_t underlineThickness;
    uint32_t isFixedPitch;
    uint32_t minMemType42;
    uint32_t maxMemType42;
    uint32_t minMemType1;
    uint32_t maxMemType1;
} TT_Postscript;

/* version 0: the face has no PCLT table. */
typedef struct TT_PCLT_ {
    GH_Fixed version;
    uint32_t fontNumber;
    uint16_t pitch;
    uint16_t xHeight;
    uint16_t style;
    uint16_t typeFamily;
    uint16_t capHeight;
    uint16_t symbolSet;
    /* Fixed-width text, like the two arrays below; it need not end in a NUL. */
    int8_t typeface[16];
    int8_t characterComplement[8];
    int8_t fileName[6];
    int8_t strokeWeight;
    int8_t widthType;
    uint8_t serifStyle;
    uint8_t reserved;
} TT_PCLT;

#ifdef __cplusplus
}
#endif

#endif /* GLYPHANE_TABLES_H */
