// The configuration parser. Input: "NAME=value" lines, an empty line, the
// configuration text (see fuzzsupport.h).
//   KEY, VALUE, MODE   one ConfParseSet (MODE 1 appends, else replaces)
//   OTHER              a key whose answer the set must not change
// After the set, the text is dumped and loaded again (from memory and from
// a file). Holds:
//   - a set that appends, or replaces where no line has the key, dumps as
//     the old dump followed by "KEY VALUE" and a line end;
//   - a key and value that can round-trip (the key not empty, without
//     blanks or line ends and not starting with "#"; the value without line
//     ends and not starting with a blank) read back as set, unless an
//     appended line stands behind an older one of the same key;
//   - any other key answers as before.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/confparse.h"
#include "fuzz/fuzzsupport.h"

namespace {

std::string Dump(ConfParse *cp)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *out = open_memstream(&buf, &len);
    FUZZ_CHECK(out, "");
    FUZZ_CHECK(ConfParseDump(cp, out) == 0, "");
    fclose(out);
    std::string text(buf, len);
    free(buf);
    return text;
}

std::optional<std::string> Find(ConfParse *cp, const std::string &key)
{
    const char *value = nullptr;
    if (ConfParseFind(cp, key.c_str(), &value) != 0) {
        FUZZ_CHECK(value == nullptr, "a failed lookup left a value");
        return std::nullopt;
    }
    FUZZ_CHECK(value && value >= cp->text && value < cp->text + cp->length, "value outside the text");
    return std::string(value);
}

bool Fold(char a, char b)
{
    auto low = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; };
    return low(a) == low(b);
}

// A line of the dump that the set would replace: the key, case folded,
// then a blank or a tab.
bool AnyLineHasKey(std::string_view dump, std::string_view key)
{
    while (!dump.empty()) {
        size_t nl = dump.find('\n');
        std::string_view line = dump.substr(0, nl);
        dump.remove_prefix(nl == std::string_view::npos ? dump.size() : nl + 1);
        if (line.size() > key.size() && (line[key.size()] == ' ' || line[key.size()] == '\t')) {
            bool same = true;
            for (size_t i = 0; i < key.size() && same; i++)
                same = Fold(line[i], key[i]);
            if (same)
                return true;
        }
    }
    return false;
}

bool RoundTripKey(std::string_view k)
{
    return !k.empty() && k[0] != '#' && k.find_first_of(" \t\r\n") == std::string_view::npos;
}

bool RoundTripValue(std::string_view v)
{
    return v.find_first_of("\r\n") == std::string_view::npos && (v.empty() || (v[0] != ' ' && v[0] != '\t'));
}

bool SameKey(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!Fold(a[i], b[i]))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in = FuzzSplit(data, size);
    // Keys and values reach the parser as C texts.
    const std::string key = in.Get("KEY", "Key").c_str(), value = in.Get("VALUE").c_str();
    const std::string other = in.Get("OTHER", "Other").c_str();
    const int mode = in.Num("MODE", 0, -5, 5);

    ConfParseScope cp;
    FUZZ_CHECK(ConfParseInitMem(&cp, in.body.data(), (int)in.body.size()) == 0, "");
    const std::string before = Dump(&cp);
    const std::optional<std::string> otherBefore = Find(&cp, other);
    const bool hadKey = AnyLineHasKey(before, key);
    const std::optional<std::string> keyBefore = Find(&cp, key);

    FUZZ_CHECK(ConfParseSet(&cp, key.c_str(), value.c_str(), mode) == 0, "");
    const std::string after = Dump(&cp);
    if (mode == CONFPARSE_APPEND || !hadKey) {
        std::string line = key + " " + value;
        for (char &ch : line)
            if (ch == '\r')
                ch = '\n';
        // The appended line may lose its final line end to the buffer;
        // that shows only when a carriage return ends the line already.
        bool cut = !line.empty() && line.back() == '\n' && after == before + line;
        FUZZ_CHECK(after == before + line + "\n" || cut, "dump after the set " + FuzzQuote(after) + ", before " +
                                                      FuzzQuote(before));
    }

    // Loaded again from the dump, in memory and from a file.
    ConfParseScope mem, file;
    FUZZ_CHECK(ConfParseInitMem(&mem, after.data(), (int)after.size()) == 0, "");
    static const std::string path = FuzzScratchDir() + "dump.conf";
    FuzzWriteFile(path, after);
    FUZZ_CHECK(ConfParseInitFile(&file, path.c_str()) == 0, "");
    // The file reader skips a byte-order mark, and the file's last line end
    // closes the text: an empty last line is not kept.
    const bool bom = after.starts_with("\xef\xbb\xbf");
    std::string fromFile = after.substr(bom ? 3 : 0);
    if (fromFile.ends_with("\n\n"))
        fromFile.pop_back();
    FUZZ_CHECK(Dump(&mem) == after && Dump(&file) == fromFile,
               "the dump " + FuzzQuote(after) + " does not load back as it was");

    // Without the mark the first line may answer a key that it did not
    // answer in memory.
    for (ConfParse *loaded : {static_cast<ConfParse *>(&cp), static_cast<ConfParse *>(&mem),
                              static_cast<ConfParse *>(bom ? &mem : &file)}) {
        if (RoundTripKey(key) && RoundTripValue(value)) {
            std::optional<std::string> got = Find(loaded, key);
            bool shadowed = mode == CONFPARSE_APPEND && keyBefore.has_value();
            if (!shadowed)
                FUZZ_CHECK(got == value, "key " + FuzzQuote(key) + " reads " + FuzzQuote(got.value_or("(none)")) +
                                             ", set " + FuzzQuote(value));
        }
        if (RoundTripKey(other) && RoundTripKey(key) && !SameKey(key, other))
            FUZZ_CHECK(Find(loaded, other) == otherBefore,
                       "key " + FuzzQuote(other) + " changed by setting " + FuzzQuote(key));
    }
    return 0;
}
