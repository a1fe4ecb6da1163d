// Compression helpers for tests and benchmarks.
#include "tests/support/compress_util.h"

#include <cstdlib>

namespace jpeg_test {

// Compresses img in memory and reports failure through the result's error code instead of letting
// it escape. opt.rows_per_call has to be at least 1, or the write loop would not advance.
Compressed compress_pixels(const Image& img, const CompressOptions& opt) {
    Compressed out;
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    std::vector<jpeg_sample*> rows(size_t(img.height));
    for (int y = 0; y < img.height; ++y) {
        // The library's row type is not const, though compression just reads the samples. The
        // size_t cast makes the whole offset product use the wide type.
        rows[size_t(y)] = const_cast<jpeg_sample*>(&img.px[size_t(y) * img.width * img.comps]);
    }
    out.error = catch_error(c.trap, [&] {
        c.cinfo.image_width = uint32_t(img.width);
        c.cinfo.image_height = uint32_t(img.height);
        c.cinfo.input_components = img.comps;
        c.cinfo.in_color_space = img.comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, opt.quality, TRUE);
        // Runs after the defaults and the quality are set, so its changes are not overwritten, and
        // before jpeg_start_compress, which fixes the parameters.
        if (opt.setup) opt.setup(&c.cinfo);
        // With buf null the library allocates the output and stores its address and size here; the
        // caller then has to free it.
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        jpeg_start_compress(&c.cinfo, TRUE);
        while (c.cinfo.input_scanline < c.cinfo.image_height) {
            // The last call takes what is left: 20 rows at 8 per call go in as 8, 8 and 4.
            const uint32_t n =
                std::min(opt.rows_per_call, c.cinfo.image_height - c.cinfo.input_scanline);
            jpeg_write_scanlines(&c.cinfo, rows.data() + c.cinfo.input_scanline, n);
        }
        jpeg_finish_compress(&c.cinfo);
    });
    out.error_text = c.trap.text;
    out.warnings = c.trap.warnings;
    if (out.error == 0) out.bytes.assign(buf, buf + size);
    std::free(buf);
    return out;
}

// Re-encodes a file by moving its quantized coefficients across, with no inverse or forward
// transform, so the coefficients themselves lose nothing.
Compressed transcode(const std::vector<uint8_t>& jpeg,
                     const std::function<void(j_compress_ptr)>& setup) {
    Compressed out;
    Decompressor d;
    Compressor c;
    unsigned char* buf = nullptr;
    size_t size = 0;
    // Errors of either object land in the trap of the one that raised them.
    auto run = [&] {
        d.source(jpeg, Feed::kMemory);
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_virt_barray* arrays = jpeg_read_coefficients(&d.cinfo);
        // Comes before setup because it resets the compressor's parameters to defaults plus the
        // source's own values.
        jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
        if (setup) setup(&c.cinfo);
        jpeg_mem_dest(&c.cinfo, &buf, &size);
        jpeg_write_coefficients(&c.cinfo, arrays);
        jpeg_finish_compress(&c.cinfo);
        // The decompressor owns the coefficient arrays, so it is finished after the compressor has
        // written them.
        jpeg_finish_decompress(&d.cinfo);
    };
    catch_error(d.trap, [&] { catch_error(c.trap, run); });
    if (d.trap.code) {
        out.error = d.trap.code;
        out.error_text = d.trap.text;
    } else {
        out.error = c.trap.code;
        out.error_text = c.trap.text;
    }
    out.warnings = d.trap.warnings;
    out.warnings.insert(out.warnings.end(), c.trap.warnings.begin(), c.trap.warnings.end());
    if (out.error == 0) out.bytes.assign(buf, buf + size);
    std::free(buf);
    return out;
}

Coefficients read_coefficients(const std::vector<uint8_t>& jpeg) {
    Coefficients out;
    Decompressor d;
    out.error = catch_error(d.trap, [&] {
        d.source(jpeg, Feed::kMemory);
        jpeg_read_header(&d.cinfo, TRUE);
        jpeg_virt_barray* arrays = jpeg_read_coefficients(&d.cinfo);
        for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
            const jpeg_component_info& comp = d.cinfo.comp_info[ci];
            // Blocks are stored in raster order, so coefficient k of the block at row, x is at
            // (row * width_in_blocks + x) * 64 + k.
            std::vector<int16_t> blocks;
            for (uint32_t row = 0; row < comp.height_in_blocks; ++row) {
                // Asks for one block row, read-only. The pointer is good until the next access to
                // the array, so the blocks are copied at once.
                jpeg_block_array b =
                    d.cinfo.mem->access_virt_barray(d.common(), arrays[ci], row, 1, FALSE);
                for (uint32_t x = 0; x < comp.width_in_blocks; ++x)
                    blocks.insert(blocks.end(), b[0][x], b[0][x] + DCTSIZE2);
            }
            out.comps.push_back(std::move(blocks));
        }
        jpeg_finish_decompress(&d.cinfo);
    });
    out.error_text = d.trap.text;
    out.warnings = d.trap.warnings;
    return out;
}

// Needs comp_info to exist, so it belongs after jpeg_set_defaults, for instance in a setup
// callback. samp must not have more pairs than the image has components.
void set_sampling(j_compress_ptr cinfo, const std::vector<std::pair<int, int>>& samp) {
    for (size_t i = 0; i < samp.size(); ++i) {
        cinfo->comp_info[i].h_samp_factor = samp[i].first;
        cinfo->comp_info[i].v_samp_factor = samp[i].second;
    }
}

std::vector<Segment> segments(const std::vector<uint8_t>& jpeg) {
    std::vector<Segment> out;
    size_t i = 0;
    while (i + 1 < jpeg.size()) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0x00 || jpeg[i + 1] == 0xFF) {
            ++i;  // entropy-coded data, stuffing or fill
            continue;
        }
        Segment s;
        s.code = jpeg[i + 1];
        i += 2;
        // These markers carry no length field. The mask covers 0xD0 to 0xD7: 0xD3 & 0xF8 is 0xD0.
        const bool standalone = s.code == 0xD8 || s.code == 0xD9 || (s.code & 0xF8) == 0xD0;
        if (!standalone && i + 2 <= jpeg.size()) {
            // The big-endian length counts its own two bytes, so a length of 67 means 65 bytes of
            // data.
            const size_t len = size_t(jpeg[i]) << 8 | jpeg[i + 1];
            // A segment cut off by the end of the file keeps the bytes that are there.
            const size_t end = std::min(jpeg.size(), i + len);
            s.data.assign(jpeg.begin() + long(i + 2), jpeg.begin() + long(end));
            i = end;
        }
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<Segment> segments_of(const std::vector<uint8_t>& jpeg, int code) {
    std::vector<Segment> out;
    for (Segment& s : segments(jpeg)) {
        // The list is a temporary owned by this loop, so its segments can be moved out; file order
        // is kept.
        if (s.code == code) out.push_back(std::move(s));
    }
    return out;
}

}  // namespace jpeg_test
