// Read I/O: every byte the reader consumes comes through png_read_data, by default from a
// runtime-library file stream.
#include <cstdio>

#include "pngpriv.h"

// Routes reads through the callback in read_data_fn, which png_set_read_fn installs together with
// its io_ptr; default_read, the fallback, takes io_ptr as a FILE pointer and goes through
// png_default_read_data.
void png_read_data(png_struct* png, uint8_t* data, size_t length) {
    if (!png->read_data_fn) png_error(png, "Call to NULL read function");
    png->read_data_fn(png, data, length);
}

void png_default_read_data(png_struct* png, uint8_t* data, size_t length) {
    if (!png) return;
    const size_t n = std::fread(data, 1, length, static_cast<FILE*>(png->io_ptr));
    // A short count covers end of file and a stream error alike, so a truncated image stops here.
    if (n != length) png_error(png, "Read Error");
}

namespace {

void default_read(png_struct* png, uint8_t* data, size_t length) {
    png_default_read_data(png, data, length);
}

}  // namespace

extern "C" {

void png_set_read_fn(png_struct* png, void* io_ptr, png_rw_ptr read_fn) {
    if (!png) return;
    png->io_ptr = io_ptr;
    png->read_data_fn = read_fn ? read_fn : default_read;
    // A struct reads or writes, not both: installing a reader drops the writer.
    if (png->write_data_fn) {
        png->write_data_fn = nullptr;
        png_warning(png, "Can't set both read_data_fn and write_data_fn in the same structure");
    }
    png->flush_fn = nullptr;
}

void png_init_io(png_struct* png, FILE* fp) {
    if (!png) return;
    png->io_ptr = fp;
}

void* png_get_io_ptr(const png_struct* png) {
    return png ? png->io_ptr : nullptr;
}

}  // extern "C"
