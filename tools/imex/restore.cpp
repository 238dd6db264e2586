#include "tools/imex/restore.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/dukdebug.h"
#include "base/fileio.h"
#include "base/platform.h"
#include "base/textproc.h"
#include "tools/imex/toolio.h"

namespace {

struct Pending {
    std::string target;
    std::string temp;
};

int Fail(const char *what, const std::string &path)
{
    char err[256];
    TProcSysErrMsg(PlatErrno(), err, sizeof err);
    DLOG("[SettingsRestore] ERROR: %s %s: %s", what, path.c_str(), err);
    fprintf(stderr, "[settings] ERROR: %s %s: %s\n", what, path.c_str(), err);
    return -1;
}

void RemoveTemps(const std::vector<Pending> &pending)
{
    for (const Pending &p : pending)
        PlatUnlink(p.temp.c_str());
}

int StageOne(const char *root, const SettingsFile *file, const SettingsEntry &e, std::vector<Pending> *pending)
{
    std::string target = std::string(root) + e.path;
    if (target.size() >= FIO_PATH_MAX)
        return Fail("path too long:", target);
    if (PlatIsDir(target.c_str())) {
        DLOG("[SettingsRestore] ERROR: a directory stands where %s goes", target.c_str());
        fprintf(stderr, "[settings] ERROR: a directory stands where %s goes\n", target.c_str());
        return -1;
    }
    char dir[FIO_PATH_MAX];
    FIODirName(target.c_str(), dir);
    if (FIOMkdirs(dir) != 0)
        return Fail("cannot make directory", dir);
    std::string temp = ToolFileTempName(target.c_str());
    std::string_view bytes(file->text.data() + e.offset, e.length);
    if (FIOWriteSynced(temp.c_str(), bytes.data(), bytes.size(), 0644) != 0)
        return Fail("cannot write", temp);
    pending->push_back({target, temp});
    return 0;
}

} // namespace

int SettingsRestore(const char *root, const SettingsFile *file, int partMask)
{
    DLOG("[SettingsRestore] Enter: parts %d of %d", partMask, file->partMask);
    std::vector<Pending> pending;
    for (const SettingsEntry &e : file->entries) {
        if (!(partMask & (1 << e.part)))
            continue;
        if (StageOne(root, file, e, &pending) != 0) {
            RemoveTemps(pending);
            return -1;
        }
    }
    for (size_t i = 0; i < pending.size(); i++) {
        if (PlatRename(pending[i].temp.c_str(), pending[i].target.c_str()) != 0) {
            Fail("cannot replace", pending[i].target);
            RemoveTemps(std::vector<Pending>(pending.begin() + (long)i, pending.end()));
            return -1;
        }
        DLOG("[SettingsRestore] restored %s", pending[i].target.c_str());
    }
    DLOG("[SettingsRestore] return: SUCCESS");
    return 0;
}
