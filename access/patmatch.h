// Compiles a pattern of one of three kinds and finds it in a text: a regular
// expression, a wildcard pattern (anchored at both ends), or a plain string
// found approximately, as a whole word, with up to nErr errors. Letters
// always match without regard to case. Messages go to standard error with
// the tag "[patmatch]".
#pragma once

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct LMonkeyPat;

enum {
    PAT_TYPE_APPROX = 0,   // plain string, approximate whole-word search
    PAT_TYPE_REGEX = 1,    // regular expression as given
    PAT_TYPE_WILDCARD = 2, // "*" any run, "?" any one character, whole text
};

// Owned by the caller; filled by PatMatchCompile, released by PatMatchFree.
struct PatMatchPat {
    pcre2_real_code_8 *re;            // types 1 and 2, else null
    // The match data for one offset pair, made with the expression so that
    // a match allocates nothing (there is no separate study result).
    pcre2_real_match_data_8 *reExtra; // types 1 and 2, else null
    LMonkeyPat *approx;               // type 0, else null
    int nErr;                         // errors allowed, 0 to 100
    int type;
    int fCaseless;                    // always 1 once compiled
};

// 0 or -1. A record zeroed by a failed compile may still be passed to
// PatMatchFree.
int PatMatchCompile(PatMatchPat *pat, const char *pattern, unsigned nErr, int type);
// 1 when found (*start = first matched byte, *end = last matched byte; an
// empty match leaves *end one before *start), 0 when not found, -1 on error.
int PatMatchExec(PatMatchPat *pat, const char *text, int len, const char **start, const char **end);
// Releases what the record holds and zeroes it; harmless to call twice.
int PatMatchFree(PatMatchPat *pat);

// A compiled pattern released when it leaves its scope.
struct PatMatchScope {
    PatMatchPat pat{};
    PatMatchScope() = default;
    PatMatchScope(const PatMatchScope &) = delete;
    PatMatchScope &operator=(const PatMatchScope &) = delete;
    ~PatMatchScope() { PatMatchFree(&pat); }
};
