// Tag set, get and unset over the directory record: every passing kind, the value checks,
// custom values, the default directory, the tag extender and the tag-method chain.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// Exercises tag storage through the public set, get and unset calls, then looks inside the
// directory record for effects those calls do not show. Handle opens a fresh in-memory TIFF for a
// test and closes it at scope end. Two table-driven tests cover accepted and refused values,
// watching the dirty flag to see whether a call changed the directory. The later tests deal with
// locking during writing, failed allocations, codec changes, extenders and custom directories.
// Those that alter process-wide state, such as the allocation countdown, codec list or tag
// extender, put it back before they end.
struct Handle {
    MemFile file;
    TIFF* tif;
    explicit Handle(const char* mode = "w") : tif(tiff_test::open_mem(&file, mode)) {}
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
};

// set returns the library's result, where 1 is success, and check then runs on the same handle, so
// whatever set prepared, such as SamplesPerPixel, still applies to the read.
struct TagCase {
    const char* name;
    std::function<int(TIFF*)> set;
    std::function<void(TIFF*)> check;  // the value read back
};

// TIFFGetField writes through an untyped variable argument, so T must be exactly the type the tag
// returns: a wider value would run past v. For array and string tags T is a pointer type. After a
// failed get the caller receives zero or null and goes on, as EXPECT does not stop the test.
template <typename T>
T get1(TIFF* tif, uint32_t tag) {
    T v{};
    EXPECT_EQ(TIFFGetField(tif, tag, &v), 1) << tag;
    return v;
}

