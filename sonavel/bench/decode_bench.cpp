// Decoding a few minutes of stereo 44.1 kHz music (frozen-bubble-data, unpacked by the test
// fixture) with the codec's own calls beside stb_vorbis on the same file; the inverse MDCT of
// each block size and the coupling and floor kernels, portable and with the kernels chosen for
// this processor; and entry decoding into a stereo residue.
#include <benchmark/benchmark.h>

#include <vector>

#include "codebook.h"
#include "dsp/mdct.h"
#include "dsp/spectrum.h"
#include "suite/cpu.h"
#include "tests/support/book_oracle.h"
#include "tests/support/decode_util.h"

namespace {

// Times the decoder at three depths: whole files, single kernels and codebook entries. Input is
// prepared before the timed loop, and frame counters or item totals turn the iteration time into a
// rate. The codec's own whole-file run gets its packets split beforehand, then goes through
// headers, setup, synthesis and teardown on every iteration. Kernel benchmarks choose their
// kernels by a feature mask, 0 for the portable ones and ~0u for the processor's, so the two runs
// differ only in the code under test.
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
        // Packets 0 to 2 are the three Vorbis headers that read_headers has taken, so audio starts
        // at index 3.
        for (size_t p = 3; p < packets.size(); ++p) {
            ogg_packet op = packets[p].view();
            if (vorbis_synthesis(&vb, &op) != 0) continue;
            vorbis_synthesis_blockin(&vd, &vb);
            float** pcm;
            const int n = vorbis_synthesis_pcmout(&vd, &pcm);
            // The first block only primes the overlap, so n is 0 and pcm stays unset; reading the
            // last sample otherwise makes the result count as used.
            if (n > 0) sum += pcm[0][n - 1];
            frames += n;
            // All n frames must be consumed here, since blockin refuses another block while
            // samples are unread.
            vorbis_synthesis_read(&vd, n);
        }
        benchmark::DoNotOptimize(sum);
        vorbis_block_clear(&vb);
        // The DSP state goes before the info, because vorbis_dsp_clear still reads the setup
        // through vd.info to free its lookups.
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
        // Opening and closing stay inside the timed loop, matching the header reading and teardown
        // in BM_DecodeSonavel.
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
    // The mask has to be in force while mdct_init sets up the lookup; it is lifted right after, so
    // later benchmarks see the whole processor.
    suite::cpu_set_test_mask(state.range(1) ? ~0u : 0u);
    sonavel::mdct_lookup l;
    sonavel::mdct_init(&l, n);
    suite::cpu_set_test_mask(~0u);
    std::vector<float> buf(static_cast<size_t>(n));
    // A backward transform of size n reads n/2 coefficients, so only that half is filled, with
    // values from -8 to 8: i = 20 gives 20 % 17 - 8 = -5.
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

// arg 0: values; arg 1: 0 portable kernels, 1 the processor's.
void BM_Couple(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const sonavel::SpectrumDsp* dsp = sonavel::spectrum_dsp_select(state.range(1) ? ~0u : 0u);
    std::vector<float> m(static_cast<size_t>(n)), a(static_cast<size_t>(n));
    // The periods 13 and 7 share no factor, so every pairing of m in -6..6 with a in -3..3 turns
    // up within 91 positions, zeros and all sign combinations included, even at n = 128.
    for (int i = 0; i < n; ++i) {
        m[static_cast<size_t>(i)] = static_cast<float>(i % 13) - 6.f;
        a[static_cast<size_t>(i)] = static_cast<float>(i % 7) - 3.f;
    }
    for (auto _ : state) {
        dsp->couple(m.data(), a.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Couple)->ArgsProduct({{128, 1024}, {0, 1}});

void BM_FloorMultiply(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const sonavel::SpectrumDsp* dsp = sonavel::spectrum_dsp_select(state.range(1) ? ~0u : 0u);
    // Ones times ones stay ones, so repeated multiplication in place does not drift into denormals
    // or infinity.
    std::vector<float> d(static_cast<size_t>(n), 1.f), curve(static_cast<size_t>(n), 1.f);
    for (auto _ : state) {
        dsp->multiply(d.data(), curve.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FloorMultiply)->ArgsProduct({{128, 1024}, {0, 1}});

// The levels of one line across a long block's half: 1024 positions falling 40 levels; arg 0
// as above.
void BM_FloorLineLevels(benchmark::State& state) {
    const sonavel::SpectrumDsp* dsp = sonavel::spectrum_dsp_select(state.range(0) ? ~0u : 0u);
    // Starting at level 200 and falling 40 ends at 160, so the lookups stay within the 256
    // entries.
    std::vector<float> table(256, 1.f), curve(1024);
    for (auto _ : state) {
        dsp->line_levels(curve.data(), 1024, 1024, -40, 200, table.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_FloorLineLevels)->Arg(0)->Arg(1);

// Entries of a random 81-entry book of two-value vectors (codewords up to 14 bits) decoded into
// a stereo residue, 32 values per partition, as residue type 2 reads them.
void BM_EntryDecode(benchmark::State& state) {
    suite::test::Rng rng(66);
    book_oracle::BookHeader h;
    h.dim = 2;
    h.lengths = book_oracle::random_complete_lengths(rng, 81, false, 14);
    h.maptype = 1;
    h.q_min = static_cast<uint32_t>(sonavel::_float32_pack(-4.f));
    h.q_delta = static_cast<uint32_t>(sonavel::_float32_pack(1.f));
    h.q_quant = 4;
    // Nine multiplicands taken in pairs give the 9 * 9 = 81 entries; with minimum -4 and step 1
    // they stand for -4 to 4, and the largest, 8, fits in 4 bits.
    for (int i = 0; i < 9; ++i) h.quantlist.push_back(static_cast<uint32_t>(i));
    oggpack w;
    oggpack_writeinit(&w);
    h.write(&w);
    std::vector<uint8_t> header(oggpack_get_buffer(&w), oggpack_get_buffer(&w) + oggpack_bytes(&w));
    oggpack_reset(&w);
    const auto codes = *book_oracle::assign_codewords(h.lengths);
    constexpr int kEntries = 1 << 16;
    for (int i = 0; i < kEntries; ++i) {
        const auto e = static_cast<size_t>(rng.range(0, 80));
        book_oracle::write_code(&w, codes[e], h.lengths[e]);
    }
    std::vector<uint8_t> packet(oggpack_get_buffer(&w), oggpack_get_buffer(&w) + oggpack_bytes(&w));
    oggpack_writeclear(&w);

    oggpack r;
    oggpack_readinit(&r, header.data(), static_cast<int>(header.size()));
    vorbis_staticbook* s = sonavel::vorbis_staticbook_unpack(&r);
    vorbis_book book;
    sonavel::vorbis_book_init_decode(&book, s);
    // Two values per entry spread over two channels leave one value per entry in each, hence
    // kEntries floats apiece.
    std::vector<float> left(kEntries), right(kEntries);
    float* pcm[2] = {left.data(), right.data()};
    for (auto _ : state) {
        oggpack_readinit(&r, packet.data(), static_cast<int>(packet.size()));
        // The offset counts interleaved values of both channels: 131072 / 32 = 4096 calls of 16
        // entries each consume exactly the 65536 written.
        for (int offset = 0; offset < 2 * kEntries; offset += 32)
            sonavel::vorbis_book_decodevv_add(&book, pcm, offset, 2, &r, 32);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
    sonavel::vorbis_book_clear(&book);
    sonavel::vorbis_staticbook_destroy(s);
}
BENCHMARK(BM_EntryDecode);

}  // namespace
