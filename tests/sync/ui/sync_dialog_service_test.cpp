// The dialog's workers against the fake cloud service
// (tests/peers/cloud_service.py) on the off-screen platform: how each end of
// a login leaves the login controls, that no password goes to a server
// without TLS, and a run stopped part way.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "sync/MedraSyncDlg.h"
#include "sync/SyncIds.h"

namespace fs = std::filesystem;

namespace {

// Lets the dialog handle its queued calls until the condition holds.
// "At once" on a busy machine: far below a request that is waited out
// (the silent service never answers).
constexpr auto kAtOnce = std::chrono::seconds(10);

bool PollDialog(const std::function<bool()>& condition, int timeoutMs = 30000)
{
    return medra::test::PollUntil(
        [&] {
            QApplication::processEvents();
            return condition();
        },
        timeoutMs);
}

struct Service {
    explicit Service(const std::vector<std::string>& extra)
        : served(dir.file("served")), peer(Start(dir, served, extra))
    {
        EXPECT_TRUE(peer.WaitFor("CA ", 30000));
        ca = peer.Matched().substr(3);
    }
    static medra::test::DevicePeer Start(const medra::test::TempDir& dir, const std::string& served,
                                         std::vector<std::string> extra)
    {
        fs::create_directories(served);
        medra::test::WriteFile(served + "/OR1_240105_101500.medra", std::string(200000, 'a'));
        medra::test::WriteFile(served + "/OR2_240212_080000.medra", std::string(3000, 'b'));
        extra.insert(extra.begin(), {"--files", served, "--make-certs", dir.file("certs")});
        return medra::test::DevicePeer::Simulator("cloud_service.py", extra);
    }
    // A settings file for the dialog: the server, the CA, the folder.
    std::string Settings(const std::string& server) const
    {
        const std::string path = dir.file("MedraSync.ini");
        medra::test::WriteFile(path, "[Global]\nSERVER=" + server + "\nCA_FILE=" + ca +
                                         "\nFOLDER=" + dir.file("target") + "\nID=user\n");
        return path;
    }
    std::string Tls() const { return "https://127.0.0.1:" + peer.Endpoint(); }

    medra::test::TempDir dir;
    std::string served;
    medra::test::DevicePeer peer;
    std::string ca;
};

// The bytes of a text of hex digits, as the service prints them.
std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

template <class T>
T* Get(const CMedraSyncDlg& dlg, int id)
{
    return qobject_cast<T*>(dlg.Control(id));
}

// Logs in with the right password; true once the service's two files are listed.
bool LogIn(CMedraSyncDlg& dlg)
{
    Get<QLineEdit>(dlg, kIdPassword)->setText("secret");
    Get<QPushButton>(dlg, kIdLogin)->click();
    return PollDialog([&] { return Get<QTreeWidget>(dlg, kIdTree)->topLevelItemCount() == 2; });
}

}  // namespace