TEST(TagsTest, EveryKindSetsAndGets) {
    // These arrays are static so that the captureless lambdas below can name them, and so that
    // they stay valid however long a case needs them.
    static uint16_t map2[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    static float refbw[6] = {0, 255, 128, 255, 128, 255};
    static uint16_t extra[2] = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED};
    static uint64_t subifds[2] = {1000, 2000};
    static float white[2] = {0.25f, 0.5f};
    static uint8_t dng[4] = {1, 4, 0, 0};
    static uint8_t camera[3] = {'A', 'B', 0};
    static uint8_t xmp[5] = {'<', 'x', '/', '>', 0};
    static uint32_t iptc[2] = {0x11223344, 0x55667788};
    const TagCase cases[] = {
        {"SubfileType", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SUBFILETYPE, 3u); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_SUBFILETYPE), 3u); }},
        {"ImageWidth", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 70000u); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_IMAGEWIDTH), 70000u); }},
        {"ImageLength", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_IMAGELENGTH, 5u); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_IMAGELENGTH), 5u); }},
        {"ImageDepth", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_IMAGEDEPTH, 2u); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_IMAGEDEPTH), 2u); }},
        {"BitsPerSample", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_BITSPERSAMPLE), 2); }},
        {"Photometric", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 3); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_PHOTOMETRIC), 3); }},
        {"Threshholding", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_THRESHHOLDING, 2); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_THRESHHOLDING), 2); }},
        {"FillOrder", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_FILLORDER, 2); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_FILLORDER), 2); }},
        {"Orientation", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_ORIENTATION, 8); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_ORIENTATION), 8); }},
        {"SamplesPerPixel", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL), 3); }},
        {"RowsPerStrip", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16u); },
         [](TIFF* t) {
             EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_ROWSPERSTRIP), 16u);
             // Without tile tags a strip is treated as a tile as wide as the image, so setting
             // RowsPerStrip also fills both tile dimensions.
             EXPECT_EQ(t->tif_dir.td_tilelength, 16u);  // no tile dimensions set
             EXPECT_EQ(t->tif_dir.td_tilewidth, t->tif_dir.td_imagewidth);
         }},
        {"MinMaxSampleValue",
         [](TIFF* t) {
             // The results are joined with & rather than &&, so each call runs even after a
             // failure and a single 0 makes the whole case fail.
             return TIFFSetField(t, TIFFTAG_MINSAMPLEVALUE, 1) &
                    TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, 0xFFFF);
         },
         [](TIFF* t) {
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_MINSAMPLEVALUE), 1);
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_MAXSAMPLEVALUE), 0xFFFF);
         }},
        {"Resolution and position",
         [](TIFF* t) {
             return TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.5) &
                    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0) &
                    TIFFSetField(t, TIFFTAG_XPOSITION, 1.25) &
                    TIFFSetField(t, TIFFTAG_YPOSITION, 0.5);
         },
         [](TIFF* t) {
             // The values are passed as doubles and read back as floats. All four have exact float
             // forms, which is why plain equality works here.
             EXPECT_EQ(get1<float>(t, TIFFTAG_XRESOLUTION), 72.5f);
             EXPECT_EQ(get1<float>(t, TIFFTAG_YRESOLUTION), 300.0f);
             EXPECT_EQ(get1<float>(t, TIFFTAG_XPOSITION), 1.25f);
             EXPECT_EQ(get1<float>(t, TIFFTAG_YPOSITION), 0.5f);
         }},
        {"PlanarConfig", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_PLANARCONFIG, 2); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_PLANARCONFIG), 2); }},
        {"ResolutionUnit", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 3); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_RESOLUTIONUNIT), 3); }},
        {"Pairs",
         [](TIFF* t) {
             return TIFFSetField(t, TIFFTAG_PAGENUMBER, 2, 9) &
                    TIFFSetField(t, TIFFTAG_HALFTONEHINTS, 10, 200) &
                    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 4, 1);
         },
         [](TIFF* t) {
             uint16_t a = 0, b = 0;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_PAGENUMBER, &a, &b), 1);
             // Packing both values into one number checks them and their order together: 2 and 9
             // give 209, while swapped they would give 902.
             EXPECT_EQ(a * 100 + b, 209);
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_HALFTONEHINTS, &a, &b), 1);
             EXPECT_EQ(a * 1000 + b, 10200);
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_YCBCRSUBSAMPLING, &a, &b), 1);
             EXPECT_EQ(a * 10 + b, 41);
         }},
        {"YCbCrPositioning", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_YCBCRPOSITIONING, 2); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_YCBCRPOSITIONING), 2); }},
        {"ColorMap",
         [](TIFF* t) {
             // The depth has to come first because it decides how many entries are copied from
             // each table: 2 bits give 4, whereas the default of 1 bit would give 2.
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2);
             return TIFFSetField(t, TIFFTAG_COLORMAP, map2[0], map2[1], map2[2]);
         },
         [](TIFF* t) {
             uint16_t *r, *g, *b;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b), 1);
             EXPECT_NE(r, map2[0]);  // a copy
             // Samples one entry from each table, 4, 5 and 12, so that a mix-up of tables or a
             // short copy changes the sum.
             EXPECT_EQ(r[3] + g[0] + b[3], 4 + 5 + 12);
             EXPECT_EQ(t->tif_dir.td_colormapsize, 4u);
         }},
        {"TransferFunction, three tables",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2);
             // SamplesPerPixel decides how many table pointers are taken from the argument list.
             // It must be 3 before three are passed; the next case keeps the default of 1 and
             // passes one.
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             return TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, map2[0], map2[1], map2[2]);
         },
         [](TIFF* t) {
             uint16_t *r, *g, *b;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_TRANSFERFUNCTION, &r, &g, &b), 1);
             EXPECT_EQ(r[0] + g[1] + b[2], 1 + 6 + 11);
         }},
        {"TransferFunction, one table",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 2);
             return TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, map2[1]);
         },
         [](TIFF* t) {
             uint16_t* r = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_TRANSFERFUNCTION, &r), 1);
             EXPECT_EQ(r[3], 8);
             // The unused slot stays null, which tells a single shared table apart from three
             // separate ones.
             EXPECT_EQ(t->tif_dir.td_transferfunction[1], nullptr);
         }},
        {"ReferenceBlackWhite",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_REFERENCEBLACKWHITE, refbw); },
         [](TIFF* t) {
             float* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_REFERENCEBLACKWHITE, &v), 1);
             EXPECT_EQ(v[2], 128.0f);
         }},
        {"ExtraSamples",
         [](TIFF* t) {
             // The count of extra samples may not exceed SamplesPerPixel. With the default of 1
             // the same count of 2 is refused, as the table of bad values below shows.
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4);
             return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 2, extra);
         },
         [](TIFF* t) {
             uint16_t n = 0;
             uint16_t* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &n, &v), 1);
             EXPECT_EQ(n, 2);
             EXPECT_EQ(v[0], EXTRASAMPLE_ASSOCALPHA);
             // Matteing reads 0: two extra samples.
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_MATTEING), 0);
         }},
        {"Matteing", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_MATTEING, 1); },
         [](TIFF* t) {
             // Matteing has no storage of its own: setting it to 1 records one extra sample of the
             // associated alpha kind, and reading it derives the answer from that list.
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_MATTEING), 1);
             EXPECT_EQ(t->tif_dir.td_extrasamples, 1);
             EXPECT_EQ(t->tif_dir.td_sampleinfo[0], EXTRASAMPLE_ASSOCALPHA);
         }},
        {"Tiles",
         [](TIFF* t) {
             // The width and length are multiples of 16, as a writable handle requires; 100 is
             // refused further down.
             return TIFFSetField(t, TIFFTAG_TILEWIDTH, 32u) &
                    TIFFSetField(t, TIFFTAG_TILELENGTH, 48u) &
                    TIFFSetField(t, TIFFTAG_TILEDEPTH, 2u);
         },
         [](TIFF* t) {
             EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_TILEWIDTH), 32u);
             EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_TILELENGTH), 48u);
             EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_TILEDEPTH), 2u);
             EXPECT_EQ(TIFFIsTiled(t), 1);
         }},
        {"DataType", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_DATATYPE, 0); },
         [](TIFF* t) {
             // DataType is an older numbering kept in the SampleFormat member. Its 0 is stored as
             // SAMPLEFORMAT_VOID and translated back to 0 on reading, while 3 is the same in both.
             EXPECT_EQ(t->tif_dir.td_sampleformat, SAMPLEFORMAT_VOID);
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_DATATYPE), 0);
         }},
        {"SampleFormat", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 3); },
         [](TIFF* t) {
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_SAMPLEFORMAT), 3);
             EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_DATATYPE), 3);
         }},
        {"SubIFD", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SUBIFD, 2, subifds); },
         [](TIFF* t) {
             uint16_t n = 0;
             uint64_t* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_SUBIFD, &n, &v), 1);
             EXPECT_EQ(n, 2);
             EXPECT_EQ(v[1], 2000u);
         }},
        {"InkNames",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 2);
             // Two samples need two names, and "A\0B\0" provides them in 4 bytes. The trailing CC
             // is beyond the last name needed and is dropped, so 6 bytes are passed and 4 are
             // stored.
             return TIFFSetField(t, TIFFTAG_INKNAMES, 6, "A\0B\0CC");
         },
         [](TIFF* t) {
             char* names = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_INKNAMES, &names), 1);
             EXPECT_STREQ(names + 2, "B");
             EXPECT_EQ(t->tif_dir.td_inknameslen, 4);  // through the last needed terminator
         }},
        {"SMinSampleValue, one value",
         [](TIFF* t) {
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             // In the merged mode one double is passed and copied to each sample, so the array
             // holds three equal values.
             return TIFFSetField(t, TIFFTAG_SMINSAMPLEVALUE, 5.0);
         },
         [](TIFF* t) {
             EXPECT_EQ(get1<double>(t, TIFFTAG_SMINSAMPLEVALUE), 5.0);
             for (int i = 0; i < 3; ++i) EXPECT_EQ(t->tif_dir.td_sminsamplevalue[i], 5.0);
         }},
        {"SMaxSampleValue, per sample",
         [](TIFF* t) {
             static const double v[3] = {1.0, 7.0, 3.0};
             TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
             // PERSAMPLE_MULTI changes the argument from one double to a pointer to one double per
             // sample. The mode persists on the handle, so it is switched back at once; otherwise
             // the merged read in the check would be given a pointer.
             TIFFSetField(t, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
             const int r = TIFFSetField(t, TIFFTAG_SMAXSAMPLEVALUE, v);
             TIFFSetField(t, TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
             return r;
         },
         [](TIFF* t) {
             // Merged reading reduces 1, 7 and 3 to their maximum. The per-sample read that
             // follows shows that the separate values were kept.
             EXPECT_EQ(get1<double>(t, TIFFTAG_SMAXSAMPLEVALUE), 7.0);  // the largest
             TIFFSetField(t, TIFFTAG_PERSAMPLE, PERSAMPLE_MULTI);
             double* all = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_SMAXSAMPLEVALUE, &all), 1);
             EXPECT_EQ(all[2], 3.0);
             TIFFSetField(t, TIFFTAG_PERSAMPLE, PERSAMPLE_MERGED);
         }},
        // Custom values by kind.
        {"ASCII", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "abc"); },
         [](TIFF* t) {
             EXPECT_STREQ(get1<char*>(t, TIFFTAG_IMAGEDESCRIPTION), "abc");
             ASSERT_EQ(t->tif_dir.td_customValueCount, 1);
             // The stored count includes the terminator: three characters plus one.
             EXPECT_EQ(t->tif_dir.td_customValues[0].count, 4);
         }},
        {"C0 float", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_WHITEPOINT, white); },
         [](TIFF* t) {
             float* v = get1<float*>(t, TIFFTAG_WHITEPOINT);
             EXPECT_EQ(v[0] + v[1], 0.75f);
         }},
        {"C0 uint8", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_DNGVERSION, dng); },
         [](TIFF* t) { EXPECT_EQ(get1<uint8_t*>(t, TIFFTAG_DNGVERSION)[1], 4); }},
        {"C16 uint8",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_LOCALIZEDCAMERAMODEL, 3, camera); },
         [](TIFF* t) {
             // The count is written through a pointer, so its width must match the tag: 16 bits
             // here, 32 bits for XMLPacket and RichTIFFIPTC below.
             uint16_t n = 0;
             uint8_t* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_LOCALIZEDCAMERAMODEL, &n, &v), 1);
             EXPECT_EQ(n, 3);
             EXPECT_EQ(v[1], 'B');
         }},
        {"C32 uint8", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_XMLPACKET, 5u, xmp); },
         [](TIFF* t) {
             uint32_t n = 0;
             uint8_t* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_XMLPACKET, &n, &v), 1);
             EXPECT_EQ(n, 5u);
             EXPECT_EQ(v[1], 'x');
         }},
        {"C32 uint32", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, 2u, iptc); },
         [](TIFF* t) {
             uint32_t n = 0;
             uint32_t* v = nullptr;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &n, &v), 1);
             EXPECT_EQ(v[1], 0x55667788u);
         }},
        {"DotRange", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_DOTRANGE, 3, 250); },
         [](TIFF* t) {
             uint16_t a = 0, b = 0;
             ASSERT_EQ(TIFFGetField(t, TIFFTAG_DOTRANGE, &a, &b), 1);
             EXPECT_EQ(a * 1000 + b, 3250);
         }},
        {"custom uint16", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKSET, 1); },
         [](TIFF* t) { EXPECT_EQ(get1<uint16_t>(t, TIFFTAG_INKSET), 1); }},
        {"custom uint32",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_FAXRECVPARAMS, 0xDEADBEEFu); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_FAXRECVPARAMS), 0xDEADBEEFu); }},
        {"custom uint8", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_FAXPROFILE, 300); },
         [](TIFF* t) { EXPECT_EQ(get1<uint8_t>(t, TIFFTAG_FAXPROFILE), 300 & 0xFF); }},
        {"custom float", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_PIXAR_FOVCOT, 0.125); },
         [](TIFF* t) { EXPECT_EQ(get1<float>(t, TIFFTAG_PIXAR_FOVCOT), 0.125f); }},
        {"custom double", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_STONITS, 1e-3); },
         [](TIFF* t) { EXPECT_EQ(get1<double>(t, TIFFTAG_STONITS), 1e-3); }},
        {"custom IFD8",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXIFIFD, uint64_t{0x123456789}); },
         [](TIFF* t) { EXPECT_EQ(get1<uint64_t>(t, TIFFTAG_EXIFIFD), 0x123456789u); }},
        {"custom IFD as uint32",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_GLOBALPARAMETERSIFD, 77u); },
         [](TIFF* t) { EXPECT_EQ(get1<uint32_t>(t, TIFFTAG_GLOBALPARAMETERSIFD), 77u); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the handle, so it is destroyed after it and also catches what TIFFClose
        // reports.
        MessageLog log;
        Handle h;
        ASSERT_NE(h.tif, nullptr);
        // Cleared by hand so that the flag seen after the call can come only from the set under
        // test.
        h.tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        EXPECT_EQ(c.set(h.tif), 1) << log.dump();
        EXPECT_TRUE(h.tif->tif_flags & TIFF_DIRTYDIRECT);
        c.check(h.tif);
        EXPECT_EQ(log.errors(), 0u) << log.dump();
    }
}

