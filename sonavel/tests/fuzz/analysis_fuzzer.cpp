// Arbitrary PCM through the encoder's analysis services: the first byte picks one or two
// channels and the rate, the rest are the samples as floats (NaN, infinities and huge values
// included). The envelope search, span test and shift run as the block cutter drives them, and
// each long block's log spectrum goes through the tone and noise masks and their mix.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "codec_internal.h"
#include "drft.h"
#include "envelope.h"
#include "psy.h"
#include "suite/fuzz.h"
#include "tests/support/encoder_setup.h"

using namespace sonavel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr int kRates[4] = {8000, 22050, 44100, 96000};
    const int channels = 1 + (data[0] & 1);
    const int rate = kRates[(data[0] >> 1) & 3];
    const size_t frames = std::min<size_t>((size - 1) / (4 * channels), 1 << 16);
    std::vector<std::vector<float>> pcm(static_cast<size_t>(channels),
                                        std::vector<float>(frames + 4096, 0.f));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            std::memcpy(&pcm[static_cast<size_t>(c)][i], data + 1 + 4 * (i * channels + c), 4);

    vorbis_info vi;
    vorbis_info_init(&vi);
    sonavel_test::fill_encoder_globals(&vi, channels, rate);
    envelope_detector env;
    vorbis_backend backend{};
    float* ptrs[2] = {pcm[0].data(), pcm[static_cast<size_t>(channels - 1)].data()};
    if (_ve_envelope_init(&env, &vi)) {
        backend.envelope = &env;
        vorbis_dsp v{};
        v.encoder = 1;
        v.info = &vi;
        v.pcm = ptrs;
        v.center_w = 1024;
        v.backend = &backend;
        // Feed the buffer in odd steps; move the block centre on at every decision, the way the
        // cutter releases samples.
        const int32_t total = static_cast<int32_t>(frames + 4096);
        for (int32_t have = 1000; have <= total; have += 777) {
            v.pcm_current = have;
            const int r = _ve_envelope_search(&v);
            if (r < 0) continue;
            v.next_w = r;
            _ve_envelope_mark(&v);
            v.last_w = v.w;
            v.w = v.next_w;
            v.center_w = std::min(v.center_w + 512, have);
        }
        _ve_envelope_shift(&env, 1024);
        _ve_envelope_clear(&env);
    }

    vorbis_psy_info info;
    sonavel_test::fill_psy_info(&info, 1);
    psy_lookup look{};
    drft_table fft{};
    if (_vp_psy_init(&look, &info, &vi.codec_setup->psy_g_param, 1024, rate) &&
        drft_init(&fft, 2048)) {
        std::vector<float> block(2048), logfft(1024), noise(1024), tone(1024), mask(1024),
            mdct(1024, 1.f);
        for (size_t at = 0; at + 2048 <= frames + 2048; at += 2048) {
            std::copy_n(pcm[0].begin() + static_cast<ptrdiff_t>(at), 2048, block.begin());
            drft_forward(&fft, block.data());
            float peak = -9999.f;
            for (int i = 0; i < 1024; ++i) {
                const float re = block[static_cast<size_t>(2 * i)];
                const float im = block[static_cast<size_t>(2 * i + 1)];
                logfft[static_cast<size_t>(i)] = 10.f * std::log10(re * re + im * im);
                peak = std::max(peak, logfft[static_cast<size_t>(i)]);
            }
            _vp_noisemask(&look, logfft.data(), noise.data());
            _vp_tonemask(&look, logfft.data(), tone.data(), peak, peak);
            _vp_offset_and_mix(&look, noise.data(), tone.data(), 1, mask.data(), mdct.data(),
                               logfft.data());
        }
    }
    drft_clear(&fft);
    _vp_psy_clear(&look);
    vorbis_info_clear(&vi);
    return 0;
}
