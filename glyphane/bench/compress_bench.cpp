// The largest .pcf.gz of xfonts-base (fetched by the test fixture) read through the gzip stream
// beside plain zlib inflating the same file, and DejaVu Sans packed by compress read through the
// LZW stream.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"

namespace {

// Measures decompression speed in output bytes per second. Each benchmark prepares its input once:
// here the biggest file ending in .pcf.gz, the first one on a tie, or an empty vector if there is
// none, which makes the benchmark skip. run_stream puts a decompressing stream over a memory
// stream and drain pulls it through a 4096-byte buffer; the plain zlib loop uses the same buffer
// size.
std::vector<uint8_t> largest_pcf_gz() {
    std::vector<uint8_t> best;
    for (const auto& f :
         suite::test::list_files(std::string(GLYPHANE_FONTS_DIR) + "/usr/share/fonts/X11/misc")) {
        // The size test comes first because size() - 7 would wrap round for a shorter path.
        if (f.size() < 7 || f.compare(f.size() - 7, 7, ".pcf.gz") != 0) continue;
        auto data = suite::test::read_file(f);
        if (data.size() > best.size()) best = std::move(data);
    }
    return best;
}

// Reads every byte of stream in 4096-byte pieces; returns the count.
uint64_t drain(GH_Stream stream) {
    std::vector<uint8_t> buf(4096);
    uint64_t total = 0;
    for (uint32_t pos = 0;; pos += 4096) {
        const uint32_t n = stream->read(stream, pos, buf.data(), 4096);
        total += n;
        // A short read marks the end: 10,000 bytes come as 4096, 4096 and 1808, while 8192 bytes
        // take a third read that returns 0.
        if (n < 4096) return total;
    }
}

void run_stream(benchmark::State& state, const std::vector<uint8_t>& file,
                GH_Error (*open)(GH_Stream, GH_Stream)) {
    if (file.empty()) {
        state.SkipWithError("no input: run the tests first (the fetch fixture) and ncompress");
        return;
    }
    GH_Library lib = nullptr;
    GH_Init_Glyphane(&lib);
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Both stream records are made anew in each pass, so every pass decompresses from the
        // first byte.
        GH_StreamRec source{};
        GH_Stream_OpenMemory(&source, file.data(), uint32_t(file.size()));
        source.memory = lib->memory;
        GH_StreamRec stream{};
        if (open(&stream, &source)) {
            state.SkipWithError("cannot open the stream");
            break;
        }
        // Without a read callback there is nothing to drain, so the stream's size is counted
        // instead.
        bytes += stream.read ? drain(&stream) : stream.size;
        GH_Stream_Close(&stream);
    }
    state.SetBytesProcessed(int64_t(bytes));
    GH_Done_Glyphane(lib);
}

void BM_GzipStream(benchmark::State& state) {
    // Static, because the benchmark library may call this function several times while choosing
    // the iteration count.
    static const auto file = largest_pcf_gz();
    run_stream(state, file, GH_Stream_OpenGzip);
}
BENCHMARK(BM_GzipStream)->Unit(benchmark::kMillisecond);

void BM_ZlibInflate(benchmark::State& state) {
    static const auto file = largest_pcf_gz();
    if (file.empty()) {
        state.SkipWithError("no input: run the tests first (the fetch fixture)");
        return;
    }
    std::vector<uint8_t> out(4096);
    uint64_t bytes = 0;
    for (auto _ : state) {
        z_stream z{};
        // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
        inflateInit2(&z, 16 + MAX_WBITS);
        z.next_in = const_cast<uint8_t*>(file.data());
        z.avail_in = uInt(file.size());
        int err;
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            err = inflate(&z, Z_NO_FLUSH);
            // Counts what this call wrote, so 1000 unused bytes give 3096. The call that ends the
            // stream is counted too, before its status stops the loop.
            bytes += out.size() - z.avail_out;
        } while (err == Z_OK);
        inflateEnd(&z);
    }
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

void BM_LzwStream(benchmark::State& state) {
    static const auto file = [] {
        suite::test::TempDir dir;
        suite::test::run_command(
            "compress -c < /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf > " + dir.file("f.Z"));
        // The bytes are copied out while dir is still in scope.
        return suite::test::read_file(dir.file("f.Z"));
    }();
    run_stream(state, file, GH_Stream_OpenLZW);
}
BENCHMARK(BM_LzwStream)->Unit(benchmark::kMillisecond);

}  // namespace
