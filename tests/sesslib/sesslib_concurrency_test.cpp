// Several real processes work on one session database at once, as the
// server's administration programs do.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/flock.h"
#include "sesslib/sesslib.h"
#include "tests/support/testsupport.h"

namespace {

// Eight worker processes and one watcher are forked, so nine children share the database at once.
const int kProcesses = 8;
const auto kRunTime = std::chrono::seconds(3);
// One hour is far longer than kRunTime, so no session made during the run can expire. IsDbLine
// therefore requires every line to end in exactly "\t3600".
const int kTimeout = 3600;
// Caps how many keys a worker keeps alive at once. Below three live keys a worker always creates.
const size_t kMaxLivePerProcess = 12;

// A well-formed line is 32 lowercase hex digits, a tab and "3600": 37 bytes in all.
// find_first_not_of returns 32 only when the tab at index 32 is the first non-hex byte, which
// proves the first 32 bytes are all hex.
bool IsDbLine(const std::string &line)
{
    if (line.size() != 32 + 1 + 4 || line.substr(32) != "\t3600")
        return false;
    return line.find_first_not_of("0123456789abcdef") == 32;
}

// Reads the database under a shared lock and checks every line.
std::string CheckDbWhole(const std::string &dir)
{
    // The read is made under a shared lock on sess.lock. A torn or unterminated line then counts
    // as a failure of the writers, not as a race of this reader.
    FLockScope lock;
    if (lock.Take((dir + "sess.lock").c_str(), FLOCK_SHARED) != 0)
        return "shared lock failed";
    std::string db = ts::ReadFile(dir + "sess.db");
    // An empty database passes. Otherwise its last byte must be a line feed.
    if (!db.empty() && db.back() != '\n')
        return "database ends inside a line";
    std::istringstream in(db);
    for (std::string line; std::getline(in, line);)
        if (!IsDbLine(line))
            return "torn line: '" + line + "'";
    return "";
}

// One process's share of the work; returns its failures, one a line.
std::string Worker(const std::string &dir, int id, std::vector<std::string> *live)
{
    // Seeding with the id gives each worker its own repeatable sequence of choices. How far
    // through that sequence a worker gets still depends on timing.
    std::mt19937 rng(1000 + id);
    // Maps each key this worker made to the SID it gave. A check can then confirm that the library
    // returned this session's SID and not another's.
    std::map<std::string, std::string> sidOf;
    std::ostringstream failures;
    // Makes every SID unique across all workers, for example "p3_17:user".
    int serial = 0;
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    while (std::chrono::steady_clock::now() < end) {
        // Values 0-2 create, 3-6 check, 7-8 delete and 9 scans the whole database. At the cap, a
        // 0-2 falls through to a check. With fewer than three live keys the create branch always
        // wins, so the check and delete branches never index an empty vector.
        int op = (int)(rng() % 10);
        if (live->size() < 3 || (op < 3 && live->size() < kMaxLivePerProcess)) {
            std::string sid = "p" + std::to_string(id) + "_" + std::to_string(serial++) + ":user";
            char key[SESS_KEY_SIZE];
            if (SessNew(dir.c_str(), sid.c_str(), "127.0.0.1", kTimeout, key, 0) != 0) {
                failures << "SessNew failed\n";
                continue;
            }
            // live belongs to the caller, so the keys still held when the time runs out reach the
            // child's live.<id> file.
            live->push_back(key);
            sidOf[key] = sid;
        } else if (op < 7) {
            const std::string &key = (*live)[rng() % live->size()];
            char sid[SESS_SID_SIZE] = "";
            // The touch flag is chosen at random, mixing read-only checks with refreshing ones.
            if (SessChk(dir.c_str(), key.c_str(), (int)(rng() % 2), sid, nullptr) != 0)
                failures << "live session lost: " << key << "\n";
            else if (sidOf[key] != sid)
                failures << "wrong SID for " << key << ": " << sid << "\n";
        } else if (op < 9) {
            size_t i = rng() % live->size();
            std::string key = (*live)[i];
            // The key leaves live before SessDel, so it is never counted as expected even if the
            // delete fails.
            live->erase(live->begin() + (long)i);
            if (SessDel(dir.c_str(), key.c_str()) != 0)
                failures << "SessDel failed: " << key << "\n";
            else if (SessChk(dir.c_str(), key.c_str(), 0, nullptr, nullptr) == 0)
                failures << "deleted session still valid: " << key << "\n";
        } else {
            std::string problem = CheckDbWhole(dir);
            if (!problem.empty())
                failures << problem << "\n";
        }
    }
    return failures.str();
}

// Looks for the database without the lock, as often as it can: a rewrite
// must never leave a moment without one.
std::string Watcher(const std::string &dir)
{
    // The loop deliberately takes no lock. It runs access() as fast as it can and counts every
    // instant that sess.db is absent.
    const std::string db = dir + "sess.db";
    const auto end = std::chrono::steady_clock::now() + kRunTime;
    long misses = 0;
    while (std::chrono::steady_clock::now() < end)
        if (access(db.c_str(), F_OK) != 0)
            misses++;
    return misses ? "database missing " + std::to_string(misses) + " times\n" : "";
}

TEST(SessConcurrency, ProcessesCreateCheckAndDeleteWithoutLoss)
{
    // The lock file and an empty database exist before any fork, so no child has to create them.
    ts::TempDir tmp("sessconc");
    const std::string dir = tmp.path() + "sessmgr/";
    ts::MakeDirs(dir);
    ts::WriteFile(dir + "sess.lock", "");
    ts::WriteFile(dir + "sess.db", "");

    std::vector<pid_t> children;
    for (int id = 0; id <= kProcesses; id++) { // the last one only watches
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Refused checks of deleted sessions write their messages: keep
            // them out of the test's output.
            int devnull = open("/dev/null", O_WRONLY);
            // Only the child's stderr is redirected; the parent's stderr is untouched.
            dup2(devnull, 2);
            std::vector<std::string> live;
            std::string failures = id < kProcesses ? Worker(dir, id, &live) : Watcher(dir);
            std::string keys;
            for (const auto &k : live)
                keys += k + "\n";
            // Results pass to the parent through files named by id. The watcher's live file is
            // empty.
            ts::WriteFile(tmp.path() + "live." + std::to_string(id), keys);
            ts::WriteFile(tmp.path() + "failures." + std::to_string(id), failures);
            // _exit ends the child without unwinding its stack, so the child never destroys its
            // copy of tmp.
            _exit(failures.empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    // Index i equals the child's id, because pids were pushed in fork order.
    for (size_t i = 0; i < children.size(); i++) {
        int status = 0;
        ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << i << ":\n" << ts::ReadFile(tmp.path() + "failures." + std::to_string(i));
    }

    // The union of every child's remaining keys must equal the set of keys found in the database.
    std::set<std::string> expected;
    for (int id = 0; id <= kProcesses; id++) {
        std::istringstream in(ts::ReadFile(tmp.path() + "live." + std::to_string(id)));
        for (std::string key; std::getline(in, key);)
            expected.insert(key);
    }
    std::set<std::string> inDb;
    std::istringstream db(ts::ReadFile(dir + "sess.db"));
    for (std::string line; std::getline(db, line);) {
        EXPECT_TRUE(IsDbLine(line)) << line;
        inDb.insert(line.substr(0, 32));
    }
    EXPECT_EQ(inDb, expected);

    std::set<std::string> files;
    // Session files lie one level down in sessfile/<subdir>/. A leftover file of a deleted session
    // would make this set differ.
    for (const auto &sub : ts::ListDir(dir + "sessfile/"))
        for (const auto &name : ts::ListDir(dir + "sessfile/" + sub + "/"))
            files.insert(name);
    EXPECT_EQ(files, expected) << "every live session has its file, and no other file is left";

    std::vector<std::string> names = ts::ListDir(dir);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"sess.db", "sess.lock", "sessfile"}));
    // Each survivor was made with a one-hour timeout and must still be valid.
    for (const auto &key : expected)
        EXPECT_EQ(SessChk(dir.c_str(), key.c_str(), 1, nullptr, nullptr), 0) << key;
}

} // namespace
