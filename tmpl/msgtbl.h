// Message tables: "msgtab_<lang>.txt", one printf-format message per name, in
// the key-and-value form of base/confparse.h (names compare ignoring case).
// Messages go to standard error with the tag "[msgtbl]".
#pragma once

#include <cstdarg>

#include "base/confparse.h"

// Loads the table file at path into table (which must hold no text). 0, or
// -1 with "empty parameter" (null table, null or empty path) or, for an
// unreadable file, the file reader's and parser's lines and "faild to
// initialize parser engine".
int MsgTblInit(ConfParse *table, const char *path);
// Formats the message of name with args into buf (size bytes), cut silently
// and terminated; args is copied, so the caller's list stays usable. The
// message's conversions must match args. 0, or -1 with a message and buf
// unchanged: "empty parameter" (null table, buf or name, size below 1) or
// "can't find msgCode: <name>".
int MsgTblGet(ConfParse *table, char *buf, int size, const char *name, va_list args);
// Releases the table (ConfParseFree). 0, or -1 for a null table.
int MsgTblFree(ConfParse *table);
