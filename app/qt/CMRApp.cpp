#include "app/AppBeds.h"
#include "app/AppExit.h"
#include "app/AppPlatform.h"
#include "app/CloudUpload.h"
#include "app/Filter.h"
#include "app/FilterServer.h"
#include "app/MRApp.h"
#include "app/StartPlacement.h"
#include "app/WebMonitor.h"
#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"

#include "app/qt/CMRApp.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {
constexpr int kTimerPeriodMs = 50;
// The test hooks' pace: the loop probe's tick, how often it writes its
// file, and how often the busy hook looks at its path.
constexpr int kLoopProbeTickMs = 10;
constexpr int kLoopProbeWriteMs = 100;
constexpr int kBusyLookMs = 10;
QWidget* (*mainWindowFactory)() = nullptr;
bool (*frameCheck)() = nullptr;
}  // namespace

void CMRApp::SetMainWindowFactory(QWidget* (*factory)())
{
    mainWindowFactory = factory;
}

void CMRApp::SetFrameCheck(bool (*wantsFrame)())
{
    frameCheck = wantsFrame;
}

CMRApp::CMRApp(int& argc, char** argv) : QApplication(argc, argv), app_(App())
{
    // Number texts are always read and written in the "C" locale.
    std::setlocale(LC_NUMERIC, "C");
    app_.argv.assign(argv, argv + argc);
    app_.requestQuit = [this] {
        QMetaObject::invokeMethod(
            this, [this] { EndNow(); }, Qt::QueuedConnection);
    };
    app_.runOnUiThread = [](std::function<void()> change) {
        QMetaObject::invokeMethod(qApp, std::move(change), Qt::QueuedConnection);
    };
    app_.onRemoteBed = [this] { FetchFiltersOfBeds(false); };
    app_.startServices = [this] {
        StartWebMonitor(app_);
        StartCloudUpload(app_);
    };
    connect(&timer_, &QTimer::timeout, this, &CMRApp::OnTimer);
}

CMRApp::~CMRApp()
{
    termWatcher_.Stop();
    ExitInstance();
    delete mainWindow_.data();
}

bool CMRApp::InitInstance()
{
    // SIGTERM, SIGINT and SIGHUP end the program in order without a
    // question, taken on a thread of their own: the stop flag is set at
    // once, also while the window's thread is busy or held in a dialog.
    termWatcher_.Start([this](int sig) { OnTerminationSignal(sig); });
    StartTestHooks();
    InstallAppState(app_);
    // Beds of the program make their filters from the filter server's list.
    GetAppState().createFilter = CreateListedFilter;
    app_.SetBedOps(MakeDisplayBedOps());
    std::vector<std::string> args(app_.argv.begin() + (app_.argv.empty() ? 0 : 1), app_.argv.end());
    if (!app_.InitInstance(args, exitCode_))
        return false;
    CreateMainWindow();
    // The beds record already; their filters follow when the list is there.
    FetchFiltersOfBeds(true);
    if (app_.IsRecorderMode()) {
        installEventFilter(this);
        hookInstalled_ = true;
        // On X11 the chord works from any program; the listener's thread
        // hands each key to this thread.
        if (platformName() == QLatin1String("xcb"))
            globalKeypad_.Start([this](KeypadKey key) {
                QMetaObject::invokeMethod(
                    this, [this, key] { OnKeypadKey(key); }, Qt::QueuedConnection);
            });
    }
    timer_.start(kTimerPeriodMs);
    // Once the event loop runs the window is up and the beds record: an
    // instance started by a restart lets the previous one end.
    QTimer::singleShot(0, this, [this] { app_.ConfirmTakeOver(); });
    QTimer::singleShot(0, this, [this] { AskStartupQuestions(); });
    return true;
}

void CMRApp::FetchFiltersOfBeds(bool askForPython)
{
    bool wanted = false;
    for (DISPLAY* bed : app_.Beds().Snapshot())
        wanted = wanted || !bed->MissingFilterSections().empty();
    if (!wanted)
        return;
    // A missing Python environment is asked about once the window shows
    // (at start-up; a bed from the network asks nobody).
    if (Filters().NeedsPython())
        pythonQuestion_ = pythonQuestion_ || askForPython;
    else
        LoadFiltersInBackground(false);
}

void CMRApp::LoadFiltersInBackground(bool install)
{
    // The list comes on the filter server's thread (a silent server holds
    // nothing else up; the stop flag ends the fetch); the filters are made
    // here, on the user-interface thread.
    Filters().LoadFilterListInBackground(install, [this](bool loaded) {
        if (loaded)
            QMetaObject::invokeMethod(
                this, [this] { MakeMissingFilters(); }, Qt::QueuedConnection);
    });
}

