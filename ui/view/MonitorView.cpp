/*
 * Draws a bed as a monitor screen at its play time: wave rows with their numerics in the last
 * column, the newest events below them in that column, and a grid of the remaining numerics to the
 * left. Paint first gathers the recent values into a map by monitor type and picks the waves, with
 * the track list locked, then works out one scale for all heights, and only then draws. Taking a
 * numeric for a box removes it from the map, so wave rows, grid rows and leftover singles must be
 * served in that order. The table in MONITOR_GROUPS decides which types share a box and in which
 * slot, and NumericBox picks its layout by the number of slots. The strip of device badges is
 * drawn separately and at normal size.
 */
#include "ui/view/MonitorView.h"

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"
#include "devices/Device.h"

#include "ui/Canvas.h"
#include "ui/Fonts.h"
#include "ui/Resources.h"
#include "ui/view/TrackViewPaint.h"

#include <QPoint>

#include <algorithm>
#include <map>

namespace {

constexpr uint32_t MonitorRgb(int r, int g, int b)
{
    // The alpha byte is always 0xFF, so these colours are opaque and never 0; NumericBox can
    // therefore use 0 for "no colour found yet".
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

constexpr uint32_t kMonitorWhite = MonitorRgb(255, 255, 255);
constexpr uint32_t kMonitorOutline = MonitorRgb(80, 80, 80);
constexpr uint32_t kScaleDots = MonitorRgb(120, 120, 120);
constexpr uint32_t kScaleGap = MonitorRgb(0, 0, 0);
constexpr uint32_t kFilterMark = MonitorRgb(200, 200, 200);
constexpr uint32_t kEventTime = MonitorRgb(86, 189, 245);
constexpr uint32_t kAlarmCritical = MonitorRgb(237, 49, 90);
constexpr uint32_t kAlarmWarning = MonitorRgb(255, 165, 0);
constexpr uint32_t kAlarmOther = MonitorRgb(135, 206, 250);

constexpr uint8_t kTypeIabpWave = 4, kTypeFemWave = 92, kTypeCo2Wave = 13, kTypeAwpWave = 37;
// NumericBox compares these with the montype of a slot, which stays 0 when the slot has no value,
// so a special layout is chosen only when its numeric is present.
constexpr uint8_t kTypeAlarmText = 94, kTypeStO2Left = 42, kTypeStO2Right = 43;
constexpr uint8_t kFirstFilterType = 52, kLastFilterMarkType = 66;
// What the clip of a frame keeps: the texts of a box may reach a little
// beyond the track area.
constexpr int kClipMargin = 64;

// One painting of the monitor view on a canvas, and its scale: the
// monitor's rows and texts shrink together where the track area is too low
// for every box at its normal size (an 800x600 window).
class MonitorPainter {
public:
    explicit MonitorPainter(Canvas& canvas) : c(canvas) {}
    void Paint(DISPLAY& bed, const RECT& A);
    void NumericBox(const RECT& R, const std::vector<NUM_LABEL>& labels);
    const QFont& MonitorFont(int height) const;

private:
    int Px(int v) const;
    void TextAt(int height, int x, int y, uint32_t colour, const std::string& text);
    QSize TextSize(int height, const std::string& text);
    void TextRight(int height, const RECT& R, int y, uint32_t colour, const std::string& text);
    void TextBottomRight(int height, const RECT& R, uint32_t colour, const std::string& text);
    void NameAt(const RECT& R, int limit, const std::string& name);
    void DrawPressureScale(const RECT& W);
    int RowHeight(uint8_t type) const;
    int BoxHeight() const;
    void NextBox(int& x, int& y, int left, int right) const;

    Canvas& c;
    // Applies to heights and font sizes through Px; box widths and the small margins stay as they
    // are. It has to be 1.0 while Paint adds up the height it needs, so a painter serves for one
    // Paint only.
    double scale_ = 1.0;
};

int MonitorPainter::Px(int v) const
{
    return int(v * scale_);  // rounded down: the scaled rows never sum past the area
}

// The font of cell height 14, 18, 24, 36 or 48 (the last two bold), scaled.
const QFont& MonitorPainter::MonitorFont(int height) const
{
    // Shared by all painters and never emptied. References into a std::map stay valid when entries
    // are added, so a returned font outlives the painter that asked for it.
    static std::map<std::pair<int, bool>, QFont> fonts;
    // Boldness follows the unscaled height and is part of the key: at scale 0.4 a height of 48
    // becomes a bold cell of 19, while 14 would become 5 and is held at 8, not bold.
    const bool bold = height >= 36;
    const int cell = std::max(8, Px(height));
    auto it = fonts.find({cell, bold});
    if (it == fonts.end())
        it = fonts.emplace(std::make_pair(cell, bold), GetUiFont(cell, bold)).first;
    return it->second;
}

void OutlineRect(Canvas& c, const RECT& r, uint32_t colour)
{
    if (r.IsEmpty())
        return;
    c.DrawRect(r.left, r.top, r.right, r.bottom, colour);
}

// Text in the font, its top-left corner at (x, y).
void MonitorPainter::TextAt(int height, int x, int y, uint32_t colour, const std::string& text)
{
    c.SelectFont(MonitorFont(height));
    c.TextOut(x, y, colour, text);
}

// Leaves the measuring font selected on the canvas, as TextAt does; NumericBox and Paint put the
// caller's font back when they end.
QSize MonitorPainter::TextSize(int height, const std::string& text)
{
    c.SelectFont(MonitorFont(height));
    return c.GetTextSize(text);
}

// Text with its right edge `margin` left of R.right and its top at y.
void MonitorPainter::TextRight(int height, const RECT& R, int y, uint32_t colour, const std::string& text)
{
    const QSize s = TextSize(height, text);
    TextAt(height, R.right - s.width() - 3, y, colour, text);
}

// The same, its bottom 3 pixels above R.bottom.
void MonitorPainter::TextBottomRight(int height, const RECT& R, uint32_t colour, const std::string& text)
{
    const QSize s = TextSize(height, text);
    TextAt(height, R.right - s.width() - 3, R.bottom - s.height() - 3, colour, text);
}

// A box's name at its top-left corner, shortened with "..." so that it ends
// before `limit` (where the box's big value starts).
void MonitorPainter::NameAt(const RECT& R, int limit, const std::string& name)
{
    std::string shown = name;
    // The name starts 3 pixels inside the box and must end 4 before the limit: with R.left 100 and
    // limit 200 it has 200 - 103 - 4 = 93 pixels.
    const int room = limit - (R.left + 3) - 4;
    if (TextSize(14, shown).width() > room) {
        while (!shown.empty() && TextSize(14, shown + "...").width() > room) {
            shown.pop_back();
            while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
                shown.pop_back();  // whole UTF-8 characters only
        }
        // When not even one character fits beside the dots, nothing is shown rather than bare
        // dots.
        shown = shown.empty() ? std::string() : shown + "...";
    }
    TextAt(14, R.left + 3, R.top + 3, kMonitorWhite, shown);
}

// `what` must not be empty: find would return the same place again and again and the loop would
// not end. The search goes on from the place of the removal, since the rest of the string has
// moved up to it.
void EraseAll(std::string& s, const std::string& what)
{
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at))
        s.erase(at, what.size());
}

