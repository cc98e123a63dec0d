/*
 * Paints a bed's track rows, time axis, event ruler, overview bar, status texts and pointer
 * readout straight into a Canvas. Horizontal positions come from ViewTimeToX and ViewXToTime, with
 * the play head at A.right and hscale pixels to the second, so the painters called for one frame
 * need the same A and scale. PaintTrackView fixes the layering: rows first, then the marks over
 * them, the axis and the ruler; DrawCursorReadout blends over pixels already there. Rows and
 * labels are drawn whole, and a ClipGuard puts back what they spill. A time of 0 means "none" for
 * the bed's start, an event or a selection end.
 */
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/TrackStats.h"
#include "core/TrackView.h"
#include "devices/Device.h"

#include "ui/view/TrackViewPaint.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QFontMetrics>

#include "ui/Canvas.h"
#include "ui/Fonts.h"
#include "ui/Tooltip.h"
#include "ui/TrackDraw.h"

namespace {

// Packs the parts as 0xRRGGBB with the top byte clear. Nothing is masked, so each part has to be
// within 0 to 255 or it spills into its neighbour: Rgb(255, 165, 0) gives 0xFFA500.
constexpr uint32_t Rgb(int r, int g, int b)
{
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

constexpr uint32_t kWhite = Rgb(255, 255, 255);
constexpr uint32_t kBlack = 0;
constexpr uint32_t kHeaderRowFill = Rgb(50, 50, 50);
constexpr uint32_t kHeaderNameFill = Rgb(80, 80, 80);
constexpr uint32_t kColumnFill = Rgb(70, 70, 70);
constexpr uint32_t kAxisFill = Rgb(50, 50, 50);
constexpr uint32_t kTickColour = Rgb(240, 240, 240);
constexpr uint32_t kScaleLabelColour = Rgb(250, 250, 250);
constexpr uint32_t kRulerBorder = Rgb(100, 100, 100);
constexpr uint32_t kDropMarker = Rgb(255, 0, 0);
constexpr uint32_t kSelectionBand = Rgb(122, 167, 204);
constexpr uint32_t kEventMarker = Rgb(255, 165, 0);
constexpr uint32_t kEventCursor = Rgb(255, 255, 0);
constexpr uint32_t kHandle = Rgb(0, 122, 204);
constexpr uint32_t kHandleHot = Rgb(28, 151, 234);
constexpr uint32_t kOverviewText = Rgb(128, 128, 128);
constexpr uint32_t kProgressDone = Rgb(122, 193, 255);
constexpr uint32_t kProgressRest = Rgb(100, 100, 100);
constexpr uint32_t kBoxFill = Rgb(241, 242, 247);
constexpr uint32_t kBoxOutline = Rgb(80, 80, 80);
constexpr uint32_t kValueFill = Rgb(255, 255, 225);
constexpr uint32_t kDurationFill = Rgb(246, 246, 246);
constexpr uint32_t kDurationText = Rgb(30, 30, 30);

// The alphas tell the grid lines apart, since all of them are white: the full hour is strongest,
// the half hour weaker, the other ten-minute lines faintest.
constexpr int kGridAlphaHour = 150;
constexpr int kGridAlphaHalf = 70;
constexpr int kGridAlphaOther = 50;
constexpr int kSelectionAlpha = 125;
constexpr int kEventLineAlpha = 70;
constexpr int kCursorLineAlpha = 100;
constexpr int kStatusMargin = 10;
constexpr int kTickLabelGap = 8;  // between two labels of the time axis
constexpr int kStatusBandPad = 3;
constexpr int kProgressRoom = 4;  // under the band's text: the progress bar
constexpr size_t kStatusBandMinLines = 2;
constexpr uint32_t kStatusBandFill = Rgb(45, 45, 45);
// Marks a record that holds no reading. It is compared with ==, so it works only as this exact bit
// pattern, never after arithmetic; DrawValueAtCursor steps back past such records.
constexpr float kNoValue = FLT_MAX;

// The fonts are function statics so that each is built at its first use, when the Qt application
// object exists, and not during static initialisation. Later calls hand out the same object.
const QFont& Font14()
{
    static const QFont f = GetUiFont(14);
    return f;
}
const QFont& Font16()
{
    static const QFont f = GetUiFont(16);
    return f;
}
const QFont& Font36Bold()
{
    static const QFont f = GetUiFont(36, true);
    return f;
}
const QFont& StatusBandFont()
{
    static const QFont f = GetUiFont(16, true);
    return f;
}
// A 100-pixel, 2-pixel-high progress bar centred at xm from y down, for a
// percent from 0 to 100 (nothing for another one).
void DrawProgress(Canvas& c, int xm, int y, int percent)
{
    if (percent < 0 || percent > 100)
        return;
    // The two parts share the edge at xm - 50 + percent, one pixel to the percent: with xm = 200
    // and 35 percent the done part covers 150 to 185 and the rest 185 to 250.
    c.FillRect(xm - 50, y, xm - 50 + percent, y + 2, kProgressDone, 255);
    c.FillRect(xm - 50 + percent, y, xm + 50, y + 2, kProgressRest, 100);
}
const QFont& Mono14()
{
    static const QFont f = GetUiMonoFont(14);
    return f;
}

// Label boxes are sized per character of the fixed-pitch readout font (7
// pixels for the face they were laid out for; ours is a little wider).
int MonoCharWidth()
{
    // Measured once from the digit 0 and kept. Boxes are sized as this width times the number of
    // characters, which holds only while their text is drawn with Mono14.
    static const int width = std::max(7, QFontMetrics(Mono14()).horizontalAdvance(QLatin1Char('0')));
    return width;
}

// Rectangles that don't meet give a result with right below left or bottom below top; it is not
// normalised, so callers have to test IsEmpty before they use it.
RECT Intersect(const RECT& a, const RECT& b)
{
    return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
}

// A label box: fill, one-pixel outline, the text inset 4 from the left and
// 2 from the top. The text may run past a box sized for 7-pixel characters.
void LabelBox(Canvas& c, const RECT& r, uint32_t fill, uint32_t outline, uint32_t textColour, const std::string& text)
{
    c.FillRect(r.left, r.top, r.right, r.bottom, fill, 255);
    c.DrawRect(r.left, r.top, r.right - 1, r.bottom - 1, outline);
    c.DrawText(text, textColour, RECT{r.left + 4, r.top + 2, r.right, r.bottom}, DT_NOCLIP);
}

// Even-odd test: counts the edges crossed by a ray going right from the pixel's centre. The
// corners are whole numbers and the centre lies at a half, so py never equals a corner's y; that
// keeps a corner from counting twice and the division by yj - yi from meeting a level edge. An
// empty list returns false.
bool PointInPolygon(const std::vector<POINT>& pts, int x, int y)
{
    bool inside = false;
    const double px = x + 0.5, py = y + 0.5;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const double yi = pts[i].y, yj = pts[j].y, xi = pts[i].x, xj = pts[j].x;
        if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi)
            inside = !inside;
    }
    return inside;
}

