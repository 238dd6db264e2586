// Session-database lines and the database operations on them. Input:
// "NAME=value" lines, an empty line, then the database text, optionally
// followed by a line "--" and the text of session files (see
// fuzzsupport.h).
//   LINE                 one database line for ParseSessLine, whose key
//                        (when well formed) gets a session file
//   SID, ATTR, TIMEOUT   a session written and read back
//   KEY, TOUCH           a check and a removal
// The database's first lines get session files too, alternately sound
// ones and the given text, each a minute older than the one before. Holds:
//   - a parsed line has a well-formed key and texts within their buffers;
//   - a written session reads back as written (SID and ATTR without a
//     leading blank, which the file's layout does not keep), by line and by
//     check, and is gone after its removal;
//   - the clean-up keeps exactly the lines that parse and are alive, in
//     order, and leaves a database without a change untouched.
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "sesslib/sesslib.h"

namespace {

const int kFiledLines = 16;

const std::string &WorkDir()
{
    static const std::string dir = [] {
        std::string d = FuzzScratchDir() + "sess/";
        std::filesystem::create_directories(d);
        FuzzWriteFile(d + "sess.lock", "");
        return d;
    }();
    return dir;
}

bool IsKey(std::string_view s)
{
    if (s.size() != SESS_KEY_LEN)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

std::string SessFile(std::string_view key) { return WorkDir() + "sessfile/" + std::string(key.substr(0, 1)) + "/" + std::string(key); }

void PutSessFile(std::string_view key, std::string_view text, time_t mtime)
{
    std::string path = SessFile(key);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FuzzWriteFile(path, text);
    utimbuf times{mtime, mtime};
    utime(path.c_str(), &times);
}

std::vector<std::string> Lines(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
    }
    return lines;
}

struct Parsed {
    int rc;
    std::string key, sid, attr;
    int64_t lastTime = 0;
    int timeout = 0;
};

// ParseSessLine with outputs of their exact sizes.
Parsed Parse(const std::string &line)
{
    auto key = std::make_unique<char[]>(SESS_KEY_SIZE);
    auto sid = std::make_unique<char[]>(SESS_SID_SIZE);
    auto attr = std::make_unique<char[]>(SESS_ATTR_SIZE);
    Parsed p;
    p.rc = ParseSessLine(sid.get(), attr.get(), line.c_str(), key.get(), WorkDir().c_str(), &p.lastTime, &p.timeout);
    FUZZ_CHECK(p.rc == 0 || p.rc == -1, "");
    FUZZ_CHECK(key[0] == '\0' || IsKey(std::string_view(key.get(), strnlen(key.get(), SESS_KEY_SIZE))),
               "line " + FuzzQuote(line) + " gave the key " + FuzzQuote(key.get()));
    p.key = key.get();
    if (p.rc == 0) {
        FUZZ_CHECK(!p.key.empty() && line.starts_with(p.key), "");
        FUZZ_CHECK(strnlen(sid.get(), SESS_SID_SIZE) < SESS_SID_SIZE &&
                       strnlen(attr.get(), SESS_ATTR_SIZE) < SESS_ATTR_SIZE, "");
        p.sid = sid.get();
        p.attr = attr.get();
    }
    return p;
}

void CheckCleanUp(const std::vector<std::string> &lines, const std::string &dbBefore, time_t now)
{
    // What the clean-up should keep, judged line by line before it runs.
    std::vector<std::string> keep;
    std::set<std::string> keys;
    bool duplicates = false, borderline = false, dropped = false;
    for (const std::string &line : lines) {
        // ParseSessLine takes a C text; the clean-up reads on past a NUL.
        if (line.find('\0') != std::string::npos)
            borderline = true;
        Parsed p = Parse(line);
        if (!p.key.empty() && !keys.insert(p.key).second)
            duplicates = true;
        int64_t age = (int64_t)now - p.lastTime;
        if (p.rc == 0 && age - p.timeout >= -2 && age - p.timeout <= 2)
            borderline = true;
        if (p.rc == 0 && age < p.timeout)
            keep.push_back(p.key + "\t" + std::to_string(p.timeout));
        else
            dropped = true;
    }
    FUZZ_CHECK(CleanSess(nullptr, WorkDir().c_str()) == 0, "");
    std::string db = FuzzReadFile(WorkDir() + "sess.db");
    // A dropped line takes its key's session file along, also when another
    // line names the same key: with duplicate keys, lines holding a NUL or
    // a session about to expire only the form is checked.
    if (borderline || duplicates) {
        for (const std::string &line : Lines(db))
            FUZZ_CHECK(IsKey(line.substr(0, SESS_KEY_LEN)) && line.find('\t') != std::string::npos,
                       "clean-up kept " + FuzzQuote(line));
        return;
    }
    if (!dropped) {
        FUZZ_CHECK(db == dbBefore, "a database without expired or broken lines was rewritten");
        return;
    }
    std::string want;
    for (const std::string &k : keep)
        want += k + "\n";
    FUZZ_CHECK(db == want, "clean-up left " + FuzzQuote(db) + ", want " + FuzzQuote(want));
    for (const std::string &line : Lines(db))
        FUZZ_CHECK(Parse(line).rc == 0, "a kept line " + FuzzQuote(line) + " lost its session file");
}

void CheckRoundTrip(const std::string &sid, const std::string &attr, int timeout)
{
    if (!IsValidParam(sid.c_str(), attr.c_str(), nullptr, timeout, 1))
        return;
    const bool kept = sid[0] != ' ' && sid[0] != '\t' && (attr.empty() || (attr[0] != ' ' && attr[0] != '\t'));

    char key[SESS_KEY_SIZE];
    FUZZ_CHECK(EncodeKey(key, sid.c_str()) == 0 && IsKey(key), "");
    char *buf = nullptr;
    size_t len = 0;
    FILE *db = open_memstream(&buf, &len);
    FUZZ_CHECK(PrintSessLine(key, attr.c_str(), db, WorkDir().c_str(), sid.c_str(), timeout) == 0, "");
    fclose(db);
    std::string line(buf, len);
    free(buf);
    FUZZ_CHECK(line == std::string(key) + "\t" + std::to_string(timeout) + "\n", "line " + FuzzQuote(line));
    line.pop_back();
    Parsed p = Parse(line);
    FUZZ_CHECK(p.rc == 0 && p.key == key && p.timeout == timeout, "a written line does not parse");
    if (kept)
        FUZZ_CHECK(p.sid == sid && p.attr == attr, "session " + FuzzQuote(sid) + " " + FuzzQuote(attr) +
                                                       " reads back as " + FuzzQuote(p.sid) + " " + FuzzQuote(p.attr));

    char newKey[SESS_KEY_SIZE];
    FUZZ_CHECK(SessNew(WorkDir().c_str(), sid.c_str(), attr.c_str(), timeout, newKey, 1) == 0, "");
    auto sidOut = std::make_unique<char[]>(SESS_SID_SIZE);
    auto attrOut = std::make_unique<char[]>(SESS_ATTR_SIZE);
    FUZZ_CHECK(SessChk(WorkDir().c_str(), newKey, 1, sidOut.get(), attrOut.get()) == 0, "a new session fails its check");
    if (kept)
        FUZZ_CHECK(sid == sidOut.get() && attr == attrOut.get(), "the check reads " + FuzzQuote(sidOut.get()));
    FUZZ_CHECK(SessDel(WorkDir().c_str(), newKey) == 0, "");
    FUZZ_CHECK(SessChk(WorkDir().c_str(), newKey, 0, nullptr, nullptr) == -1, "a removed session passes its check");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in = FuzzSplit(data, size);
    std::error_code ec;
    std::filesystem::remove_all(WorkDir() + "sessfile", ec);
    size_t sep = in.body.find("\n--\n");
    std::string dbText = in.body.substr(0, sep);
    std::string fileText = sep == std::string::npos ? "SID x\nATTR y\n" : in.body.substr(sep + 4);

    const time_t now = time(nullptr);
    std::vector<std::string> lines = Lines(dbText);
    for (size_t i = 0; i < lines.size() && i < (size_t)kFiledLines; i++) {
        std::string_view key = std::string_view(lines[i]).substr(0, SESS_KEY_LEN);
        if (IsKey(key))
            PutSessFile(key, i % 2 ? fileText : "SID user" + std::to_string(i) + "\nATTR a b\n", now - 60 * (time_t)i);
    }
    const std::string line = in.Get("LINE").c_str();
    if (IsKey(std::string_view(line).substr(0, SESS_KEY_LEN)))
        PutSessFile(std::string_view(line).substr(0, SESS_KEY_LEN), fileText, now);
    Parse(line);

    FuzzWriteFile(WorkDir() + "sess.db", dbText);
    CheckCleanUp(lines, dbText, now);

    const std::string key = in.Get("KEY", lines.empty() ? "" : lines[0].substr(0, SESS_KEY_LEN)).c_str();
    const int touch = (int)in.Num("TOUCH", 1, -1, 2);
    auto sid = std::make_unique<char[]>(SESS_SID_SIZE);
    auto attr = std::make_unique<char[]>(SESS_ATTR_SIZE);
    int rc = SessChk(WorkDir().c_str(), key.c_str(), touch, sid.get(), attr.get());
    FUZZ_CHECK(rc == 0 || rc == -1, "");
    if (rc == 0)
        FUZZ_CHECK(strnlen(sid.get(), SESS_SID_SIZE) < SESS_SID_SIZE && strnlen(attr.get(), SESS_ATTR_SIZE) < SESS_ATTR_SIZE, "");
    if (SessDel(WorkDir().c_str(), key.c_str()) == 0)
        FUZZ_CHECK(SessChk(WorkDir().c_str(), key.c_str(), 0, nullptr, nullptr) == -1, "a removed session passes its check");

    CheckRoundTrip(in.Get("SID", "admin").c_str(), in.Get("ATTR").c_str(), (int)in.Num("TIMEOUT", 1800, -10, 1L << 40));
    return 0;
}
