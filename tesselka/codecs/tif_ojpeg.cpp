// The old-style JPEG codec (Compression 6), decoding only: the tags, the codec's own reader
// over the file, the tolerant header reader, and the datastream it synthesises for dectaval
// from the tables and the entropy-coded data of every strip or tile of a plane.
#include "codecs/tif_ojpeg.h"

#include <iterator>

#include "dsp/clumps.h"

namespace {

constexpr uint32_t TIFFTAG_JPEGPROC = 512;
constexpr uint32_t TIFFTAG_JPEGIFOFFSET = 513;
constexpr uint32_t TIFFTAG_JPEGIFBYTECOUNT = 514;
constexpr uint32_t TIFFTAG_JPEGRESTARTINTERVAL = 515;
constexpr uint32_t TIFFTAG_JPEGQTABLES = 519;
constexpr uint32_t TIFFTAG_JPEGDCTABLES = 520;
constexpr uint32_t TIFFTAG_JPEGACTABLES = 521;

// OJPEGVSetField raises these bits through the field table and OJPEGPrintDir tests them, so a
// tag's row in ojpegFields and its print call must name the same constant.
constexpr uint16_t FIELD_OJPEG_JPEGINTERCHANGEFORMAT = FIELD_CODEC + 0;
constexpr uint16_t FIELD_OJPEG_JPEGINTERCHANGEFORMATLENGTH = FIELD_CODEC + 1;
constexpr uint16_t FIELD_OJPEG_JPEGQTABLES = FIELD_CODEC + 2;
constexpr uint16_t FIELD_OJPEG_JPEGDCTABLES = FIELD_CODEC + 3;
constexpr uint16_t FIELD_OJPEG_JPEGACTABLES = FIELD_CODEC + 4;
constexpr uint16_t FIELD_OJPEG_JPEGPROC = FIELD_CODEC + 5;
constexpr uint16_t FIELD_OJPEG_JPEGRESTARTINTERVAL = FIELD_CODEC + 6;

// The three table tags pass a 32-bit count followed by a pointer to 64-bit offsets, which is the
// argument order that the setter's lambda pulls from its va_list. The interchange offset and
// length are declared 64 bits wide for the same reason: the setter reads them as uint64_t.
const TIFFField ojpegFields[] = {
    {TIFFTAG_JPEGIFOFFSET, 1, 1, TIFF_LONG8, 0, TIFF_SETGET_UINT64, TIFF_SETGET_UNDEFINED,
     FIELD_OJPEG_JPEGINTERCHANGEFORMAT, 1, 0, "JpegInterchangeFormat", nullptr},
    {TIFFTAG_JPEGIFBYTECOUNT, 1, 1, TIFF_LONG8, 0, TIFF_SETGET_UINT64, TIFF_SETGET_UNDEFINED,
     FIELD_OJPEG_JPEGINTERCHANGEFORMATLENGTH, 1, 0, "JpegInterchangeFormatLength", nullptr},
    {TIFFTAG_JPEGQTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG8, 0, TIFF_SETGET_C32_UINT64,
     TIFF_SETGET_UNDEFINED, FIELD_OJPEG_JPEGQTABLES, 0, 1, "JpegQTables", nullptr},
    {TIFFTAG_JPEGDCTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG8, 0, TIFF_SETGET_C32_UINT64,
     TIFF_SETGET_UNDEFINED, FIELD_OJPEG_JPEGDCTABLES, 0, 1, "JpegDcTables", nullptr},
    {TIFFTAG_JPEGACTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_LONG8, 0, TIFF_SETGET_C32_UINT64,
     TIFF_SETGET_UNDEFINED, FIELD_OJPEG_JPEGACTABLES, 0, 1, "JpegAcTables", nullptr},
    {TIFFTAG_JPEGPROC, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED,
     FIELD_OJPEG_JPEGPROC, 0, 0, "JpegProc", nullptr},
    {TIFFTAG_JPEGRESTARTINTERVAL, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UNDEFINED,
     FIELD_OJPEG_JPEGRESTARTINTERVAL, 0, 0, "JpegRestartInterval", nullptr},
};

constexpr uint8_t JPEG_MARKER_SOF0 = 0xC0, JPEG_MARKER_SOF1 = 0xC1, JPEG_MARKER_SOF3 = 0xC3;
constexpr uint8_t JPEG_MARKER_DHT = 0xC4, JPEG_MARKER_RST0 = 0xD0, JPEG_MARKER_SOI = 0xD8;
constexpr uint8_t JPEG_MARKER_EOI = 0xD9, JPEG_MARKER_SOS = 0xDA, JPEG_MARKER_DQT = 0xDB;
constexpr uint8_t JPEG_MARKER_DRI = 0xDD, JPEG_MARKER_APP0 = 0xE0, JPEG_MARKER_COM = 0xFE;

// ---- Tags ----

int OJPEGVGetField(TIFF* tif, uint32_t tag, va_list ap);

// Keeps the codec's own tags in the state block and passes unknown ones to the method that was
// installed before this codec. YCbCrSubsampling is intercepted too, because the decoder needs the
// factors and must know whether the file stated them.
int OJPEGVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    static const char module[] = "OJPEGVSetField";
    OJPEGCodecState* sp = OJState(tif);
    // Takes two arguments from the shared va_list, the count first and then the array, so it must
    // run exactly once for a table tag.
    auto offsets = [&](const char* name, uint8_t* count, uint64_t* out) {
        const uint32_t n = va_arg(ap, uint32_t);
        const uint64_t* v = va_arg(ap, const uint64_t*);
        // An empty list is accepted and leaves the stored count and offsets as they were; the
        // field bit is still set further down.
        if (n == 0) return 1;
        // OJPEGReadHeaderInfoSecTables reads one offset per sample and at most three samples are
        // supported. Entries that are not given stay zero, which that function takes as "use the
        // previous sample's table".
        if (n > 3) {
            TIFFErrorExt(tif->tif_clientdata, module, "%s tag has incorrect count", name);
            return 0;
        }
        *count = static_cast<uint8_t>(n);
        // The values are copied, so the caller's array need not outlive this call.
        for (uint32_t i = 0; i < n; ++i) out[i] = v[i];
        return 1;
    };
    switch (tag) {
        case TIFFTAG_JPEGIFOFFSET:
            sp->jif_offset = va_arg(ap, uint64_t);
            break;
        case TIFFTAG_JPEGIFBYTECOUNT:
            sp->jif_length = va_arg(ap, uint64_t);
            break;
        case TIFFTAG_YCBCRSUBSAMPLING:
            // Remembered so that OJPEGSubsamplingCorrect can word its warnings by whether the
            // factors came from a tag or from the 2,2 default.
            sp->subsampling_tag_seen = 1;
            sp->sub_hor = static_cast<uint8_t>(va_arg(ap, unsigned));
            sp->sub_ver = static_cast<uint8_t>(va_arg(ap, unsigned));
            // The directory gets the same narrowed values, keeping it in step with the state at
            // this point.
            tif->tif_dir.td_ycbcrsubsampling[0] = sp->sub_hor;
            tif->tif_dir.td_ycbcrsubsampling[1] = sp->sub_ver;
            break;
        case TIFFTAG_JPEGQTABLES:
            if (!offsets("JpegQTables", &sp->qtable_count, sp->qtable_offsets)) return 0;
            break;
        case TIFFTAG_JPEGDCTABLES:
            if (!offsets("JpegDcTables", &sp->dctable_count, sp->dctable_offsets)) return 0;
            break;
        case TIFFTAG_JPEGACTABLES:
            if (!offsets("JpegAcTables", &sp->actable_count, sp->actable_offsets)) return 0;
            break;
        case TIFFTAG_JPEGPROC:
            sp->proc = static_cast<uint8_t>(va_arg(ap, unsigned));
            break;
        case TIFFTAG_JPEGRESTARTINTERVAL:
            sp->rst_interval = static_cast<uint16_t>(va_arg(ap, unsigned));
            break;
        default:
            // The parent does its own bookkeeping, so the field bit and dirty flag below are not
            // touched for its tags.
            return sp->vset_parent(tif, tag, ap);
    }
    const TIFFField* fip = TIFFFieldWithTag(tif, tag);
    if (!fip) return 0;
    // Without this bit OJPEGPrintDir would treat the tag as absent even though its value is
    // stored.
    TIFFSetFieldBit(&tif->tif_dir, fip->field_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// Prints the codec tags whose field bits are set, then lets the previously installed printer add
// its part, if there was one.
void OJPEGPrintDir(TIFF* tif, FILE* fd, long flags) {
    OJPEGCodecState* sp = OJState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    auto u64 = [](uint64_t v) { return static_cast<unsigned long long>(v); };
    if (TIFFFieldSet(td, FIELD_OJPEG_JPEGINTERCHANGEFORMAT))
        fprintf(fd, "  JpegInterchangeFormat: %llu\n", u64(sp->jif_offset));
    if (TIFFFieldSet(td, FIELD_OJPEG_JPEGINTERCHANGEFORMATLENGTH))
        fprintf(fd, "  JpegInterchangeFormatLength: %llu\n", u64(sp->jif_length));
    auto list = [&](uint16_t bit, const char* name, uint8_t n, const uint64_t* v) {
        if (!TIFFFieldSet(td, bit)) return;
        fprintf(fd, "  %s:", name);
        for (uint8_t i = 0; i < n; ++i) fprintf(fd, " %llu", u64(v[i]));
        fprintf(fd, "\n");
    };
    list(FIELD_OJPEG_JPEGQTABLES, "JpegQTables", sp->qtable_count, sp->qtable_offsets);
    list(FIELD_OJPEG_JPEGDCTABLES, "JpegDcTables", sp->dctable_count, sp->dctable_offsets);
    list(FIELD_OJPEG_JPEGACTABLES, "JpegAcTables", sp->actable_count, sp->actable_offsets);
    if (TIFFFieldSet(td, FIELD_OJPEG_JPEGPROC)) fprintf(fd, "  JpegProc: %u\n", sp->proc);
    if (TIFFFieldSet(td, FIELD_OJPEG_JPEGRESTARTINTERVAL))
        fprintf(fd, "  JpegRestartInterval: %u\n", sp->rst_interval);
    if (sp->print_parent) sp->print_parent(tif, fd, flags);
}

// ---- The buffered reader over the file ----

int OJPEGReadBufferFill(OJPEGCodecState* sp) {
    TIFF* tif = sp->owner;
    // Picks the next region of the file when the current one is used up: first the
    // JpegInterchangeFormat block, if there is one, then the strips or tiles in index order, then
    // the end. It loops because a region may turn out to be empty, in which case the next one is
    // tried at once.
    while (sp->in_buffer_file_togo == 0) {
        // A new region starts somewhere else in the file, so the current file position no longer
        // counts.
        sp->in_file_positioned = 0;
        switch (sp->in_source) {
            case osibsNotSetYet:
                if (sp->jif_offset != 0) {
                    sp->in_file_pos = sp->jif_offset;
                    sp->in_buffer_file_togo = sp->jif_length;
                    sp->in_source = osibsJpegInterchangeFormat;
                    break;
                }
                [[fallthrough]];
            case osibsJpegInterchangeFormat:
                // Reached when the interchange block has been consumed or when there was none;
                // from here the bytes come from the strips or tiles.
                sp->in_source = osibsStrile;
                [[fallthrough]];
            case osibsStrile: {
                if (!_TIFFFillStriles(tif) || !tif->tif_dir.td_stripoffset ||
                    !tif->tif_dir.td_stripbytecount)
                    return 0;
                // The break leaves the switch with nothing to read, so the loop comes round once
                // more and returns 0 from the end state.
                if (sp->in_next_segment >= sp->in_segment_count) {
                    sp->in_source = osibsEof;
                    break;
                }
                const uint64_t off = tif->tif_dir.td_stripoffset[sp->in_next_segment];
                const uint64_t count = tif->tif_dir.td_stripbytecount[sp->in_next_segment];
                sp->in_file_pos = off;
                // A segment with no offset, or one that starts beyond the file, counts as empty.
                // Otherwise its length is cut at the end of the file: with 1000 bytes in the file,
                // offset 900 and count 300 leave 100 bytes.
                if (off == 0 || off >= sp->file_bytes)
                    sp->in_buffer_file_togo = 0;
                else
                    sp->in_buffer_file_togo =
                        count > sp->file_bytes - off ? sp->file_bytes - off : count;
                // From here on the index names the segment after the one being read.
                // OJPEGWriteStream compares it with the segment count to choose between a restart
                // marker and the end marker.
                sp->in_next_segment++;
                break;
            }
            case osibsEof:
                return 0;
        }
    }
    // Consecutive fills of one region follow on from each other, so the seek is made just after a
    // region change, a skip or a restored position.
    if (!sp->in_file_positioned) {
        if (TIFFSeekFile(tif, sp->in_file_pos, SEEK_SET) != sp->in_file_pos) return 0;
        sp->in_file_positioned = 1;
    }
    const uint64_t want =
        sp->in_buffer_file_togo < OJPEG_BUFFER ? sp->in_buffer_file_togo : OJPEG_BUFFER;
    const tmsize_t got =
        tif->tif_readproc(tif->tif_clientdata, sp->in_bytes, static_cast<tmsize_t>(want));
    if (got <= 0) return 0;
    // The remaining count is kept in 16 bits, so OJPEG_BUFFER must not exceed 65535.
    sp->in_buffer_togo = static_cast<uint16_t>(got);
    sp->in_cursor = sp->in_bytes;
    // Position and remainder describe the part of the region that is not yet in the buffer. A
    // short read therefore needs no special care, as the next fill goes on from where this one
    // stopped. record_scan_start relies on this when it works out the position of the next unread
    // byte.
    sp->in_buffer_file_togo -= static_cast<uint64_t>(got);
    sp->in_file_pos += static_cast<uint64_t>(got);
    return 1;
}

// Looks at the next byte without consuming it. The header loop uses this to notice the first byte
// of entropy-coded data and leave it in place for the decoder.
int OJPEGReadBytePeek(OJPEGCodecState* sp, uint8_t* byte) {
    if (sp->in_buffer_togo == 0 && !OJPEGReadBufferFill(sp)) return 0;
    *byte = *sp->in_cursor;
    return 1;
}

int OJPEGReadByte(OJPEGCodecState* sp, uint8_t* byte) {
    if (!OJPEGReadBytePeek(sp, byte)) return 0;
    sp->in_cursor++;
    sp->in_buffer_togo--;
    return 1;
}

// JPEG stores words with the high byte first: 0x01 followed by 0x2C gives 300.
int OJPEGReadWord(OJPEGCodecState* sp, uint16_t* word) {
    uint8_t hi, lo;
    if (!OJPEGReadByte(sp, &hi) || !OJPEGReadByte(sp, &lo)) return 0;
    *word = static_cast<uint16_t>(hi << 8 | lo);
    return 1;
}

// Copies across buffer refills, and so across regions as well: a marker segment may begin in the
// interchange block and end in the first strip. On failure part of the destination may already be
// written.
int OJPEGReadBlock(OJPEGCodecState* sp, uint32_t len, uint8_t* mem) {
    while (len > 0) {
        if (sp->in_buffer_togo == 0 && !OJPEGReadBufferFill(sp)) return 0;
        const uint32_t n = len < sp->in_buffer_togo ? len : sp->in_buffer_togo;
        memcpy(mem, sp->in_cursor, n);
        mem += n;
        len -= n;
        sp->in_cursor += n;
        sp->in_buffer_togo = static_cast<uint16_t>(sp->in_buffer_togo - n);
    }
    return 1;
}

// Drops buffered bytes first and then moves the file position without reading. A skip longer than
// the current region stops at the region's end, and the next fill goes on with the following
// region.
void OJPEGReadSkip(OJPEGCodecState* sp, uint64_t len) {
    const uint64_t m = len < sp->in_buffer_togo ? len : sp->in_buffer_togo;
    sp->in_cursor += m;
    sp->in_buffer_togo = static_cast<uint16_t>(sp->in_buffer_togo - m);
    len -= m;
    if (len > 0) {
        const uint64_t n = len < sp->in_buffer_file_togo ? len : sp->in_buffer_file_togo;
        sp->in_file_pos += n;
        sp->in_buffer_file_togo -= n;
        // The buffer is empty now and the file pointer lags behind the new position, so the next
        // fill has to seek.
        sp->in_file_positioned = 0;
    }
}

// ---- Header reading ----

// A stored marker segment: its allocation size, then the segment itself.
uint8_t* new_segment(TIFF* tif, const char* module, uint32_t total) {
    auto* p = static_cast<uint8_t*>(_TIFFmalloc(total));
    if (!p) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return nullptr;
    }
    // The size is kept in the block's first four bytes, which lets the header writer recover the
    // length from the pointer alone. It sends out the total less 4 bytes, starting at offset 4.
    memcpy(p, &total, 4);
    return p;
}

// The slot owns its segment. A later table with the same index takes the place of the earlier one,
// and what is left in the slots is freed by OJPEGCleanup.
void replace_segment(uint8_t** slot, uint8_t* p) {
    _TIFFfree(*slot);
    *slot = p;
}

// Reads a scan header into the slots that start at plane_sample_offset: three components for
// contiguous data, or the one component of the plane being looked for. The caller must set the
// offset first.
int OJPEGReadHeaderInfoSecStreamSos(TIFF* tif) {
    static const char module[] = "OJPEGReadHeaderInfoSecStreamSos";
    OJPEGCodecState* sp = OJState(tif);
    auto corrupt = [&]() {
        TIFFErrorExt(tif->tif_clientdata, module, "Corrupt SOS marker in JPEG data");
        return 0;
    };
    // A scan header has no meaning before the frame header that declares its components.
    if (!sp->sof_seen) return corrupt();
    uint16_t len;
    // The length covers itself, the component count, two bytes per component and three closing
    // bytes: 12 for three components and 8 for one.
    if (!OJPEGReadWord(sp, &len) || len != 6 + sp->samples_per_pixel_per_plane * 2)
        return corrupt();
    uint8_t n;
    if (!OJPEGReadByte(sp, &n) || n != sp->samples_per_pixel_per_plane) return corrupt();
    for (uint8_t i = 0; i < n; ++i) {
        const int at = sp->plane_sample_offset + i;
        if (at > 2) return corrupt();
        if (!OJPEGReadByte(sp, &sp->sos_ids[at]) || !OJPEGReadByte(sp, &sp->sos_tsel[at]))
            return corrupt();
    }
    // The spectral range and approximation bytes are not kept, as OJPEGWriteStream writes 0, 63, 0
    // in their place.
    OJPEGReadSkip(sp, 3);
    return 1;
}

// Serves two passes. In the correcting pass it just learns the subsampling factors, stays silent
// on errors and leaves sof_seen clear so that the full pass can read the same header again. In the
// full pass it checks the frame against the directory and stores it for the synthesised stream.
int OJPEGReadHeaderInfoSecStreamSof(OJPEGCodecState* sp, uint8_t marker) {
    static const char module[] = "OJPEGReadHeaderInfoSecStreamSof";
    TIFF* tif = sp->owner;
    const bool correcting = sp->subsamplingcorrect != 0;
    auto fail = [&](const char* message) {
        if (!correcting) TIFFErrorExt(tif->tif_clientdata, module, "%s", message);
        return 0;
    };
    if (sp->sof_seen) return fail("Corrupt JPEG data");
    if (!correcting) sp->sof_marker = marker;
    uint16_t lf;
    if (!OJPEGReadWord(sp, &lf)) return 0;
    // The length is 8 plus 3 bytes per component, so 11 is the least and the rest must divide by
    // 3: a length of 17 means three components.
    if (lf < 11 || (lf - 8) % 3 != 0) return fail("Corrupt SOF marker in JPEG data");
    const int n = (lf - 8) / 3;
    // spp is not filled in until OJPEGReadHeaderInfo runs, after the correcting pass, so the
    // comparison waits for the full pass. The limit of 3 holds in both, because the component
    // arrays are indexed by this number.
    if (n > 3 || (!correcting && n != sp->spp))
        return fail("JPEG compressed data indicates unexpected number of samples");
    uint8_t precision;
    if (!OJPEGReadByte(sp, &precision)) return 0;
    if (precision != 8)
        return fail("JPEG compressed data indicates unexpected number of bits per sample");
    // Height and width are passed over here, since the segment sizes they are compared with have
    // not been worked out yet.
    if (correcting) {
        OJPEGReadSkip(sp, 4);
    } else {
        uint16_t height, width;
        if (!OJPEGReadWord(sp, &height) || !OJPEGReadWord(sp, &width)) return 0;
        // The frame may be as short as the smaller of the image and the plane's stacked segments.
        // With tiles the stacked height can exceed the image length, as the tile columns lie one
        // below the other in the stream.
        if (height < sp->img_length && height < sp->seg_length_total)
            return fail("JPEG compressed data indicates unexpected height");
        if (width < sp->img_width && width < sp->seg_width)
            return fail("JPEG compressed data indicates unexpected width");
        // Line sizes and conversion buffers are computed from seg_width, so a wider frame would
        // give more samples per line than they hold.
        if (width > sp->seg_width)
            return fail("JPEG compressed data image width exceeds expected image width");
        sp->sof_height = height;
        sp->sof_width = width;
    }
    uint8_t count;
    if (!OJPEGReadByte(sp, &count)) return 0;
    if (count != n) return fail("Corrupt SOF marker in JPEG data");
    for (int i = 0; i < n; ++i) {
        uint8_t id, factors, qsel;
        if (!OJPEGReadByte(sp, &id) || !OJPEGReadByte(sp, &factors) || !OJPEGReadByte(sp, &qsel))
            return 0;
        sp->sof_ids[i] = id;
        if (correcting) {
            if (i == 0) {
                // The high four bits are the horizontal factor and the low four the vertical one,
                // so 0x21 means 2 by 1.
                sp->sub_hor = static_cast<uint8_t>(factors >> 4);
                sp->sub_ver = static_cast<uint8_t>(factors & 15);
                auto allowed = [](int f) { return f == 1 || f == 2 || f == 4; };
                // Factors other than 1, 2 and 4, or chroma that is itself not 1 by 1, cannot be
                // delivered as TIFF clumps. The flag makes the JPEG decoder upsample instead, and
                // the output becomes full-size scanlines.
                if (!allowed(sp->sub_hor) || !allowed(sp->sub_ver)) sp->desubsample_in_decoder = 1;
            } else if (factors != 0x11) {
                sp->desubsample_in_decoder = 1;
            }
        } else {
            sp->sof_factors[i] = factors;
            if (!sp->desubsample_in_decoder) {
                // With factors 2 and 2 the luma byte must be 0x22, while the chroma components
                // must be 0x11. The correcting pass took the factors from the stream, so a
                // mismatch here means that the two readings disagree.
                const int want = i == 0 ? sp->sub_hor * 16 + sp->sub_ver : 0x11;
                if (factors != want)
                    return fail("JPEG compressed data indicates unexpected subsampling values");
            }
        }
        sp->sof_qsel[i] = qsel;
    }
    if (!correcting) sp->sof_seen = 1;
    return 1;
}

// Splits one marker segment, which may define several tables, into separate stored segments, one
// per table index. The correcting pass has no use for tables and skips them.
int OJPEGReadHeaderInfoSecStreamDqt(OJPEGCodecState* sp) {
    static const char module[] = "OJPEGReadHeaderInfoSecStreamDqt";
    TIFF* tif = sp->owner;
    auto corrupt = [&]() {
        TIFFErrorExt(tif->tif_clientdata, module, "Corrupt DQT marker in JPEG data");
        return 0;
    };
    uint16_t len;
    if (!OJPEGReadWord(sp, &len)) return 0;
    if (len <= 2) return sp->subsamplingcorrect ? 0 : corrupt();
    if (sp->subsamplingcorrect) {
        OJPEGReadSkip(sp, len - 2u);
        return 1;
    }
    uint32_t left = len - 2u;
    while (left > 0) {
        // A table takes 65 bytes, an identifier and 64 values. A segment length of 132 leaves 130,
        // which makes two tables; a remainder below 65 is corrupt.
        if (left < 65) return corrupt();
        // The 73 bytes are 4 for the size, 2 for the marker, 2 for the length field and 65 for the
        // table. The length field counts itself and the table, hence 67, or 0x43.
        uint8_t* seg = new_segment(tif, module, 4 + 69);
        if (!seg) return 0;
        seg[4] = 0xFF;
        seg[5] = JPEG_MARKER_DQT;
        seg[6] = 0;
        seg[7] = 0x43;
        if (!OJPEGReadBlock(sp, 65, seg + 8)) {
            _TIFFfree(seg);
            return 0;
        }
        const uint8_t index = seg[8] & 15;
        // There are four slots, so the index is checked before it is used; the segment is not
        // owned by a slot yet and must be freed here.
        if (index > 3) {
            _TIFFfree(seg);
            return corrupt();
        }
        replace_segment(&sp->qsegs[index], seg);
        left -= 65;
    }
    return 1;
}

// Stores the marker segment whole, under the class and index of its first table. Further tables in
// the same segment are not looked at here but go out with it when the slot is written.
int OJPEGReadHeaderInfoSecStreamDht(OJPEGCodecState* sp) {
    static const char module[] = "OJPEGReadHeaderInfoSecStreamDht";
    TIFF* tif = sp->owner;
    auto corrupt = [&]() {
        TIFFErrorExt(tif->tif_clientdata, module, "Corrupt DHT marker in JPEG data");
        return 0;
    };
    uint16_t len;
    if (!OJPEGReadWord(sp, &len)) return 0;
    if (len <= 2) return sp->subsamplingcorrect ? 0 : corrupt();
    if (sp->subsamplingcorrect) {
        OJPEGReadSkip(sp, len - 2u);
        return 1;
    }
    // The segment length already includes its own two bytes, so 2 more for the marker and 4 for
    // the stored size make len + 6.
    uint8_t* seg = new_segment(tif, module, len + 6u);
    if (!seg) return 0;
    seg[4] = 0xFF;
    seg[5] = JPEG_MARKER_DHT;
    seg[6] = static_cast<uint8_t>(len >> 8);
    seg[7] = static_cast<uint8_t>(len);
    if (!OJPEGReadBlock(sp, len - 2u, seg + 8)) {
        _TIFFfree(seg);
        return 0;
    }
    // The length was checked to be above 2, so at least this one byte of the body has been read.
    const uint8_t cls = seg[8] >> 4, index = seg[8] & 15;
    if (cls > 1 || index > 3) {
        _TIFFfree(seg);
        return corrupt();
    }
    replace_segment(cls == 0 ? &sp->dcsegs[index] : &sp->acsegs[index], seg);
    return 1;
}

// Tables from the JpegQTables, JpegDcTables and JpegAcTables offsets.
enum class TableKind { q, dc, ac };

// Builds the tables of a file whose stream has no frame header, reading the raw table bodies at
// the tag offsets and putting a marker header in front of them. It also sets the selectors that
// tie the components to the tables. The DC run must come before the AC run, because DC assigns the
// whole selector byte and AC changes just its low half.
int OJPEGReadHeaderInfoSecTables(TIFF* tif, TableKind kind) {
    OJPEGCodecState* sp = OJState(tif);
    const char* module = kind == TableKind::q    ? "OJPEGReadHeaderInfoSecTablesQTable"
                         : kind == TableKind::dc ? "OJPEGReadHeaderInfoSecTablesDcTable"
                                                 : "OJPEGReadHeaderInfoSecTablesAcTable";
    const char* name = kind == TableKind::q    ? "JpegQTables"
                       : kind == TableKind::dc ? "JpegDcTables"
                                               : "JpegAcTables";
    const uint64_t* offs = kind == TableKind::q    ? sp->qtable_offsets
                           : kind == TableKind::dc ? sp->dctable_offsets
                                                   : sp->actable_offsets;
    if (offs[0] == 0) {
        TIFFErrorExt(tif->tif_clientdata, module, "Missing JPEG tables");
        return 0;
    }
    // The seeks below go round the buffered reader, so whatever position it had assumed is no
    // longer valid.
    sp->in_file_positioned = 0;
    for (uint8_t m = 0; m < sp->spp; ++m) {
        // A zero offset, or one equal to the previous sample's, means that the table is shared.
        // The component then gets the previous selector and no second copy is stored.
        if (offs[m] == 0 || (m > 0 && offs[m] == offs[m - 1])) {
            if (m == 0) return 0;
            if (kind == TableKind::q)
                sp->sof_qsel[m] = sp->sof_qsel[m - 1];
            else if (kind == TableKind::dc)
                sp->sos_tsel[m] = sp->sos_tsel[m - 1];
            else
                sp->sos_tsel[m] =
                    static_cast<uint8_t>((sp->sos_tsel[m] & 0xF0) | (sp->sos_tsel[m - 1] & 15));
            continue;
        }
        // Sharing is accepted between neighbours alone. Offsets A, B, B pass through the branch
        // above, while A, B, A are refused here when the third sample meets the first one's
        // offset.
        for (uint8_t n = 0; n + 1 < m; ++n) {
            if (offs[m] == offs[n]) {
                TIFFErrorExt(tif->tif_clientdata, module, "Corrupt %s tag value", name);
                return 0;
            }
        }
        if (TIFFSeekFile(tif, offs[m], SEEK_SET) != offs[m]) return 0;
        if (kind == TableKind::q) {
            uint8_t* seg = new_segment(tif, module, 73);
            if (!seg) return 0;
            seg[4] = 0xFF;
            seg[5] = JPEG_MARKER_DQT;
            seg[6] = 0;
            seg[7] = 0x43;
            // The file holds just the 64 values at this offset, so the identifier byte is made
            // here: 8-bit precision and the sample's number as index.
            seg[8] = m;
            if (!ReadOK(tif, seg + 9, 64)) {
                _TIFFfree(seg);
                return 0;
            }
            replace_segment(&sp->qsegs[m], seg);
            sp->sof_qsel[m] = m;
            continue;
        }
        uint8_t counts[16];
        if (!ReadOK(tif, counts, 16)) return 0;
        uint32_t q = 0;
        // The 16 counts give the number of codes of each length, and their sum is the number of
        // symbol bytes that follow. The sum cannot exceed 16 * 255 = 4080, so the length field
        // below fits in 16 bits.
        for (uint8_t c : counts) q += c;
        // The 25 bytes are size 4, marker 2, length 2, identifier 1 and counts 16. With 12 symbols
        // the block takes 37 bytes and its length field says 31.
        uint8_t* seg = new_segment(tif, module, q + 25);
        if (!seg) return 0;
        seg[4] = 0xFF;
        seg[5] = JPEG_MARKER_DHT;
        seg[6] = static_cast<uint8_t>((19 + q) >> 8);
        seg[7] = static_cast<uint8_t>(19 + q);
        // The high half of the identifier is the class, 0 for DC and 1 for AC, and the low half is
        // the table index.
        seg[8] = static_cast<uint8_t>(kind == TableKind::dc ? m : 0x10 + m);
        memcpy(seg + 9, counts, 16);
        if (q > 0 && !ReadOK(tif, seg + 25, static_cast<tmsize_t>(q))) {
            _TIFFfree(seg);
            return 0;
        }
        if (kind == TableKind::dc) {
            replace_segment(&sp->dcsegs[m], seg);
            sp->sos_tsel[m] = static_cast<uint8_t>(m << 4);
        } else {
            replace_segment(&sp->acsegs[m], seg);
            // The DC selector in the high half was set by the earlier run and must survive.
            sp->sos_tsel[m] = static_cast<uint8_t>((sp->sos_tsel[m] & 0xF0) | m);
        }
    }
    return 1;
}

// Reads marker segments from the start of the data up to the scan. It runs first in the correcting
// pass, where it stops at the frame header, and again in full; both begin by rewinding the reader.
// On a full success the reader stands at the first entropy-coded byte, unless the tables had to
// come from the tags.
int OJPEGReadHeaderInfoSec(TIFF* tif) {
    static const char module[] = "OJPEGReadHeaderInfoSec";
    OJPEGCodecState* sp = OJState(tif);
    const bool correcting = sp->subsamplingcorrect != 0;
    if (sp->file_bytes == 0) sp->file_bytes = TIFFGetFileSize(tif);
    if (sp->jif_offset != 0) {
        // An offset outside the file is treated as absent, and a missing or too long length is cut
        // to what the file holds: offset 9000 in a file of 10000 bytes leaves at most 1000.
        if (sp->jif_offset >= sp->file_bytes) {
            sp->jif_offset = 0;
            sp->jif_length = 0;
        } else if (sp->jif_length == 0 || sp->jif_length > sp->file_bytes - sp->jif_offset) {
            sp->jif_length = sp->file_bytes - sp->jif_offset;
        }
    }
    // The earlier pass may have moved through several regions, so the source, the segment index
    // and the buffer state all go back to the beginning.
    sp->in_source = osibsNotSetYet;
    sp->in_next_segment = 0;
    sp->in_segment_count = tif->tif_dir.td_nstrips;
    sp->in_buffer_togo = 0;
    sp->in_buffer_file_togo = 0;
    sp->in_file_positioned = 0;
    for (;;) {
        uint8_t byte;
        if (!OJPEGReadBytePeek(sp, &byte)) return 0;
        // A byte other than 0xFF cannot start a marker, so the header ends here. The byte was only
        // peeked at and remains for the data that follows.
        if (byte != 0xFF) break;
        OJPEGReadByte(sp, &byte);
        // JPEG allows extra 0xFF bytes before the marker code, and they are passed over.
        do {
            if (!OJPEGReadByte(sp, &byte)) return 0;
        } while (byte == 0xFF);
        if (byte == JPEG_MARKER_SOI) continue;
        if ((byte >= JPEG_MARKER_APP0 && byte <= JPEG_MARKER_APP0 + 15) ||
            byte == JPEG_MARKER_COM) {
            uint16_t len;
            if (!OJPEGReadWord(sp, &len)) return 0;
            if (len < 2) {
                if (!correcting) TIFFErrorExt(tif->tif_clientdata, module, "Corrupt JPEG data");
                return 0;
            }
            OJPEGReadSkip(sp, len - 2u);
        } else if (byte == JPEG_MARKER_DRI) {
            uint16_t len, interval;
            if (!OJPEGReadWord(sp, &len)) return 0;
            if (len != 4) {
                if (!correcting)
                    TIFFErrorExt(tif->tif_clientdata, "OJPEGReadHeaderInfoSecStreamDri",
                                 "Corrupt DRI marker in JPEG data");
                return 0;
            }
            if (!OJPEGReadWord(sp, &interval)) return 0;
            // A DRI in the stream replaces the interval that OJPEGReadHeaderInfo derived from the
            // segment size before it called this function.
            sp->rst_interval = interval;
        } else if (byte == JPEG_MARKER_DQT) {
            if (!OJPEGReadHeaderInfoSecStreamDqt(sp)) return 0;
        } else if (byte == JPEG_MARKER_DHT) {
            if (!OJPEGReadHeaderInfoSecStreamDht(sp)) return 0;
        } else if (byte == JPEG_MARKER_SOF0 || byte == JPEG_MARKER_SOF1 ||
                   byte == JPEG_MARKER_SOF3) {
            if (!OJPEGReadHeaderInfoSecStreamSof(sp, byte)) return 0;
            if (correcting) return 1;
        } else if (byte == JPEG_MARKER_SOS) {
            // A scan that comes before any frame header tells nothing about subsampling, so the
            // factors in hand are kept.
            if (correcting) return 1;
            if (!OJPEGReadHeaderInfoSecStreamSos(tif)) return 0;
            break;
        } else {
            if (!correcting)
                TIFFErrorExt(tif->tif_clientdata, module, "Unknown marker type %d in JPEG data",
                             byte);
            return 0;
        }
    }
    if (correcting) return 1;
    // There was no frame header, so the frame is put together from the directory and the table
    // tags: component ids 0, 1, 2, luma with the known subsampling and chroma at 1 by 1.
    if (!sp->sof_seen) {
        if (!OJPEGReadHeaderInfoSecTables(tif, TableKind::q)) return 0;
        sp->sof_marker = JPEG_MARKER_SOF0;
        for (uint8_t m = 0; m < sp->spp; ++m) {
            sp->sof_ids[m] = m;
            sp->sof_factors[m] =
                m == 0 ? static_cast<uint8_t>(sp->sub_hor * 16 + sp->sub_ver) : 0x11;
        }
        sp->sof_width = sp->seg_width;
        sp->sof_height = sp->seg_length_total;
        sp->sof_seen = 1;
        // DC goes first because the AC run keeps the high half of the selectors that DC has
        // written.
        if (!OJPEGReadHeaderInfoSecTables(tif, TableKind::dc) ||
            !OJPEGReadHeaderInfoSecTables(tif, TableKind::ac))
            return 0;
        // Starts at 1 because sos_ids[0] is still zero from the cleared state block, which already
        // matches sof_ids[0].
        for (uint8_t m = 1; m < sp->spp; ++m) sp->sos_ids[m] = m;
    }
    return 1;
}

// Settles the subsampling factors before decoding or before the tag is reported. For three-sample
// YCbCr or Lab data it reads the JPEG header and trusts it over the tag, warning where they
// differ; other data gets 1 by 1.
void OJPEGSubsamplingCorrect(TIFF* tif) {
    static const char module[] = "OJPEGSubsamplingCorrect";
    OJPEGCodecState* sp = OJState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    _TIFFFillStriles(tif);
    if (td->td_samplesperpixel != 3 ||
        (td->td_photometric != PHOTOMETRIC_YCBCR && td->td_photometric != PHOTOMETRIC_ITULAB)) {
        if (sp->subsampling_tag_seen)
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Subsampling tag not appropriate for this Photometric and/or "
                           "SamplesPerPixel");
        sp->sub_hor = sp->sub_ver = 1;
        sp->desubsample_in_decoder = 0;
        sp->subsamplingcorrect_done = 1;
        return;
    }
    // The header pass overwrites the factors, so the tag's values are saved for the comparison and
    // the warnings.
    const uint8_t old_h = sp->sub_hor, old_v = sp->sub_ver;
    // The flag must be cleared again right after the call, as the later full reading would
    // otherwise skip the tables and stop at the frame header.
    sp->subsamplingcorrect = 1;
    // The result is not used: if the header cannot be read, the factors keep their earlier values.
    OJPEGReadHeaderInfoSec(tif);
    sp->subsamplingcorrect = 0;
    // When the decoder upsamples, the pixels come out at full resolution, so from the caller's
    // side the data has no subsampling.
    if (sp->desubsample_in_decoder) sp->sub_hor = sp->sub_ver = 1;
    const bool changed = sp->sub_hor != old_h || sp->sub_ver != old_v;
    if (changed && !sp->desubsample_in_decoder) {
        if (!sp->subsampling_tag_seen)
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Subsampling tag is not set, yet subsampling inside JPEG data [%d,%d] "
                           "does not match default values [2,2]; assuming subsampling inside "
                           "JPEG data is correct",
                           sp->sub_hor, sp->sub_ver);
        else
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Subsampling inside JPEG data [%d,%d] does not match subsampling tag "
                           "values [%d,%d]; assuming subsampling inside JPEG data is correct",
                           sp->sub_hor, sp->sub_ver, old_h, old_v);
    }
    if (sp->desubsample_in_decoder) {
        if (!sp->subsampling_tag_seen)
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Subsampling tag is not set, yet subsampling inside JPEG data does not "
                           "match default values [2,2] (nor any other values allowed in TIFF); "
                           "assuming subsampling inside JPEG data is correct and desubsampling "
                           "inside JPEG decompression");
        else
            TIFFWarningExt(tif->tif_clientdata, module,
                           "Subsampling inside JPEG data does not match subsampling tag values "
                           "[%d,%d] (nor any other values allowed in TIFF); assuming subsampling "
                           "inside JPEG data is correct and desubsampling inside JPEG "
                           "decompression",
                           old_h, old_v);
    }
    // This is a warning and no more; whether such factors can be packed is decided in
    // OJPEGWriteHeaderInfo.
    if (!sp->desubsample_in_decoder && sp->sub_hor < sp->sub_ver)
        TIFFWarningExt(tif->tif_clientdata, module,
                       "Subsampling values [%d,%d] are not allowed in TIFF", sp->sub_hor,
                       sp->sub_ver);
    sp->subsamplingcorrect_done = 1;
}

