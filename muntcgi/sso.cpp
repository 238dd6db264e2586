// Single sign-on: a request without a valid session whose user the web
// server has authenticated is logged in on the spot, with the account
// manager's record of that user, instead of being sent to the login page.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "access/cgiaccmgr.h"
#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/rootlayout.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "muntcgi/muntcgi.h"
#include "sesslib/sesslib.h"

namespace {

// kDomainSize and kNameSize size the domain and account buffers that GetProcessOwner fills and
// that MUNTCGISSOLogin and MUNTCGIGetWinAuthSessKey allocate. kDbListSize is the buffer handed to
// GetDBList.
enum { kDomainSize = 256, kNameSize = 322, kDbListSize = 6301 };

// Only level 1 maps to "admin". Every other level, including 0 or a negative one, maps to "user".
const char *LevelWord(int level) { return level == 1 ? "admin" : "user"; }

// Steps shared by both ways of creating a session, from the session
// manager's settings to the new key; tag names the entry in the traces.
int CreateSession(const char *tag, int type, const char *dir, char *name, char *key, int keySize,
                  CGIAccMgrUserInfo *info)
{
    // workDir is the session manager's directory under the server root. fileName is its
    // param.conf, which is read here only for the idle limit.
    char workDir[MUNTCGI_PATH_MAX], fileName[MUNTCGI_PATH_MAX];
    TProc_snprintf(workDir, sizeof workDir, "%s%s", _sys.muntDir, ROOT_SESSMGR_DIR);
    DLOG("%s workDir: %s", tag, workDir);
    TProc_snprintf(fileName, sizeof fileName, "%s%s", workDir, "param.conf");
    DLOG("%s fileName: %s", tag, fileName);
    int timeOutSec = 0;
    {
        // The inner block limits param to the read of MaxIdleSec, before any session work starts.
        ConfParseScope param;
        if (ConfParseInitFile(&param, fileName) != 0) {
            DLOG("ERROR: ConfParseInitFile fail");
            ErrMsg("[muntcgi] ERROR: ConfParseInitFile fail\n");
            return -1;
        }
        const char *value = nullptr;
        if (ConfParseGet(&param, "MaxIdleSec", &value) != 0) {
            DLOG("ERROR: ConfParseGet MaxIdleSec fail");
            ErrMsg("[muntcgi] ERROR: ConfParseGet MaxIdleSec fail\n");
            return -1;
        }
        // A non-numeric, zero or negative MaxIdleSec falls back to 600 seconds, while a missing
        // key fails the login. For example, "0" gives 600, "abc" gives 600 and "900" gives 900.
        timeOutSec = atoi(value);
        if (timeOutSec < 1)
            timeOutSec = 600;
        DLOG("%s timeOutSec: %d", tag, timeOutSec);
    }
    DLOG("%s fForce: %d", tag, 0);
    SessDel(workDir, nullptr); // only clears expired sessions
    // The client and proxy addresses only go into the session's attr. An empty client address is
    // written as "unknown", and " / " is added only when a proxy address is present.
    const char *client = MUNTCGIGetClientAddr();
    const char *proxy = MUNTCGIGetProxyAddr();
    int64_t now = PlatTimeNow();

    // Expired sessions are cleared before the account is looked up. An unknown or empty name fails
    // here, so no session line or file is created for it.
    if (GetUserInfo(name, type, dir, info, CGIACCMGR_LOCAL) != 0) {
        ErrMsg("[muntcgi] ERROR: GetUserInfo fail\n");
        DLOG("ERROR: GetUserInfo fail");
        return -1;
    }
    DLOG("groups: %s", info->groups);
    DLOG("descp: %s", info->descp);
    DLOG("level: %d", info->level);
    DLOG("name: %s", info->name);
    DLOG("loc: %s", info->loc);

    char sid[kNameSize];
    // The session id joins the name and the level word, e.g. "alice" at level 1 gives
    // "alice:admin". It is then copied back over name, so the caller's buffer holds the tagged
    // form afterwards.
    TProc_snprintf(sid, sizeof sid, "%s:%s", name, LevelWord(info->level));
    TProcStrCopy(name, sid, kNameSize);
    char attr[SESS_ATTR_SIZE];
    TProc_snprintf(attr, sizeof attr, "%s%s%s:%d", client[0] ? client : "unknown", proxy[0] ? " / " : "", proxy,
                   (int32_t)now);
    char newKey[SESS_KEY_SIZE];
    // fForce 0 applies the ordinary session limit. timeOutSec becomes the idle limit that every
    // later check of this key compares against.
    if (SessNew(workDir, sid, attr, timeOutSec, newKey, 0) != 0) {
        ErrMsg("[muntcgi] ERROR: SessNew fail\n");
        DLOG("ERROR: SessNew fail");
        return -1;
    }
    // Kept as is, "[MUNTCGIGetWinAuthSessKey]" for both entries: operators'
    // log filters know these traces.
    DLOG("[MUNTCGIGetWinAuthSessKey] key: %s", newKey);
    // The caller's key is written only after SessNew succeeded, so on any earlier failure it keeps
    // what the caller put there.
    TProcStrCopy(key, newKey, keySize);
    DLOG("[MUNTCGIGetWinAuthSessKey] return: SUCCESS");
    return 0;
}

// Only null pointers are refused here. Empty strings pass, and the account lookup in CreateSession
// deals with them.
bool ArgsGiven(const char *name, const char *key)
{
    if (name && key)
        return true;
    DLOG("ERROR: args is null");
    // Kept as is, naming the Windows entry for both: operators' log filters know this line.
    ErrMsg("[muntcgi] ERROR: MUNTCGIGetWinAuthSessKey args is null\n");
    return false;
}

} // namespace

