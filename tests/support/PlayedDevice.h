// A driver of a catalogue type in a DeviceBed, opened on a pseudo-terminal
// whose peer plays its steps once the driver is open:
//
//   PlayedDevice p("Covidien : Invos", PeerScript().SendAtBaud(line, 9600));
//   ASSERT_TRUE(p.Start());
//   ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !p.bed.Numbers("SCO2_L").empty(); }));
#pragma once
#include <string>

#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"

namespace medra::test {

struct PlayedDevice {
    PlayedDevice(const std::string& label, const PeerScript& steps)
        : peer(PeerMode::Pty, PeerScript().WaitLine("go").Repeat(1, steps)), device(bed.Create(label))
    {
    }
    // Opens the device on the peer's terminal, then lets the peer play; false
    // when the type cannot be created or the device does not open.
    bool Start()
    {
        if (!device)
            return false;
        device->port = peer.Endpoint();
        if (!bed.Connect(device))
            return false;
        peer.SendLine("go");
        return true;
    }

    DevicePeer peer;  // declared first: ends after the bed closed the device
    DeviceBed bed;
    DEVICE* device;
};

}  // namespace medra::test
