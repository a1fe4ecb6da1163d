// Metrics attached to a Type 1 face from an AFM or a Windows PFM file: kerning pairs, track
// kerning, and the corrected bounding box, ascender and descender.
#include <cstdlib>
#include <cstring>

#include "postscript/t1driver.h"

namespace {

// Reads kerning and font-wide metrics from a stream and attaches them to a face. T1_Read_Metrics
// tries the AFM parser first and falls back to the PFM reader only when the format is not
// recognised; both fill one AFM_FontInfoRec. After a successful read the bounding box, ascender
// and descender are applied, but the record moves to the face only if it holds kerning pairs and
// is freed otherwise. Get_Kerning finds a pair by binary search, so the pairs must be in ascending
// pair_key order, which the PFM path gets by sorting.
constexpr uint32_t kPfmMinSize = 101;
constexpr uint32_t kPfmWidthTableLength = 99;
constexpr uint32_t kPfmExtension = 117;
constexpr uint32_t kPfmExtensionMinSize = 18;

uint32_t le16(const uint8_t* p) noexcept {
    return p[0] | (uint32_t{p[1]} << 8);
}

uint32_t le32(const uint8_t* p) noexcept {
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The first glyph is the high half, so pairs sort by first glyph, then by second: (3, 5) gives
// 0x00030005. The second index must fit in 16 bits, or it would spill into the first.
inline uint32_t pair_key(uint32_t index1, uint32_t index2) noexcept {
    return (index1 << 16) | index2;
}

int compare_kern_pairs(const void* a, const void* b) {
    const auto* pa = static_cast<const AFM_KernPairRec*>(a);
    const auto* pb = static_cast<const AFM_KernPairRec*>(b);
    const uint32_t ka = pair_key(pa->index1, pa->index2);
    const uint32_t kb = pair_key(pb->index1, pb->index2);
    // Compares rather than subtracts, since the difference of two uint32_t keys need not fit the
    // int result.
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// Linear search for a name given by pointer and length, not by a terminator; comparing strlen
// first keeps memcmp inside gname. An unknown name gives 0, the same value as a match on glyph 0.
uint32_t t1_get_index(const char* name, size_t len, void* user_data) {
    const auto* font = static_cast<const T1_FontRec*>(user_data);
    if (len >= 0x10000) return 0;
    for (int32_t n = 0; n < font->num_glyphs; ++n) {
        const char* gname = font->glyph_names[n];
        if (gname && gname[0] == name[0] && std::strlen(gname) == len &&
            std::memcmp(gname, name, len) == 0)
            return static_cast<uint32_t>(n);
    }
    return 0;
}

// A Windows PFM file: version 3 or earlier, its size field equal to the stream's.
bool is_pfm(const uint8_t* start, const uint8_t* limit) noexcept {
    const auto size = static_cast<size_t>(limit - start);
    return size > 6 && start[1] <= 3 && le32(start + 2) == size;
}

// Selects the face's Type 1 encoding charmap, reads the pairs by character code, then goes back
// to the charmap that was current.
GH_Error read_pfm_pairs(T1_Face face, const uint8_t* p, uint32_t count,
                        AFM_KernPair pairs) noexcept {
    GH_Face root = &face->root;
    const GH_Charmap old = root->charmap;
    for (int32_t n = 0; n < root->num_charmaps; ++n) {
        // Takes the first charmap with platform id 7, the id T1_Add_Charmaps gives the font's own
        // encoding; if there is none, the codes go through whichever charmap is current.
        if (root->charmaps[n]->platform_id != 7) continue;
        const GH_Error error = GH_Set_Charmap(root, root->charmaps[n]);
        if (error) return error;
        break;
    }
    for (uint32_t n = 0; n < count; ++n, p += 4) {
        pairs[n].index1 = GH_Get_Char_Index(root, p[0]);
        pairs[n].index2 = GH_Get_Char_Index(root, p[1]);
        // The cast restores the sign: bytes CE FF read as 0xFFCE and become -50.
        pairs[n].x = static_cast<int16_t>(le16(p + 2));
        pairs[n].y = 0;
    }
    if (!old) {
        root->charmap = nullptr;
        return 0;
    }
    return GH_Set_Charmap(root, old);
}

GH_Error T1_Read_PFM(T1_Face face, const uint8_t* start, const uint8_t* limit,
                     AFM_FontInfo fi) noexcept {
    const auto size = static_cast<size_t>(limit - start);
    // The minimum is the offset of the length field plus its two bytes, so the next read is in
    // range. A length of 0 puts the extension at 117.
    if (size < kPfmMinSize) return GH_Err_Unknown_File_Format;
    const size_t extension = kPfmExtension + le16(start + kPfmWidthTableLength);
    if (extension > size || size - extension < kPfmExtensionMinSize) return 0;
    const uint8_t* p = start + extension;
    if (le16(p) < kPfmExtensionMinSize) return 0;
    const uint32_t kern_offset = le32(p + 14);
    if (kern_offset == 0) return 0;
    // Testing the offset against size first keeps the subtraction from wrapping; two bytes must
    // remain for the pair count.
    if (kern_offset > size || size - kern_offset < 2) return GH_Err_Unknown_File_Format;
    p = start + kern_offset;
    const uint32_t count = le16(p);
    p += 2;
    if (static_cast<size_t>(limit - p) < size_t{4} * count) return GH_Err_Unknown_File_Format;
    if (count == 0) return 0;

    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    fi->KernPairs = gh_new_array<AFM_KernPairRec>(memory, count, &error);
    if (error) return error;
    fi->NumKernPair = count;
    error = read_pfm_pairs(face, p, count, fi->KernPairs);
    if (!error) {
        std::qsort(fi->KernPairs, count, sizeof(AFM_KernPairRec), compare_kern_pairs);
        return 0;
    }
    gh_free_ptr(memory, fi->KernPairs);
    fi->NumKernPair = 0;
    return error;
}

// Rounds 16.16 to whole units with halves going up: 700.5 becomes 701. The 64-bit sum keeps the
// added half from overflowing near the top of the range.
inline int16_t round_units(GH_Fixed v) noexcept {
    return static_cast<int16_t>((int64_t{v} + 0x8000) >> 16);
}

}  // namespace

void t1_done_metrics(GH_Memory memory, AFM_FontInfo* afm) noexcept {
    if (!*afm) return;
    gh_free_ptr(memory, (*afm)->TrackKerns);
    gh_free_ptr(memory, (*afm)->KernPairs);
    gh_free_ptr(memory, *afm);
}

GH_Error T1_Read_Metrics(GH_Face gface, GH_Stream stream) {
    auto* face = reinterpret_cast<T1_Face>(gface);
    GH_Memory memory = gface->memory;
    GH_Error error = 0;
    auto* fi = static_cast<AFM_FontInfo>(gh_mem_alloc(memory, sizeof(AFM_FontInfoRec), &error));
    if (error) return error;
    if (stream->size > 0x7FFFFFFFu) {
        error = GH_Err_Invalid_Stream_Operation;
    } else {
        error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(stream->size));
    }
    if (error) {
        t1_done_metrics(memory, &fi);
        return error;
    }
    const uint8_t* start = stream->cursor;
    const uint8_t* limit = stream->limit;

    T1_Font font = &face->type1;
    // Starting values from the font itself, so they stay in place where the file supplies none;
    // the PFM reader sets only pairs.
    fi->FontBBox = font->font_bbox;
    fi->Ascender = font->font_bbox.y_max;
    fi->Descender = font->font_bbox.y_min;

    // Preset so that the PFM test below still runs when there is no AFM parser.
    error = GH_Err_Unknown_File_Format;
    if (const AFM_Parser_Funcs* afm = face->psaux->afm_parser_funcs) {
        AFM_ParserRec parser;
        error = afm->init(&parser, memory, start, limit);
        if (!error) {
            parser.FontInfo = fi;
            parser.get_index = t1_get_index;
            parser.user_data = font;
            error = afm->parse(&parser);
            afm->done(&parser);
        }
    }
    if (error == GH_Err_Unknown_File_Format && is_pfm(start, limit))
        error = T1_Read_PFM(face, start, limit, fi);

    if (!error) {
        font->font_bbox = fi->FontBBox;
        gface->bbox = t1_face_bbox(fi->FontBBox);
        gface->ascender = round_units(fi->Ascender);
        gface->descender = round_units(fi->Descender);
        if (fi->NumKernPair) {
            // Metrics from an earlier call are freed before being replaced. Clearing fi afterwards
            // hands ownership to the face and keeps the final t1_done_metrics from freeing the
            // record.
            t1_done_metrics(memory, &face->afm_data);
            face->afm_data = fi;
            fi = nullptr;
            gface->face_flags |= GH_FACE_FLAG_KERNING;
        }
    }
    GH_Stream_ExitFrame(stream);
    t1_done_metrics(memory, &fi);
    return error;
}

GH_Error Get_Kerning(GH_Face gface, uint32_t left_glyph, uint32_t right_glyph, GH_Vector* kerning) {
    kerning->x = 0;
    kerning->y = 0;
    const AFM_FontInfo fi = reinterpret_cast<T1_Face>(gface)->afm_data;
    if (!fi) return 0;
    const uint32_t key = pair_key(left_glyph, right_glyph);
    uint32_t lo = 0, hi = fi->NumKernPair;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const AFM_KernPairRec& pair = fi->KernPairs[mid];
        const uint32_t k = pair_key(pair.index1, pair.index2);
        if (k == key) {
            kerning->x = pair.x;
            kerning->y = pair.y;
            return 0;
        }
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

// Interpolates between a track's two end points and holds the end values outside them: with sizes
// 10 to 30 and kerns -1 to -3, size 20 gives 10 * -2 / 20 - 1 = -2. If no track has the degree,
// *kerning is left untouched and 0 is returned; with several, the last one wins.
GH_Error T1_Get_Track_Kerning(GH_Face gface, GH_Fixed point_size, int32_t degree,
                              GH_Fixed* kerning) {
    const AFM_FontInfo fi = reinterpret_cast<T1_Face>(gface)->afm_data;
    if (!fi) return GH_Err_Invalid_Argument;
    for (uint32_t n = 0; n < fi->NumTrackKern; ++n) {
        const AFM_TrackKernRec& tk = fi->TrackKerns[n];
        if (tk.degree != degree) continue;
        if (point_size < tk.min_ptsize) {
            *kerning = tk.min_kern;
        } else if (point_size > tk.max_ptsize) {
            *kerning = tk.max_kern;
        } else {
            // Unsigned arithmetic lets values from the file wrap, where a signed overflow would be
            // undefined.
            const auto sub = [](int32_t a, int32_t b) {
                return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
            };
            const int32_t step =
                GH_MulDiv(sub(point_size, tk.min_ptsize), sub(tk.max_kern, tk.min_kern),
                          sub(tk.max_ptsize, tk.min_ptsize));
            *kerning = static_cast<GH_Fixed>(static_cast<uint32_t>(step) +
                                             static_cast<uint32_t>(tk.min_kern));
        }
    }
    return 0;
}
