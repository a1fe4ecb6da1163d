// TrueType faces (locations, control values, programs, 'hdmx', tricky fonts) and sizes (scaling,
// strikes, per-size bytecode state).
#include <cstring>

#include "core/ghcalc.h"
#include "truetype/ttgxvar.h"
#include "truetype/ttinterp.h"

namespace {

// tt_face_init stores the interface as an untyped pointer; tt_face_done tests it for null before
// calling this.
const SFNT_Interface* sfnt_of(TT_Face face) {
    return static_cast<const SFNT_Interface*>(face->sfnt);
}

// Families whose glyphs are assembled by their own bytecode.
const char* const kTrickyNames[] = {"DFKaiSho-SB",    "DFKaiShu", "DFKai-SB", "HuaTianKaiTi?",
                                    "HuaTianSongTi?", "MingLiU",  "PMingLiU", "MingLi43"};

// One known font, recognised by three tables. A row counts only when its three positions match
// together, so sharing a single program with a listed font is not enough.
struct TrickyRow {
    uint32_t sum[3];  // cvt, fpgm, prep checksums
    uint32_t len[3];  // lengths; 0 = the table must be absent
};

// The row count 17 is repeated in the arrays and loops of tricky_by_checksums and has to change
// with it. Rows may differ in one value only: the first two part at the last digit of the prep
// checksum.
const TrickyRow kTrickyRows[17] = {
    {{0x05BCF058, 0x28233BF1, 0xA344A1EA}, {0x2E4, 0x87C4, 0x1E1}},
    {{0x05BCF058, 0x28233BF1, 0xA344A1EB}, {0x2E4, 0x87C4, 0x1E1}},
    {{0x11E5EAD4, 0x5A30CA3B, 0x13A42602}, {0x350, 0x9063, 0x7E}},
    {{0xFFFBFFFC, 0x9C9E48B8, 0x70020112}, {0x8, 0xBEA2, 0x8}},
    {{0xFFFBFFFC, 0x0A5A0483, 0x70020112}, {0x8, 0x17C39, 0x8}},
    {{0, 0x40C92555, 0xA39B58E3}, {0, 0xE5, 0x117C}},
    {{0, 0x33C41652, 0x26D6C52A}, {0, 0xE5, 0xF6A}},
    {{0, 0x6DB1651D, 0x6C6E4B03}, {0, 0x19D, 0x2492}},
    {{0, 0x40C92555, 0xDE51FAD0}, {0, 0xE5, 0x117C}},
    {{0, 0x85E47664, 0xA6C62831}, {0, 0xE5, 0x1CAA}},
    {{0, 0x2D891CFD, 0xA0604633}, {0, 0x19D, 0x1DE8}},
    {{0, 0x40AA774C, 0x9B5CAA96}, {0, 0x1CB, 0x1F9A}},
    {{0, 0x0D3DE9CB, 0xD4127766}, {0, 0x141, 0x2280}},
    {{0, 0x4A692698, 0x340D4346}, {0, 0x1F0, 0x1FCA}},
    {{0, 0xCD34C604, 0x6CF31046}, {0, 0x166, 0x22B0}},
    {{0, 0x5DA75315, 0x40745A5F}, {0, 0x19D, 0x22E0}},
    {{0, 0xF055FC48, 0x3900DED3}, {0, 0x1C2, 0x1E18}},
};

// Adds the table up as big-endian 32-bit words, with unsigned wraparound. Leftover bytes go in
// from the top of a word: a length of 6 gives one full word, then bytes shifted by 24 and 16.
// Failure returns 0, which matches no row of nonzero length, since those rows have nonzero sums.
uint32_t table_checksum(TT_Face face, uint32_t tag, uint32_t length) {
    GH_Stream stream = face->root.stream;
    if (!face->goto_table || face->goto_table(face, tag, stream, nullptr)) return 0;
    // The frame call takes a signed length, so anything above 0x7FFFFFFF has to be refused before
    // the cast.
    if (length > 0x7FFFFFFF || GH_Stream_EnterFrame(stream, static_cast<int32_t>(length))) return 0;
    uint32_t sum = 0;
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4) sum += GH_Stream_GetULong(stream);
    int shift = 24;
    for (; i < length; ++i, shift -= 8)
        sum += static_cast<uint32_t>(GH_Stream_GetChar(stream)) << shift;
    GH_Stream_ExitFrame(stream);
    return sum;
}

