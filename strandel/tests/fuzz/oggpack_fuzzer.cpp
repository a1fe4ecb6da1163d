// Reads fields of widths taken from the input itself, in both bit orders, mixing whole fields,
// single bits and skips; a read must agree with the look before it.
#include <vector>

#include "strandel.h"
#include "suite/fuzz.h"

// Uses the input twice over, as the buffer to be read and as the list of operations, once with the
// oggpack_ calls and once with the oggpackB_ ones. Each operation byte selects a call and a width,
// and a mismatch between look and read traps. Empty input returns first because i % size would
// divide by zero.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<unsigned char> buf(data, data + size);
    for (int order = 0; order < 2; ++order) {
        auto read = order ? oggpackB_read : oggpack_read;
        auto look = order ? oggpackB_look : oggpack_look;
        auto read1 = order ? oggpackB_read1 : oggpack_read1;
        auto look1 = order ? oggpackB_look1 : oggpack_look1;
        auto adv = order ? oggpackB_adv : oggpack_adv;
        auto adv1 = order ? oggpackB_adv1 : oggpack_adv1;
        oggpack r;
        oggpack_readinit(&r, buf.data(), static_cast<int>(buf.size()));
        for (size_t i = 0; i < size * 2 + 4; ++i) {
            const uint8_t op = data[i % size];
            // Widths run from -2 to 37, so negative ones and ones above 32 are tried too. Byte 75
            // gives 75 / 40 = 1 and 75 % 40 - 2 = 33, a look and read of 33 bits.
            const int width = static_cast<int>(op % 40) - 2;
            switch (op / 40) {
                case 0:
                case 1:
                case 2: {
                    const int32_t seen = look(&r, width);
                    const int32_t got = read(&r, width);
                    if (seen != got) __builtin_trap();
                    break;
                }
                case 3: {
                    const int32_t seen = look1(&r);
                    if (seen != read1(&r)) __builtin_trap();
                    break;
                }
                case 4:
                    adv1(&r);
                    break;
                default:
                    adv(&r, width);
                    break;
            }
            // Tested on every fifth step only, so several operations can still run with the
            // position at or past the end.
            if (oggpack_bytes(&r) >= r.storage && i % 5 == 0) break;
        }
    }
    return 0;
}
