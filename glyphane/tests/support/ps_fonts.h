// The Type 1 fonts and AFM files of fonts-urw-base35 and tex-gyre, which the glyphane fetch
// fixture unpacks (without installing them) into the build tree.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "suite/test_support.h"

namespace glyphane_test {

inline std::string urw_base35_dir() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/fonts/type1/urw-base35";
}

inline std::string xfonts_base_dir() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/fonts/X11/misc";
}

inline std::string tex_gyre_afm_dir() {
    return std::string(GLYPHANE_FONTS_DIR) + "/usr/share/texmf/fonts/afm/public/tex-gyre";
}

// Files of a fetched directory with the given suffix (empty when nothing was fetched).
inline std::vector<std::string> fetched_files(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> out;
    for (const auto& f : suite::test::list_files(dir)) {
        if (f.size() > suffix.size() &&
            f.compare(f.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(f);
    }
    return out;
}

inline std::string missing_fonts(const std::string& dir) {
    return "no font files in " + dir +
           ": the glyphane_fetch_fonts test (a CTest fixture) unpacks fonts-urw-base35 and "
           "tex-gyre (and xfonts-base, xfonts-terminus) there";
}

// The clear text of a Type 1 font in its text form: everything up to "eexec".
inline std::vector<uint8_t> clear_text(const std::string& path) {
    std::vector<uint8_t> data = suite::test::read_file(path);
    const std::string marker = "eexec";
    for (size_t i = 0; i + marker.size() <= data.size(); ++i) {
        if (std::equal(marker.begin(), marker.end(), data.begin() + static_cast<ptrdiff_t>(i))) {
            data.resize(i + marker.size());
            break;
        }
    }
    return data;
}

inline std::string file_basename(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Paths as command-line arguments, each followed by a space.
inline std::string join_paths(const std::vector<std::string>& files) {
    std::string out;
    for (const auto& f : files) out += f + " ";
    return out;
}

}  // namespace glyphane_test
