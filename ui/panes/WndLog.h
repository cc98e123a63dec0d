// The log pane at the bottom of the main window: the program's log lines,
// taken from the log queue once a second, in a read-only text view that
// keeps the newest 1000 lines. Its buttons close the pane, clear the text,
// save it to a file and switch following of the newest line on and off.
#pragma once
#include <QTimer>
#include <string>

#include "ui/panes/WndBar.h"

class QPlainTextEdit;

inline constexpr uint64_t ID_LOG_CLOSE = 929;
inline constexpr uint64_t ID_LOG_CLEAR = 900;
inline constexpr uint64_t ID_LOG_SAVE = 908;
inline constexpr uint64_t ID_LOG_FOLLOW = 901;
inline constexpr int kMaxLogPaneLines = 1000;

class CWndLog : public CWndBar {
    Q_OBJECT
public:
    explicit CWndLog(QWidget* parent = nullptr);
    ~CWndLog() override;

    // Appends one log text (trailing white space and line breaks dropped);
    // beyond 1000 lines the oldest go, a selection stays on its text.
    void AppendLine(const std::string& text);
    // Brings the last line to the bottom of the view.
    void ScrollToEnd();
    void SetFollow(bool on);
    bool Following() const { return follow_; }
    // Moves the queued log lines into the view (the timer does it every second).
    void TakePendingLines();
    // Writes the text to path through a temporary file renamed over it;
    // false with the reason logged and shown.
    bool SaveTo(const std::string& path);

    void RecalcLayout() override;
    bool OnCommand(uint64_t commandId) override;

    QPlainTextEdit* Editor() const { return editor_; }
    // The text as it would be saved (lines joined with "\r\n").
    std::string Text() const;
    int LineCount() const;
    // The log texts written into the view since the pane was made (the
    // work its ticks cost).
    uint64_t TextsWritten() const { return textsWritten_; }

protected:
    void OnWheel(int delta) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnSave();

    QPlainTextEdit* editor_ = nullptr;
    QTimer timer_;
    bool follow_ = false;
    uint64_t textsWritten_ = 0;
};
