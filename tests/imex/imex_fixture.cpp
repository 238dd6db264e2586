/*
 * Helpers of ImexTest. WriteScript writes a /bin/sh script under the server root and makes it
 * executable (0755). Calls returns calls.log split into lines.
 */
#include "tests/imex/imex_fixture.h"

#include <sstream>

#include <sys/stat.h>

void ImexTest::WriteScript(const std::string &rel, const std::string &body) const
{
    ts::WriteFile(root.Path(rel), "#!/bin/sh\n" + body);
    chmod(root.Path(rel).c_str(), 0755);
}

std::vector<std::string> ImexTest::Calls() const
{
    std::vector<std::string> lines;
    std::istringstream in(ts::ReadFile(root.Path("calls.log")));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
