// Arbitrary bytes through header reading and decompression, with parameters taken from the
// data's last byte; images over 4 million pixels are refused before decoding starts.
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

void decode(Session* s, const uint8_t* data, size_t size, uint8_t knobs) {
    jpeg_decompress_struct* c = &s->cinfo;
    jpeg_mem_src(c, data, size);
    if (jpeg_read_header(c, TRUE) != JPEG_HEADER_OK) return;
    if (uint64_t{c->image_width} * c->image_height > kMaxPixels) return;
    c->raw_data_out = TRUE;
    c->do_fancy_upsampling = FALSE;
    c->dct_method = jpeg_dct_method(knobs % 3);
    c->do_block_smoothing = (knobs >> 2) & 1;
    jpeg_start_decompress(c);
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
