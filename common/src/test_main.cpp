// GoogleTest main of the suite. SUITE_PORTABLE_ONLY=1 restricts every kernel table to its
// portable entries, so the same tests check the oracle path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "suite/cpu.h"

int main(int argc, char** argv) {
    const char* portable = std::getenv("SUITE_PORTABLE_ONLY");
    if (portable && std::strcmp(portable, "1") == 0) suite::cpu_set_test_mask(0);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