// Counts matching tables per row in matches and succeeds as soon as a row reaches three. Tables in
// the directory are compared first, by length and then by checksum; expected absences are added
// afterwards.
bool tricky_by_checksums(TT_Face face) {
    const uint32_t tags[3] = {gh_tag('c', 'v', 't', ' '), gh_tag('f', 'p', 'g', 'm'),
                              gh_tag('p', 'r', 'e', 'p')};
    int matches[17] = {};
    bool present[3] = {};
    for (uint16_t i = 0; i < face->num_tables; ++i) {
        const TT_Table& t = face->dir_tables[i];
        for (int k = 0; k < 3; ++k) {
            if (t.tag != tags[k]) continue;
            present[k] = true;
            uint32_t sum = 0;
            for (int r = 0; r < 17; ++r) {
                if (kTrickyRows[r].len[k] != t.length) continue;
                // The table is read only once some row has the right length, which spares most
                // fonts the work. The sum is then kept for the remaining rows.
                if (!sum) sum = table_checksum(face, t.tag, t.length);
                if (sum == kTrickyRows[r].sum[k] && ++matches[r] == 3) return true;
            }
        }
    }
    // Absence is known only after the whole directory has been scanned. A font without a cvt table
    // whose fpgm and prep fit a row has two matches by now and gets its third here.
    for (int r = 0; r < 17; ++r) {
        for (int k = 0; k < 3; ++k) {
            if (!present[k] && kTrickyRows[r].len[k] == 0 && ++matches[r] == 3) return true;
        }
    }
    return false;
}

bool is_tricky(TT_Face face) {
    if (const char* family = face->root.family_name) {
        for (const char* name : kTrickyNames) {
            // A substring test, so a longer family name that contains a listed one also counts.
            if (std::strstr(family, name)) return true;
        }
    }
    // Reached when the family name is missing or unlisted. It comes second because it may have to
    // read whole tables.
    return tricky_by_checksums(face);
}

GH_Error load_hdmx(TT_Face face, GH_Stream stream) {
    uint32_t length = 0;
    // The table is optional: if it is absent, too short for its 8-byte header or too long for a
    // signed length, the face simply goes without it.
    if (face->goto_table(face, gh_tag('h', 'd', 'm', 'x'), stream, &length) || length < 8 ||
        length > 0x7FFFFFFF)
        return 0;
    GH_Error error =
        GH_Stream_ExtractFrame(stream, static_cast<int32_t>(length), &face->hdmx_table);
    if (error) return error;
    const uint8_t* p = face->hdmx_table;
    const uint32_t version = (uint32_t{p[0]} << 8) | p[1];
    const uint32_t count = (uint32_t{p[2]} << 8) | p[3];
    uint32_t record_size =
        (uint32_t{p[4]} << 24) | (uint32_t{p[5]} << 16) | (uint32_t{p[6]} << 8) | p[7];
    // Accepts a record size whose upper half is filled with ones: 0xFFFF0018 becomes 0x18.
    if (record_size >= 0xFFFF0000u) record_size &= 0xFFFF;
    // A record is two leading bytes plus one width per glyph, so 65535 glyphs need at most 65537
    // bytes, or 0x10001.
    if (version != 0 || count > 255 || record_size > 0x10001) {
        GH_Stream_ReleaseFrame(stream, &face->hdmx_table);
        face->hdmx_table_size = 0;
        return GH_Err_Invalid_File_Format;
    }
    face->hdmx_record_sizes = gh_new_array<uint8_t>(face->root.memory, count, &error);
    // The extracted table stays on the face here; tt_face_done releases it.
    if (error) return error;
    uint32_t n = 0;
    // The header's count is only an upper limit. With a length of 100 and records of 40 bytes, 92
    // bytes follow the header, so two records are taken even if three are claimed. The test for a
    // zero record size keeps the loop from reading the same byte over and over.
    for (const uint8_t* rec = p + 8;
         n < count && record_size > 0 && static_cast<uint32_t>(p + length - rec) >= record_size;
         rec += record_size)
        face->hdmx_record_sizes[n++] = rec[0];
    face->hdmx_record_count = n;
    face->hdmx_record_size = record_size;
    face->hdmx_table_size = length;
    return 0;
}