// Answers the codec's tags from the state and passes others to the parent method. The table tags
// return pointers into the state block, which stop being valid once OJPEGCleanup frees it.
int OJPEGVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    OJPEGCodecState* sp = OJState(tif);
    switch (tag) {
        case TIFFTAG_JPEGIFOFFSET:
            *va_arg(ap, uint64_t*) = sp->jif_offset;
            return 1;
        case TIFFTAG_JPEGIFBYTECOUNT:
            *va_arg(ap, uint64_t*) = sp->jif_length;
            return 1;
        case TIFFTAG_YCBCRSUBSAMPLING:
            // Asking for the subsampling may read the file: the first request corrects the factors
            // from the JPEG header, so that the caller sizes its buffers by the values used in
            // decoding.
            if (!sp->subsamplingcorrect_done) OJPEGSubsamplingCorrect(tif);
            *va_arg(ap, uint16_t*) = sp->sub_hor;
            *va_arg(ap, uint16_t*) = sp->sub_ver;
            return 1;
        case TIFFTAG_JPEGQTABLES:
            *va_arg(ap, uint32_t*) = sp->qtable_count;
            *va_arg(ap, const uint64_t**) = sp->qtable_offsets;
            return 1;
        case TIFFTAG_JPEGDCTABLES:
            *va_arg(ap, uint32_t*) = sp->dctable_count;
            *va_arg(ap, const uint64_t**) = sp->dctable_offsets;
            return 1;
        case TIFFTAG_JPEGACTABLES:
            *va_arg(ap, uint32_t*) = sp->actable_count;
            *va_arg(ap, const uint64_t**) = sp->actable_offsets;
            return 1;
        case TIFFTAG_JPEGPROC:
            *va_arg(ap, uint16_t*) = sp->proc;
            return 1;
        case TIFFTAG_JPEGRESTARTINTERVAL:
            *va_arg(ap, uint16_t*) = sp->rst_interval;
            return 1;
        default:
            return sp->vget_parent(tif, tag, ap);
    }
}

