// Wildcard translation of the pattern matcher. Input: the pattern on the
// first line, the text after it (any bytes). A pattern free of "\", "{"
// and "}" whose translation fits must compile and match exactly where the
// plain reference of globref.h does, over the whole text (or fail, for
// PCRE's match limit, when it has several stars; inputs that would spend
// long in that limit are refused). Any pattern is
// also compiled as a regular expression and as an approximate pattern and
// run over the text, for the sanitizers (the approximate one for one
// pattern in eight).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "access/patmatch.h"
#include "fuzz/fuzzsupport.h"
#include "fuzz/globref.h"

namespace {

// The text in a buffer of its exact size, so that a read past it is seen.
std::unique_ptr<char[]> Exact(std::string_view s)
{
    auto buf = std::make_unique<char[]>(s.size() + 1);
    if (!s.empty())
        memcpy(buf.get(), s.data(), s.size());
    return buf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    size_t nl = input.find('\n');
    const std::string pattern(input.substr(0, nl));
    const std::string_view textView = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    // Before PCRE gives up on a text that does not match, it tries every
    // way to split the text among the stars: beyond about a million ways an
    // input costs a second and tells nothing about the translation.
    double ways = 1;
    const size_t stars = (size_t)std::count(pattern.begin(), pattern.end(), '*');
    for (size_t i = 1; i <= stars && ways <= 1e6; i++)
        ways = ways * (double)(textView.size() + i) / (double)i;
    if (ways > 1e6)
        return -1;
    auto text = Exact(textView);
    const int len = (int)textView.size();
    const char *cpattern = pattern.c_str(); // as a caller hands it over: up to a NUL

    PatMatchPat pat;
    int rc = PatMatchCompile(&pat, cpattern, 0, PAT_TYPE_WILDCARD);
    const bool reference = GlobRefApplies(pattern);
    if (reference)
        FUZZ_CHECK(rc == 0, "pattern " + FuzzQuote(pattern) + " does not compile");
    if (rc == 0) {
        const char *start = nullptr, *end = nullptr;
        int found = PatMatchExec(&pat, text.get(), len, &start, &end);
        FUZZ_CHECK(found == 0 || found == 1 || found == -1, "");
        if (found == 1)
            FUZZ_CHECK(start >= text.get() && end >= start - 1 && end < text.get() + len, "match outside the text");
        if (reference && !(found == -1 && GlobMayHitLimit(pattern))) {
            long want = GlobMatch(pattern, textView);
            FUZZ_CHECK(found == (want >= 0 ? 1 : 0), "pattern " + FuzzQuote(pattern) + " on " + FuzzQuote(textView) +
                                                         ": " + std::to_string(found) + ", reference " +
                                                         std::to_string(want));
            if (found == 1)
                FUZZ_CHECK(start == text.get() && end == text.get() + want - 1,
                           "pattern " + FuzzQuote(pattern) + " on " + FuzzQuote(textView) + ": match at " +
                               std::to_string(start - text.get()) + ".." + std::to_string(end - text.get()));
        }
    }
    PatMatchFree(&pat);
    PatMatchFree(&pat);

    // The other two kinds, for the sanitizers only.
    if (PatMatchCompile(&pat, cpattern, 0, PAT_TYPE_REGEX) == 0)
        PatMatchExec(&pat, text.get(), len, nullptr, nullptr);
    PatMatchFree(&pat);
    // Preparing an approximate pattern is costly and has a target of its
    // own (lmonkey): one pattern in eight here.
    unsigned char first = pattern.empty() ? 0 : (unsigned char)pattern[0];
    if (first % 8 == 1 && PatMatchCompile(&pat, cpattern, first / 8 % 4, PAT_TYPE_APPROX) == 0) {
        const char *start = nullptr, *end = nullptr;
        if (PatMatchExec(&pat, text.get(), len, &start, &end) == 1)
            FUZZ_CHECK(start >= text.get() && start <= end && end < text.get() + len, "approximate match outside");
    }
    PatMatchFree(&pat);
    return 0;
}
