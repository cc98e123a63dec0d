#include "ui/TrackDraw.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/FFT.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/TrackPoints.h"
#include "core/TrackStats.h"
#include "core/TrackView.h"
#include "ui/Canvas.h"
#include "ui/Fonts.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0xFF0000;
constexpr int kReferenceAlpha = 100;
constexpr int kNameFontHeight = 14;
constexpr int kSmallFontHeight = 10;
constexpr int kMinLabelledHeight = 29;  // rows lower than this get no rate and range texts
constexpr int kDeviceBarWidth = 10;
constexpr double kStoredDsaMaxPps = 25;  // at most this, spectra come from the stored array
constexpr uint8_t kMonTypeSpo2 = 10;     // PLETH_SPO2
constexpr float kSpo2Reference = 95;
constexpr size_t kWindow = TRACK::kDsaWindow;
constexpr size_t kPowers = TRACK::kDsaPowers;

struct RowColours {
    uint32_t background, border, label;
};

RowColours ColoursOf(bool selected, bool mouseOver)
{
    if (selected)
        return {kTrackRowSelected, kTrackRowSelected, kTrackLabelSelected};
    if (mouseOver)
        return {kTrackRowHover, kTrackRowHover, kTrackLabelHover};
    return {kTrackRowNormal, kTrackBorderNormal, kTrackLabelNormal};
}

// A colour as Canvas::FillRect puts it down opaque (each channel times 255 / 256).
uint32_t OpaqueFill(uint32_t colour)
{
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((colour >> shift) & 0xFF) * 255) >> 8) << shift;
    return out;
}

// TRACK::DsaColour from tables, to within one step of a colour channel: a
// day's spectral rows draw a hundred thousand bins a frame, and a logarithm
// for each was most of the frame. The power's decade comes from the float's
// exponent and a table of the logarithm of its mantissa's top 12 bits; the
// colour from a table of 1024 steps per decade. A second table holds the
// colours as the spectral rows put them down (OpaqueFill).
class FastDsaColours {
public:
    FastDsaColours()
    {
        for (size_t i = 0; i < kMantissaSteps; ++i)
            log2Mantissa_[i] = float(std::log2(1.0 + (double(i) + 0.5) / double(kMantissaSteps)));
        for (size_t j = 0; j < kSteps; ++j) {
            colours_[j] = TRACK::DsaColour(float(std::pow(10.0, double(j) / kStepsPerDecade)), 1.0f);
            colours_[kSteps + j] = OpaqueFill(colours_[j]);
        }
        ends_[0] = TRACK::DsaColour(0, 1);
        ends_[1] = TRACK::DsaColour(std::numeric_limits<float>::infinity(), 1);
        ends_[2] = OpaqueFill(ends_[0]);
        ends_[3] = OpaqueFill(ends_[1]);
    }
    uint32_t operator()(float p, float scale) const { return Pick(p, scale, 0); }
    // The colour as the spectral rows put it down.
    uint32_t Opaque(float p, float scale) const { return Pick(p, scale, 1); }

private:
    // table 0: the colours; 1: as put down opaque.
    uint32_t Pick(float p, float scale, size_t table) const
    {
        const uint32_t bottom = ends_[2 * table], top = ends_[2 * table + 1];
        const float x = scale * p;
        if (!(x >= 1.0f))
            return bottom;  // below 1, zero, negative or not a number
        const uint32_t bits = std::bit_cast<uint32_t>(x);
        const int exponent = int((bits >> 23) & 0xFF) - 127;
        if (exponent >= 128)
            return top;  // infinity
        const float decades = (float(exponent) + log2Mantissa_[(bits >> 11) & (kMantissaSteps - 1)]) * kLog10Of2;
        const size_t j = size_t(decades * float(kStepsPerDecade));
        return j < kSteps ? colours_[table * kSteps + j] : top;
    }
    static constexpr size_t kMantissaSteps = 4096;
    static constexpr int kStepsPerDecade = 1024;
    static constexpr size_t kSteps = 19 * kStepsPerDecade;
    static constexpr float kLog10Of2 = 0.30102999566f;
    std::array<float, kMantissaSteps> log2Mantissa_{};
    std::array<uint32_t, 2 * kSteps> colours_{};
    std::array<uint32_t, 4> ends_{};
};

