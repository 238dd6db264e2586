// The settings-file reader. Each input is parsed twice: as it is (mostly a
// damaged file: checksum and end line are checked first), and with the
// header and a correct END line put around it, so that the sections behind
// the checksum are reached. A file that parses holds:
//   - every entry's bytes lie inside the text and are followed by a line
//     feed; every path is safe, belongs to its part and appears once;
//   - written again in the canonical order, it parses to the same entries,
//     and writing that again gives the same text.
// A file that does not parse has no parts and no entries left.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "tools/imex/parts.h"
#include "tools/imex/setfile.h"

namespace {

std::string Sealed(std::string body)
{
    char end[32];
    snprintf(end, sizeof end, "END %08x\n", SettingsCrc32(body.data(), body.size()));
    return body + end;
}

// The parts in the order Account, Index, System, each with its entries in
// the order read.
std::string Canonical(const SettingsFile &f)
{
    std::string out = SETTINGS_FILE_HEADER "\n";
    for (int part = 0; part < SETTINGS_NPARTS; part++) {
        if (!(f.partMask & (1 << part)))
            continue;
        std::vector<const SettingsEntry *> mine;
        for (const SettingsEntry &e : f.entries)
            if (e.part == part)
                mine.push_back(&e);
        out += "PART " + std::string(kSettingsPartNames[part]) + " " + std::to_string(mine.size()) + "\n";
        for (const SettingsEntry *e : mine) {
            out += "FILE " + std::to_string(e->length) + " " + e->path + "\n";
            out.append(f.text, e->offset, e->length);
            out += '\n';
        }
    }
    return Sealed(out);
}

struct Item {
    int part;
    std::string path, bytes;
    bool operator<(const Item &o) const { return part != o.part ? part < o.part : path < o.path; }
    bool operator==(const Item &o) const { return part == o.part && path == o.path && bytes == o.bytes; }
};

std::vector<Item> Items(const SettingsFile &f)
{
    std::vector<Item> items;
    for (const SettingsEntry &e : f.entries)
        items.push_back({e.part, e.path, f.text.substr(e.offset, e.length)});
    return items;
}

void CheckParsed(const SettingsFile &f)
{
    std::set<std::string> paths;
    for (const SettingsEntry &e : f.entries) {
        FUZZ_CHECK(e.part >= 0 && e.part < SETTINGS_NPARTS && (f.partMask & (1 << e.part)), "");
        FUZZ_CHECK(e.offset + e.length < f.text.size() && f.text[e.offset + e.length] == '\n',
                   "entry " + FuzzQuote(e.path) + " outside the text");
        FUZZ_CHECK(SettingsPathIsSafe(e.path) && SettingsPartOwns(e.part, e.path),
                   "entry " + FuzzQuote(e.path) + " accepted");
        FUZZ_CHECK(paths.insert(e.path).second, "path " + FuzzQuote(e.path) + " twice");
    }
    SettingsFile again;
    again.text = Canonical(f);
    std::string why;
    FUZZ_CHECK(SettingsFileParse(&again, &why) == 0, "the canonical form does not parse: " + why);
    std::vector<Item> a = Items(f), b = Items(again);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    FUZZ_CHECK(again.partMask == f.partMask && a == b, "the canonical form parses to other entries");
    FUZZ_CHECK(Canonical(again) == again.text, "the canonical form is not stable");
}

void Parse(std::string text)
{
    SettingsFile f;
    f.text = std::move(text);
    std::string why;
    int rc = SettingsFileParse(&f, &why);
    FUZZ_CHECK(rc == 0 || rc == -1, "");
    if (rc == 0)
        CheckParsed(f);
    else
        FUZZ_CHECK(f.partMask == 0 && f.entries.empty() && !why.empty(), "a damaged file left entries");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string input(reinterpret_cast<const char *>(data), size);
    Parse(input);
    Parse(Sealed(SETTINGS_FILE_HEADER "\n" + input));
    return 0;
}
