// The small dialogs of the main window, offscreen: what each shows when it
// opens, what its OK refuses (with which message) and what it hands back.
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackNames.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include "ui/dialogs/DlgEditDev.h"
#include "ui/dialogs/DlgEditTrk.h"
#include "ui/dialogs/DlgFDAInfo.h"
#include "ui/dialogs/DlgID.h"
#include "ui/dialogs/DlgInput.h"
#include "ui/dialogs/DlgInputNumber.h"
#include "ui/dialogs/DlgTimeShift.h"
#include "ui/dialogs/ImageButton.h"

using medra::test::FakeDevice;

namespace {

// Each test answers the message boxes and reads what they said.
class PromptDialogs : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so the message list starts empty there.
    // Within one test it keeps growing, which is why the loops below clear it on each pass.
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previous;
    // SetPrompts hands back the handler it replaces. TearDown puts that one back, so tests that
    // run later in the same process do not end up talking to this script.
    void SetUp() override { previous = SetPrompts(prompts); }
    void TearDown() override { SetPrompts(previous); }
    // Copies out just the texts, in the order they are stored, so a test can compare the whole
    // list at once. An equal list proves both that the expected message came and that no second
    // one did.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : prompts->messages)
            texts.push_back(m.text);
        return texts;
    }
};

// A bed with two devices (one named, one known by its model only) and
// tracks of each.
struct TwoDeviceBed {
    // The devices store the address of this member, so a TwoDeviceBed has to stay where it was
    // built. A copy would hold devices that still point at the first bed.
    DISPLAY bed{"Bed1", SectionMap()};
    FakeDevice* monitor = new FakeDevice("Monitor");
    FakeDevice* pump = new FakeDevice("PumpModel");
    TRACK *ecg = nullptr, *pleth = nullptr, *hr = nullptr, *rate = nullptr;
    TwoDeviceBed()
    {
        // Only the monitor gets a name. The pump is left with its model alone, which the device
        // name test relies on when it expects "PumpModel" to count as used.
        monitor->name = "Mon";
        // The casts give both pointers one common type, which the braced list needs to be deduced.
        for (DEVICE* d : {static_cast<DEVICE*>(monitor), static_cast<DEVICE*>(pump)}) {
            d->bed = &bed;
            bed.AddDevice(d);
        }
        ecg = Add(monitor, REC_WAV, "ECG_II", "mV", -2, 2, 0xFF00FF00);
        pleth = Add(monitor, REC_WAV, "PLETH", "%", 0, 100, 0xFF00FFFF);
        hr = Add(monitor, REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00);
        rate = Add(pump, REC_NUM, "RATE", "ml/h", 0, 50, 0xFFFFFF00);
        // Gain 0.5 and offset 1 differ from the 1 and 0 that the dialog shows for tracks left
        // alone, so copying from this track makes a visible change.
        pleth->gain = 0.5;
        pleth->offset = 1;
        pleth->montype = 0;
        // The table of types may be empty, and then begin() must not be dereferenced; the type
        // stays 0 in that case.
        if (!MonTypeNames().empty())
            pleth->montype = MonTypeNames().begin()->first;
        // Tracks join the shown order with their first record; these have none.
        bed.SetTrackOrder({ecg, pleth, hr, rate});
    }
    // Creates the track, registers it with the bed and returns the same pointer, so the tests can
    // change its fields directly afterwards.
    TRACK* Add(DEVICE* d, uint8_t kind, const char* name, const char* unit, float lo, float hi, uint32_t colour)
    {
        auto* t = new TRACK(&bed, d, kind, name, unit, lo, hi, colour, 0);
        bed.AddTrack(t);
        return t;
    }
};

// Types the characters into the widget as key presses (validators apply).
void TypeKeys(QWidget* w, const std::string& text)
{
    // One event per character, with key code 0 and the character carried only as the event's text.
    // A character that the field refuses is dropped alone and the next ones still arrive: "4a5-"
    // leaves "45". Characters are read as Latin-1, so UTF-8 sequences do not belong here.
    for (char c : text) {
        const QString s(QChar::fromLatin1(c));
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, s);
        QApplication::sendEvent(w, &press);
    }
}

