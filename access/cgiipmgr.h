// The IP access list: a small text file of wildcard entries that lets only
// matching client addresses in (allow list) or keeps them out (deny list),
// or is switched off. The file starts with a three-byte header: "1" or any
// other character (in force or off), "a" or "d", and a newline; then one
// entry a line ("*" any run, "?" one character, matched against the whole
// address ignoring case); empty lines and lines starting with "#" are no
// entries. Messages go to standard error with the tag "[cgiipmgr]".
#pragma once

enum {
    CGIIPMGR_MAX_IP = 10,          // entries taken from a list
    CGIIPMGR_IP_SIZE = 45,         // an entry and its NUL
    CGIIPMGR_LIST_SIZE = 2048,     // the list text and its NUL
};

// The content written when the list file is missing or cannot be loaded:
// an allow list in force that lets in 127.0.0.1 alone.
extern const char CGIIPMGR_DEFAULT_FILE[];

// One check's worth of list, owned by the caller.
struct CGIIpMgr {
    int fEnable;                                  // 1: the list is in force
    int fAllow;                                   // 1: allow list, 0: deny list
    char listText[CGIIPMGR_LIST_SIZE];            // the text after the header
    int nIp;
    char ipList[CGIIPMGR_MAX_IP][CGIIPMGR_IP_SIZE];
};

// Loads the list file (its first 2056 bytes): the first CGIIPMGR_MAX_IP
// entries, each cut at 44 bytes; further ones are ignored. A missing file is
// created with the default content; one that cannot be read or has a bad
// header is overwritten with it (the administrator's entries are then lost)
// and the default list is in force. 0, or -1 with a message for a null
// argument or when the file cannot be written.
int CGIIpMgrInit(CGIIpMgr *mgr, const char *fileName);
// Decides for one address: 0 with *fGrantAccess 1 (granted) or 0 (refused);
// a list switched off grants everyone. -1 when an entry cannot be compiled or
// matched (*fGrantAccess 0), or with a message for a null argument.
int CGIIpMgrGrantAddr(CGIIpMgr *mgr, const char *addr, int *fGrantAccess);
// Empties the record after the decision; always 0 (null is left alone).
int CGIIpMgrClear(CGIIpMgr *mgr);
