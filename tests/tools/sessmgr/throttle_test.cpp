// The count of failed logins: the module with chosen clocks and real
// processes racing for its lock, and sessmgr.cgi refusing, logging and
// forgetting as a guesser and an administrator meet it.
#include <algorithm>
#include <ctime>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/tools/sessmgr/sessmgr_fixture.h"
#include "tools/sessmgr/sessmgr.h"

namespace {

// A fixed clock value for the module tests, so entry times and ages are exact.
const int64_t kT0 = 1700000000;
// The window length in seconds: a failure this old no longer counts, and a refusal ends this long
// after it began.
const int kWindow = SESSMGR_THROTTLE_WINDOW;

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The login program's own lines of standard error, each with its line end
// (the framework may add lines of its own, such as a missing cookie).
std::string SessmgrLines(const std::string &err)
{
    std::string own;
    for (const std::string &line : Lines(err))
        if (line.rfind("[sessmgr] ", 0) == 0)
            own += line + "\n";
    return own;
}

// A server root reduced to what the module needs.
class ThrottleModule : public ::testing::Test {
protected:
    // The module writes its throttle file into this directory.
    void SetUp() override { ts::MakeDirs(dir.path() + "muntserv/sessmgr"); }

    // 1 refused, 0 let through (and counted), -1 failed.
    int Attempt(const std::string &name, const std::string &addr, int64_t now) const
    {
        // Stays -1 when the call fails; any non-zero return is also reported as -1.
        int refused = -1;
        if (SessMgrThrottleAttempt(dir.path().c_str(), name.c_str(), addr.c_str(), now, &refused) != 0)
            return -1;
        return refused;
    }
    // Attempts that fail their check; how many of them were refused.
    int Fail(const std::string &name, const std::string &addr, int64_t now, int count = 1) const
    {
        int refusals = 0;
        // Every let-through attempt stays recorded as a failure, because Fail never resets.
        for (int i = 0; i < count; i++)
            refusals += Attempt(name, addr, now) == 1;
        return refusals;
    }
    std::string Path() const { return dir.path() + "muntserv/sessmgr/throttle"; }
    std::vector<std::string> FileLines() const { return Lines(ts::ReadFile(Path())); }

