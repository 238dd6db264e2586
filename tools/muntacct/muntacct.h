// The administrator's command bin/muntacct: users of the account manager in
// force, groups of the group database, privileges of objects, and the LDAP
// stand-in's directory groups. Each subcommand returns the program's exit
// code: 0 done, 1 failed with a "[muntacct]" message (or a name rule's) on
// standard error.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/fileio.h"

#define MUNTACCT_TAG "muntacct"

// The server root the command works on; both paths end in the separator.
struct MuntAcctRoot {
    char root[FIO_PATH_MAX];
    char muntservDir[FIO_PATH_MAX];
};

// One parsed command line: "user add joe user --descp X" gives area "user",
// verb "add", args {"joe", "user"} and opts {"--descp": {"X"}}.
struct MuntAcctCmd {
    std::string area;
    std::string verb;
    std::vector<std::string> args;
    std::map<std::string, std::vector<std::string>> opts;
    // The first value of an option, or null when it was not given.
    const char *Opt(const char *name) const
    {
        auto it = opts.find(name);
        return it == opts.end() || it->second.empty() ? nullptr : it->second[0].c_str();
    }
};

// "user": add, remove, show, list; "dirgroups": set, show.
int MuntAcctUser(const MuntAcctRoot &r, const MuntAcctCmd &cmd);
int MuntAcctDirGroups(const MuntAcctRoot &r, const MuntAcctCmd &cmd);
// "group": add, remove, show, list.
int MuntAcctGroup(const MuntAcctRoot &r, const MuntAcctCmd &cmd);
// "priv": set, show.
int MuntAcctPriv(const MuntAcctRoot &r, const MuntAcctCmd &cmd);

// Removes user from every member list of the group database (a group left
// without members goes too); *nGroups receives the number of groups it left.
// 0, or -1 with a message.
int MuntAcctDropFromGroups(const MuntAcctRoot &r, const char *user, int *nGroups);
