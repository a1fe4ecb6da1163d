// The memory-capped child of run_capped: the C allocator of the test program is wrapped at link
// time (-Wl,--wrap=malloc ...) so that allocations past the cap fail as they would under an
// address-space limit, in sanitizer builds too.
#include "suite/capped_run.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define SUITE_CAPPED_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_CAPPED_ASAN 1
#endif
#endif

extern "C" {
void* __real_malloc(size_t n);
void* __real_calloc(size_t n, size_t size);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

// Set only in a capped child, which has one thread. Blocks allocated before the cap was set
// and freed after may take the live count below 0; it only ever errs towards allowing more.
bool g_capped = false;
int64_t g_cap = 0;
int64_t g_live = 0;
int64_t g_peak = 0;
size_t g_refused = 0;

bool fits(size_t n) {
    const int64_t room = g_cap - g_live;
    if (room >= 0 && n <= static_cast<size_t>(room)) return true;
    if (n > g_refused) g_refused = n;
    errno = ENOMEM;
    return false;
}

void* counted(void* p) {
    if (p) g_live += static_cast<int64_t>(malloc_usable_size(p));
    if (g_live > g_peak) g_peak = g_live;
    return p;
}

// What the child reports through its pipe when fn returns.
struct Report {
    size_t peak, refused;
};

}  // namespace

extern "C" {

void* __wrap_malloc(size_t n) {
    if (!g_capped) return __real_malloc(n);
    return fits(n) ? counted(__real_malloc(n)) : nullptr;
}

void* __wrap_calloc(size_t n, size_t size) {
    if (!g_capped) return __real_calloc(n, size);
    size_t total;
    if (__builtin_mul_overflow(n, size, &total) || !fits(total)) return nullptr;
    return counted(__real_calloc(n, size));
}

void* __wrap_realloc(void* p, size_t n) {
    if (!g_capped) return __real_realloc(p, n);
    const size_t old = p ? malloc_usable_size(p) : 0;
    if (n > old && !fits(n - old)) return nullptr;
    void* q = __real_realloc(p, n);
    if (q || n == 0) g_live -= static_cast<int64_t>(old);
    return counted(q);
}

void __wrap_free(void* p) {
    if (g_capped && p) g_live -= static_cast<int64_t>(malloc_usable_size(p));
    __real_free(p);
}

}  // extern "C"

namespace suite::test {

CappedRun run_capped(size_t cap, const std::function<int()>& fn) {
    CappedRun run;
    int report[2];
    if (pipe(report) != 0) return run;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
#ifndef SUITE_CAPPED_ASAN
        const rlimit limit{cap, cap};
        setrlimit(RLIMIT_AS, &limit);
#endif
        g_cap = static_cast<int64_t>(cap);
        g_capped = true;
        const int result = fn();
        g_capped = false;
        std::fflush(nullptr);
        const Report r{static_cast<size_t>(g_peak), g_refused};
        (void)!write(report[1], &r, sizeof r);
        _exit(result);
    }
    close(report[1]);
    Report r{0, 0};
    int status = 0;
    const bool reported = pid > 0 && read(report[0], &r, sizeof r) == sizeof r;
    close(report[0]);
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
    if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    } else {
        run.status = WEXITSTATUS(status);
    }
    if (reported) {
        run.peak = r.peak;
        run.refused = r.refused;
    }
    return run;
}

}  // namespace suite::test