int MUNTCGISSOEnabled()
{
    // A login name of root, compared without case, never gets single sign-on, whatever sso.conf
    // says.
    if (TProcStrCaseCmp(_sys.login.name, "root") == 0) {
        DLOG("WARN: user is root in sso");
        return 0;
    }
    char path[MUNTCGI_PATH_MAX];
    // The switch lives in admin/sso.conf under the server root. A missing file, a missing key and
    // any value other than "On" each disable SSO with 0, not with an error.
    TProc_snprintf(path, sizeof path, "%s%s%s", _sys.muntDir, "admin" PATH_SEP_STR, "sso.conf");
    ConfParseScope conf;
    if (ConfParseInitFile(&conf, path) != 0) {
        DLOG("WARN: sso.conf does not exist");
        return 0;
    }
    const char *value = nullptr;
    if (ConfParseGet(&conf, "SSO", &value) != 0) {
        DLOG("WARN: can't get %s option", "SSO");
        return 0;
    }
    // The comparison ignores case, so "ON" and "on" both enable SSO.
    return TProcStrCaseCmp(value, "On") == 0 ? 1 : 0;
}

int GetProcessOwner(char *domain, char *name)
{
    DLOG("[GetProcessOwner] Enter");
    if (!domain || !name)
        return -1;
    // Both outputs are emptied first, so every failure leaves them as empty strings.
    domain[0] = name[0] = '\0';
    // The account the web server authenticated; without one the request is
    // anonymous, and the web server's own account is never logged in.
    const char *user = "";
    if (CGIGetEnv("REMOTE_USER", &user) != 0 || !user[0]) {
        DLOG("ERROR: no authenticated user (REMOTE_USER)");
        return -1;
    }
    std::string_view text(user), domainText, account;
    char host[kDomainSize];
    // The backslash form is tried first, so "CORP\a@b" gives domain "CORP" and account "a@b".
    if (size_t bs = text.find('\\'); bs != std::string_view::npos) {
        domainText = text.substr(0, bs);
        account = text.substr(bs + 1);
    } else if (size_t at = text.rfind('@'); at != std::string_view::npos) {
        account = text.substr(0, at);
        domainText = text.substr(at + 1);
    } else if (PlatHostShortName(host, sizeof host) == 0) {
        domainText = host; // a local account's domain is the host's name
        account = text;
    } else {
        DLOG("ERROR: host name unknown for local user %s", user);
        return -1;
    }
    // A name cut to fit would be another user's name: too long fails, as a
    // conversion into a too small buffer fails.
    if (domainText.size() >= kDomainSize || account.size() >= kNameSize) {
        DLOG("ERROR: authenticated user name too long");
        return -1;
    }
    // Both lengths were checked above, so each copy is exact and gets its own terminator.
    memcpy(domain, domainText.data(), domainText.size());
    domain[domainText.size()] = '\0';
    memcpy(name, account.data(), account.size());
    name[account.size()] = '\0';
    return 0;
}

