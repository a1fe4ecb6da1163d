// Files that claim far more than they hold, read in a child whose memory is capped: compressed
// chunks that expand past the reader's limit, and images of the largest declared sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "suite/capped_run.h"
#include "tests/support/png_builder.h"
#include "tests/support/png_reader.h"

namespace {

using namespace pngtest;

constexpr size_t kMiB = size_t{1} << 20;

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A zlib stream of n MiB of the letter 'a', about n KiB long: one compressed MiB ending on a
// byte boundary, repeated (every back-reference finds the same letter), then an empty final
// block and the checksum.
Bytes letters_stream(uint32_t n) {
    constexpr uint8_t kLetter = 'a';
    Bytes mib(kMiB, kLetter), piece(kMiB);
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = mib.data();
    z.avail_in = uInt(mib.size());
    z.next_out = piece.data();
    z.avail_out = uInt(piece.size());
    deflate(&z, Z_SYNC_FLUSH);
    piece.resize(piece.size() - z.avail_out);
    deflateEnd(&z);
    Bytes out = {0x78, 0xDA};
    for (uint32_t i = 0; i < n; ++i) out.insert(out.end(), piece.begin(), piece.end());
    out.insert(out.end(), {0x03, 0x00});  // final fixed block holding only its end code
    // Adler-32 of N equal bytes v: a = 1 + N v, b = N + v N (N + 1) / 2, both mod 65521.
    const uint64_t len = uint64_t{n} * kMiB, m = 65521;
    const uint64_t a = (1 + len % m * kLetter) % m;
    const uint64_t b = (len % m + kLetter * ((len / 2 % m) * ((len + 1) % m) % m)) % m;
    put32(out, uint32_t(b << 16 | a));
    return out;
}

Bytes nul() {
    return Bytes{0};
}

// The compressed chunks a reader expands: a key or name, then the zlib stream.
struct Compressed {
    const char* type;
    Bytes prefix;
};
const Compressed kCompressed[] = {
    {"zTXt", cat({text("Comment"), nul(), nul()})},
    {"iTXt", cat({text("Comment"), nul(), Bytes{1, 0}, text("en"), nul(), nul()})},
    {"iCCP", cat({text("profile"), nul(), nul()})},
};

// What a read left of the compressed chunk: the text count and length of the first text, and
// whether a profile was stored.
struct Kept {
    int texts = 0;
    size_t length = 0;
    bool profile = false;
    size_t limit = 0;  // set before reading; kDefault leaves the reader's own
};
constexpr size_t kDefault = ~size_t{0};

Result read_keeping(const Bytes& file, Kept* kept) {
    return read_png_with(
        file,
        [](png_struct* png, png_info*, void* k) {
            const size_t limit = static_cast<Kept*>(k)->limit;
            if (limit != kDefault) png_set_chunk_malloc_max(png, limit);
        },
        nullptr,
        [](png_struct* png, png_info* info, void* k) {
            auto* kept = static_cast<Kept*>(k);
            png_text* t = nullptr;
            kept->texts = png_get_text(png, info, &t, nullptr);
            if (kept->texts) kept->length = t[0].text_length ? t[0].text_length : t[0].itxt_length;
            char* name;
            int comp;
            uint8_t* profile;
            uint32_t size;
            kept->profile = png_get_iCCP(png, info, &name, &comp, &profile, &size) != 0;
        },
        kept);
}

// A 1 MB zTXt, iTXt or iCCP chunk expanding to 1 GiB: the reader's default limit drops it with
// the warning, and the image still reads, in a child capped at 512 MiB.
TEST(MemoryBoundTest, CompressedChunkBombIsDroppedUnderTheDefaultLimit) {
    const Bytes bomb = letters_stream(1024);
    EXPECT_LT(bomb.size(), 1100 * 1024u);
    for (const Compressed& c : kCompressed) {
        const Bytes file = with_chunks(chunk(c.type, cat({c.prefix, bomb})));
        const suite::test::CappedRun run = suite::test::run_capped(512 * kMiB, [&] {
            Kept kept{0, 0, false, kDefault};
            const Result r = read_keeping(file, &kept);
            const bool text = c.type[0] != 'i' || c.type[1] == 'T';
            if (!r.ok || r.width != 2 ||
                !r.has_warning("Exceeded size limit while expanding chunk") ||
                kept.texts != (text ? 1 : 0) || kept.length != 0 || kept.profile) {
                std::fprintf(stderr, "%s: ok %d, texts %d of %zu bytes, profile %d, error %s\n",
                             c.type, r.ok, kept.texts, kept.length, kept.profile,
                             r.messages.error.c_str());
                return 1;
            }
            return 0;
        });
        EXPECT_TRUE(run.ok()) << c.type << ": " << run;
        EXPECT_LE(run.peak, 16 * kMiB) << c.type << ": " << run;
    }
}

// The limit starts at 8000000 for a reader (a writer has none); 0 lifts it and other values
// are used as given.
TEST(MemoryBoundTest, ChunkExpansionLimitDefaultsAndSettings) {
    png_struct* png = png_create_read_struct(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_chunk_malloc_max(png), 8000000u);
    png_set_chunk_malloc_max(png, 0);
    EXPECT_EQ(png_get_chunk_malloc_max(png), 0u);
    png_destroy_read_struct(&png, nullptr, nullptr);
    png_struct* w = png_create_write_struct(PIXALOOM_VER_STRING, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_chunk_malloc_max(w), 0u);
    png_destroy_write_struct(&w, nullptr);

    // 9 MiB of text: over the default, within no limit or a larger one.
    const Bytes file = with_chunks(chunk("zTXt", cat({kCompressed[0].prefix, letters_stream(9)})));
    struct Case {
        size_t limit, length;
    };
    for (const Case& c :
         {Case{kDefault, 0}, Case{0, 9 * kMiB}, Case{10 * kMiB, 9 * kMiB}, Case{9 * kMiB, 0}}) {
        Kept kept{0, 0, false, c.limit};
        const Result r = read_keeping(file, &kept);
        ASSERT_TRUE(r.ok) << r.messages.error;
        EXPECT_EQ(kept.length, c.length) << c.limit;
        EXPECT_EQ(r.has_warning("Exceeded size limit while expanding chunk"), c.length == 0)
            << c.limit;
    }
}

// Reads a file as a caller would, one row at a time into a buffer of png_get_rowbytes; 0 when
// every row came, 1 when the reader refused (with the error printed).
int read_rows(const Bytes& file) {
    Result r;
    MemorySource src{file.data(), file.size(), 0};
    png_info* info = nullptr;
    png_struct* png = create_memory_reader(&src, &r.messages, &info);
    uint8_t* volatile row = nullptr;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_read_info(png, info);
        png_read_update_info(png, info);
        row = static_cast<uint8_t*>(std::malloc(png_get_rowbytes(png, info)));
        if (!row) png_error(png, "no room for a row");
        for (uint32_t y = 0; y < png_get_image_height(png, info); ++y)
            png_read_row(png, row, nullptr);
        png_read_end(png, info);
        r.ok = true;
    }
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    if (!r.ok) std::fprintf(stderr, "refused: %s\n", r.messages.error.c_str());
    return r.ok ? 0 : 1;
}

// Images of the widest and tallest declared sizes over a few bytes of image data, in a child
// capped at 256 MiB: the tall one runs out of data after its first rows; the wide one needs
// rows of 2 GiB, which the reader cannot allocate under the cap (nor a caller its own row), so
// it refuses there.
TEST(MemoryBoundTest, LargestDeclaredImagesInCappedMemory) {
    struct Case {
        uint32_t width, height;
        bool at_cap;  // refused because a row did not fit under the cap
    };
    for (const Case& c : {Case{0x7fffffff, 1, true}, Case{1, 0x7fffffff, false}}) {
        const Bytes idat = chunk("IDAT", deflate_bytes(Bytes(64, 0)));
        const Bytes file =
            cat({signature(), ihdr(c.width, c.height, 8, 0), idat, chunk("IEND", {})});
        const suite::test::CappedRun run =
            suite::test::run_capped(256 * kMiB, [&] { return read_rows(file); });
        EXPECT_EQ(run.status, 1) << c.width << " x " << c.height << ": " << run;
        EXPECT_EQ(run.refused != 0, c.at_cap) << c.width << " x " << c.height << ": " << run;
    }
}

}  // namespace