TEST(SyncDialogService, EachEndOfALoginLeavesTheLoginControlsAsItSays)
{
    Service service({});
    struct Case {
        const char* name;
        bool tls;
        const char* password;
        bool listed;
        const char* statusStart;
    };
    const Case cases[] = {
        {"right password", true, "secret", true, "Total 2 ("},
        {"wrong password", true, "wrong", false, "Login Error"},
        {"server without TLS", false, "secret", false, "Login refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string server = c.tls ? service.Tls() : "127.0.0.1:" + service.peer.Endpoint();
        CMedraSyncDlg dlg(service.Settings(server));
        Get<QLineEdit>(dlg, kIdPassword)->setText(c.password);
        Get<QPushButton>(dlg, kIdLogin)->click();
        EXPECT_EQ(Get<QPushButton>(dlg, kIdLogin)->text().toStdString(), "Logout");
        EXPECT_FALSE(dlg.Control(kIdUserId)->isEnabled());
        // The status comes from the login thread, the controls at its end:
        // both are waited for.
        const char* button = c.listed ? "Logout" : "Login";
        ASSERT_TRUE(PollDialog([&] {
            return dlg.StatusText().rfind(c.statusStart, 0) == 0 &&
                   Get<QPushButton>(dlg, kIdLogin)->text().toStdString() == button &&
                   Get<QTreeWidget>(dlg, kIdTree)->topLevelItemCount() == (c.listed ? 2 : 0);
        })) << dlg.StatusText();
        for (int id : {kIdServer, kIdUserId, kIdPassword, kIdSaveId, kIdSavePw})
            EXPECT_EQ(dlg.Control(id)->isEnabled(), !c.listed) << id;
        EXPECT_EQ(dlg.Control(kIdStart)->isEnabled(), c.listed);
        dlg.reject();
    }
    // The password never reached the service over the plain connection:
    // only the two TLS logins were made.
    const auto result = service.peer.Finish();
    int logins = 0;
    for (const auto& line : result.lines)
        logins += line.rfind("REQUEST POST /api/login", 0) == 0;
    EXPECT_EQ(logins, 2);
}

// A file list that fails after the sign-in, with a reply that echoes the
// token: the status line says the list failed and why, and neither it nor
// the log shows the token.
TEST(SyncDialogService, AFailedListShowsWhyAndNoToken)
{
    const std::string token = "tok-7f3a9c41-live";
    Service service({"--token", token, "--list-status", "401"});
    medra::test::LogCapture log;
    CMedraSyncDlg dlg(service.Settings(service.Tls()));
    Get<QLineEdit>(dlg, kIdPassword)->setText("secret");
    Get<QPushButton>(dlg, kIdLogin)->click();
    ASSERT_TRUE(PollDialog([&] {
        return dlg.StatusText().rfind("Filelist Error", 0) == 0 &&
               Get<QLabel>(dlg, kIdStatus)->text().startsWith("Filelist Error");
    })) << dlg.StatusText();
    const std::string shown = Get<QLabel>(dlg, kIdStatus)->text().toStdString();
    EXPECT_NE(shown.find("status 401"), std::string::npos) << shown;
    EXPECT_NE(shown.find("token *** expired"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(token), std::string::npos) << shown;
    EXPECT_EQ(dlg.StatusText().find(token), std::string::npos) << dlg.StatusText();
    EXPECT_TRUE(log.Contains("MedraSync: the file list failed (status 401"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    // The token is kept for the session: the login controls stay disabled.
    EXPECT_EQ(Get<QPushButton>(dlg, kIdLogin)->text().toStdString(), "Logout");
    dlg.reject();
}

// Sign-ins refused or answered by a careless service that echoes what it was
// sent: the password as it is, JSON-escaped, form- and percent-encoded, in
// Base64 and in a Basic value, and a token under other names or in free
// text. The status line and the log show the failure, and none of them.
TEST(SyncDialogService, ASignInReplyEchoingCredentialsShowsNone)
{
    const std::string password = "p\xc3\xa4ss w0rd/\"q\"&+1";
    struct Case {
        const char* kind;
        const char* token;
        const char* status;  // its beginning
    };
    const Case cases[] = {
        {"json", "tok-1", "Login Error"},
        {"json-utf8", "tok-1", "Login Error"},
        {"form", "tok-1", "Login Error"},
        {"basic", "tok-1", "Login Error"},
        {"base64", "tok-1", "Login Error"},
        {"query", "tok-1", "Login Error"},
        {"jwt", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.Qk9OR0wxMjM0NTY3ODkw", "Token Error"},
        {"free-token", "7c1e9a04b2d84f6a9e3b5c7d1f2a8e60", "Token Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Service service({"--login-echo", c.kind, "--token", c.token});
        medra::test::LogCapture log;
        CMedraSyncDlg dlg(service.Settings(service.Tls()));
        Get<QLineEdit>(dlg, kIdPassword)->setText(QString::fromStdString(password));
        Get<QPushButton>(dlg, kIdLogin)->click();
        ASSERT_TRUE(PollDialog([&] {
            return Get<QLabel>(dlg, kIdStatus)->text().startsWith(c.status) &&
                   Get<QPushButton>(dlg, kIdLogin)->text() == "Login";
        })) << dlg.StatusText();
        const std::string shown = Get<QLabel>(dlg, kIdStatus)->text().toStdString();
        dlg.reject();
        // What the service put in its reply, in the form it put it there.
        std::vector<std::string> secrets = {password, c.token};
        for (const std::string& line : service.peer.Finish().lines)
            if (line.rfind("ECHO ", 0) == 0)
                secrets.push_back(FromHex(line.substr(5)));
        ASSERT_GT(secrets.size(), 2u);
        ASSERT_TRUE(log.Contains("MedraSync: "));
        for (const std::string& secret : secrets) {
            EXPECT_EQ(shown.find(secret), std::string::npos) << shown << " shows " << secret;
            EXPECT_EQ(dlg.StatusText().find(secret), std::string::npos) << dlg.StatusText();
            for (const std::string& line : log.Lines())
                EXPECT_EQ(line.find(secret), std::string::npos) << line << " shows " << secret;
        }
    }
}

TEST(SyncDialogService, StopEndsTheRunWithoutAPartialFileAndLeavesTheDialogReady)
{
    Service service({"--slow", "OR1_240105_101500.medra"});
    CMedraSyncDlg dlg(service.Settings(service.Tls()));
    ASSERT_TRUE(LogIn(dlg));
    auto* tree = Get<QTreeWidget>(dlg, kIdTree);
    tree->topLevelItem(0)->setCheckState(0, Qt::Checked);
    ASSERT_EQ(dlg.Totals().queueFiles, 1u);

    Get<QPushButton>(dlg, kIdStart)->click();
    EXPECT_TRUE(dlg.IsRunning());
    EXPECT_FALSE(tree->isEnabled());
    EXPECT_TRUE(dlg.Control(kIdStop)->isEnabled());
    EXPECT_TRUE(dlg.Control(kIdTotalBar)->isVisibleTo(&dlg));
    // Some bytes arrive, and the status display shows the file's name.
    ASSERT_TRUE(PollDialog([&] {
        dlg.OnUpdateStatus();
        return Get<QLabel>(dlg, kIdFileName)->text() == "OR1_240105_101500.medra";
    }));
    Get<QPushButton>(dlg, kIdStop)->click();
    EXPECT_FALSE(dlg.IsRunning());
    ASSERT_TRUE(PollDialog([&] { return !dlg.Control(kIdTotalBar)->isVisibleTo(&dlg); }));
    EXPECT_EQ(dlg.StatusText(), "Download Cancelled");
    EXPECT_TRUE(dlg.Control(kIdStart)->isEnabled());
    EXPECT_FALSE(dlg.Control(kIdStop)->isEnabled());
    EXPECT_TRUE(tree->isEnabled());
    // Nothing of the stopped file is left in the day folder.
    const std::string day = service.dir.file("target/202401/OR1/240105");
    EXPECT_TRUE(!fs::exists(day) || fs::is_empty(day));
    dlg.reject();
}

// A service that stops sending in the middle of a file: Stop comes back at
// once (the window never waits for the transfer), the dialog goes on
// painting, and Start is offered again as soon as the run has ended.
TEST(SyncDialogService, StopAgainstASilentServiceReturnsAtOnce)
{
    Service service({"--silent", "OR1_240105_101500.medra"});
    CMedraSyncDlg dlg(service.Settings(service.Tls()));
    ASSERT_TRUE(LogIn(dlg));
    Get<QTreeWidget>(dlg, kIdTree)->topLevelItem(0)->setCheckState(0, Qt::Checked);
    Get<QPushButton>(dlg, kIdStart)->click();
    ASSERT_TRUE(service.peer.WaitFor("REQUEST GET /api/download", 30000));
    ASSERT_TRUE(PollDialog([&] {
        dlg.OnUpdateStatus();
        return Get<QLabel>(dlg, kIdFileName)->text() == "OR1_240105_101500.medra";
    }));

    const auto asked = std::chrono::steady_clock::now();
    Get<QPushButton>(dlg, kIdStop)->click();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, kAtOnce);
    EXPECT_FALSE(dlg.IsRunning());
    EXPECT_FALSE(dlg.grab().isNull());  // the window still paints
    ASSERT_TRUE(PollDialog([&] { return dlg.Control(kIdStart)->isEnabled(); }, 10000));
    EXPECT_EQ(dlg.StatusText(), "Download Cancelled");
    EXPECT_FALSE(dlg.Control(kIdTotalBar)->isVisibleTo(&dlg));
    const std::string day = service.dir.file("target/202401/OR1/240105");
    EXPECT_TRUE(!fs::exists(day) || fs::is_empty(day));
    dlg.reject();

    // Logout while the service does not answer the login: the same.
    CMedraSyncDlg again(service.Settings(service.Tls()));
    Get<QLineEdit>(again, kIdPassword)->setText("silent");
    Get<QPushButton>(again, kIdLogin)->click();
    ASSERT_TRUE(service.peer.WaitFor("REQUEST POST /api/login", 30000));
    const auto loggedOut = std::chrono::steady_clock::now();
    Get<QPushButton>(again, kIdLogin)->click();
    EXPECT_LT(std::chrono::steady_clock::now() - loggedOut, kAtOnce);
    EXPECT_EQ(Get<QPushButton>(again, kIdLogin)->text().toStdString(), "Login");
    EXPECT_TRUE(again.Control(kIdUserId)->isEnabled());
    EXPECT_FALSE(again.grab().isNull());
    const auto closing = std::chrono::steady_clock::now();
    again.reject();  // joins the stopped login, which has ended by now or ends at once
    EXPECT_LT(std::chrono::steady_clock::now() - closing, kAtOnce);
}

namespace {

// Whether a thread of this process waits in opening a pipe that nobody
// reads (the kernel names the wait "wait_for_partner"; older ones
// "fifo_open").
bool AThreadWaitsForAPipeReader()
{
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        const std::string wchan = medra::test::ReadFile((task.path() / "wchan").string());
        if (wchan.find("wait_for_partner") != std::string::npos || wchan.find("fifo_open") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// A download worker blocked where no stop reaches it (its temporary file is
// a pipe that nobody reads, so opening it waits): closing the window
// returns and the dialog is deleted while the worker is still blocked. Once
// the pipe is read the worker ends by itself and touches nothing of the
// deleted dialog.
TEST(SyncDialogService, ClosingNeverWaitsForAWorker)
{
    Service service({});
    auto dlg = std::make_unique<CMedraSyncDlg>(service.Settings(service.Tls()));
    ASSERT_TRUE(LogIn(*dlg));
    Get<QTreeWidget>(*dlg, kIdTree)->topLevelItem(0)->setCheckState(0, Qt::Checked);
    const std::string day = service.dir.file("target/202401/OR1/240105");
    fs::create_directories(day);
    const std::string pipe = day + "/.medrasync-" + std::to_string(::getpid()) + ".part";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Get<QPushButton>(*dlg, kIdStart)->click();
    ASSERT_TRUE(medra::test::PollUntil(AThreadWaitsForAPipeReader, 30000))
        << "the worker did not reach its temporary file";

    // Should the window wait for the worker, the pipe is read after a
    // minute so that the test ends, and fails.
    std::atomic<bool> closed{false}, released{false};
    std::thread reader([&] {
        medra::test::PollUntil([&] { return closed.load(); }, 60000);
        released = true;
        const int fd = ::open(pipe.c_str(), O_RDONLY);
        char buf[4096];
        while (fd >= 0 && ::read(fd, buf, sizeof buf) > 0) {}
        if (fd >= 0)
            ::close(fd);
    });
    dlg->reject();
    EXPECT_FALSE(dlg->isVisible());
    dlg.reset();
    EXPECT_FALSE(released.load()) << "closing waited for the worker";
    EXPECT_TRUE(AThreadWaitsForAPipeReader()) << "the worker is still blocked after the dialog went";
    closed = true;
    reader.join();
    JoinEndedSyncWorkers();
    EXPECT_FALSE(AThreadWaitsForAPipeReader());
}

// Sign-in error pages that echo the password in the forms a tester once saw
// shown (JSON-escaped twice and three times with its '%' and hex digits,
// in a JSON body quoted by an HTML page, in Latin-1): the status line and
// the log show the failure and none of them. A file list answered with a
// 10 MB page of escapes shows its failure, and the window closes at once.
TEST(SyncDialogService, EchoedPasswordsAndHostilePagesShowNothingSecret)
{
    const struct {
        std::string password, page;
    } rows[] = {
        {"M\xc3\xbcller%2024", R"({"e":"{\"e\":\"{\\\"pw\\\":\\\"M\\\\u00fcller%2024\\\"}\"}"})"},
        {"Pa\"ss%20wd!", R"({"e":"{\"pw\":\"Pa\\\"ss%20wd!\"}"})"},
        {"Qu\"ote\\Back7", "<html><pre>{&quot;pw&quot;:&quot;Qu\\&quot;ote\\\\Back7&quot;}</pre></html>"},
        {"M\xc3\xbcller%2024", "<p>user M\xfcller%2024 unknown</p>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.page);
        medra::test::TempDir pages;
        const std::string page = pages.file("page.html");
        medra::test::WriteFile(page, row.page);
        Service service({"--login-reply", page});
        medra::test::LogCapture log;
        CMedraSyncDlg dlg(service.Settings(service.Tls()));
        Get<QLineEdit>(dlg, kIdPassword)->setText(QString::fromUtf8(row.password.c_str()));
        Get<QPushButton>(dlg, kIdLogin)->click();
        ASSERT_TRUE(PollDialog([&] {
            return Get<QLabel>(dlg, kIdStatus)->text().startsWith("Login Error") &&
                   Get<QPushButton>(dlg, kIdLogin)->text() == "Login";
        })) << dlg.StatusText();
        const std::string shown = Get<QLabel>(dlg, kIdStatus)->text().toStdString();
        EXPECT_NE(shown.find("***"), std::string::npos) << shown;
        // A page's markup is shown as the text it is.
        EXPECT_EQ(Get<QLabel>(dlg, kIdStatus)->textFormat(), Qt::PlainText);
        ASSERT_TRUE(log.Contains("MedraSync: Login Error"));
        for (const char* piece : {"ller%2024", "ss%20wd", "Back7"}) {
            EXPECT_EQ(shown.find(piece), std::string::npos) << shown;
            for (const std::string& line : log.Lines())
                EXPECT_EQ(line.find(piece), std::string::npos) << line;
        }
        dlg.reject();
    }

    Service hostile({"--list-error-bytes", std::to_string(10 << 20)});
    auto dlg = std::make_unique<CMedraSyncDlg>(hostile.Settings(hostile.Tls()));
    Get<QLineEdit>(*dlg, kIdPassword)->setText("secret");
    Get<QPushButton>(*dlg, kIdLogin)->click();
    ASSERT_TRUE(PollDialog([&] { return Get<QLabel>(*dlg, kIdStatus)->text().startsWith("Filelist Error"); }))
        << dlg->StatusText();
    const std::string shown = Get<QLabel>(*dlg, kIdStatus)->text().toStdString();
    EXPECT_NE(shown.find("status 500"), std::string::npos) << shown;
    EXPECT_LE(shown.size(), 300u);
    dlg->reject();
    EXPECT_FALSE(dlg->isVisible());
    dlg.reset();
    JoinEndedSyncWorkers();
}
