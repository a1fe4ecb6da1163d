// The JPEG codec's decoding and encoding: one JPEG datastream per strip or tile, through the
// scanline interface, or through the raw-data interface for YCbCr kept subsampled, whose
// component planes are exchanged with the TIFF buffer as clumps.
#include "codecs/tif_jpeg.h"
#include "dsp/clumps.h"

using tesselka::clump_dsp;
using tesselka::clump_factor_index;
using tesselka::ClumpDsp;

namespace {

constexpr uint16_t FIELD_JPEGTABLES = FIELD_CODEC;

// The luminance factors of a YCbCr directory; false for values JPEG cannot carry.
bool luma_factors(TIFF* tif, JPEGCodecState* sp, const char* module) {
    const TIFFDirectory* td = &tif->tif_dir;
    // Both factors start at 1, so other photometrics, and a rejected directory, are left with 1 x
    // 1.
    sp->luma_hsamp = sp->luma_vsamp = 1;
    if (sp->photometric != PHOTOMETRIC_YCBCR) return true;
    const uint16_t h = td->td_ycbcrsubsampling[0], v = td->td_ycbcrsubsampling[1];
    // A factor of 3, for example, is refused here, before anything divides by it or sizes a buffer
    // from it.
    auto valid = [](uint16_t f) { return f == 1 || f == 2 || f == 4; };
    if (!valid(h) || !valid(v)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Invalid YCbCr subsampling (%dx%d)", h, v);
        return false;
    }
    sp->luma_hsamp = h;
    sp->luma_vsamp = v;
    return true;
}

// The expected size of the segment s, and row_bytes.
void segment_size(TIFF* tif, JPEGCodecState* sp, uint16_t s, uint32_t* width, uint32_t* height) {
    const TIFFDirectory* td = &tif->tif_dir;
    tmsize_t row_bytes;
    if (isTiled(tif)) {
        *width = td->td_tilewidth;
        *height = td->td_tilelength;
        row_bytes = TIFFTileRowSize(tif);
    } else {
        *width = td->td_imagewidth;
        // The last strip may be short: with 100 rows, 32 per strip and tif_row at 96, only 4 rows
        // are left. tif_row must therefore already stand at the segment's first row.
        const uint32_t left = td->td_imagelength - tif->tif_row;
        *height = left < td->td_rowsperstrip ? left : td->td_rowsperstrip;
        row_bytes = TIFFScanlineSize(tif);
    }
    // A row size that is not positive or doesn't fit in 32 bits is stored as 0, which JPEGDecode
    // and JPEGEncode turn into a failure before dividing by it.
    sp->row_bytes = row_bytes > 0 && row_bytes <= INT32_MAX ? static_cast<int32_t>(row_bytes) : 0;
    // With separate planes, those after the first are subsampled, and the size is rounded up: 101
    // columns at a factor of 2 make a plane 51 wide.
    if (td->td_planarconfig == PLANARCONFIG_SEPARATE && s > 0) {
        *width = TIFFhowmany_32(*width, sp->luma_hsamp);
        *height = TIFFhowmany_32(*height, sp->luma_vsamp);
    }
}

// Samples per row of component c's plane: its blocks, and at least every clump's samples.
uint32_t plane_width(const jpeg_component_info* comp, uint32_t clumps) {
    // For a 17-pixel row with luma factor 2, luma has 3 blocks, or 24 samples, while 9 clumps need
    // 18, so the plane is 24 wide.
    const uint32_t blocks = comp->width_in_blocks * DCTSIZE;
    const uint32_t needed = clumps * static_cast<uint32_t>(comp->h_samp_factor);
    return blocks > needed ? blocks : needed;
}

// One plane array per component, in the object's image pool.
int alloc_downsampled_buffers(JPEGCodecState* sp, jpeg_component_info* comp, int ncomp,
                              uint32_t clumps) {
    int samples = 0;
    for (int c = 0; c < ncomp; ++c) {
        // Eight clump rows fit in a group, so a component with a vertical factor of 2 gets 16
        // rows.
        const uint32_t rows = static_cast<uint32_t>(comp[c].v_samp_factor) * DCTSIZE;
        sp->plane_rows[c] = TIFFjpeg_alloc_sarray(sp, plane_width(&comp[c], clumps), rows);
        // Arrays already allocated for earlier components stay in the pool and are released with
        // it.
        if (!sp->plane_rows[c]) return 0;
        // Adds up the samples in one clump: for luma 2 x 2 with two chroma components, 4 + 1 + 1 =
        // 6.
        samples += comp[c].h_samp_factor * comp[c].v_samp_factor;
    }
    sp->clump_samples = samples;
    return 1;
}

// Each clump holds one chroma sample across when the chroma factor is 1, so the width of component
// 1 is the clump count. The object must have at least two components, which both pre-coding steps
// check before using raw data.
uint32_t clumps_per_row(const jpeg_component_info* comp) {
    return comp[1].downsampled_width;
}

// The kernel index of the usual layout, luma h x v and two chroma components of 1 x 1; -1
// when the components are laid out otherwise.
int clump_kernel(const jpeg_component_info* comp, int ncomp, int* hi, int* vi) {
    if (ncomp != 3) return -1;
    for (int c = 1; c < 3; ++c)
        if (comp[c].h_samp_factor != 1 || comp[c].v_samp_factor != 1) return -1;
    *hi = clump_factor_index(comp[0].h_samp_factor);
    *vi = clump_factor_index(comp[0].v_samp_factor);
    // The result only tells whether a kernel applies; the table position itself goes back through
    // hi and vi. Callers use their plain copying loops on -1.
    return *hi < 0 || *vi < 0 ? -1 : 0;
}

// A clump carries samples of several columns or rows, so a single scanline can't be handed out.
// JPEGPreDecode installs this for subsampled output only.
int DecodeRowError(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    TIFFErrorExt(tif->tif_clientdata, "TIFFReadScanline", "%s",
                 "scanline oriented access is not supported for downsampled JPEG compressed "
                 "images, consider enabling TIFF_JPEGCOLORMODE as JPEGCOLORMODE_RGB.");
    return 0;
}

// The end of a segment's rows: the decompression finishes, and its failure fails the segment.
int finish_segment(JPEGCodecState* sp) {
    const jpeg_decompress_struct* d = &sp->cinfo.decomp;
    // With rows still to come the datastream stays open and the call succeeds, so a later call can
    // go on from there.
    if (d->output_scanline < d->output_height) return 1;
    // Both 0 and -1 from the wrapper become a plain 0.
    return TIFFjpeg_finish_decompress(sp) == 1;
}

// Between calls the position is held in the TIFF's raw pointer and count. A decoder loads it here
// and stores it back with give_source once its rows are done.
void take_source(TIFF* tif, JPEGCodecState* sp) {
    sp->srcmgr.next_input_byte = tif->tif_rawcp;
    sp->srcmgr.bytes_in_buffer = static_cast<size_t>(tif->tif_rawcc);
}

void give_source(TIFF* tif, JPEGCodecState* sp) {
    tif->tif_rawcp = const_cast<uint8_t*>(sp->srcmgr.next_input_byte);
    tif->tif_rawcc = static_cast<tmsize_t>(sp->srcmgr.bytes_in_buffer);
}

int JPEGDecodeRaw(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    static const char module[] = "JPEGDecodeRaw";
    JPEGCodecState* sp = JState(tif);
    jpeg_decompress_struct* d = &sp->cinfo.decomp;
    take_source(tif, sp);
    // Signed, because the count falls by luma_vsamp and may pass zero: 5 rows at a factor of 2 go
    // 5, 3, 1, -1, which makes three clump rows.
    int64_t rows = d->image_height;
    const uint32_t clumps = clumps_per_row(d->comp_info);
    // A 17-pixel row at 2 x 2 has 9 clumps of 6 samples, so one clump row takes 54 bytes.
    const tmsize_t clump_row_bytes = static_cast<tmsize_t>(clumps) * sp->clump_samples;
    const ClumpDsp& dsp = clump_dsp();
    int hi = 0, vi = 0;
    const int kernel = clump_kernel(d->comp_info, d->num_components, &hi, &vi);
    while (rows > 0) {
        if (cc < sp->row_bytes) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "application buffer not large enough for all data.");
            return 0;
        }
        // clump_rows counts the clump rows already taken from the planes. At 8 the group is used
        // up and the next one is read; a smaller value left by an earlier call lets decoding
        // resume in the middle of a group.
        if (sp->clump_rows >= DCTSIZE) {
            // The library delivers raw data one full group at a time: 16 luma rows at a vertical
            // factor of 2. A short count is a failure.
            const int n = d->max_v_samp_factor * DCTSIZE;
            if (TIFFjpeg_read_raw_data(sp, sp->plane_rows, n) != n) return 0;
            sp->clump_rows = 0;
        }
        if (kernel == 0) {
            // The kernel writes a whole clump row without checking the space, so all of it must
            // fit beforehand.
            if (cc < clump_row_bytes) {
                TIFFErrorExt(tif->tif_clientdata, module,
                             "application buffer not large enough for all data, possible "
                             "subsampling issue");
                return 0;
            }
            const int v = d->comp_info[0].v_samp_factor;
            // The kernel gets the v luma rows of this clump row and one row of each chroma plane,
            // and interleaves them into buf.
            dsp.pack[hi][vi](sp->plane_rows[0] + sp->clump_rows * v,
                             sp->plane_rows[1][sp->clump_rows], sp->plane_rows[2][sp->clump_rows],
                             buf, clumps);
        }
        tmsize_t offset = 0;
        // Runs only when no kernel fits. Each pass places one row of one component into its slot
        // in every clump; at 2 x 2 the slots start at 0 and 2 for luma, then 4 and 5 for chroma.
        for (int c = 0; kernel < 0 && c < d->num_components; ++c) {
            const int h = d->comp_info[c].h_samp_factor, v = d->comp_info[c].v_samp_factor;
            for (int row = 0; row < v; ++row) {
                const uint8_t* in = sp->plane_rows[c][sp->clump_rows * v + row];
                // Checks the end of the last write of this pass: with 9 clumps of 6, offset 4 and
                // h 1, that is 4 + 48 + 1 = 53 bytes.
                if (offset + static_cast<tmsize_t>(sp->clump_samples) * (clumps - 1) + h > cc) {
                    TIFFErrorExt(tif->tif_clientdata, module,
                                 "application buffer not large enough for all data, possible "
                                 "subsampling issue");
                    return 0;
                }
                uint8_t* out = buf + offset;
                // The output steps by a whole clump while the input steps by h, since the plane is
                // contiguous and the TIFF buffer is interleaved.
                for (uint32_t k = 0; k < clumps; ++k, out += sp->clump_samples, in += h)
                    memcpy(out, in, static_cast<size_t>(h));
                offset += h;
            }
        }
        ++sp->clump_rows;
        // One clump row covers luma_vsamp image rows, so the row counters move by that much while
        // the buffer moves by one clump row.
        tif->tif_row += sp->luma_vsamp;
        buf += clump_row_bytes;
        cc -= clump_row_bytes;
        rows -= sp->luma_vsamp;
    }
    give_source(tif, sp);
    return finish_segment(sp);
}

