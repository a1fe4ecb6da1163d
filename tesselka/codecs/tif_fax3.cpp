// The CCITT fax codecs (Compression 2, 3, 4 and 32771): initialisers, tags and pseudo-tags,
// the set-up of the run arrays and reference line, and clean-up.
#include <iterator>

#include "codecs/tif_fax3.h"

namespace {

// Connects the fax row coders to a TIFF handle and manages the state they share. InitCCITTFax3
// registers the common tags, allocates the state and installs the methods, after which each
// exported initialiser replaces what its scheme does differently and sets the fax mode.
// Fax3SetupState later sizes the run arrays from the directory, before rows are coded. The tag
// methods handle the fax tags and pass others to the saved parent methods, which Fax3Cleanup puts
// back.
enum : uint16_t {
    FIELD_BADFAXLINES = FIELD_CODEC + 0,
    FIELD_CLEANFAXDATA = FIELD_CODEC + 1,
    FIELD_BADFAXRUN = FIELD_CODEC + 2,
    FIELD_OPTIONS = FIELD_CODEC + 7,
};

// The first two rows are pseudo-tags: with FIELD_IGNORE and no type they steer the codec in memory
// and are not directory entries.
const TIFFField faxFields[] = {
    {TIFFTAG_FAXMODE, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_INT, TIFF_SETGET_UNDEFINED, FIELD_IGNORE, 0,
     0, "FaxMode", nullptr},
    {TIFFTAG_FAXFILLFUNC, 0, 0, TIFF_NOTYPE, 0, TIFF_SETGET_OTHER, TIFF_SETGET_UNDEFINED,
     FIELD_IGNORE, 0, 0, "FaxFillFunc", nullptr},
    {TIFFTAG_BADFAXLINES, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELD_BADFAXLINES, 1, 0, "BadFaxLines", nullptr},
    {TIFFTAG_CLEANFAXDATA, 1, 1, TIFF_SHORT, 0, TIFF_SETGET_UINT16, TIFF_SETGET_UINT16,
     FIELD_CLEANFAXDATA, 1, 0, "CleanFaxData", nullptr},
    {TIFFTAG_CONSECUTIVEBADFAXLINES, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELD_BADFAXRUN, 1, 0, "ConsecutiveBadFaxLines", nullptr},
};
const TIFFField fax3Fields[] = {
    {TIFFTAG_GROUP3OPTIONS, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELD_OPTIONS, 0, 0, "Group3Options", nullptr},
};
// Shares FIELD_OPTIONS with the Group 3 row. That works because each initialiser merges only its
// own row, and both values live in group_options.
const TIFFField fax4Fields[] = {
    {TIFFTAG_GROUP4OPTIONS, 1, 1, TIFF_LONG, 0, TIFF_SETGET_UINT32, TIFF_SETGET_UINT32,
     FIELD_OPTIONS, 0, 0, "Group4Options", nullptr},
};

int Fax3FixupTags(TIFF*) {
    return 1;
}

// Pseudo-tags return at once, as they change nothing in the file. The real tags break out of the
// switch to the shared tail, which records them as set.
int Fax3VSetField(TIFF* tif, uint32_t tag, va_list ap) {
    FaxCodecState* sp = FaxState(tif);
    const uint16_t compression = tif->tif_dir.td_compression;
    switch (tag) {
        case TIFFTAG_FAXMODE:
            sp->fax_mode = va_arg(ap, int);
            return 1;
        case TIFFTAG_FAXFILLFUNC:
            sp->fill_runs = va_arg(ap, TIFFFaxFillFunc);
            return 1;
        case TIFFTAG_GROUP3OPTIONS:
            if (compression == COMPRESSION_CCITTFAX3) sp->group_options = va_arg(ap, uint32_t);
            break;
        case TIFFTAG_GROUP4OPTIONS:
            if (compression == COMPRESSION_CCITTFAX4) sp->group_options = va_arg(ap, uint32_t);
            break;
        case TIFFTAG_BADFAXLINES:
            sp->bad_fax_lines = va_arg(ap, uint32_t);
            break;
        case TIFFTAG_CLEANFAXDATA:
            // A uint16_t passed through variable arguments arrives promoted to int, so it must be
            // fetched as one.
            sp->clean_fax_data = static_cast<uint16_t>(va_arg(ap, int));
            break;
        case TIFFTAG_CONSECUTIVEBADFAXLINES:
            sp->bad_fax_run = va_arg(ap, uint32_t);
            break;
        default:
            // No argument has been taken from ap at this point, so the parent method can read the
            // value itself.
            return sp->vset_parent(tif, tag, ap);
    }
    const TIFFField* fip = TIFFFieldWithTag(tif, tag);
    if (!fip) return 0;
    // Fax3PrintDir tests this bit to decide whether to print the tag, and the dirty flag marks the
    // directory as needing to be written.
    TIFFSetFieldBit(&tif->tif_dir, fip->field_bit);
    tif->tif_flags |= TIFF_DIRTYDIRECT;
    return 1;
}

// The caller passes a pointer whose type must match the field exactly: CleanFaxData is written as
// 16 bits, the other numeric tags as 32 bits or an int.
int Fax3VGetField(TIFF* tif, uint32_t tag, va_list ap) {
    FaxCodecState* sp = FaxState(tif);
    switch (tag) {
        case TIFFTAG_FAXMODE:
            *va_arg(ap, int*) = sp->fax_mode;
            return 1;
        case TIFFTAG_FAXFILLFUNC:
            *va_arg(ap, TIFFFaxFillFunc*) = sp->fill_runs;
            return 1;
        case TIFFTAG_GROUP3OPTIONS:
        case TIFFTAG_GROUP4OPTIONS:
            *va_arg(ap, uint32_t*) = sp->group_options;
            return 1;
        case TIFFTAG_BADFAXLINES:
            *va_arg(ap, uint32_t*) = sp->bad_fax_lines;
            return 1;
        case TIFFTAG_CLEANFAXDATA:
            *va_arg(ap, uint16_t*) = sp->clean_fax_data;
            return 1;
        case TIFFTAG_CONSECUTIVEBADFAXLINES:
            *va_arg(ap, uint32_t*) = sp->bad_fax_run;
            return 1;
        default:
            return sp->vget_parent(tif, tag, ap);
    }
}

void Fax3PrintDir(TIFF* tif, FILE* fd, long flags) {
    FaxCodecState* sp = FaxState(tif);
    const TIFFDirectory* td = &tif->tif_dir;
    if (TIFFFieldSet(td, FIELD_OPTIONS)) {
        // The separator is a space before the first option and a plus after it. Options 5
        // therefore print as "2-d encoding+EOL padding (5 = 0x5)".
        const char* sep = " ";
        const uint32_t opts = sp->group_options;
        if (td->td_compression == COMPRESSION_CCITTFAX4) {
            fprintf(fd, "  Group 4 Options:");
            if (opts & GROUP4OPT_UNCOMPRESSED) fprintf(fd, "%suncompressed data", sep);
        } else {
            fprintf(fd, "  Group 3 Options:");
            if (opts & GROUP3OPT_2DENCODING) {
                fprintf(fd, "%s2-d encoding", sep);
                sep = "+";
            }
            if (opts & GROUP3OPT_FILLBITS) {
                fprintf(fd, "%sEOL padding", sep);
                sep = "+";
            }
            if (opts & GROUP3OPT_UNCOMPRESSED) fprintf(fd, "%suncompressed data", sep);
        }
        fprintf(fd, " (%lu = 0x%lx)\n", static_cast<unsigned long>(opts),
                static_cast<unsigned long>(opts));
    }
    if (TIFFFieldSet(td, FIELD_CLEANFAXDATA)) {
        fprintf(fd, "  Fax Data:");
        switch (sp->clean_fax_data) {
            case CLEANFAXDATA_CLEAN:
                fprintf(fd, " clean");
                break;
            case CLEANFAXDATA_REGENERATED:
                fprintf(fd, " receiver regenerated");
                break;
            case CLEANFAXDATA_UNCLEAN:
                fprintf(fd, " uncorrected errors");
                break;
            // An unlisted value gets no description, but its number is still printed below.
            default:
                break;
        }
        fprintf(fd, " (%u = 0x%x)\n", unsigned{sp->clean_fax_data}, unsigned{sp->clean_fax_data});
    }
    if (TIFFFieldSet(td, FIELD_BADFAXLINES))
        fprintf(fd, "  Bad Fax Lines: %lu\n", static_cast<unsigned long>(sp->bad_fax_lines));
    if (TIFFFieldSet(td, FIELD_BADFAXRUN))
        fprintf(fd, "  Consecutive Bad Fax Lines: %lu\n",
                static_cast<unsigned long>(sp->bad_fax_run));
    // The parent's printing method is optional, so it is called only if one was installed.
    if (sp->print_parent) sp->print_parent(tif, fd, flags);
}

// cur_runs and ref_runs point into run_store, so that block is freed once and both are cleared
// with it. Clearing the pointers keeps a later set-up or clean-up from freeing the same memory
// again.
void free_arrays(FaxCodecState* sp) {
    _TIFFfree(sp->run_store);
    _TIFFfree(sp->ref_line);
    sp->run_store = sp->cur_runs = sp->ref_runs = nullptr;
    sp->ref_line = nullptr;
    sp->run_capacity = 0;
}

// Serves as the set-up for both decoding and encoding. It checks the directory, stores the row
// geometry and allocates the run arrays, plus a reference line when the coding is two-dimensional.
// It returns 0 after reporting an error.
int Fax3SetupState(TIFF* tif) {
    static const char module[] = "Fax3SetupState";
    TIFFDirectory* td = &tif->tif_dir;
    FaxCodecState* sp = FaxState(tif);
    if (td->td_bitspersample != 1) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Bits/sample must be 1 for Group 3/4 encoding/decoding");
        return 0;
    }
    const bool tiled = isTiled(tif);
    const tmsize_t rowbytes = tiled ? TIFFTileRowSize(tif) : TIFFScanlineSize(tif);
    const uint32_t rowpixels = tiled ? td->td_tilewidth : td->td_imagewidth;
    const bool need_ref = fax_is_2d(tif, sp);
    // Rounded up to a multiple of 32 and doubled for 2-D coding. A row of 1000 pixels gives 1024,
    // or 2048 with a reference line, and the store below gets 2 * n entries.
    uint64_t n = (uint64_t{rowpixels} + 31) & ~uint64_t{31};
    if (need_ref) n *= 2;
    // n is zero only for a row without pixels. The upper limit keeps 2 * n within the 32-bit
    // run_capacity.
    if (n == 0 || 2 * n > UINT32_MAX) {
        TIFFErrorExt(tif->tif_clientdata, tif->tif_name,
                     "Row pixels integer overflow (rowpixels %u)", rowpixels);
        return 0;
    }
    // A row is filled bit by bit over its pixels: its bytes must hold them all.
    if (rowbytes <= 0 || static_cast<uint64_t>(rowbytes) * 8 < rowpixels) {
        TIFFErrorExt(tif->tif_clientdata, module, "Row size %lld too small for %u pixels",
                     static_cast<long long>(rowbytes), rowpixels);
        return 0;
    }
    sp->row_size = rowbytes;
    sp->row_pixels = rowpixels;
    // Set up again (read, then write, on one handle): the arrays are made anew.
    free_arrays(sp);
    sp->run_store = static_cast<uint32_t*>(_TIFFCheckMalloc(
        tif, static_cast<tmsize_t>(2 * n), sizeof(uint32_t), "for Group 3/4 run arrays"));
    if (!sp->run_store) return 0;
    memset(sp->run_store, 0, 2 * n * sizeof(uint32_t));
    sp->cur_runs = sp->run_store;
    // In 2-D coding the store is split in half: the current row's runs come first and the
    // reference row's start at entry n.
    sp->ref_runs = need_ref ? sp->run_store + n : nullptr;
    // Capacity is counted per row: half the store when it is split, the whole of it otherwise.
    sp->run_capacity = static_cast<uint32_t>(need_ref ? n : 2 * n);
    // Decided here and not in the initialiser, because Group3Options can be set after the codec is
    // chosen. The other schemes keep the decoders their initialisers installed.
    if (td->td_compression == COMPRESSION_CCITTFAX3) {
        // The row decoder follows the options of this set-up, in either direction.
        const TIFFCodeMethod decode = need_ref ? Fax3Decode2D : Fax3Decode1D;
        tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = decode;
    }
    if (need_ref) {
        sp->ref_line = static_cast<uint8_t*>(_TIFFmalloc(rowbytes));
        // On failure the run arrays stay attached to the state, where the next set-up or
        // Fax3Cleanup frees them.
        if (!sp->ref_line) {
            TIFFErrorExt(tif->tif_clientdata, module, "No space for Group 3/4 reference line");
            return 0;
        }
    }
    return 1;
}

