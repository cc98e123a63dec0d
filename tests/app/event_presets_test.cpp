// Keypad presets and Backspace's removal of the newest event, the events
// pane's text read into events and back, the event dialog's save and delete,
// and the preset texts' clipboard form, on a bed without a window.
#include "app/EventPresets.h"
#include "core/BedView.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Reads the texts in stored order, not time order, with the shared lock held throughout. The cast
// is unchecked, so each record in the event track must be an STR.
std::vector<std::string> Texts(const DISPLAY& bed)
{
    std::vector<std::string> out;
    const TRACK* ev = bed.GetEventTrack();
    const auto lock = ev->LockShared();
    for (const auto& r : ev->recs)
        out.push_back(static_cast<const STR*>(r.get())->text);
    return out;
}

}  // namespace

TEST(EventPresets, PresetNumbersAndTexts)
{
    // An inserted preset takes its time from the clock, so a fixed one lets dt be compared
    // exactly.
    medra::test::FakeClock clock(1700000000.0);
    SetConfig("EVT_TEXT_0", "Induction");
    SetConfig("EVT_TEXT_29", "Last");
    // Number 30 gets a text so that its refusal can come only from the range 0 to 29, not from an
    // empty text.
    SetConfig("EVT_TEXT_30", "Beyond");
    EXPECT_TRUE(HasEventPreset(0));
    EXPECT_TRUE(HasEventPreset(29));
    EXPECT_FALSE(HasEventPreset(30)) << "only 30 presets";
    EXPECT_FALSE(HasEventPreset(-1));
    EXPECT_FALSE(HasEventPreset(5)) << "empty text";

    DISPLAY bed;
    EXPECT_TRUE(InsertEventPreset(bed, 0));
    EXPECT_FALSE(InsertEventPreset(bed, 5));
    EXPECT_FALSE(InsertEventPreset(bed, 30));
    ASSERT_EQ(Texts(bed), std::vector<std::string>{"Induction"});
    EXPECT_EQ(bed.GetEventTrack()->recs[0]->dt, 1700000000.0);
    // The configuration outlives the test, so its keys are taken out again or later tests in the
    // same process would see these presets.
    auto map = GetConfigMap();
    for (const char* k : {"EVT_TEXT_0", "EVT_TEXT_29", "EVT_TEXT_30"})
        map.erase(k);
    ReplaceConfigMap(map);
}

TEST(EventPresets, DeleteLastEventTakesTheNewestByTime)
{
    DISPLAY bed;
    EXPECT_FALSE(DeleteLastEvent(bed)) << "no events";
    EXPECT_FALSE(bed.IsModified());
    TRACK* ev = bed.GetEventTrack();
    ev->AddRec(std::make_unique<STR>(30, "late"), false);
    ev->AddRec(std::make_unique<STR>(10, "early"), false);  // appended after the newest
    ev->AddRec(std::make_unique<STR>(20, "middle"), false);
    // recs[0] is "late" at time 30, the newest by time but the first stored; removing the final
    // record would take "middle" instead. Making it the active event shows that deletion also
    // clears that pointer, which would otherwise point at a removed record.
    SetActiveEvent(bed, ev->recs[0].get());
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_EQ(Texts(bed), (std::vector<std::string>{"early", "middle"}));
    EXPECT_EQ(ActiveEvent(bed), nullptr) << "a dragged event that went is dropped";
    EXPECT_TRUE(bed.IsModified());
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_FALSE(DeleteLastEvent(bed));
}

// ---------------------------------------------------------------- events as text

namespace {

constexpr double kMarch2 = 1709373903.0;  // 2024-03-02 10:05:03 UTC

// A bed whose data spans an hour from 10:05:03 local time, one hour east of UTC.
struct EventBed {
    DISPLAY bed;
    EventBed()
    {
        // The offset is what is added to local time to get UTC, so -3600 puts local time an hour
        // ahead: 09:05:03 to 10:05:03 UTC reads as 10:05:03 to 11:05:03.
        bed.SetUtcOffset(-3600);
        bed.SetTimeRange(kMarch2 - 3600, kMarch2);
    }
    void Add(double t, const std::string& text) { bed.GetEventTrack()->AddRec(std::make_unique<STR>(t, text), true); }
    // Copies the times and texts out under the lock, so a list taken before ApplyEventsText stays
    // valid after the track's records are replaced.
    std::vector<std::pair<double, std::string>> Events() const
    {
        std::vector<std::pair<double, std::string>> out;
        const TRACK* ev = bed.GetEventTrack();
        const auto lock = ev->LockShared();
        for (const auto& r : ev->recs)
            out.emplace_back(r->dt, static_cast<const STR*>(r.get())->text);
        return out;
    }
};

}  // namespace

