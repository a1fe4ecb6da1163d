// Error and warning reporting: callbacks or standard error, the jump to the caller's recovery
// point, chunk-prefixed and benign variants, and the @n message templates.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pngpriv.h"

// Appends with truncation and returns the new end, so calls can be chained. The text is cut to
// leave room for the closing zero. A pos at or past size writes nothing and comes back unchanged,
// and null text just terminates the buffer at pos.
size_t png_safecat(char* buffer, size_t size, size_t pos, const char* text) {
    if (buffer && pos < size) {
        if (text) {
            while (*text && pos < size - 1) buffer[pos++] = *text++;
        }
        buffer[pos] = 0;
    }
    return pos;
}

// Digits are written backwards from end, so the string begins at the returned pointer, not at
// start, and the buffer needs at least one byte for the zero. The fixed format takes number in
// hundred-thousandths: 150000 skips four zeros, writes 5, the point and then 1, giving "1.5",
// while 200000 gives "2" and 0 gives "0". An unknown format gives an empty string.
char* png_format_number(const char* start, char* end, int format, uint64_t number) {
    int count = 0;
    int mincount = 1;
    bool output = false;
    *--end = 0;
    while (end > start && (number != 0 || count < mincount)) {
        static const char digits[] = "0123456789ABCDEF";
        switch (format) {
            case number_format_fixed:
                // Five fractional digits, trailing zeros dropped, then the integer part.
                mincount = 5;
                // Once a nonzero digit is out, later zeros carry weight and must stay: 105000
                // becomes "1.05", not "1.5".
                if (output || number % 10 != 0) {
                    *--end = digits[number % 10];
                    output = true;
                }
                number /= 10;
                break;
            case number_format_02u:
                mincount = 2;
                [[fallthrough]];
            case number_format_u:
                *--end = digits[number % 10];
                number /= 10;
                break;
            case number_format_02x:
                mincount = 2;
                [[fallthrough]];
            case number_format_x:
                *--end = digits[number & 0xf];
                number >>= 4;
                break;
            default:
                number = 0;
                break;
        }
        ++count;
        if (format == number_format_fixed && count == 5 && end > start) {
            if (output) {
                *--end = '.';
            } else if (number == 0) {
                *--end = '0';
            }
            // The integer digits follow as for code 1.
            format = number_format_u;
            mincount = 1;
            if (!output && number == 0) break;
        }
    }
    return end;
}

void png_warning_parameter(png_warning_parameters p, int number, const char* string) {
    // Parameters count from 1 and slots from 0. A number out of range is ignored.
    if (number > 0 && number <= warning_parameter_count) {
        png_safecat(p[number - 1], warning_parameter_size, 0, string);
    }
}

void png_warning_parameter_unsigned(png_warning_parameters p, int number, int format,
                                    uint32_t value) {
    char buffer[number_buffer_size] = {};
    png_warning_parameter(p, number,
                          png_format_number(buffer, buffer + sizeof buffer, format, value));
}

void png_warning_parameter_signed(png_warning_parameters p, int number, int format, int32_t value) {
    char buffer[number_buffer_size] = {};
    // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 becomes
    // 2147483648, which int32_t cannot hold.
    const uint32_t u = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    char* str = png_format_number(buffer, buffer + sizeof buffer, format, u);
    if (value < 0 && str > buffer) *--str = '-';
    png_warning_parameter(p, number, str);
}

// Replaces @1 to @8 by the matching slot and cuts the result at 191 characters. With a null p the
// markers are copied as they stand; message itself must not be null.
void png_formatted_warning(png_struct* png, png_warning_parameters p, const char* message) {
    char msg[192];
    size_t i = 0;
    while (i < sizeof msg - 1 && *message) {
        if (p && *message == '@' && message[1] != 0) {
            // The '@' is stepped over before the digit test, so it vanishes when no digit from 1
            // to 8 follows: "@@" prints "@". A lone '@' at the very end is kept by the test on
            // message[1].
            const int c = *++message;
            if (c >= '1' && c <= '8') {
                const char* param = p[c - '1'];
                for (int k = 0; k < warning_parameter_size && param[k] && i < sizeof msg - 1; ++k) {
                    msg[i++] = param[k];
                }
                ++message;
                continue;
            }
            // Anything else after '@' is an ordinary character.
        }
        msg[i++] = *message++;
    }
    msg[i] = 0;
    png_warning(png, msg);
}