const FastDsaColours& DsaColours()
{
    static const FastDsaColours colours;
    return colours;
}

// The spectra of a spectral area (mid, bottom) as columns [x0, x1), bin 0
// at the bottom. Each bin covers its rows and the next one, drawn from the
// top bin down, so a row shows the lowest bin over it: a column's row
// colours are worked out first and each pixel is written once. Which bin
// shows on which rows is the same for every column: worked out once.
class SpectrumColumns {
public:
    SpectrumColumns(Canvas& canvas, int mid, int bottom, float dsascale) : canvas_(canvas), dsascale_(dsascale)
    {
        const int h = bottom - mid;
        const int binHeight = std::max(h / int(kPowers), 1) + 1;
        first_ = std::max(mid, 0);
        end_ = std::min(bottom + binHeight, canvas.Height());
        int previousTop = INT32_MIN;
        for (int i = int(kPowers) - 1; i >= 0; --i) {
            const int top = std::max(bottom - (i + 1) * h / int(kPowers), mid);
            if (top == previousTop)
                continue;
            previousTop = top;
            const int from = std::max(top, first_), to = std::min(top + binHeight, end_);
            if (from < to)
                bins_.push_back({i, from - first_, to - first_});
        }
        rows_.resize(size_t(std::max(end_ - first_, 0)));
    }

    void Draw(const float* powers, int x0, int x1)
    {
        const int left = std::max(std::min(x0, x1), 0), right = std::min(std::max(x0, x1), canvas_.Width());
        if (first_ >= end_ || left >= right)
            return;
        const FastDsaColours& colours = DsaColours();
        std::fill(rows_.begin(), rows_.end(), 0u);  // 0: no bin over the row
        for (const Bin& b : bins_)
            std::fill(rows_.begin() + b.from, rows_.begin() + b.to, colours.Opaque(powers[b.index], dsascale_));
        for (int y = first_; y < end_; ++y)
            if (const uint32_t colour = rows_[size_t(y - first_)])
                std::fill(canvas_.Row(y) + left, canvas_.Row(y) + right, colour);
    }

private:
    struct Bin {
        int index, from, to;  // rows [from, to) from the area's first row
    };
    Canvas& canvas_;
    float dsascale_;
    int first_ = 0, end_ = 0;
    std::vector<Bin> bins_;
    std::vector<uint32_t> rows_;
};

