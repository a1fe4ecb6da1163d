// CPU feature flags, read once per process and ANDed with a mask that only tests change.
#pragma once

namespace suite {

enum CpuFlag : unsigned {
    kCpuSse2 = 1u << 0,
    kCpuSsse3 = 1u << 1,
    kCpuSse41 = 1u << 2,
    kCpuAvx2 = 1u << 3,
    kCpuBmi2 = 1u << 4,
};

// Features of this processor that the kernels may use.
unsigned cpu_flags() noexcept;

// Test-only: restrict cpu_flags() to mask (0 selects the portable kernels everywhere).
void cpu_set_test_mask(unsigned mask) noexcept;

}  // namespace suite
