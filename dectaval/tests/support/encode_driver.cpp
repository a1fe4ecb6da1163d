// Test-side driver of the marker writer and Huffman encoder, and coefficient read-back.
#include "tests/support/encode_driver.h"

#include <cstdlib>
#include <cstring>
#include <random>

#include "jinternal.h"

namespace jpeg_test {

// Encodes given coefficient blocks by driving the marker writer and Huffman encoder directly, and
// reads blocks back for comparison. encode_blocks runs drive_encoder under the trap; that sets the
// frame once, then for each scan calls select_scan and one or two passes of run_mcus, which relies
// on the scan fields just set. Output goes to memory or to a SuspendingDest. read_blocks takes the
// opposite path, and first_block_difference compares the two images. setup_blocks must run after
// the components and their sampling factors are in place, since the maxima it hands to
// setup_geometry come from them.
void setup_blocks(CoefImage* img) {
    img->max_h = img->max_v = 1;
    for (const CoefComponent& c : img->comps) {
        img->max_h = std::max(img->max_h, c.h);
        img->max_v = std::max(img->max_v, c.v);
    }
    setup_geometry(img);
}

// Writes only the coefficients it picks, so blocks must be zero beforehand or old values remain.
// The order of draws from rng fixes the result for a seed; an extra draw changes everything after
// it.
void fill_random_blocks(CoefImage* img, uint64_t seed) {
    std::mt19937_64 rng(seed);
    // The extremes and +-1 get one case in eight each, as uniform draws would rarely hit them.
    // Otherwise limit 1023 gives rng() % 2047 - 1023, which is -1023 to 1023.
    auto value = [&](int limit) {
        switch (rng() % 8) {
            case 0:
                return limit;
            case 1:
                return -limit;
            case 2:
                return rng() % 2 ? 1 : -1;
            default:
                return int(rng() % (2 * limit + 1)) - limit;
        }
    };
    for (CoefComponent& c : img->comps) {
        for (size_t b = 0; b < c.coefs.size() / 64; ++b) {
            int16_t* blk = &c.coefs[b * 64];
            blk[0] = int16_t(value(1023));
            const int kind = int(rng() % 6);
            if (kind == 0) continue;  // DC only
            if (kind == 1) {          // one coefficient after a long run
                // Position 63 is last in zigzag order too, so 62 zeros precede it: three runs of
                // 16 and one of 14, with no end-of-block code unless the value drawn is 0.
                blk[63] = int16_t(value(1023));
                continue;
            }
            // One in 16 leaves about 4 of the 63 AC coefficients set in a sparse block; one in 2
            // leaves about 31.
            const int density = kind == 2 ? 16 : 2;  // sparse or half full
            for (int k = 1; k < 64; ++k) {
                if (rng() % density == 0) blk[k] = int16_t(value(1023));
            }
        }
    }
}

namespace {

SuspendingDest* suspending_of(j_compress_ptr cinfo) {
    // cinfo->dest points at pub, and the cast holds only while pub is the first member of
    // SuspendingDest.
    return reinterpret_cast<SuspendingDest*>(cinfo->dest);
}

}  // namespace

SuspendingDest::SuspendingDest() {
    // Clearing out lets one object serve several encodings; suspensions is not reset and keeps
    // counting across them.
    pub.init_destination = [](j_compress_ptr cinfo) {
        SuspendingDest* d = suspending_of(cinfo);
        d->out.clear();
        d->pub.next_output_byte = d->buf;
        d->pub.free_in_buffer = sizeof d->buf;
    };
    pub.empty_output_buffer = [](j_compress_ptr cinfo) -> boolean {
        SuspendingDest* d = suspending_of(cinfo);
        if (d->allow) {
            ++d->suspensions;
            return FALSE;
        }
        // The whole buffer is taken without looking at free_in_buffer: under libjpeg's contract
        // this call means the buffer is full, and the fields in pub may be out of date.
        d->out.insert(d->out.end(), d->buf, d->buf + sizeof d->buf);
        d->pub.next_output_byte = d->buf;
        d->pub.free_in_buffer = sizeof d->buf;
        return TRUE;
    };
    pub.term_destination = [](j_compress_ptr cinfo) { suspending_of(cinfo)->drain(); };
}

// Unlike empty_output_buffer it trusts pub: with free_in_buffer at 1000, the first 24 bytes are
// taken. After a suspension pub must therefore stand where the refused MCU began, or part of that
// MCU would be written twice.
void SuspendingDest::drain() {
    out.insert(out.end(), buf, buf + (sizeof buf - pub.free_in_buffer));
    pub.next_output_byte = buf;
    pub.free_in_buffer = sizeof buf;
}

namespace {

// Points into img without copying, so jpeg_block must be 64 consecutive int16_t. The const_cast is
// there for the encoder's parameter type; the blocks are shared by all passes and must not be
// changed.
jpeg_block* block_at(const CoefImage& img, int ci, uint32_t bx, uint32_t by) {
    return reinterpret_cast<jpeg_block*>(
        const_cast<int16_t*>(img.comps[size_t(ci)].block(int(bx), int(by))));
}

void run_mcus(j_compress_ptr cinfo, const CoefImage& img, SuspendingDest* suspending) {
    jpeg_block_row mcu[C_MAX_BLOCKS_IN_MCU];
    for (uint32_t my = 0; my < cinfo->mcu_rows_in_scan; ++my) {
        for (uint32_t mx = 0; mx < cinfo->mcus_per_row; ++mx) {
            int n = 0;
            for (int i = 0; i < cinfo->comps_in_scan; ++i) {
                const jpeg_component_info* comp = cinfo->cur_comp_info[i];
                // In a scan of one component an MCU is one block whatever the sampling, so mx and
                // my are block coordinates and padding blocks are not coded.
                if (cinfo->comps_in_scan == 1) {
                    mcu[n++] = block_at(img, comp->component_index, mx, my);
                    continue;
                }
                // Blocks go row by row, matching mcu_membership. With 2x2 luma, MCU (3, 1) takes
                // columns 6 and 7 of rows 2 and 3. At the right and bottom edges this can pass
                // width_in_blocks, so img needs storage for whole MCUs.
                for (int y = 0; y < comp->mcu_height; ++y) {
                    for (int x = 0; x < comp->mcu_width; ++x) {
                        mcu[n++] = block_at(img, comp->component_index,
                                            mx * uint32_t(comp->mcu_width) + uint32_t(x),
                                            my * uint32_t(comp->mcu_height) + uint32_t(y));
                    }
                }
            }
            // Raised only around encode_mcu, the one step repeated here after a suspension;
            // markers and finish_pass find a destination that empties itself.
            if (suspending) suspending->allow = true;
            for (int tries = 0; !cinfo->entropy->encode_mcu(cinfo, mcu); ++tries) {
                // Memory never suspends; an MCU that an empty buffer cannot hold never ends.
                if (!suspending || tries > 0) std::abort();
                // Frees all 1024 bytes, then the same blocks are offered again. A second refusal
                // aborts, so a single MCU must fit in the buffer.
                suspending->drain();
            }
            if (suspending) suspending->allow = false;
        }
    }
}

}  // namespace

CoefImage blank_image(int width, int height, const std::vector<std::pair<int, int>>& samp) {
    CoefImage img;
    img.width = width;
    img.height = height;
    for (size_t i = 0; i < samp.size(); ++i) {
        CoefComponent c;
        c.id = int(i) + 1;
        c.h = samp[i].first;
        c.v = samp[i].second;
        c.tq = i == 0 ? 0 : 1;
        img.comps.push_back(c);
    }
    setup_blocks(&img);
    return img;
}

// Writes into comp_info, which must already be allocated, as it is after jpeg_set_defaults. img
// must have been through setup_blocks for its maxima and block counts.
void set_frame(j_compress_ptr cinfo, const CoefImage& img, bool progressive) {
    cinfo->scaled_width = uint32_t(img.width);
    cinfo->scaled_height = uint32_t(img.height);
    cinfo->num_components = int(img.comps.size());
    cinfo->max_h_samp_factor = img.max_h;
    cinfo->max_v_samp_factor = img.max_v;
    cinfo->progressive_mode = progressive;
    for (int ci = 0; ci < cinfo->num_components; ++ci) {
        const CoefComponent& c = img.comps[size_t(ci)];
        jpeg_component_info* comp = &cinfo->comp_info[ci];
        comp->component_index = ci;
        comp->component_id = c.id;
        comp->h_samp_factor = c.h;
        comp->v_samp_factor = c.v;
        comp->quant_tbl_no = c.tq;
        comp->width_in_blocks = uint32_t(c.width_in_blocks);
        comp->height_in_blocks = uint32_t(c.height_in_blocks);
    }
}

void select_scan(j_compress_ptr cinfo, const jpeg_scan_entry& s) {
    cinfo->comps_in_scan = s.comps_in_scan;
    for (int i = 0; i < s.comps_in_scan; ++i) {
        cinfo->cur_comp_info[i] = &cinfo->comp_info[s.component_index[i]];
    }
    cinfo->Ss = s.Ss;
    cinfo->Se = s.Se;
    cinfo->Ah = s.Ah;
    cinfo->Al = s.Al;
    // Counted in blocks here: a 17x17 image with 2x2 luma has 3x3 MCUs when luma is alone in the
    // scan, against 2x2 MCUs when interleaved.
    if (s.comps_in_scan == 1) {
        jpeg_component_info* comp = cinfo->cur_comp_info[0];
        cinfo->mcus_per_row = comp->width_in_blocks;
        cinfo->mcu_rows_in_scan = comp->height_in_blocks;
        comp->mcu_width = comp->mcu_height = comp->mcu_blocks = 1;
        cinfo->blocks_in_mcu = 1;
        cinfo->mcu_membership[0] = 0;
        return;
    }
    const uint32_t mcu_w = 8u * uint32_t(cinfo->max_h_samp_factor);
    const uint32_t mcu_h = 8u * uint32_t(cinfo->max_v_samp_factor);
    // Rounded up so that a partial MCU at the edge is coded: width 17 with 16-pixel MCUs gives (17
    // + 15) / 16 = 2.
    cinfo->mcus_per_row = (cinfo->scaled_width + mcu_w - 1) / mcu_w;
    cinfo->mcu_rows_in_scan = (cinfo->scaled_height + mcu_h - 1) / mcu_h;
    cinfo->blocks_in_mcu = 0;
    for (int ci = 0; ci < s.comps_in_scan; ++ci) {
        jpeg_component_info* comp = cinfo->cur_comp_info[ci];
        comp->mcu_width = comp->h_samp_factor;
        comp->mcu_height = comp->v_samp_factor;
        comp->mcu_blocks = comp->mcu_width * comp->mcu_height;
        // Holds positions within the scan, not component indexes: 4:2:0 gives 0, 0, 0, 0, 1, 2.
        for (int b = 0; b < comp->mcu_blocks; ++b)
            cinfo->mcu_membership[cinfo->blocks_in_mcu++] = ci;
    }
}

void drive_encoder(j_compress_ptr cinfo, const CoefImage& img, const DriveOptions& opt,
                   unsigned char** buf, size_t* size) {
    set_frame(cinfo, img, opt.progressive);
    cinfo->restart_interval = opt.restart_interval;
    // Zeroing leaves Ss, Ah and Al at 0, so with Se = 63 the default scan covers full coefficients
    // at full precision.
    jpeg_scan_entry all = {};
    const jpeg_scan_entry* scans = opt.scans;
    int num_scans = opt.num_scans;
    if (!scans) {
        all.comps_in_scan = cinfo->num_components;
        for (int ci = 0; ci < cinfo->num_components; ++ci) all.component_index[ci] = ci;
        all.Se = 63;
        scans = &all;
        num_scans = 1;
    }

    if (opt.suspending) {
        cinfo->dest = &opt.suspending->pub;
    } else {
        jpeg_mem_dest(cinfo, buf, size);
    }
    // The destination has to be ready before the first marker is written, and term_destination
    // must come after the trailer to collect what is still in the buffer.
    cinfo->dest->init_destination(cinfo);
    jinit_marker_writer(cinfo);
    jinit_huff_encoder(cinfo);
    cinfo->marker->write_file_header(cinfo);
    for (int s = 0; s < num_scans; ++s) {
        select_scan(cinfo, scans[s]);
        // The statistics pass emits nothing and its finish_pass builds the tables, so it must
        // precede write_scan_header, which writes them. The output pass has to code the same
        // blocks, or a symbol could lack a code.
        if (opt.optimize) {
            cinfo->entropy->start_pass(cinfo, TRUE);
            run_mcus(cinfo, img, nullptr);
            cinfo->entropy->finish_pass(cinfo);
        }
        if (s == 0) cinfo->marker->write_frame_header(cinfo);
        cinfo->marker->write_scan_header(cinfo);
        cinfo->entropy->start_pass(cinfo, FALSE);
        run_mcus(cinfo, img, opt.suspending);
        cinfo->entropy->finish_pass(cinfo);
    }
    cinfo->marker->write_file_trailer(cinfo);
    cinfo->dest->term_destination(cinfo);
}

Encoded encode_blocks(Compressor& c, const CoefImage& img, const DriveOptions& opt) {
    // Every defined table is written, as when compression starts with all tables.
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        if (c.cinfo.quant_tbl_ptrs[t]) c.cinfo.quant_tbl_ptrs[t]->sent_table = FALSE;
    }
    for (int t = 0; t < NUM_HUFF_TBLS; ++t) {
        if (c.cinfo.dc_huff_tbl_ptrs[t]) c.cinfo.dc_huff_tbl_ptrs[t]->sent_table = FALSE;
        if (c.cinfo.ac_huff_tbl_ptrs[t]) c.cinfo.ac_huff_tbl_ptrs[t]->sent_table = FALSE;
    }
    Encoded out;
    unsigned char* buf = nullptr;
    size_t size = 0;
    // buf and size are declared outside the trapped call, so the memory can still be freed after
    // an error.
    out.error = catch_error(c.trap, [&] { drive_encoder(&c.cinfo, img, opt, &buf, &size); });
    out.error_text = c.trap.text;
    if (out.error == 0) {
        if (opt.suspending) {
            out.bytes = opt.suspending->out;
        } else {
            out.bytes.assign(buf, buf + size);
        }
    }
    std::free(buf);
    // Returns the object to its idle state with its tables kept, so the caller can encode with it
    // again, also after an error.
    jpeg_abort_compress(&c.cinfo);
    return out;
}

