/*
 * Decides whether a user, or one of a set of groups, holds a named privilege on an object, using a
 * per-object privilege file read under a shared lock. OpenPrivFile builds the lock and file paths,
 * takes the lock, opens the file and reads the header into the PrivFile line buffer.
 * PrivMgrListPriv splits that header into description and owner, and PrivMgrGetPriv keeps reading
 * data lines, split by ParsePrivLine, until it meets the wanted name. CheckPriv chains these
 * steps: input rules, the owner from the header, the record, then name lists parsed by
 * PrivMgrParseNameList and matched deny before allow. Parsed names point into the text they came
 * from, so that text must outlive the list.
 */
#include "access/privmgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "access/acctline.h"
#include "access/groupdb.h"
#include "access/userdb.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/memptr.h"
#include "base/flock.h"
#include "base/platform.h"
#include "base/textproc.h"

namespace {

// A path is the directory, the object name and ".priv" or ".lock".
enum { PATH_SUFFIX_ROOM = 5, PATH_LIMIT = FIO_PATH_MAX - 1 };

// Chooses only which wording OpenPrivFile uses for its lock and open failures; the steps are the
// same for both.
enum PrivOp { PRIV_OP_GET, PRIV_OP_LIST };

const char *ErrText(int err, char *buf, int size) { return TProcSysErrMsg(err, buf, size); }

// Gives DLOG a printable argument for null pointers.
const char *Str(const char *s) { return s ? s : "(null)"; }

// Control bytes in either half of the byte range: the low seven bits below 32.
bool IsCtlByte(unsigned char c) { return (c & 0x7F) < 32; }

// True when any byte of text appears in bytes or, with noCtl, is a control byte. The terminator is
// never tested, so passing "" for bytes leaves only the control-byte test, as the descp check
// does.
bool HasByteOf(const char *text, const char *bytes, bool noCtl)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        if ((noCtl && IsCtlByte(*p)) || strchr(bytes, *p))
            return true;
    }
    return false;
}

// An open privilege file. Members go in reverse order: the line buffer is
// freed and the file closed before the lock is released.
struct PrivFile {
    // Held shared for as long as the file is read.
    FLockScope lock;
    FIOFilePtr file;
    // One buffer reused for the header and then for each data line; lineLen is the length of the
    // latest line read.
    MemPtr<char> line;
    int lineLen = 0;
    // The ".priv" path, kept for messages after the open.
    char path[FIO_PATH_MAX] = "";
};

// Locks and opens objName's privilege file in dir and reads its header into
// pf->line. 0; 1 when the header does not fit the line buffer; -1 with a
// message.
int OpenPrivFile(const char *dir, const char *objName, PrivOp op, PrivFile *pf)
{
    char full[FIO_PATH_MAX];
    if (FIOGenFullPath(dir, full) != 0) {
        ErrMsg("[privmgr] ERROR: generate full path for privilege directory failed\n");
        return -1;
    }
    // Reserves PATH_SUFFIX_ROOM bytes for the suffix and one for the terminator, so both snprintf
    // calls below fit in FIO_PATH_MAX.
    if (strlen(full) + strlen(objName) + PATH_SUFFIX_ROOM >= PATH_LIMIT) {
        ErrMsg("[privmgr] ERROR: file path is too long for process\n");
        return -1;
    }
    char lockPath[FIO_PATH_MAX];
    TProc_snprintf(lockPath, FIO_PATH_MAX, "%s%s%s", full, objName, ACCT_LOCK_SUFFIX);
    TProc_snprintf(pf->path, FIO_PATH_MAX, "%s%s%s", full, objName, PRIV_FILE_SUFFIX);

    // The lock file belongs to the writer: a missing one means the object is
    // not set up, so nothing is granted on it.
    if (pf->lock.Take(lockPath, FLOCK_SHARED) != 0) {
        // Kept as is, "session lock" for the privilege file's lock: operators'
        // log filters know these lines.
        ErrMsg(op == PRIV_OP_GET ? "[privmgr] ERROR: session lock fail when get priv\n"
                                          : "[privmgr] ERROR: session lock fail when list privilege\n");
        return -1;
    }
    // Opened only after the shared lock is held, so the whole read happens under it.
    pf->file.reset(fopen(pf->path, "rb"));
    if (!pf->file) {
        char err[256];
        ErrText(PlatErrno(), err, sizeof err);
        // Kept as is, no blank after "failed:": operators' log filters know this line.
        if (op == PRIV_OP_GET)
            ErrMsg("[privmgr] ERROR: fail when open %s\n", pf->path);
        else
            ErrMsg("[privmgr] ERROR: fopen failed:%s, %s\n", pf->path, err);
        return -1;
    }
    pf->line.reset(static_cast<char *>(malloc(PRIV_LINE_SIZE)));
    if (!pf->line) {
        char err[256];
        ErrMsg("[privmgr] ERROR: fail to allocate memory: %s\n", ErrText(PlatErrno(), err, sizeof err));
        return -1;
    }
    // AcctReadLine gives 0 when there is no line, which counts as a missing header. It gives 1 for
    // a line read whole. The loop in PrivMgrGetPriv treats a negative result as a line too long.
    int rc = AcctReadLine(pf->file.get(), pf->line.get(), PRIV_LINE_SIZE, &pf->lineLen);
    if (rc == 0) {
        ErrMsg("[privmgr] ERROR: error file header of privilege file\n");
        return -1;
    }
    // Maps a whole header to 0 and any other nonzero result to 1. The buffer still holds what was
    // read, so callers decide how to report it.
    return rc == 1 ? 0 : 1;
}

