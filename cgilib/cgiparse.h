// Parsers of the request body and query string, shared inside the library,
// and the start-up that runs them on a request given in memory.
#pragma once

#include <cstddef>

// Form fields of a URL-encoded text of len bytes into the decoded and the
// raw table. 0, or CGILIB_ITEM when an item cannot be stored.
int CGILibParseUrlEncoded(const char *text, int len);
// Reads the body into _CGIRequest.body and splits its parts into the form
// and file tables. 0 or a CGILIB_* status.
int CGILibParseMultipart();
// Fills _CGIRequest.body from standard input and drains what lies beyond
// the effective length. 0 or CGILIB_READ.
int CGILibReadBody();

// The request values as the web server hands them over, one for each
// environment variable that CGILibInit reads; null stands for a missing one.
struct CGIRequestVars {
    const char *remoteAddr;
    const char *remoteHost;
    const char *httpUserAgent;
    const char *requestMethod;
    const char *queryString;
    const char *httpCookie;
    const char *contentType;
    const char *contentLength;
};

// Where the body comes from: read(ctx, buf, want, err) brings at most want
// bytes into buf and returns their count, 0 at the end of the input, or -1
// with the error number in *err. A null read is an empty input.
struct CGIBodySource {
    long (*read)(void *ctx, char *buf, size_t want, int *err);
    void *ctx;
};

// CGILibInit on given request values and body instead of the environment
// and standard input: the same steps and parsers, so that a test or a fuzz
// target drives the real code. The texts of vars must stay valid until
// CGILibFree (the request keeps pointers to them); body is read only
// during the call. 0 or a CGILIB_* status, as CGILibInit.
int CGILibInitFrom(const CGIRequestVars &vars, const CGIBodySource &body);
