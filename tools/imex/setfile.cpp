/*
 * Builds and parses the text form of an export. SettingsFileBuild writes a header line, then for
 * each selected part a 'PART <name> <count>' line followed by 'FILE <length> <path>' lines. Each
 * FILE line is trailed by exactly that many raw bytes and a newline. The file ends with 'END
 * <crc>', the CRC-32 of everything before it in eight lowercase hex digits. SettingsFileParse
 * checks the header, then finds and verifies the END line, and only then lets Reader walk the
 * sections. Reader records each file as an offset and length into file->text rather than copying
 * its bytes.
 */
#include "tools/imex/setfile.h"

#include <cerrno>
#include <cstdio>
#include <set>
#include <string_view>

#include <zlib.h>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/parts.h"
#include "tools/imex/toolio.h"

namespace {

const std::string_view kHeader = SETTINGS_FILE_HEADER "\n";
const size_t kCrcDigits = 8;

// %08x gives exactly kCrcDigits lowercase digits (0x1a2b becomes '00001a2b'), which FindEnd
// requires.
std::string CrcText(uint32_t crc)
{
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", crc);
    return hex;
}

// The count line is written before any file is read, and an empty part still gets 'PART <name> 0'.
// A read failure returns -1 with out partly built. File bytes may hold newlines: the length, not
// the line structure, bounds them.
int AppendPart(const char *root, int part, std::string *out)
{
    std::vector<std::string> rels;
    if (SettingsPartCollect(root, part, &rels) != 0)
        return -1;
    *out += "PART " + std::string(kSettingsPartNames[part]) + " " + std::to_string(rels.size()) + "\n";
    std::string bytes;
    for (const std::string &rel : rels) {
        std::string path = std::string(root) + rel;
        if (ToolFileRead(path.c_str(), &bytes) != 0) {
            char err[256];
            TProcSysErrMsg(PlatErrno(), err, sizeof err);
            DLOG("[SettingsFileBuild] ERROR: cannot read %s: %s", path.c_str(), err);
            ErrMsg("[settings] ERROR: cannot read %s: %s\n", path.c_str(), err);
            return -1;
        }
        *out += "FILE " + std::to_string(bytes.size()) + " " + rel + "\n";
        *out += bytes;
        *out += '\n';
    }
    return 0;
}

// Reads the sections between the header and the END line; fails on the
// first thing out of place.
class Reader {
public:
    // text_ views file->text, which must stay unchanged while the reader lives. end_ bounds every
    // read.
    Reader(SettingsFile *file, size_t end) : file_(file), text_(file->text), end_(end) {}

    // Starts right after the header, which the caller has already matched, and reads sections
    // until pos_ reaches the END line exactly.
    bool Sections(std::string *why)
    {
        pos_ = kHeader.size();
        while (pos_ < end_)
            if (!Section(why))
                return false;
        return true;
    }

private:
    // The newline must lie before end_, so no read ever takes in the END line.
    bool Line(std::string_view *line)
    {
        size_t lf = text_.find('\n', pos_);
        if (lf == std::string_view::npos || lf >= end_)
            return false;
        *line = text_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        return true;
    }

    // "<word> <number> <rest>"; the number is plain decimal digits.
    static bool Split(std::string_view line, std::string_view word, uint64_t *number, std::string_view *rest,
                      bool numberFirst)
    {
        // With numberFirst, 'FILE 12 admin/x' gives 12 and 'admin/x'; without it, 'PART Index 3'
        // gives 'Index' and 3. Only the first space splits, so a path may contain spaces but a
        // part name may not.
        if (line.substr(0, word.size()) != word || line.size() <= word.size() || line[word.size()] != ' ')
            return false;
        line.remove_prefix(word.size() + 1);
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            return false;
        std::string_view num = numberFirst ? line.substr(0, blank) : line.substr(blank + 1);
        *rest = numberFirst ? line.substr(blank + 1) : line.substr(0, blank);
        // At most 15 digits keeps the value below 10^15, far from uint64 overflow.
        if (num.empty() || num.size() > 15)
            return false;
        *number = 0;
        for (char c : num) {
            if (c < '0' || c > '9')
                return false;
            *number = *number * 10 + (uint64_t)(c - '0');
        }
        return true;
    }

