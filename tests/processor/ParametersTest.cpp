#include "Parameters.h"

#include <gtest/gtest.h>

TEST(Parameters, TableHasEightySixRows)
{
    EXPECT_EQ(kv::specs.size(), 86u);
}
