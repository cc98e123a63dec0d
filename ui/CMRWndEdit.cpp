// Commands of the main window that move the view, play and record, and
// change the current bed's content: erase, crop, time shift, undo and redo,
// devices and tracks, event markers, and the picture of a selection.
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/TrackNames.h"
#include "core/TrackView.h"
#include "devices/Device.h"

#include "ui/CMRWnd.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "ui/CommandIds.h"
#include "ui/dialogs/MainDialogs.h"

namespace {

constexpr int kMinTrackHeight = 20;
constexpr double kActualSizePixelsPerSec = 100;
// The picture of a selection: 10 pixels per 0.04 s and per 0.1 unit, margins
// of 40 pixels left and top and 10 right and bottom, 350 high.
constexpr int kPictureHeight = 350;
constexpr int kPictureMaxWidth = 65535;
constexpr int kPictureLeft = 40;
constexpr int kPictureBottomLine = 340;
constexpr uint32_t kGridColour = 0x00C83200;  // red 200, green 50, blue 0

bool HasTimeSelection(const DISPLAY& bed)
{
    return bed.View().selStart != 0 && bed.View().selEnd != 0 && bed.View().selStart != bed.View().selEnd;
}

// The longest leading part that forms a decimal number ("150", "1e-07"), 0
// when there is none.
double LeadingDouble(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    if (r.ec != std::errc())
        return 0;
    return v;
}

float LeadingNumber(const std::string& text)
{
    return static_cast<float>(LeadingDouble(text));
}

// A stored sample that holds a value (not a missing sample or a gap mark).
bool IsValue(float v)
{
    return std::isfinite(v) && std::fabs(v) < FLT_MAX;
}

}  // namespace

// ---------------------------------------------------------------- moving through time

void CMRWnd::OnGoFirst(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    ScrollToTime(bed->GetStartTime() + (trackArea.Width() - bed->View().nameColumnWidth) / ScaleInUse(*bed));
}

void CMRWnd::OnGoLast(uint64_t)
{
    if (DISPLAY* bed = App().CurrentBed())
        ScrollToTime(bed->GetEndTime());
}

void CMRWnd::OnPrevScreen(uint64_t)
{
    if (DISPLAY* bed = App().CurrentBed())
        ScrollToTime(bed->PlayTime() - bed->TimePage());
}

void CMRWnd::OnNextScreen(uint64_t)
{
    if (DISPLAY* bed = App().CurrentBed())
        ScrollToTime(bed->PlayTime() + bed->TimePage());
}

void CMRWnd::OnListCommand(uint64_t id)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    SCRBAR bar = GetTrackBar(*bed);
    switch (id) {
    case ID_LIST_TOP: bar.SetPos(0); break;
    case ID_LIST_BOTTOM: bar.SetPos(bar.total); break;
    case ID_LIST_PAGE_UP: bar.SetPos(bar.position - bar.page); break;
    case ID_LIST_PAGE_DOWN: bar.SetPos(bar.position + bar.page); break;
    default: return;
    }
    // The next timer repaint shows it.
    StoreTrackBar(*bed, bar);
}

void CMRWnd::OnActualSize(uint64_t)
{
    if (App().CurrentBed())
        SetScaleAt((trackArea.left + trackArea.right) / 2, kActualSizePixelsPerSec);
}

void CMRWnd::OnFitToWindow(uint64_t)
{
    if (!App().monitorView)
        if (DISPLAY* bed = App().CurrentBed()) {
            bed->FitTimeRange(trackArea.Width());
            // Fitted while loading: fitted to the whole file when it has loaded.
            bed->View().chosenWhileLoading = false;
        }
    fitToWindow = 1;
    update();
}

// ---------------------------------------------------------------- play and record