// Marks the tables JPEGTables should carry as unsent, then writes them there.
int write_tables(JPEGCodecState* sp) {
    // The order matters: setting the quality builds the tables and marks them unsent, then
    // suppression marks all of them sent. Only those picked in the loop below are written.
    if (!TIFFjpeg_set_quality(sp, sp->quality) || !TIFFjpeg_suppress_tables(sp)) return 0;
    jpeg_compress_struct* c = &sp->cinfo.comp;
    // YCbCr uses a second set of tables for chroma; the other photometrics need only the first.
    const int last = sp->photometric == PHOTOMETRIC_YCBCR ? 1 : 0;
    for (int t = 0; t <= last; ++t) {
        if ((sp->tables_mode & JPEGTABLESMODE_QUANT) && c->quant_tbl_ptrs[t])
            c->quant_tbl_ptrs[t]->sent_table = FALSE;
        if (sp->tables_mode & JPEGTABLESMODE_HUFF) {
            if (c->dc_huff_tbl_ptrs[t]) c->dc_huff_tbl_ptrs[t]->sent_table = FALSE;
            if (c->ac_huff_tbl_ptrs[t]) c->ac_huff_tbl_ptrs[t]->sent_table = FALSE;
        }
    }
    // Installing this destination replaces the tables buffer and redirects output, so the strip
    // destination has to be installed again afterwards.
    return JPEGInstallTablesDest(sp) && TIFFjpeg_write_tables(sp);
}

