/*
 * Checks the pages the framework writes for the driver's headers, syserr, err, redir and priv
 * actions, comparing whole responses or their headers and body after SplitResponse. An action's
 * fields are separated by '|', actions are chained with "&&", and a "-" field passes no value, as
 * the NULL-argument messages show. When a page's template or table entry can't be used, the
 * framework falls back to the plain "<pre>" page, carrying the name or message it failed on.
 */
#include "tests/muntcgi/driver_fixture.h"

namespace {

const int NO_LOGIN = 0x02;
// The two lines every HTML page sends before the blank line ends the headers.
const char kHtmlHeaders[] = "Pragma: no-cache\r\nContent-type: text/html; charset=UTF-8\r\n";

} // namespace

TEST_F(FrameworkTest, HeaderLinesAreWrittenOncePerResponse)
{
    struct Case {
        std::string codes, out;
    } cases[] = {
        {"headers|5|7|0", "Content-type: text/plain\r\n\r\n"},
        {"headers|2|2|7|0", "Pragma: no-cache\r\nContent-type: text/html; charset=UTF-8\r\n\r\n"},
        {"headers|11|-1|10|0|0", "Content-type: application/json; charset=UTF-8\r\n\r\n\r\n"},
        {"headers|1|3|4", "Content-type: text/html\r\n"},
        {"headers|9", "Content-type: image/jpeg\r\n"},
        {"headers|6", "Content-type: application/zip\r\n"},
        {"headers|8", "Content-type: text/xml; charset=UTF-8\r\n"},
        {"headers|4", "Content-type: application/octet-stream\r\n"},
        {"headers|3", "Content-type: text/xml\r\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Drive({}, NO_LOGIN, c.codes).out, c.out) << c.codes;
}

TEST_F(FrameworkTest, PlainErrorPageIsFixedText)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "syserr|Something <broke>");
    // The message goes into the plain page as given, with no HTML escaping of "<broke>".
    EXPECT_EQ(r.out, std::string(kHtmlHeaders) + "\r\n<html><head>\n"
                                                  "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
                                                  "<title>System Error !</title>\n</head><body>\n"
                                                  "<pre> Something <broke> </pre>\n</body></html>\n");
    // A "-" message writes no page at all, only the error on standard error.
    r = Drive({}, NO_LOGIN, "syserr|-");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: errMsg can't be NULL\n"));
}

TEST_F(FrameworkTest, ErrorPageCarriesMessageCodeDelayAddressAndDetail)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "err|0|4|/back?x=1|more detail|ERR_CGI_PARAM|a<b;\"c\"");
    ts::CgiResponse resp = ts::SplitResponse(r.out);
    EXPECT_EQ(resp.headers, kHtmlHeaders);
    // The detail text is escaped for HTML, including ';' as &#59;, and a given address sets
    // redir=yes; without one the next case shows redir=no and an empty url, while the delay passes
    // through.
    EXPECT_EQ(resp.body, "ERRPAGE|msg=Bad parameter: a&lt;b&#59;&quot;c&quot;|code=9004|delay=4|url=/back?x=1"
                         "|redir=yes|detail=more detail|title=Error|user=|priv=|lang=en|uilang=\n");

    r = Drive({}, NO_LOGIN, "err|0|2|-|-|ERR_CGI_SESS_EXPIRE");
    EXPECT_TRUE(Contains(r.out, "|delay=2|url=|redir=no|detail=|")) << r.out;
}

TEST_F(FrameworkTest, OutputTypeChoosesTemplateAndContentType)
{
    struct Case {
        int type;
        std::string headers, body;
    } cases[] = {
        {1, "Pragma: no-cache\r\nContent-type: text/xml; charset=UTF-8\r\n",
         "<err><msg>Bad parameter: &lt;x&gt;</msg><code>9004</code></err>\n"},
        {2, "Pragma: no-cache\r\nContent-type: application/json; charset=UTF-8\r\n",
         "{\"msg\":\"Bad parameter: <x>\",\"code\":9004}\n"},
        {5, kHtmlHeaders, "ERRPAGE|msg=Bad parameter: &lt;x&gt;|"},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Drive({}, NO_LOGIN, "err|" + std::to_string(c.type) + "|4|-|-|ERR_CGI_PARAM|<x>");
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        EXPECT_EQ(resp.headers, c.headers) << c.type;
        EXPECT_EQ(resp.body.substr(0, c.body.size()), c.body) << c.type << "\n" << resp.body;
    }
}

TEST_F(FrameworkTest, UnknownErrorNamesFallBackToThePlainPageWithTheName)
{
    ts::AppendFile(root.TmplDir() + "msgtab_en.txt", "MSG_ONLY_TEXT Text without a code\n");
    struct Case {
        std::string name, message;
    } cases[] = {
        {"ERR_NOT_THERE", "[muntcgi] ERROR: unknow error code: ERR_NOT_THERE\n"},
        {"MSG_ONLY_TEXT", "[muntcgi] ERROR: cannot get error code: MSG_ONLY_TEXT\n"},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Drive({}, NO_LOGIN, "err|0|4|-|-|" + c.name);
        EXPECT_TRUE(Contains(r.err, c.message)) << r.err;
        EXPECT_TRUE(Contains(r.out, "<pre> " + c.name + " </pre>\n")) << r.out;
    }
    // A "-" name writes no page, only the error on standard error.
    ts::RunResult r = Drive({}, NO_LOGIN, "err|0|4|-|-|-");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: errCode can't be NULL\n"));
}

