// CID-keyed Type 1 font reading: the header, the StartData search, the CID dictionary and the
// FDArray through the PostScript parser, the data section (binary or hexadecimal) and the
// subroutines of every font dictionary.
#include <cstring>
#include <initializer_list>

#include "postscript/cidtypes.h"

namespace {

struct CID_ParserRec {
    PS_ParserRec root;
    GH_Stream stream;
    uint8_t* postscript;  // the clear text up to StartData
    uint32_t postscript_len;
    uint32_t data_offset;    // of the first data byte in the stream
    uint32_t binary_length;  // of hexadecimal data once converted; 0 for binary data
    int32_t num_dict;        // the font dictionary being parsed; -1 before the first
    CID_Face face;
};
typedef CID_ParserRec* CID_Parser;

constexpr char kHeader[] = "%!PS-Adobe-3.0 Resource-CIDFont";
constexpr uint32_t kHeaderLen = sizeof kHeader - 1;
constexpr char kFontDictMarker[] = "%ADOBeginFontDict";
constexpr ptrdiff_t kFontDictMarkerLen = sizeof kFontDictMarker - 1;

CID_Face cid(GH_Face face) noexcept {
    return reinterpret_cast<CID_Face>(face);
}

bool starts_with(const uint8_t* cur, const uint8_t* limit, const char* word) noexcept {
    const size_t len = std::strlen(word);
    return static_cast<size_t>(limit - cur) >= len && std::memcmp(cur, word, len) == 0;
}

// The font dictionary the parser is in, or null before the first one or beyond the array.
CID_FaceDict current_dict(CID_Parser parser) noexcept {
    const CID_FaceInfoRec& info = parser->face->cid;
    if (parser->num_dict < 0 || parser->num_dict >= info.num_dicts) return nullptr;
    return &info.font_dicts[parser->num_dict];
}

// ---------------------------------------------------------------------------------------------
// Keyword callbacks

void parse_fd_array(GH_Face gface, void* loader) {
    auto* parser = static_cast<CID_Parser>(loader);
    CID_FaceInfo info = &cid(gface)->cid;
    const int32_t count = ps_parser_to_int(&parser->root);
    if (info->font_dicts) return;  // a second FDArray is ignored
    // Every entry takes some of the clear text.
    if (count < 0 || static_cast<uint32_t>(count) > parser->postscript_len) {
        parser->root.error = GH_Err_Invalid_File_Format;
        return;
    }
    GH_Error error = 0;
    info->font_dicts = gh_new_array<CID_FaceDictRec>(gface->memory, count, &error);
    if (error) {
        parser->root.error = error;
        return;
    }
    info->num_dicts = count;
    for (int32_t n = 0; n < count; ++n) info->font_dicts[n].private_dict.lenIV = 4;
}

void cid_parse_font_matrix(GH_Face gface, void* loader) {
    auto* parser = static_cast<CID_Parser>(loader);
    CID_FaceDict dict = current_dict(parser);
    if (!dict) return;
    GH_Fixed m[6] = {};  // missing values are 0
    (void)ps_parser_to_fixed_array(&parser->root, 6, m, 3);
    const int64_t scale = m[3] < 0 ? -int64_t{m[3]} : int64_t{m[3]};
    // The units per EM are 1000 / |fourth value|: a zero value has none, a tiny one more than
    // 16 bits can hold.
    if (scale == 0 || scale > 0x7FFFFFFF) {
        parser->root.error = GH_Err_Invalid_File_Format;
        return;
    }
    const auto temp_scale = static_cast<GH_Fixed>(scale);
    const GH_Fixed units = GH_DivFix(1000, temp_scale);
    if (units > 0xFFFF) {
        parser->root.error = GH_Err_Invalid_File_Format;
        return;
    }
    gface->units_per_EM = static_cast<uint16_t>(units);
    if (temp_scale != 0x10000) {
        for (int i : {0, 1, 2, 4, 5}) m[i] = GH_DivFix(m[i], temp_scale);
        m[3] = m[3] < 0 ? -0x10000 : 0x10000;  // a flipped matrix stays flipped
    }
    dict->font_matrix = {m[0], m[2], m[1], m[3]};
    dict->font_offset = {m[4] >> 16, m[5] >> 16};
}

void parse_expansion_factor(GH_Face, void* loader) {
    auto* parser = static_cast<CID_Parser>(loader);
    CID_FaceDict dict = current_dict(parser);
    if (!dict) return;
    dict->expansion_factor = ps_parser_to_fixed(&parser->root, 0);
    dict->private_dict.expansion_factor = dict->expansion_factor;
}

// ---------------------------------------------------------------------------------------------
// Keyword table

#define CID_OFF(record, member) static_cast<uint32_t>(offsetof(record, member))
#define CID_SZ(record, member) static_cast<uint8_t>(sizeof(record::member))
#define CID_ELEM(record, member) static_cast<uint8_t>(sizeof(record::member[0]))
#define FIELD(name, loc, type, rec, member) \
    { name, loc, type, nullptr, CID_OFF(rec, member), CID_SZ(rec, member), 0, 0, 0 }
#define ARRAY(name, rec, member, max, count)                                   \
    {                                                                          \
        name, T1_FIELD_LOCATION_PRIVATE, T1_FIELD_TYPE_INTEGER_ARRAY, nullptr, \
            CID_OFF(rec, member), CID_ELEM(rec, member), max, count, 0         \
    }
#define CALLBACK(name, reader) \
    { name, T1_FIELD_LOCATION_CID_INFO, T1_FIELD_TYPE_CALLBACK, reader, 0, 0, 0, 0, 0 }

constexpr T1_FieldLocation kCid = T1_FIELD_LOCATION_CID_INFO;
constexpr T1_FieldLocation kInfo = T1_FIELD_LOCATION_FONT_INFO;
constexpr T1_FieldLocation kDict = T1_FIELD_LOCATION_FONT_DICT;
constexpr T1_FieldLocation kPriv = T1_FIELD_LOCATION_PRIVATE;
constexpr T1_FieldType kInt = T1_FIELD_TYPE_INTEGER;
constexpr T1_FieldType kString = T1_FIELD_TYPE_STRING;
constexpr T1_FieldType kFixed = T1_FIELD_TYPE_FIXED;

const T1_FieldRec cid_field_records[] = {
    FIELD("CIDFontName", kCid, T1_FIELD_TYPE_KEY, CID_FaceInfoRec, cid_font_name),
    FIELD("CIDFontVersion", kCid, kFixed, CID_FaceInfoRec, cid_version),
    FIELD("CIDFontType", kCid, kInt, CID_FaceInfoRec, cid_font_type),
    FIELD("Registry", kCid, kString, CID_FaceInfoRec, registry),
    FIELD("Ordering", kCid, kString, CID_FaceInfoRec, ordering),
    FIELD("Supplement", kCid, kInt, CID_FaceInfoRec, supplement),
    FIELD("UIDBase", kCid, kInt, CID_FaceInfoRec, uid_base),
    FIELD("CIDMapOffset", kCid, kInt, CID_FaceInfoRec, cidmap_offset),
    FIELD("FDBytes", kCid, kInt, CID_FaceInfoRec, fd_bytes),
    FIELD("GDBytes", kCid, kInt, CID_FaceInfoRec, gd_bytes),
    FIELD("CIDCount", kCid, kInt, CID_FaceInfoRec, cid_count),
    FIELD("version", kInfo, kString, PS_FontInfoRec, version),
    FIELD("Notice", kInfo, kString, PS_FontInfoRec, notice),
    FIELD("FullName", kInfo, kString, PS_FontInfoRec, full_name),
    FIELD("FamilyName", kInfo, kString, PS_FontInfoRec, family_name),
    FIELD("Weight", kInfo, kString, PS_FontInfoRec, weight),
    FIELD("ItalicAngle", kInfo, kInt, PS_FontInfoRec, italic_angle),
    FIELD("isFixedPitch", kInfo, T1_FIELD_TYPE_BOOL, PS_FontInfoRec, is_fixed_pitch),
    FIELD("UnderlinePosition", kInfo, kInt, PS_FontInfoRec, underline_position),
    FIELD("UnderlineThickness", kInfo, kInt, PS_FontInfoRec, underline_thickness),
    FIELD("FSType", T1_FIELD_LOCATION_FONT_EXTRA, kInt, PS_FontExtraRec, fs_type),
    FIELD("PaintType", kDict, kInt, CID_FaceDictRec, paint_type),
    FIELD("FontType", kDict, kInt, CID_FaceDictRec, font_type),
    FIELD("SubrMapOffset", kDict, kInt, CID_FaceDictRec, subrmap_offset),
    FIELD("SDBytes", kDict, kInt, CID_FaceDictRec, sd_bytes),
    FIELD("SubrCount", kDict, kInt, CID_FaceDictRec, num_subrs),
    FIELD("lenBuildCharArray", kDict, kInt, CID_FaceDictRec, len_buildchar),
    FIELD("ForceBoldThreshold", kDict, kFixed, CID_FaceDictRec, forcebold_threshold),
    FIELD("StrokeWidth", kDict, kFixed, CID_FaceDictRec, stroke_width),
    FIELD("UniqueID", kPriv, kInt, PS_PrivateRec, unique_id),
    FIELD("lenIV", kPriv, kInt, PS_PrivateRec, lenIV),
    FIELD("LanguageGroup", kPriv, kInt, PS_PrivateRec, language_group),
    FIELD("password", kPriv, kInt, PS_PrivateRec, password),
    FIELD("BlueScale", kPriv, T1_FIELD_TYPE_FIXED_1000, PS_PrivateRec, blue_scale),
    FIELD("BlueShift", kPriv, kInt, PS_PrivateRec, blue_shift),
    FIELD("BlueFuzz", kPriv, kInt, PS_PrivateRec, blue_fuzz),
    ARRAY("BlueValues", PS_PrivateRec, blue_values, 14, CID_OFF(PS_PrivateRec, num_blue_values)),
    ARRAY("OtherBlues", PS_PrivateRec, other_blues, 10, CID_OFF(PS_PrivateRec, num_other_blues)),
    ARRAY("FamilyBlues", PS_PrivateRec, family_blues, 14, CID_OFF(PS_PrivateRec, num_family_blues)),
    ARRAY("FamilyOtherBlues", PS_PrivateRec, family_other_blues, 10,
          CID_OFF(PS_PrivateRec, num_family_other_blues)),
    ARRAY("StdHW", PS_PrivateRec, standard_width, 1, 0),
    ARRAY("StdVW", PS_PrivateRec, standard_height, 1, 0),
    ARRAY("MinFeature", PS_PrivateRec, min_feature, 2, 0),
    ARRAY("StemSnapH", PS_PrivateRec, snap_widths, 12, CID_OFF(PS_PrivateRec, num_snap_widths)),
    ARRAY("StemSnapV", PS_PrivateRec, snap_heights, 12, CID_OFF(PS_PrivateRec, num_snap_heights)),
    FIELD("ForceBold", kPriv, T1_FIELD_TYPE_BOOL, PS_PrivateRec, force_bold),
    {"FontBBox", T1_FIELD_LOCATION_BBOX, T1_FIELD_TYPE_BBOX, nullptr, 0, 0, 0, 0, 0},
    CALLBACK("FDArray", parse_fd_array),
    CALLBACK("FontMatrix", cid_parse_font_matrix),
    CALLBACK("ExpansionFactor", parse_expansion_factor),
    {nullptr, kCid, T1_FIELD_TYPE_NONE, nullptr, 0, 0, 0, 0, 0},
};

#undef CID_OFF
#undef CID_SZ
#undef CID_ELEM
#undef FIELD
#undef ARRAY
#undef CALLBACK

GH_Error load_keyword(CID_Parser parser, T1_Field field) noexcept {
    CID_Face face = parser->face;
    if (field->type == T1_FIELD_TYPE_CALLBACK) {
        field->reader(&face->root, parser);
        return parser->root.error;
    }
    void* object = nullptr;
    switch (field->location) {
        case T1_FIELD_LOCATION_CID_INFO:
            object = &face->cid;
            break;
        case T1_FIELD_LOCATION_FONT_INFO:
            object = &face->cid.font_info;
            break;
        case T1_FIELD_LOCATION_FONT_EXTRA:
            object = &face->font_extra;
            break;
        case T1_FIELD_LOCATION_BBOX:
            object = &face->cid.font_bbox;
            break;
        default: {
            CID_FaceDict dict = current_dict(parser);
            if (!dict) return GH_Err_Syntax_Error;
            object = field->location == T1_FIELD_LOCATION_PRIVATE
                         ? static_cast<void*>(&dict->private_dict)
                         : static_cast<void*>(dict);
            break;
        }
    }
    if (field->type == T1_FIELD_TYPE_INTEGER_ARRAY || field->type == T1_FIELD_TYPE_FIXED_ARRAY)
        return ps_parser_load_field_table(&parser->root, field, &object, 0, nullptr);
    return ps_parser_load_field(&parser->root, field, &object, 0, nullptr);
}

// Walks the clear text; each %ADOBeginFontDict after the FDArray moves the keywords that follow
// to the next font dictionary.
GH_Error parse_dict(CID_Parser parser) noexcept {
    PS_ParserRec* root = &parser->root;
    uint8_t* const base = parser->postscript;
    uint8_t* const limit = base + parser->postscript_len;
    uint8_t* cur = base;
    root->error = 0;
    for (;;) {
        root->cursor = cur;
        ps_parser_skip_spaces(root);
        // Markers that end before the next token (or the end) are counted.
        const ptrdiff_t newlimit =
            root->cursor >= limit ? (limit - base) - 18 : (root->cursor - base) - 17;
        for (ptrdiff_t at = cur - base; at < newlimit; ++at) {
            if (base[at] == '%' && parser->postscript_len - at >= kFontDictMarkerLen &&
                std::memcmp(base + at, kFontDictMarker, kFontDictMarkerLen) == 0 &&
                parser->face->cid.num_dicts > 0)
                ++parser->num_dict;
        }
        cur = root->cursor;
        if (cur >= limit) return 0;
        ps_parser_skip_PS_token(root);
        if (root->error) return root->error;
        if (root->cursor >= limit) return 0;
        if (*cur == '/' && limit - cur > 2) {
            const uint8_t* name = cur + 1;
            const auto len = static_cast<size_t>(root->cursor - name);
            if (len > 0 && len < 22) {
                for (T1_Field field = cid_field_records; field->ident; ++field) {
                    if (field->ident[0] != name[0] || std::strlen(field->ident) != len ||
                        std::memcmp(field->ident, name, len) != 0)
                        continue;
                    GH_Error error = load_keyword(parser, field);
                    if (error) return error;
                    break;
                }
            }
        }
        // A token that did not move the cursor would loop.
        cur = root->cursor > cur ? root->cursor : cur + 1;
    }
}

// ---------------------------------------------------------------------------------------------
// The header and the clear text

// The first "StartData" (or "/sfnts") at from or after that lies 10 bytes or more before the
// end; the offset just after it and the byte that follows, or 0 when there is none.
uint32_t find_start_data(const uint8_t* text, uint32_t from, uint32_t size) noexcept {
    for (uint32_t p = from; p + 10 < size; ++p) {
        if (text[p] == 'S' && std::memcmp(text + p, "StartData", 9) == 0) return p + 10;
        if (text[p] == '/' && std::memcmp(text + p, "/sfnts", 6) == 0) return p + 7;
    }
    return 0;
}

// The decimal number at p (spaces and a sign first), saturated; 0 without one.
int64_t decimal_at(const uint8_t* p, const uint8_t* limit) noexcept {
    while (p < limit && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) ++p;
    bool negative = false;
    if (p < limit && (*p == '-' || *p == '+')) negative = *p++ == '-';
    int64_t v = 0;
    for (; p < limit && *p >= '0' && *p <= '9'; ++p)
        if (v < (int64_t{1} << 40)) v = v * 10 + (*p - '0');
    return negative ? -v : v;
}

// Checks the header and extracts the clear text. A StartData met inside a comment or string
// is passed over: the text up to it is walked token by token, and the search goes on when no
// StartData token ends it. The file is taken as one frame, so that the walk resumes at its last
// token for the next find instead of starting over, and finds inside the spaces and comments
// that end a failed walk are passed over at once: each byte is walked about once.
GH_Error parser_new(CID_Parser parser, GH_Stream stream, GH_Memory memory) noexcept {
    ps_parser_init(&parser->root, nullptr, nullptr, memory);
    parser->stream = stream;
    parser->num_dict = -1;
    const uint32_t base_offset = GH_Stream_Pos(stream);
    uint8_t header[kHeaderLen];
    if (GH_Stream_Read(stream, header, kHeaderLen) != 0 ||
        std::memcmp(header, kHeader, kHeaderLen) != 0)
        return GH_Err_Unknown_File_Format;
    GH_Error error = GH_Stream_Seek(stream, base_offset);
    if (error) return error;
    const uint32_t size = stream->size - base_offset;
    if (size > 0x7FFFFFFF) return GH_Err_Invalid_File_Format;
    uint8_t* text = nullptr;
    if ((error = GH_Stream_ExtractFrame(stream, static_cast<int32_t>(size), &text)) != 0)
        return error;
    parser->postscript = text;

    PS_ParserRec* root = &parser->root;
    // Where the walk resumes: a token start and the starts of the two tokens before it.
    uint32_t cur = 0, arg1 = 0, arg2 = 0;
    uint32_t from = kHeaderLen;
    for (;;) {
        const uint32_t offset = find_start_data(text, from, size);
        if (offset == 0) return GH_Err_Invalid_File_Format;
        uint8_t* const limit = text + offset;
        ps_parser_init(root, text, limit, memory);
        uint32_t last = cur, last1 = arg1, last2 = arg2;  // the last token started
        while (cur < offset) {
            const uint8_t* at = text + cur;
            if (*at == 'S' && starts_with(at, limit, "StartData")) {
                parser->postscript_len = offset;
                parser->data_offset = base_offset + offset;
                if (starts_with(text + arg1, limit, "(Hex)")) {
                    const int64_t n = decimal_at(text + arg2, limit);
                    // Every byte comes from the file; a length beyond it cannot be filled.
                    if (n < 0 || n > int64_t{size - offset}) return GH_Err_Syntax_Error;
                    parser->binary_length = static_cast<uint32_t>(n);
                }
                return 0;
            }
            if (*at == '/' && starts_with(at, limit, "/sfnts")) return GH_Err_Unknown_File_Format;
            last = cur, last1 = arg1, last2 = arg2;
            root->cursor = text + cur;
            ps_parser_skip_PS_token(root);
            if (root->error) return root->error;
            ps_parser_skip_spaces(root);
            arg1 = arg2;
            arg2 = cur;
            cur = root->cursor > at ? static_cast<uint32_t>(root->cursor - text) : cur + 1;
        }
        // The find was inside a comment or a string. The last token may go on past it: the walk
        // resumes there. When it ended before, the spaces after it run on to some end; finds
        // inside them fail the same way.
        from = offset;
        root->limit = text + size;
        root->cursor = text + last;
        ps_parser_skip_spaces(root);
        if (root->cursor < limit) {
            ps_parser_skip_PS_token(root);
            if (!root->error && root->cursor < limit) ps_parser_skip_spaces(root);
        }
        const auto end = static_cast<uint32_t>(root->cursor - text);
        if (!root->error && root->cursor >= limit && end >= from + 10) from = end - 9;
        root->error = 0;
        cur = last, arg1 = last1, arg2 = last2;
    }
}

void parser_done(CID_Parser parser) noexcept {
    if (parser->postscript) GH_Stream_ReleaseFrame(parser->stream, &parser->postscript);
    ps_parser_done(&parser->root);
}

// ---------------------------------------------------------------------------------------------
// The data section

bool is_hex_space(uint8_t c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0;
}

int hex_value(uint8_t c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Converts hexadecimal digits from the stream at offset into data; '>' ends the data early.
GH_Error hex_to_binary(uint8_t* data, uint32_t data_len, uint32_t offset,
                       GH_Stream stream) noexcept {
    GH_Error error = GH_Stream_Seek(stream, offset);
    if (error) return error;
    uint8_t buffer[256];
    uint32_t have = 0, at = 0;
    uint32_t out = 0;
    bool high = true;
    while (out < data_len) {
        if (at == have) {
            const uint32_t left = stream->pos < stream->size ? stream->size - stream->pos : 0;
            if (left == 0) return GH_Err_Syntax_Error;
            have = left < sizeof buffer ? left : static_cast<uint32_t>(sizeof buffer);
            if ((error = GH_Stream_Read(stream, buffer, have)) != 0) return error;
            at = 0;
        }
        const uint8_t c = buffer[at++];
        if (is_hex_space(c)) continue;
        if (c == '>') return 0;  // a last nibble 0; data beyond stays 0
        const int v = hex_value(c);
        if (v < 0) return GH_Err_Syntax_Error;
        if (high) {
            data[out] = static_cast<uint8_t>(v << 4);
        } else {
            data[out++] |= static_cast<uint8_t>(v);
        }
        high = !high;
    }
    return 0;
}

// An offset of n bytes, big-endian, from the stream's current frame.
uint32_t read_offset(GH_Stream stream, int32_t n) noexcept {
    uint32_t v = 0;
    for (int32_t i = 0; i < n; ++i) v = (v << 8) | GH_Stream_GetChar(stream);
    return v;
}

void done_subrs(CID_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    if (!face->subrs) return;
    for (int32_t n = 0; n < face->cid.num_dicts; ++n) {
        CID_SubrsRec& subr = face->subrs[n];
        if (subr.code) gh_mem_free(memory, subr.code[0]);
        gh_free_ptr(memory, subr.code);
    }
    gh_free_ptr(memory, face->subrs);
}

// Reads the subroutines of font dictionary n through its subroutine map.
GH_Error read_dict_subrs(CID_Face face, int32_t n, uint32_t** offsets, uint64_t* max_offsets) {
    GH_Memory memory = face->root.memory;
    GH_Stream stream = face->cid_stream;
    const CID_FaceDictRec& dict = face->cid.font_dicts[n];
    const uint64_t data_offset = face->cid.data_offset;
    if (dict.num_subrs == -1) return GH_Err_Syntax_Error;
    if (dict.sd_bytes < 0 || dict.sd_bytes > 4 || dict.subrmap_offset < 0)
        return GH_Err_Invalid_File_Format;
    // Every size below is 64-bit and checked against the data before anything is allocated.
    const uint64_t num_subrs = static_cast<uint32_t>(dict.num_subrs);
    const uint64_t map_pos = data_offset + static_cast<uint32_t>(dict.subrmap_offset);
    const uint64_t map_size = (num_subrs + 1) * static_cast<uint32_t>(dict.sd_bytes);
    if (num_subrs >= stream->size || map_pos + map_size > stream->size) return GH_Err_Syntax_Error;

    if (num_subrs + 1 > *max_offsets) {
        const uint64_t grown = (num_subrs + 1 + 3) & ~uint64_t{3};
        GH_Error error = gh_renew_array(memory, offsets, static_cast<ptrdiff_t>(*max_offsets),
                                        static_cast<ptrdiff_t>(grown));
        if (error) return error;
        *max_offsets = grown;
    }
    uint32_t* const off = *offsets;
    GH_Error error = GH_Stream_Seek(stream, static_cast<uint32_t>(map_pos));
    if (!error && map_size) error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(map_size));
    if (error) return error;
    for (uint64_t k = 0; k <= num_subrs; ++k) off[k] = read_offset(stream, dict.sd_bytes);
    if (map_size) GH_Stream_ExitFrame(stream);
    for (uint64_t k = 0; k < num_subrs; ++k)
        if (off[k + 1] < off[k]) return GH_Err_Syntax_Error;

    const uint64_t block_pos = data_offset + off[0];
    const uint32_t block_size = off[num_subrs] - off[0];
    if (block_pos + block_size > stream->size) return GH_Err_Syntax_Error;
    CID_SubrsRec& subr = face->subrs[n];
    subr.code = gh_new_array<uint8_t*>(memory, static_cast<ptrdiff_t>(num_subrs + 1), &error);
    if (error) return error;
    if (block_size) {
        subr.code[0] = static_cast<uint8_t*>(gh_mem_qalloc(memory, block_size, &error));
        if (!error)
            error = GH_Stream_ReadAt(stream, static_cast<uint32_t>(block_pos), subr.code[0],
                                     block_size);
        if (error) return error;
    }
    for (uint64_t k = 1; k <= num_subrs; ++k) subr.code[k] = subr.code[0] + (off[k] - off[0]);
    if (dict.private_dict.lenIV >= 0 && block_size) {
        for (uint64_t k = 0; k < num_subrs; ++k)
            t1_decrypt(subr.code[k], static_cast<ptrdiff_t>(off[k + 1] - off[k]),
                       kT1CharstringSeed);
    }
    subr.num_subrs = static_cast<int32_t>(num_subrs);
    return 0;
}

GH_Error read_subrs(CID_Face face) noexcept {
    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    face->subrs = gh_new_array<CID_SubrsRec>(memory, face->cid.num_dicts, &error);
    if (error) return error;
    uint32_t* offsets = nullptr;
    uint64_t max_offsets = 0;
    for (int32_t n = 0; !error && n < face->cid.num_dicts; ++n)
        error = read_dict_subrs(face, n, &offsets, &max_offsets);
    gh_mem_free(memory, offsets);
    if (error) done_subrs(face);
    return error;
}

}  // namespace

