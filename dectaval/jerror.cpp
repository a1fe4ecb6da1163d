// Error manager: the standard message table, the default methods and message formatting.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jinternal.h"

extern "C" {

// Reports errors, warnings and trace messages through replaceable methods held in jpeg_error_mgr.
// Library code stores a message code and its parameters there, then calls error_exit or
// emit_message. The default versions of these go through output_message, which calls
// format_message to look up the text and fill in the parameters. jpeg_std_error installs the
// defaults, so it has to run before any other use of the manager.
const char* const jpeg_std_message_table[] = {
    "Bogus message code %d",                                                        /* 0 */
    "ALIGN_TYPE is wrong, please fix",                                              /* 1 */
    "MAX_ALLOC_CHUNK is wrong, please fix",                                         /* 2 */
    "Bogus buffer control mode",                                                    /* 3 */
    "Invalid component ID %d in SOS",                                               /* 4 */
    "Invalid crop request",                                                         /* 5 */
    "DCT coefficient out of range",                                                 /* 6 */
    "DCT scaled block size %dx%d not supported",                                    /* 7 */
    "Component index %d: mismatching sampling ratio %d:%d, %d:%d, %c",              /* 8 */
    "Bogus Huffman table definition",                                               /* 9 */
    "Bogus input colorspace",                                                       /* 10 */
    "Bogus JPEG colorspace",                                                        /* 11 */
    "Bogus marker length",                                                          /* 12 */
    "Wrong JPEG library version: library is %d, caller expects %d",                 /* 13 */
    "Sampling factors too large for interleaved scan",                              /* 14 */
    "Invalid memory pool code %d",                                                  /* 15 */
    "Unsupported JPEG data precision %d",                                           /* 16 */
    "Invalid progressive parameters Ss=%d Se=%d Ah=%d Al=%d",                       /* 17 */
    "Invalid progressive parameters at scan script entry %d",                       /* 18 */
    "Bogus sampling factors",                                                       /* 19 */
    "Invalid scan script at entry %d",                                              /* 20 */
    "Improper call to JPEG library in state %d",                                    /* 21 */
    "JPEG parameter struct mismatch: library thinks size is %u, caller expects %u", /* 22 */
    "Bogus virtual array access",                                                   /* 23 */
    "Buffer passed to JPEG library is too small",                                   /* 24 */
    "Suspension not allowed here",                                                  /* 25 */
    "CCIR601 sampling not implemented yet",                                         /* 26 */
    "Too many color components: %d, max %d",                                        /* 27 */
    "Unsupported color conversion request",                                         /* 28 */
    "Bogus DAC index %d",                                                           /* 29 */
    "Bogus DAC value 0x%x",                                                         /* 30 */
    "Bogus DHT index %d",                                                           /* 31 */
    "Bogus DQT index %d",                                                           /* 32 */
    "Empty JPEG image (DNL not supported)",                                         /* 33 */
    "Read from EMS failed",                                                         /* 34 */
    "Write to EMS failed",                                                          /* 35 */
    "Didn't expect more than one scan",                                             /* 36 */
    "Input file read error",                                                        /* 37 */
    "Output file write error --- out of disk space?",                               /* 38 */
    "Fractional sampling not implemented yet",                                      /* 39 */
    "Huffman code size table overflow",                                             /* 40 */
    "Missing Huffman code table entry",                                             /* 41 */
    "Maximum supported image dimension is %u pixels",                               /* 42 */
    "Empty input file",                                                             /* 43 */
    "Premature end of input file",                                                  /* 44 */
    "Cannot transcode due to multiple use of quantization table %d",                /* 45 */
    "Scan script does not transmit all data",                                       /* 46 */
    "Invalid color quantization mode change",                                       /* 47 */
    "Not implemented yet",                                                          /* 48 */
    "Requested feature was omitted at compile time",                                /* 49 */
    "Arithmetic table 0x%02x was not defined",                                      /* 50 */
    "Backing store not supported",                                                  /* 51 */
    "Huffman table 0x%02x was not defined",                                         /* 52 */
    "JPEG datastream contains no image",                                            /* 53 */
    "Quantization table 0x%02x was not defined",                                    /* 54 */
    "Not a JPEG file: starts with 0x%02x 0x%02x",                                   /* 55 */
    "Insufficient memory (case %d)",                                                /* 56 */
    "Cannot quantize more than %d color components",                                /* 57 */
    "Cannot quantize to fewer than %d colors",                                      /* 58 */
    "Cannot quantize to more than %d colors",                                       /* 59 */
    "Invalid JPEG file structure: %s before SOF",                                   /* 60 */
    "Invalid JPEG file structure: two SOF markers",                                 /* 61 */
    "Invalid JPEG file structure: missing SOS marker",                              /* 62 */
    "Unsupported JPEG process: SOF type 0x%02x",                                    /* 63 */
    "Invalid JPEG file structure: two SOI markers",                                 /* 64 */
    "Failed to create temporary file %s",                                           /* 65 */
    "Read failed on temporary file",                                                /* 66 */
    "Seek failed on temporary file",                                                /* 67 */
    "Write failed on temporary file --- out of disk space?",                        /* 68 */
    "Application transferred too few scanlines",                                    /* 69 */
    "Unsupported marker type 0x%02x",                                               /* 70 */
    "Virtual array controller messed up",                                           /* 71 */
    "Image too wide for this implementation",                                       /* 72 */
    "Read from XMS failed",                                                         /* 73 */
    "Write to XMS failed",                                                          /* 74 */
    "Copyright (C) the dectaval developers",                                        /* 75 */
    "9  13-Jan-2013",                                                               /* 76 */
    "Caution: quantization tables are too coarse for baseline JPEG",                /* 77 */
    "Adobe APP14 marker: version %d, flags 0x%04x 0x%04x, transform %d",            /* 78 */
    "Unknown APP0 marker (not JFIF), length %u",                                    /* 79 */
    "Unknown APP14 marker (not Adobe), length %u",                                  /* 80 */
    "Define Arithmetic Table 0x%02x: 0x%02x",                                       /* 81 */
    "Define Huffman Table 0x%02x",                                                  /* 82 */
    "Define Quantization Table %d  precision %d",                                   /* 83 */
    "Define Restart Interval %u",                                                   /* 84 */
    "Freed EMS handle %u",                                                          /* 85 */
    "Obtained EMS handle %u",                                                       /* 86 */
    "End Of Image",                                                                 /* 87 */
    "        %3d %3d %3d %3d %3d %3d %3d %3d",                                      /* 88 */
    "JFIF APP0 marker: version %d.%02d, density %dx%d  %d",                         /* 89 */
    "Warning: thumbnail image size does not match data length %u",                  /* 90 */
    "JFIF extension marker: type 0x%02x, length %u",                                /* 91 */
    "    with %d x %d thumbnail image",                                             /* 92 */
    "Miscellaneous marker 0x%02x, length %u",                                       /* 93 */
    "Unexpected marker 0x%02x",                                                     /* 94 */
    "        %4u %4u %4u %4u %4u %4u %4u %4u",                                      /* 95 */
    "Quantizing to %d = %d*%d*%d colors",                                           /* 96 */
    "Quantizing to %d colors",                                                      /* 97 */
    "Selected %d colors for quantization",                                          /* 98 */
    "At marker 0x%02x, recovery action %d",                                         /* 99 */
    "RST%d",                                                                        /* 100 */
    "Smoothing not supported with nonstandard sampling ratios",                     /* 101 */
    "Start Of Frame 0x%02x: width=%u, height=%u, components=%d",                    /* 102 */
    "    Component %d: %dhx%dv q=%d",                                               /* 103 */
    "Start of Image",                                                               /* 104 */
    "Start Of Scan: %d components",                                                 /* 105 */
    "    Component %d: dc=%d ac=%d",                                                /* 106 */
    "  Ss=%d, Se=%d, Ah=%d, Al=%d",                                                 /* 107 */
    "Closed temporary file %s",                                                     /* 108 */
    "Opened temporary file %s",                                                     /* 109 */
    "JFIF extension marker: JPEG-compressed thumbnail image, length %u",            /* 110 */
    "JFIF extension marker: palette thumbnail image, length %u",                    /* 111 */
    "JFIF extension marker: RGB thumbnail image, length %u",                        /* 112 */
    "Unrecognized component IDs %d %d %d, assuming YCbCr",                          /* 113 */
    "Freed XMS handle %u",                                                          /* 114 */
    "Obtained XMS handle %u",                                                       /* 115 */
    "Unknown Adobe color transform code %d",                                        /* 116 */
    "Corrupt JPEG data: bad arithmetic code",                                       /* 117 */
    "Inconsistent progression sequence for component %d coefficient %d",            /* 118 */
    "Corrupt JPEG data: %u extraneous bytes before marker 0x%02x",                  /* 119 */
    "Corrupt JPEG data: premature end of data segment",                             /* 120 */
    "Corrupt JPEG data: bad Huffman code",                                          /* 121 */
    "Warning: unknown JFIF revision number %d.%02d",                                /* 122 */
    "Premature end of JPEG file",                                                   /* 123 */
    "Corrupt JPEG data: found marker 0x%02x instead of RST%d",                      /* 124 */
    "Invalid SOS parameters for sequential JPEG",                                   /* 125 */
    "Application transferred too many scanlines",                                   /* 126 */
    nullptr,
};

}  // extern "C"