// Needs the bed's track list lock, held by the caller for as long as it uses the track afterwards.
// Only the pointer is compared, so t may already be gone from the list when this is asked.
bool TrackInList(const DISPLAY& bed, const TRACK* t)
{
    const auto& list = bed.TrackListLocked();
    return std::find(list.begin(), list.end(), t) != list.end();
}

void DrawDeviceRow(Canvas& c, const TRACK_ROW& r, int ncw)
{
    const DEVICE* d = r.device;
    // Only the low 24 bits are colour here; the device's top byte is dropped before the value
    // reaches the canvas.
    const uint32_t colour = d->colour & 0xFFFFFF;
    c.FillRect(r.left, r.top + 1, r.right, r.bottom, kHeaderRowFill, 255);
    c.FillRect(r.left, r.top + 1, r.left + 10, r.bottom, colour, 255);
    c.FillRect(r.left + 10, r.top + 1, r.left + ncw, r.bottom, kHeaderNameFill, 255);
    c.TextOut(r.left + 15, r.top + 6, kWhite, d->GetName());
    c.DrawLine(r.left, r.bottom, r.right, r.bottom, d->hidden ? colour : kHeaderNameFill);
}

// Lines every ten minutes of UTC, brightest on the full hour.
void DrawGrid(Canvas& c, const RECT& A, const TRACK_ROW& r, int ncw, double scale, double viewEnd)
{
    // The row is cut to the track area here, one pixel in at both ends, so grid lines of a row
    // scrolled partly out of view stay off its border.
    const int top = std::max(r.top, A.top) + 1, bottom = std::min(r.bottom, A.bottom) - 1;
    if (top >= bottom)
        return;
    const double firstHour = std::floor(viewEnd / 3600) * 3600;
    constexpr int kMaxLines = 100000;  // far more than any surface is wide
    int lines = 0;
    // Walks back in time from the hour that holds the view end. At 10:25 the first candidates are
    // 10:50, 10:40 and 10:30, which lie right of the row and are skipped; 10:20 is the first one
    // drawn. The first line left of the data area ends the whole walk, as later ones lie further
    // left. The line cap ends it when the scale is so small that x hardly moves.
    for (double h = firstHour; lines < kMaxLines; h -= 3600) {
        for (int n = 50; n >= 0; n -= 10, ++lines) {
            const int x = ViewTimeToX(A.right, viewEnd, scale, h + 60 * n);
            if (x < r.left + ncw)
                return;
            if (x < r.right) {
                const int alpha = n == 0 ? kGridAlphaHour : n == 30 ? kGridAlphaHalf : kGridAlphaOther;
                c.FillRect(x, top, x + 1, bottom, kWhite, alpha);
            }
        }
    }
}

void DrawDropMarker(const DISPLAY& bed, Canvas& c, const RECT& A, const std::vector<TRACK_ROW>& rows, POINT P)
{
    // Starts at the scrolled top of the list, the place before the first row, then takes the
    // bottom of the last unselected track row that ends at or above the pointer (with 2 pixels of
    // tolerance). Selected rows are passed over, so the marker never stands under one of them.
    // This relies on rows coming from top to bottom.
    int y = A.top - static_cast<int>(bed.View().trackScrollPos) + 1;
    for (const TRACK_ROW& r : rows)
        if (r.track && !r.track->selected && r.bottom - 2 <= P.y)
            y = r.bottom;
    // A position at or past the lower edge is pulled to the last pixel line of the area, so that
    // the marker stays visible there; one above the area draws nothing.
    if (y >= A.bottom - 2)
        y = A.bottom - 1;
    if (y < A.top || y > A.bottom)
        return;
    c.DrawLine(A.left, y, A.right, y, kDropMarker);
    FillPolygon(c, {{A.left, y - 8}, {A.left, y + 7}, {A.left + 7, y}}, kDropMarker);
    FillPolygon(c, {{A.right, y - 8}, {A.right, y + 7}, {A.right - 7, y}}, kDropMarker);
}

void DrawSelectionBand(const DISPLAY& bed, Canvas& c, const RECT& A, double scale, double viewEnd)
{
    const int ncw = bed.View().nameColumnWidth;
    const int xs = ViewTimeToX(A.right, viewEnd, scale, bed.View().selStart);
    // Equal ends would give a band of no width, so a single-pixel line shows the position instead,
    // and only strictly between the name column and the right edge.
    if (bed.View().selStart == bed.View().selEnd) {
        if (A.left + ncw < xs && xs < A.right)
            c.FillRect(xs, A.top, xs + 1, A.bottom, kWhite, kSelectionAlpha);
        return;
    }
    const int xe = ViewTimeToX(A.right, viewEnd, scale, bed.View().selEnd);
    // The ends may come in either order, because one handle can be dragged past the other. They
    // are sorted here and cut to the data area, so no ClipGuard is needed.
    const int lo = std::max(std::min(xs, xe), A.left + ncw), hi = std::min(std::max(xs, xe), A.right);
    if (hi > lo)
        c.FillRect(lo, A.top, hi, A.bottom, kSelectionBand, kSelectionAlpha);
}

// Draws in two passes under the event track's shared lock: first labels and the faint lines down
// through the tracks, then the markers, so that no label covers a marker. Each label may run only
// to the next event's position. The yellow cursor comes last, after the guard has restored the
// name column, and only when no event is hovered.
void DrawEventRuler(DISPLAY& bed, Canvas& c, const RECT& A, const RECT& E, POINT P, double scale, double viewEnd)
{
    const int ncw = bed.View().nameColumnWidth;
    c.FillRect(E.left, E.top, E.left + ncw, E.bottom, kColumnFill, 255);
    c.TextOut(E.left + 5, E.top + 5, kWhite, "EVENTS");
    const RECT clip{E.left + ncw, E.top, E.right, A.bottom};
    bool hovered = false;
    if (const TRACK* events = bed.GetEventTrack()) {
        // Labels may start left of the clip, even left of the window: what
        // they draw there is undone.
        ClipGuard guard(c, clip, RECT{std::min(0, E.left), E.top, E.left + ncw, E.bottom});
        const auto lock = events->LockShared();
        const auto& recs = events->recs;
        const REC* active = ActiveEvent(bed);
        // A frame walks every event (a long recording holds thousands):
        // only the marker under the pointer costs more than its position.
        for (size_t i = 0; i < recs.size(); ++i) {
            const REC* rec = recs[i].get();
            if (rec->dt == 0)
                continue;
            const int x = ViewTimeToX(A.right, viewEnd, scale, rec->dt);
            // The active event counts as hovered without any test of the pointer, so the yellow
            // cursor is also left out for as long as there is one.
            if (rec == active)
                hovered = true;
            else if (!hovered && P.x >= x - 2 && P.x <= x + 3) {
                const std::vector<POINT> shape{{x, E.top},        {x + 3, E.top + 5},    {x + 3, E.bottom - 6},
                                               {x, E.bottom - 1}, {x - 2, E.bottom - 5}, {x - 2, E.top + 4}};
                hovered = PointInPolygon(shape, P.x, P.y);
            }
            const int right = i + 1 < recs.size() ? ViewTimeToX(A.right, viewEnd, scale, recs[i + 1]->dt) : E.right;
            const int labelRight = std::min(right, clip.right);
            // A label begins 7 pixels right of its event and is skipped when no part of it could
            // show. With the event at x = 100 and the next at 106 there is no room (107 is not
            // below 106). A label whose start lies under the name column is still drawn; the guard
            // removes its hidden part.
            if (x + 7 < labelRight && labelRight > clip.left && x + 7 < clip.right) {
                if (const auto* s = dynamic_cast<const STR*>(rec))
                    c.DrawText(s->text, kWhite, RECT{x + 7, E.top + 5, labelRight, E.bottom - 2}, DT_SINGLELINE);
            }
            // The guard covers only the ruler's own rows, so this line, which runs down over the
            // tracks, has to check the clip itself. The markers below are cut to it by lo and hi
            // for the same plain reason: no drawing then depends on the guard.
            if (x >= clip.left && x < clip.right)
                c.FillRect(x, A.top, x + 1, A.bottom, kWhite, kEventLineAlpha);
        }
        for (const auto& rec : recs) {
            if (rec->dt == 0)
                continue;
            const int x = ViewTimeToX(A.right, viewEnd, scale, rec->dt);
            const int lo = std::max(x - 1, clip.left), hi = std::min(x + 2, clip.right);
            if (hi > lo)
                c.FillRect(lo, E.top, hi, E.bottom, kEventMarker, 255);
        }
    }
    if (!hovered && E.Contains(P.x, P.y)) {
        const int lo = std::max(P.x - 1, clip.left), hi = std::min(P.x + 1, clip.right);
        if (hi > lo)
            c.FillRect(lo, E.top, hi, E.bottom, kEventCursor, 255);
    }
}

}  // namespace

