// Compressed font streams and Mac containers: gzip files packed by gzip and by hand, LZW files
// packed by compress and by the test's own coder, read in order and with backward seeks; fonts
// wrapped as dfonts, in MacBinary, AppleSingle and sidecar files, and POST pieces reassembled.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/ghobjs.h"
#include "suite/test_support.h"
#include "tests/support/container_builder.h"
#include "tests/support/counting_memory.h"
#include "tests/support/paths.h"

namespace {

using glyphane_test::CountingMemory;
using glyphane_test::dejavu;
using namespace glyphane_test::containers;
namespace fs = std::filesystem;

// A memory source stream over bytes, with a counting memory record; checks leaks at the end.
struct Source {
    // Counts the blocks obtained through the source stream's memory record, so a leak in a decoder
    // shows up when the object dies.
    CountingMemory mem;
    // The source stream is opened over this buffer, so it has to stay unchanged for as long as the
    // streams are in use.
    std::vector<uint8_t> bytes;
    GH_StreamRec source{};
    GH_StreamRec stream{};
    // Set after a successful opening, so that the destructor does not close a stream whose opening
    // was refused.
    bool open = false;
    explicit Source(std::vector<uint8_t> data) : bytes(std::move(data)) {
        GH_Stream_OpenMemory(&source, bytes.data(), uint32_t(bytes.size()));
        source.memory = mem.memory();
    }
    GH_Error open_gzip() {
        const GH_Error e = GH_Stream_OpenGzip(&stream, &source);
        open = !e;
        return e;
    }
    GH_Error open_lzw() {
        const GH_Error e = GH_Stream_OpenLZW(&stream, &source);
        open = !e;
        return e;
    }
    // count bytes at pos through the stream's own access path.
    std::vector<uint8_t> read(uint32_t pos, uint32_t count) {
        std::vector<uint8_t> out(count);
        uint32_t n;
        // A stream either has a read callback or lies whole in memory at base. Testing the
        // callback first lets the same checks run on both kinds.
        if (stream.read) {
            n = stream.read(&stream, pos, out.data(), count);
        } else {
            // The comparison comes first because size - pos is unsigned and would wrap for a
            // position past the end. With size 30000, pos 29995 and count 100, 5 bytes are copied.
            n = pos < stream.size ? std::min(count, stream.size - pos) : 0;
            if (n) std::memcpy(out.data(), stream.base + pos, n);
        }
        out.resize(n);
        return out;
    }
    // Reads in order until a chunk comes back short, so it does not depend on stream.size, which
    // is a placeholder for streamed data. A length that is an exact multiple of chunk costs one
    // more, empty read. A chunk of 0 would not end.
    std::vector<uint8_t> read_all(uint32_t chunk) {
        std::vector<uint8_t> out;
        for (uint32_t pos = 0;; pos += chunk) {
            auto part = read(pos, chunk);
            out.insert(out.end(), part.begin(), part.end());
            if (part.size() < chunk) return out;
        }
    }
    // The stream must be closed before the count, or its working blocks would look like leaks.
    // After a refused opening the check still runs, so failed openers must free what they took.
    ~Source() {
        if (open) GH_Stream_Close(&stream);
        EXPECT_EQ(mem.live_blocks(), 0u);
    }
};

// Repeated words give the packers long matches, while a random byte after about one word in five
// keeps the data from being trivial. The same n and seed give the same bytes, and the last word is
// cut to fit n exactly.
std::vector<uint8_t> text_like(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    const char* words[] = {"glyph ", "outline ", "bitmap ", "kerning ", "hinting ", "\n", "0x7F "};
    std::vector<uint8_t> v;
    while (v.size() < n) {
        const char* w = words[rng() % 7];
        v.insert(v.end(), w, w + std::strlen(w));
        if (rng() % 5 == 0) v.push_back(uint8_t(rng()));
    }
    v.resize(n);
    return v;
}

// The output of a shell command run on a file holding data.
std::vector<uint8_t> pack(const std::vector<uint8_t>& data, const std::string& command) {
    // The directory object lives until the function returns, so the output is read before the
    // object goes away.
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("in"), data);
    EXPECT_EQ(suite::test::run_command(command + " < " + dir.file("in") + " > " + dir.file("out")),
              0)
        << command;
    return suite::test::read_file(dir.file("out"));
}