// No tables yet: none set, or only the zeros of the placeholder.
bool tables_missing(const JPEGCodecState* sp) {
    if (!sp->tables) return true;
    // Looks at no more than the first 8 bytes. A written table datastream begins with the nonzero
    // bytes of its start marker, so one nonzero byte is enough to tell.
    const uint32_t n = sp->tables_length < 8 ? sp->tables_length : 8;
    for (uint32_t i = 0; i < n; ++i)
        if (sp->tables[i]) return false;
    return true;
}

int JPEGEncodeRaw(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    JPEGCodecState* sp = JState(tif);
    jpeg_compress_struct* c = &sp->cinfo.comp;
    const uint32_t clumps = clumps_per_row(c->comp_info);
    // Bytes in one clump row, with partial clumps counted whole: 17 columns at 2 x 2 give 9 * 6 *
    // 8 bits, which is 54 bytes.
    const tmsize_t clump_bytes =
        (static_cast<tmsize_t>(TIFFhowmany_32(c->image_width, sp->luma_hsamp)) *
             (sp->luma_hsamp * sp->luma_vsamp + 2) * c->data_precision +
         7) /
        8;
    if (clump_bytes <= 0) return 0;
    // Whole clump rows turned into image rows: 108 bytes of 54-byte clump rows at a vertical
    // factor of 2 make 4 rows. Leftover bytes are dropped with a warning.
    int64_t rows = (cc / clump_bytes) * sp->luma_vsamp;
    if (cc % clump_bytes)
        TIFFWarningExt(tif->tif_clientdata, tif->tif_name, "fractional scanline discarded");
    // The last strip's buffer may cover rows below the image, which are not encoded. Tiles keep
    // them, as they are always full size.
    if (!isTiled(tif) && tif->tif_row + rows > tif->tif_dir.td_imagelength)
        rows = tif->tif_dir.td_imagelength - tif->tif_row;
    const ClumpDsp& dsp = clump_dsp();
    int hi = 0, vi = 0;
    const int kernel = clump_kernel(c->comp_info, c->num_components, &hi, &vi);
    while (rows > 0) {
        if (kernel == 0) {
            const int v = c->comp_info[0].v_samp_factor;
            // Spreads one clump row over the three planes, at the position clump_rows gives within
            // the group.
            dsp.unpack[hi][vi](buf, sp->plane_rows[0] + sp->clump_rows * v,
                               sp->plane_rows[1][sp->clump_rows], sp->plane_rows[2][sp->clump_rows],
                               clumps);
            // The planes are as wide as whole blocks, so each row is extended by repeating its
            // last sample. With 18 samples filled out of 24, sample 17 is copied into 18 to 23;
            // otherwise the compressor would read leftover values there.
            for (int ci = 0; ci < 3; ++ci) {
                const jpeg_component_info* comp = &c->comp_info[ci];
                const uint32_t width = plane_width(comp, clumps);
                const uint32_t filled = clumps * static_cast<uint32_t>(comp->h_samp_factor);
                for (int row = 0; filled > 0 && row < comp->v_samp_factor; ++row) {
                    uint8_t* out = sp->plane_rows[ci][sp->clump_rows * comp->v_samp_factor + row];
                    memset(out + filled, out[filled - 1], width - filled);
                }
            }
        }
        tmsize_t offset = 0;
        // The same split without a kernel, for other layouts: each pass gathers one row of one
        // component from all clumps.
        for (int ci = 0; kernel < 0 && ci < c->num_components; ++ci) {
            const jpeg_component_info* comp = &c->comp_info[ci];
            const int h = comp->h_samp_factor, v = comp->v_samp_factor;
            const uint32_t width = plane_width(comp, clumps);
            for (int row = 0; row < v; ++row) {
                uint8_t* out = sp->plane_rows[ci][sp->clump_rows * v + row];
                const uint8_t* in = buf + offset;
                for (uint32_t k = 0; k < clumps; ++k, in += sp->clump_samples, out += h)
                    memcpy(out, in, static_cast<size_t>(h));
                const uint32_t filled = clumps * static_cast<uint32_t>(h);
                // After the copy, out stands just past the last sample, so out[-1] is the value to
                // repeat up to the plane's width.
                if (filled > 0) memset(out, out[-1], width - filled);
                offset += h;
            }
        }
        // The compressor takes only full groups, so rows gather in the planes until 8 clump rows
        // are there. A smaller remainder waits for the next call, or for JPEGPostEncode.
        if (++sp->clump_rows == DCTSIZE) {
            const int n = c->max_v_samp_factor * DCTSIZE;
            if (TIFFjpeg_write_raw_data(sp, sp->plane_rows, n) != n) return 0;
            sp->clump_rows = 0;
        }
        tif->tif_row += sp->luma_vsamp;
        buf += clump_bytes;
        rows -= sp->luma_vsamp;
    }
    return 1;
}

}  // namespace

