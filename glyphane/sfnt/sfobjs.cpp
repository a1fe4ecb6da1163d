// SFNT faces: collection header and font selection, loading the tables in their fixed order,
// names, flags, encodings, strikes and global metrics, and release.
#include <cstring>

#include "core/ghserv.h"
#include "sfnt/sfnt.h"
#include "sfnt/ttface.h"

namespace {

// The face stores the interface as an untyped pointer. It is null before sfnt_init_face has run
// and again after sfnt_done_face, so code that can run in those states must test the result.
const SFNT_Interface* sfnt_of(TT_Face face) {
    return static_cast<const SFNT_Interface*>(face->sfnt);
}

// ASCII copy of a name string: bytes (or big-endian 16-bit units) outside 32..127 become '?'.
char* name_to_ascii(GH_Memory memory, const TT_NameEntry* entry, bool utf16) {
    // An odd trailing byte of a 16-bit string is dropped: 7 bytes give 3 units. The buffer has one
    // more char for the terminator.
    const uint32_t units = utf16 ? entry->stringLength / 2u : entry->stringLength;
    GH_Error error = 0;
    auto* out = static_cast<char*>(gh_mem_alloc(memory, units + 1, &error));
    if (error) return nullptr;
    uint32_t n = 0;
    for (; n < units; ++n) {
        const uint32_t code = utf16
                                  ? (uint32_t{entry->string[2 * n]} << 8) | entry->string[2 * n + 1]
                                  : entry->string[n];
        // An embedded zero ends the copy, so the result can be shorter than the allocated buffer.
        if (code == 0) break;
        // The replacement works per unit, so a character stored as a surrogate pair yields two
        // question marks.
        out[n] = (code < 32 || code > 127) ? '?' : static_cast<char>(code);
    }
    out[n] = 0;
    return out;
}

// Scans the records once, remembers the best candidate per platform, then converts one of them.
// The new string in *name belongs to the caller. If no record has the name ID the result is 0 with
// a null *name, which sfnt_load_face uses to try the next ID.
GH_Error tt_face_get_name(TT_Face face, uint16_t name_id, char** name) {
    *name = nullptr;
    TT_NameTable* table = &face->name_table;
    int found_apple = -1, found_apple_roman = -1, found_apple_english = -1;
    int found_win = -1, found_unicode = -1;
    bool is_english = false;
    for (uint32_t n = 0; n < face->num_names; ++n) {
        const TT_NameEntry& rec = table->names[n];
        // Empty records are passed over, including those whose length was set to 0 after a failed
        // read.
        if (rec.nameID != name_id || rec.stringLength == 0) continue;
        switch (rec.platformID) {
            case 0:
            case 2:
                // A later record replaces an earlier one here and in the Apple cases, so the last
                // match is kept.
                found_unicode = static_cast<int>(n);
                break;
            case 1:
                // Language 0 is English on the Macintosh platform. Such a record is noted whatever
                // its encoding, while other languages must be in the Roman encoding.
                if (rec.languageID == 0)
                    found_apple_english = static_cast<int>(n);
                else if (rec.encodingID == 0)
                    found_apple_roman = static_cast<int>(n);
                break;
            case 3:
                // The low ten bits hold the primary language, so 0x0409 and 0x0809 both reduce to
                // 0x009, English. The first usable record is taken in whatever language it has,
                // and after that just an English one can replace it.
                if (found_win == -1 || (rec.languageID & 0x3FF) == 0x009) {
                    // Names with these Windows encodings are stored as 16-bit units, which is what
                    // the conversion with utf16 set expects.
                    if (rec.encodingID == 0 || rec.encodingID == 1 || rec.encodingID == 10) {
                        is_english = (rec.languageID & 0x3FF) == 0x009;
                        found_win = static_cast<int>(n);
                    }
                }
                break;
            default:
                break;
        }
    }
    found_apple = found_apple_english >= 0 ? found_apple_english : found_apple_roman;
    int chosen;
    bool utf16;
    // A Windows name wins unless it is not English and an Apple name exists. The records of
    // platforms 0 and 2 are used when neither of the others was found.
    if (found_win >= 0 && !(found_apple >= 0 && !is_english)) {
        chosen = found_win;
        utf16 = true;
    } else if (found_apple >= 0) {
        chosen = found_apple;
        utf16 = false;
    } else if (found_unicode >= 0) {
        chosen = found_unicode;
        utf16 = true;
    } else {
        return 0;
    }
    TT_NameEntry* rec = &table->names[chosen];
    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    // The raw bytes are cached in the entry and shared with GH_Get_Sfnt_Name, so the string may
    // already be there from an earlier call.
    if (!rec->string) {
        rec->string = static_cast<uint8_t*>(gh_mem_qalloc(memory, rec->stringLength, &error));
        if (!error)
            error =
                GH_Stream_ReadAt(table->stream, rec->stringOffset, rec->string, rec->stringLength);
        // The entry is emptied so that later searches skip it. Here the error is passed on, and it
        // makes sfnt_load_face fail.
        if (error) {
            gh_free_ptr(memory, rec->string);
            rec->stringLength = 0;
            return error;
        }
    }
    *name = name_to_ascii(memory, rec, utf16);
    return 0;
}

struct EncodingRow {
    uint16_t platform;
    // Wider than the 16-bit encoding IDs it is compared with, so that -1 cannot collide with a
    // real ID.
    int32_t encoding;  // -1: any
    GH_Encoding value;
};

const EncodingRow tt_encodings[] = {
    {2, -1, GH_ENCODING_UNICODE},  {0, -1, GH_ENCODING_UNICODE}, {1, 0, GH_ENCODING_APPLE_ROMAN},
    {3, 0, GH_ENCODING_MS_SYMBOL}, {3, 10, GH_ENCODING_UNICODE}, {3, 1, GH_ENCODING_UNICODE},
    {3, 2, GH_ENCODING_SJIS},      {3, 3, GH_ENCODING_GB2312},   {3, 4, GH_ENCODING_BIG5},
    {3, 5, GH_ENCODING_WANSUNG},   {3, 6, GH_ENCODING_JOHAB},
};

// Platform and encoding IDs outside the table give GH_ENCODING_NONE; the charmap itself stays in
// the face.
GH_Encoding find_encoding(uint16_t platform, uint16_t encoding) {
    for (const auto& row : tt_encodings) {
        if (row.platform == platform && (row.encoding == -1 || row.encoding == encoding))
            return row.value;
    }
    return GH_ENCODING_NONE;
}

}  // namespace

