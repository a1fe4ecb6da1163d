// Test-side stand-in for compression master control: sets the frame and scan fields of a
// compression object and runs the library's marker writer and Huffman encoder over given
// coefficient blocks, one pass per scan (two with optimal tables). Also reads a datastream
// back into coefficient blocks through jpeg_read_coefficients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dectaval.h"
#include "tests/support/jpeg_test_util.h"
#include "tests/support/recoder.h"

namespace jpeg_test {

// Geometry of img's components for its size and sampling (zeroed blocks, whole MCUs).
void setup_blocks(CoefImage* img);

// An image of zero blocks; samp holds each component's (h, v); ids 1, 2, ...; quantization
// table 0 for the first component, 1 for the others.
CoefImage blank_image(int width, int height, const std::vector<std::pair<int, int>>& samp);

// Random blocks: about half the coefficients zero, the others spread over the whole coded
// range (DC within +-1023, so that differences reach category 11; AC within +-1023), with
// long zero runs, lone last coefficients and all-zero blocks mixed in.
void fill_random_blocks(CoefImage* img, uint64_t seed);

// A destination whose buffer, while `allow` is set, is never emptied by the library: a full
// buffer suspends, and the driver takes the bytes written so far (drain) before it gives the
// MCU again. Otherwise a full buffer is emptied at once. The bytes collect in `out`.
struct SuspendingDest {
    jpeg_destination_mgr pub;
    unsigned char buf[1024];  // holds any MCU of the tests' blocks
    bool allow = false;
    unsigned suspensions = 0;
    std::vector<uint8_t> out;
    SuspendingDest();
    void drain();
};

// The fields master control sets: the frame from img (size, components with their id,
// sampling and quantization table, block counts; the object's entropy table numbers stay),
// and those of one scan (components, spectral selection, MCU layout).
void set_frame(j_compress_ptr cinfo, const CoefImage& img, bool progressive);
void select_scan(j_compress_ptr cinfo, const jpeg_scan_entry& scan);

struct DriveOptions {
    const jpeg_scan_entry* scans = nullptr;  // null: one interleaved sequential scan
    int num_scans = 0;
    bool progressive = false;
    bool optimize = false;  // a statistics pass before each scan's output
    uint32_t restart_interval = 0;
    // Instead of the memory destination: suspensions allowed while MCUs are coded in output
    // passes, each suspended MCU given again.
    SuspendingDest* suspending = nullptr;
};

// Runs inside catch_error on an object after jpeg_set_defaults (and any table or colour-space
// choice): the frame takes img's size, components (id, sampling, quantization table) and the
// object's entropy table numbers. The datastream goes to a memory destination; *buf (malloc'd,
// the caller frees it) and *size receive it, also after an error.
void drive_encoder(j_compress_ptr cinfo, const CoefImage& img, const DriveOptions& opt,
                   unsigned char** buf, size_t* size);

struct Encoded {
    int error = 0;
    std::string error_text;
    std::vector<uint8_t> bytes;
};
Encoded encode_blocks(Compressor& c, const CoefImage& img, const DriveOptions& opt);

// The coefficients of a datastream, through jpeg_read_coefficients; error holds a failure.
struct ReadBack {
    int error = 0;
    std::string error_text;
    std::vector<int> warnings;
    CoefImage img;
};
ReadBack read_blocks(const std::vector<uint8_t>& jpeg);

// Index of the first real block (inside width_in_blocks x height_in_blocks) where a and b
// differ, as "component c block x,y", or "" when all agree.
std::string first_block_difference(const CoefImage& a, const CoefImage& b);

}  // namespace jpeg_test
