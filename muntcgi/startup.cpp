// Start-up: the framework configuration, the server's directories, the
// request's language, the message and error-code tables and the IP check.
#include <cstring>

#include "access/cgiipmgr.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/muntcgi.h"
#include "tmpl/msgtbl.h"

namespace {

// The language is the text of this cookie before its first ':'.
const char kDevCookie[] = "DEVUZUZI";
// Only these codes pass. The message table's file name is built from the language, so this list is
// all that can reach that path.
const char *const kLanguages[] = {"cht", "chs", "en", "jp"};

// The match is exact and case-sensitive, so "EN" is refused.
bool IsValidLanguage(const char *lang)
{
    for (const char *l : kLanguages)
        if (strcmp(lang, l) == 0)
            return true;
    return false;
}

// A required key of muntcgi.conf: copied into a field of the given size, or
// made a full directory path when isDir.
int LoadKey(ConfParse *conf, const char *confPath, const char *key, char *field, int size, bool isDir)
{
    // A missing key fails the whole load, and the message names both the key and the file.
    const char *value = nullptr;
    if (ConfParseGet(conf, key, &value) != 0) {
        // Kept as is, "lose": operators' log filters know this line.
        ErrMsg("[muntcgi] ERROR: lose '%s' setting in: %s\n", key, confPath);
        return -1;
    }
    // Directory values bypass the size check because FIOGenFullPath writes the full path straight
    // into field. field must therefore be a full path buffer.
    if (isDir) {
        if (FIOGenFullPath(value, field) != 0) {
            ErrMsg("[muntcgi] ERROR: can't GenFullPath of '%s': %s\n", key, value);
            return -1;
        }
        return 0;
    }
    // A value that does not fit is refused, never cut. With size 8, at most 7 characters are
    // accepted.
    if ((int)strlen(value) >= size) {
        ErrMsg("[muntcgi] ERROR: invalid value of '%s': %s\n", key, value);
        return -1;
    }
    TProcStrCopy(field, value, size);
    return 0;
}

// The order is required: tempDir and tmplDir are built from adminDir, and stempDir and stmplDir
// from searchDir. Those two must therefore be filled by the earlier entries. The first failure
// stops the rest.
int BuildDirectories()
{
    struct Dir {
        char *out;
        const char *base;
        const char *sub;
        const char *name;
    };
    const Dir dirs[] = {
        {_sys.adminDir, _sys.muntDir, "admin" PATH_SEP_STR, "adminDir"},
        {_sys.searchDir, _sys.muntDir, "search" PATH_SEP_STR, "searchDir"},
        {_sys.tempDir, _sys.adminDir, "tmp" PATH_SEP_STR, "tempDir"},
        {_sys.stempDir, _sys.searchDir, "tmp" PATH_SEP_STR, "stempDir"},
        {_sys.tmplDir, _sys.adminDir, "tmpl" PATH_SEP_STR "default" PATH_SEP_STR, "tmplDir"},
        {_sys.stmplDir, _sys.searchDir, "tmpl" PATH_SEP_STR "default" PATH_SEP_STR, "stmplDir"},
    };
    for (const Dir &d : dirs) {
        if (MUNTCGIGenFullPath(d.base, d.sub, d.out) != 0) {
            // Kept as is, without a line end: operators' log filters know this message.
            ErrMsg("[muntcgi] ERROR: can't GenFullPath of '%s'", d.name);
            return -1;
        }
    }
    return 0;
}

// Behind another web server there is no error log of ours: standard error
// goes to a dated file under munthttp/logs/.
int RedirectStderr()
{
    // The file name gets the two-digit month and day, so each calendar day writes to its own
    // stderr.log file.
    struct tm now;
    PlatLocalTime(PlatTimeNow(), &now);
    char path[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s%s%s.%02d%02d", _sys.muntDir, "munthttp" PATH_SEP_STR,
                   "logs" PATH_SEP_STR, "stderr.log", now.tm_mon + 1, now.tm_mday);
    if (PlatRedirectStderr(path) == 0)
        return 0;
    ErrMsg("[muntcgi] ERROR: fail to open log file: %s\n", path);
    DLOG("ERROR: fail to open log file: %s", path);
    // Kept as is, the operator's tag on the page: operators know the page by it.
    MUNTCGIPrintSysErr(stdout, "[muntcgi] ERROR: fail to open log file");
    return -1;
}

void ChooseLanguage()
{
    char lang[10];
    if (MUNTCGIGetPreferLang(lang, sizeof lang) == 0) {
        TProcStrCopy(_sys.lang, lang, sizeof _sys.lang);
        TProcStrCopy(_sys.uiLang, lang, sizeof _sys.uiLang);
    }
}

// Both tables are read from tmplDir, so BuildDirectories and ChooseLanguage must have run first.
// quiet suppresses only the error page; the error log and trace are still written.
int LoadTables(bool quiet)
{
    char path[MUNTCGI_PATH_MAX];
    // For example, lang "en" gives tmplDir + "msgtab_en.txt".
    TProc_snprintf(path, sizeof path, "%s%s%s.txt", _sys.tmplDir, "msgtab_", _sys.lang);
    // Kept as is below, "faild", a trace without a blank after "ERROR:" and a
    // page text with a line end of its own: operators' log filters know them.
    if (MsgTblInit(&_sys.msgTable, path) != 0) {
        ErrMsg("[muntcgi] ERROR: init message table faild: '%s'\n", path);
        if (!quiet)
            MUNTCGIPrintSysErr(stdout, "[muntcgi] ERROR: failed to load message table");
        DLOG("ERROR:init message table faild: '%s'", path);
        return -1;
    }
    TProc_snprintf(path, sizeof path, "%s%s.txt", _sys.tmplDir, "errcodetab");
    if (ConfParseInitFile(&_sys.errTable, path) != 0) {
        ErrMsg("[muntcgi] ERROR: init error table faild: '%s'\n", path);
        if (!quiet)
            MUNTCGIPrintSysErr(stdout, "system error: fail to initialize error table\n");
        DLOG("ERROR: init error table faild: '%s'", path);
        return -1;
    }
    return 0;
}

int CheckClientAddress(int flags, bool quiet)
{
    // A request without a remote address is checked as "". That is not the loopback address, so it
    // goes through the list.
    const char *addr = _CGIRequest.remoteAddr ? _CGIRequest.remoteAddr : "";
    int granted = 0;
    if (MUNTCGICheckIp(&granted, addr, flags) != 0) {
        ErrMsg("[muntcgi] ERROR: verify ip list failed\n");
        DLOG("ERROR: verify ip list failed");
        // Kept as is, the page text with a line end of its own: operators know it.
        if (!quiet)
            MUNTCGIPrintSysErr(stdout, "system error: fail to verify ip list\n");
        return -1;
    }
    // Any value other than 1 refuses access. The page shows message code 4 with the client's
    // address.
    if (granted != 1) {
        DLOG("fGrantAccess %d not true", granted);
        if (!quiet)
            MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "MSG_IPMGR_NOACCESS", addr);
        DLOG("ERROR: fGrantAccess != TRUE");
        return -1;
    }
    return 0;
}

