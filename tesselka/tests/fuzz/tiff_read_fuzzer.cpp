// Arbitrary bytes as a TIFF file, read through the mapped image and through the client
// procedures, with and without strip chopping, and from the header alone with the other fill
// order: everything tiff_exercise.h does.
#include <cstring>

#include "suite/fuzz.h"
#include "tesselka.h"
#include "tests/fuzz/tiff_exercise.h"
#include "tests/support/memio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    tiff_test::MemFile file(std::vector<uint8_t>(data, data + size));
    for (const char* mode : {"r", "rm", "rmc", "rLh"}) {
        TIFF* tif = tiff_test::open_mem(&file, mode, "fuzz");
        if (!tif) continue;
        // Opened from the header alone: the first directory is read on request.
        if (strchr(mode, 'h') == nullptr || TIFFReadDirectory(tif)) tiff_fuzz::exercise(tif);
        TIFFClose(tif);
    }
    return 0;
}
