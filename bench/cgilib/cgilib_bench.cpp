// Parsing a 10 MiB multipart upload against its floor: reading the same body
// from standard input into one buffer and scanning it once with memmem for
// the delimiter. Both sides read through the platform layer from the same
// file on standard input, alternately, in one run; the medians and their
// ratio are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/platform.h"
#include "bench/common/benchproc.h"
#include "cgilib/cgilib.h"

namespace {

const char kBoundary[] = "----BenchBoundary7MA4YWxkTrZu0gW";
const int kBodySize = CGI_MAX_CONTENT_LENGTH;
const int kRounds = 31;

std::string MakeBody()
{
    const std::string delimiter = std::string("--") + kBoundary + "\r\n";
    std::string head = delimiter + "Content-Disposition: form-data; name=\"act\"\r\n\r\nimport\r\n" + delimiter +
                       "Content-Disposition: form-data; name=\"upFile\"; filename=\"settings.txt\"\r\n"
                       "Content-Type: text/plain\r\n\r\n";
    std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
    std::string body = head;
    const std::string line = "Key-0042\x12value with some text\x12" "2024/01/01 12:00:00\t-- - --\r\n";
    while (body.size() + tail.size() < (size_t)kBodySize)
        body += line;
    body.resize((size_t)kBodySize - tail.size());
    return body + tail;
}

double NowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void RewindStdin(int fd)
{
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
}

// The floor: the body read once into one buffer and scanned once.
int Floor()
{
    char *buf = static_cast<char *>(std::malloc((size_t)kBodySize + 1));
    for (int done = 0; done < kBodySize;) {
        long n = PlatRead(PLAT_STDIN, buf + done, (size_t)(kBodySize - done));
        if (n <= 0)
            std::abort();
        done += (int)n;
    }
    buf[kBodySize] = '\0';
    std::string pattern = std::string("\r\n--") + kBoundary;
    int hits = 0;
    for (const char *p = buf, *end = buf + kBodySize;;) {
        const void *hit = memmem(p, (size_t)(end - p), pattern.data(), pattern.size());
        if (!hit)
            break;
        hits++;
        p = static_cast<const char *>(hit) + pattern.size();
    }
    std::free(buf);
    return hits;
}

int Parse()
{
    if (CGILibInit() != 0 || _CGIFileEntryCount != 1 || _CGIFormEntryCount != 1)
        std::abort();
    int length = _CGIFileEntry[0].length;
    CGILibFree();
    return length;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main()
{
    // A CGI process touches fresh memory for its body on every request; a
    // fixed threshold keeps malloc from recycling one side's warm pages
    // for the other, so both sides pay for fresh pages alike.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    std::string body = MakeBody();
    char path[] = "/tmp/cgilib_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, body.data(), body.size()) != (ssize_t)body.size())
        return 1;
    unlink(path);
    body.clear();
    body.shrink_to_fit();

    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", (std::string("multipart/form-data; boundary=") + kBoundary).c_str(), 1);
    setenv("CONTENT_LENGTH", std::to_string(kBodySize).c_str(), 1);

    std::vector<double> floorMs, parseMs;
    int sink = 0;
    auto timeFloor = [&] {
        RewindStdin(fd);
        double t0 = NowMs();
        sink += Floor();
        return NowMs() - t0;
    };
    auto timeParse = [&] {
        RewindStdin(fd);
        double t0 = NowMs();
        sink += Parse();
        return NowMs() - t0;
    };
    timeFloor(); // warms the page cache and the code
    timeParse();
    for (int round = 0; round < kRounds; round++) {
        // Alternate which side goes first, so that neither always inherits
        // the other's cache state.
        if (round % 2) {
            parseMs.push_back(timeParse());
            floorMs.push_back(timeFloor());
        } else {
            floorMs.push_back(timeFloor());
            parseMs.push_back(timeParse());
        }
    }
    close(fd);
    double f = Median(floorMs), p = Median(parseMs);
    double fBest = *std::min_element(floorMs.begin(), floorMs.end());
    double pBest = *std::min_element(parseMs.begin(), parseMs.end());
    std::printf("10 MiB multipart upload, %d rounds side by side (checksum %d)\n", kRounds, sink);
    std::printf("                                                 median       best\n");
    std::printf("  floor: read into one buffer + one memmem scan  %8.3f ms  %8.3f ms\n", f, fBest);
    std::printf("  CGILibInit + CGILibFree                        %8.3f ms  %8.3f ms\n", p, pBest);
    std::printf("  ratio parse/floor                              %8.3f     %8.3f\n", p / f, pBest / fBest);
    bench::PrintRow("CGILibInit of a 10 MiB upload, in process", bench::Fmt("%.2f ms", p),
                    "read+memmem " + bench::Fmt("%.2f ms", f), p / f, "-");
    return 0;
}
