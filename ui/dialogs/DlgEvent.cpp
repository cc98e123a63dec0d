#include "ui/dialogs/DlgEvent.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "ui/CMRWnd.h"
#include "ui/KeyPresses.h"
#include "ui/WindowFocus.h"

CDlgEvent::CDlgEvent(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Event"));
    setObjectName(QStringLiteral("eventDialog"));
    time_ = new QLabel(this);
    time_->setProperty("childId", 1228);
    text_ = new QPlainTextEdit(this);
    text_->setObjectName(QStringLiteral("eventText"));
    text_->setProperty("childId", 1000);
    text_->installEventFilter(this);
    delete_ = new QPushButton(QStringLiteral("Delete"), this);
    delete_->setProperty("childId", ID_EVENT_DELETE);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    save_->setProperty("childId", ID_EVENT_SAVE);
    save_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setProperty("childId", ID_EVENT_CANCEL);
    for (QPushButton* b : {delete_, cancel})
        b->setAutoDefault(false);
    for (QPushButton* b : {delete_, save_, cancel})
        b->installEventFilter(this);
    connect(delete_, &QPushButton::clicked, this, &CDlgEvent::Delete);
    connect(save_, &QPushButton::clicked, this, &CDlgEvent::Save);
    connect(cancel, &QPushButton::clicked, this, &CDlgEvent::Cancel);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(delete_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(time_);
    layout->addWidget(text_, 1);
    layout->addLayout(buttons);
    resize(360, 160);
    setFocusProxy(text_);
    hide();
}

CDlgEvent::~CDlgEvent() = default;

void CDlgEvent::Edit(std::unique_ptr<STR> fresh, const REC* existing)
{
    // A new event still shown from before is dropped as by Cancel.
    fresh_ = std::move(fresh);
    ref_ = EventRef{};
    inTrack_ = false;
    DISPLAY* bed = App().CurrentBed();
    std::string text;
    double t = ClockNow();
    if (bed && !fresh_ && existing && FindEvent(*bed, existing, ref_) && EventStillThere(*bed, ref_, &text)) {
        inTrack_ = true;
        t = ref_.time;
    } else if (fresh_) {
        text = fresh_->text;
        t = fresh_->dt;
    }
    time_->setText(bed ? QString::fromStdString(bed->FormatLocalTime(t, 3, "-", ":", " ")) : QString());
    delete_->setVisible(inTrack_);
    text_->setPlainText(QString::fromStdString(text));
    text_->selectAll();
    text_->ensureCursorVisible();
    show();
    raise();
    activateWindow();
    text_->setFocus();
    // The keyboard comes over with the Enter that opened the dialog, not
    // once its first frame is drawn: what is typed next is the note. Keys
    // already on their way to the window are handed over (ui/WindowFocus.h).
    if (QWidget* opener = parentWidget() ? parentWidget()->window() : nullptr)
        MoveKeyboard(*opener, *this);
}

void CDlgEvent::Save()
{
    const std::string text = text_->toPlainText().toStdString();
    if (DISPLAY* bed = App().CurrentBed()) {
        if (fresh_)
            SaveEvent(*bed, std::move(fresh_), nullptr, text);
        else if (inTrack_)
            SaveEvent(*bed, nullptr, &ref_, text);
    }
    Finish();
    RefreshEventsPane(true);
}

void CDlgEvent::Cancel()
{
    Finish();
}

void CDlgEvent::reject()
{
    Finish();
}

void CDlgEvent::Delete()
{
    if (!inTrack_)
        return;
    if (DISPLAY* bed = App().CurrentBed())
        DeleteEvent(*bed, ref_);
    Finish();
    RefreshEventsPane(false);
}

void CDlgEvent::Finish()
{
    fresh_.reset();
    ref_ = EventRef{};
    inTrack_ = false;
    hide();
}

void CDlgEvent::RefreshEventsPane(bool showPane)
{
    CMRWnd* w = qobject_cast<CMRWnd*>(parentWidget());
    if (!w)
        w = CMRWnd::Instance();
    if (!w)
        return;
    if (showPane && !App().monitorView)
        w->ShowSidePane(PaneMode::Events);
    w->PostEventsRefill(0);
}

bool CDlgEvent::eventFilter(QObject* watched, QEvent* e)
{
    // Enter in the text saves (Shift+Enter still breaks the line), on a new
    // press only: the Enter that showed the dialog, still held, repeats
    // into it and saves nothing.
    // On a button Enter clicks it, also on a new press only.
    if (e->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(e);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && watched == text_ && !(key->modifiers() & Qt::ShiftModifier)) {
            if (IsNewPress(*key))
                Save();
            return true;
        }
        if (enter && watched != text_ && !IsNewPress(*key))
            return true;
    }
    return QDialog::eventFilter(watched, e);
}
