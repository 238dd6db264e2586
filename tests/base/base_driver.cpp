// Runs the foundation modules in a process of their own: the debug log keeps
// process-wide state, and the memory of a capturing parent must be measured
// from outside.
//
//   base_driver dlog DIR NAME MODE OP...        DIR "-" passes a null directory
//   base_driver exec ENTRY SIZE TIMEOUT CMD     ENTRY: mem | mem1
//
// Debug-log operations, each reporting its result on standard output:
//   v               version line                    "version=RC"
//   s:TEXT          stamp line                      "stamp=RC"
//   w:TEXT          trace line                      "write=RC"
//   src:PATH:TEXT   trace line from PATH, line 42   "write=RC"
//   big:LEN         trace line of LEN 'x'           "write=RC"
//   n:COUNT:TAG     COUNT numbered lines            "failed=N"
//   t:EPOCH         set the clock the stamps read
//   other:SUF:TEXT  append TEXT to log file SUF and date it 5 s ahead, as a
//                   process that rotated first would leave it
//   bad             a trace whose argument cannot be formatted
//   dlog            DLOG with a counted argument    "count=N"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include "base/dukdebug.h"
#include "base/execmd.h"

extern "C" void DriverSetTime(long long t);

namespace {

// The payload of numbered line i, so that a reader can check every line whole.
std::string Payload(int i)
{
    return std::string((size_t)((i * 37) % 1500), (char)('a' + i % 26));
}

void AppendOther(const char *dir, const char *name, const char *suffix, const char *text)
{
    std::string path = std::string(dir) + "/debug/" + name + ".log." + suffix;
    FILE *f = fopen(path.c_str(), "ab");
    if (!f)
        return;
    fputs(text, f);
    fclose(f);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec times[2] = {now, now};
    times[0].tv_sec += 5;
    times[1].tv_sec += 5;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int RunLogOp(const char *op, const char *dir, const char *name)
{
    if (strcmp(op, "v") == 0) {
        printf("version=%d\n", DebugLogVersion("0", "0", "0", "Jul 18 2018", "17:37:24"));
    } else if (strncmp(op, "s:", 2) == 0) {
        printf("stamp=%d\n", DebugLogStamp(op + 2));
    } else if (strncmp(op, "w:", 2) == 0) {
        printf("write=%d\n", DebugLogWrite(__FILE__, __LINE__, "%s", op + 2));
    } else if (strncmp(op, "src:", 4) == 0) {
        std::string rest = op + 4;
        size_t colon = rest.find(':');
        std::string path = rest.substr(0, colon);
        printf("write=%d\n", DebugLogWrite(path.c_str(), 42, "%s", rest.c_str() + colon + 1));
    } else if (strncmp(op, "big:", 4) == 0) {
        std::string msg((size_t)atoi(op + 4), 'x');
        printf("write=%d\n", DebugLogWrite(__FILE__, __LINE__, "%s", msg.c_str()));
    } else if (strncmp(op, "n:", 2) == 0) {
        int count = atoi(op + 2);
        const char *tag = strchr(op + 2, ':');
        int failed = 0;
        for (int i = 0; i < count; i++)
            if (DebugLogWrite(__FILE__, __LINE__, "%s %d %s", tag ? tag + 1 : "", i, Payload(i).c_str()) != 0)
                failed++;
        printf("failed=%d\n", failed);
    } else if (strncmp(op, "t:", 2) == 0) {
        DriverSetTime(atoll(op + 2));
    } else if (strncmp(op, "other:", 6) == 0) {
        std::string rest = op + 6;
        size_t colon = rest.find(':');
        AppendOther(dir, name, rest.substr(0, colon).c_str(), rest.c_str() + colon + 1);
    } else if (strcmp(op, "bad") == 0) {
        // Formatting this would read through an invalid pointer.
        const char *invalid = reinterpret_cast<const char *>(16);
        printf("write=%d\n", DebugLogWrite(__FILE__, __LINE__, "%s", invalid));
    } else if (strcmp(op, "dlog") == 0) {
        int count = 0;
        DLOG("[driver] count %d", count++);
        printf("count=%d\n", count);
    } else {
        fprintf(stderr, "unknown operation: %s\n", op);
        return 2;
    }
    return 0;
}

int RunLog(int argc, char **argv)
{
    const char *dir = strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    const char *name = strcmp(argv[3], "-") == 0 ? nullptr : argv[3];
    printf("open=%d\n", DebugLogOpen(atoi(argv[4]), name, dir));
    for (int i = 5; i < argc; i++)
        if (RunLogOp(argv[i], dir ? dir : ".", name ? name : "") != 0)
            return 2;
    return 0;
}

int RunExec(char **argv)
{
    int size = atoi(argv[3]);
    int timeoutSec = atoi(argv[4]);
    const char *cmd = argv[5];
    char *buf = size > 0 ? new char[(size_t)size] : nullptr;
    int status = -100, rc;
    if (strcmp(argv[2], "mem") == 0)
        rc = ExecuteCmd_Mem(cmd, buf, size, &status);
    else
        rc = ExecuteCmd_Mem1(cmd, buf, size, &status, timeoutSec);
    printf("rc=%d status=%d len=%zu\n", rc, status, buf ? strlen(buf) : (size_t)0);
    delete[] buf;
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 5 && strcmp(argv[1], "dlog") == 0)
        return RunLog(argc, argv);
    if (argc == 6 && strcmp(argv[1], "exec") == 0)
        return RunExec(argv);
    fprintf(stderr, "usage: base_driver dlog DIR NAME MODE OP... | exec ENTRY SIZE TIMEOUT CMD\n");
    return 2;
}