void DrawSpectralArea(const TRACK& t, Canvas& canvas, const RECT& row, int plotLeft, int mid, double pps, double tright)
{
    const float srate = t.srate;
    if (!(srate > 0) || !std::isfinite(srate))
        return;  // no rate, no frequency axis
    const int right = row.right, bottom = row.bottom;
    const double u = tright - (right - plotLeft) / pps;
    if (pps <= kStoredDsaMaxPps) {
        const auto lock = t.LockShared();
        SpectrumColumns columns(canvas, mid, bottom, t.dsascale);
        const float c = 128.0f / srate * float(pps);
        const int64_t step = c < 1 ? std::max<int64_t>(1, PixelOf(1.0 / c)) : 1;
        const double start = t.DsaStart();
        const int64_t first = std::max<int64_t>(0, int64_t(PixelOf((u - start) * srate)) / int64_t(kWindow));
        const std::vector<float>& dsa = t.Dsa();
        for (int64_t k = first; int64_t(kPowers) * k + int64_t(kPowers) < int64_t(dsa.size()); k += step) {
            // Zoomed out, the columns' spectra lie far apart in the array:
            // the next one is fetched while this one is drawn.
            if (int64_t(kPowers) * (k + step + 1) <= int64_t(dsa.size()))
                for (size_t b = 0; b < kPowers; b += 16)
                    __builtin_prefetch(&dsa[size_t(k + step) * kPowers + b]);
            const int x0 = ViewTimeToX(right, tright, pps, start + double(kWindow) * k / srate);
            columns.Draw(&dsa[size_t(k) * kPowers], x0, x0 + int(c) + 1);
            if (x0 + int(c) > right)
                break;
        }
    } else {
        std::vector<float> v;
        float dsascale;
        {
            const auto lock = t.LockShared();
            v = t.GetSamples(u - 0.5, tright + 0.5);
            dsascale = t.dsascale;
        }
        if (!FillNanGaps(v))
            return;
        SpectrumColumns columns(canvas, mid, bottom, dsascale);
        const int64_t hop = std::max<int64_t>(1, PixelOf(srate * 5 / pps));  // columns about 5 pixels apart
        if (v.size() >= kWindow + 1) {
            const auto& hann = TRACK::HannWindow();
            for (int64_t s = 0; s == 0 || s + int64_t(kWindow) < int64_t(v.size()); s += hop) {
                std::array<float, kWindow> x;
                for (size_t j = 0; j < kWindow; ++j)
                    x[j] = v[size_t(s) + j] * hann[j];
                const std::vector<float> p = FFT::GetSpectrum(x);
                if (p.size() < kPowers)
                    break;
                const int64_t centre = (int64_t(kWindow) - hop) / 2;
                const int x0 = PixelOf(((centre + s) / srate - 0.5) * pps + plotLeft);
                const int x1 = x0 + PixelOf(hop / srate * pps);
                columns.Draw(p.data(), x0, x1 + 1);
                if (x1 > right)
                    break;
            }
        }
    }
    const int h = bottom - mid;
    canvas.BlendLine(plotLeft, mid + h / 2, right, mid + h / 2, kWhite, kReferenceAlpha);
    canvas.BlendLine(plotLeft, bottom - h / 4, right, bottom - h / 4, kWhite, kReferenceAlpha);
    const int y60 = bottom - PixelOf(h * 120.0 / srate);
    if (y60 > mid)
        canvas.BlendLine(plotLeft, y60, right, y60, kRed, kReferenceAlpha);
}

// Relative luminance of a 0x..RRGGBB colour (sRGB).
double Luminance(uint32_t c)
{
    const auto channel = [](uint32_t v) {
        const double x = double(v & 0xFF) / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c >> 16) + 0.7152 * channel(c >> 8) + 0.0722 * channel(c);
}

// The track colour for its name on the label column: lightened towards
// white until it stands out from the column (contrast 3:1), e.g. a red name.
uint32_t ReadableOn(uint32_t colour, uint32_t background)
{
    const double bg = Luminance(background);
    uint32_t c = colour;
    for (int step = 1; step <= 10 && (Luminance(c) + 0.05) / (bg + 0.05) < 3.0; ++step) {
        const auto mix = [&](int shift) {
            const uint32_t v = (colour >> shift) & 0xFF;
            return (v + (255 - v) * uint32_t(step) / 10) << shift;
        };
        c = (colour & 0xFF000000u) | mix(16) | mix(8) | mix(0);
    }
    return c;
}

}  // namespace

