// Arbitrary bytes as a TIFF file, read through the mapped image and through the client
// procedures, with and without strip chopping, and from the header alone with the other fill
// order: everything tiff_exercise.h does.
#include <algorithm>
#include <cstring>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

tmsize_t read_proc(thandle_t h, void* buf, tmsize_t size) {
    auto* in = static_cast<Input*>(h);
    if (size <= 0 || in->pos >= in->size) return 0;
    const size_t n = std::min(static_cast<size_t>(size), in->size - in->pos);
    memcpy(buf, in->data + in->pos, n);
    in->pos += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t write_proc(thandle_t, void*, tmsize_t) {
    return 0;
}
toff_t seek_proc(thandle_t h, toff_t off, int whence) {
    auto* in = static_cast<Input*>(h);
    const uint64_t base = whence == 1 ? in->pos : whence == 2 ? in->size : 0;
    in->pos = static_cast<size_t>(base + off);
    return in->pos;
}
int close_proc(thandle_t) {
    return 0;
}
toff_t size_proc(thandle_t h) {
    return static_cast<Input*>(h)->size;
}
int map_proc(thandle_t h, void** base, toff_t* size) {
    auto* in = static_cast<Input*>(h);
    if (in->size == 0) return 0;
    *base = const_cast<uint8_t*>(in->data);
    *size = in->size;
    return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    for (const char* mode : {"r", "rm", "rmc", "rLh"}) {
        Input in{data, size, 0};
        TIFF* tif = TIFFClientOpen("fuzz", mode, &in, read_proc, write_proc, seek_proc, close_proc,
                                   size_proc, map_proc, unmap_proc);
        if (!tif) continue;
        // Opened from the header alone: the first directory is read on request.
        if (strchr(mode, 'h') == nullptr || TIFFReadDirectory(tif)) tiff_fuzz::exercise(tif);
        TIFFClose(tif);
    }
    return 0;
}
