// Arbitrary bytes through header reading and decompression to pixels or raw planes, with the
// options taken from the data's last byte; images over 4 million pixels are refused before
// decoding starts.
#include <csetjmp>
#include <cstring>
#include <vector>

#include "dectaval.h"
#include "suite/fuzz.h"

namespace {

struct Trap {
    jpeg_error_mgr pub;
    std::jmp_buf env;
};

void error_exit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<Trap*>(cinfo->err)->env, 1);
}
void output_message(j_common_ptr) {}

constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

// Everything the decoding touches lives here, outside the frame the error exit leaves.
struct Session {
    Trap trap;
    jpeg_decompress_struct cinfo;
    std::vector<uint8_t> store;
    std::vector<jpeg_sample*> rows[MAX_COMPONENTS];
    jpeg_sample** planes[MAX_COMPONENTS];
};

void read_raw(Session* s) {
    jpeg_decompress_struct* c = &s->cinfo;
    size_t total = 0;
    for (int ci = 0; ci < c->num_components; ++ci) {
        const jpeg_component_info& comp = c->comp_info[ci];
        total += size_t(comp.width_in_blocks) * comp.DCT_h_scaled_size * comp.v_samp_factor *
                 comp.DCT_v_scaled_size;
    }
    s->store.assign(total, 0);
    size_t at = 0;
    for (int ci = 0; ci < c->num_components; ++ci) {
        const jpeg_component_info& comp = c->comp_info[ci];
        const size_t stride = size_t(comp.width_in_blocks) * comp.DCT_h_scaled_size;
        s->rows[ci].clear();
        for (int r = 0; r < comp.v_samp_factor * comp.DCT_v_scaled_size; ++r) {
            s->rows[ci].push_back(s->store.data() + at);
            at += stride;
        }
        s->planes[ci] = s->rows[ci].data();
    }
    const uint32_t imcu = uint32_t(c->max_v_samp_factor * c->min_DCT_v_scaled_size);
    while (c->output_scanline < c->output_height) {
        if (!jpeg_read_raw_data(c, s->planes, imcu)) break;
    }
}

void read_pixels(Session* s, uint32_t rows_per_call) {
    jpeg_decompress_struct* c = &s->cinfo;
    const size_t stride = size_t(c->output_width) * c->output_components;
    s->store.assign(stride * rows_per_call, 0);
    s->rows[0].clear();
    for (uint32_t r = 0; r < rows_per_call; ++r) s->rows[0].push_back(s->store.data() + r * stride);
    while (c->output_scanline < c->output_height) {
        if (!jpeg_read_scanlines(c, s->rows[0].data(), rows_per_call)) break;
    }
}

// knobs: bits 0-1 DCT method, 2 smoothing, 3 fancy upsampling, 4-6 scale, 7 raw data.
void decode(Session* s, const uint8_t* data, size_t size, uint8_t knobs) {
    static const uint32_t kScales[8][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 8},
                                           {2, 1}, {3, 8}, {1, 1}, {7, 8}};
    jpeg_decompress_struct* c = &s->cinfo;
    jpeg_mem_src(c, data, size);
    if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK) return;
    if (uint64_t{c->image_width} * c->image_height > kMaxPixels) return;
    c->dct_method = jpeg_dct_method(knobs % 3);
    c->do_block_smoothing = (knobs >> 2) & 1;
    c->do_fancy_upsampling = (knobs >> 3) & 1;
    c->scale_num = kScales[(knobs >> 4) & 7][0];
    c->scale_denom = kScales[(knobs >> 4) & 7][1];
    c->raw_data_out = (knobs >> 7) & 1;
    if (((knobs >> 4) & 7) == 6) c->out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(c);
    if (c->raw_data_out) {
        read_raw(s);
    } else {
        read_pixels(s, 1 + (knobs & 3) * 5);
    }
    jpeg_finish_decompress(c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Session s;
    s.cinfo.err = jpeg_std_error(&s.trap.pub);
    s.trap.pub.error_exit = error_exit;
    s.trap.pub.output_message = output_message;
    jpeg_create_decompress(&s.cinfo);
    if (setjmp(s.trap.env) == 0) decode(&s, data, size, data[size - 1]);
    jpeg_destroy_decompress(&s.cinfo);
    return 0;
}
