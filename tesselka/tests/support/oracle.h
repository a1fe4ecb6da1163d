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

// Writes the named case to path; false when the oracle failed.
bool oracle_write(const std::string& kase, const std::string& path);
// What the oracle reads in the file; empty pages when it failed.
OracleFile oracle_dump(const std::string& path);
// The decoded samples of every page, in host byte order; empty when the oracle failed.
std::vector<uint8_t> oracle_pixels(const std::string& path);

}  // namespace tiff_test
