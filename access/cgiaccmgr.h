// The CGI side of the account manager ("bin/accmgr", or "bin/accmgr_ldap"
// for LDAP directories): which one is installed and where its data lives, a
// user's record ("infouser"), a user's directory groups ("getadgroup", with
// a cache per user), the databases a user may search, and the cookie
// headers of a login. Library access_accmgr; messages go to stderr with
// the tag "[cgi.accmgr]".
#pragma once

enum {
    CGIACCMGR_LOCAL = 1, // the server's own accounts, "muntserv/accmgr/"
    CGIACCMGR_LDAP = 2,  // an LDAP directory, "muntserv/accmgr_LDAP/"
    CGIACCMGR_GROUPS_SIZE = 65000,
    CGIACCMGR_HEADER_SIZE = 4096,
};

// A user's record as "infouser" reports it; caller-owned.
struct CGIAccMgrUserInfo {
    int level;                           // 1 administrator, 2 plain user
    char name[65];
    char descp[51];
    char groups[CGIACCMGR_GROUPS_SIZE];  // "UserGroup": names separated by tabs
    char loc[1024];                      // profile directory below "profile/"
};

// *type receives CGIACCMGR_LDAP when muntDir's "muntserv/acct.ldap" exists,
// else CGIACCMGR_LOCAL; dir (1024 bytes, may be null) its data directory,
// ending in "/". 0, or -1 (silently) for a null type.
int CGIAccMgrGetAccMgrInfo(int *type, char *dir);
// Runs the account manager of type in its data directory dir, "infouser" for
// user (creating the account on first use when type is LDAP or equals
// createType; 20-second limit), and fills info: name = user (cut to fit),
// descp, loc, groups (cut silently), level from "UserAttr" ("admin" or
// "user", any case). 0, or -1 with a message (null argument, a user that
// breaks the user-name rule (never run), an unknown type, the program not
// run or exiting non-zero, a key missing from its answer).
int GetUserInfo(const char *user, int type, const char *dir, CGIAccMgrUserInfo *info, int createType);
// groups (CGIACCMGR_GROUPS_SIZE bytes) receives user's directory groups,
// from "<dir>profile/<loc>group.cache" while it is younger than
// "CacheTimeOut" of the session manager's param.conf, else from
// "getadgroup" of "bin/accmgr_ldap" (20-second limit; its output cut
// silently; the cache replaced; an old cache when the program fails). A
// param.conf without "CacheTimeOut" gets "CacheTimeOut 86400" written into it
// (under a shared lock on the import lock). 0, or -1: silently for a null
// argument, with the name rule's message for a bad user, a trace only when
// param.conf cannot be rewritten, a message when it cannot be read or when
// neither the program nor the cache answers.
int CGIAccMgrGetADGroup(const char *user, const char *dir, const char *loc, char *groups);
// dbList (size bytes) receives the index databases user, or one of the
// tab-separated adGroup (may be null), may search, separated by blanks
// (CGIIndexDbList, then IdxPrivChk). 0 ("" when the server has none), or -1
// with a message (null user or dbList, no list from the control program, a
// privilege check that failed or a dbList too small).
int GetDBList(const char *user, const char *adGroup, char *dbList, int size);
// The login's header lines: the "DOREZEZ" cookie of sessKey, and for any
// user but "guest" the "MUNTUSER" cookie (kept two years when fRemember)
// and the "DEVUZUZI" preference cookie (from muntDir's
// "muntserv/<profileDir>prefer.conf", else the request's cookie, else the
// defaults). levelIndex 0 administrator, 1 plain user. No argument may be
// null. The lines (each ending in CR LF) are cut silently at
// CGIACCMGR_HEADER_SIZE - 1 bytes, in a module buffer that the next call
// overwrites.
const char *CGIAccMgrGenLoginHeader(const char *sessKey, const char *user, int fRemember, int levelIndex,
                                    const char *profileDir);
