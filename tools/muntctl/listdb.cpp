// "ListDB": the server's index databases, one block of key lines each,
// blocks ended by an empty line, from the index-database list file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/confparse.h"
#include "base/dukdebug.h"
#include "base/errmsg.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/muntctl/muntctl.h"

namespace {

bool IsBlankLine(std::string_view line) { return line.find_first_not_of(" \t") == std::string_view::npos; }

// A block that lacks a key every reader needs would end the reader's list
// there, hiding the databases after it: it is left out with a warning.
bool BlockIsComplete(const std::string &block)
{
    ConfParseScope cp;
    if (ConfParseInitMem(&cp, block.data(), (int)block.size()) != 0)
        return false;
    for (const char *key : {"DBName", "DBDescp", "DBType"}) {
        const char *value = nullptr;
        if (ConfParseFind(&cp, key, &value) != 0) {
            DLOG("[ListDB] WARN: block without %s left out", key);
            ErrMsg("[muntctl] WARN: %s: a block without %s is left out\n", CTL_INDEXDB_LIST, key);
            return false;
        }
    }
    return true;
}

void EndBlock(std::string *block, std::string *result)
{
    if (!block->empty() && BlockIsComplete(*block))
        *result += *block + "\n";
    block->clear();
}

} // namespace

int CtlListDb(const char *root)
{
    DLOG("[ListDB] Enter");
    std::string path = std::string(root) + CTL_INDEXDB_LIST;
    if (!FIOExist(path.c_str()))
        return CtlAnswerOk("", 0); // a server without index databases
    char *buf = nullptr;
    int len = 0;
    if (FIOReadFile(path.c_str(), &buf, &len) != 0)
        return CtlAnswerEr(CTL_ERR_LIST, "cannot read %s", CTL_INDEXDB_LIST);
    std::unique_ptr<char, decltype(&free)> owner(buf, free);

    std::string result, block;
    std::string_view text(buf, (size_t)len);
    while (!text.empty()) {
        size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (IsBlankLine(line))
            EndBlock(&block, &result);
        else if (line[0] != '#')
            block.append(line).append("\n");
    }
    EndBlock(&block, &result);
    DLOG("[ListDB] return: SUCCESS");
    return CtlAnswerOk(result.data(), result.size());
}