void PressBackspace(QWidget* w)
{
    // Unlike the typed characters, this press has no text: the line edit recognises it by its key
    // code.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(w, &press);
}

EditTrackFields FieldsOf(TRACK& t)
{
    // The height is set by hand to a known value inside the accepted 20 to 1000, so that OK is not
    // refused because of it in tests that look at something else.
    EditTrackFields f = EditTrackFieldsOf(t);
    f.height = 60;
    return f;
}

}  // namespace

TEST_F(PromptDialogs, InputShowsTitlePromptAndTextAndHandsBackTheEdit)
{
    CDlgInput dlg(nullptr, "Bed Name", "Enter new bed name", "Bed1");
    EXPECT_EQ(dlg.windowTitle(), "Bed Name");
    EXPECT_EQ(dlg.promptLabel->text(), "Enter new bed name");
    EXPECT_EQ(dlg.edit->text(), "Bed1");
    // The two escaped bytes are one letter in UTF-8. The dialog has to hand back the same bytes,
    // so a conversion through a narrower character set would show up here.
    dlg.edit->setText(QString::fromUtf8("Bett \xC3\xA4"));
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.text, "Bett \xC3\xA4");
    // An empty title falls back to the program's name.
    CDlgInput untitled(nullptr, "", "p", "");
    EXPECT_EQ(untitled.windowTitle(), "MedraRecorder");
}

TEST_F(PromptDialogs, InputNumberTakesDigitsOnlyAndRefusesNoNumber)
{
    // The limit of 20 stands only in the prompt text. The dialog does not enforce it, as the 19
    // accepted further down shows, so a minimum is left to the code that opens it.
    CDlgInputNumber dlg(nullptr, "Enter new height.\nIt should be >= 20 pixels", "MedraRecorder", 20, "pixels");
    EXPECT_EQ(dlg.windowTitle(), "MedraRecorder");
    EXPECT_TRUE(dlg.promptText->isReadOnly());
    EXPECT_EQ(dlg.promptText->toPlainText(), "Enter new height.\nIt should be >= 20 pixels");
    EXPECT_EQ(dlg.unitLabel->text(), "pixels");
    EXPECT_EQ(dlg.edit->text(), "20");
    // Typing adds to what is there, so the initial "20" has to go first.
    dlg.edit->clear();
    TypeKeys(dlg.edit, "4a5-");
    EXPECT_EQ(dlg.edit->text(), "45") << "letters and signs cannot be typed";

    dlg.edit->clear();
    dlg.accept();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Please enter a number."});
    // The same dialog goes on after the refusal: a refused OK leaves it usable, and a second
    // accept with a number succeeds.
    dlg.edit->setText("19");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.value, 19);

    // Three digits before the point leave twelve after it: the thirteenth decimal is a 6, so the
    // twelfth is rounded up from 5 to 6.
    CDlgInputNumber fraction(nullptr, "p", "t", 123.456789012345678, "u");
    EXPECT_EQ(fraction.edit->text(), "123.456789012346") << "15 significant digits";
}