// ---------------------------------------------------------------- clipping

ClipGuard::ClipGuard(Canvas& canvas, const RECT& clip, const RECT& boundsIn) : canvas_(canvas)
{
    // Cut to the surface first, because Save and the destructor address pixel rows directly and a
    // row or column outside the canvas would read or write foreign memory.
    const RECT bounds = Intersect(boundsIn, RECT{0, 0, canvas.Width(), canvas.Height()});
    if (bounds.IsEmpty())
        return;
    const RECT inner = Intersect(clip, bounds);
    // The clip and the bounds don't meet, so nothing drawn in the bounds may remain: all of it is
    // saved and put back.
    if (inner.IsEmpty()) {
        Save(bounds);
        return;
    }
    Save(RECT{bounds.left, bounds.top, bounds.right, inner.top});
    Save(RECT{bounds.left, inner.bottom, bounds.right, bounds.bottom});
    Save(RECT{bounds.left, inner.top, inner.left, inner.bottom});
    Save(RECT{inner.right, inner.top, bounds.right, inner.bottom});
}

void ClipGuard::Save(const RECT& r)
{
    if (r.IsEmpty())
        return;
    Band band{r, {}};
    band.pixels.reserve(size_t(r.Width()) * size_t(r.Height()));
    for (int y = r.top; y < r.bottom; ++y)
        band.pixels.insert(band.pixels.end(), canvas_.Row(y) + r.left, canvas_.Row(y) + r.right);
    bands_.push_back(std::move(band));
}

// Puts the saved pixels back when the guard's scope ends, so the scope decides what is clipped:
// anything drawn inside the bounds but outside the clip before that moment is lost. The canvas
// must outlive the guard and keep its size meanwhile. Nested guards restore from the inside out.
ClipGuard::~ClipGuard()
{
    for (const Band& b : bands_) {
        const uint32_t* p = b.pixels.data();
        for (int y = b.rect.top; y < b.rect.bottom; ++y, p += b.rect.Width())
            std::copy(p, p + b.rect.Width(), canvas_.Row(y) + b.rect.left);
    }
}

// Scanline fill by the even-odd rule. Each pixel row is cut at its centre, the crossings are
// sorted, and the spans between pairs of them are filled. Fewer than three points draw nothing.
void FillPolygon(Canvas& canvas, const std::vector<POINT>& pts, uint32_t colour)
{
    if (pts.size() < 3)
        return;
    int top = pts[0].y, bottom = pts[0].y;
    for (const POINT& p : pts) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
    }
    std::vector<double> xs;
    for (int y = top; y < bottom; ++y) {
        const double cy = y + 0.5;
        xs.clear();
        for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
            const double y1 = pts[j].y, y2 = pts[i].y;
            // Both ends on the same side of the scanline: no crossing. Level edges always end
            // here, so the division below never has a zero divisor.
            if ((y1 <= cy) == (y2 <= cy))
                continue;
            xs.push_back(pts[j].x + (cy - y1) * (pts[i].x - pts[j].x) / (y2 - y1));
        }
        std::sort(xs.begin(), xs.end());
        for (size_t k = 0; k + 1 < xs.size(); k += 2) {
            // A pixel is filled when its centre lies in the span, left end included and right end
            // not, so polygons that share an edge neither overlap nor leave a gap. Crossings at
            // 2.3 and 5.5 give x1 = 2 and x2 = 5: pixels 2, 3 and 4.
            const int x1 = static_cast<int>(std::ceil(xs[k] - 0.5)), x2 = static_cast<int>(std::ceil(xs[k + 1] - 0.5));
            canvas.FillRect(x1, y, x2, y + 1, colour, 255);
        }
    }
}

// ---------------------------------------------------------------- time axis

