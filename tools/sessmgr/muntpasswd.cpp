// muntpasswd <serverRoot> <name> <admin|user>: adds an administration
// account or changes its password and level. The password is the first
// line of standard input, so that it never shows in a process list.
#include <cstdio>
#include <cstring>

#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

int Usage()
{
    ErrMsg("usage: muntpasswd <serverRoot> <name> <admin|user>\n"
                    "       (the password is read from the first line of standard input)\n");
    return 2;
}

// The first line of standard input without its line end; -1 when there is
// none or it is longer than a password may be.
int ReadPassword(char *buf, int size)
{
    if (!fgets(buf, size, stdin))
        return -1;
    size_t len = strlen(buf);
    bool hasEnd = len > 0 && buf[len - 1] == '\n';
    if (!hasEnd && len == (size_t)size - 1 && !feof(stdin))
        return -1;
    TProcChomp(buf);
    len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\r')
        buf[len - 1] = '\0';
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    PlatProcessInit();
    if (argc != 4)
        return Usage();
    char root[FIO_PATH_MAX], name[SESSMGR_NAME_MAX + 2];
    if (FIOGenFullPath(argv[1], root) != 0) {
        ErrMsg("[muntpasswd] ERROR: no such server root: %s\n", argv[1]);
        return 1;
    }
    TProcStrCopy(name, argv[2], sizeof name);
    if (strlen(argv[2]) > SESSMGR_NAME_MAX || SessMgrNormalizeName(name) != 0) {
        ErrMsg("[muntpasswd] ERROR: invalid user name: %s (1 to %d of letters, digits, '_', '-', '.'; "
                        "not starting with '.')\n", argv[2], SESSMGR_NAME_MAX);
        return 1;
    }
    const char *level = argv[3];
    if (!SessMgrIsValidLevel(level)) {
        ErrMsg("[muntpasswd] ERROR: invalid level: %s (admin or user)\n", level);
        return 1;
    }
    char password[SESSMGR_PASS_MAX + 2];
    if (ReadPassword(password, sizeof password) != 0 || !password[0]) {
        ErrMsg("[muntpasswd] ERROR: the password (1 to %d bytes) must be the first line of standard "
                        "input\n", SESSMGR_PASS_MAX);
        return 1;
    }
    int fAdded = 0;
    if (SessMgrSetUser(root, name, password, level, &fAdded) != 0) {
        ErrMsg("[muntpasswd] ERROR: fail to store user %s\n", name);
        return 1;
    }
    printf("%s user %s (%s)\n", fAdded ? "added" : "changed", name, level);
    return 0;
}
