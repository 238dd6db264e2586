// Peak memory of a request that carries a 10 MiB upload. In a test program
// of its own: a child's peak resident size includes what the forking parent
// had resident, so the parent must stay small, and the body goes to the
// child from a file rather than from the parent's memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/testsupport.h"

namespace {

TEST(CgiMemory, ATenMegabyteUploadPeaksBelowTwiceTheBodyPlusFourMegabytes)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "peak memory means nothing under the sanitizers";
#else
    const long long kBody = 10485760;
    const std::string head = "--bNd\r\nContent-Disposition: form-data; name=\"act\"\r\n\r\nimport\r\n"
                             "--bNd\r\nContent-Disposition: form-data; name=\"upFile\"; filename=\"big.txt\"\r\n"
                             "Content-Type: text/plain\r\n\r\n";
    const std::string tail = "\r\n--bNd--\r\n";
    const long long contentLen = kBody - (long long)head.size() - (long long)tail.size();

    ts::TempDir dir("cgilibmem");
    const std::string bodyPath = dir.path() + "body";
    {
        FILE *f = std::fopen(bodyPath.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(head.data(), 1, head.size(), f);
        std::string line = "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
        for (long long left = contentLen; left > 0; left -= (long long)line.size())
            std::fwrite(line.data(), 1, (size_t)std::min<long long>(left, (long long)line.size()), f);
        std::fwrite(tail.data(), 1, tail.size(), f);
        std::fclose(f);
    }

    ts::RunOptions opt;
    opt.env = {{"REQUEST_METHOD", "POST"},
               {"CONTENT_TYPE", "multipart/form-data; boundary=bNd"},
               {"CONTENT_LENGTH", std::to_string(kBody)}};
    ts::RunResult r = ts::Run({CGILIB_DRIVER, "--stdin=" + bodyPath}, opt);
    ASSERT_NE(r.out.find("status=0\n"), std::string::npos) << r.out << r.err;
    ASSERT_NE(r.out.find("\nfile upFile fileName=big.txt len=" + std::to_string(contentLen) + " inbody=1 "),
              std::string::npos)
        << r.out;
    const long limitKb = (long)((2 * kBody + 4 * 1024 * 1024) / 1024);
    EXPECT_LT(r.maxRssKb, limitKb);
    std::printf("peak resident size %ld KiB for a %lld-byte body (limit %ld KiB)\n", r.maxRssKb, kBody, limitKb);
#endif
}

} // namespace