// set must return 0 and message must occur in the last error logged. Because it is matched as a
// substring, several cases leave out the file name or the changeable part of the text.
struct BadCase {
    const char* name;
    std::function<int(TIFF*)> set;
    std::string message;
    int samples = 1;  // SamplesPerPixel set before the refused call
};

TEST(TagsTest, RefusedValuesAreReportedAndNotStored) {
    // The value 3 lies above EXTRASAMPLE_UNASSALPHA, which is 2, so it is refused even when the
    // count fits. Both messages name the count, 2 or 1, and not the value in the array.
    static uint16_t bad_extra[1] = {3};
    const BadCase cases[] = {
        {"RowsPerStrip 0", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 0u); },
         "mem.tif: Bad value 0 for \"RowsPerStrip\" tag"},
        {"FillOrder 3", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_FILLORDER, 3); },
         "mem.tif: Bad value 3 for \"FillOrder\" tag"},
        {"Orientation 9", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_ORIENTATION, 9); },
         "Bad value 9 for \"Orientation\" tag"},
        {"SamplesPerPixel 0", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 0); },
         "Bad value 0 for \"SamplesPerPixel\" tag"},
        {"PlanarConfig 3", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_PLANARCONFIG, 3); },
         "Bad value 3 for \"PlanarConfiguration\" tag"},
        {"ResolutionUnit 4", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, 4); },
         "Bad value 4 for \"ResolutionUnit\" tag"},
        {"ExtraSamples count",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 2, bad_extra); },
         "Bad value 2 for \"ExtraSamples\" tag"},
        {"ExtraSamples value",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, bad_extra); },
         "Bad value 1 for \"ExtraSamples\" tag"},
        {"ExtraSamples NULL",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, nullptr); },
         "for \"ExtraSamples\" tag"},
        {"TileWidth 100 while writable",
         [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TILEWIDTH, 100u); },
         "Bad value 100 for \"TileWidth\" tag"},
        {"TileDepth 0", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_TILEDEPTH, 0u); },
         "Bad value 0 for \"TileDepth\" tag"},
        {"DataType 4", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_DATATYPE, 4); },
         "Bad value 4 for \"DataType\" tag"},
        {"SampleFormat 7", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, 7); },
         "Bad value 7 for \"SampleFormat\" tag"},
        {"unknown tag", [](TIFF* t) { return TIFFSetField(t, 60000, 1); },
         "mem.tif: Unknown tag 60000"},
        {"unknown pseudo-tag", [](TIFF* t) { return TIFFSetField(t, 70000, 1); },
         "mem.tif: Unknown pseudo-tag 70000"},
        {"row without a member", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_CELLWIDTH, 1); },
         "mem.tif: Invalid tag \"CellWidth\" (not supported by codec)"},
        {"InkNames short", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKNAMES, 4, "A\0B\0"); },
         "mem.tif: Invalid InkNames value; expecting 3 names, found 2", 3},
        {"InkNames empty", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_INKNAMES, 0, "A"); },
         "Invalid InkNames value; expecting 1 names, found 0"},
        {"SubIFD nested",
         [](TIFF* t) {
             static uint64_t off = 8;
             // Setting the flag by hand makes the handle look as if it were already inside a
             // SubIFD, without writing one. It is cleared again before the handle is closed.
             t->tif_flags |= TIFF_INSUBIFD;
             const int r = TIFFSetField(t, TIFFTAG_SUBIFD, 1, &off);
             t->tif_flags &= ~TIFF_INSUBIFD;
             return r;
         },
         "mem.tif: Sorry, cannot nest SubIFDs"},
        {"custom null count", [](TIFF* t) { return TIFFSetField(t, TIFFTAG_XMLPACKET, 0u, "x"); },
         "mem.tif: Null count for \"XMLPacket\" (type 1, writecount -3, passcount 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MessageLog log;
        Handle h;
        // This runs before the snapshot and before the dirty flag is cleared, so the preparation
        // is not mistaken for a change made by the refused call.
        if (c.samples != 1) TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, c.samples);
        // A shallow copy is enough because just the field bits are compared; the pointers in the
        // copy are neither followed nor freed.
        const TIFFDirectory before = h.tif->tif_dir;
        h.tif->tif_flags &= ~TIFF_DIRTYDIRECT;
        EXPECT_EQ(c.set(h.tif), 0);
        ASSERT_GE(log.errors(), 1u);
        EXPECT_NE(log.all().back().text.find(c.message), std::string::npos) << log.dump();
        EXPECT_EQ(
            memcmp(before.td_fieldsset, h.tif->tif_dir.td_fieldsset, sizeof before.td_fieldsset),
            0);
        // A refused custom tag must not leave a half-made entry in the list.
        EXPECT_EQ(h.tif->tif_dir.td_customValueCount, 0);
        EXPECT_FALSE(h.tif->tif_flags & TIFF_DIRTYDIRECT);
    }
}