    ts::TempDir dir;
};

TEST_F(ThrottleModule, FivePerPairThenTwentyPerNameAcrossAddresses)
{
    EXPECT_EQ(Fail("joe", "192.0.2.1", kT0, 5), 0) << "the fifth failure is still checked";
    EXPECT_EQ(Attempt("joe", "192.0.2.1", kT0 + 1), 1);
    EXPECT_EQ(Attempt("ann", "192.0.2.1", kT0 + 1), 0) << "another name from the same address";
    EXPECT_EQ(Attempt("joe", "192.0.2.10", kT0 + 1), 0) << "an address that shares a prefix";
    EXPECT_EQ(Fail("joe", "192.0.2.2", kT0 + 2, 5), 0);
    EXPECT_EQ(Fail("joe", "192.0.2.3", kT0 + 3, 5), 0);
    EXPECT_EQ(Fail("joe", "192.0.2.4", kT0 + 4, 3), 0) << "19 failures of joe so far";
    EXPECT_EQ(Attempt("joe", "198.51.100.1", kT0 + 5), 0) << "the twentieth";
    EXPECT_EQ(Attempt("joe", "198.51.100.2", kT0 + 5), 1) << "now refused from every address";
    EXPECT_EQ(Attempt("ann", "198.51.100.2", kT0 + 5), 0);
    EXPECT_EQ(Attempt("JOE", "198.51.100.3", kT0 + 5), 0) << "callers lower-case the name, not the module";
}

// The refusal lasts a full window from the failure that reached the limit, not from the oldest
// one. The first limit-1 failures come at kT0 + i and the last at kT0+600. An attempt at
// kT0+600+kWindow-1 is refused, and one at kT0+600+kWindow is let through.
TEST_F(ThrottleModule, RefusalLastsAWindowFromTheFailureThatReachedTheLimit)
{
    struct Case {
        const char *why;
        int limit;
        bool perAddress; // each failure from its own address: only the name limit applies
    } cases[] = {
        {"pair", SESSMGR_THROTTLE_PAIR_MAX, false},
        {"name", SESSMGR_THROTTLE_NAME_MAX, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ts::RemoveTree(Path());
        // Failures spread over ten minutes: the limit is reached at kT0 + 600,
        // when the first failure is already ten minutes old.
        for (int i = 0; i < c.limit; i++) {
            int64_t t = i + 1 == c.limit ? kT0 + 600 : kT0 + i;
            EXPECT_EQ(Attempt("joe", c.perAddress ? "10.0.0." + std::to_string(i) : "10.0.0.1", t), 0);
        }
        // The name case uses a fresh address, so the pair limit cannot be what refuses it.
        std::string next = c.perAddress ? "10.0.1.1" : "10.0.0.1";
        EXPECT_EQ(Attempt("joe", next, kT0 + 600 + kWindow - 1), 1) << "old failures aged out, the refusal stays";
        EXPECT_EQ(Attempt("joe", next, kT0 + 600 + kWindow), 0);
    }
}

TEST_F(ThrottleModule, FailuresOlderThanTheWindowNoLongerCount)
{
    // A failure exactly kWindow old has aged out. At kT0+kWindow the four failures from kT0 no
    // longer count and are dropped from the file, leaving the four new lines.
    EXPECT_EQ(Fail("joe", "10.0.0.1", kT0, 4), 0);
    EXPECT_EQ(Fail("joe", "10.0.0.1", kT0 + kWindow, 4), 0) << "the first four aged out";
    EXPECT_EQ(FileLines().size(), 4u);
}

TEST_F(ThrottleModule, SuccessForgetsItsPairAndTheNameRefusalItStarted)
{
    EXPECT_EQ(Fail("joe", "10.0.0.1", kT0, 4), 0);
    EXPECT_EQ(Fail("joe", "10.0.0.2", kT0, 4), 0);
    // The pair's fifth failure, at kT0+1, is still let through.
    EXPECT_EQ(Attempt("joe", "10.0.0.1", kT0 + 1), 0);
    ASSERT_EQ(SessMgrThrottleReset(dir.path().c_str(), "joe", "10.0.0.1", kT0 + 1), 0);
    EXPECT_EQ(FileLines(), std::vector<std::string>(4, "F 1700000000 10.0.0.2 joe")) << "the other pair stays";
    // Four more failures from the reset pair pass, so its count restarted.
    EXPECT_EQ(Fail("joe", "10.0.0.1", kT0 + 2, 4), 0);

    // The twentieth attempt reaches the name limit before its check, and its
    // password then matches: the refusal it started goes with its pair.
    ts::RemoveTree(Path());
    for (int i = 0; i < 19; i++)
        ASSERT_EQ(Attempt("joe", "10.0.1." + std::to_string(i / 5), kT0), 0);
    ASSERT_EQ(Attempt("joe", "10.0.1.3", kT0 + 1), 0);
    // The name limit now refuses joe from any address.
    EXPECT_EQ(Attempt("joe", "10.0.2.1", kT0 + 1), 1);
    ASSERT_EQ(SessMgrThrottleReset(dir.path().c_str(), "joe", "10.0.2.1", kT0 + 1), 0);
    EXPECT_EQ(Attempt("joe", "10.0.2.1", kT0 + 1), 1) << "another address cannot lift it";
    // Only the pair whose attempt reached the limit lifts the refusal; the remaining 15 failures
    // are under twenty again.
    ASSERT_EQ(SessMgrThrottleReset(dir.path().c_str(), "joe", "10.0.1.3", kT0 + 1), 0);
    EXPECT_EQ(Attempt("joe", "10.0.2.1", kT0 + 1), 0);
}

TEST_F(ThrottleModule, NamesAndAddressesCannotForgeEntries)
{
    // A name that carries a line of its own, and names that escape alike.
    std::string forged = "x 10.0.0.9 admin\nP 1700000000 10.0.0.9 admin";
    // Five failures of the forged name reach the pair limit, adding five F lines and one P line
    // for that name.
    EXPECT_EQ(Fail(forged, "10.0.0.9", kT0, 5), 0);
    // The embedded newline created no admin entry, so admin passes.
    EXPECT_EQ(Attempt("admin", "10.0.0.9", kT0), 0);
    EXPECT_EQ(Fail(" ", "10.0.0.9", kT0, 5), 0);
    EXPECT_EQ(Attempt("%20", "10.0.0.9", kT0), 0) << "a blank and its escape are different names";
    // An empty name and address are counted like any other.
    EXPECT_EQ(Attempt("", "", kT0), 0);
    EXPECT_EQ(Attempt("j\xc3\xb6rg", "fe80::1%eth0 x", kT0), 0);

    std::vector<std::string> lines = FileLines();
    // Expects 16 lines: 5 + 1 for the forged name, 1 for admin, 5 + 1 for the blank, and one each
    // for "%20", the empty name and the last name.
    EXPECT_EQ(lines.size(), 16u);
    for (const std::string &line : lines)
        EXPECT_TRUE(std::regex_match(line, std::regex("[FPN] 1700000000 [A-Za-z0-9._:%-]* [A-Za-z0-9._:%-]*"))) << line;
    // The address comes before the name. '%' becomes %25, the blank %20, and the UTF-8 bytes of
    // the name %C3%B6.
    EXPECT_EQ(lines.back(), "F 1700000000 fe80::1%25eth0%20x j%C3%B6rg");
    EXPECT_EQ(lines[0], "F 1700000000 10.0.0.9 x%2010.0.0.9%20admin%0AP%201700000000%2010.0.0.9%20admin");
}

TEST_F(ThrottleModule, DamagedAndAgedLinesAreDroppedAndTheFileStaysBounded)
{
    ts::WriteFile(Path(), "garbage\n"
                          "F 1700000000 10.0.0.1 joe\n"      // live
                          "P 1699999000 10.0.0.1 joe\n"      // aged
                          "F 99999999999 10.0.0.1 joe\n"     // from a clock set back
                          "F 1700000000 10.0.0.1 jo e\n"     // a raw blank
                          "F -1 10.0.0.1 joe\n"
                          "X 1700000000 10.0.0.1 joe\n"
                          "N 1700000000 10.0.0.1\n");
    EXPECT_EQ(Attempt("ann", "10.0.0.2", kT0 + 10), 0);
    // Only the one well-formed live line survives the rewrite. Lines with an unknown kind, a
    // missing field, a raw blank, or a negative, future or aged time are dropped before the new
    // line is appended.
    EXPECT_EQ(ts::ReadFile(Path()), "F 1700000000 10.0.0.1 joe\nF 1700000010 10.0.0.2 ann\n");

    // Two hours of a guesser who tries a fresh name every ten seconds.
    size_t most = 0;
    // Tries one fresh name every 10 seconds from kT0+100, 720 times.
    for (int i = 0; i < 720; i++) {
        ASSERT_EQ(Attempt("user" + std::to_string(i), "10.0.0.3", kT0 + 100 + 10 * i), 0);
        most = std::max(most, FileLines().size());
    }
    // Each entry lives one window, so at most kWindow/10 of them exist at once.
    EXPECT_EQ(most, (size_t)kWindow / 10);
}

// Several processes at once: every attempt is counted, and the limits hold
// exactly however the attempts interleave.
TEST_F(ThrottleModule, ConcurrentProcessesLoseNoCount)
{
    const int kProcs = 8, kEach = 30;
    // In the first phase all 240 distinct names must pass and be recorded. In the second, one name
    // comes from eight addresses; the pair limits allow 5 × 8 = 40, above the name limit, so
    // exactly SESSMGR_THROTTLE_NAME_MAX attempts pass.
    struct Phase {
        const char *why;
        bool sameName;
        int letThrough;
    } phases[] = {
        {"every attempt its own name", false, kProcs * kEach},
        {"one name from eight addresses", true, SESSMGR_THROTTLE_NAME_MAX},
    };
    for (const Phase &p : phases) {
        SCOPED_TRACE(p.why);
        ts::RemoveTree(Path());
        std::vector<pid_t> pids;
        for (int k = 0; k < kProcs; k++) {
            // Uses fork rather than threads, so each process contends for the file lock on its
            // own, as separate CGI runs do.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                int through = 0;
                for (int i = 0; i < kEach; i++) {
                    std::string name = "joe";
                    if (!p.sameName)
                        name = std::to_string(k) + "-" + std::to_string(i);
                    through += Attempt(name, "10.0.3." + std::to_string(k), kT0) == 0;
                }
                // The exit status carries the count (at most 30, inside 0..255). _exit skips the
                // test framework's exit handlers and stdio flushing in the child.
                _exit(through);
            }
            pids.push_back(pid);
        }
        int total = 0;
        for (pid_t pid : pids) {
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFEXITED(status));
            total += WEXITSTATUS(status);
        }
        EXPECT_EQ(total, p.letThrough);
        int failures = 0;
        for (const std::string &line : FileLines())
            failures += line[0] == 'F';
        // Each let-through attempt must have left exactly one F line, so no write was lost to the
        // race.
        EXPECT_EQ(failures, p.letThrough);
    }
}

