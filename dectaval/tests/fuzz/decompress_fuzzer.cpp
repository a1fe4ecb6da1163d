// Arbitrary bytes through header reading and decompression, with the options taken from the
// data's last two bytes (unless those are an EOI marker, which keeps the defaults): pixels in every
// output colour space, scale and DCT method, raw planes, buffered-image output passes, coefficient
// arrays (optionally written again as another datastream, which is then decoded), saved markers,
// tables-only datastreams and a second image, from memory, stdio or a source that suspends, on
// the portable kernels and on this processor's. Images over 4 million pixels (1
// million in buffered mode, where every pass decodes the image again) are refused before decoding
// starts.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dectaval.h"
#include "suite/cpu.h"
#include "suite/fuzz.h"
#include "tests/support/jpeg_test_util.h"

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
constexpr uint64_t kMaxBufferedPixels = uint64_t{1} << 20;
constexpr int kMaxOutputPasses = 8;
// A suspending source is retried until it makes progress; far more than any input here needs.
constexpr int kMaxRetries = 1 << 24;

// Everything the decoding touches lives here, outside the frames the error exit leaves.
struct Session {
    Trap trap;
    jpeg_decompress_struct cinfo;
    jpeg_test::SlowSource slow;
    bool suspending = false;
    FILE* file = nullptr;
    std::vector<uint8_t> store;
    std::vector<jpeg_sample*> rows[MAX_COMPONENTS];
    jpeg_sample** planes[MAX_COMPONENTS];
    uint64_t sink = 0;  // keeps the reads of saved markers and coefficients alive
    // Transcoding: the writer, its output and the decoder that reads it back.
    jpeg_compress_struct writer;
    bool writer_live = false;
    jpeg_decompress_struct reader;
    bool reader_live = false;
    unsigned char* out = nullptr;
    size_t out_size = 0;
};

// Calls f again while a suspending source makes it report suspension (a zero result).
template <typename F>
auto retry(Session* s, F f) {
    auto r = f();
    for (int n = 0; !r && s->suspending && n < kMaxRetries; ++n) r = f();
    return r;
}

void setup_raw(Session* s) {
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
}

void setup_pixels(Session* s, uint32_t rows_per_call) {
    jpeg_decompress_struct* c = &s->cinfo;
    const size_t stride = size_t(c->output_width) * c->output_components;
    s->store.assign(stride * rows_per_call, 0);
    s->rows[0].clear();
    for (uint32_t r = 0; r < rows_per_call; ++r) s->rows[0].push_back(s->store.data() + r * stride);
}

// One output pass: every row as pixels or every iMCU row as raw planes.
void read_output(Session* s, uint32_t rows_per_call) {
    jpeg_decompress_struct* c = &s->cinfo;
    if (c->raw_data_out) {
        const uint32_t imcu = uint32_t(c->max_v_samp_factor * c->min_DCT_v_scaled_size);
        while (c->output_scanline < c->output_height) {
            if (!retry(s, [&] { return jpeg_read_raw_data(c, s->planes, imcu); })) break;
        }
    } else {
        while (c->output_scanline < c->output_height) {
            if (!retry(s, [&] { return jpeg_read_scanlines(c, s->rows[0].data(), rows_per_call); }))
                break;
        }
    }
}

// Output passes as scans arrive, the last one after the whole input.
void read_buffered(Session* s, uint32_t rows_per_call) {
    jpeg_decompress_struct* c = &s->cinfo;
    for (int pass = 0; pass < kMaxOutputPasses; ++pass) {
        const bool last = pass == kMaxOutputPasses - 1;
        if (last) {
            while (!jpeg_input_complete(c)) {
                if (retry(s, [&] { return jpeg_consume_input(c); }) == JPEG_SUSPENDED) break;
            }
        }
        const int scan = c->input_scan_number;
        if (c->quantize_colors) {
            // Alternate the one-pass and two-pass maps.
            c->colormap = nullptr;
            c->two_pass_quantize = pass & 1;
        }
        if (!retry(s, [&] { return jpeg_start_output(c, scan); })) return;
        read_output(s, rows_per_call);
        if (!retry(s, [&] { return jpeg_finish_output(c); })) return;
        if (jpeg_input_complete(c) && c->output_scan_number >= c->input_scan_number) return;
        // Take in the next scan (or the rest of the current one).
        int r;
        do {
            r = retry(s, [&] { return jpeg_consume_input(c); });
        } while (r == JPEG_ROW_COMPLETED || r == JPEG_REACHED_SOS);
    }
}

void end_transcode(Session* s) {
    if (s->writer_live) jpeg_destroy_compress(&s->writer);
    if (s->reader_live) jpeg_destroy_decompress(&s->reader);
    s->writer_live = s->reader_live = false;
    std::free(s->out);
    s->out = nullptr;
    s->out_size = 0;
}