TEST(EventsText, TimeLinesAreLocalTimeWithoutTheFraction)
{
    EventBed b;
    b.Add(kMarch2 - 3600 + 0.25, "  Intubation\r\n");
    // Added second but expected as the first block, because time 0 lies before the other event.
    b.Add(0, "untimed");
    const std::vector<EventBlock> blocks = EventBlocks(b.bed);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].timeLine, "") << "time 0 has no time line";
    EXPECT_EQ(blocks[0].text, "untimed");
    EXPECT_EQ(blocks[1].timeLine, "2024-03-02 10:05:03");
    EXPECT_EQ(blocks[1].text, "Intubation");
}

TEST(EventsText, ApplyReadsTimeLinesAndTheTextsUnderThem)
{
    const double start = kMarch2 - 3600;  // 10:05:03 local
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<double, std::string>> events;
    };
    // Expected times count from 10:05:03 local: 10:10 is 4 min 57 s later, so 297 s; 10:20 gives
    // 897 s and 10:30 gives 1497 s. Blank lines around a text do not become part of it.
    const std::vector<Case> cases = {
        {"text without a time line belongs to the start", "Note one\nline two", {{start, "Note one\nline two"}}},
        {"a full time line and a typed short one (date of the start)",
         "2024-03-02 10:10:00\nFirst\n\n10:30\r\nSecond\n",
         {{start + 297, "First"}, {start + 1497, "Second"}}},
        {"a time line without text keeps its event",
         "10:10\n\n10:20\nlater",
         {{start + 297, ""}, {start + 897, "later"}}},
        {"nothing at all", "  \n\n", {}},
    };
    for (const Case& c : cases) {
        EventBed b;
        // No case expects this event back: Apply replaces the whole list rather than adding to it,
        // so a blank text leaves the bed without events.
        b.Add(start + 5, "old");
        EXPECT_EQ(ApplyEventsText(b.bed, c.text), EventsTextResult::Applied) << c.name;
        EXPECT_EQ(b.Events(), c.events) << c.name;
        EXPECT_TRUE(b.bed.IsModified()) << c.name;
    }
}

TEST(EventsText, ATimeAnHourOutsideTheDataChangesNothing)
{
    EventBed b;
    b.Add(kMarch2 - 100, "kept");
    // The data ends at 11:05:03 local; 13:05:04 is two hours after.
    EXPECT_EQ(ApplyEventsText(b.bed, "10:20\nfine\n13:05:04\ntoo late"), EventsTextResult::OutOfRange);
    // The valid 10:20 event is not added either; one time out of range refuses the whole text.
    EXPECT_EQ(b.Events(), (std::vector<std::pair<double, std::string>>{{kMarch2 - 100, "kept"}}));
    // Within the hour after the end is still accepted.
    EXPECT_EQ(ApplyEventsText(b.bed, "12:05:00\nlate"), EventsTextResult::Applied);
}

TEST(EventsText, AnEventReadBackFromItsTextIsTheSameEvent)
{
    EventBed b;
    // Whole seconds, because a time line shows no fraction and the comparison below is exact.
    b.Add(kMarch2 - 1800, "Skin incision");
    b.Add(kMarch2 - 60, "");
    b.Add(kMarch2 - 30, "Op finished\nwell");
    std::string text;
    for (const EventBlock& e : EventBlocks(b.bed))
        text += e.timeLine + "\n" + e.text + "\n\n";
    const auto before = b.Events();
    ASSERT_EQ(ApplyEventsText(b.bed, text), EventsTextResult::Applied);
    EXPECT_EQ(b.Events(), before) << "the empty event at the end survives";
}

// The pane shows a long text cut; Apply keeps the whole text of an event
// left as shown, and takes an edited one as typed.
TEST(EventsText, ALongTextIsShownCutAndKeptWholeByApply)
{
    EventBed b;
    // 1,048,581 bytes: five for "Long " and 1 << 20 of x. It must exceed kShownEventTextBytes, or
    // nothing would be cut.
    const std::string whole = "Long " + std::string(1 << 20, 'x');
    b.Add(kMarch2 - 1800, whole);
    b.Add(kMarch2 - 900, "Short");
    const std::vector<EventBlock> blocks = EventBlocks(b.bed);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, whole.substr(0, kShownEventTextBytes) + kEventCutMark);
    EXPECT_EQ(blocks[1].text, "Short");
    std::string text;
    for (const EventBlock& e : blocks)
        text += e.timeLine + "\n" + e.text + "\n\n";
    ASSERT_EQ(ApplyEventsText(b.bed, text), EventsTextResult::Applied);
    ASSERT_EQ(b.Events().size(), 2u);
    EXPECT_EQ(b.Events()[0].second, whole);
    // The text now holds this one event, so "Short" goes too, and the long text no longer matches
    // what was shown and is replaced.
    const std::string edited = blocks[0].timeLine + "\nLong but edited\n";
    ASSERT_EQ(ApplyEventsText(b.bed, edited), EventsTextResult::Applied);
    ASSERT_EQ(b.Events().size(), 1u);
    EXPECT_EQ(b.Events()[0].second, "Long but edited");
}

// ---------------------------------------------------------------- one event

