// Decoding helpers for tests: a whole datastream through a decompressor into component
// planes (raw data) or interleaved pixels, with the errors and warnings met on the way.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dectaval.h"
#include "tests/support/image_util.h"
#include "tests/support/jpeg_test_util.h"

namespace jpeg_test {

struct DecodeOptions {
    Feed feed = Feed::kMemory;
    uint64_t max_pixels = uint64_t{1} << 24;  // refused before jpeg_start_decompress
    // Parameters set after jpeg_read_header (scale, DCT method, fancy upsampling, ...).
    std::function<void(j_decompress_ptr)> setup;
};

struct Decoded {
    int error = 0;  // error code, 0 when the decode completed
    std::string error_text;
    std::vector<int> warnings;
    std::vector<std::string> warning_texts;
    bool refused = false;  // over max_pixels
    // Raw data: one plane per component (downsampled_width x downsampled_height) and the
    // replication that brings it to the output size.
    std::vector<Image> planes;
    std::vector<int> rep_x, rep_y;
    // Scanlines; with quantize_colors, indexes into colormap (one row per output component).
    Image pixels;
    std::vector<std::vector<uint8_t>> colormap;
    uint32_t output_width = 0, output_height = 0;
    jpeg_colorspace jpeg_color_space = JCS_UNKNOWN;
};

// Reads all raw data (raw_data_out set before jpeg_start_decompress).
Decoded decode_raw(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt = {});
// Reads all scanlines, rows_per_call at a time.
Decoded decode_pixels(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt = {},
                      uint32_t rows_per_call = 1);

// Colour-mapped pixels through their colormap.
Image apply_colormap(const Decoded& d);

// Test-side YCbCr to RGB (double precision, T.871) of raw planes, replicating subsampled
// components.
Image planes_to_rgb(const Decoded& d);

}  // namespace jpeg_test