void DrawDottedLine(Canvas& c, int x1, int x2, int y)
{
    for (int x = x1; x < x2; ++x) {
        // The parity counts from x1, so each line begins with a grey dot wherever it starts. The
        // gaps are painted black, not left out, and so cover a wave that runs beneath them.
        const uint32_t colour = ((x - x1) & 1) == 0 ? kScaleDots : kScaleGap;
        c.DrawLine(x, y, x + 1, y, colour);
    }
}

void MonitorPainter::DrawPressureScale(const RECT& W)
{
    const QSize s160 = TextSize(14, "160");
    TextAt(14, W.right - s160.width() - 5, W.top + 2, kMonitorWhite, "160");
    const int h = W.bottom - W.top;
    // The scale runs from 160 at the top of the row to 0 at its bottom, so each quarter of the
    // height is 40: in a row 100 high, 120 lies 25 below the top, 80 at 50 and 40 at 75.
    const std::pair<const char*, int> lines[] = {
        {"120", W.top + h / 4}, {"80", W.top + h / 2}, {"40", W.top + 3 * h / 4}};
    for (const auto& [label, y] : lines) {
        DrawDottedLine(c, W.left, W.right - s160.height() - 5, y);
        const QSize s = TextSize(14, label);
        TextAt(14, W.right - s.width() - 5, y - s.height() / 2, kMonitorWhite, label);
    }
    const QSize s0 = TextSize(14, "0");
    TextAt(14, W.right - s0.width() - 5, W.bottom - s0.height() - 2, kMonitorWhite, "0");
}

