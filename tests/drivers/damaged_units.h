// The table of damaged input over the registry's types: each row names a
// type, damaged units each followed by a whole one, and what the whole one
// records. Every case goes through the driver's own decoder into a bed; the
// bed must then hold exactly what the whole unit sent and nothing else.
//
// The rows live beside the tests of their driver family; each family's table
// is one function below, gathered by damaged_lines_test.cpp, whose test also
// checks that every registry type has rows or a stated reason.
#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/DeviceBed.h"

class DEVICE;

namespace medra::test {

using DamagedValues = std::map<std::string, std::vector<float>>;

struct DamagedUnitCase {
    const char* what;
    std::string bytes;  // the damaged unit, then a whole one
};

struct DamagedUnitRows {
    const char* type;  // the registry's label
    std::vector<DamagedUnitCase> cases;
    DamagedValues good;  // every number the bed holds after a case
    // Hands a case's bytes to the driver's decoder; none: the serial framer
    // (SerialFramed::CutFrames).
    std::function<void(DeviceBed&, DEVICE&, const std::string&)> feed = {};
    // Further checks after a case (waves, texts); none: numbers only.
    std::function<void(const DeviceBed&)> check = {};
    // A whole unit as the device sends it, which records `good`; empty when
    // the rows give none. The table adds the damage every unit of the type's
    // framing can suffer from it: its start byte lost (a framing with a
    // start byte), a byte that is no text (a text protocol).
    std::string whole = {};
};

// Every number the bed holds, by track.
DamagedValues AllNumbers(const DeviceBed& bed);

// The registry's labels that neither have a row (covered) nor a reason.
std::vector<std::string> UncoveredTypes(const std::function<bool(const std::string&)>& covered,
                                        const std::map<std::string, const char*>& reasons);
// Hands bytes to the type's decoder: the feed given, or the serial framer.
void FeedUnit(DeviceBed& bed, DEVICE& d, const std::string& bytes,
              const std::function<void(DeviceBed&, DEVICE&, const std::string&)>& feed);

// Units and feeds both tables use (damaged_lines_test.cpp).
// An Inbody frame: the first field's text, then field k = "k.5".
std::string InbodyFrame(const std::string& first, size_t fields = 32);
// What that frame records, the first field's value given.
DamagedValues InbodyValues(float first = 87.25f);
void FeedMasimo(DeviceBed& bed, DEVICE& d, const std::string& bytes);
void FeedAgilia(DeviceBed& bed, DEVICE& d, const std::string& bytes);

// The families' tables.
std::vector<DamagedUnitRows> SerialDamagedUnits();   // damaged_lines_test.cpp
std::vector<DamagedUnitRows> MachineDamagedUnits();  // damaged_machines_test.cpp: anaesthesia machines, Infinity
std::vector<DamagedUnitRows> NetworkDamagedUnits();  // damaged_network_test.cpp: networked monitors, gateways
std::vector<DamagedUnitRows> StreamDamagedUnits();   // damaged_streams_test.cpp: continuous acquisition streams
// All of them, with the damage of its framing made from each whole unit
// (damaged_lines_test.cpp).
std::vector<DamagedUnitRows> AllDamagedUnits();

}  // namespace medra::test