// The coefficients written again (knobs bit 1 arithmetic coding, bit 2 progressive, bit 3 a
// restart every MCU row, bit 4 optimised Huffman tables), and that datastream decoded.
void transcode(Session* s, jpeg_virt_barray* arrays, uint8_t knobs) {
    end_transcode(s);  // the first image's, with a second image
    jpeg_compress_struct* w = &s->writer;
    w->err = &s->trap.pub;
    jpeg_create_compress(w);
    s->writer_live = true;
    jpeg_copy_critical_parameters(&s->cinfo, w);
    w->arith_code = (knobs >> 1) & 1;
    if (knobs & 4) jpeg_simple_progression(w);
    if (knobs & 8) w->restart_rows = 1;
    w->optimize_coding = !w->arith_code && (knobs & 16);
    jpeg_mem_dest(w, &s->out, &s->out_size);
    jpeg_write_coefficients(w, arrays);
    jpeg_finish_compress(w);

    jpeg_decompress_struct* r = &s->reader;
    r->err = &s->trap.pub;
    jpeg_create_decompress(r);
    s->reader_live = true;
    jpeg_mem_src(r, s->out, s->out_size);
    if (jpeg_read_header(r, TRUE) != JPEG_HEADER_OK || !jpeg_start_decompress(r)) return;
    std::vector<jpeg_sample>& row = s->store;
    row.assign(size_t(r->output_width) * r->output_components, 0);
    jpeg_sample* rows[1] = {row.data()};
    while (r->output_scanline < r->output_height) {
        if (!jpeg_read_scanlines(r, rows, 1)) break;
        s->sink += row[0];
    }
    jpeg_finish_decompress(r);
}

void read_coefficients(Session* s, uint8_t knobs) {
    jpeg_decompress_struct* c = &s->cinfo;
    jpeg_virt_barray* arrays = retry(s, [&] { return jpeg_read_coefficients(c); });
    if (!arrays) return;
    if (knobs & 1) transcode(s, arrays, knobs);
    j_common_ptr common = reinterpret_cast<j_common_ptr>(c);
    for (int ci = 0; ci < c->num_components; ++ci) {
        const jpeg_component_info& comp = c->comp_info[ci];
        for (uint32_t row = 0; row < comp.height_in_blocks; ++row) {
            jpeg_block_array blocks = c->mem->access_virt_barray(common, arrays[ci], row, 1, FALSE);
            for (uint32_t b = 0; b < comp.width_in_blocks; ++b)
                s->sink += static_cast<uint16_t>(blocks[0][b][0] + blocks[0][b][63]);
        }
    }
}

// A caller's processor for APP15: reads the length and skips the rest through the source.
boolean skip_marker(j_decompress_ptr c) {
    jpeg_source_mgr* src = c->src;
    long length = 0;
    for (int i = 0; i < 2; ++i) {
        if (src->bytes_in_buffer == 0 && !src->fill_input_buffer(c)) return FALSE;
        length = (length << 8) | *src->next_input_byte++;
        --src->bytes_in_buffer;
    }
    if (length > 2) src->skip_input_data(c, length - 2);
    return TRUE;
}

void sum_markers(Session* s) {
    for (jpeg_saved_marker_ptr m = s->cinfo.marker_list; m; m = m->next) {
        s->sink += m->marker_code + m->stored_length;
        for (uint32_t i = 0; i < m->data_length; ++i) s->sink += m->data[i];
    }
}

