// Mac font containers: resource forks (bare, in MacBinary, AppleSingle or AppleDouble files, or
// beside the data file under the names other systems give them), their 'sfnt' resources and the
// 'POST' pieces of a Type 1 font reassembled into PFB segments.
#include <algorithm>
#include <cstring>

#include "core/ghobjs.h"

namespace {

// Finds a resource fork, reads its map and opens the fonts in it. gh_open_face_mac_fallbacks tries
// the given stream first and then, if it has a path name, the places that GH_Raccess_Guess
// proposes; each candidate goes to IsMacResource with the offset of its fork. That function reads
// the fork header, looks up the resources of one tag and hands their offsets to read_lwfn or
// read_dfont. These offsets are absolute stream positions, not relative to the fork.
constexpr uint32_t kAppleSingleMagic = 0x00051600;
constexpr uint32_t kAppleDoubleMagic = 0x00051607;
constexpr uint32_t kResourceForkEntry = 2;
constexpr uint32_t kTagPOST = GH_MAKE_TAG('P', 'O', 'S', 'T');
constexpr uint32_t kTagSfnt = GH_MAKE_TAG('s', 'f', 'n', 't');
constexpr int kRaccessRules = 9;

// The AppleSingle or AppleDouble file in stream: the offset of its resource fork.
GH_Error raccess_guess_apple_generic(GH_Stream stream, uint32_t magic, int32_t* offset) {
    // Reads from the current position, so the caller must have the stream at its start. After the
    // magic come a version, 16 skipped bytes and the entry count; each entry is 12 bytes long: id,
    // offset and length.
    GH_Error error = 0;
    const uint32_t found = GH_Stream_ReadULong(stream, &error);
    if (error) return error;
    if (found != magic) return GH_Err_Unknown_File_Format;
    GH_Stream_ReadULong(stream, &error);  // version
    if (!error) error = GH_Stream_Skip(stream, 16);
    if (error) return error;
    const uint16_t entries = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    if (entries == 0) return GH_Err_Unknown_File_Format;
    for (uint16_t i = 0; i < entries; ++i) {
        const uint32_t id = GH_Stream_ReadULong(stream, &error);
        if (error) return error;
        if (id == kResourceForkEntry) {
            const uint32_t fork = GH_Stream_ReadULong(stream, &error);
            if (!error) GH_Stream_ReadULong(stream, &error);  // length
            if (error) return error;
            *offset = static_cast<int32_t>(fork);
            return 0;
        }
        if ((error = GH_Stream_Skip(stream, 8))) return error;
    }
    return GH_Err_Unknown_File_Format;
}

// name with insertion placed before its base name.
GH_Error raccess_make_file_name(GH_Memory memory, const char* name, const char* insertion,
                                char** result) {
    *result = nullptr;
    // For dir/font and ._ the result is dir/._font; without a slash the insertion goes before the
    // whole name. The last copy takes the terminating null along, and the caller frees the result.
    const size_t n = std::strlen(name), m = std::strlen(insertion);
    GH_Error error = 0;
    auto* out = static_cast<char*>(gh_mem_alloc(memory, ptrdiff_t(n + m + 1), &error));
    if (error) return error;
    const char* slash = std::strrchr(name, '/');
    const size_t dir = slash ? size_t(slash - name) + 1 : 0;
    std::memcpy(out, name, dir);
    std::memcpy(out + dir, insertion, m);
    std::memcpy(out + dir + m, name + dir, n - dir + 1);
    *result = out;
    return 0;
}

// name with suffix appended.
GH_Error raccess_append(GH_Memory memory, const char* name, const char* suffix, char** result) {
    *result = nullptr;
    const size_t n = std::strlen(name), m = std::strlen(suffix);
    // Tested by subtraction, so that n + m + 1 cannot wrap before it is compared.
    if (n > static_cast<size_t>(PTRDIFF_MAX) - m - 1) return GH_Err_Array_Too_Large;
    GH_Error error = 0;
    auto* out = static_cast<char*>(gh_mem_alloc(memory, ptrdiff_t(n + m + 1), &error));
    if (error) return error;
    std::memcpy(out, name, n);
    std::memcpy(out + n, suffix, m + 1);
    *result = out;
    return 0;
}

// The file name as an AppleDouble file holding the fork.
GH_Error apple_double_file(GH_Library library, const char* name, int32_t* offset) {
    GH_Open_Args args{};
    args.flags = GH_OPEN_PATHNAME;
    args.pathname = name;
    GH_Stream stream = nullptr;
    GH_Error error = GH_Stream_New(library, &args, &stream);
    if (error) return stream ? error : GH_Err_Cannot_Open_Stream;
    error = raccess_guess_apple_generic(stream, kAppleDoubleMagic, offset);
    GH_Stream_Free(stream, 0);
    return error;
}

using RaccessRule = GH_Error (*)(GH_Library library, GH_Stream stream, const char* base_name,
                                 char** new_name, int32_t* offset);

// Rules that insert text before the base name: the sidecar file is an AppleDouble file
// (double) or a bare fork.
template <const char* kInsertion, bool kDouble>
GH_Error raccess_guess_inserted(GH_Library library, GH_Stream, const char* base_name,
                                char** new_name, int32_t* offset) {
    // A double file must be opened here, since the fork's offset stands in its header. A bare
    // fork's name is returned without a look at the disk, so a missing file shows up only when
    // gh_open_face_mac_fallbacks opens it. new_name is set only on success, which leaves the
    // caller nothing to free after an error.
    char* name = nullptr;
    GH_Error error = raccess_make_file_name(library->memory, base_name, kInsertion, &name);
    if (error) return error;
    if (!kDouble) {
        *new_name = name;
        *offset = 0;
        return 0;
    }
    error = apple_double_file(library, name, offset);
    if (error) {
        gh_mem_free(library->memory, name);
        return error;
    }
    *new_name = name;
    return 0;
}

// Builds a path under which the system shows the file's own resource fork, so the fork starts at
// offset 0. Whether it exists is not tested here.
template <const char* kSuffix>
GH_Error raccess_guess_darwin(GH_Library library, GH_Stream, const char* base_name, char** new_name,
                              int32_t* offset) {
    GH_Error error = raccess_append(library->memory, base_name, kSuffix, new_name);
    if (!error) *offset = 0;
    return error;
}

// The file itself is the container, so new_name is not set, and the caller combines the original
// path name with the offset found.
template <uint32_t kMagic>
GH_Error raccess_guess_apple(GH_Library, GH_Stream stream, const char*, char**, int32_t* offset) {
    if (!stream) return GH_Err_Cannot_Open_Stream;
    return raccess_guess_apple_generic(stream, kMagic, offset);
}

// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kDarwinUfs[] = "._";
constexpr char kNewVfs[] = "/..namedfork/rsrc";
constexpr char kHfsPlus[] = "/rsrc";
constexpr char kVfat[] = "resource.frk/";
constexpr char kLinuxCap[] = ".resource/";
constexpr char kLinuxDouble[] = "%";
constexpr char kNetatalk[] = ".AppleDouble/";

// gh_open_face_mac_fallbacks goes through the results in this order and stops at the first that
// yields a face. is_darwin_rule knows its two rules by index, so moving rows means changing it
// too.
const RaccessRule gh_raccess_guess_table[kRaccessRules] = {
    raccess_guess_apple<kAppleDoubleMagic>,      // apple double
    raccess_guess_apple<kAppleSingleMagic>,      // apple single
    raccess_guess_inserted<kDarwinUfs, true>,    // darwin ufs export
    raccess_guess_darwin<kNewVfs>,               // darwin newvfs
    raccess_guess_darwin<kHfsPlus>,              // darwin hfsplus
    raccess_guess_inserted<kVfat, false>,        // vfat
    raccess_guess_inserted<kLinuxCap, false>,    // linux cap
    raccess_guess_inserted<kLinuxDouble, true>,  // linux double
    raccess_guess_inserted<kNetatalk, true>,     // linux netatalk
};

// Both paths lead to the same fork, so once one of them gives no font, gh_open_face_mac_fallbacks
// does not try the other.
bool is_darwin_rule(int i) {
    return i == 3 || i == 4;
}

struct ResourceRef {
    uint16_t id;
    uint32_t offset;
};

// A Type 1 font from 'POST' resources, reassembled as PFB segments.
GH_Error read_lwfn(GH_Library library, GH_Stream stream, const int32_t* offsets, int32_t count,
                   GH_Face* aface) {
    // The first pass adds up the sizes and the second copies. Each resource counts as its length
    // plus 6 bytes for a segment header; the two extra bytes allocated hold the end marker.
    GH_Memory memory = library->memory;
    GH_Error error = 0;
    // Every length is checked against the stream before the sum is allocated.
    uint64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(offsets[i])))) return error;
        const uint32_t len = GH_Stream_ReadULong(stream, &error);
        if (error) return error;
        if (len > stream->size - stream->pos) return GH_Err_Cannot_Open_Resource;
        total += uint64_t{len} + 6;
    }
    if (total + 2 > UINT32_MAX) return GH_Err_Cannot_Open_Resource;
    const auto size = static_cast<uint32_t>(total);
    auto* block = static_cast<uint8_t*>(gh_mem_alloc(memory, ptrdiff_t(size) + 2, &error));
    if (error) return error;

    auto put_length = [&](uint32_t at, uint32_t len) {
        for (int k = 0; k < 4; ++k) block[at + k] = static_cast<uint8_t>(len >> (8 * k));
    };
    // Neighbouring resources of one type share a segment, so its length is known only when the
    // type changes, and header remembers where to write it. For types 1, 1, 2 with 100, 50 and 200
    // data bytes, the first segment fills bytes 0 to 155 with length 150, and the second header
    // starts at 156.
    uint32_t pos = 6, header = 2, cur_len = 0;
    int cur_type = 1;
    block[0] = 0x80;
    block[1] = 1;
    for (int32_t i = 0; i < count; ++i) {
        if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(offsets[i])))) break;
        uint32_t len = GH_Stream_ReadULong(stream, &error);
        const uint16_t flags = error ? 0 : GH_Stream_ReadUShort(stream, &error);
        if (error) break;
        const int type = flags >> 8;
        if (type == 0) continue;  // comment
        // The stored length includes the two flag bytes just read, so 102 means 100 bytes of data;
        // 2 or less counts as empty.
        len = len < 3 ? 0 : len - 2;
        if (type == cur_type) {
            cur_len += len;
        } else {
            put_length(header, cur_len);
            if (type == 5) break;  // end of font
            // The sum allows one header per resource, but the opening type 1 segment is an extra
            // one when the first resource has another type, so the room must be checked.
            if (pos + 6 > size) {
                error = GH_Err_Cannot_Open_Resource;
                break;
            }
            block[pos] = 0x80;
            block[pos + 1] = static_cast<uint8_t>(type);
            header = pos + 2;
            pos += 6;
            cur_len = len;
        }
        if (len > size - pos) {
            error = GH_Err_Cannot_Open_Resource;
            break;
        }
        if ((error = GH_Stream_Read(stream, block + pos, len))) break;
        pos += len;
        cur_type = type;
    }
    if (error) {
        gh_mem_free(memory, block);
        return error;
    }
    // The end marker is a segment start without a length. Once passed to the call below, the block
    // is not touched here again, even on error.
    block[pos] = 0x80;
    block[pos + 1] = 3;
    put_length(header, cur_len);
    return open_face_from_buffer(library, block, pos + 2, 0, "type1", aface);
}

