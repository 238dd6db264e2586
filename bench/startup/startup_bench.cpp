// Start-up cost of imex.cgi: the status page (act=get) against a trivial C
// program that reads three small files and prints a 2 KB page, both started
// the same way, alternately, in one run. The debug log is off, the IP list is
// the default one, and one session is live.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sesslib/sesslib.h"
#include "tests/support/testsupport.h"

extern char **environ;

namespace {

double RunOnce(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &cwd)
{
    std::vector<char *> args, envp;
    std::vector<std::string> a = argv, e = env;
    for (auto &s : a)
        args.push_back(s.data());
    args.push_back(nullptr);
    for (auto &s : e)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0)
        return -1;
    int status;
    waitpid(pid, &status, 0);
    auto t1 = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fprintf(stderr, "warning: %s exited with %d\n", argv[0].c_str(), status);
    return std::chrono::duration<double, std::micro>(t1 - t0).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 400;
    ts::ServerRoot root;
    std::string cgi = root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
    char key[SESS_KEY_SIZE];
    if (SessNew(root.SessDir().c_str(), "admin:admin", "127.0.0.1:0", 3600, key, 0) != 0)
        return 1;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "GATEWAY_INTERFACE=CGI/1.1",
                                    "REQUEST_METHOD=GET",
                                    "QUERY_STRING=act=get",
                                    "REMOTE_ADDR=127.0.0.1",
                                    std::string("HTTP_COOKIE=DOREZEZ=") + key + "!admin!A!accmgr/profile/admin/"};
    std::string conf = root.Path("munthttp/cgi-bin/muntcgi.conf");
    std::vector<std::string> trivial = {TRIVIAL_PATH, conf, root.TmplDir() + "errcodetab.txt",
                                        root.Path("admin/actpriv")};
    std::vector<double> cgiTimes, floorTimes;
    for (int i = 0; i < 20; i++) { // warm the caches
        RunOnce({cgi}, env, root.AdminCgiDir());
        RunOnce(trivial, env, root.AdminCgiDir());
    }
    for (int i = 0; i < rounds; i++) {
        cgiTimes.push_back(RunOnce({cgi}, env, root.AdminCgiDir()));
        floorTimes.push_back(RunOnce(trivial, env, root.AdminCgiDir()));
    }
    double c = Median(cgiTimes), f = Median(floorTimes);
    printf("imex.cgi act=get: %.0f us (median of %d)\n", c, rounds);
    printf("trivial C program: %.0f us (median of %d)\n", f, rounds);
    printf("ratio: %.2f (goal: at most 1.3)\n", c / f);
    return 0;
}