// The points of all pieces lie in one list and counts gives the length of each piece: counts 3 and
// 1 make a line through points 0 to 2 and a lone mark at point 3. The gaps in a wave are the
// breaks between pieces, so they are not joined.
void DrawPolylines(Canvas& c, const WAVE_ROW& v)
{
    std::vector<QPoint> line;
    size_t at = 0;
    for (int count : *v.counts) {
        line.clear();
        // `at` runs on across the pieces; the check against the size keeps counts that add up to
        // more than the points from reading past the end.
        for (int i = 0; i < count && at < v.points->size(); ++i, ++at)
            line.emplace_back((*v.points)[at].x, (*v.points)[at].y);
        if (line.size() >= 2)
            c.DrawPolyline(line.data(), int(line.size()), v.colour);
        else if (line.size() == 1)
            c.DrawLine(line[0].x(), line[0].y(), line[0].x() + 1, line[0].y(), v.colour);
    }
}

// The slots of one row of the table, taken out of the map: a numeric shows
// only once, with the first row that lists it.
std::vector<NUM_LABEL> TakeRowSlots(std::map<uint8_t, NUM_LABEL>& latest, const std::vector<uint8_t>& group,
                                    bool& filled)
{
    std::vector<NUM_LABEL> labels;
    // Entry 0 is the row's wave type, not a slot. A slot without a value is still added, because
    // NumericBox reads its labels by position: for the row {1, 2, 39} with only 39 present the
    // result is an empty slot and then 39.
    for (size_t i = 1; i < group.size(); ++i) {
        NUM_LABEL slot;
        if (auto it = latest.find(group[i]); it != latest.end()) {
            slot = it->second;
            slot.montype = group[i];
            // Only ever set to true here, so the caller must pass it in as false to learn whether
            // this row had a value.
            filled = true;
            latest.erase(it);
        }
        labels.push_back(std::move(slot));
    }
    return labels;
}

// The slots of every row that begins with the wave type `lead`, in order.
std::vector<NUM_LABEL> TakeWaveSlots(std::map<uint8_t, NUM_LABEL>& latest, uint8_t lead)
{
    // The slots of all matching rows would go into a single box. Each nonzero lead has one row in
    // the table now; a second row for a lead could bring the sum above four, and NumericBox then
    // draws nothing.
    std::vector<NUM_LABEL> labels;
    bool filled = false;
    for (const auto& group : MONITOR_GROUPS())
        if (group.front() == lead)
            for (NUM_LABEL& l : TakeRowSlots(latest, group, filled))
                labels.push_back(std::move(l));
    return labels;
}

// Only looks and takes nothing out, so one numeric can admit two waves. Type 70 is listed for
// leads 96 and 95: if it is the only value of both, both waves get a row, 96 takes the numeric and
// 95 stands beside an empty box.
bool HasNumericOf(const std::map<uint8_t, NUM_LABEL>& latest, uint8_t lead)
{
    for (const auto& group : MONITOR_GROUPS())
        if (group.front() == lead)
            for (size_t i = 1; i < group.size(); ++i)
                if (group[i] != lead && latest.count(group[i]))
                    return true;
    return false;
}

