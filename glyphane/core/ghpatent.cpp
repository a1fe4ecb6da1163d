// TrueType bytecode opcode scan: whether the font program, the control value program or any
// glyph program uses the vector-from-line (0x06-0x0B) or delta-exception (0x71-0x75)
// instructions, skipping the inline data of pushes.
#include "core/ghobjs.h"
#include "core/ghserv.h"

namespace {

// Searches a face's bytecode for two opcode ranges and stops at the first hit. The public check
// goes through the fpgm table, then prep, then the glyphs; each route places the face's stream on
// a run of instructions and ends in the same range scan. They share that stream's position, so a
// seek has to come right before the reads it serves. A missing table or a failed read counts as no
// hit, not as an error.
bool flagged_opcode(uint8_t op) {
    return (op >= 0x06 && op <= 0x0B) || (op >= 0x71 && op <= 0x75);
}

// Scans size bytes at the stream position.
bool check_patents_in_range(GH_Stream stream, uint32_t size) {
    // The frame call takes a signed 32-bit size, so a larger value would turn negative in the
    // cast.
    if (size > static_cast<uint32_t>(INT32_MAX)) return false;
    if (GH_Stream_EnterFrame(stream, static_cast<int32_t>(size))) return false;
    const uint8_t* p = stream->cursor;
    const uint8_t* const e = stream->limit;
    bool found = false;
    while (p < e) {
        const uint8_t op = *p;
        if (flagged_opcode(op)) {
            found = true;
            break;
        }
        // Data bytes must be stepped over with their push: a pushed value of 0x06 would otherwise
        // count as an instruction.
        ptrdiff_t step = 1;
        if (op == 0x40 || op == 0x41) {  // NPUSHB, NPUSHW: a count byte, then the data
            // The count byte has to lie inside the frame before p[1] is read.
            if (p + 1 >= e) break;
            // With a count of 3, NPUSHB steps 5 bytes and NPUSHW steps 8.
            step = 2 + (op == 0x40 ? 1 : 2) * ptrdiff_t{p[1]};
        } else if (op >= 0xB0 && op <= 0xB7) {  // PUSHB[n]: n + 1 bytes
            // 0xB0 gives 2 and 0xB7 gives 9, the opcode included.
            step = op - 0xAE;
        } else if (op >= 0xB8 && op <= 0xBF) {  // PUSHW[n]: n + 1 words
            // 0xB8 gives 3 and 0xBF gives 17.
            step = 2 * op - 0x16D;
        }
        // Compares with the bytes left, so that p + step is not formed when it would pass the
        // limit.
        if (step >= e - p) break;
        p += step;
    }
    GH_Stream_ExitFrame(stream);
    return found;
}

// The stream offset and length of the face's table tag, through its "sfnt-table" service.
bool find_table(GH_Face face, uint32_t tag, uint32_t* offset, uint32_t* length) {
    const auto* service =
        static_cast<const GH_Service_SFNT_TableRec*>(gh_face_lookup_service(face, "sfnt-table"));
    if (!service || !service->table_info) return false;
    for (uint32_t i = 0;; ++i) {
        uint32_t t = 0;
        // Running off the end of the directory shows up as an error here, which ends the search.
        // The outputs are rewritten for each entry and mean something only on a true return.
        if (service->table_info(face, i, &t, offset, length)) return false;
        if (t == tag) return true;
    }
}

bool check_patents_in_table(GH_Face face, uint32_t tag) {
    uint32_t offset = 0, length = 0;
    if (!find_table(face, tag, &offset, &length)) return false;
    if (GH_Stream_Seek(face->stream, offset)) return false;
    return check_patents_in_range(face->stream, length);
}

// The instructions of one glyph record at pos, if it has any.
bool check_patents_in_glyph(GH_Stream stream, uint32_t pos) {
    GH_Error error = GH_Stream_Seek(stream, pos);
    const auto contours = static_cast<int16_t>(error ? 0 : GH_Stream_ReadUShort(stream, &error));
    if (error) return false;
    if (contours >= 0) {
        // Skips the bounding box and one end point per contour: 3 contours make 14 bytes, which
        // leaves the stream at the instruction length.
        if (GH_Stream_Skip(stream, 8 + 2 * contours)) return false;
    } else {
        if (GH_Stream_Skip(stream, 8)) return false;
        bool has_instructions = false;
        for (;;) {
            const uint16_t flags = GH_Stream_ReadUShort(stream, &error);
            if (error) break;
            // Glyph index plus arguments, then an optional transform: flags 0x0009 give 6 + 2 = 8
            // bytes.
            int32_t size = (flags & 0x0001) ? 6 : 4;
            if (flags & 0x0008)
                size += 2;
            else if (flags & 0x0040)
                size += 4;
            else if (flags & 0x0080)
                size += 8;
            // Kept until the loop ends, because the instructions follow the last component.
            if (flags & 0x0100) has_instructions = true;
            if (GH_Stream_Skip(stream, size)) return false;
            if (!(flags & 0x0020)) break;
        }
        if (!has_instructions) return false;
    }
    const uint16_t length = GH_Stream_ReadUShort(stream, &error);
    return !error && check_patents_in_range(stream, length);
}

}  // namespace

extern "C" {

uint8_t GH_Face_CheckTrueTypePatents(GH_Face face) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return 0;
    if (check_patents_in_table(face, GH_MAKE_TAG('f', 'p', 'g', 'm'))) return 1;
    if (check_patents_in_table(face, GH_MAKE_TAG('p', 'r', 'e', 'p'))) return 1;

    const auto* glyf =
        static_cast<const GH_Service_TTGlyfRec*>(gh_face_lookup_service(face, "tt-glyf"));
    if (!glyf || face->num_glyphs <= 0) return 0;
    uint32_t glyf_offset = 0, glyf_length = 0;
    if (!find_table(face, GH_MAKE_TAG('g', 'l', 'y', 'f'), &glyf_offset, &glyf_length)) return 0;
    for (int32_t g = 0; g < face->num_glyphs; ++g) {
        uint32_t length = 0;
        const uint32_t location = glyf->get_location(face, static_cast<uint32_t>(g), &length);
        if (length == 0) continue;
        // Added in 64 bits, so an oversized sum is skipped instead of wrapping to a low position.
        const uint64_t pos = uint64_t{glyf_offset} + location;
        if (pos > UINT32_MAX) continue;
        if (check_patents_in_glyph(face->stream, static_cast<uint32_t>(pos))) return 1;
    }
    return 0;
}

uint8_t GH_Face_SetUnpatentedHinting(GH_Face, uint8_t) {
    return 0;
}

}  // extern "C"