// ---- The session with dectaval ----

OJPEGCodecState* state_of(j_common_ptr cinfo) {
    // OJPEGWriteHeaderInfo stores the TIFF handle in client_data, and it must be there before the
    // library can call back.
    return OJState(static_cast<TIFF*>(cinfo->client_data));
}
OJPEGCodecState* state_of(j_decompress_ptr cinfo) {
    return state_of(reinterpret_cast<j_common_ptr>(cinfo));
}

// The JPEG library does not expect its error handler to return, so this jumps to the recovery
// point set by whichever wrapper is running. It must therefore not be reached outside a wrapped
// library call.
[[noreturn]] void OJPEGDectavalJpegErrorMgrErrorExit(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, buffer);
    TIFFErrorExt(cinfo->client_data, "Dectaval", "%s", buffer);
    longjmp(state_of(cinfo)->recovery_point, 1);
}

// Library messages are passed on as warnings and decoding continues.
void OJPEGDectavalJpegErrorMgrOutputMessage(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, buffer);
    TIFFWarningExt(cinfo->client_data, "Dectaval", "%s", buffer);
}

// For callbacks that have already reported their error and just need to leave the library call.
[[noreturn]] void jpeg_encap_unwind(OJPEGCodecState* sp) {
    longjmp(sp->recovery_point, 1);
}

