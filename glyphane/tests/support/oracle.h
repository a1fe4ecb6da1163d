// Runs one of the python3-fonttools oracle scripts of tests/support with Debian's interpreter
// and returns the lines it wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "suite/test_support.h"
#include "tests/support/paths.h"

namespace glyphane_test {

// script: file name in tests/support; args: what precedes the output path on its command line.
inline std::vector<std::string> run_oracle(const std::string& script, const std::string& args) {
    suite::test::TempDir dir;
    const std::string out = dir.file("oracle.txt");
    const std::string cmd = std::string(SUITE_PYTHON) + " " +
                            source_path("tests/support/" + script) + " " + args + " " + out;
    EXPECT_EQ(suite::test::run_command(cmd), 0) << cmd;
    std::ifstream in(out);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Oracle lines grouped by the section they follow ("== <name>").
inline std::map<std::string, std::vector<std::string>> oracle_sections(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::vector<std::string>> out;
    std::vector<std::string>* cur = nullptr;
    for (const auto& line : lines) {
        if (line.rfind("== ", 0) == 0)
            cur = &out[line.substr(3)];
        else if (cur)
            cur->push_back(line);
    }
    return out;
}

// Bytes as lower-case hexadecimal, as the oracles print them.
inline std::string hex_string(const uint8_t* bytes, size_t len) {
    std::string out;
    char buf[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
        out += buf;
    }
    return out;
}

}  // namespace glyphane_test