// The face_index-th 'sfnt' resource (modulo their count) as a font.
GH_Error read_dfont(GH_Library library, GH_Stream stream, const int32_t* offsets, int32_t count,
                    int32_t face_index, GH_Face* aface) {
    // With three resources, face_index 4 picks resource 1, and a negative index picks resource 0.
    // count must not be 0; GH_Raccess_Get_DataOffsets ensures that by adding one to the stored
    // count.
    int32_t index = face_index % count;
    if (index < 0) index = 0;
    GH_Error error = GH_Stream_Seek(stream, static_cast<uint32_t>(offsets[index]));
    const uint32_t length = error ? 0 : GH_Stream_ReadULong(stream, &error);
    if (error) return error;
    if (length == 0xFFFFFFFF) return GH_Err_Cannot_Open_Resource;
    // Remembered because the first attempt moves the stream. If that attempt fails for any reason,
    // the resource is read into memory from here and opened as a plain font file.
    const uint32_t data = stream->pos;
    error = open_face_PS_from_sfnt_stream(library, stream, index, aface);
    if (!error) return 0;
    if ((error = GH_Stream_Seek(stream, data))) return error;
    if (length > stream->size - data) return GH_Err_Cannot_Open_Resource;
    GH_Memory memory = library->memory;
    auto* block = static_cast<uint8_t*>(gh_mem_alloc(memory, length, &error));
    if (error) return error;
    if ((error = GH_Stream_Read(stream, block, length))) {
        gh_mem_free(memory, block);
        return error;
    }
    const bool otto = length > 4 && std::memcmp(block, "OTTO", 4) == 0;
    error = open_face_from_buffer(library, block, length, 0, otto ? "cff" : "truetype", aface);
    // The buffer holds just one of the resources, so the face is told how many the fork has.
    if (!error && aface && *aface) (*aface)->num_faces = count;
    return error;
}

}  // namespace

