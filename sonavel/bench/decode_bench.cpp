// Decoding a few minutes of stereo 44.1 kHz music (frozen-bubble-data, unpacked by the test
// fixture) with the codec's own calls beside stb_vorbis on the same file; and the inverse MDCT
// of each block size, portable and with the kernels chosen for this processor.
#include <benchmark/benchmark.h>

#include <vector>

#include "dsp/mdct.h"
#include "suite/cpu.h"
#include "tests/support/decode_util.h"

namespace {

void BM_DecodeSonavel(benchmark::State& state) {
    const auto* file = vorbis_test::music_bytes();
    if (!file) return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    auto packets = vorbis_test::packets_of(*file);
    int64_t frames = 0;
    for (auto _ : state) {
        vorbis_info vi;
        vorbis_comment vc;
        vorbis_info_init(&vi);
        vorbis_comment_init(&vc);
        vorbis_test::read_headers(packets, &vi, &vc);
        vorbis_dsp vd;
        vorbis_block vb;
        vorbis_synthesis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        float sum = 0;
        for (size_t p = 3; p < packets.size(); ++p) {
            ogg_packet op = packets[p].view();
            if (vorbis_synthesis(&vb, &op) != 0) continue;
            vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            const int n = vorbis_synthesis_pcmout(&vd, &pcm);
            if (n > 0) sum += pcm[0][n - 1];
            frames += n;
            vorbis_synthesis_read(&vd, n);
        }
        benchmark::DoNotOptimize(sum);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeSonavel)->Unit(benchmark::kMillisecond);

void BM_DecodeStbVorbis(benchmark::State& state) {
    const auto* file = vorbis_test::music_bytes();
    if (!file) return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    int64_t frames = 0;
    for (auto _ : state) {
        int error = 0;
        stb_vorbis* v =
            stb_vorbis_open_memory(file->data(), static_cast<int>(file->size()), &error, nullptr);
        float sum = 0;
        float** pcm;
        int channels, n;
        while ((n = stb_vorbis_get_frame_float(v, &channels, &pcm)) > 0) {
            sum += pcm[0][n - 1];
            frames += n;
        }
        benchmark::DoNotOptimize(sum);
        stb_vorbis_close(v);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeStbVorbis)->Unit(benchmark::kMillisecond);

// arg 0: block size; arg 1: 0 portable kernels, 1 the processor's.
void BM_MdctBackward(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    suite::cpu_set_test_mask(state.range(1) ? ~0u : 0u);
    sonavel::mdct_lookup l;
    sonavel::mdct_init(&l, n);
    suite::cpu_set_test_mask(~0u);
    std::vector<float> buf(static_cast<size_t>(n));
    for (int i = 0; i < n / 2; ++i) buf[static_cast<size_t>(i)] = static_cast<float>(i % 17) - 8.f;
    for (auto _ : state) {
        sonavel::mdct_backward(&l, buf.data(), buf.data());
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    sonavel::mdct_clear(&l);
}
BENCHMARK(BM_MdctBackward)->ArgsProduct({{256, 2048, 8192}, {0, 1}});

}  // namespace