// CheckDomainName takes the first line of muntserv/accmgr_LDAP/domain.conf as the server's domain
// and drops its line end. It returns 0 only when that line equals the client's domain, ignoring
// case.
int CheckDomainName(const char *domain)
{
    DLOG("[CheckDomainName] Enter");
    DLOG("domain = [%s]", domain ? domain : "");
    if (!domain) {
        ErrMsg("[muntcgi] ERROR: domain is null\n");
        DLOG("there is NULL parameter");
        return -1;
    }
    char path[MUNTCGI_PATH_MAX];
    TProc_snprintf(path, sizeof path, "%s%s%s%s", _sys.muntDir, "muntserv" PATH_SEP_STR, "accmgr_LDAP" PATH_SEP_STR,
                   "domain.conf");
    DLOG("domainConf = [%s]", path);
    FILE *f = fopen(path, "r");
    if (!f) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        ErrMsg("[muntcgi] ERROR: open file failed: [%s] %s\n", path, err);
        // Kept as is, "ConfParseInitFile" for an open: operators' log filters know this trace.
        DLOG("ERROR: ConfParseInitFile failed: [%s] %s", path, err);
        return -1;
    }
    char server[1024] = "";
    // An empty file leaves server empty, so any non-empty client domain then mismatches.
    if (!fgets(server, sizeof server, f))
        server[0] = '\0';
    fclose(f);
    TProcChomp(server);
    DLOG("server domain name = [%s]", server);
    DLOG("domain = [%s]", domain);
    if (TProcStrCaseCmp(server, domain) == 0) {
        DLOG("[CheckDomainName] return SUCCESS");
        return 0;
    }
    ErrMsg("[muntcgi] ERROR: client domain and server domain is not the same, client: [%s], server: [%s]\n",
            domain, server);
    DLOG("ERROR: client domain and server domain is not the same, client: [%s], server: [%s]", domain, server);
    return -1;
}

// This is the web-server-authenticated path: the account comes from REMOTE_USER, not from the
// caller. A domain mismatch does not return early but blanks the name, so CreateSession fails at
// the account lookup.
int MUNTCGIGetWinAuthSessKey(int type, const char *dir, char *name, char *key, int keySize,
                             CGIAccMgrUserInfo *info)
{
    DLOG("[MUNTCGIGetWinAuthSessKey] Enter");
    if (!ArgsGiven(name, key))
        return -1;
    char domain[kDomainSize];
    if (GetProcessOwner(domain, name) != 0) {
        DLOG("ERROR: GetProcessOwner fail");
        ErrMsg("[muntcgi] ERROR: GetProcessOwner fail\n");
        return -1;
    }
    // Lowercasing before the domain check and the lookup gives "Alice" and "alice" the same
    // account and the same session id.
    TProcToLower(name);
    DLOG("[MUNTCGIGetWinAuthSessKey] domainName = [%s] sid = [%s]", domain, name);
    if (CheckDomainName(domain) != 0) {
        // The account lookup refuses the empty name, and says so.
        DLOG("ERROR: CheckDomainName failed, reset sid");
        name[0] = '\0';
    }
    return CreateSession("[MUNTCGIGetWinAuthSessKey]", type, dir, name, key, keySize, info);
}