// The five fields of a privilege line.
struct PrivFields {
    // Views into PrivFile::line, valid only while that buffer is neither freed nor refilled.
    std::string_view name, allowUser, allowGroup, denyUser, denyGroup;
};

// Takes the next field of rest up to a separator (or to the end, for the
// last field) within limit bytes; false when it breaks the format.
bool NextField(std::string_view *rest, bool last, size_t minLen, size_t limit, std::string_view *field)
{
    // A field other than the last must end at a separator, and the last must contain none. For
    // "p<SEP>u", the first call takes "p" and leaves "u". The last call then finds no separator,
    // takes "u" and empties rest.
    size_t sep = rest->find(ACCT_FIELD_SEP);
    if (last ? sep != std::string_view::npos : sep == std::string_view::npos)
        return false;
    *field = rest->substr(0, sep);
    if (field->size() < minLen || field->size() > limit)
        return false;
    rest->remove_prefix(last ? rest->size() : sep + 1);
    return true;
}

// The name must be 1 to PRIV_NAME_MAX bytes and each list at most its field size less one, so
// every list fits a PrivRec field with its terminator. The first field that fails chooses the
// message written to stderr.
int ParsePrivLine(const char *line, int len, PrivFields *out)
{
    std::string_view rest(line, (size_t)len);
    const char *msg = nullptr;
    if (!NextField(&rest, false, 1, PRIV_NAME_MAX, &out->name))
        msg = "[privmgr] ERROR: parse privilege name failed\n";
    else if (!NextField(&rest, false, 0, PRIV_USERLIST_SIZE - 1, &out->allowUser))
        msg = "[privmgr] ERROR: parse allow user list failed\n";
    else if (!NextField(&rest, false, 0, PRIV_GROUPLIST_SIZE - 1, &out->allowGroup))
        msg = "[privmgr] ERROR: parse allow group list failed\n";
    else if (!NextField(&rest, false, 0, PRIV_USERLIST_SIZE - 1, &out->denyUser))
        msg = "[privmgr] ERROR: parse deny user list failed\n";
    else if (!NextField(&rest, true, 0, PRIV_GROUPLIST_SIZE - 1, &out->denyGroup))
        msg = "[privmgr] ERROR: parse deny group list failed\n";
    if (!msg)
        return 0;
    fputs(msg, stderr);
    return -1;
}

// Field views are not terminated, so the length is passed explicitly; size is the capacity of dst.
void CopyField(char *dst, std::string_view field, int size) { TProcCopyN(dst, field.data(), (int)field.size(), size); }

// One parse of a list field of the record, with its messages on failure.
int ParseRecList(const char *text, int fGroup, const char *field, const char *privName, PrivNameList *out)
{
    if (PrivMgrParseNameList(text, fGroup, out) == 0)
        return 0;
    ErrMsg("[privmgr] ERROR: %s of '%s' parse error\n", field, privName);
    DLOG("ERROR: %s of '%s' parse error", field, privName);
    return -1;
}

// Byte-exact comparison: case matters and no trimming is done.
bool InList(const PrivNameList *list, std::string_view name)
{
    for (int i = 0; i < list->n; i++) {
        if (std::string_view(list->entry[i].name, (size_t)list->entry[i].len) == name)
            return true;
    }
    return false;
}

