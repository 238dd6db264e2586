/*
 * Calls the account library directly: hashing and verifying passwords, normalizing names, and the
 * login check, including how long that check takes for an unknown name.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/support/testsupport.h"
#include "tools/sessmgr/sessmgr.h"

TEST(SessMgrPasswd, VerifyAcceptsOnlyTheRightPasswordForAModernHash)
{
    char yescrypt[SESSMGR_HASH_SIZE];
    ASSERT_EQ(SessMgrHashPassword("pw", yescrypt, sizeof yescrypt), 0);
    ASSERT_EQ(std::string(yescrypt).rfind("$y$", 0), 0u) << yescrypt;
    char again[SESSMGR_HASH_SIZE];
    ASSERT_EQ(SessMgrHashPassword("pw", again, sizeof again), 0);
    EXPECT_STRNE(yescrypt, again) << "every hash has its own salt";

    std::string cut(yescrypt);
    cut.pop_back();
    // Both fresh hashes verify. A changed or empty password and a hash missing its last character
    // do not. The existing "$6$" hash verifies for the right password only, while the DES form,
    // the markers "!" and "*" and an empty hash never verify.
    struct Case {
        std::string password, hash;
        int match;
    } cases[] = {
        {"pw", yescrypt, 1},
        {"pw", again, 1},
        {"pw ", yescrypt, 0},
        {"", yescrypt, 0},
        {"pw", cut, 0},
        {"abc", "$6$saltsalt$mXmsbOzRhx9FdAbQCUHYMV8i33aUx8FUsjR813r/Te3OUwcAdbwkebLKfLOfUCihpvpN7Ji1TH3bltSG02PNE1", 1},
        {"abd", "$6$saltsalt$mXmsbOzRhx9FdAbQCUHYMV8i33aUx8FUsjR813r/Te3OUwcAdbwkebLKfLOfUCihpvpN7Ji1TH3bltSG02PNE1", 0},
        {"abc", "abFZSxKKdq5s6", 0}, // DES: only eight characters would count
        {"abc", "!", 0},
        {"abc", "*", 0},
        {"abc", "", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SessMgrVerifyPassword(c.password.c_str(), c.hash.c_str()), c.match) << c.password << " " << c.hash;
}

// Normalization lower-cases in place and returns 0. An empty name, a 65-character name, names
// starting with a dot, and names with "/", "!", ":" or non-ASCII bytes return -1.
TEST(SessMgrPasswd, NamesAreLowerCasedAndChecked)
{
    struct Case {
        std::string name, normalized;
        int rc;
    } cases[] = {
        {"Joe", "joe", 0},
        {"J.Doe-2_x", "j.doe-2_x", 0},
        {std::string(64, 'A'), std::string(64, 'a'), 0},
        {std::string(65, 'a'), "", -1},
        {"", "", -1},
        {".", "", -1},
        {"..", "", -1},
        {".joe", "", -1},
        {"a/b", "", -1},
        {"a!b", "", -1},
        {"a:b", "", -1},
        {"j\xc3\xb6rg", "", -1},
    };
    for (const Case &c : cases) {
        std::string buf = c.name;
        EXPECT_EQ(SessMgrNormalizeName(buf.data()), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(buf.c_str(), c.normalized);
        }
    }
}

// An unknown name must take time comparable to a wrong password for a real name, so response time
// does not reveal which names exist.
TEST(SessMgrPasswd, UnknownNameCostsAHashLikeAWrongPassword)
{
    ts::TempDir root;
    ts::MakeDirs(root.path() + "muntserv/sessmgr/");
    int added = 0;
    ASSERT_EQ(SessMgrSetUser(root.path().c_str(), "joe", "secret", "user", &added), 0);
    EXPECT_EQ(added, 1);
    char level[SESSMGR_LEVEL_SIZE];
    ASSERT_EQ(SessMgrCheckLogin(root.path().c_str(), "joe", "secret", level, sizeof level), 0);
    EXPECT_STREQ(level, "user");

    // Takes the median of five timed calls to damp scheduler noise; t[2] is the middle value after
    // sorting.
    auto median = [&](const char *name) {
        double t[5];
        for (double &d : t) {
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(SessMgrCheckLogin(root.path().c_str(), name, "wrong", level, sizeof level), -1);
            d = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        std::sort(t, t + 5);
        return t[2];
    };
    double known = median("joe"), unknown = median("nobody");
    // Without the spent hash the unknown name would answer thousands of
    // times faster.
    EXPECT_GT(unknown, known * 0.3) << "known " << known << " s, unknown " << unknown << " s";
}
