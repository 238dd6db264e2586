// The account managers' own files, and the careful writing of every account
// file, shared by the account managers (bin/accmgr, bin/accmgr_ldap) and the
// administrator's command (bin/muntacct). The group database and privilege
// file layouts are in access/acctfmt.h.
//
// Data directory of an account manager (muntserv/accmgr/ or
// muntserv/accmgr_LDAP/):
//   users.conf      one user a line: the name at the line's first byte,
//                   blanks, the level word "admin" or "user" (any letter
//                   case), then optionally blanks and the description to the
//                   end of the line. "#" at the first byte starts a comment
//                   line; empty lines are skipped. Written with LF, one blank
//                   between the fields.
//   dirgroups.conf  (accmgr_LDAP/ only) the directory groups that stand in for
//                   an LDAP directory's: one user a line, the user name and
//                   then each group name, every name preceded by a tab but the
//                   first. Comments and empty lines as in users.conf.
//   profile/<name>/ each user's profile directory.
// Each file beside a lock file named by the file followed by ACCT_LOCK_SUFFIX,
// which every writer locks exclusively; readers need no lock, since a file
// is only ever replaced whole by a rename.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "access/acctfmt.h"
#include "base/platform.h"

class FLockScope;

// Below the server root, and below its muntserv/ directory.
#define ACCT_MUNTSERV_DIR "muntserv" PATH_SEP_STR
#define ACCT_ACCMGR_DIR "accmgr" PATH_SEP_STR
#define ACCT_ACCMGR_LDAP_DIR "accmgr_LDAP" PATH_SEP_STR
#define ACCT_PRIVMGR_DIR "privmgr" PATH_SEP_STR
// In muntserv/: present when the LDAP account manager is in force.
#define ACCT_LDAP_MARKER "acct.ldap"
// The key of the privilege directory's setup.conf naming the user-database
// directory (the group database's home).
#define ACCT_USERDB_KEY "UserDbDir"

#define ACCT_USERS_FILE "users.conf"
#define ACCT_DIRGROUPS_FILE "dirgroups.conf"
#define ACCT_PROFILE_DIR "profile" PATH_SEP_STR
#define ACCT_LEVEL_ADMIN "admin"
#define ACCT_LEVEL_USER "user"

enum {
    ACCT_DESCP_MAX = 50,     // bytes of a user's description the bridge keeps
    ACCT_GROUPS_MAX = 64999, // bytes of a group list the bridge keeps
};

struct AcctUser {
    std::string name;
    std::string level; // as stored: "admin" or "user" in any letter case
    std::string descp;
};

// The lines of a text file, without their line ends (LF, or CR LF).
using AcctLines = std::vector<std::string>;

// ---- files --------------------------------------------------------------------
// Reads path byte for byte into lines. A missing file gives no lines and
// *fExists 0 (fExists may be null). 0, or -1 with a "[tag]" message.
int AcctReadLines(const char *path, AcctLines *lines, int *fExists, const char *tag);
// Replaces path with data through a temporary file in its directory and a
// rename, so that a reader finds the old file or the new one. The file keeps
// the permission bits of the file it replaces; a new one gets 0600 (the web
// server runs as the files' owner). 0, or -1 with a "[tag]" message.
int AcctWriteFile(const char *path, std::string_view data, const char *tag);
// AcctWriteFile of every line followed by LF.
int AcctWriteLines(const char *path, const AcctLines &lines, const char *tag);
// Creates lockPath empty (0600) when missing and takes the lock (FLOCK_SHARED
// or FLOCK_EXCLUSIVE), waiting until it is granted; it is held until lock
// goes. 0, or -1 with a "[tag]" message.
int AcctLock(const char *lockPath, int mode, FLockScope *lock, const char *tag);

// ---- names ----------------------------------------------------------------------
// 1 when name keeps the user-name rule (UserMgrChkUserNameRule) and holds no
// control byte (0x12 would split an account file's fields) and is not "."
// or ".." (a profile directory must lie below profile/); else 0 with the
// rule's message or a "[tag]" one.
int AcctCheckUserName(const char *name, const char *tag);
// 1 when name keeps the group-name rule (GroupDBChkGroupNameRule) and holds
// no control byte; else 0 with a message as above.
int AcctCheckGroupName(const char *name, const char *tag);
// 1 when descp fits a user record: at most ACCT_DESCP_MAX bytes, no control
// byte, not starting with a blank (the key-and-value answer would lose it);
// else 0 with a "[tag]" message.
int AcctCheckUserDescp(const char *descp, const char *tag);
// 1 when word is "admin" or "user" in any letter case, else 0.
int AcctIsLevel(std::string_view word);

// ---- users.conf and dirgroups.conf lines -----------------------------------------
// 1 for a user line (filled into *out), 0 for a comment or empty line, -1 for
// a damaged line (the name rule may write its message).
int AcctUserLineParse(std::string_view line, AcctUser *out);
// The users.conf line of u, without line end.
std::string AcctUserLineFormat(const AcctUser &u);
// Looks name up (exact case; the first line of a name counts). Returns the
// index of its line in lines, or -1 when it is not there. *badLine receives
// the number (from 1) of the first damaged line of the whole file, 0 when
// there is none; callers refuse a damaged file.
int AcctUsersFind(const AcctLines &lines, std::string_view name, AcctUser *out, int *badLine);
// 1 for a user line of dirgroups.conf (name and the groups after its first
// tab, possibly empty), 0 for a comment or empty line, -1 for a damaged one.
int AcctDirGroupsLineParse(std::string_view line, std::string_view *name, std::string_view *groups);
// As AcctUsersFind for dirgroups.conf: the index of name's line or -1, and
// the first damaged line in *badLine.
int AcctDirGroupsFind(const AcctLines &lines, std::string_view name, std::string_view *groups, int *badLine);
// The non-empty names of a tab-separated list joined by single tabs, whole
// names only, at most max bytes; *fCut is set to 1 when names were left out.
std::string AcctJoinNames(std::string_view list, size_t max, int *fCut);

// ---- directories ------------------------------------------------------------------
// out (FIO_PATH_MAX bytes): the user-database directory, home of the group
// database: "UserDbDir" of muntservDir's privmgr/setup.conf when it is set,
// else muntservDir + "accmgr/"; it ends in the separator. muntservDir ends in
// the separator. 0, or -1 with a "[tag]" message.
int AcctUserDbDir(const char *muntservDir, char *out, const char *tag);
// out (FIO_PATH_MAX bytes): the data directory of the account manager in
// force: muntservDir + "accmgr_LDAP/" when the marker "acct.ldap" is there,
// else muntservDir + "accmgr/".
void AcctDataDir(const char *muntservDir, char *out);
// groups receives user's groups in the group database of the user-database
// directory (AcctUserDbDir), joined by tabs, whole names within
// ACCT_GROUPS_MAX bytes; no group database yet means no groups. 0, or -1
// with a "[tag]" message.
int AcctUserGroups(const char *muntservDir, const char *user, std::string *groups, const char *tag);
// Creates dataDir + "profile/" + name + "/" when missing. 0, or -1 with a
// "[tag]" message.
int AcctMakeProfileDir(const char *dataDir, const char *name, const char *tag);