void CMRApp::MakeMissingFilters()
{
    if (ending_)
        return;
    for (DISPLAY* bed : app_.Beds().Snapshot())
        if (const size_t made = bed->MakeMissingFilters())
            AddLog(bed->GetName() + ": " + std::to_string(made) + " filter(s) of its configuration made\n");
}

void CMRApp::AskStartupQuestions()
{
    if (ending_ || !pythonQuestion_)
        return;
    pythonQuestion_ = false;
    if (ShowMessageBox(Filters().PythonQuestion(), "", MB_YESNO | MB_ICONQUESTION) == IDYES && !ending_)
        LoadFiltersInBackground(true);
}

void CMRApp::EndNow()
{
    if (ending_)
        return;
    ending_ = true;
    LogUnsavedBeds(app_, app_.QuitReason());
    app_.StopSignal().Set();
    if (mainWindow_)
        mainWindow_->hide();
    // Every open question and dialog ends unanswered, so that its loop
    // returns; once the event loop is told to end, no new one opens (Qt
    // returns at once from a dialog opened after that). Before the event
    // loop runs, main does not start it.
    for (int n = 0; n < 64; ++n) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            modal->hide();
    }
    QCoreApplication::exit(0);
}

int CMRApp::ExitInstance()
{
    if (hookInstalled_) {
        removeEventFilter(this);
        hookInstalled_ = false;
    }
    globalKeypad_.Stop();
    timer_.stop();
    app_.ExitInstance();
    // The beds and their filters are gone: the local filter server ends.
    Filters().Shutdown();
    return exitCode_;
}

void CMRApp::StartTestHooks()
{
    // MEDRA_TEST_LOOP_FILE: the window's event loop as a test and a
    // measurement see it. A timer of the window's thread counts its turns
    // and keeps the longest gap between two of them; the file then says
    // "turns N" and "longest_ms M" (written whole, every 100 ms while the
    // loop turns). A window that stalls stops counting. Removing the file
    // starts the count and the longest gap anew.
    if (const char* path = std::getenv(kLoopFileEnv); path && *path) {
        struct Probe {
            std::string file;
            long turns = 0;
            double longestMs = 0;
            std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now(), written = last, start = last;
        };
        auto probe = std::make_shared<Probe>();
        probe->file = path;
        auto* tick = new QTimer(this);
        tick->setTimerType(Qt::PreciseTimer);
        connect(tick, &QTimer::timeout, this, [probe] {
            const auto now = std::chrono::steady_clock::now();
            probe->longestMs =
                std::max(probe->longestMs, std::chrono::duration<double, std::milli>(now - probe->last).count());
            probe->last = now;
            ++probe->turns;
            if (now - probe->written < std::chrono::milliseconds(kLoopProbeWriteMs))
                return;
            std::error_code gone;
            if (probe->written != probe->start && !std::filesystem::exists(probe->file, gone)) {
                probe->turns = 0;
                probe->longestMs = 0;
            }
            probe->written = now;
            const std::string temporary = probe->file + ".tmp";
            {
                std::ofstream out(temporary, std::ios::trunc);
                out << "turns " << probe->turns << "\nlongest_ms " << long(probe->longestMs) << "\n";
            }
            std::error_code ec;
            std::filesystem::rename(temporary, probe->file, ec);
        });
        tick->start(kLoopProbeTickMs);
    }
    // MEDRA_TEST_WINDOW_BUSY_FILE: from when the path exists until it is
    // removed, the window's thread works without turning its event loop (as
    // long work of it does), and ends that work at once when the program is
    // ending, as every long work of the window's thread must. It says it
    // works by making the path with ".busy" added.
    if (const char* path = std::getenv(kWindowBusyFileEnv); path && *path) {
        const std::string file = path;
        auto* look = new QTimer(this);
        connect(look, &QTimer::timeout, this, [this, file] {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec))
                return;
            std::ofstream(file + ".busy").put('1');
            while (std::filesystem::exists(file, ec) && !app_.StopSignal().IsSet())
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyLookMs));
        });
        look->start(kBusyLookMs);
    }
    // MEDRA_TEST_WINDOW_HELD_FILE: from when the path exists until it is
    // removed, the window's thread is held whatever happens, the end of the
    // program included (as a thread stuck in a paint or on a slow X server
    // is). It says it is held by making the path with ".held" added.
    if (const char* path = std::getenv(kWindowHeldFileEnv); path && *path) {
        const std::string file = path;
        auto* look = new QTimer(this);
        connect(look, &QTimer::timeout, this, [file] {
            std::error_code ec;
            if (!std::filesystem::exists(file, ec))
                return;
            std::ofstream(file + ".held").put('1');
            while (std::filesystem::exists(file, ec))
                std::this_thread::sleep_for(std::chrono::milliseconds(kBusyLookMs));
        });
        look->start(kBusyLookMs);
    }
}

