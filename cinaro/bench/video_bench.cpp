// Speed of the video decoder beside libmpeg2: 352x240 streams, intra-only and I/P/B (groups of
// 12, two B pictures per reference), decoded without pacing (pictures per second), each shown
// picture copied into one frame on both sides; and the inverse DCT per block, portable and
// vector, in place and added to a picture.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// I/P/B video as an encoder makes it of content moving by (2, 1) samples a picture: groups of
// 12 with two B pictures per reference, vectors that follow the motion over each picture's
// distance from its references, every fifth macroblock moved off by a half sample
// horizontally, vertically or diagonally (residuals of the interpolation), half of the B
// macroblocks interpolated and a quarter each forward and backward; quantiser 6 for I and P
// pictures, 8 for B pictures (about 2.6 Mbit/s at 25 pictures a second).
video_test::Bytes ipb_stream(int n) {
    using video_test::MbPlan;
    std::vector<video_test::Picture> src, rec{size_t(n)};
    for (int i = 0; i < n; ++i) src.push_back(movie_test::moving_picture(352, 240, i));
    const std::string types = movie_test::group_types(n);
    const auto half_off = [](int a, int* v) {
        const int j = a % 5;
        if (j == 1 || j == 3) v[0] += 1;
        if (j == 2) v[1] += 1;
        if (j == 3) v[1] -= 1;
    };
    video_test::VideoWriter w;
    w.sequence(352, 240, 3);
    int previous = -1;
    for (int i = 0; i < n; ++i) {
        if (types[size_t(i)] == 'B') continue;
        if (types[size_t(i)] == 'I') {
            w.group(i / 25, i == 0, i % 25);
            rec[size_t(i)] =
                w.intra_picture(src[size_t(i)], video_test::IntraOptions().with_quant(6));
        } else {
            video_test::PredictedOptions p;
            p.quant = 6;
            p.plan = [&, d = i - previous](int a) {
                MbPlan m;
                m.fwd[0] = -4 * d;
                m.fwd[1] = -2 * d;
                half_off(a, m.fwd);
                return m;
            };
            const auto cp =
                w.predicted_picture(2, src[size_t(i)], nullptr, &rec[size_t(previous)], p);
            rec[size_t(i)] = video_test::reconstruct(cp, nullptr, &rec[size_t(previous)]);
        }
        for (int k = previous + 1; k < i && previous >= 0; ++k) {
            video_test::PredictedOptions b;
            b.quant = 8;
            b.plan = [&, df = k - previous, db = i - k](int a) {
                MbPlan m;
                m.kind = a % 4 < 2    ? video_test::Mb::kInterpolated
                         : a % 4 == 2 ? video_test::Mb::kForward
                                      : video_test::Mb::kBackward;
                m.fwd[0] = -4 * df;
                m.fwd[1] = -2 * df;
                m.bwd[0] = 4 * db;
                m.bwd[1] = 2 * db;
                half_off(a, m.fwd);
                half_off(a / 2, m.bwd);
                return m;
            };
            w.predicted_picture(3, src[size_t(k)], &rec[size_t(previous)], &rec[size_t(i)], b);
        }
        previous = i;
    }
    w.sequence_end();
    return w.bytes();
}

