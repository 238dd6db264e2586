// The login program's pieces: the password file of the administration
// accounts, the count of failed logins that slows down password guessing,
// and the cookies a login, a logout and a language choice send.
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

// ---- failed logins ---------------------------------------------------------------
// Failed logins are counted per pair (a lower-cased name and the client's
// REMOTE_ADDR) and per name, in muntserv/sessmgr/throttle, shared by every
// login process under an exclusive lock on "throttle.lock" beside it. One
// entry a line, "<kind> <time> <addr> <name>": kind "F" a failed login, "P"
// a refusal of the pair, "N" a refusal of the name (addr: where the failure
// that started it came from); time in seconds since 1970; in addr and name
// every byte but letters, digits, ".", "_", "-" and ":" is written as "%XX",
// so a name holds no blank or line end that could forge an entry. Entries
// older than the window are dropped on every rewrite.
enum {
    SESSMGR_THROTTLE_WINDOW = 900, // seconds a failure counts and a refusal lasts
    SESSMGR_THROTTLE_PAIR_MAX = 5, // failures of one name from one address
    SESSMGR_THROTTLE_NAME_MAX = 20 // failures of one name from all addresses
};
// out (1024 bytes) = muntDir + "muntserv/sessmgr/throttle".
int SessMgrThrottlePath(const char *muntDir, char *out);
// Before a password is checked (name lower-cased, addr the client's
// REMOTE_ADDR, "" when unknown; both any bytes). *fRefused becomes 1 when
// the pair or the name is refused: the pair after PAIR_MAX failures, the
// name after NAME_MAX, for the window from the failure that reached the
// limit. Otherwise 0, and the attempt is already recorded as a failure (so
// that parallel attempts cannot pass a limit); the failure that reaches a
// limit also starts its refusal. -1 with a message when the file cannot be
// locked, read or written; a refusal stands even when only the rewrite that
// drops old entries failed.
int SessMgrThrottleAttempt(const char *muntDir, const char *name, const char *addr, int64_t now, int *fRefused);
// After the password of an attempt that SessMgrThrottleAttempt let through
// at now matched: forgets the pair's failures and refusal, and a refusal
// of the name that this attempt's own record started. 0 or -1 as above.
int SessMgrThrottleReset(const char *muntDir, const char *name, const char *addr, int64_t now);

// ---- cookies ---------------------------------------------------------------------
// The "DEVUZUZI" header line for lang: the other preference fields are
// taken from oldCookie when it holds all seven fields (each invalid field
// replaced by its default, as every page reads them), else the defaults.
int SessMgrPrefCookie(const char *lang, const char *oldCookie, int64_t now, char *out, int size);
// The "DOREZEZ" header line of a login: key!name!A-or-U!loc.
int SessMgrLoginCookie(const char *key, const char *name, const char *level, const char *loc, char *out,
                       int size);
// The "DOREZEZ" header line that removes the login cookie.
int SessMgrClearCookie(int64_t now, char *out, int size);
