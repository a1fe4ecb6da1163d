// Faces: opening by asking the drivers in registry order, the retry for PostScript fonts inside
// an SFNT wrapper, the gate to the Mac container fallbacks, attaching files, reference counts
// and destruction.
#include <cstring>

#include "core/ghobjs.h"

namespace {

constexpr GH_Tag kTagTyp1 = GH_MAKE_TAG('t', 'y', 'p', '1');
constexpr GH_Tag kTagCid = GH_MAKE_TAG('C', 'I', 'D', ' ');
// Differs from kTagTyp1 only in case, and the case matters: the lower-case tag marks the whole
// wrapper, this one a table inside it.
constexpr GH_Tag kTagTYP1 = GH_MAKE_TAG('T', 'Y', 'P', '1');

// Tries a single driver. On failure everything made here is undone, but the stream stays with the
// caller, who may offer it to the next driver.
GH_Error open_face(GH_Driver driver, GH_Stream stream, int32_t face_index, int32_t num_params,
                   GH_Parameter* params, GH_Face* aface) {
    const GH_Driver_Class* clazz = driver->clazz;
    GH_Memory memory = driver->root.memory;
    GH_Error error = 0;
    auto* face = static_cast<GH_Face>(gh_mem_alloc(memory, clazz->face_object_size, &error));
    if (error) return error;
    auto* internal =
        static_cast<GH_Face_Internal>(gh_mem_alloc(memory, sizeof(GH_Face_InternalRec), &error));
    if (error) {
        gh_mem_free(memory, face);
        return error;
    }
    face->driver = driver;
    face->memory = memory;
    face->stream = stream;
    face->internal = internal;
    internal->refcount = 1;
    // Done before init_face, so the driver can already find the incremental interface while it
    // opens the font. The first matching parameter wins.
    for (int32_t i = 0; params && i < num_params; ++i) {
        if (params[i].tag == GH_PARAM_TAG_INCREMENTAL) {
            internal->incremental_interface = static_cast<GH_Incremental_Interface>(params[i].data);
            break;
        }
    }
    if (clazz->init_face) error = clazz->init_face(stream, face, face_index, num_params, params);
    if (!error) {
        // A face without a usable Unicode map still opens, only with no map chosen by this search;
        // other errors from the search make the opening fail.
        const GH_Error cmap_error = find_unicode_charmap(face);
        if (cmap_error && cmap_error != GH_Err_Invalid_CharMap_Handle) error = cmap_error;
    }
    if (error) {
        // done_face runs even when init_face failed, so a driver's done_face has to accept a face
        // that is only partly set up.
        destroy_charmaps(face, memory);
        if (clazz->done_face) clazz->done_face(face);
        gh_mem_free(memory, internal);
        gh_mem_free(memory, face);
        return error;
    }
    *aface = face;
    return 0;
}

}  // namespace

