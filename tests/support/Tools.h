// Outside tools the tests use (Xvfb, xdotool, ImageMagick, node, xmllint,
// biosig). On a developer's machine a missing tool skips the test; where the
// test command runs (MEDRA_REQUIRE_TEST_TOOLS=1, set by tools/test.sh) it
// installed every tool first, so a missing one fails the test instead of
// letting it pass unseen.
#pragma once
#include <gtest/gtest.h>

#include <string>

namespace medra::test {

// True when the program is found on PATH.
bool HaveTool(const char* name);

// True when the test command asks for every tool to be present.
bool ToolsRequired();

// HaveTool for an optional check inside a test: where tools are required a
// missing one is a failure of the test, otherwise the check is left out.
inline bool UseTool(const char* name)
{
    const bool have = HaveTool(name);
    if (!have && ToolsRequired())
        ADD_FAILURE() << name << " missing where the test command installs it (tools/install-deps.sh test)";
    return have;
}

}  // namespace medra::test

// Skips the test when `have` is false, or fails it where tools are required.
#define MEDRA_NEED_TOOLS(have, why)                                                                                    \
    do {                                                                                                               \
        if (!(have)) {                                                                                                 \
            if (::medra::test::ToolsRequired())                                                                        \
                FAIL() << (why) << " - missing where the test command installs it";                                    \
            GTEST_SKIP() << (why);                                                                                     \
        }                                                                                                              \
    } while (0)
