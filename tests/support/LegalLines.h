// Lines of serial monitors that hold what their protocols allow beside the
// values the drivers read (fields after the last one read, parts in them,
// a field of another form, a message past its last column, a code met twice,
// codes the driver ignores, a zero with a point, fields after the eleventh),
// each with every number one playing of them records, by track. The driver
// tests play them to a bed on a pseudo-terminal, the program tests to the
// real recorder.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace medra::test {

struct LegalLines {
    const char* label;  // the registry's label
    const char* type;   // the configuration's device type
    unsigned baud;
    std::string bytes;
    std::map<std::string, std::vector<float>> values;
};

// TwitchView's area columns: areas 100, 50, 25 and 0 against a reference
// of 200.
inline constexpr const char* kTwitchViewAreas = "01000050002500000200";

// `values` with what a TwitchView message records of kTwitchViewAreas: each
// area, and each area's ratio to the reference but the zero one's.
inline std::map<std::string, std::vector<float>> WithTwitchViewAreas(std::map<std::string, std::vector<float>> values)
{
    values.insert({{"T0_AUC", {200}},
                   {"T1_AUC", {100}},
                   {"T1_RATIO", {50}},
                   {"T2_AUC", {50}},
                   {"T2_RATIO", {25}},
                   {"T3_AUC", {25}},
                   {"T3_RATIO", {12.5f}}});
    return values;
}

inline std::vector<LegalLines> PlayedLegalLines()
{
    const std::string numerics = "4.5,70,64,12.1,1.1,330,80,15,60,2.7,35";
    std::map<std::string, std::vector<float>> cardioq;
    const std::map<std::string, float> one = {{"CO", 4.5f}, {"SV", 70},   {"HR", 64},  {"MD", 12.1f},
                                              {"SD", 1.1f}, {"FTc", 330}, {"FTp", 80}, {"MA", 15},
                                              {"PV", 60},   {"CI", 2.7f}, {"SVI", 35}};
    for (const auto& [track, v] : one)
        cardioq[track] = {v, v, v};
    return {
        {"MDMS : ANIMonitor",
         "ANIMonitor",
         9600,
         "15/12/2026|13:00:02|0.80|62|70|1.20|0:05\r\n"
         "01|12:00:01|0.8|49|71|1.3|12:00:05\r\n",
         {{"SQI", {0.8f, 0.8f}}, {"ANI_I", {62, 49}}, {"ANI_M", {70, 71}}, {"SIG_ENERGY", {1.2f, 1.3f}}}},
        {"IDMed : TOFScan",
         "TOFScan",
         19200,
         "TOF|0003|20261215T130003|OK^3^33^0^68^84^20^30|END^1\r"
         "TOF|0004|20261215T130004|OK^4^75^0^100^95^90^75|40^mA\r"
         "TOF|0005|20261215T130005|OK^2^20^0^50^40^30^20|END|x^y\r"
         "PTC|0007|20261215T130007|OK^12|END^x\r",
         {{"TOF_CNT", {3, 4, 2}},
          {"TOF_RATIO", {33, 75, 20}},
          {"T1_RATIO", {68, 100, 50}},
          {"T2_RATIO", {84, 95, 40}},
          {"T3_RATIO", {20, 90, 30}},
          {"T4_RATIO", {30, 75, 20}},
          {"PTC_CNT", {12}}}},
        // Counts 3 and 50, current 40 mA, areas 100, 50, 25 and 0 against a
        // reference of 200, then characters past the last column.
        {"BlinkDC : TwitchView", "TwitchView", 19200,
         "!" + std::string(24, '1') + "003050 40  " + kTwitchViewAreas + " 12 x^y#",
         WithTwitchViewAreas({{"TOF_CNT", {3}}, {"TOF_RATIO", {50}}, {"STIM_CURRENT", {40}}})},
        {"Edwards Lifesciences : Vigilance",
         "Vigilance",
         9600,
         "\x02"
         "C5.5c2.5C5.5\x03\x02"
         "AC5.2A098\x03\x02"
         "Y05Y00Y005Y09Y-1Y 2075b012\x03\x02"
         "p0.\x03",
         {{"CO", {5.5f, 5.5f, 5.2f}}, {"CI", {2.5f}}, {"SAO2", {98}}, {"SVV", {12}}, {"CVP", {0}}}},
        {"Deltex : CardioQ", "CardioQ", 57600,
         "#," + numerics + ",9\r\n#," + numerics + ", \r\n#," + numerics + ",,\r\n", cardioq},
    };
}

}  // namespace medra::test