// This is the named-user path: the caller's name is used as given, with no domain check and no
// lowercasing.
int MUNTCGIGetSessKey(int type, const char *dir, char *name, char *key, int keySize, CGIAccMgrUserInfo *info)
{
    DLOG("[MUNTCGIGetSessKey] Enter");
    if (!ArgsGiven(name, key))
        return -1;
    return CreateSession("[MUNTCGIGetSessKey]", type, dir, name, key, keySize, info);
}

// MUNTCGIAppendSessionFile adds three lines to the session file that SessNew wrote: the account
// manager's groups, the AD groups and the database privilege list. AD groups are fetched only for
// an LDAP account manager whose ldapatt.conf is missing or names LDAPSERVER AD.
int MUNTCGIAppendSessionFile(int type, const char *dir, const CGIAccMgrUserInfo *info, const char *key)
{
    DLOG("[MUNTCGIAppendSessionFile] Enter");
    DLOG("[MUNTCGIAppendSessionFile] accmgrDir: %s", dir);
    DLOG("[MUNTCGIAppendSessionFile] accmgrType: %d", type);
    // make_unique<char[]> zero-fills the buffer. Without an AD lookup, the AD line and GetDBList
    // therefore see an empty group list.
    auto adGroups = std::make_unique<char[]>(CGIACCMGR_GROUPS_SIZE);
    if (type == CGIACCMGR_LDAP) {
        char path[MUNTCGI_PATH_MAX];
        TProc_snprintf(path, sizeof path, "%s%s", _sys.adminDir, "ldapatt.conf");
        ConfParseScope ldap;
        const char *server = nullptr;
        // An unreadable ldapatt.conf counts as Active Directory, so the group lookup is still
        // tried.
        bool activeDirectory = ConfParseInitFile(&ldap, path) != 0 ||
                               (ConfParseFind(&ldap, "LDAPSERVER", &server) == 0 && TProcStrCaseCmp(server, "AD") == 0);
        if (activeDirectory) {
            if (CGIAccMgrGetADGroup(info->name, dir, info->loc, adGroups.get()) != 0) {
                ErrMsg("[muntcgi] ERROR: GetADGroup fail\n");
                DLOG("ERROR: GetADGroup fail");
                return -1;
            }
            TProcChomp(adGroups.get());
        }
    }
    char dbList[kDbListSize];
    if (GetDBList(info->name, adGroups.get(), dbList, sizeof dbList) != 0) {
        DLOG("ERROR: GetDBList fail");
        ErrMsg("[muntcgi] ERROR: GetDBList fail\n");
        return -1;
    }
    char sessFile[MUNTCGI_PATH_MAX];
    // The path repeats sesslib's layout, sessfile/<first key character>/<key>, so it names the
    // file SessNew created for this key.
    TProc_snprintf(sessFile, sizeof sessFile, "%s%s%s%c%s%s", _sys.muntDir, ROOT_SESSMGR_DIR, "sessfile" PATH_SEP_STR,
                   key[0], PATH_SEP_STR, key);
    DLOG("sessFile: %s", sessFile);
    // Append mode keeps the SID and ATTR lines already in the file and adds these after them.
    FILE *f = fopen(sessFile, "ab");
    if (!f) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("ERROR: Can't create session file: %s %s", sessFile, err);
        // Kept as is, without a line end: operators' log filters know this message.
        ErrMsg("[muntcgi] ERROR: Can't create session file: %s %s", sessFile, err);
        return -1;
    }
    fprintf(f, "%s %s\n", "DUKUserGroupInfo", info->groups);
    fprintf(f, "%s %s\n", "ADUserGroupInfo", adGroups.get());
    fprintf(f, "%s %s\n", "UserDBPrivInfo", dbList);
    fclose(f);
    DLOG("[MUNTCGIAppendSessionFile] Return SUCCESS");
    return 0;
}

