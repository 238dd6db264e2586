// The login gate: the "DOREZEZ" cookie, its session in the session database,
// and what a request without a valid session gets.
#include <cstdlib>
#include <cstring>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/muntcgi.h"
#include "sesslib/sesslib.h"

namespace {

// The login cookie's name; MUNTCGIClearLogin writes "DOREZEZ" literally in its Set-Cookie line, so
// renaming it means changing both.
const char kLoginCookie[] = "DOREZEZ";

// out (MUNTCGI_PATH_MAX bytes) = the session database's directory: with PATH_SEP_STR "/", muntDir
// "/opt/munt/" gives "/opt/munt/muntserv/sessmgr/".
void SessionWorkDir(char *out)
{
    TProc_snprintf(out, MUNTCGI_PATH_MAX, "%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR,
                   "sessmgr" PATH_SEP_STR);
}

// out (MUNTCGI_PATH_MAX bytes) = the session manager's URL: cgiPrefix "/cgi-bin/" and act "logout"
// give "/cgi-bin/admin/sessmgr.cgi?act=logout".
void SessmgrUrl(char *out, const char *act)
{
    TProc_snprintf(out, MUNTCGI_PATH_MAX, "%s%s%s?act=%s", _sys.cgiPrefix, "admin/", "sessmgr.cgi", act);
}

// A request without a valid session whose user the web server has
// authenticated is logged in on the spot where single sign-on is on.
int TrySingleSignOn() { return MUNTCGISSOEnabled() && MUNTCGISSOLogin(nullptr, 0, nullptr) == 0 ? 0 : -1; }

// The output type the optional mode's error page is written in.
int RequestedOutputType()
{
    char value[1024];
    // A missing or non-numeric "type" gives 0 (HTML) through atoi; "xml=1" overrides any type, so
    // "type=2&xml=1" gives MUNTCGI_OUT_XML.
    int type = CGIGetFormEntry(0, "type", value, sizeof value) == 0 ? atoi(value) : 0;
    if (CGIGetFormEntry(0, "xml", value, sizeof value) == 0 && strcmp(value, "1") == 0)
        type = MUNTCGI_OUT_XML;
    return type;
}

// The gate when a session is required: a live session passes first, single sign-on is tried only
// after it fails, and quiet drops the page but not the -1.
int MustHaveSession(int touch, bool quiet)
{
    DLOG("This CGI must check session");
    // CheckSess returns 1 for a live session, not 0 like the framework's other checks, and may
    // replace _sys.login.name with the session's user.
    if (CheckSess(_sys.login.name, sizeof _sys.login.name, _sys.login.priv, sizeof _sys.login.priv, touch))
        return 0;
    DLOG("session is invalid: %s %s", _sys.login.name, _sys.login.sessKey);
    if (TrySingleSignOn() == 0)
        return 0;
    if (!quiet) {
        char url[MUNTCGI_PATH_MAX];
        TProc_snprintf(url, sizeof url, "%s%s%s?act=getlogin", _sys.cgiPrefix, "admin/", "sessmgr.cgi");
        // The page waits 4 seconds, then sends the browser to the login form.
        MUNTCGIPrintErr(stdout, 4, url, nullptr, "ERR_CGI_SESS_EXPIRE");
    }
    DLOG("[MUNTCGIInit] CheckSess fail");
    return -1;
}

int MayHaveSession(int touch)
{
    // Kept as is, "do't": operators' log filters know this trace.
    DLOG("This CGI do't check session");
    DLOG("Login name %s", _sys.login.name);
    int type = RequestedOutputType();
    if (CheckSess(_sys.login.name, sizeof _sys.login.name, _sys.login.priv, sizeof _sys.login.priv, touch))
        return 0;
    DLOG("session is invalid: %s %s", _sys.login.name, _sys.login.sessKey);
    if (TrySingleSignOn() == 0)
        return 0;
    if (_sys.login.name[0]) {
        // A visitor who claims a login must learn that it has expired.
        char url[MUNTCGI_PATH_MAX];
        TProc_snprintf(url, sizeof url, "%s%s%s?act=getlogin", _sys.cgiPrefix, "admin/", "sessmgr.cgi");
        MUNTCGIPrintErrType(stdout, type, 4, url, nullptr, "ERR_CGI_SESS_EXPIRE");
        DLOG("[MUNTCGIInit] CheckSess fail");
        return -1;
    }
    // No login was claimed: the visitor goes on anonymously, and the cookie is expired by a header
    // line, so the header must not have ended yet.
    MUNTCGIClearLogin();
    return 0;
}

// out must hold 16 bytes: n is capped at 15 so the terminator always fits, and a longer address,
// such as a full IPv6 one, is cut at 15 characters.
void CopyAddress(char *out, const char *text, size_t n)
{
    if (n > 15)
        n = 15;
    memcpy(out, text, n);
    out[n] = '\0';
}

} // namespace

