// Named client data kept with a handle, the list of custom tags of the current directory and
// direct access to the tag methods.
#include <cstdlib>

#include "core/tiffiop.h"

extern "C" {

int TIFFGetTagListCount(TIFF* tif) {
    return tif->tif_dir.td_customValueCount;
}

uint32_t TIFFGetTagListEntry(TIFF* tif, int tag_index) {
    const TIFFDirectory* td = &tif->tif_dir;
    if (tag_index < 0 || tag_index >= td->td_customValueCount) return UINT32_MAX;
    return td->td_customValues[tag_index].info->field_tag;
}

TIFFTagMethods* TIFFAccessTagMethods(TIFF* tif) {
    return &tif->tif_tagmethods;
}

void* TIFFGetClientInfo(TIFF* tif, const char* name) {
    for (TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next) {
        if (strcmp(link->name, name) == 0) return link->data;
    }
    return nullptr;
}

// When memory for a new link or its name is short, the list is left unchanged with a report.
void TIFFSetClientInfo(TIFF* tif, void* data, const char* name) {
    for (TIFFClientInfoLink* link = tif->tif_clientinfo; link; link = link->next) {
        if (strcmp(link->name, name) == 0) {
            link->data = data;
            return;
        }
    }
    const size_t len = strlen(name) + 1;
    auto* link = static_cast<TIFFClientInfoLink*>(_TIFFmalloc(sizeof(TIFFClientInfoLink)));
    char* copy = static_cast<char*>(_TIFFmalloc(static_cast<tmsize_t>(len)));
    if (!link || !copy) {
        _TIFFfree(link);
        _TIFFfree(copy);
        TIFFErrorExt(tif->tif_clientdata, "TIFFSetClientInfo",
                     "No space for client information \"%s\"", name);
        return;
    }
    memcpy(copy, name, len);
    link->name = copy;
    link->data = data;
    link->next = tif->tif_clientinfo;
    tif->tif_clientinfo = link;
}

}  // extern "C"
