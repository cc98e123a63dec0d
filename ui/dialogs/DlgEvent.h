// The event dialog ("Event"): edits the text of one event of the current
// bed at its time. A new event (Enter while recording, a click on the event
// ruler) is saved into the event track; an existing one (a click on its
// marker) is changed or deleted. Modeless; the main window owns the one
// instance and shows it through Edit.
#pragma once
#include <QDialog>
#include <memory>

#include "app/EventPresets.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class REC;
class STR;

inline constexpr int ID_EVENT_DELETE = 1021;
inline constexpr int ID_EVENT_SAVE = 1022;
inline constexpr int ID_EVENT_CANCEL = 1023;

class CDlgEvent : public QDialog {
    Q_OBJECT
public:
    explicit CDlgEvent(QWidget* parent = nullptr);
    ~CDlgEvent() override;

    // Shows the dialog for a new event (fresh, owned by the dialog until
    // Save hands it to the bed) or for an event of the current bed.
    void Edit(std::unique_ptr<STR> fresh, const REC* existing);

    void Save();
    void Cancel();
    void Delete();
    // Esc and the close box end the editing as Cancel does.
    void reject() override;

    bool InTrack() const { return inTrack_; }
    QPlainTextEdit* TextEdit() const { return text_; }
    QLabel* TimeLabel() const { return time_; }
    QPushButton* DeleteButton() const { return delete_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // Forgets the event (a new one is deleted) and hides the dialog.
    void Finish();
    // Shows the events pane and has it rebuilt from the bed.
    void RefreshEventsPane(bool showPane);

    std::unique_ptr<STR> fresh_;
    EventRef ref_;  // the existing event, found again whenever it is used
    bool inTrack_ = false;
    QLabel* time_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* save_ = nullptr;
};
