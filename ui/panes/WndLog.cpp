#include "ui/panes/WndLog.h"

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstring>

#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "platform/AtomicFile.h"
#include "ui/CMRWnd.h"
#include "ui/DialogExchange.h"
#include "ui/Fonts.h"

namespace {

constexpr int kLogTickMs = 1000;
constexpr int kLogEditorId = 1000;
constexpr int kLogButtonColumn = 30;  // from the client's right edge
constexpr int kLogEditorRightRoom = 40;
constexpr int kLogInset = 5;
constexpr int kLogButtonGap = 3;
constexpr int kLogFollowSlack = 14;  // within this many lines of the end, the wheel turns following on
constexpr int kLogFontHeight = 14;
constexpr const char* kLogFilter = "log File (*.log)|*.log|";

// The default name of a saved log: the current bed's file name without its
// folder and extension.
std::string LogFileStem(const std::string& path)
{
    std::string name = path;
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name = name.substr(slash + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos)
        name = name.substr(0, dot);
    return name;
}

}  // namespace

CWndLog::CWndLog(QWidget* parent) : CWndBar(parent)
{
    for (auto [command, bitmap] :
         {std::pair{ID_LOG_CLOSE, 356}, {ID_LOG_CLEAR, 314}, {ID_LOG_SAVE, 315}, std::pair{ID_LOG_FOLLOW, 344}})
        topButtons.Add(std::make_shared<BTN>(command, static_cast<uint16_t>(bitmap)));

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("logEditor"));
    editor_->setProperty("childId", kLogEditorId);
    editor_->setReadOnly(true);
    editor_->setUndoRedoEnabled(false);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    StylePaneEditor(*editor_, GetUiMonoFont(kLogFontHeight));
    editor_->setGeometry(0, 0, 1000, 100);
    editor_->viewport()->installEventFilter(this);
    // The text takes the keyboard only when clicked: a window that shows or
    // becomes active keeps its keys for the view.
    editor_->setFocusPolicy(Qt::ClickFocus);
    SetFollow(true);

    // The queue is emptied every second whether the pane shows or not, so
    // that it never holds more than about a second of lines.
    connect(&timer_, &QTimer::timeout, this, &CWndLog::TakePendingLines);
    timer_.start(kLogTickMs);
}

CWndLog::~CWndLog()
{
    timer_.stop();
}

void CWndLog::TakePendingLines()
{
    // The view keeps the newest lines only: of a burst (a server that sends
    // thousands of commands a second, each logged) the window writes only
    // those it keeps, so a tick costs it at most that many lines.
    const std::vector<std::string> lines = TakeLogLines();
    const size_t kept = std::min(lines.size(), size_t(kMaxLogPaneLines));
    for (size_t n = lines.size() - kept; n < lines.size(); ++n)
        AppendLine(lines[n]);
}

void CWndLog::AppendLine(const std::string& text)
{
    if (text.empty())
        return;
    ++textsWritten_;
    size_t end = text.size();
    while (end > 0 && std::strchr(" \r\n\v\t", text[end - 1]) != nullptr)
        --end;
    // One block per line: "\r\n" and lone "\r" or "\n" all break a line.
    QString line = QString::fromUtf8(text.data(), static_cast<qsizetype>(end));
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(QChar('\r'), QChar('\n'));

    QTextDocument* doc = editor_->document();
    QScrollBar* bar = editor_->verticalScrollBar();
    const int keptScroll = bar->value();
    editor_->setUpdatesEnabled(false);
    // A cursor of its own writes at the end; the user's selection is a
    // cursor of the document too and moves with the text around it.
    QTextCursor at(doc);
    at.movePosition(QTextCursor::End);
    const bool empty = doc->characterCount() <= 1 && doc->blockCount() == 1;
    if (!empty)
        at.insertBlock();
    at.insertText(line);

    if (const int extra = doc->blockCount() - kMaxLogPaneLines; extra > 0) {
        QTextCursor cut(doc);
        cut.movePosition(QTextCursor::Start);
        cut.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, extra);
        cut.removeSelectedText();
    }
    editor_->setUpdatesEnabled(true);
    if (follow_)
        ScrollToEnd();
    else
        bar->setValue(std::min(keptScroll, bar->maximum()));
    editor_->viewport()->update();
}