std::vector<TickPiece> TickLabel(double t, double step, bool withDate)
{
    constexpr uint32_t kDayColour = Rgb(135, 206, 235);
    constexpr uint32_t kHourColour = Rgb(154, 205, 50);
    constexpr uint32_t kMinuteColour = Rgb(255, 215, 0);
    constexpr uint32_t kSecondColour = Rgb(237, 49, 90);
    constexpr uint32_t kFractionColour = Rgb(221, 160, 221);
    // The fraction is rounded at the label's precision and carried into the
    // seconds, so that a tick at 0.96 s shows the next second and ".0"; whole
    // second labels are rounded to the millisecond first, so that a tick that
    // the step arithmetic put a hair before its second keeps that second.
    const int digits = step >= 1 ? 0 : step >= 0.1 ? 1 : step >= 0.01 ? 2 : 3;
    const int64_t unit = digits == 0 ? 1000 : digits == 1 ? 10 : digits == 2 ? 100 : 1000;
    const int64_t units = std::llround(t * double(unit));
    int64_t whole = units / unit, frac = units % unit;
    // Division truncates towards zero, so a time before 0 leaves a negative rest. Borrowing one
    // second repairs it: t = -0.3 at one digit gives units = -3, whole = 0 and frac = -3, which
    // become whole = -1 and frac = 7.
    if (frac < 0) {
        frac += unit;
        --whole;
    }
    const TimeFields f = SplitTime(double(whole));
    const int sec = static_cast<int>(f.seconds);
    char a[64], b[64], c[64];
    if (step >= 86400) {
        std::snprintf(a, sizeof a, "%04d-%02d-", f.year, f.month);
        std::snprintf(b, sizeof b, "%02d", f.day);
        std::snprintf(c, sizeof c, " %02d:%02d:%02d", f.hour, f.minute, sec);
        return {{a, kWhite}, {b, kDayColour}, {c, kWhite}};
    }
    if (withDate) {
        std::snprintf(a, sizeof a, "%02d-%02d ", f.month, f.day);
        std::vector<TickPiece> pieces{{a, kDayColour}};
        // The call without withDate builds the plain clock pieces, and the date goes in front of
        // them. It depends on that parameter's default being false; otherwise the function would
        // call itself without end.
        for (TickPiece& piece : TickLabel(t, step))
            pieces.push_back(std::move(piece));
        if (step >= 3600 && pieces.size() == 3 && pieces[2].text.size() == 6)
            pieces[2].text.resize(3);  // "12-15 09:00": the seconds of an hour tick are always 0
        return pieces;
    }
    if (step >= 3600) {
        std::snprintf(a, sizeof a, "%02d", f.hour);
        std::snprintf(b, sizeof b, ":%02d:%02d", f.minute, sec);
        return {{a, kHourColour}, {b, kWhite}};
    }
    if (step >= 60) {
        std::snprintf(a, sizeof a, "%02d:", f.hour);
        std::snprintf(b, sizeof b, "%02d", f.minute);
        std::snprintf(c, sizeof c, ":%02d", sec);
        return {{a, kWhite}, {b, kMinuteColour}, {c, kWhite}};
    }
    if (step >= 1) {
        std::snprintf(a, sizeof a, "%02d:%02d:", f.hour, f.minute);
        std::snprintf(b, sizeof b, "%02d", sec);
        return {{a, kWhite}, {b, kSecondColour}};
    }
    std::snprintf(a, sizeof a, "%02d:%02d:%02d.", f.hour, f.minute, sec);
    // Padded with zeros to the number of digits, or the fraction would change its value: 7
    // hundredths have to read "07", not "7".
    std::snprintf(b, sizeof b, "%0*d", digits, static_cast<int>(frac));
    return {{a, kWhite}, {b, kFractionColour}};
}

