// Ogg framing throughput: 4 KiB packets framed into pages and back, and the page CRC beside
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "dsp/crc.h"
#include "strandel.h"

namespace {

// Measures Ogg framing and the page CRC on a repeatable byte pattern. The round trip sends packets
// through an encoder stream, a sync buffer and a decoder stream, all rebuilt in each iteration.
// The sliced CRC, bytewise CRC and memcpy runs use the same sizes, so their byte rates can be
// compared directly.
std::vector<unsigned char> pattern(size_t n) {
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
}

// One iteration frames 64 packets of 4 KiB, captures the pages and takes the packets out.
void BM_PagesRoundTrip(benchmark::State& state) {
    auto packet = pattern(4096);
    ogg_stream enc, dec;
    ogg_sync oy;
    int64_t pages = 0;
    for (auto _ : state) {
        ogg_stream_init(&enc, 1);
        ogg_stream_init(&dec, 1);
        ogg_sync_init(&oy);
        ogg_page og;
        ogg_packet op{};
        op.packet = packet.data();
        op.bytes = 4096;
        for (int i = 0; i < 64; ++i) {
            op.granulepos = i;
            // The end of stream on the last packet makes pageout release the final page even if it
            // is not full.
            op.eos = i == 63;
            ogg_stream_packetin(&enc, &op);
            while (ogg_stream_pageout(&enc, &og)) {
                // A page's header and body are separate memory, so they are copied back to back to
                // form the byte stream that sync expects.
                const long n = og.header_len + og.body_len;
                char* buf = ogg_sync_buffer(&oy, n);
                std::memcpy(buf, og.header, static_cast<size_t>(og.header_len));
                std::memcpy(buf + og.header_len, og.body, static_cast<size_t>(og.body_len));
                ogg_sync_wrote(&oy, n);
                // Reuses og for the captured page, which is fine because the encoder's page has
                // already been copied.
                while (ogg_sync_pageout(&oy, &og) == 1) {
                    ++pages;
                    ogg_stream_pagein(&dec, &og);
                    while (ogg_stream_packetout(&dec, &op) == 1)
                        benchmark::DoNotOptimize(op.packet);
                }
                // packetout has pointed op at the decoder's memory, so the source must be restored
                // before the next packetin.
                op.packet = packet.data();
                op.bytes = 4096;
            }
        }
        ogg_sync_clear(&oy);
        ogg_stream_clear(&dec);
        ogg_stream_clear(&enc);
    }
    state.counters["pages/s"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    // Counts packet payload only, 262144 bytes per iteration, without page headers.
    state.SetBytesProcessed(state.iterations() * 64 * 4096);
}
BENCHMARK(BM_PagesRoundTrip);

void BM_CrcSliced(benchmark::State& state) {
    auto data = pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(strandel::crc_update(0, data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrcSliced)->Arg(4096)->Arg(65536);

void BM_CrcBytewise(benchmark::State& state) {
    auto data = pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(strandel::crc_update_bytewise(0, data.data(), data.size()));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CrcBytewise)->Arg(4096)->Arg(65536);

void BM_Memcpy(benchmark::State& state) {
    auto data = pattern(static_cast<size_t>(state.range(0)));
    std::vector<unsigned char> out(data.size());
    for (auto _ : state) {
        std::memcpy(out.data(), data.data(), data.size());
        // Makes the compiler treat the copied bytes as observed, so the memcpy is not removed.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(4096)->Arg(65536);

}  // namespace
