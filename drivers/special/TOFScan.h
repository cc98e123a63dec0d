// Neuromuscular monitors that print text messages and must be kept awake by
// one zero byte every 2 s: the IDMed TOF-Scan (lines ending in CR, fields
// separated by '|') and the Blink TwitchView ('!' ... '#', fixed columns).
#pragma once
#include <string>
#include <thread>

#include "devices/SerialFramed.h"

// The keep-alive both monitors need: a thread that writes 0x00 every period
// while the device is open. Close stops and joins it before the port closes.
class NmtKeepAliveDevice : public SerialFramed {
public:
    static constexpr int kKeepAlivePeriodMs = 2000;

    ~NmtKeepAliveDevice() override;
    bool Open() override;
    void Close() override;

private:
    void KeepAliveThread();
    std::thread keepAlive_;
};

class TOFScan : public NmtKeepAliveDevice {
public:
    TOFScan();
    void InitTracks() override;
    void OnFrame(const std::string& message) override;
};

class TwitchView : public NmtKeepAliveDevice {
public:
    TwitchView();
    void InitTracks() override;
    void OnFrame(const std::string& message) override;
};