GH_Error IsMacResource(GH_Library library, GH_Stream stream, int32_t fork_offset,
                       int32_t face_index, GH_Face* aface) noexcept {
    // The sfnt lookup runs only if the POST lookup fails; once POST resources are found, an error
    // in them is final. Together they form one font, hence only index 0 or -1. offsets stays null
    // after a failed lookup, so the second call overwrites nothing that needs freeing.
    int32_t map_offset = 0, data_offset = 0;
    GH_Error error =
        GH_Raccess_Get_HeaderInfo(library, stream, fork_offset, &map_offset, &data_offset);
    if (error) return error;
    int32_t* offsets = nullptr;
    int32_t count = 0;
    error = GH_Raccess_Get_DataOffsets(library, stream, map_offset, data_offset, kTagPOST, &offsets,
                                       &count);
    if (!error) {
        if (face_index != 0 && face_index != -1) {
            error = GH_Err_Cannot_Open_Resource;
        } else {
            error = read_lwfn(library, stream, offsets, count, aface);
            if (!error && aface && *aface) (*aface)->num_faces = 1;
        }
    } else {
        error = GH_Raccess_Get_DataOffsets(library, stream, map_offset, data_offset, kTagSfnt,
                                           &offsets, &count);
        if (!error) error = read_dfont(library, stream, offsets, count, face_index, aface);
    }
    gh_mem_free(library->memory, offsets);
    return error;
}