// Lists the ticks from right to left, a tenth of the labelled step apart; FitTickLabels relies on
// that order. Every tenth is major and the fifth between two majors is the half tick. A scale that
// is zero, negative or not a number gives an empty list.
std::vector<TimeAxisTick> TimeAxisTicks(DISPLAY& bed, const RECT& A, const RECT& T)
{
    std::vector<TimeAxisTick> ticks;
    const double scale = bed.View().hscale, viewEnd = bed.PlayTime(), bias = bed.UtcOffset();
    if (!(scale > 0))
        return ticks;
    const double m = TimeAxisStep(scale), w = m / 10;
    // Over a day or more the same clock time shows twice: the labels carry
    // the date so that no two read the same.
    const bool withDate = m < 86400 && double(T.right - T.left) / scale >= 86400;
    // Starts on the first major tick at or after the view end, so that i % 10 == 0 falls on
    // multiples of the step. With a step of 1 s and a view end of 12.3 the first tick is 13.0, and
    // i = 10 is 12.0.
    const double first = std::ceil(viewEnd / m) * m;
    const double count = std::trunc((double(T.right - T.left) / scale + (first - viewEnd)) / w) + 10;
    constexpr double kMaxTicks = 100000;
    if (count < 0)
        return ticks;
    // The count stays a double until the cap has been applied, so a tiny scale cannot overflow the
    // int counter. Each time is worked out from i and not by repeated subtraction, which keeps
    // rounding errors from adding up along the axis.
    for (int i = 0; i <= std::min(count, kMaxTicks); ++i) {
        const double ti = first - i * w;
        const int x = ViewTimeToX(A.right, viewEnd, scale, ti);
        if (x < T.left - 100)
            break;
        TimeAxisTick tick{x, i % 10 == 0, i % 5 == 0, {}};
        if (tick.major)
            tick.label = TickLabel(ti - bias, m, withDate);
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

// Drops labels that don't fit and leaves their ticks. With 60-pixel labels, an 8-pixel gap and a
// right limit of 500, the label at 450 goes (it would end at 510), 400 stays and sets the limit to
// 392, 340 goes (400) and 300 stays (360). A dropped label does not move the limit, so the next
// one gets its room. The ticks have to come in falling x.
void FitTickLabels(std::vector<TimeAxisTick>& ticks, int left, int right,
                   const std::function<int(const std::string&)>& measure)
{
    // Right to left, as the ticks come: each label keeps a gap to the one
    // drawn right of it.
    int freeRight = right;
    for (TimeAxisTick& tick : ticks) {
        if (tick.label.empty())
            continue;
        int width = 0;
        for (const TickPiece& piece : tick.label)
            width += measure(piece.text);
        if (tick.x < left || tick.x + width > freeRight) {
            tick.label.clear();
            continue;
        }
        freeRight = tick.x - kTickLabelGap;
    }
}

void DrawTimeAxis(DISPLAY& bed, Canvas& c, const RECT& A, const RECT& T)
{
    // While a file loads its view is placed with its first records: no
    // ticks around time 0 before.
    if (bed.GetStartTime() == 0 || (bed.IsLoading() && !bed.View().placedWhileLoading))
        return;
    c.FillRect(T.left, T.top, T.right, T.bottom, kAxisFill, 255);
    // Selected before the ticks are fitted, since the measuring lambda uses the canvas' current
    // font; widths taken in another font would make labels collide or vanish.
    const QFont previous = c.SelectFont(Font16());
    std::vector<TimeAxisTick> ticks = TimeAxisTicks(bed, A, T);
    // The name column covers the axis' left part: labels stand whole right
    // of it and inside the axis, none over another.
    FitTickLabels(ticks, T.left + bed.View().nameColumnWidth, T.right,
                  [&c](const std::string& text) { return c.GetTextSize(text).width(); });
    for (const TimeAxisTick& tick : ticks) {
        if (tick.x < T.left || tick.x >= T.right)
            continue;
        // All ticks end at 28 below the top and differ in where they begin: 12 pixels long for a
        // major one, 6 for a half, 3 for the others.
        c.DrawLine(tick.x, T.top + (tick.major ? 16 : tick.half ? 22 : 25), tick.x, T.top + 28, kTickColour);
        int px = tick.x;
        for (const TickPiece& piece : tick.label) {
            c.TextOut(px, T.top + 1, piece.colour, piece.text);
            px += c.GetTextSize(piece.text).width();
        }
    }
    c.SelectFont(previous);
}

// Draws the two flags of the selection and the box with its length. The start flag extends 10
// pixels to the left of its time and the end flag 10 to the right, so both can be grabbed even
// when the two times are equal. A flag is bright while it is dragged or the pointer is over it.
void DrawSelectionHandles(DISPLAY& bed, Canvas& c, const RECT& A, const RECT& T, POINT P)
{
    const double scale = bed.View().hscale, viewEnd = bed.PlayTime();
    const int ncw = bed.View().nameColumnWidth;
    const double tp = ViewXToTime(A.right, viewEnd, scale, P.x);
    // With no selection yet, both flags are previewed at the pointer while it is on the axis.
    // These are local copies: the view's own selection is not changed by painting.
    double s = bed.View().selStart, e = bed.View().selEnd;
    if (s == 0 && e == 0 && T.Contains(P.x, P.y) && P.x >= T.left + ncw)
        s = e = tp;
    const bool inAxis = T.Contains(P.x, P.y);
    if (s != 0) {
        const int x = ViewTimeToX(A.right, viewEnd, scale, s);
        const bool hot = bed.View().Dragging(DragMode::SelectionStart) || (inAxis && x - 10 < P.x && P.x < x - 1);
        FillPolygon(c, {{x, T.bottom}, {x, T.top + 2}, {x - 10, T.top + 2}, {x - 10, T.top + 18}},
                    hot ? kHandleHot : kHandle);
    }
    if (e != 0) {
        const int x = ViewTimeToX(A.right, viewEnd, scale, e);
        const bool hot = bed.View().Dragging(DragMode::SelectionEnd) || (inAxis && x + 1 < P.x && P.x < x + 10);
        FillPolygon(c, {{x, T.bottom - 1}, {x, T.top + 2}, {x + 10, T.top + 2}, {x + 10, T.top + 18}},
                    hot ? kHandleHot : kHandle);
    }
    // Read again to drop the preview, which has no length to show; a selection with only one end
    // set stops here too.
    s = bed.View().selStart;
    e = bed.View().selEnd;
    if (s == 0 || e == 0)
        return;
    double d = e - s;
    bool left = false;
    // During a drag the length runs from the fixed end to the pointer, and the box stands on the
    // pointer's side. With the end at 10 and the start dragged to 4, d is -6: "6 seconds" worth of
    // text, placed left of the selection. Dragged on to 12, d is 2 and the box moves to the right.
    if (bed.View().Dragging(DragMode::SelectionStart)) {
        d = tp - e;
        left = e > tp;
    } else if (bed.View().Dragging(DragMode::SelectionEnd)) {
        d = tp - s;
        left = s >= tp;
    }
    const std::string text = FormatDuration(std::fabs(d));
    const int n = static_cast<int>(text.size());
    // Either way the box begins 12 pixels from the selection's edge, which clears the 10-pixel
    // flag. On the left the whole box width has to be taken off as well.
    int xl = left ? ViewTimeToX(A.right, viewEnd, scale, std::min(s, e)) - (MonoCharWidth() * n + 8) - 13
                  : ViewTimeToX(A.right, viewEnd, scale, std::max(s, e)) + 11;
    const int u = T.left + ncw;
    // First kept right of the name column, then inside the right edge. The right edge is applied
    // last and so wins when there is no room for both.
    if (xl < u)
        xl = u + 2;
    if (T.right < xl + MonoCharWidth() * n + 10)
        xl = T.right - MonoCharWidth() * n - 10;
    LabelBox(c, RECT{xl + 1, T.bottom - 19, xl + MonoCharWidth() * n + 9, T.bottom - 1}, kDurationFill, kBlack,
             kDurationText, text);
}

// ---------------------------------------------------------------- track view

void PaintTrackView(DISPLAY& bed, Canvas& c, const RECT& A, const RECT& T, const RECT& E, POINT P)
{
    const QFont previous = c.SelectFont(Font14());
    const double scale = bed.View().hscale, viewEnd = bed.PlayTime();
    const int ncw = bed.View().nameColumnWidth;
    // A file being loaded shows what is in so far once its view is placed.
    const std::vector<TRACK_ROW> rows = bed.HitTestTracks(A.left, A.top, A.right, bed.View().placedWhileLoading);

    {
        // Rows are drawn whole; what falls outside the track area is undone.
        int top = A.top, bottom = A.bottom;
        for (const TRACK_ROW& r : rows) {
            if (r.bottom >= A.top && r.top <= A.bottom) {
                top = std::min(top, r.top);
                bottom = std::max(bottom, r.bottom + 2);
            }
        }
        // The bounds take in the rows scrolled partly out at the top or bottom, plus a margin of a
        // pixel or two for their borders; without that, a row's overhang would stay on the
        // surface.
        ClipGuard guard(c, A, RECT{A.left - 2, top - 1, A.right + 2, bottom});
        for (const TRACK_ROW& r : rows) {
            if (r.bottom < A.top || r.top > A.bottom)
                continue;
            if (r.device) {
                DrawDeviceRow(c, r, ncw);
                continue;
            }
            if (!r.track)
                continue;
            const RECT rect{r.left, r.top, r.right, r.bottom};
            const bool hover = A.Contains(P.x, P.y) && r.Contains(P.x, P.y);
            {
                const auto lock = bed.LockTrackList();
                // A track can leave the list after the rows were gathered, so its pointer is used
                // only once it has been found under the list lock, and the lock is held until it
                // is drawn. A track that is gone leaves its row blank, without a grid.
                if (!TrackInList(bed, r.track))
                    continue;
                std::optional<uint32_t> deviceColour;
                if (r.track->device)
                    deviceColour = r.track->device->colour;
                DrawTrack(*r.track, c, rect, ncw, scale, viewEnd, hover, r.track->selected, deviceColour);
            }
            DrawGrid(c, A, r, ncw, scale, viewEnd);
        }
    }

    // The marker waits until the button has been down for longer than kReorderAfterSec, so an
    // ordinary click does not flash it.
    if (bed.View().Dragging(DragMode::Reorder) && ClockNow() - bed.View().pressRef > kReorderAfterSec)
        DrawDropMarker(bed, c, A, rows, P);
    if (bed.ShowsFile() && bed.View().selStart != 0 && bed.View().selEnd != 0)
        DrawSelectionBand(bed, c, A, scale, viewEnd);
    DrawTimeAxis(bed, c, A, T);
    DrawEventRuler(bed, c, A, E, P, scale, viewEnd);

    // Painted after the axis, to cover the ticks that run under the name column, but before the
    // selection handles, which stay on top of it.
    c.FillRect(T.left, T.top, T.left + ncw, T.bottom, kColumnFill, 255);
    c.TextOut(T.left + 5, T.top + 7, kScaleLabelColour, FormatNumber(scale, 3) + " pixel/sec");
    if (bed.ShowsFile())
        DrawSelectionHandles(bed, c, A, T, P);
    c.SelectFont(previous);
    c.DrawLine(E.left, E.top, E.right, E.top, kRulerBorder);
    c.DrawLine(E.left, E.bottom, E.right, E.bottom, kRulerBorder);
}

// ---------------------------------------------------------------- overview and status

std::pair<std::string, std::string> OverviewEndLabels(double start, double end, double bias, int width,
                                                      const std::function<int(const std::string&)>& measure)
{
    // "YYYY-MM-DD hh:mm:ss": the year is the first 5 characters, the date
    // the first 11, the seconds the last 3.
    const std::string first = FormatTime(start - bias, 0), last = FormatTime(end - bias, 0);
    // The first 10 characters are the date. Both texts are already shifted by the offset, so "same
    // day" means the day as it is displayed, not the day in UTC.
    const bool sameDay = first.compare(0, 10, last, 0, 10) == 0;
    // The longest form whose two labels leave room between them on the bar:
    // across days the date loses its year, then the clock its seconds, then
    // the date stands alone; within a day the clock loses its seconds.
    struct Form {
        size_t from, count;
    };
    // Start and length within the 19-character text, longest first. For "2024-12-15 09:05:30" the
    // forms across days are the whole text, "12-15 09:05:30", "12-15 09:05" and "12-15"; within a
    // day they are "09:05:30" and "09:05".
    static constexpr Form kAcrossDays[] = {{0, 19}, {5, 14}, {5, 11}, {5, 5}};
    static constexpr Form kWithinDay[] = {{11, 8}, {11, 5}};
    const auto forms = sameDay ? std::vector<Form>(std::begin(kWithinDay), std::end(kWithinDay))
                               : std::vector<Form>(std::begin(kAcrossDays), std::end(kAcrossDays));
    std::pair<std::string, std::string> labels;
    for (const Form& f : forms) {
        labels = {SubstrOrEmpty(first, f.from, f.count), SubstrOrEmpty(last, f.from, f.count)};
        // Both labels always take the same form. Without a measure function the longest form is
        // accepted unseen.
        if (!measure || measure(labels.first) + measure(labels.second) + kOverviewLabelsGap <= width)
            return labels;
    }
    // Not even that: the start alone.
    labels.second.clear();
    return labels;
}

// The bar itself is drawn in every state; its time labels need a known start and a finished load.
// They use whichever font the canvas has selected, for measuring and drawing alike.
void DrawOverviewBar(DISPLAY& bed, Canvas& c, POINT P)
{
    const SCRBAR bar = GetTimeBar(bed);
    bar.Draw(c, bar.HitThumb(P.x, P.y));
    const double start = bed.GetStartTime();
    if (bed.IsLoading() || start == 0)
        return;
    const RECT& B = bar.rect;
    // Each label's box is 3 wider than its text.
    const auto measure = [&c](const std::string& s) { return s.empty() ? 0 : c.GetTextSize(s).width() + 3; };
    const auto [first, last] = OverviewEndLabels(start, bed.GetEndTime(), bed.UtcOffset(), B.Width(), measure);
    const int w1 = measure(first), w2 = measure(last);
    c.DrawText(first, kOverviewText, RECT{B.left, B.bottom - 12, B.left + w1, B.bottom + 6}, DT_LEFT);
    if (!last.empty())
        c.DrawText(last, kOverviewText, RECT{B.right - w2, B.bottom - 12, B.right, B.bottom + 6},
                   DT_SINGLELINE | DT_RIGHT);
}

// The scale goes to DisplayNumber and steers how many digits are shown; the row readout passes the
// display range's larger bound for it.
std::string ValueLabel(float value, const std::string& unit, float scale)
{
    return DisplayNumber(value, scale) + " " + unit;
}

// Greedy wrapping in the units of the measure function, so the same code serves the canvas, the
// band and the tooltip. Line breaks in the text are kept, and an empty paragraph gives an empty
// line. Runs of spaces shrink to one.
std::vector<std::string> FitStatusLines(const std::string& text, int width,
                                        const std::function<int(const std::string&)>& measure)
{
    // A word wider than the line loses its middle: both its ends stay
    // readable (a file name keeps its start and its extension).
    const auto fitWord = [&](const std::string& word) {
        if (measure(word) <= width)
            return word;
        const QString w = QString::fromStdString(word);
        // Drops one character at a time until the word fits; the head gets the extra one of an odd
        // count. "abcdefgh" is first tried as "abcd", the ellipsis and "fgh" (keep = 7). At least
        // one character stays at each end; if even that is too wide, only the ellipsis is left.
        // QString is used so that no UTF-8 sequence is cut in half.
        for (qsizetype keep = w.size() - 1; keep > 1; --keep) {
            const qsizetype head = (keep + 1) / 2, tail = keep - head;
            const std::string cut = (w.left(head) + QString(QChar(0x2026)) + w.right(tail)).toStdString();
            if (measure(cut) <= width)
                return cut;
        }
        return std::string("\u2026");
    };
    std::vector<std::string> lines;
    for (const std::string& paragraph : SplitString(text, '\n')) {
        std::string line;
        for (const std::string& raw : SplitString(paragraph, ' ')) {
            if (raw.empty())
                continue;
            const std::string word = fitWord(raw);
            const std::string longer = line.empty() ? word : line + " " + word;
            if (line.empty() || measure(longer) <= width) {
                line = longer;
            } else {
                lines.push_back(line);
                line = word;
            }
        }
        lines.push_back(line);
    }
    return lines;
}

void DrawStatus(DISPLAY& bed, Canvas& c, const RECT& A)
{
    if (bed.GetStartTime() != 0)
        return;  // the status band shows it
    const DISPLAY::Status status = bed.GetStatus();
    if (status.expiry != 0 && ClockNow() > status.expiry)
        return;
    const std::string text = "Open File or Add Device";
    const QFont previous = c.SelectFont(Font36Bold());
    // Long texts wrap at spaces to the width of the track area, so that no
    // line runs past its two sides.
    const int width = std::max(1, A.Width() - 2 * kStatusMargin);
    const std::vector<std::string> lines =
        FitStatusLines(text, width, [&c](const std::string& line) { return c.GetTextSize(line).width(); });
    const int lineHeight = c.GetTextSize("Ag").height();
    const int n = static_cast<int>(lines.size());
    const int cy = (A.top + A.bottom) / 2;
    // Centres the block as a whole: with an area of y 0 to 600 and two lines of 50 pixels, top is
    // 250, the lines fill 250 to 350 and the progress bar stands at 352.
    const int top = cy - (n * lineHeight) / 2;
    for (int i = 0; i < n; ++i) {
        const RECT L{A.left, top + i * lineHeight, A.right, top + (i + 1) * lineHeight};
        c.DrawText(lines[size_t(i)], kWhite, L, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    DrawProgress(c, (A.left + A.right) / 2, top + n * lineHeight + 2, status.percent);
    c.SelectFont(previous);
}

namespace {

// At least 1, because the functions that work out how many lines fit divide by it.
int StatusBandLineHeight()
{
    return std::max(1, QFontMetrics(StatusBandFont()).height());
}

// The lines of a text at that width in at most `most` of them, the last
// one cut short with "\u2026" when the text goes on; `whole` says whether
// it did not.
std::vector<std::string> FitBandLines(const std::string& text, int width, size_t most, bool& whole)
{
    const QFont& font = StatusBandFont();
    const auto measure = [&font](const std::string& line) { return GetFontTextSize(font, line).width(); };
    std::vector<std::string> lines = FitStatusLines(text, width, measure);
    whole = lines.size() <= most;
    if (whole)
        return lines;
    std::string rest;
    for (size_t i = most - 1; i < lines.size(); ++i)
        rest += (rest.empty() ? "" : " ") + lines[i];
    lines.resize(most);
    lines.back() = QFontMetrics(font).elidedText(QString::fromStdString(rest), Qt::ElideRight, width).toStdString();
    return lines;
}

}  // namespace

// Yields nothing for a bed without a start time (DrawStatus serves that one), for an empty text
// and for one past its expiry; an expiry of 0 never runs out.
StatusBandText StatusBandLines(DISPLAY& bed, int width, size_t most)
{
    if (bed.GetStartTime() == 0 || most == 0)
        return {};
    const DISPLAY::Status status = bed.GetStatus();
    if (status.text.empty() || (status.expiry != 0 && ClockNow() > status.expiry))
        return {};
    const int w = std::max(1, width - 2 * kStatusMargin);
    StatusBandText shown;
    shown.lines = FitBandLines(status.text, w, most, shown.whole);
    // A text too long for the band gives way to its brief, whose counts
    // come first: what the band cuts then is detail the log and the
    // tooltip keep.
    if (!shown.whole && !status.brief.empty()) {
        // The brief's own result is thrown away on purpose: shown.whole keeps speaking of the full
        // text, and StatusBandTooltip depends on that to offer the full text while only the brief
        // is on screen.
        bool briefWhole = false;
        shown.lines = FitBandLines(status.brief, w, most, briefWhole);
    }
    return shown;
}

// The band may take a quarter of the height, but never has fewer than two lines to use. With
// 20-pixel lines, a height of 600 leaves 150 - 6 - 4 = 140, so 7 lines; a height of 100 leaves 15,
// which gives 0 and is raised to 2.
size_t StatusBandMostLines(int height)
{
    const int room = height / 4 - 2 * kStatusBandPad - kProgressRoom;
    return std::max(kStatusBandMinLines, static_cast<size_t>(std::max(0, room) / StatusBandLineHeight()));
}

// The counterpart of the division in StatusBandShown; both have to use the same padding and
// progress room. Two 20-pixel lines need 40 + 6 + 4 = 50, and a band of 50 gives back 40 / 20 = 2
// lines. No lines means no band at all.
int StatusBandHeight(size_t lines)
{
    if (lines == 0)
        return 0;
    return static_cast<int>(lines) * StatusBandLineHeight() + 2 * kStatusBandPad + kProgressRoom;
}

StatusBandText StatusBandShown(DISPLAY& bed, const RECT& band)
{
    // The text may have changed since the layout made the band: it is
    // fitted again to the lines the band holds.
    const size_t room =
        static_cast<size_t>(std::max(0, band.Height() - 2 * kStatusBandPad - kProgressRoom) / StatusBandLineHeight());
    return StatusBandLines(bed, band.Width(), room);
}

void DrawStatusBand(DISPLAY& bed, Canvas& c, const RECT& band)
{
    if (band.Height() <= 0)
        return;
    const StatusBandText shown = StatusBandShown(bed, band);
    const QFont previous = c.SelectFont(StatusBandFont());
    const int lineHeight = StatusBandLineHeight();
    c.FillRect(band.left, band.top, band.right, band.bottom, kStatusBandFill, 255);
    int y = band.top + kStatusBandPad;
    for (const std::string& line : shown.lines) {
        c.DrawText(line, kWhite, RECT{band.left, y, band.right, y + lineHeight},
                   DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        y += lineHeight;
    }
    // Lies in the 4 pixels kept free under the text. A percent outside 0 to 100 draws nothing, but
    // the room stays reserved, so the band does not change its height with the progress.
    DrawProgress(c, (band.left + band.right) / 2, y + 1, bed.GetStatus().percent);
    c.SelectFont(previous);
}

std::string StatusBandTooltip(DISPLAY& bed, const RECT& band)
{
    // A tooltip is worth showing only when the band had to cut the text or use the brief. It is
    // then wrapped again from the full text, in the tooltip's own font, to the band's width.
    if (band.Height() <= 0 || StatusBandShown(bed, band).whole)
        return {};
    const QFont font = TooltipFont();
    const auto measure = [&font](const std::string& line) { return GetFontTextSize(font, line).width(); };
    std::string text;
    for (const std::string& line :
         FitStatusLines(bed.GetStatus().text, std::max(1, band.Width() - 2 * kStatusMargin), measure))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// ---------------------------------------------------------------- cursor readout

namespace {

// Where the statistics box of the text stands: right of the pointer, moved
// left and up as far as it takes to stay inside the track area A.
RECT StatsBoxRect(const RECT& A, POINT P, int width, int height)
{
    // The box is 10 wider than its text and begins 90 right of the pointer. With A from 0 to 800,
    // the pointer at 700 and a text width of 150 it would span 790 to 950, and is moved to 640 to
    // 800. The left and top edges are checked last, so a box too large for the area keeps its
    // beginning visible.
    RECT r{P.x + 90, P.y, P.x + 100 + width, P.y + height};
    if (r.right > A.right)
        r = RECT{A.right - r.Width(), r.top, A.right, r.bottom};
    if (r.left < A.left)
        r = RECT{A.left, r.top, A.left + r.Width(), r.bottom};
    if (r.bottom > A.bottom)
        r = RECT{r.left, A.bottom - r.Height(), r.right, A.bottom};
    if (r.top < A.top)
        r = RECT{r.left, A.top, r.right, A.top + r.Height()};
    return r;
}

// The statistics box, drawn after every other readout so that nothing
// covers it, and cut at the track area's edges when it is larger.
void DrawStatsBox(Canvas& c, const RECT& A, POINT P, const std::string& stats)
{
    int width = 0, height = 0;
    for (const std::string& line : SplitString(Trim(stats), '\n')) {
        const QSize size = c.GetTextSize(Trim(line));
        width = std::max(width, size.width());
        height += size.height() + 2;
    }
    const RECT box = StatsBoxRect(A, P, width, height);
    ClipGuard guard(c, A, box);
    LabelBox(c, box, kBoxFill, kBoxOutline, kBlack, stats);
}

// The value box of one row at the cursor time tc.
void DrawValueAtCursor(Canvas& c, const RECT& A, const TRACK_ROW& R, int ncw, double scale, double viewEnd, double tc)
{
    const TRACK& t = *R.track;
    // The shared lock is held to the end of the function, as the iterator and the text taken from
    // it refer to the track's records.
    const auto lock = t.LockShared();
    REC_ITERATOR it = t.Seek(tc);
    if (!it.IsValid())
        return;
    std::string text;
    double value = 0;
    if (t.rectype == REC_STR) {
        text = std::string(TextThatFits(it.GetText(), R.right - R.left, 1));
    } else {
        float v = it.GetValue();
        // Steps back to the last real reading, so a gap under the cursor shows the value before
        // it. If there is none, the row gets no box.
        while (v == kNoValue) {
            it.Prev();
            if (!it.IsValid())
                return;
            v = it.GetValue();
        }
        value = v;
        text = ValueLabel(v, t.unit);
    }
    if (t.rectype == REC_STR && !text.empty())
        text += " " + t.unit;
    // The box stands at the time of the record shown, not at the cursor, so it points to where the
    // value was taken.
    const int x = ViewTimeToX(A.right, viewEnd, scale, it.GetTime());
    int y;
    if (t.mindisp == t.maxdisp) {
        y = (R.top + R.bottom) / 2;
    } else {
        // Maps the display range onto the row from its bottom up: with a range of 0 to 200 and a
        // row from y 100 to 200, the value 50 gives h = 25 and y = 175. The clamp keeps a value
        // far outside the range within what an int can hold, and a result that is not finite falls
        // to the row's bottom.
        const float h = static_cast<float>(value - t.mindisp) * float(R.bottom - R.top) / (t.maxdisp - t.mindisp);
        y = R.bottom - (std::isfinite(h) ? static_cast<int>(std::lround(std::clamp(h, -1e8f, 1e8f))) : 0);
    }
    const int n = static_cast<int>(QString::fromStdString(text).size());
    int k = x >= R.left + ncw ? x : R.left + ncw + 2;
    if (k + MonoCharWidth() * n + 10 > R.right)
        k = R.right - MonoCharWidth() * n - 10;
    // Less than 18 pixels of the row show below the area's top, and the box is 18 high.
    if (R.bottom < A.top + 18)
        return;
    // Inside the row and inside the track area (a row scrolled partly
    // under the events row keeps its label below it).
    const int yy = std::min(R.bottom, std::max({y, R.top + 18, A.top + 18}));
    if (yy <= A.bottom)
        LabelBox(c, RECT{k + 1, yy - 18, k + MonoCharWidth() * n + 9, yy}, kValueFill, kBoxOutline, kBlack, text);
}

// The pointer line and y-value label of the row under the pointer; returns
// the statistics text of a file's row (drawn last, above every other box).
std::string DrawRowUnderPointer(DISPLAY& bed, Canvas& c, const RECT& A, const TRACK_ROW& R, int ncw, POINT P)
{
    TRACK& t = *R.track;
    c.BlendLine(R.left + ncw, P.y, R.right, P.y, kWhite, kCursorLineAlpha);
    const int mid = R.top + (R.bottom - R.top) / 2;
    std::string text;
    if (t.showdsa && mid < P.y && P.y < R.bottom) {
        // The lower half runs from 0 at the bottom to half of srate at the middle. For a row from
        // y 100 to 300 with srate = 128, the pointer at 250 gives 50 * 128 / 200 = 32 Hz; adding
        // 0.5 before truncating rounds to the nearest whole number.
        const double hz = std::trunc(double(R.bottom - P.y) * t.srate / double(R.bottom - R.top) + 0.5);
        text = std::to_string(static_cast<long long>(std::isfinite(hz) ? hz : 0)) + " Hz";
    } else {
        const int v = t.showdsa ? mid : R.bottom;
        if (v != R.top) {
            // The value scale ends at v, the middle or the bottom of the row. In a row from y 100
            // to 200 with a range of 0 to 200, the pointer at 150 reads 50 * 200 / 100 = 100.
            const double value = double(v - P.y) * (t.maxdisp - t.mindisp) / double(v - R.top) + t.mindisp;
            // Digits of the display range: a pixel is worth no more.
            text = ValueLabel(static_cast<float>(value), t.unit, std::max(std::fabs(t.mindisp), std::fabs(t.maxdisp)));
        }
    }
    if (!text.empty()) {
        const int n = static_cast<int>(QString::fromStdString(text).size());
        const int top = std::max(P.y - 18, A.top);
        // The box ends at the data area's left edge and reaches back over the name column, so it
        // does not cover the curve.
        LabelBox(c, RECT{R.left + ncw - MonoCharWidth() * n - 8, top, R.left + ncw, top + 18}, kBoxFill, kBoxOutline,
                 kBlack, text);
    }
    if (!bed.ShowsFile())
        return {};
    // The statistics come from the bed's statistics job; until they are
    // ready the box holds a placeholder and the next frames ask again.
    const auto [from, to] = StatsRange(bed.View().selStart, bed.View().selEnd, bed.GetStartTime(), bed.GetEndTime());
    return bed.View().statsJob.Request(t, from, to).value_or(kStatsPending);
}

}  // namespace

void DrawCursorReadout(DISPLAY& bed, Canvas& c, const RECT& A, const RECT& T, POINT P)
{
    if (bed.GetStartTime() == 0)
        return;
    const double scale = bed.View().hscale, viewEnd = bed.PlayTime(), bias = bed.UtcOffset();
    const int ncw = bed.View().nameColumnWidth;
    const double tc = ViewXToTime(A.right, viewEnd, scale, P.x);
    if (tc == 0)
        return;
    // Every label box below is sized with MonoCharWidth, so this font has to be the selected one
    // before the first of them is drawn.
    const QFont previous = c.SelectFont(Mono14());
    const RECT& O = bed.View().timeBarRect;
    if (O.Contains(P.x, P.y)) {
        // Over the overview bar the label shows the view end that belongs to the pointer's
        // position there; 0 means there is none to show.
        const double t = ViewEndAtOverviewX(bed, A, P.x, scale);
        if (t != 0) {
            const TimeFields f = SplitTime(t - bias);
            char text[32];
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", f.hour, f.minute, static_cast<int>(f.seconds));
            const int n = static_cast<int>(std::strlen(text));
            LabelBox(c, RECT{P.x + 1, O.top - 18, P.x + 9 + MonoCharWidth() * n, O.top}, kBoxFill, kBoxOutline, kBlack,
                     text);
        }
    }
    const RECT data{A.left + ncw, T.top, A.right, A.bottom};
    if (data.Contains(P.x, P.y)) {
        c.BlendLine(P.x, T.top, P.x, A.bottom, kWhite, kCursorLineAlpha);
        // Takes the 8 characters "hh:mm:ss" that follow the date and its space, and so leaves off
        // the milliseconds.
        const std::string clock = SubstrOrEmpty(FormatTime(tc - bias, 3, "-", ":", " "), 11, 8);
        const int n = static_cast<int>(clock.size());
        // Kept inside the track area's right edge.
        const int w = 7 + MonoCharWidth() * n, x = std::min(P.x + 1, A.right - w);
        LabelBox(c, RECT{x, T.top - 18, x + w, T.top}, kBoxFill, kBoxOutline, kBlack, clock);
        // Below the axis, each track row gets its value at the cursor time. This is left out
        // during loading and while a selection is dragged.
        if (P.y > T.bottom && !bed.IsLoading() && !bed.View().DraggingSelection()) {
            std::string stats;
            for (const TRACK_ROW& R : bed.HitTestTracks(A.left, A.top, A.right)) {
                if (!R.track)
                    continue;
                // Both comparisons are strict, so a pointer exactly on a border belongs to no row.
                // A display range of no extent has no value scale to read from and is skipped.
                if (A.top <= P.y && R.top < P.y && P.y < R.bottom && R.track->mindisp != R.track->maxdisp)
                    stats = DrawRowUnderPointer(bed, c, A, R, ncw, P);
                DrawValueAtCursor(c, A, R, ncw, scale, viewEnd, tc);
            }
            // Drawn only after the loop, because the value boxes of later rows would otherwise be
            // painted over it.
            if (!stats.empty())
                DrawStatsBox(c, A, P, stats);
        }
    }
    c.SelectFont(GetUiFont(14));
    (void)previous;
}
