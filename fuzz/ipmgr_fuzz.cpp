// The IP access list. Input: "NAME=value" lines, an empty line, the list
// file (see fuzzsupport.h); ADDR names one more address to decide for.
// The list is loaded by the rules of the file (a text-mode read of at most
// 2056 bytes, the three header bytes, at most 2047 bytes of list, at most
// ten entries of at most 44 bytes, no comment and no empty line), a
// damaged file falls back to the default list and is rewritten with it,
// and each decision follows the wildcard reference of globref.h.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "access/cgiipmgr.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/globref.h"

namespace {

struct RefList {
    bool enable = true, allow = true, fallback = false;
    std::vector<std::string> entries;
};

RefList Load(std::string_view file)
{
    // Text mode: a carriage return before a line feed is dropped.
    std::string text;
    for (size_t i = 0; i < file.size() && text.size() < 2056; i++) {
        if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')
            continue;
        text += file[i];
    }
    RefList ref;
    if (text.size() < 3 || text[2] != '\n' || (text[1] != 'a' && text[1] != 'd')) {
        ref.fallback = true;
        text = CGIIPMGR_DEFAULT_FILE;
    }
    ref.enable = text[0] == '1';
    ref.allow = text[1] == 'a';
    std::string list = text.substr(3, 2047);
    list = list.c_str();
    std::string_view rest(list);
    while (ref.entries.size() < CGIIPMGR_MAX_IP && !rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line[0] != '#')
            ref.entries.emplace_back(line.substr(0, CGIIPMGR_IP_SIZE - 1));
        if (nl == std::string_view::npos)
            break;
        rest.remove_prefix(nl + 1);
    }
    return ref;
}

void Decide(CGIIpMgr *mgr, const RefList &ref, const std::string &addr)
{
    int grant = -7;
    int rc = CGIIpMgrGrantAddr(mgr, addr.c_str(), &grant);
    FUZZ_CHECK((rc == 0 && (grant == 0 || grant == 1)) || (rc == -1 && grant == 0), "");
    if (!ref.enable) {
        FUZZ_CHECK(rc == 0 && grant == 1, "a list switched off refused " + FuzzQuote(addr));
        return;
    }
    bool matched = false;
    for (const std::string &e : ref.entries) {
        if (!GlobRefApplies(e) || (rc == -1 && GlobMayHitLimit(e)))
            return; // the reference ends here
        if (GlobMatch(e, addr) >= 0) {
            matched = true;
            break;
        }
    }
    int want = ref.allow ? matched : !matched;
    FUZZ_CHECK(rc == 0 && grant == want, "address " + FuzzQuote(addr) + ": rc " + std::to_string(rc) + " grant " +
                                             std::to_string(grant) + ", want " + std::to_string(want));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in = FuzzSplit(data, size);
    static const std::string path = FuzzScratchDir() + "iplist";
    FuzzWriteFile(path, in.body);

    auto mgr = std::make_unique<CGIIpMgr>();
    FUZZ_CHECK(CGIIpMgrInit(mgr.get(), path.c_str()) == 0, "");
    const RefList ref = Load(in.body);
    if (ref.fallback)
        FUZZ_CHECK(FuzzReadFile(path) == CGIIPMGR_DEFAULT_FILE, "a damaged list was not rewritten");
    else
        FUZZ_CHECK(FuzzReadFile(path) == in.body, "a sound list was rewritten");
    FUZZ_CHECK(mgr->fEnable == (int)ref.enable && mgr->fAllow == (int)ref.allow, "header read wrong");
    FUZZ_CHECK(mgr->nIp == (int)ref.entries.size(), "entries " + std::to_string(mgr->nIp) + ", want " +
                                                        std::to_string(ref.entries.size()));
    for (int i = 0; i < mgr->nIp; i++)
        FUZZ_CHECK(ref.entries[(size_t)i] == mgr->ipList[i],
                   "entry " + std::to_string(i) + " " + FuzzQuote(mgr->ipList[i]) + ", want " +
                       FuzzQuote(ref.entries[(size_t)i]));

    for (const std::string &addr : {std::string("192.168.1.77"), std::string("10.0.0.5"), std::string(in.Get("ADDR").c_str())})
        Decide(mgr.get(), ref, addr);
    CGIIpMgrClear(mgr.get());
    FUZZ_CHECK(mgr->fEnable == 0 && mgr->fAllow == 0 && mgr->listText[0] == '\0', "");
    return 0;
}
