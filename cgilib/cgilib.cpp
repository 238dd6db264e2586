// Request start-up of the input library and the lookups the framework and
// the actions use afterwards.
#include "cgilib/cgilib.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgiparse.h"

CGIRequest _CGIRequest;
CGIPool _CGIPool;
CGIFormEntry _CGIFormEntry[CGI_MAX_FORM_ENTRIES];
int _CGIFormEntryCount;
CGIFormEntry _CGIRawFormEntry[CGI_MAX_FORM_ENTRIES];
int _CGIRawFormEntryCount;
CGIFileEntry _CGIFileEntry[CGI_MAX_FILE_ENTRIES];
int _CGIFileEntryCount;

namespace {

// Decimal like atoi, but a number beyond the int range saturates instead of
// wrapping into a small or negative length.
int ParseContentLength(const char *text)
{
    long long n = std::strtoll(text, nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return (int)n;
}

const char *OrEmpty(const char *value) { return value ? value : ""; }

void CaptureRequestValues(const CGIRequestVars &vars)
{
    CGIRequest &req = _CGIRequest;
    req.remoteAddr = OrEmpty(vars.remoteAddr);
    req.remoteHost = OrEmpty(vars.remoteHost);
    req.httpUserAgent = OrEmpty(vars.httpUserAgent);
    req.requestMethod = OrEmpty(vars.requestMethod);
    req.queryString = OrEmpty(vars.queryString);
    req.httpCookie = OrEmpty(vars.httpCookie);
    req.contentType = OrEmpty(vars.contentType);
    req.contentLength = OrEmpty(vars.contentLength);

    req.declaredLength = ParseContentLength(req.contentLength);
    req.effectiveLength = req.declaredLength > 0 ? req.declaredLength : 0;
    if (req.declaredLength > CGI_MAX_CONTENT_LENGTH) {
        req.effectiveLength = CGI_MAX_CONTENT_LENGTH;
        ErrMsg("[cgilib] LIMITMSG: content-length %d->%d\n", req.declaredLength,
                     CGI_MAX_CONTENT_LENGTH);
    }
}

int ParsePost()
{
    CGIRequest &req = _CGIRequest;
    req.body = static_cast<char *>(CGIPoolAlloc(&_CGIPool, req.effectiveLength + 1));
    if (!req.body)
        return CGILIB_NOMEM;
    req.body[0] = '\0';
    if (std::strstr(req.contentType, "multipart/form-data"))
        return CGILibParseMultipart();
    if (req.effectiveLength <= 0)
        return CGILIB_OK;
    int rc = CGILibReadBody();
    if (rc != CGILIB_OK)
        return rc;
    return CGILibParseUrlEncoded(req.body, req.effectiveLength);
}

int ReadFailed(int err)
{
    char text[256];
    ErrMsg("[cgilib] ERROR: read stdin failed: %s (%d)\n",
                 TProcSysErrMsg(err, text, (int)sizeof text), err);
    return CGILIB_READ;
}

// The body of the request being parsed: standard input for CGILibInit.
CGIBodySource g_body;

long ReadStdin(void *, char *buf, size_t want, int *err)
{
    long n = PlatRead(PLAT_STDIN, buf, want);
    if (n < 0)
        *err = PlatErrno();
    return n;
}

// One read of the body that must bring at least one byte: end of input
// before the declared length means the client went away, and a body cut
// short must not be parsed as if it were whole.
int ReadSome(char *buf, int want, int *got)
{
    int err = 0;
    long n = g_body.read ? g_body.read(g_body.ctx, buf, (size_t)want, &err) : 0;
    if (n < 0)
        return ReadFailed(err);
    if (n == 0)
        return ReadFailed(ENODATA);
    *got = n < want ? (int)n : want;
    return CGILIB_OK;
}

} // namespace

int CGILibReadBody()
{
    CGIRequest &req = _CGIRequest;
    req.body[req.effectiveLength] = '\0';
    for (int done = 0; done < req.effectiveLength;) {
        int got = 0;
        int rc = ReadSome(req.body + done, req.effectiveLength - done, &got);
        if (rc != CGILIB_OK)
            return rc;
        done += got;
    }
    // The web server waits until the whole declared body has been taken.
    char discard[1024];
    for (long long rest = (long long)req.declaredLength - req.effectiveLength; rest > 0;) {
        int got = 0;
        int rc = ReadSome(discard, rest < (long long)sizeof discard ? (int)rest : (int)sizeof discard, &got);
        if (rc != CGILIB_OK)
            return rc;
        rest -= got;
    }
    return CGILIB_OK;
}

int CGILibInitFrom(const CGIRequestVars &vars, const CGIBodySource &body)
{
    // One request per process; a second call only has to start clean.
    CGILibFree();
    if (CGIPoolInit(&_CGIPool, CGI_POOL_BLOCK, 1) != 0)
        return CGILIB_NOMEM;
    // Standard streams carry no line-end translation on this platform: the
    // switch to binary mode has nothing to do.
    CaptureRequestValues(vars);
    _CGIRequest.out = stdout;
    _CGIRequest.in = stdin;
    g_body = body;
    if (std::strcmp(_CGIRequest.requestMethod, "POST") == 0)
        return ParsePost();
    return CGILibParseUrlEncoded(_CGIRequest.queryString, (int)std::strlen(_CGIRequest.queryString));
}

int CGILibInit()
{
    CGIRequestVars vars{std::getenv("REMOTE_ADDR"),  std::getenv("REMOTE_HOST"),  std::getenv("HTTP_USER_AGENT"),
                        std::getenv("REQUEST_METHOD"), std::getenv("QUERY_STRING"), std::getenv("HTTP_COOKIE"),
                        std::getenv("CONTENT_TYPE"), std::getenv("CONTENT_LENGTH")};
    return CGILibInitFrom(vars, CGIBodySource{ReadStdin, nullptr});
}

int CGILibFree()
{
    CGIPoolFree(&_CGIPool);
    _CGIFormEntryCount = 0;
    _CGIRawFormEntryCount = 0;
    _CGIFileEntryCount = 0;
    _CGIRequest.body = nullptr;
    return 0;
}

int CGIGetFormEntry(int raw, const char *name, char *buf, int size)
{
    if (!name || !buf || size <= 0)
        return -1;
    const CGIFormEntry *table = raw ? _CGIRawFormEntry : _CGIFormEntry;
    int count = raw ? _CGIRawFormEntryCount : _CGIFormEntryCount;
    for (int i = 0; i < count; i++) {
        if (std::strcmp(table[i].name, name) == 0) {
            TProcStrCopy(buf, table[i].value, size);
            return CGILIB_OK;
        }
    }
    buf[0] = '\0';
    return CGILIB_NOTFOUND;
}

int CGIGetFileEntry(const char *name, char *fileName, const char **content, int *length)
{
    if (fileName)
        fileName[0] = '\0';
    if (content)
        *content = nullptr;
    if (length)
        *length = 0;
    if (!name || !fileName || !content || !length)
        return -1;
    for (int i = 0; i < _CGIFileEntryCount; i++) {
        const CGIFileEntry &entry = _CGIFileEntry[i];
        if (std::strcmp(entry.name, name) == 0) {
            TProcStrCopy(fileName, entry.fileName, CGI_FILENAME_BUF);
            *content = entry.content;
            *length = entry.length;
            return CGILIB_OK;
        }
    }
    return CGILIB_NOTFOUND;
}

namespace {

// The value of the cookie that starts a piece of the header (the header's
// start, or after ";" and blanks); matching inside a longer cookie name
// would let a foreign cookie stand in for this one.
bool FindCookie(std::string_view header, std::string_view name, std::string_view *value)
{
    while (true) {
        size_t lead = header.find_first_not_of(" \t");
        if (lead == std::string_view::npos)
            return false;
        header.remove_prefix(lead);
        size_t semi = header.find(';');
        std::string_view piece = header.substr(0, semi);
        if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=') {
            *value = piece.substr(name.size() + 1);
            return true;
        }
        if (semi == std::string_view::npos)
            return false;
        header.remove_prefix(semi + 1);
    }
}

} // namespace

