// CID-keyed glyph loading: the CIDMap gives each CID its font dictionary and charstring, which
// runs through the psaux Type 1 decoder with that dictionary's subroutines, matrix and hinter
// globals; the outline is then placed by the font matrix and scaled.
#include "postscript/cidtypes.h"
#include "postscript/t1driver.h"

namespace {

// Adds in unsigned arithmetic, because signed overflow is undefined: 0x7FFFFFFF + 1 wraps to the
// lowest int32_t.
inline int32_t wrap_add(int32_t a, int32_t b) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// With n = 0 nothing is read and the result is 0, so a font whose fd_bytes is 0 uses dictionary 0
// for each CID. The bytes 01 02 give 258. cid_face_open holds both field widths to 0..4, so the
// value fits 32 bits.
uint32_t big_endian(const uint8_t* p, int32_t n) noexcept {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// The font dictionary number and a copy of the charstring of one CID (null when empty).
GH_Error read_charstring(CID_Face face, uint32_t cid, uint32_t* fd, uint8_t** charstring,
                         uint32_t* length) noexcept {
    // On success the caller owns *charstring; it may also be set when an error is returned, so the
    // caller frees it on both paths.
    GH_Memory memory = face->root.memory;
    const CID_FaceInfoRec& info = face->cid;
    GH_Error error = 0;
    // Incremental data holds fd_bytes of dictionary number and then the charstring. The number is
    // not checked against num_dicts on this path; cid_load_glyph does that.
    if (const GH_Incremental_Interface inc = t1_incremental(&face->root)) {
        GH_Data data{};
        if ((error = inc->funcs->get_glyph_data(inc->object, cid, &data)) != 0) return error;
        const auto len = static_cast<uint32_t>(data.length < 0 ? 0 : data.length);
        if (len < static_cast<uint32_t>(info.fd_bytes)) {
            error = GH_Err_Invalid_Offset;
        } else {
            *fd = big_endian(data.pointer, info.fd_bytes);
            *length = len - static_cast<uint32_t>(info.fd_bytes);
            if (*length)
                *charstring = static_cast<uint8_t*>(
                    gh_mem_dup(memory, data.pointer + info.fd_bytes, *length, &error));
        }
        // The interface takes its data back here, on failure too, which is why the charstring was
        // duplicated.
        if (inc->funcs->free_glyph_data) inc->funcs->free_glyph_data(inc->object, &data);
        return error;
    }

    GH_Stream stream = face->cid_stream;
    const int32_t entry_len = info.fd_bytes + info.gd_bytes;
    // Computed in 64 bits so that a large CID cannot wrap. With fd_bytes 1 and gd_bytes 2, CID 5
    // lies 15 bytes into the map.
    const int64_t pos = int64_t{info.data_offset} + info.cidmap_offset + int64_t{cid} * entry_len;
    if (pos < 0 || pos > int64_t{UINT32_MAX}) return GH_Err_Invalid_Offset;
    // Room for two entries of at most 4 + 4 bytes each.
    uint8_t entries[16];
    if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(pos))) != 0) return error;
    // The following entry is read as well, since its offset marks the end of this charstring.
    if (entry_len && (error = GH_Stream_Read(stream, entries, 2 * entry_len)) != 0) return error;
    *fd = big_endian(entries, info.fd_bytes);
    const uint32_t offset = big_endian(entries + info.fd_bytes, info.gd_bytes);
    const uint32_t next = big_endian(entries + entry_len + info.fd_bytes, info.gd_bytes);
    if (*fd >= static_cast<uint32_t>(info.num_dicts)) return GH_Err_Invalid_Offset;
    // Charstrings follow each other in CID order.
    if (next < offset) return GH_Err_Invalid_Offset;
    *length = next - offset;
    // Equal offsets mean an empty glyph: success, with the charstring left null.
    if (*length == 0) return 0;
    // Offsets count from the data section; data_offset is 0 when hexadecimal data was converted to
    // a memory stream.
    const uint64_t start = uint64_t{info.data_offset} + offset;
    if (start > UINT32_MAX) return GH_Err_Invalid_Offset;
    *charstring = static_cast<uint8_t*>(gh_mem_qalloc(memory, *length, &error));
    if (!error)
        error = GH_Stream_ReadAt(stream, static_cast<uint32_t>(start), *charstring, *length);
    return error;
}

}  // namespace

