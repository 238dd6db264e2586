/*
 * SetUp installs the two CGIs into the scratch root and writes a shell script as the import/export
 * program. The helpers build CGI requests, run the account tool, and read back the session
 * database, session files and message tables. The free functions pick cookies out of raw headers.
 */
#include "tests/tools/sessmgr/sessmgr_fixture.h"

#include <sstream>

#include <sys/stat.h>

void SessMgrTest::SetUp()
{
    sessmgrCgi = root.Install(SESSMGR_CGI_PATH, "munthttp/cgi-bin/admin/sessmgr.cgi");
    imexCgi = root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
    // The import/export tool writes the file named after -f and succeeds.
    std::string tool = root.Path("bin/imex");
    // The script scans its arguments, remembers the one after -f, writes "exported" into that file
    // and exits 0, so export requests through imex.cgi succeed.
    ts::WriteFile(tool, "#!/bin/sh\nf=; prev=\nfor a in \"$@\"; do [ \"$prev\" = -f ] && f=$a; prev=$a; done\n"
                        "[ -n \"$f\" ] && echo exported > \"$f\"\nexit 0\n");
    // Sets the execute bits; without them the CGI could not run the script.
    chmod(tool.c_str(), 0755);
}

ts::RunResult SessMgrTest::Passwd(const std::string &name, const std::string &level, const std::string &input) const
{
    ts::RunOptions opt;
    // The tool runs from the root with only a minimal PATH, so the caller's environment does not
    // leak in.
    opt.cwd = root.root();
    opt.env = {{"PATH", "/usr/bin:/bin"}};
    opt.input = input;
    return ts::Run({MUNTPASSWD_PATH, root.root(), name, level}, opt);
}

void SessMgrTest::AddUser(const std::string &name, const std::string &level, const std::string &password) const
{
    ts::RunResult r = Passwd(name, level, password + "\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

ts::RunResult SessMgrTest::Sessmgr(const std::string &query, const std::string &cookie) const
{
    ts::CgiRequest req;
    req.query = query;
    req.cookie = cookie;
    return root.RunCgi(sessmgrCgi, req);
}

ts::RunResult SessMgrTest::PostLogin(const std::string &name, const std::string &password, const std::string &cookie,
                                     const std::map<std::string, std::string> &env) const
{
    ts::CgiRequest req;
    req.method = "POST";
    req.contentType = "application/x-www-form-urlencoded";
    // Percent-escapes both fields so blanks, "&" and "=" in test values reach the program intact.
    req.body = "act=login&name=" + UrlEncode(name) + "&password=" + UrlEncode(password);
    req.cookie = cookie;
    for (const auto &kv : env) {
        // REMOTE_ADDR goes to the request's own address field; every other variable is passed as
        // extra environment.
        if (kv.first == "REMOTE_ADDR")
            req.remoteAddr = kv.second;
        else
            req.extraEnv[kv.first] = kv.second;
    }
    return root.RunCgi(sessmgrCgi, req);
}

ts::RunResult SessMgrTest::Imex(const std::string &query, const std::string &cookie) const
{
    ts::CgiRequest req;
    req.query = query;
    req.cookie = cookie;
    return root.RunCgi(imexCgi, req);
}

std::string SessMgrTest::LogIn(const std::string &name, const std::string &password) const
{
    ts::RunResult r = PostLogin(name, password);
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions
    // returning void.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return CookieOf(SetCookieLine(ts::SplitResponse(r.out).headers, "DOREZEZ"));
}

std::vector<std::string> SessMgrTest::SessDbLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(ts::ReadFile(root.SessDir() + "sess.db"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string SessMgrTest::SessionFile(const std::string &key) const
{
    // Session files are spread into subdirectories by the key's first character; for example, key
    // "3fa0..." lives at sessfile/3/3fa0....
    return root.SessDir() + "sessfile/" + key.substr(0, 1) + "/" + key;
}

// Reads msgtab_<lang>.txt, finds the line that starts with the name and a blank, and returns the
// text after any further blanks or tabs. A missing name yields "<no NAME>", which no page
// contains, so the checks fail visibly.
std::string SessMgrTest::Message(const std::string &lang, const std::string &name) const
{
    std::istringstream in(ts::ReadFile(root.TmplDir() + "msgtab_" + lang + ".txt"));
    for (std::string line; std::getline(in, line);) {
        // Matching the name plus a blank keeps "ERR_X" from matching a line for "ERR_XY".
        if (line.compare(0, name.size() + 1, name + " ") == 0) {
            size_t start = line.find_first_not_of(" \t", name.size());
            return line.substr(start);
        }
    }
    return "<no " + name + ">";
}

std::string SetCookieLine(const std::string &headers, const std::string &name)
{
    std::string prefix = "Set-Cookie: " + name + "=";
    size_t at = headers.find(prefix);
    if (at == std::string::npos)
        return "";
    // Returns the first match only. Without a following CRLF, find returns npos, and npos - at as
    // the length takes the rest of the headers.
    return headers.substr(at, headers.find("\r\n", at) - at);
}

std::string CookieOf(const std::string &setCookieLine)
{
    // Turns "Set-Cookie: A=b; Path=/" into "A=b": the text after ": " up to the first ';' or the
    // end.
    std::string rest = setCookieLine.substr(setCookieLine.find(": ") + 2);
    return rest.substr(0, rest.find(';'));
}

std::string KeyOf(const std::string &cookie)
{
    // Turns "DOREZEZ=ab12!joe!U!..." into "ab12", the text between the first '=' and the first
    // '!'.
    size_t eq = cookie.find('='), bang = cookie.find('!');
    return cookie.substr(eq + 1, bang - eq - 1);
}

std::string UrlEncode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Letters, digits, '-', '_' and '.' pass unchanged; every other byte becomes %XX in
        // upper-case hex, the blank included. For example, "se cret&=" becomes "se%20cret%26%3D".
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

