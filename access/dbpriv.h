// Filters a list of objects (index databases, say) down to those a user or
// a set of groups may use, by each object's "muntpriv" privilege. Object
// lists and results are names separated by single blanks; group lists are
// names separated by tabs. Messages go to stderr with the tag "[dbpriv]".
#pragma once

#include "access/usermgr.h"

enum {
    DBPRIV_DIR_SIZE = 1025,                          // GetUserDbDir's output
    DBPRIV_GROUPLIST_SIZE = USERMGR_GROUPLIST_SIZE,  // GetGroupListForUser's output
};

// The general filter: privDir the privilege directory, user or groupList may
// be null (both null gives an empty result, a warning and 0). result
// (resultSize bytes) receives the allowed objects in list order. 0, or -1
// with a message (null object list or result, size below 1, a tab in user,
// privDir unresolvable, CheckObjects failed; a null privDir fails silently).
int DBPrivChk(const char *privDir, const char *user, const char *groupList, const char *objList, char *result,
              int resultSize);
// The loop behind DBPrivChk, on a full privilege directory (ending in the
// separator); user null counts as empty. "root" (exact case) gets objList
// whole (cut silently to resultSize) without any file read; any other
// non-empty user needs the directory's setup.conf and user database. Names
// empty or longer than 30 bytes are skipped. An object passes when its
// allowUserList is "guest"; for users other than "guest" also when it is
// "system"; when the user holds "muntpriv" by PrivMgrChk with the user's own
// groups; or when one of groupList's names is in its allowGroupList (ignoring
// case), unless its denyUserList names the user or its denyGroupList one of
// groupList's names.
// Objects without a readable privilege are left out (privmgr's messages). 0,
// or -1 with a message (null argument, result too small: it keeps the
// objects that fitted, no user database, ...).
int CheckObjects(const char *user, const char *groupList, const char *fullPrivDir, const char *objList,
                 char *result, int resultSize);
// groupList (DBPRIV_GROUPLIST_SIZE bytes) receives user's groups in the user
// database userDbDir, joined by tabs (UserMgrListUserGroup). 0, or -1 with
// groupList empty (the lower modules write the messages; a null groupList
// gives -1 silently).
int GetGroupListForUser(const char *user, char *groupList, const char *userDbDir);
// dir (DBPRIV_DIR_SIZE bytes) receives "UserDbDir" of setup.conf in privDir
// (a directory path ending in the separator). 0 or -1 with a message.
int GetUserDbDir(char *dir, const char *privDir);