int MonitorPainter::RowHeight(uint8_t type) const
{
    return Px(type == kTypeIabpWave || type == kTypeFemWave ? kMonitorPressureHeight : kMonitorWaveHeight);
}

int MonitorPainter::BoxHeight() const
{
    return Px(kMonitorBoxHeight);
}

// Moves the grid's place to the next box.
void MonitorPainter::NextBox(int& x, int& y, int left, int right) const
{
    // x + 2 * width is the right edge of the next box, which must not reach into the last column,
    // kept for the events. With boxes 100 wide, left 0 and right 500 they start at 0, 100, 200 and
    // 300, then the line wraps.
    if (x + 2 * kMonitorBoxWidth <= right - kMonitorBoxWidth) {
        x += kMonitorBoxWidth;
    } else {
        x = left;
        y += BoxHeight();
    }
}

// How many boxes a line of the grid holds (the last column is the events box's).
int GridColumns(int left, int right)
{
    // Repeats the condition of NextBox step by step and has to change together with it, or the
    // height Paint reserves no longer fits the lines drawn. Even an area too narrow for two boxes
    // counts one column, as NextBox then puts one box on each line.
    int columns = 1;
    for (int x = left; x + 2 * kMonitorBoxWidth <= right - kMonitorBoxWidth; x += kMonitorBoxWidth)
        ++columns;
    return columns;
}

// How many boxes the grid shows once the wave rows took their numerics.
int GridBoxCount(std::map<uint8_t, NUM_LABEL> latest, const std::vector<uint8_t>& waveRows)
{
    // A rehearsal of the drawing on a copy of the map (it is passed by value), in the same order:
    // wave rows take theirs first, then each table row with a value is one box, then each leftover
    // type is one. Values of types 2, 5 and 200 make three boxes, but two when wave 4 is shown and
    // takes 5.
    for (uint8_t lead : waveRows)
        TakeWaveSlots(latest, lead);
    int boxes = 0;
    for (const auto& group : MONITOR_GROUPS()) {
        bool filled = false;
        TakeRowSlots(latest, group, filled);
        boxes += filled ? 1 : 0;
    }
    return boxes + int(latest.size());
}

// The smallest scale the rows shrink to; below it the last rows are cut.
constexpr double kMinMonitorScale = 0.4;

}  // namespace

// Each row starts with its wave type, or 0 when it has no wave, followed by one to four numeric
// types. The order inside a row fixes the place of each numeric in the box, and the order of the
// rows is that of the waves and the grid on the screen. Where a type is in two rows, the one
// served first gets it.
const std::vector<std::vector<uint8_t>>& MONITOR_GROUPS()
{
    static const std::vector<std::vector<uint8_t>> groups = {
        {1, 2, 39},           {4, 5, 6, 7},    {8, 10, 9},   {92, 79, 81, 80}, {20, 21},    {91, 76, 78, 77},
        {90, 88, 89},         {44, 22, 36},    {96, 70, 83}, {95, 70, 82},     {87, 75},    {0, 27, 26},
        {0, 29, 28},          {0, 41, 40},     {0, 31, 30},  {0, 33, 32},      {0, 50, 49}, {13, 15, 14},
        {37, 23, 12, 25, 38}, {0, 16, 17, 18}, {0, 34, 47},  {0, 42, 43},      {0, 45, 46}, {0, 68, 69},
        {0, 71, 72},          {0, 85, 86, 99}, {0, 94, 93},  {0, 52, 53},      {0, 54, 55}, {0, 56, 57},
        {0, 58, 59},          {0, 60, 61},     {0, 62, 63},  {0, 64, 65},      {0, 66, 67},
    };
    return groups;
}

// A fresh painter has scale 1.0, so a box drawn from here has its normal text sizes.
void DrawNumericBox(Canvas& c, const RECT& R, const std::vector<NUM_LABEL>& labels)
{
    MonitorPainter(c).NumericBox(R, labels);
}

