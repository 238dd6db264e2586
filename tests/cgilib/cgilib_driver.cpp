// Runs the input library once as a CGI program would and prints what it
// found, for the tests that need a whole process (standard input, the
// environment, peak memory).
//
//   cgilib_driver [--stdin=FILE] [lookup ...]
//   lookups: form:NAME[:SIZE] raw:NAME[:SIZE] file:NAME cookie:NAME env:NAME
//
// Every text is printed with bytes outside printable ASCII (and the
// backslash) as \xHH; values longer than 64 bytes are shown cut, with their
// full length.
#include <cinttypes>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "cgilib/cgilib.h"

namespace {

std::string Esc(const char *bytes, size_t len)
{
    std::string out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)bytes[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Esc(const char *text) { return text ? Esc(text, std::strlen(text)) : "(null)"; }

std::string Shown(const char *bytes, size_t len) { return Esc(bytes, len < 64 ? len : 64); }

uint64_t Fnv1a(const char *bytes, size_t len)
{
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < len; i++) {
        h ^= (unsigned char)bytes[i];
        h *= 1099511628211ULL;
    }
    return h;
}

void PrintTables()
{
    const CGIRequest &r = _CGIRequest;
    std::printf("declared=%d effective=%d\n", r.declaredLength, r.effectiveLength);
    std::printf("formCount=%d rawCount=%d fileCount=%d\n", _CGIFormEntryCount, _CGIRawFormEntryCount,
                _CGIFileEntryCount);
    for (int i = 0; i < _CGIFormEntryCount; i++) {
        const CGIFormEntry &e = _CGIFormEntry[i];
        size_t n = std::strlen(e.value);
        std::printf("form %s len=%zu value=%s\n", Esc(e.name).c_str(), n, Shown(e.value, n).c_str());
    }
    for (int i = 0; i < _CGIRawFormEntryCount; i++) {
        const CGIFormEntry &e = _CGIRawFormEntry[i];
        size_t n = std::strlen(e.value);
        std::printf("raw %s len=%zu value=%s\n", Esc(e.name).c_str(), n, Shown(e.value, n).c_str());
    }
    for (int i = 0; i < _CGIFileEntryCount; i++) {
        const CGIFileEntry &e = _CGIFileEntry[i];
        bool inBody = r.body && e.content >= r.body && e.content + e.length <= r.body + r.effectiveLength;
        std::printf("file %s fileName=%s len=%d inbody=%d sum=%016" PRIx64 " data=%s\n", Esc(e.name).c_str(),
                    Esc(e.fileName).c_str(), e.length, inBody ? 1 : 0, Fnv1a(e.content, (size_t)e.length),
                    Shown(e.content, (size_t)e.length).c_str());
    }
}

void Lookup(const std::string &arg)
{
    size_t colon = arg.find(':');
    std::string kind = arg.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : arg.substr(colon + 1);
    if (kind == "form" || kind == "raw") {
        size_t sizeAt = rest.find(':');
        int size = sizeAt == std::string::npos ? 1024 : std::atoi(rest.c_str() + sizeAt + 1);
        std::string name = rest.substr(0, sizeAt);
        std::string buf((size_t)(size > 0 ? size : 1), 'X');
        int rc = CGIGetFormEntry(kind == "raw", name.c_str(), buf.data(), size);
        std::printf("lookup %s %s rc=%d value=%s\n", kind.c_str(), name.c_str(), rc, Esc(buf.c_str()).c_str());
    } else if (kind == "file") {
        char fileName[CGI_FILENAME_BUF];
        const char *content = nullptr;
        int length = -1;
        int rc = CGIGetFileEntry(rest.c_str(), fileName, &content, &length);
        std::printf("lookup file %s rc=%d fileName=%s len=%d sum=%016" PRIx64 "\n", rest.c_str(), rc,
                    Esc(fileName).c_str(), length, content ? Fnv1a(content, (size_t)length) : 0);
    } else if (kind == "cookie") {
        char buf[CGI_COOKIE_BUF] = "unchanged";
        int rc = CGIGetCookie(rest.c_str(), buf);
        std::printf("lookup cookie %s rc=%d value=%s\n", rest.c_str(), rc, Esc(buf).c_str());
    } else if (kind == "env") {
        const char *value = nullptr;
        int rc = CGIGetEnv(rest.c_str(), &value);
        std::printf("lookup env %s rc=%d value=%s\n", rest.c_str(), rc, Esc(value).c_str());
    }
}

// What the library left unread on standard input.
long CountUnreadInput()
{
    char buf[65536];
    long total = 0;
    ssize_t n;
    while ((n = read(0, buf, sizeof buf)) > 0)
        total += n;
    return total;
}

} // namespace

int main(int argc, char **argv)
{
    // Standard input from a file, so that the caller need not hold a large
    // body in memory (its size would count in this process's peak).
    int first = 1;
    if (argc > 1 && std::strncmp(argv[1], "--stdin=", 8) == 0) {
        int fd = open(argv[1] + 8, O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0)
            return 2;
        close(fd);
        first = 2;
    }
    int rc = CGILibInit();
    std::printf("status=%d\n", rc);
    const CGIRequest &r = _CGIRequest;
    std::printf("remoteAddr=%s remoteHost=%s userAgent=%s method=%s\n", Esc(r.remoteAddr).c_str(),
                Esc(r.remoteHost).c_str(), Esc(r.httpUserAgent).c_str(), Esc(r.requestMethod).c_str());
    PrintTables();
    for (int i = first; i < argc; i++)
        Lookup(argv[i]);
    std::printf("unread=%ld\n", CountUnreadInput());
    std::fflush(stdout);
    CGILibFree();
    return rc == 0 ? 0 : 1;
}
