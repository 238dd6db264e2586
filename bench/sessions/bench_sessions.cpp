// Cost of a touching SessChk as the database grows, against the floor of
// reading every session file once: the check walks all sessions (it clears
// expired ones first), so it should stay linear and within a small factor
// of that floor.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/benchproc.h"
#include "sesslib/sesslib.h"

namespace {

using Clock = std::chrono::steady_clock;

// One built database: its directory, the path of each session file written, and the key of the
// last one, which is the key the check looks up.
struct Db {
    std::string dir;
    std::vector<std::string> files;
    std::string lastKey;
};

std::string MakeTempDir()
{
    const char *base = getenv("TMPDIR");
    // An empty TMPDIR counts as unset; mkdtemp overwrites the XXXXXX in place, so tmpl then holds
    // the directory it created.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/sessbench.XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        exit(1);
    }
    return tmpl + "/";
}

Db Build(const std::string &root, int n)
{
    Db db;
    // Each size gets its own subdirectory named by its count, such as root + "1000/", so all sizes
    // share one temporary tree.
    db.dir = root + std::to_string(n) + "/";
    mkdir(db.dir.c_str(), 0755);
    close(open((db.dir + "sess.lock").c_str(), O_CREAT | O_WRONLY, 0644));
    FILE *f = fopen((db.dir + "sess.db").c_str(), "wb");
    for (int i = 0; i < n; i++) {
        char raw[32], key[SESS_KEY_SIZE];
        snprintf(raw, sizeof raw, "bench%d", i);
        EncodeKey(key, raw);
        std::string sid = "user" + std::to_string(i) + ":user";
        if (PrintSessLine(key, "192.168.10.20", f, db.dir.c_str(), sid.c_str(), 86400) != 0)
            exit(1);
        // The floor reads from this path: sessfile, then a directory named by the key's first
        // character, then the key itself.
        db.files.push_back(db.dir + "sessfile/" + key[0] + "/" + key);
        db.lastKey = key;
    }
    fclose(f);
    return db;
}

double ReadAllOnce(const Db &db)
{
    char buf[4096];
    long total = 0;
    auto t0 = Clock::now();
    for (const auto &path : db.files) {
        int fd = open(path.c_str(), O_RDONLY);
        // One read of at most 4096 bytes per file; a file that fails to open adds -1 to total.
        long r = fd >= 0 ? read(fd, buf, sizeof buf) : -1;
        total += r;
        if (fd >= 0)
            close(fd);
    }
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    // A total of zero or less means almost nothing was read, and such a run would report a floor
    // with no file reads in it.
    if (total <= 0)
        exit(1);
    return s;
}

double TouchingCheck(const Db &db)
{
    char sid[SESS_SID_SIZE], attr[SESS_ATTR_SIZE];
    auto t0 = Clock::now();
    int rc = SessChk(db.dir.c_str(), db.lastKey.c_str(), 1, sid, attr);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (rc != 0)
        exit(1);
    return s;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    // The reps counts are odd (9 or 31), so size/2 picks the exact middle value.
    return v[v.size() / 2];
}

} // namespace

int main()
{
    const std::string root = MakeTempDir();
    struct Row {
        std::string what, ours, peer;
        double ratio;
        std::string goal;
    };
    std::vector<Row> rows;
    printf("%8s %14s %14s %8s %16s\n", "sessions", "read files ms", "SessChk ms", "ratio", "SessChk us/sess");
    for (int n : {100, 1000, 10000}) {
        Db db = Build(root, n);
        const int reps = n >= 10000 ? 9 : 31;
        std::vector<double> floor, check;
        ReadAllOnce(db); // warm the caches for both sides alike
        TouchingCheck(db);
        for (int i = 0; i < reps; i++) {
            floor.push_back(ReadAllOnce(db));
            check.push_back(TouchingCheck(db));
        }
        double f = Median(floor), c = Median(check);
        // Per-session cost is c in microseconds over n; for example, 5 ms at 1000 sessions prints
        // 5.00 us/sess.
        printf("%8d %14.3f %14.3f %8.2f %16.2f\n", n, f * 1e3, c * 1e3, c / f, c * 1e6 / n);
        rows.push_back({"SessChk with " + std::to_string(n) + " sessions", bench::Fmt("%.3f ms", c * 1e3),
                        "reading the files " + bench::Fmt("%.3f ms", f * 1e3), c / f, n >= 1000 ? "<= 2" : "-"});
    }
    for (const Row &r : rows)
        bench::PrintRow(r.what, r.ours, r.peer, r.ratio, r.goal);
    std::string cmd = "rm -rf '" + root + "'";
    // The run fails if the temporary tree cannot be removed.
    return system(cmd.c_str()) == 0 ? 0 : 1;
}
