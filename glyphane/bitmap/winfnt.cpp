// The "winfonts" font driver: Windows FNT 2.0 and 3.0 raster font resources, bare or inside
// 16-bit (NE) and 32-bit (PE) executables, a face per resource with one strike and an 8-bit
// range charmap; glyph bitmaps are stored column by column and transposed at load time.
#include <algorithm>
#include <cstddef>

#include "bitmap/bmfont.h"
#include "core/ghmodules.h"
#include "core/ghserv.h"

// Opening tries the stream as an MZ executable first, then as one bare resource if the format is
// not recognised. The executable path picks the NE or PE search, which counts the font resources
// and loads the one the face index names. A loaded resource stays in memory as a frame beside its
// parsed header. Face fields, charmap, size metrics and glyph bitmaps are later derived from those
// two, so the font must be loaded before them and released last. The class record at the end hands
// these functions to the library.
extern "C" GLYPHANE_EXPORT const GH_Driver_Class winfnt_driver_class;

namespace {

constexpr uint16_t kFntVersion2 = 0x200;
constexpr uint16_t kFntVersion3 = 0x300;
// These sizes also serve as the smallest accepted file_size for their version and as the start of
// the glyph table in FNT_Load_Glyph.
constexpr uint32_t kHeaderSize2 = 118;  // the glyph table of a 2.0 resource starts here
constexpr uint32_t kHeaderSize3 = 148;
// NE type tables store an integer type id with the top bit set, so font type 8 appears as 0x8008
// there and as plain 8 in a PE tree.
constexpr uint16_t kNeFontType = 0x8008;
constexpr uint32_t kPeFontType = 8;

// One loaded resource, owned by the face and released by fnt_font_done. That function looks at
// frame and family_name even after a failed load, so both must start out null.
struct FNT_FontRec {
    // Counted from the start of the stream, not from an executable header or section.
    uint32_t offset;
    GH_WinFNT_HeaderRec header;
    // The whole resource, file_size bytes. The offsets in the header and glyph table are relative
    // to its first byte.
    uint8_t* frame;
    // A copy made by set_face_fields; root.family_name points to the same memory.
    char* family_name;
};
typedef FNT_FontRec* FNT_Font;

// root must stay the first member, because fnt_face turns a GH_Face into this type with a plain
// cast.
struct FNT_FaceRec {
    GH_FaceRec root;
    // Stays null when an executable is opened with a negative face index, which asks for the face
    // count alone.
    FNT_Font font;
};
typedef FNT_FaceRec* FNT_Face;

FNT_Face fnt_face(GH_Face face) {
    return reinterpret_cast<FNT_Face>(face);
}

// ---- Field tables

constexpr GH_Frame_Field start(uint16_t length) {
    return {GH_FRAME_OP_START, 0, length};
}
// Size is cut to 8 bits and offset to 16, so a member may be at most 255 bytes long and must lie
// within the first 64 KB of its record.
constexpr GH_Frame_Field field(GH_Frame_Op op, size_t size, size_t offset) {
    return {static_cast<uint8_t>(op), static_cast<uint8_t>(size), static_cast<uint16_t>(offset)};
}
// The count must fit in 8 bits; a longer gap needs several skips.
constexpr GH_Frame_Field skip(size_t count) {
    return {GH_FRAME_OP_SKIP, static_cast<uint8_t>(count), 0};
}
constexpr GH_Frame_Field kEnd = {GH_FRAME_OP_END, 0, 0};

// These macros take the width to store from the member itself, while the operation fixes how many
// bytes are consumed from the stream. Changing a member's type therefore does not shift the fields
// that follow.
#define FNT_U8(rec, f) field(GH_FRAME_OP_BYTE, 1, offsetof(rec, f))
#define FNT_U16(rec, f) field(GH_FRAME_OP_USHORT_LE, sizeof(rec::f), offsetof(rec, f))
#define FNT_U32(rec, f) field(GH_FRAME_OP_ULONG_LE, sizeof(rec::f), offsetof(rec, f))
#define FNT_BYTES(rec, f, n) field(GH_FRAME_OP_BYTES, n, offsetof(rec, f))

// The part of the header every version has (bytes 0-117), then the 3.0 part (118-147).
const GH_Frame_Field winfnt_header_fields[] = {
    start(kHeaderSize2),
    FNT_U16(GH_WinFNT_HeaderRec, version),
    FNT_U32(GH_WinFNT_HeaderRec, file_size),
    FNT_BYTES(GH_WinFNT_HeaderRec, copyright, 60),
    FNT_U16(GH_WinFNT_HeaderRec, file_type),
    FNT_U16(GH_WinFNT_HeaderRec, nominal_point_size),
    FNT_U16(GH_WinFNT_HeaderRec, vertical_resolution),
    FNT_U16(GH_WinFNT_HeaderRec, horizontal_resolution),
    FNT_U16(GH_WinFNT_HeaderRec, ascent),
    FNT_U16(GH_WinFNT_HeaderRec, internal_leading),
    FNT_U16(GH_WinFNT_HeaderRec, external_leading),
    FNT_U8(GH_WinFNT_HeaderRec, italic),
    FNT_U8(GH_WinFNT_HeaderRec, underline),
    FNT_U8(GH_WinFNT_HeaderRec, strike_out),
    FNT_U16(GH_WinFNT_HeaderRec, weight),
    FNT_U8(GH_WinFNT_HeaderRec, charset),
    FNT_U16(GH_WinFNT_HeaderRec, pixel_width),
    FNT_U16(GH_WinFNT_HeaderRec, pixel_height),
    FNT_U8(GH_WinFNT_HeaderRec, pitch_and_family),
    FNT_U16(GH_WinFNT_HeaderRec, avg_width),
    FNT_U16(GH_WinFNT_HeaderRec, max_width),
    FNT_U8(GH_WinFNT_HeaderRec, first_char),
    FNT_U8(GH_WinFNT_HeaderRec, last_char),
    FNT_U8(GH_WinFNT_HeaderRec, default_char),
    FNT_U8(GH_WinFNT_HeaderRec, break_char),
    FNT_U16(GH_WinFNT_HeaderRec, bytes_per_row),
    FNT_U32(GH_WinFNT_HeaderRec, device_offset),
    FNT_U32(GH_WinFNT_HeaderRec, face_name_offset),
    FNT_U32(GH_WinFNT_HeaderRec, bits_pointer),
    FNT_U32(GH_WinFNT_HeaderRec, bits_offset),
    FNT_U8(GH_WinFNT_HeaderRec, reserved),
    kEnd,
};

// Continues from where the first table stops, so it has to be read directly after it, with no seek
// in between.
const GH_Frame_Field winfnt_header3_fields[] = {
    start(kHeaderSize3 - kHeaderSize2),
    FNT_U32(GH_WinFNT_HeaderRec, flags),
    FNT_U16(GH_WinFNT_HeaderRec, A_space),
    FNT_U16(GH_WinFNT_HeaderRec, B_space),
    FNT_U16(GH_WinFNT_HeaderRec, C_space),
    // The 32-bit file value, kept to its low 16 bits.
    field(GH_FRAME_OP_ULONG_LE, 2, offsetof(GH_WinFNT_HeaderRec, color_table_offset)),
    FNT_BYTES(GH_WinFNT_HeaderRec, reserved1, 16),
    kEnd,
};

struct WinMZ_HeaderRec {
    uint16_t magic;
    uint32_t lfanew;
};

// 2 + 58 bytes put lfanew at offset 60, the file position of the NE or PE header.
const GH_Frame_Field winmz_header_fields[] = {
    start(64), FNT_U16(WinMZ_HeaderRec, magic), skip(58), FNT_U32(WinMZ_HeaderRec, lfanew), kEnd,
};

// Also used to peek at a PE header: find_resource reads this record first and decides by magic,
// whose two bytes sit at the same place in both formats.
struct WinNE_HeaderRec {
    uint16_t magic;
    uint16_t resource_tab_offset;
    uint16_t rname_tab_offset;
};

// The two table offsets are at bytes 36 and 38 of the header and count from the header's start,
// not from the start of the file.
const GH_Frame_Field winne_header_fields[] = {
    start(40),
    FNT_U16(WinNE_HeaderRec, magic),
    skip(34),
    FNT_U16(WinNE_HeaderRec, resource_tab_offset),
    FNT_U16(WinNE_HeaderRec, rname_tab_offset),
    kEnd,
};

// The fields of the PE signature, file header and 32-bit optional header that the search needs,
// gathered in one record.
struct WinPE32_HeaderRec {
    uint32_t magic;
    uint16_t machine;
    uint16_t number_of_sections;
    uint16_t size_of_optional_header;
    uint16_t magic32;
    uint32_t rsrc_virtual_address;
    uint32_t rsrc_size;
};

// 4 signature bytes, 20 of file header and 224 of optional header make 248. The resource directory
// entry is at 136: 24 bytes before the optional header plus 112 inside it. The layout holds just
// for an optional header of 0xE0 bytes, which find_pe_resource checks after reading.
const GH_Frame_Field winpe32_header_fields[] = {
    start(248),
    FNT_U32(WinPE32_HeaderRec, magic),
    FNT_U16(WinPE32_HeaderRec, machine),
    FNT_U16(WinPE32_HeaderRec, number_of_sections),
    skip(12),
    FNT_U16(WinPE32_HeaderRec, size_of_optional_header),
    skip(2),
    FNT_U16(WinPE32_HeaderRec, magic32),
    skip(110),
    FNT_U32(WinPE32_HeaderRec, rsrc_virtual_address),
    FNT_U32(WinPE32_HeaderRec, rsrc_size),
    skip(104),
    kEnd,
};

// Ties an address range in the loaded image to a byte range in the file; virtual_address and
// pointer_to_raw_data are the two starts.
struct WinPE32_SectionRec {
    uint8_t name[8];
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
};

const GH_Frame_Field winpe32_section_fields[] = {
    start(40),
    FNT_BYTES(WinPE32_SectionRec, name, 8),
    skip(4),
    FNT_U32(WinPE32_SectionRec, virtual_address),
    FNT_U32(WinPE32_SectionRec, size_of_raw_data),
    FNT_U32(WinPE32_SectionRec, pointer_to_raw_data),
    skip(16),
    kEnd,
};

// Followed in the file by the named entries and then the id entries, 8 bytes each; the walk treats
// both kinds as one run.
struct WinPE_RsrcDirRec {
    uint32_t characteristics;
    uint32_t time_date_stamp;
    uint16_t major_version;
    uint16_t minor_version;
    uint16_t number_of_named_entries;
    uint16_t number_of_id_entries;
};

const GH_Frame_Field winpe_rsrc_dir_fields[] = {
    start(16),
    FNT_U32(WinPE_RsrcDirRec, characteristics),
    FNT_U32(WinPE_RsrcDirRec, time_date_stamp),
    FNT_U16(WinPE_RsrcDirRec, major_version),
    FNT_U16(WinPE_RsrcDirRec, minor_version),
    FNT_U16(WinPE_RsrcDirRec, number_of_named_entries),
    FNT_U16(WinPE_RsrcDirRec, number_of_id_entries),
    kEnd,
};

// The top bit of offset marks a subdirectory, and the other 31 bits are a position relative to the
// root of the tree.
struct WinPE_RsrcDirEntryRec {
    uint32_t name;
    uint32_t offset;
};

const GH_Frame_Field winpe_rsrc_dir_entry_fields[] = {
    start(8),
    FNT_U32(WinPE_RsrcDirEntryRec, name),
    FNT_U32(WinPE_RsrcDirEntryRec, offset),
    kEnd,
};

// A leaf of the tree. Unlike the directory offsets, offset_to_data is an address in the loaded
// image and must be converted to a file position.
struct WinPE_RsrcDataEntryRec {
    uint32_t offset_to_data;
    uint32_t size;
    uint32_t code_page;
    uint32_t reserved;
};

const GH_Frame_Field winpe_rsrc_data_entry_fields[] = {
    start(16),
    FNT_U32(WinPE_RsrcDataEntryRec, offset_to_data),
    FNT_U32(WinPE_RsrcDataEntryRec, size),
    FNT_U32(WinPE_RsrcDataEntryRec, code_page),
    FNT_U32(WinPE_RsrcDataEntryRec, reserved),
    kEnd,
};

uint16_t peek_u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Each byte is widened before shifting, because a promoted int would overflow when a top byte of
// 0x80 or more is shifted by 24.
uint32_t peek_u32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// ---- Resources

void fnt_font_done(FNT_Face face) {
    GH_Memory memory = face->root.memory;
    GH_Stream stream = face->root.stream;
    FNT_Font font = face->font;
    if (!font) return;
    if (font->frame) GH_Stream_ReleaseFrame(stream, &font->frame);
    // root.family_name may alias the string freed next, so it is cleared first to avoid a dangling
    // pointer.
    if (face->root.family_name == font->family_name) face->root.family_name = nullptr;
    gh_free_ptr(memory, font->family_name);
    gh_free_ptr(memory, face->font);
}

// Reads the header at font->offset, validates it, then seeks back and extracts the whole resource
// as a frame. An unknown version, short size or vector font gives Unknown_File_Format, which makes
// FNT_Face_Init retry the stream as a bare resource; other errors end the open.
GH_Error fnt_font_load(FNT_Font font, GH_Stream stream) {
    GH_WinFNT_HeaderRec* header = &font->header;
    GH_Error error = GH_Stream_Seek(stream, font->offset);
    if (!error) error = GH_Stream_ReadFields(stream, winfnt_header_fields, header);
    if (error) return error;
    // A 2.0 resource may end before byte 148: its 3.0 fields are the glyph table's bytes anyway.
    const bool has_tail = stream->size - stream->pos >= kHeaderSize3 - kHeaderSize2;
    // A 3.0 header must have its tail, so a stream too short for it fails here in the read.
    if (header->version == kFntVersion3 || has_tail) {
        error = GH_Stream_ReadFields(stream, winfnt_header3_fields, header);
        if (error) return error;
    }
    // Clears what the tail read may have picked up from glyph table bytes, so callers of the
    // header service see zeros for a 2.0 font.
    if (header->version == kFntVersion2) {
        header->flags = 0;
        header->A_space = header->B_space = header->C_space = 0;
        header->color_table_offset = 0;
    }
    if (!(header->version == kFntVersion3 && header->file_size >= kHeaderSize3) &&
        !(header->version == kFntVersion2 && header->file_size >= kHeaderSize2))
        return GH_Err_Unknown_File_Format;
    if (header->file_type & 1) return GH_Err_Unknown_File_Format;  // a vector font
    // The frame call takes a signed 32-bit length; a larger value would turn negative in the cast.
    if (header->file_size > 0x7FFFFFFF) return GH_Err_Invalid_File_Format;
    error = GH_Stream_Seek(stream, font->offset);
    if (error) return error;
    return GH_Stream_ExtractFrame(stream, static_cast<int32_t>(header->file_size), &font->frame);
}

// Overwrites face->font without releasing it, so an earlier font must go through fnt_font_done
// first.
GH_Error new_font(FNT_Face face, uint32_t offset) {
    GH_Error error = 0;
    face->font = gh_new_array<FNT_FontRec>(face->root.memory, 1, &error);
    if (!error) face->font->offset = offset;
    return error;
}

// The font resources of an NE executable whose header is at ne_offset.
GH_Error find_ne_resource(FNT_Face face, GH_Stream stream, uint32_t ne_offset, int32_t face_index) {
    WinNE_HeaderRec ne;
    GH_Error error = GH_Stream_Seek(stream, ne_offset);
    if (!error) error = GH_Stream_ReadFields(stream, winne_header_fields, &ne);
    if (error) return error;
    const uint32_t table = ne_offset + ne.resource_tab_offset;
    // The resource table runs up to the resident name table. The difference is signed, so tables
    // in reverse order give a negative size, refused below.
    const int32_t table_size = int32_t{ne.rname_tab_offset} - ne.resource_tab_offset;
    if ((error = GH_Stream_Seek(stream, table))) return error;
    if (table_size < 2) return GH_Err_Invalid_File_Format;
    if ((error = GH_Stream_EnterFrame(stream, table_size))) return error;

    const uint8_t* base = stream->cursor;
    const uint8_t* p = base;
    const uint8_t* limit = stream->limit;
    // Offsets in this table are stored divided by 2^shift, so a stored 0x120 with a shift of 4
    // means byte 0x1200.
    const uint16_t shift = peek_u16(p);
    p += 2;
    uint32_t count = 0, first_entry = 0;
    bool found = false;
    // Type blocks: type id, count, 4 skipped bytes, count 12-byte name entries.
    while (limit - p >= 2) {
        const uint16_t type_id = peek_u16(p);
        if (type_id == 0 || limit - p < 8) break;
        const uint16_t n = peek_u16(p + 2);
        if (type_id == kNeFontType) {
            count = n;
            // Kept as a stream position because p is no longer usable once the frame is left.
            first_entry = table + static_cast<uint32_t>(p + 8 - base);
            found = true;
            break;
        }
        // A block with 3 names takes 8 + 36 = 44 bytes. Checking before the step keeps p from
        // passing limit.
        if (limit - p < 8 + 12 * ptrdiff_t{n}) break;
        p += 8 + 12 * ptrdiff_t{n};
    }
    GH_Stream_ExitFrame(stream);

    if (!found || count == 0) return GH_Err_Invalid_File_Format;
    // Each resource needs at least a 2.0 header, so a count whose headers alone would exceed the
    // stream is refused.
    if (uint64_t{kHeaderSize2} * count > stream->size) return GH_Err_Invalid_File_Format;
    // The format leaves larger shifts undefined; no offset of this stream needs one.
    if (shift >= 32) return GH_Err_Invalid_File_Format;
    face->root.num_faces = static_cast<int32_t>(count);
    if (face_index >= static_cast<int32_t>(count)) return GH_Err_Invalid_Argument;
    if (face_index < 0) return 0;

    if ((error = GH_Stream_Seek(stream, first_entry + 12 * static_cast<uint32_t>(face_index))) ||
        (error = GH_Stream_EnterFrame(stream, 12)))
        return error;
    // The shift is done in 64 bits so that high bits are not lost before the range check.
    const uint64_t offset = uint64_t{GH_Stream_GetUShortLE(stream)} << shift;
    GH_Stream_ExitFrame(stream);
    if (offset > 0xFFFFFFFFu) return GH_Err_Invalid_File_Format;
    if ((error = new_font(face, static_cast<uint32_t>(offset)))) return error;
    return fnt_font_load(face->font, stream);
}

// Walks the three levels (type, name, language) of a PE resource tree rooted at
// section.pointer_to_raw_data. Every directory and entry lies inside the section's bytes in the
// stream, and no more entries are visited than those bytes could hold, so directories shared
// by several entries cannot multiply the work.
struct PeWalk {
    FNT_Face face;
    GH_Stream stream;
    const WinPE32_SectionRec* section;
    int32_t face_index;
    uint32_t size;    // of the section, cut to the stream
    uint32_t budget;  // entries still allowed

