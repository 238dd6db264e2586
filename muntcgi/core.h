// The framework's process-wide state and its control-program API: the part
// of the framework that the access modules below start-up need (the index
// list asks the control program for the server's databases). Library
// muntcgi_core; start-up, the login gate and the pages are in muntcgi.
#pragma once

#include "base/confparse.h"
#include "base/extbuf.h"

enum { MUNTCGI_PATH_MAX = 1024, MUNTCGI_LANG_MAX = 21, MUNTCGI_MSG_MAX = 2048 };

// The request's login, from the "DOREZEZ" cookie and the session.
struct MUNTCGILogin {
    char sessKey[33];  // the session key
    char name[322];    // the user
    char priv[8];      // "admin" or "user"
    char loc[1024];    // the profile path: muntDir + "muntserv/" + the cookie's location
};

// Directories are full paths ending in the separator.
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
    // "AllowedOrigin" of muntcgi.conf: the pages' origin as browsers see it
    // behind a reverse proxy ("" = scheme and Host of the request).
    char allowedOrigin[MUNTCGI_PATH_MAX];
    MUNTCGILogin login;
    ConfParse msgTable;
    ConfParse errTable;
};

// Filled at start-up, read-only afterwards.
extern MUNTCGISys _sys;

// ---- control program ------------------------------------------------------------------
// Runs "bin/muntctl" under muntDir with muntServ and cmdFile (which must
// exist) as its arguments, capturing its whole standard output in retBuf
// (caller-initialised and freed; emptied first), with a 180-second limit.
// Writes the command line to stderr ("[muntcgi] api cmd '...'") on every
// call. 0 when the program ran and exited 0; -1 otherwise, with a message
// (none for a missing cmdFile).
int MUNTCGIApiExec(const char *cmdFile, ExtBuf *retBuf);
// Splits a return buffer in place (it writes NULs into retBuf): "OK\n<result>"
// gives *retCode 0 and *result the text after the first line feed ("" when
// blank); "ER\n<code> <text>" gives the code and the trimmed text. Only the
// first two bytes are compared. *result points into retBuf. 0, or -1 with a
// message for a malformed buffer (*retCode -1, *result null or unchanged) or
// a null argument.
int MUNTCGIParseRetBuf(ExtBuf *retBuf, int *retCode, char **result);
