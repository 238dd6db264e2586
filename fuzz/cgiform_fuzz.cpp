// The request parsers of the CGI input library: a query string, a
// URL-encoded body or a multipart body, read in pieces from a body source
// under the content-length limit, then looked up by name.
//
// Input: "NAME=value" lines, an empty line, the body (see fuzzsupport.h).
//   METHOD, QUERY, TYPE, LENGTH   request values (LENGTH defaults to the
//                                 body's size; the others to missing)
//   CHUNK=n                       the source hands out at most n bytes a read
//   REPEAT                        the body repeats without end (large bodies)
//   FAIL                          the source fails instead of ending
//   LOOKUP=name, SIZE=n           a further lookup and the buffer size
//
// A URL-encoded text is checked against a plain decoder written from the
// rules; a multipart body against the rules that hold for every part.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cgilib/cgilib.h"
#include "cgilib/cgiparse.h"
#include "fuzz/fuzzsupport.h"

namespace {

struct Source {
    std::string_view body;
    size_t chunk;
    bool repeat;
    bool fail;
    size_t pos = 0;
};

long ReadSource(void *ctx, char *buf, size_t want, int *err)
{
    auto *s = static_cast<Source *>(ctx);
    if (s->chunk && want > s->chunk)
        want = s->chunk;
    size_t given = 0;
    while (given < want && !s->body.empty()) {
        if (s->pos == s->body.size()) {
            if (!s->repeat)
                break;
            s->pos = 0;
        }
        size_t n = std::min(want - given, s->body.size() - s->pos);
        memcpy(buf + given, s->body.data() + s->pos, n);
        given += n;
        s->pos += n;
    }
    if (given == 0 && s->fail) {
        *err = 5; // EIO
        return -1;
    }
    return (long)given;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

std::string UpToNul(std::string_view s) { return std::string(s.substr(0, s.find('\0'))); }

struct RefEntry {
    std::string name, value, rawName, rawValue;
};

// One item by the rules: "%" and two bytes (hex digits, anything else 0;
// an "=" among them is no separator), "+" a blank, "=" a separator; the
// name runs to the first separator, the value from the last one; a NUL
// ends either.
FUZZ_REFERENCE RefEntry DecodeItem(std::string_view item)
{
    std::string dec;
    size_t lastDec = std::string::npos, firstRaw = std::string::npos, lastRaw = std::string::npos;
    for (size_t i = 0; i < item.size(); i++) {
        char c = item[i];
        if (c == '%') {
            if (i + 2 >= item.size())
                break;
            dec += (char)(HexDigit(item[i + 1]) * 16 + HexDigit(item[i + 2]));
            i += 2;
        } else if (c == '+') {
            dec += ' ';
        } else if (c == '=') {
            lastDec = dec.size();
            if (firstRaw == std::string::npos)
                firstRaw = i;
            lastRaw = i;
            dec += '\0';
        } else {
            dec += c;
        }
    }
    RefEntry e;
    e.name = UpToNul(dec);
    e.value = lastDec == std::string::npos ? "" : UpToNul(std::string_view(dec).substr(lastDec + 1));
    e.rawName = UpToNul(item.substr(0, firstRaw));
    e.rawValue = lastRaw == std::string::npos ? "" : UpToNul(item.substr(lastRaw + 1));
    return e;
}

// The first CGI_MAX_FORM_ENTRIES items and the number of all items.
FUZZ_REFERENCE std::vector<RefEntry> DecodeText(std::string_view text, size_t *nItems)
{
    std::vector<RefEntry> out;
    *nItems = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t amp = text.find('&', start);
        size_t end = amp == std::string_view::npos ? text.size() : amp;
        if (out.size() < CGI_MAX_FORM_ENTRIES)
            out.push_back(DecodeItem(text.substr(start, end - start)));
        ++*nItems;
        if (amp == std::string_view::npos)
            break;
        start = amp + 1;
    }
    return out;
}

void CheckUrlEncoded(std::string_view text)
{
    size_t nItems = 0;
    std::vector<RefEntry> want = DecodeText(text, &nItems);
    size_t kept = std::min<size_t>(nItems, CGI_MAX_FORM_ENTRIES);
    FUZZ_CHECK(_CGIFormEntryCount == (int)kept && _CGIRawFormEntryCount == (int)kept,
               "entries " + std::to_string(_CGIFormEntryCount) + "/" + std::to_string(_CGIRawFormEntryCount) +
                   ", items " + std::to_string(nItems));
    FUZZ_CHECK(_CGIFileEntryCount == 0, "");
    for (size_t i = 0; i < kept; i++) {
        const RefEntry &w = want[i];
        const CGIFormEntry &d = _CGIFormEntry[i];
        const CGIFormEntry &r = _CGIRawFormEntry[i];
        auto where = [&] { return "item " + std::to_string(i) + " of " + FuzzQuote(text); };
        FUZZ_CHECK(w.name == d.name && w.value == d.value,
                   where() + ": decoded " + FuzzQuote(d.name) + "=" + FuzzQuote(d.value) + ", want " +
                       FuzzQuote(w.name) + "=" + FuzzQuote(w.value));
        FUZZ_CHECK(w.rawName == r.name && w.rawValue == r.value,
                   where() + ": raw " + FuzzQuote(r.name) + "=" + FuzzQuote(r.value) + ", want " +
                       FuzzQuote(w.rawName) + "=" + FuzzQuote(w.rawValue));
    }
}

void CheckMultipart(std::string_view body)
{
    FUZZ_CHECK(_CGIRawFormEntryCount == 0, "");
    FUZZ_CHECK(_CGIFormEntryCount <= CGI_MAX_FORM_ENTRIES && _CGIFileEntryCount <= CGI_MAX_FILE_ENTRIES, "");
    const char *lo = _CGIRequest.body;
    const char *hi = lo + _CGIRequest.effectiveLength;
    for (int i = 0; i < _CGIFileEntryCount; i++) {
        const CGIFileEntry &f = _CGIFileEntry[i];
        FUZZ_CHECK(f.name[0] && f.fileName[0], "file entry without a name or a file name");
        FUZZ_CHECK(f.length >= 0 && f.content >= lo && f.content + f.length <= hi,
                   "file entry " + std::to_string(i) + " outside the body");
    }
    // Names and values are copies of the body's bytes.
    bool small = body.size() <= 65536;
    for (int i = 0; i < _CGIFormEntryCount && small; i++) {
        const CGIFormEntry &e = _CGIFormEntry[i];
        FUZZ_CHECK(body.find(e.name) != std::string_view::npos && body.find(e.value) != std::string_view::npos,
                   "form entry " + std::to_string(i) + " not from the body");
    }
}

// Each lookup gives the first entry of its name, cut to the buffer.
void CheckLookups(const std::string &extra, int size)
{
    auto buf = std::make_unique<char[]>((size_t)size);
    auto lookup = [&](int raw, const char *name) {
        const CGIFormEntry *table = raw ? _CGIRawFormEntry : _CGIFormEntry;
        int count = raw ? _CGIRawFormEntryCount : _CGIFormEntryCount;
        const CGIFormEntry *first = nullptr;
        for (int i = 0; i < count && !first; i++)
            if (strcmp(table[i].name, name) == 0)
                first = &table[i];
        int rc = CGIGetFormEntry(raw, name, buf.get(), size);
        std::string want = first ? std::string(first->value).substr(0, (size_t)size - 1) : "";
        FUZZ_CHECK(rc == (first ? CGILIB_OK : CGILIB_NOTFOUND) && want == buf.get(),
                   "lookup of " + FuzzQuote(name) + " gave " + std::to_string(rc) + " " + FuzzQuote(buf.get()));
    };
    for (int i = 0; i < _CGIFormEntryCount && i < 40; i++)
        lookup(0, _CGIFormEntry[i].name);
    for (int i = 0; i < _CGIRawFormEntryCount && i < 40; i++)
        lookup(1, _CGIRawFormEntry[i].name);
    lookup(0, extra.c_str());
    lookup(1, extra.c_str());

    char fileName[CGI_FILENAME_BUF];
    const char *content = nullptr;
    int length = -1;
    int rc = CGIGetFileEntry(extra.c_str(), fileName, &content, &length);
    const CGIFileEntry *first = nullptr;
    for (int i = 0; i < _CGIFileEntryCount && !first; i++)
        if (strcmp(_CGIFileEntry[i].name, extra.c_str()) == 0)
            first = &_CGIFileEntry[i];
    if (first)
        FUZZ_CHECK(rc == CGILIB_OK && content == first->content && length == first->length &&
                       std::string(first->fileName).substr(0, CGI_FILENAME_BUF - 1) == fileName,
                   "file lookup of " + FuzzQuote(extra));
    else
        FUZZ_CHECK(rc == CGILIB_NOTFOUND && !content && length == 0 && !fileName[0], "");
}

// The first n bytes of text repeated without end.
std::string Repeated(const std::string &text, size_t n)
{
    std::string out(n, '\0');
    size_t done = std::min(n, text.size());
    memcpy(out.data(), text.data(), done);
    while (done < n) {
        size_t more = std::min(done, n - done);
        memcpy(out.data() + done, out.data(), more);
        done += more;
    }
    return out;
}

const long long kMaxRepeated = 1 << 16;

long long DeclaredLength(const std::string &text)
{
    long long n = std::strtoll(text.c_str(), nullptr, 10);
    return n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : n;
}

// Runs one request and checks it.
int RunRequest(const FuzzInput &in)
{
    std::string method = in.Get("METHOD"), query = in.Get("QUERY"), type = in.Get("TYPE");
    std::string length = in.Get("LENGTH", std::to_string(in.body.size()));
    CGIRequestVars vars{"127.0.0.1", nullptr, nullptr, in.Has("METHOD") ? method.c_str() : nullptr,
                        in.Has("QUERY") ? query.c_str() : nullptr, nullptr, in.Has("TYPE") ? type.c_str() : nullptr,
                        length.c_str()};
    Source src{in.body, (size_t)in.Num("CHUNK", 0, 0, 1 << 20), in.Has("REPEAT"), in.Has("FAIL")};
    int rc = CGILibInitFrom(vars, CGIBodySource{ReadSource, &src});

    const long long declared = DeclaredLength(length);
    const long long effective = declared <= 0 ? 0 : std::min<long long>(declared, CGI_MAX_CONTENT_LENGTH);
    FUZZ_CHECK(_CGIRequest.declaredLength == declared && _CGIRequest.effectiveLength == effective, "");
    const bool post = in.Has("METHOD") && strcmp(method.c_str(), "POST") == 0;
    if (!post) {
        FUZZ_CHECK(rc == CGILIB_OK, "rc " + std::to_string(rc));
        CheckUrlEncoded(query.c_str());
    } else {
        const bool endless = src.repeat && !in.body.empty();
        const bool multipart = strstr(type.c_str(), "multipart/form-data") != nullptr;
        if (effective > 0 && !endless && (long long)in.body.size() < declared) {
            FUZZ_CHECK(rc == CGILIB_READ, "rc " + std::to_string(rc) + " for a body cut short");
        } else if (effective > 0) {
            std::string body = Repeated(in.body, (size_t)effective);
            FUZZ_CHECK(memcmp(_CGIRequest.body, body.data(), body.size()) == 0 &&
                           _CGIRequest.body[body.size()] == '\0',
                       "the body read differs from the body sent");
            if (!multipart) {
                FUZZ_CHECK(rc == CGILIB_OK, "rc " + std::to_string(rc));
                CheckUrlEncoded(body);
            } else {
                size_t eol = body.find("\r\n");
                int want = eol == std::string::npos ? CGILIB_NOLINEEND : eol > 1021 ? CGILIB_NOMEM : CGILIB_OK;
                FUZZ_CHECK(rc == want, "rc " + std::to_string(rc) + ", want " + std::to_string(want));
                CheckMultipart(body);
            }
        } else {
            FUZZ_CHECK(rc == CGILIB_OK && _CGIFormEntryCount == 0 && _CGIFileEntryCount == 0, "");
        }
    }
    if (rc == CGILIB_OK)
        CheckLookups(in.Get("LOOKUP", "act"), (int)in.Num("SIZE", 32, 1, 5000));
    CGILibFree();
    return 0;
}

} // namespace

// A body over the limit, read whole, costs seconds with coverage on: it is
// checked once at start, URL-encoded and multipart, and repeating bodies
// of the fuzzer's own stay far below the limit.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string overLimit = std::to_string(CGI_MAX_CONTENT_LENGTH + 1048577);
    FuzzInput urlEncoded;
    urlEncoded.vars = {{"METHOD", "POST"}, {"LENGTH", overLimit}, {"REPEAT", ""}};
    urlEncoded.body = "a=1&bb=%41+&";
    FuzzInput multipart = urlEncoded;
    multipart.vars["TYPE"] = "multipart/form-data; boundary=b";
    multipart.body = "--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n"
                     "Content-type: text/plain\r\n\r\nabc\r\n--b\r\nContent-Disposition: form-data; "
                     "name=\"v\"\r\n\r\n1\r\n";
    RunRequest(urlEncoded);
    FUZZ_CHECK(_CGIFormEntryCount == 0, "");
    RunRequest(multipart);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in = FuzzSplit(data, size);
    if (in.Has("REPEAT") && DeclaredLength(in.Get("LENGTH", "0")) > kMaxRepeated)
        return -1;
    return RunRequest(in);
}
