/*
 * Filters a blank-separated list of object names down to those a user or a set of groups may use
 * under the PRIV_USE_DB privilege. DBPrivChk checks its arguments, resolves the privilege
 * directory to a full path and hands over to CheckObjects. CheckObjects reads each object's
 * privilege record into one reused heap record. For a named user it first looks up the user
 * database directory in the setup file (GetUserDbDir) and that user's groups
 * (GetGroupListForUser). Names that pass are appended to result in input order.
 */
#include "access/dbpriv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "access/privmgr.h"
#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/textproc.h"

namespace {

const char *Str(const char *s) { return s ? s : "(null)"; }

// Calls fn for each name of a list of names split at runs of tabs, each cut
// to a group slot; stops when fn returns true and then returns true.
template <typename Fn>
bool AnyGroup(const char *groupList, Fn fn)
{
    // Example: "staff\tops" calls fn("staff") and, unless that returns true, then fn("ops").
    TProcTok tok;
    TProcTokInit(&tok, groupList, (int)strlen(groupList), "\t", 1);
    const char *name = nullptr;
    int len = 0;
    char slot[USERMGR_GROUP_SLOT];
    while (TProcTokNext(&tok, &name, &len) == 0) {
        TProcCopyN(slot, name, len, (int)sizeof slot);
        if (fn(slot))
            return true;
    }
    return false;
}

// The last way in: one of the given groups in the object's allowGroupList.
// The user's own deny entry and a deny entry of any given group still come
// first, as in every privilege decision.
bool GroupsAllow(const PrivRec *rec, const char *user, const char *groupList)
{
    // An empty user is anonymous and has no deny entry of its own to check; a deny list that fails
    // to parse counts as a denial.
    if (*user) {
        auto denied = std::make_unique<PrivNameList>();
        if (PrivMgrParseNameList(rec->denyUserList, 0, denied.get()) != 0 || PrivMgrInNameList(denied.get(), user))
            return false;
    }
    // Only a return of 1 counts as found, so any other result of the list lookup neither denies
    // nor allows.
    if (AnyGroup(groupList, [&](const char *g) { return TProcInCaseInList(g, rec->denyGroupList, "\t") == 1; }))
        return false;
    return AnyGroup(groupList, [&](const char *g) { return TProcInCaseInList(g, rec->allowGroupList, "\t") == 1; });
}

// Appends name to result behind a blank; -1 when it does not fit.
int AppendObject(char *result, int resultSize, int *used, std::string_view name)
{
    // Example: with used 5 ("idx_a") and the name "idx_b", the call needs 1 + 5 bytes plus the
    // NUL, so resultSize must be at least 12; result becomes "idx_a idx_b" and used becomes 11.
    int need = (*used > 0 ? 1 : 0) + (int)name.size();
    if (*used + need + 1 > resultSize) {
        ErrMsg("[dbpriv] ERROR: result buffer size is not enough\n");
        return -1;
    }
    if (*used > 0)
        result[(*used)++] = ' ';
    memcpy(result + *used, name.data(), name.size());
    *used += (int)name.size();
    result[*used] = '\0';
    return 0;
}

} // namespace