TEST_F(PromptDialogs, TimeShiftShowsTheLocalStartAndRollsDaysOver)
{
    DISPLAY bed("Bed1", SectionMap());
    // 2020-02-10 08:30:15.25 local time, one hour east of UTC.
    bed.SetUtcOffset(-3600);
    const double start = 1581323415.25 - 3600;  // 2020-02-10 08:30:15.25 UTC minus the hour
    bed.SetTimeRange(start, start + 60);
    CDlgTimeShift dlg(nullptr, &bed);
    EXPECT_EQ(dlg.windowTitle(), "Time Shift");
    const char* expected[] = {"2020", "2", "10", "8", "30", "15.25"};
    // The expected texts follow the dialog's field order, year to seconds. Both columns start out
    // equal, and only the second can be edited.
    for (int f = 0; f < CDlgTimeShift::kFieldCount; ++f) {
        EXPECT_EQ(dlg.current[size_t(f)]->text(), expected[f]) << f;
        EXPECT_EQ(dlg.next[size_t(f)]->text(), expected[f]) << f;
        EXPECT_TRUE(dlg.current[size_t(f)]->isReadOnly());
        EXPECT_FALSE(dlg.next[size_t(f)]->isReadOnly());
    }
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_NEAR(dlg.newStartTime, start, 1e-6) << "OK without a change gives back the start";

    // 2020-02-30 is 2020-03-01 at the same clock time.
    CDlgTimeShift roll(nullptr, &bed);
    // The day check allows 1 to 31 whatever the month, so 30 passes in February. 2020 is a leap
    // year with 29 days in that month, so the date rolls on to 1 March, 20 days after the 10th.
    roll.next[CDlgTimeShift::kDay]->setText("30");
    roll.accept();
    ASSERT_EQ(roll.result(), QDialog::Accepted);
    EXPECT_NEAR(roll.newStartTime, start + 20 * 86400.0, 1e-6);

    // Seconds with many decimals read as milliseconds; left as they are,
    // they keep every digit.
    DISPLAY fine("Bed2", SectionMap());
    // The shown 58.546 is about 0.0001 s away from the real 58.5458962. That is far more than the
    // 1e-6 allowed below, so a dialog that read the seconds back from its own text would fail
    // here.
    const double odd = 1581323400 + 58.5458962;
    fine.SetTimeRange(odd, odd + 60);
    CDlgTimeShift shown(nullptr, &fine);
    EXPECT_EQ(shown.next[CDlgTimeShift::kSeconds]->text(), "58.546");
    // Changing the hour makes the dialog compute a new time, while the seconds field stays as it
    // was filled.
    shown.next[CDlgTimeShift::kHour]->setText(QString::number(shown.next[CDlgTimeShift::kHour]->text().toInt() + 1));
    shown.accept();
    ASSERT_EQ(shown.result(), QDialog::Accepted);
    EXPECT_NEAR(shown.newStartTime, odd + 3600, 1e-6);
}

TEST_F(PromptDialogs, TimeShiftRefusesFieldsOutOfRange)
{
    DISPLAY bed("Bed1", SectionMap());
    bed.SetTimeRange(1581323415, 1581323475);
    struct Case {
        int field;
        const char* text;
        const char* message;  // empty: accepted
    };
    // Each row changes one field and leaves the others at the bed's start, so the message can only
    // come from that field. 59.9999 and 60 lie on either side of the upper limit for seconds, and
    // an empty hour is refused, not read as 0.
    const Case cases[] = {
        {CDlgTimeShift::kSeconds, "59.9999", ""},
        {CDlgTimeShift::kSeconds, "60", "Please enter a number between 0 and 59.9999."},
        {CDlgTimeShift::kMonth, "13", "Please enter an integer between 1 and 12."},
        {CDlgTimeShift::kYear, "1969", "Please enter an integer between 1970 and 2200."},
        {CDlgTimeShift::kHour, "", "Please enter an integer between 0 and 23."},
        {CDlgTimeShift::kDay, "0", "Please enter an integer between 1 and 31."},
    };
    for (const Case& c : cases) {
        prompts->messages.clear();
        // A new dialog for each row, so that neither the text nor the result of the row before
        // carries over.
        CDlgTimeShift dlg(nullptr, &bed);
        dlg.next[size_t(c.field)]->setText(c.text);
        dlg.accept();
        if (*c.message) {
            EXPECT_NE(dlg.result(), QDialog::Accepted) << c.text;
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.text;
            EXPECT_TRUE(prompts->messages.empty());
        }
    }
    // Without a bed every field is 0 and the year check keeps the dialog open.
    prompts->messages.clear();
    // A null bed is allowed. Month 0 and day 0 are out of range as well, yet exactly one message
    // is expected: the check stops at the first bad field, the year.
    CDlgTimeShift none(nullptr, nullptr);
    EXPECT_EQ(none.current[CDlgTimeShift::kYear]->text(), "0");
    none.accept();
    EXPECT_NE(none.result(), QDialog::Accepted);
    EXPECT_EQ(Messages(), std::vector<std::string>{"Please enter an integer between 1970 and 2200."});
}