void OJPEGDectavalJpegSourceMgrInitSource(j_decompress_ptr) {}
void OJPEGDectavalJpegSourceMgrTermSource(j_decompress_ptr) {}

// The next piece of the synthesised stream: true with bytes, false when the state emits none.
bool OJPEGWriteStream(OJPEGCodecState* sp, const uint8_t** mem, uint32_t* len) {
    // Generated pieces are built in this one small buffer and replaced by the next. The longest is
    // the frame header of three components, 2 + 17 = 19 bytes.
    uint8_t* o = sp->out_bytes;
    // Lends a stored table segment to the decoder without copying it, skipping the four size bytes
    // in front; an empty slot yields nothing.
    auto stored = [&](uint8_t* seg) {
        if (!seg) return false;
        uint32_t total;
        memcpy(&total, seg, 4);
        *mem = seg + 4;
        *len = total - 4;
        return true;
    };
    const OJPEGStateOutState st = sp->out_state;
    if (st == ososSoi) {
        o[0] = 0xFF;
        o[1] = JPEG_MARKER_SOI;
        *mem = o;
        *len = 2;
        sp->out_state = ososQTable0;
        return true;
    }
    if (st >= ososQTable0 && st <= ososAcTable3) {
        // Relies on the states for the four quantisation, four DC and four AC tables being
        // consecutive and followed by ososDri. The state moves on before the slot is looked at, so
        // an empty slot is passed by. ososDcTable2 lies 6 after ososQTable0, and 6 % 4 gives slot
        // 2.
        sp->out_state = static_cast<OJPEGStateOutState>(st + 1);
        const int i = (st - ososQTable0) % 4;
        uint8_t* seg = st < ososDcTable0   ? sp->qsegs[i]
                       : st < ososAcTable0 ? sp->dcsegs[i]
                                           : sp->acsegs[i];
        return stored(seg);
    }
    if (st == ososDri) {
        sp->out_state = ososSof;
        if (sp->rst_interval == 0) return false;
        o[0] = 0xFF;
        o[1] = JPEG_MARKER_DRI;
        o[2] = 0;
        o[3] = 4;
        o[4] = static_cast<uint8_t>(sp->rst_interval >> 8);
        o[5] = static_cast<uint8_t>(sp->rst_interval);
        *mem = o;
        *len = 6;
        return true;
    }
    if (st == ososSof) {
        // The frame describes the components of the current plane alone, so a separate plane is
        // presented to the decoder as a one-component image.
        const uint8_t n = sp->samples_per_pixel_per_plane;
        const uint32_t lf = 8 + 3u * n;
        o[0] = 0xFF;
        o[1] = sp->sof_marker;
        o[2] = static_cast<uint8_t>(lf >> 8);
        o[3] = static_cast<uint8_t>(lf);
        // Sample precision is 8, the one value that the frame header reader accepts.
        o[4] = 8;
        o[5] = static_cast<uint8_t>(sp->sof_height >> 8);
        o[6] = static_cast<uint8_t>(sp->sof_height);
        o[7] = static_cast<uint8_t>(sp->sof_width >> 8);
        o[8] = static_cast<uint8_t>(sp->sof_width);
        o[9] = n;
        for (uint8_t i = 0; i < n; ++i) {
            const int c = sp->plane_sample_offset + i;
            o[10 + 3 * i] = sp->sof_ids[c];
            o[11 + 3 * i] = sp->sof_factors[c];
            o[12 + 3 * i] = sp->sof_qsel[c];
        }
        *mem = o;
        *len = 2 + lf;
        sp->out_state = ososSos;
        return true;
    }
    if (st == ososSos) {
        const uint8_t n = sp->samples_per_pixel_per_plane;
        const uint32_t ls = 6 + 2u * n;
        o[0] = 0xFF;
        o[1] = JPEG_MARKER_SOS;
        o[2] = static_cast<uint8_t>(ls >> 8);
        o[3] = static_cast<uint8_t>(ls);
        o[4] = n;
        for (uint8_t i = 0; i < n; ++i) {
            const int c = sp->plane_sample_offset + i;
            o[5 + 2 * i] = sp->sos_ids[c];
            o[6 + 2 * i] = sp->sos_tsel[c];
        }
        // These three bytes say that the scan covers the 64 coefficients from 0 to 63 with no
        // successive approximation.
        o[5 + 2 * n] = 0;
        o[6 + 2 * n] = 63;
        o[7 + 2 * n] = 0;
        *mem = o;
        *len = 2 + ls;
        sp->out_state = ososCompressed;
        return true;
    }
    if (st == ososCompressed) {
        if (sp->in_buffer_togo == 0) {
            if (sp->in_buffer_file_togo == 0) {
                // Both the buffer and the current strip or tile are used up, so its data is
                // complete. A restart marker joins it to the next segment, or the end marker
                // follows the last one. When the interchange block runs out instead, the fill
                // below goes on to the first segment.
                if (sp->in_source == osibsStrile) {
                    sp->out_state = sp->in_next_segment < sp->in_segment_count ? ososRst : ososEoi;
                    return false;
                }
                if (sp->in_source == osibsEof) {
                    sp->out_state = ososEoi;
                    return false;
                }
            }
            if (!OJPEGReadBufferFill(sp)) {
                TIFFErrorExt(sp->owner->tif_clientdata, "Dectaval", "Premature end of JPEG data");
                jpeg_encap_unwind(sp);
            }
        }
        *mem = sp->in_cursor;
        *len = sp->in_buffer_togo;
        // The buffer is marked empty at once, yet its bytes stay in place until the next fill, and
        // that comes when the decoder asks for more input.
        sp->in_cursor += sp->in_buffer_togo;
        sp->in_buffer_togo = 0;
        return true;
    }
    if (st == ososRst) {
        o[0] = 0xFF;
        // Restart markers are numbered 0 to 7 and start over, so the eighth is 0xD7 and the ninth
        // 0xD0 again.
        o[1] = static_cast<uint8_t>(JPEG_MARKER_RST0 + sp->rst_index);
        sp->rst_index = static_cast<uint8_t>((sp->rst_index + 1) & 7);
        // The next segment's bytes are loaded now, so that its data state sees them.
        if (!OJPEGReadBufferFill(sp)) {
            TIFFErrorExt(sp->owner->tif_clientdata, "Dectaval", "Premature end of JPEG data");
            jpeg_encap_unwind(sp);
        }
        *mem = o;
        *len = 2;
        sp->out_state = ososCompressed;
        return true;
    }
    // The state does not move on from here, so a decoder that asks for still more input gets the
    // end marker again.
    o[0] = 0xFF;
    o[1] = JPEG_MARKER_EOI;
    *mem = o;
    *len = 2;
    return true;
}

