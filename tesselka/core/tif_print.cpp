// The text form of a directory: every set tag in a fixed order, custom values, the codec's own
// tags, and on request the strip table, transfer curves and colour map.
#include <cstdlib>
#include <iterator>

#include "core/tiffiop.h"

namespace {

// Writes a directory as readable text to a stdio stream. TIFFPrintDirectory walks the built-in
// fields in a fixed order, printing each one only if its bit is set, and turns coded values into
// words through the tables here or through named. It then hands over to print_custom for the
// remaining tags, calls the codec's own print hook and ends with the strip or tile table.
// print_custom fetches each value in the shape its field description calls for, then offers it to
// print_special before falling back to print_values. The flags argument decides whether long
// tables are listed in full.
const char* const photoNames[] = {
    "min-is-white",      "min-is-black", "RGB color",  "palette color (RGB from colormap)",
    "transparency mask", "separated",    "YCbCr",      "7 (0x7)",
    "CIE L*a*b*",        "ICC L*a*b*",   "ITU L*a*b*",
};
// Indexed directly by the orientation value, whose defined range is 1 to 8. Entry 0 keeps the
// index aligned and prints as a plain number; 9 and above fall to unknown_value.
const char* const orientNames[] = {
    "0 (0x0)",
    "row 0 top, col 0 lhs",
    "row 0 top, col 0 rhs",
    "row 0 bottom, col 0 rhs",
    "row 0 bottom, col 0 lhs",
    "row 0 lhs, col 0 top",
    "row 0 rhs, col 0 top",
    "row 0 rhs, col 0 bottom",
    "row 0 lhs, col 0 bottom",
};

// Ends the line itself, so a caller must not add a newline after it.
void unknown_value(FILE* fd, unsigned v) {
    fprintf(fd, "%u (0x%x)\n", v, v);
}

// A name from a list of (value, text) pairs, or the unknown value format.
struct Name {
    unsigned value;
    // Carries its own newline, because named writes it with fputs, which adds none, while the
    // fallback unknown_value ends its line too.
    const char* text;
};
// The array length is deduced from the argument, so a table can gain rows without a count to
// update. The first matching value wins.
template <size_t N>
void named(FILE* fd, unsigned v, const Name (&names)[N]) {
    for (const Name& n : names) {
        if (n.value == v) {
            fputs(n.text, fd);
            return;
        }
    }
    unknown_value(fd, v);
}

// Expects raw to point at count packed elements of the field's in-memory type. With a count of 0
// only the name and a newline come out.
void print_values(FILE* fd, const TIFFField* fip, uint32_t count, const void* raw) {
    fprintf(fd, "  %s: ", fip->field_name);
    const auto* p = static_cast<const uint8_t*>(raw);
    // Text ignores count and must be null-terminated.
    if (fip->field_type == TIFF_ASCII) {
        fprintf(fd, "%s", static_cast<const char*>(raw));
        fprintf(fd, "\n");
        return;
    }
    for (uint32_t j = 0; j < count; ++j) {
        switch (fip->field_type) {
            case TIFF_BYTE:
                fprintf(fd, "%u", p[j]);
                break;
            case TIFF_UNDEFINED:
                fprintf(fd, "0x%x", p[j]);
                break;
            case TIFF_SBYTE:
                // The bytes are viewed as unsigned, so the cast restores the sign: 0xFF prints as
                // -1.
                fprintf(fd, "%d", static_cast<int8_t>(p[j]));
                break;
            case TIFF_SHORT:
                fprintf(fd, "%u", reinterpret_cast<const uint16_t*>(p)[j]);
                break;
            case TIFF_SSHORT:
                fprintf(fd, "%d", reinterpret_cast<const int16_t*>(p)[j]);
                break;
            case TIFF_LONG:
                // The casts to the long types match the printf formats whatever type the platform
                // uses for the fixed-width integers.
                fprintf(fd, "%lu",
                        static_cast<unsigned long>(reinterpret_cast<const uint32_t*>(p)[j]));
                break;
            case TIFF_SLONG:
                fprintf(fd, "%ld", static_cast<long>(reinterpret_cast<const int32_t*>(p)[j]));
                break;
            case TIFF_IFD:
                fprintf(fd, "0x%lx",
                        static_cast<unsigned long>(reinterpret_cast<const uint32_t*>(p)[j]));
                break;
            case TIFF_RATIONAL:
            case TIFF_SRATIONAL:
            // Rationals are held in memory as single floats, not as the numerator and denominator
            // pairs of the file, so all three types share one read.
            case TIFF_FLOAT:
                fprintf(fd, "%f", static_cast<double>(reinterpret_cast<const float*>(p)[j]));
                break;
            case TIFF_LONG8:
                fprintf(fd, "%llu",
                        static_cast<unsigned long long>(reinterpret_cast<const uint64_t*>(p)[j]));
                break;
            case TIFF_SLONG8:
                fprintf(fd, "%lld", static_cast<long long>(reinterpret_cast<const int64_t*>(p)[j]));
                break;
            case TIFF_IFD8:
                fprintf(fd, "0x%llx",
                        static_cast<unsigned long long>(reinterpret_cast<const uint64_t*>(p)[j]));
                break;
            case TIFF_DOUBLE:
                fprintf(fd, "%f", reinterpret_cast<const double*>(p)[j]);
                break;
            default:
                fprintf(fd, "<unsupported data type in TIFFPrint>");
                break;
        }
        // Commas go between values only: with a count of 3 they follow elements 0 and 1.
        if (j + 1 < count) fprintf(fd, ",");
    }
    fprintf(fd, "\n");
}

// The tags printed their own way (anonymous rows never are); false for the generic format.
bool print_special(FILE* fd, const TIFFField* fip, uint32_t count, const void* raw) {
    if (strncmp(fip->field_name, "Tag ", 4) == 0) return false;
    switch (fip->field_tag) {
        case TIFFTAG_XMLPACKET:
            fprintf(fd, "  XMLPacket (XMP Metadata):\n");
            // The packet is written by length, since it need not end in a null byte.
            fwrite(raw, 1, count, fd);
            fprintf(fd, "\n");
            return true;
        case TIFFTAG_RICHTIFFIPTC:
            // The count is in 32-bit words, so a count of 10 is reported as 40 bytes.
            fprintf(fd, "  RichTIFFIPTC Data: <present>, %lu bytes\n",
                    static_cast<unsigned long>(count) * 4);
            return true;
        case TIFFTAG_PHOTOSHOP:
            fprintf(fd, "  Photoshop Data: <present>, %lu bytes\n",
                    static_cast<unsigned long>(count));
            return true;
        case TIFFTAG_ICCPROFILE:
            fprintf(fd, "  ICC Profile: <present>, %lu bytes\n", static_cast<unsigned long>(count));
            return true;
        case TIFFTAG_INKSET:
            // The one case that leaves the switch by break, to reach the ink set printing below
            // it. A field of another shape returns false and is printed generically.
            if (count != 2 || fip->field_type != TIFF_SHORT) return false;
            break;
        case TIFFTAG_DOTRANGE:
            // The count and type are checked before the cast, because a field description of
            // another shape would make raw point at something else. print_custom packs the two
            // values into an array to meet this.
            if (count != 2 || fip->field_type != TIFF_SHORT) return false;
            fprintf(fd, "  Dot Range: %u-%u\n", static_cast<const uint16_t*>(raw)[0],
                    static_cast<const uint16_t*>(raw)[1]);
            return true;
        case TIFFTAG_WHITEPOINT:
            if (count != 2 || fip->field_type != TIFF_RATIONAL) return false;
            fprintf(fd, "  White Point: %g-%g\n", static_cast<const float*>(raw)[0],
                    static_cast<const float*>(raw)[1]);
            return true;
        case TIFFTAG_STONITS:
            if (count != 1 || fip->field_type != TIFF_DOUBLE) return false;
            fprintf(fd, "  Sample to Nits conversion factor: %.4e\n",
                    *static_cast<const double*>(raw));
            return true;
        default:
            return false;
    }
    // InkSet with two SHORT values: the first one named.
    fprintf(fd, "  Ink Set: ");
    const uint16_t v = static_cast<const uint16_t*>(raw)[0];
    if (v == INKSET_CMYK)
        fprintf(fd, "CMYK\n");
    else
        unknown_value(fd, v);
    return true;
}

// TIFFGetField is variadic, so the number and width of the output pointers must match the field
// description exactly; the branches below exist to get that right. A tag whose description or
// value cannot be obtained is skipped, and the rest still print.
void print_custom(TIFF* tif, FILE* fd) {
    const TIFFDirectory* td = &tif->tif_dir;
    const int n = TIFFGetTagListCount(tif);
    for (int i = 0; i < n; ++i) {
        const uint32_t tag = TIFFGetTagListEntry(tif, i);
        const TIFFField* fip = TIFFFieldWithTag(tif, tag);
        if (!fip) continue;
        uint32_t count = 0;
        void* raw = nullptr;
        void* owned = nullptr;
        uint16_t dotrange[2] = {};
        if (fip->field_passcount) {
            // TIFF_VARIABLE2 fields return a 32-bit count and the others a 16-bit one. Passing the
            // wrong width would leave part of the count unwritten or write past it.
            if (fip->field_readcount == TIFF_VARIABLE2) {
                if (!TIFFGetField(tif, tag, &count, &raw)) continue;
            } else {
                uint16_t small = 0;
                if (!TIFFGetField(tif, tag, &small, &raw)) continue;
                count = small;
            }
        } else {
            // Without a passed count the variable-length kinds give no length, so they are treated
            // as one value. Per-sample fields have one value for each sample, and the rest have
            // their fixed count.
            if (fip->field_readcount == TIFF_VARIABLE || fip->field_readcount == TIFF_VARIABLE2)
                count = 1;
            else if (fip->field_readcount == TIFF_SPP)
                count = td->td_samplesperpixel;
            else
                count = static_cast<uint32_t>(fip->field_readcount);
            // DotRange hands back two separate shorts instead of an array, so they are gathered in
            // dotrange to look like one. The name test keeps out a differently named field
            // registered under the same tag.
            if (fip->field_tag == TIFFTAG_DOTRANGE && strcmp(fip->field_name, "DotRange") == 0) {
                if (!TIFFGetField(tif, tag, &dotrange[0], &dotrange[1])) continue;
                raw = dotrange;
            } else if (fip->field_type == TIFF_ASCII || fip->field_readcount == TIFF_VARIABLE ||
                       fip->field_readcount == TIFF_VARIABLE2 || fip->field_readcount == TIFF_SPP ||
                       count > 1) {
                if (!TIFFGetField(tif, tag, &raw)) continue;
            } else {
                // A single number is written straight into the caller's memory, so it needs a
                // buffer of the type's size. Asking for at least one byte avoids a zero-sized
                // request for a type without a known size.
                const int size = _TIFFDataSize(fip->field_type);
                owned = _TIFFmalloc(size > 0 ? size : 1);
                if (!owned) continue;
                if (!TIFFGetField(tif, tag, owned)) {
                    // The continue skips the free at the end of the loop body, so the buffer has
                    // to be released here.
                    _TIFFfree(owned);
                    continue;
                }
                raw = owned;
            }
        }
        if (!print_special(fd, fip, count, raw)) print_values(fd, fip, count, raw);
        // Frees just the scalar buffer; raw is not freed itself, since in the other branches it
        // points at storage this function did not allocate.
        _TIFFfree(owned);
    }
}

}  // namespace

