// sessmgr.cgi: the login page, the login that creates the session and its
// cookie, and the logout. The administration programs send a request
// without a valid session here (act=getlogin) and a cookie that does not fit
// its user to act=logout.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/muntcgi.h"
#include "sesslib/sesslib.h"
#include "tmpl/msgtbl.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

const char *const kLanguages[] = {"en", "cht", "chs", "jp"};

void SessionWorkDir(char *out)
{
    TProc_snprintf(out, MUNTCGI_PATH_MAX, "%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR, "sessmgr" PATH_SEP_STR);
}

// A message of the request's table, or "" without a name.
void FormatMessage(char *out, int size, const char *msgName, ...)
{
    out[0] = '\0';
    if (!msgName)
        return;
    va_list args;
    va_start(args, msgName);
    if (MsgTblGet(&_sys.msgTable, out, size, msgName, args) != 0)
        ErrMsg("[cgi.sessmgr] ERROR: unknown message: %s\n", msgName);
    va_end(args);
}

// The login page; headers (Set-Cookie lines with their "\r\n") go first.
// A message named "ERR_..." is shown as an error, any other as a note.
int OutLoginPage(const char *headers, const char *msgName, const char *user)
{
    DLOG("[OutLoginPage] Enter");
    char msg[MUNTCGI_MSG_MAX], path[MUNTCGI_PATH_MAX];
    FormatMessage(msg, sizeof msg, msgName);
    bool isError = msgName && strncmp(msgName, "ERR_", 4) == 0;
    const char *errMsg = isError ? msg : "", *infoMsg = isError ? "" : msg;
    const char tmplName[] = "sessmgr_login.tmpl";
    if (MUNTCGIGenFullPath(_sys.tmplDir, tmplName, path) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: can't GenFullPath of '%s'\n", tmplName);
        MUNTCGIPrintSysErr(stdout, "failed to find the login template");
        return -1;
    }
    TmplScope ctx;
    if (TmplInit(&ctx, path, '$') != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: tmpl init faild: '%s'\n", path);
        MUNTCGIPrintSysErr(stdout, "failed to load the login template");
        return -1;
    }
    ctx.ready = true;
    MUNTCGIAddCommonTmplVar(&ctx, "Login");
    TmplSetVar(&ctx, "sessmgr_err_msg", errMsg);
    TmplSetIf(&ctx, "sessmgr_err_msg", errMsg);
    TmplSetVar(&ctx, "sessmgr_info_msg", infoMsg);
    TmplSetIf(&ctx, "sessmgr_info_msg", infoMsg);
    TmplSetVar(&ctx, "sessmgr_user", user ? user : "");
    if (headers)
        fputs(headers, stdout);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_PRAGMA);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_HTML_UTF8);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_END);
    if (TmplExec(&ctx, stdout) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: tmpl exec faild: '%s'\n", path);
        MUNTCGIPrintSysErr(stdout, "output login page failed");
        return -1;
    }
    DLOG("[OutLoginPage] return: SUCCESS");
    return 0;
}

bool IsLanguage(const char *lang)
{
    for (const char *l : kLanguages)
        if (strcmp(lang, l) == 0)
            return true;
    return false;
}

// The page of this very request follows the language chosen on it.
int UseLanguage(const char *lang)
{
    TProcStrCopy(_sys.lang, lang, sizeof _sys.lang);
    TProcStrCopy(_sys.uiLang, lang, sizeof _sys.uiLang);
    char path[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s%s.txt", _sys.tmplDir, "msgtab_", _sys.lang);
    MsgTblFree(&_sys.msgTable);
    if (MsgTblInit(&_sys.msgTable, path) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: init message table faild: '%s'\n", path);
        MUNTCGIPrintSysErr(stdout, "[muntcgi] ERROR: failed to load message table");
        return -1;
    }
    return 0;
}

int ActGetLogin()
{
    DLOG("[ActGetLogin] Enter");
    char lang[MUNTCGI_LANG_MAX];
    if (CGIGetFormEntry(0, "lang", lang, sizeof lang) != 0)
        return OutLoginPage(nullptr, nullptr, nullptr);
    if (!IsLanguage(lang)) {
        DLOG("[ActGetLogin] ERROR: invalid language: %s", lang);
        MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "lang");
        return -1;
    }
    if (UseLanguage(lang) != 0)
        return -1;
    char oldPref[CGI_COOKIE_BUF] = "";
    char header[SESSMGR_HEADER_SIZE];
    bool hasOld = CGIGetCookie("DEVUZUZI", oldPref) == 0;
    SessMgrPrefCookie(lang, hasOld ? oldPref : nullptr, PlatTimeNow(), header, sizeof header);
    return OutLoginPage(header, nullptr, nullptr);
}

