// Error manager: message texts, formatting rules, warning and trace levels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jinternal.h"
#include "tests/support/jpeg_test_util.h"

namespace {

using jpeg_test::format_current;

// Drives the error manager through a bare common object, with no compressor or decompressor behind
// it. Tests load a code and parameters into the manager, format the text and compare it, or raise
// warnings and traces and count how many reach the output callback. That callback gets only the
// common object, so it recovers the counter by casting the error manager pointer back to the
// struct around it.
struct Printed {
    // Must stay the first member: the cast in count_output relies on both having the same address.
    jpeg_error_mgr err;
    int outputs = 0;
};

void count_output(j_common_ptr cinfo) {
    reinterpret_cast<Printed*>(cinfo->err)->outputs++;
}

// A common object with only an error manager: the error manager needs nothing else.
struct Msg {
    Printed p;
    jpeg_common_struct obj{};
    // The callback is replaced after jpeg_std_error, which installs its own. obj points into this
    // same object, so a copied Msg would still report to the original.
    Msg() {
        jpeg_std_error(&p.err);
        p.err.output_message = count_output;
        obj.err = &p.err;
    }
    std::string format(int code, std::initializer_list<int> parms = {}) {
        p.err.msg_code = code;
        int k = 0;
        // Only the given slots are written; the rest keep what an earlier call left. The integers
        // share storage with msg_parm.s, so this also overwrites a stored string.
        for (int v : parms) p.err.msg_parm.i[k++] = v;
        return format_current(&p.err, &obj);
    }
};

TEST(ErrorTest, StandardTableHasEveryCodeAndEndsWithNull) {
    EXPECT_STREQ(jpeg_std_message_table[0], "Bogus message code %d");
    EXPECT_STREQ(jpeg_std_message_table[JERR_BAD_STATE],
                 "Improper call to JPEG library in state %d");
    EXPECT_STREQ(jpeg_std_message_table[JERR_OUT_OF_MEMORY], "Insufficient memory (case %d)");
    EXPECT_STREQ(jpeg_std_message_table[JMSG_VERSION], "9  13-Jan-2013");
    EXPECT_STREQ(jpeg_std_message_table[JWRN_JPEG_EOF], "Premature end of JPEG file");
    EXPECT_STREQ(jpeg_std_message_table[126], "Application transferred too many scanlines");
    // The null sits one past the last message, code 126, which the next test expects as
    // last_message.
    EXPECT_EQ(jpeg_std_message_table[127], nullptr);
    for (int code = 0; code < 127; ++code) EXPECT_NE(jpeg_std_message_table[code], nullptr);
}

TEST(ErrorTest, StdErrorFillsDefaults) {
    jpeg_error_mgr err;
    // A nonzero fill exposes fields the call forgets: an untouched int would read 0x77777777, not
    // 0.
    std::memset(&err, 0x77, sizeof err);
    EXPECT_EQ(jpeg_std_error(&err), &err);
    EXPECT_EQ(err.trace_level, 0);
    EXPECT_EQ(err.num_warnings, 0);
    EXPECT_EQ(err.msg_code, 0);
    EXPECT_EQ(err.message_table, jpeg_std_message_table);
    EXPECT_EQ(err.last_message, 126);
    EXPECT_EQ(err.addon_message_table, nullptr);
    EXPECT_EQ(err.first_addon_message, 0);
    EXPECT_EQ(err.last_addon_message, 0);
}

TEST(ErrorTest, FormatsByCodeWithFallbacks) {
    Msg m;
    static const char* const addon[] = {"first %d", "second %d and %d", nullptr};
    m.p.err.addon_message_table = addon;
    m.p.err.first_addon_message = 1000;
    // The upper bound is inclusive and the index is code minus first: 1001 reads entry 1, 1002
    // reaches the null and 1003 is outside the range.
    m.p.err.last_addon_message = 1002;
    struct Case {
        int code;
        std::initializer_list<int> parms;
        const char* text;
    };
    const Case cases[] = {
        {JERR_BAD_STATE, {202}, "Improper call to JPEG library in state 202"},
        {JTRC_ADOBE,
         {100, 0x8000, 0, 1},
         "Adobe APP14 marker: version 100, flags 0x8000 0x0000, transform 1"},
        {JTRC_JFIF, {1, 2, 72, 72, 1}, "JFIF APP0 marker: version 1.02, density 72x72  1"},
        {JERR_NO_HUFF_TABLE, {0x12}, "Huffman table 0x12 was not defined"},
        {JTRC_EOI, {}, "End Of Image"},
        {127, {}, "Bogus message code 127"},
        {-1, {}, "Bogus message code -1"},
        {0, {}, "Bogus message code 0"},
        {1001, {4, 5}, "second 4 and 5"},
        {1002, {}, "Bogus message code 1002"},  // null entry
        {1003, {}, "Bogus message code 1003"},
    };
    // In the fallback cases the number printed is the code itself, whatever the parameters hold.
    for (const Case& c : cases) EXPECT_EQ(m.format(c.code, c.parms), c.text) << c.code;
}

TEST(ErrorTest, FirstConversionChoosesIntegerOrStringParameters) {
    Msg m;
    static const char* const addon[] = {"%d items in %s", "%s then %d", "rate %n%d%%",
                                        "%s|%5.3s|%-4d|", "%5.3s|%-4d|"};
    m.p.err.addon_message_table = addon;
    m.p.err.first_addon_message = 2000;
    m.p.err.last_addon_message = 2004;
    // A later %s in an integer text has no argument: it prints empty, never reads an int.
    EXPECT_EQ(m.format(2000, {3}), "3 items in ");
    // Written directly because format() stores integers, which would land on top of the string.
    std::strcpy(m.p.err.msg_parm.s, "name");
    m.p.err.msg_code = 2001;
    EXPECT_EQ(format_current(&m.p.err, &m.obj), "name then 0");
    // Conversions outside the message set are text, never executed.
    EXPECT_EQ(m.format(2002, {9}), "rate %n9%");
    std::strcpy(m.p.err.msg_parm.s, "abcdef");
    m.p.err.msg_code = 2003;
    // Here both later conversions lack an argument: "%5.3s" pads an empty string to five blanks
    // and "%-4d" prints 0 in four columns.
    EXPECT_EQ(format_current(&m.p.err, &m.obj), "abcdef|     |0   |");
    // Only a plain "%s" first selects the string: "%5.3s" first means integers.
    EXPECT_EQ(m.format(2004, {42}), "     |42  |");

    // The string form of message 60.
    jpeg_set_message_str(&m.obj, JERR_SOF_BEFORE, "SOS");
    EXPECT_EQ(format_current(&m.p.err, &m.obj), "Invalid JPEG file structure: SOS before SOF");
}

TEST(ErrorTest, StringParameterAndOutputAreBounded) {
    Msg m;
    const std::string longer(300, 'x');
    jpeg_set_message_str(&m.obj, JERR_SOF_BEFORE, longer.c_str());
    // The limit is 80 bytes with the terminator, so 79 of the 300 characters remain.
    EXPECT_EQ(std::strlen(m.p.err.msg_parm.s), 79u);
    const std::string text = format_current(&m.p.err, &m.obj);
    EXPECT_EQ(text, "Invalid JPEG file structure: " + std::string(79, 'x') + " before SOF");

    // The 79 characters stored above are still in place. With the blank and a 300-wide number the
    // text asks for at least 380 characters, more than the output may hold.
    static const char* const addon[] = {"%s%s%s%s %0300d"};
    m.p.err.addon_message_table = addon;
    m.p.err.first_addon_message = 3000;
    m.p.err.last_addon_message = 3000;
    m.p.err.msg_code = 3000;
    char buffer[JMSG_LENGTH_MAX + 16];
    std::memset(buffer, '#', sizeof buffer);
    m.p.err.format_message(&m.obj, buffer);
    // The terminator takes the last permitted byte, and the '#' just after it shows that nothing
    // was written beyond.
    EXPECT_EQ(std::strlen(buffer), JMSG_LENGTH_MAX - 1u);
    EXPECT_EQ(buffer[JMSG_LENGTH_MAX], '#');
}

TEST(ErrorTest, WarningsAndTracesFollowTheTraceLevel) {
    Msg m;
    jpeg_common_struct* c = &m.obj;
    // At trace level 0 each warning is counted, but repeats stay silent.
    for (int i = 0; i < 3; ++i) jwarn(c, JWRN_HIT_MARKER);
    EXPECT_EQ(m.p.outputs, 1);  // only the first warning is shown
    EXPECT_EQ(m.p.err.num_warnings, 3);
    jtrace(c, 1, JTRC_EOI);
    EXPECT_EQ(m.p.outputs, 1);
    m.p.err.trace_level = 1;
    jtrace(c, 1, JTRC_EOI);
    // A trace is shown when its level does not exceed trace_level, so at 1 the first call prints
    // and this one does not.
    jtrace(c, 2, JTRC_HUFFBITS);
    EXPECT_EQ(m.p.outputs, 2);
    // From level 3 repeated warnings are shown too, which takes the count from 2 to 4.
    m.p.err.trace_level = 3;
    jwarn(c, JWRN_HIT_MARKER);
    jwarn(c, JWRN_HIT_MARKER);
    EXPECT_EQ(m.p.outputs, 4);

    // Reset clears the per-image state, the warning count and the message code, but keeps the
    // caller's trace level and the message table.
    m.p.err.reset_error_mgr(c);
    EXPECT_EQ(m.p.err.num_warnings, 0);
    EXPECT_EQ(m.p.err.msg_code, 0);
    EXPECT_EQ(m.p.err.trace_level, 3);
    EXPECT_EQ(m.p.err.message_table, jpeg_std_message_table);
}

}  // namespace
