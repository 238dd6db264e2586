// The login program's pieces: the password file of the administration
// accounts and the cookies a login, a logout and a language choice send.
#pragma once

#include <cstdint>

enum {
    SESSMGR_NAME_MAX = 64,     // characters of a user name
    SESSMGR_PASS_MAX = 511,    // bytes of a password (what crypt(3) takes)
    SESSMGR_HASH_SIZE = 384,   // a stored hash with its NUL
    SESSMGR_LEVEL_SIZE = 8,    // "admin" or "user" with its NUL
    SESSMGR_LOC_SIZE = 1024,   // profile directory relative to muntserv/
    SESSMGR_HEADER_SIZE = 4096 // one Set-Cookie line
};

// ---- accounts ------------------------------------------------------------------
// Lower-cases name in place; 0 when it then keeps the account-name rule
// (1 to SESSMGR_NAME_MAX of letters, digits, "_", "-", ".", not starting
// with "." so that it can never name a parent or hidden directory), else -1.
int SessMgrNormalizeName(char *name);
// 1 for "admin" and "user", else 0.
int SessMgrIsValidLevel(const char *level);
// out (1024 bytes) = muntDir + "muntserv/sessmgr/passwd".
int SessMgrPasswdPath(const char *muntDir, char *out);
// The user's profile directory relative to muntserv/: "accmgr/profile/<name>/",
// or under "accmgr_LDAP/" when the server runs on a directory (muntserv/acct.ldap).
int SessMgrProfileLoc(const char *muntDir, const char *name, char *out, int size);
// A fresh yescrypt hash of password into hash (SESSMGR_HASH_SIZE bytes).
int SessMgrHashPassword(const char *password, char *hash, int size);
// 1 when password hashes to hash (compared in constant time), else 0.
int SessMgrVerifyPassword(const char *password, const char *hash);
// 0 when name (already normalized) and password match a line of the password
// file, with the user's level copied to level; -1 otherwise. A name that is
// not in the file costs one hash as well, so the time taken does not tell
// which names exist.
int SessMgrCheckLogin(const char *muntDir, const char *name, const char *password, char *level, int levelSize);
// Adds the user or replaces the user's hash and level, rewriting the file
// under a temporary name (permissions 0600) and renaming it into place.
// *fAdded becomes 1 for a new user, 0 for a changed one.
int SessMgrSetUser(const char *muntDir, const char *name, const char *password, const char *level,
                   int *fAdded);

// ---- cookies ---------------------------------------------------------------------
// The expiry text of a cookie: the UTC date of now with the year moved by
// yearDelta, as "%a %d-%m-%Y %H:%M:%S GMT". 29 February of a year that
// has none becomes 1 March; the weekday is that of the moved date.
int SessMgrCookieDate(int64_t now, int yearDelta, char *out, int size);
// The "DEVUZUZI" header line for lang: the other preference fields are
// taken from oldCookie when it holds all seven fields (each invalid field
// replaced by its default, as every page reads them), else the defaults.
int SessMgrPrefCookie(const char *lang, const char *oldCookie, int64_t now, char *out, int size);
// The "DOREZEZ" header line of a login: key!name!A-or-U!loc.
int SessMgrLoginCookie(const char *key, const char *name, const char *level, const char *loc, char *out,
                       int size);
// The "DOREZEZ" header line that removes the login cookie.
int SessMgrClearCookie(int64_t now, char *out, int size);