// ---- the login program ------------------------------------------------------------

class ThrottleLogin : public SessMgrTest {
protected:
    // Runs the fixture's SetUp first for the installed CGIs, then turns the address list off and
    // adds joe.
    void SetUp() override
    {
        SessMgrTest::SetUp();
        ts::WriteFile(root.Path("admin/iplist"), "0a\n"); // off: clients come from many addresses here
        AddUser("joe", "user", "secret");
    }

    // addr becomes REMOTE_ADDR; a non-empty forwarded value is sent as X-Forwarded-For.
    ts::RunResult From(const std::string &addr, const std::string &name, const std::string &password,
                       const std::string &cookie = "", const std::string &forwarded = "") const
    {
        std::map<std::string, std::string> env = {{"REMOTE_ADDR", addr}};
        if (!forwarded.empty())
            env["HTTP_X_FORWARDED_FOR"] = forwarded;
        return PostLogin(name, password, cookie, env);
    }
    // Whether the response is the refusal, the failed login or the login;
    // what the program wrote when it is not.
    ::testing::AssertionResult Refused(const ts::RunResult &r, const std::string &lang = "en") const
    {
        // A refusal means exit 255, no cookie, and the throttle message from the table of lang.
        return Shows(r, r.exitCode == 255 && !Contains(r.out, "Set-Cookie") &&
                            Contains(r.out, "role=\"alert\">" + Message(lang, "ERR_SESSMGR_THROTTLED") + "</p>"));
    }
    ::testing::AssertionResult Failed(const ts::RunResult &r) const
    {
        return Shows(r, r.exitCode == 255 && !Contains(r.out, "Set-Cookie") &&
                            Contains(r.out, "role=\"alert\">" + Message("en", "ERR_SESSMGR_LOGIN") + "</p>"));
    }
    ::testing::AssertionResult LoggedIn(const ts::RunResult &r) const
    {
        // A login means exit 0 and a session cookie for joe at level U.
        return Shows(r, r.exitCode == 0 && Contains(SetCookieLine(r.out, "DOREZEZ"), "!joe!U!"));
    }
    // On failure the exit code, the page and standard error go into the assertion message.
    static ::testing::AssertionResult Shows(const ts::RunResult &r, bool ok)
    {
        if (ok)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "exit " << r.exitCode << "\n" << r.out << r.err;
    }
    std::string ThrottleFile() const { return root.SessDir() + "throttle"; }
};

