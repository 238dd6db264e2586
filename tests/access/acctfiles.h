// Account files for the tests of the group database, the privilege files
// and the object filter, laid out as the server's account management writes
// them.
#pragma once

#include <string>
#include <vector>

#include "access/acctfmt.h"
#include "tests/support/testsupport.h"

namespace accttest {

const std::string kSep(1, ACCT_FIELD_SEP);

// Joins names with tabs.
inline std::string Tabs(const std::vector<std::string> &names)
{
    std::string out;
    for (size_t i = 0; i < names.size(); i++)
        out += (i ? "\t" : "") + names[i];
    return out;
}

// One group of group.db: name, password field, members.
inline std::string GroupLine(const std::string &name, const std::string &members)
{
    return name + kSep + "pw" + kSep + members + "\n";
}

inline std::string PrivHeader(const std::string &obj, const std::string &owner,
                              const std::string &descp = "an object")
{
    return obj + kSep + descp + kSep + owner + "\n";
}

inline std::string PrivLine(const std::string &name, const std::string &allowUsers,
                            const std::string &allowGroups = "", const std::string &denyUsers = "",
                            const std::string &denyGroups = "")
{
    return name + kSep + allowUsers + kSep + allowGroups + kSep + denyUsers + kSep + denyGroups + "\n";
}

// Writes "<obj>.priv" with the given text and, when withLock, its empty
// "<obj>.lock" beside it.
inline void WritePrivObject(const std::string &dir, const std::string &obj, const std::string &text,
                            bool withLock = true)
{
    ts::WriteFile(dir + obj + PRIV_FILE_SUFFIX, text);
    if (withLock)
        ts::WriteFile(dir + obj + ACCT_LOCK_SUFFIX, "");
}

} // namespace accttest
