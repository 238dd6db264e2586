// Form parsing: URL-encoded query strings and bodies, and multipart bodies
// with their uploads, into the three entry tables.
#include <cstring>
#include <string_view>

#include "base/errmsg.h"
#include "base/textproc.h"
#include "cgilib/cgilib.h"
#include "cgilib/cgiparse.h"

namespace {

using std::string_view;

// Limits drop entries without failing the request: the operator sees a
// note for each dropped entry and the request goes on with what fits. The
// notes stop after kMaxLimitNotes per table, or one body of bare "&" would
// write close to a gigabyte into the server's error log.
const int kMaxLimitNotes = 1000;

struct LimitNotes {
    int form, raw, file;
};
LimitNotes g_limitNotes;

bool TableFull(int count, int limit, int *noted, const char *countName)
{
    if (count < limit)
        return false;
    if (*noted < kMaxLimitNotes) {
        ErrMsg("[cgilib] LIMITMSG: %s %d\n", countName, limit);
        ++*noted;
    }
    return true;
}

bool FormTableFull()
{
    return TableFull(_CGIFormEntryCount, CGI_MAX_FORM_ENTRIES, &g_limitNotes.form, "_CGIFormEntryCount");
}

bool RawTableFull()
{
    return TableFull(_CGIRawFormEntryCount, CGI_MAX_FORM_ENTRIES, &g_limitNotes.raw, "_CGIRawFormEntryCount");
}

bool FileTableFull()
{
    return TableFull(_CGIFileEntryCount, CGI_MAX_FILE_ENTRIES, &g_limitNotes.file, "_CGIFileEntryCount");
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

int AddUrlItem(const char *item, int len)
{
    // Items past both limits are dropped before they are stored: a body of
    // bare "&" would otherwise grow the arena sixteen-fold.
    bool formFull = FormTableFull();
    bool rawFull = RawTableFull();
    if (formFull && rawFull)
        return CGILIB_OK;
    char *decoded = static_cast<char *>(CGIPoolAlloc(&_CGIPool, len + 1));
    char *raw = static_cast<char *>(CGIPoolAlloc(&_CGIPool, len + 1));
    if (!decoded || !raw)
        return CGILIB_ITEM;
    std::memcpy(raw, item, (size_t)len);
    raw[len] = '\0';

    enum { NORMAL, ESCAPE_HI, ESCAPE_LO } state = NORMAL;
    int out = 0, hi = 0;
    int lastSepOut = -1, lastSepIn = -1;
    for (int i = 0; i < len; i++) {
        char c = item[i];
        if (state == ESCAPE_HI) {
            hi = HexValue(c);
            state = ESCAPE_LO;
        } else if (state == ESCAPE_LO) {
            decoded[out++] = (char)(hi * 16 + HexValue(c));
            state = NORMAL;
        } else if (c == '%') {
            state = ESCAPE_HI;
        } else if (c == '+') {
            decoded[out++] = ' ';
        } else if (c == '=') {
            raw[i] = '\0';
            lastSepIn = i;
            lastSepOut = out;
            decoded[out++] = '\0';
        } else {
            decoded[out++] = c;
        }
    }
    decoded[out] = '\0';

    char *value = lastSepOut >= 0 ? decoded + lastSepOut + 1 : decoded + out;
    char *rawValue = lastSepIn >= 0 ? raw + lastSepIn + 1 : raw + len;
    if (!formFull)
        _CGIFormEntry[_CGIFormEntryCount++] = CGIFormEntry{decoded, value};
    if (!rawFull)
        _CGIRawFormEntry[_CGIRawFormEntryCount++] = CGIFormEntry{raw, rawValue};
    return CGILIB_OK;
}

// ---- multipart ---------------------------------------------------------------

char *ArenaCopy(string_view text)
{
    char *copy = static_cast<char *>(CGIPoolAlloc(&_CGIPool, (int)text.size() + 1));
    if (copy) {
        if (!text.empty())
            std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
    }
    return copy;
}

bool StartsWithNoCase(string_view line, string_view prefix)
{
    return line.size() >= prefix.size() &&
           TProcStrNCaseCmp(line.data(), prefix.data(), (int)prefix.size()) == 0;
}

// The quoted text that starts `skip` bytes after the match of `key` at or
// after `from`; empty when the closing quote is missing. *closeQuote is the
// position of that quote, npos when nothing was cut out.
string_view QuotedAfter(string_view line, string_view key, size_t skip, size_t from, size_t *closeQuote)
{
    *closeQuote = string_view::npos;
    size_t at = line.find(key, from);
    if (at == string_view::npos || at + skip > line.size())
        return {};
    size_t start = at + skip;
    size_t quote = line.find('"', start);
    if (quote == string_view::npos)
        return {};
    *closeQuote = quote;
    return line.substr(start, quote - start);
}

struct PartHeaders {
    string_view name;
    string_view fileName;
    bool isFile = false;
};

void ParseDisposition(string_view line, PartHeaders *headers)
{
    size_t nameQuote;
    headers->name = QuotedAfter(line, "name=", 6, 0, &nameQuote);
    size_t from = nameQuote == string_view::npos ? 0 : nameQuote + 1;
    size_t fileQuote;
    headers->fileName = QuotedAfter(line, "filename=", 10, from, &fileQuote);
}

PartHeaders ParseHeaderBlock(string_view block)
{
    PartHeaders headers;
    while (!block.empty()) {
        size_t eol = block.find("\r\n");
        string_view line = block.substr(0, eol);
        if (StartsWithNoCase(line, "Content-Disposition: "))
            ParseDisposition(line, &headers);
        else if (StartsWithNoCase(line, "Content-type: "))
            headers.isFile = true;
        if (eol == string_view::npos)
            break;
        block.remove_prefix(eol + 2);
    }
    return headers;
}

// The names are read as C texts: one that begins with a NUL is empty.
bool ReadsEmpty(string_view text) { return text.empty() || text[0] == '\0'; }

int AddFilePart(const PartHeaders &headers, const char *content, int length)
{
    // A file input without a chosen file still sends its part.
    if (ReadsEmpty(headers.name) || ReadsEmpty(headers.fileName))
        return CGILIB_OK;
    if (FileTableFull())
        return CGILIB_OK;
    char *name = ArenaCopy(headers.name);
    char *fileName = ArenaCopy(headers.fileName);
    if (!name || !fileName)
        return CGILIB_NOMEM;
    _CGIFileEntry[_CGIFileEntryCount++] = CGIFileEntry{name, fileName, content, length};
    return CGILIB_OK;
}

int AddFieldPart(const PartHeaders &headers, string_view content)
{
    if (FormTableFull())
        return CGILIB_OK;
    char *name = ArenaCopy(headers.name);
    char *value = ArenaCopy(content);
    if (!name || !value)
        return CGILIB_NOMEM;
    _CGIFormEntry[_CGIFormEntryCount++] = CGIFormEntry{name, value};
    return CGILIB_OK;
}

int ParsePart(const char *part, int len)
{
    const char *blank = CGIMemSearch(part, len, "\r\n\r\n");
    if (!blank)
        return CGILIB_OK;
    int blockLen = (int)(blank - part) + 2;
    PartHeaders headers = ParseHeaderBlock(string_view(part, (size_t)blockLen));
    const char *content = blank + 4;
    int contentLen = len - blockLen - 2;
    if (headers.isFile)
        return AddFilePart(headers, content, contentLen);
    return AddFieldPart(headers, string_view(content, (size_t)contentLen));
}

} // namespace

int CGILibParseUrlEncoded(const char *text, int len)
{
    g_limitNotes = LimitNotes{};
    // An "&" ends an item even when nothing stands before it, but the text
    // after the last "&" is an item only when there is some.
    const char *end = text + len;
    while (text < end) {
        const char *amp = static_cast<const char *>(std::memchr(text, '&', (size_t)(end - text)));
        const char *itemEnd = amp ? amp : end;
        int rc = AddUrlItem(text, (int)(itemEnd - text));
        if (rc != CGILIB_OK)
            return rc;
        if (!amp)
            break;
        text = amp + 1;
    }
    return CGILIB_OK;
}

int CGILibParseMultipart()
{
    g_limitNotes = LimitNotes{};
    const int len = _CGIRequest.effectiveLength;
    if (len <= 0)
        return CGILIB_OK;
    int rc = CGILibReadBody();
    if (rc != CGILIB_OK)
        return rc;
    const char *body = _CGIRequest.body;
    const char *end = body + len;

    // The delimiter is whatever the first line says; the boundary parameter
    // of the content type is not consulted.
    const char *eol = CGIMemSearch(body, len, "\r\n");
    if (!eol) {
        ErrMsg("[cgilib] ERROR: multipart body without line end\n");
        return CGILIB_NOLINEEND;
    }
    char pattern[1024];
    int lineLen = (int)(eol - body);
    if (lineLen + 2 > (int)sizeof pattern - 1) {
        ErrMsg("[cgilib] ERROR: multipart delimiter line too long: %d bytes\n", lineLen);
        return CGILIB_NOMEM;
    }
    std::memcpy(pattern, "\r\n", 2);
    std::memcpy(pattern + 2, body, (size_t)lineLen);
    pattern[lineLen + 2] = '\0';
    const int patternLen = (int)std::strlen(pattern);

    for (const char *pos = eol;;) {
        const char *next = CGIMemSearch(pos, (int)(end - pos), pattern);
        if (!next)
            break;
        // A part lies between the line end after one delimiter and the next
        // delimiter; the closing delimiter ("--") and two delimiters in a row
        // enclose none.
        if (next - pos >= 2 && pos[0] == '\r' && pos[1] == '\n') {
            rc = ParsePart(pos + 2, (int)(next - pos - 2));
            if (rc != CGILIB_OK)
                return rc;
        }
        pos = next + patternLen;
    }
    return CGILIB_OK;
}
