/*
 * Decides which files under a server root belong to each settings part, and gathers them. Each
 * part is a fixed layout: whole trees, one flat directory, single files, and one left-out rule.
 * SettingsPartOwns checks one relative path against that layout. Collect walks the root's
 * directories without following links and appends matching paths, sorted, to the caller's vector.
 * With the strays flag set, the same walk instead gathers the tools' own temporary and kept files
 * from those places and from the single files' directories.
 */
#include "tools/imex/parts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/toolio.h"

namespace {

// Null entries mark unused slots, and every loop over these arrays skips them. Tree and flat
// directory names end in '/', so relative names are joined to them directly.
struct PartLayout {
    const char *trees[2]; // every file below, at any depth
    const char *flatDir;  // only the files directly in it
    const char *files[3]; // single files, when present
    const char *leftOut;  // a base name, or "*" and a suffix, that never belongs
};

// Caches and lock files are made again by their owners; muntcgi.conf is
// left out as it names the installation's own paths.
const PartLayout kLayouts[SETTINGS_NPARTS] = {
    {{"muntserv/accmgr/", "muntserv/accmgr_LDAP/"}, nullptr,
     {"muntserv/acct.ldap", "muntserv/sessmgr/passwd", nullptr}, "group.cache"},
    {{"muntserv/privmgr/", nullptr}, nullptr, {"muntserv/indexdb.list", nullptr, nullptr}, "*.lock"},
    {{nullptr, nullptr}, "admin/",
     {"muntserv/sessmgr/param.conf", "munthttp/cgi-bin/prefer.conf", "system.debug.cfg"}, nullptr},
};

// substr clamps to s's size, so a shorter s just compares unequal.
bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// For 'muntserv/privmgr/a/b.lock' this gives 'b.lock'; a name with no '/' is returned whole.
std::string_view BaseName(std::string_view rel)
{
    size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// Unfinished writes and kept copies: the tools' own files.
bool IsStray(std::string_view base) { return base.ends_with(TOOL_TEMP_SUFFIX) || base.ends_with(TOOL_KEEP_SUFFIX); }

// Stray tool files are refused for every part before the part's own rule is checked. The rule
// matches base names only, so it applies at any depth. With '*.lock', 'x.lock' matches by suffix
// and 'x.locked' does not; any other rule must equal the whole base name.
bool IsLeftOut(const PartLayout &l, std::string_view base)
{
    if (IsStray(base))
        return true;
    if (!l.leftOut)
        return false;
    std::string_view rule(l.leftOut);
    return rule[0] == '*' ? base.ends_with(rule.substr(1)) : base == rule;
}

// Single files must match exactly. A tree needs at least one byte past its prefix, so
// 'muntserv/privmgr/' itself is not owned while 'muntserv/privmgr/x/y' is.
bool InLayout(const PartLayout &l, std::string_view rel)
{
    for (const char *f : l.files)
        if (f && rel == f)
            return true;
    for (const char *t : l.trees)
        if (t && rel.size() > strlen(t) && StartsWith(rel, t))
            return true;
    // Only names with no further '/' count here: 'admin/a' is owned, 'admin/sub/a' and 'admin/'
    // are not.
    if (l.flatDir && StartsWith(rel, l.flatDir)) {
        std::string_view rest = rel.substr(strlen(l.flatDir));
        return !rest.empty() && rest.find('/') == std::string_view::npos;
    }
    return false;
}

struct Entry {
    std::string name;
    int kind;
};

// Callback for PlatListDirNoFollow; ctx must be the std::vector<Entry> passed alongside it.
void AddEntry(void *ctx, const char *name, int kind) { static_cast<std::vector<Entry> *>(ctx)->push_back({name, kind}); }

// State shared by one walk. root is prefixed to each relative directory to reach the disk, and
// each accepted relative path is appended to rels.
struct Collector {
    std::string root;
    const PartLayout *layout;
    std::vector<std::string> *rels;
    bool strays = false; // collect the tools' own files instead of the part's
};

// In stray mode only tool files are kept, and names are not checked. Otherwise a name that
// SettingsPathIsSafe rejects, such as one with a backslash, aborts the whole collection with -1
// rather than being skipped.
int CollectFile(Collector *c, const std::string &rel)
{
    if (c->strays) {
        if (IsStray(BaseName(rel)))
            c->rels->push_back(rel);
        return 0;
    }
    if (!SettingsPathIsSafe(rel)) {
        DLOG("[SettingsPartCollect] ERROR: file name cannot be exported: %s", rel.c_str());
        ErrMsg("[settings] ERROR: file name cannot be exported: %s\n", rel.c_str());
        return -1;
    }
    c->rels->push_back(rel);
    return 0;
}

// relDir ends in '/'. A directory that is not there holds no file. Links
// below it are never followed: what they point at is no setting of this
// root, and an import must not write through them.
int CollectDir(Collector *c, const std::string &relDir, bool recurse)
{
    std::string dir = c->root + relDir;
    if (!PlatIsDir(dir.c_str()))
        return 0;
    std::vector<Entry> entries;
    if (PlatListDirNoFollow(dir.c_str(), AddEntry, &entries) != 0) {
        char err[256];
        TProcSysErrMsg(PlatErrno(), err, sizeof err);
        DLOG("[SettingsPartCollect] ERROR: cannot read directory %s: %s", dir.c_str(), err);
        ErrMsg("[settings] ERROR: cannot read directory %s: %s\n", dir.c_str(), err);
        return -1;
    }
    for (const Entry &e : entries) {
        std::string rel = relDir + e.name;
        // Subdirectories are entered only when recursing; links and other kinds are neither
        // entered nor added. A failure below returns -1 at once, leaving whatever was already
        // appended in rels.
        if (e.kind == PLAT_ENT_DIR && recurse) {
            if (CollectDir(c, rel + "/", true) != 0)
                return -1;
        } else if (e.kind == PLAT_ENT_FILE && (c->strays || !IsLeftOut(*c->layout, e.name))) {
            if (CollectFile(c, rel) != 0)
                return -1;
        }
    }
    return 0;
}

} // namespace

// Exact, case-sensitive comparison against each part name.
int SettingsPartByName(std::string_view name)
{
    for (int i = 0; i < SETTINGS_NPARTS; i++)
        if (name == kSettingsPartNames[i])
            return i;
    return -1;
}

// An empty list gives mask 0 and returns 0. A leading comma makes an empty first name, which
// SettingsPartByName rejects. A repeated name just sets the same bit again.
int SettingsPartMask(std::string_view list, int *mask)
{
    *mask = 0;
    while (!list.empty()) {
        size_t comma = list.find(',');
        int part = SettingsPartByName(list.substr(0, comma));
        if (part < 0)
            return -1;
        *mask |= 1 << part;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
        if (list.empty()) // a trailing comma leaves an empty name
            return -1;
    }
    return 0;
}

// Pieces are checked one '/' at a time: 'a//b' fails on its empty piece, 'a/./b' on '.', and
// 'a/b/' on the trailing slash.
int SettingsPathIsSafe(std::string_view rel)
{
    if (rel.empty() || rel.front() == '/')
        return 0;
    for (unsigned char ch : rel)
        if (ch < 0x20 || ch == 0x7f || ch == '\\')
            return 0;
    while (!rel.empty()) {
        size_t slash = rel.find('/');
        std::string_view piece = rel.substr(0, slash);
        if (piece.empty() || piece == "." || piece == "..")
            return 0;
        if (slash == std::string_view::npos)
            break;
        rel.remove_prefix(slash + 1);
        if (rel.empty()) // a trailing '/' names a directory
            return 0;
    }
    return 1;
}

// This uses the same layout and left-out rule as collection, so every path SettingsPartCollect
// returns passes here, and an exported file parses back.
int SettingsPartOwns(int part, std::string_view rel)
{
    if (part < 0 || part >= SETTINGS_NPARTS || !SettingsPathIsSafe(rel))
        return 0;
    const PartLayout &l = kLayouts[part];
    return InLayout(l, rel) && !IsLeftOut(l, BaseName(rel)) ? 1 : 0;
}

// For a path in the tree 'muntserv/privmgr/' this returns that prefix's length. For
// 'munthttp/cgi-bin/prefer.conf' it returns the length through the last '/'. Unlike
// SettingsPartOwns, it does not check that the path is owned.
size_t SettingsPartTopLen(int part, std::string_view rel)
{
    if (part < 0 || part >= SETTINGS_NPARTS)
        return 0;
    const PartLayout &l = kLayouts[part];
    for (const char *t : l.trees)
        if (t && StartsWith(rel, t))
            return strlen(t);
    if (l.flatDir && StartsWith(rel, l.flatDir))
        return strlen(l.flatDir);
    size_t slash = rel.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

namespace {

// Trees are walked first, then the flat directory, then the single files. The sort covers only
// what this call appended (from first on), so earlier contents of rels keep their order. In stray
// mode, the same stray can be found by more than one part's call.
int Collect(const char *root, int part, bool strays, std::vector<std::string> *rels)
{
    if (part < 0 || part >= SETTINGS_NPARTS)
        return -1;
    const PartLayout &l = kLayouts[part];
    Collector c{root, &l, rels, strays};
    size_t first = rels->size();
    for (const char *t : l.trees)
        if (t && CollectDir(&c, t, true) != 0)
            return -1;
    if (l.flatDir && CollectDir(&c, l.flatDir, false) != 0)
        return -1;
    // Outside stray mode, a single file is added only when PlatPathKind reports a regular file;
    // anything else, or nothing, at that name is skipped without error.
    for (const char *f : l.files) {
        if (!f)
            continue;
        if (strays) { // beside the single file, in its own directory
            std::string_view rel(f);
            // rfind('/') + 1 keeps the trailing slash. For 'system.debug.cfg', npos + 1 wraps to
            // 0, so the scanned directory is '' (the root itself).
            if (CollectDir(&c, std::string(rel.substr(0, rel.rfind('/') + 1)), false) != 0)
                return -1;
        } else if (PlatPathKind((c.root + f).c_str(), nullptr) == PLAT_ENT_FILE && CollectFile(&c, f) != 0) {
            return -1;
        }
    }
    // Byte order by std::string's operator<, so 'admin/B' sorts before 'admin/a'.
    std::sort(rels->begin() + (long)first, rels->end());
    return 0;
}

} // namespace

int SettingsPartCollect(const char *root, int part, std::vector<std::string> *rels)
{
    return Collect(root, part, false, rels);
}

int SettingsPartStrays(const char *root, int part, std::vector<std::string> *rels)
{
    return Collect(root, part, true, rels);
}