int DBPrivChk(const char *privDir, const char *user, const char *groupList, const char *objList, char *result,
              int resultSize)
{
    DLOG("[DBPrivChk] Enter");
    DLOG("[DBPrivChk] group: %s", Str(groupList));
    DLOG("[DBPrivChk] user: %s", Str(user));
    DLOG("[DBPrivChk] objList: %s", Str(objList));
    // Both null means there is nobody to check for, so the result is empty and the call succeeds
    // rather than failing.
    if (!user && !groupList) {
        if (result && resultSize > 0)
            result[0] = '\0';
        ErrMsg("[dbpriv] WARN: user and group name are null\n");
        DLOG("WARN: user and group name are null");
        return 0;
    }
    if (!objList) {
        ErrMsg("[dbpriv] ERROR: object list cannot be null\n");
        DLOG("ERROR: object list cannot be null");
        return -1;
    }
    if (!result) {
        ErrMsg("[dbpriv] ERROR: result list cannot be null\n");
        DLOG("ERROR: result list cannot be null");
        return -1;
    }
    if (resultSize <= 0) {
        ErrMsg("[dbpriv] ERROR: invalid result buffer size: %d\n", resultSize);
        DLOG("ERROR: invalid result buffer size: %d", resultSize);
        return -1;
    }
    // Group and name lists are tab-separated, so a tab would make user read as several names.
    if (user && strchr(user, '\t')) {
        // Kept as is, "too many users" for a tab in the name: operators' log
        // filters know these lines.
        ErrMsg("[dbpriv] ERROR: too many users: '%s'\n", user);
        DLOG("ERROR: too many users: '%s'", user);
        return -1;
    }
    result[0] = '\0';
    char fullDir[FIO_PATH_MAX];
    // File paths are formed by joining names straight onto this directory, which is why the
    // resolved full path is passed on.
    if (FIOGenFullPath(privDir, fullDir) != 0) {
        DLOG("ERROR: FIOGenFullPath failed");
        return -1;
    }
    if (CheckObjects(user, groupList, fullDir, objList, result, resultSize) != 0) {
        ErrMsg("[dbpriv] ERROR: check objects failed\n");
        DLOG("ERROR: check objects failed");
        return -1;
    }
    DLOG("[DBPrivChk] return SUCCESS");
    return 0;
}

int CheckObjects(const char *user, const char *groupList, const char *fullPrivDir, const char *objList,
                 char *result, int resultSize)
{
    // A null user is treated as the empty, anonymous user: no user database is read, and only the
    // guest, system and group rules apply.
    if (!user)
        user = "";
    DLOG("[CheckObjects] Enter");
    DLOG("[CheckObjects] groupList: %s", Str(groupList));
    DLOG("[CheckObjects] user: %s", user);
    DLOG("[CheckObjects] objList: %s", Str(objList));
    if (!objList) {
        ErrMsg("[dbpriv] ERROR: object list cannot be null\n");
        return -1;
    }
    if (!fullPrivDir) {
        ErrMsg("[dbpriv] ERROR: privilege directory cannot be null\n");
        return -1;
    }
    if (!result) {
        ErrMsg("[dbpriv] ERROR: result list cannot be null\n");
        return -1;
    }
    if (resultSize <= 0) {
        ErrMsg("[dbpriv] ERROR: invalid result buffer size: %d\n", resultSize);
        return -1;
    }
    // One record serves every object, and PrivMgrGetPriv refills it for each name.
    MemPtr<PrivRec> rec(static_cast<PrivRec *>(malloc(sizeof(PrivRec))));
    if (!rec) {
        ErrMsg("[dbpriv] ERROR: malloc privList failed: %d\n", (int)sizeof(PrivRec));
        return -1;
    }
    TProcStrCopy(rec->privName, PRIV_USE_DB, (int)sizeof rec->privName);
    result[0] = '\0';

    MemPtr<char> userGroups;
    const bool known = *user != '\0';
    if (known) {
        // root gets objList copied whole, with no privilege read and without skipping empty or
        // over-long names.
        if (strcmp(user, "root") == 0) {
            TProcStrCopy(result, objList, resultSize);
            return 0;
        }
        char userDbDir[DBPRIV_DIR_SIZE];
        if (GetUserDbDir(userDbDir, fullPrivDir) != 0) {
            ErrMsg("[dbpriv] ERROR: get accmgr directory failed\n");
            return -1;
        }
        // These are the user's own groups, used below by PrivMgrChk; the caller's groupList is
        // checked separately by GroupsAllow.
        userGroups.reset(static_cast<char *>(malloc(DBPRIV_GROUPLIST_SIZE)));
        if (!userGroups || GetGroupListForUser(user, userGroups.get(), userDbDir) != 0) {
            ErrMsg("[dbpriv] ERROR: get group list for user failed: '%s'\n", user);
            return -1;
        }
        DLOG("group list for user: %s", userGroups.get());
    }
    // guest is refused objects whose allowUserList is "system", which every other user passes,
    // even the anonymous one.
    const bool isGuest = strcmp(user, "guest") == 0;
    const bool groupsGiven = groupList && *groupList;

    int used = 0;
    std::string_view rest(objList);
    // The list is split at single blanks, so "a  b" yields "a", an empty name and "b"; the empty
    // name is skipped below.
    while (!rest.empty()) {
        size_t blank = rest.find(' ');
        std::string_view name = rest.substr(0, blank);
        rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
        // Over-long names are skipped rather than cut, since a cut name could match a different
        // object.
        if (name.empty() || name.size() > PRIV_OBJNAME_MAX)
            continue;
        char obj[PRIV_OBJNAME_MAX + 1];
        TProcCopyN(obj, name.data(), (int)name.size(), (int)sizeof obj);
        DLOG("objName: %s", obj);
        if (PrivMgrGetPriv(fullPrivDir, obj, rec.get()) != 0)
            continue;
        DLOG("privList->allowUserList: %s", rec->allowUserList);
        // The rules run in order, each only when the earlier ones refused; PrivMgrChk grants on a
        // return of 0.
        bool allowed = strcmp(rec->allowUserList, "guest") == 0;
        if (!allowed && !isGuest)
            allowed = strcmp(rec->allowUserList, "system") == 0;
        if (!allowed && known)
            allowed = PrivMgrChk(fullPrivDir, obj, PRIV_USE_DB, user, userGroups.get()) == 0;
        DLOG("privList->allowGroupList: %s", rec->allowGroupList);
        if (!allowed && groupsGiven)
            allowed = GroupsAllow(rec.get(), user, groupList);
        // Only allowed names are appended, so result keeps the order of objList.
        if (allowed && AppendObject(result, resultSize, &used, name) != 0)
            return -1;
    }
    return 0;
}