// The idle time-out of new sessions: "MaxIdleSec" of param.conf, a value
// below 1 meaning 600.
int ReadIdleTimeout(const char *workDir, int *timeoutSec)
{
    char path[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s", workDir, "param.conf");
    ConfParseScope conf;
    const char *value = nullptr;
    if (ConfParseInitFile(&conf, path) != 0 || ConfParseGet(&conf, "MaxIdleSec", &value) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: no MaxIdleSec in %s\n", path);
        return -1;
    }
    long n = strtol(value, nullptr, 10);
    *timeoutSec = n < 1 ? 600 : n > 0x7FFFFFFFL ? 0x7FFFFFFF : (int)n;
    DLOG("[ReadIdleTimeout] timeOutSec: %d", *timeoutSec);
    return 0;
}

bool IsSessionKey(const char *key)
{
    if (strlen(key) != SESS_KEY_LEN)
        return false;
    for (const char *p = key; *p; p++)
        if (!strchr("0123456789abcdef", *p))
            return false;
    return true;
}

// Expired sessions go, and so does the one this browser held before: its
// cookie is about to be replaced.
void DropOldSessions(const char *workDir)
{
    char lock[MUNTCGI_PATH_MAX];
    TProc_snprintf(lock, sizeof lock, "%s%s", workDir, "sess.lock");
    if (PlatExists(lock)) // else no session was ever made here
        SessDel(workDir, IsSessionKey(_sys.login.sessKey) ? _sys.login.sessKey : nullptr);
}

int CreateSession(const char *name, const char *level, char *key)
{
    char workDir[MUNTCGI_PATH_MAX];
    SessionWorkDir(workDir);
    int timeoutSec = 0;
    if (ReadIdleTimeout(workDir, &timeoutSec) != 0)
        return -1;
    DropOldSessions(workDir);
    char sid[SESS_SID_SIZE], attr[SESS_ATTR_SIZE];
    TProc_snprintf(sid, sizeof sid, "%s:%s", name, level);
    const char *client = MUNTCGIGetClientAddr();
    const char *proxy = MUNTCGIGetProxyAddr();
    TProc_snprintf(attr, sizeof attr, "%s%s%s:%d", client[0] ? client : "unknown", proxy[0] ? " / " : "", proxy,
                   (int)PlatTimeNow());
    if (SessNew(workDir, sid, attr, timeoutSec, key, 0) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: SessNew fail\n");
        return -1;
    }
    DLOG("[CreateSession] session created for %s", sid); // never its key: logs are not secrets
    return 0;
}

// The form field, or "" when it is missing; 0 when it fits in maxLen bytes.
int FormField(const char *name, char *buf, int maxLen)
{
    CGIGetFormEntry(0, name, buf, maxLen + 2);
    return (int)strlen(buf) <= maxLen ? 0 : -1;
}

// The form again, with the typed name and the reason (a message name).
int RefuseLogin(const char *typedName, const char *msgName)
{
    DLOG("[ActLogin] ERROR: login refused: %s (%s)", typedName, msgName);
    OutLoginPage(nullptr, msgName, typedName);
    return -1;
}

int ActLogin()
{
    DLOG("[ActLogin] Enter");
    const char *method = "";
    CGIGetEnv("REQUEST_METHOD", &method);
    // A password in the address would stay in logs and the browser history.
    if (strcmp(method, "POST") != 0)
        return OutLoginPage(nullptr, nullptr, nullptr);
    char typed[SESSMGR_NAME_MAX + 2], name[SESSMGR_NAME_MAX + 2], password[SESSMGR_PASS_MAX + 2];
    bool fits = FormField("name", typed, SESSMGR_NAME_MAX) == 0;
    fits = FormField("password", password, SESSMGR_PASS_MAX) == 0 && fits;
    // Lower-cased even when it breaks the name rule: such a name fails
    // like any other and is counted and logged as typed.
    TProcStrCopy(name, typed, sizeof name);
    TProcToLower(name);
    char level[SESSMGR_LEVEL_SIZE];
    bool valid = fits && SessMgrNormalizeName(name) == 0;

    // The address the connection came from: a forwarded header is the
    // client's to choose, so it would let a guesser start afresh at will.
    const char *addr = "";
    CGIGetEnv("REMOTE_ADDR", &addr);
    int64_t now = PlatTimeNow();
    int refused = 0;
    if (SessMgrThrottleAttempt(_sys.muntDir, name, addr, now, &refused) != 0) {
        MUNTCGIPrintSysErr(stdout, "system error: fail to count failed logins\n");
        return -1;
    }
    if (refused) {
        ErrMsg("[sessmgr] WARN: login refused for '%s' from %s: too many failures\n", name, addr);
        return RefuseLogin(typed, "ERR_SESSMGR_THROTTLED");
    }
    int checked = valid ? SessMgrCheckLogin(_sys.muntDir, name, password, level, sizeof level) : -1;
    if (checked != 0) {
        ErrMsg("[sessmgr] WARN: failed login for '%s' from %s\n", name, addr);
        return RefuseLogin(typed, "ERR_SESSMGR_LOGIN");
    }
    // The attempt was counted as a failure before its check; a failed reset
    // only leaves that count standing.
    SessMgrThrottleReset(_sys.muntDir, name, addr, now);

    char key[SESS_KEY_SIZE], loc[SESSMGR_LOC_SIZE], header[SESSMGR_HEADER_SIZE], url[MUNTCGI_PATH_MAX];
    if (CreateSession(name, level, key) != 0) {
        MUNTCGIPrintSysErr(stdout, "system error: fail to create session\n");
        return -1;
    }
    SessMgrProfileLoc(_sys.muntDir, name, loc, sizeof loc);
    SessMgrLoginCookie(key, name, level, loc, header, sizeof header);
    TProc_snprintf(url, sizeof url, "%s%s%s?act=%s", _sys.cgiPrefix, "admin/", "imex.cgi", "get");
    MUNTCGIPrintRedirPage(stdout, 0, url, header, nullptr);
    DLOG("[ActLogin] return: SUCCESS");
    return 0;
}

int ActLogout()
{
    DLOG("[ActLogout] Enter");
    if (IsSessionKey(_sys.login.sessKey)) {
        char workDir[MUNTCGI_PATH_MAX];
        SessionWorkDir(workDir);
        if (SessDel(workDir, _sys.login.sessKey) != 0)
            ErrMsg("[cgi.sessmgr] WARN: fail to remove the session of %s\n", _sys.login.name);
    }
    _sys.login.sessKey[0] = _sys.login.name[0] = _sys.login.priv[0] = _sys.login.loc[0] = '\0';
    char header[SESSMGR_HEADER_SIZE];
    SessMgrClearCookie(PlatTimeNow(), header, sizeof header);
    return OutLoginPage(header, "MSG_SESSMGR_LOGOUT", nullptr);
}

int RunAction()
{
    char act[32] = "";
    CGIGetFormEntry(0, "act", act, sizeof act);
    DLOG("[main] act: %s", act);
    if (!act[0] || strcmp(act, "getlogin") == 0)
        return ActGetLogin();
    if (strcmp(act, "login") == 0)
        return ActLogin();
    if (strcmp(act, "logout") == 0)
        return ActLogout();
    MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "act");
    return -1;
}

} // namespace

int main()
{
    PlatProcessInit();
    char confPath[MUNTCGI_PATH_MAX] = "";
    if (MUNTCGIGetConfPath("muntcgi.conf", confPath) != 0 || MUNTCGILoadConf(confPath) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: muntcgi init failed: confFile: %s\n", confPath);
        return -1;
    }
    DebugLogOpen(DEBUGLOG_ACCOUNT, "sessmgr.cgi", _sys.muntDir);
    DebugLogVersion("0", "0", "0", __DATE__, __TIME__);
    // The login program reads the cookie but checks no session: it is where
    // a request without one is sent.
    if (MUNTCGIInit(confPath, MUNTCGI_NO_LOGIN) != 0) {
        ErrMsg("[cgi.sessmgr] ERROR: muntcgi init failed: confFile: %s\n", confPath);
        return -1;
    }
    int rc = RunAction();
    MUNTCGIFree();
    return rc == 0 ? 0 : -1;
}
