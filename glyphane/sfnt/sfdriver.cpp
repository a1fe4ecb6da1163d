// The SFNT module: class record, the 40-slot interface record and the module's services.
#include "sfnt/sfnt.h"

#include "core/ghserv.h"
#include "sfnt/ttface.h"

namespace {

// Slots kept only for the layout of the interface record.
GH_Error tt_face_load_sfnt_header_stub(TT_Face, GH_Stream, int32_t, void*) {
    return GH_Err_Unimplemented_Feature;
}
GH_Error tt_face_load_directory_stub(TT_Face, GH_Stream, void*) {
    return GH_Err_Unimplemented_Feature;
}
GH_Error tt_face_load_hdmx_stub(TT_Face, GH_Stream) {
    return GH_Err_Unimplemented_Feature;
}
void tt_face_free_hdmx_stub(TT_Face) {}
GH_Error tt_face_load_sbit_stub(TT_Face, GH_Stream) {
    return GH_Err_Unimplemented_Feature;
}
void tt_face_free_sbit_stub(TT_Face) {}
GH_Error tt_face_load_charmap_stub(TT_Face, void*, GH_Stream) {
    return GH_Err_Unimplemented_Feature;
}
// Returns 0 where the load stubs return an error, so releasing a character map that was never
// loaded does not look like a failure.
GH_Error tt_face_free_charmap_stub(TT_Face, void*) {
    return 0;
}

// Wraps the two pixel sizes in a nominal size request and hands it to tt_face_set_sbit_strike,
// which does the search. The output is preset to 0x7FFFFFFF so that it holds a defined value even
// if that call returns without writing it.
GH_Error tt_face_set_sbit_strike_stub(TT_Face face, uint32_t x_ppem, uint32_t y_ppem,
                                      uint32_t* astrike_index) {
    *astrike_index = 0x7FFFFFFF;
    GH_Size_RequestRec req = {GH_SIZE_REQUEST_TYPE_NOMINAL, static_cast<int32_t>(x_ppem),
                              static_cast<int32_t>(y_ppem), 0, 0};
    return tt_face_set_sbit_strike(face, &req, astrike_index);
}

GH_Error sfnt_init(GH_Stream stream, TT_Face face, int32_t index, int32_t n, GH_Parameter* p) {
    return sfnt_init_face(stream, face, index, n, p);
}

// "sfnt-table": raw table bytes, parsed global tables and directory entries.
GH_Error sfnt_load_table(GH_Face face, uint32_t tag, int32_t offset, uint8_t* buffer,
                         uint32_t* length) {
    return tt_face_load_any(reinterpret_cast<TT_Face>(face), tag, offset, buffer, length);
}

// Returns pointers into the face itself, so they last as long as the face and must not be freed.
// Optional tables are recognised by the marks sfnt_load_face leaves: vertical_info, an OS/2
// version of 0xFFFF and a PCLT version of 0.
void* get_sfnt_table(GH_Face gface, int tag) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    switch (tag) {
        case GH_SFNT_HEAD:
            return &face->header;
        case GH_SFNT_HHEA:
            return &face->horizontal;
        case GH_SFNT_VHEA:
            return face->vertical_info ? &face->vertical : nullptr;
        case GH_SFNT_OS2:
            return face->os2.version == 0xFFFF ? nullptr : &face->os2;
        case GH_SFNT_POST:
            return &face->postscript;
        case GH_SFNT_MAXP:
            return &face->max_profile;
        case GH_SFNT_PCLT:
            return face->pclt.version ? &face->pclt : nullptr;
        default:
            return nullptr;
    }
}

// Works in two modes. With a null tag it stores the number of tables in *length and ignores idx;
// otherwise it describes directory entry idx. Both pointers are demanded even in the counting
// mode, where *offset is not written.
GH_Error sfnt_table_info(GH_Face gface, uint32_t idx, uint32_t* tag, uint32_t* offset,
                         uint32_t* length) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    if (!length || !offset) return GH_Err_Invalid_Argument;
    if (!tag) {
        *length = face->num_tables;
        return 0;
    }
    if (idx >= face->num_tables) return GH_Err_Table_Missing;
    *tag = face->dir_tables[idx].tag;
    if (offset) *offset = face->dir_tables[idx].offset;
    *length = face->dir_tables[idx].length;
    return 0;
}

const GH_Service_SFNT_TableRec sfnt_service_sfnt_table = {sfnt_load_table, get_sfnt_table,
                                                          sfnt_table_info};
const GH_Service_TTCMapsRec tt_service_get_cmap_info = {tt_get_cmap_info};

// The lookup receives just the array and no count, so the pair of null pointers has to stay the
// last entry.
const GH_ServiceDesc sfnt_services[] = {
    {"sfnt-table", &sfnt_service_sfnt_table}, {"postscript-font-name", &sfnt_service_ps_name},
    {"glyph-dict", &sfnt_service_glyph_dict}, {"bdf", &sfnt_service_bdf},
    {"tt-cmaps", &tt_service_get_cmap_info},  {nullptr, nullptr},
};