void MonitorPainter::NumericBox(const RECT& R, const std::vector<NUM_LABEL>& labels)
{
    const size_t n = labels.size();
    // No layout exists for these counts, so not even an outline is drawn.
    if (n == 0 || n > 4)
        return;
    const QFont previous = c.Font();
    if (n == 1) {
        const NUM_LABEL& s = labels[0];
        TextAt(14, R.left + 3, R.top + 3, kMonitorWhite, s.name);
        TextBottomRight(48, R, s.colour, s.value);
    } else if (n == 2) {
        const NUM_LABEL &first = labels[0], &second = labels[1];
        // Marks the box with a small triangle in its top right corner. Only the first slot is
        // tested, so a row whose second numeric alone is present has no mark.
        if (first.montype >= kFirstFilterType && first.montype <= kLastFilterMarkType)
            FillPolygon(c, {POINT{R.right, R.top}, POINT{R.right, R.top + 10}, POINT{R.right - 10, R.top}},
                        kFilterMark);
        if (first.montype == kTypeAlarmText) {
            // The second slot is not printed: it only picks the colour of the alarm text, by exact
            // match, and any other or empty value gives the third colour. Without a value in the
            // first slot the row falls to the general layout below.
            const uint32_t level = second.value == "CRITICAL"  ? kAlarmCritical
                                   : second.value == "WARNING" ? kAlarmWarning
                                                               : kAlarmOther;
            TextAt(14, R.left + 3, R.top + 3, kMonitorWhite, "ALARM");
            if (!first.value.empty()) {
                c.SelectFont(MonitorFont(24));
                c.DrawText(first.value, level, RECT{R.left + 3, R.top + Px(17), R.right - 3, R.bottom},
                           DT_WORDBREAK | DT_END_ELLIPSIS);
            }
        } else if (first.montype == kTypeStO2Left || second.montype == kTypeStO2Right) {
            // Both numerics are equals here, one at the left and one at the right. Either of them
            // is enough to choose this layout, so a lone one keeps its side.
            if (first.montype != 0) {
                TextAt(14, R.left + 3, R.top + 3, kMonitorWhite, first.name);
                if (!first.value.empty()) {
                    const QSize s = TextSize(48, first.value);
                    TextAt(48, R.left + 3, R.bottom - s.height() - 3, first.colour, first.value);
                }
            }
            if (second.montype != 0) {
                TextRight(14, R, R.top + 3, kMonitorWhite, second.name);
                if (!second.value.empty())
                    TextBottomRight(48, R, second.colour, second.value);
            }
        } else {
            // The second numeric is small along the bottom and the first big at the top. The first
            // is drawn later, so its value lies on top where a low box makes the two overlap.
            if (second.montype != 0) {
                const QSize s = TextSize(14, second.name);
                TextAt(14, R.left + 3, R.bottom - s.height() - 3, kMonitorWhite, second.name);
                if (!second.value.empty())
                    TextBottomRight(24, R, second.colour, second.value);
            }
            if (first.montype != 0) {
                // This is where TextRight will start the value, with the same 3 pixels of margin,
                // so the name is cut before it. Without a value the name may use the whole width.
                const int valueLeft = first.value.empty() ? R.right : R.right - TextSize(48, first.value).width() - 3;
                NameAt(R, valueLeft, first.name);
                if (!first.value.empty())
                    TextRight(48, R, R.top + 3, first.colour, first.value);
            }
        }
    } else if (n == 3) {
        std::string title;
        uint32_t colour = 0;
        // Any of the three slots may be empty, so title and colour come from the first slot that
        // has one. The endings are then cut off so that the title stands for all three: "ART_SBP"
        // becomes "ART".
        for (const NUM_LABEL& s : labels) {
            if (title.empty())
                title = s.name;
            if (colour == 0)
                colour = s.colour;
        }
        for (const char* part : {"_SBP", "_DBP", "_MBP"})
            EraseAll(title, part);
        if (colour == 0)
            colour = kMonitorWhite;
        // Slots 0 and 1 are joined and slot 2 goes below: 120, 80 and 93 show as "120/80" over
        // "93". An empty slot leaves its side of the slash blank.
        const std::string pressure = labels[0].value + "/" + labels[1].value;
        NameAt(R, R.right - TextSize(36, pressure).width() - 3, title);
        TextRight(36, R, R.top + 3, colour, pressure);
        TextBottomRight(36, R, colour, labels[2].value);
    } else {
        TextAt(14, R.left + 3, R.top + 3, kMonitorWhite, "VENT");
        if (!labels[0].value.empty())
            TextRight(36, R, R.top + 3, kMonitorWhite, labels[0].value);
        // The fourth slot follows the third in brackets, as in "20 (5)", and the line is left out
        // when both are empty.
        std::string pressures = labels[2].value;
        if (!labels[3].value.empty())
            pressures += " (" + labels[3].value + ")";
        if (!pressures.empty())
            TextBottomRight(24, R, kMonitorWhite, pressures);
    }
    OutlineRect(c, R, kMonitorOutline);
    c.SelectFont(previous);
}

