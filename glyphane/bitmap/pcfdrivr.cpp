// The "pcf" font driver: X11 PCF fonts, plain or packed with gzip or Unix compress, as a face
// with one strike; glyph bitmaps are read from the stream at load time and turned into the
// engine's most-significant-bit-first rows.
#include <utility>

#include "bitmap/pcf.h"
#include "core/ghmodules.h"
#include "core/ghserv.h"

namespace {

// Opens PCF fonts as faces with one strike and loads their glyph bitmaps on demand. Init tries the
// stream as plain PCF, then through gzip or LZW decompression, and builds a charmap over the
// loaded encodings. Glyph loading finds a metric record, checks its bitmap against the table's
// end, reads the rows from the face's current stream and reorders their bits. Because bitmaps are
// not kept in memory, that stream must stay open for the life of the face. Size requests succeed
// only when they match the strike.
PCF_Face pcf_face(GH_Face face) {
    // Valid because root is the first member of PCF_FaceRec.
    return reinterpret_cast<PCF_Face>(face);
}

// ---- Services

GH_Error pcf_get_charset_id(GH_Face face, const char** encoding, const char** registry) {
    *encoding = pcf_face(face)->charset_encoding;
    *registry = pcf_face(face)->charset_registry;
    return 0;
}

GH_Error pcf_get_bdf_property(GH_Face face, const char* name, BDF_PropertyRec* property) {
    // Where a name occurs more than once, the first property answers. A string result points into
    // the face's own property, so it lasts no longer than the face's properties.
    const PCF_Property* prop = pcf_find_property(pcf_face(face), name);
    if (!prop) return GH_Err_Invalid_Argument;
    // Selects the live member of the value union; reading the other would take an integer for a
    // pointer or the reverse.
    if (prop->is_string) {
        property->type = BDF_PROPERTY_TYPE_ATOM;
        property->u.atom = prop->value.atom;
    } else {
        property->type = BDF_PROPERTY_TYPE_INTEGER;
        property->u.integer = prop->value.l;
    }
    return 0;
}

const GH_Service_BDFRec pcf_service_bdf = {pcf_get_charset_id, pcf_get_bdf_property};

const GH_ServiceDesc pcf_services[] = {
    {"bdf", &pcf_service_bdf},
    {"xf86-driver-name", "PCF"},
    {nullptr, nullptr},
};

const void* pcf_driver_requester(GH_Module, const char* service_id) {
    return gh_service_list_lookup(pcf_services, service_id);
}

// ---- Face

void PCF_Face_Done(GH_Face gface) {
    if (!gface) return;
    PCF_Face face = pcf_face(gface);
    GH_Memory memory = gface->memory;
    gh_free_ptr(memory, face->encodings);
    gh_free_ptr(memory, face->metrics);
    // Also runs after a load that failed partway, so the array may be null whatever nprops says.
    // The atom is freed only for string properties, as the union otherwise holds an integer. The
    // names must go before the array that holds them.
    for (int32_t i = 0; face->properties && i < face->nprops; ++i) {
        PCF_Property& prop = face->properties[i];
        gh_free_ptr(memory, prop.name);
        if (prop.is_string) gh_free_ptr(memory, prop.value.atom);
    }
    gh_free_ptr(memory, face->properties);
    gh_free_ptr(memory, face->toc.tables);
    gh_free_ptr(memory, gface->family_name);
    gh_free_ptr(memory, gface->style_name);
    gh_free_ptr(memory, gface->available_sizes);
    gh_free_ptr(memory, face->charset_encoding);
    gh_free_ptr(memory, face->charset_registry);
    // Clearing the tables, counts and flags matters because PCF_Face_Init loads into the same
    // record again after a failed first try.
    face->toc = {};
    face->accel = {};
    face->nprops = 0;
    face->nmetrics = face->nencodings = 0;
    gface->num_fixed_sizes = 0;
    gface->style_flags = 0;
    // The base closes the caller's stream, as for any face.
    if (gface->stream == &face->comp_stream) {
        // Reached only once init has made the decompressing stream current. Putting comp_source
        // back leaves the face with the caller's stream rather than one that is already closed.
        GH_Stream_Close(&face->comp_stream);
        gface->stream = face->comp_source;
    }
}

GH_Error PCF_Face_Init(GH_Stream stream, GH_Face gface, int32_t, int32_t, GH_Parameter*) {
    PCF_Face face = pcf_face(gface);
    GH_Error error = pcf_load_font(stream, face);
    if (error) {
        // Frees what the plain attempt left behind before the record is filled again. Then gzip is
        // tried: GH_Err_Unimplemented_Feature ends the attempt at once, while another error moves
        // on to LZW.
        PCF_Face_Done(gface);
        error = GH_Stream_OpenGzip(&face->comp_stream, stream);
        if (error == GH_Err_Unimplemented_Feature) goto fail;
        if (error && GH_Stream_OpenLZW(&face->comp_stream, stream)) goto fail;
        // The source must be recorded before a later failure reaches PCF_Face_Done, which restores
        // it from here.
        face->comp_source = stream;
        gface->stream = &face->comp_stream;
        if (pcf_load_font(gface->stream, face)) goto fail;
    }
    {
        // The enclosing block keeps these initialised locals out of the scope the goto statements
        // jump into, which C++ would otherwise reject.
        GH_CharmapRec charmap{gface, GH_ENCODING_NONE, 0, 0};
        if (face->charset_registry && face->charset_encoding &&
            xlfd_is_unicode_charset(face->charset_registry, face->charset_encoding)) {
            charmap.encoding = GH_ENCODING_UNICODE;
            charmap.platform_id = 3;
            charmap.encoding_id = 1;
        }
        // A local is enough, since xlfd_cmap_init copies the list. The encodings array still
        // belongs to the face.
        XLFD_EncodingList list{face->nencodings, face->encodings};
        return GH_CMap_New(&xlfd_cmap_class, &list, &charmap, nullptr);
    }
fail:
    PCF_Face_Done(gface);
    return GH_Err_Unknown_File_Format;
}

// ---- Glyphs and sizes

// Bit order reversal of a byte.
constexpr struct BitReverse {
    uint8_t v[256];
    constexpr BitReverse() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            // Bit b moves to bit 7 - b, so 0x16 (00010110) becomes 0x68 (01101000).
            for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
            v[i] = static_cast<uint8_t>(r);
        }
    }
} kBitReverse;

