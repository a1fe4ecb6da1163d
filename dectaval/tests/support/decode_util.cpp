// Decoding helpers for tests.
#include "tests/support/decode_util.h"

#include <cmath>
#include <cstring>

namespace jpeg_test {

namespace {

// Decodes a datastream in memory into component planes or interleaved scanlines, and turns either
// result into an image that can be compared directly. Both decoders run start, a read loop and
// finish inside one catch_error call, then copy the trap's text and warnings whether or not that
// body got to its end. start applies opt.setup between the header and jpeg_start_decompress,
// because the output size is computed from those parameters. apply_colormap and planes_to_rgb need
// only the finished Decoded, not the decompressor.
bool start(Decompressor& d, const std::vector<uint8_t>& jpeg, const DecodeOptions& opt, bool raw,
           Decoded* out) {
    d.source(jpeg, opt.feed);
    int r = d.until_done([&] { return jpeg_read_header(&d.cinfo, TRUE); });
    if (r != JPEG_HEADER_OK) return false;
    // The comparison is strict: with the default limit of 16777216, an image of 4096 x 4096 passes
    // and one of 4097 x 4096 is refused.
    if (uint64_t{d.cinfo.image_width} * d.cinfo.image_height > opt.max_pixels) {
        out->refused = true;
        return false;
    }
    // Set ahead of opt.setup, so a setup function that changes raw_data_out has the last word.
    d.cinfo.raw_data_out = raw;
    if (opt.setup) opt.setup(&d.cinfo);
    if (!d.until_done([&] { return jpeg_start_decompress(&d.cinfo); })) return false;
    out->output_width = d.cinfo.output_width;
    out->output_height = d.cinfo.output_height;
    out->jpeg_color_space = d.cinfo.jpeg_color_space;
    return true;
}

// Call it only once output_scanline has reached output_height; libjpeg's contract makes finishing
// with rows left an error.
void finish(Decompressor& d) {
    d.until_done([&] { return jpeg_finish_decompress(&d.cinfo); });
}

}  // namespace

Decoded decode_raw(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt) {
    Decoded out;
    Decompressor d;
    // Plane buffers live outside the trapped frame.
    std::vector<std::vector<uint8_t>> store;
    std::vector<std::vector<jpeg_sample*>> rows;
    std::vector<jpeg_sample**> planes;
    out.error = catch_error(d.trap, [&] {
        if (!start(d, jpeg, opt, true, &out)) return;
        const jpeg_decompress_struct& c = d.cinfo;
        const int n = c.num_components;
        store.resize(size_t(n));
        rows.resize(size_t(n));
        planes.resize(size_t(n));
        out.planes.resize(size_t(n));
        // Lines in one iMCU row, the unit of jpeg_read_raw_data: 4:2:0 at full scale gives 2 * 8 =
        // 16, for which luma fills 16 rows and chroma 8.
        const uint32_t imcu = uint32_t(c.max_v_samp_factor * c.min_DCT_v_scaled_size);
        for (int ci = 0; ci < n; ++ci) {
            const jpeg_component_info& comp = c.comp_info[ci];
            // Rows are whole blocks wide, since raw output includes the padding: a full-size
            // component 17 samples wide has 3 blocks and a stride of 24.
            const uint32_t stride = comp.width_in_blocks * uint32_t(comp.DCT_h_scaled_size);
            const uint32_t nrows = uint32_t(comp.v_samp_factor * comp.DCT_v_scaled_size);
            store[size_t(ci)].assign(size_t(stride) * nrows, 0);
            for (uint32_t r = 0; r < nrows; ++r) {
                rows[size_t(ci)].push_back(store[size_t(ci)].data() + size_t(r) * stride);
            }
            planes[size_t(ci)] = rows[size_t(ci)].data();
            Image& p = out.planes[size_t(ci)];
            p.width = int(comp.downsampled_width);
            p.height = int(comp.downsampled_height);
            p.comps = 1;
            p.px.assign(size_t(p.width) * p.height, 0);
            // Output pixels per sample: 4:2:0 chroma gives 2 * 8 / (1 * 8) = 2, luma 1. The
            // division is exact only where the factors divide evenly.
            out.rep_x.push_back(c.max_h_samp_factor * c.min_DCT_h_scaled_size /
                                (comp.h_samp_factor * comp.DCT_h_scaled_size));
            out.rep_y.push_back(c.max_v_samp_factor * c.min_DCT_v_scaled_size /
                                (comp.v_samp_factor * comp.DCT_v_scaled_size));
        }
        uint32_t imcu_row = 0;
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            const uint32_t got =
                d.until_done([&] { return jpeg_read_raw_data(&d.cinfo, planes.data(), imcu); });
            if (!got) return;
            for (int ci = 0; ci < n; ++ci) {
                const jpeg_component_info& comp = c.comp_info[ci];
                const int nrows = comp.v_samp_factor * comp.DCT_v_scaled_size;
                Image& p = out.planes[size_t(ci)];
                for (int r = 0; r < nrows; ++r) {
                    // The last iMCU row can reach below the plane. With 4:2:0 and height 20,
                    // chroma has 10 rows; the second pass yields y = 8 to 15 and only 8 and 9 are
                    // kept.
                    const int y = int(imcu_row) * nrows + r;
                    if (y >= p.height) break;
                    // Copied before the next read, which reuses the same row buffers; taking
                    // p.width samples drops the block padding.
                    std::memcpy(&p.px[size_t(y) * p.width], rows[size_t(ci)][size_t(r)],
                                size_t(p.width));
                }
            }
            ++imcu_row;
        }
        finish(d);
    });
    out.error_text = d.trap.text;
    out.warnings = d.trap.warnings;
    out.warning_texts = d.trap.warning_texts;
    return out;
}