// A PostScript font inside an SFNT wrapper tagged 'typ1': the 'CID ' or 'TYP1' table holds the
// font program after a small header.
GH_Error open_face_PS_from_sfnt_stream(GH_Library library, GH_Stream stream, int32_t face_index,
                                       GH_Face* aface) noexcept {
    const uint32_t pos = GH_Stream_Pos(stream);
    GH_Error error = 0;
    // All later exits pass through here. An unknown format puts the stream back where it was on
    // entry, so that the next driver can try it; if that seek fails, its error replaces the first
    // one and the search for a driver ends.
    auto result = [&](GH_Error e) {
        if (e == GH_Err_Unknown_File_Format) {
            const GH_Error seek = GH_Stream_Seek(stream, pos);
            if (seek) e = seek;
        }
        return e;
    };
    const uint32_t tag = GH_Stream_ReadULong(stream, &error);
    if (error) return result(error);
    if (tag != kTagTyp1) return result(GH_Err_Unknown_File_Format);
    const uint16_t num_tables = GH_Stream_ReadUShort(stream, &error);
    if (error) return result(error);
    // Completes a 12-byte header: 4 for the tag, 2 for the table count and 6 skipped. Entries of
    // 16 bytes follow, each with a tag, 4 skipped bytes, an offset and a length.
    if ((error = GH_Stream_Skip(stream, 6)) != 0) return result(error);
    if (num_tables == 0) return result(GH_Err_Table_Missing);
    bool is_cid = false;
    uint32_t offset = 0, length = 0;
    bool found = false;
    int32_t counter = -1;
    for (uint16_t i = 0; i < num_tables && !found; ++i) {
        const uint32_t t = GH_Stream_ReadULong(stream, &error);
        if (!error) error = GH_Stream_Skip(stream, 4);
        const uint32_t off = error ? 0 : GH_Stream_ReadULong(stream, &error);
        const uint32_t len = error ? 0 : GH_Stream_ReadULong(stream, &error);
        if (error) return result(error);
        uint32_t skip;
        if (t == kTagCid)
            skip = 22;
        else if (t == kTagTYP1)
            skip = 24;
        else
            continue;
        if (len < skip) continue;  // too short to hold the header it skips
        // Counts only the font tables that are long enough, so face_index is an index among those.
        // With TYP1, 'CID ' and TYP1 tables in this order, index 1 picks the 'CID ' table. A
        // negative index takes the first.
        ++counter;
        if (face_index < 0 || counter == face_index) {
            is_cid = t == kTagCid;
            // A TYP1 table at offset 100 with length 1024 gives offset 124 and length 1000.
            offset = off + skip;
            length = len - skip;
            found = true;
        }
    }
    if (!found) return result(GH_Err_Table_Missing);
    // The sum is formed in 64 bits, because pos + offset could wrap in 32 bits and pass the test.
    if (uint64_t{pos} + offset > stream->size) return result(GH_Err_Invalid_Stream_Operation);
    if ((error = GH_Stream_Seek(stream, pos + offset)) != 0) return result(error);
    // The length comes from the file: never allocate more than the stream can deliver.
    if (length > stream->size - GH_Stream_Pos(stream)) return result(GH_Err_Invalid_Table);
    GH_Memory memory = library->memory;
    auto* block = static_cast<uint8_t*>(gh_mem_alloc(memory, length, &error));
    if (error) return result(error);
    if ((error = GH_Stream_Read(stream, block, length)) != 0) {
        gh_mem_free(memory, block);
        return result(error);
    }
    // The block now belongs to open_face_from_buffer, so it is not freed here on failure. The face
    // index has already chosen the table, so the font inside is opened as face 0, while a negative
    // index is passed on unchanged.
    error = open_face_from_buffer(library, block, length, face_index < 0 ? face_index : 0,
                                  is_cid ? "t1cid" : "type1", aface);
    return result(error);
}

// Takes over base, also on failure: it is freed directly when no stream record can be allocated,
// and is otherwise left to the stream's close callback.
GH_Error open_face_from_buffer(GH_Library library, uint8_t* base, uint32_t size, int32_t face_index,
                               const char* driver_name, GH_Face* aface) noexcept {
    if (!base) return GH_Err_Invalid_Argument;
    GH_Memory memory = library->memory;
    GH_Error error = 0;
    auto* stream = static_cast<GH_Stream>(gh_mem_alloc(memory, sizeof(GH_StreamRec), &error));
    if (error) {
        gh_mem_free(memory, base);
        return error;
    }
    GH_Stream_OpenMemory(stream, base, size);
    stream->close = memory_stream_close;
    stream->memory = memory;
    GH_Open_Args args{};
    args.flags = GH_OPEN_STREAM;
    args.stream = stream;
    if (driver_name) {
        // If the named module is not registered and the lookup gives null, GH_Open_Face ignores
        // the flag and tries the drivers in order.
        args.flags |= GH_OPEN_DRIVER;
        args.driver = GH_Get_Module(library, driver_name);
    }
    error = GH_Open_Face(library, &args, face_index, aface);
    if (!error) {
        // GH_Open_Face marks the stream as the client's because it came in through GH_OPEN_STREAM.
        // Clearing the flag hands it to the face, so that destroy_face releases the stream record
        // too.
        if (*aface) (*aface)->face_flags &= ~GH_FACE_FLAG_EXTERNAL_STREAM;
    } else {
        GH_Stream_Close(stream);
        gh_mem_free(memory, stream);
    }
    return error;
}

void destroy_size(GH_Memory memory, void* size_ptr, void* driver_ptr) {
    auto* size = static_cast<GH_Size>(size_ptr);
    auto* driver = static_cast<GH_Driver>(driver_ptr);
    if (size->generic.finalizer) size->generic.finalizer(size);
    if (driver->clazz->done_size) driver->clazz->done_size(size);
    gh_mem_free(memory, size->internal);
    gh_mem_free(memory, size);
}

