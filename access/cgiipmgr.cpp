/*
 * Loads an IP access list file into a caller-owned CGIIpMgr and decides, per client address,
 * whether it may in. CGIIpMgrInit writes the default file when none exists, reads the start of the
 * file, checks its three-byte header, copies the text after it into listText and splits that into
 * entry slots; when loading fails it rewrites the default file and uses the default list.
 * CGIIpMgrGrantAddr matches the address against those slots, so Init must run first; CGIIpMgrClear
 * empties the record afterwards.
 */
#include "access/cgiipmgr.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "access/patmatch.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"

const char CGIIPMGR_DEFAULT_FILE[] = "1a\n# enter IP list here\n# ex: 192.168.1.*\n127.0.0.1";

namespace {

enum {
    HEADER_LEN = 3,
    // The header, the longest list text and a little slack; the rest of a
    // larger file is never read.
    READ_MAX = 2056,
};

// The default text without its header, which is the text LoadFile copies into listText from a
// freshly written default file.
const char *const kDefaultListText = CGIIPMGR_DEFAULT_FILE + HEADER_LEN;

const char *ErrText(int err, char *buf, int size) { return TProcSysErrMsg(err, buf, size); }

int WriteDefaultFile(const char *path)
{
    FILE *f = fopen(path, "w");
    size_t len = sizeof CGIIPMGR_DEFAULT_FILE - 1;
    bool ok = f && fwrite(CGIIPMGR_DEFAULT_FILE, 1, len, f) == len;
    // A write that fails at close (a full disk) leaves no usable list either.
    if (f && fclose(f) != 0)
        ok = false;
    if (ok)
        return 0;
    char err[256];
    ErrText(PlatErrno(), err, sizeof err);
    DLOG("[CGIIpMgrInit] ERROR: fail to create file: %s: %s", path, err);
    ErrMsg("[cgiipmgr] ERROR: fail to create file: %s: %s\n", path, err);
    return -1;
}

void AddEntry(CGIIpMgr *mgr, std::string_view line)
{
    // SplitEntries calls this only while nIp is below CGIIPMGR_MAX_IP, so the slot index stays in
    // range.
    char *slot = mgr->ipList[mgr->nIp];
    TProcCopyN(slot, line.data(), (int)line.size(), CGIIPMGR_IP_SIZE);
    DLOG("ip[%d]: %s", mgr->nIp, slot);
    mgr->nIp++;
}

// An empty line is no entry: as a pattern it could never compile, and one
// blank line would make every check fail.
bool IsEntryLine(std::string_view line) { return !line.empty() && line[0] != '#'; }

void SplitEntries(CGIIpMgr *mgr)
{
    mgr->nIp = 0;
    std::string_view rest(mgr->listText);
    while (mgr->nIp < CGIIPMGR_MAX_IP && !rest.empty()) {
        size_t nl = rest.find('\n');
        if (IsEntryLine(rest.substr(0, nl)))
            AddEntry(mgr, rest.substr(0, nl));
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
}

void SetDefaultList(CGIIpMgr *mgr)
{
    // Both flags are reset because ParseHeader may already have set fEnable from a file whose type
    // byte then failed.
    mgr->fEnable = 1;
    mgr->fAllow = 1;
    TProcStrCopy(mgr->listText, kDefaultListText, CGIIPMGR_LIST_SIZE);
    SplitEntries(mgr);
}

int ParseHeader(CGIIpMgr *mgr, const char *head, size_t len)
{
    // Example: "0d\n..." passes, giving fEnable 0 and a deny list; any first byte other than '1'
    // switches the list off.
    if (len < HEADER_LEN || head[2] != '\n') {
        DLOG("[CGIIpMgrInit] ERROR: invalid format while reading file");
        ErrMsg("[cgiipmgr] ERROR: invalid format while reading file\n");
        return -1;
    }
    mgr->fEnable = head[0] == '1' ? 1 : 0;
    if (head[1] == 'd') {
        mgr->fAllow = 0;
    } else if (head[1] == 'a') {
        mgr->fAllow = 1;
    } else {
        DLOG("[CGIIpMgrInit] ERROR: invalid format while reading iplist type");
        ErrMsg("[cgiipmgr] ERROR: invalid format while reading iplist type\n");
        return -1;
    }
    return 0;
}

int LoadFile(CGIIpMgr *mgr, const char *path)
{
    char err[256];
    FIOFilePtr f(fopen(path, "r"));
    if (!f) {
        ErrText(PlatErrno(), err, sizeof err);
        DLOG("[CGIIpMgrInit] ERROR: fail to open file: %s: %s", path, err);
        ErrMsg("[cgiipmgr] ERROR: fail to open file: %s: %s\n", path, err);
        return -1;
    }
    // One byte more than READ_MAX, for the NUL written at buf[len].
    char buf[READ_MAX + 1];
    size_t len = PlatReadText(f.get(), buf, READ_MAX);
    if (ferror(f.get())) {
        ErrText(PlatErrno(), err, sizeof err);
        DLOG("[CGIIpMgrInit] ERROR: fail to read file: %s: %s", path, err);
        ErrMsg("[cgiipmgr] ERROR: fail to read file: %s: %s\n", path, err);
        return -1;
    }
    buf[len] = '\0';
    if (ParseHeader(mgr, buf, len) != 0)
        return -1;
    // The text after the header can run to 2053 bytes; the copy is bounded by CGIIPMGR_LIST_SIZE.
    TProcStrCopy(mgr->listText, buf + HEADER_LEN, CGIIPMGR_LIST_SIZE);
    SplitEntries(mgr);
    return 0;
}

// 1 when the entry matches the whole address, 0 when not, -1 on failure.
int MatchEntry(const char *entry, const char *addr)
{
    PatMatchScope scope;
    if (PatMatchCompile(&scope.pat, entry, 0, PAT_TYPE_WILDCARD) != 0)
        return -1;
    const char *start = nullptr;
    const char *end = nullptr;
    return PatMatchExec(&scope.pat, addr, (int)strlen(addr), &start, &end);
}

} // namespace

int CGIIpMgrInit(CGIIpMgr *mgr, const char *fileName)
{
    if (!mgr || !fileName) {
        ErrMsg("[cgiipmgr] ERROR: null args\n");
        return -1;
    }
    DLOG("[CGIIpMgrInit] fileName: %s", fileName);
    // The record gets defaults before any file work; nIp stays 0 until LoadFile or SetDefaultList
    // splits the entries.
    mgr->fEnable = 1;
    mgr->fAllow = 1;
    TProcStrCopy(mgr->listText, kDefaultListText, CGIIPMGR_LIST_SIZE);
    mgr->nIp = 0;

    // A missing file gets the default content and is then loaded like any other file.
    if (!FIOExist(fileName) && WriteDefaultFile(fileName) != 0)
        return -1;
    if (LoadFile(mgr, fileName) != 0) {
        DLOG("[CGIIpMgrInit] ERROR: fail to load ip list, using default");
        ErrMsg("[cgiipmgr] ERROR: fail to load ip list, using default\n");
        // The bad file is replaced so that the next start finds a valid one; if even that write
        // fails, the call fails.
        if (WriteDefaultFile(fileName) != 0)
            return -1;
        SetDefaultList(mgr);
    }
    DLOG("[CGIIpMgrInit] return: SUCCESS");
    return 0;
}

int CGIIpMgrGrantAddr(CGIIpMgr *mgr, const char *addr, int *fGrantAccess)
{
    if (!mgr || !addr || !fGrantAccess) {
        ErrMsg("[cgiipmgr] ERROR: null args\n");
        return -1;
    }
    *fGrantAccess = 0;
    DLOG("[CGIIpMgrGrantAddr] addr: %s", addr);
    int matched = 0;
    // A list switched off grants everyone, whatever its entries say.
    int nIp = mgr->fEnable ? mgr->nIp : 0;
    // The loop ends at the first matching entry or at the first error; the CGIIPMGR_MAX_IP bound
    // keeps the index inside ipList.
    for (int i = 0; i < nIp && i < CGIIPMGR_MAX_IP && !matched; i++) {
        matched = MatchEntry(mgr->ipList[i], addr);
        if (matched < 0) {
            DLOG("[CGIIpMgrGrantAddr] ERROR: fail to check ip[%d]: %s", i, mgr->ipList[i]);
            return -1;
        }
    }
    if (!mgr->fEnable)
        *fGrantAccess = 1;
    else
        *fGrantAccess = mgr->fAllow ? matched : !matched;
    DLOG("[CGIIpMgrGrantAddr] *fGrantAccess: %d", *fGrantAccess);
    return 0;
}

int CGIIpMgrClear(CGIIpMgr *mgr)
{
    if (!mgr)
        return 0;
    mgr->fEnable = 0;
    mgr->fAllow = 0;
    mgr->listText[0] = '\0';
    mgr->nIp = 0;
    return 0;
}
