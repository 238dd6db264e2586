// The group database "group.db" of a user-database directory, read under a
// shared lock on "group.db.lock" (created empty when missing). Messages go
// to standard error with the tag "[groupdb]".
#pragma once

// 1 when name is 1 to 64 bytes without tab, CR, LF, " ' * + / : ; < = > ? [
// \ ] |; else 0 with a "[groupdb]" message on stderr (none for a null name).
// Blanks, ! , and bytes above 0x7F are allowed.
int GroupDBChkGroupNameRule(const char *name);

// Writes into buf (size bytes) the names of the groups whose member list
// holds user as a whole entry (exact case), in file order, separated by
// tabs; *count receives their number. A name that no longer fits buf is
// left out whole (never cut), but still counted. dir is an existing
// directory. 0, or -1 with a message and *count 0 (when given): buf is left
// as it is for a null argument or a size below 1, and emptied for an invalid
// user name, no group.db or lock file, a malformed line or one that does not
// fit GROUPDB_LINE_SIZE with its line end.
int GroupDBListOfMember(const char *dir, const char *user, char *buf, int size, int *count);
