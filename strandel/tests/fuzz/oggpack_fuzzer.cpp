// Reads fields of widths taken from the input itself, in both bit orders.
#include <vector>

#include "strandel.h"
#include "suite/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<unsigned char> buf(data, data + size);
    for (int order = 0; order < 2; ++order) {
        auto read = order ? oggpackB_read : oggpack_read;
        auto look = order ? oggpackB_look : oggpack_look;
        oggpack r;
        oggpack_readinit(&r, buf.data(), static_cast<int>(buf.size()));
        for (size_t i = 0; i < size * 2 + 4; ++i) {
            const int width = static_cast<int>(data[i % size] % 40) - 2;
            look(&r, width);
            if (read(&r, width) == -1 && oggpack_bytes(&r) > r.storage) break;
            if (i % 7 == 0) oggpack_adv(&r, width);
        }
    }
    return 0;
}
