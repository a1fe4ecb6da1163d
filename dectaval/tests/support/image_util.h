// Test images: synthetic sources, comparisons, and the independent encoder and decoder of
// stb_image(_write), which serve as oracles only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace jpeg_test {

struct Image {
    int width = 0;
    int height = 0;
    int comps = 0;
    std::vector<uint8_t> px;  // interleaved rows
    uint8_t at(int x, int y, int c) const { return px[(size_t(y) * width + x) * comps + c]; }
};

// A photograph-like RGB test image: smooth colour fields, hard edges and fine texture.
Image make_test_image(int width, int height, uint64_t seed);

// Component planes of an image for sampling factors samp ((h, v) per component), each at its
// sampled size: sample(c, x, y, fx, fy) gives plane c's value at (x, y), which covers image
// pixels from (x * fx, y * fy) on (fx, fy the component's subsampling ratios).
std::vector<std::vector<uint8_t>> sampled_planes(
    const Image& img, const std::vector<std::pair<int, int>>& samp,
    const std::function<uint8_t(size_t c, int x, int y, int fx, int fy)>& sample);

// JFIF YCbCr planes (T.871, double precision) of an RGB image, each component box-averaged
// to its sampling.
std::vector<std::vector<uint8_t>> ycc_planes(const Image& rgb,
                                             const std::vector<std::pair<int, int>>& samp);

double psnr(const Image& a, const Image& b);
int max_abs_diff(const Image& a, const Image& b);

// stb_image_write's baseline JPEG (4:2:0 at quality 90 and below, else 4:4:4).
std::vector<uint8_t> stb_encode_jpeg(const Image& img, int quality);
// stb_image's decode; an empty image when it refuses the data.
Image stb_decode(const std::vector<uint8_t>& jpeg, int req_comps);
// stb_image's decode with its result freed at once (no copy): false when it refuses the data.
bool stb_decode_and_free(const std::vector<uint8_t>& jpeg, int req_comps);

}  // namespace jpeg_test
