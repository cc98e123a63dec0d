// The records of a recording file as the independent reader of tests/peers
// (medra_file.py) finds them: values by "track name<TAB>unit", in file order
// (tracks of the same name and unit from several devices share one list).
// Header-only: the suites that use it link jsoncpp themselves.
#pragma once
#include <gtest/gtest.h>

#include <json/json.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/support.h"

namespace medra::test {

inline std::map<std::string, std::vector<Json::Value>> MedraFileValues(const std::string& path)
{
    auto r = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "dump", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Json::Value doc;
    std::istringstream in(r.out);
    std::string errs;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errs)) << errs;
    std::map<int, std::string> names;
    std::map<std::string, std::vector<Json::Value>> values;
    for (const auto& p : doc["packets"]) {
        if (p.isMember("rectype") && p.isMember("name"))
            names[p["id"].asInt()] = p["name"].asString() + "\t" + p.get("unit", "").asString();
        if (p.isMember("tid") && p.isMember("value"))
            values[names[p["tid"].asInt()]].push_back(p["value"]);
    }
    return values;
}

}  // namespace medra::test
