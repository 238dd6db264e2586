// Throughput of the approximate matcher (whole word, case-insensitive) over
// 100 MB of English text, for k = 0, 1 and 2, measured side by side with
// memmem, a plain edit-distance scan and TRE's approximate matcher. Every
// side searches the whole text by repeated calls, each finding the first
// match after the previous one.
//
// Usage: approx_bench [megabytes] [word]   (defaults: 100, "library")

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "access/lmonkey.h"
#include "bench/common/benchproc.h"

#if IMEX_HAVE_TRE
#include <tre/tre.h>
#endif

namespace {

// One measurement: the fastest run's time in seconds and the number of matches that run counted.
struct Result {
    double sec = 0;
    long count = 0;
};

template <typename F>
Result Timed(int reps, F scan)
{
    Result best;
    for (int r = 0; r < reps; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        long count = scan();
        double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Keeps the fastest of reps runs together with that run's count; the r == 0 test seeds
        // best, since best.sec starts at 0.
        if (r == 0 || sec < best.sec)
            best = {sec, count};
    }
    return best;
}

std::string ReadWhole(const std::string &path)
{
    // The file is read in binary mode so every byte reaches the text unchanged.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The machine's license texts, repeated up to size bytes.
std::string MakeText(size_t size)
{
    const char *dir = "/usr/share/common-licenses";
    std::vector<std::string> names;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir returns entries in no set order, so sorting makes the text the same from run to run.
    std::sort(names.begin(), names.end());
    std::string base;
    for (const std::string &n : names)
        base += ReadWhole(std::string(dir) + "/" + n);
    // When the directory is missing or empty, a built-in sentence is used instead, and it contains
    // the default word.
    if (base.empty())
        base = "This library is free software; you can redistribute it and/or modify it under the "
               "terms of the license. A librarian keeps the library's books in order.\n";
    std::string text;
    text.reserve(size + base.size());
    while (text.size() < size)
        text += base;
    // Whole copies overshoot the target, so the text is cut to exactly size bytes; 100 MB asks for
    // 104857600 bytes.
    text.resize(size);
    return text;
}

long ScanLMonkey(const LMonkeyPat &pat, const std::string &t)
{
    long count = 0;
    const char *p = t.data(), *end = t.data() + t.size();
    while (p < end) {
        const char *start;
        // A null result ends the scan. Otherwise the next search starts right after the byte
        // returned, so the matches counted do not overlap.
        const char *last = lmonkey_search(&pat, p, end, &start);
        if (!last)
            break;
        ++count;
        p = last + 1;
    }
    return count;
}

long ScanMemmem(const std::string &t, const std::string &word)
{
    long count = 0;
    const char *p = t.data(), *end = t.data() + t.size();
    // This counts exact, case-sensitive, non-overlapping occurrences, including ones inside longer
    // words, so its count need not equal lmonkey's.
    while (const void *hit = memmem(p, end - p, word.data(), word.size())) {
        ++count;
        p = static_cast<const char *>(hit) + word.size();
    }
    return count;
}

// (c | 32) folds an upper-case ASCII letter to lower case, so one range test covers both cases;
// bytes 0x80 and above are not word bytes.
bool IsWordByte(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 32) >= 'a' && (c | 32) <= 'z'); }
unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The straightforward way: one full edit-distance column per text byte, a
// start allowed after every non-word byte, an end before one.
long PlainScanEnd(const unsigned char *t, size_t len, size_t from, const std::string &word, int k)
{
    const size_t n = word.size();
    std::vector<int> col(n + 1);
    // Column before the first byte: matching i pattern bytes against nothing costs i, and from
    // itself counts as an allowed start.
    for (size_t i = 0; i <= n; ++i)
        col[i] = (int)i;
    for (size_t e = from; e < len; ++e) {
        const unsigned char c = Fold(t[e]);
        int diag = col[0];
        // col[0] is the cost of the empty pattern prefix. It is 0 right after a non-word byte,
        // where a match may start, and grows by one for each word byte since, so no match starts
        // inside a word.
        col[0] = IsWordByte(c) ? diag + 1 : 0;
        for (size_t i = 1; i <= n; ++i) {
            const int old = col[i];
            // old + 1 skips a text byte, col[i - 1] + 1 skips a pattern byte, and diag adds a
            // match or substitution; diag carries the previous byte's col[i - 1].
            col[i] = std::min({old + 1, col[i - 1] + 1, diag + (Fold(word[i - 1]) == c ? 0 : 1)});
            diag = old;
        }
        // Example with "library" and k 1: in " librarx " the column at x holds 1 and a blank
        // follows, so the position of x is returned.
        if (col[n] <= k && (e + 1 == len || !IsWordByte(t[e + 1])))
            return (long)e;
    }
    return -1;
}

long ScanPlain(const std::string &t, const std::string &word, int k)
{
    long count = 0;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(t.data());
    for (size_t from = 0; from < t.size();) {
        long e = PlainScanEnd(u, t.size(), from, word, k);
        if (e < 0)
            break;
        ++count;
        // Each search restarts with a fresh column just after the previous end, so matches never
        // overlap, as in the lmonkey scan.
        from = (size_t)e + 1;
    }
    return count;
}