// Raw deflate of data.
std::vector<uint8_t> deflate_raw(const std::vector<uint8_t>& data) {
    // Negative window bits ask zlib for raw deflate without its own header and trailer, because
    // the test writes the gzip framing itself.
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives an output size large enough for one Z_FINISH call, which is why
    // Z_STREAM_END can be expected without a loop.
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // The real length is taken from z before deflateEnd releases the state.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The gzip trailer is little-endian: 0x12345678 becomes 78 56 34 12.
void le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
}

TEST(GzipStreamTest, PreloadedAndStreamedForms) {
    // The two sizes lie on either side of 40960, so each of the two forms is tested once.
    for (size_t n : {30000u, 50000u}) {
        const auto data = text_like(n, uint32_t(n));
        Source s(pack(data, "gzip -c"));
        ASSERT_EQ(s.open_gzip(), 0);
        // The small file is unpacked on opening, so it has no read callback and its exact size is
        // known. The large one is unpacked on demand, has no base, and reports 0x7FFFFFFF in place
        // of a size.
        if (n < 40960) {
            EXPECT_EQ(s.stream.read, nullptr);
            EXPECT_EQ(s.stream.size, n);
        } else {
            EXPECT_NE(s.stream.read, nullptr);
            EXPECT_EQ(s.stream.size, 0x7FFFFFFFu);
            EXPECT_EQ(s.stream.base, nullptr);
        }
        // 777 divides neither size, so reading ends on a partial chunk: 474 bytes for 30000 and
        // 272 for 50000.
        EXPECT_EQ(s.read_all(777), data);
        // Backward seeks restart the inflation.
        EXPECT_EQ(s.read(10000, 100),
                  std::vector<uint8_t>(data.begin() + 10000, data.begin() + 10100));
        EXPECT_EQ(s.read(50, 10), std::vector<uint8_t>(data.begin() + 50, data.begin() + 60));
        EXPECT_EQ(s.read(uint32_t(n) - 5, 100).size(), 5u);  // short at the end
    }
}

