// The CGI side of the account manager: its type and data directory, a
// user's record, a user's directory groups with their cache, the databases
// a user may search, and the cookie headers that complete a login.
#include "access/cgiaccmgr.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "access/cgiindexdb.h"
#include "access/userdb.h"
#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/execmd.h"
#include "base/extbuf.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/rootlayout.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "cgipref/cgipref.h"
#include "muntcgi/core.h"

namespace {

const int kAccMgrTimeoutSec = 20;
const int kDefaultCacheTimeOut = 86400;
const char kProfileDir[] = "profile" PATH_SEP_STR;
const char kGroupCache[] = "group.cache";

// One failure of this module: the trace and the operator's line.
#define ACCFAIL(fmt, ...)                                                                          \
    do {                                                                                           \
        DLOG("ERROR: " fmt __VA_OPT__(, ) __VA_ARGS__);                                            \
        ErrMsg("[cgi.accmgr] ERROR: " fmt "\n" __VA_OPT__(, ) __VA_ARGS__);               \
    } while (0)

// The account manager is started with the user name between double quotes
// on its command line: a name that breaks the user-name rule (a quote, say,
// passed on from the web server's own authentication) could add arguments,
// so it never reaches a command line.
bool NameFitsCommandLine(const char *user)
{
    if (UserMgrChkUserNameRule(user))
        return true;
    DLOG("ERROR: invalid user name for the account manager");
    return false;
}

// "\"<muntDir>bin/<program>\" \"<dir>\" <request> -name \"<user>\"" in a
// 4096-byte buffer; the directory keeps its single trailing separator.
void AccMgrCommand(char *cmd, const char *program, const char *dir, const char *request, const char *user)
{
    TProc_snprintf(cmd, 4096, "\"%s%s%s\" \"%s\" %s -name \"%s\"", _sys.muntDir, "bin" PATH_SEP_STR, program, dir,
                   request, user);
}

// The first line of a cache file, its line end included, into groups.
int ReadCacheLine(const char *path, char *groups)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return -1;
    groups[0] = '\0';
    if (!fgets(groups, CGIACCMGR_GROUPS_SIZE, f))
        groups[0] = '\0';
    fclose(f);
    return 0;
}

// Writes the CacheTimeOut line into param.conf through a temporary file, so
// that no reader ever finds it half written, and under the import lock, so
// that it never undoes a running import of the System part.
int AddCacheTimeOut(ConfParse *conf, const char *paramPath)
{
    ConfParseSet(conf, "CacheTimeOut", "86400", CONFPARSE_REPLACE);
    char lockPath[MUNTCGI_PATH_MAX];
    TProc_snprintf(lockPath, sizeof lockPath, "%s%s", _sys.muntDir, ROOT_IMEX_LOCK);
    if (!FIOExist(lockPath))
        FIOWriteSynced(lockPath, "", 0, 0600);
    FLockScope lock;
    char tmpPath[MUNTCGI_PATH_MAX];
    if (lock.Take(lockPath, FLOCK_SHARED) != 0 || FIOTempName(paramPath, tmpPath) != 0) {
        DLOG("ERROR: can't open file: %s", paramPath);
        return -1;
    }
    std::string text;
    ConfParseDumpText(conf, &text);
    if (FIOReplaceFile(paramPath, tmpPath, text.data(), text.size(), 0600) != 0) {
        DLOG("ERROR: Dump conf to file fail: %s", paramPath);
        return -1;
    }
    return 0;
}