// Stops at a null byte or after max input bytes, whichever comes first, so the text need not be
// terminated within max. The limit counts bytes read, not characters written: one control byte can
// give four characters.
void _TIFFprintAsciiBounded(FILE* fd, const char* cp, int max) {
    for (; max > 0 && *cp; ++cp, --max) {
        // Through unsigned char, bytes above 0x7F stay positive, which the octal output needs:
        // 0xE9 prints as \351 and not as a long sign-extended number.
        const auto c = static_cast<unsigned char>(*cp);
        if (c >= 0x20 && c <= 0x7E) {
            putc(c, fd);
            continue;
        }
        // The string holds pairs of a control character and its escape letter, hence the step of
        // two. A tab matches the first pair and prints as \t. Reaching the terminator means no
        // pair matched, and the byte goes out in octal, as \033 for 0x1B.
        const char* tp = "\tt\bb\rr\nn\vv";
        for (; *tp; tp += 2) {
            if (*tp == *cp) break;
        }
        if (*tp)
            fprintf(fd, "\\%c", tp[1]);
        else
            fprintf(fd, "\\%03o", c);
    }
}

// Measures the text first, so here the value must be null-terminated.
void _TIFFprintAscii(FILE* fd, const char* cp) {
    _TIFFprintAsciiBounded(fd, cp, static_cast<int>(strlen(cp)));
}

