// Decoding 60 s of 44.1 kHz stereo Layer II at 192 kbit/s (made by twolame) and of joint-stereo
// Layer III at 128 kbit/s (made by LAME) to memory, with the decoder's own frame loop and with
// the whole player pulled through CINARO_playAudio in 4096-byte buffers, beside libmpg123 on the
// same bytes; and the synthesis windowing and the inverse MDCT, portable and with the kernel
// chosen for this processor.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "cinaro.h"
#include "dsp/imdct.h"
#include "dsp/synth_matrix.h"
#include "dsp/synth_window.h"
#include "suite/cpu.h"
#include "tests/support/audio_test_util.h"
#include "tests/support/mpeg_test_util.h"

namespace {

std::vector<int16_t> minute_pcm() {
    const int rate = 44100, samples = rate * 60;
    std::vector<int16_t> pcm(size_t(samples) * 2);
    suite::test::Rng rng(1);
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < 2; ++c) {
            double v = 0;
            for (int k = 1; k <= 8; ++k) {
                v += 2000.0 / k * std::sin(2 * M_PI * (110.0 * k * (k + c) + 0.01 * i) * i / rate);
            }
            pcm[size_t(2 * i + c)] = static_cast<int16_t>(v + double(rng.range(-300, 300)));
        }
    }
    return pcm;
}

// The minute as Layer II (layer 2) or Layer III (layer 3).
const audio_test::Bytes& minute(int layer) {
    static const audio_test::Bytes layer2 =
        mpeg_test::encode_layer2_pcm(44100, 2, 192, minute_pcm());
    static const audio_test::Bytes layer3 =
        mpeg_test::encode_layer3_pcm(44100, 2, 128, minute_pcm());
    return layer == 2 ? layer2 : layer3;
}

// Argument: the layer.
void BM_DecodeCinaro(benchmark::State& state) {
    const auto& file = minute(int(state.range(0)));
    int64_t samples = 0;
    std::vector<int16_t> block(MPEGaudio::kMaxFrameSamples);
    for (auto _ : state) {
        audio_test::Queue queue(file);
        MPEGaudio audio(queue.get(), false);
        int sum = 0;
        for (;;) {
            audio.set_output(block.data());
            const bool ok = audio.run(1, nullptr);
            samples += audio.output_samples();
            sum += block[0];
            if (!ok && queue.get()->eof()) break;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeCinaro)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The player as a caller that runs its own device sees it: the decoding thread fills the ring
// while this thread pulls 4096-byte buffers as fast as it can. Argument: the layer.
void BM_PlayAudioCinaro(benchmark::State& state) {
    auto& file = const_cast<audio_test::Bytes&>(minute(int(state.range(0))));
    int64_t samples = 0;
    std::vector<Uint8> buf(4096);
    for (auto _ : state) {
        CINARO_Handle* h = CINARO_new_data(file.data(), int(file.size()), nullptr, 0);
        SDL_AudioSpec spec;
        CINARO_wantedSpec(h, &spec);
        CINARO_actualSpec(h, &spec);
        CINARO_play(h);
        int sum = 0;
        while (CINARO_status(h) == 1) {
            samples += CINARO_playAudio(h, buf.data(), int(buf.size())) / 2;
            sum += buf[0];
        }
        benchmark::DoNotOptimize(sum);
        CINARO_delete(h);
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayAudioCinaro)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeMpg123(benchmark::State& state) {
    const auto& file = minute(int(state.range(0)));
    int64_t samples = 0;
    std::vector<unsigned char> buf(65536);
    for (auto _ : state) {
        mpg123_handle* mh = mpg123_new(nullptr, nullptr);
        mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0);
        mpg123_format_none(mh);
        mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(mh);
        mpg123_feed(mh, file.data(), file.size());
        int sum = 0;
        for (;;) {
            size_t done = 0;
            const int r = mpg123_read(mh, buf.data(), buf.size(), &done);
            samples += int64_t(done / 2);
            sum += buf[0];
            if (r == MPG123_NEW_FORMAT || (r == MPG123_OK && done > 0)) continue;
            if (r != MPG123_OK) break;
        }
        benchmark::DoNotOptimize(sum);
        mpg123_delete(mh);
    }
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeMpg123)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// 32 output sample pairs of two channels; argument 0: portable, 1: this processor's kernel.
void BM_SynthWindow(benchmark::State& state) {
    const cinaro::SynthWindowDsp* dsp =
        cinaro::synth_window_dsp_select(state.range(0) ? suite::cpu_flags() : 0);
    std::vector<float> left(512), right(512), window(512);
    for (size_t i = 0; i < 512; ++i) {
        left[i] = float(std::sin(double(i)));
        right[i] = float(std::sin(double(i) * 1.3));
        window[i] = float(std::cos(double(i) * 0.37)) / 8;
    }
    int16_t out[64];
    for (auto _ : state) {
        dsp->window(left.data(), right.data(), window.data(), 1, 32, 32768.0f, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SynthWindow)->Arg(0)->Arg(1);

// The matrixing of eight slots; argument 0: portable, 1: this processor's kernel.
void BM_SynthMatrix(benchmark::State& state) {
    const cinaro::SynthMatrixDsp* dsp =
        cinaro::synth_matrix_dsp_select(state.range(0) ? suite::cpu_flags() : 0);
    constexpr int kSlots = cinaro::kSynthMatrixSlots;
    std::vector<float> in(32 * kSlots);
    for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(double(i) * 0.7));
    float out[kSlots][64];
    for (auto _ : state) {
        dsp->matrix(in.data(), kSlots, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_SynthMatrix)->Arg(0)->Arg(1);

// The 32 long transforms of one granule; argument 0: portable, 1: this processor's kernel.
void BM_ImdctLong(benchmark::State& state) {
    const cinaro::ImdctDsp* dsp = cinaro::imdct_dsp_select(state.range(0) ? suite::cpu_flags() : 0);
    std::vector<float> in(576), prev(576), next(576), out(576);
    for (size_t i = 0; i < 576; ++i) {
        in[i] = float(std::sin(double(i)));
        prev[i] = float(std::cos(double(i)));
    }
    const float* window = cinaro::imdct_windows().long_window[0];
    for (auto _ : state) {
        dsp->long_block(in.data(), prev.data(), next.data(), window, out.data(), 32, 32);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ImdctLong)->Arg(0)->Arg(1);

}  // namespace