// Identifies the file, builds the list of font offsets and reads the table directory of the chosen
// font. A plain font is presented as a collection of one, so the code after the two branches needs
// no special case. The offset array stays in the face on failure, where sfnt_done_face frees it.
GH_Error sfnt_init_face(GH_Stream stream, TT_Face face, int32_t face_index, int32_t,
                        GH_Parameter*) {
    GH_Library library = face->root.driver->root.library;
    if (!face->sfnt) {
        face->sfnt = GH_Get_Module_Interface(library, "sfnt");
        if (!face->sfnt) return GH_Err_Missing_Module;
    }
    face->goto_table = sfnt_of(face)->goto_table;
    face->psnames = gh_module_get_service(&face->root.driver->root, "postscript-cmaps");

    face->ttc_header.tag = 0;
    face->ttc_header.version = 0;
    face->ttc_header.count = 0;
    // Remembered before the tag is read, because it becomes the offset of a font that is not in a
    // collection. The font therefore need not start at position 0 of the stream.
    const uint32_t offset = GH_Stream_Pos(stream);
    GH_Error error = 0;
    const uint32_t tag = GH_Stream_ReadULong(stream, &error);
    if (error) return error;
    if (tag != 0x00010000 && tag != gh_tag('t', 't', 'c', 'f') &&
        tag != gh_tag('O', 'T', 'T', 'O') && tag != gh_tag('t', 'r', 'u', 'e') &&
        tag != gh_tag('t', 'y', 'p', '1') && tag != 0x00020000)
        return GH_Err_Unknown_File_Format;
    face->ttc_header.tag = gh_tag('t', 't', 'c', 'f');
    GH_Memory memory = face->root.memory;
    if (tag == gh_tag('t', 't', 'c', 'f')) {
        if ((error = GH_Stream_EnterFrame(stream, 8)) != 0) return error;
        face->ttc_header.version = static_cast<GH_Fixed>(GH_Stream_GetULong(stream));
        face->ttc_header.count = static_cast<int32_t>(GH_Stream_GetULong(stream));
        GH_Stream_ExitFrame(stream);
        if (face->ttc_header.count == 0) return GH_Err_Invalid_Table;
        // Bounds the allocation by the size of the stream: with 3200 bytes at most 100 fonts are
        // accepted. The cast turns a count that came out negative into a huge number, so it is
        // refused here too.
        if (static_cast<uint32_t>(face->ttc_header.count) > stream->size / 32)
            return GH_Err_Array_Too_Large;
        const int32_t count = face->ttc_header.count;
        face->ttc_header.offsets = gh_new_array<uint32_t>(memory, count, &error);
        if (error) return error;
        if ((error = GH_Stream_EnterFrame(stream, 4 * count)) != 0) return error;
        for (int32_t n = 0; n < count; ++n)
            face->ttc_header.offsets[n] = GH_Stream_GetULong(stream);
        GH_Stream_ExitFrame(stream);
    } else {
        face->ttc_header.version = 0x10000;
        face->ttc_header.count = 1;
        face->ttc_header.offsets = gh_new_array<uint32_t>(memory, 1, &error);
        if (error) return error;
        face->ttc_header.offsets[0] = offset;
    }
    // A negative index selects the first font, and 0 is what gets stored as face_index. The range
    // check has to wait until this point because the count comes from the header.
    if (face_index < 0) face_index = 0;
    if (face_index >= face->ttc_header.count) return GH_Err_Invalid_Argument;
    // load_font_dir reads at the current position, so the seek must come immediately before it.
    if ((error = GH_Stream_Seek(stream, face->ttc_header.offsets[face_index])) != 0) return error;
    if ((error = sfnt_of(face)->load_font_dir(face, stream)) != 0) return error;
    face->root.num_faces = face->ttc_header.count;
    face->root.face_index = face_index;
    return 0;
}

