// Field tables and lookup: the sorted list, merging, anonymous rows, caller rows, type widths.
#include <gtest/gtest.h>

#include "core/tiffiop.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// Checks the library's field rows in two ways: through the lookup functions, and directly in the
// list that an open TIFF carries. Handle supplies that TIFF on an in-memory file; file is declared
// ahead of tif because open_mem needs its address while tif is initialised, and the destructor
// body closes tif before file is destroyed. Each test that needs a list makes its own Handle, so
// rows merged by one test do not show up in another. The checks on set/get kinds and on data type
// widths call plain functions and need no open file.
struct Handle {
    MemFile file;
    TIFF* tif;
    Handle() : tif(tiff_test::open_mem(&file, "w")) {}
    ~Handle() {
        if (tif) TIFFClose(tif);
    }
};

TEST(FieldsTest, BuiltInListIsSortedAndUnique) {
    Handle h;
    ASSERT_NE(h.tif, nullptr);
    TIFF* tif = h.tif;
    // 151 rows with one repeated tag (the SBYTE XClipPathUnits row is never merged).
    EXPECT_EQ(tif->tif_nfields, 150u);
    // Strictly less between neighbours proves order and uniqueness at once: an equal pair would
    // fail just as a swapped pair does.
    for (size_t i = 1; i < tif->tif_nfields; ++i)
        EXPECT_LT(tif->tif_fields[i - 1]->field_tag, tif->tif_fields[i]->field_tag);
    // With TIFF_NOTYPE the lookup does not filter by type, so the type of the row it returns shows
    // which of the two repeated rows was kept.
    const TIFFField* xclip = TIFFFindField(tif, TIFFTAG_XCLIPPATHUNITS, TIFF_NOTYPE);
    ASSERT_NE(xclip, nullptr);
    EXPECT_EQ(xclip->field_type, TIFF_SLONG);
    EXPECT_EQ(_TIFFGetFields()->count, 151u);
    EXPECT_EQ(_TIFFGetExifFields()->count, 56u);
    EXPECT_EQ(_TIFFGetExifFields()->type, tfiatExif);
}

TEST(FieldsTest, LookupByTagTypeAndName) {
    Handle h;
    TIFF* tif = h.tif;
    const TIFFField* sub = TIFFFindField(tif, TIFFTAG_SUBIFD, TIFF_NOTYPE);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(TIFFFieldName(sub), "SubIFD");
    EXPECT_EQ(sub->field_subfields, _TIFFGetFields());
    // A type passed to the lookup has to match the row: the tag is known, yet TIFF_LONG finds
    // nothing, while TIFF_IFD8 gives the very same row pointer.
    EXPECT_EQ(TIFFFindField(tif, TIFFTAG_SUBIFD, TIFF_LONG), nullptr);
    EXPECT_EQ(TIFFFindField(tif, TIFFTAG_SUBIFD, TIFF_IFD8), sub);
    const TIFFField* exif = TIFFFindField(tif, TIFFTAG_EXIFIFD, TIFF_NOTYPE);
    ASSERT_NE(exif, nullptr);
    EXPECT_EQ(exif->field_subfields, _TIFFGetExifFields());
    EXPECT_EQ(_TIFFFindFieldByName(tif, "ImageWidth", TIFF_LONG)->field_tag, 256u);
    EXPECT_EQ(_TIFFFindFieldByName(tif, "ImageWidth", TIFF_SHORT), nullptr);
    const TIFFField* photo = TIFFFieldWithName(tif, "PhotometricInterpretation");
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(TIFFFieldTag(photo), 262u);
    EXPECT_EQ(TIFFFieldDataType(photo), TIFF_SHORT);
    const TIFFField* bps = TIFFFieldWithTag(tif, TIFFTAG_BITSPERSAMPLE);
    // -1 is TIFF_VARIABLE, so the row itself fixes no number of values.
    EXPECT_EQ(TIFFFieldReadCount(bps), -1);
    EXPECT_EQ(TIFFFieldWriteCount(bps), -1);
    EXPECT_EQ(TIFFFieldPassCount(TIFFFieldWithTag(tif, TIFFTAG_EXTRASAMPLES)), 1);

    // Created only now, just ahead of the two failing lookups, so that entries 0 and 1 are theirs.
    // The tag is reported in hex: 60000 is 0xea60.
    MessageLog log;
    EXPECT_EQ(TIFFFieldWithTag(tif, 60000), nullptr);
    EXPECT_EQ(TIFFFieldWithName(tif, "NoSuchTag"), nullptr);
    ASSERT_EQ(log.errors(), 2u);
    EXPECT_EQ(log.all()[0].text, "Internal error, unknown tag 0xea60");
    EXPECT_EQ(log.all()[0].module, "TIFFFieldWithTag");
    EXPECT_EQ(log.all()[1].text, "Internal error, unknown tag NoSuchTag");
}

