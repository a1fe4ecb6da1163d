// Test-side re-coder written from ITU T.81: reads the coefficients of a baseline datastream with
// a decoder of its own, and writes them again as sequential scans with restart markers or as
// progressive scans (spectral selection and successive approximation), with Huffman tables
// made for each scan (T.81 Annex K.2).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jpeg_test {

struct CoefComponent {
    int id = 0, h = 1, v = 1, tq = 0;
    int width_in_blocks = 0;  // blocks covering the component's samples
    int height_in_blocks = 0;
    int stride_blocks = 0;  // allocated blocks per row (whole MCUs)
    int rows_blocks = 0;
    std::vector<int16_t> coefs;  // stride_blocks * rows_blocks blocks of 64, natural order
    int16_t* block(int bx, int by) { return &coefs[(size_t(by) * stride_blocks + bx) * 64]; }
    const int16_t* block(int bx, int by) const {
        return &coefs[(size_t(by) * stride_blocks + bx) * 64];
    }
};

struct CoefImage {
    int width = 0, height = 0;
    int max_h = 1, max_v = 1;
    uint16_t qt[4][64] = {};  // natural order
    bool qt_defined[4] = {};
    std::vector<CoefComponent> comps;
    int mcus_x() const { return (width + 8 * max_h - 1) / (8 * max_h); }
    int mcus_y() const { return (height + 8 * max_v - 1) / (8 * max_v); }
};

// The re-coder's own optimal Huffman table (T.81 Annex K.2) for 256 symbol counts: the number
// of codes of each length 1..16 and the symbols in code order.
void optimal_table(const long* freq, uint8_t counts[16], std::vector<uint8_t>* vals);

// Block counts and zeroed blocks (whole MCUs) of img's components for its size and sampling
// (max_h and max_v set).
void setup_geometry(CoefImage* img);

// Reads a sequential Huffman datastream with one interleaved scan (what stb_image_write
// makes). Returns false with a reason for anything else.
bool parse_baseline(const std::vector<uint8_t>& jpeg, CoefImage* out, std::string* why);

struct ScanSpec {
    std::vector<int> comps;  // component indexes, increasing
    int Ss = 0, Se = 63, Ah = 0, Al = 0;
};

struct WriteOptions {
    bool progressive = false;
    int restart_interval = 0;            // MCUs between restart markers, 0 = none
    std::vector<uint8_t> extra_markers;  // written after SOI (complete segments)
};

// Writes the components listed in the scans (the frame holds every component of img).
std::vector<uint8_t> write_jpeg(const CoefImage& img, const std::vector<ScanSpec>& scans,
                                const WriteOptions& opt);

// One interleaved sequential scan of all components.
std::vector<ScanSpec> sequential_script(int ncomps);
// Progressive scripts: spectral selection only, and with successive approximation.
std::vector<ScanSpec> spectral_script(int ncomps);
std::vector<ScanSpec> successive_script(int ncomps);

// The image reduced to its first component (a grayscale frame).
CoefImage first_component_only(const CoefImage& img);

// A test-side encoder: each plane (one component, at its own sampled size) is transformed
// with a double-precision DCT and quantized (T.81 Annex K tables scaled to quality, luma table
// for component 0, chroma table for the others). samp holds each component's (h, v).
CoefImage encode_planes(const std::vector<std::vector<uint8_t>>& planes,
                        const std::vector<std::pair<int, int>>& samp, int width, int height,
                        int quality);

}  // namespace jpeg_test
