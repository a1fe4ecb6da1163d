// Every .pcf.gz of xfonts-base (fetched by the fixture) through the gzip stream against zlib's
// own decompression of the file, read in order and at random positions behind the last read.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"
#include "tests/support/ps_fonts.h"

namespace {

// Decompresses each font file twice, once with zlib and once through the gzip stream, and compares
// the bytes. The zlib helper collects 64 KB at a time for as long as inflate answers Z_OK; 16 +
// MAX_WBITS makes it expect a gzip header, and a truncated file ends on something other than
// Z_STREAM_END. The test then stacks a gzip stream on a memory stream over the same file bytes,
// all of which stay in scope until the stream is closed.
std::vector<uint8_t> gunzip(const std::vector<uint8_t>& file) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
    std::vector<uint8_t> out;
    uint8_t chunk[65536];
    z.next_in = const_cast<uint8_t*>(file.data());
    z.avail_in = uInt(file.size());
    int err;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        err = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    } while (err == Z_OK);
    EXPECT_EQ(err, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

TEST(GzipFileTest, XfontsBaseMatchesZlib) {
    const auto files = glyphane_test::fetched_files(glyphane_test::xfonts_base_dir(), ".pcf.gz");
    ASSERT_GT(files.size(), 100u) << glyphane_test::missing_fonts(glyphane_test::xfonts_base_dir());
    GH_Library lib = nullptr;
    ASSERT_EQ(GH_Init_Glyphane(&lib), 0);
    std::mt19937 rng(5);
    for (const auto& path : files) {
        SCOPED_TRACE(path);
        const auto file = suite::test::read_file(path);
        const auto want = gunzip(file);
        GH_StreamRec source{};
        GH_Stream_OpenMemory(&source, file.data(), uint32_t(file.size()));
        source.memory = lib->memory;
        GH_StreamRec stream{};
        ASSERT_EQ(GH_Stream_OpenGzip(&stream, &source), 0);
        // In order, then at random positions (most of them behind the previous read).
        std::vector<uint8_t> got(want.size() + 100);
        ASSERT_EQ(GH_Stream_Seek(&stream, 0), 0);
        uint32_t total = 0;
        // The buffer has 100 bytes more than zlib produced, so a stream that yields too much fails
        // the comparison instead of being cut at the right length.
        while (total < got.size()) {
            const uint32_t n = GH_Stream_TryRead(&stream, got.data() + total, 4109);
            if (n == 0) break;
            total += n;
        }
        got.resize(total);
        ASSERT_EQ(got, want);
        // With 64 bytes or fewer the modulus below would be zero or wrap around. Above that, pos +
        // 64 stays within the data.
        for (int k = 0; k < 4 && want.size() > 64; ++k) {
            const uint32_t pos = rng() % uint32_t(want.size() - 64);
            uint8_t buf[64];
            ASSERT_EQ(GH_Stream_ReadAt(&stream, pos, buf, 64), 0);
            ASSERT_EQ(std::memcmp(buf, want.data() + pos, 64), 0) << pos;
        }
        GH_Stream_Close(&stream);
    }
    GH_Done_Glyphane(lib);
}

}  // namespace