void CMRWnd::OnPlay(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (bed->IsPlaying() && bed->View().followPause != 0) {
        bed->View().followPause = 0;  // following resumes at once
    } else if (bed->IsPlaying()) {
        bed->StopPlaying();
    } else {
        bed->StartPlaying(ClockNow(), bed->PlayTime());
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::OnRecord(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    bed->StartRecording();
    RecalcLayout(true);
    update();
}

void CMRWnd::OnStopRecording(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (bed->IsRecording() || bed->IsWaitingForPatient()) {
        bed->StopRecording();
        toolButtons.Show(ID_SAVE_AS, true);
    }
    if (bed->IsPlaying())
        bed->StopPlaying();
    bed->View().followPause = 0;
    RecalcLayout(true);
    update();
}

// ---------------------------------------------------------------- undoable edits

void CMRWnd::EraseOrCrop(bool crop)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const std::vector<TRACK*> selected = bed->GetSelectedTracks();
    const bool range = HasTimeSelection(*bed);
    const double t1 = std::min(bed->View().selStart, bed->View().selEnd),
                 t2 = std::max(bed->View().selStart, bed->View().selEnd);
    CMD* cmd = nullptr;
    bool toFirst = false;
    if (selected.empty()) {
        if (!range)
            return;
        const std::vector<TRACK*> all = bed->GetTrackOrder();
        cmd = crop ? static_cast<CMD*>(new CMD_CROP_RANGE(bed, all, t1, t2)) : new CMD_ERASE_RANGE(bed, all, t1, t2);
    } else if (range) {
        cmd = crop ? static_cast<CMD*>(new CMD_CROP_RANGE(bed, selected, t1, t2))
                   : new CMD_ERASE_RANGE(bed, selected, t1, t2);
    } else {
        cmd = crop ? static_cast<CMD*>(new CMD_CROP_TRACK(bed, selected)) : new CMD_ERASE_TRACK(bed, selected);
        toFirst = true;
    }
    // A range erase or crop moves the samples of every track it touches (a
    // day of them takes a second): it runs on the edit thread as undo and
    // redo do. Dropping whole tracks is quick and the view then goes to the
    // start of what is left, so that one runs here.
    // What is left of a crop fills the view: at once for whole tracks, and
    // for a range in the first frame after the edit thread finished.
    if (toFirst) {
        bed->DoCommand(std::unique_ptr<CMD>(cmd));
        OnGoFirst();
        if (crop && !App().monitorView) {
            bed->FitTimeRange(trackArea.Width());
            fitToWindow = 1;
        }
    } else {
        const PendingRefit before{bed->Id(), bed->GetStartTime(), bed->GetEndTime(), crop};
        if (bed->StartCommand(std::unique_ptr<CMD>(cmd)) && crop)
            pendingRefit = before;
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::OnDelete(uint64_t)
{
    EraseOrCrop(false);
}

void CMRWnd::OnCrop(uint64_t)
{
    EraseOrCrop(true);
}

void CMRWnd::OnTimeShift(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const auto& dialog = GetMainDialogs().timeShift;
    double newStart = bed->GetStartTime();
    if (!dialog(this, *bed, newStart) || !std::isfinite(newStart))
        return;
    bed->DoCommand(std::make_unique<CMD_TIME_SHIFT>(bed, newStart));
    OnGoFirst();
    RecalcLayout(true);
    update();
}

// Undo and redo run on the bed's edit thread (putting back the records of a
// long range takes seconds); the frames meanwhile show the bed as it goes and
// the frame after lays out the buttons again. One at a time per bed.
void CMRWnd::OnUndo(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (!bed->CanUndo()) {
        QApplication::beep();
    } else {
        const PendingRefit before{bed->Id(), bed->GetStartTime(), bed->GetEndTime()};
        if (bed->StartEdit(&DISPLAY::Undo))
            pendingRefit = before;
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::OnRedo(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (!bed->CanRedo()) {
        QApplication::beep();
    } else {
        const PendingRefit before{bed->Id(), bed->GetStartTime(), bed->GetEndTime()};
        if (bed->StartEdit(&DISPLAY::Redo))
            pendingRefit = before;
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::RefitAfterEdit(DISPLAY& bed)
{
    if (pendingRefit.bedId != bed.Id() || bed.IsEditing())
        return;
    const PendingRefit before = pendingRefit;
    pendingRefit = PendingRefit{};
    if ((before.always || bed.GetStartTime() != before.start || bed.GetEndTime() != before.end) && !App().monitorView) {
        bed.FitTimeRange(trackArea.Width());
        fitToWindow = 1;
    }
}

// ---------------------------------------------------------------- devices

void CMRWnd::OnHideDevice(uint64_t)
{
    if (!hoverDevice)
        return;
    hoverDevice->hidden = 1;
    RecalcLayout(true);
}

void CMRWnd::OnRestoreDevice(uint64_t)
{
    if (!hoverDevice)
        return;
    hoverDevice->hidden = 0;
    RecalcLayout(true);
}

void CMRWnd::OnDeleteDevice(uint64_t)
{
    // The row under the pointer may change while the question is open: the
    // device and its bed are taken before asking.
    DEVICE* device = hoverDevice;
    DISPLAY* bed = App().CurrentBed();
    if (!device)
        return;
    const uint64_t bedId = bed ? bed->Id() : 0;
    if (ShowMessageBox("Are you sure to delete all tracks from the device?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    bed = bedId ? FindBedById(bedId) : nullptr;
    if (!bed)
        return;
    std::vector<TRACK*> doomed;
    {
        auto hold = bed->LockTrackList();
        for (TRACK* t : bed->TrackOrderLocked())
            if (t->device == device)
                doomed.push_back(t);
    }
    for (TRACK* t : doomed)
        bed->DeleteTrack(t);
    bed->MarkModified();
    UpdateHoverRow(mousePoint);
    RecalcLayout(true);
    update();
}

void CMRWnd::OnEditDevice(uint64_t)
{
    DEVICE* device = hoverDevice;
    DISPLAY* bed = App().CurrentBed();
    if (!device || !bed)
        return;
    const auto& dialog = GetMainDialogs().editDevice;
    const uint64_t bedId = bed->Id();
    std::string name = device->name;
    if (!dialog(this, *device, name) || name.empty())
        return;
    bed = FindBedById(bedId);
    if (!bed)
        return;
    device->name = name;
    bed->MarkModified();
    RecalcLayout(true);
    update();
}

// ---------------------------------------------------------------- tracks

namespace {
// A stored sample as the device's raw number under the old gain and offset,
// and forward with the new ones; false for a missing sample or a gap mark.
bool Rescaled(float& v, double oldGain, double oldOffset, double gain, double offset)
{
    if (!IsValue(v))
        return false;
    const double raw = (double(v) - oldOffset) / oldGain;
    if (!(std::fabs(raw) < double(LONG_MAX)))
        return false;
    v = static_cast<float>(double(std::lround(raw)) * gain + offset);
    return true;
}
}  // namespace

EditTrackFields EditTrackFieldsOf(TRACK& track)
{
    EditTrackFields f;
    f.track = &track;
    f.device = track.device;
    f.name = track.name;
    f.unit = track.unit;
    f.mindisp = FloatToString(track.mindisp);
    f.maxdisp = FloatToString(track.maxdisp);
    f.gain = ShortestDoubleToString(track.gain);
    f.offset = ShortestDoubleToString(track.offset);
    f.colour = track.colour & 0xFFFFFF;
    if (const std::string* standard = MonTypeName(track.montype))
        f.standardName = *standard;
    f.height = track.height;
    return f;
}

bool GainFlattensTrack(const TRACK& track, double gain, double offset)
{
    if (!std::isfinite(gain) || gain == 0 || !std::isfinite(offset))
        return true;
    if (track.rectype != REC_WAV || track.gain == 0)
        return false;
    auto hold = track.LockShared();
    bool before = false, after = false;
    float first = 0, firstAfter = 0;
    bool any = false;
    for (const auto& r : track.recs) {
        if (r->GetType() != REC_WAV)
            continue;
        for (float v : static_cast<const WAV&>(*r).samples) {
            float w = v;
            if (!Rescaled(w, track.gain, track.offset, gain, offset))
                continue;
            if (!any) {
                first = v;
                firstAfter = w;
                any = true;
                continue;
            }
            before = before || v != first;
            after = after || w != firstAfter;
            if (before && after)
                return false;
        }
    }
    return before && !after;
}

void ApplyTrackEdit(TRACK& track, const EditTrackFields& f)
{
    track.name = f.name;
    track.unit = f.unit;
    const float m1 = LeadingNumber(f.mindisp), m2 = LeadingNumber(f.maxdisp);
    // The texts show the gain and offset in full (shortest exact form): an
    // unedited field gives back the very number.
    const double g = LeadingDouble(f.gain), o = LeadingDouble(f.offset);
    if ((g == track.gain && o == track.offset) || GainFlattensTrack(track, g, o)) {
        const bool changed = track.mindisp != m1 || track.maxdisp != m2;
        track.mindisp = m1;
        track.maxdisp = m2;
        if (changed)
            track.RebuildOverview();
    } else {
        track.mindisp = m1;
        track.maxdisp = m2;
        bool rescaled = false;
        {
            std::unique_lock own(track.lock);
            if (track.rectype == REC_WAV && !track.recs.empty() && track.gain != 0) {
                // Stored values go back to the device's raw numbers, rounded to
                // the nearest, and forward with the new gain and offset; missing
                // samples and gap marks stay as they are.
                const double oldGain = track.gain, oldOffset = track.offset;
                track.gain = g;
                track.offset = o;
                // The rescaled records are saved in the new scale.
                const uint16_t id = track.StampScale();
                track.ChangeEachLocked([&](REC& r) {
                    if (r.GetType() == REC_WAV)
                        for (float& v : static_cast<WAV&>(r).samples)
                            Rescaled(v, oldGain, oldOffset, g, o);
                    r.scaleId = id;
                });
                rescaled = true;
            }
        }
        if (rescaled)
            track.RebuildOverview();
    }
    track.colour = 0xFF000000u | (f.colour & 0xFFFFFF);
    track.SetMonType(f.standardName);
    track.height = f.height;
}

void CMRWnd::OnEditTrack(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    TRACK* track = hoverTrack;
    if (!bed || !track)
        return;
    const auto& dialog = GetMainDialogs().editTrack;
    EditTrackFields f = EditTrackFieldsOf(*track);
    const uint64_t bedId = bed->Id();
    if (!dialog(this, f) || f.name.empty())
        return;
    bed = FindBedById(bedId);
    if (!bed)
        return;
    ApplyTrackEdit(*track, f);
    bed->MarkModified();
    RecalcLayout(true);
    update();
}

void CMRWnd::OnDeleteTrack(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    TRACK* track = TrackAt(*bed, trackArea, mousePoint.x, mousePoint.y);
    if (!track)
        return;
    bed->DoCommand(std::make_unique<CMD_ERASE_TRACK>(bed, std::vector<TRACK*>{track}));
    UpdateHoverRow(mousePoint);
    RecalcLayout(true);
    update();
}

void CMRWnd::OnTrackHeight(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const auto& dialog = GetMainDialogs().inputNumber;
    const uint64_t bedId = bed->Id();
    const std::vector<TRACK*> selected = bed->GetSelectedTracks();
    double proposed = kMinTrackHeight;
    if (selected.size() == 1) {
        auto hold = bed->LockTrackList();
        proposed = selected[0]->height;
    }
    for (;;) {
        double value = proposed;
        if (!dialog(this, "MedraRecorder", "Enter new height.\nIt should be >= 20 pixels", "pixels", value))
            return;
        // A number the height field cannot hold is treated as too small.
        const double cut = std::isfinite(value) ? std::trunc(value) : 0;
        const int32_t height = cut >= kMinTrackHeight && cut <= INT32_MAX ? static_cast<int32_t>(cut) : 0;
        if (height >= kMinTrackHeight) {
            bed = FindBedById(bedId);
            if (!bed)
                return;
            for (TRACK* t : selected) {
                auto hold = bed->LockTrackList();
                t->height = height;
            }
            RecalcLayout(true);
            update();
            return;
        }
        ShowMessageBox("Track height should be greater than 20 pixels");
        proposed = value;
    }
}

// Moves the selected tracks after the last unselected track row that ends
// above y, or to the top when there is none.
void CMRWnd::DropTracks(int y)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const std::vector<TRACK_ROW> rows = bed->HitTestTracks(trackArea.left, trackArea.top, trackArea.right);
    std::vector<TRACK*> order;
    {
        auto hold = bed->LockTrackList();
        TRACK* target = nullptr;
        for (const TRACK_ROW& r : rows)
            if (r.track && !r.track->selected && r.bottom - 2 <= y)
                target = r.track;
        const std::vector<TRACK*>& shown = bed->TrackOrderLocked();
        std::vector<TRACK*> moved;
        for (TRACK* t : shown)
            if (t->selected)
                moved.push_back(t);
        if (!target)
            order = moved;
        for (TRACK* t : shown) {
            if (t->selected)
                continue;
            order.push_back(t);
            if (t == target)
                order.insert(order.end(), moved.begin(), moved.end());
        }
    }
    bed->MarkModified();
    bed->SetTrackOrder(std::move(order));
}

// ---------------------------------------------------------------- events, patient, settings

void CMRWnd::OnEventMarker(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || !(bed->IsRecording() || bed->IsWaitingForPatient()))
        return;
    ShowEventDialog(std::make_unique<STR>(ClockNow(), bed->NextEventName()), nullptr);
}

void CMRWnd::OnPatientId(uint64_t)
{
    const auto& dialog = GetMainDialogs().patientId;
    std::string id;
    if (DISPLAY* bed = App().CurrentBed())
        id = bed->GetPatientId();
    if (!dialog(this, id))
        return;
    if (DISPLAY* bed = App().CurrentBed())
        bed->SetPatientId(id.empty() ? "UNSET" : id);
}

void CMRWnd::OnSettings(uint64_t)
{
    const auto& dialog = GetMainDialogs().settings;
    dialog(this);
    RecalcLayout(true);
    update();
}

void CMRWnd::OnDeviceInfo(uint64_t)
{
    const auto& dialog = GetMainDialogs().deviceInfo;
    dialog(this);
}

// ---------------------------------------------------------------- picture of the selection

void CMRWnd::OnSaveAsJpeg(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || bed->GetTrackOrder().empty())
        return;
    const double t1 = bed->View().selStart, t2 = bed->View().selEnd;
    const double columns = std::ceil((t2 - t1) / 0.04) * 10 + 50;
    if (!(columns <= kPictureMaxWidth) || columns < 50)
        return;
    const int w = static_cast<int>(columns);
    std::string path = PromptSaveFile("", "Jpeg File (*.jpg)|*.jpg||", "");
    if (path.empty())
        return;
    if (path.substr(static_cast<size_t>(FindLastSlash(path) + 1)).find('.') == std::string::npos)
        path += ".jpg";
    std::error_code ec;
    if (std::filesystem::exists(path, ec) &&
        ShowMessageBox("Overwrite the previous file?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;

    QImage image(w, kPictureHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        QPen black(Qt::black);
        black.setWidth(1);
        p.setPen(black);
        QFont font("Verdana");
        font.setPointSize(10);
        p.setFont(font);
        // Calibration: 10 mV high and 0.4 s wide.
        p.save();
        p.translate(8, 100);
        p.rotate(-90);
        p.drawText(QPoint(0, p.fontMetrics().ascent()), "10 mV");
        p.restore();
        p.drawLine(33, 40, 33, 140);
        p.drawLine(38, 40, 28, 40);
        p.drawLine(38, 140, 28, 140);
        p.drawText(QPoint(40, 8 + p.fontMetrics().ascent()), "0.4 sec");
        p.drawLine(40, 33, 140, 33);
        p.drawLine(40, 38, 40, 28);
        p.drawLine(140, 38, 140, 28);
        // The grid: every fifth line 3 pixels wide.
        const QColor grid((kGridColour >> 16) & 0xFF, (kGridColour >> 8) & 0xFF, kGridColour & 0xFF);
        auto gridPen = [&](int width) {
            QPen pen(grid);
            pen.setWidth(width);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
        };
        for (int y = 40, n = 0; y <= 330; y += 10, ++n) {
            gridPen(n % 5 == 0 ? 3 : 1);
            p.drawLine(40, y, w - 10, y);
        }
        gridPen(3);
        p.drawLine(40, kPictureBottomLine, w - 10, kPictureBottomLine);
        for (int n = 0; n < (w - 50) / 10; ++n) {
            gridPen(n % 5 == 0 ? 3 : 1);
            p.drawLine(40 + n * 10, 40, 40 + n * 10, kPictureBottomLine);
        }
        gridPen(3);
        p.drawLine(w - 10, 40, w - 10, kPictureBottomLine);

        // The first selected track, walked from the selection start.
        p.setPen(black);
        auto hold = bed->LockTrackList();
        TRACK* track = nullptr;
        for (TRACK* t : bed->TrackOrderLocked())
            if (t->selected) {
                track = t;
                break;
            }
        if (track) {
            auto own = track->LockShared();
            bool first = true, done = false;
            QPoint last;
            auto plot = [&](double t, float v) {
                if (t < t1 || !IsValue(v))
                    return;
                if (t > t2) {
                    done = true;
                    return;
                }
                const double xd = kPictureLeft - std::trunc((t - t1) / -0.04 * 10);
                const double yd = kPictureBottomLine - std::trunc((double(v) + 1) / 0.1 * 10);
                if (xd < kPictureLeft || !(std::fabs(yd) < 1e6))
                    return;
                if (xd > w - 10) {
                    done = true;
                    return;
                }
                const QPoint pt(static_cast<int>(xd), static_cast<int>(yd));
                if (!first)
                    p.drawLine(last, pt);
                first = false;
                last = pt;
            };
            for (const auto& r : track->recs) {
                if (done)
                    break;
                if (r->GetEndTime() < t1)
                    continue;
                if (r->GetType() == REC_NUM) {
                    plot(r->dt, static_cast<const NUM&>(*r).value);
                } else if (r->GetType() == REC_WAV) {
                    const auto& wav = static_cast<const WAV&>(*r);
                    if (!(wav.srate > 0))
                        continue;
                    for (size_t k = 0; k < wav.samples.size() && !done; ++k)
                        plot(wav.dt + double(k) / wav.srate, wav.samples[k]);
                }
            }
        }
    }
    if (!image.save(QString::fromStdString(path), "JPG")) {
        AddLog("Cannot write " + path + "\n");
        ShowMessageBox("Cannot write " + path);
    }
}