// Loads the tables through the interface record, then derives the public face fields from them. It
// needs the directory read by sfnt_init_face. Tables fall into three groups: those whose failure
// ends the load, those that may be absent but not broken, and those whose errors are ignored.
// After an error, what was loaded stays in the face for sfnt_done_face.
GH_Error sfnt_load_face(GH_Stream stream, TT_Face face, int32_t, int32_t num_params,
                        GH_Parameter* params) {
    const SFNT_Interface* sfnt = sfnt_of(face);
    GH_FaceRec* root = &face->root;
    bool ignore_preferred_family = false, ignore_preferred_subfamily = false;
    for (int32_t i = 0; params && i < num_params; ++i) {
        if (params[i].tag == GH_PARAM_TAG_IGNORE_PREFERRED_FAMILY) ignore_preferred_family = true;
        if (params[i].tag == GH_PARAM_TAG_IGNORE_PREFERRED_SUBFAMILY)
            ignore_preferred_subfamily = true;
    }
    const GH_Incremental_Interface incremental = root->internal->incremental_interface;
    // With an incremental interface the client supplies the glyphs, so the face counts as having
    // outlines even without a 'glyf' or 'CFF ' table.
    bool has_outline = incremental || tt_face_find_table(face, gh_tag('g', 'l', 'y', 'f')) ||
                       tt_face_find_table(face, gh_tag('C', 'F', 'F', ' '));
    bool is_apple_sbit = false;
    GH_Error error;
    if (!has_outline && sfnt->load_bhed) {
        // Tried just for fonts without outlines. If 'bhed' loads, the font is a bitmap-only Apple
        // font, and 'head', the metrics tables and OS/2 are not asked for.
        error = sfnt->load_bhed(face, stream);
        is_apple_sbit = !error;
    }
    if (!is_apple_sbit) {
        if ((error = sfnt->load_head(face, stream)) != 0) return error;
    }
    // Checked for both kinds of header, since the strike widths below are divided by this value.
    if (face->header.unitsPerEm == 0) return GH_Err_Invalid_Table;

    // Errors of these tables do not stop the load. The one from 'post' is kept because it decides
    // later whether glyph names are announced.
    sfnt->load_maxp(face, stream);
    sfnt->load_cmap(face, stream);
    sfnt->load_name(face, stream);
    const GH_Error psnames_error = sfnt->load_post(face, stream);

    if (!is_apple_sbit) {
        // The last argument selects the direction: false loads the horizontal tables, true the
        // vertical ones.
        error = sfnt->load_hhea(face, stream, false);
        if (!error) {
            error = sfnt->load_hmtx(face, stream, false);
            if (error == GH_Err_Table_Missing) error = GH_Err_Hmtx_Table_Missing;
        } else if (error == GH_Err_Table_Missing) {
            if (face->format_tag == gh_tag('t', 'r', 'u', 'e')) {
                has_outline = false;  // a Mac font without metrics tables
                error = 0;
            } else {
                error = GH_Err_Horiz_Header_Missing;
            }
        }
        // An incremental client that delivers glyph metrics can do without both tables. The count
        // is set to 0 so that no long metrics are expected in the face.
        if ((error == GH_Err_Hmtx_Table_Missing || error == GH_Err_Horiz_Header_Missing) &&
            incremental && incremental->funcs->get_glyph_metrics) {
            face->horizontal.numberOfLongMetrics = 0;
            error = 0;
        }
        if (error) return error;
        // Vertical metrics are optional, but a damaged table still ends the load. vertical_info is
        // set after both tables have loaded, so a font with 'vhea' and no 'vmtx' counts as having
        // none.
        error = sfnt->load_hhea(face, stream, true);
        if (!error) {
            error = sfnt->load_hmtx(face, stream, true);
            if (!error) face->vertical_info = true;
        }
        if (error && error != GH_Err_Table_Missing) return error;
        // Whatever the reason for the failure, 0xFFFF marks the table as absent. The tests below
        // and get_sfnt_table depend on this mark.
        if (sfnt->load_os2(face, stream)) face->os2.version = 0xFFFF;
    }
    if (sfnt->load_eblc) {
        error = sfnt->load_eblc(face, stream);
        if (error && error != GH_Err_Table_Missing) return error;
    }
    error = sfnt->load_pclt(face, stream);
    if (error == GH_Err_Table_Missing)
        face->pclt.version = 0;
    else if (error)
        return error;
    sfnt->load_gasp(face, stream);
    sfnt->load_kern(face, stream);

    root->num_glyphs = face->max_profile.numGlyphs;
    root->family_name = nullptr;
    root->style_name = nullptr;
    // Bit 8 of fsSelection says that names 16 and 17 already follow the weight, width and slope
    // model, so names 21 and 22 are not consulted in that case.
    if (face->os2.version != 0xFFFF && (face->os2.fsSelection & 256)) {
        if (!ignore_preferred_family && (error = tt_face_get_name(face, 16, &root->family_name)))
            return error;
        if (!root->family_name && (error = tt_face_get_name(face, 1, &root->family_name)))
            return error;
        if (!ignore_preferred_subfamily && (error = tt_face_get_name(face, 17, &root->style_name)))
            return error;
        if (!root->style_name && (error = tt_face_get_name(face, 2, &root->style_name)))
            return error;
    } else {
        // The fallback runs from name 21 to 16 to 1 for the family, and below from 22 to 17 to 2
        // for the style. Each step runs just when the one before left the pointer null, so no
        // string is overwritten and lost.
        if ((error = tt_face_get_name(face, 21, &root->family_name))) return error;
        if (!root->family_name && !ignore_preferred_family &&
            (error = tt_face_get_name(face, 16, &root->family_name)))
            return error;
        if (!root->family_name && (error = tt_face_get_name(face, 1, &root->family_name)))
            return error;
        if ((error = tt_face_get_name(face, 22, &root->style_name))) return error;
        if (!root->style_name && !ignore_preferred_subfamily &&
            (error = tt_face_get_name(face, 17, &root->style_name)))
            return error;
        if (!root->style_name && (error = tt_face_get_name(face, 2, &root->style_name)))
            return error;
    }

    int32_t flags = root->face_flags | GH_FACE_FLAG_SFNT | GH_FACE_FLAG_HORIZONTAL;
    if (has_outline) flags |= GH_FACE_FLAG_SCALABLE;
    // Format 3.0 of 'post' carries no glyph names, so loading that table is not enough to set the
    // flag.
    if (!psnames_error && face->postscript.formatType != 0x00030000)
        flags |= GH_FACE_FLAG_GLYPH_NAMES;
    if (face->postscript.isFixedPitch) flags |= GH_FACE_FLAG_FIXED_WIDTH;
    if (face->vertical_info) flags |= GH_FACE_FLAG_VERTICAL;
    if (face->kern_avail_bits) flags |= GH_FACE_FLAG_KERNING;
    // Variations of TrueType outlines need all three tables: the outlines, the axes and the
    // deltas.
    if (tt_face_find_table(face, gh_tag('g', 'l', 'y', 'f')) &&
        tt_face_find_table(face, gh_tag('f', 'v', 'a', 'r')) &&
        tt_face_find_table(face, gh_tag('g', 'v', 'a', 'r')))
        flags |= GH_FACE_FLAG_MULTIPLE_MASTERS;
    root->face_flags = flags;

    int32_t style = 0;
    if (has_outline && face->os2.version != 0xFFFF) {
        // Bit 9 of fsSelection means oblique, which has no style flag of its own and is reported
        // as italic, as is bit 0.
        if (face->os2.fsSelection & 512) style |= GH_STYLE_FLAG_ITALIC;
        if (face->os2.fsSelection & 32) style |= GH_STYLE_FLAG_BOLD;
        if (face->os2.fsSelection & 1) style |= GH_STYLE_FLAG_ITALIC;
    } else {
        if (face->header.macStyle & 1) style |= GH_STYLE_FLAG_BOLD;
        if (face->header.macStyle & 2) style |= GH_STYLE_FLAG_ITALIC;
    }
    root->style_flags = style;

    // Must follow the loading of 'maxp' and 'cmap', because the subtables are validated against
    // the glyph count. Its error is ignored, so a font without a usable table simply has no
    // charmaps. They are created without an encoding, which the loop below fills in.
    tt_face_build_cmaps(face);
    for (int32_t m = 0; m < root->num_charmaps; ++m) {
        GH_Charmap charmap = root->charmaps[m];
        charmap->encoding = find_encoding(charmap->platform_id, charmap->encoding_id);
    }

    if (face->num_sbit_strikes && sfnt->load_strike_metrics) {
        int64_t em = face->header.unitsPerEm;
        int64_t avg = face->os2.xAvgCharWidth;
        // Without OS/2 data there is no average width; dividing 0 by 1 then gives every strike a
        // width of 0.
        if (em == 0 || face->os2.version == 0xFFFF) {
            em = 1;
            avg = 0;
        }
        GH_Memory memory = root->memory;
        root->available_sizes = gh_new_array<GH_Bitmap_Size>(
            memory, static_cast<ptrdiff_t>(face->num_sbit_strikes), &error);
        if (error) return error;
        for (uint32_t i = 0; i < face->num_sbit_strikes; ++i) {
            GH_Size_Metrics metrics{};
            if ((error = sfnt->load_strike_metrics(face, i, &metrics)) != 0) return error;
            GH_Bitmap_Size* bsize = &root->available_sizes[i];
            bsize->height = static_cast<int16_t>(metrics.height >> 6);
            // Scales the average width to pixels and rounds to nearest by adding half an em: with
            // avg 1000, em 2048 and 12 ppem, 13024 / 2048 gives 6.
            bsize->width = static_cast<int16_t>((avg * metrics.x_ppem + em / 2) / em);
            // Sizes are in 26.6 fixed point, so 12 ppem is stored as 768.
            bsize->x_ppem = metrics.x_ppem << 6;
            bsize->y_ppem = metrics.y_ppem << 6;
            bsize->size = metrics.y_ppem << 6;
        }
        // The flag and the count are set after the last strike has been read, so an error in the
        // loop does not announce a half-filled array.
        root->face_flags |= GH_FACE_FLAG_FIXED_SIZES;
        root->num_fixed_sizes = static_cast<int32_t>(face->num_sbit_strikes);
    }
    // A face with neither outlines nor strikes is still marked scalable, which makes the block
    // below fill in its global metrics.
    if (!(root->face_flags & (GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_SCALABLE)))
        root->face_flags |= GH_FACE_FLAG_SCALABLE;

    if (root->face_flags & GH_FACE_FLAG_SCALABLE) {
        root->bbox = {face->header.xMin, face->header.yMin, face->header.xMax, face->header.yMax};
        root->units_per_EM = face->header.unitsPerEm;
        int32_t ascender = face->horizontal.ascender, descender = face->horizontal.descender;
        // The descender is negative below the baseline, so subtracting it adds its depth: 1900 and
        // -500 with no line gap give 2400.
        int32_t height = ascender - descender + face->horizontal.lineGap;
        // When 'hhea' holds no vertical extent, the typographic values of OS/2 are used, and the
        // Windows values if those are zero as well.
        if (ascender == 0 && descender == 0 && face->os2.version != 0xFFFF) {
            if (face->os2.sTypoAscender || face->os2.sTypoDescender) {
                ascender = face->os2.sTypoAscender;
                descender = face->os2.sTypoDescender;
                height = ascender - descender + face->os2.sTypoLineGap;
            } else {
                ascender = face->os2.usWinAscent;
                // usWinDescent counts downwards as a positive number, so its sign is changed to
                // match the other sources.
                descender = -int32_t{face->os2.usWinDescent};
                height = int32_t{face->os2.usWinAscent} + face->os2.usWinDescent;
            }
        }
        root->ascender = static_cast<int16_t>(ascender);
        root->descender = static_cast<int16_t>(descender);
        root->height = static_cast<int16_t>(height);
        root->max_advance_width = static_cast<int16_t>(face->horizontal.advanceMax);
        root->max_advance_height =
            static_cast<int16_t>(face->vertical_info ? face->vertical.advanceMax : root->height);
        // Moves the position from the top edge of the line to its middle: -100 with a thickness of
        // 50 becomes -125.
        root->underline_position = static_cast<int16_t>(face->postscript.underlinePosition -
                                                        face->postscript.underlineThickness / 2);
        root->underline_thickness = face->postscript.underlineThickness;
    }
    return 0;
}

