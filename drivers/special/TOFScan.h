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
    // The message first after an open is taken unless its kind is the end
    // of "PTC" without its start ("TC", "C", none): the tail of a
    // post-tetanic count begun before the port opened, whose count would be
    // read as a train-of-four count. A tail of any other kind is read as its
    // message is, and one that lost more than its kind has too few fields
    // or no status where the status stands.
    bool FirstFrameWhole(const std::string& message) const override;
};

class TwitchView : public NmtKeepAliveDevice {
public:
    TwitchView();
    void InitTracks() override;
    void OnFrame(const std::string& message) override;
};
