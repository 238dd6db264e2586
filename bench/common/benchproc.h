// What the process-level benchmarks share: starting a program the way a web
// server starts a CGI program (its own environment and working directory,
// standard input from a file, standard output read to the end through a
// pipe), timing it to its exit, medians, and the
// result lines that bench/run gathers into its table.
//
// Header only: each benchmark folder stays a program of one source file.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

struct ProcRun {
    double ms = -1;     // from the start to the exit, -1 when it could not start
    long outBytes = 0;  // bytes it wrote to standard output
    long minorFaults = 0;
    int status = -1;    // its exit status, or 128 + signal
};

struct ProcPlan {
    std::vector<std::string> argv;
    std::vector<std::string> env; // the whole environment, "NAME=value"
    std::string cwd;              // empty: ours
    std::string stdinPath = "/dev/null";
};

// Runs plan to its end; standard error goes to /dev/null.
inline ProcRun RunProc(const ProcPlan &plan)
{
    ProcRun r;
    std::vector<std::string> a = plan.argv, e = plan.env;
    std::vector<char *> args, envp;
    for (auto &s : a)
        args.push_back(s.data());
    args.push_back(nullptr);
    for (auto &s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    int pipeFd[2];
    if (pipe2(pipeFd, O_CLOEXEC) != 0)
        return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, plan.stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipeFd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    if (!plan.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&fa, plan.cwd.c_str());
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(pipeFd[1]);
    if (rc != 0) {
        close(pipeFd[0]);
        return r;
    }
    static char sink[1 << 16];
    for (;;) {
        ssize_t n = read(pipeFd[0], sink, sizeof sink);
        if (n <= 0)
            break;
        r.outBytes += n;
    }
    close(pipeFd[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    r.minorFaults = ru.ru_minflt;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// Like RunProc, but a run that fails ends the benchmark: a figure of a
// program that did not do its work means nothing.
inline ProcRun RunChecked(const ProcPlan &plan)
{
    ProcRun r = RunProc(plan);
    if (r.ms < 0 || r.status != 0) {
        fprintf(stderr, "bench: %s failed (status %d)\n", plan.argv[0].c_str(), r.status);
        exit(1);
    }
    return r;
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One line of bench/run's table: what was measured, our figure, the peer's
// or floor's, their ratio, and the goal for the ratio ("<= 1.3", ">= 0.8").
// The figures carry their unit ("3.1 ms", "5400 req/s").
inline void PrintRow(const std::string &what, const std::string &ours, const std::string &peer, double ratio,
                     const std::string &goal)
{
    printf("row\t%s\t%s\t%s\t%.2f\t%s\n", what.c_str(), ours.c_str(), peer.c_str(), ratio, goal.c_str());
    fflush(stdout);
}

inline std::string Fmt(const char *fmt, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

} // namespace bench