Decoded decode_pixels(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt,
                      uint32_t rows_per_call) {
    Decoded out;
    Decompressor d;
    std::vector<jpeg_sample*> rows;
    out.error = catch_error(d.trap, [&] {
        if (!start(d, jpeg, opt, false, &out)) return;
        Image& img = out.pixels;
        img.width = int(d.cinfo.output_width);
        img.height = int(d.cinfo.output_height);
        img.comps = d.cinfo.output_components;
        img.px.assign(size_t(img.width) * img.height * img.comps, 0);
        while (d.cinfo.output_scanline < d.cinfo.output_height) {
            rows.clear();
            for (uint32_t k = 0; k < rows_per_call; ++k) {
                // Counted from the current output_scanline, so a call that delivers fewer rows
                // than offered is simply continued. rows_per_call has to be at least 1 for the
                // loop to advance.
                const uint32_t y = d.cinfo.output_scanline + k;
                if (y >= d.cinfo.output_height) break;
                rows.push_back(&img.px[size_t(y) * img.width * img.comps]);
            }
            const uint32_t n = uint32_t(rows.size());
            if (!d.until_done([&] { return jpeg_read_scanlines(&d.cinfo, rows.data(), n); })) {
                return;
            }
        }
        // The colormap is the decompressor's memory, so it is copied before finish lets the
        // library release it.
        if (d.cinfo.quantize_colors && d.cinfo.colormap) {
            for (int c = 0; c < d.cinfo.out_color_components; ++c) {
                const jpeg_sample* row = d.cinfo.colormap[c];
                out.colormap.emplace_back(row, row + d.cinfo.actual_colors);
            }
        }
        finish(d);
    });
    out.error_text = d.trap.text;
    out.warnings = d.trap.warnings;
    out.warning_texts = d.trap.warning_texts;
    return out;
}

// Each index becomes one sample per colormap row: with three rows, index 5 gives row0[5], row1[5],
// row2[5]. Indexes must lie below the row length.
Image apply_colormap(const Decoded& d) {
    Image img{d.pixels.width, d.pixels.height, int(d.colormap.size()), {}};
    for (uint8_t index : d.pixels.px)
        for (const auto& row : d.colormap) img.px.push_back(row[index]);
    return img;
}

// Needs the three planes and replication factors that decode_raw fills in, in the order Y, Cb, Cr.
Image planes_to_rgb(const Decoded& d) {
    Image img{int(d.output_width), int(d.output_height), 3, {}};
    img.px.assign(size_t(img.width) * img.height * 3, 0);
    auto sample = [&](int c, int x, int y) {
        const Image& p = d.planes[size_t(c)];
        // With a replication of 2, output columns 4 and 5 both read sample 2. The limits below
        // repeat the last column or row where the plane is too short.
        int px = x / d.rep_x[size_t(c)], py = y / d.rep_y[size_t(c)];
        if (px >= p.width) px = p.width - 1;
        if (py >= p.height) py = p.height - 1;
        return double(p.px[size_t(py) * p.width + px]);
    };
    auto clamp = [](double v) {
        const long r = std::lround(v);
        return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
    };
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) {
            const double Y = sample(0, x, y), cb = sample(1, x, y) - 128,
                         cr = sample(2, x, y) - 128;
            uint8_t* o = &img.px[(size_t(y) * img.width + x) * 3];
            // For Y 128, Cb 128, Cr 228 the red sum is 268.2 and is limited to 255, green is 56.6
            // and rounds to 57, blue stays 128.
            o[0] = clamp(Y + 1.402 * cr);
            o[1] = clamp(Y - 0.344136 * cb - 0.714136 * cr);
            o[2] = clamp(Y + 1.772 * cb);
        }
    }
    return img;
}

}  // namespace jpeg_test
