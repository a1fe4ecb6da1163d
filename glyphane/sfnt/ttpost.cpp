// Glyph names of the 'post' table (formats 1, 2, 2.5 and 3), loaded on first use, the
// PostScript font name of the 'name' table, and the "glyph-dict" and "postscript-font-name"
// services.
#include <cstring>

#include "core/ghserv.h"
#include "sfnt/ttface.h"

namespace {

// Maps glyph indices to names and back, and extracts the font's PostScript name, keeping what it
// loads in the face. Both glyph-dict functions go through tt_face_get_ps_name, which picks a
// source by postscript.formatType and parses the table body on the first lookup that needs it.
// Standard names come from the psnames service, so without that service lookups fail. The parsed
// names live in face->postscript_names until tt_face_free_ps_names releases them.
constexpr GH_Fixed kFormat1 = 0x00010000, kFormat2 = 0x00020000, kFormat25 = 0x00028000;

const GH_Service_PsCMapsRec* psnames_of(TT_Face face) {
    return static_cast<const GH_Service_PsCMapsRec*>(face->psnames);
}

// Reads one name index per glyph, then the length-prefixed strings those indices refer to.
// Everything stays in local variables until the end, so each failure path frees its own blocks and
// leaves postscript_names untouched.
GH_Error load_format_20(TT_Face face, GH_Stream stream, uint32_t table_end) {
    GH_Memory memory = face->root.memory;
    TT_Post_Names* names = &face->postscript_names;
    GH_Error error = 0;
    const uint16_t num_glyphs = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    // Fewer entries than glyphs are accepted; tt_face_get_ps_name gives the remaining glyphs
    // standard name 0.
    if (num_glyphs > face->max_profile.numGlyphs) return GH_Err_Invalid_File_Format;
    uint16_t* indices = gh_new_array<uint16_t>(memory, num_glyphs, &error);
    if (error) return error;
    if ((error = GH_Stream_EnterFrame(stream, 2 * int32_t{num_glyphs})) != 0) {
        gh_mem_free(memory, indices);
        return error;
    }
    uint32_t num_names = 0;
    for (uint16_t n = 0; n < num_glyphs; ++n) {
        indices[n] = GH_Stream_GetUShort(stream);
        // Indices from 258 up select custom strings, so index 258 needs 1 string and index 300
        // needs 43. Sizing by the largest index lets the lookup use name_index - 258 without a
        // bounds check.
        if (indices[n] >= 258 && indices[n] - 257u > num_names) num_names = indices[n] - 257u;
    }
    GH_Stream_ExitFrame(stream);
    char** strings = gh_new_array<char*>(memory, num_names, &error);
    if (error) {
        gh_mem_free(memory, indices);
        return error;
    }
    for (uint32_t n = 0; n < num_names; ++n) {
        uint32_t len = 0;
        // Once the table end is reached, len stays 0 and a one-byte block is still allocated, so
        // every slot up to num_names gets its own string.
        if (GH_Stream_Pos(stream) < table_end) {
            len = GH_Stream_ReadChar(stream, &error);
            if (!error) {
                const uint32_t left =
                    table_end > GH_Stream_Pos(stream) ? table_end - GH_Stream_Pos(stream) : 0;
                // Cuts a string that would run past the table: a length byte of 20 with 6 bytes
                // left reads 6.
                if (len > left) len = left;
            }
        }
        if (!error) {
            strings[n] = static_cast<char*>(gh_mem_alloc(memory, len + 1, &error));
            if (!error && len)
                error = GH_Stream_Read(stream, reinterpret_cast<uint8_t*>(strings[n]), len);
        }
        if (error) {
            // Includes slot n itself, whose block may already be allocated when reading its text
            // fails.
            for (uint32_t k = 0; k <= n; ++k) gh_mem_free(memory, strings[k]);
            gh_mem_free(memory, strings);
            gh_mem_free(memory, indices);
            return error;
        }
    }
    names->num_glyphs = num_glyphs;
    names->num_names = static_cast<uint16_t>(num_names);
    names->glyph_indices = indices;
    names->glyph_names = strings;
    return 0;
}

// Stores one signed byte per glyph, which is added to the glyph index to give a standard name
// index. Glyph 10 with offset -3 uses name 7.
GH_Error load_format_25(TT_Face face, GH_Stream stream) {
    GH_Memory memory = face->root.memory;
    GH_Error error = 0;
    const uint16_t num_glyphs = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    if (num_glyphs > face->max_profile.numGlyphs || num_glyphs > 258)
        return GH_Err_Invalid_File_Format;
    int8_t* offsets = gh_new_array<int8_t>(memory, num_glyphs, &error);
    if (error) return error;
    if ((error = GH_Stream_Read(stream, reinterpret_cast<uint8_t*>(offsets), num_glyphs)) != 0) {
        gh_mem_free(memory, offsets);
        return error;
    }
    for (int32_t n = 0; n < num_glyphs; ++n) {
        const int32_t idx = n + offsets[n];
        // Checked here so that the lookup can cast the sum to unsigned: glyph 2 with offset -3
        // would give -1 and rejects the whole table.
        if (idx < 0 || idx > num_glyphs) {
            gh_mem_free(memory, offsets);
            return GH_Err_Invalid_File_Format;
        }
    }
    face->postscript_names.num_glyphs = num_glyphs;
    face->postscript_names.offsets = offsets;
    return 0;
}

GH_Error load_post_names(TT_Face face) {
    GH_Stream stream = face->root.stream;
    uint32_t length = 0;
    GH_Error error = face->goto_table(face, gh_tag('p', 'o', 's', 't'), stream, &length);
    if (error) return error;
    // Summed in 64 bits and then clamped, because a wrapped 32-bit end would make the strings
    // appear to lie outside the table.
    const uint64_t end = uint64_t{GH_Stream_Pos(stream)} + length;
    if ((error = GH_Stream_Skip(stream, 32)) != 0) return error;
    // Set before the body is parsed, so a malformed table is not parsed again on each lookup. A
    // failure to reach the table or skip its header leaves it false, and the next lookup retries.
    face->postscript_names.loaded = true;
    const uint32_t table_end = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(end);
    if (face->postscript.formatType == kFormat2) return load_format_20(face, stream, table_end);
    if (face->postscript.formatType == kFormat25) return load_format_25(face, stream);
    return GH_Err_Invalid_File_Format;
}

}  // namespace

