// URL-encoded parsing, request values and the lookups.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "cgilib/cgilib.h"
#include "tests/cgilib/cgirequest.h"

namespace {

using namespace cgitest;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class UrlEncoded : public RequestTest {};

TEST_F(UrlEncoded, ItemsDecodeIntoTheFormTableAndStayAsSentInTheRawTable)
{
    // One query string and the two tables it must give: form holds names and values after
    // decoding, raw the same items with escapes and plus signs left as sent.
    struct Case {
        const char *query;
        // For example "x=%41+B%2b" gives x = "A B+": %41 becomes 'A', '+' a blank, and the
        // lower-case escape %2b a plus sign.
        Fields form;
        // An empty item between "&&" still makes an entry with empty name and value, and so does a
        // lone "&", but the "&" that ends "a=1&" adds none.
        Fields raw;
    } cases[] = {
        {"", {}, {}},
        {"a=1&&b=2", {{"a", "1"}, {"", ""}, {"b", "2"}}, {{"a", "1"}, {"", ""}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}}, {{"a", "1"}}},
        {"&", {{"", ""}}, {{"", ""}}},
        {"x=%41+B%2b", {{"x", "A B+"}}, {{"x", "%41+B%2b"}}},
        {"x=%4", {{"x", ""}}, {{"x", "%4"}}},                  // escape cut off by the item's end
        {"%zz=1", {{"", "1"}}, {{"%zz", "1"}}},                // bad digits count 0: a NUL byte
        {"a=b=c", {{"a", "c"}}, {{"a", "c"}}},                 // text between separators is lost
        {"a", {{"a", ""}}, {{"a", ""}}},
        {"a=", {{"a", ""}}, {{"a", ""}}},
        {"=v", {{"", "v"}}, {{"", "v"}}},
        {"%3D=%26", {{"=", "&"}}, {{"%3D", "%26"}}},           // escaped separators are data
        {"k=%=1", {{"k", "\x01"}}, {{"k", "%=1"}}},            // "=" inside an escape is a digit
        {"%4=x", {{"@x", ""}}, {{"%4=x", ""}}},
        {"a%00b=c%00d", {{"a", "c"}}, {{"a%00b", "c%00d"}}},   // a decoded NUL ends the text
        {"+a+=+", {{" a ", " "}}, {{"+a+", "+"}}},
        {"n=%C3%A9", {{"n", "\xC3\xA9"}}, {{"n", "%C3%A9"}}},
    };
    // Each query is parsed as a GET and released with CGILibFree before the next one; the query
    // text goes with every assertion so a failing case can be told apart.
    for (const Case &c : cases) {
        ASSERT_EQ(Get(c.query), 0) << c.query;
        EXPECT_EQ(FormTable(), c.form) << c.query;
        EXPECT_EQ(RawTable(), c.raw) << c.query;
        CGILibFree();
    }
}

