// Entry of imex.cgi: framework start-up, the request record, the action's
// privilege, the action, and the end-of-request release.
#include <cstdio>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

// One row per action: the privilege name looked up in the "actpriv" file, the action's handler,
// and whether the action changes the server's state, in which case the request's origin is checked
// as well.
struct Dispatch {
    const char *privName;
    int (*handler)(ImexForm *);
    bool fChanges; // changes the server's state: never on another site's behalf
};

// The table's order must follow the action numbers, since a row is found by offset:
// IMEX_ACT_IMPORT (3) gives table[3 - 1], the "imex_import" row. IMEX_ACT_NONE (0) or any number
// past IMEX_ACT_DOWNLOAD gives null.
const Dispatch *DispatchFor(int act)
{
    static const Dispatch table[] = {
        {"imex_get", ActGet, false},
        {"imex_export", ActExport, true},
        {"imex_import", ActImport, true},
        {"imex_download", ActDownload, false},
    };
    return act >= IMEX_ACT_GET && act <= IMEX_ACT_DOWNLOAD ? &table[act - IMEX_ACT_GET] : nullptr;
}

int RunAction(ImexForm *form)
{
    const Dispatch *d = DispatchFor(form->act);
    if (!d) {
        DLOG("[main] ERROR: unknown action: %d", form->act);
        ErrMsg("[cgi.imex] ERROR: unknown action: %d\n", form->act);
        return -1;
    }
    // The privilege is checked before the origin. A refused privilege has already written its
    // error page, so the action returns -1 here and writes nothing more.
    if (MUNTCGICheckActPriv(d->privName, _sys.login.priv) != 0)
        return -1;
    if (d->fChanges && MUNTCGICheckOrigin() != 0)
        return -1;
    return d->handler(form);
}

} // namespace

int main()
{
    PlatProcessInit();
    char confPath[MUNTCGI_PATH_MAX] = "";
    if (MUNTCGIGetConfPath("muntcgi.conf", confPath) != 0 || MUNTCGILoadConf(confPath) != 0) {
        ErrMsg("[cgi.imex] ERROR: muntcgi init failed: confFile: %s\n", confPath);
        return -1;
    }
    DebugLogOpen(DEBUGLOG_SYSTEM, "imex.cgi", _sys.muntDir);
    DebugLogVersion("0", "0", "0", __DATE__, __TIME__);
    if (MUNTCGIInit(confPath, 0) != 0) {
        ErrMsg("[cgi.imex] ERROR: muntcgi init failed: confFile: %s\n", confPath);
        return -1;
    }
    DLOG("[main] _sys.login.name: %s", _sys.login.name);
    DLOG("[main] _sys.login.sessKey: %s", _sys.login.sessKey);

    // Left uninitialised on purpose: ParseCgiQuery zeroes the whole record before it reads
    // anything.
    ImexForm imexForm;
    if (ParseCgiQuery(&imexForm) != 0) {
        ErrMsg("[cgi.imex] ERROR: fail to parse cgi parameter\n");
        // Released on the failure path too, because the upload's bytes belong to the CGI input
        // library until this call.
        MUNTCGIFree();
        return -1;
    }
    DLOG("[main] imexForm.act: %d", imexForm.act);
    int rc = RunAction(&imexForm);
    MUNTCGIFree();
    // Any non-zero result of the action becomes -1.
    return rc == 0 ? 0 : -1;
}
