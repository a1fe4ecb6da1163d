// Allocation failures of the encoder's front, injected by wrapping the C allocator at link
// time: every failure is reported or absorbed, never dereferenced, and nothing leaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec_internal.h"
#include "tests/support/analysis_driver.h"

extern "C" {
// Checks how the encoder behaves when memory runs out. The linker sends calls of the C allocator
// to the __wrap functions, which ask allowed() and then either pass the call to the __real ones or
// return null. A FailAllocation object arms this for its scope through plain globals, so only one
// may be active at a time. The sweeping tests repeat an operation with a later failure each time,
// until it finishes without reaching the chosen allocation.
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
}

namespace {

// While armed, allocations are counted and the fail_at-th one (from 1) fails, or every one
// from it on.
long g_fail_at = 0;
// Allocations seen since the last arming, the failed ones included.
long g_count = 0;
bool g_fail_rest = false;

// Unarmed calls pass and are not counted. With g_fail_at 3 the single mode refuses only the third
// call, while the rest mode refuses the third and all later ones.
bool allowed() {
    if (g_fail_at == 0) return true;
    ++g_count;
    return g_fail_rest ? g_count < g_fail_at : g_count != g_fail_at;
}

struct FailAllocation {
    explicit FailAllocation(long nth, bool rest = false) {
        // The count starts again with each object, so nth is relative to the scope and not to the
        // whole test.
        g_count = 0;
        g_fail_at = nth;
        g_fail_rest = rest;
    }
    // Only g_fail_at is cleared. reached() compares against it and would be true for any count
    // afterwards, so it has to be asked while the object lives.
    ~FailAllocation() { g_fail_at = 0; }
    // Whether the armed allocation was reached.
    static bool reached() { return g_count >= g_fail_at; }
};

}  // namespace

extern "C" {
void* __wrap_malloc(size_t n) {
    return allowed() ? __real_malloc(n) : nullptr;
}
void* __wrap_calloc(size_t n, size_t size) {
    return allowed() ? __real_calloc(n, size) : nullptr;
}
// A refused call leaves p alone, as a real failed realloc does, so the caller still owns the old
// buffer.
void* __wrap_realloc(void* p, size_t n) {
    return allowed() ? __real_realloc(p, n) : nullptr;
}
}

