// Lines per second of the debug log, written by 1 and by 8 processes at
// once, against the floor: the same lines, one write each, to one file
// opened with O_APPEND. Both sides run alternately in one run, each round
// on fresh files; the log rotates at its default limit as it does in use.
//
// Usage: debuglog_bench [lines]   (lines per round, default 200000)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/dukdebug.h"
#include "bench/common/benchproc.h"

namespace {

std::string g_dir;

void Ours(int lines)
{
    if (DebugLogOpen(DEBUGLOG_SYSTEM, "bench", g_dir.c_str()) != 0 || !DebugLogOn())
        _exit(1);
    for (int i = 0; i < lines; i++)
        DLOG("[Bench] line %d of the debug-log benchmark: %s", i, "value=42");
    _exit(0);
}

void Floor(int lines)
{
    int fd = open((g_dir + "floor.log").c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        _exit(1);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    int pid = (int)getpid();
    char line[512];
    for (int i = 0; i < lines; i++) {
        int n = snprintf(line, sizeof line,
                         "%d\t%04d/%02d/%02d %02d:%02d:%02d\t%s (%d)\t[Bench] line %d of the debug-log benchmark: "
                         "%s\n",
                         pid, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                         "debuglog_bench.cpp", __LINE__, i, "value=42");
        if (write(fd, line, (size_t)n) != n)
            _exit(1);
    }
    _exit(0);
}

// Milliseconds for procs processes to write lines lines in all.
double Round(bool ours, int procs, int lines)
{
    system(("rm -rf '" + g_dir + "debug' '" + g_dir + "floor.log'").c_str());
    double t0 = bench::NowMs();
    for (int p = 0; p < procs; p++) {
        pid_t pid = fork();
        if (pid == 0)
            ours ? Ours(lines / procs) : Floor(lines / procs);
        if (pid < 0)
            exit(1);
    }
    int failed = 0, status;
    while (wait(&status) > 0)
        failed |= !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    if (failed) {
        fprintf(stderr, "a writer failed\n");
        exit(1);
    }
    return bench::NowMs() - t0;
}

} // namespace

int main(int argc, char **argv)
{
    int lines = argc > 1 ? atoi(argv[1]) : 200000;
    if (lines < 8)
        lines = 8;
    char tmpl[] = "/tmp/debuglog_bench.XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    g_dir = std::string(tmpl) + "/";
    FILE *cfg = fopen((g_dir + "system.debug.cfg").c_str(), "w");
    if (!cfg)
        return 1;
    fputs("bench y\n", cfg);
    fclose(cfg);
    const int rounds = 7;
    for (int procs : {1, 8}) {
        Round(true, procs, lines); // warm up both sides
        Round(false, procs, lines);
        std::vector<double> oursMs, floorMs;
        for (int i = 0; i < rounds; i++) {
            for (int side = 0; side < 2; side++) {
                bool o = (side == 0) == (i % 2 == 0);
                (o ? oursMs : floorMs).push_back(Round(o, procs, lines));
            }
        }
        double o = bench::Median(oursMs), f = bench::Median(floorMs);
        double oRate = lines / o * 1000, fRate = lines / f * 1000;
        printf("%d process(es), %d lines: debug log %.0f lines/s, one write per line %.0f lines/s\n", procs, lines,
               oRate, fRate);
        bench::PrintRow("debug log, " + std::to_string(procs) + (procs == 1 ? " process" : " processes") +
                            " (time per line)",
                        bench::Fmt("%.0f lines/s", oRate), "write+O_APPEND " + bench::Fmt("%.0f lines/s", fRate),
                        o / f, "<= 2");
    }
    system(("rm -rf '" + g_dir + "'").c_str());
    return 0;
}