// CacheTimeOut of param.conf in seconds (negative counts as 0), added to
// the file with its default the first time it is missing.
int CacheTimeOut(int *timeOut)
{
    char path[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s", _sys.muntDir, ROOT_SESSMGR_PARAM);
    ConfParseScope conf;
    if (ConfParseInitFile(&conf, path) != 0) {
        ACCFAIL("ConfParseInitFile fail: %s", path);
        return -1;
    }
    const char *value = nullptr;
    if (ConfParseGet(&conf, "CacheTimeOut", &value) != 0) {
        if (AddCacheTimeOut(&conf, path) != 0)
            return -1;
        *timeOut = kDefaultCacheTimeOut;
    } else {
        *timeOut = atoi(value);
        if (*timeOut < 0)
            *timeOut = 0;
    }
    DLOG("CacheTimeOut: %d", *timeOut);
    return 0;
}

// 1 when the cache was young enough and has been read into groups.
bool ReadFreshCache(const char *cachePath, int timeOut, char *groups)
{
    int64_t mtime = 0;
    if (PlatMtime(cachePath, &mtime) != 0) {
        DLOG("WARN: stat groupCache fail: %s", cachePath);
        ErrMsg("[cgi.accmgr] WARN: stat groupCache fail: %s\n", cachePath);
        return false;
    }
    int64_t age = PlatTimeNow() - mtime;
    if (age <= 0 || age >= timeOut)
        return false;
    if (ReadCacheLine(cachePath, groups) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("WARN: open groupCache fail: %s %s", cachePath, err);
        ErrMsg("[cgi.accmgr] WARN: open groupCache fail: %s %s\n", cachePath, err);
        return false;
    }
    return true;
}

// A fresh answer replaces the cache through a temporary file: a request
// reading it at that moment sees the old answer or the new one.
void WriteCache(const char *cachePath, const char *groups)
{
    std::string text = std::string(groups) + "\n";
    char tmpPath[MUNTCGI_PATH_MAX];
    if (FIOTempName(cachePath, tmpPath) != 0 ||
        FIOReplaceFile(cachePath, tmpPath, text.data(), text.size(), 0600) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        // Kept as is, "[GetADGroup]": operators' log filters know this trace.
        DLOG("[GetADGroup] WARN: open groupCache fail: %s %s", cachePath, err);
        ErrMsg("[cgi.accmgr] WARN: open groupCache fail: %s %s\n", cachePath, err);
    }
}

void AppendPrefCookie(char *header, const char *profileDir)
{
    char prefFile[MUNTCGI_PATH_MAX];
    TProc_snprintf(prefFile, sizeof prefFile, "%s%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR, profileDir,
                   "prefer.conf");
    DLOG("pref file: %s", prefFile);
    auto pref = std::make_unique<CGIPref>();
    if (CGIPrefGetFromFile(pref.get(), prefFile) != 0 && CGIPrefGetFromCookie(pref.get()) != 0)
        CGIPrefGetDefault(pref.get());
    char line[4096];
    CGIPrefGenCookie(pref.get(), line, sizeof line);
    TProcStrCat(header, line, CGIACCMGR_HEADER_SIZE);
}

} // namespace