#if IMEX_HAVE_TRE
// TRE returns the cheapest match of all the text it is given, so a call over
// the rest of the text would read all of it every time. Words never span a
// line, so it is given one line at a time.
long ScanTre(const regex_t *re, const std::string &t, int k)
{
    regaparams_t params;
    tre_regaparams_default(&params);
    params.cost_ins = params.cost_del = params.cost_subst = 1;
    // Every insertion, deletion and substitution costs 1 and every limit is k, which matches the
    // plain scan's edit distance.
    params.max_cost = params.max_ins = params.max_del = params.max_subst = params.max_err = k;
    regmatch_t pm[1];
    regamatch_t match{};
    match.nmatch = 1;
    match.pmatch = pm;
    long count = 0;
    const char *p = t.data(), *end = t.data() + t.size();
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', end - p));
        const char *lineEnd = nl ? nl : end;
        for (const char *q = p; q < lineEnd;) {
            // REG_NOTBOL tells TRE that a q past the line's start is not the beginning of a line.
            if (tre_reganexec(re, q, lineEnd - q, &match, params, q > p ? REG_NOTBOL : 0) != REG_OK)
                break;
            ++count;
            // Advancing by at least one byte keeps an empty match from repeating forever.
            q += std::max<regoff_t>(pm[0].rm_eo, 1);
        }
        // Skips the newline; after the last line, p passes end and the loop stops.
        p = lineEnd + 1;
    }
    return count;
}
#endif

void PrintRow(const char *name, const Result &r, double mb, const Result &ours)
{
    // The last column divides this side's time by lmonkey's, so 3.00x means three times as slow.
    printf("  %-34s %9.3f s %9.1f MB/s %9ld matches   %8.2fx lmonkey's time\n", name, r.sec,
           mb / r.sec, r.count, r.sec / ours.sec);
}

}  // namespace

int main(int argc, char **argv)
{
    // Line buffering prints each row as soon as it is ready, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const size_t megabytes = argc > 1 ? strtoul(argv[1], nullptr, 10) : 100;
    const std::string word = argc > 2 ? argv[2] : "library";
    // The text size is in binary megabytes, while mb, used for the rates, is in decimal ones.
    const std::string text = MakeText(megabytes << 20);
    const double mb = (double)text.size() / 1e6;
    printf("text: %.1f MB of license texts, word \"%s\", whole word, case-insensitive\n", mb, word.c_str());

#if IMEX_HAVE_TRE
    regex_t re;
    const std::string trePattern = "\\<" + word + "\\>";
    const bool haveTre = tre_regcomp(&re, trePattern.c_str(), REG_EXTENDED | REG_ICASE) == REG_OK;
#else
    const bool haveTre = false;
#endif
    if (!haveTre)
        printf("TRE: not available, skipped\n");

    std::string summary;
    char line[160];
    for (int k = 0; k <= 2; ++k) {
        LMonkeyPat pat;
        // A result of 0 means the pattern was refused for this k, and every row for that k is
        // skipped.
        if (lmonkey_prep(word.c_str(), 0, 1, LMONKEY_WORD, k, &pat) == 0) {
            printf("k = %d: pattern refused\n", k);
            continue;
        }
        const Result ours = Timed(3, [&] { return ScanLMonkey(pat, text); });
        // Freed right after timing, since only the lmonkey runs use it.
        lmonkey_free(&pat);
        printf("k = %d\n", k);
        PrintRow("lmonkey", ours, mb, ours);
        if (k == 0) {
            const Result mm = Timed(3, [&] { return ScanMemmem(text, word); });
            PrintRow("memmem (case-sensitive substring)", mm, mb, ours);
            snprintf(line, sizeof line, "  k = 0: lmonkey takes %.2fx memmem's time (goal: at most 2x): %s\n",
                     ours.sec / mm.sec, ours.sec <= 2 * mm.sec ? "met" : "NOT MET");
            summary += line;
            bench::PrintRow("approximate matcher k = 0, time over " + std::to_string(megabytes) + " MB",
                            bench::Fmt("%.1f MB/s", mb / ours.sec), "memmem " + bench::Fmt("%.1f MB/s", mb / mm.sec),
                            ours.sec / mm.sec, "<= 2");
        }
        // The slower scans run once instead of three times.
        const Result plain = Timed(1, [&] { return ScanPlain(text, word, k); });
        PrintRow("plain edit-distance scan", plain, mb, ours);
        // The plain scan applies the same whole-word, case-insensitive rule with k edits, so a
        // differing count is reported.
        if (plain.count != ours.count)
            printf("  MISMATCH: the plain scan found %ld matches, lmonkey %ld\n", plain.count, ours.count);
#if IMEX_HAVE_TRE
        if (haveTre) {
            const Result tre = Timed(1, [&] { return ScanTre(&re, text, k); });
            PrintRow("TRE (\\<word\\>, REG_ICASE)", tre, mb, ours);
            // The speed-up goal over TRE is checked only for k above 0.
            if (k > 0) {
                snprintf(line, sizeof line, "  k = %d: lmonkey is %.1fx faster than TRE (goal: at least 10x): %s\n",
                         k, tre.sec / ours.sec, tre.sec >= 10 * ours.sec ? "met" : "NOT MET");
                summary += line;
                bench::PrintRow("approximate matcher k = " + std::to_string(k) + ", speed-up over TRE",
                                bench::Fmt("%.1f MB/s", mb / ours.sec), "TRE " + bench::Fmt("%.1f MB/s", mb / tre.sec),
                                tre.sec / ours.sec, ">= 10");
            }
        }
#endif
    }
#if IMEX_HAVE_TRE
    if (haveTre)
        tre_regfree(&re);
#endif
    // The goal lines gathered in summary are printed together at the end.
    printf("goals:\n%s", summary.c_str());
    return 0;
}