TEST_F(ThrottleLogin, FortyWrongPasswordsThenTheRightOneIsRefused)
{
    // A forwarded header of the guesser's choice changes nothing: the count
    // follows the address the connection came from.
    for (int i = 1; i <= 40; i++) {
        SCOPED_TRACE(i);
        // The name is typed "Joe", but the log line names 'joe'.
        ts::RunResult r = From("192.0.2.7", "Joe", "guess" + std::to_string(i), "", "203.0.113." + std::to_string(i));
        if (i <= SESSMGR_THROTTLE_PAIR_MAX) {
            EXPECT_TRUE(Failed(r));
            EXPECT_EQ(SessmgrLines(r.err), "[sessmgr] WARN: failed login for 'joe' from 192.0.2.7\n");
        } else {
            EXPECT_TRUE(Refused(r));
            EXPECT_EQ(SessmgrLines(r.err),
                      "[sessmgr] WARN: login refused for 'joe' from 192.0.2.7: too many failures\n");
            // Unlike the log line, the refusal page keeps the name exactly as typed.
            EXPECT_TRUE(Contains(r.out, "name=\"name\" value=\"Joe\"")) << "the form keeps the typed name";
        }
    }
    ts::RunResult r = From("192.0.2.7", "joe", "secret");
    EXPECT_TRUE(Refused(r)) << "a refused attempt checks no password";
    EXPECT_TRUE(SessDbLines().empty());
    // Expects six lines: five F lines and the one written when the pair reached its limit.
    EXPECT_EQ(Lines(ts::ReadFile(ThrottleFile())).size(), (size_t)SESSMGR_THROTTLE_PAIR_MAX + 1)
        << "the failures and one refusal: refused attempts add nothing";
    struct stat st;
    ASSERT_EQ(stat(ThrottleFile().c_str(), &st), 0);
    // The throttle file is created with mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ThrottleLogin, OtherAddressesStillLogInUntilTwentyFailuresOfTheName)
{
    for (int i = 0; i < SESSMGR_THROTTLE_PAIR_MAX; i++)
        ASSERT_TRUE(Failed(From("192.0.2.1", "joe", "wrong")));
    // After five failures the pair refuses even the right password.
    EXPECT_TRUE(Refused(From("192.0.2.1", "joe", "secret")));
    // The same name from another address still logs in.
    EXPECT_TRUE(LoggedIn(From("192.0.2.2", "joe", "secret")));
    // Fifteen more failures from three further addresses make twenty.
    for (const char *addr : {"192.0.2.3", "192.0.2.4", "192.0.2.5"})
        for (int i = 0; i < SESSMGR_THROTTLE_PAIR_MAX; i++)
            ASSERT_TRUE(Failed(From(addr, "JOE", "wrong"))) << addr;
    // The program lower-cases "JOE", so 5 + 15 = 20 failures of joe now refuse the name from a new
    // address.
    ts::RunResult r = From("198.51.100.9", "joe", "secret");
    EXPECT_TRUE(Refused(r));
    EXPECT_EQ(SessmgrLines(r.err), "[sessmgr] WARN: login refused for 'joe' from 198.51.100.9: too many failures\n");
    AddUser("ann", "user", "pw-ann");
    ts::RunResult ann = From("192.0.2.1", "ann", "pw-ann");
    // The name refusal holds back joe only, even from the address that failed.
    EXPECT_EQ(ann.exitCode, 0) << "other names are not held back: " << ann.out;
}

TEST_F(ThrottleLogin, SuccessResetsItsPair)
{
    // Each round is four failures and then a success. The success clears its pair's lines, so
    // failures never reach five, and the file is empty at the end. Without the reset the second
    // round would reach eight failures.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        for (int i = 0; i < SESSMGR_THROTTLE_PAIR_MAX - 1; i++)
            ASSERT_TRUE(Failed(From("192.0.2.1", "joe", "wrong")));
        ts::RunResult r = From("192.0.2.1", "joe", "secret");
        EXPECT_TRUE(LoggedIn(r));
        // A successful login writes no line of its own to standard error.
        EXPECT_EQ(SessmgrLines(r.err), "");
    }
    EXPECT_EQ(ts::ReadFile(ThrottleFile()), "");
}