void DrawTrack(const TRACK& t, Canvas& canvas, const RECT& row, int labelWidth, double pps, double tright,
               bool mouseOver, bool selected, std::optional<uint32_t> deviceColour)
{
    const auto [background, border, label] = ColoursOf(selected, mouseOver);
    const int left = row.left, top = row.top, right = row.right, bottom = row.bottom;
    const int plotLeft = left + labelWidth;
    const int mid = top + (bottom - top) / 2;
    const int waveBottom = t.showdsa ? mid : bottom;

    canvas.FillRect(left - 1, top, right + 1, bottom + 1, background, 255);
    canvas.DrawRect(left - 1, top, right + 1, bottom + 1, border);

    // Kept from row to row and frame to frame: no allocation per row.
    thread_local std::vector<POINT> points;
    thread_local std::vector<int> counts;
    points.clear();
    counts.clear();
    // The range and rate are written under the lock (a file being loaded
    // gets them while it is drawn): read with the points.
    float mindisp, maxdisp, srate;
    {
        const auto lock = t.LockShared();
        TrackOverviewPoints(t, RECT{plotLeft, top, right, waveBottom}, pps, tright, points, counts);
        mindisp = t.mindisp;
        maxdisp = t.maxdisp;
        srate = t.srate;
    }

    if (t.rectype == REC_WAV) {
        if (!points.empty()) {
            // Each polyline as its segments (a lone point draws nothing).
            size_t at = 0;
            for (int count : counts) {
                for (int i = 1; i < count; ++i)
                    canvas.DrawLine(points[at + i - 1].x, points[at + i - 1].y, points[at + i].x, points[at + i].y,
                                    t.colour);
                at += size_t(std::max(count, 0));
            }
            if (pps > 2.0 * srate) {
                for (const POINT& p : points) {
                    canvas.DrawLine(p.x - 1, p.y - 1, p.x + 2, p.y + 2, kWhite);
                    canvas.DrawLine(p.x + 1, p.y - 1, p.x - 2, p.y + 2, kWhite);
                }
            }
            const POINT last = points.back();
            canvas.FillEllipse(last.x - 2, last.y - 2, last.x + 2, last.y + 2, kWhite);
        }
        if (t.showdsa)
            DrawSpectralArea(t, canvas, row, plotLeft, mid, pps, tright);
    } else {
        for (const POINT& p : points)
            canvas.DrawLine(p.x, p.y, p.x, bottom, t.colour);
        if (t.showdsa && t.montype == kMonTypeSpo2 && mindisp < kSpo2Reference && kSpo2Reference < maxdisp) {
            const int y = top + PixelOf((maxdisp - kSpo2Reference) * double(waveBottom - top) / (maxdisp - mindisp));
            canvas.BlendLine(plotLeft, y, right, y, kRed, kReferenceAlpha);
        }
    }

    canvas.FillRect(left - 1, top, plotLeft, bottom + 1, label, 255);
    if (deviceColour)
        canvas.FillRect(left, top, left + kDeviceBarWidth, bottom, *deviceColour, 255);
    QFont previous = canvas.SelectFont(GetUiFont(kNameFontHeight));
    canvas.DrawText(t.name, ReadableOn(t.colour, label), RECT{left + 15, top + 3, plotLeft - 40, bottom},
                    DT_SINGLELINE);

    canvas.SelectFont(GetUiFont(kSmallFontHeight));
    if (waveBottom - top > kMinLabelledHeight) {
        const RECT box{plotLeft + 5, top + 2, right - 5, waveBottom - 2};
        if (t.rectype == REC_WAV)
            canvas.DrawText(FloatToString(srate) + " Hz", kTrackSmallText, box, DT_SINGLELINE | DT_RIGHT | DT_TOP);
        canvas.DrawText(FloatToString(maxdisp) + " " + t.unit, kTrackSmallText, box, DT_SINGLELINE | DT_LEFT | DT_TOP);
        canvas.DrawText(FloatToString(mindisp) + " " + t.unit, kTrackSmallText, box,
                        DT_SINGLELINE | DT_LEFT | DT_BOTTOM);
    }
    if (t.showdsa && bottom - mid > kMinLabelledHeight && srate > 0) {
        const RECT box{plotLeft + 5, mid + 2, right, bottom - 2};
        canvas.DrawText(FormatNumber(srate * 0.5, 0) + " Hz", kTrackSmallText, box, DT_SINGLELINE | DT_LEFT | DT_TOP);
        canvas.DrawText("DC", kTrackSmallText, box, DT_SINGLELINE | DT_LEFT | DT_BOTTOM);
    }
    canvas.SelectFont(previous);
}

uint32_t SpectralColour(float p, float scale)
{
    return DsaColours()(p, scale);
}
