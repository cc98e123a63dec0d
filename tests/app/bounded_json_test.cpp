#include "app/BoundedJson.h"

#include <gtest/gtest.h>

namespace {

std::string Nested(int depth, const std::string& inner = "1")
{
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

}  // namespace

// Every document from outside is measured before the recursive parser sees
// it: a deep one is refused with its depth named, never thrown past a thread.
TEST(BoundedJson, DepthSizeAndCountAreRefusedWithTheirReason)
{
    struct Case {
        std::string text;
        bool accepted;
        const char* reason;
    };
    const std::string deepObject = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "{\"a\":";
        s += "1";
        s += std::string(200, '}');
        return s;
    }();
    const Case cases[] = {
        {Nested(64), true, ""},
        {Nested(65), false, "nested 65 deep"},
        {"42" + Nested(150), false, "nested 150 deep"},  // measured before anything is parsed
        {Nested(150), false, "nested 150 deep"},
        {Nested(1200), false, "nested 1200 deep"},
        {deepObject, false, "nested 200 deep"},
        {"[\"" + std::string(500, '[') + "\"]", true, ""},  // brackets in a string are text
        {"[\"\\\"" + std::string(500, '{') + "\"]", true, ""},
        {"{\"a\":", false, "not JSON"},
        {"[NaN]", false, "not JSON"},
    };
    for (const Case& c : cases) {
        Json::Value v;
        std::string why;
        EXPECT_EQ(ParseBoundedJson(c.text, v, &why), c.accepted) << c.text.substr(0, 40);
        if (!c.accepted) {
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
            EXPECT_TRUE(v.isNull());
        }
    }

    JsonBounds small;
    small.maxBytes = 10;
    Json::Value v;
    std::string why;
    EXPECT_FALSE(ParseBoundedJson("[1,2,3,4,5,6]", v, &why, small));
    EXPECT_NE(why.find("13 bytes"), std::string::npos) << why;
    small = JsonBounds();
    small.maxElements = 6;
    EXPECT_TRUE(ParseBoundedJson("[1,2,3,4,5]", v, &why, small));
    EXPECT_FALSE(ParseBoundedJson("[1,2,3,4,5,6]", v, &why, small));
    EXPECT_NE(why.find("7 values"), std::string::npos) << why;
    small.allowSpecialFloats = true;
    EXPECT_TRUE(ParseBoundedJson("[NaN,-Infinity]", v, &why, small));
}
