// Whole requests in a process of their own: standard input from a pipe, the
// body cap and draining, a client that goes away, and an upload end to end.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "tests/support/testsupport.h"

namespace {

// Runs the driver program as its own process with exactly the given environment and with input on
// its standard input. Each lookup string is passed as one more argument after the program path.
// The result holds standard output, standard error and the exit code, and the run is given 60
// seconds.
ts::RunResult RunDriver(const std::map<std::string, std::string> &env, const std::string &input,
                        const std::vector<std::string> &lookups = {})
{
    std::vector<std::string> argv = {CGILIB_DRIVER};
    argv.insert(argv.end(), lookups.begin(), lookups.end());
    ts::RunOptions opt;
    opt.env = env;
    opt.input = input;
    opt.timeoutSec = 60;
    return ts::Run(argv, opt);
}

// The three variables of a POST. CONTENT_LENGTH is the declared length, which the tests set above
// the bytes actually sent when they want standard input to end early.
std::map<std::string, std::string> PostEnv(const std::string &type, long long length)
{
    return {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", type}, {"CONTENT_LENGTH", std::to_string(length)}};
}

// True only when line is a whole line of out. The leading "\n" lets the first line match, and the
// line must be followed by a newline, so a prefix of a longer line never counts.
bool HasLine(const std::string &out, const std::string &line)
{
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
}

// Hashes bytes by xor-ing in each byte and then multiplying, wrapping modulo 2^64. The result is
// printed as 16 lower-case hex digits, zero-padded.
std::string Fnv1aHex(const std::string &bytes)
{
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016" PRIx64, h);
    return hex;
}

TEST(CgiProcess, ABodyOverTheCapIsDrainedAndItsFirstTenMegabytesParsed)
{
    // 10485760 is 10 × 1024 × 1024, the effective length the library reports. "a=1&b=" is 6 bytes,
    // so b's value fills the remaining 10485754 bytes up to the cap, and "&c=2&" lands just past
    // it where it is never parsed.
    const int cap = 10485760;
    std::string body = "a=1&b=";
    body.append((size_t)cap - body.size(), 'x');
    body += "&c=2&";
    body.append(20000000 - body.size(), 'y');
    ts::RunResult r = RunDriver(PostEnv("application/x-www-form-urlencoded", 20000000), body, {"form:c"});
    EXPECT_EQ(r.err, "[cgilib] LIMITMSG: content-length 20000000->10485760\n");
    EXPECT_TRUE(HasLine(r.out, "status=0")) << r.out.substr(0, 300);
    EXPECT_TRUE(HasLine(r.out, "declared=20000000 effective=10485760"));
    EXPECT_TRUE(HasLine(r.out, "formCount=2 rawCount=2 fileCount=0"));
    // The driver shows only the first 64 characters of a value, while len carries the full
    // 10485754.
    EXPECT_TRUE(HasLine(r.out, "form b len=10485754 value=" + std::string(64, 'x')));
    // c lies beyond the cap, so its lookup fails and the value is empty.
    EXPECT_TRUE(HasLine(r.out, "lookup form c rc=6 value="));
    // Nothing of the declared body is left for anyone to read.
    EXPECT_TRUE(HasLine(r.out, "unread=0"));
    EXPECT_EQ(r.exitCode, 0);
}

TEST(CgiProcess, AClientThatGoesAwayFailsTheReadInsteadOfLeavingAHalfBody)
{
    // Each case declares more than it sends, so standard input ends early. The last case sends 10
    // bytes past the cap, so the end comes while the excess is being drained.
    struct Case {
        const char *what;
        const char *type;
        long long declared;
        size_t sent;
    } cases[] = {
        {"form body cut short", "application/x-www-form-urlencoded", 100, 50},
        {"no body at all", "multipart/form-data; boundary=B", 100, 0},
        {"multipart body cut short", "multipart/form-data; boundary=B", 5000, 4000},
        {"gone while the excess is drained", "application/x-www-form-urlencoded", 20000000, 10485770},
    };
    for (const Case &c : cases) {
        // The same multipart text is cut to the case's size, or padded with 'z' up to it, so only
        // the count of bytes sent differs between cases.
        std::string body = "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n";
        body.resize(c.sent, 'z');
        ts::RunResult r = RunDriver(PostEnv(c.type, c.declared), body);
        EXPECT_TRUE(HasLine(r.out, "status=4")) << c.what;
        EXPECT_NE(r.err.find("[cgilib] ERROR: read stdin failed: No data available (61)\n"), std::string::npos)
            << c.what << ": " << r.err;
        // A failed read leaves no partly filled tables behind.
        EXPECT_TRUE(HasLine(r.out, "formCount=0 rawCount=0 fileCount=0")) << c.what;
    }
}

TEST(CgiProcess, AnUploadArrivesWholeWithTheRequestValuesAndCookies)
{
    // 7 is odd, so i * 7 alone runs through all 256 byte values, and adding i / 251 shifts the
    // pattern every 251 bytes. The upload therefore holds CR, LF and '-' in many places, and the
    // multipart parser must not take any of them for a boundary.
    std::string content;
    for (int i = 0; i < 300000; i++)
        content += (char)(i * 7 + i / 251);
    std::string body = "----b0undary\r\nContent-Disposition: form-data; name=\"act\"\r\n\r\nimport\r\n"
                       "----b0undary\r\nContent-Disposition: form-data; name=\"chkImAcc\"\r\n\r\non\r\n"
                       "----b0undary\r\nContent-Disposition: form-data; name=\"upFile\"; filename=\"settings.txt\"\r\n"
                       "Content-Type: application/octet-stream\r\n\r\n" +
                       content + "\r\n----b0undary--\r\n";
    // The declared boundary is "--b0undary", so each delimiter in the body is "--" plus it,
    // "----b0undary", and the last one ends with another "--".
    auto env = PostEnv("multipart/form-data; boundary=--b0undary", (long long)body.size());
    env["REMOTE_ADDR"] = "192.0.2.7";
    env["HTTP_USER_AGENT"] = "Test Agent";
    // XDOREZEZ ends with the looked-up name DOREZEZ. The expected value key1 shows that a lookup
    // matches only the whole cookie name.
    env["HTTP_COOKIE"] = "XDOREZEZ=evil; DOREZEZ=key1; DEVUZUZI=en:1";
    env["QUERY_STRING"] = "act=get";
    ts::RunResult r = RunDriver(env, body,
                                {"form:act", "form:chkImAcc:32", "file:upFile", "cookie:DOREZEZ", "cookie:DEVUZUZI",
                                 "env:REMOTE_ADDR", "env:REMOTE_HOST"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    // The form has two fields and the file table one entry. rawCount is 0 for this multipart body,
    // where the urlencoded body above gave 2. REMOTE_HOST is not set, so its lookup gives -1.
    for (const std::string &line : {
             std::string("status=0"),
             std::string("remoteAddr=192.0.2.7 remoteHost= userAgent=Test Agent method=POST"),
             std::string("formCount=2 rawCount=0 fileCount=1"),
             std::string("lookup form act rc=0 value=import"),
             std::string("lookup form chkImAcc rc=0 value=on"),
             "lookup file upFile rc=0 fileName=settings.txt len=300000 sum=" + Fnv1aHex(content),
             std::string("lookup cookie DOREZEZ rc=0 value=key1"),
             std::string("lookup cookie DEVUZUZI rc=0 value=en:1"),
             std::string("lookup env REMOTE_ADDR rc=0 value=192.0.2.7"),
             std::string("lookup env REMOTE_HOST rc=-1 value="),
             std::string("unread=0"),
         })
        EXPECT_TRUE(HasLine(r.out, line)) << line << "\n" << r.out.substr(0, 2000);
    // The file line goes on after the sum, so HasLine cannot match it whole. Searching from the
    // leading newline to the trailing space pins both the start of the line and the end of the
    // sum.
    EXPECT_NE(r.out.find("\nfile upFile fileName=settings.txt len=300000 inbody=1 sum=" + Fnv1aHex(content) + " "),
              std::string::npos);
}

} // namespace
