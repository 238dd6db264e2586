// Operator messages and log lines: a value taken from a request can never
// write a line of its own.
#include <gtest/gtest.h>

#include <string>

#include "base/errmsg.h"
#include "base/textproc.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Each case pairs raw input bytes with the expected visible text; the why string is printed when a
// case fails.
TEST(TProcEscapeControls, LineBreaksAndControlBytesBecomeVisibleText)
{
    struct Case {
        std::string in, out;
        const char *why;
    } cases[] = {
        {"plain text", "plain text", "printable bytes pass"},
        {"a\tb", "a\tb", "TAB stays: group lists are traced with tabs"},
        {"get\n2024/01/01 fake", "get\\n2024/01/01 fake", "a line feed would start a forged line"},
        {"a\r\nb", "a\\r\\nb", "CR too"},
        {std::string("\x01\x1f\x7f", 3), "\\x01\\x1F\\x7F", "other control bytes and DEL in hexadecimal"},
        {std::string("nul\0byte", 8), "nul\\x00byte", "a NUL inside the text"},
        {"\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87", "bytes above 0x7F are text (UTF-8)"},
        {"back\\slash", "back\\slash", "a backslash is not doubled"},
    };
    for (const Case &c : cases) {
        // The output starts as "<", so the check also proves the function appends after existing
        // text instead of replacing it.
        std::string out = "<";
        // The size is passed explicitly, so the NUL case reaches the function whole instead of
        // stopping at the zero byte.
        TProcEscapeControls(c.in.data(), c.in.size(), &out);
        EXPECT_EQ(out, "<" + c.out) << c.why;
    }
}

// ErrMsg formats printf-style onto standard error, which CaptureStderr collects for comparison.
TEST(ErrMsg, OneLineWhateverTheValuesHold)
{
    struct Case {
        std::string value, expected;
    } cases[] = {
        {"x", "[cgi.imex] ERROR: bad act: x\n"},
        {"get\n[cgi.imex] ERROR: forged", "[cgi.imex] ERROR: bad act: get\\n[cgi.imex] ERROR: forged\n"},
        {"a\rb", "[cgi.imex] ERROR: bad act: a\\rb\n"},
        {std::string(3000, 'v'), "[cgi.imex] ERROR: bad act: " + std::string(3000, 'v') + "\n"},
    };
    // The line feed ending the format stays a real line end, while one inside a value comes out
    // escaped. The 3000-byte value shows no cut at that length.
    for (const Case &c : cases) {
        CaptureStderr();
        ErrMsg("[cgi.imex] ERROR: bad act: %s\n", c.value.c_str());
        EXPECT_EQ(GetCapturedStderr(), c.expected);
    }
    // A message without a line end keeps none, and gains none.
    CaptureStderr();
    ErrMsg("[cgi.accmgr] ERROR: malloc tmpDBList fail. %d %s", 6301, "x\ny");
    EXPECT_EQ(GetCapturedStderr(), "[cgi.accmgr] ERROR: malloc tmpDBList fail. 6301 x\\ny");
}