int CGIAccMgrGetAccMgrInfo(int *type, char *dir)
{
    DLOG("[CGIAccMgrGetAccMgrInfo] Enter");
    if (!type)
        return -1;
    char marker[MUNTCGI_PATH_MAX];
    TProc_snprintf(marker, sizeof marker, "%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR, "acct.ldap");
    *type = FIOExist(marker) ? CGIACCMGR_LDAP : CGIACCMGR_LOCAL;
    DLOG("type: %d", *type);
    if (dir) {
        TProc_snprintf(dir, MUNTCGI_PATH_MAX, "%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR,
                       *type == CGIACCMGR_LDAP ? "accmgr_LDAP" PATH_SEP_STR : "accmgr" PATH_SEP_STR);
        DLOG("accmgr dir: %s", dir);
    }
    DLOG("[CGIAccMgrGetAccMgrInfo] Return SUCCESS");
    return 0;
}

int GetUserInfo(const char *user, int type, const char *dir, CGIAccMgrUserInfo *info, int createType)
{
    DLOG("[GetUserInfo] Enter");
    if (!user || !dir || !info) {
        ACCFAIL("args is null");
        return -1;
    }
    if (!NameFitsCommandLine(user))
        return -1;
    ExtBufScope out;
    if (ExtBufInit(&out, 4096, 4096, 0) != 0) {
        ACCFAIL("ExtBufInit fail");
        return -1;
    }
    const char *program = nullptr;
    bool create = false;
    if (type == CGIACCMGR_LDAP) {
        program = "accmgr_ldap";
        create = true;
    } else if (type == CGIACCMGR_LOCAL) {
        program = "accmgr";
        create = type == createType;
    } else {
        ACCFAIL("wrong acctType: %d", type);
        return -1;
    }
    char cmd[4096];
    AccMgrCommand(cmd, program, dir, "infouser", user);
    if (create)
        TProcStrCat(cmd, " -autocreate", sizeof cmd);
    DLOG("exec cmd: %s", cmd);
    int status = 0;
    if (ExecuteCmd_ExtBuf1(cmd, &out, &status, 0, kAccMgrTimeoutSec) != 0) {
        // Kept as is, the blank before ":": operators' log filters know these lines.
        ACCFAIL("ExecuteCmd_ExtBuf1 : %s fail", cmd);
        return -1;
    }
    if (status != 0) {
        ACCFAIL("infouser fail. cmd: %s", cmd);
        return -1;
    }
    ConfParseScope conf;
    if (ConfParseInitMem(&conf, out.data, out.length) != 0) {
        ACCFAIL("confparse init failed when GetUserInfo: %s", user);
        return -1;
    }
    TProcStrCopy(info->name, user, sizeof info->name);
    const char *value = nullptr;
    if (ConfParseGet(&conf, "UserDescp", &value) != 0) {
        ACCFAIL("parse 'UserDescp' failed: %s", user);
        return -1;
    }
    TProcStrCopy(info->descp, value, sizeof info->descp);
    if (ConfParseGet(&conf, "UserLoc", &value) != 0) {
        ACCFAIL("parse 'UserLoc' failed: %s", user);
        return -1;
    }
    TProcStrCopy(info->loc, value, sizeof info->loc);
    if (ConfParseGet(&conf, "UserAttr", &value) != 0) {
        ACCFAIL("parse 'UserAttr' failed: %s", user);
        return -1;
    }
    if (TProcStrCaseCmp(value, "admin") == 0) {
        info->level = 1;
    } else if (TProcStrCaseCmp(value, "user") == 0) {
        info->level = 2;
    } else {
        // Kept as is, "unknow": operators' log filters know these lines.
        ACCFAIL("unknow user level: %s", value);
        return -1;
    }
    if (ConfParseGet(&conf, "UserGroup", &value) != 0) {
        ACCFAIL("parse 'UserGroup' failed: %s", user);
        return -1;
    }
    TProcStrCopy(info->groups, value, sizeof info->groups);
    DLOG("[GetUserInfo] Return SUCCESS");
    return 0;
}

int CGIAccMgrGetADGroup(const char *user, const char *dir, const char *loc, char *groups)
{
    DLOG("[CGIAccMgrGetADGroup] Enter");
    if (!user || !dir || !loc || !groups || !NameFitsCommandLine(user))
        return -1;
    int timeOut = 0;
    if (CacheTimeOut(&timeOut) != 0)
        return -1;
    char cachePath[MUNTCGI_PATH_MAX];
    TProc_snprintf(cachePath, sizeof cachePath, "%s%s%s%s", dir, kProfileDir, loc, kGroupCache);
    DLOG("groupCache: %s", cachePath);
    if (ReadFreshCache(cachePath, timeOut, groups)) {
        DLOG("[CGIAccMgrGetADGroup] Return SUCCESS");
        return 0;
    }
    char cmd[4096];
    AccMgrCommand(cmd, "accmgr_ldap", dir, "getadgroup", user);
    DLOG("exec cmd: %s", cmd);
    int status = 0;
    bool ran = ExecuteCmd_Mem1(cmd, groups, CGIACCMGR_GROUPS_SIZE, &status, kAccMgrTimeoutSec) == 0;
    if (!ran || status != 0) {
        // Kept as is, the blank before ":": operators' log filters know these lines.
        if (!ran)
            ACCFAIL("ExecuteCmd_Mem1 : %s fail", cmd);
        else
            ACCFAIL("execute accmgr_ldap fail. cmd: %s", cmd);
        // An old answer is better than none: the directory may be down.
        if (ReadCacheLine(cachePath, groups) != 0) {
            char err[256];
            TProcSysErrMsg(PlatErrno(), err, sizeof err);
            DLOG("[CGIAccMgrGetADGroup] ERROR: open groupCache fail: %s %s", cachePath, err);
            ErrMsg("[cgi.accmgr] ERROR: open groupCache fail: %s %s\n", cachePath, err);
            groups[0] = '\0';
            return -1;
        }
        return 0;
    }
    WriteCache(cachePath, groups);
    DLOG("[CGIAccMgrGetADGroup] Return SUCCESS");
    return 0;
}

int GetDBList(const char *user, const char *adGroup, char *dbList, int size)
{
    DLOG("[GetDBList] Enter");
    if (!user || !dbList) {
        ACCFAIL("user and dbList can't be NULL");
        return -1;
    }
    int nDb = 0;
    CGIIndexDb *all = nullptr;
    if (CGIIndexDbList(&nDb, &all) != 0) {
        ACCFAIL("CGIIndexDbList fail");
        return -1;
    }
    MemPtr<CGIIndexDb> allOwner(all);
    dbList[0] = '\0';
    if (nDb == 0) {
        DLOG("[GetDBList] Return SUCCESS");
        return 0;
    }
    MemPtr<char> tmp(static_cast<char *>(malloc(size > 0 ? (size_t)size : 1)));
    if (!tmp) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("ERROR: malloc tmpDBList fail. %d %s", size, err);
        // Kept as is, without a line end: operators' log filters know this message.
        ErrMsg("[cgi.accmgr] ERROR: malloc tmpDBList fail. %d %s", size, err);
        return -1;
    }
    tmp.get()[0] = '\0';
    for (int i = 0; i < nDb; i++) {
        if (i > 0)
            TProcStrCat(tmp.get(), " ", size);
        TProcStrCat(tmp.get(), all[i].name, size);
    }
    DLOG("tmpDBList: %s", tmp.get());
    if (IdxPrivChk(user, adGroup, tmp.get(), dbList, size) != 0) {
        ACCFAIL("IdxPrivChk fail. user: %s, adGroup: %s, dbList: %s", user, adGroup ? adGroup : "", tmp.get());
        return -1;
    }
    DLOG("DBList: %s", dbList);
    DLOG("[GetDBList] Return SUCCESS");
    return 0;
}

const char *CGIAccMgrGenLoginHeader(const char *sessKey, const char *user, int fRemember, int levelIndex,
                                    const char *profileDir)
{
    static char header[CGIACCMGR_HEADER_SIZE];
    char line[4096];
    TProc_snprintf(line, sizeof line, "%s!%s!%c!%s", sessKey, user, levelIndex == 0 ? 'A' : 'U', profileDir);
    TProc_snprintf(header, sizeof header, "Set-Cookie: DOREZEZ=%s; Path=/\r\n", line);
    if (TProcStrCaseCmp(user, "guest") == 0)
        return header;
    if (fRemember) {
        char date[64];
        CGICookieDate(PlatTimeNow(), 2, date, sizeof date);
        TProc_snprintf(line, sizeof line, "Set-Cookie: MUNTUSER=%s; Path=/; Expires=%s\r\n", user, date);
    } else {
        TProcStrCopy(line, "Set-Cookie: MUNTUSER=; Path=/\r\n", sizeof line);
    }
    TProcStrCat(header, line, sizeof header);
    AppendPrefCookie(header, profileDir);
    return header;
}
