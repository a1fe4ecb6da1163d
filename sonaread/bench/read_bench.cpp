// Reading a few minutes of stereo 44.1 kHz music (frozen-bubble-data, unpacked by the test
// fixture) to interleaved 16-bit samples, and exact and page seeks at random positions of the
// 5.4-minute track, each beside stb_vorbis doing the same; and the float to 16-bit conversion,
// portable and with the kernels chosen for this processor.
#include <benchmark/benchmark.h>

#include <cfenv>
#include <vector>

#include "dsp/convert.h"
#include "suite/cpu.h"
#include "suite/test_support.h"
#include "tests/support/decode_util.h"
#include "tests/support/reader_util.h"
#include "tests/support/seek_util.h"

namespace {

void BM_OvRead16(benchmark::State& state) {
    const auto* file = vorbis_test::music_bytes();
    if (!file) return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    std::vector<char> buf(8192);
    int64_t bytes = 0;
    for (auto _ : state) {
        reader_test::MemSource src;
        src.data = *file;
        ov_file vf;
        ov_open_callbacks(&src, &vf, nullptr, 0, reader_test::MemSource::callbacks(true));
        long n;
        while ((n = ov_read(&vf, buf.data(), static_cast<int>(buf.size()), 0, 2, 1, nullptr)) > 0)
            bytes += n;
        ov_clear(&vf);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_OvRead16)->Unit(benchmark::kMillisecond);

void BM_StbVorbisShorts(benchmark::State& state) {
    const auto* file = vorbis_test::music_bytes();
    if (!file) return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    std::vector<short> buf(4096);
    int64_t bytes = 0;
    for (auto _ : state) {
        int error = 0;
        stb_vorbis* v =
            stb_vorbis_open_memory(file->data(), static_cast<int>(file->size()), &error, nullptr);
        int n;
        while ((n = stb_vorbis_get_samples_short_interleaved(v, 2, buf.data(),
                                                             static_cast<int>(buf.size()))) > 0)
            bytes += n * 4;
        stb_vorbis_close(v);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_StbVorbisShorts)->Unit(benchmark::kMillisecond);

// The 5.4-minute track, read once, and 512 random sample positions in it (the same for every
// seeker).
const std::vector<uint8_t>& track() {
    static const std::vector<uint8_t> bytes = reader_test::long_track();
    return bytes;
}
const std::vector<int64_t>& seek_positions(int64_t total) {
    static const std::vector<int64_t> positions = [total] {
        suite::test::Rng rng(61);
        std::vector<int64_t> out;
        for (int i = 0; i < 512; ++i) out.push_back(rng.range(0, total - 1));
        return out;
    }();
    return positions;
}

// Seeks per second at random positions of the track; arg 0 exact (ov_pcm_seek), 1 to the page
// (ov_pcm_seek_page).
void BM_OvSeek(benchmark::State& state) {
    if (track().empty())
        return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    reader_test::Opened o(track());
    const auto& positions = seek_positions(ov_pcm_total(o.vf(), -1));
    const bool exact = state.range(0) == 0;
    size_t i = 0;
    for (auto _ : state) {
        const int64_t pos = positions[i++ % positions.size()];
        if ((exact ? ov_pcm_seek(o.vf(), pos) : ov_pcm_seek_page(o.vf(), pos)) != 0)
            return state.SkipWithError("seek failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OvSeek)->Arg(0)->Arg(1);

// stb_vorbis_seek (exact) at the same positions.
void BM_StbVorbisSeek(benchmark::State& state) {
    if (track().empty())
        return state.SkipWithError("music missing: run ctest -R sonavel_fetch_sounds");
    int error = 0;
    stb_vorbis* v =
        stb_vorbis_open_memory(track().data(), static_cast<int>(track().size()), &error, nullptr);
    if (!v) return state.SkipWithError("stb_vorbis cannot open the track");
    const auto& positions = seek_positions(stb_vorbis_stream_length_in_samples(v));
    size_t i = 0;
    for (auto _ : state) {
        const int64_t pos = positions[i++ % positions.size()];
        if (!stb_vorbis_seek(v, static_cast<unsigned>(pos))) {
            stb_vorbis_close(v);
            return state.SkipWithError("stb_vorbis_seek failed");
        }
    }
    stb_vorbis_close(v);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StbVorbisSeek);

// arg: 0 portable kernels, 1 the processor's.
void BM_ConvertStereo(benchmark::State& state) {
    std::fesetround(FE_TONEAREST);
    const auto* dsp = state.range(0) ? sonaread::convert_dsp_select(suite::cpu_flags())
                                     : sonaread::convert_dsp_select(0);
    std::vector<float> l(4096), r(4096);
    for (size_t i = 0; i < l.size(); ++i) {
        l[i] = static_cast<float>(i % 200) / 100 - 1;
        r[i] = -l[i];
    }
    const float* pcm[2] = {l.data(), r.data()};
    std::vector<unsigned char> out(4096 * 4);
    for (auto _ : state) {
        dsp->to_int16(pcm, 2, 4096, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 4096);
}
BENCHMARK(BM_ConvertStereo)->Arg(0)->Arg(1);

}  // namespace
