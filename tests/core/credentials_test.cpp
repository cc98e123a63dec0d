// Credentials in what the program shows and logs: hidden wherever a server
// reply or a request path puts them, everything else left as it was.
#include "core/Credentials.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

TEST(Credentials, HiddenWhereverTheyStand)
{
    struct Row {
        const char* text;
        const char* shown;
    };
    const Row rows[] = {
        // A sign-in reply, whole and cut short after the marker.
        {R"({"access_token":"eyJhbGci.x-y_z","token_type":"bearer"})",
         R"({"access_token":"***","token_type":"bearer"})"},
        {R"({"access_token":"eyJhbGci.x-y)", R"({"access_token":"***)"},
        {R"({ "refresh_token" : "r1", "id": 7 })", R"({ "refresh_token" : "***", "id": 7 })"},
        {R"({"token":""})", R"({"token":""})"},
        // Request paths and forms.
        {"/api/download?access_token=tok-1&filename=a.medra", "/api/download?access_token=***&filename=a.medra"},
        {"id=user&pw=secret", "id=user&pw=***"},
        {"password: hunter2 (kept)", "password: *** (kept)"},
        {"Authorization: Bearer abc.def", "Authorization: Bearer ***"},
        // Texts that only look alike stay as they were.
        {"the frame's tokens: 3 of 4", "the frame's tokens: 3 of 4"},
        {"no token here", "no token here"},
        {"a=1&b=2", "a=1&b=2"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WithoutCredentials(r.text), r.shown) << r.text;
    // A secret the caller knows is hidden wherever it stands; a short one
    // (an empty token, say) hides nothing.
    EXPECT_EQ(WithoutCredentials("expired: tok-7f3a (tok-7f3a)", {"tok-7f3a"}), "expired: *** (***)");
    EXPECT_EQ(WithoutCredentials("abc", {"", "ab"}), "abc");
}

// Every log line goes through it, whoever writes it.
TEST(Credentials, NoLogLineShowsOne)
{
    medra::test::LogCapture log;
    AddLog(R"(server said {"access_token":"live-token-1"})");
    ASSERT_TRUE(log.Contains("server said"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("live-token-1"), std::string::npos) << line;
}

}  // namespace