TEST(TagsTest, ReadOnlyHandleOnlyWarnsOfOddTiles) {
    MessageLog log;
    Handle h;
    // Mode 0 is O_RDONLY. A file being read may have tile sizes that are not multiples of 16, so
    // 100 and 20 are stored with a warning each where a writable handle would refuse them. The
    // mode returns to 2, O_RDWR, before the handle is closed.
    TIFFSetMode(h.tif, 0);
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_TILEWIDTH, 100u), 1);
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_TILELENGTH, 20u), 1);
    ASSERT_EQ(log.warnings(), 2u) << log.dump();
    EXPECT_EQ(log.all()[0].text, "Nonstandard tile width 100, convert file");
    EXPECT_EQ(log.all()[1].text, "Nonstandard tile length 20, convert file");
    EXPECT_EQ(log.all()[0].module, "mem.tif");
    EXPECT_EQ(h.tif->tif_dir.td_tilewidth, 100u);
    TIFFSetMode(h.tif, 2);
}

TEST(TagsTest, ExtraSamples999BecomesUnassociatedAlpha) {
    Handle h;
    // The array must be writable because the library replaces 999 in the caller's own memory
    // before storing it, as the check on values[0] shows.
    uint16_t values[1] = {999};
    TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, 2);
    ASSERT_EQ(TIFFSetField(h.tif, TIFFTAG_EXTRASAMPLES, 1, values), 1);
    EXPECT_EQ(values[0], EXTRASAMPLE_UNASSALPHA);
    EXPECT_EQ(h.tif->tif_dir.td_sampleinfo[0], EXTRASAMPLE_UNASSALPHA);
}