boolean OJPEGDectavalJpegSourceMgrFillInputBuffer(j_decompress_ptr cinfo) {
    OJPEGCodecState* sp = state_of(cinfo);
    const uint8_t* mem = nullptr;
    uint32_t len = 0;
    // States that have nothing to send return false after moving on, so the loop gets to a piece
    // with bytes or leaves through an error jump. Empty pieces are passed over, because the
    // decoder needs at least one byte.
    while (!OJPEGWriteStream(sp, &mem, &len) || len == 0) {}
    // The optional tap sees the pieces in the order in which the decoder gets them.
    if (sp->stream_tap) sp->stream_tap(sp->stream_tap_ctx, mem, len);
    sp->srcmgr.next_input_byte = mem;
    sp->srcmgr.bytes_in_buffer = len;
    return TRUE;
}

// Shared by the skip and resync callbacks, neither of which is supported: the error is reported
// and the running wrapper returns 0.
[[noreturn]] void unexpected(j_decompress_ptr cinfo) {
    TIFFErrorExt(cinfo->client_data, "Dectaval", "Unexpected error");
    jpeg_encap_unwind(state_of(cinfo));
}

void OJPEGDectavalJpegSourceMgrSkipInputData(j_decompress_ptr cinfo, long) {
    unexpected(cinfo);
}

