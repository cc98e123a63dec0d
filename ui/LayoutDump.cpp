#include "ui/LayoutDump.h"

#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Track.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui/KeyPresses.h"
#include "ui/WindowFocus.h"
#include "ui/panes/WndBar.h"
#include "ui/panes/WndEvents.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr int kDumpIntervalMs = 100;
constexpr int kHoldPollMs = 50;

std::string OneLine(const QString& text)
{
    std::string s = text.toStdString();
    for (char& ch : s)
        if (ch == '\t' || ch == '\n' || ch == '\r')
            ch = ' ';
    return s;
}

void Put(std::ostream& out, const RECT& r)
{
    out << '\t' << r.left << '\t' << r.top << '\t' << r.right << '\t' << r.bottom;
}

void Put(std::ostream& out, const QRect& r)
{
    out << '\t' << r.x() << '\t' << r.y() << '\t' << r.width() << '\t' << r.height();
}

void DumpMainWindow(std::ostream& out, CMRWnd& w)
{
    out << "window";
    Put(out, QRect(w.mapToGlobal(QPoint(0, 0)), w.size()));
    out << "\npane\t" << static_cast<int>(w.WantedPane()) << '\n';
    DISPLAY* bed = App().CurrentBed();
    const bool selection =
        bed && bed->View().selStart != 0 && bed->View().selEnd != 0 && bed->View().selStart != bed->View().selEnd;
    out << "state\t" << (bed && bed->IsLoading() ? 1 : 0) << '\t' << (selection ? 1 : 0) << '\t'
        << (bed && bed->IsEditing() ? 1 : 0) << '\n';
    if (bed) {
        const std::streamsize precision = out.precision(17);
        out << "view\t" << (bed->View().placedWhileLoading ? 1 : 0) << '\t' << bed->View().hscale << '\t'
            << bed->PlayTime() << '\t' << bed->GetStartTime() << '\t' << bed->GetEndTime() << '\n';
        out.precision(precision);
        out << "patient\t" << OneLine(QString::fromStdString(bed->GetPatientId())) << '\n';
    }
    // The pointer as the window last saw it (screen coordinates) and the
    // drag it holds, so that a test steps a drag by what the window took.
    const QPoint pointer = w.mapToGlobal(QPoint(w.PointerPoint().x, w.PointerPoint().y));
    out << "pointer\t" << pointer.x() << '\t' << pointer.y() << '\t' << (bed ? static_cast<int>(bed->View().drag) : 0)
        << '\n';
    out << "toolbar";
    Put(out, w.ToolbarRect());
    out << "\ntracks";
    Put(out, w.TrackArea());
    out << '\t' << (bed ? bed->View().nameColumnWidth : 0) << "\nruler";
    Put(out, w.RulerRect());
    out << '\n';
    if (bed && w.StatusRect().Height() > 0) {
        const StatusBandText shown = StatusBandShown(*bed, w.StatusRect());
        out << "status";
        Put(out, w.StatusRect());
        out << '\t' << (shown.whole ? 1 : 0) << '\n';
        for (const std::string& line : shown.lines)
            out << "statusline\t" << OneLine(QString::fromStdString(line)) << '\n';
    }
    for (const ButtonPtr& b : w.PaneButtons())
        if (b->visible && !b->groupHidden) {
            out << "toggle\t" << b->commandId;
            Put(out, b->rect);
            out << '\n';
        }
    for (const ButtonPtr& b : w.ToolButtons())
        if (b->visible && b->commandId != ID_NONE) {
            out << "tool\t" << b->commandId;
            Put(out, b->rect);
            out << '\t' << (b->groupHidden ? "menu" : "shown") << '\n';
        }
    for (QWidget* pane : {w.DevicePane(), w.FilterPane(), w.EventsPane()})
        if (auto* bar = dynamic_cast<CWndBar*>(pane); bar && bar->isVisible())
            for (const ButtonPtr& b : bar->topButtons)
                if (b->visible && !b->groupHidden) {
                    const QPoint at = bar->geometry().topLeft();
                    out << "panebutton\t" << b->commandId;
                    Put(out, RECT{b->rect.left + at.x(), b->rect.top + at.y(), b->rect.right + at.x(),
                                  b->rect.bottom + at.y()});
                    out << '\n';
                }
    for (QWidget* pane : {w.DevicePane(), w.FilterPane(), w.EventsPane()})
        if (auto* list = dynamic_cast<CWndBarList*>(pane); list && list->isVisible())
            out << "items\t" << list->ItemCount() << '\n';
    // The events pane is one text: the events it shows.
    if (auto* events = dynamic_cast<CWndEvents*>(w.EventsPane()); events && events->isVisible())
        out << "events\t" << events->ShownEvents() << '\n' << "eventrows\t" << events->RowsWritten() << '\n';
    for (QWidget* pane : {w.DevicePane(), w.FilterPane(), w.EventsPane()})
        if (auto* list = dynamic_cast<CWndBarList*>(pane); list && list->isVisible())
            for (const ButtonPtr& b : list->itemButtons) {
                // List coordinates: scrolled by the list's position.
                const QPoint at = list->geometry().topLeft() - QPoint(0, list->ScrollPos());
                out << "itembutton\t" << b->commandId;
                Put(out,
                    RECT{b->rect.left + at.x(), b->rect.top + at.y(), b->rect.right + at.x(), b->rect.bottom + at.y()});
                out << '\n';
            }
    if (bed && !App().monitorView) {
        const RECT& A = w.TrackArea();
        for (const TRACK_ROW& r : bed->HitTestTracks(A.left, A.top, A.right))
            if (r.track && r.bottom > A.top && r.top < A.bottom) {
                out << "row\t" << OneLine(QString::fromStdString(r.track->name));
                Put(out, RECT{r.left, r.top, r.right, r.bottom});
                out << '\n';
            }
    }
}