TEST_F(UrlEncoded, OnlyAPostReadsTheBodyAndThenIgnoresTheQueryString)
{
    // Nine bytes; "%33" decodes to "3" in the form table and stays "%33" in the raw one.
    const std::string body = "b=2&c=%33";
    // CONTENT_LENGTH is the body's exact size, and the query string "a=1" is set as well, to show
    // that it is not read for a POST.
    ASSERT_EQ(InitRequest({{"REQUEST_METHOD", "POST"},
                           {"QUERY_STRING", "a=1"},
                           {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                           {"CONTENT_LENGTH", std::to_string(body.size())}},
                          body),
              0);
    EXPECT_EQ(FormTable(), (Fields{{"b", "2"}, {"c", "3"}}));
    EXPECT_EQ(RawTable(), (Fields{{"b", "2"}, {"c", "%33"}}));
    CGILibFree();

    // Any other method, a lower-case "post" or none at all reads the query string.
    for (const char *method : {"GET", "HEAD", "post", ""}) {
        // CONTENT_LENGTH and a body are still supplied, so the checks show that the body is left
        // unread and not merely missing.
        Env env = {{"QUERY_STRING", "a=1"}, {"CONTENT_LENGTH", std::to_string(body.size())}};
        // The empty method stands for leaving REQUEST_METHOD unset.
        if (*method)
            env["REQUEST_METHOD"] = method;
        ASSERT_EQ(InitRequest(env, body), 0) << method;
        EXPECT_EQ(FormTable(), (Fields{{"a", "1"}})) << method;
        // When the query string is used, no body buffer is made.
        EXPECT_EQ(_CGIRequest.body, nullptr) << method;
        CGILibFree();
    }
}

TEST_F(UrlEncoded, ABodyWithNulBytesIsParsedOverItsWholeLength)
{
    // The std::string length constructor keeps the NUL. It sits inside the first item, whose value
    // stops there as "1", and "b=2" after it is still found, so the body is parsed by its length
    // and not up to its first NUL.
    const std::string body("a=1\0x&b=2", 9);
    ASSERT_EQ(Post("application/x-www-form-urlencoded", body), 0);
    EXPECT_EQ(FormTable(), (Fields{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(std::memcmp(_CGIRequest.body, body.data(), body.size()), 0);
    // The body buffer holds the bytes as sent plus one terminating NUL past the declared length.
    EXPECT_EQ(_CGIRequest.body[body.size()], '\0');
}

TEST_F(UrlEncoded, FieldsPastThe640thAreDroppedWithANoteEach)
{
    // 700 items "f0=1&" to "f699=1&".
    std::string query;
    for (int i = 0; i < 700; i++)
        query.append("f").append(std::to_string(i)).append("=1&");
    CaptureStderr();
    ASSERT_EQ(Get(query), 0);
    std::string err = GetCapturedStderr();
    std::string notes;
    // Each item past the 640th gives one note per table, so the 60 dropped items give 120 lines.
    for (int i = 640; i < 700; i++)
        notes += "[cgilib] LIMITMSG: _CGIFormEntryCount 640\n[cgilib] LIMITMSG: _CGIRawFormEntryCount 640\n";
    EXPECT_EQ(err, notes);
    ASSERT_EQ(_CGIFormEntryCount, 640);
    ASSERT_EQ(_CGIRawFormEntryCount, 640);
    // Entries keep request order, so the last one kept is f639.
    EXPECT_STREQ(_CGIFormEntry[639].name, "f639");
    char buf[32];
    // Dropped names are found in neither the decoded table (0) nor the raw table (1).
    EXPECT_EQ(CGIGetFormEntry(0, "f640", buf, sizeof buf), CGILIB_NOTFOUND);
    EXPECT_EQ(CGIGetFormEntry(1, "f699", buf, sizeof buf), CGILIB_NOTFOUND);
    CGILibFree();

    // The note is written again by the next request that overflows.
    CaptureStderr();
    ASSERT_EQ(Get(query), 0);
    EXPECT_EQ(GetCapturedStderr(), err);
}

class RequestValues : public RequestTest {};

TEST_F(RequestValues, AreCapturedOrEmpty)
{
    // Only three variables are set; the other text fields of CGIRequest read as empty strings, not
    // null.
    ASSERT_EQ(InitRequest({{"REMOTE_ADDR", "10.1.2.3"}, {"HTTP_USER_AGENT", "Agent/1"}, {"HTTP_COOKIE", "a=1"}}), 0);
    const CGIRequest &r = _CGIRequest;
    EXPECT_STREQ(r.remoteAddr, "10.1.2.3");
    EXPECT_STREQ(r.httpUserAgent, "Agent/1");
    EXPECT_STREQ(r.httpCookie, "a=1");
    for (const char *missing : {r.remoteHost, r.requestMethod, r.queryString, r.contentType, r.contentLength})
        EXPECT_STREQ(missing, "");
    // The output and input streams are the process's standard ones.
    EXPECT_EQ(r.out, stdout);
    EXPECT_EQ(r.in, stdin);
}

TEST_F(RequestValues, ContentLengthIsCappedAtTenMegabytesAndNonsenseMeansNoBody)
{
    // declared is CONTENT_LENGTH as parsed from its leading digits, effective the length actually
    // used, clamped to 0..10485760, and note the stderr text expected. For example "-5" is
    // declared as -5 but used as 0, with no note.
    struct Case {
        const char *text;
        int declared;
        int effective;
        const char *note;
    } cases[] = {
        {"", 0, 0, ""},
        {"abc", 0, 0, ""},
        {"-5", -5, 0, ""},
        {"12abc", 12, 12, ""},
        {"10485760", 10485760, 10485760, ""},
        {"10485761", 10485761, 10485760, "[cgilib] LIMITMSG: content-length 10485761->10485760\n"},
        {"20000000", 20000000, 10485760, "[cgilib] LIMITMSG: content-length 20000000->10485760\n"},
        // Beyond the int range the length saturates instead of wrapping.
        {"99999999999", INT_MAX, 10485760, "[cgilib] LIMITMSG: content-length 2147483647->10485760\n"},
        {"-99999999999", INT_MIN, 0, ""},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        // A GET is used, which shows that the length is parsed and clamped whether or not a body
        // is read.
        ASSERT_EQ(InitRequest({{"REQUEST_METHOD", "GET"}, {"CONTENT_LENGTH", c.text}}), 0) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.note) << c.text;
        EXPECT_EQ(_CGIRequest.declaredLength, c.declared) << c.text;
        EXPECT_EQ(_CGIRequest.effectiveLength, c.effective) << c.text;
        CGILibFree();
    }
}

class Lookups : public RequestTest {};

TEST_F(Lookups, FormEntriesMatchExactlyAndTheFirstWins)
{
    // "act" occurs twice and "Act" once; names differ by case.
    ASSERT_EQ(Get("act=get&Act=x&act=second&raw=%41"), 0);
    char buf[32];
    // First argument 0 searches the decoded table, 1 the raw table; the first matching entry wins.
    EXPECT_EQ(CGIGetFormEntry(0, "act", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "get");
    EXPECT_EQ(CGIGetFormEntry(0, "Act", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "x");
    EXPECT_EQ(CGIGetFormEntry(0, "raw", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "A");
    EXPECT_EQ(CGIGetFormEntry(1, "raw", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "%41");
    // A failed lookup clears the buffer, and "ac" does not match as a prefix of "act".
    std::strcpy(buf, "old");
    EXPECT_EQ(CGIGetFormEntry(0, "ac", buf, sizeof buf), CGILIB_NOTFOUND);
    EXPECT_STREQ(buf, "");
}

TEST_F(Lookups, LongValuesAreCutToTheBufferAndBadArgumentsRefused)
{
    ASSERT_EQ(Get("v=" + std::string(100, 'a')), 0);
    char buf[40];
    std::memset(buf, '#', sizeof buf);
    // A size of 32 leaves room for 31 bytes plus the terminating NUL.
    EXPECT_EQ(CGIGetFormEntry(0, "v", buf, 32), 0);
    EXPECT_EQ(std::string(buf), std::string(31, 'a'));
    EXPECT_EQ(buf[32], '#'); // nothing written past the given size
    // A size of 1 holds only the terminator.
    EXPECT_EQ(CGIGetFormEntry(0, "v", buf, 1), 0);
    EXPECT_STREQ(buf, "");

    // A null name, a null buffer or a size below 1 each return -1.
    EXPECT_EQ(CGIGetFormEntry(0, nullptr, buf, 32), -1);
    EXPECT_EQ(CGIGetFormEntry(0, "v", nullptr, 32), -1);
    EXPECT_EQ(CGIGetFormEntry(0, "v", buf, 0), -1);
    EXPECT_EQ(CGIGetFormEntry(0, "v", buf, -3), -1);
}

TEST_F(Lookups, CookiesMatchOnlyAtACookieBoundary)
{
    // The name must open the header or follow a ';' and any blanks or tabs, and match
    // case-sensitively. The value runs to the next ';', with blanks kept, or to the end of the
    // header.
    struct Case {
        const char *header;
        int rc;
        const char *value; // "unchanged" when the buffer must stay as it was
    } cases[] = {
        {"DOREZEZ=s1", 0, "s1"},
        {"XDOREZEZ=1; DOREZEZ=2", 0, "2"},  // not the tail of a longer name
        {"XDOREZEZ=1", CGILIB_NOTFOUND, "unchanged"},
        {"a=DOREZEZ=3", CGILIB_NOTFOUND, "unchanged"}, // not inside a value
        {"a=1;DOREZEZ=x", 0, "x"},
        {"a=1; \t DOREZEZ=x; b=2", 0, "x"},
        {"  DOREZEZ=lead", 0, "lead"},
        {"DOREZEZ=1; DOREZEZ=2", 0, "1"},
        {"DOREZEZ=a=b:c", 0, "a=b:c"},                  // not decoded, "=" kept
        {"DOREZEZ=%41 x ; b=1", 0, "%41 x "},
        {"DOREZEZ=; b=1", 0, ""},
        {"DOREZEZ", CGILIB_NOTFOUND, "unchanged"},
        {"dorezez=1", CGILIB_NOTFOUND, "unchanged"},
        {"", CGILIB_NOTFOUND, "unchanged"},
        {";;; ", CGILIB_NOTFOUND, "unchanged"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(InitRequest({{"HTTP_COOKIE", c.header}}), 0);
        // The buffer is preset so that a lookup that must leave it alone can be checked.
        char buf[CGI_COOKIE_BUF] = "unchanged";
        EXPECT_EQ(CGIGetCookie("DOREZEZ", buf), c.rc) << c.header;
        EXPECT_STREQ(buf, c.value) << c.header;
        CGILibFree();
    }
    char buf[CGI_COOKIE_BUF];
    // A null name or buffer returns -1.
    EXPECT_EQ(CGIGetCookie(nullptr, buf), -1);
    EXPECT_EQ(CGIGetCookie("DOREZEZ", nullptr), -1);
}

TEST_F(Lookups, CookieValuesOf4096BytesOrMoreAreCutTo4095WithANote)
{
    struct Case {
        size_t len;
        const char *note;
    } cases[] = {
        {4095, ""},
        {4096, "[cgilib] LIMITMSG: cookielen 4096->4096\n"},
        {9000, "[cgilib] LIMITMSG: cookielen 9000->4096\n"},
    };
    for (const Case &c : cases) {
        std::string value(c.len, 'v');
        // The first byte differs so that the kept text is checked from its start.
        value[0] = 'A';
        // "; z=1" follows, so the value ends at the ';'.
        ASSERT_EQ(InitRequest({{"HTTP_COOKIE", "DEVUZUZI=" + value + "; z=1"}}), 0);
        // Sixteen spare bytes preset to '#' show that nothing is written at or past
        // CGI_COOKIE_BUF.
        char buf[CGI_COOKIE_BUF + 16];
        std::memset(buf, '#', sizeof buf);
        CaptureStderr();
        EXPECT_EQ(CGIGetCookie("DEVUZUZI", buf), 0);
        EXPECT_EQ(GetCapturedStderr(), c.note);
        // Only the first 4095 bytes are kept; 4095 gives no note, while 4096 and 9000 each give
        // one.
        EXPECT_EQ(std::string(buf), value.substr(0, 4095)) << c.len;
        EXPECT_EQ(buf[CGI_COOKIE_BUF], '#');
        CGILibFree();
    }
}

TEST_F(Lookups, EnvironmentVariablesAreReadDirectly)
{
    // The last argument 1 overwrites any earlier value.
    setenv("CGILIB_TEST_VAR", "value 1", 1);
    const char *value = nullptr;
    EXPECT_EQ(CGIGetEnv("CGILIB_TEST_VAR", &value), 0);
    EXPECT_STREQ(value, "value 1");
    unsetenv("CGILIB_TEST_VAR");
    value = nullptr;
    // A missing variable returns -1 and sets the output to an empty string, not to null.
    EXPECT_EQ(CGIGetEnv("CGILIB_TEST_VAR", &value), -1);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(CGIGetEnv(nullptr, &value), -1);
    EXPECT_STREQ(value, "");
}

} // namespace