TEST(FieldsTest, MergingTwiceAddsNothingButReturnsTheCount) {
    // The third row reuses tag 65100 with another type and name, so a later lookup can tell which
    // of the two was kept.
    static const TIFFField rows[] = {
        {65100, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UINT16, FIELD_CODEC, 1, 0,
         "First", nullptr},
        {65101, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32, FIELD_CODEC + 1, 1, 0,
         "Second", nullptr},
        {65100, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32, FIELD_CODEC, 1, 0,
         "Repeat", nullptr},
    };
    Handle h;
    TIFF* tif = h.tif;
    const size_t before = tif->tif_nfields;
    EXPECT_EQ(_TIFFMergeFields(tif, rows, 3), 3);
    EXPECT_EQ(tif->tif_nfields, before + 2);  // the repeat within the same merge is skipped
    // The return value is the number of rows passed in, not the number added: 3 both times,
    // although the list grows by 2 on the first call and by 0 on the second.
    EXPECT_EQ(_TIFFMergeFields(tif, rows, 3), 3);
    EXPECT_EQ(tif->tif_nfields, before + 2);
    // The earlier row wins. The two rows differ in type (SHORT and LONG), so a repeat is judged by
    // its tag alone.
    EXPECT_STREQ(TIFFFindField(tif, 65100, TIFF_NOTYPE)->field_name, "First");
    // A new default directory sets the list up afresh.
    TIFFDefaultDirectory(tif);
    EXPECT_EQ(TIFFFindField(tif, 65100, TIFF_NOTYPE), nullptr);
}

