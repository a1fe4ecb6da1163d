// Faces: reference counting and destruction.
#include "core/ghobjs.h"

void destroy_face(GH_Memory memory, void* face_ptr, void* driver_ptr) {
    auto* face = static_cast<GH_Face>(face_ptr);
    auto* driver = static_cast<GH_Driver>(driver_ptr);
    if (face->autohint.finalizer) face->autohint.finalizer(face->autohint.data);
    if (face->generic.finalizer) face->generic.finalizer(face);
    if (driver->clazz->done_face) driver->clazz->done_face(face);
    GH_Stream_Free(face->stream, (face->face_flags & GH_FACE_FLAG_EXTERNAL_STREAM) != 0);
    face->stream = nullptr;
    gh_mem_free(memory, face->internal);
    gh_mem_free(memory, face);
}

extern "C" {

GH_Error GH_Reference_Face(GH_Face face) {
    if (!face) return GH_Err_Invalid_Face_Handle;
    face->internal->refcount++;
    return 0;
}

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

}  // extern "C"