boolean OJPEGDectavalJpegSourceMgrResyncToRestart(j_decompress_ptr cinfo, int) {
    unexpected(cinfo);
}

// Each wrapper sets the recovery point right before its one call; their frames hold nothing
// to destroy.
#define OJPEG_CALL(sp)                              \
    do {                                            \
        if (setjmp((sp)->recovery_point)) return 0; \
    } while (0)

int jpeg_create_decompress_encap(OJPEGCodecState* sp) {
    // The macro expands setjmp in the wrapper itself, because a recovery point is valid just as
    // long as the function that set it has not returned. After a jump the wrapper returns 0.
    OJPEG_CALL(sp);
    jpeg_CreateDecompress(&sp->decomp, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    return 1;
}

int jpeg_read_header_encap(OJPEGCodecState* sp) {
    OJPEG_CALL(sp);
    jpeg_read_header(&sp->decomp, TRUE);
    return 1;
}

int jpeg_start_decompress_encap(OJPEGCodecState* sp) {
    OJPEG_CALL(sp);
    jpeg_start_decompress(&sp->decomp);
    return 1;
}

int jpeg_read_scanlines_encap(OJPEGCodecState* sp, uint8_t* line) {
    OJPEG_CALL(sp);
    jpeg_sample* rows[1] = {line};
    return jpeg_read_scanlines(&sp->decomp, rows, 1) == 1;
}

// Reads one row of MCUs into the three planes, which is 8 * sub_ver luma rows and 8 rows of each
// chroma plane. Anything less than the full number counts as failure.
int jpeg_read_raw_data_encap(OJPEGCodecState* sp) {
    OJPEG_CALL(sp);
    const uint32_t n = 8u * sp->sub_ver;
    return jpeg_read_raw_data(
               &sp->decomp, reinterpret_cast<jpeg_sample_image>(sp->subsampling_convert_ycbcrimage),
               n) == n;
}

#undef OJPEG_CALL

// Destroys the decoder without finishing the image. The flag makes a second call do nothing, so
// both the end of a plane and the cleanup may call it.
void OJPEGDectavalSessionAbort(OJPEGCodecState* sp) {
    if (sp->dectaval_session_active) {
        jpeg_destroy(reinterpret_cast<j_common_ptr>(&sp->decomp));
        sp->dectaval_session_active = 0;
    }
}

void end_session(OJPEGCodecState* sp) {
    OJPEGDectavalSessionAbort(sp);
    // With this flag clear OJPEGDecode refuses to go on and OJPEGPreDecode starts a new session.
    sp->header_written = 0;
}

// Allocates the planes into which raw MCU rows are decoded, together with the row pointers the
// library wants. They last from one session to the next and are freed by OJPEGCleanup.
int build_conversion(TIFF* tif) {
    static const char module[] = "OJPEGWriteHeaderInfo";
    OJPEGCodecState* sp = OJState(tif);
    const uint32_t h = sp->sub_hor, v = sp->sub_ver;
    // The width is rounded up to whole MCUs, since raw output includes the padding. A width of 100
    // with a factor of 2 needs 7 MCUs of 16, so luma rows take 112 bytes and chroma rows 56.
    sp->conv_ylinelen = TIFFhowmany_32(sp->seg_width, 8 * h) * 8 * h;
    sp->conv_ylines = 8 * v;
    sp->conv_clinelen = sp->conv_ylinelen / h;
    sp->conv_clines = 8;
    const size_t ysize = size_t{sp->conv_ylinelen} * sp->conv_ylines;
    const size_t csize = size_t{sp->conv_clinelen} * sp->conv_clines;
    sp->subsampling_convert_ycbcrbuf =
        static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(ysize + 2 * csize)));
    // One block holds the three plane entries followed by the row pointers: with a vertical factor
    // of 2 that is 3 + 16 + 16 = 35.
    const uint32_t rows = 3 + sp->conv_ylines + 2 * sp->conv_clines;
    sp->subsampling_convert_ycbcrimage =
        static_cast<jpeg_sample**>(_TIFFmalloc(static_cast<tmsize_t>(rows * sizeof(jpeg_sample*))));
    // If just one of the two allocations succeeded, it stays in the state and OJPEGCleanup frees
    // it.
    if (!sp->subsampling_convert_ycbcrbuf || !sp->subsampling_convert_ycbcrimage) {
        TIFFErrorExt(tif->tif_clientdata, module, "Out of memory");
        return 0;
    }
    sp->conv_ybuf = sp->subsampling_convert_ycbcrbuf;
    sp->conv_cbbuf = sp->conv_ybuf + ysize;
    sp->conv_crbuf = sp->conv_cbbuf + csize;
    jpeg_sample** t = sp->subsampling_convert_ycbcrimage;
    // The first three entries point at the row lists later in the same block. They are stored as
    // sample pointers and regain their meaning through the cast in jpeg_read_raw_data_encap.
    t[0] = reinterpret_cast<jpeg_sample*>(t + 3);
    t[1] = reinterpret_cast<jpeg_sample*>(t + 3 + sp->conv_ylines);
    t[2] = reinterpret_cast<jpeg_sample*>(t + 3 + sp->conv_ylines + sp->conv_clines);
    for (uint32_t i = 0; i < sp->conv_ylines; ++i) t[3 + i] = sp->conv_ybuf + i * sp->conv_ylinelen;
    for (uint32_t i = 0; i < sp->conv_clines; ++i) {
        t[3 + sp->conv_ylines + i] = sp->conv_cbbuf + i * sp->conv_clinelen;
        t[3 + sp->conv_ylines + sp->conv_clines + i] = sp->conv_crbuf + i * sp->conv_clinelen;
    }
    return 1;
}

// Starts a decoder on the synthesised stream of the current plane and chooses the output form. The
// caller must have set plane_sample_offset and positioned the reader at the plane's scan data.
// header_written is set at the very end, so after a failure the session stays active but unusable.
int OJPEGWriteHeaderInfo(TIFF* tif) {
    OJPEGCodecState* sp = OJState(tif);
    if (sp->dectaval_session_active) return 0;  // a failed start is not retried
    sp->out_state = ososSoi;
    sp->rst_index = 0;
    sp->cur_segment_lines = 0;
    // The error manager and client_data go in first, because creating the decoder may already fail
    // through error_exit, which finds the recovery point by way of client_data.
    sp->decomp.err = jpeg_std_error(&sp->errmgr);
    sp->errmgr.error_exit = OJPEGDectavalJpegErrorMgrErrorExit;
    sp->errmgr.output_message = OJPEGDectavalJpegErrorMgrOutputMessage;
    sp->decomp.client_data = tif;
    if (!jpeg_create_decompress_encap(sp)) return 0;
    sp->dectaval_session_active = 1;
    sp->decomp.client_data = tif;
    sp->decomp.src = &sp->srcmgr;
    // An empty source makes the decoder call the fill callback for its very first byte, which
    // starts the state machine at the SOI marker.
    sp->srcmgr.bytes_in_buffer = 0;
    sp->srcmgr.next_input_byte = nullptr;
    sp->srcmgr.init_source = OJPEGDectavalJpegSourceMgrInitSource;
    sp->srcmgr.fill_input_buffer = OJPEGDectavalJpegSourceMgrFillInputBuffer;
    sp->srcmgr.skip_input_data = OJPEGDectavalJpegSourceMgrSkipInputData;
    sp->srcmgr.resync_to_restart = OJPEGDectavalJpegSourceMgrResyncToRestart;
    sp->srcmgr.term_source = OJPEGDectavalJpegSourceMgrTermSource;
    if (!jpeg_read_header_encap(sp)) return 0;
    if (!sp->desubsample_in_decoder && sp->samples_per_pixel_per_plane > 1) {
        // The indexes select the packing routine in raw_line, so factors without one are refused
        // before any line is produced.
        if (tesselka::clump_factor_index(sp->sub_hor) < 0 ||
            tesselka::clump_factor_index(sp->sub_ver) < 0) {
            TIFFErrorExt(tif->tif_clientdata, "OJPEGWriteHeaderInfo",
                         "Subsampling values [%d,%d] are not supported", sp->sub_hor, sp->sub_ver);
            return 0;
        }
        sp->scanline_style = 0;
        // Raw output leaves the chroma subsampled, as YCbCr clumps need it, and avoids the
        // library's upsampling and colour conversion.
        sp->decomp.raw_data_out = TRUE;
        sp->decomp.do_fancy_upsampling = FALSE;
        if (!sp->subsampling_convert_ycbcrbuf && !build_conversion(tif)) return 0;
        sp->conv_clumps = TIFFhowmany_32(sp->seg_width, sp->sub_hor);
        sp->conv_state = 0;
        // A clump holds the luma samples of one chroma position plus Cb and Cr. For a width of 100
        // and factors 2 and 2 there are 50 clumps of 6 bytes, so a line takes 300 bytes and covers
        // two pixel rows.
        sp->line_bytes = sp->conv_clumps * (sp->sub_hor * sp->sub_ver + 2u);
        // One output line stands for sub_ver pixel rows, so a strip of 16 rows with factor 2 gives
        // 8 lines.
        sp->seg_lines = TIFFhowmany_32(sp->seg_length, sp->sub_ver);
    } else {
        sp->scanline_style = 1;
        // Naming both colour spaces unknown keeps the library from converting, so the samples come
        // out in the colour space in which they were stored.
        sp->decomp.jpeg_color_space = JCS_UNKNOWN;
        sp->decomp.out_color_space = JCS_UNKNOWN;
        sp->line_bytes = sp->samples_per_pixel_per_plane * sp->seg_width;
        sp->seg_lines = sp->seg_length;
    }
    if (!jpeg_start_decompress_encap(sp)) return 0;
    sp->header_written = 1;
    return 1;
}

