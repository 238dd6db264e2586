/*
 * Builds a scratch server root for the tool tests and reads it back. The FileMap helpers list each
 * part's settings files; PutFiles writes them, and ReadBack, Snapshot and TempLeftovers inspect
 * the tree afterwards. ToolsTest::SetUp installs both programs and these files, then takes a login
 * key that ImportCmd places in command files, which Muntctl runs. Progress decodes the 14-word
 * records the tools write, and Words builds the expected ones. The /proc helpers let a test wait
 * until the programs' processes stop or end.
 */
#include "tests/tools/tools_fixture.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

FileMap AccountFiles()
{
    // sizeof counts the literal's own terminating NUL, which the "- 1" below drops; the NUL and
    // high byte written inside the literal stay in the file's bytes.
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
        // The directory part keeps its trailing '/'. For "muntserv/privmgr/sub/deep name",
        // MakeDirs gets the root path plus "muntserv/privmgr/sub/", so nested names get their
        // directories before the write.
        ts::MakeDirs(path.substr(0, path.rfind('/') + 1));
        ts::WriteFile(path, bytes);
    }
}

// Files that no longer exist are left out of the result instead of mapping to "", so a removed
// file and an emptied one compare differently.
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
    // Laid out like the records Progress decodes: words 4 to 11 stay zero, and ok and failed take
    // the last two.
    std::vector<int> w(14, 0);
    w[0] = action;
    w[1] = acc;
    w[2] = idx;
    w[3] = sys;
    w[12] = ok;
    w[13] = failed;
    return w;
}

TmpDirScope::TmpDirScope(const std::string &dir)
{
    // An empty dir leaves set_ false, so Restore later does nothing.
    if (dir.empty())
        return;
    const char *old = getenv("TMPDIR");
    had_ = old != nullptr;
    // A copy is kept because the setenv below may invalidate the pointer getenv returned.
    old_ = old ? old : "";
    // set_ is true only when setenv succeeded, so Restore never rewrites a TMPDIR this scope did
    // not change.
    set_ = setenv("TMPDIR", dir.c_str(), 1) == 0;
}

void TmpDirScope::Restore()
{
    // set_ is cleared at the end, so the destructor's call after an explicit Restore does nothing.
    // had_ chooses between putting the old value back and removing the variable.
    if (!set_)
        return;
    if (had_)
        setenv("TMPDIR", old_.c_str(), 1);
    else
        unsetenv("TMPDIR");
    set_ = false;
}

std::string MemoryTmpDir()
{
    // Making directories there needs both write and search permission; otherwise "" is returned,
    // which TmpDirScope takes as no change.
    return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "";
}

void ToolsTest::SetUp()
{
    // root is constructed after tmp_, so it already lies under the chosen directory; TMPDIR is put
    // back before anything else runs.
    tmp_.Restore();
    imexBin = root.Install(IMEX_TOOL_PATH, "bin/imex");
    muntctlBin = root.Install(MUNTCTL_PATH, "bin/muntctl");
    PutFiles(root, AccountFiles());
    PutFiles(root, IndexFiles());
    PutFiles(root, SystemFiles());
    PutFiles(root, OutsideFiles());
    // The key derived from the admin cookie is what ImportCmd sends as SessKey.
    cookie = ts::LoginCookie(root, "admin", "admin");
    key = ts::CookieKey(cookie);
}

ts::RunResult ToolsTest::Imex(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {imexBin, WorkDir()};
    argv.insert(argv.end(), args.begin(), args.end());
    ts::RunOptions opt;
    opt.cwd = root.AdminCgiDir();
    // PATH is pinned to the system directories so runs do not depend on the test runner's PATH.
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    return ts::Run(argv, opt);
}

ts::RunResult ToolsTest::Muntctl(const std::string &cmdText, const std::map<std::string, std::string> &env) const
{
    std::string cmdFile = root.ImexDir() + "cmd.txt.test";
    ts::WriteFile(cmdFile, cmdText);
    ts::RunOptions opt;
    opt.cwd = root.AdminCgiDir();
    opt.env = env;
    // Set after env is copied, so a PATH passed by the caller is replaced.
    opt.env["PATH"] = "/usr/bin:/bin";
    return ts::Run({muntctlBin, "127.0.0.1:7788", cmdFile}, opt);
}

std::string ToolsTest::ImportCmd(const std::string &importFile, const std::string &parts) const
{
    // One "Name value" line per field, each ending in "\n"; for example ImportCmd("s.tar", "7")
    // ends with "ImportFile s.tar\nPart 7\n".
    return "SessKey " + key + "\nReqType ImportSys\nImexDir " + WorkDir() + "\nRootDir " + root.root() +
           "\nImportFile " + importFile + "\nPart " + parts + "\n";
}