TEST_F(PromptDialogs, EditDeviceRefusesBadAndUsedNames)
{
    TwoDeviceBed b;
    struct Case {
        const char* name;
        const char* message;     // empty: accepted
        // The default lets rows give just two values. It is filled in only where the dialog hands
        // back something other than what was entered.
        const char* taken = "";  // the name taken when it is not `name`
    };
    // A name is taken as the configuration reads the device's section back:
    // blanks and tabs at its end dropped.
    const Case cases[] = {
        {"Mon", ""},                          // its own name
        {"PumpModel", "Already used name!"},  // the other device has no name: its model counts
        {"PumpModel  ", "Already used name!"},
        {"A/B", "DEVICE name is not valid"},
        {"Tab\there", "DEVICE name is not valid"},
        {"New monitor", ""},
        {" New monitor\t ", "", " New monitor"},
    };
    for (const Case& c : cases) {
        prompts->messages.clear();
        // The dialog gets the name to show separately from the device, as the empty name passed
        // after the loop also shows. The device itself tells it whose name does not count as used.
        CDlgEditDev dlg(nullptr, &b.bed, b.monitor, b.monitor->name);
        EXPECT_EQ(dlg.windowTitle(), "Edit Device");
        EXPECT_EQ(dlg.edit->text(), "Mon");
        dlg.edit->setText(c.name);
        dlg.accept();
        if (*c.message) {
            EXPECT_NE(dlg.result(), QDialog::Accepted) << c.name;
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        } else {
            EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.name;
            // Only the end is trimmed: " New monitor\t " comes back as " New monitor", with its
            // leading blank. The tab at the end is no obstacle, although one inside a name is
            // refused.
            EXPECT_EQ(dlg.name, *c.taken ? c.taken : c.name);
            EXPECT_TRUE(prompts->messages.empty());
        }
    }
    CDlgEditDev dlg(nullptr, &b.bed, b.monitor, "");
    // The text has 21 digits, one more than fits, so the last key press must have no effect.
    TypeKeys(dlg.edit, "123456789012345678901");
    EXPECT_EQ(dlg.edit->text().size(), 20) << "a 21st character cannot be entered";
}

TEST_F(PromptDialogs, EditTrackLoadsAWaveTrackAndCopiesPropertiesOfAnother)
{
    TwoDeviceBed b;
    CDlgEditTrk dlg(nullptr, &b.bed, FieldsOf(*b.ecg));
    EXPECT_EQ(dlg.windowTitle(), "Edit Track");
    EXPECT_EQ(dlg.name->text(), "ECG_II");
    EXPECT_EQ(dlg.height->text(), "60");
    EXPECT_EQ(dlg.curUnit->text(), "mV");
    EXPECT_EQ(dlg.newUnit->text(), "mV");
    EXPECT_EQ(dlg.curMax->text(), "2");
    EXPECT_EQ(dlg.newMin->text(), "-2");
    EXPECT_TRUE(dlg.curGain->isReadOnly());
    EXPECT_TRUE(dlg.newGain->isEnabled());
    EXPECT_EQ(dlg.newGain->text(), "1");
    // No type is selected for this track; index -1 is how a combo box says so.
    EXPECT_EQ(dlg.monType->currentIndex(), -1);
    // The same device's waveform tracks, sorted, the edited one among them.
    ASSERT_EQ(dlg.copyFrom->count(), 2);
    EXPECT_EQ(dlg.copyFrom->itemText(0), "ECG_II");
    EXPECT_EQ(dlg.copyFrom->itemText(1), "PLETH");
    EXPECT_EQ(int(dlg.monType->count()), int(MonTypeNames().size()));

    // Choosing an entry copies its properties at once, with no further button. The list is sorted,
    // so index 1 is PLETH.
    dlg.copyFrom->setCurrentIndex(1);
    EXPECT_EQ(dlg.name->text(), "ECG_II") << "the name is not copied";
    EXPECT_EQ(dlg.height->text(), "60") << "nor the height";
    EXPECT_EQ(dlg.newUnit->text(), "%");
    EXPECT_EQ(dlg.newMax->text(), "100");
    EXPECT_EQ(dlg.newGain->text(), "0.5");
    EXPECT_EQ(dlg.newOffset->text(), "1");
    // The track's colour is 0xFF00FFFF; the button gives it back without the top byte.
    EXPECT_EQ(dlg.colour->Colour(), 0x00FFFFu);
    // The lookup gives a null pointer for a type without a name, as when the table is empty; there
    // is nothing to compare then.
    if (const std::string* type = MonTypeName(b.pleth->montype))
        EXPECT_EQ(dlg.monType->currentText().toStdString(), *type);
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The fields carry the gain as text, not as a number, and hold the copied values only after an
    // accepted OK.
    EXPECT_EQ(dlg.fields.unit, "%");
    EXPECT_EQ(dlg.fields.gain, "0.5");
    EXPECT_EQ(dlg.fields.colour, 0x00FFFFu);
    EXPECT_EQ(dlg.fields.height, 60);
}

