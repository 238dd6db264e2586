// The user manager's view of a user's groups.
#pragma once

enum {
    USERMGR_GROUP_SLOT = 256,          // bytes of one name in the group array
    USERMGR_GROUPLIST_SIZE = 256000,   // bytes of a user's groups joined by tabs
};

// Lists user's groups from the group database in workDir: on 0, *groups is
// a malloc'ed array of *count slots of USERMGR_GROUP_SLOT bytes (names cut
// at 255 bytes) that the caller frees (null when *count is 0). Only the
// groups whose names fit USERMGR_GROUPLIST_SIZE bytes joined are listed.
// -1 on failure (null argument, invalid user name, group database
// unreadable, no memory), with nothing allocated and *groups null, *count 0;
// the name rule and the group database write their messages (a null groups
// or count gives -1 silently).
int UserMgrListUserGroup(const char *workDir, const char *user, char **groups, int *count);
