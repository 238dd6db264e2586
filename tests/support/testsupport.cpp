/*
 * Gives the tests file helpers, a child-process runner and a server root in a scratch directory.
 * Run starts every program under the rsswrap helper and reads its peak-size report once the child
 * is reaped. Run feeds standard input and drains stdout and stderr in one poll loop, so neither
 * side can block the other. ServerRoot owns a TempDir, fills it with the source tree's data files
 * and a generated muntcgi.conf, and RunCgi sends a CgiRequest through Run with a CGI environment.
 */
#include "tests/support/testsupport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ts {

// Both paths come from build-time macros and get a trailing '/' so callers can append relative
// names.
std::string SourceDir() { return std::string(IMEX_SOURCE_DIR) + "/"; }
std::string BinaryDir() { return std::string(IMEX_BINARY_DIR) + "/"; }

TempDir::TempDir(const std::string &prefix)
{
    // An empty TMPDIR counts as unset; mkdtemp replaces the XXXXXX, and failure throws.
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir() { RemoveTree(path_); }

std::string ReadFile(const std::string &path)
{
    // A missing or unreadable file yields an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

void AppendFile(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << data;
}

bool Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Creates every prefix that ends at '/' and the full path, ignoring errors for ones that exist:
// "a/b/" makes "a/" then "a/b/".
void MakeDirs(const std::string &path)
{
    std::string cur;
    for (size_t i = 0; i < path.size(); i++) {
        cur += path[i];
        if (path[i] == '/' || i + 1 == path.size())
            mkdir(cur.c_str(), 0755);
    }
}

void RemoveTree(const std::string &path)
{
    struct stat st;
    // lstat, so a symbolic link is unlinked rather than followed; a missing path is quietly
    // ignored.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                    continue;
                std::string child = path;
                if (child.back() != '/')
                    child += '/';
                RemoveTree(child + e->d_name);
            }
            closedir(d);
        }
        chmod(path.c_str(), 0755);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void CopyFile(const std::string &from, const std::string &to, int mode)
{
    WriteFile(to, ReadFile(from));
    struct stat st;
    // A negative mode copies the source's permission bits; any other mode is set as given.
    if (mode < 0 && stat(from.c_str(), &st) == 0)
        mode = st.st_mode & 07777;
    if (mode >= 0)
        chmod(to.c_str(), (mode_t)mode);
}

void SetMtime(const std::string &path, long offsetSeconds)
{
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec += offsetSeconds;
    // Access and modification times both become now + offsetSeconds.
    tv[1] = tv[0];
    utimes(path.c_str(), tv);
}

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

RunResult Run(const std::vector<std::string> &argvIn, const RunOptions &opt)
{
    // The program runs under a small wrapper that reports its own peak size.
    char report[] = "/tmp/imexrss.XXXXXX";
    // The file exists only to reserve a unique name; rsswrap writes the peak size into it, and it
    // is read and removed after the child is reaped.
    int reportFd = mkstemp(report);
    if (reportFd >= 0)
        close(reportFd);
    std::vector<std::string> argv = {IMEX_RSSWRAP, report};
    argv.insert(argv.end(), argvIn.begin(), argvIn.end());
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err))
        throw std::runtime_error("pipe failed");
    std::vector<std::string> envStore;
    for (const auto &kv : opt.env)
        envStore.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp, args;
    for (auto &s : envStore)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore(argv);
    for (auto &s : argStore)
        args.push_back(s.data());
    args.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        // A process group of its own lets the timeout kill rsswrap and the program together
        // through kill(-pid).
        setpgid(0, 0);
        signal(SIGPIPE, SIG_DFL); // as a web server starts a CGI program
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0)
            _exit(126);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // With SIGPIPE ignored, writing to a child that stopped reading fails with an error instead of
    // ending the test process.
    signal(SIGPIPE, SIG_IGN);

    RunResult res;
    size_t written = 0;
    int inFd = in[1];
    // With no input, stdin is closed at once so the child sees end of file; otherwise writes are
    // nonblocking so a full pipe can't stall the loop while output waits to be read.
    if (opt.input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int outFd = out[0], errFd = err[0];
    time_t deadline = time(nullptr) + opt.timeoutSec;
    bool killed = false;
    char buf[65536];
    // The loop ends only when both output pipes have closed, which after a kill follows from the
    // child's death.
    while (outFd >= 0 || errFd >= 0) {
        struct pollfd p[3];
        int n = 0, iIn = -1, iOut = -1, iErr = -1;
        if (inFd >= 0) {
            iIn = n;
            p[n++] = {inFd, POLLOUT, 0};
        }
        if (outFd >= 0) {
            iOut = n;
            p[n++] = {outFd, POLLIN, 0};
        }
        if (errFd >= 0) {
            iErr = n;
            p[n++] = {errFd, POLLIN, 0};
        }
        // The 200 ms poll timeout keeps the deadline checked even when the child is silent; after
        // SIGKILL the exit code is 128 + 9 = 137.
        int pr = poll(p, (nfds_t)n, 200);
        if (!killed && time(nullptr) > deadline) {
            kill(-pid, SIGKILL);
            killed = true;
        }
        if (pr <= 0)
            continue;
        if (iIn >= 0 && (p[iIn].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = write(inFd, opt.input.data() + written, opt.input.size() - written);
            if (w > 0)
                written += (size_t)w;
            // A failed write or the last byte sent closes stdin, so the child sees end of file.
            if (w < 0 || written == opt.input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
        // Each tuple holds a pointer to the real descriptor, so closing through fdp updates outFd
        // or errFd.
        for (auto [idx, fdp, dst] : {std::tuple{iOut, &outFd, &res.out}, std::tuple{iErr, &errFd, &res.err}}) {
            if (idx >= 0 && (p[idx].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t r = read(*fdp, buf, sizeof buf);
                if (r > 0) {
                    dst->append(buf, (size_t)r);
                    // Whole chunks are appended before the check, so out can exceed the limit by
                    // up to one read; after the close, the child's writes meet a broken pipe.
                    if (fdp == &outFd && opt.stdoutLimit > 0 && res.out.size() >= opt.stdoutLimit) {
                        close(outFd);
                        outFd = -1;
                    }
                } else {
                    close(*fdp);
                    *fdp = -1;
                }
            }
        }
    }
    if (inFd >= 0)
        close(inFd);
    int status = 0;
    struct rusage ru;
    // wait4 is retried only when interrupted by a signal.
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    // An unreadable report gives 0; exitCode stays -1 if the status is neither an exit nor a
    // signal.
    res.maxRssKb = atol(ReadFile(report).c_str());
    unlink(report);
    if (WIFEXITED(status))
        res.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        res.exitCode = 128 + WTERMSIG(status);
    return res;
}

std::string MultipartBody(const std::string &boundary, const std::vector<MultipartPart> &parts)
{
    std::string body;
    for (const auto &p : parts) {
        // With boundary B and one field a=1 the body is "--B\r\nContent-Disposition: form-data;
        // name=\"a\"\r\n\r\n1\r\n--B--\r\n".
        body += "--" + boundary + "\r\n";
        if (p.isFile) {
            body += "Content-Disposition: form-data; name=\"" + p.name + "\"; filename=\"" + p.fileName + "\"\r\n";
            body += "Content-Type: application/octet-stream\r\n\r\n";
        } else {
            body += "Content-Disposition: form-data; name=\"" + p.name + "\"\r\n\r\n";
        }
        body += p.value + "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

namespace {

// from has no trailing '/', to must have one; a missing source is skipped, and stat follows links.
void CopyTreeInto(const std::string &from, const std::string &to)
{
    struct stat st;
    if (stat(from.c_str(), &st) != 0)
        return;
    MakeDirs(to);
    for (const auto &name : ListDir(from)) {
        std::string src = from + "/" + name;
        if (stat(src.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CopyTreeInto(src, to + name + "/");
        else
            CopyFile(src, to + name);
    }
}

} // namespace

ServerRoot::ServerRoot() : dir_("imexroot")
{
    for (const char *d : {"munthttp/cgi-bin/admin/", "munthttp/htdocs/", "munthttp/logs/", "admin/imex/",
                          "admin/tmp/", "admin/tmpl/default/", "search/tmp/", "search/tmpl/default/", "bin/",
                          "muntserv/sessmgr/sessfile/", "muntserv/privmgr/", "muntserv/accmgr/profile/",
                          "debug/"})
        MakeDirs(Path(d));
    // The installable data files, placed as the install step places them.
    std::string data = SourceDir() + "data/";
    // Data directories absent from the source tree are skipped, leaving only the empty layout
    // above.
    CopyTreeInto(data + "tmpl", TmplDir());
    CopyTreeInto(data + "admin", Path("admin/"));
    CopyTreeInto(data + "htdocs", Path("munthttp/htdocs/"));
    CopyTreeInto(data + "muntserv", Path("muntserv/"));
    // Every root starts with the default configuration; tests call WriteConf again to change it.
    WriteConf();
}

void ServerRoot::WriteConf(const std::map<std::string, std::string> &overrides) const
{
    std::map<std::string, std::string> conf = {
        {"MUNTDir", root()},         {"CGIPrefix", "/cgi-bin/"},
        {"PagePrefix", "/"},         {"DefTmpl", "en"},
        {"MUNTServ", "127.0.0.1:7788"}, {"PageDir", Path("munthttp/htdocs/")},
    };
    // Overrides replace or add keys, but only the listed keys are written, in list order;
    // "<absent>" drops a key. OtherHttpServ and AllowedOrigin appear only when an override sets
    // them.
    for (const auto &kv : overrides)
        conf[kv.first] = kv.second;
    std::string text;
    for (const char *key : {"MUNTDir", "CGIPrefix", "PagePrefix", "DefTmpl", "MUNTServ", "PageDir", "OtherHttpServ",
                            "AllowedOrigin"}) {
        auto it = conf.find(key);
        if (it != conf.end() && it->second != "<absent>")
            text += std::string(key) + " " + it->second + "\n";
    }
    WriteFile(Path("munthttp/cgi-bin/muntcgi.conf"), text);
}

std::string ServerRoot::Install(const std::string &program, const std::string &relDest) const
{
    std::string dest = Path(relDest);
    CopyFile(program, dest, 0755);
    return dest;
}

RunResult ServerRoot::RunCgi(const std::string &program, const CgiRequest &req) const
{
    RunOptions opt;
    opt.cwd = AdminCgiDir();
    opt.env = {{"PATH", "/usr/bin:/bin"},
               {"GATEWAY_INTERFACE", "CGI/1.1"},
               {"REQUEST_METHOD", req.method},
               {"QUERY_STRING", req.query},
               {"REMOTE_ADDR", req.remoteAddr},
               {"SCRIPT_NAME", "/cgi-bin/admin/imex.cgi"}};
    // The cookie and content type are set only when given, and CONTENT_LENGTH only for POST, taken
    // from the body's size.
    if (!req.cookie.empty())
        opt.env["HTTP_COOKIE"] = req.cookie;
    if (!req.contentType.empty())
        opt.env["CONTENT_TYPE"] = req.contentType;
    if (req.method == "POST")
        opt.env["CONTENT_LENGTH"] = std::to_string(req.body.size());
    for (const auto &kv : req.extraEnv) {
        // "<absent>" removes a variable, including a default one such as REQUEST_METHOD.
        if (kv.second == "<absent>")
            opt.env.erase(kv.first);
        else
            opt.env[kv.first] = kv.second;
    }
    // The body becomes stdin for any method.
    opt.input = req.body;
    return Run({program}, opt);
}

CgiResponse SplitResponse(const std::string &out)
{
    size_t pos = out.find("\r\n\r\n");
    if (pos == std::string::npos)
        return {out, ""};
    // The headers keep the last header's CRLF: "A: 1\r\n\r\nx" gives "A: 1\r\n" and "x"; without a
    // blank line everything is headers.
    return {out.substr(0, pos + 2), out.substr(pos + 4)};
}

} // namespace ts
