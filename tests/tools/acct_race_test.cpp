// Readers and the administrator's command at the same time: muntacct
// rewrites a privilege file and the group database in a loop of real
// processes while this process reads them through library access; every
// read must be one complete version, never a torn file.
#include "tests/tools/acct_fixture.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "access/groupdb.h"
#include "access/privmgr.h"

namespace {

// Adds nothing to AcctTest; it gives the race test its own suite name on the same scratch root.
class AcctRaceTest : public AcctTest {};

// The expected contents of one version of privilege muntpriv of object docs, together with the
// muntacct arguments that write it.
struct Version {
    std::vector<std::string> args; // of "priv set"
    std::string descp, owner, allowUser, allowGroup, denyUser, denyGroup;
};

// Joins prefix0 to prefix(n-1) with tabs, the form in which a reader returns a name list;
// Names("allowA", 3) gives "allowA0\tallowA1\tallowA2", and n of 0 gives "".
std::string Names(const std::string &prefix, int n)
{
    std::string list;
    for (int i = 0; i < n; i++)
        list += (i ? "\t" : "") + prefix + std::to_string(i);
    return list;
}

// A version of the privilege whose every field differs from the other's,
// so that a record mixed from two versions shows.
Version MakeVersion(const std::string &tag, int nAllow, int nDeny)
{
    Version v;
    v.descp = "Docs " + tag;
    v.owner = "owner" + tag;
    v.allowUser = Names("allow" + tag, nAllow);
    v.allowGroup = "group " + tag;
    v.denyUser = Names("deny" + tag, nDeny);
    v.denyGroup = "denied " + tag;
    // Each user goes in as its own --allow-user or --deny-user, in index order, so the list
    // muntacct writes equals what Names builds for the same tag and count.
    v.args = {"priv", "set", "docs", "muntpriv", "--descp", v.descp, "--owner", v.owner, "--allow-group", v.allowGroup,
              "--deny-group", v.denyGroup};
    for (int i = 0; i < nAllow; i++)
        v.args.insert(v.args.end(), {"--allow-user", "allow" + tag + std::to_string(i)});
    for (int i = 0; i < nDeny; i++)
        v.args.insert(v.args.end(), {"--deny-user", "deny" + tag + std::to_string(i)});
    return v;
}

// One line of the writer script: "$M" is the muntacct path from the environment, and each argument
// is single-quoted so blanks in names such as "group A" stay one argument. No argument used here
// contains a quote. "|| exit 1" ends the script at the first failing run, which the test sees as
// the writer's exit code.
std::string ShellLine(const std::string &root, const std::vector<std::string> &args)
{
    std::string line = "\"$M\" '" + root + "'";
    for (const std::string &a : args)
        line += " '" + a + "'";
    return line + " >/dev/null || exit 1\n";
}

TEST_F(AcctRaceTest, ReadersNeverSeeATornPrivilegeFileOrGroupDatabase)
{
    // A and B differ in list sizes as well as names (400 against 2 allowed users, 3 against 300
    // denied), so the file's length changes with every rewrite and a read of a half-written file
    // could not match either version. Writing A first means the file exists before any reader
    // starts.
    const Version a = MakeVersion("A", 400, 3), b = MakeVersion("B", 2, 300);
    Ok(a.args);
    // joe is in 300 groups that never change; zed comes and goes in "big".
    std::string db;
    // Each group line is name, an empty password field and the tab-separated members.
    for (int i = 0; i < 300; i++)
        db += Numbered("grp", 1000 + i) + kFs + kFs + "ann\tjoe\n";
    ts::WriteFile(AccmgrDir() + "group.db", db + "big" + kFs + kFs + "m1\n");
    std::string joeGroups;
    // The list joe's lookup must return: "grp1000\tgrp1001\t...\tgrp1299", in file order.
    for (int i = 0; i < 300; i++)
        joeGroups += Numbered(i ? "\tgrp" : "grp", 1000 + i);

    const int kLoops = 40;
    // Each pass writes B, adds zed to big, writes A and removes zed again; 40 passes make 160 runs
    // of muntacct, ending on A without zed.
    std::string script = "i=0\nwhile [ $i -lt " + std::to_string(kLoops) + " ]; do\n" + ShellLine(Root(), b.args) +
                         ShellLine(Root(), {"group", "add", "big", "zed"}) + ShellLine(Root(), a.args) +
                         ShellLine(Root(), {"group", "remove", "big", "zed"}) + "i=$((i+1))\ndone\n";
    ts::WriteFile(Root() + "writer.sh", script);

    std::atomic<bool> done{false};
    ts::RunResult writer;
    // The writer runs on its own thread so this thread can read while the files change; done is
    // set only after the whole script has returned.
    std::thread t([&] {
        ts::RunOptions opt;
        opt.env = {{"PATH", "/usr/bin:/bin"}, {"M", MUNTACCT_PATH}};
        opt.timeoutSec = 240;
        writer = ts::Run({"/bin/sh", Root() + "writer.sh"}, opt);
        done = true;
    });

    const std::string privDir = PrivDir(), userDb = AccmgrDir();
    // The record is allocated with malloc and released by free when the unique_ptr goes out of
    // scope.
    auto rec = std::unique_ptr<PrivRec, decltype(&free)>(static_cast<PrivRec *>(malloc(sizeof(PrivRec))), free);
    // 16384 bytes; joe's 300 names of 7 bytes with 299 tabs take 2399, so the list always fits.
    std::string groups(4096 * 4, '\0');
    int reads = 0, failures = 0, torn = 0, seenA = 0, seenB = 0;
    // "reads == 0" guarantees one full round even when the writer finishes before the first check
    // of done.
    while (!done || reads == 0) {
        // Cleared before every read so no list from the previous read can make this one seem to
        // match.
        memset(rec.get(), 0, sizeof(PrivRec));
        strcpy(rec->privName, "muntpriv");
        if (PrivMgrGetPriv(privDir.c_str(), "docs", rec.get()) != 0) {
            failures++;
        } else {
            bool isA = rec->allowUserList == a.allowUser && rec->allowGroupList == a.allowGroup &&
                       rec->denyUserList == a.denyUser && rec->denyGroupList == a.denyGroup;
            bool isB = rec->allowUserList == b.allowUser && rec->allowGroupList == b.allowGroup &&
                       rec->denyUserList == b.denyUser && rec->denyGroupList == b.denyGroup;
            // A record must match one version in all four lists; descriptions and owners are
            // checked apart, through PrivMgrListPriv.
            torn += !isA && !isB;
            seenA += isA;
            seenB += isB;
        }
        char descp[PRIV_TEXT_SIZE], owner[PRIV_TEXT_SIZE];
        if (PrivMgrListPriv(privDir.c_str(), "docs", descp, owner) != 0)
            failures++;
        else if (!(descp == a.descp && owner == a.owner) && !(descp == b.descp && owner == b.owner))
            torn++;

        int count = -1;
        if (GroupDBListOfMember(userDb.c_str(), "joe", groups.data(), (int)groups.size(), &count) != 0)
            failures++;
        else if (groups.c_str() != joeGroups || count != 300)
            torn++;
        if (GroupDBListOfMember(userDb.c_str(), "zed", groups.data(), (int)groups.size(), &count) != 0)
            failures++;
        else if (!(count == 0 && groups[0] == '\0') && !(count == 1 && groups.c_str() == std::string("big")))
            torn++;
        reads++;
    }
    t.join();
    EXPECT_EQ(writer.exitCode, 0) << writer.err;
    EXPECT_EQ(failures, 0) << "of " << reads << " reads";
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    // Both versions having been seen shows that the reads really overlapped the rewrites.
    EXPECT_GT(seenA, 0);
    EXPECT_GT(seenB, 0);
    // The loop ended on version A and without zed.
    EXPECT_EQ(ts::ReadFile(AccmgrDir() + "group.db"), db + "big" + kFs + kFs + "m1\n");
}

} // namespace
