// Neuromuscular monitors that print text messages and must be kept awake by
// one zero byte every 2 s: the IDMed TOF-Scan (lines ending in CR, fields
// separated by '|') and the Blink TwitchView ('!' ... '#', fixed columns).
#pragma once
#include <string>

#include "devices/SerialWorker.h"

// The keep-alive both monitors need: a worker that writes 0x00 every period
// while the device is open. The shared close joins it before the port closes.
class NmtKeepAliveDevice : public SerialWorker {
public:
    static constexpr int kKeepAlivePeriodMs = 2000;

    bool Open() override;

protected:
    void KeepAliveThread();
};

class TOFScan : public NmtKeepAliveDevice {
public:
    TOFScan();
    void InitTracks() override;
    // Opens the port, puts DTR on and RTS off as the monitor expects (a port
    // without modem lines, TCP or a pseudo-terminal, opens as it is), then
    // starts the keep-alive.
    bool Open() override;
    void OnFrame(const std::string& message) override;
};

class TwitchView : public NmtKeepAliveDevice {
public:
    TwitchView();
    void InitTracks() override;
    void OnFrame(const std::string& message) override;
};
