// The action "download": the last export or the pre-import backup, sent as
// a dated attachment.
#include <cerrno>
#include <cstdio>

#include "base/dukdebug.h"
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
    DLOG("[OutDownloadPage] backupFile: %s", file);
    FILE *in = fopen(file, "rb");
    if (!in) {
        char err[256];
        fprintf(stderr, "[cgi.imex] ERROR: open file failed: %s: %s\n", file, TProcSysErrMsg(errno, err, sizeof err));
        MUNTCGIPrintSysErr(stdout, "System error, failed to show page");
        return -1;
    }
    struct tm now;
    PlatLocalTime(PlatTimeNow(), &now);
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_TEXT);
    char header[IMEX_TEXT_MAX];
    AttachmentHeader(form, now, header, sizeof header);
    DLOG("[OutDownloadPage] downloadFile: %s", header);
    fprintf(stdout, "%s%s", header, "\"\r\n");
    MUNTCGIPrintHeader(stdout, MUNTCGI_HDR_END);

    char block[4096];
    size_t got;
    while ((got = fread(block, 1, sizeof block, in)) > 0) {
        size_t put = fwrite(block, 1, got, stdout);
        if (put != got) {
            DLOG("[OutDownloadPage] ERROR: write out file failed: %d: %d", (int)got, (int)put);
            fprintf(stderr, "[cgi.imex] ERROR: write out file failed: %d: %d\n", (int)got, (int)put);
            fclose(in);
            MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_IMEX_DOWNLOAD_FAIL");
            return -1;
        }
    }
    fclose(in);
    DLOG("[OutDownloadPage] return: SUCCESS");
    return 0;
}

int ActDownload(ImexForm *form)
{
    DLOG("[ActExport] form->type: %s", form->type);
    const char *name = IsImport(form->type) ? "import_backup.txt" : IsExport(form->type) ? "export.txt" : nullptr;
    if (!name) {
        DLOG("[ActExport] ERROR: unknown download type '%s'", form->type);
        fprintf(stderr, "[cgi.imex] ERROR: unknown download type '%s'\n", form->type);
        // An empty response would reach the browser as a server error.
        MUNTCGIPrintErr(stdout, 4, nullptr, nullptr, "ERR_CGI_PARAM", "type");
        return -1;
    }
    char file[IMEX_TEXT_MAX];
    ImexWorkPath(file, name);
    if (OutDownloadPage(form, file) != 0) {
        DLOG("[ActExport] ERROR: output download backup page failed");
        fprintf(stderr, "[cgi.imex] ERROR: output download backup page failed\n");
        return -1;
    }
    DLOG("[ActExport] return: SUCCESS");
    return 0;
}