// The parent methods are restored first, because their saved pointers live in the state block that
// is freed below.
void Fax3Cleanup(TIFF* tif) {
    FaxCodecState* sp = FaxState(tif);
    tif->tif_tagmethods.vgetfield = sp->vget_parent;
    tif->tif_tagmethods.vsetfield = sp->vset_parent;
    tif->tif_tagmethods.printdir = sp->print_parent;
    free_arrays(sp);
    _TIFFfree(tif->tif_data);
    tif->tif_data = nullptr;
    _TIFFSetDefaultCompressionState(tif);
}

// Common to the four schemes. The state must exist before the tag methods are replaced, since
// Fax3VSetField and Fax3VGetField use it on each call.
int InitCCITTFax3(TIFF* tif) {
    static const char module[] = "InitCCITTFax3";
    if (!_TIFFMergeFields(tif, faxFields, static_cast<uint32_t>(std::size(faxFields)))) {
        TIFFErrorExt(tif->tif_clientdata, module,
                     "Merging common CCITT Fax codec-specific tags failed");
        return 0;
    }
    tif->tif_data = static_cast<uint8_t*>(_TIFFmalloc(sizeof(FaxCodecState)));
    if (!tif->tif_data) {
        TIFFErrorExt(tif->tif_clientdata, module, "No space for state block");
        return 0;
    }
    // Zero-filled, so that a close before any strip writes from a defined state.
    memset(tif->tif_data, 0, sizeof(FaxCodecState));
    FaxCodecState* sp = FaxState(tif);
    sp->open_mode = tif->tif_mode;
    // Saved before the fax methods take their place. Reading them afterwards would store the fax
    // methods as their own parents, and an unknown tag would recurse without end.
    sp->vget_parent = tif->tif_tagmethods.vgetfield;
    sp->vset_parent = tif->tif_tagmethods.vsetfield;
    sp->print_parent = tif->tif_tagmethods.printdir;
    tif->tif_tagmethods.vgetfield = Fax3VGetField;
    tif->tif_tagmethods.vsetfield = Fax3VSetField;
    tif->tif_tagmethods.printdir = Fax3PrintDir;
    sp->group_options = 0;
    sp->bit_count = 8;
    sp->row_tag = FaxRowTag::k1D;
    // A read-only handle leaves FillOrder to the decoder; a writable one leaves the bit
    // reversal of written data to the core.
    if (sp->open_mode == 0) tif->tif_flags |= TIFF_NOBITREV;
    // The default run filler, which a caller can replace through the FaxFillFunc pseudo-tag.
    sp->fill_runs = _TIFFFax3fillruns;
    tif->tif_fixuptags = Fax3FixupTags;
    tif->tif_setupdecode = Fax3SetupState;
    tif->tif_predecode = Fax3PreDecode;
    // A starting choice only: the RLE and Group 4 initialisers replace it right away, and Group 3
    // chooses again in Fax3SetupState.
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = Fax3Decode1D;
    tif->tif_setupencode = Fax3SetupState;
    tif->tif_preencode = Fax3PreEncode;
    tif->tif_postencode = Fax3PostEncode;
    tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = Fax3Encode;
    tif->tif_close = Fax3Close;
    tif->tif_cleanup = Fax3Cleanup;
    return 1;
}