TEST(TagsTest, WritingLocksTagsThatMayNotChange) {
    MessageLog log;
    Handle h;
    // Raising the flag imitates a handle that has begun writing image data. From then on a change
    // is accepted just for ImageLength and for fields marked as changeable, which InkSet is not.
    // The flag is lowered at the end because nothing was really written.
    h.tif->tif_flags |= TIFF_BEENWRITING;
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, 10u), 0);
    EXPECT_TRUE(log.has_error("mem.tif: Cannot modify tag \"ImageWidth\" while writing"));
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, 10u), 1);  // the image may grow
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_ARTIST, "me"), 1);      // ok-to-change
    EXPECT_EQ(TIFFSetField(h.tif, TIFFTAG_INKSET, 1), 0);
    h.tif->tif_flags &= ~TIFF_BEENWRITING;
}

TEST(TagsTest, DefaultDirectoryValues) {
    Handle h;
    const TIFFDirectory* td = &h.tif->tif_dir;
    EXPECT_EQ(td->td_fillorder, 1);
    EXPECT_EQ(td->td_bitspersample, 1);
    EXPECT_EQ(td->td_threshholding, 1);
    EXPECT_EQ(td->td_orientation, 1);
    EXPECT_EQ(td->td_samplesperpixel, 1);
    // The largest value stands for no limit, so the whole image falls into one strip until
    // RowsPerStrip is set.
    EXPECT_EQ(td->td_rowsperstrip, UINT32_MAX);
    EXPECT_EQ(td->td_tiledepth, 1u);
    EXPECT_EQ(td->td_stripbytecountsorted, 1);
    EXPECT_EQ(td->td_resolutionunit, 2);
    EXPECT_EQ(td->td_sampleformat, 1);
    EXPECT_EQ(td->td_imagedepth, 1u);
    // Both subsampling factors default to 2, and 2 * 10 + 2 is 22.
    EXPECT_EQ(td->td_ycbcrsubsampling[0] * 10 + td->td_ycbcrsubsampling[1], 22);
    EXPECT_EQ(td->td_ycbcrpositioning, 1);
    // Only Compression's bit is set.
    uint32_t bits[4] = {};
    // Field bits are packed in 32-bit words: bit n sits in word n / 32 at position n % 32.
    // Comparing all four words also proves that no other field is marked as set.
    bits[FIELD_COMPRESSION / 32] |= 1u << (FIELD_COMPRESSION % 32);
    EXPECT_EQ(memcmp(td->td_fieldsset, bits, sizeof bits), 0);
    EXPECT_FALSE(h.tif->tif_flags & (TIFF_DIRTYDIRECT | TIFF_ISTILED));
}

