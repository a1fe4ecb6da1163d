// Horizontal and vertical metrics: the 'hhea'/'vhea' headers, the 'hmtx'/'vmtx' arrays and the
// per-glyph lookup.
#include <cstddef>

#include "sfnt/ttface.h"

namespace {

// Loads glyph metrics for one direction at a time and answers lookups from them; the vertical flag
// picks face->vertical or face->horizontal throughout. The header load must come first, because
// the array load sizes its long metrics from numberOfLongMetrics, and max_profile.numGlyphs must
// be set before either arrays or lookups are used. The lookup then serves glyphs from two arrays
// that the header struct holds.
#define GH_MH(op, f)                                             \
    GH_Frame_Field {                                             \
        op, 2, static_cast<uint16_t>(offsetof(TT_HoriHeader, f)) \
    }

// Entries follow the byte order of the table, since each one consumes the next bytes of the frame.
// The frame size of 36 is the 4-byte version plus sixteen 2-byte fields.
const GH_Frame_Field metrics_header_fields[] = {
    {GH_FRAME_OP_START, 0, 36},
    {GH_FRAME_OP_ULONG_BE, 4, offsetof(TT_HoriHeader, version)},
    GH_MH(GH_FRAME_OP_SHORT_BE, ascender),
    GH_MH(GH_FRAME_OP_SHORT_BE, descender),
    GH_MH(GH_FRAME_OP_SHORT_BE, lineGap),
    GH_MH(GH_FRAME_OP_USHORT_BE, advanceMax),
    GH_MH(GH_FRAME_OP_SHORT_BE, minLeadingBearing),
    GH_MH(GH_FRAME_OP_SHORT_BE, minTrailingBearing),
    GH_MH(GH_FRAME_OP_SHORT_BE, maxExtent),
    GH_MH(GH_FRAME_OP_SHORT_BE, caretSlopeRise),
    GH_MH(GH_FRAME_OP_SHORT_BE, caretSlopeRun),
    GH_MH(GH_FRAME_OP_SHORT_BE, caretOffset),
    GH_MH(GH_FRAME_OP_SHORT_BE, reserved[0]),
    GH_MH(GH_FRAME_OP_SHORT_BE, reserved[1]),
    GH_MH(GH_FRAME_OP_SHORT_BE, reserved[2]),
    GH_MH(GH_FRAME_OP_SHORT_BE, reserved[3]),
    GH_MH(GH_FRAME_OP_SHORT_BE, metricDataFormat),
    GH_MH(GH_FRAME_OP_USHORT_BE, numberOfLongMetrics),
    {GH_FRAME_OP_END, 0, 0},
};

}  // namespace

GH_Error tt_face_load_hhea(TT_Face face, GH_Stream stream, bool vertical) {
    const uint32_t tag = vertical ? gh_tag('v', 'h', 'e', 'a') : gh_tag('h', 'h', 'e', 'a');
    TT_HoriHeader* header = vertical ? &face->vertical : &face->horizontal;
    GH_Error error = face->goto_table(face, tag, stream, nullptr);
    if (error) return error;
    if ((error = GH_Stream_ReadFields(stream, metrics_header_fields, header)) != 0) return error;
    // With a null longMetrics, tt_face_get_metrics answers zeros until the arrays are loaded.
    header->longMetrics = nullptr;
    header->shortMetrics = nullptr;
    return 0;
}

GH_Error tt_face_load_hmtx(TT_Face face, GH_Stream stream, bool vertical) {
    const uint32_t tag = vertical ? gh_tag('v', 'm', 't', 'x') : gh_tag('h', 'm', 't', 'x');
    TT_HoriHeader* header = vertical ? &face->vertical : &face->horizontal;
    uint32_t table_len = 0;
    GH_Error error = face->goto_table(face, tag, stream, &table_len);
    if (error) return error;
    uint32_t num_longs = header->numberOfLongMetrics;
    // A long metric takes 4 bytes, so a 10-byte table yields at most 2, whatever the header
    // claims. This also keeps the subtraction for num_avail from wrapping.
    if (num_longs > table_len / 4) num_longs = table_len / 4;
    // Stays zero until both arrays are filled, so a lookup after a failed load returns zeros
    // instead of half-read data.
    header->numberOfLongMetrics = 0;
    // Signed 64-bit because there may be more long metrics than glyphs: 5 glyphs with 7 longs give
    // -2, which becomes 0 shorts.
    const int64_t shorts = int64_t{face->max_profile.numGlyphs} - num_longs;
    const uint32_t num_shorts = shorts < 0 ? 0 : static_cast<uint32_t>(shorts);
    const uint32_t num_avail = (table_len - 4 * num_longs) / 2;
    GH_Memory memory = face->root.memory;
    header->longMetrics = gh_new_array<TT_LongMetrics>(memory, num_longs, &error);
    if (!error) header->shortMetrics = gh_new_array<int16_t>(memory, num_shorts, &error);
    if (error) return error;
    if (table_len > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    if ((error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(table_len))) != 0) return error;
    for (uint32_t i = 0; i < num_longs; ++i) {
        header->longMetrics[i].advance = GH_Stream_GetUShort(stream);
        header->longMetrics[i].bearing = static_cast<int16_t>(GH_Stream_GetUShort(stream));
    }
    const uint32_t read_shorts = num_shorts < num_avail ? num_shorts : num_avail;
    for (uint32_t i = 0; i < read_shorts; ++i)
        header->shortMetrics[i] = static_cast<int16_t>(GH_Stream_GetUShort(stream));
    // A short table repeats its last bearing: with 5 wanted and 3 present, entries 3 and 4 copy
    // entry 2.
    if (num_shorts > num_avail && num_avail > 0) {
        for (uint32_t i = read_shorts; i < num_shorts; ++i)
            header->shortMetrics[i] = header->shortMetrics[read_shorts - 1];
    }
    GH_Stream_ExitFrame(stream);
    header->numberOfLongMetrics = static_cast<uint16_t>(num_longs);
    return 0;
}

// Glyphs past the long metrics share the last advance. With k = 3, glyph 5 takes shortMetrics[2]
// and the advance of longMetrics[2]. An out-of-range glyph yields zeros and success, not an error.
GH_Error tt_face_get_metrics(TT_Face face, bool vertical, uint32_t gindex, int16_t* abearing,
                             uint16_t* aadvance) {
    const TT_HoriHeader* header = vertical ? &face->vertical : &face->horizontal;
    const uint32_t k = header->numberOfLongMetrics;
    if (k == 0 || !header->longMetrics || gindex >= face->max_profile.numGlyphs) {
        *abearing = 0;
        *aadvance = 0;
        return 0;
    }
    if (gindex < k) {
        *abearing = header->longMetrics[gindex].bearing;
        *aadvance = header->longMetrics[gindex].advance;
    } else {
        *abearing = header->shortMetrics[gindex - k];
        *aadvance = header->longMetrics[k - 1].advance;
    }
    return 0;
}
