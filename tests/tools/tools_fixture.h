// A scratch server root with the built import/export tool and control
// program installed in its bin/, settings files in every part, and helpers
// to run the programs and read the progress files.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

// Settings files by path relative to the root; the bytes include CR LF,
// NUL and high bytes so that any text-mode handling shows.
using FileMap = std::map<std::string, std::string>;

// The files of each part that the fixture writes (Account, Index, System;
// System also holds the data files every root starts with).
FileMap AccountFiles();
FileMap IndexFiles();
FileMap SystemFiles();
// Files of the same directories that no part holds.
FileMap OutsideFiles();

// Unfinished writes of the tools anywhere in the root.
std::vector<std::string> TempLeftovers(const ts::ServerRoot &root);

void PutFiles(const ts::ServerRoot &root, const FileMap &files);
// Every file in the root whose path the map names, as it is now.
FileMap ReadBack(const ts::ServerRoot &root, const FileMap &files);

class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override;

    // The working directory argument as the page passes it: no trailing '/'.
    std::string WorkDir() const { return root.root() + "admin/imex"; }
    ts::RunResult Imex(const std::vector<std::string> &args) const;
    // Writes the command file and runs "muntctl <server> <cmdfile>".
    ts::RunResult Muntctl(const std::string &cmdText) const;
    std::string ImportCmd(const std::string &importFile, const std::string &parts) const;
    // The 14 words of a progress file in the working directory (empty when absent).
    std::vector<int> Progress(const std::string &name) const;
    // Waits (bounded) until the import progress has left the running state.
    std::vector<int> WaitImportEnd(int timeoutMs = 20000) const;

    ts::ServerRoot root;
    std::string imexBin, muntctlBin, cookie, key;
};

// A progress record written by the tools: action, three part words, status 8 and 9.
std::vector<int> Words(int action, int acc, int idx, int sys, int ok, int failed);
