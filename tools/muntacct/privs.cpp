// "muntacct <root> priv ...": privilege files "<object>.priv" of
// muntserv/privmgr/. A header line (object, 0x12, description, 0x12, owner)
// and one line a privilege (name, 0x12, allowed users, 0x12, allowed groups,
// 0x12, denied users, 0x12, denied groups; names separated by tabs). A file
// is rewritten whole under the exclusive lock on "<object>.lock", which is
// created here when missing: readers never create it, and without it they
// refuse every check on the object.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "access/acctfmt.h"
#include "access/privmgr.h"
#include "base/errmsg.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/accmgr/acctstore.h"
#include "tools/muntacct/muntacct.h"

namespace {

const char *const kTag = MUNTACCT_TAG;

// Who holds a privilege for the object, when a new file has no --owner: the
// same default the index-database list gives a database without one.
const char kDefaultOwner[] = "root";

struct PrivPaths {
    char dir[FIO_PATH_MAX];
    char path[FIO_PATH_MAX];
    char lock[FIO_PATH_MAX];
};

void SetPrivPaths(const MuntAcctRoot &r, const char *obj, PrivPaths *p)
{
    TProc_snprintf(p->dir, FIO_PATH_MAX, "%s%s", r.muntservDir, ACCT_PRIVMGR_DIR);
    TProc_snprintf(p->path, FIO_PATH_MAX, "%s%s%s", p->dir, obj, PRIV_FILE_SUFFIX);
    TProc_snprintf(p->lock, FIO_PATH_MAX, "%s%s%s", p->dir, obj, ACCT_LOCK_SUFFIX);
}

// Splits at every 0x12.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> out;
    while (true) {
        size_t sep = line.find(ACCT_FIELD_SEP);
        out.push_back(line.substr(0, sep));
        if (sep == std::string_view::npos)
            return out;
        line.remove_prefix(sep + 1);
    }
}

// The header's three fields; the owner is the rest of the line, as readers
// take it. false for a header readers refuse.
bool SplitHeader(std::string_view line, std::string_view *obj, std::string_view *descp, std::string_view *owner)
{
    size_t first = line.find(ACCT_FIELD_SEP);
    if (first == std::string_view::npos)
        return false;
    size_t second = line.find(ACCT_FIELD_SEP, first + 1);
    if (second == std::string_view::npos)
        return false;
    *obj = line.substr(0, first);
    *descp = line.substr(first + 1, second - first - 1);
    *owner = line.substr(second + 1);
    return true;
}

std::string_view PrivNameOf(std::string_view line) { return line.substr(0, line.find(ACCT_FIELD_SEP)); }

struct ListKind {
    const char *option;
    bool fGroup;
};
// The four lists in the order of their fields.
const ListKind kLists[4] = {
    {"--allow-user", false},
    {"--allow-group", true},
    {"--deny-user", false},
    {"--deny-group", true},
};

// Joins the option's names after checking each against its name rule, and
// the whole against the field's size and the entries readers compare.
int BuildList(const MuntAcctCmd &cmd, const ListKind &kind, std::string *out)
{
    const bool fGroup = kind.fGroup;
    out->clear();
    auto it = cmd.opts.find(kind.option);
    if (it == cmd.opts.end())
        return 0;
    const std::vector<std::string> &names = it->second;
    for (const std::string &name : names) {
        int ok = fGroup ? AcctCheckGroupName(name.c_str(), kTag) : AcctCheckUserName(name.c_str(), kTag);
        if (ok != 1) {
            ErrMsg("[%s] ERROR: invalid %s name in %s: %s\n", kTag, fGroup ? "group" : "user", kind.option,
                    name.c_str());
            return -1;
        }
        if (!out->empty())
            out->push_back(ACCT_LIST_SEP);
        out->append(name);
    }
    size_t limit = (fGroup ? PRIV_GROUPLIST_SIZE : PRIV_USERLIST_SIZE) - 1;
    if (out->size() > limit) {
        ErrMsg("[%s] ERROR: %s list too long: %d bytes (at most %d)\n", kTag, kind.option,
                (int)out->size(), (int)limit);
        return -1;
    }
    if (names.size() > PRIV_LIST_MAX_ENTRIES) {
        ErrMsg("[%s] ERROR: %s list too long: %d names (at most %d)\n", kTag, kind.option,
                (int)names.size(), (int)PRIV_LIST_MAX_ENTRIES);
        return -1;
    }
    return 0;
}

