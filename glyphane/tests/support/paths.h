// Locations of test fixtures and of the Debian fonts the tests read.
#pragma once

#include <string>

namespace glyphane_test {

inline std::string data_path(const std::string& name) {
    // SUITE_TEST_DATA names <folder>/data; the fixtures live in <folder>/tests/data.
    std::string dir = SUITE_TEST_DATA;
    dir.resize(dir.size() - 4);
    return dir + "tests/data/" + name;
}

// A file of the deliverable's source folder (SUITE_TEST_DATA is <folder>/data).
inline std::string source_path(const std::string& name) {
    std::string dir = SUITE_TEST_DATA;
    dir.resize(dir.size() - 4);
    return dir + name;
}

inline std::string dejavu(const std::string& name) {
    return "/usr/share/fonts/truetype/dejavu/" + name;
}

}  // namespace glyphane_test
