// Runs the framework driver inside a scratch server root with fixture
// templates and tables.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ts::WriteFrameworkFixtures(root);
        driver = root.Install(DRIVER_PATH, "munthttp/cgi-bin/admin/muntcgi_driver");
    }

    ts::RunResult Drive(ts::CgiRequest req, int flags, const std::string &action = "",
                        bool noLoad = false) const
    {
        req.extraEnv["DRIVER_FLAGS"] = std::to_string(flags);
        if (!action.empty())
            req.extraEnv["DRIVER_ACTION"] = action;
        if (noLoad)
            req.extraEnv["DRIVER_NOLOAD"] = "1";
        return root.RunCgi(driver, req);
    }

    // A request that passes the login gate as an administrator.
    ts::CgiRequest LoggedIn(const std::string &user = "admin", const std::string &level = "admin") const
    {
        ts::CgiRequest req;
        req.cookie = ts::LoginCookie(root, user, level);
        return req;
    }

    ts::ServerRoot root;
    std::string driver;
};

using ts::Contains;