int JPEGSetupDecode(TIFF* tif) {
    JPEGCodecState* sp = JState(tif);
    TIFFDirectory* td = &tif->tif_dir;
    if (!JPEGInitializeDectaval(sp, 1)) return 0;
    if (TIFFFieldSet(td, FIELD_JPEGTABLES)) {
        JPEGInstallTablesSource(sp);
        // The tables go in before any strip is read, and the decompressor keeps them for the
        // strips that follow. An image in the field is as wrong as a read failure.
        if (TIFFjpeg_read_header(sp, 0) != JPEG_HEADER_TABLES_ONLY) {
            TIFFErrorExt(tif->tif_clientdata, "JPEGSetupDecode", "Bogus JPEGTables field");
            return 0;
        }
    }
    sp->photometric = td->td_photometric;
    if (!luma_factors(tif, sp, "JPEGSetupDecode")) return 0;
    // Has to come after the tables are read, or strip headers would be read from the JPEGTables
    // buffer.
    JPEGInstallStripSource(sp);
    tif->tif_postdecode = _TIFFNoPostDecode;
    return 1;
}

int JPEGPreDecode(TIFF* tif, uint16_t s) {
    static const char module[] = "JPEGPreDecode";
    JPEGCodecState* sp = JState(tif);
    TIFFDirectory* td = &tif->tif_dir;
    jpeg_decompress_struct* d = &sp->cinfo.decomp;
    // The object may be absent or still a compressor from earlier writing; the setup step then
    // replaces it.
    if ((!sp->cinfo_live || !sp->cinfo.comm.is_decompressor) && !tif->tif_setupdecode(tif))
        return 0;
    // The previous segment may have been left half read. Aborting returns the decompressor to its
    // start state without losing the tables loaded from JPEGTables.
    if (!TIFFjpeg_abort(sp)) return 0;
    if (TIFFjpeg_read_header(sp, 1) != JPEG_HEADER_OK) return 0;
    // The header has used up part of the raw data, so the position is stored for the decoder's
    // take_source to start from.
    give_source(tif, sp);

    uint32_t width, height;
    segment_size(tif, sp, s, &width, &height);
    // A smaller image is only warned about; a larger one, tested next, is refused, because its
    // rows would not fit the buffers sized from the directory.
    if (d->image_width < width || d->image_height < height)
        TIFFWarningExt(tif->tif_clientdata, module,
                       "Improper JPEG strip/tile size, expected %dx%d, got %dx%d",
                       static_cast<int>(width), static_cast<int>(height),
                       static_cast<int>(d->image_width), static_cast<int>(d->image_height));
    if (d->image_width > width || d->image_height > height) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "JPEG strip/tile size exceeds expected dimensions, expected %dx%d, got %dx%d",
                     static_cast<int>(width), static_cast<int>(height),
                     static_cast<int>(d->image_width), static_cast<int>(d->image_height));
        return 0;
    }
    const bool contig = td->td_planarconfig == PLANARCONFIG_CONTIG;
    // Interleaved data needs one component per sample, and a separate plane exactly one.
    if (d->num_components != (contig ? td->td_samplesperpixel : 1)) {
        TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG component count");
        return 0;
    }
    if (d->data_precision != td->td_bitspersample) {
        TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG data precision");
        return 0;
    }
    if (contig) {
        const jpeg_component_info* comp = d->comp_info;
        // The factors must agree with the directory, as both the clump layout and the row counting
        // rely on them.
        if (comp[0].h_samp_factor != sp->luma_hsamp || comp[0].v_samp_factor != sp->luma_vsamp) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Improper JPEG sampling factors %d,%d\nApparently should be %d,%d.",
                         comp[0].h_samp_factor, comp[0].v_samp_factor, sp->luma_hsamp,
                         sp->luma_vsamp);
            return 0;
        }
        for (int c = 1; c < d->num_components; ++c) {
            if (comp[c].h_samp_factor != 1 || comp[c].v_samp_factor != 1) {
                TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG sampling factors");
                return 0;
            }
        }
    } else if (d->comp_info[0].h_samp_factor != 1 || d->comp_info[0].v_samp_factor != 1) {
        TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG sampling factors");
        return 0;
    }

    bool downsampled = false;
    if (contig && sp->photometric == PHOTOMETRIC_YCBCR && sp->color_mode == JPEGCOLORMODE_RGB) {
        // In this mode the library upsamples and converts, so the caller gets plain RGB rows
        // through JPEGDecode.
        d->jpeg_color_space = JCS_YCbCr;
        d->out_color_space = JCS_RGB;
    } else {
        // Equal unknown spaces turn colour conversion off, so samples come out as stored. If luma
        // is subsampled they also stay that way, and decoding goes through raw data.
        d->jpeg_color_space = JCS_UNKNOWN;
        d->out_color_space = JCS_UNKNOWN;
        downsampled = contig && (sp->luma_hsamp != 1 || sp->luma_vsamp != 1);
    }
    // Clumps need a chroma component to count them by.
    if (downsampled && d->num_components < 2) {
        TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG component count");
        return 0;
    }
    if (downsampled) {
        // Raw output skips upsampling and conversion and yields the component planes. These
        // settings must be made before decompression starts.
        d->raw_data_out = TRUE;
        d->do_fancy_upsampling = FALSE;
        tif->tif_decoderow = DecodeRowError;
        tif->tif_decodestrip = tif->tif_decodetile = JPEGDecodeRaw;
    } else {
        d->raw_data_out = FALSE;
        tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = JPEGDecode;
    }
    if (!TIFFjpeg_start_decompress(sp)) return 0;
    if (downsampled) {
        if (!alloc_downsampled_buffers(sp, d->comp_info, d->num_components,
                                       clumps_per_row(d->comp_info)))
            return 0;
        // Equal to a group that is used up, so the first JPEGDecodeRaw call reads one before
        // touching the planes.
        sp->clump_rows = DCTSIZE;  // empty
    }
    return 1;
}