TEST(GzipStreamTest, HeaderFieldsAndRefusals) {
    const auto data = text_like(60000, 3);
    const auto body = deflate_raw(data);
    // Every optional header field.
    std::vector<uint8_t> file = {0x1F, 0x8B, 8, 0x02 | 0x04 | 0x08 | 0x10, 0, 0, 0, 0, 0, 3};
    // The extra field starts with its own length, 5 in little-endian order, and is skipped by that
    // count rather than by a closing zero.
    file.insert(file.end(), {5, 0, 'a', 'b', 'c', 'd', 'e'});              // extra
    file.insert(file.end(), {'f', 'o', 'n', 't', '.', 'p', 'c', 'f', 0});  // name
    file.insert(file.end(), {'h', 'i', 0});                                // comment
    // These two bytes are not computed from the header, so opening succeeds just when the reader
    // steps over them without comparing.
    file.insert(file.end(), {0x12, 0x34});                                 // header CRC
    file.insert(file.end(), body.begin(), body.end());
    // The trailer holds the CRC and then the length of the unpacked data, not of the deflate body.
    le32(file, uint32_t(crc32(0, data.data(), uInt(data.size()))));
    le32(file, uint32_t(data.size()));
    {
        Source s(file);
        ASSERT_EQ(s.open_gzip(), 0);
        EXPECT_EQ(s.read_all(4096), data);
    }
    // The same stream cut short delivers fewer bytes.
    {
        std::vector<uint8_t> cut(file.begin(), file.begin() + ptrdiff_t(file.size() / 2));
        Source s(cut);
        // The header is whole, so opening succeeds; the damage shows later as a short read.
        ASSERT_EQ(s.open_gzip(), 0);
        const auto got = s.read_all(1000);
        EXPECT_LT(got.size(), data.size());
        // What was delivered before the cut must still be right, not merely fewer bytes.
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    }
    // The three heads differ from a good one in a reserved flag bit, in the method (7 instead of
    // 8), and in the second magic byte, which here belongs to compress files.
    for (auto head : {std::vector<uint8_t>{0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 3, 0, 0},
                      std::vector<uint8_t>{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 0, 0},
                      std::vector<uint8_t>{0x1F, 0x9D, 0x90, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
        Source s(head);
        EXPECT_EQ(s.open_gzip(), GH_Err_Invalid_File_Format);
    }
    // The bzip2 opener is called directly and not through a Source method, so open stays false and
    // the destructor leaves the stream alone.
    Source b(file);
    EXPECT_EQ(GH_Stream_OpenBzip2(&b.stream, &b.source), GH_Err_Unimplemented_Feature);
}

TEST(LzwStreamTest, CompressAtEveryWidth) {
    const auto font = suite::test::read_file(dejavu("DejaVuSans.ttf"));
    ASSERT_FALSE(font.empty());
    std::mt19937 rng(1);
    // compress -b 9 writes data that its own decompressor refuses; 9-bit codes are covered by
    // the test's own coder below.
    for (int bits = 10; bits <= 16; ++bits) {
        SCOPED_TRACE(bits);
        Source s(pack(font, "compress -c -b " + std::to_string(bits)));
        ASSERT_EQ(s.open_lzw(), 0);
        EXPECT_EQ(s.stream.size, 0x7FFFFFFFu);
        // The chunk size changes with the width, from 3010 to 3016, so chunk borders fall at
        // different places in each round.
        ASSERT_EQ(s.read_all(3000 + uint32_t(bits)), font);
        // Seeks behind the position: inside the buffer and beyond it.
        for (int k = 0; k < 20; ++k) {
            // Leaves 600 bytes at the end, so the 500-byte read stays inside the font and a short
            // read would be an error.
            const uint32_t pos = rng() % uint32_t(font.size() - 600);
            const auto at = s.read(pos, 500);
            ASSERT_EQ(at, std::vector<uint8_t>(font.begin() + pos, font.begin() + pos + 500));
            // After the read the stream stands at pos + 500, so this goes back 800 bytes.
            // Positions below 300 are clamped to 0, as the unsigned subtraction would wrap.
            const uint32_t back = pos >= 300 ? pos - 300 : 0;
            ASSERT_EQ(s.read(back, 10),
                      std::vector<uint8_t>(font.begin() + back, font.begin() + back + 10));
        }
        // A seek request first, then a read behind it.
        EXPECT_EQ(s.stream.read(&s.stream, 5000, nullptr, 0), 0u);
        // The empty request moved the position to 5000, so this read has to go back 1000 bytes
        // although no data was delivered at 5000.
        EXPECT_EQ(s.read(4000, 16), std::vector<uint8_t>(font.begin() + 4000, font.begin() + 4016));
        EXPECT_EQ(s.read(1, 4), std::vector<uint8_t>(font.begin() + 1, font.begin() + 5));
    }
}

TEST(LzwStreamTest, HandCodedStreams) {
    // 65, 66, 258: 258 is the entry being defined, so old_char B is pushed and 66 expanded.
    {
        Source s(lzw_codes({65, 66, 258}, 0x90));
        ASSERT_EQ(s.open_lzw(), 0);
        // Code 66 completes entry 257 as "AB". Code 258 is then the next free entry, made of the
        // previous string "B" plus its own first character, so it expands to "BB" and the output
        // is A, B, BB.
        const std::vector<uint8_t> want = {'A', 'B', 'B', 'B'};
        EXPECT_EQ(s.read_all(64), want);
    }
    // The test's coder: non-block and block mode, long runs that outgrow the character stack.
    std::vector<uint8_t> data = text_like(30000, 9);
    // In a run of one byte value each new table entry can be one byte longer than the last. Since
    // 1 + 2 + ... + 199 = 19900, a run of 20000 leads to strings of roughly 200 characters when
    // the table has room.
    data.insert(data.begin() + 1000, 20000, 0);
    // 9 bits fills the table soonest and 16 bits leaves it growing longest; the block flag decides
    // whether code 256 is reserved for clearing the table.
    for (uint32_t bits : {9u, 12u, 16u}) {
        for (bool block : {false, true}) {
            Source s(lzw_compress(data, bits, block));
            ASSERT_EQ(s.open_lzw(), 0);
            EXPECT_EQ(s.read_all(4096), data) << bits << " bits, block " << block;
        }
    }
    // Widths the decoder cannot follow give no data; so do other magic bytes.
    for (uint8_t header : {0x91, 0x88, 0x80}) {
        // The low five bits hold the maximum width: 0x91 asks for 17 bits, 0x88 for 8 and 0x80 for
        // 0. Opening still succeeds, so the refusal shows as an empty read.
        Source s(lzw_codes({65, 66, 67}, header));
        ASSERT_EQ(s.open_lzw(), 0);
        EXPECT_TRUE(s.read_all(16).empty()) << int(header);
    }
    // The second byte is gzip's 0x8B and not 0x9D, which is refused on opening, unlike the widths
    // above.
    Source bad(std::vector<uint8_t>{0x1F, 0x8B, 0x90, 0});
    EXPECT_EQ(bad.open_lzw(), GH_Err_Invalid_File_Format);
    // A code past the next free entry ends the data.
    Source corrupt(lzw_codes({65, 66, 300, 67}, 0x90));
    ASSERT_EQ(corrupt.open_lzw(), 0);
    // After 65 and 66 the next free entry is 258, so 300 cannot be expanded. The two bytes before
    // it are kept, and the valid 67 behind it is not reached.
    EXPECT_EQ(corrupt.read_all(16), (std::vector<uint8_t>{'A', 'B'}));
}

// ---- Mac containers

struct Library {
    // Tests declare this object first, so it is destroyed last. Faces are closed by hand before
    // that point.
    GH_Library lib = nullptr;
    Library() { EXPECT_EQ(GH_Init_Glyphane(&lib), 0); }
    ~Library() { GH_Done_Glyphane(lib); }
};

// The outline points of a few glyphs.
std::vector<GH_Vector> outlines(GH_Face face) {
    // Loads the glyphs at one fixed size and without hinting, so two faces holding the same font
    // give identical points. They are copied after each load because the next one works on the
    // same face->glyph slot.
    std::vector<GH_Vector> pts;
    EXPECT_EQ(GH_Set_Pixel_Sizes(face, 0, 20), 0);
    for (uint32_t code : {0x41u, 0x67u, 0x40u, 0xE9u}) {
        EXPECT_EQ(GH_Load_Char(face, code, GH_LOAD_NO_HINTING), 0);
        const GH_Outline& o = face->glyph->outline;
        pts.insert(pts.end(), o.points, o.points + o.n_points);
    }
    return pts;
}

// Compares exactly, with no tolerance, and tests the lengths first because the loop indexes b by
// a's size.
bool same(const std::vector<GH_Vector>& a, const std::vector<GH_Vector>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

constexpr uint32_t kSfnt = GH_MAKE_TAG('s', 'f', 'n', 't');
constexpr uint32_t kPost = GH_MAKE_TAG('P', 'O', 'S', 'T');

TEST(MacContainerTest, DfontsMacBinaryAndAppleSingle) {
    Library l;
    const auto sans = suite::test::read_file(dejavu("DejaVuSans.ttf"));
    const auto mono = suite::test::read_file(dejavu("DejaVuSansMono.ttf"));
    const auto serif = suite::test::read_file(dejavu("DejaVuSerif.ttf"));
    GH_Face plain = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(l.lib, sans.data(), ptrdiff_t(sans.size()), 0, &plain), 0);
    // The reference points come from the unwrapped font and are copied out before its face is
    // closed.
    const auto want = outlines(plain);
    GH_Done_Face(plain);

    // Resources listed out of id order: they are taken by id.
    const auto fork = resource_fork({{kSfnt, 130, serif}, {kSfnt, 128, sans}, {kSfnt, 129, mono}});
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } wrappers[] = {
        {"dfont", fork},
        {"MacBinary", macbinary(std::vector<uint8_t>(300, 7), fork)},
        {"AppleSingle", apple_file(fork, false)},
        {"AppleDouble", apple_file(fork, true)},
    };
    // Memory streams are tried as MacBinary files and bare forks; AppleSingle and AppleDouble
    // files are found by the guessing rules, which need a file.
    suite::test::TempDir dir;
    for (const auto& w : wrappers) {
        const std::string path = dir.file(w.what);
        suite::test::write_file(path, w.file);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(l.lib, path.c_str(), 0, &face), 0) << w.what;
        EXPECT_EQ(face->num_faces, 3) << w.what;
        // Index 0 must give the font with id 128, although it is listed second in the fork.
        EXPECT_STREQ(face->family_name, "DejaVu Sans") << w.what;
        EXPECT_TRUE(same(outlines(face), want)) << w.what;
        GH_Done_Face(face);
    }
    GH_Face face = nullptr;
    // Just the bare fork and the MacBinary file are taken, the two forms that can be opened from
    // memory.
    for (const auto* file : {&fork, &wrappers[1].file}) {
        ASSERT_EQ(GH_New_Memory_Face(l.lib, file->data(), ptrdiff_t(file->size()), 0, &face), 0);
        GH_Done_Face(face);
    }
    // Three fonts are in the fork, so index 4 wraps to 1, the second lowest id, 129, which holds
    // the mono font.
    ASSERT_EQ(GH_New_Memory_Face(l.lib, fork.data(), ptrdiff_t(fork.size()), 4, &face), 0);
    EXPECT_STREQ(face->family_name, "DejaVu Sans Mono");  // 4 modulo 3
    EXPECT_EQ(face->num_faces, 3);
    GH_Done_Face(face);

    // A name length of 34 is no MacBinary header; the file is then no bare fork either.
    const auto named33 = macbinary({}, fork, 33), named34 = macbinary({}, fork, 34);
    ASSERT_EQ(GH_New_Memory_Face(l.lib, named33.data(), ptrdiff_t(named33.size()), 0, &face), 0);
    GH_Done_Face(face);
    EXPECT_EQ(GH_New_Memory_Face(l.lib, named34.data(), ptrdiff_t(named34.size()), 0, &face),
              GH_Err_Unknown_File_Format);
}

