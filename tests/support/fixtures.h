// Fixture files for the framework's and the program's tests: templates that
// print their variables in a form a test can check, small message and
// error-code tables, an actpriv file, and live sessions.
#pragma once

#include <string>

#include "tests/support/testsupport.h"

namespace ts {

// Replaces the root's templates and tables by plain fixtures.
void WriteFrameworkFixtures(const ServerRoot &root);

// Creates a session for user with level ("admin" or "user") and returns the
// "DOREZEZ" cookie header value that logs it in ("DOREZEZ=...").
std::string LoginCookie(const ServerRoot &root, const std::string &user, const std::string &level,
                        int timeoutSec = 600);

// The key inside a cookie made by LoginCookie.
std::string CookieKey(const std::string &cookie);

} // namespace ts
