// TIFF client procedures over the caller's C++ streams. Stream errors are results here, never
// exceptions: every stream call is guarded, whatever exceptions the caller enabled.
#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>

#include "suite/checked.h"
#include "tesselstream.h"

namespace {

// Connects TIFFClientOpen to an istream or ostream by giving it a set of callbacks for each
// direction. TIFFStreamOpen notes the stream's current position, and open_stream puts it with the
// stream pointer in a small heap record that the library hands back to every callback as its
// handle. File offsets count from that start position, so a TIFF may begin in the middle of a
// stream. The record lives until the close callback, or until a failed open; the stream stays the
// caller's and must outlive the TIFF handle.
struct tiffis_data {
    std::istream* stream;
    std::streampos start_pos;
};

struct tiffos_data {
    std::ostream* stream;
    std::streampos start_pos;
};

// An all-ones offset, the unsigned form of -1, so it cannot be confused with a valid position.
constexpr toff_t kFailed = ~toff_t{0};

// Takes the C values 0, 1 and 2 for set, current and end; any other value falls back to the
// beginning.
std::ios_base::seekdir direction(int whence) {
    return whence == 1 ? std::ios::cur : whence == 2 ? std::ios::end : std::ios::beg;
}

// --- input streams

tmsize_t _tiffisReadProc(thandle_t fd, void* buf, tmsize_t size) {
    auto* data = static_cast<tiffis_data*>(fd);
    try {
        data->stream->read(static_cast<char*>(buf), static_cast<std::streamsize>(size));
        // At the end of the data read() sets failbit but still delivers what was there; gcount()
        // gives that shorter length.
        return static_cast<tmsize_t>(data->stream->gcount());
    } catch (...) {
        return 0;
    }
}

tmsize_t _tiffisWriteProc(thandle_t, void*, tmsize_t) {
    return 0;
}

// A read that ran short leaves the stream failed; the seek starts from a cleared state and a
// seek that fails reports all bits set. Offsets from a file can be anything up to 2^64 - 1, so
// the target is computed here, checked, and sought from the beginning.
toff_t _tiffisSeekProc(thandle_t fd, toff_t off, int whence) {
    auto* data = static_cast<tiffis_data*>(fd);
    std::istream* is = data->stream;
    try {
        is->clear();
        if (whence >= 0 && whence <= 2) {
            std::streamoff base = data->start_pos;
            if (whence == 1) {
                base = is->tellg();
            } else if (whence == 2) {
                is->seekg(0, std::ios::end);
                base = is->tellg();
            }
            // Relative moves take the offset as signed, as the library passes them.
            std::streamoff target = -1;
            // An absolute offset stays unsigned here, so a huge one is not mistaken for a move
            // backwards. With a start of 100, offset 8 gives target 108 and the function returns
            // 8.
            const bool ok =
                whence == 0 ? suite::checked_add(base, off, &target)
                            : suite::checked_add(base, static_cast<std::streamoff>(off), &target);
            // A negative base means tellg() failed. The state is cleared before returning so that
            // later reads can go on.
            if (base < 0 || !ok || target < 0) {
                is->clear();
                return kFailed;
            }
            is->seekg(target, std::ios::beg);
        }
        if (is->fail()) {
            is->clear();
            return kFailed;
        }
        const std::streampos pos = is->tellg();
        // Without this test a position before the start would wrap to a huge unsigned offset:
        // start 100, position 110 and a move of -20 land on 90, which is a failure.
        if (pos < data->start_pos) return kFailed;
        return static_cast<toff_t>(pos - data->start_pos);
    } catch (...) {
        return kFailed;
    }
}

// The data's length from the start position.
toff_t _tiffisSizeProc(thandle_t fd) {
    auto* data = static_cast<tiffis_data*>(fd);
    std::istream* is = data->stream;
    try {
        // tellg() returns -1 on a failed stream, so flags left by a short read must go first.
        is->clear();
        const std::streampos pos = is->tellg();
        is->seekg(0, std::ios::end);
        const std::streampos len = is->tellg();
        // Asking for the size must not move the library's read position.
        is->seekg(pos);
        if (len < data->start_pos) return 0;
        return static_cast<toff_t>(len - data->start_pos);
    } catch (...) {
        return 0;
    }
}

// Ends only the record, with free() because open_stream got it from malloc(); the stream is left
// open.
int _tiffisCloseProc(thandle_t fd) {
    auto* data = static_cast<tiffis_data*>(fd);
    data->~tiffis_data();
    free(data);
    return 0;
}

// --- output streams

tmsize_t _tiffosReadProc(thandle_t, void*, tmsize_t) {
    return 0;
}

tmsize_t _tiffosWriteProc(thandle_t fd, void* buf, tmsize_t size) {
    auto* data = static_cast<tiffos_data*>(fd);
    std::ostream* os = data->stream;
    try {
        // ostream::write() reports no count, so the count is the distance the position moved: 100
        // before and 120 after give 20. A stream that cannot tell its position therefore reports
        // 0.
        const std::streampos before = os->tellp();
        os->write(static_cast<const char*>(buf), static_cast<std::streamsize>(size));
        const std::streampos after = os->tellp();
        if (os->fail() || before < 0 || after < before) return 0;
        return static_cast<tmsize_t>(after - before);
    } catch (...) {
        return 0;
    }
}

toff_t _tiffosSeekProc(thandle_t fd, toff_t off, int whence) {
    auto* data = static_cast<tiffos_data*>(fd);
    std::ostream* os = data->stream;
    try {
        // Unlike the input side, an earlier failure is not cleared, so a write error is not hidden
        // by a later seek.
        if (os->fail()) return kFailed;
        const auto soff = static_cast<std::streamoff>(off);
        if (whence == 0) {
            std::streamoff target;
            if (!suite::checked_add(std::streamoff(data->start_pos), off, &target)) return kFailed;
            os->seekp(target, std::ios::beg);
        } else if (whence == 1 || whence == 2) {
            os->seekp(soff, direction(whence));
        }
        if (os->fail()) {
            // Past the end of a stream that cannot grow by seeking: grow it with zeros.
            const std::ios::iostate old = os->rdstate();
            // Only failbit is dropped, since tellp() gives -1 while it is set; badbit stays and
            // still counts as an error.
            os->clear(old & ~std::ios::failbit);
            std::streampos origin;
            if (whence == 0) {
                origin = data->start_pos;
            } else if (whence == 1) {
                origin = os->tellp();
            } else {
                os->seekp(0, std::ios::end);
                origin = os->tellp();
            }
            std::streamoff target;
            if (!suite::checked_add(std::streamoff(origin), soff, &target)) {
                os->clear(old);
                return kFailed;
            }
            // Puts the failure back, so a target at or before the start is not padded and tellp()
            // below yields -1.
            os->clear(old);
            if (target > data->start_pos) {
                os->clear(old & ~std::ios::failbit);
                os->seekp(0, std::ios::end);
                // With 10 bytes present and target 14, four zeros are appended. The loop also ends
                // when the position cannot be read or a put fails, so it cannot spin on a full
                // device.
                for (std::streampos end = os->tellp(); end >= 0 && end < target && os->good();
                     end = os->tellp())
                    os->put('\0');
                os->seekp(target, std::ios::beg);
            }
        }
        const std::streampos pos = os->tellp();
        if (pos < data->start_pos) return kFailed;
        return static_cast<toff_t>(pos - data->start_pos);
    } catch (...) {
        return kFailed;
    }
}

toff_t _tiffosSizeProc(thandle_t fd) {
    auto* data = static_cast<tiffos_data*>(fd);
    std::ostream* os = data->stream;
    try {
        const std::streampos pos = os->tellp();
        os->seekp(0, std::ios::end);
        const std::streampos len = os->tellp();
        // Returns to the saved position, as the next write must not land at the end.
        os->seekp(pos);
        if (len < data->start_pos) return 0;
        return static_cast<toff_t>(len - data->start_pos);
    } catch (...) {
        return 0;
    }
}

int _tiffosCloseProc(thandle_t fd) {
    auto* data = static_cast<tiffos_data*>(fd);
    data->~tiffos_data();
    free(data);
    return 0;
}

// Returning 0 tells the library that no mapping exists, so it uses the read callback.
int _tiffDummyMapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void _tiffDummyUnmapProc(thandle_t, void*, toff_t) {}

// Data must be an aggregate of stream and start position, in that order, and match the callbacks,
// which cast the handle back to it.
template <typename Data, typename Stream>
TIFF* open_stream(const char* name, Stream* stream, const char* mode, std::streampos start,
                  TIFFReadWriteProc readproc, TIFFReadWriteProc writeproc, TIFFSeekProc seekproc,
                  TIFFCloseProc closeproc, TIFFSizeProc sizeproc) {
    void* block = malloc(sizeof(Data));
    if (!block) {
        TIFFErrorExt(nullptr, "TIFFStreamOpen", "%s: Out of memory (stream record)", name);
        return nullptr;
    }
    auto* data = new (block) Data{stream, start};
    TIFF* tif = TIFFClientOpen(name, mode, data, readproc, writeproc, seekproc, closeproc, sizeproc,
                               _tiffDummyMapProc, _tiffDummyUnmapProc);
    if (!tif) {
        // The close callback does not run when the open fails, so the record is released here.
        data->~Data();
        free(block);
    }
    return tif;
}

}  // namespace

