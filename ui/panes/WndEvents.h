// The events pane: the current bed's events as editable text, one time line
// ("YYYY-MM-DD hh:mm:ss", coloured) followed by the event's text. Typed
// times are recognised and written out in full as the user moves on; Apply
// writes the text back into the event track; Add Event starts a line for
// now; a click on a line centres the track view on its event; Preset edits
// the preset texts that the numeric keypad inserts.
#pragma once
#include <QTimer>
#include <cstdint>

#include "ui/panes/WndBar.h"

class DISPLAY;
class QTextEdit;

inline constexpr uint64_t ID_EVENTS_APPLY = 896;
inline constexpr uint64_t ID_EVENTS_ADD = 897;
inline constexpr uint64_t ID_EVENTS_PRESET = 912;
inline constexpr uint32_t kEventTimeLineColour = 0xADD5FF;  // (173, 213, 255)
inline constexpr uint32_t kEventTextColour = 0xFFFFFF;

class CWndEvents : public CWndBarList {
    Q_OBJECT
public:
    explicit CWndEvents(QWidget* parent = nullptr);
    ~CWndEvents() override;

    // Rebuilds the text from the current bed's events (unapplied edits are
    // dropped); with scrollToEnd the last event comes into view. The text is
    // written in steps of at most kRowsPerStep events (the first one now),
    // between which the window's event loop turns.
    void Refill(bool scrollToEnd);
    // Events came: only the rows of those added after the ones the text
    // shows are written, in the same steps, and the last comes into view. A
    // text that holds edits, or events that changed before the new ones
    // (removed, moved, reordered, another bed), is rebuilt instead.
    void ShowNewEvents();
    // Whether steps of writing the text are still to come.
    bool Filling() const { return stepQueued_; }
    // The rows (events) written into the text since the pane was made: the
    // work the pane's refills cost.
    uint64_t RowsWritten() const { return rowsWritten_; }
    // A step writes at most this many rows and bytes, and stops early once
    // it has used its time (after at least kMinRowsPerStep rows).
    static constexpr size_t kRowsPerStep = 250;
    static constexpr size_t kBytesPerStep = 256 * 1024;
    static constexpr size_t kMinRowsPerStep = 16;
    static constexpr int kStepBudgetMs = 20;
    void HideApplyButton();
    bool ApplyVisible() const;
    // The preset texts and the newest event, for the main window's keys.
    static bool HasPreset(int n);
    void InsertPreset(int n);
    void DeleteLastEvent();
    // The pane's commands.
    void Apply();
    void AddEventLine();
    // Recognises time lines: colours them and writes a typed time out in
    // full unless the caret is on it; other lines get the text colour.
    void Highlight();
    // Centres the track view on the event of the text line holding the
    // character at `position` (nothing for a line before the first time).
    void CentreOnLineAt(int position);

    void RecalcLayout() override;
    bool OnCommand(uint64_t commandId) override;
    int ItemHeight(int index) const override;

    QTextEdit* Editor() const { return editor_; }
    // How many events the text held when it was last rebuilt.
    int ShownEvents() const { return shownEvents_; }

protected:
    // A new current bed is shown from its first line.
    void ShowBed() override;
    void OnWheel(int delta) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    // One step of writing the text (see Refill); the next is queued while
    // events are still to be written. Nothing is written once the program
    // is ending.
    void StartFill(bool toEnd, int keptScroll);
    void FillStep();
    void QueueFillStep();

    int shownEvents_ = 0;
    // What the text shows: the events of this bed's event track up to
    // record shownRecs_ (the last of them lastShownRec_), as the track stood
    // after shownReorders_ reorders. textIsOurs_: no edit since.
    uint64_t shownBedId_ = 0;
    const void* shownTrack_ = nullptr;
    size_t shownRecs_ = 0;
    const void* lastShownRec_ = nullptr;
    uint64_t shownReorders_ = 0;
    bool textIsOurs_ = false;
    // The fill going on: start over, end in view, or the line to keep.
    bool restart_ = false;
    bool toEnd_ = false;
    bool rebuilt_ = false;
    int keptScroll_ = 0;
    bool stepQueued_ = false;
    uint64_t rowsWritten_ = 0;
    void OnTextChanged();
    void MakeEditorKeyboardOwner();

    QTextEdit* editor_ = nullptr;
    bool quiet_ = false;  // set while the pane itself changes the text
};