TEST_F(FrameworkTest, MissingErrorTemplateFallsBackToThePlainPageWithTheMessage)
{
    ts::RemoveTree(root.TmplDir() + "muntcgi_json_err.tmpl");
    ts::RunResult r = Drive({}, NO_LOGIN, "err|2|4|-|-|ERR_CGI_PARAM|act");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: tmpl init faild: '" + root.TmplDir() + "muntcgi_json_err.tmpl'\n"));
    EXPECT_TRUE(Contains(r.out, "<pre> Bad parameter: act </pre>\n")) << r.out;
}

TEST_F(FrameworkTest, PageAfterWrittenHeadersAddsNoSecondHeaderLines)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "headers|5|2&&err|0|4|-|-|ERR_CGI_PARAM|x");
    EXPECT_EQ(r.out, "Content-type: text/plain\r\nPragma: no-cache\r\n\r\nERRPAGE|msg=Bad parameter: x|"
                     "code=9004|delay=4|url=|redir=no|detail=|title=Error|user=|priv=|lang=en|uilang=\n");
}

TEST_F(FrameworkTest, RedirectPageCarriesAddressDelayAndMessage)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "redir|0|/cgi-bin/admin/imex.cgi?act=get|-|-");
    EXPECT_EQ(r.out, std::string(kHtmlHeaders) +
                         "\r\nREDIR|msg=|delay=0|url=/cgi-bin/admin/imex.cgi?act=get|title=Success\n");

    // The third field is copied into the headers unchanged, and MSG_DONE's message takes "export"
    // as its argument.
    r = Drive({}, NO_LOGIN, "redir|3|/x|Set-Cookie: a=b\r\n|MSG_DONE|export");
    EXPECT_EQ(r.out, std::string(kHtmlHeaders) + "Set-Cookie: a=b\r\n\r\nREDIR|msg=Done with export|delay=3|url=/x|title=Success\n");
}

TEST_F(FrameworkTest, RedirectPageFailuresEndInThePlainPage)
{
    ts::RunResult r = Drive({}, NO_LOGIN, "redir|0|-|-|-");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: redir url can't be NULL\n"));
    EXPECT_TRUE(Contains(r.out, "<pre> NULL url for redirection </pre>"));

    r = Drive({}, NO_LOGIN, "redir|0|/x|-|NO_SUCH_NAME");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: unknow error code: NO_SUCH_NAME\n"));
    EXPECT_TRUE(Contains(r.out, "<pre> NO_SUCH_NAME </pre>"));

    ts::RemoveTree(root.TmplDir() + "muntcgi_redir.tmpl");
    r = Drive({}, NO_LOGIN, "redir|0|/x|-|-");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: tmpl init faild: '" + root.TmplDir() + "muntcgi_redir.tmpl'\n"));
    EXPECT_TRUE(Contains(r.out, "<pre> failed when inital redirection template </pre>"));
}

TEST_F(FrameworkTest, ActionPrivilegeIsAWholeWordOfTheListedLevels)
{
    ts::WriteFile(root.Path("admin/actpriv"), "imex_get   Admin   user  \nimex_export administrator\n");
    struct Case {
        std::string priv, level;
        int rc;
        std::string detail;
    } cases[] = {
        {"imex_get", "admin", 0, ""},
        {"imex_get", "user", 0, ""},
        {"imex_get", "", -1, "detail=|"},
        {"imex_export", "admin", -1, "detail=|"},
        {"imex_download", "admin", -1, "detail=Fail to find action in conf|"},
    };
    for (const Case &c : cases) {
        ts::RunResult r = Drive({}, NO_LOGIN, "priv|" + c.priv + "|" + c.level);
        // The driver reports the check's return value on standard error as "PRIV=<rc>".
        EXPECT_TRUE(Contains(r.err, "PRIV=" + std::to_string(c.rc) + "\n")) << c.priv << " " << c.level;
        if (c.rc == 0) {
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_TRUE(Contains(r.out, "msg=No privilege|code=9003|delay=4|url=/cgi-bin/admin/sessmgr.cgi|redir=yes|" +
                                            c.detail))
                << r.out;
        }
    }
    ts::RunResult r = Drive({}, NO_LOGIN, "priv|imex_export|admin");
    EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: priv not allowed for action: imex_export admin\n"));

    // Without the file the refusal carries a different detail.
    ts::RemoveTree(root.Path("admin/actpriv"));
    r = Drive({}, NO_LOGIN, "priv|imex_get|admin");
    EXPECT_TRUE(Contains(r.out, "detail=Fail to initialize conf file|")) << r.out;
}
