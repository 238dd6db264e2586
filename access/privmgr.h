// Privilege files: one "<object>.priv" a privileged object in a privilege
// directory, read under a shared lock on "<object>.lock", which must exist
// (it is never created here, so a missing one refuses every check). Formats
// in access/acctfmt.h; messages go to stderr with the tag "[privmgr]".
#pragma once

#include "access/acctfmt.h"

// One privilege of an object, 778021 bytes: caller-owned, usually malloc'ed.
struct PrivRec {
    char privName[PRIV_NAME_MAX + 1];
    char allowUserList[PRIV_USERLIST_SIZE];
    char allowGroupList[PRIV_GROUPLIST_SIZE];
    char denyUserList[PRIV_USERLIST_SIZE];
    char denyGroupList[PRIV_GROUPLIST_SIZE];
};

// 0 when user (or one of the tab-separated groupList) holds privilege priv
// on objName in dir, by the precedence root/owner, user deny, user allow,
// group deny, group allow; -1 when it is not held or cannot be decided.
// "root" and the owner are compared ignoring case (an empty user is the
// owner of an object whose owner field is empty), list entries exactly.
// user or groupList may be empty, not both; none may be null. A refusal by
// the lists writes no message; a check that cannot be made writes one.
int PrivMgrChk(const char *dir, const char *objName, const char *priv, const char *user, const char *groupList);
// Fills rec's four lists from the first line whose name equals rec->privName
// (exact; set by the caller, 1 to 20 bytes); later lines are not read. 0, or
// -1 with a message (null argument, invalid privName or objName, no file, no
// lock file, no such privilege, a malformed or overlong line before it).
int PrivMgrGetPriv(const char *dir, const char *objName, PrivRec *rec);
enum { PRIV_TEXT_SIZE = 1024 }; // the description and owner buffers of PrivMgrListPriv
// Copies the header's description and owner into descp and owner (each
// PRIV_TEXT_SIZE bytes, cut silently; either may be null but not both). The
// owner is the rest of the header line after the second separator. 0 or -1
// with a message (no lock file, no file, no header, a malformed header).
int PrivMgrListPriv(const char *dir, const char *objName, char *descp, char *owner);
// 1 when every given (non-null) input keeps its rule, else 0 with the first
// complaint on stderr. Order: objName, descp, privName, then user, else group.
int PrivMgrChkInput(const char *privName, const char *objName, const char *descp, const char *user,
                    const char *group);

// A name list parsed from a privilege field: at most PRIV_LIST_MAX_ENTRIES
// kept entries, each pointing into the parsed text (not NUL-terminated).
// About 16 KB: callers allocate it.
struct PrivNameList {
    int n;
    struct {
        const char *name;
        int len;
    } entry[PRIV_LIST_MAX_ENTRIES];
};
// Parses list (cut at its first newline) as a user list (fGroup 0) or a
// group list (fGroup 1): entries split at tabs, empty ones, too long ones
// and those that break the name rule dropped (the rule may complain). 0, or
// -1 with "listStr is too long for parse" when the text before the newline
// reaches its field size (PRIV_USERLIST_SIZE, PRIV_GROUPLIST_SIZE), or -1
// for a null argument. out refers to list, which must outlive it.
int PrivMgrParseNameList(const char *list, int fGroup, PrivNameList *out);
// 1 when name (exact case) is one of list's entries, else 0.
int PrivMgrInNameList(const PrivNameList *list, const char *name);
