// The default memory record over the runtime heap, and file streams: a read-only mapping of
// the file where the system allows it, else reads through a window of the stream's own.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/ghobjs.h"

namespace {

void* heap_alloc(GH_Memory, size_t size) {
    return std::malloc(size);
}
void heap_free(GH_Memory, void* block) {
    std::free(block);
}
void* heap_realloc(GH_Memory, size_t, size_t new_size, void* block) {
    return std::realloc(block, new_size);
}

// A file stream reads through a window of its own: pread at explicit offsets, so a read at
// any position costs no seek, and reads inside the window cost no system call.
constexpr uint32_t kFileWindow = 64 * 1024;

struct FileWindow {
    int fd;
    uint32_t start;   // file offset of window[0]
    uint32_t length;  // valid bytes of the window
    uint8_t window[kFileWindow];
};

FileWindow* window_of(GH_Stream stream) {
    return static_cast<FileWindow*>(stream->descriptor.pointer);
}

// Reads count bytes at offset into out, retrying short and interrupted reads; the count read.
uint32_t read_fully(int fd, uint32_t offset, uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<uint32_t>(got);
    }
    return done;
}

uint32_t window_stream_io(GH_Stream stream, uint32_t offset, uint8_t* buffer,
                          uint32_t count) noexcept {
    if (count == 0) return offset > stream->size ? 1 : 0;
    if (offset >= stream->size) return 0;
    count = std::min(count, stream->size - offset);
    FileWindow* file = window_of(stream);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t at = offset + done;
        const uint32_t want = count - done;
        if (at >= file->start && at - file->start < file->length) {
            const uint32_t n = std::min(want, file->length - (at - file->start));
            std::memcpy(buffer + done, file->window + (at - file->start), n);
            done += n;
            continue;
        }
        if (want >= kFileWindow) {  // large reads bypass the window
            const uint32_t n = read_fully(file->fd, at, buffer + done, want);
            done += n;
            if (n < want) break;
            continue;
        }
        file->start = at;
        file->length = read_fully(file->fd, at, file->window, kFileWindow);
        if (file->length == 0) break;
    }
    return done;
}

void window_stream_close(GH_Stream stream) noexcept {
    FileWindow* file = window_of(stream);
    ::close(file->fd);
    std::free(file);
    stream->descriptor.pointer = nullptr;
    stream->size = 0;
    stream->base = nullptr;
}

// A mapped file is read like a memory stream (no read callback); descriptor holds the mapping.
void mapped_stream_close(GH_Stream stream) noexcept {
    ::munmap(stream->descriptor.pointer, stream->size);
    stream->descriptor.pointer = nullptr;
    stream->size = 0;
    stream->base = nullptr;
}

}  // namespace

GH_Error gh_file_stream_open(GH_Stream stream, const char* pathname, bool map) noexcept {
    if (!stream) return GH_Err_Invalid_Stream_Handle;
    stream->descriptor.pointer = nullptr;
    stream->pathname.pointer = const_cast<char*>(pathname);
    stream->base = nullptr;
    stream->pos = 0;
    stream->read = nullptr;
    stream->close = nullptr;
    const int fd = pathname ? ::open(pathname, O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) return GH_Err_Cannot_Open_Resource;
    const off_t size = ::lseek(fd, 0, SEEK_END);
    // Stream positions are 32-bit, like every offset inside a font file.
    if (size <= 0 || static_cast<uint64_t>(size) > 0xFFFFFFFFu) {
        ::close(fd);
        return GH_Err_Cannot_Open_Stream;
    }
    stream->size = static_cast<uint32_t>(size);
    struct stat info;
    if (map && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (data != MAP_FAILED) {
            ::close(fd);
            stream->descriptor.pointer = data;
            stream->base = static_cast<uint8_t*>(data);
            stream->close = mapped_stream_close;
            return 0;
        }
    }
    auto* file = static_cast<FileWindow*>(std::malloc(sizeof(FileWindow)));
    if (!file) {
        ::close(fd);
        stream->size = 0;
        return GH_Err_Out_Of_Memory;
    }
    file->fd = fd;
    file->start = 0;
    file->length = 0;
    stream->descriptor.pointer = file;
    stream->read = window_stream_io;
    stream->close = window_stream_close;
    return 0;
}

extern "C" {

GH_Memory GH_New_Memory(void) {
    auto* memory = static_cast<GH_Memory>(std::malloc(sizeof(GH_MemoryRec)));
    if (memory) {
        memory->user = nullptr;
        memory->alloc = heap_alloc;
        memory->free = heap_free;
        memory->realloc = heap_realloc;
    }
    return memory;
}

void GH_Done_Memory(GH_Memory memory) {
    std::free(memory);
}

GH_Error GH_Stream_Open(GH_Stream stream, const char* pathname) {
    return gh_file_stream_open(stream, pathname, true);
}

}  // extern "C"
