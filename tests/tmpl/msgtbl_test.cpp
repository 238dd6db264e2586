/*
 * Tests the message table against a small CRLF file. The file holds a comment, padded text, a
 * repeated name and a name that extends another. The fixture loads it through MsgTblInit before
 * each test, and Get passes variadic arguments to MsgTblGet as a va_list. The tests cover
 * case-insensitive lookup and printf-style formatting. They also cover cutting to the buffer size,
 * the error output for unknown names and the failures of MsgTblInit.
 */
#include "tmpl/msgtbl.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testsupport.h"

namespace {

int Get(ConfParse *table, char *buf, int size, const char *name, ...)
{
    va_list ap;
    va_start(ap, name);
    int rc = MsgTblGet(table, buf, size, name, ap);
    va_end(ap);
    return rc;
}

class MsgTblTest : public ::testing::Test {
protected:
    ts::TempDir dir{"msgtbltest"};
    ConfParseScope table;

    void SetUp() override
    {
        std::string path = dir.path() + "msgtab_en.txt";
        // The tab and spaces after ERR_CGI_SESS_EXPIRE must be skipped, and the CR at each line's
        // end must not reach the text.
        ts::WriteFile(path, "# messages of the administration pages\r\n"
                            "MSG_IPMGR_NOACCESS Your address %s may not use this server.\r\n"
                            "ERR_CGI_SESS_EXPIRE \t  Your session has expired.\r\n"
                            "ERR_CGI_PARAM Invalid parameter: %s (%d)\r\n"
                            "ERR_CGI_PARAM Never used: the first line of a name wins\r\n"
                            "ERR_CGI_PARAMX Longer name\r\n");
        ASSERT_EQ(0, MsgTblInit(&table, path.c_str()));
    }
};

TEST_F(MsgTblTest, FormatsTheFirstLineOfTheNameIgnoringCase)
{
    char buf[2048];
    ASSERT_EQ(0, Get(&table, buf, sizeof buf, "MSG_IPMGR_NOACCESS", "10.1.2.3"));
    EXPECT_STREQ("Your address 10.1.2.3 may not use this server.", buf);
    // Extra arguments are harmless when the text has no conversions.
    ASSERT_EQ(0, Get(&table, buf, sizeof buf, "err_cgi_sess_expire", "unused", 5));
    EXPECT_STREQ("Your session has expired.", buf);
    ASSERT_EQ(0, Get(&table, buf, sizeof buf, "ERR_CGI_PARAM", "act", 7));
    EXPECT_STREQ("Invalid parameter: act (7)", buf);
}

TEST_F(MsgTblTest, LongTextIsCutAndTerminated)
{
    char buf[12];
    memset(buf, '#', sizeof buf);
    // Size 10 keeps 9 characters ("Your sess") plus the terminator; buf[10] still holding '#'
    // shows nothing is written past size.
    ASSERT_EQ(0, Get(&table, buf, 10, "ERR_CGI_SESS_EXPIRE"));
    EXPECT_STREQ("Your sess", buf);
    EXPECT_EQ('#', buf[10]);
    // Size 1 leaves room only for the terminator.
    ASSERT_EQ(0, Get(&table, buf, 1, "ERR_CGI_SESS_EXPIRE"));
    EXPECT_STREQ("", buf);
}

TEST_F(MsgTblTest, UnknownNameLeavesBufferAndReports)
{
    char buf[32] = "unchanged";
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, Get(&table, buf, sizeof buf, "ERR_CGI_NOPRIV"));
    // ERR_CGI is a prefix of ERR_CGI_PARAM, so a match must cover the whole name.
    EXPECT_EQ(-1, Get(&table, buf, sizeof buf, "ERR_CGI"));
    EXPECT_EQ("[msgtbl] ERROR: can't find msgCode: ERR_CGI_NOPRIV\n"
              "[msgtbl] ERROR: can't find msgCode: ERR_CGI\n",
              testing::internal::GetCapturedStderr());
    EXPECT_STREQ("unchanged", buf);
}

TEST(MsgTbl, LoadFailures)
{
    ts::TempDir dir{"msgtbltest"};
    ConfParseScope table;
    testing::internal::CaptureStderr();
    // Null arguments are rejected with the same message before any file is opened.
    EXPECT_EQ(-1, MsgTblInit(&table, nullptr));
    EXPECT_EQ(-1, MsgTblInit(nullptr, "x"));
    EXPECT_EQ("[msgtbl] ERROR: empty parameter\n[msgtbl] ERROR: empty parameter\n",
              testing::internal::GetCapturedStderr());

    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, MsgTblInit(&table, (dir.path() + "msgtab_xx.txt").c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("[msgtbl] ERROR: faild to initialize parser engine\n"));
    // A failed load leaves text null, and freeing that table still returns 0.
    EXPECT_EQ(nullptr, table.text);
    EXPECT_EQ(0, MsgTblFree(&table));
}

} // namespace