void ReadLoginCookie()
{
    MUNTCGIGetLoginInfo(&_sys.login);
    // The name is lowercased so later comparisons do not depend on the cookie's case.
    TProcToLower(_sys.login.name);
    DLOG("_sys.login.name %s", _sys.login.name);
    // Kept as is, "sesskey": operators' log filters know this trace.
    DLOG("_sys.login.sesskey %s", _sys.login.sessKey);
    DLOG("_sys.login.loc %s", _sys.login.loc);
    DLOG("_sys.login.priv %s", _sys.login.priv);
}

} // namespace

// MUNTCGIGetConfPath resolves ".." and adds "cgi-bin" plus a separator only if the resolved path
// does not already contain it. fileName is then appended. path must hold MUNTCGI_PATH_MAX
// characters.
int MUNTCGIGetConfPath(const char *fileName, char *path)
{
    if (!fileName || !path) {
        ErrMsg("[muntcgi] ERROR: NULL file path or name\n");
        return -1;
    }
    if (FIOGenFullPath("..", path) != 0) {
        ErrMsg("[muntcgi] ERROR: generate full path failed\n");
        return -1;
    }
    DLOG("pathName = [%s]", path);
    if (!strstr(path, "cgi-bin" PATH_SEP_STR)) {
        TProcStrCat(path, "cgi-bin" PATH_SEP_STR, MUNTCGI_PATH_MAX);
        DLOG("pathName = [%s]", path);
    }
    TProcStrCat(path, fileName, MUNTCGI_PATH_MAX);
    DLOG("pathName = [%s]", path);
    return 0;
}