int PrivSet(const MuntAcctRoot &r, const MuntAcctCmd &cmd)
{
    const char *obj = cmd.args[0].c_str();
    const char *privName = cmd.args[1].c_str();
    const char *descp = cmd.Opt("--descp");
    const char *owner = cmd.Opt("--owner");
    if (PrivMgrChkInput(privName, obj, descp, nullptr, nullptr) != 1) {
        ErrMsg("[%s] ERROR: invalid object name, privilege name or description\n", kTag);
        return 1;
    }
    if (owner && AcctCheckUserName(owner, kTag) != 1) {
        ErrMsg("[%s] ERROR: invalid owner name: %s\n", kTag, owner);
        return 1;
    }
    std::string line(privName);
    for (int i = 0; i < 4; i++) {
        std::string list;
        if (BuildList(cmd, kLists[i], &list) != 0)
            return 1;
        line.push_back(ACCT_FIELD_SEP);
        line += list;
    }
    if (line.size() + 2 > PRIV_LINE_SIZE) {
        ErrMsg("[%s] ERROR: privilege line too long: %d bytes\n", kTag, (int)line.size());
        return 1;
    }

    PrivPaths p;
    SetPrivPaths(r, obj, &p);
    if (!PlatIsDir(p.dir) && FIOMkdirs(p.dir) != 0) {
        ErrMsg("[%s] ERROR: cannot create %s\n", kTag, p.dir);
        return 1;
    }
    FLockScope lock;
    if (AcctLock(p.lock, FLOCK_EXCLUSIVE, &lock, kTag) != 0)
        return 1;
    AcctLines lines;
    int fExists = 0;
    if (AcctReadLines(p.path, &lines, &fExists, kTag) != 0)
        return 1;
    std::string_view oldObj = obj, oldDescp, oldOwner = kDefaultOwner;
    if (fExists && (lines.empty() || !SplitHeader(lines[0], &oldObj, &oldDescp, &oldOwner))) {
        ErrMsg("[%s] ERROR: damaged privilege file %s: no header line\n", kTag, p.path);
        return 1;
    }
    std::string header(oldObj);
    header.push_back(ACCT_FIELD_SEP);
    header.append(descp ? std::string_view(descp) : oldDescp).push_back(ACCT_FIELD_SEP);
    header.append(owner ? std::string_view(owner) : oldOwner);

    // The first line of the privilege is replaced; later ones of the same
    // name were never read and go.
    AcctLines out{header};
    bool fReplaced = false;
    for (size_t i = 1; i < lines.size(); i++) {
        if (PrivNameOf(lines[i]) != privName) {
            out.push_back(std::move(lines[i]));
        } else if (!fReplaced) {
            out.push_back(line);
            fReplaced = true;
        }
    }
    if (!fReplaced)
        out.push_back(line);
    if (AcctWriteLines(p.path, out, kTag) != 0)
        return 1;
    printf("%s privilege %s of %s\n", fReplaced ? "changed" : "added", privName, obj);
    return 0;
}

void PrintNames(const char *key, std::string_view list)
{
    while (!list.empty()) {
        size_t tab = list.find(ACCT_LIST_SEP);
        std::string_view name = list.substr(0, tab);
        if (!name.empty())
            printf("%s %.*s\n", key, (int)name.size(), name.data());
        list = tab == std::string_view::npos ? std::string_view() : list.substr(tab + 1);
    }
}

int PrivShow(const MuntAcctRoot &r, const char *obj)
{
    if (PrivMgrChkInput(nullptr, obj, nullptr, nullptr, nullptr) != 1) {
        ErrMsg("[%s] ERROR: invalid object name: %s\n", kTag, obj);
        return 1;
    }
    PrivPaths p;
    SetPrivPaths(r, obj, &p);
    // The file is only ever replaced whole, so it reads complete without
    // the lock; a missing lock is worth a word, since it refuses everyone.
    if (!PlatExists(p.lock))
        ErrMsg("[%s] WARN: no lock file %s: every check on %s is refused\n", kTag, p.lock, obj);
    AcctLines lines;
    int fExists = 0;
    if (AcctReadLines(p.path, &lines, &fExists, kTag) != 0)
        return 1;
    if (!fExists) {
        ErrMsg("[%s] ERROR: no privilege file %s\n", kTag, p.path);
        return 1;
    }
    std::string_view hObj, hDescp, hOwner;
    if (lines.empty() || !SplitHeader(lines[0], &hObj, &hDescp, &hOwner)) {
        ErrMsg("[%s] ERROR: damaged privilege file %s: no header line\n", kTag, p.path);
        return 1;
    }
    printf("object %.*s\ndescp %.*s\nowner %.*s\n", (int)hObj.size(), hObj.data(), (int)hDescp.size(),
           hDescp.data(), (int)hOwner.size(), hOwner.data());
    int rc = 0;
    static const char *const kKeys[4] = {"allow-user", "allow-group", "deny-user", "deny-group"};
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string_view> f = Fields(lines[i]);
        if (f.size() != 5 || f[0].empty() || f[0].size() > PRIV_NAME_MAX) {
            ErrMsg("[%s] ERROR: damaged privilege line %d of %s\n", kTag, (int)i + 1, p.path);
            rc = 1;
            continue;
        }
        printf("priv %.*s\n", (int)f[0].size(), f[0].data());
        for (int k = 0; k < 4; k++)
            PrintNames(kKeys[k], f[(size_t)k + 1]);
    }
    return rc;
}

} // namespace

int MuntAcctPriv(const MuntAcctRoot &r, const MuntAcctCmd &cmd)
{
    return cmd.verb == "set" ? PrivSet(r, cmd) : PrivShow(r, cmd.args[0].c_str());
}
