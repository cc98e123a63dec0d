/*
 * Reads and writes the settings of a bridge device over a serial port. OnConnect opens the port
 * and sends "get"; each reply line reaches OnFrame, which stores its value and queues Refresh to
 * show it. OnWrite goes the other way, from the edits through the stored values into one "set"
 * command. The stored settings and the status are shared with the processing thread and guarded by
 * lock_, while the controls are touched only on the dialog's own thread.
 */
#include "ui/dialogs/DlgMCConf.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>

#include "core/Log.h"
#include "core/Prompts.h"
#include "core/Random.h"
#include "platform/SerialPorts.h"
#include "platform/Wifi.h"

namespace {

constexpr uint32_t kBridgeBaud = 115200;
constexpr int16_t kLineFeed = 10;
constexpr size_t kMaxBridgeLine = 1024;  // longer reply lines are dropped
constexpr uint32_t kNameNumbers = 10000;

QString FromBridgeText(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// At most kMaxValueChars characters (not bytes: a character is never cut).
std::string FirstChars(const std::string& s)
{
    return FromBridgeText(s).left(static_cast<qsizetype>(CDlgMCConf::kMaxValueChars)).toUtf8().toStdString();
}

// '=' separates key from value and a line break ends a command, so neither may stand inside a
// value.
void Blank(std::string& value)
{
    for (char& c : value)
        if (c == '=' || c == '\n' || c == '\r')
            c = ' ';
}

}  // namespace

// Takes a line such as "get ssid=a=b" apart into the key "ssid" and the value "a=b", as only the
// first '=' separates. On false, key and value may already have been overwritten.
bool ParseBridgeReply(const std::string& line, std::string& key, std::string& value)
{
    const size_t blank = line.find(' ');
    // A bare "get" passes the first comparison; without the npos test, blank + 1 would wrap to 0
    // and the whole line would be taken as the setting.
    if (line.substr(0, blank) != "get" || blank == std::string::npos)
        return false;
    const std::string rest = line.substr(blank + 1);
    const size_t eq = rest.find('=');
    key = eq == std::string::npos ? rest : rest.substr(0, eq);
    value = eq == std::string::npos ? rest : rest.substr(eq + 1);
    if (key != "ssid" && key != "pass" && key != "devid")
        return false;
    value = FirstChars(value);
    return true;
}

// Changes the caller's strings as well, so that they hold exactly what is sent: "my=net" becomes
// "my net".
std::string BridgeSetCommand(std::string& ssid, std::string& password, std::string& bridgeName)
{
    Blank(ssid);
    Blank(password);
    Blank(bridgeName);
    return "set ssid=" + ssid + "\nset pass=" + password + "\nset devid=" + bridgeName + "\n";
}

CDlgMCConf::CDlgMCConf(QWidget* parent, const std::vector<std::string>& ports) : QDialog(parent)
{
    model = "MedraConnect";
    baudRate = kBridgeBaud;
    dataBits = 8;
    parity = 0;
    stopBits = 1;
    endByte = kLineFeed;
    maxFrameBytes = kMaxBridgeLine;

    setWindowTitle("Setting MedraConnect");
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel("MedraConnect is an IoT device to connect MedraRecorder with various medical devices "
                             "wirelessly. To learn more, please visit MedraDB");
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addWidget(new QLabel("For setting MedraConnect, please connect it via USB cable."));

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Setting Port"), 0, 0);
    portList = new QComboBox;
    portList->setObjectName("ports");
    grid->addWidget(portList, 0, 1, 1, 2);
    connectButton = new QPushButton("Connect");
    connectButton->setObjectName("connect");
    grid->addWidget(connectButton, 0, 3);
    statusLine = new QLabel;
    statusLine->setObjectName("status");
    grid->addWidget(statusLine, 1, 0, 1, 3);

    grid->addWidget(new QLabel("SSID"), 2, 0);
    ssidEdit = new QLineEdit;
    ssidEdit->setObjectName("ssid");
    grid->addWidget(ssidEdit, 2, 1);
    fromWlan = new QPushButton("From\nWLAN");
    fromWlan->setObjectName("fromwlan");
    grid->addWidget(fromWlan, 2, 2, 2, 1);
    grid->addWidget(new QLabel("Password"), 3, 0);
    passwordEdit = new QLineEdit;
    passwordEdit->setObjectName("password");
    passwordEdit->setEchoMode(QLineEdit::Password);
    grid->addWidget(passwordEdit, 3, 1);
    showPassword = new QCheckBox("Show");
    showPassword->setObjectName("show");
    grid->addWidget(showPassword, 4, 1);
    grid->addWidget(new QLabel("Name"), 5, 0);
    nameEdit = new QLineEdit;
    nameEdit->setObjectName("bridgename");
    grid->addWidget(nameEdit, 5, 1);
    generate = new QPushButton("Generate");
    generate->setObjectName("generate");
    grid->addWidget(generate, 5, 2);
    write = new QPushButton("Write");
    write->setObjectName("write");
    write->setDefault(true);
    write->setEnabled(false);
    grid->addWidget(write, 2, 3, 4, 1);
    // The same limit that FirstChars applies to values from the bridge and the system.
    for (QLineEdit* edit : {ssidEdit, passwordEdit, nameEdit})
        edit->setMaxLength(static_cast<int>(kMaxValueChars));
    layout->addLayout(grid);
    layout->addWidget(new QLabel("This name will be used as a serial port name in the add device dialog."));

    for (const std::string& entry : ports)
        portList->addItem(FromBridgeText(entry), FromBridgeText(entry.substr(0, entry.find(' '))));
    // A combo box selects its first item by itself; this undoes it, so that without a match below
    // the user has to choose.
    portList->setCurrentIndex(-1);
    // The bridge's USB serial chip.
    for (int i = portList->count() - 1; i >= 0; --i)
        if (portList->itemText(i).contains("CH340")) {
            portList->setCurrentIndex(i);
            break;
        }
    SetConnected(false);

    connect(connectButton, &QPushButton::clicked, this, [this] { OnConnect(); });
    connect(write, &QPushButton::clicked, this, [this] { OnWrite(); });
    connect(fromWlan, &QPushButton::clicked, this, [this] { OnFromWlan(); });
    connect(generate, &QPushButton::clicked, this, [this] { OnGenerate(); });
    connect(showPassword, &QCheckBox::toggled, this, [this] { OnShowPassword(); });
}

CDlgMCConf::~CDlgMCConf()
{
    // The processing thread posts to the dialog: it ends before the controls.
    CloseLink();
}

void CDlgMCConf::CloseLink()
{
    // The destructor also comes here after a Disconnect or when no port was opened; there is
    // nothing to close then.
    if (GetState() == STATE_CLOSED)
        return;
    Close();
    SetState(STATE_CLOSED);
}

void CDlgMCConf::SetConnected(bool connected)
{
    portList->setEnabled(!connected);
    connectButton->setText(connected ? "Disconnect" : "Connect");
    for (QWidget* w : std::initializer_list<QWidget*>{write, ssidEdit, passwordEdit, showPassword, nameEdit})
        w->setEnabled(connected);
}

// For the dialog's thread only, as it sets the label directly; lock_ is released before the
// control is touched.
void CDlgMCConf::SetStatus(const std::string& text)
{
    {
        std::lock_guard hold(lock_);
        status = text;
    }
    statusLine->setText(FromBridgeText(text));
}

void CDlgMCConf::OnConnect()
{
    // The caption doubles as the connection state, so it must match the text SetConnected sets.
    if (connectButton->text() == "Disconnect") {
        CloseLink();
        SetConnected(false);
        SetStatus("");
        return;
    }
    if (portList->currentIndex() < 0) {
        ShowMessageBox("Select a serial port", "", MB_OK);
        portList->setFocus();
        return;
    }
    port = portList->currentData().toString().toUtf8().toStdString();
    SetStatus("CONNECTING");
    // Open runs on this thread and holds up normal painting, so the label is drawn now.
    statusLine->repaint();
    if (!Open()) {
        CloseLink();
        SetConnected(false);
        SetStatus("CONNECTION FAIL");  // the serial part logged why
        return;
    }
    SetConnected(true);
    // Set before the query goes out, because the first reply changes the status to "DONE" from the
    // other thread.
    SetStatus("CONNECTED");
    if (!WriteString("get\n"))
        SetStatus("CONNECTION FAIL");
}

void CDlgMCConf::OnFrame(const std::string& frame)
{
    std::string line = frame;
    // A line ended by CR LF would otherwise leave the CR at the end of the value.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string key, value;
    {
        std::lock_guard hold(lock_);
        if (ParseBridgeReply(line, key, value))
            (key == "ssid" ? ssid : key == "pass" ? password : bridgeName) = value;
        status = "DONE";
    }
    PostRefresh();
}

void CDlgMCConf::PostRefresh()
{
    // Queued, so that Refresh runs on the dialog's thread and after the caller has released lock_.
    QMetaObject::invokeMethod(
        this, [this] { Refresh(); }, Qt::QueuedConnection);
}

// Takes lock_ itself, so callers must not hold it; OnWrite leaves its locked block first.
void CDlgMCConf::Refresh()
{
    std::lock_guard hold(lock_);
    ssidEdit->setText(FromBridgeText(ssid));
    passwordEdit->setText(FromBridgeText(password));
    nameEdit->setText(FromBridgeText(bridgeName));
    statusLine->setText(FromBridgeText(status));
}

void CDlgMCConf::OnWrite()
{
    std::string command;
    {
        std::lock_guard hold(lock_);
        ssid = ssidEdit->text().toUtf8().toStdString();
        password = passwordEdit->text().toUtf8().toStdString();
        bridgeName = nameEdit->text().toUtf8().toStdString();
        status = "SENDING ON";
        command = BridgeSetCommand(ssid, password, bridgeName);
    }
    // Shows the values as BridgeSetCommand changed them, and "SENDING ON" until a reply arrives.
    Refresh();
    if (!WriteString(command)) {
        SetStatus("CONNECTION FAIL");
        AddLog("MedraConnect: the settings could not be sent\n");
    }
}

void CDlgMCConf::OnFromWlan()
{
    // Only the network's name is taken from the system; its key is typed
    // by the user.
    std::string interfaceId, network;
    if (!GetWifiSsid(interfaceId, network)) {
        ShowMessageBox("No Wi-Fi connection was found.", "", MB_OK | MB_ICONINFORMATION);
        return;
    }
    {
        std::lock_guard hold(lock_);
        ssid = FirstChars(network);
    }
    // Sets this one edit instead of calling Refresh, which would put the stored password and name
    // over text typed but not yet written.
    ssidEdit->setText(FromBridgeText(FirstChars(network)));
    passwordEdit->setFocus();
}

void CDlgMCConf::OnGenerate()
{
    char text[8];
    // Four digits with leading zeros, from "0000" to "9999"; 42 gives "0042".
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(GetRandom() % kNameNumbers));
    {
        std::lock_guard hold(lock_);
        bridgeName = text;
    }
    nameEdit->setText(text);
}

void CDlgMCConf::OnShowPassword()
{
    passwordEdit->setEchoMode(showPassword->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void RunMCConfDialog(QWidget* parent)
{
    // The ports are listed once, on opening; a device plugged in later appears when the dialog is
    // opened again.
    CDlgMCConf dlg(parent, ListSerialPorts());
    dlg.exec();
}