TEST_F(PromptDialogs, EditTrackOfANumericTrackOffersNoGain)
{
    TwoDeviceBed b;
    // A gain other than 1 is needed here: the dialog shows 1 all the same, and the last check can
    // tell whether that 1 was written back over the 3.
    b.hr->gain = 3;
    CDlgEditTrk dlg(nullptr, &b.bed, FieldsOf(*b.hr));
    EXPECT_EQ(dlg.newGain->text(), "1");
    EXPECT_EQ(dlg.newOffset->text(), "0");
    EXPECT_FALSE(dlg.newGain->isEnabled());
    EXPECT_FALSE(dlg.newOffset->isEnabled());
    dlg.accept();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // Applied, the track keeps its own gain: the entered one does not count for
    // a track without waveform records.
    ApplyTrackEdit(*b.hr, dlg.fields);
    EXPECT_EQ(b.hr->gain, 3);
}

TEST_F(PromptDialogs, EditTrackChecksHeightNameAndRange)
{
    TwoDeviceBed b;
    struct Case {
        const char* name;
        const char* height;
        const char* max;
        const char* min;
        // The messages and the outcome are separate columns because a message does not always mean
        // a refusal: the row with the name already used warns and is still accepted.
        std::vector<std::string> messages;
        bool accepted;
    };
    const std::string same =
        "There is a track with the same name. When you press OK, the two tracks are merged and the data is "
        "overlapped when you save";
    // 19 and 1001 lie just outside the allowed heights. Equal limits pass, and only a maximum
    // below the minimum is refused. An empty maximum is not taken as 0, since 0 against a minimum
    // of 5 would be refused. Names are compared within one device, so RATE on the pump raises no
    // warning.
    const Case cases[] = {
        {"ECG_II", "19", "2", "-2", {"Please enter an integer between 20 and 1000."}, false},
        {"ECG_II", "1001", "2", "-2", {"Please enter an integer between 20 and 1000."}, false},
        {"ECG_II", "20", "2", "-2", {}, true},
        {"ECG:II", "60", "2", "-2", {"Track name is not valid"}, false},
        {"PLETH", "60", "2", "-2", {same}, true},  // a warning only
        {"RATE", "60", "2", "-2", {}, true},       // another device's track
        {"ECG_II", "60", "1", "2", {"maxval < minval"}, false},
        {"ECG_II", "60", "2", "2", {}, true},
        {"ECG_II", "60", "", "5", {}, true},
        {"", "60", "2", "-2", {}, true},  // the caller then changes nothing
    };
    for (const Case& c : cases) {
        prompts->messages.clear();
        CDlgEditTrk dlg(nullptr, &b.bed, FieldsOf(*b.ecg));
        dlg.name->setText(c.name);
        dlg.height->setText(c.height);
        dlg.newMax->setText(c.max);
        dlg.newMin->setText(c.min);
        dlg.accept();
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.name << " " << c.height;
        EXPECT_EQ(Messages(), c.messages) << c.name << " " << c.height;
    }
}

