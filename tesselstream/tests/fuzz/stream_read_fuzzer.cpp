// Arbitrary bytes as a TIFF file in a std::istringstream, behind a few bytes of other data that
// the stream is positioned past, read through the stream adapter as tiff_exercise.h does.
#include <sstream>
#include <string>

#include "suite/fuzz.h"
#include "tesselka/tests/fuzz/tiff_exercise.h"
#include "tesselstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tiff_fuzz::silence();
    const size_t prefix = size % 4 * 5;
    std::string bytes(prefix, '\x5a');
    bytes.append(reinterpret_cast<const char*>(data), size);
    std::istringstream is(bytes);
    is.seekg(static_cast<std::streamoff>(prefix));
    if (TIFF* tif = TIFFStreamOpen("fuzz", &is)) {
        tiff_fuzz::exercise(tif);
        TIFFClose(tif);
    }
    return 0;
}
