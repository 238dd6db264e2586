#include <gtest/gtest.h>

#include "base/textproc.h"

TEST(TProcSnprintf, CutsAndTerminates)
{
    char buf[8];
    EXPECT_EQ(TProc_snprintf(buf, sizeof buf, "%s", "01234567890123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
}