std::vector<int> ToolsTest::Progress(const std::string &name) const
{
    std::string bytes = ts::ReadFile(root.ImexDir() + name);
    std::vector<int> words;
    // Words are 32-bit little-endian: bytes 01 02 00 00 give 513, and FF FF FF FF comes out as -1.
    // Trailing bytes short of a whole word are dropped.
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
        // Only a full 14-word record whose action word is 0 counts as ended; a short read of a
        // file being rewritten just polls again. The wait for the processes gets its own full
        // timeoutMs, so the call can last up to twice that.
        if (w.size() == 14 && w[0] == 0) {
            // The record ends right after the commit; the clean-up after it
            // is done once the import's processes are gone.
            WaitGone(muntctlBin, timeoutMs);
            return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return w;
}

namespace {

bool EndsWith(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// dir must end in '/'. lstat keeps links to directories from being entered. Only names ending in
// ".imextmp" or ".imexkeep", or exactly "imex.journal", are reported, with their full paths.
void FindLeftovers(const std::string &dir, std::vector<std::string> *found)
{
    for (const std::string &name : ts::ListDir(dir)) {
        std::string path = dir + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            FindLeftovers(path + "/", found);
        else if (EndsWith(name, ".imextmp") || EndsWith(name, ".imexkeep") || name == "imex.journal")
            found->push_back(path);
    }
}

// rel is "" for the root, else a path that ends in '/' for a directory.
void Walk(const std::string &root, const std::string &rel, FileMap *files)
{
    // Each prefix is compared with the entry's path plus "/". So "bin/" drops a directory or a
    // file named bin alike, and "muntserv/sessmgr/sess." drops every entry there whose name starts
    // with "sess.".
    static const char *const kLeftOut[] = {"admin/imex/", "admin/tmpl/", "bin/", "debug/", "search/",
                                           "munthttp/htdocs/", "munthttp/logs/", "munthttp/cgi-bin/admin/",
                                           "muntserv/sessmgr/sessfile/", "muntserv/sessmgr/sess."};
    auto leftOut = [](const std::string &path) {
        for (const char *out : kLeftOut)
            if (path.compare(0, strlen(out), out) == 0)
                return true;
        return false;
    };
    for (const std::string &name : ts::ListDir(root + rel)) {
        struct stat st;
        // An entry that vanished between listing and lstat is skipped rather than failing the
        // snapshot.
        if (leftOut(rel + name + "/") || lstat((root + rel + name).c_str(), &st) != 0)
            continue;
        // Under lstat a symbolic link is neither directory nor regular file, so links are skipped,
        // as are ".lock" files.
        if (S_ISDIR(st.st_mode))
            Walk(root, rel + name + "/", files);
        else if (S_ISREG(st.st_mode) && !EndsWith(name, ".lock"))
            (*files)[rel + name] = ts::ReadFile(root + rel + name);
    }
}

} // namespace

std::vector<std::string> TempLeftovers(const ts::ServerRoot &root)
{
    std::vector<std::string> found;
    FindLeftovers(root.root(), &found);
    return found;
}

FileMap Snapshot(const ts::ServerRoot &root)
{
    FileMap files;
    Walk(root.root(), "", &files);
    return files;
}

int ModeOf(const std::string &path)
{
    struct stat st;
    // 07777 keeps the setuid, setgid and sticky bits besides the rwx bits, e.g. 0644 or 04755.
    return lstat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

std::vector<ProcInfo> ProcessesOf(const std::string &exe)
{
    std::vector<ProcInfo> found;
    for (const std::string &name : ts::ListDir("/proc/")) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char link[4096];
        // readlink writes no terminating NUL, so exactly n bytes are compared; processes whose
        // link cannot be read are skipped.
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), link, sizeof link - 1);
        if (n <= 0 || std::string(link, (size_t)n) != exe)
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and brackets.
        std::string stat = ts::ReadFile("/proc/" + name + "/stat");
        // The last ')' ends the name; after it come a blank, the state, a blank and the parent
        // pid. For "123 (a) b) T 45 ..." close+2 is 'T' and close+4 starts "45"; the check needs
        // at least one byte there.
        size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        ProcInfo p{atoi(name.c_str()), atoi(stat.c_str() + close + 4), stat[close + 2]};
        found.push_back(p);
    }
    return found;
}

ProcInfo WaitStopped(const std::string &exe, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // 'T' is a stop by signal and 't' a stop under tracing; both count. On timeout the caller
        // gets pid 0.
        for (const ProcInfo &p : ProcessesOf(exe))
            if (p.state == 'T' || p.state == 't')
                return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return ProcInfo{0, 0, 0};
}

bool WaitGone(const std::string &exe, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        // An empty list also counts as gone.
        std::vector<ProcInfo> left = ProcessesOf(exe);
        bool gone = true;
        for (const ProcInfo &p : left)
            gone = gone && p.state == 'Z'; // a zombie waits for its parent only
        if (gone)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}