// Whether the widget lies in a scroll area of the dialog (it may be
// scrolled out of view and back).
bool InScrollArea(const QWidget& w, const QWidget& dialog)
{
    for (const QWidget* p = w.parentWidget(); p && p != &dialog; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    return false;
}

void DumpDialog(std::ostream& out, QWidget& d)
{
    const std::string title = OneLine(d.windowTitle());
    out << "dialog\t" << title;
    Put(out, QRect(d.mapToGlobal(QPoint(0, 0)), d.size()));
    out << '\n';
    if (const auto* box = qobject_cast<const QMessageBox*>(&d))
        // The message as it was said, without the wrap points the box adds.
        out << "message\t" << title << '\t' << OneLine(QString(box->text()).remove(QChar(0x200B))) << '\n';
    out << "keys\t" << title << '\t' << KeyPressesTaken(d) << '\n';
    if (const QWidget* f = d.focusWidget(); f && !f->objectName().isEmpty())
        out << "focus\t" << title << '\t' << OneLine(f->objectName()) << '\n';
    for (QAbstractButton* b : d.findChildren<QAbstractButton*>()) {
        // A button showing a picture is named by its accessible name.
        const QString text = b->text().isEmpty() ? b->accessibleName() : b->text();
        if (b->isVisible() && !text.isEmpty()) {
            out << "button\t" << title << '\t' << OneLine(text);
            Put(out, QRect(b->mapToGlobal(QPoint(0, 0)), b->size()));
            out << '\t' << (InScrollArea(*b, d) ? "scrolls" : "fixed") << '\n';
        }
    }
    // How many Tab presses from the control with the keyboard reach each
    // named control, as the window's Tab moves the keyboard.
    if (QWidget* f = d.focusWidget()) {
        int tabs = 0;
        for (QWidget* w = f->nextInFocusChain(); w && w != f; w = w->nextInFocusChain()) {
            if (w->window() != &d || !w->isVisible() || !w->isEnabled() || w->focusProxy() ||
                (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
                continue;
            ++tabs;
            if (!w->objectName().isEmpty())
                out << "tabto\t" << title << '\t' << OneLine(w->objectName()) << '\t' << tabs << '\n';
        }
    }
    for (QComboBox* c : d.findChildren<QComboBox*>()) {
        if (!c->isVisible())
            continue;
        out << "combo\t" << title << '\t' << OneLine(c->objectName()) << '\t' << c->count() << '\t'
            << (c->isEnabled() ? 1 : 0) << '\t' << OneLine(c->currentText()) << '\n';
        for (int i = 0; i < c->count(); ++i)
            out << "comboitem\t" << title << '\t' << OneLine(c->objectName()) << '\t' << i << '\t'
                << OneLine(c->itemText(i)) << '\n';
    }
    // A password field's text stays out of the file.
    for (QLineEdit* e : d.findChildren<QLineEdit*>())
        if (e->isVisible() && !e->objectName().isEmpty() && e->echoMode() == QLineEdit::Normal)
            out << "line\t" << title << '\t' << OneLine(e->objectName()) << '\t' << OneLine(e->text()) << '\n';
    for (QPlainTextEdit* t : d.findChildren<QPlainTextEdit*>())
        if (t->isVisible())
            out << "text\t" << title << '\t' << OneLine(t->objectName()) << '\t'
                << OneLine(t->toPlainText().section('\n', 0, 0)) << '\n';
    for (QTreeView* v : d.findChildren<QTreeView*>()) {
        if (!v->isVisible() || !v->model())
            continue;
        const QHeaderView* h = v->header();
        const int rows = v->model()->rowCount(v->rootIndex());
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i))
                continue;
            const int needed =
                std::max(static_cast<QAbstractItemView*>(v)->sizeHintForColumn(i), h->sectionSizeHint(i));
            out << "column\t" << title << '\t' << i << '\t' << h->sectionViewportPosition(i) << '\t'
                << h->sectionSize(i) << '\t' << needed << '\t' << v->viewport()->width() << '\t' << rows << '\n';
        }
        if (const QModelIndex at = v->currentIndex(); at.isValid())
            out << "current\t" << title << '\t' << OneLine(at.data().toString()) << '\n';
    }
}

