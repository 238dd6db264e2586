// Peak memory of requests with a 10 MiB body. In a test program of its own:
// a child's peak resident size includes what the forking parent had
// resident, so the parent must stay small, and the body goes to the child
// from a file rather than from the parent's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/support/testsupport.h"

namespace {

const long long kBody = 10485760;

// head, then filler repeated, then tail: kBody bytes in all.
[[maybe_unused]] void WriteBody(const std::string &path, const std::string &head, const std::string &filler,
                                const std::string &tail)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head.data(), 1, head.size(), f);
    for (long long left = kBody - (long long)(head.size() + tail.size()); left > 0; left -= (long long)filler.size())
        std::fwrite(filler.data(), 1, (size_t)std::min<long long>(left, (long long)filler.size()), f);
    std::fwrite(tail.data(), 1, tail.size(), f);
    std::fclose(f);
}

TEST(CgiMemory, ATenMegabyteBodyPeaksBelowTwiceItsSizePlusFourMegabytes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory means nothing under the sanitizers";
#else
    const std::string uploadHead = "--bNd\r\nContent-Disposition: form-data; name=\"act\"\r\n\r\nimport\r\n"
                                   "--bNd\r\nContent-Disposition: form-data; name=\"upFile\"; filename=\"big.txt\"\r\n"
                                   "Content-Type: text/plain\r\n\r\n";
    const std::string uploadTail = "\r\n--bNd--\r\n";
    const long long uploadLen = kBody - (long long)(uploadHead.size() + uploadTail.size());
    struct Case {
        const char *what;
        const char *type;
        std::string head, filler, tail;
        std::string expect;
    } cases[] = {
        {"an upload", "multipart/form-data; boundary=bNd", uploadHead,
         "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", uploadTail,
         "\nfile upFile fileName=big.txt len=" + std::to_string(uploadLen) + " inbody=1 "},
        // Ten million empty items, of which only 640 can be kept.
        {"a form of bare separators", "application/x-www-form-urlencoded", "a=1", "&", "",
         "\nformCount=640 rawCount=640 fileCount=0\n"},
    };
    ts::TempDir dir("cgilibmem");
    const std::string bodyPath = dir.path() + "body";
    const long limitKb = (long)((2 * kBody + 4 * 1024 * 1024) / 1024);
    for (const Case &c : cases) {
        WriteBody(bodyPath, c.head, c.filler, c.tail);
        ts::RunOptions opt;
        opt.env = {{"REQUEST_METHOD", "POST"}, {"CONTENT_TYPE", c.type}, {"CONTENT_LENGTH", std::to_string(kBody)}};
        ts::RunResult r = ts::Run({CGILIB_DRIVER, "--stdin=" + bodyPath}, opt);
        ASSERT_NE(r.out.find("status=0\n"), std::string::npos) << c.what << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.what << "\n" << r.out.substr(0, 500);
        EXPECT_LT(r.maxRssKb, limitKb) << c.what;
        // A note per dropped entry, but never more than a thousand per table.
        EXPECT_LT(r.err.size(), 100000u) << c.what;
        std::printf("%s: peak resident size %ld KiB for a %lld-byte body (limit %ld KiB)\n", c.what, r.maxRssKb,
                    kBody, limitKb);
    }
#endif
}

} // namespace