void _TIFFprintAsciiTag(FILE* fd, const char* name, const char* value) {
    fprintf(fd, "  %s: \"", name);
    _TIFFprintAscii(fd, value);
    fprintf(fd, "\"\n");
}

extern "C" {

// Reads the current directory of the handle and writes to fd without checking for output errors.
// Pointer fields are tested for null as well as for their set bit before they are followed.
void TIFFPrintDirectory(TIFF* tif, FILE* fd, long flags) {
    const TIFFDirectory* td = &tif->tif_dir;
    auto set = [&](unsigned bit) { return TIFFFieldSet(td, bit); };
    fprintf(fd, "TIFF Directory at offset 0x%llx (%llu)\n",
            static_cast<unsigned long long>(tif->tif_diroff),
            static_cast<unsigned long long>(tif->tif_diroff));
    if (set(FIELD_SUBFILETYPE)) {
        fprintf(fd, "  Subfile Type:");
        // The separator starts as a space and becomes a slash once a label is out, so a value of 5
        // prints as " reduced-resolution image/transparency mask (5 = 0x5)".
        const char* sep = " ";
        if (td->td_subfiletype & FILETYPE_REDUCEDIMAGE) {
            fprintf(fd, "%sreduced-resolution image", sep);
            sep = "/";
        }
        if (td->td_subfiletype & FILETYPE_PAGE) {
            fprintf(fd, "%smulti-page document", sep);
            sep = "/";
        }
        if (td->td_subfiletype & FILETYPE_MASK) fprintf(fd, "%stransparency mask", sep);
        fprintf(fd, " (%lu = 0x%lx)\n", static_cast<unsigned long>(td->td_subfiletype),
                static_cast<unsigned long>(td->td_subfiletype));
    }
    if (set(FIELD_IMAGEDIMENSIONS)) {
        fprintf(fd, "  Image Width: %lu Image Length: %lu",
                static_cast<unsigned long>(td->td_imagewidth),
                static_cast<unsigned long>(td->td_imagelength));
        // Depth joins the same line and appears only when its own bit is set; the tile depth below
        // works alike.
        if (set(FIELD_IMAGEDEPTH))
            fprintf(fd, " Image Depth: %lu", static_cast<unsigned long>(td->td_imagedepth));
        fprintf(fd, "\n");
    }
    if (set(FIELD_TILEDIMENSIONS)) {
        fprintf(fd, "  Tile Width: %lu Tile Length: %lu",
                static_cast<unsigned long>(td->td_tilewidth),
                static_cast<unsigned long>(td->td_tilelength));
        if (set(FIELD_TILEDEPTH))
            fprintf(fd, " Tile Depth: %lu", static_cast<unsigned long>(td->td_tiledepth));
        fprintf(fd, "\n");
    }
    if (set(FIELD_RESOLUTION)) {
        fprintf(fd, "  Resolution: %g, %g", static_cast<double>(td->td_xresolution),
                static_cast<double>(td->td_yresolution));
        // The unit is a separate tag, so without it the two numbers stand alone and no unit is
        // assumed.
        if (set(FIELD_RESOLUTIONUNIT)) {
            switch (td->td_resolutionunit) {
                case RESUNIT_NONE:
                    fprintf(fd, " (unitless)");
                    break;
                case RESUNIT_INCH:
                    fprintf(fd, " pixels/inch");
                    break;
                case RESUNIT_CENTIMETER:
                    fprintf(fd, " pixels/cm");
                    break;
                default:
                    fprintf(fd, " (unit %u = 0x%x)", td->td_resolutionunit, td->td_resolutionunit);
                    break;
            }
        }
        fprintf(fd, "\n");
    }
    if (set(FIELD_POSITION)) {
        fprintf(fd, "  Position: %g, %g\n", static_cast<double>(td->td_xposition),
                static_cast<double>(td->td_yposition));
    }
    if (set(FIELD_BITSPERSAMPLE)) fprintf(fd, "  Bits/Sample: %u\n", td->td_bitspersample);
    if (set(FIELD_SAMPLEFORMAT)) {
        fprintf(fd, "  Sample Format: ");
        static const Name formats[] = {
            {SAMPLEFORMAT_VOID, "void\n"},
            {SAMPLEFORMAT_INT, "signed integer\n"},
            {SAMPLEFORMAT_UINT, "unsigned integer\n"},
            {SAMPLEFORMAT_IEEEFP, "IEEE floating point\n"},
            {SAMPLEFORMAT_COMPLEXINT, "complex signed integer\n"},
            {SAMPLEFORMAT_COMPLEXIEEEFP, "complex IEEE floating point\n"}};
        named(fd, td->td_sampleformat, formats);
    }
    if (set(FIELD_COMPRESSION)) {
        // The name comes from the codec lookup; a scheme it does not find prints as a number, so
        // such files can still be listed.
        const TIFFCodec* c = TIFFFindCODEC(td->td_compression);
        fprintf(fd, "  Compression Scheme: ");
        if (c)
            fprintf(fd, "%s\n", c->name);
        else
            unknown_value(fd, td->td_compression);
    }
    if (set(FIELD_PHOTOMETRIC)) {
        fprintf(fd, "  Photometric Interpretation: ");
        // The bound is checked before indexing. The table covers 0 to 10, while the two Log values
        // lie far outside it and are handled by name.
        if (td->td_photometric < std::size(photoNames))
            fprintf(fd, "%s\n", photoNames[td->td_photometric]);
        else if (td->td_photometric == PHOTOMETRIC_LOGL)
            fprintf(fd, "CIE Log2(L)\n");
        else if (td->td_photometric == PHOTOMETRIC_LOGLUV)
            fprintf(fd, "CIE Log2(L) (u',v')\n");
        else
            unknown_value(fd, td->td_photometric);
    }
    if (set(FIELD_EXTRASAMPLES) && td->td_extrasamples) {
        fprintf(fd, "  Extra Samples: %u<", td->td_extrasamples);
        // Empty before the first item and a comma afterwards, giving for example "2<unspecified,
        // assoc-alpha>".
        const char* sep = "";
        for (uint16_t i = 0; i < td->td_extrasamples; ++i) {
            switch (td->td_sampleinfo[i]) {
                case EXTRASAMPLE_UNSPECIFIED:
                    fprintf(fd, "%sunspecified", sep);
                    break;
                case EXTRASAMPLE_ASSOCALPHA:
                    fprintf(fd, "%sassoc-alpha", sep);
                    break;
                case EXTRASAMPLE_UNASSALPHA:
                    fprintf(fd, "%sunassoc-alpha", sep);
                    break;
                default:
                    fprintf(fd, "%s%u (0x%x)", sep, td->td_sampleinfo[i], td->td_sampleinfo[i]);
                    break;
            }
            sep = ", ";
        }
        fprintf(fd, ">\n");
    }
    if (set(FIELD_INKNAMES) && td->td_inknames) {
        fprintf(fd, "  Ink Names: ");
        const char* cp = td->td_inknames;
        // The names lie end to end, each closed by a null byte, and left counts the bytes still
        // unread. For "C\0M\0" it goes 4, 2, 0. The loop ends at the sample count or when the
        // bytes run out, so fewer names than samples is fine.
        int left = td->td_inknameslen;
        for (uint16_t i = 0; i < td->td_samplesperpixel && left > 0; ++i) {
            if (i) fputs(", ", fd);
            _TIFFprintAsciiBounded(fd, cp, left);
            // The extra one steps over the null byte. If the last name has none, left ends at -1,
            // which is why it is signed and compared with > 0.
            const int len = static_cast<int>(strnlen(cp, static_cast<size_t>(left))) + 1;
            cp += len;
            left -= len;
        }
        fputs("\n", fd);
    }
    if (set(FIELD_THRESHHOLDING)) {
        fprintf(fd, "  Thresholding: ");
        static const Name names[] = {
            {1, "bilevel art scan\n"}, {2, "halftone or dithered scan\n"}, {3, "error diffused\n"}};
        named(fd, td->td_threshholding, names);
    }
    if (set(FIELD_FILLORDER)) {
        fprintf(fd, "  FillOrder: ");
        static const Name names[] = {{FILLORDER_MSB2LSB, "msb-to-lsb\n"},
                                     {FILLORDER_LSB2MSB, "lsb-to-msb\n"}};
        named(fd, td->td_fillorder, names);
    }
    if (set(FIELD_YCBCRSUBSAMPLING)) {
        fprintf(fd, "  YCbCr Subsampling: %u, %u\n", td->td_ycbcrsubsampling[0],
                td->td_ycbcrsubsampling[1]);
    }
    if (set(FIELD_YCBCRPOSITIONING)) {
        fprintf(fd, "  YCbCr Positioning: ");
        static const Name names[] = {{YCBCRPOSITION_CENTERED, "centered\n"},
                                     {YCBCRPOSITION_COSITED, "cosited\n"}};
        named(fd, td->td_ycbcrpositioning, names);
    }
    if (set(FIELD_HALFTONEHINTS)) {
        fprintf(fd, "  Halftone Hints: light %u dark %u\n", td->td_halftonehints[0],
                td->td_halftonehints[1]);
    }
    if (set(FIELD_ORIENTATION)) {
        fprintf(fd, "  Orientation: ");
        if (td->td_orientation < std::size(orientNames))
            fprintf(fd, "%s\n", orientNames[td->td_orientation]);
        else
            unknown_value(fd, td->td_orientation);
    }
    if (set(FIELD_SAMPLESPERPIXEL)) fprintf(fd, "  Samples/Pixel: %u\n", td->td_samplesperpixel);
    if (set(FIELD_ROWSPERSTRIP)) {
        fprintf(fd, "  Rows/Strip: ");
        // The largest 32-bit value stands for a strip that covers the whole image, so it is shown
        // as a word.
        if (td->td_rowsperstrip == UINT32_MAX)
            fprintf(fd, "(infinite)\n");
        else
            fprintf(fd, "%lu\n", static_cast<unsigned long>(td->td_rowsperstrip));
    }
    if (set(FIELD_MINSAMPLEVALUE)) fprintf(fd, "  Min Sample Value: %u\n", td->td_minsamplevalue);
    if (set(FIELD_MAXSAMPLEVALUE)) fprintf(fd, "  Max Sample Value: %u\n", td->td_maxsamplevalue);
    // Without TIFF_PERSAMPLE one value is printed for the whole image, even if there are several
    // samples; with it the SMin and SMax arrays are read up to the sample count.
    const int persample = (tif->tif_flags & TIFF_PERSAMPLE) ? td->td_samplesperpixel : 1;
    if (set(FIELD_SMINSAMPLEVALUE) && td->td_sminsamplevalue) {
        fprintf(fd, "  SMin Sample Value:");
        for (int i = 0; i < persample; ++i) fprintf(fd, " %g", td->td_sminsamplevalue[i]);
        fprintf(fd, "\n");
    }
    if (set(FIELD_SMAXSAMPLEVALUE) && td->td_smaxsamplevalue) {
        fprintf(fd, "  SMax Sample Value:");
        for (int i = 0; i < persample; ++i) fprintf(fd, " %g", td->td_smaxsamplevalue[i]);
        fprintf(fd, "\n");
    }
    if (set(FIELD_PLANARCONFIG)) {
        fprintf(fd, "  Planar Configuration: ");
        static const Name names[] = {{PLANARCONFIG_CONTIG, "single image plane\n"},
                                     {PLANARCONFIG_SEPARATE, "separate image planes\n"}};
        named(fd, td->td_planarconfig, names);
    }
    if (set(FIELD_PAGENUMBER)) {
        fprintf(fd, "  Page Number: %u-%u\n", td->td_pagenumber[0], td->td_pagenumber[1]);
    }
    // The tables print as many entries as they hold, at most 2^BitsPerSample.
    const uint64_t entries = td->td_bitspersample < 32 ? uint64_t{1} << td->td_bitspersample : 0;
    if (set(FIELD_COLORMAP) && td->td_colormap[0]) {
        fprintf(fd, "  Color Map: ");
        if (flags & TIFFPRINT_COLORMAP) {
            fprintf(fd, "\n");
            // The smaller limit wins, so an array shorter than the bit depth implies is not
            // overrun. With 8 bits and 256 stored entries all 256 print; from 32 bits upward
            // entries is 0 and the listing is empty.
            const uint64_t n = entries < td->td_colormapsize ? entries : td->td_colormapsize;
            for (uint64_t l = 0; l < n; ++l) {
                fprintf(fd, "   %5lu: %5u %5u %5u\n", static_cast<unsigned long>(l),
                        td->td_colormap[0][l], td->td_colormap[1][l], td->td_colormap[2][l]);
            }
        } else {
            fprintf(fd, "(present)\n");
        }
    }
    if (set(FIELD_REFBLACKWHITE) && td->td_refblackwhite) {
        fprintf(fd, "  Reference Black/White:\n");
        // Six values form three pairs, one per component: component 1 uses indices 2 and 3.
        for (int i = 0; i < 3; ++i) {
            fprintf(fd, "    %2d: %5g %5g\n", i, static_cast<double>(td->td_refblackwhite[2 * i]),
                    static_cast<double>(td->td_refblackwhite[2 * i + 1]));
        }
    }
    if (set(FIELD_TRANSFERFUNCTION) && td->td_transferfunction[0]) {
        fprintf(fd, "  Transfer Function: ");
        if (flags & TIFFPRINT_CURVES) {
            fprintf(fd, "\n");
            // The same double limit as for the colour map, here with the stored size of the
            // curves.
            const uint64_t n =
                entries < td->td_transferfunctionsize ? entries : td->td_transferfunctionsize;
            for (uint64_t l = 0; l < n; ++l) {
                fprintf(fd, "    %2lu: %5u", static_cast<unsigned long>(l),
                        td->td_transferfunction[0][l]);
                for (int i = 1; i < 3; ++i) {
                    // Curves 1 and 2 may be absent when one curve serves all components; the row
                    // then has a single column.
                    if (td->td_transferfunction[i])
                        fprintf(fd, " %5u", td->td_transferfunction[i][l]);
                }
                fputc('\n', fd);
            }
        } else {
            fprintf(fd, "(present)\n");
        }
    }
    if (set(FIELD_SUBIFD) && td->td_subifd) {
        fprintf(fd, "  SubIFD Offsets:");
        for (uint16_t i = 0; i < td->td_nsubifd; ++i)
            fprintf(fd, " %5llu", static_cast<unsigned long long>(td->td_subifd[i]));
        fputc('\n', fd);
    }
    // Tags without a fixed line above come next, followed by those the codec prints itself if it
    // has installed a hook.
    print_custom(tif, fd);
    if (tif->tif_tagmethods.printdir) tif->tif_tagmethods.printdir(tif, fd, flags);
    // The strip arrays may not have been loaded yet, so this comes before td_stripoffset is
    // tested. The result is not checked; the null test below covers a missing array.
    _TIFFFillStriles(tif);
    if ((flags & TIFFPRINT_STRIPS) && set(FIELD_STRIPOFFSETS) && td->td_stripoffset) {
        fprintf(fd, "  %lu %s:\n", static_cast<unsigned long>(td->td_nstrips),
                isTiled(tif) ? "Tiles" : "Strips");
        for (uint32_t s = 0; s < td->td_nstrips; ++s) {
            // A missing byte count array prints 0 for each size, so the offsets can still be
            // listed.
            fprintf(fd, "    %3lu: [%8llu, %8llu]\n", static_cast<unsigned long>(s),
                    static_cast<unsigned long long>(td->td_stripoffset[s]),
                    static_cast<unsigned long long>(td->td_stripbytecount ? td->td_stripbytecount[s]
                                                                          : 0));
        }
    }
}

}  // extern "C"