// Looks up glyf before loca because the later steps depend on the stream standing at the start of
// loca. A missing glyf table just means length 0, while a missing loca is an error.
GH_Error load_loca(TT_Face face, GH_Stream stream) {
    uint32_t length = 0;
    GH_Error error = face->goto_table(face, gh_tag('g', 'l', 'y', 'f'), stream, &face->glyf_len);
    if (error == GH_Err_Table_Missing)
        face->glyf_len = 0;
    else if (error)
        return error;
    if (face->goto_table(face, gh_tag('l', 'o', 'c', 'a'), stream, &length))
        return GH_Err_Locations_Missing;
    const bool long_format = face->header.indexToLocFormat != 0;
    // 65536 entries (a font of 65535 glyphs) are the most a table can need.
    if (long_format ? length > 0x40000 : length > 0x20000) return GH_Err_Invalid_Table;
    const uint32_t entry = long_format ? 4 : 2;
    // Whole entries only; trailing bytes that do not fill one are not counted.
    face->num_locations = length / entry;
    const uint32_t num_glyphs = face->max_profile.numGlyphs;
    // A table of n glyphs needs n + 1 entries, since a glyph's length is the distance to the next
    // entry. Only a table that is too short gets in here; a longer one is accepted as it is.
    if (face->num_locations != num_glyphs + 1 && face->num_locations <= num_glyphs) {
        // Room for the missing entries up to the next table (or the stream end).
        const uint32_t pos = GH_Stream_Pos(stream);
        uint32_t dist = stream->size - pos;
        // Finds the nearest table that starts after loca, in whatever order the directory lists
        // them. For 100 glyphs in the short format 202 bytes are wanted: with the next table 210
        // bytes away the length grows to 202, with 150 bytes it stays short.
        for (uint16_t i = 0; i < face->num_tables; ++i) {
            const uint32_t off = face->dir_tables[i].offset;
            if (off > pos && off - pos < dist) dist = off - pos;
        }
        const uint32_t wanted = (num_glyphs + 1) * entry;
        if (wanted <= dist) {
            face->num_locations = num_glyphs + 1;
            length = wanted;
        }
    }
    return GH_Stream_ExtractFrame(stream, static_cast<int32_t>(length), &face->glyph_locations);
}

}  // namespace

