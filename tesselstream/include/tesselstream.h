/* tesselstream: TIFF handles of the tesselka library over C++ streams.
 *
 * The stream stays the caller's: it is never closed, must outlive the handle (until TIFFClose)
 * and must not be moved between calls into the library. Positions the library sees count from
 * the stream's position at opening, so the TIFF data may start anywhere in the stream. */
#ifndef TESSELSTREAM_H
#define TESSELSTREAM_H

#include <iosfwd>

#include "tesselka.h"
#include "tesselstream_export.h"

/* Opens a handle for writing a new TIFF file to os (mode "wm"); NULL after the library has
 * reported why. name is used in messages. */
TESSELSTREAM_EXPORT TIFF* TIFFStreamOpen(const char* name, std::ostream* os);

/* Opens a handle for reading the TIFF file in is (mode "rm"); NULL after a report. */
TESSELSTREAM_EXPORT TIFF* TIFFStreamOpen(const char* name, std::istream* is);

#endif /* TESSELSTREAM_H */