    // partMask is built as sections are read, so after parsing it names exactly the parts present.
    // The declared number of entries must follow; a count too large fails on the first missing
    // entry.
    bool Section(std::string *why)
    {
        std::string_view line, name;
        uint64_t count = 0;
        if (!Line(&line) || !Split(line, "PART", &count, &name, false))
            return Fail(why, "a part section was expected");
        int part = SettingsPartByName(name);
        if (part < 0)
            return Fail(why, "unknown part '" + std::string(name) + "'");
        if (file_->partMask & (1 << part))
            return Fail(why, "part '" + std::string(name) + "' appears twice");
        file_->partMask |= 1 << part;
        for (uint64_t i = 0; i < count; i++)
            if (!Entry(part, why))
                return false;
        return true;
    }

    // Paths are checked against the part's layout, and for duplicates across all parts. At pos_
    // 100 with length 5, byte 105 must be '\n' and 105 must be less than end_.
    bool Entry(int part, std::string *why)
    {
        std::string_view line, path;
        uint64_t length = 0;
        if (!Line(&line) || !Split(line, "FILE", &length, &path, true))
            return Fail(why, "a file entry was expected");
        if (!SettingsPartOwns(part, path))
            return Fail(why, Quote("", path, "' is no file of part ") + kSettingsPartNames[part]);
        if (!paths_.insert(std::string(path)).second)
            return Fail(why, Quote("", path, "' appears twice"));
        if (length >= end_ - pos_ || text_[pos_ + length] != '\n')
            return Fail(why, Quote("the bytes of ", path, "' do not match their length"));
        file_->entries.push_back({part, std::string(path), pos_, (size_t)length});
        pos_ += length + 1;
        return true;
    }

    // before 'path' after, built by appending (which also keeps GCC's
    // overlap checker quiet about chained string additions).
    static std::string Quote(std::string_view before, std::string_view path, std::string_view after)
    {
        std::string text;
        text.reserve(before.size() + path.size() + after.size() + 1);
        text.append(before).append("'").append(path).append(after);
        return text;
    }

    bool Fail(std::string *why, const std::string &text)
    {
        *why = text;
        return false;
    }

    SettingsFile *file_;
    std::string_view text_;
    size_t end_;   // start of the END line
    size_t pos_ = 0;
    // Every path seen so far, in any part.
    std::set<std::string> paths_;
};

// The END line: the last line, whole.
bool FindEnd(std::string_view text, size_t *endLine, uint32_t *crc)
{
    const std::string_view word = "END ";
    if (text.size() < kHeader.size() + word.size() + kCrcDigits + 1 || text.back() != '\n')
        return false;
    size_t start = text.size() - (word.size() + kCrcDigits + 1);
    if (text[start - 1] != '\n' || text.substr(start, word.size()) != word)
        return false;
    uint32_t v = 0;
    for (char c : text.substr(start + word.size(), kCrcDigits)) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = v << 4 | (uint32_t)d;
    }
    *endLine = start;
    *crc = v;
    return true;
}

} // namespace

// Passing the result of one call as crc continues the checksum over the following data.
uint32_t SettingsCrc32(const void *data, size_t n, uint32_t crc)
{
    // zlib takes a 32-bit length: feed larger blocks in slices.
    const auto *p = static_cast<const Bytef *>(data);
    uLong c = crc;
    while (n > 0) {
        uInt slice = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        c = crc32(c, p, slice);
        p += slice;
        n -= slice;
    }
    return static_cast<uint32_t>(c);
}

// Parts go in index order whatever the mask's order. The CRC covers the header and every section,
// everything before 'END '.
int SettingsFileBuild(const char *root, int partMask, std::string *out)
{
    out->assign(kHeader);
    for (int part = 0; part < SETTINGS_NPARTS; part++)
        if ((partMask & (1 << part)) && AppendPart(root, part, out) != 0)
            return -1;
    *out += "END " + CrcText(SettingsCrc32(out->data(), out->size())) + "\n";
    return 0;
}

// Both fields are reset first and again on a section error, so a failure always leaves no entries.
// The checksum is verified before any structure is read, so a changed byte anywhere before END
// shows as a mismatch.
int SettingsFileParse(SettingsFile *file, std::string *why)
{
    file->partMask = 0;
    file->entries.clear();
    std::string_view text(file->text);
    if (text.substr(0, kHeader.size()) != kHeader) {
        *why = "not a settings file";
        return -1;
    }
    size_t endLine = 0;
    uint32_t crc = 0;
    if (!FindEnd(text, &endLine, &crc)) {
        *why = "the end line is missing: the file is cut short";
        return -1;
    }
    if (SettingsCrc32(text.data(), endLine) != crc) {
        *why = "checksum mismatch";
        return -1;
    }
    Reader reader(file, endLine);
    if (!reader.Sections(why)) {
        file->partMask = 0;
        file->entries.clear();
        return -1;
    }
    return 0;
}
