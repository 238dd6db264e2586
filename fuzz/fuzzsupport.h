// Shared by the fuzz targets: property checks that end the run with a
// message, a scratch directory for the modules that read files, and the
// plain-text input layout most targets use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Reports the failed check on the fuzzer's own output (which stays open
// when -close_fd_mask silences the modules' messages) and aborts, so that
// libFuzzer keeps the input as a crash.
[[noreturn]] void FuzzFail(const char *file, int line, const char *cond, const std::string &detail);

#define FUZZ_CHECK(cond, detail)                               \
    do {                                                       \
        if (!(cond))                                           \
            FuzzFail(__FILE__, __LINE__, #cond, (detail));     \
    } while (0)

// For the plain reference implementations: without the fuzzer's coverage
// they run several times faster, and their branches are no guidance anyway.
#define FUZZ_REFERENCE __attribute__((no_sanitize("coverage")))

// Printable form of a byte string for a failure message.
std::string FuzzQuote(std::string_view s);

// A directory of this process, made on first use below $IMEX_FUZZ_TMP,
// /dev/shm or /tmp and removed at exit; the path ends in '/'.
const std::string &FuzzScratchDir();
// Writes data to path whole (created or truncated); aborts when it cannot.
void FuzzWriteFile(const std::string &path, std::string_view data);
// The whole file, or "" when it cannot be read.
std::string FuzzReadFile(const std::string &path);

// The usual input: "NAME=value" lines up to the first empty line, then the
// body, byte for byte. Without an empty line everything is header. A line
// without "=" is a name with an empty value; a later line of the same name
// is ignored.
struct FuzzInput {
    std::map<std::string, std::string> vars;
    std::string body;

    bool Has(const std::string &name) const { return vars.count(name) != 0; }
    // The value, or dflt when the name is missing.
    std::string Get(const std::string &name, const std::string &dflt = "") const;
    // The value's leading decimal digits (sign allowed) clamped to lo..hi, or dflt.
    long Num(const std::string &name, long dflt, long lo, long hi) const;
};
FuzzInput FuzzSplit(const uint8_t *data, size_t size);