// True when any one of names appears in list; every pair is compared.
bool AnyInList(const PrivNameList *list, const PrivNameList *names)
{
    for (int i = 0; i < names->n; i++) {
        if (InList(list, std::string_view(names->entry[i].name, (size_t)names->entry[i].len)))
            return true;
    }
    return false;
}

// The decision of PrivMgrChk; 0 held, -1 refused.
int CheckPriv(const char *dir, const char *objName, const char *priv, const char *user, const char *groupList)
{
    // An empty user together with an empty group list leaves nothing to check, so it is refused
    // like a null argument.
    if (!dir || !objName || !priv || !user || !groupList || (!*user && !*groupList)) {
        ErrMsg("[privmgr] ERROR: input data can't be null for check privilege\n");
        return -1;
    }
    // Checks only priv and objName; the user and the group list are checked separately below.
    if (PrivMgrChkInput(priv, objName, nullptr, nullptr, nullptr) != 1) {
        ErrMsg("[privmgr] ERROR: invalid char in input for check privilege\n");
        return -1;
    }
    if (*user && UserMgrChkUserNameRule(user) != 1) {
        ErrMsg("[privmgr] ERROR: invalid user name for check privilege\n");
        return -1;
    }
    // The caller's group list must fit a group list field, the same bound that
    // PrivMgrParseNameList enforces.
    if (*groupList && strlen(groupList) >= PRIV_GROUPLIST_SIZE) {
        ErrMsg("[privmgr] ERROR: invalid group list for check privilege\n");
        return -1;
    }
    char owner[PRIV_TEXT_SIZE];
    // Only the owner is wanted. A missing lock file or privilege file fails here, so nothing is
    // granted on such an object.
    if (PrivMgrListPriv(dir, objName, nullptr, owner) != 0)
        return -1;
    // An owner field longer than any user name never equals a checked user,
    // who has passed the name rule above.
    if (TProcStrCaseCmp(user, "root") == 0 || TProcStrCaseCmp(user, owner) == 0)
        return 0;

    // PrivRec is large, so it is taken from the heap and freed by MemPtr on every return.
    MemPtr<PrivRec> privData(static_cast<PrivRec *>(malloc(sizeof(PrivRec))));
    if (!privData) {
        ErrMsg("[privmgr] ERROR: malloc privData failed. size: %d\n", (int)sizeof(PrivRec));
        DLOG("ERROR: malloc privData failed. size: %d", (int)sizeof(PrivRec));
        return -1;
    }
    // Priv passed the length rule above, so it fits privName; PrivMgrGetPriv looks the privilege
    // up by this field.
    TProcStrCopy(privData->privName, priv, (int)sizeof privData->privName);
    if (PrivMgrGetPriv(dir, objName, privData.get()) != 0)
        return -1;
    const char *privName = privData->privName;

    // The record's lists are parsed one after the other into one list.
    auto list = std::make_unique<PrivNameList>();
    // A user named in both the deny and the allow list is refused, because deny is consulted
    // first.
    if (*user) {
        if (ParseRecList(privData->denyUserList, 0, "denyUserList", privName, list.get()) != 0)
            return -1;
        if (PrivMgrInNameList(list.get(), user))
            return -1;
        if (ParseRecList(privData->allowUserList, 0, "allowUserList", privName, list.get()) != 0)
            return -1;
        if (PrivMgrInNameList(list.get(), user))
            return 0;
    }
    // Reached only when the user is in neither user list. Group deny again comes first: with
    // groups "a<TAB>b", b denied and a allowed, the check is refused.
    if (*groupList) {
        auto groups = std::make_unique<PrivNameList>();
        // Invalid group names in the caller's list are dropped, not rejected; only an overlong
        // list fails.
        if (PrivMgrParseNameList(groupList, 1, groups.get()) != 0) {
            ErrMsg("[privmgr] ERROR: error group list from input\n");
            DLOG("ERROR: error group list from input");
            return -1;
        }
        if (ParseRecList(privData->denyGroupList, 1, "denyGroupList", privName, list.get()) != 0)
            return -1;
        if (AnyInList(list.get(), groups.get()))
            return -1;
        if (ParseRecList(privData->allowGroupList, 1, "allowGroupList", privName, list.get()) != 0)
            return -1;
        if (AnyInList(list.get(), groups.get()))
            return 0;
    }
    // Found in no allow list: refused, without a message.
    return -1;
}

} // namespace