void cid_done_subrs(CID_Face face) noexcept {
    done_subrs(face);
}

GH_Error cid_face_open(CID_Face face, int32_t face_index) noexcept {
    CID_ParserRec parser;
    std::memset(static_cast<void*>(&parser), 0, sizeof parser);
    parser.face = face;
    GH_Memory memory = face->root.memory;
    GH_Stream stream = face->root.stream;
    GH_Error error = parser_new(&parser, stream, memory);
    if (!error) error = parse_dict(&parser);
    CID_FaceInfo info = &face->cid;
    if (!error &&
        (info->fd_bytes < 0 || info->fd_bytes > 4 || info->gd_bytes < 0 || info->gd_bytes > 4))
        error = GH_Err_Invalid_File_Format;
    if (!error && face_index >= 0) {
        face->cid_stream =
            static_cast<GH_Stream>(gh_mem_alloc(memory, sizeof(GH_StreamRec), &error));
        if (!error && parser.binary_length) {
            face->binary_data =
                static_cast<uint8_t*>(gh_mem_alloc(memory, parser.binary_length, &error));
            if (!error)
                error = hex_to_binary(face->binary_data, parser.binary_length, parser.data_offset,
                                      stream);
            if (!error) {
                GH_Stream_OpenMemory(face->cid_stream, face->binary_data, parser.binary_length);
                face->cid_stream->memory = memory;
                info->data_offset = 0;
            }
        } else if (!error) {
            // A record of its own over the same source: reads position it themselves.
            *face->cid_stream = *stream;
            if (stream->read) face->cid_stream->base = nullptr;
            face->cid_stream->cursor = nullptr;
            face->cid_stream->limit = nullptr;
            face->cid_stream->close = nullptr;
            info->data_offset = parser.data_offset;
        }
        if (!error) error = read_subrs(face);
    }
    parser_done(&parser);
    return error;
}
