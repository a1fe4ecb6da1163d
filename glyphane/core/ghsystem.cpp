// The default memory record over the runtime heap, and file streams over buffered file I/O.
#include <cstdio>
#include <cstdlib>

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

std::FILE* file_of(GH_Stream stream) {
    return static_cast<std::FILE*>(stream->descriptor.pointer);
}

}  // namespace

// The file is at the stream's pos after every operation (failed checked reads seek back), so
// a read at pos needs no seek.
uint32_t gh_ansi_stream_io(GH_Stream stream, uint32_t offset, uint8_t* buffer,
                           uint32_t count) noexcept {
    std::FILE* file = file_of(stream);
    if (count == 0 && offset > stream->size) return 1;
    if (count == 0 || stream->pos != offset) {
        if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return count ? 0 : 1;
    }
    if (count == 0) return 0;
    return static_cast<uint32_t>(std::fread(buffer, 1, count, file));
}

void gh_ansi_stream_close(GH_Stream stream) noexcept {
    std::fclose(file_of(stream));
    stream->descriptor.pointer = nullptr;
    stream->size = 0;
    stream->base = nullptr;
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
    if (!stream) return GH_Err_Invalid_Stream_Handle;
    stream->descriptor.pointer = nullptr;
    stream->pathname.pointer = const_cast<char*>(pathname);
    stream->base = nullptr;
    stream->pos = 0;
    stream->read = nullptr;
    stream->close = nullptr;
    std::FILE* file = pathname ? std::fopen(pathname, "rb") : nullptr;
    if (!file) return GH_Err_Cannot_Open_Resource;
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    // Stream positions are 32-bit, like every offset inside a font file.
    if (size <= 0 || static_cast<unsigned long>(size) > 0xFFFFFFFFul) {
        std::fclose(file);
        return GH_Err_Cannot_Open_Stream;
    }
    std::fseek(file, 0, SEEK_SET);
    stream->size = static_cast<uint32_t>(size);
    stream->descriptor.pointer = file;
    stream->read = gh_ansi_stream_io;
    stream->close = gh_ansi_stream_close;
    return 0;
}

}  // extern "C"