GH_Error gh_open_face_mac_fallbacks(GH_Library library, GH_Stream stream, const GH_Open_Args* args,
                                    int32_t face_index, GH_Face* aface) noexcept {
    // MacBinary, else a bare resource fork.
    GH_Error error = GH_Err_Invalid_Stream_Operation;
    if (stream) {
        uint8_t head[128];
        error = GH_Stream_Seek(stream, 0);
        if (!error) error = GH_Stream_Read(stream, head, sizeof head);
        if (!error) {
            const int name_len = head[1];
            // The limit on the name length also keeps the last index tested at 35 or below, within
            // head.
            const bool macbinary = head[0] == 0 && head[74] == 0 && head[82] == 0 &&
                                   name_len >= 1 && name_len <= 33 && head[63] == 0 &&
                                   head[2 + name_len] == 0;
            error = GH_Err_Unknown_File_Format;
            if (macbinary) {
                const uint32_t dlen = uint32_t{head[83]} << 24 | uint32_t{head[84]} << 16 |
                                      uint32_t{head[85]} << 8 | head[86];
                // The fork follows the 128-byte header and the data fork, padded to a multiple of
                // 128: for 300 bytes, 128 + 384 = 512. The sum is 64 bits wide because dlen can be
                // close to the 32-bit limit.
                const uint64_t fork = 128 + ((uint64_t{dlen} + 127) & ~uint64_t{127});
                if (fork <= INT32_MAX)
                    error = IsMacResource(library, stream, static_cast<int32_t>(fork), face_index,
                                          aface);
            }
            if (error == GH_Err_Unknown_File_Format)
                error = IsMacResource(library, stream, 0, face_index, aface);
        }
    }
    // Only these two errors lead on to the guesses; others, such as a bad index into a POST font
    // that was found, are final. A null stream gets here too, with the error set at the top.
    if ((error == GH_Err_Unknown_File_Format || error == GH_Err_Invalid_Stream_Operation) &&
        (args->flags & GH_OPEN_PATHNAME)) {
        char* names[kRaccessRules];
        int32_t offsets[kRaccessRules];
        GH_Error errors[kRaccessRules];
        GH_Raccess_Guess(library, stream, args->pathname, names, offsets, errors);
        bool darwin_empty = false;
        error = GH_Err_Unknown_File_Format;
        for (int i = 0; i < kRaccessRules; ++i) {
            if ((is_darwin_rule(i) && darwin_empty) || errors[i]) continue;
            GH_Open_Args open{};
            open.flags = GH_OPEN_PATHNAME;
            // A rule that gave no name means the original file, which is opened a second time.
            open.pathname = names[i] ? names[i] : args->pathname;
            GH_Stream fork = nullptr;
            GH_Error e = GH_Stream_New(library, &open, &fork);
            if (e) {
                if (is_darwin_rule(i) && e == GH_Err_Cannot_Open_Stream) darwin_empty = true;
                continue;
            }
            e = IsMacResource(library, fork, offsets[i], face_index, aface);
            GH_Stream_Free(fork, 0);
            if (!e) {
                error = 0;
                break;
            }
            if (is_darwin_rule(i)) darwin_empty = true;
        }
        for (char* name : names) gh_mem_free(library->memory, name);
        if (error) error = GH_Err_Unknown_File_Format;
    }
    return error;
}