// base is resolved to a full path, and name is appended as given, with no separator added. out
// must hold MUNTCGI_PATH_MAX characters.
int MUNTCGIGenFullPath(const char *base, const char *name, char *out)
{
    if (!base || !name || !out) {
        ErrMsg("[muntcgi] ERROR: NULL file path or name\n");
        return -1;
    }
    if (FIOGenFullPath(base, out) != 0) {
        ErrMsg("[muntcgi] ERROR: generate full path failed: '%s'\n", base);
        return -1;
    }
    TProcStrCat(out, name, MUNTCGI_PATH_MAX);
    return 0;
}

// MUNTCGILoadConf loads the required keys in the order shown, and the first missing or oversized
// one stops the load. OtherHttpServ and AllowedOrigin are optional. The derived directories are
// built only after the config scope ends, from the stored MUNTDir.
int MUNTCGILoadConf(const char *confPath)
{
    if (!confPath) {
        ErrMsg("[muntcgi] ERROR: confFile can't be NULL\n");
        return -1;
    }
    {
        ConfParseScope conf;
        if (ConfParseInitFile(&conf, confPath) != 0) {
            ErrMsg("[muntcgi] ERROR: conf file init failed: %s\n", confPath);
            return -1;
        }
        if (LoadKey(&conf, confPath, "MUNTDir", _sys.muntDir, sizeof _sys.muntDir, true) != 0 ||
            LoadKey(&conf, confPath, "CGIPrefix", _sys.cgiPrefix, sizeof _sys.cgiPrefix, false) != 0 ||
            LoadKey(&conf, confPath, "PagePrefix", _sys.pagePrefix, sizeof _sys.pagePrefix, false) != 0 ||
            LoadKey(&conf, confPath, "DefTmpl", _sys.lang, sizeof _sys.lang, false) != 0)
            return -1;
        // uiLang is cleared so that only a valid language cookie can set it.
        _sys.uiLang[0] = '\0';
        if (LoadKey(&conf, confPath, "MUNTServ", _sys.muntServ, sizeof _sys.muntServ, false) != 0 ||
            LoadKey(&conf, confPath, "PageDir", _sys.pageDir, sizeof _sys.pageDir, true) != 0)
            return -1;
        const char *other = nullptr;
        // Only "Yes", in any case, turns this on. A missing key or any other value means false.
        _sys.otherHttpServ = ConfParseFind(&conf, "OtherHttpServ", &other) == 0 && TProcStrCaseCmp(other, "Yes") == 0;
        const char *origin = nullptr;
        TProcStrCopy(_sys.allowedOrigin, ConfParseFind(&conf, "AllowedOrigin", &origin) == 0 ? origin : "",
                     sizeof _sys.allowedOrigin);
    }
    return BuildDirectories();
}