// Goes through the public setter and so reaches Fax3VSetField, which means InitCCITTFax3 must have
// run first.
int set_fax_mode(TIFF* tif, int mode) {
    return TIFFSetField(tif, TIFFTAG_FAXMODE, mode);
}

// The common set-up, then the scheme's own tag row.
bool init_with_fields(TIFF* tif, const TIFFField* row, const char* module, const char* what) {
    // The order matters: the common set-up merges the shared tags and creates the state before the
    // scheme's single row is added.
    if (!InitCCITTFax3(tif)) return false;
    if (_TIFFMergeFields(tif, row, 1)) return true;
    TIFFErrorExt(tif->tif_clientdata, module, "Merging CCITT Fax %s codec-specific tags failed",
                 what);
    return false;
}

}  // namespace

extern "C" {

// Rows carry no EOL codes and the data no closing RTC, and each row starts on a byte boundary.
int TIFFInitCCITTRLE(TIFF* tif, int) {
    if (!InitCCITTFax3(tif)) return 0;
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = Fax3DecodeRLE;
    return set_fax_mode(tif, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_BYTEALIGN);
}

int TIFFInitCCITTRLEW(TIFF* tif, int) {
    if (!InitCCITTFax3(tif)) return 0;
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = Fax3DecodeRLE;
    // Differs from TIFFInitCCITTRLE only in aligning rows to words instead of bytes.
    return set_fax_mode(tif, FAXMODE_NORTC | FAXMODE_NOEOL | FAXMODE_WORDALIGN);
}

int TIFFInitCCITTFax3(TIFF* tif, int) {
    if (!init_with_fields(tif, fax3Fields, "TIFFInitCCITTFax3", "3")) return 0;
    // Only the RTC is left out here, so EOL codes remain. The 1-D or 2-D decoder is settled at
    // set-up from the options.
    return set_fax_mode(tif, FAXMODE_NORTC);
}

int TIFFInitCCITTFax4(TIFF* tif, int) {
    if (!init_with_fields(tif, fax4Fields, "TIFFInitCCITTFax4", "4")) return 0;
    // Assigned after the common set-up, which would otherwise overwrite these with the Group 3
    // methods. The set-up, pre-coding, close and clean-up methods stay shared.
    tif->tif_decoderow = tif->tif_decodestrip = tif->tif_decodetile = Fax4Decode;
    tif->tif_encoderow = tif->tif_encodestrip = tif->tif_encodetile = Fax4Encode;
    tif->tif_postencode = Fax4PostEncode;
    return set_fax_mode(tif, FAXMODE_NORTC);
}

}  // extern "C"