// The gain and offset are shown in full and, unless edited, come back as the
// very numbers: renaming a track leaves every sample as it was, even with a
// gain far below what six decimals show. A gain that would make every
// sample one value is refused with a message.
TEST_F(PromptDialogs, EditTrackKeepsTheExactGainAndRefusesOneThatFlattens)
{
    // With six decimals 1e-7 would read as 0.000000, and the second value needs 17 significant
    // digits to come back as the same double.
    const double gains[] = {1e-7, 0.0062232245762606385};
    for (const double gain : gains) {
        SCOPED_TRACE(gain);
        TwoDeviceBed b;
        b.ecg->gain = gain;
        b.ecg->offset = 0.1;
        std::vector<float> samples;
        for (int i = 0; i < 6000; ++i)
            samples.push_back(float(double((i * 37) % 4001 - 2000) * gain + 0.1));
        // The gain counts only for a track with waveform records, so without this one neither the
        // refusal nor the exact gain would be tested. The samples are whole numbers from -2000 to
        // 2000 times the gain, plus the offset: the first is -2000 * gain + 0.1.
        b.ecg->AddRec(std::make_unique<WAV>(1000, samples, 500.0f), true);

        prompts->messages.clear();
        CDlgEditTrk flat(nullptr, &b.bed, FieldsOf(*b.ecg));
        // The value is tiny but not zero, so a check for zero alone would let it through.
        flat.newGain->setText("1e-300");
        flat.accept();
        EXPECT_NE(flat.result(), QDialog::Accepted);
        EXPECT_EQ(Messages(),
                  std::vector<std::string>{"With this gain and offset every sample of the track would be one value"});

        // Only the name is edited here. The refused dialog was never applied, so the track still
        // has its first gain and offset.
        CDlgEditTrk dlg(nullptr, &b.bed, FieldsOf(*b.ecg));
        EXPECT_EQ(dlg.curMax->text(), "2");
        dlg.name->setText("ECG_RENAMED");
        dlg.accept();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        ApplyTrackEdit(*b.ecg, dlg.fields);
        EXPECT_EQ(b.ecg->name, "ECG_RENAMED");
        // Exact comparison on purpose: a gain that went through rounded text would differ in its
        // last digits, and a near match would hide that.
        EXPECT_EQ(b.ecg->gain, gain);
        EXPECT_EQ(b.ecg->offset, 0.1);
        // Stops the test if the record is gone, because the next line reads element 0.
        ASSERT_EQ(b.ecg->recs.size(), 1u);
        EXPECT_EQ(static_cast<const WAV&>(*b.ecg->recs[0]).samples, samples);

        // Applied without the dialog, a flattening gain leaves the track too.
        EditTrackFields zero = EditTrackFieldsOf(*b.ecg);
        zero.gain = "0";
        ApplyTrackEdit(*b.ecg, zero);
        EXPECT_EQ(b.ecg->gain, gain);
        EXPECT_EQ(static_cast<const WAV&>(*b.ecg->recs[0]).samples, samples);
    }
}

TEST_F(PromptDialogs, PatientIdClearsAndTakesDigitsOnly)
{
    // "UNSET" stands for no ID: the field opens empty, and Clear has nothing to clear.
    CDlgID unset(nullptr, "UNSET");
    EXPECT_EQ(unset.windowTitle(), "Patient ID");
    EXPECT_EQ(unset.edit->text(), "");
    EXPECT_FALSE(unset.clear->isEnabled());
    TypeKeys(unset.edit, "x7");
    EXPECT_EQ(unset.edit->text(), "7") << "letters cannot be typed";
    EXPECT_TRUE(unset.clear->isEnabled());
    // Clear follows the text as it changes, in both directions: the first digit enables it and
    // removing the last one disables it.
    PressBackspace(unset.edit);
    EXPECT_FALSE(unset.clear->isEnabled());

    CDlgID dlg(nullptr, "12345");
    EXPECT_EQ(dlg.edit->text(), "12345");
    EXPECT_TRUE(dlg.clear->isEnabled());
    // No accept() is called here; the click alone ends the dialog with an empty ID.
    dlg.clear->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "Clear closes at once";
    EXPECT_EQ(dlg.text, "");

    CDlgID typed(nullptr, "1");
    // The typed digits go behind the "1" already in the field, which gives "123".
    TypeKeys(typed.edit, "23");
    typed.accept();
    EXPECT_EQ(typed.text, "123");
}

