// Runs the built sessmgr.cgi and imex.cgi in a scratch server root with the
// installed templates and message tables, accounts made by the built
// muntpasswd, and a stand-in import/export tool.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

class SessMgrTest : public ::testing::Test {
protected:
    void SetUp() override;

    // muntpasswd <root> <name> <level> with input on standard input.
    ts::RunResult Passwd(const std::string &name, const std::string &level, const std::string &input) const;
    void AddUser(const std::string &name, const std::string &level, const std::string &password) const;

    ts::RunResult Sessmgr(const std::string &query, const std::string &cookie = "") const;
    ts::RunResult PostLogin(const std::string &name, const std::string &password, const std::string &cookie = "",
                            const std::map<std::string, std::string> &env = {}) const;
    ts::RunResult Imex(const std::string &query, const std::string &cookie) const;
    // Logs in and returns the "DOREZEZ=..." cookie of the response.
    std::string LogIn(const std::string &name, const std::string &password) const;

    std::vector<std::string> SessDbLines() const;
    std::string SessionFile(const std::string &key) const;
    // The message of the installed table of lang.
    std::string Message(const std::string &lang, const std::string &name) const;

    ts::ServerRoot root;
    std::string sessmgrCgi, imexCgi;
};

// The header line "Set-Cookie: <name>=..." without its line end, or "".
std::string SetCookieLine(const std::string &headers, const std::string &name);
// "<name>=<value>" of a Set-Cookie line, as the browser sends it back.
std::string CookieOf(const std::string &setCookieLine);
// The session key of a "DOREZEZ=key!..." cookie.
std::string KeyOf(const std::string &cookie);
std::string UrlEncode(const std::string &text);
using ts::Contains;
