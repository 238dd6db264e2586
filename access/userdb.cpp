#include "access/userdb.h"

#include <cstdio>
#include <cstring>

#include "access/acctfmt.h"
#include "base/errmsg.h"

namespace {

// Bytes that a user name may not hold. Control bytes other than tab, CR and
// LF pass: the rule keeps out what would break a line or a list of the
// account files and what the account managers reserve.
bool IsForbiddenUserByte(unsigned char c)
{
    return c >= 0x80 || strchr("\t\r\n !\"'*+,/:;<=>?[\\]|", c) != nullptr;
}

} // namespace

int UserMgrChkUserNameRule(const char *name)
{
    if (!name)
        return 0;
    size_t len = strlen(name);
    if (len < 1 || len > USERDB_NAME_MAX) {
        ErrMsg("[userdb] ERROR: user name length error: (%d)\n", (int)len);
        return 0;
    }
    for (size_t i = 0; i < len; i++) {
        if (IsForbiddenUserByte((unsigned char)name[i])) {
            ErrMsg("[userdb] ERROR: illegal char in user name: %c\n", name[i]);
            return 0;
        }
    }
    return 1;
}
