#include "ui/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTreeView>

#include <algorithm>

#include "core/Log.h"
#include "ui/ScreenFit.h"

namespace {

bool OnGuiThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

QMessageBox::Icon IconOf(unsigned style)
{
    switch (style & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

struct ButtonSet {
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton first;
    QMessageBox::StandardButton second;
};

ButtonSet ButtonsOf(unsigned style)
{
    switch (style & MB_TYPEMASK) {
    case MB_OKCANCEL: return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case MB_YESNOCANCEL:
        return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes, QMessageBox::No};
    case MB_YESNO: return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case MB_RETRYCANCEL: return {QMessageBox::Retry | QMessageBox::Cancel, QMessageBox::Retry, QMessageBox::Cancel};
    default: return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
    }
}

int AnswerOf(int button)
{
    switch (button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Retry: return IDRETRY;
    default: return IDCANCEL;
    }
}

QString TitleOf(const std::string& caption)
{
    return caption.empty() ? QApplication::applicationName() : QString::fromStdString(caption);
}

// Qt's own file dialog sizes its detail columns for short samples
// ("128.88 GB"), which cuts longer sizes ("999.90 MiB") and dates: the
// size, type and date columns fit what they show and the name column takes
// the rest of the view (a native dialog has no such view and is left as it is).
void FitFileColumns(QFileDialog& dialog)
{
    auto* tree = dialog.findChild<QTreeView*>("treeView");
    if (!tree)
        return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(std::max(header->minimumSectionSize(), 40));
    for (int i = 0; i < header->count(); ++i)
        header->setSectionResizeMode(i, i == 0 ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
}

}  // namespace

namespace {

// A message text with a zero-width space after path separators and other
// punctuation inside long runs without a space, and after every 48 characters
// where a run has none, so that a long path or name wraps inside the box
// instead of making it wider than the screen. Short words are left as they are.
QString BreakableText(const QString& text)
{
    constexpr int kBreakAfterSeparator = 24, kBreakAnyway = 48;
    const QChar zeroWidthSpace(0x200B);
    QString out;
    out.reserve(text.size() + text.size() / 16);
    int sinceBreak = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        out += c;
        if (c.isSpace() || c == zeroWidthSpace) {
            sinceBreak = 0;
            continue;
        }
        ++sinceBreak;
        if (c.isHighSurrogate() || i + 1 == text.size() || text[i + 1].isSpace() || text[i + 1].isMark())
            continue;
        const bool separator = c == '/' || c == '\\' || c == '_' || c == '-' || c == '.' || c == ',' || c == ':' ||
                               c == ';' || c == '=' || c == '&' || c == '?';
        if ((separator && sinceBreak >= kBreakAfterSeparator) || sinceBreak >= kBreakAnyway) {
            out += zeroWidthSpace;
            sinceBreak = 0;
        }
    }
    return out;
}

// A message box centred on the window it opens over and kept inside the
// screen's available area. Qt places a dialog before the box has sized itself
// to its text (that happens as it is shown), so a long text left it off
// centre and partly outside the window or the screen: it is placed again
// once it has its size.
class CentredMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e);
        const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
        const QRect area = AvailableArea(over ? *over : *this);
        const QRect target = over && over->isVisible() && !over->isMinimized() ? over->frameGeometry() : area;
        QRect box = frameGeometry();
        box.moveCenter(target.center());
        move(box.topLeft() - (frameGeometry().topLeft() - pos()));
        FitIntoScreen(*this);
    }
};

// The window a box or file dialog opens over: the modal dialog that shows
// (the one that asked, also when a worker of it asks later), else the
// active window, else the program's shown window (a box that comes before
// the window is active still opens over it).
QWidget* PromptParent()
{
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !w->isMinimized() && w->windowType() == Qt::Window)
            return w;
    return nullptr;
}

}  // namespace

int QtPrompts::MessageBox(const std::string& text, const std::string& caption, unsigned style)
{
    if (!OnGuiThread()) {
        // A worker never waits for the user: the GUI thread may be joining it.
        // The message is shown without waiting and the default answer taken.
        AddLog(caption.empty() ? text : caption + ": " + text);
        if (qApp) {
            const QString qtext = BreakableText(QString::fromStdString(text)), title = TitleOf(caption);
            const QMessageBox::Icon icon = IconOf(style);
            QMetaObject::invokeMethod(
                qApp,
                [qtext, title, icon] {
                    auto* box = new CentredMessageBox(icon, title, qtext, QMessageBox::Ok, PromptParent());
                    box->setAttribute(Qt::WA_DeleteOnClose);
                    box->open();
                },
                Qt::QueuedConnection);
        }
        return DefaultMessageBoxAnswer(style);
    }
    const ButtonSet set = ButtonsOf(style);
    CentredMessageBox box(IconOf(style), TitleOf(caption), BreakableText(QString::fromStdString(text)), set.buttons,
                          PromptParent());
    box.setDefaultButton((style & MB_DEFBUTTON2) ? set.second : set.first);
    const int result = box.exec();
    // A box closed without a button (or ended with the program) is Cancel
    // where there is one, else No, else OK: never a Yes nobody gave.
    if (result == QMessageBox::Escape || result == 0 || !set.buttons.testFlag(QMessageBox::StandardButton(result))) {
        if (set.buttons.testFlag(QMessageBox::Cancel))
            return IDCANCEL;
        return set.buttons.testFlag(QMessageBox::No) ? IDNO : IDOK;
    }
    return AnswerOf(result);
}

FileDialogAnswer QtPrompts::FileDialog(const FileDialogRequest& request)
{
    if (!OnGuiThread())
        return {};
    QWidget* parent = PromptParent();
    const QString title = QString::fromStdString(request.title);
    const QString filter = QString::fromStdString(ToQtFileFilter(request.filter));
    const QString initial = QString::fromStdString(request.initialPath);
    // The entry chosen at start.
    const QStringList entries = filter.split(";;");
    QString selected;
    if (request.filterIndex >= 1 && request.filterIndex <= entries.size())
        selected = entries[request.filterIndex - 1];
    QFileDialog dialog(parent, title, initial, filter);
    switch (request.kind) {
    case FileDialogRequest::Kind::Open: dialog.setFileMode(QFileDialog::ExistingFile); break;
    case FileDialogRequest::Kind::OpenMany: dialog.setFileMode(QFileDialog::ExistingFiles); break;
    case FileDialogRequest::Kind::Save: dialog.setAcceptMode(QFileDialog::AcceptSave); break;
    case FileDialogRequest::Kind::Folder:
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        break;
    }
    if (!selected.isEmpty())
        dialog.selectNameFilter(selected);
    FitFileColumns(dialog);
    FileDialogAnswer out;
    if (dialog.exec() == QDialog::Accepted) {
        const QStringList chosen = dialog.selectedFiles();
        for (const QString& path : chosen) {
            out.paths.push_back(path.toStdString());
            if (request.kind != FileDialogRequest::Kind::OpenMany)
                break;
        }
        selected = dialog.selectedNameFilter();
    }
    // The entry chosen when the dialog closed.
    out.filterIndex = static_cast<int>(entries.indexOf(selected)) + 1;
    return out;
}

void InstallQtPrompts()
{
    SetPrompts(std::make_shared<QtPrompts>());
}
