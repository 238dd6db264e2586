// The user's search preferences: read from a profile file backed by the
// server's default file "munthttp/cgi-bin/prefer.conf", from the request's
// "DEVUZUZI" cookie, or from built-in defaults, and written as that cookie.
// Messages go to stderr with the tag "[cgi.pref]".
#pragma once

#include <cstdint>

#include "base/platform.h"

// The server's default preference file, relative to muntDir.
#define CGIPREF_DEFAULT_FILE "munthttp" PATH_SEP_STR "cgi-bin" PATH_SEP_STR "prefer.conf"

enum {
    CGIPREF_DBLIST_SIZE = 6301, // a database list and its NUL
    CGIPREF_OPTIONS_MAX = 63,   // characters of the cookie's options field
};

struct CGIPref {
    int fEmpty;                         // 1: built-in defaults only
    char dbList[CGIPREF_DBLIST_SIZE];   // blanks between names or "(default)"
    char sortBy[10];
    char direction[5];
    char lang[10];
    int nRec;                           // 10 to 50
    int fWin;
    int fRelTerm;
    int fIdxList;
    int fMoreOpt;
    int fQSug;
    int histCnt;
    char defDbList[CGIPREF_DBLIST_SIZE]; // the default file's "DefIdxList"
};

// Reads profile (a full path) over the default file: the user's key wins,
// the default file fills in. A missing or unreadable profile (the parser then
// writes its lines), or the default file's own path, means the default file
// alone. Bad values become defaults; a list starting with "(default)" gets
// the default file's "DefIdxList" after that word. 0, or -1 with a message
// when the default file or a key in both is missing, or pref or profile is
// null (pref is then partly filled).
int CGIPrefGetFromFile(CGIPref *pref, const char *profile);
// Reads the request's "DEVUZUZI" cookie (CGILibInit must have run):
// "lang:dbList:sortBy:direction:nRec:histCnt:options". Bad values become
// defaults, but histCnt is taken as it stands; defDbList is emptied. 0, or -1
// without a message when pref is null or the cookie is missing or has fewer
// than seven fields (pref unchanged).
int CGIPrefGetFromCookie(CGIPref *pref);
// The default file's values, else the built-in defaults with fEmpty 1.
// Always 0.
int CGIPrefGetDefault(CGIPref *pref);
// Writes the "Set-Cookie: DEVUZUZI=..." header line (with CR LF), expiring
// one year from now, into buf (size bytes, cut silently). Returns buf (left
// as it is when pref or buf is null or size is 0 or less).
char *CGIPrefGenCookie(const CGIPref *pref, char *buf, int size);

// 1 valid, 0 invalid; a null text is invalid.
int CGIPrefIsValidLang(const char *lang);
int CGIPrefIsValidSortBy(const char *sortBy);
int CGIPrefIsValidDirection(const char *direction);
int CGIPrefIsValidDbList(const char *dbList);

// *value points at key's value in userConf when it has the key, else in
// defConf (userConf may be null); it lives as long as that ConfParse. 0, or
// -1 when neither has it (with ConfParseGet's message and "[cgi.pref] ERROR:
// ConfParseGet fail: <key>") or value, key or defConf is null.
struct ConfParse;
int GetConfValueFromUserDef(const char **value, const char *key, ConfParse *userConf, ConfParse *defConf);