// Copes with a face that was loaded just in part, since it tests the interface and the frames
// before using them. The stream must still be open because the table frames are given back to it.
void sfnt_done_face(TT_Face face) {
    if (!face) return;
    GH_Memory memory = face->root.memory;
    const SFNT_Interface* sfnt = sfnt_of(face);
    if (sfnt) {
        if (sfnt->free_psnames) sfnt->free_psnames(face);
        if (sfnt->free_eblc) sfnt->free_eblc(face);
    }
    // This table is loaded on demand by the "bdf" service, so it is often absent here.
    if (face->bdf.table) GH_Stream_ReleaseFrame(face->root.stream, &face->bdf.table);
    face->bdf = TT_BDF{};
    if (face->kern_table) GH_Stream_ReleaseFrame(face->root.stream, &face->kern_table);
    face->kern_table_size = face->num_kern_tables = 0;
    face->kern_avail_bits = face->kern_order_bits = 0;
    gh_free_ptr(memory, face->ttc_header.offsets);
    face->ttc_header.count = 0;
    gh_free_ptr(memory, face->dir_tables);
    face->num_tables = 0;
    if (face->cmap_table) {
        GH_Stream stream = face->root.stream;
        GH_Stream_ReleaseFrame(stream, &face->cmap_table);
    }
    face->cmap_size = 0;
    gh_free_ptr(memory, face->horizontal.longMetrics);
    gh_free_ptr(memory, face->horizontal.shortMetrics);
    // The vertical arrays may exist without vertical_info when 'vmtx' failed half-way.
    gh_free_ptr(memory, face->vertical.longMetrics);
    gh_free_ptr(memory, face->vertical.shortMetrics);
    face->vertical_info = false;
    gh_free_ptr(memory, face->gasp.gaspRanges);
    face->gasp.numRanges = 0;
    if (sfnt) sfnt->free_name(face);
    gh_free_ptr(memory, face->root.family_name);
    gh_free_ptr(memory, face->root.style_name);
    gh_free_ptr(memory, face->root.available_sizes);
    face->root.num_fixed_sizes = 0;
    gh_free_ptr(memory, face->postscript_name);
    // Cleared last, because the interface is needed above to release the names, the strikes and
    // the PostScript names. A null pointer also makes sfnt_init_face look the module up again.
    face->sfnt = nullptr;
}