// Called directly by cid_slot_load_glyph and also handed to the decoder's init as its glyph
// loader, so it sets up all dictionary-dependent decoder state on each call.
GH_Error cid_load_glyph(T1_Decoder decoder, uint32_t cid) {
    auto* face = reinterpret_cast<CID_Face>(decoder->builder.face);
    GH_Memory memory = face->root.memory;
    uint32_t fd = 0;
    uint8_t* charstring = nullptr;
    uint32_t length = 0;
    GH_Error error = read_charstring(face, cid, &fd, &charstring, &length);
    // Must precede the indexing of font_dicts and subrs below.
    if (!error && fd >= static_cast<uint32_t>(face->cid.num_dicts)) error = GH_Err_Invalid_Offset;
    if (error || length == 0) {
        gh_mem_free(memory, charstring);
        return error;
    }

    const CID_FaceDictRec& dict = face->cid.font_dicts[fd];
    const CID_SubrsRec& subrs = face->subrs[fd];
    // read_dict_subrs has already decrypted these when lenIV is not negative, but left the lenIV
    // leading bytes in place, so the decoder needs lenIV too.
    decoder->num_subrs = subrs.num_subrs;
    decoder->subrs = subrs.code;
    decoder->subrs_len = nullptr;
    decoder->font_matrix = dict.font_matrix;
    decoder->font_offset = dict.font_offset;
    decoder->lenIV = dict.private_dict.lenIV;

    // The hinter works with the zones and widths of the glyph's own font dictionary.
    T1_BuilderRec& builder = decoder->builder;
    // Without globals for this dictionary hints_funcs is cleared, which the caller later reads as
    // an unhinted glyph.
    if (builder.hints_funcs) {
        const auto* slot = reinterpret_cast<const CID_GlyphSlotRec*>(builder.glyph);
        const CID_Size_Globals* globals = slot ? slot->globals : nullptr;
        if (globals && fd < static_cast<uint32_t>(globals->count))
            builder.hints_globals = globals->globals[fd];
        else
            builder.hints_funcs = nullptr;
    }

    uint32_t skip = 0;
    // A negative lenIV means the charstring is not encrypted. Otherwise the whole string is
    // decrypted, because the cipher state runs through the leading bytes, and these are then
    // skipped: length 20 with lenIV 4 leaves 16 bytes to parse.
    if (dict.private_dict.lenIV >= 0) {
        skip = static_cast<uint32_t>(dict.private_dict.lenIV);
        if (length < skip) {
            gh_mem_free(memory, charstring);
            return GH_Err_Invalid_File_Format;
        }
        t1_decrypt(charstring, length, kT1CharstringSeed);
    }
    error = decoder->funcs.parse_charstrings(decoder, charstring + skip, length - skip);
    gh_mem_free(memory, charstring);

    if (!error) error = t1_incremental_metrics(&face->root, cid, &builder);
    return error;
}

GH_Error cid_slot_load_glyph(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index,
                             uint32_t load_flags) {
    auto* glyph = reinterpret_cast<CID_GlyphSlot>(slot);
    auto* face = reinterpret_cast<CID_Face>(slot->face);
    // Compared in 64 bits so that a huge unsigned index cannot turn negative and pass.
    if (int64_t{glyph_index} >= slot->face->num_glyphs) return GH_Err_Invalid_Argument;

    const bool hinting = t1_slot_begin(slot, size, &load_flags, &glyph->x_scale, &glyph->y_scale);
    // Lent to cid_load_glyph through the slot for this one load, and reset to null below on
    // success and failure alike.
    glyph->globals =
        hinting && size ? reinterpret_cast<CID_Size_Globals*>(size->internal) : nullptr;

    const T1_Decoder_FuncsRec* funcs = face->psaux->t1_decoder_funcs;
    T1_DecoderRec decoder;
    GH_Error error = funcs->init(&decoder, slot->face, size, slot, nullptr, nullptr, hinting,
                                 GH_LOAD_TARGET_MODE(load_flags), cid_load_glyph);
    if (error) return error;
    T1_BuilderRec& builder = decoder.builder;
    builder.no_recurse = (load_flags & GH_LOAD_NO_RECURSE) != 0;
    error = cid_load_glyph(&decoder, glyph_index);
    // Copied before the decoder is shut down; cid_load_glyph set them from the glyph's own font
    // dictionary.
    const GH_Matrix font_matrix = decoder.font_matrix;
    const GH_Vector font_offset = decoder.font_offset;
    funcs->done(&decoder);
    glyph->globals = nullptr;
    if (error) return error;

    // Hinting may have been requested yet dropped for lack of globals, so both conditions count.
    const bool hinted = hinting && builder.hints_funcs;
    if (t1_slot_take_advance(slot, builder, load_flags, font_matrix, font_offset)) return 0;

    GH_Glyph_Metrics& metrics = slot->metrics;
    const GH_BBox& bbox = face->cid.font_bbox;
    // The height of the font's bounding box serves as vertical advance, reduced from 16.16 to
    // whole units: 880.0 and -120.0 give 1000.
    metrics.vert_advance = static_cast<int32_t>(static_cast<uint32_t>(bbox.y_max) -
                                                static_cast<uint32_t>(bbox.y_min)) >>
                           16;
    slot->linear_vert_advance = static_cast<GH_Fixed>(metrics.vert_advance);
    if (size && size->metrics.y_ppem < 24) slot->outline.flags |= GH_OUTLINE_HIGH_PRECISION;

    // The matrix comes first, so the offset itself is not transformed.
    GH_Outline_Transform(&slot->outline, &font_matrix);
    GH_Outline_Translate(&slot->outline, font_offset.x, font_offset.y);
    GH_Vector advance = {metrics.hori_advance, 0};
    GH_Vector_Transform(&advance, &font_matrix);
    // The advances go through the same matrix and offset as the outline to stay consistent with
    // it; a horizontal 1000 under a 0.5 x scale and no offset becomes 500.
    metrics.hori_advance = wrap_add(advance.x, font_offset.x);
    advance = {0, metrics.vert_advance};
    GH_Vector_Transform(&advance, &font_matrix);
    metrics.vert_advance = wrap_add(advance.y, font_offset.y);

    // Scaling comes last, as the matrix and offset steps above apply to the unscaled metrics.
    t1_scale_glyph(slot, glyph->x_scale, glyph->y_scale, hinted, load_flags);
    return 0;
}