// Takes the test's marker key (XF86Tools, Qt's Key_Tools) before any widget
// sees it: repaints the main window at once and counts the press. The key is
// one the X server's default keymap holds: a key the keymap lacks (F35) is
// bound by xdotool only for the moment it is sent, and a program that reads
// it after that gets a key without a name (the marker is then sent again).
// Keys and clicks reach the program in the order they were sent, so once the
// count shows a press, everything sent before it has been handled and drawn.
class SyncMarker : public QObject {
public:
    explicit SyncMarker(CMRWnd& window) : QObject(&window), window_(window) {}
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride) &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Tools) {
            if (type == QEvent::KeyPress && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
                window_.repaint();
                ++count;
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    CMRWnd& window_;
};

}  // namespace

void StartLayoutDump(CMRWnd& window)
{
    const char* path = std::getenv(kLayoutFileEnv);
    if (!path || !*path)
        return;
    const std::string file = path;
    auto last = std::make_shared<std::string>();
    auto* marker = new SyncMarker(window);
    qApp->installEventFilter(marker);
    auto* timer = new QTimer(&window);
    QObject::connect(timer, &QTimer::timeout, &window, [&window, file, last, marker] {
        std::ostringstream out;
        DumpMainWindow(out, window);
        out << "sync\t" << marker->count << '\n' << "handed\t" << KeysHandedToModal() << '\n';
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == &window || !top->isVisible() || !top->isWindow())
                continue;
            if (auto* menu = qobject_cast<QMenu*>(top)) {
                for (const QAction* a : menu->actions())
                    if (a->isVisible() && !a->isSeparator())
                        out << "menuitem\t" << OneLine(a->text()) << '\n';
            } else if (top->windowType() == Qt::Popup) {
                out << "popup\t" << top->metaObject()->className() << '\n';
            } else if (!top->windowTitle().isEmpty()) {
                DumpDialog(out, *top);
            }
        }
        if (out.str() == *last)
            return;
        *last = out.str();
        // Whole or not at all: the test may read it at any moment.
        const std::string temporary = file + ".tmp";
        std::error_code ec;
        {
            std::ofstream f(temporary, std::ios::trunc);
            f << *last;
            if (!f.flush())
                ec = std::make_error_code(std::errc::io_error);
        }
        if (!ec)
            std::filesystem::rename(temporary, file, ec);
        if (ec)
            AddLog("layout file " + file + " not written: " + ec.message());
    });
    timer->start(kDumpIntervalMs);
}

void StartLoadHold()
{
    const char* path = std::getenv(kLoadHoldFileEnv);
    if (!path || !*path)
        return;
    const std::string file = path;
    DISPLAY::SetLoadChunkHook([file](DISPLAY& bed) {
        // Each load runs on a thread of its own: held at its first chunk only.
        thread_local bool held = false;
        if (std::exchange(held, true))
            return;
        std::error_code ec;
        while (!std::filesystem::exists(file, ec) && !bed.IsStopping() && !bed.IsCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(kHoldPollMs));
    });
}