void tt_face_free_ps_names(TT_Face face) {
    GH_Memory memory = face->root.memory;
    TT_Post_Names* names = &face->postscript_names;
    // Loaded can be true after a failed parse, hence the separate null check on glyph_names.
    // Clearing the flag at the end lets a later lookup load the names again.
    if (names->loaded) {
        if (names->glyph_names) {
            for (uint16_t n = 0; n < names->num_names; ++n)
                gh_mem_free(memory, names->glyph_names[n]);
        }
        gh_free_ptr(memory, names->glyph_names);
        gh_free_ptr(memory, names->glyph_indices);
        gh_free_ptr(memory, names->offsets);
        names->num_names = 0;
        names->num_glyphs = 0;
    }
    names->loaded = false;
}

// Once the argument checks pass, name is first set to standard name 0, so a load failure, an
// unlisted glyph or any other format still returns success with that fallback. The string belongs
// to the service or the face, not to the caller.
GH_Error tt_face_get_ps_name(TT_Face face, uint32_t idx, const char** name) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    if (idx >= face->max_profile.numGlyphs) return GH_Err_Invalid_Glyph_Index;
    const GH_Service_PsCMapsRec* psnames = psnames_of(face);
    if (!psnames) return GH_Err_Unimplemented_Feature;
    *name = psnames->macintosh_name(0);
    TT_Post_Names* names = &face->postscript_names;
    const GH_Fixed format = face->postscript.formatType;
    if (format == kFormat1) {
        if (idx < 258) *name = psnames->macintosh_name(idx);
    } else if (format == kFormat2 || format == kFormat25) {
        if (!names->loaded && load_post_names(face)) return 0;
        if (idx < names->num_glyphs) {
            if (format == kFormat2 && names->glyph_indices) {
                // Index 300 reads glyph_names[42]; anything below 258 goes to the service.
                const uint32_t name_index = names->glyph_indices[idx];
                *name = name_index < 258 ? psnames->macintosh_name(name_index)
                                         : names->glyph_names[name_index - 258];
            } else if (format == kFormat25 && names->offsets) {
                *name = psnames->macintosh_name(
                    static_cast<uint32_t>(int32_t(idx) + names->offsets[idx]));
            }
        }
    }
    return 0;
}