// Rows of the file's bit and byte order to most significant bit first, bytes in order.
void convert_bitmap(uint8_t* p, size_t len, uint32_t format) {
    if (!(format & PCF_BIT_MASK))
        for (size_t i = 0; i < len; ++i) p[i] = kBitReverse.v[p[i]];
    // When bit and byte order agree, the bytes already follow the pixels from left to right, and
    // reversing bits was all that could be needed. When they differ, the bytes of each scan unit
    // run backwards: a 4-byte unit b0 b1 b2 b3 becomes b3 b2 b1 b0.
    if (!(format & PCF_BYTE_MASK) == !(format & PCF_BIT_MASK)) return;
    switch (1u << ((format >> PCF_SCAN_UNIT_SHIFT) & 3)) {
        case 2:
            for (size_t i = 0; i + 2 <= len; i += 2) std::swap(p[i], p[i + 1]);
            break;
        case 4:
            for (size_t i = 0; i + 4 <= len; i += 4) {
                std::swap(p[i], p[i + 3]);
                std::swap(p[i + 1], p[i + 2]);
            }
            break;
        default:
            break;
    }
}

GH_Error PCF_Glyph_Load(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t) {
    GH_Face gface = size ? size->face : nullptr;
    if (!gface || glyph_index >= static_cast<uint32_t>(gface->num_glyphs))
        return GH_Err_Invalid_Argument;
    PCF_Face face = pcf_face(gface);
    // Glyph indices are one higher than metric indices, matching the charmap's glyph + 1. Index 0
    // borrows the first metric, so 0 and 1 show the same glyph.
    const PCF_Metric& metric = face->metrics[glyph_index ? glyph_index - 1 : 0];
    const int32_t rows = int32_t{metric.ascent} + metric.descent;
    const int32_t width = int32_t{metric.right_side_bearing} - metric.left_side_bearing;
    if (rows < 0 || width < 0) return GH_Err_Invalid_Argument;
    // Rows padded to 1, 2, 4 or 8 bytes.
    const int pad_bits = 8 << (face->bitmaps_format & PCF_GLYPH_PAD_MASK);
    // A width of 10 with 32-bit padding gives (10 + 31) / 32 = 1 unit, so 4 bytes per row.
    const int32_t pitch = (width + pad_bits - 1) / pad_bits * (pad_bits / 8);
    // Taken in 64 bits so that adding the stream position below cannot wrap. With 16-bit metrics
    // the product stays under 2^32, which makes the later cast for the read lossless.
    const uint64_t bytes = uint64_t(pitch) * uint32_t(rows);
    // The offset table gave no valid position, or the bitmap would leave the bitmaps table.
    if (metric.bits == 0 || metric.bits + bytes > face->bitmaps_end)
        return GH_Err_Invalid_File_Format;

    GH_Bitmap* bitmap = &slot->bitmap;
    bitmap->rows = rows;
    bitmap->width = width;
    bitmap->pitch = pitch;
    bitmap->num_grays = 1;
    bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
    GH_Error error = gh_glyphslot_alloc_bitmap(slot, static_cast<size_t>(bytes));
    if (error) return error;
    GH_Stream stream = gface->stream;
    if ((error = GH_Stream_Seek(stream, metric.bits)) ||
        (error = GH_Stream_Read(stream, bitmap->buffer, static_cast<uint32_t>(bytes))))
        return error;
    convert_bitmap(bitmap->buffer, static_cast<size_t>(bytes), face->bitmaps_format);

    slot->format = GH_GLYPH_FORMAT_BITMAP;
    slot->bitmap_left = metric.left_side_bearing;
    slot->bitmap_top = metric.ascent;
    GH_Glyph_Metrics* m = &slot->metrics;
    // Metrics are whole pixels in the file and 26.6 in the slot, hence the factor 64.
    m->hori_bearing_x = GH_Pos{metric.left_side_bearing} * 64;
    m->hori_bearing_y = GH_Pos{metric.ascent} * 64;
    m->hori_advance = GH_Pos{metric.character_width} * 64;
    m->width = width * 64;
    m->height = rows * 64;
    gh_synthesize_vertical_metrics(
        m, static_cast<GH_Pos>((int64_t{face->accel.font_ascent} + face->accel.font_descent) * 64));
    return 0;
}

