// Message tables: "msgtab_<lang>.txt", one printf-format message per name.
#pragma once

#include <cstdarg>

#include "base/confparse.h"

int MsgTblInit(ConfParse *table, const char *path);
int MsgTblGet(ConfParse *table, char *buf, int size, const char *name, va_list args);
int MsgTblFree(ConfParse *table);