namespace {

// A null buffer or a zero size skips the copy and just reports whether the lookup succeeded.
GH_Error sfnt_get_glyph_name(GH_Face face, uint32_t glyph_index, char* buffer,
                             uint32_t buffer_max) {
    const char* name = nullptr;
    GH_Error error = tt_face_get_ps_name(reinterpret_cast<TT_Face>(face), glyph_index, &name);
    if (!error && buffer && buffer_max > 0) gh_mem_strcpyn(buffer, name, buffer_max);
    return error;
}

// Scans from glyph 0 and returns the first match, so duplicates resolve to the lowest index. A
// result of 0 means either glyph 0 or no match.
uint32_t sfnt_get_name_index(GH_Face face, const char* glyph_name) {
    for (int32_t i = 0; i < face->num_glyphs; ++i) {
        const char* name = nullptr;
        if (tt_face_get_ps_name(reinterpret_cast<TT_Face>(face), static_cast<uint32_t>(i), &name))
            continue;
        if (std::strcmp(glyph_name, name) == 0) return static_cast<uint32_t>(i);
    }
    return 0;
}

// The result is cached in the face, which owns it; callers must not free it.
const char* sfnt_get_ps_name(GH_Face gface) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    if (face->postscript_name) return face->postscript_name;
    int win = -1, apple = -1;
    for (uint32_t n = 0; n < face->num_names; ++n) {
        const TT_NameEntry& e = face->name_table.names[n];
        // Name ID 6 is the PostScript name. The Windows Unicode US English entry is preferred over
        // the Macintosh Roman English one, and among equal entries the last wins.
        if (e.nameID != 6 || e.stringLength == 0) continue;
        if (e.platformID == 3 && e.encodingID == 1 && e.languageID == 0x409)
            win = static_cast<int>(n);
        if (e.platformID == 1 && e.encodingID == 0 && e.languageID == 0)
            apple = static_cast<int>(n);
    }
    const int chosen = win >= 0 ? win : apple;
    if (chosen < 0) return nullptr;
    TT_NameEntry* entry = &face->name_table.names[chosen];
    GH_Memory memory = face->root.memory;
    GH_Stream stream = face->name_table.stream;
    GH_Error error = 0;
    auto* result = static_cast<char*>(gh_mem_alloc(memory, entry->stringLength + 1, &error));
    if (error) return nullptr;
    if (!(error = GH_Stream_Seek(stream, entry->stringOffset)) &&
        !(error = GH_Stream_EnterFrame(stream, entry->stringLength))) {
        if (win >= 0) {
            char* out = result;
            // Reads big-endian 16-bit units and drops those outside 32 to 127: the bytes 00 41 20
            // AC 00 42 become "AB". An odd trailing byte is ignored, and the output is shorter
            // than the buffer, leaving room for the terminator.
            for (uint32_t i = 0; i + 1 < entry->stringLength; i += 2) {
                const uint32_t hi = GH_Stream_GetChar(stream), lo = GH_Stream_GetChar(stream);
                if (hi == 0 && lo >= 32 && lo < 128) *out++ = static_cast<char>(lo);
            }
            *out = 0;
        } else {
            std::memcpy(result, stream->cursor, entry->stringLength);
            result[entry->stringLength] = 0;
        }
        GH_Stream_ExitFrame(stream);
    }
    if (error) {
        gh_mem_free(memory, result);
        // Emptying the entry makes later calls skip it through the stringLength test, so they can
        // settle on the other platform's entry.
        entry->stringOffset = 0;
        entry->stringLength = 0;
        gh_free_ptr(memory, entry->string);
        return nullptr;
    }
    face->postscript_name = result;
    return result;
}

}  // namespace

const GH_Service_PsFontNameRec sfnt_service_ps_name = {sfnt_get_ps_name};
const GH_Service_GlyphDictRec sfnt_service_glyph_dict = {sfnt_get_glyph_name, sfnt_get_name_index};
