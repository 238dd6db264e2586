// Eight processes use one server root at once for a while (the variable
// IMEX_SOAK_SECONDS, 3 unless set): they log in (now and then with a wrong
// password), view the page, export, import, download and log out through
// the real programs. Each request is checked as it is answered; once every
// worker and every detached import has ended, nothing may be lost, torn or
// left behind: every session that a login made and nobody ended is in the
// session database and nothing else is, every debug-log line is whole,
// every part of the settings is exactly one of the versions that were
// imported, and no unfinished write, kept copy, journal or command file
// lies anywhere in the root.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using FileMap = std::map<std::string, std::string>;
// The files of each part that a settings file holds, by part name.
using PartMaps = std::map<std::string, FileMap>;

constexpr int kWorkers = 8;
constexpr int kVersions = 3;
const char *const kParts[] = {"Account", "Index", "System"};
// The check boxes of each part on the page, for export and for import.
const char *const kExportBoxes[] = {"chkExAcc", "chkExIdx", "chkExSys"};
const char *const kImportBoxes[] = {"chkImAcc", "chkImIdx", "chkImSys"};
// A request may wait for a queue of imports and exports; the page gives
// the control program 180 seconds.
constexpr int kRequestTimeoutSec = 300;
// How long the detached imports may take to end once the workers are done.
constexpr int kQuietTimeoutSec = 240;

int SoakSeconds()
{
    const char *s = getenv("IMEX_SOAK_SECONDS");
    int n = s && *s ? atoi(s) : 3;
    return n < 1 ? 1 : n;
}

unsigned SoakSeed()
{
    const char *s = getenv("IMEX_SOAK_SEED");
    return s && *s ? (unsigned)strtoul(s, nullptr, 10) : std::random_device{}();
}