void CMRApp::CreateMainWindow()
{
    if (mainWindowFactory) {
        mainWindow_ = mainWindowFactory();
    } else {
        auto* w = new QMainWindow;
        w->setCentralWidget(new QLabel("Medra"));
        mainWindow_ = w;
    }
    mainWindow_->setWindowTitle("Medra");
    // The area windows may take (the screen without its panels).
    QRect screen(0, 0, 1024, 768);
    if (QScreen* s = primaryScreen())
        screen = s->availableGeometry();
    const bool minimized = GetConfigBool("WIN_MIN") || GetConfigBool("START_MINIMIZED");
    const bool maximized = GetConfigBool("WIN_MAX") || GetConfigBool("START_MAXIMIZED");
    const bool onTop = GetConfigBool("OPTION_ALWAYS_ON_TOP");
    const StartPlacement p = ComputeStartPlacement(screen.width(), screen.height(), minimized, maximized, onTop);
    mainWindow_->setGeometry(screen.left() + p.rect.left, screen.top() + p.rect.top, p.rect.right - p.rect.left,
                             p.rect.bottom - p.rect.top);
    if (onTop)
        mainWindow_->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    switch (p.show) {
    case StartShow::Minimized: mainWindow_->showMinimized(); break;
    case StartShow::Maximized: mainWindow_->showMaximized(); break;
    case StartShow::Normal:
        mainWindow_->show();
        mainWindow_->activateWindow();
        break;
    }
}

void CMRApp::OnTimer()
{
    // Playback of the current bed advances on the GUI thread, where the bed
    // list changes too, so the bed cannot go away under the timer.
    if (DISPLAY* bed = app_.CurrentBed())
        AdvancePlayback(*bed, ClockNow());
    if (!mainWindow_ || mainWindow_->isMinimized())
        return;
    // A window with nothing new to show is not drawn again: a view of a long
    // file costs a whole frame each time, and an idle window stays idle.
    if (frameCheck && !frameCheck())
        return;
    mainWindow_->update();
}

void CMRApp::OnTerminationSignal(int sig)
{
    // Nobody may be there to answer: no window is asked to close (it would
    // ask about recordings and changes, and could refuse). The stop flag is
    // set here and now: queued changes of the beds, the events pane's
    // refills and the requests of an update are dropped or cut short, so
    // the window's thread gets to the end within its current step. There
    // the event loop and any open question end (EndNow, queued by Quit);
    // ExitInstance then closes the devices, the recording files, and frees
    // the beds, and changes nobody agreed to save stay unsaved. The end's
    // guard closes every recording file by its deadline, counted from the
    // signal's arrival, whatever the window's thread is doing.
    const auto arrived = FirstTerminationSteady();
    app_.Quit("signal " + std::to_string(sig),
              arrived.time_since_epoch().count() != 0 ? arrived : std::chrono::steady_clock::now());
}

bool CMRApp::eventFilter(QObject* watched, QEvent* event)
{
    // The keypad hook: keypad "*" and "/" together bring the recorder to the
    // front. It never swallows a key.
    if (event->type() == QEvent::KeyPress && app_.IsRecorderMode() && !globalKeypad_.Running()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // A key reaches the filter once per object on its way (focus widget,
        // then its parents): only its first delivery counts.
        const bool again = key->timestamp() == lastKeypadStamp_ && key->key() == lastKeypadKey_;
        lastKeypadStamp_ = key->timestamp();
        lastKeypadKey_ = key->key();
        if ((key->modifiers() & Qt::KeypadModifier) && !again) {
            if (key->key() == Qt::Key_Asterisk)
                OnKeypadKey(KeypadKey::Multiply);
            else if (key->key() == Qt::Key_Slash)
                OnKeypadKey(KeypadKey::Divide);
        }
    }
    return QApplication::eventFilter(watched, event);
}

void CMRApp::OnKeypadKey(KeypadKey key)
{
    if (chord_.KeyDown(key, NowUtc())) {
        AddLog("keypad * and /: the recorder comes to the front\n");
        BringToFront();
    }
}

void CMRApp::BringToFront()
{
    if (!mainWindow_)
        return;
    if (mainWindow_->isMinimized())
        mainWindow_->showNormal();
    mainWindow_->show();
    mainWindow_->raise();
    mainWindow_->activateWindow();
    // On X the request above carries the time of the program's last event,
    // which loses to the focus another program took since.
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GiveXKeyboardTo(static_cast<unsigned long>(mainWindow_->winId()));
}
