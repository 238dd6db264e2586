// imex.cgi: the "System Import/Export Setting" page. One request runs one of
// four actions (get, export, import, download) on the parsed request record.
// The import/export working directory is muntDir's "admin/imex/". Pages go
// to standard output, messages to standard error with the tag "[cgi.imex]",
// traces to the debug log. An action that fails returns -1 after its page
// (or, where said, without one).
#pragma once

#include "imex/imexformat.h"

enum { IMEX_ACT_NONE = 0, IMEX_ACT_GET = 1, IMEX_ACT_EXPORT = 2, IMEX_ACT_IMPORT = 3, IMEX_ACT_DOWNLOAD = 4 };

enum { IMEX_TEXT_MAX = 1024 };

struct ImexForm {
    int act;
    char actName[IMEX_TEXT_MAX];
    char type[IMEX_TEXT_MAX];
    char upFileName[IMEX_TEXT_MAX];
    const char *upFileData; // owned by the CGI input library until MUNTCGIFree
    int upFileLen;
    int fDoAcc;
    int fDoIdx;
    int fDoSys;
    ImexPgrs importPgrs;
    ImexPgrs exportPgrs;
};

// ---- the request ------------------------------------------------------------------
// Zeroes form, reads "act" ("get", "export", "import" or "download", exact
// case) and that action's own parameters. 0, or -1 after the "ERR_CGI_PARAM"
// page (a missing, empty or unknown act, or the reader's failure).
int ParseCgiQuery(ImexForm *form);
// fDoAcc, fDoIdx, fDoSys = 1 for each of "chkExAcc", "chkExIdx", "chkExSys"
// that is present, whatever its value. Always 0.
int GenExportArgs(ImexForm *form);
// The same flags from "chkImAcc", "chkImIdx", "chkImSys", and the upload of
// "upFile" (an empty one is accepted). 0, or -1 after the "ERR_CGI_PARAM"
// page when there is no upload.
int GenImportArgs(ImexForm *form);
// type = the "type" field (cut to fit; an empty one is taken here). 0, or -1
// after the "ERR_CGI_PARAM" page when it is missing.
int GenDownloadArgs(ImexForm *form);

// ---- get: the status page -------------------------------------------------------
// Reads the progress files and writes the status page; missing progress only
// warns (the page then shows "none"). 0, or -1 when the page could not be
// written (the plain error page then).
int ActGet(ImexForm *form);
// Fills importPgrs and exportPgrs from "import_progress.desc" and
// "export_progress.desc". 0, or -1 with a WARN line at the first file that
// is missing or short (the export file is not read when the import file
// fails; what was read stays).
int GetPgrsInfo(ImexForm *form);
// Writes the header lines and tmplDir's "sys_imex_get.tmpl" with
// imex_import_status and imex_export_status ("success", "failed",
// "importing"/"exporting" or "none"). 0, or -1 after the plain error page.
int OutGetPage(ImexForm *form);

// ---- export ------------------------------------------------------------------------
// Runs the import/export tool's export of the selected parts into the scratch
// file "import_backup.txt.<pid>" (no time limit; the exit code is not
// examined: the status page shows the outcome), removes that file and
// writes the redirect to the status page. 0, or -1 after the
// "ERR_IMEX_EXOPRT_FAIL" page when the tool could not be started.
int ActExport(ImexForm *form);
// Writes the redirect to the status page (exportFile is only traced). Always 0.
int OutExportPage(const char *exportFile);

// ---- import ------------------------------------------------------------------------
// Stores and validates the upload (CheckImportFile), exports the current
// settings to "import_backup.txt" (a failed start or a non-zero exit stops
// the import), writes "cmd.txt.<pid>", hands it to the control program
// (the file is removed afterwards) and writes the redirect to the status
// page on its "OK" answer. 0, or -1 after the "ERR_IMEX_IMPORT_FORMAT"
// (validation) or "ERR_IMEX_IMPORT_FAIL" page.
int ActImport(ImexForm *form);
// Writes the upload to "import.txt" and runs the tool's "validate" on it (no
// time limit); its standard output, of which the first 1023 bytes count,
// must name each selected part ("Account", "Index", "System"). 0, or -1
// without a page (a message when the file cannot be written or the tool
// not started, in which case "import.txt" is removed; only a trace for a
// missing part).
int CheckImportFile(ImexForm *form);
// Writes the command file cmdFile: "SessKey", "ReqType ImportSys", "ImexDir",
// "RootDir", "ImportFile" and "Part" (partStr, the parts joined by ","), one
// line each. 0, or -1 with a message and no page; a file that could not be
// written whole is removed.
int GenImportCmdFile(const char *cmdFile, const char *imexDir, const char *partStr, const char *importFile);
// Writes the redirect to the status page. Always 0.
int OutImportPage();

// ---- download ----------------------------------------------------------------------
// Sends "import_backup.txt" (type "import", any case) or "export.txt"
// ("export") with OutDownloadPage. 0, or -1: another type gives the
// "ERR_CGI_PARAM" page, a failed send its own page.
int ActDownload(ImexForm *form);
// Writes the header lines ("text/plain", an attachment named by today's date,
// "backup_<date>.txt" for an import) and the bytes of file. 0; -1 after the
// plain error page when file cannot be opened, or after the
// "ERR_IMEX_DOWNLOAD_FAIL" page appended to the started response when a
// write falls short.
int OutDownloadPage(ImexForm *form, const char *file);

// ---- shared -------------------------------------------------------------------------
// How one failure of an action is told; each piece is optional, since some
// failures write only a trace, some only a message, some no page.
struct ImexFailure {
    const char *traceTag = nullptr; // debug-log line "<tag> <text>"
    bool toOperator = false;        // standard-error line "[cgi.imex] <text>\n"
    const char *errName = nullptr;  // the error page of this name
    const char *errArg = nullptr;   // the page message's argument, if any
    int delay = 4;                  // seconds before the error page moves on
    const char *sysErr = nullptr;   // the plain system error page instead
};
// Formats the text once (printf rules, cut at 4095 bytes) and tells the
// failure in every way f asks for, so that trace, message and page cannot
// drift apart; the trace names the caller's source line. Returns -1.
#define IMEX_FAIL(f, ...) ImexFail(__FILE__, __LINE__, f, __VA_ARGS__)
int ImexFail(const char *srcPath, int line, const ImexFailure &f, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

// Paths in the working directory, the tool's export command line, and the
// way back to the status page; out holds IMEX_TEXT_MAX bytes, cut silently.
// out = muntDir + "admin/imex/" + name.
void ImexWorkPath(char *out, const char *name);
// out = the tool's export command line into exportFile, with the working
// directory, the server root and the session key; no part options yet.
void ImexExportCommand(char *out, const char *exportFile);
// Writes the redirect page to "imex.cgi?act=get" (no delay) to standard output.
void ImexRedirectToStatusPage();