int JPEGDecode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    JPEGCodecState* sp = JState(tif);
    jpeg_decompress_struct* d = &sp->cinfo.decomp;
    take_source(tif, sp);
    if (sp->row_bytes == 0) return 0;
    tmsize_t rows = cc / sp->row_bytes;
    if (cc % sp->row_bytes)
        TIFFWarningExt(tif->tif_clientdata, tif->tif_name, "fractional scanline not read");
    // Never asks for more than the image has left, so a buffer larger than the segment is filled
    // only in part.
    const tmsize_t left = d->output_height - d->output_scanline;
    if (rows > left) rows = left;
    for (; rows > 0; --rows) {
        jpeg_sample* row = buf;
        // The library writes straight into the caller's buffer, one row at a time, with no copy
        // between.
        if (TIFFjpeg_read_scanlines(sp, &row) != 1) return 0;
        ++tif->tif_row;
        buf += sp->row_bytes;
    }
    give_source(tif, sp);
    return finish_segment(sp);
}

int JPEGSetupEncode(TIFF* tif) {
    static const char module[] = "JPEGSetupEncode";
    JPEGCodecState* sp = JState(tif);
    TIFFDirectory* td = &tif->tif_dir;
    if (!JPEGInitializeDectaval(sp, 0)) return 0;
    // jpeg_set_defaults needs a legal colour space and component count to start from. These are
    // placeholders: JPEGPreEncode sets the real ones for each segment.
    sp->cinfo.comp.in_color_space = JCS_UNKNOWN;
    sp->cinfo.comp.input_components = 1;
    if (!TIFFjpeg_set_defaults(sp)) return 0;
    sp->photometric = td->td_photometric;
    if (sp->photometric == PHOTOMETRIC_PALETTE || sp->photometric == PHOTOMETRIC_MASK) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "PhotometricInterpretation %d not allowed for JPEG", sp->photometric);
        return 0;
    }
    // The depth first: the default reference range is computed from it.
    if (td->td_bitspersample != 8) {
        TIFFErrorExt(tif->tif_clientdata, module, "BitsPerSample %d not allowed for JPEG",
                     td->td_bitspersample);
        return 0;
    }
    if (!luma_factors(tif, sp, module)) return 0;
    if (sp->photometric == PHOTOMETRIC_YCBCR && !TIFFFieldSet(td, FIELD_REFBLACKWHITE)) {
        // For 8 bits top is 256, which gives 0 to 255 for luma and 128 to 255 for both chroma
        // components.
        const float top = static_cast<float>(1u << td->td_bitspersample);
        float refbw[6] = {0, top - 1, top / 2, top - 1, top / 2, top - 1};
        TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, refbw);
    }
    sp->cinfo.comp.data_precision = 8;
    if (isTiled(tif)) {
        // Every tile is a datastream of its own, built from blocks of 8 rows times the luma
        // factor: with a factor of 2 the height must be a multiple of 16.
        if (td->td_tilelength % (8u * sp->luma_vsamp)) {
            TIFFErrorExt(tif->tif_clientdata, module, "JPEG tile height must be multiple of %d",
                         8 * sp->luma_vsamp);
            return 0;
        }
        if (td->td_tilewidth % (8u * sp->luma_hsamp)) {
            TIFFErrorExt(tif->tif_clientdata, module, "JPEG tile width must be multiple of %d",
                         8 * sp->luma_hsamp);
            return 0;
        }
    } else if (td->td_rowsperstrip < td->td_imagelength &&
               td->td_rowsperstrip % (8u * sp->luma_vsamp)) {
        TIFFErrorExt(tif->tif_clientdata, module, "RowsPerStrip must be multiple of %d for JPEG",
                     8 * sp->luma_vsamp);
        return 0;
    }
    if (sp->tables_mode & (JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF)) {
        // Tables already present are kept, so strips written earlier against them remain readable.
        if (tables_missing(sp)) {
            if (!write_tables(sp)) return 0;
            // The directory now has a changed field and must be written out again.
            tif->tif_flags |= TIFF_DIRTYDIRECT;
            TIFFSetFieldBit(td, FIELD_JPEGTABLES);
        }
    } else {
        TIFFClrFieldBit(td, FIELD_JPEGTABLES);
    }
    // Comes last because writing the tables points the compressor at the tables buffer; strip data
    // would otherwise end up there.
    JPEGInstallStripDest(sp);
    return 1;
}