// knobs (last byte): bits 0-1 DCT method, 2 smoothing, 3 fancy upsampling, 4-6 scale (5: n/8
// by the image size), 7 raw data; with coefficients, the transcoding bits of transcode(). mode (the
// byte before): bits 0-2 output colour space (0 keeps the default, 7 quantizes the default: knobs
// bit 0 two-pass, bits 1-2 dither mode, bits 5-6 the colour count; in buffered mode every quantizer
// is enabled and passes alternate between them), 3-4 plain / buffered image / coefficients /
// buffered image over raw planes, 5 suspending source, 6 stdio source, 7 saved markers (APP15
// through a processor of its own), tables-only datastreams and a second image.
void decode(Session* s, uint8_t knobs, uint8_t mode) {
    static const uint32_t kScales[8][2] = {{1, 1}, {1, 2}, {1, 4}, {1, 8},
                                           {2, 1}, {3, 8}, {1, 1}, {7, 8}};
    static const jpeg_colorspace kSpaces[8] = {JCS_UNKNOWN, JCS_GRAYSCALE, JCS_RGB,
                                               JCS_YCbCr,   JCS_CMYK,      JCS_YCCK,
                                               JCS_UNKNOWN, JCS_UNKNOWN};
    jpeg_decompress_struct* c = &s->cinfo;
    const bool extras = mode & 0x80;
    if (extras) {
        const unsigned limit = (knobs & 1) ? 0xFFFF : 16;
        jpeg_save_markers(c, JPEG_COM, limit);
        for (int m = 0; m < 16; ++m) jpeg_save_markers(c, JPEG_APP0 + m, limit);
        // The processor reads the source directly, which a suspending source cannot restart.
        if (!s->suspending) jpeg_set_marker_processor(c, JPEG_APP0 + 15, skip_marker);
    }
    const int flow = (mode >> 3) & 3;
    for (int image = 0; image < (extras ? 2 : 1); ++image) {
        int header = retry(s, [&] { return jpeg_read_header(c, !extras); });
        if (header == JPEG_HEADER_TABLES_ONLY)
            header = retry(s, [&] { return jpeg_read_header(c, TRUE); });
        if (header != JPEG_HEADER_OK) return;
        if (extras) sum_markers(s);
        s->sink += jpeg_has_multiple_scans(c);
        const uint64_t pixels = uint64_t{c->image_width} * c->image_height;
        if (pixels > (flow == 1 || flow == 3 ? kMaxBufferedPixels : kMaxPixels)) return;
        if (flow == 2) {
            read_coefficients(s, knobs);
        } else {
            c->dct_method = jpeg_dct_method(knobs % 3);
            c->do_block_smoothing = (knobs >> 2) & 1;
            c->do_fancy_upsampling = (knobs >> 3) & 1;
            c->scale_num = kScales[(knobs >> 4) & 7][0];
            c->scale_denom = kScales[(knobs >> 4) & 7][1];
            // Scale 5 is n/8 with n = 1..16 from the image size, so every scale is reached.
            if (((knobs >> 4) & 7) == 5) c->scale_num = 1 + (c->image_width + c->image_height) % 16;
            c->raw_data_out = flow == 3 || ((knobs >> 7) & 1);
            c->buffered_image = flow == 1 || flow == 3;
            if (((knobs >> 4) & 7) == 6) c->out_color_space = JCS_GRAYSCALE;
            if ((mode & 7) != 0 && (mode & 7) != 7) c->out_color_space = kSpaces[mode & 7];
            if ((mode & 7) == 7) {
                static const int kColors[4] = {256, 64, 16, 8};
                c->quantize_colors = TRUE;
                c->two_pass_quantize = knobs & 1;
                c->dither_mode = jpeg_dither_mode(((knobs >> 1) & 3) % 3);
                c->desired_colors = kColors[(knobs >> 5) & 3];
                if (c->buffered_image) {
                    c->enable_one_pass_quant = TRUE;
                    c->enable_two_pass_quant = TRUE;
                }
            }
            jpeg_calc_output_dimensions(c);
            if (!retry(s, [&] { return jpeg_start_decompress(c); })) return;
            const uint32_t rows_per_call = 1 + (knobs & 3) * 5;
            if (c->raw_data_out)
                setup_raw(s);
            else
                setup_pixels(s, rows_per_call);
            if (c->buffered_image)
                read_buffered(s, rows_per_call);
            else
                read_output(s, rows_per_call);
        }
        if (!retry(s, [&] { return jpeg_finish_decompress(c); })) return;
    }
}

void set_source(Session* s, const uint8_t* data, size_t size, uint8_t mode) {
    s->suspending = mode & 0x20;
    if (s->suspending) {
        s->slow.install(&s->cinfo, data, size);
        return;
    }
    if (mode & 0x40) {
        s->file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
        if (s->file) {
            jpeg_stdio_src(&s->cinfo, s->file);
            return;
        }
    }
    jpeg_mem_src(&s->cinfo, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Session s;
    s.cinfo.err = jpeg_std_error(&s.trap.pub);
    s.trap.pub.error_exit = error_exit;
    s.trap.pub.output_message = output_message;
    jpeg_create_decompress(&s.cinfo);
    // A datastream ending in EOI decodes with the defaults; two bytes behind it (ignored by
    // the decoder) choose the options.
    const bool eoi = size >= 2 && data[size - 2] == 0xFF && data[size - 1] == JPEG_EOI;
    const uint8_t knobs = eoi ? 0 : data[size - 1];
    const uint8_t mode = eoi || size < 2 ? 0 : data[size - 2];
    // Inputs of odd length run on the portable kernels, the others on this processor's own.
    suite::cpu_set_test_mask(size % 2 ? 0u : ~0u);
    if (setjmp(s.trap.env) == 0) {
        set_source(&s, data, size, mode);
        decode(&s, knobs, mode);
    }
    jpeg_destroy_decompress(&s.cinfo);
    end_transcode(&s);
    if (s.file) fclose(s.file);
    s.file = nullptr;
    return 0;
}
