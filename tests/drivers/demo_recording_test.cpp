// The whole road from the demonstration device to a recording file: a bed
// with a Demo records for a moment of real time, and the independent reader
// of tests/peers finds the same values in the file as the bed holds.
#include <gtest/gtest.h>

#include <json/json.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/DeviceCatalogue.h"
#include "support/DeviceBed.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;
namespace fs = std::filesystem;

TEST(DemoRecording, FileHoldsWhatTheBedReceived)
{
    TempDir dir;
    ReplaceConfigMap({});
    SetConfig("SAVEDIR", dir.path().string());
    std::string path;
    std::vector<RecValue> ecg, hr;
    {
        DISPLAY bed("DEMO", {});
        DEVICE* d = CreateDevice(&bed, "Demo");
        ASSERT_NE(d, nullptr);
        bed.AddDevice(d);
        bed.StartRecording();
        path = bed.GetFilePath();
        ASSERT_FALSE(path.empty());
        ASSERT_TRUE(d->Connect());
        // Numerics come every 2 s; wait for the second pass so records of
        // every kind have reached the file.
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return TrackValues(bed, "HR").size() >= 2; }));
        d->Disconnect();
        bed.StopRecording();
        ecg = TrackValues(bed, "ECG");
        hr = TrackValues(bed, "HR");
    }
    ReplaceConfigMap({});
    ASSERT_TRUE(fs::exists(path));

    auto r = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "dump", path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json::Value doc;
    std::istringstream in(r.out);
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errs)) << errs;

    std::map<int, std::string> names;
    std::vector<float> fileEcg;
    std::vector<float> fileHr;
    for (const auto& p : doc["packets"]) {
        if (p.isMember("rectype") && p.isMember("name"))
            names[p["id"].asInt()] = p["name"].asString();
        if (!p.isMember("tid") || !p.isMember("value"))
            continue;
        const std::string& name = names[p["tid"].asInt()];
        if (name == "ECG")
            for (const auto& v : p["value"])
                fileEcg.push_back(v.asFloat());
        else if (name == "HR")
            fileHr.push_back(p["value"].asFloat());
    }
    std::vector<float> bedEcg;
    for (auto& rec : ecg)
        bedEcg.insert(bedEcg.end(), rec.samples.begin(), rec.samples.end());
    ASSERT_FALSE(bedEcg.empty());
    EXPECT_EQ(fileEcg, bedEcg);
    ASSERT_EQ(fileHr.size(), hr.size());
    for (size_t i = 0; i < hr.size(); ++i)
        EXPECT_EQ(fileHr[i], hr[i].samples.at(0));
}
