// The set-up of the MedraConnect wireless serial bridge through its USB
// serial port: reads the bridge's network name, password and bridge name,
// lets the user change them and writes them back. The dialog is at the same
// time a line-framed serial device of no bed that records nothing: its
// frames are the bridge's reply lines.
//
// The protocol (115200 8N1, lines end with a line feed): "get\n" asks for
// the settings; the bridge answers "get ssid=...", "get pass=...",
// "get devid=..."; "set ssid=...\nset pass=...\nset devid=...\n" writes them.
// Any line from the bridge acknowledges ("DONE").
#pragma once
#include <QDialog>
#include <mutex>
#include <string>
#include <vector>

#include "devices/SerialFramed.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CDlgMCConf : public QDialog, public SerialFramed {
public:
    static constexpr size_t kMaxValueChars = 32;

    // ports: the port list's entries ("port description"); the machine's
    // serial ports by default.
    explicit CDlgMCConf(QWidget* parent, const std::vector<std::string>& ports);
    ~CDlgMCConf() override;

    void OnConnect();
    void OnWrite();
    void OnFromWlan();
    void OnGenerate();
    void OnShowPassword();
    // One reply line, on the serial part's processing thread.
    void OnFrame(const std::string& frame) override;
    // Puts the members into the controls (user-interface thread).
    void Refresh();

    // The three settings and the status text; guarded by lock_ (the reply
    // lines write them on the processing thread).
    std::string ssid, password, bridgeName, status;

    QComboBox* portList = nullptr;
    QPushButton* connectButton = nullptr;
    QLabel* statusLine = nullptr;
    QLineEdit* ssidEdit = nullptr;
    QLineEdit* passwordEdit = nullptr;
    QCheckBox* showPassword = nullptr;
    QLineEdit* nameEdit = nullptr;
    QPushButton* fromWlan = nullptr;
    QPushButton* generate = nullptr;
    QPushButton* write = nullptr;

private:
    // Closes the serial part (joining its threads) unless it is closed.
    void CloseLink();
    void SetConnected(bool connected);
    void SetStatus(const std::string& text);
    void PostRefresh();
    std::mutex lock_;
};

// The reply line's effect: key "ssid", "pass" or "devid" and its value (at
// most 32 characters); false for a line that sets nothing.
bool ParseBridgeReply(const std::string& line, std::string& key, std::string& value);
// The write command for the three settings: '=' and line breaks in a value
// become blanks (they would end the value or the command).
std::string BridgeSetCommand(std::string& ssid, std::string& password, std::string& bridgeName);

// Runs the bridge set-up on the machine's serial ports.
void RunMCConfDialog(QWidget* parent);