void PaintMonitorView(DISPLAY& bed, Canvas& c, const RECT& A)
{
    MonitorPainter(c).Paint(bed, A);
}

void MonitorPainter::Paint(DISPLAY& bed, const RECT& A)
{
    if (A.IsEmpty())
        return;
    const RECT bounds{A.left - kClipMargin, A.top - kClipMargin, A.right + kClipMargin, A.bottom + kClipMargin};
    ClipGuard clip(c, A, bounds);
    const QFont previous = c.SelectFont(MonitorFont(14));
    const int right = A.right - 1;
    const double viewEnd = bed.PlayTime();

    // Latest values: per monitor type the first track in shown order with a
    // value from the last minute.
    std::map<uint8_t, NUM_LABEL> latest;
    std::vector<WAVE_ROW> rows;
    {
        // Held until the waves are turned into points, since `waves` and `order` refer to tracks
        // of the list. Both end with this block; the drawing below works from `latest` and `rows`.
        // Each track's own lock is taken inside this one.
        auto hold = bed.LockTrackList();
        const std::vector<TRACK*>& order = bed.TrackOrderLocked();
        for (const TRACK* t : order) {
            // A type counts as taken only once a track gave a value. A track whose last value is
            // too old or prints as nothing leaves its type open to a later track in the order.
            if (t->montype == 0 || t->rectype == REC_WAV || latest.count(t->montype))
                continue;
            const auto lock = t->LockShared();
            const size_t i = t->LowerBound(viewEnd);
            if (i >= t->recs.size())
                continue;
            const REC& r = *t->recs[i];
            // The record found may begin after the play time or have ended too long before it, and
            // neither is current. One that ended exactly kMonitorRecentSec earlier still counts.
            if (r.dt > viewEnd || r.GetEndTime() < viewEnd - kMonitorRecentSec)
                continue;
            std::string text = r.ToString();
            if (!text.empty())
                latest[t->montype] = NUM_LABEL{std::move(text), t->colour, t->name, t->montype};
        }

        // Wave rows: one per wave type that has data from the last minute and
        // at least one of its numerics. A file that lost the descriptions of
        // some tracks may have lost every numeric of a wave with them: there
        // its waves stand alone, as the track view shows them.
        const bool numericsMayBeLost = bed.LostTrackDescriptions();
        std::vector<const TRACK*> waves;
        std::vector<uint8_t> leads;
        for (const auto& group : MONITOR_GROUPS()) {
            const uint8_t lead = group.front();
            if (lead == 0 || std::find(leads.begin(), leads.end(), lead) != leads.end())
                continue;
            // The first track in shown order with recent data stands for the wave type; the break
            // keeps a second track of the same type from getting a row.
            for (const TRACK* t : order) {
                if (t->rectype != REC_WAV || t->montype != lead)
                    continue;
                const auto lock = t->LockShared();
                const size_t i = t->LowerBound(viewEnd);
                if (i >= t->recs.size() || t->recs[i]->GetEndTime() < viewEnd - kMonitorRecentSec)
                    continue;
                if (!numericsMayBeLost && !HasNumericOf(latest, lead))
                    continue;
                waves.push_back(t);
                leads.push_back(lead);
                break;
            }
        }

        // The height every row and box needs at the normal size; a lower
        // area shrinks them all alike so that every box shows whole.
        int needed = 0;
        // Has to be summed before scale_ changes: RowHeight and BoxHeight still return normal
        // sizes here.
        for (uint8_t lead : leads)
            needed += RowHeight(lead);
        const int columns = GridColumns(A.left, right);
        // Rounds up, so a part-filled line counts whole: 9 boxes in 4 columns are (9 + 3) / 4 = 3
        // lines.
        int lines = (GridBoxCount(latest, leads) + columns - 1) / columns;
        // The events box stands in the last column beside the first grid line, so it needs room of
        // its own only when the grid is empty.
        if (lines == 0 && bed.GetEventTrack() != nullptr) {
            const auto lock = bed.GetEventTrack()->LockShared();
            lines = bed.GetEventTrack()->recs.empty() ? 0 : 1;
        }
        needed += lines * BoxHeight();
        const int height = A.bottom - A.top - 1;  // the last outline is drawn on the bottom line
        if (needed > height)
            scale_ = std::max(kMinMonitorScale, double(height) / needed);

        // The points are computed in canvas coordinates for the rectangle W of their row. The
        // drawing loop below steps y in the same way and must keep doing so, or the waves would
        // leave their outlines.
        int y = A.top;
        for (const TRACK* t : waves) {
            if (y > A.bottom)
                break;
            const uint8_t lead = t->montype;
            const auto lock = t->LockShared();
            const int h = RowHeight(lead);
            const RECT W{A.left, y, right - kMonitorBoxWidth, y + h};
            y += h;
            const double pps = lead == kTypeCo2Wave || lead == kTypeAwpWave ? kMonitorSlowSweepPps : kMonitorSweepPps;
            WAVE_ROW row{std::make_shared<std::vector<POINT>>(), std::make_shared<std::vector<int>>(), t->colour,
                         t->name, lead};
            TrackOverviewPoints(*t, W, pps, viewEnd, *row.points, *row.counts);
            rows.push_back(std::move(row));
        }
    }

    int y = A.top;
    for (const WAVE_ROW& v : rows) {
        if (y > A.bottom)
            break;
        // Also takes the numerics out of `latest`, so the grid further down does not show them a
        // second time.
        const std::vector<NUM_LABEL> labels = TakeWaveSlots(latest, v.montype);
        const int h = RowHeight(v.montype);
        const RECT W{A.left, y, right - kMonitorBoxWidth, y + h};
        OutlineRect(c, W, kMonitorOutline);
        TextAt(14, W.left + 3, W.top + 3, kMonitorWhite, v.name);
        DrawPolylines(c, v);
        if (v.montype == kTypeIabpWave || v.montype == kTypeFemWave)
            DrawPressureScale(W);
        // A wave whose numerics were all lost with a file's damage stands
        // beside an empty box (a box of three slots would show its "/").
        const RECT box{right - kMonitorBoxWidth, y, right, y + BoxHeight()};
        if (std::any_of(labels.begin(), labels.end(), [](const NUM_LABEL& l) { return l.montype != 0; }))
            NumericBox(box, labels);
        else
            OutlineRect(c, box, kMonitorOutline);
        y += h;
    }

    // The latest events, newest at the bottom.
    if (const TRACK* events = bed.GetEventTrack()) {
        const auto lock = events->LockShared();
        if (!events->recs.empty()) {
            const RECT K{right - kMonitorBoxWidth, y, right, y + BoxHeight()};
            REC_ITERATOR it = events->Seek(viewEnd);
            for (int line = 0; it.IsValid(); ++line) {
                // Lines are filled from the bottom up while the iterator goes back in time: with
                // K.bottom 500 at scale 1 the tops are 477, 457, 437 and so on, until one would
                // start above the box.
                const int top = K.bottom - Px(23) - Px(20) * line;
                if (top < K.top)
                    break;
                const std::string stamp = bed.FormatLocalTime(it.GetTime(), 3, "-", ":", " ");
                // Skips a date of ten characters and the blank after it, then keeps the eight of
                // hours, minutes and seconds; a stamp too short for that is shown whole.
                const std::string clock = stamp.size() > 11 ? stamp.substr(11, 8) : stamp;
                TextAt(18, K.left + 3, top, kEventTime, clock);
                const int w = TextSize(18, clock).width();
                TextAt(18, K.left + 3 + w + 5, top, kMonitorWhite, it.GetText());
                it.Prev();
            }
            OutlineRect(c, K, kMonitorOutline);
        }
    }

    // The grid of the other numerics, then single numerics of no row.
    int x = A.left;
    for (const auto& group : MONITOR_GROUPS()) {
        if (y > A.bottom)
            break;
        bool filled = false;
        const std::vector<NUM_LABEL> labels = TakeRowSlots(latest, group, filled);
        // Rows without a value, among them those whose numerics a wave already took, use up no
        // place in the grid.
        if (!filled)
            continue;
        NumericBox(RECT{x, y, x + kMonitorBoxWidth, y + BoxHeight()}, labels);
        NextBox(x, y, A.left, right);
    }
    // Comes last, when only types without a slot in the table are left. They follow in ascending
    // order of type and go on in the grid where the rows ended.
    for (const auto& [type, label] : latest) {
        if (y > A.bottom)
            break;
        NumericBox(RECT{x, y, x + kMonitorBoxWidth, y + BoxHeight()}, {label});
        NextBox(x, y, A.left, right);
    }
    c.SelectFont(previous);
}

