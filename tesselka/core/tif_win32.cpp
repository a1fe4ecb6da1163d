// Default file I/O over POSIX file descriptors with read-only mapping, the default message
// handlers (one line on standard error) and the memory primitives of the library.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "core/tiffiop.h"

namespace {

// The descriptor itself travels in the pointer-sized handle. It points to nothing, so it must go
// back through handle_to_fd and not be dereferenced.
thandle_t fd_to_handle(int fd) {
    return reinterpret_cast<thandle_t>(static_cast<intptr_t>(fd));
}
int handle_to_fd(thandle_t h) {
    return static_cast<int>(reinterpret_cast<intptr_t>(h));
}

// Reads or writes in chunks of at most 2^31 bytes; stops at end of file or on the first error.
template <typename Op>
tmsize_t transfer(thandle_t h, void* buf, tmsize_t size, Op op) {
    if (size <= 0) return 0;
    const int fd = handle_to_fd(h);
    auto* p = static_cast<uint8_t*>(buf);
    uint64_t done = 0;
    const uint64_t want = static_cast<uint64_t>(size);
    while (done < want) {
        const uint64_t left = want - done;
        // A request for 5 GiB is issued as 2, 2 and 1 GiB. The system may transfer less than
        // asked, so the loop goes on from the bytes really done.
        const size_t chunk =
            static_cast<size_t>(left < (uint64_t{1} << 31) ? left : uint64_t{1} << 31);
        const ssize_t n = op(fd, p + done, chunk);
        if (n < 0) {
            // A signal interrupted the call before any byte moved, so the same chunk is tried
            // again.
            if (errno == EINTR) continue;
            // An error discards the count of earlier chunks, so callers see 0 and not a short
            // transfer. End of file, in contrast, returns what was read so far.
            return 0;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<tmsize_t>(done);
}

tmsize_t _tiffReadProc(thandle_t fd, void* buf, tmsize_t size) {
    return transfer(fd, buf, size, [](int f, uint8_t* p, size_t n) { return ::read(f, p, n); });
}

tmsize_t _tiffWriteProc(thandle_t fd, void* buf, tmsize_t size) {
    return transfer(fd, buf, size, [](int f, uint8_t* p, size_t n) { return ::write(f, p, n); });
}

// Failure is reported as all ones, the value relocate_strip compares against. A whence other than
// 1 or 2 seeks from the start.
toff_t _tiffSeekProc(thandle_t fd, toff_t off, int whence) {
    const int how = whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : SEEK_SET;
    // off_t is signed, so a larger offset would turn negative in the cast.
    if (off > static_cast<toff_t>(INT64_MAX)) return ~toff_t{0};
    const off_t r = ::lseek(handle_to_fd(fd), static_cast<off_t>(off), how);
    return r < 0 ? ~toff_t{0} : static_cast<toff_t>(r);
}

int _tiffCloseProc(thandle_t fd) {
    return ::close(handle_to_fd(fd)) == 0 ? 0 : -1;
}

// Returns 0 on failure as well as for an empty file, which is why callers treat a size of 0 as
// unknown.
toff_t _tiffSizeProc(thandle_t fd) {
    struct stat sb;
    if (::fstat(handle_to_fd(fd), &sb) != 0 || sb.st_size < 0) return 0;
    return static_cast<toff_t>(sb.st_size);
}

// Maps the whole file read-only; files whose size does not fit the memory size type, and empty
// files, are not mapped.
int _tiffMapProc(thandle_t fd, void** pbase, toff_t* psize) {
    const toff_t size = _tiffSizeProc(fd);
    // Returning 0 means no mapping was made, and the outputs are left untouched.
    if (size == 0 || size > static_cast<toff_t>(kTmsizeMax) || size > SIZE_MAX) return 0;
    void* base =
        ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, handle_to_fd(fd), 0);
    if (base == MAP_FAILED) return 0;
    *pbase = base;
    *psize = size;
    return 1;
}

void _tiffUnmapProc(thandle_t, void* base, toff_t size) {
    ::munmap(base, static_cast<size_t>(size));
}

// The caption ("%s Error" or "%s Warning" with the module) and the message text cut to the
// block, written as one line.
void show_message(const char* caption_fmt, size_t caption_fmt_len, const char* module,
                  const char* fmt, va_list ap) {
    // A null module must be replaced before strlen and the caption use it.
    if (!module) module = "TESSELKA";
    // Room for the caption and the format plus 256 bytes for the expanded arguments. Longer text
    // is truncated by vsnprintf, not written past the block.
    const size_t size = strlen(module) + strlen(fmt) + 256 + caption_fmt_len;
    char* block = static_cast<char*>(malloc(size));
    if (!block) return;
    const int caption = snprintf(block, size, caption_fmt, module);
    // The separator needs two bytes after the caption, and the message at least its terminator.
    if (caption < 0 || static_cast<size_t>(caption) + 2 >= size) {
        free(block);
        return;
    }
    const size_t at = static_cast<size_t>(caption);
    block[at] = ':';
    block[at + 1] = ' ';
    // On a formatting failure the block still has to be a terminated string for the fprintf below.
    if (vsnprintf(block + at + 2, size - at - 2, fmt, ap) < 0) block[at + 2] = '\0';
    fprintf(stderr, "%s\n", block);
    free(block);
}

// The 8 is the length of the caption format, used to size the block; it has to change with the
// text.
void Win32ErrorHandler(const char* module, const char* fmt, va_list ap) {
    show_message("%s Error", 8, module, fmt, ap);
}

void Win32WarningHandler(const char* module, const char* fmt, va_list ap) {
    show_message("%s Warning", 10, module, fmt, ap);
}

// POSIX open flags for the open flags of a mode.
int open_flags(int m) {
    int flags = O_CLOEXEC;
    // Mode 0 is plain reading, which must neither create nor truncate the file.
    if (m == 0) return flags | O_RDONLY;
    // Writing also needs read access, since relocate_strip reads strip data back from the file.
    flags |= O_RDWR | O_CREAT;
    if (m & kModeTruncate) flags |= O_TRUNC;
    return flags;
}

// Allocations left before one fails (negative: no limit); set only by tests.
std::atomic<long> g_alloc_countdown{-1};

// Each call uses up one permitted allocation. With a countdown of 2, two calls succeed, the third
// fails and leaves -1, and later calls are unlimited again.
bool allocation_allowed() {
    long n = g_alloc_countdown.load(std::memory_order_relaxed);
    while (n >= 0) {
        // A failed exchange reloads n, so concurrent callers each consume a different count and
        // just one of them gets the refusal.
        if (g_alloc_countdown.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
            return n > 0;
    }
    return true;
}

}  // namespace

namespace tesselka {

void set_allocation_countdown(long n) {
    g_alloc_countdown.store(n, std::memory_order_relaxed);
}

}  // namespace tesselka

TIFFErrorHandler _TIFFerrorHandler = Win32ErrorHandler;
TIFFErrorHandler _TIFFwarningHandler = Win32WarningHandler;

// Reports that no mapping was made; TIFFFdOpen installs it when the mode contains 'u'.
int _tiffDummyMapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void _tiffDummyUnmapProc(thandle_t, void*, toff_t) {}

extern "C" {

// The descriptor is not closed here on failure, so it stays with the caller, as TIFFOpen shows.
TIFF* TIFFFdOpen(int fd, const char* name, const char* mode) {
    const bool nomap = strchr(mode, 'u') != nullptr;
    TIFF* tif =
        TIFFClientOpen(name, mode, fd_to_handle(fd), _tiffReadProc, _tiffWriteProc, _tiffSeekProc,
                       _tiffCloseProc, _tiffSizeProc, nomap ? _tiffDummyMapProc : _tiffMapProc,
                       nomap ? _tiffDummyUnmapProc : _tiffUnmapProc);
    if (tif) tif->tif_fd = fd;
    return tif;
}

TIFF* TIFFOpen(const char* name, const char* mode) {
    static const char module[] = "TIFFOpen";
    const int m = _TIFFgetMode(mode, module);
    // The mode is parsed before the file is touched, so a bad mode string cannot create or
    // truncate anything.
    if (m == -1) return nullptr;
    const int fd = ::open(name, open_flags(m), 0666);
    if (fd < 0) {
        TIFFErrorExt(nullptr, module, "%s: Cannot open", name);
        return nullptr;
    }
    TIFF* tif = TIFFFdOpen(fd, name, mode);
    // Without a TIFF to own the descriptor, it would leak.
    if (!tif) ::close(fd);
    return tif;
}

TIFF* TIFFOpenW(const wchar_t* name, const char* mode) {
    static const char module[] = "TIFFOpenW";
    const int m = _TIFFgetMode(mode, module);
    if (m == -1) return nullptr;
    // The file is opened by its multibyte name, so the conversion comes first.
    mbstate_t state{};
    const wchar_t* src = name;
    // With a null destination this only measures the name, without the terminator. A character
    // that the current locale cannot represent gives -1.
    const size_t len = wcsrtombs(nullptr, &src, 0, &state);
    if (len == static_cast<size_t>(-1)) {
        TIFFErrorExt(nullptr, module, "%ls: Cannot open", name);
        return nullptr;
    }
    char* mbname = static_cast<char*>(malloc(len + 1));
    if (!mbname) {
        TIFFErrorExt(nullptr, module, "Can't allocate space for filename conversion buffer");
        return nullptr;
    }
    // The second pass has to begin from the initial conversion state and the start of the name,
    // like the measuring pass.
    state = mbstate_t{};
    src = name;
    wcsrtombs(mbname, &src, len + 1, &state);
    const int fd = ::open(mbname, open_flags(m), 0666);
    if (fd < 0) {
        TIFFErrorExt(nullptr, module, "%ls: Cannot open", name);
        free(mbname);
        return nullptr;
    }
    TIFF* tif = TIFFFdOpen(fd, mbname, mode);
    free(mbname);
    if (!tif) ::close(fd);
    return tif;
}

// Zero and negative sizes give null, so a caller cannot tell them from exhausted memory. The
// countdown is not consumed in that case.
void* _TIFFmalloc(tmsize_t s) {
    if (s <= 0 || !allocation_allowed()) return nullptr;
    return malloc(static_cast<size_t>(s));
}

// On null the old block is still valid and still owned by the caller, also when the size is
// refused here.
void* _TIFFrealloc(void* p, tmsize_t s) {
    if (s <= 0 || !allocation_allowed()) return nullptr;
    return realloc(p, static_cast<size_t>(s));
}

void _TIFFfree(void* p) {
    free(p);
}

// A count of zero or less does nothing, so a negative value never becomes a huge size_t. The copy
// and compare functions below follow the same rule.
void _TIFFmemset(void* p, int v, tmsize_t c) {
    if (c > 0) memset(p, v, static_cast<size_t>(c));
}

void _TIFFmemcpy(void* d, const void* s, tmsize_t c) {
    if (c > 0) memcpy(d, s, static_cast<size_t>(c));
}

// An empty range compares as equal.
int _TIFFmemcmp(const void* p1, const void* p2, tmsize_t c) {
    return c > 0 ? memcmp(p1, p2, static_cast<size_t>(c)) : 0;
}

}  // extern "C"