// MUNTCGISSOLogin reads the account manager settings, creates the session (mode 0 from the web
// server's user, any other mode from userName), appends the group data, then fills _sys.login and
// writes the login header to stdout. On any failure it returns -1 before fUser and the header are
// touched.
int MUNTCGISSOLogin(int *fUser, int mode, const char *userName)
{
    DLOG("[MUNTCGISSOLogin] Enter");
    int type = 0;
    char dir[MUNTCGI_PATH_MAX];
    if (CGIAccMgrGetAccMgrInfo(&type, dir) != 0) {
        DLOG("ERROR: GetAccMgrInfo fail");
        ErrMsg("[muntcgi] ERROR: GetAccMgrInfo fail\n");
        return -1;
    }
    DLOG("accmgrType: %d", type);
    DLOG("accmgrDir: %s", dir);
    // The nothrow allocation turns an out-of-memory into a logged -1 instead of an exception. The
    // trailing () zero-initializes every field.
    std::unique_ptr<CGIAccMgrUserInfo> info(new (std::nothrow) CGIAccMgrUserInfo());
    if (!info) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("ERROR: malloc userInfo fail: %s %d", err, (int)sizeof(CGIAccMgrUserInfo));
        ErrMsg("[muntcgi] ERROR: malloc userInfo fail: %s %d\n", err, (int)sizeof(CGIAccMgrUserInfo));
        return -1;
    }
    char name[kNameSize] = "";
    char key[SESS_KEY_SIZE] = "";
    int rc;
    if (mode == 0) {
        rc = MUNTCGIGetWinAuthSessKey(type, dir, name, key, sizeof key, info.get());
    } else {
        // A null userName becomes "" and fails at the account lookup. _sys.login.name holds the
        // requested name from here on, even if the login fails.
        TProcStrCopy(name, userName ? userName : "", sizeof name);
        TProcStrCopy(_sys.login.name, name, sizeof _sys.login.name);
        rc = MUNTCGIGetSessKey(type, dir, name, key, sizeof key, info.get());
    }
    if (rc != 0) {
        // Kept as is, naming the Windows entry in both modes: operators' log
        // filters know these lines.
        DLOG("ERROR: MUNTCGIGetWinAuthSessKey failed");
        ErrMsg("[muntcgi] ERROR: MUNTCGIGetWinAuthSessKey failed\n");
        return -1;
    }
    DLOG("user's session key: %s", key);
    DLOG("groups: %s", info->groups);
    DLOG("descp: %s", info->descp);
    DLOG("level: %d", info->level);
    DLOG("name: %s", info->name);
    DLOG("loc: %s", info->loc);
    if (MUNTCGIAppendSessionFile(type, dir, info.get(), key) != 0) {
        // Kept as is, without "ERROR:": operators' log filters know this line.
        ErrMsg("[muntcgi] AppendSessionFile fail\n");
        DLOG("ERROR: AppendSessionFile fail");
        return -1;
    }
    // Level 1 is admin. fUser and the header's flag both use 0 for admin and 1 for any other user.
    bool admin = info->level == 1;
    if (fUser)
        *fUser = admin ? 0 : 1;
    char profileDir[MUNTCGI_PATH_MAX];
    // For an LDAP manager with loc "u01", this gives accmgr_LDAP/profile/u01; otherwise
    // accmgr/profile/u01.
    TProc_snprintf(profileDir, sizeof profileDir, "%s%s%s",
                   type == CGIACCMGR_LDAP ? "accmgr_LDAP" PATH_SEP_STR : "accmgr" PATH_SEP_STR, "profile" PATH_SEP_STR,
                   info->loc);
    DLOG("INFO: profileDir = %s", profileDir);
    // The session key, privilege and profile location reach _sys.login only after the session file
    // is complete. The name is replaced by the account's own name from the lookup.
    TProcStrCopy(_sys.login.sessKey, key, sizeof _sys.login.sessKey);
    TProcStrCopy(_sys.login.name, info->name, sizeof _sys.login.name);
    TProcStrCopy(_sys.login.priv, admin ? "admin" : "user", sizeof _sys.login.priv);
    TProcStrCopy(_sys.login.loc, profileDir, sizeof _sys.login.loc);
    fputs(CGIAccMgrGenLoginHeader(key, info->name, 0, admin ? 0 : 1, profileDir), stdout);
    return 0;
}
