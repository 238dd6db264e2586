// muntacct <root> <area> <verb> ...: the administrator's command for the
// account manager's users, the group database, privilege files and the LDAP
// stand-in's directory groups. Exit code 0 done, 1 failed (message on
// standard error), 2 bad command line (usage on standard error). It runs only
// as the owner of the root's muntserv/ directory, the account the web server
// reads the files as.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/accmgr/acctstore.h"
#include "tools/muntacct/muntacct.h"

namespace {

const char kUsage[] =
    "usage: muntacct <root> user add <name> admin|user [--descp TEXT]\n"
    "       muntacct <root> user remove <name>\n"
    "       muntacct <root> user show <name>\n"
    "       muntacct <root> user list\n"
    "       muntacct <root> group add <group> <user>\n"
    "       muntacct <root> group remove <group> <user>\n"
    "       muntacct <root> group show <group>\n"
    "       muntacct <root> group list\n"
    "       muntacct <root> priv set <object> <privName> [--owner NAME] [--descp TEXT]\n"
    "                [--allow-user NAME]... [--allow-group NAME]... [--deny-user NAME]... [--deny-group NAME]...\n"
    "       muntacct <root> priv show <object>\n"
    "       muntacct <root> dirgroups set <user> [GROUP]...\n"
    "       muntacct <root> dirgroups show <user>\n";

int Usage(const char *why)
{
    if (why)
        ErrMsg("[%s] ERROR: %s\n", MUNTACCT_TAG, why);
    fputs(kUsage, stderr);
    return 2;
}

// The grammar: positional arguments (maxArgs -1: any number from minArgs)
// and the options each subcommand takes; a repeatable option may be given
// many times.
struct Grammar {
    const char *area;
    const char *verb;
    int minArgs;
    int maxArgs;
    const char *opts[4];
    const char *repeatable[4];
};

const Grammar kGrammar[] = {
    {"user", "add", 2, 2, {"--descp"}, {}},
    {"user", "remove", 1, 1, {}, {}},
    {"user", "show", 1, 1, {}, {}},
    {"user", "list", 0, 0, {}, {}},
    {"group", "add", 2, 2, {}, {}},
    {"group", "remove", 2, 2, {}, {}},
    {"group", "show", 1, 1, {}, {}},
    {"group", "list", 0, 0, {}, {}},
    {"priv", "set", 2, 2, {"--owner", "--descp"}, {"--allow-user", "--allow-group", "--deny-user", "--deny-group"}},
    {"priv", "show", 1, 1, {}, {}},
    {"dirgroups", "set", 1, -1, {}, {}},
    {"dirgroups", "show", 1, 1, {}, {}},
};

bool InList(const char *const *list, const std::string &word)
{
    for (int i = 0; i < 4 && list[i]; i++)
        if (word == list[i])
            return true;
    return false;
}

// Parses argv[2..] into cmd. 0, or 2 after the usage text.
int ParseCommand(int argc, char **argv, MuntAcctCmd *cmd)
{
    if (argc < 4)
        return Usage(nullptr);
    cmd->area = argv[2];
    cmd->verb = argv[3];
    const Grammar *g = nullptr;
    for (const Grammar &row : kGrammar)
        if (cmd->area == row.area && cmd->verb == row.verb)
            g = &row;
    if (!g)
        return Usage("unknown command");
    for (int i = 4; i < argc; i++) {
        std::string word = argv[i];
        if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            bool single = InList(g->opts, word);
            if (!single && !InList(g->repeatable, word))
                return Usage(("unknown option: " + word).c_str());
            if (i + 1 >= argc)
                return Usage(("no value for option: " + word).c_str());
            auto &values = cmd->opts[word];
            if (single && !values.empty())
                return Usage(("option given twice: " + word).c_str());
            values.push_back(argv[++i]);
        } else {
            cmd->args.push_back(word);
        }
    }
    int n = (int)cmd->args.size();
    if (n < g->minArgs || (g->maxArgs >= 0 && n > g->maxArgs))
        return Usage("wrong number of arguments");
    if (cmd->area == "user" && cmd->verb == "add" && cmd->args[1] != ACCT_LEVEL_ADMIN &&
        cmd->args[1] != ACCT_LEVEL_USER)
        return Usage("the level is admin or user");
    return 0;
}

// Resolves the root and refuses to go on as anyone but the owner of its
// muntserv/ directory: a file written by another account could be
// unreadable to the web server.
int SetRoot(const char *arg, MuntAcctRoot *r)
{
    if (FIOGenFullPath(arg, r->root) != 0) {
        ErrMsg("[%s] ERROR: no such server root: %s\n", MUNTACCT_TAG, arg);
        return -1;
    }
    TProc_snprintf(r->muntservDir, FIO_PATH_MAX, "%s%s", r->root, ACCT_MUNTSERV_DIR);
    if (strlen(r->muntservDir) > FIO_PATH_MAX / 2 || !PlatIsDir(r->muntservDir)) {
        ErrMsg("[%s] ERROR: not a server root (no %s directory): %s\n", MUNTACCT_TAG, ACCT_MUNTSERV_DIR,
                r->root);
        return -1;
    }
    if (PlatOwnedByMe(r->muntservDir) != 1) {
        char owner[256] = "?", me[256] = "?";
        PlatFileOwnerName(r->muntservDir, owner, sizeof owner);
        PlatEffectiveUserName(me, sizeof me);
        ErrMsg("[%s] ERROR: run muntacct as %s, the owner of %s, not as %s\n", MUNTACCT_TAG, owner,
                r->muntservDir, me);
        return -1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    PlatProcessInit();
    MuntAcctCmd cmd;
    if (ParseCommand(argc, argv, &cmd) != 0)
        return 2;
    MuntAcctRoot r;
    if (SetRoot(argv[1], &r) != 0)
        return 1;
    int rc = cmd.area == "user"    ? MuntAcctUser(r, cmd)
             : cmd.area == "group" ? MuntAcctGroup(r, cmd)
             : cmd.area == "priv"  ? MuntAcctPriv(r, cmd)
                                   : MuntAcctDirGroups(r, cmd);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        ErrMsg("[%s] ERROR: cannot write to standard output\n", MUNTACCT_TAG);
        return 1;
    }
    return rc;
}
