// The updater's download dialog, offscreen, against the loopback cloud
// service (tests/peers/cloud_peer.py): the progress reaches the end for a
// whole package; Cancel ends a transfer the server holds up, and a cut
// transfer fails.
#include "app/Http.h"
#include "support/DevicePeer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <random>

#include "ui/dialogs/DlgDownload.h"

using medra::test::DevicePeer;
using medra::test::ReadFile;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

// One transfer and its expected end. An accepted case must also leave the whole package in the
// target file.
struct DownloadCase {
    const char* name;
    const char* serverArg;  // "" or how the server misbehaves
    bool cancel;
    bool accepted;
};

class DownloadDialog : public testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadDialog, EndsAsTheTransferDid)
{
    const DownloadCase& c = GetParam();
    TempDir dir;
    // Large enough to arrive in many pieces, and varied enough that lost or reordered bytes show
    // in the final comparison.
    const std::string package = medra::test::PseudoRandomBytes(3000000, 11);
    WriteFile(dir.file("package"), package);
    std::vector<std::string> args = {"--package", dir.file("package")};
    // An empty serverArg is left out altogether, so the server does not receive an empty argument.
    if (*c.serverArg)
        args.push_back(c.serverArg);
    DevicePeer server = DevicePeer::Simulator("cloud_peer.py", args);
    Http http("127.0.0.1:" + server.Endpoint(), "", "");
    const std::string target = dir.file("setup.run");
    CDlgDownload dlg(nullptr, http, "/getmr.php", target);
    EXPECT_EQ(dlg.windowTitle(), "Downloading");
    EXPECT_EQ(dlg.text->text().toStdString(), "127.0.0.1:" + server.Endpoint() + "/getmr.php");
    // The button is looked up by its object name, "2", and not by its label.
    auto* cancel = dlg.findChild<QPushButton*>("2");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    // Queued before exec, whose event loop runs it after half a second. The server holds the
    // package back in this case, so the transfer cannot finish first.
    if (c.cancel)
        QTimer::singleShot(500, cancel, &QPushButton::click);
    const auto start = std::chrono::steady_clock::now();
    const int result = dlg.exec();
    EXPECT_EQ(result == QDialog::Accepted, c.accepted);
    // Measured after exec returns: this catches a slow end but cannot interrupt a dialog that
    // never closes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    // After a cancelled or cut transfer neither the progress nor the target file is checked.
    if (c.accepted) {
        EXPECT_EQ(dlg.progress->value(), 100);
        EXPECT_EQ(ReadFile(target), package);
    }
}

// The case names become the last part of the test names, as in
// Update/DownloadDialog.EndsAsTheTransferDid/Cut, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Update, DownloadDialog,
                         testing::Values(DownloadCase{"Whole", "", false, true},
                                         DownloadCase{"Cancelled", "--hold-package", true, false},
                                         DownloadCase{"Cut", "--cut-package", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