int JPEGPreEncode(TIFF* tif, uint16_t s) {
    static const char module[] = "JPEGPreEncode";
    JPEGCodecState* sp = JState(tif);
    TIFFDirectory* td = &tif->tif_dir;
    jpeg_compress_struct* c = &sp->cinfo.comp;
    if ((!sp->cinfo_live || sp->cinfo.comm.is_decompressor) && !tif->tif_setupencode(tif)) return 0;
    uint32_t width, height;
    segment_size(tif, sp, s, &width, &height);
    // JPEG stores width and height in 16 bits.
    if (width > 65535 || height > 65535) {
        TIFFErrorExt(tif->tif_clientdata, module, "Strip/tile too large for JPEG");
        return 0;
    }
    c->image_width = width;
    c->image_height = height;
    bool downsampled = false;
    if (td->td_planarconfig == PLANARCONFIG_CONTIG) {
        c->input_components = td->td_samplesperpixel;
        if (sp->photometric == PHOTOMETRIC_YCBCR) {
            if (sp->color_mode == JPEGCOLORMODE_RGB) {
                c->in_color_space = JCS_RGB;
            } else {
                c->in_color_space = JCS_YCbCr;
                downsampled = sp->luma_hsamp != 1 || sp->luma_vsamp != 1;
            }
            // This call resets the component layout, so the luma factors are assigned after it;
            // done earlier, they would be overwritten by the library's defaults.
            if (!TIFFjpeg_set_colorspace(sp, JCS_YCbCr)) return 0;
            c->comp_info[0].h_samp_factor = sp->luma_hsamp;
            c->comp_info[0].v_samp_factor = sp->luma_vsamp;
        } else {
            jpeg_colorspace space = JCS_UNKNOWN;
            if ((sp->photometric == PHOTOMETRIC_MINISWHITE ||
                 sp->photometric == PHOTOMETRIC_MINISBLACK) &&
                td->td_samplesperpixel == 1)
                space = JCS_GRAYSCALE;
            else if (sp->photometric == PHOTOMETRIC_RGB && td->td_samplesperpixel == 3)
                space = JCS_RGB;
            else if (sp->photometric == PHOTOMETRIC_SEPARATED && td->td_samplesperpixel == 4)
                space = JCS_CMYK;
            // Input and stored space are the same, so samples are not converted. Combinations
            // without a JPEG space of their own stay unknown and are coded as independent
            // components.
            c->in_color_space = space;
            if (!TIFFjpeg_set_colorspace(sp, space)) return 0;
        }
    } else {
        c->input_components = 1;
        c->in_color_space = JCS_UNKNOWN;
        if (!TIFFjpeg_set_colorspace(sp, JCS_UNKNOWN)) return 0;
        // Each plane is a datastream with one component, numbered by its sample index. Chroma
        // planes use table set 1, the one write_tables adds for YCbCr.
        c->comp_info[0].component_id = s;
        if (sp->photometric == PHOTOMETRIC_YCBCR && s > 0) {
            c->comp_info[0].quant_tbl_no = 1;
            c->comp_info[0].dc_tbl_no = 1;
            c->comp_info[0].ac_tbl_no = 1;
        }
    }
    if (downsampled && c->num_components < 2) {
        TIFFErrorExt(tif->tif_clientdata, module, "Improper JPEG component count");
        return 0;
    }
    // Choosing the colour space can switch these markers on, so they are turned off after it.
    c->write_JFIF_header = FALSE;
    c->write_Adobe_marker = FALSE;
    // Fresh quantisation tables go into every datastream.
    if (!TIFFjpeg_set_quality(sp, sp->quality)) return 0;
    if (!(sp->tables_mode & JPEGTABLESMODE_QUANT)) {
        if (c->quant_tbl_ptrs[0]) c->quant_tbl_ptrs[0]->sent_table = FALSE;
        if (c->quant_tbl_ptrs[1]) c->quant_tbl_ptrs[1]->sent_table = FALSE;
    }
    // Standard Huffman tables already in JPEGTables stay out; else each strip has its own.
    c->optimize_coding = (sp->tables_mode & JPEGTABLESMODE_HUFF) ? FALSE : TRUE;
    if (downsampled) {
        c->raw_data_in = TRUE;
        tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = JPEGEncodeRaw;
    } else {
        c->raw_data_in = FALSE;
        tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = JPEGEncode;
    }
    if (!TIFFjpeg_start_compress(sp)) return 0;
    // Allocated after the start, because that is when the compressor works out the block and
    // downsampled widths that size the planes.
    if (downsampled && !alloc_downsampled_buffers(sp, c->comp_info, c->num_components,
                                                  clumps_per_row(c->comp_info)))
        return 0;
    // Here 0 means an empty group, the reverse of decoding. It is reset for plain scanlines too,
    // so that JPEGPostEncode finds nothing to flush.
    sp->clump_rows = 0;
    return 1;
}