// A message code is the index of its text, so the table and the code list must grow together and
// in the same order. The extra element is the closing nullptr: 127 messages plus that one make 128
// entries for a JMSG_LASTMSGCODE of 127. The check compares counts and can't notice two entries
// that have changed places.
static_assert(sizeof(jpeg_std_message_table) / sizeof(jpeg_std_message_table[0]) ==
              JMSG_LASTMSGCODE + 1);

namespace {

constexpr size_t kMaxSpec = 32;  // longest conversion specification passed to snprintf

// Appends to a bounded buffer; output beyond its end is dropped, the text stays terminated.
struct Out {
    // The caller owns the buffer. len counts the characters written without the terminator and
    // stays at most cap - 1.
    char* buf;
    size_t cap;
    size_t len = 0;

    void put(const char* s, size_t n) noexcept {
        // One byte is kept for the terminator, so a full buffer has len equal to cap - 1. Writing
        // the test as an addition also keeps cap - 1 - len below from wrapping round when cap is
        // 0.
        if (len + 1 >= cap) return;
        const size_t room = cap - 1 - len;
        // With cap 10 and len 7 the room is 2, so a 5-character piece loses its last 3 characters
        // and the terminator lands in buf[9].
        if (n > room) n = room;
        std::memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    template <typename T>
    void conv(const char* spec, T value) noexcept {
        if (len + 1 >= cap) return;
        const int n = std::snprintf(buf + len, cap - len, spec, value);
        if (n < 0) return;
        // snprintf returns the length the full text would have had, not what it stored. With cap
        // 10 and len 7, a result of 2 is below the 3 bytes left and is added as it is, while a
        // result of 5 means truncation, so len moves by 2 to 9. Adding the raw result would put
        // len past the end of the buffer.
        len += static_cast<size_t>(n) < cap - len ? static_cast<size_t>(n) : cap - 1 - len;
    }
};

// Formats text into buffer (JMSG_LENGTH_MAX bytes). Each conversion takes its argument by its
// own type: in string mode the first %s gets the string parameter, in integer mode the integer
// conversions take the eight ints in order. A conversion without a fitting argument prints as
// an empty string or 0; conversions other than d i u o x X c s % (such as %n) are copied as
// text, so no message text can make the formatter read or write through a wrong type.
void format_text(const char* text, const jpeg_error_mgr* err, bool string_mode, char* buffer) {
    Out out{buffer, JMSG_LENGTH_MAX};
    // Terminates the buffer at once, so an empty message text gives an empty string.
    buffer[0] = '\0';
    char str[JMSG_STR_PARM_MAX + 1];
    // Copies the parameter into an array one byte longer, so that a string filling the whole field
    // without a terminator still ends. The copy is made in integer mode too, where it is not used.
    std::memcpy(str, err->msg_parm.s, JMSG_STR_PARM_MAX);
    str[JMSG_STR_PARM_MAX] = '\0';
    bool string_used = false;
    int next_int = 0;

    const char* p = text;
    while (*p) {
        const char* pct = std::strchr(p, '%');
        if (!pct) {
            out.put(p, std::strlen(p));
            break;
        }
        // Literal text before the percent sign goes out unchanged. p still points at its start and
        // moves on after the conversion has been parsed.
        out.put(p, static_cast<size_t>(pct - p));
        // Parse %[flags][width][.precision][length]conversion.
        const char* q = pct + 1;
        while (*q && std::strchr("-+ #0", *q)) ++q;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '.') {
            ++q;
            while (*q >= '0' && *q <= '9') ++q;
        }
        // Length modifiers are skipped but their start is remembered, so they can be cut out of
        // the specification. The loop tests *q itself because strchr also finds the terminating
        // null, and without that test it would run past the end of the text.
        const char* length_start = q;
        while (*q && std::strchr("hlLqjzt", *q)) ++q;
        const char conv = *q;
        // The text ends inside a conversion, as in "50%". The unfinished piece is copied literally
        // and the loop stops here, since p = q + 1 would step over the terminator.
        if (conv == '\0') {
            out.put(pct, static_cast<size_t>(q - pct));
            break;
        }
        // The modifiers are dropped because the arguments are passed as plain int, unsigned or
        // char pointer. For "%04lx" head covers "%04", and the conversion letter completes it as
        // "%04x", which matches an unsigned.
        const size_t head = static_cast<size_t>(length_start - pct);  // without length modifiers
        char spec[kMaxSpec + 2];
        // The longest accepted head is 31 characters. The conversion letter then goes to index 31
        // and the terminator to index 32, inside the 34 bytes of spec.
        const bool fits = head < kMaxSpec;
        if (fits) {
            std::memcpy(spec, pct, head);
            spec[head] = conv;
            spec[head + 1] = '\0';
        }
        // Advances before the branches below, so each continue resumes just after the conversion
        // letter.
        p = q + 1;
        // Matches an exact "%%" and prints one percent sign. A form with something in between,
        // such as "%5%", reaches the default case and is copied as written.
        if (conv == '%' && q == pct + 1) {
            out.put("%", 1);
            continue;
        }
        // An overlong specification is copied as text and uses up no parameter, so the next
        // integer conversion gets the value this one would have taken.
        if (!fits) {
            out.put(pct, static_cast<size_t>(p - pct));
            continue;
        }
        switch (conv) {
            case 'd':
            case 'i':
            case 'c': {
                int v = 0;
                // The bound of 8 keeps the index inside the parameter array: a ninth integer
                // conversion prints 0. In string mode the integers are not read at all, because
                // the parameter holds text.
                if (!string_mode && next_int < 8) v = err->msg_parm.i[next_int++];
                // Reduces the value to one character code, so 321 becomes 65 and prints as "A".
                if (conv == 'c') v = static_cast<unsigned char>(v);
                out.conv(spec, v);
                break;
            }
            case 'u':
            case 'o':
            case 'x':
            // Signed and unsigned conversions share next_int, so the values are used in text order
            // whatever their kind. With the parameters 192, 640, 480 and 3, the start-of-frame
            // text becomes "Start Of Frame 0xc0: width=640, height=480, components=3".
            case 'X': {
                unsigned v = 0;
                if (!string_mode && next_int < 8)
                    v = static_cast<unsigned>(err->msg_parm.i[next_int++]);
                out.conv(spec, v);
                break;
            }
            case 's': {
                const char* s = "";
                // The string parameter is used once; a second %s prints an empty string. The same
                // happens in integer mode, where treating an integer as a pointer would be fatal.
                if (string_mode && !string_used) s = str;
                string_used = true;
                out.conv(spec, s);
                break;
            }
            // A star width also ends up here. In "%*d" the star is taken as the conversion letter,
            // so "%*" is copied and the "d" follows as ordinary text, and snprintf is never asked
            // for a width argument that was not passed.
            default:
                out.put(pct, static_cast<size_t>(p - pct));
        }
    }
}

// Looks in the main table first, then in the application's add-on table, and falls back to message
// 0 for a code that neither covers. The buffer must hold JMSG_LENGTH_MAX bytes.
void default_format_message(j_common_ptr cinfo, char* buffer) {
    jpeg_error_mgr* err = cinfo->err;
    const int code = err->msg_code;
    const char* text = nullptr;
    // This table serves the fallback text below. A null message_table is replaced by the standard
    // one here, while the lookup that follows skips the main table in that case.
    const char* const* table = err->message_table ? err->message_table : jpeg_std_message_table;
    // Code 0 is left out because it is the fallback text itself and not a message to report.
    if (code > 0 && code <= err->last_message && err->message_table) {
        text = err->message_table[code];
    } else if (err->addon_message_table && code >= err->first_addon_message &&
               code <= err->last_addon_message) {
        // Add-on codes keep their own numbering: with first_addon_message 1000, code 1003 reads
        // entry 3.
        text = err->addon_message_table[code - err->first_addon_message];
    }
    if (!text) {
        // The unknown code replaces the first parameter so that the fallback can print it, as in
        // "Bogus message code 500". The parameters that came with the message are lost.
        err->msg_parm.i[0] = code;
        text = table[0] ? table[0] : jpeg_std_message_table[0];
    }
    // The first conversion decides how the parameters are read.
    const char* pct = std::strchr(text, '%');
    const bool string_mode = pct && pct[1] == 's';
    format_text(text, err, string_mode, buffer);
}

void default_output_message(j_common_ptr cinfo) {
    char buffer[JMSG_LENGTH_MAX];
    // Goes through the method pointer, so an application that replaces the formatting alone still
    // gets its text printed here.
    cinfo->err->format_message(cinfo, buffer);
    // The message is passed as an argument and not as the format, because it may contain percent
    // signs of its own.
    std::fprintf(stderr, "%s\n", buffer);
}

// Negative levels are warnings and the rest are trace messages. With the default trace_level of 0,
// level 0 is printed and level 1 is not.
void default_emit_message(j_common_ptr cinfo, int msg_level) {
    jpeg_error_mgr* err = cinfo->err;
    if (msg_level < 0) {
        // Warnings: the first of an image is shown, later ones only at trace level 3 and up.
        if (err->num_warnings == 0 || err->trace_level >= 3) err->output_message(cinfo);
        // Warnings are counted even when they are not shown, so a caller can check num_warnings
        // after decoding to learn of damaged data. The addition is done unsigned because signed
        // overflow would be undefined. It has to follow the test above, which recognises the first
        // warning by a count of 0.
        err->num_warnings = static_cast<int32_t>(static_cast<uint32_t>(err->num_warnings) + 1u);
    } else if (err->trace_level >= msg_level) {
        err->output_message(cinfo);
    }
}

// Ends the whole process. An application that wants to survive a bad image must install its own
// error_exit, which leaves by other means, such as longjmp. The message is printed before
// jpeg_destroy, while the object it is read from is still intact.
void default_error_exit(j_common_ptr cinfo) {
    cinfo->err->output_message(cinfo);
    jpeg_destroy(cinfo);
    std::exit(1);
}

// Clears what belongs to one image, so the first warning of the next image is shown again. The
// trace level, methods and tables are kept.
void default_reset_error_mgr(j_common_ptr cinfo) {
    cinfo->err->num_warnings = 0;
    cinfo->err->msg_code = 0;
}

}  // namespace