    // level is 0 for types, 1 for names and 2 for languages. Entries above level 2 must be
    // subdirectories and those at level 2 must be leaves, which bounds the recursion at three
    // calls deep even if a directory points back to itself.
    GH_Error directory(uint32_t offset, int level, uint32_t type_name) {
        if (offset > size || size - offset < 16) return GH_Err_Invalid_File_Format;
        const uint32_t root = section->pointer_to_raw_data;
        WinPE_RsrcDirRec dir;
        GH_Error error = GH_Stream_Seek(stream, root + offset);
        if (!error) error = GH_Stream_ReadFields(stream, winpe_rsrc_dir_fields, &dir);
        if (error) return error;
        const uint32_t entries = uint32_t{dir.number_of_named_entries} + dir.number_of_id_entries;
        // The room left is divided by the entry size rather than the count multiplied. With size
        // 4096 and offset 0, at most (4096 - 16) / 8 = 510 entries pass.
        if (entries > budget || (size - offset - 16) / 8 < entries)
            return GH_Err_Invalid_File_Format;
        budget -= entries;
        for (uint32_t i = 0; i < entries; ++i) {
            WinPE_RsrcDirEntryRec entry;
            error = GH_Stream_Seek(stream, root + offset + 16 + 8 * i);
            if (!error) error = GH_Stream_ReadFields(stream, winpe_rsrc_dir_entry_fields, &entry);
            if (error) return error;
            const bool subdirectory = entry.offset & 0x80000000u;
            const uint32_t target = entry.offset & 0x7FFFFFFFu;
            if (level < 2) {
                if (!subdirectory) return GH_Err_Invalid_File_Format;
                // The type id is known at level 0 and handed down unchanged, so that a leaf can be
                // tested for the font type.
                error = directory(target, level + 1, level == 0 ? entry.name : type_name);
                if (error) return error;
                continue;
            }
            if (subdirectory) return GH_Err_Invalid_File_Format;
            if (type_name != kPeFontType) continue;
            if ((error = font_entry(target))) return error;
        }
        return 0;
    }