// Keeps the control values as signed 16-bit font units, shared by the sizes of the face;
// tt_size_scale_cvt makes the scaled copy. A font without the table is valid and gets zero
// entries.
GH_Error tt_face_load_cvt(TT_Face face, GH_Stream stream) {
    uint32_t length = 0;
    if (face->goto_table(face, gh_tag('c', 'v', 't', ' '), stream, &length)) {
        face->cvt_size = 0;
        face->cvt = nullptr;
        return 0;
    }
    if (length > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    // An odd trailing byte is dropped, and the frame below is sized from cvt_size so that it
    // agrees with the loop.
    face->cvt_size = length / 2;
    GH_Error error = 0;
    face->cvt = gh_new_array<int16_t>(face->root.memory, face->cvt_size, &error);
    if (error) return error;
    if ((error = GH_Stream_EnterFrame(stream, static_cast<int32_t>(face->cvt_size * 2))))
        return error;
    for (uint32_t i = 0; i < face->cvt_size; ++i)
        face->cvt[i] = static_cast<int16_t>(GH_Stream_GetUShort(stream));
    GH_Stream_ExitFrame(stream);
    // Variation adjustments need the default values in place, so they come last.
    return face->doblend ? tt_face_vary_cvt(face, stream) : 0;
}

namespace {

// Leaves the bytecode in a stream frame instead of a heap array, so it has to be given back with
// GH_Stream_ReleaseFrame, as tt_face_done does. A missing program is no error and yields null and
// size 0; on a read error *size is not written.
GH_Error load_program(TT_Face face, GH_Stream stream, uint32_t tag, uint8_t** program,
                      uint32_t* size) {
    uint32_t length = 0;
    if (face->goto_table(face, tag, stream, &length)) {
        *program = nullptr;
        *size = 0;
        return 0;
    }
    if (length > 0x7FFFFFFF) return GH_Err_Invalid_Table;
    GH_Error error = GH_Stream_ExtractFrame(stream, static_cast<int32_t>(length), program);
    if (!error) *size = length;
    return error;
}

// An embedded-bitmap font with one placeholder outline (glyph 0 or .notdef) is not scalable.
bool only_placeholder_outline(TT_Face face) {
    int count = 0;
    uint32_t which = 0;
    for (uint32_t g = 0; g < static_cast<uint32_t>(face->root.num_glyphs); ++g) {
        uint32_t len = 0;
        // Needs the location table, so load_loca must have run before.
        tt_face_get_location(face, g, &len);
        if (len) {
            // Stopping at the second outline keeps this short for ordinary fonts, which reach it
            // within a few glyphs.
            if (++count > 1) return false;
            which = g;
        }
    }
    if (count != 1) return false;
    if (which == 0) return true;
    // Just large enough for the seven characters of .notdef and the terminator.
    char name[8];
    return GH_Get_Glyph_Name(&face->root, which, name, sizeof name) == 0 &&
           std::strcmp(name, ".notdef") == 0;
}

}  // namespace

// Opens the face in stages: find the sfnt module, check the format, load the common tables, then
// the TrueType ones. An error can leave the face partly filled; tt_face_done copes with that by
// testing what it releases.
GH_Error tt_face_init(GH_Stream stream, GH_Face gface, int32_t face_index, int32_t num_params,
                      GH_Parameter* params) {
    auto* face = reinterpret_cast<TT_Face>(gface);
    GH_Library library = gface->driver->root.library;
    const auto* sfnt = static_cast<const SFNT_Interface*>(GH_Get_Module_Interface(library, "sfnt"));
    if (!sfnt) return GH_Err_Missing_Module;
    face->sfnt = sfnt;
    GH_Error error = GH_Stream_Seek(stream, 0);
    if (error) return error;
    if ((error = sfnt->init_face(stream, face, face_index, num_params, params))) return error;
    if (face->format_tag != 0x00010000 && face->format_tag != 0x00020000 &&
        face->format_tag != gh_tag('t', 'r', 'u', 'e'))
        return GH_Err_Unknown_File_Format;
    gface->face_flags |= GH_FACE_FLAG_HINTER;
    // A negative index only asks about the file, so no further tables are loaded.
    if (face_index < 0) return 0;
    if ((error = sfnt->load_face(stream, face, face_index, num_params, params))) return error;
    // Has to follow load_face, because the test uses the family name and the table directory.
    if (is_tricky(face)) gface->face_flags |= GH_FACE_FLAG_TRICKY;
    if ((error = load_hdmx(face, stream))) return error;
    if (gface->face_flags & GH_FACE_FLAG_SCALABLE) {
        // With an incremental interface the client supplies the glyph data, so there is no
        // location table to load or to search for a placeholder.
        const bool incremental = gface->internal->incremental_interface != nullptr;
        if (!incremental) error = load_loca(face, stream);
        // From here on each step runs only while error is still 0, so the first failure is the one
        // returned.
        if (!error) error = tt_face_load_cvt(face, stream);
        if (!error)
            error = load_program(face, stream, gh_tag('f', 'p', 'g', 'm'), &face->font_program,
                                 &face->font_program_size);
        if (!error)
            error = load_program(face, stream, gh_tag('p', 'r', 'e', 'p'), &face->cvt_program,
                                 &face->cvt_program_size);
        // The placeholder check walks the location table, hence the tests that it exists and has
        // entries. Clearing the flag makes the size functions below treat the face as bitmap-only.
        if (!error && !incremental && (gface->face_flags & GH_FACE_FLAG_FIXED_SIZES) &&
            face->glyph_locations && face->num_locations && only_placeholder_outline(face))
            gface->face_flags &= ~GH_FACE_FLAG_SCALABLE;
    }
    // Also runs when one of the loads above has failed; the error is still returned.
    tt_init_glyph_loading(face);
    return error;
}

// Gives back two kinds of memory that must not be mixed up: locations, hdmx data and the two
// programs are stream frames, while the hdmx record sizes and control values are heap arrays.
void tt_face_done(GH_Face gface) {
    if (!gface) return;
    auto* face = reinterpret_cast<TT_Face>(gface);
    GH_Memory memory = gface->memory;
    GH_Stream stream = gface->stream;
    if (face->extra.finalizer) face->extra.finalizer(face->extra.data);
    if (face->sfnt) sfnt_of(face)->done_face(face);
    if (face->glyph_locations) GH_Stream_ReleaseFrame(stream, &face->glyph_locations);
    face->num_locations = 0;
    gh_free_ptr(memory, face->hdmx_record_sizes);
    if (face->hdmx_table) GH_Stream_ReleaseFrame(stream, &face->hdmx_table);
    gh_free_ptr(memory, face->cvt);
    face->cvt_size = 0;
    if (face->font_program) GH_Stream_ReleaseFrame(stream, &face->font_program);
    if (face->cvt_program) GH_Stream_ReleaseFrame(stream, &face->cvt_program);
    face->font_program_size = face->cvt_program_size = 0;
    tt_done_blend(face);
}

// ---------------------------------------------------------------------------------------------
// Sizes

void tt_glyphzone_done(TT_GlyphZone* zone) {
    GH_Memory memory = zone->memory;
    // A null memory marks a zone that was not set up or has been released already, so a second
    // call does nothing.
    if (!memory) return;
    gh_free_ptr(memory, zone->contours);
    gh_free_ptr(memory, zone->tags);
    gh_free_ptr(memory, zone->cur);
    gh_free_ptr(memory, zone->org);
    gh_free_ptr(memory, zone->orus);
    zone->max_points = zone->n_points = 0;
    zone->max_contours = zone->n_contours = 0;
    zone->memory = nullptr;
}

namespace {

// Also serves as the cleanup for a half-finished tt_size_init_bytecode. Clearing both flags makes
// the next tt_size_ready_bytecode build everything again.
void tt_size_done_bytecode(TT_Size size) {
    GH_Memory memory = size->root.face->memory;
    gh_free_ptr(memory, size->cvt);
    size->cvt_size = 0;
    gh_free_ptr(memory, size->storage);
    size->storage_size = 0;
    tt_glyphzone_done(&size->twilight);
    gh_free_ptr(memory, size->function_defs);
    gh_free_ptr(memory, size->instruction_defs);
    size->num_function_defs = size->max_function_defs = 0;
    size->num_instruction_defs = size->max_instruction_defs = 0;
    size->max_func = size->max_ins = 0;
    size->bytecode_ready = false;
    size->cvt_ready = false;
}

// The context belongs to the driver and is shared by its sizes. That is why run_program loads it
// afresh for a run and why results have to be copied back into the size afterwards.
TT_ExecContext driver_context(TT_Size size) {
    return reinterpret_cast<TT_Driver>(size->root.face->driver)->context;
}

// Brings back the definition counts and code ranges. The graphics state is left out, and
// tt_size_run_prep copies that itself.
void save_context(TT_ExecContext exec, TT_Size size) {
    size->num_function_defs = exec->num_fdefs;
    size->num_instruction_defs = exec->num_idefs;
    size->max_func = exec->max_func;
    size->max_ins = exec->max_ins;
    for (int i = 0; i < 3; ++i) size->code_range_table[i] = exec->code_range_table[i];
}

// Gives TT_RunIns the untyped signature of a debug hook, so that face->interpreter can hold
// either.
GH_Error run_ins(void* exec) {
    return TT_RunIns(static_cast<TT_ExecContext>(exec));
}

// Loads the context for one of the size's programs (code range 1 or 2, the later ranges
// cleared) and runs it.
GH_Error run_program(TT_Size size, TT_ExecContext exec, int32_t range, bool pedantic) {
    auto* face = reinterpret_cast<TT_Face>(size->root.face);
    const TT_CodeRange code = range == TT_CODERANGE_FONT
                                  ? TT_CodeRange{face->font_program, face->font_program_size}
                                  : TT_CodeRange{face->cvt_program, face->cvt_program_size};
    size->code_range_table[range - 1] = code;
    // Range numbers start at 1, so this begins at the entry after the one just set. Range 1 clears
    // entries 1 and 2; range 2 clears entry 2 and leaves the font program in entry 0, where the
    // control-value program can call its functions. It must happen before the context is loaded
    // from the size.
    for (int r = range; r < 3; ++r) size->code_range_table[r] = TT_CodeRange{};
    GH_Error error = TT_Load_Context(exec, face, size);
    if (error) return error;
    // Another run may have left values in the shared context, so both stacks start empty.
    exec->call_top = 0;
    exec->top = 0;
    exec->instruction_trap = false;
    exec->pedantic_hinting = pedantic;
    if (range == TT_CODERANGE_FONT) {
        // The font program runs before any scaling.
        exec->period = 64;
        // Together with the period of 64, one pixel in 26.6, these replace what the context took
        // from the size. Below, 0x4000 is 1.0 in 2.14 and 0x10000 is 1.0 in 16.16.
        exec->phase = 0;
        exec->threshold = 0;
        exec->f_dot_p = 0x4000;
        exec->metrics.x_ppem = exec->metrics.y_ppem = 0;
        exec->metrics.x_scale = exec->metrics.y_scale = 0;
        exec->tt_metrics.ppem = 0;
        exec->tt_metrics.scale = 0;
        exec->tt_metrics.ratio = 0x10000;
    }
    // An empty program counts as success. The context has been loaded all the same, so callers can
    // still copy state out of it.
    if (code.size > 0) {
        if (Ins_Goto_CodeRange(exec, range, 0)) return exec->error;
        error = tt_run_interpreter(face, exec);
    }
    return error;
}

// Done once per size: allocates the working arrays from the limits in the maximum profile, then
// runs the font program, which defines the functions used later. If anything fails, the whole
// setup is undone.
GH_Error tt_size_init_bytecode(TT_Size size, bool pedantic) {
    auto* face = reinterpret_cast<TT_Face>(size->root.face);
    GH_Memory memory = size->root.face->memory;
    const TT_MaxProfile& maxp = face->max_profile;
    size->bytecode_ready = true;
    size->cvt_ready = false;
    size->max_function_defs = maxp.maxFunctionDefs;
    size->max_instruction_defs = maxp.maxInstructionDefs;
    size->num_function_defs = size->num_instruction_defs = 0;
    size->max_func = size->max_ins = 0;
    size->cvt_size = face->cvt_size;
    size->storage_size = maxp.maxStorage;
    size->ttmetrics.rotated = size->ttmetrics.stretched = false;
    for (GH_F26Dot6& c : size->ttmetrics.compensations) c = 0;
    GH_Error error = 0;
    size->function_defs = gh_new_array<TT_DefRecord>(memory, size->max_function_defs, &error);
    if (!error)
        size->instruction_defs =
            gh_new_array<TT_DefRecord>(memory, size->max_instruction_defs, &error);
    if (!error) size->cvt = gh_new_array<int32_t>(memory, size->cvt_size, &error);
    if (!error) size->storage = gh_new_array<int32_t>(memory, size->storage_size, &error);
    if (!error) {
        TT_GlyphZone& tw = size->twilight;
        // Four entries are added to the profile's limit: 16 twilight points give arrays of 20.
        const auto n = static_cast<uint16_t>(maxp.maxTwilightPoints + 4);
        tw = TT_GlyphZone{};
        // Must be set before the first allocation, because tt_glyphzone_done returns at once
        // without it and would leave a partly built zone allocated.
        tw.memory = memory;
        tw.org = gh_new_array<GH_Vector>(memory, n, &error);
        if (!error) tw.cur = gh_new_array<GH_Vector>(memory, n, &error);
        if (!error) tw.orus = gh_new_array<GH_Vector>(memory, n, &error);
        if (!error) tw.tags = gh_new_array<uint8_t>(memory, n, &error);
        tw.max_points = tw.n_points = n;
    }
    // Has to precede run_program, which loads the context from the size.
    size->GS = tt_default_graphics_state;
    GH_Library library = size->root.face->driver->root.library;
    // Stored on the face, so the choice made here also applies to its other sizes. A debug hook
    // installed later takes effect when another size sets up its bytecode.
    face->interpreter =
        reinterpret_cast<void*>(library->debug_hooks[0] ? library->debug_hooks[0] : run_ins);
    if (!error) {
        TT_ExecContext exec = driver_context(size);
        error = exec ? run_program(size, exec, TT_CODERANGE_FONT, pedantic)
                     : GH_Err_Could_Not_Find_Context;
        if (!error) save_context(exec, size);
    }
    if (error) tt_size_done_bytecode(size);
    return error;
}

}  // namespace

GH_Error tt_run_interpreter(TT_Face face, TT_ExecContext exec) {
    auto* run = reinterpret_cast<GH_DebugHook_Func>(face->interpreter);
    return run ? run(exec) : TT_RunIns(exec);
}

// Uses one scale for both axes. At 16 ppem and 2048 units per em the scale is 0x8000, so a control
// value of 512 becomes 256, which is 4 pixels.
void tt_size_scale_cvt(TT_Size size) {
    const auto* face = reinterpret_cast<TT_Face>(size->root.face);
    for (uint32_t i = 0; i < size->cvt_size; ++i)
        size->cvt[i] = GH_MulFix(face->cvt[i], size->ttmetrics.scale);
}

// Expects scaled control values and cleared storage, as tt_size_ready_bytecode prepares them. The
// state is copied back even when the program fails; cvt_ready then stays false, so the next
// attempt starts from fresh values.
GH_Error tt_size_run_prep(TT_Size size, bool pedantic) {
    TT_ExecContext exec = driver_context(size);
    if (!exec) return GH_Err_Could_Not_Find_Context;
    const GH_Error error = run_program(size, exec, TT_CODERANGE_CVT, pedantic);
    // What the program leaves in the graphics state becomes the starting state for this size.
    size->GS = exec->GS;
    save_context(exec, size);
    size->cvt_grayscale = exec->grayscale;
    return error;
}

// Works in two levels: the font program runs once per size, the control-value program again after
// each change of scale. Calling it when both flags are set costs nothing.
GH_Error tt_size_ready_bytecode(TT_Size size, bool pedantic) {
    if (!size->bytecode_ready) {
        const GH_Error error = tt_size_init_bytecode(size, pedantic);
        if (error) return error;
    }
    if (size->cvt_ready) return 0;
    // The control-value program may change control values, twilight points and storage, so each is
    // reset before it runs. Otherwise results from the previous scale would leak into the new one.
    tt_size_scale_cvt(size);
    TT_GlyphZone& tw = size->twilight;
    for (uint32_t i = 0; i < tw.n_points; ++i) tw.org[i] = tw.cur[i] = GH_Vector{0, 0};
    if (size->storage_size) std::memset(size->storage, 0, size->storage_size * sizeof(int32_t));
    size->GS = tt_default_graphics_state;
    const GH_Error error = tt_size_run_prep(size, pedantic);
    if (!error) size->cvt_ready = true;
    return error;
}

// Allocates nothing; the bytecode state is built on the first call of tt_size_ready_bytecode. A
// strike index of 0xFFFFFFFF means that no strike is selected.
GH_Error tt_size_init(GH_Size gsize) {
    auto* size = reinterpret_cast<TT_Size>(gsize);
    size->bytecode_ready = false;
    size->cvt_ready = false;
    size->ttmetrics.valid = false;
    size->strike_index = 0xFFFFFFFF;
    return 0;
}

void tt_size_done(GH_Size gsize) {
    auto* size = reinterpret_cast<TT_Size>(gsize);
    if (size->bytecode_ready) tt_size_done_bytecode(size);
    size->ttmetrics.valid = false;
}

GH_Error tt_size_reset(TT_Size size) {
    GH_Face face = size->root.face;
    auto* tt = reinterpret_cast<TT_Face>(face);
    // Cleared first, so that the early return for a zero ppem leaves the metrics marked invalid.
    size->ttmetrics.valid = false;
    // Works on a copy; the public metrics stay as they are unless the caller copies the result
    // back, as tt_size_request does.
    size->metrics = size->root.metrics;
    GH_Size_Metrics* m = &size->metrics;
    if (m->x_ppem == 0 || m->y_ppem == 0) return GH_Err_Invalid_PPem;
    // Bit 3 of the head flags asks for whole ppem values. The scales are derived again from the
    // integer ppem, and the line metrics are rounded to whole pixels to go with them.
    if (tt->header.flags & 8) {
        m->x_scale = GH_DivFix(m->x_ppem * 64, face->units_per_EM);
        m->y_scale = GH_DivFix(m->y_ppem * 64, face->units_per_EM);
        m->ascender = gh_pix_round(GH_MulFix(face->ascender, m->y_scale));
        m->descender = gh_pix_round(GH_MulFix(face->descender, m->y_scale));
        m->height = gh_pix_round(GH_MulFix(face->height, m->y_scale));
        m->max_advance = gh_pix_round(GH_MulFix(face->max_advance_width, m->x_scale));
    }
    TT_Size_Metrics* t = &size->ttmetrics;
    // The axis with the larger ppem supplies the scale and gets ratio 1.0, so the other ratio is
    // at most 1.0. At 10 by 20 ppem the scale is y_scale, ppem is 20 and x_ratio is 0x8000. Equal
    // values take this branch with both ratios at 1.0.
    if (m->x_ppem >= m->y_ppem) {
        t->scale = m->x_scale;
        t->ppem = m->x_ppem;
        t->x_ratio = 0x10000;
        t->y_ratio = GH_DivFix(m->y_ppem, m->x_ppem);
    } else {
        t->scale = m->y_scale;
        t->ppem = m->y_ppem;
        t->x_ratio = GH_DivFix(m->x_ppem, m->y_ppem);
        t->y_ratio = 0x10000;
    }
    // Forces rescaling and another run of the control-value program. bytecode_ready is left alone,
    // since the font program does not depend on the size.
    size->cvt_ready = false;
    size->bytecode_failed = false;
    t->valid = true;
    return 0;
}

GH_Error tt_size_select(GH_Size gsize, uint32_t strike_index) {
    auto* size = reinterpret_cast<TT_Size>(gsize);
    GH_Face face = gsize->face;
    auto* tt = reinterpret_cast<TT_Face>(face);
    size->strike_index = strike_index;
    if (face->face_flags & GH_FACE_FLAG_SCALABLE) {
        GH_Select_Metrics(face, strike_index);
        tt_size_reset(size);
        return 0;
    }
    // A bitmap-only face takes the strike's own metrics directly into the public ones, with no
    // scaling step. On failure the index set above is withdrawn.
    GH_Error error = sfnt_of(tt)->load_strike_metrics(tt, strike_index, &gsize->metrics);
    if (error) size->strike_index = 0xFFFFFFFF;
    return error;
}

GH_Error tt_size_request(GH_Size gsize, GH_Size_Request req) {
    auto* size = reinterpret_cast<TT_Size>(gsize);
    GH_Face face = gsize->face;
    auto* tt = reinterpret_cast<TT_Face>(face);
    GH_Error error = 0;
    if (face->face_flags & GH_FACE_FLAG_FIXED_SIZES) {
        uint32_t strike = 0;
        error = sfnt_of(tt)->set_sbit_strike(tt, req, &strike);
        // A fitting strike settles the request; tt_size_select also does the scaling for a
        // scalable face.
        if (!error) return tt_size_select(gsize, strike);
        // No strike fits, so a scalable face goes on with its outlines and the strike error is
        // replaced below.
        size->strike_index = 0xFFFFFFFF;
    }
    const GH_Error metrics_error = GH_Request_Metrics(face, req);
    if (metrics_error) return metrics_error;
    if (face->face_flags & GH_FACE_FLAG_SCALABLE) {
        error = tt_size_reset(size);
        // Publishes the adjusted scales and rounded metrics that tt_size_reset worked out on its
        // own copy.
        gsize->metrics = size->metrics;
        return error;
    }
    // Reached by faces without outlines: a failed strike match is still reported here, although
    // the metrics have been set.
    return error;
}
