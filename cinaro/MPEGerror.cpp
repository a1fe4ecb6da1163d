// Error text formatting shared by the player's objects.
#include "MPEGerror.h"

#include <cstdarg>
#include <cstdio>

void MPEGerror::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_text, sizeof error_text, format, args);
    va_end(args);
    error = error_text;
}
