// A plain reference for wildcard patterns as the pattern matcher runs them:
// "*" any run and "?" any one byte, neither crossing a line feed (they
// become "." of the regular expression); every other byte itself, ASCII
// letters in either case; the whole text, or the text before a line feed
// that ends it (where "$" also matches).
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz/fuzzsupport.h"

// 1 when the pattern's translation holds none of the bytes that keep their
// regular-expression meaning ("\", "{", "}") and fits the 1024-byte buffer
// with its anchors, so that the reference applies.
inline bool GlobRefApplies(std::string_view pattern)
{
    size_t len = 2;
    for (char c : pattern) {
        if (c == '\\' || c == '{' || c == '}' || c == '\0')
            return false;
        len += (c == '*' || std::string_view("[]|()+^$.").find(c) != std::string_view::npos) ? 2 : 1;
    }
    return !pattern.empty() && len <= 1023;
}

// PCRE gives up (match limit) on a pattern of several stars against a long
// text that does not match: the matcher then fails (-1) rather than
// answering. One star never backtracks that far.
inline bool GlobMayHitLimit(std::string_view pattern)
{
    return std::count(pattern.begin(), pattern.end(), '*') >= 2;
}

inline char GlobFold(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

FUZZ_REFERENCE inline bool GlobWhole(std::string_view p, std::string_view t)
{
    // row[j]: the pattern so far matches t[0..j); one row per pattern byte.
    std::vector<char> row(t.size() + 1, 0), next(t.size() + 1);
    row[0] = 1;
    for (char pc : p) {
        next[0] = pc == '*' && row[0];
        for (size_t j = 1; j <= t.size(); j++) {
            char tc = t[j - 1];
            if (pc == '*')
                next[j] = row[j] || (tc != '\n' && next[j - 1]);
            else if (pc == '?')
                next[j] = tc != '\n' && row[j - 1];
            else
                next[j] = GlobFold(pc) == GlobFold(tc) && row[j - 1];
        }
        row.swap(next);
    }
    return row[t.size()];
}

// Where the match ends (the text's length, or one less before a final line
// feed), or -1 for no match.
inline long GlobMatch(std::string_view p, std::string_view t)
{
    if (GlobWhole(p, t))
        return (long)t.size();
    if (!t.empty() && t.back() == '\n' && GlobWhole(p, t.substr(0, t.size() - 1)))
        return (long)t.size() - 1;
    return -1;
}
