// Start-up cost of imex.cgi: the status page (act=get) with a live session
// against a trivial C program that reads three small files and prints a 2 KB
// page, both started the same way (environment, working directory, output
// read through a pipe), alternately, in one run. The debug log is off and the
// IP list is the default one.
//
// Usage: startup_bench [rounds] [program]   (default 400, the built imex.cgi;
// another build of it, a differently linked one say, can be measured alike)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/benchproc.h"
#include "sesslib/sesslib.h"
#include "tests/support/testsupport.h"

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 400;
    if (rounds < 1)
        rounds = 1;
    ts::ServerRoot root;
    bench::ProcPlan cgi, floor;
    cgi.argv = {root.Install(argc > 2 ? argv[2] : IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi")};
    floor.argv = {root.Install(TRIVIAL_PATH, "munthttp/cgi-bin/admin/trivial.cgi")};
    char key[SESS_KEY_SIZE];
    if (SessNew(root.SessDir().c_str(), "admin:admin", "127.0.0.1:0", 3600, key, 0) != 0)
        return 1;
    cgi.env = {"PATH=/usr/bin:/bin",
               "GATEWAY_INTERFACE=CGI/1.1",
               "REQUEST_METHOD=GET",
               "QUERY_STRING=act=get",
               "REMOTE_ADDR=127.0.0.1",
               "SCRIPT_NAME=/cgi-bin/admin/imex.cgi",
               std::string("HTTP_COOKIE=DOREZEZ=") + key + "!admin!A!accmgr/profile/admin/"};
    floor.env = cgi.env;
    cgi.cwd = floor.cwd = root.AdminCgiDir();

    bench::ProcRun first = bench::RunChecked(cgi);
    if (first.outBytes < 1000) {
        fprintf(stderr, "imex.cgi act=get printed no page (%ld bytes)\n", first.outBytes);
        return 1;
    }
    for (int i = 0; i < 20; i++) { // warm the caches
        bench::RunChecked(cgi);
        bench::RunChecked(floor);
    }
    std::vector<double> cgiMs, floorMs, cgiFaults, floorFaults;
    for (int i = 0; i < rounds; i++) {
        // Alternate which side goes first, so that neither always inherits
        // the other's cache state.
        for (int side = 0; side < 2; side++) {
            bool ours = (side == 0) == (i % 2 == 0);
            bench::ProcRun r = bench::RunChecked(ours ? cgi : floor);
            (ours ? cgiMs : floorMs).push_back(r.ms);
            (ours ? cgiFaults : floorFaults).push_back((double)r.minorFaults);
        }
    }
    double c = bench::Median(cgiMs), f = bench::Median(floorMs);
    printf("imex.cgi act=get:  %7.3f ms, %4.0f page faults (median of %d)\n", c, bench::Median(cgiFaults), rounds);
    printf("trivial C program: %7.3f ms, %4.0f page faults (median of %d)\n", f, bench::Median(floorFaults), rounds);
    printf("ratio: %.2f (goal: at most 1.3)\n", c / f);
    bench::PrintRow("imex.cgi act=get start-up, as a process", bench::Fmt("%.3f ms", c),
                    "trivial C CGI " + bench::Fmt("%.3f ms", f), c / f, "<= 1.3");
    return 0;
}