// Output lines of a segment: the last strip of a plane may hold fewer rows.
uint32_t segment_lines(const TIFF* tif, const OJPEGCodecState* sp, uint32_t segment) {
    // Tiles are coded at full size even at the image's lower edge, so their line count does not
    // change.
    if (isTiled(tif)) return sp->seg_lines;
    const uint32_t per = tif->tif_dir.td_stripsperimage ? tif->tif_dir.td_stripsperimage : 1;
    // The segment index runs on across planes and is reduced to its place within the plane. With
    // 100 rows in strips of 16, strip 6 starts at row 96 and holds 4 rows, which is 2 lines at a
    // vertical factor of 2.
    const uint64_t first = uint64_t{segment % per} * sp->seg_length;
    if (first >= sp->img_length) return sp->seg_lines;
    const uint64_t rows =
        sp->img_length - first < sp->seg_length ? sp->img_length - first : sp->seg_length;
    const uint32_t v = sp->scanline_style ? 1 : sp->sub_ver;
    return static_cast<uint32_t>((rows + v - 1) / v);
}

// Counts one delivered line; a completed segment moves on, and the plane's last ends the
// session. Returns false when the session has ended.
bool count_line(TIFF* tif, OJPEGCodecState* sp) {
    // Compares with the lines of this very segment, since the last strip may be shorter than the
    // others.
    if (++sp->cur_segment_lines < segment_lines(tif, sp, sp->cur_segment)) return true;
    sp->cur_segment_lines = 0;
    sp->cur_segment++;
    const uint32_t per = tif->tif_dir.td_stripsperimage ? tif->tif_dir.td_stripsperimage : 1;
    // The index is now that of the next segment; when it reaches a multiple of the segments per
    // plane, the plane is finished. The next plane has its own scan and needs a new decoder.
    if (sp->cur_segment % per == 0) {
        end_session(sp);
        return false;
    }
    return true;
}

int read_imcu_row(OJPEGCodecState* sp) {
    return jpeg_read_raw_data_encap(sp);
}

// One output line of raw style into out (null: dropped).
int raw_line(OJPEGCodecState* sp, uint8_t* out) {
    // conv_state is the line within the decoded MCU row, and 0 means that a new row must be read
    // first.
    if (sp->conv_state == 0 && !read_imcu_row(sp)) return 0;
    if (out) {
        const tesselka::ClumpDsp& dsp = tesselka::clump_dsp();
        const int hi = tesselka::clump_factor_index(sp->sub_hor);
        const int vi = tesselka::clump_factor_index(sp->sub_ver);
        // There is room for four luma rows, so the vertical factor must not exceed 4. With
        // conv_state 3 and factor 2 the line takes luma rows 6 and 7 and chroma row 3.
        const uint8_t* luma[4];
        for (uint32_t r = 0; r < sp->sub_ver; ++r)
            luma[r] = sp->conv_ybuf + (sp->conv_state * sp->sub_ver + r) * sp->conv_ylinelen;
        dsp.pack[hi][vi](luma, sp->conv_cbbuf + sp->conv_state * sp->conv_clinelen,
                         sp->conv_crbuf + sp->conv_state * sp->conv_clinelen, out, sp->conv_clumps);
    }
    // A decoded MCU row yields 8 output lines, whatever the vertical factor, and is then used up.
    if (++sp->conv_state == sp->conv_clines) sp->conv_state = 0;
    return 1;
}

// Drops what remains of the current segment.
int skip_segment(TIFF* tif, OJPEGCodecState* sp) {
    // Lines already delivered are taken off, so a segment that the caller left half read is
    // finished properly.
    uint32_t lines = segment_lines(tif, sp, sp->cur_segment) - sp->cur_segment_lines;
    if (sp->scanline_style) {
        // Skipped scanlines still have to be decoded into some buffer; it is allocated at the
        // first need and kept until cleanup.
        if (!sp->skip_line) {
            sp->skip_line = static_cast<uint8_t*>(_TIFFmalloc(sp->line_bytes));
            if (!sp->skip_line) {
                TIFFErrorExt(tif->tif_clientdata, "OJPEGPreDecodeSkipScanlines", "Out of memory");
                return 0;
            }
        }
        for (; lines > 0; --lines)
            if (!jpeg_read_scanlines_encap(sp, sp->skip_line)) return 0;
    } else {
        // Lines still waiting in the current MCU row are dropped by counting alone. With 20 lines
        // to drop and conv_state at 5, this takes 3, the next loop reads two rows for 16, and the
        // last line comes from a third row.
        while (lines > 0 && sp->conv_state != 0) {
            if (++sp->conv_state == sp->conv_clines) sp->conv_state = 0;
            --lines;
        }
        for (; lines >= sp->conv_clines; lines -= sp->conv_clines)
            if (!read_imcu_row(sp)) return 0;
        if (lines > 0) {
            if (!read_imcu_row(sp)) return 0;
            // The dropped lines are marked as used, so that raw_line goes on with the next line of
            // the same row.
            sp->conv_state = lines;
        }
    }
    sp->cur_segment_lines = 0;
    sp->cur_segment++;
    return 1;
}

// Saves where a plane's entropy-coded data begins, so that a session can be restarted there. It
// must be called right after the header or scan header has been read, before any data is consumed.
void record_scan_start(OJPEGCodecState* sp, uint16_t plane) {
    OJPEGScanStart& e = sp->sos_end[plane];
    e.log = 1;
    e.source = sp->in_source;
    e.next_segment = sp->in_next_segment;
    // The file position lies behind what is buffered, so the unread bytes are taken off: position
    // 4096 with 500 bytes unread gives 3596. They are added back to the region's remainder below.
    e.file_pos = sp->in_file_pos - sp->in_buffer_togo;
    e.file_togo = sp->in_buffer_file_togo + sp->in_buffer_togo;
}

void restore_scan_start(OJPEGCodecState* sp, uint16_t plane) {
    const OJPEGScanStart& e = sp->sos_end[plane];
    sp->in_source = e.source;
    sp->in_next_segment = e.next_segment;
    sp->in_file_pos = e.file_pos;
    sp->in_buffer_file_togo = e.file_togo;
    // The buffer holds bytes from elsewhere, so it is emptied and the next fill seeks to the
    // restored position.
    sp->in_buffer_togo = 0;
    sp->in_file_positioned = 0;
}

// Works out the segment geometry and the sample layout from the directory, then has the JPEG
// header read. The subsampling must have been corrected before, as the checks and the restart
// interval depend on it.
int OJPEGReadHeaderInfo(TIFF* tif) {
    static const char module[] = "OJPEGReadHeaderInfo";
    OJPEGCodecState* sp = OJState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    sp->img_width = td->td_imagewidth;
    sp->img_length = td->td_imagelength;
    if (isTiled(tif)) {
        sp->seg_width = td->td_tilewidth;
        sp->seg_length = td->td_tilelength;
        // The plane's stream stacks all its tiles, every tile column's included.
        const uint64_t rows = sp->seg_width == 0 || sp->seg_length == 0
                                  ? 0
                                  : uint64_t{TIFFhowmany_32(sp->img_width, sp->seg_width)} *
                                        TIFFhowmany_32(sp->img_length, sp->seg_length) *
                                        sp->seg_length;
        // The product is formed in 64 bits and cut to the largest 32-bit value rather than allowed
        // to wrap.
        sp->seg_length_total = rows > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rows);
    } else {
        sp->seg_width = sp->img_width;
        sp->seg_length = td->td_rowsperstrip;
        sp->seg_length_total = sp->img_length;
    }
    if (td->td_samplesperpixel == 1) {
        sp->spp = 1;
        sp->samples_per_pixel_per_plane = 1;
        sp->sub_hor = sp->sub_ver = 1;
    } else if (td->td_samplesperpixel == 3) {
        sp->spp = 3;
        // Contiguous data has one scan with three components, separate planes have one scan each.
        sp->samples_per_pixel_per_plane = td->td_planarconfig == PLANARCONFIG_CONTIG ? 3 : 1;
    } else {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "SamplesPerPixel %d not supported for this compression scheme",
                     td->td_samplesperpixel);
        return 0;
    }
    // Zero sizes or factors are refused here because the code below divides by values made from
    // them.
    if (sp->seg_width == 0 || sp->seg_length == 0 || sp->sub_hor == 0 || sp->sub_ver == 0) return 0;
    if (sp->seg_length < sp->img_length) {
        // With several segments, each is joined to the next by a restart marker, which can stand
        // only between MCUs. The segment length must therefore be a whole number of MCU rows, 16
        // lines for a vertical factor of 2.
        if (sp->seg_length % (8u * sp->sub_ver) != 0) {
            TIFFErrorExt(tif->tif_clientdata, module,
                         "Incompatible vertical subsampling and image strip/tile length");
            return 0;
        }
        // One restart interval spans one segment: a width of 100 with factors 2 and 2 and strips
        // of 16 rows gives 7 * 1 = 7 MCUs. OJPEGReadHeaderInfoSec may still replace the value from
        // a DRI marker.
        const uint64_t mcus = uint64_t{TIFFhowmany_32(sp->seg_width, 8u * sp->sub_hor)} *
                              (sp->seg_length / (8u * sp->sub_ver));
        sp->rst_interval = static_cast<uint16_t>(mcus);
    }
    sp->plane_sample_offset = 0;
    if (!OJPEGReadHeaderInfoSec(tif)) return 0;
    record_scan_start(sp, 0);
    sp->readheader_done = 1;
    return 1;
}

