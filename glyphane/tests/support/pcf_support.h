// PCF test helpers: fonts written by pcf_writer.py (from BDF text or a BDF file), tables of a
// written file found for patching, and glyph rows compared at their BDF width.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "glyphane.h"
#include "suite/test_support.h"
#include "tests/support/paths.h"

namespace glyphane_test {

// The PCF pcf_writer.py makes of a BDF file with the given options.
inline std::vector<uint8_t> pcf_from_bdf_file(const std::string& bdf, const std::string& options) {
    suite::test::TempDir dir;
    const std::string out = dir.file("font.pcf");
    const std::string cmd = std::string(SUITE_PYTHON) + " " +
                            source_path("tests/support/pcf_writer.py") + " " + bdf + " " + out +
                            " " + options;
    EXPECT_EQ(suite::test::run_command(cmd), 0) << cmd;
    return suite::test::read_file(out);
}

inline std::vector<uint8_t> pcf_from_bdf(const std::string& text, const std::string& options) {
    suite::test::TempDir dir;
    const std::string bdf = dir.file("font.bdf");
    suite::test::write_file(bdf, std::vector<uint8_t>(text.begin(), text.end()));
    return pcf_from_bdf_file(bdf, options);
}

inline uint32_t pcf_le32(const std::vector<uint8_t>& f, size_t at) {
    return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 |
           uint32_t(f[at + 3]) << 24;
}

// File position of the first entry of the table of contents with the given type, and of the
// table it lists.
inline size_t pcf_toc_entry(const std::vector<uint8_t>& f, uint32_t type) {
    for (size_t i = 0; i < pcf_le32(f, 4); ++i)
        if (pcf_le32(f, 8 + 16 * i) == type) return 8 + 16 * i;
    ADD_FAILURE() << "no table of type " << type;
    return 0;
}

inline size_t pcf_table(const std::vector<uint8_t>& f, uint32_t type) {
    return pcf_le32(f, pcf_toc_entry(f, type) + 12);
}

inline void put_be(std::vector<uint8_t>& f, size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

inline void put_le32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The slot's rows cut to (width + 7) / 8 bytes each, the last byte masked to the width, in
// hex: the form bdf_reader.py gives.
inline std::string glyph_rows_hex(const GH_Bitmap& b) {
    static const uint8_t kMask[8] = {0xFF, 0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    const int bpr = (b.width + 7) / 8;
    std::string out;
    char buf[3];
    for (int r = 0; r < b.rows; ++r) {
        for (int i = 0; i < bpr; ++i) {
            uint8_t v = b.buffer[r * b.pitch + i];
            if (i == bpr - 1) v &= kMask[b.width & 7];
            std::snprintf(buf, sizeof buf, "%02x", v);
            out += buf;
        }
    }
    return out;
}

}  // namespace glyphane_test
