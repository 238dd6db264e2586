// Turns the request's parameters into the request record.
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

// A check box counts as selected when its field is present, whatever its value.
int HasField(const char *name)
{
    char value[32];
    return CGIGetFormEntry(0, name, value, sizeof value) == 0 ? 1 : 0;
}

void ReadPartFlags(ImexForm *form, const char *acc, const char *idx, const char *sys, const char *fn)
{
    form->fDoAcc = HasField(acc);
    DLOG("[%s] form->fDoAcc: %d", fn, form->fDoAcc);
    form->fDoIdx = HasField(idx);
    DLOG("[%s] form->fDoIdx: %d", fn, form->fDoIdx);
    form->fDoSys = HasField(sys);
    DLOG("[%s] form->fDoSys: %d", fn, form->fDoSys);
}

} // namespace

int GenExportArgs(ImexForm *form)
{
    DLOG("[GenExportArgs] Enter");
    ReadPartFlags(form, "chkExAcc", "chkExIdx", "chkExSys", "GenExportArgs");
    return 0;
}

int GenImportArgs(ImexForm *form)
{
    DLOG("[GenImportArgs] Enter");
    ReadPartFlags(form, "chkImAcc", "chkImIdx", "chkImSys", "GenImportArgs");
    if (CGIGetFileEntry("upFile", form->upFileName, &form->upFileData, &form->upFileLen) != 0) {
        DLOG("[GenImportArgs] ERROR: get upload file failed");
        fprintf(stderr, "[cgi.imex] ERROR: get upload file failed\n");
        MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "upFile");
        return -1;
    }
    DLOG("[GenImportArgs] form->upFileName: %s", form->upFileName);
    return 0;
}

int GenDownloadArgs(ImexForm *form)
{
    DLOG("[GenDownloadArgs] Enter");
    char type[IMEX_TEXT_MAX];
    if (CGIGetFormEntry(0, "type", type, sizeof type) != 0) {
        DLOG("[GenDownloadArgs] ERROR: lose download type");
        fprintf(stderr, "[cgi.imex] ERROR: lose download type\n");
        MUNTCGIPrintErr(stdout, 2, nullptr, nullptr, "ERR_CGI_PARAM", "type");
        return -1;
    }
    TProcStrCopy(form->type, type, sizeof form->type);
    DLOG("[GenDownloadArgs] form->type: %s", form->type);
    return 0;
}

int ParseCgiQuery(ImexForm *form)
{
    DLOG("[ParseCgiQuery] Enter");
    memset(form, 0, sizeof *form);
    if (CGIGetFormEntry(0, "act", form->actName, sizeof form->actName) != 0 || !form->actName[0]) {
        DLOG("[ParseCgiQuery] ERROR: get act value failed");
        fprintf(stderr, "[cgi.imex] ERROR: get act value failed\n");
        MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "act");
        return -1;
    }
    DLOG("[ParseCgiQuery] form->actName: %s", form->actName);
    struct Action {
        const char *name;
        int act;
        int (*readArgs)(ImexForm *);
    };
    static const Action actions[] = {
        {"get", IMEX_ACT_GET, nullptr},
        {"export", IMEX_ACT_EXPORT, GenExportArgs},
        {"import", IMEX_ACT_IMPORT, GenImportArgs},
        {"download", IMEX_ACT_DOWNLOAD, GenDownloadArgs},
    };
    for (const Action &a : actions) {
        if (strcmp(form->actName, a.name) != 0)
            continue;
        form->act = a.act;
        if (a.readArgs && a.readArgs(form) != 0)
            return -1;
        DLOG("[ParseCgiQuery] form->act: %d", form->act);
        return 0;
    }
    DLOG("[ParseCgiQuery] ERROR: invalid action: %s", form->actName);
    fprintf(stderr, "[cgi.imex] ERROR: invalid action: %s\n", form->actName);
    MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "act");
    return -1;
}