TIFF* TIFFStreamOpen(const char* name, std::ostream* os) {
    std::streampos start;
    try {
        // A stream without a position yet (such as an empty one that was never written) gets
        // one; a stream positioned anywhere, also beyond 2 GiB, is left where it is.
        if (os->good() && os->tellp() < 0) {
            // The placeholder byte gives the stream a position; seeking back to 0 lets the first
            // write replace it.
            os->put('\0');
            os->seekp(0);
        }
        start = os->tellp();
    } catch (...) {
        TIFFErrorExt(nullptr, "TIFFStreamOpen", "%s: Cannot use the output stream", name);
        return nullptr;
    }
    // The "m" in the mode turns off memory mapping, which a stream cannot offer.
    return open_stream<tiffos_data>(name, os, "wm", start, _tiffosReadProc, _tiffosWriteProc,
                                    _tiffosSeekProc, _tiffosCloseProc, _tiffosSizeProc);
}

TIFF* TIFFStreamOpen(const char* name, std::istream* is) {
    std::streampos start;
    try {
        start = is->tellg();
    } catch (...) {
        TIFFErrorExt(nullptr, "TIFFStreamOpen", "%s: Cannot use the input stream", name);
        return nullptr;
    }
    return open_stream<tiffis_data>(name, is, "rm", start, _tiffisReadProc, _tiffisWriteProc,
                                    _tiffisSeekProc, _tiffisCloseProc, _tiffisSizeProc);
}