TEST(MacContainerTest, SidecarFiles) {
    Library l;
    const auto sans = suite::test::read_file(dejavu("DejaVuSans.ttf"));
    GH_Face plain = nullptr;
    ASSERT_EQ(GH_New_Memory_Face(l.lib, sans.data(), ptrdiff_t(sans.size()), 0, &plain), 0);
    const auto want = outlines(plain);
    GH_Done_Face(plain);
    const auto fork = resource_fork({{kSfnt, 128, sans}});
    // The path is the data file's directory, then dir, then prefix, then the file name: the first
    // rule gives "._Sans" and the second "resource.frk/Sans". apple_double tells which content the
    // place should hold.
    const struct {
        const char* dir;
        const char* prefix;
        bool apple_double;
    } rules[] = {
        {"", "._", true}, {"resource.frk/", "", false}, {".resource/", "", false},
        {"", "%", true},  {".AppleDouble/", "", true},
    };
    for (const auto& r : rules) {
        // A new directory for each rule means that a single sidecar exists at a time, so a pass
        // proves that this very rule found it.
        suite::test::TempDir dir;
        const std::string data_file = dir.file("Sans");
        // 200 zero bytes are no font, so the engine has to look elsewhere for one.
        suite::test::write_file(data_file, std::vector<uint8_t>(200, 0));
        fs::create_directories(dir.path() + "/" + r.dir);
        const std::string sidecar = dir.path() + "/" + r.dir + r.prefix + "Sans";
        suite::test::write_file(sidecar, r.apple_double ? apple_file(fork, true) : fork);
        GH_Face face = nullptr;
        ASSERT_EQ(GH_New_Face(l.lib, data_file.c_str(), 0, &face), 0) << sidecar;
        EXPECT_TRUE(same(outlines(face), want)) << sidecar;
        GH_Done_Face(face);
    }
    // Without a sidecar the file stays unknown.
    suite::test::TempDir dir;
    suite::test::write_file(dir.file("None"), std::vector<uint8_t>(200, 0));
    GH_Face face = nullptr;
    EXPECT_EQ(GH_New_Face(l.lib, dir.file("None").c_str(), 0, &face), GH_Err_Unknown_File_Format);

    // The guessing rules' names.
    char* names[9];
    int32_t offsets[9];
    GH_Error errors[9];
    GH_Raccess_Guess(l.lib, nullptr, "fonts/Times", names, offsets, errors);
    // With a null stream, the rule in slot 0 can give nothing but an error, while the rules that
    // just build names still fill theirs.
    EXPECT_EQ(errors[0], GH_Err_Cannot_Open_Stream);
    // Stops before the string comparisons if a name was not built.
    ASSERT_TRUE(names[3] && names[5] && names[6]);
    EXPECT_STREQ(names[3], "fonts/Times/..namedfork/rsrc");
    EXPECT_STREQ(names[5], "fonts/resource.frk/Times");
    EXPECT_STREQ(names[6], "fonts/.resource/Times");
    // The names come from the library's memory and belong to the caller. They must be released
    // here because the next call overwrites the array.
    for (char* n : names) gh_mem_free(l.lib->memory, n);
    GH_Raccess_Guess(l.lib, nullptr, "Times", names, offsets, errors);
    EXPECT_STREQ(names[4], "Times/rsrc");
    // Without a slash in the path the directory part is empty, so the folder name has to go at the
    // very front.
    EXPECT_STREQ(names[6], ".resource/Times");
    for (char* n : names) gh_mem_free(l.lib->memory, n);
}

