// The JPEG codec's calls into dectaval: each sets the recovery point that the error exit jumps
// back to, so that a failing call returns a fixed value; and the data managers over the raw
// buffer and the JPEGTables buffer.
#include "codecs/tif_jpeg.h"

namespace {

// The casts work only while the dectaval object sits at the very start of JPEGCodecState: the
// library hands its callbacks a cinfo pointer, and the same address is then read as the state. A
// member placed before it would break the callbacks that go through state_of.
JPEGCodecState* state_of(j_common_ptr cinfo) {
    return reinterpret_cast<JPEGCodecState*>(cinfo);
}
JPEGCodecState* state_of(j_decompress_ptr cinfo) {
    return reinterpret_cast<JPEGCodecState*>(cinfo);
}
JPEGCodecState* state_of(j_compress_ptr cinfo) {
    return reinterpret_cast<JPEGCodecState*>(cinfo);
}

// Reports the message under "Dectaval", drops the datastream under way and jumps back.
[[noreturn]] void TIFFjpeg_error_exit(j_common_ptr cinfo) {
    JPEGCodecState* sp = state_of(cinfo);
    char buffer[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, buffer);
    TIFFErrorExt(sp->owner->tif_clientdata, "Dectaval", "%s", buffer);
    // Aborting frees the image pool but keeps the object alive, so another strip can still use it.
    // It has to come before longjmp, since nothing after the jump runs.
    jpeg_abort(cinfo);
    longjmp(sp->recovery_point, 1);
}

// Unlike the error exit this returns, so the library carries on after a warning.
void TIFFjpeg_output_message(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, buffer);
    TIFFWarningExt(state_of(cinfo)->owner->tif_clientdata, "Dectaval", "%s", buffer);
}

// Must run before the object is created, because creation itself can fail and needs error_exit by
// then. jpeg_std_error fills in the whole manager, so the two overrides have to follow it.
void install_error_manager(JPEGCodecState* sp) {
    sp->cinfo.comm.err = jpeg_std_error(&sp->errmgr);
    sp->errmgr.error_exit = TIFFjpeg_error_exit;
    sp->errmgr.output_message = TIFFjpeg_output_message;
}

// Raises a dectaval message through the object's error manager.
void raise_warning(j_common_ptr cinfo, int code) {
    cinfo->err->msg_code = code;
    // Level -1 marks a warning: the library counts it, shows the first one through output_message,
    // and control comes back here.
    cinfo->err->emit_message(cinfo, -1);
}
[[noreturn]] void raise_error(j_common_ptr cinfo, int code, int parm) {
    cinfo->err->msg_code = code;
    cinfo->err->msg_parm.i[0] = parm;
    cinfo->err->error_exit(cinfo);
    longjmp(state_of(cinfo)->recovery_point, 1);  // error_exit never returns
}

// Strips and tiles arrive whole: a request for more means the data ended early, and a
// fake end of image lets the decompressor finish with what it has.
const unsigned char kFakeEOI[2] = {0xFF, JPEG_EOI};

// The library calls this when it begins reading a header, so the raw buffer must be loaded by
// then. Reading starts at the first byte of the buffer.
void std_init_source(j_decompress_ptr cinfo) {
    TIFF* tif = state_of(cinfo)->owner;
    cinfo->src->next_input_byte = tif->tif_rawdata;
    cinfo->src->bytes_in_buffer = static_cast<size_t>(tif->tif_rawcc);
}

void tables_init_source(j_decompress_ptr cinfo) {
    JPEGCodecState* sp = state_of(cinfo);
    cinfo->src->next_input_byte = sp->tables;
    cinfo->src->bytes_in_buffer = sp->tables_length;
}

// Returning TRUE says that bytes are available; FALSE would suspend the decompressor instead. If
// the marker is used up and more is asked for, the same two bytes are served again.
boolean std_fill_input_buffer(j_decompress_ptr cinfo) {
    raise_warning(reinterpret_cast<j_common_ptr>(cinfo), JWRN_JPEG_EOF);
    cinfo->src->next_input_byte = kFakeEOI;
    cinfo->src->bytes_in_buffer = sizeof kFakeEOI;
    return TRUE;
}