// The initialiser is positional: each function must stand in the slot that the SFNT_Interface
// record gives it, which is why unsupported slots hold stubs instead of being dropped.
// sfnt_load_face and sfnt_done_face call the table loaders through this record, by way of
// face->sfnt.
const SFNT_Interface sfnt_interface = {
    tt_face_goto_table,
    sfnt_init,
    sfnt_load_face,
    sfnt_done_face,
    sfnt_get_interface,
    tt_face_load_any,
    tt_face_load_sfnt_header_stub,
    tt_face_load_directory_stub,
    tt_face_load_head,
    tt_face_load_hhea,
    tt_face_load_cmap,
    tt_face_load_maxp,
    tt_face_load_os2,
    tt_face_load_post,
    tt_face_load_name,
    tt_face_free_name,
    tt_face_load_hdmx_stub,
    tt_face_free_hdmx_stub,
    tt_face_load_kern,
    tt_face_load_gasp,
    tt_face_load_pclt,
    tt_face_load_bhed,
    tt_face_set_sbit_strike_stub,
    tt_face_load_sbit_stub,
    tt_find_sbit_image,
    tt_load_sbit_metrics,
    tt_face_load_sbit_image,
    tt_face_free_sbit_stub,
    tt_face_get_ps_name,
    tt_face_free_ps_names,
    tt_face_load_charmap_stub,
    tt_face_free_charmap_stub,
    tt_face_get_kerning,
    tt_face_load_font_dir,
    tt_face_load_hmtx,
    tt_face_load_eblc,
    tt_face_free_eblc,
    tt_face_set_sbit_strike,
    tt_face_load_strike_metrics,
    tt_face_get_metrics,
};

}  // namespace

// Serves both as the module's service lookup and as a slot of sfnt_interface, so both routes
// answer from the same list. The module argument is not used.
const void* sfnt_get_interface(GH_Module, const char* service_id) {
    return gh_service_list_lookup(sfnt_services, service_id);
}

// True when the face has glyph locations but its 'maxp' table announces no glyph instructions. The
// cast is unchecked, so the caller must pass an SFNT face.
bool gh_sfnt_face_without_bytecode(GH_Face face) noexcept {
    auto* tt = reinterpret_cast<TT_Face>(face);
    return tt->num_locations != 0 && tt->max_profile.maxSizeOfInstructions == 0;
}

extern "C" {

uint32_t GH_Get_Sfnt_Name_Count(GH_Face face) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return 0;
    return reinterpret_cast<TT_Face>(face)->num_names;
}

// Loads the string from the stream on the first request and keeps it in the name entry, where
// later calls find it. The caller gets the face's own bytes: they are still in the encoding of the
// record, have no terminating zero and must not be freed.
GH_Error GH_Get_Sfnt_Name(GH_Face face, uint32_t idx, GH_SfntName* aname) {
    if (!aname || !face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return GH_Err_Invalid_Argument;
    auto* tt = reinterpret_cast<TT_Face>(face);
    if (idx >= tt->num_names) return GH_Err_Invalid_Argument;
    TT_NameEntry* entry = &tt->name_table.names[idx];
    if (entry->stringLength > 0 && !entry->string) {
        GH_Memory memory = face->memory;
        GH_Error error = 0;
        entry->string = static_cast<uint8_t*>(gh_mem_alloc(memory, entry->stringLength, &error));
        if (!error)
            error = GH_Stream_ReadAt(tt->name_table.stream, entry->stringOffset, entry->string,
                                     entry->stringLength);
        // A failed read is not reported to the caller. The entry becomes an empty name instead,
        // and with a length of 0 it is neither read again here nor considered by tt_face_get_name.
        if (error) {
            gh_free_ptr(memory, entry->string);
            entry->stringLength = 0;
        }
    }
    aname->platform_id = entry->platformID;
    aname->encoding_id = entry->encodingID;
    aname->language_id = entry->languageID;
    aname->name_id = entry->nameID;
    aname->string = entry->string;
    aname->string_len = entry->stringLength;
    return 0;
}

int32_t GH_Get_Gasp(GH_Face face, uint32_t ppem) {
    if (!face || !(face->face_flags & GH_FACE_FLAG_SFNT)) return -1;
    const TT_Gasp& gasp = reinterpret_cast<TT_Face>(face)->gasp;
    for (uint16_t i = 0; i < gasp.numRanges; ++i) {
        // The first range whose upper bound reaches ppem decides, which relies on ranges stored in
        // ascending order. With bounds 8, 16 and 65535, a ppem of 12 takes the second range.
        if (gasp.gaspRanges[i].maxPPEM >= ppem) {
            const int32_t flags = gasp.gaspRanges[i].gaspFlag;
            // Version 0 of the table defines just the two lowest flag bits, so the others are
            // masked off: 0x000F is returned as 3.
            return gasp.version == 0 ? (flags & 3) : flags;
        }
    }
    return -1;
}

}  // extern "C"

// The name "sfnt" is the key that sfnt_init_face passes to GH_Get_Module_Interface, so the two
// strings must agree.
extern "C" const GH_Module_Class sfnt_module_class = {
    0,       sizeof(GH_ModuleRec), "sfnt", 0x10000, 0x20000, &sfnt_interface, nullptr,
    nullptr, sfnt_get_interface,
};
