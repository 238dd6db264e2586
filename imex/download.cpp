// The action "download": the last export or the pre-import backup, sent as
// a dated attachment.
#include <cerrno>
#include <cstdio>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "imex/imex.h"
#include "muntcgi/muntcgi.h"

namespace {

const char kDispositionPrefix[] = "Content-Disposition: attachment; filename=\"";

bool IsImport(const char *type) { return TProcStrCaseCmp(type, "import") == 0; }
bool IsExport(const char *type) { return TProcStrCaseCmp(type, "export") == 0; }

void AttachmentHeader(const ImexForm *form, const struct tm &now, char *out, int size)
{
    int y = now.tm_year + 1900, m = now.tm_mon + 1, d = now.tm_mday;
    if (IsImport(form->type)) {
        TProc_snprintf(out, size, "%sbackup_%04d%02d%02d.txt", kDispositionPrefix, y, m, d);
        return;
    }
    TProc_snprintf(out, size, "%s%04d%02d%02d", kDispositionPrefix, y, m, d);
    if (form->fDoAcc)
        TProcStrCat(out, "_account", size);
    if (form->fDoIdx)
        TProcStrCat(out, "_index", size);
    if (form->fDoSys)
        TProcStrCat(out, "_system", size);
    TProcStrCat(out, ".txt", size);
}

} // namespace

int OutDownloadPage(ImexForm *form, const char *file)
{
    // Kept as is, "backupFile" also for the export: operators' log filters know this trace.
    DLOG("[OutDownloadPage] backupFile: %s", file);
    FILE *in = fopen(file, "rb");
    if (!in) {
        char err[256];
        return IMEX_FAIL({.toOperator = true, .sysErr = "System error, failed to show page"},
                        "ERROR: open file failed: %s: %s", file, TProcSysErrMsg(errno, err, sizeof err));
    }
    struct tm now;
    PlatLocalTime(PlatTimeNow(), &now);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_TEXT);
    char header[IMEX_TEXT_MAX];
    AttachmentHeader(form, now, header, sizeof header);
    DLOG("[OutDownloadPage] downloadFile: %s", header);
    fprintf(stdout, "%s%s", header, "\"\r\n");
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_END);

    // Large blocks: the file goes out in a few system calls, and memory
    // stays the same whatever its size.
    static char block[1 << 17];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) {
        size_t put = fwrite(block, 1, got, stdout);
        if (put != got) {
            fclose(in);
            return IMEX_FAIL({.traceTag = "[OutDownloadPage]", .toOperator = true, .errName = "ERR_IMEX_DOWNLOAD_FAIL"},
                            "ERROR: write out file failed: %d: %d", (int)got, (int)put);
        }
    }
    fclose(in);
    DLOG("[OutDownloadPage] return: SUCCESS");
    return 0;
}

// Kept as is, "[ActExport]" and "download backup" also for the export:
// operators' log filters know these lines.
int ActDownload(ImexForm *form)
{
    DLOG("[ActExport] form->type: %s", form->type);
    const char *name = IsImport(form->type) ? IMEX_BACKUP_FILE : IsExport(form->type) ? IMEX_EXPORT_FILE : nullptr;
    if (!name) {
        // An empty response would reach the browser as a server error.
        return IMEX_FAIL({.traceTag = "[ActExport]", .toOperator = true, .errName = "ERR_CGI_PARAM", .errArg = "type"},
                        "ERROR: unknown download type '%s'", form->type);
    }
    char file[IMEX_TEXT_MAX];
    ImexWorkPath(file, name);
    if (OutDownloadPage(form, file) != 0)
        return IMEX_FAIL({.traceTag = "[ActExport]", .toOperator = true}, "ERROR: output download backup page failed");
    DLOG("[ActExport] return: SUCCESS");
    return 0;
}
