// The import/export tool on a settings tree of 100 MB in 10000 files (the
// "Account" part), each side against tar on the same tree, alternately, in
// one run:
//   export and validate: "imex <work> export ... -f <work>/import_backup.txt"
//     then "imex <work> validate -f" that file, as the import action runs
//     them, against "tar cf" of the tree into a file;
//   restore: the import's restore transaction (read and check the file, take
//     the settings lock, put every file back, synced) against "tar xf" of the
//     archive over the tree followed by "sync".
//
// Usage: imextool_bench [megabytes] [files] [rounds] [restore rounds]
//        (defaults 100 10000 3 2; a restore syncs every file, so it takes
//        seconds, and the tree is already in the page cache for it)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/flock.h"
#include "bench/common/benchproc.h"
#include "tests/support/testsupport.h"
#include "tools/imex/parts.h"
#include "tools/imex/restore.h"
#include "tools/imex/setfile.h"
#include "tools/imex/toolio.h"

namespace {

void MakeTree(const std::string &root, long bytes, int files)
{
    const long each = bytes / files;
    std::string line = "Key-0042\x12value with some text\x12" "2024/01/01 12:00:00\t-- - --\n";
    for (int i = 0; i < files; i++) {
        std::string dir = root + "muntserv/accmgr/profile/u" + std::to_string(i / 100) + "/";
        if (i % 100 == 0)
            ts::MakeDirs(dir);
        std::string text;
        text.reserve((size_t)each);
        while ((long)text.size() < each)
            text += std::to_string(i) + line;
        text.resize((size_t)each);
        ts::WriteFile(dir + "f" + std::to_string(i) + ".conf", text);
    }
}

// The restore as the control program's restoring child runs it.
double Restore(const std::string &root, const std::string &file)
{
    double t0 = bench::NowMs();
    SettingsFile parsed;
    std::string why;
    if (ToolFileRead(file.c_str(), &parsed.text) != 0 || SettingsFileParse(&parsed, &why) != 0) {
        fprintf(stderr, "cannot read %s: %s\n", file.c_str(), why.c_str());
        exit(1);
    }
    FLockScope lock;
    if (ToolLockSettings(root.c_str(), FLOCK_EXCLUSIVE, &lock) != 0 ||
        SettingsRestore(root.c_str(), &parsed, 1 << SETTINGS_ACCOUNT, nullptr) != 0) {
        fprintf(stderr, "restore failed\n");
        exit(1);
    }
    return bench::NowMs() - t0;
}

double Time(const bench::ProcPlan &plan) { return bench::RunChecked(plan).ms; }

} // namespace

int main(int argc, char **argv)
{
    long megabytes = argc > 1 ? atol(argv[1]) : 100;
    int files = argc > 2 ? atoi(argv[2]) : 10000;
    int rounds = argc > 3 ? atoi(argv[3]) : 3;
    int restoreRounds = argc > 4 ? atoi(argv[4]) : 2;
    if (megabytes < 1 || files < 1 || rounds < 1 || restoreRounds < 1)
        return 2;
    ts::TempDir tmp("imextool_bench");
    const std::string root = tmp.path() + "root/", work = root + "admin/imex", out = tmp.path() + "out/";
    ts::MakeDirs(work);
    ts::MakeDirs(out);
    MakeTree(root, megabytes * 1048576, files);
    const std::string tool = root + "bin/imex";
    ts::MakeDirs(root + "bin");
    ts::CopyFile(IMEX_TOOL_PATH, tool, 0755);
    const std::string backup = work + "/import_backup.txt", archive = out + "settings.tar";
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin"};

    bench::ProcPlan exportRun{{tool, work, "export", "-d", root, "-f", backup, "-p", "Account"}, env, root};
    bench::ProcPlan validateRun{{tool, work, "validate", "-f", backup}, env, root};
    bench::ProcPlan tarCreate{{"/bin/tar", "cf", archive, "-C", root, "muntserv/accmgr"}, env, root};
    bench::ProcPlan tarExtract{{"/bin/sh", "-c", "tar xf \"$0\" -C \"$1\" && sync", archive, root}, env, root};

    // Warm-up: both sides once, which also makes the file and the archive.
    Time(exportRun);
    Time(validateRun);
    Time(tarCreate);
    std::vector<double> oursExport, tarCf, oursRestore, tarXf;
    for (int i = 0; i < rounds; i++) {
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (i % 2 == 0))
                oursExport.push_back(Time(exportRun) + Time(validateRun));
            else
                tarCf.push_back(Time(tarCreate));
        }
    }
    for (int i = 0; i < restoreRounds; i++) {
        for (int side = 0; side < 2; side++) {
            if ((side == 0) == (i % 2 == 0))
                oursRestore.push_back(Restore(root, backup));
            else
                tarXf.push_back(Time(tarExtract));
        }
    }
    double e = bench::Median(oursExport), c = bench::Median(tarCf);
    double r = bench::Median(oursRestore), x = bench::Median(tarXf);
    printf("settings tree: %ld MB in %d files\n", megabytes, files);
    printf("export + validate %9.1f ms   tar cf        %9.1f ms\n", e, c);
    printf("restore           %9.1f ms   tar xf + sync %9.1f ms\n", r, x);
    std::string tree = std::to_string(megabytes) + " MB in " + std::to_string(files) + " files";
    bench::PrintRow("imex tool export + validate, " + tree, bench::Fmt("%.0f ms", e), "tar cf " + bench::Fmt("%.0f ms", c),
                    e / c, "<= 1.5");
    bench::PrintRow("imex tool restore, " + tree, bench::Fmt("%.0f ms", r),
                    "tar xf + sync " + bench::Fmt("%.0f ms", x), r / x, "<= 2");
    return 0;
}