// Finds the scan start of plane s after the known one of a lower plane.
int find_scan_start(TIFF* tif, uint16_t s) {
    // Goes back to the nearest lower plane with a known start and searches from there for the
    // following scan headers. Plane 0 was recorded by OJPEGReadHeaderInfo, so the search back has
    // somewhere to stop.
    OJPEGCodecState* sp = OJState(tif);
    uint16_t p = s;
    while (p > 0 && !sp->sos_end[p].log) --p;
    restore_scan_start(sp, p);
    while (p < s) {
        uint8_t byte;
        // Moves through entropy-coded data to the next 0xFF. Stuffed zero bytes and restart
        // markers also turn up here; they are neither tables nor SOS, so the search goes on.
        do {
            if (!OJPEGReadByte(sp, &byte)) return 0;
        } while (byte != 0xFF);
        do {
            if (!OJPEGReadByte(sp, &byte)) return 0;
        } while (byte == 0xFF);
        // Tables a stream defines between its scans belong to the later planes.
        if (byte == JPEG_MARKER_DHT && !OJPEGReadHeaderInfoSecStreamDht(sp)) return 0;
        if (byte == JPEG_MARKER_DQT && !OJPEGReadHeaderInfoSecStreamDqt(sp)) return 0;
        if (byte != JPEG_MARKER_SOS) continue;
        ++p;
        // The scan header reader stores its component at this offset, so it has to be set before
        // the call.
        sp->plane_sample_offset = static_cast<uint8_t>(p);
        if (!OJPEGReadHeaderInfoSecStreamSos(tif)) return 0;
        record_scan_start(sp, p);
    }
    return 1;
}

// Brings the decoder to the start of the requested strip or tile. The order matters: the
// subsampling is settled first, then the header is read with it, then the plane's scan is found,
// and last a session is started or reused.
int OJPEGPreDecode(TIFF* tif, uint16_t s) {
    OJPEGCodecState* sp = OJState(tif);
    if (!sp->subsamplingcorrect_done) OJPEGSubsamplingCorrect(tif);
    if (!sp->readheader_done && !OJPEGReadHeaderInfo(tif)) return 0;
    // There are at most three planes, and contiguous data has plane 0 alone.
    if (s >= 3 || (s > 0 && sp->samples_per_pixel_per_plane != 1)) return 0;
    if (!sp->sos_end[s].log && !find_scan_start(tif, s)) return 0;
    const uint32_t m = isTiled(tif) ? tif->tif_curtile : tif->tif_curstrip;
    // The decoder can only move forward, so another plane or an earlier segment needs a new
    // session. Reading segments in rising order keeps one session going, while a step back decodes
    // again from the start of the plane.
    if (sp->header_written && (sp->cur_plane != s || sp->cur_segment > m)) end_session(sp);
    if (!sp->header_written) {
        // The search for a scan may have left the offset and the reader at another plane, so both
        // are set for this one before the stream is started.
        sp->plane_sample_offset = static_cast<uint8_t>(s);
        sp->cur_plane = s;
        sp->cur_segment = s * tif->tif_dir.td_stripsperimage;
        restore_scan_start(sp, s);
        if (!OJPEGWriteHeaderInfo(tif)) return 0;
    }
    // Entropy-coded data cannot be entered in the middle of the session, so the segments in
    // between are decoded and dropped.
    while (sp->cur_segment < m)
        if (!skip_segment(tif, sp)) return 0;
    return 1;
}

// Serves rows, strips and tiles alike by delivering as many output lines as fit in the buffer. In
// raw style a line is a row of clumps that covers sub_ver pixel rows, so callers must ask in units
// of line_bytes.
int OJPEGDecode(TIFF* tif, uint8_t* buf, tmsize_t cc, uint16_t) {
    OJPEGCodecState* sp = OJState(tif);
    if (!sp->header_written) return 0;
    if (sp->line_bytes == 0 || cc % sp->line_bytes != 0) {
        TIFFErrorExt(tif->tif_clientdata,
                     sp->scanline_style ? "OJPEGDecodeScanlines" : "OJPEGDecodeRaw",
                     "Fractional scanline not read");
        return 0;
    }
    for (tmsize_t n = cc / sp->line_bytes; n > 0; --n, buf += sp->line_bytes) {
        // count_line ends the session after the plane's last line, so a request that goes beyond
        // it fails here instead of using the destroyed decoder.
        if (!sp->header_written) return 0;
        const int ok = sp->scanline_style ? jpeg_read_scanlines_encap(sp, buf) : raw_line(sp, buf);
        if (!ok) return 0;
        count_line(tif, sp);
    }
    return 1;
}

// Segments are counted by the decoder itself, by the lines each delivers.
void OJPEGPostDecode(TIFF*, uint8_t*, tmsize_t) {}

// Shared by the encoding hooks, which report the error and fail, as this codec only decodes.
int refuse(TIFF* tif, const char* module) {
    TIFFErrorExt(tif->tif_clientdata, module,
                 "OJPEG encoding not supported; use new-style JPEG compression instead");
    return 0;
}
int OJPEGSetupEncode(TIFF* tif) {
    return refuse(tif, "OJPEGSetupEncode");
}
int OJPEGPreEncode(TIFF* tif, uint16_t) {
    return refuse(tif, "OJPEGPreEncode");
}
int OJPEGPostEncode(TIFF* tif) {
    return refuse(tif, "OJPEGPostEncode");
}
int OJPEGEncode(TIFF* tif, uint8_t*, tmsize_t, uint16_t) {
    return refuse(tif, "OJPEGEncode");
}

int OJPEGSetupDecode(TIFF* tif) {
    TIFFWarningExt(tif->tif_clientdata, "OJPEGSetupDecode",
                   "Depreciated and troublesome old-style JPEG compression mode, please convert "
                   "to new-style JPEG compression and notify vendor of writing software");
    return 1;
}

int OJPEGFixupTags(TIFF*) {
    return 1;
}

// Gives back what the codec owns and puts back the tag methods it had replaced. The methods are
// restored first because the codec's versions read the state block that is about to be freed.
void OJPEGCleanup(TIFF* tif) {
    OJPEGCodecState* sp = OJState(tif);
    if (!sp) return;
    tif->tif_tagmethods.vgetfield = sp->vget_parent;
    tif->tif_tagmethods.vsetfield = sp->vset_parent;
    tif->tif_tagmethods.printdir = sp->print_parent;
    for (int i = 0; i < 4; ++i) {
        _TIFFfree(sp->qsegs[i]);
        _TIFFfree(sp->dcsegs[i]);
        _TIFFfree(sp->acsegs[i]);
    }
    OJPEGDectavalSessionAbort(sp);
    _TIFFfree(sp->subsampling_convert_ycbcrbuf);
    _TIFFfree(sp->subsampling_convert_ycbcrimage);
    _TIFFfree(sp->skip_line);
    _TIFFfree(sp);
    // With the pointer cleared, a second call finds no state and returns at the top.
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

// Registers the tags, creates the state and hooks the codec into the TIFF handle. It returns 0 if
// the tags cannot be merged or the state cannot be allocated.
extern "C" int TIFFInitOJPEG(TIFF* tif, int) {
    static const char module[] = "TIFFInitOJPEG";
    if (!_TIFFMergeFields(tif, ojpegFields, static_cast<uint32_t>(std::size(ojpegFields)))) {
        TIFFErrorExt(tif->tif_clientdata, module, "Merging Old JPEG codec-specific tags failed");
        return 0;
    }
    auto* sp = static_cast<OJPEGCodecState*>(_TIFFmalloc(sizeof(OJPEGCodecState)));
    if (!sp) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for OJPEG state block");
        return 0;
    }
    // The rest of the code counts on the zeros: empty table slots, cleared flags, no recorded scan
    // starts and component id 0 for the first sample.
    memset(static_cast<void*>(sp), 0, sizeof(OJPEGCodecState));
    sp->owner = tif;
    sp->proc = 1;
    // 2 by 2 is the TIFF default for YCbCrSubsampling and holds until a tag or the JPEG header
    // says otherwise.
    sp->sub_hor = 2;
    sp->sub_ver = 2;
    // Done while the parent's setter is still installed. The directory gets the default, but
    // subsampling_tag_seen stays clear and the codec's setter does not run before tif_data points
    // at the state.
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
    tif->tif_data = reinterpret_cast<uint8_t*>(sp);
    tif->tif_fixuptags = OJPEGFixupTags;
    tif->tif_setupdecode = OJPEGSetupDecode;
    tif->tif_predecode = OJPEGPreDecode;
    tif->tif_postdecode = OJPEGPostDecode;
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = OJPEGDecode;
    tif->tif_setupencode = OJPEGSetupEncode;
    tif->tif_preencode = OJPEGPreEncode;
    tif->tif_postencode = OJPEGPostEncode;
    tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = OJPEGEncode;
    tif->tif_cleanup = OJPEGCleanup;
    // The parent methods are saved before they are replaced, because the codec's versions forward
    // to them and OJPEGCleanup restores them.
    sp->vget_parent = tif->tif_tagmethods.vgetfield;
    sp->vset_parent = tif->tif_tagmethods.vsetfield;
    sp->print_parent = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.vgetfield = OJPEGVGetField;
    tif->tif_tagmethods.vsetfield = OJPEGVSetField;
    tif->tif_tagmethods.printdir = OJPEGPrintDir;
    // The codec reads the strips and tiles from the file through its own buffer, so the library
    // must not load the raw data beforehand.
    tif->tif_flags |= TIFF_NOREADRAW;
    return 1;
}
