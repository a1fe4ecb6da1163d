// Test support: runs the python3-tifffile oracle (Debian's interpreter) and parses its reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tiff_test {

// One tag as the oracle reports it: numbers (rationals as numerator, denominator pairs) or the
// bytes of a text without its terminator.
struct OracleTag {
    int type = 0;
    uint64_t count = 0;
    std::vector<double> numbers;
    std::string text;
    bool is_text = false;
};

struct OraclePage {
    uint64_t offset = 0;
    std::map<int, OracleTag> tags;
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> counts;
};

struct OracleFile {
    bool bigtiff = false;
    bool big_endian = false;
    std::vector<OraclePage> pages;
};

// Writes each named case to its path (one Python run); false when the oracle failed.
bool oracle_write(const std::vector<std::pair<std::string, std::string>>& cases_and_paths);
// What the oracle reads in each file (one Python run); empty pages where it failed.
std::vector<OracleFile> oracle_dump(const std::vector<std::string>& paths);
// The decoded samples of every page of each file, in host byte order (one Python run for all);
// an empty entry where the oracle failed.
std::vector<std::vector<uint8_t>> oracle_pixels(const std::vector<std::string>& paths);

}  // namespace tiff_test