void CWndLog::ScrollToEnd()
{
    QScrollBar* bar = editor_->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CWndLog::SetFollow(bool on)
{
    follow_ = on;
    if (ButtonPtr b = topButtons.Find(ID_LOG_FOLLOW); b && b->active != on) {
        b->active = on;
        update(QRect(b->rect.left, b->rect.top, b->rect.Width(), b->rect.Height()));
    }
}

void CWndLog::RecalcLayout()
{
    const int w = width(), h = height();
    editor_->setGeometry(kLogInset, 0, std::max(0, w - kLogEditorRightRoom), std::max(0, h - kLogInset));
    int y = 0;
    uint16_t previousImage = 0;
    for (const ButtonPtr& b : topButtons) {
        if (!b->visible)
            continue;
        // A button with the image of the one above it would look the same: it takes no place.
        if (previousImage != 0 && b->bitmapId == previousImage) {
            b->rect = RECT{};
            continue;
        }
        const int bw = b->GetWidth(), bh = b->GetHeight();
        b->rect = RECT{w - kLogButtonColumn, y, w - kLogButtonColumn + bw, y + bh};
        y += bh + kLogButtonGap;
        previousImage = b->bitmapId;
    }
    // The editor and its scroll bar are the pane's whole body.
    content = RECT{};
    if (follow_)
        ScrollToEnd();
    editor_->viewport()->update();
}

bool CWndLog::OnCommand(uint64_t commandId)
{
    switch (commandId) {
    case ID_LOG_CLOSE: RecalcLayout(); return CWndBar::OnCommand(ID_PANE_CLOSE);
    case ID_LOG_CLEAR: editor_->clear(); return true;
    case ID_LOG_SAVE: OnSave(); return true;
    case ID_LOG_FOLLOW:
        if (follow_) {
            SetFollow(false);
        } else {
            SetFollow(true);
            ScrollToEnd();
        }
        return true;
    default: return CWndBar::OnCommand(commandId);
    }
}

std::string CWndLog::Text() const
{
    std::string out;
    for (QTextBlock b = editor_->document()->begin(); b.isValid(); b = b.next()) {
        if (b == editor_->document()->begin() && !b.next().isValid() && b.text().isEmpty())
            break;
        out += b.text().toStdString();
        out += "\r\n";
    }
    return out;
}

int CWndLog::LineCount() const
{
    QTextDocument* doc = editor_->document();
    return doc->blockCount() == 1 && doc->characterCount() <= 1 ? 0 : doc->blockCount();
}

void CWndLog::OnSave()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    int chosen = 0;
    std::string path = PromptSaveFile("", kLogFilter, LogFileStem(bed->GetFilePath()), &chosen);
    if (path.empty())
        return;
    if (GetFileExt(path).empty()) {
        std::string ext = FilterEntryExtension(kLogFilter, chosen);
        if (ext.empty())
            ext = FilterEntryExtension(kLogFilter, 1);
        path += "." + ext;
    }
    SaveTo(path);
}

bool CWndLog::SaveTo(const std::string& path)
{
    const std::string text = Text();
    AtomicFile file(path);
    std::string error;
    if (file.Open(error) && file.Write(text.data(), text.size(), error) && file.Commit(error))
        return true;
    AddLog("The log could not be saved: " + error + "\n");
    ShowMessageBox("The log could not be saved:\n" + error, "Save Log", MB_OK | MB_ICONERROR);
    return false;
}

void CWndLog::OnWheel(int delta)
{
    // Turns over the pane's buttons scroll the text as turns over the text do.
    QWheelEvent forwarded(QPointF(1, 1), editor_->viewport()->mapToGlobal(QPointF(1, 1)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(editor_->viewport(), &forwarded);
}

bool CWndLog::eventFilter(QObject* watched, QEvent* e)
{
    if (watched != editor_->viewport())
        return CWndBar::eventFilter(watched, e);
    switch (e->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            if (CMRWnd* w = MainWindow())
                w->GiveKeysTo(editor_);
            editor_->setFocus(Qt::MouseFocusReason);
            SetFollow(false);
        }
        break;
    case QEvent::Wheel: {
        QScrollBar* bar = editor_->verticalScrollBar();
        if (follow_)
            SetFollow(false);
        else if (bar->maximum() < bar->value() + kLogFollowSlack)
            SetFollow(true);
        break;
    }
    default: break;
    }
    return false;
}