TEST_F(PromptDialogs, DeviceInformationShowsItsLabelInEnglish)
{
    CDlgFDAInfo dlg(nullptr);
    EXPECT_EQ(dlg.windowTitle(), "Device Information");
    const std::string text = dlg.label->text().toStdString();
    EXPECT_EQ(text, CDlgFDAInfo::LabelText());
    for (const char* field : {"Model name: ", "Version: v1.0", "Manufacturer: ", "Serial number: "})
        EXPECT_NE(text.find(field), std::string::npos) << field;
    // Three line breaks put the four fields on four lines, with no break after the last.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST_F(PromptDialogs, ImageButtonCentresItsImagePushedOrNot)
{
    const QRect face(4, 4, 40, 20);
    const QSize image(16, 10);
    // The spare room is halved and added to the face's corner: x is 4 + (40 - 16) / 2 = 16 and y
    // is 4 + (20 - 10) / 2 = 9. Pushed, it is 5 + (38 - 16) / 2 and 5 + (18 - 10) / 2, the same
    // point.
    EXPECT_EQ(CImageButton::ImageOrigin(face, image, false, false), QPoint(16, 9));
    // Pushed, the face shrinks by a pixel on each side: the same centre.
    EXPECT_EQ(CImageButton::ImageOrigin(face, image, false, true), QPoint(16, 9));
    EXPECT_EQ(CImageButton::ImageOrigin(face, image, true, false), QPoint(16, 9));
    // Odd room: the division truncates.
    EXPECT_EQ(CImageButton::ImageOrigin(QRect(0, 0, 21, 11), image, false, false), QPoint(2, 0));

    CImageButton button;
    EXPECT_TRUE(button.LoadImage(1014));
    button.resize(60, 40);
    QImage drawn(button.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it is filled first; otherwise leftovers could be
    // taken for part of the image.
    drawn.fill(Qt::transparent);
    button.render(&drawn);
    const Canvas& img = button.Image();
    ASSERT_GT(img.Width(), 0);
    // Where the image's own pixels (its key colour left out) stand on the face.
    QPoint found(-100, -100);
    // Tries each position where the image fits completely on the drawn button, and the last match
    // wins. Without a match the starting point of -100 remains, and the centre checks at the end
    // fail.
    for (int oy = 0; oy + img.Height() <= drawn.height(); ++oy)
        for (int ox = 0; ox + img.Width() <= drawn.width(); ++ox) {
            int ink = 0, match = 0;
            for (int y = 0; y < img.Height(); ++y)
                for (int x = 0; x < img.Width(); ++x) {
                    // Drops the alpha byte, so that only the colour is compared, with the key
                    // colour here and with the drawn pixel below.
                    const uint32_t p = img.GetPixel(x, y) & 0xFFFFFF;
                    if (p == img.KeyColour())
                        continue;
                    ++ink;
                    match += (drawn.pixel(ox + x, oy + y) & 0xFFFFFF) == p;
                }
            // At least nine tenths of the image's own pixels must match, for example 90 of 100.
            // Multiplying keeps this in whole numbers. Without the test for ink, an image of key
            // colour only would match everywhere, as 0 >= 0.
            if (ink > 0 && match * 10 >= ink * 9)
                found = QPoint(ox, oy);
        }
    const QPoint centre(found.x() + img.Width() / 2, found.y() + img.Height() / 2);
    // The button is 60 by 40, so its middle is at 30, 20. Three pixels of play are allowed each
    // way.
    EXPECT_LE(std::abs(centre.x() - 30), 3) << found.x();
    EXPECT_LE(std::abs(centre.y() - 20), 3) << found.y();
}