// The order matters: slots and sizes go while the driver's face data still exists, since
// destroy_size calls the driver, and the stream goes after done_face, so the driver can still use
// it there.
void destroy_face(GH_Memory memory, void* face_ptr, void* driver_ptr) {
    auto* face = static_cast<GH_Face>(face_ptr);
    auto* driver = static_cast<GH_Driver>(driver_ptr);
    if (face->autohint.finalizer) face->autohint.finalizer(face->autohint.data);
    while (face->glyph) GH_Done_GlyphSlot(face->glyph);
    GH_List_Finalize(&face->sizes_list, destroy_size, memory, driver);
    face->size = nullptr;
    if (face->generic.finalizer) face->generic.finalizer(face);
    destroy_charmaps(face, memory);
    if (driver->clazz->done_face) driver->clazz->done_face(face);
    GH_Stream_Free(face->stream, (face->face_flags & GH_FACE_FLAG_EXTERNAL_STREAM) != 0);
    face->stream = nullptr;
    gh_mem_free(memory, face->internal);
    gh_mem_free(memory, face);
}

extern "C" {

GH_Error GH_Open_Face(GH_Library library, const GH_Open_Args* args, int32_t face_index,
                      GH_Face* aface) {
    if ((!aface && face_index >= 0) || !args) return GH_Err_Invalid_Argument;
    if (!library) return GH_Err_Invalid_Library_Handle;
    const bool external = (args->flags & GH_OPEN_STREAM) && args->stream;
    // These are declared ahead of the first goto, because C++ does not allow a jump into the scope
    // of an initialised variable past its declaration.
    GH_Stream stream = nullptr;
    GH_Face face = nullptr;
    GH_ListNode node = nullptr;
    GH_Error error = GH_Stream_New(library, args, &stream);
    if (error) goto Fallbacks;

    if ((args->flags & GH_OPEN_DRIVER) && args->driver) {
        GH_Module module = args->driver;
        if (!(module->clazz->module_flags & GH_MODULE_FONT_DRIVER)) {
            error = GH_Err_Invalid_Handle;
            goto Fail;
        }
        const bool with_params = args->flags & GH_OPEN_PARAMS;
        error = open_face(reinterpret_cast<GH_Driver>(module), stream, face_index,
                          with_params ? args->num_params : 0, with_params ? args->params : nullptr,
                          &face);
        if (error) goto Fail;
    } else {
        // This error remains if no font driver is registered at all.
        error = GH_Err_Missing_Module;
        const bool with_params = args->flags & GH_OPEN_PARAMS;
        for (unsigned m = 0; m < library->num_modules; ++m) {
            GH_Module module = library->modules[m];
            if (!(module->clazz->module_flags & GH_MODULE_FONT_DRIVER)) continue;
            error = open_face(reinterpret_cast<GH_Driver>(module), stream, face_index,
                              with_params ? args->num_params : 0,
                              with_params ? args->params : nullptr, &face);
            if (!error) break;
            // The TrueType driver may accept the wrapper and then miss the tables it needs, as
            // with a PostScript font in SFNT form. The stream is rewound and the font program
            // inside is tried. If that reports an unknown format, the loop goes on to the next
            // driver.
            if (std::strcmp(module->clazz->module_name, "truetype") == 0 &&
                error == GH_Err_Table_Missing) {
                if (GH_Stream_Seek(stream, 0)) {
                    error = GH_Err_Table_Missing;
                    break;
                }
                error = open_face_PS_from_sfnt_stream(library, stream, face_index, aface);
                if (!error) {
                    // The new face reads from its own memory block, so the original stream is no
                    // longer needed.
                    GH_Stream_Free(stream, external);
                    return 0;
                }
            }
            // Only an unknown format lets the next driver try. Any other error ends the search and
            // is the one reported, unless the fallbacks below replace it.
            if (error != GH_Err_Unknown_File_Format) break;
        }
        if (error) goto Fallbacks;
    }

    if (external) face->face_flags |= GH_FACE_FLAG_EXTERNAL_STREAM;
    {
        GH_Driver driver = face->driver;
        node = static_cast<GH_ListNode>(
            gh_mem_alloc(driver->root.memory, sizeof(GH_ListNodeRec), &error));
        if (error) goto Fail;
        node->data = face;
        GH_List_Add(&driver->faces_list, node);
        // A negative index asks about the font only, so no glyph slot or size is made for it.
        if (face_index >= 0) {
            error = GH_New_GlyphSlot(face, nullptr);
            if (error) goto Fail;
            GH_Size size = nullptr;
            error = GH_New_Size(face, &size);
            if (error) goto Fail;
            face->size = size;
        }
    }

    if (face->face_flags & GH_FACE_FLAG_SCALABLE) {
        // Some fonts store the height with a negative sign; -1200 becomes 1200.
        if (face->height < 0) face->height = static_cast<int16_t>(-face->height);
        if (!(face->face_flags & GH_FACE_FLAG_VERTICAL)) face->max_advance_height = face->height;
    }
    if (face->face_flags & GH_FACE_FLAG_FIXED_SIZES) {
        for (int32_t i = 0; i < face->num_fixed_sizes; ++i) {
            GH_Bitmap_Size* s = &face->available_sizes[i];
            if (s->height < 0) s->height = static_cast<int16_t>(-s->height);
            if (s->x_ppem < 0) s->x_ppem = -s->x_ppem;
            if (s->y_ppem < 0) s->y_ppem = -s->y_ppem;
        }
    }
    GH_Set_Transform(face, nullptr, nullptr);
    // aface can be null only with a negative index. The face is then closed at once, and the
    // return value alone tells whether the font can be opened.
    if (aface)
        *aface = face;
    else
        GH_Done_Face(face);
    return 0;

Fallbacks:
    // Also reached when the stream itself could not be opened. Only these three errors lead to the
    // Mac containers; others go straight to the cleanup.
    if (error == GH_Err_Unknown_File_Format || error == GH_Err_Cannot_Open_Stream ||
        error == GH_Err_Invalid_Stream_Operation) {
        GH_Face mac_face = nullptr;
        const GH_Error mac = gh_open_face_mac_fallbacks(library, stream, args, face_index,
                                                        aface ? aface : &mac_face);
        if (!mac) {
            GH_Stream_Free(stream, external);
            return 0;
        }
        error = mac;
    }

Fail:
    // Undoes whatever was reached: face is null if no driver opened the font, and node is null if
    // the face was not yet in the driver's list.
    if (face) {
        GH_Driver driver = face->driver;
        if (node) {
            GH_List_Remove(&driver->faces_list, node);
            gh_mem_free(driver->root.memory, node);
        }
        // The face's stream is the one released below.
        face->stream = nullptr;
        destroy_face(driver->root.memory, face, driver);
    }
    GH_Stream_Free(stream, external);
    return error;
}

GH_Error GH_New_Face(GH_Library library, const char* pathname, int32_t face_index, GH_Face* aface) {
    if (!pathname) return GH_Err_Invalid_Argument;
    GH_Open_Args args{};
    args.flags = GH_OPEN_PATHNAME;
    args.pathname = pathname;
    return GH_Open_Face(library, &args, face_index, aface);
}

GH_Error GH_New_Memory_Face(GH_Library library, const uint8_t* base, ptrdiff_t size,
                            int32_t face_index, GH_Face* aface) {
    if (!base) return GH_Err_Invalid_Argument;
    GH_Open_Args args{};
    args.flags = GH_OPEN_MEMORY;
    args.memory_base = base;
    args.memory_size = size;
    return GH_Open_Face(library, &args, face_index, aface);
}

GH_Error GH_Reference_Face(GH_Face face) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    face->internal->refcount++;
    return 0;
}