TEST(TagsTest, UnsetClearsTheBitOrRemovesTheValue) {
    Handle h;
    TIFF* tif = h.tif;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 20u);
    TIFFSetField(tif, TIFFTAG_ARTIST, "a");
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "b");
    TIFFSetField(tif, TIFFTAG_COPYRIGHT, "c");
    // ImageWidth has a member of its own and is not counted; the list holds just the three custom
    // values. They stay in the order of setting, since Artist comes before Software although its
    // tag number is higher.
    EXPECT_EQ(TIFFGetTagListCount(tif), 3);
    EXPECT_EQ(TIFFGetTagListEntry(tif, 0), uint32_t{TIFFTAG_ARTIST});
    EXPECT_EQ(TIFFGetTagListEntry(tif, 2), uint32_t{TIFFTAG_COPYRIGHT});
    // An index outside the list, on either side, gives UINT32_MAX instead of reading past the
    // array.
    EXPECT_EQ(TIFFGetTagListEntry(tif, -1), UINT32_MAX);
    EXPECT_EQ(TIFFGetTagListEntry(tif, 3), UINT32_MAX);

    tif->tif_flags &= ~TIFF_DIRTYDIRECT;
    EXPECT_EQ(TIFFUnsetField(tif, TIFFTAG_IMAGEWIDTH), 1);
    uint32_t w = 0;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w), 0);
    // Unsetting a built-in field only clears its bit. Code that reads the member directly still
    // sees 20, so the bit must be tested first.
    EXPECT_EQ(tif->tif_dir.td_imagewidth, 20u);  // the member keeps its value
    EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);
    EXPECT_EQ(TIFFUnsetField(tif, TIFFTAG_SOFTWARE), 1);
    EXPECT_EQ(TIFFGetTagListCount(tif), 2);
    EXPECT_EQ(TIFFGetTagListEntry(tif, 1), uint32_t{TIFFTAG_COPYRIGHT});
    char* s = nullptr;
    EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SOFTWARE, &s), 0);
    MessageLog log;
    // 61000 is 0xee48, the form in which the message reports it.
    EXPECT_EQ(TIFFUnsetField(tif, 61000), 0);
    EXPECT_TRUE(log.has_error("Internal error, unknown tag 0xee48"));
}