// The buffer must hold 82 bytes, the worst case: 16 for four escaped bytes, 2 for the separator,
// 63 of message and the closing zero.
void png_format_chunk_message(const png_struct* png, char* buffer, const char* message) {
    static const char hex[] = "0123456789ABCDEF";
    size_t pos = 0;
    // The type is read from its high byte down; bytes that are not ASCII letters become bracketed
    // hex, so 0x49440154 prints as "ID[01]T".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const int c = int((png->chunk_type >> shift) & 0xff);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            buffer[pos++] = char(c);
        } else {
            buffer[pos++] = '[';
            buffer[pos++] = hex[(c >> 4) & 0xf];
            buffer[pos++] = hex[c & 0xf];
            buffer[pos++] = ']';
        }
    }
    if (message) {
        buffer[pos++] = ':';
        buffer[pos++] = ' ';
        for (int k = 0; k < 63 && message[k]; ++k) buffer[pos++] = message[k];
    }
    buffer[pos] = 0;
}

void png_fixed_error(png_struct* png, const char* name) {
    // The prefix has 24 characters, and at most 63 of name plus the zero fill the other 64, so the
    // loop limit and this size must change together.
    char msg[24 + 64];
    size_t pos = png_safecat(msg, sizeof msg, 0, "fixed point overflow in ");
    for (int k = 0; k < 63 && name && name[k]; ++k) msg[pos++] = name[k];
    msg[pos] = 0;
    png_error(png, msg);
}

extern "C" {

// Does not return, and callers rely on that. A callback may leave by its own jump; if it comes
// back, the text goes to standard error and png_longjmp ends the call.
void png_error(png_struct* png, const char* message) {
    if (png && png->error_fn) png->error_fn(png, message);
    std::fprintf(stderr, "pixaloom error: %s\n", message ? message : "undefined");
    std::fflush(stderr);
    png_longjmp(png, 1);
}

void png_warning(png_struct* png, const char* message) {
    // A leading '#' marks a prefix to strip, up to but not including the first space: "#12 bad"
    // becomes " bad". With no space at positions 1 to 14, fifteen characters go.
    if (png && message && message[0] == '#') {
        int offset = 15;
        for (int i = 1; i <= 14 && message[i]; ++i) {
            if (message[i] == ' ') {
                offset = i;
                break;
            }
        }
        // A text shorter than the prefix leaves nothing.
        const size_t len = std::strlen(message);
        message += size_t(offset) <= len ? size_t(offset) : len;
    }
    if (png && png->warning_fn) {
        png->warning_fn(png, message);
    } else {
        std::fprintf(stderr, "pixaloom warning: %s\n", message ? message : "");
        std::fflush(stderr);
    }
}

void png_chunk_error(png_struct* png, const char* message) {
    // For a null png this call ends in abort, so the code below can read chunk_type.
    if (!png) png_error(png, message);
    char msg[82];
    png_format_chunk_message(png, msg, message);
    png_error(png, msg);
}

void png_chunk_warning(png_struct* png, const char* message) {
    if (!png) {
        png_warning(png, message);
        return;
    }
    char msg[82];
    png_format_chunk_message(png, msg, message);
    png_warning(png, msg);
}

void png_benign_error(png_struct* png, const char* message) {
    // A null png has no flags to consult and takes the error branch.
    if (png && (png->flags & benign_errors_warn)) {
        png_warning(png, message);
    } else {
        png_error(png, message);
    }
}

void png_chunk_benign_error(png_struct* png, const char* message) {
    if (png && (png->flags & benign_errors_warn)) {
        png_chunk_warning(png, message);
    } else {
        png_chunk_error(png, message);
    }
}

void png_longjmp(png_struct* png, int value) {
    // The caller's setjmp on jump_buffer must still be active here. Without a registered function,
    // or if it returns, the process aborts.
    if (png && png->longjmp_fn) png->longjmp_fn(png->jump_buffer, value);
    // Nowhere to return to.
    std::abort();
}

jmp_buf* png_set_longjmp_fn(png_struct* png, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size) {
    // The size test refuses a caller built with a differently sized jmp_buf, whose setjmp would
    // not match this buffer.
    if (!png || jmp_buf_size != sizeof(jmp_buf)) return nullptr;
    png->longjmp_fn = longjmp_fn;
    return &png->jump_buffer;
}

// A null callback selects the standard error output for that kind of message.
void png_set_error_fn(png_struct* png, void* error_ptr, png_error_ptr error_fn,
                      png_error_ptr warning_fn) {
    if (!png) return;
    png->error_ptr = error_ptr;
    png->error_fn = error_fn;
    png->warning_fn = warning_fn;
}

void* png_get_error_ptr(const png_struct* png) {
    return png ? png->error_ptr : nullptr;
}

}  // extern "C"