TEST(FieldsTest, AnonymousRowsDescribeUnknownTags) {
    Handle h;
    TIFF* tif = h.tif;
    // Each type maps to a kind whose count is passed as 32 bits (C32). The last entry, 14, has no
    // name among the types; it still gets a row, but with an undefined kind.
    struct Case {
        TIFFDataType type;
        TIFFSetGetFieldType kind;
    } cases[] = {
        {TIFF_SHORT, TIFF_SETGET_C32_UINT16},
        {TIFF_BYTE, TIFF_SETGET_C32_UINT8},
        {TIFF_UNDEFINED, TIFF_SETGET_C32_UINT8},
        {TIFF_ASCII, TIFF_SETGET_C32_ASCII},
        {TIFF_LONG, TIFF_SETGET_C32_UINT32},
        {TIFF_RATIONAL, TIFF_SETGET_C32_FLOAT},
        {TIFF_SRATIONAL, TIFF_SETGET_C32_FLOAT},
        {TIFF_FLOAT, TIFF_SETGET_C32_FLOAT},
        {TIFF_SBYTE, TIFF_SETGET_C32_SINT8},
        {TIFF_SSHORT, TIFF_SETGET_C32_SINT16},
        {TIFF_SLONG, TIFF_SETGET_C32_SINT32},
        {TIFF_DOUBLE, TIFF_SETGET_C32_DOUBLE},
        {TIFF_IFD, TIFF_SETGET_C32_IFD8},
        {TIFF_IFD8, TIFF_SETGET_C32_IFD8},
        {TIFF_LONG8, TIFF_SETGET_C32_UINT64},
        {TIFF_SLONG8, TIFF_SETGET_C32_SINT64},
        {static_cast<TIFFDataType>(14), TIFF_SETGET_UNDEFINED},
    };
    // Every case needs a tag of its own, since a merge skips a tag already in the list. The 17
    // cases take 65000 to 65016, and the first, a SHORT, is looked up again after the loop.
    uint32_t tag = 65000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TIFFField* f = _TIFFCreateAnonField(tif, tag, c.type);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->field_readcount, TIFF_VARIABLE2);
        EXPECT_EQ(f->field_writecount, TIFF_VARIABLE2);
        EXPECT_EQ(f->set_field_type, c.kind);
        EXPECT_EQ(f->get_field_type, c.kind);
        EXPECT_EQ(f->field_bit, FIELD_CUSTOM);
        EXPECT_EQ(f->field_oktochange, 1);
        EXPECT_EQ(f->field_passcount, 1);
        // The name is made from the tag in decimal, such as "Tag 65000".
        EXPECT_EQ(std::string(f->field_name), "Tag " + std::to_string(tag));
        EXPECT_TRUE(_TIFFIsAnonymousField(f));
        // Merged rows belong to the list, which frees them (the leak checker watches).
        ASSERT_EQ(_TIFFMergeFields(tif, f, 1), 1);
        ++tag;
    }
    // Found or registered: a tag known with another type gives the known row.
    const TIFFField* known = _TIFFFindOrRegisterField(tif, 65000, TIFF_LONG);
    EXPECT_EQ(known, TIFFFindField(tif, 65000, TIFF_SHORT));
    // 64000 lies outside the tags used by the loop, so this call has to make a row; finding the
    // same pointer afterwards shows that it was also put in the list.
    const TIFFField* fresh = _TIFFFindOrRegisterField(tif, 64000, TIFF_DOUBLE);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(TIFFFindField(tif, 64000, TIFF_DOUBLE), fresh);
    // A caller's row named like an anonymous one is not taken for one.
    TIFFField lookalike = *fresh;
    // The copy has the same tag, name and other members as the anonymous row, so matching contents
    // are not enough to pass the check.
    EXPECT_FALSE(_TIFFIsAnonymousField(&lookalike));
}