// Both sides: one untimed run, then the timed ones, reported in pictures per second; false,
// with the benchmark told why, when a run fails.
template <typename Run>
bool time_runs(benchmark::State& state, const Run& run, int pictures, const char* failure) {
    if (!run()) {
        state.SkipWithError(failure);
        return false;
    }
    for (auto _ : state) {
        if (!run()) {
            state.SkipWithError(failure);
            return false;
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(double(pictures) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    return true;
}

void no_display(void*, CINARO_Frame*) {}

// The decoder's side: one player made before timing and rewound before every run, its shown
// pictures copied into the player's frame buffer. From its stream queue (demux: false), as
// libmpeg2 reads its buffer: a mark at the start keeps every packet the demultiplexer cut in
// the first run, and each run reads the queue again; or (demux: true) the whole input path,
// the demultiplexer cutting the bare stream into a packet per picture on every run.
void decode_bench(benchmark::State& state, const video_test::Bytes& bytes, int pictures,
                  bool demux) {
    video_test::Player player(bytes, false);
    // A rewind empties the queue, marks and all: the mark only serves the runs that seek to it.
    MPEGstream_marker* start = demux ? nullptr : player.stream->new_marker(0);
    player.video->SetTimeSource(nullptr);
    if ((!demux && !start) || !player.video->SetDisplay(no_display, nullptr, nullptr)) {
        state.SkipWithError("the decoder did not start");
        return;
    }
    vid_stream* vs = player.video->Decoder();
    vs->picture_rate = 0;  // no pacing
    const auto run = [&] {
        if (demux) {
            player.stream->rewind_stream();
            player.stream->next_packet(true, true);
        } else {
            player.stream->seek_marker(start);
        }
        player.video->Rewind();
        player.decode_all();
        return vs->frames_timed == pictures;
    };
    // The run before timing cuts and queues the packets.
    time_runs(state, run, pictures, "the decoder did not decode the stream");
    player.stream->delete_marker(start);
}

// The same bytes through libmpeg2 with the vector code it detects, one decoder made before
// timing; each shown picture is copied into one frame buffer, as the player does.
void libmpeg2_bench(benchmark::State& state, const video_test::Bytes& bytes, int pictures) {
    const uint32_t accel = mpeg2_accel(MPEG2_ACCEL_DETECT);
    video_test::Mpeg2Decoder dec;
    std::vector<uint8_t> frame;
    const auto run = [&] {
        int shown = 0;
        const bool ok = dec.decode(bytes, [&](const mpeg2_fbuf_t& f, const mpeg2_sequence_t& s) {
            const size_t size = size_t(s.width) * s.height;
            if (frame.size() != size + size / 2) frame.resize(size + size / 2);
            std::memcpy(frame.data(), f.buf[0], size);
            std::memcpy(frame.data() + size, f.buf[2], size / 4);
            std::memcpy(frame.data() + size + size / 4, f.buf[1], size / 4);
            ++shown;
        });
        return ok && shown == pictures;
    };
    if (!time_runs(state, run, pictures, "libmpeg2 did not decode the stream")) return;
    char label[32];
    std::snprintf(label, sizeof label, "accel 0x%x", unsigned(accel));
    state.SetLabel(label);
}

constexpr int kIntraPictures = 30;
constexpr int kIpbPictures = 37;  // three groups and the closing reference

void BM_DecodeIntra352x240(benchmark::State& state) {
    decode_bench(state, intra_stream(kIntraPictures), kIntraPictures, false);
}
BENCHMARK(BM_DecodeIntra352x240)->Unit(benchmark::kMillisecond);

void BM_DecodeIntra352x240_libmpeg2(benchmark::State& state) {
    libmpeg2_bench(state, intra_stream(kIntraPictures), kIntraPictures);
}
BENCHMARK(BM_DecodeIntra352x240_libmpeg2)->Unit(benchmark::kMillisecond);

void BM_DecodeIPB352x240(benchmark::State& state) {
    decode_bench(state, ipb_stream(kIpbPictures), kIpbPictures, false);
}
BENCHMARK(BM_DecodeIPB352x240)->Unit(benchmark::kMillisecond);

void BM_DecodeIPB352x240_demux(benchmark::State& state) {
    decode_bench(state, ipb_stream(kIpbPictures), kIpbPictures, true);
}
BENCHMARK(BM_DecodeIPB352x240_demux)->Unit(benchmark::kMillisecond);

void BM_DecodeIPB352x240_libmpeg2(benchmark::State& state) {
    libmpeg2_bench(state, ipb_stream(kIpbPictures), kIpbPictures);
}
BENCHMARK(BM_DecodeIPB352x240_libmpeg2)->Unit(benchmark::kMillisecond);

// The tests' movie video at 352x240 (quantiser 4, the B pictures' vectors fitted to the first
// B picture of each pair): B pictures as densely coded as the intra ones.
void BM_DecodeIPBDense352x240(benchmark::State& state) {
    decode_bench(state, movie_test::ipb_video(352, 240, kIpbPictures).bytes, kIpbPictures, false);
}
BENCHMARK(BM_DecodeIPBDense352x240)->Unit(benchmark::kMillisecond);

void BM_DecodeIPBDense352x240_libmpeg2(benchmark::State& state) {
    libmpeg2_bench(state, movie_test::ipb_video(352, 240, kIpbPictures).bytes, kIpbPictures);
}
BENCHMARK(BM_DecodeIPBDense352x240_libmpeg2)->Unit(benchmark::kMillisecond);

// Blocks of 20 coefficients: the first 20 in row-major order, or 20 at random among the first
// 40 scan positions (every row and column reached, as in residuals of fine texture).
void idct_blocks(int16_t (*blocks)[64], bool scattered) {
    suite::test::Rng rng(3);
    for (int b = 0; b < 64; ++b) {
        std::memset(blocks[b], 0, sizeof blocks[b]);
        for (int i = 0; i < 20; ++i) {
            const int k = scattered ? cinaro::zigzag_direct[rng.range(0, 39)] : i;
            blocks[b][k] = int16_t(rng.range(-300, 300));
        }
    }
}

void idct_bench(benchmark::State& state, cinaro::IdctBlockFn fn) {
    int16_t blocks[64][64];
    idct_blocks(blocks, false);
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

// The transform added to a picture's block, by the kernels cpu_flags selects; the block's
// extent as the decoder tells it.
void idct_add_bench(benchmark::State& state, unsigned cpu_flags, bool scattered) {
    if ((suite::cpu_flags() & cpu_flags) != cpu_flags) {
        state.SkipWithError("not on this processor");
        return;
    }
    cinaro::VideoIdctDsp dsp;
    cinaro::video_idct_dsp_init(&dsp, cpu_flags);
    int16_t blocks[64][64];
    idct_blocks(blocks, scattered);
    const int rows = scattered ? 8 : 3, cols = 8;
    uint8_t picture[64 * 8 * 8] = {};
    int16_t work[64];
    size_t n = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks[n & 63], sizeof work);
        dsp.add(work, rows, cols, false, picture + (n & 7) * 8, 64);
        ++n;
        benchmark::DoNotOptimize(picture);
    }
    state.counters["blocks/s"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_IdctAddPortable(benchmark::State& state) {
    idct_add_bench(state, 0, state.range(0));
}
BENCHMARK(BM_IdctAddPortable)->Arg(0)->Arg(1);

void BM_IdctAddSse2(benchmark::State& state) {
    idct_add_bench(state, suite::kCpuSse2, state.range(0));
}
BENCHMARK(BM_IdctAddSse2)->Arg(0)->Arg(1);

void BM_IdctAddAvx2(benchmark::State& state) {
    idct_add_bench(state, suite::kCpuSse2 | suite::kCpuAvx2, state.range(0));
}
BENCHMARK(BM_IdctAddAvx2)->Arg(0)->Arg(1);

}  // namespace

// Measured on a shared 15-core AMD EPYC (Zen 3) virtual machine, GCC 12, Release: `taskset -c K
// cinaro_video_bench --benchmark_filter=Decode --benchmark_repetitions=7
// --benchmark_enable_random_interleaving=true`, minimum of the repetitions, three runs
// (libmpeg2 ms / cinaro ms, ratio): I/P/B 7.42-7.47 / 7.16-7.22, 1.03-1.04x (the demultiplexed
// input path 7.56-7.68); dense I/P/B 11.6 / 9.98-10.0, 1.16x; intra-only 15.4-15.7 /
// 10.9-11.0, 1.41-1.43x.