TEST(TagsTest, FailedCustomAllocationLeavesTheOldValue) {
    MessageLog log;
    Handle h;
    TIFF* tif = h.tif;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "abc"), 1);
    // A countdown of 0 makes the next allocation fail, and 1 lets one succeed first. It is set
    // back to -1 right after the call, so that the checks and the closing of the handle can
    // allocate normally.
    tesselka::set_allocation_countdown(0);
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_ARTIST, "longer text"), 0);
    tesselka::set_allocation_countdown(-1);
    char* s = nullptr;
    // The old string survives because the new memory is obtained before the old value is given up.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_ARTIST, &s), 1);
    EXPECT_STREQ(s, "abc");
    // A new tag whose list entry cannot be made leaves no entry behind.
    tesselka::set_allocation_countdown(1);  // the value succeeds, the list growth fails
    EXPECT_EQ(TIFFSetField(tif, TIFFTAG_SOFTWARE, "x"), 0);
    tesselka::set_allocation_countdown(-1);
    EXPECT_TRUE(log.has_error("Failed to allocate space for list of custom values"));
    // Artist remains the single entry. The loop then checks that no counted entry has a null
    // value, since code walking the list relies on that.
    EXPECT_EQ(TIFFGetTagListCount(tif), 1);
    for (int i = 0; i < tif->tif_dir.td_customValueCount; ++i)
        EXPECT_NE(tif->tif_dir.td_customValues[i].value, nullptr);
}

TEST(TagsTest, TablesRememberTheirEntries) {
    Handle h;
    TIFF* tif = h.tif;
    uint16_t r[2] = {1, 2}, g[2] = {3, 4}, b[2] = {5, 6};
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COLORMAP, r, g, b), 1);  // 1 bit: 2 entries
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, r), 1);
    // A depth of 8 would mean 256 entries, but the stored tables still have 2. Their sizes are
    // recorded when they are set, so a later change of depth cannot make a reader run past them.
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    EXPECT_EQ(tif->tif_dir.td_colormapsize, 2u);
    EXPECT_EQ(tif->tif_dir.td_transferfunctionsize, 2u);
    // With three samples now, one stored transfer table stands for all three.
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    uint16_t *t0 = nullptr, *t1 = nullptr, *t2 = nullptr;
    // With three samples the getter fills three pointers, so three must be passed even though one
    // table was stored. It returns the same pointer in each.
    ASSERT_EQ(TIFFGetField(tif, TIFFTAG_TRANSFERFUNCTION, &t0, &t1, &t2), 1);
    EXPECT_EQ(t1, t0);
    EXPECT_EQ(t2, t0);
}

// A codec whose initialiser counts its calls, to watch Compression changes.
int g_inits = 0;
int g_cleanups = 0;
// Runs when the compression changes away from this codec. After counting, it restores the default
// compression state so the handle does not keep this codec's hooks.
void counting_cleanup(TIFF* tif) {
    ++g_cleanups;
    _TIFFSetDefaultCompressionState(tif);
}
// Installs the cleanup on the handle, which is how a later change of compression reaches
// counting_cleanup. Returning 1 reports success to the library.
int counting_init(TIFF* tif, int) {
    ++g_inits;
    tif->tif_cleanup = counting_cleanup;
    return 1;
}

TEST(TagsTest, CompressionChangesReinitialiseOnlyOnChange) {
    TIFFCodec* c = TIFFRegisterCODEC(40000, "Counting", counting_init);
    Handle h;
    TIFF* tif = h.tif;
    // The counters are global, so they start again from 0 once the handle is open.
    g_inits = g_cleanups = 0;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40000), 1);
    EXPECT_EQ(g_inits, 1);
    tif->tif_flags &= ~TIFF_DIRTYDIRECT;
    // Setting the same scheme again must leave the codec alone: no second initialisation, and the
    // setup flag survives. The directory is still marked dirty.
    tif->tif_flags |= TIFF_CODERSETUP;
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 40000), 1);
    EXPECT_EQ(g_inits, 1);
    EXPECT_TRUE(tif->tif_flags & TIFF_DIRTYDIRECT);
    EXPECT_TRUE(tif->tif_flags & TIFF_CODERSETUP);
    // Scheme 1 is no compression. Leaving the counting codec runs its cleanup once and drops the
    // setup flag, so the next codec is set up anew.
    ASSERT_EQ(TIFFSetField(tif, TIFFTAG_COMPRESSION, 1), 1);
    EXPECT_EQ(g_cleanups, 1);
    EXPECT_FALSE(tif->tif_flags & TIFF_CODERSETUP);
    // The handle is still open here, but it has already left this codec, so nothing in it refers
    // to the entry being removed.
    TIFFUnRegisterCODEC(c);
}

