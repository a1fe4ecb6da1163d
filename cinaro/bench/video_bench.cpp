// Speed of the video decoder beside libmpeg2: 352x240 streams at quantiser 4, intra-only and
// I/P/B (groups of 12, two B pictures per reference), decoded without pacing (pictures per
// second), and the inverse DCT per block, portable and vector.
#include <benchmark/benchmark.h>

#include <cstring>

#include "dsp/idct.h"
#include "suite/cpu.h"
#include "tests/support/movie_util.h"
#include "tests/support/mpeg2_oracle.h"
#include "tests/support/video_harness.h"
#include "tests/support/video_writer.h"

namespace {

video_test::Bytes intra_stream(int pictures) {
    video_test::VideoWriter w;
    w.sequence(352, 240);
    w.group(0);
    for (int p = 0; p < pictures; ++p) {
        w.intra_picture(video_test::test_picture(352, 240, p),
                        video_test::IntraOptions().with_quant(4));
    }
    w.sequence_end();
    return w.bytes();
}

void no_display(void*, CINARO_Frame*) {}

void decode_bench(benchmark::State& state, const video_test::Bytes& bytes, int pictures) {
    for (auto _ : state) {
        video_test::Player player(bytes, false);
        player.video->SetTimeSource(nullptr);
        player.video->SetDisplay(no_display, nullptr, nullptr);
        vid_stream* vs = player.video->Decoder();
        vs->picture_rate_code = 0;
        vs->picture_rate = 0;  // no pacing
        player.decode_all();
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

// The same bytes through libmpeg2, its pictures left in its own buffers.
void libmpeg2_bench(benchmark::State& state, const video_test::Bytes& bytes, int pictures) {
    for (auto _ : state) {
        int shown = 0;
        if (!video_test::mpeg2_decode(
                bytes, [&](const mpeg2_fbuf_t&, const mpeg2_sequence_t&) { ++shown; }) ||
            shown != pictures) {
            state.SkipWithError("libmpeg2 did not decode the stream");
            return;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

constexpr int kIntraPictures = 30;
constexpr int kIpbPictures = 37;  // three groups and the closing reference

void BM_DecodeIntra352x240(benchmark::State& state) {
    decode_bench(state, intra_stream(kIntraPictures), kIntraPictures);
}
BENCHMARK(BM_DecodeIntra352x240)->Unit(benchmark::kMillisecond);

void BM_DecodeIntra352x240_libmpeg2(benchmark::State& state) {
    libmpeg2_bench(state, intra_stream(kIntraPictures), kIntraPictures);
}
BENCHMARK(BM_DecodeIntra352x240_libmpeg2)->Unit(benchmark::kMillisecond);

void BM_DecodeIPB352x240(benchmark::State& state) {
    decode_bench(state, movie_test::ipb_video(352, 240, kIpbPictures).bytes, kIpbPictures);
}
BENCHMARK(BM_DecodeIPB352x240)->Unit(benchmark::kMillisecond);

void BM_DecodeIPB352x240_libmpeg2(benchmark::State& state) {
    libmpeg2_bench(state, movie_test::ipb_video(352, 240, kIpbPictures).bytes, kIpbPictures);
}
BENCHMARK(BM_DecodeIPB352x240_libmpeg2)->Unit(benchmark::kMillisecond);

void idct_bench(benchmark::State& state, cinaro::IdctBlockFn fn) {
    suite::test::Rng rng(3);
    int16_t blocks[64][64];
    for (auto& b : blocks) {
        for (int i = 0; i < 64; ++i) b[i] = i < 20 ? int16_t(rng.range(-300, 300)) : int16_t(0);
    }
    int16_t work[64];
    size_t n = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks[n++ & 63], sizeof work);
        fn(work);
        benchmark::DoNotOptimize(work);
    }
    state.counters["blocks/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IdctPortable(benchmark::State& state) {
    idct_bench(state, cinaro::video_idct_portable);
}
BENCHMARK(BM_IdctPortable);

void BM_IdctAvx2(benchmark::State& state) {
    if (!(suite::cpu_flags() & suite::kCpuAvx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    idct_bench(state, cinaro::video_idct_avx2);
}
BENCHMARK(BM_IdctAvx2);

}  // namespace
