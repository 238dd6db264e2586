/* Stand-in for the server's outside programs in the import benchmark: it
 * returns at once with what imex.cgi expects. As "imex ... validate" it
 * names every part, as "muntctl" it answers "OK", anything else ("imex ...
 * export", the backup) just succeeds. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    const char *slash = strrchr(argv[0], '/');
    const char *name = slash ? slash + 1 : argv[0];
    if (strcmp(name, "muntctl") == 0) {
        fputs("OK\n", stdout);
        return 0;
    }
    if (argc > 2 && strcmp(argv[2], "validate") == 0)
        fputs("Account\nIndex\nSystem\n", stdout);
    return 0;
}
