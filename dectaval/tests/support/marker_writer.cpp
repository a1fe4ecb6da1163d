// Test-side writer of JPEG marker segments.
#include "tests/support/marker_writer.h"

namespace jpeg_test {

namespace {

// T.81 Tables K.3 and K.5.
const std::vector<int> kDcLumaCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The twelve symbols match the sum of the counts above, 1 + 5 + 6 * 1; each is the bit length of a
// DC difference.
const std::vector<int> kDcLumaSymbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// The counts add up to 162, of which 0x7D = 125 codes have the full 16 bits.
const std::vector<int> kAcLumaCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
// The high nibble is the run of zeros before a coefficient and the low nibble its bit length, so
// 0x21 means two zeros and then a 1-bit value; 0x00 ends the block and 0xF0 stands for sixteen
// zeros.
const std::vector<int> kAcLumaSymbols = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

}  // namespace

MarkerWriter& MarkerWriter::raw(std::initializer_list<int> b) {
    for (int v : b) bytes.push_back(static_cast<uint8_t>(v));
    return *this;
}

MarkerWriter& MarkerWriter::raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}

// The length field counts itself, so a 65-byte payload gives 67, written as 00 43. With 16 bits
// available, a payload may have at most 65533 bytes; a longer one would wrap the field.
MarkerWriter& MarkerWriter::segment(int code, const std::vector<uint8_t>& payload) {
    const size_t len = payload.size() + 2;
    raw({0xFF, code, int(len >> 8) & 0xFF, int(len) & 0xFF});
    return raw(payload);
}

// Height goes before width, high byte first. The two sampling factors share a byte: h = 2, v = 1
// gives 0x21.
MarkerWriter& MarkerWriter::sof(int code, int width, int height,
                                const std::vector<FrameComponent>& comps, int precision) {
    std::vector<uint8_t> p = {uint8_t(precision),  uint8_t(height >> 8), uint8_t(height),
                              uint8_t(width >> 8), uint8_t(width),       uint8_t(comps.size())};
    for (const auto& c : comps) {
        p.push_back(uint8_t(c.id));
        p.push_back(uint8_t((c.h << 4) | c.v));
        p.push_back(uint8_t(c.tq));
    }
    return segment(code, p);
}

// Writes the scan header alone; entropy-coded bytes have to be appended with raw, their 0xFF
// stuffing already done, because raw adds none.
MarkerWriter& MarkerWriter::sos(const std::vector<ScanComponent>& comps, int ss, int se, int ah,
                                int al) {
    std::vector<uint8_t> p = {uint8_t(comps.size())};
    for (const auto& c : comps) {
        p.push_back(uint8_t(c.id));
        p.push_back(uint8_t((c.td << 4) | c.ta));
    }
    p.push_back(uint8_t(ss));
    p.push_back(uint8_t(se));
    p.push_back(uint8_t((ah << 4) | al));
    return segment(0xDA, p);
}

MarkerWriter& MarkerWriter::dqt(int index, const std::vector<int>& values, int precision) {
    std::vector<uint8_t> p = {uint8_t((precision << 4) | index)};
    for (int v : values) {
        // With precision 0 a value above 255 keeps just its low byte.
        if (precision) p.push_back(uint8_t(v >> 8));
        p.push_back(uint8_t(v));
    }
    return segment(0xDB, p);
}

// Nothing compares counts with symbols: a decodable table needs 16 counts whose sum is the number
// of symbols.
MarkerWriter& MarkerWriter::dht(int tc_th, const std::vector<int>& counts,
                                const std::vector<int>& symbols) {
    std::vector<uint8_t> p = {uint8_t(tc_th)};
    for (int c : counts) p.push_back(uint8_t(c));
    for (int s : symbols) p.push_back(uint8_t(s));
    return segment(0xC4, p);
}

MarkerWriter& MarkerWriter::dht_standard() {
    dht(0x00, kDcLumaCounts, kDcLumaSymbols);
    return dht(0x10, kAcLumaCounts, kAcLumaSymbols);
}

MarkerWriter& MarkerWriter::jfif(int major, int minor, int unit, int xd, int yd, int tw, int th) {
    std::vector<uint8_t> p = {'J',
                              'F',
                              'I',
                              'F',
                              0,
                              uint8_t(major),
                              uint8_t(minor),
                              uint8_t(unit),
                              uint8_t(xd >> 8),
                              uint8_t(xd),
                              uint8_t(yd >> 8),
                              uint8_t(yd),
                              uint8_t(tw),
                              uint8_t(th)};
    // The thumbnail takes 3 bytes per pixel, so tw = 2 and th = 3 add 18 bytes to the 14 fixed
    // ones.
    p.resize(p.size() + size_t(tw) * size_t(th) * 3, 0x55);
    return segment(0xE0, p);
}

MarkerWriter& MarkerWriter::adobe(int transform) {
    return segment(0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0x80, 0, 0, 0, uint8_t(transform)});
}

MarkerWriter& MarkerWriter::com(const std::string& text) {
    return segment(0xFE, std::vector<uint8_t>(text.begin(), text.end()));
}

MarkerWriter& MarkerWriter::lse(int c1, int c2, int c3) {
    // The ids are written in the order c2, c1, c3, which differs from the parameter order.
    return segment(0xF8,
                   {0x0D, 0x00, 0xFF, 3, uint8_t(c2), uint8_t(c1), uint8_t(c3), 0x80, 0, 0, 0,
                    0,    0x00, 0,    1, 0,           0,           0x00,        0,    1, 0, 0});
}

// Tables come before the frame and scan that refer to them. Quantization table 0 is the one
// written, so the components' tq should be 0. The result stops after the scan header, ready for
// entropy data and an EOI.
MarkerWriter baseline_header(int width, int height, const std::vector<FrameComponent>& comps,
                             int sof) {
    MarkerWriter w;
    w.soi().dqt_flat(0).dht_standard().sof(sof, width, height, comps);
    std::vector<ScanComponent> scan;
    for (const auto& c : comps) scan.push_back({c.id, 0, 0});
    w.sos(scan);
    return w;
}

}  // namespace jpeg_test