int CGIGetCookie(const char *name, char *buf)
{
    if (!name || !buf)
        return -1;
    std::string_view value;
    if (!FindCookie(_CGIRequest.httpCookie ? _CGIRequest.httpCookie : "", name, &value))
        return CGILIB_NOTFOUND;
    if (value.size() >= CGI_COOKIE_BUF) {
        ErrMsg("[cgilib] LIMITMSG: cookielen %d->%d\n", (int)value.size(), CGI_COOKIE_BUF);
        value = value.substr(0, CGI_COOKIE_BUF - 1);
    }
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    return CGILIB_OK;
}

int CGIGetEnv(const char *name, const char **value)
{
    const char *text = name ? std::getenv(name) : nullptr;
    if (value)
        *value = text ? text : "";
    return text ? 0 : -1;
}

const char *CGIMemSearch(const char *range, int len, const char *pattern)
{
    if (!range || !pattern || len < 0)
        return nullptr;
    if (!*pattern)
        return range;
    return TProcMemSearch(range, len, pattern, (int)std::strlen(pattern));
}

int CGICookieDate(int64_t now, int yearDelta, char *out, int size)
{
    if (!out || size <= 0)
        return -1;
    struct tm t;
    if (PlatUtcTime(now, &t) != 0) {
        out[0] = '\0';
        return -1;
    }
    using namespace std::chrono;
    year_month_day date{year{t.tm_year + 1900 + yearDelta}, month{(unsigned)t.tm_mon + 1}, day{(unsigned)t.tm_mday}};
    if (!date.ok()) // 29 February of a year that has none
        date = year_month_day{date.year(), March, day{1}};
    t.tm_year = (int)date.year() - 1900;
    t.tm_mon = (int)(unsigned)date.month() - 1;
    t.tm_mday = (int)(unsigned)date.day();
    t.tm_wday = (int)weekday{sys_days{date}}.c_encoding();
    if (strftime(out, (size_t)size, "%a %d-%m-%Y %H:%M:%S GMT", &t) == 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}
