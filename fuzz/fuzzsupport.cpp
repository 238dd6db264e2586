/*
 * Support routines for the fuzz targets, which share one module-level directory path. A failed
 * check is reported through the sanitizer summary and then aborts. Byte strings are quoted for
 * messages. A per-process scratch directory is made on first use and removed at exit. Files are
 * written and read whole. Raw input is split into named header values and a body.
 */
#include "fuzz/fuzzsupport.h"

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

void FuzzFail(const char *file, int line, const char *cond, const std::string &detail)
{
    std::string text = std::string("FUZZ CHECK FAILED: ") + file + ":" + std::to_string(line) + ": " + cond;
    if (!detail.empty())
        text += "\n  " + detail;
    __sanitizer_report_error_summary(text.c_str());
    std::abort();
}

std::string FuzzQuote(std::string_view s)
{
    std::string out = "\"";
    // Only the first 300 bytes are quoted, so a 400-byte string prints 300 quoted bytes and then
    // "...(400 bytes)".
    for (unsigned char c : s.substr(0, 300)) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c >= 32 && c < 127) {
            out += (char)c;
        } else {
            char hex[8];
            // Each unprintable byte becomes four characters; for example a line feed becomes \x0a.
            // Those four plus the NUL fit in hex[8].
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > 300)
        out += "...(" + std::to_string(s.size()) + " bytes)";
    return out + "\"";
}

namespace {

// This stays empty until FuzzScratchDir succeeds, and both functions below treat emptiness as "not
// made yet".
std::string g_scratch;

void RemoveScratch()
{
    std::error_code ec;
    if (!g_scratch.empty())
        std::filesystem::remove_all(g_scratch, ec);
}

} // namespace

const std::string &FuzzScratchDir()
{
    if (!g_scratch.empty())
        return g_scratch;
    // Memory-backed when there is one: the session targets sync their files.
    std::string base;
    const char *env = std::getenv("IMEX_FUZZ_TMP");
    std::error_code ec;
    if (env && *env)
        base = env;
    else if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        base = "/dev/shm";
    else
        base = "/tmp";
    std::string templ = base + "/imexfuzz-XXXXXX";
    // mkdtemp rewrites the XXXXXX in templ's own buffer, so templ holds the created path
    // afterwards.
    if (!mkdtemp(templ.data())) {
        perror(templ.c_str());
        std::abort();
    }
    g_scratch = templ + "/";
    // This runs only on the first call, because later calls return early above, so the clean-up is
    // registered once.
    std::atexit(RemoveScratch);
    return g_scratch;
}

void FuzzWriteFile(const std::string &path, std::string_view data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        perror(path.c_str());
        std::abort();
    }
}

std::string FuzzReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string FuzzInput::Get(const std::string &name, const std::string &dflt) const
{
    auto it = vars.find(name);
    return it == vars.end() ? dflt : it->second;
}

long FuzzInput::Num(const std::string &name, long dflt, long lo, long hi) const
{
    auto it = vars.find(name);
    if (it == vars.end())
        return dflt;
    // strtoll reads leading digits and yields 0 when there are none; "-9" with lo -5 clamps to -5.
    long long v = std::strtoll(it->second.c_str(), nullptr, 10);
    return v < lo ? lo : v > hi ? hi : (long)v;
}

FuzzInput FuzzSplit(const uint8_t *data, size_t size)
{
    FuzzInput in;
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        // A line holding only "\r" is not empty, so it is read as a header name.
        if (line.empty()) {
            in.body.assign(rest);
            break;
        }
        size_t eq = line.find('=');
        std::string name(line.substr(0, eq));
        // Text after the first '=' is kept whole: "A=b=c" gives name A and value "b=c".
        std::string value(eq == std::string_view::npos ? std::string_view() : line.substr(eq + 1));
        // emplace leaves an existing entry alone, so the first line of a name wins.
        in.vars.emplace(std::move(name), std::move(value));
    }
    return in;
}
