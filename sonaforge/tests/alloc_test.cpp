// Allocation failures while the codec setup is built, injected by wrapping the C allocator at
// link time: each is reported as -129 and leaves the setup as it was, ready for another build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "sonaforge.h"
#include "sonavel_setup.h"

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
}

namespace {

long g_fail_at = 0;  // 0: no failure; else the n-th allocation (from 1) fails
long g_count = 0;

bool allowed() {
    return g_fail_at == 0 || ++g_count != g_fail_at;
}

}  // namespace

extern "C" {
void* __wrap_malloc(size_t n) {
    return allowed() ? __real_malloc(n) : nullptr;
}
void* __wrap_calloc(size_t n, size_t size) {
    return allowed() ? __real_calloc(n, size) : nullptr;
}
void* __wrap_realloc(void* p, size_t n) {
    return allowed() ? __real_realloc(p, n) : nullptr;
}
}

namespace {

TEST(AllocationFailure, EveryBuildAllocationFailsCleanly) {
    for (int channels : {2, 6}) {
        bool reached_end = false;
        for (long nth = 1; !reached_end && nth < 100; ++nth) {
            SCOPED_TRACE(testing::Message() << channels << " channels, allocation " << nth);
            vorbis_info vi;
            vorbis_info_init(&vi);
            ASSERT_EQ(vorbis_encode_setup_vbr(&vi, channels, 48000, 0.3f), 0);
            auto* before = static_cast<vorbis_codec_setup*>(std::malloc(sizeof *vi.codec_setup));
            std::memcpy(before, vi.codec_setup, sizeof *before);
            const vorbis_info vi_before = vi;
            g_count = 0;
            g_fail_at = nth;
            const int r = vorbis_encode_setup_init(&vi);
            g_fail_at = 0;
            if (g_count < nth) {
                EXPECT_EQ(r, 0);
                reached_end = true;
            } else {
                EXPECT_EQ(r, VORBIS_ERR_FAULT);
                EXPECT_EQ(std::memcmp(before, vi.codec_setup, sizeof *before), 0);
                EXPECT_EQ(std::memcmp(&vi_before, &vi, sizeof vi), 0);
                EXPECT_EQ(vorbis_encode_setup_init(&vi), 0);  // nothing of the failure stays
                EXPECT_EQ(vi.codec_setup->modes, 2);
            }
            std::free(before);
            vorbis_info_clear(&vi);
        }
        EXPECT_TRUE(reached_end);
    }
}

}  // namespace
