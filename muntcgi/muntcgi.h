// The framework every administration program shares: start-up and
// configuration, the login gate, the action privilege check, response
// headers, error/message/redirect pages and the control-program API.
#pragma once

#include <cstdio>

#include "base/confparse.h"
#include "base/extbuf.h"
#include "tmpl/tmpl.h"

// Flags of MUNTCGIInit.
enum {
    MUNTCGI_NO_LOGIN = 0x02,      // read the login cookie, check nothing
    MUNTCGI_SESS_OPTIONAL = 0x04, // a missing login is no error
    MUNTCGI_NO_TOUCH = 0x08,      // check the session without renewing it
    MUNTCGI_SEARCH_IPLIST = 0x10, // the search side's IP list
    MUNTCGI_NO_IPCHECK = 0x20,    // grant every client
    MUNTCGI_QUIET = 0x40,         // failures write no page
};

// Header type codes of MUNTCGIPrintHeader.
enum {
    MUNTCGI_HDR_END = 0,
    MUNTCGI_HDR_HTML = 1,
    MUNTCGI_HDR_PRAGMA = 2,
    MUNTCGI_HDR_XML = 3,
    MUNTCGI_HDR_OCTET = 4,
    MUNTCGI_HDR_TEXT = 5,
    MUNTCGI_HDR_ZIP = 6,
    MUNTCGI_HDR_HTML_UTF8 = 7,
    MUNTCGI_HDR_XML_UTF8 = 8,
    MUNTCGI_HDR_JPEG = 9,
    MUNTCGI_HDR_JSON_UTF8 = 10,
};

// Output types of the error pages.
enum { MUNTCGI_OUT_HTML = 0, MUNTCGI_OUT_XML = 1, MUNTCGI_OUT_JSON = 2 };

enum { MUNTCGI_PATH_MAX = 1024, MUNTCGI_LANG_MAX = 21, MUNTCGI_MSG_MAX = 2048 };

struct MUNTCGILogin {
    char sessKey[33];
    char name[322];
    char priv[8];
    char loc[1024];
};

struct MUNTCGISys {
    char cgiPrefix[MUNTCGI_PATH_MAX];
    char pagePrefix[MUNTCGI_PATH_MAX];
    char muntDir[MUNTCGI_PATH_MAX];
    char lang[MUNTCGI_LANG_MAX];
    char uiLang[MUNTCGI_LANG_MAX];
    char muntServ[MUNTCGI_PATH_MAX];
    char pageDir[MUNTCGI_PATH_MAX];
    char adminDir[MUNTCGI_PATH_MAX];
    char searchDir[MUNTCGI_PATH_MAX];
    char tmplDir[MUNTCGI_PATH_MAX];
    char stmplDir[MUNTCGI_PATH_MAX];
    char tempDir[MUNTCGI_PATH_MAX];
    char stempDir[MUNTCGI_PATH_MAX];
    int otherHttpServ;
    MUNTCGILogin login;
    ConfParse msgTable;
    ConfParse errTable;
};

// Filled at start-up, read-only afterwards.
extern MUNTCGISys _sys;

// ---- start-up and configuration ----------------------------------------------
int MUNTCGIGetConfPath(const char *fileName, char *path);
int MUNTCGILoadConf(const char *confPath);
int MUNTCGIInit(const char *confPath, int flags);
int MUNTCGIGenFullPath(const char *base, const char *name, char *out);
int MUNTCGIGetPreferLang(char *lang, int size);
int MUNTCGICheckIp(int *fGrantAccess, const char *addr, int flags);
int MUNTCGIFree();

// ---- login gate ----------------------------------------------------------------
int MUNTCGIGetLoginInfo(MUNTCGILogin *login);
int CheckLogInfo();
int CheckSess(char *name, int nameSize, char *priv, int privSize, int fTouch);
int MUNTCGILoginGate(int flags);
int MUNTCGIClearLogin();
const char *MUNTCGIGetClientAddr();
const char *MUNTCGIGetProxyAddr();

// ---- headers, common variables, pages --------------------------------------------
void MUNTCGIPrintHeader(FILE *out, int type);
int MUNTCGIAddCommonTmplVar(TmplCtx *ctx, const char *title);
int MUNTCGIPrintSysErr(FILE *out, const char *msg);
int MUNTCGIPrintErrPage(FILE *out, int type, int delay, const char *detail, int errCode, const char *redirUrl,
                        const char *msg);
int MUNTCGIPrintErr(FILE *out, int delay, const char *redirUrl, const char *detail, const char *errName, ...);
int MUNTCGIPrintErrType(FILE *out, int type, int delay, const char *redirUrl, const char *detail,
                        const char *errName, ...);
int MUNTCGIPrintRedirPage(FILE *out, int delay, const char *redirUrl, const char *extraHeader,
                          const char *msgName, ...);
int MUNTCGIGetErrCode(const char *errName, int *errCode);

// ---- action privileges ------------------------------------------------------------
int MUNTCGICheckActPriv(const char *privName, const char *level);

// ---- control program ------------------------------------------------------------------
int MUNTCGIApiExec(const char *cmdFile, ExtBuf *retBuf);
int MUNTCGIParseRetBuf(ExtBuf *retBuf, int *retCode, char **result);
