// Locations of test fixtures and of the Debian fonts the tests read.
#pragma once

#include <string>

namespace glyphane_test {

inline std::string data_path(const std::string& name) {
    return std::string(SUITE_TEST_DATA) + "/" + name;
}

// A file of the deliverable's source folder.
inline std::string source_path(const std::string& name) {
    return std::string(SUITE_SOURCE_DIR) + "/" + name;
}

inline std::string dejavu(const std::string& name) {
    return "/usr/share/fonts/truetype/dejavu/" + name;
}

}  // namespace glyphane_test
