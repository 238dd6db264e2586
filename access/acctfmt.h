// The account files that the server's account management writes and the
// access modules read: the group database "group.db" and the privilege
// files "<object>.priv", each beside a lock file that readers lock shared
// and writers lock exclusively. One definition for the readers in access/
// and the administrator's command in tools/.
#pragma once

// Between the fields of a line, and between the names of a list.
#define ACCT_FIELD_SEP '\x12'
#define ACCT_LIST_SEP '\t'

// Lock files are named by the file (group database) or the object
// (privilege file) followed by this suffix.
#define ACCT_LOCK_SUFFIX ".lock"

// ---- names ---------------------------------------------------------------------
enum {
    USERDB_NAME_MAX = 321,  // bytes of a user name
    GROUPDB_NAME_MAX = 64,  // bytes of a group name
};

// ---- group database --------------------------------------------------------------
// One group a line: name, 0x12, password field, 0x12, members separated by
// tabs; lines end in LF (CR LF is read too).
#define GROUPDB_FILE "group.db"
enum {
    GROUPDB_LINE_SIZE = 323091, // a line with its line end must fit
};

// ---- privilege files ----------------------------------------------------------------
// Header line: object name, 0x12, description, 0x12, owner. Then one line a
// privilege: name, 0x12, allowed users, 0x12, allowed groups, 0x12, denied
// users, 0x12, denied groups.
#define PRIV_FILE_SUFFIX ".priv"
// The privilege directory's own configuration, with "UserDbDir".
#define PRIV_SETUP_FILE "setup.conf"
// The privilege that grants the use of an index database.
#define PRIV_USE_DB "muntpriv"
enum {
    PRIV_OBJNAME_MAX = 30,
    PRIV_DESCP_MAX = 64,
    PRIV_NAME_MAX = 20,
    PRIV_USERLIST_SIZE = 323000,  // a user list and its NUL
    PRIV_GROUPLIST_SIZE = 66000,  // a group list and its NUL
    PRIV_LINE_SIZE = 778027,      // a line with its line end must fit
    PRIV_LIST_MAX_ENTRIES = 1000, // kept entries of a list that count
};