// Each check returns on its first failure, so only one complaint is written.
int PrivMgrChkInput(const char *privName, const char *objName, const char *descp, const char *user,
                    const char *group)
{
    if (objName) {
        size_t len = strlen(objName);
        if (len < 1 || len > PRIV_OBJNAME_MAX) {
            ErrMsg("[privmgr] ERROR: invalid length of objName\n");
            return 0;
        }
        // Excluding "/", "\" and ":" keeps objName a single name joined directly into a path
        // inside dir.
        if (HasByteOf(objName, " \"|*/:<>?\\", true)) {
            ErrMsg("[privmgr] ERROR: illegal char in objName\n");
            return 0;
        }
    }
    if (descp) {
        if (strlen(descp) > PRIV_DESCP_MAX) {
            ErrMsg("[privmgr] ERROR: invalid length of descp\n");
            return 0;
        }
        // The description may contain any printable byte; only control bytes are refused.
        if (HasByteOf(descp, "", true)) {
            ErrMsg("[privmgr] ERROR: illegal char in descp\n");
            return 0;
        }
    }
    if (privName) {
        size_t len = strlen(privName);
        if (len < 1 || len > PRIV_NAME_MAX) {
            ErrMsg("[privmgr] ERROR: invalid length of privName\n");
            return 0;
        }
        if (HasByteOf(privName, " ", true)) {
            ErrMsg("[privmgr] ERROR: illegal char in privName\n");
            return 0;
        }
    }
    // The user rule's result is returned as is, so group is not checked whenever user is given.
    if (user)
        return UserMgrChkUserNameRule(user);
    if (group)
        return GroupDBChkGroupNameRule(group);
    return 1;
}

int PrivMgrParseNameList(const char *list, int fGroup, PrivNameList *out)
{
    if (!out)
        return -1;
    // Cleared before the null check on list, so a failed call leaves an empty list rather than
    // stale entries.
    out->n = 0;
    if (!list)
        return -1;
    const size_t fieldSize = fGroup ? PRIV_GROUPLIST_SIZE : PRIV_USERLIST_SIZE;
    const size_t nameMax = fGroup ? GROUPDB_NAME_MAX : USERDB_NAME_MAX;
    // strnlen bounds the scan to the field size, so an unterminated field is read no further than
    // its buffer. A text that reaches that size before a newline is refused below.
    std::string_view rest(list, strnlen(list, fieldSize));
    rest = rest.substr(0, rest.find('\n'));
    if (rest.size() >= fieldSize) {
        ErrMsg("[privmgr] ERROR: listStr is too long for parse\n");
        return -1;
    }
    // A terminated copy of the entry, because the name rules take C strings.
    char name[USERDB_NAME_MAX + 1];
    // Stops once PRIV_LIST_MAX_ENTRIES are kept; later entries are not examined.
    while (out->n < PRIV_LIST_MAX_ENTRIES) {
        size_t tab = rest.find(ACCT_LIST_SEP);
        std::string_view entry = rest.substr(0, tab);
        // Empty entries from adjacent tabs are skipped: "a<TAB><TAB>b" keeps a and b.
        if (!entry.empty() && entry.size() <= nameMax) {
            memcpy(name, entry.data(), entry.size());
            name[entry.size()] = '\0';
            if ((fGroup ? GroupDBChkGroupNameRule(name) : UserMgrChkUserNameRule(name)) == 1) {
                // Points into list rather than copying, which is why list must outlive out.
                out->entry[out->n].name = entry.data();
                out->entry[out->n].len = (int)entry.size();
                out->n++;
            }
        }
        if (tab == std::string_view::npos)
            break;
        rest.remove_prefix(tab + 1);
    }
    return 0;
}

int PrivMgrInNameList(const PrivNameList *list, const char *name)
{
    // A null list or name is never a match.
    if (!list || !name)
        return 0;
    return InList(list, name) ? 1 : 0;
}