// A tag extender that merges a private tag and chains a set method in front of the core's.
TIFFExtendProc g_parent_extender = nullptr;
TIFFVSetMethod g_parent_vset = nullptr;
int g_private_sets = 0;
// The two ones are the read and write counts, so the tag takes one value. The 1 after FIELD_CUSTOM
// lets it change during writing, and the 0 means that no count is passed.
const TIFFFieldInfo kPrivateField[] = {{65300, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, "PrivateLong"}};

// Counts the private tag and forwards each tag, its own included, to the saved method. That method
// does the storing; without the forward no tag could be set on the handle.
int private_vset(TIFF* tif, uint32_t tag, va_list ap) {
    if (tag == 65300) ++g_private_sets;
    return g_parent_vset(tif, tag, ap);
}

// Adds the field, then saves the current set method before replacing it. It relies on finding the
// library's own method there: saving private_vset as its own parent would make it call itself
// without end. An extender registered earlier is called last so that its tags are not lost.
void private_extender(TIFF* tif) {
    TIFFMergeFieldInfo(tif, kPrivateField, 1);
    TIFFTagMethods* m = TIFFAccessTagMethods(tif);
    g_parent_vset = m->vsetfield;
    m->vsetfield = private_vset;
    if (g_parent_extender) g_parent_extender(tif);
}

TEST(TagsTest, ExtenderAddsTagsAndChainsMethods) {
    // The extender is installed before the handle is opened because opening creates the first
    // default directory, which is when it runs. The inner scope closes the handle before the old
    // extender is put back.
    g_parent_extender = TIFFSetTagExtender(private_extender);
    {
        Handle h;
        g_private_sets = 0;
        ASSERT_EQ(TIFFSetField(h.tif, 65300, 1234u), 1);
        EXPECT_EQ(g_private_sets, 1);
        EXPECT_EQ(get1<uint32_t>(h.tif, 65300), 1234u);
        // Every new default directory runs the extender again.
        TIFFCreateDirectory(h.tif);
        EXPECT_NE(TIFFFindField(h.tif, 65300, TIFF_LONG), nullptr);
        // The extender has now run twice, once on opening and once for the new directory, and each
        // run added one merged array.
        EXPECT_EQ(h.tif->tif_nfieldscompat, 2u);
    }
    // The setter returns the extender it replaces, so this both restores the earlier one and
    // confirms that private_extender was still installed.
    EXPECT_EQ(TIFFSetTagExtender(g_parent_extender), private_extender);
}

TEST(TagsTest, ClientInfoByName) {
    Handle h;
    int a = 1, b = 2;
    EXPECT_EQ(TIFFGetClientInfo(h.tif, "k"), nullptr);
    TIFFSetClientInfo(h.tif, &a, "k");
    // Reusing a name replaces its pointer instead of adding a link, so three calls with two names
    // leave the list with two links.
    TIFFSetClientInfo(h.tif, &b, "k");
    TIFFSetClientInfo(h.tif, &a, "other");
    EXPECT_EQ(TIFFGetClientInfo(h.tif, "k"), &b);
    EXPECT_EQ(TIFFGetClientInfo(h.tif, "other"), &a);
    int links = 0;
    for (auto* l = h.tif->tif_clientinfo; l; l = l->next) ++links;
    EXPECT_EQ(links, 2);
}

TEST(TagsTest, CustomDirectoriesUseTheirOwnFields) {
    Handle h;
    TIFFSetField(h.tif, TIFFTAG_ARTIST, "gone");
    // The new directory replaces the current one along with its values, so Artist is gone. 0 means
    // success here, unlike the 1 returned by the tag setters.
    EXPECT_EQ(TIFFCreateEXIFDirectory(h.tif), 0);
    EXPECT_EQ(TIFFGetTagListCount(h.tif), 0);
    // The field table was exchanged too: ImageWidth is unknown in an EXIF directory until
    // TIFFCreateDirectory brings the standard fields back.
    EXPECT_EQ(TIFFFindField(h.tif, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE), nullptr);
    ASSERT_EQ(TIFFSetField(h.tif, EXIFTAG_EXPOSURETIME, 0.004), 1);
    // The value goes in as a double and is kept as a float, so it is compared with 0.004f; the
    // double 0.004 would not be equal.
    EXPECT_EQ(get1<float>(h.tif, EXIFTAG_EXPOSURETIME), 0.004f);
    EXPECT_EQ(TIFFCreateDirectory(h.tif), 0);
    EXPECT_NE(TIFFFindField(h.tif, TIFFTAG_IMAGEWIDTH, TIFF_NOTYPE), nullptr);
}

}  // namespace
