// Locations of test fixtures and of the Debian fonts the tests read.
#pragma once

#include <cctype>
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

// A test name from a font file's path: its base name up to the first dot, other characters
// than letters and digits as '_'.
inline std::string font_test_name(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

}  // namespace glyphane_test
