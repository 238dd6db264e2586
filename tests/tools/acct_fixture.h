// A scratch server root with the muntserv/ directories of the account
// files, and the account managers and the administrator's command run in it
// as separate processes.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/testsupport.h"

class AcctTest : public ::testing::Test {
protected:
    AcctTest() { ts::MakeDirs(Muntserv() + "accmgr/"); }

    std::string Root() const { return dir.path(); }
    std::string Muntserv() const { return Root() + "muntserv/"; }
    std::string AccmgrDir() const { return Muntserv() + "accmgr/"; }
    std::string LdapDir() const { return Muntserv() + "accmgr_LDAP/"; }
    std::string PrivDir() const { return Muntserv() + "privmgr/"; }

    static ts::RunResult RunProgram(const std::vector<std::string> &argv)
    {
        ts::RunOptions opt;
        opt.env = {{"PATH", "/usr/bin:/bin"}};
        return ts::Run(argv, opt);
    }
    // muntacct <root> args...
    ts::RunResult Muntacct(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {MUNTACCT_PATH, Root()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }
    // Runs muntacct and expects success.
    void Ok(const std::vector<std::string> &args) const
    {
        ts::RunResult r = Muntacct(args);
        ASSERT_EQ(r.exitCode, 0) << args[0] << " " << args[1] << ": " << r.err;
    }
    // accmgr (or accmgr_ldap) <datadir> args..., the data directory with its
    // trailing '/', as the bridge passes it.
    static ts::RunResult Accmgr(const std::string &dataDir, const std::vector<std::string> &args, bool fLdap = false)
    {
        std::vector<std::string> argv = {fLdap ? ACCMGR_LDAP_PATH : ACCMGR_PATH, dataDir};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv);
    }

    static int Mode(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
    }

    ts::TempDir dir{"accttest"};
};

// prefix followed by n in decimal ("u7"); appended, which keeps GCC 12's
// overlap checker quiet about a literal added to a temporary.
inline std::string Numbered(const std::string &prefix, int n)
{
    std::string s = prefix;
    s += std::to_string(n);
    return s;
}

// 0x12, the field separator of the account files, for building expectations.
inline const std::string kFs = "\x12";
