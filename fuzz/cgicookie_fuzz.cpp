// Cookie lookup of the CGI input library. Input: the cookie name on the
// first line, the HTTP_COOKIE header after it (up to a NUL, as the
// environment would carry it). The lookup must find the value of the first
// cookie of that name at the start of a piece of the header (after ";" and
// blanks), never inside a longer cookie name or a value, and cut it to the
// buffer.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cgilib/cgilib.h"
#include "cgilib/cgiparse.h"
#include "fuzz/fuzzsupport.h"

namespace {

bool RefFind(std::string_view header, std::string_view name, std::string *value)
{
    size_t start = 0;
    while (start <= header.size()) {
        size_t semi = header.find(';', start);
        std::string_view piece = header.substr(start, semi == std::string_view::npos ? std::string_view::npos
                                                                                      : semi - start);
        size_t lead = 0;
        while (lead < piece.size() && (piece[lead] == ' ' || piece[lead] == '\t'))
            lead++;
        piece.remove_prefix(lead);
        if (piece.size() > name.size() && piece.compare(0, name.size(), name) == 0 && piece[name.size()] == '=') {
            *value = std::string(piece.substr(name.size() + 1));
            return true;
        }
        if (semi == std::string_view::npos)
            return false;
        start = semi + 1;
    }
    return false;
}

void Check(const std::string &header, const std::string &name)
{
    std::string want;
    bool found = RefFind(header, name, &want);
    if (want.size() >= CGI_COOKIE_BUF)
        want.resize(CGI_COOKIE_BUF - 1);
    // Exactly the size the callers give, so that a write past it is seen.
    auto buf = std::make_unique<char[]>(CGI_COOKIE_BUF);
    strcpy(buf.get(), "unchanged");
    int rc = CGIGetCookie(name.c_str(), buf.get());
    if (found)
        FUZZ_CHECK(rc == CGILIB_OK && want == buf.get(),
                   "cookie " + FuzzQuote(name) + " in " + FuzzQuote(header) + ": rc " + std::to_string(rc) + " " +
                       FuzzQuote(buf.get()) + ", want " + FuzzQuote(want));
    else
        FUZZ_CHECK(rc == CGILIB_NOTFOUND && strcmp(buf.get(), "unchanged") == 0,
                   "cookie " + FuzzQuote(name) + " in " + FuzzQuote(header) + ": rc " + std::to_string(rc) +
                       " " + FuzzQuote(buf.get()) + ", want none");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t nl = text.find('\n');
    std::string name(text.substr(0, nl));
    name = name.c_str();
    std::string header(nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1));
    header = header.c_str();
    CGIRequestVars vars{"127.0.0.1", nullptr, nullptr, "GET", "", header.c_str(), nullptr, nullptr};
    FUZZ_CHECK(CGILibInitFrom(vars, CGIBodySource{nullptr, nullptr}) == CGILIB_OK, "");
    Check(header, name);
    for (const char *known : {"DOREZEZ", "DEVUZUZI", "MUNTUSER"})
        Check(header, known);
    CGILibFree();
    return 0;
}
