#include <gtest/gtest.h>

#include "version.hpp"

TEST(Version, EstDefinie) { EXPECT_STREQ(velmora::version_compilee(), "0.3.0"); }
