// The user-name rule that the group database, the privilege files and the
// account managers share.
#pragma once

// 1 when name is 1 to 321 bytes (USERDB_NAME_MAX), none of them above 0x7F
// and none of tab, CR, LF, blank, ! " ' * + , / : ; < = > ? [ \ ] |; else 0
// with a "[userdb]" message on stderr (none for a null name). Other control
// bytes are allowed.
int UserMgrChkUserNameRule(const char *name);
