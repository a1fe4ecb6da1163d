// The typed entry readers: accepted types, conversions, range rules, value location and the
// size, count and I/O results, with their messages.
#include <gtest/gtest.h>

#include <cmath>

#include "core/tif_direntry.h"
#include "tests/support/memio.h"

namespace {

using tiff_test::MemFile;
using tiff_test::MessageLog;

// A handle whose file holds the out-of-line values of the entries made for it.
struct Reader {
    // Declared before tif because members are built in declaration order and the constructor
    // passes &file to open_mem. For the same reason it is still alive when the destructor body
    // closes the handle.
    MemFile file;
    TIFF* tif;
    bool big;
    // The initializer of tif reads the bigtiff parameter rather than big, because big is declared
    // after tif and has no value yet at that point.
    explicit Reader(bool bigtiff = false)
        : tif(tiff_test::open_mem(&file, bigtiff ? "w8" : "w")), big(bigtiff) {}
    ~Reader() { TIFFClose(tif); }

    // An entry of type and count with the raw little-endian bytes of its values.
    TIFFDirEntry entry(uint16_t type, uint64_t count, const std::vector<uint8_t>& raw) {
        // Zero-filled, so inline bytes that a short value does not cover are 0: a single BYTE 3
        // leaves 3, 0, 0, 0 in a classic entry.
        TIFFDirEntry d{};
        d.tdir_tag = 65000;
        d.tdir_type = type;
        d.tdir_count = count;
        // Decides where the values live. Three SHORTs take 6 bytes, so they go into the file data
        // for a classic entry but stay in the entry for BigTIFF.
        const size_t inline_size = big ? 8 : 4;
        if (raw.size() <= inline_size) {
            // An empty vector may return a null data(), which memcpy must not be given even for
            // zero bytes.
            if (!raw.empty()) memcpy(d.tdir_offset, raw.data(), raw.size());
        } else {
            // Taken before the insert below, while the size of the file is still the position
            // where the new bytes will start.
            const uint64_t at = file.data.size();
            file.data.insert(file.data.end(), raw.begin(), raw.end());
            // For a classic entry this copies only the first four bytes of the 64-bit offset,
            // which are its low half on a little-endian host.
            memcpy(d.tdir_offset, &at, inline_size);
        }
        return d;
    }
};

// Copies the values in host byte order. T is spelled out by the callers because it fixes the width
// of each value: raw_of<uint16_t>({1, 2}) gives 4 bytes, raw_of<uint32_t>({1, 2}) gives 8.
template <typename T>
std::vector<uint8_t> raw_of(std::initializer_list<T> v) {
    std::vector<uint8_t> out(v.size() * sizeof(T));
    memcpy(out.data(), std::data(v), out.size());
    return out;
}

// Numerator first, then denominator. The pair takes 8 bytes, so a classic entry holds it out of
// line.
std::vector<uint8_t> rational(uint32_t n, uint32_t d) {
    return raw_of<uint32_t>({n, d});
}

// Builds one entry, runs the reader on it and checks the result code, then the values or the null
// pointer. T must be given, since it types both v and want; Fn is deduced. Only want.size()
// elements are compared, so want must not be longer than the array that the reader returns.
template <typename T, typename Fn>
void expect_array(Reader& r, uint16_t type, uint64_t count, const std::vector<uint8_t>& raw,
                  Fn reader, TIFFReadDirEntryErr err, std::vector<T> want = {}) {
    SCOPED_TRACE(::testing::Message() << "type " << type << " count " << count);
    TIFFDirEntry d = r.entry(type, count, raw);
    T* v = nullptr;
    EXPECT_EQ(reader(r.tif, &d, &v), err);
    if (err == TIFFReadDirEntryErrOk) {
        // A failed ASSERT leaves only this helper, so the remaining cases of the calling test
        // still run. Nothing leaks, because v is null then.
        ASSERT_NE(v, nullptr);
        for (size_t i = 0; i < want.size(); ++i) {
            if constexpr (std::is_floating_point_v<T>) {
                // NaN is unequal to itself, so EXPECT_EQ would fail even when the reader delivers
                // the right value.
                if (std::isnan(want[i]))
                    EXPECT_TRUE(std::isnan(v[i]));
                else
                    EXPECT_EQ(v[i], want[i]) << i;
            } else {
                EXPECT_EQ(v[i], want[i]) << i;
            }
        }
    } else {
        // v started as null, so a reader that fails must not leave a pointer behind for the caller
        // to free.
        EXPECT_EQ(v, nullptr);
    }
    // The array belongs to the caller once the reader succeeds.
    _TIFFfree(v);
}

TEST(DirEntryTest, IntegerArraysConvertAndCheckRanges) {
    const auto Ok = TIFFReadDirEntryErrOk;
    const auto Range = TIFFReadDirEntryErrRange;
    const auto Type = TIFFReadDirEntryErrType;
    Reader r;
    // Shorts: the told rules.
    expect_array<uint16_t>(r, TIFF_SHORT, 3, raw_of<uint16_t>({1, 2, 65535}),
                           TIFFReadDirEntryShortArray, Ok, {1, 2, 65535});
    // One value out of range fails the whole array: 5 would fit, 70000 is above 65535, and no
    // partial result comes back.
    expect_array<uint16_t>(r, TIFF_LONG, 2, raw_of<uint32_t>({5, 70000}),
                           TIFFReadDirEntryShortArray, Range);
    // The bytes are FF FF, which would be a valid 65535 as a SHORT. The range check has to work on
    // the signed value, -1.
    expect_array<uint16_t>(r, TIFF_SSHORT, 1, raw_of<int16_t>({-1}), TIFFReadDirEntryShortArray,
                           Range);
    expect_array<uint16_t>(r, TIFF_BYTE, 3, {3, 4, 255}, TIFFReadDirEntryShortArray, Ok,
                           {3, 4, 255});
    expect_array<uint16_t>(r, TIFF_SBYTE, 1, {0xFF}, TIFFReadDirEntryShortArray, Range);
    // The width of the source type does not matter, only the value: 65535 is the largest that fits
    // and passes from 64 bits.
    expect_array<uint16_t>(r, TIFF_SLONG8, 1, raw_of<int64_t>({65535}), TIFFReadDirEntryShortArray,
                           Ok, {65535});
    expect_array<uint16_t>(r, TIFF_RATIONAL, 1, rational(1, 2), TIFFReadDirEntryShortArray, Type);
    expect_array<uint16_t>(r, TIFF_ASCII, 1, {'a'}, TIFFReadDirEntryShortArray, Type);
    expect_array<uint16_t>(r, TIFF_UNDEFINED, 1, {1}, TIFFReadDirEntryShortArray, Type);
    // Bytes take text and undefined data as they are.
    expect_array<uint8_t>(r, TIFF_ASCII, 3, {'a', 0, 'b'}, TIFFReadDirEntryByteArray, Ok,
                          {'a', 0, 'b'});
    // 256 is the first value above the byte range, so a reader that merely truncated would return
    // 0 here.
    expect_array<uint8_t>(r, TIFF_SHORT, 1, raw_of<uint16_t>({256}), TIFFReadDirEntryByteArray,
                          Range);
    expect_array<uint8_t>(r, TIFF_SLONG8, 1, raw_of<int64_t>({-1}), TIFFReadDirEntryByteArray,
                          Range);
    expect_array<int8_t>(r, TIFF_BYTE, 1, {200}, TIFFReadDirEntrySbyteArray, Range);
    expect_array<int8_t>(r, TIFF_SSHORT, 2, raw_of<int16_t>({-128, 127}),
                         TIFFReadDirEntrySbyteArray, Ok, {-128, 127});
    // Unlike the unsigned byte reader above, the signed one refuses text.
    expect_array<int8_t>(r, TIFF_ASCII, 1, {'a'}, TIFFReadDirEntrySbyteArray, Type);
    // 0x8000 is 32768, one more than an int16_t can hold. The next case takes both ends of the
    // range, -32768 and 32767.
    expect_array<int16_t>(r, TIFF_SHORT, 1, raw_of<uint16_t>({0x8000}), TIFFReadDirEntrySshortArray,
                          Range);
    expect_array<int16_t>(r, TIFF_SLONG, 2, raw_of<int32_t>({-32768, 32767}),
                          TIFFReadDirEntrySshortArray, Ok, {-32768, 32767});
    // Longs and their signed and 64-bit kin.
    expect_array<uint32_t>(r, TIFF_SBYTE, 1, {0xFF}, TIFFReadDirEntryLongArray, Range);
    expect_array<uint32_t>(r, TIFF_LONG8, 2, raw_of<uint64_t>({0xFFFFFFFFu, 1}),
                           TIFFReadDirEntryLongArray, Ok, {0xFFFFFFFFu, 1});
    // 2^32 is one past the 0xFFFFFFFF accepted just above; cut to 32 bits it would turn into 0.
    expect_array<uint32_t>(r, TIFF_LONG8, 1, raw_of<uint64_t>({uint64_t{1} << 32}),
                           TIFFReadDirEntryLongArray, Range);
    // The LONG reader refuses IFD even though both types are 32 bits wide. The Ifd8 reader below
    // does the reverse: it takes IFD and refuses SHORT.
    expect_array<uint32_t>(r, TIFF_IFD, 1, raw_of<uint32_t>({4}), TIFFReadDirEntryLongArray, Type);
    expect_array<int32_t>(r, TIFF_SLONG8, 2, raw_of<int64_t>({-5, 7}), TIFFReadDirEntrySlongArray,
                          Ok, {-5, 7});
    expect_array<int32_t>(r, TIFF_SLONG8, 1, raw_of<int64_t>({int64_t{1} << 31}),
                          TIFFReadDirEntrySlongArray, Range);
    expect_array<int32_t>(r, TIFF_LONG, 1, raw_of<uint32_t>({0x80000000u}),
                          TIFFReadDirEntrySlongArray, Range);
    expect_array<uint64_t>(r, TIFF_SLONG8, 1, raw_of<int64_t>({-1}), TIFFReadDirEntryLong8Array,
                           Range);
    expect_array<uint64_t>(r, TIFF_LONG, 2, raw_of<uint32_t>({7, 0xFFFFFFFFu}),
                           TIFFReadDirEntryLong8Array, Ok, {7, 0xFFFFFFFFu});
    // 2^63 is one above the int64_t maximum and would become negative if its bits were only
    // copied.
    expect_array<int64_t>(r, TIFF_LONG8, 1, raw_of<uint64_t>({uint64_t{1} << 63}),
                          TIFFReadDirEntrySlong8Array, Range);
    expect_array<int64_t>(r, TIFF_SSHORT, 1, raw_of<int16_t>({-9}), TIFFReadDirEntrySlong8Array, Ok,
                          {-9});
    expect_array<uint64_t>(r, TIFF_IFD, 1, raw_of<uint32_t>({9}), TIFFReadDirEntryIfd8Array, Ok,
                           {9});
    expect_array<uint64_t>(r, TIFF_SHORT, 1, raw_of<uint16_t>({9}), TIFFReadDirEntryIfd8Array,
                           Type);
}

TEST(DirEntryTest, RealArraysConvert) {
    const auto Ok = TIFFReadDirEntryErrOk;
    Reader r;
    // The array reader gives 0 for 3/0, whereas the single-value reader in ScalarsNeedOneValue
    // gives infinity for 1/0. The second pair, 1/4, shows that reading goes on after the zero
    // denominator.
    std::vector<uint8_t> rats = rational(3, 0);
    auto more = rational(1, 4);
    rats.insert(rats.end(), more.begin(), more.end());
    expect_array<float>(r, TIFF_RATIONAL, 2, rats, TIFFReadDirEntryFloatArray, Ok, {0.0f, 0.25f});
    // Two int32_t values form one signed rational, hence count 1 and the single result -0.5.
    expect_array<float>(r, TIFF_SRATIONAL, 1, raw_of<int32_t>({-1, 2}), TIFFReadDirEntryFloatArray,
                        Ok, {-0.5f});
    // A double too large for a float becomes infinity; real conversions have no range error here,
    // unlike the integer ones.
    expect_array<float>(r, TIFF_DOUBLE, 2, raw_of<double>({1e300, -2.5}),
                        TIFFReadDirEntryFloatArray, Ok, {INFINITY, -2.5f});
    // UINT64_MAX has no exact float; it rounds to 2^64, about 1.8446744e19.
    expect_array<float>(r, TIFF_LONG8, 1, raw_of<uint64_t>({UINT64_MAX}),
                        TIFFReadDirEntryFloatArray, Ok, {1.8446744e19f});
    expect_array<float>(r, TIFF_FLOAT, 1, raw_of<float>({NAN}), TIFFReadDirEntryFloatArray, Ok,
                        {NAN});
    expect_array<double>(r, TIFF_FLOAT, 1, raw_of<float>({1.5f}), TIFFReadDirEntryDoubleArray, Ok,
                         {1.5});
    expect_array<double>(r, TIFF_SLONG, 1, raw_of<int32_t>({-7}), TIFFReadDirEntryDoubleArray, Ok,
                         {-7.0});
    expect_array<double>(r, TIFF_ASCII, 1, {'1'}, TIFFReadDirEntryDoubleArray,
                         TIFFReadDirEntryErrType);
}

TEST(DirEntryTest, ScalarsNeedOneValue) {
    Reader r;
    {
        // The type is accepted, so the count of 2 alone causes the refusal.
        TIFFDirEntry d = r.entry(TIFF_SHORT, 2, raw_of<uint16_t>({1, 2}));
        uint16_t v = 0;
        EXPECT_EQ(TIFFReadDirEntryShort(r.tif, &d, &v), TIFFReadDirEntryErrCount);
    }
    {
        TIFFDirEntry d = r.entry(TIFF_ASCII, 1, {'x'});
        uint8_t v = 0;
        EXPECT_EQ(TIFFReadDirEntryByte(r.tif, &d, &v), TIFFReadDirEntryErrType);
        // Only the type changes and the inline byte stays. The single-byte reader thus takes
        // UNDEFINED but not ASCII, while the byte array reader takes ASCII as well.
        d.tdir_type = TIFF_UNDEFINED;
        EXPECT_EQ(TIFFReadDirEntryByte(r.tif, &d, &v), TIFFReadDirEntryErrOk);
        EXPECT_EQ(v, 'x');
    }
    // A single rational: 0 for a zero numerator, otherwise the quotient (infinite for 1/0).
    for (auto [n, den, want] : {std::tuple{0u, 0u, 0.0}, {1u, 0u, INFINITY}, {5u, 2u, 2.5}}) {
        TIFFDirEntry d = r.entry(TIFF_RATIONAL, 1, rational(n, den));
        // Starts at -1 so that a reader that reports success without storing anything fails the
        // case whose expected value is 0.
        double v = -1;
        EXPECT_EQ(TIFFReadDirEntryDouble(r.tif, &d, &v), TIFFReadDirEntryErrOk);
        EXPECT_EQ(v, want);
    }
    TIFFDirEntry d = r.entry(TIFF_LONG, 1, raw_of<uint32_t>({640}));
    uint32_t w = 0;
    EXPECT_EQ(TIFFReadDirEntryLong(r.tif, &d, &w), TIFFReadDirEntryErrOk);
    EXPECT_EQ(w, 640u);
    d = r.entry(TIFF_SHORT, 1, raw_of<uint16_t>({640}));
    EXPECT_EQ(TIFFReadDirEntryLong(r.tif, &d, &w), TIFFReadDirEntryErrOk);
    EXPECT_EQ(w, 640u);
}

TEST(DirEntryTest, ValuesAreLocatedInlineOrAtTheirOffset) {
    for (int big = 0; big < 2; ++big) {
        SCOPED_TRACE(big);
        Reader r(big);
        // Eight bytes: inline in BigTIFF, at an offset in classic files.
        TIFFDirEntry d = r.entry(TIFF_DOUBLE, 1, raw_of<double>({3.25}));
        double v = 0;
        EXPECT_EQ(TIFFReadDirEntryDouble(r.tif, &d, &v), TIFFReadDirEntryErrOk);
        EXPECT_EQ(v, 3.25);
        // Past the end of the file: an I/O result, through the procedures and the mapping.
        TIFFDirEntry far = r.entry(TIFF_LONG, 100, std::vector<uint8_t>(400, 1));
        // The start of the values still lies inside the file and only their end does not, so
        // checking the offset alone would not catch this entry.
        r.file.data.erase(r.file.data.end() - 300, r.file.data.end());  // 100 of 400 bytes left
        uint32_t* a = nullptr;
        EXPECT_EQ(TIFFReadDirEntryLongArray(r.tif, &far, &a), TIFFReadDirEntryErrIo);
        // Makes the handle look mapped by hand. Flag, base and size go together, and file.data
        // must not grow while tif_base points into it.
        r.tif->tif_flags |= TIFF_MAPPED;
        r.tif->tif_base = r.file.data.data();
        r.tif->tif_size = static_cast<tmsize_t>(r.file.data.size());
        EXPECT_EQ(TIFFReadDirEntryLongArray(r.tif, &far, &a), TIFFReadDirEntryErrIo);
        // Undone before the next reads, which go through the procedures again, and before the
        // handle is closed, as the memory belongs to the vector and is no real mapping.
        r.tif->tif_flags &= ~TIFF_MAPPED;
        r.tif->tif_base = nullptr;
        r.tif->tif_size = 0;
        // Refused before any memory is taken for the values (the next allocation would fail);
        // a file of unknown size is read, and the allocation is tried.
        tesselka::set_allocation_countdown(0);
        // With every allocation set to fail next, an I/O result instead of an allocation one
        // proves that the size check comes first.
        EXPECT_EQ(TIFFReadDirEntryLongArray(r.tif, &far, &a), TIFFReadDirEntryErrIo);
        r.file.hide_size = true;
        EXPECT_EQ(TIFFReadDirEntryLongArray(r.tif, &far, &a), TIFFReadDirEntryErrAlloc);
        // The countdown is shared state outside the handle, and the next round needs memory to
        // open a new one.
        tesselka::set_allocation_countdown(-1);
        r.file.hide_size = false;
    }
}

TEST(DirEntryTest, SizeSanityAndEmptyEntries) {
    Reader r;
    // 600,000,000 doubles would take 4.8 billion bytes. The count is refused as such; the four
    // zero bytes only fill the offset.
    TIFFDirEntry d = r.entry(TIFF_DOUBLE, 600000000, {0, 0, 0, 0});
    double* v = nullptr;
    EXPECT_EQ(TIFFReadDirEntryDoubleArray(r.tif, &d, &v), TIFFReadDirEntryErrSizesan);
    // Shorts fit the file's type but not a 64-bit target.
    TIFFDirEntry s = r.entry(TIFF_SHORT, 300000000, {0, 0, 0, 0});
    // 300,000,000 SHORTs are 600 million bytes in the file but 2.4 billion as uint64_t, more than
    // 2^31 - 1.
    uint64_t* w = nullptr;
    EXPECT_EQ(TIFFReadDirEntryLong8Array(r.tif, &s, &w), TIFFReadDirEntryErrSizesan);
    TIFFDirEntry empty = r.entry(TIFF_SHORT, 0, {});
    // A non-null marker that is not dereferenced or freed: it shows that the reader itself stores
    // null for an empty entry.
    uint16_t* e = reinterpret_cast<uint16_t*>(1);
    EXPECT_EQ(TIFFReadDirEntryShortArray(r.tif, &empty, &e), TIFFReadDirEntryErrOk);
    EXPECT_EQ(e, nullptr);
}

TEST(DirEntryTest, PerSampleValuesMustAgree) {
    Reader r;
    // Sets how many values the per-sample reader wants: two are too few, and of four only the
    // first three are compared, so the trailing 1 does no harm.
    TIFFSetField(r.tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    uint16_t v = 0;
    TIFFDirEntry d = r.entry(TIFF_SHORT, 2, raw_of<uint16_t>({8, 8}));
    EXPECT_EQ(TIFFReadDirEntryPersampleShort(r.tif, &d, &v), TIFFReadDirEntryErrCount);
    d = r.entry(TIFF_SHORT, 4, raw_of<uint16_t>({8, 8, 8, 1}));
    EXPECT_EQ(TIFFReadDirEntryPersampleShort(r.tif, &d, &v), TIFFReadDirEntryErrOk);
    EXPECT_EQ(v, 8);
    d = r.entry(TIFF_SHORT, 3, raw_of<uint16_t>({8, 16, 8}));
    EXPECT_EQ(TIFFReadDirEntryPersampleShort(r.tif, &d, &v), TIFFReadDirEntryErrPsample);
}

TEST(DirEntryTest, ResultsAreReportedAsErrorsOrWarnings) {
    MessageLog log;
    Reader r;
    // Indexed by e - 1, so the order must follow the numeric values 1 to 7 of TIFFReadDirEntryErr.
    const char* texts[] = {"Incorrect count for \"X\"",
                           "Incompatible type for \"X\"",
                           "IO error during reading of \"X\"",
                           "Incorrect value for \"X\"",
                           "Cannot handle different values per sample for \"X\"",
                           "Sanity check on size of \"X\" value failed",
                           "Out of memory reading of \"X\""};
    for (int e = 1; e <= 7; ++e) {
        log.clear();
        // The last argument picks the kind of report: 0 gives an error, 1 gives a warning with ";
        // tag ignored" appended.
        TIFFReadDirEntryOutputErr(r.tif, static_cast<TIFFReadDirEntryErr>(e), "M", "X", 0);
        TIFFReadDirEntryOutputErr(r.tif, static_cast<TIFFReadDirEntryErr>(e), "M", "X", 1);
        // An ASSERT, because the lines below index both messages.
        ASSERT_EQ(log.all().size(), 2u);
        EXPECT_TRUE(log.all()[0].error);
        EXPECT_EQ(log.all()[0].text, texts[e - 1]);
        EXPECT_FALSE(log.all()[1].error);
        EXPECT_EQ(log.all()[1].text, std::string(texts[e - 1]) + "; tag ignored");
        EXPECT_EQ(log.all()[1].module, "M");
    }
    log.clear();
    TIFFReadDirEntryOutputErr(r.tif, TIFFReadDirEntryErrOk, "M", "X", 0);
    EXPECT_TRUE(log.all().empty());
}

}  // namespace