int GetGroupListForUser(const char *user, char *groupList, const char *userDbDir)
{
    DLOG("[GetGroupListForUser] Enter");
    DLOG("[GetGroupListForUser] dir: %s", Str(userDbDir));
    DLOG("[GetGroupListForUser] user: %s", Str(user));
    if (!groupList)
        return -1;
    groupList[0] = '\0';
    char *raw = nullptr;
    int n = 0;
    // The groups come back as n fixed slots of USERMGR_GROUP_SLOT bytes in one buffer, which
    // groups then owns.
    if (UserMgrListUserGroup(userDbDir, user, &raw, &n) != 0) {
        DLOG("ERROR: UserMgrListUserGroup fail");
        return -1;
    }
    MemPtr<char> groups(raw);
    // The slots are joined with tabs, so "staff" and "ops" give "staff\tops"; each append is
    // bounded by DBPRIV_GROUPLIST_SIZE.
    for (int i = 0; i < n; i++) {
        if (i > 0)
            TProcStrCat(groupList, "\t", DBPRIV_GROUPLIST_SIZE);
        TProcStrCat(groupList, groups.get() + (size_t)i * USERMGR_GROUP_SLOT, DBPRIV_GROUPLIST_SIZE);
    }
    DLOG("[GetGroupListForUser] Return SUCCESS");
    return 0;
}

int GetUserDbDir(char *dir, const char *privDir)
{
    if (!dir || !privDir) {
        ErrMsg("[dbpriv] ERROR: init config parse engine failed\n");
        return -1;
    }
    dir[0] = '\0';
    char path[FIO_PATH_MAX];
    // privDir is joined as it is, so it must end in the separator.
    TProc_snprintf(path, FIO_PATH_MAX, "%s%s", privDir, PRIV_SETUP_FILE);
    ConfParseScope conf;
    if (ConfParseInitFile(&conf, path) != 0) {
        ErrMsg("[dbpriv] ERROR: init config parse engine failed\n");
        return -1;
    }
    const char *value = nullptr;
    if (ConfParseGet(&conf, "UserDbDir", &value) != 0) {
        ErrMsg("[dbpriv] ERROR: get userdb directory failed\n");
        return -1;
    }
    // A value too long for dir is refused rather than cut.
    if (strlen(value) > DBPRIV_DIR_SIZE - 1) {
        ErrMsg("[dbpriv] ERROR: length of userdb directory is too long: %s\n", value);
        return -1;
    }
    TProcStrCopy(dir, value, DBPRIV_DIR_SIZE);
    return 0;
}