// A driver that keeps the bytes it is given and then refuses them.
std::vector<uint8_t> g_captured;
// Copies straight from stream->base, so it needs a stream that lies in memory. Each call replaces
// the earlier bytes. The error makes the face fail to open, which the tests expect while they look
// at g_captured.
GH_Error capture_init(GH_Stream stream, GH_Face, int32_t, int32_t, GH_Parameter*) {
    g_captured.assign(stream->base, stream->base + stream->size);
    return GH_Err_Unknown_File_Format;
}

GH_Driver_Class capture_class(const char* name) {
    GH_Driver_Class c{};
    c.root.module_flags = GH_MODULE_FONT_DRIVER;
    c.root.module_size = sizeof(GH_DriverRec);
    // The pointer itself is stored, so the name must outlive the class; the callers pass string
    // literals.
    c.root.module_name = name;
    c.root.module_version = 0x7FFFFFFF;  // replaces a built-in driver of that name
    c.root.module_requires = 0x20000;
    // The plain base records are enough, since init_face refuses the font before any driver data
    // is needed.
    c.face_object_size = sizeof(GH_FaceRec);
    c.size_object_size = sizeof(GH_SizeRec);
    c.slot_object_size = sizeof(GH_GlyphSlotRec);
    c.init_face = capture_init;
    return c;
}

