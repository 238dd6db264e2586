// imex.cgi's big requests as whole processes, each against its floor started
// the same way (environment, working directory, standard input from a file,
// output read through a pipe), alternately, in one run:
//   cgi_bench download [rounds]  act=download of a 10 MiB export against cat
//                                of the same file; peak memory at 10 MiB
//                                against 1 MiB
//   cgi_bench import [rounds]    act=import of a 10 MiB upload up to the
//                                redirect, the outside programs stand-ins
//                                that return at once, against reading the
//                                body, memmem and one write of the file
//   cgi_bench with-root <command> [args]
//                                lays out a scratch server root with
//                                imex.cgi and the trivial C CGI trivial.cgi
//                                in munthttp/cgi-bin/admin/ and a live
//                                session, runs the command with the root in
//                                IMEX_BENCH_ROOT and the login cookie in
//                                IMEX_BENCH_COOKIE, and removes the root:
//                                bench/run's web-server rows, and start-up
//                                profiling (strace, perf) by hand
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/common/benchproc.h"
#include "sesslib/sesslib.h"
#include "tests/support/testsupport.h"

namespace {

const long kMiB = 1048576;

std::string NewSession(const std::string &sessDir)
{
    char key[SESS_KEY_SIZE];
    if (SessNew(sessDir.c_str(), "admin:admin", "127.0.0.1:0", 3600, key, 0) != 0) {
        fprintf(stderr, "cannot create a session in %s\n", sessDir.c_str());
        exit(1);
    }
    return std::string("DOREZEZ=") + key + "!admin!A!accmgr/profile/admin/";
}

std::vector<std::string> CgiEnv(const std::string &method, const std::string &query, const std::string &cookie)
{
    return {"PATH=/usr/bin:/bin",     "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=" + method,
            "QUERY_STRING=" + query, "REMOTE_ADDR=127.0.0.1",     "SCRIPT_NAME=/cgi-bin/admin/imex.cgi",
            "HTTP_COOKIE=" + cookie};
}

// Lines like those of a settings file, up to size bytes.
std::string SettingsLikeText(long size)
{
    std::string text;
    text.reserve((size_t)size);
    for (long i = 0; (long)text.size() < size; i++)
        text += "muntserv/accmgr/profile/user" + std::to_string(i % 5000) + "/prefer.conf\x12Language en\x12" +
                "NumOfResult 20\x12ShowLastQueryNum 10\n";
    text.resize((size_t)size);
    return text;
}

// Runs both sides alternately, the first one of each round switching.
void Alternate(int rounds, const bench::ProcPlan &ours, const bench::ProcPlan &peer, std::vector<double> *oursMs,
               std::vector<double> *peerMs)
{
    for (int i = 0; i < rounds; i++) {
        for (int side = 0; side < 2; side++) {
            bool o = (side == 0) == (i % 2 == 0);
            (o ? oursMs : peerMs)->push_back(bench::RunChecked(o ? ours : peer).ms);
        }
    }
}

// The peak resident size of plan's program in KB. Started through the test
// support's small wrapper: a child started from this big process would carry
// our pages until it execs, and the kernel would count them as its own.
double PeakRssKb(const bench::ProcPlan &plan, const std::string &scratch)
{
    bench::ProcPlan wrapped = plan;
    const std::string report = scratch + "rss.report";
    wrapped.argv.insert(wrapped.argv.begin(), {IMEX_RSSWRAP, report});
    std::vector<double> kb;
    for (int i = 0; i < 5; i++) {
        bench::RunChecked(wrapped);
        kb.push_back(atof(ts::ReadFile(report).c_str()));
    }
    return bench::Median(kb);
}

int Download(int rounds)
{
    ts::ServerRoot root;
    bench::ProcPlan cgi, cat;
    cgi.argv = {root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi")};
    cgi.env = CgiEnv("GET", "act=download&type=export", NewSession(root.SessDir()));
    cgi.cwd = cat.cwd = root.AdminCgiDir();
    const std::string file = root.ImexDir() + "export.txt";
    cat.argv = {"/bin/cat", file};
    cat.env = cgi.env;

    ts::WriteFile(file, SettingsLikeText(kMiB));
    const double small = PeakRssKb(cgi, root.root());
    ts::WriteFile(file, SettingsLikeText(10 * kMiB));
    const double big = PeakRssKb(cgi, root.root());
    bench::ProcRun first = bench::RunChecked(cgi);
    if (first.outBytes < 10 * kMiB) {
        fprintf(stderr, "act=download sent %ld bytes\n", first.outBytes);
        return 1;
    }
    bench::RunChecked(cat);
    std::vector<double> cgiMs, catMs;
    Alternate(rounds, cgi, cat, &cgiMs, &catMs);
    double c = bench::Median(cgiMs), f = bench::Median(catMs);
    printf("act=download, 10 MiB: %8.3f ms, peak %6.0f KB (1 MiB: peak %6.0f KB)\n", c, big, small);
    printf("cat, same file:       %8.3f ms\n", f);
    bench::PrintRow("act=download of a 10 MiB export", bench::Fmt("%.2f ms", c), "cat " + bench::Fmt("%.2f ms", f),
                    c / f, "<= 1.5");
    bench::PrintRow("act=download peak memory, 10 MiB against 1 MiB", bench::Fmt("%.0f KB", big),
                    bench::Fmt("%.0f KB", small), big / small, "<= 1.1");
    return 0;
}

int Import(int rounds)
{
    ts::ServerRoot root;
    bench::ProcPlan cgi, floor;
    cgi.argv = {root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi")};
    root.Install(STANDIN_PATH, "bin/imex");
    root.Install(STANDIN_PATH, "bin/muntctl");
    floor.argv = {root.Install(UPLOAD_FLOOR_PATH, "munthttp/cgi-bin/admin/floor.cgi"), root.ImexDir() + "floor.txt"};

    const std::string boundary = "----BenchBoundary7MA4YWxkTrZu0gW";
    // The body as large as the input library takes: 10 MiB in all.
    std::vector<ts::MultipartPart> form = {ts::MultipartPart("act", "import"), ts::MultipartPart("chkImAcc", "on"),
                                           ts::MultipartPart("chkImIdx", "on"), ts::MultipartPart("chkImSys", "on")};
    std::string head = ts::MultipartBody(boundary, form);
    form.push_back(ts::MultipartPart::File("upFile", "settings.txt", ""));
    long overhead = (long)ts::MultipartBody(boundary, form).size();
    form.back() = ts::MultipartPart::File("upFile", "settings.txt", SettingsLikeText(10 * kMiB - overhead));
    const std::string body = ts::MultipartBody(boundary, form);
    const std::string bodyPath = root.Path("upload.body");
    ts::WriteFile(bodyPath, body);

    cgi.env = CgiEnv("POST", "", NewSession(root.SessDir()));
    cgi.env.push_back("CONTENT_TYPE=multipart/form-data; boundary=" + boundary);
    cgi.env.push_back("CONTENT_LENGTH=" + std::to_string(body.size()));
    floor.env = cgi.env;
    cgi.cwd = floor.cwd = root.AdminCgiDir();
    cgi.stdinPath = floor.stdinPath = bodyPath;

    bench::RunChecked(floor);
    bench::RunChecked(cgi);
    std::string stored = ts::ReadFile(root.ImexDir() + "import.txt");
    if (stored != ts::ReadFile(root.ImexDir() + "floor.txt") || (long)stored.size() < 9 * kMiB) {
        fprintf(stderr, "act=import did not store the upload (%zu bytes)\n", stored.size());
        return 1;
    }
    std::vector<double> cgiMs, floorMs;
    Alternate(rounds, cgi, floor, &cgiMs, &floorMs);
    double c = bench::Median(cgiMs), f = bench::Median(floorMs);
    printf("act=import, %ld-byte body: %8.3f ms\n", (long)body.size(), c);
    printf("read, memmem, one write:    %8.3f ms\n", f);
    bench::PrintRow("act=import of a 10 MiB upload, to the redirect", bench::Fmt("%.2f ms", c),
                    "read+memmem+write " + bench::Fmt("%.2f ms", f), c / f, "<= 2");
    return 0;
}

int WithRoot(char **command)
{
    ts::ServerRoot root;
    root.Install(IMEX_CGI_PATH, "munthttp/cgi-bin/admin/imex.cgi");
    root.Install(TRIVIAL_PATH, "munthttp/cgi-bin/admin/trivial.cgi");
    setenv("IMEX_BENCH_ROOT", root.root().c_str(), 1);
    setenv("IMEX_BENCH_COOKIE", NewSession(root.SessDir()).c_str(), 1);
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        perror(command[0]);
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const char *what = argc > 1 ? argv[1] : "";
    int rounds = argc > 2 ? atoi(argv[2]) : 0;
    if (strcmp(what, "download") == 0)
        return Download(rounds > 0 ? rounds : 31);
    if (strcmp(what, "import") == 0)
        return Import(rounds > 0 ? rounds : 21);
    if (strcmp(what, "with-root") == 0 && argc > 2)
        return WithRoot(argv + 2);
    fprintf(stderr, "usage: cgi_bench download|import [rounds] | cgi_bench with-root <command> [args]\n");
    return 2;
}
