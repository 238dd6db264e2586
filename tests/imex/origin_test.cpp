// Requests that change the settings are refused when the browser says they
// come from another site or origin; reading requests and clients that send
// no such headers go on.
#include "tests/imex/imex_fixture.h"

TEST_F(ImexTest, CrossSiteRequestsCannotExportOrImport)
{
    // Each row adds browser headers to the same export request. Sec-Fetch-Site values same-origin
    // and none pass, while same-site and cross-site are refused. An Origin passes only with the
    // http scheme and the host and port of HTTP_HOST, with letter case ignored. X-Forwarded-Host
    // is never consulted.
    struct Case {
        const char *why;
        std::map<std::string, std::string> headers;
        bool refused;
        std::string offending;
    } cases[] = {
        {"a script without browser headers", {}, false, ""},
        {"the page itself", {{"HTTP_SEC_FETCH_SITE", "same-origin"}, {"HTTP_ORIGIN", "http://127.0.0.1:8080"}}, false, ""},
        {"typed into the address bar", {{"HTTP_SEC_FETCH_SITE", "none"}}, false, ""},
        {"another port of the same host", {{"HTTP_SEC_FETCH_SITE", "same-site"}}, true, "same-site"},
        {"another site", {{"HTTP_SEC_FETCH_SITE", "cross-site"}}, true, "cross-site"},
        {"an older browser on another port", {{"HTTP_ORIGIN", "http://127.0.0.1:9999"}}, true, "http://127.0.0.1:9999"},
        {"a sandboxed frame", {{"HTTP_ORIGIN", "null"}}, true, "null"},
        {"host and scheme in other letter case", {{"HTTP_ORIGIN", "HTTP://127.0.0.1:8080"}}, false, ""},
        {"https on another scheme", {{"HTTP_ORIGIN", "https://127.0.0.1:8080"}}, true, "https://127.0.0.1:8080"},
        // A forwarded header is anyone's to send; it never makes an origin ours.
        {"forwarded host", {{"HTTP_ORIGIN", "http://evil.example"}, {"HTTP_X_FORWARDED_HOST", "evil.example"}}, true,
         "http://evil.example"},
        {"no Host to compare with", {{"HTTP_ORIGIN", "http://127.0.0.1:8080"}, {"HTTP_HOST", "<absent>"}}, true,
         "http://127.0.0.1:8080"},
    };
    for (const Case &c : cases) {
        // calls.log appears only when bin/imex runs. Its absence proves a refused request never
        // reached the tool.
        ts::RemoveTree(root.Path("calls.log"));
        ts::CgiRequest req;
        req.query = "act=export&chkExSys=1";
        req.cookie = adminCookie;
        // HTTP_HOST is set first so that a row can override it, as the "<absent>" row does.
        req.extraEnv = {{"HTTP_HOST", "127.0.0.1:8080"}};
        for (const auto &h : c.headers)
            req.extraEnv[h.first] = h.second;
        ts::RunResult r = root.RunCgi(cgi, req);
        if (c.refused) {
            EXPECT_EQ(r.exitCode, 255) << c.why;
            EXPECT_TRUE(Contains(r.err, "[muntcgi] ERROR: cross-site request refused: " + c.offending + "\n"))
                << c.why << r.err;
            // Every refusal gives the same error page, whichever header caused it. The offending
            // value appears only in the error stream.
            EXPECT_TRUE(Contains(r.out, ErrPage("Cross-site request refused", 9010, 4))) << c.why << r.out;
            EXPECT_FALSE(ts::Exists(root.Path("calls.log"))) << c.why << ": the tool must not run";
        } else {
            EXPECT_EQ(r.exitCode, 0) << c.why << r.err;
            EXPECT_TRUE(ts::Exists(root.Path("calls.log"))) << c.why;
        }
    }

    // The import is guarded the same way, before the upload is even stored.
    ts::CgiRequest req;
    // The import request is refused like the export: exit 255, no stored upload and no validate
    // call.
    req.method = "POST";
    req.contentType = "multipart/form-data; boundary=----imexboundary";
    req.body = ts::MultipartBody("----imexboundary", {{"act", "import"}, {"chkImAcc", "1"},
                                                      ts::MultipartPart::File("upFile", "s.txt", "data")});
    req.cookie = adminCookie;
    req.extraEnv = {{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_SEC_FETCH_SITE", "same-site"}};
    ts::RemoveTree(root.Path("calls.log"));
    ts::RunResult r = root.RunCgi(cgi, req);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_FALSE(ts::Exists(root.ImexDir() + "import.txt"));
    EXPECT_FALSE(ts::Exists(root.Path("calls.log")));

    // Reading the page stays possible from anywhere the IP list allows.
    ts::CgiRequest get;
    get.query = "act=get";
    get.cookie = adminCookie;
    // A cross-site read of the status page still exits 0, since act=get writes nothing.
    get.extraEnv = {{"HTTP_SEC_FETCH_SITE", "cross-site"}};
    EXPECT_EQ(root.RunCgi(cgi, get).exitCode, 0);
}

TEST_F(ImexTest, BehindAProxyTheConfiguredOriginCounts)
{
    // The configured origin is written with mixed case, the default port 443 and a trailing slash.
    // Browser origins match it with or without :443. The back end's own Host and any other port
    // are refused.
    root.WriteConf({{"AllowedOrigin", "https://Admin.Example.com:443/"}});
    struct Case {
        std::string origin;
        bool refused;
    } cases[] = {
        {"https://admin.example.com", false},
        {"https://admin.example.com:443", false},
        {"http://127.0.0.1:8080", true}, // the back end's own address is not what browsers see
        {"https://admin.example.com:8443", true},
    };
    for (const Case &c : cases) {
        ts::CgiRequest req;
        req.query = "act=export&chkExSys=1";
        req.cookie = adminCookie;
        req.extraEnv = {{"HTTP_HOST", "127.0.0.1:8080"}, {"HTTP_ORIGIN", c.origin}};
        EXPECT_EQ(root.RunCgi(cgi, req).exitCode, c.refused ? 255 : 0) << c.origin;
    }
}