// Gives up one reference; only the last one destroys the face. The face must still be in its
// driver's list, which GH_Open_Face fills, or it is refused with an error and not freed.
GH_Error GH_Done_Face(GH_Face face) {
    if (!face || !face->driver) return GH_Err_Invalid_Face_Handle;
    if (--face->internal->refcount > 0) return 0;
    GH_Driver driver = face->driver;
    GH_Memory memory = driver->root.memory;
    GH_ListNode node = GH_List_Find(&driver->faces_list, face);
    if (!node) return GH_Err_Invalid_Face_Handle;
    GH_List_Remove(&driver->faces_list, node);
    gh_mem_free(memory, node);
    destroy_face(memory, face, driver);
    return 0;
}

GH_Error GH_Attach_File(GH_Face face, const char* pathname) {
    if (!pathname) return GH_Err_Invalid_Argument;
    GH_Open_Args args{};
    args.flags = GH_OPEN_PATHNAME;
    args.pathname = pathname;
    return GH_Attach_Stream(face, &args);
}

GH_Error GH_Attach_Stream(GH_Face face, const GH_Open_Args* args) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    GH_Driver driver = face->driver;
    if (!driver) return GH_Err_Invalid_Driver_Handle;
    GH_Stream stream = nullptr;
    GH_Error error = GH_Stream_New(driver->root.library, args, &stream);
    if (error) return error;
    error = driver->clazz->attach_file ? driver->clazz->attach_file(face, stream)
                                       : GH_Err_Unimplemented_Feature;
    // The stream is released as soon as the driver returns, so attach_file must have read what it
    // needs by then. A stream supplied by the client is marked as external.
    GH_Stream_Free(stream, (args->flags & GH_OPEN_STREAM) && args->stream);
    return error;
}

}  // extern "C"
