// Turns the request's parameters into the request record.
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

// A check box counts as selected when its field is present, whatever its value.
int HasField(const char *name)
{
    // The buffer exists only to satisfy the call. Its contents are never read, since a check box
    // counts as selected by presence alone.
    char value[32];
    return CGIGetFormEntry(0, name, value, sizeof value) == 0 ? 1 : 0;
}

// Export and import read the same three flags and differ only in the field names. fn is the
// caller's name, used in the traces.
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

// Never fails. An absent check box leaves its flag 0.
int GenExportArgs(ImexForm *form)
{
    DLOG("[GenExportArgs] Enter");
    ReadPartFlags(form, "chkExAcc", "chkExIdx", "chkExSys", "GenExportArgs");
    return 0;
}

// The flags are read before the upload. When the upload is missing, they stay set in the record,
// but the caller stops at the -1 anyway.
int GenImportArgs(ImexForm *form)
{
    DLOG("[GenImportArgs] Enter");
    ReadPartFlags(form, "chkImAcc", "chkImIdx", "chkImSys", "GenImportArgs");
    if (CGIGetFileEntry("upFile", form->upFileName, &form->upFileData, &form->upFileLen) != 0)
        return IMEX_FAIL({.traceTag = "[GenImportArgs]", .toOperator = true, .errName = "ERR_CGI_PARAM", .errArg = "upFile"},
                        "ERROR: get upload file failed");
    DLOG("[GenImportArgs] form->upFileName: %s", form->upFileName);
    return 0;
}

// On failure this action's error page uses a 2-second delay instead of the default 4.
int GenDownloadArgs(ImexForm *form)
{
    DLOG("[GenDownloadArgs] Enter");
    char type[IMEX_TEXT_MAX];
    // Kept as is, "lose": operators' log filters know this line.
    if (CGIGetFormEntry(0, "type", type, sizeof type) != 0)
        return IMEX_FAIL({.traceTag = "[GenDownloadArgs]", .toOperator = true, .errName = "ERR_CGI_PARAM",
                         .errArg = "type", .delay = 2},
                        "ERROR: lose download type");
    // Both buffers are IMEX_TEXT_MAX bytes long, so the bounded copy keeps the whole value the
    // reader returned.
    TProcStrCopy(form->type, type, sizeof form->type);
    DLOG("[GenDownloadArgs] form->type: %s", form->type);
    return 0;
}

int ParseCgiQuery(ImexForm *form)
{
    DLOG("[ParseCgiQuery] Enter");
    // Zeroing leaves act at IMEX_ACT_NONE and all flags and upload fields empty. This matters for
    // "get", which reads no parameters of its own.
    memset(form, 0, sizeof *form);
    const ImexFailure badAct = {.traceTag = "[ParseCgiQuery]", .toOperator = true, .errName = "ERR_CGI_PARAM",
                                .errArg = "act"};
    // A present but empty "act" is refused exactly like a missing one.
    if (CGIGetFormEntry(0, "act", form->actName, sizeof form->actName) != 0 || !form->actName[0])
        return IMEX_FAIL(badAct, "ERROR: get act value failed");
    DLOG("[ParseCgiQuery] form->actName: %s", form->actName);
    struct Action {
        const char *name;
        int act;
        int (*readArgs)(ImexForm *);
    };
    // Names are matched with strcmp, so the match is exact and case-sensitive: "Get" finds no row.
    // Only "get" has no parameter reader.
    static const Action actions[] = {
        {"get", IMEX_ACT_GET, nullptr},
        {"export", IMEX_ACT_EXPORT, GenExportArgs},
        {"import", IMEX_ACT_IMPORT, GenImportArgs},
        {"download", IMEX_ACT_DOWNLOAD, GenDownloadArgs},
    };
    for (const Action &a : actions) {
        if (strcmp(form->actName, a.name) != 0)
            continue;
        // act is set before the parameters are read, so it is already filled in when their reader
        // fails.
        form->act = a.act;
        if (a.readArgs && a.readArgs(form) != 0)
            return -1;
        DLOG("[ParseCgiQuery] form->act: %d", form->act);
        return 0;
    }
    return IMEX_FAIL(badAct, "ERROR: invalid action: %s", form->actName);
}