void std_skip_input_data(j_decompress_ptr cinfo, long n) {
    if (n <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    // A skip beyond the buffer counts as the end of the data: with 100 bytes left and a skip of
    // 300, the fake end of image takes over.
    if (static_cast<unsigned long>(n) > src->bytes_in_buffer) {
        std_fill_input_buffer(cinfo);
        return;
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= static_cast<size_t>(n);
}

// Nothing to release: the unread position stays in the source manager, where the codec picks it
// up.
void std_term_source(j_decompress_ptr) {}

void install_source(JPEGCodecState* sp, void (*init)(j_decompress_ptr)) {
    sp->cinfo.decomp.src = &sp->srcmgr;
    sp->srcmgr.init_source = init;
    sp->srcmgr.fill_input_buffer = std_fill_input_buffer;
    sp->srcmgr.skip_input_data = std_skip_input_data;
    sp->srcmgr.resync_to_restart = jpeg_resync_to_restart;
    sp->srcmgr.term_source = std_term_source;
    // The buffer starts empty; the init callback supplies the real pointer and length when a
    // header is read.
    sp->srcmgr.bytes_in_buffer = 0;
    sp->srcmgr.next_input_byte = nullptr;
}

void std_init_destination(j_compress_ptr cinfo) {
    TIFF* tif = state_of(cinfo)->owner;
    cinfo->dest->next_output_byte = tif->tif_rawdata;
    cinfo->dest->free_in_buffer = static_cast<size_t>(tif->tif_rawdatasize);
}

// A full raw buffer goes out to the strip; when it cannot, the datastream ends in an error
// rather than going on over the lost bytes.
boolean std_empty_output_buffer(j_compress_ptr cinfo) {
    TIFF* tif = state_of(cinfo)->owner;
    // The library calls this only when the buffer is completely full and leaves free_in_buffer out
    // of date, so the byte count is the whole buffer size.
    tif->tif_rawcc = tif->tif_rawdatasize;
    if (!TIFFFlushData1(tif)) {
        // The lost bytes are dropped from the buffer before the error exit, as raise_error doesn't
        // come back.
        tif->tif_rawcc = 0;
        tif->tif_rawcp = tif->tif_rawdata;
        raise_error(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_WRITE, 0);
    }
    cinfo->dest->next_output_byte = tif->tif_rawdata;
    cinfo->dest->free_in_buffer = static_cast<size_t>(tif->tif_rawdatasize);
    return TRUE;
}

void std_term_destination(j_compress_ptr cinfo) {
    TIFF* tif = state_of(cinfo)->owner;
    tif->tif_rawcp = cinfo->dest->next_output_byte;
    // The used part is the size less what is free: a buffer of 8192 bytes with 3000 free leaves
    // 5192 to be written.
    tif->tif_rawcc = tif->tif_rawdatasize - static_cast<tmsize_t>(cinfo->dest->free_in_buffer);
}

constexpr uint32_t kTablesChunk = 1000;

void tables_init_destination(j_compress_ptr cinfo) {
    JPEGCodecState* sp = state_of(cinfo);
    cinfo->dest->next_output_byte = sp->tables;
    cinfo->dest->free_in_buffer = sp->tables_length;
}

boolean tables_empty_output_buffer(j_compress_ptr cinfo) {
    JPEGCodecState* sp = state_of(cinfo);
    // Grows by one chunk: a full 1000-byte buffer becomes 2000, writing resumes at byte 1000 and
    // 1000 bytes are free. The length is raised only after the old value has given the resume
    // position.
    void* grown = _TIFFrealloc(sp->tables, static_cast<tmsize_t>(sp->tables_length) + kTablesChunk);
    // A failed reallocation leaves the old block in place, still owned by sp->tables.
    if (!grown) raise_error(reinterpret_cast<j_common_ptr>(cinfo), JERR_OUT_OF_MEMORY, 100);
    sp->tables = static_cast<uint8_t*>(grown);
    cinfo->dest->next_output_byte = sp->tables + sp->tables_length;
    cinfo->dest->free_in_buffer = kTablesChunk;
    sp->tables_length += kTablesChunk;
    return TRUE;
}

void tables_term_destination(j_compress_ptr cinfo) {
    JPEGCodecState* sp = state_of(cinfo);
    // Until now the length was the capacity; here it becomes the bytes really written, such as
    // 2000 - 1426 = 574.
    sp->tables_length -= static_cast<uint32_t>(cinfo->dest->free_in_buffer);
}

}  // namespace

// Every wrapper sets the recovery point right before its one call, so the error exit always
// lands in the wrapper whose call failed. Their frames hold nothing to destroy.
#define JPEG_CALL(sp, failed)                            \
    do {                                                 \
        if (setjmp((sp)->recovery_point)) return failed; \
    } while (0)

int TIFFjpeg_create_compress(JPEGCodecState* sp) {
    install_error_manager(sp);
    JPEG_CALL(sp, 0);
    // Creation clears the object apart from its error manager, so sources and destinations must be
    // installed after it.
    jpeg_CreateCompress(&sp->cinfo.comp, JPEG_LIB_VERSION, sizeof(jpeg_compress_struct));
    return 1;
}

int TIFFjpeg_create_decompress(JPEGCodecState* sp) {
    install_error_manager(sp);
    JPEG_CALL(sp, 0);
    jpeg_CreateDecompress(&sp->cinfo.decomp, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    return 1;
}

int TIFFjpeg_set_defaults(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_set_defaults(&sp->cinfo.comp);
    return 1;
}

int TIFFjpeg_set_colorspace(JPEGCodecState* sp, jpeg_colorspace colorspace) {
    JPEG_CALL(sp, 0);
    jpeg_set_colorspace(&sp->cinfo.comp, colorspace);
    return 1;
}

int TIFFjpeg_set_quality(JPEGCodecState* sp, int quality) {
    JPEG_CALL(sp, 0);
    // FALSE lets table entries go above 255 at low qualities rather than clamping them to the
    // baseline range.
    jpeg_set_quality(&sp->cinfo.comp, quality, FALSE);
    return 1;
}

int TIFFjpeg_suppress_tables(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    // TRUE marks all tables as already sent, so a caller can then pick the ones to write.
    jpeg_suppress_tables(&sp->cinfo.comp, TRUE);
    return 1;
}

int TIFFjpeg_start_compress(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    // FALSE leaves each table's sent_table flag as the codec set it; TRUE would mark them all
    // unsent and undo that choice.
    jpeg_start_compress(&sp->cinfo.comp, FALSE);
    return 1;
}

int TIFFjpeg_write_scanlines(JPEGCodecState* sp, jpeg_sample_array rows) {
    // Failure is -1 here because 0 is a possible row count; callers compare the result with the
    // number of rows they asked for.
    JPEG_CALL(sp, -1);
    return static_cast<int>(jpeg_write_scanlines(&sp->cinfo.comp, rows, 1));
}

int TIFFjpeg_write_raw_data(JPEGCodecState* sp, jpeg_sample_image planes, int n) {
    JPEG_CALL(sp, -1);
    return static_cast<int>(jpeg_write_raw_data(&sp->cinfo.comp, planes, static_cast<uint32_t>(n)));
}

int TIFFjpeg_finish_compress(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_finish_compress(&sp->cinfo.comp);
    return 1;
}

int TIFFjpeg_write_tables(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_write_tables(&sp->cinfo.comp);
    return 1;
}

int TIFFjpeg_read_header(JPEGCodecState* sp, int require_image) {
    JPEG_CALL(sp, -1);
    // With require_image 0 a datastream holding only tables is a valid result; with 1 it ends in
    // the error exit.
    return jpeg_read_header(&sp->cinfo.decomp, static_cast<boolean>(require_image));
}

int TIFFjpeg_start_decompress(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_start_decompress(&sp->cinfo.decomp);
    return 1;
}

int TIFFjpeg_read_scanlines(JPEGCodecState* sp, jpeg_sample_array rows) {
    JPEG_CALL(sp, -1);
    return static_cast<int>(jpeg_read_scanlines(&sp->cinfo.decomp, rows, 1));
}

int TIFFjpeg_read_raw_data(JPEGCodecState* sp, jpeg_sample_image planes, int n) {
    JPEG_CALL(sp, -1);
    return static_cast<int>(
        jpeg_read_raw_data(&sp->cinfo.decomp, planes, static_cast<uint32_t>(n)));
}

int TIFFjpeg_finish_decompress(JPEGCodecState* sp) {
    JPEG_CALL(sp, -1);
    // A library error gives -1, while 0 means that the library could not finish.
    return jpeg_finish_decompress(&sp->cinfo.decomp) ? 1 : 0;
}

int TIFFjpeg_abort(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_abort(&sp->cinfo.comm);
    return 1;
}

int TIFFjpeg_destroy(JPEGCodecState* sp) {
    JPEG_CALL(sp, 0);
    jpeg_destroy(&sp->cinfo.comm);
    return 1;
}

jpeg_sample_array TIFFjpeg_alloc_sarray(JPEGCodecState* sp, uint32_t samples, uint32_t rows) {
    JPEG_CALL(sp, nullptr);
    // The array belongs to the image pool, so it is never freed singly: finishing, aborting or
    // destroying the object releases it.
    return sp->cinfo.comm.mem->alloc_sarray(&sp->cinfo.comm, JPOOL_IMAGE, samples, rows);
}

#undef JPEG_CALL

int JPEGInitializeDectaval(JPEGCodecState* sp, int decompress) {
    if (sp->cinfo_live) {
        // The flag is compared directly, so decompress must be exactly 0 or 1. An object of the
        // right kind is reused along with its tables; one of the other kind is destroyed first, as
        // both share the same storage.
        if (sp->cinfo.comm.is_decompressor == decompress) return 1;
        TIFFjpeg_destroy(sp);
        sp->cinfo_live = 0;
    }
    if (!(decompress ? TIFFjpeg_create_decompress(sp) : TIFFjpeg_create_compress(sp))) return 0;
    // Set only after creation succeeded, so a failed attempt is made again on the next call.
    sp->cinfo_live = 1;
    return 1;
}

void JPEGInstallStripSource(JPEGCodecState* sp) {
    install_source(sp, std_init_source);
}

void JPEGInstallTablesSource(JPEGCodecState* sp) {
    install_source(sp, tables_init_source);
}

void JPEGInstallStripDest(JPEGCodecState* sp) {
    sp->cinfo.comp.dest = &sp->destmgr;
    sp->destmgr.init_destination = std_init_destination;
    sp->destmgr.empty_output_buffer = std_empty_output_buffer;
    sp->destmgr.term_destination = std_term_destination;
}

int JPEGInstallTablesDest(JPEGCodecState* sp) {
    // Any earlier tables are discarded, so the caller must first decide that they are not worth
    // keeping.
    _TIFFfree(sp->tables);
    sp->tables_length = kTablesChunk;
    sp->tables = static_cast<uint8_t*>(_TIFFmalloc(sp->tables_length));
    if (!sp->tables) {
        // The length goes back to 0 with the null pointer, so the two still agree after a failure.
        sp->tables_length = 0;
        TIFFErrorExt(sp->owner->tif_clientdata, "TIFFjpeg_tables_dest", "No space for JPEGTables");
        return 0;
    }
    sp->cinfo.comp.dest = &sp->destmgr;
    sp->destmgr.init_destination = tables_init_destination;
    sp->destmgr.empty_output_buffer = tables_empty_output_buffer;
    sp->destmgr.term_destination = tables_term_destination;
    return 1;
}
