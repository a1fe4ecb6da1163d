// Running test code in a child process whose memory is capped (link with suite_capped_run
// through suite_capped_memory() in CMake).
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

namespace suite::test {

// How a function run in a memory-capped child ended.
struct CappedRun {
    int status = -1;     // the function's result when it returned, else -1
    int signal = 0;      // the signal that ended the child, else 0
    size_t peak = 0;     // highest live heap of the wrapped allocator (when fn returned)
    size_t refused = 0;  // largest allocation refused for the cap, 0 when none was
    bool ok() const { return status == 0 && signal == 0; }
};

// For failure messages: how the run ended, its peak heap and any refused allocation.
inline std::ostream& operator<<(std::ostream& out, const CappedRun& run) {
    out << "status " << run.status << ", signal " << run.signal << ", peak heap " << run.peak;
    if (run.refused) out << ", refused an allocation of " << run.refused;
    return out;
}

// Runs fn in a forked child and returns how it ended; fn's result (0 for success, up to 255)
// is the child's exit status and what it prints goes to the test log. In the child every
// allocation through malloc, calloc or realloc by code linked into the test program (the
// libraries under test among it) fails once it would take the live heap past cap bytes. Release
// builds cap the child's address space at cap bytes as well (setrlimit); AddressSanitizer
// builds cannot, as the sanitizer reserves terabytes of address space up front.
CappedRun run_capped(size_t cap, const std::function<int()>& fn);

}  // namespace suite::test
