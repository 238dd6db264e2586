#include "tests/tools/tools_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>

FileMap AccountFiles()
{
    static const char userDb[] = "joe\x12pw\x12" "A\r\nann\x12qq\x12U\r\n\0\xff";
    return {
        {"muntserv/accmgr/user.db", std::string(userDb, sizeof userDb - 1)},
        {"muntserv/accmgr/profile/joe/prefer", ""},
        {"muntserv/accmgr_LDAP/ldap.conf", "Server ldap.example\n"},
        {"muntserv/acct.ldap", "1"},
        {"muntserv/sessmgr/passwd", "admin:secret\n"},
    };
}

FileMap IndexFiles()
{
    return {
        {"muntserv/privmgr/news", "muntpriv\x12guest\x12\n"},
        {"muntserv/privmgr/setup.conf", "UserDbDir /srv/userdb\n"},
        {"muntserv/privmgr/sub/deep name", "with a blank\n"},
        {"muntserv/indexdb.list", "DBName news\nDBDescp News\nDBType DOC\n\n"},
    };
}

FileMap SystemFiles()
{
    return {
        {"admin/iplist", "1a\n127.0.0.1"},
        {"admin/sso.conf", "SSO No\n"},
        {"muntserv/sessmgr/param.conf", "MaxIdleSec 600\n"},
        {"munthttp/cgi-bin/prefer.conf", "PageSize 10\n"},
        {"system.debug.cfg", "# no trace\n"},
    };
}

FileMap OutsideFiles()
{
    return {
        {"muntserv/accmgr/group.cache", "cache"},
        {"muntserv/privmgr/news.lock", ""},
        {"admin/tmp/scratch", "tmp"},
        {"admin/imex/left.txt", "work"},
        {"munthttp/cgi-bin/muntcgi.conf.copy", "x"},
        {"muntserv/other.conf", "x"},
    };
}

void PutFiles(const ts::ServerRoot &root, const FileMap &files)
{
    for (const auto &[rel, bytes] : files) {
        std::string path = root.Path(rel);
        ts::MakeDirs(path.substr(0, path.rfind('/') + 1));
        ts::WriteFile(path, bytes);
    }
}

FileMap ReadBack(const ts::ServerRoot &root, const FileMap &files)
{
    FileMap now;
    for (const auto &kv : files)
        if (ts::Exists(root.Path(kv.first)))
            now[kv.first] = ts::ReadFile(root.Path(kv.first));
    return now;
}

std::vector<int> Words(int action, int acc, int idx, int sys, int ok, int failed)
{
    std::vector<int> w(14, 0);
    w[0] = action;
    w[1] = acc;
    w[2] = idx;
    w[3] = sys;
    w[12] = ok;
    w[13] = failed;
    return w;
}

void ToolsTest::SetUp()
{
    imexBin = root.Install(IMEX_TOOL_PATH, "bin/imex");
    muntctlBin = root.Install(MUNTCTL_PATH, "bin/muntctl");
    PutFiles(root, AccountFiles());
    PutFiles(root, IndexFiles());
    PutFiles(root, SystemFiles());
    PutFiles(root, OutsideFiles());
    cookie = ts::LoginCookie(root, "admin", "admin");
    key = ts::CookieKey(cookie);
}

ts::RunResult ToolsTest::Imex(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {imexBin, WorkDir()};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::RunOptions opt;
    opt.cwd = root.AdminCgiDir();
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    return ts::Run(argv, opt);
}

ts::RunResult ToolsTest::Muntctl(const std::string &cmdText) const
{
    std::string cmdFile = root.ImexDir() + "cmd.txt.test";
    ts::WriteFile(cmdFile, cmdText);
    ts::RunOptions opt;
    opt.cwd = root.AdminCgiDir();
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    return ts::Run({muntctlBin, "127.0.0.1:7788", cmdFile}, opt);
}

std::string ToolsTest::ImportCmd(const std::string &importFile, const std::string &parts) const
{
    return "SessKey " + key + "\nReqType ImportSys\nImexDir " + WorkDir() + "\nRootDir " + root.root() +
           "\nImportFile " + importFile + "\nPart " + parts + "\n";
}

std::vector<int> ToolsTest::Progress(const std::string &name) const
{
    std::string bytes = ts::ReadFile(root.ImexDir() + name);
    std::vector<int> words;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        uint32_t w = 0;
        for (int b = 3; b >= 0; b--)
            w = w << 8 | (unsigned char)bytes[i + (size_t)b];
        words.push_back((int)w);
    }
    return words;
}

std::vector<int> ToolsTest::WaitImportEnd(int timeoutMs) const
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<int> w;
    do {
        w = Progress("import_progress.desc");
        if (w.size() == 14 && w[0] == 0)
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return w;
}

namespace {

void FindLeftovers(const std::string &dir, std::vector<std::string> *found)
{
    for (const std::string &name : ts::ListDir(dir)) {
        std::string path = dir + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            FindLeftovers(path + "/", found);
        else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".imextmp") == 0)
            found->push_back(path);
    }
}

} // namespace

std::vector<std::string> TempLeftovers(const ts::ServerRoot &root)
{
    std::vector<std::string> found;
    FindLeftovers(root.root(), &found);
    return found;
}
