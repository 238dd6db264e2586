/*
 * Reads and writes the restore journal as LF-ended text. JournalWrite lays out the header, state,
 * part mask, progress path, one op line per change and a closing count, replaces the file through
 * ToolFileWriteAtomic and then syncs its directory. JournalRead reports a missing journal as 1;
 * otherwise it reads the file and Parse checks each line in order, rejecting the whole journal on
 * the first mismatch. ParseOp lets an op act only on files its parts own, on staged names derived
 * from the target and on the target's keep name. JournalRemove unlinks the file and syncs the
 * directory.
 */
#include "tools/imex/journal.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/platform.h"
#include "tools/imex/parts.h"
#include "tools/imex/toolio.h"

namespace {

const std::string_view kHeader = "VELTRANE-IMEX-JOURNAL 1";

// Any state other than JOURNAL_COMMITTED is written as "prepared".
const char *StateWord(int state) { return state == JOURNAL_COMMITTED ? "committed" : "prepared"; }

bool Damaged(const std::string &path, const char *why)
{
    DLOG("[JournalRead] ERROR: damaged journal %s: %s", path.c_str(), why);
    ErrMsg("[settings] ERROR: damaged journal %s: %s\n", path.c_str(), why);
    return false;
}

// A final line without LF is never taken, so a journal cut short ends in Parse's "no end line".
bool TakeLine(std::string_view *text, std::string_view *line)
{
    size_t lf = text->find('\n');
    if (lf == std::string_view::npos)
        return false;
    *line = text->substr(0, lf);
    text->remove_prefix(lf + 1);
    return true;
}

// The word must be followed by exactly one blank; the rest may be empty, so "progress"-style lines
// with nothing after still match, while a bare "end" does not.
bool TakeWord(std::string_view line, std::string_view word, std::string_view *rest)
{
    if (line.substr(0, word.size()) != word || line.size() <= word.size() || line[word.size()] != ' ')
        return false;
    *rest = line.substr(word.size() + 1);
    return true;
}

// The journal acts only on files of its parts and on the tools' own names
// beside them, whoever may have written it.
bool OwnedTarget(std::string_view rel, int partMask)
{
    for (int part = 0; part < SETTINGS_NPARTS; part++)
        if ((partMask & (1 << part)) && SettingsPartOwns(part, rel))
            return true;
    return false;
}

// A staged name is the target, a dot, one or more decimal digits, then TOOL_TEMP_SUFFIX; the
// strict size check demands at least one digit, so target + "." + suffix alone is refused.
bool IsStagedName(std::string_view staged, std::string_view target)
{
    const std::string_view suffix = TOOL_TEMP_SUFFIX;
    if (staged.size() <= target.size() + 1 + suffix.size() || staged.substr(0, target.size()) != target ||
        staged[target.size()] != '.' || staged.substr(staged.size() - suffix.size()) != suffix)
        return false;
    for (char c : staged.substr(target.size() + 1, staged.size() - target.size() - 1 - suffix.size()))
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool ParseOp(std::string_view rest, int partMask, JournalOp *op)
{
    std::string_view f[4];
    // Exactly four fields: the first three must each end in a tab and the last must hold none, so
    // a missing or extra tab fails the equality test.
    for (int i = 0; i < 4; i++) {
        size_t tab = rest.find('\t');
        if ((i < 3) == (tab == std::string_view::npos))
            return false;
        f[i] = rest.substr(0, tab);
        rest.remove_prefix(i < 3 ? tab + 1 : rest.size());
    }
    // The kind is a single byte; its value is checked against the three kinds below.
    if (f[0].size() != 1 || !OwnedTarget(f[1], partMask))
        return false;
    op->kind = f[0][0];
    op->target = f[1];
    op->staged = f[2] == "-" ? "" : std::string(f[2]);
    op->kept = f[3] == "-" ? "" : std::string(f[3]);
    if (!op->staged.empty() && !IsStagedName(op->staged, op->target))
        return false;
    if (!op->kept.empty() && op->kept != op->target + TOOL_KEEP_SUFFIX)
        return false;
    // Each kind allows one pattern of "-" fields, matching what it does: N has no kept copy, D has
    // no staged file, R has both.
    switch (op->kind) {
    case JOURNAL_NEW: return !op->staged.empty() && op->kept.empty();
    case JOURNAL_REPLACE: return !op->staged.empty() && !op->kept.empty();
    case JOURNAL_REMOVE: return op->staged.empty() && !op->kept.empty();
    default: return false;
    }
}

bool Parse(std::string_view text, const std::string &path, Journal *j)
{
    std::string_view line, rest;
    if (!TakeLine(&text, &line) || line != kHeader)
        return Damaged(path, "not a journal");
    if (!TakeLine(&text, &line) || !TakeWord(line, "state", &rest) || (rest != "prepared" && rest != "committed"))
        return Damaged(path, "no state");
    j->state = rest == "committed" ? JOURNAL_COMMITTED : JOURNAL_PREPARED;
    // The mask must be a single digit from 0 to 7, so it covers at most three parts.
    if (!TakeLine(&text, &line) || !TakeWord(line, "parts", &rest) || rest.size() != 1 || rest[0] < '0' ||
        rest[0] > '7')
        return Damaged(path, "no parts");
    j->partMask = rest[0] - '0';
    // An empty path after "progress " means no record; any other path must end in the import
    // record's name.
    if (!TakeLine(&text, &line) || line.substr(0, 9) != "progress ")
        return Damaged(path, "no progress record");
    j->progress = line.substr(9);
    if (!j->progress.empty() && strcmp(FIOBaseName(j->progress.c_str()), IMEX_IMPORT_PGRS) != 0)
        return Damaged(path, "the progress record is no import record");
    // Op lines run until the end line, whose count must equal the ops read and which must close
    // the file; two op lines need "end 2".
    while (TakeLine(&text, &line)) {
        if (TakeWord(line, "end", &rest)) {
            if (rest != std::to_string(j->ops.size()) || !text.empty())
                return Damaged(path, "the end line does not match");
            return true;
        }
        JournalOp op;
        if (!TakeWord(line, "op", &rest) || !ParseOp(rest, j->partMask, &op))
            return Damaged(path, "a malformed op line");
        j->ops.push_back(op);
    }
    return Damaged(path, "no end line");
}

} // namespace

std::string JournalPath(const char *root) { return std::string(root) + TOOL_JOURNAL_FILE; }

int JournalWrite(const char *root, const Journal *j)
{
    // The field order and the "-" for an empty name are what Parse expects back.
    std::string text(kHeader);
    text += "\nstate ";
    text += StateWord(j->state);
    text += "\nparts " + std::to_string(j->partMask) + "\nprogress " + j->progress + "\n";
    for (const JournalOp &op : j->ops) {
        text += "op ";
        text += op.kind;
        text += '\t' + op.target + '\t' + (op.staged.empty() ? "-" : op.staged) + '\t' +
                (op.kept.empty() ? "-" : op.kept) + '\n';
    }
    text += "end " + std::to_string(j->ops.size()) + "\n";
    std::string path = JournalPath(root);
    if (ToolFileWriteAtomic(path.c_str(), text, 0600) != 0)
        return -1;
    // The rename is done; a directory that cannot be synced only weakens the
    // journal against a power cut, and undoing the rename would do more harm.
    if (ToolSyncDir((std::string(root) + ROOT_IMEX_DIR).c_str()) != 0)
        DLOG("[JournalWrite] WARN: cannot sync the directory of %s", path.c_str());
    return 0;
}

int JournalRead(const char *root, Journal *j)
{
    *j = Journal();
    std::string path = JournalPath(root);
    // Only a not-found error counts as no journal; any other error goes on to the read, which
    // reports it.
    if (PlatPathKind(path.c_str(), nullptr) < 0 && PlatIsNoEntError(PlatErrno()))
        return 1;
    std::string text;
    if (ToolFileRead(path.c_str(), &text) != 0) {
        DLOG("[JournalRead] ERROR: cannot read journal %s", path.c_str());
        ErrMsg("[settings] ERROR: cannot read journal %s\n", path.c_str());
        return -1;
    }
    return Parse(text, path, j) ? 0 : -1;
}

int JournalRemove(const char *root)
{
    std::string path = JournalPath(root);
    // A journal already gone counts as removed; the directory sync's result is not checked.
    if (PlatUnlink(path.c_str()) != 0 && !PlatIsNoEntError(PlatErrno()))
        return -1;
    ToolSyncDir((std::string(root) + ROOT_IMEX_DIR).c_str());
    return 0;
}