TEST(FieldsTest, CallerRowsGetKindsFromTypeAndCount) {
    // Without a passed count, 1 gives a single value and a larger number gives a C0 array: SHORT
    // with 3 becomes C0_UINT16. With a passed count, TIFF_VARIABLE gives C16 and TIFF_VARIABLE2
    // gives C32. ASCII of variable length is a plain string. A count of 0, TIFF_SPP without a
    // passed count, a pass flag of 2 and TIFF_NOTYPE all end as undefined.
    struct Case {
        TIFFDataType type;
        int16_t count;
        uint8_t pass;
        TIFFSetGetFieldType kind;
    } cases[] = {
        {TIFF_ASCII, TIFF_VARIABLE, 0, TIFF_SETGET_ASCII},
        {TIFF_SHORT, 3, 0, TIFF_SETGET_C0_UINT16},
        {TIFF_LONG, TIFF_VARIABLE2, 1, TIFF_SETGET_C32_UINT32},
        {TIFF_SHORT, 1, 0, TIFF_SETGET_UINT16},
        {TIFF_RATIONAL, 1, 0, TIFF_SETGET_FLOAT},
        {TIFF_DOUBLE, TIFF_VARIABLE, 1, TIFF_SETGET_C16_DOUBLE},
        {TIFF_SBYTE, 4, 0, TIFF_SETGET_C0_SINT8},
        {TIFF_IFD, 1, 0, TIFF_SETGET_IFD8},
        {TIFF_SLONG8, TIFF_VARIABLE2, 1, TIFF_SETGET_C32_SINT64},
        {TIFF_SHORT, 0, 0, TIFF_SETGET_UNDEFINED},
        {TIFF_SHORT, TIFF_SPP, 0, TIFF_SETGET_UNDEFINED},
        {TIFF_SHORT, 1, 2, TIFF_SETGET_UNDEFINED},
        {TIFF_NOTYPE, 1, 0, TIFF_SETGET_UNDEFINED},
    };
    for (const auto& c : cases) {
        // The cast keeps pass readable: a uint8_t would be streamed as a character.
        SCOPED_TRACE(::testing::Message() << c.type << " " << c.count << " " << int{c.pass});
        EXPECT_EQ(_TIFFSetGetType(c.type, c.count, c.pass), c.kind);
    }
    Handle h;
    // These older rows have no members for set and get kinds, so the merge has to derive them from
    // type and count.
    const TIFFFieldInfo info[] = {
        {65200, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_ASCII, FIELD_CUSTOM, 1, 0, "MyText"},
        {65201, 3, 3, TIFF_SHORT, FIELD_CUSTOM, 1, 0, "MyShorts"},
    };
    // Success is 0 here, unlike _TIFFMergeFields, which returns a row count.
    ASSERT_EQ(TIFFMergeFieldInfo(h.tif, info, 2), 0);
    const TIFFField* f = TIFFFindField(h.tif, 65201, TIFF_SHORT);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->set_field_type, TIFF_SETGET_C0_UINT16);
    EXPECT_EQ(f->get_field_type, TIFF_SETGET_C0_UINT16);
    // Counts merged arrays rather than rows: one call with two rows gives 1.
    EXPECT_EQ(h.tif->tif_nfieldscompat, 1u);
    // Set and get through the merged row.
    const uint16_t values[3] = {7, 8, 9};
    // A C0 kind takes just the array, because the row already fixes the count at 3.
    EXPECT_EQ(TIFFSetField(h.tif, 65201, values), 1);
    uint16_t* got = nullptr;
    ASSERT_EQ(TIFFGetField(h.tif, 65201, &got), 1);
    EXPECT_EQ(got[2], 9);
}

TEST(FieldsTest, DataTypeWidths) {
    // Width is the bytes a value takes in the file, size the bytes it takes in memory. They differ
    // for the rationals, 5 and 10, which are 8 bytes stored but 4 as a float, and for type 0,
    // which has width 1 and size 0.
    struct Case {
        int type;
        int width;
        int size;
    } cases[] = {{0, 1, 0},  {1, 1, 1},  {2, 1, 1},  {3, 2, 2},  {4, 4, 4},  {5, 8, 4},  {6, 1, 1},
                 {7, 1, 1},  {8, 2, 2},  {9, 4, 4},  {10, 8, 4}, {11, 4, 4}, {12, 8, 8}, {13, 4, 4},
                 {14, 0, 0}, {15, 0, 0}, {16, 8, 8}, {17, 8, 8}, {18, 8, 8}, {19, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(TIFFDataWidth(static_cast<TIFFDataType>(c.type)), c.width);
        EXPECT_EQ(_TIFFDataSize(static_cast<TIFFDataType>(c.type)), c.size);
    }
}

TEST(FieldsTest, PrintFieldInfoListsEveryRow) {
    Handle h;
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    _TIFFPrintFieldInfo(h.tif, out);
    // Closing the stream flushes it and settles text and len, so neither may be read before this.
    // The buffer comes from malloc and is freed once copied.
    fclose(out);
    const std::string s(text, len);
    free(text);
    // rfind limited to position 0 is a starts-with test.
    EXPECT_EQ(s.rfind("mem.tif: \n", 0), 0u);
    // SubfileType is row 0 because 254 is the lowest tag in the sorted list. The match includes
    // the column padding, so a change of print format fails here.
    EXPECT_NE(s.find("field[ 0]   254,  1,  1, 4,  5,  TRUE, FALSE, SubfileType\n"),
              std::string::npos)
        << s.substr(0, 200);
}

}  // namespace
