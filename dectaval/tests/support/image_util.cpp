// Test images and the stb oracles (test-only; no deliverable uses them).
#include "tests/support/image_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "suite/test_support.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

namespace jpeg_test {

// Builds synthetic images and component planes, measures how far two images differ, and wraps
// stb's JPEG writer and reader as a second codec to compare with. make_test_image mixes gradients,
// hard edges and noise; size and seed determine the picture, because the generator is drawn twice
// for the disc and once per pixel in row order. ycc_planes is sampled_planes with a
// colour-converting box filter as its callback. psnr and max_abs_diff see only the flat sample
// arrays, so images of different shape but equal sample count are still compared.
Image make_test_image(int width, int height, uint64_t seed) {
    suite::test::Rng rng(seed);
    Image img{width, height, 3, std::vector<uint8_t>(size_t(width) * height * 3)};
    const double cx = width * (0.3 + 0.4 * double(rng.next() % 100) / 100);
    const double cy = height * (0.3 + 0.4 * double(rng.next() % 100) / 100);
    const double radius = 0.3 * (width < height ? width : height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double fx = double(x) / width, fy = double(y) / height;
            double r = 200 * fx + 30 * std::sin(fy * 9);
            double g = 60 + 150 * fy + 20 * std::cos(fx * 13);
            double b = 128 + 100 * std::sin((fx + fy) * 5);
            const double d = std::hypot(x - cx, y - cy);
            if (d < radius) {  // a disc with a hard edge and stripes
                r = 240 - 0.5 * d;
                g = 40 + 60 * ((x / 3 + y / 5) % 2);
                b = 30;
            }
            // Applied after the disc, so tiles cut through it. Tiles are 16x16 and lie on
            // diagonals where the tile column and row add up to a multiple of 7, starting with the
            // top left one.
            if ((x / 16 + y / 16) % 7 == 0) r = g = b = 20;  // dark tiles
            // From -8 to 8, and the same for all three channels, so the noise is mostly in
            // brightness.
            const int noise = int(rng.next() % 17) - 8;
            auto px = [&](double v) {
                int i = int(v) + noise;
                return uint8_t(i < 0 ? 0 : i > 255 ? 255 : i);
            };
            uint8_t* p = &img.px[(size_t(y) * width + x) * 3];
            p[0] = px(r);
            p[1] = px(g);
            p[2] = px(b);
        }
    }
    return img;
}

std::vector<std::vector<uint8_t>> sampled_planes(
    const Image& img, const std::vector<std::pair<int, int>>& samp,
    const std::function<uint8_t(size_t c, int x, int y, int fx, int fy)>& sample) {
    int max_h = 1, max_v = 1;
    for (auto [h, v] : samp) {
        max_h = std::max(max_h, h);
        max_v = std::max(max_v, v);
    }
    std::vector<std::vector<uint8_t>> planes;
    for (size_t c = 0; c < samp.size(); ++c) {
        // Image pixels per plane sample in each direction, exact only when the component's factor
        // divides the maximum.
        const int fx = max_h / samp[c].first, fy = max_v / samp[c].second;
        // Rounded up so that the last odd column gets a sample: width 17 at factor 1 of 2 gives
        // (17 + 1) / 2 = 9.
        const int pw = (img.width * samp[c].first + max_h - 1) / max_h;
        const int ph = (img.height * samp[c].second + max_v - 1) / max_v;
        std::vector<uint8_t> p(size_t(pw) * ph);
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) p[size_t(y) * pw + x] = sample(c, x, y, fx, fy);
        }
        planes.push_back(std::move(p));
    }
    return planes;
}

// JFIF YCbCr planes of an RGB image, chroma box-filtered to the sampling factors.
std::vector<std::vector<uint8_t>> ycc_planes(const Image& rgb,
                                             const std::vector<std::pair<int, int>>& samp) {
    auto clamp8 = [](double v) {
        const long r = std::lround(v);
        return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    return sampled_planes(rgb, samp, [&](size_t c, int x, int y, int fx, int fy) {
        double sum = 0;
        int n = 0;
        for (int dy = 0; dy < fy; ++dy) {
            for (int dx = 0; dx < fx; ++dx) {
                // Repeats the edge pixel: at width 17 and fx 2, sample 8 averages columns 16 and
                // 17, and 17 becomes 16.
                const int sx = std::min(x * fx + dx, rgb.width - 1);
                const int sy = std::min(y * fy + dy, rgb.height - 1);
                const double r = rgb.at(sx, sy, 0), g = rgb.at(sx, sy, 1), b = rgb.at(sx, sy, 2);
                const double v[3] = {0.299 * r + 0.587 * g + 0.114 * b,
                                     128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
                                     128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
                // Components past the third receive luma.
                sum += v[c < 3 ? c : 0];
                ++n;
            }
        }
        return clamp8(sum / n);
    });
}

double psnr(const Image& a, const Image& b) {
    // A mismatch in size, or no samples, scores 0 and so fails a minimum-quality check.
    if (a.px.size() != b.px.size() || a.px.empty()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - double(b.px[i]);
        se += d * d;
    }
    // Identical images would divide by zero; 99 stands for a perfect match. By comparison, an
    // error of 1 in every sample gives about 48.1 dB.
    if (se == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(a.px.size()) / se);
}

int max_abs_diff(const Image& a, const Image& b) {
    // 256 is above the largest possible difference of 255, so a size mismatch exceeds any real
    // tolerance.
    if (a.px.size() != b.px.size()) return 256;
    int m = 0;
    for (size_t i = 0; i < a.px.size(); ++i) m = std::max(m, std::abs(int(a.px[i]) - int(b.px[i])));
    return m;
}

std::vector<uint8_t> stb_encode_jpeg(const Image& img, int quality) {
    std::vector<uint8_t> out;
    // stb delivers the output in pieces, so the callback appends. It captures nothing, as a plain
    // function pointer is needed, and reaches out through ctx.
    stbi_write_jpg_to_func(
        [](void* ctx, void* data, int size) {
            auto* v = static_cast<std::vector<uint8_t>*>(ctx);
            const auto* p = static_cast<const uint8_t*>(data);
            v->insert(v->end(), p, p + size);
        },
        &out, img.width, img.height, img.comps, img.px.data(), quality);
    return out;
}

// req_comps must be 1 to 4: stb converts to that count, whereas 0 would ask for the file's own
// count and leave the copy empty. A failed decode returns a default Image.
Image stb_decode(const std::vector<uint8_t>& jpeg, int req_comps) {
    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &n, req_comps);
    Image img;
    if (!p) return img;
    img.width = w;
    img.height = h;
    img.comps = req_comps;
    img.px.assign(p, p + size_t(w) * h * req_comps);
    stbi_image_free(p);
    return img;
}

bool stb_decode_and_free(const std::vector<uint8_t>& jpeg, int req_comps) {
    int w = 0, h = 0, n = 0;
    stbi_uc* p = stbi_load_from_memory(jpeg.data(), int(jpeg.size()), &w, &h, &n, req_comps);
    stbi_image_free(p);
    // Only tests whether decoding succeeded; the pixels are already freed. stbi_image_free accepts
    // the null pointer of a failed decode.
    return p != nullptr;
}

}  // namespace jpeg_test
