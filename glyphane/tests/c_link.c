/* Plain C program linked against libglyphane.so. */
#include <stdio.h>

#include "glyphane.h"
#include "glyphane_cache.h"

/* Stands in as the manager's face opener. It clears the output and refuses each request, so the
   lookup in main gets this one error code back and needs no font file. */
static GH_Error no_face(GHC_FaceID face_id, GH_Library library, void* data, GH_Face* aface) {
    (void)face_id;
    (void)library;
    (void)data;
    *aface = NULL;
    return GH_Err_Cannot_Open_Resource;
}

int main(void) {
    GH_Library library;
    GH_Outline outline;
    GH_BBox box;
    int major = 0, minor = 0, patch = 0;

    if (GH_Init_Glyphane(&library) != 0) return 1;
    GH_Library_Version(library, &major, &minor, &patch);
    if (GH_Outline_New(library, 3, 1, &outline) != 0) return 1;
    outline.points[0].x = 0;
    outline.points[0].y = 0;
    outline.points[1].x = 50;
    outline.points[1].y = 100;
    outline.points[2].x = 100;
    outline.points[2].y = 0;
    outline.tags[0] = GH_CURVE_TAG_ON;
    outline.tags[1] = GH_CURVE_TAG_CONIC;
    outline.tags[2] = GH_CURVE_TAG_ON;
    outline.contours[0] = 2;
    /* The box is that of the curve, not of its control points. With end points at y 0 and a conic
       control point at y 100, the peak is 0.5 * 100 = 50. */
    if (GH_Outline_Get_BBox(&outline, &box) != 0 || box.y_max != 50) return 1;
    GH_Outline_Done(library, &outline);
    {
        GHC_Manager manager;
        GH_Face face;
        if (GHC_Manager_New(library, 0, 0, 0, no_face, NULL, &manager) != 0) return 1;
        if (GHC_Manager_LookupFace(manager, NULL, &face) != GH_Err_Cannot_Open_Resource) return 1;
        GHC_Manager_Done(manager);
    }
    GH_Done_Glyphane(library);
    printf("glyphane %d.%d.%d: box top %d\n", major, minor, patch, (int)box.y_max);
    /* 0x10000 is 1.0 in 16.16 fixed point, so the product must be 7; the comparison decides the
       exit status. */
    return GH_MulFix(0x10000, 7) == 7 ? 0 : 1;
}
