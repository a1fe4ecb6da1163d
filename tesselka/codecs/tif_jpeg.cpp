// The JPEG codec (Compression 7): initialiser, JPEGTables and the pseudo-tags, the correction
// of YCbCrSubsampling from the first strip's frame header, default strip and tile sizes,
// printing and clean-up.
#include <iterator>

#include "codecs/tif_jpeg.h"

namespace {

// Plugs JPEG compression into an open TIFF handle by saving the handle's tag, printing and size
// methods in a state block held in tif_data, then putting its own in their place. Those
// replacements do their JPEG part and pass the rest to the saved parents, so the block must exist
// before they are installed and must outlive them; clean-up undoes this in reverse. Separately,
// the tag fix-up reads the start of the first strip or tile, walks its markers to the frame header
// and brings the directory's YCbCr subsampling into line with it. Default strip and tile sizes are
// then rounded from that same subsampling.
constexpr uint16_t FIELD_JPEGTABLES = FIELD_CODEC;
// Bytes of zeroed tables given to a directory that has no file offset yet. With them tables_length
// is nonzero before the tag was ever set, so presence is told by the field bit and not by the
// length.
constexpr uint32_t kTablesPlaceholder = 2000;

// Only JPEGTables owns a directory bit; the three pseudo-tags use FIELD_IGNORE and live in the
// codec state alone. JPEGTables passes its count, so the variable arguments are a 32-bit count and
// then a pointer, the order in which the set and get methods take them. Quality is the one entry
// that may still change once writing has begun.
const TIFFField jpegFields[] = {
    {TIFFTAG_JPEGTABLES, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, 0, TIFF_SETGET_C32_UINT8,
     TIFF_SETGET_C32_UINT8, FIELD_JPEGTABLES, 0, 1, "JPEGTables", nullptr},
    {TIFF_JPEGQUALITY, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELD_IGNORE,
     1, 0, "", nullptr},
    {TIFF_JPEGCOLORMODE, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELD_IGNORE,
     0, 0, "", nullptr},
    {TIFF_JPEGTABLESMODE, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 0, 0, "", nullptr},
};

// The upsampled flag follows the colour mode, and the cached sizes follow the flag.
void JPEGResetUpsampled(TIFF* tif) {
    const JPEGCodecState* sp = JState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    // Cleared first, so that leaving RGB mode or YCbCr also turns the flag off.
    tif->tif_flags &= ~TIFF_UPSAMPLED;
    if (td->td_planarconfig == PLANARCONFIG_CONTIG && td->td_photometric == PHOTOMETRIC_YCBCR &&
        sp->color_mode == JPEGCOLORMODE_RGB)
        tif->tif_flags |= TIFF_UPSAMPLED;
    // A size that is not above zero has not been cached and is left alone. This must follow the
    // flag change, because the size functions take the upsampled flag into account.
    if (tif->tif_tilesize > 0) tif->tif_tilesize = isTiled(tif) ? TIFFTileSize(tif) : -1;
    if (tif->tif_scanlinesize > 0) tif->tif_scanlinesize = TIFFScanlineSize(tif);
}

int JPEGVSetField(TIFF* tif, uint32_t tag, va_list ap) {
    JPEGCodecState* sp = JState(tif);
    switch (tag) {
        case TIFFTAG_JPEGTABLES: {
            const uint32_t count = va_arg(ap, uint32_t);
            // An empty table is refused before anything is touched, so earlier tables and their
            // length stay as they were.
            if (count == 0) return 0;
            _TIFFsetByteArray(reinterpret_cast<void**>(&sp->tables), va_arg(ap, void*), count);
            sp->tables_length = count;
            // Leaves the switch for the shared tail, which sets the field bit and marks the
            // directory dirty. The pseudo-tags return directly instead, since they change nothing
            // that is stored in the file.
            break;
        }
        case TIFF_JPEGQUALITY:
            sp->quality = va_arg(ap, int);
            return 1;
        case TIFF_JPEGCOLORMODE:
            sp->color_mode = va_arg(ap, int);
            JPEGResetUpsampled(tif);
            return 1;
        case TIFF_JPEGTABLESMODE:
            sp->tables_mode = va_arg(ap, int);
            return 1;
        case TIFFTAG_PHOTOMETRIC: {
            // The parent has to store the new photometric value first, because the reset reads it
            // back from the directory.
            const int ok = sp->vset_parent(tif, tag, ap);
            JPEGResetUpsampled(tif);
            return ok;
        }
        default:
            return sp->vset_parent(tif, tag, ap);
    }
    const TIFFField* fip = TIFFFieldWithTag(tif, tag);
    if (!fip) return 0;
    TIFFSetFieldBit(&tif->tif_dir, fip->field_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

int JPEGVGetField(TIFF* tif, uint32_t tag, va_list ap) {
    JPEGCodecState* sp = JState(tif);
    switch (tag) {
        // Hands out the state's own pointer, not a copy; it dies with the state at clean-up.
        case TIFFTAG_JPEGTABLES:
            *va_arg(ap, uint32_t*) = sp->tables_length;
            *va_arg(ap, void**) = sp->tables;
            return 1;
        case TIFF_JPEGQUALITY:
            *va_arg(ap, int*) = sp->quality;
            return 1;
        case TIFF_JPEGCOLORMODE:
            *va_arg(ap, int*) = sp->color_mode;
            return 1;
        case TIFF_JPEGTABLESMODE:
            *va_arg(ap, int*) = sp->tables_mode;
            return 1;
        default:
            return sp->vget_parent(tif, tag, ap);
    }
}

void JPEGPrintDir(TIFF* tif, FILE* fd, long flags) {
    JPEGCodecState* sp = JState(tif);
    if (TIFFFieldSet(&tif->tif_dir, FIELD_JPEGTABLES))
        fprintf(fd, "  JPEG Tables: (%lu bytes)\n", static_cast<unsigned long>(sp->tables_length));
    if (sp->print_parent) sp->print_parent(tif, fd, flags);
}

// n rounded up to a multiple of m; 0 when that passes 32 bits, n itself for m 0.
uint32_t round_up(uint32_t n, uint32_t m) {
    if (m == 0) return n;
    // Widening n before the addition keeps the sum from wrapping. With m = 16, n = 100 gives 115 /
    // 16 = 7 and so 112, while n = 0xFFFFFFFF gives 0x100000000, which no longer fits and becomes
    // 0.
    const uint64_t r = (uint64_t{n} + m - 1) / m * m;
    return r > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(r);
}

uint32_t JPEGDefaultStripSize(TIFF* tif, uint32_t rows) {
    const TIFFDirectory* td = &tif->tif_dir;
    uint32_t s = JState(tif)->strip_size_parent(tif, rows);
    // A strip must hold whole rows of MCUs, which are 8 lines times the vertical subsampling high:
    // 10 rows with subsampling 2 become 16. A strip that already covers the image needs no
    // rounding, as nothing follows it.
    if (s < td->td_imagelength) s = round_up(s, 8u * td->td_ycbcrsubsampling[1]);
    return s;
}

void JPEGDefaultTileSize(TIFF* tif, uint32_t* tw, uint32_t* th) {
    const TIFFDirectory* td = &tif->tif_dir;
    // The parent settles the sizes first, and they are then rounded in place to whole MCUs. With
    // horizontal subsampling 2, a width of 250 becomes 256.
    JState(tif)->tile_size_parent(tif, tw, th);
    *tw = round_up(*tw, 8u * td->td_ycbcrsubsampling[0]);
    *th = round_up(*th, 8u * td->td_ycbcrsubsampling[1]);
}

// Reads the first strip straight from the file, in pieces of the buffer's size.
class StripBytes {
  public:
    // Reads nothing yet: the buffer counts as empty and the file as unpositioned, so the first
    // byte() seeks and fills. The buffer stays the caller's, must hold kBuffer bytes and must
    // outlive this object.
    StripBytes(TIFF* tif, uint8_t* buffer, uint64_t offset, uint64_t count)
        : tif_(tif), buffer_(buffer), file_offset_(offset), strip_left_(count) {}

    bool byte(uint8_t* out) {
        if (buffer_left_ == 0 && !refill()) return false;
        *out = *cursor_++;
        --buffer_left_;
        return true;
    }
    bool word(uint16_t* out) {
        uint8_t hi, lo;
        if (!byte(&hi) || !byte(&lo)) return false;
        *out = static_cast<uint16_t>(hi << 8 | lo);
        return true;
    }
    // Reports no failure itself; a skip beyond the strip empties it, and the next byte() returns
    // false.
    void skip(uint64_t n) {
        if (n <= buffer_left_) {
            cursor_ += n;
            buffer_left_ -= n;
            return;
        }
        n -= buffer_left_;
        buffer_left_ = 0;
        if (n > strip_left_) {
            strip_left_ = 0;
            return;
        }
        // file_offset_ already points behind the buffered bytes, so only the rest is added. With 5
        // bytes buffered, skipping 105 drops those 5 and moves the offset by 100; the next refill
        // must then seek.
        file_offset_ += n;
        strip_left_ -= n;
        positioned_ = false;
    }

    static constexpr uint64_t kBuffer = 2048;

  private:
    bool refill() {
        if (strip_left_ == 0) return false;
        // Seeks only at the start and after a skip that left the buffer. Other refills continue
        // from where the last read ended, so nothing else may move the file position in between.
        if (!positioned_) {
            if (!SeekOK(tif_, file_offset_)) return false;
            positioned_ = true;
        }
        // Never reads past the strip: one of 5000 bytes comes in as 2048, 2048 and 904.
        const uint64_t n = strip_left_ < kBuffer ? strip_left_ : kBuffer;
        if (!ReadOK(tif_, buffer_, static_cast<tmsize_t>(n))) return false;
        file_offset_ += n;
        strip_left_ -= n;
        cursor_ = buffer_;
        buffer_left_ = n;
        return true;
    }

    TIFF* tif_;
    uint8_t* buffer_;
    uint8_t* cursor_ = nullptr;
    uint64_t buffer_left_ = 0;
    uint64_t file_offset_;
    uint64_t strip_left_;
    bool positioned_ = false;
};

// Walks the markers up to the frame header. False on corrupt data; true once the frame header
// was judged (with its own warning when it has no TIFF equivalent).
bool correct_subsampling(TIFF* tif, StripBytes& in) {
    static const char module[] = "JPEGFixupTagsSubsamplingSec";
    TIFFDirectory* td = &tif->tif_dir;
    for (;;) {
        uint8_t m;
        // Bytes in front of a marker are passed over, so stray data between segments does not stop
        // the walk.
        do {
            if (!in.byte(&m)) return false;
        } while (m != 0xFF);
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is its
        // code.
        do {
            if (!in.byte(&m)) return false;
        } while (m == 0xFF);
        switch (m) {
            case 0xD8:  // SOI
                break;
            case 0xC4:  // DHT
            case 0xDA:  // SOS
            case 0xDB:  // DQT
            case 0xDD:  // DRI
            case 0xFE:  // COM
            case 0xE0:
            case 0xE1:
            case 0xE2:
            case 0xE3:
            case 0xE4:
            case 0xE5:
            case 0xE6:
            case 0xE7:
            case 0xE8:
            case 0xE9:
            case 0xEA:
            case 0xEB:
            case 0xEC:
            case 0xED:
            case 0xEE:
            case 0xEF: {
                uint16_t length;
                // The length counts its own two bytes. Below 2 the subtraction would wrap to a
                // huge skip; exactly 2 is an empty segment.
                if (!in.word(&length) || length < 2) return false;
                in.skip(length - 2u);
                break;
            }
            case 0xC0:    // SOF0
            case 0xC1: {  // SOF1
                uint16_t length;
                // The header takes 8 bytes plus 3 for each component, so three samples need 17.
                // Any other length means that the component count disagrees with the directory.
                if (!in.word(&length) || length != 8 + 3 * td->td_samplesperpixel) return false;
                // Passes precision (1), height (2), width (2), component count (1) and the first
                // component's id (1), which leaves the luma sampling byte next.
                in.skip(7);
                uint8_t luma;
                if (!in.byte(&luma)) return false;
                bool equivalent = true;
                for (uint16_t c = 1; c < td->td_samplesperpixel; ++c) {
                    uint8_t sampling;
                    // Passes the previous component's quantisation table number and this one's id.
                    in.skip(2);
                    if (!in.byte(&sampling)) return false;
                    // TIFF describes chroma relative to luma with a single pair, so the chroma
                    // components must be sampled 1x1. The loop still goes on through the remaining
                    // components.
                    if (sampling != 0x11) equivalent = false;
                }
                // Horizontal factor in the high four bits, vertical in the low: 0x21 gives 2 and
                // 1.
                const int h = luma >> 4, v = luma & 15;
                auto valid = [](int f) { return f == 1 || f == 2 || f == 4; };
                if (!equivalent || !valid(h) || !valid(v)) {
                    TIFFWarningExt(tif->tif_clientdata, module,
                                   "Subsampling values inside JPEG compressed data have no TIFF "
                                   "equivalent, auto-correction of TIFF subsampling values failed");
                    // True although nothing was corrected, so that the caller does not add its
                    // corrupt-data warning to this one.
                    return true;
                }
                if (h != td->td_ycbcrsubsampling[0] || v != td->td_ycbcrsubsampling[1]) {
                    TIFFWarningExt(tif->tif_clientdata, module,
                                   "Auto-corrected former TIFF subsampling values [%d,%d] to match "
                                   "subsampling values inside JPEG compressed data [%d,%d]",
                                   td->td_ycbcrsubsampling[0], td->td_ycbcrsubsampling[1], h, v);
                    td->td_ycbcrsubsampling[0] = static_cast<uint16_t>(h);
                    td->td_ycbcrsubsampling[1] = static_cast<uint16_t>(v);
                }
                return true;
            }
            // Other frame types, such as progressive, and an end of image before any frame header
            // end up here and are reported as failure.
            default:
                return false;
        }
    }
}

// Returns 1 on every path: the correction is a best effort, and failing at it must not keep the
// directory from being used.
int JPEGFixupTags(TIFF* tif) {
    static const char module[] = "JPEGFixupTagsSubsampling";
    const TIFFDirectory* td = &tif->tif_dir;
    if (td->td_photometric != PHOTOMETRIC_YCBCR || td->td_planarconfig != PLANARCONFIG_CONTIG ||
        td->td_samplesperpixel != 3)
        return 1;
    // The strip arrays may be loaded late, so they are filled before being looked at. A zero byte
    // count means there is no data to inspect.
    if (!_TIFFFillStriles(tif) || !td->td_stripbytecount || td->td_nstrips == 0 ||
        td->td_stripbytecount[0] == 0)
        return 1;
    auto* buffer = static_cast<uint8_t*>(_TIFFmalloc(StripBytes::kBuffer));
    if (!buffer) {
        TIFFWarningExt(tif->tif_clientdata, module,
                       "Unable to allocate memory for auto-correcting of subsampling values; "
                       "auto-correcting skipped");
        return 1;
    }
    StripBytes in(tif, buffer, td->td_stripoffset[0], td->td_stripbytecount[0]);
    if (!correct_subsampling(tif, in))
        TIFFWarningExt(tif->tif_clientdata, module,
                       "Unable to auto-correct subsampling values, likely corrupt JPEG compressed "
                       "data in first strip/tile; auto-correcting skipped");
    _TIFFfree(buffer);
    return 1;
}

void JPEGCleanup(TIFF* tif) {
    JPEGCodecState* sp = JState(tif);
    // The parents are read out of the state, so this comes before the state is freed.
    tif->tif_tagmethods.vgetfield = sp->vget_parent;
    tif->tif_tagmethods.vsetfield = sp->vset_parent;
    tif->tif_tagmethods.printdir = sp->print_parent;
    // The dectaval object sits inside the state block and has to be destroyed while that memory
    // still exists. The flag keeps an object that was never created from being destroyed.
    if (sp->cinfo_live) TIFFjpeg_destroy(sp);
    _TIFFfree(sp->tables);
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

}  // namespace

extern "C" int TIFFInitJPEG(TIFF* tif, int) {
    static const char module[] = "TIFFInitJPEG";
    if (!_TIFFMergeFields(tif, jpegFields, static_cast<uint32_t>(std::size(jpegFields)))) {
        TIFFErrorExt(tif->tif_clientdata, module, "Merging JPEG codec-specific tags failed");
        return 0;
    }
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(JPEGCodecState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for JPEG state block");
        return 0;
    }
    memset(tif->tif_data, 0, sizeof(JPEGCodecState));
    JPEGCodecState* sp = JState(tif);
    sp->owner = tif;
    // Saved before being replaced; otherwise the codec's methods would find themselves as parents
    // and recurse without end.
    sp->vget_parent = tif->tif_tagmethods.vgetfield;
    sp->vset_parent = tif->tif_tagmethods.vsetfield;
    sp->print_parent = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.vgetfield = JPEGVGetField;
    tif->tif_tagmethods.vsetfield = JPEGVSetField;
    tif->tif_tagmethods.printdir = JPEGPrintDir;
    sp->tables = nullptr;
    sp->tables_length = 0;
    sp->quality = 75;
    sp->color_mode = 0;
    sp->tables_mode = JPEGTABLESMODE_QUANT | JPEGTABLESMODE_HUFF;

    tif->tif_fixuptags = JPEGFixupTags;
    tif->tif_setupdecode = JPEGSetupDecode;
    tif->tif_predecode = JPEGPreDecode;
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = JPEGDecode;
    tif->tif_setupencode = JPEGSetupEncode;
    tif->tif_preencode = JPEGPreEncode;
    tif->tif_postencode = JPEGPostEncode;
    tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = JPEGEncode;
    tif->tif_cleanup = JPEGCleanup;
    sp->strip_size_parent = tif->tif_defstripsize;
    tif->tif_defstripsize = JPEGDefaultStripSize;
    sp->tile_size_parent = tif->tif_deftilesize;
    tif->tif_deftilesize = JPEGDefaultTileSize;
    // The library must not reverse bits for FillOrder here, since a JPEG stream has its own fixed
    // bit order.
    tif->tif_flags |= TIFF_NOBITREV;
    sp->cinfo_live = 0;

    // Room for the tables of a directory still to be written; zeros mean none built yet. When
    // it cannot be had, encode set-up allocates the tables itself.
    if (tif->tif_diroff == 0) {
        sp->tables = static_cast<uint8_t*>(_TIFFmalloc(kTablesPlaceholder));
        if (sp->tables) {
            memset(sp->tables, 0, kTablesPlaceholder);
            sp->tables_length = kTablesPlaceholder;
        }
    }
    return 1;
}
