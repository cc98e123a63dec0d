#include <gtest/gtest.h>

#include "support/support.h"

// The test kit itself: a python peer can be run and its output collected.
TEST(TestKit, RunsPythonAndCollectsOutput)
{
    auto r = medra::test::RunPython("import sys; print(sys.argv[1]); sys.exit(3)", {"hello"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "hello\n");
}
