// Write I/O: every byte the writer produces leaves through png_write_data, by default into a
// runtime-library file stream.
#include <cstdio>

#include "pngpriv.h"

void png_write_data(png_struct* png, const uint8_t* data, size_t length) {
    if (!png->write_data_fn) png_error(png, "Call to NULL write function");
    // The callback type is shared with reading; the writer's callbacks do not change the data.
    png->write_data_fn(png, const_cast<uint8_t*>(data), length);
}

void png_flush(png_struct* png) {
    if (png->flush_fn) png->flush_fn(png);
}

void png_default_write_data(png_struct* png, uint8_t* data, size_t length) {
    if (!png) return;
    const size_t n = std::fwrite(data, 1, length, static_cast<FILE*>(png->io_ptr));
    if (n != length) png_error(png, "Write Error");
}

void png_default_flush(png_struct* png) {
    if (!png) return;
    std::fflush(static_cast<FILE*>(png->io_ptr));
}

extern "C" {

void png_set_write_fn(png_struct* png, void* io_ptr, png_rw_ptr write_fn, png_flush_ptr flush_fn) {
    if (!png) return;
    png->io_ptr = io_ptr;
    png->write_data_fn = write_fn ? write_fn : png_default_write_data;
    png->flush_fn = flush_fn ? flush_fn : png_default_flush;
    if (png->read_data_fn) {
        png->read_data_fn = nullptr;
        png_warning(png, "Can't set both read_data_fn and write_data_fn in the same structure");
    }
}

}  // extern "C"