    // num_faces doubles as the index of the current font. The matching one is loaded and later
    // ones are just counted, so the walk goes on after a hit. A negative face_index matches none.
    GH_Error font_entry(uint32_t target) {
        GH_Face root = &face->root;
        if (root->num_faces == face_index) {
            if (target > size || size - target < 16) return GH_Err_Invalid_File_Format;
            WinPE_RsrcDataEntryRec data;
            GH_Error error = GH_Stream_Seek(stream, section->pointer_to_raw_data + target);
            if (!error) error = GH_Stream_ReadFields(stream, winpe_rsrc_data_entry_fields, &data);
            if (error) return error;
            // Converts an image address to a file position. With virtual_address 0x5000 and raw
            // data at 0x3000, address 0x5400 becomes 0x3400. The unsigned sum may wrap on the way
            // without harming a valid result.
            if ((error = new_font(face, data.offset_to_data + section->pointer_to_raw_data -
                                            section->virtual_address)))
                return error;
            if ((error = fnt_font_load(face->font, stream))) {
                fnt_font_done(face);
                return error;
            }
        }
        ++root->num_faces;
        return 0;
    }
};

GH_Error find_pe_resource(FNT_Face face, GH_Stream stream, uint32_t pe_offset, int32_t face_index) {
    WinPE32_HeaderRec pe;
    GH_Error error = GH_Stream_Seek(stream, pe_offset);
    if (!error) error = GH_Stream_ReadFields(stream, winpe32_header_fields, &pe);
    if (error) return error;
    // Accepts 32-bit x86 images with the standard optional header size. The 32-bit magic also
    // requires the two zero bytes after "PE", which the 16-bit test in find_resource did not see.
    if (pe.magic != 0x4550 || pe.machine != 0x014C || pe.size_of_optional_header != 0xE0 ||
        pe.magic32 != 0x10B)
        return GH_Err_Invalid_File_Format;
    face->root.num_faces = 0;
    WinPE32_SectionRec section{};
    bool found = false;
    for (uint32_t i = 0; i < pe.number_of_sections && !found; ++i) {
        // Section headers follow the 248 header bytes directly, 40 bytes each.
        error = GH_Stream_Seek(stream, pe_offset + 248 + 40 * i);
        if (!error) error = GH_Stream_ReadFields(stream, winpe32_section_fields, &section);
        if (error) return error;
        found = section.virtual_address == pe.rsrc_virtual_address;
    }
    if (!found) return GH_Err_Invalid_File_Format;
    // The min keeps the subtraction from wrapping when the section claims to start beyond the
    // stream; the size then becomes 0 and the walk refuses the root directory.
    const uint32_t in_stream = stream->size - std::min(section.pointer_to_raw_data, stream->size);
    const uint32_t size = std::min(section.size_of_raw_data, in_stream);
    PeWalk walk{face, stream, &section, face_index, size, size / 8};
    if ((error = walk.directory(0, 0, 0))) return error;
    if (face->root.num_faces == 0) return GH_Err_Invalid_File_Format;
    // The number of faces is known just after the full walk, so an index that is too high is
    // detected here.
    if (face_index >= face->root.num_faces) return GH_Err_Invalid_Argument;
    return 0;
}

// Finds the font resource the face index names: step 1 of face init.
GH_Error find_resource(FNT_Face face, GH_Stream stream, int32_t face_index) {
    WinMZ_HeaderRec mz;
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (!error) error = GH_Stream_ReadFields(stream, winmz_header_fields, &mz);
    if (error) return error;
    if (mz.magic != 0x5A4D) return GH_Err_Unknown_File_Format;
    WinNE_HeaderRec ne;
    if ((error = GH_Stream_Seek(stream, mz.lfanew)) ||
        (error = GH_Stream_ReadFields(stream, winne_header_fields, &ne)))
        return error;
    if (ne.magic == 0x454E) return find_ne_resource(face, stream, mz.lfanew, face_index);
    if (ne.magic == 0x4550) return find_pe_resource(face, stream, mz.lfanew, face_index);
    return GH_Err_Unknown_File_Format;
}

// ---- Charmap: the contiguous range of 8-bit codes from first_char.

struct FNT_CMapRec {
    GH_CMapRec cmap;
    uint32_t first;
    uint32_t count;
};
typedef FNT_CMapRec* FNT_CMap;

// Needs last_char >= first_char, or count would wrap or be zero; set_face_fields checks that
// before it creates the charmap. Codes 32 to 255 give a count of 224.
GH_Error fnt_cmap_init(GH_CMap gcmap, void*) {
    auto* cmap = reinterpret_cast<FNT_CMap>(gcmap);
    const GH_WinFNT_HeaderRec& header = fnt_face(gcmap->charmap.face)->font->header;
    cmap->first = header.first_char;
    cmap->count = uint32_t{header.last_char} - header.first_char + 1;
    return 0;
}

uint32_t fnt_cmap_char_index(GH_CMap gcmap, uint32_t char_code) {
    auto* cmap = reinterpret_cast<FNT_CMap>(gcmap);
    // Codes below first wrap to huge values, so one comparison covers both ends. With first 32 and
    // count 224, code 65 gives glyph 34 and code 10 gives 0, the default glyph.
    const uint32_t d = char_code - cmap->first;
    return d < cmap->count ? d + 1 : 0;
}

// Moves to the next mapped code after *pchar_code, jumping up to first from below the range. Past
// the end both the code and the returned glyph are 0.
uint32_t fnt_cmap_char_next(GH_CMap gcmap, uint32_t* pchar_code) {
    auto* cmap = reinterpret_cast<FNT_CMap>(gcmap);
    uint32_t code = *pchar_code + 1, gindex = 0;
    if (code <= cmap->first) {
        code = cmap->first;
        gindex = 1;
    } else if (code - cmap->first < cmap->count) {
        gindex = code - cmap->first + 1;
    } else {
        code = 0;
    }
    *pchar_code = code;
    return gindex;
}

const GH_CMap_ClassRec fnt_cmap_class_rec = {
    sizeof(FNT_CMapRec),
    fnt_cmap_init,
    nullptr,
    fnt_cmap_char_index,
    fnt_cmap_char_next,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- Services

GH_Error winfnt_get_header(GH_Face face, GH_WinFNT_HeaderRec* header) {
    *header = fnt_face(face)->font->header;
    return 0;
}

const GH_Service_WinFntRec winfnt_service_rec = {winfnt_get_header};

const GH_ServiceDesc winfnt_services[] = {
    {"xf86-driver-name", "Windows FNT"},
    {"winfonts", &winfnt_service_rec},
    {nullptr, nullptr},
};

const void* winfnt_get_service(GH_Module, const char* service_id) {
    return gh_service_list_lookup(winfnt_services, service_id);
}

// ---- Face

void FNT_Face_Done(GH_Face gface) {
    if (!gface) return;
    fnt_font_done(fnt_face(gface));
    gh_free_ptr(gface->memory, gface->available_sizes);
    gface->num_fixed_sizes = 0;
}

// Rounds a non-negative 26.6 value to a whole pixel, saturating at the largest one.
GH_Pos round_pixel(GH_Pos v) {
    // Adds half a pixel and clears the low 6 bits in 64-bit arithmetic, so that a value near the
    // limit cannot overflow: 853 becomes 832, or 13 pixels.
    return static_cast<GH_Pos>(std::min<int64_t>((int64_t{v} + 32) & ~int64_t{63}, 0x7FFFFFC0));
}

// Face fields of the loaded resource.
GH_Error set_face_fields(FNT_Face face) {
    GH_Face root = &face->root;
    GH_Memory memory = root->memory;
    FNT_Font font = face->font;
    const GH_WinFNT_HeaderRec& h = font->header;

    root->face_flags = GH_FACE_FLAG_FIXED_SIZES | GH_FACE_FLAG_HORIZONTAL;
    if (h.avg_width == h.max_width) root->face_flags |= GH_FACE_FLAG_FIXED_WIDTH;
    if (h.italic) root->style_flags |= GH_STYLE_FLAG_ITALIC;
    if (h.weight >= 800) root->style_flags |= GH_STYLE_FLAG_BOLD;

    GH_Error error = 0;
    root->available_sizes = gh_new_array<GH_Bitmap_Size>(memory, 1, &error);
    if (error) return error;
    root->num_fixed_sizes = 1;
    GH_Bitmap_Size* strike = root->available_sizes;
    strike->height = static_cast<int16_t>(h.pixel_height + h.external_leading);
    strike->width = static_cast<int16_t>(h.avg_width);
    strike->size = GH_Pos{h.nominal_point_size} * 64;
    // A zero resolution counts as 72 dpi, where one point is one pixel, and keeps y_res from being
    // a zero divisor below.
    const int32_t x_res = h.horizontal_resolution ? h.horizontal_resolution : 72;
    const int32_t y_res = h.vertical_resolution ? h.vertical_resolution : 72;
    strike->y_ppem = round_pixel(GH_MulDiv(strike->size, y_res, 72));
    // The nominal size may claim more than the glyph cell holds. A 10 point font at 96 dpi gives
    // 13 pixels; if pixel_height is 12, y_ppem becomes 12 pixels and the size is recomputed as 9
    // points. x_ppem comes afterwards so that it uses the corrected size.
    if (strike->y_ppem > GH_Pos{h.pixel_height} * 64) {
        strike->y_ppem = GH_Pos{h.pixel_height} * 64;
        strike->size = GH_MulDiv(strike->y_ppem, 72, y_res);
    }
    strike->x_ppem = round_pixel(GH_MulDiv(strike->size, x_res, 72));

    // Must come before GH_CMap_New, whose init callback computes the code count from the same two
    // fields.
    if (h.last_char < h.first_char) return GH_Err_Invalid_File_Format;
    root->num_glyphs = int32_t{h.last_char} - h.first_char + 2;  // glyph 0: the default glyph

    GH_CharmapRec charmap{root, GH_ENCODING_NONE, 0, 0};
    // Other charsets keep encoding none, so callers look up raw byte codes.
    if (h.charset == 77) {
        charmap.encoding = GH_ENCODING_APPLE_ROMAN;
        charmap.platform_id = 1;
    }
    if ((error = GH_CMap_New(&fnt_cmap_class_rec, nullptr, &charmap, nullptr))) return error;
    if (root->num_charmaps) root->charmap = root->charmaps[0];

    if (h.face_name_offset >= h.file_size) return GH_Err_Invalid_File_Format;
    const auto* name = reinterpret_cast<const char*>(font->frame + h.face_name_offset);
    // The name may run to the end of the resource with no terminator, so the scan is bounded by
    // the bytes left.
    const size_t room = h.file_size - h.face_name_offset;
    size_t len = 0;
    while (len < room && name[len]) ++len;
    font->family_name = static_cast<char*>(gh_mem_alloc(memory, ptrdiff_t(len + 1), &error));
    if (error) return error;
    std::memcpy(font->family_name, name, len);
    root->family_name = font->family_name;

    static const char* const kStyles[] = {"Regular", "Italic", "Bold", "Bold Italic"};
    // The table order needs the italic flag to be 1 and the bold flag to be 2.
    root->style_name = const_cast<char*>(kStyles[root->style_flags & 3]);
    return 0;
}

GH_Error FNT_Face_Init(GH_Stream stream, GH_Face gface, int32_t face_index, int32_t,
                       GH_Parameter*) {
    FNT_Face face = fnt_face(gface);
    face->font = nullptr;
    GH_Error error = find_resource(face, stream, face_index);
    if (error == GH_Err_Unknown_File_Format) {
        // Not an executable (or its resource was refused): the whole stream as one resource.
        fnt_font_done(face);
        if ((error = new_font(face, 0))) return error;
        gface->num_faces = 1;
        error = fnt_font_load(face->font, stream);
        if (!error && face_index > 0) error = GH_Err_Invalid_Argument;
    }
    if (error) {
        FNT_Face_Done(gface);
        return error;
    }
    // For an executable no font was loaded, so there is nothing to fill the other face fields
    // from.
    if (face_index < 0) return 0;
    gface->face_index = face_index;
    if ((error = set_face_fields(face))) FNT_Face_Done(gface);
    return error;
}

// ---- Sizes and glyphs

GH_Error FNT_Size_Select(GH_Size size, uint32_t) {
    GH_Face face = size->face;
    const GH_WinFNT_HeaderRec& h = fnt_face(face)->font->header;
    GH_Select_Metrics(face, 0);
    size->metrics.ascender = GH_Pos{h.ascent} * 64;
    // Zero or negative for a normal font: an ascent of 13 in a cell of 16 rows gives -3 pixels.
    size->metrics.descender = (GH_Pos{h.ascent} - h.pixel_height) * 64;
    size->metrics.max_advance = GH_Pos{h.max_width} * 64;
    return 0;
}

// The request is matched against the strike's rounded y_ppem and the cell height; the glyphs are
// not scaled, so a mismatch is an error.
GH_Error FNT_Size_Request(GH_Size size, GH_Size_Request req) {
    GH_Face face = size->face;
    const GH_WinFNT_HeaderRec& h = fnt_face(face)->font->header;
    const GH_Error error =
        bitmap_match_request(req, (face->available_sizes[0].y_ppem + 32) >> 6, h.pixel_height);
    return error ? error : FNT_Size_Select(size, 0);
}

// Finds the glyph's table entry, checks entry and bitmap against file_size, then copies the bits
// into the slot. The table and bitmap offsets come from the file, so each check has to precede the
// read it guards.
GH_Error FNT_Load_Glyph(GH_GlyphSlot slot, GH_Size size, uint32_t glyph_index, uint32_t) {
    GH_Face gface = size ? size->face : nullptr;
    if (!gface) return GH_Err_Invalid_Argument;
    FNT_Font font = fnt_face(gface)->font;
    if (!font || glyph_index >= static_cast<uint32_t>(gface->num_glyphs))
        return GH_Err_Invalid_Argument;
    const GH_WinFNT_HeaderRec& h = font->header;
    // Glyph n is table entry n - 1, because glyph 0 is reserved for the default glyph;
    // default_char is used directly as a table index.
    const uint32_t index = glyph_index ? glyph_index - 1 : h.default_char;

    // The glyph table entry must lie inside the resource.
    const bool v3 = h.version == kFntVersion3;
    const uint32_t entry_size = v3 ? 6 : 4;
    // Entries hold a 2-byte width and an offset of 4 bytes in 3.0 or 2 bytes in 2.0. Index 33 is
    // at 148 + 33 * 6 = 346 in 3.0 and at 118 + 33 * 4 = 250 in 2.0.
    const uint64_t entry = (v3 ? kHeaderSize3 : kHeaderSize2) + uint64_t{index} * entry_size;
    if (entry + entry_size > h.file_size) return GH_Err_Invalid_File_Format;
    const uint8_t* p = font->frame + entry;
    const auto width = static_cast<int16_t>(peek_u16(p));
    const uint32_t offset = v3 ? peek_u32(p + 2) : peek_u16(p + 2);
    if (offset >= h.file_size) return GH_Err_Invalid_File_Format;
    if (width < 0) return GH_Err_Invalid_Argument;

    // Bytes per row, rounded up: 12 pixels need 2 bytes.
    const uint32_t pitch = (uint32_t(width) + 7) >> 3;
    const uint32_t rows = h.pixel_height;
    // A bitmap may end at the resource's very end.
    if (offset + uint64_t{pitch} * rows > h.file_size) return GH_Err_Invalid_File_Format;

    GH_Bitmap* bitmap = &slot->bitmap;
    bitmap->width = width;
    bitmap->rows = static_cast<int>(rows);
    bitmap->pitch = static_cast<int>(pitch);
    bitmap->pixel_mode = GH_PIXEL_MODE_MONO;
    GH_Error error = gh_glyphslot_alloc_bitmap(slot, size_t{pitch} * rows);
    if (error) return error;
    // Column-major in the file: for each 8-pixel column, one byte per row from the top.
    const uint8_t* column = font->frame + offset;
    // With 16 rows and a pitch of 2, the byte for column 1, row 3 is read at offset + 19 and
    // stored at buffer[7].
    for (uint32_t c = 0; c < pitch; ++c, column += rows)
        for (uint32_t r = 0; r < rows; ++r) bitmap->buffer[size_t{r} * pitch + c] = column[r];

    slot->format = GH_GLYPH_FORMAT_BITMAP;
    slot->bitmap_left = 0;
    slot->bitmap_top = h.ascent;
    GH_Glyph_Metrics* m = &slot->metrics;
    // The format has no separate advance or side bearings in use here, so the bitmap width serves
    // as the advance.
    m->width = m->hori_advance = GH_Pos{width} * 64;
    m->height = static_cast<GH_Pos>(rows * 64);
    m->hori_bearing_x = 0;
    m->hori_bearing_y = GH_Pos{h.ascent} * 64;
    gh_synthesize_vertical_metrics(m, static_cast<GH_Pos>(rows * 64));
    return 0;
}

}  // namespace

// The size and slot records are the library's base types, as the driver keeps its own data in the
// face record alone. The entries for services, faces, sizes and glyphs are positional, so their
// order must follow GH_Driver_Class.
extern "C" const GH_Driver_Class winfnt_driver_class = {
    {GH_MODULE_FONT_DRIVER | GH_MODULE_DRIVER_NO_OUTLINES, sizeof(GH_DriverRec), "winfonts",
     0x10000, 0x20000, nullptr, nullptr, nullptr, winfnt_get_service},
    sizeof(FNT_FaceRec),
    sizeof(GH_SizeRec),
    sizeof(GH_GlyphSlotRec),
    FNT_Face_Init,
    FNT_Face_Done,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    gh_stub_set_char_sizes,
    gh_stub_set_pixel_sizes,
    FNT_Load_Glyph,
    nullptr,
    nullptr,
    nullptr,
    FNT_Size_Request,
    FNT_Size_Select,
};
