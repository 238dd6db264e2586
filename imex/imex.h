// imex.cgi: the "System Import/Export Setting" page. One request runs one of
// four actions (get, export, import, download) on the parsed request record.
#pragma once

#include <cstdint>

enum { IMEX_ACT_NONE = 0, IMEX_ACT_GET = 1, IMEX_ACT_EXPORT = 2, IMEX_ACT_IMPORT = 3, IMEX_ACT_DOWNLOAD = 4 };

enum { IMEX_TEXT_MAX = 1024 };

// A progress file: 14 little-endian signed 32-bit words.
struct ImexPgrs {
    int32_t action;
    int32_t part[3];
    int32_t status[10];
};

struct ImexForm {
    int act;
    char actName[IMEX_TEXT_MAX];
    char type[IMEX_TEXT_MAX];
    char upFileName[IMEX_TEXT_MAX];
    const char *upFileData; // owned by the CGI input library
    int upFileLen;
    int fDoAcc;
    int fDoIdx;
    int fDoSys;
    ImexPgrs importPgrs;
    ImexPgrs exportPgrs;
};

int ParseCgiQuery(ImexForm *form);
int GenExportArgs(ImexForm *form);
int GenImportArgs(ImexForm *form);
int GenDownloadArgs(ImexForm *form);

int ActGet(ImexForm *form);
int GetPgrsInfo(ImexForm *form);
int OutGetPage(ImexForm *form);

int ActExport(ImexForm *form);
int OutExportPage(const char *exportFile);

int ActImport(ImexForm *form);
int CheckImportFile(ImexForm *form);
int GenImportCmdFile(const char *cmdFile, const char *imexDir, const char *partStr, const char *importFile);
int OutImportPage();

int ActDownload(ImexForm *form);
int OutDownloadPage(ImexForm *form, const char *file);

// Shared by the actions: paths in the import/export working directory, the
// tool's export command line, and the way back to the status page.
void ImexWorkPath(char *out, const char *name);
void ImexExportCommand(char *out, const char *exportFile);
void ImexRedirectToStatusPage();