ReadBack read_blocks(const std::vector<uint8_t>& jpeg) {
    ReadBack rb;
    Decompressor d;
    jpeg_virt_barray* arrays = nullptr;
    rb.error = catch_error(d.trap, [&] {
        d.source(jpeg, Feed::kMemory);
        jpeg_read_header(&d.cinfo, TRUE);
        arrays = jpeg_read_coefficients(&d.cinfo);
    });
    rb.error_text = d.trap.text;
    rb.warnings = d.trap.warnings;
    // After an error arrays may still be null, so the image stays empty.
    if (rb.error) return rb;
    rb.img.width = int(d.cinfo.image_width);
    rb.img.height = int(d.cinfo.image_height);
    for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
        const jpeg_component_info& comp = d.cinfo.comp_info[ci];
        CoefComponent c;
        c.id = comp.component_id;
        c.h = comp.h_samp_factor;
        c.v = comp.v_samp_factor;
        c.tq = comp.quant_tbl_no;
        rb.img.comps.push_back(c);
    }
    // Allocates the blocks the loop below fills. Only those inside width_in_blocks x
    // height_in_blocks are copied; padding blocks stay zero.
    setup_blocks(&rb.img);
    for (int ci = 0; ci < d.cinfo.num_components; ++ci) {
        CoefComponent& c = rb.img.comps[size_t(ci)];
        for (int by = 0; by < c.height_in_blocks; ++by) {
            jpeg_block_array row =
                d.cinfo.mem->access_virt_barray(d.common(), arrays[ci], uint32_t(by), 1, FALSE);
            for (int bx = 0; bx < c.width_in_blocks; ++bx) {
                std::memcpy(c.block(bx, by), row[0][bx], sizeof(jpeg_block));
            }
        }
    }
    // Replaces the earlier error, which was 0 here, so a failure while finishing is reported
    // together with the blocks already read.
    rb.error = catch_error(d.trap, [&] { jpeg_finish_decompress(&d.cinfo); });
    rb.error_text = d.trap.text;
    return rb;
}

std::string first_block_difference(const CoefImage& a, const CoefImage& b) {
    if (a.comps.size() != b.comps.size()) return "component count";
    for (size_t ci = 0; ci < a.comps.size(); ++ci) {
        const CoefComponent& x = a.comps[ci];
        const CoefComponent& y = b.comps[ci];
        // Equal sizes are required before any block is compared, so the same coordinates are valid
        // in both images. Padding, ids, sampling factors and table numbers do not count as
        // differences.
        if (x.width_in_blocks != y.width_in_blocks || x.height_in_blocks != y.height_in_blocks) {
            return "component " + std::to_string(ci) + " size";
        }
        for (int by = 0; by < x.height_in_blocks; ++by) {
            for (int bx = 0; bx < x.width_in_blocks; ++bx) {
                if (std::memcmp(x.block(bx, by), y.block(bx, by), sizeof(jpeg_block)) != 0) {
                    return "component " + std::to_string(ci) + " block " + std::to_string(bx) +
                           "," + std::to_string(by);
                }
            }
        }
    }
    return "";
}

}  // namespace jpeg_test
