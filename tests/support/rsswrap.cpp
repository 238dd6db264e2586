// Runs a program and reports its peak resident size. A child forked from a
// big test process carries the test's pages until it execs, and the kernel
// counts them in the child's peak; forked from this small program instead,
// the peak is the program's own.
//   rsswrap <report-file> <program> [args...]
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3)
        return 127;
    pid_t pid = fork();
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0)
        return 127;
    if (FILE *f = fopen(argv[1], "w")) {
        fprintf(f, "%ld\n", ru.ru_maxrss);
        fclose(f);
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