// Names that break the name rule fail like any other name and are counted
// and logged lower-cased as typed.
TEST_F(ThrottleLogin, InvalidNamesAreCountedAsTyped)
{
    struct Case {
        std::string typed, logged;
    } cases[] = {
        {"Jo E", "jo e"},
        {"<B>x", "<b>x"},
        {"", ""},
        {std::string(65, 'J'), std::string(65, 'j')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        for (int i = 0; i < SESSMGR_THROTTLE_PAIR_MAX; i++) {
            ts::RunResult r = From("192.0.2.1", c.typed, "secret");
            ASSERT_TRUE(Failed(r));
            EXPECT_EQ(SessmgrLines(r.err), "[sessmgr] WARN: failed login for '" + c.logged + "' from 192.0.2.1\n");
        }
        ts::RunResult r = From("192.0.2.1", c.typed, "secret");
        EXPECT_TRUE(Refused(r));
        EXPECT_EQ(SessmgrLines(r.err),
                  "[sessmgr] WARN: login refused for '" + c.logged + "' from 192.0.2.1: too many failures\n");
    }
    // joe still logs in from the same address, because each typed name is counted on its own.
    EXPECT_TRUE(LoggedIn(From("192.0.2.1", "joe", "secret")));
}

// Entries written as if made earlier: the refusal ends a window after it began.
TEST_F(ThrottleLogin, RefusalEndsAfterFifteenMinutes)
{
    // Entries are back-dated by age. At kWindow - 30 joe is still refused; at exactly kWindow, and
    // an hour beyond, joe logs in and the aged lines are removed.
    struct Case {
        long age;
        bool refused;
    } cases[] = {{kWindow - 30, true}, {kWindow, false}, {kWindow + 3600, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        std::string t = std::to_string((long)time(nullptr) - c.age), text;
        for (int i = 0; i < SESSMGR_THROTTLE_PAIR_MAX; i++)
            text += "F " + t + " 192.0.2.1 joe\n";
        // Writes five failures plus a P line, as the program writes when a pair reaches its limit.
        ts::WriteFile(ThrottleFile(), text + "P " + t + " 192.0.2.1 joe\n");
        ts::RunResult r = From("192.0.2.1", "joe", "secret");
        EXPECT_TRUE(c.refused ? Refused(r) : LoggedIn(r));
        if (!c.refused) {
            EXPECT_EQ(ts::ReadFile(ThrottleFile()), "") << "the aged entries are gone";
        }
    }
}

TEST_F(ThrottleLogin, RefusalSpeaksThePageLanguage)
{
    // An N line for joe, dated now, refuses joe from another address.
    ts::WriteFile(ThrottleFile(), "N " + std::to_string((long)time(nullptr)) + " 192.0.2.1 joe\n");
    for (const char *lang : {"en", "cht", "chs", "jp"}) {
        SCOPED_TRACE(lang);
        // A preference cookie holding only its language field picks the page language.
        ts::RunResult r = From("192.0.2.2", "joe", "secret", std::string("DEVUZUZI=") + lang + ":");
        EXPECT_TRUE(Refused(r, lang));
        EXPECT_TRUE(Contains(r.out, std::string("<html data-lang=\"") + lang + "\">"));
    }
    // The two tables differ, so the language checks above are not empty.
    EXPECT_NE(Message("en", "ERR_SESSMGR_THROTTLED"), Message("jp", "ERR_SESSMGR_THROTTLED"));
}

TEST_F(ThrottleLogin, ConcurrentFailuresAreAllCounted)
{
    const int kClients = 6;
    std::vector<std::thread> clients;
    std::vector<ts::RunResult> results(kClients);
    for (int i = 0; i < kClients; i++)
        clients.emplace_back([&, i] { results[i] = From("192.0.2." + std::to_string(i + 1), "joe", "wrong"); });
    for (std::thread &t : clients)
        t.join();
    for (const ts::RunResult &r : results)
        EXPECT_TRUE(Failed(r)) << r.out << r.err;
    // Six concurrent failures must leave six lines, none lost.
    EXPECT_EQ(Lines(ts::ReadFile(ThrottleFile())).size(), (size_t)kClients);
}

} // namespace
