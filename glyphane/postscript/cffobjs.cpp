// The CFF driver's face, size and slot objects: bare CFF files and OpenType fonts with CFF
// outlines, the face's names, flags and charmaps, the hinter globals kept per size and font
// dictionary, and kerning.
#include <cstring>

#include "core/ghserv.h"
#include "postscript/cffgload.h"

namespace {

// Turns loaded CFF data into a usable face and serves the size, slot, kerning and charmap calls
// made on it. Opening a face tries the sfnt reader first, then loads the CFF font; without a
// 'head' table the face is filled from the Top DICT, and charmaps come last. The CFF_Font in the
// face's extra data is the shared state: sizes, slots and charmaps reach it through the face, so
// it has to outlive them. A size holds hinter globals for the top font and its subfonts, rescaled
// when its metrics change. The value 0xFFFF marks an absent string id.
constexpr uint32_t kAbsentSid = 0xFFFF;

const SFNT_Interface* sfnt_of(TT_Face face) noexcept {
    return static_cast<const SFNT_Interface*>(face->sfnt);
}

// The registry string id decides this, and cff_parse_cid_ros is what stores it. The field must
// hold 0xFFFF before the DICT is parsed, or a name-keyed font would pass for a CID-keyed one.
bool is_cid(const CFF_Font* cff) noexcept {
    return cff->top_font.font_dict.cid_registry != kAbsentSid;
}

bool is_capital(char c) noexcept {
    return c >= 'A' && c <= 'Z';
}

// Removes every leading subset tag "ABCDEF+".
void strip_subset_prefix(char* name) noexcept {
    // Tags can be stacked, so the test starts over after a cut: "ABCDEF+GHIJKL+Foo" becomes
    // "GHIJKL+Foo" and then "Foo". The length test comes first so that name[6] is not read past
    // the end of a short name.
    for (;;) {
        const size_t len = std::strlen(name);
        if (len < 7 || name[6] != '+') return;
        for (int i = 0; i < 6; ++i)
            if (!is_capital(name[i])) return;
        // The extra byte carries the terminator along, and memmove is required because the two
        // ranges overlap. A name that consists of just a tag becomes empty.
        std::memmove(name, name + 7, len - 7 + 1);
    }
}

bool is_separator(char c) noexcept {
    return c == ' ' || c == '-';
}

// The style of `full` after the characters it shares with `family`, or null.
const char* extract_style(const char* family, const char* full) noexcept {
    // Walks both names together and skips spaces and hyphens on either side, so "FooSans" still
    // matches "Foo Sans Bold" and yields "Bold". `family` can't run past its terminator, because a
    // match needs a nonzero character from `full`.
    while (*full) {
        if (*full == *family) {
            ++full;
            ++family;
        } else if (is_separator(*full)) {
            ++full;
        } else if (is_separator(*family)) {
            ++family;
        } else {
            // At a real difference the rest of `full` is a style only if the family name is used
            // up. "Foo Sans" against "Foo Serif" stops at 'a' and 'e' with family characters left,
            // which gives null.
            return *family ? nullptr : full;
        }
    }
    // `full` ended without a remainder, so there is no style to report and set_names falls back to
    // "Regular".
    return nullptr;
}

// Cuts `style` off the end of `name`, with the separators before it, keeping at least two
// characters.
void remove_style(char* name, const char* style) noexcept {
    const size_t name_len = std::strlen(name), style_len = std::strlen(style);
    // The length test also protects the unsigned subtraction below: a name equal to the style
    // would otherwise make the index wrap around.
    if (name_len <= style_len || std::strcmp(name + name_len - style_len, style) != 0) return;
    size_t idx = name_len - style_len - 1;
    // Steps back over the separators before the style. For "Foo-Bold" and "Bold" the index starts
    // at 3 on the hyphen, stops at 2 on 'o', and the cut at 3 leaves "Foo". "A-Bold" reaches index
    // 0 and stays whole.
    for (; idx > 0; --idx) {
        const char c = name[idx];
        if (c != '-' && c != ' ' && c != '_' && c != '+') break;
    }
    if (idx > 0) name[idx + 1] = 0;
}

char* dup_string(GH_Memory memory, const char* s, GH_Error* error) noexcept {
    return static_cast<char*>(gh_mem_strdup(memory, s, error));
}

// Gives the face its own copies of the family and style names. The family comes from the name
// index, or from the CID font name when that has no entry; the style is what the full name adds to
// the family name.
GH_Error set_names(TT_Face face, CFF_Font* cff, int32_t face_index) noexcept {
    GH_FaceRec* root = &face->root;
    GH_Memory memory = root->memory;
    GH_Error error = 0;
    const CFF_Font_Dict* dict = &cff->top_font.font_dict;
    char* name = cff_index_get_name(cff, static_cast<uint32_t>(face_index));
    if (name) {
        strip_subset_prefix(name);
        root->family_name = dup_string(memory, name, &error);
        // The name from the index is a separate buffer that has to be released here, with the
        // font's memory object. The strings got by string id below are not freed.
        gh_mem_free(cff->memory, name);
    } else if (const char* cid_name = cff_index_get_sid_string(cff, dict->cid_font_name)) {
        root->family_name = dup_string(memory, cid_name, &error);
    }
    if (error) return error;

    const char* style = nullptr;
    const char* family = nullptr;
    // An id of 0 counts as missing just like 0xFFFF; the name already stored in the face then
    // serves as the family for the comparison.
    if (dict->family_name && dict->family_name != kAbsentSid)
        family = cff_index_get_sid_string(cff, dict->family_name);
    if (!family) family = root->family_name;
    const char* full = cff_index_get_sid_string(cff, dict->full_name);
    if (family && full) {
        // The style points into `full`, not into the family name, so it is still intact for the
        // copy below after remove_style has shortened root->family_name.
        style = extract_style(family, full);
        if (style && root->family_name) remove_style(root->family_name, style);
    }
    root->style_name = dup_string(memory, style ? style : "Regular", &error);
    return error;
}

// Needs the style name that set_names stores, so it has to run after it. The weight string must
// equal "Bold" or "Black" exactly, while the style name needs just to begin so, which lets "Bold
// Italic" count as bold.
void set_style_flags(TT_Face face, CFF_Font* cff) noexcept {
    GH_FaceRec* root = &face->root;
    const CFF_Font_Dict* dict = &cff->top_font.font_dict;
    int32_t flags = 0;
    if (dict->italic_angle) flags |= GH_STYLE_FLAG_ITALIC;
    const char* weight = cff_index_get_sid_string(cff, dict->weight);
    if (weight && (!std::strcmp(weight, "Bold") || !std::strcmp(weight, "Black")))
        flags |= GH_STYLE_FLAG_BOLD;
    else if (root->style_name && (!std::strncmp(root->style_name, "Bold", 4) ||
                                  !std::strncmp(root->style_name, "Black", 5)))
        flags |= GH_STYLE_FLAG_BOLD;
    root->style_flags = flags;
}

GH_Error set_pure_fields(TT_Face face, CFF_Font* cff, int32_t face_index,
                         bool sfnt_format) noexcept {
    GH_FaceRec* root = &face->root;
    const CFF_Font_Dict* dict = &cff->top_font.font_dict;
    root->num_faces = static_cast<int32_t>(cff->num_faces);
    // For a CID-keyed font the count covers CIDs rather than stored outlines, because CIDs may
    // have gaps: a highest CID of 499 gives 500 even if fewer charstrings exist.
    root->num_glyphs = is_cid(cff) ? static_cast<int32_t>(cff->charset.max_cid) + 1
                                   : static_cast<int32_t>(cff->charstrings_index.count);
    root->bbox.x_min = dict->font_bbox.x_min >> 16;
    root->bbox.y_min = dict->font_bbox.y_min >> 16;
    // The minima are rounded down and the maxima up, so the integer box still encloses the 16.16
    // one: 10.25 becomes 11 as a maximum and 10 as a minimum. The sum is made in 64 bits because
    // adding 0xFFFF to a large 32-bit value would overflow.
    root->bbox.x_max = static_cast<GH_Pos>((int64_t{dict->font_bbox.x_max} + 0xFFFF) >> 16);
    root->bbox.y_max = static_cast<GH_Pos>((int64_t{dict->font_bbox.y_max} + 0xFFFF) >> 16);
    root->units_per_EM = static_cast<uint16_t>(dict->units_per_em);
    root->ascender = static_cast<int16_t>(root->bbox.y_max);
    root->descender = static_cast<int16_t>(root->bbox.y_min);
    // The line height is 1.2 em, but not less than the box. With 1000 units, an ascender of 950
    // and a descender of -300, 1200 is too small and 1250 is used.
    int32_t height = int32_t{root->units_per_EM} * 12 / 10;
    if (height < root->ascender - root->descender) height = root->ascender - root->descender;
    root->height = static_cast<int16_t>(height);
    root->underline_position = static_cast<int16_t>(dict->underline_position >> 16);
    root->underline_thickness = static_cast<int16_t>(dict->underline_thickness >> 16);

    if (const GH_Error error = set_names(face, cff, face_index)) return error;

    int32_t flags = GH_FACE_FLAG_SCALABLE | GH_FACE_FLAG_HORIZONTAL | GH_FACE_FLAG_HINTER;
    if (sfnt_format) flags |= GH_FACE_FLAG_SFNT;
    if (dict->is_fixed_pitch) flags |= GH_FACE_FLAG_FIXED_WIDTH;
    // This assigns the flags instead of adding to them, so bits set earlier are lost.
    // cff_face_init therefore adds the glyph-name and CID bits after this function has returned.
    root->face_flags = flags;
    set_style_flags(face, cff);
    return 0;
}

GH_Error add_charmaps(TT_Face face, CFF_Font* cff, bool pure) noexcept {
    GH_FaceRec* root = &face->root;
    int32_t nn = -1;
    // Looks for a Unicode charmap that the sfnt tables already supplied: platform 3 with encoding
    // 1, or platform 0. If there is one, no second one is built from the glyph names.
    for (int32_t i = 0; i < root->num_charmaps; ++i) {
        const GH_Charmap cm = root->charmaps[i];
        if ((cm->platform_id == 3 && cm->encoding_id == 1) || cm->platform_id == 0) {
            nn = i;
            break;
        }
    }
    if (nn < 0) {
        // A bare CID-keyed font identifies its glyphs by CID, so there are no glyph names to
        // derive Unicode values from. The return skips the encoding charmap as well.
        if (pure && is_cid(cff)) return 0;
        if (root->num_charmaps >= 15) return 0;
        GH_CharmapRec cmaprec = {root, GH_ENCODING_UNICODE, 3, 1};
        GH_CMap cmap = nullptr;
        const GH_Error error = GH_CMap_New(&cff_cmap_unicode_class_rec, nullptr, &cmaprec, &cmap);
        // A font without usable glyph names is still a valid font, so that one error is let
        // through and the encoding charmap gets its turn. Other errors fail the face.
        if (error && error != GH_Err_No_Unicode_Glyph_Name) return error;
        nn = root->num_charmaps - 1;
        // The new charmap becomes the current one only if the sfnt loader has not selected one
        // already.
        if (!error && !root->charmap) root->charmap = reinterpret_cast<GH_Charmap>(cmap);
    }
    if (nn > 15) return 0;
    if (!cff->encoding.count) return 0;
    GH_CharmapRec cmaprec = {root, GH_ENCODING_ADOBE_CUSTOM, 7, 2};
    // Offsets 0 and 1 are not file positions but the CFF format's numbers for the predefined
    // Standard and Expert encodings. A larger offset points at an encoding in the font and keeps
    // the custom values set above.
    if (cff->encoding.offset == 0) {
        cmaprec.encoding_id = 0;
        cmaprec.encoding = GH_ENCODING_ADOBE_STANDARD;
    } else if (cff->encoding.offset == 1) {
        cmaprec.encoding_id = 1;
        cmaprec.encoding = GH_ENCODING_ADOBE_EXPERT;
    }
    return GH_CMap_New(&cff_cmap_encoding_class_rec, nullptr, &cmaprec, nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Faces

GH_Error cff_face_init(GH_Stream stream, GH_Face gface, int32_t face_index, int32_t num_params,
                       GH_Parameter* params) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    GH_Library library = gface->driver->root.library;
    const auto* sfnt = static_cast<const SFNT_Interface*>(GH_Get_Module_Interface(library, "sfnt"));
    if (!sfnt) return GH_Err_Missing_Module;
    face->sfnt = sfnt;
    const void* psnames = gh_module_get_service(&gface->driver->root, "postscript-cmaps");
    const void* pshinter = GH_Get_Module_Interface(library, "pshinter");

    // `pure` means that the face's metrics and names must come from the CFF data, `sfnt_format`
    // that the data sits in an sfnt wrapper. Both can be true, for a wrapper without a 'head'
    // table.
    bool pure = true, sfnt_format = false;
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (error) return error;
    // A failure here is not an error yet: it means that the stream is not an sfnt, so it is
    // rewound below and read as a bare CFF file.
    if (sfnt->init_face(stream, face, face_index, num_params, params) == 0) {
        // An sfnt with another tag carries a different outline format. Refusing it with this error
        // reports the format as unknown to this driver.
        if (face->format_tag != GH_MAKE_TAG('O', 'T', 'T', 'O')) return GH_Err_Unknown_File_Format;
        // A negative index asks just whether the format is recognised, and the tag has settled
        // that, so no tables are loaded.
        if (face_index < 0) return 0;
        sfnt_format = true;
        // With a 'head' table the sfnt loader fills in the face. Without one only the character
        // map is taken from the wrapper, and set_pure_fields supplies the rest.
        if (face->goto_table(face, GH_MAKE_TAG('h', 'e', 'a', 'd'), stream, nullptr) == 0) {
            pure = false;
            error = sfnt->load_face(stream, face, face_index, num_params, params);
        } else {
            error = sfnt->load_cmap(face, stream);
        }
        // Loading tables moves the stream, so it has to be placed at the start of the 'CFF ' table
        // last. For a bare file the rewind in the other branch does the same job.
        if (!error)
            error = face->goto_table(face, GH_MAKE_TAG('C', 'F', 'F', ' '), stream, nullptr);
        if (error) return error;
    } else {
        if ((error = GH_Stream_Seek(stream, 0))) return error;
    }

    auto* cff = gh_new_array<CFF_Font>(gface->memory, 1, &error);
    if (error) return error;
    // Attached before loading, so that cff_face_done can find and release the font if a later step
    // fails.
    face->extra.data = cff;
    cff->psnames = psnames;
    error = cff_font_load(library, stream, face_index, cff, pure);
    if (error) return error;
    // For a bare CFF file this is where a format check ends: unlike the wrapped case, it takes a
    // load attempt to recognise the data.
    if (face_index < 0) return 0;

    cff->pshinter = pshinter;
    cff->psnames = psnames;
    // The low 16 bits hold the font's number in the file; set_pure_fields uses the same masked
    // value to look up the name.
    gface->face_index = face_index & 0xFFFF;
    gface->num_glyphs = static_cast<int32_t>(cff->num_glyphs);
    // The Unicode charmap code calls through psnames without testing it, so a name-keyed font
    // can't go on without that service.
    if (!is_cid(cff) && !psnames) return GH_Err_Missing_Module;

    if ((error = cff_font_normalize(cff, pure, face->header.unitsPerEm))) return error;
    if (pure && (error = set_pure_fields(face, cff, face_index & 0xFFFF, sfnt_format)))
        return error;
    // These bits must follow set_pure_fields, which overwrites face_flags.
    if (!is_cid(cff)) gface->face_flags |= GH_FACE_FLAG_GLYPH_NAMES;
    if (is_cid(cff) && pure) gface->face_flags |= GH_FACE_FLAG_CID_KEYED;
    return add_charmaps(face, cff, pure);
}

// Works on a face that cff_face_init left half built: the sfnt part and the CFF font are each
// released only if they were attached.
void cff_face_done(GH_Face gface) {
    if (!gface) return;
    auto* face = reinterpret_cast<TT_Face>(gface);
    if (face->sfnt) sfnt_of(face)->done_face(face);
    if (CFF_Font* cff = cff_font_of(face)) {
        cff_font_done(cff);
        gh_mem_free(gface->memory, cff);
        face->extra.data = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Sizes

const PSH_Globals_Funcs* cff_size_get_globals_funcs(CFF_Size size) noexcept {
    auto* face = reinterpret_cast<TT_Face>(size->root.face);
    const CFF_Font* cff = cff_font_of(face);
    GH_Module module = GH_Get_Module(face->root.driver->root.library, "pshinter");
    // A null result means "no hinter" and is not an error. The size functions test for it and
    // carry on without globals.
    if (!cff || !cff->pshinter || !module) return nullptr;
    return static_cast<const PSHinter_Interface*>(cff->pshinter)->get_globals_funcs(module);
}

namespace {

// The values truncated to 16 bits, as the hinter takes them.
template <size_t N, size_t M>
void copy16(int16_t (&target)[N], const int32_t (&source)[M], uint8_t count) noexcept {
    static_assert(N == M);
    // The second bound keeps a count larger than the array from writing past it; entries beyond
    // the count stay as they were, which is zero after the memset in cff_make_private_dict.
    for (size_t n = 0; n < count && n < N; ++n) target[n] = static_cast<int16_t>(source[n]);
}

}  // namespace

// Builds the hinter's view of one Private DICT. Clearing the target first matters because
// cff_size_init reuses a single record for one subfont after another, and shorter arrays would
// otherwise keep values from the previous one.
void cff_make_private_dict(CFF_SubFont* subfont, PS_Private priv) noexcept {
    const CFF_Private* cpriv = &subfont->private_dict;
    std::memset(priv, 0, sizeof(*priv));
    priv->num_blue_values = cpriv->num_blue_values;
    priv->num_other_blues = cpriv->num_other_blues;
    priv->num_family_blues = cpriv->num_family_blues;
    priv->num_family_other_blues = cpriv->num_family_other_blues;
    copy16(priv->blue_values, cpriv->blue_values, cpriv->num_blue_values);
    copy16(priv->other_blues, cpriv->other_blues, cpriv->num_other_blues);
    copy16(priv->family_blues, cpriv->family_blues, cpriv->num_family_blues);
    copy16(priv->family_other_blues, cpriv->family_other_blues, cpriv->num_family_other_blues);
    priv->blue_scale = cpriv->blue_scale;
    priv->blue_shift = cpriv->blue_shift;
    priv->blue_fuzz = cpriv->blue_fuzz;
    priv->standard_width[0] = static_cast<uint16_t>(cpriv->standard_width);
    priv->standard_height[0] = static_cast<uint16_t>(cpriv->standard_height);
    priv->num_snap_widths = cpriv->num_snap_widths;
    priv->num_snap_heights = cpriv->num_snap_heights;
    copy16(priv->snap_widths, cpriv->snap_widths, cpriv->num_snap_widths);
    copy16(priv->snap_heights, cpriv->snap_heights, cpriv->num_snap_heights);
    priv->force_bold = cpriv->force_bold;
    priv->language_group = cpriv->language_group;
    priv->lenIV = cpriv->lenIV;
}

// Creates hinter globals for the top font in slot 0 and for subfont i - 1 in slot i. The same
// numbering is used by cff_size_done and set_hinter_scales, so the three must change together.
GH_Error cff_size_init(GH_Size gsize) {
    auto* size = reinterpret_cast<CFF_Size>(gsize);
    size->strike_index = kCffNoStrike;
    const PSH_Globals_Funcs* funcs = cff_size_get_globals_funcs(size);
    // Without a hinter the size is still valid; nothing is attached to it, which the other size
    // functions check for.
    if (!funcs) return 0;
    CFF_Font* cff = cff_font_of(reinterpret_cast<TT_Face>(gsize->face));
    GH_Memory memory = gsize->face->memory;
    GH_Error error = 0;
    auto* internal = gh_new_array<CFF_Size_Globals>(memory, 1, &error);
    if (error) return error;
    PS_PrivateRec priv;
    cff_make_private_dict(&cff->top_font, &priv);
    error = funcs->create(memory, &priv, &internal->globals[0]);
    for (uint32_t i = cff->num_subfonts; !error && i > 0; --i) {
        cff_make_private_dict(cff->subfonts[i - 1], &priv);
        error = funcs->create(memory, &priv, &internal->globals[i]);
    }
    if (error) {
        // Nothing is attached to the size: release what was made.
        for (uint32_t i = 0; i <= cff->num_subfonts; ++i)
            if (internal->globals[i]) funcs->destroy(internal->globals[i]);
        gh_mem_free(memory, internal);
        return error;
    }
    gsize->internal = reinterpret_cast<GH_Size_Internal>(internal);
    return 0;
}

// Needs the font's subfont count and the hinter functions, so it must run before the face releases
// its CFF font. The slots are cleared as they go, so no pointer to destroyed globals stays behind.
void cff_size_done(GH_Size gsize) {
    auto* size = reinterpret_cast<CFF_Size>(gsize);
    auto* internal = reinterpret_cast<CFF_Size_Globals*>(gsize->internal);
    const PSH_Globals_Funcs* funcs = cff_size_get_globals_funcs(size);
    if (!internal || !funcs) return;
    CFF_Font* cff = cff_font_of(reinterpret_cast<TT_Face>(gsize->face));
    funcs->destroy(internal->globals[0]);
    internal->globals[0] = nullptr;
    for (uint32_t i = cff->num_subfonts; i > 0; --i) {
        funcs->destroy(internal->globals[i]);
        internal->globals[i] = nullptr;
    }
}

namespace {

// Passes the current metrics to the hinter, so it has to run after they have been updated. It does
// nothing for a size without globals.
void set_hinter_scales(CFF_Size size) noexcept {
    const PSH_Globals_Funcs* funcs = cff_size_get_globals_funcs(size);
    auto* internal = reinterpret_cast<CFF_Size_Globals*>(size->root.internal);
    if (!funcs || !internal) return;
    CFF_Font* cff = cff_font_of(reinterpret_cast<TT_Face>(size->root.face));
    const GH_Size_Metrics* m = &size->root.metrics;
    funcs->set_scale(internal->globals[0], m->x_scale, m->y_scale, 0, 0);
    const uint32_t top_upem = cff->top_font.font_dict.units_per_em;
    for (uint32_t i = cff->num_subfonts; i > 0; --i) {
        const uint32_t sub_upem = cff->subfonts[i - 1]->font_dict.units_per_em;
        GH_Fixed x_scale = m->x_scale, y_scale = m->y_scale;
        // The size's scale is meant for the top font's units, so a subfont with another em needs
        // its own. With 1000 units on top and 2000 in the subfont, the scale is halved.
        if (top_upem != sub_upem) {
            x_scale =
                GH_MulDiv(x_scale, static_cast<int32_t>(top_upem), static_cast<int32_t>(sub_upem));
            y_scale =
                GH_MulDiv(y_scale, static_cast<int32_t>(top_upem), static_cast<int32_t>(sub_upem));
        }
        funcs->set_scale(internal->globals[i], x_scale, y_scale, 0, 0);
    }
}

}  // namespace

GH_Error cff_size_select(GH_Size gsize, uint32_t strike_index) {
    auto* size = reinterpret_cast<CFF_Size>(gsize);
    size->strike_index = strike_index;
    GH_Select_Metrics(gsize->face, strike_index);
    set_hinter_scales(size);
    return 0;
}

GH_Error cff_size_request(GH_Size gsize, GH_Size_Request request) {
    auto* size = reinterpret_cast<CFF_Size>(gsize);
    auto* face = reinterpret_cast<TT_Face>(gsize->face);
    // An embedded bitmap strike that fits the request is preferred. If none fits, the request
    // falls through to the scaled outlines instead of failing.
    if (face->root.face_flags & GH_FACE_FLAG_FIXED_SIZES) {
        uint32_t strike = 0;
        if (sfnt_of(face)->set_sbit_strike(face, request, &strike) == 0)
            return cff_size_select(gsize, strike);
    }
    // Clears a strike left over from an earlier request, so that the size counts as scaled again.
    size->strike_index = kCffNoStrike;
    GH_Request_Metrics(gsize->face, request);
    set_hinter_scales(size);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Slots and kerning

GH_Error cff_slot_init(GH_GlyphSlot slot) {
    auto* face = reinterpret_cast<TT_Face>(slot->face);
    const CFF_Font* cff = cff_font_of(face);
    GH_Module module = GH_Get_Module(face->root.driver->root.library, "pshinter");
    // The hinter is optional: without it glyph_hints is left untouched and the call still
    // succeeds.
    if (cff && cff->pshinter && module)
        slot->internal->glyph_hints = const_cast<T2_Hints_FuncsRec*>(
            static_cast<const PSHinter_Interface*>(cff->pshinter)->get_t2_funcs(module));
    return 0;
}

void cff_slot_done(GH_GlyphSlot slot) {
    slot->internal->glyph_hints = nullptr;
}

GH_Error cff_get_kerning(GH_Face gface, uint32_t left, uint32_t right, GH_Vector* kerning) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    // Kerning comes from the sfnt tables and is horizontal only; without an sfnt interface the
    // result is zero rather than an error.
    kerning->x = face->sfnt ? sfnt_of(face)->get_kerning(face, left, right) : 0;
    kerning->y = 0;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Charmaps

namespace {

// The base record must stay the first member, because the callbacks cast a GH_CMap pointer
// straight to this type.
struct CFF_CMapStdRec {
    GH_CMapRec cmap;
    const uint16_t* gids;  // the encoding's 256 glyph indices
};

// Borrows the table inside the font's encoding instead of copying it. The charmap doesn't own it,
// which is why the matching done function just clears the pointer.
GH_Error cff_cmap_encoding_init(GH_CMap cmap, void*) {
    auto* face = reinterpret_cast<TT_Face>(cmap->charmap.face);
    reinterpret_cast<CFF_CMapStdRec*>(cmap)->gids = cff_font_of(face)->encoding.codes;
    return 0;
}

void cff_cmap_encoding_done(GH_CMap cmap) {
    reinterpret_cast<CFF_CMapStdRec*>(cmap)->gids = nullptr;
}

uint32_t cff_cmap_encoding_char_index(GH_CMap cmap, uint32_t char_code) {
    const auto* c = reinterpret_cast<CFF_CMapStdRec*>(cmap);
    return char_code < 256 ? c->gids[char_code] : 0;
}

uint32_t cff_cmap_encoding_char_next(GH_CMap cmap, uint32_t* pchar_code) {
    const auto* c = reinterpret_cast<CFF_CMapStdRec*>(cmap);
    // The test on the incoming code stops 0xFFFFFFFF, whose successor wraps to 0 and would restart
    // the walk. The search begins after the given code, so code 0 itself is not returned; the end
    // is reported as 0 in both results.
    for (uint32_t code = *pchar_code + 1; *pchar_code < 255 && code < 256; ++code) {
        if (c->gids[code]) {
            *pchar_code = code;
            return c->gids[code];
        }
    }
    *pchar_code = 0;
    return 0;
}

GH_Error cff_cmap_unicode_init(GH_CMap cmap, void*) {
    auto* face = reinterpret_cast<TT_Face>(cmap->charmap.face);
    CFF_Font* cff = cff_font_of(face);
    // add_charmaps expects this particular error and treats it as "no Unicode charmap", so another
    // code here would make the whole face fail.
    if (!cff->charset.sids) return GH_Err_No_Unicode_Glyph_Name;
    const auto* psnames = static_cast<const GH_Service_PsCMapsRec*>(cff->psnames);
    return psnames->unicodes_init(face->root.memory, reinterpret_cast<PS_Unicodes>(cmap),
                                  cff->num_glyphs, cff_sid_to_glyph_name, nullptr, face);
}

void cff_cmap_unicode_done(GH_CMap cmap) {
    auto* u = reinterpret_cast<PS_Unicodes>(cmap);
    // Only the map array is released, with the same memory object that unicodes_init was given.
    gh_free_ptr(cmap->charmap.face->memory, u->maps);
    u->num_maps = 0;
}

uint32_t cff_cmap_unicode_char_index(GH_CMap cmap, uint32_t char_code) {
    auto* face = reinterpret_cast<TT_Face>(cmap->charmap.face);
    const auto* psnames = static_cast<const GH_Service_PsCMapsRec*>(cff_font_of(face)->psnames);
    return psnames->unicodes_char_index(reinterpret_cast<PS_Unicodes>(cmap), char_code);
}

uint32_t cff_cmap_unicode_char_next(GH_CMap cmap, uint32_t* pchar_code) {
    auto* face = reinterpret_cast<TT_Face>(cmap->charmap.face);
    const auto* psnames = static_cast<const GH_Service_PsCMapsRec*>(cff_font_of(face)->psnames);
    return psnames->unicodes_char_next(reinterpret_cast<PS_Unicodes>(cmap), pchar_code);
}

}  // namespace

const char* cff_sid_to_glyph_name(void* face, uint32_t glyph_index) {
    CFF_Font* cff = cff_font_of(static_cast<TT_Face>(face));
    // Returns null for an index out of range or a font without a charset, so the index is checked
    // before it reaches the array.
    if (!cff->charset.sids || glyph_index >= cff->num_glyphs) return nullptr;
    return cff_index_get_sid_string(cff, cff->charset.sids[glyph_index]);
}

// The size in the first field has to belong to the type that the callbacks cast to: CFF_CMapStdRec
// here, PS_UnicodesRec in the Unicode class below.
const GH_CMap_ClassRec cff_cmap_encoding_class_rec = {
    sizeof(CFF_CMapStdRec),
    cff_cmap_encoding_init,
    cff_cmap_encoding_done,
    cff_cmap_encoding_char_index,
    cff_cmap_encoding_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const GH_CMap_ClassRec cff_cmap_unicode_class_rec = {
    sizeof(PS_UnicodesRec),
    cff_cmap_unicode_init,
    cff_cmap_unicode_done,
    cff_cmap_unicode_char_index,
    cff_cmap_unicode_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