int PrivMgrGetPriv(const char *dir, const char *objName, PrivRec *rec)
{
    if (!dir || !objName || !rec) {
        ErrMsg("[privmgr] ERROR: input data can't be null for get privilege\n");
        return -1;
    }
    // The wanted name must be terminated inside its field before it is checked.
    if (strnlen(rec->privName, sizeof rec->privName) == sizeof rec->privName ||
        PrivMgrChkInput(rec->privName, objName, nullptr, nullptr, nullptr) != 1) {
        ErrMsg("[privmgr] ERROR: invalid input parameter for get privilege\n");
        return -1;
    }
    PrivFile pf;
    int rc = OpenPrivFile(dir, objName, PRIV_OP_GET, &pf);
    // A header too long for the buffer gets an extra message before the common failure.
    if (rc == 1)
        ErrMsg("[privmgr] ERROR: error file header of privilege file\n");
    if (rc != 0)
        return -1;

    const std::string_view wanted(rec->privName);
    // Reads until AcctReadLine reports no line. Any overlong or malformed line met before the
    // match fails the whole lookup.
    while ((rc = AcctReadLine(pf.file.get(), pf.line.get(), PRIV_LINE_SIZE, &pf.lineLen)) != 0) {
        PrivFields fields;
        if (rc < 0)
            ErrMsg("[privmgr] ERROR: str is too long for parse\n");
        if (rc < 0 || ParsePrivLine(pf.line.get(), pf.lineLen, &fields) != 0) {
            // Kept as is, "paivilege": operators' log filters know this line.
            ErrMsg("[privmgr] ERROR: fail when parse paivilege data line\n");
            return -1;
        }
        // The first exact match wins, and no later line is read.
        if (fields.name == wanted) {
            CopyField(rec->allowUserList, fields.allowUser, PRIV_USERLIST_SIZE);
            CopyField(rec->allowGroupList, fields.allowGroup, PRIV_GROUPLIST_SIZE);
            CopyField(rec->denyUserList, fields.denyUser, PRIV_USERLIST_SIZE);
            CopyField(rec->denyGroupList, fields.denyGroup, PRIV_GROUPLIST_SIZE);
            return 0;
        }
    }
    // Kept as is, "isn't exit": operators' log filters know this line.
    ErrMsg("[privmgr] ERROR: privilege '%s' isn't exit in '%s'\n", rec->privName, pf.path);
    return -1;
}

int PrivMgrListPriv(const char *dir, const char *objName, char *descp, char *owner)
{
    if (!descp && !owner) {
        // Kept as is, "buffter": operators' log filters know this line.
        ErrMsg("[privmgr] ERROR: there is no buffter for listing\n");
        return -1;
    }
    if (!dir || !objName) {
        ErrMsg("[privmgr] ERROR: some parameters can't be null for list privilege\n");
        return -1;
    }
    if (PrivMgrChkInput(nullptr, objName, nullptr, nullptr, nullptr) != 1) {
        ErrMsg("[privmgr] ERROR: invalid char in input for list privilege\n");
        return -1;
    }
    PrivFile pf;
    int rc = OpenPrivFile(dir, objName, PRIV_OP_LIST, &pf);
    if (rc < 0)
        return -1;
    // The header splits at its first two separators: the text between them is the description, and
    // everything after the second is the owner, further separators included. For
    // "X<SEP>d<SEP>bob", descp gets "d" and owner "bob".
    std::string_view rest(pf.line.get(), (size_t)pf.lineLen);
    size_t first = rest.find(ACCT_FIELD_SEP);
    size_t second = first == std::string_view::npos ? first : rest.find(ACCT_FIELD_SEP, first + 1);
    // A header too long for the buffer is refused even when its first two separators were read.
    if (rc == 1 || second == std::string_view::npos) {
        // Kept as is, "to long": operators' log filters know this line.
        ErrMsg(rc == 1 ? "[privmgr] ERROR: privilege header to long for parse\n"
                                : "[privmgr] ERROR: parse privilege header failed\n");
        ErrMsg("[privmgr] ERROR: %s file format error\n", pf.path);
        return -1;
    }
    if (descp)
        CopyField(descp, rest.substr(first + 1, second - first - 1), PRIV_TEXT_SIZE);
    if (owner)
        CopyField(owner, rest.substr(second + 1), PRIV_TEXT_SIZE);
    return 0;
}

// Logs the inputs (null shown as "(null)") and the outcome around CheckPriv, which makes the
// decision.
int PrivMgrChk(const char *dir, const char *objName, const char *priv, const char *user, const char *groupList)
{
    DLOG("[PrivMgrChk] Enter");
    DLOG("[PrivMgrChk] objName: %s", Str(objName));
    DLOG("[PrivMgrChk] priv: %s", Str(priv));
    DLOG("[PrivMgrChk] user: %s", Str(user));
    DLOG("[PrivMgrChk] groupList: %s", Str(groupList));
    if (CheckPriv(dir, objName, priv, user, groupList) != 0) {
        DLOG("[PrivMgrChk] Return FAILURE");
        return -1;
    }
    DLOG("[PrivMgrChk] Return SUCCESS");
    return 0;
}
