// The process-wide error and warning channels: a plain and an extended handler each.
#include "core/tiffiop.h"

// Null until a setter installs a handler, and report() skips a null slot.
TIFFErrorHandlerExt _TIFFerrorHandlerExt = nullptr;
TIFFErrorHandlerExt _TIFFwarningHandlerExt = nullptr;

namespace {

// Both handlers of a channel see the same arguments; each gets its own copy of the list.
void report(TIFFErrorHandler plain, TIFFErrorHandlerExt ext, thandle_t fd, const char* module,
            const char* fmt, va_list ap) {
    // The two tests are independent: with both handlers set, one message is delivered twice, plain
    // first; with neither set, it is dropped.
    if (plain) {
        va_list cp;
        // Reading a va_list uses it up, so ap itself is not handed out and is still intact for the
        // extended handler below.
        va_copy(cp, ap);
        plain(module, fmt, cp);
        va_end(cp);
    }
    if (ext) {
        va_list cp;
        va_copy(cp, ap);
        ext(fd, module, fmt, cp);
        va_end(cp);
    }
}

}  // namespace

extern "C" {

// Swaps the plain slot only and returns the old value, so a caller can restore it later. Passing
// nullptr mutes this slot while an installed extended handler keeps reporting.
TIFFErrorHandler TIFFSetErrorHandler(TIFFErrorHandler handler) {
    TIFFErrorHandler prev = _TIFFerrorHandler;
    _TIFFerrorHandler = handler;
    return prev;
}

TIFFErrorHandlerExt TIFFSetErrorHandlerExt(TIFFErrorHandlerExt handler) {
    TIFFErrorHandlerExt prev = _TIFFerrorHandlerExt;
    _TIFFerrorHandlerExt = handler;
    return prev;
}

TIFFErrorHandler TIFFSetWarningHandler(TIFFErrorHandler handler) {
    TIFFErrorHandler prev = _TIFFwarningHandler;
    _TIFFwarningHandler = handler;
    return prev;
}

TIFFErrorHandlerExt TIFFSetWarningHandlerExt(TIFFErrorHandlerExt handler) {
    TIFFErrorHandlerExt prev = _TIFFwarningHandlerExt;
    _TIFFwarningHandlerExt = handler;
    return prev;
}

void TIFFError(const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // There is no handle here, so an extended handler must accept a null fd.
    report(_TIFFerrorHandler, _TIFFerrorHandlerExt, nullptr, module, fmt, ap);
    va_end(ap);
}

void TIFFErrorExt(thandle_t fd, const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Only the extended handler receives fd; the plain one still runs, without it.
    report(_TIFFerrorHandler, _TIFFerrorHandlerExt, fd, module, fmt, ap);
    va_end(ap);
}

void TIFFWarning(const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Reads the warning slots, so muting warnings leaves errors audible.
    report(_TIFFwarningHandler, _TIFFwarningHandlerExt, nullptr, module, fmt, ap);
    va_end(ap);
}

void TIFFWarningExt(thandle_t fd, const char* module, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    report(_TIFFwarningHandler, _TIFFwarningHandlerExt, fd, module, fmt, ap);
    va_end(ap);
}

}  // extern "C"
