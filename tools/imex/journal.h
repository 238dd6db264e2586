// The journal of a restore: what a running import changes, so that the
// change can be undone or completed by whoever finds it after a crash. It
// lives in the working directory (TOOL_JOURNAL_FILE), outside every part,
// and is always replaced whole (temporary file, synced, renamed, directory
// synced), so it is found complete or not at all. Layout, every line ending
// in LF, paths relative to the server root:
//
//   VELTRANE-IMEX-JOURNAL 1
//   state prepared|committed
//   parts <mask>
//   progress <path of the import's progress record, or nothing>
//   op <N|R|D> TAB <target> TAB <staged file or -> TAB <kept old copy or ->
//   end <number of op lines>
#pragma once

#include <string>
#include <vector>

enum {
    JOURNAL_NEW = 'N',     // the target did not exist: the staged file becomes it
    JOURNAL_REPLACE = 'R', // the old target is kept by a second name, the staged file renamed over it
    JOURNAL_REMOVE = 'D',  // the old target is kept by a second name, then its own name removed
};
enum { JOURNAL_PREPARED = 1, JOURNAL_COMMITTED = 2 };

struct JournalOp {
    char kind;
    std::string target;
    std::string staged; // "" for JOURNAL_REMOVE
    std::string kept;   // "" for JOURNAL_NEW
};

struct Journal {
    int state = JOURNAL_PREPARED;
    int partMask = 0;
    std::string progress; // "" when no record is kept
    std::vector<JournalOp> ops;
};

// root + TOOL_JOURNAL_FILE.
std::string JournalPath(const char *root);
// Puts the journal in place durably. 0, or -1 with errno kept when the old
// journal (or none) is still the one in place.
int JournalWrite(const char *root, const Journal *j);
// 0 with *j filled, 1 when there is no journal, -1 when it cannot be read
// or is damaged (a message says which).
int JournalRead(const char *root, Journal *j);
// Removes the journal (no journal is fine). 0 or -1.
int JournalRemove(const char *root);
