// The IP access list: a small text file of wildcard entries that lets only
// matching client addresses in (allow list) or keeps them out (deny list),
// or is switched off. The file starts with a three-byte header: "1" or any
// other character (in force or off), "a" or "d", and a newline.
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

// Loads the list file, creating it with the default content when it is
// missing and rewriting it with the default content when it cannot be
// loaded (the default list is then in force). -1 only when the file cannot
// be written.
int CGIIpMgrInit(CGIIpMgr *mgr, const char *fileName);
// Decides for one address: 0 with *fGrantAccess 1 (granted) or 0 (refused),
// -1 when an entry cannot be compiled or matched.
int CGIIpMgrGrantAddr(CGIIpMgr *mgr, const char *addr, int *fGrantAccess);
// Empties the record after the decision; always 0.
int CGIIpMgrClear(CGIIpMgr *mgr);
