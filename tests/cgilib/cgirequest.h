// Runs CGILibInit inside the test process with a given environment and
// standard input, the way the web server would start a request.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cgilib/cgilib.h"

namespace cgitest {

using Env = std::map<std::string, std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Sets exactly the request variables in env, feeds body on standard input
// and runs CGILibInit; standard input is restored afterwards.
int InitRequest(const Env &env, const std::string &body = "");
int Get(const std::string &query);
// A POST with CONTENT_LENGTH the size of the body.
int Post(const std::string &contentType, const std::string &body);

Fields FormTable();
Fields RawTable();

struct File {
    std::string name, fileName, content;
    bool inBody;
    bool operator==(const File &) const = default;
};
std::vector<File> FileTable();
void PrintTo(const File &f, std::ostream *os);

// Releases the request and clears the variables after each test.
class RequestTest : public ::testing::Test {
protected:
    void TearDown() override;
};

} // namespace cgitest