GH_Error PCF_Size_Select(GH_Size size, uint32_t strike_index) {
    const PCF_Accel& accel = pcf_face(size->face)->accel;
    GH_Select_Metrics(size->face, strike_index);
    // Set after GH_Select_Metrics so that the font's own values stand. The file counts descent
    // downwards as positive, so the sign flips: ascent 11 and descent 2 give 704 and -128.
    size->metrics.ascender = static_cast<GH_Pos>(int64_t{accel.font_ascent} * 64);
    size->metrics.descender = static_cast<GH_Pos>(-int64_t{accel.font_descent} * 64);
    size->metrics.max_advance = GH_Pos{accel.max_bounds.character_width} * 64;
    return 0;
}

GH_Error PCF_Size_Request(GH_Size size, GH_Size_Request req) {
    GH_Face face = size->face;
    const PCF_Accel& accel = pcf_face(face)->accel;
    // Nominal requests compare with the strike's y_ppem rounded to whole pixels, real-dimension
    // requests with ascent plus descent. A mismatch returns before the size is touched.
    const GH_Error error = bitmap_match_request(req, (face->available_sizes[0].y_ppem + 32) >> 6,
                                                int64_t{accel.font_ascent} + accel.font_descent);
    return error ? error : PCF_Size_Select(size, 0);
}

}  // namespace

extern "C" const GH_Driver_Class pcf_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_NO_OUTLINES, sizeof(GH_DriverRec), "pcf", 0x10000,
     0x20000, nullptr, nullptr, nullptr, pcf_driver_requester},
    sizeof(PCF_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(GH_GlyphSlotRec),
    PCF_Face_Init,
    PCF_Face_Done,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    PCF_Glyph_Load,
    nullptr,
    nullptr,
    nullptr,
    PCF_Size_Request,
    PCF_Size_Select,
};