TEST(EventEdit, SaveAndDeleteFindTheEventAgain)
{
    EventBed b;
    b.Add(kMarch2 - 50, "first");
    // The pointer serves only to fill the reference. Later calls find the event through ref, which
    // lets them return false once it is gone.
    const REC* first = b.bed.GetEventTrack()->recs[0].get();
    EventRef ref;
    ASSERT_TRUE(FindEvent(b.bed, first, ref));
    // A reference without a new record rewrites the existing event, trimming the spaces and line
    // end around the text.
    EXPECT_TRUE(SaveEvent(b.bed, nullptr, &ref, "  changed\r\n"));
    EXPECT_EQ(b.Events()[0].second, "changed");

    // A new record without a reference is handed over and added; the typed text replaces its "EVT
    // #1".
    EXPECT_TRUE(SaveEvent(b.bed, std::make_unique<STR>(kMarch2 - 10, "EVT #1"), nullptr, "Ephedrine\n"));
    ASSERT_EQ(b.Events().size(), 2u);
    EXPECT_EQ(b.Events()[1], (std::pair<double, std::string>{kMarch2 - 10, "Ephedrine"}));

    EXPECT_TRUE(DeleteEvent(b.bed, ref));
    EXPECT_EQ(b.Events().size(), 1u);
    EXPECT_FALSE(DeleteEvent(b.bed, ref)) << "gone already";
    EXPECT_FALSE(SaveEvent(b.bed, nullptr, &ref, "x")) << "a vanished event is not written to";
    EventRef other = ref;
    other.bedId = ref.bedId + 1000;
    EXPECT_FALSE(EventStillThere(b.bed, other)) << "another bed's event";
}

// ---------------------------------------------------------------- preset texts

TEST(PresetTexts, CopyAllCleansAndJoinsTheTexts)
{
    EventPresetTexts texts;
    texts[0] = "a\r\n\r\n\r\nb";
    texts[1] = "\r\n\r\nsecond\r\n";
    texts[3] = "fourth";
    // The call cleans the array in place as well as joining it. A blank line separates the parts,
    // so one left inside a text would split it in two when pasted back.
    const std::string joined = PresetsToClipboardText(texts);
    EXPECT_EQ(texts[0], "a\r\nb") << "blank lines inside fold to one line break";
    EXPECT_EQ(texts[1], "second");
    EXPECT_EQ(joined, "a\r\nb\r\n\r\nsecond\r\n\r\n\r\n\r\nfourth")
        << "the empty third text stays a part; the empty ones at the end go";
}

TEST(PresetTexts, PasteAllSetsAsManyTextsAsThereAreParts)
{
    EventPresetTexts texts;
    texts.fill("old");
    // A single line break stays inside a part and a blank line ends it, so this makes three parts.
    // The fourth text has no part and keeps "old" instead of being cleared.
    PresetsFromClipboardText("\r\none\r\n\r\ntwo\r\nlines\r\n\r\nthree\r\n", texts);
    EXPECT_EQ(texts[0], "one");
    EXPECT_EQ(texts[1], "two\r\nlines");
    EXPECT_EQ(texts[2], "three");
    EXPECT_EQ(texts[3], "old");

    std::string forty;
    // Forty parts for 30 presets: part 29 fills the last one, and parts 30 to 39 have nowhere to
    // go.
    for (int k = 0; k < 40; ++k)
        forty += (k ? "\r\n\r\n" : "") + std::to_string(k);
    PresetsFromClipboardText(forty, texts);
    EXPECT_EQ(texts[29], "29");

    PresetsFromClipboardText("", texts);
    EXPECT_EQ(texts[0], "0") << "an empty clipboard changes nothing";
    // Trimming works from both ends, and a text made only of the trimmed character must come out
    // empty.
    EXPECT_EQ(TrimChar("xxaxx", 'x'), "a");
    EXPECT_EQ(TrimChar("xxx", 'x'), "");
}

TEST(PresetTexts, StoringKeepsTheStoredTextOfAnEmptiedField)
{
    SetConfig("EVT_TEXT_7", "Stored");
    EventPresetTexts texts = LoadEventPresets();
    EXPECT_EQ(texts[7], "Stored");
    texts[7].clear();
    texts[8] = "New";
    // Empty fields are skipped when storing, so clearing text 7 leaves "Stored" in the
    // configuration while the filled text 8 is written. A preset can be changed this way but not
    // removed.
    StoreEventPresets(texts);
    EXPECT_EQ(GetConfig("EVT_TEXT_7"), "Stored");
    EXPECT_EQ(GetConfig("EVT_TEXT_8"), "New");
    const EventPresetTexts defaults = DefaultEventPresets();
    EXPECT_EQ(defaults[0], "Intubation");
    EXPECT_EQ(defaults[5], "Extubation");
    EXPECT_EQ(defaults[6], "");
    auto map = GetConfigMap();
    map.erase("EVT_TEXT_7");
    map.erase("EVT_TEXT_8");
    ReplaceConfigMap(map);
}
