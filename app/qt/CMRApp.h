// The program's application object on Qt: it drives the plain application
// (start-up, shut-down, beds, threads) and owns what needs the event loop:
// the main window, the 50 ms timer, the keypad hook and the orderly end on
// SIGTERM, SIGINT and SIGHUP.
#pragma once
#include "app/AppPlatform.h"
#include "app/KeypadChord.h"
#include "app/qt/GlobalKeypad.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class MRApp;

// Test hooks of the window's thread (see CMRApp::StartTestHooks).
inline constexpr const char* kLoopFileEnv = "MEDRA_TEST_LOOP_FILE";
inline constexpr const char* kWindowBusyFileEnv = "MEDRA_TEST_WINDOW_BUSY_FILE";
inline constexpr const char* kWindowHeldFileEnv = "MEDRA_TEST_WINDOW_HELD_FILE";

class CMRApp : public QApplication {
public:
    CMRApp(int& argc, char** argv);
    ~CMRApp() override;

    // Start-up in the order of the plain application, then the main window,
    // the keypad hook (recorder mode) and the timer. False ends the program
    // before the event loop with ExitCode().
    bool InitInstance();
    // Shut-down after the event loop (also after a false InitInstance).
    int ExitInstance();
    int ExitCode() const { return exitCode_; }
    // Whether the program is ending by its own decision (MRApp::Quit): the
    // event loop must not start, or it ends now.
    bool Ending() const { return ending_; }

    // Factory of the main window (the user-interface layer installs it);
    // without one a plain placeholder window is shown.
    static void SetMainWindowFactory(QWidget* (*factory)());
    // Whether the main window has something new to show on a timer tick; without
    // one it is repainted on every tick.
    static void SetFrameCheck(bool (*wantsFrame)());
    QWidget* MainWindow() const { return mainWindow_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnTimer();
    // A termination signal, on the watcher's thread: the end begins at once
    // (the stop flag), and the event loop ends when the window's thread
    // gets to it.
    void OnTerminationSignal(int sig);
    // Test hooks of the window's thread (each only with its variable set).
    void StartTestHooks();
    void EndNow();
    void AskStartupQuestions();
    // Fetches the filter list on a worker when a bed's configuration names
    // filters not made yet, and makes them once it is there.
    void FetchFiltersOfBeds(bool askForPython);
    void LoadFiltersInBackground(bool install);
    void MakeMissingFilters();
    void CreateMainWindow();
    void BringToFront();
    // One keypad key of the chord pressed (GUI thread).
    void OnKeypadKey(KeypadKey key);

    MRApp& app_;
    QPointer<QWidget> mainWindow_;
    QTimer timer_;
    TerminationWatcher termWatcher_;
    KeypadChord chord_;
    // Keypad keys of the whole X display (recorder mode on X11); while it
    // runs, the event filter leaves the chord to it.
    GlobalKeypad globalKeypad_;
    unsigned long lastKeypadStamp_ = 0;  // the key event last seen by the filter
    int lastKeypadKey_ = 0;
    bool hookInstalled_ = false;
    int exitCode_ = 0;
    bool ending_ = false;
    bool pythonQuestion_ = false;  // asked once the window shows
};