int MUNTCGIGetLoginInfo(MUNTCGILogin *login)
{
    if (!login)
        return -1;
    login->sessKey[0] = login->name[0] = login->loc[0] = '\0';
    char cookie[CGI_COOKIE_BUF] = "";
    // -1 without a message: a visitor without the cookie is no error here.
    if (CGIGetCookie(kLoginCookie, cookie) != 0)
        return -1;
    DLOG("tmpCookie %s", cookie);
    // The fields are found by successive '!': "abc!joe!U!home/joe" gives key "abc", name "joe",
    // priv "user" and loc muntDir + "muntserv/home/joe".
    char *user = strchr(cookie, '!');
    if (!user) {
        ErrMsg("[muntcgi] ERROR: can't find user name in cookie: %s\n", cookie);
        return -1;
    }
    char *privilege = strchr(user + 1, '!');
    if (!privilege) {
        ErrMsg("[muntcgi] ERROR: can't find privilege in cookie: %s\n", user + 1);
        return -1;
    }
    char *location = strchr(privilege + 1, '!');
    if (!location) {
        ErrMsg("[muntcgi] ERROR: can't find location in cookie: %s\n", privilege + 1);
        return -1;
    }
    TProcCopyN(login->sessKey, cookie, (int)(user - cookie), sizeof login->sessKey);
    TProcCopyN(login->name, user + 1, (int)(privilege - user - 1), sizeof login->name);
    // Only the first character after the second '!' is checked, so "Ux" counts as "user".
    switch (privilege[1]) {
    case 'A':
        TProcStrCopy(login->priv, "admin", sizeof login->priv);
        break;
    case 'U':
        TProcStrCopy(login->priv, "user", sizeof login->priv);
        break;
    default:
        *location = '\0';
        ErrMsg("[muntcgi] ERROR: undefined privilege in cookie: %s\n", privilege + 1);
        return -1;
    }
    TProc_snprintf(login->loc, sizeof login->loc, "%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR, location + 1);
    return 0;
}

int CheckLogInfo()
{
    // An empty name passes, so a visitor without a login reaches the session check.
    if (!_sys.login.name[0])
        return 0;
    DLOG("loc: %s", _sys.login.loc);
    DLOG("name: %s", _sys.login.name);
    // A case-sensitive substring test: name "joe" passes for a loc ending in "home/joe".
    return strstr(_sys.login.loc, _sys.login.name) ? 0 : -1;
}

int CheckSess(char *name, int nameSize, char *priv, int privSize, int fTouch)
{
    if (!_sys.login.sessKey[0]) {
        ErrMsg("[muntcgi] WARN: empty session key\n");
        return 0;
    }
    char workDir[MUNTCGI_PATH_MAX];
    SessionWorkDir(workDir);
    char sid[128] = "", attr[1024] = "";
    // On success sid is split below as "<user>:<level>"; attr is not used.
    if (SessChk(workDir, _sys.login.sessKey, fTouch, sid, attr) != 0) {
        ErrMsg("[muntcgi] ERROR: fail to check session key\n");
        return 0;
    }
    char *colon = strchr(sid, ':');
    if (!colon) {
        // Without a level the session proves nothing about the privilege.
        ErrMsg("[muntcgi] ERROR: failed to find privilege\n");
        return 0;
    }
    *colon = '\0';
    TProcStrCopy(priv, colon + 1, privSize);
    // Names differing only in case match; otherwise the session's user replaces the cookie's name,
    // so the session, not the cookie, decides who is logged in.
    if (TProcStrCaseCmp(sid, name) != 0) {
        ErrMsg("[muntcgi] WARN: login name doesn't match session: %s\n", name);
        TProcStrCopy(name, sid, nameSize);
    }
    return 1;
}

int MUNTCGILoginGate(int flags)
{
    // The location check comes before any session look-up; a mismatch logs the user out at once
    // (delay 0).
    if (CheckLogInfo() != 0) {
        char url[MUNTCGI_PATH_MAX];
        SessmgrUrl(url, "logout");
        MUNTCGIPrintRedirPage(stdout, 0, url, nullptr, nullptr);
        DLOG("[MUNTCGIInit] CheckLogInfo fail");
        return -1;
    }
    int touch = (flags & MUNTCGI_NO_TOUCH) ? 0 : 1;
    if (flags & MUNTCGI_SESS_OPTIONAL)
        return MayHaveSession(touch);
    return MustHaveSession(touch, (flags & MUNTCGI_QUIET) != 0);
}

int MUNTCGIClearLogin()
{
    _sys.login.sessKey[0] = _sys.login.name[0] = _sys.login.priv[0] = _sys.login.loc[0] = '\0';
    struct tm t;
    PlatUtcTime(PlatTimeNow(), &t);
    // Two years back puts Expires in the past, so the browser drops the cookie at once.
    t.tm_year -= 2;
    char date[64];
    strftime(date, sizeof date, "%a %d-%m-%Y %H:%M:%S GMT", &t);
    fprintf(stdout, "Set-Cookie: DOREZEZ=; Path=/; Expires=%s\r\n", date);
    return 0;
}

const char *MUNTCGIGetClientAddr()
{
    static char addr[16];
    const char *value = "";
    if (CGIGetEnv("HTTP_X_FORWARDED_FOR", &value) == 0 && *value) {
        const char *comma = strchr(value, ',');
        CopyAddress(addr, value, comma ? (size_t)(comma - value) : strlen(value));
        return addr;
    }
    CGIGetEnv("REMOTE_ADDR", &value);
    CopyAddress(addr, value, strlen(value));
    return addr;
}

const char *MUNTCGIGetProxyAddr()
{
    static char addr[16];
    const char *value = "";
    // Cleared on each call so a request without X-Forwarded-For gets "" rather than an earlier
    // result.
    addr[0] = '\0';
    if (CGIGetEnv("HTTP_X_FORWARDED_FOR", &value) == 0 && *value) {
        CGIGetEnv("REMOTE_ADDR", &value);
        CopyAddress(addr, value, strlen(value));
    }
    return addr;
}
