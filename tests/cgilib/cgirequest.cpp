/*
 * Starts a CGI request inside the test process and copies what the library parsed into plain
 * containers for comparison. InitRequest sets the request variables, puts the body on descriptor 0
 * through a temporary file, runs CGILibInit and then restores the old standard input; Get and Post
 * build the variables for it. FormTable, RawTable and FileTable read the library's global tables,
 * so they mean something only after InitRequest and before CGILibFree, which RequestTest::TearDown
 * calls.
 */
#include "tests/cgilib/cgirequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <unistd.h>

namespace cgitest {

namespace {

// The variables InitRequest clears before setting its own, so none left over from an earlier test
// reaches the next request.
const char *const kRequestVars[] = {"REMOTE_ADDR", "REMOTE_HOST", "HTTP_USER_AGENT", "REQUEST_METHOD",
                                    "QUERY_STRING", "HTTP_COOKIE", "CONTENT_TYPE", "CONTENT_LENGTH"};

void ClearEnv()
{
    for (const char *name : kRequestVars)
        unsetenv(name);
}

Fields Table(const CGIFormEntry *table, int count)
{
    Fields out;
    for (int i = 0; i < count; i++)
        out.emplace_back(table[i].name, table[i].value);
    return out;
}

} // namespace

int InitRequest(const Env &env, const std::string &body)
{
    ClearEnv();
    for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
    FILE *f = std::tmpfile();
    // Without a temporary file, -100 is returned and CGILibInit is not run.
    if (!f)
        return -100;
    if (!body.empty())
        std::fwrite(body.data(), 1, body.size(), f);
    std::fflush(f);
    // The descriptor shares its offset with the copy dup2 makes on 0, so it must be rewound for
    // CGILibInit to read the body from the start.
    lseek(fileno(f), 0, SEEK_SET);
    // Kept so standard input can be put back after CGILibInit has read; dup2 onto 0 replaces it.
    int saved = dup(0);
    dup2(fileno(f), 0);
    int rc = CGILibInit();
    dup2(saved, 0);
    close(saved);
    std::fclose(f);
    return rc;
}

int Get(const std::string &query) { return InitRequest({{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", query}}); }

int Post(const std::string &contentType, const std::string &body)
{
    return InitRequest({{"REQUEST_METHOD", "POST"},
                        {"CONTENT_TYPE", contentType},
                        {"CONTENT_LENGTH", std::to_string(body.size())}},
                       body);
}

Fields FormTable() { return Table(_CGIFormEntry, _CGIFormEntryCount); }
Fields RawTable() { return Table(_CGIRawFormEntry, _CGIRawFormEntryCount); }

std::vector<File> FileTable()
{
    std::vector<File> out;
    const char *body = _CGIRequest.body;
    const char *bodyEnd = body ? body + _CGIRequest.effectiveLength : nullptr;
    for (int i = 0; i < _CGIFileEntryCount; i++) {
        const CGIFileEntry &e = _CGIFileEntry[i];
        // Content is copied only when the whole entry lies inside the body buffer of
        // effectiveLength bytes. Otherwise the File holds empty content and inBody false; a
        // negative length or a null body never counts.
        bool inBody = body && e.length >= 0 && e.content >= body && e.content + e.length <= bodyEnd;
        out.push_back({e.name, e.fileName, inBody ? std::string(e.content, (size_t)e.length) : "", inBody});
    }
    return out;
}

void PrintTo(const File &f, std::ostream *os)
{
    *os << "{" << f.name << ", " << f.fileName << ", " << testing::PrintToString(f.content)
        << (f.inBody ? ", in body}" : ", NOT in body}");
}

void RequestTest::TearDown()
{
    CGILibFree();
    ClearEnv();
}

} // namespace cgitest
