// Compression helpers for tests and benchmarks: an image through the library's compressor,
// and a walk over the markers of a datastream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dectaval.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"

namespace jpeg_test {

struct CompressOptions {
    int quality = 75;
    // Parameters set after jpeg_set_defaults and the quality (sampling, scripts, ...).
    std::function<void(j_compress_ptr)> setup;
    uint32_t rows_per_call = 16;
};

struct Compressed {
    int error = 0;
    std::string error_text;
    std::vector<int> warnings;
    std::vector<uint8_t> bytes;
};

// RGB (3 components) or grayscale (1) pixels through jpeg_start_compress(.., TRUE),
// jpeg_write_scanlines and jpeg_finish_compress into a memory destination.
Compressed compress_pixels(const Image& img, const CompressOptions& opt = {});

// The coefficients of jpeg written again through jpeg_copy_critical_parameters and
// jpeg_write_coefficients, setup changing the parameters in between (arithmetic coding,
// progression, restarts ...); warnings are those of reading and writing.
Compressed transcode(const std::vector<uint8_t>& jpeg,
                     const std::function<void(j_compress_ptr)>& setup = {});

// Every component's coefficient blocks (width_in_blocks x height_in_blocks, 64 each in
// natural order) as jpeg_read_coefficients gives them.
struct Coefficients {
    int error = 0;
    std::string error_text;
    std::vector<int> warnings;
    std::vector<std::vector<int16_t>> comps;
};
Coefficients read_coefficients(const std::vector<uint8_t>& jpeg);

// Sets the sampling factors of the components in order.
void set_sampling(j_compress_ptr cinfo, const std::vector<std::pair<int, int>>& samp);

// One marker segment: its code and the bytes after the length field (none for SOI, EOI and
// RSTn). Entropy-coded data is skipped.
struct Segment {
    int code = 0;
    std::vector<uint8_t> data;
};
std::vector<Segment> segments(const std::vector<uint8_t>& jpeg);
std::vector<Segment> segments_of(const std::vector<uint8_t>& jpeg, int code);

}  // namespace jpeg_test
