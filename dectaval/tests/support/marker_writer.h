// Test-side writer of JPEG marker segments, for hand-built datastreams.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace jpeg_test {

struct FrameComponent {
    int id, h, v, tq;
};

struct ScanComponent {
    int id, td, ta;
};

class MarkerWriter {
  public:
    std::vector<uint8_t> bytes;

    MarkerWriter& raw(std::initializer_list<int> b);
    MarkerWriter& raw(const std::vector<uint8_t>& b);
    MarkerWriter& soi() { return raw({0xFF, 0xD8}); }
    MarkerWriter& eoi() { return raw({0xFF, 0xD9}); }
    MarkerWriter& rst(int n) { return raw({0xFF, 0xD0 + n}); }
    // FF code, then the length of payload + 2, then payload.
    MarkerWriter& segment(int code, const std::vector<uint8_t>& payload);
    MarkerWriter& sof(int code, int width, int height, const std::vector<FrameComponent>& comps,
                      int precision = 8);
    MarkerWriter& sos(const std::vector<ScanComponent>& comps, int ss = 0, int se = 63, int ah = 0,
                      int al = 0);
    // values in zigzag order; precision 1 writes two bytes per value.
    MarkerWriter& dqt(int index, const std::vector<int>& values, int precision = 0);
    MarkerWriter& dqt_flat(int index, int value = 1) {
        return dqt(index, std::vector<int>(64, value));
    }
    // tc_th: 0x00-0x03 DC, 0x10-0x13 AC; counts of codes of length 1..16.
    MarkerWriter& dht(int tc_th, const std::vector<int>& counts, const std::vector<int>& symbols);
    // The standard tables of T.81 Annex K (K.3 DC luminance, K.5 AC luminance) as 0 and 0x10.
    MarkerWriter& dht_standard();
    MarkerWriter& dri(int interval) {
        return segment(0xDD, {uint8_t(interval >> 8), uint8_t(interval)});
    }
    MarkerWriter& jfif(int major = 1, int minor = 1, int unit = 0, int xd = 1, int yd = 1,
                       int tw = 0, int th = 0);
    MarkerWriter& adobe(int transform);
    MarkerWriter& com(const std::string& text);
    // The LSE marker of the subtract-green transform for frame component ids c1, c2, c3.
    MarkerWriter& lse(int c1, int c2, int c3);
};

// SOI, a flat quantization table 0, the standard Huffman tables 0, a frame of the given
// components (all using table 0) and a scan of all of them.
MarkerWriter baseline_header(int width, int height, const std::vector<FrameComponent>& comps,
                             int sof = 0xC0);

}  // namespace jpeg_test
