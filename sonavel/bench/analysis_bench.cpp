// The encoder's analysis: the envelope search over one second of stereo 44.1 kHz input, the
// whole front (buffer, wrote and block cutting) over the same second, the tone and noise masks
// of one long block and their mix, and the real FFT of a long block. There is no peer to time
// these beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec_internal.h"
#include "drft.h"
#include "envelope.h"
#include "psy.h"
#include "tests/support/encoder_setup.h"

namespace {

// Each benchmark builds its input and tables from fixed seeds, runs the code under test inside the
// state loop and frees what it set up afterwards. The rate doubles as a sample count: a buffer of
// kRate samples is one second, so in the envelope and block-cutting runs one iteration is one item
// and items per second reads as seconds of input handled per second.
constexpr int kRate = 44100;

// A 440 Hz sine of amplitude 0.3 with Gaussian noise of deviation 0.05 on top. The same seed
// repeats the same signal; different seeds give channels that share the tone but not the noise.
std::vector<float> music_like(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.f, .05f);
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] =
            .3f * static_cast<float>(std::sin(6.283185307 * 440 * i / kRate)) + d(rng);
    return x;
}

void BM_EnvelopeSearch(benchmark::State& state) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_globals(&vi, 2, kRate);
    std::vector<float> left = music_like(kRate, 1), right = music_like(kRate, 2);
    float* pcm[2] = {left.data(), right.data()};
    for (auto _ : state) {
        // Detector and state are built anew so that each pass searches from the same starting
        // point; their set-up and clearing are inside the timed region.
        sonavel::envelope_detector env;
        sonavel::_ve_envelope_init(&env, &vi);
        vorbis_backend backend{};
        backend.envelope = &env;
        vorbis_dsp v{};
        v.encoder = 1;
        v.info = &vi;
        // The state is filled by hand and only borrows the vectors and the local detector, so the
        // detector alone is cleared at the end of a pass. pcm_current must not exceed the vectors'
        // length.
        v.pcm = pcm;
        v.pcm_current = kRate;
        v.center_w = 1024;
        v.w = v.last_w = v.next_w = 1;
        v.backend = &backend;
        benchmark::DoNotOptimize(sonavel::_ve_envelope_search(&v));
        sonavel::_ve_envelope_clear(&env);
    }
    state.SetItemsProcessed(state.iterations());  // seconds of stereo input
    vorbis_info_clear(&vi);
}
BENCHMARK(BM_EnvelopeSearch)->Unit(benchmark::kMicrosecond);

// One second of stereo input in 1024-sample writes, cut into blocks, as an application drives
// the encoder's front.
void BM_BlockCutting(benchmark::State& state) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_setup(&vi, 2, kRate);
    std::vector<float> left = music_like(kRate, 1), right = music_like(kRate, 2);
    for (auto _ : state) {
        // The state's set-up (lookups, books) is not part of the figure.
        state.PauseTiming();
        // Writing zero samples below ends the stream, so every pass needs a new state.
        vorbis_dsp v;
        vorbis_block vb;
        vorbis_analysis_init(&v, &vi);
        vorbis_block_init(&v, &vb);
        state.ResumeTiming();
        int blocks = 0;
        for (int at = 0; at < kRate; at += 1024) {
            // The last write is shorter: 43 writes of 1024 make 44032 samples, which leaves 68.
            const int n = std::min(1024, kRate - at);
            float** room = vorbis_analysis_buffer(&v, n);
            std::copy_n(left.begin() + at, n, room[0]);
            std::copy_n(right.begin() + at, n, room[1]);
            vorbis_analysis_wrote(&v, n);
            while (vorbis_analysis_blockout(&v, &vb) == 1) ++blocks;
        }
        // Zero marks the end of input; the second drain then collects the blocks that were still
        // waiting for more samples.
        vorbis_analysis_wrote(&v, 0);
        while (vorbis_analysis_blockout(&v, &vb) == 1) ++blocks;
        benchmark::DoNotOptimize(blocks);
        state.PauseTiming();
        // The block goes before the state it was initialised on.
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&v);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());  // seconds of stereo input
    vorbis_info_clear(&vi);
}
BENCHMARK(BM_BlockCutting)->Unit(benchmark::kMicrosecond);

void BM_MasksOfALongBlock(benchmark::State& state) {
    using namespace sonavel;
    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_globals(&vi, 1, kRate);
    vorbis_psy_info info;
    sonavel_test::fill_psy_info(&info, 1);
    psy_lookup look;
    _vp_psy_init(&look, &info, &vi.codec_setup->psy_g_param, 1024, kRate);
    std::vector<float> x = music_like(2048, 3);
    drft_table fft;
    drft_init(&fft, 2048);
    // The transform works in place, so x now holds coefficients, read below as 1024 pairs.
    drft_forward(&fft, x.data());
    std::vector<float> logfft(1024), logmdct(1024), mdct(1024), noise(1024), tone(1024), mask(1024);
    for (int i = 0; i < 1024; ++i) {
        const float re = x[static_cast<size_t>(2 * i)], im = x[static_cast<size_t>(2 * i + 1)];
        // The small term keeps the logarithm finite: a pair of zeros gives -200 dB.
        logfft[static_cast<size_t>(i)] = 10 * std::log10(re * re + im * im + 1e-20f);
        // No MDCT is run; its levels are taken as the FFT's less 3 dB.
        logmdct[static_cast<size_t>(i)] = logfft[static_cast<size_t>(i)] - 3;
    }
    for (auto _ : state) {
        _vp_noisemask(&look, logmdct.data(), noise.data());
        _vp_tonemask(&look, logfft.data(), tone.data(), 0, 0);
        // Refilled each pass because the mix gets mdct as a writable array; the noise and tone
        // masks must also be ready before it.
        std::fill(mdct.begin(), mdct.end(), .5f);
        _vp_offset_and_mix(&look, noise.data(), tone.data(), 1, mask.data(), mdct.data(),
                           logmdct.data());
        benchmark::DoNotOptimize(mask.data());
    }
    drft_clear(&fft);
    _vp_psy_clear(&look);
    vorbis_info_clear(&vi);
}
BENCHMARK(BM_MasksOfALongBlock)->Unit(benchmark::kMicrosecond);

// The table for length n is built once, before the loop, so its cost stays out of the figure.
void BM_DrftForward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    sonavel::drft_table t;
    sonavel::drft_init(&t, n);
    std::vector<float> x = music_like(n, 4);
    for (auto _ : state) {
        sonavel::drft_forward(&t, x.data());
        benchmark::DoNotOptimize(x.data());
    }
    sonavel::drft_clear(&t);
}
BENCHMARK(BM_DrftForward)->Arg(256)->Arg(2048);

}  // namespace