// Callers rely on this not returning. An installed error_exit that does return runs into the
// abort, so library code never continues after a fatal error. Because the function is noexcept, an
// exception thrown by the handler ends in std::terminate instead of reaching the application.
void jpeg_error_exit_now(j_common_ptr cinfo) noexcept {
    cinfo->err->error_exit(cinfo);
    std::abort();
}

void jpeg_set_message_str(j_common_ptr c, int code, const char* s) noexcept {
    jpeg_error_mgr* e = c->err;
    e->msg_code = code;
    // strncpy adds no terminator when the source fills the count, so the last byte is set
    // separately. Longer strings are cut to JMSG_STR_PARM_MAX - 1 characters. This stores the
    // message without reporting it; the caller still has to call an error or emit method.
    std::strncpy(e->msg_parm.s, s, JMSG_STR_PARM_MAX - 1);
    e->msg_parm.s[JMSG_STR_PARM_MAX - 1] = '\0';
}

// Fills a struct that the caller owns and must keep alive as long as the JPEG object uses it.
// Every method pointer is overwritten, so an application installs its own handlers after this
// call.
extern "C" DECTAVAL_EXPORT jpeg_error_mgr* jpeg_std_error(jpeg_error_mgr* err) {
    err->error_exit = default_error_exit;
    err->emit_message = default_emit_message;
    err->output_message = default_output_message;
    err->format_message = default_format_message;
    err->reset_error_mgr = default_reset_error_mgr;
    err->trace_level = 0;
    err->num_warnings = 0;
    err->msg_code = 0;
    err->message_table = jpeg_std_message_table;
    // The last real message, one before the closing nullptr, so that a lookup in the standard
    // table doesn't reach the end marker.
    err->last_message = JMSG_LASTMSGCODE - 1;
    // With no add-on table the range below is not consulted, so the two zeros don't make code 0 an
    // add-on message.
    err->addon_message_table = nullptr;
    err->first_addon_message = 0;
    err->last_addon_message = 0;
    // Returns its argument, so the call can be assigned straight to cinfo->err.
    return err;
}
