// CPU feature detection for the kernel tables.
#include "suite/cpu.h"

#include <atomic>

namespace suite {
namespace {

// Probes the processor once, on the first query, and keeps the result for the life of the process.
// Each query ANDs it with a shared mask, initially all ones, so a test can hide features but never
// add undetected ones.
unsigned detect() noexcept {
    unsigned flags = 0;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) flags |= kCpuSse2;
    if (__builtin_cpu_supports("ssse3")) flags |= kCpuSsse3;
    if (__builtin_cpu_supports("sse4.1")) flags |= kCpuSse41;
    if (__builtin_cpu_supports("avx2")) flags |= kCpuAvx2;
    if (__builtin_cpu_supports("bmi2")) flags |= kCpuBmi2;
#endif
    return flags;
}

std::atomic<unsigned> g_test_mask{~0u};

}  // namespace

unsigned cpu_flags() noexcept {
    static const unsigned flags = detect();
    return flags & g_test_mask.load(std::memory_order_relaxed);
}

void cpu_set_test_mask(unsigned mask) noexcept {
    g_test_mask.store(mask, std::memory_order_relaxed);
}

}  // namespace suite
