// Helpers shared by the tests: scratch directories, whole files, child
// processes run the way a web server runs a CGI program, and small server
// roots laid out like an installation.
#pragma once

#include <map>
#include <utility>
#include <string>
#include <vector>

namespace ts {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. path ends in '/'.
class TempDir {
public:
    explicit TempDir(const std::string &prefix = "imextest");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

inline bool Contains(const std::string &haystack, const std::string &needle)
{
    return haystack.find(needle) != std::string::npos;
}

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &data);
void AppendFile(const std::string &path, const std::string &data);
bool Exists(const std::string &path);
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);
void CopyFile(const std::string &from, const std::string &to, int mode = -1);
// Sets a file's modification time to now + offsetSeconds.
void SetMtime(const std::string &path, long offsetSeconds);
std::vector<std::string> ListDir(const std::string &path);

struct RunResult {
    std::string out;
    std::string err;
    int exitCode = -1;  // exit status, or 128 + signal
    long maxRssKb = 0;  // peak resident size of the child
};

struct RunOptions {
    std::string cwd;
    std::map<std::string, std::string> env; // the child's whole environment
    std::string input;                      // fed to standard input
    int timeoutSec = 60;                    // killed after this, exitCode 137
    size_t stdoutLimit = 0;                 // > 0: stdout is closed after this many bytes,
                                            // as by a client that goes away
};

RunResult Run(const std::vector<std::string> &argv, const RunOptions &opt);

// Environment of a CGI request as the web server sets it.
struct CgiRequest {
    std::string method = "GET";
    std::string query;
    std::string cookie;
    std::string remoteAddr = "127.0.0.1";
    std::string contentType;
    std::string body;
    std::map<std::string, std::string> extraEnv;
};

// A multipart/form-data body: fields, then files.
struct MultipartPart {
    MultipartPart(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    // A file field: its client file name and content.
    static MultipartPart File(std::string n, std::string file, std::string content)
    {
        MultipartPart p(std::move(n), std::move(content));
        p.fileName = std::move(file);
        p.isFile = true;
        return p;
    }
    std::string name;
    std::string value;
    std::string fileName;
    bool isFile = false;
};
std::string MultipartBody(const std::string &boundary, const std::vector<MultipartPart> &parts);

// A server root laid out as an installation: directories, data files of the
// source tree, a muntcgi.conf pointing at the root.
class ServerRoot {
public:
    ServerRoot();
    const std::string &root() const { return dir_.path(); }  // ends in '/'
    std::string Path(const std::string &rel) const { return root() + rel; }
    std::string AdminCgiDir() const { return Path("munthttp/cgi-bin/admin/"); }
    std::string TmplDir() const { return Path("admin/tmpl/default/"); }
    std::string ImexDir() const { return Path("admin/imex/"); }
    std::string SessDir() const { return Path("muntserv/sessmgr/"); }
    // Copies a built program into the root (relative destination path).
    std::string Install(const std::string &program, const std::string &relDest) const;
    // Runs a CGI program from the admin directory as the web server would.
    RunResult RunCgi(const std::string &program, const CgiRequest &req) const;
    void WriteConf(const std::map<std::string, std::string> &overrides = {}) const;

private:
    TempDir dir_;
};

// Splits a CGI response at the blank line after the headers.
struct CgiResponse {
    std::string headers;
    std::string body;
};
CgiResponse SplitResponse(const std::string &out);

std::string SourceDir();  // the repository's root, ending in '/'
std::string BinaryDir();  // the build tree's root, ending in '/'

} // namespace ts