// For example, the cookie value "en:1" yields "en". A missing cookie or a value without ':' fails
// with lang empty. An unknown language fails but leaves its text in lang.
int MUNTCGIGetPreferLang(char *lang, int size)
{
    if (!lang || size <= 0)
        return -1;
    lang[0] = '\0';
    DLOG("[MUNTCGIGetPreferLang] Enter");
    char cookie[CGI_COOKIE_BUF] = "";
    const char *colon = nullptr;
    if (CGIGetCookie(kDevCookie, cookie) != 0 || !(colon = strchr(cookie, ':'))) {
        DLOG("ERROR: fail to get 'DEVUZUZI' cookie");
        ErrMsg("[muntcgi] ERROR: fail to get 'DEVUZUZI' cookie\n");
        return -1;
    }
    TProcCopyN(lang, cookie, (int)(colon - cookie), size);
    if (IsValidLanguage(lang)) {
        DLOG("[MUNTCGIGetPreferLang] Return SUCCESS");
        return 0;
    }
    DLOG("ERROR: invalid language: [%s]", lang);
    return -1;
}

int MUNTCGICheckIp(int *fGrantAccess, const char *addr, int flags)
{
    if (!addr || !fGrantAccess) {
        ErrMsg("[muntcgi] ERROR: missing addr\n");
        return -1;
    }
    if ((flags & MUNTCGI_NO_IPCHECK) || strcmp(addr, "127.0.0.1") == 0) {
        *fGrantAccess = 1;
        return 0;
    }
    char adminList[MUNTCGI_PATH_MAX], searchList[MUNTCGI_PATH_MAX];
    TProc_snprintf(adminList, sizeof adminList, "%s%s", _sys.adminDir, "iplist");
    TProc_snprintf(searchList, sizeof searchList, "%s%s", _sys.adminDir, "iplist.search");
    const char *list = adminList;
    // With the search flag, iplist.search is used. On first use it is created as a copy of iplist.
    if (flags & MUNTCGI_SEARCH_IPLIST) {
        // The search side starts from a copy of the administration list.
        if (!FIOExist(searchList))
            FIOCopyFile(adminList, searchList);
        list = searchList;
    }
    CGIIpMgr mgr;
    if (CGIIpMgrInit(&mgr, list) != 0)
        return -1;
    int rc = 0;
    // A list that is not enabled grants every address. Otherwise the manager decides and sets
    // fGrantAccess.
    if (!mgr.fEnable)
        *fGrantAccess = 1;
    else if (CGIIpMgrGrantAddr(&mgr, addr, fGrantAccess) != 0)
        rc = -1;
    // The manager is cleared on both outcomes, including a failed grant check.
    CGIIpMgrClear(&mgr);
    return rc;
}

// MUNTCGIInit reads the config only while muntDir is still empty, so a process that already loaded
// it skips the reload. The language must be chosen before the tables, because their file name uses
// it. The IP check comes before any login data is read.
int MUNTCGIInit(const char *confPath, int flags)
{
    bool quiet = (flags & MUNTCGI_QUIET) != 0;
    DLOG("[MUNTCGIInit] Enter");
    if (!_sys.muntDir[0]) {
        if (!confPath) {
            ErrMsg("[muntcgi] ERROR: confFile can't be NULL\n");
            return -1;
        }
        if (MUNTCGILoadConf(confPath) != 0)
            return -1;
    }
    // stderr is redirected only when another web server runs this program.
    if (_sys.otherHttpServ == 1 && RedirectStderr() != 0)
        return -1;
    if (CGILibInit() != 0) {
        ErrMsg("[muntcgi] ERROR: CGILib initialize failed\n");
        DLOG("ERROR: CGILib initialize failed");
        return -1;
    }
    ChooseLanguage();
    if (LoadTables(quiet) != 0 || CheckClientAddress(flags, quiet) != 0)
        return -1;
    ReadLoginCookie();
    // The login gate runs unless MUNTCGI_NO_LOGIN is set, after the login cookie has been read
    // into _sys.login.
    if (!(flags & MUNTCGI_NO_LOGIN) && MUNTCGILoginGate(flags) != 0)
        return -1;
    DLOG("[MUNTCGIInit] return SUCCESS");
    return 0;
}

// MUNTCGIFree releases what MUNTCGIInit set up: the CGI library, the message table and the error
// table. It always returns 0.
int MUNTCGIFree()
{
    CGILibFree();
    MsgTblFree(&_sys.msgTable);
    ConfParseFree(&_sys.errTable);
    return 0;
}