bool EndsWith(std::string_view s, std::string_view tail)
{
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Control bytes and line ends written as escapes, cut to max bytes, so that
// any answer fits on one line of a worker's report.
std::string OneLine(std::string_view text, size_t max = 800)
{
    std::string out;
    for (unsigned char c : text.substr(0, max)) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    if (text.size() > max)
        out += "...";
    return out;
}

// ---- the import/export file, read independently of the tools ------------------

uint32_t Crc32(std::string_view bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// "" with *out filled when text is a whole settings file, else what is wrong.
std::string ParseSettings(const std::string &text, PartMaps *out)
{
    out->clear();
    // The last line: "END " and eight hexadecimal digits of the checksum.
    const size_t endLen = 13;
    if (text.size() < endLen || text.back() != '\n')
        return "no END line at the end";
    size_t endAt = text.size() - endLen;
    if (text.compare(endAt, 4, "END ") != 0 || (endAt > 0 && text[endAt - 1] != '\n'))
        return "no END line at the end";
    char crc[16];
    snprintf(crc, sizeof crc, "%08x", Crc32(std::string_view(text).substr(0, endAt)));
    if (text.compare(endAt + 4, 8, crc) != 0)
        return "wrong checksum";
    std::string_view body = std::string_view(text).substr(0, endAt);
    const std::string_view head = "VELTRANE-IMEX 1\n";
    if (!StartsWith(body, head))
        return "wrong first line";
    size_t pos = head.size();
    auto nextLine = [&](std::string *line) {
        size_t nl = body.find('\n', pos);
        if (nl == std::string_view::npos)
            return false;
        *line = std::string(body.substr(pos, nl - pos));
        pos = nl + 1;
        return true;
    };
    while (pos < body.size()) {
        std::string line, word, part;
        long count = -1;
        if (!nextLine(&line))
            return "cut PART line";
        std::istringstream ls(line);
        ls >> word >> part >> count;
        if (word != "PART" || count < 0 || out->count(part))
            return "bad PART line: " + OneLine(line);
        FileMap &files = (*out)[part];
        for (long i = 0; i < count; i++) {
            if (!nextLine(&line) || !StartsWith(line, "FILE "))
                return "bad FILE line: " + OneLine(line);
            size_t blank = line.find(' ', 5);
            if (blank == std::string::npos)
                return "bad FILE line: " + OneLine(line);
            size_t len = strtoul(line.substr(5, blank - 5).c_str(), nullptr, 10);
            std::string path = line.substr(blank + 1);
            if (pos + len >= body.size() || body[pos + len] != '\n' || files.count(path))
                return "bad file bytes: " + OneLine(path);
            files[path] = std::string(body.substr(pos, len));
            pos += len + 1;
        }
    }
    return "";
}

// ---- the versions of the settings that the workers import ---------------------

struct Versions {
    std::vector<std::string> texts; // the import file of each version
    std::vector<PartMaps> parts;    // its files, by part

    // The version whose files of part are exactly files, or -1.
    int Match(const std::string &part, const FileMap &files) const
    {
        for (size_t v = 0; v < parts.size(); v++) {
            auto it = parts[v].find(part);
            if (it != parts[v].end() && it->second == files)
                return (int)v;
        }
        return -1;
    }

    // How files differ from each version's files of part, for a report.
    std::string Diff(const std::string &part, const FileMap &files) const
    {
        std::string out;
        for (size_t v = 0; v < parts.size(); v++) {
            const FileMap &want = parts[v].at(part);
            out += " [version " + std::to_string(v) + ":";
            for (const auto &[path, bytes] : want) {
                auto it = files.find(path);
                if (it == files.end())
                    out += " " + path + " missing;";
                else if (it->second != bytes)
                    out += " " + path + " has " + std::to_string(it->second.size()) + " bytes, not " +
                           std::to_string(bytes.size()) + ";";
            }
            for (const auto &kv : files)
                if (!want.count(kv.first))
                    out += " " + kv.first + " extra;";
            out += "]";
        }
        return out;
    }

    // "" when text is a whole settings file each of whose parts is one
    // version's, else what is wrong.
    std::string CheckExport(const std::string &text) const
    {
        PartMaps held;
        std::string why = ParseSettings(text, &held);
        if (!why.empty())
            return "damaged settings file (" + why + ", " + std::to_string(text.size()) + " bytes)";
        for (const auto &[part, files] : held)
            if (Match(part, files) < 0)
                return "part " + part + " mixes versions or holds a torn file:" + Diff(part, files);
        return "";
    }
};

// The files of version v that the fixture writes; every part has files of
// a size of their own in each version, so that a torn or mixed file shows.
// The password file, the privilege table and the IP list stay the same:
// the workers must go on logging in and using the page whatever is imported.
FileMap VersionFiles(int v)
{
    std::string tag = "version " + std::to_string(v) + "\n";
    auto filler = [&](char c, size_t n) { return tag + std::string(n * (size_t)(v + 1), c) + "\n"; };
    return {
        {"muntserv/accmgr/soak.dat", filler('a', 30000)},
        {"muntserv/accmgr/profile/soak/prefer", filler('p', 700)},
        {"muntserv/privmgr/soak.dat", filler('i', 20000)},
        {"muntserv/privmgr/sub/soak.dat", filler('j', 900)},
        {"muntserv/indexdb.list", "DBName soak\nDBDescp Soak " + std::to_string(v) + "\nDBType DOC\n\n"},
        {"admin/soak.conf", filler('s', 25000)},
        {"admin/iplist", "0a\n"},
        {"muntserv/sessmgr/param.conf", "MaxIdleSec 7200\n# " + tag},
        {"system.debug.cfg", "SystemMode enable\nAccountMode enable\nMaxDebugLogFileSize 1\n# " + tag},
    };
}

// ---- the programs ----------------------------------------------------------------

struct Soak {
    ts::ServerRoot root;
    std::string imexCgi, sessCgi, imexBin, muntctlBin, passwdBin;
    Versions versions;
    std::string reportDir; // one report file per worker

    std::string WorkDir() const { return root.root() + "admin/imex"; }

    ts::RunResult Tool(const std::vector<std::string> &argv, const std::string &input = "") const
    {
        ts::RunOptions opt;
        opt.cwd = root.AdminCgiDir();
        opt.env = {{"PATH", "/usr/bin:/bin"}};
        opt.input = input;
        opt.timeoutSec = kRequestTimeoutSec;
        return ts::Run(argv, opt);
    }

    // A request as the web server passes it, with a time limit that lets it
    // wait behind every other worker's import.
    ts::RunResult Cgi(const std::string &program, const std::string &script, const ts::CgiRequest &req) const
    {
        ts::RunOptions opt;
        opt.cwd = root.AdminCgiDir();
        opt.env = {{"PATH", "/usr/bin:/bin"},       {"GATEWAY_INTERFACE", "CGI/1.1"},
                   {"REQUEST_METHOD", req.method},  {"QUERY_STRING", req.query},
                   {"REMOTE_ADDR", req.remoteAddr}, {"SCRIPT_NAME", "/cgi-bin/admin/" + script}};
        if (!req.cookie.empty())
            opt.env["HTTP_COOKIE"] = req.cookie;
        if (!req.contentType.empty())
            opt.env["CONTENT_TYPE"] = req.contentType;
        if (req.method == "POST")
            opt.env["CONTENT_LENGTH"] = std::to_string(req.body.size());
        opt.input = req.body;
        opt.timeoutSec = kRequestTimeoutSec;
        return ts::Run({program}, opt);
    }
};

// ---- one worker --------------------------------------------------------------------

std::string UrlEncode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The value of the "DOREZEZ" cookie that a response sets, or "".
std::string SetLoginCookie(const std::string &headers)
{
    const std::string prefix = "Set-Cookie: DOREZEZ=";
    size_t at = headers.find(prefix);
    if (at == std::string::npos)
        return "";
    size_t from = at + prefix.size();
    size_t end = headers.find_first_of(";\r\n", from);
    return headers.substr(from, end - from);
}

bool IsKey(std::string_view s)
{
    return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// A worker is a process of its own that runs requests one after another.
// What it sees goes to its report, one line each: "NEW <key>" for a session
// its login made, "GONE <key>" for one it ended (logout, or a login that
// replaced its browser's session), "SEEN <import state> <export state>" for
// a status page, "FAIL <what>" for an answer that was wrong, and at the end
// "OPS" with its counts.
class Worker {
public:
    Worker(const Soak &soak, int id, unsigned seed)
        : soak_(soak), id_(id), rng_(seed), name_("soak" + std::to_string(id)),
          report_(soak.reportDir + "worker" + std::to_string(id))
    {
    }

    void Run(Clock::time_point until)
    {
        do {
            try {
                Step();
            } catch (const std::exception &e) {
                Fail("test", std::string("exception: ") + e.what(), ts::RunResult{});
            }
        } while (Clock::now() < until);
        std::string ops = "OPS";
        for (const auto &[op, n] : counts_)
            ops += " " + op + "=" + std::to_string(n);
        Note(ops);
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void Note(const std::string &line) const { ts::AppendFile(report_, line + "\n"); }

    // An error page is told by its message; any other answer is shown whole.
    void Fail(const std::string &op, const std::string &why, const ts::RunResult &r)
    {
        std::string out = r.out;
        size_t at = out.find("<p class=\"message\">");
        if (at != std::string::npos)
            out = "page message: " + out.substr(at + 19, out.find("</p>", at) - at - 19);
        std::string err = r.err.size() > 600 ? "..." + r.err.substr(r.err.size() - 600) : r.err;
        Note("FAIL worker " + std::to_string(id_) + " " + op + ": " + why + " | exit " + std::to_string(r.exitCode) +
             " | " + OneLine(out) + " | stderr: " + OneLine(err));
    }

    std::string Cookie() const { return cur_ < cookies_.size() ? "DOREZEZ=" + cookies_[cur_] : ""; }
    std::string Key() const { return cur_ < cookies_.size() ? cookies_[cur_].substr(0, 32) : ""; }

    void Drop()
    {
        Note("GONE " + Key());
        cookies_.erase(cookies_.begin() + (long)cur_);
        cur_ = cookies_.empty() ? 0 : (size_t)Pick((int)cookies_.size());
    }

    void Step()
    {
        if (cookies_.empty()) {
            if (Pick(100) < 85)
                Login(false);
            else
                WrongLogin();
            return;
        }
        int r = Pick(100);
        if (r < 25)
            Get();
        else if (r < 37)
            Export();
        else if (r < 55)
            Import();
        else if (r < 67)
            Download("export");
        else if (r < 75)
            Download("import");
        else if (r < 81)
            Login(true);
        else if (r < 85)
            Login(false);
        else if (r < 89)
            WrongLogin();
        else if (r < 94)
            Logout();
        else
            cur_ = (size_t)Pick((int)cookies_.size()); // the user turns to another browser
    }

    ts::RunResult PostLogin(const std::string &name, const std::string &password, const std::string &cookie,
                            const std::string &addr)
    {
        ts::CgiRequest req;
        req.method = "POST";
        req.contentType = "application/x-www-form-urlencoded";
        req.body = "act=login&name=" + UrlEncode(name) + "&password=" + UrlEncode(password);
        req.cookie = cookie;
        req.remoteAddr = addr;
        return soak_.Cgi(soak_.sessCgi, "sessmgr.cgi", req);
    }

    // replace: the browser sends the cookie of its session, which the new
    // login ends; else the login comes from another browser.
    void Login(bool replace)
    {
        counts_["login"]++;
        std::string sent = replace ? Cookie() : "";
        ts::RunResult r = PostLogin(name_, "pw-" + name_, sent, "127.0.0.1");
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        std::string cookie = SetLoginCookie(resp.headers);
        if (r.exitCode != 0 || cookie.size() < 32 || !IsKey(cookie.substr(0, 32)) ||
            !StartsWith(std::string_view(cookie).substr(32), "!" + name_ + "!A!")) {
            Fail("login", "no session", r);
            return;
        }
        if (replace)
            Drop();
        Note("NEW " + cookie.substr(0, 32));
        cookies_.push_back(cookie);
        cur_ = cookies_.size() - 1;
    }

    // A wrong password for an account of its own, from an address of its
    // own each time, so that only the name's own count of failures grows.
    void WrongLogin()
    {
        counts_["wronglogin"]++;
        int n = ++wrong_;
        std::string addr = "10.9." + std::to_string(id_) + "." + std::to_string(n % 250 + 1);
        ts::RunResult r = PostLogin("decoy" + std::to_string(id_), "wrong", Cookie(), addr);
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        std::string cookie = SetLoginCookie(resp.headers);
        if (!cookie.empty())
            Fail("wrong login", "a cookie was set", r);
        else if (!ts::Contains(resp.body, "Incorrect user name or password.") &&
                 !ts::Contains(resp.body, "Too many failed logins"))
            Fail("wrong login", "not refused with a message", r);
    }

    void Logout()
    {
        counts_["logout"]++;
        ts::CgiRequest req;
        req.query = "act=logout";
        req.cookie = Cookie();
        ts::RunResult r = soak_.Cgi(soak_.sessCgi, "sessmgr.cgi", req);
        if (r.exitCode != 0 || !ts::Contains(r.out, "You have logged out."))
            Fail("logout", "not logged out", r);
        Drop();
    }

    ts::RunResult Page(const ts::CgiRequest &base)
    {
        ts::CgiRequest req = base;
        req.cookie = Cookie();
        return soak_.Cgi(soak_.imexCgi, "imex.cgi", req);
    }

    // The page's answer to an action that ends on the status page.
    bool Redirected(const ts::RunResult &r) const
    {
        return r.exitCode == 0 && ts::Contains(r.out, "http-equiv=\"refresh\"") &&
               ts::Contains(r.out, "imex.cgi?act=get");
    }

    void Get()
    {
        counts_["get"]++;
        ts::CgiRequest req;
        req.query = "act=get";
        ts::RunResult r = Page(req);
        std::string body = ts::SplitResponse(r.out).body;
        size_t at = body.find("<body data-import=\"");
        if (r.exitCode != 0 || at == std::string::npos ||
            !ts::Contains(body, "<strong translate=\"no\">" + name_ + "</strong>")) {
            Fail("get", "no status page for the session " + Key(), r);
            return;
        }
        // <body data-import="X" data-export="Y">
        size_t i1 = at + 19, e1 = body.find('"', i1);
        size_t i2 = body.find("data-export=\"", e1);
        if (e1 == std::string::npos || i2 == std::string::npos) {
            Fail("get", "no progress on the status page", r);
            return;
        }
        i2 += 13;
        Note("SEEN " + body.substr(i1, e1 - i1) + " " + body.substr(i2, body.find('"', i2) - i2));
    }

    void Export()
    {
        counts_["export"]++;
        ts::CgiRequest req;
        req.method = "POST";
        req.contentType = "application/x-www-form-urlencoded";
        req.body = "act=export";
        int mask = Pick(8);
        for (int p = 0; p < 3; p++)
            if (mask & (1 << p))
                req.body += std::string("&") + kExportBoxes[p] + "=on";
        ts::RunResult r = Page(req);
        if (!Redirected(r))
            Fail("export", "not sent back to the status page", r);
    }

    void Import()
    {
        counts_["import"]++;
        int v = Pick(kVersions);
        // Now and then no part at all: the import restores nothing.
        int mask = Pick(16) == 0 ? 0 : 1 + Pick(7);
        std::vector<ts::MultipartPart> form = {ts::MultipartPart("act", "import")};
        for (int p = 0; p < 3; p++)
            if (mask & (1 << p))
                form.emplace_back(kImportBoxes[p], "on");
        form.push_back(
            ts::MultipartPart::File("upFile", "soak" + std::to_string(v) + ".txt", soak_.versions.texts[(size_t)v]));
        ts::CgiRequest req;
        req.method = "POST";
        req.contentType = "multipart/form-data; boundary=----soak" + std::to_string(id_);
        req.body = ts::MultipartBody("----soak" + std::to_string(id_), form);
        ts::RunResult r = Page(req);
        if (!Redirected(r))
            Fail("import", "version " + std::to_string(v) + " parts " + std::to_string(mask) +
                               " not sent back to the status page", r);
    }

    void Download(const std::string &type)
    {
        counts_["download"]++;
        ts::CgiRequest req;
        req.query = "act=download&type=" + type;
        ts::RunResult r = Page(req);
        ts::CgiResponse resp = ts::SplitResponse(r.out);
        if (r.exitCode != 0 || !ts::Contains(resp.headers, "Content-Disposition: attachment; filename=\"")) {
            Fail("download " + type, "no attachment", r);
            return;
        }
        std::string why = soak_.versions.CheckExport(resp.body);
        if (!why.empty()) {
            r.out = resp.headers;
            Fail("download " + type, why, r);
        }
    }

    const Soak &soak_;
    int id_;
    std::mt19937 rng_;
    std::string name_, report_;
    std::vector<std::string> cookies_; // the sessions this user holds, each in its own browser
    size_t cur_ = 0;                   // the browser in use
    int wrong_ = 0;
    std::map<std::string, int> counts_;
};

// ---- what is checked afterwards -----------------------------------------------------

std::string RealDir(const std::string &dir)
{
    char buf[PATH_MAX];
    return realpath(dir.c_str(), buf) ? std::string(buf) + "/" : dir;
}

// The processes whose program lies in the root (detached imports included).
std::vector<std::string> ProgramsRunning(const std::string &realRoot)
{
    std::vector<std::string> found;
    for (const std::string &name : ts::ListDir("/proc/")) {
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        char link[PATH_MAX];
        ssize_t n = readlink(("/proc/" + name + "/exe").c_str(), link, sizeof link - 1);
        if (n <= 0)
            continue;
        std::string exe(link, (size_t)n);
        if (StartsWith(exe, realRoot)) {
            std::string stat = ts::ReadFile("/proc/" + name + "/stat");
            size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z')
                continue; // a zombie waits for its parent only
            found.push_back(name + " " + exe);
        }
    }
    return found;
}

// The action word of a progress record (-1 when it cannot be read), and its
// words 8 (success) and 9 (failure).
struct Record {
    int action = -1, ok = 0, failed = 0;
};
Record ReadRecord(const std::string &path)
{
    std::string bytes = ts::ReadFile(path);
    Record rec;
    if (bytes.size() != 56)
        return rec;
    auto word = [&](int i) {
        uint32_t w = 0;
        for (int b = 3; b >= 0; b--)
            w = w << 8 | (unsigned char)bytes[(size_t)(i * 4 + b)];
        return (int)w;
    };
    rec.action = word(0);
    rec.ok = word(12);
    rec.failed = word(13);
    return rec;
}

// Waits until no program of the root runs any more and both records have
// ended. "" then, else what is still going on.
std::string WaitQuiet(const Soak &soak)
{
    std::string realRoot = RealDir(soak.root.root());
    auto deadline = Clock::now() + std::chrono::seconds(kQuietTimeoutSec);
    for (;;) {
        std::string busy;
        for (const std::string &p : ProgramsRunning(realRoot))
            busy += " process " + p + ";";
        for (const char *rec : {"import_progress.desc", "export_progress.desc"})
            if (ReadRecord(soak.root.ImexDir() + rec).action != 0)
                busy += std::string(" ") + rec + " not ended;";
        if (busy.empty() || Clock::now() > deadline)
            return busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Files that only an unfinished or broken run leaves: the tools' unfinished
// writes and kept copies, a restore's journal, the page's command files and
// export scratch files, the control API's command files and the session
// database's and throttle's temporaries. rel ends in '/' or is "".
void FindStrays(const std::string &root, const std::string &rel, std::vector<std::string> *found)
{
    for (const std::string &name : ts::ListDir(root + rel)) {
        std::string path = rel + name;
        struct stat st;
        if (lstat((root + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            FindStrays(root, path + "/", found);
            continue;
        }
        std::string lower = name;
        for (char &c : lower)
            c = (char)tolower((unsigned char)c);
        bool stray = EndsWith(name, ".imextmp") || EndsWith(name, ".imexkeep") ||
                     lower.find("journal") != std::string::npos || lower.find("imexold") != std::string::npos;
        if (rel == "admin/imex/")
            stray = stray || StartsWith(name, "cmd.txt.") || StartsWith(name, "import_backup.txt.");
        if (rel == "admin/tmp/")
            stray = stray || EndsWith(name, ".cmd");
        if (rel == "muntserv/sessmgr/")
            stray = stray || EndsWith(name, ".tmp");
        if (stray)
            found->push_back(path);
    }
}

bool IsDigits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "yyyy/mm/dd hh:mm:ss"
bool IsStamp(std::string_view s)
{
    static const char form[] = "dddd/dd/dd dd:dd:dd";
    if (s.size() != sizeof form - 1)
        return false;
    for (size_t i = 0; i < s.size(); i++)
        if (form[i] == 'd' ? !isdigit((unsigned char)s[i]) : s[i] != form[i])
            return false;
    return true;
}

// "<source file> (<line>)"
bool IsSource(std::string_view s)
{
    size_t open = s.rfind(" (");
    return open != std::string_view::npos && open > 0 && s.back() == ')' &&
           s.substr(0, open).find(' ') == std::string_view::npos &&
           IsDigits(s.substr(open + 2, s.size() - open - 3));
}

// "" when line is a whole debug-log line: "pid TAB time TAB Begin",
// "pid TAB time TAB Version TAB ..." or "pid TAB time TAB source (line)
// TAB message", with every control byte but the tab escaped.
std::string LogLineProblem(std::string_view line)
{
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return "raw control byte";
    std::string_view f[3];
    std::string_view rest = line;
    for (int i = 0; i < 3; i++) {
        size_t tab = rest.find('\t');
        f[i] = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
        if (tab == std::string_view::npos && i < 2)
            return "too few fields";
        if (tab == std::string_view::npos && i == 2 && f[2] != "Begin")
            return "too few fields";
    }
    if (!IsDigits(f[0]))
        return "no process id";
    if (!IsStamp(f[1]))
        return "no time";
    if (f[2] == "Begin")
        return line.size() == f[0].size() + f[1].size() + 7 ? "" : "Begin line with more";
    if (f[2] == "Version")
        return StartsWith(rest, "0.0 0 (Build: ") && rest.back() == ')' ? "" : "bad version line";
    return IsSource(f[2]) ? "" : "no source and line";
}

// Checks every debug log of the root; the problems, at most a few.
std::vector<std::string> CheckDebugLogs(const std::string &dir, size_t *lines)
{
    std::vector<std::string> bad;
    for (const std::string &name : ts::ListDir(dir)) {
        if (EndsWith(name, ".lock"))
            continue;
        std::string text = ts::ReadFile(dir + name);
        if (!text.empty() && text.back() != '\n')
            bad.push_back(name + ": last line without its line end: " + OneLine(text.substr(text.rfind('\n') + 1)));
        std::string_view rest(text);
        size_t number = 0;
        while (!rest.empty()) {
            size_t nl = rest.find('\n');
            std::string_view line = rest.substr(0, nl);
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
            number++;
            (*lines)++;
            std::string why = LogLineProblem(line);
            if (!why.empty() && bad.size() < 20)
                bad.push_back(name + ":" + std::to_string(number) + ": " + why + ": " + OneLine(line, 300));
        }
    }
    return bad;
}

// The lines of the debug logs that hold needle, at most max of them.
std::vector<std::string> LogLinesWith(const std::string &dir, const std::string &needle, size_t max = 10)
{
    std::vector<std::string> found;
    for (const std::string &name : ts::ListDir(dir)) {
        std::istringstream in(ts::ReadFile(dir + name));
        for (std::string line; std::getline(in, line) && found.size() < max;)
            if (ts::Contains(line, needle))
                found.push_back(name + ": " + OneLine(line, 300));
    }
    return found;
}

// The worker reports: failures, sessions, what the status page showed, counts.
struct Reports {
    std::vector<std::string> failures, ops;
    std::set<std::string> made, ended;
    std::map<std::string, int> seen; // "import X" / "export Y" -> times
};

Reports ReadReports(const std::string &dir)
{
    Reports out;
    for (int w = 0; w < kWorkers; w++) {
        std::istringstream in(ts::ReadFile(dir + "worker" + std::to_string(w)));
        for (std::string line; std::getline(in, line);) {
            if (StartsWith(line, "FAIL "))
                out.failures.push_back(line.substr(5));
            else if (StartsWith(line, "NEW "))
                out.made.insert(line.substr(4));
            else if (StartsWith(line, "GONE "))
                out.ended.insert(line.substr(5));
            else if (StartsWith(line, "OPS"))
                out.ops.push_back("worker " + std::to_string(w) + ":" + line.substr(3));
            else if (StartsWith(line, "SEEN ")) {
                std::istringstream ws(line.substr(5));
                std::string imp, exp;
                ws >> imp >> exp;
                out.seen["import " + imp]++;
                out.seen["export " + exp]++;
            }
        }
    }
    return out;
}

// The session database against the sessions the workers made and ended:
// every line "<key> TAB <time-out>" naming a session file of a worker's
// account, no line twice, each session that was made and not ended there,
// none other; no session file without its line.
std::vector<std::string> CheckSessions(const ts::ServerRoot &root, const Reports &rep)
{
    std::vector<std::string> bad;
    std::string sessDir = root.SessDir();
    std::string db = ts::ReadFile(sessDir + "sess.db");
    if (!db.empty() && db.back() != '\n')
        bad.push_back("sess.db: last line without its line end");
    std::set<std::string> keys;
    std::istringstream in(db);
    for (std::string line; std::getline(in, line);) {
        size_t tab = line.find('\t');
        std::string key = line.substr(0, tab);
        std::string_view timeout = tab == std::string::npos ? "" : std::string_view(line).substr(tab + 1);
        if (!IsKey(key) || !IsDigits(timeout)) {
            bad.push_back("sess.db: broken line: " + OneLine(line));
            continue;
        }
        if (!keys.insert(key).second)
            bad.push_back("sess.db: key twice: " + key);
        std::string file = ts::ReadFile(sessDir + "sessfile/" + key.substr(0, 1) + "/" + key);
        if (!StartsWith(file, "SID soak") || !ts::Contains(file, ":admin\nATTR 127.0.0.1:"))
            bad.push_back("session " + key + ": missing or broken session file: " + OneLine(file));
    }
    for (const std::string &key : rep.made)
        if (!rep.ended.count(key) && !keys.count(key))
            bad.push_back("session " + key + " of a login was lost");
    for (const std::string &key : keys) {
        if (!rep.made.count(key))
            bad.push_back("session " + key + " was made by no login of this test");
        else if (rep.ended.count(key))
            bad.push_back("session " + key + " stands although it was ended");
    }
    for (const std::string &sub : ts::ListDir(sessDir + "sessfile/"))
        for (const std::string &name : ts::ListDir(sessDir + "sessfile/" + sub + "/"))
            if (!keys.count(name))
                bad.push_back("session file without its line: sessfile/" + sub + "/" + name);
    return bad;
}

// The root's files of part as they are now (those that any version holds).
FileMap OnDisk(const ts::ServerRoot &root, const Versions &versions, const std::string &part)
{
    FileMap files;
    for (const PartMaps &v : versions.parts)
        for (const auto &kv : v.at(part))
            if (ts::Exists(root.Path(kv.first)))
                files[kv.first] = ts::ReadFile(root.Path(kv.first));
    return files;
}

// Lays out the root with the real programs, the accounts, the versions'
// import files and version 0 in place.
void Prepare(Soak *soak)
{
    ts::ServerRoot &root = soak->root;
    soak->imexCgi = root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
    soak->sessCgi = root.Install(SESSMGR_CGI_PATH, "munthttp/cgi-bin/admin/sessmgr.cgi");
    soak->imexBin = root.Install(IMEX_TOOL_PATH, "bin/imex");
    soak->muntctlBin = root.Install(MUNTCTL_PATH, "bin/muntctl");
    soak->passwdBin = root.Install(MUNTPASSWD_PATH, "bin/muntpasswd");
    soak->reportDir = root.Path("soak-reports/");
    ts::MakeDirs(soak->reportDir);

    for (int w = 0; w < kWorkers; w++) {
        for (const std::string &name : {"soak" + std::to_string(w), "decoy" + std::to_string(w)}) {
            ts::RunResult r = soak->Tool({soak->passwdBin, root.root(), name, "admin"}, "pw-" + name + "\n");
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    // Version 0 last, so that it is the one in place when the workers start.
    soak->versions.texts.resize(kVersions);
    soak->versions.parts.resize(kVersions);
    for (int v : {1, 2, 0}) {
        for (const auto &[rel, bytes] : VersionFiles(v)) {
            std::string path = root.Path(rel);
            ts::MakeDirs(path.substr(0, path.rfind('/') + 1));
            ts::WriteFile(path, bytes);
        }
        std::string file = soak->reportDir + "version" + std::to_string(v) + ".txt";
        ts::RunResult r =
            soak->Tool({soak->imexBin, soak->WorkDir(), "export", "-d", root.root(), "-k", "setup", "-f", file});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::string text = ts::ReadFile(file);
        ASSERT_EQ(ParseSettings(text, &soak->versions.parts[(size_t)v]), "");
        ASSERT_EQ(soak->versions.parts[(size_t)v].size(), 3u) << "every version holds every part";
        soak->versions.texts[(size_t)v] = text;
    }
    for (const char *part : kParts)
        for (int v = 1; v < kVersions; v++)
            ASSERT_NE(soak->versions.parts[0][part], soak->versions.parts[(size_t)v][part]) << part;
    // A backup to download from the start.
    ts::RunResult r = soak->Tool({soak->imexBin, soak->WorkDir(), "export", "-d", root.root(), "-k", "setup", "-f",
                                  root.ImexDir() + "import_backup.txt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// IMEX_SOAK_KEEP=<directory>: the root of a failed run is moved there
// (same file system) with its debug logs and the workers' reports, for a look.
void KeepRoot(const ts::ServerRoot &root)
{
    const char *keep = getenv("IMEX_SOAK_KEEP");
    if (!keep || !*keep)
        return;
    std::string from = root.root().substr(0, root.root().size() - 1);
    std::string to = std::string(keep) + "/" + from.substr(from.rfind('/') + 1);
    if (rename(from.c_str(), to.c_str()) == 0)
        std::cout << "soak: the root is kept in " << to << std::endl;
    else
        std::cout << "soak: cannot move the root to " << to << ": " << strerror(errno) << std::endl;
}

template <typename T> std::string Joined(const T &items, size_t max = 30)
{
    std::string out;
    size_t n = 0;
    for (const auto &s : items) {
        if (n++ == max) {
            out += "\n  ... " + std::to_string(items.size() - max) + " more";
            break;
        }
        out += "\n  " + s;
    }
    return out;
}

} // namespace

TEST(Soak, EightProcessesLeaveNothingLostTornOrBehind)
{
    Soak soak;
    ASSERT_NO_FATAL_FAILURE(Prepare(&soak));
    int seconds = SoakSeconds();
    unsigned seed = SoakSeed();
    std::cout << "soak: " << kWorkers << " workers for " << seconds << " s, IMEX_SOAK_SEED=" << seed << std::endl;

    auto until = Clock::now() + std::chrono::seconds(seconds);
    std::vector<pid_t> pids;
    for (int w = 0; w < kWorkers; w++) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            Worker(soak, w, seed + (unsigned)w * 7919u).Run(until);
            _exit(0);
        }
        ASSERT_GT(pid, 0) << "fork";
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "worker ended with status " << st;
    }
    std::string busy = WaitQuiet(soak);
    ASSERT_EQ(busy, "") << "the programs did not come to rest within " << kQuietTimeoutSec << " s";

    Reports rep = ReadReports(soak.reportDir);
    std::cout << "soak: operations" << Joined(rep.ops) << std::endl;
    std::string seen;
    for (const auto &[what, n] : rep.seen)
        seen += " " + what + "=" + std::to_string(n);
    std::cout << "soak: status pages showed" << seen << std::endl;
    EXPECT_TRUE(rep.failures.empty()) << rep.failures.size() << " wrong answers:" << Joined(rep.failures);
    EXPECT_FALSE(rep.made.empty()) << "no login succeeded";
    // Every upload is whole and every selected part is in it: no import or
    // export may end as failed.
    std::string debugDir = soak.root.Path("debug/");
    Record imported = ReadRecord(soak.root.ImexDir() + "import_progress.desc");
    if (rep.seen["import failed"] || rep.seen["export failed"] || imported.failed) {
        std::vector<std::string> traces;
        for (const char *needle :
             {"[ImportSys] ERROR", "[SettingsRestore] ERROR", "[SettingsRecover]", "[Export] ERROR"})
            for (const std::string &line : LogLinesWith(debugDir, needle))
                traces.push_back(line);
        ADD_FAILURE() << "an import or export failed (status pages: import " << rep.seen["import failed"]
                      << " times, export " << rep.seen["export failed"] << " times; last import record failed: "
                      << imported.failed << "); the tools' traces:" << Joined(traces);
    }

    std::vector<std::string> strays;
    FindStrays(soak.root.root(), "", &strays);
    EXPECT_TRUE(strays.empty()) << "left behind:" << Joined(strays);

    std::vector<std::string> sessions = CheckSessions(soak.root, rep);
    EXPECT_TRUE(sessions.empty()) << Joined(sessions);

    size_t logLines = 0;
    std::vector<std::string> logs = CheckDebugLogs(debugDir, &logLines);
    EXPECT_TRUE(logs.empty()) << "debug log:" << Joined(logs);
    // The log is on: the tool wrote it while the versions were made, and
    // every worker began with a login.
    for (const char *program : {"imex", "sessmgr.cgi"})
        EXPECT_TRUE(ts::Exists(debugDir + program + ".log.0") || ts::Exists(debugDir + program + ".log.1"))
            << "no debug log of " << program;
    std::cout << "soak: " << logLines << " debug-log lines checked" << std::endl;

    for (const char *part : kParts) {
        FileMap now = OnDisk(soak.root, soak.versions, part);
        EXPECT_GE(soak.versions.Match(part, now), 0)
            << "the files of part " << part << " are no version's:" << soak.versions.Diff(part, now);
    }
    for (const char *file : {"export.txt", "import_backup.txt"})
        EXPECT_EQ(soak.versions.CheckExport(ts::ReadFile(soak.root.ImexDir() + file)), "") << file;
    if (HasFailure())
        KeepRoot(soak.root);
}
