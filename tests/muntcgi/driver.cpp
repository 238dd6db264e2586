// Runs the framework's start-up the way an administration program does, with
// the flags and the follow-up call that the environment names, so that a
// test can see each path's output, standard error and exit status.
//   DRIVER_FLAGS   flags of MUNTCGIInit (decimal)
//   DRIVER_NOLOAD  1: leave the configuration to MUNTCGIInit
//   DRIVER_ACTION  what to do after a successful start-up (see below)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/dukdebug.h"
#include "access/cgiaccmgr.h"
#include "base/extbuf.h"
#include "muntcgi/muntcgi.h"

namespace {

// Always returns at least one part: "" gives {""} and "a||b" gives {"a","","b"}. When no separator
// remains, pos is npos, so substr takes the rest.
std::vector<std::string> Split(const std::string &s, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos - start));
        if (pos == std::string::npos)
            return parts;
        start = pos + 1;
    }
}

// A field of "-" becomes a null pointer, so an action can pass null where an empty field would
// pass "".
const char *OrNull(const std::string &s) { return s == "-" ? nullptr : s.c_str(); }

// The first "|" field picks the call and the others are its arguments. The return value decides
// the exit status only for the last action.
int RunAction(const std::string &action)
{
    std::vector<std::string> a = Split(action, '|');
    const std::string &what = a[0];
    if (what == "sys") {
        // Prints the _sys fields left by start-up, so a test can check what loading and
        // MUNTCGIInit filled in.
        printf("lang=%s uiLang=%s name=%s priv=%s key=%s loc=%s\n", _sys.lang, _sys.uiLang, _sys.login.name,
               _sys.login.priv, _sys.login.sessKey, _sys.login.loc);
        printf("muntDir=%s\nadminDir=%s\nsearchDir=%s\ntmplDir=%s\nstmplDir=%s\ntempDir=%s\nstempDir=%s\n",
               _sys.muntDir, _sys.adminDir, _sys.searchDir, _sys.tmplDir, _sys.stmplDir, _sys.tempDir,
               _sys.stempDir);
        printf("pageDir=%s\ncgiPrefix=%s\npagePrefix=%s\nmuntServ=%s\notherHttpServ=%d\n", _sys.pageDir,
               _sys.cgiPrefix, _sys.pagePrefix, _sys.muntServ, _sys.otherHttpServ);
        return 0;
    }
    // The optional last argument is "" when absent; the other text fields go through OrNull.
    if (what == "err") // err|type|delay|url|detail|name|arg
        return MUNTCGIPrintErrType(stdout, atoi(a[1].c_str()), atoi(a[2].c_str()), OrNull(a[3]), OrNull(a[4]),
                                   OrNull(a[5]), a.size() > 6 ? a[6].c_str() : "");
    if (what == "redir") // redir|delay|url|extra|name|arg
        return MUNTCGIPrintRedirPage(stdout, atoi(a[1].c_str()), OrNull(a[2]), OrNull(a[3]), OrNull(a[4]),
                                     a.size() > 5 ? a[5].c_str() : "");
    if (what == "syserr")
        return MUNTCGIPrintSysErr(stdout, OrNull(a[1]));
    if (what == "headers") {
        // Each later field is a header number, printed in turn; the calls' results are ignored and
        // the action returns 0.
        for (size_t i = 1; i < a.size(); i++)
            MUNTCGIPrintHeader(stdout, atoi(a[i].c_str()));
        return 0;
    }
    if (what == "priv") { // priv|name|level
        int rc = MUNTCGICheckActPriv(OrNull(a[1]), a[2].c_str());
        // The privilege result is both printed to stderr and returned.
        fprintf(stderr, "PRIV=%d\n", rc);
        return rc;
    }
    if (what == "api") { // api|cmdfile
        ExtBufScope buf;
        // The buffer starts with 10240 bytes. It is parsed only when the call returns 0; otherwise
        // the code stays -1 and the text prints as "(null)", while BUF still shows what the call
        // stored.
        ExtBufInit(&buf, 10240, 10240, 0);
        int rc = MUNTCGIApiExec(OrNull(a[1]), &buf);
        int code = -1;
        char *result = nullptr;
        int prc = rc == 0 ? MUNTCGIParseRetBuf(&buf, &code, &result) : -1;
        printf("API=%d PARSE=%d CODE=%d RESULT=[%s] BUF=[%s]\n", rc, prc, code, result ? result : "(null)",
               buf.data ? buf.data : "");
        return rc;
    }
    if (what == "tmpldir") { // tmpldir|path: the pages look for their templates there
        // snprintf bounds the copy by the size of tmplDir, truncating a longer path.
        snprintf(_sys.tmplDir, sizeof _sys.tmplDir, "%s", a[1].c_str());
        return 0;
    }
    if (what == "ssologin") { // ssologin|mode|name
        // fUser starts at -1, so the output shows whether the login call set it.
        int fUser = -1;
        int rc = MUNTCGISSOLogin(&fUser, atoi(a[1].c_str()), a.size() > 2 ? a[2].c_str() : nullptr);
        fprintf(stderr, "SSO=%d fUser=%d\n", rc, fUser);
        return rc;
    }
    if (what == "sesskeynull") { // the session entry for a given name, without a name
        char key[64] = "";
        CGIAccMgrUserInfo info{};
        // Calls with the local manager and a null name, so a test can see how a missing name is
        // handled.
        return MUNTCGIGetSessKey(CGIACCMGR_LOCAL, _sys.muntDir, nullptr, key, sizeof key, &info);
    }
    if (what == "addr") {
        printf("client=[%s] proxy=[%s]\n", MUNTCGIGetClientAddr(), MUNTCGIGetProxyAddr());
        return 0;
    }
    // An unrecognised action fails, and the failure is shown only on stderr.
    fprintf(stderr, "driver: unknown action %s\n", what.c_str());
    return -1;
}

} // namespace

int main()
{
    const char *flagsText = getenv("DRIVER_FLAGS");
    const char *noLoad = getenv("DRIVER_NOLOAD");
    const char *action = getenv("DRIVER_ACTION");
    int flags = flagsText ? atoi(flagsText) : 0;
    char confPath[MUNTCGI_PATH_MAX] = "";
    // The configuration path is resolved first; if that fails, the driver exits before loading or
    // Init.
    if (MUNTCGIGetConfPath("muntcgi.conf", confPath) != 0)
        return -1;
    // Unless DRIVER_NOLOAD is exactly "1", the configuration is loaded and the debug log opened
    // before Init. With "1", Init gets only the path.
    if (!(noLoad && strcmp(noLoad, "1") == 0)) {
        if (MUNTCGILoadConf(confPath) != 0) {
            fprintf(stderr, "DRIVER: load failed\n");
            return -1;
        }
        DebugLogOpen(DEBUGLOG_SYSTEM, "muntcgi_driver", _sys.muntDir);
    }
    if (MUNTCGIInit(confPath, flags) != 0) {
        fprintf(stderr, "DRIVER: init failed\n");
        return -1;
    }
    int rc = 0;
    // Given "a&&b&&c", the driver runs a, b and then c, ignoring the results of a and b.
    if (action) { // several actions run in turn, separated by "&&"
        std::string rest = action;
        for (size_t pos; (pos = rest.find("&&")) != std::string::npos; rest = rest.substr(pos + 2))
            RunAction(rest.substr(0, pos));
        rc = RunAction(rest);
    }
    // Free runs after the actions even when one failed.
    MUNTCGIFree();
    // Every nonzero result collapses to -1, which a POSIX shell sees as exit status 255.
    return rc == 0 ? 0 : -1;
}