namespace {

using sonavel_test::AnalysisDriver;

// Gives every channel the same sine, with an amplitude of .4 and a period of about 100 samples.
std::vector<std::vector<float>> tone(int channels, int n) {
    std::vector<std::vector<float>> x(static_cast<size_t>(channels),
                                      std::vector<float>(static_cast<size_t>(n)));
    for (auto& ch : x)
        for (int i = 0; i < n; ++i)
            ch[static_cast<size_t>(i)] = .4f * std::sin(.0627f * static_cast<float>(i));
    return x;
}

TEST(AnalysisAllocTest, EveryFailedAllocationOfInitGivesOne) {
    long nth = 1;
    for (;; ++nth) {
        // A fresh setup each time: encode books built by an earlier attempt stay with it.
        vorbis_info vi;
        vorbis_info_init(&vi);
        sonavel_test::fill_encoder_setup(&vi, 2, 44100);
        vorbis_dsp v;
        int r;
        bool reached;
        {
            // The scope holds only the call under test, so the setup before it and the clearing
            // after it can neither be counted nor fail.
            FailAllocation fail(nth);
            r = vorbis_analysis_init(&v, &vi);
            reached = FailAllocation::reached();
        }
        // A reached failure must make init return 1 and leave no half-built state behind, here
        // seen as null pointers in v.
        if (reached) {
            EXPECT_EQ(r, 1) << "allocation " << nth;
            EXPECT_EQ(v.backend, nullptr);
            EXPECT_EQ(v.pcm, nullptr);
        } else {
            EXPECT_EQ(r, 0);
        }
        // This runs after failed attempts too, so clearing must cope with what a failed init
        // leaves.
        vorbis_dsp_clear(&v);
        vorbis_info_clear(&vi);
        // The first nth beyond the last allocation of init ends the sweep, after a normal run has
        // been checked as well.
        if (!reached) break;
    }
    EXPECT_GT(nth, 20);  // the lookups, books, buffers and detector were all reached
}

TEST(AnalysisAllocTest, FailedGrowthGivesNullAndLosesNothing) {
    const int n = 30000;
    const auto in = tone(2, n);
    AnalysisDriver enc(2);
    ASSERT_TRUE(enc.ok());
    vorbis_dsp* v = enc.vd();
    // Some samples are already stored before the growth fails, so their loss would show in the
    // checks at the end.
    enc.write(in, 0, 1000);
    for (long nth : {1, 2}) {  // either channel's buffer
        const int32_t storage = v->pcm_storage;
        FailAllocation fail(nth);
        EXPECT_EQ(vorbis_analysis_buffer(v, 20000), nullptr) << "allocation " << nth;
        // With nth 2 one allocation has succeeded before the failure. The recorded size must still
        // not move, or it would promise room that one channel lacks.
        EXPECT_EQ(v->pcm_storage, storage);
    }
    enc.write(in, 1000, n - 1000);
    enc.finish();
    ASSERT_FALSE(enc.blocks().empty());
    // The end position equals the number of samples written, so the refused requests counted
    // nothing.
    EXPECT_EQ(enc.blocks().back().granulepos, n);
    // The comparison is exact: the samples of the second channel must come through the failed
    // growth and the later one unchanged.
    const auto& b = enc.blocks()[5];
    for (size_t i = 0; i < b.pcm[1].size(); ++i)
        ASSERT_EQ(b.pcm[1][i], in[1][static_cast<size_t>(b.centre - 1024) + i]);
}

// The end needs room for the tail: without it nothing changes and the end may be announced
// again.
TEST(AnalysisAllocTest, AnEndWithoutRoomForTheTailCanBeRetried) {
    const auto in = tone(1, 100);
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    enc.write(in, 0, 100);
    vorbis_dsp* v = enc.vd();
    const int32_t current = v->pcm_current;
    {
        // The rest mode refuses every allocation from the first on, so a second attempt inside the
        // call cannot rescue it.
        FailAllocation fail(1, true);
        EXPECT_EQ(vorbis_analysis_wrote(v, 0), VORBIS_ERR_FAULT);
    }
    EXPECT_EQ(v->eof, 0);
    EXPECT_EQ(v->pcm_current, current);
    // The end is announced again with memory available, and the position of 100 shows that the
    // tail is not counted as input.
    enc.finish();
    ASSERT_FALSE(enc.blocks().empty());
    EXPECT_EQ(enc.blocks().back().granulepos, 100);
}

TEST(AnalysisAllocTest, BlockoutWithoutArenaMemoryGivesZeroAndCutsLater) {
    const auto in = tone(1, 5000);
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    vorbis_dsp* v = enc.vd();
    float** room = vorbis_analysis_buffer(v, 5000);
    ASSERT_NE(room, nullptr);
    std::memcpy(room[0], in[0].data(), sizeof(float) * 5000);
    ASSERT_EQ(vorbis_analysis_wrote(v, 5000), 0);
    vorbis_block vb;
    vorbis_block_init(v, &vb);
    // Taken before the failure, to prove that the refused cut uses up no sequence number.
    const int64_t sequence = v->sequence;
    {
        FailAllocation fail(1);
        // The failure looks to the caller like having no block ready. The next call must then
        // deliver the block with the number noted above, so none is skipped.
        EXPECT_EQ(vorbis_analysis_blockout(v, &vb), 0);
    }
    EXPECT_EQ(v->sequence, sequence);
    EXPECT_EQ(vorbis_analysis_blockout(v, &vb), 1);
    EXPECT_EQ(vb.sequence, sequence);
    vorbis_block_clear(&vb);
}

TEST(AnalysisAllocTest, LeadInWithoutMemoryStaysSilent) {
    const auto in = tone(1, 3000);
    AnalysisDriver enc(1);
    ASSERT_TRUE(enc.ok());
    float** room = vorbis_analysis_buffer(enc.vd(), 3000);
    ASSERT_NE(room, nullptr);
    std::memcpy(room[0], in[0].data(), sizeof(float) * 3000);
    {
        // Only the first allocation inside the call fails, and the call must still return 0: the
        // lead-in is optional and the samples are accepted without it.
        FailAllocation fail(1);
        ASSERT_EQ(vorbis_analysis_wrote(enc.vd(), 3000), 0);
    }
    EXPECT_EQ(enc.vd()->preextrapolate, 1);
    // The 1024 samples ahead of the input stay at zero, and the input itself starts right behind
    // them at index 1024.
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(enc.vd()->pcm[0][i], 0.f) << i;
    EXPECT_EQ(enc.vd()->pcm[0][1024], in[0][0]);
}

// Every failed allocation while a block is encoded (arena, masks, packet writers growing) and
// while the manager pads is reported as VORBIS_ERR_FAULT, and the next block encodes.
TEST(AnalysisAllocTest, EveryFailedAllocationOfEncodingGivesFault) {
    std::vector<std::vector<float>> noise(2, std::vector<float>(16384));
    uint32_t seed = 1;
    for (auto& ch : noise)
        for (auto& x : ch) {
            // A fixed seed and wrapping unsigned arithmetic give the same noise on each run. Read
            // as signed and scaled by 4e-10, the samples stay within about .86.
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(static_cast<int32_t>(seed)) * 4e-10f;
        }
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed);
        long nth = 1;
        long largest = 0;
        for (;; ++nth) {
            vorbis_info vi;
            vorbis_info_init(&vi);
            sonavel_test::fill_encoder_setup(&vi, 2, 44100);
            if (managed) {
                // The settings are changed before vorbis_analysis_init, so that the managed run
                // starts with them in place.
                vorbis_bitrate_info& bi = vi.codec_setup->bitrate_info;
                bi.min_bitrate = 2000000;  // pads every packet
                bi.reservoir_bits = 1000;
            }
            vorbis_dsp v;
            ASSERT_EQ(vorbis_analysis_init(&v, &vi), 0);
            vorbis_block vb;
            vorbis_block_init(&v, &vb);
            float** room = vorbis_analysis_buffer(&v, 16384);
            for (int c = 0; c < 2; ++c)
                std::memcpy(room[c], noise[static_cast<size_t>(c)].data(), sizeof(float) * 16384);
            ASSERT_EQ(vorbis_analysis_wrote(&v, 16384), 0);
            // Three blocks are cut but only the last one is encoded, so the sweep works on a block
            // from inside the stream.
            for (int i = 0; i < 3; ++i) ASSERT_EQ(vorbis_analysis_blockout(&v, &vb), 1);
            ogg_packet op;
            int r;
            bool reached;
            {
                FailAllocation fail(nth);
                r = vorbis_analysis(&vb, managed ? nullptr : &op);
                // In the managed run the packet goes through the bitrate manager, so its
                // allocations belong to the same count. It is called only if the analysis
                // succeeded.
                if (managed && r == 0) r = vorbis_bitrate_addblock(&vb);
                reached = FailAllocation::reached();
            }
            if (reached) {
                // A reached failure may also be absorbed, so 0 is accepted beside the fault code,
                // but no other result is.
                EXPECT_TRUE(r == 0 || r == VORBIS_ERR_FAULT) << "allocation " << nth << ": " << r;
            } else {
                EXPECT_EQ(r, 0);
            }
            // Takes out whatever the manager may still hold, so the next block starts with it
            // empty.
            vorbis_bitrate_flushpacket(&v, nullptr);
            // The same block and state are used again without a reset, which shows that a failed
            // packet spoils neither.
            ASSERT_EQ(vorbis_analysis_blockout(&v, &vb), 1);
            EXPECT_EQ(vorbis_analysis(&vb, managed ? nullptr : &op), 0) << "allocation " << nth;
            if (managed) {
                EXPECT_EQ(vorbis_bitrate_addblock(&vb), 0);
            }
            largest = std::max(largest, oggpack_bytes(vb.internal->packetblob[managed ? 14 : 7]));
            vorbis_block_clear(&vb);
            vorbis_dsp_clear(&v);
            vorbis_info_clear(&vi);
            // The attempt in which nothing failed is the last one, so nth ends one above the
            // number of allocations.
            if (!reached) break;
        }
        EXPECT_GT(nth, 10);
        // The packets outgrew the writers' first buffer, so their growth was among the failures.
        EXPECT_GT(largest, 256);
    }
}

}  // namespace
