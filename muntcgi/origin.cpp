// Cross-site requests: a page of another origin must not make a logged-in
// administrator's browser change the settings. Browsers count every port of
// a host and every sibling subdomain as the same site for the login
// cookie, so the cookie alone is no guard; the request's own headers are.
#include <cstring>
#include <string>
#include <string_view>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/muntcgi.h"

namespace {

std::string Lower(std::string_view text)
{
    std::string out(text);
    TProcToLower(out.data());
    return out;
}

// "scheme://host[:port]" lower-cased, the scheme's default port dropped.
std::string NormalOrigin(std::string_view origin)
{
    std::string o = Lower(origin);
    while (!o.empty() && o.back() == '/')
        o.pop_back();
    const struct {
        std::string_view scheme, port;
    } defaults[] = {{"http://", ":80"}, {"https://", ":443"}};
    for (const auto &d : defaults) {
        if (o.starts_with(d.scheme) && o.ends_with(d.port) && o.size() > d.scheme.size() + d.port.size())
            o.resize(o.size() - d.port.size());
    }
    return o;
}

// The origin of the pages themselves; never from X-Forwarded-* headers,
// which any client can send.
std::string OwnOrigin()
{
    if (_sys.allowedOrigin[0])
        return NormalOrigin(_sys.allowedOrigin);
    const char *host = "", *https = "", *scheme = "";
    if (CGIGetEnv("HTTP_HOST", &host) != 0 || !host[0])
        return "";
    CGIGetEnv("HTTPS", &https);
    CGIGetEnv("REQUEST_SCHEME", &scheme);
    bool secure = TProcStrCaseCmp(https, "on") == 0 || TProcStrCaseCmp(scheme, "https") == 0;
    return NormalOrigin(std::string(secure ? "https://" : "http://") + host);
}

int Refuse(const char *value)
{
    DLOG("ERROR: cross-site request refused: %s", value);
    ErrMsg("[muntcgi] ERROR: cross-site request refused: %s\n", value);
    MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_CROSS_SITE");
    return -1;
}

} // namespace

int MUNTCGICheckOrigin()
{
    const char *site = nullptr;
    if (CGIGetEnv("HTTP_SEC_FETCH_SITE", &site) == 0 && strcmp(site, "same-origin") != 0 && strcmp(site, "none") != 0)
        return Refuse(site);
    const char *origin = nullptr;
    if (CGIGetEnv("HTTP_ORIGIN", &origin) == 0) {
        std::string own = OwnOrigin();
        // "null" (a sandboxed or privacy-sensitive context) is never ours.
        if (own.empty() || strcmp(origin, "null") == 0 || NormalOrigin(origin) != own)
            return Refuse(origin);
    }
    return 0;
}
