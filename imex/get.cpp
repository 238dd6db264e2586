// The action "get": the status page with the progress of the last or
// running import and export.
#include <cerrno>
#include <cstdio>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"
#include "tmpl/tmpl.h"

namespace {

// Texts of one direction's progress file, as the operator reads them.
struct PgrsTexts {
    const char *name;
    const char *openFailed;
    const char *actionShort;
    const char *partShort;
    const char *statusShort;
};

// Kept as is, "imexlog" and "exoprt" included: operators' log filters know
// these lines.
const PgrsTexts kImportTexts = {
    IMEX_IMPORT_PGRS,
    "WARN: can not open import file '%s' (%s)",
    "WARN: fail to read imex log: import action",
    "WARN: fail to read imex log: import part",
    "WARN: fail to read imexlog: import status",
};

const PgrsTexts kExportTexts = {
    IMEX_EXPORT_PGRS,
    "WARN: can not open exoprt file '%s' (%s)",
    "WARN: fail to read imex log: exoprt action",
    "WARN: fail to read imex log: exoprt part",
    "WARN: fail to read imexlog: exoprt status",
};

// Reads up to n little-endian words; returns how many were read whole.
int ReadWords(FILE *f, int32_t *words, int n)
{
    for (int i = 0; i < n; i++) {
        unsigned char b[4];
        if (fread(b, 1, 4, f) != 4)
            return i;
        words[i] = ImexPgrsWord(b);
    }
    return n;
}

void Warn(const char *fmt, const char *a = nullptr, const char *b = nullptr)
{
    char text[2 * IMEX_TEXT_MAX + 128];
    TProc_snprintf(text, sizeof text, fmt, a, b);
    IMEX_FAIL({.traceTag = "[GetPgrsInfo]", .toOperator = true}, "%s", text);
}

int ReadPgrsFile(const PgrsTexts &t, ImexPgrs *pgrs)
{
    char path[IMEX_TEXT_MAX];
    ImexWorkPath(path, t.name);
    DLOG("[GetPgrsInfo] pgrsFile: %s", path);
    FILE *f = fopen(path, "rb");
    if (!f) {
        char err[256];
        Warn(t.openFailed, path, TProcSysErrMsg(errno, err, sizeof err));
        return -1;
    }
    int rc = -1;
    if (ReadWords(f, &pgrs->action, 1) < 1)
        Warn(t.actionShort);
    else if (ReadWords(f, pgrs->part, IMEX_NPARTS) < IMEX_NPARTS)
        Warn(t.partShort);
    else if (ReadWords(f, pgrs->status, 10) < 10)
        Warn(t.statusShort);
    else
        rc = 0;
    fclose(f);
    return rc;
}

const char *StatusWord(const ImexPgrs &p, const char *running)
{
    if (p.status[IMEX_PGRS_OK] == 1)
        return "success";
    if (p.status[IMEX_PGRS_FAILED] == 1)
        return "failed";
    if (p.action != 0)
        return running;
    return "none";
}

} // namespace

int GetPgrsInfo(ImexForm *form)
{
    DLOG("[GetPgrsInfo] Enter");
    if (ReadPgrsFile(kImportTexts, &form->importPgrs) != 0 || ReadPgrsFile(kExportTexts, &form->exportPgrs) != 0)
        return -1;
    DLOG("[GetPgrsInfo] return: SUCCESS");
    return 0;
}

int OutGetPage(ImexForm *form)
{
    DLOG("[OutGetPage] Enter");
    char path[IMEX_TEXT_MAX];
    TProc_snprintf(path, sizeof path, "%s%s", _sys.tmplDir, "sys_imex_get.tmpl");
    // Kept as is, "[OutExportPage]" included: operators' log filters know these traces.
    DLOG("[OutExportPage] tmplFile: %s", path);
    const ImexFailure pageFailed = {.traceTag = "[OutExportPage]", .toOperator = true,
                                    .sysErr = "System error, failed to show page"};
    TmplScope ctx;
    if (TmplInit(&ctx, path, '$') != 0)
        return IMEX_FAIL(pageFailed, "ERROR: tmpl init failed: %s", path);
    ctx.ready = true;
    MUNTCGIAddCommonTmplVar(&ctx, "System Import/Export Setting");
    TmplSetVar(&ctx, "imex_import_status", StatusWord(form->importPgrs, "importing"));
    TmplSetVar(&ctx, "imex_export_status", StatusWord(form->exportPgrs, "exporting"));
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_PRAGMA);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_HTML_UTF8);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_END);
    if (TmplExec(&ctx, stdout) != 0) {
        // Kept as is, with a line end of its own: operators' log filters know this trace.
        DLOG("[OutExportPage] ERROR: exec tmpl failed: %s\n", path);
        return IMEX_FAIL({.toOperator = true, .sysErr = pageFailed.sysErr}, "ERROR: exec tmpl failed: %s", path);
    }
    DLOG("[OutExportPage] return: SUCCESS");
    return 0;
}

int ActGet(ImexForm *form)
{
    DLOG("[ActGet] Enter");
    // Kept as is, "import" also when the export's file failed: operators' log
    // filters know this line.
    if (GetPgrsInfo(form) != 0)
        IMEX_FAIL({.traceTag = "[ActGet]", .toOperator = true}, "WARN: failed to get import progress info");
    if (OutGetPage(form) != 0)
        return IMEX_FAIL({.traceTag = "[ActGet]", .toOperator = true}, "ERROR: output get page failed");
    DLOG("[ActGet] return: SUCCESS");
    return 0;
}
