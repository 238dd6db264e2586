// The action privilege check: which privilege levels may run an action is
// listed per action in the administrator-editable file "actpriv".
#include "base/confparse.h"
#include "base/errmsg.h"
#include "base/textproc.h"
#include "muntcgi/muntcgi.h"

// The file is read on every call. privName's entry holds the allowed levels separated by blanks,
// and the caller's level is matched against them ignoring case. A null level is matched as an
// empty string.
int MUNTCGICheckActPriv(const char *privName, const char *level)
{
    char path[MUNTCGI_PATH_MAX], backUrl[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s", _sys.adminDir, "actpriv");
    TProc_snprintf(backUrl, sizeof backUrl, "%s%s%s", _sys.cgiPrefix, "admin/", "sessmgr.cgi");
    // detail stays null when the action is listed but the level is not. The page then carries no
    // detail, and the refusal is told only on standard error.
    const char *detail = nullptr;
    {
        // Kept inside the inner block so that conf's scope ends before the error page is written.
        ConfParseScope conf;
        const char *levels = nullptr;
        if (ConfParseInitFile(&conf, path) != 0) {
            detail = "Fail to initialize conf file";
        } else if (!privName || ConfParseGet(&conf, privName, &levels) != 0) {
            detail = "Fail to find action in conf";
        } else if (TProcInCaseInList(level ? level : "", levels, " ")) {
            return 0;
        } else {
            ErrMsg("[muntcgi] ERROR: priv not allowed for action: %s %s\n", privName, level ? level : "");
        }
    }
    // Every refusal gets the same "ERR_CGI_NOPRIV" page: a missing file, a missing entry, or a
    // level that is not allowed. The page has a 4-second delay and leads back to sessmgr.cgi.
    MUNTCGIPrintErr(stdout, 4, backUrl, detail, "ERR_CGI_NOPRIV");
    return -1;
}
