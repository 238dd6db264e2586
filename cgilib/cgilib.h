// The CGI input library: turns one request into tables read by name (form
// fields from the query string, a URL-encoded body or a multipart body;
// uploaded files; cookies; environment values). Everything lives in the
// request arena until CGILibFree.
#pragma once

#include <cstdint>
#include <cstdio>

// Status codes.
enum {
    CGILIB_OK = 0,
    CGILIB_NOMEM = 3,       // arena exhausted, or a multipart first line too long
    CGILIB_READ = 4,        // reading standard input failed
    CGILIB_ITEM = 5,        // a URL-encoded item could not be stored
    CGILIB_NOTFOUND = 6,    // a lookup found nothing
    CGILIB_NOLINEEND = 8,   // a multipart body holds no "\r\n"
};

enum {
    CGI_MAX_FORM_ENTRIES = 640,
    CGI_MAX_FILE_ENTRIES = 256,
    CGI_MAX_CONTENT_LENGTH = 10485760,
    CGI_COOKIE_BUF = 4096,
    CGI_FILENAME_BUF = 1024,
    CGI_POOL_BLOCK = 102400,
};

struct CGIFormEntry {
    char *name;
    char *value;
};

struct CGIFileEntry {
    char *name;
    char *fileName;
    const char *content; // inside the body buffer, not NUL-terminated
    int length;
};

// The request arena: a list of blocks; single allocations are never freed.
struct CGIPoolBlock {
    char *mem;
    char *end;
    CGIPoolBlock *next;
};

struct CGIPool {
    CGIPoolBlock *first;
    CGIPoolBlock *cur;
    char *next;     // next free byte of the current block
    int blockSize;  // default block size
    int align;      // 1: sizes rounded up to a multiple of 8
};

int CGIPoolInit(CGIPool *pool, int blockSize, int align);
void *CGIPoolAlloc(CGIPool *pool, int size);
void CGIPoolFree(CGIPool *pool);

// Request values captured by CGILibInit; each is "" when the variable is missing.
struct CGIRequest {
    const char *remoteAddr;
    const char *remoteHost;
    const char *httpUserAgent;
    const char *requestMethod;
    const char *queryString;
    const char *httpCookie;
    const char *contentType;
    const char *contentLength;
    int declaredLength;  // CONTENT_LENGTH as given
    int effectiveLength; // capped at CGI_MAX_CONTENT_LENGTH
    char *body;          // POST only: effectiveLength bytes and a NUL
    FILE *out;           // the response stream (standard output)
    FILE *in;            // standard input
};

extern CGIRequest _CGIRequest;
extern CGIPool _CGIPool;
extern CGIFormEntry _CGIFormEntry[CGI_MAX_FORM_ENTRIES];
extern int _CGIFormEntryCount;
extern CGIFormEntry _CGIRawFormEntry[CGI_MAX_FORM_ENTRIES];
extern int _CGIRawFormEntryCount;
extern CGIFileEntry _CGIFileEntry[CGI_MAX_FILE_ENTRIES];
extern int _CGIFileEntryCount;

int CGILibInit();
// raw 0: decoded table, 1: raw table. 0 found, 6 not found (buf = ""), -1 bad args.
int CGIGetFormEntry(int raw, const char *name, char *buf, int size);
// 0 found, 6 not found (fileName "", content null, length 0). fileName holds 1024 bytes.
int CGIGetFileEntry(const char *name, char *fileName, const char **content, int *length);
// 0 found, 6 not found (buf unchanged), -1 no memory. buf holds 4096 bytes.
int CGIGetCookie(const char *name, char *buf);
// 0 with *value the variable's text; -1 with *value "" when it is missing.
int CGIGetEnv(const char *name, const char **value);
int CGILibFree();

// The expiry text of a cookie: the UTC date of now with the year moved by
// yearDelta, as "%a %d-%m-%Y %H:%M:%S GMT". 29 February of a year that has
// none becomes 1 March; the weekday is that of the moved date. 0, or -1
// with out empty.
int CGICookieDate(int64_t now, int yearDelta, char *out, int size);

// First occurrence of a NUL-terminated pattern inside a byte range, or null.
const char *CGIMemSearch(const char *range, int len, const char *pattern);