extern "C" {

void GH_Raccess_Guess(GH_Library library, GH_Stream stream, const char* base_name, char** new_names,
                      int32_t* offsets, GH_Error* errors) {
    // Each rule starts at the beginning of the stream. A null stream is allowed, and then the two
    // rules that read the file itself fail. A failed rule leaves its name null; names that are set
    // belong to the caller, who frees them with library->memory.
    for (int i = 0; i < kRaccessRules; ++i) {
        new_names[i] = nullptr;
        offsets[i] = 0;
        if (stream) {
            errors[i] = GH_Stream_Seek(stream, 0);
            if (errors[i]) continue;
        }
        errors[i] =
            gh_raccess_guess_table[i](library, stream, base_name, &new_names[i], &offsets[i]);
    }
}

GH_Error GH_Raccess_Get_HeaderInfo(GH_Library, GH_Stream stream, int32_t fork_offset,
                                   int32_t* map_offset, int32_t* data_offset) {
    GH_Error error = GH_Stream_Seek(stream, static_cast<uint32_t>(fork_offset));
    if (error) return error;
    uint8_t head[16];
    if ((error = GH_Stream_Read(stream, head, 16))) return error;
    auto u32 = [&](int at) {
        return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 |
               uint32_t{head[at + 2]} << 8 | head[at + 3];
    };
    // Both values count from the start of the fork, and 64 bits keep the sums from wrapping before
    // the range test.
    const uint64_t data = uint64_t(uint32_t(fork_offset)) + u32(0);
    const uint64_t map = uint64_t(uint32_t(fork_offset)) + u32(4);
    const uint64_t data_len = u32(8);
    if (data > INT32_MAX || map > INT32_MAX) return GH_Err_Unknown_File_Format;
    *data_offset = static_cast<int32_t>(data);
    // The map must follow the data directly and cannot lie at the fork's start. With the fork at 0
    // and 1000 bytes of data at 256, the map must be at 1256.
    if (data + data_len != map || map == uint32_t(fork_offset)) return GH_Err_Unknown_File_Format;
    if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(map)))) return error;
    uint8_t copy[16];
    if ((error = GH_Stream_Read(stream, copy, 16))) return error;
    // The map opens with a copy of the fork header, and a copy left as zeros is accepted as well.
    bool zero = true;
    for (uint8_t b : copy) zero = zero && b == 0;
    if (!zero && std::memcmp(copy, head, 16) != 0) return GH_Err_Unknown_File_Format;
    // Steps to byte 24 of the map, where the offset of the type list stands. map_offset then
    // receives the position of that list, not of the map: 1256 + 28 = 1284 for a stored offset of
    // 28.
    if ((error = GH_Stream_Skip(stream, 8))) return error;
    const uint16_t type_list = GH_Stream_ReadUShort(stream, &error);
    if (error) return error;
    if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(map + type_list)))) return error;
    *map_offset = static_cast<int32_t>(map + type_list);
    return 0;
}