void DrawDeviceStates(DISPLAY& bed, Canvas& c, const RECT& Q)
{
    // The badges belong to a bed with live devices, so nothing is drawn while it loads or when it
    // shows a file.
    if (bed.IsLoading() || bed.ShowsFile() || Q.IsEmpty())
        return;
    std::vector<std::pair<std::string, std::string>> states;
    for (DEVICE* d : bed.GetDevices()) {
        const uint8_t s = d->GetState();
        const char* text = s == DEVICE::STATE_CLOSED                                  ? "off"
                           : s == DEVICE::STATE_CLOSING || s == DEVICE::STATE_OPENING ? "con"
                           : s == DEVICE::STATE_OPEN                                  ? "on"
                                                                                      : "";
        states.emplace_back(text, d->GetName());
    }
    if (states.empty())
        return;
    ClipGuard clip(c, Q,
                   RECT{Q.left - kClipMargin, Q.top - kClipMargin, Q.right + kClipMargin, Q.bottom + kClipMargin});
    // The font must be selected before the loop, because GetTextSize measures with the current one
    // to place the next badge. The temporary painter may go at once, as its fonts are kept in a
    // static map.
    const QFont previous = c.SelectFont(MonitorPainter(c).MonitorFont(14));
    int x = Q.left;
    for (const auto& [state, name] : states) {
        // A state that is neither "on" nor "off" gets the connecting badge, which includes a state
        // value the list above does not know.
        const Canvas& badge = Canvas::SharedBitmap(state == "on"    ? kBadgeOpen
                                                   : state == "off" ? kBadgeClosed
                                                                    : kBadgeConnecting);
        badge.BlitTransparent(c, x, Q.top + 6);
        c.TextOut(x + badge.Width() + 5, Q.top + 5, kMonitorWhite, name);
        // The 10 is the 5 pixels between badge and name plus 5 before the next badge: a badge 16
        // wide and a name of 40 move x on by 66.
        x += badge.Width() + c.GetTextSize(name).width() + 10;
    }
    c.SelectFont(previous);
}