int JPEGEncode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    JPEGCodecState* sp = JState(tif);
    if (sp->row_bytes == 0) return 0;
    tmsize_t rows = cc / sp->row_bytes;
    if (cc % sp->row_bytes)
        TIFFWarningExt(tif->tif_clientdata, tif->tif_name, "fractional scanline discarded");
    // Rows past the end of the image are left out for strips, whose last one may be short; a tile
    // is encoded at its full height.
    if (!isTiled(tif) && tif->tif_row + rows > tif->tif_dir.td_imagelength)
        rows = tif->tif_dir.td_imagelength - tif->tif_row;
    for (; rows > 0; --rows) {
        jpeg_sample* row = buf;
        if (TIFFjpeg_write_scanlines(sp, &row) != 1) return 0;
        ++tif->tif_row;
        buf += sp->row_bytes;
    }
    return 1;
}

int JPEGPostEncode(TIFF* tif) {
    JPEGCodecState* sp = JState(tif);
    jpeg_compress_struct* c = &sp->cinfo.comp;
    // Fills up a group that was only partly gathered. With 3 clump rows and a vertical factor of
    // 2, rows 6 to 15 become copies of row 5, and then the full 16 rows are written.
    if (sp->clump_rows > 0) {
        const uint32_t clumps = clumps_per_row(c->comp_info);
        for (int ci = 0; ci < c->num_components; ++ci) {
            const jpeg_component_info* comp = &c->comp_info[ci];
            const int v = comp->v_samp_factor;
            const size_t width = plane_width(comp, clumps);
            for (int row = sp->clump_rows * v; row < DCTSIZE * v; ++row)
                memcpy(sp->plane_rows[ci][row], sp->plane_rows[ci][row - 1], width);
        }
        const int n = c->max_v_samp_factor * DCTSIZE;
        if (TIFFjpeg_write_raw_data(sp, sp->plane_rows, n) != n) return 0;
    }
    // Finishing flushes the last bytes and, through the destination's term callback, sets the raw
    // data count. It also frees the planes, so it must follow the final raw write.
    return TIFFjpeg_finish_compress(sp);
}