GH_Error GH_Raccess_Get_DataOffsets(GH_Library library, GH_Stream stream, int32_t map_offset,
                                    int32_t data_offset, uint32_t tag, int32_t** offsets,
                                    int32_t* count) {
    *offsets = nullptr;
    *count = 0;
    GH_Error error = GH_Stream_Seek(stream, static_cast<uint32_t>(map_offset));
    // Counts are stored less one, here and for the references, so a successful result has at least
    // one offset.
    const int32_t types = error ? 0 : GH_Stream_ReadUShort(stream, &error) + 1;
    if (error) return error;
    for (int32_t i = 0; i < types; ++i) {
        const uint32_t type = GH_Stream_ReadULong(stream, &error);
        const int32_t n = error ? 0 : GH_Stream_ReadUShort(stream, &error) + 1;
        const uint16_t ref_list = error ? 0 : GH_Stream_ReadUShort(stream, &error);
        if (error) return error;
        if (type != tag) continue;
        // The reference list is placed relative to the type list. Seeking there loses the loop's
        // place, so this branch always returns and only the first entry with the tag is used.
        if ((error = GH_Stream_Seek(stream, static_cast<uint32_t>(map_offset) + ref_list)))
            return error;
        GH_Memory memory = library->memory;
        auto* refs = gh_new_array<ResourceRef>(memory, n, &error);
        if (error) return error;
        for (int32_t k = 0; k < n && !error; ++k) {
            refs[k].id = GH_Stream_ReadUShort(stream, &error);
            if (!error) GH_Stream_ReadUShort(stream, &error);  // name offset
            const uint32_t attr_offset = error ? 0 : GH_Stream_ReadULong(stream, &error);
            if (!error) GH_Stream_ReadULong(stream, &error);  // handle
            // The top byte holds attributes and the low 24 bits the offset from data_offset:
            // 0x20000100 gives 256.
            refs[k].offset = attr_offset & 0xFFFFFF;
        }
        if (!error) {
            // The pieces of a POST font must be joined in order of id, which need not be the order
            // of the list; equal ids keep their list order.
            std::stable_sort(refs, refs + n, [](const ResourceRef& a, const ResourceRef& b) {
                return a.id < b.id;
            });
            int32_t* out = gh_new_array<int32_t>(memory, n, &error);
            if (!error) {
                for (int32_t k = 0; k < n; ++k)
                    out[k] = static_cast<int32_t>(uint32_t(data_offset) + refs[k].offset);
                *offsets = out;
                *count = n;
            }
        }
        gh_mem_free(memory, refs);
        return error;
    }
    return GH_Err_Cannot_Open_Resource;
}

}  // extern "C"