TEST(MacContainerTest, PostPiecesAndOpenTypePayloads) {
    Library l;
    // Static storage keeps both class records alive past the end of l, whose destructor runs when
    // the test returns.
    static const GH_Driver_Class cff = capture_class("cff");
    static const GH_Driver_Class type1 = capture_class("type1");
    ASSERT_EQ(GH_Add_Module(l.lib, &cff.root), 0);
    ASSERT_EQ(GH_Add_Module(l.lib, &type1.root), 0);
    GH_Face face = nullptr;

    // The five resources test joining and dropping at once: two neighbours of type 1, a comment of
    // type 0 between the data pieces, one piece of type 2, and the end mark of type 5.
    const auto post = resource_fork({{kPost, 501, post_data(1, "aaaa")},
                                     {kPost, 502, post_data(1, "bb")},
                                     {kPost, 503, post_data(0, "comment")},
                                     {kPost, 504, post_data(2, "ccc")},
                                     {kPost, 505, post_data(5, "")}});
    g_captured.clear();
    EXPECT_NE(GH_New_Memory_Face(l.lib, post.data(), ptrdiff_t(post.size()), 0, &face), 0);
    // The two type 1 pieces merge into a single segment of 4 + 2 = 6 bytes, the comment is gone,
    // "ccc" gets its own header with length 3, and the end mark becomes 0x80 3. Lengths are four
    // bytes, lowest first.
    const std::vector<uint8_t> pfb = {0x80, 1, 6, 0, 0, 0, 'a', 'a', 'a', 'a',  'b', 'b',
                                      0x80, 2, 3, 0, 0, 0, 'c', 'c', 'c', 0x80, 3};
    EXPECT_EQ(g_captured, pfb);
    // The pieces together form one font, so there is no second face to open at index 1.
    EXPECT_EQ(GH_New_Memory_Face(l.lib, post.data(), ptrdiff_t(post.size()), 1, &face),
              GH_Err_Cannot_Open_Resource);

    std::vector<uint8_t> otto = {'O', 'T', 'T', 'O', 0, 0, 0, 0, 1, 2, 3};
    const auto cff_fork = resource_fork({{kSfnt, 128, otto}});
    g_captured.clear();
    EXPECT_NE(GH_New_Memory_Face(l.lib, cff_fork.data(), ptrdiff_t(cff_fork.size()), 0, &face), 0);
    // A font starting with OTTO must reach the cff driver byte for byte, without any new framing.
    EXPECT_EQ(g_captured, otto);

    // Lengths beyond the file, or whose sum wraps, are refused before anything is allocated.
    auto huge = resource_fork({{kPost, 1, post_data(1, "xy")}, {kPost, 2, post_data(2, "z")}});
    huge[256] = 0xFF;  // the first resource's length
    // The top length byte makes the piece at least 0xFF000000 bytes long, so adding further
    // lengths in 32 bits can wrap to a small total.
    EXPECT_EQ(GH_New_Memory_Face(l.lib, huge.data(), ptrdiff_t(huge.size()), 0, &face),
              GH_Err_Cannot_Open_Resource);
    auto long_sfnt = resource_fork({{kSfnt, 1, otto}});
    // 0x7F at the top gives a length of at least 2130706432, which stays positive as a signed
    // number, so a test for negative values would not catch it; it has to be compared with the
    // file size.
    long_sfnt[256] = 0x7F;
    EXPECT_EQ(GH_New_Memory_Face(l.lib, long_sfnt.data(), ptrdiff_t(long_sfnt.size()), 0, &face),
              GH_Err_Cannot_Open_Resource);
}

}  // namespace
